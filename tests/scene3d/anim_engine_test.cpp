// Scene files that animate: the fixture (both forms) holds a node moving on TCB keys with a
// ping-pong after them, one turning (TCB rotation) and growing (Bezier scale) while it fades out
// (visibility track), the animation of a node that isn't there, a camera's field of view and near
// range and a light's colour and attenuation over time, a light target's animation and counted key
// lists. Nodes played at a scene time hold the values the keys give; the expected matrices are
// built with GLM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/transform.hpp>

#include "engine3d/anim_tracks.h"
#include "engine3d/camera.h"
#include "engine3d/handles.h"
#include "engine3d/light.h"
#include "engine3d/node.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace {

class AnimatedScene : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    e3d::world().Init();
    e3d::world().SetViewport(0, 0, 640, 480);
    handles_before_ = e3d::handle_count();
    const std::string path = std::string(std::getenv("ZV5_TEST_DATA")) + GetParam();
    scene_ = e3d::world().LoadScene(path.c_str(), -1);
    ASSERT_NE(scene_, nullptr);
  }
  void TearDown() override {
    e3d::world().Shutdown();
    EXPECT_EQ(e3d::handle_count(), handles_before_);
  }
  e3d::Node* node(const char* name) { return scene_->root->FindByName(name); }
  // Every node of the scene updated at tick t.
  void play_at(i32 t) {
    scene_->current_time = t;
    scene_->root->Update(1.0f);
  }
  e3d::Scene3D* scene_ = nullptr;
  int handles_before_ = 0;
};

void expect_matrix(const e3d::Node* n, const glm::mat4& expect, const std::string& what) {
  const float* e = glm::value_ptr(expect);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(n->local[i], e[i], 1e-5f) << what << " element " << i;
}

// The engine keeps each rotation's conjugate in its matrices (as the file's rotations turn the
// other way round).
glm::mat4 turn_z(float radians) { return glm::mat4_cast(glm::conjugate(glm::angleAxis(radians, glm::vec3(0, 0, 1)))); }

TEST_P(AnimatedScene, NodesFollowTheirTransformTracks) {
  e3d::Node* mover = node("Mover");
  e3d::Node* spinner = node("Spinner");
  ASSERT_TRUE(mover && spinner);
  // Mover's file matrix: a quarter turn about z, scale 2, at (1, 2, 3); its keys move it on x.
  const glm::mat4 still_turn = glm::mat4(glm::vec4(0, 2, 0, 0), glm::vec4(-2, 0, 0, 0), glm::vec4(0, 0, 2, 0),
                                         glm::vec4(0, 0, 0, 1));
  const struct {
    i32 t;
    float x;
  } moves[] = {{-100, 0}, {0, 0}, {80, 5}, {160, 10}, {200, 7.5f}, {280, 2.5f}, {360, 2.5f}};
  for (const auto& m : moves) {
    play_at(m.t);
    expect_matrix(mover, glm::translate(glm::vec3(m.x, 0, 0)) * still_turn, "Mover at " + std::to_string(m.t));
  }
  const struct {
    i32 t;
    float turn, scale, alpha;
  } spins[] = {{0, 0, 1, 1}, {40, 0.3926991f, 1.3125f, 0.75f}, {80, 0.7853982f, 2, 0.5f},
               {160, 1.5707964f, 3, 0}, {400, 1.5707964f, 3, 0}};
  for (const auto& s : spins) {
    play_at(s.t);
    const std::string at = "Spinner at " + std::to_string(s.t);
    expect_matrix(spinner, turn_z(s.turn) * glm::scale(glm::vec3(s.scale)), at);
    EXPECT_FLOAT_EQ(spinner->alpha, s.alpha) << at;
  }
  // Counted key lists read the same as verbose ones.
  play_at(80);
  ASSERT_NE(node("Counted"), nullptr);
  expect_matrix(node("Counted"), glm::translate(glm::vec3(2, 2, 2)), "Counted at 80");
}

TEST_P(AnimatedScene, BlocksWithoutTheirNodeChangeNothing) {
  auto* tracks = dynamic_cast<e3d::NodeTracks*>(node("Spinner")->anim);
  ASSERT_TRUE(tracks && tracks->transform && tracks->transform->position);
  scene3d::Point3 p{-1, -1, -1};
  tracks->transform->position->Evaluate(&p, 0);
  EXPECT_EQ(p, (scene3d::Point3{0, 0, 0})) << "the keys of \"Nobody\" went to the node read before";
  EXPECT_EQ(node("Nobody"), nullptr);
  EXPECT_EQ(node("Lamp")->anim, nullptr) << "a light's target animation is not kept";
  EXPECT_EQ(node("Cam")->anim, nullptr) << "a camera without a transform animation has none";
}

TEST_P(AnimatedScene, CameraAndLightSettingsFollowTheirTracks) {
  auto* cam = dynamic_cast<e3d::Camera*>(node("Cam"));
  auto* lamp = dynamic_cast<e3d::Light*>(node("Lamp"));
  ASSERT_TRUE(cam && lamp);
  const struct {
    i32 t;
    float fov, near, r, b, end;
  } cases[] = {{-160, 0.5f, 1, 1, 0, 100}, {80, 0.75f, 2, 0.5f, 0.5f, 200}, {320, 1, 3, 0, 1, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    cam->updated_this_frame = false;
    play_at(c.t);
    EXPECT_NEAR(cam->fov_h, c.fov * 57.29578f, 1e-3f) << "the track holds radians, the camera degrees";
    EXPECT_FLOAT_EQ(cam->near_range, c.near);
    EXPECT_FLOAT_EQ(lamp->light_colour[0], c.r);
    EXPECT_FLOAT_EQ(lamp->light_colour[2], c.b);
    EXPECT_FLOAT_EQ(lamp->colour[2], c.b) << "the node's colour follows";
    EXPECT_FLOAT_EQ(lamp->colour[3], 1.0f);
    EXPECT_FLOAT_EQ(lamp->attenuation_end, c.end);
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, AnimatedScene, testing::Values("/animated.ase", "/animated.bas"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
