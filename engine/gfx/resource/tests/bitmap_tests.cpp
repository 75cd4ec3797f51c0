/*
 * Checks bitmaps and bitmap arrays by the bytes they write and by what those bytes become when
 * read back. Small patterned images go through writeToMemory into a byte vector, where tags and
 * sizes are compared at fixed offsets, then through MemInput into a fresh object. Inputs with
 * false counts, sizes or depths are put together by hand, and the last test changes random bytes
 * in valid files. The pixel pattern makes a swapped row or a shifted column show up as a wrong
 * value. The checks on memory bounds and ownership need a run under ASan to have their full
 * effect.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include <unistd.h>

#include "gfx/resource/bitmap.h"
#include "mem_io.h"

namespace {

// Gives pixel (x, y) the value x + 16 * y + 1, so neighbouring rows and columns differ: (2, 1)
// holds 19 and (1, 2) holds 34. Values repeat once the width passes 16, as (16, 0) equals (0, 1),
// but such rows still differ from each other. Only the visible pixels are set here, not the
// padding at the end of a row.
std::unique_ptr<GFXBitmap> patterned(int w, int h) {
  std::unique_ptr<GFXBitmap> b(GFXBitmap::create(w, h, 8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->row(y)[x] = uint8_t(x + 16 * y + 1);
  return b;
}

// An 8-bit DIB made by hand: rows given top to bottom, stored bottom-up when
// bottomUp, with `colours` table entries (biClrUsed = colours, 0 for 256).
Bytes handDib(int w, const std::vector<Bytes>& rows, bool bottomUp, uint32_t clrUsed, int bitCount = 8,
              uint32_t compression = 0, uint32_t infoSize = 40) {
  // Rows are rounded up to a multiple of 4 bytes: a width of 3 gives 4, a width of 5 gives 8.
  const int pitch = (w + 3) & ~3;
  const uint32_t entries = clrUsed ? clrUsed : 256;
  Bytes b = {'B', 'M'};
  putU32(b, 0);  // size: not consulted
  putU32(b, 0);
  // Offset of the pixel rows: 14 + 40 + 1024 = 1078 with a full table, 14 + 40 + 64 = 118 with 16
  // entries.
  putU32(b, 14 + infoSize + 4 * entries);
  putU32(b, infoSize);
  putU32(b, uint32_t(w));
  // The sign of the height carries the row order: 3 means bottom-up, -3 top-down.
  putU32(b, uint32_t(bottomUp ? int32_t(rows.size()) : -int32_t(rows.size())));
  putU16(b, 1);
  putU16(b, uint16_t(bitCount));
  putU32(b, compression);
  putU32(b, 0);
  putU32(b, 0);
  putU32(b, 0);
  putU32(b, clrUsed);
  putU32(b, 0);
  // Filler for a longer header is non-zero, so a reader that took it for the colour table would
  // get wrong colours. For an infoSize below 40 the usual 40 bytes are still written, and only the
  // size field and the pixel offset reflect the smaller value.
  if (infoSize > 40) b.resize(b.size() + (infoSize - 40), 0xCC);
  // Table entries are blue, green, red, 0, so entry 15 is {15, 30, 45, 0}. The three channels have
  // different factors so that a swap of red and blue is noticed.
  for (uint32_t i = 0; i < entries; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
  for (size_t k = 0; k < rows.size(); ++k) {
    // For bottom-up storage k = 0 picks the last given row, so the top row ends the file.
    const Bytes& r = rows[bottomUp ? rows.size() - 1 - k : k];
    Bytes padded = r;
    padded.resize(pitch, 0);
    b.insert(b.end(), padded.begin(), padded.end());
  }
  return b;
}

// Reads a byte, so that ASan sees an access outside the block.
void touch(const uint8_t* p) {
  // The volatile target keeps the compiler from dropping a read whose value is not used.
  volatile uint8_t v = *p;
  (void)v;
}

// The process id is part of the name, so test processes running at the same time do not overwrite
// each other's files.
std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("gfxres-") + std::to_string(getpid()) + name)).string();
}

}  // namespace

TEST(Bitmap, CreateAndView) {
  std::unique_ptr<GFXBitmap> b(GFXBitmap::create(5, 3, 8));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->stride, 8);
  EXPECT_EQ(b->imageSize, 24);
  EXPECT_TRUE(b->ownsPixels());

  std::unique_ptr<GFXBitmap> parent(GFXBitmap::create(10, 10, 8));
  // The rectangle is left, top, right, bottom with both edges inclusive: columns 2 to 4 give width
  // 3, rows 4 to 5 give height 2. The view keeps the parent's stride of 12, so its imageSize is 2
  // * 12 = 24 although only 3 bytes of each row belong to it.
  std::unique_ptr<GFXBitmap> v(GFXBitmap::makeView(parent.get(), {2, 4, 4, 5}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width, 3);
  EXPECT_EQ(v->height, 2);
  EXPECT_EQ(v->stride, 12);
  EXPECT_EQ(v->pixels, parent->pixels + 4 * 12 + 2);
  EXPECT_EQ(v->imageSize, 24);
  EXPECT_FALSE(v->ownsPixels());
  v.reset();  // does not free the parent's pixels (ASan would tell)
  parent->pixels[0] = 1;

  // In turn: a negative left edge, a right edge of 10 where the last column is 9, a right edge
  // left of the left one, and a bottom edge past row 9.
  for (GFXRect bad : {GFXRect{-1, 0, 2, 2}, GFXRect{0, 0, 10, 2}, GFXRect{3, 0, 2, 2}, GFXRect{0, 5, 2, 10}})
    EXPECT_EQ(GFXBitmap::makeView(parent.get(), bad), nullptr);
  EXPECT_EQ(GFXBitmap::create(-1, 4, 8), nullptr);
  EXPECT_EQ(GFXBitmap::create(4, 4, 7), nullptr);
  EXPECT_EQ(GFXBitmap::create(1 << 16, 1 << 16, 8), nullptr);  // past the size limit
}

TEST(Bitmap, ResourceLayoutAndRoundTrip) {
  auto b = patterned(5, 3);
  // 0x40 lies outside the draw kind; it is set to show that a flag bit of no concern to drawKind
  // survives the round trip.
  b->flags |= GFXBitmap::Transparent | 0x40;
  b->palette = makeFixturePalette(2, 1);
  Bytes out = writeToMemory([&](StreamIO* s) { return b->write(s, 0); });
  const int32_t palSize = b->palette->getStoredSize();
  // 28 is the head chunk with its 8-byte header and 20 bytes of content, then 8 + 24 for the
  // pixels and 8 + palSize for the palette. The outer PBMP header is not counted, hence the 8
  // added in the next check.
  ASSERT_EQ(b->getStoredSize(), 28 + 8 + 24 + 8 + palSize);
  ASSERT_EQ(out.size(), size_t(b->getStoredSize()) + 8);
  EXPECT_EQ(tagAt(out, 0), "PBMP");
  EXPECT_EQ(tagAt(out, 8), "head");
  EXPECT_EQ(getU32(out, 12), 20u);
  // The count covers the chunks that follow head, here PPAL and data, and not head itself.
  EXPECT_EQ(getU32(out, 16), 2u);
  EXPECT_EQ(getU32(out, 20), 5u);
  EXPECT_EQ(getU32(out, 24), 3u);
  EXPECT_EQ(getU32(out, 28), 8u);
  EXPECT_EQ(getU32(out, 32), uint32_t(b->flags));
  EXPECT_EQ(tagAt(out, 36), "PPAL");
  EXPECT_EQ(tagAt(out, 44 + palSize), "data");
  EXPECT_EQ(getU32(out, 48 + palSize), 24u);

  // Without ReadPalette the palette chunk must still be stepped over by its size, because the
  // pixels come after it. Both runs therefore expect the same pixels and the same end position,
  // and differ only in whether a palette is there.
  for (int flags : {0, GFXBitmap::ReadPalette}) {
    SCOPED_TRACE(flags);
    MemInput in(out);
    GFXBitmap r;
    ASSERT_TRUE(r.read(in.get(), flags));
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(r.stride, 8);
    EXPECT_EQ(r.imageSize, 24);
    EXPECT_EQ(r.drawKind(), GFXBitmap::Transparent);
    EXPECT_TRUE(r.ownsPixels());
    EXPECT_EQ(r.flags & 0x40, 0x40);
    EXPECT_EQ(std::memcmp(r.pixels, b->pixels, 24), 0);
    EXPECT_EQ(r.palette != nullptr, flags != 0);
    if (r.palette) {
      EXPECT_EQ(std::memcmp(r.palette->shadeMap, b->palette->shadeMap, b->palette->shadeMapSize()), 0);
    }
    EXPECT_EQ(in->getPosition(), int32_t(out.size()));
  }
}

TEST(Bitmap, ViewIsStoredAtItsOwnPitch) {
  auto parent = patterned(10, 10);
  // The view is 5 pixels wide and is stored with 8-byte rows, while its rows in memory lie 12
  // bytes apart. Copying its imageSize in one piece would keep the wrong pitch, and from offset 8
  // * 12 + 2 = 98 it would run to byte 122 of a 120-byte block.
  std::unique_ptr<GFXBitmap> v(GFXBitmap::makeView(parent.get(), {2, 8, 6, 9}));  // bottom rows
  for (int form : {0, -1}) {
    SCOPED_TRACE(form);
    Bytes out = writeToMemory([&](StreamIO* s) { return v->write(s, form); });
    // getStoredSize describes the resource form only, so the DIB form has no size check here.
    if (form == 0) {
      EXPECT_EQ(out.size(), size_t(v->getStoredSize()) + 8);
    }
    MemInput in(out);
    GFXBitmap r;
    ASSERT_TRUE(r.read(in.get()));
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.stride, 8);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(r.row(y)[x], parent->row(8 + y)[2 + x]);
  }
}

// A view whose rows round up to its parent's stride but start inside a row:
// the last of its rows ends before the parent's pitch does, so it is stored
// row by row and never from past the end of the parent's block.
TEST(Bitmap, ViewAtTheRightEdgeIsStoredFromInsideItsParent) {
  auto parent = patterned(10, 10);  // stride 12, a block of 120 bytes
  // Width 9 rounds up to 12, equal to the parent's stride, so the pitch alone would suggest a
  // single block copy. That copy would start at 8 * 12 + 1 = 97 and take 24 bytes, one more than
  // the block holds, whereas the last real pixel is at 97 + 12 + 8 = 117.
  std::unique_ptr<GFXBitmap> v(GFXBitmap::makeView(parent.get(), {1, 8, 9, 9}));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->stride, 12);
  Bytes out = writeToMemory([&](StreamIO* s) { return v->write(s, 0); });
  EXPECT_EQ(out.size(), size_t(v->getStoredSize()) + 8);
  MemInput in(out);
  GFXBitmap r;
  ASSERT_TRUE(r.read(in.get()));
  ASSERT_EQ(r.width, 9);
  ASSERT_EQ(r.height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(r.row(y)[x], parent->row(8 + y)[1 + x]);
}

TEST(Bitmap, DibRowsAndColourTable) {
  std::vector<Bytes> rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  Bytes file = handDib(3, rows, true, 16);
  MemInput in(file);
  GFXBitmap b;
  ASSERT_TRUE(b.read(in.get(), GFXBitmap::ReadPalette));
  EXPECT_EQ(b.width, 3);
  EXPECT_EQ(b.height, 3);
  EXPECT_EQ(b.stride, 4);
  EXPECT_EQ(b.imageSize, 12);
  EXPECT_TRUE(b.ownsPixels());
  // The file's last stored row (the top one) is row 0.
  EXPECT_EQ(b.row(0)[0], 1);
  EXPECT_EQ(b.row(2)[2], 9);
  ASSERT_TRUE(b.palette);
  EXPECT_EQ(b.palette->entries[15].red, 45);
  EXPECT_EQ(b.palette->entries[15].green, 30);
  EXPECT_EQ(b.palette->entries[15].blue, 15);
  EXPECT_EQ(b.palette->entries[15].flags, GFXPalNoCollapse);
  // Entries beyond the 16 stored ones stay black. The bytes are added as ints, so a sum of 0 means
  // both are 0.
  EXPECT_EQ(b.palette->entries[16].red + b.palette->entries[200].blue, 0);
  EXPECT_EQ(b.palette->entries[200].flags, GFXPalNoCollapse);

  // Top-down rows are kept as they are; without the flag there is no palette.
  MemInput topDown(handDib(3, rows, false, 0));
  GFXBitmap t;
  ASSERT_TRUE(t.read(topDown.get()));
  EXPECT_EQ(t.row(0)[1], 2);
  EXPECT_EQ(t.palette, nullptr);

  // Writing: the standard layout, rows bottom-up; the bitmap is unchanged and
  // reading the file again gives the same pixels.
  GFXBitmap copyBefore;
  Bytes written = writeToMemory([&](StreamIO* s) { return b.write(s, -1); });
  // The written table has 256 entries even though the file that was read had 16: 14 + 40 + 1024 =
  // 1078 bytes come before the 3 rows of 4.
  ASSERT_EQ(written.size(), 1078u + 12);
  EXPECT_EQ(written[0], 'B');
  EXPECT_EQ(written[1], 'M');
  EXPECT_EQ(getU32(written, 2), 1090u);
  EXPECT_EQ(getU32(written, 10), 1078u);
  EXPECT_EQ(getU32(written, 14), 40u);
  EXPECT_EQ(getU32(written, 18), 3u);
  // A positive height, which marks the rows as bottom-up.
  EXPECT_EQ(getU32(written, 22), 3u);
  EXPECT_EQ(getU16(written, 26), 1);
  EXPECT_EQ(getU16(written, 28), 8);
  EXPECT_EQ(getU32(written, 34), 12u);
  // A zero in the colours-used field stands for the full 256 entries.
  EXPECT_EQ(getU32(written, 46), 0u);
  EXPECT_EQ(written[54 + 15 * 4 + 2], 45);  // red of entry 15
  EXPECT_EQ(written[1078], 7);              // bottom row first
  EXPECT_EQ(b.row(0)[0], 1);
  // Apart from the header's size fields and the table length, the file's rows are those read.
  EXPECT_TRUE(std::equal(written.begin() + 1078, written.end(), file.end() - 12));
  MemInput again(written);
  GFXBitmap r;
  ASSERT_TRUE(r.read(again.get()));
  EXPECT_EQ(std::memcmp(r.pixels, b.pixels, 12), 0);

  // Without a palette the table is the grey ramp.
  Bytes grey = writeToMemory([&](StreamIO* s) { return t.write(s, -1); });
  // t was read without ReadPalette, so it has no palette and its table must be made up while
  // writing: entry 77 is {77, 77, 77, 0}.
  EXPECT_EQ(grey[54 + 4 * 77], 77);
  EXPECT_EQ(grey[54 + 4 * 77 + 2], 77);
  EXPECT_EQ(grey[54 + 4 * 77 + 3], 0);

  // A larger header version: its extra bytes are skipped.
  MemInput v5(handDib(3, rows, true, 0, 8, 0, 124));
  GFXBitmap h5;
  // The colour table now starts at 14 + 124 = 138 and the pixels at 1162, so fixed offsets based
  // on a 40-byte header would give wrong pixels.
  ASSERT_TRUE(h5.read(v5.get()));
  EXPECT_EQ(h5.row(1)[1], 5);
}

TEST(Bitmap, MalformedInputFailsCleanly) {
  std::vector<Bytes> rows = {{1, 2, 3}, {4, 5, 6}};
  // The stated chunk count and data size are passed apart from the number of bytes really
  // appended, so that a header can claim more than the file has. The outer PBMP size is computed
  // from the real content and stays right.
  auto pbmp = [](uint32_t count, uint32_t w, uint32_t h, uint32_t depth, int64_t dataSize, size_t dataBytes) {
    Bytes inner;
    Bytes head;
    for (uint32_t v : {count, w, h, depth, 0u}) putU32(head, v);
    putChunk(inner, "head", head);
    putTag(inner, "data");
    putU32(inner, uint32_t(dataSize));
    inner.resize(inner.size() + dataBytes, 7);
    Bytes b;
    putChunk(b, "PBMP", inner);
    return b;
  };
  Bytes dibZeroWidth = handDib(3, rows, true, 0);
  // Byte 18 is the low byte of the little-endian width, so 3 becomes 0.
  dibZeroWidth[18] = 0;
  Bytes dibHuge = handDib(3, rows, true, 0);
  dibHuge[21] = 0x7F;  // width 0x7F000003
  Bytes dibHugeTable = handDib(3, rows, true, 0);
  dibHugeTable[49] = 0x10;  // biClrUsed 0x1000
  Bytes dibShort = handDib(3, rows, true, 0);
  // Leaves one byte of the last stored row, so the headers and the colour table are whole and the
  // failure comes only at the pixels.
  dibShort.resize(dibShort.size() - 3);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The cases differ in where reading has to stop. With 10 x 10 pixels at 8 bits, for example, the
  // rows need 12 * 10 = 120 bytes and the data chunk has 50.
  std::vector<Case> cases = {
      {"empty", {}},
      {"data smaller than the rows", pbmp(1, 10, 10, 8, 50, 50)},
      {"no data chunk", pbmp(0, 4, 4, 8, 0, 0)},
      {"data past the end", pbmp(1, 4, 4, 8, 0x7FFFFFF0, 64)},
      {"data size over 4 GiB of the word", pbmp(1, 4, 4, 8, 0xFFFFFFFF, 16)},
      {"count past the chunks", pbmp(3, 2, 2, 8, 8, 8)},
      {"negative width", pbmp(1, 0x80000000u, 2, 8, 16, 16)},
      {"odd depth", pbmp(1, 2, 2, 5, 16, 16)},
      // 4 x 0x7FFFFFFF x 0x7FFFFFFC bytes do not fit a 64-bit product.
      {"rows x pitch past 64 bits", pbmp(1, 0x7FFFFFFCu, 0x7FFFFFFFu, 32, 16, 16)},
      {"dib zero width", dibZeroWidth},
      {"dib zero height", handDib(3, {}, true, 0)},
      {"dib huge width", dibHuge},
      {"dib colour table past the end", dibHugeTable},
      {"dib 4 bits", handDib(3, rows, true, 16, 4)},
      {"dib 24 bits", handDib(3, rows, true, 0, 24)},
      {"dib compressed", handDib(3, rows, true, 0, 8, 1)},
      {"dib short header", handDib(3, rows, true, 0, 8, 0, 12)},
      {"dib rows cut", dibShort},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemInput in(c.bytes);
    GFXBitmap b;
    // A failed read must leave the object empty, even if a usable palette or width came before the
    // bad part.
    EXPECT_FALSE(b.read(in.get(), GFXBitmap::ReadPalette));
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.palette, nullptr);
    EXPECT_EQ(b.width, 0);
  }
  // Every cut of a bitmap with a palette fails.
  auto full = patterned(9, 7);
  full->palette = makeFixturePalette(1, 1);
  Bytes whole = writeToMemory([&](StreamIO* s) { return full->write(s, 0); });
  // Cuts at every byte up to 80, which takes in the outer, head and palette chunk headers, then at
  // every 97th to keep the run short. The full length is never reached, as it would succeed.
  for (size_t cut = 0; cut < whole.size(); cut += (cut < 80 ? 1 : 97)) {
    MemInput in(Bytes(whole.begin(), whole.begin() + cut));
    EXPECT_FALSE(GFXBitmap().read(in.get(), GFXBitmap::ReadPalette)) << cut;
  }
}

TEST(BitmapArray, IdsIndexAndExpand) {
  std::vector<GFXBitmap*> bms;
  // The widths 4, 5 and 6 tell later which stored bitmap ended up in which slot.
  for (int i = 0; i < 3; ++i) bms.push_back(patterned(4 + i, 2).release());
  const int32_t ids[3] = {3, 7, 9};
  // Two bytes per bitmap, in the order of the bitmaps: {1, 2}, {3, 4}, {5, 6}.
  const uint8_t user[6] = {1, 2, 3, 4, 5, 6};
  GFXBitmapArray a;
  ASSERT_TRUE(a.assign(bms.data(), 3, user, 2, ids));
  EXPECT_EQ(a.indexOf(7), 1);
  // An unknown id gives index 0, the same as the first id, so the result alone does not tell
  // whether the id exists.
  EXPECT_EQ(a.indexOf(8), 0);
  EXPECT_EQ(a.getBitmap(9)->width, 6);

  Bytes out = writeToMemory([&](StreamIO* s) { return a.write(s, 0); });
  // 16 for the head chunk, 8 + 6 for the user data and 8 + 12 for three 4-byte ids; each bitmap
  // then adds its content and an 8-byte header.
  int64_t expected = 16 + (8 + 6) + (8 + 12);
  for (auto* b : bms) expected += 8 + b->getStoredSize();
  EXPECT_EQ(a.getStoredSize(), expected);
  ASSERT_EQ(out.size(), size_t(expected) + 8);
  EXPECT_EQ(tagAt(out, 0), "PBMA");
  EXPECT_EQ(getU32(out, 16), 5u);  // 3 bitmaps, user, rmap
  EXPECT_EQ(getU32(out, 20), 3u);
  EXPECT_EQ(tagAt(out, 24), "user");
  EXPECT_EQ(tagAt(out, 38), "rmap");

  MemInput in(out);
  GFXBitmapArray r;
  ASSERT_TRUE(r.read(in.get(), 0));
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.userSize, 2);
  EXPECT_EQ(r.indexOf(9), 2);
  EXPECT_EQ(r.userDataOf(1)[1], 4);

  MemInput in2(out);
  GFXBitmapArray e;
  ASSERT_TRUE(e.read(in2.get(), GFXBitmapArray::ExpandIds));
  // Expanding makes the id the slot number, so the highest id, 9, leads to 10 slots and the id map
  // is no longer needed. User data moves along with its bitmap: slot 7 has {3, 4}, and unused
  // slots have a null bitmap and zeroed user data.
  EXPECT_EQ(e.count, 10);
  EXPECT_EQ(e.idMap, nullptr);
  EXPECT_EQ(e.indexOf(7), 7);
  ASSERT_TRUE(e.getBitmap(7));
  EXPECT_EQ(e.getBitmap(7)->width, 5);  // the second stored bitmap
  EXPECT_EQ(e.getBitmap(8), nullptr);
  EXPECT_EQ(e.userDataOf(7)[0], 3);
  EXPECT_EQ(e.userDataOf(8)[0], 0);
  EXPECT_EQ(e.getBitmap(12), nullptr);  // outside the array

  // An expanded array is written compactly with its slots as ids.
  Bytes again = writeToMemory([&](StreamIO* s) { return e.write(s, 0); });
  EXPECT_EQ(again.size(), size_t(e.getStoredSize()) + 8);
  MemInput in3(again);
  GFXBitmapArray back;
  ASSERT_TRUE(back.read(in3.get(), 0));
  // The seven empty slots are not stored; slots 3, 7 and 9 come back as ids at indices 0, 1 and 2.
  EXPECT_EQ(back.count, 3);
  EXPECT_EQ(back.indexOf(9), 2);
  EXPECT_EQ(back.userDataOf(2)[1], 6);
}

TEST(BitmapArray, ChunkOrderBrokenEntriesAndBadInput) {
  auto b0 = patterned(3, 3), b1 = patterned(2, 2);
  Bytes bm0 = writeToMemory([&](StreamIO* s) { return b0->write(s, 0); });
  Bytes bm1 = writeToMemory([&](StreamIO* s) { return b1->write(s, 0); });
  Bytes broken = bm1;
  // The depth sits at 28: the 8-byte PBMP header, the 8-byte head header, then count, width and
  // height.
  broken[8 + 8 + 4 * 3] = 0x40;  // bitDepth 64: cannot be read
  // The chunk count is given by the caller and not taken from parts, so a case can state a false
  // one. Like in a bitmap, head itself is not counted.
  auto array = [&](uint32_t chunks, uint32_t n, const std::vector<Bytes>& parts) {
    Bytes inner;
    Bytes head;
    putU32(head, chunks);
    putU32(head, n);
    putChunk(inner, "head", head);
    for (auto& p : parts) inner.insert(inner.end(), p.begin(), p.end());
    Bytes b;
    putChunk(b, "PBMA", inner);
    return b;
  };
  Bytes rmap;
  putChunk(rmap, "rmap", Bytes{4, 0, 0, 0, 9, 0, 0, 0});
  Bytes user;
  // Two bytes for two bitmaps, which makes the user size 1.
  putChunk(user, "user", Bytes{10, 11});
  {  // rmap before user before the bitmaps; a broken bitmap leaves an empty slot
    MemInput in(array(4, 2, {rmap, user, broken, bm0}));
    GFXBitmapArray a;
    ASSERT_TRUE(a.read(in.get(), 0));
    EXPECT_EQ(a.count, 2);
    // The unreadable bitmap keeps its place. If it were dropped, the 3 x 3 bitmap would move to
    // slot 0 and answer to id 4 instead of 9.
    EXPECT_EQ(a.bitmaps[0], nullptr);
    ASSERT_TRUE(a.bitmaps[1]);
    EXPECT_EQ(a.bitmaps[1]->width, 3);
    EXPECT_EQ(a.indexOf(9), 1);
    EXPECT_EQ(a.userSize, 1);
    EXPECT_EQ(a.getBitmap(5), nullptr);  // unknown id: the first slot, empty
  }
  Bytes descending;
  putChunk(descending, "rmap", Bytes{9, 0, 0, 0, 4, 0, 0, 0});
  Bytes shortMap;
  // Two ids need 8 bytes, and this map has 3.
  putChunk(shortMap, "rmap", Bytes{9, 0, 0});
  Bytes cut = array(2, 2, {bm0, bm1});
  // Ends the file inside the last bitmap. Unlike a bitmap that is complete but unreadable, this
  // makes the whole array fail.
  cut.resize(cut.size() - 5);
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t flags;
  };
  std::vector<Case> cases = {
      {"count past the chunks", array(4, 2, {bm0, bm1}), 0},
      {"huge count", array(1, 0x7FFFFFFF, {bm0}), 0},
      {"short id map", array(3, 2, {shortMap, bm0, bm1}), 0},
      {"descending ids expanded", array(3, 2, {descending, bm0, bm1}), GFXBitmapArray::ExpandIds},
      {"cut", cut, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemInput in(c.bytes);
    GFXBitmapArray a;
    EXPECT_FALSE(a.read(in.get(), c.flags));
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.bitmaps, nullptr);
  }
}

TEST(Bitmap, FilesAndOtherReaders) {
  auto b = patterned(37, 11);  // odd width: padded rows
  b->palette = makeFixturePalette(1, 1);
  const std::string dib = tempPath("-t.bmp"), res = tempPath("-t.pbm");
  ASSERT_TRUE(b->save(dib.c_str(), -1));
  ASSERT_TRUE(b->save(res.c_str(), 0));
  // Saving again over a longer file truncates it.
  ASSERT_TRUE(b->save(dib.c_str(), -1));
  // Rows of 37 pixels take 40 bytes. An exact size also shows that nothing is left behind the last
  // row.
  EXPECT_EQ(std::filesystem::file_size(dib), 1078u + 40 * 11);
  std::unique_ptr<GFXBitmap> d(GFXBitmap::fromFile(dib.c_str(), GFXBitmap::ReadPalette));
  std::unique_ptr<GFXBitmap> r(GFXBitmap::fromFile(res.c_str(), GFXBitmap::ReadPalette));
  ASSERT_TRUE(d && r);
  for (int y = 0; y < 11; ++y) {
    // Compares the 37 visible pixels and leaves out the 3 padding bytes.
    EXPECT_EQ(std::memcmp(d->row(y), b->row(y), 37), 0);
    EXPECT_EQ(std::memcmp(r->row(y), b->row(y), 37), 0);
  }
  EXPECT_EQ(d->palette->entries[100].green, b->palette->entries[100].green);
  EXPECT_EQ(GFXBitmap::fromFile(tempPath("-missing").c_str()), nullptr);

  // An image program that is not ours reads the DIB as the same pixels.
  if (std::system("command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick") == 0) {
    const std::string txt = tempPath("-t.txt");
    std::string cmd = "convert '" + dib + "' -depth 8 txt:'" + txt + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::FILE* f = std::fopen(txt.c_str(), "r");
    ASSERT_TRUE(f);
    char line[256];
    int checked = 0;
    while (std::fgets(line, sizeof line, f)) {
      int x, y, rr, gg, bb;
      // Lines that do not hold a position and three channels, such as the heading of the text
      // output, are passed over.
      if (std::sscanf(line, "%d,%d: (%d,%d,%d", &x, &y, &rr, &gg, &bb) != 5) continue;
      const GFXPaletteEntry& e = b->palette->entries[b->row(y)[x]];
      ASSERT_EQ(rr, e.red) << x << "," << y;
      ASSERT_EQ(gg, e.green);
      ASSERT_EQ(bb, e.blue);
      ++checked;
    }
    std::fclose(f);
    // Without this count the test would pass if no line at all could be parsed.
    EXPECT_EQ(checked, 37 * 11);
    std::remove(txt.c_str());
  } else {
    GTEST_LOG_(INFO) << "ImageMagick not installed: other-reader check skipped";
  }
  std::remove(dib.c_str());
  std::remove(res.c_str());
}

TEST(Resources, CorruptedFilesAreReadSafely) {
  // Valid files of every form with random bytes changed: a read either fails
  // or gives an object whose pixels cover its rows (ASan checks the rest).
  auto b = patterned(6, 5);
  b->palette = makeFixturePalette(1, 1);
  std::vector<GFXBitmap*> parts = {patterned(3, 2).release(), patterned(5, 1).release()};
  const int32_t ids[2] = {2, 6};
  const uint8_t user[4] = {1, 2, 3, 4};
  GFXBitmapArray arr;
  ASSERT_TRUE(arr.assign(parts.data(), 2, user, 2, ids));
  const std::vector<Bytes> files = {
      writeToMemory([&](StreamIO* s) { return b->write(s, 0); }),
      writeToMemory([&](StreamIO* s) { return b->write(s, -1); }),
      writeToMemory([&](StreamIO* s) { return b->palette->write(s, 0); }),
      writeToMemory([&](StreamIO* s) { return b->palette->write(s, -1); }),
      writeToMemory([&](StreamIO* s) { return arr.write(s, 0); }),
  };
  // The fixed seed repeats the same changes on every run with the same number of rounds. The
  // generator is shared by the files, so another number of rounds changes what the later files
  // get.
  std::mt19937 rng(1234);
  const char* env = std::getenv("GFXRES_CORRUPTION_ROUNDS");  // more for a longer search
  const int rounds = env ? std::atoi(env) : 1000;
  auto covered = [](const GFXBitmap& m) {
    // The product is formed in 64 bits, because a height and stride from a damaged header could
    // overflow 32 bits and make a too small block look sufficient.
    return m.width == 0 || m.height == 0 || int64_t(m.imageSize) >= int64_t(m.height) * m.stride;
  };
  for (size_t f = 0; f < files.size(); ++f) {
    for (int round = 0; round < rounds; ++round) {
      Bytes bytes = files[f];
      const int changes = 1 + int(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        // Mostly the headers and sizes near the front, sometimes anywhere.
        size_t at = rng() % 4 ? rng() % std::min<size_t>(bytes.size(), 96) : rng() % bytes.size();
        // Two times in three the byte becomes random; otherwise its top bit is flipped, which in
        // the last byte of a little-endian size or width turns a small positive number negative.
        bytes[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(bytes[at] ^ 0x80);
      }
      {
        // The same bytes go to the bitmap, palette and array readers in turn, whatever form they
        // came from, so each reader also meets files of the wrong kind.
        MemInput in(bytes);
        GFXBitmap m;
        if (m.read(in.get(), GFXBitmap::ReadPalette)) {
          EXPECT_TRUE(covered(m));
          // Reads the far end of the last row, the first place to fall outside if the block were
          // smaller than the sizes claim.
          if (m.height > 0 && m.width > 0) touch(m.row(m.height - 1) + m.width - 1);
        }
      }
      {
        MemInput in(bytes);
        GFXPalette p;
        if (p.read(in.get()) && p.shadeMap) touch(p.shadeMap + p.shadeMapSize() - 1);
      }
      {
        MemInput in(bytes);
        GFXBitmapArray a;
        if (a.read(in.get(), GFXBitmap::ReadPalette | GFXBitmapArray::ExpandIds))
          for (int32_t i = 0; i < a.count; ++i)
            if (a.bitmaps[i]) {
              // Slots can be null here, from gaps between expanded ids or from bitmaps that could
              // not be read, so only filled ones are checked.
              EXPECT_TRUE(covered(*a.bitmaps[i]));
            }
      }
    }
  }
}
