// Environment variables and the identity of the user and the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimra::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // Value of a variable of the process environment; nullopt when not set.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;

  // The identity below takes a variable set to empty text as unset.
  // USERPROFILE when set, else HOME, else the user's home folder; empty when
  // none is known: the root of the per-user files.
  virtual std::string UserProfile() const = 0;
  // COMPUTERNAME when set, else the host name.
  virtual std::string ComputerName() const = 0;
  // USERNAME when set, else the login name of the process's user.
  virtual std::string UserName() const = 0;
};

}  // namespace glimra::platform
