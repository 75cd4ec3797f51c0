/*
 * Plays a looping full-screen show of VMD movies in a topmost window, driven by a 31 ms timer.
 * videoSaverMain reads the settings and the option, picks a colour depth and file set, and creates
 * the window; WM_CREATE builds an off-screen canvas and starts the timer, and each tick runs one
 * step of the stage machine in showStep. Movies are decoded into the canvas, and showRect copies
 * parts of it to the window. The functions share the global videoSaver record, so it has to be
 * reset before a run and its video closed before the canvas is freed.
 */
#include "video_saver.h"

#include <algorithm>
#include <cstring>

VideoSaverState videoSaver;

const uint8_t fixedPalette[236][3] = {
#include "fixed_palette.inc"
};

namespace {

const char kClassName[] = "Screen Saver.ZIR";
// A bare file name, so the profile functions look for it in the Windows directory.
const char kIniFile[] = "OKU4.INI";
const char kSection[] = "ScreenSaver";
constexpr int kTimerId = 1;
constexpr UINT kTimerPeriod = 31;

uint64_t randomState = 1;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;

// The literal is split before "cran" because a hex escape swallows every hex digit after it, and c
// is one.
const DialogItemTemplate kAboutItemsF[] = {
    {-1, "STATIC", kChild | SS_CENTER, 5, 8, 143, 8, "Economiseur d'\xC3\xA9" "cran OKU 4", 0},
    {-1, "STATIC", kChild | SS_CENTER, 5, 21, 143, 8, "\xC2\xA9 2026 les d\xC3\xA9veloppeurs de Thalos", 0},
    {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 51, 38, 50, 14, "OK", 0},
};
const DialogItemTemplate kAboutItemsG[] = {
    {-1, "STATIC", kChild | SS_CENTER, 5, 8, 143, 8, "Bildschirmschoner OKKU 4", 0},
    {-1, "STATIC", kChild | SS_CENTER, 5, 21, 143, 8, "\xC2\xA9 2026 die Thalos-Entwickler", 0},
    {IDOK, "BUTTON", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 51, 38, 50, 14, "OK", 0},
};
const DialogTemplate kAboutF = {kAboutStyle, 0, 0, 0, 153, 58, "Economiseur d'\xC3\xA9" "cran OKU4",
                                "MS Sans Serif", 8, kAboutItemsF, 3};
const DialogTemplate kAboutG = {kAboutStyle, 0, 0, 0, 153, 58, "Bildschirmschoner OKKU 4",
                                "MS Sans Serif", 8, kAboutItemsG, 3};
const StringTableEntry kStrings[] = {{1, "Essai OKU4"}};

// Offset of the canvas against the screen (the canvas is at least 800 x 600
// and centred on a smaller screen).
int originX() { return (videoSaver.canvasWidth - videoSaver.screenWidth) / 2; }
int originY() { return (videoSaver.canvasHeight - videoSaver.screenHeight) / 2; }

// The extra byte holds the terminator. The returned count leaves it out, so resize cuts the
// padding; longer values are truncated to room characters.
std::string profileString(const char* key, const char* fallback, size_t room) {
  std::string buffer(room + 1, '\0');
  DWORD n = GetPrivateProfileString(kSection, key, fallback, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    kIniFile);
  buffer.resize(n);
  return buffer;
}

// Also true for a directory, since only the attributes are queried.
bool fileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts an inclusive rectangle to the canvas; false when nothing is left.
bool clampToCanvas(int& x1, int& y1, int& x2, int& y2) {
  // The corners are references, so callers go on with the cut values. On 800 x 600, -50..10000
  // becomes 0..799, while a left edge of 900 stays above 799 and gives false.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, videoSaver.canvasWidth - 1);
  y2 = std::min(y2, videoSaver.canvasHeight - 1);
  return x1 <= x2 && y1 <= y2;
}

// TRUE on WM_INITDIALOG lets Windows set the default focus. Commands 1 and 2 are IDOK and
// IDCANCEL; the second also arrives from Escape and the caption's close box.
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    if (wParam == 1) EndDialog(dialog, 1);
    if (wParam == 2) EndDialog(dialog, 0);
  }
  return FALSE;
}

