/*
 * Tests volume files, which keep named and numbered entries behind a sorted directory, with each
 * entry stored plainly or coded. Tests mostly fill a volume with put, which creates, writes and
 * closes one entry, then fetch it with get, which asks for the decoded size before opening. The
 * resource volume and search directory are shared by the whole process, so the fixture resets them
 * around each test. The last group damages the bytes of a sample volume and checks that opening or
 * reading ends in a refusal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"
#include "stream/volume.h"
#include "test_util.h"

using streamtest::TempDir;

namespace {

class Volumes : public ::testing::Test {
 protected:
  void SetUp() override {
    thalos::harness::reset();
    setResourceVolume(nullptr);
    setSearchDirectory("");
  }
  // A test may register a volume that is a local variable. It is destroyed by now, so the pointer
  // must not survive into the next test.
  void TearDown() override { setResourceVolume(nullptr); }

  // A size of 0 lets the block grow to what is written; any other value fixes it beforehand.
  // Closing completes the entry, so it comes before the next create.
  static bool put(VolumeRWStream& v, const char* name, int32_t coding, const std::vector<uint8_t>& data,
                  int32_t size = 0) {
    if (!v.createEntry(name, coding, size)) return false;
    if (!data.empty() && !v.write(int32_t(data.size()), data.data())) return false;
    v.close();
    return true;
  }
  static bool put(VolumeRWStream& v, uint32_t id, int32_t coding, const std::vector<uint8_t>& data,
                  int32_t size = 0) {
    if (!v.createEntry(id, coding, size)) return false;
    if (!data.empty() && !v.write(int32_t(data.size()), data.data())) return false;
    v.close();
    return true;
  }
  // A missing entry and an empty one both give an empty vector, so tests that must tell them apart
  // ask getEntrySize, which answers -1 or 0.
  template <class Key>
  static std::vector<uint8_t> get(VolumeStream& v, Key key) {
    const int32_t size = v.getEntrySize(key);
    if (size < 0 || !v.openEntry(key)) return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    // A failed read returns a marker that none of the expected contents equals, so the comparison
    // fails instead of passing as empty.
    if (size && !v.read(size, out.data())) return {0xDE, 0xAD};
    v.close();
    return out;
  }
  static std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

  TempDir dir;
};

TEST_F(Volumes, CreatedFileLayout) {
  const std::string path = dir.file("new.vol");
  {
    VolumeRWStream v;
    ASSERT_TRUE(v.createVolume(path.c_str(), 3, 10));
    EXPECT_EQ(v.getEntryCount(), 3);
    // The requested 10 bytes of names are rounded up to a multiple of 4.
    EXPECT_EQ(v.getNameCapacity(), 12);
  }
  const auto f = streamtest::readHostFile(path);
  // Copies the bytes out, so the offset needs no alignment.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &f[at], 4);
    return v;
  };
  // VOL(volh, vols 12+4, voli 3*14 padded to 44)
  ASSERT_EQ(f.size(), 8u + 8 + 8 + 16 + 8 + 44);
  EXPECT_EQ(u32(0), makeTag("VOL "));
  EXPECT_EQ(u32(4), BlockPadTo4 | uint32_t(8 + 8 + 16 + 8 + 44));
  EXPECT_EQ(u32(8), makeTag("volh"));
  // This block has no content, just its header with the padding flag.
  EXPECT_EQ(u32(12), BlockPadTo4);
  EXPECT_EQ(u32(16), makeTag("vols"));
  EXPECT_EQ(u32(20), BlockPadTo4 | 16u);
  EXPECT_EQ(u32(24), 0u);
  EXPECT_EQ(u32(40), makeTag("voli"));
  // Three records of 14 bytes. The two padding bytes are in the file but not in the size.
  EXPECT_EQ(u32(44), BlockPadTo4 | 42u);
  // A free slot carries all ones as its key, which is why that number is refused as an id.
  EXPECT_EQ(u32(48), 0xFFFFFFFFu);
  EXPECT_EQ(f[48 + 12], 0);
  EXPECT_EQ(f[48 + 13], 0);
}

TEST_F(Volumes, DirectoryOrderAndLookup) {
  const std::string path = dir.file("order.vol");
  {
    VolumeRWStream v;
    ASSERT_TRUE(v.createVolume(path.c_str(), 8, 64));
    // Entries are added out of order on purpose, so the order found later comes from the directory
    // and not from creation.
    ASSERT_TRUE(put(v, 7u, VolumeStored, text("seven")));
    ASSERT_TRUE(put(v, "b", VolumeStored, text("bee")));
    ASSERT_TRUE(put(v, 5u, VolumeRLE, text("fiiiiiiiive")));
    ASSERT_TRUE(put(v, "ocean.ppl", VolumeLZH, text("palette palette palette")));
    ASSERT_TRUE(put(v, "a", VolumeStored, text("ay")));
    ASSERT_TRUE(put(v, "B_", VolumeStored, text("upper")));
  }
  VolumeRStream v;
  ASSERT_TRUE(v.openVolume(path.c_str()));
  // names by folded comparison, then ids, then free slots
  std::vector<std::string> order;
  for (int32_t i = 0; i < v.getEntryCount(); ++i) {
    const VolumeEntry* e = v.getEntry(i);
    order.push_back(e->isFree() ? "-" : e->named ? v.getEntryName(*e) : std::to_string(e->key));
  }
  // "b" comes before "B_" because, with case folded, it is a prefix of it. Six of the eight slots
  // are used, and the free ones stay last.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "B_", "ocean.ppl", "5", "7", "-", "-"}));
  EXPECT_EQ(get(v, "OCEAN.PPL"), text("palette palette palette"));
  EXPECT_EQ(get(v, "A"), text("ay"));
  EXPECT_EQ(get(v, "b_"), text("upper"));
  EXPECT_EQ(get(v, 5u), text("fiiiiiiiive"));
  EXPECT_EQ(get(v, 7u), text("seven"));
  // 6 falls between the ids 5 and 7, and "c" falls between "B_" and "ocean.ppl", so both searches
  // end between existing neighbours.
  EXPECT_FALSE(v.openEntry(6u));
  EXPECT_FALSE(v.openEntry("c"));
  EXPECT_EQ(v.getEntrySize(6u), -1);
  EXPECT_EQ(v.getEntrySize("b"), 3);
  // With no entry open there is no stream to answer for, so the type is 0. It changes once an
  // entry is opened.
  EXPECT_EQ(v.query(StreamQuery::TypeId), 0);

  // The volume reads as its entry's stream.
  ASSERT_TRUE(v.openEntry("ocean.ppl"));
  EXPECT_EQ(v.query(StreamQuery::TypeId), 9);
  char buf[8] = {};
  EXPECT_TRUE(v.read(7, buf));
  EXPECT_EQ(v.getPosition(), 7);
  // The refused write leaves the status Ok, so reading the entry could go on.
  EXPECT_FALSE(v.write(1, "x"));
  EXPECT_EQ(v.getStatus(), StreamStatus::Ok);
  EXPECT_TRUE(v.flush());
  v.close();
  // Closing an entry keeps the volume open, and the status says Detached, not Closed.
  EXPECT_EQ(v.getStatus(), StreamStatus::Detached);

  // Gives direct access to the stored bytes. Nothing here promises a terminator, so exactly five
  // bytes are compared.
  const uint8_t* data = v.getEntryData(7u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, "seven", 5), 0);
  EXPECT_EQ(v.getEntryData(6u), nullptr);
}

TEST_F(Volumes, RemovingAndReplacing) {
  const std::string path = dir.file("rm.vol");
  VolumeRWStream v;
  ASSERT_TRUE(v.createVolume(path.c_str(), 3, 32));
  ASSERT_TRUE(put(v, "a", VolumeStored, text("1")));
  ASSERT_TRUE(put(v, "b", VolumeStored, text("2")));
  ASSERT_TRUE(put(v, 9u, VolumeStored, text("3")));
  // The three slots are taken. The name area still has room, so the error must name the directory.
  EXPECT_FALSE(v.createEntry("c", VolumeStored, 0));
  EXPECT_EQ(v.getCreateError(), VolumeRWStream::CreateError::DirectoryFull);
  ASSERT_TRUE(v.removeEntry("a"));
  EXPECT_FALSE(v.removeEntry("a"));
  ASSERT_TRUE(put(v, "c", VolumeStored, text("4")));
  // Removing "a" moved the others up, and "c" was sorted in between "b" and the numbered entry.
  EXPECT_EQ(v.getEntryName(*v.getEntry(0)), std::string("b"));
  EXPECT_EQ(v.getEntryName(*v.getEntry(1)), std::string("c"));
  EXPECT_FALSE(v.openEntry("a"));
  // Replacing with another size or coding appends a new block.
  ASSERT_TRUE(put(v, "b", VolumeRLE, text("22222222")));
  EXPECT_EQ(get(v, "b"), text("22222222"));
  // Replacing "b" must leave its neighbours' data where their records point.
  EXPECT_EQ(get(v, 9u), text("3"));
  // Closed before the second reader opens the file, which then checks that the changes reached it
  // and not just memory.
  v.closeVolume();
  VolumeRStream r;
  ASSERT_TRUE(r.openVolume(path.c_str()));
  EXPECT_EQ(get(r, "c"), text("4"));
  EXPECT_EQ(get(r, "b"), text("22222222"));
}

TEST_F(Volumes, NameAreaLimits) {
  const std::string path = dir.file("names.vol");
  VolumeRWStream v;
  ASSERT_TRUE(v.createVolume(path.c_str(), 4, 8));  // 8 bytes: "abc\0" + "def\0"
  ASSERT_TRUE(put(v, "abc", VolumeStored, text("x")));
  ASSERT_TRUE(put(v, "def", VolumeStored, text("y")));
  // Two of four slots are free, but "g" needs two bytes with its terminator and the name area has
  // none left.
  EXPECT_FALSE(v.createEntry("g", VolumeStored, 0));
  EXPECT_EQ(v.getCreateError(), VolumeRWStream::CreateError::NameAreaFull);
  // A replace that cannot store its name keeps the old entry.
  EXPECT_FALSE(v.createEntry("abc", VolumeRLE, 0));
  EXPECT_EQ(get(v, "abc"), text("x"));
  // Numbered entries need no names; without a name area only they exist.
  ASSERT_TRUE(put(v, 1u, VolumeStored, text("n")));
  v.closeVolume();
  const std::string plain = dir.file("plain.vol");
  ASSERT_TRUE(v.createVolume(plain.c_str(), 2, 0));
  EXPECT_FALSE(v.hasNameArea());
  EXPECT_FALSE(v.createEntry("x", VolumeStored, 0));
  ASSERT_TRUE(put(v, 26u, VolumeLZH, text("twenty-six")));
  v.closeVolume();
  {
    VolumeRStream r;
    ASSERT_TRUE(r.openVolume(plain.c_str()));
    EXPECT_EQ(get(r, 26u), text("twenty-six"));
    // A name lookup in a volume without names reports a missing entry, not an error of its own.
    EXPECT_EQ(r.getEntrySize("x"), -1);
  }
  // 0xFFFFFFFF marks free slots and is no id.
  VolumeRWStream w;
  ASSERT_TRUE(w.openVolume(plain.c_str()));
  EXPECT_FALSE(w.createEntry(0xFFFFFFFFu, VolumeStored, 0));
  EXPECT_FALSE(w.createEntry(2u, 2, 0));  // no such coding
}

TEST_F(Volumes, InPlaceRewriteOfStoredEntries) {
  const std::string path = dir.file("inplace.vol");
  VolumeRWStream v;
  ASSERT_TRUE(v.createVolume(path.c_str(), 4, 0));
  ASSERT_TRUE(put(v, 1u, VolumeStored, text("hello"), 5));
  ASSERT_TRUE(put(v, 2u, VolumeLZH, text("world")));
  // Taken after both entries exist, so any block appended later shows as growth.
  const int32_t length = v.getFileLength();
  // Same size, known beforehand, and stored plainly before and after: the block is written over
  // and the file keeps its length.
  ASSERT_TRUE(put(v, 1u, VolumeStored, text("HELLO"), 5));
  EXPECT_EQ(v.getFileLength(), length);
  EXPECT_EQ(get(v, 1u), text("HELLO"));
  // A coded entry of the same decoded size is not overwritten in place.
  ASSERT_TRUE(put(v, 2u, VolumeStored, text("WORLD"), 5));
  EXPECT_GT(v.getFileLength(), length);
  EXPECT_EQ(get(v, 2u), text("WORLD"));
  v.closeVolume();
  VolumeRStream r;
  ASSERT_TRUE(r.openVolume(path.c_str()));
  EXPECT_EQ(get(r, 1u), text("HELLO"));
  // Index 1 is id 2, since numbers sort ascending. Its record must now show the new coding, or the
  // plain bytes would be decoded.
  EXPECT_EQ(r.getEntry(1)->compression, VolumeStored);
}

TEST_F(Volumes, CodedEntriesTakeTheirCodedLength) {
  const std::string path = dir.file("coded.vol");
  const auto data = streamtest::mixedData(1000, 3);
  VolumeRWStream v;
  ASSERT_TRUE(v.createVolume(path.c_str(), 4, 0));
  // With no entries yet, the end of the file is where the first block will start.
  const int32_t first = v.getFileLength();
  ASSERT_TRUE(put(v, 1u, VolumeLZH, data));
  ASSERT_TRUE(put(v, 2u, VolumeStored, text("next")));
  // Both pointers are taken after the two puts, because adding an entry can shift records in the
  // sorted directory.
  const VolumeEntry* e1 = v.getEntry(0);
  const VolumeEntry* e2 = v.getEntry(1);
  // The record holds the decoded size; the coded length is found through getStoredSize.
  EXPECT_EQ(e1->size, 1000);
  EXPECT_EQ(e1->blockOffset, first);
  const int32_t coded = v.getStoredSize(*e1);
  EXPECT_GT(coded, 0);
  EXPECT_LT(coded, 1000);
  // Each block has an 8-byte header, and its content is rounded up to 4: a coded length of 501
  // would take 504.
  EXPECT_EQ(e2->blockOffset, first + 8 + ((coded + 3) & ~3));
  EXPECT_EQ(get(v, 1u), data);
  // A nonzero size is a hard block limit: the code is cut.
  ASSERT_TRUE(put(v, 3u, VolumeRLE, streamtest::randomData(100, 1), 100));
  EXPECT_EQ(v.getStoredSize(*v.getEntry(2)), 100);
}

TEST_F(Volumes, CopyKeepsEveryEntry) {
  const std::string path = dir.file("src.vol");
  const std::string copy = dir.file("copy.vol");
  // Random data and short alternating runs code longer than they are.
  std::vector<uint8_t> alternating;
  // Repeats 2, 1, 1, so no run is longer than two bytes.
  for (int i = 0; i < 3000; ++i) alternating.push_back(uint8_t(i % 3 ? 1 : 2));
  const auto random = streamtest::randomData(4000, 5);
  const auto mixed = streamtest::mixedData(30000, 6);
  VolumeRWStream v;
  ASSERT_TRUE(v.createVolume(path.c_str(), 10, 100));
  ASSERT_TRUE(put(v, "random.lzh", VolumeLZH, random));
  ASSERT_TRUE(put(v, "random.rle", VolumeRLE, random));
  ASSERT_TRUE(put(v, "alt.rle", VolumeRLE, alternating));
  ASSERT_TRUE(put(v, "mixed", VolumeLZH, mixed));
  ASSERT_TRUE(put(v, "empty", VolumeLZH, {}));
  ASSERT_TRUE(put(v, 77u, VolumeStored, mixed));
  ASSERT_TRUE(put(v, "gone", VolumeStored, mixed));
  // Removal takes away the record, while the bytes stay in this file until it is copied.
  ASSERT_TRUE(v.removeEntry("gone"));
  // The smaller limits still suffice: six entries for 8 slots, and names that need 42 of the 60
  // bytes with their terminators.
  ASSERT_TRUE(v.copyVolume(copy.c_str(), 8, 60));
  const int32_t sourceLength = v.getFileLength();
  v.closeVolume();
  VolumeRStream r;
  ASSERT_TRUE(r.openVolume(copy.c_str()));
  EXPECT_EQ(r.getEntryCount(), 8);
  EXPECT_EQ(get(r, "random.lzh"), random);
  EXPECT_EQ(get(r, "random.rle"), random);
  EXPECT_EQ(get(r, "alt.rle"), alternating);
  EXPECT_EQ(get(r, "mixed"), mixed);
  // Asks for the size, because get returns an empty vector for a missing entry too.
  EXPECT_EQ(r.getEntrySize("empty"), 0);
  EXPECT_EQ(get(r, 77u), mixed);
  EXPECT_EQ(r.getEntrySize("gone"), -1);
  EXPECT_LT(r.getFileLength(), sourceLength);  // the removed entry's data is gone
  r.closeVolume();
  // Copying into a directory too small fails.
  VolumeRWStream again;
  ASSERT_TRUE(again.openVolume(copy.c_str()));
  // Six entries can't fit into three slots, so the copy has to report failure.
  EXPECT_FALSE(again.copyVolume(dir.file("small.vol").c_str(), 3, 60));
}

TEST_F(Volumes, LooseFilesOnTheSearchPath) {
  const std::string path = dir.file("loose.vol");
  {
    VolumeRWStream v;
    ASSERT_TRUE(v.createVolume(path.c_str(), 4, 32));
    ASSERT_TRUE(put(v, "ocean.ppl", VolumeStored, text("from volume")));
    ASSERT_TRUE(put(v, 26u, VolumeStored, text("id from volume")));
  }
  std::filesystem::create_directories(dir.file("one"));
  std::filesystem::create_directories(dir.file("two"));
  // Lies in the second directory and differs in case from the entry name, so the search must go
  // past "one" and ignore case.
  streamtest::writeHostFile(dir.file("two/Ocean.PPL"), text("loose!"));
  // A numbered entry's loose file is named by its id in eight hexadecimal digits: 26 is 1A.
  streamtest::writeHostFile(dir.file("two/0000001A.bin"), text("loose id"));
  VolumeRStream v;
  ASSERT_TRUE(v.openVolume(path.c_str()));
  // Before a search path is set, loose files play no part.
  EXPECT_EQ(get(v, "ocean.ppl"), text("from volume"));
  char before[MAX_PATH] = {}, after[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, before);
  v.setSearchPath((dir.file("one") + ";" + dir.file("two")).c_str());
  // The size must come from the same place as the data: 6 for the loose file, 11 for the entry in
  // the volume.
  EXPECT_EQ(v.getEntrySize("ocean.ppl"), 6);
  EXPECT_EQ(get(v, "ocean.ppl"), text("loose!"));
  EXPECT_EQ(v.query(StreamQuery::TypeId), 0);  // closed entry
  EXPECT_EQ(get(v, 26u), text("loose id"));
  GetCurrentDirectory(MAX_PATH, after);
  // The search must leave the process's current directory as it was.
  EXPECT_STREQ(before, after);
  // Missing loose files fall back to the directory.
  streamtest::writeHostFile(dir.file("two/0000001A.bin"), {});
  std::filesystem::remove(dir.file("two/0000001A.bin"));
  EXPECT_EQ(get(v, 26u), text("id from volume"));
  v.setSearchPath(nullptr);
  EXPECT_EQ(v.getEntrySize("ocean.ppl"), 11);
}

TEST_F(Volumes, ResourceLookup) {
  const std::string path = dir.file("res.vol");
  {
    VolumeRWStream v;
    ASSERT_TRUE(v.createVolume(path.c_str(), 4, 32));
    ASSERT_TRUE(put(v, "in.vol", VolumeRLE, text("volume resource")));
  }
  streamtest::writeHostFile(dir.file("loose.txt"), text("loose resource"));
  setSearchDirectory(dir.str().c_str());
  EXPECT_EQ(std::string(getSearchDirectory()), dir.str());

  // Without a resource volume: a loose file on the search directory.
  char full[256];
  // The result is positive when the file is found and 0 when it isn't.
  EXPECT_GT(findFile("loose.txt", sizeof full, full), 0);
  EXPECT_EQ(findFile("nothing.txt", sizeof full, full), 0);
  StreamIO* s = openResource("loose.txt");
  ASSERT_NE(s, nullptr);
  char buf[32] = {};
  EXPECT_TRUE(s->read(5, buf));
  EXPECT_EQ(std::string(buf), "loose");
  closeResource(s);
  EXPECT_EQ(openResource("nothing.txt"), nullptr);

  // With one: entries only, no loose files.
  VolumeRStream v;
  ASSERT_TRUE(v.openVolume(path.c_str()));
  setResourceVolume(&v);
  EXPECT_EQ(getResourceVolume(), &v);
  s = openResource("IN.VOL");
  // The stream returned is the volume itself, so closeResource must close the entry and not delete
  // the object, which is a local variable here.
  ASSERT_EQ(s, &v);
  EXPECT_TRUE(s->read(6, buf));
  EXPECT_EQ(std::string(buf, 6), "volume");
  closeResource(s);
  EXPECT_EQ(openResource("loose.txt"), nullptr);
  // Null is accepted, so a caller may pass on a failed open unchecked.
  closeResource(nullptr);

  // Paths bracket a load with their directory.
  setSearchDirectory("before");
  PathScope scope;
  // Splits at the last backslash. The directory, backslash included, becomes the search directory,
  // and the scope remembers the previous one until leaveResourcePath.
  enterResourcePath("C:\\data\\shapes\\shark.kxs", &scope);
  EXPECT_STREQ(scope.fileName, "shark.kxs");
  EXPECT_STREQ(getSearchDirectory(), "C:\\data\\shapes\\");
  leaveResourcePath(&scope);
  EXPECT_STREQ(getSearchDirectory(), "before");
  enterResourcePath("plain.kxm", &scope);
  EXPECT_STREQ(scope.fileName, "plain.kxm");
  // A name without a directory changes nothing, but the calls are still paired, and leaving
  // restores the same value.
  EXPECT_STREQ(getSearchDirectory(), "before");
  leaveResourcePath(&scope);
  EXPECT_STREQ(getSearchDirectory(), "before");
  const std::string longList(400, 'x');
  setSearchDirectory(longList.c_str());
  // Overlong input is cut to 259 characters, one less than MAX_PATH, to leave room for the
  // terminator.
  EXPECT_EQ(std::strlen(getSearchDirectory()), 259u);
}

TEST_F(Volumes, ReadOnlyEmptyEntries) {
  // A stored entry of size 0 has a block of unknown size; closing it on a
  // read-only mapping must not try to rewrite its header.
  const std::string path = dir.file("empty.vol");
  {
    VolumeRWStream v;
    ASSERT_TRUE(v.createVolume(path.c_str(), 2, 0));
    ASSERT_TRUE(put(v, 1u, VolumeStored, {}));
    ASSERT_TRUE(put(v, 2u, VolumeStored, text("two")));
  }
  VolumeRStream r;
  ASSERT_TRUE(r.openVolume(path.c_str()));
  EXPECT_EQ(r.getEntrySize(1u), 0);
  ASSERT_TRUE(r.openEntry(1u));
  r.close();
  // An empty entry has no bytes to point at, so null here doesn't mean that the entry is missing.
  EXPECT_EQ(r.getEntryData(1u), nullptr);
  EXPECT_EQ(get(r, 2u), text("two"));
}

// ---------------------------------------------------------------------------
// Malformed volumes

std::vector<uint8_t> sampleVolume(const TempDir& dir) {
  const std::string path = dir.file("sample.vol");
  VolumeRWStream v;
  // Results aren't checked while building; the truncation test first confirms that the undamaged
  // bytes open.
  v.createVolume(path.c_str(), 6, 40);
  auto putOne = [&](const char* name, int32_t coding, const std::vector<uint8_t>& d) {
    v.createEntry(name, coding, 0);
    v.write(int32_t(d.size()), d.data());
    v.close();
  };
  putOne("stored", VolumeStored, streamtest::mixedData(300, 1));
  putOne("rle", VolumeRLE, streamtest::mixedData(300, 2));
  putOne("lzh", VolumeLZH, streamtest::mixedData(300, 3));
  v.createEntry(12u, VolumeLZH, 0);
  auto d = streamtest::randomData(200, 4);
  v.write(int32_t(d.size()), d.data());
  v.close();
  v.closeVolume();
  // Read back only after the volume is closed, so the directory and all blocks are complete.
  return streamtest::readHostFile(path);
}

// Opens the bytes as a volume and reads every entry, as a loader would.
bool exercise(const std::string& path) {
  VolumeRStream v;
  if (!v.openVolume(path.c_str())) return false;
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < v.getEntryCount(); ++i) {
    const VolumeEntry* e = v.getEntry(i);
    if (e->isFree()) continue;
    // Null for a numbered entry, which decides whether the calls below use the name or the key.
    const char* name = v.getEntryName(*e);
    const bool ok = name ? v.openEntry(name) : v.openEntry(e->key);
    const int32_t size = name ? v.getEntrySize(name) : v.getEntrySize(e->key);
    // The size may be damaged, so the buffer is limited to under 16 MiB.
    if (ok && size > 0 && size < (1 << 24)) {
      out.resize(size_t(size));
      v.read(size, out.data());
    }
    v.close();
    // The result doesn't matter; the call makes the library follow the record's block offset.
    v.getStoredSize(*e);
    if (const uint8_t* p = name ? v.getEntryData(name) : v.getEntryData(e->key)) {
      // Touches the last byte the pointer promises, and volatile keeps the read from being
      // dropped. A range reaching past the mapping would crash here. Empty entries give null, so
      // size - 1 isn't negative.
      volatile uint8_t sink = p[size - 1];
      (void)sink;
    }
  }
  return true;
}

TEST_F(Volumes, TruncatedFilesFailCleanly) {
  const auto good = sampleVolume(dir);
  const std::string path = dir.file("bad.vol");
  // Writes first, then opens, in one expression. The extra parentheses keep the macro from taking
  // the comma as an argument separator.
  ASSERT_TRUE((streamtest::writeHostFile(path, good), exercise(path)));
  // Goes byte by byte through the first 200, which covers the directory's end at 160, and then in
  // steps of 7. Past the directory either outcome is allowed, as long as reading ends normally.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 200 ? 1 : 7)) {
    streamtest::writeHostFile(path, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
    const bool opened = exercise(path);
    // The directory sits in the first bytes: without all of it, no volume.
    if (cut < 8 + 8 + 8 + 44 + 8 + 6 * 14) {
      EXPECT_FALSE(opened) << cut;
    }
  }
}

TEST_F(Volumes, CorruptFilesStayInside) {
  const auto good = sampleVolume(dir);
  const std::string path = dir.file("bad.vol");
  std::mt19937 g(5);
  for (int round = 0; round < 300; ++round) {
    auto bytes = good;
    const int flips = 1 + int(g() % 6);
    for (int i = 0; i < flips; ++i) {
      // Mostly the directory area, where the fields that point elsewhere are.
      const size_t at = g() % 3 ? g() % 240 : g() % bytes.size();
      bytes[at] = g() % 2 ? uint8_t(g()) : uint8_t(0xFF);
    }
    streamtest::writeHostFile(path, bytes);
    // The outcome isn't checked, since a changed byte may or may not matter. The test passes by
    // getting through every round.
    exercise(path);
  }
}

TEST_F(Volumes, BadFieldsAreRefused) {
  const auto good = sampleVolume(dir);
  const std::string path = dir.file("bad.vol");
  // Locate the directory: VOL(8) volh(8) vols(8 + 44) voli(8) records.
  const size_t records = 8 + 8 + 8 + 44 + 8;
  // Each patch starts again from the undamaged bytes, so one case can't hide another.
  auto patch = [&](size_t at, uint32_t value) {
    auto b = good;
    std::memcpy(&b[at], &value, 4);
    streamtest::writeHostFile(path, b);
  };
  // Record 0 is "lzh" (named): a name offset outside the used name area.
  patch(records + 0, 1000);
  VolumeRStream v;
  // A bad name offset refuses the whole volume, whereas the bad block fields below cost just the
  // one entry.
  EXPECT_FALSE(v.openVolume(path.c_str()));
  // A block offset past the end of the file.
  patch(records + 4, 0x7FFFFFF0);
  ASSERT_TRUE(v.openVolume(path.c_str()));
  // The offset is checked when the entry is opened, so the volume opens and its neighbour "rle"
  // stays readable.
  EXPECT_FALSE(v.openEntry("lzh"));
  EXPECT_TRUE(v.openEntry("rle"));
  // A size past the end: getEntryData refuses, reads stop at the data's end.
  patch(records + 8, 0x00FFFFFF);
  ASSERT_TRUE(v.openVolume(path.c_str()));
  EXPECT_EQ(v.getEntryData("lzh"), nullptr);
  // Unknown coding.
  auto b = good;
  // The coding is a single byte at offset 12 of the record, behind three four-byte fields.
  b[records + 12] = 2;
  streamtest::writeHostFile(path, b);
  ASSERT_TRUE(v.openVolume(path.c_str()));
  EXPECT_FALSE(v.openEntry("lzh"));
  // Wrong block tag.
  b = good;
  uint32_t offset;
  std::memcpy(&offset, &good[records + 4], 4);
  // The record's block offset leads to the block header, whose first byte belongs to the tag.
  b[offset] = 'X';
  streamtest::writeHostFile(path, b);
  ASSERT_TRUE(v.openVolume(path.c_str()));
  EXPECT_FALSE(v.openEntry("lzh"));
  // The volume is still open, but the failed open leaves no entry stream, and that shows as
  // Closed.
  EXPECT_EQ(v.getStatus(), StreamStatus::Closed);
  // Wrong container tag, empty file, missing file.
  b = good;
  b[0] = 'X';
  streamtest::writeHostFile(path, b);
  EXPECT_FALSE(v.openVolume(path.c_str()));
  streamtest::writeHostFile(path, {});
  EXPECT_FALSE(v.openVolume(path.c_str()));
  EXPECT_FALSE(v.openVolume(dir.file("none.vol").c_str()));
  // A coded entry claiming far more bytes than its code holds: the copy
  // stops with a failure instead of writing a damaged entry.
  patch(records + 8, 0x7FFFFFF0);
  {
    VolumeRWStream w;
    ASSERT_TRUE(w.openVolume(path.c_str()));
    // Decoding runs out long before the claimed size, and the copy must report that.
    EXPECT_FALSE(w.copyVolume(dir.file("copy.vol").c_str(), 6, 40));
  }
  // An unsorted directory: lookups may miss, nothing breaks.
  b = good;
  // Exchanges record 0, "lzh", with record 3, the numbered entry, so that a number comes before
  // the names.
  std::swap_ranges(b.begin() + long(records), b.begin() + long(records) + 14, b.begin() + long(records) + 14 * 3);
  streamtest::writeHostFile(path, b);
  EXPECT_TRUE(exercise(path));
}

}  // namespace
