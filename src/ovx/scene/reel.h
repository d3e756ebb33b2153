// Reels: a cyclic strip of equal-sized symbol images shown through a window of n symbols, scrolled
// one motion step per scene pass and brought to rest with a chosen symbol at the top of the window.
// A 'Ree}' object becomes a reel scene through _addscene or as an entry of a scene object; the
// calls below (the reel interface, in its slot order) work on such scenes while they are not
// running. Each takes `scene_list_access` for its whole duration. Games reach them through
// FindInterface("ReelInterface", 1): a table of ten entries in this order.
#pragma once

#include <vector>

#include "base/guest_memory.h"
#include "base/types.h"
#include "ovx/scene/dm.h"

namespace ovx {

struct ReelObj;
struct MotionObj;
struct ImageObj;
struct SoundObj;

constexpr int kReelInterfaceSlots = 10;
constexpr i32 kReelStepMs = 33;  // the duration of each step of a motion made by _createreelmotion

// A temporary reel with room for `count` (2 or more) strip entries; null unless `motion` is a motion.
ReelObj* _createreel(MotionObj* motion, i32 count, u32 mode, u32 blend);
// Entry `index` of a temporary reel shows `image` at (x, y) from the window's start; 0 or -1.
i32 _setreelentry(ReelObj* reel, ImageObj* image, i32 index, i32 x, i32 y);
// A temporary motion of `count` steps of 33 ms whose offset on the axis (0 x, else y) is the running
// sum of `sizes`; null for a count below 1.
MotionObj* _createreelmotion(const i32* sizes, i32 count, i32 axis);
// The number of reels among the children of scene `id`, their ids written to `ids` when given.
i32 _getreelsinfo(i32 id, i32* ids);
// The window of a reel that is not running, in screen space: its visible count, or 0.
i32 _getreelpos(i32 id, Rect* rect);
// The symbol a reel comes to rest on (at the top of its window) when it is next started, counted
// round the strip (stop modulo the number of symbols); -1 for none. 0; -1 for id 0 or a stop below
// -1. A reel that is running keeps its stop.
i32 _setreelstop(i32 id, i32 stop);
// Lays the reel out with `symbol` at the top of its window; 0 or -1.
i32 _showreel(i32 id, i32 symbol);
// Takes the NULL-terminated list of symbol images as the strip (the base list restores the reel's
// own); the list that was in use, or 0 when nothing changed.
guest::GuestPtr<ImageObj>* _attachreelstrip(i32 id, guest::GuestPtr<ImageObj>* images);
// The sound of motion step `step` becomes `sound` (null for none); the previous sound or null.
SoundObj* _attachreelsound(i32 id, SoundObj* sound, i32 step);
// The reel's steps come from `motion` from its next start; the motion it was built with, or null.
MotionObj* _attachreelmotion(i32 id, MotionObj* motion);

// The area of the scene object `name`: 0, or -1 when there is none.
i32 _getlayoutarea(const char* name, i32* x, i32* y, i32* width, i32* height);

// ---- Host reads (tests, diagnostics) ----------------------------------------------------------------
struct ReelView {
  i32 top, stop, step_index, step_count, travel, visible, count, orientation, size;
  std::vector<i32> item_offsets;  // items in window order
  std::vector<i32> item_symbols;  // the strip index each item shows
  std::vector<i32> item_handles;
};
// False when `id` is not a reel scene.
bool reel_view(i32 id, ReelView* out);

}  // namespace ovx
