// The message queue, timers, input from the backend, the keyboard and mouse
// state, and the cursor.
#include "core/core.h"

#include <algorithm>
#include <cstdio>

namespace thalos::detail {

namespace {

// Merges posted messages, input, painting and timers into the one stream a program's message loop
// reads, and hands each message to its window procedure. Input functions update the cursor and
// asyncKeys at once and append to the input queue; takeMessage later picks by priority.
// PeekMessage, GetMessage and WaitMessage share fetch, which runs script steps, lets time pass or
// winds the program down when nothing is found. syncKeys follow removed input, so TranslateMessage
// sees the keys as they were at that point in the stream. All of this state lives in core().
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 2;      // half of SM_CXDOUBLECLK
constexpr int kEndOfInputTries = 3;
constexpr uint32_t kAfterExitLimitMs = 60000;

// The addresses of these bytes serve as cursor and icon handles: distinct, non-null, and with
// contents that are not read.
char gArrow, gIBeam, gWait, gAppIcon;

// The pair 0, 0 means no filter, so it cannot be used to ask for message 0 alone.
bool inRange(UINT m, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (m >= lo && m <= hi); }
bool isMouseMessage(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }

// hwnd filter: NULL any, (HWND)-1 thread messages only, else the window and
// its children.
bool matchesWindow(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  if (filter == (HWND)(intptr_t)-1) return msgHwnd == nullptr;
  if (!msgHwnd) return false;
  // Handles are resolved afresh, so a message for a window that is gone fails a window filter,
  // though a null filter above still lets it through.
  Window* m = windowFromHandle(msgHwnd);
  Window* f = windowFromHandle(filter);
  return m && f && isDescendantOrSelf(m, f);
}

void noteRetrieved(const MSG& m) {
  core().lastMessageTime = m.time;
  // x goes to the low word and y to the high one: (300, 200) is stored as 0x00C8012C.
  core().lastMessagePos = (DWORD)MAKELONG((WORD)(short)m.pt.x, (WORD)(short)m.pt.y);
}

void trackSyncState(const MSG& m) {
  CoreState& c = core();
  auto set = [&](int vk, bool down) {
    uint8_t& k = c.syncKeys[vk & 0xFF];
    // The low bit is the toggle and flips on a change from up to down, not on repeats. Starting
    // from 0x00, down gives 0x81, up 0x01, the next down 0x80 and up 0x00.
    if (down && !(k & 0x80)) k ^= 0x01;
    k = (uint8_t)((k & 0x01) | (down ? 0x80 : 0));
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: set((int)m.wParam, true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: set((int)m.wParam, false); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: set(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: set(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: set(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set(VK_MBUTTON, false); break;
    default: break;
  }
}

Window* paintCandidate(Window* w, HWND filter) {
  // A hidden window ends the search for its whole branch. A foreign window is passed over itself,
  // but its children are still looked at, and a parent paints before its children.
  if (!w->visible) return nullptr;
  if (w->hasInvalid && !w->foreign && matchesWindow(w->handle, filter)) return w;
  for (Window* ch : w->children)
    if (Window* p = paintCandidate(ch, filter)) return p;
  return nullptr;
}

Timer* dueTimer(HWND filter, uint32_t now) {
  Timer* best = nullptr;
  for (Timer& t : core().timers) {
    // The signed difference survives the clock's wrap: due 0xFFFFFFF0 and now 5 give 21, so the
    // timer is due. This relies on SetTimer keeping periods within 0x7FFFFFFF.
    if ((int32_t)(now - t.due) < 0) continue;
    if (!matchesWindow(t.hwnd, filter)) continue;
    // The longest overdue timer wins; on a tie the one earlier in the list stays.
    if (!best || (int32_t)(t.due - best->due) < 0) best = &t;
  }
  return best;
}

// Milliseconds until the next timer that this call could take falls due;
// false when there is none. (Timers already due were taken if they could be.)
bool nextTimerIn(uint32_t now, HWND filter, UINT lo, UINT hi, uint32_t& in) {
  if (!inRange(WM_TIMER, lo, hi)) return false;
  bool any = false;
  for (Timer& t : core().timers) {
    if (!matchesWindow(t.hwnd, filter)) continue;
    int32_t d = (int32_t)(t.due - now);
    if (d <= 0) continue;
    if (!any || (uint32_t)d < in) in = (uint32_t)d;
    any = true;
  }
  return any;
}

MSG makeMsg(HWND h, UINT m, WPARAM w, LPARAM l) {
  MSG msg{};
  msg.hwnd = h;
  msg.message = m;
  msg.wParam = w;
  msg.lParam = l;
  // Time and cursor position are those of this moment, so a queued message carries the state at
  // queuing, not at retrieval.
  msg.time = nowMs();
  msg.pt = core().cursorPos;
  return msg;
}

bool quitMatches(HWND filter, UINT lo, UINT hi) {
  // WM_QUIT belongs to no window, so a wait filtered to a window does not see it.
  return (!filter || filter == (HWND)(intptr_t)-1) && inRange(WM_QUIT, lo, hi);
}

bool takeMessage(MSG* out, HWND filter, UINT lo, UINT hi, UINT remove) {
  CoreState& c = core();
  // Without PM_REMOVE the queues, timers and syncKeys stay as they are; just the last message time
  // and position are noted.
  bool doRemove = (remove & PM_REMOVE) != 0;
  // Posted messages, oldest first.
  for (auto it = c.posted.begin(); it != c.posted.end(); ++it) {
    if (!matchesWindow(it->hwnd, filter) || !inRange(it->message, lo, hi)) continue;
    MSG m = *it;
    if (doRemove) c.posted.erase(it);
    *out = m;
    noteRetrieved(m);
    return true;
  }
  // The quit message, once no posted message is left.
  if (c.quitPending && quitMatches(filter, lo, hi)) {
    MSG m = makeMsg(nullptr, WM_QUIT, (WPARAM)(intptr_t)c.quitCode, 0);
    if (doRemove) c.quitPending = false;
    *out = m;
    noteRetrieved(m);
    return true;
  }
  // Input.
  for (auto it = c.input.begin(); it != c.input.end(); ++it) {
    if (!matchesWindow(it->hwnd, filter) || !inRange(it->message, lo, hi)) continue;
    // Copied and erased before WM_SETCURSOR is sent, because the window procedure may itself pump
    // or purge messages, which would invalidate the iterator.
    MSG m = *it;
    if (doRemove) {
      c.input.erase(it);
      // Key state moves on with removal. A peek that leaves the message in the queue does not
      // change what GetKeyState reports.
      trackSyncState(m);
      // The cursor is not asked for while the target holds the capture. The procedure may destroy
      // the window here; the message is still returned, and DispatchMessage then drops it.
      if (isMouseMessage(m.message) && m.hwnd && m.hwnd != c.capture && windowFromHandle(m.hwnd))
        SendMessage(m.hwnd, WM_SETCURSOR, (WPARAM)m.hwnd, MAKELPARAM(HTCLIENT, m.message));
    }
    *out = m;
    noteRetrieved(m);
    return true;
  }
  // Painting.
  if (inRange(WM_PAINT, lo, hi)) {
    for (Window* t : c.zorder) {
      if (Window* p = paintCandidate(t, filter)) {
        // WM_PAINT is not stored but made from hasInvalid on each call, so removal has no effect:
        // the window keeps yielding it until its update region is validated.
        MSG m = makeMsg(p->handle, WM_PAINT, 0, 0);
        *out = m;
        noteRetrieved(m);
        return true;
      }
    }
  }
  // Timers.
  if (inRange(WM_TIMER, lo, hi)) {
    uint32_t now = nowMs();
    if (Timer* t = dueTimer(filter, now)) {
      MSG m = makeMsg(t->hwnd, WM_TIMER, t->id, (LPARAM)t->proc);
      // Counted from now rather than from the old due time, so missed ticks are not made up. With
      // period 100 and due 1000, a fetch at 1350 gives one message and the next falls due at 1450.
      if (doRemove) t->due = now + t->period;
      *out = m;
      noteRetrieved(m);
      return true;
    }
  }
  return false;
}


// Runs script steps while the queue is empty. True when a step ran (the
// queue may hold what it caused).
bool advanceScript() {
  CoreState& c = core();
  if (!c.scriptActive) return false;
  if (c.inWait) {
    // Still waiting: the caller has to let time pass before the next step can run.
    if ((int32_t)(nowMs() - c.waitEnd) < 0) return false;
    c.inWait = false;
  }
  if (c.scriptIndex >= c.script.size()) {
    c.scriptActive = false;
    c.script.clear();
    c.scriptIndex = 0;
    endOfInput();
    return true;
  }
  // The step is copied and the index moved on before it runs. A procedure set off by the step may
  // pump messages and come back here, and must then continue with the following step.
  const ScriptStep step = c.script[c.scriptIndex++];
  runStep(step);
  return true;
}

// Time passes in an idle pass: while a script waits, up to the wait's end;
// while a script has steps to run, not at all.
void idlePass() {
  CoreState& c = core();
  // Time is moved by hand for a headless backend alone.
  if (!c.backend || !c.backend->headless()) return;
  if (c.scriptActive && !c.inWait) return;
  uint32_t step = c.frameMs;
  if (c.scriptActive && c.inWait) {
    int32_t left = (int32_t)(c.waitEnd - nowMs());
    // With frameMs 16 and 5 ms of the wait left, 5 ms pass, so the step after the wait is not run
    // late.
    step = left <= 0 ? 0 : std::min(step, (uint32_t)left);
  }
  if (step) letTimePass(step);
}

// The program keeps running after its windows were told to close: after a
// while it is ended.
bool overdueAfterExit() {
  CoreState& c = core();
  if (!c.exitDone || c.forcedQuitPosted || c.scriptActive) return false;
  // The unsigned difference stays right across a wrap of the clock. The 60000 ms count from
  // endOfInput, not from an `exit` step.
  if ((uint32_t)(nowMs() - c.exitDoneAt) < kAfterExitLimitMs) return false;
  std::fprintf(stderr, "thalos: the program did not end after its windows were closed; ending it\n");
  c.forcedQuitPosted = true;
  // Sets the pending quit as PostQuitMessage would, so the retry in fetch finds it if the filter
  // lets WM_QUIT through.
  c.quitPending = true;
  c.quitCode = 0;
  return true;
}

bool fetch(MSG* msg, HWND filter, UINT lo, UINT hi, UINT remove, bool blocking) {
  CoreState& c = core();
  freeGraveyardIfSafe();
  if (c.backend) {
    // Presents what has been drawn so far and takes in backend input without blocking, before the
    // queues are looked at.
    c.backend->present();
    c.backend->pump(false, 0);
  }
  bool unfiltered = !filter && lo == 0 && hi == 0;
  for (;;) {
    if (takeMessage(msg, filter, lo, hi, remove)) return true;
    // A PeekMessage loop moves the script on too, but only when it looks at everything. A filtered
    // peek leaves the next step for a later call.
    if (unfiltered && advanceScript()) continue;
    if (overdueAfterExit()) continue;
    if (blocking && c.forcedQuitPosted && c.quitPending && !quitMatches(filter, lo, hi)) {
      // The program is being ended but waits for something else: it gets
      // the quit message here.
      c.quitPending = false;
      *msg = makeMsg(nullptr, WM_QUIT, 0, 0);
      noteRetrieved(*msg);
      return true;
    }
    if (!blocking) {
      idlePass();
      // The caller's message is left untouched when nothing was found.
      return false;
    }
    // Blocking. A filtered wait can only be ended by what a step brings.
    if (!unfiltered && advanceScript()) continue;
    uint32_t now = nowMs();
    // Starts at the largest value so that the minimum below also works with no timer. A timer due
    // in 30 ms and a script wait with 12 ms left give 12, after which the loop runs the next step.
    uint32_t in = UINT32_MAX;
    bool have = nextTimerIn(now, filter, lo, hi, in);
    if (c.scriptActive && c.inWait) {
      int32_t left = (int32_t)(c.waitEnd - now);
      in = std::min(in, left <= 0 ? 0u : (uint32_t)left);
      have = true;
    }
    if (c.backend && !c.backend->headless()) {
      // A backend with real input sleeps until something arrives or the nearest deadline passes,
      // and the loop then looks again. With no deadline the limit is UINT32_MAX.
      c.backend->pump(true, have ? in : UINT32_MAX);
      continue;
    }
    if (have) {
      // At least 1 ms passes, so the loop cannot spin with the clock standing still.
      letTimePass(std::max<uint32_t>(in, 1));
      continue;
    }
    // Nothing will ever come: the end of input.
    if (!c.exitDone) {
      std::fprintf(stderr, "thalos: nothing left to wait for; closing the program's windows\n");
      endOfInput();
      continue;
    }
    // Closing is repeated for counts 1, 2 and 3; the fourth time the wait is answered with
    // WM_QUIT. Messages fetched in between do not reset the count.
    if (++c.endOfInputTries > kEndOfInputTries) {
      std::fprintf(stderr, "thalos: the program waits for input that will not come; ending it\n");
      // Starting over gives a program that pumps on after WM_QUIT another three closes before the
      // next one.
      c.endOfInputTries = 0;
      c.quitPending = false;
      *msg = makeMsg(nullptr, WM_QUIT, 0, 0);
      noteRetrieved(*msg);
      return true;
    }
    doExitAction();
  }
}

}  // namespace

bool takeQueued(MSG* out) { return takeMessage(out, nullptr, 0, 0, PM_REMOVE); }

// Clears queues, timers, key state, cursor and the click history, so a key held or a click made
// earlier has no effect afterwards. Focus, capture, the cursor position and the script are not
// touched here.
void resetQueueState() {
  CoreState& c = core();
  c.posted.clear();
  c.input.clear();
  c.quitPending = false;
  c.quitCode = 0;
  c.timers.clear();
  c.nextThreadTimerId = 1;
  c.cursor = (HCURSOR)&gArrow;
  c.cursorCount = 0;
  c.cursorVisible = true;
  std::fill(std::begin(c.asyncKeys), std::end(c.asyncKeys), 0);
  std::fill(std::begin(c.syncKeys), std::end(c.syncKeys), 0);
  c.lastClickWindow = nullptr;
  c.lastClickMessage = 0;
  c.lastMessageTime = 0;
  c.lastMessagePos = 0;
}

// Input nobody takes is dropped beyond this many messages, as a full
// hardware queue drops it.
constexpr size_t kInputQueueLimit = 100000;

void postInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CoreState& c = core();
  // The newest message is the one lost. The input functions have updated asyncKeys by then, so
  // GetAsyncKeyState still reports the change.
  if (c.input.size() >= kInputQueueLimit) return;
  c.input.push_back(makeMsg(hwnd, msg, wParam, lParam));
}

void purgeWindowMessages(HWND hwnd) {
  CoreState& c = core();
  // Matches this exact handle: messages for child windows stay and need a call of their own.
  auto gone = [hwnd](const MSG& m) { return m.hwnd == hwnd; };
  c.posted.erase(std::remove_if(c.posted.begin(), c.posted.end(), gone), c.posted.end());
  c.input.erase(std::remove_if(c.input.begin(), c.input.end(), gone), c.input.end());
}

void killWindowTimers(HWND hwnd) {
  auto& t = core().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Timer& x) { return x.hwnd == hwnd; }), t.end());
}

Window* windowAtPoint(POINT p) {
  for (Window* t : core().zorder) {
    if (!t->visible) continue;
    RECT r = screenRectOf(t);
    // Right and bottom are exclusive: a window from 10 to 20 contains 19 but not 20.
    if (p.x < r.left || p.y < r.top || p.x >= r.right || p.y >= r.bottom) continue;
    Window* hit = t;
    for (bool descended = true; descended;) {
      descended = false;
      // The children are listed by handle because WM_NCHITTEST below runs program code, which may
      // reorder, move or destroy windows while this loop is going on.
      std::vector<HWND> kids;
      for (Window* ch : hit->children) kids.push_back(ch->handle);
      for (HWND kh : kids) {
        Window* ch = windowFromHandle(kh);
        // Disabled children are skipped, so the parent receives the hit. The parent is compared
        // again in case an earlier hit test moved the child elsewhere.
        if (!ch || ch->parent != hit || !ch->visible || !ch->enabled) continue;
        RECT cr = screenRectOf(ch);
        if (p.x < cr.left || p.y < cr.top || p.x >= cr.right || p.y >= cr.bottom) continue;
        // A child that answers HTTRANSPARENT lets the mouse through to what
        // lies below it.
        if (!ch->foreign && SendMessage(kh, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)) == HTTRANSPARENT) continue;
        // The hit test may have destroyed either window; the search then gives up rather than go
        // on from one that is gone.
        if (!windowFromHandle(kh) || !windowFromHandle(hit->handle)) return nullptr;
        hit = ch;
        descended = true;
        break;
      }
    }
    return hit;
  }
  return nullptr;
}

