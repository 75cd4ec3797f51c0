// Surfaces: fields and protocols of memory surfaces, and DIB-section surfaces
// shown in windows of the headless system layer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gfx/render/drawtable.h"
#include "gfx/render/surface.h"
#include "platform/harness.h"

namespace {

// The class is looked up before registering, so repeated calls do not register it twice. A popup
// without border or caption has a client area as large as the window, so client (0, 0) lies at
// screen (x, y).
HWND makeWindow(int x, int y, int w, int h) {
  WNDCLASS wc{};
  if (!GetClassInfo(nullptr, "SurfaceTestWindow", &wc)) {
    // Cleared again so that nothing left by the failed lookup reaches RegisterClass.
    wc = WNDCLASS{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "SurfaceTestWindow";
    RegisterClass(&wc);
  }
  return CreateWindowEx(0, "SurfaceTestWindow", "surface test", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                        nullptr, nullptr);
}

// Packs to 0xRRGGBB and leaves the flags byte out: red 1, green 2, blue 3 gives 0x010203. Tests
// compare this directly with clientPixel, so both must keep the same layout.
uint32_t rgbOf(const GFXPaletteEntry& e) { return uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue; }

// The colour the screen shows at a client position of the window.
uint32_t clientPixel(HWND w, int x, int y) {
  // Converted in place: with the window at (20, 10), client (5, 7) becomes screen (25, 17).
  POINT p = {x, y};
  ClientToScreen(w, &p);
  return thalos::harness::screenPixel(p.x, p.y);
}

// A draw table that records the bitmap blit it is asked for.
struct BlitRecord {
  int calls = 0;
  GFXSurface* dest = nullptr;
  // Copied field by field, so the values stay readable after the blit even if the bitmap it was
  // given lived no longer than the call.
  struct {
    int32_t width, height, stride, bitDepth, flags;
    uint8_t* pixels;
    GFXPalette* palette;
  } bitmap = {};  // the fields the blit was given
  GFXRect rect = {};
  GFXPoint point = {};
  // -1 means not recorded yet, which a test can tell from a recorded 0.
  int32_t mirror = -1;
  int32_t sourceLockCount = -1;
  // Set by the test before the blit, so that recordBlit can look at the source while the blit is
  // running.
  GFXSurface* source = nullptr;
} record;

// Has the signature of the drawBitmapRect slot, a plain function with no context argument, hence
// the global record. The rectangle and point are dereferenced and must not be null.
void recordBlit(GFXSurface* s, const GFXBitmap* b, const GFXRect* r, const GFXPoint* p, int32_t mirror) {
  ++record.calls;
  record.dest = s;
  record.bitmap.width = b->width;
  record.bitmap.height = b->height;
  record.bitmap.stride = b->stride;
  record.bitmap.bitDepth = b->bitDepth;
  record.bitmap.pixels = b->pixels;
  record.bitmap.flags = b->flags;
  record.bitmap.palette = b->palette;
  record.rect = *r;
  record.point = *p;
  record.mirror = mirror;
  // The lock can be seen only from inside the call, because the count is back at 0 once
  // blitSurface returns.
  if (record.source) record.sourceLockCount = record.source->lockCount;
}

// Draw tables belong to the surface classes, not to single surfaces, so a table set by one test
// would stay in force for the next. The fixture installs the default tables and puts the previous
// ones back afterwards.
class Surfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // setDrawTable returns the table it replaces, so one call both installs and saves.
    memTable = GFXMemSurface::setDrawTable(defaultDrawTable());
    cdsTable = GFXCDSSurface::setDrawTable(defaultDrawTable());
  }
  // Also runs after a failed ASSERT. Without it a class could keep pointing to a table that was a
  // local variable of the finished test.
  void TearDown() override {
    GFXMemSurface::setDrawTable(memTable);
    GFXCDSSurface::setDrawTable(cdsTable);
  }
  GFXDrawTable* memTable = nullptr;
  GFXDrawTable* cdsTable = nullptr;
};

}  // namespace

