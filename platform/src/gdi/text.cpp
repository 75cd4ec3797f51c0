// Fonts and text through FreeType, faces found with fontconfig.
//
// A logical font (LOGFONT) resolves on first use to a FontInstance: one
// FreeType face at the size the font asks for, with the metrics GDI reports
// and a cache of rendered glyphs. Requested names that are not installed map
// to free faces of the same kind ("Comic Sans MS" to Comic Neue, "MS Sans
// Serif" to DejaVu Sans or Liberation Sans); when nothing can be loaded the
// text calls fail and draw nothing.
#include "gdi/gdi_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

namespace thalos::gdi {

// A glyph that fails to load or render keeps the zero defaults, so it is stored as an empty bitmap
// that draws nothing. A space also has no coverage, but it keeps its advance.
struct Glyph {
  int width = 0, height = 0;
  int left = 0, top = 0;   // bitmap origin relative to the pen on the baseline (top: up)
  int advance = 0;
  std::vector<uint8_t> coverage;   // 0..255, width * height
};

// Owns its FreeType face and closes it on destruction, so a copy would close the face twice.
// Instances are therefore held through shared_ptr. makeInstance fills in the metrics, which are in
// pixels.
struct FontInstance {
  FT_Face face = nullptr;
  bool syntheticBold = false;
  bool syntheticItalic = false;
  bool underline = false;
  bool strikeOut = false;
  // This is the vertical size. When the LOGFONT gives a width, the face is scaled differently
  // across, and this value does not show it.
  double em = 0;          // pixels per em
  int ascent = 0, descent = 0, height = 0, internalLeading = 0;
  int aveCharWidth = 0, maxCharWidth = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  BYTE pitchAndFamily = 0, charSet = 0;
  int underlinePos = 1, underlineThickness = 1;
  // glyph() hands out references into this map. They survive later insertions because an
  // unordered_map does not move its elements and nothing here erases them. 'A' (65) is stored
  // under 130 when smooth and under 131 when mono.
  std::unordered_map<uint32_t, Glyph> glyphs;   // key: code point << 1 | mono

