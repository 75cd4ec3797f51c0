// Span pool, reciprocal and subdivision tables, and the span routines.
//
// Every routine is an instance of one template, specialised on the mode bits
// and on where the steps come from (each span's own fields on the general
// path, the SpanList's gradients on the constant-gradient path). The mode is
// resolved at compile time, so the pixel loops carry no mode branches; the
// texture base, shade row, translucency table and steps are locals the
// compiler keeps in registers.
#include "gfx/render/spans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

// Walks a linked list of spans and paints each one into an 8-bit destination as a colour fill, a
// texture run or a translucent blend. spanRoutine maps a mode number to an instance of
// spanRoutineT, which tracks the current row and passes each non-empty span to drawOne;
// drawSpanDirect reaches the same drawOne for a single span. Spans live in a pool owned by
// gSpanList, which must be allocated before spans are stored in it. Run lengths for perspective
// spans come from global subdivision settings read once per span, so a change takes effect from
// the next span drawn.
SpanList gSpanList;

// The new pool is obtained before the old one is deleted, so a failed allocation or a count below
// 2 returns false and leaves the current list usable. On success every pointer into the old pool
// becomes invalid.
bool allocateSpanPool(int32_t count) {
  if (count < 2) return false;
  Span* pool = new (std::nothrow) Span[static_cast<size_t>(count)];
  if (!pool) return false;
  // Zeroing leaves each next pointer null, so a list walk stops at a span that has not been linked
  // on.
  std::memset(static_cast<void*>(pool), 0, sizeof(Span) * static_cast<size_t>(count));
  delete[] gSpanList.pool;
  gSpanList.pool = pool;
  gSpanList.first = pool;
  gSpanList.capacity = count;
  gSpanList.remaining = count;
  gSpanList.rows = 0;
  return true;
}

// Deleting a null pool is harmless, so this can be called repeatedly or before any allocation.
// With first null, a later list walk draws nothing.
void freeSpanPool() {
  delete[] gSpanList.pool;
  gSpanList.pool = nullptr;
  gSpanList.first = nullptr;
  gSpanList.capacity = 0;
  gSpanList.remaining = 0;
  gSpanList.rows = 0;
}

// ---------------------------------------------------------------------------
// Reciprocal tables
// ---------------------------------------------------------------------------
namespace {
struct Reciprocals {
  float f[kReciprocalTableSize];
  int32_t fixed[kReciprocalTableSize];
  Reciprocals() {
    // Entry 0 holds the reciprocal of 1, which avoids a division by zero for a zero count; the
    // lookup functions return the same value for n == 0.
    f[0] = 1.0f;
    fixed[0] = 65536;
    for (int n = 1; n < kReciprocalTableSize; ++n) {
      f[n] = 1.0f / static_cast<float>(n);
      // 16.16 fixed point with the fraction dropped: n = 3 stores 21845, so three such steps add
      // up to 65535, just short of 65536.
      fixed[n] = 65536 / n;
    }
  }
};
const Reciprocals& reciprocals() {
  // Built on first use, so the table is ready even when a static initialiser elsewhere asks for a
  // reciprocal.
  static const Reciprocals table;
  return table;
}
}  // namespace

float reciprocalFloat(int32_t n) {
  // Negative counts and counts past the table skip the lookup and are divided directly, so the
  // table size affects speed but not the result.
  if (n > 0 && n < kReciprocalTableSize) return reciprocals().f[n];
  if (n == 0) return 1.0f;
  return 1.0f / static_cast<float>(n);
}

int32_t reciprocalFixed(int32_t n) {
  if (n > 0 && n < kReciprocalTableSize) return reciprocals().fixed[n];
  if (n == 0) return 65536;
  // Beyond n = 65536 the integer quotient is 0, so a step scaled by it vanishes.
  return 65536 / n;
}

