// Coding streams: run-length and LZH (LZSS with adaptive Huffman coding).
// A writer codes what is written into it and writes the result to its
// target; a reader pulls coded bytes from its source and delivers the
// uncoded bytes. Coded data carries no length: the reader of a volume entry
// reads exactly the entry's recorded size.
#pragma once

#include <cstdint>

#include "stream/stream.h"

// Run-length code: groups led by a control byte c. c < 0x80: the next c bytes
// are literals; c >= 0x80: the next byte repeated (c & 0x7F) times.
class RLEWStream : public StreamIO {
 public:
  RLEWStream();
  explicit RLEWStream(StreamIO* target) : RLEWStream() { attach(target); }
  ~RLEWStream() override;

  void attach(StreamIO* target);
  void detach();  // flushes, forgets the target, status Closed

  int32_t getPosition() override { return byteCount; }
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override;  // writes everything pending; stays attached
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  void close() override { detach(); }
  using StreamIO::query;

 private:
  bool emitRun();
  bool writeLiterals();
  bool put(int32_t count, const void* bytes);
  StreamIO* target = nullptr;
  uint8_t runByte = 0;
  int8_t runCount = 0;
  int8_t literalCount = 0;
  uint8_t literals[127] = {};
  int32_t byteCount = 0;
};

class RLERStream : public StreamIO {
 public:
  RLERStream();
  explicit RLERStream(StreamIO* source) : RLERStream() { attach(source); }
  ~RLERStream() override;

  void attach(StreamIO* source);
  void detach();  // status Detached

  int32_t getPosition() override { return source ? byteCount : 0; }
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override { return source != nullptr; }
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  void close() override { detach(); }
  using StreamIO::query;

 private:
  void reset();
  bool fail();
  StreamIO* source = nullptr;
  uint8_t runByte = 0;
  uint8_t runLeft = 0;
  uint8_t literalLeft = 0;
  int32_t byteCount = 0;
};

// The adaptive Huffman model shared by the LZH coder and decoder.
struct LZHModel {
  static constexpr int NChar = 314;           // 256 literals + lengths 3..60
  static constexpr int T = NChar * 2 - 1;     // 627 nodes
  static constexpr int R = T - 1;             // root
  static constexpr uint16_t MaxFreq = 0x8000;
  uint16_t freq[T + 8];  // sentinels 0xFFFF from T on, above every real frequency
  uint16_t parent[T + NChar];
  uint16_t child[T];
  // The decoder's table of the first TableBits bits of a code: the walk's
  // node after them (or the leaf reached sooner) and the bits it took. It
  // holds while no node it was built from is exchanged or rebuilt.
  static constexpr int TableBits = 5;
  struct TableEntry {
    uint16_t node;
    uint16_t length;
  };
  TableEntry table[1 << TableBits];
  uint8_t inTable[T];
  bool tableStale = true;
  void start();
  void update(int symbol);
  void rebuild();
  void buildTable();

 private:
  void tableFrom(unsigned node, int length, unsigned prefix);
};

class LZHWStream : public StreamIO {
 public:
  static constexpr int N = 4096;
  static constexpr int F = 60;
  static constexpr int Threshold = 2;
  static constexpr int Nil = N;

  LZHWStream();
  explicit LZHWStream(StreamIO* target) : LZHWStream() { attach(target); }
  ~LZHWStream() override;

  void attach(StreamIO* target);
  void detach();  // finishes the code when attached, status Detached

  int32_t getPosition() override { return byteCount; }
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override;  // ends the code and detaches
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  void close() override { detach(); }
  using StreamIO::query;

 private:
  void reset();
  void initialInserts();
  void insertNode(int r);
  void deleteNode(int p);
  void codeToken();
  void encodeSymbol(int c);
  void encodePosition(unsigned position);
  void putBits(uint32_t value, int count);
  void drainOutput(bool all);
  bool finish();

  StreamIO* target = nullptr;
  uint8_t text[N + F - 1 + 8];  // 8 spare bytes for the 8-byte compares
  uint16_t lson[N + 1];
  uint16_t rson[N + 257];
  uint16_t dad[N + 1];
  int s = 0, r = 0, lookAhead = 0;
  int matchLength = 0, matchPosition = 0;
  int tokenLength = 0, consumed = 0;
  bool started = false;
  int32_t byteCount = 0;
  LZHModel model;
  uint64_t bitBuffer = 0;
  int bitCount = 0;
  uint8_t out[1024];
  int outCount = 0;
};

class LZHRStream : public StreamIO {
 public:
  static constexpr int N = 4096;
  static constexpr int F = 60;

  LZHRStream();
  explicit LZHRStream(StreamIO* source) : LZHRStream() { attach(source); }
  ~LZHRStream() override;

  void attach(StreamIO* source);
  void detach();  // status Detached

  int32_t getPosition() override { return source ? byteCount : 0; }
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override { return source != nullptr; }
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  void close() override { detach(); }
  using StreamIO::query;

 private:
  static constexpr int InSize = 512;
  void reset();
  void fetch(int count);
  void takeByte();
  void topUp(int32_t remaining);

  StreamIO* source = nullptr;
  uint8_t text[N];
  int r = 0;
  int copyStart = 0, copyLength = 0, copied = 0;
  int32_t byteCount = 0;
  LZHModel model;
  // Coded bits not yet used, most significant first: `bitCount` bits at the
  // top of `bitBuffer` (the rest zero), then the bytes in[inPos..inEnd).
  uint64_t bitBuffer = 0;
  int bitCount = 0;
  int inPos = 0, inEnd = 0;
  bool begun = false;  // a symbol has been decoded since the start
  uint8_t in[InSize];
};
