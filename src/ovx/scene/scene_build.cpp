// Scene trees built from resource objects, sprite stepping, scene-object item sets, the temporary
// objects a game builds at run time and `_findscene`.
#include <cmath>
#include <cstring>
#include <vector>

#include "emu/warn_log.h"
#include <algorithm>

#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"
#include "ovx/scene/dm_private.h"
#include "platform/gos.h"
#include "ovx/scene/scene_private.h"

namespace ovx {
namespace scene {
namespace {

// Nesting deeper than this is refused: a temporary scene object can be made to contain itself.
constexpr int kMaxDepth = 32;
constexpr i32 kTopImagePriority = kMaxPriority;
// Room is left above this value: build_string puts the text of a boxed string 10 above its box, so
// a default string has its box at 999999990 and its text at 1000000000, or at kMaxPriority if that
// is lower.
constexpr i32 kTopStringPriority = 999999990;
constexpr u32 kStringBoxed = 0x80;
constexpr i32 kBoxTextX = 8;
constexpr i32 kBoxTextY = 3;
constexpr u32 kAnimationKey = 0x1010101;

// These names mark objects built at run time. _setsceneentry edits and _destroyobject frees an
// object only when its name matches one of the strings they test, so a new kind of temporary needs
// its name added there too.
constexpr const char* kTempScene = "~Temporary~ST_scene~";
constexpr const char* kTempSequence = "~Temporary~ST_sprite_complex~";
constexpr const char* kTempSprite = "~Temporary~ST_sprite_std~";
constexpr const char* kTempRotate = "~Temporary~ST_sprite_rotate~";
constexpr const char* kTempObject = "~Temporary~Object~";
constexpr const char* kTempReel = "~Temporary~REEL~";

bool temporary(const ResObj* o, const char* name) { return std::strncmp(o->name, name, kObjectNameSize) == 0; }

// Gives the kind number that _setsceneentry stores as the entry's type and tests against what the
// container accepts. -1 stands for a tag that cannot be an entry, and the entry is then refused.
i32 lookup_kind(u32 tag) {
  switch (tag) {
    case kTagScene: return 4;
    case kTagImage: return 1;
    case kTagSound: return 7;
    case kTagReel: return 13;
    case kTagMovie: return 2;
    case kTagSprite: return 8;
    case kTagString: return 6;
    case kTagMotion: return 9;
    default: return -1;
  }
}

// Both motion slots are reset before use, so nothing of an earlier user of the scene slot
// survives. A null motion leaves a cleared state, and a given one takes its repeat count from its
// own record.
void attach_motions(Scene& s, MotionObj* m1, MotionObj* m2) {
  MotionObj* given[2] = {m1, m2};
  for (int i = 0; i < 2; ++i) {
    s.motion[i] = MotionState{};
    s.motion[i].object = given[i];
    if (given[i]) s.motion[i].repeats = given[i]->word56;
  }
}

// Walks up from the parent to see whether the object is already being shown by an ancestor, since
// building it again there would recurse without end. The same object under two siblings is fine.
// The guard ends the walk after as many steps as the table has slots.
bool loops(i32 parent, const ResObj* object) {
  for (int guard = 0; parent > 0 && guard < kSceneSlots; ++guard) {
    const Scene& p = state()->table[size_t(parent)];
    if (p.object == object) return true;
    parent = p.parent;
  }
  return false;
}

// Where a new scene's items go: its absolute base position plus the initial motion offsets.
void placement(i32 id, i32* x, i32* y) {
  i32 ax, ay, ox, oy;
  absolute_position(id, &ax, &ay);
  initial_offsets(id, &ox, &oy);
  *x = saturate_i32(i64(ax) + ox), *y = saturate_i32(i64(ay) + oy);
}

i32 add_image_item(i32 id, ImageObj* image, i32 x, i32 y, u32 mode, u32 blend, i32 priority, i32 zoom) {
  const i32 item = _addasitemDM(image, x, y, mode, blend, std::clamp(priority, 0, kMaxPriority));
  if (item < 0) return -1;
  // The item carries the id of its scene, so the owner can be found from the item.
  _setitemuserDM(item, id);
  // 10000 is the unscaled zoom. With that value, zero or a negative one, the item keeps the zoom
  // it was created with.
  if (zoom != 10000 && zoom > 0) _setitemzoomDM(item, zoom);
  return item;
}

// The box of a boxed string: its colour with a frame of white lines and rounded corners, the corner
// pixels outside the rounding left transparent.
DC* rounded_box(i32 w, i32 h, u32 colour) {
  // Each corner takes 5 pixels along both edges, so 10 is the smallest side on which two corners
  // do not overlap. A smaller box gives null, and build_string then shows the text without a box.
  if (w < 10 || h < 10) return nullptr;
  std::vector<u32> px(size_t(w) * size_t(h), colour);
  auto set = [&](i32 x, i32 y, u32 c) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[size_t(y) * size_t(w) + size_t(x)] = c;
  };
  constexpr u32 kPen = 0xffffffff;
  // The straight edges stop where the corners begin: with w = 20 the horizontal lines run from x =
  // 5 to 14, and pixels 0 to 4 and 15 to 19 belong to the corners.
  for (i32 x = 5; x <= w - 6; ++x) set(x, h - 1, kPen), set(x, 0, kPen);
  for (i32 y = 5; y <= h - 6; ++y) set(w - 1, y, kPen), set(0, y, kPen);
  static constexpr i32 kLine[][2] = {{1, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 1}};
  static constexpr i32 kClear[][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}, {4, 0}};
  // (across, along) from each corner pixel inwards.
  const i32 corners[4][4] = {{0, 0, 1, 1}, {w - 1, 0, -1, 1}, {0, h - 1, 1, -1}, {w - 1, h - 1, -1, -1}};
  for (const auto& c : corners) {
    // One table serves all four corners: c[0] and c[1] are the corner pixel, c[2] and c[3] the
    // direction inwards, p[0] counts rows and p[1] columns. In a box 100 wide the pair {1, 4} at
    // the right top corner lands on x = 99 - 4 = 95, y = 1.
    for (const auto& p : kLine) set(c[0] + c[2] * p[1], c[1] + c[3] * p[0], kPen);
    // A zero pixel has zero alpha, while the caller passes a box colour with its alpha byte set to
    // 0xff, so the two stay distinct even for a black box.
    for (const auto& p : kClear) set(c[0] + c[2] * p[1], c[1] + c[3] * p[0], 0);
  }
  DC* dc = _createcompatibleDC(_getscreenDC(nullptr), w, h, 0);
  if (dc && _uploadimageDC(dc, reinterpret_cast<const u8*>(px.data()), 32, w, h, video::kNoKey, nullptr, nullptr) != 0) {
    _deleteDC(dc);
    dc = nullptr;
  }
  return dc;
}

// Returns 0 even when no item could be made, so a string without font or text still gets a scene,
// with nothing on the screen. `inner` marks a string nested in another object; a top-level one
// ignores `mode` and `blend`.
i32 build_string(i32 id, const StringObj* str, i32 priority, u32 mode, u32 blend, bool inner) {
  Scene& s = state()->table[size_t(id)];
  const FontObj* font = str->font.get();
  const char* text = str->text.get();
  if (!font || !text) return 0;  // the item call would refuse: no text item
  i32 ext[4] = {0, 0, 0, 0};
  _gettextextent(font, text, -1, ext);
  const i32 tw = ext[2] - ext[0], th = ext[3] - ext[1];
  const u32 fl = str->format;
  // A coordinate of -1 asks for automatic placement: centred on the screen when the format has one
  // of the alignment bits of that axis, else 0. The result is written back to the scene before
  // placement is called, so the items use the resolved position.
  if (s.x == -1) s.x = (fl & 0xc) ? (kScreenWidth - tw) / 2 : 0;
  if (s.y == -1) s.y = (fl & 0x3) ? (kScreenHeight - th) / 2 : 0;
  s.cur_x = s.x, s.cur_y = s.y;
  i32 x, y;
  placement(id, &x, &y);
  const u32 colour = str->colour_a;
  if (fl & kStringBoxed) {
    // The box leaves a margin round the text that grows with the font. For a font height of 40 the
    // offset is 6, so text 40 high gets a box of 40 + 6 + 6 = 52 and starts 9 below its top,
    // leaving 3 underneath; across, 8 pixels remain on both sides.
    s.box_text_offset = i32(std::lround(double(_getfontheight(font)) * 0.15));
    const i32 bw = tw + 16, bh = th + s.box_text_offset + 6;
    s.box_dc = rounded_box(bw, bh, str->colour_b | 0xff000000u);
    s.box_item = s.box_dc ? _addDCitemDM(s.box_dc, x, y, inner ? (mode | 0x100) : 0x100, inner ? blend : 0,
                                         video::kNoKey, priority)
                          : -1;
    if (s.box_item >= 0) _setitemuserDM(s.box_item, id);
    // The text needs a higher priority than its box, or the box could cover it; the cap keeps the
    // sum within the allowed range. The text is added even when the box could not be made.
    s.main_item = _addstringitemDM(x + kBoxTextX, y + s.box_text_offset + kBoxTextY, text, font, 0,
                                   inner ? 0xf : fl & 0xf, std::min(priority + 10, kMaxPriority), 1, colour);
  } else {
    s.main_item = _addstringitemDM(x, y, text, font, inner ? mode : 0, inner ? 0xf : fl & 0xf, priority, 3, colour);
  }
  if (s.main_item >= 0) _setitemuserDM(s.main_item, id);
  return 0;
}

// A frame or item table lies in the resource's memory: false for a negative count or a damaged table,
// which builds nothing. An object without entries keeps no table after itself.
template <class T>
bool table_in_memory(guest::GuestPtr<T> first, i32 n, const T** table) {
  try {
    // Refused before the count is used: the callers convert it to size_t to size their vectors,
    // where -1 would become a huge number.
    if (n < 0) return false;
    *table = records_of(first, n);
  } catch (const guest::GuestFault&) {
    return false;
  }
  // An empty table may be null, because the callers' loops then do not run. A null table with a
  // count above 0 is an error.
  return n == 0 || *table;
}

// Builds one of two shapes. Kind 2 is a sequence in which each frame becomes a child scene with
// its own position and motion. The other kinds get a single item whose picture sprite_step
// exchanges, and only their sound frames become child scenes.
i32 build_sprite(i32 id, const SpriteObj* sp, u32 mode, u32 blend, int depth) {
  SceneModule& st = *state();
  const i32 n = sp->frame_count;
  const SpriteFrame* frames = nullptr;
  if (!table_in_memory(sp->frames, n, &frames)) return -1;
  {
    Scene& s = st.table[size_t(id)];
    s.entry_count = s.shown_count = n;
    // One place per frame, with -1 for a frame that has no child scene; sprite_step relies on this
    // when it looks up the sound of a frame.
    s.entry_scenes.assign(size_t(n), -1);
  }
  if (sp->kind == 2) {
    for (i32 i = 0; i < n; ++i) {
      const SpriteFrame& f = frames[i];
      ResObj* o = f.object.get();
      // The same three kinds that _setsceneentry accepts for a sequence. A picture cannot stand in
      // a sequence directly; it has to be wrapped in a sprite.
      if (!o || (o->tag != kTagSound && o->tag != kTagSprite && o->tag != kTagMovie)) return -1;
      const i32 child = build(o, id, f.x, f.y, f.motion.get(), nullptr, f.priority, f.repeat, f.mode, f.blend, f.zoom,
                              depth + 1);
      if (child < 0) return -1;
      st.table[size_t(id)].entry_scenes[size_t(i)] = child;
    }
    return 0;
  }
  const SpriteFrame* first = nullptr;
  // Sounds may come before the first picture, and the item needs a picture to be created. With the
  // frames sound, image, image the item starts with frame 1, while stepping still begins at frame
  // 0 and plays the sound.
  for (i32 i = 0; i < n && !first; ++i)
    if (frames[i].object && frames[i].object->tag == kTagImage) first = &frames[i];
  if (!first) return -1;  // a positioned sprite without a picture
  Scene& s = st.table[size_t(id)];
  s.mode_or = mode, s.blend_or = blend;
  // Only kind 1 reads x and y of a frame as an offset. For kind 3 sprite_step uses x as an angle,
  // so it must not shift the item here.
  s.frame_x = sp->kind == 1 ? first->x : 0;
  s.frame_y = sp->kind == 1 ? first->y : 0;
  i32 x, y;
  placement(id, &x, &y);
  s.main_item = add_image_item(id, reinterpret_cast<ImageObj*>(first->object.get()), saturate_i32(i64(x) + s.frame_x),
                               saturate_i32(i64(y) + s.frame_y), first->mode | mode, first->blend | blend,
                               absolute_priority(id), first->zoom);
  if (s.main_item < 0) return -1;
  s.zoom = first->zoom;
  // The item already shows the first picture. The flag makes the first sprite_step redraw it
  // instead of replacing it with itself.
  s.first_frame = true;
  for (i32 i = 0; i < n; ++i) {
    const SpriteFrame& f = frames[i];
    if (!f.object || f.object->tag != kTagSound) continue;
    const i32 child = build(f.object.get(), id, 0, 0, nullptr, nullptr, f.priority, f.repeat, f.mode, f.blend, 10000,
                            depth + 1);
    if (child < 0) return -1;
    st.table[size_t(id)].entry_scenes[size_t(i)] = child;
  }
  return 0;
}

// An animation: its playback on the screen its base position is on, the playback's DC as its main
// item, clipped to the animation's area. Its first frame is decoded before _addscene returns.
i32 build_animation(i32 id, AnimObj* anim, u32 mode, u32 blend, i32 zoom) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  const auto* info = reinterpret_cast<const media::PlayerInfo*>(anim->info);
  s.entry_count = s.shown_count = std::max(info->frame_count, 0);
  s.frame_period = frame_period_of_fps(info->frames_per_second);
  i32 ax, ay;
  absolute_position(id, &ax, &ay);
  // The screen follows from the base position alone: y = -1 selects screen -1 and y = 0 selects
  // screen 0. The motion offsets, which placement adds below, have no say in it, so an animation
  // that moves in from elsewhere stays with the screen of its base.
  s.playback = media::anim_playback_create(anim, ay < 0 ? -1 : 0);
  DC* dc = s.playback ? media::anim_playback_dc(s.playback) : nullptr;
  i32 x, y;
  placement(id, &x, &y);
  s.main_item = dc ? _addDCitemDM(dc, x, y, mode, blend, kAnimationKey, std::clamp(absolute_priority(id), 0, kMaxPriority))
                   : -1;
  if (s.main_item < 0) {
    // A movie the player cannot show (no surfaces, no item left): nothing of it stays behind.
    if (s.playback) media::anim_playback_delete(s.playback);
    s.playback = nullptr;
    return -1;
  }
  _setitemuserDM(s.main_item, id);
  if (zoom != 10000) _setitemzoomDM(s.main_item, zoom);
  const Rect area{anim->area[0], anim->area[1], anim->area[2], anim->area[3]};
  _setitemclipDM(s.main_item, &area);
  s.zoom = zoom;
  // Marks the first frame as wanted and queues the scene. _addscene works through the queue once
  // the whole tree is built, decodes the frames and sets the mark back to idle.
  st.pre_render[size_t(id)] = kPreFirstFrame;
  st.first_frames.push_back(id);
  return 0;
}

