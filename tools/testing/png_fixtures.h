// Hand-made PNG files for tests of PNG readers: valid pictures, and files
// that are malformed or promise far more pixels than they hold.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pngfixtures {

// Hand-made PNG files: a signature, chunks with their CRCs, and an IDAT of
// deflated rows.
using Bytes = std::vector<uint8_t>;

inline void putU32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void putChunk(Bytes& png, const char* type, const Bytes& data, bool goodCrc = true) {
  putU32(png, uint32_t(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  uLong crc = crc32(0, typed.data(), uInt(typed.size()));
  putU32(png, uint32_t(goodCrc ? crc : crc ^ 1));
}

inline Bytes header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
  Bytes d;
  putU32(d, w);
  putU32(d, h);
  d.insert(d.end(), {depth, colourType, 0, 0, 0});
  return d;
}

inline Bytes deflated(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

// An 8-bit RGB PNG of w x h pixels (rows of filter 0), pixel i = (i, 2i, 3i).
inline Bytes rgbPng(uint32_t w, uint32_t h, bool goodHeaderCrc = true) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  putChunk(png, "IHDR", header(w, h, 8, 2), goodHeaderCrc);
  Bytes raw;
  for (uint32_t y = 0, i = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x, ++i) raw.insert(raw.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
  }
  putChunk(png, "IDAT", deflated(raw));
  putChunk(png, "IEND", {});
  return png;
}

// A header that promises w x h pixels over a few rows' worth of data.
inline Bytes promisingPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  putChunk(png, "IHDR", header(w, h, depth, colourType));
  putChunk(png, "IDAT", deflated(Bytes(64, 0)));
  putChunk(png, "IEND", {});
  return png;
}

inline std::string writeFile(const std::string& name, const Bytes& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

struct BadCase {
  const char* name;
  Bytes bytes;
};

// Files that must be refused cleanly.
inline std::vector<BadCase> badFiles() {
  Bytes truncated = rgbPng(40, 30);
  truncated.resize(truncated.size() - 40);  // cut inside IDAT
  Bytes noData = rgbPng(4, 4);
  noData.resize(8 + 25);  // signature and IHDR only
  return {
      {"empty", {}},
      {"not a PNG", Bytes(64, 'x')},
      {"signature only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"bad header CRC", rgbPng(3, 2, false)},
      {"cut inside the data", truncated},
      {"no data", noData},
      {"zero width", promisingPng(0, 4, 8, 2)},
      {"zero height", promisingPng(4, 0, 8, 2)},
      {"bad bit depth", promisingPng(4, 4, 7, 2)},
      {"width beyond the limit", promisingPng(70000, 1, 8, 2)},
      {"16384 x 16384 RGBA in a small file", promisingPng(16384, 16384, 8, 6)},
      {"32767 x 32767 1-bit grey in a small file", promisingPng(32767, 32767, 1, 0)},
      {"65535 x 65535", promisingPng(65535, 65535, 8, 6)},
      {"2^31 - 1 rows", promisingPng(1, 0x7FFFFFFF, 8, 0)},
  };
}

}  // namespace pngfixtures
