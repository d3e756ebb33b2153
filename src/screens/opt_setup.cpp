// The short setup screens of the setup menu: "5.2 Collect Options", "5.3 Real Time Clock Setup"
// and "5.5 Attract Mode Setup". Each moves a highlight over a few items and uses select to enter
// or leave an edit mode in which next and previous change the value.
#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "platform/gos.h"
#include "screens/opt_values.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

// A list of items with one highlighted, drawn as a select screen.
struct ItemList {
  // The three vectors run in parallel: entry k of each describes item k, so an item added later
  // must be pushed onto all three.
  std::vector<const char*> texts;
  std::vector<i32> positions;
  std::vector<i32> states;
  // Index of the current item; it stays the current item in edit mode, when its state is drawn as
  // normal.
  int highlight = 0;

  // `states` takes its size from the member `texts`, which is declared and so initialised first.
  // The list needs at least one item, since item 0 starts highlighted.
  ItemList(std::vector<const char*> t, std::vector<i32> p) : texts(std::move(t)), positions(std::move(p)), states(texts.size(), kNormal) {
    states[0] = kHighlighted;
  }
  int count() const { return int(texts.size()); }
  void draw() const {
    std::vector<SelectItem> items;
    // Each row gets a pointer into `states`, so the vector must not grow while the rows are in
    // use.
    for (size_t k = 0; k < texts.size(); ++k) items.push_back({texts[k], positions[k], &states[k]});
    display_select_screen(items);
  }
  // Steps in `direction` (1 or -1) with wrap-round, passing over items that are not offered; an
  // empty `offered` offers every item. From item 0 of 5, back gives (0 - 1 + 5) % 5 = 4. The count
  // of tries ends the search even when nothing is offered.
  void move(int direction, const std::vector<bool>& offered = {}) {
    states[size_t(highlight)] = kNormal;
    for (int tries = 0; tries < count(); ++tries) {
      highlight = (highlight + direction + count()) % count();
      if (offered.empty() || offered[size_t(highlight)]) break;
    }
    states[size_t(highlight)] = kHighlighted;
    draw();
  }
  // In edit mode the item shows without its highlight.
  void set_editing(bool editing) {
    states[size_t(highlight)] = editing ? kNormal : kHighlighted;
    draw();
  }
};

const PromptLine kReturnLine = {kExit, "- Press to return to previous menu", at(26, 20)};
const PromptLine kExitLine = {kAuditOff, "- Turn off to exit", at(27, 20)};

// A six-digit value with the digit under the cursor in the highlight's colours.
void draw_digits(int row, int column, u32 value, int cursor) {
  // Padding to six places keeps the cursor and the digits in step: 2500 becomes two blanks and
  // "2500", so cursor 2 lies on the "2". A larger value shows its last six digits.
  const std::string text = format("%6u", value % 1000000);
  grid_text(row, column, text, kWhite);
  grid_text(row, column + cursor, text.substr(size_t(cursor), 1), kBlack, kPaleYellow);
}

// ---- Collect options ---------------------------------------------------------------------------------

constexpr int kCollectMessageRow = 13, kCollectMessageColumn = 3;
// Cents: the split needs a hopper limit above $25.00, and the threshold starts at $20.00 and rises
// by $10.00.
constexpr u32 kSplitMinimumHopperLimit = 2500, kThresholdStart = 2000, kThresholdStep = 1000, kThresholdMargin = 1500;
// The ceiling is itself refused (the check is >=), while the two ticket limits are still accepted
// (their checks are >).
constexpr u32 kHopperLimitCeiling = 1000000, kBigTicketLimit = 999999, kTicketLimit = 100000;

// The limits and the threshold are cents, unsigned as the machine takes them: a stored word past
// 2^31 is a limit far over the ceiling, not a negative one under it.
struct Collect {
  // Working copy of the screen's values. The member order matters, because the screen fills it by
  // position from the stored record.
  u32 hopper = 0, ticket = 0, threshold = 0;
  // `split` has a meaning only with `type` 2. Types are 0 for hopper only, 1 for printer only, 2
  // for both and 3 for neither.
  bool split = false;
  u8 type = 0;
};

// Clears the row first so that a shorter text leaves no tail of the last one. It returns nothing,
// which lets `select` show a refusal and leave in one statement.
void collect_message(const std::string& text) {
  display_clear_line(kCollectMessageRow);
  grid_text(kCollectMessageRow, kCollectMessageColumn, text, kWhite);
}

