// The game's control of scenes: commands, properties, events and the state query.
#include <cstring>

#include <algorithm>

#include "base/saturate.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/dm_private.h"
#include "platform/gos.h"
#include "ovx/scene/scene_private.h"

namespace ovx {
namespace scene {
namespace {

bool is_kind(const Scene& s, u32 tag) { return s.tag() == tag; }
// Gives 0 for a scene that is not a sprite, so callers can compare the result with 2 without
// testing the tag. The tag has to be tested before the cast, as the object behind other scenes has
// another layout.
i32 sprite_kind(const Scene& s) {
  return is_kind(s, kTagSprite) ? reinterpret_cast<const SpriteObj*>(s.object)->kind : 0;
}

// Each id goes back to -1 once its item is removed, so a second call on the same scene removes
// nothing twice. With entries false the entry items and their ids are left as they are; remove_one
// asks for that on sprites.
void remove_items(Scene& s, bool entries) {
  if (entries)
    for (i32& item : s.entry_items) {
      if (item >= 0) _removeitemDM(item);
      item = -1;
    }
  if (s.main_item >= 0) _removeitemDM(s.main_item);
  if (s.box_item >= 0) _removeitemDM(s.box_item);
  s.main_item = s.box_item = -1;
}

// Puts each motion back to its first step. A slot without an object becomes inactive and gets -1
// repeats. The offsets ox and oy are not reset here, which is why readd_sprite_item takes them out
// itself.
void restart_motions(Scene& s) {
  for (MotionState& m : s.motion) {
    m.step = 0;
    m.active = m.object != nullptr;
    m.countdown = 0;
    m.repeats = m.object ? m.object->word56 : -1;
  }
}

// Adds a stopped positioned sprite's picture again at its first image frame.
void readd_sprite_item(i32 id) {
  Scene& s = state()->table[size_t(id)];
  const auto* sp = reinterpret_cast<const SpriteObj*>(s.object);
  const SpriteFrame* first = nullptr;
  // Frames that are empty or hold something other than an image, such as a sound, are passed over.
  // If no frame qualifies, the function returns with main_item still negative and nothing else
  // changed.
  for (i32 i = 0; i < sp->frame_count && !first; ++i)
    if (sp->frames.get()[i].object && sp->frames.get()[i].object->tag == kTagImage) first = &sp->frames.get()[i];
  if (!first) return;
  // Frame positions count for kind 1 alone; for other kinds the picture sits at the scene's own
  // position.
  s.frame_x = sp->kind == 1 ? first->x : 0;
  s.frame_y = sp->kind == 1 ? first->y : 0;
  i32 x, y, ox, oy;
  absolute_position(id, &x, &y);
  initial_offsets(id, &ox, &oy);
  // The current offsets are in the absolute position already; the initial ones replace them.
  i64 px = i64(x) + ox + s.frame_x, py = i64(y) + oy + s.frame_y;
  // For example, with x at 120 of which 20 is a motion's current offset, an initial offset of 5
  // and a frame_x of 3, px is 128 and then 108. The sums are 64 bits wide so that they cannot wrap
  // before they are saturated to 32.
  for (const MotionState& m : s.motion) px -= m.ox, py -= m.oy;
  s.main_item = _addasitemDM(reinterpret_cast<ImageObj*>(first->object.get()), saturate_i32(px), saturate_i32(py),
                             first->mode | s.mode_or, first->blend | s.blend_or, absolute_priority(id));
  if (s.main_item >= 0) {
    _setitemuserDM(s.main_item, id);
    if (first->zoom != 10000) _setitemzoomDM(s.main_item, first->zoom);
  }
  s.zoom = first->zoom;
  s.first_frame = true;
}

void start_one(i32 id) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  // This returns before any field changes. control visits the children of a sprite that is not of
  // kind 2, its sounds among them, and without this test they would all start at once instead of
  // with their frames. A sound with no parent, a free parent slot or a scene object as parent does
  // start here.
  if (is_kind(s, kTagSound) && s.parent > 0 && st.table[size_t(s.parent)].state != kSceneFree &&
      !is_kind(st.table[size_t(s.parent)], kTagScene))
    return;  // its sprite starts it
  // Kept before the step is cleared below, because a sprite of kind 2 needs it to find the
  // children it had started.
  const i32 previous_step = s.step;
  s.state = kSceneRunning;
  s.countdown = 0;
  s.last_frame = false;
  s.repeats_left = s.repeat_setting;
  st.sound_ended[size_t(id)] = false;
  s.step = 0;
  restart_motions(s);
  switch (s.tag()) {
    case kTagSound: s.sound_flags |= kSoundPlay; break;
    case kTagMovie: s.moved = true; break;  // the next pass places it where the chain stands
    case kTagString:
      _invalidateitemDM(s.main_item);
      if (s.box_item >= 0) _invalidateitemDM(s.box_item);
      break;
    case kTagReel: {
      s.moved = true;
      i32 x, y;
      absolute_position(id, &x, &y);
      reel_start(id, x, y);
      break;
    }
    case kTagSprite: {
      const auto* sp = reinterpret_cast<const SpriteObj*>(s.object);
      if (sp->kind == 2) {
        // step stands one past the last entry started, so the entries below it are the ones to
        // stop. With previous_step 2 these are entries 0 and 1; at 0 nothing had been started.
        if (previous_step != 0)
          for (i32 i = 0; i < previous_step && i < s.entry_count; ++i)
            if (s.entry_scenes[size_t(i)] > 0) control(s.entry_scenes[size_t(i)], kSceneStop, false);
        // Starts entries up to and including the first that is not a sound. With entry scenes 0, a
        // sound, a sprite and a movie, the 0 is skipped, the sound and the sprite start, and step
        // is left at 3, the movie's index. It is raised before the child is looked at, so it names
        // the next entry however the loop goes on.
        while (s.step < s.entry_count) {
          const i32 child = s.entry_scenes[size_t(s.step)];
          ++s.step;
          if (child <= 0) continue;
          if (is_kind(st.table[size_t(child)], kTagSound)) {
            start_sound(child);
            continue;
          }
          control(child, kSceneStart, false);
          break;
        }
        break;
      }
      // Starts the sounds that stand ahead of the first image frame; those behind it are left for
      // later.
      for (i32 i = 0; i < s.entry_count; ++i) {
        const SpriteFrame& f = sp->frames.get()[i];
        if (f.object && f.object->tag == kTagImage) break;
        if (s.entry_scenes[size_t(i)] > 0) start_sound(s.entry_scenes[size_t(i)]);
      }
      // stop_one removes a sprite's item and sets the id to -1, so a start after a stop has to add
      // the picture again. A sprite that still has its item keeps it.
      if (s.main_item < 0) readd_sprite_item(id);
      else s.first_frame = true;
      break;
    }
    default:
      for (i32 item : s.entry_items)
        if (item >= 0) _invalidateitemDM(item);
      // A picture whose transition has run comes back, ready to run it again.
      if (s.transition.record && s.transition.record->w[0] == kTransitionFinished) transition_restore(id, true);
      break;
  }
}

// The state left behind depends on the tag: a movie is ended, a sound keeps its state and has its
// flag set, and the rest are stopped. Children are not handled here; control goes on to them.
void stop_one(i32 id) {
  Scene& s = state()->table[size_t(id)];
  switch (s.tag()) {
    case kTagMovie:
      // It loses its picture; its first frame is decoded again for a later start.
      if (s.main_item >= 0) _removeitemDM(s.main_item);
      s.main_item = -1;
      s.state = kSceneEnded;
      s.step = 0;
      // The decode must be over before the playback is rewound, and the rewind must come before
      // the request, or the frame asked for would not be the first.
      wait_for_decode(id);
      media::anim_playback_rewind(s.playback);
      request_frame(id);
      break;
    case kTagSprite:
      if (s.main_item >= 0) _removeitemDM(s.main_item);
      s.main_item = -1;
      s.state = kSceneStopped;
      break;
    case kTagSound:
      // Without a handle there is nothing playing to stop. Clearing hold also ends a pause, which
      // _getscenestate would otherwise go on reporting.
      if (s.sound_handle >= 0) {
        s.sound_flags |= kSoundStop;
        s.hold = 0;
      }
      break;
    default:
      transition_stop(id);
      s.state = kSceneStopped;
      break;
  }
}

// Either marks the scene as ended and keeps its slot, or releases what it owns and frees the slot,
// depending on its parent. The caller must not use the scene after the second case.
void remove_one(i32 id) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  const i32 parent = s.parent;
  // An ended parent counts as gone. When a child with children of its own is removed under a
  // living parent, it becomes ended first, so control then finds its children detached and frees
  // them.
  const bool detached = parent <= 0 || st.table[size_t(parent)].state == kSceneFree ||
                        st.table[size_t(parent)].state == kSceneEnded;
  if (!detached) {
    // A child removed while its parent lives keeps its slot, linked, until the parent goes.
    if (is_kind(s, kTagSprite) || is_kind(s, kTagMovie)) stop_one(id);
    remove_items(s, !is_kind(s, kTagSprite));
    transition_stop(id);
    // Set last because stop_one leaves a sprite merely stopped.
    s.state = kSceneEnded;
    return;
  }
  // pending_count is lowered together with the entry it counts, so the two stay in step.
  if (st.pending[size_t(id)].callback) {
    st.pending[size_t(id)] = {};
    --st.pending_count;
  }
  remove_items(s, !is_kind(s, kTagSprite));
  // control comes to these children after this slot is gone. With parent at -1 each of them takes
  // the full removal path; the sibling links stay, since that walk follows them.
  for (i32 c = s.first_child; c > 0; c = st.table[size_t(c)].next_sibling) st.table[size_t(c)].parent = -1;
  // A sound with a handle is not freed here: the flags ask for it to be stopped and removed, and
  // the slot stays in use, marked running, until that is done.
  if (is_kind(s, kTagSound) && s.sound_handle >= 0) {
    s.sound_flags |= kSoundStop | kSoundRemove;
    s.hold = 0;
    s.state = kSceneRunning;
    return;
  }
  if (s.box_dc) _deleteDC(s.box_dc);
  // The playback must not be deleted while a decode still uses it, so the wait comes first.
  if (s.playback) {
    wait_for_decode(id);
    st.pre_render[size_t(id)] = kPreIdle;
    media::anim_playback_delete(s.playback);
    s.playback = nullptr;
  }
  reel_delete(s);
  transition_free(s);
  unlink_child(id);
  free_slot(id);
}

}  // namespace

