// Shows the layer's dialogs and a DIB window, for screenshots of the desktop
// backend and for comparing them with headless captures.
//
//   platform_dialog_demo [capture=FILE.png] [seconds=N] [ready=FILE] [until=FILE]
//                        [sound=FILE.wav] [msgbox] [parent=HANDLE]
//
// capture=  writes the composed screen to a PNG once everything is drawn and
//           exits (what the headless backend shows);
// seconds=  keeps the windows up for N seconds of real time, then exits
//           (default: until the dialog is closed);
// ready=    creates FILE once the windows have been shown for a moment;
// until=    exits once FILE exists (for scripts that take screenshots);
// sound=    plays FILE looping (PlaySound) and prints what PlaySound answered;
// msgbox    also shows a message box with an icon (modal) on top;
// parent=   only opens a window inside the foreign window HANDLE (as a
//           preview does), reports whether that worked (exit code 0) or not
//           (exit code 3), and with seconds= fills a 64 x 48 block of it red.
#include "platform/harness.h"
#include "platform/win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kDibX = 660, kDibY = 40, kDibW = 320, kDibH = 240;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const DialogItemTemplate kItems[] = {
    {-1, "BUTTON", kChild | BS_GROUPBOX, 7, 5, 186, 62, "Static text", 0},
    {-1, "STATIC", kChild | SS_LEFT, 14, 17, 172, 8, "Left aligned text", 0},
    {-1, "STATIC", kChild | SS_CENTER, 14, 27, 172, 8, "Centred text", 0},
    {-1, "STATIC", kChild | SS_RIGHT, 14, 37, 172, 8, "Right aligned text", 0},
    {-1, "STATIC", kChild | SS_LEFT, 14, 47, 172, 16,
     "A longer static text that wraps at word boundaries onto a second line.", 0},
    {101, "EDIT", kChild | WS_BORDER | ES_MULTILINE | ES_READONLY | ES_CENTER, 7, 72, 186, 22,
     "A read-only multi-line edit, centred and word-wrapped like the installer's notice.", 0},
    {102, "EDIT", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 99, 186, 12, "C:\\Thalos\\Saver", 0},
    {-1, "BUTTON", kChild | BS_GROUPBOX, 7, 115, 120, 34, "Check boxes", 0},
    {103, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 124, 100, 12, "Checked", 0},
    {104, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 135, 100, 12, "Not checked", 0},
    {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 137, 117, 56, 14, "OK", 0},
    {IDCANCEL, "BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 137, 135, 56, 14, "Cancel", 0},
};

const DialogTemplate kDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE,
    0, 12, 12, 200, 156, "Controls", "MS Sans Serif", 8, kItems, sizeof kItems / sizeof kItems[0],
};

HWND dialog = nullptr;

INT_PTR CALLBACK dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      CheckDlgButton(hwnd, 103, BST_CHECKED);
      return TRUE;   // focus on the first tab stop: the path edit, all selected
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        DestroyWindow(hwnd);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      dialog = nullptr;
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

// A 256-colour DIB section: a colour table of hues and a pattern of bands
// and diagonal stripes, so every table entry shows.
HBITMAP makeDib(HDC dc) {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[256];
  } info{};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = kDibW;
  info.h.biHeight = -kDibH;
  info.h.biPlanes = 1;
  info.h.biBitCount = 8;
  info.h.biCompression = BI_RGB;
  info.h.biClrUsed = 256;
  for (int i = 0; i < 256; ++i) {
    info.colours[i].rgbRed = (BYTE)(i < 128 ? i * 2 : 255 - (i - 128) * 2);
    info.colours[i].rgbGreen = (BYTE)((i * 5) & 255);
    info.colours[i].rgbBlue = (BYTE)(255 - i);
  }
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return bmp;
  auto* p = static_cast<BYTE*>(bits);
  const int stride = (kDibW + 3) & ~3;
  for (int y = 0; y < kDibH; ++y)
    for (int x = 0; x < kDibW; ++x) p[y * stride + x] = (BYTE)(y < kDibH / 2 ? (x * 256 / kDibW) : ((x + y) ^ (x >> 3)));
  return bmp;
}

HBITMAP dib = nullptr;

