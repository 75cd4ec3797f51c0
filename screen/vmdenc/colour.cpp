// Palette building (median cut and k-means on a 6-bit histogram) and
// nearest-colour mapping.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vmdenc/vmdenc.h"

namespace vmdenc {
namespace {

constexpr int kWeight[3] = {3, 4, 2};  // red, green, blue in the distance

// Drops the low two bits of each channel and packs the rest into 18 bits, which is why the tables
// indexed by it hold 1 << 18 entries. For example (255, 128, 4) becomes 63, 32, 1 and the key
// 258048 + 2048 + 1 = 260097.
inline uint32_t key6(Rgb c) { return ((uint32_t)(c.r >> 2) << 12) | ((uint32_t)(c.g >> 2) << 6) | (c.b >> 2); }

struct Entry {
  int c[3];
  uint32_t n;
};

}  // namespace

Quantizer::Quantizer() : histogram_(1 << 18, 0) {}

void Quantizer::add(const Rgb* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t& h = histogram_[key6(pixels[i])];
    // The count stops at its maximum, since wrapping to 0 would make a very common colour look
    // absent.
    if (h != 0xFFFFFFFFu) ++h;
  }
}

void Quantizer::addFixed(Rgb colour) {
  uint32_t k = key6(colour);
  // Duplicates are judged on the 6-bit key, so two colours that differ only in their low bits take
  // one entry. The order of the calls is kept and decides the palette order.
  if (std::find(fixed_.begin(), fixed_.end(), k) == fixed_.end()) fixed_.push_back(k);
}

