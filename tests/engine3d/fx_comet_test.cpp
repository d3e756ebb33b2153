// The comet: seeded runs of scene files (text and .bas) compared update by update with the Python
// model of its equations (comet_model.py: its place along the shape it follows, its particles'
// ages, centre of mass, bounds and colour), its place at given times along a path, what it does
// without a path or with a path that has no run, and its scene-file keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "child_cost.h"
#include "engine3d/ase_loader.h"
#include "engine3d/fx_comet.h"
#include "engine3d/fx_random.h"
#include "engine3d/shape.h"
#include "engine3d_test.h"
#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"

namespace {

using namespace e3d;
using namespace e3d_test;

std::string model_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/comet_model/"; }

struct Step {
  float local[3] = {};
  int count = 0;
  float least_age = 0, greatest_age = 0, mean_age = 0;
  float centre[3] = {}, lo[3] = {}, hi[3] = {}, colour[3] = {};
};

struct ModelRun {
  u32 seed = 0;
  int updates = 0;
  std::vector<Step> steps;  // the load's update first
};

ModelRun read_run(const std::string& name) {
  ModelRun r;
  std::ifstream in(model_dir() + "comet_" + name + ".txt");
  std::string word;
  in >> word >> r.seed >> r.updates;
  int i;
  Step s;
  while (in >> i >> s.local[0] >> s.local[1] >> s.local[2] >> s.count >> s.least_age >> s.greatest_age >> s.mean_age) {
    for (float* v : {s.centre, s.lo, s.hi, s.colour})
      for (int k = 0; k < 3; ++k) in >> v[k];
    r.steps.push_back(s);
  }
  return r;
}

Step measure(const fxComet& c) {
  Step s;
  s.local[0] = c.local[12], s.local[1] = c.local[13], s.local[2] = c.local[14];
  s.count = c.particles.Count();
  s.least_age = 1e30f;
  for (int k = 0; k < 3; ++k) s.lo[k] = 1e30f, s.hi[k] = -1e30f;
  for (int i = 0; i < s.count; ++i) {
    const size_t n = size_t(i);
    const float age = c.particles.age[n];
    s.least_age = std::min(s.least_age, age), s.greatest_age = std::max(s.greatest_age, age), s.mean_age += age;
    const Point3& p = c.particles.position[n];
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      s.centre[k] += v[k], s.colour[k] += c.particles.colour[n][size_t(k)];
      s.lo[k] = std::min(s.lo[k], v[k]), s.hi[k] = std::max(s.hi[k], v[k]);
    }
  }
  s.mean_age /= float(s.count);
  for (int k = 0; k < 3; ++k) s.centre[k] /= float(s.count), s.colour[k] /= float(s.count);
  return s;
}

// The text every test's reader gives when the path does not name a file of the model's.
std::string& memory_text() {
  static std::string t;
  return t;
}

Node* read_scene(const char* path, Scene3D* scene) {
  const std::string p(path);
  if (p.starts_with("memory")) {
    asetest::MemoryFiles files(memory_text());
    return ase_load_scene(files, p, scene, nullptr);
  }
  scene3d::StdioSceneFiles files;
  return ase_load_scene(files, p, scene, nullptr);
}

class CometTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world().reader = read_scene;
  }
  // Loads `text` as the world's current scene; its root.
  static Node* load_text(const std::string& text) {
    memory_text() = text;
    Scene3D* s = world().LoadScene("memory.ase", -1);
    return s ? s->root : nullptr;
  }
  static fxComet* comet(Node* root, const char* name) { return dynamic_cast<fxComet*>(root->FindByName(name)); }
};

