// The light effects' equations without drawing: the lens flare's easing and turn and its place in
// the world's list, the star glow's star sizes from its mesh, the number of shining stars over
// time, and where, how long and how fast its stars are born (on the outline the eye sees).
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/fx_glow.h"
#include "engine3d/fx_random.h"
#include "engine3d/mesh.h"
#include "engine3d/world.h"
#include "engine3d_test.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// Effects are built with plain new in the test world, given chosen fields, stepped through Update
// with chosen seconds and read back, so time is fully under the tests' control. The star glow
// tests depend on order: the mesh is assigned first, SetUp then derives the star sizes and count,
// and Update afterwards moves the active count and the births. box_mesh supplies geometry whose
// extents and outline can be worked out by hand. Each effect is released by the test that made it.
class FxGlow : public WorldTest {};

// The answers follow each class's own list of names, not the C++ inheritance: all three are
// handled as Node pointers here, yet none answers to "Node".
TEST_F(FxGlow, LightEffectsAnswerForTheirOwnClassAndTheBallGlowForItsGizmoBases) {
  auto* flare = new fxLensFlare;
  auto* stars = new fxStarGlow;
  auto* ball = new fxBallGlow;
  struct Case {
    Node* node;
    const char* name;
    bool is;
  } cases[] = {
      {flare, "fxLensFlare", true}, {flare, "BaseEffect", false}, {flare, "Node", false},
      {stars, "fxStarGlow", true},  {stars, "CSphereGizmo", false},
      {ball, "fxBallGlow", true},   {ball, "CSphereGizmo", true}, {ball, "BaseEffect", true},
      {ball, "Node", false},        {ball, "Effector", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->IsA(c.name), c.is) << c.node->GetClassName() << " IsA " << c.name;
  EXPECT_TRUE(ball->flags & node_flag::kNoRender) << "a ball glow's own mesh is not drawn";
  for (Node* n : {static_cast<Node*>(flare), static_cast<Node*>(stars), static_cast<Node*>(ball)}) n->Release();
}

// Creating the flare is enough to list it and releasing it takes it off again; the count of 1
// relies on the fixture's world starting without flares.
TEST_F(FxGlow, ALensFlareIsListedWhileItLivesAndIsNeitherDrawnNorHit) {
  auto* flare = new fxLensFlare;
  EXPECT_EQ(world().lens_flares.Count(), 1);
  EXPECT_EQ(world().lens_flares.Get<fxLensFlare>(0), flare);
  EXPECT_TRUE(flare->flags & node_flag::kNoRender);
  EXPECT_TRUE(flare->flags & node_flag::kNoRayCast);
  flare->Release();
  EXPECT_EQ(world().lens_flares.Count(), 0);
}

// 3.030303 intensity units per second, stopping at the target; one turn in 200 seconds.
TEST_F(FxGlow, ALensFlareEasesItsIntensityTowardsItsTarget) {
  struct Case {
    const char* name;
    float from, target, seconds, want;
  } cases[] = {
      {"a tenth of a second up", 0, 1, 0.1f, 0.3030303f},
      {"a third of a second up reaches the target", 0, 1, 0.33f, 1},
      {"a second up stops at the target", 0, 1, 1, 1},
      {"down", 1, 0, 0.1f, 0.6969697f},
      {"down to a partial target", 1, 0.5f, 1, 0.5f},
  };
  for (const Case& c : cases) {
    auto* flare = new fxLensFlare;
    flare->intensity = c.from;
    flare->target_intensity = c.target;
    float left = c.seconds;
    // The loop stops with a remainder above zero and at most 0.01, which the last Update takes, so
    // the steps add up to the case's time. For 0.1 s that gives 0.1 * 3.030303 = 0.30303.
    for (; left > 0.01f; left -= 0.01f) flare->Update(0.01f);
    flare->Update(left);
    EXPECT_NEAR(flare->intensity, c.want, 1e-4f) << c.name;
    flare->Release();
  }
  auto* flare = new fxLensFlare;
  // The angle is expected to accumulate to a full 2 pi without wrapping back to 0.
  for (int i = 0; i < 200; ++i) flare->Update(1.0f);
  EXPECT_NEAR(flare->rotation, 2 * M_PI, 1e-3) << "one turn in 200 seconds";
  flare->Release();
}

// A box mesh of half size h (and half height hz) around its node's origin, faces wound outwards.
Mesh* box_mesh(float h, float hz) {
  Mesh* m = new Mesh;
  // The bits of i choose the signs of x, y and z: corner 5 (binary 101) is (h, -h, hz).
  for (int i = 0; i < 8; ++i) m->vertices.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? hz : -hz});
  // Row q must match normals[q]. Corners 0, 2, 3, for example, wind so that their cross product
  // points along -z, out of the box.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const Point3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (int q = 0; q < 6; ++q) {
    // Both triangles of a side share its diagonal and its normal, so the diagonal never separates
    // a face turned to the eye from one turned away and stays out of the outline.
    for (const auto& tri : {std::array<int, 3>{quads[q][0], quads[q][1], quads[q][2]},
                            std::array<int, 3>{quads[q][0], quads[q][2], quads[q][3]}}) {
      Face f;
      for (int c = 0; c < 3; ++c) f.vertex_index[c] = u16(tri[size_t(c)]);
      f.normal = normals[q];
      m->faces.push_back(f);
    }
  }
  m->ComputeBounds();
  return m;
}

