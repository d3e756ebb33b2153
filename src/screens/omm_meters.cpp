// The accounting screens: jurisdictional and periodic meters with the periodic reset, cash
// information with its reset, collect, gamble and game statistics, and the current lockup list.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform/sys_util.h"
#include "screens/screens_private.h"

namespace screens {

u32 meter(i32 m) { return control::acc_meter(m); }

u32 clock_now() { return platform::gos_clock_seconds(); }

// The cut at 24 characters bounds what the time fields print; a shorter text passes unchanged,
// because substr from position 0 accepts any length.
std::string audit_time(u32 seconds) { return platform::audit_time_text(seconds).substr(0, 24); }

namespace {

using control::GameFn;

// A resettable meter m keeps its value at the last reset in meter m + 31, so the periodic figure
// is the difference of the two. The copy_meters calls must use the same distance: 15 goes to 46
// and 36 goes to 67. Meter 501 is the exception, with its base in 502.
constexpr i32 kPeriodicOffset = 31;
// The times of the last resets sit directly behind the two blocks of base values, which occupy
// meters 46 to 66 and 67 to 76.
constexpr i32 kPeriodicTime = 77, kCashTime = 78;
// Both texts repeat the column widths of counts() and moneys(), so N/A ends where a number would:
// 10 wide with gaps of 4 for counts, 12 wide with gaps of 2 for money. Change them together with
// those formats.
constexpr const char* kCountNA = "       N/A           N/A           N/A";
constexpr const char* kMoneyNA = "         N/A           N/A           N/A";

struct Three {
  u32 v[3];
};

// The critical region is held until the function returns, so the three values of one meter are
// read without interruption between them.
Three read3(i32 m) {
  Three t{};
  control::CriticalRegion region;
  control::acc_read_meter_3w(m, &t.v[0], &t.v[1], &t.v[2]);
  return t;
}

// Subtracts the base of each meter set from that same set, not from a common base. The subtraction
// is unsigned and stays right across one wrap of the counter: a base of 0xFFFFFFFE and a current
// value of 5 give 7. The two reads use separate critical regions.
Three periodic3(i32 m) {
  Three now = read3(m), base = read3(m + kPeriodicOffset);
  for (int i = 0; i < 3; ++i) now.v[i] -= base.v[i];
  return now;
}

// The casts to unsigned long match the %lu conversions, which would be undefined with an argument
// of another size.
std::string counts(const Three& t) { return format("%10lu    %10lu    %10lu", (unsigned long)t.v[0], (unsigned long)t.v[1], (unsigned long)t.v[2]); }
std::string moneys(const Three& t) {
  return dollar_string(t.v[0], 12) + "  " + dollar_string(t.v[1], 12) + "  " + dollar_string(t.v[2], 12);
}

// Availability is tested first, so an unavailable meter shows N/A and its base is not read at all.
std::string periodic_count(i32 m) { return occurrence_na(m) ? kCountNA : counts(periodic3(m)); }
std::string periodic_money(i32 m) { return money_na(m) ? kMoneyNA : moneys(periodic3(m)); }
std::string count10(i32 m) { return format("%10u", meter(m)); }

// Pages: draws page p (0 or 1) after clearing; next on page 0 and previous on page 1 turn.
i32 paged(const std::function<void(int page)>& draw, const std::function<bool(i32 token, int page)>& other = nullptr) {
  // A token that leaves the screen is returned as it is. A token that turns no page is offered to
  // the other callback, including next on page 1 and previous on page 0. If that callback does not
  // end the screen, the page is drawn again over the old one with fresh meter values; only a page
  // turn clears first.
  int page = 0;
  clear_screen();
  draw(page);
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    if (t == kNext && page == 0) {
      page = 1;
      clear_screen();
    } else if (t == kPrevious && page == 1) {
      page = 0;
      clear_screen();
    } else if (other && other(t, page)) {
      // The callback can only say that the screen ends, not with which token. A caller that needs
      // something other than kExit must remember it itself, as omm_periodic_meters_main does with
      // its result variable.
      return kExit;
    }
    draw(page);
  }
}

PromptLine page_key(int page, i32 position, const char* what) {
  // Static storage keeps the c_str() pointers valid after the return. The next call assigns both
  // strings again, so a line built here should be displayed before another one is requested.
  static std::string next, previous;
  next = std::string("- Press to display next ") + what;
  previous = std::string("- Press to display previous ") + what;
  return page == 0 ? PromptLine{kNext, next.c_str(), position} : PromptLine{kPrevious, previous.c_str(), position};
}

const char* const kSetHeading = "METER SET 1   METER SET 2   METER SET 3";

}  // namespace

// Applies to meters 24 to 27 only. All four are unavailable when the game cannot supply the data
// or when game data 0 and 1 are both zero; otherwise the number of progressive levels decides how
// many of them count.
bool occurrence_na(i32 m) {
  if (m < 24 || m > 27) return false;
  if (!control::game().has(GameFn::Get_Data_From_Game_sys2game)) return true;
  if (control::game_data(1) == 0 && control::game_data(0) == 0) return true;
  // With 2 levels, meters 24 and 25 show values while 26 and 27 show N/A. The fallback of 4
  // matches none of the cases below and so leaves all four available, as does a reported level
  // count of 0.
  const u32 levels = control::game_call_or(4, GameFn::get_progressive_levels);
  return (levels == 1 && m >= 25) || (levels == 2 && m >= 26) || (levels == 3 && m >= 27);
}

// Meter 29 has no value in any configuration. Meters 17 and 18 depend on the working options, and
// missing options are treated like a zero setting.
bool money_na(i32 m) {
  if (m == 29) return true;
  if (m == 17 || m == 18) {
    const control::machine_options* options = control::acc_working_options();
    return !options || options->ccce == 0;
  }
  return false;
}

// These two give the full running values, without the subtraction that periodic_count and
// periodic_money make, but share their N/A rules.
std::string omm_get_jm_data(i32 m) { return occurrence_na(m) ? kCountNA : counts(read3(m)); }
std::string omm_get_jmd_data(i32 m) { return money_na(m) ? kMoneyNA : moneys(read3(m)); }

