// Reading the largest ASE model of assimp-testmodels: our reader with the recording handler set
// (names, transforms, vertices, faces, settings) and the engine's whole scene load beside assimp's
// ASE import of the same bytes, all from memory; files of many objects, for the time per object.
// And the key tracks of 100 animated nodes evaluated for one frame.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine3d/ase_loader.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"
#include "scene3d/key_track.h"

namespace {

const char* const kLargest = "/usr/share/assimp/models/ASE/MotionCaptureROM.ase";

const std::vector<u8>& model() {
  static const std::vector<u8> bytes = [] {
    std::ifstream f(kLargest, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

void BM_Scene3dReader(benchmark::State& state) {
  const std::vector<u8>& bytes = model();
  if (bytes.empty()) state.SkipWithError("assimp-testmodels is not installed");
  for (auto _ : state) {
    asetest::Recorder r;
    r.keep_log = false;
    r.open_memory(bytes, scene3d::SceneFileForm::Text, nullptr);
    r.read_all();
    benchmark::DoNotOptimize(r.nodes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Scene3dReader)->Unit(benchmark::kMillisecond);

// The engine's whole load of `file` from memory, once per iteration; what it made goes between them.
void time_engine_loads(benchmark::State& state, std::string_view file) {
  // The file's bytes copied once, with room for the reader's padding as the file opener leaves it
  // (assimp's import below copies its memory buffer once as well).
  struct Memory final : scene3d::SceneFileOpener {
    std::string_view file;
    bool open(std::string_view, std::vector<u8>* content, std::string*) override {
      content->reserve(file.size() + scene3d::kSceneFilePadding);
      content->assign(file.begin(), file.end());
      return true;
    }
  } files;
  files.file = file;
  e3d::world().Init();
  for (auto _ : state) {
    e3d::Node* root = e3d::ase_load_scene(files, "model.ase", nullptr, nullptr);
    if (!root) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    if (root) root->Release();
    e3d::FreeAllMeshes();
    state.ResumeTiming();
  }
  e3d::world().Shutdown();
}

// The whole load the engine does: node tree, meshes in their objects' space, bounds, welded drawing
// arrays and strips. Goal: no slower than assimp's import below.
void BM_EngineSceneLoad(benchmark::State& state) {
  const std::vector<u8>& bytes = model();
  if (bytes.empty()) state.SkipWithError("assimp-testmodels is not installed");
  time_engine_loads(state, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_EngineSceneLoad)->Unit(benchmark::kMillisecond);

// Scene files of n objects with nothing but a name (geometry objects, or lights): the load's time
// per object stays flat from 10,000 objects to 80,000, as each object is appended in constant time.
template <bool Lights>
void BM_EngineLoadObjects(benchmark::State& state) {
  const int n = int(state.range(0));
  std::string text = "*3DSMAX_ASCIIEXPORT 200\n";
  for (int i = 0; i < n; ++i)
    text += std::string(Lights ? "*LIGHTOBJECT" : "*GEOMOBJECT") + " {\n\t*NODE_NAME \"o" + std::to_string(i) + "\"\n}\n";
  time_engine_loads(state, text);
  state.counters["per_object"] =
      benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineLoadObjects<false>)->Name("BM_EngineLoadEmptyObjects")->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoadObjects<true>)->Name("BM_EngineLoadLights")->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Unit(benchmark::kMillisecond);

void BM_AssimpAseImport(benchmark::State& state) {
  const std::vector<u8>& bytes = model();
  if (bytes.empty()) state.SkipWithError("assimp-testmodels is not installed");
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "ase");
    if (!scene) state.SkipWithError("assimp refused the model");
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AssimpAseImport)->Unit(benchmark::kMillisecond);

// 100 animated nodes, each with a position, a rotation and a scale track of 20 TCB keys, evaluated
// at one frame after another (160 ticks a frame) the way the world update asks for them.
void BM_KeyTracks100NodesPerFrame(benchmark::State& state) {
  using namespace scene3d;
  struct Node {
    KeyTrack<Point3TCBKey> pos;
    KeyTrack<RotTCBKey> rot;
    KeyTrack<ScaleTCBKey> scale;
  };
  std::vector<Node> nodes(100);
  for (size_t n = 0; n < nodes.size(); ++n) {
    for (i32 k = 0; k < 20; ++k) {
      const float f = static_cast<float>(n + k);
      nodes[n].pos.InsertKey(k * 1600, {f, -f, f * 0.5f});
      nodes[n].rot.InsertKey(k * 1600, QuatFromAxisAngle({0, 0.6f, 0.8f}, f * 0.3f));
      nodes[n].scale.InsertKey(k * 1600, {QuatFromAxisAngle({1, 0, 0}, f * 0.1f), {1 + f * 0.01f, 1, 1}});
    }
    nodes[n].pos.ortAfter = nodes[n].rot.ortAfter = nodes[n].scale.ortAfter = static_cast<i32>(OutOfRange::Cycle);
  }
  i32 t = 0;
  for (auto _ : state) {
    for (Node& node : nodes) {
      Point3 p;
      Quat q;
      ScaleValue s;
      node.pos.Evaluate(&p, t);
      node.rot.Evaluate(&q, t);
      node.scale.Evaluate(&s, t);
      benchmark::DoNotOptimize(p);
      benchmark::DoNotOptimize(q);
      benchmark::DoNotOptimize(s);
    }
    t += 160;
  }
}
BENCHMARK(BM_KeyTracks100NodesPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
