// DIB sections, compatible bitmaps, SetDIBits and bit-block transfers.
#include "gdi_test_util.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <string>

using namespace gditest;
using thalos::harness::screenPixel;

namespace {

// The tests below take screen pixels that nothing has drawn on to be 0, so each starts from a
// reset harness.
class GdiBitmaps : public ::testing::Test {
 protected:
  void SetUp() override { thalos::harness::reset(); }
};

// Rows are padded to four bytes: 641 one-byte pixels take 644, and 5 two-byte pixels take 12
// instead of 10. A side may not pass 16384, and the total size has its own limit: 16384 x 8192 at
// 32 bits is refused though both sides are allowed, as it would need 512 MiB.
TEST(GdiPixelStore, AllocateKeepsSaneLimits) {
  struct Case {
    int w, h, bpp;
    bool ok;
    int stride;
  } cases[] = {
      {100, 50, 8, true, 100},  {641, 1, 8, true, 644},   {3, 2, 32, true, 12},   {5, 1, 16, true, 12},
      {0, 10, 8, false, 0},     {10, 0, 8, false, 0},     {-4, 10, 8, false, 0},  {16385, 1, 8, false, 0},
      {1, 16385, 8, false, 0},  {16384, 16384, 32, false, 0}, {16384, 8192, 32, false, 0}, {10, 10, 7, false, 0},
  };
  for (const Case& c : cases) {
    thalos::detail::PixelStore s;
    EXPECT_EQ(s.allocate(c.w, c.h, c.bpp), c.ok) << c.w << "x" << c.h << "x" << c.bpp;
    if (c.ok) {
      EXPECT_EQ(s.stride, c.stride);
      EXPECT_NE(s.bits, nullptr);
    } else {
      // A refused request leaves the store empty, with no buffer and a width of 0, so later code
      // can't pair a size with missing memory.
      EXPECT_EQ(s.bits, nullptr);
      EXPECT_EQ(s.width, 0);
    }
  }
}

// A malformed description and one that is merely too large fail with different errors. The height
// of -16000 is a valid top-down form, so that case fails for its size, about 1 GB, while a
// negative width is a bad parameter.
TEST_F(GdiBitmaps, BadBitmapRequestsFailCleanly) {
  HDC screenDc = GetDC(nullptr);
  struct Case {
    int w, h, bpp;
    DWORD compression;
    DWORD error;
  } cases[] = {
      {0, 10, 8, BI_RGB, ERROR_INVALID_PARAMETER},        {10, 0, 8, BI_RGB, ERROR_INVALID_PARAMETER},
      {-10, 10, 8, BI_RGB, ERROR_INVALID_PARAMETER},      {10, 10, 7, BI_RGB, ERROR_INVALID_PARAMETER},
      {10, 10, 8, BI_BITFIELDS, ERROR_INVALID_PARAMETER}, {10, 10, 8, BI_RLE8, ERROR_INVALID_PARAMETER},
      {100000, 10, 32, BI_RGB, ERROR_NOT_ENOUGH_MEMORY},  {16000, -16000, 32, BI_RGB, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    DibInfo d = dibInfo(c.w, c.h, c.bpp, c.compression);
    // The pointer starts as a non-null dummy, so the check below proves that a failed call clears
    // it.
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(screenDc, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GetLastError(), c.error) << c.w << "x" << c.h << "x" << c.bpp;
  }
  EXPECT_EQ(CreateDIBSection(screenDc, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleBitmap(screenDc, 0, 10), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateCompatibleBitmap(screenDc, -5, -5), nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleBitmap(screenDc, 16384, 16384), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateBitmap(0, 0, 1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(20000, 20000, 1, 32, nullptr), nullptr);
  ReleaseDC(nullptr, screenDc);
}

// A DIB section with a colour table, blitted to a window, shows exactly the
// table's colours; memory order follows the DIB's orientation.
TEST_F(GdiBitmaps, ColourTableDibToWindowShowsTableColours) {
  for (bool topDown : {true, false}) {
    // SetUp runs once per test, not once per pass, so the screen is cleared here for the second
    // orientation.
    thalos::harness::reset();
    HWND hwnd = makeWindow(10, 20, 64, 48);
    ASSERT_NE(hwnd, nullptr);
    HDC wdc = GetDC(hwnd);
    DibInfo d = dibInfo(16, 8, 8);
    // A negative height marks the DIB as top-down; the helper was given the positive one.
    if (topDown) d.header.biHeight = -8;
    // RGBQUAD is ordered blue, green, red, and the casts wrap at 256: entry 100 is blue 44, green
    // 155, red 188. Green falls by one per entry, so no two entries are equal and a wrong index
    // shows as a wrong colour.
    for (int i = 0; i < 256; ++i) d.colours[i] = RGBQUAD{(BYTE)(i * 3), (BYTE)(255 - i), (BYTE)(i * 7), 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(wdc, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* p = static_cast<uint8_t*>(bits);
    // Memory row m holds image row y = m (top-down) or 7 - m (bottom-up).
    for (int m = 0; m < 8; ++m)
      for (int x = 0; x < 16; ++x) {
        int y = topDown ? m : 7 - m;
        // The indices run from 0 to 127, one for each pixel, so a flipped or shifted row can't
        // pass. A row of 16 one-byte pixels needs no padding, hence m * 16.
        p[m * 16 + x] = (uint8_t)(y * 16 + x);
      }
    HDC mem = CreateCompatibleDC(wdc);
    HGDIOBJ old = SelectObject(mem, dib);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(BitBlt(wdc, 3, 2, 16, 8, mem, 0, 0, SRCCOPY));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        // The screen position is the window's origin (10, 20) plus the blit's offset (3, 2).
        uint32_t want = quadRgb(d.colours[y * 16 + x]);
        ASSERT_EQ(screenPixel(10 + 3 + x, 20 + 2 + y), want) << "top-down " << topDown << " at " << x << "," << y;
      }
    EXPECT_EQ(screenPixel(10 + 2, 20 + 2), 0u);   // left of the blit: untouched
    // Asking for a whole DIBSECTION gives the header too, and its height keeps the sign that tells
    // the orientation.
    DIBSECTION ds{};
    ASSERT_EQ(GetObject(dib, sizeof ds, &ds), (int)sizeof ds);
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biHeight, topDown ? -8 : 8);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    // The old bitmap goes back first because a selected bitmap can't be deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    EXPECT_TRUE(DeleteObject(dib));
    ReleaseDC(hwnd, wdc);
  }
}

// Both layouts go through SetDIBits into a compatible bitmap and from there to the window, where
// the widened colours are read. The source is bottom-up, so pixels[4] to pixels[7] appear as the
// top row.
TEST_F(GdiBitmaps, SetDIBitsConvertsSixteenBitData) {
  HWND hwnd = makeWindow(0, 0, 32, 32);
  HDC wdc = GetDC(hwnd);
  HBITMAP bm = CreateCompatibleBitmap(wdc, 4, 2);
  ASSERT_NE(bm, nullptr);
  HDC mem = CreateCompatibleDC(wdc);
  SelectObject(mem, bm);
  struct Case {
    DWORD compression;
    uint16_t pixels[8];   // bottom-up: first row is the bottom one
    // Channels widen by repeating their high bits in the low ones, so full scale reaches 255. Five
    // bits: 16 becomes 128 + 4 = 132, 8 becomes 66 and 4 becomes 33. Six bits, the green of the
    // second layout: 32 becomes 128 + 2 = 130.
    uint32_t want[8];     // top row first
  } cases[] = {
      {BI_RGB,
       {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, (uint16_t)((16 << 10) | (8 << 5) | 4), 0x4210, 0x7C1F},
       {0x000000, rgb(132, 66, 33), rgb(132, 132, 132), rgb(255, 0, 255), rgb(255, 0, 0), rgb(0, 255, 0),
        rgb(0, 0, 255), rgb(255, 255, 255)}},
      {BI_BITFIELDS,
       {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, (uint16_t)((16 << 11) | (32 << 5) | 8), 0x8410, 0xF81F},
       {0x000000, rgb(132, 130, 66), rgb(132, 130, 132), rgb(255, 0, 255), rgb(255, 0, 0), rgb(0, 255, 0),
        rgb(0, 0, 255), rgb(255, 255, 255)}},
  };
  for (const Case& c : cases) {
    DibInfo d = dibInfo(4, 2, 16, c.compression);
    // With BI_BITFIELDS the masks tell where the channels are: five bits of red, six of green,
    // five of blue. BI_RGB at 16 bits has a fixed layout with five bits each.
    if (c.compression == BI_BITFIELDS) setMasks(d, 0xF800, 0x07E0, 0x001F);
    ASSERT_EQ(SetDIBits(wdc, bm, 0, 2, c.pixels, d.info(), DIB_RGB_COLORS), 2);
    ASSERT_TRUE(BitBlt(wdc, 0, 0, 4, 2, mem, 0, 0, SRCCOPY));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(screenPixel(i % 4, i / 4), c.want[i]) << "compression " << c.compression << " pixel " << i;
  }
  DeleteDC(mem);
  DeleteObject(bm);
  ReleaseDC(hwnd, wdc);
}

TEST_F(GdiBitmaps, SetDIBitsStartScanCountsFromTheBottom) {
  HDC screenDc = GetDC(nullptr);
  // The target is top-down, so px[row * 2 + column] addresses image rows directly, whatever the
  // orientation of the source.
  DibInfo d32 = dibInfo(2, -4, 32);
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(screenDc, d32.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(target, nullptr);
  // A 4-row bottom-up DIB; only scan lines 1 and 2 (from the bottom) are given.
  DibInfo src = dibInfo(2, 4, 24);
  // Two 24-bit pixels take six bytes, and the row is padded to eight.
  uint8_t rows[2][8] = {{0, 0, 255, 0, 0, 255, 0, 0}, {255, 0, 0, 255, 0, 0, 0, 0}};   // red, blue (BGR)
  EXPECT_EQ(SetDIBits(screenDc, target, 1, 2, rows, src.info(), DIB_RGB_COLORS), 2);
  auto* px = static_cast<uint32_t*>(bits);
  // Scan line 1 from the bottom is image row 2; scan line 2 is image row 1.
  EXPECT_EQ(px[2 * 2] & 0xFFFFFF, rgb(255, 0, 0));
  // The top byte of a 32-bit pixel carries no colour and is masked off before comparing.
  EXPECT_EQ(px[1 * 2] & 0xFFFFFF, rgb(0, 0, 255));
  // Rows 0 and 3 were not among the scan lines given and must stay as they were.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[3 * 2] & 0xFFFFFF, 0u);
  // 8-bit data with a colour table, all four rows.
  DibInfo d8 = dibInfo(2, 4, 8);
  d8.colours[1] = RGBQUAD{10, 20, 30, 0};
  d8.colours[2] = RGBQUAD{40, 50, 60, 0};
  // Rows of two indices are padded to four bytes. The first row is the bottom one: its indices 1
  // and 2 become rgb(30, 20, 10) and rgb(60, 50, 40), as the table stores blue first.
  uint8_t idx[4][4] = {{1, 2, 0, 0}, {2, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}};
  EXPECT_EQ(SetDIBits(screenDc, target, 0, 4, idx, d8.info(), DIB_RGB_COLORS), 4);
  EXPECT_EQ(px[0] & 0xFFFFFF, rgb(30, 20, 10));    // top row: the last given
  EXPECT_EQ(px[3 * 2] & 0xFFFFFF, rgb(30, 20, 10));   // bottom row: the first given
  EXPECT_EQ(px[3 * 2 + 1] & 0xFFFFFF, rgb(60, 50, 40));
  EXPECT_EQ(px[2 * 2] & 0xFFFFFF, rgb(60, 50, 40));
  // A start line beyond the four rows, or no data at all, sets nothing and returns 0.
  EXPECT_EQ(SetDIBits(screenDc, target, 9, 2, rows, src.info(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBits(screenDc, target, 0, 2, nullptr, src.info(), DIB_RGB_COLORS), 0);
  DeleteObject(target);
  ReleaseDC(nullptr, screenDc);
}

TEST_F(GdiBitmaps, StretchBltDoublesAndClipsAtNegativeCoordinates) {
  HWND hwnd = makeWindow(100, 100, 40, 40);
  HDC wdc = GetDC(hwnd);
  DibInfo d = dibInfo(4, -4, 32);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(wdc, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  // The sixteen pixels all differ, so a wrong source position shows up as a wrong colour.
  for (int i = 0; i < 16; ++i) px[i] = rgb(10 * i + 5, 255 - 10 * i, 100);
  HDC mem = CreateCompatibleDC(wdc);
  SelectObject(mem, dib);
  ASSERT_TRUE(StretchBlt(wdc, 10, 10, 8, 8, mem, 0, 0, 4, 4, SRCCOPY));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(screenPixel(110 + x, 110 + y), px[(y / 2) * 4 + x / 2]) << x << "," << y;
  // Negative destination: the visible part starts inside the source.
  ASSERT_TRUE(BitBlt(wdc, -2, -3, 4, 4, mem, 0, 0, SRCCOPY));
  // Two columns and three rows fall outside the window, so client (0, 0) shows source pixel (2,
  // 3). Only two pixels of that last row are visible, at 100 and 101.
  EXPECT_EQ(screenPixel(100, 100), px[3 * 4 + 2]);
  EXPECT_EQ(screenPixel(101, 100), px[3 * 4 + 3]);
  EXPECT_EQ(screenPixel(99, 100), 0u);   // outside the window
  EXPECT_EQ(screenPixel(102, 100), 0u);
  // Negative source: columns with no source pixel stay as they were.
  ASSERT_TRUE(BitBlt(wdc, 20, 20, 4, 1, mem, -1, 0, SRCCOPY));
  // Destination column 20 would need source column -1 and is left alone. Column 21 gets px[0] and
  // column 23 gets px[2]: the rest is not shifted to fill the gap.
  EXPECT_EQ(screenPixel(120, 120), 0u);
  EXPECT_EQ(screenPixel(121, 120), px[0]);
  EXPECT_EQ(screenPixel(123, 120), px[2]);
  // Mirrored stretch.
  ASSERT_TRUE(StretchBlt(wdc, 30, 0, -4, 1, mem, 0, 0, 4, 1, SRCCOPY));
  // A width of -4 from x = 30 covers columns 26 to 29, and the source runs backwards: px[0] lands
  // at 29 and px[3] at 26.
  EXPECT_EQ(screenPixel(100 + 26, 100), px[3]);
  EXPECT_EQ(screenPixel(100 + 29, 100), px[0]);
  DeleteDC(mem);
  DeleteObject(dib);
  ReleaseDC(hwnd, wdc);
}

// One row of three pixels goes from 32 bits to 8 and back, then the table is changed under the
// stored indices. The later steps reuse the same two DCs, so their order matters.
TEST_F(GdiBitmaps, ConversionsBetweenDepths) {
  HDC screenDc = GetDC(nullptr);
  // 32-bit source into an 8-bit DIB: nearest colour-table entry.
  DibInfo d8 = dibInfo(3, -1, 8);
  d8.colours[0] = RGBQUAD{0, 0, 0, 0};
  d8.colours[1] = RGBQUAD{0, 0, 200, 0};     // red 200
  d8.colours[2] = RGBQUAD{200, 0, 0, 0};     // blue 200
  // The unused entries are grey, which leaves entry 0 as the only black one and makes the nearest
  // match unambiguous.
  for (int i = 3; i < 256; ++i) d8.colours[i] = RGBQUAD{90, 90, 90, 0};
  void* b8 = nullptr;
  HBITMAP dib8 = CreateDIBSection(screenDc, d8.info(), DIB_RGB_COLORS, &b8, nullptr, 0);
  DibInfo d32 = dibInfo(3, -1, 32);
  void* b32 = nullptr;
  HBITMAP dib32 = CreateDIBSection(screenDc, d32.info(), DIB_RGB_COLORS, &b32, nullptr, 0);
  auto* p32 = static_cast<uint32_t*>(b32);
  p32[0] = rgb(250, 10, 10);
  p32[1] = rgb(0, 0, 160);
  p32[2] = rgb(5, 5, 5);
  HDC m8 = CreateCompatibleDC(screenDc), m32 = CreateCompatibleDC(screenDc);
  SelectObject(m8, dib8);
  SelectObject(m32, dib32);
  ASSERT_TRUE(BitBlt(m8, 0, 0, 3, 1, m32, 0, 0, SRCCOPY));
  auto* p8 = static_cast<uint8_t*>(b8);
  // (250, 10, 10) is closest to red 200, (0, 0, 160) to blue 200 and (5, 5, 5) to black, which
  // gives indices 1, 2 and 0.
  EXPECT_EQ(p8[0], 1);
  EXPECT_EQ(p8[1], 2);
  EXPECT_EQ(p8[2], 0);
  // Back to 32 bits through the table; and GetPixel reads colours.
  ASSERT_TRUE(BitBlt(m32, 0, 0, 3, 1, m8, 0, 0, SRCCOPY));
  EXPECT_EQ(p32[0] & 0xFFFFFF, rgb(200, 0, 0));
  // GetPixel gives a COLORREF with red in the low byte, hence RGB() here, while pixels in memory
  // have blue in the low byte and are compared with rgb().
  EXPECT_EQ(GetPixel(m8, 1, 0), RGB(0, 0, 200));
  // SetDIBColorTable changes what the same indices mean.
  RGBQUAD green{0, 255, 0, 0};
  // Only the table changes. p8[0] still holds index 1, so the next blit turns the first pixel from
  // red into green.
  EXPECT_EQ(SetDIBColorTable(m8, 1, 1, &green), 1u);
  RGBQUAD back{};
  EXPECT_EQ(GetDIBColorTable(m8, 1, 1, &back), 1u);
  EXPECT_EQ(quadRgb(back), rgb(0, 255, 0));
  ASSERT_TRUE(BitBlt(m32, 0, 0, 3, 1, m8, 0, 0, SRCCOPY));
  EXPECT_EQ(p32[0] & 0xFFFFFF, rgb(0, 255, 0));
  EXPECT_EQ(SetDIBColorTable(m32, 0, 1, &green), 0u);   // no colour table at 32 bits
  // Fills and raster operations without a source.
  RECT r{0, 0, 2, 1};
  // A system colour plus one may stand in for a brush handle; the one added keeps colour 0 from
  // looking like a null handle.
  EXPECT_TRUE(FillRect(m32, &r, (HBRUSH)(uintptr_t)(COLOR_BTNFACE + 1)));
  EXPECT_EQ(p32[0] & 0xFFFFFF, rgb(192, 192, 192));
  EXPECT_TRUE(PatBlt(m32, 1, 0, 1, 1, BLACKNESS));
  EXPECT_EQ(p32[1] & 0xFFFFFF, 0u);
  EXPECT_TRUE(PatBlt(m32, 0, 0, 3, 1, WHITENESS));
  EXPECT_EQ(p32[2] & 0xFFFFFF, 0xFFFFFFu);
  // The row was just painted white, so the black pixel below can only come from the brush selected
  // here.
  SelectObject(m32, GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(PatBlt(m32, 2, 0, 1, 1, PATCOPY));
  EXPECT_EQ(p32[2] & 0xFFFFFF, 0u);
  // The DCs go first, since a bitmap still selected into one can't be deleted.
  DeleteDC(m8);
  DeleteDC(m32);
  DeleteObject(dib8);
  DeleteObject(dib32);
  ReleaseDC(nullptr, screenDc);
}

// DIB data drawn straight onto a window: bottom-up sources count their
// source rectangle from the lower-left corner.
TEST_F(GdiBitmaps, DibsDrawnStraightToTheWindow) {
  HWND hwnd = makeWindow(0, 0, 40, 40);
  HDC wdc = GetDC(hwnd);
  // 2 x 3 bottom-up 32-bit DIB: memory rows bottom first.
  DibInfo d = dibInfo(2, 3, 32);
  uint32_t px[6] = {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), rgb(4, 0, 0), rgb(5, 0, 0), rgb(6, 0, 0)};
  // Image rows top to bottom: (5,6), (3,4), (1,2).
  ASSERT_EQ(StretchDIBits(wdc, 0, 0, 4, 6, 0, 0, 2, 3, px, d.info(), DIB_RGB_COLORS, SRCCOPY), 3);
  // The image is doubled, so screen (3, 1) shows image pixel (1, 0), colour 6, and (2, 5) shows
  // (1, 2), colour 2. The return value counts the three source lines, not the six rows drawn.
  EXPECT_EQ(screenPixel(0, 0), rgb(5, 0, 0));
  EXPECT_EQ(screenPixel(3, 1), rgb(6, 0, 0));
  EXPECT_EQ(screenPixel(2, 5), rgb(2, 0, 0));
  // The lower-left 1 x 1 source rectangle is pixel 1.
  ASSERT_TRUE(StretchDIBits(wdc, 10, 0, 1, 1, 0, 0, 1, 1, px, d.info(), DIB_RGB_COLORS, SRCCOPY));
  EXPECT_EQ(screenPixel(10, 0), rgb(1, 0, 0));
  // SetDIBitsToDevice with the whole image, then with only scan line 1 given.
  ASSERT_EQ(SetDIBitsToDevice(wdc, 20, 0, 2, 3, 0, 0, 0, 3, px, d.info(), DIB_RGB_COLORS), 3);
  EXPECT_EQ(screenPixel(20, 0), rgb(5, 0, 0));
  EXPECT_EQ(screenPixel(21, 2), rgb(2, 0, 0));
  ASSERT_EQ(SetDIBitsToDevice(wdc, 30, 0, 2, 3, 0, 0, 1, 1, px + 2, d.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(screenPixel(30, 1), rgb(3, 0, 0));
  EXPECT_EQ(screenPixel(30, 0), 0u);
  EXPECT_EQ(screenPixel(30, 2), 0u);
  // Bad DIB descriptions are refused.
  DibInfo bad = dibInfo(0, 3, 32);
  EXPECT_EQ(StretchDIBits(wdc, 0, 0, 1, 1, 0, 0, 1, 1, px, bad.info(), DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(SetDIBitsToDevice(wdc, 0, 0, 1, 1, 0, 0, 0, 1, px, bad.info(), DIB_RGB_COLORS), 0);
  ReleaseDC(hwnd, wdc);
}

// The coordinates lie at the ends of the int range, where a width or an offset sum no longer fits
// in 32 bits. Calls must clip to the 30 x 30 window or report failure, without overflow and
// without walking the whole distance.
TEST_F(GdiBitmaps, ExtremeCoordinatesAreHarmless) {
  HWND hwnd = makeWindow(0, 0, 30, 30);
  HDC wdc = GetDC(hwnd);
  const int big = 0x7FFFFFFF, small = (int)0x80000000;
  // The width of this rectangle is 4294967295, more than an int can hold.
  RECT huge{small, small, big, big};
  EXPECT_TRUE(FillRect(wdc, &huge, GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(screenPixel(29, 29), 0xFFFFFFu);
  EXPECT_TRUE(FrameRect(wdc, &huge, GetStockObject(BLACK_BRUSH)));
  EXPECT_TRUE(Rectangle(wdc, small, small, big, big));
  EXPECT_TRUE(DrawEdge(wdc, &huge, EDGE_RAISED, BF_RECT));
  EXPECT_TRUE(DrawFocusRect(wdc, &huge));
  // A line across the whole coordinate space is clipped, not walked.
  SelectObject(wdc, GetStockObject(BLACK_PEN));
  MoveToEx(wdc, small, small, nullptr);
  EXPECT_TRUE(LineTo(wdc, big, big));
  // Both ends lie on the diagonal, so clipping has to keep the slope exact: (10, 10) is on the
  // line and its neighbour (11, 10) is not.
  EXPECT_EQ(screenPixel(10, 10), 0u);
  EXPECT_EQ(screenPixel(11, 10), 0xFFFFFFu);
  // The origin is added to a drawing coordinate, and this sum passes the int range, so the pixel
  // counts as outside. The origin is set back afterwards because the calls that follow use the
  // same DC.
  SetViewportOrgEx(wdc, big, big, nullptr);
  EXPECT_EQ(SetPixel(wdc, big, big, 0), CLR_INVALID);
  SetViewportOrgEx(wdc, 0, 0, nullptr);
  HDC mem = CreateCompatibleDC(wdc);
  // Sizes of 0x7FFFFFFF are refused. A source of 1 << 27 on each side is accepted, even though mem
  // holds just one pixel.
  EXPECT_FALSE(BitBlt(wdc, big, big, big, big, mem, small, small, SRCCOPY));
  EXPECT_FALSE(StretchBlt(wdc, 0, 0, big, big, mem, 0, 0, 1, 1, SRCCOPY));
  EXPECT_TRUE(StretchBlt(wdc, 0, 0, 10, 10, mem, 0, 0, 1 << 27, 1 << 27, SRCCOPY));
  HFONT underlined = CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 1, 1, 0, 0, 0, 0, 0, "MS Sans Serif");
  SelectObject(wdc, underlined);
  // The text starts at the lowest int and, even at 100 pixels a letter, would advance only ten
  // million, still far left of the window. The underline must be clipped along with the letters.
  std::string longText(100000, 'W');
  EXPECT_TRUE(TextOut(wdc, small, 5, longText.c_str(), (int)longText.size()));
  SelectObject(wdc, GetStockObject(SYSTEM_FONT));
  DeleteObject(underlined);
  EXPECT_TRUE(TextOut(wdc, big, small, "far away", 8));
  RECT text = huge;
  EXPECT_GT(DrawText(wdc, "far away", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
  DeleteDC(mem);
  ReleaseDC(hwnd, wdc);
}

// The bitmap passes through its states in order: selected, put back, deleted, then used again as a
// stale handle. Later calls repeat this for DCs.
TEST_F(GdiBitmaps, ObjectLifetimesAndBadHandles) {
  HDC screenDc = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screenDc);
  BITMAP bm{};
  // A fresh memory DC holds a 1x1 monochrome bitmap.
  HBITMAP dib = CreateCompatibleBitmap(screenDc, 8, 8);
  // SelectObject returns the object it replaces. That handle is needed to take dib out of the DC
  // again.
  HGDIOBJ stock = SelectObject(mem, dib);
  ASSERT_NE(stock, nullptr);
  ASSERT_EQ(GetObject(stock, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // Selected objects cannot be deleted; once deselected they can, once.
  EXPECT_FALSE(DeleteObject(dib));
  HDC other = CreateCompatibleDC(screenDc);
  // The refusal must leave dib in mem, which the next call confirms by getting it back.
  EXPECT_EQ(SelectObject(other, dib), nullptr);   // a bitmap lives in one DC at a time
  EXPECT_EQ(SelectObject(mem, stock), dib);
  EXPECT_TRUE(DeleteObject(dib));
  EXPECT_FALSE(DeleteObject(dib));
  // After deletion the handle is refused by SelectObject and GetObject alike.
  EXPECT_EQ(SelectObject(mem, dib), nullptr);
  EXPECT_EQ(GetObject(dib, sizeof bm, &bm), 0);
  // Stock objects survive deletion.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  // Without a buffer, GetObject returns the size it would need, so a non-zero result shows that
  // the handle is still valid.
  EXPECT_NE(GetObject(GetStockObject(SYSTEM_FONT), 0, nullptr), 0);
  // Bad and deleted DCs.
  HDC bogus = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x12345678));
  RECT r{0, 0, 4, 4};
  // An unknown DC must be refused both as destination and as source. The failure value depends on
  // the call: FALSE, 0 or null.
  EXPECT_FALSE(BitBlt(bogus, 0, 0, 1, 1, mem, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(mem, 0, 0, 1, 1, bogus, 0, 0, SRCCOPY));
  EXPECT_EQ(FillRect(bogus, &r, GetStockObject(BLACK_BRUSH)), 0);
  EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_BRUSH)), nullptr);
  EXPECT_EQ(GetDeviceCaps(bogus, BITSPIXEL), 0);
  EXPECT_FALSE(TextOut(bogus, 0, 0, "x", 1));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_FALSE(DeleteDC(other));
  EXPECT_FALSE(PatBlt(other, 0, 0, 1, 1, BLACKNESS));
  // An unknown window gets no DC, whereas a null window means the whole screen.
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777))), nullptr);
  // Capabilities of the true-colour display.
  EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 32);
  // mem holds its monochrome bitmap again at this point, yet reports 32 bits: the capabilities
  // describe the display and not the selected bitmap.
  EXPECT_EQ(GetDeviceCaps(mem, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(mem, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(mem, HORZRES), 1024);
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(128, 128, 128));
  DeleteDC(mem);
  ReleaseDC(nullptr, screenDc);
}

TEST_F(GdiBitmaps, WindowDcDrawsAtTheClientOriginAndClips) {
  // The window covers screen columns 50 to 69 and rows 60 to 69, so the pixels tested next lie
  // just inside and just outside its edges.
  HWND hwnd = makeWindow(50, 60, 20, 10);
  HDC wdc = GetDC(hwnd);
  RECT big{-100, -100, 100, 100};
  ASSERT_TRUE(FillRect(wdc, &big, GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(screenPixel(50, 60), 0xFFFFFFu);
  EXPECT_EQ(screenPixel(69, 69), 0xFFFFFFu);
  EXPECT_EQ(screenPixel(70, 65), 0u);
  EXPECT_EQ(screenPixel(49, 65), 0u);
  // Viewport origin and clip rectangle.
  SetViewportOrgEx(wdc, 5, 5, nullptr);
  // The clip rectangle counts from the viewport origin. With the origin at (5, 5) it covers client
  // 5 and 6, which is screen 55 to 56 by 65 to 66; the larger fill below leaves 54 and 57 white.
  IntersectClipRect(wdc, 0, 0, 2, 2);
  RECT r{-5, -5, 20, 20};
  FillRect(wdc, &r, GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(screenPixel(55, 65), 0u);
  EXPECT_EQ(screenPixel(56, 66), 0u);
  EXPECT_EQ(screenPixel(57, 65), 0xFFFFFFu);
  EXPECT_EQ(screenPixel(54, 65), 0xFFFFFFu);
  // Only the clipping is lifted; the viewport origin stays, so (10, 0) lands on screen at 50 + 5 +
  // 10 = 65 and 60 + 5 = 65.
  SelectClipRgnNull(wdc);
  SetPixel(wdc, 10, 0, RGB(1, 2, 3));
  EXPECT_EQ(screenPixel(65, 65), rgb(1, 2, 3));
  EXPECT_EQ(GetPixel(wdc, 10, 0), RGB(1, 2, 3));
  // The screen DC reads the composed screen.
  HDC sdc = GetDC(nullptr);
  EXPECT_EQ(GetPixel(sdc, 65, 65), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(sdc, 0, 0), RGB(0, 0, 0));
  ReleaseDC(nullptr, sdc);
  ReleaseDC(hwnd, wdc);
  // A DC of a destroyed window draws nothing and reports failure.
  HDC stale = GetDC(hwnd);
  DestroyWindow(hwnd);
  EXPECT_EQ(FillRect(stale, &r, GetStockObject(BLACK_BRUSH)), 0);
  ReleaseDC(hwnd, stale);
}

TEST_F(GdiBitmaps, DrawEdgeAndFocusRectUseTheClassicScheme) {
  HDC screenDc = GetDC(nullptr);
  DibInfo d = dibInfo(10, -10, 32);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screenDc, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC mem = CreateCompatibleDC(screenDc);
  SelectObject(mem, dib);
  // The DIB is top-down and ten pixels wide, so y * 10 + x finds a pixel directly in its memory.
  auto px = [&](int x, int y) { return static_cast<uint32_t*>(bits)[y * 10 + x] & 0xFFFFFF; };
  RECT r{0, 0, 10, 10};
  // The edge is two pixels thick: the outer ring is at 0 and 9, the inner one at 1 and 8. Left and
  // top are lit and right and bottom shaded; the sunken form below swaps the roles.
  ASSERT_TRUE(DrawEdge(mem, &r, EDGE_RAISED, BF_RECT));
  EXPECT_EQ(px(0, 0), rgb(192, 192, 192));   // outer light
  EXPECT_EQ(px(9, 9), 0u);                   // outer dark shadow
  EXPECT_EQ(px(1, 1), 0xFFFFFFu);            // inner highlight
  EXPECT_EQ(px(8, 8), rgb(128, 128, 128));   // inner shadow
  r = RECT{0, 0, 10, 10};
  ASSERT_TRUE(DrawEdge(mem, &r, EDGE_SUNKEN, BF_RECT));
  EXPECT_EQ(px(0, 0), rgb(128, 128, 128));
  EXPECT_EQ(px(9, 9), 0xFFFFFFu);
  EXPECT_EQ(px(1, 1), 0u);
  // A focus rectangle is a dotted inversion that a second call removes.
  PatBlt(mem, 0, 0, 10, 10, WHITENESS);
  RECT f{2, 2, 8, 8};
  ASSERT_TRUE(DrawFocusRect(mem, &f));
  int inverted = 0;
  for (int x = 2; x < 8; ++x) inverted += px(x, 2) == 0;
  // The top side covers columns 2 to 7, as the right bound is exclusive, and every second pixel is
  // inverted, three of six. The inside is not touched.
  EXPECT_EQ(inverted, 3);
  EXPECT_EQ(px(4, 4), 0xFFFFFFu);
  DrawFocusRect(mem, &f);
  for (int x = 2; x < 8; ++x) EXPECT_EQ(px(x, 2), 0xFFFFFFu);
  // Lines with pens.
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(mem, pen);
  MoveToEx(mem, 0, 9, nullptr);
  LineTo(mem, 5, 9);
  EXPECT_EQ(px(0, 9), rgb(255, 0, 0));
  EXPECT_EQ(px(4, 9), rgb(255, 0, 0));
  EXPECT_EQ(px(5, 9), 0xFFFFFFu);   // the end point is not drawn
  // The pen has to leave the DC before it can be deleted.
  SelectObject(mem, oldPen);
  DeleteObject(pen);
  DeleteDC(mem);
  DeleteObject(dib);
  ReleaseDC(nullptr, screenDc);
}

}  // namespace
