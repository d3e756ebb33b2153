// Reels: building one from its strip and motion, the scroll of its items one motion step per
// pass, and the reel interface.
#include "ovx/scene/reel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/scene/dm_private.h"
#include "ovx/scene/scene_private.h"
#include "platform/error_log.h"
#include "platform/gos.h"

namespace ovx {
namespace scene {
namespace {

constexpr const char* kTempReel = "~Temporary~REEL~";
constexpr const char* kTempObject = "~Temporary~Object~";
constexpr i32 kImageLookup = 1;
// A clip without area keeps an item out of the picture while it stays shown in the display
// manager. The reel parks its spare item this way.
constexpr Rect kEmptyClip{0, 0, 0, 0};

// Brings an index into 0 to count - 1, negative ones included: -1 with 20 symbols gives 19, where
// % alone gives -1. The count must be above 0. The 64-bit argument lets callers add without
// overflow.
i32 wrap(i64 v, i32 count) {
  const i64 r = v % count;
  return i32(r < 0 ? r + count : r);
}

// Orientation 1 is a vertical reel, 0 a horizontal one.
i32 axis_offset(const ReelStrip& e, i32 orientation) { return orientation == 1 ? e.dy : e.dx; }

ImageObj* image_of(const ReelStrip& e) {
  // Null unless the entry is an image entry and its object really carries the image tag, so
  // callers can use the result as the check.
  ResObj* o = e.object.get();
  return e.type == kImageLookup && o && o->tag == kTagImage ? reinterpret_cast<ImageObj*>(o) : nullptr;
}

// The part of a symbol from `from` to `to` along the reel's axis.
Rect axis_clip(const Reel& r, i32 from, i32 to) {
  return r.orientation == 1 ? Rect{0, from, r.width, to} : Rect{from, 0, to, r.height};
}

// The symbol must already be wrapped, as it indexes the strip directly.
void show_symbol(Reel& r, ReelSlot& slot, i32 symbol) {
  slot.symbol = symbol;
  _replaceimageDM(slot.item, r.strip[size_t(symbol)]);
}

// Puts the items at the reel's origin plus their offsets along the axis. Without `show` they are
// moved but not invalidated here.
void place(Reel& r, bool show) {
  for (const ReelSlot& slot : r.items) {
    const i32 x = r.orientation == 1 ? r.x : r.x + slot.offset;
    const i32 y = r.orientation == 1 ? r.y + slot.offset : r.y;
    _setitempositionDM(slot.item, x, y);
    if (show) _invalidateitemDM(slot.item);
  }
}

// Item i shows the symbol i places after `symbol`, i symbols into the window.
void lay_out(Reel& r, i32 symbol) {
  // There is one item more than the window shows. With 3 visible, 20 symbols and symbol 18, the
  // items get 18, 19, 0 and 1; the last lies past the window and is clipped to nothing until a
  // scroll needs it.
  r.top = wrap(symbol, r.count());
  for (size_t i = 0; i < r.items.size(); ++i) {
    ReelSlot& slot = r.items[i];
    slot.offset = i32(i) * r.size;
    show_symbol(r, slot, wrap(i64(i) + r.top, r.count()));
    _setitemclipDM(slot.item, i + 1 < r.items.size() ? &r.symbol_clip : &kEmptyClip);
  }
  place(r, true);
}

// One step of `d` pixels along the axis: items that leave the window at one end come back at the
// other showing the next symbol, and the items at the ends show only their part inside the window.
void scroll(Reel& r, i32 d) {
  // The items are kept in order along the axis and are one symbol apart. reel_steps limits a step
  // to one symbol, so at most one boundary is crossed per call and one rotation is enough.
  std::vector<ReelSlot>& it = r.items;
  const i32 size = r.size, n = r.visible, count = r.count();
  // Moving back, the boundary is crossed when the second item passes the window's start: watching
  // the first item instead misses every crossing that does not land exactly on a boundary, and the
  // strip ran out of the window.
  const ReelSlot& f = d < 0 || it[0].offset == -size ? it[1] : it[0];
  const i32 o = f.offset;
  // True when the watched item passes the window's start, or leaves it forwards. Landing exactly
  // on the start is no crossing; the end of the function deals with that.
  const bool crossing = (o < 0 && o + d > 0) || (o >= 0 && o + d < 0) || (o == 0 && d > 0);
  if (crossing) {
    if (d < 0) {
      // Moving back, the first item has left the window and goes to the end with the symbol `n`
      // places after the new top. With size 100, offsets -90, 10, 110, 210 and a step of -30
      // become -20, 80, 180, 280.
      if (it[0].offset != 0) {
        // Landing on the boundary has counted the symbol already (below); passing it counts it now.
        if (it[0].offset != -size) r.top = r.top == count - 1 ? 0 : r.top + 1;
        std::rotate(it.begin(), it.begin() + 1, it.end());
        ReelSlot& moved = it.back();
        show_symbol(r, moved, wrap(i64(r.top) + n, count));
        moved.offset = it[it.size() - 2].offset + size;
        _setitemclipDM(it[it.size() - 2].item, &r.symbol_clip);
      }
    } else {
      // Moving forward brings in the symbol before the top, so the top counts down.
      r.top = r.top == 0 ? count - 1 : r.top - 1;
      // An item at exactly -size was parked there by a step back that landed on a boundary. It
      // already shows the symbol that now comes in, so nothing is rotated.
      if (it[0].offset != -size) {
        std::rotate(it.rbegin(), it.rbegin() + 1, it.rend());
        show_symbol(r, it[0], r.top);
        it[0].offset = it[1].offset - size;
        _setitemclipDM(it[1].item, &r.symbol_clip);
      }
    }
  }
  // Offsets move after the rotation, which set the moved item relative to its neighbour's old
  // offset.
  for (ReelSlot& slot : it) slot.offset += d;
  // The first item lies between -size and 0 after the step, and % keeps the sign, so rem is 0 on a
  // boundary and negative between two.
  const i32 rem = it[0].offset % size;
  if (rem == 0) {
    if (d < 0) {
      // Landing on a boundary while moving back leaves the old first item at -size, outside the
      // window. The top is therefore already the next symbol, and the next step back must not
      // count it again.
      r.top = r.top == count - 1 ? 0 : r.top + 1;
      _setitemclipDM(it.back().item, &r.symbol_clip);
      _setitemclipDM(it[0].item, &kEmptyClip);
    } else {
      _setitemclipDM(it[0].item, &r.symbol_clip);
      _setitemclipDM(it.back().item, &kEmptyClip);
    }
  } else {
    // With size 100 and the first item at -30, it shows its pixels 30 to 100 and the last item its
    // pixels 0 to 30. Together they fill the window exactly.
    const Rect head = axis_clip(r, -rem, size), tail = axis_clip(r, 0, -rem);
    _setitemclipDM(it[0].item, &head);
    _setitemclipDM(it.back().item, &tail);
  }
}

}  // namespace

bool reel_steps(const MotionObj* motion, i32 orientation, i32 size, std::vector<ReelStep>* steps, i32* travel) {
  // Turns a motion's positions into steps. Positions 40, 100, 200 on a vertical reel with size 100
  // give steps of 40, 60 and 100 and a travel of 2 symbols. The outputs are written only on
  // success, so a caller's old steps survive a refusal.
  if (!motion || motion->head.tag != kTagMotion || motion->step_count < 1 || !motion->steps || size <= 0) return false;
  const MotionStep* ms = motion->steps.get();
  auto along = [&](i32 i) { return orientation == 1 ? ms[i].d : ms[i].c; };
  const i32 last = along(motion->step_count - 1);
  // The motion must end on a whole number of symbols, or the reel would stop between two.
  if (last % size != 0) return false;
  std::vector<ReelStep> out(size_t(motion->step_count));
  for (i32 i = 0; i < motion->step_count; ++i) {
    const i64 d = i64(along(i)) - (i > 0 ? along(i - 1) : 0);
    // A vertical reel may move by a full symbol in one step; a horizontal one must stay below
    // that.
    const bool fits = orientation == 1 ? (d >= -size && d <= size) : (d > -size && d < size);
    if (!fits) return false;
    out[size_t(i)] = {i32(d), ms[i].sound.get()};
  }
  *steps = std::move(out);
  *travel = last / size;
  return true;
}

// Checks the strip and motion first, then makes the list and the items. The scene gets its reel
// only when all of this has worked; on false its table entry is untouched.
bool reel_build(i32 id, ReelObj* object, i32 x, i32 y) {
  SceneModule& st = *state();
  const i32 count = object->strip_count;
  const ReelStrip* entries = object->strips.get();
  if (count < 1 || !entries) return false;  // a reel with no symbols
  const ImageObj* first = image_of(entries[0]);
  if (!first || first->width <= 0 || first->height <= 0) return false;
  auto reel = std::make_unique<Reel>();
  Reel& r = *reel;
  r.width = first->width, r.height = first->height;
  // The first entry must lie before the window, and the axis on which it does so gives the
  // orientation. A negative dy is tested first.
  if (entries[0].dy < 0) r.orientation = 1;
  else if (entries[0].dx < 0) r.orientation = 0;
  else return false;
  r.size = r.orientation == 1 ? r.height : r.width;
  i32 before = 0;
  for (i32 i = 0; i < count; ++i) {
    const ImageObj* image = image_of(entries[i]);
    if (!image || image->width != r.width || image->height != r.height) return false;
    // Entries must follow each other at exactly one symbol's distance, since the scroll works from
    // a single size.
    if (i > 0 && i64(axis_offset(entries[i], r.orientation)) != i64(axis_offset(entries[i - 1], r.orientation)) + r.size)
      return false;
    if (axis_offset(entries[i], r.orientation) < 0) ++before;
  }
  // Entries at 0 or beyond are the window. With height 100 and offsets -200, -100, 0, 100, 200,
  // two lie before it and 3 are visible.
  r.visible = count - before;
  // Item offsets run to one symbol past the window and must stay numbers.
  if (r.visible < 1 || i64(r.visible + 2) * r.size > INT32_MAX) return false;
  if (!reel_steps(object->motion.get(), r.orientation, r.size, &r.steps, &r.travel)) return false;

  r.base = static_cast<guest::GuestPtr<ImageObj>*>(ovx_malloc(i32(sizeof(guest::GuestPtr<ImageObj>)) * (count + 1)));
  if (!r.base) return false;
  r.base_count = count;
  for (i32 i = 0; i < count; ++i) {
    // The strip starts at the first visible entry, and those before the window go to the end: with
    // two before and five in all, the order is 2, 3, 4, 0, 1. Index 0 is thus the symbol at the
    // window's start.
    ImageObj* image = image_of(entries[(i + before) % count]);
    r.base[i] = image;
    r.strip.push_back(image);
  }
  // The list ends in null, the form in which _attachreelstrip reads one, so a game can hand this
  // list back.
  r.base[count] = nullptr;
  r.strip_list = guest::to_guest(r.base);
  r.scene = id;
  r.object = object;
  r.symbol_clip = {0, 0, r.width, r.height};
  r.window = r.visible * r.size;
  r.motion = object->motion.get();
  r.top = 0, r.step_index = 0, r.stop = 0;
  r.x = x, r.y = y;
  const i32 priority = absolute_priority(id);
  // One item more than is visible, to cover the part opened up while scrolling. At least one entry
  // lies before the window, so there are always enough symbols for the items.
  r.items.resize(size_t(r.visible) + 1);
  for (size_t i = 0; i < r.items.size(); ++i) {
    ReelSlot& slot = r.items[i];
    slot.offset = i32(i) * r.size;
    slot.symbol = i32(i) % count;
    const i32 ix = r.orientation == 1 ? x : x + slot.offset, iy = r.orientation == 1 ? y + slot.offset : y;
    slot.item = _addasitemDM(r.strip[size_t(slot.symbol)], ix, iy, u32(object->word56), u32(object->word60),
                             std::clamp(priority, 0, kMaxPriority));
    if (slot.item < 0) {
      // The reel goes into a passing scene so that reel_delete can take back the items already
      // added and free the list. The failed slot has a negative handle and is skipped there.
      Scene tmp;
      tmp.reel = std::move(reel);
      reel_delete(tmp);
      return false;
    }
    _setitemuserDM(slot.item, id);
    _setitemclipDM(slot.item, i + 1 < r.items.size() ? &r.symbol_clip : &kEmptyClip);
  }
  st.table[size_t(id)].reel = std::move(reel);
  return true;
}

void reel_delete(Scene& s, bool free_memory) {
  if (!s.reel) return;
  Reel& r = *s.reel;
  for (ReelSlot& slot : r.items)
    if (slot.item >= 0) _removeitemDM(slot.item);
  // Only the list from reel_build is freed; the images, the motion and the reel object are left
  // alone.
  if (free_memory) ovx_free(r.base);
  s.reel.reset();
}

void reel_start(i32 id, i32 x, i32 y) {
  Reel& r = *state()->table[size_t(id)].reel;
  r.x = x, r.y = y;
  place(r, false);
  // Stop -1 means the reel does not spin: it is moved to its place, and reel_update runs no steps
  // for it.
  if (r.stop == -1) return;
  const i32 steps = i32(r.steps.size());
  // A spin broken off part-way can leave the items between boundaries, so they are laid out
  // afresh. A reel that has not begun or has finished keeps its picture.
  if (r.step_index != 0 && r.step_index != steps) lay_out(r, r.top);
  // Starts far enough ahead for the spin to end on the stop. With stop 5, travel 30 and 20 symbols
  // the top becomes 35 % 20 = 15, and counting back 30 symbols ends at 5. The items are not
  // changed here; the new place shows as symbols scroll in.
  r.top = wrap(i64(r.stop) + r.travel, r.count());
  r.step_index = 0;
}

// Runs one motion step and returns true once a running scene has no steps left. A running reel
// with stop -1 reports this at once, and a scene that is not running gets false.
bool reel_update(i32 id, i32 x, i32 y) {
  Scene& s = state()->table[size_t(id)];
  Reel& r = *s.reel;
  const bool changed = x != r.x || y != r.y;
  r.x = x, r.y = y;
  if (s.state != kSceneRunning || r.stop == -1 || r.step_index >= i32(r.steps.size())) {
    if (changed) place(r, false);
    return s.state == kSceneRunning;
  }
  // The index moves on first, so the test at the end already sees this step as done.
  const ReelStep step = r.steps[size_t(r.step_index++)];
  if (step.sound) s.sound_handle = play_scene_sound(id, step.sound, 0, false);
  if (step.delta != 0) scroll(r, step.delta);
  if (changed || step.delta != 0) place(r, true);
  return r.step_index >= i32(r.steps.size());
}

// The items share one priority, clamped to the display manager's range as in reel_build.
void reel_set_priority(i32 id, i32 priority) {
  Reel& r = *state()->table[size_t(id)].reel;
  for (const ReelSlot& slot : r.items) _setitempriorityDM(slot.item, std::clamp(priority, 0, kMaxPriority));
}

// Names the first use found, looking at the reel object, its motion, the images and then the
// sounds. An empty string means the slot is not used here.
std::string reel_uses_slot(i32 id, i32 slot) {
  const Reel& r = *state()->table[size_t(id)].reel;
  char line[128];
  if (r.object->slot == slot) {
    std::snprintf(line, sizeof line, "Offender is reel scene %d", id);
    return line;
  }
  if (r.motion && r.motion->slot == slot) {
    std::snprintf(line, sizeof line, "Offender is Motion attached to reel scene %d", id);
    return line;
  }
  // The entry number is the place in the current strip, which starts at the window, not the place
  // in the reel object's own list.
  for (size_t i = 0; i < r.strip.size(); ++i)
    if (r.strip[i]->slot == slot) {
      std::snprintf(line, sizeof line, "Offending Image is entry %d of reel scene %d", i32(i), id);
      return line;
    }
  for (size_t i = 0; i < r.steps.size(); ++i)
    if (r.steps[i].sound && r.steps[i].sound->slot == slot) {
      std::snprintf(line, sizeof line, "Offending Sound is entry %d of reel scene %d", i32(i), id);
      return line;
    }
  return {};
}

namespace {

void log_zero(const char* call) {
  const std::string text = std::string(call) + ": Attempted operation on scene id 0\n";
  platform::sys_log_error(text.c_str());
}

// A reel the interface may work on: a reel scene that is not running.
Reel* usable(i32 id) {
  // Null for a scene without a reel and for one that is running, so these calls cannot change a
  // strip or its steps in the middle of a spin.
  Scene* s = live(id);
  return s && s->reel && s->state != kSceneRunning ? s->reel.get() : nullptr;
}

// The reel of a call that takes an id; null when it is not usable. Id 0 writes the call's line to
// the system error log.
Reel* reel_arg(i32 id, const char* call) {
  if (id == 0) {
    log_zero(call);
    return nullptr;
  }
  return usable(id);
}

bool temporary_reel(const ResObj* o) {
  // The name tells a reel made by _createreel from others; _setreelentry changes only such reels.
  return o && o->tag == kTagReel && std::strncmp(o->name, kTempReel, kObjectNameSize) == 0;
}

}  // namespace

// The strip the game asks for, already read and checked: `list` is its address, for the answer of
// the next call.
u32 attach_strip(i32 id, u32 list, const std::vector<ImageObj*>& images) {
  SceneModule* st = state();
  if (!st) return 0;
  Hold hold(st->list_access);
  Reel* r = usable(id);
  if (!r) return 0;
  const u32 previous = r->strip_list;
  // The address of the reel's own list brings back the strip it was built with. `images` is not
  // used then, and 0 is returned if that strip is already in place.
  if (list == guest::to_guest(r->base)) {
    if (previous == list) return 0;
    r->strip.clear();
    for (i32 i = 0; i < r->base_count; ++i) r->strip.push_back(r->base[i].get());
  } else {
    // A strip needs more images than are visible, because the spare item shows one too. The images
    // must also match the reel's size, and nothing is changed until all have been checked.
    if (i32(images.size()) <= r->visible) return 0;
    for (const ImageObj* image : images)
      if (!image || image->width != r->width || image->height != r->height) return 0;
    r->strip = images;
  }
  r->strip_list = list;
  // The new strip may be shorter: top 17 with 12 images becomes 5. The items keep their present
  // pictures until a scroll or lay_out replaces them.
  r->top = wrap(r->top, r->count());
  return previous;
}

}  // namespace scene

using namespace scene;

ReelObj* _createreel(MotionObj* motion, i32 count, u32 mode, u32 blend) {
  // Two entries are the least that reel_build can use: one before the window and one in it.
  if (!motion || motion->head.tag != kTagMotion || count < 2 || count > 0x10000) return nullptr;
  ReelObj* r;
  ReelStrip* strips;
  if (!make_temporary(r, strips, count, kTagReel, kTempReel)) return nullptr;
  r->motion = motion;
  r->word56 = i32(mode);
  r->word60 = i32(blend);
  r->strip_count = count;
  r->strips = strips;
  return r;
}

i32 _setreelentry(ReelObj* reel, ImageObj* image, i32 index, i32 x, i32 y) {
  // The offsets are not checked here. reel_build refuses the reel if they do not run evenly from
  // before the window.
  if (!temporary_reel(reel ? &reel->head : nullptr) || !image || image->head.tag != kTagImage) return -1;
  if (index < 0 || index >= reel->strip_count) return -1;
  reel->strips.get()[index] = ReelStrip{kImageLookup, &image->head, x, y};
  return 0;
}

MotionObj* _createreelmotion(const i32* sizes, i32 count, i32 axis) {
  // Takes the size of each step and stores running positions, which reel_steps turns back into
  // steps: sizes 50, 50, 100 are stored as 50, 100, 200. Axis 0 is horizontal, anything else
  // vertical.
  if (!sizes || count < 1 || count > 0x10000) return nullptr;
  MotionObj* m;
  MotionStep* steps;
  if (!make_temporary(m, steps, count, kTagMotion, kTempObject)) return nullptr;
  m->word56 = 0;
  m->step_count = count;
  m->steps = steps;
  i64 sum = 0;
  for (i32 i = 0; i < count; ++i) {
    // A sum outside the 32-bit range stays at its limit instead of wrapping.
    sum = std::clamp<i64>(sum + sizes[i], INT32_MIN, INT32_MAX);
    steps[i] = MotionStep{1, kReelStepMs, axis == 0 ? i32(sum) : 0, axis == 0 ? 0 : i32(sum), 0, 0, {}};
  }
  return m;
}

i32 _getreelsinfo(i32 id, i32* ids) {
  SceneModule* st = state();
  if (!st) return 0;
  Hold hold(st->list_access);
  if (id == 0) {
    log_zero("_getreelsinfo");
    return 0;
  }
  Scene* s = live(id);
  if (!s) return 0;
  i32 n = 0;
  // Walks the scene's direct children only; reels deeper in the tree are not counted. With null
  // `ids` the call just counts, so a caller can ask for the number first and then bring an array
  // of that size.
  for (i32 c = s->first_child; c > 0; c = st->table[size_t(c)].next_sibling) {
    if (!st->table[size_t(c)].reel) continue;
    if (ids) ids[n] = c;
    ++n;
  }
  return n;
}

i32 _getreelpos(i32 id, Rect* rect) {
  SceneModule* st = state();
  if (!st) return 0;
  Hold hold(st->list_access);
  Reel* r = reel_arg(id, "_getreelpos");
  // The rectangle is the window as a whole, without the spare item. The return value is the number
  // of visible symbols, or 0 when the call is refused.
  if (!r || !rect) return 0;
  *rect = r->orientation == 1 ? Rect{r->x, r->y, r->x + r->width, r->y + r->visible * r->height}
                              : Rect{r->x, r->y, r->x + r->visible * r->width, r->y + r->height};
  return r->visible;
}

i32 _setreelstop(i32 id, i32 stop) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  if (stop < -1) return -1;
  if (id == 0) {
    log_zero(" _setreelstop");
    return -1;
  }
  Reel* r = usable(id);
  if (!r) return 0;
  // A stop past the end is wrapped, so 25 on a strip of 20 becomes 5. It takes effect at the next
  // reel_start. For a reel that cannot be used now, the answer is 0 and nothing changes.
  r->stop = stop == -1 ? -1 : stop % r->count();
  return 0;
}