// Images become items of this scene itself, motions are passed over, and the other kinds become
// child scenes through build. An entry without an object fails the build, so a scene object made
// at run time needs all its entries set before it is shown.
i32 build_scene_object(i32 id, const SceneObj* sc, int depth) {
  SceneModule& st = *state();
  const i32 n = sc->item_count;
  const SceneObj* alt = sc->linked.get();
  const SceneItem* items = nullptr;
  if (!table_in_memory(sc->items, n, &items)) return -1;
  {
    Scene& s = st.table[size_t(id)];
    s.entry_count = n;
    // The alternate set may be longer than the main one, and show_set places its items in the same
    // vector. With 3 main and 5 alternate entries there are 5 item places but 3 child places.
    s.shown_count = std::max(n, alt ? alt->item_count : 0);
    s.entry_items.assign(size_t(s.shown_count), -1);
    s.entry_scenes.assign(size_t(n), -1);
  }
  i32 bx, by;
  placement(id, &bx, &by);
  const i32 prio = absolute_priority(id);
  for (i32 i = 0; i < n; ++i) {
    const SceneItem& it = items[i];
    ResObj* o = it.object.get();
    if (!o) return -1;
    if (o->tag == kTagImage) {
      // An image has no scene of its own, so the base position and priority of this scene are
      // worked in here. The child scenes below get the entry's plain values instead, as build
      // resolves them through the parent.
      const i32 item = add_image_item(id, reinterpret_cast<ImageObj*>(o), saturate_i32(i64(it.x) + bx),
                                      saturate_i32(i64(it.y) + by), it.mode, it.blend,
                                      item_priority(prio, it.priority), it.zoom);
      st.table[size_t(id)].entry_items[size_t(i)] = item;
      continue;
    }
    if (o->tag == kTagMotion) continue;
    const i32 child =
        build(o, id, it.x, it.y, it.motion.get(), nullptr, it.priority, it.repeat, it.mode, it.blend, it.zoom, depth + 1);
    if (child < 0) return -1;
    st.table[size_t(id)].entry_scenes[size_t(i)] = child;
  }
  // A sound item starts when the animation or sprite after it ends.
  for (i32 i = 0; i < n; ++i) {
    const i32 snd = st.table[size_t(id)].entry_scenes[size_t(i)];
    if (snd <= 0 || st.table[size_t(snd)].tag() != kTagSound) continue;
    for (i32 j = i + 1; j < n; ++j) {
      const ResObj* o = items[j].object.get();
      // Several sounds in a row share the next picture: in sound, sound, sprite both are linked to
      // the sprite. In sound, image, sprite the search ends at the image and the sound stays
      // unlinked.
      if (o && o->tag == kTagSound) continue;
      if (o && (o->tag == kTagSprite || o->tag == kTagMovie)) st.table[size_t(snd)].linked_anim = st.table[size_t(id)].entry_scenes[size_t(j)];
      break;
    }
  }
  return 0;
}

}  // namespace

