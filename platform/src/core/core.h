// The core's own state: the window tree, the queue, timers, input state and
// the script runner. Only files under core/ and headless/ include this.
#pragma once

#include "internal.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace thalos::detail {

struct CoreWindow : Window {
  bool dead = false;          // destroyed: no longer reachable by handle
  bool hostMade = false;      // a host window made by THALOS_PARENT or the harness
  int beginPaintSerial = 0;   // counts BeginPaint calls (see DispatchMessage)
  int nonClientLeft = 0, nonClientTop = 0, nonClientRight = 0, nonClientBottom = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  uint32_t period = 0;
  uint32_t due = 0;
  TIMERPROC proc = nullptr;
};

// One step of the input script.
struct ScriptStep {
  enum Kind { Wait, Move, Down, Up, Click, Key, Type, Deactivate, Activate, Power, Capture, Exit } kind = Wait;
  int a = 0, b = 0;     // wait: ms; move: x, y; buttons: button (down/up of a key: -1, b the virtual key); key: virtual key
  std::string text;     // type, capture
  int line = 0;
};

// Parses one script line. Returns false with a message in *error on a
// malformed line; a blank or comment line gives true and *isStep false.
bool parseScriptLine(const std::string& line, int lineNumber, ScriptStep& step, bool& isStep, std::string& error);
// Parses a whole script; false with the first error (naming its line).
bool parseScript(const std::vector<std::string>& lines, std::vector<ScriptStep>& steps, std::string& error);
// Key names of the script ("RETURN", "F5", "A"); 0 when unknown.
int virtualKeyFromName(const std::string& name);

struct CoreState {
  std::unique_ptr<Backend> backend;
  std::map<std::string, std::unique_ptr<WindowClass>> classes;   // key: lower-case name
  std::unordered_map<uintptr_t, std::unique_ptr<CoreWindow>> windows;
  std::vector<std::unique_ptr<CoreWindow>> graveyard;             // destroyed, freed when no procedure runs
  std::vector<Window*> zorder;                                    // top-level windows, top first
  uintptr_t nextHandle = 1;
  CoreWindow* desktop = nullptr;

  std::deque<MSG> posted;
  std::deque<MSG> input;
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 1;

  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  HWND lastActive = nullptr;      // what `activate` gives the activation back to
  bool appActive = false;

  POINT cursorPos{0, 0};
  HCURSOR cursor = nullptr;
  int cursorCount = 0;
  bool cursorVisible = true;

  uint8_t asyncKeys[256] = {};    // as input arrives (bit 0x80 down)
  uint8_t syncKeys[256] = {};     // as messages are taken from the queue

  // Double clicks.
  HWND lastClickWindow = nullptr;
  UINT lastClickMessage = 0;
  uint32_t lastClickTime = 0;
  POINT lastClickPos{0, 0};

  DWORD lastMessageTime = 0;
  DWORD lastMessagePos = 0;

  int procDepth = 0;
  uint32_t frameMs = 16;

  // Script.
  std::vector<ScriptStep> script;
  size_t scriptIndex = 0;
  bool scriptActive = false;      // steps are queued and still to run
  bool inWait = false;
  uint32_t waitEnd = 0;
  bool exitDone = false;          // the end-of-input exit was done
  uint32_t exitDoneAt = 0;
  int endOfInputTries = 0;
  bool forcedQuitPosted = false;

  // For tests.
  std::vector<WPARAM> defaultSysCommands;
  bool harnessQuit = false;
  int harnessQuitCode = 0;
};

CoreState& core();

CoreWindow* liveWindow(HWND hwnd);          // nullptr and ERROR_INVALID_WINDOW_HANDLE when not a window
CoreWindow* asCore(Window* w);
HWND handleOf(Window* w);
bool isDescendantOrSelf(Window* w, Window* ancestor);
bool isVisibleDeep(Window* w);             // visible with every ancestor
RECT screenRectOf(Window* w);              // window rectangle in screen coordinates
POINT clientOriginOnScreen(Window* w);
LRESULT callProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void freeGraveyardIfSafe();
void destroyAllSilently();                 // teardown: no messages
BOOL destroyForeignWindow(HWND hwnd);      // a host window and the program's windows inside it

// Activation (window.cpp).
void activateWindow(Window* w, int how);   // how: WA_ACTIVE or WA_CLICKACTIVE
void deactivateApp();
void reactivateApp();

// Queue (message.cpp).
void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void purgeWindowMessages(HWND hwnd);
void killWindowTimers(HWND hwnd);
void syntheticMouseMove();                 // a mouse move at the current position (window appeared under it)
Window* windowAtPoint(POINT screenPt);
void resetQueueState();
bool takeQueued(MSG* out);                 // any message, removed; no script step, no time passes
void inputChar(uint32_t codePoint);        // WM_CHAR of a character no key makes
uintptr_t allocateWindowHandle();

// Script (script.cpp).
void runStep(const ScriptStep& step);
void typeTextInput(const std::string& utf8);
// Starts a fresh layer on the given backend (screen() already set).
void startLayer(std::unique_ptr<Backend> backend, uint32_t frameMs);
void doExitAction();                       // the `exit` step
void endOfInput();                         // the script ended, or nothing can come: `exit`, and the program is watched
uint32_t nowMs();
void letTimePass(uint32_t ms);

}  // namespace thalos::detail
