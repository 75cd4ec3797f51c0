// libFuzzer target: the palette and bitmap readers on arbitrary bytes.
//
// Each input is read, from a memory stream, as a palette ("PPAL" resource or
// RIFF palette), as a bitmap ("PBMP" resource or DIB, with and without its
// own palette) and as a bitmap array ("PBMA", with and without the id map
// expanded). Whatever reads is then walked (every pixel row, every slot, the
// maps) and written back and read again, so a reader that accepts a shape
// its writer or its users cannot handle shows up too. The readers also see
// the input through a stream that cannot be positioned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/resource/bitmap.h"
#include "gfx/resource/palette.h"
#include "stream/stream.h"

namespace {

volatile uint8_t sink;

// A memory stream over a private copy, so that a read past the input is
// caught by the sanitizer at the copy's end.
struct Input {
  std::vector<uint8_t> bytes;
  MemRWStream stream;
  Input(const uint8_t* data, size_t size) : bytes(data, data + size) {
    if (bytes.empty()) bytes.reserve(1);
    stream.attach(static_cast<int32_t>(bytes.size()), bytes.data());
  }
};

// The same bytes through a stream that can only go forward (as a coded
// volume entry reads): the readers skip by reading there.
class ForwardStream : public StreamIO {
 public:
  explicit ForwardStream(StreamIO* inner) : inner(inner) {}
  StreamStatus getStatus() override { return inner->getStatus(); }
  int32_t getPosition() override { return inner->getPosition(); }
  bool setPosition(int32_t) override { return false; }
  int32_t query(int32_t what) override {
    return what == int32_t(StreamQuery::CanPosition) ? 0 : inner->query(what);
  }
  bool read(int32_t count, void* target) override { return inner->read(count, target); }
  bool write(int32_t, const void*) override { return false; }

 private:
  StreamIO* inner;
};

template <typename Object>
void roundTrip(Object& object, int32_t form, int32_t flags) {
  const int64_t stored = int64_t(object.getStoredSize()) + 64;
  if (stored <= 0 || stored > (int64_t(1) << 26)) return;
  std::vector<uint8_t> out(static_cast<size_t>(stored));
  MemRWStream w(static_cast<int32_t>(out.size()), out.data());
  if (!object.write(&w, form)) return;
  const int32_t n = w.getPosition();
  MemRWStream r(n, out.data());
  Object again;
  again.read(&r, flags);
}

void touchPalette(const GFXPalette& p) {
  uint8_t acc = 0;
  for (size_t i = 0; i < p.shadeMapSize(); i += 61) acc ^= p.shadeMap[i];
  if (p.shadeMap && p.shadeMapSize()) acc ^= p.shadeMap[p.shadeMapSize() - 1];
  for (size_t i = 0; i < p.translucencyMapSize(); i += 61) acc ^= p.translucencyMap[i];
  if (p.translucencyMap && p.translucencyMapSize()) acc ^= p.translucencyMap[p.translucencyMapSize() - 1];
  if (p.translucencyMap && p.translucencyLevels > 2) {
    for (int32_t level = 1; level <= p.translucencyLevels - 2; ++level) {
      const uint8_t* t = p.translucencyTable(level);
      acc ^= t[(p.translucentFirst << 8) | 0];
      acc ^= t[((p.translucentFirst + p.translucentCount - 1) << 8) | 255];
    }
  }
  sink = acc;
}

void touchBitmap(const GFXBitmap& b) {
  if (!b.pixels) return;
  uint8_t acc = 0;
  // The first rows and the last one (a bitmap of width 0 may have any
  // number of rows over a tiny block).
  auto touchRow = [&](int32_t y) {
    const uint8_t* row = b.row(y);
    acc ^= row[0];
    acc ^= row[b.width > 0 ? b.width - 1 : 0];
  };
  for (int32_t y = 0; y < std::min(b.height, 4096); ++y) touchRow(y);
  if (b.height > 0) touchRow(b.height - 1);
  if (b.palette) touchPalette(*b.palette);
  sink = acc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(1) << 20)) return 0;
  // Forward-only reads of everything first; their results are only checked
  // for staying in bounds.
  {
    Input in(data, size);
    ForwardStream f(&in.stream);
    GFXPalette p;
    if (p.read(&f)) touchPalette(p);
  }
  for (int32_t flags : {0, int32_t(GFXBitmap::ReadPalette)}) {
    Input in(data, size);
    ForwardStream f(&in.stream);
    GFXBitmap b;
    if (b.read(&f, flags)) touchBitmap(b);
  }
  for (int32_t flags : {int32_t(GFXBitmap::ReadPalette), GFXBitmapArray::ExpandIds}) {
    Input in(data, size);
    ForwardStream f(&in.stream);
    GFXBitmapArray a;
    if (a.read(&f, flags))
      for (int32_t i = 0; i < a.count; ++i)
        if (a.bitmaps[i]) touchBitmap(*a.bitmaps[i]);
  }
  {
    Input in(data, size);
    GFXPalette p;
    if (p.read(&in.stream)) {
      touchPalette(p);
      roundTrip(p, 0, 0);
      roundTrip(p, -1, 0);
    }
  }
  for (int32_t flags : {0, int32_t(GFXBitmap::ReadPalette)}) {
    Input in(data, size);
    GFXBitmap b;
    if (b.read(&in.stream, flags)) {
      touchBitmap(b);
      roundTrip(b, 0, flags);
      roundTrip(b, -1, flags);
    }
  }
  for (int32_t flags : {0, int32_t(GFXBitmap::ReadPalette), GFXBitmapArray::ExpandIds}) {
    Input in(data, size);
    GFXBitmapArray a;
    if (a.read(&in.stream, flags)) {
      for (int32_t i = 0; i < a.count; ++i) {
        if (a.bitmaps[i]) touchBitmap(*a.bitmaps[i]);
        if (a.userData && a.userSize > 0) sink = a.userDataOf(i)[a.userSize - 1];
      }
      for (int32_t id : {0, 1, 2, a.count - 1, a.count, 1 << 20}) {
        if (GFXBitmap* b = a.getBitmap(id)) touchBitmap(*b);
      }
      roundTrip(a, 0, flags & ~GFXBitmapArray::ExpandIds);
    }
  }
  return 0;
}