// Builds one object and, through build_sprite and build_scene_object, everything below it; returns
// the scene id or -1. A `parent` of 0 or less makes a top-level scene. A priority of -1 asks for
// the default of the object's kind, which for sprites and scene objects comes from their own
// record.
i32 build(ResObj* object, i32 parent, i32 x, i32 y, MotionObj* m1, MotionObj* m2, i32 priority, i32 repeat, u32 mode,
          u32 blend, i32 zoom, int depth) {
  SceneModule& st = *state();
  // These tests and the tag test below come before allocate, so an object refused here takes no
  // slot.
  if (!object || depth > kMaxDepth || loops(parent, object)) return -1;
  switch (object->tag) {
    case kTagSound: case kTagImage: case kTagString: case kTagSprite: case kTagScene: case kTagReel: case kTagMovie:
      break;
    default: return -1;
  }
  const i32 id = allocate(parent > 0 ? parent : 1);
  if (id < 0) return -1;
  {
    Scene& s = st.table[size_t(id)];
    s.object = object;
    // Position, motions, priority and the parent link are stored before the switch, because
    // placement and absolute_priority are given nothing but the id and read the rest from the
    // table.
    s.x = x, s.y = y;
    s.cur_x = x, s.cur_y = y;
    attach_motions(s, m1, m2);
    s.repeat_setting = s.repeats_left = repeat;
    s.priority = priority;
  }
  if (parent > 0) link_child(parent, id);
  const bool top = parent <= 0;
  switch (object->tag) {
    case kTagSound: {
      Scene& s = st.table[size_t(id)];
      s.state = kSceneRunning;  // silent until started
      // For a sound the two drawing words have another meaning: any non-zero mode makes it
      // exclusive, and blend is its volume.
      s.exclusive = mode != 0;
      s.volume = i32(blend);
      return id;
    }
    case kTagImage: {
      Scene& s = st.table[size_t(id)];
      if (s.priority == -1) s.priority = top ? kTopImagePriority : 0;
      s.entry_count = s.shown_count = 1;
      i32 px, py;
      placement(id, &px, &py);
      const i32 item = add_image_item(id, reinterpret_cast<ImageObj*>(object), px, py, top ? 0 : mode, top ? 0 : blend,
                                      absolute_priority(id), zoom);
      st.table[size_t(id)].entry_items.assign(1, item);
      return id;
    }
    case kTagString: {
      Scene& s = st.table[size_t(id)];
      if (s.priority == -1) s.priority = top ? kTopStringPriority : 0;
      // The result is not needed: the scene stays valid without a text item.
      build_string(id, reinterpret_cast<StringObj*>(object), top ? s.priority : absolute_priority(id), mode, blend, !top);
      return id;
    }
    case kTagSprite: {
      const auto* sp = reinterpret_cast<const SpriteObj*>(object);
      Scene& s = st.table[size_t(id)];
      if (s.priority == -1) s.priority = sp->base_priority;
      // A top-level sprite repeats as its own record says, in place of the 1 that _addscene
      // passes. A nested one keeps the repeat of the entry that holds it. Scene objects follow the
      // same rule.
      if (top) s.repeat_setting = s.repeats_left = sp->word56;
      // Only the upper half of the entry's words is handed down, to be combined with the words of
      // each frame: mode 0x00020100 passes on 0x00020000. The lower half is left to the frames.
      const u32 mode_down = top ? 0 : mode & 0xffff0000u, blend_down = top ? 0 : blend & 0xffff0000u;
      return build_sprite(id, sp, mode_down, blend_down, depth) == 0 ? id : -1;
    }
    case kTagScene: {
      const auto* sc = reinterpret_cast<const SceneObj*>(object);
      Scene& s = st.table[size_t(id)];
      if (s.priority == -1) s.priority = sc->base_priority;
      if (top) s.repeat_setting = s.repeats_left = sc->word56;
      return build_scene_object(id, sc, depth) == 0 ? id : -1;
    }
    case kTagMovie: {
      Scene& s = st.table[size_t(id)];
      if (s.priority == -1) s.priority = top ? kTopImagePriority : 0;
      return build_animation(id, reinterpret_cast<AnimObj*>(object), mode, blend, zoom) == 0 ? id : -1;
    }
    case kTagReel: {
      i32 px, py;
      placement(id, &px, &py);
      if (reel_build(id, reinterpret_cast<ReelObj*>(object), px, py)) return id;
      gos::gos_module_panic("ovx/scene/scene_build.cpp", __LINE__, "Invalid reel configuration");
      // The scene is taken out of its parent before its slot is freed; otherwise the parent would
      // keep an id that a later scene may receive.
      unlink_child(id);
      free_slot(id);
      return -1;
    }
    default: return -1;
  }
}

