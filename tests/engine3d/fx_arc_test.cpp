// The electric effects' equations without drawing: seeded runs of the arc, the lightning, the
// tornado and the plasma compared update by update with the Python model of their equations
// (fx_arc_model.py), the arcs' point counts and subdivision, the tornado's picture cells, and the
// effects the world makes from nodes named for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine3d/fx_arcs.h"
#include "engine3d/fx_random.h"
#include "engine3d/mesh.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "engine3d_test.h"

namespace {

using namespace e3d;
using namespace e3d_test;

constexpr float kDt = 1.0f / 60.0f;

// A model file: the header's numbers, then one row of numbers per update (its index first).
struct ModelFile {
  std::vector<float> header;
  std::vector<std::vector<float>> rows;
};

ModelFile read_model(const char* name) {
  ModelFile m;
  std::ifstream in(std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_arc_model/" + name + ".txt");
  std::string line, word;
  std::getline(in, line);
  std::istringstream h(line);
  h >> word;
  for (float v; h >> v;) m.header.push_back(v);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<float> row;
    for (float v; s >> v;) row.push_back(v);
    if (!row.empty()) m.rows.push_back(row);
  }
  return m;
}

// Centre of mass, low and high bounds of points (9 numbers, as the model writes them).
std::vector<float> spread(const std::vector<Point3>& points) {
  std::vector<float> out(9, 0.0f);
  for (int k = 0; k < 3; ++k) out[size_t(3 + k)] = 1e30f, out[size_t(6 + k)] = -1e30f;
  for (const Point3& p : points) {
    const float v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      out[size_t(k)] += v[k] / float(points.size());
      out[size_t(3 + k)] = std::min(out[size_t(3 + k)], v[k]);
      out[size_t(6 + k)] = std::max(out[size_t(6 + k)], v[k]);
    }
  }
  return out;
}

// got[i] against row[first + i], each within `tolerance` x max(1, |want|).
void expect_row(const std::vector<float>& got, const std::vector<float>& row, size_t first, float tolerance,
                const std::string& at) {
  ASSERT_GE(row.size(), first + got.size()) << at;
  for (size_t i = 0; i < got.size(); ++i) {
    const float want = row[first + i];
    ASSERT_NEAR(got[i], want, tolerance * std::max(1.0f, std::fabs(want))) << at << ", number " << i;
  }
}

class FxArcs : public WorldTest {};

TEST_F(FxArcs, ArcsHaveAnOddNumberOfPointsAndOtherEffectsAnswerForTheirOwnClassOnly) {
  struct Case {
    i32 n, points;
  } cases[] = {{16, 17}, {8, 9}, {4, 5}, {3, 3}, {0, 1}};
  for (const Case& c : cases) {
    auto* arc = new fxElectric;
    arc->Init(c.n);
    EXPECT_EQ(arc->point_count, c.points) << "Init(" << c.n << ")";
    arc->length = 50;
    arc->Update(kDt);  // a single point is the arc's origin
    EXPECT_EQ(arc->points.front(), (Point3{0, 0, 0}));
    EXPECT_EQ(arc->points.back().z, c.points > 1 ? 50 : 0);
    arc->Release();
  }
  auto* lightning = new fxLightning;
  auto* tornado = new fxTornado;
  auto* plasma = new fxPlasma;
  for (Node* n : {static_cast<Node*>(lightning), static_cast<Node*>(tornado), static_cast<Node*>(plasma)}) {
    EXPECT_TRUE(n->IsA(n->GetClassName()));
    EXPECT_FALSE(n->IsA("BaseEffect")) << n->GetClassName();
    EXPECT_FALSE(n->IsA("fxElectric")) << n->GetClassName();
    EXPECT_FALSE(n->IsA("Node")) << n->GetClassName();
    n->Release();
  }
}

