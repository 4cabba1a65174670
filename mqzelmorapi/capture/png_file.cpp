#include "capture/png_file.h"

#include "platform/posix/png_library.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "automation/error.h"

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

std::string_view View(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

void WritePngFile(platform::FileSystem& fs, const std::string& path, const platform::Picture& picture) {
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  platform::ReplaceOptions options;
  options.mode = 0666;
  options.under_umask = true;
  fs.ReplaceFile(path, options, [&](platform::OutputFile& out) { out.Append(View(bytes)); });
}

std::string WritePngAside(platform::FileSystem& fs, const std::string& folder,
                          const platform::Picture& picture) {
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  return fs.WriteUniqueFile(folder + kAsidePrefix, View(bytes));
}

void PlacePngAside(platform::FileSystem& fs, const std::string& aside, const std::string& path) {
  fs.RenameOver(aside, path);
}

void SweepStaleAside(platform::FileSystem& fs, const std::string& folder) {
  fs.SweepStaleTemporaries(folder, kAsidePrefix);
}

}  // namespace glimra::zelmor
