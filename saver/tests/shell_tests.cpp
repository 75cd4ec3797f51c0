// The saver shell driven as a user drives it: command lines, the settings
// dialog, the full-screen and preview windows and the closing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/harness.h"
#include "shell.h"

namespace {

namespace h = thalos::harness;

std::string iniPath() { return h::windowsDirectory() + "/Pelago.ini"; }

// A file that cannot be opened reads as an empty string, which the Cancel check relies on.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// endTime is the harness clock at the return, which tells an early close from the script's own
// exit.
struct RunResult {
  int exitCode;
  uint32_t endTime;
};

// Runs saverMain with the given command line while the script drives it.
RunResult runSaver(const std::string& cmdLine, const std::vector<std::string>& script) {
  // Only the saver state is reset, not the harness, so ini values and timers prepared by a test
  // carry into the run, and saverState can be examined afterwards.
  resetSaverState();
  h::setScript(script);
  std::string line = cmdLine;
  int code = saverMain(GetModuleHandle(nullptr), nullptr, line.data(), SW_SHOWNORMAL);
  return {code, h::now()};
}

class SaverShell : public ::testing::Test {
 protected:
  void SetUp() override { h::reset(); }
};

// What the window looked like while it ran, recorded from a timer of the test.
struct WindowSnapshot {
  bool found = false;
  RECT rect{};
  LONG_PTR exStyle = 0;
  LONG_PTR style = 0;
  HWND parent = nullptr;
};
WindowSnapshot snapshot;
void CALLBACK takeSnapshot(HWND, UINT, UINT_PTR id, DWORD) {
  // Timers repeat; removing it at once makes this a single shot.
  KillTimer(nullptr, id);
  // The saver's own window (a preview's is a child, which FindWindow does not see).
  HWND w = saverState.mainWindow;
  // Clears the previous run's result, so a missing window cannot pass on old data.
  snapshot = WindowSnapshot{};
  if (!IsWindow(w)) return;
  snapshot.found = true;
  GetWindowRect(w, &snapshot.rect);
  snapshot.exStyle = GetWindowLongPtr(w, GWL_EXSTYLE);
  snapshot.style = GetWindowLongPtr(w, GWL_STYLE);
  snapshot.parent = GetParent(w);
}

TEST_F(SaverShell, MatchOptionSkipsOnePrefixAndComparesOneLetterCaseSensitively) {
  // advance is how far the cursor moves. It is 0 on each mismatch, even where a prefix was skipped
  // first, as in "//s".
  struct Case {
    const char* text;
    char letter;
    bool match;
    int advance;
  } cases[] = {
      {"/s", 's', true, 2}, {"-s", 's', true, 2}, {"s", 's', true, 1},   {"/sx", 's', true, 2},
      {"/S", 's', false, 0}, {" /s", 's', false, 0}, {"//s", 's', false, 0}, {"", 's', false, 0},
      {"/c:1234", 'c', true, 2},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    EXPECT_EQ(matchOption(c.letter, cursor), c.match) << c.text;
    EXPECT_EQ(cursor - c.text, c.advance) << c.text;
  }
}

TEST_F(SaverShell, SettingsDefaultsAndHandWrittenValuesReadBackUnchanged) {
  SaverSettings s = readSettings();
  EXPECT_EQ(s.usesDirectDraw, 0);
  EXPECT_EQ(s.numFish, 120);
  EXPECT_EQ(s.usesSound, 1);

  // The section's letter case and the spaces around "=" do not matter. "0x" and "abc" read as 0;
  // since UsesSound defaults to 1, its 0 must come from the file.
  std::ofstream(iniPath()) << "[settings]\r\nNumFish = -5\r\nUsesSound=0x\r\nUsesDirectDraw=abc\r\n";
  s = readSettings();
  EXPECT_EQ(s.numFish, -5);
  EXPECT_EQ(s.usesSound, 0);
  EXPECT_EQ(s.usesDirectDraw, 0);

  // Zero fish survives the round trip, as the lower limit of 20 belongs to the dialog.
  writeSettings({1, 0, 1});
  s = readSettings();
  EXPECT_EQ(s.usesDirectDraw, 1);
  EXPECT_EQ(s.numFish, 0);
  EXPECT_EQ(s.usesSound, 1);
}

TEST_F(SaverShell, CommandLinesThatOpenTheSettingsDialog) {
  // Each of these shows the dialog. The focus starts on OK, the first tab
  // stop; two Tabs reach the fish field, which then has all its text selected.
  for (const char* cmd : {"", "/c", "-c", "/c:1234", "/S", "x", "/x"}) {
    h::reset();
    // 77 replaces the selected 120, so reading it back shows that the dialog ran and that OK
    // stored it.
    RunResult r = runSaver(cmd, {"key TAB", "key TAB", "type 77", "key RETURN"});
    EXPECT_EQ(r.exitCode, 0) << cmd;
    EXPECT_EQ(readSettings().numFish, 77) << "dialog not shown for '" << cmd << "'";
    EXPECT_EQ(FindWindow("WTest", nullptr), nullptr) << cmd;
  }
}

TEST_F(SaverShell, DialogClampsTheFishCountAndCancelStoresNothing) {
  // "key BACK" empties the field, as its text is selected; an empty field counts as 0 and is
  // stored as 20, just like 5 or "abc".
  struct Case {
    std::vector<std::string> typing;
    int stored;
  } cases[] = {
      {{"type 5"}, 20},  {{"type 1000"}, 300}, {{"key BACK"}, 20},
      {{"type abc"}, 20}, {{"type 150"}, 150},  {{"type 20"}, 20},
  };
  for (const Case& c : cases) {
    h::reset();
    std::vector<std::string> script = {"key TAB", "key TAB"};
    script.insert(script.end(), c.typing.begin(), c.typing.end());
    script.push_back("key RETURN");
    runSaver("/c", script);
    EXPECT_EQ(readSettings().numFish, c.stored) << c.typing[0];
  }

  // Starts without the ini file the loop wrote, so any content found afterwards would come from
  // Cancel.
  h::reset();
  runSaver("/c", {"key TAB", "key TAB", "type 99", "key ESCAPE"});
  EXPECT_TRUE(readFile(iniPath()).empty());
}

TEST_F(SaverShell, DialogShowsAndStoresTheCheckBoxes) {
  // Sound starts on and DirectDraw off, so one toggle each flips both; 55 is within the limits and
  // is stored unchanged.
  writeSettings({0, 55, 1});
  // Focus order: OK, Cancel, fish, sound, DirectDraw. Space toggles.
  runSaver("/c", {"key TAB", "key TAB", "key TAB", "key SPACE", "key TAB", "key SPACE", "key RETURN"});
  SaverSettings s = readSettings();
  EXPECT_EQ(s.numFish, 55);
  EXPECT_EQ(s.usesSound, 0);
  EXPECT_EQ(s.usesDirectDraw, 1);
}

TEST_F(SaverShell, FullScreenWindowCoversTheScreenAndCentresTheImage) {
  // The last screen is smaller than the image: (600 - 640) / 2 = -20 and (400 - 480) / 2 = -40.
  struct Case {
    int w, h, offsetX, offsetY;
  } cases[] = {{1024, 768, 192, 144}, {640, 480, 0, 0}, {600, 400, -20, -40}};
  for (const Case& c : cases) {
    h::Config config;
    config.screenWidth = c.w;
    config.screenHeight = c.h;
    h::reset(config);
    // Armed before the run, because runSaver returns only when the saver has ended. It fires
    // through the saver's own message loop at about 30 ms, before the exit after 100.
    SetTimer(nullptr, 0, 30, takeSnapshot);
    RunResult r = runSaver("/s", {"wait 100", "exit"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(snapshot.found);
    EXPECT_EQ(snapshot.rect.left, 0);
    EXPECT_EQ(snapshot.rect.top, 0);
    EXPECT_EQ(snapshot.rect.right, c.w);
    EXPECT_EQ(snapshot.rect.bottom, c.h);
    EXPECT_TRUE(snapshot.exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(snapshot.style & WS_POPUP);
    EXPECT_EQ(saverState.renderOffsetX, c.offsetX);
    EXPECT_EQ(saverState.renderOffsetY, c.offsetY);
    EXPECT_EQ(saverState.renderWidth, 640);
    EXPECT_EQ(saverState.renderHeight, 480);
    EXPECT_EQ(saverState.isInitialised, 1);
    EXPECT_EQ(saverState.shutDownDone, 1);
  }
}

TEST_F(SaverShell, WhatClosesARunningSaverAndWhatDoesNot) {
  struct Case {
    const char* step;
    bool closes;
  } cases[] = {
      {"key A", true},      {"key 5", true},       {"key SPACE", true},    {"key RETURN", true},
      {"key ESCAPE", true}, {"deactivate", true},  {"key LEFT", false},    {"key SHIFT", false},
      {"key F1", false},    {"key CONTROL", false}, {"move 100 100", false}, {"click left", false},
      {"click right", false},
  };
  for (const Case& c : cases) {
    h::reset();
    // A step that closes the saver ends the run soon after 50 ms; otherwise the second wait takes
    // the clock to about 2050 before "exit", so the limits of 1000 and 2000 keep the two apart.
    RunResult r = runSaver("s", {"wait 50", c.step, "wait 2000", "exit"});
    EXPECT_EQ(r.exitCode, 0) << c.step;
    if (c.closes)
      EXPECT_LT(r.endTime, 1000u) << c.step << " did not close the saver";
    else
      EXPECT_GE(r.endTime, 2000u) << c.step << " closed the saver";
  }
}

TEST_F(SaverShell, MouseSteersUntilPowerDownIsRequested) {
  // 1024 x 768 screen: the window covers it, client = screen coordinates.
  RunResult r = runSaver("/s", {"wait 50", "move 100 200", "down left", "wait 50", "exit"});
  EXPECT_GE(r.endTime, 100u);
  EXPECT_FLOAT_EQ(saverState.pitchRate, static_cast<float>((240 - 200) * kSteeringFactor));
  EXPECT_FLOAT_EQ(saverState.yawRate, static_cast<float>((320 - 100) * kSteeringFactor));
  EXPECT_EQ(saverState.leftButtonDown, 1);
  EXPECT_EQ(saverState.inputSeen, 1);

  // After the power-down request the next move closes it, and so does a click.
  for (const char* step : {"move 300 300", "click left", "click right"}) {
    h::reset();
    // "power" sets powerSaveRequested; from then on even a plain move ends the run long before the
    // 2000 ms wait is over.
    r = runSaver("/s", {"wait 50", "power", "wait 50", step, "wait 2000", "exit"});
    EXPECT_EQ(saverState.powerSaveRequested, 1);
    EXPECT_LT(r.endTime, 1000u) << step;
  }
}

bool monitorPowerReachedDefault() {
  for (WPARAM command : h::defaultSystemCommands())
    if ((command & 0xFFF0) == SC_MONITORPOWER) return true;
  return false;
}

TEST_F(SaverShell, DirectDrawOptionDoesNotChangeTheStoredSettingAndRefusesPowerDown) {
  // The ini file says 0, so the 1 seen after the run can only come from "/d".
  writeSettings({0, 120, 1});
  runSaver("/d", {"wait 50", "power", "wait 50", "exit"});
  EXPECT_EQ(saverState.settings.usesDirectDraw, 1);
  EXPECT_EQ(saverState.powerSaveRequested, 1);
  EXPECT_EQ(readSettings().usesDirectDraw, 0);
  EXPECT_FALSE(monitorPowerReachedDefault());

  // In DIB-section mode the request goes on to the default processing.
  h::reset();
  runSaver("/s", {"wait 50", "power", "wait 50", "exit"});
  EXPECT_EQ(saverState.powerSaveRequested, 1);
  EXPECT_TRUE(monitorPowerReachedDefault());
}

TEST_F(SaverShell, PreviewFillsTheParentWithSoundAndDirectDrawOff) {
  // Both are stored as on, so the zeros at the end show the preview turning them off.
  writeSettings({1, 120, 1});
  HWND host = h::createHostWindow(152, 112);
  // parseHandle expects the handle in decimal and skips the space before it.
  std::string cmd = "/p " + std::to_string(reinterpret_cast<intptr_t>(host));
  SetTimer(nullptr, 0, 30, takeSnapshot);
  // Keys and activation changes do not end a preview; only its window going away does.
  RunResult r = runSaver(cmd, {"wait 100", "key A", "deactivate", "wait 100", "exit"});
  EXPECT_EQ(r.exitCode, 0);
  // Both waits of 100 ms ran to the end, so neither the key nor the deactivation closed the
  // window.
  EXPECT_GE(r.endTime, 200u);
  ASSERT_TRUE(snapshot.found);
  EXPECT_EQ(snapshot.parent, host);
  EXPECT_TRUE(snapshot.style & WS_CHILD);
  EXPECT_EQ(snapshot.rect.right - snapshot.rect.left, 152);
  EXPECT_EQ(snapshot.rect.bottom - snapshot.rect.top, 112);
  EXPECT_EQ(saverState.previewMode, 1);
  EXPECT_EQ(saverState.renderWidth, 152);
  EXPECT_EQ(saverState.renderHeight, 112);
  EXPECT_EQ(saverState.settings.usesSound, 0);
  EXPECT_EQ(saverState.settings.usesDirectDraw, 0);
}

TEST_F(SaverShell, PreviewWithoutAHandleFailsWithTheInitMessage) {
  // No digits give a null parent, so window creation fails. The key dismisses the message box,
  // which would otherwise hold up the run.
  RunResult r = runSaver("/p", {"key RETURN"});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_FALSE(h::messageBoxCalls().empty());
  EXPECT_EQ(h::messageBoxCalls().back().text, "Unable to initialize Instance");
  EXPECT_EQ(h::messageBoxCalls().back().caption, "Init Error");
  EXPECT_EQ(h::messageBoxCalls().back().type & 0xF0u, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(SaverShell, DescriptionString) {
  // saverMain does not run here, so the string table has to be registered first.
  registerSaverResources();
  char text[64];
  ASSERT_GT(LoadString(GetModuleHandle(nullptr), 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "Vantor Thalos Screen Saver");
}

}  // namespace
