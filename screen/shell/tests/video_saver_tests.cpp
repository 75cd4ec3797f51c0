// The video saver run as a user sees it: headless, in virtual time, with a
// picture set made by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "video_saver.h"
#include "vmdenc/vmdenc.h"

namespace {

namespace fs = std::filesystem;
namespace h = thalos::harness;

// 6-bit colours of the test set, one per file.
struct Colour6 {
  uint8_t r, g, b;
};
const Colour6 kMoza{0, 0, 40}, kIntro{0, 40, 0}, kLogo{40, 0, 0}, kStart{40, 40, 0}, kPiece{0, 40, 40},
    kAnimation{40, 0, 40};
// Palette indices of those colours in the 256 set (all files share one palette).
enum : uint8_t { iMoza = 10, iIntro, iLogo, iStart, iPiece, iAnimation, iSpot };

uint32_t rgbOf(Colour6 c) { return (uint32_t)(c.r * 4) << 16 | (uint32_t)(c.g * 4) << 8 | (uint32_t)(c.b * 4); }

bool near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift : {0, 8, 16}) {
    int d = (int)((a >> shift) & 255) - (int)((b >> shift) & 255);
    if (d < -tolerance || d > tolerance) return false;
  }
  return true;
}

void writeMovie(const fs::path& path, int bytesPerPixel, int width, int height, int frames, Colour6 colour,
                uint8_t index) {
  vmdenc::Movie m;
  m.width = width;
  m.height = height;
  m.bytesPerPixel = bytesPerPixel;
  m.pixelMode = bytesPerPixel == 1 ? 1 : 2;
  const Colour6 all[] = {kMoza, kIntro, kLogo, kStart, kPiece, kAnimation, {63, 63, 63}};
  for (int i = 0; i < 7; ++i) {
    m.palette[(10 + i) * 3] = all[i].r;
    m.palette[(10 + i) * 3 + 1] = all[i].g;
    m.palette[(10 + i) * 3 + 2] = all[i].b;
  }
  const uint16_t c555 = vmdenc::toRgb555({(uint8_t)(colour.r * 4), (uint8_t)(colour.g * 4), (uint8_t)(colour.b * 4)});
  const uint16_t spot555 = vmdenc::toRgb555({252, 252, 252});
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> px((size_t)width * height * bytesPerPixel);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // A small white spot moves along the top row from frame to frame.
        bool spot = f > 0 && y < 4 && x >= f * 4 && x < f * 4 + 4;
        size_t o = ((size_t)y * width + x) * bytesPerPixel;
        if (bytesPerPixel == 1) {
          px[o] = spot ? iSpot : index;
        } else {
          uint16_t v = spot ? spot555 : c555;
          px[o] = (uint8_t)v;
          px[o + 1] = (uint8_t)(v >> 8);
        }
      }
    m.frames.push_back(std::move(px));
  }
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(vmdenc::encodeVmd(m, bytes, &error)) << error;
  ASSERT_TRUE(vmdenc::writeFile(path.string(), bytes, &error)) << error;
}

// Animations are told apart by their widths.
int animationWidth(int i) { return 40 + 4 * i; }

void writeSet(const fs::path& dir, int bytesPerPixel) {
  fs::create_directories(dir);
  writeMovie(dir / "MOZA.VMD", bytesPerPixel, 100, 100, 1, kMoza, iMoza);
  writeMovie(dir / "SCR1.VMD", bytesPerPixel, 800, 600, 4, kIntro, iIntro);
  writeMovie(dir / "LOGO.VMD", bytesPerPixel, 150, 100, 1, kLogo, iLogo);
  writeMovie(dir / "BANDO.VMD", bytesPerPixel, 200, 50, 1, kStart, iStart);
  writeMovie(dir / "BANBU.VMD", bytesPerPixel, 100, 50, 1, kPiece, iPiece);
  for (int i = 0; i < 7; ++i)
    writeMovie(dir / ("ANI" + std::to_string(i) + ".VMD"), bytesPerPixel, animationWidth(i), 30, 3, kAnimation,
               iAnimation);
}

// Free slots of the decoder's block table.
int freePoolSlots() {
  std::vector<void*> taken;
  while (void* p = poolAlloc(1)) taken.push_back(p);
  for (void* p : taken) poolFree(p);
  return (int)taken.size();
}