namespace {

WPARAM mouseKeyState() {
  CoreState& c = core();
  // Read from asyncKeys after the event was applied: a left press with Shift held gives MK_LBUTTON
  // | MK_SHIFT, while the matching release no longer has MK_LBUTTON.
  WPARAM s = 0;
  if (c.asyncKeys[VK_LBUTTON] & 0x80) s |= MK_LBUTTON;
  if (c.asyncKeys[VK_RBUTTON] & 0x80) s |= MK_RBUTTON;
  if (c.asyncKeys[VK_MBUTTON] & 0x80) s |= MK_MBUTTON;
  if (c.asyncKeys[VK_SHIFT] & 0x80) s |= MK_SHIFT;
  if (c.asyncKeys[VK_CONTROL] & 0x80) s |= MK_CONTROL;
  return s;
}

// The program's window that takes a mouse message at the cursor, with the
// cursor in its client coordinates; nullptr when none does.
Window* mouseTarget(POINT& clientPt) {
  CoreState& c = core();
  // The capture window takes the mouse wherever it is, with no hit test or bounds check, so
  // coordinates may be negative: client origin (100, 100) and cursor (90, 80) give (-10, -20).
  Window* w = windowFromHandle(c.capture);
  if (!w) {
    w = windowAtPoint(c.cursorPos);
    if (!w || w->foreign || !w->enabled) return nullptr;
    Window* top = topLevelOf(w);
    // A disabled top-level window blocks the mouse for its enabled children as well.
    if (!top->foreign && !top->enabled) return nullptr;
    POINT o = clientOriginOnScreen(w);
    int cx = c.cursorPos.x - o.x, cy = c.cursorPos.y - o.y;
    if (cx < 0 || cy < 0 || cx >= w->client.right - w->client.left || cy >= w->client.bottom - w->client.top)
      return nullptr;   // over the frame
  }
  POINT o = clientOriginOnScreen(w);
  clientPt = {c.cursorPos.x - o.x, c.cursorPos.y - o.y};
  return w;
}

// Gives the PC set 1 scan code. Letters in a keyboard row have consecutive codes, so 'E', at index
// 2 of the first row, is 0x10 + 2 = 0x12. The extended flag is set for the navigation keys alone,
// and an unknown key yields 0 without it.
int scanCode(int vk, bool& extended) {
  extended = false;
  static const char* row1 = "QWERTYUIOP";
  static const char* row2 = "ASDFGHJKL";
  static const char* row3 = "ZXCVBNM";
  if (vk >= 'A' && vk <= 'Z') {
    for (int i = 0; row1[i]; i++)
      if (row1[i] == vk) return 0x10 + i;
    for (int i = 0; row2[i]; i++)
      if (row2[i] == vk) return 0x1E + i;
    for (int i = 0; row3[i]; i++)
      if (row3[i] == vk) return 0x2C + i;
  }
  if (vk >= '1' && vk <= '9') return 0x02 + (vk - '1');
  if (vk == '0') return 0x0B;
  if (vk >= VK_F1 && vk <= VK_F10) return 0x3B + (vk - VK_F1);
  switch (vk) {
    case VK_ESCAPE: return 0x01;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_RETURN: return 0x1C;
    case VK_CONTROL: return 0x1D;
    case VK_SHIFT: return 0x2A;
    case VK_MENU: return 0x38;
    case VK_SPACE: return 0x39;
    case VK_F11: return 0x57;
    case VK_F12: return 0x58;
    case VK_OEM_MINUS: return 0x0C;
    case VK_OEM_PLUS: return 0x0D;
    case VK_OEM_4: return 0x1A;
    case VK_OEM_6: return 0x1B;
    case VK_OEM_1: return 0x27;
    case VK_OEM_7: return 0x28;
    case VK_OEM_3: return 0x29;
    case VK_OEM_5: return 0x2B;
    case VK_OEM_COMMA: return 0x33;
    case VK_OEM_PERIOD: return 0x34;
    case VK_OEM_2: return 0x35;
    default: break;
  }
  extended = true;
  switch (vk) {
    case VK_HOME: return 0x47;
    case VK_UP: return 0x48;
    case VK_PRIOR: return 0x49;
    case VK_LEFT: return 0x4B;
    case VK_RIGHT: return 0x4D;
    case VK_END: return 0x4F;
    case VK_DOWN: return 0x50;
    case VK_NEXT: return 0x51;
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    default: break;
  }
  extended = false;
  return 0;
}

HWND keyTarget() {
  CoreState& c = core();
  // The focus window comes first, whether or not the application is active; the active window is
  // the fallback and does need that.
  Window* f = windowFromHandle(c.focus);
  if (f) return f->handle;
  Window* a = windowFromHandle(c.active);
  if (a && c.appActive) return a->handle;
  return nullptr;
}

void updateCursorVisibility() {
  CoreState& c = core();
  // Both conditions are needed: a count of -1 hides any cursor, and a null cursor stays hidden
  // whatever the count. The backend is told on a change only.
  bool visible = c.cursorCount >= 0 && c.cursor != nullptr;
  if (visible != c.cursorVisible) {
    c.cursorVisible = visible;
    if (c.backend) c.backend->cursorShown(visible);
  }
}

}  // namespace

