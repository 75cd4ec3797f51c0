// PlaySound in the headless backend: what it answers and records for valid,
// missing and malformed WAV files, and the WAV reader on hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "platform/win32.h"
#include "sound/wave.h"

namespace {

namespace h = thalos::harness;
using thalos::detail::parseWave;
using thalos::detail::WaveData;

// Little-endian, the byte order RIFF uses for its numbers: 16 becomes the bytes 10 00 00 00 in
// hex.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

// The defaults are 8-bit mono PCM at 11025 Hz, so Fmt{} alone is a well-formed format.
struct Fmt {
  uint16_t format = 1, channels = 1;
  uint32_t rate = 11025;
  uint16_t bits = 8;
};

// A RIFF/WAVE image: optional extra chunk before "fmt ", then "data".
std::vector<uint8_t> wave(Fmt f, uint32_t frames, uint32_t dataSizeField = 0xFFFFFFFF,
                          const char* extraTag = nullptr, uint32_t extraSize = 0) {
  std::vector<uint8_t> v;
  tag(v, "RIFF");
  // A placeholder: the size is known only when everything is appended, and is patched in at the
  // end.
  put32(v, 0);
  tag(v, "WAVE");
  if (extraTag) {
    tag(v, extraTag);
    put32(v, extraSize);
    // At most 64 filler bytes are written, whatever the size field claims, so a claim of
    // 0xFFFFFFF0 costs no memory.
    for (uint32_t i = 0; i < extraSize && i < 64; ++i) v.push_back(0);
    if (extraSize < 64 && (extraSize & 1)) v.push_back(0);   // chunks are padded to even sizes
  }
  tag(v, "fmt ");
  put32(v, 16);
  put16(v, f.format);
  put16(v, f.channels);
  put32(v, f.rate);
  put32(v, f.rate * f.channels * f.bits / 8);
  put16(v, (uint16_t)(f.channels * f.bits / 8));
  put16(v, f.bits);
  tag(v, "data");
  uint32_t bytes = frames * f.channels * f.bits / 8;
  // 0xFFFFFFFF asks for the true size; any other value goes into the header as it is, while the
  // number of sample bytes stays the same.
  put32(v, dataSizeField == 0xFFFFFFFF ? bytes : dataSizeField);
  for (uint32_t i = 0; i < bytes; ++i) v.push_back((uint8_t)(128 + (i % 16)));
  // The RIFF size leaves out the tag and the size field itself, hence 8 less than the image.
  uint32_t riff = (uint32_t)v.size() - 8;
  for (int i = 0; i < 4; ++i) v[4 + i] = (uint8_t)(riff >> (8 * i));
  return v;
}

// A subdirectory in name must already exist. The stream is a temporary, so the file is closed
// before the path is returned and can be opened at once.
std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = h::windowsDirectory() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return path;
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override { h::reset(); }
};

TEST_F(Sound, ValidFilesPlayAndEveryCallIsRecorded) {
  Fmt stereo16{1, 2, 44100, 16};
  std::string path = writeFile("Pelago.wav", wave(stereo16, 4410));
  const DWORD loop = SND_FILENAME | SND_ASYNC | SND_LOOP;
  EXPECT_TRUE(PlaySound(path.c_str(), nullptr, loop | SND_NODEFAULT));
  EXPECT_TRUE(PlaySound(nullptr, nullptr, 0));   // stops
  EXPECT_TRUE(PlaySound("anything", nullptr, SND_PURGE));
  ASSERT_EQ(h::soundCalls().size(), 3u);
  EXPECT_EQ(h::soundCalls()[0].name, path);
  EXPECT_EQ(h::soundCalls()[0].flags, (DWORD)(loop | SND_NODEFAULT));
  EXPECT_EQ(h::soundCalls()[0].result, TRUE);
  EXPECT_EQ(h::soundCalls()[1].name, "");
  EXPECT_EQ(h::soundCalls()[1].result, TRUE);
  h::reset();
  EXPECT_TRUE(h::soundCalls().empty());
}

