// Presenting a 640 x 480 store and the GDI transfers that fill it.
//
//   Gdi/...      headless: SetDIBits and BitBlt of a 640 x 480 frame for the
//                common format pairs, with the fast row copies (fast:1) and
//                with the general per-pixel path (fast:0).
//   Present/...  the SDL backend on the display in DISPLAY (e.g. Xvfb): an
//                8-bit store shown whole (a palette change) or a 64 x 48
//                changed rectangle (a video frame's update), through the
//                window surface or the renderer's texture. Skipped without a
//                display.
#include "gdi/gdi_internal.h"
#include "internal.h"
#include "platform/harness.h"
#include "platform/win32.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

HWND makeWindow(int w, int h) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "PresentBench";
  RegisterClass(&wc);
  return CreateWindowEx(0, "PresentBench", "present bench", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                        nullptr, nullptr);
}

struct Dib {
  BITMAPINFOHEADER header{};
  RGBQUAD colours[256]{};
  std::vector<uint8_t> bits;
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

Dib randomDib(int bpp) {
  Dib d;
  d.header.biSize = sizeof d.header;
  d.header.biWidth = kW;
  d.header.biHeight = kH;   // bottom-up, as the video canvas
  d.header.biPlanes = 1;
  d.header.biBitCount = (WORD)bpp;
  d.header.biCompression = BI_RGB;
  std::mt19937 rng(5);
  for (auto& q : d.colours) q = RGBQUAD{(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), 0};
  d.bits.resize((((size_t)kW * bpp + 31) / 32) * 4 * kH);
  for (auto& b : d.bits) b = (uint8_t)rng();
  return d;
}

// SetDIBits of a whole frame into a bitmap compatible with the display.
void setDIBits(benchmark::State& state, int srcBpp, int screenDepth) {
  thalos::harness::Config config;
  config.screenDepth = screenDepth;
  thalos::harness::reset(config);
  thalos::gdi::setPixelFastPathsDisabledForTests(state.range(0) == 0);
  HWND hwnd = makeWindow(kW, kH);
  HDC dc = GetDC(hwnd);
  HBITMAP bm = CreateCompatibleBitmap(dc, kW, kH);
  Dib d = randomDib(srcBpp);
  for (auto _ : state) benchmark::DoNotOptimize(SetDIBits(dc, bm, 0, kH, d.bits.data(), d.info(), DIB_RGB_COLORS));
  state.SetItemsProcessed(state.iterations() * kW * kH);
  DeleteObject(bm);
  ReleaseDC(hwnd, dc);
  thalos::gdi::setPixelFastPathsDisabledForTests(false);
}

// BitBlt of a whole frame from a compatible bitmap to the window.
void bitBlt(benchmark::State& state, int screenDepth) {
  thalos::harness::Config config;
  config.screenDepth = screenDepth;
  thalos::harness::reset(config);
  thalos::gdi::setPixelFastPathsDisabledForTests(state.range(0) == 0);
  HWND hwnd = makeWindow(kW, kH);
  HDC dc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bm = CreateCompatibleBitmap(dc, kW, kH);
  HGDIOBJ old = SelectObject(mem, bm);
  for (auto _ : state) benchmark::DoNotOptimize(BitBlt(dc, 0, 0, kW, kH, mem, 0, 0, SRCCOPY));
  state.SetItemsProcessed(state.iterations() * kW * kH);
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(hwnd, dc);
  thalos::gdi::setPixelFastPathsDisabledForTests(false);
}

void BM_Gdi_SetDIBits_8to32(benchmark::State& s) { setDIBits(s, 8, 32); }
void BM_Gdi_SetDIBits_16to32(benchmark::State& s) { setDIBits(s, 16, 32); }
void BM_Gdi_SetDIBits_32to32(benchmark::State& s) { setDIBits(s, 32, 32); }
void BM_Gdi_SetDIBits_8to8(benchmark::State& s) { setDIBits(s, 8, 8); }
void BM_Gdi_BitBlt_32to32(benchmark::State& s) { bitBlt(s, 32); }
void BM_Gdi_BitBlt_8to8(benchmark::State& s) { bitBlt(s, 8); }
BENCHMARK(BM_Gdi_SetDIBits_8to32)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Gdi_SetDIBits_16to32)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Gdi_SetDIBits_32to32)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Gdi_SetDIBits_8to8)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Gdi_BitBlt_32to32)->ArgName("fast")->Arg(0)->Arg(1);
BENCHMARK(BM_Gdi_BitBlt_8to8)->ArgName("fast")->Arg(0)->Arg(1);

// The SDL layer, started once (after the headless benchmarks above) with an
// 8-bit display; one 640 x 480 window per presentation path.
struct SdlLayer {
  bool ok = false;
  thalos::detail::Window* windows[2] = {nullptr, nullptr};   // surface, texture
};

SdlLayer& sdlLayer() {
  static SdlLayer layer;
  static bool tried = false;
  if (tried) return layer;
  tried = true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return layer;
  thalos::detail::shutdownLayer();
  setenv("THALOS_BACKEND", "sdl", 1);
  if (!thalos::detail::initLayerFromEnvironment() || thalos::detail::backend().headless()) return layer;
  thalos::detail::screen().bitsPerPixel = 8;
  const char* modes[2] = {"surface", "texture"};
  for (int i = 0; i < 2; ++i) {
    setenv("THALOS_SDL_PRESENT", modes[i], 1);
    HWND hwnd = makeWindow(kW, kH);
    layer.windows[i] = thalos::detail::windowFromHandle(hwnd);
    if (!layer.windows[i] || !layer.windows[i]->store || !layer.windows[i]->store->bits) return layer;
  }
  unsetenv("THALOS_SDL_PRESENT");
  for (int i = 0; i < 10; ++i) {
    thalos::detail::backend().pump(true, 20);
    thalos::detail::backend().present();
  }
  layer.ok = true;
  return layer;
}

// Present/<path>/<what>: path 0 window surface, 1 texture; what 0 the whole
// store, 1 a 64 x 48 rectangle.
void BM_Present(benchmark::State& state) {
  SdlLayer& layer = sdlLayer();
  if (!layer.ok) {
    state.SkipWithError("no display (set DISPLAY, e.g. to an Xvfb server)");
    return;
  }
  thalos::detail::Window* w = layer.windows[state.range(0)];
  thalos::detail::PixelStore& store = *w->store;
  const bool whole = state.range(1) == 0;
  const RECT r{300, 200, 364, 248};
  uint8_t value = 0;
  int n = 0;
  for (auto _ : state) {
    ++value;
    for (int y = r.top; y < r.bottom; ++y) std::memset(store.row(y) + r.left, value, (size_t)(r.right - r.left));
    if (whole) thalos::detail::markStoreDirty(w);
    else thalos::detail::markStoreDirtyRect(w, r);
    thalos::detail::backend().present();
    if (++n % 64 == 0) thalos::detail::backend().pump(false, 0);
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "window surface" : "texture") +
                 (whole ? ", whole store" : ", 64x48 rectangle"));
}
BENCHMARK(BM_Present)->ArgNames({"texture", "rect"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
