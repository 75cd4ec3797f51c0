// Reading PNG pictures for the encoder: a valid picture, and malformed or
// oversized files that must be refused with a message (huge headers before
// any memory is taken).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vmdenc/vmdenc.h"
#include "png_fixtures.h"

namespace {

using namespace pngfixtures;

}  // namespace

TEST(VmdencPngInput, ReadsAValidPicture) {
  const std::string path = writeFile("vmdenc_valid.png", rgbPng(3, 2));
  vmdenc::Image image;
  std::string error;
  ASSERT_TRUE(vmdenc::readPng(path, image, &error)) << error;
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  ASSERT_EQ(image.pixels.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.pixels[i].r, i);
    EXPECT_EQ(image.pixels[i].b, 3 * i);
  }
}

TEST(VmdencPngInput, MalformedAndOversizedFilesAreRefused) {
  for (const BadCase& c : badFiles()) {
    const std::string path = writeFile("vmdenc_bad.png", c.bytes);
    vmdenc::Image image;
    std::string error;
    EXPECT_FALSE(vmdenc::readPng(path, image, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A header within the size limits over far too little data is refused
  // before the 4 GiB picture is allocated, not by running out of data.
  const std::string path = writeFile("vmdenc_huge.png", promisingPng(32767, 32767, 1, 0));
  vmdenc::Image image;
  std::string error;
  EXPECT_FALSE(vmdenc::readPng(path, image, &error));
  EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}
