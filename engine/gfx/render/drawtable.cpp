// The software draw-primitive table: clear, pixels, run-slice lines,
// rectangles, midpoint ellipses, bitmap blits (opaque, transparent,
// translucent; mirrored; stretched) and the polygon entries.
#include "gfx/render/drawtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfx/render/spans.h"
#include "gfx/render/surface.h"

namespace {

// The rectangle primitives may write: clipRect when clipping is on, and never
// outside the pixels. False when nothing can be written.
bool writableRect(const GFXSurface* s, GFXRect& r) {
  if (!s->pixels || s->width <= 0 || s->height <= 0 || s->bitsPerPixel != 8) return false;
  r = {0, 0, s->width - 1, s->height - 1};
  if (s->flags & GFXSurface::ClipEnabled) {
    r.left = std::max(r.left, s->clipRect.left);
    r.top = std::max(r.top, s->clipRect.top);
    r.right = std::min(r.right, s->clipRect.right);
    r.bottom = std::min(r.bottom, s->clipRect.bottom);
  }
  return r.left <= r.right && r.top <= r.bottom;
}

// Translucency of 2D drawing: the palette's map indexed [fg * 256 + bg] at
// bitmapTranslucency (0: opaque). Null when drawing is opaque.
struct Blend2D {
  const uint8_t* map = nullptr;
  size_t size = 0;
  uint8_t apply(uint8_t fg, uint8_t bg) const {
    size_t i = (size_t(fg) << 8) | bg;
    return i < size ? map[i] : fg;
  }
};

Blend2D blendOf(const GFXSurface* s) {
  Blend2D b;
  const GFXPalette* p = s->palette;
  if (p && p->bitmapTranslucency != 0 && p->translucencyMap) {
    b.map = p->translucencyMap;
    b.size = p->translucencyMapSize();
  }
  return b;
}

// How a bitmap is blitted: kind 0 opaque, Transparent (index 0 left out), or
// 4 through `blend`; the translucent kinds fall back to Transparent without a
// map. False when the palette's translucency level hides the bitmap.
bool blitKindOf(const GFXSurface* s, const GFXBitmap* bm, int& kind, Blend2D& blend) {
  kind = bm->drawKind();
  blend = Blend2D{};
  if (kind == 4 || kind == 5) {
    const GFXPalette* p = s->palette;
    if (p && p->translucencyLevels - p->bitmapTranslucency == 1) return false;
    blend = blendOf(s);
    kind = blend.map ? 4 : GFXBitmap::Transparent;
  } else if (kind != GFXBitmap::Transparent) {
    kind = 0;
  }
  return true;
}

// Fills the current span list (top, first, spans) with `colour`, opaquely or
// through the 2D translucency.
void fillSpanList(GFXSurface* s, int32_t colour, bool allowBlend) {
  SpanList& list = gSpanList;
  Blend2D blend = allowBlend ? blendOf(s) : Blend2D{};
  if (!blend.map) {
    list.colour = colour & 0xFF;
    list.hazeShift = 0;
    spanRoutine(0)(s->pixels, s->stride, list);
    return;
  }
  uint8_t* r = s->pixels + ptrdiff_t(list.top) * s->stride;
  for (const Span* sp = list.first; sp; sp = sp->next) {
    if (sp->flags & SpanNewRow) r += s->stride;
    if (sp->flags & SpanEmpty) continue;
    uint8_t* d = r + sp->x;
    for (int32_t i = 0; i <= sp->countMinus1; ++i) d[i] = blend.apply(uint8_t(colour), d[i]);
  }
}

// Span-list writer used by the 2D primitives.
struct SpanWriter {
  SpanList& list = gSpanList;
  int32_t used = 0;
  bool begin(int32_t top) {
    if (!list.pool || list.capacity < 2) return false;
    list.top = top;
    list.first = list.pool;
    used = 0;
    return true;
  }
  // Adds a span; newRow for every span that starts the next row. False when
  // the pool is full.
  bool add(int32_t x, int32_t count, bool newRow) {
    if (used >= list.capacity - 1) return false;
    Span& sp = list.pool[used];
    sp.flags = (newRow && used > 0 ? uint32_t(SpanNewRow) : 0u) | (count <= 0 ? uint32_t(SpanEmpty) : 0u);
    sp.x = x;
    sp.countMinus1 = count - 1;
    sp.next = nullptr;
    if (used > 0) list.pool[used - 1].next = &sp;
    ++used;
    return true;
  }
  void end(int32_t rows) {
    list.rows = rows;
    list.remaining = list.capacity - used - 1;
  }
};

// 16.16 helpers of the segment clipper.
inline int64_t fxDiv(int64_t a, int64_t b) { return b == 0 ? 0 : (a * 65536) / b; }
inline int64_t fxMul(int64_t a, int64_t b) { return (a * b) >> 16; }

// Clips a segment to r; false when nothing is left. Points keep their order.
bool clipSegment(int64_t& ax, int64_t& ay, int64_t& bx, int64_t& by, const GFXRect& r) {
  if ((ax > r.right && bx > r.right) || (ax < r.left && bx < r.left) || (ay > r.bottom && by > r.bottom) ||
      (ay < r.top && by < r.top))
    return false;
  int64_t x0 = ax, y0 = ay, x1 = bx, y1 = by;
  bool swappedX = false;
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    swappedX = true;
  }
  if (x0 < r.left) {
    y0 += fxMul(fxDiv(r.left - x0, x1 - x0), y1 - y0);
    x0 = r.left;
  }
  if (x1 > r.right) {
    y1 = y0 + fxMul(fxDiv(r.right - x0, x1 - x0), y1 - y0);
    x1 = r.right;
  }
  if ((y0 > r.bottom && y1 > r.bottom) || (y0 < r.top && y1 < r.top)) return false;
  bool swappedY = false;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    swappedY = true;
  }
  if (y0 < r.top) {
    int64_t m = fxMul(fxDiv(r.top - y0, y1 - y0), x1 - x0);
    x0 += m;
    y0 = r.top;
  }
  if (y1 > r.bottom) {
    x1 = x0 + fxMul(fxDiv(r.bottom - y0, y1 - y0), x1 - x0);
    y1 = r.bottom;
  }
  if (swappedY) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  if (swappedX) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // The fixed-point steps round; keep the ends inside.
  ax = std::clamp<int64_t>(x0, r.left, r.right);
  ay = std::clamp<int64_t>(y0, r.top, r.bottom);
  bx = std::clamp<int64_t>(x1, r.left, r.right);
  by = std::clamp<int64_t>(y1, r.top, r.bottom);
  return true;
}

