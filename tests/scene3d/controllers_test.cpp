// Controllers: every class from the factory with its value kind and first key; the transform
// controller's matrices against GLM (composition, and the decomposition back, in each branch of
// the quaternion extraction); a transform controller completed from a node matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/transform.hpp>

#include "scene3d/controllers.h"

namespace {

using namespace scene3d;

// Quat keeps w last while this GLM constructor takes w first, so the parts are reordered here.
// Passing them straight through would still compile and compare against a different rotation.
glm::quat gq(const Quat& q) { return glm::quat(q.w, q.x, q.y, q.z); }

TEST(Controllers, EveryClassComesEmptyAndTakesAFirstKey) {
  const struct {
    ControllerClass c;
    ValueKind kind;
  } classes[] = {
      {ControllerClass::FloatLinear, ValueKind::Float},   {ControllerClass::FloatSample, ValueKind::Float},
      {ControllerClass::FloatTCB, ValueKind::Float},      {ControllerClass::FloatTCB2, ValueKind::Float},
      {ControllerClass::FloatBezier, ValueKind::Float},   {ControllerClass::Point3Linear, ValueKind::Point3},
      {ControllerClass::Point3Sample, ValueKind::Point3}, {ControllerClass::Point3TCB, ValueKind::Point3},
      {ControllerClass::Point3TCB2, ValueKind::Point3},   {ControllerClass::Point3Bezier, ValueKind::Point3},
      {ControllerClass::RotSample, ValueKind::Rot},       {ControllerClass::RotLinear, ValueKind::Rot},
      {ControllerClass::RotTCB, ValueKind::Rot},          {ControllerClass::RotTCB2, ValueKind::Rot},
      {ControllerClass::RotBezier, ValueKind::Rot},       {ControllerClass::RotBezier2, ValueKind::Rot},
      {ControllerClass::ScaleSample, ValueKind::Scale},   {ControllerClass::ScaleLinear, ValueKind::Scale},
      {ControllerClass::ScaleTCB, ValueKind::Scale},      {ControllerClass::ScaleTCB2, ValueKind::Scale},
      {ControllerClass::ScaleBezier, ValueKind::Scale},
  };
  // EnsureKey and InsertKey both return the number of keys the track then holds, which is why the
  // counts below run 1, 2, 3 and stay at 3 when EnsureKey meets a track that has keys.
  for (const auto& k : classes) {
    SCOPED_TRACE(static_cast<int>(k.c));
    std::unique_ptr<Controller> c = MakeController(k.c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Class(), k.c);
    EXPECT_EQ(c->Kind(), k.kind);
    // A first key at tick 0 for the empty track, whatever the value; then the track is left alone.
    auto check = [&](auto* typed, auto first, auto other) {
      // Starting from the second value makes a stray write by the empty track visible.
      auto v = other;
      typed->Evaluate(&v, 50);
      EXPECT_EQ(v, other) << "an empty track leaves the value as it was";
      EXPECT_EQ(typed->EnsureKey(first), 1);
      EXPECT_EQ(typed->InsertKey(160, other), 2);
      EXPECT_EQ(typed->InsertKey(320, other), 3);
      EXPECT_EQ(typed->EnsureKey(other), 3);
      // A time before the first key shows which value sits at tick 0. It must be the one given to
      // the first EnsureKey call; had the later call replaced that key, the second value would
      // come out here.
      typed->Evaluate(&v, -10);
      EXPECT_EQ(v, first);
    };
    // The table's kind picks the typed base for the downcast, so a new class listed with the wrong
    // kind would be cast to an unrelated type. The Matrix case has no entry in the table and is
    // there to complete the switch.
    switch (k.kind) {
      case ValueKind::Float: check(static_cast<FloatController*>(c.get()), 2.0f, 5.0f); break;
      case ValueKind::Point3: check(static_cast<Point3Controller*>(c.get()), Point3{1, 2, 3}, Point3{4, 5, 6}); break;
      case ValueKind::Rot: check(static_cast<RotController*>(c.get()), Quat{0, 0, 0.7071068f, 0.7071068f}, Quat{}); break;
      case ValueKind::Scale:
        check(static_cast<ScaleController*>(c.get()), ScaleValue{Quat{}, Point3{2, 2, 2}},
              ScaleValue{Quat{}, Point3{1, 1, 1}});
        break;
      case ValueKind::Matrix: break;
    }
  }
  EXPECT_EQ(MakeController(ControllerClass::PRS), nullptr) << "the transform controller is made by itself";
}

// The parts given to ComposePRS and expected back from MatrixToPRS. The rotation's w decides the
// branch: the trace of a unit rotation is 4w² - 1, so w = 0.0871557 (a turn of 170 degrees) gives
// about -0.97 and falls to the largest diagonal entry, while w = 0.9238795 gives about 2.41.
struct PRSCase {
  const char* name;
  Point3 p;
  Quat r;
  ScaleValue s;
};

// Rotations in each branch of the extraction (a positive trace, and the largest diagonal entry
// in each of x, y and z), unit and non-unit scales, a scale along turned axes.
const PRSCase kCases[] = {
    {"identity", {0, 0, 0}, {}, {{}, {1, 1, 1}}},
    {"turn about z, moved", {1, -2, 3}, {0, 0, 0.3826834f, 0.9238795f}, {{}, {1, 1, 1}}},
    {"near half turn about x", {0, 5, 0}, {0.9961947f, 0, 0, 0.0871557f}, {{}, {2, 3, 4}}},
    {"near half turn about y", {0, 0, -7}, {0, 0.9961947f, 0, 0.0871557f}, {{}, {0.5f, 1, 1}}},
    {"near half turn about z", {9, 9, 9}, {0, 0, 0.9961947f, 0.0871557f}, {{}, {1, 1, 0.25f}}},
    {"oblique", {-3, 2, 1}, {0.2705981f, 0.2705981f, 0.6532815f, 0.6532815f}, {{}, {1.5f, 1.5f, 1.5f}}},
};

TEST(TransformController, ComposesAsGlmAndDecomposesBack) {
  for (const PRSCase& c : kCases) {
    SCOPED_TRACE(c.name);
    float m[16];
    ComposePRS(m, c.p, c.r, c.s);
    // The node's matrix turns by the conjugate.
    const glm::mat4 expect = glm::translate(glm::vec3(c.p.x, c.p.y, c.p.z)) * glm::mat4_cast(glm::conjugate(gq(c.r))) *
                             glm::scale(glm::vec3(c.s.scale.x, c.s.scale.y, c.s.scale.z));
    // Both matrices are column-major, so they can be compared element by element, with the
    // translation in elements 12 to 14.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], glm::value_ptr(expect)[i], 1e-5f) << "element " << i;
    Point3 p;
    Quat r;
    ScaleValue s;
    MatrixToPRS(m, &p, &r, &s);
    EXPECT_EQ(p, c.p);
    // A quaternion and its negative are the same rotation, so the dot product of two equal
    // rotations may be 1 or -1; the absolute value accepts both.
    EXPECT_NEAR(std::fabs(glm::dot(gq(r), gq(c.r))), 1.0f, 1e-5f) << "the rotation, up to sign";
    EXPECT_NEAR(s.scale.x, c.s.scale.x, 1e-5f);
    EXPECT_NEAR(s.scale.y, c.s.scale.y, 1e-5f);
    EXPECT_NEAR(s.scale.z, c.s.scale.z, 1e-5f);
    // These cases scale along the unturned axes, so no axis rotation may be invented on the way
    // back.
    EXPECT_EQ(s.axis, Quat{});
  }
}

// The scale is applied in a turned frame: turn back, scale, turn forward. With 4 along the axis at
// 45 degrees, the x and y block of that product is 2.5 on the diagonal and 1.5 off it. The axis
// quaternion enters as it is, while the node's rotation enters as its conjugate; swapping either
// convention changes the result. Only composition is checked here.
TEST(TransformController, ScalesAlongTurnedAxes) {
  const Quat axis{0, 0, 0.3826834f, 0.9238795f};  // 45 degrees about z
  const ScaleValue s{axis, {4, 1, 1}};
  const Quat r{0.2705981f, 0.2705981f, 0.6532815f, 0.6532815f};
  float m[16];
  ComposePRS(m, {1, 2, 3}, r, s);
  const glm::mat4 expect = glm::translate(glm::vec3(1, 2, 3)) * glm::mat4_cast(glm::conjugate(gq(r))) *
                           glm::mat4_cast(gq(axis)) * glm::scale(glm::vec3(4, 1, 1)) *
                           glm::mat4_cast(glm::conjugate(gq(axis)));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], glm::value_ptr(expect)[i], 1e-5f) << "element " << i;
}