class CometRun : public CometTest, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(CometRun, FollowsTheModelUpdateByUpdate) {
  const auto [name, form] = GetParam();
  const ModelRun run = read_run(name);
  ASSERT_EQ(int(run.steps.size()), run.updates + 1) << "the model's file";
  // The comet draws its colours as the file makes it, and starts its particles at the load's
  // update of no time.
  RandomSeed(run.seed);
  Scene3D* scene = world().LoadScene((model_dir() + "comet_" + name + form).c_str(), -1);
  ASSERT_NE(scene, nullptr);
  fxComet* c = comet(scene->root, "Comet01");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->Path(), nullptr) << "the comet follows the shape";
  const float dt = 1.0f / 60.0f;
  float farthest = 0;
  for (int i = -1; i < run.updates; ++i) {
    if (i >= 0) scene->root->Update(dt);
    const Step got = measure(*c), want = run.steps[size_t(i + 1)];
    const std::string at = std::string(name) + form + " update " + std::to_string(i);
    ASSERT_EQ(got.count, want.count) << at;
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(got.local[k], want.local[k], 1e-3f * std::max(1.0f, std::fabs(want.local[k]))) << at << " place " << k;
    ASSERT_NEAR(got.least_age, want.least_age, 1e-5f) << at;
    ASSERT_NEAR(got.greatest_age, want.greatest_age, 1e-5f) << at;
    ASSERT_NEAR(got.mean_age, want.mean_age, 1e-5f) << at;
    for (int k = 0; k < 3; ++k) {
      const float tolerance = 1e-3f * std::max(1.0f, std::fabs(want.hi[k] - want.lo[k]));
      ASSERT_NEAR(got.centre[k], want.centre[k], tolerance) << at << " centre " << k;
      ASSERT_NEAR(got.lo[k], want.lo[k], tolerance) << at << " low bound " << k;
      ASSERT_NEAR(got.hi[k], want.hi[k], tolerance) << at << " high bound " << k;
      ASSERT_NEAR(got.colour[k], want.colour[k], 1e-5f) << at << " colour " << k;
    }
    farthest = std::max(farthest, std::fabs(got.local[0] - run.steps[0].local[0]));
  }
  EXPECT_GT(farthest, 10.0f) << "the comet travels";
  EXPECT_LT(run.steps.back().greatest_age, 1.0f) << "every particle starts again within its lifetime";
}

INSTANTIATE_TEST_SUITE_P(Comets, CometRun,
                         ::testing::Combine(::testing::Values("forward", "reverse"), ::testing::Values(".ase", ".bas")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + (std::get<1>(info.param) + 1);
                         });

// A shape of two points under the root and a comet that follows it.
std::string two_point_scene(const char* comet_keys, const char* shape_extra = "") {
  return std::string(R"(*SHAPEOBJECT {
  *NODE_NAME "Path01"
  *SHAPE_LINECOUNT 1
  *SHAPE_LINE 0 {
    *SHAPE_VERTEXCOUNT 2
    *SHAPE_VERTEX_KNOT 0 0 0 0
    *SHAPE_VERTEX_KNOT 1 100 40 -20
  }
  )") + shape_extra + R"(
}
*HELPEROBJECT {
  *NODE_NAME "Box01"
}
*COMET {
  *NODE_NAME "Comet01"
  *NODE_TM {
    *NODE_NAME "Comet01"
    *TM_ROW3 7 8 9
  }
  )" + comet_keys + "\n}\n";
}

