// DIB-section surfaces: a top-down 8-bit image selected into a memory device
// context, shown in a window by a bit-block transfer, with a logical palette
// in the window's device context that follows the surface's palette object.
//
// Everything goes through the system layer's GDI: on a palettized screen the
// identity palette (static colours at 0-9 and 246-255, the rest reserved)
// makes the window's colours exactly the palette object's, and a partial
// palette change animates the realized palette, so the screen follows without
// a new transfer; on a true-colour screen the DIB's colour table carries the
// colours and the next update shows them. The static colours are read from
// the screen's device context. Ranges passed to setPalette are kept inside
// the 256 entries; the logical palette made from the object always has 256
// entries. A creation that asks for a window binding and cannot get the
// window's and the memory device contexts fails like any other.
#include <algorithm>
#include <cstring>
#include <new>

#include "gfx/render/surface.h"

// ---------------------------------------------------------------------------
// Entry points

namespace {

HDC gdiCreateMemoryDC() { return CreateCompatibleDC(nullptr); }

HBITMAP gdiCreateBitmap(HDC dc, const BITMAPINFO* info, void** bits) {
  return CreateDIBSection(dc, info, DIB_RGB_COLORS, bits, nullptr, 0);
}

BOOL gdiRecommendFormat(BITMAPINFO* info) {
  if (!info) return FALSE;
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biHeight = -1;  // top-down
  h.biPlanes = 1;
  h.biCompression = BI_RGB;
  h.biSizeImage = 0;
  h.biClrUsed = 0;
  return TRUE;
}

UINT gdiSetColourTable(HDC dc, UINT first, UINT count, const RGBQUAD* quads) {
  return SetDIBColorTable(dc, first, count, quads);
}

UINT gdiGetColourTable(HDC dc, UINT first, UINT count, RGBQUAD* quads) {
  return GetDIBColorTable(dc, first, count, quads);
}

BOOL gdiBitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource) {
  return BitBlt(dest, x, y, width, height, source, xSource, ySource, SRCCOPY);
}

BOOL gdiStretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                   int sourceWidth, int sourceHeight) {
  return StretchBlt(dest, x, y, width, height, source, xSource, ySource, sourceWidth, sourceHeight, SRCCOPY);
}

const GdiEntryPoints GdiBinding = {gdiCreateMemoryDC, gdiCreateBitmap, gdiRecommendFormat, gdiSetColourTable,
                                   gdiGetColourTable, gdiBitBlt,       gdiStretchBlt};

const GdiEntryPoints* bound = nullptr;

}  // namespace

bool isWin32s() {
  const DWORD v = GetVersion();
  return (v & 0xFF) < 4 && (v & 0x80000000u) != 0;
}

bool bindGdiEntryPoints() {
  if (bound) return true;
  if (!isWin32s()) {
    bound = &GdiBinding;
    return true;
  }
  // Win32s has no DIB sections: WinG must be there. This system layer loads
  // no foreign libraries, so the binding fails here and is tried again on
  // the next creation.
  HMODULE wing = LoadLibrary("WING32.DLL");
  if (wing) FreeLibrary(wing);
  MessageBox(GetFocus(), "You need to install WinG graphics Libraries\n when running this application on Win32s",
             "Windows 3.1 initialization error", MB_OK | MB_ICONERROR);
  return false;
}

const GdiEntryPoints* gdiEntryPoints() { return bound; }

// ---------------------------------------------------------------------------
// GFXCDSSurface

