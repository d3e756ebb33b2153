// What the reader delivers from every ASE model of assimp-testmodels and from our own fixture,
// against assimp's import of the same file: node names and parents, world transforms, mesh face and
// vertex counts and vertex positions, light and camera settings, position and rotation samples. Where the two differ by design:
// - the UTF-16 copies are refused here (assimp converts them to 8 bits);
// - a light's target transform block is skipped (assimp makes a "<light>.Target" node of it);
// - a camera's target hangs under the root; assimp makes it the camera's child with a transform of
//   its own making: compared by name only;
// - a light type other than "Omni", "Target" and "Directional" ("Free") leaves the type as it was;
//   assimp makes it a point light;
// - assimp gives every face corner a vertex of its own (3 per face) and stores them in the node's
//   space; the file holds shared vertices in world space;
// - assimp keeps rotation keys as the inverse rotation (the conjugate quaternion);
// - assimp scales a light's colour by "*LIGHT_INTENS", no key of this vocabulary (1.0 in every
//   file compared), and replaces a camera near distance of 0 by 0.1.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"

namespace {

using asetest::RecordedNode;
using asetest::Recorder;

const char* const kModels[] = {
    "ASE/CameraRollAnim.ase",
    "ASE/CameraRollAnimWithChildObject.ase",
    "ASE/MotionCaptureROM.ase",
    "ASE/RotatingCube.ASE",
    "ASE/TargetCameraAnim.ase",
    "ASE/TestUVTransform/UVTransform_Normal.ASE",
    "ASE/TestUVTransform/UVTransform_ScaleUV1-2_OffsetUV0-0.9_Rotate-72_mirrorU.ase",
    "ASE/TestUVTransform/UVTransform_ScaleUV2x.ASE",
    "ASE/TestUVTransform/UVTransform_ScaleUV2x_Rotate45.ASE",
    "ASE/ThreeCubesGreen.ASE",
    "ASE/anim.ASE",
    "ASE/anim2.ASE",
};

aiMatrix4x4 file_matrix(const RecordedNode& n) {
  // The rows of the file are the axes and the position: the columns of assimp's matrix.
  const auto& t = n.tm;
  return aiMatrix4x4(t[0], t[4], t[8], t[12], t[1], t[5], t[9], t[13], t[2], t[6], t[10], t[14], 0, 0, 0, 1);
}

aiMatrix4x4 global(const aiNode* n) {
  aiMatrix4x4 m;
  for (; n; n = n->mParent) m = n->mTransformation * m;
  return m;
}

bool near_matrix(const aiMatrix4x4& a, const aiMatrix4x4& b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a[r][c] - b[r][c]) > tol * std::max(1.0f, std::fabs(b[r][c]))) return false;
  return true;
}

std::string describe(const aiMatrix4x4& m) {
  std::string s;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) s += std::to_string(m[r][c]) + (c == 3 ? "; " : " ");
  return s;
}

