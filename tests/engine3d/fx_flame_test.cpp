// The flame: seeded runs compared update by update with the Python model of its equations
// (flame_model.py: particles alive, centre of mass, bounds, colour; one run blown by a wind it
// names), its burning and size rules, the colour it reads from a node's properties, the flame the
// world makes for a node named "Flame...", and its scene-file keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/fx_flame.h"
#include "engine3d/fx_random.h"
#include "engine3d/fx_wind.h"
#include "engine3d_test.h"
#include "scene3d/ase_recorder.h"

namespace {

using namespace e3d;
using namespace e3d_test;

std::string model_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_model/"; }

// One update's summary of the flame. read_run() fills it from the model's file and measure() from
// the live flame, so the two can be compared field by field.
struct Step {
  int alive = 0;
  float centre[3] = {}, lo[3] = {}, hi[3] = {}, colour[3] = {};
};

// One model run: the settings to give the flame, then the expected Step of each update. The wind
// fields hold meaning only when windy is true.
struct ModelRun {
  u32 seed = 0;
  int count = 0, updates = 0;
  float lifetime = 0, interval = 0, size = 0, base[4] = {};
  bool windy = false;
  float wind[3] = {}, speeds[2] = {}, waits[2] = {}, gusts[2] = {};
  int random = 0;
  std::vector<Step> steps;
};

// Reads the header in the fixed order the file is written in, then one record per update. Numbers
// are taken by position, so a setting added to the file must be added here at the same place.
ModelRun read_run(const std::string& name) {
  ModelRun r;
  std::ifstream in(model_dir() + "flame_" + name + ".txt");
  std::string word;
  in >> word >> r.seed >> r.count >> r.lifetime >> r.interval >> r.size >> r.base[0] >> r.base[1] >> r.base[2] >>
      r.base[3] >> r.updates >> word;
  // The last header word is either "none" or the first wind component, so it is read as text and
  // converted only in the second case.
  if (word != "none") {
    r.windy = true;
    r.wind[0] = std::stof(word);
    in >> r.wind[1] >> r.wind[2] >> r.speeds[0] >> r.speeds[1] >> r.waits[0] >> r.waits[1] >> r.gusts[0] >> r.gusts[1] >>
        r.random;
  }
  int i;
  Step s;
  // The update's index is read just to step over it. The same Step is reused, which is sound
  // because each record overwrites all its fields.
  while (in >> i >> s.alive) {
    for (float* v : {s.centre, s.lo, s.hi, s.colour})
      for (int k = 0; k < 3; ++k) in >> v[k];
    r.steps.push_back(s);
  }
  return r;
}

// Reduces the flame's particles to a Step: the mean place and colour and the bounds of the living
// ones.
Step measure(const fxFlame& f) {
  Step s;
  for (int k = 0; k < 3; ++k) s.lo[k] = 1e30f, s.hi[k] = -1e30f;
  for (int i = 0; i < f.particles.Count(); ++i) {
    // An age of exactly 0 marks a free slot, whose stale place and colour must not enter the sums.
    if (f.particles.age[size_t(i)] == 0.0f) continue;
    ++s.alive;
    const Point3& p = f.particles.position[size_t(i)];
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      s.centre[k] += v[k], s.colour[k] += f.particles.colour[size_t(i)][size_t(k)];
      s.lo[k] = std::min(s.lo[k], v[k]), s.hi[k] = std::max(s.hi[k], v[k]);
    }
  }
  // With no particle alive there is nothing to divide by, and the bounds still hold their 1e30
  // start values, so all places are reported as 0.
  for (int k = 0; k < 3; ++k) {
    if (s.alive) s.centre[k] /= float(s.alive), s.colour[k] /= float(s.alive);
    else s.centre[k] = s.lo[k] = s.hi[k] = 0;
  }
  return s;
}

