#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"

namespace glimra::platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  bool FolderExists(std::string_view path) const override {
    struct stat st {};
    return !path.empty() && ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool FileExists(std::string_view path) const override {
    struct stat st {};
    return !path.empty() && ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  void CreateFolder(std::string_view path) override {
    if (path.empty()) RaiseErrno(ENOENT, Operand::Folder, path);
    if (::mkdir(std::string(path).c_str(), 0777) != 0) RaiseErrno(errno, Operand::Folder, path);
  }

  void CopyFile(std::string_view from, std::string_view to, bool overwrite) override {
    std::string src(from), dst(to);
    if (!FileExists(src)) RaiseErrno(ENOENT, Operand::File, from);
    if (!overwrite && ::access(dst.c_str(), F_OK) == 0) RaiseErrno(EEXIST, Operand::File, to);
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) RaiseErrno(errno, Operand::File, from);
    struct stat st {}, dst_st {};
    ::fstat(in.get(), &st);
    if (::stat(dst.c_str(), &dst_st) == 0 && st.st_dev == dst_st.st_dev &&
        st.st_ino == dst_st.st_ino) {
      // Truncating the destination would empty the source.
      RaiseErrno(EACCES, Operand::File, to);
    }
    Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (!out) RaiseErrno(errno, Operand::Folder, to);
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
    if (::close(out.release()) != 0) RaiseErrno(errno, Operand::File, to);
  }

  void DeleteFile(std::string_view path) override {
    if (!FileExists(path)) RaiseErrno(ENOENT, Operand::File, path);
    if (::unlink(std::string(path).c_str()) != 0) RaiseErrno(errno, Operand::File, path);
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace glimra::platform
