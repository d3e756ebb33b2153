// The effects as a game reaches them: the effect entries of the "3d.api" table entered as the
// game's jsr does (create, type test, parameters in and out, status, destroy), and the effects of
// scene files drawn headless on the OpenGL driver with their pictures from the game's resources
// (tools/make_fx_textures.py), probed where GLM projects their particles from the camera numbers
// the scene script wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "emu/native_entry.h"
#include "engine3d/ase_loader.h"
#include "engine3d/fx_comet.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_flame.h"
#include "engine3d/runengine.h"
#include "mesh_frame.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "ovx/test_seams.h"

namespace {

using namespace e3d;
using namespace e3d_test;

using mesh_frame::kHeight;
using mesh_frame::kWidth;
constexpr int kCreateFX = 43, kDestroyFX = 44, kIsFXType = 45, kGetFXNode = 46, kSetFXParam = 47, kGetFXParam = 48;
constexpr int kGetNodeState = 67;

std::string data_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/fx_scenes/"; }

// ---- The table ----

class FxTable : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    ASSERT_EQ(slot(0).r0, 1u);
    scene_ = slot(7, {text("scene.ase")}).r0;
    ASSERT_NE(scene_, 0u);
  }
  // A value of `size` bytes in guest memory.
  static u32 bytes(const void* data, size_t size) {
    void* p = guest::heap_calloc(size + 4);
    std::memcpy(p, data, size);
    return guest::to_guest(p);
  }
  u32 set(u32 fx, const char* name, const void* data, size_t size, size_t told) {
    return slot(kSetFXParam, {fx, text(name), bytes(data, size), u32(told)}).r0;
  }
  u32 set(u32 fx, const char* name, const std::vector<float>& v) {
    return set(fx, name, v.data(), 4 * v.size(), 4 * v.size());
  }
  u32 command(u32 fx, const char* what) { return set(fx, "Command", what, std::strlen(what) + 1, std::strlen(what) + 1); }
  // The parameter read through the table as 4 bytes.
  u32 get(u32 fx, const char* name, u32 size = 4) {
    const u32 out = guest::to_guest(guest::heap_calloc(8));
    guest::store<u32>(out, 0xDEADBEEF);
    EXPECT_EQ(slot(kGetFXParam, {fx, text(name), out, size}).r0, 0u);
    return guest::load<u32>(out);
  }
  float get_float(u32 fx, const char* name) { return std::bit_cast<float>(get(fx, name)); }

  u32 scene_ = 0;
};

TEST_F(FxTable, AFireworkIsCreatedUnderTheSceneRootAndAnswersForItsType) {
  const u32 fx = slot(kCreateFX, {scene_, text("FX_Fireworks")}).r0;
  ASSERT_NE(fx, 0u);
  Node* node = node_from_handle(fx);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetClassName(), "fxFireworks");
  Node* root = node_from_handle(slot(19, {scene_}).r0);
  EXPECT_EQ(node->Parent(), root);
  EXPECT_EQ(node->NextSibling(), nullptr) << "the last child";
  EXPECT_EQ(slot(kGetFXNode, {fx}).r0, fx);
  EXPECT_EQ(slot(kIsFXType, {fx, text("FX_Fireworks")}).r0, fx);
  EXPECT_EQ(slot(kIsFXType, {fx, text("FX_Flame")}).r0, 0u);
  EXPECT_EQ(slot(kIsFXType, {fx, text("fx_fireworks")}).r0, 0u) << "type names compare case-sensitively";
  EXPECT_EQ(slot(kCreateFX, {scene_, text("FX_Smoke")}).r0, 0u);
  EXPECT_EQ(slot(kCreateFX, {0, text("FX_Fireworks")}).r0, 0u);
  EXPECT_EQ(get(fx, "Status"), 0u) << "created stopped";
}

