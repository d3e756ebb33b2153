// Fireworks drawn on Mesa's software rasteriser (llvmpipe, EGL surfaceless): a frame of a scene whose
// fireworks have some thousands of sparks in the air (big balls of 100 sparks, looping with no rocket
// climb, their firings spread over a firing's length so that sparks fly in every frame) is the world
// update followed by the world's render pass. Each flying spark is two blended polygons (the
// spark and its streak) in the transparent polygon buffer, which holds 4096 of them a pass: the
// counters say how many sparks flew and how many of them the pass drew.
// Comets updated: each runs along a shape of 50 points and moves its 30 smoke puffs, starting again
// those at the end of their life.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/fx_comet.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/shape.h"
#include "engine3d/world.h"
#include "video/gl/gl_context.h"

namespace {

using namespace e3d;

constexpr int kWidth = 640, kHeight = 480;
constexpr int kSparksPerFirework = 100;  // a big ball
constexpr float kFrame = 1.0f / 60.0f;

gl::GlContext* context() {
  static std::unique_ptr<gl::GlContext> c = [] {
    std::string error;
    return gl::GlContext::create(kWidth, kHeight, &error);
  }();
  return c.get();
}

// The engine's own pictures from the build's media folder.
FILE* open_media(const char* path, const char* mode) {
  const char* base = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
  return std::fopen((std::string(ZV5_MEDIA_DIR) + "/" + (base ? base + 1 : path)).c_str(), mode);
}

int g_fireworks = 0;
std::vector<fxFireworks*> g_made;

// A camera 900 units before the fireworks, looking along +y with +z up (the fireworks' gravity
// pulls along -z), and the fireworks in a grid across its view.
Node* fireworks_reader(const char*, Scene3D* scene) {
  scene->first_frame = 0;
  scene->last_frame = 100000;
  scene->UpdateRange();
  auto* root = new Node;
  auto* camera = new Camera;
  const float look[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -900, 0, 1};
  std::memcpy(camera->local, look, sizeof look);
  camera->near_distance = 10;
  camera->far_distance = 3000;
  root->AddChild(camera);
  camera->Release();
  g_made.clear();
  for (int i = 0; i < g_fireworks; ++i) {
    auto* fw = new fxFireworks;
    fw->type = fxFireworks::kBigBall;
    fw->rocket_time_setting = 0;
    fw->local[12] = float((i % 10) * 60 - 270);
    fw->local[14] = float((i / 10) * 60 - 100);
    root->AddChild(fw);
    fw->Release();
    g_made.push_back(fw);
  }
  return root;
}

int flying_sparks() {
  int n = 0;
  for (const fxFireworks* fw : g_made)
    for (int j = 0; j < fw->sparks.Count(); ++j) n += fw->sparks.age[size_t(j)] != 0.0f;
  return n;
}

// Argument: the sparks of all the fireworks together.
void BM_FireworksUpdateAndDraw(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no OpenGL context");
  context()->make_current();
  Set3DFileHook(0, open_media);
  World3D& w = world();
  w.Init();
  w.reader = fireworks_reader;
  g_fireworks = int(state.range(0)) / kSparksPerFirework;
  Scene3D* s = w.LoadScene("fireworks.ase", -1);
  s->Play();
  // The firings spread over a firing's length (about 1.6 seconds).
  for (size_t i = 0; i < g_made.size(); ++i) {
    g_made[i]->PlayLooping();
    for (size_t k = 0; k < i * 96 / g_made.size(); ++k) g_made[i]->Update(kFrame);
  }
  glViewport(0, 0, kWidth, kHeight);
  double flying = 0, drawn = 0;
  for (auto _ : state) {
    w.Update(kFrame);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    w.Render();
    glFinish();
    flying += flying_sparks();
    drawn += polygon_buffer().Count() / 2;  // a spark and its streak
  }
  if (!g_made.empty() && !g_made[0]->HasTexture()) state.SkipWithError("no spark picture");
  state.counters["sparks_flying"] = flying / double(state.iterations());
  state.counters["sparks_drawn"] = drawn / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  w.Shutdown();
  Set3DFileHook(0, nullptr);
}
BENCHMARK(BM_FireworksUpdateAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(2000)->Arg(5000);

int g_comets = 0;
Node* g_comet_root = nullptr;

// A winding shape of 50 points and the comets that follow it, each a little later on its run.
Node* comets_reader(const char*, Scene3D*) {
  auto* root = new Node;
  auto* path = new Shape;
  path->SetName("Path01");
  path->SetVertexCount(50);
  for (int i = 0; i < 50; ++i) path->vertices[size_t(i)] = Point3{float(i) * 10, std::sin(float(i)) * 40, float(i % 7)};
  root->AddChild(path);
  path->Release();
  for (int i = 0; i < g_comets; ++i) {
    auto* c = new fxComet;
    c->path_name = "Path01";
    c->path_time = 4 + float(i) * 0.01f;
    root->AddChild(c);
    c->Release();
  }
  g_comet_root = root;
  return root;
}

// Argument: the number of comets (30 puffs each). The world's update of all comets, one frame.
void BM_CometsUpdate(benchmark::State& state) {
  Set3DFileHook(0, open_media);
  World3D& w = world();
  w.Init();
  w.reader = comets_reader;
  g_comets = int(state.range(0));
  if (!w.LoadScene("comets.ase", -1)) return state.SkipWithError("no scene");
  Node* root = g_comet_root;
  for (int i = 0; i < 70; ++i) root->Update(kFrame);  // past the first particles' life
  for (auto _ : state) root->Update(kFrame);
  state.SetItemsProcessed(state.iterations() * state.range(0) * fxComet::kCount);
  w.Shutdown();
  Set3DFileHook(0, nullptr);
}
BENCHMARK(BM_CometsUpdate)->Unit(benchmark::kMicrosecond)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