// Places the current animation at random inside the animation area.
void placeAtRandom() {
  VmdFile* video = videoSaver.currentVideo;
  // A missing animation draws no random numbers, so it shifts the positions of those that follow.
  if (!video) return;
  const RECT& area = videoSaver.animationArea;
  // Both edges are inclusive. On a 1024-wide screen the area runs from 0 to 863, so spanX is 864
  // and a random value of 5540 gives x = 356.
  const int spanX = area.right - area.left + 1;
  const int spanY = area.bottom - area.top + 1;
  int x = area.left + (spanX > 0 ? static_cast<int>(randomNext() % static_cast<uint32_t>(spanX)) : 0);
  int y = area.top + (spanY > 0 ? static_cast<int>(randomNext() % static_cast<uint32_t>(spanY)) : 0);
  // Pushes an animation back when it would cross the limit: with right = 863 and width 40, x = 850
  // becomes 823.
  if (x + video->width > area.right) x = area.right - video->width;
  if (y + video->height > area.bottom) y = area.bottom - video->height;
  moveVmd(video, x, y);
}

// The result can be ignored: on failure currentVideo is null, which placeAtRandom skips and
// playTick reports as finished. The position 0, 0 only holds until placeAtRandom moves the video.
void openAnimation() {
  const std::string name = "ANI" + std::to_string(videoSaver.animationIndex) + ".VMD";
  openVideo(name, 0, 0);
}

// Decodes the next frame of the current video on every second tick. Returns
// true when the video has no frames left.
bool playTick(bool wholeCanvasOnFirstFrame) {
  VmdFile* video = videoSaver.currentVideo;
  if (!video) return true;
  // A frame is decoded when the flip gives 1, so frames are two timer ticks apart. The toggle is
  // not reset between videos.
  videoSaver.tickToggle ^= 1;
  if (videoSaver.tickToggle) {
    const int frame = video->currentFrame;
    if (frame < video->frames()) {
      decodeFrame(video, frame);
      // The background tiles were decoded into the canvas without being shown; widening the first
      // update to the whole canvas brings them up together with the intro.
      if (wholeCanvasOnFirstFrame && frame == 0) {
        dirtyRect.left = 0;
        dirtyRect.top = 0;
        dirtyRect.right = videoSaver.canvasWidth - 1;
        dirtyRect.bottom = videoSaver.canvasHeight - 1;
      }
      // A left edge of -1 means the frame changed nothing.
      if (dirtyRect.left != -1) showRect(dirtyRect.left, dirtyRect.top, dirtyRect.right, dirtyRect.bottom);
    }
  }
  // Nothing here advances currentFrame; the end test relies on decodeFrame doing so.
  return video->currentFrame >= video->frames();
}

void wholeCanvas(void (*f)(int, int, int, int)) { f(0, 0, videoSaver.canvasWidth - 1, videoSaver.canvasHeight - 1); }

}  // namespace

void registerVideoSaverResources() {
  // Registration is per process, so this flag must survive resetVideoSaverState when several runs
  // follow each other.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterStringTable(kStrings, 1);
  RegisterDialogTemplate("DLGSCREENSAVE_F", &kAboutF);
  RegisterDialogTemplate("DLGSCREENSAVE_G", &kAboutG);
}

// Overwrites handles and pool pointers without releasing them, so call it only while no window or
// canvas exists. The cursor value -1 marks a position not recorded yet.
void resetVideoSaverState() {
  videoSaver = VideoSaverState{};
  videoSaver.savedCursor = {-1, -1};
  randomState = 1;
}

// A linear congruential generator modulo 2^64 that returns bits 32 to 62, so results are never
// negative as int. From state 1 the first state is 0x15A400004E36 and the result 0x15A4, or 5540.
uint32_t randomNext() {
  randomState = randomState * 0x000015A400004E35ull + 1;
  return static_cast<uint32_t>(randomState >> 32) & 0x7FFFFFFFu;
}

// bytesPerPixel selects the folder, so the file set must be settled before the first movie is
// opened.
std::string vmdPath(const std::string& name) {
  return videoSaver.dataDirectory + (videoSaver.bytesPerPixel == 2 ? "\\32k\\" : "\\256\\") + name;
}