// Stands in for the whole screen: the token that ends the prompt goes back to the menu as the
// screen's own result.
i32 memory_fault_refusal(const char* title) {
  const PromptLine prompt[] = {{kPlainLine, title, at(1, 32)},
                               {kPlainLine, "Entry to this mode is not permitted until", at(6, 20)},
                               {kPlainLine, "(a) Memory errors are cleared; and", at(7, 20)},
                               {kPlainLine, "(b) Machine options are set", at(8, 20)},
                               kReturnLine,
                               kExitLine};
  return prompt_screen(prompt);
}

bool memory_fault_active() {
  // Starts as "no fault", so a test that leaves the value alone does not bar the screen.
  i32 ok = 1;
  omm_test_lockup(&ok);
  return ok == 0;
}

}  // namespace

// Runs the collect options screen on a local copy of the limits. Select enters or leaves the digit
// edit on the two limits, acts at once on the split and the threshold, and writes the record from
// the last item. Leaving without that item drops the changes.
i32 opt_collect_options_main() {
  if (memory_fault_active()) return memory_fault_refusal("COLLECT OPTIONS");
  // Taken once on entry. With credit on the machine or a game unfinished the screen can still be
  // looked through, but select does nothing.
  const bool allowed = meter(control::M_CREDIT) == 0 && last_game_complete();
  control::machine_options record{};
  control::acc_read_machine_options(&record);
  Collect c{u32(record.hopper_limit), u32(record.ticket_limit), u32(record.split_amount), record.split_on != 0, record.collect_type};
  const Collect loaded = c;
  ItemList list({"Hopper Collect Limit    :", "Ticket Collect Limit    :", "Hopper/Ticket Split     :", "Hopper/Ticket Threshold :",
                 "SAVE COLLECT OPTIONS"},
                {at(7, 23), at(8, 23), at(9, 23), at(10, 23), at(12, 30)});
  bool editing = false;
  int cursor = 0;
  // Shows N/A where the configured devices give a value no use. An enabled split also takes the
  // hopper limit out of use and brings in the threshold.
  auto value_text = [&](i32 id) -> std::string {
    const std::string na = "     N/A";
    switch (id) {
      case 0: return c.type == 1 || c.type == 3 || c.split ? na : dollar_string(c.hopper, 8);
      case 1: return c.type == 0 || c.type == 3 ? na : dollar_string(c.ticket, 8);
      case 2: return c.type == 2 ? (c.split ? " Enabled" : "Disabled") : na;
      case 3: return c.split ? dollar_string(c.threshold, 8) : na;
      default: return "";
    }
  };
  auto draw_prompt = [&] {
    // The edit and browse prompts differ in length, so both rows are emptied before the new texts
    // go on.
    display_clear_line(23);
    display_clear_line(24);
    std::vector<PromptLine> lines = {{kPlainLine, "COLLECT OPTIONS", at(1, 32)}, kReturnLine, kExitLine};
    if (editing) {
      lines.push_back({kNext, "- Press to increment highlighted digit", at(23, 20)});
      lines.push_back({kPrevious, "- Press to select another digit", at(24, 20)});
    } else {
      lines.push_back({kNext, "- Press to select next option", at(23, 20)});
      lines.push_back({kPrevious, "- Press to select previous option", at(24, 20)});
    }
    display_prompt_screen(lines);
  };
  auto draw_values = [&] {
    std::vector<DataRow> rows;
    for (int k = 0; k < 4; ++k) rows.push_back({"", at(7 + k, 49), value_text, k, at(7 + k, 49), 12});
    display_data_screen(rows);
    // Drawn after the rows so that the digits with their cursor replace the dollar text at the
    // same place. Rows 7 and 8 are the two items that can be in edit mode.
    if (editing) draw_digits(7 + list.highlight, 49, list.highlight == 0 ? c.hopper : c.ticket, cursor);
  };
  // Anything but item 0 means the ticket limit, which holds because edit mode is entered from
  // items 0 and 1 alone and the highlight does not move during it.
  auto edited = [&]() -> u32& { return list.highlight == 0 ? c.hopper : c.ticket; };
  auto toggle_edit = [&](bool on) {
    editing = on;
    // Each edit starts again at the leftmost digit.
    cursor = 0;
    list.set_editing(on);
    draw_prompt();
  };
  // Limits are judged when an edit is left, not when it is entered: a bad stored value can be
  // opened for correction, and a bad new one keeps the operator in the edit. The save item breaks
  // out of the switch to the code below it.
  auto select = [&] {
    switch (list.highlight) {
      case 0:
        if (c.split) return collect_message("  Hopper/Ticket Split Enabled - Not Allowed to setup Hopper Collect Limit");
        if (c.type == 1) return collect_message("   Printer Only Configured - Not Allowed to setup Hopper Collect Limit");
        if (c.type == 3) return collect_message("    No Devices configured - Not Allowed to setup Hopper Collect Limit");
        // With both devices, the hopper pays up to its limit and the ticket limit must not lie
        // below it; equal limits pass.
        if (editing && c.type == 2 && c.hopper > c.ticket)
          return collect_message("      Hopper Collect Limit Can't Be Greater Than Ticket Collect Limit");
        if (editing && c.hopper >= kHopperLimitCeiling)
          return collect_message("            Hopper Collect Limit Must Be Less Than $10000.00");
        return toggle_edit(!editing);
      case 1:
        if (c.type == 0) return collect_message("   Hopper Only configured - Not Allowed to setup Ticket Collect Limit");
        if (c.type == 3) return collect_message("    No Devices configured - Not Allowed to setup Ticket Collect Limit");
        if (editing && c.type == 2 && c.split && c.ticket < c.threshold)
          return collect_message("       Ticket Collect Limit Can't Be Less Than Hopper/Ticket Threshold");
        if (editing && c.type == 2 && !c.split && c.ticket < c.hopper)
          return collect_message("       Ticket Collect Limit Can't Be Less Than Hopper Collect Limit");
        if (editing) {
          // The printer's answer picks the ceiling. A limit of 250000 cents passes when it answers
          // 1 and is refused otherwise, where 100000 is the most.
          const bool big = gos::gos_control(gos::DEV_PRINTER, 19, 0, 0) == 1;
          if (big && c.ticket > kBigTicketLimit)
            return collect_message("            Ticket Collect Limit Must Be Less Than $10000.00");
          if (!big && c.ticket > kTicketLimit)
            return collect_message("           Ticket Collect Limit Can Not Be Greater Than $1000.00");
        }
        return toggle_edit(!editing);
      case 2:
        if (c.type != 2) return collect_message(" This Option Is Only Available If Both Hopper AND Printer Are Configured");
        // Checked on the way to enabled only, so a split can always be turned off. A limit of
        // exactly 2500 is refused, 2501 passes.
        if (!c.split && c.hopper <= kSplitMinimumHopperLimit) {
          // The same bound is written as 25.00 where the language has a separator and as plain
          // 2500 where it has none.
          const char* separator = control::get_language_specific(3);
          const char* sign = control::get_language_specific(1);
          return collect_message(separator && *separator
                                     ? format("       Can Not Enable Unless Hopper Collect Limit Is Set Above %s%u.%02u", sign ? sign : "", 25u, 0u)
                                     : format("        Can Not Enable Unless Hopper Collect Limit Is Set Above %s%u", sign ? sign : "", 2500u));
        }
        // Each enabling starts the threshold afresh, whatever value it had before.
        if (!c.split) c.threshold = kThresholdStart;
        c.split = !c.split;
        return;
      case 3:
        if (!c.split) return collect_message("    This Option Is Only Available If The Hopper/Ticket Split Is Enabled");
        // Goes up by 1000 while the new threshold stays more than 1500 under the ticket limit,
        // then back to the start. With a ticket limit of 10000 it runs 2000, 3000 and so on to
        // 8000, as 8000 + 2500 is not below 10000. The 64-bit sum keeps a huge stored threshold
        // from wrapping round to a small one.
        c.threshold = u64(c.threshold) + kThresholdStep + kThresholdMargin < c.ticket ? c.threshold + kThresholdStep : kThresholdStart;
        return;
      default: break;
    }
    if (c.type == 2 && c.hopper > c.ticket) return collect_message("      Hopper Collect Limit Can't Be Greater Than Ticket Collect Limit");
    const bool changed = c.hopper != loaded.hopper || c.ticket != loaded.ticket || c.split != loaded.split ||
                         c.threshold != loaded.threshold;
    if (changed) {
      // With one device, or none, the limit out of use gives way to the other, so the record still
      // has hopper no higher than ticket. Hopper only, with 150000 against 100000, stores 150000
      // for both.
      if (c.type != 2 && c.hopper > c.ticket) {
        if (c.type == 1) c.hopper = c.ticket;
        else c.ticket = c.hopper;
      }
      // Starts from a fresh read of the record, so that options this screen does not show are
      // written back as they are.
      control::machine_options r{};
      control::acc_read_machine_options(&r);
      r.hopper_limit = i32(c.hopper);
      r.ticket_limit = i32(c.ticket);
      // A split is stored only for a machine with both devices, the one case in which it can be
      // enabled.
      r.split_on = c.split && c.type == 2 ? 1 : 0;
      r.split_amount = i32(c.threshold);
      // Options that did not reach the disk are not in force either: the machine goes on with the
      // stored ones.
      opt::EepromSave eeprom;
      // The chain stops at the first failure: nothing is written unless the save could begin, and
      // the disk is asked about only after the write was accepted.
      const bool saved = eeprom.begin() && control::acc_write_machine_options(&r, 0) == 1 && eeprom.reached_disk();
      if (!saved) {
        // The working copy keeps the operator's values, so select on this item tries the save
        // again.
        eeprom.put_back();
        return collect_message("          Unable to write machine options - COLLECT OPTIONS NOT SAVED");
      }
      // Reached only after the record is on the disk. Loading comes before applying, as in the
      // full options save; the drivers are left alone because no device choice changes here.
      control::acc_load_machine_options(&r, 1);
      control::acc_apply_machine_options(&r);
      // Done for each configuration except printer only.
      if (c.type != 1) {
        gos::gos_control(gos::DEV_PRINTER, 18, 0, 0);
        control::com_reset_bac_status_flag(8);
        control::CriticalRegion region;
        control::acc_write_meter(183, 0);
      }
    }
    collect_message("                         NEW COLLECT OPTIONS SAVED");
  };

  clear_screen();
  draw_prompt();
  list.draw();
  draw_values();
  for (;;) {
    const i32 t = get_key();
    // The token goes back as it came, so the menu can tell a return to it from the audit key.
    if (leaves(t)) return t;
    if (t == kNext) {
      // The remainder cuts a stored value to the six digits on show before one is raised: 1234567
      // is edited as 234567.
      if (editing) edited() = opt::increment_digit(edited() % 1000000, cursor);
      else list.move(1);
    } else if (t == kPrevious) {
      // Moves right one digit and wraps from the sixth to the first.
      if (editing) cursor = (cursor + 1) % 6;
      else list.move(-1);
    } else if (t == kSelect) {
      // Select is the sole way into edit mode, so ignoring it here keeps the values unchanged for
      // the whole visit.
      if (allowed) select();
    } else {
      continue;
    }
    draw_values();
  }
}

