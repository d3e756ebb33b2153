// The factory test: a fixed cycle of machine tests (the coin divertor, screen patterns, the display
// unit and a sound) run over and over for a chosen number of hours to burn a cabinet in. It stops
// when the time is up, on the stop key or at a lockup, and says why.
#include <algorithm>
#include <atomic>
#include <string>

#include "control/control.h"
#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "ovx/res/media.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

using control::GameFn;
using control::msg_record;

// Runs a table of short machine tests in a loop until the chosen time is up, the operator stops it
// or a fault locks the machine. The entry function shows the menu, hands each run to run_cycles,
// stops what the tests started and then shows the result with the choice to continue. State is
// shared through g_factory: the steps report back by their return value, while the completed,
// lockup and operator flags tell the screens why a run ended. The hours field is both the duration
// to run next and the remaining time shown, so a continued run takes what the last one left.
constexpr int kDefaultHours = 12, kMaxHours = 48;
constexpr int kRoundMs = 20, kPollMs = 100, kStepMs = 3000, kRoundWaitMs = 1000, kDivertorMs = 500;
constexpr int kDivertorPulses = 3, kDivertorOn = 1013, kDivertorOff = 1014;
constexpr int kLampsOff = 1, kFlashSlow = 3, kAllLamps = 6;
constexpr int kGridPattern = 3, kRedPattern = 8, kGreenPattern = 9, kBluePattern = 10, kGreyPattern = 1;
constexpr int kSoundType = 7, kSoundPriority = 1;
constexpr int kAuditKey = 1;
constexpr u32 kSecondsPerHour = 3600;
constexpr int kMainDoorFault = 2, kAuditFault = 28;

// A step's end: the stop key, done, or the audit key turned off (which ends the whole screen).
constexpr i32 kStop = kPrevious, kDone = kSelect;

// The step and cycle survive a stop, so a continue picks up where the run ended, while start is
// set anew for each run. The prompts and the hours item hold the addresses of list_line and
// hours_state, so this object has to stay where it is. A sound of -1 means none is playing.
struct Factory {
  i32 cycle = 1, step = 0, hours = kDefaultHours;
  u32 start = 0, stop = 0;
  bool completed = false, by_lockup = false, by_operator = false;
  i32 list_line = 1, hours_state = kNormal;
  int list_index = 0;
  std::atomic<i32> sound{-1};
};
Factory g_factory;

i32 lamps(int control) { return gos::gos_control(gos::DEV_LAMPS, control, kAllLamps, 0); }

// Any fault but the open main door and the audit key itself.
bool lockup() {
  // The two permitted faults are taken off the count: door, audit key and one other give 3 - 2 =
  // 1, a lockup, while the door alone gives 0.
  int n = control::flt_count_active();
  if (control::flt_is_active(kMainDoorFault)) --n;
  if (control::flt_is_active(kAuditFault)) --n;
  return n > 0;
}

// Waits up to `milliseconds` for the stop key, keeping the machine working: kStop, kAuditOff, or
// kDone when the time ran out.
i32 wait_for_stop(int milliseconds) {
  const int port = control::msg_get_mmc_port();
  // The queue is emptied before each sleep of 100 ms, so 3000 ms makes 30 rounds and a stop key is
  // noticed at the next one.
  for (int round = 0; round < milliseconds / kPollMs; ++round) {
    while (control::msg_count(port) > 0) {
      const msg_record m = receive();
      if (m.mtype == -1) break;
      if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1 &&
          i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1))) == kStop) {
        return kStop;
      }
      control::opm_message_default_handler(m);
      // The check follows the default handler, so the audit key's message is handled as usual
      // before the wait ends.
      if (m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey && m.var2 == 0) return kAuditOff;
    }
    gos::gos_sleepms(kPollMs);
  }
  return kDone;
}

// ---- The steps ------------------------------------------------------------------------------------------