TEST_F(CometTest, RunsAlongItsPathAtTheNodesTime) {
  struct Case {
    const char* keys;
    float seconds;
    Point3 at;
  } cases[] = {
      {"*COMET_PTIME 4 *COMET_PATHS 1 Path01", 2, {50, 20, -10}},
      {"*COMET_PTIME 4 *COMET_PATHS 1 Path01", 5, {25, 10, -5}},
      {"*COMET_PTIME 4 *COMET_PREVERSE 1 *COMET_PATHS 1 Path01", 0, {100, 40, -20}},
      {"*COMET_PTIME 4 *COMET_PREVERSE 1 *COMET_PATHS 1 Path01", 3, {25, 10, -5}},
      // A run of no length, or of a length that is no number, holds the comet at its start (the end
      // for a run backwards).
      {"*COMET_PTIME 0 *COMET_PATHS 1 Path01", 3, {0, 0, 0}},
      {"*COMET_PTIME -4 *COMET_PATHS 1 Path01", 3, {0, 0, 0}},
      {"*COMET_PTIME nan *COMET_PATHS 1 Path01", 3, {0, 0, 0}},
      {"*COMET_PTIME 0 *COMET_PREVERSE 1 *COMET_PATHS 1 Path01", 3, {100, 40, -20}},
      // No path, a path not in the scene, a path that is no shape: where the scene put it.
      {"*COMET_PTIME 4", 1, {7, 8, 9}},
      {"*COMET_PTIME 4 *COMET_PATHS 1 Nowhere", 1, {7, 8, 9}},
      {"*COMET_PTIME 4 *COMET_PATHS 1 Box01", 1, {7, 8, 9}},
      {"*COMET_PTIME 4 *COMET_PATHS 1 path01", 1, {7, 8, 9}},
  };
  for (const Case& k : cases) {
    Node* root = load_text(two_point_scene(k.keys));
    ASSERT_NE(root, nullptr) << k.keys;
    fxComet* c = comet(root, "Comet01");
    ASSERT_NE(c, nullptr) << k.keys;
    // Whole steps of a quarter second add up to the time exactly.
    for (int i = 0; i < int(k.seconds * 4); ++i) root->Update(0.25f);
    ASSERT_FLOAT_EQ(c->running_time, k.seconds) << k.keys;
    EXPECT_NEAR(c->local[12], k.at.x, 1e-4f) << k.keys << " at " << k.seconds << " s";
    EXPECT_NEAR(c->local[13], k.at.y, 1e-4f) << k.keys;
    EXPECT_NEAR(c->local[14], k.at.z, 1e-4f) << k.keys;
    EXPECT_EQ(c->particles.Count(), fxComet::kCount) << "it emits all the same";
    const Point3 spawn{c->world_matrix[12], c->world_matrix[13], c->world_matrix[14]};
    EXPECT_NEAR(spawn.x, k.at.x, 1e-4f) << "new particles start at the comet";
    world().UnloadScene(world().FindCurrentScene()->id);
  }
}

TEST_F(CometTest, TheTrailSizeComesFromTheShape) {
  struct Case {
    const char* extra;
    float size;
  } cases[] = {
      {"", 0.04f * std::sqrt(100.0f * 100 + 40 * 40 + 20 * 20)},
      {"*USERDATA SIZE=7.5", 7.5f},
      {"*USERDATA size=7.5", 0},
      {"*USERDATA SIZE=much", 0},
  };
  for (const Case& k : cases) {
    Node* root = load_text(two_point_scene("*COMET_PATHS 1 Path01", k.extra));
    ASSERT_NE(root, nullptr);
    fxComet* c = comet(root, "Comet01");
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->cull_box[3], k.size, 1e-5f) << k.extra;
    EXPECT_NEAR(c->cull_box[0], -k.size, 1e-5f) << k.extra;
    EXPECT_EQ((c->flags & node_flag::kCullBoxValid) != 0, k.size != 0) << k.extra;
    world().UnloadScene(world().FindCurrentScene()->id);
  }
}

// A comet whose parent is its own path follows it, and both go with their scene.
TEST_F(CometTest, ACometInsideItsOwnPathFollowsItAndGoesWithIt) {
  const int handles = handle_count();
  Node* root = load_text(R"(*SHAPEOBJECT {
  *NODE_NAME "Path01"
  *SHAPE_LINECOUNT 1
  *SHAPE_LINE 0 {
    *SHAPE_VERTEXCOUNT 2
    *SHAPE_VERTEX_KNOT 0 0 0 0
    *SHAPE_VERTEX_KNOT 1 100 0 0
  }
}
*COMET {
  *NODE_NAME "Comet01"
  *NODE_PARENT "Path01"
  *COMET_PTIME 2
  *COMET_PATHS 1 Path01
})");
  ASSERT_NE(root, nullptr);
  fxComet* c = comet(root, "Comet01");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Parent()->Name(), "Path01");
  world().FindCurrentScene()->Play();
  frame();
  ASSERT_NE(c->Path(), nullptr);
  EXPECT_EQ(c->Path(), static_cast<const Node*>(c->Parent()));
  world().UnloadScene(world().FindCurrentScene()->id);
  EXPECT_EQ(handle_count(), handles) << "the comet and its path freed";
}

