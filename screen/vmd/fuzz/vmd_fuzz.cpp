// libFuzzer target: any bytes as a VMD file, decoded frame by frame into
// canvases of both depths and both row orders, with seeks and moves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vmd/vmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The last two bytes choose the canvas; the rest is the file.
  uint8_t choice = size ? data[size - 1] : 0;
  int w = 8 + (choice & 0x1F) * 3, h = 4 + ((choice >> 5) & 7) * 5;
  int bpp = (choice & 0x80) ? 2 : 1;
  std::vector<uint8_t> pixels((size_t)w * h * bpp);
  FrameBuffer canvas;
  canvas.width = w;
  canvas.height = h;
  canvas.stride = w * bpp;
  canvas.bitsPerPixel = bpp * 8;
  canvas.bottomUp = (choice & 0x40) != 0;
  canvas.pixels = pixels.data();
  VmdFile* file = openVmdMemory(data, (uint32_t)size, &canvas);
  if (!file) return 0;
  if (allocateVmdBuffers(file)) {
    int frames = file->frameCount > 64 ? 64 : file->frameCount;
    for (int f = 0; f < frames; ++f) decodeFrame(file, f);
    moveVmd(file, -3, h - 2);
    decodeFrame(file, frames - 1);
    decodeFrame(file, 0);
  }
  freeVmdBuffers();
  closeVmd(file);
  return 0;
}
