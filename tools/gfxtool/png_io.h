// PNG reading and writing for gfxtool (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfxtool {

// An image as 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes per pixel
};

// Reads any PNG (grey, RGB, indexed, with or without alpha, 1..16 bits) as
// RGBA8. False with a message in `error` on failure.
bool readPng(const std::string& path, RgbaImage& image, std::string& error);

// Writes an 8-bit indexed PNG: `indices` (width x height, rows `pitch` bytes
// apart) through a 256-entry palette of {r, g, b}; with transparentZero,
// index 0 is marked transparent.
bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* indices, int pitch,
                     const uint8_t (*palette)[3], bool transparentZero, std::string& error);

// Writes an 8-bit RGBA PNG (true colour with alpha).
bool writeRgbaPng(const std::string& path, const RgbaImage& image, std::string& error);

}  // namespace gfxtool
