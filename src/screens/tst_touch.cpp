// The touch screen test: two-point calibration with target squares, or drawing with the finger,
// both painted over the first screen by the display manager's bottom hook.
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "control/control.h"
#include "control/game_api.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/dm.h"
#include "platform/gos.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

using video::DC;
using video::Rect;

// Request codes for gos_control on the touch device; the code here takes a reply of 1 as success.
constexpr int kTouchInfo = 4, kStreamOn = 5, kStreamOff = 6, kCalibrate = 7, kSaveCalibration = 8;
// These status words arrive in var1 of a touch message, the field that holds the column while
// drawing. The calibration loops wait for particular ones, and the draw loop skips two by value
// and drops larger ones by its range check.
constexpr i32 kTouchStatus = 32769, kCalibrationError = 32770, kFirstPoint = 32771, kSecondPoint = 32772;
constexpr u32 kRed = 0xFFCC0000, kDone = 0xFFFFFF33, kDot = 0xFF0000CC, kText = 0xFF00CC00;
constexpr i32 kCalibrationsMeter = 610;
constexpr int kAuditKey = 1;

// State shared between the test's own loop and the hooks that paint from inside the display
// manager. Sizes and colours are single atomics; the mask is a whole buffer and needs its mutex.
struct Touch {
  std::atomic<i32> width{640}, height{480};
  std::atomic<u32> square1{kBlack}, square2{kBlack};
  std::mutex mask_mutex;
  std::vector<u8> mask;  // a byte a pixel: set where the finger went
};
Touch g_touch;

// The rectangle's right and bottom edges are not filled, so this gives 18 by 18 pixels around (x,
// y).
void square(DC* dc, i32 x, i32 y, u32 colour) {
  const Rect r{x - 9, y - 9, x + 9, y + 9};
  ovx::_fillrectangleDC(dc, &r, colour);
}

// The targets sit an eighth of the screen in from two opposite corners: on 640 by 480 the lower
// left one is centred on (80, 420) and the upper right one on (560, 60). An idle target is painted
// in kBlack, not skipped.
void targets_hook(DC* dc) {
  const i32 w = g_touch.width, h = g_touch.height;
  square(dc, w / 8, 7 * h / 8, g_touch.square1);
  square(dc, 7 * w / 8, h / 8, g_touch.square2);
}

void mask_hook(DC* dc) {
  const i32 w = g_touch.width, h = g_touch.height;
  std::lock_guard lock(g_touch.mask_mutex);
  // An emptied mask, or one made for another screen size, would be indexed out of range below, so
  // nothing is painted then.
  if (g_touch.mask.size() != size_t(w) * size_t(h)) return;
  for (i32 y = 0; y < h; ++y) {
    for (i32 x = 0; x < w; ++x) {
      if (!g_touch.mask[size_t(y) * size_t(w) + size_t(x)]) continue;
      // Each touched pixel grows to a 5 by 5 dot, since single pixels would hardly show.
      const Rect r{x - 2, y - 2, x + 3, y + 3};
      ovx::_fillrectangleDC(dc, &r, kDot);
    }
  }
}

void say(int row, int column, const char* text) { grid_text(row, column, text, kText, kBlack); }

const PromptLine kSelectPrompt[] = {{kPlainLine, "CALIBRATE TOUCH SCREEN", at(2, 30), nullptr, 40},
                                    {kNext, "- Select item", at(24, 21)},
                                    {kSelect, "- Run selected item", at(25, 21)},
                                    {kExit, "- Press to return to previous menu", at(26, 21)},
                                    {kAuditOff, "- Turn off to exit", at(27, 21)}};
const PromptLine kNotAvailable[] = {
    {kPlainLine, "TEST TOUCH SCREEN", at(5, 15)},
    {kPlainLine, "This test may not be performed unless touch screen is operational.", at(8, 15)},
    {kExit, "- Press to return to previous menu", at(26, 15)},
    {kAuditOff, "- Turn off to exit", at(27, 15)}};
const PromptLine kDrawPrompt[] = {{kExit, "- Press to return to previous menu", at(26, 15)}};

}  // namespace

