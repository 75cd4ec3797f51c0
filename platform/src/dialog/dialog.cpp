// The dialog manager: templates declared in code, dialogs built from them
// in dialog units, the modal loop, the dialog keyboard (IsDialogMessage) and
// the default dialog procedure.
#include "dialog/dialog_internal.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace thalos::dlg {
namespace {

// Registered templates, deep copies so that callers may pass temporaries.
struct StoredTemplate {
  // Its caption, fontName and items pointers refer to the strings and items of this same object,
  // so the template stays valid as long as the StoredTemplate does.
  DialogTemplate tmpl{};
  std::vector<DialogItemTemplate> items;
  // Each string has its own heap allocation: a short string keeps its characters inside the
  // object, so growing a plain vector of strings would move them and break pointers handed out
  // earlier.
  std::vector<std::unique_ptr<std::string>> strings;
  // Null stays null, so createDialog can still tell a missing font or class name from one that was
  // given.
  const char* keep(const char* s) {
    if (!s) return nullptr;
    strings.push_back(std::make_unique<std::string>(s));
    return strings.back()->c_str();
  }
};

struct Registry {
  std::map<std::string, std::unique_ptr<StoredTemplate>> byName;   // lower-case names
  std::map<WORD, std::unique_ptr<StoredTemplate>> byId;
};
// Built on first use, so templates can be registered from static initialisers whatever order they
// run in.
Registry& registry() {
  static Registry r;
  return r;
}

std::string lower(const char* s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which plain char gives for bytes
  // above 127.
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

// The result points into the registry. It stays valid until another template is registered under
// the same name or number, which destroys the stored one.
const DialogTemplate* findTemplate(LPCSTR name) {
  if (!name) return nullptr;
  Registry& r = registry();
  if (IS_INTRESOURCE(name)) {
    auto it = r.byId.find((WORD)(uintptr_t)name);
    return it == r.byId.end() ? nullptr : &it->second->tmpl;
  }
  // "#101" names a numbered template, as resource names do.
  if (name[0] == '#') {
    // "#101" parses to 101 with end at the terminator and is looked up by number. "#10a" stops at
    // the a, and "#70000" exceeds 0xFFFF, so both are looked up as ordinary names.
    char* end = nullptr;
    unsigned long n = std::strtoul(name + 1, &end, 10);
    if (end && *end == 0 && n <= 0xFFFF) return findTemplate(MAKEINTRESOURCE(n));
  }
  auto it = r.byName.find(lower(name));
  return it == r.byName.end() ? nullptr : &it->second->tmpl;
}

// Owns the dialog records. createDialog adds one and forgetDialog erases it, so a Dialog pointer
// must be fetched again through dialogOf after a message that may have destroyed the window.
std::unordered_map<HWND, std::unique_ptr<Dialog>>& dialogs() {
  static std::unordered_map<HWND, std::unique_ptr<Dialog>> d;
  return d;
}
// Controls of each dialog in template order (the tab order).
std::unordered_map<HWND, std::vector<HWND>>& controlLists() {
  // Handles stay listed after their control is destroyed; liveControls filters them out on
  // reading.
  static std::unordered_map<HWND, std::vector<HWND>> c;
  return c;
}

// Computes a * b / c rounded to nearest, halves away from zero, for a positive c. 7 * 6 / 4 is
// 10.5 and gives (42 + 2) / 4 = 11; -7 gives -11. The 64-bit product keeps large coordinates from
// overflowing.
int mulDiv(int a, int b, int c) {
  long long p = (long long)a * b;
  long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  return (int)q;
}

LONG styleOf(HWND h) { return GetWindowLong(h, GWL_STYLE); }

bool usable(HWND h) { return IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h); }

bool isEdit(HWND h) {
  detail::Window* w = detail::windowFromHandle(h);
  return w && w->cls && (w->cls->name == "EDIT" || w->cls->name == "edit" || lower(w->cls->name.c_str()) == "edit");
}

// Walks up the parent chain starting at h itself, so the dialog counts as belonging to itself.
bool belongsTo(HWND dialog, HWND h) {
  detail::Window* d = detail::windowFromHandle(dialog);
  for (detail::Window* w = detail::windowFromHandle(h); w; w = w->parent)
    if (w == d) return true;
  return false;
}

// Returns a copy, so callers can send messages while looping even if a handler adds or destroys
// controls.
std::vector<HWND> liveControls(HWND dialog) {
  std::vector<HWND> out;
  auto it = controlLists().find(dialog);
  if (it == controlLists().end()) return out;
  for (HWND h : it->second)
    if (IsWindow(h)) out.push_back(h);
  return out;
}

// The control of the dialog that h is (or is inside of).
HWND controlOf(HWND dialog, HWND h) {
  // A control may have child windows of its own, and the focus may sit in one of them. Climbing
  // the parents finds the ancestor that is listed. The dialog window itself is not in its list and
  // gives null.
  std::vector<HWND> list = liveControls(dialog);
  for (detail::Window* w = detail::windowFromHandle(h); w; w = w->parent)
    for (HWND c : list)
      if (w->handle == c) return c;
  return nullptr;
}

HWND nextTabStop(HWND dialog, HWND from, bool backwards) {
  std::vector<HWND> list = liveControls(dialog);
  const int n = (int)list.size();
  if (n == 0) return nullptr;
  // Stays -1 when from is null or not in the list; the search then begins at the first control, or
  // at the last when going backwards.
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == from) start = i;
  for (int step = 1; step <= n; ++step) {
    // Adding n before the second remainder keeps the index positive: with n = 4 and start = 0, one
    // step back is (-1 % 4 + 4) % 4 = 3. The last step, n, comes back to the start, so a lone tab
    // stop is its own successor.
    int i = start < 0 ? (backwards ? n - step : step - 1) : ((start + (backwards ? -step : step)) % n + n) % n;
    HWND h = list[i];
    if ((styleOf(h) & WS_TABSTOP) && usable(h)) return h;
  }
  return nullptr;
}

