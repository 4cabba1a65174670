/*
 * Encodes bytes as standard padded base64, either in memory or from a file into a replaced target
 * file, and reads the last line of a text file. EncodeFileBase64 reads the source in blocks whose
 * size is a multiple of three, so only the final block can produce padding. Each block is encoded
 * with Base64Into into one reused buffer and appended, and the sleeper is pumped between blocks.
 * ReadLastLine reads the whole file into memory before it looks for the last line.
 */
#include "reporting/encode.h"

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

std::size_t Base64Into(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* o = out;
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Runs while at least three bytes remain; for example, with 5 bytes, i=0 encodes bytes 0 to 2,
  // then 3+2<5 fails and the tail takes two bytes.
  for (; i + 2 < n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = k[v >> 18];
    *o++ = k[(v >> 12) & 63];
    *o++ = k[(v >> 6) & 63];
    *o++ = k[v & 63];
  }
  // One leftover byte gives two characters plus "==", and two leftover bytes give three characters
  // plus "=".
  if (i < n) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{p[i + 1]} << 8;
    *o++ = k[v >> 18];
    *o++ = k[(v >> 12) & 63];
    *o++ = i + 1 < n ? k[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return static_cast<std::size_t>(o - out);
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  // Sized by (n+2)/3*4, so 5 bytes need 8 chars; the resize then keeps the count actually written.
  std::string out(Base64Size(bytes.size()), '\0');
  out.resize(Base64Into(bytes, out.data()));
  return out;
}

void EncodeFileBase64(platform::FileSystem& fs, std::string_view source, std::string_view target,
                      platform::Sleeper& sleeper) {
  const std::unique_ptr<platform::InputFile> in = fs.OpenForReading(source);
  platform::ReplaceOptions options;
  options.mode = 0644;
  fs.ReplaceFile(target, options, [&](platform::OutputFile& out) {
    std::vector<char> raw(kBlock);
    std::vector<char> text(Base64Size(kBlock));
    for (;;) {
      std::size_t got = ReadFull(*in, raw.data(), raw.size());
      // An empty source appends nothing, so the target is replaced by an empty file.
      if (got == 0) break;
      const std::size_t n =
          Base64Into(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), got), text.data());
      out.Append(std::string_view(text.data(), n));
      sleeper.Pump();
      // A short block means the file has ended, so no further read is attempted.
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
  // With a CRLF ending, the '\n' is dropped first and then the '\r'.
  if (!content.empty() && content.back() == '\r') content.pop_back();
  // The last remaining CR or LF starts the last line; with none, the whole content is one line.
  auto cut = content.find_last_of("\r\n");
  return cut == std::string::npos ? content : content.substr(cut + 1);
}

}  // namespace glimra::zelmor
