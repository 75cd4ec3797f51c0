// The pictures of the screen saver's show: a night-sea theme with glowing
// creatures on black, the product's logo, the banner strip and the intro.
#include "scenes.h"

#include <cmath>

namespace vmdgen {
namespace {

// Draws the frames of each picture file in memory: every maker listed in allMovies returns a Movie
// with its file name, size and finished frames, which main.cpp converts and writes. A maker layers
// shapes from back to front on one Img per frame, sharing drawFish, drawBubble, drawSparkle and
// drawTitle. Positions follow from the frame number and variety from hash, so no maker depends on
// another or on an earlier run. Coordinates are pixels with y growing downwards, so negative y
// offsets point up and positive angles turn clockwise.
constexpr float kPi = 3.14159265f;

// Palette of the theme.
const C kBlack = {0, 0, 0};
const C kGold = rgb(0xFFD54A);
const C kOrange = rgb(0xFF7A2E);
const C kCoral = rgb(0xFF5A5F);
const C kCyan = rgb(0x39E6E0);
const C kAqua = rgb(0x1FA8D8);
const C kNavy = rgb(0x0B1E45);
const C kPink = rgb(0xFF6FB5);
const C kViolet = rgb(0x9B6BFF);
const C kWhite = rgb(0xF4FBFF);
const C kSand = rgb(0xE3B873);

// ---------------------------------------------------------------------------
// Lettering: "OKU 4" from strokes and arcs in a box one unit high.
// ---------------------------------------------------------------------------
struct Glyphs {
  float x0, y0, size, stroke;  // top left, height and stroke width in pixels
  // The terms are the widths of O, K, U, the word gap and the 4, plus three letter gaps, 3.48 in
  // all. They must match the steps x takes in sdf, or centring goes wrong. A size of 150 gives 522
  // pixels.
  float width() const { return size * (0.78f + 0.62f + 0.62f + 0.32f + 0.66f + 3 * 0.16f); }
  // Works in a frame where the lettering is one unit high, keeps the nearest stroke's distance,
  // and multiplies by size at the end because fill and glow expect pixels.
  float sdf(V p) const {
    V q = (p - V{x0, y0}) * (1 / size);
    // Half the stroke width in units. Centre lines are inset by t, so the outer edges of the
    // strokes touch the letter's box instead of passing it.
    float t = stroke / size / 2;
    float d = 1e9f;
    float x = 0;
    // O
    d = std::min(d, std::abs(sdEllipse(q, {x + 0.39f, 0.5f}, 0.39f - t, 0.5f - t)) - t);
    x += 0.78f + 0.16f;
    // K
    d = std::min(d, sdSegment(q, {x + t, t}, {x + t, 1 - t}, t));
    d = std::min(d, sdSegment(q, {x + t, 0.58f}, {x + 0.62f - t, t}, t));
    d = std::min(d, sdSegment(q, {x + 0.24f, 0.42f}, {x + 0.62f - t, 1 - t}, t));
    x += 0.62f + 0.16f;
    // U
    {
      // The bars' centre lines lie 0.31 - t from the middle of the letter, so an arc of this
      // radius runs into both without a step.
      float r = 0.31f - t;
      V c{x + 0.31f, 1 - t - r};
      d = std::min(d, sdSegment(q, {x + t, t}, {x + t, c.y}, t));
      d = std::min(d, sdSegment(q, {x + 0.62f - t, t}, {x + 0.62f - t, c.y}, t));
      // Only the lower half of the ring counts; without the test the U would close at the top of
      // the arc.
      if (q.y >= c.y) d = std::min(d, std::abs(len(q - c) - r) - t);
    }
    // The step holds the letter width, the letter gap and the word gap, which puts the 4 at x =
    // 2.82.
    x += 0.62f + 0.16f + 0.32f;
    // 4
    d = std::min(d, sdSegment(q, {x + 0.46f, t}, {x + t, 0.68f}, t));
    d = std::min(d, sdSegment(q, {x + t, 0.68f}, {x + 0.66f - t, 0.68f}, t));
    d = std::min(d, sdSegment(q, {x + 0.46f, t}, {x + 0.46f, 1 - t}, t));
    return d * size;
  }
};

// Lettering with outline, gradient and glow; reveal (0..1) uncovers it from
// the left with a bright edge.
void drawTitle(Img& img, const Glyphs& g, float reveal = 1) {
  float x1 = g.x0 + g.width(), y1 = g.y0 + g.size;
  // The edge travels from 20 pixels left of the lettering to 20 pixels right of it, so the soft
  // edge lies clear of the strokes at both ends. For the intro (x0 = 139, width 522), reveal 0.5
  // puts it at 119 + 562 / 2 = 400.
  float edge = g.x0 - 20 + (x1 - g.x0 + 40) * reveal;
  // The uncovered part fades in over a dozen pixels at the edge.
  auto cut = [&](V p, float d) { return reveal >= 1 ? d : std::max(d, (p.x - edge) * 0.08f); };
  // The margin is five falloff radii. As glow needs four of them to fade out at its box, the light
  // keeps its full weight up to one radius outside the lettering.
  float gm = g.size * 0.12f * 5;
  img.glow(g.x0 - gm, g.y0 - gm, x1 + gm, y1 + gm, [&](V p) { return std::max(g.sdf(p), p.x - edge); }, scale(kAqua, 0.6f),
           g.size * 0.12f, 0.55f);
  // The navy layer is the same shape grown by 22% of the stroke, 6.6 pixels at a stroke of 30,
  // which must stay below the box margin of 8. The gradient painted over it leaves it showing as
  // an outline.
  img.fill(g.x0 - 8, g.y0 - 8, x1 + 8, y1 + 8, [&](V p) { return cut(p, g.sdf(p) - g.stroke * 0.22f); },
           [&](V, float) { return kNavy; });
  img.fill(g.x0 - 4, g.y0 - 4, x1 + 4, y1 + 4, [&](V p) { return cut(p, g.sdf(p)); },
           [&](V p, float d) {
             float t = clamp01((p.y - g.y0) / g.size);
             C c = mix(kGold, kOrange, t);
             // A light rim along the upper inside of the strokes.
             float rim = smooth(-g.stroke * 0.5f, -g.stroke * 0.15f, d) * (1 - t);
             c = mix(c, kWhite, rim * 0.45f);
             // At reveal 1 the edge is just 20 pixels past the last stroke, where the glint would
             // still be exp(-2), about 0.14. That is why it is switched off below for finished
             // lettering.
             float glint = std::exp(-std::abs(p.x - edge) / 10.f);
             return mix(c, kWhite, reveal < 1 ? glint * 0.8f : 0.f);
           });
}

// ---------------------------------------------------------------------------
// Creatures
// ---------------------------------------------------------------------------
struct FishStyle {
  C body, belly, fin, stripe;
  bool stripes;
};

// A fish facing +x in its own frame, length l, centred at c, turned by ang;
// wag is the tail's swing (-1..1).
void drawFish(Img& img, V c, float l, float ang, float wag, const FishStyle& s, float opacity = 1) {
  // Undoes the placing of the fish: move to its centre, turn back by ang, divide by l. The shapes
  // below are therefore in units of the fish's length, and their distances are multiplied by l
  // again to keep edges one pixel soft.
  auto local = [&](V p) { return rot(p - c, -ang) * (1 / l); };
  float rx = 0.36f, ry = 0.21f;
  auto body = [&](V q) { return sdEllipse(q, {0.04f, 0}, rx, ry); };
  float sw = wag * 0.35f;
  V root{-0.26f, 0};
  // The tail turns about root, which lies inside the body ellipse (its rear end is at x = -0.32),
  // so the joint stays covered at any swing. The third point is the notch between the two lobes.
  std::vector<V> tail = {root + rot(V{0.05f, 0}, sw), root + rot(V{-0.26f, -0.2f}, sw),
                         root + rot(V{-0.2f, 0}, sw), root + rot(V{-0.26f, 0.2f}, sw)};
  std::vector<V> fin = {{-0.05f, -0.15f}, {0.1f, -0.33f + 0.02f * wag}, {0.2f, -0.16f}};
  std::vector<V> side = {{0.02f, 0.04f}, {-0.12f, 0.16f + 0.04f * wag}, {0.08f, 0.1f}};
  // The farthest tail corner is 0.26 + 0.33 = 0.59 lengths from the centre at most, so a box of
  // 0.7 holds the fish at any ang and wag.
  float R = l * 0.7f;
  img.glow(c.x - R, c.y - R, c.x + R, c.y + R, [&](V p) { return body(local(p)) * l; }, scale(s.body, 0.35f),
           l * 0.08f, 0.35f * opacity);
  // Taking 1 off the distance grows the polygon by a pixel and rounds its corners. Tail and back
  // fin go before the body, which hides their roots.
  img.fill(c.x - R, c.y - R, c.x + R, c.y + R, [&](V p) { return sdPolygon(local(p), tail) * l - 1; },
           [&](V, float) { return s.fin; }, opacity);
  img.fill(c.x - R, c.y - R, c.x + R, c.y + R, [&](V p) { return sdPolygon(local(p), fin) * l - 1; },
           [&](V, float) { return s.fin; }, opacity);
  img.fill(c.x - R, c.y - R, c.x + R, c.y + R, [&](V p) { return body(local(p)) * l; },
           [&](V p, float) {
             V q = local(p);
             C col = mix(s.body, s.belly, smooth(-0.1f, 0.2f, q.y));
             if (s.stripes) {
               // Two bands centred at x = 0.17 and x = -0.1, each 0.09 wide: 6.5 pixels on a fish
               // of length 72. Being a distance, it gets the same soft edge as fill gives an
               // outline.
               float band = std::min(std::abs(q.x - 0.17f), std::abs(q.x + 0.1f)) - 0.045f;
               float k = clamp01(0.5f - band * l);
               col = mix(col, s.stripe, k);
             }
             return col;
           },
           opacity);
  img.fill(c.x - R, c.y - R, c.x + R, c.y + R, [&](V p) { return sdPolygon(local(p), side) * l - 0.6f; },
           [&](V, float) { return mix(s.fin, kWhite, 0.2f); }, opacity * 0.9f);
  // The inverse of local for one point, scaled first and turned after, so the eye follows the
  // head. It is drawn in pixels, which lets er keep a minimum of 1.6 for fish shorter than about
  // 29 pixels.
  V eye = c + rot(V{0.24f, -0.04f} * l, ang);
  float er = std::max(1.6f, l * 0.055f);
  img.fill(eye.x - er - 2, eye.y - er - 2, eye.x + er + 2, eye.y + er + 2, [&](V p) { return sdCircle(p, eye, er); },
           [&](V, float) { return kWhite; }, opacity);
  img.fill(eye.x - er, eye.y - er, eye.x + er, eye.y + er, [&](V p) { return sdCircle(p, eye + V{er * 0.2f, 0}, er * 0.55f); },
           [&](V, float) { return rgb(0x101020); }, opacity);
}

// Built from the colours above, so it has to stay below them: constants in one file are
// initialised from top to bottom. The stripe colour has no effect where the last member is false.
const FishStyle kClown = {kOrange, kGold, rgb(0xFF9A3C), kWhite, true};
const FishStyle kBlueTang = {rgb(0x2F6BFF), rgb(0x6FD3FF), kGold, kNavy, false};
const FishStyle kCyanFish = {kCyan, rgb(0xC8FFF4), rgb(0x1FBFBF), kWhite, false};
const FishStyle kPinkFish = {kPink, rgb(0xFFD0E6), kViolet, kWhite, false};

// Three layers: a faint tint that brightens from bottom to top, a rim, and a highlight at the
// upper left. The radius is a divisor and must not be 0.
void drawBubble(Img& img, V c, float r, float opacity = 1) {
  img.fill(c.x - r - 2, c.y - r - 2, c.x + r + 2, c.y + r + 2, [&](V p) { return sdCircle(p, c, r); },
           [&](V p, float) { return mix(scale(kAqua, 0.5f), kCyan, clamp01((c.y - p.y) / r * 0.5f + 0.5f)); },
           0.22f * opacity);
  img.fill(c.x - r - 2, c.y - r - 2, c.x + r + 2, c.y + r + 2,
           [&](V p) { return std::abs(sdCircle(p, c, r - 0.6f)) - std::max(0.7f, r * 0.08f); },
           [&](V, float) { return mix(kCyan, kWhite, 0.5f); }, 0.9f * opacity);
  // The highlight sits 0.54 r from the centre and is 0.2 r wide on each side, so it stays inside
  // the rim; small bubbles get a minimum of 0.8 pixels.
  V h = c + V{-r * 0.38f, -r * 0.38f};
  float hr = std::max(0.8f, r * 0.2f);
  img.fill(h.x - hr - 1, h.y - hr - 1, h.x + hr + 1, h.y + hr + 1, [&](V p) { return sdCircle(p, h, hr); },
           [&](V, float) { return kWhite; }, opacity);
}

void drawSparkle(Img& img, V c, float r, float a, C col) {
  // Callers pass a sine as the strength, which dips to 0 or a hair below at the ends of a twinkle;
  // nothing is drawn then.
  if (a <= 0.01f) return;
  auto s = [&](V p) {
    return std::min(sdSegment(p, c - V{r, 0}, c + V{r, 0}, 0.6f), sdSegment(p, c - V{0, r}, c + V{0, r}, 0.6f));
  };
  // The falloff is a quarter of r and the box reaches 2 * r, so glow's fade at the box, four
  // falloffs long, begins just at the tips of the arms.
  img.glow(c.x - r * 2, c.y - r * 2, c.x + r * 2, c.y + r * 2, s, col, r * 0.25f, 0.6f * a);
  img.fill(c.x - r - 1, c.y - r - 1, c.x + r + 1, c.y + r + 1, s, [&](V, float) { return kWhite; }, a);
}

// The same i gives the same value in every run, which keeps the output repeatable. Unsigned
// arithmetic wraps by definition, and i = 0 yields exactly 0. Callers add different offsets to i
// to get unrelated values for one object.
float hash(int i) {
  uint32_t x = (uint32_t)i * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // 24 bits fit a float exactly, so the result stays below 1 and is never rounded up to it.
  return (x & 0xFFFFFF) / float(0x1000000);
}

// ---------------------------------------------------------------------------
// The seven animations (black background, 36 frames each)
// ---------------------------------------------------------------------------
constexpr int kAniFrames = 36;

Movie aniFish() {  // a clownfish crossing with a trail of bubbles
  Movie m{"ANI0.VMD", 220, 120, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    // Dividing by 35 lets the last frame reach t = 1, so the fish ends its crossing at x = 168.
    // The looping scenes divide by the frame count instead.
    float t = f / float(kAniFrames - 1);
    float x = 50 + 118 * t;
    float y = 62 + 8 * std::sin(t * 2 * kPi);
    for (int b = 0; b < 4; ++b) {
      // Bubble b is released at t = 0.2 * b; a negative age means it does not exist yet.
      float age = t * 4 - b * 0.8f;
      if (age < 0) continue;
      // The x is where the fish was at release plus 26 for its mouth, and it stays there as the
      // bubble rises. Bubble 2 leaves at t = 0.4, at 50 + 47.2 + 26 = 123.2.
      V bc{50 + 118 * (b * 0.2f) + 26, 60 - age * 28};
      if (bc.y > 6) drawBubble(img, bc, 3 + b % 2, clamp01(1.5f - age * 0.4f));
    }
    drawFish(img, {x, y}, 72, 0.12f * std::cos(t * 2 * kPi), std::sin(f * 0.9f), kClown);
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniJelly() {  // a jellyfish pulsing upward
  Movie m{"ANI1.VMD", 140, 180, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    float t = f / float(kAniFrames);
    float pulse = std::sin(t * 2 * kPi * 2);
    V c{70, 78 - 26 * t};
    // Width and height change in opposite directions, so the bell flattens as it spreads. The
    // pulse runs twice through its cycle over the frames.
    float rx = 40 * (1 + 0.1f * pulse), ry = 32 * (1 - 0.1f * pulse);
    for (int k = 0; k < 6; ++k) {
      float x0 = c.x - rx * 0.7f + k * rx * 0.28f;
      V prev{x0, c.y + 2};
      for (int s = 1; s <= 9; ++s) {
        float sy = c.y + 2 + s * 9.5f;
        // Time is subtracted and s added in the phase, so the wave runs down the tentacle from the
        // bell. Adding k keeps the six from swaying in step.
        float sx = x0 + 5 * std::sin(s * 0.7f - t * 2 * kPi * 2 + k);
        V cur{sx, sy};
        float r = 1.6f * (1 - s / 11.f);
        img.fill(std::min(prev.x, cur.x) - 4, prev.y - 4, std::max(prev.x, cur.x) + 4, cur.y + 4,
                 [&](V p) { return sdSegment(p, prev, cur, r); },
                 [&](V, float) { return mix(kPink, kViolet, s / 9.f); }, 0.75f);
        prev = cur;
      }
    }
    // The max cuts the ellipse flat 4 pixels below its centre. The tentacles start 2 pixels above
    // that cut and are drawn first, so the bell overlaps their roots.
    auto bell = [&](V p) { return std::max(sdEllipse(p, c, rx, ry), p.y - (c.y + 4)); };
    img.glow(c.x - rx - 30, c.y - ry - 30, c.x + rx + 30, c.y + 40, bell, scale(kPink, 0.7f), 10, 0.5f);
    img.fill(c.x - rx - 2, c.y - ry - 2, c.x + rx + 2, c.y + 6, bell,
             [&](V p, float d) {
               float k = clamp01((p.y - (c.y - ry)) / ry);
               C col = mix(rgb(0xFFC2E2), kPink, k);
               return mix(col, kWhite, smooth(-4, 0, d) * 0.5f);
             },
             0.85f);
    // Frilled rim.
    for (int k = 0; k < 8; ++k) {
      // Eight discs spread evenly from 5 pixels inside one end to 5 inside the other, with their
      // centres on the flat cut, which they cover.
      V fc{c.x - rx + 5 + k * (2 * rx - 10) / 7.f, c.y + 4};
      img.fill(fc.x - 7, fc.y - 7, fc.x + 7, fc.y + 7, [&](V p) { return sdCircle(p, fc, 5); },
               [&](V, float) { return kViolet; }, 0.8f);
    }
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniBubbles() {  // bubbles rising and wobbling
  Movie m{"ANI2.VMD", 120, 180, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    for (int b = 0; b < 9; ++b) {
      float speed = 3.5f + 2.5f * hash(b);
      // Each bubble climbs from 190 to -10 and starts again below. At a speed of 4 a lap takes 50
      // frames; the hash sets where in its lap it begins.
      float y = 190 - std::fmod(f * speed + hash(b + 20) * 200, 200.f);
      float x = 20 + 80 * hash(b + 40) + 6 * std::sin(f * 0.35f + b);
      float r = 5 + 9 * hash(b + 60);
      // Zero at y = 8 and above and from y = 186 down, so the jump from -10 back to 190 happens
      // while the bubble is invisible.
      float fade = clamp01((y - 8) / 30) * clamp01((186 - y) / 20);
      if (fade > 0) drawBubble(img, {x, y}, r, fade);
    }
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniStar() {  // a turning starfish with twinkles
  Movie m{"ANI3.VMD", 150, 150, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    float t = f / float(kAniFrames);
    V c{75, 75};
    float R = 50 * (1 + 0.05f * std::sin(t * 4 * kPi));
    std::vector<V> star;
    for (int k = 0; k < 10; ++k) {
      // Ten corners, 36 degrees apart, alternate between tip and notch. Over the frames the star
      // turns by 72 degrees, one arm, so the frame after the last would look like the first.
      float a = -kPi / 2 + k * kPi / 5 + t * 2 * kPi / 5;
      float r = k % 2 ? R * 0.42f : R;
      star.push_back(c + V{std::cos(a) * r, std::sin(a) * r});
    }
    // Taking 5 off rounds the points, and makes the star reach 52.5 + 5 = 57.5 pixels from the
    // centre at its widest, which fits the 150 pixel picture.
    auto sd = [&](V p) { return sdPolygon(p, star) - 5; };
    img.glow(0, 0, 149, 149, sd, scale(kOrange, 0.6f), 8, 0.45f);
    img.fill(0, 0, 149, 149, sd, [&](V p, float d) {
      float k = clamp01(len(p - c) / R);
      C col = mix(kGold, kCoral, k);
      return mix(col, rgb(0xFFF1B0), smooth(-4, -10, d) * 0.4f);
    });
    for (int k = 0; k < 5; ++k)  // dots along the arms
      for (int s = 1; s <= 3; ++s) {
        float a = -kPi / 2 + k * 2 * kPi / 5 + t * 2 * kPi / 5;
        V dc = c + V{std::cos(a), std::sin(a)} * (R * 0.22f * s);
        img.fill(dc.x - 5, dc.y - 5, dc.x + 5, dc.y + 5, [&](V p) { return sdCircle(p, dc, 2.6f - s * 0.4f); },
                 [&](V, float) { return rgb(0xFFF4D0); });
      }
    for (int k = 0; k < 4; ++k) {
      // Each twinkle brightens and fades twice over the frames, a quarter cycle apart. Only the
      // fraction of phase is used, so a stays between 0 and 1.
      float phase = t * 2 + k * 0.25f;
      float a = std::sin(std::fmod(phase, 1.f) * kPi);
      V sc{18 + 114 * hash(k * 3 + 1), 18 + 114 * hash(k * 3 + 2)};
      // Moves a twinkle that would touch the star out along its own direction to R + 10 from the
      // centre. With R = 50 and a distance of 30 the factor is (1 - 60 / 30) * -1 = 1, which
      // doubles the offset to 60.
      if (len(sc - c) < R + 6) sc = sc + (sc - c) * (1.f - (R + 10) / std::max(len(sc - c), 1.f)) * -1.f;
      drawSparkle(img, sc, 7 * a + 2, a, kGold);
    }
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniOctopus() {  // an octopus waving its arms
  Movie m{"ANI4.VMD", 220, 170, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    float t = f / float(kAniFrames);
    float bob = 4 * std::sin(t * 2 * kPi);
    V head{110, 52 + bob};
    for (int k = 0; k < 8; ++k) {
      // The arms fan out from 27 to 153 degrees, which points downwards because y grows that way.
      float base = kPi * (0.15f + 0.7f * k / 7.f);
      V prev = head + V{std::cos(base) * 26, 12};
      float ang = base;
      for (int s = 0; s < 8; ++s) {
        // The bends add up along the arm, so small ones at the root swing the tip widely. The
        // constant part turns the right arms (k < 4) and the left ones towards straight down, 0.4
        // radians over eight segments.
        ang += 0.18f * std::sin(t * 2 * kPi + k * 0.8f + s * 0.5f) + (k < 4 ? 0.05f : -0.05f);
        V cur = prev + V{std::cos(ang), std::sin(ang)} * 10.f;
        float r = 6.5f * (1 - s / 9.f);
        img.fill(std::min(prev.x, cur.x) - 8, std::min(prev.y, cur.y) - 8, std::max(prev.x, cur.x) + 8,
                 std::max(prev.y, cur.y) + 8, [&](V p) { return sdSegment(p, prev, cur, r); },
                 [&](V p, float d) { return mix(kViolet, rgb(0xC9A6FF), smooth(-r, 0, d) * 0.4f + 0.0f * p.x); });
        prev = cur;
      }
    }
    // Painted after the arms so that it covers their roots.
    auto sd = [&](V p) { return sdEllipse(p, head, 34, 36); };
    img.glow(head.x - 60, head.y - 60, head.x + 60, head.y + 60, sd, scale(kViolet, 0.5f), 9, 0.5f);
    img.fill(head.x - 36, head.y - 38, head.x + 36, head.y + 38, sd, [&](V p, float d) {
      return mix(mix(rgb(0xB58CFF), kViolet, clamp01((p.y - head.y + 30) / 60)), kWhite, smooth(-6, -14, d) * 0.15f);
    });
    // The eyes close for a single frame, at f = 9 and f = 27, by squashing eye and pupil to a
    // fifth of their height.
    float blink = (f % 18 == 9) ? 0.2f : 1.f;
    for (int e = -1; e <= 1; e += 2) {
      V ec = head + V{e * 13.f, 6};
      img.fill(ec.x - 9, ec.y - 9, ec.x + 9, ec.y + 9, [&](V p) { return sdEllipse(p, ec, 7, 8 * blink); },
               [&](V, float) { return kWhite; });
      img.fill(ec.x - 6, ec.y - 6, ec.x + 6, ec.y + 6, [&](V p) { return sdEllipse(p, ec + V{1, 1}, 3.5f, 4.5f * blink); },
               [&](V, float) { return rgb(0x1A1030); });
    }
    V mouth = head + V{0, 20};
    // A smile: a ring around a point 5 pixels above mouth, of which the second term of the max
    // keeps the part below mouth.y - 2.
    img.fill(mouth.x - 8, mouth.y - 6, mouth.x + 8, mouth.y + 6,
             [&](V p) { return std::max(std::abs(sdCircle(p, mouth + V{0, -5}, 6)) - 1.2f, -(p.y - mouth.y + 2)); },
             [&](V, float) { return rgb(0x3A1E6B); });
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniSchool() {  // a school of small fish circling
  Movie m{"ANI5.VMD", 200, 140, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    float t = f / float(kAniFrames);
    for (int k = 0; k < 6; ++k) {
      float a = t * 2 * kPi + k * 2 * kPi / 6;
      V c{100 + 72 * std::cos(a), 70 + 40 * std::sin(a)};
      // The derivative of the position above with respect to a, so each fish points along its path
      // on the ellipse.
      V dir{-72 * std::sin(a), 40 * std::cos(a)};
      float ang = std::atan2(dir.y, dir.x);
      // Runs from 0.5 at the top of the ellipse to 1 at the bottom, making the lower fish twice as
      // long (34 against 17 pixels) and more opaque, as if nearer.
      float depth = 0.75f + 0.25f * std::sin(a);
      drawFish(img, c, 34 * depth, ang, std::sin(f * 1.3f + k), k % 2 ? kCyanFish : kBlueTang,
               0.6f + 0.4f * depth);
    }
    m.frames.push_back(std::move(img));
  }
  return m;
}

Movie aniCrab() {  // a crab walking sideways
  Movie m{"ANI6.VMD", 240, 110, {}};
  for (int f = 0; f < kAniFrames; ++f) {
    Img img(m.w, m.h);
    float t = f / float(kAniFrames - 1);
    float step = f * 0.9f;
    V c{62 + 116 * t, 62 + 1.5f * std::sin(step * 2)};
    const C shell = rgb(0xF0503C), dark = rgb(0xB02A22);
    for (int side = -1; side <= 1; side += 2)
      for (int k = 0; k < 3; ++k) {
        // The legs of one side are about a third of a cycle apart, and the two sides half a cycle,
        // so the feet do not rise together.
        float ph = step + k * 2.1f + (side > 0 ? kPi : 0);
        V hip = c + V{side * (14.f + k * 7), 8};
        V knee = hip + V{side * 14.f, -6 + 3 * std::sin(ph)};
        V foot = knee + V{side * 8.f, 20 + 3 * std::cos(ph)};
        auto leg = [&](V p) { return std::min(sdSegment(p, hip, knee, 3), sdSegment(p, knee, foot, 2.2f)); };
        img.fill(std::min(hip.x, foot.x) - 6, hip.y - 12, std::max(hip.x, foot.x) + 6, foot.y + 4, leg,
                 [&](V, float) { return dark; });
      }
    for (int side = -1; side <= 1; side += 2) {
      // Half the opening angle of the claw in radians, between 0.05 and 0.45. It must stay
      // positive or the claw would have no gap.
      float snap = 0.25f + 0.2f * std::sin(step * 0.9f + side);
      V arm0 = c + V{side * 26.f, -8}, arm1 = c + V{side * 40.f, -26};
      img.fill(std::min(arm0.x, arm1.x) - 6, arm1.y - 6, std::max(arm0.x, arm1.x) + 6, arm0.y + 6,
               [&](V p) { return sdSegment(p, arm0, arm1, 3.5f); }, [&](V, float) { return shell; });
      V cc = arm1 + V{side * 4.f, -8};
      auto claw = [&](V p) {
        // Turns the claw so that its gap lies along +x in q; on the picture it opens outwards and
        // a little upwards on either side.
        V q = rot(p - cc, side > 0 ? 0.4f : kPi - 0.4f);
        float wedge = std::abs(std::atan2(q.y, q.x)) - snap;
        // A disc with a wedge cut out. In front (q.x > 0) points inside the wedge become positive:
        // with snap = 0.25, a point on the axis gets 2.75 and is left out. Multiplying by the
        // radius 11 turns the angle into roughly pixels. Behind, the term stays far below 0, so
        // the disc is whole.
        return std::max(sdCircle(q, {0, 0}, 11), -std::min(wedge * 11, 100.f) * (q.x > 0 ? 1.f : -1.f) - (q.x > 0 ? 0 : 100));
      };
      img.fill(cc.x - 13, cc.y - 13, cc.x + 13, cc.y + 13, claw,
               [&](V p, float d) { return mix(shell, rgb(0xFF8A6A), smooth(-2, -8, d) * 0.5f + 0 * p.x); });
    }
    auto body = [&](V p) { return sdEllipse(p, c, 32, 20); };
    img.glow(c.x - 60, c.y - 50, c.x + 60, c.y + 40, body, scale(kCoral, 0.5f), 8, 0.4f);
    img.fill(c.x - 34, c.y - 22, c.x + 34, c.y + 22, body, [&](V p, float d) {
      return mix(mix(rgb(0xFF7A5A), shell, clamp01((p.y - c.y + 18) / 36)), rgb(0xFFD0B0), smooth(-5, -14, d) * 0.25f);
    });
    for (int e = -1; e <= 1; e += 2) {
      V s0 = c + V{e * 9.f, -16}, s1 = c + V{e * 11.f, -28};
      img.fill(s1.x - 8, s1.y - 8, s0.x + 8, s0.y + 4, [&](V p) { return sdSegment(p, s0, s1, 1.8f); },
               [&](V, float) { return dark; });
      img.fill(s1.x - 6, s1.y - 6, s1.x + 6, s1.y + 6, [&](V p) { return sdCircle(p, s1, 4.5f); },
               [&](V, float) { return kWhite; });
      img.fill(s1.x - 4, s1.y - 4, s1.x + 4, s1.y + 4, [&](V p) { return sdCircle(p, s1 + V{e * 1.f, 0}, 2.2f); },
               [&](V, float) { return rgb(0x101018); });
    }
    V mouth = c + V{0, 4};
    img.fill(mouth.x - 8, mouth.y - 4, mouth.x + 8, mouth.y + 8,
             [&](V p) { return std::max(std::abs(sdCircle(p, mouth, 6)) - 1.1f, -(p.y - mouth.y - 1)); },
             [&](V, float) { return dark; });
    m.frames.push_back(std::move(img));
  }
  return m;
}

// ---------------------------------------------------------------------------
// Logo, banner, background tile
// ---------------------------------------------------------------------------
Movie logo() {
  Movie m{"LOGO.VMD", 300, 100, {}};
  Img img(m.w, m.h);
  Glyphs g{0, 12, 62, 13};
  // Centred, then moved 6 pixels left to leave room for the bubbles at the right: x0 is 36.1 and
  // the lettering ends at 251.9.
  g.x0 = (m.w - g.width()) / 2 - 6;
  // A wave under the lettering.
  auto wave = [&](V p) {
    float x = p.x;
    float y = 86 + 4 * std::sin((x - 30) / 24.f * kPi);
    // Half the line's thickness, swelling from nothing at x = 24 to 2.2 in the middle and back to
    // nothing at x = 276.
    float thick = 2.2f * std::sin(clamp01((x - 24) / 252) * kPi);
    return std::abs(p.y - y) - thick;
  };
  img.glow(10, 70, 290, 99, wave, scale(kCyan, 0.6f), 4, 0.5f);
  img.fill(20, 76, 280, 96, wave, [&](V p, float) { return mix(kAqua, kCyan, p.x / 300); });
  drawTitle(img, g);
  drawBubble(img, {g.x0 + g.width() + 12, 22}, 7);
  drawBubble(img, {g.x0 + g.width() + 20, 8}, 4);
  drawSparkle(img, {g.x0 + 8, 14}, 7, 0.9f, kGold);
  m.frames.push_back(std::move(img));
  return m;
}

// The banner: a sandy sea floor with a wave crest above it. Everything is
// periodic in x with a period of 32 pixels, so the repeating piece joins
// the start piece and itself without a seam.
constexpr int kBannerH = 50, kBannerPeriod = 32;
// Paints from the back forwards: black, water, foam, sand, pebbles. x0 is the strip position of
// the picture's left column; both callers pass 0, the start of a period.
void drawBannerStrip(Img& img, int x0) {
  const float w = kBannerPeriod;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      float gx = float(x + x0) + 0.5f, gy = y + 0.5f;
      float ph = gx / w * 2 * kPi;
      float crest = 14 + 3 * std::sin(ph);
      // Whole numbers of cycles per period bring crest and sand line back to the same height every
      // 32 pixels. The crest stays above 17 and the sand below 26.5, so water always shows between
      // them.
      float sand = 30 + 2 * std::sin(ph * 2 + 1) + 1.5f * std::cos(ph);
      C c = kBlack;
      float water = clamp01(gy - crest + 0.5f);
      C sea = mix(rgb(0x0E3A70), rgb(0x07204A), clamp01((gy - crest) / 20));
      c = mix(c, sea, water);
      // Full within 0.6 pixels of the crest and gone at 1.6, a line about two pixels wide.
      float foam = clamp01(1.6f - std::abs(gy - crest));
      c = mix(c, mix(kCyan, kWhite, 0.4f), foam);
      float s = clamp01(gy - sand + 0.5f);
      C sandC = mix(kSand, rgb(0xA87A40), clamp01((gy - sand) / 18));
      // Ripples in the sand.
      float rip = 0.5f + 0.5f * std::sin((gx * 0.5f + gy * 1.3f));
      sandC = mix(sandC, rgb(0xF3D39A), rip * 0.18f * clamp01((gy - sand) / 4));
      c = mix(c, sandC, s);
      img.at(x, y) = c;
    }
  // Pebbles, one per period.
  for (int k = -1; k <= img.w / kBannerPeriod + 1; ++k) {
    float px = k * w + 20 - (x0 % kBannerPeriod);
    V pc{px, 42};
    img.fill(px - 6, 36, px + 6, 48, [&](V p) { return sdEllipse(p, pc, 4.5f, 2.8f); },
             [&](V, float) { return rgb(0x8A6A48); });
  }
}

Movie bannerStart() {
  // The width of 160 is five periods, so the crest, the sand line and the pebbles end where the
  // piece drawn from x0 = 0 begins.
  Movie m{"BANDO.VMD", 160, kBannerH, {}};
  Img img(m.w, m.h);
  drawBannerStrip(img, 0);
  // A rounded end on the left.
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < 24; ++x) {
      // Blackens what lies outside a circle that touches the left border. It has to follow
      // drawBannerStrip, which sets every pixel anew.
      float d = sdCircle({x + 0.5f, y + 0.5f}, {24, 30}, 24);
      float k = clamp01(0.5f + d);
      img.at(x, y) = mix(img.at(x, y), kBlack, k);
    }
  // Starfish and shell on the sand.
  V sc{52, 34};
  std::vector<V> star;
  for (int k = 0; k < 10; ++k) {
    float a = -kPi / 2 + k * kPi / 5 + 0.2f;
    float r = k % 2 ? 5.f : 12.f;
    star.push_back(sc + V{std::cos(a) * r, std::sin(a) * r});
  }
  img.fill(36, 18, 68, 50, [&](V p) { return sdPolygon(p, star) - 1.5f; },
           [&](V p, float) { return mix(kGold, kCoral, clamp01(len(p - sc) / 12)); });
  V shell{100, 38};
  img.fill(84, 24, 116, 50, [&](V p) { return std::max(sdCircle(p, shell, 11), p.y - shell.y - 4); },
           [&](V p, float) {
             // The angle is taken around the middle of the shell's flat lower edge, so the ribs
             // spread from there like a fan.
             float ribs = 0.5f + 0.5f * std::cos(std::atan2(p.y - shell.y - 4, p.x - shell.x) * 9);
             return mix(rgb(0xFFE6D0), rgb(0xF29A8A), ribs * 0.6f);
           });
  drawBubble(img, {128, 8}, 4);
  m.frames.push_back(std::move(img));
  return m;
}

Movie bannerPiece() {
  Movie m{"BANBU.VMD", kBannerPeriod, kBannerH, {}};
  Img img(m.w, m.h);
  drawBannerStrip(img, 0);
  m.frames.push_back(std::move(img));
  return m;
}

Movie tile() {  // fish scales, seamless at 64 x 64
  Movie m{"MOZA.VMD", 64, 64, {}};
  Img img(m.w, m.h, rgb(0x06122E));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      V p{x + 0.5f, y + 0.5f};
      float best = 1e9f;
      // The extra rows and columns bring in circles centred outside the tile whose outlines reach
      // into it, as needed for the edges to match.
      for (int row = -1; row <= 4; ++row)
        for (int col = -1; col <= 4; ++col) {
          // Odd rows are shifted by half a scale, row -1 included. Four rows fill the tile, an
          // even number, so the shift carries on correctly into the tile below.
          V c{col * 16.f + (row & 1 ? 8.f : 0.f), row * 16.f};
          best = std::min(best, std::abs(sdCircle(p, c, 11)) - 0.8f);
        }
      float k = clamp01(0.5f - best);
      // The sum x + y grows by 64 across the tile, one full cycle, so the shading joins as well.
      C base = mix(rgb(0x06122E), rgb(0x0A1C44), 0.5f + 0.5f * std::sin((x + y) / 64.f * 2 * kPi));
      img.at(x, y) = mix(base, rgb(0x173A78), k);
    }
  m.frames.push_back(std::move(img));
  return m;
}

// ---------------------------------------------------------------------------
// The intro: a sea at night, a school of fish, rising bubbles, and the
// lettering revealed by a gleam.
// ---------------------------------------------------------------------------
Movie intro() {
  Movie m{"SCR1.VMD", 800, 600, {}};
  // The still background is painted once and copied for each frame. With 12 bytes per pixel, the
  // 56 frames hold about 323 MB until main.cpp has converted and cleared them.
  Img back(800, 600);
  for (int y = 0; y < 600; ++y) {
    float t = y / 599.f;
    C c = mix(rgb(0x0E4C86), rgb(0x031232), smooth(0, 1, t));
    for (int x = 0; x < 800; ++x) back.at(x, y) = c;
  }
  // Light shafts from the surface.
  for (int k = 0; k < 5; ++k) {
    float cx = 120 + k * 150 + 40 * hash(k);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 800; ++x) {
        // Each shaft leans to the right and widens on its way down, from 20 pixels to 106, while
        // its strength falls from 9% to nothing at y = 480.
        float spread = 20 + y * 0.18f;
        float dx = (x - (cx + y * 0.25f)) / spread;
        float a = std::exp(-dx * dx) * (1 - y / 480.f) * 0.09f;
        if (a < 0.003f) continue;
        C& o = back.at(x, y);
        o = mix(o, rgb(0x9FE8FF), a);
      }
  }
  // Dunes and weed.
  for (int y = 470; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      // Never higher than 520 - 18 - 9 = 493, so starting the rows at 470 misses no sand.
      float top = 520 + 18 * std::sin(x / 130.f) + 9 * std::sin(x / 47.f + 1);
      float k = clamp01(y + 0.5f - top);
      if (k <= 0) continue;
      C sand = mix(rgb(0xC79A5B), rgb(0x5E4527), clamp01((y - top) / 80));
      back.at(x, y) = mix(back.at(x, y), sand, k);
    }
  for (int k = 0; k < 9; ++k) {
    float bx = 40 + k * 92 + 30 * hash(k + 7);
    float h = 60 + 70 * hash(k + 9);
    // Follows the larger of the dune's two waves but 10 pixels deeper, more than the smaller
    // wave's 9, so every stem is rooted below the surface of the sand.
    float base = 530 + 18 * std::sin(bx / 130.f);
    V prev{bx, base};
    for (int s = 1; s <= 10; ++s) {
      V cur{bx + 7 * std::sin(s * 0.6f + k), base - h * s / 10};
      float r = 4.5f * (1 - s / 12.f);
      back.fill(std::min(prev.x, cur.x) - 6, cur.y - 6, std::max(prev.x, cur.x) + 6, prev.y + 6,
                [&](V p) { return sdSegment(p, prev, cur, r); },
                [&](V, float) { return mix(rgb(0x1E7A5A), rgb(0x3FBF7A), s / 10.f); });
      prev = cur;
    }
  }
  Glyphs g{0, 170, 150, 30};
  g.x0 = (800 - g.width()) / 2;
  const int frames = 56;
  for (int f = 0; f < frames; ++f) {
    Img img = back;
    // The lettering starts after frame 6, is half uncovered at frame 18 and complete from frame
    // 30, before the sparkles begin at 36.
    float reveal = clamp01((f - 6) / 24.f);
    if (reveal > 0) drawTitle(img, g, reveal);
    if (f >= 36) {
      // Rises and falls once between frames 36 and 50, with its peak at 43. After that the clamp
      // holds it at practically 0, where drawSparkle returns at once.
      float a = std::sin(clamp01((f - 36) / 14.f) * kPi);
      drawSparkle(img, {g.x0 + g.width() - 14, g.y0 + 8}, 16 * a + 2, a, kGold);
      drawSparkle(img, {g.x0 + 20, g.y0 + g.size - 10}, 10 * a + 2, a * 0.8f, kCyan);
    }
    // Bubbles from the sea floor.
    for (int b = 0; b < 10; ++b) {
      float speed = 5 + 4 * hash(b + 100);
      float x = 60 + 680 * hash(b + 200) + 6 * std::sin(f * 0.3f + b);
      // Wraps from near the top back to the sea floor; the opacity given to drawBubble reaches 0
      // at y = 20, so the bubble is already gone when it jumps.
      float y = 560 - std::fmod(f * speed + 600 * hash(b + 300), 560.f);
      float r = 4 + 6 * hash(b + 400);
      drawBubble(img, {x, y}, r, clamp01((y - 20) / 60));
    }
    // The school crosses from left to right.
    for (int k = 0; k < 7; ++k) {
      float lag = hash(k + 500) * 160;
      float x = -120 + f * 18.f - lag + (k % 3) * 40;
      float y = 400 + 60 * hash(k + 600) + 10 * std::sin(f * 0.25f + k);
      float l = 46 + 26 * hash(k + 700);
      // A fish is at most 72 long and its box reaches 0.7 of that, about 50 pixels, so one skipped
      // here lies wholly outside the 800 pixel picture.
      if (x > -80 && x < 880)
        drawFish(img, {x, y}, l, 0.05f * std::sin(f * 0.25f + k), std::sin(f * 1.1f + k * 1.7f),
                 k % 3 == 0 ? kClown : (k % 3 == 1 ? kBlueTang : kPinkFish));
    }
    m.frames.push_back(std::move(img));
  }
  return m;
}

}  // namespace

// main.cpp runs these from several threads at once, so a maker must not write to anything shared.
// The name it returns is the output file's name and has to be unique; it also picks the palette:
// MOZA.VMD and SCR1.VMD share one, the rest another. The order here sets the order in which
// colours reach the quantizer.
std::vector<Movie (*)()> allMovies() {
  return {tile, intro, logo, bannerStart, bannerPiece, aniFish, aniJelly, aniBubbles, aniStar, aniOctopus, aniSchool, aniCrab};
}

}  // namespace vmdgen
