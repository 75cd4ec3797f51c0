// Pixel formats: reading and writing rows of any store as 0xRRGGBB colours,
// nearest-colour search for palettized formats, and solid fills.
#include "gdi/gdi_internal.h"

#include <bit>
#include <cstring>

namespace thalos::gdi {

namespace {

// Position and width of one colour channel inside a pixel value. A width of zero means the channel
// is absent, and it then reads and writes as 0.
struct Channel {
  int shift = 0;
  int bits = 0;
};

// Takes the mask's set bits to be contiguous: 0x03E0 gives shift 5 and 5 bits.
Channel channelOf(uint32_t mask) {
  Channel c;
  if (!mask) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  return c;
}

// Widens a channel to 8 bits by repeating its bits, so that full intensity becomes exactly 255.
// The 5-bit value 10000 is doubled to 1000010000, and dropping the two lowest bits gives 0x84.
// Channels wider than 8 bits keep their top 8.
inline uint32_t expand(uint32_t v, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | v;
    have += bits;
  }
  return (out >> (have - 8)) & 0xFF;
}

// Drops the low bits without rounding. This undoes expand() for narrow channels: 0x84 becomes 0x10
// again at 5 bits.
inline uint32_t compress(uint32_t c8, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return c8 << (bits - 8);
  return c8 >> (8 - bits);
}

struct Masks {
  Channel r, g, b;
  uint32_t mr, mg, mb;
};

// A 16-bit format with no masks at all is read as 5-5-5. If even one mask is set, all three are
// used as given.
Masks masksOf(const PixFmt& f) {
  Masks m;
  m.mr = f.masks[0];
  m.mg = f.masks[1];
  m.mb = f.masks[2];
  if (f.bpp == 16 && !m.mr && !m.mg && !m.mb) {
    m.mr = 0x7C00;
    m.mg = 0x03E0;
    m.mb = 0x001F;
  }
  m.r = channelOf(m.mr);
  m.g = channelOf(m.mg);
  m.b = channelOf(m.mb);
  return m;
}

inline uint32_t unpack(uint32_t v, const Masks& m) {
  return (expand((v & m.mr) >> m.r.shift, m.r.bits) << 16) | (expand((v & m.mg) >> m.g.shift, m.g.bits) << 8) |
         expand((v & m.mb) >> m.b.shift, m.b.bits);
}

// Joins the three channels into one pixel value. With 5-5-5 masks, 0xFF8000 gives 0x7C00 for red
// and 0x0200 for green, together 0x7E00. Bits above the low 24 of rgb are ignored.
inline uint32_t pack(uint32_t rgb, const Masks& m) {
  return ((compress((rgb >> 16) & 0xFF, m.r.bits) << m.r.shift) & m.mr) |
         ((compress((rgb >> 8) & 0xFF, m.g.bits) << m.g.shift) & m.mg) |
         ((compress(rgb & 0xFF, m.b.bits) << m.b.shift) & m.mb);
}

bool standardXrgb(const PixFmt& f) {
  return f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF;
}

bool gFastPathsDisabled = false;

// Unpacking 16-bit values through two tables, one per byte. Every step of
// unpack() (masking, shifting, widening by repeating bits, joining the
// channels) only moves and combines bits, so the colour of a value is the
// colour of its low byte joined with the colour of its high byte, for any
// masks. The tables of the last masks seen are kept.
struct Unpack16 {
  bool valid = false;
  uint32_t mr = 0, mg = 0, mb = 0;
  uint32_t low[256], high[256];
};

// The tables are shared and rebuilt in place, so a returned reference shows other colours after a
// call with different masks. Use it up before asking again.
const Unpack16& unpack16For(const Masks& m) {
  static Unpack16 u;
  if (u.valid && u.mr == m.mr && u.mg == m.mg && u.mb == m.mb) return u;
  u.valid = true;
  u.mr = m.mr;
  u.mg = m.mg;
  u.mb = m.mb;
  for (uint32_t v = 0; v < 256; ++v) {
    u.low[v] = unpack(v, m);
    u.high[v] = unpack(v << 8, m);
  }
  return u;
}

// Direct-mapped cache of nearest-colour answers for one palette at a time.
struct NearestCache {
  uint64_t signature = 0;
  struct Slot {
    uint32_t key;
    uint8_t index;
  };
  Slot slots[4096];
  NearestCache() { clear(); }
  // Lookups use 24-bit colours, so an all-ones key cannot match and marks an empty slot.
  void clear() {
    for (auto& s : slots) s.key = 0xFFFFFFFFu;
  }
};

NearestCache& cache() {
  static NearestCache c;
  return c;
}

// Digest of everything the nearest-colour answers depend on for palettized formats. When it
// differs from the cached one, the cache has to be emptied.
uint64_t signatureOf(const PixFmt& f) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint32_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix((uint32_t)f.bpp);
  if (f.sysPal) {
    // For the system palette its version stands in for hashing 256 colours, so code that changes
    // those colours must raise the version.
    mix(0xABCD0000u ^ systemPaletteVersion());
    if (f.match) {
      mix(f.match->version);   // unique across palettes: a stamp of the last change
    }
    return h;
  }
  int n = f.tableSize;
  // A private colour table has no version, so its colours are hashed each time, which also notices
  // a table edited in place.
  for (int i = 0; i < n; ++i) mix(entryRgb(f, i));
  return h;
}