class FlameTest : public WorldTest {
 protected:
  void TearDown() override {
    for (Node* n : held_) n->Release();
    WorldTest::TearDown();
  }
  // Takes over the reference that new gives and returns the same pointer, so a creation can be
  // wrapped in place. A node handed to a parent is released by the test instead of held.
  template <class T>
  T* hold(T* n) {
    held_.push_back(n);
    return n;
  }
  std::vector<Node*> held_;
};

class FlameRun : public FlameTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlameRun, FollowsTheModelUpdateByUpdate) {
  const ModelRun run = read_run(GetParam());
  // A file cut short would otherwise be indexed past its end in the loop below.
  ASSERT_EQ(int(run.steps.size()), run.updates) << "the model's file";
  RandomSeed(run.seed);
  EffWind* wind = nullptr;
  if (run.windy) {
    wind = hold(new EffWind);
    wind->SetName("Wind01");
    wind->wind = Point3{run.wind[0], run.wind[1], run.wind[2]};
    wind->min_speed = run.speeds[0], wind->max_speed = run.speeds[1];
    wind->min_gust_wait = run.waits[0], wind->max_gust_wait = run.waits[1];
    wind->min_gust = run.gusts[0], wind->max_gust = run.gusts[1];
    wind->random_wind = run.random != 0;
    register_effector(wind);
  }
  fxFlame* flame = hold(new fxFlame);
  flame->particle_count = run.count;
  flame->age = run.lifetime;
  flame->interval = run.interval;
  flame->size = run.size;
  flame->SetFlameColour(run.base[0], run.base[1], run.base[2], run.base[3]);
  if (run.windy) {
    flame->SetEffectorCount(1);
    // The flame refers to its wind by name alone, so this text must match the name set on the
    // registered effector.
    flame->SetEffectorName(0, "Wind01");
  }
  const float dt = 1.0f / 60.0f;
  // The windy run is short: after a few dozen updates the particles' places part for good, as the
  // wind's finest octave magnifies a rounding of a place 2^21 times.
  auto slack = [&](int) { return 0.001f; };
  int peak = 0;
  for (int i = 0; i < run.updates; ++i) {
    // The wind moves first, so the flame's update meets the wind of the same step.
    if (wind) wind->Update(dt);
    flame->Update(dt);
    const Step got = measure(*flame), want = run.steps[size_t(i)];
    const std::string at = std::string(GetParam()) + " update " + std::to_string(i);
    ASSERT_EQ(got.alive, want.alive) << at;
    for (int k = 0; k < 3; ++k) {
      // The tolerance grows with the flame's extent: 0.001 up to an extent of 1, and 0.02 for an
      // extent of 20.
      const float tolerance = slack(i) * std::max(1.0f, std::fabs(want.hi[k] - want.lo[k]));
      ASSERT_NEAR(got.centre[k], want.centre[k], tolerance) << at << " centre " << k;
      ASSERT_NEAR(got.lo[k], want.lo[k], tolerance) << at << " low bound " << k;
      ASSERT_NEAR(got.hi[k], want.hi[k], tolerance) << at << " high bound " << k;
      ASSERT_NEAR(got.colour[k], want.colour[k], 1e-4f) << at << " colour " << k;
    }
    peak = std::max(peak, got.alive);
  }
  int most = 0;
  for (const Step& s : run.steps) most = std::max(most, s.alive);
  EXPECT_EQ(peak, most);
  // Keeps the comparison from passing on a run in which hardly anything burned.
  EXPECT_GT(peak, run.windy ? 5 : 10) << "the slots fill";
  if (run.windy) {
    EXPECT_GT(run.steps.back().hi[0], 1.0f) << "the wind blows the flame sideways";
  }
}

INSTANTIATE_TEST_SUITE_P(Flames, FlameRun, ::testing::Values("plain", "windy"));