  ~FontInstance() {
    if (face) FT_Done_Face(face);
  }
  const Glyph& glyph(uint32_t cp, bool mono);
  int measure(const std::vector<uint32_t>& cps);
};

namespace {

// Created on first call and kept for the life of the process. A failed start is remembered as null
// and not tried again, and makeInstance then refuses every font.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

bool gLookupDisabled = false;

// bold and italic describe the file that was found, not the request. makeInstance compares the two
// to decide which styles it must imitate.
struct FaceFile {
  std::string path;
  int index = 0;
  bool bold = false;
  bool italic = false;
  bool found = false;
};

std::string lower(const std::string& s) {
  std::string o = s;
  // The cast matters because tolower is undefined for negative values, which a plain char holds
  // for bytes from 0x80 up.
  for (char& c : o) c = (char)std::tolower((unsigned char)c);
  return o;
}

// Returns family names in order of preference; lookupFace takes the first one that fontconfig
// really has. The lists end in a generic name, which accepts whatever fontconfig offers. "Arial"
// gives Liberation Sans, DejaVu Sans, Liberation Sans, sans-serif; the repeated name only costs a
// second query.
std::vector<std::string> candidatesFor(const std::string& name, BYTE pitchAndFamily) {
  std::string n = lower(name);
  static const std::vector<std::string> sans = {"DejaVu Sans", "Liberation Sans", "sans-serif"};
  static const std::vector<std::string> serif = {"Liberation Serif", "DejaVu Serif", "serif"};
  static const std::vector<std::string> mono = {"Liberation Mono", "DejaVu Sans Mono", "monospace"};
  auto with = [](std::initializer_list<std::string> first, const std::vector<std::string>& rest) {
    std::vector<std::string> v(first);
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  if (n == "comic sans ms" || n == "comic sans")
    return with({"Comic Sans MS", "Comic Neue", "Comic Relief", "Comic Shanns"}, sans);
  // The dialog faces get the narrower of the free sans faces first: dialog
  // templates are laid out for their metrics, and wider text would wrap.
  if (n == "ms sans serif" || n == "ms shell dlg" || n == "ms shell dlg 2" || n == "microsoft sans serif" ||
      n == "system" || n == "tahoma" || n == "verdana" || n == "segoe ui")
    return with({"Liberation Sans", "DejaVu Sans Condensed"}, sans);
  if (n == "arial" || n == "helvetica") return with({"Liberation Sans"}, sans);
  if (n == "times new roman" || n == "times" || n == "ms serif") return serif;
  if (n == "courier" || n == "courier new" || n == "terminal" || n == "fixedsys" || n == "lucida console")
    return mono;
  std::vector<std::string> generic;
  // The high four bits hold the family and the low two the pitch. Fixed pitch is tested first and
  // wins: 0x11 (roman, fixed) gives the mono list, 0x12 (roman, variable) the serif list.
  int family = pitchAndFamily & 0xF0;
  if ((pitchAndFamily & 3) == FIXED_PITCH || family == FF_MODERN) generic = mono;
  else if (family == FF_ROMAN) generic = serif;
  else generic = sans;
  if (n.empty()) return generic;
  return with({name}, generic);
}

// fontconfig is set up once and shut down at exit, so that its
// configuration is not left behind.
bool fontconfigReady() {
  // FcFini is registered only after FcInit has succeeded, and the static makes both happen once.
  static bool ready = [] {
    if (!FcInit()) return false;
    std::atexit([] { FcFini(); });
    return true;
  }();
  return ready;
}

// For these names fontconfig answers with a concrete family, so comparing the answer with the name
// would reject it.
bool isGeneric(const std::string& n) { return n == "sans-serif" || n == "serif" || n == "monospace"; }

// The result is cached for the life of the process, failures included, so a font installed later
// is not noticed. "Arial" in bold with pitch and family 34 has the key "arial|bn34".
FaceFile lookupFace(const std::string& name, bool bold, bool italic, BYTE pitchAndFamily) {
  static std::map<std::string, FaceFile> cache;
  std::string key = lower(name) + (bold ? "|b" : "|r") + (italic ? "i" : "n") + std::to_string(pitchAndFamily);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  FaceFile result;
  if (fontconfigReady()) {
    for (const std::string& cand : candidatesFor(name, pitchAndFamily)) {
      FcPattern* pat = FcPatternCreate();
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(cand.c_str()));
      FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      // Outlines are asked for because makeInstance scales the face to arbitrary sizes and the
      // imitated styles work on outlines.
      FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
      // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
      FcConfigSubstitute(nullptr, pat, FcMatchPattern);
      FcDefaultSubstitute(pat);
      FcResult res;
      FcPattern* match = FcFontMatch(nullptr, pat, &res);
      FcPatternDestroy(pat);
      if (!match) continue;
      // FcFontMatch returns the nearest font even when the family is not installed, so the answer
      // must carry the requested name. A font can list several family names, hence the loop over
      // the index.
      bool familyOk = isGeneric(cand);
      FcChar8* fam = nullptr;
      for (int i = 0; !familyOk && FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
        if (lower(reinterpret_cast<const char*>(fam)) == lower(cand)) familyOk = true;
      }
      FcChar8* file = nullptr;
      int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        FT_Face probe = nullptr;
        // Opening the file once proves that FreeType can read it. If it cannot, the search goes on
        // with the next candidate.
        if (library() && FT_New_Face(library(), reinterpret_cast<const char*>(file), index, &probe) == 0) {
          FT_Done_Face(probe);
          result.path = reinterpret_cast<const char*>(file);
          result.index = index;
          // Demibold counts as bold, in line with the FW_SEMIBOLD threshold in makeInstance, so
          // such a file is not thickened again. An oblique face likewise counts as italic.
          result.bold = weight >= FC_WEIGHT_DEMIBOLD;
          result.italic = slant != FC_SLANT_ROMAN;
          result.found = true;
        }
      }
      // fam and file point into the match, so the path had to be copied into result before this.
      FcPatternDestroy(match);
      if (result.found) break;
    }
  }
  cache[key] = result;
  return result;
}

// Weak pointers let equal fonts share a face and its glyphs without keeping them alive. An entry
// whose instance has gone is replaced by makeInstance.
std::map<std::string, std::weak_ptr<FontInstance>>& instances() {
  static std::map<std::string, std::weak_ptr<FontInstance>> m;
  return m;
}

// Finds the file, reuses a live instance with the same key, or opens, scales and measures a new
// one. Returns null on failure, and an instance enters the cache only after every step has
// succeeded.
std::shared_ptr<FontInstance> makeInstance(const LOGFONT& lf) {
  if (gLookupDisabled || !library()) return nullptr;
  std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  bool bold = lf.lfWeight >= FW_SEMIBOLD;
  bool italic = lf.lfItalic != 0;
  FaceFile ff = lookupFace(name, bold, italic, lf.lfPitchAndFamily);
  if (!ff.found) return nullptr;
  long h = lf.lfHeight;
  // The limits on height and width bound the size of the bitmaps that glyph() has to render.
  if (h < -2000) h = -2000;
  if (h > 2000) h = 2000;
  long w = lf.lfWidth < 0 ? -(long)lf.lfWidth : lf.lfWidth;
  if (w > 2000) w = 2000;
  std::string key = ff.path + "#" + std::to_string(ff.index) + "#" + std::to_string(h) + "#" + std::to_string(w) + "#" +
                    (bold && !ff.bold ? "B" : "") + (italic && !ff.italic ? "I" : "") + (lf.lfUnderline ? "U" : "") +
                    (lf.lfStrikeOut ? "S" : "");
  auto& cache = instances();
  auto it = cache.find(key);
  if (it != cache.end()) {
    if (auto sp = it->second.lock()) return sp;
  }
  auto fi = std::make_shared<FontInstance>();
  if (FT_New_Face(library(), ff.path.c_str(), ff.index, &fi->face) != 0) {
    // A null face keeps the destructor from closing something that was not opened.
    fi->face = nullptr;
    return nullptr;
  }
  FT_Face face = fi->face;
  // glyph() passes Unicode code points to FT_Load_Char, which looks them up in the selected
  // charmap.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // The em size divides several values below, so a face that reports zero gets 1000.
  double upem = face->units_per_EM ? face->units_per_EM : 1000;
  // FreeType gives the descender as negative below the baseline; here it becomes a positive
  // distance.
  double asc = face->ascender, desc = -face->descender;
  double avg = 0;
  // GDI builds its character cell from the Windows ascent and descent of the OS/2 table. The
  // face's general values stay in use when the table is missing or both are zero.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    }
    avg = os2->xAvgCharWidth;
  }
  // The cell height is a divisor below, so it must be positive.
  if (asc + desc <= 0) {
    asc = upem * 0.8;
    desc = upem * 0.2;
  }
  double em;
  // A negative height is the em size itself, a positive one the cell height, and zero means a
  // 16-pixel cell. With 2000 units per em, ascent 1900 and descent 500, a height of 16 gives 16 *
  // 2000 / 2400 = 13.33 pixels per em. The ascent then rounds to 13 and the descent to 3.
  if (h < 0) em = (double)-h;
  else if (h > 0) em = (double)h * upem / (asc + desc);
  else em = 16.0 * upem / (asc + desc);
  if (em < 1) em = 1;
  double emX = em;
  if (w > 0) {
    // A requested width is the average character width, so the horizontal scale is stretched by
    // its ratio to the natural average. With em 20 and a natural average of 10, a width of 15
    // gives emX 30. Half an em stands in when the face states no average.
    double avgAtEm = avg > 0 ? avg * em / upem : em * 0.5;
    if (avgAtEm > 0) emX = em * (double)w / avgAtEm;
  }
  // Sizes are in 1/64 point, and at 72 dpi a point is one pixel. On failure the instance is
  // dropped and its destructor closes the face.
  if (FT_Set_Char_Size(face, (FT_F26Dot6)std::lround(emX * 64), (FT_F26Dot6)std::lround(em * 64), 72, 72) != 0)
    return nullptr;
  fi->em = em;
  fi->syntheticBold = bold && !ff.bold;
  fi->syntheticItalic = italic && !ff.italic;
  fi->underline = lf.lfUnderline != 0;
  fi->strikeOut = lf.lfStrikeOut != 0;
  fi->ascent = (int)std::lround(asc * em / upem);
  fi->descent = (int)std::lround(desc * em / upem);
  // Summed from the rounded parts, so the background cell in TextOut is exactly this high.
  fi->height = fi->ascent + fi->descent;
  fi->internalLeading = std::max(0, fi->height - (int)std::lround(em));
  fi->weight = lf.lfWeight ? (int)lf.lfWeight : FW_NORMAL;
  fi->italic = italic;
  fi->pitchAndFamily = lf.lfPitchAndFamily;
  fi->charSet = lf.lfCharSet;
  // FreeType's position is negative below the baseline, while y grows downwards here. The minimum
  // of 1 keeps the line off the baseline and the thickness visible at small sizes.
  fi->underlinePos = std::max(1, (int)std::lround(-face->underline_position * em / upem));
  fi->underlineThickness = std::max(1, (int)std::lround(face->underline_thickness * em / upem));
  // Dialog base units: the average width of the 52 letters, rounded as GDI does.
  std::vector<uint32_t> letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters.push_back((uint32_t)c);
  for (char c = 'a'; c <= 'z'; ++c) letters.push_back((uint32_t)c);
  // measure() renders glyphs, so the face size, em and the synthetic flags must be set before this
  // call; glyphs cached earlier would have the wrong shape and advance.
  int total = fi->measure(letters);
  // This is total / 52 rounded half up: a total of 338 (6.5 per letter) gives (13 + 1) / 2 = 7.
  fi->aveCharWidth = (total / 26 + 1) / 2;
  int maxw = 0;
  // The maximum covers printable ASCII only; wider characters beyond it are not counted.
  for (uint32_t c = 32; c < 127; ++c) maxw = std::max(maxw, fi->glyph(c, false).advance);
  fi->maxCharWidth = maxw;
  cache[key] = fi;
  return fi;
}

