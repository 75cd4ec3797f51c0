// VMD decoding: header and tables, frames, video parts, runs and LZSS.
#include "vmd/vmd.h"

#include <algorithm>
#include <cstring>
#include <new>

// Opens VMD animations and decodes them frame by frame onto the caller's canvas. Loading reads the
// header and the frame and part tables, then leaves the source at the first frame's data.
// decodeFrame reads each video part into frameData, and decodeVideoPart expands it into
// unpackBuffer if it is packed, then draws it row by row with clipping. The buffers, the palette
// arrays and dirtyRect are globals shared by all open files, so allocateVmdBuffers must run for a
// file after it is opened and before its frames are decoded.
DirtyRect dirtyRect;
uint8_t paletteRed[256];
uint8_t paletteGreen[256];
uint8_t paletteBlue[256];
VmdBuffer frameData;
VmdBuffer unpackBuffer;


namespace {

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int.
uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

uint32_t sourceRead(VmdFile* file, void* buffer, uint32_t bytes) {
  // decodeFrame may ask for zero bytes with a null buffer when no buffers are allocated.
  if (bytes == 0) return 0;
  if (file->memory) {
    // A seek in memory is not bounded, so the position can lie past the end; the test keeps the
    // subtraction from wrapping.
    uint32_t avail = file->position < file->memorySize ? file->memorySize - file->position : 0;
    uint32_t n = std::min(avail, bytes);
    if (n) std::memcpy(buffer, file->memory + file->position, n);
    file->position += n;
    return n;
  }
  return file->readFile ? file->readFile(file, buffer, bytes) : 0;
}

bool sourceSeek(VmdFile* file, uint32_t position) {
  if (file->memory) {
    file->position = position;
    return true;
  }
  return file->seekFile ? file->seekFile(file, position) : false;
}

// Moves the read position forward without reading (64-bit sum, so a huge
// size just lands past the end).
void sourceSkip(VmdFile* file, uint32_t bytes) {
  uint64_t target = (uint64_t)file->position + bytes;
  sourceSeek(file, target > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)target);
}

// One row of a part: the canvas row (or none when the row lies outside the
// canvas) and the range of part-local bytes [lo, hi) that fall on it.
struct Row {
  uint8_t* start;  // canvas row start, or null
  int x;           // byte offset of the part's left in the row (may be negative)
  // A null start goes with an empty range, so put and fillPair return before they touch the
  // pointer.
  int lo, hi;

  // Copies the part of [pos, pos + len) that lies within [lo, hi). With x = -3 and a canvas row of
  // 5 bytes, lo is 3 and hi is 8: ten bytes at pos 0 lose their first three and last two, and the
  // rest start at canvas byte 0.
  void put(int pos, const uint8_t* src, int len) const {
    int a = std::max(pos, lo), b = std::min(pos + len, hi);
    if (a >= b) return;
    uint8_t* d = start + (x + a);
    const uint8_t* s = src + (a - pos);
    int n = b - a;
    if (n <= 16) {
      for (int i = 0; i < n; ++i) d[i] = s[i];  // short copies: no call
    } else {
      std::memcpy(d, s, (size_t)n);
    }
  }
  void fillPair(int pos, uint8_t p0, uint8_t p1, int pairs) const {
    int a = std::max(pos, lo), b = std::min(pos + 2 * pairs, hi);
    if (a >= b) return;
    uint8_t* d = start + x;
    if (p0 == p1 && b - a > 16) {
      std::memset(d + a, p0, (size_t)(b - a));
      return;
    }
    // Clipping an odd number of bytes off the left starts the fill in the middle of a pair, so the
    // two values swap to keep the pattern in phase.
    uint8_t even = ((a - pos) & 1) ? p1 : p0, odd = ((a - pos) & 1) ? p0 : p1;
    int i = a;
    for (; i + 1 < b; i += 2) d[i] = even, d[i + 1] = odd;
    if (i < b) d[i] = even;
  }
};

