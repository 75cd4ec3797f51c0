// The SDL2 desktop backend: every top-level window of the layer is an SDL
// window without decorations (the layer draws its own captions and frames
// into the backing store), and SDL's events become the layer's input.
//
// Presenting copies only what changed in a store (the dirty rectangle the
// drawing calls leave, or the whole store) to the window. On X11 the window's
// own surface is used: SDL puts the changed rectangle on the screen with
// XShm (or XPutImage), no GL involved. Elsewhere (Wayland), or when the
// window has no surface, a streaming texture of the renderer is updated in
// the changed rectangle and the renderer presents it. THALOS_SDL_PRESENT
// ("surface" or "texture") picks one of the two by hand.
//
// A preview parent handed over by the host system is a foreign window: on
// X11 its window id. The id is checked with Xlib (through the library SDL has
// already loaded, so nothing extra is linked) before SDL is given it, because
// SDL would otherwise hit Xlib's fatal error handler on a stale id.
#include "internal.h"
#include "sound/wave.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace thalos::detail {
namespace {

// SDL keycodes to Win32 virtual-key codes. Letters and digits map to their
// upper-case ASCII codes as on Windows; keys with no Win32 counterpart give 0.
int virtualKeyFromSdl(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return 0x61 + (key - SDLK_KP_1);   // VK_NUMPAD1..9
  switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_KP_0: return 0x60;                 // VK_NUMPAD0
    case SDLK_KP_MULTIPLY: return 0x6A;
    case SDLK_KP_PLUS: return 0x6B;
    case SDLK_KP_MINUS: return 0x6D;
    case SDLK_KP_PERIOD: return 0x6E;
    case SDLK_KP_DIVIDE: return 0x6F;
    case SDLK_SEMICOLON: return 0xBA;            // VK_OEM_1
    case SDLK_EQUALS: return 0xBB;               // VK_OEM_PLUS
    case SDLK_COMMA: return 0xBC;                // VK_OEM_COMMA
    case SDLK_MINUS: return 0xBD;                // VK_OEM_MINUS
    case SDLK_PERIOD: return 0xBE;               // VK_OEM_PERIOD
    case SDLK_SLASH: return 0xBF;                // VK_OEM_2
    case SDLK_BACKQUOTE: return 0xC0;            // VK_OEM_3
    case SDLK_LEFTBRACKET: return 0xDB;          // VK_OEM_4
    case SDLK_BACKSLASH: return 0xDC;            // VK_OEM_5
    case SDLK_RIGHTBRACKET: return 0xDD;         // VK_OEM_6
    case SDLK_QUOTE: return 0xDE;                // VK_OEM_7
    default: return 0;
  }
}

// Xlib entry points looked up in the copy of libX11 that SDL's X11 driver
// loaded (nothing extra is linked). They check that a foreign window id names
// a live window, make the child window the preview draws into, and keep
// errors about a host window that went away from ending the program.
struct Xlib {
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  ErrorHandler (*setErrorHandler)(ErrorHandler) = nullptr;
  int (*getWindowAttributes)(Display*, ::Window, XWindowAttributes*) = nullptr;
  int (*sync)(Display*, int) = nullptr;
  ::Window (*createSimpleWindow)(Display*, ::Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                 unsigned long) = nullptr;
  int (*mapWindow)(Display*, ::Window) = nullptr;
  int (*destroyWindow)(Display*, ::Window) = nullptr;
  int (*resizeWindow)(Display*, ::Window, unsigned, unsigned) = nullptr;

  bool load() {
    if (setErrorHandler) return true;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    auto get = [lib](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name)); };
    get(setErrorHandler, "XSetErrorHandler");
    get(getWindowAttributes, "XGetWindowAttributes");
    get(sync, "XSync");
    get(createSimpleWindow, "XCreateSimpleWindow");
    get(mapWindow, "XMapWindow");
    get(destroyWindow, "XDestroyWindow");
    get(resizeWindow, "XResizeWindow");
    if (!setErrorHandler || !getWindowAttributes || !sync || !createSimpleWindow || !mapWindow ||
        !destroyWindow || !resizeWindow) {
      setErrorHandler = nullptr;
      return false;
    }
    return true;
  }
};
Xlib xlib;

