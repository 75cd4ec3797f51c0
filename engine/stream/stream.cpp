/*
 * Moves bytes to and from Win32 files, memory ranges and tagged, sized blocks laid inside another
 * stream, with little-endian integers built on top. The status field steers it all: a stream opens
 * or attaches to reach Ok, an error is kept there, and transfers other than block reads are
 * refused until it is Ok again. File and memory streams leave EndOfData through setPosition. A
 * block does not own its source; it keeps its own position, moves the source there before a
 * transfer and, on close, moves it past the block's padding.
 */
#include "stream/stream.h"

#include <cstring>

#include "platform/win32.h"

namespace {

// Reads the thread's last error, so it must run before another system call replaces it. Codes not
// listed, such as ERROR_ACCESS_DENIED, become IoError.
StreamStatus mapSystemError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_ACCESS:
    case ERROR_SHARING_VIOLATION:
    case ERROR_HANDLE_DISK_FULL:
      return StreamStatus::OpenError;
    default:
      return StreamStatus::IoError;
  }
}

bool validHandle(FileHandle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

int32_t filePointer(FileHandle h) {
  if (!validHandle(h)) return 0;
  DWORD p = SetFilePointer(h, 0, nullptr, FILE_CURRENT);
  if (p == INVALID_SET_FILE_POINTER) return 0;
  return static_cast<int32_t>(p);
}

// Moves the file pointer; false (with the system error set) on failure.
bool moveFilePointer(FileHandle h, int32_t position) {
  if (position < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // 0xFFFFFFFF can be a real low half of a position, so the error is cleared first and a failure
  // is recognised by that return value together with a set error.
  SetLastError(ERROR_SUCCESS);
  DWORD p = SetFilePointer(h, position, nullptr, FILE_BEGIN);
  return !(p == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

int32_t fileSize(FileHandle h) {
  if (!validHandle(h)) return 0;
  DWORD size = GetFileSize(h, nullptr);
  if (size == INVALID_FILE_SIZE) return 0;
  return static_cast<int32_t>(size);
}

// With padTo4 a size of 5 gives 8, otherwise 6. The sum is made in 64 bits so that a size near
// INT32_MAX does not overflow before the division.
int32_t roundUp(int32_t size, bool padTo4) {
  const int32_t a = padTo4 ? 4 : 2;
  return static_cast<int32_t>((int64_t(size) + a - 1) / a * a);
}

}  // namespace

// ---------------------------------------------------------------------------
// StreamIO helpers

bool StreamIO::readU8(uint8_t& value) {
  value = 0;
  uint8_t b = 0;
  if (!read(1, &b)) return false;
  value = b;
  return true;
}

// Bytes 34 12 give 0x1234 on any processor. On failure the value is 0, even if one byte arrived.
bool StreamIO::readU16(uint16_t& value) {
  value = 0;
  uint8_t b[2] = {};
  if (!read(2, b)) return false;
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool StreamIO::readU32(uint32_t& value) {
  value = 0;
  uint8_t b[4] = {};
  if (!read(4, b)) return false;
  // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more would
  // be shifted into the sign bit.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool StreamIO::readI16(int16_t& value) {
  uint16_t v;
  bool ok = readU16(v);
  value = static_cast<int16_t>(v);
  return ok;
}

bool StreamIO::readI32(int32_t& value) {
  uint32_t v;
  bool ok = readU32(v);
  value = static_cast<int32_t>(v);
  return ok;
}

bool StreamIO::writeU8(uint8_t value) { return write(1, &value); }

bool StreamIO::writeU16(uint16_t value) {
  uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
  return write(2, b);
}

bool StreamIO::writeU32(uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return write(4, b);
}

// ---------------------------------------------------------------------------
// FileRStream

FileRStream::FileRStream() : handle(INVALID_HANDLE_VALUE) { status = StreamStatus::Closed; }

FileRStream::FileRStream(FileHandle h) : FileRStream() { attach(h); }

FileRStream::FileRStream(const char* name) : FileRStream() { open(name); }

FileRStream::~FileRStream() { close(); }

bool FileRStream::open(const char* name) {
  close();
  HANDLE h = CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  emptyBuffer();
  if (!validHandle(h)) {
    handle = INVALID_HANDLE_VALUE;
    ownsHandle = false;
    status = StreamStatus::OpenError;
    return false;
  }
  handle = h;
  ownsHandle = true;
  status = StreamStatus::Ok;
  return true;
}

// The handle stays the caller's: ownsHandle is false, so close() forgets it without closing it.
void FileRStream::attach(FileHandle h) {
  close();
  emptyBuffer();
  handle = h;
  ownsHandle = false;
  status = validHandle(h) ? StreamStatus::Ok : mapSystemError();
}

void FileRStream::close() {
  if (ownsHandle && validHandle(handle)) {
    if (!CloseHandle(handle)) {
      // The handle and its ownership are kept, so a later close() tries again.
      status = StreamStatus::IoError;
      return;
    }
  }
  handle = INVALID_HANDLE_VALUE;
  ownsHandle = false;
  emptyBuffer();
  status = StreamStatus::Closed;
}

int32_t FileRStream::getSize() {
  if (status != StreamStatus::Ok && status != StreamStatus::EndOfData) return 0;
  return fileSize(handle);
}

// A filled buffer has carried the system's file pointer past the bytes not yet delivered, so the
// position comes from bufferCurrent. A negative bufferFirst means an empty buffer.
int32_t FileRStream::getPosition() {
  if (bufferFirst >= 0) return bufferCurrent;
  return filePointer(handle);
}

bool FileRStream::setPosition(int32_t position) {
  if (status == StreamStatus::EndOfData) status = StreamStatus::Ok;
  if (status != StreamStatus::Ok) return false;
  // bufferFirst and bufferLast are file positions, both inclusive: 512 bytes read at 1000 cover
  // 1000 to 1511, and a move within them needs no system call. Outside them the old bytes no
  // longer match the file pointer and must go.
  if (bufferFirst < 0 || position < bufferFirst || position > bufferLast) {
    if (!moveFilePointer(handle, position)) {
      status = mapSystemError();
      return false;
    }
    emptyBuffer();
  } else {
    bufferCurrent = position;
  }
  return true;
}

int32_t FileRStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 2;
    case StreamQuery::CanRead:
    case StreamQuery::CanPosition: return 1;
    default: return 0;
  }
}

// IllegalOperation stays until the stream is closed, opened or attached again, so reads after a
// stray write fail too; setPosition clears only EndOfData.
bool FileRStream::write(int32_t, const void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

// Takes what the buffer holds, then reads the rest straight into the target: with 12 bytes
// buffered and 500 wanted, 12 are copied and 488 read. A request of 1024 bytes or more on an empty
// buffer skips the buffer. If the file ends first, the bytes obtained are in the target but the
// result is false and the status EndOfData.
bool FileRStream::read(int32_t count, void* target) {
  if (status != StreamStatus::Ok) return false;
  if (count == 0) return true;
  if (count < 0 || target == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(target);

  if (bufferFirst < 0 && count < 1024) {
    const int32_t at = filePointer(handle);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, BufferSize, &got, nullptr)) {
      emptyBuffer();
      status = mapSystemError();
      return false;
    }
    lastCount = static_cast<int32_t>(got);
    if (got > 0) {
      bufferFirst = bufferCurrent = at;
      bufferLast = at + static_cast<int32_t>(got) - 1;
    }
  }
  if (bufferFirst >= 0) {
    int32_t available = bufferLast - bufferCurrent + 1;
    int32_t n = count < available ? count : available;
    if (n > 0) {
      std::memcpy(out, buffer + (bufferCurrent - bufferFirst), static_cast<size_t>(n));
      bufferCurrent += n;
      out += n;
      count -= n;
    }
  }
  if (count > 0) {
    DWORD got = 0;
    if (!ReadFile(handle, out, static_cast<DWORD>(count), &got, nullptr)) {
      status = mapSystemError();
      return false;
    }
    lastCount = static_cast<int32_t>(got);
    if (bufferFirst >= 0) emptyBuffer();  // the buffered range was used up
    if (static_cast<int32_t>(got) < count) {
      status = StreamStatus::EndOfData;
      return false;
    }
  }
  // The file pointer already stands at bufferLast + 1, so dropping the buffer keeps the position
  // and lets the next small read refill it.
  if (bufferFirst >= 0 && bufferCurrent > bufferLast) emptyBuffer();
  return true;
}

// ---------------------------------------------------------------------------
// FileWStream / FileRWStream

FileWStream::FileWStream() : handle(INVALID_HANDLE_VALUE) { status = StreamStatus::Closed; }

FileWStream::FileWStream(FileHandle h) : FileWStream() { attach(h); }

FileWStream::FileWStream(const char* name) : FileWStream() { open(name); }

FileWStream::~FileWStream() { close(); }

bool FileWStream::open(const char* name) { return openWith(name, GENERIC_WRITE); }

bool FileRWStream::open(const char* name) { return openWith(name, GENERIC_READ | GENERIC_WRITE); }

bool FileWStream::openWith(const char* name, uint32_t access) {
  close();
  // OPEN_ALWAYS creates a missing file and keeps an existing one's contents: writing 10 bytes at
  // the start of a 100-byte file leaves the last 90. Share mode 0 shuts out other openers while
  // the handle is open.
  HANDLE h = CreateFile(name, access, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!validHandle(h)) {
    handle = INVALID_HANDLE_VALUE;
    ownsHandle = false;
    status = mapSystemError();
    return false;
  }
  handle = h;
  ownsHandle = true;
  status = StreamStatus::Ok;
  return true;
}

void FileWStream::attach(FileHandle h) {
  close();
  handle = h;
  ownsHandle = false;
  status = validHandle(h) ? StreamStatus::Ok : mapSystemError();
}

void FileWStream::close() {
  if (ownsHandle && validHandle(handle)) {
    if (!CloseHandle(handle)) {
      status = StreamStatus::IoError;
      return;
    }
  }
  handle = INVALID_HANDLE_VALUE;
  ownsHandle = false;
  status = StreamStatus::Closed;
}

int32_t FileWStream::getSize() {
  if (status != StreamStatus::Ok && status != StreamStatus::EndOfData) return 0;
  return fileSize(handle);
}

int32_t FileWStream::getPosition() { return filePointer(handle); }

bool FileWStream::setPosition(int32_t position) {
  if (status == StreamStatus::EndOfData) status = StreamStatus::Ok;
  if (status != StreamStatus::Ok) return false;
  if (!moveFilePointer(handle, position)) {
    status = mapSystemError();
    return false;
  }
  return true;
}

int32_t FileWStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 3;
    case StreamQuery::CanWrite:
    case StreamQuery::CanPosition: return 1;
    default: return 0;
  }
}

