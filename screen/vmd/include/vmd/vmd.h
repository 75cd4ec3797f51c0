// VMD video files: reading the header, palette, frame index and part table,
// and decoding frames into a canvas.
//
// A file is opened with openVmd, optionally moved with moveVmd, and decoded
// frame by frame with decodeFrame; each decodeFrame reports the rectangle of
// the canvas that it changed in dirtyRect. Only video parts are drawn; parts
// of any other type are skipped unread.
//
// The decoder never trusts the file: counts that run past a part's data, past
// the part's row or past the canvas, parts that reach outside the canvas on
// any side, LZSS streams that end early, tables that reach past the end of
// the file and frame positions outside it are all handled by drawing what
// lies inside the buffers and skipping the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// The canvas that frames are decoded into.
struct FrameBuffer {
  int32_t stride = 0;        // bytes per row (width * bytes per pixel)
  int32_t height = 0;        // rows
  int32_t width = 0;         // pixels per row
  int32_t bitsPerPixel = 8;  // 8 or 16
  bool bottomUp = false;     // rows stored from the bottom of the picture up
  uint8_t* pixels = nullptr; // stride * height bytes
};

// One part record of the part table (16 bytes in the file).
struct VmdPart {
  uint8_t type = 0;   // 0: no further parts in this frame; 2: video
  uint32_t size = 0;  // bytes stored in the file
  int16_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive, canvas pixels
  uint16_t flags = 0;
};

enum : uint8_t { kVmdPartEnd = 0, kVmdPartVideo = 2, kVmdPartMovable = 6 };

// File layout constants.
constexpr uint16_t kVmdHeaderSize = 814;       // header bytes after the size field
constexpr uint32_t kVmdRecordSize = 1198;      // the in-memory header record
constexpr uint32_t kVmdFrameEntrySize = 6;
constexpr uint32_t kVmdPartRecordSize = 16;
constexpr uint32_t kLzssExtendedMagic = 0x56781234;

// One open file.
struct VmdFile {
  // Header fields.
  uint16_t headerSize = 0;
  uint8_t flags = 0;
  int pixelMode = 1;  // 1: one byte per pixel; 2 and 3: two bytes per pixel
  int16_t frameCount = 0;
  int16_t x = 0, y = 0, width = 0, height = 0;
  int16_t partsPerFrame = 0;
  uint32_t firstFrameOffset = 0;
  uint8_t palette[768] = {};  // red, green, blue for 256 entries, 0 to 63
  uint32_t frameDataSize = 0;
  uint32_t unpackBufferSize = 0;
  uint32_t frameIndexOffset = 0;

  // The data source: a file handle, or a block of memory (tests, tools).
  HFILE file = HFILE_ERROR;
  const uint8_t* memory = nullptr;
  uint32_t memorySize = 0;
  uint32_t position = 0;  // read position in the file or block
  uint32_t fileSize = 0;
  uint32_t (*readFile)(VmdFile*, void*, uint32_t) = nullptr;
  bool (*seekFile)(VmdFile*, uint32_t) = nullptr;
  void (*closeFile)(VmdFile*) = nullptr;

  // Tables as read from the file (entries past its end are zero).
  uint32_t* frameIndex = nullptr;  // frameCount file positions
  VmdPart* parts = nullptr;        // frameCount * partsPerFrame records
  int32_t currentFrame = 0;        // the frame whose data the read position is at
  FrameBuffer* frameBuffer = nullptr;

  int bytesPerPixel() const { return pixelMode == 1 ? 1 : 2; }
  int frames() const { return frameCount > 0 ? frameCount : 0; }
  int partCount() const { return partsPerFrame > 0 ? partsPerFrame : 0; }
  VmdPart* framePart(int frame, int part) const { return &parts[(size_t)frame * partCount() + part]; }
};

// Process-wide decoder state.
struct DirtyRect {
  int32_t left = -1, right = -1, top = -1, bottom = -1;  // left == -1: empty
};
extern DirtyRect dirtyRect;
// Palette of the most recently opened file (6-bit values).
extern uint8_t paletteRed[256];
extern uint8_t paletteGreen[256];
extern uint8_t paletteBlue[256];

// The two work buffers of the open file: the stored bytes of one part, and
// the output of LZSS unpacking. The player allocates them (allocateVmdBuffers
// does it with the sizes from the header); a part larger than frameData is
// read only as far as it fits, and LZSS output stops at the end of
// unpackBuffer.
struct VmdBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};
extern VmdBuffer frameData;
extern VmdBuffer unpackBuffer;
bool allocateVmdBuffers(const VmdFile* file);  // false when an allocation fails
void freeVmdBuffers();

// Opening and decoding.
VmdFile* openVmd(const char* path, FrameBuffer* frameBuffer);
// The same on a block of memory, which must outlive the file record.
VmdFile* openVmdMemory(const uint8_t* data, uint32_t size, FrameBuffer* frameBuffer);
void closeVmd(VmdFile* file);
void moveVmd(VmdFile* file, int x, int y);
void decodeFrame(VmdFile* file, int index);

// Draws one video part into the canvas. x and w are in bytes, y and h in
// rows; data is the part's stored bytes, method byte first.
void decodeVideoPart(const FrameBuffer& canvas, int x, int y, int w, int h, const uint8_t* data,
                     size_t size);

// Unpacks an LZSS stream (output size, optional extended-form marker, coded
// data) into destination. Returns the number of bytes produced: the stream's
// output size, or less when the source ends early or the destination is full.
uint32_t unpackLzss(const uint8_t* source, size_t sourceSize, uint8_t* destination,
                    size_t destinationSize);

// Expands a run block of count bytes (source points at its 0xFF marker) into
// destination, writing no more than destinationSize bytes. Returns the number
// of source bytes consumed, the marker included.
size_t expandRuns(uint8_t* destination, size_t destinationSize, const uint8_t* source, size_t sourceSize,
                  int count);

// Blocks for the decoder and the player: a table of at most 100 live blocks;
// sizes are rounded up to a multiple of 32 and the memory is zeroed.
void* poolAlloc(size_t size);
void poolFree(void* block);