void compare_with_assimp(const std::string& path) {
  SCOPED_TRACE(path);
  scene3d::StdioSceneFiles files;
  Recorder rec;
  std::string error;
  ASSERT_TRUE(rec.open(files, path, &error)) << error;
  ASSERT_TRUE(rec.read_all()) << rec.error();

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();

  // Assimp's named nodes; the unnamed ones above them carry its change of axes.
  std::map<std::string, const aiNode*> by_name;
  std::function<void(const aiNode*)> walk = [&](const aiNode* n) {
    const std::string name = n->mName.C_Str();
    if (!name.empty() && name != "<ASERoot>") by_name[name] = n;
    for (unsigned i = 0; i < n->mNumChildren; ++i) walk(n->mChildren[i]);
  };
  walk(scene->mRootNode);
  std::set<std::string> light_targets;
  for (unsigned i = 0; i < scene->mNumLights; ++i) light_targets.insert(std::string(scene->mLights[i]->mName.C_Str()) + ".Target");

  std::set<std::string> ours, theirs;
  for (const RecordedNode& n : rec.nodes) ours.insert(n.name);
  for (const auto& [name, node] : by_name)
    if (!light_targets.count(name)) theirs.insert(name);
  EXPECT_EQ(ours, theirs) << "node names";

  // The frame of the file's world in assimp: the parent of any node at the file's top level.
  aiMatrix4x4 base;
  for (const RecordedNode& n : rec.nodes)
    if (n.parent < 0 && n.kind != "target" && by_name.count(n.name)) {
      base = global(by_name[n.name]->mParent);
      break;
    }
  const aiMatrix4x4 to_file = aiMatrix4x4(base).Inverse();

  for (const RecordedNode& n : rec.nodes) {
    SCOPED_TRACE(n.name);
    auto it = by_name.find(n.name);
    if (it == by_name.end()) continue;
    const aiNode* a = it->second;
    if (n.kind == "target") continue;
    const aiNode* ap = a->mParent;
    const std::string their_parent = ap && by_name.count(ap->mName.C_Str()) ? ap->mName.C_Str() : "";
    EXPECT_EQ(n.parent < 0 ? std::string() : rec.nodes[n.parent].name, their_parent) << "parent";
    const aiMatrix4x4 world = to_file * global(a);
    EXPECT_TRUE(near_matrix(world, file_matrix(n), 1e-4f))
        << "world transform: ours " << describe(file_matrix(n)) << " assimp " << describe(world);

    if (n.kind == "geom" && n.has_mesh) {
      unsigned faces = 0, vertices = 0;
      for (unsigned m = 0; m < a->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[a->mMeshes[m]];
        faces += mesh->mNumFaces;
        vertices += mesh->mNumVertices;
        // Each of assimp's corners, taken back to world space, is one of the file's vertices.
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
          const aiVector3D p = file_matrix(n) * mesh->mVertices[v];
          bool found = false;
          for (const auto& q : n.vertices)
            if (std::fabs(q[0] - p.x) < 2e-3f && std::fabs(q[1] - p.y) < 2e-3f && std::fabs(q[2] - p.z) < 2e-3f) found = true;
          ASSERT_TRUE(found) << "assimp vertex " << v << " of mesh " << m << " at " << p.x << " " << p.y << " " << p.z;
        }
      }
      EXPECT_EQ(static_cast<i32>(faces), n.num_faces);
      EXPECT_EQ(vertices, 3 * faces);
      EXPECT_EQ(static_cast<i32>(n.vertices.size()), n.num_vertex);
      EXPECT_EQ(static_cast<i32>(n.faces.size()), n.num_faces);
    }
  }

  for (unsigned i = 0; i < scene->mNumLights; ++i) {
    const aiLight* l = scene->mLights[i];
    SCOPED_TRACE(l->mName.C_Str());
    const int k = rec.find(l->mName.C_Str());
    ASSERT_GE(k, 0);
    const RecordedNode& n = rec.nodes[k];
    const std::map<std::string, aiLightSourceType> types = {
        {"Omni", aiLightSource_POINT}, {"Target", aiLightSource_SPOT}, {"Directional", aiLightSource_DIRECTIONAL}};
    if (types.count(n.type_word)) { EXPECT_EQ(l->mType, types.at(n.type_word)) << n.type_word; }
    EXPECT_FLOAT_EQ(l->mColorDiffuse.r, n.settings.at("colorx"));
    EXPECT_FLOAT_EQ(l->mColorDiffuse.g, n.settings.at("colory"));
    EXPECT_FLOAT_EQ(l->mColorDiffuse.b, n.settings.at("colorz"));
    if (l->mType == aiLightSource_SPOT) {
      EXPECT_NEAR(l->mAngleInnerCone, n.settings.at("hotspot") * M_PI / 180, 1e-5);
      EXPECT_NEAR(l->mAngleOuterCone, n.settings.at("falloff") * M_PI / 180, 1e-5);
    }
  }
  for (unsigned i = 0; i < scene->mNumCameras; ++i) {
    const aiCamera* c = scene->mCameras[i];
    SCOPED_TRACE(c->mName.C_Str());
    const int k = rec.find(c->mName.C_Str());
    ASSERT_GE(k, 0);
    const RecordedNode& n = rec.nodes[k];
    EXPECT_FLOAT_EQ(c->mHorizontalFOV, n.settings.at("fov"));
    EXPECT_FLOAT_EQ(c->mClipPlaneFar, n.settings.at("far"));
    EXPECT_FLOAT_EQ(c->mClipPlaneNear, n.settings.at("near") == 0 ? 0.1f : n.settings.at("near"));
    if (n.type_word == "Target") {
      EXPECT_GE(n.target, 0) << "a target camera's second transform block names its target";
    }
  }
  // Transform animation samples: times in ticks as in the file; rotation samples accumulated.
  size_t compared = 0;
  for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
    for (unsigned c = 0; c < scene->mAnimations[a]->mNumChannels; ++c) {
      const aiNodeAnim* ch = scene->mAnimations[a]->mChannels[c];
      SCOPED_TRACE(std::string("animation of ") + ch->mNodeName.C_Str());
      const int k = rec.find(ch->mNodeName.C_Str());
      if (k < 0) continue;  // a light's target
      const RecordedNode& n = rec.nodes[k];
      if (!n.pos.keys.empty()) {
        ASSERT_EQ(ch->mNumPositionKeys, n.pos.keys.size());
        compared += n.pos.keys.size();
        for (unsigned i = 0; i < ch->mNumPositionKeys; ++i) {
          const aiVectorKey& key = ch->mPositionKeys[i];
          EXPECT_EQ(key.mTime, n.pos.keys[i].time) << "position key " << i;
          EXPECT_FLOAT_EQ(key.mValue.x, n.pos.keys[i].value.x) << "position key " << i;
          EXPECT_FLOAT_EQ(key.mValue.y, n.pos.keys[i].value.y) << "position key " << i;
          EXPECT_FLOAT_EQ(key.mValue.z, n.pos.keys[i].value.z) << "position key " << i;
        }
      }
      if (!n.rot.keys.empty()) {
        ASSERT_EQ(ch->mNumRotationKeys, n.rot.keys.size());
        compared += n.rot.keys.size();
        for (unsigned i = 0; i < ch->mNumRotationKeys; ++i) {
          const aiQuatKey& key = ch->mRotationKeys[i];
          const scene3d::Quat& q = n.rot.keys[i].value;
          EXPECT_EQ(key.mTime, n.rot.keys[i].time) << "rotation key " << i;
          // assimp keeps the inverse rotation: the conjugate, up to sign.
          const float d = -key.mValue.x * q.x - key.mValue.y * q.y - key.mValue.z * q.z + key.mValue.w * q.w;
          EXPECT_NEAR(std::fabs(d), 1, 2e-4) << "rotation key " << i;
        }
      }
    }
  }
  if (scene->mNumAnimations > 0) { EXPECT_GT(compared, 0u) << "samples compared"; }
  EXPECT_EQ(scene->mNumLights + scene->mNumCameras + 0u,
            static_cast<unsigned>(std::count_if(rec.nodes.begin(), rec.nodes.end(),
                                                [](const RecordedNode& n) { return n.kind == "light" || n.kind == "camera"; })));
}

