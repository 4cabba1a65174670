#include "reporting/encode.h"

#include "platform/posix/crypto_library.h"

#include <string>
#include <vector>

namespace glimra::zelmor {
namespace {

// Whole groups of three bytes, so that only the file's last block is padded.
constexpr std::size_t kBlock = 3 * 256 * 1024;

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t ReadFull(platform::InputFile& in, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = in.Read(data + got, size - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

void EncodeFileBase64(platform::FileSystem& fs, std::string_view source, std::string_view target,
                      platform::Sleeper& sleeper) {
  const std::unique_ptr<platform::InputFile> in = fs.OpenForReading(source);
  platform::ReplaceOptions options;
  options.mode = 0644;
  fs.ReplaceFile(target, options, [&](platform::OutputFile& out) {
    std::vector<char> raw(kBlock);
    std::vector<unsigned char> text(kBlock / 3 * 4 + 1);
    for (;;) {
      std::size_t got = ReadFull(*in, raw.data(), raw.size());
      if (got == 0) break;
      int n = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(raw.data()),
                              static_cast<int>(got));
      out.Append(std::string_view(reinterpret_cast<char*>(text.data()), static_cast<std::size_t>(n)));
      sleeper.Pump();
      if (got < raw.size()) break;
    }
  });
}

std::string ReadLastLine(const platform::FileSystem& fs, std::string_view path) {
  const std::unique_ptr<platform::InputFile> in = fs.OpenForReading(path);
  std::string content;
  char buffer[65536];
  for (;;) {
    std::size_t got = ReadFull(*in, buffer, sizeof buffer);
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