// ---- Real-time clock ---------------------------------------------------------------------------------

namespace {

constexpr int kLogicDoorFault = 5;
// A span of a hundred years, which the clock record holds as 94 to 193 when counted from 1900.
constexpr int kFirstYear = 1994, kLastYear = 2093;
// Also the list index of the save item, which follows the six fields.
constexpr int kClockFields = 6;

// Takes the month as 0 to 11, so February is 1. The year 2000 divides by 400 and gives 29 days,
// 1994 gives 28. The clamp keeps a month out of range inside the table.
int month_length(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : kDays[std::clamp(month, 0, 11)];
}

// The prompt of a screen whose items are chosen, then stepped up and down.
void draw_item_prompt(const char* title, bool editing) {
  // Row 25 is cleared too, since the text for select changes with the mode.
  for (int row : {23, 24, 25}) display_clear_line(row);
  std::vector<PromptLine> lines = {{kPlainLine, title, at(2, 30)}, kReturnLine, kExitLine};
  if (editing) {
    lines.push_back({kNext, "- Press to increment value", at(23, 20)});
    lines.push_back({kPrevious, "- Press to decrement value", at(24, 20)});
    lines.push_back({kSelect, "- Press to return to option selection", at(25, 20)});
  } else {
    lines.push_back({kNext, "- Press to choose next item", at(23, 20)});
    lines.push_back({kPrevious, "- Press to choose previous item", at(24, 20)});
    lines.push_back({kSelect, "- Press to select option", at(25, 20)});
  }
  display_prompt_screen(lines);
}

const char* const kMonths[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                 "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

}  // namespace

// Sets the clock from a copy of the local time taken on entry. The fields do not run on while the
// screen is open; the values shown are the ones saved.
i32 opt_real_time_clock_main() {
  // Fields: second, minute, hour, date, month (0-11), year.
  std::array<int, kClockFields> f{};
  {
    const std::time_t now = std::time_t(clock_now());
    std::tm tm{};
    localtime_r(&now, &tm);
    // A clock outside the allowed years is brought to the nearest one, so `step` starts within its
    // range.
    f = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, std::clamp(tm.tm_year + 1900, kFirstYear, kLastYear)};
  }
  ItemList list({"SECOND :", "MINUTE :", "HOUR   :", "DATE   :", "MONTH  :", "YEAR   :", "SAVE REAL TIME CLOCK SETUP"},
                {at(4, 25), at(5, 25), at(6, 25), at(8, 25), at(9, 25), at(10, 25), at(12, 25)});
  // Must match the rows of the list items above; row 7 is the gap between time and date.
  const i32 value_rows[kClockFields] = {4, 5, 6, 8, 9, 10};
  bool editing = false;
  auto value_text = [&](i32 id) -> std::string {
    if (id == 4) return kMonths[std::clamp(f[4], 0, 11)];
    if (id == 5) return format("%04d", f[5]);
    return format("%02d", f[size_t(id)]);
  };
  auto draw_prompt = [&] { draw_item_prompt("REAL TIME CLOCK SETUP", editing); };
  auto draw_values = [&] {
    std::vector<DataRow> rows;
    for (int k = 0; k < kClockFields; ++k) rows.push_back({"", at(value_rows[k], 35), value_text, k, at(value_rows[k], 35), 10});
    display_data_screen(rows);
    // The save item never enters edit mode, so the highlight is a valid index into the six rows
    // here.
    if (editing) grid_text(value_rows[list.highlight], 35, value_text(list.highlight), kBlack, kPaleYellow);
  };
  // Changes the highlighted field by one and wraps at its ends: 59 seconds go up to 0, and 0 goes
  // down to 59. The upper end for the date comes from the month and year now on show.
  auto step = [&](int direction) {
    const int k = list.highlight;
    const int low[kClockFields] = {0, 0, 0, 1, 0, kFirstYear};
    const int high[kClockFields] = {59, 59, 23, month_length(f[4], f[5]), 11, kLastYear};
    f[size_t(k)] += direction;
    if (f[size_t(k)] > high[k]) f[size_t(k)] = low[k];
    if (f[size_t(k)] < low[k]) f[size_t(k)] = high[k];
    // A new month or year can be too short for the date: 31 March stepped to April becomes 30
    // April. Stepping back to March leaves it at 30.
    f[3] = std::min(f[3], month_length(f[4], f[5]));
  };
  auto save = [&] {
    // The door fault being active is what shows the cage open; without it nothing is touched.
    if (!control::flt_is_active(kLogicDoorFault)) {
      grid_text(15, 20, "MUST OPEN SECURITY CAGE TO SAVE NEW CLOCK SETUP", kWhite);
      return;
    }
    grid_text(15, 20, "SAVING REAL TIME CLOCK SETUP ...", kWhite);
    // The clock device's record: seconds, minutes, hours, day, month, years since 1900.
    i32 record[9] = {f[0], f[1], f[2], f[3], f[4], f[5] - 1900, 0, 0, -1};
    // The same moment in the form `mktime` takes, for the second clock call below.
    std::tm tm{};
    tm.tm_sec = f[0];
    tm.tm_min = f[1];
    tm.tm_hour = f[2];
    tm.tm_mday = f[3];
    tm.tm_mon = f[4];
    tm.tm_year = f[5] - 1900;
    // Lets the library work out whether daylight saving applies, matching the local time the
    // fields were read in.
    tm.tm_isdst = -1;
    // The clock may refuse the date or its time, and its correction, kept in the EEPROM's image, may
    // not reach the disk: the operator is told, never that it was saved, and the clock runs on as
    // it was.
    i32 fields_before[9] = {};
    // Read before the new record goes out, since afterwards the old fields could not be recovered.
    const bool have_fields = gos::gos_read(gos::DEV_RTC, reinterpret_cast<intptr_t>(fields_before), 0) == 1;
    opt::EepromSave eeprom;
    // Each step runs only when the one before succeeded: the date fields, then the time they stand
    // for, then the check that the stored image reached the disk.
    const bool saved = eeprom.begin() && gos::gos_write(gos::DEV_RTC, reinterpret_cast<intptr_t>(record), 0) == 1 &&
                       gos::gos_control(gos::DEV_RTC, 1, intptr_t(std::mktime(&tm)), 0) == 1 && eeprom.reached_disk();
    if (!saved) {
      eeprom.put_back();
      // Skipped when the earlier read failed, because the array would then hold zeros rather than
      // the old time.
      if (have_fields) gos::gos_write(gos::DEV_RTC, reinterpret_cast<intptr_t>(fields_before), 0);
    }
    display_clear_line(15);
    grid_text(15, 20, saved ? "NEW REAL TIME CLOCK SETUP SAVED " : "COULD NOT SAVE NEW CLOCK SETUP", kWhite);
  };

