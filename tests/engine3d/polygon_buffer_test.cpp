// The transparent polygon buffer: depth bands at the camera's range ends, the full buffer, the
// order of a pass (far to near, submission order within a band, the second-pass records after
// the rest), and two translucent quads drawn headless: whichever order they are submitted in, the
// picture where they overlap is the near one blended over the far one; two faces of one textured
// material with another picture's quad between them both show the material's picture.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine3d/camera.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/polygon_buffer.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine_video.h"
#include "ovx/scene/dm.h"
#include "video/screen_window.h"

namespace {

using namespace e3d;
using namespace e3d_test;

class Buffer : public ::testing::Test {
 protected:
  void SetUp() override {
    world().Init();
    camera_ = new Camera;
    camera_->near_distance = 4;
    camera_->far_distance = 10000;
    buffer_.Reset(camera_);
  }
  void TearDown() override {
    camera_->Release();
    world().Shutdown();
  }
  Camera* camera_ = nullptr;
  std::unique_ptr<PolygonBuffer> owned_ = std::make_unique<PolygonBuffer>();  // too large for the stack
  PolygonBuffer& buffer_ = *owned_;
};

TEST_F(Buffer, BandsSpanTheCameraRangeAndNothingOutsideIt) {
  const struct {
    float distance;
    int bucket;
  } cases[] = {{4, 16383},  {9999.9f, 0}, {3.9f, -1}, {10000, -1}, {-5, -1},
               {5002, 8191}, {std::numeric_limits<float>::quiet_NaN(), -1}, {std::numeric_limits<float>::infinity(), -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(buffer_.Bucket(c.distance), c.bucket);
    EXPECT_EQ(buffer_.GetSlot(-c.distance) != nullptr, c.bucket >= 0);
  }
  // A camera whose far distance isn't beyond its near one takes nothing.
  camera_->far_distance = 4;
  buffer_.Reset(camera_);
  EXPECT_EQ(buffer_.GetSlot(-4), nullptr);
}

TEST_F(Buffer, TheRecordAfterTheCapacityGetsNoSlot) {
  for (int i = 0; i < PolygonBuffer::kCapacity; ++i) ASSERT_NE(buffer_.GetSlot(-10.0f - float(i % 100)), nullptr) << i;
  EXPECT_EQ(buffer_.GetSlot(-10), nullptr);
  EXPECT_EQ(buffer_.Count(), PolygonBuffer::kCapacity);
  buffer_.Reset(camera_);
  EXPECT_NE(buffer_.GetSlot(-10), nullptr) << "a reset empties it";
}

TEST_F(Buffer, APassGoesFarToNearAndKeepsSubmissionOrderWithinABand) {
  // (distance, second pass): the id of each is its submission index.
  const struct {
    float distance;
    bool second;
  } polygons[] = {{50, false}, {5000, false}, {50.0001f, false}, {9000, true}, {10, false}, {5000, false}, {20, true}};
  for (size_t i = 0; i < std::size(polygons); ++i) {
    PolygonRecord* r = buffer_.GetSlot(-polygons[i].distance);
    ASSERT_NE(r, nullptr);
    r->face = u16(i);
    if (polygons[i].second) r->flags |= poly_flag::kSecondPass;
  }
  std::vector<int> first, second;
  EXPECT_EQ(buffer_.Walk(false, [&](const PolygonRecord& r) { first.push_back(r.face); }), 2);
  EXPECT_EQ(buffer_.Walk(true, [&](const PolygonRecord& r) { second.push_back(r.face); }), 5);
  EXPECT_EQ(first, (std::vector<int>{1, 5, 0, 2, 4}));
  EXPECT_EQ(second, (std::vector<int>{3, 6}));
}

// ---- Drawn ----

constexpr u32 kBlue = 0xFF0000FF;

struct Quad {
  float x0, x1, y;  // an x range at distance y in front of the square
  float rgba[4];
};

// After the square, two translucent quads into the buffer in the order given, then the flush.
struct Submission {
  std::vector<Quad> quads;
};

float eye_z(Node* node, float x, float y, float z) {
  float m[16], mv[16];
  node->GetWorldMatrix(m);
  Mat4Mul(mv, world().modelview, m);
  return mv[2] * x + mv[6] * y + mv[10] * z + mv[14];
}

void submit_and_flush(Node* node, void* user) {
  draw_square(node, user);
  PolygonBuffer& buffer = polygon_buffer();
  buffer.Reset(world().camera);
  for (const Quad& q : static_cast<Submission*>(user)->quads) {
    PolygonRecord* r = buffer.GetSlot(eye_z(node, (q.x0 + q.x1) / 2, q.y, 0));
    ASSERT_NE(r, nullptr);
    r->node = node;
    r->vertex_count = 4;
    r->flags = poly_flag::kTwoSided;
    std::memcpy(r->colour[0], q.rgba, sizeof q.rgba);
    const float corners[4][3] = {{q.x0, q.y, -40}, {q.x1, q.y, -40}, {q.x1, q.y, 40}, {q.x0, q.y, 40}};
    std::memcpy(r->position, corners, sizeof corners);
  }
  buffer.Flush(false);
  buffer.Reset(world().camera);
}

class Drawn : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    box_ = load_box_scene();
    ASSERT_NE(box_, nullptr);
    box_->AddRenderCallback(RenderCallback{submit_and_flush, &submission_, nullptr});
  }
  std::vector<u32> frame() {
    ovx::_scenepass(++passes_);
    video::ogl::ogl_finish();
    return video::last_frame(0).pixels;
  }
  static std::pair<int, int> on_screen(const Point3& p) {
    const Point3 w = world().Project(p);
    return {int(std::lround(w.x)), 479 - int(std::lround(w.y))};
  }
  Node* box_ = nullptr;
  Submission submission_;
  u32 passes_ = 0;
};