// Shows the main or the alternate item set of a scene object in place of the other.
void show_set(i32 id, bool alternate) {
  Scene& s = state()->table[size_t(id)];
  if (s.tag() != kTagScene) return;
  const auto* sc = reinterpret_cast<const SceneObj*>(s.object);
  // Just the images of this scene are exchanged. Its child scenes, such as sounds and sprites,
  // belong to both sets and are left alone.
  for (i32& item : s.entry_items) {
    if (item >= 0) _removeitemDM(item);
    item = -1;
  }
  i32 x, y;
  absolute_position(id, &x, &y);
  const i32 prio = absolute_priority(id);
  const SceneObj* alt = sc->linked.get();
  const SceneObj* set = alternate && alt ? alt : sc;
  // The places were counted when the scene was built, so the loop is also bounded by the vector
  // and does not write past it.
  for (i32 i = 0; i < set->item_count && size_t(i) < s.entry_items.size(); ++i) {
    const SceneItem& it = set->items.get()[i];
    auto* image = reinterpret_cast<ImageObj*>(it.object.get());
    if (!image || image->head.tag != kTagImage) continue;
    // Without a linked scene object the alternate set is made image by image from each picture's
    // own linked image. An entry whose image has none stays empty while the alternate set is
    // shown.
    if (alternate && !alt) {
      image = image->linked.get();
      if (!image) continue;
    }
    const i32 item = add_image_item(id, image, saturate_i32(i64(it.x) + x), saturate_i32(i64(it.y) + y), it.mode, it.blend,
                                    item_priority(prio, it.priority), it.zoom);
    if (item >= 0) _invalidateitemDM(item);
    s.entry_items[size_t(i)] = item;
  }
}