TEST_F(FxTable, FireworkParametersApplyOnlyAtTheirSize) {
  const u32 fx = slot(kCreateFX, {scene_, text("FX_Fireworks")}).r0;
  auto* fw = static_cast<fxFireworks*>(node_from_handle(fx));
  ASSERT_NE(fw, nullptr);
  EXPECT_EQ(set(fx, "StartColour", {1, 0, 0}), 0u);
  EXPECT_EQ(set(fx, "EndColour", {0, 0, 1}), 0u);
  const float red[4] = {1, 0, 0, 0.99f}, blue[4] = {0, 0, 1, 0.99f};
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(fw->start_colour[c], red[c]) << c;
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(fw->finish_colour[c], blue[c]) << c;
  set(fx, "BlastRadius", {75});
  EXPECT_FLOAT_EQ(get_float(fx, "BlastRadius"), 75);
  EXPECT_FLOAT_EQ(fw->radius, 75) << "the set-up radius too";
  set(fx, "ParticleSize", {6.5f});
  EXPECT_FLOAT_EQ(get_float(fx, "ParticleSize"), 6.5f);
  set(fx, "RocketTime", {0.75f});
  EXPECT_FLOAT_EQ(fw->rocket_time_setting, 0.75f);
  const float box[6] = {1, 2, 3, 4, 5, 6};
  set(fx, "BlastZoneBox", box, 24, 20);
  EXPECT_FALSE(fw->blast_zone) << "a box of 20 bytes is not a box";
  set(fx, "BlastZoneBox", box, 24, 24);
  ASSERT_TRUE(fw->blast_zone);
  EXPECT_EQ((*fw->blast_zone)[5], 6);
  set(fx, "Translation", {10, 20, 30});
  EXPECT_EQ(fw->local[12], 10);
  EXPECT_EQ(fw->local[14], 30);
  set(fx, "Type", "Ring", 5, 5);
  EXPECT_EQ(fw->type, fxFireworks::kRing);
  set(fx, "Type", "Fountain", 9, 8);
  EXPECT_EQ(fw->type, fxFireworks::kRing) << "a text's size is its length plus 1";
  set(fx, "Type", "Comet", 6, 6);
  EXPECT_EQ(fw->type, fxFireworks::kRing);
  EXPECT_EQ(get(fx, "Status", 2), 0xDEADBEEFu) << "reads are 4 bytes only";
  EXPECT_EQ(get(fx, "Unknown"), 0xDEADBEEFu);
  EXPECT_EQ(set(fx, "Unknown", {1}), 0u);
}

TEST_F(FxTable, StatusFollowsTheCommandsAndAOnceFiringEnds) {
  const u32 fx = slot(kCreateFX, {scene_, text("FX_Fireworks")}).r0;
  set(fx, "RocketTime", {0.1f});
  EXPECT_EQ(command(fx, "PlayLooping"), 0u);
  EXPECT_EQ(get(fx, "Status"), 2u);
  command(fx, "Stop");
  EXPECT_EQ(get(fx, "Status"), 1u) << "the running firing finishes";
  auto* fw = static_cast<fxFireworks*>(node_from_handle(fx));
  for (int i = 0; i < 2000 && fw->playing; ++i) {
    Lock3DGuard lock(0);
    fw->Update(1.0f / 30.0f);
  }
  EXPECT_EQ(get(fx, "Status"), 0u);
  EXPECT_EQ(slot(kGetNodeState, {fx}).r0, 2u) << "ended";
  EXPECT_EQ(command(fx, "PlayOnce"), 0u);
  EXPECT_EQ(get(fx, "Status"), 1u);
  EXPECT_EQ(slot(kGetNodeState, {fx}).r0, 0u) << "the rocket climbs";
  EXPECT_EQ(command(fx, "PlayLooping"), 0u);
  EXPECT_EQ(get(fx, "Status"), 1u) << "a playing firework takes no new play command";
}

TEST_F(FxTable, DestroyReleasesEffectsAndLeavesOtherNodesAlone) {
  const u32 fx = slot(kCreateFX, {scene_, text("FX_Fireworks")}).r0;
  ASSERT_NE(node_from_handle(fx), nullptr);
  EXPECT_EQ(slot(kDestroyFX, {fx}).r0, 1u);
  EXPECT_EQ(node_from_handle(fx), nullptr) << "the handle died with the effect";
  EXPECT_EQ(slot(kDestroyFX, {fx}).r0, 1u) << "a stale handle";
  EXPECT_EQ(slot(kDestroyFX, {0}).r0, 1u);
  const u32 box = slot(20, {scene_, text("Box")}).r0;
  EXPECT_EQ(slot(kDestroyFX, {box}).r0, 1u);
  EXPECT_NE(node_from_handle(box), nullptr) << "a plain node stays";
  EXPECT_EQ(slot(kSetFXParam, {0, text("Command"), text("Stop"), 5}).r0, 1u) << "a null effect";
  EXPECT_EQ(slot(kGetFXParam, {0, text("Status"), 0, 4}).r0, 1u);
  EXPECT_EQ(slot(kSetFXParam, {box, text("Command"), text("Stop"), 5}).r0, 0u) << "a node that is no effect";
}

