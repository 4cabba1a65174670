/*
 * Implements the FileSystem interface with POSIX calls, raising every failure through RaiseErrno
 * with the errno and whether the file or its folder is to blame. Reads go through PosixInputFile,
 * while plain writes go through PosixOutputFile, whose descriptor comes from OpenForWriting, so
 * only regular files are written. ReplaceFile instead hands the caller's writer a
 * TemporaryOutputFile over the temporary made by ReplaceFileAtomically, which owns and closes it.
 * Existence and identity checks follow links with stat, whereas DeleteFolder and IsProtectedFolder
 * use lstat to judge a link's own name.
 */
#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/replace_file.h"
#include "platform/posix/stale_files.h"

namespace glimra::platform {
namespace {

// An empty path counts as absent without calling stat; otherwise stat's failure leaves errno set
// for callers such as StatusOf.
bool StatPath(std::string_view path, struct stat& st) {
  return !path.empty() && ::stat(std::string(path).c_str(), &st) == 0;
}

// The size is the one fstat gave when the file was opened and does not follow later growth of the
// file.
class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, std::uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  std::uint64_t Size() const override { return size_; }
  // Returns what one read gave, which may be fewer than n bytes and is 0 at end of file; a read
  // interrupted by a signal is retried rather than reported.
  std::size_t Read(char* buffer, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), buffer, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) RaiseErrno(errno, Operand::File, path_);
    }
  }

 private:
  Fd fd_;
  std::uint64_t size_;
  // Kept only to name the file in raised errors.
  std::string path_;
};

// Owns its descriptor through Fd; Close releases it before closing so it is not closed twice, and
// a second Close does nothing.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // A false from WriteAll is raised with the errno it left.
  void Append(std::string_view data) override {
    if (!WriteAll(fd_.get(), data)) RaiseErrno(errno, Operand::File, path_);
  }
  void Close() override {
    if (fd_ && ::close(fd_.release()) != 0) RaiseErrno(errno, Operand::File, path_);
  }

 private:
  Fd fd_;
  std::string path_;
};

// The temporary of a replace, as its writer sees it: the replace closes it.
class TemporaryOutputFile final : public OutputFile {
 public:
  // Holds the path by reference, so this writer must not outlive the ReplaceFile call whose string
  // it refers to.
  TemporaryOutputFile(int fd, const std::string& path) : fd_(fd), path_(path) {}
  void Append(std::string_view data) override {
    if (!WriteAll(fd_, data)) RaiseErrno(errno, Operand::File, path_);
  }
  // A writer's Close therefore leaves the temporary open for the rest of the replace.
  void Close() override {}

 private:
  int fd_;
  const std::string& path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  bool FolderExists(std::string_view path) const override {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
  }

