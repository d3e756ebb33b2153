// The video-monitor test patterns: fixed pictures the display manager paints over both screens
// after every render until a key ends the test.
#include <atomic>
#include <chrono>

#include "control/control.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/scene/dm.h"
#include "platform/gos.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {

// While set, monitor_test_main skips reading the screen size, clearing the screen and waiting for
// a key. Whoever sets it has to call monitor_test_remove when the patterns should go.
bool g_programmed_test_mode = false;

namespace {

using video::DC;
using video::Rect;

constexpr u32 kPatternBlack = 0xFF000000, kPatternWhite = 0xFFFFFFFF;
constexpr int kPaletteType = 11;
constexpr int kRegulationPeriodMs = 500;
constexpr int kAuditKey = 1;

enum Pattern : int {
  kColourBalance, kGreyScale, kEighthWhite, kGrid, kMagentaGrid, kBasicColours, kModeColours, kRegulation,
  kRedPurity, kGreenPurity, kBluePurity, kBlackPurity, kWhitePurity,
};

// With -1 the switch in monitor_pattern_draw matches no case, so a hook that still runs then
// paints nothing.
std::atomic<int> g_pattern{-1};
// The first screen's size as the test found it at its start (the grids and the regulation box
// scale with it).
constexpr i32 kFirstWidth = 640, kFirstHeight = 480;
std::atomic<i32> g_width{kFirstWidth}, g_height{kFirstHeight};

// The box (l, t)-(r, b), both corners inside.
void box(DC* dc, i32 l, i32 t, i32 r, i32 b, u32 colour) {
  // The fill leaves out the right and bottom edges, hence the added 1: a box from 0 to 79 covers
  // 80 pixels.
  const Rect rect{l, t, r + 1, b + 1};
  ovx::_fillrectangleDC(dc, &rect, colour);
}

void line(DC* dc, i32 x0, i32 y0, i32 x1, i32 y1) {
  ovx::_movetoDC(dc, x0, y0);
  ovx::_linetoDC(dc, x1, y1);
}

void grid(DC* dc, u32 colour, i32 w, i32 h) {
  ovx::_clearDC(dc, kPatternBlack);
  ovx::_setfgcolorDC(dc, colour);
  auto vertical = [&](i32 x) { line(dc, x, 0, x, h - 1); };
  auto horizontal = [&](i32 y) { line(dc, 0, y, w - 1, y); };
  vertical(0);
  // Whole-number spacing: at width 640 the lines stand at 64, 128 and so on to 576, and the
  // closing line at 639. A remainder of the division widens the last column, and the rows work the
  // same way.
  for (int k = 1; k <= 9; ++k) vertical(k * (w / 10));
  vertical(w - 1);
  horizontal(0);
  for (int k = 1; k <= 7; ++k) horizontal(k * (h / 8));
  horizontal(h - 1);
}

void colour_balance(DC* dc) {
  ovx::_clearDC(dc, kPatternBlack);
  static constexpr u32 kGreys[7] = {0xFF000000, 0xFF333333, 0xFF555555, 0xFF777777, 0xFF999999, 0xFFBBBBBB, 0xFFDDDDDD};
  // This pattern uses fixed 640 by 480 coordinates: eight columns of 80 pixels in four bands of
  // 120, the greys at the bottom.
  for (int i = 0; i < 7; ++i) box(dc, 80 * i, 360, 80 * i + 79, 479, kGreys[i]);
  box(dc, 560, 360, 639, 479, kPatternWhite);
  static constexpr int kShifts[3] = {16, 8, 0};  // red, green, blue
  for (int r = 0; r < 3; ++r) {
    // The shift binds tighter than the or, so the level moves into its channel before alpha is
    // added. Levels run from 0x11 to 0xDD in steps of 0x22; in the green band, column 2 gives 0x55
    // and the colour 0xFF005500.
    for (int i = 0; i < 7; ++i) box(dc, 80 * i, 120 * r, 80 * i + 79, 120 * r + 119, 0xFF000000u | u32(0x11 + 0x22 * i) << kShifts[r]);
    box(dc, 560, 120 * r, 639, 120 * r + 119, 0xFF000000u | 0xFFu << kShifts[r]);
  }
}

void grey_scale(DC* dc) {
  // Adding 0x111111 raises all three channels equally without a carry: bar 14 is 0xFFEEEEEE, and
  // the sixteenth bar is drawn apart as full white.
  for (int i = 0; i < 15; ++i) box(dc, 40 * i, 0, 40 * i + 39, 479, kPatternBlack + u32(i) * 0x111111u);
  box(dc, 600, 0, 639, 479, kPatternWhite);
}

void basic_colours(DC* dc, i32 w, i32 h) {
  ovx::_clearDC(dc, kPatternBlack);
  box(dc, 10, 10, 209, 209, 0xFFCC0000);
  box(dc, 220, 10, 419, 209, 0xFF00CC00);
  box(dc, 430, 10, 629, 209, 0xFF0000CC);
  box(dc, 10, 220, w - 10, h - 10, kPatternWhite);
}

void mode_colours(DC* dc) {
  ovx::_clearDC(dc, kPatternBlack);
  const auto* palette = reinterpret_cast<const ovx::PaletteObj*>(ovx::_getobjecthandle("Legacy", kPaletteType));
  // Without the palette object the screen stays black.
  if (!palette) return;
  for (int column = 0; column < 16; ++column) {
    for (int row = 0; row < 16; ++row) {
      // Cells are 40 by 30 pixels, filled 38 by 28 so that a black gap separates them. Entries run
      // down the columns: column 3, row 5 shows entry 53.
      const Rect r{40 * column, 30 * row, 40 * column + 38, 30 * row + 28};
      ovx::_fillrectangleDC(dc, &r, ovx::_getpaletteentry(palette, row + 16 * column));
    }
  }
}

void regulation(DC* dc, i32 w, i32 h) {
  ovx::_clearDC(dc, kPatternBlack);
  // Two thirds of the height: on 480 lines the frame's lower edge is at 320 and the inner box ends
  // at 309.
  const i32 third = 2 * h / 3;
  ovx::_setfgcolorDC(dc, kPatternWhite);
  ovx::_movetoDC(dc, 0, third);
  ovx::_linetoDC(dc, w - 1, third);
  ovx::_linetoDC(dc, w - 1, 0);
  ovx::_linetoDC(dc, 0, 0);
  ovx::_linetoDC(dc, 0, third);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // The clock decides the colour at each draw, so the box changes every 500 ms and a full cycle
  // takes a second. No state is kept, and both screens follow the same clock.
  box(dc, 10, 10, w - 11, third - 11, (ms / kRegulationPeriodMs) % 2 ? kPatternWhite : kPatternBlack);
}

void pattern_hook(DC* target) { monitor_pattern_draw(g_pattern.load(), target); }

// Until a player key is pressed or the audit key turned off; everything else keeps the machine
// working underneath.
void monitor_test_wait_key() {
  for (;;) {
    // The count is polled with a 1 ms sleep, so receive is called only when a message is waiting.
    if (control::msg_count(control::msg_get_mmc_port()) <= 0) {
      gos::gos_sleepms(1);
      continue;
    }
    const control::msg_record m = receive();
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) return;
    if (m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey && m.var2 == 0) {
      // The menu still has to see the audit key turned off.
      control::msg_send(control::msg_get_mmc_port(), m.mtype, m.var1, m.var2);
      return;
    }
    if (m.mtype != -1) control::opm_message_default_handler(m);
  }
}

}  // namespace

