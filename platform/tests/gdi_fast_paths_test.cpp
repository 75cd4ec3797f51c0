// The fast row copies of common format pairs (8-bit with a colour table to
// 32 bits, 16 to 32, 32 to 32, 8 to 8 identity or mapped) give the very
// pixels of the general per-pixel path, on random data, through SetDIBits,
// BitBlt, StretchBlt and SetDIBitsToDevice. Also: what a transfer into a
// window marks as changed for presentation.
#include "gdi/gdi_internal.h"
#include "gdi_test_util.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace gditest;

namespace {

// SetDIBits writes into a bitmap and SetDIBitsToDevice into the window DC, so runCase can pair the
// first only with a bitmap destination and the second only with Dest::Window. The two blits take
// either.
enum class Op { SetDIBits, BitBlt, StretchBlt, SetDIBitsToDevice };
// Compatible and Window follow the display's depth, the DIB kinds have a fixed one. Dib8SameTable
// copies the source's colour table and therefore needs an 8-bit source.
enum class Dest { Dib32, Dib16, Dib8SameTable, Dib8OtherTable, Compatible, Window };

// The masks are read only when the compression is BI_BITFIELDS; the other rows leave them zero.
struct Case {
  const char* name;
  int screenDepth;
  int srcBpp;
  DWORD compression;
  DWORD masks[3];
  bool bottomUp;
  Op op;
  Dest dest;
};

// The mask rows go beyond 5-6-5 on purpose. 0x8421 picks bits 15, 10, 5 and 0, so a channel need
// not be contiguous, and the wide green row has no red bits at all but twelve green ones. A fast
// path that assumes a simple shift per channel would differ from the general path there.
const Case kCases[] = {
    {"8 table to 32 DIB", 32, 8, BI_RGB, {}, true, Op::SetDIBits, Dest::Dib32},
    {"8 table to compatible", 32, 8, BI_RGB, {}, false, Op::SetDIBits, Dest::Compatible},
    {"16 555 to compatible", 32, 16, BI_RGB, {}, true, Op::SetDIBits, Dest::Compatible},
    {"16 565 to 32 DIB", 32, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, true, Op::SetDIBits, Dest::Dib32},
    {"16 odd masks to 32 DIB", 32, 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}, false, Op::SetDIBits, Dest::Dib32},
    {"16 scattered masks to 32 DIB", 32, 16, BI_BITFIELDS, {0x8421, 0x0A50, 0x1108}, true, Op::SetDIBits, Dest::Dib32},
    {"16 wide green to 32 DIB", 32, 16, BI_BITFIELDS, {0x0000, 0xFFF0, 0x000F}, true, Op::SetDIBits, Dest::Dib32},
    {"32 to 32 DIB", 32, 32, BI_RGB, {}, true, Op::SetDIBits, Dest::Dib32},
    {"32 to 16 DIB", 32, 32, BI_RGB, {}, false, Op::SetDIBits, Dest::Dib16},
    {"8 to 8 same table", 32, 8, BI_RGB, {}, true, Op::SetDIBits, Dest::Dib8SameTable},
    {"8 to 8 other table", 32, 8, BI_RGB, {}, true, Op::SetDIBits, Dest::Dib8OtherTable},
    {"8 to 8-bit display bitmap", 8, 8, BI_RGB, {}, true, Op::SetDIBits, Dest::Compatible},
    {"blit 8 to window", 32, 8, BI_RGB, {}, true, Op::BitBlt, Dest::Window},
    {"blit 16 to window", 32, 16, BI_RGB, {}, true, Op::BitBlt, Dest::Window},
    {"blit 32 to window", 32, 32, BI_RGB, {}, false, Op::BitBlt, Dest::Window},
    {"blit 8 to 8-bit display window", 8, 8, BI_RGB, {}, true, Op::BitBlt, Dest::Window},
    {"blit 8 to 8 other table", 32, 8, BI_RGB, {}, false, Op::BitBlt, Dest::Dib8OtherTable},
    {"blit 16 565 to 16 DIB", 32, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, true, Op::BitBlt, Dest::Dib16},
    {"stretch 16 to window", 32, 16, BI_RGB, {}, true, Op::StretchBlt, Dest::Window},
    {"stretch 8 to 8-bit display window", 8, 8, BI_RGB, {}, false, Op::StretchBlt, Dest::Window},
    {"to device 16 to window", 32, 16, BI_RGB, {}, true, Op::SetDIBitsToDevice, Dest::Window},
    {"to device 8 to window", 32, 8, BI_RGB, {}, false, Op::SetDIBitsToDevice, Dest::Window},
};

