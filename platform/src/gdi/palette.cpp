// Logical palettes and the system palette of the emulated 256-colour
// display. On the 8-bit display window stores hold system-palette indices:
// realizing a palette in the foreground decides which colours the free
// entries 10..245 show, and animating PC_RESERVED entries changes pixels that
// are already drawn.
#include "gdi/gdi_internal.h"

#include <cstring>

namespace thalos::gdi {

namespace {

// Order matters, because the first ten go to system entries 0..9 and the last ten to 246..255.
// Item 13, pure red, therefore ends up at index 246 + 3 = 249.
const PALETTEENTRY kStatic[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The one table through which 8-bit pixels are shown. An entry marked in used is either static or
// claimed by the palette realized in the foreground. A change to the visible colours has to raise
// version, because the nearest-colour cache for 8-bit stores relies on it to notice stale answers.
struct SystemPalette {
  PALETTEENTRY entries[256];
  UINT use = SYSPAL_STATIC;
  uint32_t version = 1;
  HPALETTE foreground = nullptr;
  bool used[256];

  // Sets use before calling freeAll(), which asks isStatic() and so depends on the current mode.
  void reset() {
    for (int i = 0; i < 256; ++i) entries[i] = PALETTEENTRY{0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) entries[i] = kStatic[i];
    for (int i = 0; i < 10; ++i) entries[246 + i] = kStatic[10 + i];
    use = SYSPAL_STATIC;
    ++version;
    foreground = nullptr;
    freeAll();
  }
  // With SYSPAL_NOSTATIC just the two ends are pinned, which leaves 254 entries to claim instead
  // of 236.
  bool isStatic(int i) const {
    if (use == SYSPAL_NOSTATIC) return i == 0 || i == 255;
    return i < 10 || i >= 246;
  }
  // Gives up claims without touching colours, so pixels already drawn keep their look until an
  // entry is overwritten.
  void freeAll() {
    for (int i = 0; i < 256; ++i) used[i] = isStatic(i);
  }
};

// entries and used have no initializers, so reset() has to run before the object is handed out for
// the first time.
SystemPalette& sysPal() {
  static SystemPalette p = [] {
    SystemPalette s;
    s.reset();
    return s;
  }();
  return p;
}

inline bool sameColour(const PALETTEENTRY& a, const PALETTEENTRY& b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// Linear search by squared RGB distance. The strict comparison lets the lowest index win a tie.
// With usedOnly, entries nobody has claimed are passed over, since their colours are leftovers
// that may be replaced.
int nearestSystem(const PALETTEENTRY& e, bool usedOnly) {
  SystemPalette& s = sysPal();
  int best = 0;
  long bestD = 0x7FFFFFFF;
  for (int i = 0; i < 256; ++i) {
    if (usedOnly && !s.used[i]) continue;
    int dr = e.peRed - s.entries[i].peRed, dg = e.peGreen - s.entries[i].peGreen,
        db = e.peBlue - s.entries[i].peBlue;
    long d = (long)dr * dr + (long)dg * dg + (long)db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// All palettes draw from this one counter, so two palettes do not share a version and a cached
// answer for one is not mistaken for an answer for another. Zero is not handed out until the
// counter wraps.
uint32_t nextPaletteStamp() {
  static uint32_t stamp = 0;
  return ++stamp;
}

}  // namespace
PALETTEENTRY* mutableSystemPalette() { return sysPal().entries; }
uint32_t systemPaletteVersion() { return sysPal().version; }
bool palettizedDisplay() { return detail::screen().bitsPerPixel == 8; }

void resetPalettes() { sysPal().reset(); }

}  // namespace thalos::gdi

namespace thalos::detail {
const PALETTEENTRY* systemPalette() { return gdi::sysPal().entries; }
}  // namespace thalos::detail

using namespace thalos::gdi;

// Accepts 1 to 1024 entries. The mapping starts as all zeros with the same length as entries, so
// colours matched through this palette come out as system index 0 until RealizePalette fills it
// in.
HPALETTE CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palNumEntries == 0 || lp->palNumEntries > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_unique<Palette>();
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  p->version = nextPaletteStamp();
  p->mapping.assign(lp->palNumEntries, 0);
  return addObject(std::move(p));
}

// Only records the choice in the DC. The system palette and the mapping stay as they are until
// RealizePalette is called, which also reads the background flag stored here.
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL forceBackground) {
  DC* dc = dcOf(hdc);
  if (!dc || !paletteOf(pal)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HPALETTE old = dc->palette;
  dc->palette = pal;
  dc->paletteBackground = forceBackground != 0;
  return old;
}

// Builds the table from logical entries to system indices and returns how many system entries were
// newly claimed. Entries that match an existing colour are not counted. With the static colours
// kept, 300 distinct new colours claim entries 10..245, return 236, and leave the last 64 on their
// nearest match.
UINT RealizePalette(HDC hdc) {
  DC* dc = dcOf(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GDI_ERROR;
  }
  Palette* p = paletteOf(dc->palette);
  if (!p || p->stock) return 0;
  SystemPalette& s = sysPal();
  p->mapping.resize(p->entries.size());
  // Only an 8-bit display, a DC that is not a memory DC and a selection without the background
  // flag may change the system palette.
  bool foreground = palettizedDisplay() && dc->kind != DcKind::Memory && !dc->paletteBackground;
  if (!foreground) {
    // Background use: the palette maps onto whatever the system palette shows.
    for (size_t i = 0; i < p->entries.size(); ++i) p->mapping[i] = (uint8_t)nearestSystem(p->entries[i], false);
    p->mapped = palettizedDisplay();
    p->version = nextPaletteStamp();
    return 0;
  }
  // Foreground: the palette takes the free entries from whoever had them.
  if (Palette* old = paletteOf(s.foreground)) old->realized = false;
  s.freeAll();
  s.foreground = dc->palette;
  UINT mapped = 0;
  bool changed = false;
  int nextFree = 0;
  for (size_t i = 0; i < p->entries.size(); ++i) {
    const PALETTEENTRY& e = p->entries[i];
    if (e.peFlags & PC_EXPLICIT) {
      // An explicit entry names a system index instead of a colour. The mask keeps the low byte,
      // so red 5 with green 1 gives 0x105 and then index 5.
      p->mapping[i] = (uint8_t)((e.peRed | (e.peGreen << 8)) & 0xFF);
      continue;
    }
    // Reserved entries need a slot of their own, as animating a shared one would recolour pixels
    // that belong to other entries. PC_NOCOLLAPSE likewise asks not to be merged with an equal
    // colour.
    if (!(e.peFlags & (PC_RESERVED | PC_NOCOLLAPSE))) {
      int match = -1;
      // Static colours first (entry i of an identity palette keeps index i), then earlier entries.
      if (i < 256 && s.isStatic((int)i) && sameColour(s.entries[i], e)) match = (int)i;
      for (int k = 0; k < 256 && match < 0; ++k) {
        if (s.isStatic(k) && sameColour(s.entries[k], e)) match = k;
      }
      for (int k = 0; k < 256 && match < 0; ++k) {
        if (s.used[k] && sameColour(s.entries[k], e)) match = k;
      }
      if (match >= 0) {
        p->mapping[i] = (uint8_t)match;
        continue;
      }
    }
    while (nextFree < 256 && s.used[nextFree]) ++nextFree;
    if (nextFree < 256) {
      // Realizing the same unchanged palette again claims the same slots with the same colours, so
      // changed stays false and neither the version bump nor the repaint happens.
      if (!sameColour(s.entries[nextFree], e)) changed = true;
      s.entries[nextFree] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
      s.used[nextFree] = true;
      p->mapping[i] = (uint8_t)nextFree;
      ++mapped;
    } else {
      p->mapping[i] = (uint8_t)nearestSystem(e, true);
    }
  }
  p->realized = true;
  p->mapped = true;
  p->version = nextPaletteStamp();
  if (changed) ++s.version;
  if (dc->kind == DcKind::Window) {
    // The store holds indices, so new colours alter its look without any drawing. The top-level
    // window is marked dirty to get it shown again.
    if (thalos::detail::Window* w = thalos::detail::windowFromHandle(dc->hwnd)) {
      if (thalos::detail::Window* top = thalos::detail::topLevelOf(w)) {
        top->palette = dc->palette;
        if (changed) thalos::detail::markStoreDirty(top);
      }
    }
  }
  return mapped;
}

// Changes the colours of PC_RESERVED entries and skips the others, keeping their flags. If the
// palette is the one realized in the foreground, the new colours also go into the system entries
// it maps to, so drawn pixels change at once.
BOOL AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries) {
  Palette* p = paletteOf(pal);
  if (!p || !entries) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (p->stock) return FALSE;
  SystemPalette& s = sysPal();
  bool live = p->realized && s.foreground == pal && palettizedDisplay();
  bool changed = false;
  for (UINT k = 0; k < count; ++k) {
    size_t i = (size_t)start + k;
    // Stops at the end of the palette: start 250 with count 10 on 256 entries handles 250..255.
    if (i >= p->entries.size()) break;
    PALETTEENTRY& e = p->entries[i];
    if (!(e.peFlags & PC_RESERVED)) continue;
    e.peRed = entries[k].peRed;
    e.peGreen = entries[k].peGreen;
    e.peBlue = entries[k].peBlue;
    if (live && i < p->mapping.size()) {
      int m = p->mapping[i];
      // A reserved entry may have been mapped to a static colour when no slot was free, and static
      // colours must not move.
      if (!s.isStatic(m)) {
        PALETTEENTRY& se = s.entries[m];
        if (!sameColour(se, e)) {
          se = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
          changed = true;
        }
      }
    }
  }
  // A new stamp makes nearest-colour answers cached for the old colours miss.
  p->version = nextPaletteStamp();
  if (changed) {
    ++s.version;
    // Every 8-bit window shows through the system palette: all of them change.
    for (thalos::detail::Window* w : thalos::detail::topLevelWindowsBottomToTop()) {
      if (w && w->store) thalos::detail::markStoreDirty(w);
    }
  }
  return TRUE;
}

// Replaces colours and flags in the logical palette only. The mapping is left alone, so the system
// palette sees the new values at the next RealizePalette. Returns the number copied, cut off at
// the palette's end.
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries) {
  Palette* p = paletteOf(pal);
  if (!p || !entries || p->stock) return 0;
  UINT done = 0;
  for (UINT k = 0; k < count && (size_t)start + k < p->entries.size(); ++k) {
    p->entries[start + k] = entries[k];
    ++done;
  }
  p->version = nextPaletteStamp();
  return done;
}

// A null buffer asks for the size: the full entry count comes back whatever start and count are.
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* entries) {
  Palette* p = paletteOf(pal);
  if (!p) return 0;
  if (!entries) return (UINT)p->entries.size();
  UINT done = 0;
  for (UINT k = 0; k < count && (size_t)start + k < p->entries.size(); ++k) {
    entries[k] = p->entries[start + k];
    ++done;
  }
  return done;
}

