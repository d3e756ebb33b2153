// A stop of the machine while the engine draws on the OpenGL driver (headless): the scene pass
// runs frames on a GOS task as the display manager's task does, and the stop comes as the
// machine's does (every task killed, the screens' locks freed, the engine shut down) at a moment
// within a frame, while the render thread reads a frame back and does not come back (as a GL that
// never finishes), and while a game task holds the 3D lock. Each stop must end; a watchdog fails
// the program when one has not ended after 30 seconds. Runs under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine3d/api3d.h"
#include "engine3d/ase_loader.h"
#include "engine3d/node.h"
#include "engine3d/runengine.h"
#include "engine3d/world.h"
#include "engine_video.h"
#include "scene_fixtures.h"
#include "ovx/kernel/video.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "video/gl/ogl_private.h"

namespace {

using namespace e3d;
using namespace e3d_test;
using namespace std::chrono_literals;

constexpr auto kStopPatience = 30s;

// Runs `stop` and fails the program when it has not returned after kStopPatience: a stop that
// hangs cannot be unwound.
void within_patience(const char* what, const std::function<void()>& stop) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, kStopPatience, [&] { return done; })) {
      std::fprintf(stderr, "FAILED: a stop %s did not end within 30 s\n", what);
      std::fflush(stderr);
      std::abort();
    }
  });
  stop();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
}

// Starts a GOS task that runs `round` for ever, and returns once `count` (which each round
// raises) has reached 2.
void run_task(const char* name, std::atomic<int>& count, std::function<void()> round) {
  count = 0;
  const gos::gos_pid pid = gos::gos_create([&count, round = std::move(round)] {
    for (;;) {
      round();
      ++count;
    }
  }, name);
  ASSERT_GE(pid, 0);
  gos::gos_resume(pid);
  for (int i = 0; i < 30000 && count.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(count.load(), 2) << name << "'s rounds before the stop";
}

class Stop : public EngineVideo {
 protected:
  // The engine started, a scene shown, and the scene pass running frames on its task.
  void start_run() {
    ASSERT_EQ(slot(0).r0, 1u);
    const u32 scene = slot(7, {text("scene.ase")}).r0;
    ASSERT_NE(scene, 0u);
    ASSERT_EQ(slot(12, {scene}).r0, 1u);
    run_task("anim", frames_, [pass = u32(0)]() mutable {
      ovx::_scenepass(++pass);
      gos::gos_sleepms(0);
    });
  }

  // The machine's stop, as far as the engine and the screens go; then the scene system as a next
  // run finds it.
  void stop_run(const char* what) {
    within_patience(what, [] {
      gos::gos_kill_all();
      ovx::video_free_screen_locks();
      e3d::engine3d_stop();
    });
    EXPECT_FALSE(e3d::api3d_initialised()) << what;
    ovx::scene_shutdown();
    ASSERT_EQ(ovx::scene_init_manual(256), 0);
  }

  std::atomic<int> frames_{0};
};

TEST_F(Stop, AStopEndsWithinAFrameInAReadBackThatDoesNotComeBackAndInA3DLock) {
  std::mt19937 random(55);
  std::uniform_int_distribution<int> moment(0, 12);
  constexpr int kRuns = 12;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));

    // Within a frame.
    start_run();
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    stop_run("within a frame");

    // While the render thread reads a frame back and does not come back until the stop has ended;
    // the frame waits for the screen's context or for its present. (A stop waits a few seconds
    // for the context before it goes on without: a third of the runs.)
    if (run % 3 == 0) {
      start_run();
      if (HasFatalFailure()) return;
      std::atomic<bool> reading{false}, release{false};
      video::ogl::render_submit(0, [&] {
        std::vector<u32> pixels(640 * 480);
        video::ogl::render_read_words(0, pixels.data());
        reading = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
      });
      for (int i = 0; i < 30000 && !reading.load(); ++i) std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(reading.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
      stop_run("while a read-back does not come back");
      release = true;
      video::ogl::ogl_finish();
    }

    // While a game task holds the 3D lock, and the frame waits for it.
    start_run();
    if (HasFatalFailure()) return;
    std::atomic<int> held{0};
    run_task("game", held, [] {
      Lock3DGuard lock(0);
      gos::gos_sleepms(3);
    });
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    stop_run("while a task holds the 3D lock");
  }
}

// The engine's reader, telling the test when a load has begun and whether it came to its end.
std::atomic<bool> g_loading{false}, g_loaded{false};
Node* watched_reader(const char* path, Scene3D* scene) {
  g_loading = true;
  Node* root = ase_scene_reader(path, scene);
  g_loaded = true;
  return root;
}

