// Bitmaps (DIB sections, compatible and device bitmaps), DIB transfers and
// bit-block transfers between any two device contexts.
#include "gdi/gdi_internal.h"

#include <algorithm>
#include <cstring>

namespace thalos::gdi {

namespace {

// A DIB described by a BITMAPINFO.
struct DibDesc {
  int width = 0;
  int height = 0;        // rows (positive)
  bool bottomUp = true;
  int bpp = 0;
  bool bitfields = false;
  // Filled for depths above 8, in red, green, blue order. For 8 bits and below they stay zero and
  // table carries the colours.
  uint32_t masks[3] = {0, 0, 0};
  RGBQUAD table[256] = {};
  int tableSize = 0;
  size_t stride = 0;
};

// CreateDIBSection turns TooBig into ERROR_NOT_ENOUGH_MEMORY and Invalid into
// ERROR_INVALID_PARAMETER. The DIB transfer functions report both as an invalid parameter.
enum class DibError { None, Invalid, TooBig };

// Fills d from the header in steps that depend on each other: the shape checks come first, then
// size and stride, then masks or colour table. On an error d may be partly filled, so callers use
// it only after None. dc is needed just for DIB_PAL_COLORS and may be null.
DibError parseDib(const BITMAPINFO* info, UINT usage, const DC* dc, DibDesc& d) {
  if (!info) return DibError::Invalid;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096) return DibError::Invalid;
  // INT32_MIN is refused because its negation does not fit in an int, and the height is negated
  // below for top-down DIBs.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return DibError::Invalid;
  if (h.biPlanes != 1) return DibError::Invalid;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return DibError::Invalid;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return DibError::Invalid;
  d.width = h.biWidth;
  d.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  d.bottomUp = h.biHeight > 0;
  d.bpp = bpp;
  if (d.width > 16384 || d.height > 16384) return DibError::TooBig;
  // Rows are padded to whole 32-bit words. A 3-pixel row at 24 bits has 72 bits; (72 + 31) / 32
  // gives 3 words, so the stride is 12 bytes.
  d.stride = (((size_t)d.width * (size_t)bpp + 31) / 32) * 4;
  // The side limit alone is not enough: 16384 by 16384 at 32 bits would take 1 GiB. The product is
  // formed in size_t, so it does not overflow an int first.
  if (d.stride * (size_t)d.height >= (size_t)512 * 1024 * 1024) return DibError::TooBig;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (bpp != 16 && bpp != 32) return DibError::Invalid;
    // The three masks directly follow the 40 bytes of the basic header. The larger header versions
    // keep their mask fields at the same offset, so biSize plays no part here.
    const uint8_t* m = reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
    std::memcpy(d.masks, m, sizeof d.masks);
    if (!d.masks[0] && !d.masks[1] && !d.masks[2]) return DibError::Invalid;
    d.bitfields = true;
  } else if (h.biCompression == BI_RGB) {
    if (bpp == 16) {
      d.masks[0] = 0x7C00;
      d.masks[1] = 0x03E0;
      d.masks[2] = 0x001F;
    } else if (bpp >= 24) {
      d.masks[0] = 0xFF0000;
      d.masks[1] = 0xFF00;
      d.masks[2] = 0xFF;
    }
  } else {
    return DibError::Invalid;   // run-length DIBs are not supported
  }
  if (bpp <= 8) {
    int full = 1 << bpp;
    int used = h.biClrUsed ? (int)h.biClrUsed : full;
    if (used > full) used = full;
    // The table counts as full even when the header supplies fewer colours. With 4 bits and
    // biClrUsed 3, tableSize is 16 and entries 3 to 15 keep the zero they were initialised with,
    // so a pixel holding one of those indices reads as black.
    d.tableSize = full;
    if (usage == DIB_RGB_COLORS) {
      std::memcpy(d.table, after, sizeof(RGBQUAD) * (size_t)used);
      for (int i = 0; i < used; ++i) d.table[i].rgbReserved = 0;
    } else {
      // With DIB_PAL_COLORS the table holds 16-bit indices into the DC's palette, low byte first,
      // so bytes 0x34 0x12 mean entry 0x1234. Without a palette, or with an index past its end,
      // the entry stays black.
      const Palette* p = dc ? paletteOf(dc->palette) : nullptr;
      const uint8_t* idx = after;
      for (int i = 0; i < used; ++i) {
        WORD w = (WORD)(idx[2 * i] | (idx[2 * i + 1] << 8));
        if (p && w < p->entries.size()) {
          const PALETTEENTRY& e = p->entries[w];
          d.table[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
        }
      }
    }
  }
  return DibError::None;
}

// A store over caller memory holding `rows` rows of a DIB.
void viewOf(const DibDesc& d, const void* bits, int rows, PixelStore& v, PixFmt& f) {
  v.width = d.width;
  v.height = rows;
  v.bitsPerPixel = d.bpp;
  v.stride = (int)d.stride;
  v.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  v.bottomUp = d.bottomUp;
  std::memcpy(v.colours, d.table, sizeof d.table);
  f = PixFmt{};
  f.bpp = d.bpp;
  if (d.bpp <= 8) {
    f.table = v.colours;
    f.tableSize = d.tableSize;
  } else {
    f.masks[0] = d.masks[0];
    f.masks[1] = d.masks[1];
    f.masks[2] = d.masks[2];
  }
}

// Converts pixel values between two formats, row by row. Palettized to
// palettized copies go through an index table (identity where the colours
// agree); everything else through 0xRRGGBB.
struct RowCopier {
  // Both formats are held by reference, so they must outlive the copier.
  const PixFmt& sf;
  const PixFmt& df;
  bool indexToIndex;
  bool indexToRgb;
  // Indexed by source pixel value, with 1 << sf.bpp entries filled. The entries are destination
  // indices when both sides are palettized and 0xRRGGBB colours when just the source is. For a
  // direct-colour source the table is left unset and not read.
  uint32_t lut[256];
  std::vector<uint32_t> buf;

