// Helpers of the resource tests: writing objects into memory and reading
// them back from byte vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stream/stream.h"

using Bytes = std::vector<uint8_t>;

// Writes with fn(stream) into a generous memory range; the bytes written.
template <typename F>
Bytes writeToMemory(F fn, size_t capacity = 8 << 20) {
  Bytes buffer(capacity);
  MemRWStream s(static_cast<int32_t>(capacity), buffer.data());
  if (!fn(&s)) return {};
  buffer.resize(static_cast<size_t>(s.getPosition()));
  return buffer;
}

inline void putU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void putU16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
inline void putChunk(Bytes& b, const char* tag, const Bytes& content) {
  putTag(b, tag);
  putU32(b, uint32_t(content.size()));
  b.insert(b.end(), content.begin(), content.end());
}
inline uint32_t getU32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t getU16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline std::string tagAt(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// A memory stream over a copy of the bytes, kept alive with it.
struct MemInput {
  Bytes data;
  MemRWStream stream;
  explicit MemInput(Bytes bytes) : data(std::move(bytes)) {
    if (data.empty()) data.reserve(1);
    stream.attach(static_cast<int32_t>(data.size()), data.data());
  }
  StreamIO* operator->() { return &stream; }
  StreamIO* get() { return &stream; }
};
