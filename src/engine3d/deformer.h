// Mesh deformers: what moves a mesh's vertices as time advances. A mesh has at most one deformer
// in its deformer slot (a skin, or a per-frame mesh animation), applied by the node's update, and
// any number of morphers, applied by Mesh::ApplyTime on top of the restored base pose. Times are
// ticks. Every deformer has a handle for the game (the interface reads and swaps deformer slots).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/types.h"
#include "engine3d/math3d.h"
#include "scene3d/controllers.h"

namespace e3d {

class Mesh;

class Deformer : public std::enable_shared_from_this<Deformer> {
 public:
  Deformer();
  virtual ~Deformer();
  Deformer(const Deformer&) = delete;
  Deformer& operator=(const Deformer&) = delete;

  virtual void Apply(Mesh& mesh, i32 t) = 0;
  u32 Handle() const { return handle_; }

 private:
  u32 handle_ = 0;
};

// A deformer handed to the game, or null for a handle that names none.
Deformer* deformer_from_handle(u32 handle);
// A deformer the game holds that no mesh holds (a skin read on its own): kept, so that its handle
// stays good, until free_kept_deformers (world shut-down).
void keep_deformer(std::shared_ptr<Deformer> deformer);
void free_kept_deformers();

using Matrix4 = std::array<float, 16>;

// A vertex's share of one bone: the vertex in the bone's space and the weight of the result.
// A skinned mesh holds the weights of each vertex one after the other.
struct SkinWeight {
  i32 vertex;
  i32 bone;
  Point3 offset;
  float weight;
};

// The bones' matrices at one time. A frame names only the bones its file gave, so a file cannot
// make every frame as large as the bone list.
struct SkinFrame {
  i32 time = 0;
  std::vector<std::pair<i32, Matrix4>> bones;  // by bone number, ascending
};

class SkinDeformer final : public Deformer {
 public:
  SkinDeformer();

  // Each vertex with weights becomes the weighted sum of its offsets carried by the bones of the
  // frame current at t; vertices without weights stay where they are. A bone the frame gives no
  // matrix carries its offsets unmoved.
  void Apply(Mesh& mesh, i32 t) override;

  // The bone's number; a name not yet known is added (names compare exactly).
  i32 FindBone(const std::string& name);
  // A new frame, which becomes current.
  void AddFrame(i32 time);
  // The bone's matrix in the current frame (nothing without one).
  void SetBoneMatrix(i32 bone, const Matrix4& m);
  // The last frame whose time is not after t; before the first frame the current one stays.
  void FindFrame(i32 t);
  // Times of the first and last frame in frames (ticks / ticks per frame); 0 without frames.
  i32 GetFirstFrameTime() const;
  i32 GetLastFrameTime() const;
  const Matrix4& GetBaseMatrix() const { return base_; }
  void SetBaseMatrix(const Matrix4& m) { base_ = m; }

  const SkinFrame* CurrentFrame() const { return current_ < frames_.size() ? &frames_[current_] : nullptr; }
  size_t FrameCount() const { return frames_.size(); }
  const std::vector<std::string>& BoneNames() const { return names_; }

 private:
  std::vector<SkinFrame> frames_;
  size_t current_ = 0;
  std::vector<std::string> names_;
  std::unordered_map<std::string, i32> name_index_;
  Matrix4 base_;
  std::vector<const float*> bone_matrix_;  // Apply's scratch: the current frame's matrix of each bone
};

// One morph target: vertices pulled by offsets, by a weight constant or animated.
struct MorphChannel {
  void SetName(std::string_view text) { name = text; }
  // n points, all (vertex 0, offset 0), in place of the earlier ones.
  void SetPointCount(i32 n);

  std::unique_ptr<scene3d::FloatController> weight_track;
  float weight = 0;  // used when there is no track
  std::vector<i32> vertex_indices;
  std::vector<Point3> offsets;
  std::string name;
};

class MorphDeformer final : public Deformer {
 public:
  // Adds each channel's weighted offsets to its vertices, channel by channel.
  void Apply(Mesh& mesh, i32 t) override;
  // n fresh channels in place of the earlier ones; their tracks go to `dropped` when given (a
  // scene load's key lines may still name them).
  void SetChannelCount(i32 n, std::vector<std::unique_ptr<scene3d::Controller>>* dropped = nullptr);
  MorphChannel* Channel(i32 i) { return i >= 0 && size_t(i) < channels.size() ? &channels[size_t(i)] : nullptr; }

  std::vector<MorphChannel> channels;
  i32 current_channel = 0;  // the channel the scene file's channel keys act on
};

// Frames of a mesh: each time has a frame mesh with the positions, texture vertices or whole
// topology the file gave; between two frames positions and texture coordinates are blended.
// The frame meshes belong to the world's mesh list, not to the deformer.
class MeshAnimDeformer final : public Deformer {
 public:
  void Apply(Mesh& mesh, i32 t) override;
  // The new frame count.
  i32 AddFrame(i32 time, Mesh* frame);

  std::vector<i32> times;
  std::vector<Mesh*> frames;
  // The frame choice of the last Apply.
  i32 position_source = 0, position_target = 0, tex_source = 0, tex_target = 0, current = 0;
};

}  // namespace e3d
