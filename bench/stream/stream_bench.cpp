// MB/s of the run-length and LZH coders through the stream classes (coder
// over a block over memory, as in a volume entry) on mixed data and on text,
// and the time to open a volume and read all of its entries.
//
//   stream_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stream/coders.h"
#include "stream/volume.h"

namespace {

// About 4 MB of mixed data: prose-like text, tables of small integers,
// runs, and noise, in alternating stretches.
const std::vector<uint8_t>& mixedData() {
  // Generated on the first call and then shared by reference, so every coder sees the same bytes.
  // The fixed seed repeats them from run to run.
  static const std::vector<uint8_t> data = [] {
    std::mt19937 g(20261218);
    static const char* words[] = {"coral ", "reef ", "shark ", "the ", "of ", "water ", "light ",
                                  "palette ", "shape ", "volume ", "terrain, ", "fish. ", "\n"};
    std::vector<uint8_t> out;
    const size_t target = 4u << 20;
    while (out.size() < target) {
      const unsigned kind = g() % 4;
      const size_t stretch = 2000 + g() % 30000;
      // Measures progress by the growth of out, since one step may add one byte, a word or a whole
      // run. The last step can therefore overshoot the stretch.
      for (size_t start = out.size(); out.size() - start < stretch;) {
        switch (kind) {
          case 0:  // text
            // The 13 is the number of entries in words and has to change with that list.
            for (const char* w = words[g() % 13]; *w; ++w) out.push_back(uint8_t(*w));
            break;
          case 1: {  // little-endian integers, as in meshes and tables
            // Values stay below 2048, so the upper two of the four bytes are always zero: 1000 is
            // written as E8 03 00 00.
            const uint32_t v = g() % 2048;
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
            break;
          }
          case 2: {  // runs, as in bitmaps
            // Runs are 1 to 60 bytes long and use 16 different values, so neighbouring runs
            // sometimes merge into a longer one.
            const uint8_t b = uint8_t(g() % 16);
            for (unsigned n = 1 + g() % 60; n; --n) out.push_back(b);
            break;
          }
          default:  // noise
            out.push_back(uint8_t(g()));
        }
      }
    }
    // Cuts off the overshoot of the last stretch, leaving exactly 4,194,304 bytes.
    out.resize(target);
    return out;
  }();
  return data;
}

// About 4 MB of text: prose (sentences and paragraphs over a vocabulary of
// common words) alternating with source-code-like lines.
const std::vector<uint8_t>& textData() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937 g(1812);
    static const char* words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
        "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
        "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when",
        "will", "would", "who", "so", "no", "water", "light", "reef", "coral", "fish", "shark", "current",
        "surface", "deep", "blue", "green", "shadow", "swims", "drifts", "slowly", "bright", "under", "above",
        "between", "colour", "palette", "screen", "image", "volume", "shape", "terrain", "window", "program"};
    static const char* names[] = {"count", "index", "buffer", "size", "result", "value", "entry", "stream",
                                  "position", "length", "offset", "table", "node", "child", "parent", "status"};
    static const char* types[] = {"int", "int32_t", "uint8_t", "bool", "size_t", "unsigned", "const char*"};
    // Takes the array by reference, so std::size knows its length and the word lists can grow
    // without any other change.
    const auto pick = [&g](const auto& list) { return std::string(list[g() % std::size(list)]); };
    std::string out;
    const size_t target = 4u << 20;
    while (out.size() < target) {
      const size_t stretch = 4000 + g() % 40000;
      const size_t start = out.size();
      // Each stretch is prose or code with equal chance. Both loops finish the paragraph or
      // function they are in, so a stretch may run over its length.
      if (g() % 2) {
        while (out.size() - start < stretch) {  // a paragraph
          for (unsigned s = 2 + g() % 6; s; --s) {
            std::string w = pick(words);
            // Plain ASCII arithmetic, which needs every word in the list to begin with a lowercase
            // letter.
            w[0] = char(w[0] - 'a' + 'A');
            out += w;
            // Adds 4 to 17 words to the capitalised one, so a sentence has 5 to 18. About one gap
            // in nine gets a comma.
            for (unsigned n = 4 + g() % 14; n; --n) {
              out += g() % 9 ? " " : ", ";
              out += pick(words);
            }
            out += g() % 6 ? ". " : "? ";
          }
          out += "\n\n";
        }
      } else {
        while (out.size() - start < stretch) {  // a function
          const std::string name = pick(names) + "Of" + pick(names);
          out += "static " + pick(types) + " " + name + "(" + pick(types) + " " + pick(names) + ") {\n";
          for (unsigned n = 2 + g() % 10; n; --n) {
            // Indents by 2, 4 or 6 spaces, so the code-like lines share prefixes of different
            // lengths.
            const std::string indent(2 + 2 * (g() % 3), ' ');
            switch (g() % 4) {
              case 0: out += indent + pick(types) + " " + pick(names) + " = " + std::to_string(g() % 1000) + ";\n"; break;
              case 1: out += indent + "if (" + pick(names) + " < " + pick(names) + ") return " + pick(names) + ";\n"; break;
              case 2: out += indent + pick(names) + "[" + pick(names) + "] += " + pick(names) + " * " + std::to_string(g() % 16) + ";\n"; break;
              default: out += indent + "// " + pick(words) + " " + pick(words) + " " + pick(words) + "\n";
            }
          }
          out += "  return " + pick(names) + ";\n}\n\n";
        }
      }
    }
    // May end in the middle of a word or line; only the exact size matters to the coders.
    out.resize(target);
    return std::vector<uint8_t>(out.begin(), out.end());
  }();
  return data;
}

