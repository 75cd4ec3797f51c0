#include "stream/coders.h"

#include <bit>
#include <cstring>

namespace {

constexpr int32_t SkipChunk = 500;

// Skips `distance` decoded bytes by reading them into a scratch area.
bool skipBytes(StreamIO* stream, int32_t distance) {
  uint8_t scratch[SkipChunk];
  bool result = true;
  while (distance > 0) {
    const int32_t n = distance < SkipChunk ? distance : SkipChunk;
    result = stream->read(n, scratch);
    if (!result) break;
    distance -= n;
  }
  return result;
}

StreamStatus failedStatus(StreamIO* other) {
  StreamStatus s = other ? other->getStatus() : StreamStatus::Detached;
  return s == StreamStatus::Ok ? StreamStatus::IoError : s;
}

}  // namespace

// ---------------------------------------------------------------------------
// RLEWStream

RLEWStream::RLEWStream() { status = StreamStatus::Closed; }

RLEWStream::~RLEWStream() { detach(); }

void RLEWStream::attach(StreamIO* t) {
  detach();
  target = t;
  runByte = 0;
  runCount = 0;
  literalCount = 0;
  byteCount = 0;
  status = t ? t->getStatus() : StreamStatus::Closed;
}

void RLEWStream::detach() {
  if (target) flush();
  target = nullptr;
  status = StreamStatus::Closed;
}

bool RLEWStream::setPosition(int32_t position) {
  if (position == byteCount) return true;
  status = StreamStatus::IllegalOperation;
  return false;
}

int32_t RLEWStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 8;
    case StreamQuery::CanWrite:
    case StreamQuery::IsCoder: return 1;
    default: return 0;
  }
}

bool RLEWStream::read(int32_t, void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

bool RLEWStream::put(int32_t count, const void* bytes) {
  if (!target->write(count, bytes)) {
    status = failedStatus(target);
    return false;
  }
  return true;
}

bool RLEWStream::writeLiterals() {
  if (literalCount == 0) return true;
  uint8_t group[128];
  group[0] = static_cast<uint8_t>(literalCount);
  std::memcpy(group + 1, literals, static_cast<size_t>(literalCount));
  const int32_t n = literalCount + 1;
  literalCount = 0;
  return put(n, group);
}

// Emits the pending run: 1 or 2 bytes join the literal group (written out
// first when it already holds 126 or more), 3 or more become a run group.
bool RLEWStream::emitRun() {
  if (runCount <= 0) return true;
  if (runCount <= 2) {
    if (literalCount >= 126 && !writeLiterals()) return false;
    for (int i = 0; i < runCount; ++i) literals[literalCount++] = runByte;
    runCount = 0;
    return true;
  }
  if (!writeLiterals()) return false;
  const uint8_t group[2] = {static_cast<uint8_t>(0x80 | runCount), runByte};
  runCount = 0;
  return put(2, group);
}

bool RLEWStream::write(int32_t count, const void* source) {
  if (status != StreamStatus::Ok || !target) return false;
  if (count == 0) return true;
  if (count < 0 || !source) return false;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  int32_t i = 0;
  if (runCount == 0) {
    runByte = in[0];
    runCount = 1;
    ++byteCount;
    i = 1;
  }
  for (; i < count; ++i) {
    const uint8_t b = in[i];
    if (b == runByte && runCount < 127) {
      ++runCount;
    } else {
      if (!emitRun()) return false;
      runByte = b;
      runCount = 1;
    }
    ++byteCount;
  }
  return true;
}

bool RLEWStream::flush() {
  if (status != StreamStatus::Ok || !target) return false;
  bool ok = emitRun() && writeLiterals();
  runCount = 0;
  literalCount = 0;
  return ok;
}

// ---------------------------------------------------------------------------
// RLERStream

RLERStream::RLERStream() { status = StreamStatus::Detached; }

RLERStream::~RLERStream() { detach(); }

void RLERStream::reset() {
  runByte = 0;
  runLeft = 0;
  literalLeft = 0;
  byteCount = 0;
}

void RLERStream::attach(StreamIO* s) {
  detach();
  source = s;
  reset();
  status = s ? s->getStatus() : StreamStatus::Detached;
}

void RLERStream::detach() {
  source = nullptr;
  reset();
  status = StreamStatus::Detached;
}

int32_t RLERStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 7;
    case StreamQuery::CanRead:
    case StreamQuery::CanPosition:
    case StreamQuery::IsCoder: return 1;
    default: return 0;
  }
}