// Run-slice rasterization of a segment from (x0, y0) to (x1, y1), y0 <= y1,
// into the span list: one span per row.
void runSlices(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  SpanWriter w;
  if (!w.begin(y0)) return;
  const int32_t rows = y1 - y0 + 1;
  const int32_t s = x1 >= x0 ? 1 : -1;
  const int32_t dxAbs = std::abs(x1 - x0);
  // Both directions share the run pattern of the rightward segment of the
  // same length; a leftward one is its mirror image about x0.
  const int32_t d = dxAbs + 1;
  const int32_t q = d / rows, r = d % rows;
  int32_t adv[2], len[2];
  if (q != 0) {
    adv[0] = adv[1] = q;
    len[0] = len[1] = q;
    if (r != 0) {
      adv[1] = q + 1;
      len[1] = q + 1;
    }
  } else {
    len[0] = len[1] = 1;
    adv[0] = 0;
    adv[1] = 1;
  }
  const uint32_t f = uint32_t((uint64_t(uint32_t(r)) << 32) / uint64_t(rows));
  const uint32_t step = f + 1;
  uint32_t acc;
  int variant;
  if (q != 0) {
    acc = uint32_t((uint64_t(uint32_t(rows >> 1)) << 32) / uint64_t(rows)) + step;
    variant = (f & 0x80000000u) ? 1 : 0;
  } else {
    const int32_t L = dxAbs + 1;
    acc = uint32_t((uint64_t(uint32_t(L >> 1)) << 32) / uint64_t(rows)) + step;
    variant = rows > L + L / 2 ? 0 : 1;
  }
  int32_t x = 0;  // offset from x0 of the run's near end
  for (int32_t i = 0; i < rows; ++i) {
    int32_t n = len[variant];
    int32_t start = s > 0 ? x0 + x : x0 - x - (n - 1);
    if (!w.add(start, n, i > 0)) break;
    x += adv[variant];
    uint32_t before = acc;
    acc += step;
    variant = acc < before ? 1 : 0;
  }
  w.end(w.used);
}

