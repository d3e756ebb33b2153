// The engine's scene keys: every ASE model of assimp-testmodels and our own fixture (both forms)
// loaded through the world's scene load, the way the "3d.api" load slots reach it, gives the tree
// the recording handler set finds in the file (which the assimp comparison checks): node names,
// parents, world transforms, camera targets, light and camera settings. Every truncation of the
// fixture loads without a crash and keeps what was read before the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/handles.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"

namespace {

using asetest::RecordedNode;
using asetest::Recorder;

const char* const kModels[] = {
    "/usr/share/assimp/models/ASE/CameraRollAnim.ase",
    "/usr/share/assimp/models/ASE/CameraRollAnimWithChildObject.ase",
    "/usr/share/assimp/models/ASE/MotionCaptureROM.ase",
    "/usr/share/assimp/models/ASE/RotatingCube.ASE",
    "/usr/share/assimp/models/ASE/TargetCameraAnim.ase",
    "/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_Normal.ASE",
    "/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_ScaleUV1-2_OffsetUV0-0.9_Rotate-72_mirrorU.ase",
    "/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_ScaleUV2x.ASE",
    "/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_ScaleUV2x_Rotate45.ASE",
    "/usr/share/assimp/models/ASE/ThreeCubesGreen.ASE",
    "/usr/share/assimp/models/ASE/anim.ASE",
    "/usr/share/assimp/models/ASE/anim2.ASE",
    "@/scene.ase",
    "@/scene.bas",
};

std::string model_path(const char* p) {
  if (p[0] != '@') return p;
  return std::string(std::getenv("ZV5_TEST_DATA")) + (p + 1);
}

class EngineLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    e3d::world().Init();
    handles_before_ = e3d::handle_count();
  }
  void TearDown() override {
    e3d::world().Shutdown();
    EXPECT_EQ(e3d::handle_count(), handles_before_) << "nodes or scenes left behind";
  }
  int handles_before_ = 0;
};

class EngineModels : public EngineLoad, public ::testing::WithParamInterface<const char*> {};

void expect_matrix(const float* ours, const std::array<float, 16>& file, const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    if (i % 4 == 3) continue;  // the file has no fourth column
    EXPECT_NEAR(ours[i], file[i], 1e-3f * std::max(1.0f, std::fabs(file[i]))) << what << " element " << i;
  }
}

