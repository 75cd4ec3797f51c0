// The polygon rasterizer: clipping, gradients, vertex set-up and edge walking,
// and the two pipelines (span list and direct).
//
// Coordinates: vertex x and y carry k fractional bits (k = subPixelShift with
// PolySubPixel, else 0); set-up converts them to 16.16 pixels. A pixel (x, y)
// is drawn when xL(y) <= x < xR(y) and ceil(Ytop) <= y < ceil(Ybottom) (the
// top-left rule), so polygons that share an edge neither overlap nor leave a
// gap. The left chain runs along the `next` links from the top vertex and the
// right chain along the `previous` links: only counter-clockwise polygons (on
// the screen, y down) produce non-empty spans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <array>
#include <type_traits>

#include "gfx/render/polygon.h"
#include "gfx/render/spans.h"

namespace {

// ---------------------------------------------------------------------------
// Clipping
// ---------------------------------------------------------------------------

// One Sutherland-Hodgman stage against a single boundary. axis 0: x, 1: y;
// keepAbove: inside is coordinate > boundary (else < boundary).
int clipStage(const ClipVertex* in, int count, int axis, int32_t boundary, bool keepAbove, uint32_t flags,
              ClipVertex* out) {
  auto coord = [axis](const ClipVertex& v) { return axis == 0 ? v.x : v.y; };
  auto inside = [&](const ClipVertex& v) { return keepAbove ? coord(v) > boundary : coord(v) < boundary; };
  int n = 0;
  auto emit = [&](const ClipVertex& v) {
    if (n >= kClipVertexCapacity) {
      n = kClipVertexCapacity + 1;  // overflow marker
      return;
    }
    out[n++] = v;
  };
  auto intersect = [&](const ClipVertex& a, const ClipVertex& b) {
    double t = static_cast<double>(boundary - static_cast<int64_t>(coord(a))) /
               static_cast<double>(static_cast<int64_t>(coord(b)) - coord(a));
    ClipVertex r;
    if (axis == 0) {
      r.x = boundary;
      r.y = truncToInt32(a.y + t * (static_cast<double>(b.y) - a.y));
    } else {
      r.x = truncToInt32(a.x + t * (static_cast<double>(b.x) - a.x));
      r.y = boundary;
    }
    r.w = static_cast<float>(a.w + t * (static_cast<double>(b.w) - a.w));
    r.u = static_cast<float>(a.u + t * (static_cast<double>(b.u) - a.u));
    r.v = static_cast<float>(a.v + t * (static_cast<double>(b.v) - a.v));
    r.intensity = (flags & PolySmooth)
                      ? truncToInt32(a.intensity + t * (static_cast<double>(b.intensity) - a.intensity))
                      : a.intensity;
    r.haze = (flags & PolyHazed) ? truncToInt32(a.haze + t * (static_cast<double>(b.haze) - a.haze)) : a.haze;
    return r;
  };
  for (int i = 0; i < count && n <= kClipVertexCapacity; ++i) {
    const ClipVertex& a = in[i == 0 ? count - 1 : i - 1];
    const ClipVertex& b = in[i];
    bool ai = inside(a), bi = inside(b);
    if (ai && bi) {
      emit(b);
    } else if (ai) {
      emit(intersect(a, b));
    } else if (bi) {
      emit(intersect(a, b));
      emit(b);
    }
  }
  return n > kClipVertexCapacity ? -1 : n;
}

}  // namespace

int clipPolygonVertices(const ClipVertex* in, int count, const int32_t rect[4], int shift, uint32_t flags,
                        ClipVertex* out) {
  if (count < 3 || count > kClipVertexCapacity) return 0;
  auto scaled = [shift](int64_t v) {
    int64_t s = v * (int64_t{1} << shift);
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN / 2, INT32_MAX / 2));
  };
  const int32_t left = scaled(rect[0]), top = scaled(rect[1]);
  const int32_t right = scaled(int64_t{rect[2]} + 1), bottom = scaled(int64_t{rect[3]} + 1);
  ClipVertex a[kClipVertexCapacity], b[kClipVertexCapacity];
  // Four stages; each boundary is met once, so an edge that crosses the whole
  // rectangle keeps the part inside it.
  int n = clipStage(in, count, 0, left, true, flags, a);
  if (n < 3) return 0;
  n = clipStage(a, n, 0, right, false, flags, b);
  if (n < 3) return 0;
  n = clipStage(b, n, 1, top, true, flags, a);
  if (n < 3) return 0;
  n = clipStage(a, n, 1, bottom, false, flags, out);
  if (n < 3) return 0;
  return n;
}

