// VMD writer: change rectangles, the three row codings and LZSS packing.
#include "vmdenc/vmdenc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vmdenc {
namespace {

// Overwrites two bytes in place, low byte first; the vector must already reach at + 2.
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = (uint8_t)x;
  v[at + 1] = (uint8_t)(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (uint8_t)(x >> (8 * i));
}
void append32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}

// Run block of method 3 for n bytes (marker, odd literal, then units).
void emitRunBlock(std::vector<uint8_t>& out, const uint8_t* b, int n) {
  out.push_back(0xFF);
  int s = 0;
  // The odd byte goes first so that the rest divides into two-byte units.
  if (n & 1) out.push_back(b[s++]);
  int units = (n - s) / 2;
  auto unit = [&](int i) { return (unsigned)b[s + 2 * i] | ((unsigned)b[s + 2 * i + 1] << 8); };
  // Counts equal units from i onwards. The cap of 127 keeps the count in seven bits, as the high
  // bit tells a literal block from a run.
  auto runAt = [&](int i) {
    int r = 1;
    while (i + r < units && r < 127 && unit(i + r) == unit(i)) ++r;
    return r;
  };
  int i = 0;
  while (i < units) {
    int r = runAt(i);
    // A run of two is worth its own block only when it ends the data; elsewhere it is left to the
    // literals, as splitting them would cost another count byte. Units A A A B give 0xFF, 3, A,
    // 0x81, B: 7 bytes for 8.
    if (r >= 3 || (r == 2 && i + 2 == units)) {
      out.push_back((uint8_t)r);
      out.push_back(b[s + 2 * i]);
      out.push_back(b[s + 2 * i + 1]);
      i += r;
      continue;
    }
    // Literals go on until a run of three starts. The first unit has already failed that test, so
    // j moves at least once and the outer loop cannot stall.
    int j = i;
    while (j < units && j - i < 127 && runAt(j) < 3) ++j;
    out.push_back((uint8_t)(0x80 | (j - i)));
    out.insert(out.end(), b + s + 2 * i, b + s + 2 * j);
    i = j;
  }
}

// Encodes into a scratch buffer just to measure, so the size cannot drift from what emitRunBlock
// really writes.
size_t runBlockSize(const uint8_t* b, int n) {
  std::vector<uint8_t> tmp;
  tmp.reserve(n + 8);
  emitRunBlock(tmp, b, n);
  return tmp.size();
}

// One row of method 1 or 3. changed[i] tells whether pixel i differs.
void encodeRow(std::vector<uint8_t>& out, int method, const uint8_t* row, const uint8_t* prevRow, int w, int bpp) {
  int pixels = w / bpp;
  // Spans of changed pixels; gaps too short to pay for a skip are copied.
  const int minGap = bpp == 1 ? 3 : 2;
  std::vector<std::pair<int, int>> spans;  // [begin, end) in pixels
  // Without a previous row every pixel counts as changed, so the row becomes a single span.
  auto differs = [&](int p) { return !prevRow || std::memcmp(row + p * bpp, prevRow + p * bpp, bpp) != 0; };
  int p = 0;
  while (p < pixels) {
    if (!differs(p)) {
      ++p;
      continue;
    }
    int b = p;
    int e = p + 1;
    int q = e;
    // e stays just past the last changed pixel while q looks ahead, so unchanged pixels at the end
    // of a span are left to the next skip.
    while (q < pixels) {
      if (differs(q)) {
        e = ++q;
        continue;
      }
      int g = q;
      while (g < pixels && !differs(g) && g - q < minGap) ++g;
      if (g < pixels && g - q < minGap && differs(g)) {
        q = g;  // short gap: keep going
        continue;
      }
      break;
    }
    spans.push_back({b, e});
    p = e;
  }
  int at = 0;  // bytes of the row done
  // Codes 0 to 127 stand for skips of 1 to 128 bytes: 300 becomes 127, 127, 43. Zero bytes write
  // nothing.
  auto skip = [&](int bytes) {
    while (bytes > 0) {
      int k = std::min(bytes, 128);
      out.push_back((uint8_t)(k - 1));
      bytes -= k;
    }
  };
  for (auto [b, e] : spans) {
    skip(b * bpp - at);
    int pos = b * bpp, end = e * bpp;
    while (pos < end) {
      int n = std::min(end - pos, 128);
      const uint8_t* src = row + pos;
      bool runs = false;
      if (method == 3) {
        size_t rb = runBlockSize(src, n);
        // Data starting with 0xFF must use the run block even when that is longer, because plain
        // bytes would then look like the run marker.
        runs = src[0] == 0xFF || rb < (size_t)n;
      }
      out.push_back((uint8_t)(0x80 | (n - 1)));
      if (runs)
        emitRunBlock(out, src, n);
      else
        out.insert(out.end(), src, src + n);
      pos += n;
    }
    at = end;
  }
  // The closing skip brings the row to exactly w bytes, even when nothing in it changed.
  skip(w - at);
}

}  // namespace