// A game whose object callbacks call the table back from inside the frame: a callback that destroys
// the effect named by its user word, then asks the table whether that handle is still a flame.
class FxCallbackTable : public FxTable {
 public:
  u32 table(int s, std::initializer_list<u32> ints) { return slot(s, ints).r0; }
  static FxCallbackTable*& current() {
    static FxCallbackTable* t = nullptr;
    return t;
  }
  static u32 destroy_entry() {
    static u32 address = 0;
    if (!address) {
      emu::NativeSignature s;
      s.result = emu::NativeResult::Int;
      s.count = 3;
      address = emu::native_entry_register("test destroying callback", s, [](emu::NativeCall& c) -> u32 {
        FxCallbackTable* t = current();
        t->table(kDestroyFX, {c.word[1]});
        calls().push_back(Call{kDestroyed, {c.word[0], t->table(kIsFXType, {c.word[1], text("FX_Flame")})}});
        return 0;
      });
    }
    return address;
  }
  static constexpr int kDestroyed = 3, kFirstUpdated = 5, kSecondUpdated = 6;
};

TEST_F(FxCallbackTable, AnEffectDestroyedFromAnUpdateCallbackGoesOnceTheCallbackHasReturned) {
  current() = this;
  constexpr int kAddObjectCallback = 28, kPlayScene = 9;
  const struct {
    const char* name;
    bool destroys_itself;  // else the first flame's callback destroys the second flame
  } cases[] = {{"its own callback destroys the flame", true}, {"a flame's callback destroys the next flame", false}};
  for (const auto& c : cases) {
    calls().clear();
    const u32 first = slot(kCreateFX, {scene_, text("FX_Flame")}).r0, second = slot(kCreateFX, {scene_, text("FX_Flame")}).r0;
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    const u32 target = c.destroys_itself ? first : second;
    ASSERT_EQ(slot(kAddObjectCallback, {first, destroy_entry(), target}).r0, 1u);
    ASSERT_EQ(slot(kAddObjectCallback, {first, callback_entry<kFirstUpdated>(3), first}).r0, 1u);
    ASSERT_EQ(slot(kAddObjectCallback, {second, callback_entry<kSecondUpdated>(3), second}).r0, 1u);
    ASSERT_EQ(slot(kPlayScene, {scene_}).r0, 1u);
    ovx::_scenepass(1);
    int destroyed = 0, first_updated = 0, second_updated = 0;
    for (const Call& call : calls()) {
      if (call.tag == kDestroyed) {
        ++destroyed;
        EXPECT_EQ(call.words, (std::vector<u32>{first, 0})) << c.name << ": the game sees the effect gone at once";
      }
      first_updated += call.tag == kFirstUpdated;
      second_updated += call.tag == kSecondUpdated;
    }
    EXPECT_EQ(destroyed, 1) << c.name;
    EXPECT_EQ(first_updated, c.destroys_itself ? 0 : 1) << c.name << ": a destroyed effect's later callbacks are not called";
    EXPECT_EQ(second_updated, c.destroys_itself ? 1 : 0) << c.name;
    EXPECT_EQ(node_from_handle(target), nullptr) << c.name;
    ovx::_scenepass(2);
    EXPECT_EQ(slot(kDestroyFX, {first}).r0, 1u);
    EXPECT_EQ(slot(kDestroyFX, {second}).r0, 1u);
  }
  current() = nullptr;
}

