// Fonts and text: face lookup, metrics, quality, alignment, DrawText.
#include "gdi/gdi_internal.h"
#include "gdi_test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace gditest;

namespace {

// Draws text through GDI into a DIB section and checks the result by reading its pixels straight
// from memory. Each test fills a Canvas, selects a font into its DC, draws, then looks at single
// values or at the bounding box that ink returns. DC state such as the font, alignment and
// background mode carries over from one draw to the next, so the order of calls within a test
// matters. The fixture resets the harness before each test and turns font lookup back on
// afterwards.
struct Canvas {
  HDC screen = nullptr;
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  void* bits = nullptr;
  int w = 0, h = 0, bpp = 32;
  DibInfo info;

  Canvas(int width, int height, int depth = 32, const RGBQUAD* table = nullptr) : w(width), h(height), bpp(depth) {
    screen = GetDC(nullptr);
    // The negative height makes the DIB top-down, so row y starts at y * stride() in value and
    // fill.
    info = dibInfo(w, -h, bpp);
    // Copies the full 256 entries, so a caller's table must be that long.
    if (table) std::memcpy(info.colours, table, sizeof info.colours);
    dib = CreateDIBSection(screen, info.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(screen);
    oldBitmap = SelectObject(dc, dib);
  }
  ~Canvas() {
    // The bitmap has to leave the DC before DeleteObject, which cannot delete a selected one.
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    DeleteObject(dib);
    ReleaseDC(nullptr, screen);
  }
  // DIB rows are padded to whole 32-bit units: 10 pixels at 8 bpp are 80 bits, which round up to 3
  // units, or 12 bytes.
  int stride() const { return ((w * bpp + 31) / 32) * 4; }
  uint32_t value(int x, int y) const {
    const uint8_t* row = static_cast<const uint8_t*>(bits) + (size_t)y * stride();
    // At 8 bpp the result is a table index, not a colour.
    if (bpp == 8) return row[x];
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    // Drops the unused top byte, so that whatever drawing leaves there cannot make equal colours
    // differ.
    return v & 0xFFFFFF;
  }
  // Writes memory directly, without GDI's colour matching: at 8 bpp v is the table index itself.
  void fill(uint32_t v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* row = static_cast<uint8_t*>(bits) + (size_t)y * stride();
        if (bpp == 8) row[x] = (uint8_t)v;
        else std::memcpy(row + 4 * x, &v, 4);
      }
  }
  // Bounding box of pixels that differ from `background`; count in *n.
  RECT ink(uint32_t background, int* n = nullptr) const {
    // Starts inside out so that the first differing pixel sets all four sides. A lone pixel at (5,
    // 3) gives {5, 3, 6, 4}, with right and bottom exclusive; with no ink the box stays {w, h, -1,
    // -1}.
    RECT r{w, h, -1, -1};
    int count = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (value(x, y) != background) {
          ++count;
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    if (n) *n = count;
    return r;
  }
};

HFONT bannerFont(const char* face = "Comic Sans MS", int quality = NONANTIALIASED_QUALITY, int weight = 400) {
  // A positive height asks for a cell 24 pixels tall, internal leading included.
  return CreateFont(24, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality,
                    VARIABLE_PITCH, face);
}

class GdiText : public ::testing::Test {
 protected:
  void SetUp() override { thalos::harness::reset(); }
  // The switch is global to the GDI code, so it is put back even when a test stops early.
  void TearDown() override { thalos::gdi::setFontLookupDisabledForTests(false); }
};

// The saver's banner: height 24, non-antialiased, yellow on an 8-bit DIB. Every
// drawn pixel is the table entry nearest to yellow.
TEST_F(GdiText, BannerTextInAnEightBitDibUsesTheNearestTableEntry) {
  RGBQUAD table[256];
  for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{(BYTE)i, (BYTE)i, (BYTE)i, 0};   // grey ramp
  // RGBQUAD lists blue first, so this is red 230, green 240, blue 20. Its squared distance to
  // (255, 255, 0) is 625 + 225 + 400 = 1250; entry 78 is off by 55 in green alone, which makes
  // 3025.
  table[77] = RGBQUAD{20, 240, 230, 0};    // a dull yellow: the nearest to pure yellow
  table[78] = RGBQUAD{0, 200, 255, 0};     // orange-ish, farther away
  Canvas c(400, 40, 8, table);
  c.fill(3);
  HFONT font = bannerFont();
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(c.dc, font);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, RGB(255, 255, 0));
  const char* text = "Installation terminée ! Bildschirmschoner";
  SIZE size{};
  // The length counts bytes, not letters: in UTF-8 the é takes two.
  ASSERT_TRUE(GetTextExtentPoint32(c.dc, text, (int)strlen(text), &size));
  EXPECT_GT(size.cx, 200);
  // Puts the bottom of the text cell on the last row of the canvas.
  ASSERT_TRUE(TextOut(c.dc, 5, 40 - size.cy, text, (int)strlen(text)));
  std::set<uint32_t> seen;
  int drawn = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      seen.insert(c.value(x, y));
      drawn += c.value(x, y) == 77;
    }
  // Only the background and the nearest entry may occur; smoothed edges would have brought in
  // other indexes.
  EXPECT_EQ(seen, (std::set<uint32_t>{3, 77}));
  EXPECT_GT(drawn, 300);
  SelectObject(c.dc, old);
  DeleteObject(font);
}

