// The block table of the video decoder and its player.
#include <cstdlib>

#include "vmd/vmd.h"

namespace {
constexpr int kPoolSlots = 100;
void* slots[kPoolSlots];
}  // namespace

void* poolAlloc(size_t size) {
  if (size == 0) size = 1;
  if (size > ((size_t)1 << 31)) return nullptr;
  // Adding 31 and clearing the low five bits turns 40 into 64; the limit above keeps the sum from
  // wrapping where size_t has 32 bits.
  size = (size + 31) & ~(size_t)31;
  int free = -1;
  for (int i = 0; i < kPoolSlots; ++i) {
    if (!slots[i]) {
      free = i;
      break;
    }
  }
  if (free < 0) return nullptr;
  void* block = std::calloc(1, size);
  if (!block) return nullptr;
  slots[free] = block;
  return block;
}

void poolFree(void* block) {
  if (!block) return;
  // A pointer reaches free when the table still holds it; others fall through.
  for (int i = 0; i < kPoolSlots; ++i) {
    if (slots[i] == block) {
      std::free(block);
      slots[i] = nullptr;
      return;
    }
  }
}