TEST_F(FxTable, AFlameIsCreatedStoppedAndTakesItsParametersAtTheirSize) {
  const u32 fx = slot(kCreateFX, {scene_, text("FX_Flame")}).r0;
  auto* flame = dynamic_cast<fxFlame*>(node_from_handle(fx));
  ASSERT_NE(flame, nullptr);
  EXPECT_EQ(slot(kIsFXType, {fx, text("FX_Flame")}).r0, fx);
  EXPECT_EQ(slot(kIsFXType, {fx, text("FX_Fireworks")}).r0, 0u);
  EXPECT_EQ(get(fx, "Status"), 0u) << "created stopped";
  set(fx, "Command", "PlayOnce", 9, 8);
  EXPECT_EQ(get(fx, "Status"), 0u) << "a text's size is its length plus 1";
  command(fx, "PlayOnce");
  EXPECT_EQ(get(fx, "Status"), 1u);
  auto update = [&] {
    Lock3DGuard lock(0);
    flame->Update(1.0f / 60.0f);
  };
  update();  // the flame sets itself up at its first update
  set(fx, "FlameSize", {60});
  EXPECT_FLOAT_EQ(get_float(fx, "FlameSize"), 30) << "a burning flame eases to its new size";
  update();
  EXPECT_FLOAT_EQ(get_float(fx, "FlameSize"), 30.6f);
  command(fx, "Stop");
  EXPECT_EQ(get(fx, "Status"), 0u);
  set(fx, "FlameSize", {12});
  EXPECT_FLOAT_EQ(get_float(fx, "FlameSize"), 12) << "a stopped flame takes a size at once";
  set(fx, "FlameColour", {0.1f, 0.2f, 0.3f, 0.4f});
  set(fx, "TipColour", {0.5f, 0.6f, 0.7f});
  EXPECT_FLOAT_EQ(flame->base_colour[3], 0.4f);
  EXPECT_FLOAT_EQ(flame->tip_colour[2], 0.5f) << "a colour of 12 bytes is not a colour";
  set(fx, "Translation", {1, 2, 3});
  EXPECT_EQ(flame->local[13], 2.0f);
  const u32 box = slot(20, {scene_, text("Box")}).r0;
  Node* box_node = node_from_handle(box);
  ASSERT_NE(box_node, nullptr);
  slot(kSetFXParam, {fx, text("MoveToObjectPivot"), box, 4});  // the value is the node
  EXPECT_EQ(flame->local[12], box_node->local[12]);
  EXPECT_EQ(flame->local[14], box_node->local[14]);
  EXPECT_EQ(slot(kDestroyFX, {fx}).r0, 1u);
  EXPECT_EQ(node_from_handle(fx), nullptr);
}

// ---- Drawn ----

// The effects' places as make_fx_scenes.py wrote them ("scene/name"); its camera is the mesh
// scenes' one.
std::map<std::string, glm::vec3> effect_places() {
  std::map<std::string, glm::vec3> places;
  std::ifstream in(data_dir() + "fx_scenes.txt");
  std::string scene, name;
  glm::vec3 p;
  while (in >> scene >> name >> p.x >> p.y >> p.z) places[scene + "/" + name] = p;
  return places;
}

const u8* serve(const char* name, u64* readable) {
  static u8* copy = nullptr;
  if (std::string(name) != "fx.ovx") return nullptr;
  std::ifstream in(data_dir() + "fx.ovx", std::ios::binary);
  const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (copy) guest::heap_free(copy);
  copy = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  *readable = bytes.size();
  return copy;
}