// Chains the coder over a block over a memory area and returns the coded bytes with the block's
// framing, in the form BM_Decode opens again.
template <class Writer>
std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
  // Twice the input plus 1024 bytes leaves room for data that grows when coded. For the 4 MB sets
  // this is 8,389,632 bytes.
  std::vector<uint8_t> area(in.size() * 2 + 1024);
  MemRWStream mem(int32_t(area.size()), area.data());
  BlockRWStream block;
  block.create(&mem, makeTag("VBLK"), 0, true);
  Writer w(&block);
  w.write(int32_t(in.size()), in.data());
  // The order matters: the coder closes before the block it writes into, and the block before the
  // length is taken from the position of mem.
  w.close();
  block.close();
  area.resize(size_t(mem.getPosition()));
  return area;
}

using DataSet = const std::vector<uint8_t>& (*)();

// The data set is a template argument, so each combination is a separate function. Calling data()
// before the loop keeps its generation out of the timing, while allocating the output area is
// timed with the coding.
template <class Writer, DataSet data>
void BM_Encode(benchmark::State& state) {
  const auto& in = data();
  size_t coded = 0;
  for (auto _ : state) {
    auto out = encode<Writer>(in);
    coded = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  // Coded size over original size, so smaller is better: 1 MB from 4 MB gives 0.25.
  state.counters["ratio"] = double(coded) / double(in.size());
}

// Encodes once outside the timing. Reader has to be the counterpart of Writer, since it is given
// exactly what that class produced.
template <class Writer, class Reader, DataSet data>
void BM_Decode(benchmark::State& state) {
  const auto& in = data();
  auto code = encode<Writer>(in);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    // New streams in each iteration start again at the first coded byte, so their set-up is part
    // of the time.
    MemRWStream mem(int32_t(code.size()), code.data());
    BlockRStream block;
    block.openExisting(&mem, makeTag("VBLK"));
    Reader r(&block);
    if (!r.read(int32_t(out.size()), out.data())) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared once after the loop, which checks the output of the last pass without slowing the
  // measurement.
  if (out != in) state.SkipWithError("decoded bytes differ");
  // Counts decoded bytes, so the figure can be set directly beside that of BM_Encode.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// Mixed text and binary data, and text alone.
BENCHMARK_TEMPLATE(BM_Encode, LZHWStream, mixedData)->Name("LZH/encode")->Unit(benchmark::kMillisecond);
// The filter matches any part of a name, so "LZH" selects all four LZH cases and "LZH/decode" also
// takes the text variant.
BENCHMARK_TEMPLATE(BM_Decode, LZHWStream, LZHRStream, mixedData)->Name("LZH/decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Encode, LZHWStream, textData)->Name("LZH/encode/text")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, LZHWStream, LZHRStream, textData)->Name("LZH/decode/text")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Encode, RLEWStream, mixedData)->Name("RLE/encode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, RLEWStream, RLERStream, mixedData)->Name("RLE/decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Encode, RLEWStream, textData)->Name("RLE/encode/text")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Decode, RLEWStream, RLERStream, textData)->Name("RLE/decode/text")->Unit(benchmark::kMillisecond);

// A volume of 300 entries (stored, run-length and LZH, 1 to 40 KB each),
// opened and read whole on every iteration.
std::string volumePath() {
  // The volume is written on the first call and the path is reused afterwards.
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "thalos_stream_bench.vol").string();
    const auto& data = mixedData();
    std::mt19937 g(7);
    VolumeRWStream v;
    v.createVolume(p.c_str(), 300, 300 * 16);
    for (int i = 0; i < 300; ++i) {
      // Sizes run from 1000 to 40999 bytes, which the 64 KB read buffer in BM_VolumeOpenAndReadAll
      // has to hold. Raise both together.
      const size_t size = 1000 + g() % 40000;
      // The start is below data.size() - size, so the slice always ends inside the data.
      const size_t at = g() % (data.size() - size);
      // The codings take turns, 100 entries each: entry 0 is stored, entry 1 run-length and entry
      // 2 LZH.
      const int32_t coding = i % 3 == 0 ? VolumeStored : i % 3 == 1 ? VolumeRLE : VolumeLZH;
      const std::string name = "entry" + std::to_string(i) + ".dat";
      // A stored entry states its size in advance; the coded ones pass 0, as their coded length is
      // not known before writing.
      v.createEntry(name.c_str(), coding, coding == VolumeStored ? int32_t(size) : 0);
      v.write(int32_t(size), &data[at]);
      // Ends this entry before the next is created; the volume itself is closed after the last
      // one.
      v.close();
    }
    v.closeVolume();
    return p;
  }();
  return path;
}

void BM_VolumeOpenAndReadAll(benchmark::State& state) {
  // Fetched before the loop so that writing the volume is not timed.
  const std::string path = volumePath();
  std::vector<uint8_t> buffer(64 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    VolumeRStream v;
    if (!v.openVolume(path.c_str())) {
      state.SkipWithError("cannot open the volume");
      // Reporting an error does not leave the loop by itself, hence the break.
      break;
    }
    for (int32_t i = 0; i < v.getEntryCount(); ++i) {
      const VolumeEntry* e = v.getEntry(i);
      // Free entries hold nothing to read and add nothing to the byte count.
      if (e->isFree()) continue;
      // Entries are opened by name rather than by index, so the name lookup is measured too.
      const char* name = v.getEntryName(*e);
      if (!v.openEntry(name) || !v.read(e->size, buffer.data())) state.SkipWithError("read failed");
      bytes += e->size;
      v.close();
    }
    v.closeVolume();
  }
  state.SetBytesProcessed(bytes);
  // A fixed number that must follow the entry count in volumePath.
  state.counters["entries"] = 300;
}
BENCHMARK(BM_VolumeOpenAndReadAll)->Name("Volume/open+read300")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
