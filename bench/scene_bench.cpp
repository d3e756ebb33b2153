// The sample game's busiest screen on the software driver: its main scene on both screens, the
// texts, and walking sprites with running motions, 100 display-manager items in all, 20 of them
// moved by motions. One iteration is one scene pass: motions, sprite frames, the render of both
// screens and the present. The frame budget is 16.7 ms; the goal is under 3 ms.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/guest_memory.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/res_services.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/reel.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "video/soft/sw_driver.h"

namespace {

constexpr int kItems = 100, kWalkers = 20;
constexpr int kLookupScene = 4, kLookupImage = 1, kLookupSprite = 8, kLookupMotion = 9;

u8* g_file = nullptr;
u64 g_size = 0;

bool load_sample() {
  std::ifstream in(SAMPLE_OVX, std::ios::binary);
  std::vector<u8> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return false;
  g_file = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
  std::memcpy(g_file, bytes.data(), bytes.size());
  g_size = bytes.size();
  ovx::res_init();
  ovx::ResServices s = ovx::platform_res_services();
  s.find_media_file = [](const char* name, u64* readable) -> const u8* {
    if (strcasecmp(name, "zv5.ovx") != 0) return nullptr;
    *readable = g_size;
    return g_file;
  };
  s.primary_image = [](u64*) -> const u8* { return nullptr; };
  s.market_image = [](u64*) -> const u8* { return nullptr; };
  ovx::test_seams().res_services = s;
  return ovx::load_file_into_slot("zv5.ovx") >= 0;
}

void start(ovx::ResObj* o, int x, int y, ovx::MotionObj* m, int priority) {
  const int id = ovx::_addscene(o, x, y, m, nullptr, priority);
  if (id > 0) ovx::_controlscene(id, ovx::kSceneStart);
}

// The software driver with `screens` screens, their timers stopped, the sample's resources and a
// scene system driven by the benchmark's own passes.
bool open_sample(benchmark::State& state, int screens) {
  emu::warn_log_set_path("/dev/null");  // refused calls would otherwise leave warn.txt behind
  ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
  frontend::set_command_line("game.ini SOFTWARE " + std::to_string(screens));
  if (ovx::_setvideomode(2, 0, 0) != 0 || !load_sample()) {
    state.SkipWithError("no video mode or no sample resources");
    return false;
  }
  for (int n = 0; n < screens; ++n) video::sw::sw_stop_timer(n);
  ovx::scene_init_manual(256);
  return true;
}

void close_sample() {
  ovx::scene_shutdown();
  ovx::res_shutdown();
  guest::heap_free(g_file);
  gos::gos_kill_all();
  ovx::video_shutdown();
}

void BM_ScenePassBothScreens(benchmark::State& state) {
  if (!open_sample(state, 2)) return;
  auto* main = ovx::_getobjecthandle("SCN_MAIN", kLookupScene);
  auto* walker = ovx::_getobjecthandle("WALKER", kLookupSprite);
  auto* motion = reinterpret_cast<ovx::MotionObj*>(ovx::_getobjecthandle("ALONG_PANEL", kLookupMotion));
  start(main, 0, 0, nullptr, -1);
  start(main, 0, -480, nullptr, -1);
  start(ovx::_getobjecthandle("TITLE_TEXT", 6), -1, 20, nullptr, -1);
  for (int i = 0; i < kWalkers; ++i) start(walker, i * 7, i % 2 ? 392 - 480 - i * 10 : 392 - i * 12, motion, 500 + i);
  const char* symbols[] = {"COIN", "STAR", "CHERRY"};
  for (int i = 0; ovx::dm_items_in_use() < kItems; ++i)
    start(ovx::_getobjecthandle(symbols[i % 3], kLookupImage), (i * 53) % 592, (i * 97) % 900 - 450, nullptr, 600 + i);
  u32 count = 0;
  for (auto _ : state) ovx::_scenepass(count++);
  state.counters["items"] = ovx::dm_items_in_use();
  // Screen 2 shows the main scene too: most of its pixels are drawn.
  const u32* top = video::sw::sw_frame_buffer(1);
  int drawn = 0;
  for (int i = 0; top && i < video::sw::kFrameWidth * video::sw::kFrameHeight; ++i) drawn += (top[i] & 0xffffff) != 0;
  if (drawn < video::sw::kFrameWidth * video::sw::kFrameHeight / 2) state.SkipWithError("screen 2 was not drawn");
  state.counters["budget_ms"] = 16.7;
  close_sample();
}
BENCHMARK(BM_ScenePassBothScreens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The sample game's play screen with its three reels spinning without end (each started again as it
// comes to rest): one iteration is one scene pass with every reel stepping, on one screen.
void BM_ScenePassSpinningReels(benchmark::State& state) {
  if (!open_sample(state, 1)) return;
  start(ovx::_getobjecthandle("SCN_MAIN", kLookupScene), 0, 0, nullptr, -1);
  const int reels = ovx::_addscene(ovx::_getobjecthandle("SCN_REELS", kLookupScene), 0, 0, nullptr, nullptr, -1);
  i32 ids[8] = {};
  const int n = reels > 0 ? ovx::_getreelsinfo(reels, ids) : 0;
  if (n != 3) {
    state.SkipWithError("no reels in the sample resources");
    close_sample();
    return;
  }
  u32 count = 0, spins = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      if (ovx::_getscenestate(ids[i]) == 1) continue;
      ovx::_setreelstop(ids[i], int((count + i) % 10));
      ovx::_controlscene(ids[i], ovx::kSceneStart);
      ++spins;
    }
    ovx::_scenepass(count++);
  }
  state.counters["spins"] = spins;
  state.counters["budget_ms"] = 16.7;
  close_sample();
}
BENCHMARK(BM_ScenePassSpinningReels)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A pass while the attract card (640 x 440) leaves the sample's main scene by a transition that
// the software driver draws by erasing pixels of a private copy: the closing iris, the cells and
// the diagonal wipe. The effect restarts whenever it has run to its end.
void BM_ScenePassSoftwareTransition(benchmark::State& state) {
  if (!open_sample(state, 1)) return;
  start(ovx::_getobjecthandle("SCN_MAIN", kLookupScene), 0, 0, nullptr, -1);
  auto* card = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("ATTRACT", kLookupImage));
  start(&card->head, 0, 0, nullptr, 800);
  const int id = ovx::_addtransition(card, 0, 0, i32(state.range(0)), i32(state.range(1)), 1000);
  if (id <= 0) {
    state.SkipWithError("no transition");
    close_sample();
    return;
  }
  ovx::_controlscene(id, ovx::kSceneStartTransition);
  u32 count = 0;
  for (auto _ : state) {
    ovx::_scenepass(count++);
    if (ovx::transition_state(id) == 5) {
      state.PauseTiming();
      ovx::_controlscene(id, ovx::kSceneResetTransition);
      ovx::_controlscene(id, ovx::kSceneStartTransition);
      state.ResumeTiming();
    }
  }
  state.counters["budget_ms"] = 16.7;
  close_sample();
}
BENCHMARK(BM_ScenePassSoftwareTransition)
    ->ArgNames({"kind", "variant"})
    ->Args({ovx::kTransitionIris, 1})
    ->Args({ovx::kTransitionCells, 100})
    ->Args({ovx::kTransitionWipe, 3})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