// The run block of method 3 on a row. n bytes of the row from pos; returns
// the source bytes consumed (marker included).
size_t runBlock(const Row& row, int pos, const uint8_t* src, size_t srcSize, int n) {
  size_t s = 1;  // the marker
  // An odd length is evened out by one literal byte up front, since everything after it is counted
  // in pairs.
  if (n & 1) {
    if (s >= srcSize) return std::min(s, srcSize);
    row.put(pos, src + s, 1);
    ++s;
    ++pos;
  }
  int units = n / 2;
  int done = 0;
  // For n = 7, the source FF a 03 b c draws a, then bc three times, and 1 + 1 + 1 + 2 = 5 bytes
  // are consumed.
  while (done < units && s < srcSize) {
    uint8_t c = src[s++];
    int k = c & 0x7F;
    if (k == 0) break;  // a zero count would never advance
    int take = std::min(k, units - done);
    if (c & 0x80) {
      size_t bytes = (size_t)2 * k;
      size_t avail = std::min(bytes, srcSize - s);
      int usable = (int)std::min<size_t>(avail, (size_t)2 * take);
      row.put(pos + 2 * done, src + s, usable);
      // All the literal bytes are consumed, even those beyond the block's length that were not
      // drawn, so the caller resumes at the right source byte.
      s += avail;
      if (avail < bytes) break;
    } else {
      if (srcSize - s < 2) {
        s = srcSize;
        break;
      }
      row.fillPair(pos + 2 * done, src[s], src[s + 1], take);
      s += 2;
    }
    done += take;
  }
  return s;
}

}  // namespace

size_t expandRuns(uint8_t* destination, size_t destinationSize, const uint8_t* source, size_t sourceSize,
                  int count) {
  if (!source || sourceSize == 0 || count <= 0) return std::min<size_t>(sourceSize, 1);
  int room = (int)std::min<size_t>(destinationSize, (size_t)count);
  // With no destination the range is empty: nothing is written, but the source bytes are still
  // counted.
  Row row{destination, 0, 0, destination ? room : 0};
  return runBlock(row, 0, source, sourceSize, count);
}

uint32_t unpackLzss(const uint8_t* source, size_t sourceSize, uint8_t* destination, size_t destinationSize) {
  if (!source || sourceSize < 4 || !destination) return 0;
  uint32_t total = le32(source);
  size_t s = 4;
  bool extended = false;
  if (sourceSize >= 8 && le32(source + 4) == kLzssExtendedMagic) {
    extended = true;
    s = 8;
  }
  // Output stops at the stored length or the destination size, whichever is smaller; every write
  // below is bounded by this limit.
  uint32_t limit = (uint32_t)std::min<uint64_t>(total, destinationSize);
  // The ring holds the last 4096 bytes of output; output byte k sits at ring
  // position (start + k) & 0xFFF. Rather than keeping the ring, references
  // are copied from the output itself, and only reach into the ring's
  // initial fill (spaces, then zeros) before 4096 bytes have been written.
  const unsigned start = extended ? 0x111 : 0xFEE;
  const unsigned spaces = extended ? 288 : 4080;
  auto initial = [&](unsigned pos) -> uint8_t { return (pos & 0xFFF) < spaces ? 0x20 : 0x00; };
  uint8_t* dst = destination;
  uint32_t out = 0;
  while (out < limit && s < sourceSize) {
    unsigned flags = source[s++];
    // The fast path needs eight bytes left on both sides. Near either end the bit loop takes over
    // and checks each byte.
    if (flags == 0xFF && sourceSize - s >= 8 && limit - out >= 8) {
      std::memcpy(dst + out, source + s, 8);  // eight literals
      s += 8;
      out += 8;
      continue;
    }
    for (int bit = 0; bit < 8 && out < limit; ++bit, flags >>= 1) {
      if (flags & 1) {
        if (s >= sourceSize) return out;
        dst[out++] = source[s++];
        continue;
      }
      if (sourceSize - s < 2) return out;
      unsigned b0 = source[s], b1 = source[s + 1];
      s += 2;
      // The reference holds a 12-bit ring position and a 4-bit length. Bytes EE F0 give offset
      // 0xFEE and length 3; at the very start of a normal stream that reads the initial fill and
      // writes two spaces and a zero.
      unsigned offset = b0 + ((b1 & 0xF0) << 4);
      unsigned length = (b1 & 0x0F) + 3;
      if (extended && length == 18) {
        if (s >= sourceSize) return out;
        // In the extended form length 18 announces one more byte, which stretches the range to
        // 18..273.
        length = source[s++] + 18u;
      }
      length = std::min<unsigned>(length, limit - out);
      // Turns the ring position into a distance back from the current output byte. Zero means the
      // slot about to be overwritten, which holds the byte from 4096 positions ago.
      unsigned d = (start + out - offset) & 0xFFF;
      if (d == 0) d = 4096;
      if (out >= d) {
        uint8_t* to = dst + out;
        const uint8_t* from = to - d;
        // A distance of at least 16 keeps each block from overlapping its source, and the spare 16
        // bytes hold the overshoot of the last block.
        if (d >= 16 && limit - out >= length + 16) {
          // 16 bytes at a time; the bytes written past the match are
          // rewritten by the output that follows.
          for (unsigned i = 0; i < length; i += 16) std::memcpy(to + i, from + i, 16);
        } else if (d >= length) {
          std::memcpy(to, from, length);
        } else {
          // Source and target overlap here, so the copy must run forward byte by byte: a distance
          // of 1 repeats the last byte.
          for (unsigned i = 0; i < length; ++i) to[i] = from[i];
        }
        out += length;
      } else {
        for (unsigned i = 0; i < length; ++i, ++out) {
          // A match can begin in the initial fill and cross into real output, so the choice is
          // made for each byte.
          int64_t from = (int64_t)out - d;
          dst[out] = from >= 0 ? dst[from] : initial(offset + i);
        }
      }
    }
  }
  return out;
}