// Applies a command to a scene and everything below it. With recursive false the scene's own
// siblings are left alone; its children are walked with true, which follows their sibling chain.
// For scene 5 with children 6 and 7, the order is 5, 6, 7. An unknown command gives -1.
i32 control(i32 id, i32 command, bool recursive) {
  SceneModule& st = *state();
  // The guard bounds the walk at the number of slots, so a sibling chain that looped could not
  // hang it.
  for (int guard = 0; id > 0 && guard < kSceneSlots; ++guard) {
    Scene& s = st.table[size_t(id)];
    if (s.state == kSceneFree) return 0;
    // Both links are read before the command runs, because a removal may free this slot.
    const i32 first_child = s.first_child;
    const i32 next = s.next_sibling;
    bool visit_children = true;
    switch (command) {
      case kSceneStart:
        start_one(id);
        // A sprite of kind 2 has already started the child whose turn it is; going on to all its
        // children would run them together.
        visit_children = sprite_kind(s) != 2;
        break;
      case kSceneStop: stop_one(id); break;
      // The state is not touched, so a stopped scene stays stopped, now at its beginning.
      case kSceneRewind:
        s.step = 0, s.countdown = 0, s.repeats_left = s.repeat_setting;
        s.sound_flags |= kSoundRewind;
        if (s.playback) {
          wait_for_decode(id);
          media::anim_playback_rewind(s.playback);
        }
        break;
      case kSceneRemove: remove_one(id); break;
      case kSceneShowMain:
      case kSceneShowAlternate:
        if (is_kind(s, kTagScene) && !s.entry_items.empty()) {
          show_set(id, command == kSceneShowAlternate);
          // set_priority reads step to tell which set is on show, so it has to follow show_set.
          s.step = command == kSceneShowAlternate ? 1 : 0;
          s.flip_count = 0;
        }
        break;
      default: return -1;
    }
    if (visit_children && first_child > 0) control(first_child, command, true);
    if (!recursive) break;
    id = next;
  }
  return 0;
}