void lineSpans(GFXSurface* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour, bool setLastRect) {
  GFXRect r;
  if (!writableRect(s, r)) return;
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  if (!clipSegment(ax, ay, bx, by, r)) return;
  if (setLastRect)
    s->lastRect = {int32_t(std::min(ax, bx)), int32_t(std::min(ay, by)), int32_t(std::max(ax, bx)),
                   int32_t(std::max(ay, by))};
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  runSlices(int32_t(ax), int32_t(ay), int32_t(bx), int32_t(by));
  // Slices of a clipped segment can reach one pixel past the rectangle where
  // the clipped ends were rounded; trim them.
  for (Span* sp = gSpanList.first; sp; sp = sp->next) {
    if (sp->flags & SpanEmpty) continue;
    int32_t a = std::max(sp->x, r.left), b = std::min(sp->x + sp->countMinus1, r.right);
    if (b < a) {
      sp->flags |= SpanEmpty;
    } else {
      sp->x = a;
      sp->countMinus1 = b - a;
    }
  }
  fillSpanList(s, colour, true);
}

// Row fill with 2D translucency when it is on.
void fillRowRect(GFXSurface* s, const GFXRect& r, int32_t colour) {
  Blend2D blend = blendOf(s);
  const int32_t n = r.right - r.left + 1;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    uint8_t* d = s->pixels + ptrdiff_t(y) * s->stride + r.left;
    if (!blend.map) {
      fillBytes(d, n, uint8_t(colour));
    } else {
      for (int32_t i = 0; i < n; ++i) d[i] = blend.apply(uint8_t(colour), d[i]);
    }
  }
}

// Ellipse inscribed in the rectangle, rasterized by the midpoint criterion
// per row: with doubled coordinates (pixel centres at odd values) pixel i of
// row j is inside when (2i - w)^2 (h + 1)^2 + (2j - h)^2 (w + 1)^2 <=
// (w + 1)^2 (h + 1)^2, w and h being the rectangle's width and height minus
// one. Every row's inside pixels form an interval symmetric about the centre
// column, and the rows are symmetric about the centre row. Returns the left
// end of row j's interval (offset from the rectangle's left edge).
int32_t ellipseLeft(int64_t w, int64_t h, int64_t j) {
  const int64_t A = w + 1, B = h + 1;
  const int64_t dy = 2 * j - h;
  const int64_t rhs = A * A * B * B - dy * dy * A * A;  // >= (2i - w)^2 B^2
  if (rhs < 0) return int32_t(w / 2);
  // Smallest i with (2i - w)^2 B^2 <= rhs: |2i - w| <= sqrt(rhs) / B.
  int64_t lo = 0, hi = w / 2;
  while (lo < hi) {
    int64_t mid = (lo + hi) / 2;
    int64_t d = 2 * mid - w;
    if (d * d * B * B <= rhs)
      hi = mid;
    else
      lo = mid + 1;
  }
  return int32_t(lo);
}

