// libFuzzer target: persistent object frames.
//
// The input is a sequence of object frames read with the target's own
// classes: a class that reads a length-prefixed string, a container that
// reads a count and then child objects, one that reads only part of its
// payload, an obsolete class (no factory) and a recogniser that takes
// unregistered objects starting with "XOBJ" as containers. The stream is
// read with peekObjectHeader, readObject and skipObject in turn (chosen by
// the input's first byte); every frame must end where the reader says and
// the stream must never move backwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/persist.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t TagText = makeClassTag(77, 1);
constexpr uint32_t TagGroup = makeClassTag(77, 2);
constexpr uint32_t TagPart = makeClassTag(77, 3);
constexpr uint32_t TagGone = makeClassTag(77, 4);
constexpr int MaxDepth = 64;
int depth = 0;

void destroy(ClassItem* c) {
  // Objects built in an arena are destroyed but not freed by delete.
  if (!c) return;
  if (inCurrentArena(c))
    c->~ClassItem();
  else
    delete c;
}

class Text : public ClassItem {
 public:
  std::string value;
  uint32_t getClassTag() override { return TagText; }
  int32_t getPersistSize() override { return int32_t(1 + value.size()); }
  int32_t getMemorySize() override { return int32_t(sizeof *this); }
  void readFrom(StreamIO* s, int32_t) override {
    uint8_t n = 0;
    if (!s->readU8(n)) return;
    value.resize(n);
    if (n && !s->read(n, value.data())) value.clear();
  }
  void writeTo(StreamIO* s, int32_t) override {
    s->writeU8(uint8_t(value.size()));
    s->write(int32_t(value.size()), value.data());
  }
};

class Group : public ClassItem {
 public:
  std::vector<ClassItem*> children;
  ~Group() override {
    for (ClassItem* c : children) destroy(c);
  }
  uint32_t getClassTag() override { return TagGroup; }
  int32_t getPersistSize() override { return 0; }
  int32_t getMemorySize() override { return int32_t(sizeof *this); }
  void readFrom(StreamIO* s, int32_t argument) override {
    uint32_t n = 0;
    if (!s->readU32(n) || depth >= MaxDepth) return;
    ++depth;
    for (uint32_t i = 0; i < n && i < 64 && s->getStatus() == StreamStatus::Ok; ++i) {
      const int32_t before = s->getPosition();
      ClassItem* c = readObject(s, argument);
      if (c) children.push_back(c);
      if (s->getPosition() < before) std::abort();
    }
    --depth;
  }
  void writeTo(StreamIO* s, int32_t argument) override {
    s->writeU32(uint32_t(children.size()));
    for (ClassItem* c : children) c->writeObject(s, argument);
  }
};

class Part : public Text {
 public:
  uint32_t getClassTag() override { return TagPart; }
  void readFrom(StreamIO* s, int32_t) override {
    value.resize(2);
    s->read(2, value.data());
  }
};

ClassItem* makeText(StreamIO* s, int32_t a) {
  // Built in the current arena when there is one.
  Text* t = arenaNew<Text>();
  if (t) t->readFrom(s, a);
  return t;
}
ClassItem* makeGroup(StreamIO* s, int32_t a) {
  Group* g = new Group;
  g->readFrom(s, a);
  return g;
}
ClassItem* makePart(StreamIO* s, int32_t a) {
  Part* p = new Part;
  p->readFrom(s, a);
  return p;
}
ClassItem* none(StreamIO*, int32_t) { return nullptr; }

const ClassRow kRows[] = {
    {TagText, makeText, "Text"},
    {TagGroup, makeGroup, "Group"},
    {TagPart, makePart, "Part"},
    {TagGone, none, "Gone"},
};

// Unregistered objects whose first four bytes are "XOBJ" become groups that
// are read from the object's first byte: the "size" word is the count.
bool recogniseX(const uint8_t* peeked, ObjectHeader* header, StreamIO*) {
  if (std::memcmp(peeked, "XOBJ", 4) != 0) return false;
  header->tag = TagGroup;
  uint32_t n = 0;
  std::memcpy(&n, peeked + 12, 4);
  header->size = int32_t(n & 0xFFFF);
  return true;
}
const FormatRecogniser kRecognisers[] = {{recogniseX, 16}};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    registerClassTable(kRows, 4);
    registerRecognisers(kRecognisers, 1);
    return true;
  }();
  (void)registered;
  if (size < 1 || size > (1 << 16)) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) bytes.reserve(1);
  MemRWStream s(int32_t(bytes.size()), bytes.data());
  const bool arena = mode & 0x80;
  if (arena) pushArena(256);
  depth = 0;
  for (int i = 0; i < 256 && s.getStatus() == StreamStatus::Ok; ++i) {
    const int32_t before = s.getPosition();
    const int step = (mode >> (2 * (i % 3))) & 3;
    if (step == 0) {
      ObjectHeader h;
      if (!peekObjectHeader(&s, &h)) break;
      if (s.getPosition() != before) std::abort();
      if (!skipObject(&s)) break;
    } else if (step == 3) {
      if (!skipObject(&s)) break;
    } else {
      // Where the frame ends by its header (an "XOBJ" object ends where its
      // recognised header says, which the target does not check).
      int64_t end = -1;
      if (size_t(before) + 8 <= bytes.size() && std::memcmp(&bytes[size_t(before)], "XOBJ", 4) != 0) {
        uint32_t frameSize = 0;
        std::memcpy(&frameSize, &bytes[size_t(before) + 4], 4);
        end = std::min<int64_t>(int64_t(before) + 8 + ((int64_t(frameSize) + 1) & ~int64_t(1)), int64_t(bytes.size()));
      }
      ClassItem* c = readObject(&s, i);
      if (currentObjectFrame().tag != 0) std::abort();
      // Whatever the class read, the stream is not left inside the frame.
      if (end >= 0 && s.getPosition() < end) std::abort();
      if (c) {
        std::vector<uint8_t> out(1 << 17);
        MemRWStream w(int32_t(out.size()), out.data());
        c->writeObject(&w, 0);
      }
      destroy(c);
    }
    if (s.getPosition() <= before) break;
  }
  if (arena) ::operator delete(popArena());
  return 0;
}
