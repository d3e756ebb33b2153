// The animation keys of scene files: the transform animation of a node (a position, a rotation and
// a scale track), its visibility track, the float and point3 tracks of the current slot, their key
// lines and out-of-range rules, and the animated settings of cameras and lights.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/log.h"

#include "engine3d/anim_tracks.h"
#include "engine3d/ase_loader_state.h"

namespace e3d {
namespace {

using scene3d::AseKey;
using scene3d::AseReader;
using scene3d::Controller;
using scene3d::ControllerClass;
using scene3d::ValueKind;

// A track kept where it belongs or, when it has no place, kept by the load and dropped with it.
// An owner's earlier track of the same kind is kept by the load as well: a key controller may
// still name it.
template <class C>
C* place(AnimKeyState& a, std::unique_ptr<C>* slot, std::unique_ptr<C> track) {
  // The plain pointer is taken first, because both branches move the track away. It owns nothing:
  // the slot's owner or the load's dropped list keeps the track alive.
  C* raw = track.get();
  if (slot) {
    if (*slot) a.dropped.push_back(std::move(*slot));
    *slot = std::move(track);
  } else {
    a.dropped.push_back(std::move(track));
  }
  return raw;
}

// The cast is unchecked, so V must match what the controller's Kind() reports; track_key picks V
// inside a switch on that kind. release() hands the object over, so a single owner remains
// throughout.
template <class V>
std::unique_ptr<scene3d::ValueController<V>> typed(std::unique_ptr<Controller> c) {
  return std::unique_ptr<scene3d::ValueController<V>>(static_cast<scene3d::ValueController<V>*>(c.release()));
}

// Where a track goes: the first three name a part of the current transform controller, Slot means
// the float_slot or point3_slot that an earlier key such as the visibility track has set.
enum class Where { Position, Rotation, Scale, Slot };

// "*CONTROL_POS_TCB" and its kind: a new track of class C for the current transform controller's
// track of its kind, or for the current slot.
template <ControllerClass C, Where W>
void track_key(AseReader& r) {
  AnimKeyState& a = SceneLoader::of(r).anim;
  std::unique_ptr<Controller> made = scene3d::MakeController(C);
  // The choice below rests on the kind the new controller reports, which keeps the unchecked cast
  // in typed() right for the class that was made.
  const ValueKind kind = made->Kind();
  scene3d::PRSController* prs = a.prs;
  switch (kind) {
    case ValueKind::Float:
      // With no float slot set, the track goes to the load's dropped list but still becomes
      // key_controller, so its key lines are read as usual and not left in the file as stray
      // tokens.
      a.key_controller = place(a, W == Where::Slot ? a.float_slot : nullptr, typed<float>(std::move(made)));
      break;
    case ValueKind::Point3:
      // A position track outside a transform block has no prs and is dropped at the end of the
      // load; it doesn't fall back to point3_slot, which may belong to another owner.
      a.key_controller = place(a, W == Where::Position ? (prs ? &prs->position : nullptr) : a.point3_slot,
                               typed<scene3d::Point3>(std::move(made)));
      break;
    case ValueKind::Rot:
      a.key_controller = place(a, prs ? &prs->rotation : nullptr, typed<scene3d::Quat>(std::move(made)));
      break;
    case ValueKind::Scale:
      a.key_controller = place(a, prs ? &prs->scale : nullptr, typed<scene3d::ScaleValue>(std::move(made)));
      break;
    // A matrix controller has no place here: it is freed on return, and key_controller still names
    // the track before it.
    case ValueKind::Matrix:
      break;
  }
}

// Key lines: one key under its own key token, or a count and as many lines.
template <Where W>
void key_line_key(AseReader& r) {
  // Slot lines go to the track made last. Position, rotation and scale lines instead look up their
  // own part of the transform controller, so a position key still reaches the position track after
  // a rotation track has been opened.
  AnimKeyState& a = SceneLoader::of(r).anim;
  Controller* c = a.key_controller;
  if (W != Where::Slot) {
    c = nullptr;
    if (a.prs) {
      if (W == Where::Position) c = a.prs->position.get();
      if (W == Where::Rotation) c = a.prs->rotation.get();
      if (W == Where::Scale) c = a.prs->scale.get();
    }
  }
  // Without a track the line is left unread, since the layout of a key is known to its controller
  // alone.
  if (!c) return;
  // The file's verbose setting picks the layout: when on, this token carries one key; when off, it
  // carries a count with that many lines after it.
  if (SceneLoader::of(r).verbose) {
    c->ReadKey(r);
    return;
  }
  i32 count;
  if (read_values<"%d">(r, &count)) c->ReadKeys(r, count);
}

// The rule goes to the track made last, whatever its kind, so the line has to follow its own track
// key and come before the next one.
void out_of_range_key(AseReader& r) {
  if (Controller* c = SceneLoader::of(r).anim.key_controller) c->ReadOutOfRange(r);
}

// Opens a node's transform animation by setting a.prs, which later position, rotation and scale
// keys write through. It ends with the node's own controller, with none for a light's target, or
// with a spare one that is dropped after the load.
void tm_animation_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  AnimKeyState& a = s.anim;
  // The name is copied into a string because FindByName and the comparison below need text of
  // their own with a terminator, which a view doesn't promise.
  const std::optional<std::string_view> got = r.read_node_name();
  const std::string name = got ? std::string(*got) : std::string();
  Node* node = got ? s.root->FindByName(name.c_str()) : nullptr;
  NodeTracks* tracks = node ? node_tracks(*node) : nullptr;
  if (!tracks) {
    // A light's target is not animated; any other block of a node that isn't there is read into a
    // controller of no node.
    if (Light* l = s.current_light(); l && !node && name == std::string(l->Name()) + ".Target") {
      // For a light "Lamp" this is the block named "Lamp.Target". Clearing prs keeps a stray
      // transform key from reaching the controller of the block before.
      a.prs = nullptr;
      r.skip_rest_of_block();
      return;
    }
    // The spare controller lets the block's tracks and keys be read in the normal way. The dropped
    // list owns it, so the pointer in a.prs stays valid for the rest of the load.
    auto orphan = std::make_unique<scene3d::PRSController>();
    a.prs = orphan.get();
    a.dropped.push_back(std::move(orphan));
    return;
  }
  // A second block for the same node starts from an empty controller and takes the place of the
  // first; the two are not merged.
  a.prs = place(a, &tracks->transform, std::make_unique<scene3d::PRSController>());
}

// No track is made here: this points float_slot at the current object's visibility, and the next
// float track key fills it. point3_slot is cleared so that a point3 track in this block can't land
// with an earlier owner.
void visibility_track_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  NodeTracks* tracks = s.current ? node_tracks(*s.current) : nullptr;
  s.anim.float_slot = tracks ? &tracks->visibility : nullptr;
  s.anim.point3_slot = nullptr;
}