void ellipse(GFXSurface* s, const GFXRect* rect, int32_t colour, bool fill) {
  GFXRect clip;
  if (!rect || !writableRect(s, clip)) return;
  GFXRect e = *rect;
  if (e.left > e.right) std::swap(e.left, e.right);
  if (e.top > e.bottom) std::swap(e.top, e.bottom);
  const int64_t w = int64_t(e.right) - e.left, h = int64_t(e.bottom) - e.top;
  if (w > 65535 || h > 65535) return;
  const int32_t top = std::max(e.top, clip.top), bottom = std::min(e.bottom, clip.bottom);
  if (top > bottom || e.left > clip.right || e.right < clip.left) return;
  GFXRect drawn = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  SpanWriter wr;
  if (!wr.begin(top)) return;
  auto addClipped = [&](int32_t x0, int32_t x1, bool newRow) {
    int32_t l = std::max(x0, clip.left), r = std::min(x1, clip.right);
    if (l <= r) {
      drawn.left = std::min(drawn.left, l);
      drawn.right = std::max(drawn.right, r);
    }
    return wr.add(l, r - l + 1, newRow);
  };
  int32_t rows = 0;
  for (int32_t y = top; y <= bottom; ++y) {
    const int64_t j = y - e.top;
    const int32_t l = ellipseLeft(w, h, j);
    const int32_t xl = e.left + l, xr = e.right - l;
    bool ok;
    if (fill) {
      ok = addClipped(xl, xr, true);
    } else {
      // Arc pieces: the row's pixels beyond the narrower neighbouring row
      // (toward the nearer top or bottom edge), at least one pixel each.
      const int64_t outer = (2 * j < h) ? j - 1 : j + 1;
      const bool edgeRow = outer < 0 || outer > h;
      int32_t lo = edgeRow ? 0 : ellipseLeft(w, h, outer);
      int32_t innerL = std::max(xl, e.left + lo - 1), innerR = std::min(xr, e.right - lo + 1);
      if (edgeRow || innerL + 1 >= innerR)
        ok = addClipped(xl, xr, true);
      else
        ok = addClipped(xl, innerL, true) && addClipped(innerR, xr, false);
    }
    if (!ok) break;
    ++rows;
    drawn.top = std::min(drawn.top, y);
    drawn.bottom = std::max(drawn.bottom, y);
  }
  wr.end(rows);
  if (drawn.left <= drawn.right) s->lastRect = drawn;
  fillSpanList(s, colour, fill);
}

// Source walk of a blit: first pixel and per-row advance for the mirror bits.
struct BlitSource {
  const uint8_t* first;
  ptrdiff_t step;     // per pixel
  ptrdiff_t rowStep;  // per row
};

void blitRows(GFXSurface* s, const GFXBitmap* bm, const BlitSource& src, const GFXRect& dst) {
  const int32_t columns = dst.right - dst.left + 1;
  int kind = 0;
  Blend2D blend;
  if (!blitKindOf(s, bm, kind, blend)) return;
  const uint8_t* sr = src.first;
  for (int32_t y = dst.top; y <= dst.bottom; ++y, sr += src.rowStep) {
    uint8_t* d = s->pixels + ptrdiff_t(y) * s->stride + dst.left;
    const uint8_t* p = sr;
    if (kind == 0) {
      if (src.step == 1) {
        std::memcpy(d, p, size_t(columns));
      } else {
        for (int32_t i = 0; i < columns; ++i, p += src.step) d[i] = *p;
      }
    } else if (kind == GFXBitmap::Transparent) {
      for (int32_t i = 0; i < columns; ++i, p += src.step)
        if (*p) d[i] = *p;
    } else {
      for (int32_t i = 0; i < columns; ++i, p += src.step) d[i] = blend.apply(*p, d[i]);
    }
  }
}