// With 17 points the subdivision moves points 8; 4, 12; 2, 6, 10, 14; then the odd ones, each
// midpoint sideways only: a point's z stays on the straight line, and each midpoint lies off the
// middle of its span by exactly the amplitude (a unit direction's x and y, times jitter x length,
// less its z part).
TEST_F(FxArcs, AnArcSubdividesItsSpansInHalvesAndMovesMidpointsSideways) {
  RandomSeed(3);
  auto* arc = new fxElectric;
  arc->Init(16);
  arc->length = 160;
  arc->Update(kDt);
  const std::vector<Point3> p = arc->points;
  EXPECT_FLOAT_EQ(arc->half_width, 10 * 0.35f) << "0.35 of a straight span";
  for (int i = 0; i < 17; ++i) ASSERT_FLOAT_EQ(p[size_t(i)].z, 10.0f * float(i)) << "point " << i;
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[16].y, 0);
  // Replaying the draws: the directions come level by level, left to right.
  RandomSeed(3);
  arc->Init(16);  // the colour's draws again
  std::vector<Point3> directions;
  for (int i = 0; i < 15; ++i) directions.push_back(random_direction());
  const int order[15] = {8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  for (int k = 0; k < 15; ++k) {
    const int m = order[k], half = m & -m;  // the span's half, from the midpoint's lowest set bit
    const Point3 middle = 0.5f * (p[size_t(m - half)] + p[size_t(m + half)]);
    EXPECT_NEAR(p[size_t(m)].x - middle.x, directions[size_t(k)].x * 0.035f * 160, 1e-3f) << "point " << m;
    EXPECT_NEAR(p[size_t(m)].y - middle.y, directions[size_t(k)].y * 0.035f * 160, 1e-3f) << "point " << m;
  }
  arc->Release();
}

TEST_F(FxArcs, AnArcFollowsTheModelUpdateByUpdate) {
  const ModelFile model = read_model("electric");
  ASSERT_EQ(model.header.size(), 8u);
  RandomSeed(u32(model.header[0]));
  auto* arc = new fxElectric;
  arc->Init(i32(model.header[1]));
  arc->length = model.header[2];
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(arc->arc_colour[c], model.header[size_t(4 + c)], 1e-5f) << "colour " << c;
  ASSERT_EQ(model.rows.size(), size_t(model.header[3]));
  for (size_t i = 0; i < model.rows.size(); ++i) {
    arc->Update(kDt);
    std::vector<float> got = spread(arc->points);
    got.push_back(arc->half_width);
    expect_row(got, model.rows[i], 1, 1e-4f, "update " + std::to_string(i));
  }
  arc->Release();
}

TEST_F(FxArcs, LightningStrikesAtRandomAndFlashesForPartOfASecond) {
  const ModelFile model = read_model("lightning");
  RandomSeed(u32(model.header[0]));
  auto* lightning = new fxLightning;
  lightning->Init(i32(model.header[1]));
  ASSERT_EQ(lightning->arcs.size(), 3u);
  for (fxElectric* a : lightning->arcs) EXPECT_EQ(a->point_count, 17);
  lightning->arcs[0]->length = model.header[2];
  int strikes = 0, shown = 0;
  float previous_flash = 0;
  for (size_t i = 0; i < model.rows.size(); ++i) {
    const std::string at = "update " + std::to_string(i);
    lightning->Update(kDt);
    const std::vector<float>& want = model.rows[i];
    ASSERT_NEAR(lightning->wait, want[1], 1e-4f) << at;
    ASSERT_NEAR(lightning->flash, want[2], 1e-4f) << at;
    strikes += lightning->flash > previous_flash;
    shown += lightning->flash > 0;
    previous_flash = lightning->flash;
    ASSERT_LE(lightning->wait, 10) << at;
    ASSERT_LE(lightning->flash, 0.5f) << at;
    expect_row(spread(lightning->arcs[0]->points), want, 4, 1e-4f, at);
  }
  EXPECT_EQ(strikes, int(model.rows.back()[3])) << "strikes";
  EXPECT_GE(strikes, 2);
  EXPECT_GT(shown, 0);
  lightning->Release();
}

TEST_F(FxArcs, ATornadoSpinsItsPuffsUpAFunnel) {
  const ModelFile model = read_model("tornado");
  auto* tornado = new fxTornado;
  tornado->Init(i32(model.header[0]));
  EXPECT_EQ(tornado->count, 50);
  EXPECT_EQ(tornado->turns, 10);
  tornado->height = model.header[1];
  for (size_t i = 0; i < model.rows.size(); ++i) {
    tornado->Update(kDt);
    expect_row(spread(tornado->points), model.rows[i], 1, 1e-3f, "update " + std::to_string(i));
  }
  // The first puff circles at radius 1 at the bottom.
  const Point3 first = tornado->points[0];
  EXPECT_NEAR(std::hypot(first.x, first.y), 1.0f, 1e-5f);
  EXPECT_EQ(first.z, 0);
  tornado->Release();
}

