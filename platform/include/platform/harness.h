// In-process control of the system layer for tests: the same facilities the
// headless backend offers to whole programs through THALOS_SCRIPT.
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace thalos::harness {

struct Config {
  int screenWidth = 1024;
  int screenHeight = 768;
  int screenDepth = 32;      // 8: emulated palettized display
  uint32_t frameMs = 16;     // virtual time per idle pass of a PeekMessage loop
  std::string windowsDir;    // empty: a fresh temporary directory
  std::string commandLine;   // what WinMain-style code would receive
  std::string modulePath;    // host path GetModuleFileName reports (empty: a file in the Windows directory)
  uint32_t tickStart = 0;    // GetTickCount at the start (tests of the 32-bit wrap start just below 2^32)
};

// Tears down every window, timer, GDI object, open file and queued message
// and starts a fresh headless layer. Call at the start of each test.
void reset(const Config& config = Config());

// The Windows directory of the current layer (host path).
std::string windowsDirectory();

// Host windows like those THALOS_PARENT makes (a preview parent).
HWND createHostWindow(int width, int height);
void destroyHostWindow(HWND host);

// Runs script lines (the THALOS_SCRIPT language) now, each followed by the
// processing of every message it caused, dispatching through the ordinary
// queue with DispatchMessage. Returns false on a malformed line.
bool runScript(const std::vector<std::string>& lines);

// Queues script lines that the program's own message loop will run when it
// goes idle, as THALOS_SCRIPT does for a whole program; at their end the
// layer does what `exit` does.
void setScript(const std::vector<std::string>& lines);

// Virtual time.
uint32_t now();
void advance(uint32_t ms);   // fires due timers into the queue

// Input, as the script steps make it.
void moveMouse(int x, int y);
void mouseButton(int button, bool down);
void key(int virtualKey, bool down);
void typeText(const std::string& text);
void deactivate();
void activate();
void powerRequest();
void exitAll();

// System commands (wParam of WM_SYSCOMMAND, e.g. SC_MONITORPOWER) that reached
// DefWindowProc's default processing since the last reset, oldest first.
const std::vector<WPARAM>& defaultSystemCommands();

// Whether runScript (or a drain of the queue by the harness) took a WM_QUIT
// since the last reset; its wParam goes to *exitCode when given.
bool quitReceived(int* exitCode = nullptr);

// Pixels.
bool captureScreen(const std::string& pngPath);
bool captureWindow(HWND hwnd, const std::string& pngPath);
// 0x00RRGGBB of a screen pixel as shown (through the system palette on 8-bit displays).
uint32_t screenPixel(int x, int y);

// What PlaySound was asked to do, most recent last.
struct SoundCall {
  std::string name;
  DWORD flags;
  BOOL result;
};
const std::vector<SoundCall>& soundCalls();

// What MessageBox was asked to show, most recent last.
struct MessageBoxCall {
  std::string text;
  std::string caption;
  UINT type;
};
const std::vector<MessageBoxCall>& messageBoxCalls();

}  // namespace thalos::harness