class AssimpModels : public testing::TestWithParam<const char*> {};

TEST_P(AssimpModels, AgreeWithAssimp) { compare_with_assimp(std::string("/usr/share/assimp/models/") + GetParam()); }

INSTANTIATE_TEST_SUITE_P(AseTestModels, AssimpModels, testing::ValuesIn(kModels), [](const auto& info) {
  std::string name = info.param;
  name = name.substr(name.rfind('/') + 1);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(AssimpFixture, OurSceneAgreesWithAssimp) {
  compare_with_assimp(std::string(std::getenv("ZV5_TEST_DATA")) + "/scene.ase");
  // What only the fixture holds: parents by name, a helper parent, and the two forms of face lines.
  Recorder rec;
  scene3d::StdioSceneFiles files;
  ASSERT_TRUE(rec.open(files, std::string(std::getenv("ZV5_TEST_DATA")) + "/scene.ase", nullptr));
  rec.read_all();
  const int box02 = rec.find("Box02"), box03 = rec.find("Box03"), spot = rec.find("Spot01");
  ASSERT_GE(box02, 0);
  ASSERT_GE(box03, 0);
  EXPECT_EQ(rec.nodes[rec.nodes[box02].parent].name, "Box01");
  EXPECT_EQ(rec.nodes[rec.nodes[box03].parent].name, "Dummy01");
  EXPECT_EQ(rec.find("Spot01.Target"), -1) << "a light's target block is skipped";
  EXPECT_FLOAT_EQ(rec.nodes[spot].tm[12], -40.0f) << "and the light keeps its own transform";
  EXPECT_EQ(rec.nodes[rec.find("Box01")].faces[1], (std::array<i32, 4>{0, 3, 1, 0}));
}

}  // namespace