bool RLERStream::write(int32_t, const void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

bool RLERStream::fail() {
  status = failedStatus(source);
  return false;
}

bool RLERStream::read(int32_t count, void* target) {
  if (status != StreamStatus::Ok || !source) return false;
  if (count == 0) return true;
  if (count < 0 || !target) return false;
  uint8_t* out = static_cast<uint8_t*>(target);
  int32_t done = 0;
  for (;;) {
    if (literalLeft) {
      const int32_t k = literalLeft < count - done ? literalLeft : count - done;
      // A block read cut at the block's end reports success with EndOfData:
      // those bytes were not delivered.
      if (!source->read(k, out + done) || source->getStatus() != StreamStatus::Ok) return fail();
      literalLeft = static_cast<uint8_t>(literalLeft - k);
      done += k;
      byteCount += k;
    } else if (runLeft) {
      const int32_t k = runLeft < count - done ? runLeft : count - done;
      std::memset(out + done, runByte, static_cast<size_t>(k));
      runLeft = static_cast<uint8_t>(runLeft - k);
      done += k;
      byteCount += k;
    }
    if (done == count) return true;
    uint8_t c;
    if (!source->read(1, &c)) return fail();
    if (c < 0x80) {
      literalLeft = c;
    } else {
      runLeft = c & 0x7F;
      if (!source->read(1, &runByte)) return fail();
    }
  }
}

bool RLERStream::setPosition(int32_t position) {
  if (status != StreamStatus::Ok || !source) return false;
  if (position < 0) {
    status = StreamStatus::IllegalOperation;
    return false;
  }
  int32_t distance = position - byteCount;
  if (position < byteCount) {
    if (!source->setPosition(0)) return fail();
    reset();
    distance = position;
  }
  return skipBytes(this, distance);
}

// ---------------------------------------------------------------------------
// Adaptive Huffman model

void LZHModel::start() {
  for (int i = 0; i < NChar; ++i) {
    freq[i] = 1;
    child[i] = static_cast<uint16_t>(i + T);
    parent[i + T] = static_cast<uint16_t>(i);
  }
  for (int i = 0, j = NChar; j <= R; i += 2, ++j) {
    freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
    child[j] = static_cast<uint16_t>(i);
    parent[i] = parent[i + 1] = static_cast<uint16_t>(j);
  }
  for (int i = T; i < T + 8; ++i) freq[i] = 0xFFFF;
  parent[R] = 0;
  std::memset(inTable, 0, sizeof inTable);
  tableStale = true;
}

// Fills the entries that start with the `length` bits of `prefix`, which
// lead the walk to `node`, marking the nodes read on the way.
void LZHModel::tableFrom(unsigned node, int length, unsigned prefix) {
  if (node >= unsigned(T) || length == TableBits) {
    const int span = 1 << (TableBits - length);
    TableEntry* e = &table[prefix << (TableBits - length)];
    for (int k = 0; k < span; ++k) e[k] = {static_cast<uint16_t>(node), static_cast<uint16_t>(length)};
    return;
  }
  for (unsigned b = 0; b < 2; ++b) {
    inTable[node + b] = 1;
    tableFrom(child[node + b], length + 1, prefix * 2 + b);
  }
}

void LZHModel::buildTable() {
  std::memset(inTable, 0, sizeof inTable);
  tableFrom(child[R], 0, 0);
  tableStale = false;
}

// Halves the frequencies (rounding up) and rebuilds the tree from the leaves.
void LZHModel::rebuild() {
  tableStale = true;
  int j = 0;
  for (int i = 0; i < T; ++i) {
    if (child[i] >= T) {
      freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
      child[j] = child[i];
      ++j;
    }
  }
  for (int i = 0, n = NChar; n < T; i += 2, ++n) {
    const uint16_t f = static_cast<uint16_t>(freq[i] + freq[i + 1]);
    freq[n] = f;
    int k = n - 1;
    while (f < freq[k]) --k;
    ++k;
    // Insert the new node at k, after the nodes of equal frequency.
    std::memmove(&freq[k + 1], &freq[k], sizeof(uint16_t) * static_cast<size_t>(n - k));
    freq[k] = f;
    std::memmove(&child[k + 1], &child[k], sizeof(uint16_t) * static_cast<size_t>(n - k));
    child[k] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < T; ++i) {
    const int k = child[i];
    if (k >= T) {
      parent[k] = static_cast<uint16_t>(i);
    } else {
      parent[k] = parent[k + 1] = static_cast<uint16_t>(i);
    }
  }
}

// Counts one more occurrence of the symbol and restores the ordering of the
// frequencies by exchanging nodes on the way to the root. The frequencies
// are sorted, so the nodes after c below its new count k are the run of
// nodes equal to its old count; the node moves to the end of that run.
void LZHModel::update(int symbol) {
  if (freq[R] == MaxFreq) rebuild();
  unsigned c = parent[symbol + T];
  do {
    const unsigned old = freq[c];
    freq[c] = static_cast<uint16_t>(old + 1);
    if (freq[c + 1] == old) {
      unsigned l = c + 1;
      if constexpr (std::endian::native == std::endian::little) {
        // Four frequencies at a time; the sentinels end the run.
        const uint64_t pattern = uint64_t(old) * 0x0001000100010001ull;
        for (;;) {
          uint64_t w;
          std::memcpy(&w, &freq[l + 1], 8);
          w ^= pattern;
          if (w != 0) {
            l += static_cast<unsigned>(std::countr_zero(w)) >> 4;
            break;
          }
          l += 4;
        }
      } else {
        while (freq[l + 1] == old) ++l;
      }
      if (inTable[c] | inTable[l]) tableStale = true;
      freq[c] = static_cast<uint16_t>(old);
      freq[l] = static_cast<uint16_t>(old + 1);
      const unsigned i = child[c];
      parent[i] = static_cast<uint16_t>(l);
      if (i < unsigned(T)) parent[i + 1] = static_cast<uint16_t>(l);
      const unsigned j = child[l];
      child[l] = static_cast<uint16_t>(i);
      parent[j] = static_cast<uint16_t>(c);
      if (j < unsigned(T)) parent[j + 1] = static_cast<uint16_t>(c);
      child[c] = static_cast<uint16_t>(j);
      c = l;
    }
    c = parent[c];
  } while (c != 0);
}

// ---------------------------------------------------------------------------
// Static code for the upper 6 bits of a match position.

namespace {

struct PositionTables {
  uint8_t codeLength[64];
  uint8_t code[64];          // left-aligned in a byte
  uint8_t decodeUpper[256];  // upper 6 bits for a peeked byte
  uint8_t decodeLength[256]; // code length for a peeked byte
  constexpr PositionTables() : codeLength(), code(), decodeUpper(), decodeLength() {
    // Lengths 3, 4, 5, 6, 7, 8 for 1, 3, 8, 12, 24, 16 values of u; the codes
    // are canonical in that order.
    const int counts[6] = {1, 3, 8, 12, 24, 16};
    int u = 0;
    unsigned next = 0;  // next code, 8-bit left-aligned
    for (int g = 0; g < 6; ++g) {
      const int len = g + 3;
      for (int k = 0; k < counts[g]; ++k, ++u) {
        codeLength[u] = static_cast<uint8_t>(len);
        code[u] = static_cast<uint8_t>(next);
        const unsigned span = 1u << (8 - len);
        for (unsigned b = next; b < next + span; ++b) {
          decodeUpper[b] = static_cast<uint8_t>(u);
          decodeLength[b] = static_cast<uint8_t>(len);
        }
        next += span;
      }
    }
  }
};

constexpr PositionTables kPosition;
static_assert(kPosition.code[0] == 0x00 && kPosition.code[1] == 0x20 && kPosition.code[3] == 0x40);
static_assert(kPosition.code[4] == 0x50 && kPosition.code[11] == 0x88);
static_assert(kPosition.code[12] == 0x90 && kPosition.code[23] == 0xBC);
static_assert(kPosition.code[24] == 0xC0 && kPosition.code[47] == 0xEE);
static_assert(kPosition.code[48] == 0xF0 && kPosition.code[63] == 0xFF);

}  // namespace

// ---------------------------------------------------------------------------
// LZHWStream

namespace {
// Index of the lowest differing byte in memory order of two 8-byte loads.
inline int littleEndianFirstByte(uint64_t diff) {
  uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    v = diff;
  } else {
    v = __builtin_bswap64(diff);
  }
  return __builtin_ctzll(v) >> 3;
}
}  // namespace

