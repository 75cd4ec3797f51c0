// Volume files: one file holding many named or numbered entries, each in its
// own "VBLK" block behind a "VOL " block with the name area ("vols") and the
// sorted directory ("voli"). A volume is itself a stream: after an entry is
// opened, reading the volume reads that entry.
//
// Also the process-wide resource lookup: the resource volume, the search
// directory and loose files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream/coders.h"
#include "stream/stream.h"

// Codings of a volume entry.
enum VolumeCoding : int32_t {
  VolumeStored = 0,
  VolumeRLE = 1,
  VolumeLZH = 3,
};

constexpr uint32_t VolumeFreeKey = 0xFFFFFFFFu;
constexpr int32_t VolumeRecordSize = 14;

// Directory record. Stored packed in 14 bytes: key, blockOffset, size,
// compression, named. The key of a named entry is the offset of its name in
// the name area (counted from the first byte after the used length).
struct VolumeEntry {
  uint32_t key = VolumeFreeKey;
  int32_t blockOffset = 0;
  int32_t size = 0;
  uint8_t compression = 0;
  uint8_t named = 0;
  bool isFree() const { return !named && key == VolumeFreeKey; }
};

class VolumeStream : public StreamIO {
 public:
  VolumeStream();
  ~VolumeStream() override;

  // The stream operations act on the current entry's stream.
  StreamStatus getStatus() override;
  int32_t getPosition() override;
  bool setPosition(int32_t position) override;
  int32_t query(int32_t what) override;
  bool flush() override;
  bool write(int32_t count, const void* source) override;
  bool read(int32_t count, void* target) override;
  using StreamIO::query;

  virtual bool openEntry(uint32_t id);
  virtual bool openEntry(const char* name);
  virtual int32_t getEntrySize(uint32_t id);            // -1 when absent
  virtual int32_t getEntrySize(const char* name);       // -1 when absent

  // The stored bytes of an entry inside the mapped view, or null when the
  // file is not mapped, the entry is absent, its size is 0 or its data would
  // lie outside the file.
  const uint8_t* getEntryData(uint32_t id);
  const uint8_t* getEntryData(const char* name);

  // Directory inspection.
  bool isOpen() const { return loaded; }
  int32_t getEntryCount() const { return static_cast<int32_t>(directory.size()); }
  const VolumeEntry* getEntry(int32_t index) const;
  const char* getEntryName(const VolumeEntry& entry) const;  // null for numbered entries
  // The content size of the entry's "VBLK" block (its stored length), -1 when
  // the block cannot be read.
  int32_t getStoredSize(const VolumeEntry& entry);
  int32_t getFileLength() const { return fileLength; }
  int32_t getNameCapacity() const { return static_cast<int32_t>(nameCapacity); }
  int32_t getNameUsed() const { return static_cast<int32_t>(nameUsed); }
  bool hasNameArea() const { return hasNames; }

 protected:
  bool openFile(const char* fileName, bool writable);
  bool loadDirectory();
  // Opens the "VOL " block of the mapped file in vol and moves past its
  // "volh" header to the blocks that follow.
  bool openVolumeBlock(BlockRStream& vol);
  void releaseVolume();  // unmap, close the file, forget the directory
  bool ensureMapped();
  void unmap();
  void sortDirectory();
  VolumeEntry* findById(uint32_t id);
  VolumeEntry* findByName(const char* name);
  VolumeEntry* findFreeSlot();
  bool openDirectoryEntry(VolumeEntry* entry);
  void closeReadEntry();

  FileHandle file;
  int32_t fileLength = 0;
  void* mapping = nullptr;
  uint8_t* view = nullptr;
  bool writable = false;
  bool loaded = false;

  std::vector<VolumeEntry> directory;
  std::vector<char> stringArea;  // capacity + 1 bytes; the last is always 0
  uint32_t nameCapacity = 0;
  uint32_t nameUsed = 0;
  bool hasNames = false;

  MemRWStream memory;
  BlockRStream readBlock;
  RLERStream rleReader;
  LZHRStream lzhReader;
  StreamIO* entryStream = nullptr;
};

class VolumeRStream : public VolumeStream {
 public:
  VolumeRStream() = default;
  ~VolumeRStream() override;

  bool openVolume(const char* fileName);
  void closeVolume();

  // Loose files in these ';'-separated directories win over the directory
  // (none by default).
  void setSearchPath(const char* list);
  const char* getSearchPath() const { return searchPath.empty() ? nullptr : searchPath.c_str(); }

  bool openEntry(uint32_t id) override;
  bool openEntry(const char* name) override;
  int32_t getEntrySize(uint32_t id) override;
  int32_t getEntrySize(const char* name) override;
  bool write(int32_t count, const void* source) override;
  bool flush() override { return true; }
  void close() override;  // closes the current entry

 private:
  // Looks for a loose file; opens it when `open`, else reports its size.
  bool findLoose(const char* pattern, bool open, int32_t* size);
  std::string searchPath;
  FileRStream looseFile;
};

class VolumeRWStream : public VolumeStream {
 public:
  VolumeRWStream() = default;
  ~VolumeRWStream() override;

  bool openVolume(const char* fileName);
  void closeVolume();  // writes the directory back
  bool createVolume(const char* fileName, int32_t entryCount, int32_t nameCapacity);
  bool copyVolume(const char* fileName, int32_t entryCount, int32_t nameCapacity);

  // Makes a new entry the current stream for writing; size 0: not known.
  bool createEntry(uint32_t id, int32_t compression, int32_t size);
  bool createEntry(const char* name, int32_t compression, int32_t size);
  bool removeEntry(uint32_t id);
  bool removeEntry(const char* name);

  bool openEntry(uint32_t id) override;
  bool openEntry(const char* name) override;
  void close() override;  // finishes the entry being written

  // Why the last createEntry failed.
  enum class CreateError { None, NotOpen, BadArgument, NameAreaFull, DirectoryFull, WriteFailed };
  CreateError getCreateError() const { return createError; }

 private:
  bool createKeyed(bool named, uint32_t id, const char* name, int32_t compression, int32_t size);
  void abandonPending();
  bool writeDirectory();
  int32_t pendingEntry = -1;
  bool inPlace = false;
  CreateError createError = CreateError::None;
  FileRWStream appender;
  BlockRWStream writeBlock;
  RLEWStream rleWriter;
  LZHWStream lzhWriter;
};

// ---------------------------------------------------------------------------
// Resource lookup (process-wide).

constexpr int32_t SearchDirectoryMax = 259;

void setSearchDirectory(const char* list);
const char* getSearchDirectory();
// Full path of the first match of `name` on the search directory; its length,
// 0 when not found (or when the buffer is too small).
int32_t findFile(const char* name, int32_t bufferLength, char* buffer);

void setResourceVolume(StreamIO* volume);
StreamIO* getResourceVolume();
// The resource volume positioned at the entry, or a new FileRStream on a
// loose file when no resource volume is set; null when not found.
StreamIO* openResource(const char* name);
void closeResource(StreamIO* stream);

struct PathScope {
  char fileName[260] = {};
  char previous[SearchDirectoryMax + 1] = {};
  bool replaced = false;
};
// Splits the path into directory and file part; a non-empty directory part
// becomes the search directory until leaveResourcePath.
void enterResourcePath(const char* path, PathScope* scope);
void leaveResourcePath(PathScope* scope);
