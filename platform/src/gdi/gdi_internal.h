// Private to the GDI part: the object table, device contexts, pixel formats
// and the row converters that every drawing call goes through.
#pragma once

#include "internal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace thalos::gdi {

using detail::PixelStore;
using detail::Window;

enum class ObjType { Bitmap, Brush, Pen, Font, Palette };

struct FontInstance;  // text.cpp

struct GdiObject {
  ObjType type;
  bool stock = false;
  explicit GdiObject(ObjType t) : type(t) {}
  virtual ~GdiObject() = default;
};

struct Bitmap : GdiObject {
  Bitmap() : GdiObject(ObjType::Bitmap) {}
  PixelStore store;
  bool isDib = false;        // made by CreateDIBSection (has a colour table / masks of its own)
  bool sysPal = false;       // 8-bit device bitmap: pixels are system-palette indices
  bool bitfields = false;    // BI_BITFIELDS DIB
  uint32_t masks[3] = {0, 0, 0};   // red, green, blue masks for 16/32 bits
  int tableSize = 0;         // colour-table entries (<= 8 bits)
  HDC selectedIn = nullptr;  // the memory DC holding it (stock bitmap: none tracked)
};

struct Brush : GdiObject {
  Brush() : GdiObject(ObjType::Brush) {}
  bool null = false;
  COLORREF colour = 0;
  int sysColourIndex = -1;   // GetSysColorBrush brushes follow the system colour
};

struct Pen : GdiObject {
  Pen() : GdiObject(ObjType::Pen) {}
  int style = 0;
  int width = 1;
  COLORREF colour = 0;
};

struct Font : GdiObject {
  Font() : GdiObject(ObjType::Font) {}
  LOGFONT lf{};
  std::shared_ptr<FontInstance> instance;   // resolved on first use
  bool resolved = false;
};

struct Palette : GdiObject {
  Palette() : GdiObject(ObjType::Palette) {}
  std::vector<PALETTEENTRY> entries;
  std::vector<uint8_t> mapping;   // logical entry -> system-palette index (after realization)
  bool realized = false;          // realized in the foreground on the 8-bit display
  bool mapped = false;            // `mapping` is valid (realized in the foreground or background)
  uint32_t version = 0;
};

enum class DcKind { Window, Screen, Memory };

struct DC {
  DcKind kind = DcKind::Memory;
  HWND hwnd = nullptr;
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ palette = nullptr;
  bool paletteBackground = false;
  COLORREF textColour = 0x000000;
  COLORREF bkColour = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = 0;
  POINT viewport{0, 0};
  POINT penPos{0, 0};
  bool hasClip = false;
  RECT clip{};                 // device coordinates (before the viewport), when hasClip
};

// Object and DC tables.
GdiObject* object(HGDIOBJ h);
template <class T>
T* objectAs(HGDIOBJ h, ObjType t) {
  GdiObject* o = object(h);
  return o && o->type == t ? static_cast<T*>(o) : nullptr;
}
inline Bitmap* bitmapOf(HGDIOBJ h) { return objectAs<Bitmap>(h, ObjType::Bitmap); }
inline Palette* paletteOf(HGDIOBJ h) { return objectAs<Palette>(h, ObjType::Palette); }
inline Font* fontOf(HGDIOBJ h) { return objectAs<Font>(h, ObjType::Font); }
HGDIOBJ addObject(std::unique_ptr<GdiObject> obj);
DC* dcOf(HDC h);
HGDIOBJ stockBitmap();

// A pixel format: how the values of a store map to colours.
struct PixFmt {
  int bpp = 32;
  bool sysPal = false;               // <= 8 bits: system palette instead of a colour table
  const RGBQUAD* table = nullptr;    // <= 8 bits: colour table
  int tableSize = 0;
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  // System-palette formats drawn through a DC with a realized logical
  // palette: colours match that palette's entries (then its mapping), as a
  // palettized display matches colours through the DC's palette.
  const Palette* match = nullptr;
};
// Restricts colour matching of a system-palette format to the DC's realized palette.
void applyDcPalette(const DC* dc, PixFmt& f);