// ---- Jurisdictional and periodic meters -------------------------------------------------------------

i32 omm_jurisdictional_meters_main() {
  return paged([](int page) {
    const PromptLine prompt[] = {{kPlainLine, "JURISDICTIONAL METERS", at(2, 29)},
                                 {kPlainLine, kSetHeading, at(4, 37)},
                                 page_key(page, at(25, 20), "meter screen"),
                                 {kExit, "- Press to return to previous menu", at(26, 20)},
                                 {kAuditOff, "- Turn off to exit", at(27, 20)}};
    display_prompt_screen(prompt);
    if (page == 0) {
      const char* labels[] = {"Turnover:", "Total Wins:", "Cash Box:", "Cancelled Credits:", "Money In:", "Money Out:",
                              "Cash In:", "Cash Out:", "Miscellaneous Accrual:", "Credit:"};
      // Runs parallel to labels: entry i of one belongs to entry i of the other, and the loop
      // bound of 10 must follow both when a row is added.
      const i32 meters[] = {20, 19, 22, 21, 17, 18, 15, 16, 29, 0};
      std::vector<DataRow> rows;
      for (int i = 0; i < 10; ++i) rows.push_back({labels[i], at(5 + i, 5), omm_get_jmd_data, meters[i], at(5 + i, 35), 45});
      display_data_screen(rows);
    } else {
      const char* labels[] = {"Occurrence Meter 1:", "Occurrence Meter 2:", "Occurrence Meter 3:", "Occurrence Meter 4:",
                              "Power Up:", "Games Since Power Up:", "Games Since Door Open:", "Games Played:",
                              "Hopper refill:", "Refill count:"};
      const i32 meters[] = {24, 25, 26, 27, 30, 31, 32, 28, 34, 35};
      std::vector<DataRow> rows;
      for (int i = 0; i < 10; ++i) {
        // Meter 34 is the one amount of money among the counts. Its text starts two columns
        // further left because its first field is two wider: 33 + 12 and 35 + 10 both end at 45,
        // and the second and third figures then line up too, at 59 and 73.
        const bool money = meters[i] == 34;
        rows.push_back({labels[i], at(5 + i, 5), money ? ValueFn(omm_get_jmd_data) : ValueFn(omm_get_jm_data), meters[i],
                        at(5 + i, money ? 33 : 35), 45});
      }
      display_data_screen(rows);
    }
  });
}

bool last_game_complete() {
  // With the new interface the game itself is asked, and 0 means complete. The fallback is also 0,
  // so a game without this call does not block a reset.
  if (control::new_game_interface()) return control::game_call_or(0, GameFn::game_log_ctrl, control::kGameLogComplete) == 0;
  control::CriticalRegion region;
  // In the older log only the value 2 marks an unfinished game; any other value counts as
  // complete.
  return control::acc_read_game_log(2, 0) != 2;
}

namespace {

// The reset rule of both periodic screens: no credit at entry and a complete last game.
bool reset_allowed(u32 credit_at_entry) { return credit_at_entry == 0 && last_game_complete(); }

// Other stands for any player key besides select and exit; both callers treat it as a cancelled
// reset that stays on the screen.
enum class Confirm { Select, Other, Exit, AuditOff };

// Waits for the confirming key press; every other message goes to machine control.
Confirm confirm() {
  // Reads raw messages instead of calling get_key, because here any player key is an answer, even
  // one that has no meaning on the screen.
  for (;;) {
    const control::msg_record m = receive();
    // A record of type -1 is dropped here and not passed to the default handler.
    if (m.mtype == -1) continue;
    if (m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == 1 && m.var2 == 0) return Confirm::AuditOff;
    // Only var2 == 1 counts as an answer. A player key message with another var2 falls through to
    // the default handler and the wait goes on.
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      // Translates the key number into a screen token through the game. The fallback kNothing ends
      // up as Confirm::Other, so an untranslated key cancels the reset and does not confirm it.
      const i32 token = i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1)));
      return token == kSelect ? Confirm::Select : token == kExit ? Confirm::Exit : Confirm::Other;
    }
    control::opm_message_default_handler(m);
  }
}

// Copies the meters first to last, both included, to consecutive meters starting at to: with 15,
// 35, 46 meter 20 lands in 51. The critical region is taken anew for each meter, so one read and
// its write belong together, while other work can run between two meters.
void copy_meters(i32 first, i32 last, i32 to) {
  for (i32 m = first; m <= last; ++m) {
    control::CriticalRegion region;
    u32 v = 0;
    control::acc_read_meter(m, &v);
    control::acc_write_meter(m - first + to, v);
  }
}

void stamp(i32 m) {
  control::CriticalRegion region;
  control::acc_write_meter(m, clock_now());
}

}  // namespace

