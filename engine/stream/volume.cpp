/*
 * Reads and edits archive files that keep many entries behind a sorted directory, and finds named
 * resources in such a volume or on disk. An open file is mapped into memory, and its name area and
 * directory are copied to vectors that binary searches use. Opening an entry points entryStream at
 * its block or at a decoder over it, and the general stream calls are passed on to that. New
 * entries are appended to the file with the view unmapped. The changed directory reaches the file
 * only in closeVolume, so an edited volume has to be closed that way or by its destructor.
 */
#include "stream/volume.h"

#include <algorithm>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr uint32_t TagVol = makeTag("VOL ");
constexpr uint32_t TagHeader = makeTag("volh");
constexpr uint32_t TagNames = makeTag("vols");
constexpr uint32_t TagDirectory = makeTag("voli");
constexpr uint32_t TagBlock = makeTag("VBLK");

// CreateFile reports failure as INVALID_HANDLE_VALUE while other Win32 calls use null, so neither
// counts as open.
bool validHandle(FileHandle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// 5 becomes 8, and 8 stays 8.
int32_t roundUp4(int64_t n) { return static_cast<int32_t>((n + 3) & ~int64_t(3)); }

// Folds ASCII letters only, so the order does not depend on the locale, and bytes from 0x80 up
// sort after ASCII because they are compared unsigned. A prefix sorts first: "ab" against "ABC"
// meets 0 against 'c' and gives -1. Sorting and name lookup both rely on this function, so a
// change here makes directories already stored in the old order unsearchable.
int foldedCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Builds the numbers byte by byte as little-endian, so neither alignment nor host byte order
// matters. encodeRecord uses the same offsets and must change together with this.
void decodeRecord(const uint8_t* p, VolumeEntry& e) {
  auto u32 = [](const uint8_t* q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  e.key = u32(p);
  e.blockOffset = static_cast<int32_t>(u32(p + 4));
  e.size = static_cast<int32_t>(u32(p + 8));
  e.compression = p[12];
  e.named = p[13];
}

void encodeRecord(const VolumeEntry& e, uint8_t* p) {
  auto put = [](uint8_t* q, uint32_t v) {
    q[0] = uint8_t(v);
    q[1] = uint8_t(v >> 8);
    q[2] = uint8_t(v >> 16);
    q[3] = uint8_t(v >> 24);
  };
  put(p, e.key);
  put(p + 4, static_cast<uint32_t>(e.blockOffset));
  put(p + 8, static_cast<uint32_t>(e.size));
  p[12] = e.compression;
  p[13] = e.named;
}

// Sets the file's end at length, shortening or extending it, and moves the file pointer there.
// Windows refuses to shorten a file while a view of it is mapped, so callers unmap first.
bool cutFile(FileHandle h, int32_t length) {
  // INVALID_SET_FILE_POINTER can also be a legal low half of a position; only the last error tells
  // the two apart, so it is cleared beforehand.
  SetLastError(ERROR_SUCCESS);
  DWORD p = SetFilePointer(h, length, nullptr, FILE_BEGIN);
  if (p == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
  return SetEndOfFile(h) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// VolumeStream

VolumeStream::VolumeStream() : file(INVALID_HANDLE_VALUE) {}

// Derived destructors have already run closeVolume, which ends in releaseVolume, so a repeated
// release has to be harmless. Saving the directory cannot be left to this point, because the
// derived part is gone by then.
VolumeStream::~VolumeStream() { releaseVolume(); }

StreamStatus VolumeStream::getStatus() {
  return entryStream ? entryStream->getStatus() : StreamStatus::Detached;
}
int32_t VolumeStream::getPosition() { return entryStream ? entryStream->getPosition() : 0; }
bool VolumeStream::setPosition(int32_t p) { return entryStream && entryStream->setPosition(p); }
int32_t VolumeStream::query(int32_t what) {
  // The answers of the entry stream while one is open.
  if (!entryStream) return 0;
  const StreamStatus s = entryStream->getStatus();
  if (s == StreamStatus::Closed || s == StreamStatus::Detached) return 0;
  return entryStream->query(what);
}
bool VolumeStream::flush() { return entryStream && entryStream->flush(); }
bool VolumeStream::write(int32_t n, const void* s) { return entryStream && entryStream->write(n, s); }
bool VolumeStream::read(int32_t n, void* t) { return entryStream && entryStream->read(n, t); }

// The pointer leads into the directory vector. Sorting moves records, so after an entry is
// created, closed or removed it may show a different entry.
const VolumeEntry* VolumeStream::getEntry(int32_t index) const {
  if (index < 0 || index >= getEntryCount()) return nullptr;
  return &directory[static_cast<size_t>(index)];
}

// For a named entry the key is an offset into stringArea, not an id. The result is null for
// numbered entries and stays usable only while the volume's name area is loaded.
const char* VolumeStream::getEntryName(const VolumeEntry& e) const {
  if (!e.named || e.key >= nameUsed || stringArea.empty()) return nullptr;
  return stringArea.data() + e.key;
}

// Drops the view but keeps the file open, so ensureMapped can map it again later. The memory
// stream is closed too because it reads through the view.
void VolumeStream::unmap() {
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  view = nullptr;
  mapping = nullptr;
  memory.close();
}

// Does nothing when a view exists. The members are set only after both calls succeed, so a failure
// leaves the unmapped state intact. Zero sizes map the whole file as it is now, which is why a
// view made before an append does not cover the new block.
bool VolumeStream::ensureMapped() {
  if (view) return true;
  if (!validHandle(file) || fileLength <= 0) return false;
  HANDLE m = CreateFileMapping(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (!m) return false;
  void* v = MapViewOfFile(m, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (!v) {
    CloseHandle(m);
    return false;
  }
  mapping = m;
  view = static_cast<uint8_t*>(v);
  memory.attach(fileLength, view);
  return true;
}

// Works from the inside out: entry streams read through the view, and the view depends on the
// file. Unsaved directory changes are dropped here; VolumeRWStream::closeVolume writes them before
// calling this.
void VolumeStream::releaseVolume() {
  closeReadEntry();
  entryStream = nullptr;
  unmap();
  if (validHandle(file)) CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  fileLength = 0;
  loaded = false;
  directory.clear();
  stringArea.clear();
  nameCapacity = nameUsed = 0;
  hasNames = false;
}

// With rw a missing file is created, but its zero length then fails the size check just as any
// empty file does. On each failure the volume is left released, not half open.
bool VolumeStream::openFile(const char* fileName, bool rw) {
  releaseVolume();
  writable = rw;
  HANDLE h = rw ? CreateFile(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                : CreateFile(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!validHandle(h)) return false;
  file = h;
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  // Offsets and sizes are kept as int32_t, so a file of 2 GB or more is refused.
  if (size == INVALID_FILE_SIZE || high != 0 || size == 0 || size > 0x7FFFFFFFu) {
    releaseVolume();
    return false;
  }
  fileLength = static_cast<int32_t>(size);
  if (!ensureMapped() || !loadDirectory()) {
    releaseVolume();
    return false;
  }
  return true;
}

// Restarts the memory stream and checks the outer block and its header, whose content is not read.
// Loading and writing the directory both start here and then walk the inner blocks that follow.
bool VolumeStream::openVolumeBlock(BlockRStream& vol) {
  memory.attach(fileLength, view);
  if (!vol.openExisting(&memory, TagVol)) return false;
  BlockRStream header;
  return header.openExisting(&vol, TagHeader);
}

// Reads the "VOL " block: "volh", then "vols" (name area) and "voli"
// (directory) in whatever order they follow.
bool VolumeStream::loadDirectory() {
  directory.clear();
  stringArea.clear();
  hasNames = false;
  nameCapacity = nameUsed = 0;
  loaded = false;

  BlockRStream vol;
  if (!openVolumeBlock(vol)) return false;
  const int32_t volSize = vol.getContentSize();
  bool haveDirectory = false;
  // An inner block begins with 8 bytes, tag and size word, so fewer bytes left cannot hold another
  // one.
  while (vol.getStatus() == StreamStatus::Ok && vol.getPosition() + 8 <= volSize) {
    BlockRStream inner;
    if (!inner.openExisting(&vol)) break;
    const int32_t c = inner.getContentSize();
    // Checked before the vectors below are sized, so a damaged size word cannot ask for more
    // memory than the file is long.
    if (c > fileLength) return false;  // a size past the end of the file
    if (inner.getTag() == TagNames) {
      uint32_t used = 0;
      if (c < 4 || !inner.readU32(used)) return false;
      const uint32_t capacity = static_cast<uint32_t>(c - 4);
      if (used > capacity) return false;
      // The extra zero byte ends the last string even if the file's name area lacks a terminator,
      // which keeps later string calls inside the vector.
      std::vector<char> area(capacity + 1, 0);
      if (capacity && (!inner.read(static_cast<int32_t>(capacity), area.data()) ||
                       inner.getStatus() != StreamStatus::Ok))
        return false;
      area[capacity] = 0;
      stringArea.swap(area);
      nameCapacity = capacity;
      nameUsed = used;
      hasNames = true;
    } else if (inner.getTag() == TagDirectory) {
      // Rounds down, so bytes after the last full record are ignored.
      const int32_t count = c / VolumeRecordSize;
      std::vector<uint8_t> raw(static_cast<size_t>(count) * VolumeRecordSize);
      if (count && (!inner.read(static_cast<int32_t>(raw.size()), raw.data()) ||
                    inner.getStatus() != StreamStatus::Ok))
        return false;
      // The directory gets its length here and keeps it while the volume is open: removing an
      // entry turns its record into a free slot instead of erasing it. That lets writeDirectory
      // put the records back into the same block. The file's order is kept without sorting, so
      // lookups count on the stored order.
      directory.assign(static_cast<size_t>(count), VolumeEntry());
      for (int32_t i = 0; i < count; ++i) decodeRecord(&raw[size_t(i) * VolumeRecordSize], directory[size_t(i)]);
      haveDirectory = true;
    }
    inner.close();
    if (memory.getStatus() != StreamStatus::Ok) return false;
  }
  if (!haveDirectory) return false;
  // Every named record must name a string inside the used name area.
  for (const VolumeEntry& e : directory) {
    if (e.named && (!hasNames || e.key >= nameUsed)) {
      directory.clear();
      return false;
    }
  }
  loaded = true;
  return true;
}

namespace {

// Directory order: named entries by folded name, then ids unsigned, free
// slots (id 0xFFFFFFFF) last.
struct EntryLess {
  const char* names;
  bool operator()(const VolumeEntry& a, const VolumeEntry& b) const {
    if (a.named != b.named) return a.named > b.named;
    if (a.named) return foldedCompare(names + a.key, names + b.key) < 0;
    return a.key < b.key;
  }
};

}  // namespace

// Must run after a record's key or kind changes, since the lookups are binary searches. It moves
// records, so pointers and indexes into the directory taken earlier no longer hold.
void VolumeStream::sortDirectory() {
  static const char empty[1] = {0};
  std::stable_sort(directory.begin(), directory.end(),
                   EntryLess{stringArea.empty() ? empty : stringArea.data()});
}

// With the records "a", 5, 9 and a free slot, looking for 5 first tests index 2, where 9 is too
// large, then index 1, which matches.
VolumeEntry* VolumeStream::findById(uint32_t id) {
  size_t lo = 0, hi = directory.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const VolumeEntry& e = directory[mid];
    // Named entries count as smaller than any id.
    if (e.named || e.key < id) {
      lo = mid + 1;
    } else if (e.key > id) {
      hi = mid;
    } else {
      return &directory[mid];
    }
  }
  return nullptr;
}

// Finds the lower bound of the free key. When the directory is full the search ends at its size or
// on a used record, and the result is null.
VolumeEntry* VolumeStream::findFreeSlot() {
  // The first free slot: free slots sort last.
  size_t lo = 0, hi = directory.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const VolumeEntry& e = directory[mid];
    if (e.named || e.key < VolumeFreeKey) lo = mid + 1; else hi = mid;
  }
  return lo < directory.size() && directory[lo].isFree() ? &directory[lo] : nullptr;
}

// The match ignores ASCII case, as foldedCompare does. The entry is compared with the name, so a
// negative result means the entry lies before it and the search moves up.
VolumeEntry* VolumeStream::findByName(const char* name) {
  if (!name || stringArea.empty()) return nullptr;
  size_t lo = 0, hi = directory.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const VolumeEntry& e = directory[mid];
    // Numbered entries count as greater than any name.
    const int c = e.named ? foldedCompare(stringArea.data() + e.key, name) : 1;
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid;
    } else {
      return &directory[mid];
    }
  }
  return nullptr;
}

// Gives the size from the directory, or -1 for a missing entry, so that 0 can still mean an entry
// without data.
int32_t VolumeStream::getEntrySize(uint32_t id) {
  const VolumeEntry* e = findById(id);
  return e ? e->size : -1;
}

int32_t VolumeStream::getEntrySize(const char* name) {
  const VolumeEntry* e = findByName(name);
  return e ? e->size : -1;
}

namespace {
// Returns the bytes as they lie in the mapping, undecoded, just past the 8-byte block header. It
// does not map the file itself, and the pointer ends with the view. The sum is 64-bit so it cannot
// wrap: in a file of 100 bytes, offset 80 with size 12 just fits, while size 13 gives null.
const uint8_t* entryData(const VolumeEntry* e, const uint8_t* view, int32_t fileLength) {
  if (!view || !e || e->size <= 0 || e->blockOffset < 0) return nullptr;
  if (int64_t(e->blockOffset) + 8 + e->size > fileLength) return nullptr;
  return view + e->blockOffset + 8;
}
}  // namespace

const uint8_t* VolumeStream::getEntryData(uint32_t id) {
  return entryData(findById(id), view, fileLength);
}

const uint8_t* VolumeStream::getEntryData(const char* name) {
  return entryData(findByName(name), view, fileLength);
}

// Reads the length from the block header instead of the directory; for a coded entry this is the
// coded length, where the directory holds the decoded one. The mask removes the bits of the size
// word that are not part of the size. The result is -1 if the header does not fit in the file or
// the tag is wrong.
int32_t VolumeStream::getStoredSize(const VolumeEntry& e) {
  if (!ensureMapped() || e.blockOffset < 0 || int64_t(e.blockOffset) + 8 > fileLength) return -1;
  const uint8_t* p = view + e.blockOffset;
  const uint32_t tag = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  const uint32_t w = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  if (tag != TagBlock) return -1;
  return static_cast<int32_t>(w & BlockSizeMask);
}

// A decoder reads through readBlock, so it is closed first.
void VolumeStream::closeReadEntry() {
  if (entryStream) entryStream->close();
  readBlock.close();
}

bool VolumeStream::openEntry(uint32_t id) { return openDirectoryEntry(findById(id)); }

bool VolumeStream::openEntry(const char* name) { return openDirectoryEntry(findByName(name)); }

// The close call is virtual and may commit an entry and sort the directory, which would move the
// record under e. VolumeRWStream therefore finishes its open entry before looking up the record it
// passes here.
bool VolumeStream::openDirectoryEntry(VolumeEntry* e) {
  close();
  if (!e || !loaded) return false;
  if (!ensureMapped()) return false;
  memory.attach(fileLength, view);  // a fresh status for every entry
  // Set before the checks, so that after a failed open getStatus answers from readBlock.
  entryStream = &readBlock;
  if (e->blockOffset < 0 || !memory.setPosition(e->blockOffset)) return false;
  if (!readBlock.openExisting(&memory, TagBlock)) return false;
  switch (e->compression) {
    case VolumeStored:
      entryStream = &readBlock;
      break;
    case VolumeRLE:
      rleReader.attach(&readBlock);
      entryStream = &rleReader;
      break;
    case VolumeLZH:
      lzhReader.attach(&readBlock);
      entryStream = &lzhReader;
      break;
    default:
      readBlock.close();
      return false;
  }
  return entryStream->getStatus() == StreamStatus::Ok;
}

// ---------------------------------------------------------------------------
// VolumeRStream

VolumeRStream::~VolumeRStream() { closeVolume(); }

bool VolumeRStream::openVolume(const char* fileName) { return openFile(fileName, false); }

void VolumeRStream::closeVolume() {
  close();
  looseFile.close();
  releaseVolume();
}

// An empty or null list turns the search for loose files off, and entries come from the volume
// alone.
void VolumeRStream::setSearchPath(const char* list) { searchPath = list ? list : ""; }

bool VolumeRStream::write(int32_t, const void*) { return false; }

void VolumeRStream::close() {
  if (entryStream) entryStream->close();
  readBlock.close();
}

// Tries each directory of the ';' list by making it current, because the pattern is relative. The
// current directory belongs to the whole process, so other threads see the change while this runs.
// Just the first match in a directory is looked at, and a match that is itself a directory does
// not count.
bool VolumeRStream::findLoose(const char* pattern, bool open, int32_t* size) {
  if (searchPath.empty() || !pattern) return false;
  char saved[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectory(sizeof saved, saved);
  if (n == 0 || n >= sizeof saved) return false;
  bool found = false;
  size_t begin = 0;
  for (;;) {
    // For "a;;b" the pieces are "a", an empty one and "b"; begin moves from 0 to 2 to 3.
    size_t end = searchPath.find(';', begin);
    const std::string dir = searchPath.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // An empty element is the current directory.
    if (dir.empty() || SetCurrentDirectory(dir.c_str())) {
      WIN32_FIND_DATA data;
      HANDLE h = FindFirstFile(pattern, &data);
      if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
          found = true;
          if (size) *size = static_cast<int32_t>(data.nFileSizeLow);
          if (open) {
            close();
            // cFileName carries no path, so the file has to be opened before the current directory
            // is restored.
            found = looseFile.open(data.cFileName);
            entryStream = &looseFile;
          }
        }
      }
      // Restored after every element so that a relative next element starts from the original
      // directory.
      SetCurrentDirectory(saved);
      if (found) break;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  SetCurrentDirectory(saved);
  return found;
}

namespace {
// Writes eight hex digits, highest first, then ".*" with its terminator: 0x1A2B gives
// "00001A2B.*". That takes 11 bytes of out.
void idPattern(uint32_t id, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) out[i] = hex[(id >> (28 - 4 * i)) & 0xF];
  std::memcpy(out + 8, ".*", 3);
}
}  // namespace

// A loose file takes precedence over the volume's entry of the same id, and can be opened even
// when no volume is.
bool VolumeRStream::openEntry(uint32_t id) {
  if (!searchPath.empty()) {
    char pattern[12];
    idPattern(id, pattern);
    if (findLoose(pattern, true, nullptr)) return looseFile.getStatus() == StreamStatus::Ok;
  }
  return VolumeStream::openEntry(id);
}

bool VolumeRStream::openEntry(const char* name) {
  if (!searchPath.empty() && name && findLoose(name, true, nullptr))
    return looseFile.getStatus() == StreamStatus::Ok;
  return VolumeStream::openEntry(name);
}

// Searches in the same order as openEntry, so the size belongs to the file or entry that openEntry
// would choose.
int32_t VolumeRStream::getEntrySize(uint32_t id) {
  if (!searchPath.empty()) {
    char pattern[12];
    idPattern(id, pattern);
    int32_t size = 0;
    if (findLoose(pattern, false, &size)) return size;
  }
  return VolumeStream::getEntrySize(id);
}

int32_t VolumeRStream::getEntrySize(const char* name) {
  int32_t size = 0;
  if (!searchPath.empty() && name && findLoose(name, false, &size)) return size;
  return VolumeStream::getEntrySize(name);
}

// ---------------------------------------------------------------------------
// VolumeRWStream

VolumeRWStream::~VolumeRWStream() { closeVolume(); }

bool VolumeRWStream::openVolume(const char* fileName) {
  // openFile would only release the old volume, so its directory changes have to be written first.
  closeVolume();
  return openFile(fileName, true);
}

// A pending entry whose stream failed names no usable data: its slot is
// freed so the directory never points at a half-written block.
void VolumeRWStream::abandonPending() {
  if (pendingEntry < 0) return;
  if (entryStream) entryStream->close();
  writeBlock.close();
  appender.close();
  VolumeEntry& e = directory[size_t(pendingEntry)];
  e = VolumeEntry();
  pendingEntry = -1;
  inPlace = false;
  entryStream = nullptr;
  // fileLength moves forward only when close commits an entry, so it still marks the end before
  // the append, and this cuts off the partial block.
  cutFile(file, fileLength);
  sortDirectory();
}

// Commits the open entry if its stream is good. A failed stream is left as it is, so its status
// stays readable and a following abandonPending can free the slot. This is why the other methods
// call the two in this order.
void VolumeRWStream::close() {
  if (!entryStream) return;
  const StreamStatus st = entryStream->getStatus();
  if (st != StreamStatus::Ok && st != StreamStatus::EndOfData) return;
  if (pendingEntry < 0) {
    // An entry opened for reading, or rewritten in place.
    entryStream->close();
    readBlock.close();
    writeBlock.close();
    inPlace = false;
    return;
  }
  VolumeEntry& e = directory[size_t(pendingEntry)];
  // Size 0 at creation means the length was not known. The position of the stream the caller wrote
  // to counts decoded bytes, and it is read before the coder is closed.
  if (e.size == 0) e.size = entryStream->getPosition();
  if (entryStream != &writeBlock) entryStream->close();  // a coder writes its tail here
  // The chain closes from the outside in: coder, block, file. The block's total size is taken
  // after its close, when the coder's tail is included. With a start of 1000 and a total of 208,
  // the file now ends at 1208.
  const int32_t blockStart = writeBlock.getStart();
  writeBlock.close();
  appender.close();
  const int64_t end = int64_t(blockStart) + writeBlock.getTotalSize();
  fileLength = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
  cutFile(file, fileLength);
  // Cleared before the sort, which moves the record away from this index.
  pendingEntry = -1;
  sortDirectory();
}

// Both calls may sort the directory, so they come before the base class looks up the record.
bool VolumeRWStream::openEntry(uint32_t id) {
  close();
  abandonPending();
  return VolumeStream::openEntry(id);
}

bool VolumeRWStream::openEntry(const char* name) {
  close();
  abandonPending();
  return VolumeStream::openEntry(name);
}

bool VolumeRWStream::createEntry(uint32_t id, int32_t compression, int32_t size) {
  return createKeyed(false, id, nullptr, compression, size);
}

bool VolumeRWStream::createEntry(const char* name, int32_t compression, int32_t size) {
  return createKeyed(true, 0, name, compression, size);
}

// Either rewrites a stored entry in place or appends a block and fills a free slot for it. In the
// second case the new record stays out of order until close sorts the directory. Size 0 stands for
// a length not known yet. createError tells why a refused call failed.
bool VolumeRWStream::createKeyed(bool named, uint32_t id, const char* name, int32_t compression,
                                 int32_t size) {
  close();
  abandonPending();
  createError = CreateError::None;
  if (!loaded) {
    createError = CreateError::NotOpen;
    return false;
  }
  // The id 0xFFFFFFFF marks a free slot and cannot name an entry.
  if (size < 0 || (named && (!name || !*name)) || (!named && id == VolumeFreeKey) ||
      (compression != VolumeStored && compression != VolumeRLE && compression != VolumeLZH)) {
    createError = CreateError::BadArgument;
    return false;
  }
  VolumeEntry* existing = named ? findByName(name) : findById(id);

  // A stored entry of the same known size is overwritten in place.
  if (compression == VolumeStored && existing && existing->compression == VolumeStored &&
      size > 0 && existing->size == size) {
    if (!ensureMapped()) {
      createError = CreateError::WriteFailed;
      return false;
    }
    memory.attach(fileLength, view);
    if (existing->blockOffset < 0 || !memory.setPosition(existing->blockOffset) ||
        !writeBlock.openExisting(&memory, TagBlock) || writeBlock.getContentSize() != size) {
      writeBlock.close();
      createError = CreateError::WriteFailed;
      return false;
    }
    // The directory does not change in this case, so pendingEntry stays negative and close merely
    // ends the streams.
    entryStream = &writeBlock;
    inPlace = true;
    return true;
  }

  // Check room for the name before the old entry is given up.
  size_t length = named ? std::strlen(name) : 0;
  // The terminator needs room too: with capacity 16 and 10 bytes used, a name of 5 characters fits
  // and one of 6 does not. The bytes of a replaced name are not reused here.
  if (named && (!hasNames || uint64_t(nameCapacity) < uint64_t(nameUsed) + length + 1)) {
    createError = CreateError::NameAreaFull;
    return false;
  }
  // The append changes the file's length, which a mapped view would not follow and which would
  // keep cutFile from shortening the file.
  unmap();
  if (existing) {
    *existing = VolumeEntry();
    // Moves the freed record to the free slots at the end, where findFreeSlot can find it. From
    // here on existing may point at another record.
    sortDirectory();
  }
  VolumeEntry* slot = findFreeSlot();
  if (!slot) {
    createError = CreateError::DirectoryFull;
    return false;
  }
  if (named) {
    slot->key = nameUsed;
    std::memcpy(stringArea.data() + nameUsed, name, length + 1);
    nameUsed += static_cast<uint32_t>(length + 1);
  } else {
    slot->key = id;
  }
  // New blocks go to the end of the file. The old block of a replaced entry stays there without a
  // record; copyVolume leaves such blocks behind.
  slot->blockOffset = fileLength;
  slot->size = size;
  slot->compression = static_cast<uint8_t>(compression);
  slot->named = named ? 1 : 0;
  // Kept as an index for close and abandonPending, so nothing may sort the directory while it is
  // set.
  pendingEntry = static_cast<int32_t>(slot - directory.data());

  appender.attach(file);
  if (!appender.setPosition(fileLength) || !writeBlock.create(&appender, TagBlock, size, true)) {
    entryStream = &appender;
    abandonPending();
    createError = CreateError::WriteFailed;
    return false;
  }
  switch (compression) {
    case VolumeRLE:
      rleWriter.attach(&writeBlock);
      entryStream = &rleWriter;
      break;
    case VolumeLZH:
      lzhWriter.attach(&writeBlock);
      entryStream = &lzhWriter;
      break;
    default:
      entryStream = &writeBlock;
      break;
  }
  return entryStream->getStatus() == StreamStatus::Ok;
}

// Turns the record into a free slot and leaves the block in the file. An open entry is finished
// first because that may sort the directory and move the record being looked up.
bool VolumeRWStream::removeEntry(uint32_t id) {
  close();
  abandonPending();
  VolumeEntry* e = findById(id);
  if (!e) return false;
  *e = VolumeEntry();
  sortDirectory();
  return true;
}

bool VolumeRWStream::removeEntry(const char* name) {
  close();
  abandonPending();
  VolumeEntry* e = findByName(name);
  if (!e) return false;
  *e = VolumeEntry();
  sortDirectory();
  return true;
}

// Overwrites the name area and the directory inside their existing blocks. Keys are changed to
// offsets in the file's repacked name area while stringArea keeps its old layout, so the loaded
// directory is no longer usable afterwards; closeVolume releases it right away.
bool VolumeRWStream::writeDirectory() {
  if (!ensureMapped()) return false;
  BlockRStream vol;
  if (!openVolumeBlock(vol)) return false;
  const int32_t volSize = vol.getContentSize();
  while (vol.getStatus() == StreamStatus::Ok && vol.getPosition() + 8 <= volSize) {
    BlockRWStream inner;
    if (!inner.openExisting(&vol)) break;
    if (inner.getTag() == TagNames && hasNames) {
      inner.writeU32(nameUsed);
      for (VolumeEntry& e : directory) {
        if (!e.named) continue;
        // Names come from the copy in memory, so packing them in the mapping cannot overwrite one
        // that is still to be written.
        const char* n = stringArea.data() + e.key;
        // Keys count from after the 4-byte used count. The first name is written at position 4 and
        // gets key 0; if it is "abc", the next gets key 4.
        const int32_t at = inner.getPosition() - 4;
        if (!inner.write(static_cast<int32_t>(std::strlen(n) + 1), n)) break;
        e.key = static_cast<uint32_t>(at);
      }
    } else if (inner.getTag() == TagDirectory) {
      // createVolume puts the name block before the directory, so in its volumes the records
      // encoded here already hold the new keys.
      std::vector<uint8_t> raw(directory.size() * VolumeRecordSize);
      for (size_t i = 0; i < directory.size(); ++i) encodeRecord(directory[i], &raw[i * VolumeRecordSize]);
      if (!raw.empty()) inner.write(static_cast<int32_t>(raw.size()), raw.data());
    }
    inner.close();
  }
  return true;
}

// The order matters: finish the open entry, write the directory through the mapping, drop the
// mapping, and only then set the file's end. A volume that did not load is released without being
// written.
void VolumeRWStream::closeVolume() {
  if (loaded) {
    close();
    abandonPending();
    writeDirectory();
    unmap();
    if (validHandle(file)) cutFile(file, fileLength);
  }
  releaseVolume();
  pendingEntry = -1;
  inPlace = false;
}

// Builds an empty volume with a fixed number of free slots and a fixed name area, then opens it
// for editing. Neither can grow later; copyVolume into a larger volume is the way to get more.
// With capacity 0 there is no name block, and creating a named entry fails with NameAreaFull.
bool VolumeRWStream::createVolume(const char* fileName, int32_t entryCount, int32_t capacity) {
  closeVolume();
  if (!fileName || entryCount < 0 || capacity < 0 || entryCount > (INT32_MAX - 64) / VolumeRecordSize)
    return false;
  {
    // The inner scope closes the output before openVolume, which asks for write access and shares
    // the file for reading only.
    FileWStream out;
    if (!out.open(fileName)) return false;
    BlockRWStream vol, header, names, dir;
    bool ok = vol.create(&out, TagVol, 0, true) && header.create(&vol, TagHeader, 0, true);
    header.close();
    if (ok && capacity > 0) {
      const int32_t area = roundUp4(capacity);
      // The block holds the used count and the area: a capacity of 10 is rounded to 12 and gives
      // 16 bytes of content.
      ok = names.create(&vol, TagNames, area + 4, true) && names.writeU32(0);
      // The file is not truncated first: write the area's zeros explicitly.
      std::vector<uint8_t> zeros(size_t(area), 0);
      ok = ok && (area == 0 || names.write(area, zeros.data()));
      names.close();
    }
    if (ok) {
      ok = dir.create(&vol, TagDirectory, 0, true);
      std::vector<uint8_t> raw(size_t(entryCount) * VolumeRecordSize);
      const VolumeEntry freeSlot;
      for (int32_t i = 0; i < entryCount; ++i) encodeRecord(freeSlot, &raw[size_t(i) * VolumeRecordSize]);
      ok = ok && (raw.empty() || dir.write(static_cast<int32_t>(raw.size()), raw.data()));
      dir.close();
    }
    vol.close();
    ok = ok && out.getStatus() == StreamStatus::Ok;
    // Removes what is left of a longer file that had the same name.
    if (ok) ok = cutFile(out.getHandle(), out.getPosition());
    out.close();
    if (!ok) return false;
  }
  return openVolume(fileName);
}

// Copies the used entries through decoding and fresh encoding, so removed entries, replaced blocks
// and old names do not reach the target. Finishing the open entry first makes it part of the copy.
bool VolumeRWStream::copyVolume(const char* fileName, int32_t entryCount, int32_t capacity) {
  if (!loaded) return false;
  close();
  abandonPending();
  VolumeRWStream target;
  if (!target.createVolume(fileName, entryCount, capacity)) return false;
  // Copy a snapshot: opening entries here does not change the directory.
  const std::vector<VolumeEntry> entries = directory;
  constexpr int32_t CopyChunk = 64 * 1024;
  std::vector<uint8_t> buffer(CopyChunk);
  for (const VolumeEntry& e : entries) {
    if (e.isFree()) continue;
    const char* name = e.named ? getEntryName(e) : nullptr;
    if (e.named && !name) return false;
    if (e.size < 0) return false;
    const bool opened = name ? openEntry(name) : openEntry(e.key);
    if (!opened) return false;
    // Coded copies take their real coded length (size 0) and record the
    // decoded size from the bytes written; a hard limit of the decoded size
    // would cut code that is longer than its data.
    const int32_t createSize = e.compression == VolumeStored ? e.size : 0;
    const bool created = name ? target.createEntry(name, e.compression, createSize)
                              : target.createEntry(e.key, e.compression, createSize);
    if (!created) {
      close();
      return false;
    }
    // Moved in pieces: a size read from the file needs no buffer of that size.
    bool ok = true;
    // A size of 150000 moves as 65536, 65536 and 18928 bytes.
    for (int32_t left = e.size; ok && left > 0;) {
      const int32_t n = left < CopyChunk ? left : CopyChunk;
      ok = read(n, buffer.data()) && getStatus() == StreamStatus::Ok && target.write(n, buffer.data());
      left -= n;
    }
    close();
    if (!ok) return false;
    target.close();
    // A committed entry leaves its stream closed. A failed one keeps its error status, because
    // close returns early for it, and so the loss of the last bytes is noticed here.
    if (target.getStatus() != StreamStatus::Closed && target.getStatus() != StreamStatus::Detached)
      return false;
  }
  target.closeVolume();
  return true;
}

// ---------------------------------------------------------------------------
// Resource lookup

namespace {
char gSearchDirectory[SearchDirectoryMax + 1] = {};
StreamIO* gResourceVolume = nullptr;

// Cuts the text to max characters and adds the terminator, so the target needs max + 1 bytes. Null
// gives an empty string.
void copyLimited(char* to, const char* from, size_t max) {
  size_t n = from ? std::strlen(from) : 0;
  if (n > max) n = max;
  if (n) std::memcpy(to, from, n);
  to[n] = 0;
}
}  // namespace

void setSearchDirectory(const char* list) { copyLimited(gSearchDirectory, list, SearchDirectoryMax); }

const char* getSearchDirectory() { return gSearchDirectory; }

// SearchPath returns the length without terminator on success but the needed size when the buffer
// is too small, so a result not below bufferLength counts as not found. An empty search directory
// passes null, which selects the system's own search order.
int32_t findFile(const char* name, int32_t bufferLength, char* buffer) {
  if (!name || !buffer || bufferLength <= 0) return 0;
  char* filePart = nullptr;
  const DWORD n = SearchPath(gSearchDirectory[0] ? gSearchDirectory : nullptr, name, nullptr,
                             static_cast<DWORD>(bufferLength), buffer, &filePart);
  if (n == 0 || n >= static_cast<DWORD>(bufferLength)) return 0;
  return static_cast<int32_t>(n);
}

// The volume remains the caller's: closeResource closes its entry but does not delete it. Null
// switches openResource back to files.
void setResourceVolume(StreamIO* volume) { gResourceVolume = volume; }

StreamIO* getResourceVolume() { return gResourceVolume; }

// While a volume is set, a name missing from it is not looked for on disk. The volume itself is
// returned and has one open entry at a time, so opening another resource ends the previous one.
// Without a volume the result is a new stream, which closeResource deletes.
StreamIO* openResource(const char* name) {
  if (!name) return nullptr;
  if (gResourceVolume) {
    auto* volume = dynamic_cast<VolumeStream*>(gResourceVolume);
    if (!volume || !volume->openEntry(name)) return nullptr;
    return gResourceVolume;
  }
  char path[256];
  if (findFile(name, sizeof path, path) == 0) return nullptr;
  auto* stream = new FileRStream(path);
  if (stream->getStatus() != StreamStatus::Ok) {
    delete stream;
    return nullptr;
  }
  return stream;
}

void closeResource(StreamIO* stream) {
  if (!stream) return;
  // Comparing with the current volume decides whether the stream is deleted, so the volume must
  // not be changed between openResource and closeResource.
  if (stream == gResourceVolume) {
    stream->close();
    return;
  }
  stream->close();
  delete stream;
}

// Splits after the last separator and makes the front part the search directory: "maps/e1.bin"
// sets "maps/" and leaves "e1.bin" in the scope. A path without a directory changes nothing and
// leaves replaced false. Nested scopes have to be left in reverse order, since each one holds the
// directory it replaced.
void enterResourcePath(const char* path, PathScope* scope) {
  if (!scope) return;
  scope->replaced = false;
  scope->fileName[0] = 0;
  if (!path) return;
  const char* split = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') split = p + 1;
  copyLimited(scope->fileName, split, sizeof scope->fileName - 1);
  const size_t dirLength = static_cast<size_t>(split - path);
  if (dirLength > 0) {
    copyLimited(scope->previous, gSearchDirectory, SearchDirectoryMax);
    char dir[SearchDirectoryMax + 1];
    const size_t n = dirLength < SearchDirectoryMax ? dirLength : SearchDirectoryMax;
    std::memcpy(dir, path, n);
    dir[n] = 0;
    setSearchDirectory(dir);
    scope->replaced = true;
  }
}

void leaveResourcePath(PathScope* scope) {
  if (!scope || !scope->replaced) return;
  setSearchDirectory(scope->previous);
  // Makes a second call with the same scope do nothing.
  scope->replaced = false;
}
