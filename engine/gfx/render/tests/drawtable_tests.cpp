// The draw-primitive table on memory surfaces: clear, lines (run slices and
// clipping), rectangles, ellipses, bitmap blits (kinds, mirroring, clipping,
// stretching), lastRect and the polygon entries.
#include <memory>
#include <random>
#include <set>

#include "gfx/render/drawtable.h"
#include "gfx/render/surface.h"
#include "gfx/resource/palette.h"
#include "raster_fixture.h"

using namespace rastertest;

namespace {

// A memory surface over a guarded canvas, locked for drawing.
struct Target {
  Canvas canvas;
  GFXBitmap bitmap;
  GFXMemSurface* surface = nullptr;
  // Taken directly from defaultDrawTable(), not from the surface's class, so
  // GFXMemSurface::setDrawTable has no influence on these tests.
  GFXDrawTable* table = defaultDrawTable();
  Target(int32_t w, int32_t h, int32_t stride = 0, uint8_t fill = 0) : canvas(w, h, stride, fill) {
    bitmap.width = w;
    bitmap.height = h;
    // Read back from the canvas, because the `stride` parameter may be the default 0.
    bitmap.stride = canvas.stride;
    bitmap.bitDepth = 8;
    bitmap.pixels = canvas.pixels();
    // makeSurface copies the size and derives the clip rectangle from the bitmap, so the fields
    // above have to be filled in first.
    surface = makeSurface(&bitmap);
    lockPixels(surface);
  }
  // The surface must be unlocked while it still exists. Deleting it leaves the bitmap alone, and
  // the bitmap drops its pointer because the canvas owns the pixels.
  ~Target() {
    unlockPixels(surface);
    delete surface;
    bitmap.pixels = nullptr;
  }
  // A set ignores the order of drawing, so results can be compared directly with a hand-written
  // list or with another canvas.
  std::set<std::pair<int32_t, int32_t>> pixelsOf(uint8_t v) const {
    std::set<std::pair<int32_t, int32_t>> s;
    for (int32_t y = 0; y < canvas.height; ++y)
      for (int32_t x = 0; x < canvas.width; ++x)
        if (canvas.at(x, y) == v) s.insert({x, y});
    return s;
  }
  void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c = 1) {
    GFXPoint a{x0, y0}, b{x1, y1};
    table->drawLine(surface, &a, &b, c);
  }
};

bool sameRect(const GFXRect& a, const GFXRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class DrawTable : public RasterTest {};

TEST_F(DrawTable, DefaultTableSlots) {
  const GFXDrawTable* t = defaultDrawTable();
  // Views the table as a plain array of function pointers, so slots are numbered in the order the
  // struct declares them. Inserting a member in the middle shifts the numbers after it.
  auto slots = reinterpret_cast<void (*const*)()>(t);
  for (int i = 0; i < 36; ++i) {
    // Slots 17..22 and 28..35 must be null, 14 in all; the other 22 must be filled.
    bool empty = (i >= 17 && i <= 22) || i >= 28;
    EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
  }
}

TEST_F(DrawTable, ClearLeavesBytesBeyondWidthAlone) {
  {
    // A stride of 40 leaves 10 bytes after each 30-pixel row, more than rounding up to a multiple
    // of 4 would need, so clear has to go row by row.
    Target t(30, 4, 40);
    t.table->clear(t.surface, 0x7F);
    EXPECT_EQ(t.canvas.count(0x7F), 30 * 4);
    EXPECT_TRUE(t.canvas.guardsIntact());
  }
  {
    // Rows padded only to the next multiple of 4: one block, padding included.
    Target t(30, 4, 32);
    t.table->clear(t.surface, 0x7F);
    // Runs to x = 31, past the width of 30 but within the stride, to see that the two padding
    // bytes were written too.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(t.canvas.at(x, y), 0x7F);
  }
}

TEST_F(DrawTable, LinesAreRunSlices) {
  using Pixels = std::set<std::pair<int32_t, int32_t>>;
  struct Case {
    int32_t x0, y0, x1, y1;
    Pixels want;
  };
  const Case cases[] = {
      {0, 0, 9, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
      {0, 0, 0, 9, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}}},
      // Runs of 3, 2, 3, 2 pixels.
      {0, 0, 9, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 3}}},
      {9, 3, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 3}}},
      // Steep: columns 0, 0, 1, 1, 1, 2, 2, 3, 3, 3.
      {0, 0, 3, 9, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {3, 7}, {3, 8}, {3, 9}}},
      {4, 4, 4, 4, {{4, 4}}},
  };
  for (const Case& c : cases) {
    Target t(16, 16);
    t.line(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(t.pixelsOf(1), c.want) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    // lastRect is expected in sorted order even for the line drawn backwards: (9, 3) to (0, 0)
    // gives {0, 0, 9, 3}.
    GFXRect box{std::min(c.x0, c.x1), std::min(c.y0, c.y1), std::max(c.x0, c.x1), std::max(c.y0, c.y1)};
    EXPECT_TRUE(sameRect(t.surface->lastRect, box));
  }
}