void Quantizer::build(uint8_t palette[768], int first, int count) const {
  std::memset(palette, 0, 768);
  first = std::clamp(first, 0, 255);
  // The range is cut to fit the 256 entries: first 250 with count 236 leaves count 6.
  count = std::clamp(count, 1, 256 - first);
  std::vector<Entry> colours;
  for (uint32_t k = 0; k < histogram_.size(); ++k)
    if (histogram_[k]) colours.push_back({{(int)(k >> 12), (int)((k >> 6) & 63), (int)(k & 63)}, histogram_[k]});
  std::vector<std::array<int, 3>> out;
  for (uint32_t k : fixed_) {
    // Fixed colours are placed first; those beyond count are dropped in the order they were added.
    if ((int)out.size() >= count) break;
    out.push_back({(int)(k >> 12), (int)((k >> 6) & 63), (int)(k & 63)});
  }
  // Must run while out holds nothing but the fixed colours. It keeps them from taking a second
  // entry through the histogram.
  auto isFixed = [&](const Entry& e) {
    for (auto& f : out)
      if (f[0] == e.c[0] && f[1] == e.c[1] && f[2] == e.c[2]) return true;
    return false;
  };
  std::vector<Entry> free;
  for (auto& e : colours)
    if (!isFixed(e)) free.push_back(e);
  const int want = count - (int)out.size();
  if ((int)free.size() <= want) {
    for (auto& e : free) out.push_back({e.c[0], e.c[1], e.c[2]});
  } else if (want > 0) {
    // Median cut: split the box with the largest weighted spread at its
    // weighted median until there are enough boxes.
    struct Box {
      size_t begin, end;
    };
    std::vector<Box> boxes{{0, free.size()}};
    // Scores a box by its widest weighted axis times 1 + sqrt(pixels): a green range of 10 weighs
    // 40, and with 100 pixels scores 40 * 11 = 440. A box with one colour scores -1 and is never
    // picked, because the search starts from 0.
    auto spread = [&](const Box& b, int& axis) {
      int lo[3] = {64, 64, 64}, hi[3] = {-1, -1, -1};
      for (size_t i = b.begin; i < b.end; ++i)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], free[i].c[a]), hi[a] = std::max(hi[a], free[i].c[a]);
      long best = -1;
      uint64_t pop = 0;
      for (size_t i = b.begin; i < b.end; ++i) pop += free[i].n;
      for (int a = 0; a < 3; ++a) {
        long s = (long)(hi[a] - lo[a]) * kWeight[a];
        if (s > best) best = s, axis = a;
      }
      // Favour boxes with many pixels, so large smooth areas get more shades.
      double score = (double)best * (1.0 + std::sqrt((double)pop));
      return b.end - b.begin > 1 ? score : -1.0;
    };
    while ((int)boxes.size() < want) {
      int bestBox = -1, bestAxis = 0;
      double bestScore = 0;
      for (size_t i = 0; i < boxes.size(); ++i) {
        int axis = 0;
        double s = spread(boxes[i], axis);
        if (s > bestScore) bestScore = s, bestBox = (int)i, bestAxis = axis;
      }
      if (bestBox < 0) break;
      Box b = boxes[bestBox];
      // Sorting stays inside the box's own range, so the boxes remain separate contiguous slices
      // of free.
      std::sort(free.begin() + b.begin, free.begin() + b.end,
                [&](const Entry& x, const Entry& y) { return x.c[bestAxis] < y.c[bestAxis]; });
      uint64_t total = 0, acc = 0;
      for (size_t i = b.begin; i < b.end; ++i) total += free[i].n;
      size_t cut = b.begin + 1;
      // Stopping before the last entry leaves at least one colour on each side. With counts 1, 1,
      // 8, 1 the total is 11, and the sum reaches half at the third entry (10 * 2 >= 11), so the
      // cut falls after it.
      for (size_t i = b.begin; i < b.end - 1; ++i) {
        acc += free[i].n;
        cut = i + 1;
        if (acc * 2 >= total) break;
      }
      boxes[bestBox] = {b.begin, cut};
      boxes.push_back({cut, b.end});
    }
    std::vector<std::array<double, 3>> centre(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      double s[3] = {0, 0, 0}, n = 0;
      for (size_t j = boxes[i].begin; j < boxes[i].end; ++j) {
        for (int a = 0; a < 3; ++a) s[a] += (double)free[j].c[a] * free[j].n;
        n += free[j].n;
      }
      for (int a = 0; a < 3; ++a) centre[i][a] = n > 0 ? s[a] / n : 0;
    }
    // k-means refinement over the distinct colours.
    std::vector<int> owner(free.size(), 0);
    // Each pass assigns every colour to its nearest centre, then moves the centres to the
    // pixel-weighted mean of their colours. A centre that attracted none stays where it was, which
    // avoids a division by zero.
    for (int iter = 0; iter < 6; ++iter) {
      std::vector<std::array<double, 4>> sum(centre.size(), {0, 0, 0, 0});
      for (size_t j = 0; j < free.size(); ++j) {
        double best = 1e30;
        int bi = 0;
        for (size_t i = 0; i < centre.size(); ++i) {
          double d = 0;
          for (int a = 0; a < 3; ++a) {
            double t = free[j].c[a] - centre[i][a];
            d += t * t * kWeight[a];
          }
          if (d < best) best = d, bi = (int)i;
        }
        owner[j] = bi;
        for (int a = 0; a < 3; ++a) sum[bi][a] += (double)free[j].c[a] * free[j].n;
        sum[bi][3] += free[j].n;
      }
      for (size_t i = 0; i < centre.size(); ++i)
        if (sum[i][3] > 0)
          for (int a = 0; a < 3; ++a) centre[i][a] = sum[i][a] / sum[i][3];
    }
    for (auto& c : centre)
      out.push_back({std::clamp((int)(c[0] + 0.5), 0, 63), std::clamp((int)(c[1] + 0.5), 0, 63),
                     std::clamp((int)(c[2] + 0.5), 0, 63)});
  }
  // Entries outside first .. first + count - 1 keep the zeros from the memset.
  for (size_t i = 0; i < out.size() && (int)i < count; ++i)
    for (int a = 0; a < 3; ++a) palette[(first + i) * 3 + a] = (uint8_t)out[i][a];
  // Unused entries repeat the first colour, so nothing maps to a stray black.
  for (int i = (int)out.size(); i < count; ++i)
    for (int a = 0; a < 3; ++a) palette[(first + i) * 3 + a] = palette[first * 3 + a];
}

// 0xFFFF marks a colour not looked up yet; it cannot clash with a result, as indices end at 255.
ColourMapper::ColourMapper(const uint8_t palette[768], int first, int count)
    : first_(std::clamp(first, 0, 255)), count_(std::clamp(count, 1, 256 - first_)), cache_(1 << 18, 0xFFFF) {
  for (int i = 0; i < 256; ++i) {
    pr_[i] = palette[i * 3] & 63;
    pg_[i] = palette[i * 3 + 1] & 63;
    pb_[i] = palette[i * 3 + 2] & 63;
  }
}

uint8_t ColourMapper::map(Rgb c) {
  uint32_t k = key6(c);
  uint16_t& hit = cache_[k];
  if (hit != 0xFFFF) return (uint8_t)hit;
  int r = c.r >> 2, g = c.g >> 2, b = c.b >> 2;
  int best = 1 << 30, bi = first_;
  for (int i = first_; i < first_ + count_; ++i) {
    int dr = r - pr_[i], dg = g - pg_[i], db = b - pb_[i];
    int d = dr * dr * kWeight[0] + dg * dg * kWeight[1] + db * db * kWeight[2];
    // The strict comparison gives equal distances to the lowest index, so repeated palette entries
    // resolve to their first copy.
    if (d < best) best = d, bi = i;
  }
  hit = (uint16_t)bi;
  return (uint8_t)bi;
}

}  // namespace vmdenc