// A tenth of a second is six steps of 1/60 s, yet the spawns are expected seven updates apart. A
// rise in Alive() reveals a spawn only while no particle dies in the same update.
TEST_F(FlameTest, BurnsWhileVisibleAndSpawnsEverySeventhUpdateAtTenPerSecond) {
  Node* parent = hold(new Node);
  auto* flame = new fxFlame;
  parent->AddChild(flame);
  flame->Release();
  const float dt = 1.0f / 60.0f;
  std::vector<int> spawned;
  for (int i = 0; i < 30; ++i) {
    const int before = flame->Alive();
    flame->Update(dt);
    if (flame->Alive() > before) spawned.push_back(i);
  }
  EXPECT_EQ(spawned, (std::vector<int>{0, 7, 14, 21, 28}));
  // The alpha is set on the parent, so this also checks that the flame heeds inherited visibility.
  // The flame notices the change at its next update.
  parent->SetAlpha(0.5f);
  flame->Update(dt);
  EXPECT_FALSE(flame->running) << "one half is hidden";
  const int alive = flame->Alive();
  // Twenty updates span more than two spawn gaps, so a flame still emitting would show.
  for (int i = 0; i < 20; ++i) flame->Update(dt);
  EXPECT_EQ(flame->Alive(), alive) << "a stopped flame emits nothing, and its particles live on";
  parent->SetAlpha(0.6f);
  flame->Update(dt);
  EXPECT_TRUE(flame->running);
}