TEST_F(Surfaces, MemorySurfaceFieldsAndNestedLocks) {
  // 641 is not a multiple of 4, so the row pitch (644) differs from the width and a mix-up of the
  // two shows.
  std::unique_ptr<GFXMemSurface> s(createMemSurface(641, 3, 8));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, GFXSurface::KindMem);
  EXPECT_EQ(s->flags, GFXSurface::ClipEnabled);
  EXPECT_EQ(s->width, 641);
  EXPECT_EQ(s->height, 3);
  EXPECT_EQ(s->bitsPerPixel, 8);
  EXPECT_EQ(s->isPrimary, 0);
  // Clip rectangles include their right and bottom edges: 641 x 3 pixels end at (640, 2).
  EXPECT_EQ(s->clipRect.right, 640);
  EXPECT_EQ(s->clipRect.bottom, 2);
  EXPECT_EQ(s->lastRect.right, 1);
  // A lone surface is a ring of one that points to itself.
  EXPECT_EQ(s->next, s.get());
  EXPECT_EQ(s->ringSize, 1);
  EXPECT_EQ(s->forcedPolyFlags, 0u);
  EXPECT_EQ(s->allowedPolyFlags, 0xFFFFFFFFu);
  EXPECT_TRUE(s->ownsBitmap);
  EXPECT_EQ(s->palette, nullptr);

  // An unlocked surface exposes neither pixels nor pitch; both appear with the first lock and
  // vanish with the last unlock.
  EXPECT_EQ(s->pixels, nullptr);
  EXPECT_EQ(s->stride, 0);
  lockPixels(s.get());
  lockPixels(s.get());
  EXPECT_EQ(s->pixels, s->bitmap->pixels);
  EXPECT_EQ(s->stride, 644);
  EXPECT_EQ(s->pixelAddress(3, 2), s->bitmap->pixels + 2 * 644 + 3);
  unlockPixels(s.get());
  EXPECT_NE(s->pixels, nullptr);  // still held by the outer lock
  unlockPixels(s.get());
  EXPECT_EQ(s->pixels, nullptr);
  EXPECT_EQ(s->stride, 0);
  // An unmatched unlock is ignored: the next lock still maps the pixels.
  unlockPixels(s.get());
  // Had the stray unlock taken the count to -1, this lock would merely bring it back to 0.
  lockPixels(s.get());
  EXPECT_NE(s->pixels, nullptr);
  unlockPixels(s.get());

  // Six distinct values, so that a write by the refused call would show; the last field is the one
  // checked.
  GFXPixelFormat untouched = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(s->pixelFormat(&untouched));
  EXPECT_EQ(untouched.blueShift, 6);
  EXPECT_EQ(beginSurfaceDC(s.get()), nullptr);  // no device context on memory surfaces
  // Ending a device context that was not handed out must leave the count at 0 rather than -1.
  endSurfaceDC(s.get());
  EXPECT_EQ(s->dcCount, 0);
}

TEST_F(Surfaces, MemorySurfaceBitmapsAndPalettes) {
  std::unique_ptr<GFXBitmap> shared(GFXBitmap::create(10, 6, 8));
  {
    // makeSurface borrows the bitmap, so the surface's end at the closing brace must not delete
    // it.
    std::unique_ptr<GFXMemSurface> s(makeSurface(shared.get()));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->ownsBitmap);
    EXPECT_EQ(s->clipRect.right, 9);
  }
  shared->pixels[0] = 1;  // still alive (ASan would tell otherwise)
  EXPECT_EQ(makeSurface(nullptr), nullptr);
  EXPECT_EQ(createMemSurface(-4, 4, 8), nullptr);

  std::unique_ptr<GFXMemSurface> s(createMemSurface(4, 4, 8));
  s->setBitmap(shared.get());  // the owned bitmap is deleted, the new one not owned
  EXPECT_EQ(s->bitmap, shared.get());
  EXPECT_FALSE(s->ownsBitmap);
  EXPECT_EQ(s->width, 4);  // unchanged
  lockPixels(s.get());
  EXPECT_EQ(s->pixels, shared->pixels);
  // The pitch follows the new bitmap (10 rounded up to 12), not the surface's own width of 4.
  EXPECT_EQ(s->stride, 12);
  unlockPixels(s.get());

  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1)), q(makeFixturePalette(2, 1));
  for (int i = 0; i < 256; ++i) q->entries[i] = {uint8_t(i), 1, 2, 3};
  // A full-range set adopts the pointer; p itself becomes the surface's palette.
  s->setPalette(p.get(), 0, 256);
  EXPECT_EQ(s->palette, p.get());
  const GFXPaletteEntry before9 = p->entries[9], before15 = p->entries[15];
  // A partial set copies entries 10 to 14 into the palette already adopted, so p changes and q is
  // only read. Entries 9 and 15 on either side must keep their bytes.
  s->setPalette(q.get(), 10, 5);
  EXPECT_EQ(s->palette, p.get());
  EXPECT_EQ(p->entries[10].red, 10);
  EXPECT_EQ(p->entries[14].flags, 3);
  EXPECT_EQ(std::memcmp(&p->entries[9], &before9, 4), 0);
  EXPECT_EQ(std::memcmp(&p->entries[15], &before15, 4), 0);
  // 250 + 20 would run to 269; only 250 to 255 may be written.
  s->setPalette(q.get(), 250, 20);  // kept inside the 256 entries
  EXPECT_EQ(p->entries[255].red, 255);
}

