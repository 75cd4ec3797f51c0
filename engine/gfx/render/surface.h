// Drawing surfaces: a block of 8-bit palettized pixels with its size, stride,
// clip rectangle, palette, counted lock and the class-wide table of drawing
// functions.
//
// Lock protocol: `pixels` and `stride` are valid only while the surface is
// locked. lockPixels/unlockPixels nest; the outermost pair calls the class's
// lock/unlock. Every drawing entry writes through `pixels` and expects the
// caller to hold the lock.
//
// Device-context protocol: beginSurfaceDC/endSurfaceDC nest in the same way
// around GDI drawing into `dc`.
//
// Surfaces form a ring (a flip chain): each points to the `next` and all know
// `ringSize`. A lone surface is a ring of one.
#pragma once

#include <cstdint>

#include "gfx/resource/bitmap.h"
#include "gfx/resource/palette.h"
#include "platform/win32.h"

struct GFXDrawTable;

class GFXSurface {
 public:
  // flags
  static constexpr uint32_t ClipEnabled = 0x1;
  static constexpr uint32_t WriteOnlyMemory = 0x8;
  static constexpr uint32_t VideoMemory = 0x40;
  // kind
  static constexpr int32_t KindDD = 0;
  static constexpr int32_t KindCDS = 1;
  static constexpr int32_t KindMem = 2;

  GFXSurface(const GFXSurface&) = delete;
  GFXSurface& operator=(const GFXSurface&) = delete;

  // Virtual operations, in slot order.
  // Full range (0, 256): the surface adopts `palette`; otherwise the entries
  // [firstIndex, firstIndex + count) are copied into the current palette.
  virtual void setPalette(GFXPalette* palette, int32_t firstIndex, int32_t count) = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void acquireDC() = 0;
  virtual void releaseDC() = 0;
  virtual ~GFXSurface();
  virtual GFXDrawTable* drawTable() const = 0;
  // False for 8-bit surfaces (out untouched); else the surface's format.
  virtual bool pixelFormat(GFXPixelFormat* out) const;
  virtual void attachWindow(HWND window);
  virtual void flip() = 0;
  // Presents the inclusive rectangle (null: the whole surface).
  virtual void update(const GFXRect* rect);
  virtual void present();
  // Copies a rectangle of `source` to `destPoint` through slot 8 of this
  // surface's draw table (opaque, no mirroring). Locks the source itself;
  // this surface must be locked by the caller.
  virtual void blitSurface(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) = 0;

  // Address of pixel (x, y) while locked.
  uint8_t* pixelAddress(int32_t x, int32_t y) const {
    return pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * (bitsPerPixel / 8);
  }

  // ---- fields, in declaration order ----
  uint32_t flags = ClipEnabled;
  GFXRect clipRect = {0, 0, 1, 1};
  GFXRect lastRect = {0, 0, 1, 1};
  GFXPalette* palette = nullptr;  // never freed by the surface
  uint8_t* pixels = nullptr;      // while locked
  int32_t stride = 0;             // while locked
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 8;
  GFXSurface* next = this;
  int32_t ringSize = 1;
  int32_t isPrimary = 0;
  int32_t kind;
  int32_t lockCount = 0;
  int32_t dcCount = 0;
  HDC dc = nullptr;  // while dcCount > 0
  uint32_t forcedPolyFlags = 0;
  uint32_t allowedPolyFlags = 0xFFFFFFFFu;

 protected:
  explicit GFXSurface(int32_t kind);
  // Copies [firstIndex, firstIndex + count) of `source` into `palette`, or
  // adopts `source` for the full range. Out-of-range parts are ignored.
  void adoptOrCopy(GFXPalette* source, int32_t firstIndex, int32_t count);
  // The blit through slot 8 shared by memory and DIB surfaces.
  void blitThroughTable(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint);
};

// Lock protocol. lockPixels calls lock() when the count was 0; unlockPixels
// calls unlock() when it returns to 0. An unlock without a lock is ignored.
void lockPixels(GFXSurface* surface);
void unlockPixels(GFXSurface* surface);

// Device-context protocol: the device context to draw into with GDI (null
// when the surface has none), and its release when the last user is done.
HDC beginSurfaceDC(GFXSurface* surface);
void endSurfaceDC(GFXSurface* surface);

// An off-screen surface over a bitmap: the bitmap's pixels are the surface's.
class GFXMemSurface : public GFXSurface {
 public:
  GFXMemSurface();
  ~GFXMemSurface() override;