LZHWStream::LZHWStream() {
  reset();
  status = StreamStatus::Detached;
}

LZHWStream::~LZHWStream() { detach(); }

void LZHWStream::reset() {
  std::memset(text, ' ', N - F);
  std::memset(text + (N - F), 0, sizeof text - (N - F));
  for (int i = 0; i < N + 1; ++i) lson[i] = dad[i] = Nil;
  for (int i = 0; i < N + 257; ++i) rson[i] = Nil;
  s = 0;
  r = N - F;
  lookAhead = 0;
  matchLength = matchPosition = 0;
  tokenLength = consumed = 0;
  started = false;
  byteCount = 0;
  model.start();
  bitBuffer = 0;
  bitCount = 0;
  outCount = 0;
}

void LZHWStream::attach(StreamIO* t) {
  detach();
  target = t;
  reset();
  status = t ? t->getStatus() : StreamStatus::Detached;
}

void LZHWStream::detach() {
  if (target) finish();
  target = nullptr;
  status = StreamStatus::Detached;
}

bool LZHWStream::flush() {
  if (!target) return false;
  const bool ok = finish();
  target = nullptr;
  status = StreamStatus::Detached;
  return ok;
}

bool LZHWStream::setPosition(int32_t position) {
  if (position == byteCount) return true;
  status = StreamStatus::IllegalOperation;
  return false;
}

