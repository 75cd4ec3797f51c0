// RIFF/WAVE images: the reader shared by PlaySound and the SDL audio output,
// and the layer's built-in default sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace thalos::detail {

// A PCM wave inside a file image: where its samples are and how they are laid out.
struct WaveData {
  unsigned channels = 0;        // 1 or 2
  unsigned sampleRate = 0;      // frames per second
  unsigned bitsPerSample = 0;   // 8 (unsigned) or 16 (signed little-endian)
  size_t dataOffset = 0;        // first sample byte in the image
  size_t dataSize = 0;          // bytes of samples, whole frames, inside the image
};

// Reads the "fmt " and "data" chunks of a RIFF/WAVE image. False for anything
// but uncompressed 8/16-bit mono or stereo PCM with at least one frame, and
// for any chunk that does not fit the image. A "data" chunk that claims more
// bytes than the image holds is cut to what is there (files written by a
// program that stopped early).
bool parseWave(const uint8_t* image, size_t size, WaveData* out);

// Playing time in milliseconds.
uint32_t waveDurationMs(const WaveData& wave);

// The default sound: a short, soft two-tone chime as a complete WAV image.
const std::vector<uint8_t>& defaultSoundImage();

}  // namespace thalos::detail
