// The effects' shared parts and their equations: the random generator against the standard
// library's Mersenne Twister started from the same state, the class names and is-a answers, the
// polygon hand-over, and seeded runs of each effect compared update by update with the Python
// model of its equations (fx_model.py): phase, particles alive, centre of mass, bounds, colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine3d/fx_base.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_random.h"
#include "engine3d_test.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// Drives the effects with fixed seeds and compares what they produce with independently computed
// values. For a fireworks run, read_run() parses a recorded text file into a ModelRun, whose
// header values set up an fxFireworks. After each Update(), measure() boils the sparks down to one
// Step, which is checked against the recorded row of the same index. The random generator and the
// polygon buffer are shared by the whole program, so tests that use them seed or reset them first.
// ZV5_TEST_DATA must name the folder that holds fx_model.
std::string model_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_model/"; }

// The standard engine put in the state that the 69069 seeding leaves (624 words, all used up).
std::mt19937 reference(u32 seed) {
  std::stringstream state;
  // The low bit is forced on and 69069 is odd, so every word is odd. Products wrap at 32 bits:
  // seed 1 gives 1, 69069, then 475559465.
  u32 x = seed | 1;
  for (int k = 0; k < 624; ++k, x *= 69069) state << x << ' ';
  std::mt19937 mt;
  state >> mt;
  return mt;
}

TEST(FxRandom, DrawsTheMersenneTwisterSequenceOfItsSeed) {
  RandomReset();
  std::mt19937 unseeded = reference(4357);
  // 2000 draws pass three full blocks of 624 words (1872), so the refill of the state is checked
  // as well as its first use. The seeding that follows happens inside the fourth block and must
  // discard what is left of it.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Random32(), unseeded()) << "draw " << i << " of a never-seeded generator";
  RandomSeed(0x12345678);  // the low bit is set by the seeding: 0x12345679 is the same seed
  std::mt19937 seeded = reference(0x12345679);
  for (int i = 0; i < 1300; ++i) ASSERT_EQ(Random32(), seeded()) << "draw " << i << " after RandomSeed";
}

TEST(FxRandom, UnitDrawsSpanZeroToOneAndSignedDrawsAreCentred) {
  RandomSeed(1);
  double lo = 1, hi = 0, sum = 0;
  for (int i = 0; i < 20000; ++i) {
    const double u = RandomUnit();
    lo = std::min(lo, u), hi = std::max(hi, u), sum += RandomSigned();
  }
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, 1.0);
  EXPECT_NEAR(sum / 20000, 0.0, 0.01);
}

class FxTest : public WorldTest {};

