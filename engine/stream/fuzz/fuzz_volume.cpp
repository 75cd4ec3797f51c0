// libFuzzer target: opening a volume file and reading every entry, by name
// and by id, stored and coded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps fuzzer processes running side by side from overwriting each other's
  // input; the name is built once and later calls rewrite the same file.
  static const std::string path = "/tmp/thalos_fuzz_volume_" + std::to_string(::getpid()) + ".vol";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  VolumeRStream v;
  if (!v.openVolume(path.c_str())) return 0;
  std::vector<uint8_t> out;
  // The cap bounds the time one input can take when its entry count is huge.
  for (int32_t i = 0; i < v.getEntryCount() && i < 4096; ++i) {
    const VolumeEntry* e = v.getEntry(i);
    if (e->isFree()) continue;
    const char* name = v.getEntryName(*e);
    const bool ok = name ? v.openEntry(name) : v.openEntry(e->key);
    const int32_t n = e->size;
    // Reads stop at 1 MiB per entry, so a huge recorded size cannot make the buffer exhaust
    // memory.
    if (ok && n > 0 && n <= (1 << 20)) {
      out.resize(static_cast<size_t>(n));
      v.read(n, out.data());
    }
    v.close();
    v.getStoredSize(*e);
    const uint8_t* p = name ? v.getEntryData(name) : v.getEntryData(e->key);
    if (p) {
      volatile uint8_t last = p[n - 1];
      (void)last;
    }
  }
  v.openEntry(0x1Au);
  v.openEntry("OCEAN.PPL");
  return 0;
}
