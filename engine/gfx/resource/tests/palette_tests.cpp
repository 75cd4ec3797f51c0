/*
 * Checks a 256-colour palette from four sides: its layout in memory, its chunked file form in both
 * directions, its nearest-colour search, and the shade, translucency and colour tables derived
 * from its entries. The format tests either write a palette into memory and compare bytes at fixed
 * offsets, or assemble a file by hand and read it through a memory stream. Small builders make
 * chunk contents only; putChunk adds the tag and size, and container wraps the result once more.
 * Search and map results are compared with a plain linear scan that serves as the reference. Each
 * test builds its own palettes, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gfx/resource/palette.h"
#include "mem_io.h"

namespace {

// The multipliers are odd, so each of red, green and blue takes 256 different values over the 256
// indices. An entry that lands in the wrong slot therefore shows up even when only one channel is
// compared.
GFXPaletteEntry entryOf(int i) { return {uint8_t(i * 7 + 3), uint8_t(i * 13 + 5), uint8_t(i * 29 + 1), uint8_t(i & 7)}; }

std::unique_ptr<GFXPalette> numberedPalette() {
  GFXPaletteEntry e[256];
  for (int i = 0; i < 256; ++i) e[i] = entryOf(i);
  return std::make_unique<GFXPalette>(e);
}

// The content a data chunk must have for numberedPalette(): 1024 bytes, in the order red, green,
// blue, flags. Both helpers draw on entryOf(), so a change there keeps them in step.
Bytes entryBytes() {
  Bytes b;
  for (int i = 0; i < 256; ++i) {
    GFXPaletteEntry e = entryOf(i);
    b.insert(b.end(), {e.red, e.green, e.blue, e.flags});
  }
  return b;
}

// Content only, without tag and size. The count covers the chunks that follow the head, not the
// head itself.
Bytes headChunk(uint32_t count) {
  Bytes c;
  putU32(c, count);
  return c;
}

// The map size is given separately from the bits so that tests can make the two disagree. A
// matching size is 256 << (sb + hb): bits 2 and 1 need 2048 bytes, bits 5 and 3 need 65536.
Bytes psplChunk(int sb, int hb, size_t mapSize, uint8_t fill = 0x33) {
  Bytes c = {uint8_t(sb), uint8_t(hb)};
  c.resize(2 + mapSize, fill);
  return c;
}

// The count is stored less one, so 1 to 256 fits a byte. A matching map has count * (levels / 2) *
// 256 bytes: 8 colours with 3 levels need one table of 2048 bytes, 16 colours with 4 levels need
// two tables, 8192 bytes in all.
Bytes ptplChunk(int first, int count, int levels, size_t mapSize, uint8_t fill = 0x44) {
  Bytes c = {uint8_t(first), uint8_t(count - 1), uint8_t(levels)};
  c.resize(3 + mapSize, fill);
  return c;
}

// A "PPAL" container with the given sub-chunks (sizes computed).
Bytes container(const char* tag, const Bytes& inner) {
  Bytes b;
  putChunk(b, tag, inner);
  return b;
}

// Compares the flags too, not only the colours.
bool sameEntries(const GFXPalette& a, const GFXPalette& b) {
  return std::memcmp(a.entries, b.entries, sizeof a.entries) == 0;
}

// The reference for the search: the squared distance to every entry from 10 to 244. The strict
// comparison keeps the lowest index among equals, and the real search has to break ties in the
// same way. Red is in the low byte of rgb here.
int bruteNearest(const GFXPalette& p, uint32_t rgb) {
  int r = rgb & 255, g = (rgb >> 8) & 255, b = (rgb >> 16) & 255;
  int best = INT32_MAX, index = -1;
  for (int i = 10; i <= 244; ++i) {
    int dr = p.entries[i].red - r, dg = p.entries[i].green - g, db = p.entries[i].blue - b;
    int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, index = i;
  }
  return index;
}

}  // namespace

TEST(Palette, NewPaletteDefaultsAndLogicalPaletteLayout) {
  GFXPalette p;
  EXPECT_EQ(p.version, 0x300);
  EXPECT_EQ(p.count, 256);
  EXPECT_EQ(p.shadeMap, nullptr);
  EXPECT_EQ(p.translucencyMap, nullptr);
  EXPECT_EQ(p.shadeBits + p.hazeBits + p.hazeLevel + p.translucentFirst + p.translucentCount +
                p.bitmapTranslucency + p.translucencyLevels,
            0);
  // The first 1028 bytes are a logical palette block.
  p.entries[1] = {1, 2, 3, 4};
  // Version and count take two bytes each, so entry 1 starts at 4 + 4 = 8 and its flags are at 11.
  // Reordering the leading members would break this.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&p);
  EXPECT_EQ(raw[0] | raw[1] << 8, 0x300);
  EXPECT_EQ(raw[2] | raw[3] << 8, 256);
  EXPECT_EQ(raw[8], 1);
  EXPECT_EQ(raw[11], 4);
}

TEST(Palette, ConstructionFromRgbWordsAndQuads) {
  // These words carry red in bits 16 to 23, the reverse of the search's argument. Index 200 gives
  // red 200, green 255 - 200 = 55 and blue 200 / 2 = 100.
  uint32_t words[256];
  for (int i = 0; i < 256; ++i) words[i] = uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
  GFXPalette p(words);
  EXPECT_EQ(p.entries[200].red, 200);
  EXPECT_EQ(p.entries[200].green, 55);
  EXPECT_EQ(p.entries[200].blue, 100);
  EXPECT_EQ(p.entries[200].flags, GFXPalNoCollapse);
  uint8_t quads[1024];
  // Quads are in blue, green, red order with a zero fourth byte, so the entry's flags do not come
  // through. Entry 200 starts at 200 * 4 = 800.
  p.toRgbQuads(quads);
  EXPECT_EQ(quads[800], 100);  // blue
  EXPECT_EQ(quads[801], 55);
  EXPECT_EQ(quads[802], 200);
  EXPECT_EQ(quads[803], 0);
}

TEST(Palette, WritesPlainResourceExactly) {
  auto p = numberedPalette();
  Bytes out = writeToMemory([&](StreamIO* s) { return p->write(s, 0); });
  // 8 for the outer header, 8 + 4 for the head and 8 + 1024 for the data. The stored size, like
  // the size field at offset 4, leaves out the outer 8 and is 1044.
  ASSERT_EQ(out.size(), 1052u);
  EXPECT_EQ(tagAt(out, 0), "PPAL");
  EXPECT_EQ(getU32(out, 4), 1044u);
  EXPECT_EQ(p->getStoredSize(), 1044);
  EXPECT_EQ(tagAt(out, 8), "head");
  EXPECT_EQ(getU32(out, 12), 4u);
  EXPECT_EQ(getU32(out, 16), 1u);
  EXPECT_EQ(tagAt(out, 20), "data");
  EXPECT_EQ(getU32(out, 24), 1024u);
  EXPECT_TRUE(std::equal(out.begin() + 28, out.end(), entryBytes().begin()));
}

TEST(Palette, ShadeMapSizeAndAlignment) {
  GFXPalette p;
  ASSERT_TRUE(p.allocateShadeMap(5, 3));
  // 32 light levels times 8 haze levels times 256 colours. With 5 shade bits one haze level takes
  // 8192 bytes, which is also the alignment checked next.
  EXPECT_EQ(p.shadeMapSize(), 65536u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p.shadeMap) % 8192, 0u);
  EXPECT_GT(p.shadeMap, p.shadeBlock);
  // Row addresses: haze level 2, light level 7.
  EXPECT_EQ(p.shadeRow(2, 7), p.shadeMap + (2 << 13) + (7 << 8));
  // 256 << 17 would be 32 MiB. The refused call also drops the map that the earlier call had made.
  EXPECT_FALSE(p.allocateShadeMap(10, 7));  // more than a 16 MiB map
  EXPECT_EQ(p.shadeMap, nullptr);
}

TEST(Palette, TranslucencyTableBase) {
  GFXPalette p;
  ASSERT_TRUE(p.allocateTranslucencyMap(40, 16, 4));
  // Four levels need just two stored tables of 16 source rows with 256 bytes each.
  EXPECT_EQ(p.translucencyMapSize(), 8192u);
  // A table is indexed with the source colour itself, not with its distance from the first
  // translucent colour 40. For level 2, source 47 and destination 99 the byte is at (16 + 7) * 256
  // + 99 = 5987 in the map.
  for (int level = 1; level <= 2; ++level)
    for (int s : {40, 47, 55})
      for (int d : {0, 99, 255})
        EXPECT_EQ(p.translucencyTable(level) + ((s << 8) | d),
                  p.translucencyMap + ((level - 1) * 16 + (s - 40)) * 256 + d);
}

TEST(Palette, RoundTripWithMapsAndStoredSize) {
  std::unique_ptr<GFXPalette> p(makeFixturePalette(5, 3));
  ASSERT_TRUE(p);
  // The terms are the head chunk, the data chunk, the shade map with its two bit counts, and the
  // translucency map with its three parameter bytes, each with 8 bytes of chunk header.
  EXPECT_EQ(p->getStoredSize(), 12 + 1032 + (8 + 2 + 65536) + (8 + 3 + 8192));
  Bytes out = writeToMemory([&](StreamIO* s) { return p->write(s, 0); });
  ASSERT_EQ(out.size(), size_t(p->getStoredSize()) + 8);
  EXPECT_EQ(getU32(out, 16), 3u);  // chunkCount
  EXPECT_EQ(tagAt(out, 1052), "pspl");
  EXPECT_EQ(out[1060], 5);
  EXPECT_EQ(out[1061], 3);
  // The shade chunk starts at 1052, where a plain palette file would end; its header, two bit
  // counts and map come before this one.
  const size_t ptpl = 1052 + 8 + 2 + 65536;
  EXPECT_EQ(tagAt(out, ptpl), "ptpl");
  EXPECT_EQ(out[ptpl + 8], 10);  // first
  EXPECT_EQ(out[ptpl + 9], 15);  // count - 1
  EXPECT_EQ(out[ptpl + 10], 4);  // levels

  MemInput in(out);
  GFXPalette q;
  // A value that differs from the default, to show that read() resets it rather than leaving it
  // alone.
  q.hazeLevel = 5;
  ASSERT_TRUE(q.read(in.get()));
  EXPECT_TRUE(sameEntries(*p, q));
  EXPECT_EQ(q.hazeLevel, 0);
  EXPECT_EQ(q.shadeBits, 5);
  EXPECT_EQ(q.hazeBits, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q.shadeMap) % 8192, 0u);
  EXPECT_EQ(std::memcmp(q.shadeMap, p->shadeMap, 65536), 0);
  EXPECT_EQ(q.translucentFirst, 10);
  EXPECT_EQ(q.translucentCount, 16);
  EXPECT_EQ(q.translucencyLevels, 4);
  EXPECT_EQ(std::memcmp(q.translucencyMap, p->translucencyMap, 8192), 0);
  // The reader must stop right behind the last chunk, since a caller may have more data in the
  // same stream.
  EXPECT_EQ(in->getPosition(), int32_t(out.size()));
}

TEST(Palette, ChunkWalkByCount) {
  Bytes data = entryBytes();
  struct Case {
    const char* name;
    Bytes file;
    bool shade, transl;
    int32_t endsAt;  // -1: the whole input
  };
  std::vector<Case> cases;
  {  // maps in the other order, and an unknown chunk that is counted and skipped
    Bytes inner;
    // Four chunks follow the head, and the unknown one is among them. If it were skipped without
    // being counted, the walk would look for a chunk beyond the shade map.
    putChunk(inner, "head", headChunk(4));
    putChunk(inner, "ptpl", ptplChunk(20, 8, 3, 8 * 256));
    putChunk(inner, "xtra", Bytes(13, 1));
    putChunk(inner, "data", data);
    putChunk(inner, "pspl", psplChunk(2, 1, 2048));
    cases.push_back({"any order", container("PPAL", inner), true, true, -1});
  }
  {  // count 1: only the colours, the shade map after it is left alone
    Bytes inner;
    putChunk(inner, "head", headChunk(1 | 0xAB000000u));  // high bits ignored
    putChunk(inner, "data", data);
    Bytes file = container("PPAL", inner);
    // Taken before the shade chunk is appended, so it marks where a reader that honours the count
    // has to stop.
    int32_t end = int32_t(file.size());
    putChunk(file, "pspl", psplChunk(2, 1, 2048));
    cases.push_back({"count 1", file, false, false, end});
  }
  {  // the caller consumed the "PPAL" header already: the walk starts at "head"
    Bytes inner;
    // The two counted chunks are the data and a shade map of a single row: with no shade or haze
    // bits the size is 256 << 0.
    putChunk(inner, "head", headChunk(2));
    putChunk(inner, "data", data);
    putChunk(inner, "pspl", psplChunk(0, 0, 256));
    cases.push_back({"headerless", inner, true, false, -1});
  }
  {  // chunks before the head are skipped
    Bytes inner;
    putChunk(inner, "junk", Bytes(5, 9));
    // The count is still 1 with the junk chunk in front, as counting starts behind the head.
    putChunk(inner, "head", headChunk(1));
    putChunk(inner, "data", data);
    cases.push_back({"before head", inner, false, false, -1});
  }
  {  // a longer data chunk: 1024 bytes used, the rest skipped
    Bytes inner;
    putChunk(inner, "head", headChunk(1));
    Bytes longer = data;
    longer.resize(1030, 0xEE);
    putChunk(inner, "data", longer);
    cases.push_back({"long data", container("PPAL", inner), false, false, -1});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemInput in(c.file);
    GFXPalette p;
    ASSERT_TRUE(p.read(in.get()));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.entries[i].blue, entryOf(i).blue);
    EXPECT_EQ(p.shadeMap != nullptr, c.shade);
    EXPECT_EQ(p.translucencyMap != nullptr, c.transl);
    // The position shows that skipped chunks and surplus data bytes were consumed, and that
    // nothing beyond the count was.
    EXPECT_EQ(in->getPosition(), c.endsAt < 0 ? int32_t(c.file.size()) : c.endsAt);
  }
}

TEST(Palette, RiffForm) {
  auto p = numberedPalette();
  Bytes out = writeToMemory([&](StreamIO* s) { return p->write(s, -1); });
  // RIFF header, form type, data header, version with count, then the colours: 1048 bytes. The
  // RIFF size leaves out its own 8 bytes and is 1040.
  ASSERT_EQ(out.size(), 8u + 4 + 8 + 4 + 1024);
  EXPECT_EQ(tagAt(out, 0), "RIFF");
  EXPECT_EQ(getU32(out, 4), 1028u + 12);
  EXPECT_EQ(tagAt(out, 8), "PAL ");
  EXPECT_EQ(tagAt(out, 12), "data");
  EXPECT_EQ(getU32(out, 16), 1028u);
  EXPECT_EQ(getU16(out, 20), 0x300);
  EXPECT_EQ(getU16(out, 22), 256);
  EXPECT_TRUE(std::equal(out.begin() + 24, out.end(), entryBytes().begin()));

  MemInput in(out);
  GFXPalette q;
  ASSERT_TRUE(q.read(in.get()));
  EXPECT_TRUE(sameEntries(*p, q));

  // 16 colours: count 16, the other entries stay as they were.
  Bytes small;
  putTag(small, "RIFF");
  // Form type, data header, version with count, and 16 entries of 4 bytes: 80.
  putU32(small, 4 + 8 + 4 + 64);
  putTag(small, "PAL ");
  putTag(small, "data");
  putU32(small, 4 + 64);
  putU16(small, 0x300);
  putU16(small, 16);
  for (int i = 0; i < 16; ++i) small.insert(small.end(), {uint8_t(i), 1, 2, 3});
  MemInput in16(small);
  // Starts from the numbered colours, so that entries the short file does not reach can be
  // recognised. Entry 15 has red 108 before the read and 15 after it.
  GFXPalette r(p->entries);
  ASSERT_TRUE(r.read(in16.get()));
  EXPECT_EQ(r.count, 16);
  EXPECT_EQ(r.entries[15].red, 15);
  EXPECT_EQ(r.entries[15].flags, 3);
  EXPECT_EQ(r.entries[16].red, p->entries[16].red);
  EXPECT_EQ(r.entries[255].blue, p->entries[255].blue);

  Bytes wrongType = out;
  // Replaces only the form type at offset 8; sizes and data stay valid, so the refusal can come
  // from nothing else.
  std::memcpy(wrongType.data() + 8, "AVI ", 4);
  MemInput bad(wrongType);
  EXPECT_FALSE(GFXPalette().read(bad.get()));
}

TEST(Palette, MalformedInputFailsCleanly) {
  Bytes data = entryBytes();
  auto file = [&](std::initializer_list<std::pair<const char*, Bytes>> chunks) {
    Bytes inner;
    for (auto& [tag, content] : chunks) putChunk(inner, tag, content);
    return container("PPAL", inner);
  };
  Bytes hugeData;
  putTag(hugeData, "PPAL");
  putU32(hugeData, 0);
  putTag(hugeData, "head");
  putU32(hugeData, 4);
  putU32(hugeData, 1);
  putTag(hugeData, "data");
  // As a signed 32-bit number this is -16, so a careless bounds check could let it through. A full
  // 1024 bytes of colours follow, which means the declared size alone has to cause the failure.
  putU32(hugeData, 0xFFFFFFF0u);
  hugeData.insert(hugeData.end(), data.begin(), data.end());
  // Has no outer header, which read() accepts as such; the two-byte head is what is wrong.
  Bytes shortHead;
  putTag(shortHead, "head");
  putU32(shortHead, 2);
  putU16(shortHead, 1);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each entry breaks one rule. Bits 5 and 3 need 65536 map bytes and bits 1 and 0 need 512, but
  // both get 4096. Sixteen colours from 250 on would run to 265. With one level there are 1 / 2 =
  // 0 tables, so the empty map has a matching length and the level count itself must be refused.
  std::vector<Case> cases = {
      {"empty", {}},
      {"no head", file({{"data", data}})},
      {"count past the chunks", file({{"head", headChunk(3)}, {"data", data}})},
      {"shade map shorter than its bits", file({{"head", headChunk(2)}, {"data", data}, {"pspl", psplChunk(5, 3, 4096)}})},
      {"shade map longer than its bits", file({{"head", headChunk(2)}, {"data", data}, {"pspl", psplChunk(1, 0, 4096)}})},
      {"shade bits too large", file({{"head", headChunk(2)}, {"data", data}, {"pspl", psplChunk(12, 12, 0)}})},
      {"pspl without bits", file({{"head", headChunk(2)}, {"data", data}, {"pspl", Bytes{5}}})},
      {"translucency map of the wrong length",
       file({{"head", headChunk(2)}, {"data", data}, {"ptpl", ptplChunk(10, 16, 4, 8000)}})},
      {"translucency rows past colour 255",
       file({{"head", headChunk(2)}, {"data", data}, {"ptpl", ptplChunk(250, 16, 3, 16 * 256)}})},
      {"one translucency level", file({{"head", headChunk(2)}, {"data", data}, {"ptpl", ptplChunk(10, 1, 1, 0)}})},
      {"data chunk past the end", hugeData},
      {"head shorter than 4", shortHead},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemInput in(c.bytes);
    GFXPalette p;
    EXPECT_FALSE(p.read(in.get()));
    // The maps must be null after a failure wherever it happened, so a caller never sees a map
    // that was only partly loaded.
    EXPECT_EQ(p.shadeMap, nullptr);
    EXPECT_EQ(p.translucencyMap, nullptr);
  }
  // Every cut of a complete file fails, and a read from a stream at its end
  // never succeeds.
  std::unique_ptr<GFXPalette> full(makeFixturePalette(3, 2));
  Bytes whole = writeToMemory([&](StreamIO* s) { return full->write(s, 0); });
  // Tries every length up to 64, which covers the outer header, the head and the start of the
  // data, then steps by 211. That step is odd, so the later cuts fall at varying places within the
  // 256-byte rows.
  for (size_t cut = 0; cut < whole.size(); cut += (cut < 64 ? 1 : 211)) {
    MemInput in(Bytes(whole.begin(), whole.begin() + cut));
    EXPECT_FALSE(GFXPalette().read(in.get())) << cut;
  }
}

TEST(Palette, FindNearestColourIsExact) {
  std::unique_ptr<GFXPalette> p(makeFixturePalette(2, 1));
  // Duplicates, to check that the first of equals wins.
  p->entries[100] = p->entries[50];
  // Puts a tie on the last index that is searched; the answer has to stay 11.
  p->entries[244] = p->entries[11];
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint32_t rgb = rng() & 0xFFFFFF;
    ASSERT_EQ(p->findNearestColour(rgb), bruteNearest(*p, rgb)) << std::hex << rgb;
  }
  for (uint32_t rgb : {0x000000u, 0xFFFFFFu, 0x0000FFu, 0xFF00FFu}) EXPECT_EQ(p->findNearestColour(rgb), bruteNearest(*p, rgb));
  // Random colours, a palette of few distinct colours (many ties), and the
  // edges of the search's cells.
  GFXPaletteEntry e[256];
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 256; ++i) {
      // The second round uses only four greys, with channel values 0, 63, 126 and 189. Nearly
      // every query then has many equally near entries, and only the lowest index passes.
      uint32_t v = round == 0 ? rng() : (rng() % 4) * 0x3F3F3F;
      e[i] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
    }
    GFXPalette q(e);
    for (int i = 0; i < 20000; ++i) {
      uint32_t rgb = rng() & 0xFFFFFF;
      ASSERT_EQ(q.findNearestColour(rgb), bruteNearest(q, rgb)) << round << " " << std::hex << rgb;
    }
    // Steps of 15 and 17 both divide 255, so the grid includes 0 and 255 in each channel.
    for (int r = 0; r < 256; r += 15)
      for (int g = 0; g < 256; g += 15)
        for (int b = 0; b < 256; b += 17) ASSERT_EQ(q.findNearestColour(r | g << 8 | b << 16), bruteNearest(q, r | g << 8 | b << 16));
  }
  // Entry 245 is never the answer, nor are the static colours.
  p->entries[245] = {1, 2, 250, 0};
  // The query equals entry 245 exactly, at distance 0, so another index can only come back if 245
  // is left out of the search.
  EXPECT_NE(p->findNearestColour(1 | 2 << 8 | 250 << 16), 245);
  EXPECT_EQ(p->findNearestColour(1 | 2 << 8 | 250 << 16), bruteNearest(*p, 1 | 2 << 8 | 250 << 16));
  p->entries[5] = {17, 18, 19, 0};
  EXPECT_NE(p->findNearestColour(17 | 18 << 8 | 19 << 16), 5);
  // Entries written directly are seen by the next search.
  p->entries[123] = {201, 3, 77, 0};
  // Searches have already run on this palette, so an index built for them and not refreshed would
  // give the old answer.
  EXPECT_EQ(p->findNearestColour(201 | 3 << 8 | 77 << 16), 123);
  uint32_t batch[3] = {201 | 3 << 8 | 77 << 16, 0x808080, 0x102030};
  uint8_t out[3];
  p->findNearestColours(batch, 3, out);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], bruteNearest(*p, batch[i]));
}

TEST(Palette, FixtureMapsShadeAndBlend) {
  std::unique_ptr<GFXPalette> p(makeFixturePalette(5, 3));
  ASSERT_TRUE(p);
  const int bright = 31;
  int same = 0;
  // Compared with the reference rather than with c, because a colour that occurs twice maps to its
  // lowest index. All 235 searched entries, 10 to 244, must agree.
  for (int c = 10; c <= 244; ++c) same += p->shadeRow(0, bright)[c] == bruteNearest(*p, p->entries[c].red | p->entries[c].green << 8 | p->entries[c].blue << 16);
  EXPECT_EQ(same, 235);
  // The darkest level without haze is black-ish; the last haze level is the haze colour.
  for (int c : {20, 100, 200}) {
    // A shade row yields palette indices, so the colour has to be looked up once more. The bounds
    // are loose because the result is the nearest entry available, not the exact shade.
    const GFXPaletteEntry& dark = p->entries[p->shadeRow(0, 0)[c]];
    EXPECT_LT(dark.red + dark.green + dark.blue, 40);
    const GFXPaletteEntry& hazy = p->entries[p->shadeRow(7, bright)[c]];
    EXPECT_NEAR(hazy.green, 90, 30);
  }
  // Static colours keep themselves in every row.
  EXPECT_EQ(p->shadeRow(3, 4)[3], 3);
  EXPECT_EQ(p->shadeRow(3, 4)[250], 250);
  // Translucency: level 1 of 4 is two thirds source; blending a colour over itself keeps it.
  for (int s = 10; s < 26; ++s) EXPECT_EQ(p->translucencyTable(1)[(s << 8) | s], bruteNearest(*p, p->entries[s].red | p->entries[s].green << 8 | p->entries[s].blue << 16));
}

TEST(Palette, ColourTablesFollowTheFormula) {
  auto p = numberedPalette();
  // Each channel is given as a width and a shift: 5 bits at 11, 6 bits at 5, 5 bits at 0.
  const GFXPixelFormat rgb565 = {5, 11, 6, 5, 5, 0};
  const int32_t haze[3] = {10, 200, 60};
  ASSERT_TRUE(p->buildColourTables(&rgb565, 2, 1, haze, nullptr));
  EXPECT_EQ(p->tableShadeBits, 2);
  EXPECT_EQ(p->tableHazeBits, 1);
  const GFXPaletteEntry e = p->entries[77];
  // Entry 77 is 30, 238, 186. Dropping the low bits leaves 3, 59 and 23, which pack to 6144 + 1888
  // + 23 = 8055.
  EXPECT_EQ(p->rgbMap[77], uint32_t(e.red >> 3) << 11 | uint32_t(e.green >> 2) << 5 | uint32_t(e.blue >> 3));
  // Haze level 1 of 2 is all haze; shade level 2 of 4 is intensity 2/3.
  for (int h = 0; h < 2; ++h)
    for (int l = 0; l < 4; ++l) {
      // Two haze levels make t either 0 or 1. For green 238 at light level 2 without haze, 238 * 2
      // / 3 cuts down to 158, and (158 >> 2) << 5 is 1248. At haze level 1 the haze's 200 gives
      // 1600 whatever the light level.
      float t = float(h), intensity = float(l) / 3.0f;
      int vr = int(t * 10 + (1 - t) * std::trunc(intensity * e.red));
      int vg = int(t * 200 + (1 - t) * std::trunc(intensity * e.green));
      vr = vr > 254 ? 255 : vr;
      vg = vg > 254 ? 255 : vg;
      // Haze level first, then light level, then colour, with 4 * 256 = 1024 entries per haze
      // level. Haze 1, light 2 and colour 77 are at 1613.
      size_t at = size_t(h) << 10 | size_t(l) << 8 | 77;
      EXPECT_EQ(p->redTable[at], uint32_t(vr >> 3) << 11);
      EXPECT_EQ(p->greenTable[at], uint32_t(vg >> 2) << 5);
    }
  // One shade level: full intensity. A channel wider than 8 bits is refused.
  ASSERT_TRUE(p->buildColourTables(&rgb565, 0, 0, haze, nullptr));
  // A single light level cannot be divided by the number of levels less one, which would be 0, so
  // it counts as full intensity; the single haze level adds no haze.
  EXPECT_EQ(p->redTable[77], uint32_t(e.red >> 3) << 11);
  const GFXPixelFormat wide = {10, 20, 10, 10, 10, 0};
  EXPECT_FALSE(p->buildColourTables(&wide, 1, 1, haze, nullptr));
}

namespace {
// A reader that cannot position, like the decoding streams: skipping has to
// read.
class ForwardOnly : public StreamIO {
 public:
  // Borrows the stream, which must outlive this wrapper. Reads move the inner position, so a test
  // can check it on the inner stream afterwards.
  explicit ForwardOnly(StreamIO* s) : inner(s) {}
  StreamStatus getStatus() override { return inner->getStatus(); }
  int32_t getPosition() override { return inner->getPosition(); }
  bool setPosition(int32_t) override {
    status = StreamStatus::IllegalOperation;
    return false;
  }
  // Every question except whether it can read is answered with 0, so a reader that asks about
  // positioning learns that there is none.
  int32_t query(int32_t what) override { return what == int32_t(StreamQuery::CanRead) ? 1 : 0; }
  bool read(int32_t n, void* p) override { return inner->read(n, p); }
  using StreamIO::query;

 private:
  StreamIO* inner;
};
}  // namespace

TEST(Palette, ReadsFromStreamsThatCannotPosition) {
  Bytes inner;
  // The three counted chunks are the note, the data and the shade map.
  putChunk(inner, "head", headChunk(3));
  putChunk(inner, "note", Bytes(5000, 1));  // skipped by reading
  putChunk(inner, "data", entryBytes());
  putChunk(inner, "pspl", psplChunk(1, 1, 1024));
  Bytes file = container("PPAL", inner);
  // Trailing bytes that belong to no chunk. A reader that fetched ahead would end up inside them,
  // and with no way to step back the position check would fail.
  file.resize(file.size() + 7, 0xAA);
  MemInput mem(file);
  ForwardOnly s(mem.get());
  GFXPalette p;
  ASSERT_TRUE(p.read(&s));
  EXPECT_EQ(p.entries[200].green, entryOf(200).green);
  EXPECT_EQ(p.shadeMapSize(), 1024u);
  EXPECT_EQ(mem->getPosition(), int32_t(file.size()) - 7);
  // A chunk size past the end fails there too.
  Bytes cut = container("PPAL", inner);
  // The note's content runs from offset 28 to 5028, so the cut falls inside it. Skipping by
  // reading has to notice the shortage, as no later chunk is left to reveal it.
  cut.resize(2000);
  MemInput mem2(cut);
  ForwardOnly s2(mem2.get());
  EXPECT_FALSE(GFXPalette().read(&s2));
}
