// The screen saver's pictures, drawn in true colour.
#pragma once

#include <string>
#include <vector>

#include "draw.h"

namespace vmdgen {

struct Movie {
  std::string name;
  int w = 0, h = 0;
  std::vector<Img> frames;
};

// Every picture of a set, in a fixed order: the background tile and the
// intro first (they share the intro's palette on a 256-colour display),
// then the logo screen's pictures (they share the logo's palette).
std::vector<Movie (*)()> allMovies();

}  // namespace vmdgen