// Observations made by a timer of the test while the show runs.
struct Observer {
  std::vector<int> animationWidths;  // each animation as it starts
  std::vector<RECT> animationRects;
  bool sawIntroOverTile = false, sawWipe = false, sawLogoScreen = false, sawClear = false;
  uint32_t introCentre = 0, introCorner = 0, wipeCentre = 0, wipeEdge = 0;
  uint32_t logoPixel = 0, startPixel = 0, piecePixel = 0;
  int lastStage = -1;
  VmdFile* lastVideo = nullptr;
  int lastFrame = 0;
  int cycles = 0;
};
Observer observer;

void CALLBACK observe(HWND, UINT, UINT_PTR, DWORD) {
  VideoSaverState& s = videoSaver;
  Observer& o = observer;
  if (!s.window) return;
  const int sw = s.screenWidth, sh = s.screenHeight;
  if (s.stage == 1 && s.currentVideo && s.currentVideo->currentFrame >= 1 && !o.sawIntroOverTile) {
    o.sawIntroOverTile = true;
    o.introCentre = h::screenPixel(sw / 2, sh / 2);
    o.introCorner = h::screenPixel(5, 5);
  }
  if (s.stage == 3 && s.stageCounter >= 6 && !o.sawWipe) {
    o.sawWipe = true;
    o.wipeCentre = h::screenPixel(sw / 2, sh / 2);
    o.wipeEdge = h::screenPixel(5, sh / 2);
  }
  if (s.stage == 5 && !o.sawLogoScreen) {
    o.sawLogoScreen = true;
    o.logoPixel = h::screenPixel(sw - 10, 10);
    o.startPixel = h::screenPixel(10, sh - 10);
    o.piecePixel = h::screenPixel(250, sh - 10);
  }
  // A new animation: another record, or the same record restarted (blocks are reused).
  if (s.stage == 5 && s.currentVideo &&
      (s.currentVideo != o.lastVideo || s.currentVideo->currentFrame < o.lastFrame)) {
    o.animationWidths.push_back(s.currentVideo->width);
    VmdFile* v = s.currentVideo;
    o.animationRects.push_back({v->x, v->y, v->x + v->width - 1, v->y + v->height - 1});
  }
  if (s.stage == 0 && o.lastStage == 6) {
    o.cycles += 1;
    if (!o.sawClear) {
      o.sawClear = true;
      for (int y = 0; y < sh; y += 37)
        for (int x = 0; x < sw; x += 41)
          if (h::screenPixel(x, y) != 0) o.sawClear = false;
    }
  }
  o.lastVideo = s.stage == 5 ? s.currentVideo : nullptr;
  o.lastFrame = o.lastVideo ? o.lastVideo->currentFrame : 0;
  o.lastStage = s.stage;
}

class VideoSaver : public ::testing::Test {
 protected:
  fs::path root, data, windows;

