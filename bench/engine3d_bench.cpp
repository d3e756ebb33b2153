// The 3D engine's per-frame overheads: handing a screen's OpenGL context to the task that takes the
// 3D lock and back (a frame takes it once per pass), and a frame's update of 1000 nodes with
// frustum culling on, nothing drawn; 100 nodes animated by transform controllers of TCB keys.
// The transparent polygon buffer ordering 10,000 polygons of a frame far to near. Goals: under
// 0.1 ms, under 1 ms, under 0.5 ms and under 2 ms. Fireworks of 5,000 sparks updated: under 1 ms;
// flames of 5,000 particles updated, still air and blown by a wind: under 1 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine3d/anim_tracks.h"
#include "engine3d/camera.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_flame.h"
#include "engine3d/fx_wind.h"
#include "engine3d/light.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/node.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "ovx/kernel/video.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "video/gl/ogl_driver.h"

namespace {

using namespace e3d;

// The OpenGL driver headless on one screen, and the 3D lock's semaphores.
void open_screen() {
  static const bool opened = [] {
    frontend::set_command_line("game.ini OPENGL 1");
    ovx::setting_define("Video.3D.Textures16Bpp", 0);
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
    ovx::_setvideomode(2, 0, 0);
    video::ogl::ogl_stop_timer(0);
    video::ogl::ogl_finish();
    runengine_LockInit();
    return true;
  }();
  (void)opened;
}

void BM_Lock3DHandOff(benchmark::State& state) {
  open_screen();
  for (auto _ : state) {
    runengine_Lock3D(0);  // the screen's context comes to this thread
    runengine_Unlock3D(0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lock3DHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A tree of 1000 nodes (ten groups of 99 under the root) spread over a wide area, half of them
// outside the view, each with a bounding sphere; the world update runs the scene clock, the camera
// and every node's update and visibility test.
Node* build_tree(int nodes) {
  auto* root = new Node;
  int made = 1;
  for (int g = 0; made < nodes; ++g) {
    auto* group = new Node;
    root->AddChild(group);
    group->Release();
    ++made;
    for (int i = 0; i < 99 && made < nodes; ++i, ++made) {
      auto* n = new Node;
      n->local[12] = float((i % 10) * 200 - 1000);
      n->local[13] = float(g * 400 - 2000);
      n->local[14] = float((i / 10) * 100 - 500);
      n->sphere_radius = 20;
      group->AddChild(n);
      n->Release();
    }
  }
  return root;
}

int g_nodes = 1000;
Node* tree_reader(const char*, Scene3D* scene) {
  scene->first_frame = 0;
  scene->last_frame = 100;
  scene->UpdateRange();
  return build_tree(g_nodes);
}

void BM_WorldUpdateNodesCulled(benchmark::State& state) {
  World3D& w = world();
  w.Init();
  w.reader = tree_reader;
  g_nodes = int(state.range(0));
  Scene3D* s = w.LoadScene("bench.ase", -1);
  w.culling_off = false;
  s->Play();
  for (auto _ : state) w.Update(1.0f / 60.0f);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  w.Shutdown();
}
BENCHMARK(BM_WorldUpdateNodesCulled)->Unit(benchmark::kMicrosecond)->Arg(1000);

// 100 nodes under the root, each with a transform controller of three 20-key TCB tracks (position,
// rotation, scale along turned axes) cycling after their keys: the world update evaluates each
// node's matrix at the scene's time of the frame.
Node* animated_reader(const char*, Scene3D* scene) {
  using namespace scene3d;
  scene->first_frame = 0;
  scene->last_frame = 200;
  scene->UpdateRange();
  auto* root = new Node;
  for (int n = 0; n < 100; ++n) {
    auto* node = new Node;
    auto* tracks = new NodeTracks;
    node->anim = tracks;
    tracks->transform = std::make_unique<PRSController>();
    auto pos = std::make_unique<Point3TCBController>();
    auto rot = std::make_unique<RotTCBController>();
    auto scale = std::make_unique<ScaleTCBController>();
    for (i32 k = 0; k < 20; ++k) {
      const float f = float(n + k);
      pos->InsertKey(k * 1600, {f, -f, f * 0.5f});
      rot->InsertKey(k * 1600, QuatFromAxisAngle({0, 0.6f, 0.8f}, f * 0.3f));
      scale->InsertKey(k * 1600, {QuatFromAxisAngle({1, 0, 0}, f * 0.1f), {1 + f * 0.01f, 1, 1}});
    }
    pos->track.ortAfter = rot->track.ortAfter = scale->track.ortAfter = i32(OutOfRange::Cycle);
    tracks->transform->position = std::move(pos);
    tracks->transform->rotation = std::move(rot);
    tracks->transform->scale = std::move(scale);
    root->AddChild(node);
    node->Release();
  }
  return root;
}

void BM_AnimatedNodes100PerFrame(benchmark::State& state) {
  World3D& w = world();
  w.Init();
  w.reader = animated_reader;
  Scene3D* s = w.LoadScene("animated.ase", -1);
  s->Play();
  for (auto _ : state) w.Update(1.0f / 60.0f);
  state.SetItemsProcessed(state.iterations() * 100);
  w.Shutdown();
}
BENCHMARK(BM_AnimatedNodes100PerFrame)->Unit(benchmark::kMicrosecond);

// 10,000 polygons at scattered depths, submitted and walked far to near. The buffer holds 4096
// records, so a frame of 10,000 fills it three times, each batch walked as the passes flush it.
void BM_PolygonBufferSort10000(benchmark::State& state) {
  World3D& w = world();
  w.Init();
  auto* camera = new Camera;
  camera->near_distance = 4;
  camera->far_distance = 10000;
  std::vector<float> depth(10000);
  u32 seed = 12345;
  for (float& z : depth) {
    seed = seed * 1664525u + 1013904223u;
    z = -(4.0f + float(seed >> 8) / float(1u << 24) * 9990.0f);
  }
  PolygonBuffer& buffer = polygon_buffer();
  for (auto _ : state) {
    u32 checksum = 0;
    for (size_t i = 0; i < depth.size();) {
      buffer.Reset(camera);
      for (; i < depth.size() && buffer.Count() < PolygonBuffer::kCapacity; ++i) {
        PolygonRecord* r = buffer.GetSlot(depth[i]);
        r->face = u16(i);
        r->position[0][2] = depth[i];
      }
      buffer.Walk(false, [&](const PolygonRecord& r) { checksum += r.face; });
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(depth.size()));
  buffer.Reset(nullptr);
  camera->Release();
  w.Shutdown();
}
BENCHMARK(BM_PolygonBufferSort10000)->Unit(benchmark::kMicrosecond);

// Fireworks with 5,000 sparks in all: 50 big balls of 100 sparks, looping with no rocket climb, so
// that nearly every update moves, fades and recolours flying sparks. Goal: under 1 ms.
void BM_Fireworks5000SparksUpdate(benchmark::State& state) {
  World3D& w = world();
  w.Init();
  auto* root = new Node;
  for (int i = 0; i < 50; ++i) {
    auto* fw = new fxFireworks;
    fw->type = fxFireworks::kBigBall;
    fw->rocket_time_setting = 0;
    fw->local[12] = float(i * 20);
    root->AddChild(fw);
    fw->Release();
    fw->PlayLooping();
  }
  for (auto _ : state) root->Update(1.0f / 60.0f);
  state.SetItemsProcessed(state.iterations() * 5000);
  root->Release();
  w.Shutdown();
}
BENCHMARK(BM_Fireworks5000SparksUpdate)->Unit(benchmark::kMicrosecond);

// Flames with 5,000 particles in all: 50 flames of 100 slots, one new particle per update and a
// lifetime of two seconds, so every slot is busy when the timing starts. With the argument 1 each
// flame names a wind, which pushes every particle by its turbulence (seven lattice lookups each).
// Goal: under 1 ms.
void BM_Flames5000ParticlesUpdate(benchmark::State& state) {
  World3D& w = world();
  w.Init();
  auto* root = new Node;
  if (state.range(0)) {
    auto* wind = new EffWind;
    wind->SetName("Wind01");
    wind->wind = Point3{30, 10, 0};
    wind->min_speed = 1, wind->max_speed = 2;
    wind->min_gust_wait = 0.5f, wind->max_gust_wait = 2;
    wind->min_gust = 5, wind->max_gust = 20;
    root->AddChild(wind);
    wind->Release();
    register_effector(wind);
  }
  for (int i = 0; i < 50; ++i) {
    auto* flame = new fxFlame;
    flame->particle_count = 100;
    flame->interval = 0.001f;
    flame->age = 2.0f;
    flame->size = 10;
    flame->local[12] = float(i * 20);
    if (state.range(0)) {
      flame->SetEffectorCount(1);
      flame->SetEffectorName(0, "Wind01");
    }
    root->AddChild(flame);
    flame->Release();
  }
  for (int i = 0; i < 110; ++i) root->Update(1.0f / 60.0f);
  for (auto _ : state) root->Update(1.0f / 60.0f);
  state.SetItemsProcessed(state.iterations() * 5000);
  root->Release();
  w.Shutdown();
}
BENCHMARK(BM_Flames5000ParticlesUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
