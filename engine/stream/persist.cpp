/*
 * Stores and restores objects as tagged, sized frames, and hands out memory for them from a stack
 * of arenas. readObject reads a header, finds the class row by tag or lets a recogniser claim the
 * object, runs the factory and moves on to the frame's end; writeObject works the other way and
 * fills in a size not known beforehand. Both keep the current frame in gFrame and put the caller's
 * back, which lets containers nest. Class tables and recognisers must be registered before
 * reading, and are held by pointer, so the arrays must outlive their use.
 */
#include "stream/persist.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct TableRef {
  const ClassRow* rows;
  int32_t count;
};
struct RecogniserRef {
  const FormatRecogniser* rows;
  int32_t count;
};
struct Arena {
  uint8_t* base;
  int32_t capacity;
  int32_t used;
};

// Constructed on the first call, so a table registered while another source file's statics are
// being initialised finds the vector ready.
std::vector<TableRef>& classTables() {
  static std::vector<TableRef> tables;
  return tables;
}
std::vector<RecogniserRef>& recogniserTables() {
  static std::vector<RecogniserRef> tables;
  return tables;
}
std::vector<Arena>& arenas() {
  static std::vector<Arena> stack;
  return stack;
}
// Largest byteCount among the registered recognisers; recognise() gathers this many bytes for all
// of them.
int32_t gPeekLength = 0;
ObjectFrame gFrame;

int32_t clampPosition(int64_t p) { return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p); }

// Works in 64 bits: 5 gives 6 and 4 stays 4, while 0xFFFFFFFF gives 0x100000000 instead of
// wrapping to 0.
int64_t roundEven(uint32_t size) { return (int64_t(size) + 1) & ~int64_t(1); }

// Reads the 8-byte header; tag 0xFFFFFFFF and size 0 when it cannot be read.
bool readHeader(StreamIO* stream, ObjectHeader& h) {
  uint32_t tag = 0, size = 0;
  if (!stream->readU32(tag) || !stream->readU32(size)) {
    h.tag = 0xFFFFFFFFu;
    h.size = 0;
    return false;
  }
  h.tag = tag;
  h.size = static_cast<int32_t>(size);
  return true;
}

// Offers an object of an unregistered tag to the recognisers. The header
// and the further peeked bytes are in `peek`; true when one accepted.
bool recognise(StreamIO* stream, ObjectHeader& h) {
  if (recogniserTables().empty()) return false;
  std::vector<uint8_t> peek(size_t(gPeekLength > 8 ? gPeekLength : 8), 0);
  const uint32_t t = h.tag, s = static_cast<uint32_t>(h.size);
  // The header words are already consumed, so their bytes are rebuilt least significant first: tag
  // 0x4A424F58 becomes 58 4F 42 4A, the text "XOBJ".
  for (int i = 0; i < 4; ++i) {
    peek[size_t(i)] = uint8_t(t >> (8 * i));
    peek[size_t(4 + i)] = uint8_t(s >> (8 * i));
  }
  if (gPeekLength > 8) stream->read(gPeekLength - 8, peek.data() + 8);
  for (const RecogniserRef& ref : recogniserTables())
    for (int32_t i = 0; i < ref.count; ++i)
      if (ref.rows[i].recognise && ref.rows[i].recognise(peek.data(), &h, stream)) return true;
  return false;
}

}  // namespace

const ObjectFrame& currentObjectFrame() { return gFrame; }

void registerClassTable(const ClassRow* rows, int32_t count) {
  if (!rows || count <= 0) return;
  classTables().push_back({rows, count});
}

// Tables are searched in the order of registration, so the first row wins when a tag is registered
// twice.
const ClassRow* findClass(uint32_t tag) {
  for (const TableRef& t : classTables())
    for (int32_t i = 0; i < t.count; ++i)
      if (t.rows[i].tag == tag) return &t.rows[i];
  return nullptr;
}

void registerRecognisers(const FormatRecogniser* rows, int32_t count) {
  if (!rows || count <= 0) return;
  recogniserTables().push_back({rows, count});
  for (int32_t i = 0; i < count; ++i)
    if (rows[i].byteCount > gPeekLength) gPeekLength = rows[i].byteCount;
}

ClassItem* readObject(StreamIO* stream, int32_t argument) {
  if (!stream) return nullptr;
  // A container's factory calls readObject again for its children; the copy gives the container
  // its own frame back afterwards.
  const ObjectFrame saved = gFrame;
  gFrame = ObjectFrame();
  ClassItem* object = nullptr;
  const int32_t start = stream->getPosition();
  ObjectHeader h;
  if (readHeader(stream, h)) {
    gFrame.tag = h.tag;
    gFrame.start = start;
    const int64_t afterHeader = int64_t(start) + 8;
    const ClassRow* row = findClass(h.tag);
    if (row) {
      gFrame.end = clampPosition(afterHeader + roundEven(static_cast<uint32_t>(h.size)));
      gFrame.noPad = (h.size & 1) == 0;
    } else if (recognise(stream, h)) {
      // The class named by the (rewritten) tag reads the object from its first byte.
      gFrame.tag = h.tag;
      // Here the size counts from the object's first byte, with no header added and no rounding:
      // start 100 and size 5 end at 105.
      gFrame.end = clampPosition(int64_t(start) + static_cast<uint32_t>(h.size));
      gFrame.noPad = false;
      stream->setPosition(start);
      row = findClass(h.tag);
    } else {
      gFrame.end = clampPosition(afterHeader + roundEven(static_cast<uint32_t>(h.size)));
      gFrame.noPad = (h.size & 1) == 0;
    }
    if (row && row->factory) object = row->factory(stream, argument);
    // Skip what the class did not read, a byte at a time (works on every
    // stream, coded ones included).
    uint8_t b;
    while (stream->getStatus() == StreamStatus::Ok && stream->getPosition() < gFrame.end) {
      if (!stream->read(1, &b)) break;
    }
  }
  gFrame = saved;
  return object;
}