constexpr int kW = 53, kH = 37;   // odd sizes: padded rows, partial words

// Copies only the bytes that hold pixels, row by row, so row padding cannot cause a false
// difference. For an 8-bit store these bytes are indices, which makes the comparison stricter than
// one of colours: two entries with equal colours still count as different.
std::vector<uint8_t> storeBytes(const thalos::detail::PixelStore& s) {
  std::vector<uint8_t> out;
  const size_t rowBytes = (size_t)s.width * s.bitsPerPixel / 8;
  for (int y = 0; y < s.height; ++y) out.insert(out.end(), s.row(y), s.row(y) + rowBytes);
  return out;
}

// Runs one case on fresh random data (the same for the same salt) and
// returns the destination's pixels.
std::vector<uint8_t> runCase(const Case& c, bool fast, unsigned salt) {
  thalos::harness::Config config;
  config.screenDepth = c.screenDepth;
  thalos::harness::reset(config);
  // The setting outlives this call, so it is chosen anew for each run and put back to false at the
  // end for the tests that follow.
  thalos::gdi::setPixelFastPathsDisabledForTests(!fast);
  // Both runs of a case must see the same data, so the order of draws matters: source table, pixel
  // bytes, then the destination table. A draw that depended on the fast flag would shift
  // everything after it and make the outputs differ for no real reason.
  std::mt19937 rng(salt);
  auto byte = [&] { return (uint8_t)(rng() & 0xFF); };

  // A negative height makes the DIB top-down, so the cases cover both row orders.
  DibInfo src = dibInfo(kW, c.bottomUp ? kH : -kH, c.srcBpp, c.compression);
  if (c.compression == BI_BITFIELDS) setMasks(src, c.masks[0], c.masks[1], c.masks[2]);
  if (c.srcBpp == 8)
    for (auto& q : src.colours) q = RGBQUAD{byte(), byte(), byte(), 0};
  // DIB rows are padded to 4 bytes. At 53 pixels, an 8-bit row takes 56 bytes, a 16-bit row 108
  // and a 32-bit row 212.
  const size_t stride = (((size_t)kW * c.srcBpp + 31) / 32) * 4;
  std::vector<uint8_t> bits(stride * kH);
  for (auto& b : bits) b = byte();   // 32-bit sources get a stray top byte, 16-bit ones a stray top bit

  HWND hwnd = makeWindow(10, 20, 90, 70);
  HDC windowDc = GetDC(hwnd);
  HDC memDc = CreateCompatibleDC(windowDc);
  HBITMAP dest = nullptr;
  void* destBits = nullptr;
  if (c.dest == Dest::Compatible) {
    // The bitmap is 9 columns wider and 5 rows taller than the source. As the whole store is
    // compared, a write outside the intended area shows up as well.
    dest = CreateCompatibleBitmap(windowDc, kW + 9, kH + 5);
  } else if (c.dest != Dest::Window) {
    int bpp = c.dest == Dest::Dib32 ? 32 : c.dest == Dest::Dib16 ? 16 : 8;
    // A 16-bit destination takes over the masks of a BI_BITFIELDS source, so the 565 blit runs
    // between equal formats. With a BI_RGB source it stays at the default 5-5-5 layout.
    DibInfo di = dibInfo(kW + 9, kH + 5, bpp, c.dest == Dest::Dib16 && c.compression == BI_BITFIELDS ? BI_BITFIELDS : BI_RGB);
    if (di.header.biCompression == BI_BITFIELDS) setMasks(di, c.masks[0], c.masks[1], c.masks[2]);
    if (bpp == 8) {
      // Equal tables allow indices to be copied unchanged, while a random table forces each source
      // index to be mapped to another one.
      if (c.dest == Dest::Dib8SameTable) std::memcpy(di.colours, src.colours, sizeof di.colours);
      else
        for (auto& q : di.colours) q = RGBQUAD{byte(), byte(), byte(), 0};
    }
    dest = CreateDIBSection(windowDc, di.info(), DIB_RGB_COLORS, &destBits, nullptr, 0);
  }
  EXPECT_TRUE(c.dest == Dest::Window || dest) << c.name;

  if (c.op == Op::SetDIBits) {
    // The bitmap is not selected into any DC at this point, as SetDIBits requires. The result
    // counts scan lines, hence kH.
    EXPECT_EQ(SetDIBits(windowDc, dest, 0, kH, bits.data(), src.info(), DIB_RGB_COLORS), kH) << c.name;
  } else if (c.op == Op::SetDIBitsToDevice) {
    // Starts 4 pixels left of the window and at source column 2, so source columns 6..52 land at x
    // 0..46. The expected result is all 37 lines supplied, not the 31 rows of the requested
    // rectangle.
    EXPECT_EQ(SetDIBitsToDevice(windowDc, -4, 3, kW - 2, kH - 6, 2, 1, 0, kH, bits.data(), src.info(),
                                DIB_RGB_COLORS),
              kH)
        << c.name;
  } else {
    void* srcBits = nullptr;
    // The blits need a source DC, so the same data goes into a DIB section built from the same
    // header. Its stride and row order therefore match, and one memcpy can fill it.
    HBITMAP srcBitmap = CreateDIBSection(windowDc, src.info(), DIB_RGB_COLORS, &srcBits, nullptr, 0);
    EXPECT_NE(srcBitmap, nullptr) << c.name;
    // ASSERT macros work only in functions returning void. An empty result is used instead, and
    // the test body stops on it.
    if (!srcBitmap) return {};
    std::memcpy(srcBits, bits.data(), bits.size());
    HDC srcDc = CreateCompatibleDC(windowDc);
    HGDIOBJ oldSrc = SelectObject(srcDc, srcBitmap);
    HDC to = windowDc;
    HGDIOBJ oldDest = nullptr;
    if (dest) {
      oldDest = SelectObject(memDc, dest);
      to = memDc;
    }
    // Clipped on the left and at the bottom, from inside the source.
    if (c.op == Op::BitBlt) {
      // With destination x -5 and source x 3, source columns 8..52 land at 0..44. The request also
      // runs three columns and two rows past the edge of the source, so both paths have to agree
      // on that area too.
      EXPECT_TRUE(BitBlt(to, -5, 4, kW, kH, srcDc, 3, 2, SRCCOPY)) << c.name;
    } else {
      // Scales 50 by 35 source pixels to 106 by 71, so neither ratio is a whole number and source
      // pixels repeat unevenly. This source rectangle ends exactly at the bitmap's edge.
      EXPECT_TRUE(StretchBlt(to, -5, 4, 2 * kW, 2 * kH - 3, srcDc, 3, 2, kW - 3, kH - 2, SRCCOPY)) << c.name;
    }
    // Both bitmaps are deselected first, since a bitmap cannot be deleted while a DC holds it.
    if (dest) SelectObject(memDc, oldDest);
    SelectObject(srcDc, oldSrc);
    DeleteDC(srcDc);
    DeleteObject(srcBitmap);
  }

  std::vector<uint8_t> out;
  if (c.dest == Dest::Window) {
    // The raw store is read, not a capture, so no conversion to RGB can hide a difference. Bitmap
    // contents have to be copied before the bitmap is deleted below.
    out = storeBytes(*thalos::detail::windowFromHandle(hwnd)->store);
  } else if (thalos::gdi::Bitmap* b = thalos::gdi::bitmapOf(dest)) {
    out = storeBytes(b->store);
  }
  (void)destBits;
  DeleteDC(memDc);
  ReleaseDC(hwnd, windowDc);
  DeleteObject(dest);
  thalos::gdi::setPixelFastPathsDisabledForTests(false);
  return out;
}

