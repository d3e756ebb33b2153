// Key tracks: the out-of-range rules over times before, inside and after a track; insertion and the
// cached segment; slerp and squad against GLM; the eased Hermite and Bezier segments against a
// Python model of their formulas; linear blends exactly.
#include <gtest/gtest.h>

#define GLM_FORCE_CTOR_INIT
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "scene3d/key_track.h"

namespace {

using namespace scene3d;

constexpr i32 kCycleish[] = {0, 9};  // out of range: treated as cycle

// A straight track rising by 1 every 16 ticks over a range of 320, so that the expected values can
// be worked out by hand.
KeyTrack<FloatKey> ramp(i32 before, i32 after) {
  KeyTrack<FloatKey> t;
  t.InsertKey(0, 0);
  t.InsertKey(160, 10);
  t.InsertKey(320, 20);
  t.ortBefore = before;
  t.ortAfter = after;
  return t;
}

// Cycle wraps the time into the range of 320: 400 becomes 80 and gives 5. Whole multiples differ
// by side: 640 lands on the first key, -320 on the last. Ping-pong walks back instead, so 400
// becomes 240 and gives 15. Relative repeat adds 20 per pass: 720 is two passes and 80 ticks, 5 +
// 40 = 45, and -400 is 240 two passes earlier, 15 - 40 = -25.
TEST(KeyTrackRules, EachRuleOverTimesBeforeInsideAndAfterTheTrack) {
  // Keys at ticks 0, 160 and 320 with the values 0, 10 and 20; the rule applies on its side only.
  struct Case {
    const char* rule;
    OutOfRange mode;
    i32 t;
    float want;
  } cases[] = {
      {"inside", OutOfRange::Constant, 80, 5},          {"inside", OutOfRange::Constant, 320, 20},
      {"inside", OutOfRange::Linear, 240, 15},          {"inside", OutOfRange::PingPong, 0, 0},
      {"constant", OutOfRange::Constant, 400, 20},      {"constant", OutOfRange::Constant, -400, 0},
      {"cycle", OutOfRange::Cycle, 400, 5},             {"cycle", OutOfRange::Cycle, 640, 0},
      {"cycle", OutOfRange::Cycle, -80, 15},            {"cycle", OutOfRange::Cycle, -320, 20},
      {"loop", OutOfRange::Loop, 400, 5},               {"loop", OutOfRange::Loop, -80, 15},
      {"ping-pong", OutOfRange::PingPong, 400, 15},     {"ping-pong", OutOfRange::PingPong, 720, 5},
      {"ping-pong", OutOfRange::PingPong, -80, 5},      {"ping-pong", OutOfRange::PingPong, -400, 15},
      {"linear", OutOfRange::Linear, 330, 20.625f},     {"linear", OutOfRange::Linear, -10, -0.625f},
      {"identity", OutOfRange::Identity, 330, 30},      {"identity", OutOfRange::Identity, -10, -10},
      {"relative repeat", OutOfRange::RelativeRepeat, 400, 25},
      {"relative repeat", OutOfRange::RelativeRepeat, 720, 45},
      {"relative repeat", OutOfRange::RelativeRepeat, -80, -5},
      {"relative repeat", OutOfRange::RelativeRepeat, -400, -25},
  };
  for (const Case& c : cases) {
    // Both sides get the rule under test. Linear continues the end slope, so 330 gives 20 + 10 /
    // 16 = 20.625, while identity adds the ticks themselves, 20 + 10 = 30.
    KeyTrack<FloatKey> t = ramp(static_cast<i32>(c.mode), static_cast<i32>(c.mode));
    // A start value that no case expects, so an evaluation that writes nothing fails.
    float v = -999;
    t.Evaluate(&v, c.t);
    EXPECT_FLOAT_EQ(v, c.want) << c.rule << " at " << c.t;
  }
  // One mode below the named rules and one above them; 400 wraps to 80 as under cycle.
  for (i32 mode : kCycleish) {
    KeyTrack<FloatKey> t = ramp(mode, mode);
    float v = -999;
    t.Evaluate(&v, 400);
    EXPECT_FLOAT_EQ(v, 5) << "mode " << mode << " acts as cycle";
  }
  // The two sides keep their own rules.
  KeyTrack<FloatKey> t = ramp(static_cast<i32>(OutOfRange::Identity), static_cast<i32>(OutOfRange::Cycle));
  float v = 0;
  t.Evaluate(&v, -10);
  EXPECT_FLOAT_EQ(v, -10);
  t.Evaluate(&v, 400);
  EXPECT_FLOAT_EQ(v, 5);
}

// With one key the range has length zero, so wrapping by it or taking a slope from it would divide
// by zero. The modes must therefore return the key's value. Identity needs no range: 300 ticks
// after the key, each component grows by 300.
TEST(KeyTrackRules, ASingleKeyHoldsItsValueExceptUnderIdentity) {
  for (i32 mode = 0; mode <= 8; ++mode) {
    KeyTrack<Point3Key> t;
    t.InsertKey(100, {1, 2, 3});
    t.ortBefore = t.ortAfter = mode;
    for (i32 at : {-50, 100, 400}) {
      Point3 v;
      t.Evaluate(&v, at);
      const float shift = mode == static_cast<i32>(OutOfRange::Identity) ? static_cast<float>(at - 100) : 0;
      EXPECT_EQ(v, (Point3{1 + shift, 2 + shift, 3 + shift})) << "mode " << mode << " at " << at;
    }
  }
  // Ticks are added to numbers and points under identity, but not to a scale, which stays at its
  // last key however late the time is.
  KeyTrack<ScaleKey> s;
  s.InsertKey(0, {{0, 0, 0, 1}, {1, 2, 3}});
  s.InsertKey(10, {{0, 0, 0, 1}, {2, 2, 3}});
  s.ortAfter = static_cast<i32>(OutOfRange::Identity);
  ScaleValue sv;
  s.Evaluate(&sv, 500);
  EXPECT_EQ(sv.scale, (Point3{2, 2, 3})) << "a scale track under identity holds the end value";
}

// The keys are 2^32 - 1 ticks apart, which does not fit in an i32, so lengths and offsets must be
// worked out in a wider type or in float.
TEST(KeyTrackRules, TheLowestTimeNeverCountsAsInsideAndHugeRangesDoNotOverflow) {
  KeyTrack<FloatKey> t;
  t.InsertKey(INT32_MIN, 1);
  t.InsertKey(INT32_MAX, 3);
  t.ortAfter = static_cast<i32>(OutOfRange::Identity);
  float v = 0;
  t.Evaluate(&v, INT32_MIN);
  // The key at the lowest time is not reached by asking for that time: the after rule answers,
  // starting from the last value 3 and adding the distance in ticks, about -4.29e9.
  EXPECT_FLOAT_EQ(v, 3 + (static_cast<float>(INT32_MIN) - static_cast<float>(INT32_MAX))) << "the after rule";
  t.ortAfter = static_cast<i32>(OutOfRange::PingPong);
  // Tick 0 is inside the track, so the ping-pong rule plays no part and the blend gives 1 + 2 *
  // 0.5.
  t.Evaluate(&v, 0);
  EXPECT_NEAR(v, 2, 1e-6) << "the middle of the widest range";
  KeyTrack<FloatKey> empty;
  v = 7;
  empty.Evaluate(&v, 10);
  EXPECT_EQ(v, 7) << "a track without keys leaves the value alone";
}

// about_z(90) is (0, 0, 0.7071, 0.7071), the second key of the rotation track below.
Quat about_z(float degrees) { return QuatFromAxisAngle({0, 0, 1}, degrees * kPi / 180); }

// Compares unit quaternions by the absolute dot product, which is 1 when they agree up to sign.
// Use expect_near_quat where the sign itself matters.
void expect_rotation(const Quat& got, const Quat& want, const char* what) {
  // q and -q are one rotation.
  const float d = got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w;
  EXPECT_NEAR(std::fabs(d), 1, 1e-5) << what << ": got (" << got.x << " " << got.y << " " << got.z << " " << got.w
                                     << ") want (" << want.x << " " << want.y << " " << want.z << " " << want.w << ")";
}

// The track turns 90 degrees in 160 ticks. Linear carries that rate on, so 320 is a half turn and
// -160 a quarter turn back. Relative repeat composes whole passes instead of adding: tick 240 is
// 45 degrees inside the pass after one full pass of 90, hence 135.
TEST(KeyTrackRules, RotationTracksExtrapolateAndRepeatByTurns) {
  KeyTrack<RotKey> t;
  t.InsertKey(0, Quat{});
  t.InsertKey(160, {0, 0, 0.7071068f, 0.7071068f});
  t.ortAfter = static_cast<i32>(OutOfRange::Linear);
  Quat q;
  t.Evaluate(&q, 320);
  EXPECT_NEAR(q.z, 1, 1e-5);
  EXPECT_NEAR(q.w, 0, 1e-5);
  t.ortAfter = static_cast<i32>(OutOfRange::RelativeRepeat);
  t.Evaluate(&q, 240);
  expect_rotation(q, about_z(135), "an eighth turn and one quarter turn");
  t.ortBefore = static_cast<i32>(OutOfRange::Linear);
  t.Evaluate(&q, -160);
  expect_rotation(q, about_z(-90), "a quarter turn back before the track");
  t.ortBefore = static_cast<i32>(OutOfRange::Identity);
  t.Evaluate(&q, -160);
  expect_rotation(q, Quat{}, "identity holds the rotation");
}

TEST(KeyTrackInsertion, ReplacesKeysOfTheSameTimeAndGrowsSixteenAtATime) {
  KeyTrack<FloatKey> t;
  // The return value is the number of keys after the call. The seventeenth key no longer fits in
  // the first sixteen places, and growing by one more block gives a capacity of exactly 32.
  for (i32 i = 0; i < 17; ++i) EXPECT_EQ(t.InsertKey(i * 10, static_cast<float>(i)), i + 1);
  EXPECT_EQ(t.keys.capacity(), 32u);
  EXPECT_EQ(t.InsertKey(50, 99), 17) << "same time: replaced";
  EXPECT_EQ(t.keys[5].value, 99);

  KeyTrack<FloatTCBKey> full;
  // Filled to the last place, so the insertion into the middle has to grow the storage and shift
  // keys at once. Time 55 falls between the keys at 50 and 60 and lands at index 6.
  for (i32 i = 0; i < 16; ++i) full.InsertKey(i * 10, 0);
  EXPECT_EQ(full.keys.capacity(), 16u);
  FloatTCBKey mid;
  mid.time = 55;
  mid.value = 5;
  mid.tension = 0.25f;
  EXPECT_EQ(full.Insert(mid), 17);
  EXPECT_EQ(full.keys.capacity(), 32u);
  EXPECT_EQ(full.keys[6].time, 55);
  EXPECT_EQ(full.keys[6].tension, 0.25f) << "the whole record is stored";
  // Strictly ascending times are what the segment search relies on; equal times cannot occur
  // because such a key is replaced.
  for (size_t i = 1; i < full.keys.size(); ++i) EXPECT_LT(full.keys[i - 1].time, full.keys[i].time);

  KeyTrack<RotTCB2Key> rot;
  rot.InsertKey(0, about_z(10));
  EXPECT_EQ(rot.keys[0].controlIn, Quat{}) << "a bare key's control quaternions are the identity";
}

// The cached index is a starting point for the search, not a limit. The forward sweep ends at 999,
// past the key at 900, and leaves index 9; the jump back to 450 must still find segment 4, and a
// time before the track must reset it to 0.
TEST(KeyTrackSearch, TheCachedSegmentFollowsTheLastTime) {
  KeyTrack<FloatKey> t;
  for (i32 i = 0; i < 10; ++i) t.InsertKey(i * 100, static_cast<float>(i));
  float v;
  for (i32 time = 0; time < 1000; time += 37) t.Evaluate(&v, time);
  EXPECT_EQ(t.cachedIndex, 9);
  t.Evaluate(&v, 450);
  EXPECT_EQ(t.cachedIndex, 4);
  EXPECT_FLOAT_EQ(v, 4.5f);
  t.Evaluate(&v, -5);
  EXPECT_EQ(t.cachedIndex, 0);
}

// Tension, continuity and bias are stored with the key but have no effect on evaluation: this
// track must match the plain linear one.
TEST(Interpolation, LinearFormsBlendExactlyWhateverTheirTCB) {
  FloatTCBKey a, b;
  a.time = 0, a.value = 10, a.tension = 0.9f, a.bias = -1;
  b.time = 160, b.value = 20, b.continuity = 0.5f;
  KeyTrack<FloatTCBKey> tcb;
  tcb.Insert(a);
  tcb.Insert(b);
  KeyTrack<FloatKey> lin;
  lin.InsertKey(0, 10);
  lin.InsertKey(160, 20);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-1000, 1000);
  for (i32 t = 0; t < 160; ++t) {
    float x = 0, y = 0;
    tcb.Evaluate(&x, t);
    lin.Evaluate(&y, t);
    const float u = static_cast<float>(t) / 160.0f;
    // Exact equality holds only if the engine computes start + (end - start) * u in this order; an
    // algebraically equal form may round differently.
    EXPECT_EQ(x, 10 + (20 - 10) * u);
    EXPECT_EQ(y, x);
  }
  for (int i = 0; i < 100; ++i) {
    const Point3 p{any(rng), any(rng), any(rng)}, q{any(rng), any(rng), any(rng)};
    // The fraction runs from -1 to 1, so blends outside the segment are covered and Lerp must not
    // clamp.
    const float u = any(rng) / 1000;
    const Point3 r = Lerp(p, q, u);
    EXPECT_EQ(r, (Point3{p.x + (q.x - p.x) * u, p.y + (q.y - p.y) * u, p.z + (q.z - p.z) * u}));
  }
}

