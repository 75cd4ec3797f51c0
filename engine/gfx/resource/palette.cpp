/*
 * Keeps a 256-entry palette and the tables derived from it: shade and haze remapping, translucency
 * blending and direct-colour lookup. The map builders compute a colour from `entries` and turn it
 * back into an index through findNearestColour, so the entries must be final before a map is
 * built; a later change leaves the maps as they were, while the search state renews itself at the
 * next lookup. The shade and translucency maps are pointers into larger owned blocks, and freeing
 * goes through the block. Reading drops both maps first; the resource form of writing stores the
 * entries and both maps, but not the colour tables.
 */
#include "gfx/resource/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gfx/resource/chunk_io.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t TagPPAL = gfxTag("PPAL");
constexpr uint32_t TagHead = gfxTag("head");
constexpr uint32_t TagData = gfxTag("data");
constexpr uint32_t TagPspl = gfxTag("pspl");
constexpr uint32_t TagPtpl = gfxTag("ptpl");
constexpr uint32_t TagRIFF = gfxTag("RIFF");
constexpr uint32_t TagPAL = gfxTag("PAL ");

// Small enough that a candidate number and the length of a full cell list each fit in a byte.
constexpr int32_t MatchCount = GFXPalette::LastMatchable - GFXPalette::FirstMatchable + 1;  // 235

}  // namespace

// ---------------------------------------------------------------------------
// Nearest-colour search.
//
// The RGB cube is cut into 16 x 16 x 16 cells. For a cell, a candidate can be
// the nearest colour of some point in it only if its smallest distance to the
// cell is no more than the largest distance of the best candidate (the one
// whose farthest point of the cell is nearest); every other candidate is
// strictly farther than that one everywhere in the cell. A query scans its
// cell's short list, kept in index order, so the answer is exactly the first
// of the smallest distance that a scan of all of 10..244 gives. Cell lists are
// made on first use. Answers are also kept in a direct-mapped cache keyed by
// the whole colour. The search state remembers the entries it was made from
// and is rebuilt when they change, also when `entries` is written directly.
struct GFXPalette::NearestCache {
  // Must equal the range of slotOf, whose result has 16 bits.
  static constexpr int32_t Slots = 1 << 16;
  static constexpr int32_t Cells = 16 * 16 * 16;
  GFXPaletteEntry snapshot[MatchCount];
  int32_t red[MatchCount];
  int32_t green[MatchCount];
  int32_t blue[MatchCount];
  int32_t cellStart[Cells];  // offset in `pool`, -1 until the cell's list is made
  uint8_t cellCount[Cells];  // candidates in the list (at least 1, at most 235)
  int32_t poolSize;
  // Sized for the worst case, 4096 * 235 = 962560 bytes. A cell's list is made once per build, so
  // makeCell can append without a bounds check.
  uint8_t pool[Cells * MatchCount];  // candidate numbers 0..234 (index - 10)
  uint32_t keys[Slots];       // rgb | 0x01000000 when the slot holds an answer
  // Holds final palette indices (10..244), not the candidate numbers that `pool` holds.
  uint8_t values[Slots];

  // Starts the search state afresh. `cellCount`, `pool` and `values` may keep old contents,
  // because they are read only after a cell start or a key has marked them as filled.
  void build(const GFXPaletteEntry* entries) {
    std::memcpy(snapshot, entries + FirstMatchable, sizeof snapshot);
    for (int32_t k = 0; k < MatchCount; ++k) {
      red[k] = snapshot[k].red;
      green[k] = snapshot[k].green;
      blue[k] = snapshot[k].blue;
    }
    std::fill(cellStart, cellStart + Cells, -1);
    poolSize = 0;
    // A stored key has bit 24 set, so 0 means empty even for black, whose colour word is 0.
    std::memset(keys, 0, sizeof keys);
  }

  // Compares whole entries, so a change of an entry's flags alone also causes a rebuild. Changes
  // outside 10..244 do not, since those entries take no part in the search.
  bool matches(const GFXPaletteEntry* entries) const {
    return std::memcmp(snapshot, entries + FirstMatchable, sizeof snapshot) == 0;
  }

  // The product wraps at 32 bits and its top 16 bits pick the slot: colour 1 goes to slot 40503.
  static uint32_t slotOf(uint32_t rgb) { return (rgb * 2654435761u) >> 16; }

