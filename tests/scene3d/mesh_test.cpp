// Meshes as the scene keys build them (both list forms, faces with their smoothing groups and
// material ids, normals, texture and colour vertices, hostile counts and indices), and the drawing
// arrays made from them: welded corners and triangle strips that cover exactly the mesh's
// triangles, each once and with its winding, on every ASE model of assimp-testmodels, our fixture,
// spheres and generated grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "scene3d/scene_files.h"

namespace {

using e3d::Face;
using e3d::Mesh;
using e3d::Node;

// Serves the same text whatever path is asked for and reports success each time, so the file name
// given to the loader is only a label.
struct Memory final : scene3d::SceneFileOpener {
  std::string text;
  bool open(std::string_view, std::vector<u8>* content, std::string*) override {
    content->assign(text.begin(), text.end());
    return true;
  }
};

// Loads small mesh blocks from text, one scene at a time. The tests get a bare pointer to the mesh
// of a node in the tree that root_ holds, so the pointer is good only until the next load() or
// TearDown.
class MeshKeys : public ::testing::Test {
 protected:
  void SetUp() override { e3d::world().Init(); }
  void TearDown() override {
    if (root_) root_->Release();
    e3d::world().Shutdown();
  }
  // The mesh of object "Obj" of a file made of `body` inside its object block.
  Mesh* load(const std::string& body) {
    Memory files;
    files.text = "*GEOMOBJECT {\n*NODE_NAME \"Obj\"\n" + body + "\n}\n";
    // The previous tree goes first, so a test may call load() in a loop but must fetch its mesh
    // again each time.
    if (root_) root_->Release();
    root_ = e3d::ase_load_scene(files, "mesh.ase", nullptr, nullptr);
    // Null stands for a failed load, a missing node or a node without a mesh. The tests assert on
    // it before they read the mesh.
    if (!root_) return nullptr;
    Node* obj = root_->FindByName("Obj");
    return obj ? obj->mesh : nullptr;
  }
  Node* root_ = nullptr;
};

TEST_F(MeshKeys, CompactListsFillEntriesFromZero) {
  // In this form the number after each list key is a count, not an index. The face entry is 1
  // face, corners 0 1 2, edge flags 1 1 0, material 5; the vertex normal entry is 1 face and then
  // three normals of three numbers.
  Mesh* m = load("*VERBOSE 0\n*MESH {\n*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n"
                 "*MESH_VERTEX 3 1 2 3 4 5 6 7 8 9\n*MESH_FACE 1 0 1 2 1 1 0 5\n"
                 "*MESH_FACENORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 1 1 0 0 0 1 0 0 0 1\n}\n");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->VertexCount(), 3);
  EXPECT_EQ(m->vertices[0], (e3d::Point3{1, 2, 3}));
  EXPECT_EQ(m->vertices[2], (e3d::Point3{7, 8, 9}));
  ASSERT_EQ(m->FaceCount(), 1);
  const Face& f = m->faces[0];
  EXPECT_EQ((std::array<int, 3>{f.vertex_index[0], f.vertex_index[1], f.vertex_index[2]}), (std::array<int, 3>{0, 1, 2}));
  EXPECT_EQ((std::array<int, 3>{f.edge_visible[0], f.edge_visible[1], f.edge_visible[2]}), (std::array<int, 3>{1, 1, 0}));
  EXPECT_EQ(f.material_id, 5);
  EXPECT_EQ(f.normal, (e3d::Point3{0, 0, 1}));
  EXPECT_EQ(f.corner_normal[0], (e3d::Point3{1, 0, 0}));
  EXPECT_EQ(f.corner_normal[2], (e3d::Point3{0, 0, 1}));
}

