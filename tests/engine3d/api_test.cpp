// The "3d.api" table as a game reaches it: found through the registry's version rules, its slots
// entered through the bridge's jump guard with arguments in R4-R7, the stack and FR4 on, results in
// R0 or FR0; and the same from compiled SH-4 code.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/interfaces.h"
#include "emu/sh4.h"
#include "engine3d/mesh.h"
#include "engine3d/runengine.h"
#include "engine_video.h"
#include "video/screen_window.h"

namespace {

using namespace e3d;
using namespace e3d_test;

TEST(Registry, VersionRules) {
  const u32 table = emu::LookupInterface("3d.api", kApi3DVersion);
  ASSERT_NE(table, 0u);
  const struct {
    const char* name;
    i32 version;
    bool found;
  } cases[] = {
      {"3d.api", 2, true},  {"3d.api", 0, true},  {"3d.api", 1, true},   {"3d.api", 3, false},
      {"3d.api", -2, true}, {"3d.api", -1, false}, {"3D.API", 2, false}, {"3d.ap", 2, false},
      {"3d.api", INT32_MIN, false},  // a version whose sign cannot be dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::FindInterface(c.name, c.version), c.found ? table : 0u) << c.name << " version " << c.version;
  }
  for (int i = 0; i < kApi3DSlots; ++i) {
    EXPECT_NE(emu::native_entry_at(guest::load<u32>(table + 4 * i)), nullptr) << "slot " << i;
  }
}

using Table = EngineVideo;

TEST_F(Table, StartsOnceAndEverySlotFailsWhileTheEngineIsNotRunning) {
  EXPECT_EQ(slot(1).r0, 0u) << "shutdown before start";
  EXPECT_EQ(slot(7, {text("scene.ase")}).r0, 0u) << "no engine: no scene";
  EXPECT_EQ(slot(0).r0, 1u);
  EXPECT_EQ(slot(0).r0, 0u) << "already initialised";
  EXPECT_EQ(slot(1).r0, 1u);
  EXPECT_EQ(slot(5, {300, 1}).r0, 0u) << "after shutdown";
}

TEST_F(Table, OptionsKeepTheirDefaultsAndFlagsReadBackAsZeroOrOne) {
  ASSERT_EQ(slot(0).r0, 1u);
  u32* out = guest::heap_new_zeroed<u32>(1);
  const u32 at = guest::to_guest(out);
  const struct {
    i32 id;
    i32 start;
    i32 set;
    i32 reads;
  } cases[] = {
      {0, 0, 77, 77},       {1, 0, -5, -5},  {2, 0, 9, 1},         {3, 1, 1, 1},        {100, 1, 0, 0},
      {101, 1, 0, 0},       {200, 0, 5, 1},  {201, 0, 1, 1},       {300, 0, 5, 1},      {10000, 1, 0, 0},
      {10001, 1, 1, 1},     {10002, 30000, 100, 100},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(slot(6, {u32(c.id), at}).r0, 1u) << c.id;
    EXPECT_EQ(i32(*out), c.start) << "default of option " << c.id;
    EXPECT_EQ(slot(5, {u32(c.id), u32(c.set)}).r0, 1u);
    slot(6, {u32(c.id), at});
    EXPECT_EQ(i32(*out), c.reads) << "option " << c.id;
  }
  *out = 1234;
  EXPECT_EQ(slot(6, {4, at}).r0, 0u) << "unknown id";
  EXPECT_EQ(*out, 1234u) << "not touched";
  EXPECT_EQ(slot(5, {99, 1}).r0, 0u);
}

TEST_F(Table, ScenesAndNodesAnswerThroughHandlesAndRefuseStaleOnes) {
  ASSERT_EQ(slot(0).r0, 1u);
  EXPECT_EQ(slot(49, {text("scene.ase"), 2}).r0, 0u) << "screen 1 is not in the single screen's mask";
  EXPECT_EQ(world().scenes.Count(), 0) << "nothing loaded";
  EXPECT_EQ(slot(7, {text("missing.ase")}).r0, 0u);
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  EXPECT_EQ(slot(14, {scene}).r0, 0u) << "loaded hidden";
  EXPECT_EQ(slot(12, {scene}).r0, 1u);
  EXPECT_EQ(slot(52, {scene, 1}).r0, 1u);
  const u32 root = slot(19, {scene}).r0;
  const u32 box = slot(20, {scene, text("box")}).r0;
  ASSERT_NE(box, 0u);
  EXPECT_EQ(slot(4, {text("BOX")}).r0, box) << "found in every scene ignoring case";
  EXPECT_EQ(slot(20, {box, text("box")}).r0, 0u) << "a node handle is not a scene";
  EXPECT_EQ(slot(19, {root}).r0, 0u);

  EXPECT_EQ(slot(26, {box, 0xFFFFFFFFu, 0}).r0, 0u) << "on the node alone: 0";
  EXPECT_EQ(node_from_handle(box)->flags & 0xFFFF0300u, 0x300u) << "only 0x100 and 0x200";
  EXPECT_EQ(slot(27, {root, 0xFFFFFFFFu, 1}).r0, 1u) << "recursive: 1";
  EXPECT_EQ(node_from_handle(box)->flags & 0x300u, 0u);

  EXPECT_EQ(slot(59, {scene, 7}).r0, 1u);
  EXPECT_EQ(slot(60, {scene}).r0, 7u);
  EXPECT_EQ(slot(57, {scene, 4}).r0, 1u);
  EXPECT_EQ(slot(58, {scene}).r0, 4u);

  EXPECT_EQ(slot(61, {root}, {0.5f}).r0, 1u);
  EXPECT_EQ(slot(61, {box}, {0.25f}).r0, 1u);
  EXPECT_EQ(slot(62, {box}).fr0, 0.125f) << "own alpha times the parent's, in FR0";
  EXPECT_EQ(slot(62, {0}).fr0, 0.0f);
  EXPECT_EQ(slot(62, {0x7777}).fr0, 0.0f) << "a forged handle";

  float* m = guest::heap_new_zeroed<float>(16);
  for (int i = 0; i < 16; ++i) m[i] = float(i + 1);
  EXPECT_EQ(slot(31, {box, guest::to_guest(m)}).r0, 1u);
  std::memset(m, 0, 64);
  EXPECT_EQ(slot(30, {box, guest::to_guest(m)}).r0, 1u);
  EXPECT_EQ(m[13], 14.0f);

  EXPECT_EQ(slot(8, {scene}).r0, 1u) << "the first scene unloads as well";
  EXPECT_EQ(slot(8, {scene}).r0, 0u) << "a stale scene handle";
  EXPECT_EQ(slot(25, {box}).r0, 0u) << "its nodes went with it";
  EXPECT_EQ(slot(34, {text("Material")}).r0, 0u) << "no materials yet";
}

// Frames, first frames, time offsets and play counts at the ends of the 32-bit range: the clocks
// saturate in the tick range instead of wrapping, and the calls return at once.
TEST_F(Table, ClocksSaturateAtTheEndsOfTheTickRange) {
  constexpr int kPlayScene = 9, kPlayNTimes = 15, kPauseNode = 22, kResumeNode = 21, kSetNodeTimeOffset = 24;
  constexpr int kSetFirstFrame = 55, kSetSceneFrame = 59, kGetSceneFrame = 60;
  ASSERT_EQ(slot(0).r0, 1u);
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  {
    Lock3DGuard lock(0);
    world().time = 4800;  // a second into the run
  }
  const struct {
    const char* name;
    i32 frame;
    i32 reads;
  } frames[] = {
      {"the last whole frame of the range", 13421772, 13421772},
      {"a frame past the range", 0x40000000, INT32_MAX / 160},
      {"the lowest frame", INT32_MIN, INT32_MIN / 160},
  };
  for (const auto& f : frames) {
    EXPECT_EQ(slot(kSetSceneFrame, {scene, u32(f.frame)}).r0, 1u) << f.name;
    EXPECT_EQ(i32(slot(kGetSceneFrame, {scene}).r0), f.reads) << f.name;
  }
  // Played from the last frame, one step runs past the range end and loops.
  slot(kSetSceneFrame, {scene, 13421772});
  slot(kPlayScene, {scene});
  ovx::_scenepass(1);
  const i32 after = i32(slot(kGetSceneFrame, {scene}).r0);
  EXPECT_GE(after, 0);
  EXPECT_LE(after, 13421772);
  // A first frame far below 0, then a play from a rewound scene.
  EXPECT_EQ(slot(kSetFirstFrame, {scene, u32(INT32_MIN)}).r0, 1u);
  slot(11, {scene});
  EXPECT_EQ(slot(kPlayScene, {scene}).r0, 1u);
  ovx::_scenepass(2);

  const u32 box = slot(20, {scene, text("Box")}).r0;
  Node* node = node_from_handle(box);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(slot(kSetNodeTimeOffset, {box, 0x7FFFFFFF}).r0, 1u);
  EXPECT_EQ(slot(kPauseNode, {box}).r0, 1u);
  EXPECT_EQ(node->paused_time, INT32_MAX) << "a node's time past the range saturates";
  EXPECT_EQ(slot(kResumeNode, {box}).r0, 1u);
  EXPECT_GT(node->NodeTime(), 0);

  // Play 2^31 - 1 times: the queue takes what it holds, and the call returns at once.
  EXPECT_EQ(slot(kPlayNTimes, {scene, 0x7FFFFFFF, 0, 0}).r0, 1u);
  Scene3D* s = scene_from_handle(scene);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->queue_count, kSceneQueueSize - 1) << "the first play taken from a full queue";
}

