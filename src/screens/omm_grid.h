// The operator screens' primitives over the 80 x 30 audit text grid: prompt, select and data
// screens, single lines, money texts and the keys' texts. The screens of this folder build their
// records here; the game's records (system-call rows) are read into the same records first.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/types.h"

namespace screens {

constexpr int kGridColumns = 80, kGridRows = 30;
// A value or blank run is at most this many characters (the original's 80-character buffers).
constexpr int kMaxWidth = kGridColumns - 1;

constexpr u32 kGreen = 0xFF00CC00, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kYellow = 0xFFFFFF33,
              kPaleYellow = 0xFFFFFF77, kGrey = 0xFFBBBBBB;

// Key tokens of the operator screens.
enum Token : i32 {
  kExitAndNext = 100,
  kAuditOff = 101,
  kAuditOn = 102,
  kJackpotOn = 110,
  kNothing = 111,
  kExit = 2001,
  kNext = 2002,
  kPrevious = 2003,
  kSelect = 2004,
  kLastToken = 2016,
};
constexpr i32 kPlainLine = -1;

// Item states of a select screen.
constexpr i32 kNormal = 0, kDisabled = 2, kHighlighted = 3;

// A screen position: the row in the low byte, the column in the next.
constexpr i32 at(int row, int column) { return (row & 0xFF) | (column & 0xFF) << 8; }
constexpr int row_of(i32 position) { return position & 0xFF; }
constexpr int column_of(i32 position) { return (position >> 8) & 0xFF; }

// One line of a prompt screen: a plain line (key -1), the audit key's line (101) or a key's line
// (its text, then the line's text 14 columns on). Blanked over `width` when the visibility word is
// not 1; a null visibility word always shows.
struct PromptLine {
  i32 key;
  const char* text;
  i32 position;
  const i32* visible = nullptr;
  i32 width = 60;
};

struct SelectItem {
  const char* text;
  i32 position;
  const i32* state;
};

// Writes the value of row `id` into `out` (at most kMaxWidth characters are drawn).
using ValueFn = std::function<std::string(i32 id)>;
struct DataRow {
  const char* label;
  i32 label_position;
  ValueFn value;
  i32 id;
  i32 value_position;
  i32 width;
};

void display_prompt_screen(std::span<const PromptLine> lines);
void display_select_screen(std::span<const SelectItem> items);
void display_data_screen(std::span<const DataRow> rows);
void display_clear_line(i32 row);
// The money text of `cents`, right-aligned in `width` (a longer text stays whole).
std::string dollar_string(u32 cents, i32 width);
// 1 in *out when none of the memory faults 9-12 is active, else 0; returns out.
i32* omm_test_lockup(i32* out);

// Text at a place of the grid (label colours unless given).
void grid_text(int row, int column, const std::string& text, u32 foreground = kGreen, u32 background = kBlack);
// The game's clear of the screen (display_clear_screen), or the grid alone when it has none.
void clear_screen();
// The text of the key that stands for `token` (the game's omm_to_index and get_key_text), with
// its trailing blank; "" when the game has none.
std::string key_text(i32 token);
// The text of player key `key` as the game names it, or "Key <n>".
std::string key_name(i32 key);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// `text` padded with blanks to `width` characters (a longer text stays whole).
std::string pad(std::string text, size_t width);

}  // namespace screens
