// Persistent objects: each object is stored as a frame of class tag, payload
// size, payload and a pad byte to an even length. Reading looks the tag up in
// the class registry, lets the class's factory read the payload and skips
// whatever it did not read.
#pragma once

#include <cstdint>
#include <new>

#include "stream/stream.h"

// (group << 16) | number.
constexpr uint32_t makeClassTag(uint32_t group, uint32_t number) { return group << 16 | number; }
// Tags from here on denote objects written without a frame header.
constexpr uint32_t UnframedClassTag = 0x10000000u;

class ClassItem {
 public:
  virtual ~ClassItem() = default;
  virtual uint32_t getClassTag() = 0;
  // Exact payload size, or 0 when it is not known before writing.
  virtual int32_t getPersistSize() = 0;
  // Memory the object and everything it owns occupy (to size an arena).
  virtual int32_t getMemorySize() = 0;
  virtual void readFrom(StreamIO* stream, int32_t argument) = 0;
  virtual void writeTo(StreamIO* stream, int32_t argument) = 0;
  // Prints "Class type: G:N" (and the registered name) after `indent` spaces.
  virtual void dump(int32_t depth, int32_t indent);

  // Writes the object's frame. An object of unknown size is not written to a
  // stream that cannot be positioned. True when the stream's status is Ok.
  bool writeObject(StreamIO* stream, int32_t argument);
};

using ClassFactory = ClassItem* (*)(StreamIO* stream, int32_t argument);

struct ClassRow {
  uint32_t tag;
  ClassFactory factory;  // may return none (obsolete classes)
  const char* name;
};

struct ObjectHeader {
  uint32_t tag;
  int32_t size;
};

// The bookkeeping of the object being read or written.
struct ObjectFrame {
  uint32_t tag = 0;
  int32_t start = 0;
  int32_t end = 0;
  bool noPad = false;
};
const ObjectFrame& currentObjectFrame();

void registerClassTable(const ClassRow* rows, int32_t count);
const ClassRow* findClass(uint32_t tag);

ClassItem* readObject(StreamIO* stream, int32_t argument);
bool peekObjectHeader(StreamIO* stream, ObjectHeader* header);
bool skipObject(StreamIO* stream);

// A recogniser sees the first `byteCount` bytes of an object with an
// unregistered tag (header included), may rewrite the header, and answers
// whether it takes the object.
using RecogniseFunction = bool (*)(const uint8_t* peeked, ObjectHeader* header, StreamIO* stream);
struct FormatRecogniser {
  RecogniseFunction recognise;
  int32_t byteCount;
};
void registerRecognisers(const FormatRecogniser* rows, int32_t count);

// Arena allocation for factories. Bytes come from the current arena when it
// has room, else from the heap (release those with ::operator delete, or
// with delete on the object built in them).
void* arenaAllocate(int32_t size);
void pushArena(int32_t size);
void pushArenaOver(void* base, int32_t capacity, int32_t used);
void* popArena();  // returns the base of the arena taken off the stack
int32_t arenaUsed();  // of the current arena, 0 without one
bool inCurrentArena(const void* p);

template <class T, class... Args>
T* arenaNew(Args&&... args) {
  void* p = arenaAllocate(static_cast<int32_t>(sizeof(T)));
  return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}
