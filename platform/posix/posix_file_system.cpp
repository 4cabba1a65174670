#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"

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
    struct stat src_st {}, dst_st {};
    if (::stat(src.c_str(), &src_st) == 0 && ::stat(dst.c_str(), &dst_st) == 0 &&
        src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) {
      // Truncating the destination would empty the source.
      RaiseErrno(EACCES, Operand::File, to);
    }
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) RaiseErrno(errno, Operand::File, from);
    struct stat st {};
    ::fstat(in, &st);
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
      int e = errno;
      ::close(in);
      RaiseErrno(e, Operand::Folder, to);
    }
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int e = n < 0 ? errno : 0;
        ::close(in);
        if (::close(out) != 0 && e == 0) e = errno;
        if (e != 0) RaiseErrno(e, Operand::File, to);
        return;
      }
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          int e = errno;
          ::close(in);
          ::close(out);
          RaiseErrno(e, Operand::File, to);
        }
        done += w;
      }
    }
  }

  void DeleteFile(std::string_view path) override {
    if (!FileExists(path)) RaiseErrno(ENOENT, Operand::File, path);
    if (::unlink(std::string(path).c_str()) != 0) RaiseErrno(errno, Operand::File, path);
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace glimra::platform