// The general path serves as the reference, and each case runs with two salts so that a match does
// not hang on one set of random data.
TEST(GdiFastPaths, GiveTheSamePixelsAsTheGeneralPath) {
  for (const Case& c : kCases) {
    for (unsigned salt : {1u, 77u}) {
      std::vector<uint8_t> general = runCase(c, false, salt);
      std::vector<uint8_t> fast = runCase(c, true, salt);
      ASSERT_FALSE(general.empty()) << c.name;
      ASSERT_EQ(general.size(), fast.size()) << c.name;
      // The full size stands for "no difference found", so the check below passes only if no byte
      // differed. The sizes are asserted equal first because the loop indexes both vectors.
      size_t nonZero = 0, firstDiff = general.size();
      for (size_t i = 0; i < general.size(); ++i) {
        nonZero += general[i] != 0;
        if (general[i] != fast[i] && firstDiff == general.size()) firstDiff = i;
      }
      EXPECT_EQ(firstDiff, general.size()) << c.name << ", salt " << salt << ": bytes differ from offset "
                                           << firstDiff;
      // Guards against both paths agreeing because neither drew anything. A 62 by 42 destination
      // at 32 bits has 10416 bytes, so more than 1302 of them must be non-zero.
      EXPECT_GT(nonZero, general.size() / 8) << c.name << ": the transfer left the destination mostly empty";
    }
  }
}