// Code points of the bytes 0x80-0x9F in the Windows Western code page.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// UTF-8 to code points; bytes that are not UTF-8 are taken as the Windows
// Western code page (Latin-1 with typographic marks at 0x80-0x9F).
std::vector<uint32_t> decode(const char* s, int len) {
  std::vector<uint32_t> out;
  if (!s) return out;
  // A negative length means the text ends at its NUL. DrawText relies on this, while TextOut and
  // GetTextExtentPoint32 refuse negative lengths beforehand.
  if (len < 0) len = (int)std::strlen(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  int i = 0;
  while (i < len) {
    uint8_t c = p[i];
    // Number of continuation bytes the lead byte announces; -1 marks a byte that cannot start a
    // sequence.
    int need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (need > 0 && i + need < len) {
      // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
      // three continuation bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      uint32_t cp = c & (0x3F >> need);
      bool ok = true;
      for (int k = 1; ok && k <= need; ++k) {
        if (i + k >= len || (p[i + k] & 0xC0) != 0x80) ok = false;
        else cp = (cp << 6) | (p[i + k] & 0x3F);
      }
      // Surrogates, values past the Unicode range and two-byte forms of ASCII are refused, and
      // their bytes are then taken one at a time.
      if (ok && cp >= 0x80 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(cp);
        i += need + 1;
        continue;
      }
    }
    // Only one byte is consumed, so decoding can pick up again at the next. A lone 0x93 becomes
    // 0x201C, and 0xE9 followed by a plain letter stays 0xE9.
    out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    ++i;
  }
  return out;
}

}  // namespace

