#include "automation/class_registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "automation/ascii.h"
namespace glimra::automation {
namespace {

constexpr std::string_view kSection = "[classes]";

struct Entry {
  std::string prog_id;
  std::string library;
};

std::vector<Entry> Load(const std::string& file) {
  std::vector<Entry> entries;
  std::ifstream in(file);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_section = EqualsNoCase(line, kSection);
      continue;
    }
    auto eq = line.find('=');
    if (!in_section || eq == std::string::npos || line.front() == ';') continue;
    entries.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return entries;
}

void Save(const std::string& file, const std::vector<Entry>& entries) {
  std::filesystem::path path(file);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string tmp = file + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    throw AutomationError(errno == EACCES || errno == EPERM || errno == EROFS
                              ? err::kPermissionDenied
                              : err::kPathFileAccessError,
                          "cannot write the class registry " + file);
  }
  std::ostringstream out;
  out << kSection << "\n";
  for (const Entry& e : entries) out << e.prog_id << "=" << e.library << "\n";
  std::string text = out.str();
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw AutomationError(err::kPathFileAccessError, "cannot write the class registry " + file);
  }
}

std::string UserPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/glimra/classes.ini";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/glimra/classes.ini";
}

}  // namespace

std::string ClassRegistry::WritablePath() {
  if (const char* env = std::getenv("GLIMRA_CLASS_REGISTRY"); env && *env) return env;
  return UserPath();
}

std::vector<std::string> ClassRegistry::SearchPath() {
  if (const char* env = std::getenv("GLIMRA_CLASS_REGISTRY"); env && *env) return {env};
  return {UserPath(), GLIMRA_SYSTEM_CLASS_REGISTRY};
}

std::optional<std::string> ClassRegistry::Lookup(std::string_view prog_id) const {
  for (const Entry& e : Load(file_)) {
    if (EqualsNoCase(e.prog_id, prog_id)) return e.library;
  }
  return std::nullopt;
}

void ClassRegistry::Register(std::string_view prog_id, std::string_view library) const {
  std::vector<Entry> entries = Load(file_);
  bool replaced = false;
  for (Entry& e : entries) {
    if (EqualsNoCase(e.prog_id, prog_id)) {
      e.library = library;
      replaced = true;
    }
  }
  if (!replaced) entries.push_back({std::string(prog_id), std::string(library)});
  Save(file_, entries);
}

bool ClassRegistry::Unregister(std::string_view prog_id) const {
  std::vector<Entry> entries = Load(file_);
  auto before = entries.size();
  std::erase_if(entries, [&](const Entry& e) { return EqualsNoCase(e.prog_id, prog_id); });
  if (entries.size() == before) return false;
  Save(file_, entries);
  return true;
}

std::unique_ptr<Dispatchable> CreateObject(std::string_view prog_id) {
  std::optional<std::string> library;
  for (const std::string& file : ClassRegistry::SearchPath()) {
    library = ClassRegistry(file).Lookup(prog_id);
    if (library) break;
  }
  if (!library) throw AutomationError(err::kCannotCreateObject);

  // Libraries stay loaded: objects and the error types they raise live in them.
  static std::mutex mutex;
  static std::map<std::string, GlimraFactoryFn> factories;
  GlimraFactoryFn factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = factories.find(*library);
    if (it != factories.end()) {
      factory = it->second;
    } else {
      void* handle = dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = dlerror();
        throw AutomationError(err::kCannotCreateObject,
                              ErrorDescription(err::kCannotCreateObject) + " (" +
                                  (why ? why : "cannot load library") + ")");
      }
      factory = reinterpret_cast<GlimraFactoryFn>(dlsym(handle, GLIMRA_FACTORY_SYMBOL));
      if (factory == nullptr) throw AutomationError(err::kCannotCreateObject);
      factories.emplace(*library, factory);
    }
  }
  std::string id(prog_id);
  std::unique_ptr<Dispatchable> object;
  try {
    object.reset(factory(id.c_str()));
  } catch (...) {
    RethrowAsAutomationError();  // a start-up failure of any kind
  }
  if (!object) throw AutomationError(err::kCannotCreateObject);
  return object;
}

}  // namespace glimra::automation