TEST_F(GdiText, QualityDecidesAntialiasing) {
  struct Case {
    int quality;
    bool twoColours;
  } cases[] = {{NONANTIALIASED_QUALITY, true}, {ANTIALIASED_QUALITY, false}, {DEFAULT_QUALITY, false}};
  for (const Case& k : cases) {
    Canvas c(200, 40);
    c.fill(0);
    HFONT font = bannerFont("Comic Sans MS", k.quality);
    SelectObject(c.dc, font);
    SetBkMode(c.dc, TRANSPARENT);
    SetTextColor(c.dc, RGB(255, 255, 255));
    ASSERT_TRUE(TextOut(c.dc, 2, 2, "Oxygen awl", 10));
    std::set<uint32_t> seen;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) seen.insert(c.value(x, y));
    // Hard edges leave just background and text colour, while smoothing adds shades between them.
    if (k.twoColours) EXPECT_EQ(seen.size(), 2u) << "quality " << k.quality;
    else EXPECT_GT(seen.size(), 4u) << "quality " << k.quality;
    // The stock font takes its place first, so that the font is no longer selected when it is
    // deleted.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
}

TEST_F(GdiText, MetricsFollowTheRequestedHeight) {
  Canvas c(10, 10);
  struct Case {
    int height;
    int cell;   // expected tmHeight, or 0: expect character height -height
  } cases[] = {{24, 24}, {13, 13}, {-20, 0}, {-11, 0}};
  for (const Case& k : cases) {
    HFONT font = CreateFont(k.height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY,
                            VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    SelectObject(c.dc, font);
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
    // A positive height is compared with the whole cell, a negative one with the cell less its
    // internal leading: -20 expects a difference of 19 to 21.
    if (k.cell) EXPECT_NEAR(tm.tmHeight, k.cell, 1) << k.height;
    else EXPECT_NEAR(tm.tmHeight - tm.tmInternalLeading, -k.height, 1) << k.height;
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    // Dialog base units: the average of the 52 letters, rounded as GDI does.
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE s{};
    ASSERT_TRUE(GetTextExtentPoint32(c.dc, letters, 52, &s));
    // Rounds s.cx / 52 to the nearest integer: a width of 338 is 6.5 per letter, and (338 / 26 +
    // 1) / 2 gives 7.
    EXPECT_EQ(tm.tmAveCharWidth, (s.cx / 26 + 1) / 2);
    EXPECT_EQ(s.cy, tm.tmHeight);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  LOGFONT lf{};
  HFONT f = bannerFont();
  // The LOGFONT returns the values asked for, not those of the face that was found.
  ASSERT_EQ(GetObject(f, sizeof lf, &lf), (int)sizeof lf);
  EXPECT_EQ(lf.lfHeight, 24);
  EXPECT_EQ(lf.lfQuality, NONANTIALIASED_QUALITY);
  EXPECT_STREQ(lf.lfFaceName, "Comic Sans MS");
  DeleteObject(f);
}

TEST_F(GdiText, AccentsBoldAndAlignment) {
  Canvas c(300, 60);
  HFONT font = bannerFont("Comic Sans MS", NONANTIALIASED_QUALITY);
  SelectObject(c.dc, font);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, RGB(255, 255, 255));
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  // An accented letter reaches higher than the plain one, and is no box.
  c.fill(0);
  TextOut(c.dc, 10, 10, "e", 1);
  RECT plain = c.ink(0);
  c.fill(0);
  TextOut(c.dc, 10, 10, "é", (int)strlen("é"));
  RECT accent = c.ink(0);
  // Rows count downwards, so a smaller top is higher. The equal bottom below shows that both
  // letters stand on the same line.
  EXPECT_LT(accent.top, plain.top);
  EXPECT_EQ(accent.bottom, plain.bottom);
  // Centre and right alignment around x; baseline alignment.
  const char* word = "Bildschirmschoner";
  SIZE s{};
  GetTextExtentPoint32(c.dc, word, (int)strlen(word), &s);
  struct Case {
    UINT align;
    int expectLeft;
  } cases[] = {{TA_LEFT, 150}, {TA_CENTER, 150 - s.cx / 2}, {TA_RIGHT, 150 - s.cx}};
  for (const Case& k : cases) {
    c.fill(0);
    SetTextAlign(c.dc, k.align);
    TextOut(c.dc, 150, 5, word, (int)strlen(word));
    RECT r = c.ink(0);
    // The slack allows for the blank space between the cell edge and the first letter's ink.
    EXPECT_NEAR(r.left, k.expectLeft, 3) << k.align;
  }
  c.fill(0);
  SetTextAlign(c.dc, TA_LEFT | TA_TOP);
  TextOut(c.dc, 10, 0, "H", 1);
  RECT top = c.ink(0);
  c.fill(0);
  SetTextAlign(c.dc, TA_LEFT | TA_BASELINE);
  // tmAscent is the distance from cell top to baseline, so this cell also starts at row 0 and must
  // match the top-aligned one.
  TextOut(c.dc, 10, 0 + tm.tmAscent, "H", 1);
  RECT base = c.ink(0);
  EXPECT_EQ(top.top, base.top);
  EXPECT_EQ(top.bottom, base.bottom);
  // The alignment stays in the DC, and the drawing below counts on top-left.
  SetTextAlign(c.dc, TA_LEFT | TA_TOP);
  // Bold puts down more ink.
  int normalInk = 0, boldInk = 0;
  c.fill(0);
  TextOut(c.dc, 0, 0, "Heavy", 5);
  c.ink(0, &normalInk);
  HFONT bold = bannerFont("Comic Sans MS", NONANTIALIASED_QUALITY, FW_BOLD);
  SelectObject(c.dc, bold);
  c.fill(0);
  TextOut(c.dc, 0, 0, "Heavy", 5);
  c.ink(0, &boldInk);
  // Asks for over a tenth more in integer arithmetic: 200 normal pixels need at least 221 bold
  // ones.
  EXPECT_GT(boldInk, normalInk * 11 / 10);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteObject(bold);
}

TEST_F(GdiText, OpaqueBackgroundFillsTheCell) {
  Canvas c(200, 40);
  c.fill(0);
  HFONT font = bannerFont();
  SelectObject(c.dc, font);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 255));
  SetTextColor(c.dc, RGB(255, 255, 0));
  SIZE s{};
  GetTextExtentPoint32(c.dc, "Abc", 3, &s);
  TextOut(c.dc, 7, 3, "Abc", 3);
  // The blue background counts as ink too, so the box is the whole cell and can be compared
  // exactly with the measured extent.
  RECT r = c.ink(0);
  EXPECT_EQ(r.left, 7);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.right, 7 + s.cx);
  EXPECT_EQ(r.bottom, 3 + s.cy);
  int blue = 0, yellow = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      // Compared with rgb, not RGB: a COLORREF keeps red in its low byte, a DIB pixel keeps blue
      // there.
      blue += c.value(x, y) == rgb(0, 0, 255);
      yellow += c.value(x, y) == rgb(255, 255, 0);
    }
  EXPECT_GT(yellow, 20);
  // The sum matches the cell area only if no pixel holds a blend, which is why the font must not
  // be antialiased.
  EXPECT_EQ(blue + yellow, s.cx * s.cy);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST_F(GdiText, DrawTextWrapsCentresAndMeasures) {
  Canvas c(200, 120);
  HFONT font = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, DEFAULT_QUALITY, 0, "MS Sans Serif");
  SelectObject(c.dc, font);
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  const char* text = "Economiseur d'écran OKU 4 copie les images choisies dans le répertoire";
  RECT calc{0, 0, 120, 0};
  // DT_CALCRECT draws nothing: it takes the width of 120 as the wrapping limit and writes the size
  // needed back into calc.
  int h = DrawText(c.dc, text, -1, &calc, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(h, 3 * tm.tmHeight);
  EXPECT_EQ(h % tm.tmHeight, 0);
  EXPECT_EQ(calc.bottom, h);
  EXPECT_LE(calc.right, 120);
  // Drawn wrapped text stays within the box horizontally.
  c.fill(0xFFFFFF);
  SetBkMode(c.dc, TRANSPARENT);
  RECT box{40, 0, 160, 120};
  DrawText(c.dc, text, -1, &box, DT_CENTER | DT_WORDBREAK);
  RECT r = c.ink(0xFFFFFF);
  EXPECT_GE(r.left, 40);
  EXPECT_LE(r.right, 160);
  // Ink taller than two lines means that the text took at least three.
  EXPECT_GT(r.bottom - r.top, 2 * tm.tmHeight);
  // A single centred line sits in the middle of its rectangle.
  c.fill(0xFFFFFF);
  RECT one{0, 0, 200, 100};
  // The & is a prefix that marks the next letter and is not drawn itself, so only OK is centred.
  DrawText(c.dc, "&OK", -1, &one, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  r = c.ink(0xFFFFFF);
  EXPECT_NEAR((r.left + r.right) / 2, 100, 3);
  // Half a line of slack, because the ink does not fill its cell evenly.
  EXPECT_NEAR((r.top + r.bottom) / 2, 50, tm.tmHeight / 2);
  // Clipped to the rectangle.
  c.fill(0xFFFFFF);
  RECT tiny{10, 10, 14, 14};
  // Without DT_NOCLIP the drawing is cut to the rectangle, which is far too small for this text.
  DrawText(c.dc, "WWWW", -1, &tiny, DT_LEFT | DT_SINGLELINE);
  r = c.ink(0xFFFFFF);
  EXPECT_GE(r.left, 10);
  EXPECT_LE(r.right, 14);
  EXPECT_LE(r.bottom, 14);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST_F(GdiText, MissingFacesFallBackAndNoFaceFailsSoftly) {
  Canvas c(200, 40);
  c.fill(0);
  HFONT font = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                          "No Such Face Anywhere");
  SelectObject(c.dc, font);
  SetTextColor(c.dc, RGB(255, 255, 255));
  SetBkMode(c.dc, TRANSPARENT);
  ASSERT_TRUE(TextOut(c.dc, 0, 0, "Fallback", 8));
  int n = 0;
  c.ink(0, &n);
  EXPECT_GT(n, 30);
  // With no face at all, text calls fail and draw nothing.
  thalos::gdi::setFontLookupDisabledForTests(true);
  HFONT other = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Comic Sans MS");
  // This font stays selected for the rest of the test, including the renders made once lookup is
  // back on.
  SelectObject(c.dc, other);
  c.fill(0);
  EXPECT_FALSE(TextOut(c.dc, 0, 0, "Nothing", 7));
  SIZE s{1, 1};
  EXPECT_FALSE(GetTextExtentPoint32(c.dc, "Nothing", 7, &s));
  TEXTMETRIC tm{};
  EXPECT_FALSE(GetTextMetrics(c.dc, &tm));
  RECT r{0, 0, 100, 20};
  EXPECT_EQ(DrawText(c.dc, "Nothing", -1, &r, DT_LEFT), 0);
  c.ink(0, &n);
  EXPECT_EQ(n, 0);
  thalos::gdi::setFontLookupDisabledForTests(false);
  // Bytes that are not UTF-8 are read in the Western code page: the same
  // pixels as the UTF-8 text.
  auto render = [&](const char* s) {
    c.fill(0);
    TextOut(c.dc, 0, 0, s, (int)strlen(s));
    std::vector<uint32_t> px;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) px.push_back(c.value(x, y));
    return px;
  };
  // In Windows-1252 0xE9 is é and 0x80 is €, so 6 bytes on the left must draw the same as 9 bytes
  // of UTF-8 on the right.
  EXPECT_EQ(render("caf\xe9 \x80"), render("café €"));
  // Also backs up the check above: if nothing were drawn, these two would be blank and equal.
  EXPECT_NE(render("café"), render("cafe"));
  c.fill(0);
  // Ends in 0xC3, which begins a two-byte UTF-8 sequence that never completes; the call must still
  // succeed.
  EXPECT_TRUE(TextOut(c.dc, 0, 0, "caf\xe9\xff\xc3", 6));
  EXPECT_TRUE(TextOut(c.dc, 0, 0, "", 0));
  // An empty string counts as success, a negative length as failure.
  EXPECT_FALSE(TextOut(c.dc, 0, 0, "x", -1));
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteObject(other);
}

}  // namespace
