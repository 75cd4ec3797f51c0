// A small anti-aliased 2D painter: shapes are signed distance functions in
// pixel units, filled with coverage from the distance at each pixel centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace vmdgen {

// Paints shapes into a float picture by asking a caller's distance function at each pixel centre
// of a box. Callers combine the sd functions into bigger shapes: min joins two, max keeps their
// overlap, and subtracting a number grows the outline by that much. Img::fill blends a colour over
// what is there and Img::glow adds light, so the order of calls is the layering and a channel can
// pass 1. The box must enclose the shape with a small margin, as nothing outside it is painted.
struct C {
  float r = 0, g = 0, b = 0;
};
inline C rgb(int hex) { return {((hex >> 16) & 255) / 255.f, ((hex >> 8) & 255) / 255.f, (hex & 255) / 255.f}; }
inline C mix(C a, C b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline C scale(C a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// The edges must differ, as their difference is the divisor. Passing the larger one first runs the
// ramp backwards: smooth(-4, -10, d) is 0 at d = -4 and 1 from -10 down.
inline float smooth(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

struct V {
  float x = 0, y = 0;
};
inline V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
inline V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
inline V operator*(V a, float k) { return {a.x * k, a.y * k}; }
inline float dot(V a, V b) { return a.x * b.x + a.y * b.y; }
inline float len(V a) { return std::sqrt(dot(a, a)); }
inline V rot(V a, float ang) {
  float c = std::cos(ang), s = std::sin(ang);
  return {a.x * c - a.y * s, a.x * s + a.y * c};
}

// Distance functions.
inline float sdCircle(V p, V c, float r) { return len(p - c) - r; }
inline float sdSegment(V p, V a, V b, float r) {
  V pa = p - a, ba = b - a;
  float h = std::clamp(dot(pa, ba) / std::max(dot(ba, ba), 1e-6f), 0.f, 1.f);
  return len(pa - ba * h) - r;
}
// An estimate, exact on the axes: with rx = 4, ry = 2 and a point 6 to the right, k0 = 1.5 and k1
// = 0.375, giving 1.5 * 0.5 / 0.375 = 2.
inline float sdEllipse(V p, V c, float rx, float ry) {
  V q = p - c;
  float k0 = std::sqrt((q.x / rx) * (q.x / rx) + (q.y / ry) * (q.y / ry));
  float k1 = std::sqrt((q.x / (rx * rx)) * (q.x / (rx * rx)) + (q.y / (ry * ry)) * (q.y / (ry * ry)));
  // At the centre k1 is 0, so the division below must not be reached.
  if (k1 < 1e-6f) return -std::min(rx, ry);
  return k0 * (k0 - 1) / k1;
}
// Needs at least one vertex. Keeps the smallest squared edge distance and flips the sign at each
// edge crossed, so concave outlines work too.
inline float sdPolygon(V p, const std::vector<V>& v) {
  float d = dot(p - v[0], p - v[0]);
  float s = 1;
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    V e = v[j] - v[i], w = p - v[i];
    V b = w - e * std::clamp(dot(w, e) / std::max(dot(e, e), 1e-6f), 0.f, 1.f);
    d = std::min(d, dot(b, b));
    bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
  }
  return s * std::sqrt(d);
}

struct Img {
  int w = 0, h = 0;
  std::vector<C> px;
  Img() = default;
  Img(int w_, int h_, C fill = {}) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
  C& at(int x, int y) { return px[(size_t)y * w + x]; }

  // Paints colour(p, d) where sdf(p) < 0.5, with coverage from the distance.
  template <class S, class F>
  void fill(float x0, float y0, float x1, float y1, S sdf, F colour, float opacity = 1) {
    int ix0 = std::max(0, (int)std::floor(x0)), iy0 = std::max(0, (int)std::floor(y0));
    int ix1 = std::min(w - 1, (int)std::ceil(x1)), iy1 = std::min(h - 1, (int)std::ceil(y1));
    for (int y = iy0; y <= iy1; ++y)
      for (int x = ix0; x <= ix1; ++x) {
        V p{x + 0.5f, y + 0.5f};
        float d = sdf(p);
        // An outline through the pixel centre (d = 0) gives half coverage; d = -0.5 or less gives
        // all of it.
        float a = clamp01(0.5f - d) * opacity;
        if (a <= 0) continue;
        C c = colour(p, d);
        at(x, y) = mix(at(x, y), c, a);
      }
  }
  // Adds a soft light that falls off outside the shape.
  template <class S>
  void glow(float x0, float y0, float x1, float y1, S sdf, C colour, float radius, float strength) {
    int ix0 = std::max(0, (int)std::floor(x0)), iy0 = std::max(0, (int)std::floor(y0));
    int ix1 = std::min(w - 1, (int)std::ceil(x1)), iy1 = std::min(h - 1, (int)std::ceil(y1));
    for (int y = iy0; y <= iy1; ++y)
      for (int x = ix0; x <= ix1; ++x) {
        float d = std::max(0.f, sdf(V{x + 0.5f, y + 0.5f}));
        // Fade out towards the edges of the box, so that no edge shows.
        float edge = (float)std::min(std::min(x - ix0, ix1 - x), std::min(y - iy0, iy1 - y));
        // The distance to the box edge is taken after clipping, so the light also fades towards
        // the picture's borders. It has its full weight only 4 * radius inside the box.
        float a = strength * std::exp(-d / radius) * smooth(0, 4 * radius, edge);
        if (a < 0.004f) continue;
        C& o = at(x, y);
        o.r += colour.r * a, o.g += colour.g * a, o.b += colour.b * a;
      }
  }
};

}  // namespace vmdgen
