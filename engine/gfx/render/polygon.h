// Polygon hand-off records and the polygon rasterizer.
//
// The 3D side projects vertices into ProjectedPoints, lights them into
// ShadeSlots, fills a PolygonDescriptor and calls a polygon entry of the
// surface's draw table; the entry ends in fillPolygon (span-list pipeline) or
// fillPolygonDirect (direct pipeline, single-colour polygons).
//
// The rasterizer itself works on a RasterTarget: the locked pixels of a
// surface, its clip rectangle and polygon-flag masks, and the palette's shade
// and translucency maps as raw pointers. The surface-level entry points fill a
// RasterTarget from a GFXSurface and its palette and call the same code.
#pragma once

#include <cstdint>

class GFXSurface;
class GFXBitmap;

// Polygon flag bits.
enum GFXPolygonFlags : uint32_t {
  PolySmooth = 0x1,        // per-vertex light interpolated across the polygon
  PolyTextured = 0x2,      // textured
  PolyPerspective = 0x4,   // perspective-correct texture coordinates (with 0x2)
  PolyTransparent = 0x8,   // texel value 0 is not drawn
  PolyFlatLit = 0x10,      // one light level for the whole polygon, shade slot 0
  PolyTranslucent = 0x20,  // drawn through the translucency table of slot 0's level
  PolyHazed = 0x40,        // per-vertex haze values from the shade slots' haze words
  PolyHazeInterpolated = 0x200,  // haze interpolated as the per-pixel value
  PolySubPixel = 0x800,    // vertex x and y carry subPixelShift fractional bits
};

// Texture coordinates in texture units (1.0 = the full texture; it repeats).
struct Vector2 {
  float u;
  float v;
};

// A projected vertex: screen x and y (shifted left by the sub-pixel shift when
// the polygon has PolySubPixel), camera-space depth and inverse depth.
struct ProjectedPoint {
  int32_t x;
  int32_t y;
  int32_t depth;
  float inverseDepth;
};

// Lighting of one vertex. The rasterizer writes intensity from red, green and
// blue; the terrain writes the haze word (a 16-bit fraction).
struct ShadeSlot {
  int32_t intensity;
  int32_t haze;
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t translucency;
};

// The polygon hand-off. For textured polygons `texture` is the 256 x 256 page
// bitmap; for untextured ones the draw-table entry stores the colour index in
// `colour`.
struct PolygonDescriptor {
  ProjectedPoint** vertices = nullptr;
  Vector2** texCoords = nullptr;
  ShadeSlot** shades = nullptr;
  int32_t count = 0;
  uint32_t flags = 0;
  const GFXBitmap* texture = nullptr;
  int32_t colour = 0;
  int32_t subPixelShift = 0;
};

// Largest vertex count a polygon may have before clipping (each clip pass can
// add vertices; a pass holds 16).
constexpr int kMaxPolygonVertices = 12;
constexpr int kClipVertexCapacity = 16;

// Surface flag: primitives clip against clipRect.
constexpr uint32_t kSurfaceClipEnabled = 0x1;

// Everything the rasterizer needs of a locked surface and its palette.
struct RasterTarget {
  uint8_t* pixels = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool clipEnabled = true;
  int32_t clipRect[4] = {0, 0, 0, 0};  // inclusive left, top, right, bottom
  uint32_t forcedPolyFlags = 0;
  uint32_t allowedPolyFlags = 0xFFFFFFFFu;

  // Palette maps (null when the palette has none).
  const uint8_t* shadeMap = nullptr;
  int32_t shadeBits = 0;
  int32_t hazeBits = 0;
  int32_t hazeLevel = 0;
  const uint8_t* translucencyMap = nullptr;
  int32_t translucentFirst = 0;
  int32_t translucentCount = 0;
  int32_t translucencyLevels = 0;

  // Texture page of the polygon being drawn (filled from the descriptor's
  // texture bitmap by the surface entry points): 256 x 256 texels, rows of 256.
  const uint8_t* texels = nullptr;
};

// Fills `target` from a locked surface, its palette and (when textured) the
// polygon's texture. False when the surface cannot be drawn into (not locked,
// not 8 bits) or a textured polygon's texture is not a 256 x 256 page.
bool makeRasterTarget(GFXSurface* surface, const PolygonDescriptor* polygon, RasterTarget& target);

// The span-list pipeline: clip, set up, build the SpanList, draw it with the
// span routine of the polygon's mode.
void fillPolygon(RasterTarget& target, PolygonDescriptor& polygon);
// The direct pipeline: each scanline's span is drawn as soon as it is known.
void fillPolygonDirect(RasterTarget& target, PolygonDescriptor& polygon);

// Surface forms, as called by the draw table (surface locked by the caller).
void fillPolygon(GFXSurface* surface, PolygonDescriptor* polygon);
void fillPolygonDirect(GFXSurface* surface, PolygonDescriptor* polygon);

// Constant per-pixel gradients of a polygon, from its first three vertices.
struct PolygonGradients {
  float dUdx = 0, dVdx = 0, dWdx = 0;
  int32_t dIdx = 0;
  int32_t dHdx = 0;
};

// Working vertex of the clipper: position in vertex units, scaled texture
// coordinates, inverse depth, intensity and haze word.
struct ClipVertex {
  int32_t x, y;
  float w;
  float u, v;
  int32_t intensity;
  int32_t haze;
};

// Clips a polygon of `count` vertices against the rectangle (inclusive pixel
// bounds, in pixels) in two passes, left/right then top/bottom. `shift` is the
// number of fractional bits of x and y. Returns the vertex count of the result
// in `out` (at most kClipVertexCapacity), 0 when nothing is left or the result
// would not fit.
int clipPolygonVertices(const ClipVertex* in, int count, const int32_t rect[4], int shift, uint32_t flags,
                        ClipVertex* out);

// Gradients from vertices 0, 1, 2 (x, y in vertex units with `shift`
// fractional bits). A zero determinant gives zero gradients.
PolygonGradients computeGradients(const ClipVertex* v, int shift, uint32_t flags);
