// Where the host's windows go: the main dialog, the game windows of the two screens and the indicator
// panel. The positions the user left them at are kept per screen count and desktop size; without a
// fitting record a default layout is computed from the game window's size, so that no window starts
// on top of another. No toolkit here: the store and the desktop size are given by the front end.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "base/types.h"

namespace frontend {

// Placement points: screen coordinates of a window's top-left corner (its frame).
enum WndPoint : int { kPointDialog = 0, kPointScreen1 = 1, kPointScreen2 = 2, kPointIndicators = 3, kWndPoints = 4 };

// The stored record: eleven little-endian 32-bit integers.
struct WndPosRecord {
  i32 desktop_w;
  i32 desktop_h;
  i32 points[kWndPoints][2];
  i32 sum;  // of the ten integers above, wrapping; a record is valid when it matches and is not 0
};
static_assert(sizeof(WndPosRecord) == 44);
using WndPosBytes = std::array<u8, sizeof(WndPosRecord)>;

bool wndpos_check(const WndPosRecord& r);
void wndpos_set_sum(WndPosRecord* r);
// The record's value name for a screen count and a desktop size ("WndPos1Screens_1280x1024").
std::string wndpos_value_name(int screens, int desktop_w, int desktop_h);

struct WndSize {
  int w = 0;
  int h = 0;
};
// The default layout for a game window of outer size `game` with a caption `caption` pixels high and a
// dialog of size `dialog`: one screen, its window at the top left and the dialog centred below it; two
// screens, the second screen's window above the first's and the dialog below them, or in the
// desktop's bottom-right corner when they leave no room; the indicator panel right of the game window.
WndPosRecord wndpos_default_layout(WndSize desktop, WndSize game, int caption, bool two_screens, WndSize dialog);

// What the front end gives the module: the desktop's size and a store of records by value name.
struct WndPosHost {
  std::function<WndSize()> desktop;
  std::function<std::optional<WndPosBytes>(const std::string& name)> load;
  std::function<bool(const std::string& name, const WndPosBytes& bytes)> save;
};
// Installs the host and forgets the current record (saving off until wndpos_init).
void wndpos_start(WndPosHost host);

// Stores the dialog's size for the default layout; 1 when the desktop is too small for the host (at
// most 640 wide or 480 high), else 0.
int wndpos_set_dialog_size(int w, int h);
// The first game window is made: loads the record of this screen count and desktop, or lays the
// windows out afresh when there is none (or it does not fit), and allows saving.
void wndpos_init(int game_w, int game_h, int caption, bool two_screens);
// A point, or (0, 0) for a point out of range.
std::array<int, 2> wndpos_get(int point);
void wndpos_set(int point, int x, int y);
// Writes the current record (at the end of a run); false when saving is not allowed yet (no game
// window was ever made, so a failed start never overwrites good positions) or the store refuses.
bool wndpos_save_current();

}  // namespace frontend
