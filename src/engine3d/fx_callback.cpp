/*
 * Watches the node's effective alpha and calls a named world callback when it crosses one half.
 * Init runs inside the first base update and notes the current side, so that update finds no
 * crossing.
 */
#include "engine3d/fx_callback.h"

#include <cstring>

#include "engine3d/world.h"

namespace e3d {

SceneCallback::SceneCallback() { Node::SetName("Unnamed %s", "SceneCallback"); }

bool SceneCallback::IsA(const char* name) const {
  return (name && std::strcmp(name, "SceneCallback") == 0) || CSphereGizmo::IsA(name);
}

void SceneCallback::SetCallbackName(const char* name) {
  if (name) callback_name = name;
  else callback_name.reset();
}

NamedCallback* SceneCallback::Lookup() const {
  if (!callback_name) return nullptr;
  const PtrList& list = world().named_callbacks;
  for (i32 i = 0; i < list.Count(); ++i) {
    NamedCallback* c = list.Get<NamedCallback>(i);
    if (c->name == *callback_name) return c;
  }
  return nullptr;
}

void SceneCallback::Init() {
  // Exactly 0.5 counts as not visible.
  was_visible = GetAlpha() > 0.5f;
  callback = Lookup();
}

i32 SceneCallback::Update(float dt) {
  const i32 visibility = CSphereGizmo::Update(dt);
  const bool visible = GetAlpha() > 0.5f;
  if (visible != was_visible) {
    // A name the world did not know yet is looked up again at every crossing.
    if (!callback) callback = Lookup();
    if (callback && callback->function) callback->function(callback->user);
  }
  // Stored after the call, so was_visible still holds the old side while the callback runs.
  was_visible = visible;
  return visibility;
}

}  // namespace e3d