i32 _showreel(i32 id, i32 symbol) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  if (symbol < 0) return -1;
  Reel* r = reel_arg(id, " _showreel");
  if (!r) return -1;
  // The display manager's lock is taken after the scene list's, and held while lay_out changes the
  // items one by one.
  Hold dm(*dm_lock());
  lay_out(*r, symbol);
  return 0;
}

guest::GuestPtr<ImageObj>* _attachreelstrip(i32 id, guest::GuestPtr<ImageObj>* images) {
  if (id == 0) {
    log_zero("_attachreelstrip");
    return nullptr;
  }
  if (!images) return nullptr;
  std::vector<ImageObj*> list;
  // The list must end in null, as nothing else stops the loop. It is read in full before
  // attach_strip takes the scene list.
  for (guest::GuestPtr<ImageObj>* p = images; *p; ++p) list.push_back(p->get());
  const u32 previous = attach_strip(id, guest::to_guest(images), list);
  // The answer is the list used before. Passing it to the next call puts that strip back; null
  // means nothing was changed.
  return previous ? static_cast<guest::GuestPtr<ImageObj>*>(guest::host_ptr(previous)) : nullptr;
}

SoundObj* _attachreelsound(i32 id, SoundObj* sound, i32 step) {
  SceneModule* st = state();
  if (!st) return nullptr;
  Hold hold(st->list_access);
  Reel* r = reel_arg(id, "_attachreelsound");
  if (!r || step < 0 || step >= i32(r->steps.size())) return nullptr;
  // A null sound is allowed and makes the step silent. A null answer can mean either a refusal or
  // a step that had no sound.
  if (sound && sound->head.tag != kTagSound) return nullptr;
  SoundObj* previous = r->steps[size_t(step)].sound;
  r->steps[size_t(step)].sound = sound;
  return previous;
}