// The index table of an 8-bit transfer on the 256-colour display is kept
// between calls; it must follow every change of the colours it was built
// from (the system palette, the DC's realized palette and its entries).
std::vector<uint8_t> paletteSequence(bool fast) {
  thalos::harness::Config config;
  config.screenDepth = 8;
  thalos::harness::reset(config);
  thalos::gdi::setPixelFastPathsDisabledForTests(!fast);
  std::mt19937 rng(9);
  auto byte = [&] { return (uint8_t)(rng() & 0xFF); };
  DibInfo src = dibInfo(kW, kH, 8);
  for (auto& q : src.colours) q = RGBQUAD{byte(), byte(), byte(), 0};
  std::vector<uint8_t> bits((((size_t)kW + 3) & ~(size_t)3) * kH);
  for (auto& b : bits) b = byte();
  HWND hwnd = makeWindow(0, 0, 100, 80);
  HDC dc = GetDC(hwnd);
  HBITMAP bm = CreateCompatibleBitmap(dc, kW, kH);
  std::vector<uint8_t> out;
  // Source, bits and bitmap stay the same for all transfers, so only the palettes can change the
  // outcome. Each call appends 53 * 37 = 1961 index bytes, and the test later cuts the result back
  // into these equal parts.
  auto shot = [&](HDC through) {
    EXPECT_EQ(SetDIBits(through, bm, 0, kH, bits.data(), src.info(), DIB_RGB_COLORS), kH);
    std::vector<uint8_t> b = storeBytes(thalos::gdi::bitmapOf(bm)->store);
    out.insert(out.end(), b.begin(), b.end());
  };
  shot(nullptr);
  // 236 is what remains of 256 system entries after the 20 static colours.
  std::vector<PALETTEENTRY> entries(236);
  for (auto& e : entries) e = PALETTEENTRY{byte(), byte(), byte(), 0};
  std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * entries.size());
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = (WORD)entries.size();
  std::memcpy(block.data() + offsetof(LOGPALETTE, palPalEntry), entries.data(), sizeof(PALETTEENTRY) * entries.size());
  HPALETTE pal = CreatePalette(lp);
  HPALETTE old = SelectPalette(dc, pal, FALSE);
  RealizePalette(dc);
  shot(nullptr);   // the system palette now holds the palette's colours
  shot(dc);        // matched through the realized palette
  // Changing the logical palette alone does not reach the display; the second RealizePalette does
  // that. The next two transfers then repeat both kinds of matching, through the DC and without
  // one, against the new colours.
  for (auto& e : entries) e = PALETTEENTRY{byte(), byte(), byte(), 0};
  SetPaletteEntries(pal, 0, (UINT)entries.size(), entries.data());
  RealizePalette(dc);
  shot(dc);
  shot(nullptr);
  // The palette must be out of the DC before it can be deleted.
  SelectPalette(dc, old, FALSE);
  DeleteObject(pal);
  DeleteObject(bm);
  ReleaseDC(hwnd, dc);
  thalos::gdi::setPixelFastPathsDisabledForTests(false);
  return out;
}