PolygonGradients computeGradients(const ClipVertex* v, int shift, uint32_t flags) {
  PolygonGradients g;
  // 2^-shift (exact), from a table for the sub-pixel shifts in use.
  static constexpr auto kScales = [] {
    std::array<double, 16> a{};
    double x = 1.0;
    for (double& e : a) {
      e = x;
      x *= 0.5;
    }
    return a;
  }();
  const double scale = (shift >= 0 && shift < 16) ? kScales[static_cast<size_t>(shift)]
                                                  : 1.0 / static_cast<double>(int64_t{1} << shift);
  const double dx1 = (static_cast<double>(v[1].x) - v[0].x) * scale;
  const double dy1 = (static_cast<double>(v[1].y) - v[0].y) * scale;
  const double dx2 = (static_cast<double>(v[2].x) - v[0].x) * scale;
  const double dy2 = (static_cast<double>(v[2].y) - v[0].y) * scale;
  const double det = dx2 * dy1 - dx1 * dy2;
  if (det == 0.0) return g;
  const double inv = 1.0 / det;
  auto grad = [&](double a0, double a1, double a2) { return ((a2 - a0) * dy1 - (a1 - a0) * dy2) * inv; };
  if (flags & PolyTextured) {
    g.dUdx = static_cast<float>(grad(v[0].u, v[1].u, v[2].u));
    g.dVdx = static_cast<float>(grad(v[0].v, v[1].v, v[2].v));
    if (flags & PolyPerspective) g.dWdx = static_cast<float>(grad(v[0].w, v[1].w, v[2].w));
  }
  if (flags & PolySmooth) g.dIdx = truncToInt32(grad(v[0].intensity, v[1].intensity, v[2].intensity));
  if (flags & PolyHazeInterpolated) g.dHdx = truncToInt32(grad(v[0].haze, v[1].haze, v[2].haze));
  return g;
}

