// Sub-screens of the machine options for values that do not fit in its list: the language, from
// the languages of the game's version block, and the notes the acceptor takes.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "ovx/res/media.h"
#include "screens/opt_values.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

namespace opt = screens::opt;

constexpr int kLanguageRows = 11, kFirstLanguageRow = 6, kLanguageColumn = 21;
constexpr int kFirstNoteRow = 6, kNoteColumn = 27;
constexpr i32 kNoteCommsFault = 29;
constexpr u8 kNoNoteDriver = 0, kNoteDriverUnset = 255;

void line(int row, int column, const std::string& text, bool cursor) {
  grid_text(row, column, text, cursor ? kBlack : kYellow, cursor ? kPaleYellow : kBlack);
}

// ---- Language ----------------------------------------------------------------------------------------

struct Language {
  u32 code;
  std::string letters;      // the code without its prefix character
  std::string description;  // at most 24 characters
};

std::vector<Language> game_languages() {
  std::vector<Language> languages;
  const i32 count = std::max(ovx::_getlanguagecount(), 0);
  for (i32 i = 0; i < count; ++i) {
    char text[33] = {};
    const u32 code = ovx::_getlanguage(i, text);
    char letters[4] = {};
    // Skips the first byte of the code as it lies in memory and keeps the next three; the last
    // byte of `letters` stays zero and ends the text.
    std::memcpy(letters, reinterpret_cast<const char*>(&code) + 1, 3);
    std::string description(text, strnlen(text, 24));
    if (std::string(letters) == "ENG") description = "AUSTRALIA (English)";
    languages.push_back({code, letters, description});
  }
  return languages;
}

// Each format puts the code letters 13 characters in, so the columns line up as the number grows:
// one digit takes 5+1+7, two take 4+2+7, three take 4+3+6.
std::string language_line(int number, const Language& l, bool marked) {
  const char* format_of_line = number < 10   ? (marked ? "***  %d       %.3s       %.24s" : "     %d       %.3s       %.24s")
                               : number < 100 ? (marked ? "*** %d       %.3s       %.24s" : "    %d       %.3s       %.24s")
                                              : (marked ? "*** %d      %.3s       %.24s" : "    %d      %.3s       %.24s");
  return format(format_of_line, number, l.letters.c_str(), l.description.c_str());
}

const PromptLine kLanguagePrompt[] = {
    {kPlainLine, "LANGUAGE OPTIONS", at(1, 30)},
    {kPlainLine, "NOTE: Changes will not take effect until options are saved and", at(2, 8), nullptr, 70},
    {kPlainLine, "      machine is power cycled.", at(3, 8)},
    {kPlainLine, "NUMBER   CODE      DESCRIPTION", at(5, 25)},
    {kNext, "- Press to select next option", at(23, 20)},
    {kPrevious, "- Press to select previous option", at(24, 20)},
    {kSelect, "- Press to change language code", at(25, 20)},
    {kExit, "- Press to return to previous menu", at(26, 20)},
    {kAuditOff, "- Turn off to exit", at(27, 20)},
};

}  // namespace

// `cursor` is the line the keys move and `marked` the chosen language; select brings them
// together. The choice goes into the working options only, and the key that ended the screen is
// returned.
i32 opt_language_main() {
  const std::vector<Language> languages = game_languages();
  const int count = int(languages.size());
  int marked = 0;
  // Index -1 asks for the language now selected. If no listed code matches it, the first line
  // stays marked.
  const u32 selected = ovx::_getlanguage(-1, nullptr);
  for (int i = 0; i < count; ++i) {
    if (languages[size_t(i)].code == selected) marked = i;
  }
  int cursor = marked;
  int page = -1;
  auto draw = [&] {
    if (count == 0) {
      line(kFirstLanguageRow, kLanguageColumn, "*** 1        ENA       AUSTRALIA (English)", true);
      return;
    }
    // First entry of the cursor's page: cursor 13 gives 13 / 11 * 11 = 11, which puts the cursor
    // on row 6 + 2 = 8.
    const int first = cursor / kLanguageRows * kLanguageRows;
    if (first != page) {
      // All eleven rows are blanked on a page change, since a shorter last page would leave old
      // lines below it.
      for (int r = 0; r < kLanguageRows; ++r) grid_text(kFirstLanguageRow + r, 0, std::string(kMaxWidth + 1, ' '));
      page = first;
    }
    for (int i = first; i < std::min(first + kLanguageRows, count); ++i)
      line(kFirstLanguageRow + i - first, kLanguageColumn, language_line(i + 1, languages[size_t(i)], i == marked), i == cursor);
  };
  clear_screen();
  display_prompt_screen(kLanguagePrompt);
  draw();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    // With no languages there is nothing to index, so only a leaving key has an effect.
    if (count == 0) continue;
    // At either end of the list the key falls through to the last branch: the cursor does not wrap
    // and nothing is redrawn.
    if (t == kNext && cursor < count - 1) ++cursor;
    else if (t == kPrevious && cursor > 0) --cursor;
    else if (t == kSelect) {
      marked = cursor;
      auto& r = opt::working().rec;
      r.language_code = i32(languages[size_t(cursor)].code);
      r.language_index = cursor;
    } else {
      continue;
    }
    draw();
  }
}