bool usableBitmap(const GFXBitmap* bm) {
  return bm && bm->pixels && bm->width > 0 && bm->height > 0 && bm->bitDepth == 8 && bm->stride >= bm->width;
}

// DDA of the stretched blit: the source index of sample j.
struct Dda {
  int32_t whole;
  uint32_t fraction;
  int64_t sourceOf(int64_t j) const { return j * whole + int64_t((uint64_t(j) * fraction) >> 32); }
};

Dda ddaOf(int32_t source, int32_t dest) {
  return {source / dest, uint32_t((uint64_t(uint32_t(source % dest)) << 32) / uint64_t(dest))};
}

// Shared end of the polygon entries.
void toPipeline(GFXSurface* s, PolygonDescriptor* p, bool direct) {
  if (!s || !p) return;
  RasterTarget t;
  if (!makeRasterTarget(s, p, t)) return;
  if (direct)
    fillPolygonDirect(t, *p);
  else
    fillPolygon(t, *p);
}

void noOperation(GFXSurface*, intptr_t, intptr_t, intptr_t) {}
void drawTextNothing(GFXSurface*, const void*, const GFXPoint*, const char*) {}
void drawTextInRectNothing(GFXSurface*, const void*, const GFXRect*, const char*) {}

}  // namespace

// ---------------------------------------------------------------------------
// Raster targets of surfaces
// ---------------------------------------------------------------------------
bool makeRasterTarget(GFXSurface* s, const PolygonDescriptor* p, RasterTarget& t) {
  if (!s || !s->pixels || s->bitsPerPixel != 8 || s->width <= 0 || s->height <= 0) return false;
  t = RasterTarget{};
  t.pixels = s->pixels;
  t.stride = s->stride;
  t.width = s->width;
  t.height = s->height;
  t.clipEnabled = (s->flags & GFXSurface::ClipEnabled) != 0;
  t.clipRect[0] = s->clipRect.left;
  t.clipRect[1] = s->clipRect.top;
  t.clipRect[2] = s->clipRect.right;
  t.clipRect[3] = s->clipRect.bottom;
  t.forcedPolyFlags = s->forcedPolyFlags;
  t.allowedPolyFlags = s->allowedPolyFlags;
  if (const GFXPalette* pal = s->palette) {
    t.shadeMap = pal->shadeMap;
    t.shadeBits = pal->shadeBits;
    t.hazeBits = pal->hazeBits;
    t.hazeLevel = pal->hazeLevel;
    if (pal->translucencyMap) {
      t.translucencyMap = pal->translucencyMap;
      t.translucentFirst = pal->translucentFirst;
      t.translucentCount = pal->translucentCount;
      t.translucencyLevels = pal->translucencyLevels;
      // Only levels whose table lies inside the map are usable.
      size_t size = pal->translucencyMapSize();
      if (t.translucentCount <= 0 || size < size_t(t.translucentCount) * 256) t.translucencyMap = nullptr;
      else t.translucencyLevels = std::min<int32_t>(t.translucencyLevels, int32_t(size / (size_t(t.translucentCount) * 256)) + 2);
    }
  }
  if (p) {
    uint32_t flags = (s->forcedPolyFlags | p->flags) & s->allowedPolyFlags;
    if (flags & PolyTextured) {
      const GFXBitmap* tex = p->texture;
      // Texture pages are 256 x 256 texels in rows of 256.
      if (!tex || !tex->pixels || tex->width < 256 || tex->height < 256 || tex->stride != 256) return false;
      t.texels = tex->pixels;
    }
  }
  return true;
}

