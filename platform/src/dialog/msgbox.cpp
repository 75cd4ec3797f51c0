// MessageBox: a modal dialog sized to its text, with an icon and its
// buttons, centred on the screen. Without a display the text also goes to
// stderr, so that a user at a terminal sees why a program stopped.
#include "dialog/dialog_internal.h"
#include "platform/harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace thalos::dlg {
namespace {

std::vector<harness::MessageBoxCall>& calls() {
  static std::vector<harness::MessageBoxCall> c;
  return c;
}

struct Box {
  std::string text;
  std::string caption;
  UINT type = 0;
};

struct ButtonDef {
  int id;
  const char* label;
};

std::vector<ButtonDef> buttonsFor(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case 2: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};   // MB_ABORTRETRYIGNORE
    case 3: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};              // MB_YESNOCANCEL
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case 5: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};                        // MB_RETRYCANCEL
    default: return {{IDOK, "OK"}};
  }
}

char iconFor(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND: return 'H';
    case MB_ICONQUESTION: return 'Q';
    case MB_ICONEXCLAMATION: return 'E';
    case MB_ICONASTERISK: return 'A';
    default: return 0;
  }
}

// Buttons show their labels without the mnemonic marks.
std::string label(const char* s) {
  std::string out;
  for (; *s; ++s)
    if (*s != '&') out += *s;
  return out;
}

// What Escape and closing the box give: Cancel when there is one, OK for a
// box with only OK; boxes without either (Yes/No, Abort/Retry/Ignore) ignore
// Escape but close with their last button when the layer closes everything.
int cancelResult(UINT type, bool closing) {
  auto buttons = buttonsFor(type);
  for (auto& b : buttons)
    if (b.id == IDCANCEL) return IDCANCEL;
  if (buttons.size() == 1) return buttons[0].id;
  return closing ? buttons.back().id : 0;
}

void layOut(HWND dlg, Dialog* d, const Box& box) {
  HDC dc = GetDC(dlg);
  HGDIOBJ old = SelectObject(dc, d->font);
  const int bx = d->baseX, by = d->baseY;
  const int margin = bx * 2;   // about 12 pixels with the usual font
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const char icon = iconFor(box.type);
  const int iconSize = icon ? 32 : 0;
  const int maxText = std::max(120, std::min(sw * 5 / 8, sw - 3 * margin - iconSize - 40));
  auto lines = wrapText(dc, box.text, maxText, true);
  const int lh = lineHeight(dc);
  int textW = 0;
  for (auto& l : lines) textW = std::max(textW, textWidth(dc, l));
  const int textH = (int)lines.size() * lh;
  SelectObject(dc, old);
  HFONT bold = createDialogFont("MS Sans Serif", 8, true);
  old = SelectObject(dc, bold);
  const int captionW = textWidth(dc, box.caption) + 40;
  SelectObject(dc, old);
  DeleteObject(bold);
  ReleaseDC(dlg, dc);

  const auto buttons = buttonsFor(box.type);
  const int btnW = (50 * bx + 2) / 4, btnH = (14 * by + 4) / 8, gap = bx;
  const int rowW = (int)buttons.size() * btnW + ((int)buttons.size() - 1) * gap;
  const int textLeft = margin + (icon ? iconSize + margin : 0);
  const int contentH = std::max(iconSize, textH);
  const int textTop = margin + (contentH - textH) / 2;
  int clientW = std::max({textLeft + textW + margin, rowW + 2 * margin, captionW});
  clientW = std::min(clientW, sw);
  const int buttonsTop = margin + contentH + margin;
  const int clientH = buttonsTop + btnH + margin;

  if (icon) {
    d->icon = icon;
    d->iconRect = RECT{margin, margin + (contentH - iconSize) / 2, margin + iconSize,
                       margin + (contentH - iconSize) / 2 + iconSize};
  }
  HINSTANCE inst = (HINSTANCE)GetWindowLongPtr(dlg, GWL_HINSTANCE);
  HWND text = CreateWindowEx(0, "STATIC", box.text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textLeft,
                             textTop, textW + 1, textH, dlg, (HMENU)(intptr_t)0xFFFF, inst, nullptr);
  if (text) {
    SendMessage(text, WM_SETFONT, (WPARAM)d->font, FALSE);
    addDialogControl(dlg, text);
  }
  const int defIndex = std::min((int)buttons.size() - 1, (int)((box.type >> 8) & 0xF));
  int x = (clientW - rowW) / 2;
  HWND focus = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const bool isDef = (int)i == defIndex;
    HWND b = CreateWindowEx(0, "BUTTON", label(buttons[i].label).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                                (isDef ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                            x, buttonsTop, btnW, btnH, dlg, (HMENU)(intptr_t)buttons[i].id, inst, nullptr);
    if (b) {
      SendMessage(b, WM_SETFONT, (WPARAM)d->font, FALSE);
      addDialogControl(dlg, b);
      if (isDef) {
        focus = b;
        d->defId = buttons[i].id;
      }
    }
    x += btnW + gap;
  }
  RECT wr{0, 0, clientW, clientH};
  AdjustWindowRectEx(&wr, GetWindowLong(dlg, GWL_STYLE), FALSE, GetWindowLong(dlg, GWL_EXSTYLE));
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  SetWindowPos(dlg, nullptr, std::max(0, (sw - w) / 2), std::max(0, (sh - h) / 2), w, h,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (focus) SetFocus(focus);
}

INT_PTR CALLBACK messageBoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      const Box* box = reinterpret_cast<const Box*>(lParam);
      Dialog* d = dialogOf(dlg);
      if (d && box) {
        layOut(dlg, d, *box);
        SetWindowLongPtr(dlg, DWLP_USER, (LONG_PTR)box->type);
      }
      return FALSE;   // the focus is on the default button already
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const UINT type = (UINT)GetWindowLongPtr(dlg, DWLP_USER);
      if (id == IDCANCEL && !GetDlgItem(dlg, IDCANCEL)) {
        // Escape: only boxes with Cancel or with OK alone close on it.
        int r = cancelResult(type, false);
        if (r) EndDialog(dlg, r);
        return TRUE;
      }
      if (GetDlgItem(dlg, id)) EndDialog(dlg, id);
      return TRUE;
    }
    case WM_CLOSE: {
      const UINT type = (UINT)GetWindowLongPtr(dlg, DWLP_USER);
      EndDialog(dlg, cancelResult(type, true));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void putPixel(uint32_t* px, int x, int y, uint32_t rgb) {
  if (x >= 0 && x < 32 && y >= 0 && y < 32) px[y * 32 + x] = rgb;
}

}  // namespace