MotionObj* _attachreelmotion(i32 id, MotionObj* motion) {
  SceneModule* st = state();
  if (!st) return nullptr;
  Hold hold(st->list_access);
  Reel* r = reel_arg(id, " _attachreelmotion");
  if (!r) return nullptr;
  std::vector<ReelStep> steps;
  i32 travel = 0;
  // The motion is checked against this reel's size and orientation before anything is replaced.
  if (!reel_steps(motion, r->orientation, r->size, &steps, &travel)) return nullptr;
  r->steps = std::move(steps);
  r->travel = travel;
  // A finished reel stays finished under a shorter motion: index 30 with 20 new steps becomes 20,
  // the end.
  r->step_index = std::min(r->step_index, i32(r->steps.size()));
  return r->motion;
}

i32 _getlayoutarea(const char* name, i32* x, i32* y, i32* width, i32* height) {
  constexpr i32 kSceneLookup = 4;
  ResObj* o = name ? _getobjecthandle(name, kSceneLookup) : nullptr;
  i32 r[4];
  // The four values are left, top, right and bottom. On -1 none of the outputs is written; on
  // success null ones are skipped.
  if (!o || o->tag != kTagScene || _getobjectarea(o, r) != 0) return -1;
  if (x) *x = r[0];
  if (y) *y = r[1];
  if (width) *width = r[2] - r[0];
  if (height) *height = r[3] - r[1];
  return 0;
}

// Copies the reel's state under the scene list's lock. A running reel can be viewed as well, as
// this does not go through usable().
bool reel_view(i32 id, ReelView* out) {
  SceneModule* st = state();
  if (!st || !out) return false;
  Hold hold(st->list_access);
  Scene* s = live(id);
  if (!s || !s->reel) return false;
  const Reel& r = *s->reel;
  *out = ReelView{r.top, r.stop, r.step_index, i32(r.steps.size()), r.travel, r.visible, r.count(), r.orientation,
                  r.size, {}, {}, {}};
  // The three lists run in step with the items, so one index describes the same item in each, the
  // spare one included.
  for (const ReelSlot& slot : r.items) {
    out->item_offsets.push_back(slot.offset);
    out->item_symbols.push_back(slot.symbol);
    out->item_handles.push_back(slot.item);
  }
  return true;
}

}  // namespace ovx
