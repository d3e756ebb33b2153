// Reading the largest ASE model of assimp-testmodels: our reader with the recording handler set
// (names, transforms, vertices, faces, settings) beside assimp's ASE import of the same bytes,
// both from memory.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <fstream>
#include <iterator>

#include "scene3d/ase_recorder.h"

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
    r.open_memory(bytes, scene3d::SceneFileForm::Text, nullptr);
    r.read_all();
    benchmark::DoNotOptimize(r.nodes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Scene3dReader)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
