// A skinned mesh of 5,000 vertices on 30 bones, as a character of a game scene has it: each frame the
// node's update runs the skin (every vertex the weighted sum of its offsets carried by two bones)
// and refreshes the drawing arrays from the moved vertices; then the frame is drawn on Mesa's
// software rasteriser (llvmpipe, EGL surfaceless). Goal: the update under 1 ms.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine3d/deformer.h"
#include "engine3d/math3d.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "video/gl/gl_context.h"

namespace {

using namespace e3d;

constexpr int kWidth = 640, kHeight = 480;
constexpr int kColumns = 100, kRows = 50;  // 5,000 vertices
constexpr int kBones = 30;
constexpr int kFrames = 16;
constexpr float kLength = 300, kWidthOfBand = 60;

gl::GlContext* context() {
  static std::unique_ptr<gl::GlContext> c = [] {
    std::string error;
    return gl::GlContext::create(kWidth, kHeight, &error);
  }();
  return c.get();
}

// A band along x cut into 30 bones; each vertex weighted between the two bones nearest to it. The
// frames bend the band into a wave that travels along it.
Node* make_skinned_band() {
  auto* m = new Mesh;
  auto skin = std::make_shared<SkinDeformer>();
  const float bone_length = kLength / kBones;
  for (int b = 0; b < kBones; ++b) skin->FindBone("Bone" + std::to_string(b));
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const Point3 p{kLength * float(c) / (kColumns - 1) - kLength / 2, kWidthOfBand * float(r) / (kRows - 1) - kWidthOfBand / 2, 0};
      m->vertices.push_back(p);
      const float along = (p.x + kLength / 2) / bone_length - 0.5f;
      const int b0 = std::clamp(int(std::floor(along)), 0, kBones - 1), b1 = std::min(b0 + 1, kBones - 1);
      const float w1 = std::clamp(along - float(b0), 0.0f, 1.0f);
      for (auto [b, w] : {std::pair{b0, 1 - w1}, std::pair{b1, w1}}) {
        const float root = -kLength / 2 + bone_length * float(b);
        m->AddSkinWeight(i32(m->vertices.size() - 1), b, {p.x - root, p.y, p.z}, w);
      }
    }
  for (int r = 0; r + 1 < kRows; ++r)
    for (int c = 0; c + 1 < kColumns; ++c) {
      const u16 a = u16(r * kColumns + c), b = u16(a + 1), d = u16(a + kColumns), e = u16(d + 1);
      for (const std::array<u16, 3>& t : {std::array<u16, 3>{a, b, e}, std::array<u16, 3>{a, e, d}}) {
        Face f;
        for (int k = 0; k < 3; ++k) {
          f.vertex_index[k] = t[size_t(k)];
          f.corner_normal[k].Set(0, 0, 1);
        }
        f.normal.Set(0, 0, 1);
        m->faces.push_back(f);
      }
    }
  for (int f = 0; f < kFrames; ++f) {
    skin->AddFrame(f * 160);
    for (int b = 0; b < kBones; ++b) {
      Matrix4 mat;
      Mat4SetIdentity(mat.data());
      Mat4RotateZ(mat.data(), 0.3f * std::sin(float(b) * 0.4f + float(f) * 0.5f));
      mat[12] = -kLength / 2 + bone_length * float(b);
      mat[13] = 20.0f * std::sin(float(b) * 0.3f + float(f) * 0.4f);
      skin->SetBoneMatrix(b, mat);
    }
  }
  m->ComputeBounds();
  m->BuildArrays();
  m->BuildStrips();
  m->deformer = skin;
  auto* node = new Node;
  node->flags |= u32(kVisible);
  node->colour[0] = 0.8f, node->colour[1] = 0.6f, node->colour[2] = 0.3f;
  node->mesh = m;
  return node;
}

// The next frame of the skin's animation: the node's own time runs a frame further each call.
void advance(Node* node) {
  node->time_offset = float((i32(node->time_offset) + 160) % (kFrames * 160));
  node->Update(1.0f / 30.0f);
}

void BM_SkinUpdate5000Vertices30Bones(benchmark::State& state) {
  world().Init();
  Node* node = make_skinned_band();
  for (auto _ : state) {
    advance(node);
    benchmark::DoNotOptimize(node->mesh->vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(node->mesh->vertices.size()));
  node->Release();
  world().Shutdown();
}
BENCHMARK(BM_SkinUpdate5000Vertices30Bones)->Unit(benchmark::kMicrosecond);

void begin_frame() {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  SetPerspective(45, float(kWidth) / kHeight, 10, 2000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  LookAt(0, -100, 400, 0, 0, 0, 0, 1, 0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const float direction[4] = {0.3f, -0.5f, 1, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// A whole frame: the update, then the drawing of the moved mesh.
void BM_SkinUpdateAndDraw5000Vertices30Bones(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no OpenGL context");
  context()->make_current();
  world().Init();
  Node* node = make_skinned_band();
  for (auto _ : state) {
    advance(node);
    begin_frame();
    node->Render();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(node->mesh->faces.size()));
  node->Release();
  world().Shutdown();
}
BENCHMARK(BM_SkinUpdateAndDraw5000Vertices30Bones)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