int channel(u32 argb, int shift) { return int((argb >> shift) & 0xFF); }

TEST_F(Drawn, TranslucentQuadsBlendFarToNearInEitherSubmissionOrder) {
  // Red at half alpha nearer the camera (y -30), green at half alpha behind it (y -10): where
  // they overlap the picture is red over green over blue, 0.5 red + 0.25 green + 0.25 blue.
  const Quad red{-60, 20, -30, {1, 0, 0, 0.5f}}, green{-20, 60, -10, {0, 1, 0, 0.5f}};
  for (const auto& order : {std::vector<Quad>{red, green}, std::vector<Quad>{green, red}}) {
    SCOPED_TRACE(order[0].rgba[0] == 1 ? "red submitted first" : "green submitted first");
    submission_.quads = order;
    frame();
    const std::vector<u32> picture = frame();
    auto at = [&](const Point3& p) {
      const auto [x, y] = on_screen(p);
      return picture.at(size_t(y) * 640 + size_t(x));
    };
    const u32 both = at(Point3{0, -20, 0});
    EXPECT_NEAR(channel(both, 16), 128, 3) << std::hex << both;
    EXPECT_NEAR(channel(both, 8), 64, 3) << std::hex << both;
    EXPECT_NEAR(channel(both, 0), 64, 3) << std::hex << both;
    const u32 red_only = at(Point3{-45, -30, 0}), green_only = at(Point3{45, -10, 0});
    EXPECT_NEAR(channel(red_only, 16), 128, 3) << std::hex << red_only;
    EXPECT_NEAR(channel(red_only, 0), 128, 3) << std::hex << red_only;
    EXPECT_NEAR(channel(green_only, 8), 128, 3) << std::hex << green_only;
    EXPECT_NEAR(channel(green_only, 0), 128, 3) << std::hex << green_only;
    EXPECT_EQ(at(Point3{80, 0, 80}) | 0xFF000000u, kBlue) << "the square where no quad lies";
  }
}

// Far to near: a face of a half-transparent material showing a green picture, a quad showing a
// red picture, another face of the material.
struct Interleaved {
  Material* material = nullptr;
  Texture* red = nullptr;
};

Texture* solid_texture(u8 b, u8 g, u8 r) {
  const u8 pixels[4 * 3] = {b, g, r, b, g, r, b, g, r, b, g, r};
  auto* t = new Texture;
  t->Upload("solid", pixels, 2, 2, 3, 0, &t->gl_name[runengine_GetCurrentScreen()]);
  return t;
}

void submit_interleaved(Node* node, void* user) {
  draw_square(node, user);
  auto* s = static_cast<Interleaved*>(user);
  auto* green = new BitmapMap;
  green->texture = solid_texture(0, 255, 0);
  s->material = new Material;
  s->material->transparency = 0.5f;
  s->material->maps[map_channel::kDiffuse] = green;
  s->red = solid_texture(0, 0, 255);
  PolygonBuffer& buffer = polygon_buffer();
  buffer.Reset(world().camera);
  buffer.mesh_face_drawer = mesh_face_drawer();
  const float half_white[4] = {1, 1, 1, 0.5f};
  // x ranges and distances in front of the square; the middle one is the quad.
  const float x0[3] = {-80, -20, 40}, y[3] = {-10, -20, -30};
  for (int i = 0; i < 3; ++i) {
    PolygonRecord* r = buffer.GetSlot(eye_z(node, x0[i] + 20, y[i], 0));
    ASSERT_NE(r, nullptr);
    r->node = node;
    r->flags = poly_flag::kTwoSided | poly_flag::kUnlit | (i == 1 ? 0 : poly_flag::kMeshFace);
    r->vertex_count = i == 1 ? 4 : 3;
    r->material = i == 1 ? nullptr : s->material;
    r->texture0 = i == 1 ? i32(s->red->CurrentName()) : 0;
    const float corners[4][3] = {{x0[i], y[i], -40}, {x0[i] + 40, y[i], -40}, {x0[i] + 40, y[i], 40}, {x0[i], y[i], 40}};
    std::memcpy(r->position, corners, sizeof corners);
    for (auto& c : r->colour) std::memcpy(c, half_white, sizeof half_white);
  }
  buffer.Flush(false);
  buffer.Reset(world().camera);
  delete s->material;
  delete s->red;
}

TEST_F(Drawn, FacesOfOneMaterialShowItsPictureWhateverIsDrawnBetweenThem) {
  Interleaved interleaved;
  box_->AddRenderCallback(RenderCallback{submit_interleaved, &interleaved, nullptr});
  frame();
  const std::vector<u32> picture = frame();
  auto at = [&](const Point3& p) {
    const auto [x, y] = on_screen(p);
    return picture.at(size_t(y) * 640 + size_t(x)) | 0xFF000000u;
  };
  // Each face's lower right half (the triangle of its first three corners), and the quad.
  const struct {
    Point3 where;
    u32 colour;  // over the blue square
  } probes[] = {{{-50, -10, -30}, 0xFF008080u}, {{0, -20, 0}, 0xFF800080u}, {{70, -30, -30}, 0xFF008080u}};
  for (const auto& p : probes) {
    const u32 got = at(p.where);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(channel(got, shift), channel(p.colour, shift), 3) << std::hex << got << " at x " << p.where.x;
  }
}

}  // namespace