// ---------------------------------------------------------------------------
// Subdivision settings
// ---------------------------------------------------------------------------
namespace {
struct SubdivisionRecord {
  float n;
  float n65536;
  float reciprocal;
  int32_t count;
};
struct SubdivisionTable {
  // One extra entry lets a run length index the table directly, from 0 up to and including
  // kSubdivisionTableSize.
  SubdivisionRecord r[kSubdivisionTableSize + 1];
  SubdivisionTable() {
    r[0] = {0.0f, 0.0f, 1.0f, 0};
    for (int n = 1; n <= kSubdivisionTableSize; ++n)
      r[n] = {static_cast<float>(n), static_cast<float>(n) * 65536.0f, 1.0f / static_cast<float>(n), n};
  }
};
const SubdivisionTable& subdivisionRecords() {
  static const SubdivisionTable table;
  return table;
}

// These defaults appear again as the initial contents of gSteps, and their count as gStepCount and
// in setSubdivisionTable; change all of them together.
constexpr SubdivisionStep kBuiltInSteps[] = {{4, 512}, {5, 64}, {6, 32}, {100, 28}};
bool gAdaptive = false;
SubdivisionStep gSteps[16] = {{4, 512}, {5, 64}, {6, 32}, {100, 28}};
int32_t gStepCount = 4;
}  // namespace

// Returns the earlier setting so that a caller can switch the mode temporarily and restore it.
bool setAdaptiveSubdivision(bool on) {
  bool previous = gAdaptive;
  gAdaptive = on;
  return previous;
}

bool adaptiveSubdivision() { return gAdaptive; }

// A null table restores the built-in steps. Otherwise the entries are copied, so the caller's
// array need not outlive the call. Order matters, because perspectiveRunLength takes the first
// match.
void setSubdivisionTable(const SubdivisionStep* table, int32_t count) {
  if (!table) {
    std::copy(std::begin(kBuiltInSteps), std::end(kBuiltInSteps), gSteps);
    gStepCount = 4;
    return;
  }
  // The limit is the size of gSteps. A zero or negative count leaves no steps, and lookups then
  // fall back to kPerspectiveRun.
  gStepCount = std::clamp<int32_t>(count, 0, 16);
  for (int32_t i = 0; i < gStepCount; ++i) {
    gSteps[i].threshold = table[i].threshold;
    // The run length later indexes the subdivision records and drives the pixel loop, so it must
    // be at least 1 and no larger than the table.
    gSteps[i].runLength = std::clamp<int32_t>(table[i].runLength, 1, kSubdivisionTableSize);
  }
}

int32_t perspectiveRunLength(float dWdx) {
  if (!gAdaptive) return kPerspectiveRun;
  // Scales the size of the W gradient by 2^24 to compare it with integer thresholds. The
  // comparison is strict: a gradient of 1/4194304 gives g = 4, which passes over a threshold of 4
  // and accepts one of 5.
  int32_t g = truncToInt32(std::fabs(static_cast<double>(dWdx) * 16777216.0));
  // An absolute value cannot be negative, so INT32_MIN here means the conversion did not fit.
  // Mapping it to the maximum treats the gradient as very steep instead of letting it match the
  // first step.
  if (g == INT32_MIN) g = INT32_MAX;
  for (int32_t i = 0; i < gStepCount; ++i)
    if (gSteps[i].threshold > g) return gSteps[i].runLength;
  return kPerspectiveRun;
}

