// The layer's state, set-up from the environment and teardown, time, and
// system metrics.
#include "core/core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace thalos::detail {

namespace {

// These metrics must agree with the constants of the same names in window.cpp, because programs
// combine GetSystemMetrics with frames computed there.
constexpr int kCaptionHeight = 18;
constexpr int kBorder = 1;
constexpr int kDialogFrame = 3;

// Takes decimal digits or 0x and hex digits, with no sign or blanks, and writes out only on
// success. Since v is checked after each digit, it stays at or below maxValue before the next
// multiplication; with the 32-bit limits used here the 64-bit value cannot overflow. "0x1F" goes
// 1, then 16 + 15 = 31.
bool parseUnsigned(const char* text, uint64_t maxValue, uint64_t& out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  const char* p = text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    // A bare "0x" has no digits and is refused.
    if (!*p) return false;
  }
  for (; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else return false;
    v = v * (uint64_t)base + (uint64_t)d;
    if (v > maxValue) return false;
  }
  out = v;
  return true;
}

}  // namespace

// The state is created on first use and held by pointer, so no destructor runs for it at program
// exit and late callers still find it.
CoreState& core() {
  static CoreState* state = new CoreState;
  return *state;
}

ScreenInfo& screen() {
  static ScreenInfo info;
  return info;
}

// A headless backend starting at tick 0 is made when there is none, so the clock works before
// set-up and after shutdownLayer. The reference holds only until startLayer or shutdownLayer
// replaces the backend.
Backend& backend() {
  CoreState& c = core();
  if (!c.backend) c.backend = createHeadlessBackend(0);
  return *c.backend;
}

uint32_t nowMs() { return backend().now(); }

// Does nothing with a real display, where time passes by itself.
void letTimePass(uint32_t ms) {
  if (backend().headless()) backend().pump(true, ms);
}

// Changes out only when the whole text is valid.
bool parseScreenSpec(const std::string& text, ScreenInfo& out) {
  unsigned w = 0, h = 0, d = 0;
  char tail = 0;
  // The trailing %c catches leftovers: in "1024x768x160", %2u takes 16 and %c takes the 0, which
  // makes four fields, not three.
  if (std::sscanf(text.c_str(), "%5ux%5ux%2u%c", &w, &h, &d, &tail) != 3) return false;
  // sscanf skips blanks and accepts signs before a number, so the allowed characters are checked
  // separately.
  if (text.find_first_not_of("0123456789x") != std::string::npos) return false;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  if (d != 8 && d != 16 && d != 32) return false;
  out.width = (int)w;
  out.height = (int)h;
  out.bitsPerPixel = (int)d;
  return true;
}

// Puts the state back to a fresh start, and can be called again on a running layer. screen() must
// already be set, because the cursor position is taken from it.
void startLayer(std::unique_ptr<Backend> b, uint32_t frameMs) {
  CoreState& c = core();
  resetGdi();
  resetSound();
  destroyAllSilently();
  resetQueueState();
  // The old backend is replaced only after destroyAllSilently, which still has to tell it that its
  // windows are gone.
  c.backend = std::move(b);
  c.frameMs = frameMs ? frameMs : 16;
  // New windows count from 0x10001, which leaves 0x10000 for the desktop window.
  c.nextHandle = 1;
  c.procDepth = 0;
  c.script.clear();
  c.scriptIndex = 0;
  c.scriptActive = false;
  c.inWait = false;
  c.exitDone = false;
  c.endOfInputTries = 0;
  c.forcedQuitPosted = false;
  c.defaultSysCommands.clear();
  c.harnessQuit = false;
  c.harnessQuitCode = 0;
  c.cursorPos = {screen().width / 2, screen().height / 2};
}