// Errors about foreign windows (and the windows we made inside them) are
// expected when the host closes its window; every other error goes on to
// the handler that was there before.
std::vector<unsigned long> foreignIds;
bool foreignErrorSeen = false;
Xlib::ErrorHandler previousErrorHandler = nullptr;
int foreignErrorHandler(Display* display, XErrorEvent* error) {
  for (unsigned long id : foreignIds)
    if (error->resourceid == id) {
      foreignErrorSeen = true;
      return 0;
    }
  return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}
void installForeignErrorHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousErrorHandler = xlib.setErrorHandler(&foreignErrorHandler);
}

// True when the id names a live window; its size comes back.
bool xWindowExists(Display* display, ::Window id, int* width, int* height) {
  if (!display || id == 0) return false;
  installForeignErrorHandler();
  xlib.sync(display, False);
  foreignIds.push_back(id);
  foreignErrorSeen = false;
  XWindowAttributes attributes{};
  int ok = xlib.getWindowAttributes(display, id, &attributes);
  xlib.sync(display, False);
  foreignIds.pop_back();
  bool seen = foreignErrorSeen;
  foreignErrorSeen = false;
  if (!ok || seen) return false;
  if (width) *width = attributes.width;
  if (height) *height = attributes.height;
  return true;
}

struct SdlWindow {
  SDL_Window* window = nullptr;
  // The window's surface (surface presentation), or the renderer and its
  // texture. The two never coexist on one window.
  bool useSurface = false;
  SDL_Surface* surface = nullptr;    // as last returned by SDL_GetWindowSurface
  int surfaceWidth = 0;
  int surfaceHeight = 0;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  bool foreign = false;
  bool fullscreen = false;
  bool shown = false;
  bool needsPresent = true;
  // Foreign windows: the host's window id, the child we draw into, and
  // whether the host window is gone already.
  uintptr_t hostId = 0;
  unsigned long childId = 0;
  Display* display = nullptr;
  bool hostGone = false;
  std::vector<uint32_t> converted;   // the changed rectangle as XRGB, when it cannot be written in place
};

// Whether windows present through their own surface: on X11 by default (SDL
// then uses XShm directly), elsewhere through the renderer.
bool preferSurface() {
  const char* mode = std::getenv("THALOS_SDL_PRESENT");
  if (mode && std::strcmp(mode, "surface") == 0) return true;
  if (mode && std::strcmp(mode, "texture") == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return (driver && std::strcmp(driver, "x11") == 0) || std::getenv("THALOS_SDL_SOFTWARE") != nullptr;
}

// The part of a store to show: the dirty rectangle, or all of it.
SDL_Rect changedRect(const Window* w, const PixelStore& store, bool whole) {
  SDL_Rect r{0, 0, store.width, store.height};
  if (whole || !w->storeDirtyPartial) return r;
  int left = std::max(0, (int)w->storeDirtyRect.left), top = std::max(0, (int)w->storeDirtyRect.top);
  int right = std::min(store.width, (int)w->storeDirtyRect.right);
  int bottom = std::min(store.height, (int)w->storeDirtyRect.bottom);
  if (right <= left || bottom <= top) return SDL_Rect{0, 0, 0, 0};
  return SDL_Rect{left, top, right - left, bottom - top};
}

// Converts a rectangle of a window store to XRGB rows (pitch in bytes).
void convertRect(const PixelStore& store, const SDL_Rect& r, uint8_t* out, int pitch) {
  if (store.bitsPerPixel == 32) {
    for (int y = 0; y < r.h; ++y)
      std::memcpy(out + (size_t)y * pitch, store.row(r.y + y) + 4 * (size_t)r.x, 4 * (size_t)r.w);
    return;
  }
  if (store.bitsPerPixel == 8) {
    // The emulated palettized display: indices through the system palette.
    const PALETTEENTRY* palette = systemPalette();
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
      lut[i] = palette ? ((uint32_t)palette[i].peRed << 16) | ((uint32_t)palette[i].peGreen << 8) | palette[i].peBlue
                       : (uint32_t)(i * 0x010101);
    for (int y = 0; y < r.h; ++y) {
      const uint8_t* src = store.row(r.y + y) + r.x;
      uint32_t* dst = reinterpret_cast<uint32_t*>(out + (size_t)y * pitch);
      for (int x = 0; x < r.w; ++x) dst[x] = lut[src[x]];
    }
    return;
  }
  for (int y = 0; y < r.h; ++y) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(out + (size_t)y * pitch);
    for (int x = 0; x < r.w; ++x) dst[x] = storePixelRGB(store, r.x + x, r.y + y);
  }
}