TEST_F(FlameTest, SizeEasesToItsTargetWithoutPassingIt) {
  fxFlame* flame = hold(new fxFlame);
  // The first update sets the flame up; the size and target are changed only after it.
  flame->Update(1.0f / 60.0f);
  ASSERT_EQ(flame->size, 30.0f);
  flame->target_size = 60;
  // The step is (60 - 30) * 0.02 = 0.6 per update, giving 30.6 after one. The target is reached
  // after 50 updates; the 61 made here would give 66.6 if the size were not held at 60.
  flame->size_step = (60 - flame->size) * 0.02f;
  flame->Update(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(flame->size, 30.6f);
  for (int i = 0; i < 60; ++i) flame->Update(1.0f / 60.0f);
  EXPECT_EQ(flame->size, 60.0f);
}

TEST_F(FlameTest, ReadsAColourFromANodesProperty) {
  struct Case {
    const char* text;
    int named;
    float rgba[4];
  } cases[] = {
      {"color = 255 0 51", 1, {1, 0, 0.2f, 1 / 255.0f}},
      {"colorf=0.25 0.5 0.75 1", 1, {0.25f, 0.5f, 0.75f, 1}},
      {"flamecolorf = 0.1 0.2", 1, {0.1f, 0.2f, 9, 9}},
      {"FlameColor = 1 2 3", 0, {9, 9, 9, 9}},
      {"colour = 1 2 3", 0, {9, 9, 9, 9}},
      {"size = 4", 0, {9, 9, 9, 9}},
  };
  // The 9s mark components the parser left alone. Integer colours are divided by 255, so 51
  // becomes 0.2, while "colorf" values are taken as they stand and missing ones stay untouched.
  for (const Case& c : cases) {
    float rgba[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseColourProperty(c.text, rgba), c.named) << c.text;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(rgba[k], c.rgba[k]) << c.text << " component " << k;
  }
}

TEST_F(FlameTest, ANodeNamedFlameBecomesAConfiguredFlameInItsPlace) {
  Node* root = hold(new Node);
  auto* plain = new Node;
  plain->SetName("flame_left");
  plain->AddUserProperty("colorf = 0.4 0.8 0.2 0.5");
  plain->local[12] = 7;
  root->AddChild(plain);
  // From here only the tree keeps the plain node alive, so the test must not use it once the walk
  // has replaced it.
  plain->Release();
  auto* child = new Node;
  child->SetName("Ember");
  plain->AddChild(child);
  child->Release();

  auto* flame = dynamic_cast<fxFlame*>(effect_walk_node(plain));
  ASSERT_NE(flame, nullptr);
  EXPECT_EQ(root->FirstChild(), flame) << "the plain node left the tree";
  EXPECT_EQ(flame->local[12], 7.0f);
  EXPECT_EQ(flame->FindByName("Ember"), child) << "its children moved to the flame";
  EXPECT_FALSE(flame->init_pending);
  EXPECT_EQ(flame->count, 25);
  EXPECT_FLOAT_EQ(flame->interval, 0.1f);
  EXPECT_FLOAT_EQ(flame->lifetime, 2.0f);
  // With only a base colour given, the tip is a quarter of its red, green and blue, 0.4 becoming
  // 0.1, with an alpha of 1.
  const float base[4] = {0.4f, 0.8f, 0.2f, 0.5f}, tip[4] = {0.1f, 0.2f, 0.05f, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(flame->base_colour[k], base[k]) << k;
    EXPECT_FLOAT_EQ(flame->tip_colour[k], tip[k]) << k;
  }
  EXPECT_FLOAT_EQ(flame->size, 30) << "a flame has a size of its own";
  // A flame with no size takes its box's diagonal; a flame already made is set up afresh.
  const float box[6] = {-3, -4, 0, 3, 4, 0};
  // The box measures 6 by 8 by 0, so its diagonal is 10.
  std::memcpy(flame->own_box, box, sizeof box);
  flame->size = 0;
  flame->Configure(10, 0.2f, 1.0f);
  EXPECT_FLOAT_EQ(flame->size, 10);
  EXPECT_EQ(effect_walk_node(flame), flame);
  EXPECT_EQ(flame->count, 20) << "Init takes the flame's own particle count";
}

TEST_F(FlameTest, AFlameBlockMakesAFlameWithItsParameters) {
  asetest::MemoryFiles files(R"(*FLAME {
  *NODE_NAME "Torch01"
  *RADIUS 12
  *FLAME_BASE_COLOUR 1 0.5 0
  *FLAME_TIP_COLOUR 0 0 1
  *FLAME_PARTICLES 40
  *FLAME_AGE 3.5
  *FLAME_RATE 0.05
  *FLAME_PARTICLE_SIZE 9
  *FLAME_NUM_EFFECTORS 2
  *FLAME_EFFECTORS 2 Wind01 Wind02
}
*FLAME {
  *NODE_NAME "Huge"
  *FLAME_PARTICLES 2000000000
  *FLAME_AGE 0
}
)");
  std::string error;
  Node* root = hold(ase_load_scene(files, "flame.ase", nullptr, &error));
  ASSERT_NE(root, nullptr) << error;
  auto* f = dynamic_cast<fxFlame*>(root->FindByName("Torch01"));
  ASSERT_NE(f, nullptr);
  // The block gives three numbers per colour, so the fourth components, 0.8 and 0.6, are the
  // flame's defaults.
  const float base[4] = {1, 0.5f, 0, 0.8f}, tip[4] = {0, 0, 1, 0.6f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(f->base_colour[k], base[k]) << k;
    EXPECT_FLOAT_EQ(f->tip_colour[k], tip[k]) << k;
  }
  EXPECT_EQ(f->particle_count, 40);
  EXPECT_FLOAT_EQ(f->age, 3.5f);
  EXPECT_FLOAT_EQ(f->interval, 0.05f);
  EXPECT_FLOAT_EQ(f->size, 9);
  EXPECT_FLOAT_EQ(f->radius, 12);
  // The first number after *FLAME_EFFECTORS is the count, not a name; it is asserted before the
  // names are indexed.
  ASSERT_EQ(f->effector_names.Count(), 2);
  EXPECT_EQ(f->effector_names.names[1], "Wind02");
  // A hostile particle count is held to a bound, and particles that live no time are freed.
  auto* huge = dynamic_cast<fxFlame*>(root->FindByName("Huge"));
  ASSERT_NE(huge, nullptr);
  // With a spawn every seventh update, ten updates hold two spawns, so at most one particle alive
  // shows that the earlier one was freed.
  for (int i = 0; i < 10; ++i) huge->Update(1.0f / 60.0f);
  EXPECT_EQ(huge->count, fxFlame::kMaxParticles);
  EXPECT_LE(huge->Alive(), 1);
}

}  // namespace
