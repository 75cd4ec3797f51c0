// gfxtool: inspect and convert the system's palettes and bitmaps.
//
//   gfxtool info FILE
//   gfxtool topng FILE OUT.png [--palette PAL] [--index N] [--shade | --translucency]
//   gfxtool frompng IN.png OUT --palette PAL [--form pbmp|dib] [--flags N] [--transparent] [--embed-palette]
//   gfxtool palette IN OUT [--riff | --ppal]
//   gfxtool maps IN OUT [--shade-bits N] [--haze-bits N] [--haze R,G,B] [--translucent FIRST,COUNT,LEVELS]
//   gfxtool fixture OUT [--shade-bits N] [--haze-bits N]
//
// Exit status: 0 success, 1 a file could not be read or written, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "png_io.h"

using namespace gfxtool;

namespace {

// Printed to stdout for help requests. It repeats facts held elsewhere, such as the option lists
// in main's command table and the default 5 and 3 bits set in cmdMaps and cmdFixture, so a change
// there needs the same change here.
const char* const Usage =
    "usage: gfxtool COMMAND ...\n"
    "\n"
    "  info FILE\n"
    "      what a palette, bitmap, bitmap array or DIB file holds\n"
    "  topng FILE OUT.png [--palette PAL] [--index N] [--shade | --translucency]\n"
    "      a bitmap (or entry N of an array) as a PNG through its own colours or\n"
    "      those of PAL; a palette as a swatch of 16 x 16 squares, or with --shade\n"
    "      its shade map (one row per haze and light level), with --translucency\n"
    "      its translucency map (one row per level and source colour)\n"
    "  frompng IN.png OUT --palette PAL [--form pbmp|dib] [--flags N] [--transparent]\n"
    "          [--embed-palette]\n"
    "      a PNG as a bitmap, each pixel the nearest colour of PAL (indices 10..244);\n"
    "      --transparent makes pixels with alpha below 128 index 0 (and the draw\n"
    "      kind transparent unless --flags is given); --embed-palette stores PAL in\n"
    "      a pbmp (a dib always carries its colour table)\n"
    "  palette IN OUT [--riff | --ppal]\n"
    "      converts a palette (or the colours of a bitmap) to a RIFF palette or a\n"
    "      palette resource (the default)\n"
    "  maps IN OUT [--shade-bits N] [--haze-bits N] [--haze R,G,B]\n"
    "       [--translucent FIRST,COUNT,LEVELS]\n"
    "      builds the shade and haze map (default 5 and 3 bits, haze 0,0,0) and,\n"
    "      when asked, the translucency map from the colours of IN; writes a\n"
    "      palette resource\n"
    "  fixture OUT [--shade-bits N] [--haze-bits N]\n"
    "      writes the test palette: colour ramps with shade, haze and\n"
    "      translucency maps\n"
    "\n"
    "Exit status: 0 success, 1 unreadable or malformed input or a failed write,\n"
    "2 bad usage.\n";

// Returns the exit status along with printing, so a command can end with `return fail(...)`.
// Status 1 means the command line was fine but the work failed.
int fail(const std::string& message) {
  std::fprintf(stderr, "gfxtool: %s\n", message.c_str());
  return 1;
}

// Counterpart of fail for a wrong command line, giving status 2. Commands check nearly all of
// their arguments before opening files, so a usage error usually leaves the disk untouched.
int usage(const std::string& message) {
  std::fprintf(stderr, "gfxtool: %s\n(gfxtool --help for usage)\n", message.c_str());
  return 2;
}

// Options after the positional arguments.
struct Args {
  // Kept in the order given. Each command checks for its exact count before indexing into it.
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
  bool has(const char* name) const {
    for (auto& o : options)
      if (o.first == name) return true;
    return false;
  }
  // The first match wins, so with `--index 1 --index 2` the result is "1". Null means the option
  // was not given. The pointer refers into `options` and holds only while that vector is
  // unchanged.
  const std::string* value(const char* name) const {
    for (auto& o : options)
      if (o.first == name) return &o.second;
    return nullptr;
  }
};

// Sorts argv[from..] into `out`, accepting just the option names the command lists. Options and
// positional arguments may be mixed in any order. On false, `error` holds the text for usage() and
// `out` may be partly filled.
bool parseArgs(int argc, char** argv, int from, const std::vector<std::string>& valued,
               const std::vector<std::string>& flags, Args& out, std::string& error) {
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    // Something must follow the two dashes, so a bare "--" and single-dash words such as "-x"
    // count as positional arguments.
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      bool isValued = false, isFlag = false;
      for (auto& v : valued) isValued |= v == a;
      for (auto& f : flags) isFlag |= f == a;
      if (isValued) {
        if (i + 1 >= argc) {
          error = a + " needs a value";
          return false;
        }
        // The increment consumes the value, so it is never examined as an option itself: `--flags
        // --transparent` stores "--transparent" as the value of --flags, which parseInt later
        // rejects.
        out.options.emplace_back(a, argv[++i]);
      } else if (isFlag) {
        out.options.emplace_back(a, "");
      } else {
        error = "unknown option " + a;
        return false;
      }
    } else {
      out.positional.push_back(a);
    }
  }
  return true;
}