void resetMessageBoxes() { calls().clear(); }

// The four icons, 32 x 32, drawn from simple shapes: a red stop disc with a
// white cross, a yellow warning triangle with a black exclamation mark, and
// blue discs with a white "i" or "?".
void drawMessageBoxIcon(HDC dc, char kind, int x0, int y0) {
  void* bits = nullptr;
  HBITMAP bmp = createDib32(32, 32, &bits);
  if (!bmp) return;
  uint32_t* px = static_cast<uint32_t*>(bits);
  const uint32_t face = sysRgb(COLOR_BTNFACE);
  for (int i = 0; i < 32 * 32; ++i) px[i] = face;
  const uint32_t white = 0xFFFFFF, black = 0x000000;
  auto disc = [&](uint32_t fill) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        double dx = x + 0.5 - 16, dy = y + 0.5 - 16, r = std::sqrt(dx * dx + dy * dy);
        if (r <= 14.0) putPixel(px, x, y, fill);
        else if (r <= 15.2) putPixel(px, x, y, black);
      }
  };
  auto block = [&](int x, int y, int w, int h, uint32_t c) {
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) putPixel(px, x + i, y + j, c);
  };
  switch (kind) {
    case 'H':
      disc(0xFF0000);
      for (int i = 0; i < 13; ++i)
        for (int t = -1; t <= 1; ++t) {
          putPixel(px, 10 + i + t, 10 + i, white);
          putPixel(px, 22 - i + t, 10 + i, white);
        }
      break;
    case 'E':
      for (int y = 2; y < 30; ++y) {
        // Width grows from the apex at the top to the base.
        double half = (y - 2) * 14.5 / 27.0;
        for (int x = 0; x < 32; ++x) {
          double d = std::fabs(x + 0.5 - 16);
          if (d <= half - 1.2 && y < 29) putPixel(px, x, y, 0xFFFF00);
          else if (d <= half + 0.3) putPixel(px, x, y, black);
        }
      }
      block(15, 10, 3, 11, black);
      block(15, 23, 3, 3, black);
      break;
    case 'A':
      disc(0x0000FF);
      block(14, 7, 4, 4, white);
      block(14, 13, 4, 12, white);
      block(12, 13, 2, 2, white);
      block(12, 23, 8, 2, white);
      break;
    case 'Q': {
      disc(0x0000FF);
      // A question mark from blocks: the hook, the stem and the dot.
      block(12, 7, 8, 3, white);
      block(10, 9, 3, 4, white);
      block(19, 9, 3, 6, white);
      block(16, 14, 4, 3, white);
      block(15, 16, 3, 4, white);
      block(15, 22, 3, 3, white);
      break;
    }
    default:
      break;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(dc, x0, y0, 32, 32, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bmp);
}

}  // namespace thalos::dlg

namespace thalos::harness {
const std::vector<MessageBoxCall>& messageBoxCalls() { return dlg::calls(); }
}  // namespace thalos::harness

using namespace thalos::dlg;

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  Box box;
  box.text = text ? text : "";
  box.caption = caption ? caption : "Error";
  box.type = type;
  calls().push_back({box.text, box.caption, type});
  if (thalos::detail::backend().headless()) {
    std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    std::fflush(stderr);
  }
  static const DialogTemplate tmpl = {
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
      0, 0, 0, 60, 30, "", "MS Sans Serif", 8, nullptr, 0,
  };
  DialogTemplate t = tmpl;
  t.caption = box.caption.c_str();
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) t.exStyle |= WS_EX_TOPMOST;
  // A box must not open hidden behind the program's own topmost windows
  // (a full-screen saver that failed to start, say).
  for (thalos::detail::Window* w : thalos::detail::topLevelWindowsBottomToTop())
    if (w->visible && !w->foreign && (w->exStyle & WS_EX_TOPMOST)) t.exStyle |= WS_EX_TOPMOST;
  HWND top = nullptr;
  if (thalos::detail::Window* w = thalos::detail::windowFromHandle(owner)) top = thalos::detail::topLevelOf(w)->handle;
  HWND dlg = createDialog(&t, top, messageBoxProc, (LPARAM)&box, true, GetModuleHandle(nullptr));
  if (!dlg) return 0;
  INT_PTR r = runModal(dlg, top);
  return (int)r;
}