// The next control of the same group (controls from one WS_GROUP to the next).
HWND nextInGroup(HWND dialog, HWND from, bool backwards) {
  std::vector<HWND> list = liveControls(dialog);
  const int n = (int)list.size();
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (list[i] == from) at = i;
  if (at < 0) return nullptr;
  // The group runs from the nearest WS_GROUP control at or before this one to just before the next
  // WS_GROUP. With that style on 2 and 5, control 4 gives first = 2 and last = 4.
  int first = at;
  while (first > 0 && !(styleOf(list[first]) & WS_GROUP)) --first;
  int last = at;
  while (last + 1 < n && !(styleOf(list[last + 1]) & WS_GROUP)) ++last;
  const int size = last - first + 1;
  // Wraps inside the group: from 4 in the group 2 to 4, one step forward is 2 + (2 + 1) % 3 = 2.
  // Stopping before size means the control itself is not returned, so a group of one gives null.
  for (int step = 1; step < size; ++step) {
    int i = first + (((at - first) + (backwards ? -step : step)) % size + size) % size;
    HWND h = list[i];
    // Labels report DLGC_STATIC and are stepped over, so an arrow key does not land on text inside
    // a group.
    LRESULT code = SendMessage(h, WM_GETDLGCODE, 0, 0);
    if (usable(h) && !(code & DLGC_STATIC)) return h;
  }
  return nullptr;
}

HWND firstTabStop(HWND dialog) { return nextTabStop(dialog, nullptr, false); }

void restoreFocus(Dialog* d) {
  HWND target = d->focusSaved && IsWindow(d->focusSaved) && belongsTo(d->hwnd, d->focusSaved) ? d->focusSaved
                                                                                               : nullptr;
  if (target) {
    // Plain SetFocus, not setDialogFocus: returning to an edit must keep the caret and selection
    // the user left there. Only the fallback to the first tab stop below selects the text.
    SetFocus(target);
    return;
  }
  HWND first = firstTabStop(d->hwnd);
  if (first) setDialogFocus(d, first);
}