// Renders on first request and answers from the cache afterwards. Failures are cached too, so a
// broken glyph is not loaded again.
const Glyph& FontInstance::glyph(uint32_t cp, bool mono) {
  uint32_t key = (cp << 1) | (mono ? 1u : 0u);
  auto it = glyphs.find(key);
  if (it != glyphs.end()) return it->second;
  Glyph g;
  // Embedded bitmaps are skipped because the imitated styles below can only change an outline.
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Char(face, cp, flags) == 0) {
    FT_GlyphSlot slot = face->glyph;
    int extra = 0;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (syntheticBold) {
        // In 1/64 pixel: a 24th of the em, but at least half a pixel. An em of 24 gives 64, one
        // full pixel.
        FT_Pos strength = std::max<FT_Pos>(32, (FT_Pos)std::lround(em * 64 / 24));
        FT_Outline_Embolden(&slot->outline, strength);
        // Emboldening changes the outline but not the slot's advance, so the advance is widened
        // separately. Even the minimum strength of 32 adds one pixel.
        extra = (int)((strength + 32) / 64);
      }
      if (syntheticItalic) {
        // A 16.16 matrix that moves a point right by a fifth of its height above the baseline; the
        // advance stays as it was.
        FT_Matrix shear{0x10000, (FT_Fixed)(0.2 * 0x10000), 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
      }
    }
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = slot->bitmap;
      g.width = (int)bm.width;
      g.height = (int)bm.rows;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.coverage.assign((size_t)g.width * g.height, 0);
      for (int y = 0; y < g.height; ++y) {
        // Rows can be padded, so the step is the pitch and not the width. The pitch is signed,
        // hence the signed cast.
        const uint8_t* row = bm.buffer + (ptrdiff_t)y * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
          uint8_t v;
          // Mono bitmaps pack eight pixels to a byte, leftmost in the high bit: x = 10 reads byte
          // 1 with mask 0x20. They are widened to 0 or 255 so that drawRun handles one format.
          if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          else v = row[x];
          g.coverage[(size_t)y * g.width + x] = v;
        }
      }
    }
    // Rounds from 1/64 pixel to whole pixels: 480 (7.5) becomes 8.
    g.advance = (int)((slot->advance.x + 32) >> 6) + extra;
  }
  return glyphs.emplace(key, std::move(g)).first->second;
}

