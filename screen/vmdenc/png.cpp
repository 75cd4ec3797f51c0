// PNG reading and writing with libpng's simplified interface.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vmdenc/vmdenc.h"

namespace vmdenc {

namespace {

// Pictures larger than this are refused (memory for RGBA: 1 GiB).
constexpr uint64_t MaxPixels = uint64_t(1) << 28;

// Deflate expands at most 1032 times, and a PNG pixel takes at least one
// bit: a file cannot hold more pixels than this, so a header that promises
// more is refused before the picture's memory is taken.
bool pixelsFit(uint64_t pixels, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size >= 0 && pixels / 8 <= uint64_t(size) * 1032;
}

}  // namespace

bool readPng(const std::string& path, Image& image, std::string* error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    if (error) *error = path + ": " + img.message;
    return false;
  }
  img.format = PNG_FORMAT_RGBA;
  const uint64_t pixels = uint64_t(img.width) * img.height;
  if (img.width == 0 || img.height == 0 || img.width > 32767 || img.height > 32767 || pixels > MaxPixels ||
      !pixelsFit(pixels, path)) {
    png_image_free(&img);
    if (error) *error = path + ": picture size out of range";
    return false;
  }
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    if (error) *error = path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  image.width = (int)img.width;
  image.height = (int)img.height;
  image.pixels.resize((size_t)image.width * image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* p = &rgba[i * 4];
    unsigned a = p[3];
    image.pixels[i] = {(uint8_t)((p[0] * a + 127) / 255), (uint8_t)((p[1] * a + 127) / 255),
                       (uint8_t)((p[2] * a + 127) / 255)};
  }
  return true;
}

bool writePngRgb(const std::string& path, int width, int height, const Rgb* pixels, std::string* error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)width;
  img.height = (png_uint_32)height;
  img.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, pixels, width * 3, nullptr)) {
    if (error) *error = path + ": " + img.message;
    return false;
  }
  return true;
}

bool writePngIndexed(const std::string& path, int width, int height, const uint8_t* indices,
                     const uint8_t palette[768], std::string* error) {
  uint8_t map[768];
  for (int i = 0; i < 768; ++i) map[i] = from6(palette[i]);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)width;
  img.height = (png_uint_32)height;
  img.format = PNG_FORMAT_RGB_COLORMAP;
  img.colormap_entries = 256;
  if (!png_image_write_to_file(&img, path.c_str(), 0, indices, width, map)) {
    if (error) *error = path + ": " + img.message;
    return false;
  }
  return true;
}

}  // namespace vmdenc
