// The wind effector: seeded runs compared update by update with the Python model of its law
// (wind_model.py: speed changes, gust cycles, the noise lattice's turbulence, particles pushed by
// dt x force), the edge cases of its gusts and forces, and its scene-file keys and its place in
// the world's effector list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/fx_random.h"
#include "engine3d/fx_wind.h"
#include "engine3d_test.h"
#include "scene3d/ase_recorder.h"

namespace {

using namespace e3d;
using namespace e3d_test;

std::string model_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_model/"; }

class WindTest : public WorldTest {
 protected:
  void TearDown() override {
    if (root_) root_->Release();
    root_ = nullptr;
    WorldTest::TearDown();
  }
  // A wind with its parameters, set up from `seed` as its first update does.
  static EffWind* wind(u32 seed, Point3 w, float speed_lo, float speed_hi, float wait_lo, float wait_hi,
                       float gust_lo, float gust_hi, bool random) {
    auto* e = new EffWind;
    e->wind = w;
    e->min_speed = speed_lo, e->max_speed = speed_hi;
    e->min_gust_wait = wait_lo, e->max_gust_wait = wait_hi;
    e->min_gust = gust_lo, e->max_gust = gust_hi;
    e->random_wind = random;
    RandomSeed(seed);
    return e;
  }
  Node* root_ = nullptr;
};

struct ModelRun {
  u32 seed = 0;
  float wind[3], speeds[2], waits[2], gusts[2];
  int random = 0, updates = 0, count = 0;
  std::vector<Point3> start;
  // Per update: vector, gust clock, speed, then every particle's position.
  std::vector<std::vector<float>> steps;
};

ModelRun read_run(const std::string& name) {
  ModelRun r;
  std::ifstream in(model_dir() + "wind_" + name + ".txt");
  std::string word;
  in >> word >> r.seed >> r.wind[0] >> r.wind[1] >> r.wind[2] >> r.speeds[0] >> r.speeds[1] >> r.waits[0] >>
      r.waits[1] >> r.gusts[0] >> r.gusts[1] >> r.random >> r.updates >> r.count >> word;
  r.start.resize(size_t(r.count));
  for (Point3& p : r.start) in >> p.x >> p.y >> p.z;
  const size_t width = 5 + 3 * size_t(r.count);
  int i;
  while (in >> i) {
    std::vector<float> s(width);
    for (float& v : s) in >> v;
    r.steps.push_back(s);
  }
  return r;
}

class WindRun : public WindTest, public ::testing::WithParamInterface<const char*> {};

// Each update pushes the particles from the places the model had them after the update before: a
// particle's force changes in a sixty-fourth of a cell at the finest octave (2^21 times finer than
// the lattice), so runs that drift apart by one rounding would part ways for good.
TEST_P(WindRun, PushesParticlesAsTheModelDoesUpdateByUpdate) {
  const ModelRun run = read_run(GetParam());
  ASSERT_EQ(int(run.steps.size()), run.updates) << "the model's file";
  EffWind* w = wind(run.seed, Point3{run.wind[0], run.wind[1], run.wind[2]}, run.speeds[0], run.speeds[1],
                    run.waits[0], run.waits[1], run.gusts[0], run.gusts[1], run.random != 0);
  struct Held {
    Node* n;
    ~Held() { n->Release(); }
  } held{w};
  std::vector<Point3> before = run.start;
  const float dt = 1.0f / 60.0f;
  int gusts = 0;
  float moved = 0;
  for (int i = 0; i < run.updates; ++i) {
    w->Update(dt);
    const std::vector<float>& want = run.steps[size_t(i)];
    const std::string at = std::string(GetParam()) + " update " + std::to_string(i);
    const float got[5] = {w->vector.x, w->vector.y, w->vector.z, w->gust_clock, w->speed};
    for (int k = 0; k < 5; ++k)
      ASSERT_NEAR(got[k], want[size_t(k)], 1e-4f * std::max(1.0f, std::fabs(want[size_t(k)]))) << at << " wind value " << k;
    for (size_t j = 0; j < before.size(); ++j) {
      const Point3 p = before[j] + dt * w->GetForce(before[j]);
      const float xyz[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        const float expect = want[5 + 3 * j + size_t(k)];
        ASSERT_NEAR(xyz[k], expect, 1e-4f * std::max(1.0f, std::fabs(expect))) << at << " particle " << j << " axis " << k;
      }
      before[j] = Point3{want[5 + 3 * j], want[6 + 3 * j], want[7 + 3 * j]};
    }
    gusts += i > 0 && w->gust_clock == 0.0f;
  }
  for (size_t j = 0; j < before.size(); ++j)
    moved = std::max(moved, std::fabs(before[j].x - run.start[j].x) + std::fabs(before[j].y - run.start[j].y));
  EXPECT_GT(gusts, 1) << "the run goes through gust cycles";
  EXPECT_GT(moved, 3.0f) << "the wind moves the particles";
}

INSTANTIATE_TEST_SUITE_P(Winds, WindRun, ::testing::Values("steady", "gusty"));

TEST_F(WindTest, AWindOfZerosPushesNothing) {
  EffWind* w = wind(5, Point3{}, 0, 0, 0, 0, 0, 0, false);
  for (int i = 0; i < 30; ++i) {
    w->Update(1.0f / 60.0f);
    const Point3 f = w->GetForce(Point3{float(i) * 3.3f, -7.1f, 2.0f});
    ASSERT_EQ(f.x, 0.0f);
    ASSERT_EQ(f.y, 0.0f);
    ASSERT_EQ(f.z, 0.0f);
  }
  w->Release();
}

TEST_F(WindTest, ASteadySpeedBlowsTheWindScaledBySineOfTheTurbulence) {
  // No gusts: every wait and length is 0, so each update ends a gust that never blew.
  EffWind* w = wind(8, Point3{1, 0, 0}, 2, 2, 0, 0, 7, 7, false);
  w->Update(1.0f / 60.0f);
  const Point3 places[] = {{0, 0, 0}, {1.5f, 2.25f, 3.75f}, {-4.5f, 0.5f, 9.0f}, {63.5f, 63.5f, 63.5f}};
  for (const Point3& p : places) {
    const Point3 f = w->GetForce(p);
    EXPECT_FLOAT_EQ(f.x, 2.0f * std::sin(3.1415927f * w->Turbulence(p.x, p.y, p.z))) << p.x;
    EXPECT_EQ(f.y, 0.0f);
    EXPECT_EQ(w->vector.x, 2.0f);
  }
  // The lattice interpolates between its points and wraps after its last cell.
  const auto& L = w->lattice;
  auto point = [&](int x, int y, int z) { return L[(size_t(x) * 65 + size_t(y)) * 65 + size_t(z)]; };
  EXPECT_EQ(w->Noise(3, 4, 5), point(3, 4, 5));
  EXPECT_FLOAT_EQ(w->Noise(3, 4.5f, 5), (point(3, 4, 5) + point(3, 5, 5)) / 2);
  EXPECT_FLOAT_EQ(w->Noise(63.5f, 0, 0), (point(63, 0, 0) + point(0, 0, 0)) / 2);
  EXPECT_EQ(w->Noise(64, 1, 2), point(0, 1, 2));
  // A negative coordinate's fraction is negative: -0.5 lies between cells 0 and 1, at -0.5.
  EXPECT_FLOAT_EQ(w->Noise(-0.5f, 0, 0), point(0, 0, 0) - 0.5f * (point(1, 0, 0) - point(0, 0, 0)));
  w->Release();
}

TEST_F(WindTest, PushingManyParticlesAtOnceGivesTheFloatsOfTheirForcesOneByOne) {
  // The flame hands its particles to the wind all at once; each must land where dt x its own force
  // takes it, whatever the batch's length, including places far out and not numbers at all.
  EffWind* w = wind(41, Point3{3, -2, 1}, 1, 2, 0.1f, 0.3f, 4, 9, true);
  const float dt = 1.0f / 60.0f;
  u32 seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (float(seed >> 8) / float(1u << 24) - 0.5f) * float(1u << (seed & 15));
  };
  for (int n : {0, 1, 3, 4, 5, 17, 1000}) {
    w->Update(dt);
    std::vector<Point3> places(static_cast<size_t>(n));
    for (Point3& p : places) p = Point3{next(), next(), next()};
    if (n > 4) places[2] = Point3{1e30f, -5e9f, NAN}, places[3] = Point3{-0.0f, 63.99f, -64.5f};
    std::vector<Point3> pushed = places;
    w->Push(pushed.data(), n, dt);
    for (size_t i = 0; i < places.size(); ++i) {
      const Point3 want = places[i] + dt * w->GetForce(places[i]);
      const float got[3] = {pushed[i].x, pushed[i].y, pushed[i].z}, expect[3] = {want.x, want.y, want.z};
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(std::memcmp(&got[k], &expect[k], sizeof(float)), 0) << n << " particles, " << i << " axis " << k;
    }
  }
  w->Release();
}