// A key of the setting's track, the track made at its first key.
template <class V>
void add_key(SceneLoader& s, std::unique_ptr<scene3d::ValueController<V>>& slot, const V& value) {
  if (!slot) {
    if constexpr (std::is_same_v<V, float>) slot = std::make_unique<scene3d::FloatLinearController>();
    else slot = std::make_unique<scene3d::Point3LinearController>();
  }
  // The key's time is the last time value the file gave, so that line has to come before the
  // settings it applies to.
  slot->InsertKey(settings_time(s.time_value), value);
}

void settings_animation_key(AseReader& r) {
  SceneLoader& s = SceneLoader::of(r);
  // From here until the brace at this depth closes, camera and light settings are read as keys of
  // tracks and not as plain values.
  s.animation_depth = r.block_depth();
  if (r.token_key() == AseKey::CAMERA_ANIMATION) {
    // Tracks that are already there are kept, so a second animation block adds its keys to those
    // of the first.
    if (Camera* c = s.current_camera(); c && !c->settings_anim) c->settings_anim = new CameraTracks;
  } else if (Light* l = s.current_light(); l && !l->light_anim) {
    l->light_anim = new LightTracks;
  }
}

}  // namespace

// Turns a file's time into a whole number. Converting a NaN or an out-of-range float to an integer
// is undefined in C++, so those cases are settled before the cast.
i32 settings_time(float t) {
  if (std::isnan(t)) return 0;
  // 2147483520 is the largest float below 2^31, so this float and those above it become
  // 2147483647.
  if (t >= 2147483520.0f) return std::numeric_limits<i32>::max();
  if (t <= -2147483648.0f) return std::numeric_limits<i32>::min();
  // The cast drops the fraction towards zero: 12.9 gives 12 and -12.9 gives -12.
  return static_cast<i32>(t);
}

