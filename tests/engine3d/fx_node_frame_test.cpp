// The effects the world makes from named nodes and lights, drawn headless on the OpenGL driver with
// the engine's own pictures (tools/make_engine_media.py), probed where GLM projects them from the
// numbers make_fx_node_scenes.py wrote: the lens flare of a "Sun" light and its glare, gone behind
// a wall; the star glow's stars on its box's outline; the ball glow and its flicker; an electric
// arc up to the box it points at; a lightning strike and its flash; the tornado's puffs; the
// plasma's arcs and their glowing tips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine3d/fx_arcs.h"
#include "engine3d/fx_glow.h"
#include "engine3d/fx_random.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/runengine.h"
#include "mesh_frame.h"

namespace {

using namespace e3d;
using namespace e3d_test;
using mesh_frame::kHeight;
using mesh_frame::kWidth;

std::string scene_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_node_scenes/"; }

struct Placed {
  glm::vec3 position;
  float half = 0, turn_degrees = 0;  // boxes
  glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // helpers
  // A point of the object's own space in the world (boxes turn about z).
  glm::vec3 world(const Point3& p) const {
    const float t = glm::radians(turn_degrees);
    const glm::vec3 q(std::cos(t) * p.x - std::sin(t) * p.y, std::sin(t) * p.x + std::cos(t) * p.y, p.z);
    return position + q.x * axes[0] + q.y * axes[1] + q.z * axes[2];
  }
};

std::map<std::string, Placed> read_places() {
  std::map<std::string, Placed> places;
  std::ifstream in(scene_dir() + "node_scenes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string scene, name, kind;
    Placed p;
    s >> scene >> name >> p.position.x >> p.position.y >> p.position.z >> kind;
    if (kind == "box") s >> p.half >> p.turn_degrees;
    if (kind == "helper")
      for (glm::vec3& a : p.axes) s >> a.x >> a.y >> a.z;
    places[scene + "/" + name] = p;
  }
  return places;
}

class NodeFxFrame : public mesh_frame::MeshFrame {
 protected:
  void SetUp() override {
    // The engine finds its own pictures in the media folder of the build.
    ASSERT_NE(getcwd(here_, sizeof here_), nullptr);
    ASSERT_EQ(chdir(ZV5_MEDIA_PARENT), 0);
    MeshFrame::SetUp();
    places_ = read_places();
  }
  void TearDown() override {
    MeshFrame::TearDown();
    ASSERT_EQ(chdir(here_), 0);
  }
  u32 show_scene(const std::string& file) {
    const u32 scene = slot(7, {text((scene_dir() + file).c_str())}).r0;
    EXPECT_NE(scene, 0u) << file;
    EXPECT_EQ(slot(12, {scene}).r0, 1u);
    return scene;
  }
  glm::vec2 pixel_of(const glm::vec3& p) const { return mesh_frame::project(numbers_, p); }
  int green(int x, int y) const { return int((at(x, y) >> 8) & 255); }
  // The greenest pixel within `r` of p.
  int greenest(glm::vec2 p, int r) const {
    int best = 0;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int x = int(p.x) + dx, y = int(p.y) + dy;
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) best = std::max(best, green(x, y));
      }
    return best;
  }

  // Bright pixels (green above `threshold`) farther than `reach` pixels from every one of `near`.
  int strays(const std::vector<glm::vec2>& near, int threshold, float reach) const {
    int stray = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (green(x, y) <= threshold) continue;
        float nearest = 1e9f;
        for (const glm::vec2& p : near) nearest = std::min(nearest, glm::distance(p, glm::vec2(x + 0.5f, y + 0.5f)));
        stray += nearest > reach;
      }
    return stray;
  }
  // The pixels along an arc's segments (its points in the world by `place`), one every 2 pixels.
  std::vector<glm::vec2> along(const fxElectric& arc, const std::function<glm::vec3(const Point3&)>& place) const {
    std::vector<glm::vec2> out;
    for (int k = 0; k + 1 < arc.point_count; ++k) {
      const glm::vec2 a = pixel_of(place(arc.points[size_t(k)])), b = pixel_of(place(arc.points[size_t(k + 1)]));
      const int steps = std::max(1, int(glm::distance(a, b) / 2));
      for (int i = 0; i <= steps; ++i) out.push_back(a + (b - a) * (float(i) / float(steps)));
    }
    return out;
  }

  char here_[4096] = {};
  std::map<std::string, Placed> places_;
};