TEST_F(WindTest, FarPlacesStillGetAForceWithinTheWindsStrength) {
  // The finest octave scales coordinates by 2^21: thousands of units out is past any 32-bit cell.
  EffWind* w = wind(3, Point3{1, 1, 1}, 1, 1, 0, 0, 0, 0, false);
  w->Update(1.0f / 60.0f);
  for (const Point3& p : {Point3{5000, -3000, 1e6f}, Point3{-1e9f, 2e9f, 0}, Point3{1e30f, 0, 0}}) {
    const float t = w->Turbulence(p.x, p.y, p.z);
    EXPECT_GE(t, 0.0f) << p.x;
    EXPECT_LE(t, 2.0f) << p.x;
    EXPECT_LE(std::fabs(w->GetForce(p).x), 1.0f) << p.x;
  }
  w->Release();
}

TEST_F(WindTest, AGustEndsAtTheFirstUpdatePastItAndTheNextWaitStartsFromZero) {
  EffWind* w = wind(21, Point3{1, 0, 0}, 1, 1, 0.2f, 0.2f, 5, 5, false);
  w->Update(0.0f);  // the set-up: next gust 0.2 s, lasting up to 0.2 s
  ASSERT_FLOAT_EQ(w->next_gust, 0.2f);
  ASSERT_GT(w->gust_length, 0.06f) << "the seed's gust outlasts the next step";
  w->Update(0.15f);
  EXPECT_FLOAT_EQ(w->vector.x, 1.0f) << "waiting";
  w->Update(0.1f);
  EXPECT_FLOAT_EQ(w->vector.x, 6.0f) << "blowing while the clock is within the gust";
  w->Update(0.5f);
  EXPECT_EQ(w->gust_clock, 0.0f) << "not the overshoot";
  EXPECT_FLOAT_EQ(w->vector.x, 1.0f) << "no gust in the update that ends it";
  w->Release();
}

