/*
 * Exercises the run-length and LZH coding streams with small known codes, round trips, cut or
 * random code, and coders laid over blocks. Bytes pass through a writer into an in-memory sink,
 * and the collected code is then wrapped in a MemRWStream for the matching reader. The coding
 * helpers return the code by value, so a test can compare, cut or extend it before reading it
 * back. Exact code bytes are spelled out for small inputs; larger inputs are judged by decoding
 * them again. Piece lengths are drawn from generators with fixed seeds, so the same splits come
 * back on each run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "stream/coders.h"
#include "test_util.h"

using streamtest::VectorStream;

namespace {

// With flush false the result shows what the writer has let out on its own while later bytes are
// still pending.
std::vector<uint8_t> rleCode(const std::vector<uint8_t>& in, bool flush = true) {
  VectorStream sink;
  RLEWStream w(&sink);
  if (!in.empty()) {
    EXPECT_TRUE(w.write(int32_t(in.size()), in.data()));
  }
  if (flush) {
    EXPECT_TRUE(w.flush());
  }
  // Copied before detach, so the result holds just what write and the optional flush sent to the
  // sink.
  std::vector<uint8_t> out = sink.data;
  w.detach();
  return out;
}

// Writes in pieces of varying length, so the coder sees the data split anywhere.
template <class Writer>
std::vector<uint8_t> codeInPieces(const std::vector<uint8_t>& in, uint32_t salt) {
  // Declared before the writer and so destroyed after it: the writer's target is still there when
  // the writer's destructor runs.
  VectorStream sink;
  Writer w(&sink);
  std::mt19937 g(salt);
  size_t pos = 0;
  while (pos < in.size()) {
    // About three pieces in four are 1 to 7 bytes long, the others 1 to 5000, and min trims the
    // last one to what is left. A piece is never empty, so the loop always advances.
    const size_t n = std::min<size_t>(in.size() - pos, g() % 4 ? 1 + g() % 7 : 1 + g() % 5000);
    EXPECT_TRUE(w.write(int32_t(n), in.data() + pos));
    pos += n;
  }
  // The sink is read after close because the end of the code may still be pending; for LZH even an
  // empty input yields a closing byte here.
  w.close();
  return sink.data;
}

// The reference for codeInPieces: the same input in a single write. Empty input skips the write,
// so the result is what close alone produces.
template <class Writer>
std::vector<uint8_t> codeWhole(const std::vector<uint8_t>& in) {
  VectorStream sink;
  Writer w(&sink);
  if (!in.empty()) {
    EXPECT_TRUE(w.write(int32_t(in.size()), in.data()));
  }
  w.close();
  return sink.data;
}

std::vector<uint8_t> repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// A braced part such as {126} becomes a vector holding the one byte 126, not 126 zero bytes,
// because list initialization prefers the element list over the size constructor.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Neighbouring bytes always differ, even where the value wraps from 255 to 0, so the result
// contains no runs and has to be coded as literals.
std::vector<uint8_t> ascending(int from, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) out.push_back(uint8_t(from + i));
  return out;
}

TEST(RLEWStream, CodesGroupsExactly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in, out;
  };
  std::vector<uint8_t> hundred28 = ascending(0, 128);
  // Without a run to join it, a literal group stops at 126 bytes: values 0 to 125 follow the count
  // 126, then the count 2 covers 126 and 127.
  std::vector<uint8_t> expect128 = concat({{126}, ascending(0, 126), {2, 126, 127}});
  // A 2-byte run joining a group of 125 makes the only 127-byte group.
  std::vector<uint8_t> in127 = concat({ascending(0, 125), {200, 200}, {1}});
  std::vector<uint8_t> out127 = concat({{127}, ascending(0, 125), {200, 200}, {1, 1}});
  // A group starts with a count byte. With the high bit set, the low seven bits give the length of
  // a run and one byte follows; with it clear, that many literal bytes follow. So 0x84 is a run of
  // 4, and 300 zeros split into 127 + 127 + 46, the last count being 0x80 + 46 = 0xAE. A run of
  // 128 leaves one byte over, which goes out as a literal group of 1.
  const Case cases[] = {
      {"AAAAB", {'A', 'A', 'A', 'A', 'B'}, {0x84, 'A', 0x01, 'B'}},
      {"ABAB", {'A', 'B', 'A', 'B'}, {0x04, 'A', 'B', 'A', 'B'}},
      {"300 zeros", repeat(0, 300), {0xFF, 0, 0xFF, 0, 0xAE, 0}},
      {"2-byte run is literal", {'x', 'y', 'y', 'z'}, {0x04, 'x', 'y', 'y', 'z'}},
      {"3-byte run", {'x', 'y', 'y', 'y'}, {0x01, 'x', 0x83, 'y'}},
      {"128 different", hundred28, expect128},
      {"127-byte group", in127, out127},
      {"127 run", repeat(9, 127), {0xFF, 9}},
      {"128 run", repeat(9, 128), {0xFF, 9, 0x01, 9}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rleCode(c.in), c.out);
    // rleCode ends with flush and codeInPieces with close, so this also requires both endings to
    // give the same bytes.
    EXPECT_EQ(codeInPieces<RLEWStream>(c.in, 1), c.out);
  }
  // Before the flush, the current run and literals are still held back.
  EXPECT_EQ(rleCode({'A', 'A', 'A', 'A', 'B'}, false), (std::vector<uint8_t>{0x84, 'A'}));
}

TEST(RLEWStream, FlushAndStates) {
  VectorStream sink;
  RLEWStream w;
  EXPECT_EQ(w.getStatus(), StreamStatus::Closed);
  EXPECT_FALSE(w.write(1, "a"));
  w.attach(&sink);
  EXPECT_EQ(w.query(StreamQuery::TypeId), 8);
  EXPECT_EQ(w.query(StreamQuery::CanWrite), 1);
  EXPECT_EQ(w.query(StreamQuery::CanPosition), 0);
  EXPECT_EQ(w.query(StreamQuery::IsCoder), 1);
  // With nothing pending, flush succeeds and must not emit an empty group.
  EXPECT_TRUE(w.flush());
  EXPECT_TRUE(sink.data.empty());
  w.write(3, "abc");
  EXPECT_TRUE(w.flush());
  // One count byte plus the three literals. The second flush below must add nothing, since the
  // group has already gone out.
  EXPECT_EQ(sink.data.size(), 4u);
  EXPECT_TRUE(w.flush());
  EXPECT_EQ(sink.data.size(), 4u);
  // Positions count bytes before coding: 3 here, although the sink holds 4. Setting the position
  // to where the stream already stands is accepted; any real move is refused.
  EXPECT_EQ(w.getPosition(), 3);
  EXPECT_TRUE(w.setPosition(3));
  EXPECT_FALSE(w.setPosition(0));
  EXPECT_EQ(w.getStatus(), StreamStatus::IllegalOperation);
  uint8_t b;
  w.attach(&sink);
  EXPECT_FALSE(w.read(1, &b));
  EXPECT_EQ(w.getStatus(), StreamStatus::IllegalOperation);
  w.detach();
  EXPECT_EQ(w.getStatus(), StreamStatus::Closed);
}

template <class Writer, class Reader>
void roundTrip(const std::vector<uint8_t>& in, uint32_t salt) {
  // A failed ASSERT returns from this function only, so the calling test goes on with its next
  // data case.
  const auto code = codeInPieces<Writer>(in, salt);
  ASSERT_EQ(code, codeWhole<Writer>(in)) << "coding depends on how the input is split";
  // The stream takes a non-const pointer because it can also write; here it is only read from. It
  // is a window, not a copy, so code must outlive it.
  MemRWStream src(int32_t(code.size()), const_cast<uint8_t*>(code.data()));
  Reader r(&src);
  std::vector<uint8_t> out(in.size());
  std::mt19937 g(salt);
  size_t pos = 0;
  while (pos < in.size()) {
    // The limits differ from those in codeInPieces, so the same salt still gives other splits and
    // reads do not line up with the writes that made the code.
    const size_t n = std::min<size_t>(in.size() - pos, g() % 3 ? 1 + g() % 9 : 1 + g() % 4000);
    ASSERT_TRUE(r.read(int32_t(n), out.data() + pos)) << pos;
    pos += n;
  }
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.getPosition(), int32_t(in.size()));
  EXPECT_EQ(r.getStatus(), StreamStatus::Ok);
  // The reader never looks past the end of the code.
  EXPECT_LE(src.getPosition(), int32_t(code.size()));
}

struct DataCase {
  const char* what;
  std::vector<uint8_t> data;
};

// Lengths 59, 60 and 61 lie around 60, the longest LZH match. The patterns cover long runs, no
// runs at all, and runs near the three-byte limit where run coding begins.
std::vector<DataCase> dataCases() {
  std::vector<uint8_t> alternating;
  for (int i = 0; i < 5000; ++i) alternating.push_back(i % 2 ? 0xAA : 0x55);
  std::vector<uint8_t> pairs;
  // Each step adds a two-byte run and a slower-changing byte: i = 9 gives 9, 9, 1, while i = 0
  // gives 0, 0, 0 and so a three-byte run.
  for (int i = 0; i < 3000; ++i) pairs.insert(pairs.end(), {uint8_t(i), uint8_t(i), uint8_t(i >> 3)});
  return {
      {"empty", {}},
      {"one byte", {'A'}},
      {"59 bytes", streamtest::mixedData(59, 1)},
      {"60 bytes", streamtest::mixedData(60, 2)},
      {"61 bytes", streamtest::mixedData(61, 3)},
      {"spaces", repeat(' ', 10000)},
      {"zeros", repeat(0, 70000)},
      {"alternating", alternating},
      {"short runs", pairs},
      {"random", streamtest::randomData(50000, 4)},
      {"mixed", streamtest::mixedData(300000, 5)},
  };
}

TEST(RLECoding, RoundTrips) {
  for (const DataCase& c : dataCases()) {
    SCOPED_TRACE(c.what);
    roundTrip<RLEWStream, RLERStream>(c.data, 7);
  }
}

TEST(LZHCoding, RoundTrips) {
  // "zeros" and "mixed" code far more than 0x8000 symbols: the model is rebuilt.
  for (const DataCase& c : dataCases()) {
    SCOPED_TRACE(c.what);
    roundTrip<LZHWStream, LZHRStream>(c.data, 9);
  }
}

// Bits are packed from the high end of each byte. For 'A' (65), the parents are 346, 487, 557,
// 592, 610, 619, 623, 625 and the root 626; read from the root down, an odd node gives 1 and an
// even one 0, hence 111001101. Padded with zeros, that is E6 80, and the closing byte follows. The
// 60 spaces take 8 + 3 + 6 = 17 bits, which fill C5 1D and the top bit of 80.
TEST(LZHCoding, KnownCodes) {
  // No input: only the closing zero byte.
  EXPECT_EQ(codeWhole<LZHWStream>({}), (std::vector<uint8_t>{0x00}));
  // 'A' in the initial tree (leaves 2m and 2m+1 under node 314 + m) has the
  // 9-bit code 111001101.
  EXPECT_EQ(codeWhole<LZHWStream>({'A'}), (std::vector<uint8_t>{0xE6, 0x80, 0x00}));
  // 60 spaces: one match of 60 (symbol 313, code 11000101) against the
  // window of spaces. Full-length matches replace older nodes, so the
  // string inserted last (at r - 60) is the one found: position 59, sent as
  // upper part 000 and low bits 111011.
  EXPECT_EQ(codeWhole<LZHWStream>(repeat(' ', 60)), (std::vector<uint8_t>{0xC5, 0x1D, 0x80, 0x00}));
}

TEST(LZHCoding, StatesAndQueries) {
  LZHWStream w;
  // An LZH writer without a target reports Detached, whereas the run-length writer reports Closed.
  EXPECT_EQ(w.getStatus(), StreamStatus::Detached);
  EXPECT_FALSE(w.write(1, "a"));
  EXPECT_FALSE(w.flush());
  VectorStream sink;
  w.attach(&sink);
  EXPECT_EQ(w.query(StreamQuery::TypeId), 10);
  EXPECT_EQ(w.query(StreamQuery::CanRead), 0);
  EXPECT_TRUE(w.write(5, "hello"));
  EXPECT_EQ(w.getPosition(), 5);
  EXPECT_FALSE(w.setPosition(1));
  EXPECT_EQ(w.getStatus(), StreamStatus::IllegalOperation);
  w.attach(&sink);  // finishes the earlier code first
  EXPECT_TRUE(w.write(2, "hi"));
  // For the LZH writer flush ends the code and lets go of the target, so a second flush fails. The
  // run-length writer can be flushed repeatedly.
  EXPECT_TRUE(w.flush());
  EXPECT_EQ(w.getStatus(), StreamStatus::Detached);
  EXPECT_FALSE(w.flush());

  LZHRStream r;
  EXPECT_EQ(r.getStatus(), StreamStatus::Detached);
  uint8_t b;
  EXPECT_FALSE(r.read(1, &b));
  EXPECT_FALSE(r.flush());
  r.attach(&sink);
  EXPECT_TRUE(r.flush());
  EXPECT_EQ(r.query(StreamQuery::TypeId), 9);
  EXPECT_EQ(r.query(StreamQuery::CanPosition), 1);
  EXPECT_FALSE(r.write(1, "x"));
  EXPECT_EQ(r.getStatus(), StreamStatus::IllegalOperation);
  RLERStream rr;
  EXPECT_EQ(rr.getStatus(), StreamStatus::Detached);
  EXPECT_EQ(rr.query(StreamQuery::TypeId), 7);
}

template <class Writer, class Reader>
void repositionReader() {
  const auto data = streamtest::mixedData(5000, 21);
  const auto code = codeWhole<Writer>(data);
  MemRWStream src(int32_t(code.size()), const_cast<uint8_t*>(code.data()));
  Reader r(&src);
  std::vector<uint8_t> out(1000);
  ASSERT_TRUE(r.read(1000, out.data()));
  // Moves back from 1000 to 10. The bytes read next must equal data[10] onwards, which shows that
  // the decoder's state was moved along with the reported position.
  ASSERT_TRUE(r.setPosition(10));
  EXPECT_EQ(r.getPosition(), 10);
  ASSERT_TRUE(r.read(20, out.data()));
  EXPECT_EQ(std::memcmp(out.data(), &data[10], 20), 0);
  ASSERT_TRUE(r.setPosition(3000));  // forwards: skipped by reading
  ASSERT_TRUE(r.read(20, out.data()));
  EXPECT_EQ(std::memcmp(out.data(), &data[3000], 20), 0);
}

TEST(CodingReaders, Reposition) {
  repositionReader<RLEWStream, RLERStream>();
  repositionReader<LZHWStream, LZHRStream>();
}

TEST(RLERStream, PositionAfterAAAAB) {
  const std::vector<uint8_t> code = {0x84, 'A', 0x01, 'B'};
  MemRWStream src(4, const_cast<uint8_t*>(code.data()));
  RLERStream r(&src);
  // One byte longer than the text and zeroed, so the five decoded characters are terminated when
  // compared as a string.
  char out[6] = {};
  ASSERT_TRUE(r.read(5, out));
  EXPECT_EQ(std::string(out), "AAAAB");
  EXPECT_EQ(r.getPosition(), 5);
  EXPECT_FALSE(r.read(1, out));
  EXPECT_EQ(r.getStatus(), StreamStatus::EndOfData);
}

// Truncated code: the failure shows, and nothing is read outside the code.
TEST(CodingReaders, TruncatedCodeFails) {
  const auto data = streamtest::mixedData(20000, 8);
  // Kind 0 is run-length coding, kind 1 is LZH.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    auto code = kind ? codeWhole<LZHWStream>(data) : codeWhole<RLEWStream>(data);
    code.resize(code.size() / 2);
    std::vector<uint8_t> heap(code);  // exact-size heap copy: ASan sees any overrun
    MemRWStream src(int32_t(heap.size()), heap.data());
    // Room for the full data although half the code is gone, so the read has to run into the end
    // of the source. Both readers must report that as EndOfData rather than IoError.
    std::vector<uint8_t> out(data.size());
    bool ok;
    if (kind) {
      LZHRStream r(&src);
      ok = r.read(int32_t(out.size()), out.data());
      EXPECT_EQ(r.getStatus(), StreamStatus::EndOfData);
    } else {
      RLERStream r(&src);
      ok = r.read(int32_t(out.size()), out.data());
      EXPECT_EQ(r.getStatus(), StreamStatus::EndOfData);
    }
    EXPECT_FALSE(ok);
  }
}

// Random bytes may happen to decode, so the results of the reads are ignored. What is checked is
// that the source position never passes the end of the junk.
TEST(CodingReaders, GarbageStaysInside) {
  std::mt19937 g(99);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> junk = streamtest::randomData(1 + g() % 600, g());
    for (int kind = 0; kind < 2; ++kind) {
      MemRWStream src(int32_t(junk.size()), junk.data());
      std::vector<uint8_t> out(size_t(1 + g() % 70000));
      if (kind) {
        LZHRStream r(&src);
        r.read(int32_t(out.size()), out.data());
        r.setPosition(3);
        r.read(100, out.data());
      } else {
        RLERStream r(&src);
        r.read(int32_t(out.size()), out.data());
      }
      EXPECT_LE(src.getPosition(), int32_t(junk.size()));
    }
  }
}

TEST(CodingStreams, ThroughBlocks) {
  // Coders over blocks over memory, as in a volume entry.
  const auto data = streamtest::mixedData(40000, 31);
  std::vector<uint8_t> area(100000, 0);
  MemRWStream m(int32_t(area.size()), area.data());
  BlockRWStream b;
  // Size 0 means the length is unknown until close, which then writes it into the header.
  ASSERT_TRUE(b.create(&m, makeTag("VBLK"), 0, true));
  LZHWStream w(&b);
  ASSERT_TRUE(w.write(int32_t(data.size()), data.data()));
  // The coder is closed before the block, so that its last bytes still land in the block and are
  // counted in the size the block stores.
  w.close();
  b.close();
  // Back to the block's header, which openExisting reads at the source's current position.
  m.setPosition(0);
  BlockRStream rb;
  ASSERT_TRUE(rb.openExisting(&m, makeTag("VBLK")));
  LZHRStream r(&rb);
  std::vector<uint8_t> out(data.size());
  ASSERT_TRUE(r.read(int32_t(out.size()), out.data()));
  EXPECT_EQ(out, data);
  EXPECT_EQ(rb.getStatus(), StreamStatus::Ok);
  EXPECT_EQ(rb.getPosition(), rb.getContentSize());  // the closing zero byte included
}

// The reader takes no byte past the code from its source, whatever the pieces
// it is asked for: what follows the code is left for the source's next reader.
TEST(LZHRStream, TakesNoMoreThanTheCode) {
  const std::vector<uint8_t> trailer = {'T', 'A', 'I', 'L'};
  for (const auto& data : {streamtest::mixedData(30000, 41), repeat(0, 5000), std::vector<uint8_t>{'A'}}) {
    const auto code = codeWhole<LZHWStream>(data);
    auto stored = concat({code, trailer});
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(1000)}) {  // 0: all at once
      SCOPED_TRACE(piece);
      MemRWStream src(int32_t(stored.size()), stored.data());
      LZHRStream r(&src);
      std::vector<uint8_t> out(data.size());
      for (size_t pos = 0; pos < out.size();) {
        const size_t n = piece ? std::min(piece, out.size() - pos) : out.size();
        ASSERT_TRUE(r.read(int32_t(n), out.data() + pos));
        pos += n;
        EXPECT_LE(src.getPosition(), int32_t(code.size()));
      }
      EXPECT_EQ(out, data);
      // Exactly the code's length, closing byte included. 'A' is coded as E6 80 00: its nine bits
      // end in the second byte, yet reading it must leave the source at 3.
      EXPECT_EQ(src.getPosition(), int32_t(code.size()));
      uint8_t tail[4];
      ASSERT_TRUE(src.read(4, tail));
      EXPECT_EQ(std::vector<uint8_t>(tail, tail + 4), trailer);
    }
  }
}

// Reading past the code inside a block (a code cut short, or more bytes asked
// of a code than it holds): the read fails at the block's end, and the block
// is left as after a failed read at its end, its source untouched past it.
TEST(LZHRStream, ReadPastTheCodeInsideABlock) {
  auto cut = codeWhole<LZHWStream>(streamtest::mixedData(20000, 43));
  cut.resize(cut.size() / 3);
  // The second code is the lone closing zero byte, so even a request for one byte asks for too
  // much.
  for (const auto& code : {cut, codeWhole<LZHWStream>({})}) {
    // The extra 64 bytes hold the 8-byte header and the padding and leave some area beyond the
    // block.
    std::vector<uint8_t> area(code.size() + 64, 0xEE);
    MemRWStream m(int32_t(area.size()), area.data());
    BlockRWStream b;
    ASSERT_TRUE(b.create(&m, makeTag("VBLK"), 0, true));
    ASSERT_TRUE(b.write(int32_t(code.size()), code.data()));
    b.close();
    // Closing the block leaves m just past it, padding included: one content byte padded to 4 ends
    // at 8 + 4 = 12.
    const int32_t blockEnd = m.getPosition();
    m.setPosition(0);
    BlockRStream rb;
    ASSERT_TRUE(rb.openExisting(&m, makeTag("VBLK")));
    LZHRStream r(&rb);
    std::vector<uint8_t> out(20000);
    EXPECT_FALSE(r.read(code.size() == 1 ? 1 : int32_t(out.size()), out.data()));
    EXPECT_EQ(r.getStatus(), StreamStatus::EndOfData);
    EXPECT_EQ(rb.getPosition(), rb.getContentSize());
    // The block's last transfer moved nothing: the reader ran up to the end of the content and
    // then had a further read refused.
    EXPECT_EQ(rb.getLastCount(), 0);
    EXPECT_LE(m.getPosition(), blockEnd);
    // The failure lasts: asking again must not yield a byte.
    EXPECT_FALSE(r.read(1, out.data()));
  }
}

}  // namespace
