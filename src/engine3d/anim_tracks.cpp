/*
 * Moves the animated values of nodes, cameras and lights to a given time by evaluating the tracks
 * they have. Each value is handed to its track as it stands now, so a missing track leaves it
 * alone. Nodes take the time from themselves, while cameras and lights are given it by the caller.
 */
#include "engine3d/anim_tracks.h"

#include "engine3d/camera.h"
#include "engine3d/light.h"

namespace e3d {
namespace {

// The track's value at t; `value` as it was when the track is absent or has no key.
void apply(const std::unique_ptr<scene3d::FloatController>& track, float* value, i32 t) {
  if (track) track->Evaluate(value, t);
}

}  // namespace

void NodeTracks::Apply(Node& node) {
  const i32 t = node.NodeTime();
  if (transform) transform->Evaluate(node.local, t);
  if (visibility) {
    float a = node.alpha;
    visibility->Evaluate(&a, t);
    // Goes through SetAlpha, not the field, so that visibility callbacks can fire.
    node.SetAlpha(a);
  }
}

void NodeTracks::InitFromMatrix(const Node& node) {
  if (transform) transform->EnsureKey(node.local);
}

NodeTracks* node_tracks(Node& node) {
  if (!node.anim) node.anim = new NodeTracks;
  // An animation of another kind is kept, and the cast then gives null.
  return dynamic_cast<NodeTracks*>(node.anim);
}

void CameraTracks::Apply(Camera& camera, i32 t) {
  apply(hither, &camera.near_distance, t);
  apply(yon, &camera.far_distance, t);
  if (fov) {
    // The track holds radians; the camera keeps degrees.
    float radians = camera.fov_h / 57.29578f;
    fov->Evaluate(&radians, t);
    // Back to degrees: a track value of 1.0 sets about 57.3.
    camera.SetFov(radians * 57.29578f);
  }
  apply(near_range, &camera.near_range, t);
  apply(far_range, &camera.far_range, t);
}

void LightTracks::Apply(Light& light, i32 t) {
  if (colour) {
    scene3d::Point3 c{light.light_colour[0], light.light_colour[1], light.light_colour[2]};
    colour->Evaluate(&c, t);
    // The track has no alpha, so the fourth component is set to 1.
    const float rgba[4] = {c.x, c.y, c.z, 1.0f};
    for (int k = 0; k < 4; ++k) light.light_colour[k] = light.colour[k] = rgba[k];
  }
  apply(falloff, &light.falloff, t);
  apply(hotspot, &light.hotspot, t);
  apply(attenuation_start, &light.attenuation_start, t);
  apply(attenuation_end, &light.attenuation_end, t);
}

}  // namespace e3d