  // Squared distance from v to the interval [lo, hi], and to its far end.
  static int32_t nearAxis(int32_t v, int32_t lo, int32_t hi) {
    // Zero inside the interval. For v = 20 and [32, 47] this gives 12 squared, 144, while farAxis
    // gives 27 squared, 729.
    int32_t d = v < lo ? lo - v : v > hi ? v - hi : 0;
    return d * d;
  }
  static int32_t farAxis(int32_t v, int32_t lo, int32_t hi) {
    int32_t d = std::max(v - lo, hi - v);
    return d * d;
  }

  // The cell number holds the high four bits of red, green and blue: cell 0x123 covers red 16..31,
  // green 32..47 and blue 48..63. Two passes are needed because the bound is known only after the
  // last candidate has been measured.
  bool makeCell(int32_t cell) {
    const int32_t r0 = (cell >> 8) << 4, g0 = ((cell >> 4) & 15) << 4, b0 = (cell & 15) << 4;
    const int32_t r1 = r0 + 15, g1 = g0 + 15, b1 = b0 + 15;
    int32_t nearest[MatchCount];
    int32_t bound = INT32_MAX;
    for (int32_t k = 0; k < MatchCount; ++k) {
      nearest[k] = nearAxis(red[k], r0, r1) + nearAxis(green[k], g0, g1) + nearAxis(blue[k], b0, b1);
      bound = std::min(bound, farAxis(red[k], r0, r1) + farAxis(green[k], g0, g1) + farAxis(blue[k], b0, b1));
    }
    const int32_t at = poolSize;
    // Equality keeps a candidate, since one exactly at the bound can tie for nearest and win by
    // its lower index. The candidate that set the bound passes as well, its near distance being no
    // larger than its far one, so the list is not empty.
    for (int32_t k = 0; k < MatchCount; ++k)
      if (nearest[k] <= bound) pool[poolSize++] = static_cast<uint8_t>(k);
    cellStart[cell] = at;
    cellCount[cell] = static_cast<uint8_t>(poolSize - at);
    return true;
  }

  int32_t search(uint32_t rgb) {
    // Red is the low byte here, as packRgb makes it, unlike the words setFromRgbWords takes.
    const int32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    const int32_t cell = (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
    if (cellStart[cell] < 0) makeCell(cell);
    const uint8_t* list = pool + cellStart[cell];
    const int32_t n = cellCount[cell];
    int32_t best = INT32_MAX, bestK = list[0];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t k = list[i];
      const int32_t dr = red[k] - r, dg = green[k] - g, db = blue[k] - b;
      const int32_t d = dr * dr + dg * dg + db * db;
      // The strict comparison leaves a tie with the lower index, as in the plain scan of
      // findNearestColour.
      if (d < best) {
        best = d;
        bestK = k;
      }
    }
    return bestK + FirstMatchable;
  }

  int32_t find(uint32_t rgb) {
    rgb &= 0xFFFFFF;
    uint32_t slot = slotOf(rgb);
    // The slot is compared by the whole colour, so two colours that share it cannot take each
    // other's answer; the later one overwrites the earlier.
    if (keys[slot] == (rgb | 0x01000000u)) return values[slot];
    int32_t result = search(rgb);
    keys[slot] = rgb | 0x01000000u;
    values[slot] = static_cast<uint8_t>(result);
    return result;
  }
};

// Makes or refreshes the search state on demand. Lookups therefore change the object even through
// a const palette, and two threads must not search the same palette at once without a lock.
GFXPalette::NearestCache* GFXPalette::nearestCache() const {
  if (!nearestState) {
    // The arrays start uninitialised, so build has to run before the first lookup.
    nearestState = new (std::nothrow) NearestCache;
    if (!nearestState) return nullptr;
    nearestState->build(entries);
  } else if (!nearestState->matches(entries)) {
    nearestState->build(entries);
  }
  return nearestState;
}