// The next touch message's first word, or nothing when the audit key was turned off: the operator
// leaves the test with it even while a target waits for a touch that never comes.
std::optional<i32> touch_wait_event() {
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == control::TOUCH_MTYPE) return m.var1;
    // A var2 of 0 means the key went off, which ends the wait; its other changes are swallowed.
    // Other operator keys fall through to the default handling.
    if (m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey) {
      if (m.var2 == 0) return std::nullopt;
      continue;
    }
    if (m.mtype != -1) control::opm_message_default_handler(m);
  }
}

// Collects touches in the mask while mask_hook paints them. Returns kAuditOff when the audit key
// ended it and 0 when a player key did; the caller only tells kAuditOff apart.
i32 touch_test_draw() {
  DC* screen = ovx::_getscreenDC(nullptr);
  {
    std::lock_guard lock(g_touch.mask_mutex);
    // The mask gets its full size and is zeroed before the hook goes in, so the first render finds
    // a matching buffer without the strokes of an earlier run.
    g_touch.mask.assign(size_t(g_touch.width) * size_t(g_touch.height), 0);
  }
  clear_screen();
  say(0, 25, "Draw something on the screen ");
  display_prompt_screen(kDrawPrompt);
  (void)screen;
  // This replaces the targets hook that omm_touch_screen_main installed before the call.
  ovx::_setbottomhookDM(mask_hook);
  i32 result = 0;
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == control::OPERATOR_KEY_MTYPE) {
      if (m.var1 != kAuditKey) control::opm_message_default_handler(m);
      else if (m.var2 == 0) {
        result = kAuditOff;
        break;
      }
      continue;
    }
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      // The game turns the key number into a menu token. Key 0 ends the test whatever token comes
      // back; a press with another token is ignored.
      const i32 token = i32(control::game_call_or(u32(kNothing), control::GameFn::kToo, u32(m.var1)));
      if (m.var1 == 0 || token == kExit) break;
      continue;
    }
    if (m.mtype == control::TOUCH_MTYPE) {
      if (m.var1 == kTouchStatus || m.var1 == kCalibrationError) continue;
      std::lock_guard lock(g_touch.mask_mutex);
      // The driver's coordinates are checked before they become an index: at width 640 the point
      // (10, 5) sets byte 5 * 640 + 10 = 3210.
      if (m.var1 >= 0 && m.var2 >= 0 && m.var1 < g_touch.width && m.var2 < g_touch.height) {
        g_touch.mask[size_t(m.var2) * size_t(g_touch.width) + size_t(m.var1)] = 1;
      }
      continue;
    }
    if (m.mtype != -1) control::opm_message_default_handler(m);
  }
  // The hook goes first, then the mask is emptied under the lock, so a render in progress cannot
  // read a buffer being cleared.
  ovx::_setbottomhookDM(nullptr);
  clear_screen();
  std::lock_guard lock(g_touch.mask_mutex);
  g_touch.mask.clear();
  return result;
}