// A null DC is accepted here, while a non-null handle must be valid. A null buffer returns the
// table size.
UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries) {
  if (hdc && !dcOf(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!entries) return 256;
  const SystemPalette& s = sysPal();
  UINT done = 0;
  for (UINT k = 0; k < count && start + k < 256; ++k) {
    const PALETTEENTRY& e = s.entries[start + k];
    entries[k] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
    ++done;
  }
  return done;
}

UINT SetSystemPaletteUse(HDC hdc, UINT use) {
  if (!dcOf(hdc) || !palettizedDisplay() || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
  SystemPalette& s = sysPal();
  UINT old = s.use;
  if (use == old) return old;
  // Must be set before freeAll() below, which works out the pinned entries from the new mode.
  s.use = use;
  if (use == SYSPAL_STATIC) {
    for (int i = 0; i < 10; ++i) s.entries[i] = kStatic[i];
    for (int i = 0; i < 10; ++i) s.entries[246 + i] = kStatic[10 + i];
  } else {
    s.entries[0] = kStatic[0];
    s.entries[255] = kStatic[19];
  }
  // The old mapping was made under other rules about which entries are free, so the foreground
  // palette loses its claim and has to be realized again.
  if (Palette* fg = paletteOf(s.foreground)) fg->realized = false;
  s.foreground = nullptr;
  s.freeAll();
  ++s.version;
  return old;
}

UINT GetSystemPaletteUse(HDC hdc) {
  if (!dcOf(hdc) || !palettizedDisplay()) return SYSPAL_ERROR;
  return sysPal().use;
}

// Returns an index into the logical palette, not a system index. For a palette of black and white,
// grey 128 is 49152 from black and 48387 from white, so the answer is 1.
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF colour) {
  Palette* p = paletteOf(pal);
  if (!p || p->entries.empty()) return 0xFFFFFFFF;   // CLR_INVALID
  int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  UINT best = 0;
  long bestD = 0x7FFFFFFF;
  for (size_t i = 0; i < p->entries.size(); ++i) {
    const PALETTEENTRY& e = p->entries[i];
    int dr = r - e.peRed, dg = g - e.peGreen, db = b - e.peBlue;
    long d = (long)dr * dr + (long)dg * dg + (long)db * db;
    if (d < bestD) {
      bestD = d;
      best = (UINT)i;
    }
  }
  return best;
}