int32_t FileRWStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 1;
    case StreamQuery::CanWrite:
    case StreamQuery::CanRead:
    case StreamQuery::CanPosition: return 1;
    default: return 0;
  }
}

bool FileWStream::flush() { return validHandle(handle) && FlushFileBuffers(handle); }

bool FileWStream::write(int32_t count, const void* source) {
  if (status != StreamStatus::Ok) return false;
  if (count == 0) return true;
  if (count < 0 || source == nullptr) return false;
  DWORD written = 0;
  if (!WriteFile(handle, source, static_cast<DWORD>(count), &written, nullptr)) {
    lastCount = static_cast<int32_t>(written);
    status = mapSystemError();
    return false;
  }
  lastCount = static_cast<int32_t>(written);
  if (static_cast<int32_t>(written) != count) {  // a short write is a failure, not success
    status = StreamStatus::IoError;
    return false;
  }
  return true;
}

bool FileWStream::read(int32_t, void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

// Reading and writing share one file pointer, so a read also moves the place of the next write.
bool FileRWStream::read(int32_t count, void* target) {
  if (status != StreamStatus::Ok) return false;
  if (count == 0) return true;
  if (count < 0 || target == nullptr) return false;
  DWORD got = 0;
  if (!ReadFile(handle, target, static_cast<DWORD>(count), &got, nullptr)) {
    status = mapSystemError();
    return false;
  }
  lastCount = static_cast<int32_t>(got);
  if (static_cast<int32_t>(got) < count) {
    status = StreamStatus::EndOfData;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// MemRWStream

MemRWStream::MemRWStream() { status = StreamStatus::Closed; }

// The stream works directly on the caller's bytes and does not own them, so they must outlive it.
// A negative size, or a size without a base, gives an empty stream with status Ok.
void MemRWStream::attach(int32_t size, void* base) {
  if (size < 0 || (base == nullptr && size != 0)) size = 0;
  start = static_cast<uint8_t*>(base);
  end = start + size;
  current = start;
  status = StreamStatus::Ok;
}

void MemRWStream::close() {
  start = end = current = nullptr;
  status = StreamStatus::Closed;
}

int32_t MemRWStream::getPosition() { return static_cast<int32_t>(current - start); }

bool MemRWStream::setPosition(int32_t position) {
  if (status == StreamStatus::EndOfData) status = StreamStatus::Ok;
  if (status != StreamStatus::Ok) return false;
  if (position >= 0 && position <= end - start) {
    current = start + position;
    return true;
  }
  status = current == end ? StreamStatus::EndOfData : StreamStatus::OpenError;
  return false;
}

int32_t MemRWStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 4;
    case StreamQuery::CanWrite:
    case StreamQuery::CanRead:
    case StreamQuery::CanPosition: return 1;
    default: return 0;
  }
}

bool MemRWStream::read(int32_t count, void* target) {
  if (status != StreamStatus::Ok) return false;
  if (count == 1 && current < end) {  // the coders' byte-wise reads
    *static_cast<uint8_t*>(target) = *current++;
    return true;
  }
  if (count < 0) return false;
  const int32_t left = static_cast<int32_t>(end - current);
  if (count <= left) {
    // memcpy is skipped for 0 bytes because an empty stream may have a null base, which memcpy
    // does not accept even then.
    if (count) std::memcpy(target, current, static_cast<size_t>(count));
    current += count;
    return true;
  }
  // With 4 bytes left and 10 wanted, the 4 are delivered, the position goes to the end and the
  // call still fails.
  if (left) std::memcpy(target, current, static_cast<size_t>(left));
  current = end;
  status = StreamStatus::EndOfData;
  return false;
}

bool MemRWStream::write(int32_t count, const void* source) {
  if (status != StreamStatus::Ok) return false;
  if (count < 0) return false;
  const int32_t left = static_cast<int32_t>(end - current);
  if (count <= left) {
    if (count) std::memcpy(current, source, static_cast<size_t>(count));
    current += count;
    return true;
  }
  // The range cannot grow: what fits is stored, then the stream stays in OpenError, which
  // setPosition does not clear.
  if (left) std::memcpy(current, source, static_cast<size_t>(left));
  current = end;
  status = StreamStatus::OpenError;
  return false;
}

// ---------------------------------------------------------------------------
// BlockStream family

BlockStream::BlockStream() { status = StreamStatus::Closed; }

// For start 100 and content size 5 this is 100 + 8 + 6 = 114, or 116 when the size word's
// BlockPadTo4 bit is set.
int32_t BlockStream::paddedEnd() const {
  int64_t e = int64_t(start) + 8 + roundUp(getContentSize(), (sizeWord & BlockPadTo4) != 0);
  return e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

int32_t BlockStream::getTotalSize() const {
  return 8 + roundUp(getContentSize(), (sizeWord & BlockPadTo4) != 0);
}

int32_t BlockStream::getPosition() {
  if (status != StreamStatus::Ok && status != StreamStatus::EndOfData) return 0;
  return current - start - 8;
}

bool BlockStream::setPosition(int32_t p) {
  if (status != StreamStatus::Ok && status != StreamStatus::EndOfData) return false;
  if (!source) return false;
  if (p < 0) {
    status = StreamStatus::IllegalOperation;
    return false;
  }
  const int32_t c = getContentSize();
  // Content size 0 means the size is not fixed yet, so there is no upper limit. Otherwise a
  // position past the end is cut to the end and marked EndOfData, yet the move can still return
  // true.
  if (c != 0 && p > c) {
    status = StreamStatus::EndOfData;
    p = c;
  }
  const int64_t target64 = int64_t(start) + 8 + p;
  if (target64 > INT32_MAX) {
    status = StreamStatus::IoError;
    return false;
  }
  const int32_t target = static_cast<int32_t>(target64);
  // The source may have been moved by another user meanwhile; beginTransfer puts it right before
  // bytes flow.
  if (target == current) return true;
  if (!source->setPosition(target)) {
    current = source->getPosition();
    status = StreamStatus::IoError;
    return false;
  }
  current = target;
  return true;
}

int32_t BlockStream::query(int32_t what) { return source ? source->query(what) : 0; }

bool BlockStream::flush() {
  if (status != StreamStatus::Ok && status != StreamStatus::EndOfData) return false;
  if (!source) return false;
  if (!source->flush()) {
    status = StreamStatus::IoError;
    return false;
  }
  return true;
}

// Brings the source to this block's place, since other users may have moved it, and cuts n to the
// content left. With start 100, size 10 and current 114, a request for 8 becomes 4 and sets
// EndOfData. The shortened transfer can still return true, so the caller must compare lastCount
// with what it asked for.
bool BlockStream::beginTransfer(int32_t& n) {
  if (source->getPosition() != current && !source->setPosition(current)) {
    status = StreamStatus::IoError;
    return false;
  }
  const int32_t c = getContentSize();
  if (c != 0 && int64_t(start) + 8 + c < int64_t(current) + n) {
    status = StreamStatus::EndOfData;
    const int64_t left = int64_t(start) + 8 + c - current;
    if (left <= 0) {
      lastCount = 0;
      return false;
    }
    n = static_cast<int32_t>(left);
  }
  return true;
}

bool BlockStream::endTransfer(bool moved, int32_t n) {
  if (!moved) {
    current = source->getPosition();
    lastCount = source->getLastCount();
    status = StreamStatus::IoError;
    return false;
  }
  lastCount = n;
  current += n;
  return true;
}

bool BlockStream::write(int32_t n, const void* data) {
  if (status != StreamStatus::Ok) return false;
  if (!source || n < 0) return false;
  if (!beginTransfer(n)) return false;
  return endTransfer(source->write(n, data), n);
}

bool BlockStream::read(int32_t n, void* target) {
  // The block's own status is not tested: reading goes on after EndOfData.
  if (!source || n < 0) return false;
  if (!beginTransfer(n)) return false;
  return endTransfer(source->read(n, target), n);
}

bool BlockStream::openExisting(StreamIO* src) {
  close();
  if (!src || src->getStatus() != StreamStatus::Ok) return false;
  const int32_t s = src->getPosition();
  uint32_t t = 0, w = 0;
  if (!src->readU32(t) || !src->readU32(w)) {
    source = nullptr;
    return false;
  }
  adopt(src, s, t, w);
  return true;
}

void BlockStream::adopt(StreamIO* src, int32_t headerAt, uint32_t t, uint32_t w) {
  source = src;
  start = headerAt;
  tag = t;
  sizeWord = w;
  current = headerAt + 8;
  status = StreamStatus::Ok;
}

bool BlockStream::openExisting(StreamIO* src, uint32_t wanted) {
  if (!openExisting(src)) return false;
  if (tag != wanted) {
    // For a BlockRStream this moves the source past the padded block, so a caller may go on to the
    // next one.
    close();
    return false;
  }
  return true;
}

BlockRStream::~BlockRStream() { close(); }

void BlockRStream::close() {
  if (!source) return;
  const int32_t e = paddedEnd();
  if (current != e) {
    if (source->query(StreamQuery::CanPosition)) {
      source->setPosition(e);
    } else {
      // A source that cannot seek is read forward instead; a failed read ends the loop.
      uint8_t b;
      while (current < e && source->read(1, &b)) ++current;
    }
  }
  status = StreamStatus::Closed;
  source = nullptr;
  start = current = 0;
}

BlockRWStream::~BlockRWStream() { close(); }

// A size of 0 leaves the length open until close(), which measures it and rewrites the header;
// that needs a source that can be positioned. A fixed size limits what can be written.
bool BlockRWStream::create(StreamIO* src, uint32_t t, int32_t size, bool padTo4) {
  close();
  if (!src || src->getStatus() != StreamStatus::Ok || size < 0) return false;
  const int32_t s = src->getPosition();
  const uint32_t w = uint32_t(size) | (padTo4 ? BlockPadTo4 : 0u);
  if (!src->writeU32(t) || !src->writeU32(w)) {
    source = nullptr;
    return false;
  }
  adopt(src, s, t, w);
  return true;
}

void BlockRWStream::close() {
  if (!source) return;
  bool headerOk = true;
  if (getContentSize() == 0) {
    // The length is where the position stands now, so a caller that moved back must return to the
    // end of the content before closing: start 100 and current 113 give 5. Setting it with OR
    // keeps the padding flag.
    sizeWord |= uint32_t(current - start - 8) & BlockSizeMask;
    headerOk = source->setPosition(start) && source->writeU32(tag) && source->writeU32(sizeWord);
    if (headerOk) current = start + 8;
  }
  if (headerOk) {
    const int32_t e = paddedEnd();
    if (current != e) {
      if (source->query(StreamQuery::CanPosition)) {
        source->setPosition(e);
        // Read back from the source, so that zeros are written below if the move fell short.
        current = source->getPosition();
      }
      const uint8_t zero = 0;
      while (current < e && source->write(1, &zero)) ++current;
    }
  }
  status = StreamStatus::Closed;
  source = nullptr;
  start = current = 0;
}
