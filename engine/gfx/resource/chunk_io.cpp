/*
 * Moves bytes between the resource code and a stream and treats any shortfall as failure:
 * transfers go through readExact and writeBytes, which check both the call's result and the stream
 * status afterwards. The integer helpers build on these two and put values together byte by byte,
 * so the host's byte order does not matter. openRead and openWrite return heap streams that the
 * caller ends with closeRead and closeWrite; the pairs cannot be mixed, because closeWrite casts
 * down to the class that openWrite creates.
 */
#include "gfx/resource/chunk_io.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32.h"
#include "stream/stream.h"

namespace gfxio {

bool streamOk(StreamIO* stream) { return stream && stream->getStatus() == StreamStatus::Ok; }

bool readExact(StreamIO* stream, int64_t count, void* target) {
  // The stream takes a 32-bit count, so a larger one is refused here instead of being cut down by
  // the cast.
  if (!stream || count < 0 || count > INT32_MAX) return false;
  if (count == 0) return streamOk(stream);
  return stream->read(static_cast<int32_t>(count), target) && streamOk(stream);
}

bool readU8(StreamIO* stream, uint8_t& value) {
  value = 0;
  return readExact(stream, 1, &value);
}

bool readU16(StreamIO* stream, uint16_t& value) {
  uint8_t b[2] = {};
  bool ok = readExact(stream, 2, b);
  // Bytes 0x34, 0x12 give 0x1234. A failed read gives 0, so a half-read value does not reach the
  // caller.
  value = ok ? static_cast<uint16_t>(b[0] | b[1] << 8) : 0;
  return ok;
}

bool readU32(StreamIO* stream, uint32_t& value) {
  uint8_t b[4] = {};
  bool ok = readExact(stream, 4, b);
  value = ok ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
  return ok;
}

bool readI32(StreamIO* stream, int32_t& value) {
  uint32_t v = 0;
  bool ok = readU32(stream, v);
  value = static_cast<int32_t>(v);
  return ok;
}

bool readChunk(StreamIO* stream, ResourceChunk& chunk) {
  chunk = {0, 0};
  return readU32(stream, chunk.tag) && readU32(stream, chunk.size);
}

bool skip(StreamIO* stream, int64_t count) {
  if (!streamOk(stream) || count < 0) return false;
  if (count == 0) return true;
  if (stream->query(StreamQuery::CanPosition)) {
    // Added in 64 bits, since position plus count can pass the 32-bit range before the test below.
    int64_t target = int64_t(stream->getPosition()) + count;
    if (target > INT32_MAX) return false;
    return stream->setPosition(static_cast<int32_t>(target)) && streamOk(stream);
  }
  // Without positioning the bytes are read and dropped: 10000 bytes take reads of 4096, 4096 and
  // 1808.
  uint8_t scratch[4096];
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, sizeof scratch);
    if (!readExact(stream, n, scratch)) return false;
    count -= n;
  }
  return true;
}

uint8_t* readBlock(StreamIO* stream, int64_t count) {
  if (count < 0 || count > INT32_MAX) return nullptr;
  constexpr int64_t Piece = int64_t(16) << 20;
  if (count <= Piece) {
    // An empty block still gets one byte, so null means failure and the caller has something to
    // delete[].
    uint8_t* block = new (std::nothrow) uint8_t[count > 0 ? count : 1];
    if (!block) return nullptr;
    if (!readExact(stream, count, block)) {
      delete[] block;
      return nullptr;
    }
    return block;
  }
  // Grow piece by piece: a size word that promises more than the stream
  // holds costs at most one piece more than the data that is there.
  uint8_t* block = nullptr;
  // A count of 40 MiB is read as 16, 16 and 8. If the data ends after 20 MiB, the second read
  // fails with the block grown to 32 MiB.
  int64_t have = 0;
  while (have < count) {
    int64_t n = std::min(Piece, count - have);
    uint8_t* grown = new (std::nothrow) uint8_t[have + n];
    if (!grown) {
      delete[] block;
      return nullptr;
    }
    if (have) std::memcpy(grown, block, have);
    delete[] block;
    block = grown;
    if (!readExact(stream, n, block + have)) {
      delete[] block;
      return nullptr;
    }
    have += n;
  }
  return block;
}

bool writeBytes(StreamIO* stream, int64_t count, const void* source) {
  if (!stream || count < 0 || count > INT32_MAX) return false;
  if (count == 0) return streamOk(stream);
  return stream->write(static_cast<int32_t>(count), source) && streamOk(stream);
}

bool writeU8(StreamIO* stream, uint8_t value) { return writeBytes(stream, 1, &value); }

bool writeU16(StreamIO* stream, uint16_t value) {
  uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  return writeBytes(stream, 2, b);
}

bool writeU32(StreamIO* stream, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return writeBytes(stream, 4, b);
}

bool writeChunk(StreamIO* stream, uint32_t tag, uint32_t size) {
  return writeU32(stream, tag) && writeU32(stream, size);
}

StreamIO* openRead(const char* fileName) {
  auto* s = new (std::nothrow) FileRStream();
  if (!s) return nullptr;
  if (!s->open(fileName)) {
    delete s;
    return nullptr;
  }
  return s;
}

void closeRead(StreamIO* stream) { delete stream; }

namespace {
// A file stream over a handle created with CREATE_ALWAYS (the file streams
// open without truncating); it closes the handle it was given.
class CreatedFileWStream : public FileWStream {
 public:
  explicit CreatedFileWStream(HANDLE h) : FileWStream(h), created(h) {}
  bool finish() {
    // The status is taken before closing, so an earlier write error still reaches closeWrite.
    bool ok = getStatus() == StreamStatus::Ok;
    FileWStream::close();
    if (created != INVALID_HANDLE_VALUE && !CloseHandle(created)) ok = false;
    // Makes a second call, the one from the destructor, skip CloseHandle.
    created = INVALID_HANDLE_VALUE;
    return ok;
  }
  ~CreatedFileWStream() override { finish(); }

 private:
  HANDLE created;
};
}  // namespace

StreamIO* openWrite(const char* fileName) {
  HANDLE h = CreateFile(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  auto* s = new (std::nothrow) CreatedFileWStream(h);
  if (!s) {
    // No stream has taken the handle yet, so it is closed here.
    CloseHandle(h);
    return nullptr;
  }
  return s;
}

bool closeWrite(StreamIO* stream) {
  auto* s = static_cast<CreatedFileWStream*>(stream);
  // Called before the delete because a destructor cannot report a failed close.
  bool ok = s->finish();
  delete s;
  return ok;
}

}  // namespace gfxio
