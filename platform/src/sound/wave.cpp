/*
 * Finds the playable samples inside a RIFF/WAVE image and builds a chime in that same format.
 * parseWave walks the chunk list and fills a WaveData with an offset and size into the caller's
 * image, so the image must be kept for as long as the samples are needed. waveDurationMs works
 * from that WaveData alone. defaultSoundImage writes its bytes low end first with the put helpers,
 * mirroring how the le helpers read them, so its result goes through parseWave like a loaded file.
 */
#include "sound/wave.h"

#include <cmath>
#include <cstring>

namespace thalos::detail {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void putTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

bool parseWave(const uint8_t* image, size_t size, WaveData* out) {
  if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
    return false;
  // Filled locally and copied to *out only on success, so a refused image leaves the caller's
  // value untouched.
  WaveData wave;
  bool haveFormat = false;
  size_t pos = 12;
  // pos never exceeds size here; otherwise the unsigned subtraction would wrap and the loop would
  // read past the image.
  while (size - pos >= 8) {
    const uint8_t* chunk = image + pos;
    const size_t chunkSize = le32(chunk + 4);
    const size_t body = pos + 8;
    const size_t room = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunkSize < 16 || chunkSize > room) return false;
      const uint8_t* f = image + body;
      uint16_t tag = le16(f);
      if (tag == kFormatExtensible) {
        // The sub-format GUID starts with the format tag it stands for.
        if (chunkSize < 40 || le16(f + 24) != kFormatPcm) return false;
        tag = kFormatPcm;
      }
      if (tag != kFormatPcm) return false;
      wave.channels = le16(f + 2);
      wave.sampleRate = le32(f + 4);
      const unsigned blockAlign = le16(f + 12);
      wave.bitsPerSample = le16(f + 14);
      if (wave.channels < 1 || wave.channels > 2) return false;
      if (wave.bitsPerSample != 8 && wave.bitsPerSample != 16) return false;
      if (wave.sampleRate < 1000 || wave.sampleRate > 384000) return false;
      if (blockAlign != wave.channels * wave.bitsPerSample / 8) return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Without a checked format the frame size below would be zero, and the remainder would
      // divide by it.
      if (!haveFormat) return false;
      const size_t frame = wave.channels * wave.bitsPerSample / 8;
      size_t bytes = chunkSize < room ? chunkSize : room;
      // Drops a trailing partial frame: 4099 bytes of 16-bit stereo, at 4 bytes a frame, become
      // 4096.
      bytes -= bytes % frame;
      if (bytes == 0) return false;
      wave.dataOffset = body;
      wave.dataSize = bytes;
      *out = wave;
      return true;
    }
    // Chunks are padded to an even length; a size past the image ends the search.
    if (chunkSize > room) return false;
    pos = body + chunkSize + (chunkSize & 1);
    // An odd last chunk without its pad byte puts pos one past the end.
    if (pos > size) return false;
  }
  return false;
}

uint32_t waveDurationMs(const WaveData& wave) {
  const uint64_t frame = (uint64_t)wave.channels * (wave.bitsPerSample / 8);
  if (frame == 0 || wave.sampleRate == 0) return 0;
  // Whole frames first, then 64-bit milliseconds, rounded down: the default sound's 19844 bytes
  // are 9922 frames, 449 ms.
  return (uint32_t)((uint64_t)wave.dataSize / frame * 1000 / wave.sampleRate);
}

const std::vector<uint8_t>& defaultSoundImage() {
  static const std::vector<uint8_t> image = [] {
    // Two soft sine tones, a fifth apart (E6 then A5), each with a short
    // attack and an exponential decay: 22050 Hz, mono, 16 bits, 0.45 s.
    const unsigned rate = 22050;
    const double tones[2] = {1318.5, 880.0};
    const double toneSeconds = 0.225;
    const size_t perTone = (size_t)(rate * toneSeconds);
    std::vector<int16_t> samples;
    samples.reserve(perTone * 2);
    for (double freq : tones) {
      for (size_t i = 0; i < perTone; ++i) {
        double t = (double)i / rate;
        double attack = t < 0.01 ? t / 0.01 : 1.0;
        double envelope = attack * std::exp(-t * 14.0);
        double v = std::sin(2.0 * M_PI * freq * t) * 0.8 + std::sin(4.0 * M_PI * freq * t) * 0.2;
        // The two sines sum to at most 1.0 in size, so samples stay within 9000 and fit 16 bits.
        samples.push_back((int16_t)std::lround(v * envelope * 9000.0));
      }
    }
    std::vector<uint8_t> v;
    const uint32_t dataBytes = (uint32_t)(samples.size() * 2);
    putTag(v, "RIFF");
    // Counts what follows the first 8 bytes: "WAVE", the fmt header and body, the data header and
    // the samples, 36 + 19844 = 19880.
    put32(v, 4 + 8 + 16 + 8 + dataBytes);
    putTag(v, "WAVE");
    putTag(v, "fmt ");
    put32(v, 16);
    put16(v, kFormatPcm);
    put16(v, 1);
    put32(v, rate);
    put32(v, rate * 2);
    put16(v, 2);
    put16(v, 16);
    putTag(v, "data");
    put32(v, dataBytes);
    for (int16_t s : samples) put16(v, (uint16_t)s);
    return v;
  }();
  return image;
}

}  // namespace thalos::detail
