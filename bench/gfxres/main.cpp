// bench_gfxres: nearest-colour matching and PNG-to-bitmap conversion of a
// 1024 x 1024 true-colour image through the test palette, against the plain
// 235-entry scan. Prints figures; passes or fails on nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "convert.h"
#include "png_io.h"

using namespace gfxtool;
using Clock = std::chrono::steady_clock;

namespace {

// The divisors in makeImage rely on this side of 1024: x / 4 ends at 1023 / 4 = 255 and (x + y) /
// 8 at 2046 / 8 = 255, so each gradient spans one byte.
constexpr int Size = 1024;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A picture-like image: smooth gradients and shapes with a little noise,
// and the worst case, every pixel an unrelated colour.
RgbaImage makeImage(bool noise) {
  RgbaImage img;
  img.width = img.height = Size;
  img.rgba.resize(size_t(Size) * Size * 4);
  // The fixed seed gives the same pixels on every call, so separate runs time the same work.
  std::mt19937 rng(42);
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * Size + x) * 4];
      if (noise) {
        uint32_t v = rng();
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
      } else {
        // The shape is a disc around (512, 400): r2 < 90000 means within 300 pixels of the centre,
        // where green is raised by 60.
        int dx = x - 512, dy = y - 400, r2 = dx * dx + dy * dy;
        // One offset from -4 to 4 is shared by the three channels. It can push a value past either
        // end of a byte, for example 0 - 4, hence the clamps.
        int n = int(rng() % 9) - 4;
        p[0] = uint8_t(std::clamp(x / 4 + n, 0, 255));
        p[1] = uint8_t(std::clamp(y / 4 + (r2 < 90000 ? 60 : 0) + n, 0, 255));
        p[2] = uint8_t(std::clamp(255 - (x + y) / 8 + n, 0, 255));
      }
      p[3] = 255;
    }
  return img;
}

// Takes red from the low byte, then green and blue, and keeps the smallest squared distance. The
// strict comparison leaves the lowest index in place on a tie, and main compares answers index by
// index, so the tie rule matters. The largest distance, 3 * 255 * 255 = 195075, is far below the
// starting value.
int bruteNearest(const GFXPalette& p, uint32_t rgb) {
  int r = rgb & 255, g = (rgb >> 8) & 255, b = (rgb >> 16) & 255, best = 1 << 30, index = 10;
  for (int i = 10; i <= 244; ++i) {
    int dr = p.entries[i].red - r, dg = p.entries[i].green - g, db = p.entries[i].blue - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, index = i;
  }
  return index;
}

// Keeps the shortest run, since interruptions by other work only add time. The whole callback is
// timed, including whatever it creates and destroys.
template <typename F>
double bestOf(int runs, F fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    best = std::min(best, ms(Clock::now() - t0));
  }
  return best;
}

}  // namespace

int main() {
  std::unique_ptr<GFXPalette> base(makeFixturePalette(5, 3));
  if (!base) return 1;
  const double mpix = double(Size) * Size / 1e6;
  std::printf("nearest colour over indices 10..244, %dx%d pixels, best of 5 runs, a fresh cache each run\n", Size, Size);
  for (bool noise : {false, true}) {
    RgbaImage img = makeImage(noise);
    std::vector<uint32_t> rgb(size_t(Size) * Size);
    // Packs red into the low byte, the layout bruteNearest unpacks, and drops alpha.
    for (size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = img.rgba[4 * i] | img.rgba[4 * i + 1] << 8 | img.rgba[4 * i + 2] << 16;
    std::vector<uint8_t> fast(rgb.size()), slow(rgb.size());
    double tFast = bestOf(5, [&] {
      // A clone per run keeps one run from profiting from colours looked up by the one before;
      // base itself is never searched. The cost of cloning is part of the measured time.
      std::unique_ptr<GFXPalette> p(base->clone());
      p->findNearestColours(rgb.data(), int32_t(rgb.size()), fast.data());
    });
    // Each run makes 1,048,576 x 235 comparisons, about 246 million, so it is repeated less often.
    double tSlow = bestOf(2, [&] {
      for (size_t i = 0; i < rgb.size(); ++i) slow[i] = uint8_t(bruteNearest(*base, rgb[i]));
    });
    const char* name = noise ? "random noise (every pixel new)" : "picture-like gradients";
    // Megapixels per millisecond times 1000 gives megapixels per second: 1.049 Mpixel in 10 ms is
    // 104.9. Differing answers change the printed text but not the exit status.
    std::printf("  %-32s findNearestColours %8.2f ms (%7.1f Mpixel/s)   plain scan %8.2f ms   speed-up %5.1fx   %s\n",
                name, tFast, mpix / tFast * 1e3, tSlow, tSlow / tFast, fast == slow ? "same answers" : "ANSWERS DIFFER");
  }

  // The frompng path: PNG decoding, matching, and writing the bitmap.
  const std::string dir = (std::filesystem::temp_directory_path() / ("bench-gfxres-" + std::to_string(getpid()))).string();
  // The process id in the name keeps simultaneous runs out of each other's files. The whole
  // directory is removed at the end.
  std::filesystem::create_directories(dir);
  const std::string png = dir + "/in.png", out = dir + "/out.pbm";
  std::string error;
  if (!writeRgbaPng(png, makeImage(false), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  double tRead = 0, tConvert = 0, tWrite = 0;
  double total = bestOf(5, [&] {
    auto t0 = Clock::now();
    RgbaImage img;
    readPng(png, img, error);
    auto t1 = Clock::now();
    std::unique_ptr<GFXPalette> p(base->clone());
    std::unique_ptr<GFXBitmap> b = rgbaToBitmap(img, *p, false, 0);
    auto t2 = Clock::now();
    b->save(out.c_str(), 0);
    auto t3 = Clock::now();
    tRead = ms(t1 - t0), tConvert = ms(t2 - t1), tWrite = ms(t3 - t2);
  });
  std::printf("frompng path, %dx%d true-colour PNG to PBMP: %.1f ms (decode %.1f, match %.1f, write %.1f)\n", Size,
              Size, total, tRead, tConvert, tWrite);
  std::filesystem::remove_all(dir);
  return 0;
}