i32 omm_periodic_meters_main() {
  // Read once on entry and kept for the whole visit; reset_allowed is given this value on every
  // press of select.
  const u32 credit = meter(control::M_CREDIT);
  // The prompt lines hold pointers to these flags, so a change takes effect with the next draw().
  // They live outside the lambda because their state must last from one draw to the next.
  i32 reset_visible = 1, page_visible = 1, cancel_visible = 0;
  bool message = false;
  std::string since;
  auto draw = [&](int page) {
    // Fetched again at each draw, so the new time appears straight after a reset. The string
    // belongs to the enclosing function because the row below returns it through a reference.
    since = audit_time(meter(kPeriodicTime));
    const PromptLine prompt[] = {{kPlainLine, "PERIODIC METERS", at(2, 29)},
                                 {kPlainLine, "Since: ", at(3, 21)},
                                 {kPlainLine, kSetHeading, at(4, 37)},
                                 {kPlainLine, "Press any other key to cancel action", at(18, 20), &cancel_visible, 40},
                                 [&] {
                                   // page_key returns a line without a visibility flag, so the
                                   // flag is attached here; it lets the page line disappear while
                                   // a confirmation is pending.
                                   PromptLine l = page_key(page, at(25, 20), "meter screen");
                                   l.visible = &page_visible;
                                   return l;
                                 }(),
                                 {kSelect, "- Press to reset periodic meters", at(26, 20), &reset_visible},
                                 {kExit, "- Press to return to previous menu", at(27, 20)},
                                 {kAuditOff, "- Turn off to exit", at(28, 20)}};
    display_prompt_screen(prompt);
    std::vector<DataRow> rows;
    rows.push_back({"", at(3, 21), [&](i32) { return since; }, 0, at(3, 28), 45});
    if (page == 0) {
      const char* labels[] = {"Turnover:", "Total Wins:", "Cash Box:", "Cancelled Credits:", "Money In:",
                              "Money Out:", "Cash In:", "Cash Out:", "Miscellaneous Accrual:"};
      // Credit, meter 0 on the jurisdictional screen, has no place here: it is outside the reset
      // range, and adding the offset would take meter 31, a different counter, as its base.
      const i32 meters[] = {20, 19, 22, 21, 17, 18, 15, 16, 29};
      for (int i = 0; i < 9; ++i) rows.push_back({labels[i], at(5 + i, 5), periodic_money, meters[i], at(5 + i, 35), 45});
    } else {
      const char* labels[] = {"Occurrence Meter 1:", "Occurrence Meter 2:", "Occurrence Meter 3:", "Occurrence Meter 4:",
                              "Hopper refill:", "Refill count:"};
      // Fewer rows than on the jurisdictional screen, although the reset copies all meters from 15
      // to 35. A meter added here must lie in that range to have a base.
      const i32 meters[] = {24, 25, 26, 27, 34, 35};
      for (int i = 0; i < 6; ++i) {
        const bool money = meters[i] == 34;
        rows.push_back({labels[i], at(5 + i, 5), money ? ValueFn(periodic_money) : ValueFn(periodic_count), meters[i],
                        at(5 + i, money ? 33 : 35), 45});
      }
    }
    display_data_screen(rows);
  };
  i32 result = kExit;
  // Returning true ends paged(); returning false makes it draw the current page once more. Next
  // and previous arrive here only when they cannot turn the page, and the first test ignores them.
  const i32 t = paged(draw, [&](i32 token, int page) {
    if (token != kSelect) return false;
    if (!reset_allowed(credit)) {
      // A refused request hides the reset line but keeps the page line, so the operator can still
      // look through the meters.
      reset_visible = 0;
      page_visible = 1;
      draw(page);
      if (!message) grid_text(17, 20, "CREDITS MUST BE ZERO BEFORE RESET", kWhite, kBlack);
      message = true;
      return false;
    }
    // While the answer is awaited only cancelling, confirming and leaving make sense, so the reset
    // and page lines give way to the cancel line. draw() must follow the flags to show it.
    reset_visible = page_visible = 0;
    cancel_visible = 1;
    draw(page);
    grid_text(17, 20, format("Press %sagain to confirm RESET action", key_text(kSelect).c_str()));
    const Confirm c = confirm();
    if (c == Confirm::AuditOff) {
      // paged() would turn the true below into kExit, so the audit key is recorded here and put
      // back in the final return.
      result = kAuditOff;
      return true;
    }
    if (c == Confirm::Select) {
      // Makes the current values the new bases: 15 to 35 go to 46 to 66, the distance of
      // kPeriodicOffset. The running meters themselves are untouched, and the periodic figures
      // read 0 until they move again.
      copy_meters(15, 35, 46);
      stamp(kPeriodicTime);
      message = true;
    } else {
      message = false;
      if (c == Confirm::Exit) return true;
    }
    // Restores the normal prompt after both a reset and a cancelled request, before the outcome is
    // written.
    reset_visible = page_visible = 1;
    cancel_visible = 0;
    draw(page);
    // Written even when empty, because the padding wipes the confirmation prompt from row 17. No
    // prompt line or data row of this screen uses that row, so the redraw made by paged()
    // afterwards leaves the message standing.
    grid_text(17, 17, pad(message ? "   Periodic Meters have been reset" : "", 63), kWhite);
    if (c != Confirm::Select) grid_text(17, 20, pad("Canceled RESET Request !", 60), kWhite);
    return false;
  });
  // A kExit from paged() may stem from the callback, so result decides there; it is kExit unless
  // the audit key ended the confirmation. Other leaving tokens pass through.
  return t == kExit ? result : t;
}

// ---- Cash information ------------------------------------------------------------------------------

namespace {

// Note values in hundredths, in the order of note meters 36 to 42 and of the labels on the cash
// screen.
const u32 kNoteValues[7] = {100, 200, 500, 1000, 2000, 5000, 10000};

std::string last_note(u32 code) {
  // With acceptor type 1 the stored code is the note value in hundredths. The doubled percent sign
  // leaves a literal %s in the text, so 500 gives "%s5 Note", the same form as the table entries
  // below.
  if (gos::gos_control(gos::DEV_NOTE, 0, 0, 0) == 1) return code == 0 ? "Nothing" : format("%%s%d Note", int(code / 100));
  static const char* const kNotes[] = {"%s1 Note", "%s2 Note", "%s5 Note", "%s10 Note", "%s20 Note", "%s50 Note", "%s100 Note"};
  // Other acceptors store codes 129 to 135, one per table entry: 131 picks index 2, "%s5 Note".
  // The range test comes first, so no other code can index outside the table.
  return code >= 129 && code <= 135 ? kNotes[code - 129] : "Nothing";
}

}  // namespace