namespace {

// Stores the value on the scene that was asked for, then works out the absolute priority again for
// it and its descendants and hands that to their items. The store has to come first, as the
// children's sums include it.
i32 set_priority(i32 id, i32 value, bool recursive) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  // A picture in transition holds its entry's item priority in its own, so that it keeps its place
  // among the owner's items: the owner's new value reaches it through the sum alone.
  if (!recursive || (is_kind(s, kTagImage) && !s.transition.record)) s.priority = value;
  const i32 abs = absolute_priority(id);
  switch (s.tag()) {
    case kTagScene: {
      const auto* sc = reinterpret_cast<const SceneObj*>(s.object);
      // Item priorities come from the set now shown: the linked one at step 1, otherwise the
      // scene's own.
      const SceneObj* set = s.step == 1 && sc->linked ? sc->linked.get() : sc;
      for (size_t i = 0; i < s.entry_items.size(); ++i)
        if (s.entry_items[i] >= 0 && i < size_t(set->item_count))
          _setitempriorityDM(s.entry_items[i], item_priority(abs, set->items.get()[i].priority));
      for (i32 c = s.first_child; c > 0; c = st.table[size_t(c)].next_sibling) set_priority(c, value, true);
      break;
    }
    case kTagImage:
      if (s.transition.record) transition_set_priority(id, abs);
      else if (!s.entry_items.empty() && s.entry_items[0] >= 0) _setitempriorityDM(s.entry_items[0], abs);
      // A picture handed to a transition lies in a child scene of its own.
      for (i32 c = s.first_child; c > 0; c = st.table[size_t(c)].next_sibling) set_priority(c, value, true);
      break;
    case kTagReel: reel_set_priority(id, abs); break;
    case kTagString:
      // The text goes 10 above its box so that it is drawn over it: at 200 the box gets 200 and
      // the text 210, unless the maximum cuts that down.
      if (s.box_item >= 0) {
        _setitempriorityDM(s.box_item, abs);
        _setitempriorityDM(s.main_item, std::min(abs + 10, kMaxPriority));
      } else {
        _setitempriorityDM(s.main_item, abs);
      }
      break;
    case kTagSprite:
      // Kind 2 shows its pictures through child scenes, so the value goes to them; other kinds
      // have an item of their own.
      if (sprite_kind(s) == 2)
        for (i32 c = s.first_child; c > 0; c = st.table[size_t(c)].next_sibling) set_priority(c, value, true);
      else
        _setitempriorityDM(s.main_item, abs);
      break;
    case kTagMovie: _setitempriorityDM(s.main_item, abs); break;
    default: break;
  }
  // Comes after the priority calls, so that a stopped scene ends up with its items hidden.
  if (s.state == kSceneStopped) {
    for (i32 item : s.entry_items)
      if (item >= 0) _hideitemDM(item);
    if (s.main_item >= 0) _hideitemDM(s.main_item);
    if (s.box_item >= 0) _hideitemDM(s.box_item);
  }
  return 0;
}

