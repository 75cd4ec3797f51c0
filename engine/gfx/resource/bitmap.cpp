/*
 * Reads and writes bitmaps and arrays of bitmaps as tagged chunks, and single bitmaps also as
 * 8-bit DIBs. Loading empties the object, walks chunks until the count from the head chunk is used
 * up, and empties the object again if a step fails. An array passes each bitmap chunk to a new
 * GFXBitmap that reads its nested chunks from the same stream, so both must agree on the stream
 * position. Writing computes sizes first, because a chunk's header precedes its content. The
 * OwnsPixels flag settles who deletes a pixel block and whether it is stored whole or row by row.
 */
#include "gfx/resource/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gfx/resource/chunk_io.h"
#include "stream/stream.h"

namespace {

// Compile-time values, so they can be case labels. They have to match tags assembled from four
// stream bytes, lowest byte first.
constexpr uint32_t TagPBMP = gfxTag("PBMP");
constexpr uint32_t TagPBMA = gfxTag("PBMA");
constexpr uint32_t TagPPAL = gfxTag("PPAL");
constexpr uint32_t TagHead = gfxTag("head");
constexpr uint32_t TagData = gfxTag("data");
constexpr uint32_t TagUser = gfxTag("user");
constexpr uint32_t TagRmap = gfxTag("rmap");

constexpr int32_t DibFileHeaderSize = 14;
constexpr int32_t DibInfoHeaderSize = 40;
constexpr int32_t DibPixelOffset = DibFileHeaderSize + DibInfoHeaderSize + 256 * 4;  // 1078
// Largest width or height a DIB header may give.
constexpr int32_t MaxDibDimension = 1 << 16;

// A new T that load(T&) filled in, or null (nothing left allocated) when
// memory runs out or loading fails.
template <typename T, typename Load>
T* newLoaded(Load load) {
  T* t = new (std::nothrow) T();
  // A failed load discards the half-filled object, so callers get a complete object or null.
  if (t && !load(*t)) {
    delete t;
    return nullptr;
  }
  return t;
}

// 5 becomes 8 and 8 stays 8. v must not exceed INT32_MAX - 3 or the addition overflows.
int32_t roundUp4(int32_t v) { return (v + 3) & ~3; }

// Moves a positionable stream to `end` (the end of a chunk), so that a
// container walk resumes at the next chunk whatever the chunk's content did.
bool seekTo(StreamIO* s, int64_t end) {
  // End of data is let through because a nested reader may have run into it and moving the
  // position may clear it; the returns below still demand an ok status.
  if (!gfxio::streamOk(s) && s->getStatus() != StreamStatus::EndOfData) return false;
  // Positions are 32-bit, while `end` is a 64-bit sum of a position and a chunk size taken from
  // the stream.
  if (end < 0 || end > INT32_MAX) return false;
  if (s->getPosition() == end) return gfxio::streamOk(s);
  return s->setPosition(static_cast<int32_t>(end)) && gfxio::streamOk(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// GFXBitmap

GFXBitmap::GFXBitmap()
    : width(0), height(0), stride(0), bitDepth(0), imageSize(0), pixels(nullptr), palette(nullptr), flags(0) {}

GFXBitmap::~GFXBitmap() { release(); }

// The palette belongs to the bitmap; the pixels do so only when the flag says it. Leaves a state
// that can be released again or filled anew.
void GFXBitmap::release() {
  delete palette;
  // Must come before flags are cleared, since ownsPixels depends on them.
  if (ownsPixels()) delete[] pixels;
  width = height = stride = bitDepth = imageSize = flags = 0;
  pixels = nullptr;
  palette = nullptr;
}

// Makes a zeroed 8-bit bitmap owned by the caller, or returns null for a negative size, another
// depth, too large an image or lack of memory. Zero width or height is accepted.
GFXBitmap* GFXBitmap::create(int32_t w, int32_t h, int32_t depth) {
  if (w < 0 || h < 0 || depth != 8) return nullptr;
  const int32_t s = roundUp4(w);
  // Computed in 64 bits so that the limit is tested on the true product: 10 x 6 has pitch 12 and
  // takes 72 bytes.
  const int64_t size = int64_t(depth / 8) * h * s;
  if (size > MaxImageSize) return nullptr;
  auto* b = new (std::nothrow) GFXBitmap();
  if (!b) return nullptr;
  // At least one byte, so an empty bitmap still has a non-null block.
  b->pixels = new (std::nothrow) uint8_t[size > 0 ? size : 1]();
  if (!b->pixels) {
    // Pixels are null and flags 0 at this point, so the destructor has no block to free.
    delete b;
    return nullptr;
  }
  b->width = w;
  b->height = h;
  b->stride = s;
  b->bitDepth = depth;
  b->imageSize = static_cast<int32_t>(size);
  b->flags = OwnsPixels;
  return b;
}

// Makes a bitmap that shares the parent's pixels, so the parent must outlive it. The rectangle
// includes its right and bottom edges, and one reaching outside the parent is refused, not
// clipped. The view gets no palette.
GFXBitmap* GFXBitmap::makeView(const GFXBitmap* parent, const GFXRect& r) {
  if (!parent || !parent->pixels || r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom ||
      r.right >= parent->width || r.bottom >= parent->height)
    return nullptr;
  auto* v = new (std::nothrow) GFXBitmap();
  if (!v) return nullptr;
  const int32_t bytes = parent->bitDepth / 8;
  v->width = r.right - r.left + 1;
  v->height = r.bottom - r.top + 1;
  v->stride = parent->stride;
  v->bitDepth = parent->bitDepth;
  // For an 8-bit parent of pitch 12 and rectangle {2, 1, 5, 3}, the view is 4 x 3 and starts at
  // byte 12 + 2 = 14.
  v->pixels = parent->pixels + ptrdiff_t(r.top) * parent->stride + ptrdiff_t(r.left) * bytes;
  v->imageSize = bytes * v->height * v->stride;
  // Other flags are inherited, but without ownership, so deleting the view leaves the parent's
  // block alone.
  v->flags = parent->flags & ~OwnsPixels;
  return v;
}

// The caller owns the result. Running out of memory and a failed read both give null.
GFXBitmap* GFXBitmap::fromStream(StreamIO* stream, int32_t readFlags) {
  return newLoaded<GFXBitmap>([&](GFXBitmap& b) { return b.read(stream, readFlags); });
}

GFXBitmap* GFXBitmap::fromFile(const char* fileName, int32_t readFlags) {
  return newLoaded<GFXBitmap>([&](GFXBitmap& b) { return b.load(fileName, readFlags); });
}

bool GFXBitmap::read(StreamIO* stream, int32_t readFlags) {
  // Before the stream check, so the old content is gone even when the stream is unusable.
  release();
  if (!gfxio::streamOk(stream)) return false;
  auto fail = [&] {
    release();
    return false;
  };

  bool counted = false;
  uint32_t remaining = 0;
  bool first = true;
  // Until a head chunk arrives there is no count and the walk goes on. A head that announces 2
  // chunks lets exactly two more through.
  while (!counted || remaining > 0) {
    uint8_t raw[8];
    if (!gfxio::readExact(stream, 8, raw)) return fail();
    // The eight bytes serve either format, so a DIB is recognised without moving back. Only the
    // first header is tested, as later bytes are chunk tags.
    if (first && raw[0] == 'B' && raw[1] == 'M') return readDib(stream, readFlags) || fail();
    first = false;
    const uint32_t tag = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    // Built from unsigned parts and held in 64 bits, so a size of 0xFFFFFFFF stays positive and
    // fails the limits instead of turning negative.
    const int64_t size = uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
    // Comes before the switch, so the first head chunk, which sets the count, is not counted
    // itself.
    if (counted) --remaining;
    switch (tag) {
      case TagPBMP:
        // Absent when an array calls read, because the array has already consumed this header; the
        // walk then begins at the head chunk.
        break;  // container: its chunks follow
      case TagHead: {
        uint32_t v[5];
        // Five words are needed; a longer head is accepted and its extra bytes are skipped.
        if (size < 20) return fail();
        for (uint32_t& x : v)
          if (!gfxio::readU32(stream, x)) return fail();
        if (!gfxio::skip(stream, size - 20)) return fail();
        counted = true;
        // Only the low 24 bits are the number of chunks to follow.
        remaining = v[0] & 0xFFFFFF;
        width = static_cast<int32_t>(v[1]);
        height = static_cast<int32_t>(v[2]);
        bitDepth = static_cast<int32_t>(v[3]);
        // Keep the pixel block's ownership as it is; the rest as stored.
        flags = (static_cast<int32_t>(v[4]) & ~OwnsPixels) | (flags & OwnsPixels);
        // The casts turn stored values above INT32_MAX negative, so they are caught here. The
        // upper limit on width keeps roundUp4 from overflowing.
        if (width < 0 || height < 0 || width > INT32_MAX - 3) return fail();
        stride = roundUp4(width);
        break;
      }
      case TagPPAL: {
        if (!(readFlags & ReadPalette)) {
          if (!gfxio::skip(stream, size)) return fail();
          break;
        }
        // Taken before the palette is read, while the position is still at the start of the
        // chunk's content.
        const int64_t end = int64_t(stream->getPosition()) + size;
        // A second palette chunk replaces the first.
        delete palette;
        palette = new (std::nothrow) GFXPalette();
        if (!palette || !palette->read(stream)) return fail();
        // Stay inside the chunk whatever its own count said.
        if (stream->query(StreamQuery::CanPosition) && !seekTo(stream, end)) return fail();
        break;
      }
      case TagData: {
        if (size > MaxImageSize) return fail();
        // Read before the old block is dropped: if this fails, the old block is still in place and
        // fail() frees it once.
        uint8_t* block = gfxio::readBlock(stream, size);
        if (!block) return fail();
        if (ownsPixels()) delete[] pixels;
        pixels = block;
        imageSize = static_cast<int32_t>(size);
        flags |= OwnsPixels;
        break;
      }
      default:
        // Unknown chunks are passed over, but they still use up one of the announced count.
        if (!gfxio::skip(stream, size)) return fail();
        break;
    }
  }

  // The pixels must cover every row the size claims, so that drawing stays
  // inside the block.
  if (width > 0 && height > 0) {
    // Checked after the walk because the data chunk may come before or after the head. A bitmap
    // with zero width or height needs no pixels.
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32) return fail();
    // Compared by division: bytes x rows x pitch may not fit 64 bits.
    const int64_t rowBytes = int64_t(bitDepth / 8) * stride;
    if (!pixels || height > int64_t(imageSize) / rowBytes) return fail();
  }
  return true;
}

bool GFXBitmap::readDib(StreamIO* stream, int32_t readFlags) {
  // The first 8 of the 14 file-header bytes are read.
  if (!gfxio::skip(stream, 6)) return false;
  // Filled in header order; the fields are read one by one, so the result does not depend on
  // struct padding.
  uint32_t infoSize = 0, compression = 0, sizeImage = 0, clrUsed = 0, clrImportant = 0;
  int32_t biWidth = 0, biHeight = 0, xRes = 0, yRes = 0;
  uint16_t planes = 0, bitCount = 0;
  if (!gfxio::readU32(stream, infoSize) || !gfxio::readI32(stream, biWidth) || !gfxio::readI32(stream, biHeight) ||
      !gfxio::readU16(stream, planes) || !gfxio::readU16(stream, bitCount) || !gfxio::readU32(stream, compression) ||
      !gfxio::readU32(stream, sizeImage) || !gfxio::readI32(stream, xRes) || !gfxio::readI32(stream, yRes) ||
      !gfxio::readU32(stream, clrUsed) || !gfxio::readU32(stream, clrImportant))
    return false;
  // Later header versions extend the 40-byte header; their extra fields
  // (colour masks, colour space) mean nothing for an uncompressed 8-bit DIB.
  if (infoSize < uint32_t(DibInfoHeaderSize) || infoSize > 1024) return false;
  // A 124-byte header leaves 84 bytes to skip. The check above keeps this difference from going
  // below zero.
  if (!gfxio::skip(stream, infoSize - DibInfoHeaderSize)) return false;
  // 8 bits per pixel, uncompressed, of a sane size: anything else is refused.
  if (bitCount != 8 || compression != 0) return false;
  // INT32_MIN has no positive counterpart, so it has to go before the negation below.
  if (biWidth <= 0 || biHeight == 0 || biHeight == INT32_MIN) return false;
  // A negative height marks rows stored top-down; the sign is looked at again after the pixels are
  // read.
  const int32_t h = biHeight < 0 ? -biHeight : biHeight;
  if (biWidth > MaxDibDimension || h > MaxDibDimension) return false;
  const int32_t s = roundUp4(biWidth);
  // Two dimensions of 65536 give 2^32, which needs the 64-bit product.
  const int64_t size = int64_t(h) * s;
  if (size > MaxImageSize) return false;

  // In a DIB header, zero colours used means the full table of 256.
  const uint32_t tableEntries = clrUsed == 0 ? 256 : clrUsed;
  if (tableEntries > 65536) return false;
  // A palette holds 256 entries. A table of 300 has its last 44 skipped, 176 bytes.
  const uint32_t used = std::min<uint32_t>(tableEntries, 256);
  if (readFlags & ReadPalette) {
    // Zeroed, so with a short table of 16 the entries 16 to 255 are passed on as 0.
    uint32_t words[256] = {};
    for (uint32_t i = 0; i < used; ++i)
      if (!gfxio::readU32(stream, words[i])) return false;
    if (!gfxio::skip(stream, int64_t(tableEntries - used) * 4)) return false;
    // read() has released the old palette, and on a later failure its fail() releases this one.
    palette = new (std::nothrow) GFXPalette();
    if (!palette) return false;
    palette->setFromRgbWords(words);
  } else if (!gfxio::skip(stream, int64_t(tableEntries) * 4)) {
    return false;
  }

  uint8_t* block = gfxio::readBlock(stream, size);
  if (!block) return false;
  // The fields are set once everything has been read, so a failure above leaves no size without
  // pixels.
  width = biWidth;
  height = h;
  bitDepth = 8;
  stride = s;
  imageSize = static_cast<int32_t>(size);
  pixels = block;
  flags = OwnsPixels;
  if (biHeight > 0) {  // bottom-up rows: the first row in memory is the top one
    // Swaps rows from both ends inwards, without a second buffer. With five rows, 0 and 4 and then
    // 1 and 3 change places and row 2 stays; a single row is left as it is.
    uint8_t* top = pixels;
    uint8_t* bottom = pixels + ptrdiff_t(h - 1) * s;
    while (top < bottom) {
      std::swap_ranges(top, top + s, bottom);
      top += s;
      bottom -= s;
    }
  }
  return true;
}

bool GFXBitmap::load(const char* fileName, int32_t readFlags) {
  // Also drops the old content when the file cannot be opened and read() is not reached.
  release();
  return gfxio::withReadFile(fileName, [&](StreamIO* s) { return read(s, readFlags); });
}

namespace {

// Whether a bitmap's pixels are stored as the block they are: only a block
// the bitmap owns. A view's rows lie in its parent's block, and even at the
// parent's pitch its last row may end past that block when the view starts
// inside a row.
bool storedAsBlock(const GFXBitmap& b) { return b.ownsPixels() && b.stride == roundUp4(b.width); }

// Bytes of pixel data a bitmap stores: its block as it is, or the rows
// repacked to the bitmap's own pitch.
int64_t storedPixelBytes(const GFXBitmap& b) {
  if (!b.pixels) return 0;
  if (storedAsBlock(b)) return b.imageSize;
  // A 4 x 3 view into an 8-bit parent of pitch 12 stores 4 * 3 = 12 bytes rather than the 36 its
  // imageSize gives.
  return int64_t(b.bitDepth / 8) * b.height * roundUp4(b.width);
}

}  // namespace

// The size of the content of the PBMP chunk, without that chunk's own 8-byte header, which the
// array adds for its entries. It has to mirror write() exactly.
int32_t GFXBitmap::getStoredSize() const {
  // The head chunk takes 8 + 20 bytes and the data header 8. A 10 x 6 bitmap without palette
  // therefore gives 28 + 8 + 72 = 108.
  int64_t size = 28 + 8 + storedPixelBytes(*this);
  if (palette) size += 8 + palette->getStoredSize();
  return static_cast<int32_t>(size);
}

bool GFXBitmap::write(StreamIO* stream, int32_t form) {
  if (!gfxio::streamOk(stream)) return false;
  // A negative form selects the DIB format.
  if (form < 0) return writeDib(stream);
  const int64_t pixelBytes = storedPixelBytes(*this);
  // The head's first word counts the chunks after it: the data chunk, plus the palette if there is
  // one. The other words follow the order read() expects. The ownership bit may go out with the
  // flags, but read() masks it.
  bool ok = gfxio::writeChunk(stream, TagPBMP, getStoredSize()) && gfxio::writeChunk(stream, TagHead, 20) &&
            gfxio::writeU32(stream, palette ? 2 : 1) && gfxio::writeU32(stream, width) &&
            gfxio::writeU32(stream, height) && gfxio::writeU32(stream, bitDepth) && gfxio::writeU32(stream, flags);
  // No header is written here, so the palette's write has to supply its own.
  if (ok && palette) ok = palette->write(stream, 0);
  // Written even without pixels, then with size 0, because the head has already counted it.
  if (ok) ok = gfxio::writeChunk(stream, TagData, uint32_t(pixelBytes));
  if (ok && pixels) {
    if (storedAsBlock(*this)) {
      ok = gfxio::writeBytes(stream, pixelBytes, pixels);
    } else {
      // Rows in a block the bitmap does not own, written at its own pitch.
      const int32_t pitch = (bitDepth / 8) * roundUp4(width);
      const int32_t rowBytes = (bitDepth / 8) * width;
      const uint8_t zeros[4] = {};
      for (int32_t y = 0; ok && y < height; ++y)
        ok = gfxio::writeBytes(stream, rowBytes, row(y)) && gfxio::writeBytes(stream, pitch - rowBytes, zeros);
    }
  }
  return ok && gfxio::streamOk(stream);
}

bool GFXBitmap::writeDib(StreamIO* stream) {
  if (bitDepth != 8 || width <= 0 || height <= 0 || !pixels) return false;
  // Rows are written at the DIB's own pitch (width rounded up to 4), which is
  // `stride` except for views.
  const int32_t pitch = roundUp4(width);
  const int64_t size = int64_t(pitch) * height;
  // Keeps the file size, headers included, within a signed 32-bit value.
  if (size > INT32_MAX - DibPixelOffset) return false;
  // Covers both headers and the colour table. Starting from zeros takes care of the reserved and
  // unused fields.
  uint8_t header[DibPixelOffset] = {};
  // Stores single bytes, lowest first, so neither the host's byte order nor alignment matters; the
  // file size, for one, sits at offset 2.
  auto put16 = [&](int32_t at, uint32_t v) {
    header[at] = uint8_t(v);
    header[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](int32_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  header[0] = 'B';
  header[1] = 'M';
  // For 10 x 6 pixels this is 1078 + 72 = 1150.
  put32(2, uint32_t(DibPixelOffset + size));
  put32(10, DibPixelOffset);
  put32(14, DibInfoHeaderSize);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));  // positive: rows bottom-up
  put16(26, 1);
  put16(28, 8);
  put32(30, 0);  // BI_RGB
  put32(34, uint32_t(size));
  uint8_t* table = header + DibFileHeaderSize + DibInfoHeaderSize;
  if (palette) {
    palette->toRgbQuads(table);
  } else {
    // Without a palette, index i is written as grey level i; the fourth byte of the entry stays 0.
    for (int32_t i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
  }
  bool ok = gfxio::writeBytes(stream, sizeof header, header);
  const uint8_t zeros[4] = {};
  // Starts with the lowest row, to agree with the positive height. A width of 10 is followed by
  // two zero bytes, a width of 12 by none.
  for (int32_t y = height - 1; ok && y >= 0; --y)
    ok = gfxio::writeBytes(stream, width, row(y)) && gfxio::writeBytes(stream, pitch - width, zeros);
  return ok && gfxio::streamOk(stream);
}

bool GFXBitmap::save(const char* fileName, int32_t form) {
  return gfxio::withWriteFile(fileName, [&](StreamIO* s) { return write(s, form); });
}

// ---------------------------------------------------------------------------
// GFXBitmapArray

GFXBitmapArray::GFXBitmapArray() : bitmaps(nullptr), userData(nullptr), idMap(nullptr), count(0), userSize(0) {}

GFXBitmapArray::~GFXBitmapArray() { release(); }

// The array owns its bitmaps. Empty slots are null, which delete accepts, so an array filled only
// in part can be released too.
void GFXBitmapArray::release() {
  if (bitmaps)
    for (int32_t i = 0; i < count; ++i) delete bitmaps[i];
  delete[] bitmaps;
  delete[] userData;
  delete[] idMap;
  bitmaps = nullptr;
  userData = nullptr;
  idMap = nullptr;
  count = userSize = 0;
}

GFXBitmapArray* GFXBitmapArray::fromStream(StreamIO* stream, int32_t readFlags) {
  return newLoaded<GFXBitmapArray>([&](GFXBitmapArray& a) { return a.read(stream, readFlags); });
}

GFXBitmapArray* GFXBitmapArray::fromFile(const char* fileName, int32_t readFlags) {
  return newLoaded<GFXBitmapArray>([&](GFXBitmapArray& a) { return a.load(fileName, readFlags); });
}

bool GFXBitmapArray::read(StreamIO* stream, int32_t readFlags) {
  release();
  if (!gfxio::streamOk(stream)) return false;
  auto fail = [&] {
    release();
    return false;
  };
  // Decides whether a bad bitmap can be stepped over or ends the whole read.
  const bool canPosition = stream->query(StreamQuery::CanPosition) != 0;
  bool counted = false;
  uint32_t remaining = 0;
  int32_t arrived = 0;  // bitmaps stored so far, in arrival order
  while (!counted || remaining > 0) {
    ResourceChunk c;
    if (!gfxio::readChunk(stream, c)) return fail();
    if (counted) --remaining;
    const int64_t size = c.size;
    switch (c.tag) {
      case TagPBMA:
        break;
      case TagHead: {
        uint32_t chunkCount = 0, n = 0;
        // Two words are needed: the number of chunks to follow and the number of bitmaps.
        if (size < 8 || !gfxio::readU32(stream, chunkCount) || !gfxio::readU32(stream, n) ||
            !gfxio::skip(stream, size - 8))
          return fail();
        // A second head is refused, since a new slot array would lose the bitmaps already stored.
        if (bitmaps || n > uint32_t(MaxCount)) return fail();
        // Zeroed, so slots not yet reached are null if the walk fails and release() runs.
        bitmaps = new (std::nothrow) GFXBitmap*[n > 0 ? n : 1]();
        if (!bitmaps) return fail();
        count = static_cast<int32_t>(n);
        counted = true;
        remaining = chunkCount & 0xFFFFFF;
        break;
      }
      case TagUser: {
        // The size per bitmap is a division by count, so the head must have come first and count
        // must not be 0. A second user chunk is refused.
        if (!counted || count == 0 || userData) return fail();
        uint8_t* block = gfxio::readBlock(stream, size);
        if (!block) return fail();
        userData = block;
        // Rounded down: 10 bytes for 3 bitmaps give 3 each, and the last byte is not assigned to a
        // bitmap.
        userSize = static_cast<int32_t>(size / count);
        break;
      }
      case TagRmap: {
        // The map needs one id per bitmap; surplus bytes are skipped below.
        if (!counted || idMap || size < int64_t(count) * 4) return fail();
        idMap = new (std::nothrow) int32_t[count > 0 ? count : 1];
        if (!idMap) return fail();
        for (int32_t i = 0; i < count; ++i)
          if (!gfxio::readI32(stream, idMap[i])) return fail();
        if (!gfxio::skip(stream, size - int64_t(count) * 4)) return fail();
        break;
      }
      case TagPBMP: {
        // Taken before the nested read, which may stop short of the chunk's end or run past it.
        const int64_t end = int64_t(stream->getPosition()) + size;
        // A bitmap before the head has no slot yet, and one beyond the announced number has none
        // left; both are skipped.
        if (!counted || arrived >= count) {
          if (!gfxio::skip(stream, size)) return fail();
          break;
        }
        auto* b = new (std::nothrow) GFXBitmap();
        if (b && b->read(stream, readFlags)) {
          bitmaps[arrived] = b;
        } else {
          delete b;  // an empty slot; the walk goes on after the chunk
          // Without positioning there is no way back to the chunk's end, so the following headers
          // could not be found.
          if (!canPosition) return fail();
        }
        // Also advances past a bitmap that failed, so later ones keep the index that matches their
        // user data and id.
        ++arrived;
        if (canPosition && !seekTo(stream, end)) return fail();
        break;
      }
      default:
        if (!gfxio::skip(stream, size)) return fail();
        break;
    }
  }
  // Done after the walk, because the id map may come before or after the bitmaps.
  if ((readFlags & ExpandIds) && idMap && !expandIds()) return fail();
  return true;
}

bool GFXBitmapArray::load(const char* fileName, int32_t readFlags) {
  release();
  return gfxio::withReadFile(fileName, [&](StreamIO* s) { return read(s, readFlags); });
}

// Turns an id into a slot by binary search, which needs ascending ids. Without a map the id is
// returned unchecked, and an id the map does not hold gives slot 0.
int32_t GFXBitmapArray::indexOf(int32_t id) const {
  if (!idMap) return id;
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    // Written this way to avoid the sum of lo and hi. With ids {2, 5, 9}, looking up 9 tries slot
    // 1, then slot 2.
    int32_t mid = lo + (hi - lo) / 2;
    if (idMap[mid] == id) return mid;
    if (idMap[mid] < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

GFXBitmap* GFXBitmapArray::getBitmap(int32_t id) const {
  int32_t i = indexOf(id);
  // Needed because an id without a map comes through as it is, negative or too large included. The
  // result stays owned by the array and is null for an empty slot.
  if (!bitmaps || i < 0 || i >= count) return nullptr;
  return bitmaps[i];
}

// Rebuilds the arrays so that an id is itself the slot index. Ids {1, 3} turn two bitmaps into
// four slots: empty, first, empty, second. A false result leaves the array as it was.
bool GFXBitmapArray::expandIds() {
  if (!idMap) return true;
  if (count == 0) {
    delete[] idMap;
    idMap = nullptr;
    return true;
  }
  // Ids must ascend strictly from 0 up, so that every bitmap has its own slot.
  for (int32_t i = 0; i < count; ++i)
    if (idMap[i] < 0 || (i > 0 && idMap[i] <= idMap[i - 1])) return false;
  const int32_t slots = idMap[count - 1] + 1;
  // A single large id sets the slot count, so the limit is applied before allocating.
  if (slots > MaxCount || slots <= 0) return false;
  auto** expanded = new (std::nothrow) GFXBitmap*[slots]();
  uint8_t* expandedUser = nullptr;
  if (!expanded) return false;
  if (userData && userSize > 0) {
    // Zeroed, so the user data of empty slots reads as zeros.
    expandedUser = new (std::nothrow) uint8_t[size_t(slots) * userSize]();
    if (!expandedUser) {
      delete[] expanded;
      return false;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    expanded[idMap[i]] = bitmaps[i];
    if (expandedUser) std::memcpy(expandedUser + size_t(idMap[i]) * userSize, userData + size_t(i) * userSize, userSize);
  }
  // Frees only the pointer array; the bitmaps themselves have moved to the new one.
  delete[] bitmaps;
  delete[] userData;
  delete[] idMap;
  bitmaps = expanded;
  userData = expandedUser;
  if (!userData) userSize = 0;
  idMap = nullptr;
  count = slots;
  return true;
}

// Takes over the bitmaps on success and copies the user data and ids. When it returns false, the
// old content stays and the caller still owns the source bitmaps.
bool GFXBitmapArray::assign(GFXBitmap** source, int32_t n, const uint8_t* user, int32_t perBitmap,
                            const int32_t* ids) {
  if (n < 0 || n > MaxCount || (n > 0 && !source) || perBitmap < 0 || (user && perBitmap == 0)) return false;
  // Strictly ascending ids are what the search in indexOf depends on; duplicates are refused.
  for (int32_t i = 1; ids && i < n; ++i)
    if (ids[i] <= ids[i - 1]) return false;
  // The three blocks are allocated before anything is released, so running out of memory does not
  // cost the old content.
  auto** b = new (std::nothrow) GFXBitmap*[n > 0 ? n : 1]();
  uint8_t* u = user && n > 0 ? new (std::nothrow) uint8_t[size_t(n) * perBitmap] : nullptr;
  int32_t* m = ids && n > 0 ? new (std::nothrow) int32_t[n] : nullptr;
  if (!b || (user && n > 0 && !u) || (ids && n > 0 && !m)) {
    delete[] b;
    delete[] u;
    delete[] m;
    return false;
  }
  // Deletes the present bitmaps before the inputs are copied, so source, user and ids must not
  // refer to this array's own data.
  release();
  for (int32_t i = 0; i < n; ++i) b[i] = source[i];
  if (u) std::memcpy(u, user, size_t(n) * perBitmap);
  if (m) std::memcpy(m, ids, size_t(n) * 4);
  bitmaps = b;
  userData = u;
  idMap = m;
  count = n;
  userSize = u ? perBitmap : 0;
  return true;
}

namespace {

// Slots that are written: every slot with a bitmap. An array with empty slots
// (after expandIds) is written compactly with an id map of its slots' ids.
struct WritePlan {
  int32_t written = 0;
  bool needsMap = false;
};

WritePlan planOf(const GFXBitmapArray& a) {
  WritePlan p;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.bitmaps[i]) ++p.written;
  // Leaving out empty slots shifts the indices, so the ids must be stored even if the array has no
  // map. Slots empty, A, empty, B give two written bitmaps with ids 1 and 3.
  p.needsMap = a.idMap || p.written != a.count;
  return p;
}

}  // namespace

int32_t GFXBitmapArray::getStoredSize() const {
  const WritePlan p = planOf(*this);
  // The head chunk: 8 bytes of header and two words. As with a bitmap, the array's own header is
  // not included.
  int64_t size = 16;
  // The same condition as hasUser in write(); if the two differ, the stored size no longer matches
  // the content.
  if (userData && userSize > 0 && p.written > 0) size += 8 + int64_t(p.written) * userSize;
  if (p.needsMap) size += 8 + 4 * int64_t(p.written);
  for (int32_t i = 0; i < count; ++i)
    if (bitmaps[i]) size += 8 + bitmaps[i]->getStoredSize();
  return static_cast<int32_t>(size);
}

bool GFXBitmapArray::write(StreamIO* stream, int32_t form) {
  // The array's entries are "PBMP" chunks; a DIB cannot stand in for one.
  if (!gfxio::streamOk(stream) || form < 0) return false;
  const WritePlan p = planOf(*this);
  const bool hasUser = userData && userSize > 0 && p.written > 0;
  // Two bitmaps with user data and an id map make 4 chunks.
  const uint32_t chunkCount = uint32_t(p.written) + (hasUser ? 1 : 0) + (p.needsMap ? 1 : 0);
  bool ok = gfxio::writeChunk(stream, TagPBMA, getStoredSize()) && gfxio::writeChunk(stream, TagHead, 8) &&
            gfxio::writeU32(stream, chunkCount) && gfxio::writeU32(stream, p.written);
  if (ok && hasUser) {
    ok = gfxio::writeChunk(stream, TagUser, uint32_t(int64_t(p.written) * userSize));
    // Records of empty slots are left out, so the rest stay in step with the bitmaps written
    // below.
    for (int32_t i = 0; ok && i < count; ++i)
      if (bitmaps[i]) ok = gfxio::writeBytes(stream, userSize, userData + size_t(i) * userSize);
  }
  if (ok && p.needsMap) {
    ok = gfxio::writeChunk(stream, TagRmap, uint32_t(4 * p.written));
    // Uses the stored id if there is a map, otherwise the slot index, which is the id after
    // expandIds.
    for (int32_t i = 0; ok && i < count; ++i)
      if (bitmaps[i]) ok = gfxio::writeU32(stream, uint32_t(idMap ? idMap[i] : i));
  }
  // Each bitmap writes its own PBMP header, in slot order, the order in which read() assigns
  // slots.
  for (int32_t i = 0; ok && i < count; ++i)
    if (bitmaps[i]) ok = bitmaps[i]->write(stream, form);
  return ok && gfxio::streamOk(stream);
}

bool GFXBitmapArray::save(const char* fileName, int32_t form) {
  return gfxio::withWriteFile(fileName, [&](StreamIO* s) { return write(s, form); });
}