  clear_screen();
  draw_prompt();
  list.draw();
  draw_values();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    if (t == kNext || t == kPrevious) {
      const int direction = t == kNext ? 1 : -1;
      if (editing) step(direction);
      else list.move(direction);
    } else if (t == kSelect) {
      // The highlight cannot move during an edit, so a save is never made with a field still open.
      if (list.highlight == kClockFields) {
        save();
      } else {
        editing = !editing;
        list.set_editing(editing);
        draw_prompt();
      }
    } else {
      continue;
    }
    draw_values();
  }
}

// ---- Attract mode ------------------------------------------------------------------------------------

namespace {

constexpr i32 kAttractEnabled = 191, kAttractDuration = 482, kAttractInterval = 483;
// 59 minutes in seconds, shown as 59:00.
constexpr u32 kDurationCeiling = 3540;
constexpr u32 kStepRequest = 14, kMaximumRequest = 13, kFixedRequest = 15;
// The step is in seconds, the maximum in minutes.
constexpr u32 kDefaultStep = 5, kDefaultMaximumMinutes = 60;
// The interval is kept in seconds in a 32-bit meter: a game's longer maximum is as long as it holds.
constexpr u32 kLongestIntervalMinutes = 0xFFFFFFFFu / 60;

// A game's answer as a count: none (0, or the "not supported" -1) takes the default.
u32 game_count_or(u32 request, u32 fallback) {
  // Read as signed, so that 0xFFFFFFFF becomes -1 and falls to the default along with 0.
  const i32 v = i32(control::game_data(request, nullptr, nullptr, fallback));
  return v > 0 ? u32(v) : fallback;
}

}  // namespace

