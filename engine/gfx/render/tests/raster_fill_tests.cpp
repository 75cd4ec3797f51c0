// Scan conversion: fill rule, winding, shared edges, sub-pixel vertices,
// clipping and bad input, for both pipelines.
#include <cstdint>
#include <random>
#include <string>

#include "raster_fixture.h"

using namespace rastertest;

namespace {

using Fill = void (*)(RasterTarget&, PolygonDescriptor&);

struct Pipeline {
  const char* name;
  Fill fill;
};
const Pipeline kPipelines[] = {{"spanlist", &fillPolygon}, {"direct", &fillPolygonDirect}};

// Draws a single-colour polygon and returns the canvas.
Canvas drawFlat(Fill fill, std::initializer_list<std::pair<int32_t, int32_t>> v, int32_t shift = 0, int32_t w = 32,
                int32_t h = 32, uint8_t colour = 1) {
  Canvas c(w, h);
  Poly p(v, 0, shift);
  p.d.colour = colour;
  RasterTarget t = c.target();
  fill(t, p.d);
  EXPECT_TRUE(c.guardsIntact());
  return c;
}

class FillRule : public RasterTest, public ::testing::WithParamInterface<Pipeline> {};

TEST_P(FillRule, TriangleRowsCoverLeftInclusiveRightExclusive) {
  Canvas c = drawFlat(GetParam().fill, {{0, 0}, {0, 10}, {10, 10}});
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      EXPECT_EQ(c.at(x, y), (y < 10 && x < y) ? 1 : 0) << x << "," << y;
}

TEST_P(FillRule, ClockwisePolygonsDrawNothing) {
  EXPECT_EQ(drawFlat(GetParam().fill, {{10, 10}, {0, 10}, {0, 0}}).count(1), 0);
  EXPECT_EQ(drawFlat(GetParam().fill, {{2, 2}, {20, 2}, {20, 20}, {2, 20}}).count(1), 0);
  EXPECT_GT(drawFlat(GetParam().fill, {{2, 2}, {2, 20}, {20, 20}, {20, 2}}).count(1), 0);
}

TEST_P(FillRule, MatchesGeometricReference) {
  struct Case {
    std::initializer_list<std::pair<int32_t, int32_t>> v;
  };
  // Vertices in eighths of a pixel (shift 3) chosen so the edge slopes are
  // exact in 16.16.
  const std::vector<std::vector<std::pair<int32_t, int32_t>>> cases = {
      {{0, 0}, {0, 80}, {80, 80}},
      {{40, 4}, {4, 132}, {132, 68}},
      {{12, 12}, {12, 140}, {204, 140}, {204, 12}},
      {{100, 0}, {0, 128}, {100, 192}, {228, 64}},
      {{3, 5}, {3, 37}, {35, 37}},
  };
  for (const auto& vs : cases) {
    Canvas c(32, 32);
    Poly p({}, 0, 3);
    for (size_t i = 0; i < vs.size(); ++i) p.pts[i] = {vs[i].first, vs[i].second, 1, 1.0f};
    p.d.count = int32_t(vs.size());
    RasterTarget t = c.target();
    GetParam().fill(t, p.d);
    RefCoverage ref;
    for (auto [x, y] : vs) ref.v.push_back({x / 8.0, y / 8.0});
    int32_t wrong = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) wrong += c.at(x, y) != (ref.covered(x, y) ? 1 : 0);
    EXPECT_EQ(wrong, 0) << "polygon starting " << vs[0].first << "," << vs[0].second;
    EXPECT_TRUE(c.guardsIntact());
  }
}

TEST_P(FillRule, SubPixelVertexAtOneAndAHalfStartsAtPixelTwo) {
  Canvas c = drawFlat(GetParam().fill, {{12, 0}, {12, 80}, {80, 80}, {80, 0}}, 3);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(c.at(x, y), (y < 10 && x >= 2 && x < 10) ? 1 : 0) << x << "," << y;
}

