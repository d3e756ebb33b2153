/*
 * Moves mesh vertices to the pose for a time, by bones, by weighted offsets or by blending whole
 * frame meshes. The skin and the frame animation first choose the frames that fit the time, then
 * overwrite positions in the mesh; the morpher adds to what is there, so it needs the base pose
 * put back before each call. Each way ends by setting mesh flags that tell what changed. Deformers
 * register a handle for their lifetime, and a list here can own those that nothing else holds.
 */
#include "engine3d/deformer.h"

#include <algorithm>

#include "engine3d/handles.h"
#include "engine3d/mesh.h"
#include "engine3d/world.h"

namespace e3d {

Deformer::Deformer() { handle_ = handle_new(HandleKind::Deformer, this); }
Deformer::~Deformer() { handle_free(handle_); }

Deformer* deformer_from_handle(u32 handle) { return static_cast<Deformer*>(handle_get(handle, HandleKind::Deformer)); }

namespace {
std::vector<std::shared_ptr<Deformer>>& kept() {
  static std::vector<std::shared_ptr<Deformer>> list;
  return list;
}
}  // namespace

void keep_deformer(std::shared_ptr<Deformer> deformer) {
  // A deformer already in the list is not added again, so one entry owns it until the list is
  // cleared.
  if (deformer && std::find(kept().begin(), kept().end(), deformer) == kept().end()) kept().push_back(std::move(deformer));
}
void free_kept_deformers() { kept().clear(); }

// ---- Skin ------------------------------------------------------------------------------------------

SkinDeformer::SkinDeformer() { Mat4SetIdentity(base_.data()); }

i32 SkinDeformer::FindBone(const std::string& name) {
  // The number is the name's place in names_. The map and the list grow together, so a number once
  // given stays valid for all frames.
  const auto [it, added] = name_index_.try_emplace(name, i32(names_.size()));
  if (added) names_.push_back(name);
  return it->second;
}

void SkinDeformer::AddFrame(i32 time) {
  frames_.push_back(SkinFrame{time, {}});
  current_ = frames_.size() - 1;
}

void SkinDeformer::SetBoneMatrix(i32 bone, const Matrix4& m) {
  if (current_ >= frames_.size() || bone < 0) return;
  auto& bones = frames_[current_].bones;
  // Inserting at the lower bound keeps the bones ascending, which this search relies on; a bone
  // set twice in a frame keeps the later matrix.
  const auto at = std::lower_bound(bones.begin(), bones.end(), bone, [](const auto& e, i32 b) { return e.first < b; });
  if (at != bones.end() && at->first == bone) at->second = m;
  else bones.insert(at, {bone, m});
}

void SkinDeformer::FindFrame(i32 t) {
  // Before the first frame current_ is left alone. After loading that is the frame added last,
  // since AddFrame makes each new frame current.
  if (frames_.empty() || frames_[0].time > t) return;
  size_t i = 0;
  while (i + 1 < frames_.size() && frames_[i + 1].time <= t) ++i;
  // The scan stops at the first later frame, so frames must have been added in rising time. With
  // times 0, 160 and 320, t = 200 chooses the second.
  current_ = i;
}

i32 SkinDeformer::GetFirstFrameTime() const {
  const i32 tpf = world().tpf;
  // Whole frames, rounded towards zero: 800 ticks at 160 per frame is frame 5. A tick rate of zero
  // or less gives 0 instead of a division.
  return frames_.empty() || tpf <= 0 ? 0 : frames_.front().time / tpf;
}

i32 SkinDeformer::GetLastFrameTime() const {
  const i32 tpf = world().tpf;
  return frames_.empty() || tpf <= 0 ? 0 : frames_.back().time / tpf;
}

void SkinDeformer::Apply(Mesh& mesh, i32 t) {
  FindFrame(t);
  const SkinFrame* frame = CurrentFrame();
  if (!frame || mesh.skin_weights.empty()) return;
  // Pointers into the current frame's matrices, looked up by bone number. They are rebuilt on
  // every call because the frame may have changed; bones without a matrix stay null.
  bone_matrix_.assign(names_.size(), nullptr);
  for (const auto& [bone, m] : frame->bones)
    if (size_t(bone) < bone_matrix_.size()) bone_matrix_[size_t(bone)] = m.data();

  const size_t vertex_count = mesh.vertices.size();
  auto store = [&](i32 vertex, const Point3& p) {
    if (vertex >= 0 && size_t(vertex) < vertex_count) mesh.vertices[size_t(vertex)] = p;
  };
  Point3 sum;
  i32 vertex = mesh.skin_weights.front().vertex;
  for (const SkinWeight& w : mesh.skin_weights) {
    // A new vertex number ends the run of the previous one, and its sum is written. Weights of one
    // vertex must therefore stand together: a second run would replace the result of the first.
    // The last run has no successor, hence the store after the loop.
    if (w.vertex != vertex) {
      store(vertex, sum);
      sum = Point3{};
      vertex = w.vertex;
    }
    // A negative bone number becomes a huge unsigned one and fails the same range test.
    const float* m = size_t(w.bone) < bone_matrix_.size() ? bone_matrix_[size_t(w.bone)] : nullptr;
    const Point3 p = m ? TransformPoint(m, w.offset) : w.offset;
    // Weights are used as given, without being scaled to a total of 1. Weights 0.75 and 0.25 on x
    // values 4 and 8 give 3 + 2 = 5.
    sum.Set(sum.x + w.weight * p.x, sum.y + w.weight * p.y, sum.z + w.weight * p.z);
  }
  store(vertex, sum);
  mesh.ComputeBounds();
  mesh.flags |= mesh_flag::kPositionsChanged;
}

// ---- Morpher ---------------------------------------------------------------------------------------

void MorphChannel::SetPointCount(i32 n) {
  const size_t count = n > 0 ? size_t(n) : 0;
  vertex_indices.assign(count, 0);
  offsets.assign(count, Point3{});
}

void MorphDeformer::SetChannelCount(i32 n, std::vector<std::unique_ptr<scene3d::Controller>>* dropped) {
  // The tracks are moved out before clear() destroys the channels that own them. Pointers got from
  // Channel() earlier do not outlive this call.
  if (dropped)
    for (MorphChannel& c : channels)
      if (c.weight_track) dropped->push_back(std::move(c.weight_track));
  channels.clear();
  channels.resize(n > 0 ? size_t(n) : 0);
}

void MorphDeformer::Apply(Mesh& mesh, i32 t) {
  const size_t vertex_count = mesh.vertices.size();
  for (MorphChannel& c : channels) {
    float w = c.weight;
    if (c.weight_track) c.weight_track->Evaluate(&w, t);
    for (size_t j = 0; j < c.vertex_indices.size(); ++j) {
      const i32 v = c.vertex_indices[j];
      if (v < 0 || size_t(v) >= vertex_count) continue;
      Point3& p = mesh.vertices[size_t(v)];
      const Point3& d = c.offsets[j];
      // Offsets add up when a vertex is named by several channels or twice in one. An offset of 4
      // at weight 0.5 moves it by 2.
      p.Set(p.x + w * d.x, p.y + w * d.y, p.z + w * d.z);
    }
  }
  mesh.flags |= mesh_flag::kPositionsChanged;
}

// ---- Per-frame mesh animation -----------------------------------------------------------------------

i32 MeshAnimDeformer::AddFrame(i32 time, Mesh* frame) {
  // The two lists run in parallel. Apply follows the frame pointers without a test, so none may be
  // null.
  times.push_back(time);
  frames.push_back(frame);
  return i32(frames.size());
}

namespace {

// Copies the frame's whole topology into the mesh: vertices, faces with their normals, material
// ids and both texture-coordinate sets.
void copy_topology(Mesh& mesh, const Mesh& frame, bool tex_counts) {
  mesh.vertices = frame.vertices;
  // Only ever shortens the list: a frame with more texture vertices than the mesh leaves the
  // mesh's own as they are.
  if (tex_counts && frame.tvertices.size() < mesh.tvertices.size()) mesh.tvertices.assign(frame.tvertices.size(), {});
  mesh.faces.resize(frame.faces.size());
  for (size_t i = 0; i < frame.faces.size(); ++i) {
    Face& d = mesh.faces[i];
    const Face& s = frame.faces[i];
    d.normal = s.normal;
    d.material_id = s.material_id;
    std::copy_n(s.corner_normal, 3, d.corner_normal);
    std::copy_n(&s.uv0[0][0], 6, &d.uv0[0][0]);
    std::copy_n(&s.uv1[0][0], 6, &d.uv1[0][0]);
    std::copy_n(s.vertex_index, 3, d.vertex_index);
  }
  mesh.flags |= mesh_flag::kNoArrays;
}

float lerp(float a, float b, float f) { return a + f * (b - a); }

}  // namespace

void MeshAnimDeformer::Apply(Mesh& mesh, i32 t) {
  const i32 n = i32(frames.size());
  if (n == 0) return;
  current = 0;
  for (i32 i = 1; i < n && times[size_t(i)] <= t; ++i) current = i;
  auto frame = [&](i32 i) -> const Mesh& { return *frames[size_t(i)]; };
  // The sources are the latest frames up to the current one that carry positions or texture
  // vertices, the targets the next frame where it carries them, else the source. If the middle one
  // of three frames has only texture vertices, positions there go from frame 0 to frame 2.
  position_source = tex_source = 0;
  for (i32 i = 0; i <= current; ++i) {
    if (!frame(i).vertices.empty()) position_source = i;
    if (!frame(i).tvertices.empty()) tex_source = i;
  }
  position_target = position_source;
  tex_target = tex_source;
  if (current + 1 < n) {
    if (!frame(current + 1).vertices.empty()) position_target = current + 1;
    if (!frame(current + 1).tvertices.empty()) tex_target = current + 1;
  }
  const i32 t0 = times[size_t(current)];
  // On the last frame both times are equal, which makes the blend factor 0. With times 100 and
  // 200, t = 150 gives 0.5.
  const i32 t1 = current + 1 < n ? times[size_t(current) + 1] : t0;

  // When both targets have a whole topology nothing is blended: vertices of two topologies need
  // not correspond, so the mesh takes the position target outright.
  if (frame(position_target).topology && frame(tex_target).topology) {
    copy_topology(mesh, frame(position_target), tex_target > 0);
  } else {
    // A source that is its own target is copied rather than left out: the mesh reaches the pose
    // of the last frame exactly, not whatever the last blend before it gave. Frame times that do
    // not rise (a hand-made file) blend nothing rather than divide by zero.
    const float b = t1 != t0 ? float(double(i64(t) - t0) / double(i64(t1) - t0)) : 0.0f;
    if (!frame(position_source).vertices.empty()) {
      const Mesh& s = frame(position_source);
      const Mesh& d = frame(position_target);
      // The shortest of the three lists bounds the loop, so frames of unequal size leave the
      // surplus vertices unmoved.
      const size_t nv = std::min({mesh.vertices.size(), s.vertices.size(), d.vertices.size()});
      for (size_t k = 0; k < nv; ++k)
        mesh.vertices[k].Set(lerp(s.vertices[k].x, d.vertices[k].x, b), lerp(s.vertices[k].y, d.vertices[k].y, b),
                             lerp(s.vertices[k].z, d.vertices[k].z, b));
      const size_t nf = std::min({mesh.faces.size(), s.faces.size(), d.faces.size()});
      for (size_t k = 0; k < nf; ++k) {
        // Normals come from the target unblended.
        mesh.faces[k].normal = d.faces[k].normal;
        std::copy_n(d.faces[k].corner_normal, 3, mesh.faces[k].corner_normal);
      }
      mesh.flags |= mesh_flag::kPositionsChanged | mesh_flag::kNormalsChanged;
    }
    // The texture vertices only tell that a frame has coordinates; the values blended are those
    // held in the faces.
    if (!frame(tex_source).tvertices.empty()) {
      const Mesh& s = frame(tex_source);
      const Mesh& d = frame(tex_target);
      const size_t nf = std::min({mesh.faces.size(), s.faces.size(), d.faces.size()});
      for (size_t k = 0; k < nf; ++k)
        for (int c = 0; c < 3; ++c)
          for (int a = 0; a < 2; ++a) {
            mesh.faces[k].uv0[c][a] = lerp(s.faces[k].uv0[c][a], d.faces[k].uv0[c][a], b);
            mesh.faces[k].uv1[c][a] = lerp(s.faces[k].uv1[c][a], d.faces[k].uv1[c][a], b);
          }
      mesh.flags |= mesh_flag::kTexCoordsChanged;
    }
  }
  mesh.ComputeBounds();
}

}  // namespace e3d