int32_t LZHWStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 10;
    case StreamQuery::CanWrite:
    case StreamQuery::IsCoder: return 1;
    default: return 0;
  }
}

bool LZHWStream::read(int32_t, void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

// Inserts the string at r into the tree of its first byte and finds the
// longest match (nearest on ties); a full-length match replaces the old node.
void LZHWStream::insertNode(int rr) {
  const uint8_t* key = &text[rr];
  int cmp = 1;
  int p = N + 1 + key[0];
  rson[rr] = lson[rr] = Nil;
  matchLength = 0;
  for (;;) {
    if (cmp >= 0) {
      if (rson[p] != Nil) {
        p = rson[p];
      } else {
        rson[p] = static_cast<uint16_t>(rr);
        dad[rr] = static_cast<uint16_t>(p);
        return;
      }
    } else {
      if (lson[p] != Nil) {
        p = lson[p];
      } else {
        lson[p] = static_cast<uint16_t>(rr);
        dad[rr] = static_cast<uint16_t>(p);
        return;
      }
    }
    const uint8_t* other = &text[p];
    int i = 1;
    // First differing byte among 1..F-1, eight bytes at a time (the window
    // has 8 spare bytes at its end for the last loads).
    for (;; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, key + i, 8);
      std::memcpy(&b, other + i, 8);
      const uint64_t diff = a ^ b;
      if (diff != 0) {
        i += littleEndianFirstByte(diff);
        break;
      }
      if (i + 8 >= F) {
        i = F;
        break;
      }
    }
    if (i >= F) {
      i = F;
      cmp = 0;
    } else {
      cmp = key[i] - other[i];
    }
    if (i > Threshold) {
      const int distance = ((rr - p) & (N - 1)) - 1;
      if (i > matchLength) {
        matchPosition = distance;
        matchLength = i;
        if (matchLength >= F) break;
      } else if (i == matchLength && distance < matchPosition) {
        matchPosition = distance;
      }
    }
  }
  dad[rr] = dad[p];
  lson[rr] = lson[p];
  rson[rr] = rson[p];
  dad[lson[p]] = static_cast<uint16_t>(rr);
  dad[rson[p]] = static_cast<uint16_t>(rr);
  if (rson[dad[p]] == p) {
    rson[dad[p]] = static_cast<uint16_t>(rr);
  } else {
    lson[dad[p]] = static_cast<uint16_t>(rr);
  }
  dad[p] = Nil;
}

