// The 256-colour palette with the tables the software renderer uses for
// lighting, distance haze and translucency, and the resource chunk format that
// palettes and bitmaps are stored in.
//
// Memory layout. The object starts with a block that is laid out exactly as a
// Windows logical palette (16-bit version 0x300, 16-bit count, 256 four-byte
// entries red, green, blue, flags: 1028 bytes), so a system palette can be
// made from `&palette->version`. The numbers and map pointers follow in the
// order the renderers expect them.
//
// Shade map: 2^(hazeBits + shadeBits + 8) bytes, byte (h, l, c) at
//   (h << (shadeBits + 8)) | (l << 8) | c
// giving the palette index that shows colour c at light level l (0 darkest)
// and haze level h (0 no haze). `shadeMap` is aligned to a multiple of
// 2^(shadeBits + 8) bytes, so every 256-byte row starts on a 256-byte
// boundary and a row address plus a colour index is formed by replacing the
// address's low byte.
//
// Translucency map: (L - 2) * translucentCount * 256 bytes for L =
// translucencyLevels; the byte at
//   ((level - 1) * translucentCount + (s - translucentFirst)) * 256 + d
// is the index that results from drawing source colour s at `level` over
// destination colour d. `translucencyTable(level)` gives the base that is
// indexed with (s << 8) | d.
#pragma once

#include <cstddef>
#include <cstdint>

class StreamIO;

// Four-character tag of a resource chunk: the characters in reading order,
// read as one little-endian 32-bit value.
constexpr uint32_t gfxTag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Resource chunk header: tag, content size; the content follows.
struct ResourceChunk {
  uint32_t tag;
  uint32_t size;
};

// One colour, laid out as a Windows PALETTEENTRY.
struct GFXPaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t flags;
};
static_assert(sizeof(GFXPaletteEntry) == 4);

// Flags byte of a palette entry (Windows values).
constexpr uint8_t GFXPalReserved = 0x01;    // PC_RESERVED
constexpr uint8_t GFXPalNoCollapse = 0x04;  // PC_NOCOLLAPSE

// A true-colour pixel format: bits and shift of each channel. A channel's
// mask is ((1 << bits) - 1) << shift.
struct GFXPixelFormat {
  int32_t redBits;
  int32_t redShift;
  int32_t greenBits;
  int32_t greenShift;
  int32_t blueBits;
  int32_t blueShift;
};

// Maps a light intensity 0..1 to a colour multiplier.
using GFXShadeFunction = float (*)(float intensity);

class GFXPalette {
 public:
  static constexpr int32_t Version = 0x300;
  static constexpr int32_t MaxEntries = 256;
  // Indices findNearestColour may return (the rest are left to the system).
  static constexpr int32_t FirstMatchable = 10;
  static constexpr int32_t LastMatchable = 244;
  // Largest shadeBits + hazeBits a stored shade map may have (16 MiB map).
  static constexpr int32_t MaxShadeHazeBits = 16;

  // An empty palette: version 0x300, count 256, all entries 0, no maps.
  GFXPalette();
  // From 256 entries {red, green, blue, flags}.
  explicit GFXPalette(const GFXPaletteEntry* entries);
  // From 256 words 0x00RRGGBB; each becomes {R, G, B, PC_NOCOLLAPSE}.
  explicit GFXPalette(const uint32_t* rgbWords);
  ~GFXPalette();
  GFXPalette(const GFXPalette&) = delete;
  GFXPalette& operator=(const GFXPalette&) = delete;

  // Loading forms: a new palette, or null when loading fails.
  static GFXPalette* fromFile(const char* fileName);
  static GFXPalette* fromStream(StreamIO* stream);
  // A deep copy (entries, numbers and maps); null when memory runs out.
  GFXPalette* clone() const;

  // Reads a "PPAL" resource (also when its header was already consumed and
  // the stream stands at "head") or a RIFF palette. The argument is ignored.
  bool read(StreamIO* stream, int32_t argument = 0);
  bool load(const char* fileName);
  // form >= 0: "PPAL" resource; form < 0: RIFF palette.
  bool write(StreamIO* stream, int32_t form = 0) const;
  bool save(const char* fileName, int32_t form = 0) const;
  // Size of the "PPAL" chunk's content (the chunk is 8 bytes more).
  int32_t getStoredSize() const;

  void setEntries(const GFXPaletteEntry* source);  // `count` entries in
  void getEntries(GFXPaletteEntry* target) const;  // `count` entries out
  void setFromRgbWords(const uint32_t* words);     // 256 x 0x00RRGGBB, flags 4
  void toRgbQuads(void* target) const;             // 256 x {blue, green, red, 0}

