/*
 * Runs the screen saver from its command line to its exit code. saverMain reads the settings and
 * lets the first option letter choose the settings dialog, a preview inside another window, or the
 * full screen. Both window modes go through registerWindowClass and initInstance into a loop that
 * draws whenever no message waits, while saverWindowProc turns input into steering or a close.
 * They share saverState, which must be reset before saverMain because the 640 x 480 image size is
 * set there. Destroying the window posts the quit message that ends the loop.
 */
#include "shell.h"

#include <cstdio>

#include "scene.h"

SaverState saverState;

namespace {

// A bare name makes the profile calls use the Windows directory.
const char kIniFile[] = "Pelago.ini";
const char kSection[] = "Settings";
const char kClassName[] = "WTest";
const char kWindowTitle[] = "Ruded eza Rur";

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Array order is tab order among the WS_TABSTOP items. Positions and sizes are dialog units, which
// scale with the dialog font.
const DialogItemTemplate kSettingsItems[] = {
    {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 130, 130, 50, 14, "OK", 0},
    {IDCANCEL, "BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 130, 145, 50, 14, "Cancel", 0},
    {-1, "STATIC", kChild | SS_LEFT, 5, 129, 50, 8, "Number of Fish:", 0},
    {kFishEditId, "EDIT", kChild | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 60, 127, 40, 14, "", 0},
    {kSoundCheckId, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 142, 70, 10, "Sound Effects", 0},
    {kDirectDrawCheckId, "BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 152, 70, 10, "Use Direct Draw", 0},
    {-1, "STATIC", kChild | SS_LEFT, 5, 162, 155, 8, "(May disable power-saver features of monitor)", 0},
    {-1, "BUTTON", kChild | BS_GROUPBOX, 5, 5, 175, 120, "Thalos Screen Saver", 0},
    {-1, "STATIC", kChild | SS_CENTER, 12, 22, 161, 8, "An underwater world, drawn in real time.", 0},
    {-1, "STATIC", kChild | SS_CENTER, 12, 42, 161, 8, "Move the mouse to steer the camera;", 0},
    {-1, "STATIC", kChild | SS_CENTER, 12, 52, 161, 8, "hold a button to swim forward or back.", 0},
    {-1, "STATIC", kChild | SS_CENTER, 12, 80, 161, 8, "Made by the Thalos developers.", 0},
    {-1, "STATIC", kChild | SS_CENTER, 12, 96, 161, 8, "Copyright \xC2\xA9 2026 the Thalos developers.", 0},
};

const DialogTemplate kSettingsDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0, 0, 186, 175,
    "Settings",
    "MS Sans Serif",
    8,
    kSettingsItems,
    sizeof(kSettingsItems) / sizeof(kSettingsItems[0]),
};

const StringTableEntry kStrings[] = {
    {1, "Vantor Thalos Screen Saver"},
};

// A missing key gives defaultValue, but text without digits gives 0. The cast turns the unsigned
// result back into a negative number, so -5 in the file stays -5.
int readSetting(const char* key, int defaultValue) {
  return static_cast<int>(GetPrivateProfileInt(kSection, key, defaultValue, kIniFile));
}

void writeSetting(const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  WritePrivateProfileString(kSection, key, text, kIniFile);
}

// The decimal number after the "p" option: leading white space, an optional
// sign, digits up to the first other character; no digits give 0.
intptr_t parseHandle(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  intptr_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > 0x7fffffff) value = 0x7fffffff;  // a window handle number is 32 bits
    ++p;
  }
  return negative ? -value : value;
}

// Posted, not sent, so the current message is finished first. DefWindowProc answers WM_CLOSE by
// destroying the window, which leads to WM_QUIT.
void postClose() { PostMessage(saverState.mainWindow, WM_CLOSE, 0, 0); }

}  // namespace

void registerSaverResources() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterStringTable(kStrings, sizeof(kStrings) / sizeof(kStrings[0]));
  RegisterDialogTemplate(MAKEINTRESOURCE(kSettingsDialogId), &kSettingsDialog);
}

void resetSaverState() {
  saverState = SaverState{};
  saverState.renderWidth = 640;
  saverState.renderHeight = 480;
}