namespace {

// Status a or b, or nothing when the audit key was turned off.
std::optional<i32> wait_for(i32 a, i32 b) {
  for (;;) {
    const std::optional<i32> v = touch_wait_event();
    // The empty value is tested first because it must not be dereferenced. Touch messages with
    // other status words are passed over and the wait goes on.
    if (!v || *v == a || *v == b) return v;
  }
}

// A calibration left before its second point (the audit key turned off, an error at a target)
// ends in the driver too: the touches are places again, mapped as before. Gives `result`.
i32 abandon_calibration(i32 result) {
  gos::gos_control(gos::DEV_TOUCH, kSaveCalibration, 0, 0);
  return result;
}

// kAuditOff when the audit key ended it, else kNothing.
i32 calibrate() {
  // Nothing was started when the driver refuses, so this path returns without abandon_calibration.
  if (gos::gos_control(gos::DEV_TOUCH, kCalibrate, 0, 0) != 1) {
    say(10, 21, "Could not enter calibration mode");
    return kNothing;
  }
  // Red marks the square to touch now; kDone marks one whose point the driver has accepted.
  g_touch.square1 = kRed;
  say(10, 21, "Please touch the middle of the red square ");
  say(11, 21, "on the lower left corner of the screen ");
  std::optional<i32> v = wait_for(kCalibrationError, kFirstPoint);
  if (!v) return abandon_calibration(kAuditOff);
  clear_screen();
  if (*v == kCalibrationError) {
    say(10, 30, "Calibration error!");
    return abandon_calibration(kNothing);
  }
  g_touch.square1 = kDone;
  g_touch.square2 = kRed;
  say(10, 21, "Good! Now touch the middle of the red square ");
  say(11, 21, "on the upper right corner of the screen ");
  v = wait_for(kCalibrationError, kSecondPoint);
  if (!v) return abandon_calibration(kAuditOff);
  clear_screen();
  if (*v == kCalibrationError) {
    say(10, 30, "Calibration error!");
    return abandon_calibration(kNothing);
  }
  g_touch.square2 = kDone;
  if (gos::gos_control(gos::DEV_TOUCH, kSaveCalibration, 0, 0) == 1) {
    say(10, 21, "Calibration successfully completed...Thank You");
    // The meter is read, raised and written back as one step inside the region, and only after the
    // driver confirmed the save. The region ends with this block, before the sleep.
    control::CriticalRegion region;
    control::acc_write_meter(kCalibrationsMeter, control::acc_meter(kCalibrationsMeter) + 1);
  } else {
    say(10, 21, "Failed to save calibration parameters");
  }
  // Leaves the result readable for half a second, since the caller clears the screen right after.
  gos::gos_sleepms(500);
  return kNothing;
}

}  // namespace

i32 omm_touch_screen_main() {
  i32 info[9] = {};
  // The test needs both a driver that answers and a nonzero first word in its reply; otherwise
  // only the notice is shown and its key returned.
  if (gos::gos_control(gos::DEV_TOUCH, kTouchInfo, reinterpret_cast<intptr_t>(info), 0) != 1 || info[0] == 0) {
    clear_screen();
    const i32 t = prompt_screen(kNotAvailable);
    clear_screen();
    return t;
  }
  if (DC* screen = ovx::_getscreenDC(nullptr)) {
    g_touch.width = ovx::_getwidthDC(screen);
    g_touch.height = ovx::_getheightDC(screen);
  }
  i32 states[2] = {kHighlighted, kNormal};
  // The items point into states, so changing a state is enough for the next display_select_screen
  // to move the highlight.
  const SelectItem items[] = {{"Calibrate", at(5, 30), &states[0]}, {"Touch Screen Test", at(6, 30), &states[1]}};
  int highlight = 0;
  clear_screen();
  display_prompt_screen(kSelectPrompt);
  display_select_screen(items);
  i32 t = get_key();
  if (t == kExit) return t;
  while (t != kAuditOff) {
    if (t == kNext) {
      states[highlight] = kNormal;
      highlight ^= 1;
      states[highlight] = kHighlighted;
    } else if (t == kSelect) {
      // The colours outlive a run, so both squares are reset before the hook shows them; otherwise
      // a second calibration would start with targets already marked done.
      g_touch.square1 = kBlack;
      g_touch.square2 = kBlack;
      ovx::_setbottomhookDM(targets_hook);
      clear_screen();
      i32 ended = kNothing;
      if (highlight == 0) {
        ended = calibrate();
      } else {
        // Touch streaming is on only around the drawing test and is switched off again however
        // that test ended.
        gos::gos_control(gos::DEV_TOUCH, kStreamOn, 0, 0);
        ended = touch_test_draw();
        gos::gos_control(gos::DEV_TOUCH, kStreamOff, 0, 0);
      }
      ovx::_setbottomhookDM(nullptr);
      clear_screen();
      // The test has already consumed the audit key's message, so get_key would not see it again;
      // the token must be returned here.
      if (ended == kAuditOff) return kAuditOff;
    }
    display_prompt_screen(kSelectPrompt);
    display_select_screen(items);
    t = get_key();
    if (t == kExit) return t;
  }
  return t;
}

base::RunRecord touch_test_run_record() { return base::run_record<g_touch>("screens: touch screen test"); }

}  // namespace screens