// The item a zoom property works on.
i32 zoom_target(i32 id) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  switch (s.tag()) {
    case kTagScene: {
      // The last sprite or movie among the entries wins, even when its item is -1. With items 12
      // and then 15 the target is 15.
      i32 target = -1;
      for (i32 c : s.entry_scenes)
        if (c > 0 && (is_kind(st.table[size_t(c)], kTagSprite) || is_kind(st.table[size_t(c)], kTagMovie)))
          target = st.table[size_t(c)].main_item;
      return target;
    }
    case kTagImage: return s.entry_items.empty() ? -1 : s.entry_items[0];
    case kTagSprite: case kTagMovie: return s.main_item;
    default: return -1;
  }
}

// Sets a property on one scene and, unless the case says otherwise, on its descendants. A refused
// value returns -1 before anything is stored; results from the children are ignored.
i32 set_property(i32 id, i32 property, i32 value, bool recursive) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  bool recurse = true;
  switch (property) {
    case kPropHold:
      s.hold = value;
      // Any nonzero value pauses a sound and zero resumes it.
      if (is_kind(s, kTagSound)) s.sound_flags |= value ? kSoundPause : kSoundResume;
      break;
    case kPropFrameRate:
      if (value <= 0) return -1;
      s.frame_period = frame_period_of_fps(value);
      break;
    case kPropRepeat: {
      if (value < -1) return -1;
      const i32 parent = s.parent;
      // A sprite's child keeps its own repeat count, as the sprite decides when its entries run.
      // The value still travels on to the child's children.
      if (parent > 0 && is_kind(st.table[size_t(parent)], kTagSprite)) break;
      s.repeat_setting = s.repeats_left = value;
      break;
    }
    case kPropPriority:
      if (value < 0) return -1;
      // Returns at once because set_priority goes through the children itself.
      return set_priority(id, value, recursive);
    case kPropFlips:
      if (value < -1) return -1;
      s.flip_setting = value;
      // A setting of -1 still needs a count to work with and gets 1; other values are used as they
      // are, so 3 gives 3.
      s.flip_count = value == -1 ? 1 : value;
      break;
    case kPropMode:
    case kPropBlend:
      recurse = false;
      if (is_kind(s, kTagScene) || is_kind(s, kTagSprite)) return -1;
      // For a sound the blend property carries the volume.
      if (property == kPropBlend && is_kind(s, kTagSound)) {
        s.volume = value;
        break;
      }
      if (is_kind(s, kTagImage) && !s.entry_items.empty()) {
        property == kPropMode ? _setitemmodeDM(s.entry_items[0], u32(value)) : _setitemalphaDM(s.entry_items[0], u32(value));
      } else if (is_kind(s, kTagMovie) && s.main_item >= 0) {
        property == kPropMode ? _setitemmodeDM(s.main_item, u32(value)) : _setitemalphaDM(s.main_item, u32(value));
      } else if (is_kind(s, kTagString) && property == kPropBlend && s.main_item >= 0) {
        _setitemalphaDM(s.main_item, u32(value));
      }
      break;
    case kPropExclusive:
      recurse = false;
      s.exclusive = value != 0;
      break;
    case kPropZoom:
      if (value < 0) return -1;
      for (i32 item : s.entry_items)
        if (item >= 0) _setitemzoomDM(item, value);
      if (s.main_item >= 0) _setitemzoomDM(s.main_item, value);
      if (s.box_item >= 0) _setitemzoomDM(s.box_item, value);
      s.zoom = value;
      break;
    case kPropZoomCentre: case kPropFitWidth: case kPropFitHeight: case kPropAnchorTopRight:
    case kPropAnchorBottomRight: case kPropAnchorBottomLeft: {
      if (value < 0) return -1;
      // These work on a single item and are not passed to children. A scene with no such item
      // still returns 0, so the caller cannot tell that nothing happened.
      const i32 item = zoom_target(id);
      if (item < 0) return 0;
      switch (property) {
        case kPropZoomCentre: _setitemzoomDM(item, value), _centreitemzoomDM(item); break;
        case kPropFitWidth: _fititemDM(item, value, 0); break;
        case kPropFitHeight: _fititemDM(item, value, 1); break;
        case kPropAnchorTopRight: _anchortoprightDM(item); break;
        case kPropAnchorBottomRight: _anchorbottomrightDM(item); break;
        default: _anchorbottomleftDM(item); break;
      }
      return 0;
    }
    default: return -1;
  }
  if (!recurse) return 0;
  for (i32 c = s.first_child; c > 0; c = st.table[size_t(c)].next_sibling) set_property(c, property, value, true);
  return 0;
}

