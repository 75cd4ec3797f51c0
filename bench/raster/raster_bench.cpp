// Rasterizer benchmark.
//
//   raster_bench                       Google Benchmark figures: pixels per
//                                      second per span mode and span length,
//                                      a 640 x 480 frame of textured, lit
//                                      triangles, small triangles per second.
//   raster_bench --frames MODE N       draws the 640 x 480 frame N times in
//                                      polygon mode MODE (hex flags, e.g. 3)
//                                      and prints the pixel count; for
//                                      instruction counts under callgrind
//                                      (--toggle-collect=drawFrames).
//   raster_bench --spans MODE LEN N    draws N times 480 spans of LEN pixels
//                                      with span routine MODE (decimal mode
//                                      index; --toggle-collect=drawSpans).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/render/polygon.h"
#include "gfx/render/spans.h"
#include "gfx/resource/palette.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

// Owns the palette, texture and frame shared by all benchmarks here. RasterTarget and the global
// span list only borrow pointers into it, so it must outlive every draw.
struct World {
  std::unique_ptr<GFXPalette> palette{makeFixturePalette(5, 3)};
  std::vector<uint8_t> texture = std::vector<uint8_t>(65536);
  std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(kWidth) * kHeight);
  World() {
    // setUpSpans writes straight into gSpanList.pool, so the pool has to exist first; that
    // function calls world() before touching the list for this reason.
    allocateSpanPool(kSpanPoolSize);
    // Texels lie between 10 and 25, and i >> 8 shifts the pattern every 256 bytes. At i = 256 the
    // low bits are 0 ^ 3, giving 13.
    for (int32_t i = 0; i < 65536; ++i) texture[size_t(i)] = uint8_t(10 + (((i * 7) ^ (i >> 8) * 3) & 15));
  }
  // Builds a fresh view on each call. The clip limits set here are the last column and row, 639
  // and 479, not the width and height.
  RasterTarget target() {
    RasterTarget t;
    t.pixels = frame.data();
    t.stride = kWidth;
    t.width = kWidth;
    t.height = kHeight;
    t.clipRect[2] = kWidth - 1;
    t.clipRect[3] = kHeight - 1;
    t.shadeMap = palette->shadeMap;
    t.shadeBits = palette->shadeBits;
    t.hazeBits = palette->hazeBits;
    t.translucencyMap = palette->translucencyMap;
    t.translucentFirst = palette->translucentFirst;
    t.translucentCount = palette->translucentCount;
    t.translucencyLevels = palette->translucencyLevels;
    t.texels = texture.data();
    return t;
  }
};

// Built on first use and kept for the life of the program, so the pool is allocated once and
// argument handling in main needs no set-up.
World& world() {
  static World w;
  return w;
}

// ---------------------------------------------------------------------------
// Span routines: 480 rows of one span each, at x offsets that vary the
// alignment.
// ---------------------------------------------------------------------------
// Fills the span list with 480 spans of `length` pixels for `mode`.
void setUpSpans(int mode, int32_t length) {
  World& w = world();
  SpanList& list = gSpanList;
  const int32_t rows = kHeight;
  for (int32_t i = 0; i < rows; ++i) {
    Span& s = list.pool[i];
    // Clears the fields that the chosen mode leaves unset, so nothing remains from an earlier
    // set-up with another mode.
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    // Every span but the first starts a new row; the first one lies on the row where the list
    // begins.
    s.flags = i ? uint32_t(SpanNewRow) : 0u;
    // Steps of 7 change the start alignment from row to row, and the remainder keeps the span
    // inside the frame. With length 128, row 100 starts at 700 % 512 = 188. The length must be
    // below kWidth, or the divisor is not positive.
    s.x = (i * 7) % (kWidth - length);
    s.countMinus1 = length - 1;
    s.next = i + 1 < rows ? &list.pool[i + 1] : nullptr;
    // Mode bit 0x4 selects the floating-point members together with w; the other modes take the
    // integer members. Both are scaled by 65536, so the integer step 0x13000 is 1.1875 and 0x5000
    // is 0.3125.
    if (mode & 0x4) {
      s.w = 1.0f + float(i) * 0.01f;
      s.u.f = 1000.0f * 65536.0f;
      s.v.f = float(i) * 65536.0f * 3.0f;
      s.du.f = 65536.0f * 0.9f;
      s.dv.f = 65536.0f * 0.3f;
      s.dw = 0.0005f;
    } else {
      s.u.i = i << 17;
      s.v.i = i << 16;
      s.du.i = 0x13000;
      s.dv.i = 0x5000;
    }
    // The light steps match dIdx, set on the list below. Over 128 steps the value climbs from
    // 0x40000 to 0xC0000.
    s.lightStart = 0x40000;
    s.lightStep = 0x1000;
  }
  list.first = list.pool;
  list.top = 0;
  list.rows = rows;
  list.colour = 12;
  list.texels = w.texture.data();
  list.shadeRow = w.palette->shadeRow(0, 0);
  // Modes with bit 0x10 replace the row chosen just above with one taken at 20 instead of 0.
  if (mode & 0x10) list.shadeRow = w.palette->shadeRow(0, 20);
  list.lightRows = 32;
  list.hazeSets = 8;
  list.hazeShift = 0;
  list.translucencyTable = w.palette->translucencyMap;
  list.translucentFirst = w.palette->translucentFirst;
  list.translucentCount = w.palette->translucentCount;
  // The list carries its own copy of the per-pixel steps. They must equal those stored in the
  // spans, and use the same number form, so change both places together.
  if (mode & 0x4) {
    list.dUdx.f = 65536.0f * 0.9f;
    list.dVdx.f = 65536.0f * 0.3f;
    list.dWdx = 0.0005f;
  } else {
    list.dUdx.i = 0x13000;
    list.dVdx.i = 0x5000;
  }
  list.dIdx = 0x1000;
}