// The sun lies well inside the view, nearly straight ahead: its flare's first sprite is drawn over
// it and the glare lifts the whole picture by half the light's colour.
TEST_F(NodeFxFrame, ASunInViewShinesWithAFlareAndAGlare) {
  show_scene("sun.ase");
  ASSERT_EQ(world().lens_flares.Count(), 1);
  auto* flare = world().lens_flares.Get<fxLensFlare>(0);
  ASSERT_NE(flare->Parent(), nullptr);
  EXPECT_STREQ(flare->Parent()->Name(), "Sun01");
  EXPECT_EQ(flare->element_count, 10);
  EXPECT_FLOAT_EQ(flare->glare, 0.5f);
  frame();
  const glm::vec2 sun = pixel_of(places_.at("sun/Sun01").position);
  ASSERT_TRUE(sun.x > 50 && sun.x < kWidth - 50 && sun.y > 50 && sun.y < kHeight - 50) << "the sun is in view";
  EXPECT_FLOAT_EQ(flare->target_intensity, 1) << "nothing between the eye and the sun";
  EXPECT_GE(green(int(sun.x), int(sun.y)), 250) << "the flare over the sun";
  for (const glm::ivec2 corner : {glm::ivec2(3, kHeight - 3), glm::ivec2(kWidth - 3, 3)}) {
    EXPECT_NEAR(green(corner.x, corner.y), 128, 3) << "the glare at " << corner.x << ", " << corner.y;
    EXPECT_EQ(at(corner.x, corner.y) >> 16 & 255, 255u) << "added to the red layer";
  }
}

// A wall between the eye and the sun: the flare's target falls to 0, and once the flare has eased
// there, neither sprite nor glare is drawn; the wall shows in its own colour.
TEST_F(NodeFxFrame, ASunBehindAWallLosesItsFlare) {
  show_scene("sun_hidden.ase");
  ASSERT_EQ(world().lens_flares.Count(), 1);
  auto* flare = world().lens_flares.Get<fxLensFlare>(0);
  frame();
  EXPECT_FLOAT_EQ(flare->target_intensity, 0) << "the wall is opaque";
  {
    Lock3DGuard lock(0);
    flare->Update(0.4f);
  }
  EXPECT_EQ(flare->intensity, 0) << "eased down";
  frame();
  const glm::vec2 sun = pixel_of(places_.at("sun_hidden/Sun01").position);
  EXPECT_EQ(at(int(sun.x), int(sun.y)), 0xFF0000FFu) << "the wall, nothing added";
  EXPECT_EQ(at(3, kHeight - 3), mesh_frame::kRed) << "no glare";
}

// Stars twinkle along the box's outline: every star in the middle of its life shines where its
// place on the box projects, and nothing bright lies away from the stars.
TEST_F(NodeFxFrame, StarsShineOnTheOutlineOfTheirBox) {
  show_scene("starglow.ase");
  auto* glow = dynamic_cast<fxStarGlow*>(world().FindNode("StarGlow"));
  ASSERT_NE(glow, nullptr);
  ASSERT_NE(glow->Parent(), nullptr);
  EXPECT_STREQ(glow->Parent()->Name(), "_StarGlow_");
  EXPECT_EQ(glow->mesh, glow->Parent()->mesh) << "the stars' outline is the box's";
  EXPECT_EQ(glow->size_growth, 16);
  EXPECT_EQ(glow->minimum_size, 3);
  frame();  // the silhouette from the camera of the shown scene
  for (int i = 0; i < 20; ++i) {
    Lock3DGuard lock(0);
    glow->Update(1.0f / 60.0f);
  }
  const Placed& box = places_.at("starglow/StarGlow01");
  std::vector<glm::vec2> bright, all;
  for (i32 i = 0; i < glow->active_count; ++i) {
    const fxStarGlow::Star& s = glow->stars[size_t(i)];
    if (s.lifetime <= 0 || s.age > s.lifetime) continue;
    const glm::vec2 p = pixel_of(box.world(s.position));
    all.push_back(p);
    if (std::sin(s.age / s.lifetime * M_PI) > 0.6) bright.push_back(p);
  }
  ASSERT_GT(bright.size(), 3u) << "stars in the middle of their lives";
  frame();
  ASSERT_TRUE(glow->HasTexture());
  int lit = 0;
  for (const glm::vec2& p : bright) lit += greenest(p, 3) > 60;
  EXPECT_GE(lit * 10, int(bright.size()) * 9) << "the bright stars shine at their places";
  // A star is at most 19 units (48 pixels) across.
  EXPECT_EQ(strays(all, 60, 40), 0) << "bright pixels away from every star";
}

