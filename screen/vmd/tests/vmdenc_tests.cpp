// The writer against the decoder: whatever goes in comes back out.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "vmd_test_util.h"
#include "vmdenc/vmdenc.h"

using namespace vmdtest;
using Bytes = std::vector<uint8_t>;

namespace {

// Frames with the kinds of change that exercise every coding: noise, flat
// areas, moving blocks, unchanged frames, and bytes of 0xFF.
vmdenc::Movie makeMovie(int bpp, int w, int h, int frames, uint32_t salt) {
  vmdenc::Movie m;
  // The encoder refuses a pixel mode that does not match the depth, so one byte per pixel goes
  // with mode 1 and two bytes with mode 3.
  m.width = w, m.height = h, m.bytesPerPixel = bpp, m.pixelMode = bpp == 1 ? 1 : 3;
  // The mask keeps palette values in 0..63, the 6-bit range a VMD palette stores.
  for (int i = 0; i < 768; ++i) m.palette[i] = (uint8_t)((i * 7) & 63);
  std::mt19937 rng(salt);
  Bytes pic((size_t)w * h * bpp);
  // 10 + rng() % 236 gives 10..245, so the starting noise contains no 0xFF; those bytes are
  // planted later by kind 2.
  for (auto& b : pic) b = (uint8_t)(10 + rng() % 236);
  for (int f = 0; f < frames; ++f) {
    // Kind 0 has no branch below, so frames 5, 10 and so on repeat the frame before them, just as
    // kind 3 does. Frame 0 is the plain starting noise.
    int kind = f % 5;
    if (kind == 1) {  // a flat block
      int x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % w, bh = 1 + rng() % h;
      // At two bytes per pixel the second byte becomes 0xFF & 0x7F = 0x7F, which differs from v0
      // in most draws and so gives runs of a byte pair rather than of one byte.
      uint8_t v0 = (uint8_t)(10 + rng() % 236), v1 = bpp == 2 ? 0xFF : v0;
      for (int y = y0; y < std::min(h, y0 + bh); ++y)
        for (int x = x0; x < std::min(w, x0 + bw); ++x) {
          pic[((size_t)y * w + x) * bpp] = v0;
          if (bpp == 2) pic[((size_t)y * w + x) * bpp + 1] = v1 & 0x7F;
        }
    } else if (kind == 2) {  // scattered pixels
      for (int k = 0; k < 20; ++k) {
        size_t p = rng() % ((size_t)w * h);
        // The first byte of the pixel is 0xFF because method 3 reads a leading 0xFF as its run
        // marker; the encoder has to store such literals without the decoder mistaking them.
        for (int b = 0; b < bpp; ++b) pic[p * bpp + b] = (uint8_t)(b ? rng() & 0x7F : 0xFF);
      }
    } else if (kind == 3) {
      // unchanged frame
    } else if (kind == 4) {  // noise rows
      int y0 = rng() % h;
      for (int x = 0; x < w * bpp; ++x) pic[(size_t)y0 * w * bpp + x] = (uint8_t)(bpp == 1 ? 10 + rng() % 236 : rng());
    }
    // The frame is a copy, and pic carries on as the base of the next one, so successive frames
    // differ only where a kind changed them.
    m.frames.push_back(pic);
  }
  return m;
}

// Encodes the movie, opens the result from memory or from a temporary file, and compares the
// canvas after every frame. The movie needs at least four frames, since one unchanged frame must
// turn up.
void expectRoundTrip(const vmdenc::Movie& m, bool bottomUp, bool viaFile) {
  Bytes file;
  std::string error;
  std::vector<vmdenc::FrameReport> report;
  ASSERT_TRUE(vmdenc::encodeVmd(m, file, &error, {}, &report)) << error;
  std::string path;
  VmdFile* v = nullptr;
  GuardedCanvas c(m.width, m.height, m.bytesPerPixel, bottomUp);
  if (viaFile) {
    path = ::testing::TempDir() + "vmd_roundtrip_" + std::to_string(m.bytesPerPixel) + ".vmd";
    ASSERT_TRUE(vmdenc::writeFile(path, file, &error)) << error;
    v = openVmd(path.c_str(), &c.fb);
  } else {
    v = openVmdMemory(file.data(), (uint32_t)file.size(), &c.fb);
  }
  ASSERT_NE(v, nullptr);
  // The last header field ends at byte 816, and the size field does not count its own two bytes:
  // 816 - 2 = 814.
  EXPECT_EQ(v->headerSize, 814);
  EXPECT_EQ(v->pixelMode, m.pixelMode);
  ASSERT_EQ(v->frameCount, (int)m.frames.size());
  // The buffer sizes come from the opened file's header, so this must follow the open and precede
  // the first decode.
  ASSERT_TRUE(allocateVmdBuffers(v));
  bool sawUnchanged = false;
  for (int f = 0; f < v->frameCount; ++f) {
    // A frame stores only changes, so the canvas must still hold the previous frame when this one
    // is drawn over it.
    decodeFrame(v, f);
    ASSERT_EQ(c.picture(), m.frames[f]) << "frame " << f;
    if (!report[f].changed) {
      sawUnchanged = true;
      EXPECT_EQ(v->framePart(f, 0)->size, 0u);
    }
  }
  EXPECT_TRUE(sawUnchanged);
  // Random access from the start reproduces any frame.
  for (int f = 0; f <= 7 && f < v->frameCount; ++f) decodeFrame(v, f);
  // Sixteen frames make this frame 7; the minimum covers shorter movies.
  EXPECT_EQ(c.picture(), m.frames[std::min(7, v->frameCount - 1)]);
  EXPECT_TRUE(c.guardsIntact());
  closeVmd(v);
  freeVmdBuffers();
  if (!path.empty()) std::remove(path.c_str());
}

TEST(VmdEncoder, RoundTripBothDepths) {
  for (int bpp : {1, 2})
    for (uint32_t salt : {1u, 2u, 3u}) {
      SCOPED_TRACE("bpp " + std::to_string(bpp) + " salt " + std::to_string(salt));
      // Widths are 38, 39 and 40, so odd and even rows both occur. Salt 2 draws bottom-up and salt
      // 3 goes through a file.
      expectRoundTrip(makeMovie(bpp, 37 + salt, 23, 16, salt), salt == 2, salt == 3);
    }
}

TEST(VmdEncoder, UsesEveryMethodAndBothPackingForms) {
  // Noise favours method 2, sparse changes method 1, flat areas method 3;
  // repetitive content packs with LZSS.
  std::set<int> methods, forms;
  for (int bpp : {1, 2}) {
    vmdenc::Movie m = makeMovie(bpp, 120, 60, 25, 9);
    Bytes big((size_t)120 * 60 * bpp);
    // The values cycle through 20..24 every five pixels, which gives the packer long matches.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(20 + (i / bpp) % 5);
    m.frames.push_back(big);  // long repeats: the extended form
    Bytes file;
    std::vector<vmdenc::FrameReport> report;
    ASSERT_TRUE(vmdenc::encodeVmd(m, file, nullptr, {}, &report));
    for (auto& r : report)
      if (r.changed) methods.insert(r.method), forms.insert(r.lzss);
  }
  // The sets gather results from both depths, so each method and form has to appear at least once
  // overall, not once per depth.
  EXPECT_TRUE(methods.count(1) && methods.count(2) && methods.count(3));
  EXPECT_TRUE(forms.count(0) && forms.count(1) && forms.count(2));
}

TEST(VmdEncoder, LzssPackerRoundTripsBothForms) {
  std::mt19937 rng(5);
  for (bool extended : {false, true})
    for (size_t n : {0u, 1u, 17u, 300u, 5000u, 70000u}) {
      Bytes in(n);
      // Of every 97 bytes, 40 come from three letters and 57 are random, so the stream mixes
      // references with literals. The larger sizes also run past the 4096-byte ring.
      for (size_t i = 0; i < n; ++i) in[i] = (uint8_t)(i % 97 < 40 ? 'a' + rng() % 3 : rng());
      Bytes packed = vmdenc::packLzss(in.data(), in.size(), extended);
      // The spare byte gives a non-null destination when n is 0, and shows that unpacking stops at
      // the stored length rather than at the end of the buffer.
      Bytes out(n + 1, 0);
      uint32_t got = unpackLzss(packed.data(), packed.size(), out.data(), out.size());
      ASSERT_EQ(got, n);
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << n << (extended ? " extended" : " normal");
    }
}

TEST(VmdEncoder, QuantizedPicturesUseIndicesTenTo245) {
  // 400 distinct colours force real quantization; black must stay exact.
  std::vector<vmdenc::Rgb> px;
  for (int i = 0; i < 400; ++i) px.push_back({(uint8_t)(i * 13), (uint8_t)(i * 7), (uint8_t)(255 - i / 2)});
  px.push_back({0, 0, 0});
  vmdenc::Quantizer q;
  q.add(px.data(), px.size());
  q.addFixed({0, 0, 0});
  uint8_t pal[768];
  q.build(pal);
  vmdenc::ColourMapper map(pal);
  double err = 0;
  for (auto c : px) {
    uint8_t i = map.map(c);
    ASSERT_GE(i, 10);
    ASSERT_LE(i, 245);
    err += std::abs(vmdenc::from6(pal[i * 3]) - c.r) + std::abs(vmdenc::from6(pal[i * 3 + 1]) - c.g) +
           std::abs(vmdenc::from6(pal[i * 3 + 2]) - c.b);
  }
  // The error sums three channels, so 24 allows an average of 8 per channel.
  EXPECT_LT(err / px.size(), 24.0);
  uint8_t black = map.map({0, 0, 0});
  EXPECT_EQ(pal[black * 3] + pal[black * 3 + 1] + pal[black * 3 + 2], 0);
  EXPECT_EQ(pal[0] + pal[1] + pal[2], 0);  // entries outside the range stay black

  // Few colours are kept exactly (at 6-bit precision).
  vmdenc::Quantizer few;
  std::vector<vmdenc::Rgb> three = {{255, 0, 0}, {0, 128, 252}, {40, 40, 40}};
  few.add(three.data(), three.size());
  few.build(pal);
  vmdenc::ColourMapper m2(pal);
  for (auto c : three) {
    uint8_t i = m2.map(c);
    // The palette holds 6-bit values, so 255 is expected as 63 and 128 as 32.
    EXPECT_EQ(pal[i * 3], c.r >> 2);
    EXPECT_EQ(pal[i * 3 + 1], c.g >> 2);
    EXPECT_EQ(pal[i * 3 + 2], c.b >> 2);
  }
}

TEST(VmdEncoder, RefusesMoviesItCannotStore) {
  Bytes file;
  std::string error;
  vmdenc::Movie m = makeMovie(1, 4, 4, 2, 1);
  // The second frame is now 15 bytes where 4 x 4 needs 16.
  m.frames[1].pop_back();
  EXPECT_FALSE(vmdenc::encodeVmd(m, file, &error));
  EXPECT_FALSE(error.empty());
  m = makeMovie(1, 4, 4, 2, 1);
  // Mode 3 belongs to two bytes per pixel, but this movie has one.
  m.pixelMode = 3;
  EXPECT_FALSE(vmdenc::encodeVmd(m, file, &error));
  m = makeMovie(1, 4, 4, 0, 1);
  EXPECT_FALSE(vmdenc::encodeVmd(m, file, &error));
}

}  // namespace
