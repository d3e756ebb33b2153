// What the display manager's files share: the item record, the module state and the cursor picture.
#pragma once

#include <atomic>

#include <string>
#include <vector>

#include "ovx/scene/dm.h"
#include "ovx/scene/task_lock.h"

namespace ovx {

using scene::Hold;
using scene::TaskLock;

struct DmItem {
  i32 priority = 0;
  u32 magic = 0;
  Rect rect{};   // as drawn (after zoom)
  Rect base{};   // before zoom
  Rect clip{};   // relative to the item's left-top corner
  DC* dc1 = nullptr;
  DC* dc2 = nullptr;
  ImageObj* image = nullptr;
  u32 colour = 0;
  u32 mode = 0;
  u32 blend = 0;
  bool shown = false;
  u32 hot_kind = 0;
  i32 hot_id = 0;
  const char* name = "";
  i32 zoom = 10000;
  u32 angle = 0;
  i32 user = 0;
  i32 transform = 0;
  std::string text;
  const FontObj* font = nullptr;
  u32 text_flags = 0;
  PaintCallback paint = nullptr;
  u32 screens = 0;
  bool is_text = false;
  bool owns_dcs = false;  // DC 1 and DC 2 are the item's own: deleted with it
  bool holds_image = false;  // the item counts in the image's use count
};

struct CopyEntry {
  u32 owner;
  int screen;
  DC* target;
  DC* source;
  bool active;
};

struct DmState {
  TaskLock lock;
  DC* screen1 = nullptr;
  DC* screen2 = nullptr;
  i32 width1 = 0, height1 = 0;
  Rect area2{};  // screen 2 in the shared space
  std::vector<DmItem> items;
  std::vector<u32> bitmap;
  std::vector<u16> index;  // handles by ascending priority
  i32 in_use = 0;
  // Set by the game or a screen task while the scene pass and the 3D frame read it.
  std::atomic<i32> start_priority{0};
  // Rendering.
  u32 render_count = 0;
  std::vector<CopyEntry> copies;
  // Set by any task (a test screen draws under the scenes) while the scene pass draws.
  std::atomic<ScreenHook> hook1{nullptr}, hook2{nullptr};
  DC* cursor = nullptr;
  i32 cursor_x = 0, cursor_y = 0;
  bool cursor_shown = false;
  std::atomic<bool> audit_hidden{false};  // hidden by a screen's task while the scene pass draws
  i32 timers[4] = {-1, -1, -1, -1};
  // The indicator panel: its surface (a word per cell), where it lies in screen space, and the tick
  // (ms) of its last refresh.
  DC* panel = nullptr;
  Rect panel_rect{}, panel_area{};  // the panel, and where an image placed counts as a lamp of it
  u32 panel_time = 0;
  // Range render.
  bool range = false;
  i32 range_low = 0, range_high = 0, range_screen = 0;
  bool range_overlays = false, range_batch_done = false;
};

// An image's DCs for one more user: an image left undecoded by its load is decoded now (its use
// count becomes 1); one whose DCs the display manager made counts one more user. False when the
// image cannot be decoded. Each successful hold is ended by one release.
bool dm_hold_image(ImageObj* image);
// One user less: at 0 the DCs the display manager made are deleted.
void dm_release_image(ImageObj* image);

DmState* dm_state();
DmItem* dm_item(i32 handle);
TaskLock* dm_lock();
void dm_build_cursor();
// Lays the indicator panel out from the resources' positions, when they describe one.
void dm_build_panel();
// Deletes a surface the display manager made, unless a shut-down leaves them to the machine's
// memory release.
void dm_release_dc(DC* dc);

}  // namespace ovx
