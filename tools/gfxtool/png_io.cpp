/*
 * Converts between PNG files and memory through libpng: reading turns any colour layout into RGBA
 * bytes, and both writers share one template that takes a header callback and a row callback.
 * libpng reports errors by calling onError, which stores the message and jumps back to the setjmp
 * point of the running function, where the libpng structs are freed and false is returned. Because
 * of these jumps, objects with destructors are created before setjmp.
 */
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace gfxtool {

namespace {

// Closes the file on every return path, including those reached after a libpng error jump. A null
// handle is allowed so that the open can be tested after construction.
struct File {
  std::FILE* f;
  explicit File(std::FILE* file) : f(file) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// libpng requires an error handler not to return, hence the jump. The message is copied first into
// the string registered as the error pointer.
void onError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// Images larger than this are refused (memory for RGBA: 1 GiB).
constexpr uint64_t MaxPixels = uint64_t(1) << 28;

// Deflate expands at most 1032 times: a file of `fileSize` bytes cannot
// hold more pixel data than this, so a header that promises more is refused
// before the image's memory is taken.
constexpr uint64_t MaxDeflateRatio = 1032;
// Takes bits, not bytes, so that depths below 8 count correctly. A 16384 x 16384 RGBA image at 8
// bits needs 1 GiB, so its file must have at least 1040448 bytes. A negative size, meaning the
// length could not be found, is refused.
bool pixelDataFits(uint64_t pixelBits, long fileSize) {
  return fileSize >= 0 && pixelBits / 8 <= uint64_t(fileSize) * MaxDeflateRatio;
}

}  // namespace

bool readPng(const std::string& path, RgbaImage& image, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file.f) {
    error = "cannot open " + path;
    return false;
  }
  uint8_t signature[8];
  if (std::fread(signature, 1, 8, file.f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = path + " is not a PNG file";
    return false;
  }
  // volatile: it lives across the setjmp below.
  volatile const long fileSize = std::fseek(file.f, 0, SEEK_END) == 0 ? std::ftell(file.f) : -1;
  // Returns from the end of the file to just past the signature, the position promised to libpng
  // by png_set_sig_bytes below.
  if (std::fseek(file.f, 8, SEEK_SET) != 0) {
    error = "cannot read " + path;
    return false;
  }
  std::string pngError;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngError, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "out of memory";
    return false;
  }
  // Filled after setjmp but constructed before it, so an error jump does not skip their
  // destructors.
  std::vector<png_bytep> rows;
  RgbaImage result;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = path + ": " + (pngError.empty() ? "malformed PNG" : pngError);
    return false;
  }
  // Each side may be up to 65536, which still allows 2^32 pixels, so the product is checked
  // separately below. It is computed in 64 bits because it would wrap to 0 in 32.
  png_set_user_limits(png, 1u << 16, 1u << 16);
  png_init_io(png, file.f);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (uint64_t(w) * h > MaxPixels) png_error(png, "image too large");
  const uint64_t bitsPerPixel = uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
  if (!pixelDataFits(uint64_t(w) * h * bitsPerPixel, fileSize)) png_error(png, "image data cut short");
  png_set_expand(png);  // palette to RGB, grey to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha byte after RGB, and leaves images that already have alpha as they are.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below assume exactly 4 bytes per pixel, so any other layout would write
  // outside the buffer.
  if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected pixel layout");
  result.width = int(w);
  result.height = int(h);
  result.rgba.resize(size_t(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = result.rgba.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // The caller's image is touched only here, after everything was decoded, so a failed read leaves
  // it as it was.
  image = std::move(result);
  return true;
}

namespace {

// Writes an 8-bit-per-channel PNG: `header(png, info)` sets the header and
// its chunks, `row(y)` gives the bytes of row y.
template <typename Header, typename Row>
bool writePng(const std::string& path, int height, Header header, Row row, std::string& error) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file.f) {
    error = "cannot create " + path;
    return false;
  }
  std::string pngError;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    error = "out of memory";
    return false;
  }
  // Errors raised inside the header callback or while writing rows also land here, since both run
  // after this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = path + ": " + (pngError.empty() ? "cannot write PNG" : pngError);
    return false;
  }
  png_init_io(png, file.f);
  header(png, info);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Forces buffered data out while a failure, such as a full disk, can still be reported; the
  // destructor ignores the result of fclose.
  if (std::fflush(file.f) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* indices, int pitch,
                     const uint8_t (*palette)[3], bool transparentZero, std::string& error) {
  // Checked before the file is opened, so an existing output file is not truncated for an empty
  // image.
  if (width <= 0 || height <= 0) {
    error = "nothing to write: the image is empty";
    return false;
  }
  png_color colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
  png_byte alpha[1] = {0};
  return writePng(
      path, height,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours, 256);
        // A single alpha entry covers index 0; PNG treats the palette entries beyond the list as
        // opaque.
        if (transparentZero) png_set_tRNS(png, info, alpha, 1, nullptr);
      },
      [&](int y) { return indices + size_t(y) * pitch; }, error);
}

bool writeRgbaPng(const std::string& path, const RgbaImage& image, std::string& error) {
  // The buffer must match the dimensions exactly, because the row callback computes its offsets
  // from the width alone.
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width) * image.height * 4) {
    error = "nothing to write: the image is empty";
    return false;
  }
  return writePng(
      path, image.height,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      },
      [&](int y) { return image.rgba.data() + size_t(y) * image.width * 4; }, error);
}

}  // namespace gfxtool