TEST_F(MeshKeys, AVertexBeyondTheArrayGrowsItInStepsOf16) {
  Mesh* m = load("*MESH {\n*MESH_VERTEX 40 1 1 1\n}\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->VertexCount(), 41);
  // Index 40 needs 41 entries, and the storage is rounded up to the next multiple of 16, 48. The
  // count itself is not rounded.
  EXPECT_EQ(m->vertices.capacity(), 48u);
  EXPECT_EQ(m->vertices[40], (e3d::Point3{1, 1, 1}));
}

// A verbose face in a text file: what follows it decides its material id and smoothing groups.
TEST_F(MeshKeys, VerboseFacesReadTheirSmoothingGroupsAndMaterialId) {
  // Group n sets bit n - 1, so "1,2" gives 1 + 2 = 0x3. In the second case the next key follows
  // where the group numbers would stand, and it must still be read as a key. With neither key
  // present both values stay 0.
  struct Case {
    const char* name;
    const char* after;
    i32 material;
    u32 smoothing;
  } cases[] = {
      {"groups and id", "*MESH_SMOOTHING 1,2 *MESH_MTLID 3", 3, 0x3},
      {"empty group list", "*MESH_SMOOTHING *MESH_MTLID 4", 4, 0},
      {"id alone", "*MESH_MTLID 7", 7, 0},
      {"neither key", "*FOO *BAR", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh* m = load(std::string("*MESH {\n*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n"
                               "*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 0 ") +
                   c.after + "\n}\n");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->FaceCount(), 1);
    EXPECT_EQ(m->faces[0].vertex_index[2], 2);
    EXPECT_EQ(m->faces[0].edge_visible[2], 0);
    EXPECT_EQ(m->faces[0].material_id, c.material);
    EXPECT_EQ(m->faces[0].smoothing, c.smoothing);
  }
}

TEST_F(MeshKeys, OnlyThreeVertexNormalsFollowAFaceNormal) {
  // The three vertex normals after a face normal fill corners 0, 1 and 2 of that face, here face
  // 1. The fourth must neither overwrite one of them nor spill into face 0.
  Mesh* m = load("*MESH {\n*MESH_NUMFACES 2\n*MESH_FACENORMAL 1 0 0 1\n"
                 "*MESH_VERTEXNORMAL 0 1 0 0\n*MESH_VERTEXNORMAL 1 0 1 0\n*MESH_VERTEXNORMAL 2 0 0 1\n"
                 "*MESH_VERTEXNORMAL 3 5 5 5\n}\n");
  ASSERT_NE(m, nullptr);
  const Face& f = m->faces[1];
  EXPECT_EQ(f.corner_normal[0], (e3d::Point3{1, 0, 0}));
  EXPECT_EQ(f.corner_normal[1], (e3d::Point3{0, 1, 0}));
  EXPECT_EQ(f.corner_normal[2], (e3d::Point3{0, 0, 1}));
  EXPECT_EQ(m->faces[0].corner_normal[0], (e3d::Point3{0, 0, 0})) << "the fourth went nowhere";
}

TEST_F(MeshKeys, TextureAndColourFacesTakeTheirVertices) {
  // The texture face gives corners 0, 1 and 2 the texture vertices 1, 0 and 9. Only two exist, so
  // the last corner gets no coordinates, though its index is kept as read.
  Mesh* m = load("*MESH {\n*MESH_NUMFACES 1\n*MESH_NUMTVERTEX 2\n*MESH_TVERT 0 0.25 0.5 0\n*MESH_TVERT 1 1 0.75 0\n"
                 "*MESH_TFACE 0 1 0 9\n*MESH_NUMCVERTEX 1\n*MESH_VERTCOL 0 1 0.5 0 1\n*MESH_CFACE 0 0 0 0\n"
                 "*MESH_FACEMAP 0\n}\n");
  ASSERT_NE(m, nullptr);
  const Face& f = m->faces[0];
  EXPECT_EQ(f.uv0[0][0], 1.0f);
  EXPECT_EQ(f.uv0[0][1], 0.75f);
  // Corner 1 uses texture vertex 0. Its u is found in uv1, so the one texture face fills both
  // coordinate sets.
  EXPECT_EQ(f.uv1[1][0], 0.25f);
  EXPECT_EQ(f.uv0[2][0], 0.0f) << "a texture vertex the mesh lacks gives no coordinates";
  EXPECT_EQ(f.tvertex_index[2], 9);
  EXPECT_TRUE(m->flags & e3d::mesh_flag::kUnlit) << "colour vertices: drawn in them, unlit";
  EXPECT_EQ(m->colour_vertices[0][1], 0.5f);
}

// Counts and indices a hostile file may hold: nothing is allocated beyond what the file could fill,
// and entries outside the arrays are dropped.
TEST_F(MeshKeys, HostileCountsAndIndicesChangeNothing) {
  // An oversized count leaves the array empty, and a negative one does the same. Vertex 40 grew
  // the array in an earlier test, but 70000 and -1 are dropped, as are face 5 of a one-face mesh
  // and a colour vertex without a colour array.
  Mesh* m = load("*MESH {\n*MESH_NUMVERTEX 2000000000\n*MESH_NUMFACES 1\n*MESH_NUMTVERTEX -5\n"
                 "*MESH_VERTEX 70000 1 1 1\n*MESH_VERTEX -1 1 1 1\n*MESH_FACE 5: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1 *MESH_MTLID 0\n"
                 "*MESH_FACE 0: A: 900 B: 1 C: 2 AB: 1 BC: 1 CA: 1\n*MESH_VERTCOL 3 1 1 1 1\n}\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->VertexCount(), 0);
  EXPECT_TRUE(m->tvertices.empty());
  ASSERT_EQ(m->FaceCount(), 1);
  // The corner index is stored as read, although no vertex 900 exists. The check against the
  // vertices comes when the drawing arrays are built, and the face is left out there.
  EXPECT_EQ(m->faces[0].vertex_index[0], 900);
  ASSERT_NE(m->arrays, nullptr);
  EXPECT_TRUE(m->arrays->indices.empty()) << "a face naming missing vertices is not drawn";
}

TEST_F(MeshKeys, MeshAnimationFramesLeaveTheBaseMesh) {
  // The animation frame holds a mesh block of its own with the same vertex number, so reading it
  // into the node's mesh would turn 1 2 3 into 9 9 9.
  Mesh* m = load("*MESH {\n*MESH_NUMVERTEX 1\n*MESH_VERTEX 0 1 2 3\n}\n"
                 "*MESH_ANIMATION {\n*MESH {\n*TIMEVALUE 0\n*MESH_NUMVERTEX 1\n*MESH_VERTEX 0 9 9 9\n}\n}\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->vertices[0], (e3d::Point3{1, 2, 3}));
}

// ---- Drawing arrays and strips ----------------------------------------------------------------

using Triangle = std::array<u16, 3>;

// The same triangle whichever corner comes first.
Triangle canonical(Triangle t) {
  // Rotating keeps the winding, which sorting would lose: {5, 2, 9} becomes {2, 9, 5}, while the
  // mirrored {9, 2, 5} becomes {2, 5, 9}, and the two stay different.
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

// The triangles the strip tables draw, in GL's winding: strip triangle k is (k, k+1, k+2), with
// the first two swapped for odd k.
std::vector<Triangle> strip_triangles(const e3d::MeshArrays& a, const e3d::ArrayGroup& g) {
  std::vector<Triangle> out;
  // A group's part of the table starts at strip_first with the corners of its loose triangles,
  // three each. The strips follow without gaps, their lengths listed in strip_counts, so p must
  // step over each part in turn.
  const u16* p = a.strip_indices.data() + g.strip_first;
  for (u32 i = 0; i < g.loose; i += 3) out.push_back({p[i], p[i + 1], p[i + 2]});
  p += g.loose;
  for (u32 n : g.strip_counts) {
    EXPECT_GE(n, 4u) << "a strip holds at least two triangles";
    // A strip of n indices holds n - 2 triangles: a b c d e gives abc, cbd and cde. The test is
    // written k + 2 < n because n is unsigned and n - 2 would wrap for a count below 2, which the
    // EXPECT above reports without stopping.
    for (u32 k = 0; k + 2 < n; ++k)
      out.push_back(k % 2 ? Triangle{p[k + 1], p[k], p[k + 2]} : Triangle{p[k], p[k + 1], p[k + 2]});
    p += n;
  }
  return out;
}

// Each triangle of the index list exactly once among the strips and loose triangles, same winding;
// and each array triangle the corners of its source face.
void expect_strips_cover(const Mesh& m) {
  // The mesh must have been through BuildArrays and BuildStrips, whether by the test or by the
  // loader.
  ASSERT_NE(m.arrays, nullptr);
  const e3d::MeshArrays& a = *m.arrays;
  ASSERT_TRUE(a.has_strips);
  // Counts on across the groups, since source_face has one entry for each triangle of the whole
  // index list, in the same order.
  size_t triangle = 0;
  for (const e3d::ArrayGroup& g : a.groups) {
    // Multisets, because a mesh may hold the same triangle twice and then both copies must be
    // drawn. They are filled afresh for each group, so a triangle that turns up in another group's
    // strips counts as missing.
    std::multiset<Triangle> want, got;
    for (u32 i = 0; i < g.count; i += 3) {
      const u16* t = a.indices.data() + g.first + i;
      want.insert(canonical({t[0], t[1], t[2]}));
      // The checked at() throws on an index out of range, so a wrong table fails the test instead
      // of reading other memory.
      const Face& f = m.faces.at(a.source_face.at(triangle++));
      for (int c = 0; c < 3; ++c) {
        const e3d::Point3& v = m.vertices.at(f.vertex_index[c]);
        // Positions take four floats per vertex, with x, y and z in the first three: array vertex
        // 5 is at 20, 21 and 22.
        ASSERT_EQ((e3d::Point3{a.positions[4 * t[c]], a.positions[4 * t[c] + 1], a.positions[4 * t[c] + 2]}), v);
      }
    }
    for (const Triangle& t : strip_triangles(a, g)) got.insert(canonical(t));
    ASSERT_EQ(got, want);
  }
  // No source entries may be left over. The count is not compared with the mesh's faces, because
  // faces naming missing vertices are not in the arrays.
  EXPECT_EQ(triangle, a.source_face.size());
}

// A flat-shaded grid of w x h quads (two triangles each), all normals up.
void make_grid(Mesh& m, int w, int h, std::mt19937* shuffle = nullptr) {
  // Vertices are appended, while the faces count them from zero, so the mesh must come in empty.
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) m.vertices.push_back({float(x), float(y), 0});
  // Rows are w + 1 vertices long: in a grid 2 wide, (1, 2) is 2 x 3 + 1 = 7. Indices are 16 bits,
  // so a grid may have at most 65536 vertices.
  auto at = [&](int x, int y) { return u16(y * (w + 1) + x); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (const Triangle& t : {Triangle{at(x, y), at(x + 1, y), at(x + 1, y + 1)}, Triangle{at(x, y), at(x + 1, y + 1), at(x, y + 1)}}) {
        Face f;
        for (int c = 0; c < 3; ++c) {
          f.vertex_index[c] = t[c];
          f.corner_normal[c] = {0, 0, 1};
        }
        m.faces.push_back(f);
      }
  // Only the order of the faces changes. Neighbouring triangles then lie apart in the list, and
  // the strips have to be found through shared edges.
  if (shuffle) std::shuffle(m.faces.begin(), m.faces.end(), *shuffle);
}

// The meshes are locals of the test bodies, so they are destroyed before TearDown shuts the world
// down.
class MeshArraysTest : public ::testing::Test {
 protected:
  void SetUp() override { e3d::world().Init(); }
  void TearDown() override { e3d::world().Shutdown(); }
};

TEST_F(MeshArraysTest, SharedCornersWeldAndCreasesDoNot) {
  Mesh two;
  make_grid(two, 1, 1);
  two.BuildArrays();
  ASSERT_NE(two.arrays, nullptr);
  // Two triangles have six corners; the two on the shared diagonal weld, which leaves four.
  EXPECT_EQ(two.arrays->VertexCount(), 4u) << "two faces sharing an edge with equal normals";

  // A cube with one normal per face: nothing welds across faces.
  Mesh cube;
  // The bits of i are the coordinates: vertex 5 is binary 101, so x = 1, y = 0, z = 1.
  for (int i = 0; i < 8; ++i) cube.vertices.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  // Each row runs counter-clockwise seen from outside and belongs to the normal at the same place
  // in the next table.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const e3d::Point3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (int q = 0; q < 6; ++q)
    for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
      Face f;
      for (int c = 0; c < 3; ++c) {
        f.vertex_index[c] = u16(quads[q][t[c]]);
        f.corner_normal[c] = normals[q];
      }
      cube.faces.push_back(f);
    }
  cube.BuildArrays();
  cube.BuildStrips();
  // Six sides of four corners. The diagonal of each side still welds, or there would be 36.
  EXPECT_EQ(cube.arrays->VertexCount(), 24u);
  expect_strips_cover(cube);

  Mesh lone;
  make_grid(lone, 1, 1);
  lone.faces.resize(1);
  lone.BuildArrays();
  lone.BuildStrips();
  ASSERT_EQ(lone.arrays->groups.size(), 1u);
  // The value counts indices, not triangles, so one triangle gives 3.
  EXPECT_EQ(lone.arrays->groups[0].loose, 3u) << "an isolated triangle is drawn loose";
  EXPECT_TRUE(lone.arrays->groups[0].strip_counts.empty());
}

TEST_F(MeshArraysTest, StripsCoverGridsSpheresAndDegenerateFaces) {
  // The fixed seed makes a failing shuffle repeatable. The generator runs on through the loop, so
  // each grid is shuffled from a different state.
  std::mt19937 random(34);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{16, 16}, std::pair{60, 3}}) {
    for (bool shuffled : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (shuffled ? " shuffled" : ""));
      Mesh m;
      make_grid(m, w, h, shuffled ? &random : nullptr);
      m.BuildArrays();
      m.BuildStrips();
      expect_strips_cover(m);
      // The 1 x 1 grid is left out: its two triangles are checked for coverage only.
      if (w * h > 1) { EXPECT_FALSE(m.arrays->groups[0].strip_counts.empty()); }
    }
  }
  for (int rings : {3, 5, 12}) {
    Mesh sphere;
    sphere.MakeSphere(rings, rings + 2);
    sphere.BuildArrays();
    sphere.BuildStrips();
    expect_strips_cover(sphere);
  }
  // Degenerate and repeated triangles are drawn too, loose.
  Mesh odd;
  make_grid(odd, 3, 3);
  // A copy, not a reference, because push_back may move the faces.
  Face f = odd.faces[0];
  odd.faces.push_back(f);
  // Two corners now coincide, so the triangle has no area, yet it must turn up among the drawn
  // ones like the others.
  f.vertex_index[2] = f.vertex_index[1];
  odd.faces.push_back(f);
  odd.BuildArrays();
  odd.BuildStrips();
  expect_strips_cover(odd);
}