// Triangles sharing an edge: every pixel of the pair is drawn exactly once,
// and the pair covers exactly what the quad they form covers.
TEST_P(FillRule, SharedEdgesDrawnOnce) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> coord(-40, 300);
  int32_t tested = 0;
  for (int iter = 0; iter < 400; ++iter) {
    int32_t ax = coord(rng), ay = coord(rng), bx = coord(rng), by = coord(rng);
    int32_t cx = coord(rng), cy = coord(rng), dx = coord(rng), dy = coord(rng);
    // Keep convex counter-clockwise quads a b c d (screen y down).
    auto cross = [](int64_t ox, int64_t oy, int64_t px, int64_t py, int64_t qx, int64_t qy) {
      return (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
    };
    int64_t c1 = cross(ax, ay, bx, by, cx, cy), c2 = cross(bx, by, cx, cy, dx, dy);
    int64_t c3 = cross(cx, cy, dx, dy, ax, ay), c4 = cross(dx, dy, ax, ay, bx, by);
    if (!((c1 < 0 && c2 < 0 && c3 < 0 && c4 < 0))) continue;
    ++tested;
    Canvas one(40, 40), two(40, 40), quad(40, 40);
    {
      Poly p({{ax, ay}, {bx, by}, {cx, cy}}, 0, 3);
      RasterTarget t = one.target();
      GetParam().fill(t, p.d);
    }
    {
      Poly p({{ax, ay}, {cx, cy}, {dx, dy}}, 0, 3);
      RasterTarget t = two.target();
      GetParam().fill(t, p.d);
    }
    {
      Poly p({{ax, ay}, {bx, by}, {cx, cy}, {dx, dy}}, 0, 3);
      RasterTarget t = quad.target();
      GetParam().fill(t, p.d);
    }
    int32_t overlap = 0, mismatch = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        int32_t n = one.at(x, y) + two.at(x, y);
        overlap += n > 1;
        mismatch += (n > 0) != (quad.at(x, y) > 0);
      }
    EXPECT_EQ(overlap, 0) << "iteration " << iter;
    EXPECT_EQ(mismatch, 0) << "iteration " << iter;
  }
  EXPECT_GT(tested, 20);
}

TEST_P(FillRule, ClipRectangleCutsPolygons) {
  // Entirely outside: nothing.
  EXPECT_EQ(drawFlat(GetParam().fill, {{40, 40}, {40, 60}, {60, 60}}).count(1), 0);
  // Crossing every side of a narrowed clip rectangle: exactly the reference
  // pixels inside it.
  Canvas c(32, 32);
  Poly p({{-100, 5}, {10, 200}, {250, 100}, {12, -300}});
  RasterTarget t = c.target();
  t.clipRect[0] = 4;
  t.clipRect[1] = 3;
  t.clipRect[2] = 20;
  t.clipRect[3] = 25;
  GetParam().fill(t, p.d);
  RefCoverage ref{{{-100, 5}, {10, 200}, {250, 100}, {12, -300}}};
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      bool in = x >= 4 && x <= 20 && y >= 3 && y <= 25 && ref.covered(x, y);
      EXPECT_EQ(c.at(x, y), in ? 1 : 0) << x << "," << y;
    }
  EXPECT_TRUE(c.guardsIntact());
}

// An edge from beyond the left side to beyond the right side keeps the part
// of the polygon that lies between them. (Rows near the clipped corners
// differ from the exact shape by the truncation of the new vertices, so the
// comparison stops above them.)
TEST_P(FillRule, EdgeAcrossBothSidesKeepsItsInside) {
  Canvas c = drawFlat(GetParam().fill, {{-100, 0}, {50, 30}, {200, 0}}, 0, 32, 32);
  RefCoverage ref{{{-100, 0}, {50, 30}, {200, 0}}};
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(c.at(x, y), ref.covered(x, y) ? 1 : 0) << x << "," << y;
  EXPECT_EQ(c.at(0, 0), 1);
  EXPECT_EQ(c.at(31, 0), 1);
}