// Edits copies of three meters and writes them back on the way out. There is no save item: each
// leaving key keeps what is on show, even in the middle of an edit.
i32 opt_attract_mode_main() {
  const u32 step = game_count_or(kStepRequest, kDefaultStep);
  // The limit is applied before the multiplication: 71582788 minutes make 4294967280 seconds,
  // which still fits in 32 bits.
  const u32 maximum = std::min(game_count_or(kMaximumRequest, kDefaultMaximumMinutes), kLongestIntervalMinutes) * 60;
  // Offered unless a newer game fixes the attract on or off.
  const bool enable_offered = !control::new_game_interface() || i32(control::game_data(kFixedRequest, nullptr, nullptr, u32(-1))) < 0;
  u32 enabled = meter(kAttractEnabled), duration = meter(kAttractDuration), interval = meter(kAttractInterval);
  ItemList list({"DURATION (MIN:SEC) :", "INTERVAL (MIN:SEC) :"}, {at(4, 26), at(6, 26)});
  // The item is added last, so the indexes of duration and interval are the same with or without
  // it.
  if (enable_offered) {
    list.texts.push_back("ENABLED            :");
    list.positions.push_back(at(8, 26));
    list.states.push_back(kNormal);
  }
  // Always three entries, though the list may hold two items; `move` looks up only indexes below
  // the list's count.
  const std::vector<bool> offered = {true, true, enable_offered};
  bool editing = false;
  auto value_text = [&](i32 id) -> std::string {
    if (id == 2) return enabled ? "YES" : "NO";
    const u32 v = id == 0 ? duration : interval;
    return format("%02u:%02u", v / 60, v % 60);
  };
  auto draw_prompt = [&] { draw_item_prompt("ATTRACT MODE SETUP", editing); };
  auto draw_values = [&] {
    std::vector<DataRow> rows;
    // Rows 4, 6 and 8, the same as the list positions.
    for (int k = 0; k < 3; ++k) {
      if (offered[size_t(k)]) rows.push_back({"", at(4 + 2 * k, 47), value_text, k, at(4 + 2 * k, 47), 6});
    }
    display_data_screen(rows);
    if (editing) grid_text(4 + 2 * list.highlight, 47, value_text(list.highlight), kBlack, kPaleYellow);
  };
  auto change = [&](int direction) {
    switch (list.highlight) {
      case 0: {
        // A step that would leave the range is dropped, not wrapped. With a step of 5, 10 goes
        // down to 5 and stays there, and 3540 stays when raised.
        const u32 next = direction > 0 ? duration + step : (duration > step ? duration - step : duration);
        if (next >= step && next <= kDurationCeiling) duration = next;
        break;
      }
      case 1: {
        // Moves by whole minutes, and 60 is the lowest value reached. The 64-bit sum keeps a step
        // up from the longest interval from wrapping to a small number that would pass the check.
        const u64 next = direction > 0 ? u64(interval) + 60 : (interval >= 60 ? interval - 60 : 0);
        if (next >= 60 && next <= maximum) interval = u32(next);
        break;
      }
      default: enabled = !enabled; break;
    }
  };
  auto leave = [&](i32 token) {
    control::CriticalRegion region;
    control::acc_write_meter(kAttractEnabled, enabled);
    // With attract off and either time at zero, both are replaced, so a later enabling finds
    // usable times. Duration 0 and interval 600 are stored as 5 and 3600 under the default step
    // and maximum.
    const bool empty = duration == 0 || interval == 0;
    control::acc_write_meter(kAttractDuration, !enabled && empty ? step : duration);
    control::acc_write_meter(kAttractInterval, !enabled && empty ? maximum : interval);
    return token;
  };

  clear_screen();
  draw_prompt();
  list.draw();
  draw_values();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return leave(t);
    if (t == kNext || t == kPrevious) {
      const int direction = t == kNext ? 1 : -1;
      if (editing) change(direction);
      else list.move(direction);
    } else if (t == kSelect) {
      editing = !editing;
      list.set_editing(editing);
      draw_prompt();
    } else {
      continue;
    }
    draw_values();
  }
}

}  // namespace screens

