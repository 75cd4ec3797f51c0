// Byte-level helpers of the resource readers and writers: chunk headers,
// exact reads, skipping, little-endian values, and opening files for the
// load/save forms.
#pragma once

#include <cstdint>

#include "gfx/resource/palette.h"

class StreamIO;

namespace gfxio {

// A read that moved exactly `count` bytes and left the stream Ok (block
// streams report a read cut at their end as success with EndOfData).
bool readExact(StreamIO* stream, int64_t count, void* target);
bool readU8(StreamIO* stream, uint8_t& value);
bool readU16(StreamIO* stream, uint16_t& value);
bool readU32(StreamIO* stream, uint32_t& value);
bool readI32(StreamIO* stream, int32_t& value);
bool readChunk(StreamIO* stream, ResourceChunk& chunk);
// Moves past `count` bytes: by positioning when the stream can, else by
// reading. False when the bytes are not there or the stream fails.
bool skip(StreamIO* stream, int64_t count);
// Reads `count` bytes into a new[] block; large blocks are read in pieces so
// that memory grows only as far as the data really goes. Null (and nothing
// allocated) when the stream ends early, fails, or memory runs out.
uint8_t* readBlock(StreamIO* stream, int64_t count);

bool writeU8(StreamIO* stream, uint8_t value);
bool writeU16(StreamIO* stream, uint16_t value);
bool writeU32(StreamIO* stream, uint32_t value);
bool writeChunk(StreamIO* stream, uint32_t tag, uint32_t size);
bool writeBytes(StreamIO* stream, int64_t count, const void* source);
bool streamOk(StreamIO* stream);

// Calls fn(stream) on the file opened for reading (sharing with readers);
// false when it cannot be opened.
template <typename F>
bool withReadFile(const char* fileName, F fn);
// Calls fn(stream) on the file created (truncated) for writing; false when it
// cannot be created, when fn fails, or when closing fails.
template <typename F>
bool withWriteFile(const char* fileName, F fn);

// Non-template parts of the above.
StreamIO* openRead(const char* fileName);
void closeRead(StreamIO* stream);
StreamIO* openWrite(const char* fileName);
bool closeWrite(StreamIO* stream);

template <typename F>
bool withReadFile(const char* fileName, F fn) {
  if (!fileName) return false;
  StreamIO* s = openRead(fileName);
  if (!s) return false;
  bool ok = fn(s);
  closeRead(s);
  return ok;
}

template <typename F>
bool withWriteFile(const char* fileName, F fn) {
  if (!fileName) return false;
  StreamIO* s = openWrite(fileName);
  if (!s) return false;
  bool ok = fn(s);
  return closeWrite(s) && ok;
}

}  // namespace gfxio
