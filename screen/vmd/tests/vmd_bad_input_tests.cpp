// Malformed files and parts: the decoder stays inside its buffers and draws
// what lies inside them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vmd_test_util.h"
#include "vmdenc/vmdenc.h"

using namespace vmdtest;
using Bytes = std::vector<uint8_t>;

namespace {

struct BadPart {
  const char* name;
  Bytes data;
  int x, y, w, h;  // bytes / rows, as decodeVideoPart takes them
  const char* expect;  // 4 x 3 canvas after drawing, rows joined with '|'
};

TEST(VmdBadInput, PartsStayInsideTheCanvasAndTheirData) {
  Buffers buffers(64);
  const BadPart cases[] = {
      {"copy count past the data", {1, 0x85, 'a', 'b'}, 0, 0, 4, 2, "ab..|....|...."},
      {"copy count past the row", {1, 0x85, 'a', 'b', 'c', 'd', 'e', 'f', 0x80, 'g'}, 0, 0, 2, 2, "ab..|g...|...."},
      {"raw part shorter than its rectangle", {2, 'a', 'b', 'c'}, 1, 1, 2, 2, "....|.ab.|.c.."},
      {"left of the canvas", {2, 'a', 'b', 'c', 'd'}, -2, 0, 4, 1, "cd..|....|...."},
      {"right of the canvas", {2, 'a', 'b', 'c', 'd'}, 2, 0, 4, 1, "..ab|....|...."},
      {"above the canvas", {2, 'a', 'b', 'c', 'd'}, 0, -1, 2, 2, "cd..|....|...."},
      {"below the canvas", {2, 'a', 'b', 'c', 'd', 'e', 'f'}, 0, 2, 2, 3, "....|....|ab.."},
      {"far outside", {2, 'a', 'b'}, 30000, -30000, 2, 1, "....|....|...."},
      {"run block count past the row", {3, 0x87, 0xFF, 4, 'r', 's'}, 0, 0, 4, 1, "rsrs|....|...."},
      {"pair run longer than the block", {3, 0x83, 0xFF, 9, 'r', 's'}, 0, 0, 4, 1, "rsrs|....|...."},
      {"run code 0 ends the block", {3, 0x83, 0xFF, 0x00, 'x', 'x', 0x81, 'k', 'l'}, 0, 0, 4, 2, "....|....|...."},
      {"copy code 0 in a run block", {3, 0x83, 0xFF, 0x80, 0x81, 'k', 'l'}, 0, 0, 4, 1, "....|....|...."},
      {"run block cut short", {3, 0x83, 0xFF, 0x82, 'a'}, 0, 0, 4, 1, "a...|....|...."},
      {"method byte only", {3}, 0, 0, 4, 1, "....|....|...."},
      {"lzss shorter than its size field", {0x82, 10, 0, 0, 0, 0xFF, 'a', 'b'}, 0, 0, 4, 1, "ab..|....|...."},
      {"lzss reference before any data", {0x82, 4, 0, 0, 0, 0x00, 0x00, 0x01}, 0, 0, 4, 1, "    |....|...."},
      {"lzss size larger than its buffer", {0x82, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x0F}, 0, 0, 4, 1, "    |....|...."},
  };
  for (const auto& c : cases) {
    GuardedCanvas canvas(4, 3, 1, false, '.');
    decodeVideoPart(canvas.fb, c.x, c.y, c.w, c.h, c.data.data(), c.data.size());
    EXPECT_TRUE(canvas.guardsIntact()) << c.name;
    std::string s;
    for (int r = 0; r < 3; ++r) {
      if (r) s += '|';
      for (int i = 0; i < 4; ++i) s += (char)canvas.at(i, r);
    }
    EXPECT_EQ(s, c.expect) << c.name;
  }
}

TEST(VmdBadInput, ExpandRunsNeverWritesPastItsRoom) {
  Bytes src = {0xFF, 'o', 0x7F, 'a', 'b'};
  Bytes out(8, '.');
  size_t used = expandRuns(out.data(), 3, src.data(), src.size(), 201);
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "oab.....");
  EXPECT_EQ(expandRuns(out.data(), out.size(), src.data(), 0, 4), 0u);
}