TEST_F(CometTest, PathsOfOneOrNoPointsAreHeldOrIgnored) {
  struct Case {
    int points;
    Point3 at;
  } cases[] = {{1, {3, 4, 5}}, {0, {7, 8, 9}}};
  for (const Case& k : cases) {
    std::string text = R"(*SHAPEOBJECT {
  *NODE_NAME "Path01"
  *SHAPE_LINE 0 {
    *SHAPE_VERTEXCOUNT )" + std::to_string(k.points) + R"(
    *SHAPE_VERTEX_KNOT 0 3 4 5
  }
}
*COMET {
  *NODE_NAME "Comet01"
  *NODE_TM {
    *NODE_NAME "Comet01"
    *TM_ROW3 7 8 9
  }
  *COMET_PTIME 2
  *COMET_PATHS 1 Path01
}
)";
    Node* root = load_text(text);
    ASSERT_NE(root, nullptr);
    fxComet* c = comet(root, "Comet01");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Path(), static_cast<const Shape*>(root->FindByName("Path01")));
    for (int i = 0; i < 10; ++i) root->Update(0.3f);
    EXPECT_EQ(c->local[12], k.at.x) << k.points << " points";
    EXPECT_EQ(c->local[14], k.at.z) << k.points << " points";
    EXPECT_EQ(c->cull_box[3], 0) << "no run, no trail size";
    world().UnloadScene(world().FindCurrentScene()->id);
  }
}

TEST_F(CometTest, APathLineMakesOneCometPerNameAfterTheFirst) {
  Node* root = load_text(R"(*HELPEROBJECT {
  *NODE_NAME "Before"
}
*COMET {
  *NODE_NAME "Comet01"
  *TM_ANIMATION {
    *NODE_NAME "Comet01"
    *CONTROL_POS_TRACK {
      *CONTROL_POS_SAMPLE 0 1 2 3
      *CONTROL_POS_SAMPLE 4800 5 6 7
    }
  }
  *COMET_CYCLE1_COLOUR 0.25 0.5 0.75
  *COMET_CYCLE2_COLOUR 1 0 1
  *COMET_PTYPE 3
  *COMET_PTIME 6
  *COMET_PARTICLE_SIZE 2.5
  *COMET_PREVERSE 1
  *COMET_NUM_PATHS 3
  *COMET_PATHS 3 Path01 Path02 Path03
  *COMET_PTIME 9
}
*HELPEROBJECT {
  *NODE_NAME "After"
}
*COMET {
  *NODE_NAME "Hostile"
  *COMET_PATHS 2000000000 A B)");
  ASSERT_NE(root, nullptr);
  std::vector<fxComet*> comets;
  for (Node* n = root->FindByName("Before")->NextSibling(); n && n->IsA("fxComet"); n = n->NextSibling())
    comets.push_back(static_cast<fxComet*>(n));
  ASSERT_EQ(comets.size(), 3u);
  EXPECT_STREQ(comets[2]->NextSibling()->Name(), "After");
  const char* paths[] = {"Path01", "Path02", "Path03"};
  for (size_t i = 0; i < 3; ++i) {
    const fxComet* c = comets[i];
    EXPECT_STREQ(c->Name(), "Comet01");
    EXPECT_EQ(c->path_name, paths[i]);
    const float c1[4] = {0.25f, 0.5f, 0.75f, 0.8f}, c2[4] = {1, 0, 1, 0.8f};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(c->cycle_colour1[k], c1[k]) << i;
      EXPECT_FLOAT_EQ(c->cycle_colour2[k], c2[k]) << i;
    }
    EXPECT_EQ(c->particle_type, 3);
    EXPECT_FLOAT_EQ(c->particle_size, 2.5f);
    EXPECT_TRUE(c->reverse);
    EXPECT_FLOAT_EQ(c->path_time, i == 0 ? 9.0f : 6.0f) << "a key after the line changes only the first";
    EXPECT_EQ(c->anim != nullptr, i == 0) << "the animation stays with the first";
  }
  // A hostile count: the names the file holds, and no more.
  int hostile = 0;
  for (Node* n = root->FindByName("Hostile"); n && n->IsA("fxComet"); n = n->NextSibling()) ++hostile;
  EXPECT_EQ(hostile, 2);
  auto* c = comets[0];
  EXPECT_TRUE(c->IsA("fxComet") && c->IsA("CSphereGizmo") && c->IsA("BaseEffect"));
  EXPECT_FALSE(c->IsA("Node"));
  EXPECT_STREQ(c->GetClassName(), "fxComet");
}