// Sets the request and the state; no sound is played at this point. A scene that has been freed is
// left untouched.
void start_sound(i32 id) {
  Scene& s = state()->table[size_t(id)];
  if (s.state == kSceneFree) return;
  s.sound_flags |= kSoundPlay;
  s.state = kSceneRunning;
}

// Moves a sprite on to its next picture, starting the sounds it passes. The countdown is then
// raised by the time that picture stays.
void sprite_step(i32 id) {
  SceneModule& st = *state();
  Scene& s = st.table[size_t(id)];
  const auto* sp = reinterpret_cast<const SpriteObj*>(s.object);
  const SpriteFrame* frames = sp->frames.get();
  // After the last frame start_over decides whether another round follows. If it does not, nothing
  // is changed here and the last picture stays.
  if (s.step >= s.shown_count && !start_over(s)) return;
  while (s.step < s.shown_count) {
    const SpriteFrame& f = frames[s.step];
    const ResObj* o = f.object.get();
    if (o && o->tag == kTagSound) {
      // A sound frame takes no time, so the loop goes on to the next frame in the same call. With
      // the frames picture, sound the second call starts the sound, finds no picture after it, and
      // ends with last_frame set and the countdown unchanged.
      if (s.entry_scenes[size_t(s.step)] > 0) start_sound(s.entry_scenes[size_t(s.step)]);
      ++s.step;
      continue;
    }
    _setitemmodeDM(s.main_item, f.mode | s.mode_or);
    _setitemalphaDM(s.main_item, f.blend | s.blend_or);
    if (!s.first_frame) {
      _replaceimageDM(s.main_item, reinterpret_cast<ImageObj*>(f.object.get()));
      if (f.zoom != s.zoom) {
        _setitemzoomDM(s.main_item, f.zoom);
        s.zoom = f.zoom;
      }
    } else {
      _invalidateitemDM(s.main_item);
      s.first_frame = false;
      s.moved = true;
    }
    if (sp->kind == 3) {
      _setitemangleDM(s.main_item, u32(f.x));
      _invalidateitemDM(s.main_item);
    } else if (s.frame_x != f.x || s.frame_y != f.y) {
      s.frame_x = f.x, s.frame_y = f.y;
      s.moved = true;
    }
    // The time is added, not assigned, so a rest left in the countdown carries over: with q = 100,
    // repeat 3 and a rest of -20 the frame gets 280. A negative repeat counts as 0.
    s.countdown += std::max(f.repeat, 0) * st.q;
    ++s.step;
    break;
  }
  if (s.step >= s.shown_count) s.last_frame = true;
}

}  // namespace scene

using namespace scene;

i32 _addscene(ResObj* object, i32 x, i32 y, MotionObj* motion1, MotionObj* motion2, i32 priority) {
  SceneModule* st = state();
  if (!st || !object) return -1;
  Hold hold(st->list_access);
  if (st->in_use >= kMaxScenes) return -1;
  TaskLock* dm = dm_lock();
  // The list lock is taken first and the display manager's second. Code that needs both must keep
  // this order, since two tasks taking them in opposite orders can block each other for good.
  Hold dm_hold(*dm);
  st->first_frames.clear();
  const i32 id = build(object, -1, x, y, motion1, motion2, priority, 1, 0, 0, 10000, 0);
  // The first frames now, so that a start shows a picture at once.
  for (i32 anim : st->first_frames) {
    // The queue can hold animations of a tree whose build failed further on, so each id is looked
    // up afresh.
    Scene* s = live(anim);
    if (!s || !s->playback) continue;
    media::anim_playback_frame(s->playback);
    st->pre_render[size_t(anim)] = kPreIdle;
  }
  st->first_frames.clear();
  return id;
}

// Exchanges the motions of a live scene without restarting them: the step index is kept where the
// new motion has such a step. Going from step 5, a motion of 8 steps continues at 5 and one of 4
// steps begins at 0. A null motion detaches the old one.
i32 _setscenemotion(i32 id, MotionObj* motion1, MotionObj* motion2) {
  SceneModule* st = state();
  if (!st) return -1;
  if (id == 0) {
    log_id_zero("_setscenemotion");
    return -1;
  }
  Hold hold(st->list_access);
  Scene* s = live(id);
  if (!s) return -1;
  MotionObj* given[2] = {motion1, motion2};
  for (int i = 0; i < 2; ++i) {
    MotionState& m = s->motion[i];
    m.object = given[i];
    m.countdown = 0;
    if (given[i]) {
      m.repeats = given[i]->word56;
      // A step index the new motion does not have starts it from its first step.
      if (m.step >= given[i]->step_count) m.step = 0;
    }
  }
  return 0;
}

// Scenes are found by the object they show. Passing the last id returned as `after` continues the
// search, and -1 or 0 starts it at the first scene. `root` is written only when a scene is found.
i32 _findscene(i32 after, const char* name, i32 type, i32* root) {
  SceneModule* st = state();
  if (!st || !name) return -1;
  Hold hold(st->list_access);
  if (after < -1 || after > st->highest) return -1;
  ResObj* object = _getobjecthandle(name, type);
  if (!object) return -1;
  for (i32 id = std::max(after + 1, 1); id <= st->highest; ++id) {
    const Scene& s = st->table[size_t(id)];
    if (s.state == kSceneFree || s.object != object) continue;
    i32 top = -1;
    // Climbs to the outermost ancestor. If scene 9 is a child of 5 and 5 a child of 2, the root of
    // 9 is 2; for scene 2 itself it is -1.
    for (i32 p = s.parent, guard = 0; p > 0 && guard < kSceneSlots; p = st->table[size_t(p)].parent, ++guard) top = p;
    if (root) *root = top;
    return id;
  }
  return -1;
}

