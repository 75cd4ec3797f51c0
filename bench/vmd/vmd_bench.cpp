// Prints how many full 800 x 600 frames per second the decoder draws, for
// both depths and each coding (plain and LZSS-packed). Figures only; nothing
// here passes or fails.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vmd/vmd.h"
#include "vmdenc/vmdenc.h"

namespace {

constexpr int kW = 800, kH = 600;

// A picture with smooth gradients, flat areas and detail, like the intro.
std::vector<uint8_t> picture(int bpp) {
  // Byte count is 800 * 600 * bpp, so 480000 at 8 bits and 960000 at 16, with rows stored without
  // padding.
  std::vector<uint8_t> px((size_t)kW * kH * bpp);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int dx = x - 400, dy = y - 300;
      bool disc = dx * dx + dy * dy < 150 * 150;
      // The flat band begins at y = 481, below the disc's last row at 449, so the two areas don't
      // overlap.
      bool flat = y > 480;
      unsigned r = disc ? 250 : flat ? 200 : (x * 7 + y) & 0xFF;
      unsigned g = disc ? 180 : flat ? 150 : (y / 3) & 0xFF;
      unsigned b = disc ? 40 : flat ? 90 : 255 - (y * 255 / kH);
      size_t i = (size_t)y * kW + x;
      if (bpp == 1) {
        // Each channel is cut to 0-4 and combined in base 6, then shifted up by 10. The disc gives
        // 4 * 36 + 3 * 6 + 0 = 162, stored as index 172.
        px[i] = (uint8_t)(10 + ((r / 52) * 36 + (g / 52) * 6 + b / 52) % 236);
      } else {
        uint16_t v = vmdenc::toRgb555({(uint8_t)r, (uint8_t)g, (uint8_t)b});
        // 16-bit pixels are stored low byte first, whatever the host's byte order.
        px[2 * i] = (uint8_t)v;
        px[2 * i + 1] = (uint8_t)(v >> 8);
      }
    }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  // Text that isn't a number makes atof return 0, so it ends up at the default too.
  if (seconds <= 0) seconds = 0.5;
  std::printf("VMD decoding, %d x %d full frames, one core\n", kW, kH);
  std::printf("%-6s %-8s %-10s %12s %12s\n", "depth", "method", "packing", "part bytes", "frames/s");
  for (int bpp : {1, 2}) {
    std::vector<uint8_t> pic = picture(bpp);
    std::vector<uint8_t> canvasPixels(pic.size());
    FrameBuffer canvas;
    canvas.width = kW;
    canvas.height = kH;
    // Strides and the widths passed to the codec calls are in bytes, not pixels: 800 or 1600 here.
    canvas.stride = kW * bpp;
    canvas.bitsPerPixel = 8 * bpp;
    canvas.bottomUp = true;
    canvas.pixels = canvasPixels.data();
    for (int method = 1; method <= 3; ++method)
      for (int packing = 0; packing <= 2; ++packing) {
        // Encoded afresh for each packing, because the packing step below overwrites the part in
        // place.
        std::vector<uint8_t> part = vmdenc::encodePart(method, pic.data(), nullptr, kW * bpp, 0, 0, kW * bpp, kH, bpp);
        // Taken before packing shrinks the part; the leading byte is not payload, hence the minus
        // one.
        uint32_t unpacked = (uint32_t)part.size() - 1;
        if (packing) {
          std::vector<uint8_t> packed = vmdenc::packLzss(part.data() + 1, part.size() - 1, packing == 2);
          part.resize(1);
          // The leading byte stays unpacked and its top bit marks the payload after it as packed.
          part[0] |= 0x80;
          part.insert(part.end(), packed.begin(), packed.end());
        }
        // unpackBuffer is shared state rather than an argument of the decode call, so it must be
        // set before the timed loop.
        unpackBuffer.data = (uint8_t*)poolAlloc(unpacked);
        unpackBuffer.size = unpacked;
        auto t0 = std::chrono::steady_clock::now();
        int frames = 0;
        double elapsed = 0;
        do {
          // Ten frames per clock reading keep the timer's cost out of the figure; a run can
          // overshoot the requested time by up to one batch.
          for (int k = 0; k < 10; ++k) decodeVideoPart(canvas, 0, 0, kW * bpp, kH, part.data(), part.size());
          frames += 10;
          elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (elapsed < seconds);
        poolFree(unpackBuffer.data);
        unpackBuffer = {};
        const char* packName = packing == 0 ? "none" : packing == 1 ? "lzss" : "lzss-ext";
        std::printf("%-6d %-8d %-10s %12zu %12.0f\n", bpp * 8, method, packName, part.size(), frames / elapsed);
      }
  }
  // Playing the intro files of the picture sets, frame after frame, through
  // the file calls (every frame only redraws what changed).
#ifdef VMD_BENCH_DATA_DIR
  for (const char* set : {"256", "32K"}) {
    std::string path = std::string(VMD_BENCH_DATA_DIR) + "/" + set + "/SCR1.VMD";
    int bpp = set[0] == '2' ? 1 : 2;
    std::vector<uint8_t> pixels((size_t)kW * kH * bpp);
    FrameBuffer canvas;
    canvas.width = kW;
    canvas.height = kH;
    canvas.stride = kW * bpp;
    canvas.bitsPerPixel = 8 * bpp;
    canvas.bottomUp = true;
    canvas.pixels = pixels.data();
    VmdFile* file = openVmd(path.c_str(), &canvas);
    if (!file || !allocateVmdBuffers(file)) {
      std::printf("%s: not found (build the vmd_picture_sets target)\n", path.c_str());
      if (file) closeVmd(file);
      continue;
    }
    auto t0 = std::chrono::steady_clock::now();
    long frames = 0;
    double elapsed = 0;
    do {
      // Frames run in order on one canvas, since each builds on the picture left by the one
      // before.
      for (int f = 0; f < file->frameCount; ++f, ++frames) decodeFrame(file, f);
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < seconds);
    std::printf("playing %s (%d frames): %.0f frames/s\n", path.c_str(), file->frameCount, frames / elapsed);
    freeVmdBuffers();
    closeVmd(file);
  }
#endif
  return 0;
}