// The record a ball glow left in the polygon buffer in the last frame.
const PolygonRecord* glow_record(const Node* glow) {
  PolygonBuffer& b = polygon_buffer();
  for (int i = 0; i < b.Count(); ++i)
    if (b.Record(i).node == glow) return &b.Record(i);
  return nullptr;
}

TEST_F(NodeFxFrame, ABallGlowShinesRoundItsCentreAndFlickersAsAsked) {
  show_scene("ballglow.ase");
  auto* ball = dynamic_cast<fxBallGlow*>(world().FindNode("Ball01"));
  ASSERT_NE(ball, nullptr);
  frame();
  const Placed& place = places_.at("ballglow/Ball01");
  const glm::vec2 centre = pixel_of(place.position);
  const glm::vec2 beyond = pixel_of(place.position + glm::vec3(0, 0, 2.5f * 20));
  EXPECT_GE(green(int(centre.x), int(centre.y)), 200) << "the glow's core";
  EXPECT_EQ(at(int(beyond.x), int(beyond.y)), mesh_frame::kRed) << "nothing beyond the glow's radius";
  std::vector<float> greens;
  for (float flicker : {0.0f, 1.0f}) {
    ball->flicker = flicker;
    greens.clear();
    for (int i = 0; i < 12; ++i) {
      frame();
      const PolygonRecord* r = glow_record(ball);
      ASSERT_NE(r, nullptr);
      for (int c : {0, 2}) ASSERT_EQ(r->colour[0][c], 0.0f);
      ASSERT_GE(r->colour[0][1], 0.0f);
      ASSERT_LE(r->colour[0][1], 1.0f);
      ASSERT_EQ(r->colour[0][1], r->colour[0][3]) << "all four components dim together";
      greens.push_back(r->colour[0][1]);
    }
    const auto [lo, hi] = std::minmax_element(greens.begin(), greens.end());
    if (flicker == 0) {
      EXPECT_EQ(*lo, 1.0f) << "steady at the full colour";
      EXPECT_EQ(*hi, 1.0f);
    } else {
      EXPECT_LT(*lo, 0.5f) << "a flicker of 1 dims some frames by more than half";
      EXPECT_GT(*hi - *lo, 0.3f) << "and varies from frame to frame";
    }
  }
}

// ---- Electric effects ----

// The arc runs from the helper along its z axis (world +x) to the box's face at x = 60: its ribbon
// across the helper's y axis (world z) faces the camera and shines along the jagged line.
TEST_F(NodeFxFrame, AnArcReachesTheBoxItPointsAt) {
  show_scene("electric.ase");
  auto* arc = dynamic_cast<fxElectric*>(world().FindNode("Electric01"));
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->point_count, 17);
  frame();
  EXPECT_NEAR(arc->length, 140, 0.01f) << "the ray found the box's face";
  const Placed& place = places_.at("electric/Electric01");
  const std::vector<glm::vec2> line = along(*arc, [&](const Point3& p) { return place.world(p); });
  frame();
  ASSERT_TRUE(arc->HasTexture());
  int lit = 0;
  for (const glm::vec2& p : line) lit += greenest(p, 2) > 60;
  EXPECT_GE(lit * 10, int(line.size()) * 9) << "the arc shines along its points";
  EXPECT_EQ(strays(line, 60, 12), 0) << "bright pixels away from the arc";
}

// A strike shows the arcs and a white sheet over the whole view, as strong as the flash's stage
// says; once the flash is over, nothing is drawn until the next strike.
TEST_F(NodeFxFrame, LightningStrikesWithAFlashOverTheView) {
  show_scene("lightning.ase");
  auto* lightning = dynamic_cast<fxLightning*>(world().FindNode("Lightning01"));
  ASSERT_NE(lightning, nullptr);
  ASSERT_EQ(lightning->arcs.size(), 3u);
  RandomSeed(12);
  auto step = [&] {
    Lock3DGuard lock(0);
    lightning->Update(1.0f / 60.0f);
  };
  for (int i = 0; i < 20000 && lightning->flash < 0.1f; ++i) step();
  ASSERT_GE(lightning->flash, 0.1f) << "a strike long enough to see";
  // Late in the flash the sheet is at its faintest (about 0.6), and the arcs show through it.
  while (lightning->flash > 0.04f) step();
  ASSERT_GT(lightning->flash, 0);
  fxElectric* struck = lightning->arcs[1];
  EXPECT_NEAR(struck->length, 110, 0.01f) << "down to the top of the box";
  const float a = std::cos(1 - lightning->flash / lightning->max_flash * 1.5707964f);
  const Placed& place = places_.at("lightning/Lightning01");
  const std::vector<glm::vec2> line = along(*struck, [&](const Point3& p) { return place.world(p); });
  frame();
  const int sheet = int(std::lround(a * 255));
  EXPECT_NEAR(green(3, 3), sheet, 3) << "the flash over the view";
  EXPECT_NEAR(green(kWidth - 3, kHeight - 3), sheet, 3);
  int lit = 0;
  for (const glm::vec2& p : line) lit += greenest(p, 2) > sheet + 15;
  EXPECT_GE(lit * 10, int(line.size()) * 8) << "the struck arc shows through the flash";
  for (int i = 0; i < 20000 && lightning->flash > 0; ++i) step();
  ASSERT_GT(lightning->wait, 0.1f);
  frame();
  EXPECT_EQ(at(3, 3), mesh_frame::kRed) << "no flash between strikes";
}

