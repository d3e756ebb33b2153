// The triangle geometry of a node: vertices, faces with per-corner normals and texture coordinates,
// optional vertex colours, the material id, bounds, and the drawing arrays that make an opaque mesh
// a few glDrawElements calls (corners welded into array vertices, triangles grouped by sub-material
// and cut into strips). Meshes enter the world's mesh list when made; the world deletes them at
// shut-down, a node only points at its mesh.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "base/types.h"
#include "engine3d/containers.h"
#include "engine3d/deformer.h"
#include "engine3d/math3d.h"
#include "engine3d/polygon_buffer.h"

namespace e3d {

class Light;
class Material;
class Node;

// One triangle. Index fields hold the file's values as 16 bits; users check them against their
// arrays (a hostile file may name any vertex).
struct Face {
  Point3 normal;
  Point3 corner_normal[3];
  float uv0[3][2] = {};  // texture coordinates of unit 0, u and v per corner
  float uv1[3][2] = {};  // second mapping
  u16 colour_index[3] = {};
  u16 vertex_index[3] = {};
  u16 tvertex_index[3] = {};
  i32 material_id = 0;  // sub-material of the face
  u32 smoothing = 0;    // smoothing groups 1..32 as bits 0..31
  i32 neighbour_face[3] = {-1, -1, -1};
  i32 neighbour_edge[3] = {-1, -1, -1};
  u8 edge_visible[3] = {};
  u8 facing = 0;
};

namespace mesh_flag {
constexpr u32 kUnlit = 0x1;  // drawn without lighting, in its vertex colours when it has them
constexpr u32 kNoArrays = 0x10;
constexpr u32 kEdgesBuilt = 0x20;
constexpr u32 kPositionsChanged = 0x100;
constexpr u32 kNormalsChanged = 0x200;
constexpr u32 kTexCoordsChanged = 0x400;
constexpr u32 kChangedMask = 0xF00;
}  // namespace mesh_flag

// Array vertex indices are 16 bits wide.
constexpr size_t kMaxArrayVertices = 0x10000;

// The triangles of one (sub-)material: a range of the index list and, once strips are built, its
// loose triangles followed by its strips in the strip index list.
struct ArrayGroup {
  Material* material = nullptr;
  u32 first = 0, count = 0;      // indices in MeshArrays::indices
  u32 strip_first = 0;           // in MeshArrays::strip_indices
  u32 loose = 0;                 // indices drawn as GL_TRIANGLES before the strips
  std::vector<u32> strip_counts;  // index count of each strip
};

// The welded vertex arrays of a mesh and the index lists drawn from them.
struct MeshArrays {
  std::vector<float> positions;  // x, y, z, 1 per array vertex
  std::vector<float> normals;    // 3 per array vertex
  std::vector<float> uv0, uv1;   // 2 per array vertex
  std::vector<float> sphere_uv;  // mirror-ball coordinates of the last view, 2 per array vertex
  std::vector<u32> colours;      // packed R, G, B, A bytes in memory order; empty when unused
  std::vector<ArrayGroup> groups;
  std::vector<u16> indices;      // 3 per triangle, group after group
  std::vector<u32> source_face;  // per array triangle
  std::vector<u16> strip_indices;
  bool has_strips = false;

  size_t VertexCount() const { return positions.size() / 4; }
};

// The terms of per-vertex lighting by one light, in the object space of the node being drawn: a
// corner whose normal n has d = L . n > 0 gets B + d D (each channel at most 1), any other B.
struct VertexLighting {
  float base[4] = {0, 0, 0, 1};          // B
  float diffuse[3] = {};                 // D
  float light_colour[4] = {1, 1, 1, 1};  // C
  Point3 direction;                      // L
};

class Mesh {
 public:
  Mesh();
  virtual ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Draws the mesh for the current render node.
  virtual void Render();

  void AddVertices(i32 n);
  void AddFaces(i32 n);
  void AddTVertices(i32 n);
  i32 AddColourVertices(i32 n);
  // Vertex i, growing the array the way the scene file's vertex list does; null for an index
  // outside what 16-bit face indices can name.
  Point3* VertexAt(i32 i);

  void ComputeBounds();
  void MakeSphere(i32 rings, i32 segments);
  void Scale(float x, float y, float z);