TEST_F(MeshArraysTest, RefreshCopiesMovedVerticesIntoTheArrays) {
  Mesh m;
  make_grid(m, 2, 2);
  m.BuildArrays();
  for (e3d::Point3& v : m.vertices) v.z = 5;
  // The flag tells RefreshArrays what has changed. Code that moves vertices has to set it, and the
  // refresh clears it again.
  m.flags |= e3d::mesh_flag::kPositionsChanged;
  m.RefreshArrays();
  EXPECT_EQ(m.flags & e3d::mesh_flag::kChangedMask, 0u);
  for (size_t i = 0; i < m.arrays->VertexCount(); ++i) EXPECT_EQ(m.arrays->positions[4 * i + 2], 5.0f);
}

TEST_F(MeshArraysTest, SpheresHaveTheirCountsAndOutwardFaces) {
  struct Case {
    int rings, segments, vertices, faces;
  } cases[] = {{2, 2, 8, 12}, {3, 3, 8, 12}, {3, 6, 14, 24}, {8, 10, 72, 140}};
  // With r rings and s segments there are (r - 1) x s + 2 vertices and 2 x s x (r - 1) faces: 8
  // and 10 give 72 and 140. The 2 by 2 case has the counts of 3 by 3, so both numbers are raised
  // to at least 3.
  for (const Case& c : cases) {
    Mesh m;
    m.MakeSphere(c.rings, c.segments);
    EXPECT_EQ(m.VertexCount(), c.vertices) << c.rings << " " << c.segments;
    EXPECT_EQ(m.FaceCount(), c.faces) << c.rings << " " << c.segments;
    for (const Face& f : m.faces) {
      e3d::Point3 centre;
      // The sum of the three corners is not divided by 3, since only the sign of the dot product
      // matters. The sphere lies around the origin, so this vector points outwards.
      for (u16 i : f.vertex_index) centre.Set(centre.x + m.vertices[i].x, centre.y + m.vertices[i].y, centre.z + m.vertices[i].z);
      EXPECT_GT(e3d::Point3Dot(f.normal, centre), 0.0f) << "face normal points out";
    }
  }
}

