// The standard controls: "STATIC" (text, word-wrapped), "BUTTON" (push
// buttons, check boxes, radio buttons, group boxes) and "EDIT" (single-line
// with caret, selection and horizontal scrolling; multi-line word-wrapped).
// They paint in the classic grey three-dimensional look with GDI calls and
// talk to their parent with WM_COMMAND notifications.
#include "dialog/dialog_internal.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>

namespace thalos::dlg {
namespace {

// Sent by paintEdit for an enabled, editable edit; read-only and disabled edits ask with
// WM_CTLCOLORSTATIC instead.
constexpr UINT kCtlColorEdit = 0x0133;
// BM_GETSTATE ORs these two bits over the check value, which is 0 to 2, so they cannot collide:
// checked, pushed and focused gives 1 | 4 | 8 = 13.
constexpr LRESULT kPushed = 0x0004;   // BST_PUSHED
constexpr LRESULT kFocused = 0x0008;  // BST_FOCUS
constexpr int kCheckSize = 13;

// State kept beside the window for all three control classes. stateOf creates it on first use and
// WM_NCDESTROY drops it; the text itself lives in detail::Window.
struct Control {
  // Null until WM_SETFONT; fontFor then falls back to the stock GUI font, while WM_GETFONT reports
  // the null as it is. The handle is only stored, so whoever set it must keep the font alive while
  // the control uses it.
  HFONT font = nullptr;
  // Buttons.
  UINT check = BST_UNCHECKED;
  // The pressed look. The mouse, the space bar and BM_SETSTATE all write it, so it does not tell
  // by itself which of them is active.
  bool pushed = false;
  // True from button down to button up, even while the pointer is dragged off the control and
  // pushed is false.
  bool captured = false;
  // Lets the first space key-down count and the auto-repeated ones pass without effect.
  bool spaceDown = false;
  // Edits: selection as byte offsets (anchor and caret), horizontal scroll in pixels.
  size_t anchor = 0, caret = 0;
  // Distance the text is shifted left, kept within range by ensureCaretVisible; used by
  // single-line edits only.
  int scroll = 0;
  // Counted in characters, not bytes, and applied only to edits made by the user.
  size_t limit = 0x7FFFFFFE;
  bool dragging = false;
};

// The function-local static is built on the first call, so it does not depend on the
// initialisation order of other files.
std::unordered_map<HWND, std::unique_ptr<Control>>& controls() {
  static std::unordered_map<HWND, std::unique_ptr<Control>> c;
  return c;
}

// Never fails: an unknown handle gets a default entry. The reference outlives insertions for other
// controls, which uncheckGroupRadios relies on, and ends with forget or resetControls.
Control& stateOf(HWND h) {
  auto& slot = controls()[h];
  if (!slot) slot = std::make_unique<Control>();
  return *slot;
}

void forget(HWND h) { controls().erase(h); }

detail::Window* win(HWND h) { return detail::windowFromHandle(h); }
// Returns the window's live string, so replaceSelection edits the window text by assigning to it.
// For an unknown handle it hands out a shared string, emptied on each such call so that an earlier
// write does not show up in a later one.
std::string& textOf(HWND h) {
  static std::string empty;
  detail::Window* w = win(h);
  if (!w) {
    empty.clear();
    return empty;
  }
  return w->text;
}
// An unknown handle reads as style 0, that is, with no flag set.
DWORD styleOf(HWND h) {
  detail::Window* w = win(h);
  return w ? w->style : 0;
}
DWORD exStyleOf(HWND h) {
  detail::Window* w = win(h);
  return w ? w->exStyle : 0;
}

HFONT fontFor(HWND h) {
  Control& c = stateOf(h);
  return c.font ? c.font : (HFONT)GetStockObject(DEFAULT_GUI_FONT);
}

// SendMessage runs the parent's handler before returning. clickButton and replaceSelection
// therefore update their state first, so that the handler reads the new check state or text.
void notifyParent(HWND h, WORD code) {
  HWND parent = GetParent(h);
  if (parent) SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), (LPARAM)h);
}

// The background a parent asks for (a brush from WM_CTLCOLOR*), or the face colour.
void paintBackground(HWND h, HDC dc, const RECT& r, UINT ctlColorMsg, int defaultColour) {
  HWND parent = GetParent(h);
  // The parent's handler receives the dc and may change its colours, so callers set their text
  // colour after this call, or again if they had set it before.
  HBRUSH brush = parent ? (HBRUSH)SendMessage(parent, ctlColorMsg, (WPARAM)dc, (LPARAM)h) : nullptr;
  if (brush)
    FillRect(dc, &r, brush);
  else
    fillRect(dc, r, sysColour(defaultColour));
}

// Each window procedure calls this before its own switch and goes on only when handled comes back
// false; the return value has no meaning in that case.
LRESULT commonMessages(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_SETFONT:
      stateOf(h).font = (HFONT)wParam;
      // lParam is the sender's redraw flag, so a font set before the dialog is shown need not
      // cause a repaint.
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return (LRESULT)stateOf(h).font;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;   // painting covers what needs covering
    case WM_SETTEXT: {
      // The default handler stores the new text, so the repaint has to be requested after it.
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_NCDESTROY: {
      // The state is dropped last: a stateOf call made after forget would put a fresh entry back
      // into the map for a dying window.
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      forget(h);
      return r;
    }
    default:
      *handled = false;
      return 0;
  }
}

