// The effect classes' part of the world's walk over a freshly loaded tree.
#include "engine3d/fx_base.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_wind.h"

namespace e3d {

Node* effect_walk_node(Node* node) {
  if (node->IsA("fxFireworks")) {
    static_cast<fxFireworks*>(node)->Init();
    return node;
  }
  if (node->IsA("EffWind")) {
    static_cast<EffWind*>(node)->Init();
    register_effector(node);
    return node;
  }
  return nullptr;
}

}  // namespace e3d