// ---- Note acceptance --------------------------------------------------------------------------------

namespace {

const PromptLine kNotePrompt[] = {
    {kPlainLine, "NOTE ACCEPTANCE OPTIONS", at(1, 30)},
    {kPlainLine, "COUNTRY CODE   DENOMINATION   ENABLED", at(5, 23)},
    {kNext, "- Press to select next option", at(23, 20)},
    {kPrevious, "- Press to select previous option", at(24, 20)},
    {kSelect, "- Press to toggle note enabled state", at(25, 20)},
    {kExit, "- Press to return to previous menu", at(26, 20)},
    {kAuditOff, "- Turn off to exit", at(27, 20)},
};

}  // namespace

i32 opt_note_acceptance_main() {
  opt::Working& w = opt::working();
  const u8 driver = w.rec.note_driver;
  // With no note driver, an unset one, one changed since the options were loaded, or the fault
  // active, the caller gets kExit as if the key had been pressed, and nothing is drawn.
  if (driver == kNoNoteDriver || driver == kNoteDriverUnset || driver != w.loaded.note_driver ||
      control::flt_is_active(kNoteCommsFault))
    return kExit;
  std::vector<control::note_denomination> notes;
  // Sorting works on a copy, so the acceptor's own table keeps its order. A null table leaves the
  // cursor at -1, and then only the leaving keys do anything.
  if (const control::note_denomination* table = control::bac_note_table())
    notes.assign(table, table + control::kNoteRecords);
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
  const i32 base = opt::base_value();
  // A note can be chosen only when its value is a whole multiple of the base: with base 500, 2000
  // can and 200 cannot. The base is tested first because a remainder by zero is undefined.
  auto reachable = [&](int i) {
    const u32 v = notes[size_t(i)].value;
    return v != 0 && base > 0 && v % u32(base) == 0;
  };
  const int count = int(notes.size());
  int cursor = -1;
  for (int i = 0; i < count && cursor < 0; ++i) {
    if (reachable(i)) cursor = i;
  }
  // The next reachable record in `direction`, once around the table.
  auto step = [&](int direction) {
    // Adding count keeps the index from going negative: back from 0 in a table of 8 is (-1 % 8 +
    // 8) % 8 = 7. The last try is the cursor itself, so a single reachable note stays chosen.
    for (int n = 1; cursor >= 0 && n <= count; ++n) {
      const int i = ((cursor + direction * n) % count + count) % count;
      if (reachable(i)) {
        cursor = i;
        return;
      }
    }
  };
  auto draw = [&] {
    // `row` moves on only for records with a value, so empty ones leave no gaps. Notes that cannot
    // be chosen are still listed.
    int row = kFirstNoteRow;
    for (int i = 0; i < count; ++i) {
      const control::note_denomination& n = notes[size_t(i)];
      if (n.value == 0) continue;
      const std::string country(n.currency, strnlen(n.currency, 3));
      const bool on = (w.rec.note_mask & n.enable_mask) != 0;
      line(row++, kNoteColumn, format("%3s            %%s%6d         %s", country.c_str(), int(n.value / 100), on ? "YES" : " NO"),
           i == cursor);
    }
  };
  clear_screen();
  display_prompt_screen(kNotePrompt);
  draw();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    // Select flips the note's own mask bits, so a second press restores the setting. The sort does
    // not disturb this, as the mask travels with its record.
    if (t == kNext) step(1);
    else if (t == kPrevious) step(-1);
    else if (t == kSelect && cursor >= 0) w.rec.note_mask ^= notes[size_t(cursor)].enable_mask;
    else continue;
    draw();
  }
}

}  // namespace screens