SaverSettings readSettings() {
  SaverSettings s;
  s.usesDirectDraw = readSetting("UsesDirectDraw", 0);
  // Comes back as stored; the 20 to 300 limit is applied when the dialog is confirmed, not here.
  s.numFish = readSetting("NumFish", 120);
  s.usesSound = readSetting("UsesSound", 1);
  return s;
}

void writeSettings(SaverSettings settings) {
  writeSetting("UsesDirectDraw", settings.usesDirectDraw);
  writeSetting("NumFish", settings.numFish);
  writeSetting("UsesSound", settings.usesSound);
}

// cursor moves only on a match, so saverMain can try one letter after another on the same text.
// "/p 12" leaves it at " 12", ready for parseHandle.
bool matchOption(char letter, const char*& cursor) {
  const char* p = cursor;
  if (*p == '/' || *p == '-') ++p;
  if (*p != letter) return false;
  cursor = p + 1;
  return true;
}

void showSettingsDialog() {
  // The instance is still null when the command line opens the dialog, as initInstance has not
  // run.
  DialogBoxParam(saverState.instance ? saverState.instance : GetModuleHandle(nullptr),
                 MAKEINTRESOURCE(kSettingsDialogId), nullptr, settingsDialogProc, 0);
}

INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      SaverSettings s = readSettings();
      SetDlgItemInt(dialog, kFishEditId, static_cast<UINT>(s.numFish), FALSE);
      CheckDlgButton(dialog, kDirectDrawCheckId, s.usesDirectDraw ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, kSoundCheckId, s.usesSound ? BST_CHECKED : BST_UNCHECKED);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        BOOL translated = FALSE;
        // Text that is not a number gives 0, which the limits below raise to 20; 1000 comes down
        // to 300.
        UINT fish = GetDlgItemInt(dialog, kFishEditId, &translated, FALSE);
        if (fish < 20) fish = 20;
        if (fish > 300) fish = 300;
        SaverSettings s;
        s.numFish = static_cast<int32_t>(fish);
        s.usesDirectDraw = IsDlgButtonChecked(dialog, kDirectDrawCheckId) == BST_CHECKED;
        s.usesSound = IsDlgButtonChecked(dialog, kSoundCheckId) == BST_CHECKED;
        writeSettings(s);
        EndDialog(dialog, 1);
        return TRUE;
      }
      // Escape arrives as IDCANCEL too; the ini file stays untouched.
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      EndDialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

bool registerWindowClass(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.style = CS_BYTEALIGNCLIENT | CS_OWNDC | CS_DBLCLKS;
  wc.lpfnWndProc = saverWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, "BALL32");
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kClassName;
  return RegisterClass(&wc) != 0;
}

bool initInstance(HINSTANCE instance, int cmdShow) {
  saverState.instance = instance;
  HWND window;
  if (saverState.previewMode) {
    // mainWindow holds the parent from the command line until the child replaces it below. A null
    // parent makes the WS_CHILD creation fail, and saverMain then shows the error box.
    HWND parent = saverState.mainWindow;
    RECT r{};
    GetClientRect(parent, &r);
    window = CreateWindowEx(0, kClassName, kWindowTitle, WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent,
                            nullptr, instance, nullptr);
    saverState.renderWidth = r.right;
    saverState.renderHeight = r.bottom;
    saverState.renderOffsetX = 0;
    saverState.renderOffsetY = 0;
  } else {
    window = CreateWindowEx(0, kClassName, kWindowTitle, WS_POPUP, 120, 90, 400, 300, nullptr, nullptr, instance,
                            nullptr);
    int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // On a 1024 x 768 screen the offsets are 192 and 144; a screen smaller than the image makes
    // them negative.
    saverState.renderOffsetX = (screenWidth - saverState.renderWidth) / 2;
    saverState.renderOffsetY = (screenHeight - saverState.renderHeight) / 2;
    if (window) {
      // Allows for any frame the styles add, so that the client area covers the screen.
      RECT r{0, 0, screenWidth, screenHeight};
      AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE)));
      SetWindowPos(window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
  }
  if (!window) return false;
  // Set before the window is shown, because ShowWindow and UpdateWindow call saverWindowProc
  // directly, and handling those messages uses mainWindow to validate and to close.
  saverState.mainWindow = window;
  ShowWindow(window, cmdShow);
  UpdateWindow(window);
  bool ok = setUpScene();
  saverState.isInitialised = 1;
  return ok;
}

