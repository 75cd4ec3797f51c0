// Screen composition and PNG captures of windows and of the whole screen.
#include "gdi/gdi_internal.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace thalos::gdi {

// Builds the screen image in out by painting the stores of visible top-level windows from the
// bottom up, so later windows cover earlier ones. Areas without a window stay zero. Fails only if
// the image cannot be allocated.
bool composeScreen(PixelStore& out) {
  const detail::ScreenInfo& s = detail::screen();
  int bpp = displayDepth();
  if (!out.allocate(s.width, s.height, bpp)) return false;   // black: zero is black in both depths
  PixFmt of = windowStoreFormat();
  for (Window* w : detail::topLevelWindowsBottomToTop()) {
    if (!w || !w->visible || !w->store || !w->store->bits) continue;
    const PixelStore& src = *w->store;
    // The extent comes from the store's size, not from the window rectangle's right and bottom, so
    // the copy cannot run past the store.
    RECT dst{w->rect.left, w->rect.top, w->rect.left + src.width, w->rect.top + src.height};
    RECT scr{0, 0, out.width, out.height}, c;
    if (!intersect(c, dst, scr)) continue;
    int n = c.right - c.left;
    // First visible column within the window. A window whose left edge is at -30 has c.left 0 and
    // sx 30.
    int sx = c.left - w->rect.left;
    // At 16 bits the masks must agree too, because equal depth does not mean equal channel layout.
    bool sameFormat = src.bitsPerPixel == out.bitsPerPixel &&
                      (src.bitsPerPixel != 16 || (src.redMask == out.redMask && src.greenMask == out.greenMask &&
                                                  src.blueMask == out.blueMask));
    // Matching formats are copied as raw bytes. On an 8-bit display that keeps the palette indices
    // exact, with no nearest-colour search.
    if (sameFormat) {
      int bytes = out.bitsPerPixel / 8;
      for (int y = c.top; y < c.bottom; ++y) {
        std::memcpy(out.row(y) + (size_t)c.left * bytes, src.row(y - w->rect.top) + (size_t)sx * bytes,
                    (size_t)n * bytes);
      }
    } else {
      std::vector<uint32_t> row((size_t)n);
      for (int y = c.top; y < c.bottom; ++y) {
        for (int k = 0; k < n; ++k) row[(size_t)k] = detail::storePixelRGB(src, sx + k, y - w->rect.top);
        writeRowRgb(out, of, c.left, y, n, row.data());
      }
    }
  }
  return true;
}

namespace {

// Top row first with no padding, the layout writeRgbPng expects.
std::vector<uint32_t> storeToRgb(const PixelStore& s) {
  std::vector<uint32_t> px((size_t)s.width * s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) px[(size_t)y * s.width + x] = detail::storePixelRGB(s, x, y);
  return px;
}

}  // namespace

}  // namespace thalos::gdi

namespace thalos::detail {

// Writes 0xRRGGBB pixels as an 8-bit RGB file and drops the top byte. Failures are reported on
// stderr and return false. Extra pixels beyond width times height are ignored.
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint32_t>& xrgb) {
  if (width <= 0 || height <= 0 || xrgb.size() < (size_t)width * (size_t)height) {
    std::fprintf(stderr, "thalos: cannot write %s: no pixels\n", path.c_str());
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "thalos: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png) png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    std::fprintf(stderr, "thalos: cannot write %s: out of memory\n", path.c_str());
    return false;
  }
  // Created before setjmp, so a jump back from libpng does not skip its destructor.
  std::vector<uint8_t> row((size_t)width * 3);
  // libpng reports errors by jumping back here, so this must be set before the first call that
  // writes. The branch then releases the structures and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::fprintf(stderr, "thalos: cannot write %s: PNG encoding failed\n", path.c_str());
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t v = xrgb[(size_t)y * width + x];
      row[3 * (size_t)x] = (uint8_t)(v >> 16);
      row[3 * (size_t)x + 1] = (uint8_t)(v >> 8);
      row[3 * (size_t)x + 2] = (uint8_t)v;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may fail to reach the disk only at this point. The file is closed even when the
  // flush failed, and both results count.
  bool ok = std::fflush(f) == 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "thalos: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

bool captureScreenPng(const std::string& path) {
  PixelStore s;
  if (!gdi::composeScreen(s)) {
    std::fprintf(stderr, "thalos: cannot capture the screen to %s\n", path.c_str());
    return false;
  }
  return writeRgbPng(path, s.width, s.height, gdi::storeToRgb(s));
}

// Reads the window's own store, so parts covered by other windows or off the screen are included,
// and visibility is not checked.
bool captureWindowPng(Window* w, const std::string& path) {
  if (!w || !w->store || !w->store->bits) {
    std::fprintf(stderr, "thalos: cannot capture %s: no such window\n", path.c_str());
    return false;
  }
  return writeRgbPng(path, w->store->width, w->store->height, gdi::storeToRgb(*w->store));
}

}  // namespace thalos::detail
