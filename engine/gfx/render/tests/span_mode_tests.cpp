// Span routines of every supported mode, on the constant-gradient path
// (triangles) and the general path (quads), against a reference that
// evaluates the per-pixel rule from exact attribute planes. Also: the
// perspective run split, the hazed single-colour pairs, the direct pipeline.
#include <memory>
#include <string>

#include "gfx/resource/palette.h"
#include "raster_fixture.h"

using namespace rastertest;

namespace {

constexpr int32_t kSize = 20;
constexpr uint8_t kColour = 12;  // inside the translucent range 10..25

uint8_t texelAt(int32_t s, int32_t t) {
  return (((s >> 5) + (t >> 5)) % 3 == 0) ? 0 : uint8_t(10 + ((s * 3 + t * 5) & 15));
}
uint8_t background(int32_t x, int32_t y) { return uint8_t(10 + ((x * 3 + y) % 16)); }

struct Fixture {
  std::unique_ptr<GFXPalette> palette{makeFixturePalette(5, 3)};
  std::vector<uint8_t> texture = std::vector<uint8_t>(65536);
  Fixture() {
    for (int32_t t = 0; t < 256; ++t)
      for (int32_t s = 0; s < 256; ++s) texture[size_t(t) * 256 + size_t(s)] = texelAt(s, t);
  }
  void attach(RasterTarget& t) const {
    t.shadeMap = palette->shadeMap;
    t.shadeBits = palette->shadeBits;
    t.hazeBits = palette->hazeBits;
    t.hazeLevel = 2;
    t.translucencyMap = palette->translucencyMap;
    t.translucentFirst = palette->translucentFirst;
    t.translucentCount = palette->translucentCount;
    t.translucencyLevels = palette->translucencyLevels;
    t.texels = texture.data();
  }
  const uint8_t* hazeBase(int32_t hazeLevel) const { return palette->shadeRow(hazeLevel, 0); }
};

// Attribute planes in pixels: texel coordinates (with half-texel offsets and
// whole repeats, so they wrap), light in 16.16 levels.
double texU(double x, double) { return 3.5 * 256 + 0.5 + 16 * x; }
double texV(double, double y) { return 0.5 + 8 * y - 512; }
int64_t lightAt(int32_t x, int32_t y) { return 0x80000 + 0x4000 * x + 0x8000 * y; }

void setVertex(Poly& p, int i, int32_t x, int32_t y) {
  p.pts[i] = {x, y, 100, 1.0f};
  p.tc[i] = {float(texU(x, y) / 256.0), float(texV(x, y) / 256.0)};
  int32_t intensity = int32_t(lightAt(x, y) >> 5);  // shadeBits 5
  p.sh[i].red = p.sh[i].green = p.sh[i].blue = intensity;
  p.sh[i].translucency = 1;
}

struct ModeCase {
  const char* name;
  uint32_t flags;
};

const ModeCase kModes[] = {
    {"colour", 0x0},           {"colourSmooth", 0x1},     {"colourFlatLit", 0x10},  {"colourFlatSmooth", 0x11},
    {"texel", 0x2},            {"texelLit", 0x3},         {"persp", 0x6},           {"perspLit", 0x7},
    {"texelSkip", 0xA},        {"perspSkip", 0xE},        {"perspSkipLit", 0xF},    {"texelFlat", 0x12},
    {"perspFlat", 0x16},       {"texelFlatSkip", 0x1A},   {"perspFlatSkip", 0x1E},  {"colourTranslucent", 0x20},
    {"texelTranslucent", 0x22}, {"texelTranslucentSkip", 0x2A}, {"perspTranslucent", 0x26},
    {"perspTranslucentSkip", 0x2E},
};

// The per-pixel rule of the mode.
uint8_t expected(const Fixture& f, uint32_t flags, int32_t x, int32_t y, uint8_t bg) {
  const GFXPalette& pal = *f.palette;
  const uint8_t* base = f.hazeBase(2);
  const uint8_t* flatRow = base + (((0x8000 * 31) >> 16) << 8);  // slot 0 intensity 0x8000 -> level 15
  const uint8_t* trans = pal.translucencyMap;                    // level 1, row 0 = colour 10
  const int32_t level = int32_t(lightAt(x, y) >> 16);
  if (!(flags & PolyTextured)) {
    if (flags & PolyTranslucent) return trans[(kColour - 10) * 256 + bg];
    if ((flags & 0x11) == 0x1) return base[(level << 8) + kColour];
    return kColour;
  }
  int32_t s = int32_t(std::floor(texU(x, y))) & 255, t = int32_t(std::floor(texV(x, y))) & 255;
  uint8_t texel = texelAt(s, t);
  if (flags & PolyTranslucent) return texel == 0 ? bg : trans[(texel - 10) * 256 + bg];
  if ((flags & PolyTransparent) && texel == 0) return bg;
  if (flags & PolyFlatLit) return flatRow[texel];
  if (flags & PolySmooth) return base[(level << 8) + texel];
  return texel;
}

class SpanModes : public RasterTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpanModes, TriangleAndQuadMatchTheRule) {
  Fixture f;
  ASSERT_NE(f.palette, nullptr);
  const uint32_t flags = GetParam().flags;
  for (int shape = 0; shape < 2; ++shape) {
    Canvas c(kSize, kSize);
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) c.set(x, y, background(x, y));
    Poly p({}, flags);
    setVertex(p, 0, 0, 0);
    setVertex(p, 1, 0, 16);
    setVertex(p, 2, 16, 16);
    setVertex(p, 3, 16, 0);
    p.d.count = shape == 0 ? 3 : 4;
    p.d.colour = kColour;
    p.sh[0].red = p.sh[0].green = p.sh[0].blue = 0x8000;
    if (flags & PolySmooth) setVertex(p, 0, 0, 0);  // per-vertex light needs slot 0 on the plane
    RasterTarget t = c.target();
    f.attach(t);
    fillPolygon(t, p.d);
    ASSERT_TRUE(c.guardsIntact());
    int32_t wrong = 0;
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        bool in = y < 16 && x < 16 && (shape == 1 || x < y);
        uint8_t want = in ? expected(f, flags, x, y, background(x, y)) : background(x, y);
        if (c.at(x, y) != want && wrong++ < 5)
          ADD_FAILURE() << (shape ? "quad" : "triangle") << " pixel " << x << "," << y << ": got " << int(c.at(x, y))
                        << " want " << int(want);
      }
    EXPECT_EQ(wrong, 0) << (shape ? "quad" : "triangle");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SpanModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

