// In-process control of the layer for tests.
#include "platform/harness.h"

#include "core/core.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace thalos::harness {

using namespace thalos::detail;

namespace {

// Drives the layer from inside a test process: reset builds a fresh headless layer, and the input
// calls, runScript and advance then play the part of the user and the clock. runScript dispatches
// messages itself, through drain, after each step. setScript just stores the steps, and the
// program's own message loop runs them when its queue is empty. The single input calls do not
// drain, so what they queue waits for the next pump. A WM_QUIT met by drain is recorded in the
// core state, where quitReceived reads it.
std::string gWindowsDir;
std::string gMadeTempDir;   // removed at the next reset

// Ends the loop for a window procedure that posts a new message for each one it handles.
constexpr int kDrainLimit = 100000;

// Dispatches everything queued, the way a program's loop would, without
// letting time pass.
void drain() {
  CoreState& c = core();
  freeGraveyardIfSafe();
  MSG m;
  int n = 0;
  while (takeQueued(&m)) {
    if (++n > kDrainLimit) {
      std::fprintf(stderr, "thalos harness: the queue does not empty (%d messages); stopping\n", kDrainLimit);
      break;
    }
    if (m.message == WM_QUIT) {
      c.harnessQuit = true;
      c.harnessQuitCode = (int)(intptr_t)m.wParam;
      // WM_QUIT has no window to go to, and messages behind it are still dispatched.
      continue;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
    freeGraveyardIfSafe();
  }
}

}  // namespace

void reset(const Config& config) {
  ScreenInfo info;
  info.width = config.screenWidth;
  info.height = config.screenHeight;
  info.bitsPerPixel = config.screenDepth;
  // One bad value discards all three: 800 x 600 at 24 bits gives the default ScreenInfo, not 800 x
  // 600 at another depth.
  if (info.width < 1 || info.height < 1 || info.width > 16384 || info.height > 16384 ||
      (info.bitsPerPixel != 8 && info.bitsPerPixel != 16 && info.bitsPerPixel != 32))
    info = ScreenInfo();
  resetGdi();
  screen() = info;
  startLayer(createHeadlessBackend(config.tickStart), config.frameMs ? config.frameMs : 16);

  std::error_code ec;
  if (!gMadeTempDir.empty()) {
    std::filesystem::remove_all(gMadeTempDir, ec);
    gMadeTempDir.clear();
  }
  gWindowsDir = config.windowsDir;
  if (gWindowsDir.empty()) {
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (base.empty()) base = "/tmp";
    std::string templ = base + "/thalos-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp rewrites the X characters in place, so it needs a writable, null-terminated buffer.
    buf.push_back(0);
    if (mkdtemp(buf.data())) {
      gWindowsDir = buf.data();
      gMadeTempDir = gWindowsDir;
    } else {
      gWindowsDir = base;
    }
  }
  std::string module = config.modulePath.empty() ? gWindowsDir + "/PROGRAM.EXE" : config.modulePath;
  resetFiles(gWindowsDir, module);
  resetDialogs();
}

std::string windowsDirectory() { return gWindowsDir; }

HWND createHostWindow(int width, int height) {
  Window* w = registerForeignWindow(allocateWindowHandle(), width, height);
  if (!w) return nullptr;
  asCore(w)->hostMade = true;
  return w->handle;
}

void destroyHostWindow(HWND host) { destroyForeignWindow(host); }

bool runScript(const std::vector<std::string>& lines) {
  std::vector<ScriptStep> steps;
  std::string error;
  if (!parseScript(lines, steps, error)) {
    std::fprintf(stderr, "thalos harness: script %s\n", error.c_str());
    return false;
  }
  CoreState& c = core();
  // Settles what earlier calls queued, so the first step meets up-to-date windows.
  drain();
  for (const ScriptStep& s : steps) {
    if (s.kind == ScriptStep::Wait) {
      uint32_t left = (uint32_t)s.a;
      while (left > 0) {
        // Waits go in frame-sized slices: with frameMs 16, a wait of 40 passes as 16, 16 and 8,
        // and timers that fall due are dispatched in between.
        uint32_t step = std::min(left, c.frameMs);
        letTimePass(step);
        left -= step;
        drain();
      }
    } else {
      runStep(s);
    }
    drain();
  }
  return true;
}

void setScript(const std::vector<std::string>& lines) {
  CoreState& c = core();
  std::vector<ScriptStep> steps;
  std::string error;
  if (!parseScript(lines, steps, error)) {
    std::fprintf(stderr, "thalos harness: script %s\n", error.c_str());
    return;
  }
  // Reached only after a clean parse, so a malformed script leaves the previous one in place.
  c.script = std::move(steps);
  c.scriptIndex = 0;
  c.scriptActive = true;
  c.inWait = false;
  c.exitDone = false;
  c.endOfInputTries = 0;
  c.forcedQuitPosted = false;
}

uint32_t now() { return nowMs(); }
void advance(uint32_t ms) { letTimePass(ms); }

void moveMouse(int x, int y) { inputMouseMove(x, y); }
void mouseButton(int button, bool down) { inputMouseButton(button, down); }
void key(int virtualKey, bool down) { inputKey(virtualKey, down); }
void typeText(const std::string& text) { typeTextInput(text); }
void deactivate() { inputActivateApp(false); }
void activate() { inputActivateApp(true); }
void powerRequest() { inputPowerRequest(); }
void exitAll() { inputCloseAll(); }

const std::vector<WPARAM>& defaultSystemCommands() { return core().defaultSysCommands; }

bool quitReceived(int* exitCode) {
  if (core().harnessQuit && exitCode) *exitCode = core().harnessQuitCode;
  return core().harnessQuit;
}

}  // namespace thalos::harness