bool openVideo(const std::string& name, int x, int y) {
  // Only one video is open at a time: freeVmdBuffers takes no video argument, so the old one has
  // to go before new buffers are allocated.
  closeVideo();
  VmdFile* video = openVmd(vmdPath(name).c_str(), &videoSaver.canvas);
  if (video) {
    moveVmd(video, x, y);
    if (!allocateVmdBuffers(video)) {
      closeVmd(video);
      video = nullptr;
    }
  }
  videoSaver.currentVideo = video;
  return video != nullptr;
}

// Does nothing when no video is open, so it can be called at any stage.
void closeVideo() {
  if (!videoSaver.currentVideo) return;
  closeVmd(videoSaver.currentVideo);
  freeVmdBuffers();
  videoSaver.currentVideo = nullptr;
}

void applyPalette() {
  if (!videoSaver.bitmapInfo || !videoSaver.paletteEntries) return;
  if (videoSaver.bytesPerPixel == 1) {
    RGBQUAD* table = videoSaver.bitmapInfo->bmiColors;
    // Components are 6-bit, so 63 becomes 252.
    for (int i = 0; i < 256; ++i) {
      table[i].rgbRed = static_cast<BYTE>(paletteRed[i] * 4);
      table[i].rgbGreen = static_cast<BYTE>(paletteGreen[i] * 4);
      table[i].rgbBlue = static_cast<BYTE>(paletteBlue[i] * 4);
      table[i].rgbReserved = 0;
    }
    PALETTEENTRY* entries = videoSaver.paletteEntries->palPalEntry;
    // Windows keeps ten static colours at each end of a 256-colour palette. The logical palette
    // therefore carries only indices 10 to 245, with index 10 in entry 0.
    for (int i = 0; i < 236; ++i) {
      entries[i].peRed = static_cast<BYTE>(paletteRed[i + 10] * 4);
      entries[i].peGreen = static_cast<BYTE>(paletteGreen[i + 10] * 4);
      entries[i].peBlue = static_cast<BYTE>(paletteBlue[i + 10] * 4);
      entries[i].peFlags = PC_RESERVED;
    }
    SetPaletteEntries(videoSaver.palette, 0, 236, entries);
  } else if (!videoSaver.useFixedPalette) {
    return;
  }
  SelectPalette(videoSaver.windowDC, videoSaver.palette, FALSE);
  RealizePalette(videoSaver.windowDC);
}

void clearRect(int x1, int y1, int x2, int y2) {
  if (!videoSaver.canvas.pixels || !clampToCanvas(x1, y1, x2, y2)) return;
  const int bpp = videoSaver.bytesPerPixel;
  const FrameBuffer& c = videoSaver.canvas;
  for (int y = y1; y <= y2; ++y) {
    // Rows are flipped in memory: with a height of 600, y = 0 is row 599.
    const int row = c.bottomUp ? c.height - 1 - y : y;
    std::memset(c.pixels + static_cast<size_t>(row) * c.stride + static_cast<size_t>(x1) * bpp, 0,
                static_cast<size_t>(x2 - x1 + 1) * bpp);
  }
}

void showRect(int x1, int y1, int x2, int y2) {
  if (!videoSaver.canvas.pixels || !clampToCanvas(x1, y1, x2, y2)) return;
  const FrameBuffer& c = videoSaver.canvas;
  // The canvas is bottom-up: scan line 0 is its last row.
  const int firstScan = c.height - 1 - y2;
  const int scans = y2 - y1 + 1;
  SetDIBits(videoSaver.windowDC, videoSaver.canvasBitmap, static_cast<UINT>(firstScan), static_cast<UINT>(scans),
            c.pixels + static_cast<size_t>(firstScan) * c.stride, videoSaver.bitmapInfo, DIB_RGB_COLORS);
  // Subtracting the origin turns canvas into window coordinates: on a 640 x 480 screen canvas
  // point 80, 60 lands at 0, 0.
  BitBlt(videoSaver.windowDC, x1 - originX(), y1 - originY(), x2 - x1 + 1, y2 - y1 + 1, videoSaver.memoryDC, x1, y1,
         SRCCOPY);
}