TEST_F(FxTest, EffectsAnswerForTheirClassAndTheirEffectBasesOnly) {
  auto* fw = new fxFireworks;
  auto* gizmo = new CSphereGizmo;
  struct Case {
    Node* node;
    const char* name;
    bool is;
  } cases[] = {
      {fw, "fxFireworks", true}, {fw, "CSphereGizmo", true}, {fw, "BaseEffect", true},
      {fw, "Node", false},       {fw, "Effector", false},    {fw, "fxFlame", false},
      {gizmo, "CSphereGizmo", true}, {gizmo, "BaseEffect", true}, {gizmo, "fxFireworks", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->IsA(c.name), c.is) << c.node->GetClassName() << " IsA " << c.name;
  EXPECT_STREQ(fw->GetClassName(), "fxFireworks");
  // The table's rows only borrow the two nodes, so both are released after the last check that
  // uses them.
  fw->Release();
  gizmo->Release();
}

TEST_F(FxTest, APolygonForAFullBufferIsDropped) {
  PolygonBuffer& b = polygon_buffer();
  b.Reset(nullptr);
  PolygonRecord r;
  r.vertex_count = 3;
  for (int i = 0; i < PolygonBuffer::kCapacity; ++i) SubmitPolygon(r, -100.0f);
  EXPECT_EQ(b.Count(), PolygonBuffer::kCapacity);
  // Marks the extra record: had it overwritten an entry instead of being dropped, the count would
  // still match, but the loop below would find 0.5 among the zeros.
  r.colour[0][0] = 0.5f;
  SubmitPolygon(r, -100.0f);
  EXPECT_EQ(b.Count(), PolygonBuffer::kCapacity);
  for (int i = 0; i < b.Count(); ++i) ASSERT_EQ(b.Record(i).colour[0][0], 0.0f);
  b.Reset(nullptr);
}

TEST_F(FxTest, AGizmoWithAnEmptyRadiusTrackKeepsItsRadius) {
  auto* g = new CSphereGizmo;
  g->radius = 12;
  g->radius_track = std::make_unique<RadiusAnim>();
  g->Update(0.1f);
  EXPECT_EQ(g->radius, 12);
  g->Release();
}

// One update of a run: what fx_model.py writes for it.
struct Step {
  int state, playing, alive;
  float centre[3], lo[3], hi[3], colour[3], rocket_z;
};

// The inputs of a run, then its expected rows. `stop_at` is the index of the update just before
// which Stop() is called, and matters only when `looping` is set.
struct ModelRun {
  u32 seed;
  int type;
  float radius, size, start[3], finish[3], rocket_time;
  int looping, stop_at, updates;
  std::vector<Step> steps;
};

ModelRun read_run(const std::string& name) {
  ModelRun r{};
  std::ifstream in(model_dir() + "fireworks_" + name + ".txt");
  std::string word;
  in >> word >> r.seed >> r.type >> r.radius >> r.size >> r.start[0] >> r.start[1] >> r.start[2] >> r.finish[0] >>
      r.finish[1] >> r.finish[2] >> r.rocket_time >> r.looping >> r.stop_at >> r.updates;
  int i;
  Step s{};
  // The leading index is read only to step past it; rows are taken in file order. A row cut short
  // fails the extraction and is not kept.
  while (in >> i >> s.state >> s.playing >> s.alive >> s.centre[0] >> s.centre[1] >> s.centre[2] >> s.lo[0] >> s.lo[1] >>
         s.lo[2] >> s.hi[0] >> s.hi[1] >> s.hi[2] >> s.colour[0] >> s.colour[1] >> s.colour[2] >> s.rocket_z)
    r.steps.push_back(s);
  return r;
}

Step measure(const fxFireworks& fw) {
  Step s{};
  s.state = fw.state;
  s.playing = fw.playing;
  s.rocket_z = fw.rocket_position.z;
  // Start values beyond any expected position, so that the first live spark replaces both bounds.
  for (int k = 0; k < 3; ++k) s.lo[k] = 1e30f, s.hi[k] = -1e30f;
  for (int j = 0; j < fw.sparks.Count(); ++j) {
    // An age of exactly 0 marks a slot with no live spark; counting it would pull the centre and
    // bounds towards stale positions.
    if (fw.sparks.age[size_t(j)] == 0.0f) continue;
    ++s.alive;
    const Point3& p = fw.sparks.position[size_t(j)];
    const float v[3] = {p.x, p.y, p.z};
    const auto& c = fw.sparks.colour[size_t(j)];
    const float col[3] = {c[0], c[2], c[3]};
    for (int k = 0; k < 3; ++k) {
      s.centre[k] += v[k], s.colour[k] += col[k];
      s.lo[k] = std::min(s.lo[k], v[k]), s.hi[k] = std::max(s.hi[k], v[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    // With no spark alive this avoids a division by zero and replaces the 1e30 start values with
    // zeros.
    if (s.alive) s.centre[k] /= float(s.alive), s.colour[k] /= float(s.alive);
    else s.centre[k] = s.lo[k] = s.hi[k] = s.colour[k] = 0;
  }
  return s;
}

class FireworksRun : public FxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FireworksRun, FollowsTheModelUpdateByUpdate) {
  const ModelRun run = read_run(GetParam());
  ASSERT_EQ(int(run.steps.size()), run.updates) << "the model's file";
  auto* fw = new fxFireworks;
  fw->type = run.type;
  fw->radius = run.radius;
  fw->spark_size = run.size;
  fw->SetStartColour(run.start[0], run.start[1], run.start[2], 1);
  fw->SetEndColour(run.finish[0], run.finish[1], run.finish[2], 1);
  fw->rocket_time_setting = run.rocket_time;
  fw->init_pending = false;  // the runs start from the play command alone
  // Seeded after the set-up and just before the play command, so that no earlier draw can shift
  // the sequence the run depends on.
  RandomSeed(run.seed);
  run.looping ? fw->PlayLooping() : fw->PlayOnce();
  const float dt = 1.0f / 60.0f;
  int bursts = 0, peak = 0;
  for (int i = 0; i < run.updates; ++i) {
    if (run.looping && i == run.stop_at) fw->Stop();
    fw->Update(dt);
    const Step got = measure(*fw), want = run.steps[size_t(i)];
    const std::string at = std::string(GetParam()) + " update " + std::to_string(i);
    ASSERT_EQ(got.state, want.state) << at;
    ASSERT_EQ(got.playing, want.playing) << at;
    ASSERT_EQ(got.alive, want.alive) << at;
    ASSERT_NEAR(got.rocket_z, want.rocket_z, 0.01f) << at;
    for (int k = 0; k < 3; ++k) {
      // The tolerance grows with the model's extent on the axis, with a floor: an extent of 50
      // allows 0.1, one of 0.3 allows 0.002.
      const float tolerance = 0.002f * std::max(1.0f, std::fabs(want.hi[k] - want.lo[k]));
      ASSERT_NEAR(got.centre[k], want.centre[k], tolerance) << at << " centre " << k;
      ASSERT_NEAR(got.lo[k], want.lo[k], tolerance) << at << " low bound " << k;
      ASSERT_NEAR(got.hi[k], want.hi[k], tolerance) << at << " high bound " << k;
      ASSERT_NEAR(got.colour[k], want.colour[k], 0.001f) << at << " colour " << k;
    }
    // Counts entries into state 1, not updates spent in it: states 0, 1, 1, 2, 1 give two bursts.
    // The model's previous state can stand for the effect's own because the assertions have
    // already matched them, and the test of i == 0 keeps the index from going below zero.
    bursts += got.state == 1 && (i == 0 || run.steps[size_t(i - 1)].state != 1);
    peak = std::max(peak, got.alive);
  }
  EXPECT_GT(bursts, 0) << "the run reaches a burst";
  EXPECT_GT(peak, 40) << "the burst's sparks fly";
  EXPECT_EQ(run.steps.back().state, 2) << "the run ends";
  fw->Release();
}

// Each name picks its file, as "ball" reads fireworks_ball.txt, so a new name here needs a
// recorded run beside the others.
INSTANTIATE_TEST_SUITE_P(Types, FireworksRun, ::testing::Values("ball", "ring", "fountain"));

}  // namespace