bool returnsValueDirectly(UINT msg) {
  // Messages whose answer is the dialog procedure's return value itself.
  return msg == WM_INITDIALOG || msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORSTATIC ||
         (msg >= 0x0132 && msg <= 0x0138) /* WM_CTLCOLOR* */;
}

LRESULT defaultDialogProcessing(Dialog* d, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      // Closing is turned into a Cancel command and does not destroy the window, so the dialog
      // procedure decides what happens. The command is sent even when there is no Cancel button;
      // cancel is then null.
      PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      // The dialog sends this to itself so that its procedure can supply a background brush. A
      // null answer falls back to the button face colour.
      HBRUSH brush = (HBRUSH)SendMessage(hwnd, WM_CTLCOLORDLG, wParam, (LPARAM)hwnd);
      if (brush)
        FillRect((HDC)wParam, &r, brush);
      else
        fillRect((HDC)wParam, r, sysColour(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc && d && d->icon) {
        drawMessageBoxIcon(dc, d->icon, d->iconRect.left, d->iconRect.top);
      }
      EndPaint(hwnd, &ps);
      paintFrame(hwnd);
      return 0;
    }
    case WM_NCPAINT:
      paintFrame(hwnd);
      return 0;
    case WM_NCACTIVATE:
    case WM_SETTEXT: {
      // The default processing runs first so that the frame is drawn from the updated caption or
      // activation state.
      LRESULT r = DefWindowProc(hwnd, msg, wParam, lParam);
      paintFrame(hwnd);
      return msg == WM_NCACTIVATE ? TRUE : r;
    }
    case WM_ACTIVATE:
      if (d) {
        if (LOWORD(wParam) != WA_INACTIVE) {
          restoreFocus(d);
        } else {
          // Remembers the focused control while the window is being deactivated, so that
          // restoreFocus can return to it. The dialog window itself is not saved, which leaves the
          // choice to the first tab stop.
          HWND f = GetFocus();
          if (f && belongsTo(hwnd, f) && f != hwnd) d->focusSaved = f;
        }
      }
      paintFrame(hwnd);
      return 0;
    case WM_SETFOCUS:
      if (d) restoreFocus(d);
      return 0;
    case DM_GETDEFID:
      // The high word marks a real answer. Without it defaultButtonId ignores the low word and
      // uses IDOK.
      if (d && d->defId) return MAKELRESULT(d->defId, 0x534B /* DC_HASDEFID */);
      return 0;
    case DM_SETDEFID:
      if (d) {
        d->defId = (int)wParam;
        d->hasDefId = true;
        // The default look may move from one button to another, so both the old and the new one
        // need repainting.
        for (HWND c : liveControls(hwnd))
          if (isPushButton(c)) InvalidateRect(c, nullptr, TRUE);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      if (!d) return 0;
      // With a non-zero lParam, wParam is the control to focus. Otherwise wParam is a direction:
      // zero for the next tab stop, non-zero for the previous one.
      HWND target = lParam ? (HWND)wParam
                           : nextTabStop(hwnd, controlOf(hwnd, GetFocus()), wParam != 0);
      if (target) setDialogFocus(d, target);
      return 0;
    }
    case WM_GETFONT:
      return d ? (LRESULT)d->font : 0;
    case WM_SETFONT:
      if (d && wParam) d->font = (HFONT)wParam;
      return 0;
    case WM_INITDIALOG:
    case WM_COMMAND:
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK dialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefDlgProc(hwnd, msg, wParam, lParam);
}

void registerDialogClass() {
  WNDCLASS wc{};
  if (GetClassInfo(nullptr, kDialogClass, &wc)) return;
  wc.style = CS_DBLCLKS | CS_SAVEBITS;
  wc.lpfnWndProc = dialogWndProc;
  wc.cbWndExtra = 32;   // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kDialogClass;
  RegisterClass(&wc);
}

}  // namespace

Dialog* dialogOf(HWND hwnd) {
  if (!hwnd) return nullptr;
  // A null result covers windows that are not dialogs, dialogs still inside CreateWindowEx, and
  // those already destroyed.
  auto it = dialogs().find(hwnd);
  if (it == dialogs().end()) return nullptr;
  if (!IsWindow(hwnd)) return nullptr;
  return it->second.get();
}

