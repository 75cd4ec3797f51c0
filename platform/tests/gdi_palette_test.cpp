// Palettes and the emulated 256-colour display.
#include "gdi_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gditest;
using thalos::harness::screenPixel;

namespace {

// Gives each test that uses this fixture a freshly reset 256-colour display of 640 by 480. The
// true-colour test at the end does its own reset instead.
class GdiPalette8 : public ::testing::Test {
 protected:
  void SetUp() override {
    thalos::harness::Config c;
    c.screenDepth = 8;
    c.screenWidth = 640;
    c.screenHeight = 480;
    thalos::harness::reset(c);
  }
};

// LOGPALETTE ends in an array declared with one entry, so the real entries need a larger raw
// block. The size already includes that one entry, which leaves room for one more than is used.
// The result owns the memory, so a LOGPALETTE pointer into it is valid only while the vector
// lives.
std::vector<BYTE> logPaletteBlock(const std::vector<PALETTEENTRY>& entries) {
  std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * entries.size());
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = (WORD)entries.size();
  for (size_t i = 0; i < entries.size(); ++i) lp->palPalEntry[i] = entries[i];
  return block;
}

// The block is freed on return, so the palette handle must not depend on it afterwards.
HPALETTE makePalette(const std::vector<PALETTEENTRY>& entries) {
  std::vector<BYTE> block = logPaletteBlock(entries);
  return CreatePalette(reinterpret_cast<LOGPALETTE*>(block.data()));
}

// Red equals the index, so no two entries are alike and a shifted mapping is noticed. Entry 100,
// for example, is (100, 155, 57).
PALETTEENTRY gradient(int i) { return PALETTEENTRY{(BYTE)i, (BYTE)(255 - i), (BYTE)(i / 2 + 7), 0}; }

TEST_F(GdiPalette8, DisplayReportsPaletteCapabilitiesAndStaticColours) {
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
  EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
  // These are the static colours, ten at each end of the system palette, which leaves 236 entries
  // for applications.
  EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), 20);
  // With no buffer the call only reports the number of entries.
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 0, nullptr), 256u);
  PALETTEENTRY sys[256];
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
  struct Static {
    int index;
    int r, g, b;
  } statics[] = {{0, 0, 0, 0},         {1, 128, 0, 0},       {7, 192, 192, 192},   {8, 192, 220, 192},
                 {9, 166, 202, 240},   {246, 255, 251, 240}, {247, 160, 160, 164}, {248, 128, 128, 128},
                 {249, 255, 0, 0},     {252, 0, 0, 255},     {255, 255, 255, 255}};
  for (const Static& s : statics) {
    EXPECT_EQ(rgb(sys[s.index].peRed, sys[s.index].peGreen, sys[s.index].peBlue), rgb(s.r, s.g, s.b)) << s.index;
  }
  // The video saver's depth probe: a bitmap compatible with the screen.
  HBITMAP probe = CreateCompatibleBitmap(dc, 16, 16);
  BITMAP bm{};
  ASSERT_EQ(GetObject(probe, sizeof bm, &bm), (int)sizeof bm);
  // Planes times bits per pixel gives the depth of the display the bitmap was made for.
  EXPECT_EQ(bm.bmPlanes * bm.bmBitsPixel, 8);
  DeleteObject(probe);
  EXPECT_EQ(GetSystemPaletteUse(dc), (UINT)SYSPAL_STATIC);
  ReleaseDC(nullptr, dc);
}

