// Text measurement without drawing: font metrics, widths with kerning, multi-font strings (ESC,
// a font name, FS, one character drawn in that font) and strings constructed at run time.
#pragma once

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "base/saturate.h"
#include "base/types.h"
#include "ovx/res/objects.h"

namespace ovx {

constexpr char kEsc = 0x1b;
constexpr char kFs = 0x1c;
constexpr size_t kMultiFontMax = 100;
constexpr const char* kMultiFontError = "Multifont string format error";
constexpr const char* kConstructedName = "Constructed String";

u32 _getfonttype(const FontObj* font);
i32 _getfontheight(const FontObj* font);
i32 font_fixed_width(const FontObj* font);
i32 _getcharwidth(const FontObj* font, u32 character);
i32 _getkerning(const FontObj* font, u32 previous, u32 character);
i32 _gettextlength(const FontObj* font, const char* text);
// {0, 0, width, height} into `rectangle`; -1 for an empty text or an invalid font.
i32 _gettextextent(const FontObj* font, const char* text, i32 length, i32* rectangle);

// Width of a single-font text: characters plus kerning, the previous character starting at 0.
i32 plain_width(const FontObj* font, std::string_view text);

// One run of a multi-font string: `text` drawn in `font`.
struct TextRun {
  const FontObj* font;
  std::string_view text;
};
// Splits a multi-font string (at most 100 bytes are looked at) into runs; false when malformed.
bool parse_multifont(const FontObj* base, std::string_view text, std::vector<TextRun>& runs);

// A constructed 'Str}' object (preceded by 'CSR}' in its block), or null. `words` are the format
// arguments; `extent` (may be null) receives the text's extent.
StringObj* _createstring(const void* source, u32 flags, FontObj* font, u32 colour_a, u32 colour_b, i32* extent,
                         const u32* words, int word_count);
i32 _destroystring(StringObj* string);

// A font handle from the game: the object when it is a live font, else null.
const FontObj* font_arg(const void* object);

}  // namespace ovx

namespace ovx {

// Layout flags of a text rectangle.
constexpr u32 kLayoutVertical = 0x3;    // 3 centres, 2 bottom, else top
constexpr u32 kLayoutBottom = 0x2;
constexpr u32 kLayoutHorizontal = 0xc;  // 0xc centres, 0x8 right, else left
constexpr u32 kLayoutRight = 0x8;

// One run of text and the place where it is drawn.
struct PlacedRun {
  const FontObj* font;
  std::string text;
  i32 x, y;
};
// What drawing `text` (`length` bytes, -1 for all) laid out in {left, top, right, bottom} with
// `flags` puts where: multi-font strings as their runs on one line (a run in another font centred
// on the base font's height), other texts line by line.
std::vector<PlacedRun> layout_text(const FontObj* font, const char* text, i32 length, const i32 rect[4], u32 flags);

// One glyph of a line: the character, its place, and its rectangle in the font's glyph surface.
struct PlacedGlyph {
  u8 c;
  i32 x, y;
  GlyphRect source;
};
// The glyphs of one line (up to a newline) drawn from (x, y): characters of width 0 are skipped
// without advancing, kerning moves each glyph.
std::vector<PlacedGlyph> layout_line(const FontObj* font, std::string_view text, i32 x, i32 y);

// The device-font form of a line: up to 100 characters of nonzero width, with the advance from the
// previous character (its width plus kerning) for each after the first, and the total advance.
struct DeviceLine {
  std::string chars;
  std::vector<u8> advances;
  i32 width = 0;
};
DeviceLine device_line(const FontObj* font, std::string_view text);

}  // namespace ovx