FileSpec simpleFile() {
  FileSpec f;
  PartSpec p;
  p.left = 0, p.top = 0, p.right = 1, p.bottom = 0;
  p.data = {2, 'a', 'b'};
  f.frames = {{p}, {p}};
  return f;
}

// Opens, decodes every frame (forwards and backwards) and closes; the canvas
// guards must hold. Returns whether the open succeeded.
bool survive(const Bytes& file, int bpp = 1) {
  GuardedCanvas c(16, 8, bpp, true);
  VmdFile* v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  if (!v) return false;
  if (allocateVmdBuffers(v)) {
    for (int f = 0; f < v->frameCount + 2; ++f) decodeFrame(v, f);
    for (int f = v->frameCount; f >= -1; --f) decodeFrame(v, f);
    moveVmd(v, -5, 7);
    decodeFrame(v, 0);
  }
  freeVmdBuffers();
  closeVmd(v);
  EXPECT_TRUE(c.guardsIntact());
  return true;
}

TEST(VmdBadInput, DamagedHeadersAndTables) {
  // A header longer than the record: the record keeps what fits.
  {
    FileSpec f = simpleFile();
    f.headerSize = 60000;
    EXPECT_TRUE(survive(f.build()));
  }
  // A header shorter than the fields: the rest reads as zero.
  {
    Bytes b = simpleFile().build();
    b[0] = 10, b[1] = 0;
    EXPECT_TRUE(survive(b));
    Bytes tiny = {3};
    EXPECT_FALSE(survive(tiny));
    EXPECT_FALSE(survive(Bytes{}));
  }
  // Tables past the end of the file: the missing records are empty.
  {
    Bytes b = simpleFile().build();
    b.resize(b.size() - 20);
    EXPECT_TRUE(survive(b));
    FileSpec f = simpleFile();
    f.frameCountField = 30;
    EXPECT_TRUE(survive(f.build()));
  }
  // Tables that cannot come from a file of this size are refused.
  {
    FileSpec f = simpleFile();
    f.frameCountField = 32000;
    f.partsPerFrame = 32000;
    EXPECT_FALSE(survive(f.build()));
  }
  // Negative counts read as no frames and no parts.
  {
    FileSpec f = simpleFile();
    f.frameCountField = 0x8001;
    EXPECT_TRUE(survive(f.build()));
  }
  // Frame positions and the first frame beyond the end of the file.
  {
    FileSpec f = simpleFile();
    f.framePositionOverride = {0x7FFFFFF0, 0xFFFFFFFF};
    EXPECT_TRUE(survive(f.build()));
  }
  // A part larger than the file and than the work buffer.
  {
    FileSpec f = simpleFile();
    f.frames[0][0].storedSize = 0x7FFFFFFF;
    f.frameDataSize = 1;
    EXPECT_TRUE(survive(f.build()));
    f.frameDataSize = 0xFFFFFFFF;
    f.unpackBufferSize = 0xFFFFFFFF;
    EXPECT_TRUE(survive(f.build()));
  }
  // Parts with reversed and huge rectangles, in both pixel modes.
  {
    FileSpec f = simpleFile();
    f.frames[0][0].left = 32767, f.frames[0][0].right = -32768;
    f.frames[1][0].top = -32768, f.frames[1][0].bottom = 32767;
    EXPECT_TRUE(survive(f.build()));
    f.flags = 0x04;
    EXPECT_TRUE(survive(f.build(), 2));
  }
}

TEST(VmdBadInput, MutatedFilesNeverEscapeTheirBuffers) {
  // A real file, damaged at random in many ways.
  vmdenc::Movie m;
  m.width = 20, m.height = 9, m.bytesPerPixel = 1, m.pixelMode = 1;
  std::mt19937 rng(77);
  Bytes pic(20 * 9, 10);
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 30; ++k) pic[rng() % pic.size()] = (uint8_t)(f % 2 ? 50 : 10 + rng() % 3);
    m.frames.push_back(pic);
  }
  Bytes good;
  ASSERT_TRUE(vmdenc::encodeVmd(m, good));
  for (int round = 0; round < 400; ++round) {
    Bytes b = good;
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] = (uint8_t)rng();
    if (round % 7 == 0) b.resize(rng() % b.size());
    survive(b);
  }
}

}  // namespace