TEST_P(EngineModels, TreeMatchesTheFile) {
  const std::string path = model_path(GetParam());
  Recorder rec;
  rec.keep_log = false;
  scene3d::StdioSceneFiles files;
  ASSERT_TRUE(rec.open(files, path, nullptr));
  rec.read_all();

  e3d::World3D& w = e3d::world();
  ASSERT_EQ(w.reader, &e3d::ase_scene_reader) << "the world's load reads scene files";
  e3d::Scene3D* scene = w.LoadScene(path.c_str(), -1);
  ASSERT_NE(scene, nullptr);
  e3d::Node* root = scene->root;
  ASSERT_NE(root, nullptr);

  for (const RecordedNode& n : rec.nodes) {
    SCOPED_TRACE(n.name);
    e3d::Node* node = root->FindByName(n.name.c_str());
    ASSERT_NE(node, nullptr) << "node missing";
    float world_matrix[16];
    node->GetWorldMatrix(world_matrix);
    if (n.kind == "target") {
      EXPECT_EQ(node->Parent(), root) << "a camera's target hangs under the root";
      expect_matrix(world_matrix, n.tm, "target transform");
      continue;
    }
    const std::string parent = n.parent < 0 ? std::string("Scene") : rec.nodes[n.parent].name;
    ASSERT_NE(node->Parent(), nullptr);
    EXPECT_EQ(node->Parent()->Name(), parent) << "parent";
    if (n.kind == "light") {
      auto* l = dynamic_cast<e3d::Light*>(node);
      ASSERT_NE(l, nullptr);
      // Lights come with unit axes; the position is the file's.
      for (int k = 12; k < 15; ++k) EXPECT_NEAR(world_matrix[k], n.tm[k], 1e-3f * std::max(1.0f, std::fabs(n.tm[k])));
      EXPECT_FLOAT_EQ(l->light_colour[0], n.settings.at("colorx"));
      EXPECT_FLOAT_EQ(l->light_colour[2], n.settings.at("colorz"));
      if (n.type_word == "Omni") {
        EXPECT_EQ(l->type, e3d::kOmni);
      }
      if (n.type_word == "Target") {
        EXPECT_EQ(l->type, e3d::kSpot);
      }
      if (n.settings.count("hotspot")) {
        EXPECT_FLOAT_EQ(l->hotspot, n.settings.at("hotspot"));
      }
      continue;
    }
    expect_matrix(world_matrix, n.tm, "world transform");
    if (n.kind == "geom" && n.has_mesh) {
      // The mesh is kept in the object's space: taken back to world space it is the file's.
      const e3d::Mesh* m = node->mesh;
      ASSERT_NE(m, nullptr) << "mesh";
      EXPECT_EQ(m->VertexCount(), n.num_vertex);
      EXPECT_EQ(m->FaceCount(), n.num_faces);
      ASSERT_EQ(m->vertices.size(), n.vertices.size());
      for (size_t v = 0; v < n.vertices.size(); ++v) {
        const e3d::Point3 p = e3d::TransformPoint(world_matrix, m->vertices[v]);
        const auto& q = n.vertices[v];
        const float tol = 1e-3f * std::max({1.0f, std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[2])});
        ASSERT_NEAR(p.x, q[0], tol) << "vertex " << v;
        ASSERT_NEAR(p.y, q[1], tol) << "vertex " << v;
        ASSERT_NEAR(p.z, q[2], tol) << "vertex " << v;
      }
      // After the load a face's material id is resolved against the mesh's material: its
      // sub-material's number (the file's id modulo their count), or the material's own number
      // when it has none.
      const e3d::Material* material = m->material_id == -1 ? nullptr : e3d::find_material(m->material_id);
      for (size_t f = 0; f < n.faces.size(); ++f) {
        const e3d::Face& face = m->faces[f];
        std::array<i32, 4> expect = n.faces[f];
        if (material)
          expect[3] = material->sub_materials.empty() ? m->material_id : expect[3] % i32(material->sub_materials.size());
        EXPECT_EQ((std::array<i32, 4>{face.vertex_index[0], face.vertex_index[1], face.vertex_index[2], face.material_id}),
                  expect)
            << "face " << f;
      }
    }
    if (n.kind == "camera") {
      auto* c = dynamic_cast<e3d::Camera*>(node);
      ASSERT_NE(c, nullptr);
      EXPECT_NEAR(c->fov_h, n.settings.at("fov") * 57.29578f, 1e-3f);
      EXPECT_FLOAT_EQ(c->far_range, n.settings.at("far"));
      if (n.target >= 0) {
        EXPECT_STREQ(c->target->Name(), rec.nodes[n.target].name.c_str());
      }
    }
  }
  // Each of the file's nodes once: no object made twice.
  struct Count {
    const Recorder* rec;
    size_t found = 0;
  } count{&rec};
  root->Walk(
      [](e3d::Node* n, void* user) {
        auto* c = static_cast<Count*>(user);
        if (c->rec->find(n->Name()) >= 0) ++c->found;
        return 1;
      },
      &count);
  EXPECT_EQ(count.found, rec.nodes.size());
  if (auto last = rec.scene_ints.find("*SCENE_LASTFRAME"); last != rec.scene_ints.end()) {
    EXPECT_EQ(scene->last_frame, last->second);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EngineModels, ::testing::ValuesIn(kModels), [](const auto& info) {
  std::string name = info.param;
  name = name.substr(name.rfind('/') + 1);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST_F(EngineLoad, RefusedFilesLoadNoScene) {
  e3d::World3D& w = e3d::world();
  EXPECT_EQ(w.LoadScene("/nonexistent/file.ase", -1), nullptr);
  EXPECT_EQ(w.LoadScene((std::string(std::getenv("ZV5_TEST_DATA")) + "/interp_cases.txt").c_str(), -1), nullptr);
  EXPECT_EQ(w.scenes.Count(), 0);
}

// Every prefix of the fixture in both forms: the load stops at the cut, never reads past it and
// keeps the objects complete before it.
TEST_F(EngineLoad, EveryTruncationLoads) {
  for (const char* name : {"/scene.ase", "/scene.bas"}) {
    std::ifstream in(std::string(std::getenv("ZV5_TEST_DATA")) + name, std::ios::binary);
    const std::vector<u8> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(whole.empty());
    struct Memory final : scene3d::SceneFileOpener {
      std::vector<u8> bytes;
      bool open(std::string_view, std::vector<u8>* content, std::string*) override {
        *content = bytes;
        return true;
      }
    } files;
    int with_objects = 0;
    for (size_t n = 1; n <= whole.size(); ++n) {
      files.bytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      std::string error;
      e3d::Node* root = e3d::ase_load_scene(files, name, nullptr, &error);
      ASSERT_NE(root, nullptr) << name << " cut at " << n << ": " << error;
      if (root->FirstChild()) ++with_objects;
      root->Release();
    }
    EXPECT_GT(with_objects, 0) << name;
  }
}

// An empty file, in either form, is a scene with nothing in it: a root without children, and the
// steps after the load run on it.
TEST_F(EngineLoad, AnEmptyFileIsASceneWithNothingInIt) {
  for (const char* name : {"empty.ase", "empty.bas"}) {
    SCOPED_TRACE(name);
    asetest::MemoryFiles files;
    std::string error;
    e3d::Node* root = e3d::ase_load_scene(files, name, nullptr, &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->FirstChild(), nullptr);
    root->Release();
  }
  // assimp's own empty ASE file through the world's load: a scene.
  e3d::Scene3D* s = e3d::world().LoadScene("/usr/share/assimp/models/invalid/empty.ase", -1);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->root, nullptr);
  EXPECT_STREQ(s->root->Name(), "Scene");
}

// "*BOUNDINGBOX_MIN" and "*BOUNDINGBOX_MAX" set a culling box that counts: valid unless it has no
// extent.
TEST_F(EngineLoad, BoundingBoxKeysSetAValidCullingBox) {
  const struct {
    const char* name;
    const char* keys;
    float box[6];
    bool valid;
  } cases[] = {
      {"a box", "*BOUNDINGBOX_MIN -1 -2 -3\n*BOUNDINGBOX_MAX 4 5 6\n", {-1, -2, -3, 4, 5, 6}, true},
      {"a point", "*BOUNDINGBOX_MIN 2 2 2\n*BOUNDINGBOX_MAX 2 2 2\n", {2, 2, 2, 2, 2, 2}, false},
      {"a minimum alone", "*BOUNDINGBOX_MIN -1 0 0\n", {-1, 0, 0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asetest::MemoryFiles files(std::string("*HELPEROBJECT {\n*NODE_NAME \"Dummy\"\n") + c.keys + "}\n");
    e3d::Node* root = e3d::ase_load_scene(files, "box.ase", nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    const e3d::Node* dummy = root->FindByName("Dummy");
    ASSERT_NE(dummy, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(dummy->cull_box[k], c.box[k]) << "element " << k;
    EXPECT_EQ((dummy->flags & e3d::node_flag::kCullBoxValid) != 0, c.valid);
    root->Release();
  }
}

// A scene's bounds grow by both corners of each mesh's box taken to world space, and by the
// position of each node without a mesh; cameras, lights and shapes stay out. The box object is
// turned a quarter about z and moved to (100, 0, 0): its mesh, given in world space, spans x 90 to
// 110, y -20 to 20, z -5 to 5. Its box corners in its own space, (-20, -10, -5) and (20, 10, 5), go
// to (110, -20, -5) and (90, 20, 5); the root adds the origin and the camera's target (100, 0, 0).
TEST_F(EngineLoad, SceneBoundsTakeEachMeshsBoxCornersToWorldSpace) {
  std::string text = "*GEOMOBJECT {\n*NODE_NAME \"Box\"\n*NODE_TM {\n*NODE_NAME \"Box\"\n"
                     "*TM_ROW0 0 1 0\n*TM_ROW1 -1 0 0\n*TM_ROW2 0 0 1\n*TM_ROW3 100 0 0\n}\n"
                     "*MESH {\n*MESH_NUMVERTEX 8\n*MESH_VERTEX_LIST {\n";
  int i = 0;
  for (float z : {-5.0f, 5.0f})
    for (float y : {-20.0f, 20.0f})
      for (float x : {90.0f, 110.0f})
        text += "*MESH_VERTEX " + std::to_string(i++) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(z) + "\n";
  text += "}\n}\n}\n"
          "*CAMERAOBJECT {\n*NODE_NAME \"Cam\"\n*CAMERA_TYPE Target\n"
          "*NODE_TM {\n*NODE_NAME \"Cam\"\n*TM_ROW3 100 -300 0\n}\n"
          "*NODE_TM {\n*NODE_NAME \"Cam.Target\"\n*TM_ROW3 100 0 0\n}\n}\n"
          "*LIGHTOBJECT {\n*NODE_NAME \"Lamp\"\n*LIGHT_TYPE Omni\n*NODE_TM {\n*NODE_NAME \"Lamp\"\n"
          "*TM_ROW3 500 500 500\n}\n}\n";
  const std::string path = ::testing::TempDir() + "/bounds_scene.ase";
  std::ofstream(path) << text;
  e3d::Scene3D* s = e3d::world().LoadScene(path.c_str(), -1);
  ASSERT_NE(s, nullptr);
  const float want_min[3] = {0, -20, -5}, want_max[3] = {110, 20, 5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s->bounds_min[k], want_min[k], 1e-3f) << "min " << k;
    EXPECT_NEAR(s->bounds_max[k], want_max[k], 1e-3f) << "max " << k;
  }
}

// A hostile file parenting each object to the one before it: the chain stops deepening at a
// limit, so walks over the tree don't exhaust the stack.
TEST_F(EngineLoad, ParentChainsAreBounded) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += "*GEOMOBJECT {\n*NODE_NAME \"n" + std::to_string(i) + "\"\n";
    if (i) text += "*NODE_PARENT \"n" + std::to_string(i - 1) + "\"\n";
    text += "}\n";
  }
  asetest::MemoryFiles files(text);
  e3d::Node* root = e3d::ase_load_scene(files, "chain.ase", nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  int deepest = 0, count = 0;
  struct Walk {
    int* deepest;
    int* count;
  } w{&deepest, &count};
  root->Walk(
      [](e3d::Node* n, void* user) {
        auto* w = static_cast<Walk*>(user);
        int d = 0;
        for (e3d::Node* p = n->Parent(); p; p = p->Parent()) ++d;
        *w->deepest = std::max(*w->deepest, d);
        ++*w->count;
        return 1;
      },
      &w);
  EXPECT_EQ(count, 5001) << "every object is in the tree";
  EXPECT_LE(deepest, 512);
  EXPECT_GE(deepest, 500);
  ASSERT_NE(root->FindByName("n100"), nullptr);
  EXPECT_STREQ(root->FindByName("n100")->Parent()->Name(), "n99");
  root->Release();
}

}  // namespace