// x and w are in bytes, y and h in rows. Data that runs out early ends the drawing and leaves the
// remaining canvas as it was.
void decodeVideoPart(const FrameBuffer& canvas, int x, int y, int w, int h, const uint8_t* data, size_t size) {
  if (!data || size == 0 || w <= 0 || h <= 0 || !canvas.pixels || canvas.stride <= 0 || canvas.height <= 0)
    return;
  unsigned method = data[0];
  const uint8_t* d = data + 1;
  size_t n = size - 1;
  if (method & 0x80) {
    if (!unpackBuffer.data) return;
    n = unpackLzss(d, n, unpackBuffer.data, unpackBuffer.size);
    d = unpackBuffer.data;
    method &= 0x7F;
  }
  if (method < 1 || method > 3) return;

  // For a stride of 100, a part with x = 90 and w = 20 gets the range [0, 10), and one with x = -5
  // and w = 20 gets [5, 20).
  int lo = std::clamp(-x, 0, w);
  int hi = std::clamp(canvas.stride - x, 0, w);
  size_t pos = 0;
  for (int i = 0; i < h; ++i) {
    int r = y + i;
    // Rows outside the canvas keep the empty range but are still parsed, because the next row's
    // data begins where this one's ends.
    Row row{nullptr, x, 0, 0};
    if (r >= 0 && r < canvas.height && lo < hi) {
      int memRow = canvas.bottomUp ? canvas.height - 1 - r : r;
      row.start = canvas.pixels + (size_t)memRow * (size_t)canvas.stride;
      row.lo = lo;
      row.hi = hi;
    }
    if (method == 2) {
      size_t take = std::min<size_t>((size_t)w, n - pos);
      row.put(0, d + pos, (int)take);
      pos += take;
      if (pos >= n) return;
      continue;
    }
    int p = 0;
    while (p < w) {
      if (pos >= n) return;
      unsigned c = d[pos++];
      // A clear top bit skips c + 1 bytes and keeps the previous picture there: 0x04 skips 5,
      // while 0x84 introduces 5 bytes of data.
      if (!(c & 0x80)) {
        p += (int)c + 1;
        continue;
      }
      int count = (int)(c & 0x7F) + 1;
      if (pos >= n) return;
      if (method == 3 && d[pos] == 0xFF) {
        pos += runBlock(row, p, d + pos, n - pos, count);
      } else {
        size_t take = std::min<size_t>((size_t)count, n - pos);
        row.put(p, d + pos, (int)take);
        pos += take;
      }
      p += count;
    }
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Reads the header and tables from an opened source. Frees everything and
// returns null on failure.
VmdFile* vmdLoad(VmdFile* file, FrameBuffer* frameBuffer) {
  uint8_t record[kVmdRecordSize];
  // A header shorter than the record leaves its remaining fields zero.
  std::memset(record, 0, sizeof record);
  uint8_t sizeField[2];
  if (sourceRead(file, sizeField, 2) != 2) return nullptr;
  file->headerSize = le16(sizeField);
  uint32_t want = std::min<uint32_t>(file->headerSize, kVmdRecordSize - 2);
  sourceRead(file, record + 2, want);

  file->flags = record[4];
  // Without bit 0x04 the mode is 1; with it, bit 0x08 chooses mode 2 and its absence mode 3.
  file->pixelMode = !(file->flags & 0x04) ? 1 : ((file->flags & 0x08) ? 2 : 3);
  file->frameCount = (int16_t)le16(record + 6);
  file->x = (int16_t)le16(record + 8);
  file->y = (int16_t)le16(record + 10);
  file->width = (int16_t)le16(record + 12);
  file->height = (int16_t)le16(record + 14);
  file->partsPerFrame = (int16_t)le16(record + 18);
  file->firstFrameOffset = le32(record + 20);
  std::memcpy(file->palette, record + 28, 768);
  file->frameDataSize = le32(record + 796);
  file->unpackBufferSize = le32(record + 800);
  file->frameIndexOffset = le32(record + 812);

  // The tables. Entries that lie past the end of the file stay zero, so a
  // frame of such a table simply has no parts; tables that could not
  // possibly come from the file are refused.
  size_t frames = (size_t)file->frames();
  size_t partCount = frames * (size_t)file->partCount();
  uint64_t tableBytes = frames * kVmdFrameEntrySize + (uint64_t)partCount * kVmdPartRecordSize;
  uint64_t available = file->frameIndexOffset < file->fileSize ? file->fileSize - file->frameIndexOffset : 0;
  // Tables may run up to 1 MiB past the end of the file before they are refused.
  if (tableBytes > available + ((uint64_t)1 << 20)) return nullptr;

  file->frameIndex = (uint32_t*)poolAlloc(frames * sizeof(uint32_t));
  file->parts = (VmdPart*)poolAlloc(partCount * sizeof(VmdPart));
  // Whatever was allocated stays attached to file, where the caller's vmdRelease frees it.
  if (!file->frameIndex || !file->parts) return nullptr;
  uint8_t* raw = (uint8_t*)poolAlloc((size_t)tableBytes);
  if (!raw) return nullptr;
  if (sourceSeek(file, file->frameIndexOffset)) sourceRead(file, raw, (uint32_t)tableBytes);
  for (size_t i = 0; i < frames; ++i) file->frameIndex[i] = le32(raw + i * kVmdFrameEntrySize + 2);
  const uint8_t* pr = raw + frames * kVmdFrameEntrySize;
  for (size_t i = 0; i < partCount; ++i, pr += kVmdPartRecordSize) {
    VmdPart& p = file->parts[i];
    p.type = pr[0];
    p.size = le32(pr + 2);
    p.left = (int16_t)le16(pr + 6);
    p.top = (int16_t)le16(pr + 8);
    p.right = (int16_t)le16(pr + 10);
    p.bottom = (int16_t)le16(pr + 12);
    p.flags = le16(pr + 14);
  }
  poolFree(raw);

  file->frameBuffer = frameBuffer;
  for (int i = 0; i < 256; ++i) {
    paletteRed[i] = file->palette[i * 3];
    paletteGreen[i] = file->palette[i * 3 + 1];
    paletteBlue[i] = file->palette[i * 3 + 2];
  }
  sourceSeek(file, file->firstFrameOffset);
  // The source now stands at frame 0, so decoding that frame first needs no seek.
  file->currentFrame = 0;
  return file;
}

void vmdRelease(VmdFile* file) {
  if (!file) return;
  if (file->closeFile) file->closeFile(file);
  poolFree(file->parts);
  poolFree(file->frameIndex);
  // The record was built by placement new in a pool block, so its destructor is called by hand
  // before the block goes back.
  file->~VmdFile();
  poolFree(file);
}

VmdFile* vmdNewRecord() {
  void* block = poolAlloc(sizeof(VmdFile));
  return block ? new (block) VmdFile() : nullptr;
}

VmdFile* openVmdMemory(const uint8_t* data, uint32_t size, FrameBuffer* frameBuffer) {
  if (!data) return nullptr;
  VmdFile* file = vmdNewRecord();
  if (!file) return nullptr;
  // The data is not copied, so the caller must keep it alive until closeVmd.
  file->memory = data;
  file->memorySize = size;
  file->fileSize = size;
  if (!vmdLoad(file, frameBuffer)) {
    vmdRelease(file);
    return nullptr;
  }
  return file;
}

void closeVmd(VmdFile* file) { vmdRelease(file); }

void moveVmd(VmdFile* file, int x, int y) {
  if (!file) return;
  size_t count = (size_t)file->frames() * (size_t)file->partCount();
  // The shift is relative to the current position: moving from x = 10 to 25 adds 15, and repeating
  // the call adds nothing.
  int16_t dx = (int16_t)(x - file->x), dy = (int16_t)(y - file->y);
  for (size_t i = 0; i < count; ++i) {
    VmdPart& p = file->parts[i];
    if (p.type != kVmdPartVideo && p.type != kVmdPartMovable) continue;
    p.left = (int16_t)(p.left + dx);
    p.right = (int16_t)(p.right + dx);
    p.top = (int16_t)(p.top + dy);
    p.bottom = (int16_t)(p.bottom + dy);
  }
  file->x = (int16_t)x;
  file->y = (int16_t)y;
}

void decodeFrame(VmdFile* file, int index) {
  // A left edge of -1 is the starting value and remains if the frame has no video part.
  dirtyRect.left = -1;
  if (!file || index < 0 || index >= file->frames()) return;
  // Playing frames in order needs no seek, since reading or skipping each part's data carries the
  // source on to the next frame.
  if (index != file->currentFrame) {
    file->currentFrame = index;
    sourceSeek(file, file->frameIndex[index]);
  }
  bool first = true;
  const int bpp = file->bytesPerPixel();
  for (int i = 0; i < file->partCount(); ++i) {
    const VmdPart& part = *file->framePart(index, i);
    if (part.type == kVmdPartEnd) break;
    if (part.type != kVmdPartVideo) {
      sourceSkip(file, part.size);
      continue;
    }
    // The rectangle grows to cover the video parts, including those of size zero that draw
    // nothing.
    if (first) {
      dirtyRect = {part.left, part.right, part.top, part.bottom};
      first = false;
    } else {
      dirtyRect.left = std::min<int32_t>(dirtyRect.left, part.left);
      dirtyRect.right = std::max<int32_t>(dirtyRect.right, part.right);
      dirtyRect.top = std::min<int32_t>(dirtyRect.top, part.top);
      dirtyRect.bottom = std::max<int32_t>(dirtyRect.bottom, part.bottom);
    }
    if (part.size == 0) continue;
    uint32_t fits = frameData.data ? std::min(part.size, frameData.size) : 0;
    uint32_t got = sourceRead(file, frameData.data, fits);
    // Data that did not fit in the buffer is stepped over, so the next part is still read from its
    // own start.
    if (got < part.size) sourceSkip(file, part.size - got);
    if (got == 0) continue;
    const FrameBuffer* canvas = file->frameBuffer;
    if (!canvas) continue;
    int x = part.left, y = part.top;
    // Right and bottom edges are inclusive, hence the + 1: left 10 and right 19 make 10 pixels.
    int w = part.right - part.left + 1, h = part.bottom - part.top + 1;
    x *= bpp;
    w *= bpp;
    if (y + h > canvas->height) h = canvas->height - y;
    if (h > 0) decodeVideoPart(*canvas, x, y, w, h, frameData.data, got);
  }
  file->currentFrame += 1;
}

bool allocateVmdBuffers(const VmdFile* file) {
  freeVmdBuffers();
  if (!file) return false;
  // No part holds more than the file, and LZSS never makes more than 88
  // bytes out of one (273 from a 3-byte reference and its flag bit), nor
  // does any picture need more than kMaxUnpack: larger sizes come from a
  // damaged header.
  constexpr uint64_t kMaxUnpack = 64u << 20;
  uint32_t dataSize = std::max<uint32_t>(std::min(file->frameDataSize, file->fileSize), 1);
  // The product is taken in 64 bits, as 88 times a large file size would overflow 32. A 1000-byte
  // file allows at most 88,064 bytes.
  uint64_t unpackLimit = std::min<uint64_t>((uint64_t)file->fileSize * 88 + 64, kMaxUnpack);
  uint32_t unpackSize = (uint32_t)std::max<uint64_t>(std::min<uint64_t>(file->unpackBufferSize, unpackLimit), 1);
  frameData.data = (uint8_t*)poolAlloc(dataSize);
  unpackBuffer.data = (uint8_t*)poolAlloc(unpackSize);
  if (!frameData.data || !unpackBuffer.data) {
    freeVmdBuffers();
    return false;
  }
  // Sizes are set only once both blocks exist, so a size is never paired with a missing buffer.
  frameData.size = dataSize;
  unpackBuffer.size = unpackSize;
  return true;
}

void freeVmdBuffers() {
  poolFree(frameData.data);
  poolFree(unpackBuffer.data);
  // Clearing the records lets decodeFrame and decodeVideoPart see that there are no buffers.
  frameData = {};
  unpackBuffer = {};
}
