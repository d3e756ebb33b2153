// The effect classes' part of the world's walk over a freshly loaded tree.
#include <strings.h>

#include <cstring>

#include "engine3d/fx_arcs.h"
#include "engine3d/fx_base.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_flame.h"
#include "engine3d/fx_glow.h"
#include "engine3d/fx_wind.h"
#include "engine3d/light.h"
#include "engine3d/world.h"

namespace e3d {
namespace {

bool named(const Node* node, const char* prefix) { return strncasecmp(node->Name(), prefix, std::strlen(prefix)) == 0; }

// A "Sun" light carries a lens flare with ten elements and some glare, in the light's colour.
void add_sun_flare(Light* light) {
  auto* flare = new fxLensFlare;
  flare->element_count = 10;
  flare->glare = 0.5f;
  light->CopyTo(flare);
  // The copy brings the light's flags: the flare stays out of the passes and of rays all the same.
  flare->flags |= node_flag::kNoRender | node_flag::kNoRayCast;
  flare->anim = nullptr;
  std::memcpy(flare->flare_colour, light->light_colour, sizeof flare->flare_colour);
  light->AddChild(flare);
  Mat4SetIdentity(flare->local);
  flare->Release();
}

// Stars along the outline of the node's mesh, from a child that shares the mesh.
void add_star_glow(Node* node) {
  auto* glow = new fxStarGlow;
  node->SetName("_StarGlow_");
  glow->SetName("StarGlow");
  glow->mesh = node->mesh;
  glow->SetUp(50);
  glow->flags |= node_flag::kNoRayCast;
  node->AddChild(glow);
  Mat4SetIdentity(glow->local);
  glow->Release();
}

// The effect takes the node's place (and its children), then sets itself up there.
template <class Effect>
Node* replaced(Node* node, Effect* effect, i32 n) {
  replace_node(node, effect);
  effect->Init(n);
  return effect;
}

}  // namespace

Node* effect_walk_node(Node* node) {
  // The effects this walk hangs under a node are not visited as nodes of the file (a star glow is
  // named "StarGlow" itself).
  if (node->IsA("fxLensFlare") || node->IsA("fxStarGlow")) return node;
  if (named(node, "Sun")) {
    if (node->IsA("Light")) add_sun_flare(static_cast<Light*>(node));
    return node;
  }
  if (named(node, "Flame")) {
    if (node->IsA("fxFlame")) {
      static_cast<fxFlame*>(node)->Init();
      return node;
    }
    auto* flame = new fxFlame;
    replace_node(node, flame);
    flame->Configure(25, 0.1f, 2.0f);
    return flame;
  }
  if (named(node, "StarGlow")) {
    add_star_glow(node);
    return node;
  }
  if (node->IsA("fxFireworks")) {
    static_cast<fxFireworks*>(node)->Init();
    return node;
  }
  if (node->IsA("EffWind")) {
    static_cast<EffWind*>(node)->Init();
    register_effector(node);
    return node;
  }
  // Nodes named for an arc effect are replaced by it, set up for so many arcs, puffs or points.
  if (named(node, "Lightning")) return replaced(node, new fxLightning, 3);
  if (named(node, "Tornado")) return replaced(node, new fxTornado, 50);
  if (named(node, "Plasma")) return replaced(node, new fxPlasma, 20);
  if (named(node, "Electric")) return replaced(node, new fxElectric, 16);
  return nullptr;
}

}  // namespace e3d