// ---------------------------------------------------------------------------
// STATIC
// ---------------------------------------------------------------------------
void paintStatic(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT r;
  GetClientRect(h, &r);
  const DWORD style = styleOf(h);
  // The low five bits of a static's style are one enumerated type, not separate flags, hence the
  // mask and the equality tests.
  const DWORD type = style & 0x1F;
  // A solid rectangle shows no text and does not ask the parent for a brush.
  if (type == SS_BLACKRECT) {
    fillRect(dc, r, sysColour(COLOR_WINDOWFRAME));
    EndPaint(h, &ps);
    return;
  }
  paintBackground(h, dc, r, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
  HGDIOBJ old = SelectObject(dc, fontFor(h));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, IsWindowEnabled(h) ? sysColour(COLOR_WINDOWTEXT) : sysColour(COLOR_GRAYTEXT));
  // The codes drawLines takes: 0 left, 1 centred, 2 right.
  const int align = type == SS_CENTER ? 1 : type == SS_RIGHT ? 2 : 0;
  // A static only one line high shows as much of its line as fits rather
  // than the first words of a wrapped text (faces wider than the one the
  // template was made for).
  const int lh = lineHeight(dc);
  // With a line height of 13, a control 25 pixels high keeps its text unwrapped and one of 26
  // wraps it. Types other than the three text ones never wrap.
  const bool wrap = (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) && r.bottom - r.top >= 2 * lh;
  auto lines = wrapText(dc, textOf(h), r.right - r.left, wrap);
  drawLines(dc, lines, r, align, lh);
  SelectObject(dc, old);
  EndPaint(h, &ps);
}

// ---------------------------------------------------------------------------
// BUTTON
// ---------------------------------------------------------------------------
DWORD buttonType(HWND h) { return styleOf(h) & BS_TYPEMASK; }
bool isCheck(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool isRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// Whether a push button is drawn as the default one: the focused push button
// is; when the focus is elsewhere, the dialog's default button is.
bool drawnAsDefault(HWND h) {
  Dialog* d = dialogOfControl(h);
  // Outside a dialog there is no default id to consult, so the button's own style decides.
  if (!d) return buttonType(h) == BS_DEFPUSHBUTTON;
  HWND focus = GetFocus();
  // Focus on another push button of the same dialog takes the heavy frame away from the default
  // button; focus on an edit or a check box leaves it there.
  if (focus && isPushButton(focus) && dialogOfControl(focus) == d) return focus == h;
  return d->defId != 0 && GetDlgCtrlID(h) == d->defId;
}

// Plots a 7 by 7 pattern. At an offset of 3 inside the 13-pixel box it is centred: 3 + 7 + 3 = 13.
void drawCheckMark(HDC dc, int x, int y, COLORREF c) {
  static const char* kMark[7] = {"......X", ".....XX", "X...XXX", "XX.XXX.", "XXXXX..", ".XXX...", "..X...."};
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col)
      if (kMark[row][col] == 'X') SetPixel(dc, x + col, y + row, c);
}

// Plots a 12 by 12 map whose letters pick system colours: S and D are the dark upper-left rim, H
// and L the light lower-right one, W the inside.
void drawRadio(HDC dc, int x, int y, bool checked, bool pushed) {
  static const char* kRing[12] = {"....SSSS....", "..SSDDDDSS..", ".SDDWWWWDDH.", ".SDWWWWWWLH.",
                                  "SDWWWWWWWWLH", "SDWWWWWWWWLH", "SDWWWWWWWWLH", "SDWWWWWWWWLH",
                                  ".SDWWWWWWLH.", ".SLLWWWWLLH.", "..HHLLLLHH..", "....HHHH...."};
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 12; ++col) {
      COLORREF c;
      switch (kRing[row][col]) {
        case 'S': c = sysColour(COLOR_BTNSHADOW); break;
        case 'D': c = sysColour(COLOR_3DDKSHADOW); break;
        case 'H': c = sysColour(COLOR_BTNHIGHLIGHT); break;
        case 'L': c = sysColour(COLOR_3DLIGHT); break;
        case 'W': c = pushed ? sysColour(COLOR_BTNFACE) : sysColour(COLOR_WINDOW); break;
        // Dots are skipped, so the background painted earlier stays visible around the round
        // shape.
        default: continue;
      }
      SetPixel(dc, x + col, y + row, c);
    }
  // The dot is 4 by 4 and starts at 4, which centres it in the 12-pixel ring.
  if (checked) {
    static const char* kDot[4] = {".XX.", "XXXX", "XXXX", ".XX."};
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        if (kDot[row][col] == 'X') SetPixel(dc, x + 4 + col, y + 4 + row, sysColour(COLOR_WINDOWTEXT));
  }
}