// The meshes of real files: arrays and strips as the load made them.
TEST_F(MeshArraysTest, StripsCoverTheMeshesOfEveryModel) {
  const char* const models[] = {
      "/usr/share/assimp/models/ASE/MotionCaptureROM.ase",
      "/usr/share/assimp/models/ASE/RotatingCube.ASE",
      "/usr/share/assimp/models/ASE/ThreeCubesGreen.ASE",
      "/usr/share/assimp/models/ASE/CameraRollAnimWithChildObject.ase",
      "/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_Normal.ASE",
      "/usr/share/assimp/models/ASE/anim.ASE",
      "/usr/share/assimp/models/ASE/anim2.ASE",
  };
  scene3d::StdioSceneFiles files;
  size_t meshes = 0;
  // The loop picks the models by index, so a new path in the array needs an entry here too.
  // ZV5_TEST_DATA must be set to the folder that holds scene.ase.
  for (const std::string& path : {std::string(models[0]), std::string(models[1]), std::string(models[2]), std::string(models[3]),
                                  std::string(models[4]), std::string(models[5]), std::string(models[6]),
                                  std::string(std::getenv("ZV5_TEST_DATA")) + "/scene.ase"}) {
    SCOPED_TRACE(path);
    std::string error;
    Node* root = e3d::ase_load_scene(files, path, nullptr, &error);
    ASSERT_NE(root, nullptr) << error;
    root->Walk(
        [](Node* n, void* count) {
          // Nodes without a mesh or with an empty one are passed over. The arrays and strips are
          // not built here, so the check covers what the load itself left in the mesh.
          if (n->mesh && !n->mesh->faces.empty()) {
            expect_strips_cover(*n->mesh);
            ++*static_cast<size_t*>(count);
          }
          return 1;
        },
        &meshes);
    root->Release();
  }
  // The total over the eight files, so the test cannot pass by finding no meshes to check.
  EXPECT_GE(meshes, 8u);
}

}  // namespace
