#include "platform/posix/posix_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace glimra::platform {
namespace {

// The account name of `uid`, looked up once per user: every registered
// result asks for it, and each lookup reads the account database again.
std::optional<std::string> AccountName(uid_t uid) {
  static std::mutex mutex;
  static std::optional<uid_t> known_uid;
  static std::optional<std::string> known_name;
  std::lock_guard lock(mutex);
  if (known_uid != uid) {
    const passwd* pw = getpwuid(uid);
    known_name = pw != nullptr ? std::optional<std::string>(pw->pw_name) : std::nullopt;
    known_uid = uid;
  }
  return known_name;
}

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    std::string key(name);
    if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string UserProfile() const override {
    if (auto v = NonEmpty("USERPROFILE")) return *v;
    if (auto v = NonEmpty("HOME")) return *v;
    if (const passwd* pw = getpwuid(geteuid())) return pw->pw_dir;
    return {};
  }

  std::string ComputerName() const override {
    if (auto v = NonEmpty("COMPUTERNAME")) return *v;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) return host;
    return {};
  }

  std::string UserName() const override {
    if (auto v = NonEmpty("USERNAME")) return *v;
    if (auto name = AccountName(geteuid())) return *name;
    if (auto v = NonEmpty("USER")) return *v;
    return {};
  }

 private:
  // An identity variable set to empty text counts as unset: an empty profile
  // would put the per-user folder at the root of the file system.
  std::optional<std::string> NonEmpty(std::string_view name) const {
    auto v = Get(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  }
};

}  // namespace

std::unique_ptr<Environment> NewPosixEnvironment() { return std::make_unique<PosixEnvironment>(); }

}  // namespace glimra::platform
