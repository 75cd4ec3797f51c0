// Span lists and span routines.
//
// Scan conversion (polygons, lines, ellipses) writes one span per row into the
// one global SpanList, whose records come from a pool allocated once at
// start-up. A span routine then draws every span of the list for one shading
// mode. Routines are specialised per mode at compile time: each mode has its
// own loop with no per-pixel branch on the mode, and the per-call constants
// (texture base, shade row, translucency table, steps) live in locals.
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// One texture coordinate or step: 16.16 texel fixed point (affine; texel index
// in bits 16..23) or float32 (perspective: u * 2^24 * inverse depth).
union SpanValue {
  int32_t i;
  float f;
};

enum SpanFlags : uint32_t {
  SpanNewRow = 0x20,  // the span is on the row after the previous span's
  SpanEmpty = 0x04,   // the span is skipped
};

struct Span {
  uint32_t flags;
  int32_t x;            // first pixel
  int32_t countMinus1;  // pixel count - 1
  Span* next;           // null ends the list
  int32_t work0, work1;
  SpanValue u, du, v, dv;
  float w, dw;
  int32_t hazeStep, lightStep;
  int32_t hazeStart, lightStart;
  int32_t work2[4];
};

struct SpanList {
  int32_t top = 0;
  int32_t rows = 0;
  int32_t capacity = 0;
  int32_t remaining = 0;
  Span* pool = nullptr;
  Span* first = nullptr;
  SpanValue dUdx{}, dVdx{};
  float dWdx = 0;
  int32_t dIdx = 0;
  int32_t dHdx = 0;
  int32_t colour = 0;
  const uint8_t* texels = nullptr;
  const uint8_t* shadeRow = nullptr;
  const uint8_t* translucencyTable = nullptr;
  int32_t hazeShift = 0;
  // Safety bounds of the lookups (not part of the pixel rules): the number of
  // light rows above shadeRow and haze sets above shadeRow. A span whose light
  // or haze runs outside them is drawn with the values clamped.
  int32_t lightRows = 1;
  int32_t hazeSets = 1;
  // Translucency rows exist for source colours [translucentFirst,
  // translucentFirst + translucentCount); other source colours are drawn
  // opaque.
  int32_t translucentFirst = 0;
  int32_t translucentCount = 0;
};

constexpr int32_t kSpanPoolSize = 3000;

extern SpanList gSpanList;

// Reserves `count` span records for every primitive (the application passes
// 3000). False when count < 2 or the memory is not available.
bool allocateSpanPool(int32_t count);
void freeSpanPool();

// Span routine: draws every span of the list into the rows of `pixels`.
using SpanRoutine = void (*)(uint8_t* pixels, int32_t stride, const SpanList& list);

// Mode index: polygon flags & 0x3F, bit 0 also set by 0x200, plus 0x40 on the
// constant-gradient path. Null for a mode that has no routine.
SpanRoutine spanRoutine(int mode);

// Draws one span of the given mode directly (the direct pipeline's per-span
// routines; general-path stepping from the span's own fields).
void drawSpanDirect(int mode, uint8_t* row, const Span& span, const SpanList& list);

// Perspective subdivision settings.
struct SubdivisionStep {
  int32_t threshold;
  int32_t runLength;
};
constexpr int32_t kPerspectiveRun = 24;
constexpr int32_t kSubdivisionTableSize = 512;
bool setAdaptiveSubdivision(bool on);
bool adaptiveSubdivision();
// A null table restores the built-in one: (4, 512), (5, 64), (6, 32), (100, 28).
// Run lengths are clamped to 1..512.
void setSubdivisionTable(const SubdivisionStep* table, int32_t count);

// Run length used for a perspective span with the given inverse-depth change
// per pixel.
int32_t perspectiveRunLength(float dWdx);

// Reciprocal tables: 1/n as float32 and 65536/n as 16.16 for n = 1..1199
// (entry 0 of the fixed table is 65536). Values past the table are computed.
constexpr int32_t kReciprocalTableSize = 1200;
float reciprocalFloat(int32_t n);
int32_t reciprocalFixed(int32_t n);

// Float to int32 conversion truncating toward zero; values that do not fit
// (and NaN) give INT32_MIN, as the processor's conversion does.
inline int32_t truncToInt32(double value) {
#if defined(__SSE2__) || defined(_M_X64)
  // The processor's own conversion: one instruction, same result.
  return _mm_cvttsd_si32(_mm_set_sd(value));
#else
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return INT32_MIN;
#endif
}

// Fills `count` bytes at `p` with `colour` (bytes to a 4-byte boundary, then
// words, then bytes).
void fillBytes(uint8_t* p, int32_t count, uint8_t colour);