int FontInstance::measure(const std::vector<uint32_t>& cps) {
  long long w = 0;
  for (uint32_t c : cps) {
    w += glyph(c, false).advance;
    // Stopping at the limit keeps the result within int for text of whatever length.
    if (w > kCoordLimit) return kCoordLimit;
  }
  return (int)w;
}

// Faces and rendered glyphs are not state of a run: they stay cached across
// resets (logical fonts, which are, go with the object table).
void resetText() {}

void setFontLookupDisabledForTests(bool disabled) { gLookupDisabled = disabled; }

namespace {

// Resolves the DC's font on first use. The returned pointer is borrowed from the Font object and
// must not outlive it.
FontInstance* fontFor(DC* dc) {
  Font* f = fontOf(dc->font);
  if (!f) return nullptr;
  // A font that could not be loaded is tried again on later calls, so it recovers once lookup is
  // enabled again.
  if (!f->resolved || (!f->instance && !gLookupDisabled)) {
    f->instance = makeInstance(f->lf);
    f->resolved = true;
  }
  // Checked after resolving as well, so fonts that already have an instance also fail while lookup
  // is disabled.
  if (gLookupDisabled) return nullptr;
  return f->instance.get();
}

// Draws one line with its left end at x and its baseline at `baseline`
// (logical coordinates).
void drawRun(Target& t, DC* dc, FontInstance* fi, const std::vector<uint32_t>& cps, int x, int baseline,
             int underlineIndex = -1) {
  // A target that cannot be written is skipped without telling the caller.
  if (!t.store || t.readOnly) return;
  PixelStore& s = *t.store;
  bool palettized = s.bitsPerPixel <= 8;
  // Palette indices cannot be blended, so these targets get hard-edged glyphs. The unchecked
  // fontOf() relies on the callers having obtained fi from fontFor(dc), which fails without a
  // font.
  bool mono = palettized || fontOf(dc->font)->lf.lfQuality == NONANTIALIASED_QUALITY;
  uint32_t rgb = resolveColour(dc, dc->textColour);
  uint32_t index = palettized ? (uint32_t)nearestIndex(t.fmt, rgb) : 0;
  int cr = (rgb >> 16) & 0xFF, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
  // The pen moves in store coordinates from here on, the same ones the clip uses.
  int penX = x + t.origin.x;
  int by = baseline + t.origin.y;
  // Both glyphs and bars go through this function, so the clip test is made here for each pixel.
  // Full coverage is written directly, which saves reading the old pixel.
  auto put = [&](int px, int py, int a) {
    if (px < t.clip.left || px >= t.clip.right || py < t.clip.top || py >= t.clip.bottom || a == 0) return;
    if (palettized) {
      if (a >= 128) writePixelValue(s, px, py, index);
      return;
    }
    if (mono || a == 255) {
      if (mono && a < 128) return;
      writePixelRgb(s, t.fmt, px, py, rgb);
      return;
    }
    uint32_t d = readPixelRgb(s, t.fmt, px, py);
    int dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
    // Moves the old channel towards the text colour by a/255. From 255 towards 0 with a = 128, the
    // step is (-32640 + 127) / 255 = -127, leaving 128.
    dr += ((cr - dr) * a + 127) / 255;
    dg += ((cg - dg) * a + 127) / 255;
    db += ((cb - db) * a + 127) / 255;
    writePixelRgb(s, t.fmt, px, py, ((uint32_t)dr << 16) | ((uint32_t)dg << 8) | (uint32_t)db);
  };
  int start = penX;
  int ulStart = 0, ulEnd = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    const Glyph& g = fi->glyph(cps[i], mono);
    if ((int)i == underlineIndex) {
      ulStart = penX;
      ulEnd = penX + g.advance;
    }
    // A glyph's top counts upwards from the baseline while store rows count downwards, hence the
    // subtraction.
    int gx = penX + g.left, gy = by - g.top;
    // Skip glyphs wholly outside the clip.
    if (gx < t.clip.right && gx + g.width > t.clip.left && gy < t.clip.bottom && gy + g.height > t.clip.top) {
      for (int yy = 0; yy < g.height; ++yy) {
        const uint8_t* row = g.coverage.data() + (size_t)yy * g.width;
        for (int xx = 0; xx < g.width; ++xx) put(gx + xx, gy + yy, row[xx]);
      }
    }
    penX += g.advance;
  }
  // The horizontal range is cut to the clip first, so a very long line costs no more than the
  // visible part; put() handles the rows.
  auto bar = [&](int x0, int x1, int y0, int thick) {
    x0 = std::max<int>(x0, t.clip.left);
    x1 = std::min<int>(x1, t.clip.right);
    for (int yy = y0; yy < y0 + thick; ++yy)
      for (int xx = x0; xx < x1; ++xx) put(xx, yy, 255);
  };
  if (fi->underline) bar(start, penX, by + fi->underlinePos, fi->underlineThickness);
  // The bar sits 30 percent of the ascent above the baseline: 4 pixels for an ascent of 13.
  if (fi->strikeOut) bar(start, penX, by - (int)std::lround(fi->ascent * 0.3), fi->underlineThickness);
  if (underlineIndex >= 0 && ulEnd > ulStart) bar(ulStart, ulEnd, by + 1, 1);
}

