// Writing VMD video files, and the colour and PNG helpers that the tools use.
// Used by tools and tests; the screen program itself only decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmdenc {

constexpr uint16_t kHeaderSize = 814;

// A sequence of pictures of one size. Every frame holds width * height
// pixels, top row first: one byte per pixel (palette indices) or two bytes
// per pixel (5-5-5 RGB, little-endian).
struct Movie {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 1;
  int pixelMode = 1;        // 1 for one byte per pixel; 2 or 3 for two
  int x = 0, y = 0;         // where the picture sits on the canvas
  uint8_t palette[768] = {};  // 6-bit red, green, blue (one byte per pixel only)
  std::vector<std::vector<uint8_t>> frames;
};

struct EncodeOptions {
  bool lzss = true;  // pack parts with LZSS when that is smaller
};

// What was written for one frame.
struct FrameReport {
  bool changed = false;
  int method = 0;        // 1, 2 or 3 (0 for a part of size 0)
  int lzss = 0;          // 0 none, 1 normal form, 2 extended form
  uint32_t size = 0;     // stored bytes
  uint32_t unpacked = 0; // bytes before packing
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Encodes the movie into a complete file image. Returns false (and a reason)
// when the movie cannot be stored (sizes out of range, frames of the wrong
// size).
bool encodeVmd(const Movie& movie, std::vector<uint8_t>& file, std::string* error = nullptr,
               const EncodeOptions& options = {}, std::vector<FrameReport>* report = nullptr);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// Part coding. cur and prev are whole pictures (stride bytes per row); the
// part covers bytes [x, x + w) of rows [y, y + h). prev null: every pixel is
// new. The result is the method byte followed by the coded rows.
std::vector<uint8_t> encodePart(int method, const uint8_t* cur, const uint8_t* prev, int stride, int x, int y,
                                int w, int h, int bytesPerPixel);
// LZSS stream in the decoder's form (output size, marker for the extended
// form, coded data).
std::vector<uint8_t> packLzss(const uint8_t* data, size_t size, bool extended);

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------
struct Rgb {
  uint8_t r, g, b;
};

inline uint16_t toRgb555(Rgb c) {
  auto q = [](uint8_t v) { return (unsigned)((v * 31 + 127) / 255); };
  return (uint16_t)((q(c.r) << 10) | (q(c.g) << 5) | q(c.b));
}
inline Rgb fromRgb555(uint16_t v) {
  auto e = [](unsigned x) { return (uint8_t)((x << 3) | (x >> 2)); };
  return {e((v >> 10) & 31), e((v >> 5) & 31), e(v & 31)};
}
inline uint8_t from6(uint8_t v) { return (uint8_t)(((v & 63) << 2) | ((v & 63) >> 4)); }

// Builds one palette for many pictures: a histogram of 6-bit colours,
// median cut, then k-means refinement. The palette's colours go to indices
// first .. first + count - 1; the other entries are black. When the pictures
// hold no more distinct colours than count, each gets its own entry.
class Quantizer {
 public:
  Quantizer();
  void add(const Rgb* pixels, size_t count);
  // A colour that must be in the palette exactly (e.g. the background).
  void addFixed(Rgb colour);
  void build(uint8_t palette[768], int first = 10, int count = 236) const;

 private:
  std::vector<uint32_t> histogram_;
  std::vector<uint32_t> fixed_;
};

// Nearest palette entry among first .. first + count - 1, cached per 6-bit
// colour.
class ColourMapper {
 public:
  ColourMapper(const uint8_t palette[768], int first = 10, int count = 236);
  uint8_t map(Rgb c);

 private:
  int first_, count_;
  int pr_[256], pg_[256], pb_[256];
  std::vector<uint16_t> cache_;
};

// ---------------------------------------------------------------------------
// PNG files
// ---------------------------------------------------------------------------
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // top row first; transparency is composed over black
};
bool readPng(const std::string& path, Image& image, std::string* error = nullptr);
bool writePngRgb(const std::string& path, int width, int height, const Rgb* pixels, std::string* error = nullptr);
// 8-bit indices with a palette of 6-bit entries.
bool writePngIndexed(const std::string& path, int width, int height, const uint8_t* indices,
                     const uint8_t palette[768], std::string* error = nullptr);

}  // namespace vmdenc