// Accepts a whole string as a number in lo..hi, both included. Base 0 lets the prefix choose the
// radix: "16" and "0x10" both give 16, while "010" gives 8. `v` is overwritten even when the
// result is false, so a caller must not go on using its default after a failure.
bool parseInt(const std::string& s, long lo, long hi, long& v) {
  // For an empty string strtol stops at the terminator, which the test below would take for a
  // complete number 0.
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 0);
  // `end` marks the first character not used, so "12x" fails at the x and "abc" fails at its first
  // letter.
  return *end == 0 && v >= lo && v <= hi;
}

// Reads exactly `n` comma-separated numbers, each within lo..hi. For "10,32,4" with n = 3 the
// parts start at 0, 3 and 6. Elements of `out` before a bad part have already been written when it
// returns false.
bool parseInts(const std::string& s, int n, long lo, long hi, long* out) {
  size_t start = 0;
  for (int k = 0; k < n; ++k) {
    size_t comma = s.find(',', start);
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!parseInt(part, lo, hi, out[k])) return false;
    // A missing comma before the last part means too few numbers, as in "1,2" for n = 3.
    if (k < n - 1 && comma == std::string::npos) return false;
    // A comma after the last part means too many, as in "1,2,3,4" for n = 3.
    if (k == n - 1 && comma != std::string::npos) return false;
    // After the last part `comma` is npos and this wraps to 0, but the loop ends before `start` is
    // used again.
    start = comma + 1;
  }
  return true;
}

// The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator, so 16 is enough.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Looks at the draw kind bits alone. Kinds 4 and 5 share a name, and a value without a case of its
// own is reported as opaque.
const char* drawKindName(int32_t flags) {
  switch (flags & GFXBitmap::DrawKindMask) {
    case 1: return "transparent";
    case 4:
    case 5: return "translucent";
    default: return "opaque";
  }
}

// ---------------------------------------------------------------------------
// info

void printPalette(const GFXPalette& p, const char* prefix) {
  std::printf("%sentries: %d\n", prefix, p.count);
  // The bit counts are exponents: 5 shade bits give 32 light levels and 3 haze bits give 8 haze
  // levels.
  if (p.shadeMap)
    std::printf("%sshade map: %zu bytes, shadeBits %d (%d light levels), hazeBits %d (%d haze levels)\n", prefix,
                p.shadeMapSize(), p.shadeBits, 1 << p.shadeBits, p.hazeBits, 1 << p.hazeBits);
  else
    std::printf("%sshade map: none\n", prefix);
  // The map holds two tables fewer than there are levels, so 3 levels mean a single table, hence
  // the singular. The colour range is printed inclusive: first 10 and count 32 show as 10..41.
  if (p.translucencyLevels >= 2)
    std::printf("%stranslucency map: %zu bytes, colours %d..%d, %d levels (%d table%s)\n", prefix,
                p.translucencyMapSize(), p.translucentFirst, p.translucentFirst + p.translucentCount - 1,
                p.translucencyLevels, p.translucencyLevels - 2, p.translucencyLevels == 3 ? "" : "s");
  else
    std::printf("%stranslucency map: none\n", prefix);
}