TEST_P(FillRule, DegenerateAndHostileInputDrawsNothingOutside) {
  Fill fill = GetParam().fill;
  EXPECT_EQ(drawFlat(fill, {{0, 0}, {10, 10}}).count(1), 0);                  // two vertices
  EXPECT_EQ(drawFlat(fill, {{0, 0}, {10, 10}, {20, 20}}).count(1), 0);        // collinear
  EXPECT_EQ(drawFlat(fill, {{5, 5}, {5, 5}, {5, 5}}).count(1), 0);            // one point
  EXPECT_EQ(drawFlat(fill, {{0, 8}, {30, 8}, {15, 8}, {2, 8}}).count(1), 0);  // one row
  // Far outside in every direction, with and without clipping.
  const int32_t big = 2000000000;
  for (bool clip : {true, false}) {
    Canvas c(32, 32);
    Poly p({{-big, -big}, {-big, big}, {big, big}, {big, -big}});
    RasterTarget t = c.target();
    t.clipEnabled = clip;
    fill(t, p.d);
    EXPECT_TRUE(c.guardsIntact());
    EXPECT_EQ(c.count(1), 32 * 32) << "clip " << clip;
    Poly q({{-big, 10}, {5, big}, {big, -big}}, 0, 3);
    fill(t, q.d);
    EXPECT_TRUE(c.guardsIntact());
  }
  // A clip rectangle larger than the surface, and one that is empty.
  {
    Canvas c(16, 16, 20);
    Poly p({{-5, -5}, {-5, 40}, {40, 40}, {40, -5}});
    RasterTarget t = c.target();
    t.clipRect[0] = -10;
    t.clipRect[1] = -10;
    t.clipRect[2] = 100;
    t.clipRect[3] = 100;
    fill(t, p.d);
    EXPECT_TRUE(c.guardsIntact());
    EXPECT_EQ(c.count(1), 16 * 16);
    Canvas e(16, 16);
    RasterTarget te = e.target();
    te.clipRect[0] = 10;
    te.clipRect[2] = 5;
    fill(te, p.d);
    EXPECT_EQ(e.count(1), 0);
  }
  // Too many vertices and null records.
  {
    Canvas c(32, 32);
    Poly p({{0, 0}, {0, 10}, {10, 10}});
    p.d.count = 13;
    RasterTarget t = c.target();
    fill(t, p.d);
    p.d.count = 3;
    p.pp[1] = nullptr;
    fill(t, p.d);
    EXPECT_EQ(c.count(1), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, FillRule, ::testing::ValuesIn(kPipelines),
                         [](const auto& info) { return std::string(info.param.name); });

using SpanPool = RasterTest;

TEST_F(SpanPool, MoreRowsThanThePoolAreCut) {
  ASSERT_TRUE(allocateSpanPool(10));
  Canvas c(8, 40);
  Poly p({{0, 0}, {0, 40}, {8, 40}, {8, 0}});
  RasterTarget t = c.target();
  fillPolygon(t, p.d);
  EXPECT_TRUE(c.guardsIntact());
  for (int32_t y = 0; y < 40; ++y) EXPECT_EQ(c.at(3, y), y < 9 ? 1 : 0) << y;
  EXPECT_EQ(gSpanList.rows, 9);
  EXPECT_EQ(gSpanList.remaining, 0);
  // The direct pipeline needs no pool.
  Canvas d(8, 40);
  RasterTarget td = d.target();
  fillPolygonDirect(td, p.d);
  EXPECT_EQ(d.count(1), 8 * 40);
}

TEST_F(SpanPool, NoPoolDrawsNothing) {
  freeSpanPool();
  Canvas c(8, 8);
  Poly p({{0, 0}, {0, 8}, {8, 8}});
  RasterTarget t = c.target();
  fillPolygon(t, p.d);
  EXPECT_EQ(c.count(1), 0);
  EXPECT_FALSE(allocateSpanPool(1));
}

// Edges taller and spans wider than the reciprocal tables (1199) are drawn
// whole.
TEST_F(SpanPool, EdgesAndSpansBeyondTheReciprocalTables) {
  Canvas c(1500, 1300);
  Poly p({{0, 0}, {0, 1300}, {1500, 1300}, {1500, 0}}, PolyHazed);
  for (auto& s : p.sh) s.haze = 0x8000;
  RasterTarget t = c.target();
  fillPolygon(t, p.d);  // no palette: drawn without haze
  EXPECT_EQ(c.count(1), 1500 * 1300);
  EXPECT_TRUE(c.guardsIntact());
}

TEST(Reciprocals, TablesAndBeyond) {
  EXPECT_EQ(reciprocalFixed(0), 65536);
  EXPECT_EQ(reciprocalFixed(3), 21845);
  EXPECT_FLOAT_EQ(reciprocalFloat(7), 1.0f / 7.0f);
  EXPECT_EQ(reciprocalFixed(5000), 65536 / 5000);
  EXPECT_FLOAT_EQ(reciprocalFloat(5000), 1.0f / 5000.0f);
}

}  // namespace