TEST_F(FxGlow, StarSizesFollowTheMeshsSmallestExtent) {
  struct Case {
    float half, half_height;
    // The expected sizes fit a fifth of the smallest full extent, cut to a whole number, and a
    // fifth of that again: half size 40 gives 80 / 5 = 16, then 3; half height 2 gives 4 / 5, so
    // 0.
    i32 growth, minimum;
  } cases[] = {{40, 40, 16, 3}, {40, 2, 0, 0}, {12, 30, 4, 0}, {100, 60, 24, 4}};
  for (const Case& c : cases) {
    auto* glow = new fxStarGlow;
    glow->mesh = box_mesh(c.half, c.half_height);
    glow->SetUp(50);
    EXPECT_EQ(glow->size_growth, c.growth) << "half sizes " << c.half << ", " << c.half_height;
    EXPECT_EQ(glow->minimum_size, c.minimum) << "half sizes " << c.half << ", " << c.half_height;
    EXPECT_EQ(glow->star_count, 50);
    EXPECT_EQ(glow->active_count, 0);
    glow->Release();
  }
}

TEST_F(FxGlow, TheNumberOfShiningStarsSwellsAndShrinksOverTenMinutes) {
  struct Case {
    float seconds;
    // The bounds fit 25 * (1 + sin(seconds / 100)): 157.08 s is a quarter of the cycle and gives
    // nearly 50. Where rounding may drop a star, the range allows one less.
    i32 low, high;
  } cases[] = {{0, 25, 25}, {157.08f, 49, 50}, {314.16f, 24, 25}, {471.24f, 0, 0}};
  for (const Case& c : cases) {
    auto* glow = new fxStarGlow;
    glow->mesh = box_mesh(40, 40);
    glow->SetUp(50);
    glow->Update(c.seconds);
    EXPECT_GE(glow->active_count, c.low) << c.seconds << " s";
    EXPECT_LE(glow->active_count, c.high) << c.seconds << " s";
    glow->Release();
  }
}

// Seen from the world origin straight ahead, a box 300 units along +y shows only its -y face: the
// outline is that square's four sides, and every star is born on one of them.
TEST_F(FxGlow, StarsAreBornOnTheOutlineForTwoFifthsToFourFifthsOfASecond) {
  RandomSeed(41);
  auto* glow = new fxStarGlow;
  glow->mesh = box_mesh(40, 40);
  // Element 13 is the y translation. Star positions stay in the box's own space, so the near face
  // is at y = -40 there, not 260.
  glow->local[13] = 300;
  glow->SetUp(50);
  int births = 0;
  double lifetimes = 0;
  float shortest = 1, longest = 0;
  // The huge starting age makes the first sighting of each star count as a birth; after that, a
  // birth shows as an age lower than the one last seen.
  std::vector<float> ages(50, 1e38f);
  for (int step = 0; step < 600; ++step) {
    glow->Update(1.0f / 60.0f);
    ASSERT_EQ(glow->mesh->silhouette.size(), 4u) << "the front square's sides";
    for (i32 i = 0; i < glow->active_count; ++i) {
      const fxStarGlow::Star& s = glow->stars[size_t(i)];
      if (s.age >= ages[size_t(i)]) {
        ages[size_t(i)] = s.age;
        continue;
      }
      ages[size_t(i)] = s.age;  // reborn this update
      ++births;
      lifetimes += s.lifetime;
      shortest = std::min(shortest, s.lifetime), longest = std::max(longest, s.lifetime);
      ASSERT_FLOAT_EQ(s.position.y, -40) << "on the face toward the eye";
      ASSERT_TRUE(std::fabs(std::fabs(s.position.x) - 40) < 1e-3f || std::fabs(std::fabs(s.position.z) - 40) < 1e-3f)
          << "on a side of it: " << s.position.x << ", " << s.position.z;
      ASSERT_GE(s.spin, -2 * M_PI - 1e-4);
      ASSERT_LE(s.spin, 2 * M_PI + 1e-4);
      for (int c = 0; c < 4; ++c) ASSERT_EQ(s.colour[c], glow->glow_colour[c]);
    }
  }
  // About 25 stars shining for 10 s at 0.6 s each give some 417 births, enough for the mean
  // lifetime to settle within 0.02.
  ASSERT_GT(births, 300);
  EXPECT_GE(shortest, 0.4f);
  EXPECT_LE(longest, 0.8f);
  EXPECT_NEAR(lifetimes / births, 0.6, 0.02) << "lifetimes spread evenly over 0.4 to 0.8 s";
  glow->Release();
}

// The active count follows time alone, so half of the 10 stars count as active even without a
// mesh, but none is born: every age stays past its lifetime.
TEST_F(FxGlow, AStarGlowWithoutAMeshWaitsForAnOutline) {
  auto* glow = new fxStarGlow;
  glow->SetUp(10);
  for (int i = 0; i < 10; ++i) glow->Update(0.1f);
  EXPECT_EQ(glow->active_count, 5);
  for (const fxStarGlow::Star& s : glow->stars) EXPECT_GT(s.age, s.lifetime) << "still due";
  glow->Release();
}

}  // namespace