void printBitmap(const GFXBitmap& b, const char* prefix) {
  std::printf("%ssize: %d x %d, %d bits per pixel\n", prefix, b.width, b.height, b.bitDepth);
  std::printf("%sstride: %d\n%simage size: %d bytes\n", prefix, b.stride, prefix, b.imageSize);
  // OwnsPixels is masked out of the hex value, while the draw kind is named from the unmasked
  // flags.
  std::printf("%sflags: %s (draw kind %s)\n", prefix, hex(uint32_t(b.flags & ~GFXBitmap::OwnsPixels)).c_str(),
              drawKindName(b.flags));
  std::printf("%spalette: %s\n", prefix, b.palette ? "own" : "none");
  // The longer prefix indents the palette beneath its bitmap. The temporary string lives until
  // printPalette returns, so passing its c_str() is valid.
  if (b.palette) printPalette(*b.palette, (std::string(prefix) + "  ").c_str());
}

// sniff picks the loader, and the loaded object is then printed. A kind that was recognised can
// still fail to load, which is reported as malformed.
int cmdInfo(const Args& a) {
  if (a.positional.size() != 1) return usage("info takes one file");
  const std::string& path = a.positional[0];
  std::string error;
  FileKind kind = sniff(path, error);
  if (kind == FileKind::Unknown) return fail(error);
  // Called after a successful load in each case, so a malformed file produces only the message on
  // stderr and no partial listing on stdout.
  auto header = [&] { std::printf("file: %s\nkind: %s\n", path.c_str(), kindName(kind)); };
  switch (kind) {
    case FileKind::Palette:
    case FileKind::RiffPalette: {
      std::unique_ptr<GFXPalette> p(GFXPalette::fromFile(path.c_str()));
      if (!p) return fail(path + ": malformed palette");
      header();
      printPalette(*p, "");
      if (kind == FileKind::Palette) std::printf("stored size: %d\n", p->getStoredSize() + 8);
      return 0;
    }
    case FileKind::Bitmap:
    case FileKind::Dib: {
      std::unique_ptr<GFXBitmap> b(GFXBitmap::fromFile(path.c_str(), GFXBitmap::ReadPalette));
      if (!b) return fail(path + ": malformed bitmap");
      header();
      printBitmap(*b, "");
      return 0;
    }
    case FileKind::BitmapArray: {
      std::unique_ptr<GFXBitmapArray> arr(GFXBitmapArray::fromFile(path.c_str(), GFXBitmap::ReadPalette));
      if (!arr) return fail(path + ": malformed bitmap array");
      header();
      std::printf("count: %d\nuser data: %s\n", arr->count,
                  arr->userData ? (std::to_string(arr->userSize) + " bytes per bitmap").c_str() : "none");
      // The count test keeps `count - 1` from indexing before the map when the array is empty.
      if (arr->idMap && arr->count > 0)
        std::printf("id map: %d ids, %d..%d\n", arr->count, arr->idMap[0], arr->idMap[arr->count - 1]);
      else
        std::printf("id map: none\n");
      // A null entry stands for a bitmap that could not be read. It is listed as unreadable and
      // the loop goes on, so one bad entry does not hide the others or change the exit status.
      for (int32_t i = 0; i < arr->count; ++i) {
        std::printf("bitmap %d", i);
        if (arr->idMap) std::printf(" (id %d)", arr->idMap[i]);
        std::printf(":%s\n", arr->bitmaps[i] ? "" : " unreadable");
        if (arr->bitmaps[i]) printBitmap(*arr->bitmaps[i], "  ");
      }
      return 0;
    }
    default:
      return fail(error);
  }
}

// ---------------------------------------------------------------------------
// topng

int writeSheet(const std::string& out, int w, int h, const std::vector<uint8_t>& pixels, const GFXPalette* p,
               bool transparentZero) {
  // Expands the palette to the 256 RGB triples that writeIndexedPng expects. The sheet has no row
  // padding, so its width also serves as the pitch.
  uint8_t colours[256][3];
  paletteColours(p, colours);
  std::string error;
  if (!writeIndexedPng(out, w, h, pixels.data(), w, colours, transparentZero, error)) return fail(error);
  return 0;
}