MotionObj* _createmotion(i32 x0, i32 y0, i32 x1, i32 y1, i32 duration, i32 steps, i32 repeat, i32* total) {
  // The steps' block is sized in 64 bits: a count whose bytes pass the heap's 32-bit size must be
  // refused, not wrapped to a small block the steps would overrun.
  const i64 step_bytes = i64(sizeof(MotionStep)) * steps;
  // Two steps are the minimum because the distance is divided by steps - 1, so that the first step
  // lies on the start point and the last on the end point.
  if (steps < 2 || duration < 0 || step_bytes > INT32_MAX) return nullptr;
  auto* m = static_cast<MotionObj*>(ovx_malloc(i32(sizeof(MotionObj))));
  auto* s = static_cast<MotionStep*>(ovx_malloc(i32(step_bytes)));
  if (!m || !s) {
    ovx_free(m);
    ovx_free(s);
    return nullptr;
  }
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  m->head.tag = kTagMotion;
  std::strncpy(m->head.name, kTempObject, kObjectNameSize - 1);
  m->word56 = repeat;
  m->step_count = steps;
  m->steps = s;
  // No media slot owns an object made at run time. -1 cannot match in _checkmediainuse, which
  // refuses negative slots.
  m->slot = -1;
  u32 period_ms = _getflybackperiod() / 1000;
  // The floor under the step times must not be 0, or a short duration would give steps without any
  // time.
  if (period_ms == 0) period_ms = 16;
  // Step length in thousandths of a millisecond, with the remainder carried on. 500 ms in 8 steps
  // gives 62500, so the steps alternate between 62 and 63 ms and add up to 500 again.
  const i64 d = i64(duration) * 1000 / steps;
  // Distance per step in units of 1/100000 pixel, rounded to whole pixels per step so that errors
  // do not build up. From 0 to 10 in 4 steps it is 333333, which gives 0, 3, 7 and 10. `nearest`
  // rounds halves away from zero, so both directions move alike.
  const i64 ax = (i64(x1) - x0) * 100000 / (steps - 1), ay = (i64(y1) - y0) * 100000 / (steps - 1);
  auto nearest = [](i64 v) { return v >= 0 ? (v + 50000) / 100000 : -((-v + 50000) / 100000); };
  i64 carry = 0, sum = 0;
  for (i32 i = 0; i < steps; ++i) {
    const i64 ms = std::max<i64>((d + carry) / 1000, period_ms);
    carry = (d + carry) % 1000;
    s[i] = MotionStep{1, saturate_i32(ms), saturate_i32(x0 + nearest(ax * i)), saturate_i32(y0 + nearest(ay * i)), 0, 0, {}};
    sum += ms;
  }
  // The real sum can exceed the requested duration, as no step is shorter than one flyback: 10
  // steps with duration 0 and a period of 16 ms last 160 ms.
  if (total) *total = i32(sum);
  return m;
}

ResObj* _createscene(i32 count, i32 repeat, ResObj* alternate, i32 kind) {
  if (count < 0 || count > 0x10000) return nullptr;
  if (kind == 0) {
    SceneObj* sc;
    SceneItem* items;
    if (!make_temporary(sc, items, count, kTagScene, kTempScene)) return nullptr;
    sc->word56 = repeat;
    sc->item_count = count;
    sc->items = items;
    // An alternate that is not a scene object is dropped without an error, and the new object then
    // has no linked set.
    if (alternate && alternate->tag == kTagScene) sc->linked = reinterpret_cast<SceneObj*>(alternate);
    return &sc->head;
  }
  // The caller's kind is not the stored one: 1 makes a sequence, stored as 2, and 2 makes a
  // positioned sprite, stored as 1. The rows stand in the order of the caller's numbers, as they
  // are indexed by kind - 1.
  static constexpr struct { i32 kind; const char* name; } kSprites[] = {{2, kTempSequence}, {1, kTempSprite}, {3, kTempRotate}};
  if (kind < 1 || kind > 3) return nullptr;
  if (kind == 3 && !(_getcapsDC(_getscreenDC(nullptr)) & video::CAP_UPLOAD)) return nullptr;
  SpriteObj* sp;
  SpriteFrame* frames;
  if (!make_temporary(sp, frames, count, kTagSprite, kSprites[kind - 1].name)) return nullptr;
  sp->kind = kSprites[kind - 1].kind;
  sp->word56 = repeat;
  sp->frame_count = count;
  sp->frames = frames;
  return &sp->head;
}

// Fills one entry of an object made by _createscene, replacing whatever the entry held. Objects
// without a temporary name are refused, so loaded resources are not altered.
i32 _setsceneentry(ResObj* object, i32 index, ResObj* entry, MotionObj* motion, i32 x, i32 y, i32 repeat_zoom,
                   u32 mode, u32 blend, i32 priority) {
  if (!object || !entry) return -1;
  const i32 kind = lookup_kind(entry->tag);
  auto split = [&](i32* repeat, i32* zoom) {
    *repeat = repeat_zoom, *zoom = 10000;
    // For images and movies the word holds two values: the lower half is the signed repeat, the
    // upper half the zoom, with 0 meaning 10000. 0x1388ffff is zoom 5000 and repeat -1. A plain -1
    // has to be excluded first, or it would read as zoom 65535.
    if ((kind == 1 || kind == 2) && repeat_zoom != -1) {
      *repeat = i32(i16(u32(repeat_zoom) & 0xffff));
      const i32 z = i32(u32(repeat_zoom) >> 16);
      *zoom = z ? z : 10000;
    }
  };
  if (object->tag == kTagScene && temporary(object, kTempScene)) {
    auto* sc = reinterpret_cast<SceneObj*>(object);
    if (index < 0 || index >= sc->item_count || kind < 0) return -1;
    // Catches direct nesting only. A longer circle, such as A in B in A, is found by build when
    // the object is placed.
    if (entry == object) return -1;  // a scene object inside itself
    SceneItem& it = sc->items.get()[index];
    it = SceneItem{};
    split(&it.repeat, &it.zoom);
    it.type = kind;
    it.x = x, it.y = y, it.priority = priority;
    it.motion = motion;
    it.object = entry;
    it.mode = mode, it.blend = blend;
    return 0;
  }
  if (object->tag != kTagSprite) return -1;
  if (!temporary(object, kTempSequence) && !temporary(object, kTempSprite) && !temporary(object, kTempRotate)) return -1;
  auto* sp = reinterpret_cast<SpriteObj*>(object);
  if (index < 0 || index >= sp->frame_count) return -1;
  const bool sequence = sp->kind == 2;
  // A sequence takes sounds, movies and sprites; the other sprites take images and sounds.
  // build_sprite handles the frames by the same division.
  const bool ok = sequence ? (kind == 7 || kind == 2 || kind == 8) : (kind == 1 || kind == 7);
  if (!ok || entry == object) return -1;
  SpriteFrame& f = sp->frames.get()[index];
  f = SpriteFrame{};
  split(&f.repeat, &f.zoom);
  f.type = kind;
  f.x = x, f.y = y, f.priority = priority;
  f.object = entry;
  f.mode = mode, f.blend = blend;
  if (sequence) f.motion = motion;
  return 0;
}

