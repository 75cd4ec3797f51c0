// 8-bit images ("PBMP" resources and DIB files) and bitmap arrays ("PBMA").
//
// A bitmap's rows are `stride` bytes apart (width rounded up to 4, times the
// bytes per pixel), top row first at `pixels`. The low three bits of `flags`
// are the draw kind: 1 transparent (index 0 not drawn), 4 or 5 translucent
// through the palette's translucency map, anything else opaque. Bit 3
// (`GFXBitmap::OwnsPixels`) marks a pixel block that the bitmap frees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/resource/palette.h"

class StreamIO;

// Inclusive rectangle (left, top, right, bottom) and a point, the
// rectangles and points of the 2D graphics library.
struct GFXRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
struct GFXPoint {
  int32_t x;
  int32_t y;
};

class GFXBitmap {
 public:
  // flags
  static constexpr int32_t DrawKindMask = 0x7;
  static constexpr int32_t Transparent = 1;
  static constexpr int32_t Translucent = 4;  // 4 or 5
  static constexpr int32_t OwnsPixels = 8;
  // read flags
  static constexpr int32_t ReadPalette = 1;
  // Largest pixel block a reader accepts (256 MiB).
  static constexpr int64_t MaxImageSize = int64_t(256) << 20;

  GFXBitmap();  // all fields 0, no pixels
  ~GFXBitmap();
  GFXBitmap(const GFXBitmap&) = delete;
  GFXBitmap& operator=(const GFXBitmap&) = delete;

  // A new bitmap with a zeroed, owned pixel block; null when memory runs out
  // or the size is invalid (negative, larger than MaxImageSize, or a bitDepth
  // other than 8: every bitmap of the system has 8 bits per pixel).
  static GFXBitmap* create(int32_t width, int32_t height, int32_t bitDepth = 8);
  // A view of the inclusive rectangle of the parent sharing its pixels and
  // stride; the parent must outlive it. Null when the rectangle is not inside
  // the parent.
  static GFXBitmap* makeView(const GFXBitmap* parent, const GFXRect& rect);
  // Loading forms: a new bitmap, or null on failure.
  static GFXBitmap* fromStream(StreamIO* stream, int32_t flags = 0);
  static GFXBitmap* fromFile(const char* fileName, int32_t flags = 0);

  // Reads a "PBMP" resource or a DIB at the stream's position; flags bit 0
  // also reads the bitmap's own palette. The previous content is released
  // first, and a failed read leaves the bitmap empty.
  bool read(StreamIO* stream, int32_t flags = 0);
  bool load(const char* fileName, int32_t flags = 0);
  // form >= 0: "PBMP" resource; form < 0: DIB file (8 bits per pixel).
  bool write(StreamIO* stream, int32_t form = 0);
  bool save(const char* fileName, int32_t form = 0);
  int32_t getStoredSize() const;

  // Frees the palette and owned pixels; all fields 0.
  void release();
  int32_t drawKind() const { return flags & DrawKindMask; }
  bool ownsPixels() const { return (flags & OwnsPixels) != 0; }
  uint8_t* row(int32_t y) const { return pixels + ptrdiff_t(y) * stride; }

  // ---- layout ----
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t bitDepth;
  int32_t imageSize;
  uint8_t* pixels;
  GFXPalette* palette;  // owned, optional
  int32_t flags;

 private:
  bool readDib(StreamIO* stream, int32_t flags);
  bool writeDib(StreamIO* stream);
};

class GFXBitmapArray {
 public:
  static constexpr int32_t ExpandIds = 0x20000000;  // read flag bit 29
  // Largest count a reader accepts.
  static constexpr int32_t MaxCount = 1 << 20;

  GFXBitmapArray();
  ~GFXBitmapArray();
  GFXBitmapArray(const GFXBitmapArray&) = delete;
  GFXBitmapArray& operator=(const GFXBitmapArray&) = delete;

  static GFXBitmapArray* fromStream(StreamIO* stream, int32_t flags = 0);
  static GFXBitmapArray* fromFile(const char* fileName, int32_t flags = 0);

  // Reads a "PBMA" resource; flags go to every bitmap's read, and
  // ExpandIds expands the id map afterwards. A bitmap that cannot be read
  // leaves an empty slot.
  bool read(StreamIO* stream, int32_t flags = 0);
  bool load(const char* fileName, int32_t flags = 0);
  // Every bitmap is written with the same form. Empty slots cannot be
  // written as bitmaps: false.
  bool write(StreamIO* stream, int32_t form = 0);
  bool save(const char* fileName, int32_t form = 0);
  int32_t getStoredSize() const;

  // Without an id map the id itself; with one the index of the id, 0 when it
  // is not there.
  int32_t indexOf(int32_t id) const;
  // bitmaps[indexOf(id)], null when that is outside the array or empty.
  GFXBitmap* getBitmap(int32_t id) const;
  // Slot k becomes the bitmap with id k (see ExpandIds).
  bool expandIds();

  // Builds an array in memory: takes ownership of the bitmaps (an array of
  // `count` pointers, copied), optional user data of userSize bytes per
  // bitmap (copied) and optional ascending ids (copied). False on bad
  // arguments or lack of memory (the bitmaps are then still the caller's).
  bool assign(GFXBitmap** bitmaps, int32_t count, const uint8_t* userData, int32_t userSize,
              const int32_t* ids);
  void release();
  uint8_t* userDataOf(int32_t index) const {
    return userData ? userData + ptrdiff_t(index) * userSize : nullptr;
  }

  // ---- layout ----
  GFXBitmap** bitmaps;
  uint8_t* userData;
  int32_t* idMap;
  int32_t count;
  int32_t userSize;
};