namespace {

// A BITMAPINFO with room for 256 colours (or three masks).
struct BitmapInfo256 {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// A LOGPALETTE of 256 entries.
struct LogPalette256 {
  WORD version;
  WORD count;
  PALETTEENTRY entries[256];
};

static_assert(sizeof(PALETTEENTRY) == sizeof(GFXPaletteEntry));

uint32_t channelMask(int32_t bits, int32_t shift) {
  if (bits <= 0 || bits > 32 || shift < 0 || shift + bits > 32) return 0;
  return uint32_t((uint64_t(1) << bits) - 1) << shift;
}

}  // namespace

GFXCDSSurface::GFXCDSSurface() : GFXSurface(KindCDS) {}

GFXCDSSurface::~GFXCDSSurface() {
  // Put back what was selected before, then free the device contexts (a
  // non-primary surface has them only if it was attached by hand).
  if (memoryDC) {
    if (dibBitmap && previousBitmap) SelectObject(memoryDC, previousBitmap);
    DeleteDC(memoryDC);
    memoryDC = nullptr;
  }
  if (windowDC) {
    if (logicalPalette && previousPalette) SelectPalette(windowDC, previousPalette, FALSE);
    ReleaseDC(window, windowDC);
    windowDC = nullptr;
  }
  if (logicalPalette) DeleteObject(logicalPalette);
  if (dibBitmap) DeleteObject(dibBitmap);
}

GFXDrawTable* GFXCDSSurface::setDrawTable(GFXDrawTable* table) {
  GFXDrawTable* previous = classTable;
  classTable = table;
  return previous;
}

bool GFXCDSSurface::createDIBSurface(GFXCDSSurface** result, bool attach, int32_t width, int32_t height,
                                     HWND window, const GFXPoint* origin, int32_t bitsPerPixel,
                                     const GFXPixelFormat* format) {
  if (result) *result = nullptr;
  if (!result || width <= 0 || height <= 0) return false;
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
  if (bitsPerPixel != 8 && !format) return false;
  if (!bindGdiEntryPoints()) return false;
  const GdiEntryPoints* gdi = gdiEntryPoints();

  auto* s = new (std::nothrow) GFXCDSSurface();
  if (!s) return false;
  s->originX = origin ? origin->x : 0;
  s->originY = origin ? origin->y : 0;

  HDC windowDC = GetDC(window);
  if (!windowDC) {
    delete s;
    return false;
  }
  BitmapInfo256 info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // top-down rows
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bitsPerPixel);
  if (bitsPerPixel == 8) {
    info.header.biCompression = BI_RGB;
    // The colour table starts as the current system palette.
    GFXPalette system;
    if (GetSystemPaletteEntries(windowDC, 0, 256, reinterpret_cast<PALETTEENTRY*>(system.entries)) == 0) {
      ReleaseDC(window, windowDC);
      delete s;
      return false;
    }
    system.toRgbQuads(info.colours);
  } else {
    info.header.biCompression = BI_BITFIELDS;
    const uint32_t masks[3] = {channelMask(format->redBits, format->redShift),
                               channelMask(format->greenBits, format->greenShift),
                               channelMask(format->blueBits, format->blueShift)};
    std::memcpy(info.colours, masks, sizeof masks);
    s->formatInfo = *format;
  }
  void* bits = nullptr;
  s->dibBitmap = gdi->createBitmap(windowDC, reinterpret_cast<const BITMAPINFO*>(&info), &bits);
  s->dibBits = static_cast<uint8_t*>(bits);
  ReleaseDC(window, windowDC);
  if (!s->dibBitmap || !s->dibBits) {
    delete s;
    return false;
  }

  s->isPrimary = attach ? 1 : 0;
  s->width = width;
  s->height = height;
  s->bitsPerPixel = bitsPerPixel;
  if (attach) {
    s->attachWindow(window);
    if (!s->windowDC || !s->memoryDC) {
      delete s;
      return false;
    }
  }
  s->clipRect = {0, 0, width - 1, height - 1};
  *result = s;
  return true;
}

void GFXCDSSurface::attachWindow(HWND newWindow) {
  if (memoryDC) {
    if (dibBitmap && previousBitmap) SelectObject(memoryDC, previousBitmap);
    DeleteDC(memoryDC);
    memoryDC = nullptr;
    previousBitmap = nullptr;
  }
  if (windowDC) {
    if (logicalPalette && previousPalette) SelectPalette(windowDC, previousPalette, FALSE);
    ReleaseDC(window, windowDC);
    windowDC = nullptr;
    previousPalette = nullptr;
  }
  if (!newWindow) return;
  windowDC = GetDC(newWindow);
  window = newWindow;
  if (windowDC && logicalPalette) previousPalette = SelectPalette(windowDC, logicalPalette, FALSE);
  const GdiEntryPoints* gdi = gdiEntryPoints();
  memoryDC = gdi ? gdi->createMemoryDC() : CreateCompatibleDC(nullptr);
  if (memoryDC && dibBitmap) previousBitmap = static_cast<HBITMAP>(SelectObject(memoryDC, dibBitmap));
}

void GFXCDSSurface::lock() {
  pixels = dibBits;
  stride = ((bitsPerPixel >> 3) * width + 3) & ~3;
}

void GFXCDSSurface::unlock() {
  pixels = nullptr;
  stride = 0;
}

void GFXCDSSurface::acquireDC() { dc = memoryDC; }

bool GFXCDSSurface::pixelFormat(GFXPixelFormat* out) const {
  if (bitsPerPixel == 8) return false;
  if (out) *out = formatInfo;
  return true;
}