// DrawText's prefix processing: "&x" underlines x, "&&" is one '&'.
std::vector<uint32_t> stripPrefix(const std::vector<uint32_t>& in, int& underlineIndex) {
  std::vector<uint32_t> out;
  // Stays -1 when nothing is marked, and the first marked character wins. "Save && E&xit" becomes
  // "Save & Exit" with index 8. A lone '&' at the end is dropped.
  underlineIndex = -1;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != '&' && underlineIndex < 0) underlineIndex = (int)out.size();
    } else if (in[i] == '&') {
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

}  // namespace thalos::gdi

using namespace thalos::gdi;

// Stores a copy of the description without opening a face, so creation succeeds even if the font
// later turns out not to be loadable.
HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_unique<Font>();
  f->lf = *lf;
  // Guarantees a terminated name even when the caller filled the whole array.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return addObject(std::move(f));
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                 DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = (BYTE)(italic != 0);
  lf.lfUnderline = (BYTE)(underline != 0);
  lf.lfStrikeOut = (BYTE)(strikeOut != 0);
  lf.lfCharSet = (BYTE)charSet;
  lf.lfOutPrecision = (BYTE)outPrecision;
  lf.lfClipPrecision = (BYTE)clipPrecision;
  lf.lfQuality = (BYTE)quality;
  lf.lfPitchAndFamily = (BYTE)pitchAndFamily;
  // strncpy may leave the copy unterminated, but the structure starts zeroed and its last byte is
  // not written. A null name stays empty and selects a generic family.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int length) {
  DC* dc = dcOf(hdc);
  if (!dc || (!text && length > 0) || length < 0) return FALSE;
  FontInstance* fi = fontFor(dc);
  if (!fi) return FALSE;
  Target t;
  if (!resolveTarget(hdc, t)) return FALSE;
  std::vector<uint32_t> cps = decode(text, length);
  int width = fi->measure(cps);
  // With this flag the current position replaces the x and y arguments.
  if (dc->textAlign & TA_UPDATECP) {
    x = dc->penPos.x;
    y = dc->penPos.y;
  }
  x = clampCoord(x);
  y = clampCoord(y);
  int left = x;
  // The two masks pick out the horizontal and vertical parts of the alignment flags. Centring a
  // width of 41 on x = 100 starts at 80.
  UINT h = dc->textAlign & 6;
  if (h == TA_CENTER) left = x - width / 2;
  else if (h == TA_RIGHT) left = x - width;
  UINT v = dc->textAlign & 24;
  // By default y is the top of the cell. With ascent 13, descent 3 and y = 50, the baseline is 63
  // for top, 50 for baseline and 47 for bottom alignment.
  int baseline = y + fi->ascent;
  if (v == TA_BASELINE) baseline = y;
  else if (v == TA_BOTTOM) baseline = y - fi->descent;
  // The background goes first because smooth glyph edges blend with what is already in the store.
  if (dc->bkMode == OPAQUE && width > 0) {
    RECT cell{left + t.origin.x, baseline - fi->ascent + t.origin.y, left + width + t.origin.x,
              baseline + fi->descent + t.origin.y};
    fillStoreRect(t, cell, resolveColour(dc, dc->bkColour));
  }
  drawRun(t, dc, fi, cps, left, baseline);
  if (dc->textAlign & TA_UPDATECP) {
    // The position moves past the text in the direction it was laid out; centred text leaves it
    // where it was.
    if (h == TA_LEFT) dc->penPos.x += width;
    else if (h == TA_RIGHT) dc->penPos.x -= width;
  }
  finishTarget(t);
  return TRUE;
}

