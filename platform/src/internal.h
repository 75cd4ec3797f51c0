// What the parts of the system layer share with each other: the window
// record, the pixel stores that windows and bitmaps draw into, the screen,
// and the interface a backend implements. Nothing outside platform/ includes
// this file.
#pragma once

#include "platform/win32.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace thalos::detail {

// ---------------------------------------------------------------------------
// Pixel stores
// ---------------------------------------------------------------------------
// A block of pixels, top row first. Window backing stores have the screen's
// depth: 32 (0x00RRGGBB per pixel, little-endian XRGB) or 8 (indices into the
// system palette of the emulated 256-colour display). Bitmaps (DIB sections,
// compatible bitmaps) use the same record with their own depth (8, 16, 32).
struct PixelStore {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 32;
  int stride = 0;               // bytes per row, >= width * bytes per pixel
  uint8_t* bits = nullptr;      // first byte of the top row
  std::vector<uint8_t> owned;   // storage when the store owns its pixels
  bool bottomUp = false;        // only for DIB sections: memory order is bottom row first
  // For 8-bit bitmaps: the colour table (DIB colours). For 8-bit window
  // stores: unused (the system palette gives the colours).
  RGBQUAD colours[256] = {};
  // 16-bit masks (BI_BITFIELDS), default 5-5-5.
  uint32_t redMask = 0x7C00, greenMask = 0x03E0, blueMask = 0x001F;

  uint8_t* row(int y) { return bottomUp ? bits + (size_t)(height - 1 - y) * stride : bits + (size_t)y * stride; }
  const uint8_t* row(int y) const {
    return bottomUp ? bits + (size_t)(height - 1 - y) * stride : bits + (size_t)y * stride;
  }
  // Allocates owned, zeroed storage; false (and an empty store) when the size
  // is not sane.
  bool allocate(int w, int h, int bpp);
};

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------
struct ScreenInfo {
  int width = 1024;
  int height = 768;
  int bitsPerPixel = 32;   // 8 gives the emulated palettized display
};
ScreenInfo& screen();

// The system palette of the 8-bit display: 256 entries; 0-9 and 246-255 are
// the static colours. Owned by the GDI part.
const PALETTEENTRY* systemPalette();
// Colour of a pixel value of a window store, as 0x00RRGGBB.
uint32_t storePixelRGB(const PixelStore& store, int x, int y);

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------
struct WindowClass {
  WNDCLASS wc{};
  std::string name;
};

struct Window {
  HWND handle = nullptr;
  WindowClass* cls = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string text;
  Window* parent = nullptr;          // nullptr for a top-level window
  Window* owner = nullptr;
  std::vector<Window*> children;     // in z-order, top first
  RECT rect{};                       // in the parent's client coordinates; screen coordinates for top level
  RECT client{};                     // client area inside rect, in window coordinates (0,0 = rect's top left)
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  bool foreign = false;              // a host window we did not create (preview parent)
  intptr_t id = 0;                   // control id (the HMENU argument of a child)
  HINSTANCE instance = nullptr;
  std::vector<LONG_PTR> extra;       // cbWndExtra, as LONG_PTR slots (DWLP_USER etc. live here for dialogs)
  LONG_PTR userData = 0;
  RECT invalid{};                    // update region as one rectangle, client coordinates
  bool hasInvalid = false;
  bool eraseInvalid = false;
  HCURSOR cursor = nullptr;

  // Top-level windows own the backing store their whole tree draws into.
  std::unique_ptr<PixelStore> store;
  bool storeDirty = false;
  // When storeDirtyPartial is set, only storeDirtyRect (store coordinates)
  // changed since the last presentation; otherwise a dirty store changed as
  // a whole. The backend clears all three after presenting.
  bool storeDirtyPartial = false;
  RECT storeDirtyRect{};
  void* backendData = nullptr;       // for the backend that presents it
  HPALETTE palette = nullptr;        // the palette last realized into this window's DC (foreground use)
};

Window* windowFromHandle(HWND hwnd);   // nullptr when not a live window
Window* topLevelOf(Window* w);
// Client origin of w inside its top-level window's store.
POINT clientOriginInStore(Window* w);
// Client rectangle of w clipped to its ancestors, in store coordinates.
RECT visibleClientInStore(Window* w);
// Top-level windows from bottom to top of the z-order (what a capture composes).
std::vector<Window*> topLevelWindowsBottomToTop();
// Marks a top-level store changed so the backend presents it.
void markStoreDirty(Window* w);
// Marks a rectangle of a top-level store (store coordinates) changed. When
// the store is already marked as a whole, it stays so; rectangles marked
// between two presentations add up to their bounding rectangle.
void markStoreDirtyRect(Window* w, const RECT& r);

// ---------------------------------------------------------------------------
// Backends
// ---------------------------------------------------------------------------
// A backend presents top-level windows, delivers input, tells the screen's
// size and depth, and plays sound. The core calls it; it calls back into the
// core through the input* functions below.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  virtual bool headless() const = 0;
  // Called when a top-level window is shown, moved, resized, hidden or destroyed.
  virtual void windowChanged(Window* w) = 0;
  virtual void windowDestroyed(Window* w) = 0;
  // Shows what changed in the stores of top-level windows.
  virtual void present() = 0;
  // Fetches host events and turns them into input* calls. When wait is true,
  // blocks up to timeoutMs for one (only when nothing else is due).
  virtual void pump(bool wait, uint32_t timeoutMs) = 0;
  // Milliseconds since the layer started (virtual in the headless backend).
  virtual uint32_t now() = 0;
  // Cursor visibility changed.
  virtual void cursorShown(bool shown) = 0;
  // Sound: play a whole PCM WAV file image (looping or once); stop with nullptr.
  virtual bool playWave(const std::vector<uint8_t>* wav, bool loop) = 0;
  // A foreign host window by handle (a preview parent); nullptr when unknown.
  virtual Window* adoptForeignWindow(uintptr_t handle) = 0;
};
Backend& backend();