std::vector<uint8_t> encodePart(int method, const uint8_t* cur, const uint8_t* prev, int stride, int x, int y,
                                int w, int h, int bytesPerPixel) {
  std::vector<uint8_t> out;
  out.push_back((uint8_t)method);
  for (int r = 0; r < h; ++r) {
    // x, w and stride are in bytes, not pixels, so callers with two-byte pixels must scale them
    // first.
    const uint8_t* row = cur + (size_t)(y + r) * stride + x;
    const uint8_t* prevRow = prev ? prev + (size_t)(y + r) * stride + x : nullptr;
    if (method == 2)
      out.insert(out.end(), row, row + w);
    else
      encodeRow(out, method, row, prevRow, w, bytesPerPixel);
  }
  return out;
}

std::vector<uint8_t> packLzss(const uint8_t* data, size_t size, bool extended) {
  std::vector<uint8_t> out;
  append32(out, (uint32_t)size);
  if (extended) append32(out, 0x56781234);
  // Offsets are positions in a 4096-byte ring where output begins at start, not distances. In the
  // normal form, a match at i = 4 reaching back 4 has offset 0xFEE; with length 3 it is stored as
  // 0xEE, 0xF0.
  const unsigned start = extended ? 0x111 : 0xFEE;
  const size_t maxLen = extended ? 273 : 18;
  const size_t window = 4095;
  // Caps the candidates tried per position, which bounds the time on repetitive data but may miss
  // a longer match further back.
  const int depth = 48;
  // head holds the newest position for each hash and prev links it to the next older one; -1 ends
  // the chain.
  std::vector<int32_t> head(1 << 15, -1);
  std::vector<int32_t> prev(size, -1);
  auto hash = [&](size_t i) { return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFF; };
  auto insert = [&](size_t i) {
    // The last two positions lack the three bytes that the hash reads.
    if (i + 2 >= size) return;
    unsigned hv = hash(i);
    prev[i] = head[hv];
    head[hv] = (int32_t)i;
  };
  size_t flagAt = 0;
  int bit = 8;
  size_t i = 0;
  while (i < size) {
    // The flag byte is reserved before its eight items and filled in as they are written. It is
    // kept as an index because push_back may move the buffer.
    if (bit == 8) {
      flagAt = out.size();
      out.push_back(0);
      bit = 0;
    }
    size_t bestLen = 0, bestDist = 0;
    if (i + 2 < size) {
      size_t limit = std::min(maxLen, size - i);
      int32_t cand = head[hash(i)];
      for (int d = 0; d < depth && cand >= 0; ++d, cand = prev[cand]) {
        size_t dist = i - (size_t)cand;
        // Chains run from newest to oldest, so all later candidates would be too far as well.
        if (dist > window) break;
        // A candidate that differs at bestLen cannot beat the current match. The index stays in
        // range because a match that reaches limit ends the search.
        if (data[cand + bestLen] != data[i + bestLen]) continue;
        size_t l = 0;
        while (l < limit && data[cand + l] == data[i + l]) ++l;
        if (l > bestLen) {
          bestLen = l;
          bestDist = dist;
          if (l == limit) break;
        }
      }
    }
    if (bestLen >= 3) {
      unsigned offset = (unsigned)((start + i - bestDist) & 0xFFF);
      unsigned nibble;
      out.push_back((uint8_t)(offset & 0xFF));
      // In the extended form nibble 15 announces a further length byte, holding 0 to 255 for
      // lengths 18 to 273. The normal form uses the same nibble for length 18 itself.
      if (extended && bestLen >= 18) {
        nibble = 15;
        out.push_back((uint8_t)(((offset >> 4) & 0xF0) | nibble));
        out.push_back((uint8_t)(bestLen - 18));
      } else {
        nibble = (unsigned)(bestLen - 3);
        out.push_back((uint8_t)(((offset >> 4) & 0xF0) | nibble));
      }
      // Every position covered is indexed, so later matches may start inside this one.
      for (size_t k = 0; k < bestLen; ++k) insert(i + k);
      i += bestLen;
    } else {
      // A set bit means a literal and a clear one a match; bits fill from the lowest up.
      out[flagAt] |= (uint8_t)(1u << bit);
      out.push_back(data[i]);
      insert(i);
      ++i;
    }
    ++bit;
  }
  return out;
}

