// Decoder behaviour: the three methods, runs, LZSS, files and frames.
#include <gtest/gtest.h>

#include <string>

#include "vmd_test_util.h"

using namespace vmdtest;
using Bytes = std::vector<uint8_t>;

namespace {

// Decodes one part on a 6 x 3 canvas filled with '.', and returns the rows
// as a string ("......|......|......").
std::string drawPart(const Bytes& data, int x, int y, int w, int h, int bpp = 1, bool bottomUp = false) {
  // The text is built through at(), which undoes the row order, so it reads from the top row down
  // for either layout. The inner loop runs over the stride, so a canvas with two bytes per pixel
  // gives 12 characters a row instead of 6.
  GuardedCanvas c(6, 3, bpp, bottomUp, '.');
  decodeVideoPart(c.fb, x, y, w, h, data.data(), data.size());
  EXPECT_TRUE(c.guardsIntact());
  std::string s;
  for (int r = 0; r < 3; ++r) {
    if (r) s += '|';
    for (int i = 0; i < c.fb.stride; ++i) s += (char)c.at(i, r);
  }
  return s;
}

// The call below multiplies x by bpp, so x is in pixels here, while w goes through unchanged and
// must already be in bytes.
struct MethodCase {
  const char* name;
  Bytes data;
  int x, y, w, h, bpp;
  const char* expect;
};

TEST(VmdMethods, DrawsEachCodingAsDescribed) {
  Buffers buffers;
  // In methods 1 and 3 a code below 0x80 skips code + 1 bytes and a higher one copies its low
  // seven bits plus 1: 0x01 skips two, 0x81 copies two, which fills a row of four. In method 3,
  // 0xFF after a copy code opens a run block of that many bytes: 0x85 makes six, filled by
  // repeating the pair x, y three times.
  const MethodCase cases[] = {
      {"m1 skip then copy", {1, 0x01, 0x81, 'a', 'b', 0x83, 'c', 'd', 'e', 'f'}, 0, 0, 4, 2, 1,
       "..ab..|cdef..|......"},
      {"m1 copy stops a row once width is reached", {1, 0x82, 'a', 'b', 'c', 0x80, 'd'}, 1, 1, 3, 2, 1,
       "......|.abc..|.d...."},
      {"m1 long skip covers the row", {1, 0x7F, 0x80, 'z'}, 2, 0, 3, 2, 1, "......|..z...|......"},
      {"m2 raw rows", {2, 'a', 'b', 'c', 'd', 'e', 'f'}, 2, 1, 2, 3, 1, "......|..ab..|..cd.."},
      {"m3 copy of one byte that is not a run", {3, 0x80, 'q', 0x81, 'r', 's'}, 0, 0, 3, 1, 1, "qrs...|......|......"},
      {"m3 run block with pairs", {3, 0x85, 0xFF, 3, 'x', 'y'}, 0, 2, 6, 1, 1, "......|......|xyxyxy"},
      {"m3 run block odd count with literal units", {3, 0x84, 0xFF, 'L', 0x82, 'a', 'b', 'c', 'd'}, 1, 0, 5, 1, 1,
       ".Labcd|......|......"},
      {"m3 skip then run then copy", {3, 0x00, 0x83, 0xFF, 2, 'm', 'm', 0x80, 'e'}, 0, 1, 6, 1, 1,
       "......|.mmmme|......"},
      {"16-bit pixels use byte counts", {1, 0x01, 0x83, 'A', 'a', 'B', 'b'}, 0, 0, 6, 1, 2,
       "..AaBb......|............|............"},
      {"unknown method draws nothing", {4, 'a', 'b'}, 0, 0, 2, 1, 1, "......|......|......"},
      {"bottom-up canvas", {2, 'a', 'b', 'c', 'd'}, 0, 0, 2, 2, 1, "ab....|cd....|......"},
  };
  for (const auto& c : cases) {
    // The case name selects the row order, so this string and the one in the table have to stay
    // the same.
    bool bottomUp = std::string(c.name) == "bottom-up canvas";
    EXPECT_EQ(drawPart(c.data, c.x * c.bpp, c.y, c.w, c.h, c.bpp, bottomUp), c.expect) << c.name;
  }
}

TEST(VmdMethods, BottomUpCanvasStoresTheTopRowLast) {
  // The pixels are read directly here because at() would hide the storage order. With three rows
  // of two bytes, picture row 0 lies at bytes 4 and 5, row 1 at 2 and 3, and the undrawn row 2 at
  // 0 and 1.
  GuardedCanvas c(2, 3, 1, true, 0);
  Bytes data = {2, 1, 2, 3, 4};
  decodeVideoPart(c.fb, 0, 0, 2, 2, data.data(), data.size());
  // Memory order: bottom picture row first.
  EXPECT_EQ(c.fb.pixels[4], 1);
  EXPECT_EQ(c.fb.pixels[5], 2);
  EXPECT_EQ(c.fb.pixels[2], 3);
  EXPECT_EQ(c.fb.pixels[0], 0);
}

struct RunCase {
  const char* name;
  Bytes source;
  int count;
  Bytes expect;
  size_t consumed;
};

TEST(VmdRuns, ExpandRunsTable) {
  // After the marker, an odd count takes one literal byte; the rest is made of pairs. A code below
  // 0x80 repeats the next pair that many times, and a higher one copies its low seven bits' worth
  // of pairs. In the mixed case 1 + 2 + 4 bytes come out, and 1 + 1 + 3 + 3 source bytes are used.
  const RunCase cases[] = {
      {"pair run", {0xFF, 3, 'a', 'b'}, 6, {'a', 'b', 'a', 'b', 'a', 'b'}, 4},
      {"odd count starts with a literal", {0xFF, 'z', 2, 'c', 'c'}, 5, {'z', 'c', 'c', 'c', 'c'}, 5},
      {"literal units", {0xFF, 0x82, '1', '2', '3', '4'}, 4, {'1', '2', '3', '4'}, 6},
      {"mixed", {0xFF, 'o', 0x81, 'p', 'q', 2, 'r', 's'}, 7, {'o', 'p', 'q', 'r', 's', 'r', 's'}, 8},
      {"count of one is only the literal", {0xFF, 'k', 0x81, 'x', 'y'}, 1, {'k'}, 2},
  };
  for (const auto& c : cases) {
    // The four spare bytes are offered to expandRuns as room, so it has to stop because of the
    // count and not because the destination is full.
    Bytes out(c.expect.size() + 4, '.');
    size_t used = expandRuns(out.data(), out.size(), c.source.data(), c.source.size(), c.count);
    EXPECT_EQ(used, c.consumed) << c.name;
    Bytes head(out.begin(), out.begin() + c.expect.size());
    EXPECT_EQ(head, c.expect) << c.name;
    for (size_t i = c.expect.size(); i < out.size(); ++i) EXPECT_EQ(out[i], '.') << c.name;
  }
}

// Least significant byte first, the order in which the stream stores its size and marker.
Bytes u32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(VmdLzss, NormalExtendedAndEarlyStop) {
  struct Case {
    const char* name;
    Bytes source;
    Bytes expect;
  };
  // Normal form: ring starts at 0xFEE; "abc" then a reference back to it
  // (offset 0xFEE, length 3 + 3 = 6 gives "abcabc").
  const Bytes normal = cat({u32(9), {0x07, 'a', 'b', 'c', 0xEE, 0xF3}});
  // A reference to the initial fill gives spaces (offset 0, length 4).
  const Bytes spaces = cat({u32(5), {0x01, 'x', 0x00, 0x01}});
  // Extended form: ring starts at 0x111; length nibble 15 plus a byte.
  const Bytes extended = cat({u32(1 + 30), u32(kLzssExtendedMagic), {0x01, 'q', 0x11, 0x1F, 12}});
  // Output size reached after the second item of a flag byte that announces
  // eight literals: the rest is not read.
  const Bytes early = cat({u32(2), {0xFF, 'm', 'n', 'o', 'p'}});
  // Flag bits are taken from the lowest up, 1 for a literal and 0 for a reference, so 0x07 means
  // three literals and then a reference. A reference may run into bytes it has just produced: in
  // the extended case it starts at the single q and repeats it 15 + 3 + 12 = 30 times.
  const Case cases[] = {
      {"normal", normal, {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}},
      {"initial spaces", spaces, {'x', ' ', ' ', ' ', ' '}},
      {"extended", extended, Bytes(31, 'q')},
      {"stop inside a flag byte", early, {'m', 'n'}},
  };
  for (const auto& c : cases) {
    // The room exceeds the longest expected output, 31 bytes, so the size field ends the unpacking
    // and out[n] is a valid byte to check.
    Bytes out(64, '.');
    uint32_t n = unpackLzss(c.source.data(), c.source.size(), out.data(), out.size());
    ASSERT_EQ(n, c.expect.size()) << c.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expect) << c.name;
    EXPECT_EQ(out[n], '.') << c.name;
  }
}