GFXCDSSurface* GFXCDSSurface::ringPrimary() {
  GFXSurface* s = this;
  for (int32_t i = 0; i < ringSize && s; ++i, s = s->next)
    if (s->isPrimary && s->kind == KindCDS) return static_cast<GFXCDSSurface*>(s);
  return nullptr;
}

void GFXCDSSurface::setPalette(GFXPalette* newPalette, int32_t firstIndex, int32_t count) {
  GFXCDSSurface* primary = ringPrimary();
  // 1. No palette: select the logical palette into the window again.
  if (!newPalette) {
    if (primary && primary->logicalPalette && logicalPalette && windowDC)
      SelectPalette(windowDC, logicalPalette, FALSE);
    return;
  }
  // The range, kept inside the 256 entries.
  const int32_t first = std::clamp(firstIndex, 0, GFXPalette::MaxEntries);
  const int32_t end = std::clamp(firstIndex + count, first, GFXPalette::MaxEntries);
  const bool full = first == 0 && end == GFXPalette::MaxEntries;

  // 2. Adopt or copy.
  adoptOrCopy(newPalette, firstIndex, count);
  if (!palette) return;

  // 3. Every ring member shows this palette; the primary holds the window.
  if (!isPrimary && ringSize == 1) return;
  GFXSurface* member = this;
  for (int32_t i = 0; i < ringSize; ++i, member = member->next) member->palette = palette;
  if (!primary) return;

  // 4. Direct-colour surfaces have no colour table.
  if (bitsPerPixel != 8) return;

  // 5. Identity palette: the system's static colours at 0-9 and 246-255,
  // every other entry reserved for animation.
  HDC screen = GetDC(nullptr);
  if (screen) {
    GetSystemPaletteEntries(screen, 0, 10, reinterpret_cast<PALETTEENTRY*>(palette->entries));
    GetSystemPaletteEntries(screen, 246, 10, reinterpret_cast<PALETTEENTRY*>(palette->entries + 246));
    ReleaseDC(nullptr, screen);
  }
  for (int32_t i = 0; i < 10; ++i) palette->entries[i].flags = 0;
  for (int32_t i = 246; i < 256; ++i) palette->entries[i].flags = 0;
  for (int32_t i = 10; i < 246; ++i) palette->entries[i].flags = PC_RESERVED;

  // 6. The DIB colour tables of every member, ending with this surface,
  // whose bitmap stays selected in the primary's memory DC.
  RGBQUAD quads[256];
  palette->toRgbQuads(quads);
  const GdiEntryPoints* gdi = gdiEntryPoints();
  if (primary->memoryDC && gdi && end > first) {
    GFXSurface* m = next;
    for (int32_t i = 0; i < ringSize; ++i, m = m->next) {
      if (m->kind != KindCDS) continue;
      auto* cds = static_cast<GFXCDSSurface*>(m);
      if (!cds->dibBitmap) continue;
      SelectObject(primary->memoryDC, cds->dibBitmap);
      gdi->setColourTable(primary->memoryDC, UINT(first), UINT(end - first), quads + first);
    }
  }

  // 7. A partial range on a palette that exists: animate it (fast path).
  if (!full && primary->logicalPalette) {
    if (end > first)
      AnimatePalette(primary->logicalPalette, UINT(first), UINT(end - first),
                     reinterpret_cast<const PALETTEENTRY*>(palette->entries + first));
    return;
  }

  // 8. A new logical palette from the palette object's entries.
  LogPalette256 block;
  block.version = 0x300;
  block.count = 256;
  std::memcpy(block.entries, palette->entries, sizeof block.entries);
  HPALETTE created = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&block));
  if (!created) return;
  if (primary->windowDC) {
    HPALETTE old = SelectPalette(primary->windowDC, created, FALSE);
    if (old && old == primary->logicalPalette)
      DeleteObject(old);
    else
      primary->previousPalette = old;
  } else if (primary->logicalPalette) {
    DeleteObject(primary->logicalPalette);
  }
  primary->logicalPalette = created;
  if (primary->windowDC) RealizePalette(primary->windowDC);
}

void GFXCDSSurface::update(const GFXRect* rect) {
  const GdiEntryPoints* gdi = gdiEntryPoints();
  if (!windowDC || !memoryDC || !gdi) return;
  const GFXRect whole = {0, 0, width - 1, height - 1};
  const GFXRect& r = rect ? *rect : whole;
  if (r.right < r.left || r.bottom < r.top) return;
  gdi->bitBlt(windowDC, r.left + originX, r.top + originY, r.right - r.left + 1, r.bottom - r.top + 1, memoryDC,
              r.left, r.top);
}

void GFXCDSSurface::blitSurface(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) {
  blitThroughTable(source, sourceRect, destPoint);
}
