// Helpers shared by the GDI tests: windows to draw into and DIB sections.
#pragma once

#include "platform/harness.h"
#include "platform/win32.h"

#include <cstring>
#include <vector>

namespace gditest {

// Supplies the GDI tests with popup windows, DIB descriptions and pixel values. dibInfo fills the
// header, setMasks may then overwrite the start of its colour table, and info() passes the block
// to GDI. Colours packed by rgb compare directly with 32-bit DIB pixels.
inline HWND makeWindow(int x, int y, int w, int h) {
  static bool registered = false;
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "GdiTestWindow";
  if (!registered || !GetClassInfo(nullptr, "GdiTestWindow", &wc)) {
    // GetClassInfo may have written to wc, so it is filled afresh.
    wc = WNDCLASS{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "GdiTestWindow";
    RegisterClass(&wc);
    registered = true;
  }
  return CreateWindowEx(0, "GdiTestWindow", "gdi test", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                        nullptr, nullptr);
}

// A BITMAPINFO with room for a 256-entry colour table or three masks.
struct DibInfo {
  BITMAPINFOHEADER header{};
  RGBQUAD colours[256]{};
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

inline DibInfo dibInfo(int w, int h, int bpp, DWORD compression = BI_RGB) {
  DibInfo d;
  d.header.biSize = sizeof(BITMAPINFOHEADER);
  d.header.biWidth = w;
  // A negative h describes a top-down DIB, whose first row in memory is the top one.
  d.header.biHeight = h;
  d.header.biPlanes = 1;
  d.header.biBitCount = (WORD)bpp;
  d.header.biCompression = compression;
  return d;
}

inline void setMasks(DibInfo& d, DWORD r, DWORD g, DWORD b) {
  DWORD m[3] = {r, g, b};
  // Covers the first three table entries.
  std::memcpy(d.colours, m, sizeof m);
}

inline uint32_t rgb(int r, int g, int b) { return ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b; }
inline uint32_t quadRgb(const RGBQUAD& q) { return rgb(q.rgbRed, q.rgbGreen, q.rgbBlue); }

}  // namespace gditest
