// Byte streams: the one interface every loader and writer reads and writes
// through. A stream keeps a sticky status instead of throwing: each operation
// returns a success flag and leaves a status code behind on failure.
//
// All multi-byte values in files and streams are little-endian.
#pragma once

#include <cstdint>

enum class StreamStatus : int32_t {
  Ok = 0,                // no error
  OpenError = 1,         // could not open / access refused; memory range overrun
  EndOfData = 2,         // a read (or block positioning) ran past the end
  IoError = 3,           // any other system failure, or failure of an underlying stream
  IllegalOperation = 4,  // the stream does not support the operation
  Closed = 5,            // nothing is open or attached
  Detached = 6,          // a coding stream has no source or target
};

enum class StreamQuery : int32_t {
  TypeId = 0,       // class number
  CanWrite = 1,     // 1 if writing is supported
  CanRead = 2,      // 1 if reading is supported
  CanPosition = 3,  // 1 if setPosition may move anywhere
  IsCoder = 4,      // 1 if a compressing/decompressing filter
};

// Four-character tag: the characters in reading order, compared as one
// little-endian 32-bit value ("VOL " -> 'V' | 'O' << 8 | 'L' << 16 | ' ' << 24).
constexpr uint32_t makeTag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t makeTag(const char (&s)[5]) { return makeTag(s[0], s[1], s[2], s[3]); }

class StreamIO {
 public:
  StreamIO() = default;
  StreamIO(const StreamIO&) = delete;
  StreamIO& operator=(const StreamIO&) = delete;

  virtual StreamStatus getStatus() { return status; }
  virtual ~StreamIO() = default;
  virtual int32_t getPosition() { return 0; }
  virtual bool setPosition(int32_t /*position*/) { return true; }
  virtual int32_t query(int32_t /*what*/) { return 0; }
  virtual bool flush() { return true; }
  virtual bool write(int32_t /*count*/, const void* /*source*/) { return true; }
  virtual bool read(int32_t /*count*/, void* /*target*/) { return true; }
  virtual void close() {}

  int32_t query(StreamQuery what) { return query(static_cast<int32_t>(what)); }
  bool isOk() { return getStatus() == StreamStatus::Ok; }
  // Bytes moved by the last system or block transfer (informational).
  int32_t getLastCount() const { return lastCount; }

  // Little-endian helpers over read/write. On failure the target is left
  // zeroed and the stream's status tells why.
  bool readU8(uint8_t& value);
  bool readU16(uint16_t& value);
  bool readU32(uint32_t& value);
  bool readI16(int16_t& value);
  bool readI32(int32_t& value);
  bool writeU8(uint8_t value);
  bool writeU16(uint16_t value);
  bool writeU32(uint32_t value);
  bool writeI16(int16_t value) { return writeU16(static_cast<uint16_t>(value)); }
  bool writeI32(int32_t value) { return writeU32(static_cast<uint32_t>(value)); }

 protected:
  StreamStatus status = StreamStatus::Ok;
  int32_t lastCount = 0;
};

using FileHandle = void*;  // a system file handle; invalid is (void*)-1

// Read-only file with a 2048-byte read-ahead buffer for small reads.
class FileRStream : public StreamIO {
 public:
  static constexpr int32_t BufferSize = 2048;
  FileRStream();
  explicit FileRStream(FileHandle handle);
  explicit FileRStream(const char* name);
  ~FileRStream() override;

  bool open(const char* name);
  void attach(FileHandle handle);
  void close() override;
  int32_t getSize();
  FileHandle getHandle() const { return handle; }

  int32_t getPosition() override;
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override { return true; }
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;

 private:
  void emptyBuffer() { bufferFirst = -1; bufferLast = -1; bufferCurrent = -1; }
  FileHandle handle;
  bool ownsHandle = false;
  int32_t bufferFirst = -1, bufferLast = -1, bufferCurrent = -1;
  uint8_t buffer[BufferSize];
};