// The puffs circle up the funnel; each is drawn (grown towards the top, anchored at its first
// corner) round where its place projects.
TEST_F(NodeFxFrame, TornadoPuffsAreDrawnAlongTheFunnel) {
  show_scene("tornado.ase");
  auto* tornado = dynamic_cast<fxTornado*>(world().FindNode("Tornado01"));
  ASSERT_NE(tornado, nullptr);
  EXPECT_EQ(tornado->count, 50);
  ASSERT_GT(tornado->height, 10) << "half the scene's diagonal";
  {
    Lock3DGuard lock(0);
    tornado->Update(0.5f);
  }
  const Placed& place = places_.at("tornado/Tornado01");
  // The camera's right and up are world x and z: a puff of size S x B spans S B along each.
  const float B = tornado->height / float(tornado->count) * 6.2831855f;
  std::vector<glm::vec2> puffs, low;
  for (i32 i = 0; i < tornado->count; ++i) {
    const float S = 1 + float(i) / float(tornado->count);
    const glm::vec3 centre = place.world(tornado->points[size_t(i)]) + (S - 1) / 2 * B * glm::vec3(1, 0, -1);
    puffs.push_back(pixel_of(centre));
    if (i < 15) low.push_back(puffs.back());
  }
  frame();
  ASSERT_TRUE(tornado->HasTexture());
  int lit = 0;
  for (const glm::vec2& p : low) lit += greenest(p, 2) > 40;
  EXPECT_GE(lit * 10, int(low.size()) * 9) << "the lower puffs shine at their places";
  EXPECT_EQ(strays(puffs, 40, 2 * B * 2.6f), 0) << "bright pixels away from every puff";
}

// The arcs run out from the inner sphere to the outer one; a tip turned towards the camera shows
// its glow there.
TEST_F(NodeFxFrame, PlasmaArcsGlowAtTheirTips) {
  show_scene("plasma.ase");
  auto* plasma = dynamic_cast<fxPlasma*>(world().FindNode("Plasma01"));
  ASSERT_NE(plasma, nullptr);
  ASSERT_EQ(plasma->arcs.size(), 20u);
  EXPECT_NEAR(plasma->inner_radius, 8 * std::sqrt(3.0f), 1e-3f) << "the box's bounding radius";
  EXPECT_NEAR(plasma->outer_radius, 8 * plasma->inner_radius, 1e-3f);
  frame();
  std::vector<glm::vec2> tips, everything;
  for (fxElectric* a : plasma->arcs) {
    const float* m = a->local;
    const Point3 Z{m[8], m[9], m[10]};
    const Point3 tip{m[12] + a->length * Z.x, m[13] + a->length * Z.y, m[14] + a->length * Z.z};
    EXPECT_NEAR(Point3Length(tip), plasma->outer_radius, 1e-2f) << "on the outer sphere";
    auto place = [&](const Point3& p) {
      return glm::vec3(m[12] + m[0] * p.x + m[4] * p.y + m[8] * p.z, m[13] + m[1] * p.x + m[5] * p.y + m[9] * p.z,
                       m[14] + m[2] * p.x + m[6] * p.y + m[10] * p.z);
    };
    for (const glm::vec2& p : along(*a, place)) everything.push_back(p);
    if (Z.y < -0.6f) tips.push_back(pixel_of(glm::vec3(tip.x, tip.y, tip.z)));  // facing the camera
  }
  ASSERT_GE(tips.size(), 2u) << "tips turned towards the camera";
  frame();
  int lit = 0;
  for (const glm::vec2& p : tips) lit += greenest(p, 2) > 60;
  EXPECT_EQ(lit, int(tips.size())) << "every tip towards the camera glows";
  EXPECT_EQ(strays(everything, 60, 25), 0) << "bright pixels away from every arc";
}

}  // namespace