bool encodeVmd(const Movie& movie, std::vector<uint8_t>& file, std::string* error, const EncodeOptions& options,
               std::vector<FrameReport>* report) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const int bpp = movie.bytesPerPixel;
  if (bpp != 1 && bpp != 2) return fail("bytes per pixel must be 1 or 2");
  if ((bpp == 1) != (movie.pixelMode == 1) || movie.pixelMode < 1 || movie.pixelMode > 3)
    return fail("pixel mode does not match the bytes per pixel");
  if (movie.width <= 0 || movie.height <= 0 || movie.width > 32767 || movie.height > 32767)
    return fail("picture size out of range");
  if (movie.frames.empty() || movie.frames.size() > 32767) return fail("a movie needs 1 to 32767 frames");
  // Both corners are checked because the index stores all four edges as 16-bit values.
  if (movie.x < -32768 || movie.x > 32767 || movie.y < -32768 || movie.y > 32767 ||
      movie.x + movie.width - 1 > 32767 || movie.y + movie.height - 1 > 32767)
    return fail("position out of range");
  const size_t frameBytes = (size_t)movie.width * movie.height * bpp;
  for (auto& f : movie.frames)
    if (f.size() != frameBytes) return fail("a frame has the wrong size");

  const int stride = movie.width * bpp;
  const size_t headerBytes = 2 + kHeaderSize;
  // The header is reserved as zeros and filled in last, when the index position and the largest
  // sizes are known.
  file.assign(headerBytes, 0);
  struct PartOut {
    uint32_t pos, size;
    int l, t, r, b;
  };
  std::vector<PartOut> parts;
  uint32_t largestStored = 0, largestUnpacked = 0;
  if (report) report->clear();
  for (size_t f = 0; f < movie.frames.size(); ++f) {
    const uint8_t* cur = movie.frames[f].data();
    const uint8_t* prev = f ? movie.frames[f - 1].data() : nullptr;
    // The changed rectangle, in pixels.
    int x0 = movie.width, x1 = -1, y0 = movie.height, y1 = -1;
    if (!prev) {
      x0 = 0, x1 = movie.width - 1, y0 = 0, y1 = movie.height - 1;
    } else {
      for (int yy = 0; yy < movie.height; ++yy) {
        const uint8_t* a = cur + (size_t)yy * stride;
        const uint8_t* b = prev + (size_t)yy * stride;
        // Rows that match are passed over, which also guarantees that both column scans below meet
        // a differing pixel and stop.
        if (std::memcmp(a, b, stride) == 0) continue;
        y0 = std::min(y0, yy);
        y1 = yy;
        int l = 0;
        while (std::memcmp(a + l * bpp, b + l * bpp, bpp) == 0) ++l;
        int r = movie.width - 1;
        while (std::memcmp(a + r * bpp, b + r * bpp, bpp) == 0) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
      }
    }
    FrameReport rep;
    PartOut po{(uint32_t)file.size(), 0, 0, 0, 0, 0};
    if (x1 < 0) {
      // Nothing changed: a part of size 0 over the picture.
      po.l = movie.x, po.t = movie.y, po.r = movie.x + movie.width - 1, po.b = movie.y + movie.height - 1;
    } else {
      rep.changed = true;
      std::vector<uint8_t> best;
      for (int m = 1; m <= 3; ++m) {
        auto coded = encodePart(m, cur, prev, stride, x0 * bpp, y0, (x1 - x0 + 1) * bpp, y1 - y0 + 1, bpp);
        // A tie keeps the lower method number. Every result holds at least the method byte, so
        // best is empty only before the first try.
        if (best.empty() || coded.size() < best.size()) {
          best = std::move(coded);
          rep.method = m;
        }
      }
      rep.unpacked = (uint32_t)best.size();
      if (options.lzss && best.size() > 16) {
        // The method byte stays outside the packed stream, hence the + 1 on the data here and on
        // the packed size in the comparison.
        auto normal = packLzss(best.data() + 1, best.size() - 1, false);
        auto ext = packLzss(best.data() + 1, best.size() - 1, true);
        bool useExt = ext.size() < normal.size();
        auto& packed = useExt ? ext : normal;
        if (packed.size() + 1 < best.size()) {
          // Must be read before best is cut to its method byte. Parts stored unpacked do not count
          // towards this maximum.
          largestUnpacked = std::max(largestUnpacked, (uint32_t)(best.size() - 1));
          best.resize(1);
          best[0] = (uint8_t)(rep.method | 0x80);
          best.insert(best.end(), packed.begin(), packed.end());
          rep.lzss = useExt ? 2 : 1;
        }
      }
      file.insert(file.end(), best.begin(), best.end());
      po.size = (uint32_t)best.size();
      po.l = movie.x + x0, po.t = movie.y + y0, po.r = movie.x + x1, po.b = movie.y + y1;
    }
    largestStored = std::max(largestStored, po.size);
    rep.size = po.size;
    rep.left = po.l, rep.top = po.t, rep.right = po.r, rep.bottom = po.b;
    if (report) report->push_back(rep);
    parts.push_back(po);
  }
  if (file.size() > 0x7FFFFFFFu) return fail("the file would be larger than 2 GB");

  const uint32_t indexAt = (uint32_t)file.size();
  size_t frames = movie.frames.size();
  // The index is two tables in turn, 6 bytes per frame for the part positions and 16 per frame for
  // sizes and edges. With 10 frames the second begins 60 bytes after indexAt.
  file.resize(file.size() + frames * 6 + frames * 16, 0);
  for (size_t f = 0; f < frames; ++f) put32(file, indexAt + f * 6 + 2, parts[f].pos);
  for (size_t f = 0; f < frames; ++f) {
    size_t at = indexAt + frames * 6 + f * 16;
    file[at] = 2;
    put32(file, at + 2, parts[f].size);
    put16(file, at + 6, (uint16_t)parts[f].l);
    put16(file, at + 8, (uint16_t)parts[f].t);
    put16(file, at + 10, (uint16_t)parts[f].r);
    put16(file, at + 12, (uint16_t)parts[f].b);
  }

  put16(file, 0, kHeaderSize);
  file[4] = movie.pixelMode == 1 ? 0x00 : movie.pixelMode == 2 ? 0x0C : 0x04;
  put16(file, 6, (uint16_t)frames);
  put16(file, 8, (uint16_t)movie.x);
  put16(file, 10, (uint16_t)movie.y);
  put16(file, 12, (uint16_t)movie.width);
  put16(file, 14, (uint16_t)movie.height);
  put16(file, 18, 1);
  put32(file, 20, (uint32_t)headerBytes);
  if (bpp == 1)
    for (int i = 0; i < 768; ++i) file[28 + i] = movie.palette[i] & 63;
  put32(file, 796, largestStored);
  put32(file, 800, largestUnpacked);
  put32(file, 812, indexAt);
  return true;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a failed write; it
  // also reports errors from flushing buffered data.
  ok = std::fclose(f) == 0 && ok;
  if (!ok && error) *error = "cannot write " + path;
  return ok;
}

}  // namespace vmdenc
