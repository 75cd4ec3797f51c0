// Reading PNG input: a valid picture, and malformed or oversized files that
// must be refused with a message (huge headers before any memory is taken).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_io.h"
#include "png_fixtures.h"

namespace {

using namespace pngfixtures;

}  // namespace

TEST(PngInput, ReadsAValidPicture) {
  const std::string path = writeFile("gfxtool_valid.png", rgbPng(3, 2));
  gfxtool::RgbaImage image;
  std::string error;
  ASSERT_TRUE(gfxtool::readPng(path, image, error)) << error;
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  ASSERT_EQ(image.rgba.size(), 24u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.rgba[4 * i], i);
    EXPECT_EQ(image.rgba[4 * i + 2], 3 * i);
    EXPECT_EQ(image.rgba[4 * i + 3], 255);
  }
}

TEST(PngInput, MalformedAndOversizedFilesAreRefused) {
  for (const BadCase& c : badFiles()) {
    const std::string path = writeFile("gfxtool_bad.png", c.bytes);
    gfxtool::RgbaImage image;
    image.width = 99;
    std::string error;
    EXPECT_FALSE(gfxtool::readPng(path, image, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(image.width, 99) << c.name;  // left as it was
  }
  gfxtool::RgbaImage image;
  std::string error;
  EXPECT_FALSE(gfxtool::readPng(::testing::TempDir() + "no_such_file.png", image, error));
  // A header within the size limit over far too little data is refused
  // before the 1 GiB image is allocated, not by running out of data.
  const std::string path = writeFile("gfxtool_huge.png", promisingPng(16384, 16384, 8, 6));
  EXPECT_FALSE(gfxtool::readPng(path, image, error));
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}
