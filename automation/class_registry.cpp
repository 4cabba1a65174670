#include "automation/class_registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include "fileio/fd_io.h"
#include "fileio/replace.h"
#include "automation/module_folder.h"
#include "text/ini_text.h"
namespace glimra::automation {
namespace {

constexpr std::string_view kSection = "classes";

// Why `file` cannot be read, as its errors say it.
AutomationError Unreadable(const std::string& file, int error_number) {
  return AutomationError(err::kPathFileAccessError, "cannot read the class registry " + file +
                                                        ": " + std::strerror(error_number));
}

// The registry file's text; empty when it does not exist. Only a regular file
// is read: a FIFO or a device in its place must not hang the caller.
// `mode` receives the file's permission bits when it exists.
std::string Load(const std::string& file, mode_t* mode = nullptr) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw Unreadable(file, errno);
  }
  fileio::Fd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Unreadable(file, errno);
  if (S_ISDIR(st.st_mode)) throw Unreadable(file, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    throw AutomationError(err::kPathFileAccessError,
                          "the class registry " + file + " is not a regular file");
  }
  if (mode != nullptr) *mode = st.st_mode & 07777;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Unreadable(file, errno);
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Changes the registry file by `edit`, keeping every other line; writes
// through a symlink to its target. A new file takes the umask. False when the
// edit changed nothing.
bool Change(const std::string& file,
            const std::function<text::ini::Splices(std::string_view)>& edit) {
  auto fail = [&](int number, int e) {
    throw AutomationError(e == EACCES || e == EPERM || e == EROFS ? err::kPermissionDenied : number,
                          "cannot write the class registry " + file + ": " + std::strerror(e));
  };
  std::filesystem::path path(file);
  std::error_code ec;
  for (int hops = 0; std::filesystem::is_symlink(path, ec); ++hops) {
    std::filesystem::path to = std::filesystem::read_symlink(path, ec);
    if (ec || hops == 40) fail(err::kPathFileAccessError, ec ? ec.value() : ELOOP);
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  mode_t mode = 0;
  std::string old = Load(path.string(), &mode);
  text::ini::Splices splices = edit(old);
  if (splices.empty()) return false;
  std::string text = text::ini::Apply(old, splices);
  // The temporaries keep the names they always had: "<name>.tmp" + six characters.
  const std::string name = path.filename().string();
  fileio::ReplaceOptions options;
  options.temp_prefix = name + ".tmp";
  if (mode != 0) {
    options.mode = mode;
  } else {
    options.mode = 0666;
    options.under_umask = true;
  }
  const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
  fileio::Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) fail(err::kPathFileAccessError, errno);
  if (int failed = fileio::ReplaceInFolder(dir_fd.get(), name, options,
                                           [&](int fd) { return fileio::WriteAll(fd, text); })) {
    fail(err::kPathFileAccessError, failed);
  }
  return true;
}

// The per-user file; nullopt when the user has no home folder. Empty
// variables count as unset, as for the profile folder: an empty HOME would
// put the file under "/.config".
std::optional<std::string> UserPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/glimra/classes.ini";
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return home + "/.config/glimra/classes.ini";
}

}  // namespace

std::string ClassRegistry::WritablePath() {
  if (const char* env = std::getenv("GLIMRA_CLASS_REGISTRY"); env && *env) return env;
  if (auto user = UserPath()) return *user;
  throw AutomationError(err::kPathNotFound,
                        "no home folder for the class registry: set HOME, XDG_CONFIG_HOME or "
                        "GLIMRA_CLASS_REGISTRY");
}

std::string ClassRegistry::SystemPath() {
  // The runtime lies in <libdir>; the registry is where the install put it
  // relative to that, so a tree installed under any prefix reads its own.
  static const std::string path = [] {
    std::string folder = ModuleFolder(reinterpret_cast<const void*>(&ClassRegistry::SystemPath));
    if (folder.empty()) return std::string(GLIMRA_SYSTEM_CLASS_REGISTRY);
    return JoinFolder(folder, GLIMRA_LIBDIR_TO_REGISTRY) + "/classes.ini";
  }();
  return path;
}