// Runs inside both hooks and reads the size from the atomics, not from the target. An unknown
// pattern number leaves the target as it was.
void monitor_pattern_draw(int pattern, DC* target) {
  if (!target) return;
  const i32 w = g_width.load(), h = g_height.load();
  switch (pattern) {
    case kColourBalance: colour_balance(target); break;
    case kGreyScale: grey_scale(target); break;
    case kEighthWhite: ovx::_clearDC(target, 0xFF222222); break;
    case kGrid: grid(target, kPatternWhite, w, h); break;
    case kMagentaGrid: grid(target, 0xFFFF00FF, w, h); break;
    case kBasicColours: basic_colours(target, w, h); break;
    case kModeColours: mode_colours(target); break;
    case kRegulation: regulation(target, w, h); break;
    case kRedPurity: ovx::_clearDC(target, 0xFFCC0000); break;
    case kGreenPurity: ovx::_clearDC(target, 0xFF00CC00); break;
    case kBluePurity: ovx::_clearDC(target, 0xFF0000CC); break;
    case kBlackPurity: ovx::_clearDC(target, kPatternBlack); break;
    case kWhitePurity: ovx::_clearDC(target, kPatternWhite); break;
    default: break;
  }
}

void monitor_test_remove() {
  // The hooks come out before the pattern number is reset.
  ovx::_setbottomhookDM(nullptr);
  ovx::_settophookDM(nullptr);
  g_pattern = -1;
}

i32 monitor_test_main(int pattern) {
  // Refuses a number outside 0 to 12 before any screen state is touched.
  if (pattern < 0 || pattern >= kMonitorPatterns) return 0;
  if (!g_programmed_test_mode) {
    if (DC* screen = ovx::_getscreenDC(nullptr)) {
      g_width = ovx::_getwidthDC(screen);
      g_height = ovx::_getheightDC(screen);
    }
    clear_screen();
  }
  // The number is stored before the hooks go in, so their first call already draws the right
  // picture. In a programmed cycle the next call just changes the number and sets the same hooks
  // again.
  g_pattern = pattern;
  ovx::_setbottomhookDM(pattern_hook);
  ovx::_settophookDM(pattern_hook);
  if (g_programmed_test_mode) return 0;
  monitor_test_wait_key();
  monitor_test_remove();
  return 0;
}

// The first function puts the variables back to their starting values and the second reports
// whether they hold them. A variable added to this screen's state belongs in both.
base::RunRecord monitor_patterns_run_record() {
  return {"screens: monitor patterns",
          [] {
            g_programmed_test_mode = false;
            g_pattern = -1;
            g_width = kFirstWidth;
            g_height = kFirstHeight;
          },
          [] { return !g_programmed_test_mode && g_pattern == -1 && g_width == kFirstWidth && g_height == kFirstHeight; }};
}

}  // namespace screens