TEST_F(Sound, NamesGoThroughThePathMapping) {
  std::string dir = h::windowsDirectory() + "/Sounds";
  ASSERT_TRUE(CreateDirectory(dir.c_str(), nullptr));
  writeFile("Sounds/Chime.wav", wave(Fmt{}, 100));
  // Separators and letter case both differ from the file just written. SND_NODEFAULT below keeps
  // the default sound from hiding a failed lookup.
  std::string windowsName = h::windowsDirectory() + "\\SOUNDS\\chime.WAV";
  EXPECT_TRUE(PlaySound(windowsName.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
}

TEST_F(Sound, MissingAndMalformedFilesFallBackToTheDefaultUnlessNoDefault) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncated = wave(Fmt{}, 100);
  // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 format bytes.
  truncated.resize(30);   // inside "fmt "
  // For the huge chunk, 0xFFFFFFF0 added to the data offset of 20 would wrap to 4 in 32 bits, back
  // into the part already read.
  Case cases[] = {
      {"empty file", {}},
      {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"truncated in the format", truncated},
      {"huge chunk before the format", wave(Fmt{}, 100, 0xFFFFFFFF, "LIST", 0xFFFFFFF0u)},
      {"float samples", wave(Fmt{3, 1, 44100, 32}, 100)},
      {"24-bit samples", wave(Fmt{1, 1, 44100, 24}, 100)},
      {"no channels", wave(Fmt{1, 0, 44100, 16}, 100)},
      {"six channels", wave(Fmt{1, 6, 44100, 16}, 100)},
      {"no samples", wave(Fmt{}, 0)},
  };
  for (const Case& c : cases) {
    std::string path = writeFile("bad.wav", c.bytes);
    EXPECT_FALSE(PlaySound(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT)) << c.what;
    EXPECT_TRUE(PlaySound(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_LOOP)) << c.what;
    WaveData w;
    // The empty file's data() may be null, so the size has to be checked before any byte is read.
    EXPECT_FALSE(parseWave(c.bytes.data(), c.bytes.size(), &w)) << c.what;
  }
  std::string missing = h::windowsDirectory() + "/none.wav";
  EXPECT_FALSE(PlaySound(missing.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT));
  EXPECT_TRUE(PlaySound(missing.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_LOOP));
  EXPECT_EQ(h::soundCalls().back().result, TRUE);
}

TEST_F(Sound, ReaderFindsTheSamplesAndCutsAnOverlongDataChunk) {
  Fmt mono8{};
  std::vector<uint8_t> img = wave(mono8, 100, 0xFFFFFFFF, "junk", 3);   // odd chunk: padded to 4
  WaveData w;
  ASSERT_TRUE(parseWave(img.data(), img.size(), &w));
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.sampleRate, 11025u);
  EXPECT_EQ(w.bitsPerSample, 8u);
  EXPECT_EQ(w.dataSize, 100u);
  // The samples end the image, so they start at 156 - 100 = 56. Skipping the pad byte after "junk"
  // is what makes the next tag line up.
  EXPECT_EQ(w.dataOffset, img.size() - 100);

  // A data chunk that claims more than the file holds keeps what is there,
  // in whole frames.
  Fmt stereo16{1, 2, 22050, 16};
  img = wave(stereo16, 10, 1000000);
  // 39 of the 40 sample bytes remain, which is 9 whole frames of 4 bytes, or 36.
  img.pop_back();
  ASSERT_TRUE(parseWave(img.data(), img.size(), &w));
  EXPECT_EQ(w.dataSize, 36u);
  EXPECT_LE(w.dataOffset + w.dataSize, img.size());

  // Every prefix of a valid image is read safely.
  img = wave(stereo16, 8);
  for (size_t n = 0; n < img.size(); ++n) {
    std::vector<uint8_t> prefix(img.begin(), img.begin() + (long)n);
    // An accepted prefix is fine, say one cut within the samples, as long as its range stays
    // inside n bytes.
    if (parseWave(prefix.data(), prefix.size(), &w)) {
      EXPECT_LE(w.dataOffset + w.dataSize, n);
    }
  }
}

TEST_F(Sound, DefaultSoundIsAShortValidWave) {
  const std::vector<uint8_t>& img = thalos::detail::defaultSoundImage();
  WaveData w;
  ASSERT_TRUE(parseWave(img.data(), img.size(), &w));
  uint32_t ms = thalos::detail::waveDurationMs(w);
  EXPECT_GE(ms, 200u);
  EXPECT_LE(ms, 1000u);
}

TEST_F(Sound, MemoryImagesAndNoStop) {
  std::vector<uint8_t> img = wave(Fmt{}, 11025);   // one second
  // With SND_MEMORY the first argument is the image itself, and SND_ASYNC returns while it plays,
  // so img must outlive the sound.
  EXPECT_TRUE(PlaySound(reinterpret_cast<LPCSTR>(img.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT));
  // Still playing: SND_NOSTOP refuses to interrupt it.
  EXPECT_FALSE(PlaySound(reinterpret_cast<LPCSTR>(img.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NOSTOP));
  // Moves the clock past the one-second sound, so SND_NOSTOP has nothing left to protect.
  h::advance(1500);
  EXPECT_TRUE(PlaySound(reinterpret_cast<LPCSTR>(img.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NOSTOP));
}

}  // namespace