LRESULT CALLBACK previewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);   // the host window went away
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK dibProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dib) dib = makeDib(dc);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(dc, 0, 0, kDibW, kDibH, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

void CALLBACK endTimer(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

std::string readyFile, untilFile;
int ticks = 0;

bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Every 100 ms: the ready file after half a second, the end when asked.
void CALLBACK watchTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (++ticks == 5 && !readyFile.empty())
    if (std::FILE* f = std::fopen(readyFile.c_str(), "wb")) std::fclose(f);
  if (!untilFile.empty() && exists(untilFile)) PostQuitMessage(0);
}

void startWatching(const std::string& cmd);

std::string option(const std::string& cmd, const char* name) {
  std::string key = std::string(name) + "=";
  size_t at = cmd.find(key);
  if (at == std::string::npos) return "";
  size_t end = cmd.find(' ', at);
  return cmd.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

void drain() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    if (!dialog || !IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int) {
  const std::string cmd = cmdLine ? cmdLine : "";
  startWatching(cmd);
  if (std::string parent = option(cmd, "parent"); !parent.empty()) {
    WNDCLASS wc{};
    wc.lpfnWndProc = previewProc;
    wc.hInstance = instance;
    wc.lpszClassName = "ThalosPreview";
    RegisterClass(&wc);
    HWND host = (HWND)(uintptr_t)std::strtoull(parent.c_str(), nullptr, 0);
    HWND w = CreateWindow("ThalosPreview", "", WS_CHILD | WS_VISIBLE, 0, 0, 64, 48, host, nullptr, instance, nullptr);
    std::printf("parent %s: %s\n", parent.c_str(), w ? "window created inside it" : "no such window, nothing created");
    std::fflush(stdout);
    if (!w) return 3;
    // A red 64 x 48 block inside the host's window, until the time is up.
    if (std::string seconds = option(cmd, "seconds"); !seconds.empty() || !untilFile.empty()) {
      if (!seconds.empty()) SetTimer(nullptr, 0, (UINT)(std::atof(seconds.c_str()) * 1000), endTimer);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
    return 0;
  }

  WNDCLASS wc{};
  wc.lpfnWndProc = dibProc;
  wc.hInstance = instance;
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszClassName = "ThalosDib";
  RegisterClass(&wc);
  HWND dibWindow = CreateWindowEx(0, "ThalosDib", "DIB", WS_POPUP | WS_VISIBLE, kDibX, kDibY, kDibW, kDibH, nullptr,
                                  nullptr, instance, nullptr);
  RegisterDialogTemplate("DemoControls", &kDialog);
  dialog = CreateDialogParam(instance, "DemoControls", nullptr, dialogProc, 0);
  if (!dibWindow || !dialog) {
    std::fprintf(stderr, "platform_dialog_demo: the windows could not be created\n");
    return 1;
  }
  UpdateWindow(dibWindow);
  UpdateWindow(dialog);
  drain();
  if (std::string sound = option(cmd, "sound"); !sound.empty()) {
    BOOL played = PlaySound(sound.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_LOOP);
    std::printf("PlaySound: %s\n", played ? "TRUE" : "FALSE");
    std::fflush(stdout);
  }

  const std::string capture = option(cmd, "capture");
  const bool msgbox = cmd.find("msgbox") != std::string::npos;
  if (msgbox) {
    // Drawn, captured and closed by a timer while the box's own loop runs.
    static std::string capturePath;
    capturePath = capture;
    SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (!capturePath.empty()) {
        thalos::harness::captureScreen(capturePath);
        std::printf("%s\n", capturePath.c_str());
        PostQuitMessage(0);
      }
    });
    MessageBox(dialog, "The layer draws its own message boxes, sized to their text.", "Message box",
               MB_OKCANCEL | MB_ICONINFORMATION);
    return 0;
  }
  if (!capture.empty()) {
    bool ok = thalos::harness::captureScreen(capture);
    std::printf("%s\n", ok ? capture.c_str() : "capture failed");
    return ok ? 0 : 1;
  }
  if (std::string seconds = option(cmd, "seconds"); !seconds.empty())
    SetTimer(nullptr, 0, (UINT)(std::atof(seconds.c_str()) * 1000), endTimer);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (!dialog || !IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  return 0;
}

namespace {
void startWatching(const std::string& cmd) {
  readyFile = option(cmd, "ready");
  untilFile = option(cmd, "until");
  if (!readyFile.empty() || !untilFile.empty()) SetTimer(nullptr, 0, 100, watchTimer);
}
}  // namespace