// Needs the window, screen size, bytesPerPixel and useFixedPalette to be set already. The canvas
// size is computed again here, so the function does not depend on videoSaverMain having done it.
void initCanvas() {
  VideoSaverState& s = videoSaver;
  s.windowDC = GetDC(s.window);
  s.canvasWidth = std::max(s.screenWidth, 800);
  s.canvasHeight = std::max(s.screenHeight, 600);

  if (s.bytesPerPixel == 1 || s.useFixedPalette) {
    // LOGPALETTE already contains one entry, hence 235 more for 236.
    const size_t size = sizeof(LOGPALETTE) + 235 * sizeof(PALETTEENTRY);
    s.paletteEntries = static_cast<LOGPALETTE*>(poolAlloc(size));
    if (s.paletteEntries) {
      s.paletteEntries->palVersion = 0x300;
      s.paletteEntries->palNumEntries = 236;
      for (int i = 0; i < 236; ++i) {
        PALETTEENTRY& e = s.paletteEntries->palPalEntry[i];
        // For the 256 set the palette starts all black, and applyPalette fills in the colours of
        // each movie; the fixed palette is final here.
        const int k = s.useFixedPalette ? 4 : 0;
        e.peRed = static_cast<BYTE>(fixedPalette[i][0] * k);
        e.peGreen = static_cast<BYTE>(fixedPalette[i][1] * k);
        e.peBlue = static_cast<BYTE>(fixedPalette[i][2] * k);
        e.peFlags = PC_RESERVED;
      }
      s.palette = CreatePalette(s.paletteEntries);
    }
  }

  const size_t infoSize = sizeof(BITMAPINFOHEADER) + (s.bytesPerPixel == 1 ? 256 * sizeof(RGBQUAD) : 0);
  s.bitmapInfo = static_cast<BITMAPINFO*>(poolAlloc(infoSize));
  if (s.bitmapInfo) {
    BITMAPINFOHEADER& h = s.bitmapInfo->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = s.canvasWidth;
    // A positive height declares a bottom-up image and has to agree with canvas.bottomUp below.
    h.biHeight = s.canvasHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bytesPerPixel * 8);
    h.biCompression = BI_RGB;
  }

  // Keeps 106 rows at the top, 160 columns at the right and 50 rows at the bottom free of
  // animations. On 640 x 480 the origin is 80, 60 and the area runs from 80, 166 to 559, 489.
  const int ox = originX(), oy = originY();
  s.animationArea.left = ox;
  s.animationArea.top = oy + 106;
  s.animationArea.right = ox + s.screenWidth - 1 - 160;
  s.animationArea.bottom = oy + s.screenHeight - 1 - 50;

  s.canvasBitmap = CreateCompatibleBitmap(s.windowDC, s.canvasWidth, s.canvasHeight);
  s.memoryDC = CreateCompatibleDC(s.windowDC);
  if (s.memoryDC && s.canvasBitmap) s.previousBitmap = SelectObject(s.memoryDC, s.canvasBitmap);

  const size_t stride = static_cast<size_t>(s.canvasWidth) * s.bytesPerPixel;
  // The pixels start 64 bytes into the block, which leaves 20 spare bytes after the last row. Free
  // canvasBlock, not canvas.pixels.
  s.canvasBlock = poolAlloc(stride * s.canvasHeight + 84);
  if (s.canvasBlock && s.bitmapInfo) {
    s.canvas.stride = static_cast<int32_t>(stride);
    s.canvas.height = s.canvasHeight;
    s.canvas.width = s.canvasWidth;
    s.canvas.bitsPerPixel = s.bytesPerPixel * 8;
    s.canvas.bottomUp = true;
    s.canvas.pixels = static_cast<uint8_t*>(s.canvasBlock) + 64;
  } else {
    // With an empty canvas clearRect and showRect return at their pixel test.
    s.canvas = FrameBuffer{};
  }
  s.stage = 0;
}