i32 omm_cash_information_main() {
  // Read once on entry, as on the periodic meter screen, and used for every reset request of this
  // visit.
  const u32 credit = meter(control::M_CREDIT);
  i32 reset_visible = 1, cancel_visible = 0;
  std::vector<std::string> labels_held;
  auto draw = [&] {
    const PromptLine prompt[] = {{kPlainLine, "CASH INFORMATION", at(1, 32)},
                                 {kPlainLine, "Periodic Cash Meters", at(2, 46)},
                                 {kPlainLine, "Number of", at(2, 5)},
                                 {kPlainLine, "Total", at(2, 39)},
                                 {kPlainLine, "LAST FIVE NOTES RECEIVED", at(17, 5)},
                                 {kPlainLine, "Press Any other key to cancel action", at(24, 20), &cancel_visible, 40},
                                 {kSelect, "- Press to reset periodic cash meters", at(25, 20), &reset_visible},
                                 {kExit, "- Press to return to previous menu", at(26, 20), &reset_visible},
                                 {kAuditOff, "- Turn off to exit", at(27, 20)}};
    display_prompt_screen(prompt);
    std::vector<DataRow> rows;
    rows.push_back({"Since:", at(3, 48), [](i32) { return audit_time(meter(kCashTime)); }, 0, at(3, 55), 25});
    const char* notes[] = {"%s1 Notes Received:", "%s2 Notes Received:", "%s5 Notes Received:", "%s10 Notes Received:",
                           "%s20 Notes Received:", "%s50 Notes Received:", "%s100 Notes Received:"};
    // Each count is widened to 64 bits before it is multiplied, because a product can exceed 32
    // bits: 500,000 notes of 10000 come to 5,000,000,000.
    u64 total = 0, periodic_total = 0;
    for (int i = 0; i < 7; ++i) {
      const i32 m = 36 + i;
      // The note meters 36 to 42 have their bases in 67 to 73. As with the other periodic figures,
      // the unsigned difference holds across one wrap.
      const u32 count = meter(m), periodic = count - meter(m + kPeriodicOffset);
      total += u64(count) * kNoteValues[i];
      periodic_total += u64(periodic) * kNoteValues[i];
      rows.push_back({notes[i], at(4 + i, 5), [](i32 id) { return format("%10u", meter(id)); }, m, at(4 + i, 32), 14});
      // The second half of the row has an empty label and reads the same meter, but shows count
      // and value since the last reset. Index i is captured by value because the function runs
      // after this loop step has ended.
      rows.push_back({"", at(4 + i, 48),
                      [i](i32 id) {
                        const u32 p = meter(id) - meter(id + kPeriodicOffset);
                        return format("%10lu   %12s", (unsigned long)p, dollar_string(u32(u64(p) * kNoteValues[i]), 0).c_str());
                      },
                      m, at(4 + i, 48), 14});
    }
    // Wraps an already computed text as a value function. The copy inside the lambda keeps the
    // text alive, and the totals stay as they were when the rows were built.
    auto fixed = [](std::string s) { return [s](i32) { return s; }; };
    rows.push_back({"TOTAL NOTE VALUE:", at(11, 5), fixed(dollar_string(u32(total), 12)), 0, at(11, 30), 14});
    rows.push_back({"", at(11, 46), fixed(dollar_string(u32(periodic_total), 12)), 0, at(11, 46), 14});
    rows.push_back({"COINS TO CASHBOX:", at(12, 5), [](i32) { return dollar_string(meter(45), 12); }, 0, at(12, 30), 14});
    rows.push_back({"", at(12, 46), [](i32) { return dollar_string(meter(45) - meter(76), 12); }, 0, at(12, 46), 14});
    // The base is listed explicitly because the disabled-notes meter 501 keeps its base in 502 and
    // does not follow kPeriodicOffset; 43 and 44 do, with 74 and 75.
    const struct {
      const char* label;
      i32 m;
      i32 base;
    } counts[] = {{"Notes Rejected:", 43, 74}, {"Disabled Notes Returned:", 501, 502}, {"Notes Received:", 44, 75}};
    for (int i = 0; i < 3; ++i) {
      rows.push_back({counts[i].label, at(13 + i, 5), count10, counts[i].m, at(13 + i, 32), 14});
      rows.push_back({"", at(13 + i, 48), [b = counts[i].base](i32 id) { return format("%10u", meter(id) - meter(b)); },
                      counts[i].m, at(13 + i, 48), 14});
    }
    rows.push_back({"Note Acceptor Disable Limit:", at(16, 5),
                    [](i32) { return dollar_string(u32(control::mmc_get_credit_limit()), 0); }, 0, at(16, 34), 0});
    const char* last[] = {"Last:", "Second Last:", "Third Last:", "Fourth Last:", "Fifth Last:"};
    // Meters 123 to 127 hold the last five note codes and 128 to 132 the matching times. The time
    // row looks back five meters and stays blank when the code there is 0, so an unused entry
    // shows no date.
    for (int i = 0; i < 5; ++i) {
      rows.push_back({last[i], at(18 + i, 5), [](i32 id) { return last_note(meter(id)); }, 123 + i, at(18 + i, 30), 20});
      rows.push_back({"", at(18 + i, 50),
                      [](i32 id) { return meter(id - 5) == 0 ? std::string() : audit_time(meter(id)); }, 128 + i,
                      at(18 + i, 50), 25});
    }
    display_data_screen(rows);
  };
  clear_screen();
  draw();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    if (t == kSelect) {
      if (!reset_allowed(credit)) {
        // The continue skips the redraw; the prompt keeps its reset line here, and the next press
        // of select is judged again.
        grid_text(23, 20, "CREDITS MUST BE ZERO BEFORE RESET", kWhite);
        continue;
      }
      // This flag also governs the exit line, so both vanish while the confirmation is pending and
      // only the cancel and audit lines remain.
      reset_visible = 0;
      cancel_visible = 1;
      draw();
      grid_text(23, 20, format("Press  %s again to confirm RESET action", key_text(kSelect).c_str()));
      const Confirm c = confirm();
      if (c == Confirm::AuditOff) return kAuditOff;
      if (c == Confirm::Select) {
        // The note and coin meters 36 to 45 go to 67 to 76. Meter 501 needs its own call, since
        // its base lies right beside it and not 31 further on.
        copy_meters(36, 45, 67);
        copy_meters(501, 501, 502);
        stamp(kCashTime);
        // Clears the longer confirmation prompt first; the shorter result text would otherwise
        // leave its tail on the row.
        grid_text(23, 20, std::string(54, ' '));
        grid_text(23, 20, "Periodic Meters Are Reset", kWhite);
      } else {
        grid_text(23, 20, pad("Canceled RESET Request !", 54), kWhite);
        if (c == Confirm::Exit) return kExit;
      }
      // The flags go back to normal before the draw at the end of the loop, which then shows the
      // usual prompt again.
      reset_visible = 1;
      cancel_visible = 0;
    }
    draw();
  }
}

