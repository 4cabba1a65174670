// Small helpers several test suites share.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "automation/error.h"

namespace glimra::testing {

// The automation error `call` raises, if any.
inline std::optional<automation::AutomationError> Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const automation::AutomationError& e) {
    return e;
  }
  return std::nullopt;
}

// Its number, or 0 when the call returned.
inline int ErrorOf(const std::function<void()>& call) {
  auto e = Raised(call);
  return e ? e->number() : 0;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Bytes of every value, reproducible from `seed`.
inline std::string BinaryBytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Bytes that look like a PNG to anyone checking its first and last bytes.
inline std::string PngLike(std::size_t size, unsigned seed) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + BinaryBytes(size, seed) +
         std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

}  // namespace glimra::testing
