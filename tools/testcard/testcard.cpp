// testcard: draws every primitive of the draw table and every polygon mode of
// the rasterizer into a 640 x 480 8-bit memory surface and writes it as an
// indexed PNG.
//
//   testcard [-o FILE]     write the card to FILE (default: testcard.png)
//   testcard --help
//
// Layout: a grid of 80 x 80 cells. The first two rows hold the 2D
// primitives (pixels, lines, rectangles, ellipses, bitmaps in every draw kind
// and mirroring, stretched bitmaps, polygon outlines); the other rows hold one
// polygon mode per cell, a triangle above a quad (the constant-gradient and
// the general path), with per-vertex light running from dark at the top left
// to bright at the bottom right.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/render/drawtable.h"
#include "gfx/render/spans.h"
#include "gfx/render/surface.h"
#include "gfx/resource/palette.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480, kCell = 80;
constexpr uint8_t kBackground = 0x7F;

bool writePng(const char* path, const GFXSurface* s) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, uint32_t(s->width), uint32_t(s->height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = {s->palette->entries[i].red, s->palette->entries[i].green, s->palette->entries[i].blue};
  png_set_PLTE(png, info, colours, 256);
  png_write_info(png, info);
  for (int32_t y = 0; y < s->height; ++y) png_write_row(png, s->pixels + ptrdiff_t(y) * s->stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// Ramp starts of the palette's hues (32 shades each, dark to light).
constexpr int32_t kGrey = 10, kSand = 42, kGreen = 74, kBlue = 106, kRed = 138, kCyan = 170, kPurple = 202;

// A 256 x 256 texture page: coloured checks with a ring pattern and round
// holes (index 0) for the transparent modes.
std::unique_ptr<GFXBitmap> makeTexture(bool translucentColours) {
  std::unique_ptr<GFXBitmap> t(GFXBitmap::create(256, 256));
  if (!t) return t;
  const int32_t ramps[4] = {kSand, kGreen, kBlue, kRed};
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      int32_t cx = (x & 63) - 32, cy = (y & 63) - 32;
      int32_t r2 = cx * cx + cy * cy;
      uint8_t v;
      if (r2 < 100) {
        v = 0;
      } else if (translucentColours) {
        v = uint8_t(kGrey + ((x / 16 + y / 16) % 2 ? 15 : 4 + ((r2 >> 6) & 7)));
      } else {
        int32_t ramp = ramps[((x >> 6) + (y >> 6)) & 3];
        v = uint8_t(ramp + 12 + ((int32_t(std::sqrt(double(r2))) >> 2) & 15) + (((x >> 3) ^ (y >> 3)) & 1) * 4);
      }
      t->pixels[ptrdiff_t(y) * t->stride + x] = v;
    }
  return t;
}

struct Card {
  GFXMemSurface* surface = nullptr;
  GFXDrawTable* table = nullptr;
  GFXPalette* palette = nullptr;
  GFXBitmap* texture = nullptr;
  GFXBitmap* greyTexture = nullptr;

  // Per-polygon records.
  ProjectedPoint pts[8] = {};
  ProjectedPoint* vp[8] = {&pts[0], &pts[1], &pts[2], &pts[3], &pts[4], &pts[5], &pts[6], &pts[7]};
  Vector2 tc[8] = {};
  Vector2* tp[8] = {&tc[0], &tc[1], &tc[2], &tc[3], &tc[4], &tc[5], &tc[6], &tc[7]};
  ShadeSlot sh[8] = {};
  ShadeSlot* sp[8] = {&sh[0], &sh[1], &sh[2], &sh[3], &sh[4], &sh[5], &sh[6], &sh[7]};
  PolygonDescriptor d = {};

  GFXRect cell(int32_t col, int32_t row, int32_t inset = 4) const {
    return {col * kCell + inset, row * kCell + inset, col * kCell + kCell - 1 - inset,
            row * kCell + kCell - 1 - inset};
  }

  // Fills the descriptor with a polygon of `n` points in pixels (three
  // sub-pixel bits), texture coordinates spanning 1.5 repeats, depth rising
  // to the right, light rising to the bottom right, haze rising downward.
  void polygon(const int32_t (*xy)[2], int n, uint32_t flags, bool bitmapTexture, int32_t ox, int32_t oy) {
    std::memset(sh, 0, sizeof sh);
    for (int i = 0; i < n; ++i) {
      const double x = xy[i][0], y = xy[i][1];
      pts[i] = {int32_t((ox + x) * 8), int32_t((oy + y) * 8), 100, float(1.0 / (1.0 + x / 24.0))};
      tc[i] = {float(x / 48.0), float(y / 48.0)};
      int32_t light = int32_t(0x2000 + (x + y) * 0xD000 / 144.0);
      sh[i].red = sh[i].green = sh[i].blue = std::min(light, 0xFFFF);
      sh[i].haze = int32_t(y * 0xFFFF / 72.0);
      sh[i].translucency = 1;
    }
    d.vertices = vp;
    d.texCoords = tp;
    d.shades = sp;
    d.count = n;
    d.flags = flags | PolySubPixel;
    d.subPixelShift = 3;
    d.texture = bitmapTexture ? greyTexture : texture;
  }

  // Draws a triangle and a quad of the given entry in a cell.
  template <class Entry>
  void polygonCell(int32_t col, int32_t row, uint32_t flags, Entry entry, bool greyTex = false) {
    const GFXRect c = cell(col, row, 0);
    // A backdrop so transparency and translucency show.
    GFXRect back = cell(col, row, 2);
    table->fillRect(surface, &back, kPurple + 10);
    GFXRect stripe = {back.left, back.top + 18, back.right, back.top + 26};
    table->fillRect(surface, &stripe, kCyan + 28);
    static const int32_t tri[3][2] = {{36, 3}, {6, 36}, {72, 30}};
    static const int32_t quad[4][2] = {{6, 42}, {6, 76}, {74, 76}, {74, 40}};
    polygon(tri, 3, flags, greyTex, c.left, c.top);
    entry(&d);
    polygon(quad, 4, flags, greyTex, c.left, c.top);
    entry(&d);
  }
};

int run(const char* out) {
  if (!allocateSpanPool(kSpanPoolSize)) return 1;
  std::unique_ptr<GFXPalette> palette(makeFixturePalette(5, 3));
  std::unique_ptr<GFXMemSurface> surface(createMemSurface(kWidth, kHeight, 8));
  std::unique_ptr<GFXBitmap> texture = makeTexture(false), grey = makeTexture(true);
  if (!palette || !surface || !texture || !grey) {
    std::fprintf(stderr, "testcard: out of memory\n");
    return 1;
  }
  GFXMemSurface::setDrawTable(defaultDrawTable());
  surface->setPalette(palette.get(), 0, 256);
  lockPixels(surface.get());
  Card k;
  k.surface = surface.get();
  k.table = surface->drawTable();
  k.palette = palette.get();
  k.texture = texture.get();
  k.greyTexture = grey.get();
  GFXSurface* s = surface.get();
  GFXDrawTable* t = k.table;
  t->clear(s, kBackground);

  // Row 0: pixels, lines, rectangles, ellipses.
  {
    GFXRect c = k.cell(0, 0);
    for (int32_t y = c.top; y <= c.bottom; y += 3)
      for (int32_t x = c.left; x <= c.right; x += 3) {
        GFXPoint p{x, y};
        t->drawPixel(s, &p, kSand + ((x + y) & 31));
      }
    c = k.cell(1, 0);
    GFXPoint centre{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
    for (int i = 0; i < 24; ++i) {
      double a = i * 3.14159265358979 / 12;
      GFXPoint end{centre.x + int32_t(std::lround(34 * std::cos(a))), centre.y + int32_t(std::lround(34 * std::sin(a)))};
      t->drawLine(s, &centre, &end, kGreen + 8 + i);
    }
    c = k.cell(2, 0);
    for (int i = 0; i < 5; ++i) {
      GFXRect r{c.left + i * 7, c.top + i * 7, c.right - i * 7, c.bottom - i * 7};
      t->drawRect(s, &r, kRed + 10 + i * 4);
    }
    c = k.cell(3, 0);
    for (int i = 0; i < 4; ++i) {
      GFXRect r{c.left + i * 9, c.top + i * 9, c.right - i * 9, c.bottom - i * 9};
      t->fillRect(s, &r, kBlue + 8 + i * 6);
    }
    c = k.cell(4, 0);
    t->fillEllipse(s, &c, kCyan + 12);
    GFXRect inner{c.left + 10, c.top + 20, c.right - 10, c.bottom - 20};
    t->drawEllipse(s, &inner, kGrey + 31);
    c = k.cell(5, 0);
    for (int i = 0; i < 4; ++i) {
      GFXRect r{c.left + i * 5, c.top + i * 10, c.right - i * 5, c.bottom - i * 10};
      t->drawEllipse(s, &r, kPurple + 14 + i * 5);
    }
    // Translucent rectangle fill through the palette's map.
    c = k.cell(6, 0);
    GFXRect left{c.left, c.top, c.left + 35, c.bottom};
    t->fillRect(s, &left, kGrey + 2);
    palette->bitmapTranslucency = 1;
    GFXRect band{c.left + 10, c.top + 10, c.right, c.bottom - 10};
    t->fillRect(s, &band, kGrey + 12);
    palette->bitmapTranslucency = 0;
    // Clipped primitives: lines and an ellipse cut by a narrowed clip rect.
    c = k.cell(7, 0);
    GFXRect saved = s->clipRect;
    s->clipRect = {c.left + 8, c.top + 8, c.right - 8, c.bottom - 8};
    GFXRect clipFrame{c.left + 7, c.top + 7, c.right - 7, c.bottom - 7};
    s->clipRect = saved;
    t->drawRect(s, &clipFrame, kGrey + 20);
    s->clipRect = {c.left + 8, c.top + 8, c.right - 8, c.bottom - 8};
    GFXRect big{c.left - 20, c.top - 10, c.right + 20, c.bottom + 30};
    t->fillEllipse(s, &big, kSand + 20);
    GFXPoint a{c.left - 50, c.bottom + 40}, b{c.right + 50, c.top - 40};
    t->drawLine(s, &a, &b, kRed + 30);
    s->clipRect = saved;
  }
  // Row 1: bitmaps (opaque, transparent, translucent, mirrored, stretched),
  // polygon outline.
  {
    std::unique_ptr<GFXBitmap> bm(GFXBitmap::create(40, 30));
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        int32_t dx = x - 14, dy = y - 15;
        bm->pixels[ptrdiff_t(y) * bm->stride + x] =
            dx * dx + dy * dy < 40 ? 0 : uint8_t((x < 20 ? kRed : kBlue) + 6 + y / 2 + (x == 39 ? 10 : 0));
      }
    auto at = [&](int col, int dx, int dy) { return GFXPoint{col * kCell + dx, kCell + dy}; };
    for (int kind : {0, 1, 4}) {
      int col = kind == 0 ? 0 : kind == 1 ? 1 : 2;
      GFXRect back = k.cell(col, 1, 2);
      t->fillRect(s, &back, kGreen + 20);
      bm->flags = (bm->flags & ~GFXBitmap::DrawKindMask) | kind;
      if (kind == 4) palette->bitmapTranslucency = 0;
      GFXPoint p = at(col, 4, 6);
      t->drawBitmap(s, bm.get(), &p, 0);
      if (kind == 4) {
        palette->bitmapTranslucency = 1;
        bm->flags = (bm->flags & ~GFXBitmap::DrawKindMask) | 4;
        GFXPoint q = at(col, 30, 44);
        t->drawBitmap(s, bm.get(), &q, 0);
        palette->bitmapTranslucency = 0;
      }
    }
    bm->flags &= ~GFXBitmap::DrawKindMask;
    GFXRect back = k.cell(3, 1, 2);
    t->fillRect(s, &back, kGrey + 4);
    for (int m = 0; m < 4; ++m) {
      GFXRect src{0, 0, 19, 14};
      GFXPoint p = at(3, 4 + (m & 1) * 36, 6 + (m >> 1) * 36);
      t->drawBitmapRect(s, bm.get(), &src, &p, m);
    }
    back = k.cell(4, 1, 2);
    t->fillRect(s, &back, kGrey + 4);
    for (int m = 0; m < 4; ++m) {
      GFXPoint p = at(4, 4 + (m & 1) * 36, 6 + (m >> 1) * 36);
      t->drawBitmap(s, bm.get(), &p, m);
    }
    GFXPoint p = at(5, 2, 2);
    GFXSize size{76, 50};
    t->drawBitmapStretched(s, bm.get(), &p, &size, 0);
    GFXPoint p2 = at(5, 2, 54);
    GFXSize small{23, 23};
    bm->flags = (bm->flags & ~GFXBitmap::DrawKindMask) | 1;
    t->drawBitmapStretched(s, bm.get(), &p2, &small, 1);
    GFXPoint p3 = at(5, 30, 54);
    GFXSize wide{48, 23};
    t->drawBitmapStretched(s, bm.get(), &p3, &wide, 3);
    static const int32_t star[5][2] = {{40, 4}, {12, 76}, {76, 30}, {4, 30}, {68, 76}};
    k.polygon(star, 5, 0, false, 6 * kCell, kCell);
    t->drawPolygonOutline(s, &k.d, kSand + 28);
    static const int32_t hexagon[6][2] = {{40, 6}, {10, 22}, {10, 58}, {40, 74}, {70, 58}, {70, 22}};
    k.polygon(hexagon, 6, 0, false, 7 * kCell, kCell);
    t->fillPolygonSmooth(s, &k.d, kGreen + 20);
    k.polygon(hexagon, 6, 0, false, 7 * kCell, kCell);
    t->drawPolygonOutline(s, &k.d, kGrey + 31);
  }
  // Rows 2-5: polygon modes through the draw-table entries.
  struct Mode {
    uint32_t flags;  // bits the caller sets (transparent, translucent, haze)
    int slot;
    bool grey;
  };
  const Mode modes[] = {
      {0x0, 12, false},   {0x10, 12, false},  {0x40, 12, false},  {0x240, 12, false}, {0x250, 12, false},
      {0x0, 13, false},   {0x0, 14, false},   {0x0, 15, false},   {0x0, 16, false},   {0x8, 14, false},
      {0x8, 15, false},   {0x0, 23, false},   {0x0, 24, false},   {0x0, 25, false},   {0x8, 23, false},
      {0x8, 24, false},   {0x8, 25, false},   {0x20, 14, true},   {0x28, 23, true},   {0x20, 0, false},
      {0x10, 13, false},  {0x0, 12, false},   {0x0, 14, false},   {0x0, 16, false},
  };
  int index = 0;
  for (const Mode& m : modes) {
    int col = index % 8, row = 2 + index / 8;
    ++index;
    if (row > 4) break;
    int32_t colour = m.flags & 0x20 ? kGrey + 12 : kSand + 24;
    k.polygonCell(col, row, m.flags, [&](PolygonDescriptor* d) {
      switch (m.slot) {
        case 0:  // translucent colour: no entry of its own, straight to the span-list pipeline
          d->colour = colour;
          fillPolygon(s, d);
          break;
        case 12: t->fillPolygonFlat(s, d, colour); break;
        case 13: t->fillPolygonSmooth(s, d, colour); break;
        case 14: t->fillPolygonTextured(s, d); break;
        case 15: t->fillPolygonTexturedFlat(s, d); break;
        case 16: t->fillPolygonTexturedSmooth(s, d); break;
        case 23: t->fillPolygonPerspective(s, d); break;
        case 24: t->fillPolygonPerspectiveFlat(s, d); break;
        case 25: t->fillPolygonPerspectiveSmooth(s, d); break;
      }
    }, m.grey);
  }
  // Row 5: palette haze levels (textured lit quads at haze levels 0..7).
  for (int32_t h = 0; h < 8; ++h) {
    palette->hazeLevel = h;
    k.polygonCell(h, 5, 0x0, [&](PolygonDescriptor* d) { t->fillPolygonTexturedSmooth(s, d); });
  }
  palette->hazeLevel = 0;
  bool ok = writePng(out, s);
  unlockPixels(s);
  freeSpanPool();
  if (!ok) {
    std::fprintf(stderr, "testcard: cannot write %s\n", out);
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = "testcard.png";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: testcard [-o FILE]\n"
          "Draws every primitive and polygon mode of the 8-bit rasterizer into a\n"
          "640 x 480 surface and writes it as an indexed PNG (default testcard.png).\n");
      return 0;
    }
    if ((a == "-o" || a == "--output") && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "testcard: unknown argument '%s' (try --help)\n", a.c_str());
      return 2;
    }
  }
  return run(out);
}