// ---- Collect, gamble, game type and game rules statistics --------------------------------------------

i32 omm_collect_statistics_main() {
  auto draw = [] {
    const PromptLine prompt[] = {{kPlainLine, "COLLECT STATISTICS", at(1, 32)},
                                 {kPlainLine, "Collect Amount (%s)", at(4, 5)},
                                 {kPlainLine, "Times Collected", at(4, 35)},
                                 {kExit, "- Press to return to previous menu", at(26, 20)},
                                 {kAuditOff, "- Turn off to exit", at(27, 20)}};
    display_prompt_screen(prompt);
    const char* bands[] = {"0    -   10", "11   -   20", "21   -   30", "31   -   40", "41   -   50", "51   -   75",
                           "76   -  100", "101  -  200", "201  -  300", "301  -  500", "501  +     "};
    std::vector<DataRow> rows;
    // One meter per amount band, 104 to 114 in the order of the labels. The labels only describe
    // the bands; nothing here sorts an amount into one.
    for (int i = 0; i < 11; ++i) rows.push_back({bands[i], at(5 + i, 5), count10, 104 + i, at(5 + i, 35), 10});
    display_data_screen(rows);
  };
  clear_screen();
  for (;;) {
    draw();
    const i32 t = get_key();
    if (leaves(t)) return t;
  }
}

i32 omm_gamble_statistics_main() {
  return paged([](int page) {
    std::vector<PromptLine> prompt;
    std::vector<DataRow> rows;
    if (page == 0) {
      prompt = {{kPlainLine, "GAMBLE STATISTICS", at(1, 32)}, {kPlainLine, "Win Amount", at(3, 3)},
                {kPlainLine, "(Credits)", at(4, 3)},          {kPlainLine, "-- Gambled  --", at(3, 20)},
                {kPlainLine, "Half", at(4, 20)},              {kPlainLine, "Full", at(4, 30)},
                {kPlainLine, "Take Win", at(3, 38)},          {kPlainLine, "--  Chosen  --", at(3, 54)},
                {kPlainLine, "Half", at(4, 54)},              {kPlainLine, "Full", at(4, 64)},
                {kPlainLine, "Won", at(3, 76)},               page_key(0, at(27, 16), "gamble screen")};
      static const char* const kLow[] = {"1    -", "5    -", "10   -", "20   -", "30   -", "50   -",
                                         "100  -", "200  -", "500  -", "1000 -", "2000 -", "5000 +"};
      static const char* const kHigh[] = {"   4", "   9", "  19", "  29", "  49", "  99", " 199", " 499", " 999", "1999", "4999", "    "};
      // Three blocks of twelve meters, one meter per win band: 403 to 414 for full, 415 to 426 for
      // take win, 427 to 438 for half. The columns appear in another order than the blocks. In the
      // third band, i = 2, half is 429, full is 405 and take win is 417.
      for (int i = 0; i < 12; ++i) {
        prompt.push_back({kPlainLine, kLow[i], at(5 + i, 2)});
        prompt.push_back({kPlainLine, kHigh[i], at(5 + i, 9)});
        rows.push_back({"", at(5 + i, 14), count10, 427 + i, at(5 + i, 14), 10});
        rows.push_back({"", at(5 + i, 24), count10, 403 + i, at(5 + i, 24), 10});
        rows.push_back({"", at(5 + i, 36), count10, 415 + i, at(5 + i, 36), 10});
      }
      // Each choice owns three consecutive meters stored as full, won, half, while the fields here
      // follow the column order half, full, won. Spade is listed before Club although its meters
      // come after.
      static const struct {
        const char* name;
        i32 half, full, won;
      } kSuits[] = {{"Red", 453, 451, 452},   {"Black", 456, 454, 455}, {"Heart", 459, 457, 458},
                    {"Diamond", 462, 460, 461}, {"Spade", 468, 466, 467}, {"Club", 465, 463, 464}};
      // A choice takes two screen rows, the name above and its three counts below, so i = 5 uses
      // rows 15 and 16.
      for (int i = 0; i < 6; ++i) {
        prompt.push_back({kPlainLine, kSuits[i].name, at(5 + 2 * i, 48)});
        rows.push_back({"", at(6 + 2 * i, 48), count10, kSuits[i].half, at(6 + 2 * i, 48), 10});
        rows.push_back({"", at(6 + 2 * i, 58), count10, kSuits[i].full, at(6 + 2 * i, 58), 10});
        rows.push_back({"", at(6 + 2 * i, 69), count10, kSuits[i].won, at(6 + 2 * i, 69), 10});
      }
    } else {
      prompt = {{kPlainLine, "GAMBLE STATISTICS", at(1, 32)},    {kPlainLine, "Player Takes Win After", at(3, 5)},
                {kPlainLine, "Number of times Take Win selected", at(3, 36)},
                {kPlainLine, "Last gamble Half", at(5, 35)}, {kPlainLine, "Last gamble Full", at(5, 54)},
                page_key(1, at(27, 16), "gamble screen")};
      const char* labels[] = {"1 Gamble", "2 Gambles", "3 Gambles", "4 Gambles"};
      // Full and half alternate in meters 469 to 476, full first: for three gambles, i = 2, full
      // is 473 and half is 474.
      for (int i = 0; i < 4; ++i) {
        rows.push_back({labels[i], at(6 + i, 12), count10, 470 + 2 * i, at(6 + i, 38), 10});
        rows.push_back({"", at(6 + i, 57), count10, 469 + 2 * i, at(6 + i, 57), 10});
      }
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(28, 16)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(29, 16)});
    display_prompt_screen(prompt);
    display_data_screen(rows);
  });
}