// Starts a game task that loads the scene file at `path` with the engine's reader, and returns
// once the load has begun (the task's id to `pid`).
void start_load(const std::string& path, gos::gos_pid* pid) {
  g_loading = g_loaded = false;
  world().reader = watched_reader;
  *pid = gos::gos_create([path] {
    Lock3DGuard lock(0);
    world().LoadScene(path.c_str(), -1);
  }, "game");
  ASSERT_GE(*pid, 0);
  gos::gos_resume(*pid);
  for (int i = 0; i < 30000 && !g_loading.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(g_loading.load());
}

// A scene file of 200,000 objects.
void write_many_objects(const std::string& path) {
  std::ofstream f(path);
  f << "*3DSMAX_ASCIIEXPORT 200\n";
  for (int i = 0; i < 200000; ++i) f << "*GEOMOBJECT {\n\t*NODE_NAME \"o" << i << "\"\n}\n";
}

// A stop while a game task loads a scene file of 200,000 objects: the load ends at the stop, not
// at the file's end, and the stop within its bound.
TEST_F(Stop, AStopDuringALargeLoadEndsTheLoad) {
  const std::string path = ::testing::TempDir() + "stop_many_objects.ase";
  write_many_objects(path);
  start_run();
  if (HasFatalFailure()) return;
  gos::gos_pid pid = -1;
  start_load(path, &pid);
  if (HasFatalFailure()) return;
  stop_run("during a large load");
  EXPECT_FALSE(g_loaded.load()) << "the load went on to the file's end";
  world().reader = nullptr;
  std::remove(path.c_str());
}

// A stop while a thread that no stop can end (not a task) holds the 3D lock and never gives it
// back: the stop goes on without the lock once its patience has run out, but leaves the world to
// the holder: its scene is still there, and a start refuses while the holder holds. Once the
// holder has let go, a start takes the engine back with an empty world.
TEST_F(Stop, AStopEndsWhileAThreadItCannotEndHoldsThe3DLock) {
  start_run();
  if (HasFatalFailure()) return;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    runengine_Lock3D(0);
    held = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(world().scenes.Count(), 1) << "the world was freed under its holder";
    runengine_Unlock3D(0);
  });
  for (int i = 0; i < 30000 && !held.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(held.load());
  stop_run("while a thread it cannot end holds the 3D lock");
  EXPECT_EQ(slot(0).r0, 0u) << "a start while the world is still held";
  release = true;
  holder.join();
  ASSERT_EQ(slot(0).r0, 1u) << "a start once the holder has let go";
  {
    Lock3DGuard lock(0);
    EXPECT_EQ(world().scenes.Count(), 0);
  }
  EXPECT_EQ(slot(1).r0, 1u);
}

// ---- Long loads ----------------------------------------------------------------------------------------

// 4,000 lines, each naming a picture of its own.
std::string many_pictures(const std::string& dir) { return many_pictures_scene(dir, 4000); }

// A comet with user data copied along by many lines of 256 path names each.
std::string comet_copies(const std::string& dir) {
  std::string f = "*3DSMAX_ASCIIEXPORT 200\n*COMET {\n*NODE_NAME \"Comet01\"\n";
  for (int i = 0; i < 64; ++i) f += "*USERDATA " + std::string(1000, char('a' + i % 26)) + "\n";
  for (int line = 0; line < 2000; ++line) {
    f += "*COMET_PATHS 256";
    for (int i = 0; i < 256; ++i) f += " P" + std::to_string(i);
    f += "\n";
  }
  write_file(dir + "/scene.ase", f + "}\n");
  return dir + "/scene.ase";
}

// 400 nodes that become plasma balls of 20 arcs each, every arc's length found by a ray through
// the whole scene.
std::string plasma_nodes(const std::string& dir) {
  std::string f = "*3DSMAX_ASCIIEXPORT 200\n";
  for (int i = 0; i < 400; ++i) f += "*HELPEROBJECT {\n*NODE_NAME \"Plasma" + std::to_string(i) + "\"\n}\n";
  write_file(dir + "/scene.ase", f);
  return dir + "/scene.ase";
}

struct LongLoad {
  const char* name;
  std::string (*make)(const std::string& dir);
};

class StopDuringALongLoad : public Stop, public ::testing::WithParamInterface<LongLoad> {};

// The machine's stop a second into a game task's load that spends its time in one step that
// makes no object: the load ends at the stop, the stop within moments (well before its patience
// for a holder runs out), and the next start finds an empty world.
TEST_P(StopDuringALongLoad, EndsTheLoadAndTheNextStartFindsAnEmptyWorld) {
  Folder dir(std::string("stop_long_") + GetParam().name);
  const std::string path = GetParam().make(dir.path);
  start_run();
  if (HasFatalFailure()) return;
  gos::gos_pid pid = -1;
  start_load(path, &pid);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1s);
  const auto before = std::chrono::steady_clock::now();
  stop_run("during a long load");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kStopPatienceMs))
      << "the stop waited for the load to end of itself";
  world().reader = nullptr;
  ASSERT_EQ(slot(0).r0, 1u);
  {
    Lock3DGuard lock(0);
    EXPECT_EQ(world().scenes.Count(), 0);
    EXPECT_EQ(world().textures.Count(), 0);
    EXPECT_EQ(world().materials.Count(), 0);
  }
  EXPECT_EQ(slot(1).r0, 1u);
}

INSTANTIATE_TEST_SUITE_P(Loads, StopDuringALongLoad,
                         ::testing::Values(LongLoad{"image_list", many_pictures}, LongLoad{"comet", comet_copies},
                                           LongLoad{"plasma", plasma_nodes}),
                         [](const auto& info) { return std::string(info.param.name); });

// A game task killed during a load: the load leaves no scene, and the ids stay unique, so that
// a load and an unload after it leave no scene either.
TEST_F(Stop, AKilledLoadLeavesNoScene) {
  const std::string path = ::testing::TempDir() + "killed_load.ase";
  write_many_objects(path);
  ASSERT_EQ(slot(0).r0, 1u);
  gos::gos_pid pid = -1;
  start_load(path, &pid);
  if (HasFatalFailure()) return;
  ASSERT_EQ(gos::gos_kill(pid), 1);
  EXPECT_FALSE(g_loaded.load()) << "the load went on to the file's end";
  world().reader = test_reader;
  {
    Lock3DGuard lock(0);
    EXPECT_EQ(world().scenes.Count(), 0) << "the killed load left a scene";
  }
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  EXPECT_EQ(slot(8, {scene}).r0, 1u);
  {
    Lock3DGuard lock(0);
    EXPECT_EQ(world().scenes.Count(), 0) << "the unload took another scene than its own";
  }
  std::remove(path.c_str());
}

}  // namespace
