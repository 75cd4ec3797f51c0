// GDI objects and device contexts: the handle tables, stock objects,
// selection and deletion, object queries, device capabilities, system
// colours and the pixel stores.
#include "gdi/gdi_internal.h"

#include <cstring>
#include <map>

namespace thalos::detail {

// Keeps GDI objects and device contexts behind handles, allocates pixel stores, and works out what
// a DC draws into. Handles are integer keys into the maps of one static Tables, where makeStock
// puts the stock objects on first use. A DC holds handles rather than pointers, so objects are
// looked up again when needed, and DeleteObject refuses one that a DC still holds. Drawing code
// calls resolveTarget for the store, format, origin and clip, and finishTarget once its pixels are
// written. resetGdi drops DCs and created objects but keeps the stock ones.
bool PixelStore::allocate(int w, int h, int bpp) {
  // The old pixels go before the arguments are checked, so a failed call leaves an empty store
  // with null bits, the state resolveTargetRaw tests for.
  owned.clear();
  owned.shrink_to_fit();
  bits = nullptr;
  width = height = stride = 0;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Rows are padded to a multiple of four bytes, as in a DIB. Ten pixels at 24 bits are 240 bits;
  // adding 31 and dividing by 32 gives 8 words, so 32 bytes.
  size_t rowBytes = (((size_t)w * (size_t)bpp + 31) / 32) * 4;
  size_t total = rowBytes * (size_t)h;
  // The side limits alone would still let 16384 by 16384 at 32 bits through, which is 1 GiB. A
  // total of exactly 512 MiB is refused as well.
  if (total >= (size_t)512 * 1024 * 1024) return false;
  // Running out of memory is reported as false, like bad arguments.
  try {
    owned.assign(total, 0);
  } catch (...) {
    owned.clear();
    return false;
  }
  width = w;
  height = h;
  bitsPerPixel = bpp;
  stride = (int)rowBytes;
  // bits points into owned, so it is valid only until the next allocate or other change to that
  // buffer.
  bits = owned.data();
  return true;
}

}  // namespace thalos::detail