// The answer tells the caller whether the colour was taken as a key. It is true inside an
// animation block even when there is no light to hold it, so the plain colour isn't overwritten by
// an animated one.
bool animated_light_colour(SceneLoader& s, const float* rgb) {
  // A depth of -1 means that no animation block is open.
  if (s.animation_depth == -1) return false;
  Light* l = s.current_light();
  if (auto* tracks = l ? dynamic_cast<LightTracks*>(l->light_anim) : nullptr)
    add_key(s, tracks->colour, scene3d::Point3{rgb[0], rgb[1], rgb[2]});
  return true;
}

// Inside an animation block this answers true even when it finds no track, for example for a
// light's hotspot while the current object is a camera. The value is then dropped and the plain
// setting stays as it was.
bool animated_setting(SceneLoader& s, AseKey key, float value) {
  if (s.animation_depth == -1) return false;
  Camera* c = s.current_camera();
  Light* l = s.current_light();
  auto* ct = c ? dynamic_cast<CameraTracks*>(c->settings_anim) : nullptr;
  auto* lt = l ? dynamic_cast<LightTracks*>(l->light_anim) : nullptr;
  std::unique_ptr<scene3d::FloatController>* slot = nullptr;
  switch (key) {
    case AseKey::CAMERA_NEAR: slot = ct ? &ct->near_range : nullptr; break;
    case AseKey::CAMERA_FAR: slot = ct ? &ct->far_range : nullptr; break;
    case AseKey::CAMERA_YON: slot = ct ? &ct->yon : nullptr; break;
    case AseKey::CAMERA_FOV: slot = ct ? &ct->fov : nullptr; break;
    case AseKey::LIGHT_HOTSPOT: slot = lt ? &lt->hotspot : nullptr; break;
    case AseKey::LIGHT_FALLOFF: slot = lt ? &lt->falloff : nullptr; break;
    case AseKey::LIGHT_ATTNSTART: slot = lt ? &lt->attenuation_start : nullptr; break;
    case AseKey::LIGHT_ATTNEND: slot = lt ? &lt->attenuation_end : nullptr; break;
    default: break;  // the near distance has no animated form
  }
  // The value goes in as read. A field of view therefore keeps the file's unit in its track, while
  // the plain setting is turned into degrees before it reaches the camera.
  if (slot) add_key(s, *slot, value);
  return true;
}

// Gives the node tracks their starting values from the nodes' matrices, so it has to run once
// those matrices are final. Nodes without tracks are passed over.
void finish_animations(SceneLoader& s) {
  auto init = [](Node* n) {
    if (auto* t = dynamic_cast<NodeTracks*>(n->anim)) t->InitFromMatrix(*n);
  };
  // A camera's target is made with the camera and isn't in the load's object list, so it needs
  // this pass of its own.
  for (Node* n : s.objects)
    if (Camera* cam = dynamic_cast<Camera*>(n); cam && cam->target) init(cam->target);
  for (Node* n : s.objects) init(n);
}