// k = trunc(T x 20 - i); the cell is (16 - |k mod 16|) mod 16: 20 pictures a second, one apart
// from puff to puff.
TEST_F(FxArcs, TornadoPuffsCycleThroughSixteenPictures) {
  struct Case {
    float seconds;
    int puff, cell;
  } cases[] = {{0, 0, 0}, {0, 1, 15}, {0, 2, 14}, {0, 17, 15}, {0.05f, 0, 15}, {0.5f, 0, 6}, {0.8f, 0, 0}, {0.8f, 3, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(fxTornado::CellAt(c.seconds, c.puff), c.cell) << c.seconds << " s, puff " << c.puff;
}

TEST_F(FxArcs, PlasmaArcsWanderWithTheirTipsOnTheOuterSphere) {
  const ModelFile model = read_model("plasma");
  RandomSeed(u32(model.header[0]));
  auto* plasma = new fxPlasma;
  Mesh* inner = new Mesh;
  inner->sphere_radius = model.header[2];
  plasma->mesh = inner;
  plasma->Init(i32(model.header[1]));
  EXPECT_FLOAT_EQ(plasma->outer_radius, 8 * model.header[2]) << "eight times the inner sphere without a child";
  ASSERT_EQ(plasma->arcs.size(), 20u);
  int children = 0;
  for (Node* c = plasma->FirstChild(); c; c = c->NextSibling()) ++children;
  EXPECT_EQ(children, 20) << "the arcs are the plasma's children";
  for (fxElectric* a : plasma->arcs) {
    EXPECT_EQ(a->point_count, 9);
    EXPECT_FLOAT_EQ(a->length, 70);
    EXPECT_GE(a->arc_colour[0], 0.8f);
    EXPECT_LE(a->arc_colour[1], 0.5f);
  }
  for (size_t i = 0; i < model.rows.size(); ++i) {
    plasma->Update(kDt);
    std::vector<Point3> tips;
    float reach = 0, jitter = 0;
    for (fxElectric* a : plasma->arcs) {
      const float* m = a->local;
      const Point3 tip{m[12] + a->length * m[8], m[13] + a->length * m[9], m[14] + a->length * m[10]};
      tips.push_back(tip);
      reach += Point3Length(tip) / 20, jitter += a->jitter / 20;
      ASSERT_GE(a->jitter, 0.04f);
      ASSERT_LE(a->jitter, 0.2f);
    }
    std::vector<float> got = spread(tips);
    got.push_back(reach);
    got.push_back(jitter);
    expect_row(got, model.rows[i], 1, 2e-3f, "update " + std::to_string(i));
  }
  plasma->Release();
}

// Nodes named "Electric", "Lightning", "Tornado" and "Plasma" become those effects in their places,
// keeping their children, each set up for its number of arcs, puffs or points.
TEST_F(FxArcs, TheWorldMakesArcEffectsFromNodesNamedForThem) {
  next_tree().children = {"Electric01", "lightning_2", "Tornado", "PlasmaBall", "Box"};
  Scene3D* scene = world().LoadScene("effects.ase", -1);
  ASSERT_NE(scene, nullptr);
  struct Case {
    const char* name;
    const char* class_name;
  } cases[] = {{"Electric01", "fxElectric"}, {"lightning_2", "fxLightning"}, {"Tornado", "fxTornado"},
               {"PlasmaBall", "fxPlasma"}, {"Box", "Node"}};
  for (const Case& c : cases) {
    Node* n = scene->root->FindByName(c.name);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_STREQ(n->GetClassName(), c.class_name) << c.name;
  }
  EXPECT_EQ(static_cast<fxElectric*>(scene->root->FindByName("Electric01"))->point_count, 17);
  EXPECT_EQ(static_cast<fxLightning*>(scene->root->FindByName("lightning_2"))->arcs.size(), 3u);
  EXPECT_EQ(static_cast<fxTornado*>(scene->root->FindByName("Tornado"))->count, 50);
  EXPECT_EQ(static_cast<fxPlasma*>(scene->root->FindByName("PlasmaBall"))->arcs.size(), 20u);
  for (const Case& c : cases) {
    if (std::strcmp(c.class_name, "Node") == 0) continue;
    for (Node* n = scene->root->FirstChild(); n; n = n->NextSibling())
      EXPECT_FALSE(std::strcmp(n->Name(), c.name) == 0 && std::strcmp(n->GetClassName(), "Node") == 0)
          << "the plain node " << c.name << " stayed";
  }
  world().UnloadScene(scene->id);
}

}  // namespace