void LZHWStream::deleteNode(int p) {
  if (dad[p] == Nil) return;
  int q;
  if (rson[p] == Nil) {
    q = lson[p];
  } else if (lson[p] == Nil) {
    q = rson[p];
  } else {
    q = lson[p];
    if (rson[q] != Nil) {
      do {
        q = rson[q];
      } while (rson[q] != Nil);
      rson[dad[q]] = lson[q];
      dad[lson[q]] = dad[q];
      lson[q] = lson[p];
      dad[lson[p]] = static_cast<uint16_t>(q);
    }
    rson[q] = rson[p];
    dad[rson[p]] = static_cast<uint16_t>(q);
  }
  dad[q] = dad[p];
  if (rson[dad[p]] == p) {
    rson[dad[p]] = static_cast<uint16_t>(q);
  } else {
    lson[dad[p]] = static_cast<uint16_t>(q);
  }
  dad[p] = Nil;
}

void LZHWStream::initialInserts() {
  for (int i = 1; i <= F; ++i) insertNode(r - i);
  insertNode(r);
}

void LZHWStream::drainOutput(bool) {
  if (outCount > 0 && status == StreamStatus::Ok && target) {
    if (!target->write(outCount, out)) status = failedStatus(target);
  }
  outCount = 0;
}

void LZHWStream::putBits(uint32_t value, int count) {
  bitBuffer = (bitBuffer << count) | value;
  bitCount += count;
  while (bitCount >= 8) {
    bitCount -= 8;
    out[outCount++] = static_cast<uint8_t>(bitBuffer >> bitCount);
    if (outCount == static_cast<int>(sizeof out)) drainOutput(false);
  }
  bitBuffer &= (uint64_t(1) << bitCount) - 1;
}

void LZHWStream::encodeSymbol(int c) {
  uint32_t code = 0;
  int length = 0;
  int k = model.parent[c + LZHModel::T];
  do {
    if (length < 32) code |= uint32_t(k & 1) << length;
    ++length;
    k = model.parent[k];
  } while (k != LZHModel::R);
  // Code lengths stay far below 32 while frequencies are capped at 0x8000.
  putBits(code, length < 32 ? length : 32);
  model.update(c);
}

void LZHWStream::encodePosition(unsigned position) {
  const unsigned u = position >> 6;
  const int len = kPosition.codeLength[u];
  putBits(kPosition.code[u] >> (8 - len), len);
  putBits(position & 0x3F, 6);
}

void LZHWStream::codeToken() {
  if (matchLength > lookAhead) matchLength = lookAhead;
  if (matchLength <= Threshold) {
    matchLength = 1;
    encodeSymbol(text[r]);
  } else {
    encodeSymbol(255 - Threshold + matchLength);
    encodePosition(static_cast<unsigned>(matchPosition));
  }
  tokenLength = matchLength;
  consumed = 0;
}

