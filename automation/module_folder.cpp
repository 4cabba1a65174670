/*
 * Finds the folder of the loaded object that holds an address, through dladdr and std::filesystem,
 * and joins relative paths onto a folder lexically. Both return empty text when the loader or the
 * filesystem cannot answer.
 */
#include "automation/module_folder.h"

#include <dlfcn.h>

#include <filesystem>

namespace glimra::automation {

std::string ModuleFolder(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return {};
  }
  std::error_code ec;
  // A program's own address may come back as its bare name; /proc/self/exe knows better.
  std::filesystem::path file = info.dli_fname;
  if (!file.has_parent_path()) file = "/proc/self/exe";
  // canonical resolves symlinks and needs the file to exist; any failure gives empty text rather
  // than an exception.
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) return {};
  return real.parent_path().string();
}

std::string JoinFolder(const std::string& folder, const std::string& relative) {
  std::filesystem::path rel(relative);
  // An absolute path ignores folder entirely.
  if (rel.is_absolute()) return rel.lexically_normal().string();
  std::string joined = (std::filesystem::path(folder) / rel).lexically_normal().string();
  // Example: "lib" joined with "data/" gives "lib/data", while a result of "/" alone is kept.
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

}  // namespace glimra::automation