namespace thalos::gdi {

namespace {

// The maps own their contents. A std::map leaves its elements where they are when others are added
// or erased, so a pointer to a DC survives the creation of further DCs.
struct Tables {
  std::map<uintptr_t, std::unique_ptr<GdiObject>> objects;   // created objects
  std::map<uintptr_t, std::unique_ptr<GdiObject>> permanent; // stock objects, system-colour brushes
  std::map<uintptr_t, DC> dcs;
  // Both counters only climb, in steps of 4, and resetGdi does not rewind them, so a stale handle
  // does not come to name a newer object. Starting high keeps created handles clear of the stock
  // ranges and of the small COLOR_x + 1 values.
  uintptr_t nextObject = 0x00100000;
  uintptr_t nextDc = 0x40000000;
  bool stockMade = false;
};

Tables& tables() {
  static Tables t;
  return t;
}

constexpr uintptr_t kStockBase = 0x00001000;   // stock index i: kStockBase + 4 * i
// The 31 system brushes take keys 0x2000 to 0x2078.
constexpr uintptr_t kSysBrushBase = 0x00002000;
// This slot belongs to the bitmap that new memory DCs start with. GetStockObject refuses the
// index, so it is reached through stockBitmap.
constexpr int kStockBitmapIndex = 21;
constexpr int kSysColours = 31;

// Indexed by COLOR_ value, so the order is fixed. Entries are 0xRRGGBB, not COLORREF: 0x000080 is
// dark blue and becomes 0x800000 when a brush or GetSysColor hands it out.
const uint32_t kSysColourTable[kSysColours] = {
    0xC0C0C0,  // COLOR_SCROLLBAR
    0x008080,  // COLOR_BACKGROUND
    0x000080,  // COLOR_ACTIVECAPTION
    0x808080,  // COLOR_INACTIVECAPTION
    0xC0C0C0,  // COLOR_MENU
    0xFFFFFF,  // COLOR_WINDOW
    0x000000,  // COLOR_WINDOWFRAME
    0x000000,  // COLOR_MENUTEXT
    0x000000,  // COLOR_WINDOWTEXT
    0xFFFFFF,  // COLOR_CAPTIONTEXT
    0xC0C0C0,  // COLOR_ACTIVEBORDER
    0xC0C0C0,  // COLOR_INACTIVEBORDER
    0x808080,  // COLOR_APPWORKSPACE
    0x000080,  // COLOR_HIGHLIGHT
    0xFFFFFF,  // COLOR_HIGHLIGHTTEXT
    0xC0C0C0,  // COLOR_BTNFACE
    0x808080,  // COLOR_BTNSHADOW
    0x808080,  // COLOR_GRAYTEXT
    0x000000,  // COLOR_BTNTEXT
    0xC0C0C0,  // COLOR_INACTIVECAPTIONTEXT
    0xFFFFFF,  // COLOR_BTNHIGHLIGHT
    0x000000,  // COLOR_3DDKSHADOW
    0xC0C0C0,  // COLOR_3DLIGHT
    0x000000,  // COLOR_INFOTEXT
    0xFFFFE1,  // COLOR_INFOBK
    0xB5B5B5,  // (unused)
    0x0000FF,  // COLOR_HOTLIGHT
    0x1084D0,  // COLOR_GRADIENTACTIVECAPTION
    0xB5B5B5,  // COLOR_GRADIENTINACTIVECAPTION
    0x000080,  // COLOR_MENUHILIGHT
    0xC0C0C0,  // COLOR_MENUBAR
};

std::unique_ptr<GdiObject> makeBrush(COLORREF c, bool null = false) {
  auto b = std::make_unique<Brush>();
  b->colour = c;
  b->null = null;
  return b;
}
std::unique_ptr<GdiObject> makePen(int style, COLORREF c) {
  auto p = std::make_unique<Pen>();
  p->style = style;
  p->colour = c;
  return p;
}
std::unique_ptr<GdiObject> makeFont(const char* face, int height, int weight, int pitch) {
  auto f = std::make_unique<Font>();
  f->lf.lfHeight = height;
  f->lf.lfWeight = weight;
  f->lf.lfPitchAndFamily = (BYTE)pitch;
  // At most LF_FACESIZE - 1 characters are copied; the terminator comes from the zeroed LOGFONT.
  std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
  return f;
}

void makeStock() {
  Tables& t = tables();
  if (t.stockMade) return;
  // Set before anything is built, so a nested call returns at once instead of starting again.
  t.stockMade = true;
  auto put = [&](int index, std::unique_ptr<GdiObject> o) {
    o->stock = true;
    // Index 4, for example, gets the key 0x1010. The stock flag set above is what makes
    // DeleteObject leave the object alone.
    t.permanent[kStockBase + 4 * (uintptr_t)index] = std::move(o);
  };
  put(WHITE_BRUSH, makeBrush(RGB(255, 255, 255)));
  put(LTGRAY_BRUSH, makeBrush(RGB(192, 192, 192)));
  put(GRAY_BRUSH, makeBrush(RGB(128, 128, 128)));
  put(DKGRAY_BRUSH, makeBrush(RGB(64, 64, 64)));
  put(BLACK_BRUSH, makeBrush(RGB(0, 0, 0)));
  put(NULL_BRUSH, makeBrush(0, true));
  put(WHITE_PEN, makePen(PS_SOLID, RGB(255, 255, 255)));
  put(BLACK_PEN, makePen(PS_SOLID, RGB(0, 0, 0)));
  put(NULL_PEN, makePen(PS_NULL, 0));
  put(OEM_FIXED_FONT, makeFont("Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN));
  put(ANSI_FIXED_FONT, makeFont("Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN));
  put(ANSI_VAR_FONT, makeFont("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
  put(SYSTEM_FONT, makeFont("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS));
  // In a LOGFONT a negative height asks for a character height, whereas the positive ones above
  // mean cell height.
  put(DEFAULT_GUI_FONT, makeFont("MS Shell Dlg", -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS));
  {
    auto p = std::make_unique<Palette>();
    const PALETTEENTRY* sys = detail::systemPalette();
    // The default palette joins the first ten and last ten system entries, so its entry 10 is
    // system entry 246.
    for (int i = 0; i < 10; ++i) p->entries.push_back({sys[i].peRed, sys[i].peGreen, sys[i].peBlue, 0});
    for (int i = 246; i < 256; ++i) p->entries.push_back({sys[i].peRed, sys[i].peGreen, sys[i].peBlue, 0});
    put(DEFAULT_PALETTE, std::move(p));
  }
  {
    auto b = std::make_unique<Bitmap>();
    // One monochrome pixel gives a fresh memory DC something valid to draw on before a bitmap is
    // selected.
    b->store.allocate(1, 1, 1);
    b->store.colours[0] = {0, 0, 0, 0};
    b->store.colours[1] = {255, 255, 255, 0};
    b->tableSize = 2;
    put(kStockBitmapIndex, std::move(b));
  }
  for (int i = 0; i < kSysColours; ++i) {
    auto b = std::make_unique<Brush>();
    // The index is kept next to the colour so that the brush can be recognised as a system one.
    b->sysColourIndex = i;
    b->colour = colorrefOfRgb(kSysColourTable[i]);
    b->stock = true;
    t.permanent[kSysBrushBase + 4 * (uintptr_t)i] = std::move(b);
  }
}

uintptr_t key(const void* h) { return reinterpret_cast<uintptr_t>(h); }
HGDIOBJ handleOf(uintptr_t k) { return reinterpret_cast<HGDIOBJ>(k); }

// The kind must already be set, as newDc does, because only memory DCs get a bitmap here.
void initDc(DC& dc) {
  makeStock();
  dc.brush = GetStockObject(WHITE_BRUSH);
  dc.pen = GetStockObject(BLACK_PEN);
  dc.font = GetStockObject(SYSTEM_FONT);
  dc.palette = GetStockObject(DEFAULT_PALETTE);
  if (dc.kind == DcKind::Memory) dc.bitmap = stockBitmap();
}

HDC newDc(DcKind kind, HWND hwnd) {
  Tables& t = tables();
  uintptr_t k = t.nextDc;
  t.nextDc += 4;
  // Indexing the map creates the DC with its default state, so nothing carries over from earlier
  // DCs.
  DC& dc = t.dcs[k];
  dc.kind = kind;
  dc.hwnd = hwnd;
  initDc(dc);
  return reinterpret_cast<HDC>(k);
}

// Scans all DCs instead of keeping counts on the objects, so its cost grows with the number of
// open DCs.
bool selectedAnywhere(HGDIOBJ h) {
  for (auto& [k, dc] : tables().dcs) {
    if (dc.bitmap == h || dc.brush == h || dc.pen == h || dc.font == h || dc.palette == h) return true;
  }
  return false;
}

// Must run before the DC is erased. Otherwise its bitmap would still name the dead DC in
// selectedIn, and SelectObject would refuse to put it into another one.
void releaseDcObjects(DC& dc) {
  if (Bitmap* b = bitmapOf(dc.bitmap)) {
    if (!b->stock) b->selectedIn = nullptr;
  }
}

}  // namespace

// Looks among created objects, then permanent ones, and last treats small integers as system
// colours. The pointer is borrowed from the table and dies with the object.
GdiObject* object(HGDIOBJ h) {
  if (!h) return nullptr;
  makeStock();
  Tables& t = tables();
  auto it = t.objects.find(key(h));
  if (it != t.objects.end()) return it->second.get();
  auto p = t.permanent.find(key(h));
  if (p != t.permanent.end()) return p->second.get();
  // COLOR_x + 1 passed where a brush is expected.
  uintptr_t v = key(h);
  // The value 16 means COLOR_BTNFACE, index 15, and so finds the brush at 0x203C. Zero was turned
  // away at the top, so v - 1 cannot wrap.
  if (v >= 1 && v <= (uintptr_t)kSysColours) {
    auto s = t.permanent.find(kSysBrushBase + 4 * (v - 1));
    if (s != t.permanent.end()) return s->second.get();
  }
  return nullptr;
}

// The table takes ownership; the object lives until DeleteObject or resetGdi.
HGDIOBJ addObject(std::unique_ptr<GdiObject> obj) {
  Tables& t = tables();
  uintptr_t k = t.nextObject;
  t.nextObject += 4;
  t.objects[k] = std::move(obj);
  return handleOf(k);
}

// The pointer must not be used after ReleaseDC, DeleteDC or resetGdi has removed the entry.
DC* dcOf(HDC h) {
  if (!h) return nullptr;
  auto& dcs = tables().dcs;
  auto it = dcs.find(key(h));
  return it == dcs.end() ? nullptr : &it->second;
}

HGDIOBJ stockBitmap() {
  makeStock();
  return handleOf(kStockBase + 4 * kStockBitmapIndex);
}

uint32_t sysColourRgb(int index) {
  // An unknown index gives black, not an error.
  if (index < 0 || index >= kSysColours) return 0;
  return kSysColourTable[index];
}

int displayDepth() {
  int d = detail::screen().bitsPerPixel;
  // Any other depth, 24 included, is treated as 32.
  return d == 8 || d == 16 ? d : 32;
}

PixFmt windowStoreFormat() {
  PixFmt f;
  f.bpp = displayDepth();
  f.sysPal = f.bpp == 8;
  // Sixteen-bit window stores default to five bits per channel. At 32 bits the default masks of
  // PixFmt stand.
  if (f.bpp == 16) {
    f.masks[0] = 0x7C00;
    f.masks[1] = 0x03E0;
    f.masks[2] = 0x001F;
  }
  return f;
}

PixFmt formatOf(const Bitmap& b) {
  PixFmt f;
  f.bpp = b.store.bitsPerPixel;
  if (f.bpp <= 8) {
    f.sysPal = b.sysPal;
    // The table is borrowed from the bitmap, so the format must not outlive it.
    f.table = b.store.colours;
    // Without a recorded table size the full range is assumed, for example 16 entries at 4 bits.
    f.tableSize = b.tableSize > 0 ? b.tableSize : (1 << f.bpp);
  } else if (f.bpp == 16) {
    // Masks for 16 bits are kept in the store, while those of deeper BI_BITFIELDS bitmaps are kept
    // in the Bitmap itself.
    f.masks[0] = b.store.redMask;
    f.masks[1] = b.store.greenMask;
    f.masks[2] = b.store.blueMask;
  } else if (b.bitfields) {
    f.masks[0] = b.masks[0];
    f.masks[1] = b.masks[1];
    f.masks[2] = b.masks[2];
  }
  return f;
}

void applyDcPalette(const DC* dc, PixFmt& f) {
  if (!dc || !f.sysPal || !palettizedDisplay()) return;
  const Palette* p = paletteOf(dc->palette);
  // A mapping is used only when it has one index per entry; a different length means the two
  // cannot be paired up. Stock palettes never restrict the matching.
  if (p && !p->stock && p->mapped && !p->entries.empty() && p->mapping.size() == p->entries.size()) f.match = p;
}

// Handles the three DC kinds. Where drawing is allowed but has nowhere to go, it returns true with
// an empty clip, so the caller's API reports success without painting.
static bool resolveTargetRaw(HDC hdc, Target& t, bool forRead) {
  DC* dc = dcOf(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // With no clip region a huge rectangle stands in. Its sides are half the int range, which leaves
  // room to add offsets.
  RECT dcClip{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  if (dc->hasClip) dcClip = dc->clip;
  if (dc->kind == DcKind::Memory) {
    Bitmap* b = bitmapOf(dc->bitmap);
    if (!b || !b->store.bits) return false;
    t.store = &b->store;
    t.fmt = formatOf(*b);
    t.origin = dc->viewport;
    RECT bounds{0, 0, b->store.width, b->store.height};
    // The viewport moves the origin but not the clip, which is already in device coordinates. The
    // result is ignored because an empty overlap leaves right <= left or bottom <= top, and no
    // pixel passes that.
    intersect(t.clip, bounds, dcClip);
    return true;
  }
  if (dc->kind == DcKind::Screen) {
    t.fmt = windowStoreFormat();
    t.origin = dc->viewport;
    const detail::ScreenInfo& s = detail::screen();
    RECT bounds{0, 0, s.width, s.height};
    if (forRead) {
      // The Target owns the composed copy and store points into it, so the pixels last as long as
      // the Target.
      t.temp = std::make_unique<PixelStore>();
      if (!composeScreen(*t.temp)) return false;
      t.store = t.temp.get();
      intersect(t.clip, bounds, dcClip);
    } else {
      t.readOnly = true;   // drawing on the whole screen is ignored
      t.clip = RECT{0, 0, 0, 0};
    }
    return true;
  }
  Window* w = detail::windowFromHandle(dc->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Child windows have no store of their own here; they draw into that of their top-level window.
  Window* top = detail::topLevelOf(w);
  if (!top || !top->store || !top->store->bits) {
    // The store pointer stays null on this path although the call succeeds, so code that touches
    // pixels directly must test it.
    t.clip = RECT{0, 0, 0, 0};
    t.readOnly = true;
    return true;
  }
  t.store = top->store.get();
  t.window = top;
  t.fmt = windowStoreFormat();
  // The depth and masks of the store itself replace the display's, so pixels are written in the
  // layout the store really has.
  t.fmt.bpp = t.store->bitsPerPixel;
  t.fmt.sysPal = t.fmt.bpp <= 8;
  if (t.fmt.bpp == 16) {
    t.fmt.masks[0] = t.store->redMask;
    t.fmt.masks[1] = t.store->greenMask;
    t.fmt.masks[2] = t.store->blueMask;
  }
  POINT co = detail::clientOriginInStore(w);
  t.origin = POINT{co.x + dc->viewport.x, co.y + dc->viewport.y};
  RECT vis = detail::visibleClientInStore(w);
  RECT bounds{0, 0, t.store->width, t.store->height};
  RECT c1;
  // A window with no visible client area still resolves, with a clip that lets nothing through.
  if (!intersect(c1, vis, bounds)) {
    t.clip = RECT{0, 0, 0, 0};
    return true;
  }
  // The DC's clip is relative to the client area and has to move into the store. With the client
  // origin at x = 4, a clip from 0 to 100 becomes 4 to 104.
  RECT dcc{dcClip.left + co.x, dcClip.top + co.y, dcClip.right + co.x, dcClip.bottom + co.y};
  if (!dc->hasClip) dcc = c1;
  if (!intersect(t.clip, c1, dcc)) t.clip = RECT{0, 0, 0, 0};
  return true;
}

bool resolveTarget(HDC hdc, Target& t, bool forRead) {
  if (!resolveTargetRaw(hdc, t, forRead)) return false;
  // Applied in one place for all DC kinds; formats that do not use the system palette pass through
  // unchanged.
  applyDcPalette(dcOf(hdc), t.fmt);
  return true;
}

void finishTarget(Target& t) {
  // Only window targets have a window set, so drawing into a memory bitmap marks nothing.
  if (t.window && !t.readOnly) detail::markStoreDirty(t.window);
}

uint32_t resolveColour(const DC* dc, COLORREF c) {
  // A top byte of 1 means the low 16 bits index the DC's palette. An index past its end, or a DC
  // without a palette, gives black.
  if ((c & 0xFF000000u) == 0x01000000u) {   // PALETTEINDEX
    unsigned i = c & 0xFFFF;
    Palette* p = dc ? paletteOf(dc->palette) : nullptr;
    if (p && i < p->entries.size()) {
      const PALETTEENTRY& e = p->entries[i];
      return ((uint32_t)e.peRed << 16) | ((uint32_t)e.peGreen << 8) | e.peBlue;
    }
    return 0;
  }
  // Any other top byte is dropped, so a PALETTERGB colour is used as its plain RGB value.
  return rgbOfColorref(c & 0x00FFFFFF);
}

}  // namespace thalos::gdi

using namespace thalos::gdi;

HDC GetDC(HWND hwnd) {
  // A null window means the whole screen. Every call makes a new DC, which stays in the table
  // until it is released.
  if (!hwnd) return newDc(DcKind::Screen, nullptr);
  if (!thalos::detail::windowFromHandle(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return newDc(DcKind::Window, hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  (void)hwnd;
  DC* dc = dcOf(hdc);
  // Memory DCs are refused here and have to go through DeleteDC.
  if (!dc || dc->kind == DcKind::Memory) return 0;
  releaseDcObjects(*dc);
  tables().dcs.erase(key(hdc));
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  // The given DC is only checked for validity. The new one starts with the one-pixel monochrome
  // bitmap whatever the depth of hdc.
  if (hdc && !dcOf(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return newDc(DcKind::Memory, nullptr);
}

BOOL DeleteDC(HDC hdc) {
  DC* dc = dcOf(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The selected bitmap is let go, not deleted; it stays in the table for its owner.
  releaseDcObjects(*dc);
  tables().dcs.erase(key(hdc));
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  DC* dc = dcOf(hdc);
  GdiObject* o = object(h);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle as stored: COLOR_x + 1 values are kept as the brush they name.
  HGDIOBJ stored = h;
  // object has already accepted h, so a small value is between 1 and 31 and maps to brush 0 to 30.
  if (key(h) <= (uintptr_t)kSysColours) stored = GetSysColorBrush((int)key(h) - 1);
  HGDIOBJ old = nullptr;
  switch (o->type) {
    case ObjType::Brush: old = dc->brush; dc->brush = stored; break;
    case ObjType::Pen: old = dc->pen; dc->pen = stored; break;
    case ObjType::Font: old = dc->font; dc->font = stored; break;
    case ObjType::Palette: return nullptr;   // palettes go through SelectPalette
    case ObjType::Bitmap: {
      // Window and screen DCs have fixed targets, so a bitmap can go only into a memory DC.
      if (dc->kind != DcKind::Memory) return nullptr;
      Bitmap* b = static_cast<Bitmap*>(o);
      if (!b->stock && b->selectedIn && b->selectedIn != hdc) return nullptr;   // one DC at a time
      old = dc->bitmap;
      if (old == h) return old;
      // The outgoing bitmap is unbound so that another DC may take it. The stock bitmap is shared
      // by many DCs and therefore tracks no owner.
      if (Bitmap* ob = bitmapOf(old)) {
        if (!ob->stock) ob->selectedIn = nullptr;
      }
      dc->bitmap = h;
      if (!b->stock) b->selectedIn = hdc;
      break;
    }
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ h) {
  GdiObject* o = object(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Tested before the selection check, so deleting a stock object reports success even while a DC
  // holds it.
  if (o->stock) return TRUE;   // stock objects are never deleted
  if (selectedAnywhere(h)) return FALSE;   // still selected into a DC
  // A deleted palette leaves the system palette as it is: window pixels keep
  // the colours they show.
  tables().objects.erase(key(h));
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  makeStock();
  uintptr_t k = kStockBase + 4 * (uintptr_t)index;
  // count is used because indexing the map would insert an empty entry for an unknown index.
  if (index < 0 || index == kStockBitmapIndex || !tables().permanent.count(k)) return nullptr;
  return handleOf(k);
}

// A null out asks for the size needed. Otherwise the return value is the number of bytes written,
// or 0 if the buffer is too small.
int GetObject(HGDIOBJ h, int size, LPVOID out) {
  GdiObject* o = object(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->type) {
    case ObjType::Bitmap: {
      Bitmap* b = static_cast<Bitmap*>(o);
      BITMAP bm{};
      bm.bmType = 0;
      bm.bmWidth = b->store.width;
      bm.bmHeight = b->store.height;
      bm.bmWidthBytes = b->store.stride;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = (WORD)b->store.bitsPerPixel;
      // Only DIB sections expose their pixel pointer; other bitmaps report null.
      bm.bmBits = b->isDib ? b->store.bits : nullptr;
      if (!out) return b->isDib ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
      // A DIB section asked with a buffer too small for DIBSECTION falls through and is described
      // by a plain BITMAP.
      if (b->isDib && size >= (int)sizeof(DIBSECTION)) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b->store.width;
        // A negative height marks rows stored from the top down, as in a BITMAPINFOHEADER.
        ds.dsBmih.biHeight = b->store.bottomUp ? b->store.height : -b->store.height;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = (WORD)b->store.bitsPerPixel;
        ds.dsBmih.biCompression = b->bitfields ? BI_BITFIELDS : BI_RGB;
        ds.dsBmih.biSizeImage = (DWORD)((size_t)b->store.stride * b->store.height);
        ds.dsBmih.biClrUsed = b->store.bitsPerPixel <= 8 ? (DWORD)b->tableSize : 0;
        if (b->store.bitsPerPixel == 16) {
          ds.dsBitfields[0] = b->store.redMask;
          ds.dsBitfields[1] = b->store.greenMask;
          ds.dsBitfields[2] = b->store.blueMask;
        } else if (b->bitfields) {
          ds.dsBitfields[0] = b->masks[0];
          ds.dsBitfields[1] = b->masks[1];
          ds.dsBitfields[2] = b->masks[2];
        }
        std::memcpy(out, &ds, sizeof ds);
        return (int)sizeof ds;
      }
      if (size < (int)sizeof(BITMAP)) return 0;
      std::memcpy(out, &bm, sizeof bm);
      return (int)sizeof bm;
    }
    case ObjType::Palette: {
      Palette* p = static_cast<Palette*>(o);
      // A palette reports nothing but its entry count, as one WORD.
      if (!out) return (int)sizeof(WORD);
      if (size < (int)sizeof(WORD)) return 0;
      WORD n = (WORD)p->entries.size();
      std::memcpy(out, &n, sizeof n);
      return (int)sizeof(WORD);
    }
    case ObjType::Font: {
      Font* f = static_cast<Font*>(o);
      if (!out) return (int)sizeof(LOGFONT);
      if (size < (int)sizeof(LOGFONT)) return 0;
      std::memcpy(out, &f->lf, sizeof(LOGFONT));
      return (int)sizeof(LOGFONT);
    }
    case ObjType::Brush:
    // Brushes and pens have no data to report, so the result is 0 without an error being set.
    case ObjType::Pen:
      return 0;
  }
  return 0;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (!dcOf(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const thalos::detail::ScreenInfo& s = thalos::detail::screen();
  bool pal = s.bitsPerPixel == 8;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return 1;   // DT_RASDISPLAY
    case HORZRES: return s.width;
    case VERTRES: return s.height;
    case BITSPIXEL: return displayDepth();
    case PLANES: return 1;
    // A palettized display reports its 20 reserved colours; deeper ones report -1.
    case NUMCOLORS: return pal ? 20 : -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB | (pal ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return pal ? 256 : 0;
    case NUMRESERVED: return pal ? 20 : 0;
    // Sixteen bits counts as 15, matching the five bits per channel of windowStoreFormat.
    case COLORRES: return pal ? 18 : displayDepth() == 16 ? 15 : 24;
    default: return 0;
  }
}

DWORD GetSysColor(int index) { return colorrefOfRgb(sysColourRgb(index)); }

HBRUSH GetSysColorBrush(int index) {
  makeStock();
  if (index < 0 || index >= kSysColours) return nullptr;
  // The brush is shared and marked stock, so callers may pass it to DeleteObject without effect.
  return handleOf(kSysBrushBase + 4 * (uintptr_t)index);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto b = std::make_unique<Brush>();
  b->colour = colour;
  return addObject(std::move(b));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  auto p = std::make_unique<Pen>();
  p->style = style;
  // Widths of zero and below become 1, so a line always has some thickness. The colour is stored
  // as given and resolved against the DC when drawing.
  p->width = width < 1 ? 1 : width;
  p->colour = colour;
  return addObject(std::move(p));
}

BOOL GdiFlush() { return TRUE; }

int SetBkMode(HDC hdc, int mode) {
  DC* dc = dcOf(hdc);
  // Modes other than the two known ones are refused, leaving the current mode as it was.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF colour) {
  DC* dc = dcOf(hdc);
  if (!dc) return 0xFFFFFFFF;   // CLR_INVALID
  COLORREF old = dc->bkColour;
  dc->bkColour = colour;
  return old;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
  DC* dc = dcOf(hdc);
  if (!dc) return 0xFFFFFFFF;
  COLORREF old = dc->textColour;
  dc->textColour = colour;
  return old;
}

UINT SetTextAlign(HDC hdc, UINT align) {
  DC* dc = dcOf(hdc);
  if (!dc) return GDI_ERROR;
  UINT old = dc->textAlign;
  dc->textAlign = align;
  return old;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DC* dc = dcOf(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->viewport;
  // The origin is clamped so that adding coordinates to it later stays within range.
  dc->viewport = POINT{clampCoord(x), clampCoord(y)};
  return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DC* dc = dcOf(hdc);
  if (!dc) return 0;   // ERROR
  // The viewport is added now, so moving it afterwards does not move the clip.
  RECT r{clampCoord((long long)left + dc->viewport.x), clampCoord((long long)top + dc->viewport.y),
         clampCoord((long long)right + dc->viewport.x), clampCoord((long long)bottom + dc->viewport.y)};
  if (dc->hasClip) {
    RECT o;
    // An empty overlap is stored as a zero rectangle, which stays empty however often it is
    // intersected again. Clips of 0 to 100 and then 50 to 150 leave 50 to 100.
    if (!intersect(o, dc->clip, r)) o = RECT{0, 0, 0, 0};
    dc->clip = o;
  } else {
    dc->clip = r;
    if (r.right <= r.left || r.bottom <= r.top) dc->clip = RECT{0, 0, 0, 0};
    // The flag stays set even for an empty clip: that blocks all drawing, whereas no clip at all
    // allows it.
    dc->hasClip = true;
  }
  bool empty = dc->clip.right <= dc->clip.left || dc->clip.bottom <= dc->clip.top;
  return empty ? 1 /*NULLREGION*/ : 2 /*SIMPLEREGION*/;
}

int SelectClipRgnNull(HDC hdc) {
  DC* dc = dcOf(hdc);
  if (!dc) return 0;
  // Clearing the flag is enough, because the old rectangle is not read without it.
  dc->hasClip = false;
  return 2;
}

namespace thalos::detail {

void resetGdi() {
  Tables& t = tables();
  // Clearing the maps frees created objects and makes old handles unknown. Pointers obtained
  // earlier from dcOf or object for those entries must not be kept across this call.
  t.dcs.clear();
  t.objects.clear();
  resetPalettes();
  resetText();
  // Stock objects stay; the default palette follows the (reset) system palette.
}

}  // namespace thalos::detail