void freeCanvas() {
  VideoSaverState& s = videoSaver;
  if (s.paletteEntries) poolFree(s.paletteEntries);
  if (s.bitmapInfo) poolFree(s.bitmapInfo);
  s.paletteEntries = nullptr;
  s.bitmapInfo = nullptr;
  if (s.memoryDC) {
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first.
    if (s.previousBitmap) SelectObject(s.memoryDC, s.previousBitmap);
    DeleteDC(s.memoryDC);
  }
  if (s.canvasBitmap) DeleteObject(s.canvasBitmap);
  if (s.palette) DeleteObject(s.palette);
  if (s.windowDC) ReleaseDC(s.window, s.windowDC);
  s.memoryDC = nullptr;
  s.canvasBitmap = nullptr;
  s.previousBitmap = nullptr;
  s.palette = nullptr;
  s.windowDC = nullptr;
  poolFree(s.canvasBlock);
  s.canvasBlock = nullptr;
  s.canvas = FrameBuffer{};
}

// One timer tick of the show. Stages: 0 background, 1 intro, 2 pause, 3 wipe, 4 logo and banner, 5
// animations, 6 clear, then 0 again. The animation index and random state carry over from cycle to
// cycle.
void showStep() {
  VideoSaverState& s = videoSaver;
  const int ox = originX(), oy = originY();
  switch (s.stage) {
    case 0: {
      // FillRect excludes the right and bottom edges, unlike the inclusive rectangles used
      // elsewhere here.
      RECT all{0, 0, s.canvasWidth, s.canvasHeight};
      FillRect(s.windowDC, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      wholeCanvas(clearRect);
      if (s.canvasWidth > 800 || s.canvasHeight > 600) {
        if (openVideo("MOZA.VMD", 0, 0)) {
          applyPalette();
          VmdFile* tile = s.currentVideo;
          // A zero size would keep the tiling loops from advancing.
          if (tile->width > 0 && tile->height > 0) {
            // Only whole tiles are placed: 100-wide tiles on a 1024-wide canvas fill columns 0 to
            // 999 and leave the rest black.
            for (int x = 0; x <= s.canvasWidth - tile->width; x += tile->width)
              for (int y = 0; y <= s.canvasHeight - tile->height; y += tile->height) {
                moveVmd(tile, x, y);
                decodeFrame(tile, 0);
              }
          }
          closeVideo();
        }
      }
      if (openVideo("SCR1.VMD", (s.canvasWidth - 800) / 2, (s.canvasHeight - 600) / 2)) {
        applyPalette();
        s.stage = 1;
      } else {
        // Without an intro there is nothing to hold or wipe, so stages 1 to 3 are skipped.
        s.stage = 4;
      }
      break;
    }
    case 1:
      if (playTick(true)) {
        closeVideo();
        s.stage = 2;
        s.stageCounter = 10;
      }
      break;
    // Holds the last intro frame for ten ticks.
    case 2:
      if (--s.stageCounter <= 0) {
        s.stage = 3;
        s.stageCounter = 0;
      }
      break;
    case 3: {
      // Each tick blackens a 24-pixel strip on both sides of the middle m. At width 1024, m is
      // 512: step 1 clears 488..511 and 513..536. Step 21 reaches 8 and is the last, since 512 -
      // 24 * 22 is negative; the remaining edge columns go when stage 4 shows the whole canvas.
      const int c = s.stageCounter;
      const int m = s.canvasWidth / 2;
      clearRect(m - 24 * c, 0, m - 24 * c + 23, s.canvasHeight - 1);
      clearRect(m + 24 * c - 23, 0, m + 24 * c, s.canvasHeight - 1);
      showRect(m - 24 * c, 0, m + 24 * c, s.canvasHeight - 1);
      s.stageCounter += 1;
      if (m - 24 * s.stageCounter < 0) s.stage = 4;
      break;
    }
    case 4: {
      wholeCanvas(clearRect);
      // The size is known only once the file is open, so each picture is opened at 0, 0 and then
      // moved against its screen edge. Closing it right after decoding is fine, as the pixels are
      // already in the canvas.
      if (openVideo("LOGO.VMD", 0, 0)) {
        VmdFile* logo = s.currentVideo;
        moveVmd(logo, ox + s.screenWidth - logo->width, oy);
        // The last palette applied in a cycle; banner and animations are shown with it.
        applyPalette();
        decodeFrame(logo, 0);
        closeVideo();
      }
      // Without a start piece the banner starts at the left edge of the screen.
      int x = ox;
      if (openVideo("BANDO.VMD", 0, 0)) {
        VmdFile* start = s.currentVideo;
        moveVmd(start, ox, oy + s.screenHeight - start->height);
        decodeFrame(start, 0);
        x = start->x + start->width;
        closeVideo();
      }
      if (openVideo("BANBU.VMD", 0, 0)) {
        VmdFile* piece = s.currentVideo;
        if (piece->width > 0) {
          // Whole pieces only: from x = 200, 100-wide pieces on a 1024-wide canvas end at column
          // 999.
          while (x + piece->width <= s.canvasWidth) {
            moveVmd(piece, x, oy + s.screenHeight - piece->height);
            decodeFrame(piece, 0);
            x += piece->width;
          }
        }
        closeVideo();
      }
      openAnimation();
      // Stage 5 advances the index again before it opens the next file, so the first cycle plays
      // 0, 2, 3, 4, 5, 6, 0, 1, 2, 3 and the second starts with 3.
      s.animationIndex = (s.animationIndex + 1) % 7;
      placeAtRandom();
      s.stage = 5;
      // Everything above was drawn only into the canvas, so logo, banner and cleared background
      // appear in one update.
      wholeCanvas(showRect);
      // Ten animations a cycle, counting the one just opened.
      s.stageCounter = 10;
      break;
    }
    case 5:
      // A missing animation counts as played, so the show goes on with the next.
      if (playTick(false)) {
        if (VmdFile* video = s.currentVideo) {
          // The rectangle is read before closeVideo ends the record's life, then blackened so the
          // next animation starts on an empty area.
          const int x1 = video->x, y1 = video->y;
          const int x2 = x1 + video->width - 1, y2 = y1 + video->height - 1;
          clearRect(x1, y1, x2, y2);
          showRect(x1, y1, x2, y2);
          closeVideo();
        }
        // Missing files use up one count per tick, so the cycle ends even if none can be opened.
        s.stageCounter -= 1;
        if (s.stageCounter <= 0) {
          s.stage = 6;
        } else {
          s.animationIndex = (s.animationIndex + 1) % 7;
          openAnimation();
          placeAtRandom();
        }
      }
      break;
    case 6:
      wholeCanvas(clearRect);
      wholeCanvas(showRect);
      s.stage = 0;
      break;
    default:
      s.stage = 0;
      break;
  }
}

LRESULT inputFilter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  VideoSaverState& s = videoSaver;
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      // Activation records the cursor position that WM_MOUSEMOVE compares with; losing activation
      // asks to close.
      if (wParam != 0 || s.closing)
        GetCursorPos(&s.savedCursor);
      else
        PostMessage(hwnd, closeRequest, 0, 0);
      break;
    case WM_SETCURSOR:
      // Tells Windows the cursor is handled, so the hidden cursor is not replaced by a default
      // one.
      return 1;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!s.closing) PostMessage(hwnd, closeRequest, 0, 0);
      break;
    case WM_MOUSEMOVE:
      if (!s.closing) {
        SetCursor(nullptr);
        POINT p;
        GetCursorPos(&p);
        // Windows can send WM_MOUSEMOVE without real motion, so positions are compared: with 512,
        // 384 saved, a report at the same point is ignored and 513, 384 closes.
        if (s.savedCursor.x == -1 || s.savedCursor.y == -1)
          s.savedCursor = p;
        else if (p.x != s.savedCursor.x || p.y != s.savedCursor.y)
          PostMessage(hwnd, closeRequest, 0, 0);
      }
      break;
    case closeRequest:
      if (!s.closing) {
        // PeekMessage can deliver sent messages to this procedure while the loops discard queued
        // mouse and key input; the flag keeps those from posting another close request.
        s.closing = 1;
        MSG m;
        while (PeekMessage(&m, hwnd, WM_MOUSEFIRST, 0x209, PM_REMOVE)) {
        }
        while (PeekMessage(&m, hwnd, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        // DefWindowProc answers WM_CLOSE by destroying the window; WM_DESTROY then frees the
        // resources and posts the quit message.
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        s.closing = 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK videoWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // CreateWindowEx has not returned yet, so the handle is stored here for the GetDC call in
      // initCanvas.
      videoSaver.window = hwnd;
      initCanvas();
      SetTimer(hwnd, kTimerId, kTimerPeriod, nullptr);
      break;
    case WM_DESTROY:
      // The order matters: no more ticks, then the video that draws into the canvas, then the
      // canvas itself.
      KillTimer(hwnd, kTimerId);
      closeVideo();
      freeCanvas();
      break;
    case WM_TIMER:
      // Timer messages do not pile up in the queue, so a late tick slows the show down and no step
      // is skipped.
      showStep();
      break;
    default:
      break;
  }
  return inputFilter(hwnd, msg, wParam, lParam);
}

// Language F gives "DlgScreenSave_F", which finds the upper-case registered name because resource
// names ignore case.
void showAboutBox() {
  DialogBoxParam(GetModuleHandle(nullptr), ("DlgScreenSave_" + videoSaver.language).c_str(), nullptr,
                 aboutDialogProc, 0);
}

int videoSaverMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int) {
  if (previous) return 1;
  registerVideoSaverResources();
  VideoSaverState& s = videoSaver;
  s.dataDirectory = profileString("Directory", "C:\\OKU 4 Screen Saver", 128);
  s.language = profileString("Language", "F", 16);

  const char* line = cmdLine ? cmdLine : "";
  // The character after the first slash or dash decides: "/c:4321" opens the about box, while no
  // prefix or a lone "/" yields '\0' and runs the show.
  const char* prefix = std::strpbrk(line, "/-");
  const char option = prefix ? prefix[1] : '\0';
  if (option == 'p' || option == 'P') return 1;
  if (option != 's' && option != 'S' && option != '\0') {
    showAboutBox();
    return 0;
  }

  WNDCLASS wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = videoWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, "ICON_1");
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kClassName;
  if (!RegisterClass(&wc)) return 1;

  s.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  s.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  s.canvasWidth = std::max(s.screenWidth, 800);
  s.canvasHeight = std::max(s.screenHeight, 600);

  // A small compatible bitmap reveals the display depth: 32 bits give 2 bytes per pixel, 8 bits
  // give 1. If it cannot be made, info stays zero and 1 is chosen.
  HDC screenDC = GetDC(nullptr);
  HBITMAP probe = CreateCompatibleBitmap(screenDC, 16, 16);
  BITMAP info{};
  if (probe) GetObject(probe, sizeof info, &info);
  s.bytesPerPixel = info.bmPlanes * info.bmBitsPixel >= 15 ? 2 : 1;
  if (probe) DeleteObject(probe);
  ReleaseDC(nullptr, screenDC);

  // The logo file stands for its whole set; other missing pictures are left out during the show.
  const bool have256 = fileExists(s.dataDirectory + "\\256\\LOGO.VMD");
  const bool have32k = fileExists(s.dataDirectory + "\\32k\\LOGO.VMD");
  if (!have256 && !have32k) return 1;
  // The empty branches keep a depth that already matches an installed set. A high-colour display
  // with only the 256 set drops to 1 byte; a palettized one with only the 32k set uses 2 bytes and
  // the fixed palette.
  if (s.bytesPerPixel == 2 && have32k) {
  } else if (s.bytesPerPixel == 1 && have256) {
  } else if (s.bytesPerPixel == 2 && have256) {
    s.bytesPerPixel = 1;
  } else {
    s.bytesPerPixel = 2;
    s.useFixedPalette = 1;
  }

  // WM_CREATE runs inside this call and builds the canvas, so the size, depth and palette choice
  // must be final before it.
  HWND window = CreateWindowEx(0, kClassName, kClassName, WS_POPUP | WS_VISIBLE, 0, 0, s.screenWidth,
                               s.screenHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  MSG msg;
  // Ends on WM_QUIT, which returns 0, and on an error, which returns -1.
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}
