/*
 * Turns the game's named parameters and type names into calls on the firework and flame effects. A
 * parameter arrives as a number and a size; the size is checked against what the name expects
 * before the number is used as a game address or a node handle. Setting and reading pick the
 * effect's class by its exact class name and then hand over to that class's own function. An
 * effect belongs to the scene root it was created under, so callers hold a borrowed pointer.
 */
#include "engine3d/fx_api.h"

#include <bit>
#include <cstring>
#include <string>

#include "base/guest_memory.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_flame.h"
#include "engine3d/mesh.h"
#include "engine3d/scene3d.h"

namespace e3d {
namespace {

// A parameter's value as the game passed it: `size` bytes at a game address.
struct Value {
  // For parameters that name a node this is the handle itself and is never read through.
  u32 address;
  u32 size;

  // The i-th float from the address. It does not look at `size`, so callers must have checked that
  // first.
  float f(int i) const { return guest::load<float>(address + 4 * u32(i)); }
  Point3 point() const { return {f(0), f(1), f(2)}; }
  // A text whose size is its length plus 1, or nothing.
  bool text(const char* wanted) const {
    const size_t n = std::strlen(wanted);
    // The size must count the ending NUL: "Stop" matches only with size 5. Testing it first means
    // that a wrong size reads no game memory.
    if (size != n + 1 || !address) return false;
    return guest::read_string(address, n + 1) == wanted;
  }
  Node* node() const { return node_from_handle(address); }
};

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Replaces only the position; the matrix's rotation and scale stay.
void set_translation(Node* n, const Point3& p) { n->local[12] = p.x, n->local[13] = p.y, n->local[14] = p.z; }

// A node's box (its mesh's, else its own) with both corners in world space.
void world_box(Node* n, float* box) {
  // Six floats: the low corner, then the high one.
  const float* b = n->mesh ? n->mesh->box : n->own_box;
  float m[16];
  n->GetWorldMatrix(m);
  const Point3 lo = TransformPoint(m, Point3{b[0], b[1], b[2]}), hi = TransformPoint(m, Point3{b[3], b[4], b[5]});
  const float out[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  std::memcpy(box, out, sizeof out);
}

void set_fireworks(fxFireworks* fw, const char* name, const Value& v) {
  if (is(name, "Type")) {
    if (v.text("Ball")) fw->type = fxFireworks::kBall;
    else if (v.text("Ring")) fw->type = fxFireworks::kRing;
    else if (v.text("Fountain")) fw->type = fxFireworks::kFountain;
  } else if (is(name, "BlastRadius")) {
    // Both fields take the value; reading the parameter back uses blast_radius.
    if (v.size == 4) fw->radius = fw->blast_radius = v.f(0);
  } else if (is(name, "ParticleSize")) {
    if (v.size == 4) fw->spark_size = v.f(0);
  } else if (is(name, "RocketTime")) {
    if (v.size == 4) fw->rocket_time_setting = v.f(0);
  } else if (is(name, "BlastZoneBox")) {
    if (v.size == 24) {
      float box[6];
      for (int i = 0; i < 6; ++i) box[i] = v.f(i);
      fw->SetBlastZone(box);
    }
  } else if (is(name, "BlastZoneObject")) {
    // The box is taken once, at the time of the call. A node that moves later does not carry the
    // blast zone along.
    if (Node* n = v.size == 4 ? v.node() : nullptr) {
      float box[6];
      world_box(n, box);
      fw->SetBlastZone(box);
    }
  } else if (is(name, "StartColour")) {
    if (v.size == 12) fw->SetStartColour(v.f(0), v.f(1), v.f(2), 0.99f);
  } else if (is(name, "EndColour")) {
    if (v.size == 12) fw->SetEndColour(v.f(0), v.f(1), v.f(2), 0.99f);
  } else if (is(name, "Translation")) {
    if (v.size == 12) set_translation(fw, v.point());
  } else if (is(name, "Command")) {
    if (v.text("PlayOnce")) fw->PlayOnce();
    else if (v.text("PlayLooping")) fw->PlayLooping();
    else if (v.text("Stop")) fw->Stop();
  }
}

// Floats are handed over as their bit pattern, so 1.0 comes out as 0x3F800000, while Status is a
// plain integer. False means an unknown name, and the caller then writes nothing.
bool get_fireworks(fxFireworks* fw, const char* name, u32* bits) {
  if (is(name, "BlastRadius")) *bits = std::bit_cast<u32>(fw->blast_radius);
  else if (is(name, "ParticleSize")) *bits = std::bit_cast<u32>(fw->spark_size);
  else if (is(name, "Status")) *bits = u32(fw->Status());
  else return false;
  return true;
}

void set_flame(fxFlame* fl, const char* name, const Value& v) {
  if (is(name, "FlameSize")) {
    if (v.size != 4) return;
    const float size = v.f(0);
    // A burning flame eases to the new size over 50 updates.
    if (fl->running) {
      fl->target_size = size;
      // From 10 to 20 the step is 0.2, which covers the difference of 10 in 50 steps.
      fl->size_step = (size - fl->size) * 0.02f;
    } else {
      fl->size = size;
    }
  } else if (is(name, "FlameColour")) {
    if (v.size == 16) fl->SetFlameColour(v.f(0), v.f(1), v.f(2), v.f(3));
  } else if (is(name, "TipColour")) {
    if (v.size == 16) fl->SetTipColour(v.f(0), v.f(1), v.f(2), v.f(3));
  } else if (is(name, "Translation")) {
    if (v.size == 12) set_translation(fl, v.point());
  } else if (is(name, "MoveToObjectPivot")) {
    // Copies the position relative to the node's own parent, not the world position, so the flame
    // lands on the pivot when both hang under the same transform.
    if (Node* n = v.size == 4 ? v.node() : nullptr) set_translation(fl, Point3{n->local[12], n->local[13], n->local[14]});
  } else if (is(name, "Command")) {
    if (v.text("PlayOnce") || v.text("PlayLooping")) fl->Start();
    else if (v.text("Stop")) fl->Stop();
  }
}

bool get_flame(fxFlame* fl, const char* name, u32* bits) {
  // While a flame eases this is the size reached so far, not the one asked for.
  if (is(name, "FlameSize")) *bits = std::bit_cast<u32>(fl->size);
  else if (is(name, "Status")) *bits = fl->running ? 1u : 0u;
  else return false;
  return true;
}

}  // namespace

Node* fx_Create(Scene3D* scene, const char* type_name) {
  if (!scene || !scene->root || !type_name) return nullptr;
  Node* effect = nullptr;
  if (is(type_name, "FX_Fireworks")) {
    auto* fw = new fxFireworks;
    fw->Stop();
    effect = fw;
  } else if (is(type_name, "FX_Flame")) {
    auto* fl = new fxFlame;
    fl->Stop();
    effect = fl;
  }
  if (!effect) return nullptr;
  scene->root->AddChild(effect);
  // The order matters: the child link must hold its reference before the creator's is given up, or
  // the effect would be deleted here.
  effect->Release();  // the root's reference keeps it
  return effect;
}

Node* fx_IsType(Node* effect, const char* type_name) {
  if (!effect || !type_name) return nullptr;
  // IsA also accepts classes derived from the effect, whereas the functions below compare the
  // exact class name.
  if (is(type_name, "FX_Fireworks")) return effect->IsA("fxFireworks") ? effect : nullptr;
  if (is(type_name, "FX_Flame")) return effect->IsA("fxFlame") ? effect : nullptr;
  return nullptr;
}

void fx_Destroy(Node* effect) {
  if (!effect) return;
  const char* kind = effect->GetClassName();
  // The exact name is what makes the downcast valid; a node of another class returns before
  // Destroy.
  if (is(kind, "fxFireworks")) static_cast<fxFireworks*>(effect)->Stop();
  else if (is(kind, "fxFlame")) static_cast<fxFlame*>(effect)->Stop();
  else return;
  // Ended now, whatever else holds it: the handle the game has is the only one it may use. From the
  // effect's own callback it is deleted once that has returned.
  effect->Destroy();
}

void fx_SetParam(Node* effect, const char* name, u32 value, u32 size) {
  if (!effect || !name) return;
  const Value v{value, size};
  // A node that is neither effect falls through both tests and is left unchanged.
  if (is(effect->GetClassName(), "fxFireworks")) set_fireworks(static_cast<fxFireworks*>(effect), name, v);
  else if (is(effect->GetClassName(), "fxFlame")) set_flame(static_cast<fxFlame*>(effect), name, v);
}

void fx_GetParam(Node* effect, const char* name, u32 out, u32 size) {
  // All readable parameters are 4 bytes wide, so one size test serves them all.
  if (!effect || !name || size != 4) return;
  u32 bits = 0;
  bool known = false;
  if (is(effect->GetClassName(), "fxFireworks")) known = get_fireworks(static_cast<fxFireworks*>(effect), name, &bits);
  else if (is(effect->GetClassName(), "fxFlame")) known = get_flame(static_cast<fxFlame*>(effect), name, &bits);
  if (known) guest::store<u32>(out, bits);
}

}  // namespace e3d
