// Window classes, the window tree, geometry, window data, focus and
// activation, and the default window procedure.
#include "core/core.h"

#include <algorithm>
#include <cstring>

namespace thalos::detail {

namespace {

constexpr int kCaptionHeight = 18;   // SM_CYCAPTION
constexpr int kBorder = 1;           // SM_CXBORDER, SM_CYBORDER
constexpr int kDialogFrame = 3;      // SM_CXDLGFRAME, SM_CYDLGFRAME
constexpr int kThickFrame = 4;
constexpr int kClientEdge = 2;
// Limit on window procedures nested inside each other, enforced by callProc.
constexpr int kMaxProcDepth = 256;
// Longest window text that WM_SETTEXT stores, 1048576 bytes; the rest is cut off.
constexpr size_t kMaxText = 1 << 20;

// A null pointer gives an empty string. Class names are stored and looked up in this form, which
// makes them independent of letter case.
std::string lower(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = (char)std::tolower((unsigned char)c);
  return r;
}

bool equalNoCase(const std::string& a, const std::string& b) { return lower(a.c_str()) == lower(b.c_str()); }

// Frame widths of a top-level window of the given style, as AdjustWindowRectEx
// adds them.
void frameOf(DWORD style, DWORD exStyle, int& l, int& t, int& r, int& b) {
  // The widths do not add up: the thick frame wins over the dialog frame, and that over the thin
  // border. Only the caption and the client edge are added on top. A thick frame with a caption
  // gives 4 on each side and 4 + 18 = 22 at the top.
  int frame = 0;
  if (style & WS_THICKFRAME)
    frame = kThickFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    frame = kDialogFrame;
  else if (style & WS_BORDER)
    frame = kBorder;
  l = t = r = b = frame;
  // WS_CAPTION consists of the border and dialog-frame bits together, so both must be present;
  // testing for any bit would give a caption to a plain bordered window.
  if ((style & WS_CAPTION) == WS_CAPTION) t += kCaptionHeight;
  if (exStyle & WS_EX_CLIENTEDGE) {
    l += kClientEdge;
    t += kClientEdge;
    r += kClientEdge;
    b += kClientEdge;
  }
}

// Keeps a size within what a 16-bit half of the WM_SIZE parameter can hold as a positive number.
int clampSize(int v) { return std::clamp(v, 0, 32767); }

// Derives the client area from rect and the styles, relative to the window's own top-left corner.
// It has to run again after either changes. Child windows get no frame, whatever their style says.
void computeClient(CoreWindow* w) {
  int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  int l = 0, t = 0, r = 0, b = 0;
  if (!w->parent) frameOf(w->style, w->exStyle, l, t, r, b);
  w->nonClientLeft = l;
  w->nonClientTop = t;
  w->nonClientRight = r;
  w->nonClientBottom = b;
  // A window smaller than its frame gets an empty client area, not an inverted one: with width 5
  // and side frames of 4, left is 4 and right is max(4, 1) = 4.
  w->client.left = std::min(l, width);
  w->client.top = std::min(t, height);
  w->client.right = std::max((int)w->client.left, width - r);
  w->client.bottom = std::max((int)w->client.top, height - b);
}

// Only top-level windows own pixels; their children draw into the same store. An unchanged size
// and depth keeps the pixels, anything else starts a new store and marks it wholly dirty.
void allocateStore(CoreWindow* w) {
  if (w->parent) return;
  if (!w->store) w->store = std::make_unique<PixelStore>();
  int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  if (w->store->width == width && w->store->height == height && w->store->bitsPerPixel == screen().bitsPerPixel)
    return;
  *w->store = PixelStore();
  // A window without area keeps an empty store.
  if (width > 0 && height > 0) w->store->allocate(width, height, screen().bitsPerPixel);
  w->storeDirty = true;
  w->storeDirtyPartial = false;
}

void removeFromZ(Window* w) {
  auto& z = core().zorder;
  z.erase(std::remove(z.begin(), z.end(), w), z.end());
}

// Places a top-level window in the z-order: at the top of its band (topmost
// windows stay above the others), at the bottom, or below `after`.
void placeInZ(Window* w, HWND insertAfter) {
  // Index 0 is the top. In [T1, T2, A, B] with two topmost windows, an ordinary window's band is
  // [2, 4): HWND_TOP gives 2, below B gives 4, and below T1 is clamped to 2, so it cannot rise
  // into the topmost band.
  auto& z = core().zorder;
  // Taken out first, so that the positions computed below do not count the window itself.
  removeFromZ(w);
  bool topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
  size_t bandStart = 0, bandEnd = 0;   // [start, end) of w's band
  while (bandEnd < z.size() && (z[bandEnd]->exStyle & WS_EX_TOPMOST)) bandEnd++;
  if (!topmost) {
    bandStart = bandEnd;
    bandEnd = z.size();
  }
  size_t pos = bandStart;
  if (insertAfter == HWND_BOTTOM) {
    pos = bandEnd;
  } else if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
    // If the window to go below is unknown or not top-level, the top of the band is used.
    Window* after = windowFromHandle(insertAfter);
    auto it = std::find(z.begin(), z.end(), after);
    if (it != z.end()) pos = std::clamp((size_t)(it - z.begin()) + 1, bandStart, bandEnd);
  }
  z.insert(z.begin() + (long)pos, w);
}

// The backend hears only of top-level windows. The test for a backend matters because it can be
// absent after shutdownLayer.
void notifyBackend(Window* w) {
  if (!w->parent && core().backend) core().backend->windowChanged(w);
}

// Foreign windows are left out: their frame is not drawn here.
bool hasFrame(Window* w) {
  CoreWindow* c = asCore(w);
  return !w->parent && !w->foreign &&
         (c->nonClientLeft || c->nonClientTop || c->nonClientRight || c->nonClientBottom);
}

// The frame of a top-level window is drawn again (shown, resized).
void sendNcPaint(Window* w) {
  // The handler may destroy the window, so callers check it again before they go on using it.
  if (hasFrame(w) && w->visible) SendMessage(w->handle, WM_NCPAINT, 1, 0);
}

void invalidateAll(Window* w, bool erase) {
  RECT r{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  InvalidateRect(handleOf(w), &r, erase);
}

// Something changed where a child is: its parent shows the area again.
void exposeInParent(Window* w) {
  // Hiding or moving a child uncovers parent pixels that nobody has stored, so the whole parent is
  // invalidated and erased.
  if (w->parent && !asCore(w->parent)->dead) invalidateAll(w->parent, TRUE);
}

// Searches from the top of the z-order. Windows being destroyed are passed over, so the activation
// cannot land on one that is about to vanish. A null leaving excludes nothing.
Window* nextActivationCandidate(Window* leaving) {
  for (Window* t : core().zorder) {
    if (t == leaving || t->foreign || !t->visible || !t->enabled || t->destroying) continue;
    if (isDescendantOrSelf(t, leaving)) continue;
    return t;
  }
  return nullptr;
}

// Handles are collected before any message goes out, because a handler may create or destroy
// windows and so change the z-order under the loop.
void sendActivateApp(bool active, Window* skip = nullptr) {
  std::vector<HWND> targets;
  for (Window* t : core().zorder)
    if (!t->foreign && t != skip) targets.push_back(t->handle);
  for (HWND h : targets)
    if (liveWindow(h)) SendMessage(h, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
  // liveWindow sets an error for windows that vanished meanwhile; it is cleared so that the
  // program does not see it.
  SetLastError(ERROR_SUCCESS);
}

// The new focus is stored before the messages, so handlers that ask already see it. The loser is
// told first.
void setFocusInternal(HWND to) {
  CoreState& c = core();
  HWND from = c.focus;
  if (from == to) return;
  c.focus = to;
  if (from && liveWindow(from)) SendMessage(from, WM_KILLFOCUS, (WPARAM)to, 0);
  // A WM_KILLFOCUS handler may have moved the focus elsewhere; then this window never got it and
  // gets no message.
  if (to && c.focus == to && liveWindow(to)) SendMessage(to, WM_SETFOCUS, (WPARAM)from, 0);
  SetLastError(ERROR_SUCCESS);
}

// The previously active window loses the activation to `to` (nullptr: the
// program loses it altogether).
void deactivateCurrent(HWND to, bool appLeaving) {
  // Does not choose a successor. When another window takes over, activateWindow calls this first
  // and then activates that one; with appLeaving set, the whole program is told that it lost the
  // activation.
  CoreState& c = core();
  HWND old = c.active;
  if (!old) return;
  // Cleared before the messages, so a handler that changes the activation does not deactivate the
  // old window twice.
  c.active = nullptr;
  if (liveWindow(old)) {
    SendMessage(old, WM_NCACTIVATE, FALSE, 0);
    if (liveWindow(old)) SendMessage(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), (LPARAM)to);
  }
  if (appLeaving) {
    c.appActive = false;
    sendActivateApp(false);
  }
  if (c.focus && (!to || !isDescendantOrSelf(windowFromHandle(c.focus), windowFromHandle(to)))) {
    // On a change between two windows the focus stays for now; activateWindow settles it after
    // WM_ACTIVATE.
    if (appLeaving || !to) setFocusInternal(nullptr);
  }
  SetLastError(ERROR_SUCCESS);
}

// Takes the activation away from w (being hidden or destroyed) and gives it
// to the next window of the program, or lets the program lose it.
void moveActivationFrom(Window* w) {
  // The window must still be in the tree and its handle still valid, because the old active window
  // is sent its deactivation messages from here.
  CoreState& c = core();
  Window* act = windowFromHandle(c.active);
  if (!act || !isDescendantOrSelf(act, w)) {
    // The activation lies elsewhere, so only the focus needs care. It is dropped without messages.
    if (c.focus && isDescendantOrSelf(windowFromHandle(c.focus), w)) c.focus = nullptr;
    return;
  }
  Window* next = nextActivationCandidate(w);
  if (next) {
    activateWindow(next, WA_ACTIVE);
  } else {
    deactivateCurrent(nullptr, true);
    // Forgotten so that reactivateApp looks for another window and does not go back to this one.
    c.lastActive = nullptr;
  }
  if (c.focus && isDescendantOrSelf(windowFromHandle(c.focus), w)) c.focus = nullptr;
}

LRESULT hostWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      return 0;   // a host window is not ours to close
    // Claims that the background is erased, so BeginPaint on a host window leaves nothing to erase
    // and nothing is drawn over it.
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

// Numbers in use are skipped, since a foreign window is registered under the number it brings and
// that may fall in this range.
uintptr_t allocateWindowHandle() {
  CoreState& c = core();
  for (;;) {
    uintptr_t h = 0x10000 + c.nextHandle++;
    if (!c.windows.count(h)) return h;
  }
}

namespace {

// Declared early because CreateWindowEx needs it when WM_NCCREATE refuses the window.
void destroyTree(CoreWindow* w);

}  // namespace

// ---------------------------------------------------------------------------
// Records and lookups
// ---------------------------------------------------------------------------
CoreWindow* asCore(Window* w) { return static_cast<CoreWindow*>(w); }
HWND handleOf(Window* w) { return w ? w->handle : nullptr; }

// The plain lookup: it sets no error and adopts nothing. Dead records count as missing.
Window* windowFromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& map = core().windows;
  auto it = map.find((uintptr_t)hwnd);
  if (it == map.end() || it->second->dead) return nullptr;
  return it->second.get();
}

// The lookup for API calls: it sets the last error on failure. The code also calls it after each
// message that might have destroyed a window. A pointer held across the message can still be read,
// because destroyed records stay in the graveyard while procedures are running.
CoreWindow* liveWindow(HWND hwnd) {
  Window* w = windowFromHandle(hwnd);
  // A handle we never made may name a window of the desktop (the preview
  // parent handed over on the command line): the backend adopts it when it
  // exists.
  if (!w && hwnd && !core().windows.count((uintptr_t)hwnd) && core().backend && !core().backend->headless())
    w = core().backend->adoptForeignWindow((uintptr_t)hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return asCore(w);
}

Window* topLevelOf(Window* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

// A null window, or a null ancestor, gives false.
bool isDescendantOrSelf(Window* w, Window* ancestor) {
  for (; w; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

// A window counts only if each of its ancestors is visible too. Null gives true, so callers rule
// it out first.
bool isVisibleDeep(Window* w) {
  for (; w; w = w->parent)
    if (!w->visible) return false;
  return true;
}

// Adds offsets up to the top-level window, whose own position is left out because the store starts
// at its corner. A child at (10, 10) without a frame, in a window whose client starts at (4, 22),
// begins at (14, 32).
POINT clientOriginInStore(Window* w) {
  POINT p{0, 0};
  for (; w; w = w->parent) {
    p.x += w->client.left;
    p.y += w->client.top;
    if (w->parent) {
      p.x += w->rect.left;
      p.y += w->rect.top;
    }
  }
  return p;
}

// The part of the client area that can be drawn: cut by each ancestor's client area and by the
// store's edges. Visibility flags are not looked at.
RECT visibleClientInStore(Window* w) {
  RECT r{0, 0, 0, 0};
  if (!w) return r;
  POINT o = clientOriginInStore(w);
  r = {o.x, o.y, o.x + (w->client.right - w->client.left), o.y + (w->client.bottom - w->client.top)};
  for (Window* a = w->parent; a; a = a->parent) {
    POINT ao = clientOriginInStore(a);
    r.left = std::max(r.left, ao.x);
    r.top = std::max(r.top, ao.y);
    r.right = std::min(r.right, ao.x + (a->client.right - a->client.left));
    r.bottom = std::min(r.bottom, ao.y + (a->client.bottom - a->client.top));
  }
  Window* top = topLevelOf(w);
  if (top->store) {
    r.left = std::max(r.left, (LONG)0);
    r.top = std::max(r.top, (LONG)0);
    r.right = std::min(r.right, (LONG)top->store->width);
    r.bottom = std::min(r.bottom, (LONG)top->store->height);
  }
  // A window wholly outside its parents would give negative sizes; it is reduced to an empty
  // rectangle.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Child rectangles are relative to the parent's client area. This and clientOriginOnScreen call
// each other up the tree and end at the top-level window, whose rectangle is already in screen
// coordinates.
RECT screenRectOf(Window* w) {
  RECT r = w->rect;
  if (w->parent) {
    POINT o = clientOriginOnScreen(w->parent);
    r.left += o.x;
    r.right += o.x;
    r.top += o.y;
    r.bottom += o.y;
  }
  return r;
}

POINT clientOriginOnScreen(Window* w) {
  RECT r = screenRectOf(w);
  return POINT{r.left + w->client.left, r.top + w->client.top};
}

// The z-order is kept top first, so it is read in reverse here; drawing in this order lets upper
// windows cover lower ones.
std::vector<Window*> topLevelWindowsBottomToTop() {
  std::vector<Window*> v(core().zorder.rbegin(), core().zorder.rend());
  return v;
}

// Clearing the partial flag means that the whole store counts as changed, whatever rectangle was
// noted before.
void markStoreDirty(Window* w) {
  Window* t = topLevelOf(w);
  if (!t) return;
  t->storeDirty = true;
  t->storeDirtyPartial = false;
}

// Expects store coordinates. The first change notes its rectangle, later ones widen it to the
// bounding box: (0,0,10,10) and (50,50,60,60) give (0,0,60,60). A store that is already wholly
// dirty stays so.
void markStoreDirtyRect(Window* w, const RECT& r) {
  Window* t = topLevelOf(w);
  if (!t) return;
  if (r.right <= r.left || r.bottom <= r.top) return;   // nothing changed
  if (!t->storeDirty) {
    t->storeDirty = true;
    t->storeDirtyPartial = true;
    t->storeDirtyRect = r;
  } else if (t->storeDirtyPartial) {
    RECT& d = t->storeDirtyRect;
    d.left = std::min(d.left, r.left);
    d.top = std::min(d.top, r.top);
    d.right = std::max(d.right, r.right);
    d.bottom = std::max(d.bottom, r.bottom);
  }
}

// Every direct call of a window procedure here goes through this count. It stops runaway recursion
// and tells freeGraveyardIfSafe whether any procedure is still running. At the limit the message
// is dropped and 0 returned.
LRESULT callProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CoreState& c = core();
  if (!proc) return 0;
  if (c.procDepth >= kMaxProcDepth) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  c.procDepth++;
  LRESULT r = proc(hwnd, msg, wParam, lParam);
  c.procDepth--;
  return r;
}

// While a procedure runs, some caller further up may still hold a pointer to a destroyed window.
// Only at depth 0 may the records be freed.
void freeGraveyardIfSafe() {
  CoreState& c = core();
  if (c.procDepth == 0) c.graveyard.clear();
}

// Makes a record for a window that the program did not create. Asking again for the same handle
// returns the existing record and ignores the new size. A handle that belongs to the desktop or to
// a window of the program gives null.
Window* registerForeignWindow(uintptr_t handle, int width, int height) {
  CoreState& c = core();
  if (handle == 0 || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  auto it = c.windows.find(handle);
  if (it != c.windows.end()) {
    if (it->second.get() == c.desktop) return nullptr;
    if (it->second->foreign && !it->second->dead) return it->second.get();
    if (!it->second->dead) return nullptr;
    c.graveyard.push_back(std::move(it->second));
    c.windows.erase(it);
  }
  auto rec = std::make_unique<CoreWindow>();
  CoreWindow* w = rec.get();
  w->handle = (HWND)handle;
  w->foreign = true;
  w->proc = hostWindowProc;
  w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  w->visible = true;
  w->rect = {0, 0, width, height};
  w->text = "Host";
  computeClient(w);
  // The table takes ownership; w remains valid because the record itself does not move.
  c.windows[handle] = std::move(rec);
  allocateStore(w);
  // At the bottom, so that the program's own top-level windows stay in front of the host.
  placeInZ(w, HWND_BOTTOM);
  notifyBackend(w);
  return w;
}

// Sends no messages to window procedures. The backend is told while the records still exist, and
// the windows are freed before the classes that they point to.
void destroyAllSilently() {
  CoreState& c = core();
  if (c.backend)
    for (Window* w : c.zorder) c.backend->windowDestroyed(w);
  c.zorder.clear();
  c.graveyard.clear();
  c.windows.clear();
  c.classes.clear();
  c.desktop = nullptr;
  c.active = c.focus = c.capture = c.lastActive = nullptr;
  c.appActive = false;
}

// ---------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------
void activateWindow(Window* w, int how) {
  // The order is: old window deactivated, new one recorded and raised, WM_ACTIVATEAPP if the
  // program was inactive, then WM_NCACTIVATE and WM_ACTIVATE. Any handler may destroy the window
  // or activate another, so the state is checked again between the steps and the rest is given up
  // if it changed.
  CoreState& c = core();
  w = topLevelOf(w);
  if (!w || w->foreign) return;
  HWND h = w->handle;
  bool appWasActive = c.appActive;
  // Already active: it is only raised, and no messages are sent.
  if (c.active == h && appWasActive) {
    placeInZ(w, HWND_TOP);
    return;
  }
  deactivateCurrent(h, false);
  if (!liveWindow(h)) return;
  c.active = h;
  c.lastActive = h;
  placeInZ(w, HWND_TOP);
  if (!appWasActive) {
    // Set before the messages, so that a nested activation does not announce the program again.
    c.appActive = true;
    sendActivateApp(true);
  }
  if (!liveWindow(h) || c.active != h) return;
  SendMessage(h, WM_NCACTIVATE, TRUE, 0);
  if (!liveWindow(h) || c.active != h) return;
  SendMessage(h, WM_ACTIVATE, MAKEWPARAM(how, 0), 0);
  // The keyboard focus does not stay in a window that is no longer active.
  if (Window* f = windowFromHandle(c.focus); f && topLevelOf(f) != w && !topLevelOf(f)->foreign)
    setFocusInternal(nullptr);
  SetLastError(ERROR_SUCCESS);
}

// The counterpart of reactivateApp; calling it while inactive does nothing.
void deactivateApp() {
  CoreState& c = core();
  if (!c.appActive) return;
  // Remembered first, because deactivateCurrent clears the active window.
  c.lastActive = c.active;
  if (c.active) {
    deactivateCurrent(nullptr, true);
  } else {
    c.appActive = false;
    sendActivateApp(false);
    setFocusInternal(nullptr);
  }
}

void reactivateApp() {
  CoreState& c = core();
  if (c.appActive) return;
  Window* w = windowFromHandle(c.lastActive);
  // The remembered window may be gone or hidden by now; the topmost suitable one takes its place.
  if (!w || !w->visible || w->foreign) w = nextActivationCandidate(nullptr);
  if (w) activateWindow(w, WA_ACTIVE);
}

}  // namespace thalos::detail

using namespace thalos::detail;

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------
ATOM RegisterClass(const WNDCLASS* wc) {
  // Numeric class names (atoms) are refused here and in the lookups. The limits keep the extra
  // bytes of a window between 0 and 4096.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbWndExtra > 4096 || wc->cbClsExtra < 0 || wc->cbClsExtra > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = lower(wc->lpszClassName);
  if (key.size() > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& classes = core().classes;
  if (classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_unique<WindowClass>();
  cls->wc = *wc;
  cls->name = wc->lpszClassName;
  // The caller's string may not outlive this call, so the stored structure points to the class's
  // own copy. GetClassInfo hands out this pointer, which is good until the class is unregistered.
  cls->wc.lpszClassName = cls->name.c_str();
  cls->wc.lpszMenuName = nullptr;
  classes[key] = std::move(cls);
  // The first class gives 0xC001. The value is never 0, so it can be tested as success.
  return (ATOM)(0xC000 + (classes.size() & 0x3FFF));
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  auto& classes = core().classes;
  auto it = classes.find(lower(className));
  if (it == classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  // Windows keep a plain pointer to their class, so a class with a living window must stay.
  for (auto& [h, w] : core().windows)
    if (!w->dead && w->cls == it->second.get()) {
      SetLastError(1412);   // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  classes.erase(it);
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR className, WNDCLASS* wc) {
  if (!className || IS_INTRESOURCE(className) || !wc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  auto& classes = core().classes;
  auto it = classes.find(lower(className));
  if (it == classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *wc = it->second->wc;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Sets up the record, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, and shows the
  // window last. Every one of these messages may destroy the window, hence the check after each;
  // the result is then null.
  CoreState& c = core();
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto cit = c.classes.find(lower(className));
  if (cit == c.classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  WindowClass* cls = cit->second.get();

  Window* parentWin = nullptr;
  // The desktop as parent is the same as no parent, so a WS_CHILD window cannot be made in it.
  if (parent && parent != GetDesktopWindow()) {
    parentWin = windowFromHandle(parent);
    if (!parentWin && c.backend) parentWin = c.backend->adoptForeignWindow((uintptr_t)parent);
    if (!parentWin || asCore(parentWin)->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  bool child = (style & WS_CHILD) != 0;
  if (child && !parentWin) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }

  // Default positions and sizes apply to overlapped top-level windows.
  bool overlapped = !child && !(style & WS_POPUP);
  // CW_USEDEFAULT in x decides y as well, and in width also the height; the values passed for
  // those are ignored. On a 1024 x 768 screen the default size is 768 x 576.
  if (x == CW_USEDEFAULT) {
    x = overlapped ? 32 : 0;
    y = overlapped ? 32 : 0;
  }
  if (width == CW_USEDEFAULT) {
    width = overlapped ? screen().width * 3 / 4 : 0;
    height = overlapped ? screen().height * 3 / 4 : 0;
  }
  width = clampSize(width);
  height = clampSize(height);
  // Positions are kept in the signed 16-bit range, because WM_MOVE packs both into one parameter.
  x = std::clamp(x, -32768, 32767);
  y = std::clamp(y, -32768, 32767);

  auto rec = std::make_unique<CoreWindow>();
  CoreWindow* w = rec.get();
  uintptr_t handleValue = allocateWindowHandle();
  w->handle = (HWND)handleValue;
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  // Visibility is held back until ShowWindow at the end, so handlers see a hidden window during
  // creation.
  w->style = style & ~(DWORD)WS_VISIBLE;
  w->exStyle = exStyle;
  if (style & WS_CAPTION) w->exStyle |= WS_EX_WINDOWEDGE;
  w->text = windowName && !IS_INTRESOURCE(windowName) ? windowName : "";
  w->instance = instance;
  w->cursor = cls->wc.hCursor;
  w->enabled = !(style & WS_DISABLED);
  // Rounds the byte count up to whole LONG_PTR elements: 12 bytes need two elements of 8.
  // GetWindowLongPtr still checks against the class's exact count.
  w->extra.assign((size_t)(cls->wc.cbWndExtra + (int)sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
  if (child) {
    w->parent = parentWin;
    // For a child window the menu argument carries its identifier.
    w->id = (intptr_t)menu;
  } else if (parentWin) {
    // Without WS_CHILD the given parent becomes the owner, and only a top-level window can own.
    w->owner = topLevelOf(parentWin);
  }
  w->rect = {x, y, x + width, y + height};
  computeClient(w);
  // Entered in the table before the first message, so that the procedure can already use the
  // handle.
  c.windows[handleValue] = std::move(rec);
  if (child)
    parentWin->children.push_back(w);
  else
    placeInZ(w, HWND_TOP);
  allocateStore(w);
  HWND h = w->handle;

  CREATESTRUCT cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parentWin ? parentWin->handle : nullptr;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = (LONG)style;
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;

  if (!callProc(w->proc, h, WM_NCCREATE, 0, (LPARAM)&cs)) {
    if (liveWindow(h)) {
      // Also makes a DestroyWindow call from the handler return at once, so the tree is not torn
      // down twice.
      w->destroying = true;   // no WM_DESTROY: the window never came to be
      callProc(w->proc, h, WM_NCDESTROY, 0, 0);
      destroyTree(w);
    }
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  if (!liveWindow(h)) return nullptr;
  // From here on the window exists for the program, so a refusal takes the full path with
  // WM_DESTROY.
  if (callProc(w->proc, h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    if (liveWindow(h)) DestroyWindow(h);
    return nullptr;
  }
  if (!liveWindow(h)) return nullptr;
  SendMessage(h, WM_SIZE, SIZE_RESTORED,
              MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
  if (!liveWindow(h)) return nullptr;
  // WM_MOVE reports the corner of the client area: relative to the parent's client area for a
  // child, in screen coordinates otherwise.
  POINT org = child ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top} : clientOriginOnScreen(w);
  SendMessage(h, WM_MOVE, 0, MAKELPARAM(org.x, org.y));
  if (!liveWindow(h)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  if (!liveWindow(h)) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return h;
}

namespace thalos::detail {
namespace {

// Parents come before their children. Handles are collected, not pointers, so a window destroyed
// during a later loop is simply not found.
void collectPreOrder(Window* w, std::vector<HWND>& out) {
  out.push_back(w->handle);
  for (Window* ch : w->children) collectPreOrder(ch, out);
}

// Frees the records of w's tree (after the messages were sent), children
// first.
void destroyTree(CoreWindow* w) {
  // Removes every reference to the window, so nothing in the state points to it afterwards:
  // timers, queued messages, capture, focus, activation, last click, ownership, parent and
  // z-order. The record itself goes to the graveyard.
  CoreState& c = core();
  // A copy, because each child removes itself from the original list.
  std::vector<Window*> kids = w->children;
  for (Window* ch : kids) destroyTree(asCore(ch));
  HWND h = w->handle;
  killWindowTimers(h);
  purgeWindowMessages(h);
  if (c.capture == h) c.capture = nullptr;
  if (c.focus == h) c.focus = nullptr;
  if (c.active == h) c.active = nullptr;
  if (c.lastActive == h) c.lastActive = nullptr;
  if (c.lastClickWindow == h) c.lastClickWindow = nullptr;
  // Windows that still name this one as owner would be left with a dangling pointer.
  for (auto& [hv, other] : c.windows)
    if (other->owner == w) other->owner = nullptr;
  if (w->parent) {
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
  } else {
    removeFromZ(w);
    if (c.backend) c.backend->windowDestroyed(w);
  }
  // Lookups through remaining pointers and the table can tell from this flag that the window is
  // gone.
  w->dead = true;
  w->visible = false;
  auto it = c.windows.find((uintptr_t)h);
  if (it != c.windows.end() && it->second.get() == w) {
    // Not freed here: callers up the stack may still be using the pointer.
    c.graveyard.push_back(std::move(it->second));
    c.windows.erase(it);
  }
}

// Destroys owned windows first, then hides this one, then sends the messages, and frees the
// records last. The last error is cleared at the end.
BOOL destroyWindowInternal(CoreWindow* w) {
  CoreState& c = core();
  HWND h = w->handle;
  // A handler asked again for a window already on its way out.
  if (w->destroying) return TRUE;
  // Owned windows go first.
  std::vector<HWND> owned;
  for (auto& [hv, other] : c.windows)
    if (!other->dead && other->owner == w) owned.push_back(other->handle);
  // Handles are noted before this loop, because each destruction changes the window table.
  for (HWND o : owned)
    if (CoreWindow* ow = asCore(windowFromHandle(o))) destroyWindowInternal(ow);
  if (!windowFromHandle(h)) return TRUE;

  std::vector<HWND> tree;
  collectPreOrder(w, tree);
  // The whole tree is marked before any message, so none of it can be chosen for activation or
  // destroyed again from a handler.
  for (HWND t : tree)
    if (Window* tw = windowFromHandle(t)) tw->destroying = true;

  // A destroyed window is hidden first, which moves the activation.
  if (w->visible) {
    // The activation moves while the window is still marked visible, and its procedure hears of
    // the loss before WM_DESTROY.
    if (!w->parent) moveActivationFrom(w);
    w->visible = false;
    w->style &= ~(DWORD)WS_VISIBLE;
    if (w->parent) exposeInParent(w);
    else notifyBackend(w);
  } else {
    if (c.focus && isDescendantOrSelf(windowFromHandle(c.focus), w)) c.focus = nullptr;
  }
  if (c.capture && isDescendantOrSelf(windowFromHandle(c.capture), w)) c.capture = nullptr;

  // WM_DESTROY goes from the parent down, so a parent can still reach its children; WM_NCDESTROY
  // then goes from the children up. A window that a handler has removed is skipped.
  for (HWND t : tree)
    if (Window* tw = windowFromHandle(t)) callProc(tw->proc, t, WM_DESTROY, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it)
    if (Window* tw = windowFromHandle(*it)) callProc(tw->proc, *it, WM_NCDESTROY, 0, 0);
  // The lookup is repeated because a handler may have removed the record already.
  if (CoreWindow* still = asCore(windowFromHandle(h))) destroyTree(still);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// The exit step and host-window teardown destroy foreign windows too.
BOOL destroyForeignWindow(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  // Own windows are refused, so this cannot stand in for DestroyWindow, which in turn refuses
  // foreign ones.
  if (!w || !w->foreign) return FALSE;
  return destroyWindowInternal(w);
}

}  // namespace thalos::detail

// Foreign windows belong to someone else, so they give an access error.
BOOL DestroyWindow(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  if (w->foreign) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return destroyWindowInternal(w);
}

BOOL IsWindow(HWND hwnd) { return windowFromHandle(hwnd) != nullptr; }

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = windowFromHandle(hwnd);
  return w && isVisibleDeep(w);
}

// Looks only at the window's own flag; a disabled parent does not count.
BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = windowFromHandle(hwnd);
  return w && w->enabled;
}

// Returns whether the window was disabled before, not whether the call succeeded. The flag and the
// WS_DISABLED style bit are kept in step, and WM_ENABLE is sent only on a change.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->enabled;
  bool want = enable != FALSE;
  if (w->enabled == want) return wasDisabled;
  w->enabled = want;
  if (want)
    w->style &= ~(DWORD)WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  if (!want) {
    CoreState& c = core();
    // A disabled window, or a child within it, must not go on receiving keys, so the focus is
    // taken away with the usual messages.
    if (c.focus && isDescendantOrSelf(windowFromHandle(c.focus), w)) setFocusInternal(nullptr);
    if (c.capture == hwnd) c.capture = nullptr;
  }
  if (liveWindow(hwnd)) SendMessage(hwnd, WM_ENABLE, want ? TRUE : FALSE, 0);
  SetLastError(ERROR_SUCCESS);
  return wasDisabled;
}

// ---------------------------------------------------------------------------
// Showing, painting
// ---------------------------------------------------------------------------
BOOL ShowWindow(HWND hwnd, int cmdShow) {
  // Returns the earlier visibility, not success. Messages go out at several points, so the window
  // is looked up again after them.
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible ? TRUE : FALSE;
  bool show = cmdShow != SW_HIDE;
  // Commands that show without activating, or that minimize, leave the active window alone.
  bool activate = show && cmdShow != SW_SHOWNA && cmdShow != SW_SHOWNOACTIVATE && cmdShow != SW_SHOWMINIMIZED &&
                  cmdShow != SW_MINIMIZE;
  if (show == (bool)w->visible) {
    // Showing a visible window repaints nothing, but it still brings a top-level one to the front.
    if (show && activate && !w->parent && !w->foreign) activateWindow(w, WA_ACTIVE);
    return wasVisible;
  }
  // Sent before the change, so the handler still finds the old visibility.
  SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!liveWindow(hwnd)) return wasVisible;
  if (show) {
    w->visible = true;
    w->style |= WS_VISIBLE;
    // All of it needs painting, as nothing was drawn while it was hidden.
    invalidateAll(w, TRUE);
    if (w->parent)
      markStoreDirty(w);
    else
      notifyBackend(w);
    sendNcPaint(w);
    if (!liveWindow(hwnd)) return wasVisible;
    if (activate && !w->parent && !w->foreign) activateWindow(w, WA_ACTIVE);
    if (liveWindow(hwnd) && isVisibleDeep(w)) syntheticMouseMove();
  } else {
    // Done while the window still counts as visible and before the backend removes it.
    if (!w->parent) moveActivationFrom(w);
    if (!liveWindow(hwnd)) return wasVisible;
    w->visible = false;
    w->style &= ~(DWORD)WS_VISIBLE;
    CoreState& c = core();
    if (c.focus && isDescendantOrSelf(windowFromHandle(c.focus), w)) setFocusInternal(nullptr);
    if (w->parent)
      exposeInParent(w);
    else
      notifyBackend(w);
  }
  SetLastError(ERROR_SUCCESS);
  return wasVisible;
}

// Paints at once whatever is invalid in this window and its children, without waiting for the
// queue. Hidden windows keep their invalid area.
BOOL UpdateWindow(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> tree;
  collectPreOrder(w, tree);
  for (HWND t : tree) {
    Window* tw = windowFromHandle(t);
    if (tw && tw->hasInvalid && isVisibleDeep(tw)) {
      // Tells whether the handler called BeginPaint. If it did not, the area would stay invalid
      // and ask for painting again and again, so it is validated here. If it did, an area
      // invalidated during painting is left for the next round.
      int serial = asCore(tw)->beginPaintSerial;
      SendMessage(t, WM_PAINT, 0, 0);
      tw = windowFromHandle(t);
      if (tw && tw->hasInvalid && asCore(tw)->beginPaintSerial == serial) ValidateRect(t, nullptr);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Keeps a single bounding rectangle per window, in client coordinates. A null window means all
// top-level windows of the program, and a null rectangle the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) {
    for (Window* t : core().zorder)
      if (!t->foreign) InvalidateRect(t->handle, nullptr, erase);
    return TRUE;
  }
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  RECT full{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  RECT r = full;
  if (rect) {
    r.left = std::max(rect->left, full.left);
    r.top = std::max(rect->top, full.top);
    r.right = std::min(rect->right, full.right);
    r.bottom = std::min(rect->bottom, full.bottom);
  }
  // Nothing of the area lies in the client area; that counts as success. The recursion into
  // children relies on this for those outside the area.
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  // Two separate areas merge into their bounding box, so more than was asked for may be repainted.
  if (w->hasInvalid) {
    w->invalid.left = std::min(w->invalid.left, r.left);
    w->invalid.top = std::min(w->invalid.top, r.top);
    w->invalid.right = std::max(w->invalid.right, r.right);
    w->invalid.bottom = std::max(w->invalid.bottom, r.bottom);
  } else {
    w->invalid = r;
    w->hasInvalid = true;
  }
  // A wish to erase stays until painting; a later call without erase does not cancel it.
  if (erase) w->eraseInvalid = true;
  // Children inside the area are invalid too (they draw over it).
  for (Window* ch : w->children) {
    if (!ch->visible) continue;
    // The area moves into the child's own client coordinates: with r.left = 20 and a frameless
    // child at 15, the child's left is 5. The call then clips it to the child.
    RECT cr{r.left - ch->rect.left - ch->client.left, r.top - ch->rect.top - ch->client.top,
            r.right - ch->rect.left - ch->client.left, r.bottom - ch->rect.top - ch->client.top};
    InvalidateRect(ch->handle, &cr, erase);
  }
  return TRUE;
}

// The invalid area is a single rectangle, so it can shrink only when a full strip along one edge
// is removed. A hole in the middle leaves it as it is, which at worst paints too much. Children
// are not validated along with their parent.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  if (!hwnd) {
    for (Window* t : core().zorder) ValidateRect(t->handle, nullptr);
    return TRUE;
  }
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  if (!w->hasInvalid) return TRUE;
  // Covers the invalid area completely, or no rectangle was given: everything is valid.
  if (!rect || (rect->left <= w->invalid.left && rect->top <= w->invalid.top && rect->right >= w->invalid.right &&
                rect->bottom >= w->invalid.bottom)) {
    w->hasInvalid = false;
    w->eraseInvalid = false;
    w->invalid = {0, 0, 0, 0};
  } else if (rect->left <= w->invalid.left && rect->right >= w->invalid.right) {
    // A full-width band cut from the top or bottom keeps a rectangle.
    if (rect->top <= w->invalid.top && rect->bottom > w->invalid.top) w->invalid.top = rect->bottom;
    else if (rect->bottom >= w->invalid.bottom && rect->top < w->invalid.bottom) w->invalid.bottom = rect->top;
  } else if (rect->top <= w->invalid.top && rect->bottom >= w->invalid.bottom) {
    if (rect->left <= w->invalid.left && rect->right > w->invalid.left) w->invalid.left = rect->right;
    else if (rect->right >= w->invalid.right && rect->left < w->invalid.right) w->invalid.right = rect->left;
  }
  if (w->hasInvalid && (w->invalid.right <= w->invalid.left || w->invalid.bottom <= w->invalid.top)) {
    w->hasInvalid = false;
    w->eraseInvalid = false;
  }
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w || !ps) {
    if (w) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memset(ps, 0, sizeof(*ps));
  // UpdateWindow compares this number to learn whether its WM_PAINT handler got here.
  w->beginPaintSerial++;
  // The area is noted and then cleared before the erase message, so anything invalidated from now
  // on belongs to the next WM_PAINT. With nothing invalid the area is empty, and so is the clip
  // set below.
  RECT paint = w->hasInvalid ? w->invalid : RECT{0, 0, 0, 0};
  bool erase = w->hasInvalid && w->eraseInvalid;
  w->hasInvalid = false;
  w->eraseInvalid = false;
  w->invalid = {0, 0, 0, 0};
  HDC dc = GetDC(hwnd);
  ps->hdc = dc;
  ps->rcPaint = paint;
  ps->fErase = TRUE;
  if (dc) {
    IntersectClipRect(dc, paint.left, paint.top, paint.right, paint.bottom);
    // fErase tells the program whether erasing is left to it: FALSE when the handler did it or
    // none was due, TRUE when the handler returned 0.
    if (erase && liveWindow(hwnd)) ps->fErase = SendMessage(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0) ? FALSE : TRUE;
    else if (!erase) ps->fErase = FALSE;
  }
  markStoreDirty(w);
  return dc;
}

// Drawing happened since BeginPaint, which may be after the store was last shown, so it is marked
// dirty again. The window may be gone by now, hence the quiet lookup.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  if (ps->hdc) ReleaseDC(hwnd, ps->hdc);
  if (Window* w = windowFromHandle(hwnd)) markStoreDirty(w);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------
namespace {
// A rectangle of a window (the desktop's is the screen), given by pick.
template <typename Pick>
BOOL windowRect(HWND hwnd, LPRECT rect, Pick pick) {
  // The desktop is answered from the current screen size, not from its record, which keeps the
  // size it was created with.
  if (hwnd == GetDesktopWindow()) {
    if (!rect) return FALSE;
    *rect = {0, 0, screen().width, screen().height};
    return TRUE;
  }
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = pick(w);
  return TRUE;
}
}  // namespace

// The result always starts at (0, 0), since client coordinates are relative to the client area
// itself.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  return windowRect(hwnd, rect, [](CoreWindow* w) {
    return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  });
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  return windowRect(hwnd, rect, [](CoreWindow* w) { return screenRectOf(w); });
}

// Desktop coordinates are screen coordinates, so there the point stays unchanged. Otherwise the
// client origin is added, and ScreenToClient subtracts the same.
BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (hwnd == GetDesktopWindow()) return point != nullptr;
  CoreWindow* w = liveWindow(hwnd);
  if (!w || !point) return FALSE;
  POINT o = clientOriginOnScreen(w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (hwnd == GetDesktopWindow()) return point != nullptr;
  CoreWindow* w = liveWindow(hwnd);
  if (!w || !point) return FALSE;
  POINT o = clientOriginOnScreen(w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// Applies position, size and order first, and only then sends messages, so handlers see the final
// geometry. It returns TRUE even if one of them destroys the window.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  if (w->foreign) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  RECT old = w->rect;
  RECT oldClient = w->client;
  RECT r = old;
  if (!(flags & SWP_NOMOVE)) {
    x = std::clamp(x, -32768, 32767);
    y = std::clamp(y, -32768, 32767);
    // A move alone keeps the size, so the right and bottom edges follow.
    r.right = x + (old.right - old.left);
    r.bottom = y + (old.bottom - old.top);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + clampSize(cx);
    r.bottom = r.top + clampSize(cy);
  }
  if (!(flags & SWP_NOZORDER) && !w->parent) {
    // The topmost bit must change before placeInZ, which picks the band from it.
    if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~(DWORD)WS_EX_TOPMOST;
    placeInZ(w, insertAfter);
  } else if (!(flags & SWP_NOZORDER) && w->parent) {
    // Children are ordered in their parent's list, not in the z-order: HWND_BOTTOM puts one at the
    // end, other values at the front.
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    if (insertAfter == HWND_BOTTOM)
      sib.push_back(w);
    else
      sib.insert(sib.begin(), w);
  }
  w->rect = r;
  // Also the point where a style changed by SetWindowLongPtr takes effect on the client area.
  computeClient(w);
  bool moved = r.left != old.left || r.top != old.top;
  // The client size is compared too, because a new frame style can change it while the outer size
  // stays the same. The program then still gets WM_SIZE.
  bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top) ||
               (w->client.right - w->client.left) != (oldClient.right - oldClient.left) ||
               (w->client.bottom - w->client.top) != (oldClient.bottom - oldClient.top);
  if (sized) allocateStore(w);
  // The parent repaints both the old and the new place, as all of it is invalidated.
  if ((moved || sized) && w->parent && w->visible) exposeInParent(w);
  if (sized) {
    // A top-level window is invalidated even with SWP_NOREDRAW: a new size replaces its store, so
    // the old pixels are gone.
    if (!(flags & SWP_NOREDRAW) || !w->parent) invalidateAll(w, TRUE);
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
    if (!liveWindow(hwnd)) return TRUE;
  }
  if (moved) {
    POINT org = w->parent ? POINT{w->rect.left + w->client.left, w->rect.top + w->client.top}
                          : clientOriginOnScreen(w);
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(org.x, org.y));
    if (!liveWindow(hwnd)) return TRUE;
  }
  if ((moved || sized) && !w->parent) notifyBackend(w);
  if (sized || (flags & SWP_FRAMECHANGED)) {
    sendNcPaint(w);
    if (!liveWindow(hwnd)) return TRUE;
  }
  if (flags & SWP_SHOWWINDOW) {
    // Showing or hiding comes last, on the final geometry. Without either flag a visible top-level
    // window is activated, unless SWP_NOACTIVATE is given.
    ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  } else if (flags & SWP_HIDEWINDOW) {
    ShowWindow(hwnd, SW_HIDE);
  } else if (!(flags & SWP_NOACTIVATE) && !w->parent && w->visible) {
    activateWindow(w, WA_ACTIVE);
  }
  if (liveWindow(hwnd) && w->visible && !w->parent && (moved || sized)) syntheticMouseMove();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Changes neither z-order nor activation.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : (UINT)SWP_NOREDRAW));
}

// Grows a wanted client rectangle to the window that holds it, using the same widths as
// computeClient. For (0,0,100,100) with WS_CAPTION alone the frame is 3 and the top 21, which
// gives (-3,-21,103,103). The menu argument adds no height.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int l, t, r, b;
  frameOf(style, exStyle, l, t, r, b);
  rect->left -= l;
  rect->top -= t;
  rect->right += r;
  rect->bottom += b;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// A child gives its parent, a top-level window its owner, and null if it has none.
HWND GetParent(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return nullptr;
  if (w->parent) return w->parent->handle;
  if (w->owner) return w->owner->handle;
  return nullptr;
}

// Made on first use and kept in the table but not in the z-order, so searches, activation and
// drawing over the top-level windows do not meet it. Its handle is 0x10000 unless a foreign window
// already has that number.
HWND GetDesktopWindow() {
  CoreState& c = core();
  if (!c.desktop) {
    auto rec = std::make_unique<CoreWindow>();
    uintptr_t handle = c.windows.count(0x10000) ? allocateWindowHandle() : 0x10000;
    rec->handle = (HWND)handle;
    rec->foreign = true;
    rec->proc = hostWindowProc;
    rec->visible = true;
    rec->style = WS_POPUP | WS_VISIBLE;
    rec->rect = {0, 0, screen().width, screen().height};
    rec->client = rec->rect;
    c.desktop = rec.get();
    c.windows[handle] = std::move(rec);
  }
  return c.desktop->handle;
}

// Looks at top-level windows from the top, hidden ones included. A null argument matches anything,
// and letter case is ignored. Foreign windows have no class and can be found only by their text.
HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  for (Window* t : core().zorder) {
    if (className && !IS_INTRESOURCE(className) && (!t->cls || !equalNoCase(t->cls->name, className))) continue;
    if (className && IS_INTRESOURCE(className)) continue;
    if (windowName && !equalNoCase(t->text, windowName)) continue;
    return t->handle;
  }
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Text and window data
// ---------------------------------------------------------------------------
BOOL SetWindowText(HWND hwnd, LPCSTR text) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  // A foreign window's text is kept in the record directly; a window of the program gets
  // WM_SETTEXT, so its procedure can act on it.
  if (w->foreign) {
    w->text = text ? text : "";
    return TRUE;
  }
  return SendMessage(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPSTR buffer, int maxCount) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return 0;
  if (!buffer || maxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Ended first, so that the buffer holds an empty string even if the procedure does not handle
  // WM_GETTEXT.
  buffer[0] = 0;
  if (w->foreign) {
    // One byte is kept for the terminator: a buffer of 4 receives at most 3 characters.
    size_t n = std::min(w->text.size(), (size_t)maxCount - 1);
    std::memcpy(buffer, w->text.data(), n);
    buffer[n] = 0;
    return (int)n;
  }
  return (int)SendMessage(hwnd, WM_GETTEXT, (WPARAM)maxCount, (LPARAM)buffer);
}

int GetWindowTextLength(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return 0;
  if (w->foreign) return (int)w->text.size();
  return (int)SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
}

// The negative GWL_ values name fields of the record; an index from 0 up is a byte offset into the
// window's extra bytes. 0 can be a real value as well as a failure.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC: return (LONG_PTR)w->proc;
    case GWL_HINSTANCE: return (LONG_PTR)w->instance;
    case GWL_HWNDPARENT: return (LONG_PTR)(w->parent ? w->parent->handle : w->owner ? w->owner->handle : nullptr);
    // The visible flag is the one that counts, so its bit is added to the stored style.
    case GWL_STYLE: return (LONG_PTR)(LONG)(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE: return (LONG_PTR)(LONG)w->exStyle;
    case GWL_USERDATA: return w->userData;
    case GWL_ID: return w->id;
    default: break;
  }
  size_t bytes = w->extra.size() * sizeof(LONG_PTR);
  int cb = w->cls ? w->cls->wc.cbWndExtra : 0;
  // The whole value must fit in the bytes that the class asked for, not just in the rounded-up
  // storage. With 12 bytes and 8-byte values, offsets 0 to 4 are valid.
  if (index < 0 || (size_t)index + sizeof(LONG_PTR) > (size_t)cb || (size_t)index + sizeof(LONG_PTR) > bytes) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR v;
  // Copied bytewise because the offset need not be a multiple of the value's size.
  std::memcpy(&v, reinterpret_cast<const char*>(w->extra.data()) + index, sizeof v);
  return v;
}

// Returns the old value. Changing a field here sends no messages to the window.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_WNDPROC:
      if (w->foreign || !value) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      old = (LONG_PTR)w->proc;
      w->proc = (WNDPROC)value;
      return old;
    case GWL_HINSTANCE:
      old = (LONG_PTR)w->instance;
      w->instance = (HINSTANCE)value;
      return old;
    case GWL_STYLE: {
      old = (LONG_PTR)(LONG)(w->style | (w->visible ? WS_VISIBLE : 0));
      DWORD s = (DWORD)value;
      bool wasVisible = w->visible;
      w->style = s;
      // The flags follow the new style bits, since the rest of the code tests those. The client
      // area is not recomputed until the next SetWindowPos.
      w->visible = (s & WS_VISIBLE) != 0;
      w->enabled = !(s & WS_DISABLED);
      if (wasVisible != w->visible) {
        if (w->parent)
          exposeInParent(w);
        else
          notifyBackend(w);
      }
      return old;
    }
    case GWL_EXSTYLE:
      old = (LONG_PTR)(LONG)w->exStyle;
      w->exStyle = (DWORD)value;
      return old;
    case GWL_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWL_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_HWNDPARENT: {
      old = (LONG_PTR)(w->owner ? w->owner->handle : nullptr);
      // Only top-level windows have an owner; for a child the call changes nothing. The owner is
      // raised to its top-level window, and a window that would thus own itself gets none.
      if (!w->parent) {
        Window* o = windowFromHandle((HWND)value);
        w->owner = o ? topLevelOf(o) : nullptr;
        if (w->owner == w) w->owner = nullptr;
      }
      return old;
    }
    default: break;
  }
  size_t bytes = w->extra.size() * sizeof(LONG_PTR);
  int cb = w->cls ? w->cls->wc.cbWndExtra : 0;
  if (index < 0 || (size_t)index + sizeof(LONG_PTR) > (size_t)cb || (size_t)index + sizeof(LONG_PTR) > bytes) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  char* p = reinterpret_cast<char*>(w->extra.data()) + index;
  std::memcpy(&old, p, sizeof old);
  std::memcpy(p, &value, sizeof value);
  return old;
}

// Lets a replaced procedure pass messages on to the old one. Going through callProc counts these
// calls in the nesting limit.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return callProc(proc, hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Focus, activation, capture
// ---------------------------------------------------------------------------
HWND SetFocus(HWND hwnd) {
  // Returns the window that had the focus before. Null as argument takes the focus away from all
  // windows of the program.
  CoreState& c = core();
  HWND prev = c.focus;
  if (!hwnd) {
    setFocusInternal(nullptr);
    return prev;
  }
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return nullptr;
  // A host window or a disabled one cannot take the focus, and the present focus stays.
  if (w->foreign || !w->enabled) return nullptr;
  Window* top = topLevelOf(w);
  if (top->foreign) {
    // A child of a host window takes the focus without activation.
    setFocusInternal(hwnd);
    return prev;
  }
  // The top-level window is activated first. Its default WM_ACTIVATE handling takes the focus for
  // itself, so the focus must be moved to the wanted window afterwards.
  if (c.active != top->handle || !c.appActive) {
    activateWindow(top, WA_ACTIVE);
    if (!liveWindow(hwnd)) return prev;
  }
  setFocusInternal(hwnd);
  return prev;
}

// The stored handle may name a window that no longer exists; then null is returned.
// GetActiveWindow and GetCapture check in the same way.
HWND GetFocus() { return windowFromHandle(core().focus) ? core().focus : nullptr; }

// A child stands for its top-level window here, as in SetForegroundWindow.
HWND SetActiveWindow(HWND hwnd) {
  CoreState& c = core();
  HWND prev = c.active;
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return nullptr;
  Window* top = topLevelOf(w);
  if (top->foreign) return nullptr;
  activateWindow(top, WA_ACTIVE);
  return prev;
}

HWND GetActiveWindow() { return windowFromHandle(core().active) ? core().active : nullptr; }

BOOL SetForegroundWindow(HWND hwnd) {
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return FALSE;
  Window* top = topLevelOf(w);
  if (top->foreign) return FALSE;
  activateWindow(top, WA_ACTIVE);
  return TRUE;
}

// When the program is not the active one, no window of it is in front.
HWND GetForegroundWindow() { return core().appActive ? GetActiveWindow() : nullptr; }

HWND SetCapture(HWND hwnd) {
  CoreState& c = core();
  HWND prev = windowFromHandle(c.capture) ? c.capture : nullptr;
  CoreWindow* w = liveWindow(hwnd);
  // A failed call leaves the present capture in place.
  if (!w || w->foreign) return nullptr;
  c.capture = hwnd;
  return prev;
}

BOOL ReleaseCapture() {
  // No message is sent to the window that loses the capture.
  core().capture = nullptr;
  return TRUE;
}

HWND GetCapture() { return windowFromHandle(core().capture) ? core().capture : nullptr; }

// ---------------------------------------------------------------------------
// Default processing
// ---------------------------------------------------------------------------
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Several of the cases below call back into window procedures, which may end the window; they
  // look it up again before using it further.
  CoreWindow* w = liveWindow(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      if (!w->foreign) DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even with nothing to draw, this pair validates the area and has the background erased.
      // Without it, WM_PAINT would stay due.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls ? w->cls->wc.hbrBackground : nullptr;
      // With no class brush or no device context, 0 reports that nothing was erased, and
      // BeginPaint passes this on in fErase.
      if (!brush || !wParam) return 0;
      // Small values are system colour numbers plus one, not brush handles: 16 means colour 15.
      if ((uintptr_t)brush <= 64) brush = GetSysColorBrush((int)(uintptr_t)brush - 1);   // COLOR_x + 1
      if (!brush) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      // Fills the whole client area; the clip set by BeginPaint limits it to the invalid part.
      FillRect((HDC)wParam, &r, brush);
      return 1;
    }
    case WM_SETCURSOR: {
      if (w->parent && !w->parent->foreign && !asCore(w->parent)->dead) {
        // The parent chooses first, and TRUE from it ends the search. The request so climbs to the
        // outermost window below a host.
        if (SendMessage(w->parent->handle, WM_SETCURSOR, wParam, lParam)) return TRUE;
        if (!liveWindow(hwnd)) return TRUE;
      }
      if ((short)LOWORD(lParam) == HTCLIENT) {
        SetCursor(w->cursor ? w->cursor : (w->cls ? w->cls->wc.hCursor : nullptr));
        return TRUE;
      }
      return FALSE;
    }
    case WM_NCHITTEST: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT sr = screenRectOf(w);
      // Edges are half open: the right and bottom coordinates are already outside.
      if (p.x < sr.left || p.y < sr.top || p.x >= sr.right || p.y >= sr.bottom) return HTNOWHERE;
      POINT o = clientOriginOnScreen(w);
      if (p.x >= o.x && p.y >= o.y && p.x < o.x + (w->client.right - w->client.left) &&
          p.y < o.y + (w->client.bottom - w->client.top))
        return HTCLIENT;
      // Above the client area with a caption counts as caption, including the frame's top edge.
      // The other frame parts give HTNOWHERE, so they offer no sizing.
      if (p.y < o.y && (w->style & WS_CAPTION) == WS_CAPTION) return HTCAPTION;
      return HTNOWHERE;
    }
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_SYSKEYDOWN:
      // Alt+F4 asks the top-level window to close.
      if (wParam == VK_F4 && (lParam & (1 << 29))) {
        Window* top = topLevelOf(w);
        if (top && !top->foreign) SendMessage(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND: {
      // The low four bits of a system command are reserved for the system and must be masked
      // before comparing.
      WPARAM cmd = wParam & 0xFFF0;
      if (cmd == SC_CLOSE) {
        // Sent, not carried out here, so that a program can refuse to close in its WM_CLOSE
        // handler.
        SendMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      core().defaultSysCommands.push_back(cmd);
      return 0;
    }
    case WM_ACTIVATE:
      // The high word is nonzero for a minimized window, which must not take the focus.
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) setFocusInternal(hwnd);
      return 0;
    case WM_NCPAINT:
      if (hasFrame(w) && w->visible) paintWindowFrame(hwnd);
      return 0;
    case WM_NCACTIVATE:
      // The caption shows the new state.
      if (hasFrame(w) && w->visible) paintWindowFrame(hwnd);
      // TRUE lets the change of activation proceed.
      return TRUE;
    case WM_SETTEXT: {
      const char* t = (const char*)lParam;
      std::string s = t ? t : "";
      if (s.size() > kMaxText) s.resize(kMaxText);
      w->text = std::move(s);
      // The caption is redrawn only where there is one, but the store of a visible window is
      // marked in either case.
      if (w->visible) markStoreDirty(w);
      if (hasFrame(w) && w->visible && (w->style & WS_CAPTION) == WS_CAPTION) paintWindowFrame(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* buf = (char*)lParam;
      if (!buf || wParam == 0) return 0;
      // The same rule as in GetWindowText: the size includes the terminator, and the result does
      // not.
      size_t n = std::min(w->text.size(), (size_t)wParam - 1);
      std::memcpy(buf, w->text.data(), n);
      buf[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH:
      return (LRESULT)w->text.size();
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // Sets the text and background colours of the control's device context; the returned brush
      // matches the background, so text and surface blend.
      if (wParam) {
        SetTextColor((HDC)wParam, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
      }
      return (LRESULT)GetSysColorBrush(COLOR_BTNFACE);
    default:
      return 0;
  }
}
