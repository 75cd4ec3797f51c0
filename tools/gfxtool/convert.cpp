/*
 * Recognises graphics files by their leading bytes, gets palettes out of them and turns RGBA
 * pictures into 8-bit bitmaps. loadAnyPalette lets sniff choose the loader, so the file's name
 * plays no part. Its result can then serve rgbaToBitmap for colour matching, or paletteColours for
 * a plain table of bytes. The functions share no state, and new palettes and bitmaps are handed
 * over in unique_ptrs.
 */
#include "convert.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace gfxtool {

FileKind sniff(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return FileKind::Unknown;
  }
  uint8_t head[16] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Compares a tag only if the file was long enough to hold it, so short files fall through to the
  // error.
  auto is = [&](size_t at, const char* tag) { return n >= at + 4 && std::memcmp(head + at, tag, 4) == 0; };
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::Dib;
  if (is(0, "PPAL")) return FileKind::Palette;
  if (is(0, "RIFF") && is(8, "PAL ")) return FileKind::RiffPalette;
  if (is(0, "PBMP")) return FileKind::Bitmap;
  if (is(0, "PBMA")) return FileKind::BitmapArray;
  error = path + " is not a palette, bitmap, bitmap array or DIB file";
  return FileKind::Unknown;
}

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::Palette: return "palette (PPAL)";
    case FileKind::RiffPalette: return "palette (RIFF)";
    case FileKind::Bitmap: return "bitmap (PBMP)";
    case FileKind::BitmapArray: return "bitmap array (PBMA)";
    case FileKind::Dib: return "bitmap (DIB)";
    default: return "unknown";
  }
}

std::unique_ptr<GFXPalette> loadAnyPalette(const std::string& path, std::string& error) {
  FileKind kind = sniff(path, error);
  switch (kind) {
    case FileKind::Palette:
    case FileKind::RiffPalette: {
      std::unique_ptr<GFXPalette> p(GFXPalette::fromFile(path.c_str()));
      if (!p) error = path + ": malformed palette";
      return p;
    }
    case FileKind::Bitmap:
    case FileKind::Dib: {
      std::unique_ptr<GFXBitmap> b(GFXBitmap::fromFile(path.c_str(), GFXBitmap::ReadPalette));
      if (!b) {
        error = path + ": malformed bitmap";
        return nullptr;
      }
      if (!b->palette) {
        error = path + ": the bitmap has no palette of its own";
        return nullptr;
      }
      // Ownership moves to p; clearing the bitmap's pointer leaves a single owner before b is
      // destroyed.
      std::unique_ptr<GFXPalette> p(b->palette);
      b->palette = nullptr;
      return p;
    }
    case FileKind::BitmapArray:
      error = path + ": a bitmap array is not a palette";
      return nullptr;
    default:
      // sniff has already put its message in error.
      return nullptr;
  }
}

std::unique_ptr<GFXBitmap> rgbaToBitmap(const RgbaImage& image, const GFXPalette& palette, bool transparentZero,
                                        int32_t flags) {
  std::unique_ptr<GFXBitmap> b(GFXBitmap::create(image.width, image.height, 8));
  if (!b) return nullptr;
  // OwnsPixels ends up set whatever the caller passes; the other flags are taken over unchanged.
  b->flags = (flags & ~GFXBitmap::OwnsPixels) | GFXBitmap::OwnsPixels;
  std::vector<uint32_t> row(size_t(image.width));
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgba.data() + size_t(y) * image.width * 4;
    // Packs each pixel with red in the lowest byte and blue in the third; alpha is left out of the
    // matching.
    for (int x = 0; x < image.width; ++x)
      row[x] = uint32_t(src[4 * x]) | uint32_t(src[4 * x + 1]) << 8 | uint32_t(src[4 * x + 2]) << 16;
    uint8_t* out = b->row(y);
    palette.findNearestColours(row.data(), image.width, out);
    // Runs after the matching so that it overrides the colour found: alpha 127 gives index 0,
    // while 128 keeps its match.
    if (transparentZero)
      for (int x = 0; x < image.width; ++x)
        if (src[4 * x + 3] < 128) out[x] = 0;
  }
  return b;
}

void paletteColours(const GFXPalette* palette, uint8_t (*out)[3]) {
  for (int i = 0; i < 256; ++i) {
    // Without a palette the result is a grey ramp, entry i being (i, i, i). out needs room for 256
    // entries in either case.
    if (palette) {
      out[i][0] = palette->entries[i].red;
      out[i][1] = palette->entries[i].green;
      out[i][2] = palette->entries[i].blue;
    } else {
      out[i][0] = out[i][1] = out[i][2] = uint8_t(i);
    }
  }
}

}  // namespace gfxtool
