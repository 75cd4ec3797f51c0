// Rectangles, lines, single pixels, focus rectangles and 3D edges.
#include "gdi/gdi_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace thalos::gdi {
namespace {

// Draws rectangles, frames, lines, pixels, focus outlines and 3D edges into the pixel store behind
// a DC. A drawing call looks up its DC, lets resolveTarget fill a Target with store, format,
// origin and clip, turns its colours into RGB, shifts logical coordinates by the origin and ends
// in finishTarget, which marks a window's store dirty. Filled areas go through fillLogical, while
// single pixels are tested against the clip here. MoveToEx and LineTo share the pen position kept
// in the DC.
RECT toStore(const Target& t, long long l, long long tp, long long r, long long b) {
  return RECT{clampCoord(l + t.origin.x), clampCoord(tp + t.origin.y), clampCoord(r + t.origin.x),
              clampCoord(b + t.origin.y)};
}

// An empty or inverted rectangle paints nothing, so callers need not check their insets: Rectangle
// from 5 to 6 asks for an interior from 6 to 5, which is dropped here. Callers that accept swapped
// corners must order them first.
void fillLogical(Target& t, long long l, long long tp, long long r, long long b, uint32_t rgb) {
  if (r <= l || b <= tp) return;
  fillStoreRect(t, toStore(t, l, tp, r, b), rgb);
}

// False means there is no outline to draw: a PS_NULL pen or a handle that is not a pen. In that
// case rgb and width are left unset and must not be read.
bool penColour(const DC* dc, uint32_t& rgb, int& width) {
  GdiObject* o = object(dc->pen);
  if (!o || o->type != ObjType::Pen) return false;
  Pen* p = static_cast<Pen*>(o);
  if (p->style == PS_NULL) return false;
  rgb = resolveColour(dc, p->colour);
  width = p->width;
  return true;
}

void plot(Target& t, int x, int y, uint32_t rgb) {
  // The sum is made in 64 bits because x and y come in unclamped.
  long long sx = (long long)x + t.origin.x, sy = (long long)y + t.origin.y;
  // The store can be null even after resolveTarget succeeded, so it is tested before the clip.
  if (!t.store || t.readOnly || sx < t.clip.left || sx >= t.clip.right || sy < t.clip.top || sy >= t.clip.bottom) return;
  writePixelRgb(*t.store, t.fmt, (int)sx, (int)sy, rgb);
}

// Clips a long segment to the target's clip (in logical coordinates, with a
// margin for wide pens) so that walking it stays cheap. False: not visible.
bool clipSegment(const Target& t, int margin, long long& x0, long long& y0, long long& x1, long long& y1) {
  // Subtracting the origin brings the clip into logical coordinates. The margin keeps a wide line
  // whose centre runs just outside the clip but whose body still reaches into it.
  double l = (double)t.clip.left - t.origin.x - margin, r = (double)t.clip.right - t.origin.x + margin;
  double tp = (double)t.clip.top - t.origin.y - margin, b = (double)t.clip.bottom - t.origin.y + margin;
  double dx = (double)(x1 - x0), dy = (double)(y1 - y0);
  double u0 = 0, u1 = 1;
  // Each boundary is written as p * u <= q, with u running from 0 to 1 along the segment. A
  // negative p means the segment enters there and may raise u0; a positive p means it leaves and
  // may lower u1. With p at 0 the segment is parallel and q alone decides. For x from 0 to 8000
  // and r at 1000, u is 0.125 and becomes u1.
  auto edge = [&](double p, double q) {
    if (p == 0) return q >= 0;
    double u = q / p;
    if (p < 0) {
      if (u > u1) return false;
      if (u > u0) u0 = u;
    } else {
      if (u < u0) return false;
      if (u < u1) u1 = u;
    }
    return true;
  };
  if (!edge(-dx, (double)x0 - l) || !edge(dx, r - (double)x0) || !edge(-dy, (double)y0 - tp) ||
      !edge(dy, b - (double)y0))
    return false;
  // Both new ends are computed from the old start, so x0 and y0 may only be overwritten once all
  // four values are ready. In the example above nx1 is 0 + ceil(0.125 * 8000) = 1000.
  long long nx0 = x0 + (long long)std::floor(u0 * dx), ny0 = y0 + (long long)std::floor(u0 * dy);
  long long nx1 = x0 + (long long)std::ceil(u1 * dx), ny1 = y0 + (long long)std::ceil(u1 * dy);
  x0 = nx0;
  y0 = ny0;
  x1 = nx1;
  y1 = ny1;
  return true;
}

void invertStorePixel(Target& t, int sx, int sy) {
  if (!t.store || t.readOnly || sx < t.clip.left || sx >= t.clip.right || sy < t.clip.top || sy >= t.clip.bottom) return;
  if (t.store->bitsPerPixel <= 8) {
    // Indexed pixels have all bits of the stored value flipped, without any colour matching, so a
    // second flip gives back the exact index. At 8 bits the mask is 255 and index 7 becomes 248.
    uint32_t m = (1u << t.store->bitsPerPixel) - 1;
    writePixelValue(*t.store, sx, sy, readPixelValue(*t.store, sx, sy) ^ m);
  } else {
    writePixelRgb(*t.store, t.fmt, sx, sy, readPixelRgb(*t.store, t.fmt, sx, sy) ^ 0xFFFFFF);
  }
}

// Lines exclude their last point, as GDI's do.
void line(Target& t, int ix0, int iy0, int ix1, int iy1, uint32_t rgb, int width, bool dotted) {
  long long x0 = ix0, y0 = iy0, x1 = ix1, y1 = iy1;
  // The loop below takes one step per pixel, so a segment longer than 4096 on either axis is first
  // cut to the part near the clip. Shorter ones are walked in full.
  if (std::llabs(x1 - x0) > 4096 || std::llabs(y1 - y0) > 4096) {
    if (!clipSegment(t, width + 1, x0, y0, x1, y1)) return;
  }
  // This is Bresenham's algorithm with dy held negative, so one error term serves all directions.
  // From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2; the pixels drawn are (0,0), (1,0)
  // and (2,1).
  long long dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  long long err = dx + dy;
  int step = 0;
  // A wide pen stamps a square at every step. Width 3 covers x - 1 to x + 1, and width 4 covers x
  // - 2 to x + 1.
  int half = width / 2;
  // The test comes before drawing, which leaves out the end point; a line with equal ends
  // therefore draws nothing.
  while (!(x0 == x1 && y0 == y1)) {
    if (!dotted || (step & 1) == 0) {
      if (width <= 1) plot(t, (int)x0, (int)y0, rgb);
      else fillStoreRect(t, toStore(t, x0 - half, y0 - half, x0 - half + width, y0 - half + width), rgb);
    }
    ++step;
    // The doubled error is taken once, so both tests see the value from before either update. When
    // both hold, the step is diagonal.
    long long e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

}  // namespace
}  // namespace thalos::gdi

using namespace thalos::gdi;

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DC* dc = dcOf(hdc);
  if (!dc || !rect) return 0;
  uint32_t rgb;
  // A bad handle has to be told apart from a null brush before brushColour, which returns false
  // for both: the first is a failure, the second a success.
  if (!object(brush)) return 0;
  if (!brushColour(dc, brush, rgb)) return 1;   // a null brush paints nothing
  Target t;
  if (!resolveTarget(hdc, t)) return 0;
  fillLogical(t, rect->left, rect->top, rect->right, rect->bottom, rgb);
  finishTarget(t);
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DC* dc = dcOf(hdc);
  if (!dc || !rect) return 0;
  uint32_t rgb;
  if (!object(brush)) return 0;
  if (!brushColour(dc, brush, rgb)) return 1;
  Target t;
  if (!resolveTarget(hdc, t)) return 0;
  // Clamping comes before the + 1 and - 1 below, which could overflow at the extremes of int.
  RECT r{clampCoord(rect->left), clampCoord(rect->top), clampCoord(rect->right), clampCoord(rect->bottom)};
  if (r.right > r.left && r.bottom > r.top) {
    // The frame is one unit thick and lies inside the rectangle. Corners are filled twice, which
    // does no harm with a single plain colour.
    fillLogical(t, r.left, r.top, r.right, r.top + 1, rgb);
    fillLogical(t, r.left, r.bottom - 1, r.right, r.bottom, rgb);
    fillLogical(t, r.left, r.top, r.left + 1, r.bottom, rgb);
    fillLogical(t, r.right - 1, r.top, r.right, r.bottom, rgb);
  }
  finishTarget(t);
  return 1;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DC* dc = dcOf(hdc);
  if (!dc) return FALSE;
  Target t;
  if (!resolveTarget(hdc, t)) return FALSE;
  left = clampCoord(left);
  top = clampCoord(top);
  right = clampCoord(right);
  bottom = clampCoord(bottom);
  // Corners may come in any order; fillLogical would drop an inverted rectangle.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  uint32_t fill;
  // The interior is inset by one whatever the pen width, so it must be painted before the outline.
  // For 0 to 10 with width 3 it covers 1 to 8, and the pen then paints over 1, 2, 7 and 8.
  if (brushColour(dc, dc->brush, fill)) fillLogical(t, left + 1, top + 1, right - 1, bottom - 1, fill);
  uint32_t pen;
  int width;
  if (penColour(dc, pen, width)) {
    long long w = std::min(width, 1000);
    fillLogical(t, left, top, right, top + w, pen);
    fillLogical(t, left, bottom - w, right, bottom, pen);
    fillLogical(t, left, top, left + w, bottom, pen);
    fillLogical(t, right - w, top, right, bottom, pen);
  }
  finishTarget(t);
  return TRUE;
}