TEST(VmdLzss, PackedPartDecodesLikeThePlainOne) {
  // The packed part is unpacked into the global unpackBuffer, which has to exist before
  // decodeVideoPart is called.
  Buffers buffers;
  Bytes plain = {2, 'a', 'b', 'c', 'a', 'b', 'c'};
  // The high bit of the method byte marks method 2 data as packed. The size of 6 leaves out the
  // method byte, and the low nibble 0 of the last byte gives a reference of three bytes, the
  // second "abc".
  Bytes packed = cat({{0x82}, u32(6), {0x07, 'a', 'b', 'c', 0xEE, 0xF0}});
  GuardedCanvas a(3, 2, 1, false), b(3, 2, 1, false);
  decodeVideoPart(a.fb, 0, 0, 3, 2, plain.data(), plain.size());
  decodeVideoPart(b.fb, 0, 0, 3, 2, packed.data(), packed.size());
  EXPECT_EQ(a.picture(), b.picture());
  // Two untouched canvases would also compare equal, so one drawn byte is checked as well.
  EXPECT_EQ(b.at(0, 1), 'a');
}

// A file of 8 x 8 pixels whose frames each fill one row with a raw part.
FileSpec rowFrames(int frames) {
  FileSpec f;
  for (int i = 0; i < frames; ++i) {
    PartSpec p;
    p.left = 0, p.right = 7, p.top = i, p.bottom = i;
    // The method byte and eight pixels make each part 9 bytes long, which the seek test uses to
    // work out file positions. The value 10 + i shows which frame's data was drawn.
    p.data = {2};
    for (int k = 0; k < 8; ++k) p.data.push_back((uint8_t)(10 + i));
    f.frames.push_back({p});
  }
  return f;
}

