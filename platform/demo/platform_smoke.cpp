// A small program of the system layer: a window with a coloured client area
// and a ticking bar. A character key or a left click closes it; Escape gives
// the exit code 3 so that a run can tell its input arrived. Started with
// "/echo ..." it first prints its command line in brackets.
#include "platform/win32.h"

#include <cstdio>
#include <cstring>

namespace {

HWND gWindow = nullptr;
int gTicks = 0;
int gExitCode = 0;

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(RGB(20, 60, 140));
    FillRect(dc, &client, back);
    DeleteObject(back);
    RECT bar{16, client.bottom - 32, 16 + (gTicks % 20) * (client.right - 32) / 19, client.bottom - 16};
    HBRUSH fore = CreateSolidBrush(RGB(240, 200, 40));
    FillRect(dc, &bar, fore);
    DeleteObject(fore);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const char text[] = "Thalos";
    TextOut(dc, 16, 16, text, (int)sizeof text - 1);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK smokeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      SetTimer(hwnd, 1, 100, nullptr);
      return 0;
    case WM_TIMER:
      gTicks++;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_CHAR:
      if (wParam == 27) gExitCode = 3;
      PostMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
      PostMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, 1);
      PostQuitMessage(gExitCode);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow) {
  if (cmdLine && std::strncmp(cmdLine, "/echo", 5) == 0) {
    std::printf("[%s]\n", cmdLine);
    std::fflush(stdout);
  }
  WNDCLASS wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = smokeProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszClassName = "ThalosSmoke";
  if (!RegisterClass(&wc)) return 1;
  int width = 320, height = 240;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  gWindow = CreateWindowEx(0, "ThalosSmoke", "Thalos", WS_POPUP, x, y, width, height, nullptr, nullptr, instance,
                           nullptr);
  if (!gWindow) return 1;
  ShowWindow(gWindow, cmdShow);
  UpdateWindow(gWindow);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return (int)msg.wParam;
}