  bool FileExists(std::string_view path) const override {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode);
  }

  // Folders never count as read-only, and a missing path is not read-only. Only the owner write
  // bit is checked, so a file writable just by group or others still counts as read-only.
  bool IsReadOnly(std::string_view path) const override {
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  }

  // Identity is device plus inode after following links, so a hard link or a symlink to the same
  // file compares equal; the result is false if either name cannot be stat'ed.
  bool SameFile(std::string_view a, std::string_view b) const override {
    struct stat sa {}, sb {};
    return StatPath(a, sa) && StatPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  // Protects the root, the working folder and whatever IsSameOrAncestor accepts against it. For
  // example, with cwd /home/u/w, "../.." is resolved to /home, which is an ancestor. By contrast,
  // "sub" becomes /home/u/w/sub, which is not, and goes on to the identity check below.
  bool IsProtectedFolder(std::string_view path) const override {
    if (path.empty()) return false;
    const std::string normal = LexicallyNormal(path);
    char buf[PATH_MAX];
    // getcwd fails when the working folder was removed or its path is too long; the empty string
    // marks that case below.
    const std::string cwd = ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
    // Absolute paths are checked as given, while relative ones are resolved against the working
    // folder only when it is known.
    if (normal.front() == '/' || !cwd.empty()) {
      const std::string absolute = normal.front() == '/' ? normal : LexicallyNormal(cwd + "/" + normal);
      if (absolute == "/" || (!cwd.empty() && IsSameOrAncestor(absolute, cwd))) return true;
    } else if (normal == "." || normal == ".." || normal.starts_with("../")) {
      // The working folder is gone from its place; "." and what lies above it stay protected.
      return true;
    }
    // Reached another way: through a link among the parents, or a bind mount.
    // The last part is not followed: a link there is only a name.
    struct stat target {};
    // Anything that is not a folder under that exact name cannot be protected, whether it is
    // missing, a file, or a link that lstat does not follow.
    if (::lstat(normal.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    // Walks from the working folder, or from / when it is unknown, up to /, comparing each level's
    // device and inode with the target's. A protected folder reached under another name is
    // therefore still caught.
    std::string above = cwd.empty() ? "/" : cwd;
    for (;;) {
      struct stat st {};
      if (::stat(above.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        return true;
      }
      if (above == "/") break;
      // Appending ".." and normalizing steps up one level; / is the last level compared, since the
      // loop stops after it.
      above = LexicallyNormal(above + "/..");
    }
    struct stat here {};
    // Last, the folder the process is actually in is compared by identity. This covers an unknown
    // working folder, whose walk checked only /.
    return ::stat(".", &here) == 0 && here.st_dev == target.st_dev && here.st_ino == target.st_ino;
  }

  // The mode 0777 is trimmed by the umask; an empty path is reported as not found rather than
  // passed to mkdir.
  void CreateFolder(std::string_view path) override {
    if (path.empty()) RaiseErrno(ENOENT, Operand::Folder, path);
    if (::mkdir(std::string(path).c_str(), 0777) != 0) RaiseErrno(errno, Operand::Folder, path);
  }

  void CreatePrivateFolder(std::string_view path) override {
    if (path.empty()) RaiseErrno(ENOENT, Operand::Folder, path);
    const std::string folder(path);
    // Never more than 0700, not even for a moment; the chmod then undoes
    // what the umask took away of it.
    if (::mkdir(folder.c_str(), 0700) != 0) RaiseErrno(errno, Operand::Folder, path);
    if (::chmod(folder.c_str(), 0700) != 0) RaiseErrno(errno, Operand::Folder, path);
  }

  // Copies a regular file's bytes and permission bits, following links at both ends. With
  // overwrite false, an existing destination of any kind is refused with EEXIST.
  void CopyFile(std::string_view from, std::string_view to, bool overwrite) override {
    std::string src(from), dst(to);
    if (!FileExists(src)) RaiseErrno(ENOENT, Operand::File, from);
    if (!overwrite && ::access(dst.c_str(), F_OK) == 0) RaiseErrno(EEXIST, Operand::File, to);
    Fd in(OpenRegularForReading(src.c_str()));
    // EINVAL and EISDIR from the open are reported as ENOENT, so something other than a file
    // counts as no file.
    if (!in) RaiseErrno(errno == EINVAL || errno == EISDIR ? ENOENT : errno, Operand::File, from);
    struct stat st {}, dst_st {};
    ::fstat(in.get(), &st);
    if (::stat(dst.c_str(), &dst_st) == 0 && st.st_dev == dst_st.st_dev &&
        st.st_ino == dst_st.st_ino) {
      // Truncating the destination would empty the source.
      RaiseErrno(EACCES, Operand::File, to);
    }
    // A newly created destination gets the source's permission bits less the umask; OpenForWriting
    // refuses a read-only or non-regular destination.
    Fd out(OpenForWriting(dst, st.st_mode & 0777));
    // A 65536-byte buffer; each chunk read is written out in full before the next read.
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseErrno(errno, Operand::File, from);
      if (n == 0) break;
      if (!WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
        RaiseErrno(errno, Operand::File, to);
      }
    }
    // close can report a write failure, so its result is checked; release first keeps Fd from
    // closing the descriptor again.
    if (::close(out.release()) != 0) RaiseErrno(errno, Operand::File, to);
  }

  // Never replaces an existing destination: it tries renameat2 with RENAME_NOREPLACE, and where
  // that flag is refused with EINVAL or ENOSYS, an existence check followed by a plain rename
  // takes its place.
  void MoveFile(std::string_view from, std::string_view to) override {
    std::string src(from), dst(to);
    if (!FileExists(src)) RaiseErrno(ENOENT, Operand::File, from);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
      // The file system cannot refuse a replacement by itself.
      if (::access(dst.c_str(), F_OK) == 0) RaiseErrno(EEXIST, Operand::File, to);
      if (::rename(src.c_str(), dst.c_str()) == 0) return;
      e = errno;
    }
    // Across file systems rename gives EXDEV. The file is then copied without overwrite, and the
    // source is deleted only after the copy succeeded, so a failed copy leaves the source in
    // place.
    if (e == EXDEV) {
      CopyFile(src, dst, false);
      DeleteFile(src);
      return;
    }
    RaiseErrno(e, Operand::Folder, to);
  }

  // Only regular files, after following links, are deleted; for a symlink, unlink removes the
  // link's name and not its target.
  void DeleteFile(std::string_view path) override {
    if (!FileExists(path)) RaiseErrno(ENOENT, Operand::File, path);
    if (::unlink(std::string(path).c_str()) != 0) RaiseErrno(errno, Operand::File, path);
  }

  // Refuses protected folders with EPERM. A link to a folder loses only its name. A real folder
  // first gets owner read, write and search added on itself and every subfolder, then is removed
  // with everything in it.
  void DeleteFolder(std::string_view path) override {
    namespace fs = std::filesystem;
    // "link/." and "link//" name the link as "link" does.
    const std::string p = LexicallyNormal(path);
    if (!FolderExists(p)) RaiseErrno(ENOENT, Operand::Folder, path);
    if (IsProtectedFolder(p)) RaiseErrno(EPERM, Operand::Folder, path);
    struct stat lst {};
    if (::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      // The name goes; the folder it leads to is not ours to empty.
      if (::unlink(p.c_str()) != 0) RaiseErrno(errno, Operand::Folder, path);
      return;
    }
    std::error_code ec;
    // Entries of a folder without write permission could not be removed.
    for (auto it = fs::recursive_directory_iterator(fs::path(p), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Links to folders get no permission change, so nothing outside the tree is altered.
      if (it->is_directory() && !it->is_symlink()) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::permissions(fs::path(p), fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors from the permission pass are dropped, and only remove_all's outcome is raised.
    ec.clear();
    fs::remove_all(fs::path(p), ec);
    if (ec) RaiseErrno(ec.value(), Operand::Folder, path);
  }

  // Returns names only, in readdir order, which is unsorted. A link is listed under its own name
  // when it leads to a regular file.
  std::vector<std::string> ListFiles(std::string_view folder) const override {
    std::string dir(folder);
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    // An empty name is reported as ENOENT without calling opendir.
    if (d == nullptr) RaiseErrno(dir.empty() ? ENOENT : errno, Operand::Folder, folder);
    std::vector<std::string> names;
    int dir_fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // What FileExists calls a file: links count as what they lead to.
      if (::fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
    }
    ::closedir(d);
    return names;
  }

  // The size comes from fstat on the opened descriptor, so it belongs to the file actually opened
  // and not to one seen by an earlier check.
  std::unique_ptr<InputFile> OpenForReading(std::string_view path) const override {
    std::string p(path);
    Fd fd(p.empty() ? -1 : OpenRegularForReading(p.c_str()));
    // Something else than a file under that name counts as no file.
    if (!fd) RaiseErrno(p.empty() || errno == EINVAL || errno == EISDIR ? ENOENT : errno, Operand::File, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) RaiseErrno(errno, Operand::File, path);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixInputFile>(fd.release(), static_cast<std::uint64_t>(st.st_size),
                                            std::move(p));
  }

  // Reports failure through error and a null result instead of raising. Unlike OpenForReading, it
  // passes EINVAL and EISDIR on as they are rather than turning them into ENOENT.
  std::unique_ptr<InputFile> TryOpenForReading(std::string_view path, int& error) const override {
    std::string p(path);
    Fd fd(p.empty() ? -1 : OpenRegularForReading(p.c_str()));
    struct stat st {};
    if (p.empty()) {
      error = ENOENT;
    } else if (!fd) {
      error = errno;
    } else if (::fstat(fd.get(), &st) != 0) {
      error = errno;
    } else {
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      return std::make_unique<PosixInputFile>(fd.release(), static_cast<std::uint64_t>(st.st_size),
                                              std::move(p));
    }
    return nullptr;
  }

  // Follows links. regular and folder are both false for other kinds such as devices or FIFOs, and
  // the modification time is split into seconds and nanoseconds.
  std::optional<FileStatus> StatusOf(std::string_view path, int& error) const override {
    struct stat st {};
    if (!StatPath(path, st)) {
      error = path.empty() ? ENOENT : errno;
      return std::nullopt;
    }
    FileStatus status;
    status.regular = S_ISREG(st.st_mode);
    status.folder = S_ISDIR(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.mtime_seconds = st.st_mtim.tv_sec;
    status.mtime_nanoseconds = st.st_mtim.tv_nsec;
    return status;
  }

  // New files get 0666 less the umask; read-only and non-regular targets are refused by
  // OpenForWriting.
  std::unique_ptr<OutputFile> CreateOrTruncate(std::string_view path) override {
    std::string p(path);
    return std::make_unique<PosixOutputFile>(OpenForWriting(p, 0666), std::move(p));
  }

  // The lambda always returns true, so any failure inside write surfaces as an exception rather
  // than as a false result.
  void ReplaceFile(std::string_view path, const ReplaceOptions& options,
                   const std::function<void(OutputFile&)>& write) override {
    const std::string p(path);
    ReplaceFileAtomically(p, options, [&](int fd) {
      TemporaryOutputFile out(fd, p);
      write(out);
      return true;
    });
  }

  // Appends six X characters as the template for CreateUniqueFile and returns the final path it
  // produced.
  std::string WriteUniqueFile(std::string_view prefix, std::string_view content) override {
    std::string path = std::string(prefix) + "XXXXXX";
    Fd fd(CreateUniqueFile(path, 0666));
    if (!fd) {
      const std::size_t slash = prefix.rfind('/');
      // A create failure blames the folder part of the prefix, up to and including its last slash,
      // or "." when there is none. For example, "/tmp/log." blames "/tmp/".
      RaiseErrno(errno, Operand::Folder, slash == std::string_view::npos ? "." : prefix.substr(0, slash + 1));
    }
    // After a failed write or close, errno is saved before unlink can change it, and the partial
    // file is removed.
    if (!WriteAll(fd.get(), content) || ::close(fd.release()) != 0) {
      const int e = errno;
      ::unlink(path.c_str());
      RaiseErrno(e, Operand::File, path);
    }
    return path;
  }

  // A plain rename: an existing destination is replaced, and unlike MoveFile there is no fallback
  // across file systems.
  void RenameOver(std::string_view from, std::string_view to) override {
    const std::string f(from), t(to);
    if (::rename(f.c_str(), t.c_str()) != 0) RaiseErrno(errno, Operand::File, to);
  }

  // A folder that cannot be opened is skipped without raising.
  void SweepStaleTemporaries(std::string_view folder, std::string_view prefix) override {
    Fd dir(::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) platform::SweepStaleTemporaries(dir.get(), prefix);
  }

 private:
  // Creates or empties `path` and returns its descriptor; a read-only file
  // stays as it is, also for root.
  // Only regular files are written: opening a FIFO or a device could wait
  // forever or do something else than store bytes.
  int OpenForWriting(const std::string& path, mode_t mode) const {
    if (IsReadOnly(path)) RaiseErrno(EACCES, Operand::File, path);
    struct stat st {};
    if (StatPath(path, st) && !S_ISREG(st.st_mode)) RaiseErrno(EINVAL, Operand::File, path);
    // O_NONBLOCK keeps open from waiting if a FIFO appears under the name between the check and
    // the open. The flag is cleared once the descriptor is known to be a regular file.
    Fd fd(path.empty() ? -1
                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, mode));
    // An open failure is blamed on the folder.
    if (!fd) RaiseErrno(path.empty() ? ENOENT : errno, Operand::Folder, path);
    // The type is checked again on the descriptor, since the name may have been replaced after the
    // earlier stat.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) RaiseErrno(EINVAL, Operand::File, path);
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
      RaiseErrno(errno, Operand::File, path);
    }
    return fd.release();
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace glimra::platform
