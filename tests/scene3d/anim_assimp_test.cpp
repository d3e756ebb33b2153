// The transform animation the engine reads from the animated ASE models of assimp-testmodels,
// against assimp's animation channels of the same files. For every key assimp keeps, the node's
// tracks evaluated at the key's time give assimp's value, and the node's matrix after an update at
// that scene time is composed from them. The units:
// - key times are ticks in the file, in assimp and in the engine (assimp's ticks per second are
//   the file's frames per second times its ticks per frame, the world's fps and tpf after a load);
// - rotation samples are axis and angle in radians, each relative to the sample before; both
//   accumulate them, and assimp keeps the inverse rotation (the conjugate quaternion), whose
//   rotation matrix is the one the engine's node matrix holds;
// - scale samples carry an axis as well, which assimp drops: the factors are compared, and the
//   node's matrix only where the axis turns by nothing;
// - a node animated in rotation only keeps the position of its static matrix, and so on.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <string>

#include "engine3d/anim_tracks.h"
#include "engine3d/node.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace {

const char* const kAnimated[] = {
    "CameraRollAnim.ase", "CameraRollAnimWithChildObject.ase", "MotionCaptureROM.ase", "RotatingCube.ASE",
    "TargetCameraAnim.ase", "anim.ASE", "anim2.ASE",
};

class AnimatedModels : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { e3d::world().Init(); }
  void TearDown() override { e3d::world().Shutdown(); }
};

TEST_P(AnimatedModels, TracksGiveAssimpsKeysAtTheirTimes) {
  const std::string path = std::string("/usr/share/assimp/models/ASE/") + GetParam();
  Assimp::Importer importer;
  const aiScene* ai = importer.ReadFile(path, 0);
  ASSERT_NE(ai, nullptr) << importer.GetErrorString();
  ASSERT_GT(ai->mNumAnimations, 0u);

  e3d::World3D& w = e3d::world();
  e3d::Scene3D* scene = w.LoadScene(path.c_str(), -1);
  ASSERT_NE(scene, nullptr);
  EXPECT_DOUBLE_EQ(ai->mAnimations[0]->mTicksPerSecond, double(w.fps) * w.tpf) << "key times are ticks";

  size_t keys = 0;
  for (unsigned a = 0; a < ai->mNumAnimations; ++a)
    for (unsigned c = 0; c < ai->mAnimations[a]->mNumChannels; ++c) {
      const aiNodeAnim* ch = ai->mAnimations[a]->mChannels[c];
      const std::string name = ch->mNodeName.C_Str();
      SCOPED_TRACE(name);
      e3d::Node* node = scene->root->FindByName(name.c_str());
      if (!node) {
        EXPECT_EQ(name.substr(name.size() - 7), ".Target") << "only a light's target animation is not kept";
        continue;
      }
      auto* tracks = dynamic_cast<e3d::NodeTracks*>(node->anim);
      ASSERT_TRUE(tracks && tracks->transform) << "the node has a transform controller";
      scene3d::PRSController& prs = *tracks->transform;
      ASSERT_TRUE(prs.position && prs.rotation && prs.scale) << "the load completed the controller";
      float still[16];
      std::memcpy(still, node->local, sizeof still);
      scene3d::Point3 still_p;
      scene3d::Quat still_r;
      scene3d::ScaleValue still_s;
      scene3d::MatrixToPRS(still, &still_p, &still_r, &still_s);

      auto time_of = [](double t) { return static_cast<i32>(t); };
      auto check_at = [&](i32 t) {
        scene3d::Point3 p;
        scene3d::Quat r;
        scene3d::ScaleValue s;
        prs.position->Evaluate(&p, t);
        prs.rotation->Evaluate(&r, t);
        prs.scale->Evaluate(&s, t);
        // The node's matrix after an update at that scene time.
        scene->current_time = t;
        node->time_offset = 0;
        node->Update(1.0f);
        EXPECT_FLOAT_EQ(node->local[12], p.x);
        EXPECT_FLOAT_EQ(node->local[13], p.y);
        EXPECT_FLOAT_EQ(node->local[14], p.z);
        if (std::fabs(s.axis.x) + std::fabs(s.axis.y) + std::fabs(s.axis.z) < 1e-6f) {
          float expect[16];
          scene3d::QuatToMatrix(expect, r);
          for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row)
              EXPECT_NEAR(node->local[4 * col + row], expect[4 * col + row] * (&s.scale.x)[col], 1e-5f)
                  << "row " << row << " column " << col << " at tick " << t;
        }
        return std::tuple{p, r, s};
      };

      for (unsigned i = 0; i < ch->mNumPositionKeys; ++i, ++keys) {
        const aiVectorKey& k = ch->mPositionKeys[i];
        const auto [p, r, s] = check_at(time_of(k.mTime));
        // The two read decimals to the float next to them (assimp's reader is a fast one); a lone
        // key is assimp's own decomposition of the static matrix where the file has no position
        // track: equal up to rounding.
        const float tol = ch->mNumPositionKeys == 1 ? 1e-4f : 3e-7f;
        EXPECT_NEAR(p.x, k.mValue.x, tol * std::max(1.0f, std::fabs(p.x))) << "position key " << i;
        EXPECT_NEAR(p.y, k.mValue.y, tol * std::max(1.0f, std::fabs(p.y))) << "position key " << i;
        EXPECT_NEAR(p.z, k.mValue.z, tol * std::max(1.0f, std::fabs(p.z))) << "position key " << i;
      }
      for (unsigned i = 0; i < ch->mNumRotationKeys; ++i, ++keys) {
        const aiQuatKey& k = ch->mRotationKeys[i];
        const auto [p, r, s] = check_at(time_of(k.mTime));
        // Our node's rotation matrix is that of the conjugate, assimp's quaternion.
        float ours[16];
        scene3d::QuatToMatrix(ours, r);
        const aiMatrix3x3 theirs = k.mValue.GetMatrix();
        for (int row = 0; row < 3; ++row)
          for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(ours[4 * col + row], theirs[row][col], 2e-4f) << "rotation key " << i;
      }
      for (unsigned i = 0; i < ch->mNumScalingKeys; ++i, ++keys) {
        const aiVectorKey& k = ch->mScalingKeys[i];
        const auto [p, r, s] = check_at(time_of(k.mTime));
        EXPECT_NEAR(s.scale.x, k.mValue.x, 3e-7f * std::fabs(k.mValue.x)) << "scale key " << i;
        EXPECT_NEAR(s.scale.y, k.mValue.y, 3e-7f * std::fabs(k.mValue.y)) << "scale key " << i;
        EXPECT_NEAR(s.scale.z, k.mValue.z, 3e-7f * std::fabs(k.mValue.z)) << "scale key " << i;
      }
      // A kind of track the file does not animate keeps the static matrix's part: assimp then
      // has a single key of it.
      if (ch->mNumPositionKeys <= 1 && ch->mNumRotationKeys > 0) {
        const auto [p, r, s] = check_at(time_of(ch->mRotationKeys[ch->mNumRotationKeys - 1].mTime));
        EXPECT_NEAR(p.x, still_p.x, 1e-4f);
        EXPECT_NEAR(p.y, still_p.y, 1e-4f);
        EXPECT_NEAR(p.z, still_p.z, 1e-4f);
      }
    }
  EXPECT_GT(keys, 0u) << "keys compared";
}

INSTANTIATE_TEST_SUITE_P(AseTestModels, AnimatedModels, testing::ValuesIn(kAnimated), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