// ---------------------------------------------------------------------------
// Byte fill
// ---------------------------------------------------------------------------
void fillBytes(uint8_t* p, int32_t count, uint8_t colour) {
  // The test also stops a negative count from turning into a huge size_t.
  if (count > 0) std::memset(p, colour, static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------
// Span routines
// ---------------------------------------------------------------------------
namespace {

// Bits combine into a mode number, for example 7 = MInterp + MTex + MPersp. Bit 0x40 is kept out
// of this set because RoutineTable uses it to select the constant-gradient instance.
enum : int {
  MInterp = 0x1,
  MTex = 0x2,
  MPersp = 0x4,
  MSkip = 0x8,
  MFlat = 0x10,
  MTrans = 0x20,
};

inline int32_t clampLevel(int64_t value, int32_t levels) {
  // The shift rounds towards minus infinity, so a value slightly below zero becomes level -1 and
  // is clamped to 0.
  int64_t level = value >> 16;
  if (level < 0) return 0;
  if (level >= levels) return levels - 1;
  return static_cast<int32_t>(level);
}

// True when value + step * i stays within [0, levels << 16) for i in [0, n).
inline bool linearInRange(int32_t start, int32_t step, int32_t n, int32_t levels) {
  // A linear ramp has its extremes at its ends, so testing the first and last pixel covers the
  // whole span. The sums are 64-bit so that a long or steep ramp cannot wrap back into range.
  int64_t a = start;
  int64_t b = static_cast<int64_t>(start) + static_cast<int64_t>(step) * (n - 1);
  const uint64_t limit = static_cast<uint64_t>(std::max(levels, 0)) << 16;
  // Cast to unsigned, a negative value becomes huge, so one comparison checks both bounds. With
  // start 0x18000, step 0x8000, n = 4 and 3 levels, the last value is 0x30000, which equals the
  // limit and is rejected.
  return static_cast<uint64_t>(a) < limit && static_cast<uint64_t>(b) < limit;
}

// Textures are addressed as 256 rows of 256 bytes, and both coordinates wrap. u = 0x00030000 and v
// = 0x00020000 give offset 0x203; adding 256 texels to either changes nothing.
inline size_t texelOffset(uint32_t u, uint32_t v) { return ((v >> 8) & 0xFF00u) | ((u >> 16) & 0xFFu); }

// Per-call constants of a textured span.
struct TexState {
  const uint8_t* tex;
  const uint8_t* row;      // shade row (flat light row, or base of the light rows)
  const uint8_t* trans;    // translucency table of the level (row 0 = translucentFirst)
  uint32_t transFirst;
  uint32_t transCount;
};

// Writes one textured pixel. `light` is the light level row offset (level << 8)
// for modes with MInterp.
template <int Mode>
inline void texelPixel(uint8_t* d, size_t t, size_t lightOffset, const TexState& s) {
  // The translucent case is tested first and ignores the shade bits. It leaves the destination
  // alone for texel 0, as MSkip does.
  if constexpr ((Mode & MTrans) != 0) {
    if (t == 0) return;
    // A texel below transFirst wraps to a large number and fails the single range test, so it is
    // written opaque. With transFirst 200 and transCount 8, texel 203 uses row 3 of the table,
    // indexed by the pixel already in the destination.
    uint32_t src = static_cast<uint32_t>(t) - s.transFirst;
    *d = src < s.transCount ? s.trans[(src << 8) + *d] : static_cast<uint8_t>(t);
  } else {
    if constexpr ((Mode & MSkip) != 0) {
      if (t == 0) return;
    }
    if constexpr ((Mode & MFlat) != 0) {
      *d = s.row[t];
    } else if constexpr ((Mode & MInterp) != 0) {
      *d = s.row[lightOffset + t];
    } else {
      *d = static_cast<uint8_t>(t);
    }
  }
}

// Affine run of n pixels; u, v in 16.16 texel format, light in 16.16 levels.
template <int Mode>
inline void affineRun(uint8_t* d, int32_t n, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, uint32_t& light,
                      uint32_t dl, const TexState& s) {
  const uint8_t* tex = s.tex;
  if constexpr ((Mode & (MInterp | MFlat | MTrans | MSkip)) == 0) {
    // Plain texel copy.
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) {
      d[i] = tex[texelOffset(u, v)];
      u += du;
      v += dv;
    }
  } else if constexpr ((Mode & MInterp) != 0 && (Mode & (MFlat | MTrans)) == 0) {
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) {
      // Turns a 16.16 level into a byte offset of 256 per level: 0x00058000 becomes 0x500, row 5.
      // Nothing is clamped here, so texturedSpan must have checked the range first.
      size_t off = static_cast<size_t>(static_cast<uint32_t>(static_cast<int32_t>(light) >> 8) & 0xFFFFFF00u);
      texelPixel<Mode>(d + i, tex[texelOffset(u, v)], off, s);
      u += du;
      v += dv;
      // light is a reference, so the next run of a perspective span continues where this one
      // stopped.
      light += dl;
    }
  } else {
#pragma GCC unroll 4
    for (int32_t i = 0; i < n; ++i) {
      texelPixel<Mode>(d + i, tex[texelOffset(u, v)], 0, s);
      u += du;
      v += dv;
    }
  }
}

// A run of the fixed perspective length, unrolled whole: no loop or entry
// branches for the runs that make up most of a perspective span.
template <int Mode, int N>
[[gnu::always_inline]] inline void affineRunFixed(uint8_t* d, uint32_t u, uint32_t v, uint32_t du, uint32_t dv,
                                                  uint32_t& light, uint32_t dl, const TexState& s) {
  const uint8_t* tex = s.tex;
  constexpr bool kLit = (Mode & MInterp) != 0 && (Mode & (MFlat | MTrans)) == 0;
#pragma GCC unroll 32
  for (int32_t i = 0; i < N; ++i) {
    size_t off = 0;
    if constexpr (kLit) off = static_cast<size_t>(static_cast<uint32_t>(static_cast<int32_t>(light) >> 8) & 0xFFFFFF00u);
    texelPixel<Mode>(d + i, tex[texelOffset(u, v)], off, s);
    u += du;
    v += dv;
    if constexpr (kLit) light += dl;
  }
}

// Same with the light level clamped into [0, rows) (spans whose light runs out
// of the shade map).
template <int Mode>
void affineRunClamped(uint8_t* d, int32_t n, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, uint32_t& light,
                      uint32_t dl, int32_t rows, const TexState& s) {
  // Accumulating in 64 bits keeps the level saturated at the end of the shade map within a run
  // instead of wrapping round to the other end.
  int64_t l = static_cast<int32_t>(light);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t off = static_cast<uint32_t>(clampLevel(l, rows)) << 8;
    texelPixel<Mode>(d + i, s.tex[texelOffset(u, v)], off, s);
    u += du;
    v += dv;
    l += static_cast<int32_t>(dl);
  }
  light = static_cast<uint32_t>(static_cast<int32_t>(l));
}

