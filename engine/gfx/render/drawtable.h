// The draw-primitive table.
//
// All drawing on a surface goes through the GFXDrawTable of its class: a
// caller fetches the table from the surface (`drawTable()`) for each primitive
// and calls a slot with the surface as first argument. Swapping the table of a
// class swaps every primitive of its surfaces at once.
//
// Every slot requires the surface to be locked. 2D primitives clip against
// `clipRect` when ClipEnabled is set (otherwise they trust their arguments,
// but never write outside the surface's pixels) and leave the destination
// area after clipping in `lastRect`; a primitive clipped away entirely keeps
// the previous `lastRect`. The polygon slots OR their mode bits into the
// descriptor's flags (slots 11-13 also store the colour) and hand it to the
// rasterizer: slot 12 to the direct pipeline, the others to the span list.
#pragma once

#include <cstdint>

#include "gfx/render/polygon.h"
#include "gfx/resource/bitmap.h"

class GFXSurface;

struct GFXSize {
  int32_t width;
  int32_t height;
};

// Mirroring bits of the bitmap blits.
constexpr int32_t GFXMirrorHorizontal = 0x1;
constexpr int32_t GFXMirrorVertical = 0x2;

struct GFXDrawTable {
  using EmptySlot = void (*)();
  // 0-10: whole-surface and 2D primitives.
  void (*clear)(GFXSurface* s, int32_t colour);
  void (*drawPixel)(GFXSurface* s, const GFXPoint* point, int32_t colour);
  void (*drawLine)(GFXSurface* s, const GFXPoint* p0, const GFXPoint* p1, int32_t colour);
  void (*drawEllipse)(GFXSurface* s, const GFXRect* rect, int32_t colour);
  void (*fillEllipse)(GFXSurface* s, const GFXRect* rect, int32_t colour);
  void (*drawRect)(GFXSurface* s, const GFXRect* rect, int32_t colour);
  void (*fillRect)(GFXSurface* s, const GFXRect* rect, int32_t colour);
  void (*drawBitmap)(GFXSurface* s, const GFXBitmap* bitmap, const GFXPoint* destPoint, int32_t mirror);
  void (*drawBitmapRect)(GFXSurface* s, const GFXBitmap* bitmap, const GFXRect* sourceRect,
                         const GFXPoint* destPoint, int32_t mirror);
  void (*drawBitmapStretched)(GFXSurface* s, const GFXBitmap* bitmap, const GFXPoint* destPoint,
                              const GFXSize* destSize, int32_t mirror);
  void (*noOperation)(GFXSurface* s, intptr_t, intptr_t, intptr_t);
  // 11-16: polygon entries.
  void (*drawPolygonOutline)(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
  void (*fillPolygonFlat)(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
  void (*fillPolygonSmooth)(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
  void (*fillPolygonTextured)(GFXSurface* s, PolygonDescriptor* polygon);
  void (*fillPolygonTexturedFlat)(GFXSurface* s, PolygonDescriptor* polygon);
  void (*fillPolygonTexturedSmooth)(GFXSurface* s, PolygonDescriptor* polygon);
  EmptySlot empty17[6];
  // 23-25: perspective-correct textured polygons.
  void (*fillPolygonPerspective)(GFXSurface* s, PolygonDescriptor* polygon);
  void (*fillPolygonPerspectiveFlat)(GFXSurface* s, PolygonDescriptor* polygon);
  void (*fillPolygonPerspectiveSmooth)(GFXSurface* s, PolygonDescriptor* polygon);
  // 26-27: bitmap-font text (font is an opaque pointer; unused by the system).
  void (*drawText)(GFXSurface* s, const void* font, const GFXPoint* point, const char* text);
  void (*drawTextInRect)(GFXSurface* s, const void* font, const GFXRect* rect, const char* text);
  EmptySlot empty28[6];
  // 34-35: per-frame hooks around the 3D scene, called when not null.
  void (*beginScene)(GFXSurface* s);
  void (*endScene)(GFXSurface* s);
};
static_assert(sizeof(GFXDrawTable) == 36 * sizeof(void (*)()), "36 slots");

// The process-wide default table (software primitives; slots 17-22 and 28-35
// empty). Callers that need a variant (the DirectDraw hardware clear) copy it.
GFXDrawTable* defaultDrawTable();

// The software primitives, for callers that build their own tables.
namespace gfxdraw {
void clear(GFXSurface* s, int32_t colour);
void drawPixel(GFXSurface* s, const GFXPoint* point, int32_t colour);
void drawLine(GFXSurface* s, const GFXPoint* p0, const GFXPoint* p1, int32_t colour);
void drawEllipse(GFXSurface* s, const GFXRect* rect, int32_t colour);
void fillEllipse(GFXSurface* s, const GFXRect* rect, int32_t colour);
void drawRect(GFXSurface* s, const GFXRect* rect, int32_t colour);
void fillRect(GFXSurface* s, const GFXRect* rect, int32_t colour);
void drawBitmap(GFXSurface* s, const GFXBitmap* bitmap, const GFXPoint* destPoint, int32_t mirror);
void drawBitmapRect(GFXSurface* s, const GFXBitmap* bitmap, const GFXRect* sourceRect, const GFXPoint* destPoint,
                    int32_t mirror);
void drawBitmapStretched(GFXSurface* s, const GFXBitmap* bitmap, const GFXPoint* destPoint,
                         const GFXSize* destSize, int32_t mirror);
void drawPolygonOutline(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
void fillPolygonFlat(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
void fillPolygonSmooth(GFXSurface* s, PolygonDescriptor* polygon, int32_t colour);
void fillPolygonTextured(GFXSurface* s, PolygonDescriptor* polygon);
void fillPolygonTexturedFlat(GFXSurface* s, PolygonDescriptor* polygon);
void fillPolygonTexturedSmooth(GFXSurface* s, PolygonDescriptor* polygon);
void fillPolygonPerspective(GFXSurface* s, PolygonDescriptor* polygon);
void fillPolygonPerspectiveFlat(GFXSurface* s, PolygonDescriptor* polygon);
void fillPolygonPerspectiveSmooth(GFXSurface* s, PolygonDescriptor* polygon);
}  // namespace gfxdraw