TEST_F(Table, CamerasAreSetOnlyFromCameraNodes) {
  ASSERT_EQ(slot(0).r0, 1u);
  next_tree().with_camera = true;
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  const u32 camera = slot(18, {scene}).r0;
  ASSERT_NE(camera, 0u);
  EXPECT_TRUE(node_from_handle(camera)->IsA("Camera"));
  const u32 box = slot(20, {scene, text("Box")}).r0;
  EXPECT_EQ(slot(17, {scene, box}).r0, 0u) << "not a camera";
  EXPECT_EQ(slot(53, {scene, camera, 2}).r0, 1u);
  EXPECT_EQ(slot(54, {scene, 2}).r0, camera);
  EXPECT_EQ(slot(54, {scene, 0}).r0, camera) << "both cameras the same";
}

// Cameras and lights carry their marker, a sphere of 3 rings and 6 segments scaled to radius 3 and
// drawn unlit, so the mesh slots answer for them.
TEST_F(Table, CamerasAndLightsCarryTheirMarkerMeshes) {
  ASSERT_EQ(slot(0).r0, 1u);
  next_tree().with_camera = true;
  next_tree().with_light = true;
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  for (const char* name : {"Camera01", "Omni01"}) {
    SCOPED_TRACE(name);
    const u32 node = slot(20, {scene, text(name)}).r0;
    ASSERT_NE(node, 0u);
    EXPECT_EQ(slot(41, {node}).r0, 0u) << "no deformer";
    EXPECT_EQ(slot(42, {node, 0}).r0, 1u) << "a mesh to set the deformer of";
    EXPECT_EQ(slot(36, {node}).r0, 0u) << "no material";
    const Mesh* m = node_from_handle(node)->mesh;
    ASSERT_NE(m, nullptr);
    // b x (a - 1) + 2 vertices and 2 x b x (a - 1) faces for a = 3 rings, b = 6 segments.
    EXPECT_EQ(m->VertexCount(), 14);
    EXPECT_EQ(m->FaceCount(), 24);
    for (const Point3& v : m->vertices) EXPECT_NEAR(Point3Length(v), 3.0f, 1e-4f);
    EXPECT_TRUE(m->flags & mesh_flag::kUnlit);
  }
}