// The saver's surface: an identity palette (statics at 0-9 and 246-255,
// PC_RESERVED in between) realized into the window, an 8-bit DIB whose colour
// table follows it, and palette animation of already drawn pixels.
TEST_F(GdiPalette8, IdentityPaletteRealizationAndAnimation) {
  HWND hwnd = makeWindow(0, 0, 320, 200);
  HDC wdc = GetDC(hwnd);
  std::vector<PALETTEENTRY> entries(256);
  PALETTEENTRY sys[256];
  // The static colours are read from the display instead of being written out, so the first and
  // last ten logical entries match the system's exactly and need no entries of their own.
  GetSystemPaletteEntries(wdc, 0, 256, sys);
  for (int i = 0; i < 256; ++i) {
    if (i < 10 || i >= 246) entries[i] = PALETTEENTRY{sys[i].peRed, sys[i].peGreen, sys[i].peBlue, 0};
    else entries[i] = PALETTEENTRY{gradient(i).peRed, gradient(i).peGreen, gradient(i).peBlue, PC_RESERVED};
  }
  HPALETTE pal = makePalette(entries);
  ASSERT_NE(pal, nullptr);
  WORD count = 0;
  // For a palette, GetObject returns only a WORD with the number of entries.
  EXPECT_EQ(GetObject(pal, sizeof count, &count), (int)sizeof(WORD));
  EXPECT_EQ(count, 256);
  // FALSE selects it as a foreground palette, which may change the system palette. The returned
  // handle is needed later to take this one out again.
  HPALETTE previous = SelectPalette(wdc, pal, FALSE);
  EXPECT_NE(previous, nullptr);
  // Counts the entries that were newly placed: 256 less the 20 that match static colours.
  EXPECT_EQ(RealizePalette(wdc), 236u);
  GetSystemPaletteEntries(wdc, 0, 256, sys);
  // Logical entry i must sit at system entry i. The later checks depend on it, since they treat
  // logical, DIB and system indices as the same number.
  for (int i = 10; i < 246; ++i) {
    ASSERT_EQ(rgb(sys[i].peRed, sys[i].peGreen, sys[i].peBlue),
              rgb(gradient(i).peRed, gradient(i).peGreen, gradient(i).peBlue))
        << i;
  }
  // A top-down DIB with the same colours, every index once per row.
  DibInfo d = dibInfo(256, -4, 8);
  // RGBQUAD stores blue first and PALETTEENTRY red first, so the fields are swapped by name.
  for (int i = 0; i < 256; ++i) d.colours[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(wdc, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  // A row of 256 bytes is already a multiple of 4, so there is no padding and y * 256 + x finds
  // the pixel.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) static_cast<uint8_t*>(bits)[y * 256 + x] = (uint8_t)x;
  HDC mem = CreateCompatibleDC(wdc);
  HGDIOBJ oldBitmap = SelectObject(mem, dib);
  ASSERT_TRUE(BitBlt(wdc, 0, 0, 256, 4, mem, 0, 0, SRCCOPY));
  for (int x = 0; x < 256; ++x) ASSERT_EQ(screenPixel(x, 2), quadRgb(d.colours[x])) << x;
  // Animating a PC_RESERVED entry changes pixels already on the screen.
  PALETTEENTRY hot{250, 20, 30, PC_RESERVED};
  // Nothing is drawn again here. The stored pixels keep index 100 and only the colour behind it
  // changes, so screenPixel must look up the palette at the time it is asked.
  ASSERT_TRUE(AnimatePalette(pal, 100, 1, &hot));
  EXPECT_EQ(screenPixel(100, 1), rgb(250, 20, 30));
  EXPECT_EQ(screenPixel(101, 1), quadRgb(d.colours[101]));
  // Entries without PC_RESERVED do not animate.
  PALETTEENTRY no{1, 2, 3, 0};
  // The call returns success even though it skips the entry, so the entry and the screen have to
  // be checked separately.
  ASSERT_TRUE(AnimatePalette(pal, 5, 1, &no));
  PALETTEENTRY got{};
  GetPaletteEntries(pal, 5, 1, &got);
  EXPECT_EQ(rgb(got.peRed, got.peGreen, got.peBlue), rgb(sys[5].peRed, sys[5].peGreen, sys[5].peBlue));
  EXPECT_EQ(screenPixel(5, 1), quadRgb(d.colours[5]));
  // The palette is selected: it cannot be deleted until it is deselected.
  EXPECT_FALSE(DeleteObject(pal));
  SelectPalette(wdc, previous, FALSE);
  EXPECT_TRUE(DeleteObject(pal));
  SelectObject(mem, oldBitmap);
  DeleteDC(mem);
  DeleteObject(dib);
  ReleaseDC(hwnd, wdc);
}

TEST_F(GdiPalette8, RealizationCollapsesOntoStaticsAndHonoursFlags) {
  HWND hwnd = makeWindow(0, 0, 50, 50);
  HDC wdc = GetDC(hwnd);
  struct Case {
    const char* name;
    std::vector<PALETTEENTRY> entries;
    // The count RealizePalette should return, which leaves out entries that found a match among
    // the static colours or use PC_EXPLICIT.
    UINT mapped;
    int firstNew;   // system entry 10 shows this logical entry (-1: unchanged)
  } cases[] = {
      {"static colours collapse", {{0, 0, 0, 0}, {255, 0, 0, 0}, {12, 34, 56, 0}}, 1, 2},
      {"no-collapse takes its own entry", {{255, 0, 0, PC_NOCOLLAPSE}, {12, 34, 56, 0}}, 2, 0},
      {"reserved takes its own entry", {{255, 255, 255, PC_RESERVED}}, 1, 0},
      {"explicit indexes the system palette", {{7, 0, 0, PC_EXPLICIT}, {249, 0, 0, PC_EXPLICIT}}, 0, -1},
  };
  // In the first case black and red already exist as static colours, so only (12, 34, 56) takes a
  // new entry, the first free one at 10. PC_NOCOLLAPSE and PC_RESERVED prevent that sharing, so
  // red or white gets entry 10 itself. Entry 10 is handed out anew in each of these rounds, as the
  // previous palette has been deselected and deleted.
  for (const Case& c : cases) {
    PALETTEENTRY before[256];
    // Taken before realizing because the PC_EXPLICIT case must leave entry 10 with whatever the
    // case before it put there.
    GetSystemPaletteEntries(wdc, 0, 256, before);
    HPALETTE pal = makePalette(c.entries);
    HPALETTE old = SelectPalette(wdc, pal, FALSE);
    EXPECT_EQ(RealizePalette(wdc), c.mapped) << c.name;
    PALETTEENTRY sys[256];
    GetSystemPaletteEntries(wdc, 0, 256, sys);
    if (c.firstNew >= 0) {
      const PALETTEENTRY& e = c.entries[(size_t)c.firstNew];
      EXPECT_EQ(rgb(sys[10].peRed, sys[10].peGreen, sys[10].peBlue), rgb(e.peRed, e.peGreen, e.peBlue)) << c.name;
    } else {
      EXPECT_EQ(rgb(sys[10].peRed, sys[10].peGreen, sys[10].peBlue),
                rgb(before[10].peRed, before[10].peGreen, before[10].peBlue))
          << c.name;
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sys[i].peRed, before[i].peRed) << c.name << " static " << i;
    SelectPalette(wdc, old, FALSE);
    DeleteObject(pal);
  }
  // A background realization leaves the system palette alone.
  HPALETTE pal = makePalette({{1, 2, 3, PC_RESERVED}});
  SelectPalette(wdc, pal, TRUE);
  // Selected with TRUE, the palette is a background one. Even its PC_RESERVED entry gets no system
  // entry, so the count is 0.
  EXPECT_EQ(RealizePalette(wdc), 0u);
  // The palette has a single entry, so any colour is nearest to index 0.
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(0, 0, 0)), 0u);
  ReleaseDC(hwnd, wdc);
}