namespace {

// ---------------------------------------------------------------------------
// Set-up and edge walking
// ---------------------------------------------------------------------------

struct EdgeVertex {
  int32_t X, Y, row;
  double U, V, W;
  int32_t light;
  int32_t haze;
};

struct WalkParams {
  bool general;      // per-span steps from the two edges
  bool interp;       // carry the interpolated value (light, or haze with 0x200)
  bool interpIsHaze; // the interpolated value is haze (0x200): also fill the haze fields
  bool tex;          // carry U, V
  bool persp;        // carry W (U, V stay float)
  bool hazeEdges;    // 0x40 without 0x200: half-scale haze on both edges
  PolygonGradients grad;
  int32_t dUdxInt = 0, dVdxInt = 0;
  double dUdxD = 0, dVdxD = 0, dWdxD = 0;  // the gradients widened once
  // Pixel bounds that no span may leave: [left, right) x [top, bottom).
  int32_t boundLeft, boundTop, boundRight, boundBottom;
  // False when every vertex lies inside the bounds: edges never leave the
  // range of their end points, so no span can leave them either.
  bool checkBounds = true;
};

// What the edges carry, fixed at compile time for each walker.
template <int C>
struct Carry {
  static constexpr bool general = (C & 1) != 0;
  static constexpr bool interp = (C & 2) != 0;
  static constexpr bool interpIsHaze = (C & 4) != 0;
  static constexpr bool tex = (C & 8) != 0;
  static constexpr bool persp = (C & 16) != 0;
  static constexpr bool hazeEdges = (C & 32) != 0;
  static constexpr bool checkBounds = (C & 64) != 0;  // spans may leave the bounds
};

inline int carryOf(const WalkParams& wp) {
  return (wp.general ? 1 : 0) | (wp.interp ? 2 : 0) | (wp.interpIsHaze ? 4 : 0) | (wp.tex ? 8 : 0) |
         (wp.persp ? 16 : 0) | (wp.hazeEdges ? 32 : 0) | (wp.checkBounds ? 64 : 0);
}

// Only the fields the walker's carry set uses are written and read.
struct Edge {
  int a, b;  // vertex indices
  int32_t endRow;
  int64_t x, slope;
  int64_t l, dl;
  double u, du, v, dv, w, dw;
  int64_t h, dh;
};

template <int C>
[[gnu::always_inline]] inline void startEdge(Edge& e, const EdgeVertex* ev, int a, int b, const WalkParams&, bool carryAll) {
  using K = Carry<C>;
  const EdgeVertex& A = ev[a];
  const EdgeVertex& B = ev[b];
  e.a = a;
  e.b = b;
  e.endRow = B.row;
  const double dy = static_cast<double>(B.Y) - A.Y;
  const double p = static_cast<double>((-A.Y) & 0xFFFF) / 65536.0;
  const double perRow = dy > 0 ? 65536.0 / dy : 0.0;
  e.slope = truncToInt32((static_cast<double>(B.X) - A.X) * perRow);
  e.x = truncToInt32(A.X + static_cast<double>(e.slope) * p);
  if (carryAll) {
    if (K::interp) {
      e.dl = truncToInt32((static_cast<double>(B.light) - A.light) * perRow);
      e.l = truncToInt32(A.light + static_cast<double>(e.dl) * p);
    }
    if (K::tex) {
      e.du = (B.U - A.U) * perRow;
      e.u = A.U + e.du * p;
      e.dv = (B.V - A.V) * perRow;
      e.v = A.V + e.dv * p;
      if (K::persp) {
        e.dw = (B.W - A.W) * perRow;
        e.w = A.W + e.dw * p;
      }
    }
  }
  if (K::hazeEdges) {
    // Per-row haze step from the reciprocal table, truncated toward zero and
    // a negative step made one unit smaller in magnitude.
    int32_t rows = B.row - A.row;
    int32_t step = rows > 0 ? truncToInt32((static_cast<double>(B.haze) - A.haze) * reciprocalFloat(rows)) : 0;
    if (step < 0) step += 1;
    e.dh = step;
    e.h = A.haze;
  }
}

template <int C>
[[gnu::always_inline]] inline void stepEdge(Edge& e, const WalkParams&, bool carryAll) {
  using K = Carry<C>;
  e.x += e.slope;
  if (carryAll) {
    if (K::interp) e.l += e.dl;
    if (K::tex) {
      e.u += e.du;
      e.v += e.dv;
      if (K::persp) e.w += e.dw;
    }
  }
  if (K::hazeEdges) e.h += e.dh;
}

inline int32_t ceil16(int64_t v) { return static_cast<int32_t>((v + 0xFFFF) >> 16); }

// Fills the span of one row from the two edges.
template <int C>
[[gnu::always_inline]] inline void makeSpan(Span& s, const Edge& L, const Edge& R, int32_t y, const WalkParams& wp) {
  using K = Carry<C>;
  int32_t first = ceil16(L.x);
  int32_t count = ceil16(R.x) - first;
  s.x = first;
  s.countMinus1 = count - 1;
  s.flags = 0;
  if (count <= 0 || (K::checkBounds && (y < wp.boundTop || y >= wp.boundBottom))) {
    s.flags = SpanEmpty;
    return;
  }
  const double q = static_cast<double>((-L.x) & 0xFFFF) / 65536.0;
  if (!K::general) {
    if (K::interp) {
      s.lightStart = static_cast<int32_t>(L.l);
      s.lightStep = wp.grad.dIdx;
    }
    if (K::tex) {
      double u = L.u + wp.dUdxD * q;
      double v = L.v + wp.dVdxD * q;
      if (K::persp) {
        s.u.f = static_cast<float>(u);
        s.v.f = static_cast<float>(v);
        s.w = static_cast<float>(L.w + wp.dWdxD * q);
        s.du.f = wp.grad.dUdx;
        s.dv.f = wp.grad.dVdx;
        s.dw = wp.grad.dWdx;
      } else {
        s.u.i = truncToInt32(u);
        s.v.i = truncToInt32(v);
        s.du.i = wp.dUdxInt;
        s.dv.i = wp.dVdxInt;
      }
    }
    if (K::interp && K::interpIsHaze) {  // (haze is always carried as interp)
      s.hazeStart = static_cast<int32_t>(L.l);
      s.hazeStep = wp.grad.dHdx;
      s.lightStep = wp.grad.dHdx;
    }
  } else {
    const double width = static_cast<double>(R.x - L.x);
    const double perPixel = width > 0 ? 65536.0 / width : 0.0;
    if (K::interp) {
      int32_t step = truncToInt32(static_cast<double>(R.l - L.l) * perPixel);
      s.lightStep = step;
      s.lightStart = truncToInt32(static_cast<double>(L.l) + static_cast<double>(step) * q);
      if (K::interpIsHaze) {
        s.hazeStart = s.lightStart;
        s.hazeStep = step;
      }
    }
    if (K::tex) {
      double du = (R.u - L.u) * perPixel, dv = (R.v - L.v) * perPixel;
      double u = L.u + du * q, v = L.v + dv * q;
      if (K::persp) {
        double dw = (R.w - L.w) * perPixel;
        s.u.f = static_cast<float>(u);
        s.v.f = static_cast<float>(v);
        s.w = static_cast<float>(L.w + dw * q);
        s.du.f = static_cast<float>(du);
        s.dv.f = static_cast<float>(dv);
        s.dw = static_cast<float>(dw);
      } else {
        s.u.i = truncToInt32(u);
        s.v.i = truncToInt32(v);
        s.du.i = truncToInt32(du);
        s.dv.i = truncToInt32(dv);
      }
    }
  }
  if (K::hazeEdges) {
    // The row's mean haze at full scale.
    s.hazeStart = static_cast<int32_t>(L.h + R.h);
    s.hazeStep = K::general ? 0 : wp.grad.dHdx;
  }
  // Keep the span inside the bounds (only float wobble at a clip edge or a
  // caller's out-of-range vertices reach this).
  if (!K::checkBounds) return;
  if (first < wp.boundLeft) {
    int32_t cut = wp.boundLeft - first;
    if (cut >= count) {
      s.flags = SpanEmpty;
      return;
    }
    first = wp.boundLeft;
    count -= cut;
    s.x = first;
    s.countMinus1 = count - 1;
    auto advance = [cut](int32_t v, int32_t step) {
      return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(step) * static_cast<uint32_t>(cut));
    };
    if (K::interp) s.lightStart = advance(s.lightStart, s.lightStep);
    if (K::interpIsHaze || K::hazeEdges) s.hazeStart = advance(s.hazeStart, s.hazeStep);
    if (K::tex) {
      if (K::persp) {
        s.u.f += s.du.f * static_cast<float>(cut);
        s.v.f += s.dv.f * static_cast<float>(cut);
        s.w += s.dw * static_cast<float>(cut);
      } else {
        s.u.i = static_cast<int32_t>(static_cast<uint32_t>(s.u.i) + static_cast<uint32_t>(s.du.i) * cut);
        s.v.i = static_cast<int32_t>(static_cast<uint32_t>(s.v.i) + static_cast<uint32_t>(s.dv.i) * cut);
      }
    }
  }
  if (first + count > wp.boundRight) {
    count = wp.boundRight - first;
    if (count <= 0) {
      s.flags = SpanEmpty;
      return;
    }
    s.countMinus1 = count - 1;
  }
}