using SpanRules = RasterTest;

TEST_F(SpanRules, DirectPipelineTexturedModes) {
  Fixture f;
  for (uint32_t flags : {0x2u, 0x3u}) {
    Canvas c(kSize, kSize);
    Poly p({}, flags);
    setVertex(p, 0, 0, 0);
    setVertex(p, 1, 0, 16);
    setVertex(p, 2, 16, 16);
    setVertex(p, 3, 16, 0);
    p.d.count = 4;
    RasterTarget t = c.target();
    f.attach(t);
    fillPolygonDirect(t, p.d);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(int(c.at(x, y)), int(expected(f, flags, x, y, 0))) << flags << " " << x << "," << y;
  }
}

// One span of `count` pixels from x in a span list of its own.
struct OneSpan {
  Span span{};
  SpanList list{};
  explicit OneSpan(int32_t x, int32_t count) {
    span.x = x;
    span.countMinus1 = count - 1;
    list.first = &span;
    list.top = 0;
    list.rows = 1;
    list.lightRows = 32;
    list.hazeSets = 8;
  }
};

// Reference of a perspective span: runs of the given lengths, each affine
// between the exact perspective values at its ends.
std::vector<uint8_t> perspectiveReference(const std::vector<int32_t>& runs, float U, float V, float W, float dU,
                                          float dV, float dW, const uint8_t* tex) {
  std::vector<uint8_t> out;
  int32_t u = int32_t(U / W), v = int32_t(V / W);
  for (int32_t n : runs) {
    U += float(n) * dU;
    V += float(n) * dV;
    W += float(n) * dW;
    int32_t ue = int32_t(U / W), ve = int32_t(V / W);
    float r = 1.0f / float(n);
    int32_t du = int32_t(double(int64_t(ue) - u) * r), dv = int32_t(double(int64_t(ve) - v) * r);
    uint32_t uu = uint32_t(u), vv = uint32_t(v);
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(tex[((vv >> 8) & 0xFF00) | ((uu >> 16) & 0xFF)]);
      uu += uint32_t(du);
      vv += uint32_t(dv);
    }
    u = ue;
    v = ve;
  }
  return out;
}

