// The surface base, the lock and device-context protocols, and memory surfaces.
#include "gfx/render/surface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "gfx/render/drawtable.h"

// Each class has one table, so replacing it redirects every surface of that class at its next
// drawTable() call. It stays null until setDrawTable, which is why blitThroughTable tests it.
GFXDrawTable* GFXMemSurface::classTable = nullptr;
GFXDrawTable* GFXCDSSurface::classTable = nullptr;

namespace {
GFXDrawTable* ddClassTable = nullptr;
}

GFXDrawTable* GFXDDSurfaceTable::setDrawTable(GFXDrawTable* table) {
  GFXDrawTable* previous = ddClassTable;
  ddClassTable = table;
  return previous;
}

GFXDrawTable* GFXDDSurfaceTable::classDrawTable() { return ddClassTable; }

// ---------------------------------------------------------------------------
// GFXSurface

GFXSurface::GFXSurface(int32_t surfaceKind) : kind(surfaceKind) {}

GFXSurface::~GFXSurface() = default;

bool GFXSurface::pixelFormat(GFXPixelFormat* /*out*/) const { return false; }

void GFXSurface::attachWindow(HWND /*window*/) {}

void GFXSurface::update(const GFXRect* /*rect*/) {}

void GFXSurface::present() {}

// Adoption shares the caller's palette object instead of copying it. A later partial call
// therefore writes into that same object, and the caller must keep it alive.
void GFXSurface::adoptOrCopy(GFXPalette* source, int32_t firstIndex, int32_t count) {
  if (!source) return;
  if (firstIndex == 0 && count == GFXPalette::MaxEntries) {
    palette = source;
    return;
  }
  // A partial range goes into the palette already in use; with none there is
  // nothing to copy into.
  if (!palette || palette == source) return;
  // The range is cut to the table, and entries keep their index: firstIndex -4 with count 10 gives
  // first 0 and end 6, so source entries 0..5 go to entries 0..5.
  const int32_t first = std::max(firstIndex, 0);
  const int32_t end = std::min(firstIndex + count, GFXPalette::MaxEntries);
  // A zero or negative count leaves end <= first. Without the test, a negative difference would
  // become a huge size for memcpy.
  if (end > first) std::memcpy(palette->entries + first, source->entries + first, sizeof(GFXPaletteEntry) * (end - first));
}

void GFXSurface::blitThroughTable(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) {
  if (!source) return;
  GFXDrawTable* table = drawTable();
  if (!table || !table->drawBitmapRect) return;
  // Must come before the fields are read, since pixels and stride hold values only under the lock.
  // The lock nests, so a source the caller had already locked stays mapped afterwards.
  lockPixels(source);
  if (source->pixels) {
    // The source's pixels as a bitmap that does not own them: no palette,
    // flags 0 (an opaque copy).
    GFXBitmap view;
    view.width = source->width;
    view.height = source->height;
    view.stride = source->stride;
    view.bitDepth = source->bitsPerPixel;
    view.imageSize = source->height * source->stride;
    view.pixels = source->pixels;
    // Rectangles include their right and bottom edges: a source 320 wide gives right = 319.
    const GFXRect whole = {0, 0, source->width - 1, source->height - 1};
    const GFXPoint origin = {0, 0};
    table->drawBitmapRect(this, &view, sourceRect ? sourceRect : &whole, destPoint ? destPoint : &origin, 0);
    // The pixels belong to the source, so the view lets go of them before it is destroyed.
    view.pixels = nullptr;
  }
  unlockPixels(source);
}

void lockPixels(GFXSurface* surface) {
  if (surface->lockCount++ == 0) surface->lock();
}

void unlockPixels(GFXSurface* surface) {
  // An unlock without a matching lock would leave the count below zero, and
  // the next lock would then never map the pixels: it is ignored.
  if (surface->lockCount <= 0) return;
  // With two locks held, the first unlock takes the count from 2 to 1 and the pixels stay mapped;
  // the second reaches 0 and calls unlock().
  if (--surface->lockCount == 0) surface->unlock();
}

// A surface whose acquireDC does nothing, such as a memory surface, returns null here but is still
// counted, so the call needs its endSurfaceDC all the same.
HDC beginSurfaceDC(GFXSurface* surface) {
  if (surface->dcCount++ == 0) surface->acquireDC();
  return surface->dc;
}

void endSurfaceDC(GFXSurface* surface) {
  if (surface->dcCount <= 0) return;
  if (--surface->dcCount == 0) {
    surface->releaseDC();
    // Cleared after releaseDC, so that an override can still read the handle it has to release.
    surface->dc = nullptr;
  }
}

void linkSurfaceRing(GFXSurface* const* members, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // For n = 3 the links run 0 to 1, 1 to 2, 2 to 0; for n = 1 the surface points to itself.
    members[i]->next = members[(i + 1) % n];
    members[i]->ringSize = n;
  }
}

// ---------------------------------------------------------------------------
// GFXMemSurface

GFXMemSurface::GFXMemSurface() : GFXSurface(KindMem) {}

GFXMemSurface::~GFXMemSurface() {
  // A bitmap wrapped by makeSurface or setBitmap remains the caller's and is left alone.
  if (ownsBitmap) delete bitmap;
}

GFXDrawTable* GFXMemSurface::setDrawTable(GFXDrawTable* table) {
  GFXDrawTable* previous = classTable;
  classTable = table;
  return previous;
}

void GFXMemSurface::setPalette(GFXPalette* newPalette, int32_t firstIndex, int32_t count) {
  adoptOrCopy(newPalette, firstIndex, count);
}

void GFXMemSurface::lock() {
  pixels = bitmap ? bitmap->pixels : nullptr;
  stride = bitmap ? bitmap->stride : 0;
}

void GFXMemSurface::unlock() {
  pixels = nullptr;
  stride = 0;
}

void GFXMemSurface::blitSurface(GFXSurface* source, const GFXRect* sourceRect, const GFXPoint* destPoint) {
  blitThroughTable(source, sourceRect, destPoint);
}

void GFXMemSurface::setBitmap(GFXBitmap* newBitmap) {
  // Passing the bitmap already held must not delete it. Ownership is still given up below, so from
  // then on the caller has to free it.
  if (ownsBitmap && bitmap != newBitmap) delete bitmap;
  bitmap = newBitmap;
  ownsBitmap = false;
  if (lockCount > 0) lock();  // a locked surface shows the new pixels at once
}

namespace {

// Expects a non-null bitmap. On failure the bitmap is untouched, whatever `owns` says, which is
// why createMemSurface deletes it itself.
GFXMemSurface* wrap(GFXBitmap* bitmap, bool owns) {
  auto* s = new (std::nothrow) GFXMemSurface();
  if (!s) return nullptr;
  s->bitmap = bitmap;
  s->ownsBitmap = owns;
  s->width = bitmap->width;
  s->height = bitmap->height;
  s->bitsPerPixel = bitmap->bitDepth;
  s->isPrimary = 0;
  s->clipRect = {0, 0, bitmap->width - 1, bitmap->height - 1};
  return s;
}

}  // namespace

GFXMemSurface* createMemSurface(int32_t width, int32_t height, int32_t bitsPerPixel) {
  GFXBitmap* b = GFXBitmap::create(width, height, bitsPerPixel);
  if (!b) return nullptr;
  GFXMemSurface* s = wrap(b, true);
  if (!s) delete b;
  return s;
}

GFXMemSurface* makeSurface(GFXBitmap* bitmap) {
  if (!bitmap) return nullptr;
  return wrap(bitmap, false);
}
