// Private to the dialog manager: dialog records, the control classes, and
// the drawing helpers for the classic grey three-dimensional look.
#pragma once

#include "internal.h"

#include <string>
#include <vector>

namespace thalos::dlg {

// The window class of dialogs (the name Windows uses for its own).
inline constexpr const char* kDialogClass = "#32770";

// Control classes; registered by resetDialogs and again on first use.
void registerControlClasses();
LRESULT CALLBACK staticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK buttonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK editProc(HWND, UINT, WPARAM, LPARAM);
void resetControls();

// Dialog records -------------------------------------------------------------
struct Dialog {
  HWND hwnd = nullptr;
  DLGPROC proc = nullptr;
  HFONT font = nullptr;
  bool ownsFont = false;
  int baseX = 6, baseY = 13;       // dialog base units of its font, in pixels
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  HWND focusSaved = nullptr;       // the control that had the focus when the dialog lost it
  int defId = 0;                   // 0: none (Enter then gives IDOK)
  bool hasDefId = false;           // DM_SETDEFID was used (otherwise a BS_DEFPUSHBUTTON or IDOK)
  struct Active {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Active&) const = default;
  };
  std::vector<Active> active;      // messages the dialog procedure is handling now
  // Message boxes: icon kind drawn beside the text ('H'and, 'E'xclamation, 'A'sterisk, 'Q'uestion).
  char icon = 0;
  RECT iconRect{};
};
Dialog* dialogOf(HWND hwnd);           // nullptr when hwnd is not a live dialog
// The dialog a control lives in (its nearest dialog ancestor), or nullptr.
Dialog* dialogOfControl(HWND control);

// Moves the focus as the dialog manager does: an edit receiving it selects
// all its text, and push buttons take over the default look.
void setDialogFocus(Dialog* d, HWND control);
// A control got or lost the focus: repaints the push buttons of its dialog
// (the focused push button is drawn as the default) and remembers it.
void controlFocusChanged(HWND control);
// The push button that Enter presses: the focused push button, else the
// default id's control. Returns the id (and the control in *button, may be null).
int defaultButtonId(Dialog* d, HWND* button);
bool isPushButton(HWND hwnd);

// Creates a dialog from a template (modal or modeless); nullptr on failure.
struct Template;
HWND createDialog(const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param, bool modal,
                  HINSTANCE instance);
// Runs the modal loop of a dialog created with modal = true until EndDialog.
INT_PTR runModal(HWND dialog, HWND owner);

// Drawing ---------------------------------------------------------------------
uint32_t sysRgb(int index);                       // GetSysColor as 0xRRGGBB
COLORREF sysColour(int index);
void fillRect(HDC dc, const RECT& r, COLORREF colour);
void hline(HDC dc, int x0, int x1, int y, COLORREF colour);   // x1 exclusive
void vline(HDC dc, int x, int y0, int y1, COLORREF colour);   // y1 exclusive
// Two-colour frame: top and left in tl, bottom and right in br.
void frame2(HDC dc, const RECT& r, COLORREF tl, COLORREF br);
void raisedEdge(HDC dc, RECT r);   // button-like outer + inner edge
void sunkenEdge(HDC dc, RECT r);   // edit-like client edge
void etchedFrame(HDC dc, RECT r);
void dottedFocus(HDC dc, const RECT& r);

// Text laid out in lines that fit a width (word breaks; explicit newlines).
std::vector<std::string> wrapText(HDC dc, const std::string& text, int width, bool wordWrap = true);
int textWidth(HDC dc, const std::string& text);
int lineHeight(HDC dc);
// Draws lines aligned (0 left, 1 centre, 2 right) inside r from its top.
void drawLines(HDC dc, const std::vector<std::string>& lines, const RECT& r, int align, int lineHeightPx);

// The dialog font for a face and point size (96 DPI), and its base units.
HFONT createDialogFont(const char* face, int pointSize, bool bold = false);
void baseUnitsOf(HFONT font, int* baseX, int* baseY);

// Frame and caption of a top-level window, drawn into its store outside
// the client area.
void paintFrame(HWND hwnd);
// A top-down 32-bit DIB section and its pixels (0x00RRGGBB); nullptr, with
// nothing left allocated, when it cannot be made.
HBITMAP createDib32(int width, int height, void** bits);

// UTF-8 helpers for the edit control.
size_t nextChar(const std::string& s, size_t i);
size_t prevChar(const std::string& s, size_t i);
void appendUtf8(std::string& s, uint32_t codePoint);

// Message boxes.
void resetMessageBoxes();
void drawMessageBoxIcon(HDC dc, char kind, int x, int y);   // 32 x 32 at x, y
void addDialogControl(HWND dialog, HWND control);
void forgetDialog(HWND dialog);

}  // namespace thalos::dlg
