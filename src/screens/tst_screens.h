// The operator test screens of the test menu: lamps and buttons, the cabinet's devices, the
// monitor patterns and the data export. Each runs on the machine monitor's task, hands every
// message it does not use to machine control's default handling and returns the token that ended it
// (2001 back to its menu, 101 the audit key turned off).
#pragma once

#include <array>
#include <functional>
#include <string>

#include "base/types.h"
#include "video/driver.h"

namespace screens {

i32 omm_lamp_test_main();
i32 omm_top_box_lights_test_main();
i32 omm_top_box_scenes_test_main();
i32 omm_button_test_main();
// The lamp and function the standard lamp test applies (lamp item 0-36, function 0-3).
void lamp_test_apply(int lamp_item, int function);

// The video-monitor patterns, items 4.5.1 to 4.5.13: `pattern` 0-12.
constexpr int kMonitorPatterns = 13;
// Draws pattern `pattern` on `target` as the display manager's hooks do after a render.
void monitor_pattern_draw(int pattern, video::DC* target);
// Installs the pattern on both screens; unless the programmed test runs, waits for a key and takes
// it away again. Returns 0.
i32 monitor_test_main(int pattern);
// Takes both screens' patterns away.
void monitor_test_remove();
// Set while the programmed test cycle runs: the patterns stay and their screens return at once.
extern bool g_programmed_test_mode;

// The display-unit tests (items 4.13.1 to 4.13.3).
i32 omm_display_unit_manual_test_main();
i32 omm_display_unit_auto_test_main();
i32 omm_display_unit_full_on_test_main();
// Waits up to `milliseconds` in 100 ms steps for a press of one of the keys (101 stands for the
// audit key turned off); other presses are dropped, every other message goes to machine control
// and has `redraw` run after the step. The key, or 0 when the time ran out.
i32 du_wait(int milliseconds, i32 key1, i32 key2, i32 key3, const std::function<void()>& redraw);
// Lights every position of every display, 100 ms apart, then waits `final_ms`; the key that
// stopped it (as du_wait), or 0.
i32 du_fully_on_run(i32 key1, i32 key2, i32 key3, int final_ms, const std::function<void()>& redraw);

// The programmed test cycle (the factory test, item 4.7).
i32 omm_factory_test_main();

// The touch screen's calibration and drawing test (item 4.5.14).
i32 omm_touch_screen_main();

// The data export screen.
i32 dataxport_main();

i32 omm_hopper_test_main();
// True while a hopper test has coins to take back (its meters survive a power cycle).
bool omm_hopper_test_pending();
i32 omm_printer_test_main();
i32 omm_bill_acceptor_test_main();
i32 omm_coin_entry_test_main();

// The operator menu's status rows: 1 the static-RAM notices, 2 the lockup line.
std::string omm_status_text(i32 id);

// What a test changes on the lamps, put back when it ends however it ends: the lamp states of the
// animation, player-key and tower groups as they were, then the note and tower lamps as the
// machine's state now asks.
class LampsKept {
 public:
  LampsKept();
  ~LampsKept();
  LampsKept(const LampsKept&) = delete;
  LampsKept& operator=(const LampsKept&) = delete;

 private:
  std::array<i32, 16> animation_{}, keys_{};
  std::array<i32, 4> tower_{};
};

// Raises and lowers the running flag of a lamp or button test with the test.
class TestFlag {
 public:
  explicit TestFlag(void (*set)(int)) : set_(set) { set_(1); }
  ~TestFlag() { set_(0); }
  TestFlag(const TestFlag&) = delete;
  TestFlag& operator=(const TestFlag&) = delete;

 private:
  void (*set_)(int);
};

}  // namespace screens