// Only the DC changes, so no target is resolved and the call works for a window that has no store.
// The position is kept in logical units, and the viewport is applied when LineTo draws.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  DC* dc = dcOf(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->penPos;
  dc->penPos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  DC* dc = dcOf(hdc);
  if (!dc) return FALSE;
  Target t;
  if (!resolveTarget(hdc, t)) return FALSE;
  uint32_t rgb;
  int width;
  if (penColour(dc, rgb, width)) {
    // penColour hands back only colour and width, so the pen is looked up again for its style.
    // PS_DOT is the one style drawn broken; others that reach this point are drawn solid.
    Pen* p = objectAs<Pen>(dc->pen, ObjType::Pen);
    line(t, dc->penPos.x, dc->penPos.y, x, y, rgb, width, p && p->style == PS_DOT);
  }
  // The position moves even when a null pen draws nothing, but stays put when the target could not
  // be resolved.
  dc->penPos = POINT{x, y};
  finishTarget(t);
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  DC* dc = dcOf(hdc);
  if (!dc) return 0xFFFFFFFF;
  Target t;
  // resolveTarget succeeds without a store for a screen DC opened for drawing and for a window
  // that has none, so the pointer needs its own test.
  if (!resolveTarget(hdc, t) || !t.store) return 0xFFFFFFFF;
  int sx = clampCoord((long long)x + t.origin.x), sy = clampCoord((long long)y + t.origin.y);
  if (sx < t.clip.left || sx >= t.clip.right || sy < t.clip.top || sy >= t.clip.bottom) return 0xFFFFFFFF;
  writePixelRgb(*t.store, t.fmt, sx, sy, resolveColour(dc, colour));
  finishTarget(t);
  // The pixel is read back so that the caller learns the colour the store really holds, which can
  // differ from the one asked for at 8 or 16 bits.
  return colorrefOfRgb(readPixelRgb(*t.store, t.fmt, sx, sy));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Target t;
  // Asking for read access gives a screen DC a composed copy to read from. The Target owns that
  // copy, so it lasts until the function returns.
  if (!resolveTarget(hdc, t, true) || !t.store) return 0xFFFFFFFF;
  int sx = clampCoord((long long)x + t.origin.x), sy = clampCoord((long long)y + t.origin.y);
  if (sx < t.clip.left || sx >= t.clip.right || sy < t.clip.top || sy >= t.clip.bottom) return 0xFFFFFFFF;
  return colorrefOfRgb(readPixelRgb(*t.store, t.fmt, sx, sy));
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  if (!dcOf(hdc) || !rect) return FALSE;
  Target t;
  if (!resolveTarget(hdc, t)) return FALSE;
  RECT r = toStore(t, rect->left, rect->top, rect->right, rect->bottom);
  if (r.right > r.left && r.bottom > r.top) {
    // A checkerboard outline, inverted, so that a second call removes it.
    auto dot = [&](int x, int y) {
      // Parity is taken from store coordinates, so the pattern does not depend on the rectangle's
      // corner: (3,5) is inverted and (4,5) is not.
      if (((x + y) & 1) == 0) invertStorePixel(t, x, y);
    };
    // Only the part of the outline inside the clip is walked.
    int x0 = std::max<int>(r.left, t.clip.left), x1 = std::min<int>(r.right, t.clip.right);
    // The sides leave out the top and bottom rows, since inverting a corner twice would cancel it.
    // For rows 10 to 15 the horizontal edges are 10 and 14 and the sides run from 11 to 13.
    int y0 = std::max<int>(r.top + 1, t.clip.top), y1 = std::min<int>(r.bottom - 1, t.clip.bottom);
    for (int x = x0; x < x1; ++x) {
      dot(x, r.top);
      // With a height of one, both edges are the same row and a second inversion would undo the
      // first. The sides have the same guard for a width of one.
      if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
    }
    for (int y = y0; y < y1; ++y) {
      dot(r.left, y);
      if (r.right - 1 > r.left) dot(r.right - 1, y);
    }
  }
  finishTarget(t);
  return TRUE;
}

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
  if (!dcOf(hdc) || !rect) return FALSE;
  Target t;
  if (!resolveTarget(hdc, t)) return FALSE;
  RECT r{clampCoord(rect->left), clampCoord(rect->top), clampCoord(rect->right), clampCoord(rect->bottom)};
  // Draws one ring on the sides asked for and shrinks the shared r. Bottom and right are filled
  // last, so they own the top-right and bottom-left corners.
  auto ring = [&](uint32_t topLeft, uint32_t bottomRight) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    if (flags & BF_TOP) fillLogical(t, r.left, r.top, r.right, r.top + 1, topLeft);
    if (flags & BF_LEFT) fillLogical(t, r.left, r.top, r.left + 1, r.bottom, topLeft);
    if (flags & BF_BOTTOM) fillLogical(t, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
    if (flags & BF_RIGHT) fillLogical(t, r.right - 1, r.top, r.right, r.bottom, bottomRight);
    // Shrinking waits until all sides are drawn and touches only the requested ones. From 0 to 20
    // with all sides, the second ring spans 1 to 19 and the middle 2 to 18.
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  uint32_t light = sysColourRgb(COLOR_3DLIGHT), hilite = sysColourRgb(COLOR_BTNHIGHLIGHT);
  uint32_t shadow = sysColourRgb(COLOR_BTNSHADOW), dark = sysColourRgb(COLOR_3DDKSHADOW);
  // Mono and flat edges are a single ring and ignore the edge argument; mono wins when both flags
  // are set.
  if (flags & BF_MONO) {
    ring(0, 0);
  } else if (flags & BF_FLAT) {
    ring(shadow, shadow);
  } else {
    // The outer ring must come first, as the inner one is placed by the shrunken r. Raised wins
    // over sunken when both bits are set, and a ring with neither bit takes no space.
    if (edge & BDR_RAISEDOUTER) ring(light, dark);
    else if (edge & BDR_SUNKENOUTER) ring(shadow, hilite);
    if (edge & BDR_RAISEDINNER) ring(hilite, shadow);
    else if (edge & BDR_SUNKENINNER) ring(dark, light);
  }
  if (flags & BF_MIDDLE) fillLogical(t, r.left, r.top, r.right, r.bottom, sysColourRgb(COLOR_BTNFACE));
  // The caller gets back the area left inside the edges that were drawn.
  if (flags & BF_ADJUST) *rect = r;
  finishTarget(t);
  return TRUE;
}
