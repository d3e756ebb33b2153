/*
 * Measures text from a font's glyph table and builds or frees strings made at run time. Widths
 * come in layers: _getcharwidth and _getkerning give one character's share, plain_width sums them
 * for one font, and _gettextlength and _gettextextent bring in parse_multifont when they find an
 * ESC. The measuring calls check the font through font_arg, so an invalid one gives 0 or -1. Sums
 * run in 64 bits and are saturated on return.
 */
#include "ovx/res/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "ovx/res/media.h"
#include "ovx/res/res_private.h"
#include "platform/word_format.h"

namespace ovx {

const FontObj* font_arg(const void* object) {
  auto* f = static_cast<const FontObj*>(object);
  return f && f->head.tag == kTagFont ? f : nullptr;
}

u32 _getfonttype(const FontObj* font) { return font_arg(font) ? font->flags : 0; }
i32 _getfontheight(const FontObj* font) { return font_arg(font) ? font->height : 0; }
i32 font_fixed_width(const FontObj* font) { return font_arg(font) ? font->fixed_width : 0; }

namespace {
// Compares in 64 bits, so a large c stays positive and first + count cannot overflow. With first
// 32 and count 96, codes 32 to 127 pass.
bool in_range(const FontObj* f, u32 c) { return i64(c) >= f->first && i64(c) < i64(f->first) + f->count; }
}  // namespace

i32 _getcharwidth(const FontObj* f, u32 c) {
  if (!font_arg(f) || !in_range(f, c)) return 0;
  return f->glyph.get()[c - u32(f->first)].width;
}

// Adds the pair's adjustment to the font's spacing, or gives the spacing alone when no pair
// matches: adjust -2 with spacing 1 returns -1. Without kFontKerning the spacing is dropped too,
// and p == 0 means nothing precedes c.
i32 _getkerning(const FontObj* f, u32 p, u32 c) {
  if (!font_arg(f) || !(f->flags & kFontKerning) || p == 0) return 0;
  if (in_range(f, p) && in_range(f, c)) {
    guest::GuestPtr<KernList> list = f->kerning.get()[p - u32(f->first)];
    if (list) {
      const KernList* k = list.get();
      for (i32 i = 0; i < k->count; ++i)
        if (u32(u16(k->pairs[i].next)) == c) return saturate_i32(i64(k->pairs[i].adjust) + f->spacing);
    }
  }
  return f->spacing;
}

i32 plain_width(const FontObj* f, std::string_view text) {
  i64 width = 0;
  u32 previous = 0;
  for (char ch : text) {
    const u32 c = u8(ch);
    width += i64(_getcharwidth(f, c)) + _getkerning(f, previous, c);
    previous = c;
  }
  return saturate_i32(width);
}

// "AB", ESC, "F2", FS, "xC" becomes "AB" in base, "x" in F2 and "C" in base. The runs are views
// into the caller's text, which must outlive them. On false, runs may still hold the pieces found
// before the error.
bool parse_multifont(const FontObj* base, std::string_view text, std::vector<TextRun>& runs) {
  runs.clear();
  text = text.substr(0, std::min(text.size(), kMultiFontMax));
  size_t start = 0, i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == kFs || c == '\n') return false;
    if (c != kEsc) {
      ++i;
      continue;
    }
    if (i > start) runs.push_back({base, text.substr(start, i - start)});
    size_t j = i + 1;
    while (j < text.size() && text[j] != kFs) {
      if (text[j] == kEsc || text[j] == '\n') return false;
      ++j;
    }
    if (j >= text.size() || j + 1 >= text.size()) return false;  // no FS, or no character after it
    const std::string name(text.substr(i + 1, j - i - 1));
    auto* font = font_arg(_getobjecthandle(name.c_str(), kLookupFont));
    if (!font) return false;
    runs.push_back({font, text.substr(j + 1, 1)});
    // Steps over FS and the one character after it, which is taken unchecked, and resumes in the
    // base font.
    i = start = j + 2;
  }
  if (i > start) runs.push_back({base, text.substr(start, i - start)});
  return true;
}

i32 _gettextlength(const FontObj* f, const char* text) {
  if (!font_arg(f) || !text) return 0;
  const std::string_view t(text);
  if (t.find(kEsc) == std::string_view::npos) return plain_width(f, t);
  std::vector<TextRun> runs;
  // A malformed string is measured as the error message, which is also what layout_text places
  // instead of it.
  if (!parse_multifont(f, t, runs)) return plain_width(f, kMultiFontError);
  i64 width = 0;
  for (const TextRun& r : runs) width += plain_width(r.font, r.text);
  return saturate_i32(width);
}

