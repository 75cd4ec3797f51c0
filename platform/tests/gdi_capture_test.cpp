// PNG captures of windows and of the composed screen.
#include "gdi_test_util.h"
#include "internal.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace gditest;

namespace {

// Pixels are kept row by row from the top, packed by rgb() so they compare directly with the
// expected values. The accessor does no range check, so a test has to know the size before it
// reads a pixel.
struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[(size_t)y * width + x]; }
};

// Uses libpng's simplified API, which converts whatever the file holds to 8-bit RGB. The format
// must be set between the two calls, because both the buffer size and the conversion depend on it.
// A row stride of 0 means tightly packed rows, which is why pixel i starts at byte 3 * i. On
// failure the output is left as it was.
bool readPng(const std::string& path, Png& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return false;
  out.width = (int)img.width;
  out.height = (int)img.height;
  out.px.resize((size_t)out.width * out.height);
  for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = rgb(buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]);
  return true;
}

std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("thalos_gdi_") + name)).string();
}

// The rectangle is larger than any window in these tests, so the fill relies on clipping to cover
// exactly the window.
void paint(HWND hwnd, COLORREF colour) {
  HDC dc = GetDC(hwnd);
  HBRUSH b = CreateSolidBrush(colour);
  RECT r{0, 0, 1000, 1000};
  FillRect(dc, &r, b);
  DeleteObject(b);
  ReleaseDC(hwnd, dc);
}

// Window a covers 4..23 in both directions and b covers x 14..43, y 10..19, so (20, 15) lies in
// both. (43, 19) is the last pixel of b, and (44, 19) is the first one to its right, where the
// black background must show.
TEST(GdiCapture, ScreenComposesWindowsOverBlackAndWindowsCaptureAlone) {
  thalos::harness::Config cfg;
  cfg.screenWidth = 64;
  cfg.screenHeight = 48;
  thalos::harness::reset(cfg);
  HWND a = makeWindow(4, 4, 20, 20);
  HWND b = makeWindow(14, 10, 30, 10);   // created later: above a
  paint(a, RGB(255, 0, 0));
  paint(b, RGB(0, 0, 255));
  std::string screenPath = tempPath("screen.png"), windowPath = tempPath("window.png");
  ASSERT_TRUE(thalos::harness::captureScreen(screenPath));
  Png s;
  ASSERT_TRUE(readPng(screenPath, s));
  ASSERT_EQ(s.width, 64);
  ASSERT_EQ(s.height, 48);
  EXPECT_EQ(s.at(0, 0), 0u);
  EXPECT_EQ(s.at(5, 5), rgb(255, 0, 0));
  EXPECT_EQ(s.at(20, 15), rgb(0, 0, 255));   // the overlap shows the upper window
  EXPECT_EQ(s.at(43, 19), rgb(0, 0, 255));
  EXPECT_EQ(s.at(44, 19), 0u);
  EXPECT_EQ(thalos::harness::screenPixel(20, 15), rgb(0, 0, 255));
  ASSERT_TRUE(thalos::harness::captureWindow(a, windowPath));
  Png w;
  ASSERT_TRUE(readPng(windowPath, w));
  ASSERT_EQ(w.width, 20);
  EXPECT_EQ(w.at(19, 19), rgb(255, 0, 0));   // covered on the screen, whole in its own store
  // A hidden window is not on the screen.
  ShowWindow(b, SW_HIDE);
  // Writes over the first capture, and readPng replaces the size and all pixels of s, so nothing
  // of the earlier picture can satisfy the check below.
  ASSERT_TRUE(thalos::harness::captureScreen(screenPath));
  ASSERT_TRUE(readPng(screenPath, s));
  EXPECT_EQ(s.at(20, 15), rgb(255, 0, 0));
  std::remove(screenPath.c_str());
  std::remove(windowPath.c_str());
}

// An 8-bit window stores palette indices, so the capture must look them up. (250, 250, 5) is off
// by 5 in each channel from yellow and comes back as exactly (255, 255, 0).
TEST(GdiCapture, EightBitCapturesShowSystemPaletteColours) {
  thalos::harness::Config cfg;
  cfg.screenWidth = 32;
  cfg.screenHeight = 32;
  cfg.screenDepth = 8;
  thalos::harness::reset(cfg);
  HWND a = makeWindow(0, 0, 16, 16);
  paint(a, RGB(250, 250, 5));   // nearest static colour: yellow
  std::string path = tempPath("screen8.png");
  ASSERT_TRUE(thalos::harness::captureScreen(path));
  Png s;
  ASSERT_TRUE(readPng(path, s));
  EXPECT_EQ(s.at(3, 3), rgb(255, 255, 0));
  EXPECT_EQ(s.at(20, 20), 0u);
  std::remove(path.c_str());
}

TEST(GdiCapture, HighColourDisplayStoresFifteenBits) {
  thalos::harness::Config cfg;
  cfg.screenWidth = 32;
  cfg.screenHeight = 32;
  cfg.screenDepth = 16;
  thalos::harness::reset(cfg);
  HDC sdc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(sdc, BITSPIXEL), 16);
  // A compatible bitmap takes its depth from the DC, so it reports the configured 16 bits.
  HBITMAP probe = CreateCompatibleBitmap(sdc, 16, 16);
  BITMAP bm{};
  GetObject(probe, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 16);
  DeleteObject(probe);
  ReleaseDC(nullptr, sdc);
  HWND a = makeWindow(0, 0, 16, 16);
  paint(a, RGB(255, 128, 0));
  std::string path = tempPath("screen16.png");
  ASSERT_TRUE(thalos::harness::captureScreen(path));
  Png s;
  ASSERT_TRUE(readPng(path, s));
  // Green 128 is cut to 128 >> 3 = 16, and widening repeats the top bits: (16 << 3) | (16 >> 2) =
  // 132. Red 255 becomes 31 and widens back to 255.
  EXPECT_EQ(s.at(3, 3), rgb(255, 132, 0));   // 5 bits per channel
  EXPECT_EQ(thalos::harness::screenPixel(3, 3), rgb(255, 132, 0));
  std::remove(path.c_str());
}

// Covers a missing directory, a null window, an empty picture and a pixel vector that is too
// short: 3 values where 4 by 4 needs 16. Each must be reported as false.
TEST(GdiCapture, UnwritablePathsFailWithoutCrashing) {
  thalos::harness::reset();
  HWND a = makeWindow(0, 0, 8, 8);
  EXPECT_FALSE(thalos::harness::captureScreen("/nonexistent-dir/deeper/x.png"));
  EXPECT_FALSE(thalos::harness::captureWindow(a, "/nonexistent-dir/x.png"));
  EXPECT_FALSE(thalos::harness::captureWindow(nullptr, tempPath("none.png")));
  EXPECT_FALSE(thalos::detail::writeRgbPng(tempPath("empty.png"), 0, 0, {}));
  EXPECT_FALSE(thalos::detail::writeRgbPng(tempPath("short.png"), 4, 4, std::vector<uint32_t>(3)));
}

}  // namespace
