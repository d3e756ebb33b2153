// Binary token files (.bas) written byte by byte here from the format's description, not by the
// fixture writer: every item a 4-byte little-endian code (group, id), int32, float32 or a
// NUL-ended string, in the order the keys read their values. The codes are typed from the key
// vocabulary's table, so that a reader whose list drifts from it fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine3d/anim_tracks.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/deformer.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "scene3d/ase_recorder.h"

namespace {

using e3d::Node;
using e3d::Point3;

// The items of a .bas file.
class Bas {
 public:
  Bas& code(u16 group, u16 id) { return word(u32(group) | u32(id) << 16); }
  Bas& open() { return code(0xFFFF, 0xF0F0); }
  Bas& close() { return code(0xFFFF, 0x0F0F); }
  Bas& i32v(i32 v) { return word(u32(v)); }
  Bas& f32v(float v) {
    u32 w;
    std::memcpy(&w, &v, 4);
    return word(w);
  }
  Bas& str(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return *this;
  }
  std::vector<u8> bytes;

 private:
  Bas& word(u32 w) {
    for (int k = 0; k < 4; ++k) bytes.push_back(u8(w >> (8 * k)));
    return *this;
  }
};

// Codes of the keys used here: (group, id).
namespace key {
constexpr u16 kObject = 1;
constexpr u16 kMesh = 6;
constexpr u16 kCamera = 8;
}  // namespace key
Bas& geomobject(Bas& b, std::string_view name) { return b.code(key::kObject, 1).open().code(key::kObject, 2).str(name); }

class BasForm : public ::testing::Test {
 protected:
  void SetUp() override { e3d::world().Init(); }
  void TearDown() override {
    if (root_) root_->Release();
    e3d::world().Shutdown();
  }
  Node* load(const Bas& b) {
    asetest::MemoryFiles files(std::string(b.bytes.begin(), b.bytes.end()));
    std::string error;
    root_ = e3d::ase_load_scene(files, "scene.bas", nullptr, &error);
    EXPECT_NE(root_, nullptr) << error;
    return root_;
  }
  Node* root_ = nullptr;
};

// "*MESH_ANIMATION" reads its block's "{" as a word: in a .bas file the string "{", not a code.
// Each "*TIMEVALUE" in the block starts a frame; what follows the block is read as usual.
TEST_F(BasForm, AMeshAnimationsBraceIsAStringAndTheFileGoesOnAfterIt) {
  Bas b;
  geomobject(b, "Obj");
  b.code(key::kObject, 5).open();                                          // *MESH {
  b.code(key::kMesh, 1).i32v(1);                                           // *MESH_NUMVERTEX 1
  b.code(key::kMesh, 4).i32v(0).f32v(1).f32v(2).f32v(3);                   // *MESH_VERTEX 0 1 2 3
  b.close();
  b.code(key::kMesh, 23).str("{");                                         // *MESH_ANIMATION {
  b.code(key::kCamera, 15).f32v(0);                                        // *TIMEVALUE 0
  b.code(key::kMesh, 1).i32v(1).code(key::kMesh, 4).i32v(0).f32v(4).f32v(5).f32v(6);
  b.code(key::kCamera, 15).f32v(160);                                      // *TIMEVALUE 160
  b.code(key::kMesh, 1).i32v(1).code(key::kMesh, 4).i32v(0).f32v(7).f32v(8).f32v(9);
  b.close().close();
  geomobject(b, "After").close();
  Node* root = load(b);
  ASSERT_NE(root, nullptr);
  Node* obj = root->FindByName("Obj");
  ASSERT_NE(obj, nullptr);
  ASSERT_NE(obj->mesh, nullptr);
  EXPECT_EQ(obj->mesh->vertices, (std::vector<Point3>{{1, 2, 3}})) << "the base mesh";
  auto* anim = dynamic_cast<e3d::MeshAnimDeformer*>(obj->mesh->deformer.get());
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->times, (std::vector<i32>{0, 160}));
  ASSERT_EQ(anim->frames.size(), 2u);
  EXPECT_EQ(anim->frames[0]->vertices, (std::vector<Point3>{{4, 5, 6}}));
  EXPECT_EQ(anim->frames[1]->vertices, (std::vector<Point3>{{7, 8, 9}}));
  EXPECT_NE(root->FindByName("After"), nullptr) << "the object after the animation";
}

// Inside a camera's animation block "*CAMERA_TDIST" and "*CAMERA_HITHER" read nothing, so in a
// .bas file no value follows their codes and the next key is read as a key.
TEST_F(BasForm, CameraKeysWithoutAnAnimatedFormReadNothingInsideAnAnimation) {
  Bas b;
  b.code(key::kCamera, 5).open().code(key::kObject, 2).str("Cam");         // *CAMERAOBJECT { *NODE_NAME
  b.code(key::kCamera, 14).str("Free");                                     // *CAMERA_TYPE Free
  b.code(key::kCamera, 13).open();                                          // *CAMERA_SETTINGS {
  b.code(key::kCamera, 15).f32v(0);                                         // *TIMEVALUE 0
  b.code(key::kCamera, 10).f32v(2.5f);                                      // *CAMERA_HITHER 2.5
  b.code(key::kCamera, 9).f32v(300);                                        // *CAMERA_TDIST 300
  b.code(key::kCamera, 7).f32v(800);                                        // *CAMERA_FAR 800
  b.close();
  b.code(key::kCamera, 12).open();                                          // *CAMERA_ANIMATION {
  for (const auto& [t, far] : {std::pair{0.0f, 100.0f}, std::pair{160.0f, 500.0f}}) {
    b.code(key::kCamera, 13).open().code(key::kCamera, 15).f32v(t);
    b.code(key::kCamera, 9);                                                // *CAMERA_TDIST
    b.code(key::kCamera, 7).f32v(far);                                      // *CAMERA_FAR
    b.code(key::kCamera, 10);                                               // *CAMERA_HITHER
    b.code(key::kCamera, 6).f32v(far / 100);                                // *CAMERA_NEAR
    b.close();
  }
  b.close().close();
  Node* root = load(b);
  ASSERT_NE(root, nullptr);
  auto* cam = dynamic_cast<e3d::Camera*>(root->FindByName("Cam"));
  ASSERT_NE(cam, nullptr);
  EXPECT_FLOAT_EQ(cam->near_distance, 2.5f) << "the static hither";
  EXPECT_FLOAT_EQ(cam->far_range, 800.0f) << "the static far after the static distance";
  auto* tracks = dynamic_cast<e3d::CameraTracks*>(cam->settings_anim);
  ASSERT_NE(tracks, nullptr);
  ASSERT_NE(tracks->far_range, nullptr) << "the far track, after a distance";
  ASSERT_NE(tracks->near_range, nullptr) << "the near track, after a hither";
  EXPECT_EQ(tracks->hither, nullptr) << "the hither track is never filled from a file";
  for (const auto& [t, far] : {std::pair{0, 100.0f}, std::pair{160, 500.0f}}) {
    float v = -1;
    tracks->far_range->Evaluate(&v, t);
    EXPECT_FLOAT_EQ(v, far) << "far key at " << t;
    tracks->near_range->Evaluate(&v, t);
    EXPECT_FLOAT_EQ(v, far / 100) << "near key at " << t;
  }
}

}  // namespace