std::vector<std::string> ClassRegistry::SearchPath() {
  if (const char* env = std::getenv("GLIMRA_CLASS_REGISTRY"); env && *env) return {env};
  std::vector<std::string> files;
  if (auto user = UserPath()) files.push_back(*user);
  files.push_back(SystemPath());
  return files;
}

std::optional<std::string> ClassRegistry::Lookup(std::string_view prog_id,
                                                 std::string* unreadable) const {
  std::string text;
  try {
    text = Load(file_);
  } catch (const AutomationError& e) {
    if (unreadable != nullptr) *unreadable = e.description();
    return std::nullopt;  // an unreadable registry registers nothing
  }
  auto library = text::ini::Find(text, kSection, prog_id);
  if (!library || library->empty()) return std::nullopt;
  if (library->front() == '/') return std::string(*library);
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(file_, ec).parent_path();
  return JoinFolder(folder.string(), std::string(*library));
}

void ClassRegistry::Register(std::string_view prog_id, std::string_view library) const {
  if (!text::ini::IsWritableKey(prog_id) || text::ini::HasBreakOrNul(library)) {
    throw AutomationError(err::kInvalidProcedureCall, "not a ProgID and library path");
  }
  const text::IniEntry entry{prog_id, library};
  Change(file_, [&](std::string_view text) {
    return text::ini::SetValues(text, kSection, std::span(&entry, 1));
  });
}

bool ClassRegistry::Unregister(std::string_view prog_id) const {
  return Change(file_, [&](std::string_view text) {
    return text::ini::RemoveKey(text, kSection, prog_id);
  });
}

namespace {

// The loaded library of `prog_id` (see CreateObject for the errors raised).
void* LoadClassLibrary(std::string_view prog_id) {
  std::optional<std::string> library;
  std::vector<std::string> searched, unreadable;
  for (const std::string& file : ClassRegistry::SearchPath()) {
    std::string why;
    library = ClassRegistry(file).Lookup(prog_id, &why);
    if (library) break;
    if (why.empty()) {
      searched.push_back(file);
    } else {
      unreadable.push_back(why);
    }
  }
  if (!library) {
    auto join = [](const std::vector<std::string>& parts, std::string_view separator) {
      std::string out;
      for (const std::string& part : parts) {
        out += (out.empty() ? "" : std::string(separator)) + part;
      }
      return out;
    };
    // A file that cannot be read says so and why: it may well hold the entry.
    std::string text = ErrorDescription(err::kCannotCreateObject) + ": " + std::string(prog_id);
    if (!searched.empty()) text += " is not registered in " + join(searched, ", ");
    if (!unreadable.empty()) {
      text += (searched.empty() ? " cannot be looked up: " : "; ") + join(unreadable, "; ");
    }
    throw AutomationError(err::kCannotCreateObject, text);
  }

  // Libraries stay loaded: objects and the error types they raise live in them.
  static std::mutex mutex;
  static std::map<std::string, void*> handles;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = handles.find(*library);
  if (it != handles.end()) return it->second;
  void* handle = dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw AutomationError(err::kCannotCreateObject, ErrorDescription(err::kCannotCreateObject) +
                                                        " (" + (why ? why : "cannot load library") +
                                                        ")");
  }
  handles.emplace(*library, handle);
  return handle;
}

}  // namespace

void* ClassLibrarySymbol(std::string_view prog_id, const char* symbol) {
  void* found = dlsym(LoadClassLibrary(prog_id), symbol);
  if (found == nullptr) {
    throw AutomationError(err::kCannotCreateObject, ErrorDescription(err::kCannotCreateObject) +
                                                        ": the library of " + std::string(prog_id) +
                                                        " has no " + symbol);
  }
  return found;
}

std::unique_ptr<Dispatchable> CreateObject(std::string_view prog_id) {
  auto factory = reinterpret_cast<GlimraFactoryFn>(ClassLibrarySymbol(prog_id, GLIMRA_FACTORY_SYMBOL));
  std::string id(prog_id);
  GlimraFactoryError error{};
  std::unique_ptr<Dispatchable> object(factory(id.c_str(), &error));
  if (!object && error.number != 0) {
    if (error.description[0] == '\0') throw AutomationError(error.number);
    throw AutomationError(error.number, error.description);  // the start-up's own failure
  }
  if (!object) throw AutomationError(err::kCannotCreateObject);
  return object;
}

}  // namespace glimra::automation