// What a DC draws into, resolved for one call.
struct Target {
  PixelStore* store = nullptr;
  PixFmt fmt;
  Window* window = nullptr;   // top-level window whose store this is (for dirty marking)
  POINT origin{0, 0};         // store position of logical (0, 0): client origin + viewport
  RECT clip{0, 0, 0, 0};      // store coordinates, exclusive right/bottom
  std::unique_ptr<PixelStore> temp;   // screen DC reads: a composed copy
  bool readOnly = false;
};

// Resolves a DC for drawing (forRead: the screen DC composes a copy).
bool resolveTarget(HDC hdc, Target& t, bool forRead = false);
void finishTarget(Target& t);   // marks the window store dirty
PixFmt formatOf(const Bitmap& b);
PixFmt windowStoreFormat();
// Depth of the display and of window stores: 8, 16 or 32.
int displayDepth();

// Colours.
inline uint32_t rgbOfColorref(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF colorrefOfRgb(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}
// COLORREF (plain, PALETTEINDEX, PALETTERGB) of a DC as 0xRRGGBB.
uint32_t resolveColour(const DC* dc, COLORREF c);
uint32_t sysColourRgb(int index);
// Colour of a brush (false for a null brush or a bad handle).
bool brushColour(const DC* dc, HBRUSH h, uint32_t& rgb);

// Row conversion.
void readRowRgb(const PixelStore& s, const PixFmt& f, int x, int y, int n, uint32_t* out);
void writeRowRgb(PixelStore& s, const PixFmt& f, int x, int y, int n, const uint32_t* in);
uint32_t readPixelRgb(const PixelStore& s, const PixFmt& f, int x, int y);
void writePixelRgb(PixelStore& s, const PixFmt& f, int x, int y, uint32_t rgb);
uint32_t readPixelValue(const PixelStore& s, int x, int y);
void writePixelValue(PixelStore& s, int x, int y, uint32_t v);
// Tests: turns the fast row conversions of common format pairs off, so that
// everything takes the general per-pixel path they are compared against.
void setPixelFastPathsDisabledForTests(bool disabled);
bool pixelFastPathsEnabled();
// True for a 32-bit format whose masks are the standard 0x00RRGGBB ones.
inline bool isStandardXrgb(const PixFmt& f) {
  return f.bpp == 32 && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF;
}
// The palette value (index) of an <= 8-bit format nearest to rgb.
int nearestIndex(const PixFmt& f, uint32_t rgb);
// Colour of entry i of an <= 8-bit format.
uint32_t entryRgb(const PixFmt& f, int i);
// Fills a rectangle (store coordinates, already clipped) with one colour.
void fillStoreRect(Target& t, const RECT& r, uint32_t rgb);

// Coordinates are kept within +-2^28 so that sums of coordinates, origins
// and sizes never overflow.
constexpr int kCoordLimit = 1 << 28;
inline int clampCoord(long long v) {
  return v < -kCoordLimit ? -kCoordLimit : v > kCoordLimit ? kCoordLimit : (int)v;
}

// Rectangle helpers.
inline bool intersect(RECT& out, const RECT& a, const RECT& b) {
  out.left = a.left > b.left ? a.left : b.left;
  out.top = a.top > b.top ? a.top : b.top;
  out.right = a.right < b.right ? a.right : b.right;
  out.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return out.left < out.right && out.top < out.bottom;
}

// Palettes (palette.cpp).
void resetPalettes();
uint32_t systemPaletteVersion();
PALETTEENTRY* mutableSystemPalette();
bool palettizedDisplay();

// Text (text.cpp).
void resetText();
// Tests: pretend that no font face can be found at all.
void setFontLookupDisabledForTests(bool disabled);

// Screen composition (png.cpp): the visible screen in screen depth.
bool composeScreen(PixelStore& out);

}  // namespace thalos::gdi