  RowCopier(const PixFmt& s, const PixFmt& d) : sf(s), df(d) {
    indexToIndex = sf.bpp <= 8 && df.bpp <= 8;
    indexToRgb = sf.bpp <= 8 && !indexToIndex;
    if (sf.bpp <= 8) {
      int n = 1 << sf.bpp;
      // The number of destination entries that may keep their own index: all 256 for a system
      // palette, else the table size, else what the depth can express.
      int dn = df.bpp <= 8 ? (df.sysPal ? 256 : (df.tableSize ? df.tableSize : (1 << df.bpp))) : 0;
      if (indexToIndex && pixelFastPathsEnabled()) {
        indexTableCached(n, dn);
        return;
      }
      for (int i = 0; i < n; ++i) {
        uint32_t c = entryRgb(sf, i);
        if (indexToIndex) {
          // Testing the same index first keeps a pixel's value when both tables agree there. If
          // black stands at both 0 and 5, source index 5 stays 5, where a search could pick the
          // other black.
          lut[i] = (i < dn && entryRgb(df, i) == c) ? (uint32_t)i : (uint32_t)nearestIndex(df, c);
        } else {
          lut[i] = c;
        }
      }
    }
  }
  // The index table of a palettized pair, as the loop above builds it. The
  // nearest-colour searches cost far more than a transfer of a small
  // rectangle, and the same pair of colour sets comes back call after call
  // (a program showing frames of one picture), so the last table is kept
  // with everything it was built from: the source colours, the destination
  // colours and, for a DC's realized palette, its entries and mapping.
  void indexTableCached(int n, int dn) {
    static std::vector<uint32_t> lastKey;
    static uint32_t lastTable[256];
    std::vector<uint32_t>& key = scratchKey();
    key.clear();
    key.push_back((uint32_t)sf.bpp);
    key.push_back((uint32_t)df.bpp);
    key.push_back(df.sysPal ? 1u : 0u);
    key.push_back((uint32_t)df.tableSize);
    key.push_back((uint32_t)dn);
    // The key must hold everything the table depends on, or a changed palette would be served an
    // old table. Anything new that influences nearestIndex has to be added here as well.
    for (int i = 0; i < n; ++i) key.push_back(entryRgb(sf, i));
    const int searched = df.sysPal ? 256 : std::max(dn, df.tableSize);
    for (int i = 0; i < searched && i < 256; ++i) key.push_back(entryRgb(df, i));
    if (df.sysPal && df.match) {
      const Palette& p = *df.match;
      key.push_back(0xFFFFFFFFu);
      // The entry count goes in front of the entries so that entries and mapping values cannot be
      // confused when palettes of different sizes are compared.
      key.push_back((uint32_t)p.entries.size());
      for (const PALETTEENTRY& e : p.entries) key.push_back(((uint32_t)e.peRed << 16) | ((uint32_t)e.peGreen << 8) | e.peBlue);
      for (uint8_t m : p.mapping) key.push_back(m);
    }
    if (key == lastKey) {
      // Copying n entries is enough because the source depth is part of the key, so a matching key
      // implies the same n.
      std::memcpy(lut, lastTable, sizeof(uint32_t) * (size_t)n);
      return;
    }
    for (int i = 0; i < n; ++i) {
      uint32_t c = entryRgb(sf, i);
      lut[i] = (i < dn && entryRgb(df, i) == c) ? (uint32_t)i : (uint32_t)nearestIndex(df, c);
    }
    lastKey = key;
    std::memcpy(lastTable, lut, sizeof(uint32_t) * (size_t)n);
  }
  static std::vector<uint32_t>& scratchKey() {
    static std::vector<uint32_t> k;
    return k;
  }

