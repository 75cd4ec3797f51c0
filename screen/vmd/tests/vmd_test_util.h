// Helpers for the decoder tests: hand-built files and guarded canvases.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vmd/vmd.h"

namespace vmdtest {

struct PartSpec {
  uint8_t type = 2;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::vector<uint8_t> data;
  int storedSize = -1;  // size field when it differs from data.size()
};

// Writes a file: header, frames' data, then the frame index and part table.
struct FileSpec {
  uint16_t headerSize = 814;
  uint8_t flags = 0;
  int x = 0, y = 0, width = 8, height = 8;
  int partsPerFrame = 1;
  int frameCountField = -1;  // header frame count when it differs
  uint32_t frameDataSize = 4096, unpackBufferSize = 4096;
  std::vector<std::vector<PartSpec>> frames;
  std::vector<int64_t> framePositionOverride;  // -1 keeps the real position

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> f(2 + 814, 0);
    auto p16 = [&](size_t at, int v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto p32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
    };
    std::vector<uint32_t> pos;
    for (auto& fr : frames) {
      pos.push_back((uint32_t)f.size());
      for (auto& p : fr) f.insert(f.end(), p.data.begin(), p.data.end());
    }
    uint32_t indexAt = (uint32_t)f.size();
    size_t n = frames.size();
    f.resize(f.size() + n * 6 + n * partsPerFrame * 16, 0);
    for (size_t i = 0; i < n; ++i) {
      uint32_t at = pos[i];
      if (i < framePositionOverride.size() && framePositionOverride[i] >= 0) at = (uint32_t)framePositionOverride[i];
      p32(indexAt + i * 6 + 2, at);
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < frames[i].size() && (int)k < partsPerFrame; ++k) {
        const PartSpec& p = frames[i][k];
        size_t at = indexAt + n * 6 + (i * partsPerFrame + k) * 16;
        f[at] = p.type;
        p32(at + 2, p.storedSize >= 0 ? (uint32_t)p.storedSize : (uint32_t)p.data.size());
        p16(at + 6, p.left), p16(at + 8, p.top), p16(at + 10, p.right), p16(at + 12, p.bottom);
      }
    p16(0, headerSize);
    f[4] = flags;
    p16(6, frameCountField >= 0 ? frameCountField : (int)n);
    p16(8, x), p16(10, y), p16(12, width), p16(14, height);
    p16(18, partsPerFrame);
    p32(20, pos.empty() ? indexAt : pos[0]);
    for (int i = 0; i < 768; ++i) f[28 + i] = (uint8_t)(i % 64);
    p32(796, frameDataSize);
    p32(800, unpackBufferSize);
    p32(812, indexAt);
    return f;
  }
};

// A canvas with guard bytes on both sides of its pixels.
struct GuardedCanvas {
  static constexpr size_t kGuard = 256;
  static constexpr uint8_t kGuardByte = 0xA5;
  std::vector<uint8_t> store;
  FrameBuffer fb;

  GuardedCanvas(int w, int h, int bpp, bool bottomUp, uint8_t fill = 0) {
    fb.width = w;
    fb.height = h;
    fb.bitsPerPixel = bpp * 8;
    fb.stride = w * bpp;
    fb.bottomUp = bottomUp;
    store.assign(kGuard * 2 + (size_t)fb.stride * h, kGuardByte);
    fb.pixels = store.data() + kGuard;
    std::memset(fb.pixels, fill, (size_t)fb.stride * h);
  }
  bool guardsIntact() const {
    size_t end = kGuard + (size_t)fb.stride * fb.height;
    for (size_t i = 0; i < kGuard; ++i)
      if (store[i] != kGuardByte || store[end + i] != kGuardByte) return false;
    return true;
  }
  // Byte at picture row y, byte column x.
  uint8_t at(int x, int y) const {
    int r = fb.bottomUp ? fb.height - 1 - y : y;
    return fb.pixels[(size_t)r * fb.stride + x];
  }
  std::vector<uint8_t> picture() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < fb.height; ++y)
      for (int x = 0; x < fb.stride; ++x) out.push_back(at(x, y));
    return out;
  }
};

// Work buffers for a test, freed at the end of the scope.
struct Buffers {
  explicit Buffers(uint32_t size = 1 << 16) {
    frameData.data = (uint8_t*)poolAlloc(size);
    frameData.size = size;
    unpackBuffer.data = (uint8_t*)poolAlloc(size);
    unpackBuffer.size = size;
  }
  ~Buffers() { freeVmdBuffers(); }
};

}  // namespace vmdtest