// Any segment: one run per row, both ends drawn, runs of two lengths that
// differ by one, rows connected, and the same pixels in both directions.
TEST_F(DrawTable, LinePropertiesInEveryDirection) {
  // The fixed seed makes a failing segment come up again on the next run.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> coord(0, 47);
  for (int iter = 0; iter < 300; ++iter) {
    int32_t x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
    Target a(48, 48), b(48, 48);
    a.line(x0, y0, x1, y1);
    b.line(x1, y1, x0, y0);
    ASSERT_EQ(a.pixelsOf(1), b.pixelsOf(1));
    ASSERT_EQ(a.canvas.at(x0, y0), 1);
    ASSERT_EQ(a.canvas.at(x1, y1), 1);
    const int32_t top = std::min(y0, y1), bottom = std::max(y0, y1);
    // Counts as steep when the column distance does not exceed the row distance. (0, 0) to (9, 3)
    // has 9 against 4 rows and is not steep; a 45 degree line is, and skips the run length check
    // below.
    const bool steep = std::abs(x1 - x0) < bottom - top + 1;
    std::set<int32_t> lengths;
    int32_t prevL = 0, prevR = 0;
    for (int32_t y = 0; y < 48; ++y) {
      // -1 marks a row in which no pixel has been seen yet.
      int32_t l = -1, r = -1, n = 0;
      for (int32_t x = 0; x < 48; ++x)
        if (a.canvas.at(x, y)) {
          if (l < 0) l = x;
          r = x;
          ++n;
        }
      if (y < top || y > bottom) {
        ASSERT_EQ(n, 0);
        continue;
      }
      // Holds only without gaps: pixels at 3, 4 and 6 give n = 3, but r - l + 1 = 4.
      ASSERT_EQ(n, r - l + 1) << "one run per row";
      if (y > top) {
        // Runs may overlap or touch diagonally. After a run 0..2 the next may start at 3 (3 <= 2 +
        // 1), while a start at 4 would leave a hole.
        ASSERT_TRUE(l <= prevR + 1 && r >= prevL - 1) << "rows connected";
      }
      // Interior runs (the end runs may be cut short).
      if (y > top && y < bottom) lengths.insert(n);
      prevL = l;
      prevR = r;
    }
    // A line of one or two rows has no interior rows, and the set must not be empty when its ends
    // are read. The set is sorted, so the first and last elements are the shortest and longest
    // run.
    if (!steep && lengths.size() > 0) {
      ASSERT_LE(*lengths.rbegin() - *lengths.begin(), 1) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
  }
}

TEST_F(DrawTable, LineClippingAndLastRect) {
  Target t(32, 32);
  // Both edges are included, so 17 columns and 17 rows are open to drawing.
  t.surface->clipRect = {4, 4, 20, 20};
  t.line(-10, -10, 40, 40);
  // The 16.16 clipper truncates: the cut ends may sit a pixel off the
  // diagonal, never outside the rectangle.
  const GFXRect lr = t.surface->lastRect;
  EXPECT_TRUE(lr.left >= 4 && lr.top >= 4 && lr.right <= 20 && lr.bottom <= 20);
  EXPECT_TRUE(lr.left <= 5 && lr.top <= 5 && lr.right >= 19 && lr.bottom >= 19);
  auto px = t.pixelsOf(1);
  // The bounds above let the line start as late as 5 and end as early as 19, which is still 15
  // pixels.
  EXPECT_GE(px.size(), 15u);
  for (auto [x, y] : px) {
    EXPECT_LE(std::abs(x - y), 1);
    EXPECT_TRUE(x >= 4 && x <= 20 && y >= 4 && y <= 20);
  }
  // Copied by value, because the next call receives the same surface and must leave its lastRect
  // unchanged.
  const GFXRect kept = t.surface->lastRect;
  // Entirely outside: nothing drawn, lastRect kept.
  t.line(25, 0, 30, 10, 2);
  EXPECT_EQ(t.canvas.count(2), 0);
  EXPECT_TRUE(sameRect(t.surface->lastRect, kept));
  // Far outside end points, clipping off: cut to the pixels.
  t.surface->flags &= ~GFXSurface::ClipEnabled;
  t.line(-100000, 16, 100000, 16, 3);
  // The full 32 pixels of the row, not the 17 that clipRect would allow: with the flag off only
  // the surface's own edges cut the line.
  EXPECT_EQ(t.canvas.count(3), 32);
  EXPECT_TRUE(t.canvas.guardsIntact());
}

TEST_F(DrawTable, RectanglesAndPixels) {
  Target t(16, 16);
  GFXRect r{2, 3, 9, 7};
  t.table->drawRect(t.surface, &r, 1);
  // The rectangle is 8 wide and 5 high with its edges included: two rows of 8, plus two sides of
  // the 3 rows between them, make 22.
  EXPECT_EQ(t.canvas.count(1), 2 * 8 + 2 * 3);
  EXPECT_TRUE(sameRect(t.surface->lastRect, r));
  // Exactly the interior of the outline above, 6 x 3 pixels.
  GFXRect f{3, 4, 8, 6};
  t.table->fillRect(t.surface, &f, 2);
  EXPECT_EQ(t.canvas.count(2), 6 * 3);
  // One-row rectangles are lines; clipped fills report the clipped area.
  GFXRect row{0, 10, 15, 10};
  t.table->fillRect(t.surface, &row, 3);
  EXPECT_EQ(t.canvas.count(3), 16);
  t.surface->clipRect = {0, 0, 5, 5};
  GFXRect big{-5, -5, 40, 40};
  t.table->fillRect(t.surface, &big, 4);
  // What remains of the large rectangle is 0..5 in both directions, 6 x 6 pixels.
  EXPECT_EQ(t.canvas.count(4), 36);
  EXPECT_TRUE(sameRect(t.surface->lastRect, {0, 0, 5, 5}));
  GFXPoint in{1, 1}, out{9, 9};
  t.table->drawPixel(t.surface, &in, 5);
  t.table->drawPixel(t.surface, &out, 5);
  // (9, 9) lies outside the clip rectangle, so only the pixel at (1, 1) appears.
  EXPECT_EQ(t.canvas.count(5), 1);
  EXPECT_TRUE(t.canvas.guardsIntact());
}

TEST_F(DrawTable, TranslucentFillThroughThePaletteMap) {
  // Declared before the Target so that it outlives the surface, which holds only a pointer and
  // never frees it.
  std::unique_ptr<GFXPalette> pal(makeFixturePalette(5, 3));
  Target t(8, 8, 0, 7);
  t.surface->palette = pal.get();
  pal->bitmapTranslucency = 1;
  GFXRect r{0, 0, 7, 7};
  t.table->fillRect(t.surface, &r, 3);
  // The row of the map is the colour drawn and the column is the pixel already there: colour 3
  // over 7 reads entry 3 * 256 + 7 = 775.
  EXPECT_EQ(t.canvas.count(pal->translucencyMap[3 * 256 + 7]), 64);
}

TEST_F(DrawTable, EllipsesAreSymmetricAndInside) {
  // Covers 29 x 15, 2 x 16, 32 x 32 (the whole canvas) and the flat case of a single row, 21 x 1.
  for (GFXRect r : {GFXRect{2, 3, 30, 17}, GFXRect{5, 5, 6, 20}, GFXRect{0, 0, 31, 31}, GFXRect{4, 9, 24, 9}}) {
    Target fill(32, 32), outline(32, 32);
    fill.table->fillEllipse(fill.surface, &r, 1);
    outline.table->drawEllipse(outline.surface, &r, 1);
    auto f = fill.pixelsOf(1), o = outline.pixelsOf(1);
    ASSERT_FALSE(f.empty());
    for (auto [x, y] : f) {
      ASSERT_TRUE(x >= r.left && x <= r.right && y >= r.top && y <= r.bottom);
      // Mirroring uses the sum of the edges: with columns 2..30, x = 5 pairs with 32 - 5 = 27.
      // This also works for even widths, which have no middle column.
      ASSERT_TRUE(f.count({r.left + r.right - x, y}) && f.count({x, r.top + r.bottom - y})) << "symmetric";
    }
    for (auto p : o) ASSERT_TRUE(f.count(p)) << "outline inside the fill";
    // The four extremes are on the outline.
    const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // The halves round down, so for the columns 5..6 the middle tested is 5.
    EXPECT_TRUE(o.count({r.left, cy}) && o.count({r.right, cy}) && o.count({cx, r.top}) && o.count({cx, r.bottom}));
    EXPECT_TRUE(sameRect(fill.surface->lastRect, r));
    // Every row of the fill is one run.
    for (int32_t y = r.top; y <= r.bottom; ++y) {
      // The start values also catch an empty row: n stays 0 while rr - l + 1 is -99, so each row
      // of the box must contain pixels.
      int32_t n = 0, l = 99, rr = -1;
      for (int32_t x = 0; x < 32; ++x)
        if (fill.canvas.at(x, y)) {
          ++n;
          l = std::min(l, x);
          rr = std::max(rr, x);
        }
      EXPECT_EQ(n, rr - l + 1);
    }
  }
  Target t(16, 16);
  t.surface->clipRect = {0, 0, 7, 15};
  // The ellipse is centred on (10, 10) with a radius of about 30. The farthest visible corner, (0,
  // 0), is only about 14 away, so the whole clipped area of 8 x 16 is inside it.
  GFXRect r{-20, -20, 40, 40};
  t.table->fillEllipse(t.surface, &r, 1);
  EXPECT_EQ(t.canvas.count(1), 8 * 16);
  EXPECT_TRUE(t.canvas.guardsIntact());
}

// A 4 x 3 source with distinct values and index 0 in one place.
struct Source {
  // The 0 at column 1, row 1 is the pixel that the transparent kinds leave out; all other values
  // differ, so any misplaced pixel shows.
  uint8_t px[3][4] = {{1, 2, 3, 4}, {5, 0, 7, 8}, {9, 10, 11, 12}};
  GFXBitmap bm;
  // The kind is passed on as the bitmap's flags, which select the way it is drawn.
  Source(int32_t kind = 0) {
    bm.width = 4;
    bm.height = 3;
    bm.stride = 4;
    bm.bitDepth = 8;
    bm.pixels = &px[0][0];
    bm.flags = kind;
  }
  // The pixels are a member array, not an allocation, so the bitmap must not hold them when it is
  // destroyed.
  ~Source() { bm.pixels = nullptr; }
};

TEST_F(DrawTable, BitmapKindsAndMirroring) {
  struct Case {
    // Bit 0 reverses the columns and bit 1 the rows; 3 does both.
    int32_t mirror;
    int kind;
    uint8_t want[3][4];
  };
  const Case cases[] = {
      {0, 0, {{1, 2, 3, 4}, {5, 0, 7, 8}, {9, 10, 11, 12}}},
      {0, 1, {{1, 2, 3, 4}, {5, 99, 7, 8}, {9, 10, 11, 12}}},
      {0, 4, {{1, 2, 3, 4}, {5, 99, 7, 8}, {9, 10, 11, 12}}},  // translucent at level 0: transparent
      {1, 0, {{4, 3, 2, 1}, {8, 7, 0, 5}, {12, 11, 10, 9}}},
      {2, 0, {{9, 10, 11, 12}, {5, 0, 7, 8}, {1, 2, 3, 4}}},
      {3, 1, {{12, 11, 10, 9}, {8, 7, 99, 5}, {4, 3, 2, 1}}},
  };
  std::unique_ptr<GFXPalette> pal(makeFixturePalette(5, 3));
  for (const Case& c : cases) {
    Source src(c.kind);
    // 99 occurs nowhere in the source, so it marks pixels that were not written.
    Target t(8, 8, 0, 99);
    t.surface->palette = pal.get();
    GFXPoint at{2, 3};
    t.table->drawBitmap(t.surface, &src.bm, &at, c.mirror);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(t.canvas.at(2 + x, 3 + y), c.want[y][x]) << c.mirror << "/" << c.kind;
    EXPECT_TRUE(sameRect(t.surface->lastRect, {2, 3, 5, 5}));
    // 12 of the 64 pixels are covered; the transparent and translucent kinds leave one of them,
    // the index 0, at 99.
    EXPECT_EQ(t.canvas.count(99), 64 - 12 + (c.kind ? 1 : 0));
  }
  // Translucent through the map, and the invisible last level.
  Source src(4);
  Target t(8, 8, 0, 20);
  t.surface->palette = pal.get();
  pal->bitmapTranslucency = 1;
  GFXPoint at{0, 0};
  t.table->drawBitmap(t.surface, &src.bm, &at, 0);
  // From level 1 on, index 0 is no longer skipped but goes through row 0 of the map like any other
  // colour.
  EXPECT_EQ(t.canvas.at(1, 1), pal->translucencyMap[0 * 256 + 20]);
  EXPECT_EQ(t.canvas.at(2, 0), pal->translucencyMap[3 * 256 + 20]);
  pal->bitmapTranslucency = pal->translucencyLevels - 1;
  Target u(8, 8, 0, 20);
  u.surface->palette = pal.get();
  u.table->drawBitmap(u.surface, &src.bm, &at, 0);
  EXPECT_EQ(u.canvas.count(20), 64);
}

TEST_F(DrawTable, BitmapClippingAndBadBitmaps) {
  Source src;
  Target t(8, 8, 0, 99);
  t.surface->clipRect = {0, 0, 5, 7};
  GFXPoint at{3, -1};
  t.table->drawBitmap(t.surface, &src.bm, &at, 0);
  // The bitmap would cover columns 3..6 and rows -1..1. Clipping leaves columns 3..5 and rows
  // 0..1, six pixels.
  EXPECT_TRUE(sameRect(t.surface->lastRect, {3, 0, 5, 1}));
  // The source row above the screen is dropped, not moved down: (3, 0) shows column 0 of source
  // row 1, and (5, 1) shows column 2 of row 2.
  EXPECT_EQ(t.canvas.at(3, 0), 5);
  EXPECT_EQ(t.canvas.at(5, 1), 11);
  EXPECT_EQ(t.canvas.count(99), 64 - 6);
  // A source rectangle reaching past the bitmap is cut to it.
  GFXRect sr{-2, -2, 10, 10};
  GFXPoint at2{0, 4};
  t.surface->clipRect = {0, 0, 7, 7};
  t.table->drawBitmapRect(t.surface, &src.bm, &sr, &at2, 0);
  // Cutting two columns and two rows off the source rectangle moves the destination by the same
  // amount, so source pixel (0, 0) lands at (0 + 2, 4 + 2).
  EXPECT_EQ(t.canvas.at(2, 6), 1);
  EXPECT_TRUE(t.canvas.guardsIntact());
  // Zero-size and pixel-less bitmaps draw nothing.
  GFXBitmap empty;
  Target e(8, 8, 0, 99);
  GFXPoint o{0, 0};
  GFXSize size{4, 4};
  e.table->drawBitmap(e.surface, &empty, &o, 0);
  e.table->drawBitmapStretched(e.surface, &empty, &o, &size, 0);
  // The pixels are still set here, so this checks the zero width by itself; the width is put back
  // below before the empty target size is tried.
  src.bm.width = 0;
  e.table->drawBitmap(e.surface, &src.bm, &o, 0);
  GFXSize none{0, 5};
  src.bm.width = 4;
  e.table->drawBitmapStretched(e.surface, &src.bm, &o, &none, 0);
  // A single count covers all four calls, since each draws on the same canvas.
  EXPECT_EQ(e.canvas.count(99), 64);
}

TEST_F(DrawTable, StretchedBlitSamplesAndClipsLikeUnclipped) {
  Source src;
  // Twice the size: every source pixel becomes a 2 x 2 block.
  Target t(16, 16, 0, 99);
  GFXPoint at{1, 1};
  GFXSize size{8, 6};
  t.table->drawBitmapStretched(t.surface, &src.bm, &at, &size, 0);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(t.canvas.at(1 + x, 1 + y), src.px[y / 2][x / 2]);
  // Odd sizes, mirrored, clipped: the visible pixels are those of the
  // unclipped blit.
  for (int32_t mirror = 0; mirror < 4; ++mirror) {
    Target full(24, 24, 0, 99), cut(24, 24, 0, 99);
    GFXPoint p{2, 3};
    // 11 x 7 is no whole multiple of 4 x 3, so source pixels repeat unevenly and a wrong starting
    // position shows up.
    GFXSize s{11, 7};
    full.table->drawBitmapStretched(full.surface, &src.bm, &p, &s, mirror);
    // The cut starts 3 columns and 2 rows into the stretched image. Sampling has to begin at that
    // offset; starting again at the source's first pixel would give a different picture.
    cut.surface->clipRect = {5, 5, 9, 8};
    cut.table->drawBitmapStretched(cut.surface, &src.bm, &p, &s, mirror);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        bool visible = x >= 5 && x <= 9 && y >= 5 && y <= 8;
        EXPECT_EQ(cut.canvas.at(x, y), visible ? full.canvas.at(x, y) : 99) << mirror;
      }
    EXPECT_TRUE(sameRect(cut.surface->lastRect, {5, 5, 9, 8}));
    // Mirroring writes the rows right to left: the last column of the
    // source lands at the left edge.
    if (mirror & 1) {
      // (2, 3) is the top left of the destination. With columns reversed it shows the end of a
      // source row: 4 from the first row, or 12 from the last when the rows are reversed too.
      EXPECT_EQ(full.canvas.at(2, 3), (mirror & 2) ? 12 : 4);
    }
  }
}

