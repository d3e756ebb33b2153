// The camera node (class "Camera"): its world matrix gives eye and orientation, its fields the
// near and far distances and the fields of view. Every camera owns a "Camera Target" node.
#pragma once

#include "engine3d/camera_anim.h"
#include "engine3d/node.h"

namespace e3d {


class Camera : public Node {
 public:
  Camera();
  const char* GetClassName() const override { return "Camera"; }
  bool IsA(const char* name) const override;
  i32 Update(float dt) override;

  void SetFov(float horizontal_degrees);
  void UpdateVerticalFov();
  void PlaceTarget();
  void UpdateAngles();

  Node* target = nullptr;
  CameraSettingsAnim* settings_anim = nullptr;  // set by the scene reader
  float near_range = 0, far_range = 0;
  float near_distance = 4, far_distance = 10000;
  float fov_h = 45, fov_v = 45;
  float yaw = 0, pitch = 0, target_distance = 160;
  bool target_placed = false;
  bool updated_this_frame = false;

 protected:
  ~Camera() override;
};

}  // namespace e3d
