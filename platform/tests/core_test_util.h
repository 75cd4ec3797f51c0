// Shared helpers of the core's tests: a recording window procedure and a
// queue drain that runs like a program's message loop.
#pragma once

#include "platform/harness.h"
#include "platform/win32.h"

#include <functional>
#include <string>
#include <vector>

namespace coretest {

struct Logged {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD tick;
};

inline std::vector<Logged>& log() {
  static std::vector<Logged> l;
  return l;
}

// Per-test behaviour: return true and set *result to answer a message
// instead of the default processing.
inline std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>& hook() {
  static std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> h;
  return h;
}

inline LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  log().push_back({hwnd, msg, wParam, lParam, GetTickCount()});
  if (hook()) {
    LRESULT r = 0;
    if (hook()(hwnd, msg, wParam, lParam, &r)) return r;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

inline void registerClass(const char* name = "CoreTest", int extra = 0, UINT style = 0) {
  WNDCLASS wc{};
  wc.style = style;
  wc.lpfnWndProc = recordingProc;
  wc.cbWndExtra = extra;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClass(&wc);
}

inline HWND popup(int x, int y, int w, int h, DWORD style = 0, DWORD exStyle = 0) {
  return CreateWindowEx(exStyle, "CoreTest", "test", WS_POPUP | style, x, y, w, h, nullptr, nullptr, nullptr,
                        nullptr);
}

inline HWND child(HWND parent, int x, int y, int w, int h, int id = 0) {
  return CreateWindowEx(0, "CoreTest", "child", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                        (HMENU)(intptr_t)id, nullptr, nullptr);
}

// Takes and dispatches every waiting message with a non-blocking loop, as a
// program's loop does; stops at the first idle pass or at WM_QUIT.
inline int pump() {
  MSG m;
  int n = 0;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) break;
    TranslateMessage(&m);
    DispatchMessage(&m);
    if (++n > 100000) break;
  }
  return n;
}

inline std::vector<Logged> messagesOf(UINT msg, HWND hwnd = nullptr) {
  std::vector<Logged> out;
  for (const Logged& l : log())
    if (l.msg == msg && (!hwnd || l.hwnd == hwnd)) out.push_back(l);
  return out;
}

inline void start(const thalos::harness::Config& config = thalos::harness::Config()) {
  thalos::harness::reset(config);
  log().clear();
  hook() = nullptr;
  registerClass();
}

}  // namespace coretest
