// Drawing helpers of the dialog manager: the grey three-dimensional edges,
// focus rectangles, text laid out in lines, dialog fonts and their base
// units, and the frame and caption of top-level windows.
#include <cctype>
#include <string>
#include "dialog/dialog_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace thalos::dlg {

using detail::Window;

// Turns system colours and GDI calls into the dialog look: bevelled edges, wrapped text, fonts,
// and the border and caption of top-level windows. The edge helpers build on fillRect, and the
// text helpers measure with whatever font the caller has selected into the DC, so measuring and
// drawing need the same selection. paintFrame draws the border into a temporary bitmap and copies
// just the pixels outside the client area to the window's store. The UTF-8 helpers at the end keep
// text cuts on character boundaries.
uint32_t sysRgb(int index) {
  COLORREF c = GetSysColor(index);
  // COLORREF is 0x00BBGGRR and pixel words are 0x00RRGGBB, so red and blue swap: 0x804020 becomes
  // 0x204080.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
COLORREF sysColour(int index) { return GetSysColor(index); }

void fillRect(HDC dc, const RECT& r, COLORREF colour) {
  // Empty or inverted rectangles draw nothing, so the line helpers may pass spans that have shrunk
  // to zero.
  if (r.right <= r.left || r.bottom <= r.top) return;
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void hline(HDC dc, int x0, int x1, int y, COLORREF colour) {
  // GDI rectangles leave out their right and bottom edges, so x1 itself is not painted.
  RECT r{x0, y, x1, y + 1};
  fillRect(dc, r, colour);
}
void vline(HDC dc, int x, int y0, int y1, COLORREF colour) {
  RECT r{x, y0, x + 1, y1};
  fillRect(dc, r, colour);
}

// The top and left lines stop one pixel short, which leaves the top right and bottom left corners
// to br. In a 10 x 5 rectangle at the origin, tl covers x 0 to 8 of row 0 and br covers x 0 to 9
// of row 4.
void frame2(HDC dc, const RECT& r, COLORREF tl, COLORREF br) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  hline(dc, r.left, r.right - 1, r.top, tl);
  vline(dc, r.left, r.top, r.bottom - 1, tl);
  hline(dc, r.left, r.right, r.bottom - 1, br);
  vline(dc, r.right - 1, r.top, r.bottom, br);
}

// r is a copy, so the inset for the second ring does not reach the caller. The two rings take two
// pixels on each side.
void raisedEdge(HDC dc, RECT r) {
  frame2(dc, r, sysColour(COLOR_BTNHIGHLIGHT), sysColour(COLOR_3DDKSHADOW));
  r.left++, r.top++, r.right--, r.bottom--;
  frame2(dc, r, sysColour(COLOR_3DLIGHT), sysColour(COLOR_BTNSHADOW));
}

void sunkenEdge(HDC dc, RECT r) {
  frame2(dc, r, sysColour(COLOR_BTNSHADOW), sysColour(COLOR_BTNHIGHLIGHT));
  r.left++, r.top++, r.right--, r.bottom--;
  frame2(dc, r, sysColour(COLOR_3DDKSHADOW), sysColour(COLOR_3DLIGHT));
}

// The inner ring swaps the two colours of the outer one, which makes the line look like a groove
// instead of a step.
void etchedFrame(HDC dc, RECT r) {
  frame2(dc, r, sysColour(COLOR_BTNSHADOW), sysColour(COLOR_BTNHIGHLIGHT));
  r.left++, r.top++, r.right--, r.bottom--;
  frame2(dc, r, sysColour(COLOR_BTNHIGHLIGHT), sysColour(COLOR_BTNSHADOW));
}

void dottedFocus(HDC dc, const RECT& r) {
  // Every other pixel in the text colour, starting at the top left corner.
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  const COLORREF c = sysColour(COLOR_BTNTEXT);
  // step runs on through all four sides, so the pattern turns the corners unbroken. The border has
  // an even number of pixels (4 x 3 gives 4 + 2 + 3 + 1 = 10), so the last one is blank beside the
  // painted first one.
  int step = 0;
  for (int x = r.left; x < r.right; ++x, ++step)
    if (!(step & 1)) SetPixel(dc, x, r.top, c);
  for (int y = r.top + 1; y < r.bottom; ++y, ++step)
    if (!(step & 1)) SetPixel(dc, r.right - 1, y, c);
  for (int x = r.right - 2; x >= r.left; --x, ++step)
    if (!(step & 1)) SetPixel(dc, x, r.bottom - 1, c);
  for (int y = r.bottom - 2; y > r.top; --y, ++step)
    if (!(step & 1)) SetPixel(dc, r.left, y, c);
}

int textWidth(HDC dc, const std::string& text) {
  if (text.empty()) return 0;
  SIZE s{0, 0};
  GetTextExtentPoint32(dc, text.data(), (int)text.size(), &s);
  return s.cx;
}

// The fallback of 13 matches the default base height in baseUnitsOf and keeps line steps positive.
int lineHeight(HDC dc) {
  TEXTMETRIC tm{};
  if (!GetTextMetrics(dc, &tm) || tm.tmHeight <= 0) return 13;
  return tm.tmHeight;
}

// Splits at '\n', drops one '\r' before it, then fills lines up to width. A newline at the end of
// the text yields a last empty line.
std::vector<std::string> wrapText(HDC dc, const std::string& text, int width, bool wordWrap) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    // A paragraph that fits is kept untouched, leading and repeated spaces included.
    if (!wordWrap || textWidth(dc, para) <= width) {
      lines.push_back(para);
    } else {
      // Greedy fill: words separated by spaces; a word wider than the line is cut.
      std::string line;
      size_t i = 0;
      while (i < para.size()) {
        size_t sp = para.find(' ', i);
        std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        // Two spaces in a row give an empty word, which adds one space to a started line; at the
        // start of a line it adds nothing.
        std::string candidate = line.empty() ? word : line + " " + word;
        if (textWidth(dc, candidate) <= width) {
          line = candidate;
        } else if (!line.empty()) {
          // i stays where it is, so the same word is measured again against an empty line and then
          // either fits or is cut.
          lines.push_back(line);
          line.clear();
          continue;   // the word starts the next line
        } else {
          // One word alone is too wide: as many characters as fit.
          size_t cut = 0;
          // k steps over whole UTF-8 characters, so a cut does not split one. nextChar stays at
          // the end once it gets there, hence the explicit break below.
          for (size_t k = nextChar(word, 0); k <= word.size(); k = nextChar(word, k)) {
            if (textWidth(dc, word.substr(0, k)) > width) break;
            cut = k;
            if (k == word.size()) break;
          }
          // A non-empty word gives up at least one character even if that is wider than the line;
          // otherwise i would not move.
          if (cut == 0) cut = nextChar(word, 0);
          lines.push_back(word.substr(0, cut));
          // The rest of the word is treated as a new word and may share its line with the words
          // after it.
          i += cut;
          continue;
        }
        if (sp == std::string::npos) break;
        i = sp + 1;
      }
      if (!line.empty()) lines.push_back(line);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// align is 1 for centred, 2 for right, anything else for left. With a box 30 high and lh 13, lines
// go at 0 and 13; the third would end at 39 and is left out.
void drawLines(HDC dc, const std::vector<std::string>& lines, const RECT& r, int align, int lh) {
  int y = r.top;
  for (const std::string& line : lines) {
    // Lines are shown whole: a last line cut in half is left out when
    // another one is shown (text wider in this face than the box allows).
    if (y >= r.bottom || (y > r.top && y + lh > r.bottom)) break;
    int w = textWidth(dc, line);
    int x = align == 1 ? r.left + (r.right - r.left - w) / 2 : align == 2 ? r.right - w : r.left;
    // An empty line draws nothing but still takes up its height.
    if (!line.empty()) TextOut(dc, x, y, line.data(), (int)line.size());
    y += lh;
  }
}

namespace {
bool isClassicFaceName(std::string face) {
  // The cast matters: tolower is undefined for negative char values, which bytes above 127 can be.
  for (char& c : face) c = (char)std::tolower((unsigned char)c);
  return face == "ms sans serif" || face == "ms shell dlg" || face == "ms shell dlg 2" ||
         face == "microsoft sans serif" || face == "system";
}
// Character height of the substitute for a classic face at 8 points: the
// free faces are wider than the classic one for the same height, so they
// are drawn one pixel smaller to keep the templates' text inside its items.
constexpr int kClassicEightPointHeight = -10;
}  // namespace

// The caller owns the font and must delete it. The negative height asks for character height, not
// cell height; a null or empty face means MS Sans Serif.
HFONT createDialogFont(const char* face, int pointSize, bool bold) {
  // Points to pixels at 96 DPI, rounded as MulDiv rounds.
  int height = -((pointSize * 96 + 36) / 72);
  // The formula gives (768 + 36) / 72 = 11 for 8 points; classic faces get -10 instead.
  // classicDialogFace recognises them by that exact height, so both must use the same constant.
  if (pointSize == 8 && isClassicFaceName(face && *face ? face : "MS Sans Serif")) height = kClassicEightPointHeight;
  return CreateFont(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                    face && *face ? face : "MS Sans Serif");
}

namespace {
// The classic dialog faces are drawn with a free substitute. Templates made
// for them are laid out in their own units: at 8 points those are 6 x 13
// pixels, and the substitute (a condensed face) fits its text into them.
bool classicDialogFace(HFONT font) {
  LOGFONT lf{};
  if (!font || GetObject(font, sizeof lf, &lf) != (int)sizeof lf) return false;
  return isClassicFaceName(lf.lfFaceName) && lf.lfHeight == kClassicEightPointHeight;
}
}  // namespace

// The defaults are stored first, so the early returns still leave usable units.
void baseUnitsOf(HFONT font, int* baseX, int* baseY) {
  *baseX = 6;
  *baseY = 13;
  if (classicDialogFace(font)) return;
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  // The average width of the 52 letters, rounded as Windows rounds it.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE s{0, 0};
  TEXTMETRIC tm{};
  // Dividing by 26 gives twice the average width, and adding 1 before halving rounds it: 338 / 26
  // = 13, then 14 / 2 = 7 for an average of 6.5.
  if (GetTextExtentPoint32(dc, kLetters, 52, &s) && s.cx > 0) *baseX = (s.cx / 26 + 1) / 2;
  if (GetTextMetrics(dc, &tm) && tm.tmHeight > 0) *baseY = tm.tmHeight;
  // The font must leave the DC before release, so that its owner can delete it later.
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  if (*baseX < 1) *baseX = 1;
}

// ---------------------------------------------------------------------------
// Frame and caption
// ---------------------------------------------------------------------------
namespace {

constexpr COLORREF kActiveCaption = RGB(0, 0, 128);
constexpr COLORREF kInactiveCaption = RGB(128, 128, 128);
constexpr COLORREF kCaptionText = RGB(255, 255, 255);
constexpr COLORREF kInactiveCaptionText = RGB(192, 192, 192);

void drawCloseBox(HDC dc, RECT r) {
  fillRect(dc, r, sysColour(COLOR_BTNFACE));
  raisedEdge(dc, r);
  // An 8 x 7 cross, two pixels thick, centred.
  const int w = r.right - r.left, h = r.bottom - r.top;
  // For a box 16 wide and 14 high the cross starts 4 pixels in and 3 down.
  const int x0 = r.left + (w - 8) / 2, y0 = r.top + (h - 7) / 2;
  const COLORREF c = sysColour(COLOR_BTNTEXT);
  // Row i paints columns i and i + 1 of one stroke and 6 - i and 7 - i of the other; in row 3 they
  // meet on columns 3 and 4.
  for (int i = 0; i < 7; ++i) {
    SetPixel(dc, x0 + i, y0 + i, c);
    SetPixel(dc, x0 + i + 1, y0 + i, c);
    SetPixel(dc, x0 + 6 - i, y0 + i, c);
    SetPixel(dc, x0 + 7 - i, y0 + i, c);
  }
}

// Finds the palette entry with the smallest squared RGB distance; ties keep the lower index, and a
// null palette gives 0. The cache lives for one paintFrame call, so a later paint sees a changed
// palette.
uint8_t nearestSystemIndex(uint32_t rgb, std::unordered_map<uint32_t, uint8_t>& cache) {
  auto it = cache.find(rgb);
  if (it != cache.end()) return it->second;
  const PALETTEENTRY* pal = detail::systemPalette();
  int best = 0;
  long bestDist = -1;
  for (int i = 0; i < 256 && pal; ++i) {
    long dr = (long)pal[i].peRed - ((rgb >> 16) & 0xFF);
    long dg = (long)pal[i].peGreen - ((rgb >> 8) & 0xFF);
    long db = (long)pal[i].peBlue - (rgb & 0xFF);
    long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  cache[rgb] = (uint8_t)best;
  return (uint8_t)best;
}

}  // namespace

HBITMAP createDib32(int width, int height, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so pixel (x, y) is at y * width + x.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
  // A bitmap without pixel memory counts as failure, so callers need to test only the handle. The
  // pixels live as long as the bitmap, which the caller deletes.
  if (bmp && !*bits) {
    DeleteObject(bmp);
    bmp = nullptr;
  }
  return bmp;
}

void paintFrame(HWND hwnd) {
  Window* w = detail::windowFromHandle(hwnd);
  if (!w || w->parent || !w->store || !w->store->bits) return;
  const int W = w->rect.right - w->rect.left, H = w->rect.bottom - w->rect.top;
  const RECT c = w->client;
  if (W <= 0 || H <= 0 || W > 16384 || H > 16384) return;
  if (c.left <= 0 && c.top <= 0 && c.right >= W && c.bottom >= H) return;   // no frame

  // Drawn with GDI into a bitmap of the window's size, then the parts
  // outside the client area are copied into the store.
  void* bits = nullptr;
  HBITMAP bmp = createDib32(W, H, &bits);
  if (!bmp) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  RECT all{0, 0, W, H};
  fillRect(dc, all, sysColour(COLOR_BTNFACE));
  // The left margin is taken as the frame's thickness on all sides.
  const int fw = c.left;
  if (fw >= 3 || (w->style & (WS_DLGFRAME | WS_THICKFRAME)) || (w->exStyle & WS_EX_DLGMODALFRAME)) {
    // Window frame: light outer edge, highlight inner edge, face in between.
    frame2(dc, all, sysColour(COLOR_3DLIGHT), sysColour(COLOR_3DDKSHADOW));
    RECT in{1, 1, W - 1, H - 1};
    frame2(dc, in, sysColour(COLOR_BTNHIGHLIGHT), sysColour(COLOR_BTNSHADOW));
  } else if (fw >= 1) {
    frame2(dc, all, sysColour(COLOR_WINDOWFRAME), sysColour(COLOR_WINDOWFRAME));
  }
  // WS_CAPTION is made of two bits, so both must be set; a plain border alone does not count.
  if ((w->style & WS_CAPTION) == WS_CAPTION && c.top - fw >= 3) {
    const bool active = GetActiveWindow() == hwnd;
    // One row of face colour stays between caption and client area. windowCloseBox computes the
    // same bar, so change both together.
    RECT bar{fw, fw, W - fw, c.top - 1};
    fillRect(dc, bar, active ? kActiveCaption : kInactiveCaption);
    HFONT font = createDialogFont("MS Sans Serif", 8, true);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, active ? kCaptionText : kInactiveCaptionText);
    const int lh = lineHeight(dc);
    int right = bar.right - 2;
    RECT box;
    if (detail::windowCloseBox(hwnd, &box)) {
      drawCloseBox(dc, box);
      right = box.left - 2;
    }
    // Clips a long title two pixels before the close box, or before the bar's end if there is
    // none.
    IntersectClipRect(dc, bar.left, bar.top, right, bar.bottom);
    TextOut(dc, bar.left + 3, bar.top + (bar.bottom - bar.top - lh) / 2, w->text.data(), (int)w->text.size());
    SelectClipRgnNull(dc);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  // GDI may hold drawing back; it must finish before the pixels are read directly.
  GdiFlush();

  detail::PixelStore& store = *w->store;
  const uint32_t* src = static_cast<const uint32_t*>(bits);
  std::unordered_map<uint32_t, uint8_t> cache;
  // The store may differ in size from the window, so copying stops at the smaller of the two.
  const int rows = std::min(H, store.height), cols = std::min(W, store.width);
  for (int y = 0; y < rows; ++y) {
    const bool rowInClient = y >= c.top && y < c.bottom;
    uint8_t* row = store.row(y);
    for (int x = 0; x < cols; ++x) {
      if (rowInClient && x >= c.left && x < c.right) {
        // Jumps over the client area: the loop's ++x continues at c.right, and the program's own
        // pixels stay untouched.
        x = c.right - 1;
        continue;
      }
      uint32_t rgb = src[(size_t)y * W + x] & 0xFFFFFF;
      if (store.bitsPerPixel == 32)
        reinterpret_cast<uint32_t*>(row)[x] = rgb;
      else if (store.bitsPerPixel == 8)
        row[x] = nearestSystemIndex(rgb, cache);
    }
  }
  detail::markStoreDirty(w);
  SelectObject(dc, oldBmp);
  DeleteDC(dc);
  DeleteObject(bmp);
}

}  // namespace thalos::dlg

namespace thalos::detail {
void paintWindowFrame(HWND hwnd) { dlg::paintFrame(hwnd); }

// Gives the box in window coordinates, for drawing and for other users alike. With W 200, a frame
// of 3 and client.top 23, the bar is 19 high and the box is 17 x 15, from (178, 5) to (195, 20).
// On false, box is not written.
bool windowCloseBox(HWND hwnd, RECT* box) {
  Window* w = windowFromHandle(hwnd);
  if (!w || w->parent || !(w->style & WS_SYSMENU) || (w->style & WS_CAPTION) != WS_CAPTION) return false;
  const int W = w->rect.right - w->rect.left;
  const int fw = w->client.left;
  const RECT bar{fw, fw, W - fw, w->client.top - 1};
  if (bar.bottom - bar.top < 3) return false;
  const int bh = std::max(4, (int)(bar.bottom - bar.top) - 4);
  const int bw = bh + 2;
  *box = RECT{bar.right - 2 - bw, bar.top + 2, bar.right - 2, bar.top + 2 + bh};
  return true;
}
}  // namespace thalos::detail

namespace thalos::dlg {

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------
size_t nextChar(const std::string& s, size_t i) {
  if (i >= s.size()) return s.size();
  // Skips continuation bytes (10xxxxxx): in 61 C3 A9, index 1 leads to 3.
  ++i;
  while (i < s.size() && ((unsigned char)s[i] & 0xC0) == 0x80) ++i;
  return i;
}

size_t prevChar(const std::string& s, size_t i) {
  if (i == 0) return 0;
  // An index past the end is pulled back first; stepping back from 3 in 61 C3 A9 gives 1.
  if (i > s.size()) i = s.size();
  --i;
  while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) --i;
  return i;
}

// Writes one to four bytes: U+20AC becomes E2 82 AC. Surrogates and values above 0x10FFFF append
// nothing.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += (char)cp;
  } else if (cp < 0x800) {
    s += (char)(0xC0 | (cp >> 6));
    s += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp < 0xE000) return;
    s += (char)(0xE0 | (cp >> 12));
    s += (char)(0x80 | ((cp >> 6) & 0x3F));
    s += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    s += (char)(0xF0 | (cp >> 18));
    s += (char)(0x80 | ((cp >> 12) & 0x3F));
    s += (char)(0x80 | ((cp >> 6) & 0x3F));
    s += (char)(0x80 | (cp & 0x3F));
  }
}

}  // namespace thalos::dlg