Dialog* dialogOfControl(HWND control) {
  for (detail::Window* w = detail::windowFromHandle(control); w; w = w->parent)
    if (Dialog* d = dialogOf(w->handle)) return d;
  return nullptr;
}

bool isPushButton(HWND h) {
  detail::Window* w = detail::windowFromHandle(h);
  if (!w || !w->cls || lower(w->cls->name.c_str()) != "button") return false;
  // Check boxes, radio buttons and group boxes share the button class; only the type bits of the
  // style tell them apart.
  DWORD type = w->style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void setDialogFocus(Dialog* d, HWND control) {
  if (!control) return;
  // Start 0 and end -1 select the whole text, so typing replaces it.
  if (isEdit(control)) SendMessage(control, EM_SETSEL, 0, -1);
  SetFocus(control);
  (void)d;
}

void controlFocusChanged(HWND control) {
  Dialog* d = dialogOfControl(control);
  if (!d) return;
  // This runs for both gaining and losing the focus. The test lets only a gain update the saved
  // control.
  if (GetFocus() == control) d->focusSaved = control;
  for (HWND c : liveControls(d->hwnd))
    if (isPushButton(c)) InvalidateRect(c, nullptr, TRUE);
}

int defaultButtonId(Dialog* d, HWND* button) {
  HWND focus = GetFocus();
  if (focus && isPushButton(focus) && belongsTo(d->hwnd, focus)) {
    if (button) *button = focus;
    return GetDlgCtrlID(focus);
  }
  // Asked by message instead of reading defId, so a dialog procedure can supply its own answer.
  LRESULT def = SendMessage(d->hwnd, DM_GETDEFID, 0, 0);
  // Ids are 16 bits here and sign-extended: a low word of 0xFFFF gives -1.
  int id = HIWORD(def) == 0x534B ? (int)(short)LOWORD(def) : IDOK;
  if (button) *button = GetDlgItem(d->hwnd, id);
  return id;
}

// For controls that do not come from a template. They join the tab order in the order of these
// calls.
void addDialogControl(HWND dialog, HWND control) { controlLists()[dialog].push_back(control); }

// The order matters: the font fixes the base units, these fix the sizes, the record must exist
// before the controls and WM_INITDIALOG, and the window is shown last. Null means that creation
// failed or that the dialog was destroyed while it initialised.
HWND createDialog(const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param, bool modal,
                  HINSTANCE instance) {
  registerDialogClass();
  registerControlClasses();
  HFONT font = nullptr;
  bool ownsFont = false;
  if (tmpl->fontName && *tmpl->fontName) {
    font = createDialogFont(tmpl->fontName, tmpl->fontSize ? tmpl->fontSize : 8);
    // Only a font made here is deleted with the dialog; the stock font used as fallback is shared
    // and must not be.
    ownsFont = font != nullptr;
  }
  if (!font) font = (HFONT)GetStockObject(SYSTEM_FONT);
  int bx = 6, by = 13;
  baseUnitsOf(font, &bx, &by);

  DWORD style = tmpl->style;
  DWORD exStyle = tmpl->exStyle;
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // A dialog unit is a quarter of the base width and an eighth of the base height. With units 6
  // and 13, a 200 x 100 template becomes 300 x 163 pixels (162.5 rounded up).
  const int cx = mulDiv(tmpl->cx, bx, 4), cy = mulDiv(tmpl->cy, by, 8);
  RECT r{0, 0, cx, cy};
  // Grows the client size to the window size. For a framed window r.left and r.top become
  // negative, and adding them below puts the client corner, not the frame, at the template
  // position.
  AdjustWindowRectEx(&r, style & ~WS_VISIBLE, FALSE, exStyle);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  int x, y;
  if (style & WS_CHILD) {
    x = mulDiv(tmpl->x, bx, 4);
    y = mulDiv(tmpl->y, by, 8);
  } else {
    if (style & DS_CENTER) {
      x = (sw - w) / 2;
      y = (sh - h) / 2;
    } else {
      // The client area's corner at x, y of the owner's client area.
      x = mulDiv(tmpl->x, bx, 4) + r.left;
      y = mulDiv(tmpl->y, by, 8) + r.top;
      if (owner && !(style & DS_ABSALIGN)) {
        POINT p{0, 0};
        ClientToScreen(owner, &p);
        x += p.x;
        y += p.y;
      }
    }
    // Kept on the screen.
    if (x + w > sw) x = sw - w;
    // Right and bottom are corrected before left and top, so a dialog larger than the screen keeps
    // its top left corner visible. With width 1100 on a 1024 screen x becomes -76, then 0.
    if (y + h > sh) y = sh - h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }
  // Created hidden, so the user does not see controls appear one by one. No record exists yet, so
  // messages sent during this call get the default processing and do not reach the dialog
  // procedure.
  HWND hwnd = CreateWindowEx(exStyle, kDialogClass, tmpl->caption ? tmpl->caption : "", style & ~WS_VISIBLE, x, y,
                             w, h, owner, nullptr, instance, nullptr);
  if (!hwnd) {
    if (ownsFont) DeleteObject(font);
    return nullptr;
  }
  auto record = std::make_unique<Dialog>();
  // The record is held by pointer, so d stays good after the move into the map, until forgetDialog
  // erases it.
  Dialog* d = record.get();
  d->hwnd = hwnd;
  d->proc = proc;
  d->font = font;
  d->ownsFont = ownsFont;
  d->baseX = bx;
  d->baseY = by;
  d->modal = modal;
  dialogs()[hwnd] = std::move(record);
  controlLists()[hwnd].clear();
  SetWindowLongPtr(hwnd, 8 /* DWLP_DLGPROC */, (LONG_PTR)proc);
  // The dialog procedure can therefore see WM_SETFONT before WM_INITDIALOG, and must not rely on
  // its initialisation there.
  if (tmpl->fontName) SendMessage(hwnd, WM_SETFONT, (WPARAM)font, FALSE);

  bool haveDefault = false;
  for (size_t i = 0; i < tmpl->itemCount && tmpl->items; ++i) {
    const DialogItemTemplate& it = tmpl->items[i];
    DWORD cstyle = it.style | WS_CHILD;
    DWORD cex = it.exStyle;
    const char* cls = it.className ? it.className : "STATIC";
    if (lower(cls) == "edit" && (cstyle & WS_BORDER)) {
      // Bordered edits of dialogs get the sunken three-dimensional edge.
      cstyle &= ~WS_BORDER;
      cex |= WS_EX_CLIENTEDGE;
    }
    // Creation order is template order, which becomes the tab order. For a child window the menu
    // argument carries the control id.
    HWND c = CreateWindowEx(cex, cls, it.text ? it.text : "", cstyle, mulDiv(it.x, bx, 4), mulDiv(it.y, by, 8),
                            mulDiv(it.cx, bx, 4), mulDiv(it.cy, by, 8), hwnd, (HMENU)(intptr_t)it.id, instance,
                            nullptr);
    if (!c) {
      std::fprintf(stderr, "thalos: dialog control of class \"%s\" could not be created\n", cls);
      // Destroying the dialog also takes down the controls made so far, and its WM_DESTROY
      // handling releases the record and font.
      DestroyWindow(hwnd);
      return nullptr;
    }
    controlLists()[hwnd].push_back(c);
    SendMessage(c, WM_SETFONT, (WPARAM)font, FALSE);
    // The first BS_DEFPUSHBUTTON wins; later ones do not change the default id.
    if (!haveDefault && lower(cls) == "button" && (it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      d->defId = it.id;
      haveDefault = true;
    }
  }

  // Controls that let clicks through (group boxes, static texts) go to the
  // bottom of the z-order, so that the controls drawn inside a group box
  // take the clicks over it.
  if (detail::Window* dw = detail::windowFromHandle(hwnd)) {
    // The stable partition keeps the relative order within both halves. Only the children are
    // reordered; the tab order is kept separately in controlLists.
    std::stable_partition(dw->children.begin(), dw->children.end(), [](detail::Window* c) {
      return SendMessage(c->handle, WM_NCHITTEST, 0, 0) != HTTRANSPARENT;
    });
  }

  HWND first = firstTabStop(hwnd);
  // The procedure gets the first tab stop in wParam. TRUE lets the focus go there; FALSE means it
  // has placed the focus itself.
  LRESULT init = SendMessage(hwnd, WM_INITDIALOG, (WPARAM)first, param);
  d = dialogOf(hwnd);
  if (!d) return nullptr;   // destroyed while it initialised
  if (init && first && IsWindow(first) && !d->ended) setDialogFocus(d, first);
  // A dialog ended during WM_INITDIALOG is not shown, which avoids a flash on the screen.
  if ((style & WS_VISIBLE) && !d->ended) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
  }
  return hwnd;
}

// Returns the value given to EndDialog, -1 when there is no such dialog, or 0 when the window was
// destroyed without EndDialog.
INT_PTR runModal(HWND hwnd, HWND owner) {
  Dialog* d = dialogOf(hwnd);
  if (!d) return -1;
  bool ownerDisabled = false;
  // Only an owner that was enabled is disabled here and enabled again later. One already disabled,
  // say by an outer modal dialog, is left to whoever disabled it.
  if (owner && IsWindow(owner) && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    ownerDisabled = true;
  }
  if (!d->ended && !IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
  }
  INT_PTR result = 0;
  // The record is looked up on each pass because dispatching a message may have destroyed the
  // dialog. If it ended during initialisation the loop is skipped and the result returned at once.
  while ((d = dialogOf(hwnd)) && !d->ended) {
    MSG msg;
    BOOL got = GetMessage(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage((int)msg.wParam);   // the program's own loop sees it too
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessage(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  d = dialogOf(hwnd);
  // Must be read before DestroyWindow, which leads to the record being erased.
  if (d) result = d->result;
  // The owner is enabled before the dialog goes away, so that it can take the activation; a
  // disabled window could not.
  if (ownerDisabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

void forgetDialog(HWND hwnd) {
  // Reached on both WM_DESTROY and WM_NCDESTROY. The second call finds nothing, so the font is
  // deleted once.
  auto it = dialogs().find(hwnd);
  if (it != dialogs().end()) {
    if (it->second->ownsFont && it->second->font) DeleteObject(it->second->font);
    dialogs().erase(it);
  }
  controlLists().erase(hwnd);
}

}  // namespace thalos::dlg

namespace thalos::detail {
void resetDialogs() {
  // The windows of earlier runs are gone; their fonts went with the GDI reset.
  dlg::dialogs().clear();
  dlg::controlLists().clear();
  dlg::resetControls();
  dlg::resetMessageBoxes();
  dlg::registerControlClasses();
}
}  // namespace thalos::detail

using namespace thalos::dlg;

void RegisterDialogTemplate(LPCSTR name, const DialogTemplate* tmpl) {
  if (!name || !tmpl) return;
  auto stored = std::make_unique<StoredTemplate>();
  stored->tmpl = *tmpl;
  stored->tmpl.caption = stored->keep(tmpl->caption);
  stored->tmpl.fontName = stored->keep(tmpl->fontName);
  // A count above 4096 is not copied; the template is then stored without items.
  if (tmpl->items && tmpl->itemCount <= 4096) {
    for (size_t i = 0; i < tmpl->itemCount; ++i) {
      DialogItemTemplate item = tmpl->items[i];
      item.className = stored->keep(item.className);
      item.text = stored->keep(item.text);
      stored->items.push_back(item);
    }
  }
  // Set only after the last push_back, since growing the vector moves its storage. Moving the
  // unique_ptr into the registry leaves the object, and so this pointer, in place.
  stored->tmpl.items = stored->items.data();
  stored->tmpl.itemCount = stored->items.size();
  Registry& r = registry();
  // Registering a name again replaces the earlier template. Names are matched without regard to
  // case.
  if (IS_INTRESOURCE(name))
    r.byId[(WORD)(uintptr_t)name] = std::move(stored);
  else
    r.byName[lower(name)] = std::move(stored);
}

INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogTemplate* tmpl = findTemplate(templateName);
  if (!tmpl) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  // The owner of a modal dialog is a top-level window.
  HWND owner = parent;
  // A child window passed as parent is replaced by its top-level window, so the whole window gets
  // disabled, not just that child.
  if (thalos::detail::Window* w = thalos::detail::windowFromHandle(parent)) owner = thalos::detail::topLevelOf(w)->handle;
  else owner = nullptr;
  HWND hwnd = createDialog(tmpl, owner, proc, param, true, instance);
  if (!hwnd) return -1;
  return runModal(hwnd, owner);
}

HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogTemplate* tmpl = findTemplate(templateName);
  if (!tmpl) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Kept as given, unlike in DialogBoxParam, because a template with WS_CHILD needs its real
  // parent.
  HWND owner = thalos::detail::windowFromHandle(parent) ? parent : nullptr;
  return createDialog(tmpl, owner, proc, param, false, instance);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  Dialog* d = dialogOf(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only records the result; runModal destroys the window once its loop sees ended. A second call
  // still replaces the result but posts nothing more.
  d->result = result;
  if (!d->ended) {
    d->ended = true;
    if (d->modal) PostMessage(dialog, WM_NULL, 0, 0);   // wakes the modal loop
  }
  return TRUE;
}

// TRUE means the message is fully dealt with and the caller must not dispatch it again. FALSE
// leaves it to the caller, as for windows outside this dialog.
BOOL IsDialogMessage(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
  Dialog* d = dialogOf(dialog);
  if (!d || !msg->hwnd || !belongsTo(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    // The window with the focus says which keys it wants for itself. In the switch below, a break
    // passes the key on to it as ordinary input.
    const LRESULT code = SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
    const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
    HWND current = controlOf(dialog, msg->hwnd);
    switch (msg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        // GetKeyState is negative while the key is down, so Shift reverses the direction. The key
        // is used up even when there is no tab stop.
        if (HWND next = nextTabStop(dialog, current, GetKeyState(VK_SHIFT) < 0)) setDialogFocus(d, next);
        return TRUE;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
        if (current) {
          if (HWND next = nextInGroup(dialog, current, msg->wParam == VK_LEFT || msg->wParam == VK_UP))
            setDialogFocus(d, next);
        }
        return TRUE;
      case VK_RETURN: {
        if (wantsAll) break;
        HWND button = nullptr;
        int id = defaultButtonId(d, &button);
        if (button && !IsWindowEnabled(button)) {
          MessageBeep(0);
          return TRUE;
        }
        // The handler may destroy the dialog, so d and button must not be used after this call.
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        return TRUE;
      }
      case VK_ESCAPE: {
        if (wantsAll) break;
        // Escape works without a Cancel button too: the command is then sent with a null control.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) {
          MessageBeep(0);
          return TRUE;
        }
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
        return TRUE;
      }
      default:
        break;
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

LRESULT DefDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = dialogOf(hwnd);
  // A dialog procedure that hands a message to DefDlgProc itself gets the
  // default processing for it instead of being called again.
  const Dialog::Active call{msg, wParam, lParam};
  // Only an identical message counts as recursion. A different one sent while the procedure is
  // busy still reaches it, and so does the same message with other parameters.
  const bool recursion = d && std::find(d->active.begin(), d->active.end(), call) != d->active.end();
  if (d && d->proc && !recursion) {
    // The dialog procedure first; FALSE asks for the default processing.
    SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 0);
    d->active.push_back(call);
    INT_PTR r = d->proc(hwnd, msg, wParam, lParam);
    // The procedure may have destroyed the dialog, and with it the active list. Nested calls
    // finish in reverse order, so the last entry is the one pushed here.
    d = dialogOf(hwnd);
    if (d) d->active.pop_back();
    if (r) {
      if (msg == WM_PAINT && d) paintFrame(hwnd);   // a procedure that paints by itself still gets its frame
      if (returnsValueDirectly(msg)) return r;
      // For most messages a non-zero return only means handled; the actual answer is what the
      // procedure stored in DWLP_MSGRESULT.
      return IsWindow(hwnd) ? GetWindowLongPtr(hwnd, DWLP_MSGRESULT) : 0;
    }
    // FALSE here is an answer about the focus, not a request for default processing.
    if (msg == WM_INITDIALOG) return 0;
  }
  LRESULT result = defaultDialogProcessing(d, hwnd, msg, wParam, lParam);
  // Comes after the default processing, which still uses the record.
  if (msg == WM_DESTROY || msg == WM_NCDESTROY) forgetDialog(hwnd);
  return result;
}

HWND GetDlgItem(HWND dialog, int id) {
  thalos::detail::Window* d = thalos::detail::windowFromHandle(dialog);
  if (!d) return nullptr;
  // Searches direct children only and returns the first match. Ids also match on their low 16
  // bits, so -1 finds a control stored as 65535.
  for (thalos::detail::Window* c : d->children)
    if ((int)c->id == id || (WORD)c->id == (WORD)id) return c->handle;
  SetLastError(1421 /* ERROR_CONTROL_ID_NOT_FOUND */);
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  thalos::detail::Window* w = thalos::detail::windowFromHandle(control);
  if (!w || !w->parent) return 0;
  return (int)w->id;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  return SetWindowText(c, text ? text : "");
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int maxCount) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // Leaves an empty string, so callers that ignore the return value do not read stale text.
    if (buffer && maxCount > 0) buffer[0] = 0;
    return 0;
  }
  return (UINT)GetWindowText(c, buffer, maxCount);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text, "-2147483648", needs 12 bytes with its terminator.
  char text[16];
  if (isSigned)
    std::snprintf(text, sizeof text, "%d", (int)value);
  else
    std::snprintf(text, sizeof text, "%u", value);
  return SetDlgItemText(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Set first, so the early returns below report failure. Since 0 is also a valid number, only
  // this flag tells the two apart.
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  char buffer[64];
  int n = GetWindowText(c, buffer, sizeof buffer);
  if (n <= 0) return 0;
  // GetWindowText cuts the text at 63 characters, and a cut number could still look valid.
  if (GetWindowTextLength(c) >= (int)sizeof buffer) return 0;   // too long to be a number
  // Leading blanks, a sign only when signed, digits, then nothing more.
  const char* p = buffer;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  unsigned long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (unsigned)(*p - '0');
    // Tested after each digit, so value stays far below the 64-bit limit however many digits
    // follow.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (*p) return 0;
  if (isSigned) {
    if (!negative && value > (unsigned long long)INT_MAX) return 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (negative && value > (unsigned long long)INT_MAX + 1) return 0;
    if (translated) *translated = TRUE;
    // Negated in 64 bits, where 2147483648 cannot overflow. "-5" returns 0xFFFFFFFB, which the
    // caller casts back to int.
    return negative ? (UINT)(-(long long)value) : (UINT)value;
  }
  if (translated) *translated = TRUE;
  return (UINT)value;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control gives the same 0 as an unchecked button.
  if (!c) return 0;
  return (UINT)SendMessage(c, BM_GETCHECK, 0, 0);
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  return SendMessage(c, msg, wParam, lParam);
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  Dialog* d = dialogOf(dialog);
  if (!d || !rect) return FALSE;
  // Uses the same rounding as createDialog, so mapped positions line up with template controls.
  // With base units 6 and 13, 4 across gives 6 pixels and 8 down gives 13.
  rect->left = mulDiv(rect->left, d->baseX, 4);
  rect->right = mulDiv(rect->right, d->baseX, 4);
  rect->top = mulDiv(rect->top, d->baseY, 8);
  rect->bottom = mulDiv(rect->bottom, d->baseY, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // The units of the system font, as dialogs without a font of their own use.
  int bx = 8, by = 16;
  baseUnitsOf((HFONT)GetStockObject(SYSTEM_FONT), &bx, &by);
  // The horizontal unit is in the low word, the vertical one in the high word.
  return MAKELONG(bx, by);
}