// Draws a colour map of `rows` rows of 256 entries: each entry a 4 x 4 cell
// in the colour it maps to.
int writeMapSheet(const std::string& out, const uint8_t* map, int rows, const GFXPalette& p) {
  // The sheet is always 1024 pixels wide. A map with 5 shade bits and 3 haze bits has 256 rows,
  // making it 1024 high as well.
  const int cell = 4, w = 256 * cell, h = rows * cell;
  std::vector<uint8_t> px(size_t(w) * h);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = map + size_t(r) * 256;
    // Each memset fills one 4-pixel run of a cell, repeated on four scanlines. The entry at row 2,
    // column 3 covers scanlines 8..11 and pixels 12..15.
    for (int y = 0; y < cell; ++y)
      for (int c = 0; c < 256; ++c) std::memset(&px[size_t(r * cell + y) * w + c * cell], src[c], cell);
  }
  return writeSheet(out, w, h, px, &p, false);
}

// Chooses one of three sheets. --shade is tested first and so wins if both options are given. A
// missing map is an error, not a reason to fall back to the swatch.
int paletteToPng(const GFXPalette& p, const std::string& out, const Args& a) {
  if (a.has("--shade")) {
    if (!p.shadeMap) return fail("the palette has no shade map");
    // One row per (haze, light) pair, haze-major.
    return writeMapSheet(out, p.shadeMap, 1 << (p.shadeBits + p.hazeBits), p);
  }
  if (a.has("--translucency")) {
    if (!p.translucencyMap) return fail("the palette has no translucency map");
    // One row per (level, source colour), over the destination colours.
    return writeMapSheet(out, p.translucencyMap, (p.translucencyLevels - 2) * p.translucentCount, p);
  }
  // Swatch: 16 x 16 squares of 16 pixels, colour i at row i / 16, column i % 16.
  const int sq = 16, w = 16 * sq;
  std::vector<uint8_t> px(size_t(w) * w);
  // The pixel at x = 40, y = 20 lies in column 2 of row 1, so it gets index 1 * 16 + 2 = 18. The
  // largest index is 255, which just fits the byte.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t((y / sq) * 16 + x / sq);
  return writeSheet(out, w, w, px, &p, false);
}

// Handles palettes and bitmaps through one command. Palettes go to paletteToPng, while a bitmap's
// own pixel rows are handed straight to writeIndexedPng without an intermediate copy.
int cmdTopng(const Args& a) {
  if (a.positional.size() != 2) return usage("topng takes a file and an output PNG");
  const std::string &path = a.positional[0], &out = a.positional[1];
  std::string error;
  std::unique_ptr<GFXPalette> given;
  if (const std::string* pal = a.value("--palette")) {
    given = loadAnyPalette(*pal, error);
    if (!given) return fail(error);
  }
  // Used for bitmap arrays alone, where it is zero-based and checked against the count once the
  // array is loaded. Without --index the first bitmap is taken.
  long index = 0;
  if (const std::string* v = a.value("--index"))
    if (!parseInt(*v, 0, 1 << 24, index)) return usage("--index needs a number");
  FileKind kind = sniff(path, error);
  switch (kind) {
    case FileKind::Palette:
    case FileKind::RiffPalette: {
      std::unique_ptr<GFXPalette> p(GFXPalette::fromFile(path.c_str()));
      if (!p) return fail(path + ": malformed palette");
      return paletteToPng(*p, out, a);
    }
    case FileKind::Bitmap:
    case FileKind::Dib:
    case FileKind::BitmapArray: {
      if (a.has("--shade") || a.has("--translucency")) return usage("--shade and --translucency are for palettes");
      std::unique_ptr<GFXBitmap> single;
      std::unique_ptr<GFXBitmapArray> arr;
      // Borrowed from `arr` or `single`. Both owners are declared outside the branches so that the
      // bitmap is still alive when it is written below.
      const GFXBitmap* b = nullptr;
      if (kind == FileKind::BitmapArray) {
        arr.reset(GFXBitmapArray::fromFile(path.c_str(), GFXBitmap::ReadPalette));
        if (!arr) return fail(path + ": malformed bitmap array");
        if (index >= arr->count) return fail("the array has " + std::to_string(arr->count) + " bitmaps");
        b = arr->bitmaps[index];
        if (!b) return fail("bitmap " + std::to_string(index) + " of the array is unreadable");
      } else {
        single.reset(GFXBitmap::fromFile(path.c_str(), GFXBitmap::ReadPalette));
        if (!single) return fail(path + ": malformed bitmap");
        b = single.get();
      }
      // The writer reads one byte per pixel as a palette index, so other depths would be misread.
      if (b->bitDepth != 8) return fail("only 8-bit bitmaps can be shown");
      // A palette given with --palette takes precedence over the bitmap's own. With neither,
      // paletteColours receives null and the notice below goes to stderr, but the PNG is still
      // written with status 0.
      const GFXPalette* p = given ? given.get() : b->palette;
      if (!p) std::fprintf(stderr, "gfxtool: %s has no palette of its own; showing grey levels (give --palette)\n", path.c_str());
      uint8_t colours[256][3];
      paletteColours(p, colours);
      // Passing the stride as the pitch skips padding at the end of each row. Index 0 becomes
      // see-through in the PNG only for the transparent draw kind, so translucent bitmaps come out
      // solid.
      if (!writeIndexedPng(out, b->width, b->height, b->pixels, b->stride, colours,
                           (b->flags & GFXBitmap::DrawKindMask) == GFXBitmap::Transparent, error))
        return fail(error);
      return 0;
    }
    default:
      // Reached when sniff could not tell the kind, with its message in `error`.
      return fail(error);
  }
}

