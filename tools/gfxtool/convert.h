// The work behind gfxtool's commands, shared with the benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gfx/resource/bitmap.h"
#include "gfx/resource/palette.h"
#include "png_io.h"

namespace gfxtool {

enum class FileKind { Unknown, Palette, RiffPalette, Bitmap, BitmapArray, Dib };

// What a file holds, from its first bytes. Unknown (with a message) when it
// cannot be read or is none of the forms.
FileKind sniff(const std::string& path, std::string& error);
const char* kindName(FileKind kind);

// A palette from a palette file (resource or RIFF), or the colours of a
// bitmap or DIB file. Null with a message on failure.
std::unique_ptr<GFXPalette> loadAnyPalette(const std::string& path, std::string& error);

// Each pixel becomes the nearest palette colour (indices 10..244); with
// transparentZero, pixels with alpha below 128 become index 0.
std::unique_ptr<GFXBitmap> rgbaToBitmap(const RgbaImage& image, const GFXPalette& palette, bool transparentZero,
                                        int32_t flags);

// The 256 colours as {r, g, b} for PNG writing.
void paletteColours(const GFXPalette* palette, uint8_t (*out)[3]);

}  // namespace gfxtool