void syntheticMouseMove() {
  CoreState& c = core();
  POINT pt;
  Window* w = mouseTarget(pt);
  if (!w) return;
  // A move for the same window and position that is still waiting makes another one pointless.
  for (const MSG& m : c.input)
    if (m.message == WM_MOUSEMOVE && m.hwnd == w->handle && m.pt.x == c.cursorPos.x && m.pt.y == c.cursorPos.y)
      return;
  postInput(w->handle, WM_MOUSEMOVE, mouseKeyState(), MAKELPARAM(pt.x, pt.y));
}

void inputMouseMove(int x, int y) {
  CoreState& c = core();
  // The inner max keeps the upper bound from falling below 0, since std::clamp requires ordered
  // bounds. On a 640 pixel wide screen, x ends between 0 and 639.
  c.cursorPos.x = std::clamp(x, 0, std::max(0, screen().width - 1));
  c.cursorPos.y = std::clamp(y, 0, std::max(0, screen().height - 1));
  POINT pt;
  Window* w = mouseTarget(pt);
  if (!w) return;
  postInput(w->handle, WM_MOUSEMOVE, mouseKeyState(), MAKELPARAM(pt.x, pt.y));
}

void inputMouseButton(int button, bool down) {
  CoreState& c = core();
  static const int vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT ups[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  static const UINT dbls[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  if (button < 0 || button > 2) return;
  // The state is updated before a target is sought, so releasing the button where no window takes
  // it still counts as a release.
  uint8_t& k = c.asyncKeys[vks[button]];
  if (down && !(k & 0x80)) k ^= 0x01;
  k = (uint8_t)((k & 0x01) | (down ? 0x80 : 0));
  POINT pt;
  Window* w = mouseTarget(pt);
  if (!w) return;
  HWND h = w->handle;
  if (down) {
    Window* top = topLevelOf(w);
    // A press on an inactive top-level window activates it before the button message is queued.
    // With a capture set, no activation happens.
    if (!top->foreign && (c.active != top->handle || !c.appActive) && !c.capture) {
      activateWindow(top, WA_CLICKACTIVE);
      // Activation can run program code, so the target is looked up again by its handle.
      if (!windowFromHandle(h)) return;
    }
    UINT msg = downs[button];
    uint32_t now = nowMs();
    // Needs a class with CS_DBLCLKS and a previous press of the same button in the same window, at
    // most 500 ms and 2 pixels away on each axis.
    if (w->cls && (w->cls->wc.style & CS_DBLCLKS) && c.lastClickWindow == h && c.lastClickMessage == downs[button] &&
        now - c.lastClickTime <= kDoubleClickMs && std::abs(c.cursorPos.x - c.lastClickPos.x) <= kDoubleClickSlop &&
        std::abs(c.cursorPos.y - c.lastClickPos.y) <= kDoubleClickSlop) {
      msg = dbls[button];
      // Forgetting the click keeps a third press from pairing with the second: presses at 0, 200
      // and 400 ms give down, double click, down.
      c.lastClickWindow = nullptr;
    } else {
      c.lastClickWindow = h;
      c.lastClickMessage = downs[button];
      c.lastClickTime = now;
      c.lastClickPos = c.cursorPos;
    }
    postInput(h, msg, mouseKeyState(), MAKELPARAM(pt.x, pt.y));
  } else {
    postInput(h, ups[button], mouseKeyState(), MAKELPARAM(pt.x, pt.y));
  }
}

void inputKey(int virtualKey, bool down) {
  CoreState& c = core();
  int vk = virtualKey & 0xFF;
  if (vk == 0) return;
  uint8_t& k = c.asyncKeys[vk];
  bool wasDown = (k & 0x80) != 0;
  if (down && !wasDown) k ^= 0x01;
  k = (uint8_t)((k & 0x01) | (down ? 0x80 : 0));
  HWND target = keyTarget();
  if (!target) return;
  // When Alt itself is released its bit is already clear, so that case is named separately and
  // still yields WM_SYSKEYUP.
  bool alt = (c.asyncKeys[VK_MENU] & 0x80) != 0 || (vk == VK_MENU && !down);
  bool ctrl = (c.asyncKeys[VK_CONTROL] & 0x80) != 0;
  // Ctrl together with Alt cancels the system form, while F10 has it even without Alt.
  bool sys = (alt && !ctrl) || vk == VK_F10;
  bool extended;
  int scan = scanCode(vk, extended);
  // Repeat count 1, scan code from bit 16, extended flag in bit 24, Alt in bit 29. The left arrow,
  // scan 0x4B and extended, gives 0x014B0001.
  LPARAM lp = 1 | ((LPARAM)scan << 16) | (extended ? (1 << 24) : 0) | ((alt && !ctrl) ? (1 << 29) : 0);
  if (down) {
    if (wasDown) lp |= 1 << 30;
    postInput(target, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, (WPARAM)vk, lp);
  } else {
    // A release sets the previous-state and transition bits: 'A', scan 0x1E, gives 0xC01E0001.
    lp |= (LPARAM)(1u << 30) | (LPARAM)(1u << 31);
    postInput(target, sys ? WM_SYSKEYUP : WM_KEYUP, (WPARAM)vk, (LPARAM)(DWORD)lp);
  }
}

void inputChar(uint32_t codePoint) {
  HWND target = keyTarget();
  // Goes through the input queue, which keeps typed characters in order with key messages queued
  // there. The lParam is a repeat count of 1 with no scan code.
  if (target) postInput(target, WM_CHAR, (WPARAM)codePoint, 1);
}

void inputActivateApp(bool active) {
  if (active)
    reactivateApp();
  else
    deactivateApp();
}

void inputPowerRequest() {
  HWND a = GetActiveWindow();
  if (a && core().appActive) PostMessage(a, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
}

void inputCloseAll() { doExitAction(); }

void doExitAction() {
  CoreState& c = core();
  // Handles are gathered first because destroying host windows below can change the z-order while
  // it is being walked.
  std::vector<HWND> tops, hosts;
  for (Window* t : c.zorder) {
    if (t->foreign) {
      if (asCore(t)->hostMade) hosts.push_back(t->handle);
    } else {
      tops.push_back(t->handle);
    }
  }
  // WM_CLOSE is posted, not sent, so the program meets it in its own loop and may refuse it.
  for (HWND h : tops) PostMessage(h, WM_CLOSE, 0, 0);
  for (HWND h : hosts)
    if (windowFromHandle(h)) destroyForeignWindow(h);
  SetLastError(ERROR_SUCCESS);
}

void endOfInput() {
  CoreState& c = core();
  doExitAction();
  c.exitDone = true;
  c.exitDoneAt = nowMs();
}

}  // namespace thalos::detail

using namespace thalos::detail;

// ---------------------------------------------------------------------------
// The queue
// ---------------------------------------------------------------------------
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle -1 asks for thread messages and is not a window, so it skips the check.
  if (hwnd && hwnd != (HWND)(intptr_t)-1 && !liveWindow(hwnd)) return FALSE;
  return fetch(msg, hwnd, filterMin, filterMax, removeMsg, false) ? TRUE : FALSE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != (HWND)(intptr_t)-1 && !liveWindow(hwnd)) return -1;
  // With blocking set, fetch returns only after filling msg, so its result need not be tested.
  fetch(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
  MSG m;
  // The message is looked at but left in place for the GetMessage or PeekMessage that follows.
  fetch(&m, nullptr, 0, 0, PM_NOREMOVE, true);
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CoreState& c = core();
  if (hwnd) {
    Window* w = liveWindow(hwnd);
    if (!w) return FALSE;
    if (w->foreign) return TRUE;   // another program's window: not ours to queue for
  }
  if (c.posted.size() >= 10000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // A null window makes a thread message, which DispatchMessage drops; the program has to handle
  // it in its loop.
  c.posted.push_back(makeMsg(hwnd, msg, wParam, lParam));
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = liveWindow(hwnd);
  if (!w) return 0;
  // Runs the procedure at once, past anything queued. The 0 returned for a dead handle can also be
  // a procedure's own answer.
  return callProc(w->proc, hwnd, msg, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  // This is a flag, not a queue entry: posted messages come out first, and a second call before
  // then merely replaces the exit code.
  core().quitPending = true;
  core().quitCode = exitCode;
}

namespace {

// The character a key makes, 0 when it makes none.
uint32_t characterOf(int vk, bool shift, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives control codes 1 to 26, so Ctrl+C is 3. Otherwise Shift alone
    // decides the case; the Caps Lock toggle is not consulted.
    if (ctrl) return (uint32_t)(vk - 'A' + 1);
    return shift ? (uint32_t)vk : (uint32_t)(vk - 'A' + 'a');
  }
  if (ctrl) {
    switch (vk) {
      case VK_BACK: return 0x7F;
      case VK_RETURN: return 10;
      case VK_ESCAPE: return 27;
      case VK_SPACE: return ' ';
      case VK_OEM_4: return 27;
      case VK_OEM_5: return 28;
      case VK_OEM_6: return 29;
      default: return 0;
    }
  }
  if (vk >= '0' && vk <= '9') {
    // Indexed by digit from 0, in the US layout: Shift+2 gives '@' and Shift+0 gives ')'.
    static const char shifted[] = ")!@#$%^&*(";
    return shift ? (uint32_t)(unsigned char)shifted[vk - '0'] : (uint32_t)vk;
  }
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    default: return 0;
  }
}

}  // namespace

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_KEYUP && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  CoreState& c = core();
  // syncKeys matter here: Shift may have been released since, but it counts if it was down at this
  // point in the message stream.
  bool shift = (c.syncKeys[VK_SHIFT] & 0x80) != 0;
  bool ctrl = (c.syncKeys[VK_CONTROL] & 0x80) != 0;
  uint32_t ch = characterOf((int)(msg->wParam & 0xFF), shift, ctrl);
  if (ch && msg->hwnd && windowFromHandle(msg->hwnd)) {
    MSG cm = *msg;
    cm.message = m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    cm.wParam = ch;
    // Posted messages come before input, so the character arrives before the next queued key
    // message. The copy keeps the key's lParam, time and position.
    c.posted.push_back(cm);
  }
  return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  CoreState& c = core();
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only procedures of live timers are called.
    for (const Timer& t : c.timers) {
      if (t.hwnd == msg->hwnd && t.id == msg->wParam && (LPARAM)t.proc == msg->lParam) {
        // The procedure may set or kill timers and so change the list; it is therefore copied out,
        // and the function returns without continuing the loop.
        TIMERPROC proc = t.proc;
        // Marks a procedure as running, so that windows destroyed inside it are not freed yet.
        c.procDepth++;
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        c.procDepth--;
        return 0;
      }
    }
    if (!msg->hwnd) return 0;
  }
  if (!msg->hwnd) return 0;
  CoreWindow* w = liveWindow(msg->hwnd);
  if (!w) return 0;
  if (msg->message == WM_PAINT) {
    // If BeginPaint ran, the serial differs, and a region invalidated during painting is kept for
    // another WM_PAINT. The window is looked up again afterwards because painting may have
    // destroyed it.
    int serial = w->beginPaintSerial;
    HWND h = msg->hwnd;
    LRESULT r = callProc(w->proc, h, WM_PAINT, msg->wParam, msg->lParam);
    // A procedure that neither painted nor validated would get WM_PAINT
    // forever; its update region is dropped.
    if (CoreWindow* still = asCore(windowFromHandle(h)))
      if (still->hasInvalid && still->beginPaintSerial == serial) ValidateRect(h, nullptr);
    return r;
  }
  return callProc(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetMessageTime() { return core().lastMessageTime; }
DWORD GetMessagePos() { return core().lastMessagePos; }

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  CoreState& c = core();
  if (hwnd && !liveWindow(hwnd)) return 0;
  // An interval of 0 becomes 10 ms. The upper bound keeps the signed due-time comparisons valid.
  uint32_t period = std::clamp<UINT>(elapse, 10u, 0x7FFFFFFFu);
  for (Timer& t : c.timers) {
    // Setting an existing timer again restarts it with the new period and procedure. A thread
    // timer with id 0 matches nothing and is made new.
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.period = period;
      t.due = nowMs() + period;
      t.proc = proc;
      // Since 0 means failure, a window timer with id 0 returns 1, yet its WM_TIMER and KillTimer
      // still use 0.
      return hwnd ? (id ? id : 1) : id;
    }
  }
  if (c.timers.size() >= 10000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Timer t;
  t.hwnd = hwnd;
  if (hwnd) {
    t.id = id;
  } else {
    // Thread timers get ids of their own.
    for (;;) {
      // A thread timer's requested id is ignored unless it names an existing one. The search skips
      // 0, and ids still in use after the counter wraps.
      UINT_PTR candidate = c.nextThreadTimerId++;
      if (candidate == 0) continue;
      bool used = false;
      for (const Timer& o : c.timers) used = used || (!o.hwnd && o.id == candidate);
      if (!used) {
        t.id = candidate;
        break;
      }
    }
  }
  t.period = period;
  t.due = nowMs() + period;
  t.proc = proc;
  c.timers.push_back(t);
  return hwnd ? (id ? id : 1) : t.id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  CoreState& c = core();
  for (auto it = c.timers.begin(); it != c.timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      // takeMessage makes WM_TIMER when it is fetched, so there is no queued message to remove
      // here.
      c.timers.erase(it);
      return TRUE;
    }
  }
  if (hwnd && !windowFromHandle(hwnd))
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  else
    SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Cursor and keyboard state
