// The animation records that the scene reader gives cameras and lights (their tracks come with
// the key-track controllers): applied at the node's time after its update.
#pragma once

#include "base/types.h"

namespace e3d {

class Camera;
class Light;

struct CameraSettingsAnim {
  virtual ~CameraSettingsAnim() = default;
  virtual void Apply(Camera& camera, i32 time) = 0;
};

struct LightAnim {
  virtual ~LightAnim() = default;
  virtual void Apply(Light& light, i32 time) = 0;
};

}  // namespace e3d