// The mesh scenes' fixture with the effects' pictures loaded from the game's resources.
class FxFrame : public mesh_frame::MeshFrame {
 protected:
  void SetUp() override {
    MeshFrame::SetUp();
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    ovx::test_seams().res_services = s;
    ASSERT_GE(ovx::load_file_into_slot("fx.ovx"), 0) << "the effects' pictures";
    places_ = effect_places();
  }
  void TearDown() override {
    MeshFrame::TearDown();
    ovx::res_shutdown();
  }
  // Loads and shows an effect scene, paused: the test moves its effects with steps of its own, so
  // what a frame draws does not depend on how long frames take.
  u32 show_paused(const std::string& file) {
    const u32 scene = slot(7, {text((data_dir() + file).c_str())}).r0;
    EXPECT_NE(scene, 0u) << file;
    EXPECT_EQ(slot(12, {scene}).r0, 1u);
    return scene;
  }
  // Updates `node` by 1/60 s steps until `done` holds (at most `limit` steps).
  template <class F>
  static bool steps_until(Node* node, F&& done, int limit = 5000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Lock3DGuard lock(0);
      node->Update(1.0f / 60.0f);
    }
    return done();
  }

  // The particles (node space, around `origin`) that project into the frame shine green there, and
  // no bright green pixel lies further than `reach` pixels from all of them.
  void expect_drawn_at(const glm::vec3& origin, const std::vector<Point3>& particles, float reach) {
    std::vector<glm::vec2> seen;
    for (const Point3& p : particles) {
      const glm::vec2 s = mesh_frame::project(numbers_, origin + glm::vec3(p.x, p.y, p.z));
      if (s.x >= 2 && s.y >= 2 && s.x < kWidth - 2 && s.y < kHeight - 2) seen.push_back(s);
    }
    ASSERT_GT(seen.size(), 5u) << "particles in view";
    auto green = [&](int x, int y) { return int((at(x, y) >> 8) & 255); };
    int lit = 0;
    for (const glm::vec2& s : seen) {
      int best = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) best = std::max(best, green(int(s.x) + dx, int(s.y) + dy));
      lit += best > 150;
    }
    EXPECT_GE(lit * 10, int(seen.size()) * 8) << "most particles shine at their place";
    int stray = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (green(x, y) <= 150) continue;
        float nearest = 1e9f;
        for (const glm::vec2& s : seen) nearest = std::min(nearest, glm::distance(s, glm::vec2(x + 0.5f, y + 0.5f)));
        stray += nearest > reach;
      }
    EXPECT_EQ(stray, 0) << "bright pixels away from the particles";
  }

  std::map<std::string, glm::vec3> places_;
};

// Yellow sparks drawn additively over the red layer: their pixels gain green.
TEST_F(FxFrame, FireworkSparksAreDrawnWhereTheirPositionsProject) {
  const u32 scene = show_paused("fireworks.ase");
  auto* fw = dynamic_cast<fxFireworks*>(node_from_handle(slot(20, {scene, text("Burst01")}).r0));
  ASSERT_NE(fw, nullptr);
  ASSERT_TRUE(steps_until(fw, [&] { return fw->state == 1; })) << "the firework bursts";
  int spread = 0;
  steps_until(fw, [&] { return ++spread > 6; });  // a tenth of a second out
  const glm::vec3 origin = places_.at("fireworks/Burst01");
  EXPECT_FLOAT_EQ(fw->local[14], origin.z);
  // A frame draws the sparks where the last update left them.
  std::vector<Point3> sparks;
  for (int j = 0; j < fw->sparks.Count(); ++j)
    if (fw->sparks.age[size_t(j)] != 0.0f) sparks.push_back(fw->sparks.position[size_t(j)]);
  frame();
  ASSERT_TRUE(fw->HasTexture());
  // A spark's picture is about 10 units across (25 pixels).
  expect_drawn_at(origin, sparks, 40);
}


// Inside a planar mirror a firework draws itself as in the main pass: with the firework out of
// view to the left, the sparks seen are its image about the mirror's plane y = 0, each where GLM
// projects the spark's mirror point.
TEST_F(FxFrame, FireworkSparksShowInAMirrorAtTheirMirrorPoints) {
  const u32 scene = show_paused("fireworks_mirror.ase");
  const u32 wall = slot(20, {scene, text("ReflectionWall")}).r0;
  ASSERT_NE(wall, 0u);
  ASSERT_TRUE(node_from_handle(wall)->IsA("PlanarReflection"));
  ASSERT_EQ(slot(61, {wall}, {0.1f}).r0, 1u);  // nearly clear glass, so that the image shows
  auto* fw = dynamic_cast<fxFireworks*>(node_from_handle(slot(20, {scene, text("Burst01")}).r0));
  ASSERT_NE(fw, nullptr);
  ASSERT_TRUE(steps_until(fw, [&] { return fw->state == 1; })) << "the firework bursts";
  int spread = 0;
  steps_until(fw, [&] { return ++spread > 6; });
  const glm::vec3 origin = places_.at("fireworks_mirror/Burst01");
  std::vector<Point3> direct, mirrored;
  for (int j = 0; j < fw->sparks.Count(); ++j) {
    if (fw->sparks.age[size_t(j)] == 0.0f) continue;
    const Point3 p = fw->sparks.position[size_t(j)];
    direct.push_back(p);
    mirrored.push_back(Point3{p.x, -p.y, p.z});
  }
  for (const Point3& p : direct) {
    const glm::vec2 s = mesh_frame::project(numbers_, origin + glm::vec3(p.x, p.y, p.z));
    ASSERT_LT(s.x, -10.0f) << "the firework itself is out of view";
  }
  frame();
  ASSERT_TRUE(fw->HasTexture());
  expect_drawn_at(glm::vec3(origin.x, -origin.y, origin.z), mirrored, 40);
}