void fillPolygon(GFXSurface* s, PolygonDescriptor* p) { toPipeline(s, p, false); }
void fillPolygonDirect(GFXSurface* s, PolygonDescriptor* p) { toPipeline(s, p, true); }

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------
namespace gfxdraw {

void clear(GFXSurface* s, int32_t colour) {
  if (!s || !s->pixels || s->width <= 0 || s->height <= 0 || s->bitsPerPixel != 8) return;
  const uint8_t c = uint8_t(colour);
  if (s->stride == ((s->width + 3) & ~3)) {
    fillBytes(s->pixels, s->height * s->stride, c);
    return;
  }
  for (int32_t y = 0; y < s->height; ++y) fillBytes(s->pixels + ptrdiff_t(y) * s->stride, s->width, c);
}

void drawPixel(GFXSurface* s, const GFXPoint* point, int32_t colour) {
  GFXRect r;
  if (!point || !writableRect(s, r)) return;
  if (point->x < r.left || point->x > r.right || point->y < r.top || point->y > r.bottom) return;
  s->pixels[ptrdiff_t(point->y) * s->stride + point->x] = uint8_t(colour);
  s->lastRect = {point->x, point->y, point->x, point->y};
}

void drawLine(GFXSurface* s, const GFXPoint* p0, const GFXPoint* p1, int32_t colour) {
  if (!s || !p0 || !p1) return;
  lineSpans(s, p0->x, p0->y, p1->x, p1->y, colour, true);
}

void drawRect(GFXSurface* s, const GFXRect* rect, int32_t colour) {
  if (!s || !rect) return;
  const GFXRect& r = *rect;
  if (r.top == r.bottom || r.left == r.right) {
    lineSpans(s, r.left, r.top, r.right, r.bottom, colour, true);
    return;
  }
  lineSpans(s, r.left, r.top, r.right, r.top, colour, true);
  lineSpans(s, r.right, r.top, r.right, r.bottom, colour, true);
  lineSpans(s, r.left, r.top, r.left, r.bottom, colour, true);
  lineSpans(s, r.left, r.bottom, r.right, r.bottom, colour, true);
  // The outline's destination area is the rectangle (after clipping).
  GFXRect c;
  if (writableRect(s, c)) {
    GFXRect a = {std::max(std::min(r.left, r.right), c.left), std::max(std::min(r.top, r.bottom), c.top),
                 std::min(std::max(r.left, r.right), c.right), std::min(std::max(r.top, r.bottom), c.bottom)};
    if (a.left <= a.right && a.top <= a.bottom) s->lastRect = a;
  }
}

void fillRect(GFXSurface* s, const GFXRect* rect, int32_t colour) {
  if (!s || !rect) return;
  const GFXRect& r = *rect;
  if (r.top == r.bottom || r.left == r.right) {
    lineSpans(s, r.left, r.top, r.right, r.bottom, colour, true);
    return;
  }
  GFXRect c;
  if (!writableRect(s, c)) return;
  GFXRect a = {std::max(r.left, c.left), std::max(r.top, c.top), std::min(r.right, c.right),
               std::min(r.bottom, c.bottom)};
  if (a.left > a.right || a.top > a.bottom) return;
  s->lastRect = a;
  fillRowRect(s, a, colour);
}

void drawEllipse(GFXSurface* s, const GFXRect* rect, int32_t colour) { ellipse(s, rect, colour, false); }
void fillEllipse(GFXSurface* s, const GFXRect* rect, int32_t colour) { ellipse(s, rect, colour, true); }

void drawBitmapRect(GFXSurface* s, const GFXBitmap* bm, const GFXRect* sourceRect, const GFXPoint* destPoint,
                    int32_t mirror) {
  GFXRect clip;
  if (!sourceRect || !destPoint || !usableBitmap(bm) || !writableRect(s, clip)) return;
  // Source rectangle in the (mirrored) bitmap, destination of the same size.
  int64_t sl = sourceRect->left, st = sourceRect->top, sr = sourceRect->right, sb = sourceRect->bottom;
  int64_t dl = destPoint->x, dt = destPoint->y;
  int64_t dr = dl + (sr - sl), db = dt + (sb - st);
  // Clip the source to the bitmap (always: reading outside it is never
  // valid), then the destination to the writable rectangle.
  auto cut = [](int64_t& a0, int64_t& a1, int64_t& b0, int64_t& b1, int64_t lo, int64_t hi) {
    if (a0 < lo) {
      b0 += lo - a0;
      a0 = lo;
    }
    if (a1 > hi) {
      b1 -= a1 - hi;
      a1 = hi;
    }
  };
  cut(sl, sr, dl, dr, 0, bm->width - 1);
  cut(st, sb, dt, db, 0, bm->height - 1);
  cut(dl, dr, sl, sr, clip.left, clip.right);
  cut(dt, db, st, sb, clip.top, clip.bottom);
  if (sl > sr || st > sb || dl > dr || dt > db) return;
  GFXRect dst = {int32_t(dl), int32_t(dt), int32_t(dr), int32_t(db)};
  s->lastRect = dst;
  const int64_t col = (mirror & GFXMirrorHorizontal) ? bm->width - 1 - sl : sl;
  const int64_t row = (mirror & GFXMirrorVertical) ? bm->height - 1 - st : st;
  BlitSource src;
  src.first = bm->pixels + row * bm->stride + col;
  src.step = (mirror & GFXMirrorHorizontal) ? -1 : 1;
  src.rowStep = (mirror & GFXMirrorVertical) ? -ptrdiff_t(bm->stride) : ptrdiff_t(bm->stride);
  blitRows(s, bm, src, dst);
}

void drawBitmap(GFXSurface* s, const GFXBitmap* bm, const GFXPoint* destPoint, int32_t mirror) {
  if (!usableBitmap(bm)) return;
  GFXRect r = {0, 0, bm->width - 1, bm->height - 1};
  drawBitmapRect(s, bm, &r, destPoint, mirror);
}

void drawBitmapStretched(GFXSurface* s, const GFXBitmap* bm, const GFXPoint* destPoint, const GFXSize* destSize,
                         int32_t mirror) {
  GFXRect clip;
  if (!destPoint || !destSize || !usableBitmap(bm) || !writableRect(s, clip)) return;
  const int32_t dw = destSize->width, dh = destSize->height;
  if (dw <= 0 || dh <= 0) return;
  const int64_t dl = destPoint->x, dt = destPoint->y, dr = dl + dw - 1, db = dt + dh - 1;
  const int64_t vl = std::max<int64_t>(dl, clip.left), vr = std::min<int64_t>(dr, clip.right);
  const int64_t vt = std::max<int64_t>(dt, clip.top), vb = std::min<int64_t>(db, clip.bottom);
  if (vl > vr || vt > vb) return;
  s->lastRect = {int32_t(vl), int32_t(vt), int32_t(vr), int32_t(vb)};
  const Dda cx = ddaOf(bm->width, dw), cy = ddaOf(bm->height, dh);
  const bool flipX = mirror & GFXMirrorHorizontal, flipY = mirror & GFXMirrorVertical;
  int kind = 0;
  Blend2D blend;
  if (!blitKindOf(s, bm, kind, blend)) return;
  for (int64_t y = vt; y <= vb; ++y) {
    // Sample index of this destination row (a flipped image walks the source
    // upward: the first destination row shows the last source row).
    int64_t j = y - dt;
    int64_t sy = cy.sourceOf(j);
    if (flipY) sy = bm->height - 1 - sy;
    sy = std::clamp<int64_t>(sy, 0, bm->height - 1);
    const uint8_t* srow = bm->pixels + sy * bm->stride;
    uint8_t* d = s->pixels + ptrdiff_t(y) * s->stride;
    for (int64_t x = vl; x <= vr; ++x) {
      // A mirrored row is written right to left: destination column x shows
      // the sample of its distance from the right end.
      int64_t i = flipX ? dr - x : x - dl;
      int64_t sx = std::clamp<int64_t>(cx.sourceOf(i), 0, bm->width - 1);
      uint8_t v = srow[sx];
      if (kind == 0)
        d[x] = v;
      else if (kind == GFXBitmap::Transparent) {
        if (v) d[x] = v;
      } else {
        d[x] = blend.apply(v, d[x]);
      }
    }
  }
}

void drawPolygonOutline(GFXSurface* s, PolygonDescriptor* p, int32_t colour) {
  if (!s || !p || !p->vertices || p->count < 2) return;
  p->colour = colour;
  const uint32_t flags = (s->forcedPolyFlags | p->flags) & s->allowedPolyFlags;
  const int k = (flags & PolySubPixel) ? std::clamp<int32_t>(p->subPixelShift, 0, 15) : 0;
  const int n = std::min(p->count, kClipVertexCapacity);
  for (int i = 0; i < n; ++i) {
    const ProjectedPoint* a = p->vertices[i];
    const ProjectedPoint* b = p->vertices[(i + 1) % n];
    if (!a || !b) return;
    lineSpans(s, a->x >> k, a->y >> k, b->x >> k, b->y >> k, colour, true);
  }
}

void fillPolygonFlat(GFXSurface* s, PolygonDescriptor* p, int32_t colour) {
  if (!p) return;
  p->colour = colour;
  toPipeline(s, p, true);
}

void fillPolygonSmooth(GFXSurface* s, PolygonDescriptor* p, int32_t colour) {
  if (!p) return;
  p->colour = colour;
  p->flags |= PolySmooth;
  toPipeline(s, p, false);
}

#define THALOS_TEXTURED_ENTRY(name, bits) \
  void name(GFXSurface* s, PolygonDescriptor* p) { \
    if (!p) return;                                \
    p->flags |= (bits);                            \
    toPipeline(s, p, false);                       \
  }
THALOS_TEXTURED_ENTRY(fillPolygonTextured, 0x2)
THALOS_TEXTURED_ENTRY(fillPolygonTexturedFlat, 0x12)
THALOS_TEXTURED_ENTRY(fillPolygonTexturedSmooth, 0x3)
THALOS_TEXTURED_ENTRY(fillPolygonPerspective, 0x6)
THALOS_TEXTURED_ENTRY(fillPolygonPerspectiveFlat, 0x16)
THALOS_TEXTURED_ENTRY(fillPolygonPerspectiveSmooth, 0x7)
#undef THALOS_TEXTURED_ENTRY

}  // namespace gfxdraw

