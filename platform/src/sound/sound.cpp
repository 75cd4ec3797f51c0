// PlaySound: one sound at a time, from a WAV file (through the layer's path
// mapping) or a WAV image in memory. What cannot be read or is not PCM plays
// the layer's default sound instead, unless SND_NODEFAULT says to fail.
// A headless run plays nothing and answers as a run with sound would.
#include "internal.h"
#include "platform/harness.h"
#include "sound/wave.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace thalos::detail {
namespace {

struct SoundState {
  std::vector<harness::SoundCall> calls;
  bool playing = false;
  bool looping = false;
  uint32_t endsAt = 0;   // backend time when a sound played once is over
};

SoundState& state() {
  static SoundState s;
  return s;
}

// Files bigger than this are not sounds anyone plays whole.
constexpr long kMaxWaveFile = 256L * 1024 * 1024;

bool readFileImage(const char* name, std::vector<uint8_t>* out) {
  std::string host = resolvePath(name);
  if (host.empty()) return false;
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size >= 0 && size <= kMaxWaveFile && std::fseek(f, 0, SEEK_SET) == 0) {
      out->resize((size_t)size);
      ok = size == 0 || std::fread(out->data(), 1, (size_t)size, f) == (size_t)size;
    }
  }
  std::fclose(f);
  return ok;
}

// A WAV image handed over in memory carries its own length in the RIFF header.
bool memoryImage(const void* p, std::vector<uint8_t>* out) {
  if (!p) return false;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (std::memcmp(b, "RIFF", 4) != 0) return false;
  uint32_t riffSize = b[4] | (b[5] << 8) | (b[6] << 16) | ((uint32_t)b[7] << 24);
  if (riffSize < 4 || riffSize > (uint32_t)kMaxWaveFile) return false;
  out->assign(b, b + 8 + riffSize);
  return true;
}

bool isPlaying() {
  SoundState& s = state();
  if (!s.playing) return false;
  if (s.looping) return true;
  if ((int32_t)(backend().now() - s.endsAt) >= 0) s.playing = false;
  return s.playing;
}

void stop() {
  SoundState& s = state();
  if (!backend().headless()) backend().playWave(nullptr, false);
  s.playing = false;
  s.looping = false;
}

BOOL record(LPCSTR sound, DWORD flags, BOOL result) {
  std::string name;
  if (sound && !(flags & SND_MEMORY) && !IS_INTRESOURCE(sound)) name = sound;
  state().calls.push_back({name, flags, result});
  return result;
}

}  // namespace

void resetSound() {
  // The backend may already be gone at the layer's reset; stop through it only when asked by name.
  SoundState& s = state();
  s.calls.clear();
  s.playing = false;
  s.looping = false;
}

}  // namespace thalos::detail

namespace thalos::harness {
const std::vector<SoundCall>& soundCalls() { return detail::state().calls; }
}  // namespace thalos::harness

using namespace thalos::detail;

BOOL PlaySound(LPCSTR sound, HMODULE, DWORD flags) {
  // NULL, or SND_PURGE, stops what plays.
  if (!sound || (flags & SND_PURGE)) {
    stop();
    return record(sound, flags, TRUE);
  }
  if ((flags & SND_NOSTOP) && isPlaying()) return record(sound, flags, FALSE);

  std::vector<uint8_t> image;
  bool loaded = false;
  if (flags & SND_MEMORY) {
    loaded = memoryImage(sound, &image);
  } else if ((flags & SND_RESOURCE) == SND_RESOURCE || IS_INTRESOURCE(sound)) {
    loaded = false;   // programs carry no sound resources
  } else if (!(flags & SND_ALIAS)) {
    loaded = readFileImage(sound, &image);
  }
  // Registry aliases ("SystemAsterisk" and the rest) all sound the default.
  WaveData wave;
  if (!loaded || !parseWave(image.data(), image.size(), &wave)) {
    if (flags & SND_NODEFAULT) return record(sound, flags, FALSE);
    image = defaultSoundImage();
    parseWave(image.data(), image.size(), &wave);
  }

  const bool loop = (flags & SND_LOOP) && (flags & SND_ASYNC);
  const uint32_t duration = waveDurationMs(wave);
  SoundState& s = state();
  BOOL result = TRUE;
  if (!backend().headless()) {
    // No audio device: FALSE, and the program carries on in silence.
    result = backend().playWave(&image, loop) ? TRUE : FALSE;
  }
  s.playing = result != FALSE;
  s.looping = loop;
  s.endsAt = backend().now() + duration;
  record(sound, flags, result);
  if (result && !(flags & SND_ASYNC) && !backend().headless()) {
    // SND_SYNC: returns when the sound is over.
    Sleep(duration);
    s.playing = false;
  }
  return result;
}
