/*
 * Checks streams from the bottom up: the inert base class, a fixed memory buffer, tagged blocks
 * laid over another stream, and real files. Results come back twice, as a return value and as a
 * status that persists; repositioning clears EndOfData, while a memory stream's OpenError stays
 * until it is attached again. A block fixes its size and padding in close, which also leaves the
 * source at the next block, so the tests close a block before they look at its bytes or open
 * another.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"
#include "stream/stream.h"
#include "test_util.h"

using streamtest::TempDir;
using streamtest::VectorStream;

namespace {

// The answers expected from query for one stream class, kept as integers because query returns
// integers.
struct CapRow {
  const char* name;
  int32_t typeId, canWrite, canRead, canPosition;
};

TEST(StreamBase, DefaultsAndQueries) {
  StreamIO base;
  EXPECT_EQ(base.getStatus(), StreamStatus::Ok);
  EXPECT_EQ(base.getPosition(), 0);
  EXPECT_TRUE(base.setPosition(7));
  // The base class reports success without touching the target, so even null is accepted. Success
  // alone proves nothing; capability has to be asked through query, which answers 0 here.
  EXPECT_TRUE(base.read(4, nullptr));
  EXPECT_EQ(base.query(StreamQuery::CanPosition), 0);

  FileRStream fr;
  FileWStream fw;
  FileRWStream frw;
  MemRWStream mem;
  struct {
    StreamIO* s;
    CapRow row;
  } rows[] = {{&frw, {"FileRWStream", 1, 1, 1, 1}},
              {&fr, {"FileRStream", 2, 0, 1, 1}},
              {&fw, {"FileWStream", 3, 1, 0, 1}},
              {&mem, {"MemRWStream", 4, 1, 1, 1}}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.row.name);
    // None of these is attached to anything yet. The capabilities belong to the class, so they are
    // answered even while the stream is closed.
    EXPECT_EQ(r.s->getStatus(), StreamStatus::Closed);
    EXPECT_EQ(r.s->query(StreamQuery::TypeId), r.row.typeId);
    EXPECT_EQ(r.s->query(StreamQuery::CanWrite), r.row.canWrite);
    EXPECT_EQ(r.s->query(StreamQuery::CanRead), r.row.canRead);
    EXPECT_EQ(r.s->query(StreamQuery::CanPosition), r.row.canPosition);
    EXPECT_EQ(r.s->query(StreamQuery::IsCoder), 0);
    // A question the stream doesn't know is answered with 0, the same as "no".
    EXPECT_EQ(r.s->query(99), 0);
  }
}

TEST(MemRWStream, RangeEdges) {
  // Each byte equals its index, so a value read also tells where it came from.
  uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemRWStream m(10, bytes);
  EXPECT_EQ(m.getStatus(), StreamStatus::Ok);
  // The position just behind the last byte is valid; reading there is what fails.
  EXPECT_TRUE(m.setPosition(10));
  // At the end, a position outside the range is an end of data...
  EXPECT_FALSE(m.setPosition(11));
  EXPECT_EQ(m.getStatus(), StreamStatus::EndOfData);
  // ...which positioning clears.
  EXPECT_TRUE(m.setPosition(8));
  uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Two of the four bytes remain. They are delivered, the call still returns false, and the rest
  // of the target keeps its 0xAA fill.
  EXPECT_FALSE(m.read(4, out));
  EXPECT_EQ(m.getStatus(), StreamStatus::EndOfData);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[2], 0xAA);
  EXPECT_EQ(m.getPosition(), 10);
  EXPECT_FALSE(m.read(1, out));  // sticky

  // Not at the end, an outside position is an open error, and that sticks.
  m.attach(10, bytes);
  EXPECT_FALSE(m.setPosition(-1));
  EXPECT_EQ(m.getStatus(), StreamStatus::OpenError);
  EXPECT_FALSE(m.setPosition(0));

  // A write past the end transfers what fits.
  m.attach(10, bytes);
  m.setPosition(7);
  const uint8_t in[5] = {70, 71, 72, 73, 74};
  // From position 7 three bytes fit, so 70, 71 and 72 land at 7 to 9. Running out on a write is
  // reported as OpenError, not as EndOfData.
  EXPECT_FALSE(m.write(5, in));
  EXPECT_EQ(m.getStatus(), StreamStatus::OpenError);
  EXPECT_EQ(bytes[9], 72);
  m.close();
  EXPECT_EQ(m.getStatus(), StreamStatus::Closed);
}

TEST(BlockStream, UnknownSizeIsFilledInAndPadded) {
  for (bool pad4 : {true, false}) {
    SCOPED_TRACE(pad4);
    std::vector<uint8_t> bytes(64, 0xEE);
    std::fill(bytes.begin(), bytes.end(), 0);
    MemRWStream m(64, bytes.data());
    BlockRWStream b;
    // A size of 0 means unknown: the header is completed by close, which needs a source that can
    // be positioned.
    ASSERT_TRUE(b.create(&m, makeTag("TEST"), 0, pad4));
    EXPECT_EQ(b.getPosition(), 0);
    EXPECT_EQ(b.query(StreamQuery::TypeId), 4);  // the source's answers
    ASSERT_TRUE(b.write(5, "abcde"));
    EXPECT_EQ(b.getPosition(), 5);
    b.close();
    EXPECT_EQ(b.getStatus(), StreamStatus::Closed);
    uint32_t w;
    std::memcpy(&w, &bytes[4], 4);
    // The header keeps the true content length, 5, and records the padding rule as a flag. A
    // reader needs both to find the next block.
    EXPECT_EQ(w, 5u | (pad4 ? BlockPadTo4 : 0u));
    EXPECT_EQ(std::memcmp(&bytes[0], "TEST", 4), 0);
    // Header and content take 8 + 5 = 13 bytes, rounded up to 16 or, without the flag, to the even
    // 14.
    EXPECT_EQ(m.getPosition(), pad4 ? 16 : 14);
    BlockRWStream next;
    ASSERT_TRUE(next.create(&m, makeTag("NEXT"), 0, pad4));
    EXPECT_EQ(next.getStart(), pad4 ? 16 : 14);
    next.close();
    for (int i = 13; i < (pad4 ? 16 : 14); ++i) EXPECT_EQ(bytes[size_t(i)], 0);
  }
}

TEST(BlockStream, KnownSizeOnUnpositionableSourceIsPaddedWithZeros) {
  VectorStream sink(false);
  BlockRWStream b;
  ASSERT_TRUE(b.create(&sink, makeTag("TEST"), 5, true));
  ASSERT_TRUE(b.write(5, "abcde"));
  b.close();
  // The source can't be positioned forward, so the padding must be written out: 8 + 5 + 3 = 16.
  ASSERT_EQ(sink.data.size(), 16u);
  EXPECT_EQ(sink.data[13], 0);
  EXPECT_EQ(sink.data[15], 0);
  // With an unknown size the header cannot be fixed there: no padding either.
  VectorStream sink2(false);
  ASSERT_TRUE(b.create(&sink2, makeTag("TEST"), 0, true));
  b.write(5, "abcde");
  b.close();
  EXPECT_EQ(sink2.data.size(), 13u);
}

TEST(BlockStream, KnownSizeCutsWrites) {
  std::vector<uint8_t> bytes(64, 0);
  MemRWStream m(64, bytes.data());
  BlockRWStream b;
  ASSERT_TRUE(b.create(&m, makeTag("CUT "), 10, false));
  // A write cut at the block's limit still returns true, so the caller has to look at the status
  // or at getLastCount to learn that 10 of 16 bytes were taken.
  EXPECT_TRUE(b.write(16, "0123456789ABCDEF"));
  EXPECT_EQ(b.getStatus(), StreamStatus::EndOfData);
  EXPECT_EQ(b.getLastCount(), 10);
  EXPECT_FALSE(b.write(1, "x"));
  b.close();
  // 8 + 10 = 18 is already even, so no pad follows and the byte at 18 stays untouched.
  EXPECT_EQ(m.getPosition(), 18);
  uint32_t w;
  std::memcpy(&w, &bytes[4], 4);
  EXPECT_EQ(w, 10u);
  EXPECT_EQ(bytes[17], '9');
  EXPECT_EQ(bytes[18], 0);
}

TEST(BlockStream, ReadingPositioningAndTags) {
  std::vector<uint8_t> bytes(64, 0);
  MemRWStream m(64, bytes.data());
  BlockRWStream w;
  w.create(&m, makeTag("AAAA"), 0, true);
  w.write(6, "123456");
  w.close();
  w.create(&m, makeTag("BBBB"), 0, true);
  w.write(3, "xyz");
  w.close();
  const int32_t end = m.getPosition();
  // The first block takes 8 + 6 = 14, padded to 16; the second takes 8 + 3 = 11, padded to 12.
  EXPECT_EQ(end, 16 + 12);

  // A wrong tag consumes the block.
  m.setPosition(0);
  BlockRStream r;
  // After a mismatch the source stands at the following block, so repeating the call walks forward
  // to the wanted tag.
  EXPECT_FALSE(r.openExisting(&m, makeTag("BBBB")));
  EXPECT_EQ(m.getPosition(), 16);
  ASSERT_TRUE(r.openExisting(&m, makeTag("BBBB")));
  r.close();
  // Closing an unread block still moves the source past its content and padding.
  EXPECT_EQ(m.getPosition(), end);

  m.setPosition(0);
  ASSERT_TRUE(r.openExisting(&m));
  EXPECT_EQ(r.getTag(), makeTag("AAAA"));
  EXPECT_EQ(r.getContentSize(), 6);
  char out[8] = {};
  // Positions count from the block's content, not from the source's start.
  EXPECT_TRUE(r.setPosition(2));
  // A read cut at the block's end succeeds with the shorter count...
  EXPECT_TRUE(r.read(8, out));
  EXPECT_EQ(r.getStatus(), StreamStatus::EndOfData);
  EXPECT_EQ(r.getLastCount(), 4);
  EXPECT_EQ(std::string(out, 4), "3456");
  // ...and a read with nothing left fails.
  EXPECT_FALSE(r.read(1, out));
  // Positions past the content stop at its end.
  EXPECT_TRUE(r.setPosition(100));
  EXPECT_EQ(r.getPosition(), 6);
  // A negative position is an error and also moves the block back to 0, unlike one too far ahead,
  // which is cut to the end.
  EXPECT_FALSE(r.setPosition(-1));
  EXPECT_EQ(r.getStatus(), StreamStatus::IllegalOperation);
  EXPECT_EQ(r.getPosition(), 0);
  r.close();
  // The earlier IllegalOperation doesn't stop close from moving the source to the next block.
  EXPECT_EQ(m.getPosition(), 16);

  // Nested blocks keep positions relative to their parent's content.
  std::vector<uint8_t> nest(64, 0);
  MemRWStream n(64, nest.data());
  BlockRWStream outer, inner;
  outer.create(&n, makeTag("OUT "), 0, true);
  inner.create(&outer, makeTag("IN  "), 0, true);
  inner.write(1, "q");
  // The inner block must close first, since its header and padding are written through the outer
  // one.
  inner.close();
  outer.close();
  uint32_t size;
  std::memcpy(&size, &nest[4], 4);
  // The inner block takes 8 + 1 = 9, padded to 12, and that is the outer content. The mask removes
  // the padding flag.
  EXPECT_EQ(size & BlockSizeMask, 12u);
  // Two headers of 8 bytes come before the inner content.
  EXPECT_EQ(nest[16], 'q');
}

TEST(BlockStream, SourceFailureIsAnIoError) {
  uint8_t bytes[12] = {};
  MemRWStream m(12, bytes);
  BlockRWStream b;
  ASSERT_TRUE(b.create(&m, makeTag("FULL"), 0, true));
  // The header uses 8 of the 12 bytes, leaving room for 4. The block has no limit of its own here,
  // so the failure comes from the source and isn't a plain end of block.
  EXPECT_FALSE(b.write(8, "12345678"));
  EXPECT_EQ(b.getStatus(), StreamStatus::IoError);
  EXPECT_EQ(b.getPosition(), 0);
  EXPECT_FALSE(b.create(&m, makeTag("MORE"), 0, true));  // the source failed
}

class FileStreams : public ::testing::Test {
 protected:
  void SetUp() override { thalos::harness::reset(); }
  // A member of the fixture, so it outlives the streams in a test body; their files are closed
  // before the directory is removed.
  TempDir dir;
};

TEST_F(FileStreams, ReadAheadThroughA4097ByteFile) {
  const auto data = streamtest::randomData(4097, 3);
  const std::string path = dir.file("data.bin");
  streamtest::writeHostFile(path, data);
  FileRStream f(path.c_str());
  ASSERT_EQ(f.getStatus(), StreamStatus::Ok);
  EXPECT_EQ(f.getSize(), 4097);
  uint8_t out[4];
  // 1024 reads of 4 bytes use up exactly 4096, which leaves one byte for the short read that
  // follows.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(f.read(4, out)) << i;
    ASSERT_EQ(std::memcmp(out, &data[size_t(i) * 4], 4), 0);
  }
  EXPECT_FALSE(f.read(4, out));
  EXPECT_EQ(f.getStatus(), StreamStatus::EndOfData);
  EXPECT_EQ(out[0], data[4096]);
  EXPECT_FALSE(f.read(1, out));
  // Going back after the end must bring in the file's first bytes again, not what was read last.
  EXPECT_TRUE(f.setPosition(0));
  ASSERT_TRUE(f.read(4, out));
  EXPECT_EQ(std::memcmp(out, data.data(), 4), 0);
  EXPECT_FALSE(f.write(1, out));
  EXPECT_EQ(f.getStatus(), StreamStatus::IllegalOperation);
  f.close();
  EXPECT_EQ(f.getStatus(), StreamStatus::Closed);
  EXPECT_EQ(f.getSize(), 0);
}

TEST_F(FileStreams, MixedReadSizesAndSeeksMatchTheFile) {
  const auto data = streamtest::mixedData(20000, 5);
  const std::string path = dir.file("mixed.bin");
  streamtest::writeHostFile(path, data);
  FileRStream f(path.c_str());
  std::mt19937 g(11);
  std::vector<uint8_t> out(4000);
  int32_t pos = 0;
  for (int step = 0; step < 400; ++step) {
    // About one step in five seeks first; pos tracks where the stream should be. The fixed seed
    // makes a failing step repeatable.
    if (g() % 5 == 0) {
      pos = int32_t(g() % 20000);
      ASSERT_TRUE(f.setPosition(pos));
    }
    // About two thirds of the reads are 1 to 40 bytes, the others 900 to 3899, which stays within
    // the 4000-byte target.
    const int32_t n = g() % 3 ? int32_t(1 + g() % 40) : int32_t(900 + g() % 3000);
    const bool ok = f.read(n, out.data());
    const int32_t expect = std::min<int32_t>(n, 20000 - pos);
    ASSERT_EQ(ok, expect == n) << step;
    ASSERT_EQ(std::memcmp(out.data(), &data[size_t(pos)], size_t(expect)), 0) << step;
    pos += expect;
    ASSERT_EQ(f.getPosition(), pos);
    // A short read leaves EndOfData behind, which would make the next read fail, so both the
    // stream and pos restart at 0.
    if (!ok) {
      pos = 0;
      ASSERT_TRUE(f.setPosition(0));
    }
  }
}

TEST_F(FileStreams, OpenModesAndErrors) {
  FileRStream missing(dir.file("missing.bin").c_str());
  EXPECT_EQ(missing.getStatus(), StreamStatus::OpenError);
  uint8_t b;
  EXPECT_FALSE(missing.read(1, &b));

  // An existing longer file is written from 0 and keeps its tail.
  const std::string path = dir.file("old.txt");
  streamtest::writeHostFile(path, {'o', 'l', 'd', ' ', 't', 'a', 'i', 'l'});
  {
    FileWStream w(path.c_str());
    ASSERT_EQ(w.getStatus(), StreamStatus::Ok);
    EXPECT_TRUE(w.write(3, "new"));
    EXPECT_EQ(w.getPosition(), 3);
    // The refused read sets an error status but takes nothing back: the three bytes written before
    // it are in the file.
    EXPECT_FALSE(w.read(1, &b));
    EXPECT_EQ(w.getStatus(), StreamStatus::IllegalOperation);
  }
  const auto now = streamtest::readHostFile(path);
  EXPECT_EQ(std::string(now.begin(), now.end()), "new tail");

  FileRWStream rw(path.c_str());
  ASSERT_EQ(rw.getStatus(), StreamStatus::Ok);
  char text[16] = {};
  EXPECT_TRUE(rw.setPosition(4));
  EXPECT_TRUE(rw.read(4, text));
  EXPECT_EQ(std::string(text), "tail");
  // The read ended at position 8, and the write must continue there even if the stream had fetched
  // more. Two bytes extend the file from 8 to 10.
  EXPECT_TRUE(rw.write(2, "!!"));
  EXPECT_EQ(rw.getSize(), 10);
  EXPECT_TRUE(rw.setPosition(0));
  EXPECT_FALSE(rw.read(16, text));
  EXPECT_EQ(rw.getStatus(), StreamStatus::EndOfData);
  EXPECT_TRUE(rw.setPosition(0));  // clears EndOfData
  EXPECT_EQ(rw.getStatus(), StreamStatus::Ok);
  rw.close();

  // Attaching keeps the handle open after close; an invalid handle maps the error.
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  {
    // A stream built from a handle only borrows it: its destructor leaves the handle open, and the
    // caller closes it.
    FileRStream a(h);
    EXPECT_TRUE(a.read(3, text));
  }
  DWORD got = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);  // the handle is still open
  EXPECT_TRUE(ReadFile(h, text, 1, &got, nullptr));
  EXPECT_EQ(got, 1u);
  CloseHandle(h);
  // The last error is set before constructing, because the status of a stream given an invalid
  // handle is derived from it.
  SetLastError(ERROR_INVALID_HANDLE);
  FileRStream bad(INVALID_HANDLE_VALUE);
  EXPECT_EQ(bad.getStatus(), StreamStatus::OpenError);
  SetLastError(ERROR_ACCESS_DENIED);
  FileWStream bad2(INVALID_HANDLE_VALUE);
  EXPECT_EQ(bad2.getStatus(), StreamStatus::IoError);
}

TEST_F(FileStreams, BlocksInAFile) {
  const std::string path = dir.file("blocks.bin");
  {
    // Share mode 0 keeps others out while the handle is open, so it is closed before the file is
    // read back.
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    FileRWStream f(h);
    BlockRWStream b;
    ASSERT_TRUE(b.create(&f, makeTag("FILE"), 0, true));
    b.write(5, "hello");
    b.close();
    b.create(&f, makeTag("TWO "), 0, true);
    b.write(2, "hi");
    b.close();
    f.close();
    CloseHandle(h);
  }
  const auto bytes = streamtest::readHostFile(path);
  ASSERT_GE(bytes.size(), 26u);
  // "FILE" takes 8 + 5 = 13 bytes, padded to 16, where the second header begins.
  EXPECT_EQ(std::memcmp(&bytes[16], "TWO ", 4), 0);
  EXPECT_EQ(bytes[13], 0);
  FileRStream r(path.c_str());
  BlockRStream blk;
  ASSERT_TRUE(blk.openExisting(&r, makeTag("FILE")));
  blk.close();
  ASSERT_TRUE(blk.openExisting(&r, makeTag("TWO ")));
  char out[2];
  EXPECT_TRUE(blk.read(2, out));
  EXPECT_EQ(std::string(out, 2), "hi");
}

}  // namespace