// Walks the polygon's two edge chains from the top vertex down; calls
// sink(y, span) for every row. Returns false when the polygon has no area.
template <int C, class Sink>
[[gnu::always_inline]] inline bool walkRows(const EdgeVertex* ev, int n, const WalkParams& wp, int32_t& topRow,
                                            int32_t& rowCount, Sink& sink) {
  using K = Carry<C>;
  (void)sizeof(K);
  auto next = [n](int i) { return i + 1 == n ? 0 : i + 1; };
  auto prev = [n](int i) { return i == 0 ? n - 1 : i - 1; };
  int top = 0;
  int32_t bottomRow = ev[0].row;
  for (int i = 1; i < n; ++i) {
    if (ev[i].Y < ev[top].Y) top = i;
    bottomRow = std::max(bottomRow, ev[i].row);
  }
  int leftStart = top, rightStart = top;
  for (int steps = 0; steps < n && ev[next(leftStart)].row == ev[top].row && next(leftStart) != top; ++steps)
    leftStart = next(leftStart);
  for (int steps = 0; steps < n && ev[prev(rightStart)].row == ev[top].row && prev(rightStart) != top; ++steps)
    rightStart = prev(rightStart);
  if (next(leftStart) == rightStart) return false;
  topRow = ev[top].row;
  rowCount = bottomRow - topRow;
  if (rowCount <= 0) return false;

  Edge L, R;
  int leftSteps = 0, rightSteps = 0;
  startEdge<C>(L, ev, leftStart, next(leftStart), wp, true);
  startEdge<C>(R, ev, rightStart, prev(rightStart), wp, K::general);
  int32_t y = topRow;
  while (y < bottomRow) {
    // Edges that end at this row hand over to the next edge of their chain.
    while (L.endRow <= y) {
      if (++leftSteps >= n) return true;
      startEdge<C>(L, ev, L.b, next(L.b), wp, true);
    }
    while (R.endRow <= y) {
      if (++rightSteps >= n) return true;
      startEdge<C>(R, ev, R.b, prev(R.b), wp, K::general);
    }
    // Rows up to the next edge change (or as many as the sink has room for).
    int32_t stop = std::min(bottomRow, std::min(L.endRow, R.endRow));
    const int32_t room = sink.room();
    const bool full = stop - y > room;
    if (full) stop = y + room;
    for (; y < stop; ++y) {
      Span* span = sink.slot();
      makeSpan<C>(*span, L, R, y, wp);
      sink.commit(y, *span);
      stepEdge<C>(L, wp, true);
      stepEdge<C>(R, wp, K::general);
    }
    if (full) return true;
  }
  return true;
}

// The walker works on local copies of the parameters and the sink: the span
// stores cannot alias them, so they stay in registers across rows.
template <int C, class Sink>
bool walkPolygon(const EdgeVertex* ev, int n, const WalkParams& given, int32_t& topRow, int32_t& rowCount,
                 Sink&& sink) {
  const WalkParams wp = given;
  std::remove_reference_t<Sink> local = sink;
  int32_t top = 0, rows = 0;
  bool ok;
  if constexpr (!Carry<C>::general && !Carry<C>::checkBounds) {
    // Triangles inside the bounds: the vertex count as a constant, so the
    // set-up loops unroll.
    ok = n == 3 ? walkRows<C>(ev, 3, wp, top, rows, local) : walkRows<C>(ev, n, wp, top, rows, local);
  } else {
    ok = walkRows<C>(ev, n, wp, top, rows, local);
  }
  sink = local;
  topRow = top;
  rowCount = rows;
  return ok;
}