// Write-only file (opened OPEN_ALWAYS, no truncation).
class FileWStream : public StreamIO {
 public:
  FileWStream();
  explicit FileWStream(FileHandle handle);
  explicit FileWStream(const char* name);
  ~FileWStream() override;

  bool open(const char* name);
  void attach(FileHandle handle);
  void close() override;
  int32_t getSize();
  FileHandle getHandle() const { return handle; }

  int32_t getPosition() override;
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override;
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;

 protected:
  // Opens (OPEN_ALWAYS, not shared) with the given access rights.
  bool openWith(const char* name, uint32_t access);
  FileHandle handle;
  bool ownsHandle = false;
};

// Read-write file without buffering (opened OPEN_ALWAYS, no truncation).
class FileRWStream : public FileWStream {
 public:
  FileRWStream() = default;
  explicit FileRWStream(FileHandle h) { attach(h); }
  explicit FileRWStream(const char* name) { open(name); }
  bool open(const char* name);
  int32_t query(int32_t what) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;
};

// Read-write window over memory owned by somebody else.
class MemRWStream : public StreamIO {
 public:
  MemRWStream();
  MemRWStream(int32_t size, void* base) { attach(size, base); }
  void attach(int32_t size, void* base);
  void close() override;
  uint8_t* getBase() const { return start; }
  int32_t getSize() const { return static_cast<int32_t>(end - start); }

  int32_t getPosition() override;
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override { return true; }
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;

 private:
  uint8_t* start = nullptr;
  uint8_t* end = nullptr;
  uint8_t* current = nullptr;
};

// Block header as stored: tag, size word (bits 0..30 content size, 0 = not
// known yet; bit 31 = content padded to 4 bytes, clear: to 2), content, padding.
struct BlockHeader {
  uint32_t tag;
  uint32_t sizeWord;
};
constexpr uint32_t BlockPadTo4 = 0x80000000u;
constexpr uint32_t BlockSizeMask = 0x7FFFFFFFu;

// A tagged block inside another stream; positions are relative to the start
// of the block's content. Blocks nest.
class BlockStream : public StreamIO {
 public:
  BlockStream();
  ~BlockStream() override = default;

  uint32_t getTag() const { return tag; }
  uint32_t getSizeWord() const { return sizeWord; }
  int32_t getContentSize() const { return static_cast<int32_t>(sizeWord & BlockSizeMask); }
  int32_t getStart() const { return start; }  // position of the header in the source
  StreamIO* getSource() const { return source; }
  // Bytes the block occupies from its header: 8 + content rounded up.
  int32_t getTotalSize() const;

  int32_t getPosition() override;
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override;
  bool write(int32_t count, const void* data) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;

  // Reads the header at the source's position. With a tag: on a mismatch the
  // block is closed (which moves the source past it) and the result is false.
  bool openExisting(StreamIO* source);
  bool openExisting(StreamIO* source, uint32_t tag);

 protected:
  int32_t paddedEnd() const;  // S + 8 + round-up(C)
  // Takes the header just read or written at headerAt; the block is open.
  void adopt(StreamIO* source, int32_t headerAt, uint32_t tag, uint32_t sizeWord);
  // Moves the source to the block's position and cuts n to the content
  // left; false (nothing to move, or the source cannot be positioned).
  bool beginTransfer(int32_t& n);
  // Accounts for a transfer of n bytes that did or did not succeed.
  bool endTransfer(bool moved, int32_t n);
  StreamIO* source = nullptr;
  uint32_t tag = 0;
  uint32_t sizeWord = 0;
  int32_t start = 0;
  int32_t current = 0;
};

class BlockRStream : public BlockStream {
 public:
  BlockRStream() = default;
  ~BlockRStream() override;
  void close() override;
};

class BlockRWStream : public BlockStream {
 public:
  BlockRWStream() = default;
  ~BlockRWStream() override;
  // size 0: not known yet, written at close. A nonzero size is a hard limit
  // and the block is padded out to it at close.
  bool create(StreamIO* source, uint32_t tag, int32_t size, bool padTo4);
  void close() override;
};