// An unregistered tag goes through the recognisers here as well, so the caller gets the rewritten
// header if one accepts.
bool peekObjectHeader(StreamIO* stream, ObjectHeader* header) {
  if (!stream) return false;
  const int32_t start = stream->getPosition();
  ObjectHeader h;
  if (readHeader(stream, h) && !findClass(h.tag)) recognise(stream, h);
  if (stream->getStatus() == StreamStatus::Ok) stream->setPosition(start);
  if (header) *header = h;
  return stream->getStatus() == StreamStatus::Ok;
}

bool skipObject(StreamIO* stream) {
  if (!stream) return false;
  ObjectHeader h;
  if (readHeader(stream, h)) {
    const int64_t end = int64_t(stream->getPosition()) + roundEven(static_cast<uint32_t>(h.size));
    stream->setPosition(clampPosition(end));
  }
  return stream->getStatus() == StreamStatus::Ok;
}

bool ClassItem::writeObject(StreamIO* stream, int32_t argument) {
  if (!stream) return false;
  const ObjectFrame saved = gFrame;
  gFrame = ObjectFrame();
  const int32_t size = getPersistSize();
  if (size != 0 || stream->query(StreamQuery::CanPosition)) {
    const uint32_t tag = getClassTag();
    const bool framed = tag < UnframedClassTag;
    gFrame.tag = tag;
    gFrame.start = stream->getPosition();
    gFrame.end = framed ? clampPosition(int64_t(gFrame.start) + 8 + roundEven(static_cast<uint32_t>(size)))
                        : clampPosition(int64_t(gFrame.start) + size);
    gFrame.noPad = (size & 1) == 0;
    bool ok = !framed || (stream->writeU32(tag) && stream->writeI32(size));
    if (ok) writeTo(stream, argument);
    if (ok && framed) {
      // Eight bytes mean the size was given as 0, so the payload is measured and the header
      // corrected. With start 100 and 5 bytes written: length is 5, the end moves from 108 to 113,
      // the pad makes it 114, the 5 goes to position 104 and the stream returns to 114.
      if (gFrame.end - gFrame.start == 8) {
        const int32_t length = stream->getPosition() - (gFrame.start + 8);
        gFrame.end += length;
        if (length & 1) {
          stream->writeU8(0);
          gFrame.end += 1;
        }
        if (stream->setPosition(gFrame.start + 4)) stream->writeI32(length);
        stream->setPosition(gFrame.end);
      } else if (!gFrame.noPad) {
        stream->writeU8(0);
      }
    }
  }
  gFrame = saved;
  return stream->getStatus() == StreamStatus::Ok;
}

void ClassItem::dump(int32_t, int32_t indent) {
  const uint32_t tag = getClassTag();
  std::printf("%*s", indent > 0 ? static_cast<int>(indent) : 0, "");
  std::printf("Class type: %d:%d", static_cast<int>(tag >> 16), static_cast<int>(tag & 0xFFFF));
  if (const ClassRow* row = findClass(tag); row && row->name) std::printf(" \"%s\"", row->name);
  std::printf("\n");
}

// ---------------------------------------------------------------------------
// Arenas

void* arenaAllocate(int32_t size) {
  if (size < 0) return nullptr;
  if (!arenas().empty()) {
    Arena& a = arenas().back();
    // Objects are built in these bytes: keep them aligned.
    constexpr int32_t align = alignof(std::max_align_t);
    // With alignment 16 and 20 bytes used, the next object starts at offset 32.
    const int32_t at = (a.used + align - 1) & ~(align - 1);
    if (a.base && int64_t(at) + size <= a.capacity) {
      a.used = at + size;
      return a.base + at;
    }
  }
  return ::operator new(size_t(size > 0 ? size : 1), std::nothrow);
}

void pushArena(int32_t size) {
  void* base = arenaAllocate(size);
  // A failed allocation still pushes an entry, with no base and no capacity, so each push keeps
  // its pop and requests go to the heap.
  arenas().push_back({static_cast<uint8_t*>(base), base ? size : 0, 0});
}

void pushArenaOver(void* base, int32_t capacity, int32_t used) {
  arenas().push_back({static_cast<uint8_t*>(base), base ? capacity : 0, used});
}

void* popArena() {
  if (arenas().empty()) return nullptr;
  void* base = arenas().back().base;
  arenas().pop_back();
  return base;
}

int32_t arenaUsed() { return arenas().empty() ? 0 : arenas().back().used; }

// Only the top arena is tested: an object in one further down the stack gives false.
bool inCurrentArena(const void* p) {
  if (arenas().empty() || !arenas().back().base) return false;
  const Arena& a = arenas().back();
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return q >= a.base && q < a.base + a.capacity;
}