// Runs the walker specialised for the polygon's carried values and for
// whether its spans need the bounds checks (a table of the 128 instances, one
// per combination).
template <class Sink>
using Walker = bool (*)(const EdgeVertex*, int, const WalkParams&, int32_t&, int32_t&, Sink&);

template <class Sink, int... Cs>
constexpr std::array<Walker<Sink>, sizeof...(Cs)> walkerTable(std::integer_sequence<int, Cs...>) {
  return {&walkPolygon<Cs, Sink&>...};
}

template <class Sink>
bool walk(const EdgeVertex* ev, int n, const WalkParams& wp, int32_t& top, int32_t& rows, Sink& sink) {
  static constexpr auto table = walkerTable<Sink>(std::make_integer_sequence<int, 128>{});
  return table[carryOf(wp)](ev, n, wp, top, rows, sink);
}

// ---------------------------------------------------------------------------
// Shared preparation (flags, light, texture coordinates, clipping, state)
// ---------------------------------------------------------------------------

struct Prepared {
  uint32_t flags = 0;
  int shift = 0;
  int count = 0;          // vertices after clipping
  int givenCount = 0;     // vertices before clipping
  // True when every vertex lies strictly inside the clip rectangle (nothing
  // was clipped and no span can leave the bounds).
  bool inside = false;
  ClipVertex given[kClipVertexCapacity];
  ClipVertex clipped[kClipVertexCapacity];
  const ClipVertex* v = given;  // the vertices to draw: given or clipped
};

inline int32_t shadeIntensity(const ShadeSlot& s) { return (s.red >> 2) + (s.blue >> 2) + (s.green >> 1); }

