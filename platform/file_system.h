// Files and folders. Failures raise AutomationError with the classic numbers
// (53 file not found, 76 path not found, 58 already exists, 70 permission denied).
// "Read-only" here means a file without write permission for its owner.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/replace_file.h"

namespace glimra::platform {

// A file opened for reading raw bytes; closed when destroyed.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Size in bytes when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Reads up to `n` bytes; 0 only at the end of the file.
  virtual std::size_t Read(char* buffer, std::size_t n) = 0;
};

// A file being written; Close() reports what the system says at the end.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Append(std::string_view data) = 0;
  virtual void Close() = 0;
};

// What the system tells of a name (links followed).
struct FileStatus {
  bool regular = false;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True only for an existing folder / an existing regular file; never raises.
  virtual bool FolderExists(std::string_view path) const = 0;
  virtual bool FileExists(std::string_view path) const = 0;
  // True for an existing file without owner write permission; never raises.
  virtual bool IsReadOnly(std::string_view path) const = 0;
  // True when both names lead to one existing file (same device and inode).
  virtual bool SameFile(std::string_view a, std::string_view b) const = 0;
  // True for a folder never to be deleted whole: the root, the working folder
  // and the folders above it, however the path spells them (compared after
  // LexicallyNormal, and by device and inode); never raises.
  virtual bool IsProtectedFolder(std::string_view path) const = 0;
  // Creates one level; 58 when it exists, 76 when the parent is missing.
  virtual void CreateFolder(std::string_view path) = 0;
  // The same for a folder of the owner alone: made exactly 0700, whatever
  // the umask. One that exists is left as it is (58).
  virtual void CreatePrivateFolder(std::string_view path) = 0;
  // Copies a regular file, replacing the destination when `overwrite`; 58
  // when it may not, 70 when the destination is read-only, 75 when it is no
  // regular file.
  virtual void CopyFile(std::string_view from, std::string_view to, bool overwrite) = 0;
  // Moves a file and never replaces one: 53 when `from` is missing, 58 when `to` exists.
  virtual void MoveFile(std::string_view from, std::string_view to) = 0;
  // Deletes one file, read-only or not; 53 when missing.
  virtual void DeleteFile(std::string_view path) = 0;
  // Deletes a folder with everything in it, read-only content included (a
  // link to a folder: the link only), deciding both on the lexically normal
  // path, so "link/." is the link; 76 when missing, 70 for a protected folder.
  virtual void DeleteFolder(std::string_view path) = 0;
  // Names of the files directly in `folder` (as FileExists sees them); 76 when missing.
  virtual std::vector<std::string> ListFiles(std::string_view folder) const = 0;
  // Opens a regular file; 53 when missing or not a file (a FIFO or a device
  // is never opened, so it cannot make the caller wait).
  virtual std::unique_ptr<InputFile> OpenForReading(std::string_view path) const = 0;
  // The same for readers that give the system's reason in words of their
  // own: never raises, but returns nullptr with errno in `error` (EISDIR for
  // a folder, EINVAL for anything else that is no regular file).
  virtual std::unique_ptr<InputFile> TryOpenForReading(std::string_view path,
                                                       int& error) const = 0;
  // The status of `path`, or nullopt with errno in `error`; never raises.
  virtual std::optional<FileStatus> StatusOf(std::string_view path, int& error) const = 0;
  // Creates or empties a regular file; 76 when its folder is missing, 70 when
  // read-only, 75 when something else than a file has the name.
  virtual std::unique_ptr<OutputFile> CreateOrTruncate(std::string_view path) = 0;
  // Replaces `path` whole by what `write` appends (see replace_file.h): a
  // reader sees the old file or the new one. 76 when the folder is missing or
  // takes no new file; otherwise the error names `path`. After any failure,
  // `write` raising included, the old file is as it was and no temporary is left.
  virtual void ReplaceFile(std::string_view path, const ReplaceOptions& options,
                           const std::function<void(OutputFile&)>& write) = 0;
  // Writes `content` to a new file named `prefix` + six letters or digits
  // (mode 0666 less the umask) and returns its path; 76 when it cannot be
  // made, and after a failed write it is gone.
  virtual std::string WriteUniqueFile(std::string_view prefix, std::string_view content) = 0;
  // Renames `from` to `to`, replacing a file of that name in one step.
  virtual void RenameOver(std::string_view from, std::string_view to) = 0;
  // Removes the temporaries killed writers left in `folder`: files named
  // `prefix` + six letters or digits, untouched for a minute. Never raises.
  virtual void SweepStaleTemporaries(std::string_view folder, std::string_view prefix) = 0;
};

// Deletes one file without forcing it: a read-only file stays where it is
// (70), as a delete without its force flag leaves it; 53 when missing.
inline void DeleteFileUnforced(FileSystem& fs, std::string_view path) {
  if (fs.IsReadOnly(path)) RaiseErrno(EACCES, Operand::File, path);
  fs.DeleteFile(path);
}

}  // namespace glimra::platform