// Checks an id as every call does: id 0 is logged; a free or out-of-range id is refused silently.
Scene* checked(i32 id, const char* call) {
  // Either refusal gives the caller a null pointer, which the calls below turn into -1.
  if (id == 0) {
    log_id_zero(call);
    return nullptr;
  }
  return live(id);
}

}  // namespace
}  // namespace scene

using namespace scene;

// The list lock is taken before the id is checked and held to the end, so the scene stays valid
// throughout. The display lock comes second, here and in _setsceneproperty; taking them the other
// way round elsewhere could deadlock.
i32 _controlscene(i32 id, i32 command) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  if (!checked(id, "_controlscene")) return -1;
  if (command < 0 || command > kSceneResetTransition) return -1;
  Hold dm(*dm_lock());
  // These two commands are split off here because control would refuse them with -1.
  if (command == kSceneStartTransition || command == kSceneResetTransition) return transition_command(id, command);
  return control(id, command, false);
}

i32 _setsceneproperty(i32 id, i32 property, i32 value) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  if (!checked(id, "_setsceneproperty")) return -1;
  Hold dm(*dm_lock());
  return set_property(id, property, value, false);
}

i32 _setsceneevent(i32 id, SceneEvent callback, u32 value) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  Scene* s = checked(id, "_setsceneevent");
  if (!s) return -1;
  // A scene object whose first child is a one-frame sprite showing "nothing" takes its events there.
  if (s->tag() == kTagScene && s->first_child > 0) {
    Scene& c = st->table[size_t(s->first_child)];
    if (c.tag() == kTagSprite) {
      const auto* sp = reinterpret_cast<const SpriteObj*>(c.object);
      // With any other frame count o stays null and the event goes to the scene itself.
      const ResObj* o = sp->frame_count == 1 ? sp->frames.get()[0].object.get() : nullptr;
      // The comparison is limited to the size of the name field, so a name that fills it without a
      // terminator is not read past its end.
      if (sp->kind == 1 && o && o->tag == kTagImage && std::strncmp(o->name, "NOTHING", kObjectNameSize) == 0) s = &c;
    }
  }
  s->event = callback;
  s->event_value = value;
  return 0;
}

i32 _getscenestate(i32 id) {
  SceneModule* st = state();
  if (!st) return -1;
  Hold hold(st->list_access);
  Scene* s = checked(id, "_getscenestate");
  if (!s) return -1;
  // 2 means stopped, ended or on hold, and 1 any other live state: a running scene with hold at 5
  // gives 2. Failures give -1.
  return s->state == kSceneStopped || s->state == kSceneEnded || s->hold != 0 ? 2 : 1;
}

}  // namespace ovx