// Steps 1-5 of both pipelines. False when nothing is to be drawn. N: the
// vertex count when known at compile time (triangles), else 0.
template <int N>
bool prepareN(RasterTarget& t, PolygonDescriptor& p, SpanList& list, Prepared& out, bool direct) {
  uint32_t flags = (t.forcedPolyFlags | p.flags) & t.allowedPolyFlags;
  p.flags = flags;
  if (!t.pixels || t.width <= 0 || t.height <= 0) return false;
  if (p.count < 3 || p.count > kMaxPolygonVertices || !p.vertices) return false;
  const int count = N ? N : p.count;
  const int shift = (flags & PolySubPixel) ? std::clamp<int32_t>(p.subPixelShift, 0, 15) : 0;
  const bool needShades = (flags & (PolySmooth | PolyFlatLit | PolyHazed | PolyTranslucent)) != 0;
  if (needShades && !p.shades) return false;
  if ((flags & PolyTextured) && (!t.texels || !p.texCoords)) return false;
  for (int i = 0; i < count; ++i) {
    if (!p.vertices[i]) return false;
    if ((flags & PolyTextured) && !p.texCoords[i]) return false;
    if (needShades && !p.shades[i]) return false;
  }
  // Lighting and haze need the palette's shade map; without one the polygon
  // is drawn unlit and without haze.
  uint32_t drawFlags = flags;
  if (!t.shadeMap) drawFlags &= ~(PolySmooth | PolyFlatLit | PolyHazed | PolyHazeInterpolated);
  if (!(drawFlags & PolyTextured)) drawFlags &= ~(PolyPerspective | PolyTransparent);
  const int32_t s = std::clamp<int32_t>(t.shadeBits, 0, 8);
  const int32_t hazeBits = std::clamp<int32_t>(t.hazeBits, 0, 8);
  const int32_t hazeLevel = std::clamp<int32_t>(t.hazeLevel, 0, (1 << hazeBits) - 1);

  // Light.
  if (drawFlags & PolySmooth) {
    for (int i = 0; i < count; ++i) p.shades[i]->intensity = shadeIntensity(*p.shades[i]) * (1 << s);
  } else if (drawFlags & PolyFlatLit) {
    p.shades[0]->intensity = shadeIntensity(*p.shades[0]);
  }
  // Texture coordinates to 2^24 per texture (times inverse depth).
  if (drawFlags & PolyTextured) {
    for (int i = 0; i < count; ++i) {
      Vector2& tc = *p.texCoords[i];
      float k = 16777216.0f;
      if (drawFlags & PolyPerspective) k *= p.vertices[i]->inverseDepth;
      tc.u *= k;
      tc.v *= k;
    }
  }
  out.givenCount = count;
  for (int i = 0; i < count; ++i) {
    ClipVertex& c = out.given[i];
    c.x = p.vertices[i]->x;
    c.y = p.vertices[i]->y;
    c.w = p.vertices[i]->inverseDepth;
    c.u = (drawFlags & PolyTextured) ? p.texCoords[i]->u : 0.0f;
    c.v = (drawFlags & PolyTextured) ? p.texCoords[i]->v : 0.0f;
    c.intensity = (drawFlags & PolySmooth) ? p.shades[i]->intensity : 0;
    c.haze = (drawFlags & PolyHazed) ? p.shades[i]->haze : 0;
  }
  // Clip. A surface without clipping trusts its caller, but a polygon that
  // reaches outside the pixels is still clipped to them.
  int32_t bounds[4] = {0, 0, t.width - 1, t.height - 1};
  int32_t rect[4] = {bounds[0], bounds[1], bounds[2], bounds[3]};
  bool clip = true;
  if (t.clipEnabled) {
    rect[0] = std::max(t.clipRect[0], bounds[0]);
    rect[1] = std::max(t.clipRect[1], bounds[1]);
    rect[2] = std::min(t.clipRect[2], bounds[2]);
    rect[3] = std::min(t.clipRect[3], bounds[3]);
    if (rect[0] > rect[2] || rect[1] > rect[3]) return false;
  } else {
    clip = false;
    const int64_t maxX = int64_t{t.width} << shift, maxY = int64_t{t.height} << shift;
    for (int i = 0; i < count; ++i)
      if (out.given[i].x < 0 || out.given[i].y < 0 || out.given[i].x > maxX || out.given[i].y > maxY) clip = true;
  }
  if (clip) {
    // Every vertex strictly inside: the clipper would hand the polygon back
    // unchanged.
    const int64_t l = int64_t{rect[0]} << shift, tp = int64_t{rect[1]} << shift;
    const int64_t r = (int64_t{rect[2]} + 1) << shift, b = (int64_t{rect[3]} + 1) << shift;
    bool inside = true;
    for (int i = 0; i < count; ++i) {
      const ClipVertex& c = out.given[i];
      inside &= (c.x > l) & (c.x < r) & (c.y > tp) & (c.y < b);
    }
    if (inside) clip = false;
    out.inside = inside;
  }
  if (clip) {
    out.count = clipPolygonVertices(out.given, count, rect, shift, drawFlags, out.clipped);
    out.v = out.clipped;
  } else {
    out.count = count;
    out.v = out.given;
  }
  if (out.count < 3) return false;

  // State.
  list.colour = p.colour & 0xFF;
  list.texels = (drawFlags & PolyTextured) ? t.texels : nullptr;
  list.shadeRow = nullptr;
  list.lightRows = 1 << s;
  list.hazeSets = 1;
  if (t.shadeMap) {
    const uint8_t* hazeBase = t.shadeMap + (static_cast<size_t>(hazeLevel) << (s + 8));
    list.hazeSets = (1 << hazeBits) - hazeLevel;
    if (!(drawFlags & PolySmooth) && (drawFlags & PolyFlatLit)) {
      int64_t level = (static_cast<int64_t>(p.shades[0]->intensity) * ((1 << s) - 1)) >> 16;
      level = std::clamp<int64_t>(level, 0, (1 << s) - 1);
      list.shadeRow = hazeBase + (static_cast<size_t>(level) << 8);
    } else if (drawFlags & (PolySmooth | PolyHazed)) {
      list.shadeRow = hazeBase;
    }
    // Hazed single colour arriving for the direct pipeline with interpolated
    // haze and no light of its own: the colour at full light, through the
    // haze.
    if (direct && !(drawFlags & (PolyTextured | PolySmooth | PolyFlatLit)) && (drawFlags & PolyHazeInterpolated))
      list.shadeRow = hazeBase + (static_cast<size_t>((1 << s) - 1) << 8);
  }
  list.hazeShift = (drawFlags & PolyHazed) ? s + 8 : 0;
  list.translucencyTable = nullptr;
  if (drawFlags & PolyTranslucent) {
    int32_t level = p.shades[0]->translucency;
    if (!t.translucencyMap || level <= 0 || t.translucentCount <= 0) {
      // Opaque level (or no table): drawn as an opaque polygon; a translucent
      // texture keeps its holes.
      drawFlags &= ~PolyTranslucent;
      if (drawFlags & PolyTextured) drawFlags |= PolyTransparent;
    } else if (level >= t.translucencyLevels - 1) {
      return false;  // the invisible level
    } else {
      list.translucencyTable = t.translucencyMap + static_cast<size_t>(level - 1) * t.translucentCount * 256;
      list.translucentFirst = t.translucentFirst;
      list.translucentCount = std::min(t.translucentCount, 256);
    }
  }
  out.flags = drawFlags;
  out.shift = shift;
  return true;
}

