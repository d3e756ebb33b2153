// The animation holders that scene files give nodes, cameras and lights: each owns the key tracks
// of its owner's animated values and applies them at the owner's time on every update.
#pragma once

#include <memory>

#include "engine3d/camera_anim.h"
#include "engine3d/node.h"
#include "scene3d/controllers.h"

namespace e3d {

// A node's transform controller and visibility track.
struct NodeTracks final : NodeAnim {
  // At the node's time: the local matrix from the transform, the alpha from the visibility track
  // (so the visibility callbacks fire when it crosses 0).
  void Apply(Node& node) override;
  // The transform controller completes itself from the node's matrix: a node animated only in
  // position keeps its rotation and scale.
  void InitFromMatrix(const Node& node);

  std::unique_ptr<scene3d::FloatController> visibility;
  std::unique_ptr<scene3d::PRSController> transform;
};

// The node's NodeTracks, made when it has none; null when the node's animation is of another kind.
NodeTracks* node_tracks(Node& node);

struct CameraTracks final : CameraSettingsAnim {
  // The near and far distances, the field of view (radians in the track) and the near and far
  // ranges, each from its track when it has one.
  void Apply(Camera& camera, i32 time) override;

  std::unique_ptr<scene3d::FloatController> hither, yon, fov, near_range, far_range;
};

struct LightTracks final : LightAnim {
  // The colour (also the node's, opaque), falloff, hotspot and attenuation range.
  void Apply(Light& light, i32 time) override;

  std::unique_ptr<scene3d::Point3Controller> colour;
  std::unique_ptr<scene3d::FloatController> falloff, hotspot, attenuation_start, attenuation_end;
};

}  // namespace e3d