TEST_F(SpanRules, PerspectiveRunsOfTwentyFour) {
  // A texture whose every texel differs along u, and a steep depth change so
  // the affine runs bend visibly.
  std::vector<uint8_t> tex(65536);
  for (int32_t i = 0; i < 65536; ++i) tex[size_t(i)] = uint8_t(i * 7 + (i >> 8));
  const float W = 1.0f, dW = 0.03125f, U = 0.0f, dU = 2097152.0f, V = 1048576.0f, dV = 0.0f;
  struct Case {
    int32_t x, count;
    std::vector<int32_t> runs;
  };
  for (const Case& cs : {Case{0, 25, {24, 1}}, Case{1, 30, {21, 9}}, Case{4, 24, {24}}, Case{2, 60, {22, 24, 14}}}) {
    Canvas c(96, 1);
    OneSpan s(cs.x, cs.count);
    s.span.u.f = U;
    s.span.v.f = V;
    s.span.w = W;
    s.span.du.f = dU;
    s.span.dv.f = dV;
    s.span.dw = dW;
    s.list.texels = tex.data();
    spanRoutine(6)(c.pixels(), c.stride, s.list);
    std::vector<uint8_t> want = perspectiveReference(cs.runs, U, V, W, dU, dV, dW, tex.data());
    std::vector<uint8_t> single = perspectiveReference({cs.count}, U, V, W, dU, dV, dW, tex.data());
    if (cs.runs.size() > 1) {
      EXPECT_NE(want, single) << "fixture does not show the split";
    }
    for (int32_t i = 0; i < cs.count; ++i) EXPECT_EQ(c.at(cs.x + i, 0), want[size_t(i)]) << cs.x << "+" << i;
    EXPECT_EQ(c.at(cs.x + cs.count, 0), 0);
  }
}

TEST_F(SpanRules, AdaptiveSubdivisionRunLengths) {
  EXPECT_EQ(perspectiveRunLength(1e-9f), kPerspectiveRun);
  setAdaptiveSubdivision(true);
  EXPECT_TRUE(adaptiveSubdivision());
  EXPECT_EQ(perspectiveRunLength(1e-9f), 512);                      // |dW * 2^24| < 4
  EXPECT_EQ(perspectiveRunLength(4.5f / 16777216.0f), 64);          // 4
  EXPECT_EQ(perspectiveRunLength(50.0f / 16777216.0f), 28);         // below 100
  EXPECT_EQ(perspectiveRunLength(-1000.0f / 16777216.0f), kPerspectiveRun);
  const SubdivisionStep mine[] = {{10, 100000}, {20, 0}};
  setSubdivisionTable(mine, 2);
  EXPECT_EQ(perspectiveRunLength(1e-9f), kSubdivisionTableSize);    // clamped to the table
  EXPECT_EQ(perspectiveRunLength(15.0f / 16777216.0f), 1);
  EXPECT_TRUE(setAdaptiveSubdivision(false));
  // A whole 512-pixel span in one run stays inside its row.
  setAdaptiveSubdivision(true);
  setSubdivisionTable(nullptr, 0);
  std::vector<uint8_t> tex(65536, 9);
  Canvas c(600, 1);
  OneSpan s(3, 590);
  s.span.w = 1.0f;
  s.span.du.f = 65536.0f;
  s.list.texels = tex.data();
  spanRoutine(6)(c.pixels(), c.stride, s.list);
  EXPECT_EQ(c.count(9), 590);
  EXPECT_TRUE(c.guardsIntact());
}