bool prepare(RasterTarget& t, PolygonDescriptor& p, SpanList& list, Prepared& out, bool direct) {
  return p.count == 3 ? prepareN<3>(t, p, list, out, direct) : prepareN<0>(t, p, list, out, direct);
}

// Fits: every vertex lies inside a clip rectangle smaller than 16384 pixels
// each way, so its 16.16 position needs no clamping.
template <bool Fits>
void toEdgeVerticesT(const Prepared& pr, int32_t hazeBits, EdgeVertex* ev) {
  const int k = pr.shift;
  const uint32_t f = pr.flags;
  auto fixed = [k](int32_t v) {
    const int64_t x = static_cast<int64_t>(v) * (int64_t{1} << (16 - k));
    if constexpr (Fits) return static_cast<int32_t>(x);
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
  };
  for (int i = 0; i < pr.count; ++i) {
    const ClipVertex& c = pr.v[i];
    EdgeVertex& e = ev[i];
    e.X = fixed(c.x);
    e.Y = fixed(c.y);
    e.row = static_cast<int32_t>((static_cast<int64_t>(e.Y) + 0xFFFF) >> 16);
    e.light = 0;
    e.haze = 0;
    if (f & PolyHazeInterpolated)
      e.light = static_cast<int32_t>(static_cast<uint32_t>(c.haze) << hazeBits);
    else if (f & PolySmooth)
      e.light = c.intensity;
    if ((f & PolyHazed) && !(f & PolyHazeInterpolated)) {
      int64_t h = hazeBits > 0 ? static_cast<int64_t>(c.haze) << (hazeBits - 1) : c.haze / 2;
      e.haze = static_cast<int32_t>(std::clamp<int64_t>(h, 4096, INT32_MAX / 4));
    }
    e.U = c.u;
    e.V = c.v;
    e.W = c.w;
  }
}

void toEdgeVertices(const RasterTarget& t, const Prepared& pr, int32_t hazeBits, EdgeVertex* ev) {
  if (pr.inside && t.width < 16384 && t.height < 16384)
    toEdgeVerticesT<true>(pr, hazeBits, ev);
  else
    toEdgeVerticesT<false>(pr, hazeBits, ev);
}

void fillWalkParams(const RasterTarget& t, const Prepared& pr, bool general, const PolygonGradients& g,
                    WalkParams& wp) {
  const uint32_t f = pr.flags;
  wp.general = general;
  wp.interp = (f & (PolySmooth | PolyHazeInterpolated)) != 0;
  wp.interpIsHaze = (f & PolyHazeInterpolated) != 0;
  wp.tex = (f & PolyTextured) != 0;
  wp.persp = wp.tex && (f & PolyPerspective);
  wp.hazeEdges = (f & PolyHazed) && !(f & PolyHazeInterpolated);
  wp.grad = g;
  wp.dUdxD = static_cast<double>(g.dUdx);
  wp.dVdxD = static_cast<double>(g.dVdx);
  wp.dWdxD = static_cast<double>(g.dWdx);
  wp.dUdxInt = truncToInt32(g.dUdx);
  wp.dVdxInt = truncToInt32(g.dVdx);
  int32_t l = 0, tp = 0, r = t.width, b = t.height;
  if (t.clipEnabled) {
    l = std::max(l, t.clipRect[0]);
    tp = std::max(tp, t.clipRect[1]);
    r = std::min<int32_t>(r, t.clipRect[2] + 1);
    b = std::min<int32_t>(b, t.clipRect[3] + 1);
  }
  wp.boundLeft = l;
  wp.boundTop = tp;
  wp.boundRight = r;
  wp.boundBottom = b;
  if (pr.inside) {
    wp.checkBounds = false;
    return;
  }
  const int k = pr.shift;
  const int64_t lx = int64_t{l} << k, rx = int64_t{r} << k, ty = int64_t{tp} << k, by = int64_t{b} << k;
  bool inside = true;
  for (int i = 0; i < pr.count; ++i) {
    const ClipVertex& c = pr.v[i];
    inside = inside && c.x >= lx && c.x <= rx && c.y >= ty && c.y <= by;
  }
  wp.checkBounds = !inside;
}

// Gradients with the haze carried at the scale the spans use.
PolygonGradients gradientsOf(const ClipVertex* v, int shift, uint32_t flags, int32_t hazeBits) {
  if (!(flags & PolyHazeInterpolated)) return computeGradients(v, shift, flags);
  ClipVertex c[3] = {v[0], v[1], v[2]};
  for (ClipVertex& x : c) x.haze = static_cast<int32_t>(static_cast<uint32_t>(x.haze) << hazeBits);
  return computeGradients(c, shift, flags);
}

}  // namespace