TEST_F(WindTest, RandomGustsBlowHorizontallyWithAtMostUnitStrength) {
  EffWind* w = wind(77, Point3{0, 0, 10}, 1, 1, 0.01f, 0.05f, 1, 1, true);
  for (int i = 0; i < 400; ++i) {
    w->Update(1.0f / 60.0f);
    ASSERT_EQ(w->direction.z, 0.0f) << i;
    ASSERT_LE(std::hypot(w->direction.x, w->direction.y), 1.0001f) << i;
  }
  w->Release();
}

TEST_F(WindTest, AWindBlockMakesAListedEffectorThatItsSetUpSizes) {
  asetest::MemoryFiles files(R"(*WIND_EFFECTOR {
  *NODE_NAME "Wind01"
  *RADIUS 50
  *WIND_EFFECTOR_WIND_X 1.5
  *WIND_EFFECTOR_WIND_Y -2
  *WIND_EFFECTOR_WIND_Z 0.25
  *WIND_EFFECTOR_MIN_SPEED 0.5
  *WIND_EFFECTOR_MAX_SPEED 3
  *WIND_EFFECTOR_MIN_GWAIT 1
  *WIND_EFFECTOR_MAX_GWAIT 4
  *WIND_EFFECTOR_MIN_GUST 2
  *WIND_EFFECTOR_MAX_GUST 6
  *WIND_EFFECTOR_RANDOM_WIND 7
}
*FIREWORKS {
  *NODE_NAME "Burst"
  *WIND_EFFECTOR_MIN_SPEED 9
}
)");
  std::string error;
  root_ = ase_load_scene(files, "wind.ase", nullptr, &error);
  ASSERT_NE(root_, nullptr) << error;
  auto* w = dynamic_cast<EffWind*>(root_->FindByName("Wind01"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsA("Effector"));
  EXPECT_FALSE(w->IsA("Node"));
  EXPECT_EQ(w->wind.x, 1.5f);
  EXPECT_EQ(w->wind.y, -2.0f);
  EXPECT_EQ(w->wind.z, 0.25f);
  EXPECT_EQ(w->min_speed, 0.5f);
  EXPECT_EQ(w->max_speed, 3.0f);
  EXPECT_EQ(w->min_gust_wait, 1.0f);
  EXPECT_EQ(w->max_gust_wait, 4.0f);
  EXPECT_EQ(w->min_gust, 2.0f);
  EXPECT_EQ(w->max_gust, 6.0f);
  EXPECT_TRUE(w->random_wind);
  EXPECT_EQ(w->next_gust, -1.0f);
  EXPECT_EQ(w->radius, 50.0f);
  EXPECT_EQ(w->sphere_radius, 0.0f) << "the sphere took the radius the wind had at its key";
  PtrList& list = world().effectors;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get<Node>(0), w);
  // The world's walk sets it up and offers it again: still one entry.
  EXPECT_EQ(effect_walk_node(w), w);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(w->sphere_radius, 50.0f);
  EXPECT_GE(w->next_gust, 1.0f);
  EXPECT_LE(w->next_gust, 4.0f);
  root_->Release();
  root_ = nullptr;
  EXPECT_EQ(list.Count(), 0) << "a destroyed wind leaves the list";
}

}  // namespace