  // Source values of a row span: destination indices or colours.
  void read(const PixelStore& s, int x, int y, int n, uint32_t* out) {
    if (sf.bpp <= 8) {
      if (s.bitsPerPixel == 8) {
        const uint8_t* row = s.row(y);
        for (int i = 0; i < n; ++i) out[i] = lut[row[x + i]];
      } else {
        for (int i = 0; i < n; ++i) out[i] = lut[readPixelValue(s, x + i, y)];
      }
    } else {
      readRowRgb(s, sf, x, y, n, out);
    }
  }
  // Returns one destination pixel in the same kind of value that read() yields, so raster
  // operations never mix an index with a colour.
  uint32_t readDest(const PixelStore& d, int x, int y) {
    if (indexToIndex) return readPixelValue(d, x, y);
    return readPixelRgb(d, df, x, y);
  }
  void write(PixelStore& d, int x, int y, int n, const uint32_t* in) {
    if (indexToIndex) {
      if (d.bitsPerPixel == 8) {
        uint8_t* row = d.row(y);
        for (int i = 0; i < n; ++i) row[x + i] = (uint8_t)in[i];
      } else {
        for (int i = 0; i < n; ++i) writePixelValue(d, x + i, y, in[i]);
      }
    } else {
      writeRowRgb(d, df, x, y, n, in);
    }
  }
  // The bits that are meaningful in a value from read(). Between palettized formats it follows the
  // destination depth: 1 for 1 bit, 15 for 4 bits, 255 for 8 bits.
  uint32_t invertMask() const {
    if (indexToIndex) return (1u << df.bpp) - 1;
    return 0xFFFFFF;
  }
  // A straight copy of a row span for the common pairs of formats, with the
  // same result as read() then write(): 8-bit indices to 8-bit indices
  // (identity or mapped), 8-bit indices to 0x00RRGGBB through the colour
  // table, and any direct-colour source to 0x00RRGGBB. False when the pair
  // has no fast copy.
  bool copy(const PixelStore& s, int sx, int sy, PixelStore& d, int dx, int dy, int n) {
    if (!pixelFastPathsEnabled() || n <= 0) return false;
    if (indexToIndex) {
      if (sf.bpp != 8 || s.bitsPerPixel != 8 || d.bitsPerPixel != 8) return false;
      const uint8_t* from = s.row(sy) + sx;
      uint8_t* to = d.row(dy) + dx;
      if (identity()) {
        std::memmove(to, from, (size_t)n);
      } else {
        for (int i = 0; i < n; ++i) to[i] = (uint8_t)lut[from[i]];
      }
      return true;
    }
    if (d.bitsPerPixel != 32 || !isStandardXrgb(df)) return false;
    uint8_t* to = d.row(dy) + 4 * (size_t)dx;
    // The row is written through a uint32_t pointer, which needs a suitably aligned address.
    // Otherwise the slower path takes over.
    if (reinterpret_cast<uintptr_t>(to) % alignof(uint32_t) != 0) return false;
    uint32_t* out = reinterpret_cast<uint32_t*>(to);
    if (indexToRgb) {
      if (sf.bpp != 8 || s.bitsPerPixel != 8) return false;
      const uint8_t* from = s.row(sy) + sx;
      for (int i = 0; i < n; ++i) out[i] = lut[from[i]];
      return true;
    }
    // Every direct-colour row reads as 0x00RRGGBB values, which is what a
    // standard 32-bit row holds.
    readRowRgb(s, sf, sx, sy, n, out);
    return true;
  }