TEST(VmdFileTest, OpenReadsHeaderTablesAndPalette) {
  FileSpec layout = rowFrames(3);
  // The negative y checks that the position is read as signed. Flag 0x04 alone gives pixel mode 3,
  // and together with 0x08, further down, mode 2.
  layout.x = 5, layout.y = -2, layout.flags = 0x04;
  Bytes file = layout.build();
  GuardedCanvas c(8, 8, 2, true);
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->headerSize, 814);
  EXPECT_EQ(v->pixelMode, 3);
  EXPECT_EQ(v->frameCount, 3);
  EXPECT_EQ(v->x, 5);
  EXPECT_EQ(v->y, -2);
  EXPECT_EQ(v->partsPerFrame, 1);
  EXPECT_EQ(v->framePart(2, 0)->top, 2);
  // The builder stores i % 64 at palette byte i, and each entry takes three bytes, so entry 1
  // begins at byte 3 and the blue of entry 255 is byte 767.
  EXPECT_EQ(paletteRed[1], 3);
  EXPECT_EQ(paletteGreen[1], 4);
  EXPECT_EQ(paletteBlue[255], (765 + 2) % 64);
  EXPECT_EQ(v->currentFrame, 0);
  closeVmd(v);

  layout.flags = 0x0C;
  file = layout.build();
  v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pixelMode, 2);
  closeVmd(v);
}

