// MB/s of the run-length and LZH coders through the stream classes (coder
// over a block over memory, as in a volume entry), and the time to open a
// volume and read all of its entries.
//
//   stream_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "stream/coders.h"
#include "stream/volume.h"

namespace {

// About 4 MB of mixed data: prose-like text, tables of small integers,
// runs, and noise, in alternating stretches.
const std::vector<uint8_t>& mixedData() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937 g(20261218);
    static const char* words[] = {"coral ", "reef ", "shark ", "the ", "of ", "water ", "light ",
                                  "palette ", "shape ", "volume ", "terrain, ", "fish. ", "\n"};
    std::vector<uint8_t> out;
    const size_t target = 4u << 20;
    while (out.size() < target) {
      const unsigned kind = g() % 4;
      const size_t stretch = 2000 + g() % 30000;
      for (size_t start = out.size(); out.size() - start < stretch;) {
        switch (kind) {
          case 0:  // text
            for (const char* w = words[g() % 13]; *w; ++w) out.push_back(uint8_t(*w));
            break;
          case 1: {  // little-endian integers, as in meshes and tables
            const uint32_t v = g() % 2048;
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
            break;
          }
          case 2: {  // runs, as in bitmaps
            const uint8_t b = uint8_t(g() % 16);
            for (unsigned n = 1 + g() % 60; n; --n) out.push_back(b);
            break;
          }
          default:  // noise
            out.push_back(uint8_t(g()));
        }
      }
    }
    out.resize(target);
    return out;
  }();
  return data;
}

template <class Writer>
std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> area(in.size() * 2 + 1024);
  MemRWStream mem(int32_t(area.size()), area.data());
  BlockRWStream block;
  block.create(&mem, makeTag("VBLK"), 0, true);
  Writer w(&block);
  w.write(int32_t(in.size()), in.data());
  w.close();
  block.close();
  area.resize(size_t(mem.getPosition()));
  return area;
}

template <class Writer>
void BM_Encode(benchmark::State& state) {
  const auto& in = mixedData();
  size_t coded = 0;
  for (auto _ : state) {
    auto out = encode<Writer>(in);
    coded = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio"] = double(coded) / double(in.size());
}

template <class Writer, class Reader>
void BM_Decode(benchmark::State& state) {
  const auto& in = mixedData();
  auto code = encode<Writer>(in);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    MemRWStream mem(int32_t(code.size()), code.data());
    BlockRStream block;
    block.openExisting(&mem, makeTag("VBLK"));
    Reader r(&block);
    if (!r.read(int32_t(out.size()), out.data())) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != in) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

BENCHMARK_TEMPLATE(BM_Encode, LZHWStream)->Name("LZH/encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, LZHWStream, LZHRStream)->Name("LZH/decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Encode, RLEWStream)->Name("RLE/encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, RLEWStream, RLERStream)->Name("RLE/decode")->Unit(benchmark::kMillisecond);

// A volume of 300 entries (stored, run-length and LZH, 1 to 40 KB each),
// opened and read whole on every iteration.
std::string volumePath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "thalos_stream_bench.vol").string();
    const auto& data = mixedData();
    std::mt19937 g(7);
    VolumeRWStream v;
    v.createVolume(p.c_str(), 300, 300 * 16);
    for (int i = 0; i < 300; ++i) {
      const size_t size = 1000 + g() % 40000;
      const size_t at = g() % (data.size() - size);
      const int32_t coding = i % 3 == 0 ? VolumeStored : i % 3 == 1 ? VolumeRLE : VolumeLZH;
      const std::string name = "entry" + std::to_string(i) + ".dat";
      v.createEntry(name.c_str(), coding, coding == VolumeStored ? int32_t(size) : 0);
      v.write(int32_t(size), &data[at]);
      v.close();
    }
    v.closeVolume();
    return p;
  }();
  return path;
}

void BM_VolumeOpenAndReadAll(benchmark::State& state) {
  const std::string path = volumePath();
  std::vector<uint8_t> buffer(64 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    VolumeRStream v;
    if (!v.openVolume(path.c_str())) {
      state.SkipWithError("cannot open the volume");
      break;
    }
    for (int32_t i = 0; i < v.getEntryCount(); ++i) {
      const VolumeEntry* e = v.getEntry(i);
      if (e->isFree()) continue;
      const char* name = v.getEntryName(*e);
      if (!v.openEntry(name) || !v.read(e->size, buffer.data())) state.SkipWithError("read failed");
      bytes += e->size;
      v.close();
    }
    v.closeVolume();
  }
  state.SetBytesProcessed(bytes);
  state.counters["entries"] = 300;
}
BENCHMARK(BM_VolumeOpenAndReadAll)->Name("Volume/open+read300")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