namespace {

constexpr u32 kMaxChoices = 10;  // the statistics meters hold ten lines of ten bets
// The page key line stands in row 27, so data must end one row above it.
constexpr int kLastDataRow = 26;

// The game's list of line or bet texts for the options' line and bet choices: {count, text
// pointers}; the texts as far as they can be read.
std::vector<std::string> game_choices(GameFn fn) {
  // An empty result means that the game has no such function or returned no list; the statistics
  // page then shows headings without rows.
  std::vector<std::string> texts;
  if (!control::game().has(fn)) return texts;
  const control::machine_options* options = control::acc_working_options();
  // Without working options the game is asked with 0 for both choices.
  const u32 list = control::game().call(fn, options ? options->lines : 0, options ? options->bets : 0);
  if (!list) return texts;
  try {
    // The first word is the count, limited to ten before it drives any read. Text pointer k
    // follows at list + 4 * (k + 1), so the first is at list + 4 and the third at list + 12.
    const u32 count = std::min(guest::load<u32>(list), kMaxChoices);
    for (u32 k = 0; k < count; ++k) texts.push_back(guest::read_string(guest::load<u32>(list + 4 * (k + 1)), 20));
  } catch (const guest::GuestFault&) {
  }
  return texts;
}

}  // namespace

i32 omm_game_type_statistics_main() {
  // Both lists are read once and stay here for the whole screen, because the rows are built from
  // c_str() pointers into them. The draw lambda must not outlive or change them.
  const std::vector<std::string> lines = game_choices(GameFn::get_game_lines);
  const std::vector<std::string> bets = game_choices(GameFn::get_game_bets);
  const bool two_halves = lines.size() >= 2;
  return paged([&](int page) {
    std::vector<PromptLine> prompt = {{kPlainLine, "GAME TYPE SPECIFIC STATISTICS", at(1, 24)}};
    std::vector<DataRow> rows;
    if (page == 0) {
      // Screen columns for one half of the page. With two or more lines the page is split into two
      // halves; otherwise a single wider layout is used.
      struct Columns {
        int line, bet, games, money;
      };
      std::vector<Columns> halves;
      if (two_halves) halves = {{1, 7, 10, 21}, {43, 49, 52, 63}};
      else halves = {{15, 26, 33, 50}};
      const int heading_offsets[][4] = {{0, 7, 16, 28}, {42, 49, 58, 70}};
      for (size_t h = 0; h < (two_halves ? 2u : 1u); ++h) {
        const int* o = two_halves ? heading_offsets[h] : nullptr;
        prompt.push_back({kPlainLine, "Lines", at(3, o ? o[0] : 14)});
        prompt.push_back({kPlainLine, "Bet", at(3, o ? o[1] : 25)});
        prompt.push_back({kPlainLine, "Games", at(3, o ? o[2] : 40)});
        prompt.push_back({kPlainLine, "Played", at(4, o ? o[2] : 40)});
        prompt.push_back({kPlainLine, "Money", at(3, o ? o[3] : 57)});
        prompt.push_back({kPlainLine, "Won", at(4, o ? o[3] : 57)});
      }
      // Rounds up, so the left half takes the extra line: five lines split into three left and two
      // right.
      const size_t left = (lines.size() + 1) / 2;
      int row = 5;
      for (size_t i = 0; i < lines.size(); ++i) {
        // The first line of the right half starts again at the top row.
        if (two_halves && i == left) row = 5;
        const Columns& c = halves[two_halves && i >= left ? 1 : 0];
        // The row test ends the output at the last data row. With ten bets the first line fills
        // rows 5 to 14 and the second 16 to 25; a third in the same half would start at 27 and
        // gets no rows.
        for (size_t j = 0; j < bets.size() && row <= kLastDataRow; ++j, ++row) {
          // Meters are grouped by bet, ten lines to a bet. Line index 2 with bet index 3 gives 32,
          // hence 230 for games and 330 for money. The limit of ten on both lists keeps this at 99
          // or less, so the two blocks starting at 198 and 298 cannot run into each other.
          const i32 m = i32(i + 10 * j);
          rows.push_back({bets[j].c_str(), at(row, c.bet), count10, 198 + m, at(row, c.games), 10});
          rows.push_back({lines[i].c_str(), at(row, c.line), [](i32 id) { return dollar_string(meter(id), 12); }, 298 + m,
                          at(row, c.money), 10});
        }
        // Leaves a blank row between the bets of two lines.
        ++row;
      }
      prompt.push_back(page_key(0, at(27, 20), "game screen"));
    } else {
      prompt.push_back({kPlainLine, "No. of Times Player Changed", at(4, 20)});
      const char* labels[] = {"  Bets and Lines :", "  Lines :", "  Bets  :"};
      for (int k = 0; k < 3; ++k) {
        rows.push_back({labels[k], at(5 + k, 20), [](i32 id) { return format("%10lu", (unsigned long)meter(id)); }, 400 + k,
                        at(5 + k, 46), 10});
      }
      prompt.push_back(page_key(1, at(27, 20), "game screen"));
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(28, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(29, 20)});
    display_prompt_screen(prompt);
    display_data_screen(rows);
  });
}

i32 omm_game_rules_statistics_main() {
  // A game that brings its own statistics screen takes over completely, and its return value
  // becomes the token of this screen.
  if (control::game().has(GameFn::gam_display_hlp_scr_statistics)) return i32(control::game().call(GameFn::gam_display_hlp_scr_statistics));
  return not_available_screen("GAME RULES STATISTICS", "This screen is not used in this game", at(1, 29));
}

// ---- Current lockup ---------------------------------------------------------------------------------

