// The scene callback node: an invisible node of a scene file that calls a named callback of the
// world each time its effective alpha (which follows its parents' visibility animation) crosses
// one half, in either direction, so that an animated scene can signal points of its timeline.
#pragma once

#include <optional>
#include <string>

#include "engine3d/fx_base.h"

namespace e3d {

struct NamedCallback;

class SceneCallback : public CSphereGizmo {
 public:
  SceneCallback();
  const char* GetClassName() const override { return "SceneCallback"; }
  bool IsA(const char* name) const override;
  // Notes the visibility as it stands and looks the callback up.
  void Init() override;
  // Calls the callback when the visibility changed since the last update.
  i32 Update(float dt) override;
  // The name of the callback to call (the node's own name is Node's SetName).
  void SetCallbackName(const char* name);

  bool was_visible = false;
  std::optional<std::string> callback_name;
  // Found by the last successful look-up and held from then on; owned by the world's list.
  NamedCallback* callback = nullptr;

 protected:
  ~SceneCallback() override = default;

 private:
  NamedCallback* Lookup() const;
};

}  // namespace e3d