class SdlBackend final : public Backend {
 public:
  SdlBackend() { start_ = SDL_GetTicks64(); }

  ~SdlBackend() override {
    stopAudio();
    for (auto& [w, data] : windows_) destroyData(data);
    windows_.clear();
    if (probeWindow_) SDL_DestroyWindow(probeWindow_);
    SDL_Quit();
  }

  const char* name() const override { return "sdl"; }
  bool headless() const override { return false; }

  void windowChanged(Window* w) override {
    if (!w || w->parent) return;
    SdlWindow* data = dataOf(w);
    if (!w->visible) {
      if (data && data->shown && !data->foreign) {
        SDL_HideWindow(data->window);
        data->shown = false;
      }
      return;
    }
    if (!data && w->foreign) return;   // adopted through adoptForeignWindow only
    if (!data) data = createFor(w);
    if (!data) return;
    if (data->foreign) {
      data->needsPresent = true;
      return;
    }
    const int x = w->rect.left, y = w->rect.top;
    const int width = std::max(1, (int)(w->rect.right - w->rect.left));
    const int height = std::max(1, (int)(w->rect.bottom - w->rect.top));
    const bool coversScreen = x <= 0 && y <= 0 && x + width >= screen().width && y + height >= screen().height;
    if (coversScreen != data->fullscreen) {
      SDL_SetWindowFullscreen(data->window, coversScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      data->fullscreen = coversScreen;
    }
    if (!coversScreen) {
      int cw = 0, ch = 0, cx = 0, cy = 0;
      SDL_GetWindowSize(data->window, &cw, &ch);
      if (cw != width || ch != height) SDL_SetWindowSize(data->window, width, height);
      SDL_GetWindowPosition(data->window, &cx, &cy);
      if (cx != x || cy != y) SDL_SetWindowPosition(data->window, x, y);
    }
    SDL_SetWindowAlwaysOnTop(data->window, (w->exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    if (w->text != SDL_GetWindowTitle(data->window)) SDL_SetWindowTitle(data->window, w->text.c_str());
    if (!data->shown) {
      SDL_ShowWindow(data->window);
      SDL_RaiseWindow(data->window);
      data->shown = true;
    }
    data->needsPresent = true;
  }

  void windowDestroyed(Window* w) override {
    auto it = windows_.find(w);
    if (it == windows_.end()) return;
    destroyData(it->second);
    windows_.erase(it);
    w->backendData = nullptr;
  }

  void present() override {
    for (auto& [w, data] : windows_) {
      if (!data.shown || !data.window) continue;
      if (!w->storeDirty && !data.needsPresent) continue;
      presentOne(w, data);
      w->storeDirty = false;
      w->storeDirtyPartial = false;
      data.needsPresent = false;
    }
  }

  void pump(bool wait, uint32_t timeoutMs) override {
    SDL_Event event;
    bool have = false;
    if (wait) {
      // Wake up in time to finish a pending deactivation and to notice a
      // host window that went away.
      uint32_t limit = timeoutMs;
      if (!foreignIds.empty()) limit = std::min<uint32_t>(limit, 250);   // host windows are checked on
      if (deactivateAt_ != 0) {
        uint64_t t = SDL_GetTicks64();
        limit = t >= deactivateAt_ ? 0 : std::min<uint64_t>(limit, deactivateAt_ - t);
      }
      have = SDL_WaitEventTimeout(&event, (int)std::min<uint32_t>(limit, 0x7fffffff)) != 0;
    } else {
      have = SDL_PollEvent(&event) != 0;
    }
    while (have) {
      handle(event);
      have = SDL_PollEvent(&event) != 0;
    }
    updateActivation();
    if (!foreignIds.empty()) checkForeignWindows();
  }

  uint32_t now() override { return (uint32_t)(SDL_GetTicks64() - start_); }

  void cursorShown(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

  bool playWave(const std::vector<uint8_t>* wav, bool loop) override;

  Window* adoptForeignWindow(uintptr_t handle) override;

 private:
  SdlWindow* dataOf(Window* w) {
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : &it->second;
  }

  Window* windowOfSdl(uint32_t windowId) {
    SDL_Window* sw = SDL_GetWindowFromID(windowId);
    if (!sw) return nullptr;
    for (auto& [w, data] : windows_)
      if (data.window == sw) return w;
    return nullptr;
  }

  static SDL_HitTestResult hitTest(SDL_Window* sw, const SDL_Point* point, void* context) {
    // The caption bar the layer draws moves the window, as a title bar does.
    auto* self = static_cast<SdlBackend*>(context);
    for (auto& [w, data] : self->windows_) {
      if (data.window != sw) continue;
      if ((w->style & WS_CAPTION) != WS_CAPTION) return SDL_HITTEST_NORMAL;
      const int frame = w->client.left;
      RECT box;
      if (windowCloseBox(w->handle, &box) && point->x >= box.left && point->x < box.right &&
          point->y >= box.top && point->y < box.bottom)
        return SDL_HITTEST_NORMAL;   // the close box stays clickable
      if (point->y >= frame && point->y < w->client.top && point->x >= frame)
        return SDL_HITTEST_DRAGGABLE;
      return SDL_HITTEST_NORMAL;
    }
    return SDL_HITTEST_NORMAL;
  }

  // Sets up how the window is presented: its surface when that is preferred
  // and available, else a renderer.
  bool createPresenter(SdlWindow& data, bool softwareOnly) {
    if (preferSurface()) {
      data.surface = SDL_GetWindowSurface(data.window);
      if (data.surface) {
        data.useSurface = true;
        data.surfaceWidth = data.surface->w;
        data.surfaceHeight = data.surface->h;
        return true;
      }
    }
    return createRenderer(data, softwareOnly);
  }

  bool createRenderer(SdlWindow& data, bool softwareOnly) {
    data.useSurface = false;
    data.surface = nullptr;
    if (!softwareOnly) data.renderer = SDL_CreateRenderer(data.window, -1, 0);
    if (!data.renderer) data.renderer = SDL_CreateRenderer(data.window, -1, SDL_RENDERER_SOFTWARE);
    return data.renderer != nullptr;
  }

  SdlWindow* createFor(Window* w) {
    SdlWindow data;
    const int width = std::max(1, (int)(w->rect.right - w->rect.left));
    const int height = std::max(1, (int)(w->rect.bottom - w->rect.top));
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    if (w->exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (w->exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
    const char* title = w->text.c_str();
    data.window = SDL_CreateWindow(title, w->rect.left, w->rect.top, width, height, flags);
    if (!data.window) {
      std::fprintf(stderr, "thalos: cannot create a window: %s\n", SDL_GetError());
      return nullptr;
    }
    if (!createPresenter(data, std::getenv("THALOS_SDL_SOFTWARE") != nullptr)) {
      std::fprintf(stderr, "thalos: cannot draw into a window: %s\n", SDL_GetError());
      SDL_DestroyWindow(data.window);
      return nullptr;
    }
    SDL_SetWindowHitTest(data.window, &SdlBackend::hitTest, this);
    auto [it, inserted] = windows_.emplace(w, std::move(data));
    w->backendData = it->second.window;
    return &it->second;
  }

  void destroyData(SdlWindow& data) {
    if (data.texture) SDL_DestroyTexture(data.texture);
    if (data.renderer) SDL_DestroyRenderer(data.renderer);
    if (data.window) SDL_DestroyWindow(data.window);   // SDL leaves windows it did not create alone
    if (data.foreign && data.childId) {
      if (!data.hostGone) xlib.destroyWindow(data.display, data.childId);
      xlib.sync(data.display, False);
      foreignIds.erase(std::remove(foreignIds.begin(), foreignIds.end(), data.childId), foreignIds.end());
      foreignIds.erase(std::remove(foreignIds.begin(), foreignIds.end(), (unsigned long)data.hostId),
                       foreignIds.end());
    }
    data = SdlWindow();
  }

  void presentOne(Window* w, SdlWindow& data) {
    if (data.useSurface) {
      if (presentSurface(w, data)) return;
      // The surface went away for good: the renderer takes over.
      if (!createRenderer(data, data.foreign || std::getenv("THALOS_SDL_SOFTWARE") != nullptr)) return;
      data.needsPresent = true;
    }
    presentTexture(w, data);
  }

  bool presentSurface(Window* w, SdlWindow& data) {
    SDL_Surface* surface = SDL_GetWindowSurface(data.window);
    if (!surface) return false;
    // A new surface (the window changed size) starts out with nothing shown.
    bool whole = data.needsPresent || surface != data.surface || surface->w != data.surfaceWidth ||
                 surface->h != data.surfaceHeight;
    data.surface = surface;
    data.surfaceWidth = surface->w;
    data.surfaceHeight = surface->h;
    const PixelStore* store = w->store.get();
    const bool haveStore = store && store->bits && store->width > 0 && store->height > 0;
    if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect r{0, 0, 0, 0};
    if (haveStore) {
      r = changedRect(w, *store, whole);
      SDL_Rect bounds{0, 0, surface->w, surface->h};
      if (!SDL_IntersectRect(&r, &bounds, &r)) r = SDL_Rect{0, 0, 0, 0};
    }
    if (r.w > 0 && r.h > 0) {
      if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
      uint8_t* at = static_cast<uint8_t*>(surface->pixels) + (size_t)r.y * surface->pitch + 4 * (size_t)r.x;
      const Uint32 format = surface->format->format;
      if (format == SDL_PIXELFORMAT_RGB888) {
        convertRect(*store, r, at, surface->pitch);
      } else {
        data.converted.resize((size_t)r.w * r.h);
        convertRect(*store, r, reinterpret_cast<uint8_t*>(data.converted.data()), r.w * 4);
        at = static_cast<uint8_t*>(surface->pixels) + (size_t)r.y * surface->pitch +
             (size_t)r.x * surface->format->BytesPerPixel;
        SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888, data.converted.data(), r.w * 4, format, at,
                          surface->pitch);
      }
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    }
    // A surface that went stale meanwhile (a resize) is shown whole next time.
    if (whole) SDL_UpdateWindowSurface(data.window);
    else if (r.w > 0 && r.h > 0) SDL_UpdateWindowSurfaceRects(data.window, &r, 1);
    return true;
  }

  void presentTexture(Window* w, SdlWindow& data) {
    if (!data.renderer) return;
    const PixelStore* store = w->store.get();
    SDL_SetRenderDrawColor(data.renderer, 0, 0, 0, 255);
    SDL_RenderClear(data.renderer);
    if (store && store->bits && store->width > 0 && store->height > 0) {
      bool whole = data.needsPresent;
      if (!data.texture || data.textureWidth != store->width || data.textureHeight != store->height) {
        if (data.texture) SDL_DestroyTexture(data.texture);
        data.texture = SDL_CreateTexture(data.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                         store->width, store->height);
        data.textureWidth = data.texture ? store->width : 0;
        data.textureHeight = data.texture ? store->height : 0;
        whole = true;
      }
      if (data.texture) {
        // The texture keeps what it was given: only the changed rectangle goes up.
        SDL_Rect r = changedRect(w, *store, whole);
        if (r.w > 0 && r.h > 0) {
          if (store->bitsPerPixel == 32) {
            SDL_UpdateTexture(data.texture, &r, store->row(r.y) + 4 * (size_t)r.x, store->stride);
          } else {
            data.converted.resize((size_t)r.w * r.h);
            convertRect(*store, r, reinterpret_cast<uint8_t*>(data.converted.data()), r.w * 4);
            SDL_UpdateTexture(data.texture, &r, data.converted.data(), r.w * 4);
          }
        }
        SDL_Rect dest{0, 0, store->width, store->height};
        SDL_RenderCopy(data.renderer, data.texture, nullptr, &dest);
      }
    }
    SDL_RenderPresent(data.renderer);
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_MOUSEMOTION: {
        Window* w = windowOfSdl(event.motion.windowID);
        if (w) inputMouseMove(w->rect.left + event.motion.x, w->rect.top + event.motion.y);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        Window* w = windowOfSdl(event.button.windowID);
        if (!w) break;
        int button = event.button.button == SDL_BUTTON_LEFT    ? 0
                     : event.button.button == SDL_BUTTON_RIGHT ? 1
                     : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
        if (button < 0) break;
        inputMouseMove(w->rect.left + event.button.x, w->rect.top + event.button.y);
        inputMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
        // The close box of the caption the layer draws asks the window to close.
        RECT box;
        if (button == 0 && event.type == SDL_MOUSEBUTTONUP && windowCloseBox(w->handle, &box) &&
            event.button.x >= box.left && event.button.x < box.right && event.button.y >= box.top &&
            event.button.y < box.bottom && IsWindowEnabled(w->handle))
          PostMessage(w->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int vk = virtualKeyFromSdl(event.key.keysym.sym);
        if (event.type == SDL_KEYDOWN) lastKeyHadVk_ = vk != 0;
        if (vk) inputKey(vk, event.type == SDL_KEYDOWN);
        break;
      }
      case SDL_TEXTINPUT: {
        // Keys with a virtual-key code give their characters through the
        // layer's own translation; the text of the others (letters with
        // accents, other layouts' symbols, composed characters) comes here.
        const unsigned char* t = reinterpret_cast<const unsigned char*>(event.text.text);
        for (size_t i = 0; t[i] && i < sizeof event.text.text;) {
          uint32_t cp = t[i];
          int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
          if (cp >= 0x80 && cp < 0xC0) {
            ++i;
            continue;
          }
          cp &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
          ++i;
          for (int k = 0; k < extra && t[i] && (t[i] & 0xC0) == 0x80 && i < sizeof event.text.text; ++k, ++i)
            cp = (cp << 6) | (t[i] & 0x3F);
          if (cp >= 0x80 || !lastKeyHadVk_) inputChar(cp);
        }
        break;
      }
      case SDL_WINDOWEVENT: {
        Window* w = windowOfSdl(event.window.windowID);
        if (!w) break;
        SdlWindow* data = dataOf(w);
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            PostMessage(w->handle, WM_CLOSE, 0, 0);
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
            if (data) data->needsPresent = true;
            break;
          case SDL_WINDOWEVENT_MOVED:
            // A drag of the caption (or the window manager) moved it: keep the
            // layer's idea of where the window is in step.
            if (data && !data->foreign && !data->fullscreen &&
                (event.window.data1 != w->rect.left || event.window.data2 != w->rect.top))
              SetWindowPos(w->handle, nullptr, event.window.data1, event.window.data2, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            everFocused_ = true;
            break;
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
  }

  // Losing the keyboard focus from every window of the program is another
  // program taking the activation. Focus moving between two of our own
  // windows loses and gains it in quick succession, so a loss is reported
  // only when no window of ours has regained it shortly after.
  void updateActivation() {
    bool focused = false;
    SDL_Window* keyFocus = SDL_GetKeyboardFocus();
    if (keyFocus)
      for (auto& [w, data] : windows_)
        if (data.window == keyFocus) focused = true;
    if (focused) {
      deactivateAt_ = 0;
      if (!appActive_) {
        appActive_ = true;
        inputActivateApp(true);
      }
      return;
    }
    if (!everFocused_ || !appActive_) return;
    uint64_t t = SDL_GetTicks64();
    if (deactivateAt_ == 0) {
      deactivateAt_ = t + 150;
    } else if (t >= deactivateAt_) {
      deactivateAt_ = 0;
      appActive_ = false;
      inputActivateApp(false);
    }
  }

  bool startAudio();
  void stopAudio();

  std::unordered_map<Window*, SdlWindow> windows_;
  uint64_t start_ = 0;
  bool everFocused_ = false;
  bool lastKeyHadVk_ = true;
  bool appActive_ = true;
  uint64_t deactivateAt_ = 0;

  // Audio: one device, one sound at a time, mixed in the callback.
  friend void sdlAudioCallback(void*, Uint8*, int);
  bool audioTried_ = false;
  SDL_AudioDeviceID audioDevice_ = 0;
  SDL_AudioSpec audioSpec_{};
  std::vector<uint8_t> playing_;   // in the device's format
  size_t playPos_ = 0;
  bool playLoop_ = false;

  SDL_Window* probeWindow_ = nullptr;
  uint64_t nextForeignCheck_ = 0;
  void checkForeignWindows();
};

void sdlAudioCallback(void* context, Uint8* stream, int length) {
  auto* self = static_cast<SdlBackend*>(context);
  uint8_t silence = self->audioSpec_.silence;
  size_t filled = 0;
  const size_t total = (size_t)length;
  while (filled < total && !self->playing_.empty()) {
    if (self->playPos_ >= self->playing_.size()) {
      if (!self->playLoop_) {
        self->playing_.clear();
        break;
      }
      self->playPos_ = 0;
    }
    size_t n = std::min(total - filled, self->playing_.size() - self->playPos_);
    std::memcpy(stream + filled, self->playing_.data() + self->playPos_, n);
    filled += n;
    self->playPos_ += n;
  }
  if (filled < total) std::memset(stream + filled, silence, total - filled);
}

bool SdlBackend::startAudio() {
  if (audioDevice_) return true;
  if (audioTried_) return false;
  audioTried_ = true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "thalos: no sound: %s\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 2048;
  want.callback = &sdlAudioCallback;
  want.userdata = this;
  audioDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &audioSpec_,
                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!audioDevice_) {
    std::fprintf(stderr, "thalos: no sound: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(audioDevice_, 0);
  return true;
}

void SdlBackend::stopAudio() {
  if (!audioDevice_) return;
  SDL_CloseAudioDevice(audioDevice_);
  audioDevice_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audioTried_ = false;
}

bool SdlBackend::playWave(const std::vector<uint8_t>* wav, bool loop) {
  if (!wav) {
    if (audioDevice_) {
      SDL_LockAudioDevice(audioDevice_);
      playing_.clear();
      playPos_ = 0;
      SDL_UnlockAudioDevice(audioDevice_);
    }
    return true;
  }
  WaveData wave;
  if (!parseWave(wav->data(), wav->size(), &wave)) return false;
  if (!startAudio()) return false;
  SDL_AudioCVT cvt;
  int built = SDL_BuildAudioCVT(&cvt, wave.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB, (Uint8)wave.channels,
                                (int)wave.sampleRate, audioSpec_.format, audioSpec_.channels, audioSpec_.freq);
  if (built < 0) return false;
  std::vector<uint8_t> converted;
  const size_t frameBytes = (size_t)wave.channels * (wave.bitsPerSample / 8);
  size_t bytes = wave.dataSize - wave.dataSize % frameBytes;
  // The converted sound is kept whole in memory; a quarter of a gigabyte is
  // far beyond any sound a program loops, so larger ones are refused.
  constexpr size_t kMaxConverted = 256u << 20;
  if (bytes == 0 || bytes > kMaxConverted / (size_t)std::max(1, cvt.len_mult)) return false;
  cvt.len = (int)bytes;
  converted.resize(bytes * (size_t)cvt.len_mult);
  std::memcpy(converted.data(), wav->data() + wave.dataOffset, bytes);
  if (built > 0) {
    cvt.buf = converted.data();
    if (SDL_ConvertAudio(&cvt) != 0) return false;
    converted.resize((size_t)cvt.len_cvt);
  } else {
    converted.resize(bytes);
  }
  SDL_LockAudioDevice(audioDevice_);
  playing_ = std::move(converted);
  playPos_ = 0;
  playLoop_ = loop;
  SDL_UnlockAudioDevice(audioDevice_);
  return true;
}

Window* SdlBackend::adoptForeignWindow(uintptr_t handle) {
  if (handle == 0) return nullptr;
  for (auto& [w, data] : windows_)
    if (data.foreign && data.hostId == handle) return w;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;   // only X11 hands out window ids
  // The display connection to check the id on comes from a hidden window of ours.
  if (!probeWindow_) probeWindow_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (!probeWindow_) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(probeWindow_, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  Display* display = info.info.x11.display;
  int width = 0, height = 0;
  if (!xlib.load() || !xWindowExists(display, (::Window)handle, &width, &height)) return nullptr;
  width = std::max(1, width);
  height = std::max(1, height);
  // The preview draws into a child window of its own inside the host's, so
  // the host's window keeps its own event selection and is never destroyed by us.
  foreignIds.push_back(handle);
  ::Window child = xlib.createSimpleWindow(display, (::Window)handle, 0, 0, (unsigned)width, (unsigned)height, 0, 0, 0);
  xlib.sync(display, False);
  if (!child || foreignErrorSeen) {
    foreignIds.pop_back();
    foreignErrorSeen = false;
    return nullptr;
  }
  foreignIds.push_back(child);
  xlib.mapWindow(display, child);
  xlib.sync(display, False);
  SDL_Window* sw = SDL_CreateWindowFrom(reinterpret_cast<const void*>(child));
  Window* w = sw ? registerForeignWindow(handle, width, height) : nullptr;
  SdlWindow data;
  data.window = sw;
  data.foreign = true;
  data.shown = true;
  data.hostId = handle;
  data.childId = child;
  data.display = display;
  if (!w || !createPresenter(data, true)) {
    if (sw) SDL_DestroyWindow(sw);
    xlib.destroyWindow(display, child);
    xlib.sync(display, False);
    return nullptr;
  }
  auto [it, inserted] = windows_.emplace(w, std::move(data));
  (void)inserted;
  (void)it;
  return w;
}

// A host window that went away takes the preview with it, as the system
// destroys a child with its parent.
void SdlBackend::checkForeignWindows() {
  uint64_t t = SDL_GetTicks64();
  if (!foreignErrorSeen && t < nextForeignCheck_) return;
  nextForeignCheck_ = t + 250;
  foreignErrorSeen = false;
  std::vector<Window*> gone;
  for (auto& [w, data] : windows_)
    if (data.foreign && !xWindowExists(data.display, (::Window)data.hostId, nullptr, nullptr)) gone.push_back(w);
  for (Window* w : gone) {
    SdlWindow& data = windows_[w];
    data.hostGone = true;
    destroyForeignWindow(w->handle);   // the core tells us through windowDestroyed
  }
}

}  // namespace

std::unique_ptr<Backend> createSdlBackend() {
  // No desktop to talk to: not even tried (probing would only print errors).
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) return nullptr;
  // Ctrl+C at the terminal ends the program as usual.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
  // Only a real desktop counts as a display; SDL's console and dummy drivers
  // are used when the user asked for them by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!driver || (!asked && std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
    SDL_Quit();
    return nullptr;
  }
  // Window surfaces on X11 go straight to the X server (XShm), not through a
  // GL texture that SDL would otherwise put behind them; the user's own
  // SDL_FRAMEBUFFER_ACCELERATION setting still wins.
  if (std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
    screen().width = mode.w;
    screen().height = mode.h;
  }
  return std::make_unique<SdlBackend>();
}

}  // namespace thalos::detail