  void setPalette(GFXPalette* palette, int32_t firstIndex, int32_t count) override;
  void lock() override;
  void unlock() override;
  void acquireDC() override {}
  void releaseDC() override {}
  GFXDrawTable* drawTable() const override { return classTable; }
  void flip() override {}
  void blitSurface(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) override;

  // Deletes the current bitmap if owned and wraps `bitmap`, not owned; width
  // and height stay as they are.
  void setBitmap(GFXBitmap* bitmap);

  static GFXDrawTable* setDrawTable(GFXDrawTable* table);  // returns the previous one
  static GFXDrawTable* classDrawTable() { return classTable; }

  GFXBitmap* bitmap = nullptr;
  bool ownsBitmap = false;

 private:
  static GFXDrawTable* classTable;
};

// A surface over a new bitmap of that size, owning it; null on failure.
GFXMemSurface* createMemSurface(int32_t width, int32_t height, int32_t bitsPerPixel = 8);
// A surface over an existing bitmap, not owning it; null on failure.
GFXMemSurface* makeSurface(GFXBitmap* bitmap);

// A top-down DIB section bound to a window; update() copies it to the
// window's client area at (originX, originY).
class GFXCDSSurface : public GFXSurface {
 public:
  GFXCDSSurface();
  ~GFXCDSSurface() override;

  // Creates a surface; on failure `result` is null and the answer false.
  // `origin` may be null; `format` is read only when bitsPerPixel is not 8.
  static bool createDIBSurface(GFXCDSSurface** result, bool attach, int32_t width, int32_t height, HWND window,
                               const GFXPoint* origin, int32_t bitsPerPixel, const GFXPixelFormat* format);

  void setPalette(GFXPalette* palette, int32_t firstIndex, int32_t count) override;
  void lock() override;
  void unlock() override;
  void acquireDC() override;
  void releaseDC() override {}
  GFXDrawTable* drawTable() const override { return classTable; }
  bool pixelFormat(GFXPixelFormat* out) const override;
  void attachWindow(HWND window) override;
  void flip() override {}
  void update(const GFXRect* rect) override;
  void present() override { update(nullptr); }
  void blitSurface(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) override;

  static GFXDrawTable* setDrawTable(GFXDrawTable* table);
  static GFXDrawTable* classDrawTable() { return classTable; }

  HBITMAP dibBitmap = nullptr;
  uint8_t* dibBits = nullptr;
  HDC windowDC = nullptr;
  HDC memoryDC = nullptr;
  HPALETTE logicalPalette = nullptr;
  HPALETTE previousPalette = nullptr;
  HBITMAP previousBitmap = nullptr;
  HWND window = nullptr;
  GFXPixelFormat formatInfo = {0, 0, 0, 0, 0, 0};
  int32_t originX = 0;
  int32_t originY = 0;

 private:
  GFXCDSSurface* ringPrimary();
  static GFXDrawTable* classTable;
};

// The class-wide table slot of DirectDraw surfaces; the class itself is built
// with the DirectDraw support.
struct GFXDDSurfaceTable {
  static GFXDrawTable* setDrawTable(GFXDrawTable* table);
  static GFXDrawTable* classDrawTable();
};

// Makes the surfaces one ring in the given order (each `next` is the
// following one, the last points to the first; all get `ringSize` n).
void linkSurfaceRing(GFXSurface* const* members, int32_t n);

// The seven graphics entry points a DIB surface draws through: bound to GDI,
// or to WinG on Win32s (where DIB sections do not exist).
struct GdiEntryPoints {
  HDC (*createMemoryDC)();
  HBITMAP (*createBitmap)(HDC dc, const BITMAPINFO* info, void** bits);
  BOOL (*recommendFormat)(BITMAPINFO* info);
  UINT (*setColourTable)(HDC dc, UINT first, UINT count, const RGBQUAD* quads);
  UINT (*getColourTable)(HDC dc, UINT first, UINT count, RGBQUAD* quads);
  BOOL (*bitBlt)(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource);
  BOOL (*stretchBlt)(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource,
                     int sourceWidth, int sourceHeight);
};
// True on Windows 3.1 with Win32s (major version below 4, top bit set).
bool isWin32s();
// Binds the entry points once (later calls reuse the binding); false, after
// telling the user, when WinG is needed and missing.
bool bindGdiEntryPoints();
// The bound entry points, or null before a successful bind.
const GdiEntryPoints* gdiEntryPoints();