// Uses the same decoding and measuring as TextOut, so the reported width is the one TextOut aligns
// and fills with.
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int length, LPSIZE size) {
  DC* dc = dcOf(hdc);
  if (!dc || !size || length < 0 || (!text && length > 0)) return FALSE;
  FontInstance* fi = fontFor(dc);
  if (!fi) {
    size->cx = size->cy = 0;
    return FALSE;
  }
  size->cx = fi->measure(decode(text, length));
  size->cy = fi->height;
  return TRUE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
  DC* dc = dcOf(hdc);
  if (!dc || !tm) return FALSE;
  FontInstance* fi = fontFor(dc);
  if (!fi) return FALSE;
  *tm = TEXTMETRIC{};
  tm->tmHeight = fi->height;
  tm->tmAscent = fi->ascent;
  tm->tmDescent = fi->descent;
  tm->tmInternalLeading = fi->internalLeading;
  tm->tmExternalLeading = 0;
  tm->tmAveCharWidth = fi->aveCharWidth;
  tm->tmMaxCharWidth = fi->maxCharWidth;
  tm->tmWeight = fi->weight;
  tm->tmOverhang = 0;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 32;
  tm->tmLastChar = (CHAR)126;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmItalic = fi->italic ? 1 : 0;
  tm->tmUnderlined = fi->underline ? 1 : 0;
  tm->tmStruckOut = fi->strikeOut ? 1 : 0;
  // As GDI reports it: the low bit set means variable pitch.
  bool fixed = (fi->face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) != 0;
  // The family bits come from the request, the pitch bit from the face actually loaded. A family
  // of 0x20 with a variable-pitch face gives 0x25.
  tm->tmPitchAndFamily = (BYTE)((fi->pitchAndFamily & 0xF0) | (fixed ? 0 : 1) | 0x04 /*TMPF_TRUETYPE*/);
  tm->tmCharSet = fi->charSet;
  return TRUE;
}