// Makes an image that has no pixel data: its decoder value marks it as a plain box, and the fill
// colour travels in the colour_key field.
ResObj* _createbox(i32 width, i32 height, u32 colour) {
  if (width < 0 || height < 0) return nullptr;
  auto* img = static_cast<ImageObj*>(ovx_malloc(i32(sizeof(ImageObj))));
  if (!img) return nullptr;
  std::memset(static_cast<void*>(img), 0, sizeof *img);
  img->head.tag = kTagImage;
  std::strncpy(img->head.name, kTempObject, kObjectNameSize - 1);
  img->decoder = kDecodeBox;
  img->width = width;
  img->height = height;
  img->colour_key = colour;
  img->screen_bpp = 32;
  img->slot = -1;
  return &img->head;
}

i32 _destroyobject(ResObj* object) {
  if (!object) return 0;
  const bool temp = temporary(object, kTempScene) || temporary(object, kTempSequence) || temporary(object, kTempSprite) ||
                    temporary(object, kTempRotate) || temporary(object, kTempObject) || temporary(object, kTempReel);
  if (!temp) return 0;
  // A scene still showing it keeps it: freeing it under the scene would leave the scene reading freed memory.
  if (SceneModule* st = state()) {
    Hold hold(st->list_access);
    for (i32 id = 1; id <= st->highest; ++id) {
      const Scene& s = st->table[size_t(id)];
      if (s.state != kSceneFree && s.object == object) {
        emu::warn_logf("_destroyobject: scene %d still shows the object; it is kept", id);
        return 0;
      }
    }
  }
  switch (object->tag) {
    // The table goes first, because the pointer to it lies inside the object that is freed
    // afterwards.
    case kTagScene: ovx_free(reinterpret_cast<SceneObj*>(object)->items.get()); break;
    case kTagSprite: ovx_free(reinterpret_cast<SpriteObj*>(object)->frames.get()); break;
    case kTagMotion: ovx_free(reinterpret_cast<MotionObj*>(object)->steps.get()); break;
    case kTagReel: ovx_free(reinterpret_cast<ReelObj*>(object)->strips.get()); break;
    default: break;
  }
  ovx_free(object);
  return 1;
}

namespace scene {
namespace {

// What a scene reaches of the media slot being unloaded: the first offender as the report names
// it, empty when the scene reaches nothing of that slot.
class SlotUse {
 public:
  SlotUse(i32 slot, i32 id) : slot_(slot), id_(id) {}
  const std::string& offender() const { return text_; }

  // Each check names the offender when it is the first found; true once one is found.
  template <class... Args>
  bool check(const void* object, i32 object_slot, const char* format, Args... args) {
    // The first offender wins: once a text is set, later checks return true without looking, which
    // also ends the callers' || chains and loops. A null object or one from another slot counts as
    // no match.
    if (!text_.empty() || !object || object_slot != slot_) return !text_.empty();
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    text_ = line;
    return true;
  }
  bool motion(const MotionObj* m, const char* format, i32 entry) {
    // The null test must stand here, as the argument m->slot is read before check gets to test the
    // pointer.
    return m && check(m, m->slot, format, entry, id_);
  }
  bool palette(const PaletteObj* p, const char* format, i32 entry) {
    return p && check(p, p->slot, format, entry, id_);
  }
  // An image with its palette; its alternate (the linked image) and that one's palette when asked.
  bool image(const ImageObj* image, i32 entry, bool alternate_set, bool with_linked) {
    if (!image || image->head.tag != kTagImage) return false;
    if (alternate_set) {
      return check(image, image->slot, "Offending Image is entry %d of alternate for scene %d", entry, id_) ||
             palette(image->palette.get(), "Offending Palette is attached to entry %d of alternate for scene %d", entry);
    }
    if (check(image, image->slot, "Offending Image is entry %d of scene %d", entry, id_) ||
        palette(image->palette.get(), "Offending Palette is attached to entry %d of scene %d", entry))
      return true;
    const ImageObj* linked = with_linked ? image->linked.get() : nullptr;
    return linked && (check(linked, linked->slot, "Offending Image is Alternate of entry %d of scene %d", entry, id_) ||
                      palette(linked->palette.get(), "Offending Palette is attached to Alternate of entry %d of scene %d", entry));
  }
  bool scene_items(const SceneObj* sc, bool alternate_set) {
    if (!sc || sc->head.tag != kTagScene) return false;
    const SceneItem* items = records_of(sc->items, sc->item_count);
    for (i32 i = 0; i < sc->item_count && items; ++i) {
      const SceneItem& it = items[i];
      const ResObj* o = it.object.get();
      if (motion(it.motion.get(), alternate_set ? "Offending Motion Sequence is attached to entry %d of alternate for scene %d"
                                                : "Offending Motion Sequence is attached to entry %d of scene %d", i))
        return true;
      // Entries of other kinds are not examined, because they are child scenes with slots of their
      // own and _checkmediainuse visits those separately.
      if (o && o->tag == kTagImage && image(reinterpret_cast<const ImageObj*>(o), i, alternate_set, !alternate_set)) return true;
    }
    return false;
  }