void fillPolygon(RasterTarget& t, PolygonDescriptor& p) {
  SpanList& list = gSpanList;
  if (!list.pool || list.capacity < 2) return;
  Prepared pr;
  if (!prepare(t, p, list, pr, false)) return;
  const uint32_t f = pr.flags;
  const int32_t hazeBits = std::clamp<int32_t>(t.hazeBits, 0, 8);
  int mode = static_cast<int>(f & 0x3F);
  if (f & PolyHazeInterpolated) mode |= 1;
  int m = static_cast<int>(f & 7) + ((f & PolyHazeInterpolated) ? 8 : 0);
  bool constant = m != 8 && (pr.count == 3 || m == 0);
  PolygonGradients g;
  if (constant && m != 0) g = gradientsOf(pr.v, pr.shift, f, hazeBits);
  if (constant) mode |= 0x40;
  SpanRoutine routine = spanRoutine(mode);
  if (!routine) return;
  WalkParams wp;
  fillWalkParams(t, pr, !constant, g, wp);
  if (constant) {
    if ((f & PolyTextured) && !(f & PolyPerspective)) {
      list.dUdx.i = wp.dUdxInt;
      list.dVdx.i = wp.dVdxInt;
    } else {
      list.dUdx.f = g.dUdx;
      list.dVdx.f = g.dVdx;
    }
    list.dWdx = g.dWdx;
    list.dIdx = g.dIdx;
    list.dHdx = g.dHdx;
  }
  EdgeVertex ev[kClipVertexCapacity];
  toEdgeVertices(t, pr, hazeBits, ev);
  const int32_t maxRows = list.capacity - 1;
  int32_t used = 0;
  int32_t top = 0, rows = 0;
  Span* pool = list.pool;
  struct PoolSink {
    Span* pool;
    int32_t maxRows;
    int32_t used = 0;
    int32_t room() const { return maxRows - used; }
    Span* slot() { return &pool[used]; }
    // Each span links to the next record; the last link and the first
    // span's row flag are set once the walk is done.
    void commit(int32_t, Span& d) {
      d.next = &d + 1;
      d.flags |= SpanNewRow;
      ++used;
    }
  } sink{pool, maxRows};
  bool ok = walk(ev, pr.count, wp, top, rows, sink);
  used = sink.used;
  if (!ok || used == 0) return;
  list.top = top;
  list.rows = used;
  list.remaining = list.capacity - used - 1;
  list.first = pool;
  pool[0].flags &= ~SpanNewRow;
  pool[used - 1].next = nullptr;
  routine(t.pixels, t.stride, list);
}

void fillPolygonDirect(RasterTarget& t, PolygonDescriptor& p) {
  SpanList& list = gSpanList;
  const bool givenTriangle = p.count == 3;
  Prepared pr;
  if (!prepare(t, p, list, pr, true)) return;
  uint32_t f = pr.flags;
  const int32_t hazeBits = std::clamp<int32_t>(t.hazeBits, 0, 8);
  int mode;
  if (f & PolyTextured) {
    mode = static_cast<int>(f & 0x3F);
    if (mode != 2 && mode != 3) return;  // no per-span routine
  } else if (f & PolyHazeInterpolated) {
    // Hazed single colour with interpolated haze: the colour through the haze
    // of each pixel (single-colour routine, haze carried per pixel).
    mode = 0;
  } else {
    mode = (f & PolySmooth) ? 1 : 0;
  }
  PolygonGradients g;
  bool constant;
  if (givenTriangle) {
    if (f & (PolySmooth | PolyTextured | PolyPerspective | PolyHazeInterpolated))
      g = gradientsOf(pr.given, pr.shift, f, hazeBits);
    constant = true;  // a clipped triangle keeps the triangle's gradients
  } else {
    constant = !(f & (PolySmooth | PolyTextured | PolyHazeInterpolated));
  }
  WalkParams wp;
  fillWalkParams(t, pr, !constant, g, wp);
  EdgeVertex ev[kClipVertexCapacity];
  toEdgeVertices(t, pr, hazeBits, ev);
  int32_t top = 0, rows = 0;
  uint8_t* pixels = t.pixels;
  const int32_t stride = t.stride;
  struct DirectSink {
    uint8_t* pixels;
    int32_t stride;
    int mode;
    const SpanList* list;
    Span span{};
    int32_t room() const { return INT32_MAX; }
    Span* slot() { return &span; }
    void commit(int32_t y, Span& s) {
      if (!(s.flags & SpanEmpty)) drawSpanDirect(mode, pixels + static_cast<intptr_t>(y) * stride, s, *list);
    }
  } sink{pixels, stride, mode, &list};
  walk(ev, pr.count, wp, top, rows, sink);
}