// The game's view of the engine is the same on every video driver.
class DriverTable : public Table, public ::testing::WithParamInterface<const char*> {
 protected:
  bool opengl() const override { return std::string(GetParam()) == "OPENGL"; }
};

TEST_P(DriverTable, VisibilityAndStateCallbacksReachTheFunctionsTheGameGave) {
  ASSERT_EQ(slot(0).r0, 1u);
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  const u32 box = slot(20, {scene, text("Box")}).r0;
  ASSERT_NE(box, 0u);
  const u32 visible = callback_entry<1>(3), state = callback_entry<2>(3);
  EXPECT_EQ(slot(64, {box, visible, 11}).r0, 1u);
  EXPECT_EQ(slot(68, {box, state, 22}).r0, 1u);
  EXPECT_EQ(slot(64, {0, visible, 11}).r0, 0u) << "null handle";
  EXPECT_EQ(slot(61, {box}, {0.0f}).r0, 1u);
  EXPECT_EQ(slot(66, {box, 5}).r0, 1u);
  EXPECT_EQ(slot(67, {box}).r0, 5u);
  ASSERT_EQ(calls().size(), 1u) << "the state is reported at the next update";
  EXPECT_EQ(calls()[0].words, (std::vector<u32>{box, 11, 0}));
  slot(9, {scene});
  ovx::_scenepass(1);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].words, (std::vector<u32>{box, 22, 5}));
  EXPECT_EQ(slot(69, {box, state, 0}).r0, 1u);
  EXPECT_EQ(slot(69, {box, state, 0}).r0, 0u) << "none left";
  EXPECT_EQ(slot(65, {box, visible, 12}).r0, 0u) << "another user value";
  EXPECT_EQ(slot(65, {box, visible, 11}).r0, 1u);
}

class SoftwareTable : public Table {
 protected:
  bool opengl() const override { return false; }
};