// Input from a backend (screen coordinates).
void inputMouseMove(int x, int y);
void inputMouseButton(int button /*0 left, 1 right, 2 middle*/, bool down);
void inputKey(int virtualKey, bool down);
void inputActivateApp(bool active);   // another application took or gave back the activation
void inputPowerRequest();             // SC_MONITORPOWER to the active window
void inputCloseAll();                 // the script's exit: WM_CLOSE to top-level windows, host windows destroyed

// Captures (GDI part): the whole virtual screen, or one top-level window, as RGB PNG.
bool captureScreenPng(const std::string& path);
bool captureWindowPng(Window* w, const std::string& path);
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint32_t>& xrgb);

}  // namespace thalos::detail

namespace thalos::detail {

// ---------------------------------------------------------------------------
// Set-up and reset hooks of the layer's parts. The core (init from the
// environment in main(), and harness::reset in tests) calls each of them.
// ---------------------------------------------------------------------------
// Files and paths: closes every handle, search and mapping, forgets the
// current directory, and sets the Windows directory (host path; empty: from
// THALOS_WINDIR or the default) and the program's own path (host path; empty:
// /proc/self/exe).
void resetFiles(const std::string& windowsDirHost, const std::string& modulePathHost);
// Maps a Windows (or host) path to a host path: '\' and '/' separate, drive
// letters map to THALOS_DRIVE_<L>, components match case-insensitively
// against what exists (the unmatched rest keeps its case). Empty on failure
// (overlong, malformed). Relative paths are taken from the current directory.
std::string resolvePath(const std::string& path);
// GDI: deletes every DC and GDI object, resets the system palette.
void resetGdi();
// Dialogs and message boxes: forgets registered templates of earlier runs'
// dialogs still open, registers the control classes again.
void resetDialogs();
// Sound: stops playback, forgets recorded calls.
void resetSound();

// The SDL2 backend, or nullptr when no display can be opened.
std::unique_ptr<Backend> createSdlBackend();

}  // namespace thalos::detail

namespace thalos::detail {

// ---------------------------------------------------------------------------
// Core: layer set-up, the headless backend, host windows
// ---------------------------------------------------------------------------
// Geometry of top-level stores: the store of a top-level window covers its
// whole window rectangle (frame and caption included) and is placed on the
// screen at rect.left/rect.top; the client area sits at (client.left,
// client.top) inside it, which is what clientOriginInStore() returns for a
// top-level window. Child windows have no frame: their client equals their
// rectangle.

// Sets the layer up from the environment (THALOS_BACKEND, THALOS_SCREEN,
// THALOS_FRAME_MS, THALOS_TICK_START, THALOS_PARENT, THALOS_SCRIPT) and calls
// every part's reset hook. False (with a message on stderr) when the set-up
// cannot go on, e.g. a malformed script.
bool initLayerFromEnvironment();
// Tears the layer down without sending messages (windows, timers, queue,
// backend).
void shutdownLayer();

// The headless backend: a virtual screen (the size and depth already in
// screen()) and a virtual clock starting at tickStart. pump(true, ms) lets ms
// milliseconds of virtual time pass; pump(false, 0) does nothing.
std::unique_ptr<Backend> createHeadlessBackend(uint32_t tickStart);

// Registers a foreign host window (a preview parent the program did not
// create) under the given handle number with the given client size; it is
// placed at the top left of the screen. Returns the existing record when the
// handle is already a host window, nullptr when the handle is taken by one
// of the program's windows or the size is not sane. A backend may call this
// from adoptForeignWindow.
Window* registerForeignWindow(uintptr_t handle, int width, int height);

// Parses "WIDTHxHEIGHTxDEPTH" (depth 8, 16 or 32; sizes 1..16384).
bool parseScreenSpec(const std::string& text, ScreenInfo& out);

}  // namespace thalos::detail

namespace thalos::detail {

// ---------------------------------------------------------------------------
// Dialog manager and SDL backend
// ---------------------------------------------------------------------------
// Draws the frame and caption of a top-level window (WS_CAPTION, dialog and
// thin frames) into its store around the client area, in the classic grey
// look; dialogs call it themselves, other windows may have it called from
// their default processing.
void paintWindowFrame(HWND hwnd);
// Where paintWindowFrame draws the caption's close box (WS_SYSMENU), in
// window coordinates; false when the window has none.
bool windowCloseBox(HWND hwnd, RECT* box);
// A host window and the program's windows inside it go away (the backend
// calls it when the host system destroyed a preview parent).
BOOL destroyForeignWindow(HWND hwnd);
// A typed character that no key of the layer's keyboard makes (non-ASCII
// text, keys of other layouts): WM_CHAR to the focus window.
void inputChar(uint32_t codePoint);

}  // namespace thalos::detail