namespace {

// The fault number ties a list entry to the fault state and selects its help text; text is the
// short form for the list, heading the long one for the help screen.
struct Lockup {
  const char* text;
  int fault;
  const char* heading;
};

// Three columns of 18 rows hold exactly 54 entries; changing either number affects lockup_position
// and the table size.
constexpr int kLockups = 54, kPerColumn = 18;
constexpr u32 kMarkerBackground = 0xFFFF3333;
const char kMarker[] = "\xAF";

// The order here is the order on the screen. Rows 44 to 49 must remain the note acceptor group,
// because lockups() overwrites them by index, and a table with fewer entries than kLockups would
// end in null texts.
const Lockup kVariantA[kLockups] = {
    {"Jackpot", 0, "JACKPOT"}, {"Cancel Credit", 1, "CANCEL CREDIT"}, {"Main Door Open", 2, "MAIN DOOR OPEN"},
    {"Main Door Mismatch", 61, "MAIN DOOR MISMATCH"}, {"Cashbox Door Open", 3, "CASHBOX DOOR OPEN"},
    {"Topbox Door Open", 4, "TOPBOX DOOR OPEN"}, {"Logic Door Open", 5, "LOGIC DOOR OPEN"},
    {"Note Acceptor Door Open", 6, "NOTE ACCEPTOR DOOR OPEN"}, {"Belly Panel Door Open", 54, "BELLY PANEL DOOR OPEN"},
    {"Belly Panel Door Detected", 55, "BELLY PANEL DOOR DETECTED"}, {"Yoyo", 17, "YOYO"},
    {"Coin Acceptor Fault", 19, "COIN ACCEPTOR FAULT"}, {"Coin Optic Fault", 18, "COIN OPTIC FAULT"},
    {"Coin Diverter Fault", 36, "COIN DIVERTER FAULT"}, {"CashBox Optic Fault", 20, "CASHBOX OPTIC FAULT"},
    {"Printer Disconnected", 45, "PRINTER DISCONNECTED"}, {"Language/Currency Changed", 63, "LANGUAGE/CURRENCY CHANGED"},
    {"Excessive Meter Increment", 64, "EXCESSIVE METER INCREMENT"}, {"Printer Jam/Failure", 46, "PRINTER JAM/FAILURE"},
    {"Paper Depleted", 47, "PAPER DEPLETED"}, {"Printer Cancel Credit", 49, "PRINTER CANCEL CREDIT"},
    {"Hopper Empty", 14, "HOPPER EMPTY"}, {"Hopper Jammed", 15, "HOPPER JAMMED"},
    {"Hopper Disconnected", 16, "HOPPER DISCONNECTED"}, {"Excess Payout", 13, "EXCESS PAYOUT"},
    {"Self Audit Error", 11, "SELF AUDIT ERROR"}, {"3 Way Memory Error", 9, "THREE WAY MEMORY ERROR"},
    {"Game EPROMs Changed", 10, "GAME EPROMS CHANGED"}, {"Meters Disconnected", 7, "METERS DISCONNECTED"},
    {"Meters Faulty", 8, "METERS FAULTY"}, {"Meters Cage Open", 35, "METERS CAGE OPEN"},
    {"Machine Options", 12, "MACHINE OPTIONS"}, {"Battery #1 Low", 40, "BATTERY #1 LOW"},
    {"Battery #2 Low", 41, "BATTERY #2 LOW"}, {"CRC DRAM Error", 60, "CRC DRAM ERROR"},
    {"Top Screen Disconnected", 66, "TOP SCREEN DISCONNECTED"}, {"LAB Board Disconnected", 53, "LAB BOARD DISCONNECTED"},
    {"P1 - SEF Fail", 21, "P1 - SEF FAIL"}, {"P2 - SEF Fail", 22, "P2 - SEF FAIL"}, {"P3 - SEF Fail", 23, "P3 - SEF FAIL"},
    {"P4 - SEF Fail", 24, "P4 - SEF FAIL"}, {"P5 - SEF Fail", 25, "P5 - SEF FAIL"}, {"P6 - SEF Fail", 26, "P6 - SEF FAIL"},
    {"Touch Screen Error", 44, "TOUCH SCREEN ERROR"}, {"Note Acceptor Error", 29, "NOTE ACCEPTOR ERROR"},
    {"Note Jam", 30, "NOTE JAM"}, {"Note Acceptor Full", 31, "NOTE ACCEPTOR FULL"},
    {"Note Acc. Stacker", 37, "NOTE ACCEPTOR STACKER"}, {"Note Acceptor OOS", 39, "NOTE ACCEPTOR OUT OF SERVICE"},
    {"Uncredited Note In", 43, "UNCREDITED NOTE IN"}, {"Max Notes Rejects", 52, "MAXIMUM NOTES REJECTED"},
    {"Main Board Fan Fail", 62, "MAIN BOARD FAN FAIL"}, {"Video Board Fan Fail", 67, "VIDEO BOARD FAN FAIL"},
    {"AND Disconnected", 65, "ALPHA-NUMERIC DISPLAY DISCONNECTED"}};
constexpr int kNoteRows = 44;  // the 45th to 50th rows differ by note acceptor
constexpr int kNoteVariantRows = 6;
// The two note-acceptor lockups only the other variants list.
const Lockup kNoteOnly[] = {{"Note Yoyo Error", 51, "NOTE YOYO ERROR"}, {"Signature Error", 50, "SIGNATURE ERROR"}};
// Fault numbers for rows 44 to 49, in display order. Each must occur in kNoteOnly or kVariantA for
// lockup_of to find it.
const int kVariantB[kNoteVariantRows] = {29, 30, 31, 37, 51, 50};
const int kVariantC[kNoteVariantRows] = {30, 31, 37, 51, 39, 43};

// Looks an entry up by fault number in both tables. An unknown number yields the jackpot entry, so
// the reference is valid in every case; the numbers in the two variants are all found.
const Lockup& lockup_of(int fault) {
  for (const Lockup& l : kNoteOnly) {
    if (l.fault == fault) return l;
  }
  for (const Lockup& l : kVariantA) {
    if (l.fault == fault) return l;
  }
  return kVariantA[0];
}

std::array<Lockup, kLockups> lockups() {
  std::array<Lockup, kLockups> list;
  std::copy(std::begin(kVariantA), std::end(kVariantA), list.begin());
  const int acceptor = gos::gos_control(gos::DEV_NOTE, 0, 0, 0);
  // Acceptor 1 uses the second variant, 3 and 5 the third, and any other value keeps the rows of
  // the base table. With acceptor 3, row 44 becomes Note Jam in place of Note Acceptor Error.
  const int* variant = acceptor == 1 ? kVariantB : acceptor == 3 || acceptor == 5 ? kVariantC : nullptr;
  for (int i = 0; variant && i < kNoteVariantRows; ++i) list[size_t(kNoteRows + i)] = lockup_of(variant[i]);
  return list;
}

// Fills the columns from top to bottom: entry 20 goes to row 5, column 29. The text columns are 1,
// 29 and 57, which leaves the column before each free for the marker.
i32 lockup_position(int i) { return at(3 + i % kPerColumn, 1 + 28 * (i / kPerColumn)); }

bool lockup_active(const Lockup& l) {
  // The one jackpot row stands for five faults, 0 and 56 to 59, and is marked when any of them is
  // active.
  if (l.fault == 0) {
    for (int f : {0, 56, 57, 58, 59}) {
      if (control::flt_is_active(f)) return true;
    }
    return false;
  }
  return control::flt_is_active(l.fault);
}

std::vector<std::string> help_lines(const Lockup& l) {
  // These three faults are not cleared with the reset keyswitch, so this test comes ahead of the
  // general text at the end.
  if (l.fault == 9 || l.fault == 10 || l.fault == 11) {
    return {l.heading, "To reset this fault follow the instructions at the main menu."};
  }
  if (l.fault == 0 && control::flt_op_key3_in_use()) {
    // The grand jackpot is reset only with operator key switch 3 on.
    return {l.heading,
            "To reset Grand Jackpot - Turn Operator Key Switch 3 on,",
            "   turn the reset keyswitch on then off, and then",
            "   turn Operator Key Switch 3 off.",
            " ",
            "To reset any other Jackpot - turn the reset keyswitch on then off."};
  }
  if (l.fault == 0) return {l.heading, "To reset any Jackpot - turn the reset keyswitch on then off."};
  return {l.heading, "Remove the cause of the lockup,", "then turn the reset keyswitch on then off."};
}

}  // namespace