i32 divertor_step() {
  // Each pulse is half a second on and half a second off. Keys are watched in the off half alone,
  // so a stop cannot leave the divertor switched on.
  for (int i = 0; i < kDivertorPulses; ++i) {
    gos::gos_control(gos::DEV_COIN, kDivertorOn, 0, 0);
    gos::gos_sleepms(kDivertorMs);
    gos::gos_control(gos::DEV_COIN, kDivertorOff, 0, 0);
    if (const i32 t = wait_for_stop(kDivertorMs); t != kDone) return t;
  }
  return kDone;
}

// The pattern is left up during the wait; run_cycles removes it at the start of its next round, or
// stop_everything does when the run ends.
i32 pattern_step(int pattern) {
  monitor_test_main(pattern);
  return wait_for_stop(kStepMs);
}

// The run takes three keys, so the stop key is given twice. It has already held the lit displays
// for 3 seconds when it returns 0, and the wait at the end adds 3 more.
i32 display_unit_step() {
  // The unit's fully-on run stops on the stop key; the audit key turned off ends the screen.
  const i32 t = du_fully_on_run(kStop, kStop, kAuditOff, kStepMs, nullptr);
  if (t == kAuditOff) return t;
  if (t != 0) return kStop;
  return wait_for_stop(kStepMs);
}

// Removes the scene that ended, but clears the stored id just when it is still this one. If scene
// 5 reports its end after scene 7 was stored, 7 stays in place for remove_sound.
u32 sound_ended(u32 id, u32, u32, u32) {
  ovx::_controlscene(i32(id), ovx::kSceneRemove);
  i32 expected = i32(id);
  g_factory.sound.compare_exchange_strong(expected, -1);
  return 0;
}

void remove_sound() {
  // The exchange reads the id and leaves -1 in one step, so a second call finds nothing to remove.
  const i32 id = g_factory.sound.exchange(-1);
  if (id > 0) ovx::_controlscene(id, ovx::kSceneRemove);
}

// When the sound cannot be found or added, the step is silent but still takes its 3 seconds, and
// the cycle goes on.
i32 sound_step() {
  remove_sound();
  if (ovx::ResObj* sound = ovx::_getobjecthandle("DoubleupWin", kSoundType)) {
    const i32 id = ovx::_addscene(sound, 0, 0, nullptr, nullptr, kSoundPriority);
    if (id > 0) {
      // Stored before the event is set and the scene started. Otherwise a very short sound could
      // end first, and its dead id would be stored afterwards.
      g_factory.sound = id;
      ovx::_setsceneevent(id, sound_ended, u32(id));
      ovx::_controlscene(id, ovx::kSceneStart);
    }
  }
  return wait_for_stop(kStepMs);
}

// A step returns kDone to let the cycle go on, kStop for the stop key, or kAuditOff to end the
// whole screen.
struct Step {
  const char* name;
  i32 (*run)();
};
// The order here is both the running order and the order of the list screen, which has room for
// ten names.
constexpr Step kSteps[] = {
    {"Coin Entry Diverter Test", divertor_step},
    {"Grid Linearity Test", [] { return pattern_step(kGridPattern); }},
    {"Red Colour Purity Test", [] { return pattern_step(kRedPattern); }},
    {"Display Unit Fully On Test", display_unit_step},
    {"Green Colour Purity Test", [] { return pattern_step(kGreenPattern); }},
    {"Blue Colour Purity Test", [] { return pattern_step(kBluePattern); }},
    {"Grey Scale Test", [] { return pattern_step(kGreyPattern); }},
    {"Sound Test", sound_step},
};
constexpr int kStepCount = int(std::size(kSteps));

// ---- Screens --------------------------------------------------------------------------------------------

const char* const kBlankResult = "                                      ";

std::string time_text(u32 seconds) { return audit_time(seconds); }

}  // namespace

// Gives the text for one data row by its id. Id 6 is not a plain read: each call moves list_index
// on to the next test name, and past the last one it gives blanks.
std::string factory_test_value(i32 id) {
  Factory& f = g_factory;
  switch (id) {
    case 0: return format("%d", f.cycle);
    case 1: return kSteps[std::clamp(f.step, 0, kStepCount - 1)].name;
    case 2:
      if (f.completed || f.by_lockup || f.by_operator) return "      (" + time_text(f.stop) + ")";
      return kBlankResult;
    case 3: return time_text(f.start);
    case 4: return time_text(clock_now());
    case 5: return format("%d", f.hours);
    case 6: {
      const int k = f.list_index++;
      return k < kStepCount ? kSteps[k].name : std::string(27, ' ');
    }
    default: return "";
  }
}

