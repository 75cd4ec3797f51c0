// libFuzzer target: the run-length and LZH readers on arbitrary code.
// The first byte picks the reader and the read pattern.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/coders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // An exact-size heap copy, so any read past the code is caught.
  std::vector<uint8_t> code(data + 1, data + size);
  MemRWStream source(static_cast<int32_t>(code.size()), code.data());
  BlockRStream block;
  StreamIO* from = &source;
  if (mode & 2) {
    // Through a block, as in a volume: the code must carry a block header.
    if (!block.openExisting(&source)) return 0;
    from = &block;
  }
  std::vector<uint8_t> out(4096 * 4);
  auto drive = [&](StreamIO& reader) {
    int32_t pieces[] = {1, 7, 500, 4096, 3};
    for (int round = 0; round < 40; ++round) {
      const int32_t n = pieces[(round + (mode >> 4)) % 5];
      if (!reader.read(n, out.data())) break;
      if (round == 20 && (mode & 4)) reader.setPosition(5);
    }
  };
  if (mode & 1) {
    LZHRStream r(from);
    drive(r);
  } else {
    RLERStream r(from);
    drive(r);
  }
  return 0;
}
