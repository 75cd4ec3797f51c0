/*
 * Round-trips small objects through tagged frames: an eight-byte header of tag and size, then a
 * payload padded to an even length. Test classes write themselves with writeObject, and readObject
 * looks up a factory by tag in the tables registered at suite start, runs it and leaves the stream
 * behind the frame. makeBytes records its argument and the current frame in globals, so the
 * assertions on them describe the last Bytes object read. The arena test stands apart and needs an
 * empty arena stack when it starts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "stream/coders.h"
#include "stream/persist.h"
#include "test_util.h"

using streamtest::VectorStream;

namespace {

constexpr uint32_t TagBytes = makeClassTag(99, 1);    // payload: length byte + bytes
constexpr uint32_t TagList = makeClassTag(99, 2);     // payload: count + child objects
constexpr uint32_t TagPartial = makeClassTag(99, 3);  // reads only 2 bytes of its payload
constexpr uint32_t TagObsolete = makeClassTag(99, 4);
constexpr uint32_t TagShadow = makeClassTag(99, 5);

// A class whose size is known in advance (or not, when `unknownSize`).
class Bytes : public ClassItem {
 public:
  std::string value;
  bool unknownSize = false;
  uint32_t getClassTag() override { return TagBytes; }
  // Zero stands for "not known yet", which makes the writer fill in the header afterwards. A real
  // size can't be mistaken for it, because the length byte alone gives 1; "abcd" gives 5.
  int32_t getPersistSize() override { return unknownSize ? 0 : int32_t(1 + value.size()); }
  int32_t getMemorySize() override { return int32_t(sizeof *this + value.size()); }
  // The count is a single byte, so a value must stay within 255 bytes for the count to match the
  // bytes that follow it.
  void readFrom(StreamIO* s, int32_t) override {
    uint8_t n = 0;
    if (!s->readU8(n)) return;
    value.resize(n);
    if (n) s->read(n, value.data());
  }
  void writeTo(StreamIO* s, int32_t) override {
    s->writeU8(uint8_t(value.size()));
    s->write(int32_t(value.size()), value.data());
  }
};

class List : public ClassItem {
 public:
  std::vector<ClassItem*> children;
  // The list owns its children. Entries can be null after reading, since readObject returns null
  // for skipped objects, and delete accepts that.
  ~List() override {
    for (auto* c : children) delete c;
  }
  uint32_t getClassTag() override { return TagList; }
  // The total depends on the children's own frames, so it is left unknown and the header is
  // completed after they have been written.
  int32_t getPersistSize() override { return 0; }
  int32_t getMemorySize() override { return int32_t(sizeof *this); }
  void readFrom(StreamIO* s, int32_t argument) override {
    uint32_t n = 0;
    if (!s->readU32(n)) return;
    // Stops after 100 children whatever the data claims, so a damaged count can't keep the loop
    // running for billions of rounds.
    for (uint32_t i = 0; i < n && i < 100; ++i) children.push_back(readObject(s, argument));
  }
  void writeTo(StreamIO* s, int32_t argument) override {
    s->writeU32(uint32_t(children.size()));
    for (auto* c : children) c->writeObject(s, argument);
  }
  // A depth of 0 prints just the item's own line. Each level passes on depth - 1 and indent + 1,
  // so dump(1, 2) prints the children at indent 3 without descending further.
  void dump(int32_t depth, int32_t indent) override {
    ClassItem::dump(depth, indent);
    if (depth == 0) return;
    std::printf("%*c%d children\n", int(indent), ' ', int(children.size()));
    for (auto* c : children) c->dump(depth - 1, indent + 1);
  }
};

class Partial : public Bytes {
 public:
  uint32_t getClassTag() override { return TagPartial; }
  // Leaves the rest of the payload unread on purpose, so that readObject has to move to the end of
  // the frame by itself.
  void readFrom(StreamIO* s, int32_t) override {
    value.resize(2);
    s->read(2, value.data());
  }
};

int32_t lastArgument = 0;
// A copy taken while the factory runs, because the current frame is restored once readObject
// returns.
ObjectFrame frameSeen;

// The tests free these objects with delete, so no arena may be pushed while they read; memory
// inside an arena could not be released that way.
ClassItem* makeBytes(StreamIO* s, int32_t argument) {
  lastArgument = argument;
  frameSeen = currentObjectFrame();
  Bytes* b = arenaNew<Bytes>();
  b->readFrom(s, argument);
  return b;
}
ClassItem* makeList(StreamIO* s, int32_t argument) {
  List* l = new List;
  l->readFrom(s, argument);
  return l;
}
ClassItem* makePartial(StreamIO* s, int32_t argument) {
  Partial* p = new Partial;
  p->readFrom(s, argument);
  return p;
}
// Gives a tag that is registered but yields no object, a different path from a tag without any
// row.
ClassItem* none(StreamIO*, int32_t) { return nullptr; }

const ClassRow kRows[] = {
    {TagBytes, makeBytes, "Bytes"},
    {TagList, makeList, "List"},
    {TagPartial, makePartial, "Partial"},
    {TagObsolete, none, "Obsolete"},
};
const ClassRow kShadowRows[] = {
    {TagBytes, none, "Shadowed"},  // a later table does not override an earlier one
    {TagShadow, none, "Shadow"},
};

class Objects : public ::testing::Test {
 protected:
  // Runs once, before the first test of the fixture. The order matters: TagBytes is in both
  // tables, and the first one registered has to win.
  static void SetUpTestSuite() {
    registerClassTable(kRows, 4);
    registerClassTable(kShadowRows, 2);
    // A table with no rows must be accepted and change nothing.
    registerClassTable(kShadowRows, 0);
  }
};

// Builds the expected bytes by hand, independently of the writer. The size field leaves out the
// pad: a payload of 5 gives 8 + 5 + 1 = 14 bytes with 5 in the header.
std::vector<uint8_t> frame(uint32_t tag, std::vector<uint8_t> payload) {
  std::vector<uint8_t> out(8);
  const uint32_t size = uint32_t(payload.size());
  std::memcpy(&out[0], &tag, 4);
  std::memcpy(&out[4], &size, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (size & 1) out.push_back(0);
  return out;
}

TEST_F(Objects, Registry) {
  ASSERT_NE(findClass(TagBytes), nullptr);
  EXPECT_STREQ(findClass(TagBytes)->name, "Bytes");
  EXPECT_STREQ(findClass(TagShadow)->name, "Shadow");
  EXPECT_EQ(findClass(makeClassTag(99, 77)), nullptr);
  // The first number fills the high half and the second the low half: 20 is 0x14 and 60 is 0x3C.
  EXPECT_EQ(makeClassTag(20, 60), 0x0014003Cu);
}

TEST_F(Objects, FramesOfKnownAndUnknownSize) {
  Bytes b;
  b.value = "abcd";  // payload 5: 8 + 5 + 1
  VectorStream s;
  EXPECT_TRUE(b.writeObject(&s, 0));
  EXPECT_EQ(s.data, frame(TagBytes, {4, 'a', 'b', 'c', 'd'}));

  // Size not known: filled in afterwards, padded to even.
  VectorStream t;
  b.unknownSize = true;
  b.writeObject(&t, 0);
  EXPECT_EQ(t.data, frame(TagBytes, {4, 'a', 'b', 'c', 'd'}));
  // After going back to fix the header, the writer must return to the end, pad included, or the
  // next object would overwrite this one.
  EXPECT_EQ(t.pos, t.data.size());
  // ...and not written at all where the stream cannot be positioned.
  VectorStream u(false);
  b.writeObject(&u, 0);
  EXPECT_TRUE(u.data.empty());

  // Nested objects of unknown size.
  List list;
  auto* c1 = new Bytes;
  c1->value = "x";
  auto* c2 = new Bytes;
  c2->value = "yz";
  c2->unknownSize = true;
  list.children = {c1, c2};
  VectorStream n;
  list.writeObject(&n, 0);
  // The child count as four little-endian bytes. The children's frames follow, 10 bytes for "x"
  // and 12 for "yz", each with its own header and pad.
  std::vector<uint8_t> payload = {2, 0, 0, 0};
  for (auto& part : {frame(TagBytes, {1, 'x'}), frame(TagBytes, {2, 'y', 'z'})})
    payload.insert(payload.end(), part.begin(), part.end());
  EXPECT_EQ(n.data, frame(TagList, payload));

  n.pos = 0;
  ClassItem* back = readObject(&n, 42);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getClassTag(), TagList);
  auto* l = static_cast<List*>(back);
  ASSERT_EQ(l->children.size(), 2u);
  EXPECT_EQ(static_cast<Bytes*>(l->children[1])->value, "yz");
  // The factory of the list hands its argument on to readObject for each child, so 42 arrives at
  // the innermost call.
  EXPECT_EQ(lastArgument, 42);
  // The child's frame was current while its factory ran; the frames are restored.
  EXPECT_EQ(frameSeen.tag, TagBytes);
  // Frame positions count from the start of the stream and include the header: list header 8,
  // count 4, first child 10, so the second child starts at 22.
  EXPECT_EQ(frameSeen.start, 8 + 4 + 10);
  EXPECT_EQ(frameSeen.end, 8 + 4 + 10 + 12);
  // Outside a read the current frame has tag 0.
  EXPECT_EQ(currentObjectFrame().tag, 0u);
  EXPECT_EQ(n.pos, n.data.size());
  delete back;
}

TEST_F(Objects, UnknownObsoleteAndPartialObjectsAreSkipped) {
  std::vector<uint8_t> bytes;
  for (auto& part : {frame(TagObsolete, {1, 2, 3}), frame(makeClassTag(99, 77), {9, 9, 9, 9, 9}),
                     frame(TagPartial, {5, 'h', 'e', 'l', 'l', 'o'}), frame(TagBytes, {1, '!'})})
    bytes.insert(bytes.end(), part.begin(), part.end());

  // ASSERT macros return from the enclosing function, here just the lambda, which therefore has to
  // return void.
  auto check = [&](StreamIO* s) {
    EXPECT_EQ(readObject(s, 0), nullptr);
    // A payload of 3 takes 8 + 3 + 1 = 12 bytes. The next frame has no row at all and takes 8 + 5
    // + 1 = 14.
    EXPECT_EQ(s->getPosition(), 12);
    EXPECT_EQ(readObject(s, 0), nullptr);
    EXPECT_EQ(s->getPosition(), 12 + 14);
    ClassItem* p = readObject(s, 0);
    ASSERT_NE(p, nullptr);
    // Partial consumed 2 of its 6 payload bytes, yet the stream stands at the end of the whole
    // frame.
    EXPECT_EQ(s->getPosition(), 12 + 14 + 14);
    delete p;
    ClassItem* b = readObject(s, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<Bytes*>(b)->value, "!");
    delete b;
    // Nothing left: no object, nothing to skip.
    EXPECT_EQ(readObject(s, 0), nullptr);
  };
  {
    MemRWStream m(int32_t(bytes.size()), bytes.data());
    check(&m);
  }
  // The same inside coded data, where skipping reads byte by byte.
  for (int kind = 0; kind < 2; ++kind) {
    VectorStream coded;
    if (kind) {
      // The writer lives only in this block, so it is destroyed before the coded bytes are used
      // below.
      LZHWStream w(&coded);
      w.write(int32_t(bytes.size()), bytes.data());
    } else {
      RLEWStream w(&coded);
      w.write(int32_t(bytes.size()), bytes.data());
    }
    MemRWStream src(int32_t(coded.data.size()), coded.data.data());
    if (kind) {
      LZHRStream r(&src);
      // Positions count decoded bytes, so the same numbers hold as for the plain memory stream.
      check(&r);
    } else {
      RLERStream r(&src);
      check(&r);
    }
  }
}

TEST_F(Objects, PeekSkipAndBadFrames) {
  std::vector<uint8_t> bytes = frame(TagBytes, {3, 'a', 'b', 'c'});
  auto second = frame(TagObsolete, {7});
  bytes.insert(bytes.end(), second.begin(), second.end());
  MemRWStream m(int32_t(bytes.size()), bytes.data());
  ObjectHeader h;
  EXPECT_TRUE(peekObjectHeader(&m, &h));
  EXPECT_EQ(h.tag, TagBytes);
  // The length byte and three letters; padding is not part of the size. Four is even, so the frame
  // ends at 12.
  EXPECT_EQ(h.size, 4);
  EXPECT_EQ(m.getPosition(), 0);
  EXPECT_TRUE(skipObject(&m));
  EXPECT_EQ(m.getPosition(), 12);
  EXPECT_TRUE(skipObject(&m));
  EXPECT_EQ(m.getPosition(), 22);
  EXPECT_FALSE(peekObjectHeader(&m, &h));
  // A failed peek still fills the header, with an all-ones tag and size 0, so nothing from the
  // previous peek remains.
  EXPECT_EQ(h.tag, 0xFFFFFFFFu);
  EXPECT_EQ(h.size, 0);

  // A frame whose size runs past the data: no object, the stream at its end.
  for (uint32_t size : {100u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
    std::vector<uint8_t> bad = frame(TagBytes, {1, 'x'});
    // Only the size field changes. Taken as signed, 0xFFFFFFF0 is -16, and 0x7FFFFFFF would
    // overflow once the header length is added.
    std::memcpy(&bad[4], &size, 4);
    MemRWStream b(int32_t(bad.size()), bad.data());
    ClassItem* o = readObject(&b, 0);
    delete o;
    EXPECT_EQ(b.getStatus(), StreamStatus::EndOfData);
    EXPECT_EQ(b.getPosition(), int32_t(bad.size()));
  }
  // A child claiming more than its parent holds reads no further than the data.
  std::vector<uint8_t> child = frame(TagBytes, {1, 'q'});
  const uint32_t huge = 5000;
  std::memcpy(&child[4], &huge, 4);
  std::vector<uint8_t> payload = {1, 0, 0, 0};
  payload.insert(payload.end(), child.begin(), child.end());
  std::vector<uint8_t> parent = frame(TagList, payload);
  MemRWStream p(int32_t(parent.size()), parent.data());
  delete readObject(&p, 0);
  // The parent is 8 + 4 + 10 = 22 bytes long, and the claim of 5000 must not move the stream
  // beyond that.
  EXPECT_EQ(p.getPosition(), int32_t(parent.size()));
}

// Receives the peeked bytes with the header in front, so index 8 is the first payload byte.
// Changing the tag picks another factory, while the size stays as it was read.
bool takeShadow(const uint8_t* peeked, ObjectHeader* h, StreamIO*) {
  // Objects tagged 99:50 whose first payload byte is 'B' are read as Bytes.
  if (h->tag != makeClassTag(99, 50) || peeked[8] != 'B') return false;
  h->tag = TagBytes;
  return true;
}

TEST_F(Objects, RecognisersRewriteHeaders) {
  // There is no call that takes the row back, so the rule stays active for later tests; the tag
  // 99:50 is used only here.
  static const FormatRecogniser rows[] = {{takeShadow, 10}};
  registerRecognisers(rows, 1);
  // The class reads the object from its first byte (here the header's
  // first byte serves as the length byte).
  std::vector<uint8_t> obj = frame(makeClassTag(99, 50), {'B', 'x'});
  MemRWStream m(int32_t(obj.size()), obj.data());
  ClassItem* o = readObject(&m, 0);
  // Tag 99:50 is 0x00630032, so its first byte is 50 and Bytes asks for 50 bytes where 9 remain.
  // That is why the tag and frame are checked but not the value.
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->getClassTag(), TagBytes);
  // The frame ends at start + the header's size (no header, no pad).
  EXPECT_EQ(frameSeen.end, 2);
  delete o;
  // Not accepted: skipped as unknown.
  std::vector<uint8_t> other = frame(makeClassTag(99, 50), {'A', 'x'});
  MemRWStream n(int32_t(other.size()), other.data());
  EXPECT_EQ(readObject(&n, 0), nullptr);
  EXPECT_EQ(n.getPosition(), 10);
}

TEST_F(Objects, Dump) {
  List list;
  auto* child = new Bytes;
  list.children = {child};
  testing::internal::CaptureStdout();
  list.dump(1, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  Class type: 99:2 \"List\"\n  1 children\n   Class type: 99:1 \"Bytes\"\n");
  // Its tag has no row, so the dump prints the numbers without a quoted name.
  struct Unregistered : Bytes {
    uint32_t getClassTag() override { return makeClassTag(20, 7); }
  } u;
  testing::internal::CaptureStdout();
  u.dump(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Class type: 20:7\n");
}

TEST(Arena, AllocationAndStack) {
  EXPECT_EQ(arenaUsed(), 0);
  // Aligned so that the first allocation needs no adjustment and starts exactly at the area.
  alignas(16) uint8_t area[256];
  pushArenaOver(area, 256, 0);
  void* a = arenaAllocate(100);
  EXPECT_EQ(a, area);
  EXPECT_EQ(arenaUsed(), 100);
  // The start is rounded up for alignment: with 16 it moves from 100 to 112, and the block ends at
  // 212. A third block of 100 would end past 256.
  void* b = arenaAllocate(100);
  EXPECT_TRUE(inCurrentArena(b));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
  void* c = arenaAllocate(100);  // no room: from the heap
  EXPECT_FALSE(inCurrentArena(c));
  ::operator delete(c);
  pushArena(32);  // carved out of the current arena
  void* d = arenaAllocate(16);
  EXPECT_TRUE(inCurrentArena(d));
  uint8_t* inner = static_cast<uint8_t*>(popArena());
  // The carved arena lies inside the outer one, so popping it leaves nothing to free, and its
  // memory still counts as part of the outer arena.
  EXPECT_TRUE(inner >= area && inner + 32 <= area + 256);
  EXPECT_TRUE(inCurrentArena(inner));
  // Popping returns the base pointer and frees nothing. This one is a local array, while the
  // heap-backed arena pushed next must be released by the caller.
  EXPECT_EQ(popArena(), area);
  pushArena(64);  // no arena left: from the heap
  EXPECT_NE(arenaAllocate(8), nullptr);
  ::operator delete(popArena());
  EXPECT_EQ(popArena(), nullptr);
  EXPECT_EQ(arenaUsed(), 0);
}

}  // namespace