TEST_F(GdiPalette8, DirectColourAndForeignTablesMapToNearestSystemColour) {
  HWND hwnd = makeWindow(0, 0, 50, 50);
  HDC wdc = GetDC(hwnd);
  // A colour-table DIB whose colours are not realized: nearest system colours.
  DibInfo d = dibInfo(2, 1, 8);
  d.colours[0] = RGBQUAD{5, 5, 250, 0};       // near red
  d.colours[1] = RGBQUAD{190, 190, 190, 0};   // near the light grey
  // One row of two 8-bit pixels, padded to the 4 bytes a DIB row needs.
  uint8_t idx[4] = {0, 1, 0, 0};
  ASSERT_EQ(SetDIBitsToDevice(wdc, 0, 0, 2, 1, 0, 0, 0, 1, idx, d.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(screenPixel(0, 0), rgb(255, 0, 0));
  EXPECT_EQ(screenPixel(1, 0), rgb(192, 192, 192));
  // 16-bit data onto the 8-bit display through a compatible bitmap.
  HBITMAP bm = CreateCompatibleBitmap(wdc, 2, 1);
  DibInfo d16 = dibInfo(2, 1, 16);
  // 0x001E is blue 30 of 31, which widens to 247 and is nearest to the static (0, 0, 255). Two
  // 16-bit pixels fill exactly 4 bytes, so no padding is needed.
  uint16_t px[2] = {0x001E, 0x7FFF};   // almost pure blue, white
  ASSERT_EQ(SetDIBits(wdc, bm, 0, 1, px, d16.info(), DIB_RGB_COLORS), 1);
  HDC mem = CreateCompatibleDC(wdc);
  SelectObject(mem, bm);
  // Goes to the second row so the results of the first transfer stay in place.
  BitBlt(wdc, 0, 1, 2, 1, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(screenPixel(0, 1), rgb(0, 0, 255));
  EXPECT_EQ(screenPixel(1, 1), rgb(255, 255, 255));
  // Solid brushes land on the nearest system colour too.
  HBRUSH br = CreateSolidBrush(RGB(0, 120, 130));
  RECT r{0, 2, 2, 3};
  FillRect(wdc, &r, br);
  // The brush colour is 8 off in green and 2 off in blue from the static (0, 128, 128).
  EXPECT_EQ(screenPixel(0, 2), rgb(0, 128, 128));
  DeleteObject(br);
  // The bitmap is still selected into this DC, so the DC has to go first.
  DeleteDC(mem);
  DeleteObject(bm);
  ReleaseDC(hwnd, wdc);
}

// Through a DC with a realized palette, colours match that palette's entries,
// even where a static colour would be closer.
TEST_F(GdiPalette8, ColoursMatchTheDcsRealizedPalette) {
  HWND hwnd = makeWindow(0, 0, 50, 50);
  HDC wdc = GetDC(hwnd);
  HPALETTE pal = makePalette({{0, 100, 0, PC_RESERVED}, {200, 50, 50, PC_RESERVED}});
  SelectPalette(wdc, pal, FALSE);
  ASSERT_EQ(RealizePalette(wdc), 2u);
  HBITMAP bm = CreateCompatibleBitmap(wdc, 2, 1);
  DibInfo d16 = dibInfo(2, 1, 16);
  // Full green would match the static (0, 255, 0) exactly, yet the realized palette must win and
  // give (0, 100, 0). Likewise full red becomes (200, 50, 50).
  uint16_t px[2] = {0x03E0, 0x7C00};   // pure green, pure red
  ASSERT_EQ(SetDIBits(wdc, bm, 0, 1, px, d16.info(), DIB_RGB_COLORS), 1);
  HDC mem = CreateCompatibleDC(wdc);
  HGDIOBJ old = SelectObject(mem, bm);
  BitBlt(wdc, 0, 0, 2, 1, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(screenPixel(0, 0), rgb(0, 100, 0));
  EXPECT_EQ(screenPixel(1, 0), rgb(200, 50, 50));
  // The same data through a DC with the default palette: nearest system colour.
  HDC plain = GetDC(hwnd);
  ASSERT_EQ(SetDIBits(plain, bm, 0, 1, px, d16.info(), DIB_RGB_COLORS), 1);
  BitBlt(plain, 0, 1, 2, 1, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(screenPixel(0, 1), rgb(0, 255, 0));
  EXPECT_EQ(screenPixel(1, 1), rgb(255, 0, 0));
  ReleaseDC(hwnd, plain);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bm);
  ReleaseDC(hwnd, wdc);
}

// The video saver: 236 PC_RESERVED entries realized into 10..245, a bottom-up
// 8-bit canvas copied through SetDIBits into a compatible bitmap.
TEST_F(GdiPalette8, VideoSaverCanvasShowsItsPalette) {
  HWND hwnd = makeWindow(0, 0, 640, 480);
  HDC wdc = GetDC(hwnd);
  std::vector<PALETTEENTRY> entries(236);
  // Green wraps at 256: entry 100 gets 3 * 100 = 300, stored as 44. The check below applies the
  // same wrap with & 0xFF.
  for (int i = 0; i < 236; ++i) entries[i] = PALETTEENTRY{(BYTE)(i + 10), (BYTE)(3 * i), 77, PC_RESERVED};
  HPALETTE pal = makePalette(entries);
  SelectPalette(wdc, pal, FALSE);
  EXPECT_EQ(RealizePalette(wdc), 236u);
  DibInfo d = dibInfo(236, 2, 8);
  // The table is shifted by 10 because logical entry i is realized at system entry 10 + i. Canvas
  // indices thus equal system indices.
  for (int i = 0; i < 236; ++i) d.colours[10 + i] = RGBQUAD{77, (BYTE)(3 * i), (BYTE)(i + 10), 0};
  // 236 is a multiple of 4, so rows need no padding. Both rows get the same content, which makes
  // the bottom-up order irrelevant to the check.
  std::vector<uint8_t> canvas(236 * 2);
  for (int x = 0; x < 236; ++x) canvas[x] = canvas[236 + x] = (uint8_t)(10 + x);
  HBITMAP bm = CreateCompatibleBitmap(wdc, 236, 2);
  HDC mem = CreateCompatibleDC(wdc);
  SelectObject(mem, bm);
  ASSERT_EQ(SetDIBits(wdc, bm, 0, 2, canvas.data(), d.info(), DIB_RGB_COLORS), 2);
  ASSERT_TRUE(BitBlt(wdc, 0, 0, 236, 2, mem, 0, 0, SRCCOPY));
  for (int x = 0; x < 236; ++x) ASSERT_EQ(screenPixel(x, 1), rgb(x + 10, (3 * x) & 0xFF, 77)) << x;
  DeleteDC(mem);
  DeleteObject(bm);
  ReleaseDC(hwnd, wdc);
}

TEST(GdiPalette, TrueColourDisplayKeepsPalettesLogical) {
  thalos::harness::reset();
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 0);
  HPALETTE pal = makePalette({{10, 20, 30, 0}, {200, 100, 50, 0}, {0, 0, 250, 0}});
  // Off by 10 in each channel from entry 1 and much further from the other two.
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(190, 110, 40)), 1u);
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(0, 0, 255)), 2u);
  PALETTEENTRY e{1, 1, 1, 0};
  // Starts at the last of three entries and asks for five. The count has to be cut to 1 before the
  // source is read, because only one entry is passed in.
  EXPECT_EQ(SetPaletteEntries(pal, 2, 5, &e), 1u);   // only one entry fits
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
  // DIB_PAL_COLORS: the colour table indexes the DC's palette.
  HDC mem = CreateCompatibleDC(dc);
  // Must come before CreateDIBSection, which resolves the palette indices through this DC.
  SelectPalette(mem, pal, FALSE);
  DibInfo d = dibInfo(1, 1, 8);
  // With DIB_PAL_COLORS the colour table holds 16-bit palette indices instead of RGBQUAD values,
  // so the same memory is viewed as WORDs.
  auto* indices = reinterpret_cast<WORD*>(d.colours);
  indices[0] = 1;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, d.info(), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  SelectObject(mem, dib);
  // Nothing is written to the bits, so the pixel is expected to hold index 0. That leads to table
  // entry 0, which names palette entry 1, the colour (200, 100, 50).
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(200, 100, 50));
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  // Deleting the DC releases both the DIB and the palette, which are still selected into it, so
  // they can be deleted next.
  DeleteDC(mem);
  DeleteObject(dib);
  DeleteObject(pal);
  ReleaseDC(nullptr, dc);
}

}  // namespace