// Kept out of line so that a profiler can find the function by name and count only the drawing,
// without the set-up.
__attribute__((noinline)) void drawSpans(SpanRoutine routine, int n) {
  for (int i = 0; i < n; ++i) routine(world().frame.data(), kWidth, gSpanList);
}

// The list is built once before timing and drawn again in every iteration. A mode without a
// routine is reported as skipped.
void BM_Span(benchmark::State& state) {
  const int mode = int(state.range(0));
  const int32_t length = int32_t(state.range(1));
  const int32_t rows = kHeight;
  World& w = world();
  setUpSpans(mode, length);
  SpanRoutine routine = spanRoutine(mode);
  if (!routine) {
    state.SkipWithError("no routine");
    return;
  }
  for (auto _ : state) {
    routine(w.frame.data(), kWidth, gSpanList);
    // Makes the compiler treat the frame as read, so the pixel writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  // One iteration counts 480 x length pixels, 61440 for length 128, and the rate flag divides the
  // total by time.
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * rows * length, benchmark::Counter::kIsRate);
}

// Registers 15 modes at three lengths, 45 cases. Of these modes, 70, 6, 71 and 7 contain bit 0x4
// and get the floating-point set-up; 82 is the one with bit 0x10.
void spanArgs(benchmark::internal::Benchmark* b) {
  for (int mode : {64, 0, 66, 2, 67, 3, 70, 6, 71, 7, 74, 82, 96, 32, 98})
    for (int length : {8, 32, 128}) b->Args({mode, length});
}
BENCHMARK(BM_Span)->Apply(spanArgs);

// ---------------------------------------------------------------------------
// A frame of triangles covering 640 x 480 (cell x cell squares, two
// triangles each), drawn through the span-list pipeline.
// ---------------------------------------------------------------------------
struct Mesh {
  // Stored row by row with one more point than squares in each direction: 16-pixel cells give 40 x
  // 30 squares and 41 x 31 points.
  std::vector<ProjectedPoint> points;
  int32_t cols, rows;
};

Mesh makeMesh(int32_t cell) {
  Mesh m;
  m.cols = kWidth / cell;
  m.rows = kHeight / cell;
  for (int32_t y = 0; y <= m.rows; ++y)
    for (int32_t x = 0; x <= m.cols; ++x) {
      // Slightly jittered vertices in eighths of a pixel.
      int32_t jx = (x > 0 && x < m.cols) ? ((x * 13 + y * 7) % 9) - 4 : 0;
      // Border vertices stay put so the outline of the mesh remains straight. Inner ones move by
      // at most 4 eighths, half a pixel: at x = 1, y = 1 the shifts are -2 and 3.
      int32_t jy = (y > 0 && y < m.rows) ? ((x * 5 + y * 11) % 9) - 4 : 0;
      // Depends on the row alone, falling from 1 at the top to about 0.51 at y = 480.
      float depth = 1.0f / (1.0f + 0.002f * float(y * cell));
      m.points.push_back({(x * cell) * 8 + jx, (y * cell) * 8 + jy, 100, depth});
    }
  return m;
}

