// libFuzzer target: WAV images for PlaySound.
//
// The input goes to the RIFF/WAVE reader directly (every sample byte it
// reports must lie inside the image) and, through a file in the Windows
// directory and as a memory image, to PlaySound on the headless layer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "platform/win32.h"
#include "sound/wave.h"

namespace {
volatile uint8_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    thalos::harness::reset();
    return true;
  }();
  (void)ready;
  // A private copy: a read past the image ends at the copy's end.
  std::vector<uint8_t> image(data, data + size);
  thalos::detail::WaveData wave;
  if (thalos::detail::parseWave(image.data(), image.size(), &wave)) {
    if (wave.dataSize == 0 || wave.dataOffset > image.size() || wave.dataSize > image.size() - wave.dataOffset)
      std::abort();
    const size_t frame = wave.channels * wave.bitsPerSample / 8;
    if (frame == 0 || wave.dataSize % frame != 0) std::abort();
    sink = image[wave.dataOffset] ^ image[wave.dataOffset + wave.dataSize - 1];
    thalos::detail::waveDurationMs(wave);
  }

  const std::string path = thalos::harness::windowsDirectory() + "/FUZZ.WAV";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    PlaySound(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
    PlaySound(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC);
    PlaySound(nullptr, nullptr, 0);
  }
  // A memory image carries its length in its RIFF header: hand over only
  // images whose header tells the truth (the caller's part of the contract).
  if (size >= 12 && image[0] == 'R' && image[1] == 'I' && image[2] == 'F' && image[3] == 'F') {
    const uint32_t riff = uint32_t(image[4]) | uint32_t(image[5]) << 8 | uint32_t(image[6]) << 16 |
                          uint32_t(image[7]) << 24;
    if (riff <= size - 8) {
      PlaySound(reinterpret_cast<const char*>(image.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
      PlaySound(nullptr, nullptr, 0);
    }
  }
  return 0;
}