TEST_F(DrawTable, PolygonEntriesSetModeBitsAndColour) {
  struct Case {
    int slot;
    uint32_t bits;
  };
  // 65536 bytes make one page of 256 x 256. The value 40 keeps the texture distinct from the
  // canvas's 0.
  std::vector<uint8_t> tex(65536, 40);
  GFXBitmap page;
  page.width = page.height = page.stride = 256;
  page.bitDepth = 8;
  page.pixels = tex.data();
  std::unique_ptr<GFXPalette> pal(makeFixturePalette(5, 3));
  for (Case c : {Case{12, 0}, Case{13, 0x1}, Case{14, 0x2}, Case{15, 0x12}, Case{16, 0x3}, Case{23, 0x6},
                 Case{24, 0x16}, Case{25, 0x7}}) {
    Target t(16, 16);
    t.surface->palette = pal.get();
    Poly p({{0, 0}, {0, 8}, {8, 8}, {8, 0}}, 0x800, 0);
    for (auto& s : p.sh) s.red = s.green = s.blue = 0xFFFF;
    p.d.texture = &page;
    GFXDrawTable* tb = t.table;
    switch (c.slot) {
      case 12: tb->fillPolygonFlat(t.surface, &p.d, 33); break;
      case 13: tb->fillPolygonSmooth(t.surface, &p.d, 33); break;
      case 14: tb->fillPolygonTextured(t.surface, &p.d); break;
      case 15: tb->fillPolygonTexturedFlat(t.surface, &p.d); break;
      case 16: tb->fillPolygonTexturedSmooth(t.surface, &p.d); break;
      case 23: tb->fillPolygonPerspective(t.surface, &p.d); break;
      case 24: tb->fillPolygonPerspectiveFlat(t.surface, &p.d); break;
      case 25: tb->fillPolygonPerspectiveSmooth(t.surface, &p.d); break;
    }
    // The entry writes its mode into the caller's descriptor: the 0x800 given is kept and the mode
    // bits are added.
    EXPECT_EQ(p.d.flags, 0x800u | c.bits) << c.slot;
    // Corners at 0 and 8 cover 8 pixels each way, not 9, so 64 of the 256 pixels change.
    EXPECT_EQ(t.canvas.count(0), 256 - 64) << c.slot;
    // Only slots 12 and 13 take a colour argument, which they store in the descriptor.
    if (c.slot <= 13) {
      EXPECT_EQ(p.d.colour, 33);
    }
    EXPECT_TRUE(t.canvas.guardsIntact());
  }
  // Forced and allowed bits of the surface.
  Target t(16, 16);
  t.surface->forcedPolyFlags = 0x8;
  t.surface->allowedPolyFlags = ~0x2u;
  Poly p({{0, 0}, {0, 8}, {8, 8}});
  t.table->fillPolygonTextured(t.surface, &p.d);  // texture taken away: single colour
  // The textured entry asks for 0x2, the allowed mask removes it and the forced 0x8 is added. The
  // polygon carries no texture, so drawing it depends on the bit being gone.
  EXPECT_EQ(p.d.flags, 0x8u);
  // A texture that is not a 256 x 256 page draws nothing.
  Target u(16, 16);
  GFXBitmap small;
  small.width = small.height = small.stride = 16;
  small.bitDepth = 8;
  // The memory behind it is a full page, so it is the declared size of 16 x 16 alone that must
  // stop the drawing.
  small.pixels = tex.data();
  Poly q({{0, 0}, {0, 8}, {8, 8}});
  q.d.texture = &small;
  u.table->fillPolygonTextured(u.surface, &q.d);
  EXPECT_EQ(u.canvas.count(0), 256);
  // Both bitmaps point into the vector, which frees the memory itself, so they let go of it before
  // they are destroyed.
  page.pixels = nullptr;
  small.pixels = nullptr;
}

TEST_F(DrawTable, PolygonOutlineThroughSubPixelPoints) {
  Target t(16, 16);
  // With 3 as the last argument the coordinates are in eighths of a pixel: 8 lands on pixel 1 and
  // 80 on pixel 10.
  Poly p({{8, 8}, {8, 80}, {80, 80}}, 0, 3);
  t.table->drawPolygonOutline(t.surface, &p.d, 4);
  EXPECT_EQ(t.canvas.at(1, 1), 4);
  EXPECT_EQ(t.canvas.at(1, 10), 4);
  EXPECT_EQ(t.canvas.at(10, 10), 4);
  // Lies on the edge from the last point back to the first, so the outline has to be closed.
  EXPECT_EQ(t.canvas.at(5, 5), 4);
  // Lies inside the triangle and must stay untouched: only the edges are drawn.
  EXPECT_EQ(t.canvas.at(3, 8), 0);
}

}  // namespace