// ---- Hopper refill -----------------------------------------------------------------------------------

namespace screens {
namespace {

constexpr i32 kRefillTotal = 34, kRefillCount = 35, kHopperLevel = 120, kRefillTime = 121, kRefillValue = 122;
constexpr int kHopperEmptyFault = 14, kMainDoorFault = 2;
constexpr int kRefillMessageRow = 16, kRefillMessageColumn = 20, kConfirmRow = 17;

// Blocked lasts for the whole visit. Door and Ready follow the main door, and Confirming waits for
// the second select.
enum class Refill { Blocked, Door, Ready, Confirming };

u32 refill_value() {
  control::options_block block{};
  gos::gos_read(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(&block), sizeof block);
  // A negative stored amount counts as 0, since as unsigned it would be a huge refill.
  return u32(std::max(block.record.refill_amount, 0));
}

}  // namespace

// Books a hopper refill in the meters after two presses of select with the main door open. The
// door is looked at again on each token, before the token is acted on.
i32 opt_hopper_refill_main() {
  // Read once, so the amount confirmed is the amount shown.
  const u32 value = refill_value();
  // The other rows read their meters at each drawing, which is why showing the rows again after a
  // refill is enough to update them.
  auto text = [&](i32 id) -> std::string {
    switch (id) {
      case 0: return meter(kRefillCount) ? audit_time(meter(kRefillTime)) : "No recorded refill.     ";
      case 1: return dollar_string(meter(kRefillValue), 12);
      case 2: return format("%10u", meter(kRefillCount));
      case 3: return dollar_string(meter(kRefillTotal), 12);
      case 4: return dollar_string(meter(kHopperLevel), 12);
      default: return dollar_string(value, 12);
    }
  };
  const DataRow rows[] = {{"Time of last refill:", at(5, 20), text, 0, at(5, 42), 24},
                          {"Value of last refill:", at(6, 20), text, 1, at(6, 42), 12},
                          {"Refill count:", at(7, 20), text, 2, at(7, 44), 10},
                          {"Hopper refill:", at(8, 20), text, 3, at(8, 42), 12},
                          {"Hopper level:", at(9, 20), text, 4, at(9, 42), 12},
                          {"Current refill value:", at(10, 20), text, 5, at(10, 42), 12}};
  auto message = [](const std::string& line) {
    display_clear_line(kRefillMessageRow);
    // The confirm row goes as well, or the cancel hint would remain under the next message.
    display_clear_line(kConfirmRow);
    grid_text(kRefillMessageRow, kRefillMessageColumn, line, kWhite);
  };
  auto door_state = [] { return control::flt_is_active(kMainDoorFault) ? Refill::Ready : Refill::Door; };
  // Either sign of an empty hopper will do: the fault being active or the level meter at zero.
  Refill state = !control::flt_is_active(kHopperEmptyFault) && meter(kHopperLevel) != 0 ? Refill::Blocked : door_state();
  clear_screen();
  const PromptLine prompt[] = {{kPlainLine, "HOPPER REFILL", at(1, 32)},
                               {kSelect, "- Press to perform refill", at(27, 20)},
                               {kExit, "- Press to return to previous menu", at(28, 20)},
                               {kAuditOff, "- Turn off to exit", at(29, 20)}};
  display_prompt_screen(prompt);
  display_data_screen(rows);
  auto show_state = [&] {
    if (state == Refill::Blocked) message("Hopper must be empty to perform refill");
    else if (state == Refill::Door) message("Main door must be open to perform refill");
  };
  show_state();
  for (;;) {
    const i32 t = get_key();
    // During a confirmation a leaving key first cancels the request; the return then comes at the
    // end of the loop.
    if (leaves(t) && state != Refill::Confirming) return t;
    if (state == Refill::Blocked) continue;
    if (door_state() == Refill::Door) {
      // The message is drawn on the change alone, not again for each token. A door that closes
      // during a confirmation drops the request.
      if (state != Refill::Door) {
        state = Refill::Door;
        show_state();
      }
      // Needed for a leaving key that arrived while confirming, which the first test let through.
      if (leaves(t)) return t;
      continue;
    }
    // The same token goes on below, so a select that comes as the door is found open already asks
    // for confirmation.
    if (state == Refill::Door) {
      state = Refill::Ready;
      display_clear_line(kRefillMessageRow);
    }
    // An empty token still had the door checked above, but must not count as the "other key" that
    // cancels.
    if (t == kNothing) continue;
    if (state == Refill::Ready) {
      if (t == kSelect) {
        state = Refill::Confirming;
        message(format("Press  %s again to confirm REFILL action", key_text(kSelect).c_str()));
        grid_text(kConfirmRow, kRefillMessageColumn, "Press any other key to cancel action", kWhite);
      }
      continue;
    }
    // Confirming.
    if (t == kSelect) {
      {
        // The five meters belong to one refill, so they change in one critical region. Count,
        // total and level are added to; the value and time of the last refill are replaced.
        control::CriticalRegion region;
        control::acc_increment_meter(kRefillCount, 1);
        control::acc_increment_meter(kRefillTotal, value);
        control::acc_increment_meter(kHopperLevel, value);
        control::acc_write_meter(kRefillValue, value);
        control::acc_write_meter(kRefillTime, clock_now());
      }
      message("Hopper Refill Complete");
      display_data_screen(rows);
    } else {
      message("Canceled REFILL Request!");
    }
    // Another refill needs both presses again.
    state = Refill::Ready;
    if (leaves(t)) return t;
  }
}

}  // namespace screens

