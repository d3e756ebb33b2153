// The fixture of the frame tests over our scene files: the OpenGL driver headless (EGL
// surfaceless) with a red layer under the 3D, scenes shown through the "3d.api" table, and the
// numbers make_mesh_scenes.py wrote for them with GLM's projection of world points to pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <map>
#include <sstream>

#include "engine3d/ase_loader.h"
#include "engine3d/mesh.h"
#include "engine_video.h"
#include "ovx/scene/dm.h"
#include "video/screen_window.h"

namespace mesh_frame {

using namespace e3d;
using namespace e3d_test;

constexpr u32 kRed = 0xFFFF0000;
constexpr int kWidth = 640, kHeight = 480;

struct BoxNumbers {
  glm::vec3 centre;
  float half, turn_degrees;
};
struct SceneNumbers {
  std::map<std::string, BoxNumbers> boxes;               // "scene/box"
  std::map<std::string, std::array<glm::vec3, 4>> quads;  // "scene/rectangle": its corners
  std::map<std::string, glm::vec3> lamps;                 // per scene
  std::map<std::string, float> projector_falloffs;        // per scene with a projector lamp
  glm::vec3 camera;
  float fov, near_distance, far_distance;
  // The embossed wall's pictures: the plain surface's grey, the bump picture's side and its rise
  // per column and per row, the bump map's amount.
  struct {
    float grey;
    int size, per_column, per_row;
    float amount;
  } bump;
};

inline std::string data_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/mesh_scenes/"; }

inline SceneNumbers read_numbers() {
  SceneNumbers n{};
  std::ifstream in(data_dir() + "scenes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string scene, name;
    s >> scene;
    if (scene == "camera") {
      s >> n.camera.x >> n.camera.y >> n.camera.z >> n.fov >> n.near_distance >> n.far_distance;
      continue;
    }
    if (scene == "lamp") {
      glm::vec3& l = n.lamps[(s >> name, name)];
      s >> l.x >> l.y >> l.z;
      continue;
    }
    if (scene == "projector") {
      s >> name;
      s >> n.projector_falloffs[name];
      continue;
    }
    if (scene == "bump") {
      s >> n.bump.grey >> n.bump.size >> n.bump.per_column >> n.bump.per_row >> n.bump.amount;
      continue;
    }
    if (scene == "quad") {
      std::array<glm::vec3, 4>& q = n.quads[(s >> name, name)];
      for (glm::vec3& c : q) s >> c.x >> c.y >> c.z;
      continue;
    }
    BoxNumbers b{};
    s >> name >> b.centre.x >> b.centre.y >> b.centre.z >> b.half >> b.turn_degrees;
    n.boxes[scene + "/" + name] = b;
  }
  return n;
}

// Where a world point lands in the picture (pixel units, rows from the top), by GLM alone: the
// camera looks along +y with +z up, its vertical field of view follows from the horizontal one.
inline glm::vec2 project(const SceneNumbers& n, const glm::vec3& p) {
  const float fov_v = 2.0f * std::atan(std::tan(n.fov / 2) * kHeight / kWidth);
  const glm::mat4 proj = glm::perspective(fov_v, float(kWidth) / kHeight, n.near_distance, n.far_distance);
  const glm::mat4 view = glm::lookAt(n.camera, n.camera + glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
  const glm::vec4 clip = proj * view * glm::vec4(p, 1);
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  return {(ndc.x + 1) / 2 * kWidth, (1 - ndc.y) / 2 * kHeight};
}

inline std::array<glm::vec3, 8> corners(const BoxNumbers& b) {
  const float t = glm::radians(b.turn_degrees);
  const glm::vec3 ax(std::cos(t), std::sin(t), 0), ay(-std::sin(t), std::cos(t), 0), az(0, 0, 1);
  std::array<glm::vec3, 8> out;
  for (int i = 0; i < 8; ++i)
    out[size_t(i)] = b.centre + b.half * ((i & 1 ? 1.f : -1.f) * ax + (i & 2 ? 1.f : -1.f) * ay + (i & 4 ? 1.f : -1.f) * az);
  return out;
}

// The convex hull of points (counter-clockwise in y-up terms, here with rows growing down).
inline std::vector<glm::vec2> hull(std::vector<glm::vec2> p) {
  std::sort(p.begin(), p.end(), [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](const glm::vec2& o, const glm::vec2& a, const glm::vec2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<glm::vec2> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

// Signed distance from q to the hull's outline: negative inside.
inline float hull_distance(const std::vector<glm::vec2>& h, const glm::vec2& q) {
  float outside = -1e9f;
  for (size_t i = 0; i < h.size(); ++i) {
    const glm::vec2 a = h[i], b = h[(i + 1) % h.size()];
    const glm::vec2 e = glm::normalize(b - a);
    const glm::vec2 normal(e.y, -e.x);  // points out of a hull wound as built above
    outside = std::max(outside, glm::dot(q - a, normal));
  }
  return outside;
}

// Probes of a wall compared with the colours a test computes: how many, how many were more than 3
// levels off in some channel, and the first of those.
struct ProbeTally {
  void Check(u32 got, const glm::vec3& want, float u, float v) {
    const glm::vec3 have(float((got >> 16) & 255), float((got >> 8) & 255), float(got & 255));
    ++probes;
    if (glm::any(glm::greaterThan(glm::abs(have - want), glm::vec3(3.0f))) && !wrong++) {
      char text[160];
      std::snprintf(text, sizeof text, "uv (%.2f, %.2f): %08x, want %.1f %.1f %.1f", u, v, got, want.x, want.y, want.z);
      first = text;
    }
  }
  int probes = 0, wrong = 0;
  std::string first;
};

class MeshFrame : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    world().reader = ase_scene_reader;
    ASSERT_EQ(slot(0).r0, 1u);
    ovx::_lockDM();
    ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, kWidth, kHeight, kRed, 0, 0, 10));  // under the 3D
    ovx::_unlockDM();
    numbers_ = read_numbers();
  }

  // Loads and shows a scene through the table; lighting as asked.
  void show(const std::string& file, bool lighting) {
    ASSERT_EQ(slot(5, {200, lighting ? 1u : 0u}).r0, 1u);
    const u32 scene = slot(7, {text((data_dir() + file).c_str())}).r0;
    ASSERT_NE(scene, 0u) << file;
    ASSERT_EQ(slot(12, {scene}).r0, 1u);
    frame();
    frame();
  }

  void frame() {
    ovx::_scenepass(++passes_);
    video::ogl::ogl_finish();
    picture_ = video::last_frame(0).pixels;
  }
  u32 at(int x, int y) const { return picture_.at(size_t(y) * kWidth + size_t(x)) | 0xFF000000u; }
  u32 at(glm::vec2 p) const { return at(int(p.x), int(p.y)); }
  static int brightness(u32 c) { return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255); }

  SceneNumbers numbers_;
  u32 passes_ = 0;
  std::vector<u32> picture_;
};

}  // namespace mesh_frame
