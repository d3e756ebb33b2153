// Where text goes: the layout of multi-line and multi-font texts in a rectangle, and the glyphs
// of one line. Drawing them is the DC's business; the places are decided here.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "ovx/res/text.h"

namespace ovx {
namespace {

// Centring needs both bits, so it is tested before the bottom bit it contains. With top 10, bottom
// 110 and height 20, centred text starts at 50 and bottom text at 90; text taller than the
// rectangle starts above its top.
i32 vertical(const i32 r[4], i32 height, u32 flags) {
  if ((flags & kLayoutVertical) == kLayoutVertical) return saturate_i32(r[1] + (i64(r[3]) - r[1] - height) / 2);
  if (flags & kLayoutBottom) return saturate_i32(i64(r[3]) - height);
  return r[1];
}

i32 horizontal(const i32 r[4], i32 width, u32 flags) {
  if ((flags & kLayoutHorizontal) == kLayoutHorizontal) return saturate_i32(r[0] + (i64(r[2]) - r[0] - width) / 2);
  if (flags & kLayoutRight) return saturate_i32(i64(r[2]) - width);
  return r[0];
}

// The block is placed vertically by the height of the whole text, then each line horizontally by
// its own width. Empty text yields no runs.
std::vector<PlacedRun> layout_lines(const FontObj* font, std::string_view t, const i32 r[4], u32 flags) {
  std::vector<PlacedRun> out;
  i32 extent[4];
  const std::string copy(t);
  if (_gettextextent(font, copy.c_str(), i32(copy.size()), extent) != 0) return out;
  i32 y = vertical(r, extent[3], flags);
  size_t at = 0;
  for (;;) {
    const size_t nl = t.find('\n', at);
    const std::string_view line = t.substr(at, nl == t.npos ? t.npos : nl - at);
    if (!line.empty()) out.push_back({font, std::string(line), horizontal(r, plain_width(font, line), flags), y});
    y = saturate_i32(i64(y) + font->height);
    // Stops once a line would start below the rectangle; one starting exactly on the bottom edge
    // is still placed. With top 0, bottom 25 and height 10, lines start at 0, 10 and 20, and the
    // rest are dropped. The INT32_MAX test ends the loop when y has saturated and can no longer
    // pass r[3].
    if (nl == t.npos || y > r[3] || y == INT32_MAX) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace

std::vector<PlacedRun> layout_text(const FontObj* font, const char* text, i32 length, const i32 r[4], u32 flags) {
  if (!font_arg(font) || !text || !r) return {};
  std::string_view t = length < 0 ? std::string_view(text) : std::string_view(text, strnlen(text, size_t(length)));
  if (t.substr(0, std::min(t.size(), kMultiFontMax)).find(kEsc) == t.npos) return layout_lines(font, t, r, flags);
  std::vector<TextRun> runs;
  if (!parse_multifont(font, t, runs)) return layout_lines(font, kMultiFontError, r, flags);
  i64 width = 0;
  for (const TextRun& run : runs) width += plain_width(run.font, run.text);
  i32 x = horizontal(r, saturate_i32(width), flags);
  const i32 y = vertical(r, font->height, flags);
  std::vector<PlacedRun> out;
  for (const TextRun& run : runs) {
    // Centres the run on the base font's height: base 20 and run 12 move it down 4, while run 26
    // moves it up 3.
    const i64 dy = run.font == font ? 0 : (i64(font->height) - run.font->height) / 2;
    out.push_back({run.font, std::string(run.text), x, saturate_i32(y + dy)});
    x = saturate_i32(i64(x) + plain_width(run.font, run.text));
  }
  return out;
}

std::vector<PlacedGlyph> layout_line(const FontObj* font, std::string_view text, i32 x, i32 y) {
  std::vector<PlacedGlyph> out;
  if (!font_arg(font)) return out;
  u32 previous = 0;
  for (char ch : text.substr(0, text.find('\n'))) {
    const u32 c = u8(ch);
    const i32 w = _getcharwidth(font, c);
    if (w == 0) continue;  // not in the font: no glyph, no advance
    // Kerning shifts x before the glyph is placed: from x 10, a glyph of width 8 and kerning -1
    // put the next at 17. Skipped characters leave previous alone, so kerning joins the glyphs on
    // either side.
    x = saturate_i32(i64(x) + _getkerning(font, previous, c));
    out.push_back({u8(c), x, y, font->glyph.get()[c - u32(font->first)]});
    x = saturate_i32(i64(x) + w);
    previous = c;
  }
  return out;
}

// Each advance is stored when the next character arrives, so there is one fewer than chars, and
// the last width joins only the total. Widths 8 and 6 with kerning -1 give advances {7} and width
// 13. Stored advances are clamped to a byte; the total uses the unclamped value.
DeviceLine device_line(const FontObj* font, std::string_view text) {
  DeviceLine line;
  if (!font_arg(font)) return line;
  u32 previous = 0;
  i32 previous_width = 0;
  for (char ch : text.substr(0, text.find('\n'))) {
    if (line.chars.size() >= kMultiFontMax) break;
    const u32 c = u8(ch);
    const i32 w = _getcharwidth(font, c);
    if (w == 0) continue;
    if (!line.chars.empty()) {
      const i32 advance = saturate_i32(i64(previous_width) + _getkerning(font, previous, c));
      line.advances.push_back(u8(std::clamp(advance, 0, 255)));
      line.width = saturate_i32(i64(line.width) + advance);
    }
    line.chars.push_back(char(c));
    previous = c;
    previous_width = w;
  }
  line.width = saturate_i32(i64(line.width) + previous_width);
  return line;
}

}  // namespace ovx
