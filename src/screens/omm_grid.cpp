/*
 * Draws the operator screens as text on the audit grid. The prompt, select and data screens walk
 * their records in order, unpack each position into row and column, and write through grid_text,
 * the one place that reaches the grid. Key wording comes from the game, and each game function is
 * checked for before it is called.
 */
#include "screens/omm_grid.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "control/control.h"
#include "control/game_api.h"
#include "ovx/res/audit.h"
#include "screens/screens_private.h"

namespace screens {

using control::GameFn;

// Output is cut at 255 characters, since the buffer also holds the terminating null.
std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// audittext takes the column before the row, the reverse of this function's order; a mix-up would
// still compile.
void grid_text(int row, int column, const std::string& text, u32 foreground, u32 background) {
  ovx::audittext(column, row, foreground, background, text.c_str());
}

namespace {

void blank(i32 position, i32 width) {
  // A negative width must stop here, as the conversion to size_t would make it a huge length.
  if (width <= 0) return;
  grid_text(row_of(position), column_of(position), std::string(size_t(std::min(width, kMaxWidth)), ' '));
}

constexpr int kKeyTextColumns = 14;
const char* const kAuditKeyText = "Audit Key    ";

}  // namespace

std::string key_text(i32 token) {
  control::GameApi& game = control::game();
  if (!game.has(GameFn::omm_to_index) || !game.has(GameFn::get_key_text)) return {};
  return game.key_text(game.call(GameFn::omm_to_index, u32(token)));
}

std::string key_name(i32 key) {
  std::string text = control::game().has(GameFn::get_key_text) ? control::game().key_text(u32(key)) : std::string();
  return text.empty() ? format("Key %d", key) : text;
}

void clear_screen() {
  if (control::game().has(GameFn::display_clear_screen)) control::game().call(GameFn::display_clear_screen);
  ovx::audit_clear();
}

i32* omm_test_lockup(i32* out) {
  bool memory_fault = false;
  for (int fault : {9, 10, 11, 12}) memory_fault |= control::flt_is_active(fault);
  if (out) *out = memory_fault ? 0 : 1;
  return out;
}

void display_prompt_screen(std::span<const PromptLine> lines) {
  // Refreshed before the loop, so a line whose visibility word is this one follows the current
  // faults in the same draw.
  omm_test_lockup(&g_exit_line_visible);
  for (const PromptLine& line : lines) {
    if (!line.text) continue;
    if (line.visible && *line.visible != 1) {
      blank(line.position, line.width);
      continue;
    }
    const int row = row_of(line.position), column = column_of(line.position);
    if (line.key == kPlainLine) {
      grid_text(row, column, line.text);
      continue;
    }
    std::string key = line.key == kAuditOff ? kAuditKeyText : key_text(line.key);
    if (!key.empty()) grid_text(row, column, key);
    // The text keeps its column even when the key has no text, so the lines stay aligned.
    grid_text(row, column + kKeyTextColumns, line.text);
  }
}

void display_select_screen(std::span<const SelectItem> items) {
  for (const SelectItem& item : items) {
    if (!item.text || !item.state) continue;
    u32 fg, bg = kBlack;
    switch (*item.state) {
      case kNormal: fg = kYellow; break;
      case kHighlighted: fg = kBlack, bg = kPaleYellow; break;
      case kDisabled: fg = kGrey; break;
      // An unknown state draws nothing, which also keeps the unset fg from being used.
      default: continue;
    }
    grid_text(row_of(item.position), column_of(item.position), item.text, fg, bg);
  }
}

void display_data_screen(std::span<const DataRow> rows) {
  for (const DataRow& row : rows) {
    if (!row.label) continue;
    grid_text(row_of(row.label_position), column_of(row.label_position), row.label);
    std::string value = row.value ? row.value(row.id) : std::string();
    if (value.size() > size_t(kMaxWidth)) value.resize(size_t(kMaxWidth));
    // The blanks cover what a longer earlier value left behind: "42" in width 10 gets eight. A
    // value longer than the row's width is not cut to it, only to kMaxWidth.
    value = pad(std::move(value), size_t(std::clamp(row.width, 0, kMaxWidth)));
    grid_text(row_of(row.value_position), column_of(row.value_position), value, kWhite);
  }
}

void display_clear_line(i32 row) { grid_text(row, 0, std::string(kGridColumns, ' ')); }

std::string dollar_string(u32 cents, i32 width) {
  const char* separator = control::get_language_specific(3);
  const char* sign = control::get_language_specific(1);
  if (!sign) sign = "";
  // With sign "$" and separator ".", 12345 gives "$123.45" and 5 gives "$0.05"; without a
  // separator the amount stays undivided, "$12345".
  std::string text = separator && *separator ? format("%s%u%s%02u", sign, cents / 100, separator, cents % 100)
                                             : format("%s%u", sign, cents);
  if (width > 0 && text.size() < size_t(width)) text.insert(0, size_t(width) - text.size(), ' ');
  return text;
}

}  // namespace screens