namespace {

const PromptLine kMainPrompt[] = {{kPlainLine, "TEST MODE - FACTORY TEST", at(3, 28), nullptr, 40},
                                  {kNext, "- Press to start Factory Test", at(23, 20)},
                                  {kPrevious, "- Press to change Test Duration", at(24, 20)},
                                  {kSelect, "- Press to list Factory Tests", at(25, 20), &g_factory.list_line},
                                  {kExit, "- Press to return to previous menu", at(26, 20)},
                                  {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kRunningPrompt[] = {{kPlainLine, "TEST MODE - FACTORY TEST", at(3, 28), nullptr, 40},
                                     {kPrevious, "- Press to stop Factory Test", at(27, 20)}};
// The continue line hangs on the same flag as the main prompt's list line; it is cleared while a
// lockup stands.
const PromptLine kStoppedPrompt[] = {{kPlainLine, "TEST MODE - FACTORY TEST", at(3, 28), nullptr, 40},
                                     {kNext, "- Press to continue Factory Test", at(25, 20), &g_factory.list_line},
                                     {kExit, "- Press to return to previous menu", at(26, 20)},
                                     {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kDurationPrompt[] = {{kPlainLine, "TEST MODE - FACTORY TEST", at(3, 28), nullptr, 40},
                                      {kNext, "- Press to increment value", at(23, 20)},
                                      {kPrevious, "- Press to decrement value", at(24, 20)},
                                      {kSelect, "- Press to accept value", at(25, 20)},
                                      {kExit, "- Press to return to previous menu", at(26, 20)},
                                      {kAuditOff, "- Turn off to exit", at(27, 20)}};
const SelectItem kHoursItem[] = {{"Remaining Test Hours:", at(11, 10), &g_factory.hours_state}};

void draw_prompt(std::span<const PromptLine> prompt) {
  // The prompts fill different rows: the running prompt uses row 27 alone, so the main prompt's
  // rows 23 to 26 would stay on the screen without this.
  for (int r = 23; r <= 27; ++r) display_clear_line(r);
  display_prompt_screen(prompt);
}

void draw_status() {
  const DataRow rows[] = {{"", at(24, 10), omm_status_text, 2, at(29, 10), 50}};
  display_data_screen(rows);
}

void draw_data() {
  const Factory& f = g_factory;
  const DataRow rows[] = {{"Test Start Time:", at(7, 10), factory_test_value, 3, at(7, 35), 24},
                          {"Current Time:", at(8, 10), factory_test_value, 4, at(8, 35), 24},
                          {"Cycle Count:", at(9, 10), factory_test_value, 0, at(9, 35), 10},
                          {"Test Description:", at(10, 10), factory_test_value, 1, at(10, 35), 50},
                          {"Remaining Test Hours:", at(11, 10), factory_test_value, 5, at(11, 35), 10},
                          {"", at(16, 0), factory_test_value, 2, at(16, 20), 38}};
  display_data_screen(rows);
  // One result at most is shown, completion first, then lockup, then operator. With no flag set,
  // the blank text wipes the result of the run before.
  const char* result = f.completed    ? "*** LAST PROGRAMMED TEST COMPLETED ***"
                       : f.by_lockup  ? "***     TEST STOPPED BY LOCKUP     ***"
                       : f.by_operator ? "***    TEST STOPPED BY OPERATOR    ***"
                                       : kBlankResult;
  grid_text(15, 20, result);
}

void draw_now() {
  const DataRow rows[] = {{"Current Time:", at(8, 10), factory_test_value, 4, at(8, 35), 24}};
  display_data_screen(rows);
}

void draw_hours_edited() { grid_text(11, 35, pad(factory_test_value(5), 10), kBlack, kPaleYellow); }

// Two columns of five rows, filled through the counter behind id 6: names 0 to 4 on the left, 5 to
// 7 on the right and two blanks. The counter starts from 0 so that a second drawing shows the same
// list.
void draw_list() {
  g_factory.list_index = 0;
  std::vector<DataRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({"", at(5 + i, 0), factory_test_value, 6, at(5 + i, 5), 35});
  for (int i = 0; i < 5; ++i) rows.push_back({"", at(5 + i, 0), factory_test_value, 6, at(5 + i, 45), 27});
  display_data_screen(rows);
  g_factory.list_index = 0;
}

void draw_main() {
  draw_prompt(kMainPrompt);
  draw_data();
  draw_status();
}

// The duration edit, accepted (2004) or cancelled (2001, 101); the audit key turned off also ends
// the screen, so it comes back as 101.
i32 edit_duration() {
  Factory& f = g_factory;
  f.hours_state = kHighlighted;
  draw_prompt(kDurationPrompt);
  draw_data();
  display_select_screen(kHoursItem);
  for (;;) {
    const i32 t = get_key();
    if (t == kNext || t == kPrevious) {
      // Steps within 1 to 48 and wraps at both ends: up from 48 gives 48 % 48 + 1 = 1, down from 1
      // gives 47 % 48 + 1 = 48, and down from 12 gives 58 % 48 + 1 = 11.
      f.hours = t == kNext ? f.hours % kMaxHours + 1 : (f.hours + kMaxHours - 2) % kMaxHours + 1;
      f.hours_state = kNormal;
      display_select_screen(kHoursItem);
      draw_hours_edited();
    } else if (t == kSelect || leaves(t)) {
      if (t != kSelect) {
        // Leaving without accepting puts back the default of 12 hours, not the value held before
        // the edit.
        f.hours = kDefaultHours;
        f.start = clock_now();
      }
      f.hours_state = kNormal;
      display_select_screen(kHoursItem);
      draw_data();
      draw_prompt(kMainPrompt);
      // Just the audit key is passed on. Accepting and cancelling both come back as kNothing, so
      // the exit key here leads to the menu and not out of the screen.
      return t == kAuditOff ? t : kNothing;
    }
    draw_status();
    gos::gos_sleepms(kRoundMs);
  }
}

}  // namespace

i32 factory_test_menu() {
  Factory& f = g_factory;
  bool listed = false;
  for (;;) {
    const i32 t = get_key();
    // The time row lies at row 8, within the rows of the test list, so it is not refreshed while
    // the list is up.
    if (!listed && t != kNothing) draw_now();
    if (t == kSelect) {
      clear_screen();
      f.step = 0;
      f.list_line = 0;
      draw_prompt(kMainPrompt);
      draw_list();
      f.step = 0;
      f.list_line = 1;
      draw_prompt(kMainPrompt);
      listed = true;
    } else if (t == kExit && listed) {
      clear_screen();
      draw_main();
      listed = false;
    } else if (leaves(t) || t == kNext) {
      return t;
    } else if (t == kPrevious && !listed) {
      if (edit_duration() == kAuditOff) return kAuditOff;
    }
    draw_status();
    gos::gos_sleepms(kRoundMs);
  }
}

namespace {

// The test's cycle from where it stands: kStop when it stopped (the flags say why), kAuditOff.
i32 run_cycles(u32 duration) {
  Factory& f = g_factory;
  for (;;) {
    monitor_test_remove();
    clear_screen();
    draw_prompt(kRunningPrompt);
    draw_data();
    draw_status();
    // A second's pause with the data on the screen comes before each step, and the stop key works
    // in it too.
    i32 t = wait_for_stop(kRoundWaitMs);
    if (t == kDone) t = kSteps[f.step].run();
    if (t == kAuditOff) return t;
    // The step has not been advanced, so a continue runs the interrupted test again from its
    // beginning.
    if (t == kStop) {
      f.by_operator = true;
      return kStop;
    }
    if (++f.step == kStepCount) {
      f.step = 0;
      ++f.cycle;
    }
    const u32 elapsed = clock_now() - f.start;
    // The time is compared between steps, so a run ends after the step in which it expired.
    // Completion is tested before the lockup and wins when both are true.
    if (elapsed >= duration) {
      f.completed = true;
      return kStop;
    }
    if (lockup()) {
      f.by_lockup = true;
      return kStop;
    }
    // Shows a started hour as a whole one. For a 12-hour run, 3601 seconds leave 39599, and 39599
    // / 3600 + 1 = 11. At the very start the sum would give 13, which the minimum holds at 12.
    f.hours = std::min(f.hours, i32((duration - elapsed) / kSecondsPerHour + 1));
    draw_data();
  }
}

// Everything the test set going stops: the lamps, the sound, the screens' patterns.
void stop_everything() {
  lamps(kLampsOff);
  remove_sound();
  monitor_test_remove();
}

}  // namespace

i32 omm_factory_test_main() {
  Factory& f = g_factory;
  LampsKept kept;
  TestFlag flag(control::omm_set_lamp_test_flag);
  f.cycle = 1;
  f.step = 0;
  f.hours = kDefaultHours;
  f.completed = f.by_lockup = f.by_operator = false;
  f.stop = 0;
  f.list_line = 1;
  f.hours_state = kNormal;
  f.start = clock_now();
  g_programmed_test_mode = true;
  clear_screen();
  draw_main();
  i32 t = factory_test_menu();
  while (t == kNext) {
    f.start = clock_now();
    lamps(kFlashSlow);
    clear_screen();
    draw_prompt(kRunningPrompt);
    // Taken once before the run, because run_cycles lowers f.hours as time passes.
    const u32 duration = u32(f.hours) * kSecondsPerHour;
    f.completed = f.by_lockup = f.by_operator = false;
    // With a fault already standing no step is run, and the screen goes straight to the lockup
    // result.
    if (lockup()) {
      f.by_lockup = true;
    } else if (run_cycles(duration) == kAuditOff) {
      t = kAuditOff;
      break;
    }
    stop_everything();
    f.stop = clock_now();
    // The hours the data show are those a continue would run.
    if (f.by_lockup) {
      f.hours = kDefaultHours;
      f.list_line = 0;
    } else if (!f.completed) {
      const u32 elapsed = f.stop - f.start;
      // The operator may stop a step that has outlasted the duration; the unsigned difference
      // would then wrap to a huge number. Zero left gives 1 hour.
      const u32 left = elapsed < duration ? duration - elapsed : 0;
      f.hours = std::min(f.hours, i32(left / kSecondsPerHour + 1));
    }
    clear_screen();
    draw_data();
    if (f.completed) {
      draw_prompt(kMainPrompt);
      // Cleared after draw_data has put the result on the screen, so the message stays up while
      // the state is already that of a fresh test.
      f.completed = false;
      f.cycle = 1;
      f.step = 0;
      f.hours = kDefaultHours;
      f.stop = 0;
      t = factory_test_menu();
      continue;
    }
    draw_prompt(kStoppedPrompt);
    draw_status();
    for (;;) {
      t = get_key();
      // Asked anew each round: a lockup that arrives after an operator stop takes over as the
      // reason, and once it is gone the continue key works again.
      const bool locked = lockup();
      if (locked) {
        f.by_lockup = true;
        f.by_operator = false;
        f.list_line = 0;
      } else {
        f.list_line = 1;
      }
      if (leaves(t) || (t == kNext && !locked)) break;
      draw_data();
      draw_status();
      draw_prompt(kStoppedPrompt);
      gos::gos_sleepms(kRoundMs);
    }
    // The main prompt's list line uses this flag too, so it is restored before the next run or the
    // exit.
    f.list_line = 1;
  }
  // After the audit key broke the loop, the call inside it was skipped, and this one stops the
  // lamps, sound and pattern.
  stop_everything();
  g_programmed_test_mode = false;
  return t;
}

base::RunRecord factory_test_run_record() { return base::run_record<g_factory>("screens: factory test"); }

}  // namespace screens
