// Meshes on Mesa's software rasteriser (llvmpipe, EGL surfaceless): a frame of a 50,000-triangle
// scene drawn by the engine (a lit mesh node: welded arrays, strips) beside the same triangles drawn
// by a bare program, one glDrawElements of the whole index list from client arrays, under the same
// camera and light. Goal: the engine within 1.5x of the bare frame. And building the drawing
// arrays and strips of that mesh, which a scene load does once per mesh. And 4,096 see-through
// faces through the polygon buffer, of one material or of two whose faces alternate (the buffer
// sets a material up only when it changes). And the edge adjacency of a 40,000-face sphere that a
// star glow or a glowing node builds once per mesh (goal: under 100 ms).
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/math3d.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/world.h"
#include "video/gl/gl_context.h"

namespace {

using namespace e3d;

constexpr int kWidth = 640, kHeight = 480;
// A gently curved sheet of 160 x 157 quads: 50,240 triangles, shared corners, smooth normals.
constexpr int kQuadsX = 160, kQuadsY = 157;

gl::GlContext* context() {
  static std::unique_ptr<gl::GlContext> c = [] {
    std::string error;
    auto made = gl::GlContext::create(kWidth, kHeight, &error);
    return made;
  }();
  return c.get();
}

Mesh* make_sheet(int quads_x = kQuadsX, int quads_y = kQuadsY) {
  auto* m = new Mesh;
  auto height = [](float x, float y) { return 20.0f * std::sin(x * 0.05f) * std::cos(y * 0.05f); };
  for (int y = 0; y <= quads_y; ++y)
    for (int x = 0; x <= quads_x; ++x) m->vertices.push_back({float(x) * 2 - quads_x, height(float(x), float(y)), float(y) * 2 - quads_y});
  auto at = [quads_x](int x, int y) { return u16(y * (quads_x + 1) + x); };
  auto normal = [&](u16 i) {
    const Point3& p = m->vertices[i];
    Point3 n{-std::cos(p.x * 0.025f), 1, std::sin(p.z * 0.025f)}, out;
    return *Point3Normalize(&out, n);
  };
  for (int y = 0; y < quads_y; ++y)
    for (int x = 0; x < quads_x; ++x) {
      const u16 tris[2][3] = {{at(x, y), at(x, y + 1), at(x + 1, y + 1)}, {at(x, y), at(x + 1, y + 1), at(x + 1, y)}};
      for (const auto& t : tris) {
        Face f;
        for (int c = 0; c < 3; ++c) {
          f.vertex_index[c] = t[c];
          f.corner_normal[c] = normal(t[c]);
        }
        m->faces.push_back(f);
      }
    }
  m->ComputeBounds();
  return m;
}

// Camera above and in front of the sheet, one directional light, lighting and depth as the world
// sets them for a frame.
void begin_frame() {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  SetPerspective(45, float(kWidth) / kHeight, 10, 2000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  LookAt(0, 250, 300, 0, 0, 0, 0, 1, 0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const float direction[4] = {0.3f, 1, 0.5f, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BM_MeshFrame50kTrianglesEngine(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no OpenGL context");
  context()->make_current();
  world().Init();
  Node* node = new Node;
  node->flags |= u32(kVisible);
  node->colour[0] = 0.8f, node->colour[1] = 0.6f, node->colour[2] = 0.3f;
  node->mesh = make_sheet();
  node->mesh->BuildArrays();
  node->mesh->BuildStrips();
  for (auto _ : state) {
    begin_frame();
    node->Render();
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(node->mesh->faces.size()));
  state.counters["strips"] = double(node->mesh->arrays->groups[0].strip_counts.size());
  node->Release();
  world().Shutdown();
}
BENCHMARK(BM_MeshFrame50kTrianglesEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same triangles and normals, one array vertex per sheet vertex, drawn as one GL_TRIANGLES list.
void BM_MeshFrame50kTrianglesBareGl(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no OpenGL context");
  context()->make_current();
  world().Init();
  std::unique_ptr<Mesh> sheet(make_sheet());
  std::vector<float> positions, normals(sheet->vertices.size() * 3);
  std::vector<u16> indices;
  for (const Point3& v : sheet->vertices) positions.insert(positions.end(), {v.x, v.y, v.z});
  for (const Face& f : sheet->faces)
    for (int c = 0; c < 3; ++c) {
      indices.push_back(f.vertex_index[c]);
      const Point3& n = f.corner_normal[c];
      std::copy_n(&n.x, 3, &normals[3 * f.vertex_index[c]]);
    }
  const float colour[4] = {0.8f, 0.6f, 0.3f, 1};
  for (auto _ : state) {
    begin_frame();
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glNormalPointer(GL_FLOAT, 0, normals.data());
    glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, indices.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sheet->faces.size()));
  sheet.reset();
  world().Shutdown();
}
BENCHMARK(BM_MeshFrame50kTrianglesBareGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeshBuildArraysAndStrips50k(benchmark::State& state) {
  world().Init();
  std::unique_ptr<Mesh> sheet(make_sheet());
  for (auto _ : state) {
    sheet->BuildArrays();
    sheet->BuildStrips();
    benchmark::DoNotOptimize(sheet->arrays.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sheet->faces.size()));
  sheet.reset();
  world().Shutdown();
}
BENCHMARK(BM_MeshBuildArraysAndStrips50k)->Unit(benchmark::kMillisecond);

// Half-transparent sub-materials 0 and 1; the sheet's faces take them in turn when there are two.
void BM_TransparentFaces4096(benchmark::State& state) {
  if (!context()) return state.SkipWithError("no OpenGL context");
  context()->make_current();
  world().Init();
  auto* material = new Material;
  material->id = 7;
  for (i32 i = 0; i < 2; ++i) {
    auto* sub = new Material;
    sub->id = i;
    sub->parent = material;
    sub->transparency = 0.5f;
    sub->diffuse[0] = 0.3f + 0.4f * float(i);
    material->sub_materials.push_back(sub);
  }
  world().materials.Push(material);
  Node* node = new Node;
  node->flags |= u32(kVisible);
  node->mesh = make_sheet(64, 32);
  node->mesh->material_id = 7;
  const int materials = int(state.range(0));
  for (size_t i = 0; i < node->mesh->faces.size(); ++i) node->mesh->faces[i].material_id = i32(i % size_t(materials));
  PolygonBuffer& buffer = polygon_buffer();
  for (auto _ : state) {
    begin_frame();
    glGetFloatv(GL_MODELVIEW_MATRIX, world().modelview);
    buffer.Reset(nullptr);
    node->Render();
    buffer.Flush(false);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(buffer.Count()));
  node->Release();
  world().Shutdown();
}
BENCHMARK(BM_TransparentFaces4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1)->Arg(2);

void BM_EdgeAdjacency40000Faces(benchmark::State& state) {
  Mesh sphere;
  sphere.MakeSphere(100, 200);
  for (auto _ : state) {
    sphere.flags &= ~mesh_flag::kEdgesBuilt;
    sphere.BuildAdjacency();
    benchmark::DoNotOptimize(sphere.faces.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sphere.faces.size()));
}
BENCHMARK(BM_EdgeAdjacency40000Faces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