// ---------------------------------------------------------------------------
// frompng, palette, maps, fixture

int cmdFrompng(const Args& a) {
  if (a.positional.size() != 2) return usage("frompng takes an input PNG and an output file");
  const std::string* pal = a.value("--palette");
  if (!pal) return usage("frompng needs --palette PAL");
  std::string form = a.value("--form") ? *a.value("--form") : "pbmp";
  if (form != "pbmp" && form != "dib") return usage("--form is pbmp or dib");
  // --transparent supplies a default draw kind that an explicit --flags replaces entirely. The
  // option is also passed to rgbaToBitmap separately, so pixels with low alpha are still treated
  // as transparent when --flags sets another kind.
  long flags = a.has("--transparent") ? GFXBitmap::Transparent : 0;
  if (const std::string* v = a.value("--flags"))
    if (!parseInt(*v, 0, 0x7FFFFFFF, flags)) return usage("--flags needs a number");
  std::string error;
  std::unique_ptr<GFXPalette> p = loadAnyPalette(*pal, error);
  if (!p) return fail(error);
  RgbaImage image;
  if (!readPng(a.positional[0], image, error)) return fail(error);
  std::unique_ptr<GFXBitmap> b = rgbaToBitmap(image, *p, a.has("--transparent"), int32_t(flags));
  if (!b) return fail("the image is too large");
  // Gives the palette to the bitmap so that save can store it. `p` is null from here on, so this
  // has to come after rgbaToBitmap, which reads *p.
  if (form == "dib" || a.has("--embed-palette")) b->palette = p.release();
  // The second argument of save selects the format: -1 for a dib, 0 for a pbmp.
  if (!b->save(a.positional[1].c_str(), form == "dib" ? -1 : 0)) return fail("cannot write " + a.positional[1]);
  return 0;
}

// Loading and saving do the whole conversion. --ppal names the default, so it is looked at only to
// reject the combination with --riff.
int cmdPalette(const Args& a) {
  if (a.positional.size() != 2) return usage("palette takes an input and an output file");
  if (a.has("--riff") && a.has("--ppal")) return usage("--riff or --ppal, not both");
  std::string error;
  std::unique_ptr<GFXPalette> p = loadAnyPalette(a.positional[0], error);
  if (!p) return fail(error);
  if (!p->save(a.positional[1].c_str(), a.has("--riff") ? -1 : 0)) return fail("cannot write " + a.positional[1]);
  return 0;
}

// Shared by maps and fixture. It writes only the values whose options are present, so callers must
// set their defaults first. Zero bits is allowed and means a single level; 8 bits gives 256.
bool mapBits(const Args& a, long& shadeBits, long& hazeBits) {
  if (const std::string* v = a.value("--shade-bits"))
    if (!parseInt(*v, 0, 8, shadeBits)) return false;
  if (const std::string* v = a.value("--haze-bits"))
    if (!parseInt(*v, 0, 8, hazeBits)) return false;
  return true;
}