// One painter for three looks, chosen by type: group box, check or radio button, and push button
// for everything else. The font is selected before anything is measured, because lh and tw depend
// on it.
void paintButton(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  Control& c = stateOf(h);
  RECT r;
  GetClientRect(h, &r);
  const DWORD type = buttonType(h);
  const bool enabled = IsWindowEnabled(h);
  const bool focused = GetFocus() == h;
  const std::string& text = textOf(h);
  HGDIOBJ oldFont = SelectObject(dc, fontFor(h));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? sysColour(COLOR_BTNTEXT) : sysColour(COLOR_GRAYTEXT));
  const int lh = lineHeight(dc);
  const int tw = textWidth(dc, text);

  if (type == BS_GROUPBOX) {
    // An etched frame whose top line runs through the middle of the caption.
    RECT frame{r.left, r.top + lh / 2, r.right, r.bottom};
    etchedFrame(dc, frame);
    if (!text.empty()) {
      // Clears the frame line behind the caption, with two pixels to spare on each side. With
      // r.left 0 and a caption 40 wide, the strip runs from 6 to 50 and the text from 8 to 48; a
      // long caption stops at the right edge.
      RECT behind{r.left + 6, r.top, std::min((int)r.right, r.left + 8 + tw + 2), r.top + lh};
      paintBackground(h, dc, behind, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
      // Set again because the parent may have changed the dc's colour while answering
      // paintBackground.
      SetTextColor(dc, enabled ? sysColour(COLOR_BTNTEXT) : sysColour(COLOR_GRAYTEXT));
      TextOut(dc, r.left + 8, r.top, text.data(), (int)text.size());
    }
  } else if (isCheck(type) || isRadio(type)) {
    paintBackground(h, dc, r, WM_CTLCOLORSTATIC, COLOR_BTNFACE);   // as check boxes ask
    SetTextColor(dc, enabled ? sysColour(COLOR_BTNTEXT) : sysColour(COLOR_GRAYTEXT));
    const bool leftText = (styleOf(h) & BS_LEFTTEXT) != 0;
    const int size = isRadio(type) ? 12 : kCheckSize;
    // BS_LEFTTEXT moves the box or ring to the right edge and lets the text start at the left one.
    const int bx = leftText ? r.right - size : r.left;
    // Centres the box vertically: in a control 20 high, a 13-pixel box starts at (20 - 13) / 2 =
    // 3.
    const int by = r.top + (r.bottom - r.top - size) / 2;
    if (isRadio(type)) {
      // A disabled button borrows the pushed look, which turns the white inside to the face
      // colour.
      drawRadio(dc, bx, by, c.check == BST_CHECKED, c.pushed || !enabled);
    } else {
      RECT box{bx, by, bx + size, by + size};
      RECT inner{bx + 2, by + 2, bx + size - 2, by + size - 2};
      // The inside is inset by two pixels to leave room for the sunken edge drawn around it.
      fillRect(dc, inner, (c.pushed || !enabled) ? sysColour(COLOR_BTNFACE) : sysColour(COLOR_WINDOW));
      sunkenEdge(dc, box);
      if (c.check == BST_CHECKED)
        drawCheckMark(dc, bx + 3, by + 3, enabled ? sysColour(COLOR_WINDOWTEXT) : sysColour(COLOR_GRAYTEXT));
      else if (c.check == BST_INDETERMINATE)
        drawCheckMark(dc, bx + 3, by + 3, sysColour(COLOR_BTNSHADOW));
    }
    const int tx = leftText ? r.left : r.left + size + 4;
    const int ty = r.top + (r.bottom - r.top - lh) / 2;
    // With the text on the left, the clip ends two pixels before the box, so a long caption cannot
    // run over it.
    const int right = leftText ? bx - 2 : (int)r.right;
    IntersectClipRect(dc, r.left, r.top, right, r.bottom);
    if (!text.empty()) TextOut(dc, tx, ty, text.data(), (int)text.size());
    // The clip is lifted before the focus rectangle, which reaches one pixel beyond the text; fr
    // carries its own limits instead.
    SelectClipRgnNull(dc);
    if (focused && !text.empty()) {
      RECT fr{tx - 1, std::max((int)r.top, ty - 1), std::min(right, tx + tw + 1), std::min((int)r.bottom, ty + lh + 1)};
      dottedFocus(dc, fr);
    }
  } else {
    // Push buttons.
    fillRect(dc, r, sysColour(COLOR_BTNFACE));
    RECT e = r;
    const bool isDefault = drawnAsDefault(h);
    // The default frame takes the outermost pixel, and e shrinks by one so that the edge is drawn
    // inside it.
    if (isDefault) {
      frame2(dc, e, sysColour(COLOR_WINDOWFRAME), sysColour(COLOR_WINDOWFRAME));
      e.left++, e.top++, e.right--, e.bottom--;
    }
    if (c.pushed) {
      frame2(dc, e, sysColour(COLOR_BTNSHADOW), sysColour(COLOR_BTNSHADOW));
    } else {
      raisedEdge(dc, e);
    }
    // A pressed button moves its caption one pixel right and down. With a width of 75 and text 30
    // wide, tx is 22, or 23 when pressed.
    const int shift = c.pushed ? 1 : 0;
    const int tx = r.left + (r.right - r.left - tw) / 2 + shift;
    const int ty = r.top + (r.bottom - r.top - lh) / 2 + shift;
    IntersectClipRect(dc, e.left + 2, e.top + 2, e.right - 2, e.bottom - 2);
    if (!text.empty()) {
      if (!enabled) {
        // Disabled text: grey with a white shadow, as engraved.
        SetTextColor(dc, sysColour(COLOR_BTNHIGHLIGHT));
        TextOut(dc, tx + 1, ty + 1, text.data(), (int)text.size());
        SetTextColor(dc, sysColour(COLOR_GRAYTEXT));
      }
      // Drawn after the highlight copy, so that the grey text lies on top of its shadow.
      TextOut(dc, tx, ty, text.data(), (int)text.size());
    }
    SelectClipRgnNull(dc);
    if (focused) {
      // One pixel more on a default button, to make up for its extra outer frame.
      const int inset = isDefault ? 4 : 3;
      RECT fr{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
      dottedFocus(dc, fr);
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// Compares in lower case because window class names ignore case, so a class recorded as "Button"
// matches as well.
bool isButtonClass(detail::Window* w) {
  if (!w->cls) return false;
  std::string name = w->cls->name;
  for (char& ch : name) ch = (char)std::tolower((unsigned char)ch);
  return name == "button";
}

void uncheckGroupRadios(HWND h) {
  // The other automatic radio buttons of the same group (sibling controls
  // from one WS_GROUP to the next, in creation order) are cleared.
  detail::Window* w = win(h);
  if (!w || !w->parent) return;
  const std::vector<detail::Window*>& sibs = w->parent->children;
  int at = -1;
  for (int i = 0; i < (int)sibs.size(); ++i)
    if (sibs[i] == w) at = i;
  // Without a position among the siblings there is no group to walk.
  if (at < 0) return;
  // Walks back to the control that carries WS_GROUP, or to the first sibling. With WS_GROUP on
  // siblings 2 and 5, a button at 3 gets first = 2 and last = 4.
  int first = at;
  while (first > 0 && !(sibs[first]->style & WS_GROUP)) --first;
  // The control with the next WS_GROUP starts another group, so the walk stops just before it.
  int last = at;
  while (last + 1 < (int)sibs.size() && !(sibs[last + 1]->style & WS_GROUP)) ++last;
  for (int i = first; i <= last; ++i) {
    detail::Window* s = sibs[i];
    // Other controls may sit inside the group; the class test matters because the same style bits
    // mean something else in other classes.
    if (s == w || !isButtonClass(s) || (s->style & BS_TYPEMASK) != BS_AUTORADIOBUTTON) continue;
    Control& sc = stateOf(s->handle);
    // Only a button that really changes is repainted, and the parent gets no notification for it.
    if (sc.check) {
      sc.check = BST_UNCHECKED;
      InvalidateRect(s->handle, nullptr, TRUE);
    }
  }
}

// The single path for a completed click, whether from mouse, space bar or BM_CLICK. The automatic
// types change their own check state; the others only notify, leaving any change to the parent
// through BM_SETCHECK.
void clickButton(HWND h) {
  Control& c = stateOf(h);
  switch (buttonType(h)) {
    case BS_AUTOCHECKBOX: c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    // Cycles through unchecked, checked and indeterminate: 0, 1, 2 and back to 0.
    case BS_AUTO3STATE: c.check = (c.check + 1) % 3; break;
    case BS_AUTORADIOBUTTON:
      uncheckGroupRadios(h);
      c.check = BST_CHECKED;
      break;
    default: break;
  }
  InvalidateRect(h, nullptr, TRUE);
  notifyParent(h, BN_CLICKED);
}

bool pointInClient(HWND h, LPARAM lParam) {
  RECT r;
  GetClientRect(h, &r);
  // The signed extraction matters: during capture the pointer can be left of or above the control,
  // which gives negative coordinates.
  int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// ---------------------------------------------------------------------------
// EDIT
// ---------------------------------------------------------------------------
struct EditLayout {
  RECT inner;     // inside the border
  RECT format;    // where text goes
  int lineH;
  int textY;      // single line: top of the text
};

// The control's font must already be selected into dc, since the line height is measured there.
EditLayout editLayout(HWND h, HDC dc) {
  EditLayout l;
  GetClientRect(h, &l.inner);
  // The insets match the frames paintEdit draws: two pixels for the client edge, which takes
  // precedence, and one for a plain border.
  if (exStyleOf(h) & WS_EX_CLIENTEDGE) {
    l.inner.left += 2, l.inner.top += 2, l.inner.right -= 2, l.inner.bottom -= 2;
  } else if (styleOf(h) & WS_BORDER) {
    l.inner.left += 1, l.inner.top += 1, l.inner.right -= 1, l.inner.bottom -= 1;
  }
  l.format = l.inner;
  l.format.left += 1;
  l.format.right -= 1;
  l.lineH = lineHeight(dc);
  const int room = l.inner.bottom - l.inner.top;
  // Centres the line: a 20-pixel edit with a client edge has 16 inside, so a line height of 13
  // puts the text at 2 + 3 / 2 = 3. A font taller than the room starts at the top instead of above
  // it.
  l.textY = l.inner.top + std::max(0, (room - l.lineH) / 2);
  if (styleOf(h) & ES_MULTILINE) l.textY = l.inner.top;
  return l;
}

// The text as drawn and measured. A password edit yields one star per character, not per byte, so
// its length shows the number of characters.
std::string shownText(HWND h) {
  const std::string& t = textOf(h);
  if (!(styleOf(h) & ES_PASSWORD)) return t;
  std::string stars;
  for (size_t i = 0; i < t.size(); i = nextChar(t, i)) stars += '*';
  return stars;
}

// Byte offset in the shown text of byte offset i of the real text.
size_t shownOffset(HWND h, size_t i) {
  if (!(styleOf(h) & ES_PASSWORD)) return i;
  const std::string& t = textOf(h);
  size_t n = 0;
  for (size_t k = 0; k < i && k < t.size(); k = nextChar(t, k)) ++n;
  return n;
}

size_t charCount(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i = nextChar(s, i)) ++n;
  return n;
}
// Inverse of charCount on a prefix. A count of zero or less gives 0, and one past the end gives
// the text's size.
size_t byteOfChar(const std::string& s, long long n) {
  size_t i = 0;
  while (n-- > 0 && i < s.size()) i = nextChar(s, i);
  return i;
}

int alignOffset(HWND h, HDC dc, const EditLayout& l) {
  // Single-line centred or right-aligned text, while it fits.
  const DWORD style = styleOf(h);
  const int width = textWidth(dc, shownText(h));
  const int room = l.format.right - l.format.left;
  // Text that fills the room starts at the left, and the scroll position alone places it.
  if (width >= room) return 0;
  if (style & ES_CENTER) return (room - width) / 2;
  // The spare pixel is for the caret: with room 100 and width 40 the text starts at 59, and a
  // caret after it stands at 99, the last column.
  if (style & ES_RIGHT) return room - width - 1;
  return 0;
}

// Adjusts the scroll by the least amount that shows the caret. It must run after each change of
// text or caret, because painting and hit testing use the stored value.
void ensureCaretVisible(HWND h) {
  if (styleOf(h) & ES_MULTILINE) return;
  HDC dc = GetDC(h);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, fontFor(h));
  Control& c = stateOf(h);
  EditLayout l = editLayout(h, dc);
  const std::string shown = shownText(h);
  const int room = std::max(1, (int)(l.format.right - l.format.left));
  const int caretX = textWidth(dc, shown.substr(0, shownOffset(h, c.caret)));
  const int total = textWidth(dc, shown);
  if (caretX < c.scroll) c.scroll = caretX;
  // With room 100 and the caret at 150, scroll becomes 51 and the caret lands on column 99.
  if (caretX > c.scroll + room - 1) c.scroll = caretX - room + 1;
  // Pulls the text back after a deletion, so that no needless gap stays at the right: if the total
  // width falls to 80, the largest scroll allowed is 0.
  const int maxScroll = std::max(0, total - room + 1);
  if (c.scroll > maxScroll) c.scroll = maxScroll;
  if (c.scroll < 0) c.scroll = 0;
  SelectObject(dc, old);
  ReleaseDC(h, dc);
}

void paintEdit(HWND h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  Control& c = stateOf(h);
  const DWORD style = styleOf(h);
  const bool enabled = IsWindowEnabled(h);
  const bool readOnly = (style & ES_READONLY) != 0;
  const bool focused = GetFocus() == h;
  RECT r;
  GetClientRect(h, &r);
  // Has to come before editLayout, which measures the line height with the selected font.
  HGDIOBJ oldFont = SelectObject(dc, fontFor(h));
  EditLayout l = editLayout(h, dc);
  // Editable edits are white; read-only and disabled ones show the face colour.
  if (readOnly || !enabled)
    paintBackground(h, dc, l.inner, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
  else
    paintBackground(h, dc, l.inner, kCtlColorEdit, COLOR_WINDOW);
  if (exStyleOf(h) & WS_EX_CLIENTEDGE)
    sunkenEdge(dc, r);
  else if (style & WS_BORDER)
    frame2(dc, r, sysColour(COLOR_WINDOWFRAME), sysColour(COLOR_WINDOWFRAME));
  SetBkMode(dc, TRANSPARENT);
  const COLORREF textColour = enabled ? sysColour(COLOR_WINDOWTEXT) : sysColour(COLOR_GRAYTEXT);
  SetTextColor(dc, textColour);
  // Scrolled text starts left of the field and may end right of it; the clip keeps it off the
  // border.
  IntersectClipRect(dc, l.inner.left, l.inner.top, l.inner.right, l.inner.bottom);
  const std::string shown = shownText(h);

  if (style & ES_MULTILINE) {
    const int align = (style & ES_CENTER) ? 1 : (style & ES_RIGHT) ? 2 : 0;
    auto lines = wrapText(dc, shown, l.format.right - l.format.left, true);
    drawLines(dc, lines, l.format, align, l.lineH);
    if (focused && !readOnly && shown.empty()) vline(dc, l.format.left, l.textY, l.textY + l.lineH, textColour);
  } else {
    // offsetAtX computes the same origin. The two must stay alike, or clicks would land on other
    // characters than those drawn.
    const int x0 = l.format.left - c.scroll + alignOffset(h, dc, l);
    if (!shown.empty()) TextOut(dc, x0, l.textY, shown.data(), (int)shown.size());
    // The caret may stand before the anchor, so the ends are sorted, then converted to offsets in
    // the shown text.
    size_t a = shownOffset(h, std::min(c.anchor, c.caret)), b = shownOffset(h, std::max(c.anchor, c.caret));
    // An edit without focus hides its selection unless ES_NOHIDESEL asks to keep it.
    if (a != b && (focused || (style & ES_NOHIDESEL))) {
      const int xa = x0 + textWidth(dc, shown.substr(0, a));
      const int xb = x0 + textWidth(dc, shown.substr(0, b));
      RECT sel{xa, l.textY, xb, l.textY + l.lineH};
      fillRect(dc, sel, sysColour(COLOR_HIGHLIGHT));
      SetTextColor(dc, sysColour(COLOR_HIGHLIGHTTEXT));
      // The selected part is drawn a second time over the highlight bar, which has covered the
      // first drawing.
      std::string part = shown.substr(a, b - a);
      TextOut(dc, xa, l.textY, part.data(), (int)part.size());
      SetTextColor(dc, textColour);
    }
    if (focused) {
      // A steady caret, one pixel wide, at the caret's end of the selection.
      const int xc = x0 + textWidth(dc, shown.substr(0, shownOffset(h, c.caret)));
      // Held to the last column of the field, so a caret at its right end stays visible.
      vline(dc, std::min(xc, (int)l.format.right - 1), l.textY, l.textY + l.lineH, textColour);
    }
  }
  SelectClipRgnNull(dc);
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// Byte offset of the character boundary nearest to client x.
size_t offsetAtX(HWND h, int x) {
  HDC dc = GetDC(h);
  if (!dc) return 0;
  HGDIOBJ old = SelectObject(dc, fontFor(h));
  EditLayout l = editLayout(h, dc);
  Control& c = stateOf(h);
  const std::string& t = textOf(h);
  const std::string shown = shownText(h);
  const int x0 = l.format.left - c.scroll + alignOffset(h, dc, l);
  size_t best = 0;
  // Larger than any distance on screen, so the first boundary always replaces it.
  int bestDist = 1 << 30;
  // Tests the boundary after the last character too, hence the exit at the bottom of the loop.
  // With boundaries at 0, 8 and 16, x = 5 picks the one at 8; on a tie the earlier one stays.
  for (size_t i = 0;; i = nextChar(t, i)) {
    int xi = x0 + textWidth(dc, shown.substr(0, shownOffset(h, i)));
    int d = std::abs(xi - x);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
    if (i >= t.size()) break;
  }
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return best;
}

// Used to refuse typing into an edit without ES_AUTOHSCROLL once its width is full. Scrolling and
// multi-line edits accept any width.
bool fitsWithoutScroll(HWND h, const std::string& candidate) {
  const DWORD style = styleOf(h);
  if ((style & ES_AUTOHSCROLL) || (style & ES_MULTILINE)) return true;
  HDC dc = GetDC(h);
  if (!dc) return true;
  HGDIOBJ old = SelectObject(dc, fontFor(h));
  EditLayout l = editLayout(h, dc);
  std::string shown = candidate;
  // The candidate is not the window's text yet, so shownText cannot mask it and the stars are made
  // here.
  if (style & ES_PASSWORD) shown.assign(charCount(candidate), '*');
  // Leaves one column free for the caret.
  bool fits = textWidth(dc, shown) <= l.format.right - l.format.left - 1;
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return fits;
}

// Replaces the selection with text; false (and a beep) when the limit or the
// width of a non-scrolling edit refuses it.
bool replaceSelection(HWND h, const std::string& insert, bool userEdit) {
  Control& c = stateOf(h);
  std::string& t = textOf(h);
  size_t a = std::min(c.anchor, c.caret), b = std::max(c.anchor, c.caret);
  // The stored offsets are cut to the present length, since substr throws when its start lies past
  // the end.
  a = std::min(a, t.size());
  b = std::min(b, t.size());
  // Built apart from the live text, so a refusal leaves the text as it was.
  std::string candidate = t.substr(0, a) + insert + t.substr(b);
  // EM_REPLACESEL passes userEdit as false and so skips both the limit and the width test.
  if (userEdit && (charCount(candidate) > c.limit || !fitsWithoutScroll(h, candidate))) {
    MessageBeep(0);
    return false;
  }
  t = candidate;
  // The selection collapses behind the inserted text: replacing bytes 1 to 3 of "hello" with "X"
  // gives "hXlo" with the caret at 2.
  c.anchor = c.caret = a + insert.size();
  ensureCaretVisible(h);
  InvalidateRect(h, nullptr, TRUE);
  notifyParent(h, EN_CHANGE);
  return true;
}

// Expects a byte offset on a character boundary; only the upper end is checked. With extend the
// anchor stays, so the selection spans from it to the new caret.
void moveCaret(HWND h, size_t to, bool extend) {
  Control& c = stateOf(h);
  c.caret = std::min(to, textOf(h).size());
  if (!extend) c.anchor = c.caret;
  ensureCaretVisible(h);
  InvalidateRect(h, nullptr, TRUE);
}

LRESULT editKeyDown(HWND h, WPARAM key) {
  Control& c = stateOf(h);
  const std::string& t = textOf(h);
  // GetKeyState sets the high bit of a signed short while the key is down, which makes the value
  // negative.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool hasSel = c.anchor != c.caret;
  switch (key) {
    case VK_LEFT:
      // Without Shift, an arrow key first collapses the selection to its near end instead of
      // stepping one character from the caret.
      if (hasSel && !shift) moveCaret(h, std::min(c.anchor, c.caret), false);
      else moveCaret(h, prevChar(t, c.caret), shift);
      break;
    case VK_RIGHT:
      if (hasSel && !shift) moveCaret(h, std::max(c.anchor, c.caret), false);
      else moveCaret(h, nextChar(t, c.caret), shift);
      break;
    case VK_HOME: moveCaret(h, 0, shift); break;
    case VK_END: moveCaret(h, t.size(), shift); break;
    case VK_DELETE:
      // A read-only edit still moves its caret and selects; only deletion stops here.
      if (styleOf(h) & ES_READONLY) break;
      if (!hasSel) {
        if (c.caret >= t.size()) break;
        // Selects the character after the caret, so that replacing the selection with nothing
        // deletes it.
        c.anchor = c.caret;
        c.caret = nextChar(t, c.caret);
      }
      replaceSelection(h, "", true);
      break;
    default: break;
  }
  return 0;
}

LRESULT editChar(HWND h, WPARAM ch) {
  const DWORD style = styleOf(h);
  if (style & ES_READONLY) return 0;
  Control& c = stateOf(h);
  const std::string& t = textOf(h);
  // Backspace is itself a control character, so it must be handled before the test that drops
  // those.
  if (ch == VK_BACK) {
    if (c.anchor == c.caret) {
      if (c.caret == 0) return 0;
      // Mirrors the Delete key: the character before the caret is selected and then replaced with
      // nothing.
      c.anchor = prevChar(t, c.caret);
    }
    replaceSelection(h, "", true);
    return 0;
  }
  if (ch < 0x20 || ch == 0x7F) return 0;   // other control characters
  if (ch == '\r' || ch == '\n') return 0;
  if ((style & ES_NUMBER) && (ch < '0' || ch > '9')) {
    MessageBeep(0);
    return 0;
  }
  uint32_t cp = (uint32_t)ch;
  // Case conversion covers ASCII only; other characters go in as typed.
  if (cp < 0x80) {
    if (style & ES_UPPERCASE) cp = (uint32_t)std::toupper((int)cp);
    if (style & ES_LOWERCASE) cp = (uint32_t)std::tolower((int)cp);
  }
  std::string s;
  appendUtf8(s, cp);
  // An empty string would delete the selection without inserting anything, so it is not passed on.
  if (!s.empty()) replaceSelection(h, s, true);
  return 0;
}

}  // namespace

// Drops all stored state but no windows or fonts; a control still alive starts again from the
// defaults at its next message.
void resetControls() { controls().clear(); }

LRESULT CALLBACK staticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool handled;
  LRESULT r = commonMessages(h, msg, wParam, lParam, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_PAINT: paintStatic(h); return 0;
    // Without SS_NOTIFY the label is transparent to the mouse, so clicks reach the window beneath
    // it.
    case WM_NCHITTEST: return (styleOf(h) & 0x0100 /* SS_NOTIFY */) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool handled;
  LRESULT r = commonMessages(h, msg, wParam, lParam, &handled);
  if (handled) return r;
  const DWORD type = buttonType(h);
  switch (msg) {
    case WM_PAINT: paintButton(h); return 0;
    case WM_NCHITTEST:
      // A group box surrounds other controls, so it lets the mouse through to what lies below.
      if (type == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProc(h, msg, wParam, lParam);
    // The answer tells the dialog's keyboard handling what kind of button this is; a group box
    // answers as a static.
    case WM_GETDLGCODE:
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      if (isRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double-click; treating it as a press makes
    // both clicks count.
    case WM_LBUTTONDBLCLK: {
      if (type == BS_GROUPBOX) return 0;
      Control& c = stateOf(h);
      if (GetFocus() != h) SetFocus(h);
      // SetFocus runs focus handlers, the parent's among them, and one of them may destroy this
      // window. The reference c must not be used in that case.
      if (!IsWindow(h)) return 0;
      // Capture brings the moves and the release here even when the pointer has left the control.
      SetCapture(h);
      c.captured = true;
      c.pushed = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      Control& c = stateOf(h);
      if (c.captured) {
        bool inside = pointInClient(h, lParam);
        // Dragging off the button lifts it and dragging back presses it again; repainting happens
        // only at the crossing.
        if (inside != c.pushed) {
          c.pushed = inside;
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      Control& c = stateOf(h);
      // Ignores a release whose press did not begin on this button.
      if (!c.captured) return 0;
      c.captured = false;
      if (GetCapture() == h) ReleaseCapture();
      bool click = c.pushed && pointInClient(h, lParam);
      c.pushed = false;
      InvalidateRect(h, nullptr, TRUE);
      // Comes last, after the pressed state is cleared, because the parent's handler runs inside
      // this call and may open a dialog or destroy the button.
      if (click) clickButton(h);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && type != BS_GROUPBOX) {
        Control& c = stateOf(h);
        if (!c.spaceDown) {
          c.spaceDown = true;
          c.pushed = true;
          InvalidateRect(h, nullptr, TRUE);
        }
        return 0;
      }
      return DefWindowProc(h, msg, wParam, lParam);
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        Control& c = stateOf(h);
        // A key-up counts only if its key-down arrived here and the focus has not left since, as
        // WM_KILLFOCUS clears spaceDown.
        if (c.spaceDown) {
          c.spaceDown = false;
          c.pushed = false;
          InvalidateRect(h, nullptr, TRUE);
          clickButton(h);
        }
        return 0;
      }
      return DefWindowProc(h, msg, wParam, lParam);
    case WM_CHAR:
      return 0;   // Space acts on key down and up; its character is not typed anywhere
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, TRUE);
      controlFocusChanged(h);
      return 0;
    // Losing the focus cancels a press in progress, by mouse or by key, without a click.
    case WM_KILLFOCUS: {
      Control& c = stateOf(h);
      c.spaceDown = false;
      c.pushed = false;
      if (c.captured && GetCapture() == h) ReleaseCapture();
      c.captured = false;
      InvalidateRect(h, nullptr, TRUE);
      controlFocusChanged(h);
      return 0;
    }
    case BM_GETCHECK: return stateOf(h).check;
    case BM_SETCHECK: {
      Control& c = stateOf(h);
      UINT v = (UINT)wParam;
      // Values above 2 count as checked, and so does indeterminate on a button that has only two
      // states.
      if (v > BST_INDETERMINATE) v = BST_CHECKED;
      if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
      if (c.check != v) {
        c.check = v;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    }
    case BM_GETSTATE: {
      Control& c = stateOf(h);
      return (LRESULT)c.check | (c.pushed ? kPushed : 0) | (GetFocus() == h ? kFocused : 0);
    }
    case BM_SETSTATE:
      // Changes the look only; no click or notification follows.
      stateOf(h).pushed = wParam != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // Clicks at once, without the pressed look or a change of focus; a disabled button ignores
      // it.
      if (IsWindowEnabled(h)) clickButton(h);
      return 0;
    case BM_SETSTYLE: {
      LONG style = GetWindowLong(h, GWL_STYLE);
      // Only the low 16 bits belong to the button class. The high word holds general window flags
      // such as WS_VISIBLE and WS_GROUP and must survive.
      style = (style & ~0xFFFF) | (LONG)(wParam & 0xFFFF);
      SetWindowLong(h, GWL_STYLE, style);
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    default:
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK editProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Caught before commonMessages because the old caret, anchor and scroll belong to the replaced
  // text. No EN_CHANGE is sent on this path.
  if (msg == WM_SETTEXT) {
    LRESULT r = DefWindowProc(h, msg, wParam, lParam);
    Control& c = stateOf(h);
    c.anchor = c.caret = 0;
    c.scroll = 0;
    InvalidateRect(h, nullptr, TRUE);
    return r;
  }
  bool handled;
  LRESULT r = commonMessages(h, msg, wParam, lParam, &handled);
  if (handled) return r;
  switch (msg) {
    case WM_PAINT: paintEdit(h); return 0;
    case WM_GETDLGCODE: {
      // Claiming the arrow keys keeps the dialog from using them to move between controls.
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const DWORD style = styleOf(h);
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN) && !(style & ES_READONLY)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_KEYDOWN: return editKeyDown(h, wParam);
    case WM_CHAR: return editChar(h, wParam);
    case WM_LBUTTONDOWN: {
      if (GetFocus() != h) SetFocus(h);
      // As with buttons, a focus handler may have destroyed the window, so the state is fetched
      // only after this test.
      if (!IsWindow(h)) return 0;
      Control& c = stateOf(h);
      size_t at = offsetAtX(h, GET_X_LPARAM(lParam));
      // A Shift-click keeps the anchor and extends the selection to the clicked boundary.
      moveCaret(h, at, (wParam & MK_SHIFT) != 0);
      c.dragging = true;
      SetCapture(h);
      return 0;
    }
    case WM_MOUSEMOVE: {
      Control& c = stateOf(h);
      // The anchor stays where the press put it. As moveCaret also scrolls, dragging past an edge
      // brings hidden text into view.
      if (c.dragging) moveCaret(h, offsetAtX(h, GET_X_LPARAM(lParam)), true);
      return 0;
    }
    case WM_LBUTTONUP: {
      Control& c = stateOf(h);
      if (c.dragging) {
        c.dragging = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, TRUE);
      ensureCaretVisible(h);
      notifyParent(h, EN_SETFOCUS);
      controlFocusChanged(h);
      return 0;
    case WM_KILLFOCUS: {
      Control& c = stateOf(h);
      if (c.dragging && GetCapture() == h) ReleaseCapture();
      c.dragging = false;
      InvalidateRect(h, nullptr, TRUE);
      notifyParent(h, EN_KILLFOCUS);
      controlFocusChanged(h);
      return 0;
    }
    case EM_SETSEL: {
      Control& c = stateOf(h);
      const std::string& t = textOf(h);
      // The casts through int bring back the sign of a -1 sent as a 32-bit value.
      const long long start = (long long)(int)wParam, end = (long long)(int)lParam;
      if (start < 0) {
        c.anchor = c.caret;   // deselects, the caret stays
      } else {
        c.anchor = byteOfChar(t, start);
        // Positions arrive in characters and are stored in bytes. Start 0 with end -1 selects
        // everything.
        c.caret = end < 0 ? t.size() : byteOfChar(t, end);
      }
      ensureCaretVisible(h);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case EM_GETSEL: {
      Control& c = stateOf(h);
      const std::string& t = textOf(h);
      // Reports the ends in order, in characters, whichever side the caret is on.
      DWORD a = (DWORD)charCount(t.substr(0, std::min(c.anchor, c.caret)));
      DWORD b = (DWORD)charCount(t.substr(0, std::max(c.anchor, c.caret)));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
      // The packed result has 16 bits for each end, so larger values are capped there; the two
      // output pointers get them in full.
      return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_REPLACESEL:
      // A null pointer counts as empty text, which deletes the selection.
      replaceSelection(h, lParam ? reinterpret_cast<const char*>(lParam) : "", false);
      return 0;
    case EM_LIMITTEXT:
      // Zero restores the default limit. Text already longer than the new limit is not cut.
      stateOf(h).limit = wParam ? (size_t)wParam : 0x7FFFFFFE;
      return 0;
    default:
      return DefWindowProc(h, msg, wParam, lParam);
  }
}

void registerControlClasses() {
  struct Def {
    const char* name;
    WNDPROC proc;
    LPCSTR cursor;
  } defs[] = {{"STATIC", staticProc, IDC_ARROW}, {"BUTTON", buttonProc, IDC_ARROW}, {"EDIT", editProc, IDC_IBEAM}};
  for (const Def& d : defs) {
    WNDCLASS wc{};
    // A class already registered is left alone, so calling this again changes nothing.
    if (GetClassInfo(nullptr, d.name, &wc)) continue;
    wc.style = CS_PARENTDC;
    wc.lpfnWndProc = d.proc;
    wc.hCursor = LoadCursor(nullptr, d.cursor);
    wc.lpszClassName = d.name;
    RegisterClass(&wc);
  }
}

}  // namespace thalos::dlg