// The flat matrix has a zero first column, the other has nothing but zeros. Dividing a column by
// its length would give NaN for them, so the decomposition has to report a scale of 0 and still
// return finite numbers. The translation must survive: x is 5 for the flat matrix and 0 for the
// other.
TEST(TransformController, DegenerateMatricesGiveFiniteParts) {
  const float flat[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  const float zero[16] = {};
  for (const float* m : {flat, zero}) {
    Point3 p;
    Quat r;
    ScaleValue s;
    MatrixToPRS(m, &p, &r, &s);
    for (float v : {r.x, r.y, r.z, r.w, s.scale.x, s.scale.y, s.scale.z}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(s.scale.x, 0.0f);
    EXPECT_EQ(p.x, m[12]);
  }
}

// EnsureKey fills in what the controller lacks. The position track has two keys and stays, so the
// node's own position (1, 2, 3) must not show up later; rotation and scale are missing and are
// created as sample tracks from the decomposed node matrix.
TEST(TransformController, CompletesItselfFromTheNodeMatrix) {
  PRSController prs;
  auto position = std::make_unique<Point3TCBController>();
  position->InsertKey(0, {0, 0, 0});
  position->InsertKey(160, {10, 0, 0});
  prs.position = std::move(position);
  float node[16];
  // The second entry of the case table is used by index for its turn of 45 degrees about z, so
  // reordering the table changes this test.
  ComposePRS(node, {1, 2, 3}, kCases[1].r, {{}, {2, 2, 2}});
  EXPECT_EQ(prs.EnsureKey(node), 1);
  // Asserted, not just expected, because the next lines dereference both pointers.
  ASSERT_TRUE(prs.rotation && prs.scale);
  EXPECT_EQ(prs.rotation->Class(), ControllerClass::RotSample);
  EXPECT_EQ(prs.scale->Class(), ControllerClass::ScaleSample);
  EXPECT_EQ(prs.position->Class(), ControllerClass::Point3TCB) << "a track with keys is kept";
  float m[16], expect[16];
  prs.Evaluate(m, 80);
  // Tick 80 is halfway between the keys at 0 and 160, so x is 5; the created tracks have one key
  // each and hold the node's turn and its scale of 2.
  ComposePRS(expect, {5, 0, 0}, kCases[1].r, {{}, {2, 2, 2}});
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expect[i], 1e-5f) << "element " << i;
  EXPECT_EQ(prs.EnsureKey(node), 1) << "a second completion adds nothing";
}

}  // namespace