 private:
  i32 slot_, id_;
  std::string text_;
};

i32 slot_of(const ResObj* o) {
  switch (o ? o->tag : 0) {
    case kTagImage: return reinterpret_cast<const ImageObj*>(o)->slot;
    case kTagScene: return reinterpret_cast<const SceneObj*>(o)->slot;
    case kTagSprite: return reinterpret_cast<const SpriteObj*>(o)->slot;
    case kTagString: return reinterpret_cast<const StringObj*>(o)->slot;
    case kTagSound: return reinterpret_cast<const SoundObj*>(o)->slot;
    case kTagMovie: return reinterpret_cast<const AnimObj*>(o)->slot;
    case kTagReel: return reinterpret_cast<const ReelObj*>(o)->slot;
    default: return -1;
  }
}

// Tests one scene, its motions first, and returns the report line or an empty string. For a scene
// object the entries are tested before the object itself, so the report names the exact entry
// where it can.
std::string scene_uses_slot(const Scene& s, i32 id, i32 slot) {
  SlotUse use(slot, id);
  if (use.check(s.motion[0].object, s.motion[0].object ? s.motion[0].object->slot : -1,
                "Offender is Motion Sequence 1 attached to scene %d", id) ||
      use.check(s.motion[1].object, s.motion[1].object ? s.motion[1].object->slot : -1,
                "Offender is Motion Sequence 2 attached to scene %d", id))
    return use.offender();
  const ResObj* o = s.object;
  switch (s.tag()) {
    case kTagImage: {
      const auto* image = reinterpret_cast<const ImageObj*>(o);
      use.check(o, image->slot, "Offending Image is scene %d", id) ||
          use.palette(image->palette.get(), "Offending Palette is attached to scene %d", id);
      break;
    }
    case kTagMovie: {
      const auto* a = reinterpret_cast<const AnimObj*>(o);
      use.check(o, a->slot, "Offending Animation is scene %d", id) ||
          use.palette(a->palette.get(), "Offending Palette is attached to scene %d", id);
      break;
    }
    case kTagSound: use.check(o, slot_of(o), "Offending Sound is scene %d", id); break;
    case kTagString: {
      const FontObj* font = reinterpret_cast<const StringObj*>(o)->font.get();
      use.check(o, slot_of(o), "Offending String is scene %d", id) ||
          (font && use.check(font, font->slot, "Offending Font is attached to scene %d", id));
      break;
    }
    case kTagReel:
      // A reel that has been set up answers for itself; the plain slot test is for one without its
      // run-time state.
      if (s.reel) return reel_uses_slot(id, slot);
      use.check(o, slot_of(o), "Offender is reel scene %d", id);
      break;
    case kTagScene: {
      const auto* sc = reinterpret_cast<const SceneObj*>(o);
      use.scene_items(sc, false) || use.scene_items(sc->linked.get(), true) ||
          use.check(o, sc->slot, "Offending Scene is scene %d", id);
      break;
    }
    case kTagSprite: {
      const auto* sp = reinterpret_cast<const SpriteObj*>(o);
      if (use.check(o, sp->slot, "Offending Sprite is scene %d", id)) break;
      const SpriteFrame* frames = sp->frames.get();
      // Frames matter when the sprite itself comes from another slot: its record may be in one
      // media file and its pictures or motions in another.
      for (i32 i = 0; i < sp->frame_count && frames; ++i) {
        const ResObj* f = frames[i].object.get();
        if (use.motion(frames[i].motion.get(), "Offending Motion Sequence is attached to entry %d of scene %d", i)) break;
        if (f && f->tag == kTagImage && use.image(reinterpret_cast<const ImageObj*>(f), i, false, false)) break;
      }
      break;
    }
    default: break;
  }
  return use.offender();
}

// Null for the kinds not listed, reels among them; print_scene_list shows those as "Unknown".
const char* kind_name(const ResObj* o) {
  switch (o ? o->tag : 0) {
    case kTagImage:
    case kTagMovie:
    case kTagScene:
    case kTagSound:
    case kTagSprite:
    case kTagString: return o->name;
    default: return nullptr;
  }
}

}  // namespace
}  // namespace scene

void print_scene_list() {
  SceneModule* st = state();
  if (!st) return;
  Hold hold(st->list_access);
  gos::uprintf("\n");
  gos::uprintf(" Scene List Contents:\n");
  for (i32 id = 1; id <= st->highest; ++id) {
    const Scene& s = st->table[size_t(id)];
    if (s.state == kSceneFree) continue;
    const char* name = kind_name(s.object);
    // A name may fill its field without a terminator. The copy is one byte longer and zeroed, so
    // it can be printed as a string.
    char name_copy[kObjectNameSize + 1] = {};
    if (name) std::memcpy(name_copy, name, strnlen(name, kObjectNameSize));
    if (s.parent > 0)
      gos::uprintf(" %3d. %s (child of scene #%d)\n", id, name ? name_copy : "Unknown", s.parent);
    else
      gos::uprintf(" %3d. %s\n", id, name ? name_copy : "Unknown");
  }
  gos::uprintf(" End of Scene List\n\n");
}

// Returns 0 when the unload may go on. A negative slot gives -1, and without a running scene
// system nothing can be in use.
int _checkmediainuse(i32 slot) {
  SceneModule* st = state();
  if (slot < 0) return -1;
  if (!st) return 0;
  std::string offender;
  {
    // The lock is held for the search only and is released before the report, where
    // print_scene_list takes it again itself.
    Hold hold(st->list_access);
    for (i32 id = 1; id <= st->highest && offender.empty(); ++id) {
      const Scene& s = st->table[size_t(id)];
      if (s.state != kSceneFree) offender = scene_uses_slot(s, id, slot);
    }
    // Items the game added itself show their pictures as long as they live.
    if (const i32 item = offender.empty() ? dm_item_showing_slot(slot) : -1; item >= 0) {
      char line[96];
      std::snprintf(line, sizeof line, "Offending Image is shown by display item %d", item);
      offender = line;
    }
  }
  if (offender.empty()) return 0;
  gos::uprintf(" About to remove OVX file for resource in use:\n%s\n", offender.c_str());
  print_scene_list();
  ovx_sleepms(500);
  gos::gos_module_panic("ovx/scene/scene_build.cpp", __LINE__, "About to remove OVX file for resource in use");
  return -1;
}

}  // namespace ovx
