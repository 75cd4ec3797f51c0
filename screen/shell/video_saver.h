// The video screen saver: settings, the choice of picture set, the window,
// and the timed show of VMD videos on a canvas.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "vmd/vmd.h"

// Posted to the window to ask for a close; handled once.
constexpr UINT closeRequest = WM_USER + 200;

struct VideoSaverState {
  std::string dataDirectory;
  std::string language;
  int bytesPerPixel;
  int useFixedPalette;
  int screenWidth, screenHeight;
  int canvasWidth, canvasHeight;
  RECT animationArea;  // inclusive
  HWND window;
  HDC windowDC;
  HDC memoryDC;
  HBITMAP canvasBitmap;
  HBITMAP previousBitmap;
  HPALETTE palette;
  LOGPALETTE* paletteEntries;
  BITMAPINFO* bitmapInfo;
  FrameBuffer canvas;
  void* canvasBlock;
  VmdFile* currentVideo;
  int stage;
  int stageCounter;
  int tickToggle;
  int animationIndex;
  int closing;
  POINT savedCursor;
};

extern VideoSaverState videoSaver;

// 236 colours of 6-bit red, green, blue, for two-byte pictures on a
// palettized display.
extern const uint8_t fixedPalette[236][3];

int videoSaverMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow);
std::string vmdPath(const std::string& name);
bool openVideo(const std::string& name, int x, int y);
void closeVideo();
void applyPalette();
void clearRect(int x1, int y1, int x2, int y2);
void showRect(int x1, int y1, int x2, int y2);
void initCanvas();
void freeCanvas();
LRESULT CALLBACK videoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT inputFilter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void showAboutBox();
uint32_t randomNext();
// One step of the show (one timer tick).
void showStep();

// Registers the string table and the about dialogs (idempotent).
void registerVideoSaverResources();
// Start values of the process-wide state (the program starts this way;
// tests use it between runs). The random generator starts again at 1.
void resetVideoSaverState();
