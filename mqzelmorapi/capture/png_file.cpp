/*
 * Encodes RGB pictures to PNG in memory through libpng's write API and decodes PNG bytes through
 * its simplified read API. Failures are reported as AutomationError with the
 * invalid-procedure-call number. The encoded bytes reach disk through the FileSystem abstraction:
 * either the target file is replaced whole, or a uniquely named aside file is written and later
 * renamed over its target. During encoding, AppendBytes collects output into the vector
 * EncodeContext points to, and the same context carries libpng's error text back out of the
 * longjmp.
 */
#include "capture/png_file.h"

#include "platform/posix/png_library.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "automation/error.h"

namespace glimra::zelmor {
namespace {

// Registered with libpng as both the error pointer and the io pointer, so every callback finds the
// output vector and the message buffer.
struct EncodeContext {
  std::vector<std::uint8_t>* out;
  char message[200];
};

// Copies the message, truncated to fit the buffer, then jumps back to the setjmp in Encode; a
// libpng error callback must not return.
void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<EncodeContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors end an encode.
void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* ctx = static_cast<EncodeContext*>(png_get_io_ptr(png));
  ctx->out->insert(ctx->out->end(), data, data + size);
}

// The output is a vector, so there is nothing to flush.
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
  // setjmp returns nonzero when OnPngError jumps back; both failure paths destroy the structs
  // before reporting false.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, AppendBytes, NoFlush);
  png_set_compression_level(png, options.level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
  // Eight bits per channel, RGB, no interlace: each row is width * 3 bytes, which matches the
  // stride below.
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // For example, a row 1920 pixels wide is 5760 bytes, so row y starts at byte 5760 * y.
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
  // Only a buffer of exactly width * height * 3 bytes is accepted (24 bytes for 4 by 2), so the
  // row loop in Encode stays inside it.
  if (picture.empty() ||
      picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "The picture is empty");
  }
  std::vector<std::uint8_t> out;
  // A first guess of one eighth of the raw size; the vector grows as needed.
  out.reserve(picture.rgb.size() / 8);
  EncodeContext ctx{&out, {}};
  if (!Encode(picture, options, &ctx)) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      std::string("PNG encoding failed: ") + ctx.message);
  }
  return out;
}

void WritePngFile(platform::FileSystem& fs, const std::string& path, const platform::Picture& picture) {
  // Encoding happens before the file is touched, so an encoding error leaves the existing file in
  // place.
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  platform::ReplaceOptions options;
  options.mode = 0666;
  options.under_umask = true;
  fs.ReplaceFile(path, options, [&](platform::OutputFile& out) { out.Append(View(bytes)); });
}

std::string WritePngAside(platform::FileSystem& fs, const std::string& folder,
                          const platform::Picture& picture) {
  // Encodes first, so no aside file is created for a picture that fails to encode.
  const std::vector<std::uint8_t> bytes = EncodePng(picture);
  return fs.WriteUniqueFile(folder + kAsidePrefix, View(bytes));
}

void PlacePngAside(platform::FileSystem& fs, const std::string& aside, const std::string& path) {
  fs.RenameOver(aside, path);
}

void SweepStaleAside(platform::FileSystem& fs, const std::string& folder) {
  fs.SweepStaleTemporaries(folder, kAsidePrefix);
}

platform::Picture DecodePng(const std::uint8_t* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "Not a PNG picture: " + std::string(image.message));
  }
  // Set after the header is read, so libpng converts any colour type and bit depth to 8-bit RGB;
  // PNG_IMAGE_SIZE then gives width * 3 * height bytes.
  image.format = PNG_FORMAT_RGB;
  platform::Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows. On failure the message is copied before png_image_free
  // releases the image.
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw automation::AutomationError(automation::err::kInvalidProcedureCall,
                                      "Not a PNG picture: " + message);
  }
  return picture;
}

platform::Picture ReadPngFile(const platform::FileSystem& fs, const std::string& path) {
  auto in = fs.OpenForReading(path);
  // Sized from the size reported at open. A read of 0 bytes ends the loop early, and only the
  // bytes actually read are decoded.
  std::vector<std::uint8_t> bytes(in->Size());
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = in->Read(reinterpret_cast<char*>(bytes.data()) + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  return DecodePng(bytes.data(), got);
}

bool IsUniform(const platform::Picture& picture) {
  // A few levels either way: a compressed or dithered blank is still blank.
  constexpr int kTolerance = 3;
  const std::vector<std::uint8_t>& rgb = picture.rgb;
  // Fewer than three bytes hold no full pixel, so an empty picture counts as uniform.
  if (rgb.size() < 3) return true;
  for (std::size_t i = 3; i < rgb.size(); ++i) {
    // i % 3 picks the same channel of the first pixel. With a first pixel of (10,10,10), a pixel
    // of (12,9,13) passes, but (14,10,10) fails by 4.
    const int d = static_cast<int>(rgb[i]) - static_cast<int>(rgb[i % 3]);
    if (d > kTolerance || d < -kTolerance) return false;
  }
  return true;
}

}  // namespace glimra::zelmor
