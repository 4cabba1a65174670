// A file system that lets changes through only inside one scratch folder. A
// call that would delete, move or write anything else is recorded in
// `refused` and not made: a test sees what a fault would have touched,
// without touching it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/error.h"
#include "tests/support/forwarding_file_system.h"

namespace glimra::testing {

class ScratchOnlyFileSystem final : public ForwardingFileSystem {
 public:
  ScratchOnlyFileSystem(std::shared_ptr<platform::FileSystem> target, const std::string& scratch)
      : ForwardingFileSystem(std::move(target)),
        scratch_(std::filesystem::weakly_canonical(scratch).string() + "/") {}

  void CopyFile(std::string_view from, std::string_view to, bool overwrite) override {
    if (Allowed("CopyFile", to)) ForwardingFileSystem::CopyFile(from, to, overwrite);
  }
  void MoveFile(std::string_view from, std::string_view to) override {
    if (Allowed("MoveFile", from) && Allowed("MoveFile", to)) ForwardingFileSystem::MoveFile(from, to);
  }
  void DeleteFile(std::string_view path) override {
    if (Allowed("DeleteFile", path)) ForwardingFileSystem::DeleteFile(path);
  }
  void DeleteFolder(std::string_view path) override {
    if (Allowed("DeleteFolder", path)) ForwardingFileSystem::DeleteFolder(path);
  }
  std::unique_ptr<platform::OutputFile> CreateOrTruncate(std::string_view path) override {
    if (!Allowed("CreateOrTruncate", path)) throw automation::AutomationError(automation::err::kPermissionDenied);
    return ForwardingFileSystem::CreateOrTruncate(path);
  }
  void ReplaceFile(std::string_view path, const platform::ReplaceOptions& options,
                   const std::function<void(platform::OutputFile&)>& write) override {
    if (!Allowed("ReplaceFile", path)) throw automation::AutomationError(automation::err::kPermissionDenied);
    ForwardingFileSystem::ReplaceFile(path, options, write);
  }
  std::string WriteUniqueFile(std::string_view prefix, std::string_view content) override {
    if (!Allowed("WriteUniqueFile", prefix)) throw automation::AutomationError(automation::err::kPermissionDenied);
    return ForwardingFileSystem::WriteUniqueFile(prefix, content);
  }
  void RenameOver(std::string_view from, std::string_view to) override {
    if (Allowed("RenameOver", from) && Allowed("RenameOver", to)) ForwardingFileSystem::RenameOver(from, to);
  }
  void SweepStaleTemporaries(std::string_view folder, std::string_view prefix) override {
    if (Allowed("SweepStaleTemporaries", std::string(folder) + "/")) {
      ForwardingFileSystem::SweepStaleTemporaries(folder, prefix);
    }
  }

  std::vector<std::string> refused;  // "<call> <path>" of each call not made

 private:
  // Where a change of `path` lands, found by the kernel's rules: the last
  // part is a name in its resolved folder, unless the path ends in "/", "."
  // or "..", where a link in that place is followed.
  static std::string Landing(std::string_view path) {
    namespace fs = std::filesystem;
    const fs::path p = fs::absolute(fs::path(path));
    const std::string text = p.string();
    const std::string last = p.filename().string();
    if (text.ends_with("/") || last == "." || last == "..") return fs::weakly_canonical(p).string();
    return (fs::weakly_canonical(p.parent_path()) / p.filename()).string();
  }

  bool Allowed(const char* call, std::string_view path) {
    // An empty name changes nothing: the call below refuses it by itself.
    if (path.empty() || Landing(path).starts_with(scratch_)) return true;
    refused.push_back(std::string(call) + " " + std::string(path));
    return false;
  }

  std::string scratch_;
};

}  // namespace glimra::testing
