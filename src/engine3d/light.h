// The light node (class "Light"): its world matrix places and aims it; its fields give type,
// colour, cone and attenuation. Lights enter the world's light list; the render pass programs the
// first eight as OpenGL lights.
#pragma once

#include "engine3d/camera_anim.h"
#include "engine3d/node.h"

namespace e3d {

class TextureMap;

enum LightType : i32 { kDirectional = 0, kOmni = 1, kSpot = 2 };

class Light : public Node {
 public:
  Light();
  const char* GetClassName() const override { return "Light"; }
  bool IsA(const char* name) const override;
  i32 Update(float dt) override;
  // A lamp never darkens a planar shadow.
  void RenderShadowCaster() override {}

  float GetConstantAttenuation() const { return 1.0f; }
  float GetLinearAttenuation() const { return 0.0f; }
  float GetQuadraticAttenuation() const { return attenuation_end != 0.0f ? 0.0625f / attenuation_end : 0.0f; }

  LightAnim* light_anim = nullptr;  // set by the scene reader
  float light_colour[4] = {1, 1, 1, 1};
  i32 type = kDirectional;
  float attenuation_start = 0, attenuation_end = 0;
  float extra = 1, extra2[2] = {};
  float hotspot = 0, falloff = 0;
  bool enabled = true;
  TextureMap* projector_map = nullptr;
  bool projector = false;

 protected:
  ~Light() override;
};

// Programs OpenGL light GL_LIGHT0 + index from the light.
void apply_gl_light(const Light& light, int index);

}  // namespace e3d
