#include "mqzelmorapi/reporting/encode.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"

namespace glimra::zelmor {
namespace {

using platform::Fd;
using platform::Operand;
using platform::RaiseErrno;

// Whole groups of three bytes, so that only the file's last block is padded.
constexpr std::size_t kBlock = 3 * 256 * 1024;

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t ReadFull(int fd, char* data, std::size_t size, std::string_view path) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, Operand::File, path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

void EncodeFileBase64(std::string_view source, std::string_view target, platform::Sleeper& sleeper) {
  const std::string source_path(source), target_path(target);
  Fd in(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) RaiseErrno(errno, Operand::File, source);

  std::string temp = target_path + ".XXXXXX";
  Fd out(::mkstemp(temp.data()));
  if (!out) RaiseErrno(errno, Operand::File, target);
  ::fchmod(out.get(), 0644);
  try {
    std::vector<char> raw(kBlock);
    std::vector<unsigned char> text(kBlock / 3 * 4 + 1);
    for (;;) {
      std::size_t got = ReadFull(in.get(), raw.data(), raw.size(), source);
      if (got == 0) break;
      int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(raw.data()),
                              static_cast<int>(got));
      if (!platform::WriteAll(out.get(), std::string_view(reinterpret_cast<char*>(text.data()),
                                                          static_cast<std::size_t>(n)))) {
        RaiseErrno(errno, Operand::File, target);
      }
      sleeper.Pump();
      if (got < raw.size()) break;
    }
    if (::close(out.release()) != 0) RaiseErrno(errno, Operand::File, target);
    if (std::rename(temp.c_str(), target_path.c_str()) != 0) RaiseErrno(errno, Operand::File, target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

std::string ReadLastLine(std::string_view path) {
  const std::string file(path);
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) RaiseErrno(errno, Operand::File, path);
  std::string content;
  char buffer[65536];
  for (;;) {
    std::size_t got = ReadFull(fd.get(), buffer, sizeof buffer, path);
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  // A line break at the very end closes the last line; it does not open another.
  if (!content.empty() && content.back() == '\n') content.pop_back();
  if (!content.empty() && content.back() == '\r') content.pop_back();
  auto cut = content.find_last_of("\r\n");
  return cut == std::string::npos ? content : content.substr(cut + 1);
}

}  // namespace glimra::zelmor
