// A file system that forwards every call to another one. A test derives from
// it and overrides the one call it wants to break.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace glimra::testing {

// Every override passes its arguments straight to target_ and returns its result unchanged, so a
// subclass that overrides one call changes only that call. Calls target_ makes to itself stay
// inside target_ and never reach the subclass's override.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  // The shared pointer keeps the target alive for as long as the wrapper exists, while the test
  // can keep its own pointer to the same object.
  explicit ForwardingFileSystem(std::shared_ptr<platform::FileSystem> target)
      : target_(std::move(target)) {}

  bool FolderExists(std::string_view p) const override { return target_->FolderExists(p); }
  bool FileExists(std::string_view p) const override { return target_->FileExists(p); }
  bool IsReadOnly(std::string_view p) const override { return target_->IsReadOnly(p); }
  bool SameFile(std::string_view a, std::string_view b) const override {
    return target_->SameFile(a, b);
  }
  bool IsProtectedFolder(std::string_view p) const override { return target_->IsProtectedFolder(p); }
  void CreateFolder(std::string_view p) override { target_->CreateFolder(p); }
  void CreatePrivateFolder(std::string_view p) override { target_->CreatePrivateFolder(p); }
  void CopyFile(std::string_view from, std::string_view to, bool overwrite) override {
    target_->CopyFile(from, to, overwrite);
  }
  void MoveFile(std::string_view from, std::string_view to) override {
    target_->MoveFile(from, to);
  }
  void DeleteFile(std::string_view p) override { target_->DeleteFile(p); }
  void DeleteFolder(std::string_view p) override { target_->DeleteFolder(p); }
  std::vector<std::string> ListFiles(std::string_view p) const override {
    return target_->ListFiles(p);
  }
  std::unique_ptr<platform::InputFile> OpenForReading(std::string_view p) const override {
    return target_->OpenForReading(p);
  }
  std::unique_ptr<platform::InputFile> TryOpenForReading(std::string_view p,
                                                         int& error) const override {
    return target_->TryOpenForReading(p, error);
  }
  std::optional<platform::FileStatus> StatusOf(std::string_view p, int& error) const override {
    return target_->StatusOf(p, error);
  }
  std::unique_ptr<platform::OutputFile> CreateOrTruncate(std::string_view p) override {
    return target_->CreateOrTruncate(p);
  }
  void ReplaceFile(std::string_view p, const platform::ReplaceOptions& options,
                   const std::function<void(platform::OutputFile&)>& write) override {
    target_->ReplaceFile(p, options, write);
  }
  std::string WriteUniqueFile(std::string_view prefix, std::string_view content) override {
    return target_->WriteUniqueFile(prefix, content);
  }
  void RenameOver(std::string_view from, std::string_view to) override {
    target_->RenameOver(from, to);
  }
  void SweepStaleTemporaries(std::string_view folder, std::string_view prefix) override {
    target_->SweepStaleTemporaries(folder, prefix);
  }

 private:
  // The wrapper's only state; every call is delegated to it.
  std::shared_ptr<platform::FileSystem> target_;
};

}  // namespace glimra::testing