// Hazed single colour: bytes to the 4-byte boundary and after the last word
// per pixel, in the aligned middle the value of every second pixel twice.
TEST_F(SpanRules, HazedColourPairsInTheAlignedMiddle) {
  Fixture f;
  const int32_t shift = 5 + 8;
  const int32_t x0 = 1, count = 10, h0 = 0x1000, dh = 0x8000;
  Canvas c(20, 1);
  OneSpan s(x0, count);
  s.span.hazeStart = h0;
  s.span.hazeStep = dh;
  s.list.colour = kColour;
  s.list.shadeRow = f.hazeBase(0);
  s.list.hazeShift = shift;
  spanRoutine(0)(c.pixels(), c.stride, s.list);
  auto value = [&](int64_t h) { return f.hazeBase(0)[kColour + ((h >> 16) << shift)]; };
  for (int32_t i = 0; i < count; ++i) {
    int32_t x = x0 + i;
    int32_t sample = (x >= 4 && x < 8) ? (x & ~1) : x;  // 1..3 and 8..10 per pixel
    EXPECT_EQ(c.at(x, 0), value(h0 + int64_t(dh) * (sample - x0))) << x;
  }
  // The fixture must tell pairs from per-pixel values.
  EXPECT_NE(value(h0 + int64_t(dh) * 3), value(h0 + int64_t(dh) * 4));
}

// Terrain-style hazed single-colour polygons through the direct pipeline.
TEST_F(SpanRules, DirectHazedColour) {
  Fixture f;
  // Per-vertex haze (0x40): each row at the mean haze of its edges.
  {
    Canvas c(kSize, kSize);
    Poly p({{0, 0}, {0, 16}, {16, 16}, {16, 0}}, PolyHazed);
    for (auto& sh : p.sh) sh.haze = 0x5000;  // << 3 bits: level 2
    p.d.colour = kColour;
    RasterTarget t = c.target();
    f.attach(t);
    t.hazeLevel = 0;
    fillPolygonDirect(t, p.d);
    EXPECT_EQ(c.count(f.hazeBase(0)[kColour + (2 << 13)]), 256);
  }
  // Interpolated haze (0x240): the colour at full light through each pixel's
  // haze level, pairs in the aligned middle.
  {
    Canvas c(kSize, kSize);
    Poly p({{0, 0}, {0, 16}, {16, 16}}, PolyHazed | PolyHazeInterpolated);
    p.sh[0].haze = 0;
    p.sh[1].haze = 0;
    p.sh[2].haze = 0xC000;  // H = 0x6000 * x
    p.d.colour = kColour;
    RasterTarget t = c.target();
    f.attach(t);
    t.hazeLevel = 0;
    fillPolygonDirect(t, p.d);
    const uint8_t* full = f.palette->shadeRow(0, 31);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < y; ++x) {
        int32_t words = y / 4 * 4;  // aligned words of the span [0, y)
        int32_t sample = x < words ? (x & ~1) : x;
        ASSERT_EQ(c.at(x, y), full[kColour + (((0x6000 * sample) >> 16) << 13)]) << x << "," << y;
      }
  }
}

// Light running outside the shade map (values a caller should not produce)
// is clamped to the first and last rows.
TEST_F(SpanRules, LightOutsideTheMapIsClamped) {
  Fixture f;
  Canvas c(8, 1);
  OneSpan s(0, 8);
  s.span.lightStart = -0x30000;
  s.span.lightStep = 0x200000;
  s.list.colour = kColour;
  s.list.shadeRow = f.hazeBase(0);
  spanRoutine(1)(c.pixels(), c.stride, s.list);
  EXPECT_EQ(c.at(0, 0), f.hazeBase(0)[kColour]);
  EXPECT_EQ(c.at(7, 0), f.hazeBase(0)[(31 << 8) + kColour]);
  EXPECT_TRUE(c.guardsIntact());
}

TEST_F(SpanRules, OnlySupportedModesHaveRoutines) {
  const int supported[] = {0, 1, 2, 3, 6, 7, 10, 14, 15, 16, 17, 18, 22, 26, 30, 32, 34, 38, 42, 46};
  int count = 0;
  for (int m = 0; m < 128; ++m) count += spanRoutine(m) != nullptr;
  EXPECT_EQ(count, 2 * int(std::size(supported)));
  for (int m : supported) {
    EXPECT_NE(spanRoutine(m), nullptr) << m;
    EXPECT_NE(spanRoutine(m | 0x40), nullptr) << m;
  }
  EXPECT_EQ(spanRoutine(4), nullptr);
  EXPECT_EQ(spanRoutine(200), nullptr);
}

}  // namespace