// Without MPersp the whole span is one affine run. With it, U/W and V/W are divided out only at
// run boundaries and u, v are interpolated linearly between them.
template <int Mode, bool Const>
inline void texturedSpan(uint8_t* d, int32_t n, int32_t x, const Span& sp, const SpanList& list) {
  TexState s{list.texels, list.shadeRow, list.translucencyTable, static_cast<uint32_t>(list.translucentFirst),
             static_cast<uint32_t>(list.translucentCount)};
  constexpr bool kLight = (Mode & MInterp) != 0 && (Mode & (MFlat | MTrans)) == 0;
  uint32_t light = static_cast<uint32_t>(sp.lightStart);
  uint32_t dl = static_cast<uint32_t>(Const ? list.dIdx : sp.lightStep);
  // Decided once for the whole span, so only spans whose light leaves the table pay for per-pixel
  // clamping.
  bool clampLight = kLight && !linearInRange(sp.lightStart, static_cast<int32_t>(dl), n, list.lightRows);

  if constexpr ((Mode & MPersp) == 0) {
    uint32_t du = static_cast<uint32_t>(Const ? list.dUdx.i : sp.du.i);
    uint32_t dv = static_cast<uint32_t>(Const ? list.dVdx.i : sp.dv.i);
    // Affine modes read the integer member of the coordinates and steps, perspective modes the
    // float member. The span and list must be filled in the form that matches the mode.
    uint32_t u = static_cast<uint32_t>(sp.u.i), v = static_cast<uint32_t>(sp.v.i);
    if (kLight && clampLight)
      affineRunClamped<Mode>(d, n, u, v, du, dv, light, dl, list.lightRows, s);
    else
      affineRun<Mode>(d, n, u, v, du, dv, light, dl, s);
  } else {
    const SubdivisionTable& table = subdivisionRecords();
    float dU = Const ? list.dUdx.f : sp.du.f;
    float dV = Const ? list.dVdx.f : sp.dv.f;
    float dW = Const ? list.dWdx : sp.dw;
    float U = sp.u.f, V = sp.v.f, W = sp.w;
    int32_t run = perspectiveRunLength(dW);
    // The quotient is used directly as a 16.16 texel coordinate, so U and V must already carry
    // that scale relative to W.
    int32_t u = truncToInt32(U / W);
    int32_t v = truncToInt32(V / W);
    int32_t remaining = n;
    int32_t m;
    if (n > run)
      m = std::max<int32_t>(1, std::min<int32_t>(n, run - ((-x) & 3)));
    else
      m = n;
    // The end of each run is divided out before the previous run's pixels
    // are written, so the division overlaps the pixel loop.
    U += table.r[m].n * dU;
    V += table.r[m].n * dV;
    W += table.r[m].n * dW;
    int32_t uEnd = truncToInt32(U / W);
    int32_t vEnd = truncToInt32(V / W);
    while (remaining > 0) {
      const SubdivisionRecord& rec = table.r[m];
      // The difference is taken in 64 bits because the two ends may lie far apart. A distance of
      // 100 over 16 pixels gives a step of 6, so the run itself covers only 96.
      int32_t du = truncToInt32(static_cast<double>(static_cast<int64_t>(uEnd) - u) * rec.reciprocal);
      int32_t dv = truncToInt32(static_cast<double>(static_cast<int64_t>(vEnd) - v) * rec.reciprocal);
      remaining -= m;
      const int32_t next = std::min(remaining, run);
      int32_t uNext = 0, vNext = 0;
      // The last run has no successor, so no division is made for it; m then becomes 0 as the loop
      // ends.
      if (next > 0) {
        U += table.r[next].n * dU;
        V += table.r[next].n * dV;
        W += table.r[next].n * dW;
        uNext = truncToInt32(U / W);
        vNext = truncToInt32(V / W);
      }
      if (kLight && clampLight)
        affineRunClamped<Mode>(d, m, static_cast<uint32_t>(u), static_cast<uint32_t>(v), static_cast<uint32_t>(du),
                               static_cast<uint32_t>(dv), light, dl, list.lightRows, s);
      else if (m == kPerspectiveRun)
        affineRunFixed<Mode, kPerspectiveRun>(d, static_cast<uint32_t>(u), static_cast<uint32_t>(v),
                                              static_cast<uint32_t>(du), static_cast<uint32_t>(dv), light, dl, s);
      else
        affineRun<Mode>(d, m, static_cast<uint32_t>(u), static_cast<uint32_t>(v), static_cast<uint32_t>(du),
                        static_cast<uint32_t>(dv), light, dl, s);
      d += m;
      // Restarting from the exact end point discards the rounding error of the integer step, so it
      // cannot build up across runs.
      u = uEnd;
      v = vEnd;
      uEnd = uNext;
      vEnd = vNext;
      m = next;
    }
  }
}