  void SetUp() override {
    root = fs::temp_directory_path() / ("thalos-screen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    data = root / "Oku Data";
    windows = root / "windows";
    fs::create_directories(windows);
  }
  void TearDown() override { fs::remove_all(root); }

  void install(bool set256, bool set32k) {
    if (set256) writeSet(data / "256", 1);
    if (set32k) writeSet(data / "32K", 2);
  }

  int run(const std::string& cmdLine, const std::vector<std::string>& script, int width = 1024, int height = 768,
          int depth = 32, bool observing = false) {
    h::Config config;
    config.screenWidth = width;
    config.screenHeight = height;
    config.screenDepth = depth;
    config.windowsDir = windows.string();
    h::reset(config);
    std::ofstream(windows / "OKU4.INI") << "[ScreenSaver]\r\nDirectory=" << data.string() << "\r\nLanguage=F\r\n";
    resetVideoSaverState();
    observer = Observer{};
    if (observing) SetTimer(nullptr, 0, 31, observe);
    h::setScript(script);
    std::string line = cmdLine;
    return videoSaverMain(GetModuleHandle(nullptr), nullptr, line.data(), SW_SHOWNORMAL);
  }
};

TEST_F(VideoSaver, OptionRules) {
  install(true, true);
  EXPECT_EQ(run("/p 1234", {}), 1);
  EXPECT_EQ(run("-P", {}), 1);
  EXPECT_EQ(FindWindow("Screen Saver.ZIR", nullptr), nullptr);
  // Any other option shows the about box of the configured language.
  EXPECT_EQ(run("/c:4321", {"key RETURN"}), 0);
  EXPECT_EQ(run("-x", {"key ESCAPE"}), 0);
  // "s", "S" and no option run the show (a key ends it).
  for (const char* cmd : {"/s", "-S", "", "text without an option"}) {
    EXPECT_EQ(run(cmd, {"wait 500", "key A", "wait 5000"}), 0) << cmd;
    EXPECT_LT(h::now(), 3000u) << cmd;
    EXPECT_EQ(videoSaver.bytesPerPixel, 2) << cmd;
  }
}

TEST_F(VideoSaver, NoInstalledSetEndsAtOnceWithoutAWindow) {
  EXPECT_EQ(run("/s", {"wait 100"}), 1);
  EXPECT_EQ(videoSaver.window, nullptr);
}

TEST_F(VideoSaver, FileSetChoice) {
  struct Case {
    int depth;
    bool set256, set32k;
    int bytesPerPixel, fixed;
  } cases[] = {
      {32, true, true, 2, 0}, {32, true, false, 1, 0}, {8, true, true, 1, 0}, {8, false, true, 2, 1},
      {32, false, true, 2, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(data);
    install(c.set256, c.set32k);
    EXPECT_EQ(run("/s", {"wait 300", "key A"}, 1024, 768, c.depth), 0);
    EXPECT_EQ(videoSaver.bytesPerPixel, c.bytesPerPixel) << c.depth << c.set256 << c.set32k;
    EXPECT_EQ(videoSaver.useFixedPalette, c.fixed) << c.depth << c.set256 << c.set32k;
  }
}

TEST_F(VideoSaver, OneCycleOfTheShowAsTheScreenShowsIt) {
  install(true, false);  // one byte per pixel on a true-colour display: exact colours
  const int before = freePoolSlots();
  ASSERT_EQ(run("/s", {"wait 60000", "exit"}, 1024, 768, 32, true), 0);

  // The intro over the tiled background.
  ASSERT_TRUE(observer.sawIntroOverTile);
  EXPECT_EQ(observer.introCentre, rgbOf(kIntro));
  EXPECT_EQ(observer.introCorner, rgbOf(kMoza));
  // The wipe to black from the centre outward.
  ASSERT_TRUE(observer.sawWipe);
  EXPECT_EQ(observer.wipeCentre, 0u);
  EXPECT_EQ(observer.wipeEdge, rgbOf(kMoza));
  // The logo at the top right and the banner strip along the bottom.
  ASSERT_TRUE(observer.sawLogoScreen);
  EXPECT_EQ(observer.logoPixel, rgbOf(kLogo));
  EXPECT_EQ(observer.startPixel, rgbOf(kStart));
  EXPECT_EQ(observer.piecePixel, rgbOf(kPiece));
  // Ten animations a cycle, numbered 0, 2, 3, ... and the next cycle goes on
  // from where the last one stopped.
  ASSERT_GE(observer.animationWidths.size(), 20u);
  const int expected[] = {0, 2, 3, 4, 5, 6, 0, 1, 2, 3, 3, 5, 6, 0, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(observer.animationWidths[i], animationWidth(expected[i])) << i;
  // All inside the animation area (1024 x 768: left 0, top 106, right 863, bottom 717).
  for (const RECT& r : observer.animationRects) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 106);
    EXPECT_LE(r.right, 863);
    EXPECT_LE(r.bottom, 717);
  }
  // The clear at the end of a cycle, and the show goes on.
  EXPECT_TRUE(observer.sawClear);
  EXPECT_GE(observer.cycles, 2);
  // Nothing leaks from cycle to cycle.
  EXPECT_EQ(freePoolSlots(), before);
}

TEST_F(VideoSaver, SmallScreenUsesACentredCanvasWithoutTiling) {
  install(true, false);
  ASSERT_EQ(run("/s", {"wait 3000", "key A"}, 640, 480, 32, true), 0);
  EXPECT_EQ(videoSaver.canvasWidth, 800);
  EXPECT_EQ(videoSaver.canvasHeight, 600);
  EXPECT_EQ(videoSaver.animationArea.left, 80);
  EXPECT_EQ(videoSaver.animationArea.top, 166);
  EXPECT_EQ(videoSaver.animationArea.right, 559);
  EXPECT_EQ(videoSaver.animationArea.bottom, 489);
  ASSERT_TRUE(observer.sawIntroOverTile);
  // The intro covers the whole visible screen; no tile shows.
  EXPECT_EQ(observer.introCorner, rgbOf(kIntro));
}

TEST_F(VideoSaver, PalettizedDisplayShowsTheHighColourSetThroughTheFixedPalette) {
  install(false, true);
  ASSERT_EQ(run("/s", {"wait 6000", "key A"}, 1024, 768, 8, true), 0);
  ASSERT_EQ(videoSaver.useFixedPalette, 1);
  ASSERT_TRUE(observer.sawIntroOverTile);
  // Shown colours are fixed-palette colours close to the pictures'.
  std::set<uint32_t> fixedColours;
  for (int i = 0; i < 236; ++i)
    fixedColours.insert((uint32_t)(fixedPalette[i][0] * 4) << 16 | (uint32_t)(fixedPalette[i][1] * 4) << 8 |
                        (uint32_t)(fixedPalette[i][2] * 4));
  EXPECT_TRUE(fixedColours.count(observer.introCentre)) << std::hex << observer.introCentre;
  EXPECT_TRUE(near(observer.introCentre, rgbOf(kIntro), 40)) << std::hex << observer.introCentre;
  EXPECT_TRUE(near(observer.introCorner, rgbOf(kMoza), 40)) << std::hex << observer.introCorner;
}

TEST_F(VideoSaver, ClosingRules) {
  install(true, false);
  struct Case {
    std::vector<std::string> steps;
    bool closes;
  } cases[] = {
      {{"key A"}, true},
      {{"key SHIFT"}, true},
      {{"key F1"}, true},
      {{"click left"}, true},
      {{"click right"}, true},
      {{"deactivate"}, true},
      {{"move 600 400"}, true},
      // A mouse report at the position it had at activation is no movement.
      {{"move 512 384"}, false},
      {{"move 512 384", "move 513 384"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> script = {"wait 200"};
    script.insert(script.end(), c.steps.begin(), c.steps.end());
    script.insert(script.end(), {"wait 3000", "exit"});
    EXPECT_EQ(run("/s", script), 0);
    uint32_t ran = h::now();
    if (c.closes)
      EXPECT_LT(ran, 1500u) << c.steps.back();
    else
      EXPECT_GE(ran, 3000u) << c.steps.back();
  }
}

TEST_F(VideoSaver, MissingPicturesAreLeftOut) {
  install(true, false);
  for (int i = 1; i < 7; ++i) fs::remove(data / "256" / ("ANI" + std::to_string(i) + ".VMD"));
  fs::remove(data / "256" / "BANDO.VMD");
  fs::remove(data / "256" / "SCR1.VMD");
  ASSERT_EQ(run("/s", {"wait 20000", "exit"}, 1024, 768, 32, true), 0);
  // Only ANI0 plays, the rest are skipped; the cycles still complete.
  ASSERT_FALSE(observer.animationWidths.empty());
  for (int w : observer.animationWidths) EXPECT_EQ(w, animationWidth(0));
  EXPECT_GE(observer.cycles, 1);
  // Without the start piece the banner starts at the left edge.
  EXPECT_EQ(observer.startPixel, rgbOf(kPiece));
}

TEST_F(VideoSaver, RandomGeneratorAndDescription) {
  resetVideoSaverState();
  // state = 1 * 0x15A400004E35 + 1; upper 32 bits with bit 31 cleared.
  EXPECT_EQ(randomNext(), (uint32_t)((0x000015A400004E35ull + 1) >> 32) & 0x7FFFFFFFu);
  uint64_t state = 0x000015A400004E36ull;
  state = state * 0x000015A400004E35ull + 1;
  EXPECT_EQ(randomNext(), (uint32_t)(state >> 32) & 0x7FFFFFFFu);
  registerVideoSaverResources();
  char text[32];
  LoadString(GetModuleHandle(nullptr), 1, text, sizeof text);
  EXPECT_STREQ(text, "Essai OKU4");
}

TEST_F(VideoSaver, DrawingIsCutToTheCanvas) {
  install(true, false);
  run("/s", {"wait 100", "key A"});
  // After the run the canvas is gone; a fresh one for the cut rules.
  h::reset();
  resetVideoSaverState();
  videoSaver.bytesPerPixel = 1;
  videoSaver.screenWidth = 800;
  videoSaver.screenHeight = 600;
  videoSaver.window = nullptr;
  initCanvas();
  ASSERT_NE(videoSaver.canvas.pixels, nullptr);
  std::memset(videoSaver.canvas.pixels, 7, (size_t)videoSaver.canvas.stride * videoSaver.canvas.height);
  clearRect(-50, -50, 10000, 10000);
  showRect(-50, -50, 10000, 10000);
  clearRect(700, 500, 600, 400);  // empty
  for (size_t i = 0; i < (size_t)videoSaver.canvas.stride * videoSaver.canvas.height; i += 997)
    ASSERT_EQ(videoSaver.canvas.pixels[i], 0);
  freeCanvas();
}

}  // namespace
