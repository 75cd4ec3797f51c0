// Test helpers for the rasterizer: a pixel buffer with guard bytes, polygon
// builders, and a reference scan converter that evaluates the fill rule
// geometrically (independent of the set-up code).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gfx/render/polygon.h"
#include "gfx/render/spans.h"

namespace rastertest {

constexpr uint8_t kGuard = 0xA5;

// An 8-bit buffer with guard bytes before and after it and in the padding
// beyond `width` of every row.
struct Canvas {
  int32_t width, height, stride;
  static constexpr int32_t kGuardBytes = 256;
  std::vector<uint8_t> mem;

  Canvas(int32_t w, int32_t h, int32_t s = 0, uint8_t fill = 0)
      : width(w), height(h), stride(s ? s : ((w + 3) & ~3)) {
    mem.assign(size_t(kGuardBytes) * 2 + size_t(stride) * size_t(h), kGuard);
    for (int32_t y = 0; y < h; ++y) std::memset(row(y), fill, size_t(w));
  }
  uint8_t* pixels() { return mem.data() + kGuardBytes; }
  uint8_t* row(int32_t y) { return pixels() + ptrdiff_t(y) * stride; }
  uint8_t at(int32_t x, int32_t y) const { return mem[size_t(kGuardBytes) + size_t(y) * stride + size_t(x)]; }
  void set(int32_t x, int32_t y, uint8_t v) { row(y)[x] = v; }
  bool guardsIntact() const {
    for (int32_t i = 0; i < kGuardBytes; ++i)
      if (mem[size_t(i)] != kGuard || mem[mem.size() - 1 - size_t(i)] != kGuard) return false;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = width; x < stride; ++x)
        if (at(x, y) != kGuard) return false;
    return true;
  }
  int32_t count(uint8_t v) const {
    int32_t n = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) n += at(x, y) == v;
    return n;
  }
  RasterTarget target() {
    RasterTarget t;
    t.pixels = pixels();
    t.stride = stride;
    t.width = width;
    t.height = height;
    t.clipEnabled = true;
    t.clipRect[0] = 0;
    t.clipRect[1] = 0;
    t.clipRect[2] = width - 1;
    t.clipRect[3] = height - 1;
    return t;
  }
};

// A polygon descriptor with its own vertex, texture-coordinate and shade
// records.
struct Poly {
  ProjectedPoint pts[16] = {};
  ProjectedPoint* pp[16];
  Vector2 tc[16] = {};
  Vector2* tp[16];
  ShadeSlot sh[16] = {};
  ShadeSlot* sp[16];
  PolygonDescriptor d;

  Poly(std::initializer_list<std::pair<int32_t, int32_t>> v, uint32_t flags = 0, int32_t shift = 0) {
    int i = 0;
    for (auto [x, y] : v) {
      pts[i] = {x, y, 100, 1.0f};
      ++i;
    }
    for (int k = 0; k < 16; ++k) {
      pp[k] = &pts[k];
      tp[k] = &tc[k];
      sp[k] = &sh[k];
    }
    d.vertices = pp;
    d.texCoords = tp;
    d.shades = sp;
    d.count = i;
    d.flags = flags | (shift ? uint32_t(PolySubPixel) : 0u);
    d.subPixelShift = shift;
    d.colour = 1;
  }
  Poly(const Poly&) = delete;
};

// Geometric reference of the fill rule for a convex counter-clockwise
// polygon with vertices in pixels: pixel (x, y) is drawn when
// ceil(ymin) <= y < ceil(ymax) and ceil(xmin(y)) <= x < ceil(xmax(y)), where
// [xmin(y), xmax(y)] is the polygon's cut by the line y.
struct RefCoverage {
  std::vector<std::pair<double, double>> v;
  bool covered(int32_t x, int32_t y) const {
    double ymin = 1e300, ymax = -1e300;
    for (auto& p : v) {
      ymin = std::min(ymin, p.second);
      ymax = std::max(ymax, p.second);
    }
    if (y < std::ceil(ymin) || y >= std::ceil(ymax)) return false;
    double xmin = 1e300, xmax = -1e300;
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
      auto a = v[i], b = v[(i + 1) % n];
      double lo = std::min(a.second, b.second), hi = std::max(a.second, b.second);
      if (y < lo || y > hi) continue;
      if (a.second == b.second) {
        xmin = std::min({xmin, a.first, b.first});
        xmax = std::max({xmax, a.first, b.first});
      } else {
        double x0 = a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second);
        xmin = std::min(xmin, x0);
        xmax = std::max(xmax, x0);
      }
    }
    return x >= std::ceil(xmin) && x < std::ceil(xmax);
  }
};

// Span pool for every test.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(allocateSpanPool(kSpanPoolSize)); }
  void TearDown() override {
    freeSpanPool();
    setAdaptiveSubdivision(false);
    setSubdivisionTable(nullptr, 0);
  }
};

}  // namespace rastertest