// Single colour through the haze: d = row[c + ((H >> 16) << hazeShift)].
// Bytes up to a 4-byte boundary and after the last whole word are computed
// per pixel; in the aligned middle every second pixel's value is written to
// two pixels with the step doubled.
inline uint8_t hazeLookup(const uint8_t* row, uint32_t c, int32_t h, int32_t shift) {
  // c selects the column and the haze level the row: c = 10, level 3 and shift 8 read entry 778.
  return row[c + (static_cast<uint32_t>(h >> 16) << shift)];
}

void hazedColourSpan(uint8_t* d, int32_t n, uint32_t c, int32_t hStart, int32_t dh, const SpanList& list) {
  const uint8_t* row = list.shadeRow;
  const int32_t shift = list.hazeShift;
  // The check covers each level that is looked up below, so the faster path can index the table
  // without clamping.
  if (!linearInRange(hStart, dh, n, list.hazeSets)) {
    // Out-of-range haze: same order, levels clamped.
    int64_t h = hStart;
    auto level = [&](int64_t v) { return row[c + (static_cast<uint32_t>(clampLevel(v, list.hazeSets)) << shift)]; };
    int32_t head = std::min<int32_t>(n, static_cast<int32_t>((-reinterpret_cast<uintptr_t>(d)) & 3));
    int32_t i = 0;
    for (; i < head; ++i, h += dh) d[i] = level(h);
    for (; i + 4 <= n; i += 4) {
      uint8_t a = level(h);
      h += 2 * static_cast<int64_t>(dh);
      uint8_t b = level(h);
      h += 2 * static_cast<int64_t>(dh);
      d[i] = a;
      d[i + 1] = a;
      d[i + 2] = b;
      d[i + 3] = b;
    }
    for (; i < n; ++i, h += dh) d[i] = level(h);
    return;
  }
  uint32_t h = static_cast<uint32_t>(hStart);
  const uint32_t step = static_cast<uint32_t>(dh);
  // Negating the address gives the distance to the next 4-byte boundary: an address ending in 5
  // needs 3 single pixels. The minimum with n handles spans that end before the boundary.
  int32_t head = std::min<int32_t>(n, static_cast<int32_t>((-reinterpret_cast<uintptr_t>(d)) & 3));
  int32_t i = 0;
  for (; i < head; ++i, h += step) d[i] = hazeLookup(row, c, static_cast<int32_t>(h), shift);
  const uint32_t step2 = step * 2;
  // Each word holds two levels, two pixels each. Starting at level 1 with a step of one level, it
  // writes 1, 1, 3, 3 where single pixels would give 1, 2, 3, 4.
  for (; i + 4 <= n; i += 4) {
    uint32_t a = hazeLookup(row, c, static_cast<int32_t>(h), shift);
    h += step2;
    uint32_t b = hazeLookup(row, c, static_cast<int32_t>(h), shift);
    h += step2;
    uint32_t word = a | (a << 8) | (b << 16) | (b << 24);
    std::memcpy(d + i, &word, 4);  // little-endian pixel order
  }
  for (; i < n; ++i, h += step) d[i] = hazeLookup(row, c, static_cast<int32_t>(h), shift);
}

