// The harness's pixel functions: captures and single screen pixels.
#include "gdi/gdi_internal.h"
#include "platform/harness.h"

namespace thalos::harness {

// Lets the harness save the screen or a window as a PNG and read the colour of one screen pixel,
// the last by searching the window stores directly.
bool captureScreen(const std::string& pngPath) { return detail::captureScreenPng(pngPath); }

bool captureWindow(HWND hwnd, const std::string& pngPath) {
  detail::Window* w = detail::windowFromHandle(hwnd);
  // A child handle captures its whole top-level window.
  if (w) w = detail::topLevelOf(w);
  return detail::captureWindowPng(w, pngPath);
}

uint32_t screenPixel(int x, int y) {
  const detail::ScreenInfo& s = detail::screen();
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
  std::vector<detail::Window*> wins = detail::topLevelWindowsBottomToTop();
  // Walking the bottom-to-top list backwards finds the frontmost window first. Hidden windows and
  // those without pixels are passed over, so one behind them can answer; 0 is returned when none
  // covers the point.
  for (auto it = wins.rbegin(); it != wins.rend(); ++it) {
    detail::Window* w = *it;
    if (!w || !w->visible || !w->store || !w->store->bits) continue;
    int sx = x - w->rect.left, sy = y - w->rect.top;
    if (sx < 0 || sy < 0 || sx >= w->store->width || sy >= w->store->height) continue;
    return detail::storePixelRGB(*w->store, sx, sy);
  }
  return 0;
}

}  // namespace thalos::harness