TEST_F(CometTest, APathCountPastTheEndOfTheFileMakesACometPerNameThere) {
  for (const char* form : {".ase", ".bas"}) {
    Scene3D* scene = world().LoadScene((model_dir() + "hostile" + form).c_str(), -1);
    ASSERT_NE(scene, nullptr) << form;
    int comets = 0;
    for (Node* n = scene->root->FindByName("Comet01"); n && n->IsA("fxComet"); n = n->NextSibling()) {
      EXPECT_EQ(static_cast<fxComet*>(n)->path_name, "Path01") << form;
      ++comets;
    }
    EXPECT_EQ(comets, 2) << form;
    world().UnloadScene(scene->id);
  }
}

// A small file of path lines makes tens of thousands of comets, each finding its path in the same
// tree at the load's update: every one finds the shape it names, the first node of that name (a
// helper of the name before the shape means no path), and the load ends soon. Searched node by node,
// each comet walked the whole tree: 40,000 of them took 10 s.
TEST_F(CometTest, TensOfThousandsOfCometsFindTheirPathsInOneTree) {
  constexpr int kLines = 160, kNames = fxComet::kMaxPaths;
  std::string text = R"(*HELPEROBJECT {
  *NODE_NAME "TakenByAHelper"
}
*SHAPEOBJECT {
  *NODE_NAME "TakenByAHelper"
  *SHAPE_LINECOUNT 1
  *SHAPE_LINE 0 {
    *SHAPE_VERTEXCOUNT 2
    *SHAPE_VERTEX_KNOT 0 0 0 0
    *SHAPE_VERTEX_KNOT 1 100 40 -20
  }
}
*SHAPEOBJECT {
  *NODE_NAME "PathNumber01"
  *SHAPE_LINECOUNT 1
  *SHAPE_LINE 0 {
    *SHAPE_VERTEXCOUNT 2
    *SHAPE_VERTEX_KNOT 0 0 0 0
    *SHAPE_VERTEX_KNOT 1 10 20 30
  }
}
*COMET {
  *NODE_NAME "Comet01"
  *COMET_PATHS 1 PathNumber01
)";
  // Each line: the first name is the first comet's path again, then copies on the shape, on the
  // name a helper holds first, and on names nothing holds (long enough that the load's budget takes
  // every copy).
  for (int line = 0; line < kLines; ++line) {
    text += "  *COMET_PATHS " + std::to_string(kNames) + " PathNumber01";
    for (int i = 1; i < kNames; ++i) text += i % 3 == 0 ? " PathNumber01" : i % 3 == 1 ? " TakenByAHelper" : " NoSuchPath" + std::to_string(i);
    text += "\n";
  }
  text += "}\n";
  const child_cost::Cost cost = child_cost::measure([&] {
    Node* root = load_text(text);
    if (!root) return false;
    int comets = 0, on_path = 0, wrong = 0;
    const Node* path = root->FindByName("PathNumber01");
    for (Node* n = root->FirstChild(); n; n = n->NextSibling()) {
      auto* c = dynamic_cast<fxComet*>(n);
      if (!c) continue;
      ++comets;
      if (c->Path() == path) ++on_path;
      else if (c->Path() != nullptr) ++wrong;
    }
    return comets == 1 + kLines * (kNames - 1) && on_path == 1 + kLines * ((kNames - 1) / 3) && wrong == 0;
  });
  ASSERT_TRUE(cost.ran);
  EXPECT_TRUE(cost.result) << "every comet, each on the path its name finds";
  // Generous: only to show that the load ends.
  EXPECT_LT(cost.cpu_seconds, 10.0) << "processor seconds";
  RecordProperty("cpu_seconds", std::to_string(cost.cpu_seconds));
}

TEST_F(CometTest, DrawsTheCycleColoursItDrewWhenMade) {
  RandomSeed(77);
  const double r = RandomUnit(), g = RandomUnit(), b = RandomUnit();
  RandomSeed(77);
  auto* c = new fxComet;
  EXPECT_FLOAT_EQ(c->cycle_colour1[0], float(r));
  EXPECT_FLOAT_EQ(c->cycle_colour1[1], float(g));
  EXPECT_FLOAT_EQ(c->cycle_colour1[2], float(b));
  c->Release();
}

}  // namespace