TEST_F(Surfaces, DrawTablesPerClass) {
  // Copies with equal content but different addresses, since the checks compare table pointers.
  GFXDrawTable a = *defaultDrawTable(), b = *defaultDrawTable();
  EXPECT_EQ(GFXMemSurface::setDrawTable(&a), defaultDrawTable());
  EXPECT_EQ(GFXCDSSurface::setDrawTable(&b), defaultDrawTable());
  EXPECT_EQ(GFXDDSurfaceTable::setDrawTable(&b), nullptr);
  std::unique_ptr<GFXMemSurface> s(createMemSurface(2, 2, 8));
  EXPECT_EQ(s->drawTable(), &a);
  EXPECT_EQ(GFXCDSSurface::classDrawTable(), &b);
  // The fixture does not save this third table, so it is reset here; otherwise it would keep
  // pointing to the local b.
  EXPECT_EQ(GFXDDSurfaceTable::setDrawTable(nullptr), &b);
}

TEST_F(Surfaces, BlitSurfaceGoesThroughSlot8WithTheSourceLocked) {
  std::unique_ptr<GFXMemSurface> src(createMemSurface(7, 5, 8)), dst(createMemSurface(16, 16, 8));
  // Starts at 1 so that copied pixels differ from the zeroed destination. The block is 8 x 5 = 40
  // bytes, so nothing wraps.
  for (int i = 0; i < src->bitmap->imageSize; ++i) src->bitmap->pixels[i] = uint8_t(i + 1);
  src->bitmap->flags |= GFXBitmap::Transparent;  // the source's own flags do not matter

  // The other slots stay null, so the blit has no other entry it could use.
  GFXDrawTable recording = {};
  recording.drawBitmapRect = recordBlit;
  GFXMemSurface::setDrawTable(&recording);
  record = BlitRecord{};
  // Must follow the reset of record, which would wipe it.
  record.source = src.get();
  // Both edges are included: columns 1 to 4 and rows 1 to 3, a block of 4 x 3.
  const GFXRect rect = {1, 1, 4, 3};
  const GFXPoint at = {9, 2};
  // The test itself holds the destination's lock through both blits and the pixel checks;
  // blitSurface takes and drops the source's lock.
  lockPixels(dst.get());
  dst->blitSurface(src.get(), &rect, &at);
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.dest, dst.get());
  EXPECT_EQ(record.bitmap.width, 7);
  EXPECT_EQ(record.bitmap.height, 5);
  EXPECT_EQ(record.bitmap.stride, 8);
  EXPECT_EQ(record.bitmap.bitDepth, 8);
  EXPECT_EQ(record.bitmap.pixels, src->bitmap->pixels);
  EXPECT_EQ(record.bitmap.flags, 0);
  EXPECT_EQ(record.bitmap.palette, nullptr);
  EXPECT_EQ(record.rect.right, 4);
  EXPECT_EQ(record.point.x, 9);
  EXPECT_EQ(record.mirror, 0);
  EXPECT_EQ(record.sourceLockCount, 1);
  EXPECT_EQ(src->lockCount, 0);
  EXPECT_EQ(src->pixels, nullptr);

  // Through the default table the pixels arrive as an opaque copy.
  GFXMemSurface::setDrawTable(defaultDrawTable());
  // Source (1, 1) is byte 8 + 1 = 9 of the block and holds 10, which must arrive at (9, 2).
  dst->blitSurface(src.get(), &rect, &at);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->pixelAddress(9 + x, 2 + y)[0], src->bitmap->row(1 + y)[1 + x]);
  // One column left of the target, still zero from creation.
  EXPECT_EQ(dst->pixelAddress(8, 2)[0], 0);
  unlockPixels(dst.get());
}

// ---------------------------------------------------------------------------
// DIB-section surfaces