  // Drawing arrays (none for a mesh whose corners do not fit 16-bit indices).
  void BuildArrays();
  void BuildStrips();
  void FreeArrays() { arrays.reset(); }
  // Gives the mesh material `id`: the drawing arrays' groups take its sub-materials by position
  // (all of them the material when it has none); a material that must be drawn face by face sets
  // the arrays aside.
  void SetMaterial(i32 id);
  void RefreshArrays();
  void DrawArrays();
  // The triangles facing `direction` (all for the zero vector) with their normals, in the current
  // colour (shadow casters, highlights).
  void DrawFacing(const Point3& direction);
  // Every triangle's positions, nothing else (geometry under projector lights).
  void DrawPositions();

  // The morphers at t (ticks), each time from the pose the mesh had before the first of them ran.
  void ApplyTime(i32 t);
  void AddSkinWeight(i32 vertex, i32 bone, const Point3& offset, float weight) {
    skin_weights.push_back(SkinWeight{vertex, bone, offset, weight});
  }

  // ---- Cartoon shading and glow ----
  // Draws the mesh for the current render node in three grey steps of the world's first light,
  // with a black outline; nothing at all when the world has no light.
  void RenderCartoon();
  // Each face's neighbour across each edge; built once (flag kEdgesBuilt), also if vertices move.
  void BuildAdjacency();
  // The faces facing the camera and the edges where they meet faces that don't, in `silhouette`.
  void BuildEyeSilhouette(const Node& node);
  // Queues the node's glow fins, `size` long, along the camera silhouette in the polygon buffer,
  // textured with the world's two cloud pictures (nothing without them).
  void RenderGlow(Node& node, float size);

  // ---- Bump mapping ----
  // The emboss passes over the opaque faces of `surface` (those of its id when `by_id`), which
  // has a bump map; `lamp` is the light in object space (null: none, no relief).
  void RenderEmbossed(Material& surface, bool by_id, const Point3* lamp);
  // The unit direction in which the face's unit-0 u grows, in object space (zero for a face
  // naming missing vertices).
  Point3 FaceTangent(const Face& face) const;

  // ---- Per-vertex lighting (world lighting and option 201 on) ----
  // The light that lights this mesh per vertex: the world's first directional light of the mesh's
  // scene; null when per-vertex lighting is off or does not apply to the mesh.
  const Light* VertexLight() const;
  // L and C from the light, for the current render node.
  void SetupLighting(const Light& light);
  // B and D for a group of faces drawn with `material` (null: the node colour).
  void SetupLighting(const Material* material);
  void LightColour(const float* normal, float* rgba) const;
  // Colours the face's corners in the colour vertices, which grow to one per vertex; the corners
  // then take the colours of their vertices.
  void LightFace(Face& face);

  i32 VertexCount() const { return i32(vertices.size()); }
  i32 FaceCount() const { return i32(faces.size()); }
  const Point3* Vertex(u16 index) const { return index < vertices.size() ? &vertices[index] : nullptr; }

  u8 topology = 0;
  DynArray<char> name;
  std::vector<Point3> vertices;
  std::vector<Face> faces;
  std::vector<std::array<float, 3>> tvertices;
  std::vector<std::array<float, 4>> colour_vertices;
  i32 material_id = -1;
  float box[6] = {};  // min x, y, z, max x, y, z
  float sphere_radius = 0;
  Point3 sphere_centre;
  Point3 box_corners[8];
  u32 flags = 0;
  std::unique_ptr<MeshArrays> arrays;
  i32 scene_id = 0;
  VertexLighting lighting;

  // ---- Deformers ----
  // The skin or per-frame animation, applied by the node's update; shared, as the game may give
  // one mesh's deformer to another.
  std::shared_ptr<Deformer> deformer;
  std::vector<std::unique_ptr<Deformer>> morphs;  // applied in order by ApplyTime
  std::vector<SkinWeight> skin_weights;           // each vertex's weights one after the other
  std::vector<Point3> base_vertices;              // the pose the morphers start from

  std::vector<std::array<i32, 2>> silhouette;  // {face, edge} of the last silhouette build

 private:
  // The face and corner each array vertex was first made from, in build order; RefreshArrays
  // rewrites them from there.
  std::vector<std::pair<u32, u8>> array_sources_;
};

// An RGBA colour as the bytes of a colour array (each channel clamped to 0..1; NaN gives 0).
u32 pack_colour(const float* rgba);

// How the polygon buffer draws the transparent faces meshes hand it (installed by the first mesh
// that queues one).
MeshFaceDrawer mesh_face_drawer();

// The small sphere that marks a camera or a light: drawn unlit when drawn at all.
Mesh* MakeMarkerMesh();

// Deletes every mesh of the world's mesh list, and the deformers kept for the game.
void FreeAllMeshes();

}  // namespace e3d
