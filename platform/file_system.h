// Files and folders. Failures raise AutomationError with the classic numbers
// (53 file not found, 76 path not found, 58 already exists, 70 permission denied).
#pragma once

#include <string>
#include <string_view>

namespace glimra::platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True only for an existing folder / an existing regular file; never raises.
  virtual bool FolderExists(std::string_view path) const = 0;
  virtual bool FileExists(std::string_view path) const = 0;
  // Creates one level; 58 when it exists, 76 when the parent is missing.
  virtual void CreateFolder(std::string_view path) = 0;
  // Copies a file, replacing the destination when `overwrite`; 58 when it may not.
  virtual void CopyFile(std::string_view from, std::string_view to, bool overwrite) = 0;
  // Deletes one file; 53 when missing.
  virtual void DeleteFile(std::string_view path) = 0;
};

}  // namespace glimra::platform