// ---------------------------------------------------------------------------
HCURSOR LoadCursor(HINSTANCE, LPCSTR name) {
  if (name == IDC_ARROW) return (HCURSOR)&gArrow;
  if (name == IDC_IBEAM) return (HCURSOR)&gIBeam;
  if (name == IDC_WAIT) return (HCURSOR)&gWait;
  // Other stock ids in this range get the arrow, so loading them succeeds.
  if (IS_INTRESOURCE(name) && (uintptr_t)name >= 32512 && (uintptr_t)name <= 32650) return (HCURSOR)&gArrow;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
  if (IS_INTRESOURCE(name) && (uintptr_t)name >= 32512 && (uintptr_t)name <= 32517) return (HICON)&gAppIcon;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);   // the programs carry no icon resources
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  CoreState& c = core();
  HCURSOR prev = c.cursor;
  c.cursor = cursor;
  updateCursorVisibility();
  return prev;
}

HCURSOR GetCursor() { return core().cursor; }

int ShowCursor(BOOL show) {
  CoreState& c = core();
  // A counter, not a switch: two calls with FALSE need two with TRUE before the cursor shows
  // again.
  c.cursorCount += show ? 1 : -1;
  updateCursorVisibility();
  return c.cursorCount;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *point = core().cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Takes the same path as a user's move: the position is clamped to the screen and a WM_MOUSEMOVE
  // is queued for the window there.
  inputMouseMove(x, y);
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  uint8_t k = core().syncKeys[virtualKey & 0xFF];
  // Down sets the top bit, which makes the SHORT negative; the toggle is in the lowest bit.
  return (SHORT)(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) {
  // Reports input as it arrived, even if its message is still queued. The toggle bit is left out.
  uint8_t k = core().asyncKeys[virtualKey & 0xFF];
  return (SHORT)((k & 0x80) ? 0x8000 : 0);
}

BOOL MessageBeep(UINT) { return TRUE; }