// Green flame particles over the red layer, rising from the flame's place.
TEST_F(FxFrame, FlameParticlesAreDrawnWhereTheirPositionsProject) {
  const u32 scene = show_paused("flame.ase");
  auto* flame = dynamic_cast<fxFlame*>(node_from_handle(slot(20, {scene, text("Torch01")}).r0));
  ASSERT_NE(flame, nullptr);
  int steps = 0;
  steps_until(flame, [&] { return ++steps > 45; });
  ASSERT_TRUE(flame->HasTexture());
  std::vector<Point3> particles;
  for (int i = 0; i < flame->particles.Count(); ++i)
    if (flame->particles.age[size_t(i)] != 0.0f) particles.push_back(flame->particles.position[size_t(i)]);
  ASSERT_GT(particles.size(), 10u);
  frame();
  // A particle's triangle reaches twice its size (6 units) above it and its size to each side.
  expect_drawn_at(places_.at("flame/Torch01"), particles, 40);
}

// A green comet's smoke puffs over the red layer, in world space along the shape it follows: each
// puff grows to the trail's size over its life and fades as it grows.
TEST_F(FxFrame, CometPuffsAreDrawnWhereTheirPositionsProject) {
  const u32 scene = show_paused("comet.ase");
  auto* comet = dynamic_cast<fxComet*>(node_from_handle(slot(20, {scene, text("Comet01")}).r0));
  ASSERT_NE(comet, nullptr);
  ASSERT_NE(comet->Path(), nullptr);
  // A second and a half: the first particles, which start faster, have all started again.
  int steps = 0;
  steps_until(comet, [&] { return ++steps > 90; });
  frame();
  ASSERT_TRUE(comet->HasTexture());
  const float extent = comet->cull_box[3] - comet->cull_box[0];
  ASSERT_FLOAT_EQ(extent, 24) << "the shape's SIZE=12";
  // The frame draws the particles where its update left them. The camera's right is world +x and
  // its up world +z: a puff's corner lies half its size along both from its centre.
  struct Puff {
    glm::vec2 at;
    float reach, t;
  };
  std::vector<Puff> puffs;
  for (int i = 0; i < comet->particles.Count(); ++i) {
    const Point3& p = comet->particles.position[size_t(i)];
    const float t = comet->particles.age[size_t(i)] / comet->lifetime;
    const glm::vec3 centre(p.x, p.y, p.z), half = 0.5f * t * extent * glm::vec3(1, 0, 1);
    const glm::vec2 at = mesh_frame::project(numbers_, centre);
    puffs.push_back({at, glm::distance(at, mesh_frame::project(numbers_, centre + half)) + 2, t});
  }
  auto green = [&](int x, int y) { return int((at(x, y) >> 8) & 255); };
  int probed = 0, lit = 0;
  for (const Puff& p : puffs) {
    if (p.t < 0.25f || p.t > 0.75f || p.at.x < 2 || p.at.y < 2 || p.at.x >= kWidth - 2 || p.at.y >= kHeight - 2) continue;
    ++probed;
    lit += green(int(p.at.x), int(p.at.y)) > 20;
  }
  ASSERT_GT(probed, 5) << "grown puffs in view";
  EXPECT_EQ(lit, probed) << "a grown puff shines green at its centre";
  int stray = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (green(x, y) <= 12) continue;
      bool near = false;
      for (const Puff& p : puffs) near = near || glm::distance(p.at, glm::vec2(x + 0.5f, y + 0.5f)) <= p.reach;
      stray += !near;
    }
  EXPECT_EQ(stray, 0) << "green pixels outside every puff";
}

}  // namespace