int32_t GFXPalette::findNearestColour(uint32_t rgb) const {
  if (NearestCache* c = nearestCache()) return c->find(rgb);
  // No memory for the cache: the plain scan gives the same answer.
  const int32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  int32_t best = INT32_MAX, bestIndex = FirstMatchable;
  for (int32_t i = FirstMatchable; i <= LastMatchable; ++i) {
    int32_t dr = entries[i].red - r, dg = entries[i].green - g, db = entries[i].blue - b;
    int32_t d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return bestIndex;
}

void GFXPalette::findNearestColours(const uint32_t* rgb, int32_t n, uint8_t* out) const {
  // Checked once for the whole batch, which saves comparing 235 entries per colour. The entries
  // must not change during the loop. With no cache, each colour goes through findNearestColour,
  // which tries the allocation again.
  NearestCache* c = nearestCache();
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(c ? c->find(rgb[i]) : findNearestColour(rgb[i]));
}

// ---------------------------------------------------------------------------
// Construction

GFXPalette::GFXPalette()
    : version(Version),
      count(MaxEntries),
      entries{},
      shadeBits(0),
      hazeBits(0),
      hazeLevel(0),
      translucentFirst(0),
      translucentCount(0),
      bitmapTranslucency(0),
      translucencyLevels(0),
      shadeMap(nullptr),
      shadeBlock(nullptr),
      translucencyMap(nullptr),
      translucencyBlock(nullptr),
      rgbMap(nullptr),
      redTable(nullptr),
      greenTable(nullptr),
      blueTable(nullptr),
      tableShadeBits(0),
      tableHazeBits(0),
      nearestState(nullptr) {}

// The source must hold 256 entries, as the whole array is copied. With null the entries stay zero.
GFXPalette::GFXPalette(const GFXPaletteEntry* source) : GFXPalette() {
  if (source) std::memcpy(entries, source, sizeof entries);
}

GFXPalette::GFXPalette(const uint32_t* rgbWords) : GFXPalette() {
  if (rgbWords) setFromRgbWords(rgbWords);
}

GFXPalette::~GFXPalette() {
  freeShadeMap();
  freeTranslucencyMap();
  freeColourTables();
  delete nearestState;
}

GFXPalette* GFXPalette::fromFile(const char* fileName) {
  auto* p = new (std::nothrow) GFXPalette();
  if (p && !p->load(fileName)) {
    delete p;
    return nullptr;
  }
  return p;
}

GFXPalette* GFXPalette::fromStream(StreamIO* stream) {
  auto* p = new (std::nothrow) GFXPalette();
  if (p && !p->read(stream)) {
    delete p;
    return nullptr;
  }
  return p;
}

// Copies the entries, the scalar fields and both maps into blocks of the clone's own. The colour
// tables are left out, so the clone needs its own buildColourTables call; its search state is made
// at the first lookup. Null when an allocation fails, with the partial clone deleted.
GFXPalette* GFXPalette::clone() const {
  auto* p = new (std::nothrow) GFXPalette(entries);
  if (!p) return nullptr;
  p->version = version;
  p->count = count;
  p->hazeLevel = hazeLevel;
  p->bitmapTranslucency = bitmapTranslucency;
  if (shadeMap) {
    if (!p->allocateShadeMap(shadeBits, hazeBits)) {
      delete p;
      return nullptr;
    }
    std::memcpy(p->shadeMap, shadeMap, shadeMapSize());
  }
  // Set apart from the allocation below, because a palette with two translucency levels has a
  // range but no map.
  p->translucentFirst = translucentFirst;
  p->translucentCount = translucentCount;
  p->translucencyLevels = translucencyLevels;
  if (translucencyMap) {
    if (!p->allocateTranslucencyMap(translucentFirst, translucentCount, translucencyLevels)) {
      delete p;
      return nullptr;
    }
    std::memcpy(p->translucencyMap, translucencyMap, translucencyMapSize());
  }
  return p;
}

// ---------------------------------------------------------------------------
// Entries

void GFXPalette::setEntries(const GFXPaletteEntry* source) {
  // Replaces the first `count` entries and leaves the others alone; the clamp keeps a larger count
  // inside the array.
  if (source) std::memcpy(entries, source, sizeof(GFXPaletteEntry) * std::min<int32_t>(count, MaxEntries));
}

void GFXPalette::getEntries(GFXPaletteEntry* target) const {
  if (target) std::memcpy(target, entries, sizeof(GFXPaletteEntry) * std::min<int32_t>(count, MaxEntries));
}

// Takes 256 words with red in bits 16..23: 0x00FF8000 becomes red 255, green 128, blue 0.
void GFXPalette::setFromRgbWords(const uint32_t* words) {
  for (int32_t i = 0; i < MaxEntries; ++i)
    entries[i] = {uint8_t(words[i] >> 16), uint8_t(words[i] >> 8), uint8_t(words[i]), GFXPalNoCollapse};
}

// Fills 1024 bytes in the blue, green, red, zero order of the Windows RGBQUAD.
void GFXPalette::toRgbQuads(void* target) const {
  auto* q = static_cast<uint8_t*>(target);
  for (int32_t i = 0; i < MaxEntries; ++i) {
    q[4 * i + 0] = entries[i].blue;
    q[4 * i + 1] = entries[i].green;
    q[4 * i + 2] = entries[i].red;
    q[4 * i + 3] = 0;
  }
}

// ---------------------------------------------------------------------------
// Maps

size_t GFXPalette::shadeMapSize() const {
  // One row of 256 indices per haze and shade pair: shadeBits 4 and hazeBits 1 give 2^13 = 8192
  // bytes, or 32 rows.
  return shadeMap ? size_t(1) << (shadeBits + hazeBits + 8) : 0;
}

size_t GFXPalette::translucencyMapSize() const {
  // The first and last levels have no table: 4 levels over 16 source indices take 2 * 16 * 256 =
  // 8192 bytes.
  return translucencyMap ? size_t(translucencyLevels - 2) * size_t(translucentCount) * 256 : 0;
}

// `shadeMap` points into `shadeBlock`, so only the block may be deleted. The bit counts stay, and
// a caller that ends without a map resets them itself.
void GFXPalette::freeShadeMap() {
  delete[] shadeBlock;
  shadeBlock = nullptr;
  shadeMap = nullptr;
}

void GFXPalette::freeTranslucencyMap() {
  delete[] translucencyBlock;
  translucencyBlock = nullptr;
  translucencyMap = nullptr;
}

void GFXPalette::freeColourTables() {
  delete[] rgbMap;
  delete[] redTable;
  delete[] greenTable;
  delete[] blueTable;
  rgbMap = redTable = greenTable = blueTable = nullptr;
}

// The old map is gone even when this fails, while the bit counts change only on success.
bool GFXPalette::allocateShadeMap(int32_t newShadeBits, int32_t newHazeBits) {
  freeShadeMap();
  if (newShadeBits < 0 || newHazeBits < 0 || newShadeBits + newHazeBits > MaxShadeHazeBits) return false;
  // Room for the map plus one alignment unit: the map starts at the first
  // multiple of 2^(shadeBits + 8) above the start of the block.
  const size_t align = size_t(1) << (newShadeBits + 8);
  const size_t size = size_t(1) << (newShadeBits + newHazeBits + 8);
  uint8_t* block = new (std::nothrow) uint8_t[align + size]();
  if (!block) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // With a 0x1000 alignment, a block at 0x5010 gives a map at 0x6000. A block already at 0x5000
  // also moves to 0x6000, which is why a full alignment unit is added to the size.
  uintptr_t aligned = (start + align) & ~uintptr_t(align - 1);
  shadeBlock = block;
  shadeMap = block + (aligned - start);
  shadeBits = newShadeBits;
  hazeBits = newHazeBits;
  return true;
}

bool GFXPalette::allocateTranslucencyMap(int32_t first, int32_t n, int32_t levels) {
  freeTranslucencyMap();
  // The level count is stored in one byte in the resource, hence the limit of 255.
  if (first < 0 || n < 1 || first + n > MaxEntries || levels < 2 || levels > 255) return false;
  translucentFirst = first;
  translucentCount = n;
  translucencyLevels = levels;
  const size_t size = size_t(levels - 2) * size_t(n) * 256;
  // This success leaves `translucencyMap` null, so callers test the pointer before they touch a
  // table.
  if (size == 0) return true;  // two levels: opaque and invisible, no tables
  // The block starts translucentFirst rows before the map, so the table base
  // of every level (map start less translucentFirst rows for level 1) lies
  // inside the allocation.
  const size_t lead = size_t(first) * 256;
  // Thanks to the lead, a level's table can be indexed by (source << 8) | destination with the
  // real source index. With first = 10 the lead is 2560 bytes, and row 10 of level 1 falls on the
  // map's start.
  translucencyBlock = new (std::nothrow) uint8_t[lead + size]();
  if (!translucencyBlock) return false;
  translucencyMap = translucencyBlock + lead;
  return true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The rest of a RIFF palette after its "RIFF" chunk header.
bool readRiffBody(GFXPalette& p, StreamIO* s) {
  // The caller has used up eight bytes as a chunk header. Normally the form tag and the "data" tag
  // follow; if another RIFF header comes instead, its two words are passed over and the next pair
  // is taken.
  uint32_t a = 0, b = 0;
  if (!gfxio::readU32(s, a) || !gfxio::readU32(s, b)) return false;
  if (a == TagRIFF) {  // the RIFF header itself comes next
    if (!gfxio::readU32(s, a) || !gfxio::readU32(s, b)) return false;
  }
  if (a != TagPAL) return false;
  (void)b;  // the "data" tag
  uint32_t dataSize = 0;
  if (!gfxio::readU32(s, dataSize)) return false;
  // The size covers four bytes of version and count plus four per entry: 1028 gives 1028 / 4 - 1 =
  // 256. Below 4 the unsigned subtraction would wrap to a huge count.
  if (dataSize < 4) return false;
  int32_t n = static_cast<int32_t>(std::min<uint32_t>(dataSize / 4 - 1, GFXPalette::MaxEntries));
  if (!gfxio::skip(s, 4)) return false;  // LOGPALETTE version and count
  // Read aside first, so that a short read leaves the entries as they were.
  uint8_t raw[4 * GFXPalette::MaxEntries];
  if (!gfxio::readExact(s, 4 * n, raw)) return false;
  std::memcpy(p.entries, raw, 4 * size_t(n));
  p.version = GFXPalette::Version;
  // The count comes from the chunk size, not from the stored count word. Entries past it keep
  // their earlier values.
  p.count = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

bool GFXPalette::read(StreamIO* stream, int32_t /*argument*/) {
  // The sizes are cleared along with the maps they describe. The colour tables are not touched, so
  // buildColourTables has to run again to match new entries.
  freeShadeMap();
  freeTranslucencyMap();
  shadeBits = 0;
  hazeBits = 0;
  hazeLevel = 0;
  translucentFirst = translucentCount = translucencyLevels = 0;
  if (!gfxio::streamOk(stream)) return false;

  // Undoes the maps only; entries taken from an earlier chunk stay changed after a failure.
  auto fail = [&] {
    freeShadeMap();
    freeTranslucencyMap();
    shadeBits = hazeBits = 0;
    translucentFirst = translucentCount = translucencyLevels = 0;
    return false;
  };

  bool counted = false;
  uint32_t remaining = 0;
  // Runs without a limit until "head" supplies the number of chunks after it, then stops after the
  // last, leaving the stream just behind the palette. A stream that ends sooner fails in
  // readChunk.
  while (!counted || remaining > 0) {
    ResourceChunk c;
    if (!gfxio::readChunk(stream, c)) return fail();
    // Counted down before the chunk is handled, so the "head" chunk that starts the count is not
    // part of it.
    if (counted) --remaining;
    const int64_t size = c.size;
    switch (c.tag) {
      case TagRIFF:
        // Before any count, this tag means the whole input is a RIFF palette; afterwards it is
        // skipped like an unknown chunk.
        if (!counted) {
          if (!readRiffBody(*this, stream)) return fail();
          return true;
        }
        if (!gfxio::skip(stream, size)) return fail();
        break;
      case TagPPAL:
        break;  // container: its chunks follow
      case TagHead: {
        uint32_t chunkCount = 0;
        if (size < 4 || !gfxio::readU32(stream, chunkCount) || !gfxio::skip(stream, size - 4)) return fail();
        counted = true;
        // The low 24 bits are the chunk count; the top byte is ignored.
        remaining = chunkCount & 0xFFFFFF;
        version = Version;
        count = MaxEntries;
        break;
      }
      case TagData: {
        // A short chunk replaces only the leading entries, and the excess of a long one is
        // skipped.
        int64_t n = std::min<int64_t>(size, sizeof entries);
        uint8_t raw[sizeof entries];
        if (!gfxio::readExact(stream, n, raw) || !gfxio::skip(stream, size - n)) return fail();
        std::memcpy(entries, raw, size_t(n));
        break;
      }
      case TagPspl: {
        uint8_t sb = 0, hb = 0;
        // With bit counts 4 and 1 the chunk must hold 2 + 8192 bytes. The size is tested before
        // allocating, so the map is filled completely.
        if (size < 2 || !gfxio::readU8(stream, sb) || !gfxio::readU8(stream, hb)) return fail();
        // The map must be exactly what the bits say.
        if (sb + hb > MaxShadeHazeBits || size - 2 != (int64_t(1) << (sb + hb + 8))) return fail();
        if (!allocateShadeMap(sb, hb)) return fail();
        if (!gfxio::readExact(stream, size - 2, shadeMap)) return fail();
        break;
      }
      case TagPtpl: {
        uint8_t first = 0, countMinus1 = 0, levels = 0;
        if (size < 3 || !gfxio::readU8(stream, first) || !gfxio::readU8(stream, countMinus1) ||
            !gfxio::readU8(stream, levels))
          return fail();
        // Stored less one so that 256 rows fit in a byte: 255 stands for 256. write subtracts the
        // one again.
        const int32_t n = countMinus1 + 1;
        if (first + n > MaxEntries || levels < 2) return fail();
        if (size - 3 != int64_t(levels - 2) * n * 256) return fail();
        if (!allocateTranslucencyMap(first, n, levels)) return fail();
        // With two levels there is no map and the size check has left no bytes to read.
        if (translucencyMap && !gfxio::readExact(stream, size - 3, translucencyMap)) return fail();
        break;
      }
      default:
        // An unknown chunk still uses up one of the counted chunks.
        if (!gfxio::skip(stream, size)) return fail();
        break;
    }
  }
  return true;
}

bool GFXPalette::load(const char* fileName) {
  return gfxio::withReadFile(fileName, [&](StreamIO* s) { return read(s, 0); });
}

// ---------------------------------------------------------------------------
// Writing

int32_t GFXPalette::getStoredSize() const {
  // 12 is the "head" chunk (8 + 4) and 1032 the "data" chunk (8 + 1024). The outer "PPAL" header
  // is not included, so write can use the result as that header's size.
  int64_t size = 12 + 1032;
  if (shadeMap) size += 8 + 2 + int64_t(shadeMapSize());
  if (translucencyMap) size += 8 + 3 + int64_t(translucencyMapSize());
  return static_cast<int32_t>(size);
}

bool GFXPalette::write(StreamIO* stream, int32_t form) const {
  if (!gfxio::streamOk(stream)) return false;
  if (form < 0) {
    const int32_t n = std::min<int32_t>(count, MaxEntries);
    // For 256 entries this is 1028, and the RIFF size is 1040: the form tag (4), the "data" header
    // (8) and the data. This form carries no maps.
    const uint32_t dataSize = 4 + 4 * n;
    (void)(gfxio::writeChunk(stream, TagRIFF, dataSize + 12) && gfxio::writeU32(stream, TagPAL) &&
        gfxio::writeChunk(stream, TagData, dataSize) && gfxio::writeU16(stream, Version) &&
        gfxio::writeU16(stream, static_cast<uint16_t>(n)) && gfxio::writeBytes(stream, 4 * n, entries));
    return gfxio::streamOk(stream);
  }
  // Must match the chunks written after "head" exactly, because read stops by this number.
  const uint32_t chunkCount = 1 + (shadeMap ? 1 : 0) + (translucencyMap ? 1 : 0);
  bool ok = gfxio::writeChunk(stream, TagPPAL, getStoredSize()) && gfxio::writeChunk(stream, TagHead, 4) &&
            gfxio::writeU32(stream, chunkCount) && gfxio::writeChunk(stream, TagData, sizeof entries) &&
            gfxio::writeBytes(stream, sizeof entries, entries);
  if (ok && shadeMap) {
    const int64_t n = shadeMapSize();
    ok = gfxio::writeChunk(stream, TagPspl, uint32_t(2 + n)) && gfxio::writeU8(stream, uint8_t(shadeBits)) &&
         gfxio::writeU8(stream, uint8_t(hazeBits)) && gfxio::writeBytes(stream, n, shadeMap);
  }
  if (ok && translucencyMap) {
    const int64_t n = translucencyMapSize();
    ok = gfxio::writeChunk(stream, TagPtpl, uint32_t(3 + n)) && gfxio::writeU8(stream, uint8_t(translucentFirst)) &&
         gfxio::writeU8(stream, uint8_t(translucentCount - 1)) && gfxio::writeU8(stream, uint8_t(translucencyLevels)) &&
         gfxio::writeBytes(stream, n, translucencyMap);
  }
  return ok && gfxio::streamOk(stream);
}

bool GFXPalette::save(const char* fileName, int32_t form) const {
  return gfxio::withWriteFile(fileName, [&](StreamIO* s) { return write(s, form); });
}

// ---------------------------------------------------------------------------
// Table builders

namespace {

// Drops the fraction; a caller that wants rounding adds 0.5 first, as buildTranslucencyMap does.
uint8_t clampChannel(double v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// Nothing is masked, so a channel outside 0..255 would spill into its neighbour.
uint32_t packRgb(int32_t r, int32_t g, int32_t b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

}  // namespace

bool GFXPalette::buildShadeMap(int32_t newShadeBits, int32_t newHazeBits, const int32_t hazeColour[3],
                               GFXShadeFunction shadeFunction) {
  // Allocation comes first because it sets the bit counts used below; if it fails, the previous
  // map is already gone.
  if (!allocateShadeMap(newShadeBits, newHazeBits)) return false;
  const int32_t shades = 1 << shadeBits, hazes = 1 << hazeBits;
  const int32_t haze[3] = {hazeColour ? hazeColour[0] : 0, hazeColour ? hazeColour[1] : 0,
                           hazeColour ? hazeColour[2] : 0};
  for (int32_t h = 0; h < hazes; ++h) {
    // Four haze levels give 0, 1/3, 2/3 and 1, the last being pure haze colour. A single level
    // means no haze and avoids dividing by zero.
    const double t = hazes > 1 ? double(h) / (hazes - 1) : 0.0;
    for (int32_t l = 0; l < shades; ++l) {
      // A single shade level counts as full brightness.
      const float x = shades > 1 ? float(l) / float(shades - 1) : 1.0f;
      const double intensity = shadeFunction ? shadeFunction(x) : x;
      uint8_t* row = shadeRow(h, l);
      for (int32_t c = 0; c < MaxEntries; ++c) {
        // Indices outside 10..244 map to themselves, so lighting does not change them.
        if (c < FirstMatchable || c > LastMatchable) {
          row[c] = static_cast<uint8_t>(c);
          continue;
        }
        const GFXPaletteEntry& e = entries[c];
        // The lit value is cut to a whole number before the haze is mixed in: red 201 at intensity
        // 0.5 gives 100, and with t = 1/3 and haze 30 the result is 10 + 66.67, stored as 76.
        uint8_t r = clampChannel(t * haze[0] + (1 - t) * std::trunc(intensity * e.red));
        uint8_t g = clampChannel(t * haze[1] + (1 - t) * std::trunc(intensity * e.green));
        uint8_t b = clampChannel(t * haze[2] + (1 - t) * std::trunc(intensity * e.blue));
        row[c] = static_cast<uint8_t>(findNearestColour(packRgb(r, g, b)));
      }
    }
  }
  return true;
}

bool GFXPalette::buildTranslucencyMap(int32_t first, int32_t n, int32_t levels) {
  if (!allocateTranslucencyMap(first, n, levels)) return false;
  for (int32_t level = 1; level <= levels - 2; ++level) {
    // With 4 levels, level 1 is 2/3 opaque and level 2 is 1/3 opaque.
    const double opacity = 1.0 - double(level) / (levels - 1);
    uint8_t* table = translucencyTable(level);
    // Only the chosen source indices have rows, but each row covers all 256 destinations.
    for (int32_t s = first; s < first + n; ++s) {
      for (int32_t d = 0; d < MaxEntries; ++d) {
        const GFXPaletteEntry &a = entries[s], &b = entries[d];
        // The 0.5 rounds to nearest: 100 over 0 at opacity 2/3 is 66.67, which becomes 67.
        uint8_t r = clampChannel(opacity * a.red + (1 - opacity) * b.red + 0.5);
        uint8_t g = clampChannel(opacity * a.green + (1 - opacity) * b.green + 0.5);
        uint8_t bl = clampChannel(opacity * a.blue + (1 - opacity) * b.blue + 0.5);
        table[(s << 8) | d] = static_cast<uint8_t>(findNearestColour(packRgb(r, g, bl)));
      }
    }
  }
  return true;
}

bool GFXPalette::buildColourTables(const GFXPixelFormat* format, int32_t newShadeBits, int32_t newHazeBits,
                                   const int32_t hazeColour[3], GFXShadeFunction shadeFunction) {
  // These checks run before anything is freed, so a refused call leaves the existing tables in
  // place.
  if (!format || newShadeBits < 0 || newHazeBits < 0 || newShadeBits + newHazeBits > MaxShadeHazeBits) return false;
  const int32_t bits[3] = {format->redBits, format->greenBits, format->blueBits};
  const int32_t shifts[3] = {format->redShift, format->greenShift, format->blueShift};
  // A width above 8 would make the shift count 8 - bits negative.
  for (int32_t ch = 0; ch < 3; ++ch)
    if (bits[ch] < 0 || bits[ch] > 8 || shifts[ch] < 0 || shifts[ch] + bits[ch] > 32) return false;

  if (!rgbMap) rgbMap = new (std::nothrow) uint32_t[MaxEntries];
  if (!rgbMap) return false;
  for (int32_t i = 0; i < MaxEntries; ++i) {
    const uint8_t v[3] = {entries[i].red, entries[i].green, entries[i].blue};
    uint32_t px = 0;
    // Keeps the high bits of each channel. In a 5-6-5 format with shifts 11, 5 and 0, the colour
    // 255, 128, 0 gives 31 << 11 | 32 << 5 = 0xFC00.
    for (int32_t ch = 0; ch < 3; ++ch) px |= uint32_t(v[ch] >> (8 - bits[ch])) << shifts[ch];
    rgbMap[i] = px;
  }

  // Only the sum of the bit counts sets the size, so going from 4 + 1 to 5 + 0 reuses the arrays
  // and refills them.
  if (redTable && tableShadeBits + tableHazeBits != newShadeBits + newHazeBits) {
    delete[] redTable;
    delete[] greenTable;
    delete[] blueTable;
    redTable = greenTable = blueTable = nullptr;
  }
  const size_t size = size_t(1) << (newShadeBits + newHazeBits + 8);
  if (!redTable) {
    redTable = new (std::nothrow) uint32_t[size];
    greenTable = new (std::nothrow) uint32_t[size];
    blueTable = new (std::nothrow) uint32_t[size];
    // The three tables exist together or not at all, which lets the tests above look at `redTable`
    // alone.
    if (!redTable || !greenTable || !blueTable) {
      delete[] redTable;
      delete[] greenTable;
      delete[] blueTable;
      redTable = greenTable = blueTable = nullptr;
      return false;
    }
  }
  tableShadeBits = newShadeBits;
  tableHazeBits = newHazeBits;
  uint32_t* tables[3] = {redTable, greenTable, blueTable};
  const int32_t shades = 1 << newShadeBits, hazes = 1 << newHazeBits;
  for (int32_t h = 0; h < hazes; ++h) {
    const float t = hazes > 1 ? float(h) / float(hazes - 1) : 0.0f;
    for (int32_t l = 0; l < shades; ++l) {
      // A single shade level is full brightness.
      const float x = shades > 1 ? float(l) / float(shades - 1) : 1.0f;
      const float intensity = shadeFunction ? shadeFunction(x) : x;
      // The haze level sits above the shade level, and that above the index: shadeBits 4, haze 1
      // and shade 2 give 0x1200.
      const size_t rowBase = (size_t(h) << (newShadeBits + 8)) | (size_t(l) << 8);
      for (int32_t i = 0; i < MaxEntries; ++i) {
        const uint8_t value[3] = {entries[i].red, entries[i].green, entries[i].blue};
        // No index is exempt here and no palette match is made, because the result is a pixel
        // value and not an index.
        for (int32_t ch = 0; ch < 3; ++ch) {
          const float hz = hazeColour ? float(hazeColour[ch]) : 0.0f;
          float lit = std::trunc(intensity * float(value[ch]));
          int32_t v = static_cast<int32_t>(t * hz + (1.0f - t) * lit);
          // Clamped before the shift, so the value cannot run over into another channel's bits.
          if (v > 254) v = 255;
          if (v < 0) v = 0;
          tables[ch][rowBase | size_t(i)] = uint32_t(v >> (8 - bits[ch])) << shifts[ch];
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Fixture palette

namespace {

// The twenty static colours of an 8-bit system palette.
const uint8_t StaticColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

// Builds a fixed palette with both maps. The caller owns the result; it is null when memory runs
// out or the bit counts are refused.
GFXPalette* makeFixturePalette(int32_t shadeBits, int32_t hazeBits) {
  GFXPaletteEntry e[256] = {};
  for (int32_t i = 0; i < 10; ++i) e[i] = {StaticColours[i][0], StaticColours[i][1], StaticColours[i][2], 0};
  for (int32_t i = 0; i < 10; ++i)
    e[246 + i] = {StaticColours[10 + i][0], StaticColours[10 + i][1], StaticColours[10 + i][2], 0};
  // Seven ramps of 32 from dark to light, then an orange ramp of 11.
  const int32_t hues[8][3] = {{255, 255, 255}, {236, 208, 150}, {90, 200, 80},  {70, 130, 255},
                              {255, 80, 60},   {60, 220, 210},  {180, 100, 240}, {255, 160, 40}};
  // Seven ramps of 32 and one of 11 make 235 entries and fill 10..244 exactly. Index 245 is set
  // after the loop.
  int32_t index = GFXPalette::FirstMatchable;
  for (int32_t h = 0; h < 8; ++h) {
    const int32_t steps = h < 7 ? 32 : 11;
    for (int32_t k = 0; k < steps; ++k, ++index) {
      // Counting from k + 1 keeps the first step off black and ends on the full hue: a channel of
      // 255 runs from 7 to 255 over 32 steps.
      const double f = double(k + 1) / steps;
      e[index] = {uint8_t(hues[h][0] * f), uint8_t(hues[h][1] * f), uint8_t(hues[h][2] * f), GFXPalNoCollapse};
    }
  }
  e[245] = {255, 0, 128, GFXPalNoCollapse};  // never matched
  auto* p = new (std::nothrow) GFXPalette(e);
  if (!p) return nullptr;
  const int32_t haze[3] = {30, 90, 110};
  // Runs after the entries are complete, since both builders match against them. The translucency
  // map covers source indices 10..25 with two tables.
  if (!p->buildShadeMap(shadeBits, hazeBits, haze) || !p->buildTranslucencyMap(10, 16, 4)) {
    delete p;
    return nullptr;
  }
  return p;
}