template <int Mode, bool Const>
inline void drawOne(uint8_t* d, int32_t n, int32_t x, const Span& sp, const SpanList& list) {
  if constexpr ((Mode & MTex) != 0) {
    texturedSpan<Mode, Const>(d, n, x, sp, list);
  } else if constexpr ((Mode & MTrans) != 0) {
    // Translucent colour over the destination.
    uint32_t src = static_cast<uint32_t>(list.colour) - static_cast<uint32_t>(list.translucentFirst);
    if (src >= static_cast<uint32_t>(list.translucentCount)) {
      fillBytes(d, n, static_cast<uint8_t>(list.colour));
      return;
    }
    const uint8_t* t = list.translucencyTable + (src << 8);
    // Each result depends on the pixel already there, so whatever lies behind must be drawn first
    // and a span drawn twice blends twice.
    for (int32_t i = 0; i < n; ++i) d[i] = t[d[i]];
  } else if constexpr (Mode == 1) {
    // Colour through the light level.
    const uint8_t* row = list.shadeRow + (list.colour & 0xFF);
    int32_t dl = Const ? list.dIdx : sp.lightStep;
    if (linearInRange(sp.lightStart, dl, n, list.lightRows)) {
      uint32_t l = static_cast<uint32_t>(sp.lightStart);
      for (int32_t i = 0; i < n; ++i, l += static_cast<uint32_t>(dl))
        d[i] = row[static_cast<uint32_t>(static_cast<int32_t>(l) >> 16) << 8];
    } else {
      int64_t l = sp.lightStart;
      for (int32_t i = 0; i < n; ++i, l += dl) d[i] = row[static_cast<uint32_t>(clampLevel(l, list.lightRows)) << 8];
    }
  } else {
    // Single colour, possibly through the haze.
    if (list.hazeShift == 0) {
      fillBytes(d, n, static_cast<uint8_t>(list.colour));
    } else {
      int32_t dh = Const ? list.dHdx : sp.hazeStep;
      hazedColourSpan(d, n, static_cast<uint32_t>(list.colour & 0xFF), sp.hazeStart, dh, list);
    }
  }
}