// With both eases at 1 the first half follows 2u² and the second mirrors it: 2 * 0.25² = 0.125 and
// 1 - 2 * 0.25² = 0.875. The Hermite weights come in the order start value, end value, start
// tangent, end tangent, so at 0 and 1 just one value counts.
TEST(Interpolation, EaseAndHermiteBasisAtTheirKnownPoints) {
  EXPECT_EQ(Ease(0.3f, 0, 0), 0.3f);
  EXPECT_FLOAT_EQ(Ease(0.25f, 1, 1), 0.125f);
  EXPECT_FLOAT_EQ(Ease(0.5f, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(Ease(0.75f, 1, 1), 0.875f);
  EXPECT_EQ(HermiteBasis(0), (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_EQ(HermiteBasis(1), (std::array<float, 4>{0, 1, 0, 0}));
  EXPECT_EQ(HermiteBasis(0.5f), (std::array<float, 4>{0.5f, 0.5f, 0.125f, -0.125f}));
}

glm::quat to_glm(const Quat& q) { return glm::quat(q.w, q.x, q.y, q.z); }

// Normalising four normally distributed numbers spreads the rotations evenly over all directions,
// including pairs more than a quarter circle apart.
Quat random_unit(std::mt19937& rng) {
  std::normal_distribution<float> n;
  glm::quat g = glm::normalize(glm::quat(n(rng), n(rng), n(rng), n(rng)));
  return {g.x, g.y, g.z, g.w};
}

// Compares component by component, so a result with the opposite sign fails although it is the
// same rotation. That is how a flip to the shorter arc would be noticed.
void expect_near_quat(const Quat& q, const glm::quat& g, float tol, const std::string& what) {
  EXPECT_NEAR(q.x, g.x, tol) << what;
  EXPECT_NEAR(q.y, g.y, tol) << what;
  EXPECT_NEAR(q.z, g.z, tol) << what;
  EXPECT_NEAR(q.w, g.w, tol) << what;
}

TEST(Interpolation, SlerpAndSquadAgreeWithGlm) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> frac(0, 1);
  for (int i = 0; i < 500; ++i) {
    const Quat p = random_unit(rng), q = random_unit(rng), c1 = random_unit(rng), c2 = random_unit(rng);
    const float u = frac(rng);
    const std::string what = "case " + std::to_string(i) + " u " + std::to_string(u);
    // glm::mix keeps the long way round as the engine does (no flip towards the shorter arc).
    expect_near_quat(QuatSlerp(p, q, u), glm::mix(to_glm(p), to_glm(q), u), 2e-5f, "slerp " + what);
    // The engine takes the controls between the two end values, GLM takes them after both.
    expect_near_quat(QuatSquad(p, c1, c2, q, u), glm::squad(to_glm(p), to_glm(q), to_glm(c1), to_glm(c2), u), 5e-5f,
                     "squad " + what);
    KeyTrack<RotBezier2Key> t;
    t.Insert({0, p, c1});
    t.Insert({1000, q, c2});
    Quat v;
    t.Evaluate(&v, static_cast<i32>(u * 1000));
    // The track is evaluated at a whole tick, so the expected fraction is the truncated tick over
    // 1000 and not u itself.
    expect_near_quat(v, glm::squad(to_glm(p), to_glm(q), to_glm(c1), to_glm(c2), static_cast<i32>(u * 1000) / 1000.0f),
                     5e-5f, "squad track " + what);
  }
  // The long way round: a turn of 135 degrees, not -45.
  const Quat r = QuatSlerp(Quat{}, {0, 0, 0.7071068f, -0.7071068f}, 0.5f);
  EXPECT_NEAR(r.z, 0.9238795f, 1e-6);
  EXPECT_NEAR(r.w, 0.3826834f, 1e-6);
  // The angle between opposite quaternions has a sine of 0, which the usual slerp weights divide
  // by, so this pair needs its own path.
  const Quat o = QuatSlerp(Quat{}, {0, 0, 0, -1}, 0.5f);
  EXPECT_NEAR(o.z, -0.7071068f, 1e-6) << "opposite quaternions pass through a perpendicular one";
  EXPECT_EQ(o.w, 0);
}

// Both key values stay at the identity, so the result is the spin alone. At 0.375 the spin of 4 pi
// has reached 1.5 pi, giving z = sin(135°) and w = cos(135°). At 0.5 it has made one whole turn,
// and w comes back as 1 and not -1 because pairs of half turns are dropped.
TEST(Interpolation, RotationSpinsCountTheirHalfTurns) {
  RotTCB2Key a, b;
  a.time = 0;
  b.time = 1000;
  b.spinAxis = {0, 0, 1};
  b.spinAngle = 4 * kPi;
  Quat q = Interpolate(a, b, 0.375f);
  EXPECT_NEAR(q.z, 0.7071068f, 1e-5);
  EXPECT_NEAR(q.w, -0.7071068f, 1e-5) << "a turn of 270 degrees";
  q = Interpolate(a, b, 0.5f);
  expect_near_quat(q, glm::quat(1, 0, 0, 0), 1e-5f, "two half turns folded away");
  // A spin no file means (infinite or beyond any count) must still give a value at once.
  for (float angle : {INFINITY, 1e30f, NAN}) {
    b.spinAngle = angle;
    q = Interpolate(a, b, 0.3f);
    EXPECT_TRUE(std::isfinite(q.w)) << angle;
  }
}

TEST(Interpolation, TCB2AndBezierSegmentsAgreeWithThePythonModel) {
  // The environment variable must name the data directory before the test runs, because a
  // std::string cannot be built from the null pointer getenv returns for an unset one.
  std::ifstream f(std::string(std::getenv("ZV5_TEST_DATA")) + "/interp_cases.txt");
  ASSERT_TRUE(f) << "interp_cases.txt written by interp_model.py";
  std::string line;
  int tcb2 = 0, bezier = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    float got = 0, want = 0;
    i32 tick = 0;
    // A line holds the kind, the fields of two keys, the tick and the expected value. A kind other
    // than tcb2 is read as a bezier line.
    if (kind == "tcb2") {
      FloatTCB2Key a, b;
      in >> a.time >> a.value >> a.easeIn >> a.easeOut >> a.inTangent >> a.outTangent;
      in >> b.time >> b.value >> b.easeIn >> b.easeOut >> b.inTangent >> b.outTangent >> tick >> want;
      KeyTrack<FloatTCB2Key> t;
      t.Insert(a);
      t.Insert(b);
      t.Evaluate(&got, tick);
      // The same segment on each component of a Point3 track.
      KeyTrack<Point3TCB2Key> p;
      // The second component is the first negated and the third is zero. Rounding is symmetric
      // about zero, so the mirrored component must match exactly if each one is computed alone.
      p.Insert({a.time, {a.value, -a.value, 0}, a.easeIn, a.easeOut, {a.inTangent, -a.inTangent, 0}, {a.outTangent, -a.outTangent, 0}});
      p.Insert({b.time, {b.value, -b.value, 0}, b.easeIn, b.easeOut, {b.inTangent, -b.inTangent, 0}, {b.outTangent, -b.outTangent, 0}});
      Point3 pv;
      p.Evaluate(&pv, tick);
      EXPECT_EQ(pv.x, got);
      EXPECT_EQ(pv.y, -got);
      ++tcb2;
    } else {
      FloatBezierKey a, b;
      in >> a.time >> a.value >> a.inTangent >> a.outTangent >> a.flags;
      in >> b.time >> b.value >> b.inTangent >> b.outTangent >> b.flags >> tick >> want;
      KeyTrack<FloatBezierKey> t;
      t.Insert(a);
      t.Insert(b);
      t.Evaluate(&got, tick);
      ++bezier;
    }
    // The tolerance is relative for results above 1 in size and absolute below that, so values
    // near zero do not demand impossible precision.
    EXPECT_NEAR(got, want, 2e-4f * std::max(1.0f, std::fabs(want))) << line;
  }
  // The counts catch an empty or shortened data file, which would otherwise pass with few or no
  // comparisons.
  EXPECT_EQ(tcb2, 200);
  EXPECT_EQ(bezier, 200);
  // The Part's own example: a flat segment from 0 to 10 over 160 ticks, and the same with a step.
  KeyTrack<FloatBezierKey> t;
  // With both tangents at zero the midpoint is the end value times its Hermite weight, 10 * 0.5 =
  // 5.
  t.Insert({0, 0, 0, 0, 0});
  t.Insert({160, 10, 0, 0, 0});
  float v;
  t.Evaluate(&v, 80);
  EXPECT_FLOAT_EQ(v, 5);
  // The flag is set on the key that starts the segment and makes it hold that key's value, 0,
  // until the next key. Changing the stored key takes effect at the next evaluation.
  t.keys[0].flags = 0x800;
  t.Evaluate(&v, 80);
  EXPECT_EQ(v, 0);
}

}  // namespace