void add_animation_handlers(scene3d::AseHandlerTable& table) {
  using CC = ControllerClass;
  // Two sorts of rows work together: a track key makes a controller of a given class, and a
  // key-line row feeds one. The key-line rows differ just in where they look for it, because the
  // controller reads its own line layout. Colour tracks are point3 tracks.
  const scene3d::AseHandlerRow rows[] = {
      {AseKey::TM_ANIMATION, &tm_animation_key},
      {AseKey::NODE_VISIBILITY_TRACK, &visibility_track_key},
      {AseKey::CAMERA_ANIMATION, &settings_animation_key},
      {AseKey::LIGHT_ANIMATION, &settings_animation_key},
      {AseKey::CONTROL_OUT_OF_RANGE, &out_of_range_key},
      {AseKey::CONTROL_POS_TRACK, &track_key<CC::Point3Sample, Where::Position>},
      {AseKey::CONTROL_POS_LINEAR, &track_key<CC::Point3Linear, Where::Position>},
      {AseKey::CONTROL_POS_TCB, &track_key<CC::Point3TCB, Where::Position>},
      {AseKey::CONTROL_POS_TCB2, &track_key<CC::Point3TCB2, Where::Position>},
      {AseKey::CONTROL_POS_BEZIER, &track_key<CC::Point3Bezier, Where::Position>},
      {AseKey::CONTROL_ROT_TRACK, &track_key<CC::RotSample, Where::Rotation>},
      {AseKey::CONTROL_ROT_LINEAR, &track_key<CC::RotLinear, Where::Rotation>},
      {AseKey::CONTROL_ROT_TCB, &track_key<CC::RotTCB, Where::Rotation>},
      {AseKey::CONTROL_ROT_TCB2, &track_key<CC::RotTCB2, Where::Rotation>},
      {AseKey::CONTROL_ROT_BEZIER, &track_key<CC::RotBezier, Where::Rotation>},
      {AseKey::CONTROL_ROT_BEZIER2, &track_key<CC::RotBezier2, Where::Rotation>},
      {AseKey::CONTROL_SCALE_TRACK, &track_key<CC::ScaleSample, Where::Scale>},
      {AseKey::CONTROL_SCALE_LINEAR, &track_key<CC::ScaleLinear, Where::Scale>},
      {AseKey::CONTROL_SCALE_TCB, &track_key<CC::ScaleTCB, Where::Scale>},
      {AseKey::CONTROL_SCALE_TCB2, &track_key<CC::ScaleTCB2, Where::Scale>},
      {AseKey::CONTROL_SCALE_BEZIER, &track_key<CC::ScaleBezier, Where::Scale>},
      {AseKey::CONTROL_POINT3_SAMPLE, &track_key<CC::Point3Sample, Where::Slot>},
      {AseKey::CONTROL_POINT3_TCB, &track_key<CC::Point3TCB, Where::Slot>},
      {AseKey::CONTROL_POINT3_TCB2, &track_key<CC::Point3TCB2, Where::Slot>},
      {AseKey::CONTROL_POINT3_BEZIER, &track_key<CC::Point3Bezier, Where::Slot>},
      {AseKey::CONTROL_COLOR_BEZIER, &track_key<CC::Point3Bezier, Where::Slot>},
      {AseKey::CONTROL_FLOAT_SAMPLE, &track_key<CC::FloatSample, Where::Slot>},
      {AseKey::CONTROL_FLOAT_LINEAR, &track_key<CC::FloatLinear, Where::Slot>},
      {AseKey::CONTROL_FLOAT_TCB, &track_key<CC::FloatTCB, Where::Slot>},
      {AseKey::CONTROL_FLOAT_TCB2, &track_key<CC::FloatTCB2, Where::Slot>},
      {AseKey::CONTROL_FLOAT_BEZIER, &track_key<CC::FloatBezier, Where::Slot>},
      {AseKey::CONTROL_POS_SAMPLE, &key_line_key<Where::Position>},
      {AseKey::CONTROL_POS_KEY, &key_line_key<Where::Position>},
      {AseKey::CONTROL_TCB_POS_KEY, &key_line_key<Where::Position>},
      {AseKey::CONTROL_BEZIER_POS_KEY, &key_line_key<Where::Position>},
      {AseKey::CONTROL_ROT_SAMPLE, &key_line_key<Where::Rotation>},
      {AseKey::CONTROL_ROT_KEY, &key_line_key<Where::Rotation>},
      {AseKey::CONTROL_TCB_ROT_KEY, &key_line_key<Where::Rotation>},
      {AseKey::CONTROL_SCALE_SAMPLE, &key_line_key<Where::Scale>},
      {AseKey::CONTROL_SCALE_KEY, &key_line_key<Where::Scale>},
      {AseKey::CONTROL_TCB_SCALE_KEY, &key_line_key<Where::Scale>},
      {AseKey::CONTROL_BEZIER_SCALE_KEY, &key_line_key<Where::Scale>},
      {AseKey::CONTROL_POINT3_KEY, &key_line_key<Where::Slot>},
      {AseKey::CONTROL_FLOAT_KEY, &key_line_key<Where::Slot>},
      {AseKey::CONTROL_TCB_POINT3_KEY, &key_line_key<Where::Slot>},
      {AseKey::CONTROL_TCB_FLOAT_KEY, &key_line_key<Where::Slot>},
      {AseKey::CONTROL_BEZIER_POINT3_KEY, &key_line_key<Where::Slot>},
      {AseKey::CONTROL_BEZIER_FLOAT_KEY, &key_line_key<Where::Slot>},
  };
  std::string error;
  // A refused table is logged and the load goes on.
  if (!table.add(rows, &error)) base::debug_printf("3d: animation keys: %s\n", error.c_str());
}

}  // namespace e3d
