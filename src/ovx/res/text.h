// Text measurement without drawing: font metrics, widths with kerning, multi-font strings (ESC,
// a font name, FS, one character drawn in that font) and strings constructed at run time.
#pragma once

#include <string_view>
#include <vector>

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
