// A real PNG file of noise, as a screenshot of that size would be: random
// pixels compress badly, so the file is large enough to go in many pieces.
#pragma once

#include <png.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace glimra::testing {

inline std::string RealPng(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (auto& b : rgb) b = static_cast<unsigned char>(random());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("png size");
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

// Base64 as the agent writes a picture file, without line breaks.
inline std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// The picture's MEDIA text cut into pieces of `length`, as the agent sends them.
inline std::vector<std::string> Pieces(const std::string& png, std::size_t length) {
  const std::string media = "data:image/png;base64," + Base64(png);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < media.size(); at += length) out.push_back(media.substr(at, length));
  return out;
}

}  // namespace glimra::testing