LRESULT CALLBACK saverWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Keys, mouse and activation do not close or steer a preview; it ends when its window is
  // destroyed.
  if (saverState.previewMode) {
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 1;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:
      saverState.isActive = static_cast<int>(wParam);
      if (wParam == 0) postClose();
      return 0;
    case WM_NCACTIVATE:
      return 0;
    case WM_PAINT:
      renderFrame();
      return 0;
    case WM_SETCURSOR:
      // Returning 1 after hiding the pointer keeps the class arrow from coming back.
      if (saverState.isActive) {
        SetCursor(nullptr);
        return 1;
      }
      return 0;
    // TranslateMessage makes WM_CHAR only for keys that yield a character, so Space and Escape
    // close the saver but arrows and F1 do not.
    case WM_CHAR:
      postClose();
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits itself, so they are masked off. The flag makes the next
      // mouse move or click close the saver, also in Direct Draw mode, where the request goes no
      // further.
      if ((wParam & 0xFFF0) == SC_MONITORPOWER) {
        saverState.powerSaveRequested = 1;
        if (saverState.settings.usesDirectDraw) return 0;
        return DefWindowProc(hwnd, msg, wParam, lParam);
      }
      return 0;
    case WM_MOUSEMOVE: {
      saverState.inputSeen = 1;
      if (saverState.powerSaveRequested) {
        postClose();
        return 0;
      }
      int x = LOWORD(lParam);
      int y = HIWORD(lParam);
      // With 640 x 480 the point (100, 200) lies 40 pixels above and 220 left of the centre; both
      // offsets count as positive.
      saverState.pitchRate = static_cast<float>((saverState.renderHeight / 2 - y) * kSteeringFactor);
      saverState.yawRate = static_cast<float>((saverState.renderWidth / 2 - x) * kSteeringFactor);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      saverState.inputSeen = 1;
      if (saverState.powerSaveRequested)
        postClose();
      else if (msg == WM_LBUTTONDOWN)
        saverState.leftButtonDown = 1;
      else
        saverState.rightButtonDown = 1;
      return 0;
    case WM_LBUTTONUP:
      saverState.leftButtonDown = 0;
      return 0;
    case WM_RBUTTONUP:
      saverState.rightButtonDown = 0;
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void shutDownSaver() {
  if (saverState.shutDownDone) return;
  saverState.shutDownDone = 1;
  releaseScene();
}

int saverMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow) {
  registerSaverResources();
  saverState.settings = readSettings();

  const char* cursor = cmdLine ? cmdLine : "";
  if (matchOption('d', cursor)) {
    // Changes this run only; the ini file keeps its value.
    saverState.settings.usesDirectDraw = 1;
  } else if (matchOption('c', cursor)) {
    showSettingsDialog();
    return 0;
  } else if (matchOption('p', cursor)) {
    saverState.mainWindow = reinterpret_cast<HWND>(parseHandle(cursor));
    saverState.previewMode = 1;
    saverState.settings.usesDirectDraw = 0;
    saverState.settings.usesSound = 0;
  } else if (matchOption('s', cursor)) {
    // full screen
  } else {
    showSettingsDialog();
    return 0;
  }

  // Win32 passes a null previous instance, so the class is registered at each start.
  if (!previous && !registerWindowClass(instance)) return 0;
  if (!initInstance(instance, cmdShow)) {
    MessageBox(nullptr, "Unable to initialize Instance", "Init Error", MB_ICONWARNING);
    return 0;
  }

  MSG msg;
  for (;;) {
    // PeekMessage returns at once when the queue is empty, which leaves the idle time for frames;
    // GetMessage would wait.
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    } else {
      renderFrame();
    }
  }
  shutDownSaver();
  // msg still holds WM_QUIT, so this is the code given to PostQuitMessage.
  return static_cast<int>(msg.wParam);
}