template <int Mode, bool Const>
void spanRoutineT(uint8_t* pixels, int32_t stride, const SpanList& given) {
  // A local copy: pixel stores cannot alias it, so its fields stay in
  // registers across spans.
  const SpanList list = given;
  // Widening top before the multiplication keeps large offsets from overflowing 32 bits and allows
  // a negative stride.
  uint8_t* r = pixels + static_cast<intptr_t>(list.top) * stride;
  for (const Span* s = list.first; s; s = s->next) {
    // The row advances before the empty test, so an empty span still moves down a line. A row
    // without pixels therefore needs its own empty span carrying SpanNewRow, or later spans land
    // too high.
    if (s->flags & SpanNewRow) r += stride;
    if (s->flags & SpanEmpty) continue;
    drawOne<Mode, Const>(r + s->x, s->countMinus1 + 1, s->x, *s, list);
  }
}

struct RoutineTable {
  // Entries not filled by the constructor stay null, which marks the mode as unsupported.
  SpanRoutine r[128] = {};
  template <int Mode>
  void add() {
    r[Mode] = &spanRoutineT<Mode, false>;
    r[Mode | 0x40] = &spanRoutineT<Mode, true>;
  }
  RoutineTable() {
    add<0>();
    // Without a texture the flat bit has no effect, so 16 and 17 share the plain colour routine,
    // and 80 and 81 do the same for constant gradients.
    r[16] = &spanRoutineT<0, false>;
    r[17] = &spanRoutineT<0, false>;
    r[80] = &spanRoutineT<0, true>;
    r[81] = &spanRoutineT<0, true>;
    add<1>();
    add<2>();
    add<3>();
    add<6>();
    add<7>();
    add<10>();
    add<14>();
    add<15>();
    add<18>();
    add<22>();
    add<26>();
    add<30>();
    add<32>();
    add<34>();
    // 42 is 34 plus MSkip. Translucent texturing already leaves texel 0 undrawn, so the same
    // instance serves both; 46 and 38 pair up likewise.
    r[42] = r[34];
    r[42 | 0x40] = r[34 | 0x40];
    add<38>();
    r[46] = r[38];
    r[46 | 0x40] = r[38 | 0x40];
  }
};
const RoutineTable kRoutines;

}  // namespace

// Callers must check for null, which is returned both for numbers outside the table and for bit
// combinations that have no routine. Add 0x40 to take the steps from the SpanList.
SpanRoutine spanRoutine(int mode) {
  if (mode < 0 || mode >= 128) return nullptr;
  return kRoutines.r[mode];
}

// row points at the start of the destination line; the list's top and the span's SpanNewRow flag
// are ignored. Steps come from the span's own fields, and a mode other than 0 to 3 draws nothing.
void drawSpanDirect(int mode, uint8_t* row, const Span& span, const SpanList& list) {
  if (span.flags & SpanEmpty) return;
  int32_t n = span.countMinus1 + 1;
  uint8_t* d = row + span.x;
  switch (mode) {
    case 0:
      drawOne<0, false>(d, n, span.x, span, list);
      break;
    case 1:
      drawOne<1, false>(d, n, span.x, span, list);
      break;
    case 2:
      drawOne<2, false>(d, n, span.x, span, list);
      break;
    case 3:
      drawOne<3, false>(d, n, span.x, span, list);
      break;
    default:
      break;
  }
}
