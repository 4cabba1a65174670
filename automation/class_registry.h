// Creation of objects by ProgID. A class registry file maps each ProgID to the
// shared library that implements it; the library exports one factory.
//
// Registry file: GLIMRA_CLASS_REGISTRY when set; otherwise the per-user file
// $XDG_CONFIG_HOME/glimra/classes.ini (or <home>/.config/..., the home folder
// from HOME, else from the password database; empty variables count as
// unset), then the system file, <sysconfdir>/glimra/classes.ini of the tree
// this runtime is installed in (found from where the runtime itself lies). The
// first file that names the ProgID wins, so a user's own registration takes
// precedence over the system's. Format: an INI file, section [classes], one
// "ProgID=library" line each; a relative library path is taken from the
// registry file's folder, which lets an installed tree move as a whole. Other
// sections and comments are kept. Only a regular file is read; a write through
// a symlink replaces its target.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "automation/dispatch.h"
#include "automation/error.h"

// Each class library exports this symbol. It returns a new object for a
// ProgID it implements, nullptr for any other. When the object's start-up
// fails it returns nullptr with the run-time error in `error`: no exception
// crosses this C edge (CreateGuarded below does the catching).
extern "C" {
struct GlimraFactoryError {
  int number;              // 0: no error
  char description[2048];  // NUL-terminated, cut to fit
};
using GlimraFactoryFn = glimra::automation::Dispatchable* (*)(const char* prog_id,
                                                              GlimraFactoryError* error);
}
#define GLIMRA_FACTORY_SYMBOL "glimra_create_object"

namespace glimra::automation {

// For a class library's factory: runs `make` and turns whatever it raises into
// the run-time error CreateObject will raise, written into `error`.
template <class Make>
Dispatchable* CreateGuarded(GlimraFactoryError* error, Make make) noexcept {
  try {
    try {
      return make();
    } catch (...) {
      RethrowAsAutomationError();
    }
  } catch (const AutomationError& e) {
    if (error != nullptr) {
      error->number = e.number();
      const std::string& text = e.description();
      const std::size_t n = std::min(text.size(), sizeof error->description - 1);
      text.copy(error->description, n);
      error->description[n] = '\0';
    }
  } catch (...) {  // even the conversion failed (out of memory)
    if (error != nullptr) {
      error->number = 7;
      error->description[0] = '\0';
    }
  }
  return nullptr;
}

class ClassRegistry {
 public:
  explicit ClassRegistry(std::string file) : file_(std::move(file)) {}

  // The file `glimra register` writes: GLIMRA_CLASS_REGISTRY or the per-user
  // file. Raises 76 when neither names a file (no home folder).
  static std::string WritablePath();
  // The system file of this installed tree, which the install writes and
  // `glimra register --system` rewrites.
  static std::string SystemPath();
  // The files a lookup consults, in order.
  static std::vector<std::string> SearchPath();

  const std::string& file() const { return file_; }
  // The library of `prog_id` (a relative entry joined to the file's folder);
  // nullopt when it is not registered or the file cannot be read, which
  // `unreadable` then receives the reason for.
  std::optional<std::string> Lookup(std::string_view prog_id,
                                    std::string* unreadable = nullptr) const;
  // Adds or replaces the entry; creates the folder. Raises 75 or 70 on failure,
  // 5 for a ProgID or path that cannot be an entry.
  void Register(std::string_view prog_id, std::string_view library) const;
  // Removes the entry; false when there was none.
  bool Unregister(std::string_view prog_id) const;

 private:
  std::string file_;
};

// Looks the ProgID up along SearchPath(), loads its library (kept loaded for the
// process's life) and asks its factory. Raises 429 when the class is not
// registered (naming the files searched, and why any could not be read), the
// library cannot be loaded, or it does not make the class.
std::unique_ptr<Dispatchable> CreateObject(std::string_view prog_id);

// A further entry point that the library of `prog_id` exports (loading it as
// CreateObject does); raises 429 when there is none.
void* ClassLibrarySymbol(std::string_view prog_id, const char* symbol);

}  // namespace glimra::automation