GFXDrawTable* defaultDrawTable() {
  static GFXDrawTable table = [] {
    GFXDrawTable t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    using namespace gfxdraw;
    t.clear = clear;
    t.drawPixel = drawPixel;
    t.drawLine = drawLine;
    t.drawEllipse = drawEllipse;
    t.fillEllipse = fillEllipse;
    t.drawRect = drawRect;
    t.fillRect = fillRect;
    t.drawBitmap = drawBitmap;
    t.drawBitmapRect = drawBitmapRect;
    t.drawBitmapStretched = drawBitmapStretched;
    t.noOperation = noOperation;
    t.drawPolygonOutline = drawPolygonOutline;
    t.fillPolygonFlat = fillPolygonFlat;
    t.fillPolygonSmooth = fillPolygonSmooth;
    t.fillPolygonTextured = fillPolygonTextured;
    t.fillPolygonTexturedFlat = fillPolygonTexturedFlat;
    t.fillPolygonTexturedSmooth = fillPolygonTexturedSmooth;
    t.fillPolygonPerspective = fillPolygonPerspective;
    t.fillPolygonPerspectiveFlat = fillPolygonPerspectiveFlat;
    t.fillPolygonPerspectiveSmooth = fillPolygonPerspectiveSmooth;
    t.drawText = drawTextNothing;
    t.drawTextInRect = drawTextInRectNothing;
    return t;
  }();
  return &table;
}
