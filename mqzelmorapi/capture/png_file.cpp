#include "mqzelmorapi/capture/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "automation/error.h"
#include "platform/errors.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/stale_files.h"

namespace glimra::zelmor {
namespace {

struct EncodeContext {
  std::vector<std::uint8_t>* out;
  char message[200];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<EncodeContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* ctx = static_cast<EncodeContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + size);
}

void NoFlush(png_structp) {}

// libpng reports errors by longjmp, so this frame holds nothing with a destructor.
bool Encode(const platform::Picture& picture, const PngOptions& options, EncodeContext* ctx) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(ctx->message, sizeof ctx->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, AppendBytes, NoFlush);
  png_set_compression_level(png, options.level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
  for (int y = 0; y < picture.height; ++y) {
    png_write_row(png, picture.rgb.data() + stride * static_cast<std::size_t>(y));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string TempNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Writes `bytes` into the new file `fd` at `path` and closes it; when that
// fails the file goes and the error names `shown`.
void FillNewFile(platform::Fd& fd, const std::string& path, const std::vector<std::uint8_t>& bytes,
                 const std::string& shown) {
  if (!platform::WriteAll(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}) ||
      ::close(fd.release()) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    platform::RaiseErrno(e, platform::Operand::File, shown);
  }
}

}  // namespace

PngOptions DefaultPngOptions() { return {1, PNG_FILTER_UP}; }

std::vector<std::uint8_t> EncodePng(const platform::Picture& picture, const PngOptions& options) {
  if (picture.empty() ||
      picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "The picture is empty");
  }
  std::vector<std::uint8_t> out;
  out.reserve(picture.rgb.size() / 8);
  EncodeContext ctx{&out, {}};
  if (!Encode(picture, options, &ctx)) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      std::string("PNG encoding failed: ") + ctx.message);
  }
  return out;
}

void WritePngFile(const std::string& path, const platform::Picture& picture) {
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  const std::string temp = TempNameBeside(path);
  {
    platform::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) platform::RaiseErrno(errno, platform::Operand::Folder, path);
    FillNewFile(fd, temp, bytes, path);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    platform::RaiseErrno(e, platform::Operand::File, path);
  }
}

std::string WritePngAside(const std::string& folder, const platform::Picture& picture) {
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  std::string path = folder + kAsidePrefix + "XXXXXX";
  platform::Fd fd(platform::CreateUniqueFile(path, 0666));
  if (!fd) platform::RaiseErrno(errno, platform::Operand::Folder, folder);
  FillNewFile(fd, path, bytes, path);
  return path;
}

void PlacePngAside(const std::string& aside, const std::string& path) {
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    platform::RaiseErrno(errno, platform::Operand::File, path);
  }
}

void SweepStaleAside(const std::string& folder) {
  platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) platform::SweepStaleTemporaries(dir.get(), kAsidePrefix);
}

}  // namespace glimra::zelmor