// ---- Game-specific options (older game interface) -------------------------------------------------

namespace screens {
namespace {

using control::GameFn;

// These values index the definitions, the widths and the highlight states, so the order must match
// in all of them.
enum GameItem : int { kLinesItem, kBetsItem, kVariationItem, kGambleItem, kGameItems };

struct GameItemDef {
  const char* label;
  i32 position, value_position;
};
const GameItemDef kGameItemDefs[kGameItems] = {
    {"NUMBER OF LINES", at(5, 5), at(5, 28)},
    {"BETS PER LINE", at(6, 5), at(6, 28)},
    {"PERCENTAGE VARIATION", at(7, 5), at(7, 27)},
    {"GAMBLE", at(8, 5), at(8, 37)},
};
constexpr i32 kGameValueWidths[kGameItems] = {10, 10, 15, 5};

// Question marks stand for a value whose set flag is still off; opening the item for editing turns
// the flag on.
std::string game_value(int item) {
  const opt::Working& w = opt::working();
  const auto& r = w.rec;
  switch (item) {
    case kLinesItem:
      return w.set.lines ? format("%12u", control::game_call_or(0, GameFn::get_valid_lines, r.lines)) : "         ???";
    case kBetsItem:
      return w.set.bets ? format("%12u", control::game_call_or(0, GameFn::get_valid_bets, r.bets)) : "         ???";
    case kVariationItem: {
      if (!w.set.variation) return "          ???";
      // variation_index counts from 1 but goes to this call counted from 0: index 3 is sent as 2.
      // combination_perc below takes the index as it is.
      const i32 number = i32(control::game_call_or(0, GameFn::gam_validate_perc, u32(std::max(r.variation_index - 1, 0))));
      const std::string percent = game_text(control::game_call_or(0, GameFn::combination_perc, r.variation_index, r.lines, r.bets), 6);
      return format("%2d  (%6s%%%%)", number, percent.c_str());
    }
    default: return r.double_up ? "YES" : " NO";
  }
}

}  // namespace

// Runs in two modes: next and previous move the highlight while browsing and step the highlighted
// value while editing. Edits land in the working options at once, so leaving in the middle keeps
// them.
i32 opt_game_specific_main() {
  opt::Working& w = opt::working();
  std::array<std::string, 2> labels = {kGameItemDefs[0].label, kGameItemDefs[1].label};
  // The game numbers its label texts from 1. An empty or unreadable text keeps the built-in label.
  for (u32 k = 0; k < 2 && control::game().has(GameFn::get_gam_specific_str); ++k) {
    const std::string text = game_text(control::game_call(GameFn::get_gam_specific_str, k + 1), 40);
    if (!text.empty()) labels[k] = text;
  }
  std::array<i32, kGameItems> states{};
  int highlight = 0;
  bool editing = false;
  states[0] = kHighlighted;
  auto draw_prompt = [&] {
    // The key lines differ in length between the modes, so their rows are cleared first; row 27
    // reads the same in both.
    for (int row = 23; row <= 26; ++row) display_clear_line(row);
    std::vector<PromptLine> prompt = {
        {kPlainLine, "GAME SPECIFIC OPTIONS", at(1, 29)},
        {kPlainLine, "(IMPORTANT: These items can only be changed after consulting with the LAB)", at(2, 2), nullptr, 76},
        {kPlainLine, "(The security cage must be opened to complete the change)", at(3, 10)},
        {kAuditOff, "- Turn off to exit", at(27, 20)},
    };
    if (editing) {
      prompt.push_back({kNext, "- Press to increment value", at(23, 20)});
      prompt.push_back({kPrevious, "- Press to decrement value", at(24, 20)});
      prompt.push_back({kSelect, "- Press to return to options", at(25, 20)});
    } else {
      prompt.push_back({kNext, "- Press to select next option", at(23, 20)});
      prompt.push_back({kPrevious, "- Press to select previous option", at(24, 20)});
      prompt.push_back({kSelect, highlight == kGambleItem ? "- Press to change gamble setting" : "- Press to change highlighted option",
                        at(25, 20)});
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
    display_prompt_screen(prompt);
  };
  auto draw_items = [&] {
    std::vector<SelectItem> items;
    for (int k = 0; k < kGameItems; ++k)
      items.push_back({k < 2 ? labels[size_t(k)].c_str() : kGameItemDefs[k].label, kGameItemDefs[k].position, &states[size_t(k)]});
    display_select_screen(items);
  };
  auto draw_values = [&] {
    for (int k = 0; k < kGameItems; ++k) {
      const i32 p = kGameItemDefs[k].value_position;
      const bool edited = editing && k == highlight;
      grid_text(row_of(p), column_of(p), pad(game_value(k), size_t(kGameValueWidths[k])), edited ? kBlack : kWhite,
                edited ? kPaleYellow : kBlack);
    }
  };
  clear_screen();
  draw_prompt();
  draw_items();
  draw_values();
  i32 t = kNothing;
  for (;;) {
    t = get_key();
    if (leaves(t)) break;
    auto& r = w.rec;
    // Gamble does not get here, since select toggles it without starting an edit, so the last case
    // is the variation alone.
    if ((t == kNext || t == kPrevious) && editing) {
      if (highlight == kLinesItem) opt::step_lines(t);
      else if (highlight == kBetsItem) opt::step_bets(t);
      else opt::step_variation(t);
    } else if (t == kNext || t == kPrevious) {
      states[size_t(highlight)] = kNormal;
      // Going back adds 3 and takes the remainder by 4, so 0 goes to 3 with no negative step.
      highlight = (highlight + (t == kNext ? 1 : kGameItems - 1)) % kGameItems;
      states[size_t(highlight)] = kHighlighted;
      draw_prompt();
    } else if (t == kSelect && highlight == kGambleItem) {
      r.double_up = !r.double_up;
    } else if (t == kSelect) {
      editing = !editing;
      if (editing) {
        states[size_t(highlight)] = kNormal;
        if (highlight == kLinesItem) w.set.lines = true;
        if (highlight == kBetsItem) w.set.bets = true;
        if (highlight == kVariationItem) {
          w.set.variation = true;
          // The game gets the working lines and bets before the variations are counted and the
          // index is checked.
          control::game_call(GameFn::prvrn_init, r.lines, r.bets);
          const int count = opt::variation_count();
          // A game without isvalid_percent counts as accepting, but the index must still lie
          // within 1 to count: with 4 variations, index 5 goes back to 1.
          const bool accepted = !control::game().has(GameFn::isvalid_percent) ||
                                control::game_call(GameFn::isvalid_percent, r.variation_index, u32(count)) != 0;
          if (!accepted || r.variation_index > count || r.variation_index < 1) r.variation_index = 1;
        }
      } else {
        states[size_t(highlight)] = kHighlighted;
        // Bets the new lines do not allow give way to the last bet they do.
        if (highlight == kLinesItem && control::game().has(GameFn::isvalid_line_bet) &&
            control::game_call(GameFn::isvalid_line_bet, r.lines, r.bets) == 0) {
          opt::take_last_valid_bet();
        }
      }
      draw_prompt();
    } else {
      continue;
    }
    draw_items();
    draw_values();
  }
  const auto& r = w.rec;
  const auto& loaded = w.loaded;
  // Compared with the loaded values, so lines stepped from 9 to 10 and back are no change. A flag
  // set on an earlier visit is not cleared here.
  if (r.lines != loaded.lines || r.bets != loaded.bets || r.variation_index != loaded.variation_index ||
      r.double_up != loaded.double_up)
    w.game_specific_changed = true;
  // Editing may have run prvrn_init with unsaved values, so the game is given the loaded ones
  // again on every way out; this is why the loop breaks instead of returning.
  control::game_call(GameFn::prvrn_init, loaded.lines, loaded.bets);
  control::game_call(GameFn::set_base_credit, loaded.lines, loaded.bets);
  return t;
}

}  // namespace screens