// Draws every triangle of the mesh; returns the number of triangles.
__attribute__((noinline)) int64_t drawMesh(World& w, const Mesh& m, uint32_t flags) {
  // The descriptor points at the local arrays vp, tp and sp, so the loop only refills those arrays
  // and leaves its pointers alone.
  RasterTarget t = w.target();
  ProjectedPoint* vp[3];
  Vector2 tc[3];
  Vector2* tp[3] = {&tc[0], &tc[1], &tc[2]};
  ShadeSlot sh[3] = {};
  ShadeSlot* sp[3] = {&sh[0], &sh[1], &sh[2]};
  PolygonDescriptor d;
  d.vertices = vp;
  d.texCoords = tp;
  d.shades = sp;
  d.count = 3;
  // Three fraction bits, matching the factor 8 used for the coordinates in makeMesh.
  d.subPixelShift = 3;
  d.colour = 12;
  int64_t n = 0;
  // Points per row, one more than the squares, so adding it moves a vertex pointer down one row.
  const int32_t stride = m.cols + 1;
  for (int32_t y = 0; y < m.rows; ++y)
    for (int32_t x = 0; x < m.cols; ++x) {
      // The descriptor wants non-const pointers, hence the cast. From this corner, b lies below, c
      // below right and e to the right.
      ProjectedPoint* a = const_cast<ProjectedPoint*>(&m.points[size_t(y * stride + x)]);
      ProjectedPoint* b = a + stride;
      ProjectedPoint* c = b + 1;
      ProjectedPoint* e = a + 1;
      // The triangles are a, b, c and a, c, e. They share the diagonal from a to c, so together
      // they fill the square.
      for (int tri = 0; tri < 2; ++tri) {
        vp[0] = a;
        vp[1] = tri ? c : b;
        vp[2] = tri ? e : c;
        for (int i = 0; i < 3; ++i) {
          // Coordinates are in eighths of a pixel, so 2048 stands for 256 pixels: a vertex at
          // pixel 128 has x = 1024 and coordinate 0.5.
          tc[i] = {float(vp[i]->x) / 2048.0f, float(vp[i]->y) / 2048.0f};
          // Computed from the position alone, so triangles sharing a vertex agree on its light.
          // The mask keeps it between 0x3000 and 0xAFFF.
          int32_t light = 0x3000 + ((vp[i]->x * 7 + vp[i]->y * 3) & 0x7FFF);
          sh[i].red = sh[i].green = sh[i].blue = light;
          sh[i].translucency = 1;
        }
        // The sub-pixel flag is added whatever the caller asked for, because the mesh is always in
        // eighths.
        d.flags = flags | PolySubPixel;
        fillPolygon(t, d);
        ++n;
      }
    }
  return n;
}

void BM_Frame(benchmark::State& state) {
  const uint32_t flags = uint32_t(state.range(0));
  const int32_t cell = int32_t(state.range(1));
  World& w = world();
  Mesh m = makeMesh(cell);
  int64_t tris = 0;
  for (auto _ : state) {
    tris += drawMesh(w, m, flags);
    benchmark::ClobberMemory();
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
  state.counters["triangles/s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
  // tris sums over all iterations, so the division gives back the number per frame.
  state.counters["triangles"] = double(tris) / double(state.iterations());
}

// Frames of ~2400 triangles (16-pixel cells) in the main modes, and frames of
// small triangles (6-pixel cells: 18 pixels per triangle).
BENCHMARK(BM_Frame)
    ->Args({0x3, 16})
    ->Args({0x7, 16})
    ->Args({0x2, 16})
    ->Args({0x12, 16})
    ->Args({0x0, 16})
    ->Args({0x3, 6})
    ->Args({0x0, 6})
    ->Args({0x7, 6});

// Out of line for the same reason as drawSpans; the mesh is built by the caller and stays outside
// the count.
__attribute__((noinline)) int64_t drawFrames(World& w, const Mesh& m, uint32_t flags, int n) {
  int64_t tris = 0;
  for (int i = 0; i < n; ++i) tris += drawMesh(w, m, flags);
  return tris;
}

}  // namespace

int main(int argc, char** argv) {
  // The two profiling modes are handled before Google Benchmark sees the arguments, since it would
  // reject them as unrecognized.
  if (argc >= 5 && std::strcmp(argv[1], "--spans") == 0) {
    int mode = std::atoi(argv[2]);
    int32_t length = std::atoi(argv[3]);
    int n = std::atoi(argv[4]);
    setUpSpans(mode, length);
    SpanRoutine routine = spanRoutine(mode);
    if (!routine || length < 1 || length >= kWidth) return 2;
    drawSpans(routine, n);
    std::printf("mode %d: %d x %d spans of %d pixels, %lld pixels\n", mode, n, kHeight, length,
                (long long)n * kHeight * length);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--frames") == 0) {
    // Base 16 accepts the flags with or without a 0x prefix.
    uint32_t flags = uint32_t(std::strtoul(argv[2], nullptr, 16));
    int n = std::atoi(argv[3]);
    // An optional fourth argument sets the cell size; 16 is the size most BM_Frame cases use.
    int32_t cell = argc >= 5 ? std::atoi(argv[4]) : 16;
    World& w = world();
    Mesh m = makeMesh(cell);
    int64_t tris = drawFrames(w, m, flags, n);
    std::printf("mode 0x%x: %d frames, %lld triangles, %lld pixels\n", flags, n, (long long)tris,
                (long long)n * kWidth * kHeight);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