// Splits the text into lines, wraps them if asked, then either measures or draws. Returns 0 on
// failure.
int DrawText(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
  DC* dc = dcOf(hdc);
  if (!dc || !rect || (!text && length != 0)) return 0;
  FontInstance* fi = fontFor(dc);
  if (!fi) return 0;
  std::vector<uint32_t> all = decode(text, length);
  // Split into lines.
  std::vector<std::vector<uint32_t>> paragraphs;
  // Each line break character becomes a space of its own, so a CR LF pair leaves two.
  if (format & DT_SINGLELINE) {
    std::vector<uint32_t> one;
    for (uint32_t c : all)
      if (c != '\r' && c != '\n') one.push_back(c);
      else one.push_back(' ');
    paragraphs.push_back(one);
  } else {
    std::vector<uint32_t> cur;
    // CR is dropped and LF ends a line. Text ending in LF therefore yields a final empty line, and
    // empty text still counts as one line.
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\r') continue;
      if (all[i] == '\n') {
        paragraphs.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(all[i]);
      }
    }
    paragraphs.push_back(cur);
  }
  struct Line {
    std::vector<uint32_t> cps;
    int underline = -1;
    int width = 0;
  };
  RECT box{clampCoord(rect->left), clampCoord(rect->top), clampCoord(rect->right), clampCoord(rect->bottom)};
  int boxWidth = box.right - box.left;
  std::vector<Line> lines;
  for (auto& para : paragraphs) {
    std::vector<uint32_t> p = para;
    int ul = -1;
    // Prefixes are removed before measuring, so the '&' marks take no width, and each source line
    // can have its own underlined character.
    if (!(format & DT_NOPREFIX)) p = stripPrefix(para, ul);
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back(Line{p, ul, fi->measure(p)});
      continue;
    }
    // Greedy word wrap at spaces; a word wider than the box stays whole.
    size_t i = 0;
    // Lets the loop run once for an empty paragraph, which must still take up a line.
    bool any = false;
    while (i < p.size() || !any) {
      any = true;
      size_t lineStart = i, lastBreak = std::string::npos;
      int w = 0;
      size_t j = i;
      for (; j < p.size(); ++j) {
        int adv = fi->glyph(p[j], false).advance;
        if (p[j] == ' ') lastBreak = j;
        // A space does not itself force a break, so it may hang over the right edge.
        if (w + adv > boxWidth && j > lineStart && p[j] != ' ') {
          // The break must lie after the line's start, which ensures that each pass moves forward.
          // With 10-pixel characters and a 50-pixel box, "abc def" overflows at 'e' and is cut at
          // the space, giving "abc" and "def".
          if (lastBreak != std::string::npos && lastBreak > lineStart) break;
        }
        w += adv;
      }
      size_t end = j, next = j;
      if (j < p.size()) {
        end = lastBreak;
        next = lastBreak + 1;
      }
      // Trailing spaces are removed from the segment so that they do not shift centred or
      // right-aligned lines.
      std::vector<uint32_t> seg(p.begin() + (ptrdiff_t)lineStart, p.begin() + (ptrdiff_t)end);
      while (!seg.empty() && seg.back() == ' ') seg.pop_back();
      // Turns the paragraph index into one within this segment, or -1 when the marked character is
      // on another line.
      int segUl = (ul >= (int)lineStart && ul < (int)end) ? ul - (int)lineStart : -1;
      lines.push_back(Line{seg, segUl, fi->measure(seg)});
      i = next;
      while (i < p.size() && p[i] == ' ' && i > lineStart) ++i;
      if (i >= p.size()) break;
    }
  }
  int lh = fi->height;
  int total = lh * (int)lines.size();
  // Measuring stops before a target is resolved and draws nothing; only the right and bottom edges
  // are updated.
  if (format & DT_CALCRECT) {
    int maxw = 0;
    for (auto& l : lines) maxw = std::max(maxw, l.width);
    if (!(format & DT_WORDBREAK) || maxw > 0) rect->right = box.left + maxw;
    rect->bottom = box.top + total;
    return total;
  }
  Target t;
  if (!resolveTarget(hdc, t)) return 0;
  RECT savedClip = t.clip;
  if (!(format & DT_NOCLIP)) {
    RECT r{box.left + t.origin.x, box.top + t.origin.y, box.right + t.origin.x, box.bottom + t.origin.y};
    // When the box and the clip do not overlap, the empty clip makes put() reject every pixel.
    if (!intersect(t.clip, savedClip, r)) t.clip = RECT{0, 0, 0, 0};
  }
  int y = box.top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single-line text only, and centring wins over bottom. A
    // 30-pixel box with 16-pixel text starts 7 pixels down.
    if (format & DT_VCENTER) y = box.top + (box.bottom - box.top - lh) / 2;
    else if (format & DT_BOTTOM) y = box.bottom - lh;
  }
  for (auto& l : lines) {
    int x = box.left;
    if (format & DT_CENTER) x = box.left + (boxWidth - l.width) / 2;
    else if (format & DT_RIGHT) x = box.right - l.width;
    // The background covers the width of the line, not the whole box.
    if (dc->bkMode == OPAQUE && l.width > 0) {
      fillStoreRect(t, RECT{x + t.origin.x, y + t.origin.y, x + l.width + t.origin.x, y + lh + t.origin.y},
                    resolveColour(dc, dc->bkColour));
    }
    drawRun(t, dc, fi, l.cps, x, y + fi->ascent, l.underline);
    y += lh;
  }
  finishTarget(t);
  // Measured from the top of the box, so the offset of vertical placement is included: 7 + 16 = 23
  // in the example above.
  return y - box.top;
}