i32 omm_current_lockup_main() {
  // The list, the states and the items stay fixed while the screen is open. The items point into
  // states, so that array must keep its place and outlive them.
  const std::array<Lockup, kLockups> list = lockups();
  std::array<i32, kLockups> states{};
  std::vector<SelectItem> items;
  for (int i = 0; i < kLockups; ++i) items.push_back({list[size_t(i)].text, lockup_position(i), &states[size_t(i)]});
  int highlight = 0;
  states[0] = kHighlighted;
  const PromptLine prompt[] = {{kPlainLine, "CURRENT ACTIVE LOCKUPS", at(2, 30)},
                               {kPlainLine, "The character   indicate active lockups", at(22, 20)},
                               {kNext, "- Press to select next lockup", at(23, 20)},
                               {kPrevious, "- Press to select previous lockup", at(24, 20)},
                               {kSelect, "- Press to see selected lockup help", at(25, 20)},
                               {kExit, "- Press to return to previous menu", at(26, 20)},
                               {kAuditOff, "- Turn off to exit", at(27, 20)}};
  // Refreshes only the prompt and the marker cells, without clearing, so the lockup names and the
  // highlight stay on the screen.
  auto markers = [&] {
    display_prompt_screen(prompt);
    // Puts the marker into the gap of the sentence in row 22: "The character " is 14 characters
    // long and starts at column 20, which leads to column 34. It must follow the prompt, whose
    // blanks would overwrite it.
    grid_text(22, 34, kMarker, kBlack, kMarkerBackground);
    for (int i = 0; i < kLockups; ++i) {
      const i32 p = lockup_position(i);
      if (lockup_active(list[size_t(i)])) grid_text(row_of(p), column_of(p) - 1, kMarker, kBlack, kMarkerBackground);
      else grid_text(row_of(p), column_of(p) - 1, " ");
    }
  };
  auto draw = [&] {
    clear_screen();
    markers();
    display_select_screen(items);
  };
  draw();
  // The result is dropped on purpose, since the draw just above has already shown the present
  // fault states.
  control::flt_active_changed();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    // Checked after every key result that does not leave, before the key is acted on, so the
    // markers are current even when the key only moves the highlight.
    if (control::flt_active_changed()) markers();
    if (t == kNext || t == kPrevious) {
      // Only the old and the new entry are redrawn when the highlight moves; the state must change
      // before each of the two calls.
      states[size_t(highlight)] = kNormal;
      const SelectItem old[] = {items[size_t(highlight)]};
      display_select_screen(old);
      // Stepping back adds 53 instead of subtracting 1, which keeps the value from going negative:
      // from entry 0 it leads to 53, and next from 53 leads to 0.
      highlight = (highlight + (t == kNext ? 1 : kLockups - 1)) % kLockups;
      states[size_t(highlight)] = kHighlighted;
      const SelectItem now[] = {items[size_t(highlight)]};
      display_select_screen(now);
    } else if (t == kSelect) {
      clear_screen();
      std::vector<PromptLine> help = {{kPlainLine, "CURRENT ACTIVE LOCKUPS HELP SCREEN", at(3, 23)},
                                      {kExit, "- Press to return to previous menu", at(26, 20)},
                                      {kAuditOff, "- Turn off to exit", at(27, 20)}};
      // The texts must stay alive as long as help is displayed, because its lines are built from
      // pointers into them.
      const std::vector<std::string> lines = help_lines(list[size_t(highlight)]);
      for (size_t i = 0; i < lines.size(); ++i) help.push_back({kPlainLine, lines[i].c_str(), at(5 + int(i), 5)});
      i32 h;
      // Keys that do not leave merely show the same help again.
      do {
        display_prompt_screen(help);
        h = get_key();
      } while (!leaves(h));
      // The audit key closes the lockup screen as well. Any other leaving token returns to the
      // list, which is drawn in full because the help screen cleared it; the highlight is where it
      // was.
      if (h == kAuditOff) return kAuditOff;
      draw();
    }
  }
}

}  // namespace screens