TEST(VmdFileTest, SequentialFramesDoNotSeekAndOthersDo) {
  Buffers buffers;
  FileSpec layout = rowFrames(3);
  Bytes file = layout.build();
  // Frame 1's index entry points at frame 2's data: only a seek uses it.
  layout.framePositionOverride = {-1, 816 + 9 + 9, -1};
  // Data starts at 816, after the 2 + 814 header bytes, and two 9-byte parts put frame 2 at 834.
  // The file is built again because build() returns bytes that don't follow later changes to the
  // layout.
  file = layout.build();
  GuardedCanvas c(8, 8, 1, false);
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  decodeFrame(v, 0);
  decodeFrame(v, 1);  // sequential: the bytes right after frame 0
  EXPECT_EQ(c.at(0, 1), 11);
  EXPECT_EQ(v->currentFrame, 2);
  // The rectangle still comes from frame 1's part record, so frame 2's value 12 lands in row 1.
  decodeFrame(v, 1);  // not the next frame: seeks through the index
  EXPECT_EQ(c.at(0, 1), 12);
  // Decoding frame 1 left currentFrame at 2, so frame 2 would count as sequential. Going through
  // frame 0 sets it to 1 and makes the next call a real jump; without a seek that call would draw
  // 11.
  decodeFrame(v, 0);  // back to the start
  decodeFrame(v, 2);  // a jump forward also seeks
  EXPECT_EQ(c.at(0, 2), 12);
  EXPECT_EQ(v->currentFrame, 3);
  closeVmd(v);
}

TEST(VmdFileTest, MoveShiftsEveryVideoPart) {
  Buffers buffers;
  FileSpec layout = rowFrames(2);
  layout.x = 0, layout.y = 0;
  Bytes file = layout.build();
  GuardedCanvas c(16, 16, 1, false);
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  // The arguments are the new position, and the parts shift by its difference from the old one.
  // The second call therefore adds 1 and 1, not 5 and 7: frame 1's top goes from 1 to 7 and then
  // to 8.
  moveVmd(v, 4, 6);
  moveVmd(v, 5, 7);  // moves are relative to the current place
  EXPECT_EQ(v->x, 5);
  EXPECT_EQ(v->y, 7);
  EXPECT_EQ(v->framePart(1, 0)->left, 5);
  EXPECT_EQ(v->framePart(1, 0)->right, 12);
  EXPECT_EQ(v->framePart(1, 0)->top, 8);
  decodeFrame(v, 0);
  EXPECT_EQ(c.at(5, 7), 10);
  EXPECT_EQ(c.at(4, 7), 0);
  EXPECT_EQ(dirtyRect.left, 5);
  EXPECT_EQ(dirtyRect.right, 12);
  EXPECT_EQ(dirtyRect.top, 7);
  EXPECT_EQ(dirtyRect.bottom, 7);
  closeVmd(v);
}