class DibSurfaces : public Surfaces {
 protected:
  // Not part of SetUp because each test picks its screen depth. The harness is reset before the
  // window is made, so the window belongs to the new screen.
  void start(int depth) {
    thalos::harness::Config c;
    c.screenWidth = 320;
    c.screenHeight = 240;
    c.screenDepth = depth;
    thalos::harness::reset(c);
    window = makeWindow(20, 10, 200, 150);
    ASSERT_TRUE(window);
  }
  // The surface goes first, while the default draw tables are still installed.
  void TearDown() override {
    surface.reset();
    Surfaces::TearDown();
  }
  // Creates an attached 8-bit surface at an origin in the window.
  void create(int w, int h, GFXPoint origin = {5, 7}) {
    // The surface comes back through an out pointer, and the fixture takes ownership of it.
    GFXCDSSurface* s = nullptr;
    ASSERT_TRUE(GFXCDSSurface::createDIBSurface(&s, true, w, h, window, &origin, 8, nullptr));
    ASSERT_TRUE(s);
    surface.reset(s);
  }
  // Every pixel (x, y) gets index (x + 16 y) & 255, then the frame is shown.
  void drawIndexPattern() {
    lockPixels(surface.get());
    // Pixel (3, 2) gets 3 + 32 = 35; from row 16 on the sum passes 255 and wraps, so (0, 16) gets
    // 0 again.
    for (int y = 0; y < surface->height; ++y)
      for (int x = 0; x < surface->width; ++x) surface->pixelAddress(x, y)[0] = uint8_t((x + 16 * y) & 255);
    unlockPixels(surface.get());
    surface->update(nullptr);
  }
  // Expects drawIndexPattern to have run and recomputes its formula instead of reading the
  // surface, so no lock is needed.
  void expectWindowShowsPalette(const GFXPalette& p) {
    int wrong = 0;
    for (int y = 0; y < surface->height; ++y)
      for (int x = 0; x < surface->width; ++x) {
        uint32_t want = rgbOf(p.entries[(x + 16 * y) & 255]);
        uint32_t got = clientPixel(window, x + surface->originX, y + surface->originY);
        // Mismatches are all counted, but only the first five are printed: 12 wrong pixels give
        // five messages and a final count of 12.
        if (got != want && wrong++ < 5) ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << got << " want " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
  HWND window = nullptr;
  std::unique_ptr<GFXCDSSurface> surface;
};

TEST_F(DibSurfaces, CreationFields) {
  start(32);
  create(641, 20);
  GFXCDSSurface& s = *surface;
  EXPECT_EQ(s.kind, GFXSurface::KindCDS);
  EXPECT_EQ(s.isPrimary, 1);
  EXPECT_EQ(s.width, 641);
  EXPECT_EQ(s.bitsPerPixel, 8);
  EXPECT_EQ(s.originX, 5);
  EXPECT_EQ(s.originY, 7);
  EXPECT_EQ(s.clipRect.right, 640);
  EXPECT_EQ(s.clipRect.bottom, 19);
  EXPECT_TRUE(s.dibBitmap && s.dibBits && s.windowDC && s.memoryDC);
  EXPECT_EQ(s.window, window);
  EXPECT_EQ(s.logicalPalette, nullptr);
  EXPECT_EQ(s.pixels, nullptr);
  lockPixels(&s);
  // A lock exposes the DIB section's own memory, not a copy.
  EXPECT_EQ(s.pixels, s.dibBits);
  EXPECT_EQ(s.stride, 644);
  unlockPixels(&s);
  EXPECT_EQ(s.stride, 0);
  GFXPixelFormat out = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(s.pixelFormat(&out));
  EXPECT_EQ(out.redBits, 9);
  // Device contexts nest like locks: the second begin returns the same handle, and the first end
  // leaves it in place.
  EXPECT_EQ(beginSurfaceDC(&s), s.memoryDC);
  EXPECT_EQ(beginSurfaceDC(&s), s.memoryDC);
  endSurfaceDC(&s);
  EXPECT_EQ(s.dc, s.memoryDC);
  endSurfaceDC(&s);
  EXPECT_EQ(s.dc, nullptr);

  // The colour table starts as the system palette: index 255 is white.
  RGBQUAD q[256];
  // GetDIBColorTable reads the table of the DIB section selected into the given context, hence
  // memoryDC.
  ASSERT_EQ(GetDIBColorTable(s.memoryDC, 0, 256, q), 256u);
  // Three byte channels reach 765 only if each one is 255.
  EXPECT_EQ(q[255].rgbRed + q[255].rgbGreen + q[255].rgbBlue, 3 * 255);

  // A direct-colour surface keeps its format.
  const GFXPixelFormat rgb565 = {5, 11, 6, 5, 5, 0};
  GFXCDSSurface* hc = nullptr;
  ASSERT_TRUE(GFXCDSSurface::createDIBSurface(&hc, false, 8, 8, window, nullptr, 16, &rgb565));
  EXPECT_EQ(hc->isPrimary, 0);
  EXPECT_EQ(hc->windowDC, nullptr);
  EXPECT_TRUE(hc->pixelFormat(&out));
  EXPECT_EQ(out.redShift, 11);
  lockPixels(hc);
  // The pitch counts bytes: 8 pixels of 2 bytes make 16, already a multiple of 4.
  EXPECT_EQ(hc->stride, 16);
  unlockPixels(hc);
  delete hc;
}

TEST_F(DibSurfaces, CreationFailures) {
  start(32);
  // Starts as a non-null value, so the null found afterwards must have been written by the failing
  // call.
  GFXCDSSurface* s = reinterpret_cast<GFXCDSSurface*>(1);
  EXPECT_FALSE(GFXCDSSurface::createDIBSurface(&s, true, 0, 10, window, nullptr, 8, nullptr));
  EXPECT_EQ(s, nullptr);
  s = reinterpret_cast<GFXCDSSurface*>(1);
  EXPECT_FALSE(GFXCDSSurface::createDIBSurface(&s, true, 10, 10, window, nullptr, 16, nullptr));  // no format
  EXPECT_EQ(s, nullptr);
  s = reinterpret_cast<GFXCDSSurface*>(1);
  EXPECT_FALSE(GFXCDSSurface::createDIBSurface(&s, true, 10, 10, reinterpret_cast<HWND>(0x7777), nullptr, 8, nullptr));
  EXPECT_EQ(s, nullptr);
}

TEST_F(DibSurfaces, TrueColourWindowShowsExactlyThePaletteColours) {
  start(32);
  create(48, 40);
  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
  surface->setPalette(p.get(), 0, 256);
  EXPECT_EQ(surface->palette, p.get());
  ASSERT_TRUE(surface->logicalPalette);
  // Identity palette: static colours with flags 0, the rest reserved.
  PALETTEENTRY system[256];
  ASSERT_EQ(GetSystemPaletteEntries(surface->windowDC, 0, 256, system), 256u);
  // Samples of the static colours at both ends of the palette, which setPalette has written into
  // the caller's own p.
  for (int i : {0, 7, 9, 246, 255}) {
    EXPECT_EQ(p->entries[i].red, system[i].peRed) << i;
    EXPECT_EQ(p->entries[i].blue, system[i].peBlue) << i;
    EXPECT_EQ(p->entries[i].flags, 0) << i;
  }
  // AnimatePalette changes only entries marked PC_RESERVED, so later partial updates depend on
  // this flag.
  for (int i : {10, 100, 245}) EXPECT_EQ(p->entries[i].flags, PC_RESERVED) << i;
  drawIndexPattern();
  expectWindowShowsPalette(*p);
  // Outside the image the window is untouched by update.
  EXPECT_EQ(clientPixel(window, 4, 6), clientPixel(window, 199, 149));
}

TEST_F(DibSurfaces, PaletteDisplayShowsExactlyThePaletteColours) {
  start(8);
  create(48, 40, {0, 0});
  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
  surface->setPalette(p.get(), 0, 256);
  drawIndexPattern();
  expectWindowShowsPalette(*p);
}

TEST_F(DibSurfaces, UpdateOfARectangleCopiesThatBlock) {
  start(32);
  create(64, 48);
  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
  surface->setPalette(p.get(), 0, 256);
  drawIndexPattern();
  lockPixels(surface.get());
  // Changes the surface but not the window, which goes on showing the pattern until update copies
  // something.
  for (int y = 0; y < 48; ++y) std::memset(surface->pixelAddress(0, y), 200, 64);
  unlockPixels(surface.get());
  // Inclusive edges again: a block of 10 x 10 pixels.
  const GFXRect r = {10, 20, 19, 29};
  surface->update(&r);
  const uint32_t c200 = rgbOf(p->entries[200]);
  // The loops cover the block and two pixels around it, so a copy that is one row or column too
  // large is caught.
  for (int y = 18; y < 32; ++y)
    for (int x = 8; x < 22; ++x) {
      bool inside = x >= 10 && x <= 19 && y >= 20 && y <= 29;
      uint32_t got = clientPixel(window, x + 5, y + 7);
      if (inside)
        EXPECT_EQ(got, c200) << x << "," << y;
      else
        EXPECT_EQ(got, rgbOf(p->entries[(x + 16 * y) & 255])) << x << "," << y;
    }
}

TEST_F(DibSurfaces, PartialPaletteAnimatesTheLogicalPalette) {
  for (int depth : {8, 32}) {
    SCOPED_TRACE(depth);
    start(depth);
    create(32, 16, {0, 0});
    std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
    surface->setPalette(p.get(), 0, 256);
    HPALETTE logical = surface->logicalPalette;
    drawIndexPattern();
    GFXPalette q;
    // Entry 12 becomes red 238, green 12, blue 77, the values checked below.
    for (int i = 0; i < 256; ++i) q.entries[i] = {uint8_t(250 - i), uint8_t(i), 77, 0};
    surface->setPalette(&q, 10, 5);
    EXPECT_EQ(surface->logicalPalette, logical);  // animated, not replaced
    EXPECT_EQ(surface->palette, p.get());
    EXPECT_EQ(p->entries[12].red, 238);
    // q gave flags of 0; the partial set has to keep the entry reserved or it could not be
    // animated again.
    EXPECT_EQ(p->entries[12].flags, PC_RESERVED);
    // p was changed in place, so a fresh fixture palette supplies the values from before.
    std::unique_ptr<GFXPalette> original(makeFixturePalette(2, 1));
    EXPECT_EQ(p->entries[15].red, original->entries[15].red);
    PALETTEENTRY e[5];
    // e[0] is entry 10, so e[2] is entry 12.
    ASSERT_EQ(GetPaletteEntries(logical, 10, 5, e), 5u);
    EXPECT_EQ(e[2].peRed, 238);
    EXPECT_EQ(e[2].peBlue, 77);
    // On a palette display the screen follows at once; everywhere the next
    // update shows the new colours through the DIB's colour table.
    if (depth == 8) {
      EXPECT_EQ(clientPixel(window, 12, 0), rgbOf(p->entries[12]));
    }
    surface->update(nullptr);
    expectWindowShowsPalette(*p);
    // The surface holds a device context of the window, so it is released before the window and
    // before the next round resets the harness.
    surface.reset();
    DestroyWindow(window);
  }
}

TEST_F(DibSurfaces, GdiDrawingThroughTheDeviceContextLandsInThePixels) {
  start(32);
  create(16, 16);
  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
  surface->setPalette(p.get(), 0, 256);
  lockPixels(surface.get());
  std::memset(surface->pixels, 0, size_t(surface->stride) * 16);
  unlockPixels(surface.get());
  HDC dc = beginSurfaceDC(surface.get());
  ASSERT_TRUE(dc);
  // The brush has exactly the colour of entry 100, so GDI's colour matching can settle on index
  // 100.
  HBRUSH brush = CreateSolidBrush(RGB(p->entries[100].red, p->entries[100].green, p->entries[100].blue));
  // A GDI RECT leaves out its right and bottom edges, unlike GFXRect: this fills columns 2 to 5
  // and rows 3 to 4, and (6, 4) stays 0.
  RECT r = {2, 3, 6, 5};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  endSurfaceDC(surface.get());
  lockPixels(surface.get());
  EXPECT_EQ(surface->pixelAddress(2, 3)[0], 100);
  EXPECT_EQ(surface->pixelAddress(5, 4)[0], 100);
  EXPECT_EQ(surface->pixelAddress(6, 4)[0], 0);
  unlockPixels(surface.get());
}

TEST_F(DibSurfaces, BlitFromAMemorySurface) {
  start(32);
  create(20, 20);
  std::unique_ptr<GFXMemSurface> src(createMemSurface(5, 5, 8));
  for (int i = 0; i < src->bitmap->imageSize; ++i) src->bitmap->pixels[i] = uint8_t(50 + i);
  const GFXRect all = {0, 0, 4, 4};
  const GFXPoint at = {3, 4};
  lockPixels(surface.get());
  std::memset(surface->pixels, 0, size_t(surface->stride) * 20);
  surface->blitSurface(src.get(), &all, &at);
  EXPECT_EQ(surface->pixelAddress(3, 4)[0], 50);
  // The last source pixel is byte 4 * 8 + 4 = 36 and holds 86; it lands at (3 + 4, 4 + 4).
  EXPECT_EQ(surface->pixelAddress(7, 8)[0], src->bitmap->row(4)[4]);
  EXPECT_EQ(surface->pixelAddress(8, 8)[0], 0);
  unlockPixels(surface.get());
  EXPECT_EQ(src->lockCount, 0);
}