// Returns false for a bad parent window or script, by which time the layer has already been
// started. Bad screen, frame or tick values only print a message and fall back to defaults.
bool initLayerFromEnvironment() {
  CoreState& c = core();
  const char* which = std::getenv("THALOS_BACKEND");
  std::string name = which ? which : "";
  std::unique_ptr<Backend> chosen;
  if (!name.empty() && name != "headless" && name != "sdl")
    std::fprintf(stderr, "thalos: THALOS_BACKEND=%s is not known (headless, sdl); trying sdl\n", name.c_str());
  // With no name given, the display is tried first and a failure falls back to headless without a
  // message; only an explicit "sdl" reports it.
  if (name != "headless") {
    chosen = createSdlBackend();
    if (!chosen && name == "sdl") std::fprintf(stderr, "thalos: no display can be opened; running headless\n");
  }

  uint32_t frameMs = 16;
  // The screen, frame and tick variables are read only for a headless run.
  if (!chosen) {
    ScreenInfo info;
    if (const char* s = std::getenv("THALOS_SCREEN"); s && *s) {
      if (!parseScreenSpec(s, info)) {
        std::fprintf(stderr, "thalos: THALOS_SCREEN=%s is not WIDTHxHEIGHTxDEPTH (depth 8, 16 or 32); using 1024x768x32\n", s);
        info = ScreenInfo();
      }
    }
    // Set before startLayer, which centres the cursor on this size.
    screen() = info;
    if (const char* f = std::getenv("THALOS_FRAME_MS"); f && *f) {
      uint64_t v;
      if (parseUnsigned(f, 60000, v) && v >= 1)
        frameMs = (uint32_t)v;
      else
        std::fprintf(stderr, "thalos: THALOS_FRAME_MS=%s is not a number of milliseconds (1-60000); using 16\n", f);
    }
    uint32_t tickStart = 0;
    if (const char* t = std::getenv("THALOS_TICK_START"); t && *t) {
      uint64_t v;
      if (parseUnsigned(t, 0xFFFFFFFFull, v))
        tickStart = (uint32_t)v;
      else
        std::fprintf(stderr, "thalos: THALOS_TICK_START=%s is not a 32-bit number; using 0\n", t);
    }
    chosen = createHeadlessBackend(tickStart);
  }
  startLayer(std::move(chosen), frameMs);
  resetFiles("", "");
  resetDialogs();

  // Must follow startLayer, which clears the window table. The expected form is, for example,
  // "0x500:152x112": the handle in decimal or hex, then the client size.
  if (const char* p = std::getenv("THALOS_PARENT"); p && *p) {
    uint64_t handle = 0;
    std::string layout = p;
    size_t colon = layout.find(':');
    ScreenInfo size;
    bool ok = colon != std::string::npos && parseUnsigned(layout.substr(0, colon).c_str(), 0x7FFFFFFF, handle) &&
              handle != 0;
    unsigned w = 0, h = 0;
    char tail = 0;
    if (ok) {
      std::string dims = layout.substr(colon + 1);
      // The same double check as in parseScreenSpec: exactly two fields with nothing after them,
      // and no blanks or signs.
      ok = std::sscanf(dims.c_str(), "%5ux%5u%c", &w, &h, &tail) == 2 &&
           dims.find_first_not_of("0123456789x") == std::string::npos && w >= 1 && h >= 1 && w <= 16384 &&
           h <= 16384;
    }
    Window* host = ok ? registerForeignWindow((uintptr_t)handle, (int)w, (int)h) : nullptr;
    if (!host) {
      std::fprintf(stderr, "thalos: THALOS_PARENT=%s is not HANDLE:WIDTHxHEIGHT (a handle number from 1)\n", p);
      return false;
    }
    asCore(host)->hostMade = true;
  }

  if (const char* s = std::getenv("THALOS_SCRIPT"); s && *s) {
    // Binary mode leaves any carriage return on the line; parseScriptLine strips it.
    std::ifstream in(s, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "thalos: cannot read the script %s\n", s);
      return false;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    std::string error;
    if (!parseScript(lines, c.script, error)) {
      std::fprintf(stderr, "thalos: script %s, %s\n", s, error.c_str());
      c.script.clear();
      return false;
    }
    c.scriptIndex = 0;
    // The script becomes active only after every line has parsed.
    c.scriptActive = true;
  }
  return true;
}

// The windows go before the backend, since destroyAllSilently reports each top-level window to it.
void shutdownLayer() {
  CoreState& c = core();
  resetSound();
  resetGdi();
  destroyAllSilently();
  resetQueueState();
  c.script.clear();
  c.scriptActive = false;
  c.backend.reset();
}

}  // namespace thalos::detail

using namespace thalos::detail;

DWORD GetTickCount() { return nowMs(); }
DWORD timeGetTime() { return nowMs(); }

// Windows 95 style: major 4, minor 0 in the low word; high bit clear (not Win32s).
DWORD GetVersion() { return 0x03B60004u & 0x7FFFFFFFu; }

// Headless, the simulated clock is moved on and the thread does not sleep. With a display the
// thread really sleeps, and a time of 0 returns at once.
void Sleep(DWORD ms) {
  if (backend().headless())
    letTimePass(ms);
  else if (ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// An index not listed gives 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return screen().width;
    case SM_CYSCREEN: return screen().height;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CYCAPTION: return kCaptionHeight;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDialogFrame;
    default: return 0;
  }
}