 private:
  int identityState = -1;   // unknown, 0 no, 1 yes
  // Worked out on first use and remembered, since copy() asks once per row. It scans all 256
  // entries, which is valid because copy() gets here only for an 8-bit source, whose table is
  // completely filled.
  bool identity() {
    if (identityState < 0) {
      identityState = 1;
      for (int i = 0; i < 256; ++i)
        if (lut[i] != (uint32_t)i) {
          identityState = 0;
          break;
        }
    }
    return identityState == 1;
  }
};

// The rectangle covered by a position and a size that may be negative.
RECT spanRect(long long x, long long y, long long w, long long h) {
  RECT r{clampCoord(x), clampCoord(y), clampCoord(x + w), clampCoord(y + h)};
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  return r;
}

// Marks what a drawing call changed in a window store: the rectangle r
// (store coordinates) inside the target's clip.
void finishTargetRect(Target& t, const RECT& r) {
  if (!t.window || t.readOnly) return;
  RECT c;
  if (intersect(c, r, t.clip)) detail::markStoreDirtyRect(t.window, c);
}

// Decides whether a source device context is looked at. Together with ropKnown() this is the full
// set of supported codes; blitCommon() and StretchDIBits refuse others.
bool ropUsesSource(DWORD rop) {
  return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT || rop == NOTSRCCOPY;
}
bool ropKnown(DWORD rop) {
  return ropUsesSource(rop) || rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT ||
         rop == PATINVERT;
}

// The store is borrowed, not owned. Pixels outside bounds are treated as absent: transfer() leaves
// the destination pixels that map to them unchanged.
struct Source {
  const PixelStore* store = nullptr;
  PixFmt fmt;
  RECT bounds{0, 0, 0, 0};   // readable area in store coordinates
};

// Operations without a source: fills and inversions of a store rectangle.
void patOp(Target& t, RECT r, DWORD rop, uint32_t patRgb, bool patNull) {
  if (!t.store || t.readOnly) return;
  RECT c;
  if (!intersect(c, r, t.clip)) return;
  if (rop == BLACKNESS) {
    fillStoreRect(t, c, 0x000000);
  } else if (rop == WHITENESS) {
    fillStoreRect(t, c, 0xFFFFFF);
  } else if (rop == PATCOPY) {
    if (!patNull) fillStoreRect(t, c, patRgb);
  } else if (rop == DSTINVERT || rop == PATINVERT) {
    bool pal = t.store->bitsPerPixel <= 8;
    // Palettized pixels are inverted as indices, not as colours. At 4 bits the mask is 15, so
    // index 3 becomes 12 and a second inversion restores 3.
    uint32_t x8 = pal ? (1u << t.store->bitsPerPixel) - 1 : 0xFFFFFF;
    uint32_t patValue = rop == DSTINVERT ? x8 : (pal ? (uint32_t)nearestIndex(t.fmt, patRgb) : patRgb);
    if (rop == PATINVERT && patNull) return;
    int w = c.right - c.left;
    std::vector<uint32_t> row((size_t)w);
    for (int y = c.top; y < c.bottom; ++y) {
      if (pal) {
        for (int x = c.left; x < c.right; ++x) writePixelValue(*t.store, x, y, readPixelValue(*t.store, x, y) ^ patValue);
      } else {
        readRowRgb(*t.store, t.fmt, c.left, y, w, row.data());
        for (auto& v : row) v ^= patValue;
        writeRowRgb(*t.store, t.fmt, c.left, y, w, row.data());
      }
    }
  }
}

// The general transfer: destination rectangle (store coordinates, may be
// mirrored by negative sizes) from a source rectangle, nearest-pixel
// stretching, clipped to the destination clip and the source bounds.
void transfer(Target& t, int dx, int dy, int dw, int dh, const Source& src, int sx, int sy, int sw, int sh,
              DWORD rop) {
  if (!t.store || t.readOnly || !src.store || dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  // Two negative sizes on one axis cancel out; the image is mirrored only when the signs differ.
  // This must be settled before the sizes are made positive below.
  bool mirrorX = (dw < 0) != (sw < 0), mirrorY = (dh < 0) != (sh < 0);
  // Moves the origin to the low edge: position 10 with width -4 becomes position 6 with width 4.
  // The clipping and mapping below rely on positive sizes.
  if (dw < 0) { dx += dw; dw = -dw; }
  if (dh < 0) { dy += dh; dh = -dh; }
  if (sw < 0) { sx += sw; sw = -sw; }
  if (sh < 0) { sy += sh; sh = -sh; }
  RECT dr{dx, dy, dx + dw, dy + dh}, c;
  if (!intersect(c, dr, t.clip)) return;
  // Same store on both sides: read from a copy.
  std::unique_ptr<PixelStore> copy;
  // The whole store is copied, so overlapping rectangles read the pixels as they were before the
  // call, whatever the direction of the move or the stretch.
  const PixelStore* ss = src.store;
  if (ss == t.store) {
    copy = std::make_unique<PixelStore>();
    copy->width = ss->width;
    copy->height = ss->height;
    copy->bitsPerPixel = ss->bitsPerPixel;
    copy->stride = ss->stride;
    copy->bottomUp = ss->bottomUp;
    copy->owned.assign(ss->bits, ss->bits + (size_t)ss->stride * ss->height);
    copy->bits = copy->owned.data();
    std::memcpy(copy->colours, ss->colours, sizeof ss->colours);
    ss = copy.get();
  }
  RowCopier rc(src.fmt, t.fmt);
  int w = c.right - c.left;
  // The readable source columns of every row.
  int srcLo = std::max<int>(src.bounds.left, sx), srcHi = std::min<long long>(src.bounds.right, (long long)sx + sw);
  std::vector<uint32_t> srcRow((size_t)std::max(0, srcHi - srcLo)), out((size_t)w);
  std::vector<int> cols((size_t)w);
  // Concerns the columns alone. Rows are mapped one by one below, so an image stretched or flipped
  // vertically can still use the one-run path.
  bool unit = sw == dw && !mirrorX;
  for (int y = c.top; y < c.bottom; ++y) {
    int ry = y - dy;
    if (mirrorY) ry = dh - 1 - ry;
    // Integer division picks the source row. With 2 source rows over 6 destination rows, rows 0 to
    // 2 read row 0 and rows 3 to 5 read row 1. The product is 64-bit so that large sizes do not
    // overflow.
    int syy = sy + (int)(((int64_t)ry * sh) / dh);
    if (syy < src.bounds.top || syy >= src.bounds.bottom) continue;
    int first, n;
    if (unit) {
      // One to one: the columns whose source lies inside the bounds form one run.
      int lo = std::max<int>(c.left, dx + (src.bounds.left - sx));
      int hi = std::min<int>(c.right, dx + (src.bounds.right - sx));
      if (hi <= lo) continue;
      first = lo - c.left;
      n = hi - lo;
      if (rop == SRCCOPY && rc.copy(*ss, sx + (lo - dx), syy, *t.store, lo, y, n)) continue;
      rc.read(*ss, sx + (lo - dx), syy, n, out.data());
    } else {
      // Columns: first and last destination x whose source lies inside the bounds.
      first = -1;
      int last = -1;
      for (int x = c.left; x < c.right; ++x) {
        int rx = x - dx;
        if (mirrorX) rx = dw - 1 - rx;
        int sxx = sx + (int)(((int64_t)rx * sw) / dw);
        int k = x - c.left;
        if (sxx >= src.bounds.left && sxx < src.bounds.right) {
          cols[(size_t)k] = sxx;
          if (first < 0) first = k;
          last = k;
        } else {
          cols[(size_t)k] = -1;
        }
      }
      if (first < 0) continue;
      n = last - first + 1;
      int lo = srcLo, hi = srcHi;
      if (hi <= lo) continue;
      // Each needed source row is converted once over its readable span. The loop below then picks
      // from it, so enlarging does not convert the same pixel repeatedly.
      rc.read(*ss, lo, syy, hi - lo, srcRow.data());
      for (int k = 0; k < n; ++k) {
        int sc = cols[(size_t)(first + k)];
        out[(size_t)k] = sc >= 0 ? srcRow[(size_t)(sc - lo)] : rc.readDest(*t.store, c.left + first + k, y);
      }
    }
    if (rop != SRCCOPY) {
      // Complementing sets the high bits too, so results are masked. For a colour, ~0x123456
      // masked with 0xFFFFFF is 0xEDCBA9.
      uint32_t inv = rc.invertMask();
      for (int k = 0; k < n; ++k) {
        uint32_t s = out[(size_t)k];
        if (rop == NOTSRCCOPY) {
          out[(size_t)k] = (~s) & inv;
          continue;
        }
        uint32_t d = rc.readDest(*t.store, c.left + first + k, y);
        if (rop == SRCPAINT) out[(size_t)k] = (s | d) & inv;
        else if (rop == SRCAND) out[(size_t)k] = (s & d) & inv;
        else if (rop == SRCINVERT) out[(size_t)k] = (s ^ d) & inv;
      }
    }
    rc.write(*t.store, c.left + first, y, n, out.data());
  }
}

// Fills st as well, because the caller needs its origin to turn source coordinates into store
// coordinates. src borrows the store found through st.
bool sourceOf(HDC hdc, Target& st, Source& src) {
  if (!resolveTarget(hdc, st, true)) return false;
  if (!st.store) return false;
  src.store = st.store;
  src.fmt = st.fmt;
  DC* dc = dcOf(hdc);
  if (dc->kind == DcKind::Window) {
    Window* w = detail::windowFromHandle(dc->hwnd);
    // A window source is limited to its visible client area within the store. If nothing is
    // visible the bounds become empty, so transfer() skips every row and the blit still reports
    // success.
    RECT vis = detail::visibleClientInStore(w);
    RECT bounds{0, 0, st.store->width, st.store->height};
    if (!intersect(src.bounds, vis, bounds)) src.bounds = RECT{0, 0, 0, 0};
  } else {
    src.bounds = RECT{0, 0, st.store->width, st.store->height};
  }
  return true;
}

bool inRange(std::initializer_list<long long> values) {
  for (long long v : values)
    if (v < -kCoordLimit || v > kCoordLimit) return false;
  return true;
}

// Shared by BitBlt, StretchBlt and PatBlt. Arguments are checked before anything is drawn. srcDc
// is resolved only for operations that read a source, which is why PatBlt can pass null.
bool blitCommon(HDC dest, int x, int y, int w, int h, HDC srcDc, int xs, int ys, int sw, int sh, DWORD rop) {
  if (!ropKnown(rop) || !inRange({x, y, w, h, xs, ys, sw, sh})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Target t;
  if (!resolveTarget(dest, t)) return false;
  DC* dc = dcOf(dest);
  if (!ropUsesSource(rop)) {
    uint32_t pat = 0;
    bool patNull = !brushColour(dc, dc->brush, pat);
    RECT r{x + t.origin.x, y + t.origin.y, x + w + t.origin.x, y + h + t.origin.y};
    // Negative sizes give reversed corners here, and patOp() expects them ordered.
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    patOp(t, r, rop, pat, patNull);
    finishTargetRect(t, r);
    return true;
  }
  Target st;
  Source src;
  if (!sourceOf(srcDc, st, src)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  transfer(t, x + t.origin.x, y + t.origin.y, w, h, src, xs + st.origin.x, ys + st.origin.y, sw, sh, rop);
  // Marks the whole destination rectangle within the clip, even where the source bounds left some
  // pixels unchanged.
  finishTargetRect(t, spanRect((long long)x + t.origin.x, (long long)y + t.origin.y, w, h));
  return true;
}

HBITMAP failBitmap(DWORD err) {
  SetLastError(err);
  return nullptr;
}

}  // namespace

// Returns false for a handle that is not a brush and for the null brush, leaving rgb as it was.
// Callers use false to mean that there is no pattern to draw. A system colour is looked up by
// index on each call.
bool brushColour(const DC* dc, HBRUSH h, uint32_t& rgb) {
  GdiObject* o = object(h);
  if (!o || o->type != ObjType::Brush) return false;
  Brush* b = static_cast<Brush*>(o);
  if (b->null) return false;
  if (b->sysColourIndex >= 0) {
    rgb = sysColourRgb(b->sysColourIndex);
    return true;
  }
  rgb = resolveColour(dc, b->colour);
  return true;
}

}  // namespace thalos::gdi

using namespace thalos::gdi;

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  (void)offset;
  // Cleared before any check, so the caller sees a null pointer after every failure.
  if (bits) *bits = nullptr;
  DC* dc = hdc ? dcOf(hdc) : nullptr;
  if (hdc && !dc) return failBitmap(ERROR_INVALID_HANDLE);
  if (section) return failBitmap(ERROR_NOT_SUPPORTED);   // file-mapping backed sections are not offered
  DibDesc d;
  DibError e = parseDib(info, usage, dc, d);
  if (e == DibError::Invalid) return failBitmap(ERROR_INVALID_PARAMETER);
  if (e == DibError::TooBig) return failBitmap(ERROR_NOT_ENOUGH_MEMORY);
  auto b = std::make_unique<Bitmap>();
  if (!b->store.allocate(d.width, d.height, d.bpp)) return failBitmap(ERROR_NOT_ENOUGH_MEMORY);
  b->store.bottomUp = d.bottomUp;
  b->isDib = true;
  b->bitfields = d.bitfields;
  b->tableSize = d.tableSize;
  std::memcpy(b->store.colours, d.table, sizeof d.table);
  // Masks live in two places: 16-bit masks in the store, for BI_RGB as well as BI_BITFIELDS, and
  // explicit 32-bit masks in the bitmap object. A 32-bit BI_RGB section records none.
  if (d.bpp == 16) {
    b->store.redMask = d.masks[0];
    b->store.greenMask = d.masks[1];
    b->store.blueMask = d.masks[2];
  } else if (d.bpp == 32 && d.bitfields) {
    std::memcpy(b->masks, d.masks, sizeof d.masks);
  }
  // The caller gets the store's own memory, so its writes change the bitmap directly, with no
  // further call.
  if (bits) *bits = b->store.bits;
  return addObject(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  DC* dc = dcOf(hdc);
  if (!dc) return failBitmap(ERROR_INVALID_HANDLE);
  if (width <= 0 || height <= 0) return failBitmap(ERROR_INVALID_PARAMETER);
  auto b = std::make_unique<Bitmap>();
  int bpp = 32;
  // A memory DC passes on the format of its selected bitmap, so a 1-bit bitmap selected there
  // yields another 1-bit bitmap with the same colours. For other DCs the display decides: 8 bits
  // with the system palette, or the display's depth.
  if (dc->kind == DcKind::Memory) {
    Bitmap* sel = bitmapOf(dc->bitmap);
    if (sel) {
      bpp = sel->store.bitsPerPixel;
      b->sysPal = sel->sysPal;
      b->bitfields = sel->bitfields;
      b->tableSize = sel->tableSize;
      std::memcpy(b->store.colours, sel->store.colours, sizeof b->store.colours);
      std::memcpy(b->masks, sel->masks, sizeof b->masks);
    }
  } else if (palettizedDisplay()) {
    bpp = 8;
    b->sysPal = true;
    b->tableSize = 256;
  } else {
    bpp = displayDepth();
  }
  // The 5-5-5 layout applies unless a memory DC's bitmap supplies its own masks.
  uint32_t rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
  if (dc->kind == DcKind::Memory) {
    if (Bitmap* sel = bitmapOf(dc->bitmap)) {
      rm = sel->store.redMask;
      gm = sel->store.greenMask;
      bm = sel->store.blueMask;
    }
  }
  if (!b->store.allocate(width, height, bpp)) {
    // Picks the error code after a failed allocation. At 32 bits, 16384 by 8192 is exactly 512 MiB
    // and counts as too big.
    bool tooBig = width > 16384 || height > 16384 || (size_t)width * height * ((bpp + 7) / 8) >= (size_t)512 * 1024 * 1024;
    return failBitmap(tooBig ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
  }
  b->store.redMask = rm;
  b->store.greenMask = gm;
  b->store.blueMask = bm;
  return addObject(std::move(b));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1) return failBitmap(ERROR_INVALID_PARAMETER);
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return failBitmap(ERROR_INVALID_PARAMETER);
  auto b = std::make_unique<Bitmap>();
  if (!b->store.allocate(width, height, (int)bitCount)) return failBitmap(ERROR_NOT_ENOUGH_MEMORY);
  // Monochrome bitmaps get a fixed black and white table; 4-bit and 8-bit ones take their colours
  // from the system palette.
  if (bitCount == 1) {
    b->store.colours[0] = RGBQUAD{0, 0, 0, 0};
    b->store.colours[1] = RGBQUAD{255, 255, 255, 0};
    b->tableSize = 2;
  } else if (bitCount <= 8) {
    b->sysPal = true;
    b->tableSize = 1 << bitCount;
  }
  if (bits) {
    // Device bitmap rows are padded to 16 bits.
    size_t inStride = (((size_t)width * bitCount + 15) / 16) * 2;
    // Input padding is not copied, because the store has its own stride. A 17-pixel row at 1 bit
    // occupies 4 bytes in the input, of which 3 hold pixels.
    size_t rowBytes = ((size_t)width * bitCount + 7) / 8;
    const uint8_t* in = static_cast<const uint8_t*>(bits);
    for (int y = 0; y < height; ++y) std::memcpy(b->store.row(y), in + (size_t)y * inStride, rowBytes);
  }
  return addObject(std::move(b));
}

// Copies without stretching, from the left edge and over the narrower of the two widths. The
// result counts the scan lines consumed, including those that fall outside the bitmap's height. A
// start past the DIB's end gives 0 without setting an error.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
  Bitmap* b = bitmapOf(hbm);
  DC* dc = hdc ? dcOf(hdc) : nullptr;
  if (!b || b->stock || (hdc && !dc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DibDesc d;
  if (!bits || parseDib(info, usage, dc, d) != DibError::None) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (startScan >= (UINT)d.height || scanLines == 0) return 0;
  // Compares by subtraction, since startScan + scanLines could wrap around in unsigned arithmetic.
  if (scanLines > (UINT)d.height - startScan) scanLines = (UINT)d.height - startScan;
  PixelStore view;
  PixFmt vf;
  DibDesc td = d;
  td.bottomUp = false;   // rows addressed in buffer order below
  viewOf(td, bits, (int)scanLines, view, vf);
  PixFmt bf = formatOf(*b);
  applyDcPalette(dc, bf);
  RowCopier rc(vf, bf);
  int w = d.width < b->store.width ? d.width : b->store.width;
  std::vector<uint32_t> row((size_t)w);
  int done = 0;
  for (UINT r = 0; r < scanLines; ++r) {
    int dibRow = (int)(startScan + r);   // counted from the bottom for bottom-up DIBs
    // In a bottom-up DIB of height 10 with startScan 2, the first buffer row is scan 2 from the
    // bottom and lands on row 7.
    int y = d.bottomUp ? d.height - 1 - dibRow : dibRow;
    ++done;
    if (y < 0 || y >= b->store.height) continue;
    if (rc.copy(view, 0, (int)r, b->store, 0, y, w)) continue;
    rc.read(view, 0, (int)r, w, row.data());
    rc.write(b->store, 0, y, w, row.data());
  }
  return done;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
  DC* dc = dcOf(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DibDesc d;
  // The limit on width and height also makes their later conversion from DWORD to int exact.
  if (!bits || parseDib(info, usage, dc, d) != DibError::None || width > 16384 || height > 16384 ||
      !inRange({xDest, yDest, xSrc, ySrc})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (startScan >= (UINT)d.height || scanLines == 0) return 0;
  if (scanLines > (UINT)d.height - startScan) scanLines = (UINT)d.height - startScan;
  Target t;
  if (!resolveTarget(hdc, t)) return 0;
  Source src;
  PixelStore view;
  viewOf(d, bits, (int)scanLines, view, src.fmt);
  src.store = &view;
  src.bounds = RECT{0, 0, d.width, (int)scanLines};
  // View row 0 in top-down DIB coordinates, and the source rectangle's top.
  int viewTop, srcTop;
  if (d.bottomUp) {
    // The buffer holds just a band of the DIB. With height 10, startScan 2 and 3 lines, the band's
    // top is row 5. A full-height source at ySrc 0 has srcTop 0, so transfer() starts at -5, skips
    // five destination rows and draws the next three.
    viewTop = d.height - (int)startScan - (int)scanLines;
    srcTop = d.height - ySrc - (int)height;   // ySrc is the lower-left corner
  } else {
    viewTop = (int)startScan;
    srcTop = ySrc;
  }
  transfer(t, xDest + t.origin.x, yDest + t.origin.y, (int)width, (int)height, src, xSrc, srcTop - viewTop,
           (int)width, (int)height, SRCCOPY);
  finishTargetRect(t, spanRect((long long)xDest + t.origin.x, (long long)yDest + t.origin.y, width, height));
  return (int)scanLines;
}

// Returns the DIB's height for every accepted call, however much was clipped. bits and info must
// be valid even for operations that use no source.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  DC* dc = dcOf(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DibDesc d;
  if (!bits || parseDib(info, usage, dc, d) != DibError::None || !ropKnown(rop) ||
      !inRange({xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Target t;
  if (!resolveTarget(hdc, t)) return 0;
  if (!ropUsesSource(rop)) {
    uint32_t pat = 0;
    bool patNull = !brushColour(dc, dc->brush, pat);
    RECT r{xDest + t.origin.x, yDest + t.origin.y, xDest + destWidth + t.origin.x, yDest + destHeight + t.origin.y};
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    patOp(t, r, rop, pat, patNull);
    finishTargetRect(t, r);
    return d.height;
  }
  Source src;
  PixelStore view;
  viewOf(d, bits, d.height, view, src.fmt);
  src.store = &view;
  src.bounds = RECT{0, 0, d.width, d.height};
  int sh = srcHeight < 0 ? -srcHeight : srcHeight;
  // For a bottom-up DIB ySrc counts from the bottom. With height 10, ySrc 2 and srcHeight 4 the
  // top is row 4. With srcHeight -4 it becomes 8, which transfer() moves back to 4, so the same
  // rows 4 to 7 are read, mirrored.
  int srcTop = d.bottomUp ? d.height - ySrc - sh : ySrc;
  if (srcHeight < 0) srcTop += sh;   // a mirrored source keeps its corner
  transfer(t, xDest + t.origin.x, yDest + t.origin.y, destWidth, destHeight, src, xSrc, srcTop, srcWidth,
           srcHeight, rop);
  finishTargetRect(t, spanRect((long long)xDest + t.origin.x, (long long)yDest + t.origin.y, destWidth, destHeight));
  return d.height;
}

// Works on the bitmap selected into a memory DC. Direct-colour, stock and system-palette bitmaps
// give 0. The pixels keep their indices; just the colours behind them change.
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours) {
  DC* dc = dcOf(hdc);
  if (!dc || !colours || dc->kind != DcKind::Memory) return 0;
  Bitmap* b = bitmapOf(dc->bitmap);
  if (!b || b->stock || b->store.bitsPerPixel > 8 || b->sysPal) return 0;
  UINT n = 1u << b->store.bitsPerPixel;
  UINT done = 0;
  // Stops at the end of the table: at 4 bits, start 14 with count 5 sets two entries and returns
  // 2.
  for (UINT k = 0; k < count && start + k < n; ++k) {
    b->store.colours[start + k] = colours[k];
    b->store.colours[start + k].rgbReserved = 0;
    ++done;
  }
  return done;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours) {
  DC* dc = dcOf(hdc);
  if (!dc || !colours || dc->kind != DcKind::Memory) return 0;
  Bitmap* b = bitmapOf(dc->bitmap);
  // Stock bitmaps may be read, unlike in SetDIBColorTable, since nothing is changed.
  if (!b || b->store.bitsPerPixel > 8 || b->sysPal) return 0;
  UINT n = 1u << b->store.bitsPerPixel;
  UINT done = 0;
  for (UINT k = 0; k < count && start + k < n; ++k) {
    colours[k] = b->store.colours[start + k];
    ++done;
  }
  return done;
}

// The same size goes to both sides, so a negative width or height moves the rectangle but does not
// mirror the image.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  return blitCommon(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                int srcHeight, DWORD rop) {
  return blitCommon(dest, x, y, width, height, src, xSrc, ySrc, srcWidth, srcHeight, rop) ? TRUE : FALSE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  // Operations with a source must stop here, because blitCommon() is given a null source DC.
  // Unknown codes are refused there with the same error.
  if (ropUsesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return blitCommon(hdc, x, y, width, height, nullptr, 0, 0, width, height, rop) ? TRUE : FALSE;
}