bool LZHWStream::write(int32_t count, const void* source) {
  if (!target || status != StreamStatus::Ok) return false;
  if (count == 0) return true;
  if (count < 0 || !source) return false;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  int32_t idx = 0;
  if (!started) {
    while (lookAhead < F && idx < count) {
      text[r + lookAhead] = in[idx++];
      ++lookAhead;
      ++byteCount;
    }
    if (lookAhead < F) return true;
    initialInserts();
    started = true;
  }
  for (;;) {
    if (consumed >= tokenLength) codeToken();
    while (consumed < tokenLength) {
      if (idx == count) return status == StreamStatus::Ok;
      const uint8_t c = in[idx++];
      deleteNode(s);
      text[s] = c;
      if (s < F - 1) text[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      insertNode(r);
      ++byteCount;
      ++consumed;
    }
  }
}

bool LZHWStream::finish() {
  if (!target || status != StreamStatus::Ok) return false;
  if (!started && lookAhead > 0) {
    initialInserts();
    started = true;
  }
  if (started) {
    for (;;) {
      while (consumed < tokenLength) {
        deleteNode(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        ++consumed;
        if (--lookAhead) insertNode(r);
      }
      if (lookAhead <= 0) break;
      codeToken();
    }
  }
  if (bitCount > 0) putBits(0, 8 - bitCount);
  putBits(0, 8);  // the extra zero byte after the code
  drainOutput(true);
  return status == StreamStatus::Ok;
}

// ---------------------------------------------------------------------------
// LZHRStream
//
// The code carries no length, so the reader must not take more from its
// source than the code: a volume entry's block ends right after it, and a
// caller may read on from the source after the decoded data. The bytes taken
// from the source are exactly those of a reader that keeps a 16-bit buffer
// and takes one byte whenever 8 or fewer bits are left before it uses a bit:
// after a read (once decoding has begun), the bytes up to the one holding the
// eighth bit after those used so far are taken. Within a read, the bits
// still to be used are at least those of the shortest code for the bytes
// still to deliver (a literal is at least 1 bit, a match of up to 60 bytes at
// least 10), so that much is taken from the source in one go and decoded
// from a 64-bit buffer.

LZHRStream::LZHRStream() {
  reset();
  status = StreamStatus::Detached;
}

LZHRStream::~LZHRStream() { detach(); }

void LZHRStream::reset() {
  std::memset(text, ' ', N - F);
  std::memset(text + (N - F), 0, sizeof text - (N - F));
  r = N - F;
  copyStart = copyLength = copied = 0;
  byteCount = 0;
  model.start();
  bitBuffer = 0;
  bitCount = 0;
  inPos = inEnd = 0;
  begun = false;
}

void LZHRStream::attach(StreamIO* s) {
  detach();
  source = s;
  reset();
  status = s ? s->getStatus() : StreamStatus::Detached;
}

void LZHRStream::detach() {
  source = nullptr;
  status = StreamStatus::Detached;
}

int32_t LZHRStream::query(int32_t what) {
  switch (static_cast<StreamQuery>(what)) {
    case StreamQuery::TypeId: return 9;
    case StreamQuery::CanRead:
    case StreamQuery::CanPosition:
    case StreamQuery::IsCoder: return 1;
    default: return 0;
  }
}

bool LZHRStream::write(int32_t, const void*) {
  status = StreamStatus::IllegalOperation;
  return false;
}

// Appends `count` bytes from the source to in[]. Bytes the source cannot
// supply read as zero; the source is left as byte-wise reads of the same
// bytes would leave it (a cut block read is followed by the failing read).
void LZHRStream::fetch(int count) {
  uint8_t* at = in + inEnd;
  std::memset(at, 0, static_cast<size_t>(count));
  const bool ok = source->read(count, at);
  if (count == 1) {
    if (!ok) at[0] = 0;
  } else if (ok && source->getStatus() != StreamStatus::Ok) {
    uint8_t spare;
    source->read(1, &spare);
  }
  inEnd += count;
}

// Moves one more byte into the bit buffer (bitCount <= 56), taking it from
// the source when none is waiting.
void LZHRStream::takeByte() {
  if (inPos == inEnd) {
    inPos = inEnd = 0;
    fetch(1);
  }
  bitBuffer |= uint64_t(in[inPos++]) << (56 - bitCount);
  bitCount += 8;
}

namespace {
inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
}  // namespace

// At a token boundary with `remaining` (>= 1) bytes still to deliver: takes
// from the source what is sure to be used, and fills the bit buffer.
void LZHRStream::topUp(int32_t remaining) {
  int waiting = inEnd - inPos;
  if (waiting < 8) {
    const int64_t shortest = 10 * int64_t(remaining / 60) + (remaining % 60 < 10 ? remaining % 60 : 10);
    const int64_t sure = (shortest + 15 - bitCount - 8 * waiting) >> 3;
    if (sure > 0) {
      std::memmove(in, in + inPos, static_cast<size_t>(waiting));
      inPos = 0;
      inEnd = waiting;
      fetch(sure < InSize - waiting ? static_cast<int>(sure) : InSize - waiting);
      waiting = inEnd;
    }
  }
  if (waiting >= 8) {
    bitBuffer |= loadBigEndian64(in + inPos) >> bitCount;
    const int take = (64 - bitCount) >> 3;
    inPos += take;
    bitCount += 8 * take;
    bitBuffer &= ~uint64_t(0) << (64 - bitCount);
  } else {
    while (bitCount <= 56 && inPos < inEnd) takeByte();
  }
}

bool LZHRStream::read(int32_t count, void* target) {
  if (!source) return false;
  status = source->getStatus();
  if (status != StreamStatus::Ok) return false;
  if (count == 0) return true;
  if (count < 0 || !target) return false;
  uint8_t* const out = static_cast<uint8_t*>(target);
  int32_t done = 0;
  int rr = r;
  // Copies n bytes of the match at copyStart + copied to the output and the
  // window (byte by byte: the match may overlap what it writes).
  auto copyMatch = [&](int n) {
    const int from = (copyStart + copied) & (N - 1);
    uint8_t* o = out + done;
    if (from + n <= N && rr + n <= N) {
      for (int i = 0; i < n; ++i) {
        const uint8_t c = text[from + i];
        text[rr + i] = c;
        o[i] = c;
      }
      rr = (rr + n) & (N - 1);
    } else {
      for (int i = 0; i < n; ++i) {
        const uint8_t c = text[(from + i) & (N - 1)];
        text[rr] = c;
        o[i] = c;
        rr = (rr + 1) & (N - 1);
      }
    }
    copied += n;
    done += n;
  };
  if (copied < copyLength) copyMatch(copyLength - copied < count ? copyLength - copied : count);

  uint64_t bits = bitBuffer;
  int nbits = bitCount;
  while (done < count) {
    if (nbits <= 56) {
      if (inEnd - inPos >= 8) {
        bits |= loadBigEndian64(in + inPos) >> nbits;
        const int take = (64 - nbits) >> 3;
        inPos += take;
        nbits += 8 * take;
        bits &= ~uint64_t(0) << (64 - nbits);
      } else {
        bitBuffer = bits;
        bitCount = nbits;
        topUp(count - done);
        bits = bitBuffer;
        nbits = bitCount;
      }
    }
    // The symbol: its first bits through the table, then one bit per node
    // down to the leaf. (Moving the base by the bit keeps the add off the
    // chain of dependent loads.)
    unsigned node;
    if (nbits >= LZHModel::TableBits) {
      if (model.tableStale) model.buildTable();
      const LZHModel::TableEntry e = model.table[bits >> (64 - LZHModel::TableBits)];
      node = e.node;
      bits <<= e.length;
      nbits -= e.length;
    } else {
      node = model.child[LZHModel::R];
    }
    while (node < unsigned(LZHModel::T)) {
      if (nbits == 0) {
        bitBuffer = bits;
        bitCount = nbits;
        takeByte();
        bits = bitBuffer;
        nbits = bitCount;
      }
      const uint16_t* pair = model.child + (bits >> 63);
#if defined(__GNUC__)
      asm("" : "+r"(pair));
#endif
      node = pair[node];
      bits <<= 1;
      --nbits;
    }
    const int c = static_cast<int>(node) - LZHModel::T;
    model.update(c);
    begun = true;
    if (c < 256) {
      out[done++] = static_cast<uint8_t>(c);
      text[rr] = static_cast<uint8_t>(c);
      rr = (rr + 1) & (N - 1);
      continue;
    }
    // The match position: its upper 6 bits through the static code (3 to 8
    // bits, looked up by the next byte), then its low 6 bits.
    if (nbits < 14) {
      bitBuffer = bits;
      bitCount = nbits;
      while (bitCount < 14) takeByte();
      bits = bitBuffer;
      nbits = bitCount;
    }
    const unsigned top = static_cast<unsigned>(bits >> 56);
    const int length = kPosition.decodeLength[top];
    const int position = kPosition.decodeUpper[top] << 6 | static_cast<int>((bits >> (58 - length)) & 0x3F);
    bits <<= length + 6;
    nbits -= length + 6;
    copyStart = (rr - position - 1) & (N - 1);
    copyLength = c - 253;
    copied = 0;
    copyMatch(copyLength < count - done ? copyLength : count - done);
  }
  bitBuffer = bits;
  bitCount = nbits;
  // Leave the source where the byte-wise reader would have: the byte holding
  // bit n + 8 taken.
  if (begun && bitCount + 8 * (inEnd - inPos) < 8) takeByte();
  r = rr;
  byteCount += done;
  // Code that ran out during this read delivered filler, not data.
  status = source->getStatus();
  return status == StreamStatus::Ok;
}

bool LZHRStream::setPosition(int32_t position) {
  if (!source) return false;
  if (position < 0) {
    status = StreamStatus::IllegalOperation;
    return false;
  }
  int32_t distance = position - byteCount;
  if (position < byteCount) {
    if (!source->setPosition(0)) {
      status = failedStatus(source);
      return false;
    }
    reset();
    distance = position;
  }
  return skipBytes(this, distance);
}
