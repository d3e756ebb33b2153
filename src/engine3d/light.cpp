/*
 * Keeps a light in the world's list from construction to destruction and turns its fields and
 * world matrix into fixed-function OpenGL state. Update runs the node's own update, then lays the
 * animation over the fields that apply_gl_light reads. When a light is removed, its place in the
 * list serves as its OpenGL light number.
 */
#include "engine3d/light.h"

#include <GL/gl.h>

#include <cstring>

#include "engine3d/camera_anim.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/runengine.h"
#include "engine3d/world.h"

namespace e3d {

Light::Light() {
  flags |= node_flag::kNoRender | node_flag::kNoRayCast;
  mesh = MakeMarkerMesh();
  // Last: a light whose making fails part way (out of memory) is in no list of the world.
  World3D& w = world();
  w.lights.Push(this);
}

Light::~Light() {
  delete light_anim;
  delete projector_map;
  const i32 index = world().lights.Remove(this);
  if (index >= 0 && index < 8 && runengine_Draws3D()) glDisable(GLenum(GL_LIGHT0 + index));
}

bool Light::IsA(const char* name) const { return (name && std::strcmp(name, "Light") == 0) || Node::IsA(name); }

i32 Light::Update(float dt) {
  const i32 v = Node::Update(dt);
  if (light_anim) light_anim->Apply(*this, NodeTime());
  return v;
}

void apply_gl_light(const Light& light, int index) {
  const GLenum id = GLenum(GL_LIGHT0 + index);
  if (!light.enabled || light.projector_map) {
    glDisable(id);
    return;
  }
  float m[16];
  light.GetWorldMatrix(m);
  if (light.type == kDirectional) {
    // OpenGL transforms this by the current modelview matrix, so the view must be loaded first; w
    // = 0 marks a direction.
    const float position[4] = {m[8], m[9], m[10], 0.0f};
    glLightfv(id, GL_POSITION, position);
    glLightfv(id, GL_SPOT_DIRECTION, position);
  } else {
    const float position[4] = {m[12], m[13], m[14], 1.0f};
    glLightfv(id, GL_POSITION, position);
  }
  glLightfv(id, GL_DIFFUSE, light.light_colour);
  glLightf(id, GL_CONSTANT_ATTENUATION, light.GetConstantAttenuation());
  glLightf(id, GL_LINEAR_ATTENUATION, light.GetLinearAttenuation());
  glLightf(id, GL_QUADRATIC_ATTENUATION, light.GetQuadraticAttenuation());
  if (light.type == kSpot) {
    const float direction[3] = {-m[8], -m[9], -m[10]};
    glLightfv(id, GL_SPOT_DIRECTION, direction);
    // Hotspot 30 in falloff 60 gives exponent 64.
    glLightf(id, GL_SPOT_EXPONENT, light.falloff != 0.0f ? light.hotspot / light.falloff * 128.0f : 0.0f);
    const float cutoff = light.falloff * 0.5f;
    // OpenGL takes a cutoff of 0 to 90, or exactly 180: falloff 60 gives 30, while 200 gives 100
    // and so 180, no cone.
    glLightf(id, GL_SPOT_CUTOFF, cutoff > 90.0f ? 180.0f : cutoff);
  }
  glEnable(id);
}

}  // namespace e3d
