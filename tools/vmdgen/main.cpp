// vmdgen: draws the screen saver's two picture sets and writes them as the
// distribution medium lays them out: OUT/DATA/256/*.VMD (one byte per pixel)
// and OUT/DATA/32K/*.VMD (5-5-5 RGB). The output depends on nothing but this
// program, so every build produces the same files.
#include <atomic>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scenes.h"
#include "vmdenc/vmdenc.h"

using namespace vmdgen;

namespace {

vmdenc::Rgb toRgb(C c) {
  auto q = [](float v) { return (uint8_t)(v <= 0 ? 0 : v >= 1 ? 255 : (int)(v * 255.f + 0.5f)); };
  return {q(c.r), q(c.g), q(c.b)};
}

struct Job {
  Movie movie;
  std::vector<std::vector<vmdenc::Rgb>> rgb;
  int group = 0;
};

template <class F>
void parallel(size_t count, F fn) {
  unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  for (unsigned t = 0; t < n; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < count;) fn(i);
    });
  for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "Usage: vmdgen OUTDIR\n  Writes OUTDIR/DATA/256/*.VMD and OUTDIR/DATA/32K/*.VMD.\n");
    return argc == 2 ? 0 : 2;
  }
  namespace fs = std::filesystem;
  fs::path root = argv[1];
  fs::path dir8 = root / "DATA" / "256", dir16 = root / "DATA" / "32K";
  std::error_code ec;
  fs::create_directories(dir8, ec);
  fs::create_directories(dir16, ec);
  if (!fs::is_directory(dir8) || !fs::is_directory(dir16)) {
    std::fprintf(stderr, "vmdgen: cannot create %s\n", (root / "DATA").string().c_str());
    return 1;
  }

  auto makers = allMovies();
  std::vector<Job> jobs(makers.size());
  parallel(makers.size(), [&](size_t i) {
    jobs[i].movie = makers[i]();
    for (auto& img : jobs[i].movie.frames) {
      std::vector<vmdenc::Rgb> px(img.px.size());
      for (size_t k = 0; k < px.size(); ++k) px[k] = toRgb(img.px[k]);
      jobs[i].rgb.push_back(std::move(px));
    }
    jobs[i].movie.frames.clear();
    const std::string& n = jobs[i].movie.name;
    jobs[i].group = (n == "MOZA.VMD" || n == "SCR1.VMD") ? 0 : 1;
  });

  // One palette per group: the pictures of a group are shown together
  // with the palette of the group's first file.
  uint8_t palettes[2][768];
  for (int g = 0; g < 2; ++g) {
    vmdenc::Quantizer q;
    q.addFixed({0, 0, 0});
    for (auto& j : jobs)
      if (j.group == g)
        for (auto& f : j.rgb) q.add(f.data(), f.size());
    q.build(palettes[g]);
  }

  std::vector<std::string> errors(jobs.size() * 2);
  parallel(jobs.size() * 2, [&](size_t k) {
    const Job& j = jobs[k / 2];
    bool eight = k % 2 == 0;
    vmdenc::Movie m;
    m.width = j.movie.w;
    m.height = j.movie.h;
    m.bytesPerPixel = eight ? 1 : 2;
    m.pixelMode = eight ? 1 : 3;
    if (eight) {
      std::memcpy(m.palette, palettes[j.group], 768);
      vmdenc::ColourMapper map(m.palette);
      for (auto& f : j.rgb) {
        std::vector<uint8_t> out(f.size());
        for (size_t i = 0; i < f.size(); ++i) out[i] = map.map(f[i]);
        m.frames.push_back(std::move(out));
      }
    } else {
      // An ordered dither keeps the smooth gradients free of bands; it
      // depends only on the position, so still areas stay still.
      static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
      for (auto& f : j.rgb) {
        std::vector<uint8_t> out(f.size() * 2);
        for (size_t i = 0; i < f.size(); ++i) {
          int x = (int)(i % (size_t)j.movie.w), y = (int)(i / (size_t)j.movie.w);
          float th = (bayer[y & 3][x & 3] + 0.5f) / 16.f;
          auto q = [&](uint8_t c) { return std::min(31, (int)(c * 31 / 255.f + th)); };
          uint16_t v = (uint16_t)((q(f[i].r) << 10) | (q(f[i].g) << 5) | q(f[i].b));
          out[2 * i] = (uint8_t)v;
          out[2 * i + 1] = (uint8_t)(v >> 8);
        }
        m.frames.push_back(std::move(out));
      }
    }
    std::vector<uint8_t> file;
    std::string error;
    fs::path out = (eight ? dir8 : dir16) / j.movie.name;
    if (!vmdenc::encodeVmd(m, file, &error) || !vmdenc::writeFile(out.string(), file, &error))
      errors[k] = out.string() + ": " + error;
  });
  int status = 0;
  for (auto& e : errors)
    if (!e.empty()) {
      std::fprintf(stderr, "vmdgen: %s\n", e.c_str());
      status = 1;
    }
  return status;
}
