// bench_surface: presenting a 640 x 480 8-bit DIB surface to a window
// (`update`), a full palette change and a partial one (the AnimatePalette
// path), on the headless layer's true-colour and palettized screens.
// Prints figures; passes or fails on nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gfx/render/surface.h"
#include "platform/harness.h"

using Clock = std::chrono::steady_clock;

namespace {

// Returns the minimum, not the mean, so a single undisturbed run is enough for a steady figure.
template <typename F>
double bestMs(int runs, F fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  std::printf("presentation of a 640x480 8-bit DIB surface, best of 50\n");
  // Each depth starts from a reset harness with its own window class, window and surface, so the
  // reset has to come before any of them is created.
  for (int depth : {32, 8}) {
    thalos::harness::Config c;
    c.screenWidth = 800;
    c.screenHeight = 600;
    c.screenDepth = depth;
    thalos::harness::reset(c);
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "SurfaceBench";
    RegisterClass(&wc);
    HWND w = CreateWindowEx(0, "SurfaceBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                            nullptr, nullptr);
    GFXCDSSurface* raw = nullptr;
    if (!w || !GFXCDSSurface::createDIBSurface(&raw, true, 640, 480, w, nullptr, 8, nullptr)) {
      std::fprintf(stderr, "cannot create the surface\n");
      return 1;
    }
    // createDIBSurface hands back a raw pointer; from here the unique_ptr owns the surface.
    std::unique_ptr<GFXCDSSurface> s(raw);
    std::unique_ptr<GFXPalette> p(makeFixturePalette(5, 3));
    s->setPalette(p.get(), 0, 256);
    lockPixels(s.get());
    // The pattern uses only indices 10 to 244. At x = 639, y = 0 it gives 10 + 639 % 235 = 179.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) s->pixelAddress(x, y)[0] = uint8_t(10 + (x ^ y) % 235);
    unlockPixels(s.get());
    const double update = bestMs(50, [&] { s->update(nullptr); });
    const double full = bestMs(50, [&] { s->setPalette(p.get(), 0, 256); });
    // A second palette object with the same entries, so the partial change passes a different
    // object from the one set just before.
    GFXPalette q(p->entries);
    const double partial = bestMs(50, [&] { s->setPalette(&q, 10, 16); });
    // Pixels per millisecond divided by 1000 is megapixels per second: 307200 pixels in 0.1 ms
    // give 3072.
    std::printf("  %2d-bit screen: update %.3f ms (%.0f Mpixel/s)   setPalette full %.3f ms   partial (16 entries) %.3f ms\n",
                depth, update, 640.0 * 480 / update / 1e3, full, partial);
    // Destroyed by hand so that the surface goes before its window and before p and q, which are
    // declared later and would otherwise be destroyed first.
    s.reset();
    DestroyWindow(w);
  }
  return 0;
}