// Runs the whole sequence once on each path. A table kept too long would give the old indices in
// the fast run, while the general run has the new ones. Comparing part by part names the transfer
// that went wrong.
TEST(GdiFastPaths, KeptIndexTablesFollowPaletteChanges) {
  std::vector<uint8_t> general = paletteSequence(false);
  std::vector<uint8_t> fast = paletteSequence(true);
  ASSERT_EQ(general.size(), fast.size());
  ASSERT_EQ(general.size() % 5, 0u);
  const size_t part = general.size() / 5;
  for (size_t k = 0; k < 5; ++k)
    EXPECT_TRUE(std::equal(general.begin() + k * part, general.begin() + (k + 1) * part, fast.begin() + k * part))
        << "transfer " << k;
  // The palette changes did change the result (the sequence shows something).
  EXPECT_FALSE(std::equal(general.begin(), general.begin() + part, general.begin() + part));
  // Parts 2 and 3 are the transfers through the DC before and after the entries changed. If they
  // were equal, a stale table could go unnoticed.
  EXPECT_FALSE(std::equal(general.begin() + 2 * part, general.begin() + 3 * part, general.begin() + 3 * part));
}

// A transfer into a window marks only the rectangle it drew (clipped to the
// window) for presentation; later transfers add to it; a whole-store mark
// stays whole.
TEST(GdiFastPaths, TransfersIntoAWindowMarkTheirRectangle) {
  thalos::harness::reset();
  HWND hwnd = makeWindow(10, 20, 90, 70);
  thalos::detail::Window* w = thalos::detail::windowFromHandle(hwnd);
  ASSERT_NE(w, nullptr);
  HDC dc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bm = CreateCompatibleBitmap(dc, 40, 40);
  HGDIOBJ old = SelectObject(mem, bm);
  // The DC draws in client coordinates but the dirty rectangle is kept in store coordinates, so
  // each expected edge is shifted by this origin.
  const POINT origin = thalos::detail::clientOriginInStore(w);

  // The two flags together describe three states: storeDirty false means nothing to present, both
  // true means only storeDirtyRect, and storeDirty without storeDirtyPartial means the whole
  // store. Clearing them drops marks left by creating the window.
  w->storeDirty = false;
  w->storeDirtyPartial = false;
  ASSERT_TRUE(BitBlt(dc, 5, 6, 10, 12, mem, 0, 0, SRCCOPY));
  EXPECT_TRUE(w->storeDirty);
  ASSERT_TRUE(w->storeDirtyPartial);
  EXPECT_EQ(w->storeDirtyRect.left, origin.x + 5);
  EXPECT_EQ(w->storeDirtyRect.top, origin.y + 6);
  // Right and bottom are exclusive: 5 + 10 = 15 and 6 + 12 = 18.
  EXPECT_EQ(w->storeDirtyRect.right, origin.x + 15);
  EXPECT_EQ(w->storeDirtyRect.bottom, origin.y + 18);

  // A second transfer, partly outside the window: the union, clipped.
  ASSERT_TRUE(StretchBlt(dc, 80, 60, 30, 30, mem, 0, 0, 10, 10, SRCCOPY));
  ASSERT_TRUE(w->storeDirtyPartial);
  EXPECT_EQ(w->storeDirtyRect.left, origin.x + 5);
  EXPECT_EQ(w->storeDirtyRect.top, origin.y + 6);
  EXPECT_EQ(w->storeDirtyRect.right, w->store->width);
  EXPECT_EQ(w->storeDirtyRect.bottom, w->store->height);

  // Everything outside the window: nothing newly marked.
  w->storeDirty = false;
  w->storeDirtyPartial = false;
  // A transfer that is clipped away completely still succeeds, so the return value says nothing
  // about whether the window changed.
  ASSERT_TRUE(BitBlt(dc, 500, 500, 10, 10, mem, 0, 0, SRCCOPY));
  EXPECT_FALSE(w->storeDirty);

  // A whole-store mark is not narrowed by a later rectangle.
  thalos::detail::markStoreDirty(w);
  ASSERT_TRUE(BitBlt(dc, 1, 1, 2, 2, mem, 0, 0, SRCCOPY));
  EXPECT_TRUE(w->storeDirty);
  EXPECT_FALSE(w->storeDirtyPartial);

  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(hwnd, dc);
}

}  // namespace