// Without OpenGL the engine starts all the same and runs its scenes undrawn: the scene's clock
// reaches its end and calls the game back, while the 2D screen is drawn and presented frame by
// frame as the engine's frame function now does it.
TEST_F(SoftwareTable, TheEngineRunsItsScenesUndrawnOnTheSoftwareDriver) {
  std::string log;
  const base::LogSink old = base::set_log_sink([&](std::string_view s) { log += s; });
  EXPECT_EQ(slot(0).r0, 1u);
  base::set_log_sink(old);
  EXPECT_NE(log.find("does not draw with OpenGL"), std::string::npos) << log;
  EXPECT_TRUE(api3d_initialised());
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  const u32 ended = callback_entry<1>(1);
  EXPECT_EQ(slot(15, {scene, 1, ended, 77}).r0, 1u);
  EXPECT_EQ(slot(14, {scene}).r0, 1u) << "played and shown";
  const u64 first = video::last_frame(0).serial;
  for (int pass = 1; pass < 5000 && calls().empty(); ++pass) {
    ovx::_scenepass(pass);
    gos::gos_sleepms(2);
  }
  ASSERT_EQ(calls().size(), 1u) << "the scene's end callback";
  EXPECT_EQ(calls()[0].words, (std::vector<u32>{77}));
  EXPECT_GT(video::last_frame(0).serial, first) << "frames presented";
  EXPECT_EQ(slot(1).r0, 1u);
}

// Engine start and stop give back what they take: more cycles than the machine has semaphores.
TEST_F(SoftwareTable, StartsAndStopsMoreOftenThanTheMachineHasSemaphores) {
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(slot(0).r0, 1u) << "start " << i;
    ASSERT_EQ(slot(1).r0, 1u) << "stop " << i;
  }
}

#ifdef API_GAME_BIN
// Loads the test program and runs its entry `index` with a zeroed block of 64 words.
u32 run_program(int index, u32** block) {
  std::vector<u8> image;
  {
    std::ifstream in(API_GAME_BIN, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (image.size() < 16) {
    ADD_FAILURE() << "the SH-4 program was not built";
    return 0;
  }
  std::memcpy(emu::rom_image_pointer(), image.data(), image.size());
  emu::set_rom_size(u32(image.size()));
  u32 entry;
  std::memcpy(&entry, image.data() + 4 * index, 4);
  *block = guest::heap_new_zeroed<u32>(64);
  u32 arg = guest::to_guest(*block);
  return emu::call_game_function("test entry", entry, &arg, 1);
}

TEST_P(DriverTable, SH4CodeDrivesTheEngineThroughFindInterface) {
  u32* out = nullptr;
  const u32 n = run_program(0, &out);
  const u32 expected[] = {
      1, 1,        // found; version 3 is not
      1, 0,        // Init, Init again
      1, 1, 1,     // option 300 set, read, reads 1
      1, 1,        // a scene, its box
      1, 1,        // alphas set
      std::bit_cast<u32>(0.125f), 0,  // GetNodeAlpha in FR0; of a null handle 0.0
      0,           // flags on the node alone
      1, 7,        // frame set and read back
      1, 0,        // unloaded; the stale handle refused
      1,           // Shutdown
  };
  ASSERT_EQ(n, std::size(expected));
  for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i], expected[i]) << "word " << i;
}

TEST_P(DriverTable, TheEngineCallsGameCodeBackWithTheStepInFR4) {
  u32* out = nullptr;
  ASSERT_EQ(run_program(1, &out), 3u);
  ASSERT_NE(out[0], 0u) << "the box";
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(out[2], 1u);
  ovx::_scenepass(1);
  gos::gos_sleepms(20);
  ovx::_scenepass(2);
  EXPECT_EQ(out[8], 2u) << "the engine callback once per frame";
  const float frame_dt = std::bit_cast<float>(out[9]);
  EXPECT_GT(frame_dt, 0.01f) << "the second frame's step in seconds, read from FR4";
  EXPECT_LT(frame_dt, 5.0f);
  EXPECT_EQ(out[16], 2u) << "the object callback once per update";
  EXPECT_EQ(out[17], out[0]) << "with its node";
  const float node_dt = std::bit_cast<float>(out[18]);
  EXPECT_GE(node_dt, 0.0f);
  EXPECT_LT(node_dt, 5.0f);
}

// A game that waits for a scene's end: the scene plays through and its end callback reaches the
// game's code, on the driver without OpenGL as well.
TEST_P(DriverTable, AScenePlayedOnceCallsTheGameBackAtItsEnd) {
  u32* out = nullptr;
  ASSERT_EQ(run_program(2, &out), 3u);
  EXPECT_EQ(out[0], 1u) << "started";
  EXPECT_EQ(out[1], 1u) << "a scene";
  EXPECT_EQ(out[2], 1u) << "played";
  for (int pass = 1; pass < 5000 && out[8] == 0; ++pass) {
    ovx::_scenepass(pass);
    gos::gos_sleepms(2);
  }
  EXPECT_EQ(out[8], 1u) << "the end callback, once";
}

#endif

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTable, ::testing::Values("OPENGL", "SOFTWARE"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