i32 _gettextextent(const FontObj* f, const char* text, i32 length, i32* out) {
  if (!font_arg(f) || !text || !out) return -1;
  std::string_view t = length < 0 ? std::string_view(text) : std::string_view(text, strnlen(text, size_t(length)));
  if (t.empty()) return -1;
  const std::string_view head = t.substr(0, std::min(t.size(), kMultiFontMax));
  i32 width = 0, height = 0;
  if (head.find(kEsc) != std::string_view::npos) {
    width = _gettextlength(f, std::string(head).c_str());
    height = f->height;
  } else {
    size_t at = 0;
    for (;;) {
      // Each newline adds a line, even an empty one: "A\n" at height 10 measures 20 high. The
      // width is that of the widest line.
      size_t nl = t.find('\n', at);
      width = std::max(width, plain_width(f, t.substr(at, nl == std::string_view::npos ? t.npos : nl - at)));
      height = saturate_i32(i64(height) + f->height);
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
  }
  out[0] = 0, out[1] = 0, out[2] = width, out[3] = height;
  return 0;
}

namespace {
// Bits of flags after the shift by 8; the low byte is the format. Flags 0x2103 gives options 0x21
// and format 0x03, which the source object's own format then replaces.
constexpr u32 kOptObject = 0x1;
constexpr u32 kOptFont = 0x2;
constexpr u32 kOptColourA = 0x4;
constexpr u32 kOptColourB = 0x8;
constexpr u32 kOptFormat = 0x20;
constexpr size_t kMaxConstructed = 65536;
}  // namespace

StringObj* _createstring(const void* source, u32 flags, FontObj* font, u32 colour_a, u32 colour_b, i32* extent,
                         const u32* words, int word_count) {
  if (!source) return nullptr;
  const u32 options = flags >> 8;
  u32 format = flags & 0xff;
  const char* text = static_cast<const char*>(source);
  if (options & kOptObject) {
    auto* s = static_cast<const StringObj*>(source);
    if (s->head.tag != kTagString) return nullptr;
    // The object's font also steps in when the caller passes none.
    if ((options & kOptFont) || !font) font = s->font.get();
    if (options & kOptColourA) colour_a = s->colour_a;
    if (options & kOptColourB) colour_b = s->colour_b;
    if (options & kOptFormat) format = s->format;
    text = s->text.get();
  }
  if (!font_arg(font) || !text) return nullptr;
  platform::ArrayWordSource args(words, size_t(std::max(word_count, 0)));
  const std::string formatted = platform::format_to_string(platform::FormatDialect::kSystem, text, args, kMaxConstructed);
  if (formatted.empty()) return nullptr;
  // One block holds the 4-byte marker, the object, the text and its terminator, so a single free
  // releases them all. The caller gets the address just past the marker.
  auto* block = static_cast<u8*>(res_alloc(4 + sizeof(StringObj) + formatted.size() + 1));
  if (!block) return nullptr;
  const u32 csr = kTagConstructed;
  std::memcpy(block, &csr, 4);
  auto* s = reinterpret_cast<StringObj*>(block + 4);
  char* out = reinterpret_cast<char*>(s + 1);
  std::memcpy(out, formatted.data(), formatted.size());
  out[formatted.size()] = 0;
  s->head.tag = kTagString;
  std::snprintf(s->head.name, sizeof s->head.name, "%s", kConstructedName);
  s->font = font;
  s->colour_a = colour_a;
  s->colour_b = colour_b;
  s->format = format;
  s->length = i32(formatted.size());
  s->text = out;
  s->slot = -1;
  if (extent) _gettextextent(font, out, -1, extent);
  return s;
}

i32 _destroystring(StringObj* s) {
  if (!s || s->head.tag != kTagString) return -1;
  u8* block = reinterpret_cast<u8*>(s) - 4;
  // The block must have room for marker and object before the marker is read. String objects that
  // _createstring did not make fail the marker test and are left alone.
  if (ovx_block_size(block) < i32(sizeof(StringObj) + 4)) return -1;
  u32 csr;
  std::memcpy(&csr, block, 4);
  if (csr != kTagConstructed) return -1;
  std::memset(block, 0, 4);
  res_free(block);
  return 0;
}

}  // namespace ovx