  // Nearest of indices 10..244 by squared RGB distance, the first of equals;
  // rgb has red in bits 0..7, green in 8..15, blue in 16..23. Exact, and
  // cached: repeated colours and nearby colours cost far less than a scan.
  int32_t findNearestColour(uint32_t rgb) const;
  // The same for many colours at once (out[i] for rgb[i]).
  void findNearestColours(const uint32_t* rgb, int32_t n, uint8_t* out) const;

  // Maps. The allocation forms set the bits/levels and give zeroed maps of the
  // right size and alignment; false (and no map) when the arguments are out of
  // range or memory runs out.
  bool allocateShadeMap(int32_t shadeBits, int32_t hazeBits);
  bool allocateTranslucencyMap(int32_t first, int32_t count, int32_t levels);
  void freeShadeMap();
  void freeTranslucencyMap();
  size_t shadeMapSize() const;         // 0 when there is none
  size_t translucencyMapSize() const;  // 0 when there is none
  // Row of the shade map for a haze level and a light level.
  uint8_t* shadeRow(int32_t haze, int32_t light) const {
    return shadeMap + (size_t(haze) << (shadeBits + 8)) + (size_t(light) << 8);
  }
  // Table base of a translucency level (1 .. translucencyLevels - 2), indexed
  // with (s << 8) | d for source colours s in translucentFirst ..
  // translucentFirst + translucentCount - 1. The base lies inside
  // translucencyBlock, which holds translucentFirst rows ahead of the map.
  uint8_t* translucencyTable(int32_t level) const {
    return translucencyMap + ptrdiff_t(level - 1) * translucentCount * 256 - ptrdiff_t(translucentFirst) * 256;
  }

  // Fills the 8-bit shade map from the colours: for each haze level h
  // (t = h / (haze levels - 1)) and shade level l (intensity =
  // shadeFunction(l / (shade levels - 1)), 1 for a single level), the colour
  // t * hazeColour + (1 - t) * intensity * entry, matched with
  // findNearestColour. Entries 0..9 and 245..255 map to themselves in every
  // row. Allocates the map; false when the bits are out of range.
  bool buildShadeMap(int32_t shadeBits, int32_t hazeBits, const int32_t hazeColour[3],
                     GFXShadeFunction shadeFunction = nullptr);
  // Fills the translucency map: level k of L draws a source at opacity
  // 1 - k / (L - 1) over the destination, matched with findNearestColour.
  bool buildTranslucencyMap(int32_t first, int32_t count, int32_t levels);

  // True-colour tables for a pixel format (RGB map and per-channel shade/haze
  // tables); a single shade level has intensity 1.
  bool buildColourTables(const GFXPixelFormat* format, int32_t shadeBits, int32_t hazeBits,
                         const int32_t hazeColour[3], GFXShadeFunction shadeFunction = nullptr);

  // ---- layout (order and types are relied upon) ----
  uint16_t version;
  uint16_t count;
  GFXPaletteEntry entries[MaxEntries];
  int32_t shadeBits;
  int32_t hazeBits;
  int32_t hazeLevel;
  int32_t translucentFirst;
  int32_t translucentCount;
  int32_t bitmapTranslucency;
  int32_t translucencyLevels;
  uint8_t* shadeMap;           // aligned start, or null
  uint8_t* shadeBlock;         // the allocation holding shadeMap
  uint8_t* translucencyMap;    // or null
  uint8_t* translucencyBlock;  // the allocation holding translucencyMap (after translucentFirst * 256 bytes)
  uint32_t* rgbMap;            // 256 pixel values (buildColourTables)
  uint32_t* redTable;          // 2^(tableShadeBits + tableHazeBits + 8) each
  uint32_t* greenTable;
  uint32_t* blueTable;
  int32_t tableShadeBits;
  int32_t tableHazeBits;
  // Nearest-colour search state (internal; rebuilt when entries change).
  struct NearestCache;
  mutable NearestCache* nearestState;

 private:
  void freeColourTables();
  NearestCache* nearestCache() const;
};

// Offsets the renderers rely on.
static_assert(offsetof(GFXPalette, version) == 0);
static_assert(offsetof(GFXPalette, count) == 2);
static_assert(offsetof(GFXPalette, entries) == 4);
static_assert(offsetof(GFXPalette, shadeBits) == 1028);

// A palette with real shade, haze and translucency maps for tests and data
// generators: entries 10..244 are ramps of a few hues (grey, sand, green,
// blue, red, ...) with the system's static colours at 0..9 and 246..255, the
// shade map built with 2^shadeBits light levels and 2^hazeBits haze levels
// toward a blue-green haze, and a 4-level translucency map over colours
// translucentFirst .. translucentFirst + 15 (10..25). Null when memory runs out.
GFXPalette* makeFixturePalette(int32_t shadeBits = 5, int32_t hazeBits = 3);