TEST(VmdFileTest, DirtyRectCoversEveryVideoPartAndSkipsOthers) {
  Buffers buffers;
  FileSpec layout;
  layout.partsPerFrame = 5;
  PartSpec empty;  // a video part of size 0 still counts
  empty.left = 1, empty.top = 0, empty.right = 2, empty.bottom = 1;
  PartSpec sound;
  // Its four bytes must be passed over, or the next part would start at 0xDE. Its default
  // rectangle at 0, 0 would pull the dirty rectangle's left edge to 0 if it were counted.
  sound.type = 1;
  sound.data = {0xDE, 0xAD, 0xBE, 0xEF};
  PartSpec pix;
  pix.left = 5, pix.top = 4, pix.right = 6, pix.bottom = 4;
  pix.data = {2, 'p', 'q'};
  PartSpec end;
  end.type = 0;
  PartSpec after;  // after the end record: never looked at
  after.left = 0, after.top = 0, after.right = 7, after.bottom = 7;
  after.data = {2, 'X', 'X'};
  layout.frames = {{empty, sound, pix, end, after}};
  Bytes file = layout.build();
  GuardedCanvas c(8, 8, 1, false, '.');
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  decodeFrame(v, 0);
  // The union of columns 1 to 2, rows 0 to 1, with columns 5 to 6, row 4. Including the part after
  // the end record would give 0 to 7 both ways.
  EXPECT_EQ(dirtyRect.left, 1);
  EXPECT_EQ(dirtyRect.top, 0);
  EXPECT_EQ(dirtyRect.right, 6);
  EXPECT_EQ(dirtyRect.bottom, 4);
  EXPECT_EQ(c.at(5, 4), 'p');
  EXPECT_EQ(c.at(6, 4), 'q');
  EXPECT_EQ(c.at(0, 0), '.');
  closeVmd(v);
}

TEST(VmdFileTest, PartBelowTheCanvasIsCutButNotItsDirtyRect) {
  Buffers buffers;
  FileSpec layout;
  PartSpec p;
  p.left = 0, p.right = 1, p.top = 2, p.bottom = 5;
  p.data = {2, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  layout.frames = {{p}};
  Bytes file = layout.build();
  for (bool bottomUp : {false, true}) {
    GuardedCanvas c(2, 4, 1, bottomUp, '.');
    VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
    ASSERT_NE(v, nullptr);
    decodeFrame(v, 0);
    EXPECT_TRUE(c.guardsIntact());
    // Rows 2 and 3 take the first four bytes and the other two rows are dropped. The dirty
    // rectangle keeps the part's own bottom, 5, so whoever uses it has to allow for values beyond
    // the canvas.
    EXPECT_EQ(c.picture(), (Bytes{'.', '.', '.', '.', 'a', 'b', 'c', 'd'}));
    EXPECT_EQ(dirtyRect.bottom, 5);
    closeVmd(v);
  }
}

TEST(VmdFileTest, TwoBytePixelsDoubleTheRectangle) {
  Buffers buffers;
  FileSpec layout;
  layout.flags = 0x04;
  PartSpec p;
  p.left = 1, p.right = 2, p.top = 1, p.bottom = 1;
  p.data = {2, 1, 2, 3, 4};
  layout.frames = {{p}};
  Bytes file = layout.build();
  GuardedCanvas c(4, 2, 2, true);
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  ASSERT_NE(v, nullptr);
  decodeFrame(v, 0);
  // Pixel 1 of row 1 begins at byte 8 + 2 = 10, and two pixels take four bytes. The dirty
  // rectangle stays in pixels.
  EXPECT_EQ(c.picture(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(dirtyRect.left, 1);
  EXPECT_EQ(dirtyRect.right, 2);
  closeVmd(v);
}

TEST(VmdPool, RoundsLimitsAndIgnoresStrangers) {
  std::vector<void*> blocks;
  void* first = poolAlloc(0);
  ASSERT_NE(first, nullptr);
  blocks.push_back(first);
  // The assertion inside the loop also ends it if the pool never reports being full. The count is
  // an upper bound because blocks held elsewhere would take slots too.
  while (void* b = poolAlloc(40)) {
    blocks.push_back(b);
    ASSERT_LE(blocks.size(), 100u);
  }
  EXPECT_LE(blocks.size(), 100u);  // the table is full at 100 live blocks
  int local = 0;
  poolFree(&local);    // not from the pool: ignored
  poolFree(nullptr);
  // Releasing one block opens a slot in the full table, which the next allocation needs.
  poolFree(blocks.back());
  blocks.pop_back();
  void* again = poolAlloc(64);
  EXPECT_NE(again, nullptr);
  blocks.push_back(again);
  for (void* b : blocks) poolFree(b);
}

}  // namespace