// ---- Power save ----------------------------------------------------------------------------------------

namespace screens {
namespace {

// Codes carried in the power-save message; the fault number below is a separate series, though 28
// occurs in both.
constexpr i32 kPowerSaveOn = 27, kPowerSaveOff = 28;
constexpr int kAuditFault = 28;

// The power-save event: into the event log and to the fault processor.
void power_save_event(i32 what) {
  const control::msg_record m{control::POWER_SAVE_MTYPE, what, 0};
  control::acc_log_message(control::msg_get_mmc_port(), &m);
  control::flt_process_message(m);
}

}  // namespace

i32 opt_power_save_main() {
  // Asked afresh at each use, because a fault or credit can come while the screen is open. The
  // audit fault alone may be active.
  auto allowed = [] { return control::flt_none_active_except(kAuditFault) && meter(control::M_CREDIT) == 0; };
  auto draw = [&] {
    // The permitted and refused texts use different rows, so the whole block is cleared before
    // either is drawn.
    for (int row : {8, 9, 10, 11}) display_clear_line(row);
    std::vector<PromptLine> prompt = {{kPlainLine, "POWER SAVE MODE", at(2, 32)},
                                      {kExit, "- Press to return to previous menu", at(25, 20)},
                                      {kPlainLine, "                without entering Power Save Mode", at(26, 20)}};
    if (allowed()) {
      prompt.push_back({kAuditOff, "- Turn off to START Power Save Mode", at(10, 20)});
      prompt.push_back({kPlainLine, "              - Turn on again to EXIT Power Save Mode.", at(11, 20)});
    } else {
      prompt.push_back({kPlainLine, "Entry to this mode is not permitted unless", at(8, 20)});
      prompt.push_back({kPlainLine, "(a)   Credit is zero", at(9, 25)});
      prompt.push_back({kPlainLine, "(b)   No other lockups active", at(10, 25)});
    }
    display_prompt_screen(prompt);
  };
  clear_screen();
  for (;;) {
    draw();
    const i32 t = get_key();
    if (t == kExit) return t;
    if (t != kAuditOff) continue;
    // The state may have changed since the prompt was drawn. The key then counts as a plain exit
    // and its token goes back to the caller.
    if (!allowed()) return t;
    power_save_event(kPowerSaveOn);
    gos::gos_control(gos::DEV_TOUCH, 9, 0, 0);
    gos::gos_control(gos::DEV_POWER, 2, 0, 0);
    // Every other token is dropped, so turning the audit key on again is the one way out of power
    // save.
    while (get_key() != kAuditOn) {
    }
    // Leaving mirrors entering: the event comes first, then the two devices in the opposite order.
    power_save_event(kPowerSaveOff);
    gos::gos_control(gos::DEV_POWER, 1, 0, 0);
    gos::gos_control(gos::DEV_TOUCH, 11, 0, 0);
    // The audit key is on again by now, so the caller is told of a return to the previous menu and
    // not of the key turned off.
    return kExit;
  }
}

}  // namespace screens
