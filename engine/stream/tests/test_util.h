// Shared helpers of the stream tests.
#pragma once

#include <cstdint>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "stream/stream.h"

namespace streamtest {

// A fresh directory for the files of one test, removed afterwards.
class TempDir {
 public:
  // The process id separates test programs running at once, and the counter separates directories
  // within one. Anything left under the same name is removed first.
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("thalos_stream_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code doesn't throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readHostFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Replaces existing content, and empty data leaves an empty file. A failed open is silent and
// shows up only in what the test checks later.
inline void writeHostFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// Mixed data: words, runs, small integers and noise, repeatable.
inline std::vector<uint8_t> mixedData(size_t size, uint32_t salt) {
  // The standard fixes this generator's sequence, so the same salt gives the same numbers
  // everywhere.
  std::mt19937 g(salt);
  static const char* words[] = {"the ", "volume ", "entry ", "stream ", "shape ", "coral ", "\n", "fish, "};
  std::vector<uint8_t> out;
  // One round adds at most 40 bytes, so the overshoot fits into the spare 64 without another
  // allocation; the final resize cuts it off.
  out.reserve(size + 64);
  while (out.size() < size) {
    switch (g() % 5) {
      case 0:
      case 1:
        for (const char* w = words[g() % 8]; *w; ++w) out.push_back(uint8_t(*w));
        break;
      case 2: {
        const uint8_t b = uint8_t(g());
        for (unsigned n = 1 + g() % 40; n; --n) out.push_back(b);
        break;
      }
      case 3: {
        const uint32_t v = g() % 300;
        // Low byte first; values below 300 leave the upper two bytes zero.
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        break;
      }
      default:
        for (unsigned n = 1 + g() % 8; n; --n) out.push_back(uint8_t(g()));
    }
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> randomData(size_t size, uint32_t salt) {
  std::mt19937 g(salt);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = uint8_t(g());
  return out;
}

// A growing byte sink that can be set to refuse positioning.
class VectorStream : public StreamIO {
 public:
  explicit VectorStream(bool positionable = true) : positionable(positionable) {}
  std::vector<uint8_t> data;
  size_t pos = 0;
  bool positionable;
  int32_t getPosition() override { return int32_t(pos); }
  bool setPosition(int32_t p) override {
    // Refusing leaves the status alone. A position past the end is allowed, and a later write
    // fills the gap with zeros.
    if (!positionable || p < 0) return false;
    pos = size_t(p);
    return true;
  }
  int32_t query(int32_t what) override {
    if (what == int32_t(StreamQuery::CanPosition)) return positionable ? 1 : 0;
    if (what == int32_t(StreamQuery::CanRead) || what == int32_t(StreamQuery::CanWrite)) return 1;
    return 0;
  }
  bool write(int32_t n, const void* s) override {
    const uint8_t* b = static_cast<const uint8_t*>(s);
    // Grows only when the write passes the end, so going back to complete a header overwrites
    // bytes in place.
    if (pos + size_t(n) > data.size()) data.resize(pos + size_t(n));
    std::copy(b, b + n, data.begin() + long(pos));
    pos += size_t(n);
    return true;
  }
  bool read(int32_t n, void* t) override {
    // All or nothing: a read that doesn't fit copies no bytes and keeps its position, unlike
    // MemRWStream, which delivers what is left.
    if (pos + size_t(n) > data.size()) {
      status = StreamStatus::EndOfData;
      return false;
    }
    std::copy(data.begin() + long(pos), data.begin() + long(pos) + n, static_cast<uint8_t*>(t));
    pos += size_t(n);
    return true;
  }
};

}  // namespace streamtest