// Exhaustive search that yields the value to store in the pixel. With a matching palette it
// searches the logical colours and then translates the winner to a system index. Otherwise it
// searches the system palette or the format's own table. Ties go to the lowest index, and an empty
// table gives 0.
int searchNearest(const PixFmt& f, uint32_t rgb) {
  if (f.sysPal && f.match) {
    const Palette& p = *f.match;
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    size_t best = 0;
    long bestD = 0x7FFFFFFF;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const PALETTEENTRY& e = p.entries[i];
      int dr = r - e.peRed, dg = g - e.peGreen, db = b - e.peBlue;
      long d = (long)dr * dr + (long)dg * dg + (long)db * db;
      if (d < bestD) {
        bestD = d;
        best = i;
        if (d == 0) break;
      }
    }
    // mapping must be as long as entries, which CreatePalette and RealizePalette both see to.
    return p.mapping[best];
  }
  int n = f.sysPal ? 256 : f.tableSize;
  if (n <= 0) return 0;
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int best = 0;
  long bestD = 0x7FFFFFFF;
  for (int i = 0; i < n; ++i) {
    uint32_t e = entryRgb(f, i);
    int dr = r - (int)((e >> 16) & 0xFF), dg = g - (int)((e >> 8) & 0xFF), db = b - (int)(e & 0xFF);
    long d = (long)dr * dr + (long)dg * dg + (long)db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace

void setPixelFastPathsDisabledForTests(bool disabled) { gFastPathsDisabled = disabled; }
bool pixelFastPathsEnabled() { return !gFastPathsDisabled; }

// System palette indices wrap to 8 bits, whereas a missing table or an index outside 0..255 gives
// black.
uint32_t entryRgb(const PixFmt& f, int i) {
  if (f.sysPal) {
    const PALETTEENTRY& e = detail::systemPalette()[i & 0xFF];
    return ((uint32_t)e.peRed << 16) | ((uint32_t)e.peGreen << 8) | e.peBlue;
  }
  if (!f.table || i < 0 || i >= 256) return 0;
  const RGBQUAD& q = f.table[i];
  return ((uint32_t)q.rgbRed << 16) | ((uint32_t)q.rgbGreen << 8) | q.rgbBlue;
}

int nearestIndex(const PixFmt& f, uint32_t rgb) { return searchNearest(f, rgb & 0xFFFFFF); }

// Returns the raw value, an index or packed channels, with no colour conversion. Coordinates are
// not checked, so the caller must stay inside the store. An unsupported depth gives 0.
uint32_t readPixelValue(const PixelStore& s, int x, int y) {
  const uint8_t* row = s.row(y);
  switch (s.bitsPerPixel) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return (uint32_t)row[2 * x] | ((uint32_t)row[2 * x + 1] << 8);
    case 24: return (uint32_t)row[3 * x] | ((uint32_t)row[3 * x + 1] << 8) | ((uint32_t)row[3 * x + 2] << 16);
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
  return 0;
}

// Counterpart of readPixelValue(). Below 8 bits a byte is shared by several pixels, so it is read,
// changed and written back to keep the neighbours.
void writePixelValue(PixelStore& s, int x, int y, uint32_t v) {
  uint8_t* row = s.row(y);
  switch (s.bitsPerPixel) {
    case 1: {
      uint8_t bit = (uint8_t)(0x80 >> (x & 7));
      if (v & 1) row[x >> 3] |= bit; else row[x >> 3] &= (uint8_t)~bit;
      break;
    }
    case 4:
      if (x & 1) row[x >> 1] = (uint8_t)((row[x >> 1] & 0xF0) | (v & 0x0F));
      else row[x >> 1] = (uint8_t)((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
      break;
    case 8: row[x] = (uint8_t)v; break;
    case 16: row[2 * x] = (uint8_t)v; row[2 * x + 1] = (uint8_t)(v >> 8); break;
    case 24: row[3 * x] = (uint8_t)v; row[3 * x + 1] = (uint8_t)(v >> 8); row[3 * x + 2] = (uint8_t)(v >> 16); break;
    case 32: std::memcpy(row + 4 * x, &v, 4); break;
  }
}

// Converts n pixels to 0xRRGGBB, choosing a path by depth. Nothing is clipped here: x to x + n - 1
// must lie inside the row and out must have room for n values.
void readRowRgb(const PixelStore& s, const PixFmt& f, int x, int y, int n, uint32_t* out) {
  if (n <= 0) return;
  const uint8_t* row = s.row(y);
  if (s.bitsPerPixel == 32 && standardXrgb(f)) {
    if (!gFastPathsDisabled) {
      // A block copy, then the unused top bytes cleared in place.
      std::memmove(out, row + 4 * (size_t)x, 4 * (size_t)n);
      for (int i = 0; i < n; ++i) out[i] &= 0xFFFFFF;
      return;
    }
    for (int i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, row + 4 * (x + i), 4);
      out[i] = v & 0xFFFFFF;
    }
    return;
  }
  if (s.bitsPerPixel <= 8) {
    uint32_t lut[256];
    int entries = 1 << s.bitsPerPixel;
    // Each possible index is looked up once, so the per-pixel work is a single table read. At 4
    // bits that makes 16 entries.
    for (int i = 0; i < entries; ++i) lut[i] = entryRgb(f, i);
    if (s.bitsPerPixel == 8) {
      for (int i = 0; i < n; ++i) out[i] = lut[row[x + i]];
    } else {
      for (int i = 0; i < n; ++i) out[i] = lut[readPixelValue(s, x + i, y)];
    }
    return;
  }
  if (s.bitsPerPixel == 24) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = row + 3 * (x + i);
      // 24-bit pixels are stored blue first, and the format's masks are not consulted.
      out[i] = ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    }
    return;
  }
  Masks m = masksOf(f);
  if (s.bitsPerPixel == 16 && !gFastPathsDisabled) {
    const Unpack16& u = unpack16For(m);
    const uint8_t* p = row + 2 * (size_t)x;
    for (int i = 0; i < n; ++i) out[i] = u.low[p[2 * i]] | u.high[p[2 * i + 1]];
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = unpack(readPixelValue(s, x + i, y), m);
}

// Converts n colours into the store's format under the same bounds rule as readRowRgb().
// Palettized stores go through the nearest-colour cache, so a run of repeated colours costs one
// search.
void writeRowRgb(PixelStore& s, const PixFmt& f, int x, int y, int n, const uint32_t* in) {
  if (n <= 0) return;
  uint8_t* row = s.row(y);
  if (s.bitsPerPixel == 32 && standardXrgb(f)) {
    for (int i = 0; i < n; ++i) {
      uint32_t v = in[i] & 0xFFFFFF;
      std::memcpy(row + 4 * (x + i), &v, 4);
    }
    return;
  }
  if (s.bitsPerPixel <= 8) {
    NearestCache& c = cache();
    uint64_t sig = signatureOf(f);
    // Checked once per call, before any lookup, because the slots hold answers for one palette
    // only.
    if (sig != c.signature) {
      c.clear();
      c.signature = sig;
    }
    for (int i = 0; i < n; ++i) {
      uint32_t rgb = in[i] & 0xFFFFFF;
      // Multiplicative hash whose top 12 bits choose one of 4096 slots. Colours that collide
      // simply replace each other, since the full key is compared before an answer is used.
      uint32_t h = (rgb * 2654435761u) >> 20;
      NearestCache::Slot& slot = c.slots[h & 4095];
      int idx;
      if (slot.key == rgb) {
        idx = slot.index;
      } else {
        idx = searchNearest(f, rgb);
        slot.key = rgb;
        slot.index = (uint8_t)idx;
      }
      if (s.bitsPerPixel == 8) row[x + i] = (uint8_t)idx;
      else writePixelValue(s, x + i, y, (uint32_t)idx);
    }
    return;
  }
  if (s.bitsPerPixel == 24) {
    for (int i = 0; i < n; ++i) {
      uint8_t* p = row + 3 * (x + i);
      p[0] = (uint8_t)in[i];
      p[1] = (uint8_t)(in[i] >> 8);
      p[2] = (uint8_t)(in[i] >> 16);
    }
    return;
  }
  Masks m = masksOf(f);
  if (s.bitsPerPixel == 16 && !gFastPathsDisabled) {
    uint8_t* p = row + 2 * (size_t)x;
    for (int i = 0; i < n; ++i) {
      uint32_t v = pack(in[i], m);
      p[2 * i] = (uint8_t)v;
      p[2 * i + 1] = (uint8_t)(v >> 8);
    }
    return;
  }
  for (int i = 0; i < n; ++i) writePixelValue(s, x + i, y, pack(in[i], m));
}

uint32_t readPixelRgb(const PixelStore& s, const PixFmt& f, int x, int y) {
  uint32_t v;
  readRowRgb(s, f, x, y, 1, &v);
  return v;
}

// Palettized stores skip the row path: for one pixel, a direct search avoids computing the
// signature and leaves the cache to the row writers.
void writePixelRgb(PixelStore& s, const PixFmt& f, int x, int y, uint32_t rgb) {
  if (s.bitsPerPixel <= 8) {
    writePixelValue(s, x, y, (uint32_t)nearestIndex(f, rgb));
    return;
  }
  writeRowRgb(s, f, x, y, 1, &rgb);
}

// Fills the part of r that lies inside the target's clip. A target with no store or marked
// read-only is left alone without an error.
void fillStoreRect(Target& t, const RECT& r, uint32_t rgb) {
  if (!t.store || t.readOnly) return;
  RECT c;
  if (!intersect(c, r, t.clip)) return;
  PixelStore& s = *t.store;
  int w = c.right - c.left;
  if (s.bitsPerPixel <= 8) {
    // The colour is matched once for the whole rectangle, so every pixel gets the same index.
    uint32_t idx = (uint32_t)nearestIndex(t.fmt, rgb);
    for (int y = c.top; y < c.bottom; ++y) {
      if (s.bitsPerPixel == 8) std::memset(s.row(y) + c.left, (int)idx, (size_t)w);
      else for (int x = c.left; x < c.right; ++x) writePixelValue(s, x, y, idx);
    }
    return;
  }
  // Deeper formats reuse one prepared line of the colour for each row.
  std::vector<uint32_t> line((size_t)w, rgb);
  for (int y = c.top; y < c.bottom; ++y) writeRowRgb(s, t.fmt, c.left, y, w, line.data());
}

}  // namespace thalos::gdi

namespace thalos::detail {

// Coordinates outside the store, or a store without bits, give 0, which cannot be told apart from
// a black pixel.
uint32_t storePixelRGB(const PixelStore& store, int x, int y) {
  if (!store.bits || x < 0 || y < 0 || x >= store.width || y >= store.height) return 0;
  gdi::PixFmt f;
  f.bpp = store.bitsPerPixel;
  if (f.bpp <= 8) {
    // Indices are resolved through the system palette as it is now, so the same store can give
    // other colours after AnimatePalette.
    f.sysPal = true;
  } else if (f.bpp == 16) {
    f.masks[0] = store.redMask;
    f.masks[1] = store.greenMask;
    f.masks[2] = store.blueMask;
  }
  return gdi::readPixelRgb(store, f, x, y);
}

}  // namespace thalos::detail
