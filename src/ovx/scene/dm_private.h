// What the display manager's files share: the item record, the module state and the text and
// cursor pictures.
#pragma once

#include <string>
#include <unordered_map>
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
  bool owns_dcs = false;
  bool is_text = false;
};

// The surfaces of one image on each screen, shared by every item that shows it.
struct ImageDcs {
  DC* dc1 = nullptr;
  DC* dc2 = nullptr;
  int refs = 0;
};

struct CopyEntry {
  u32 owner;
  int screen;
  DC* target;
  DC* source;
  bool active;
};

// One run of the audit text as a picture, made again only when the run changes.
struct AuditPicture {
  i32 column = 0, row = 0;
  u32 foreground = 0, background = 0;
  std::string text;
  DC* dc = nullptr;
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
  i32 start_priority = 0;
  std::unordered_map<const ImageObj*, ImageDcs> image_dcs;
  // Rendering.
  u32 render_count = 0;
  std::vector<CopyEntry> copies;
  ScreenHook hook1 = nullptr, hook2 = nullptr;
  DC* cursor = nullptr;
  i32 cursor_x = 0, cursor_y = 0;
  bool cursor_shown = false;
  bool audit_hidden = false;
  std::vector<AuditPicture> audit;
  i32 timers[4] = {-1, -1, -1, -1};
  // Range render.
  bool range = false;
  i32 range_low = 0, range_high = 0, range_screen = 0;
  bool range_overlays = false, range_batch_done = false;
};

DmState* dm_state();
DmItem* dm_item(i32 handle);
TaskLock* dm_lock();
// A DC of `screen` holding `text` drawn in `font` (mask fonts in `colour`), transparent elsewhere,
// laid out with `flags` in `rect` {left, top, right, bottom} (null: the whole DC).
DC* dm_render_text(DC* screen, const char* text, const FontObj* font, u32 flags, i32 width, i32 height, u32 colour,
                   const i32* rect = nullptr);
void dm_build_cursor();
// Deletes a surface the display manager made, unless a shut-down leaves them to the machine's
// memory release.
void dm_release_dc(DC* dc);
// Deletes the audit text's pictures (shut-down).
void dm_drop_pictures();

}  // namespace ovx