// Builds the maps in memory on the loaded palette and saves last, so a failed build leaves the
// output file unwritten.
int cmdMaps(const Args& a) {
  if (a.positional.size() != 2) return usage("maps takes an input and an output file");
  long shadeBits = 5, hazeBits = 3, haze[3] = {0, 0, 0}, transl[3] = {0, 0, 0};
  if (!mapBits(a, shadeBits, hazeBits)) return usage("--shade-bits and --haze-bits are 0..8");
  if (const std::string* v = a.value("--haze"))
    if (!parseInts(*v, 3, 0, 255, haze)) return usage("--haze is R,G,B (0..255 each)");
  const std::string* t = a.value("--translucent");
  // The range tests run only after all three numbers parsed. FIRST + COUNT may reach 256, one past
  // the last colour: 200,56 covers 200..255 and passes, while 200,57 is refused.
  if (t && (!parseInts(*t, 3, 0, 255, transl) || transl[1] < 1 || transl[0] + transl[1] > 256 || transl[2] < 2))
    return usage("--translucent is FIRST,COUNT,LEVELS (FIRST + COUNT <= 256, LEVELS >= 2)");
  std::string error;
  std::unique_ptr<GFXPalette> p = loadAnyPalette(a.positional[0], error);
  if (!p) return fail(error);
  const int32_t hazeColour[3] = {int32_t(haze[0]), int32_t(haze[1]), int32_t(haze[2])};
  if (!p->buildShadeMap(int32_t(shadeBits), int32_t(hazeBits), hazeColour)) return fail("cannot build the shade map");
  if (t && !p->buildTranslucencyMap(int32_t(transl[0]), int32_t(transl[1]), int32_t(transl[2])))
    return fail("cannot build the translucency map");
  if (!p->save(a.positional[1].c_str(), 0)) return fail("cannot write " + a.positional[1]);
  return 0;
}

// Needs no input file: the palette is generated with its maps from the two bit counts alone, then
// saved in the same format as the output of maps.
int cmdFixture(const Args& a) {
  if (a.positional.size() != 1) return usage("fixture takes an output file");
  long shadeBits = 5, hazeBits = 3;
  if (!mapBits(a, shadeBits, hazeBits)) return usage("--shade-bits and --haze-bits are 0..8");
  std::unique_ptr<GFXPalette> p(makeFixturePalette(int32_t(shadeBits), int32_t(hazeBits)));
  if (!p) return fail("cannot build the palette");
  if (!p->save(a.positional[0].c_str(), 0)) return fail("cannot write " + a.positional[0]);
  return 0;
}

}  // namespace

// Finds the command by name, parses the remaining arguments against that command's own option
// lists and returns its result as the exit status.
int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  // One row of the dispatch table. `valued` lists options that take the next argument, `flags`
  // those that stand alone. An option belonging to another command is therefore rejected as
  // unknown.
  struct Command {
    const char* name;
    std::vector<std::string> valued, flags;
    int (*run)(const Args&);
  };
  const Command commands[] = {
      {"info", {}, {}, cmdInfo},
      {"topng", {"--palette", "--index"}, {"--shade", "--translucency"}, cmdTopng},
      {"frompng", {"--palette", "--form", "--flags"}, {"--transparent", "--embed-palette"}, cmdFrompng},
      {"palette", {}, {"--riff", "--ppal"}, cmdPalette},
      {"maps", {"--shade-bits", "--haze-bits", "--haze", "--translucent"}, {}, cmdMaps},
      {"fixture", {"--shade-bits", "--haze-bits"}, {}, cmdFixture},
  };
  for (const Command& c : commands) {
    if (cmd != c.name) continue;
    Args args;
    std::string error;
    // Scanned before parsing so that --help works even beside missing or wrong arguments. It
    // matches anywhere after the command, including where an option's value would stand.
    for (int i = 2; i < argc; ++i)
      if (std::strcmp(argv[i], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
      }
    if (!parseArgs(argc, argv, 2, c.valued, c.flags, args, error)) return usage(error);
    return c.run(args);
  }
  return usage("unknown command " + cmd);
}
