// Frames drawn headless on the OpenGL driver (EGL surfaceless): the display manager's layers under
// the split priority, then the 3D world seen through its camera, then the layers from the split up,
// probed in the screen's read-back picture at places computed from the camera's projection.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "engine3d/camera.h"
#include "engine3d/math3d.h"
#include "engine3d/mesh.h"
#include "engine3d/runengine.h"
#include "engine_video.h"
#include "ovx/scene/dm.h"
#include "video/screen_window.h"

namespace {

using namespace e3d;
using namespace e3d_test;

constexpr u32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

class Frame : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    ASSERT_EQ(slot(0).r0, 1u);
    next_tree().with_light = true;
    scene_ = slot(7, {text("scene.ase")}).r0;
    ASSERT_NE(scene_, 0u);
    ASSERT_EQ(slot(12, {scene_}).r0, 1u);
    box_ = node_from_handle(slot(20, {scene_, text("Box")}).r0);
    ASSERT_NE(box_, nullptr);
    box_->AddRenderCallback(RenderCallback{draw_square, nullptr, nullptr});
  }

  // One pass of the scene system, which ends in the engine's frame.
  void frame() {
    ovx::_scenepass(++passes_);
    video::ogl::ogl_finish();
    picture_ = video::last_frame(0).pixels;  // what the game window shows
  }

  u32 at(int x, int y) const { return picture_.at(size_t(y) * 640 + size_t(x)) | 0xFF000000u; }

  // Where a world point lands in the picture (rows top down).
  static std::pair<int, int> on_screen(const Point3& p) {
    const Point3 w = world().Project(p);
    return {int(std::lround(w.x)), 479 - int(std::lround(w.y))};
  }

  u32 scene_ = 0;
  Node* box_ = nullptr;
  u32 passes_ = 0;
  std::vector<u32> picture_;
};

TEST_F(Frame, TheWorldIsDrawnBetweenTheLowerAndTheUpperLayers) {
  ovx::_lockDM();
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 640, 480, kRed, 0, 0, 10));        // under the 3D
  ovx::_invalidateitemDM(ovx::dm_add_box(300, 220, 40, 40, kGreen, 0, 0, 40000));  // over it
  ovx::_unlockDM();
  frame();
  frame();
  const auto [cx, cy] = on_screen(Point3{0, 0, 0});
  EXPECT_NEAR(cx, 320, 1);
  EXPECT_NEAR(cy, 240, 1);
  EXPECT_EQ(at(cx, cy), kGreen) << "the upper layer covers the 3D";
  const auto [qx, qy] = on_screen(Point3{60, 0, 60});  // inside the square, off the green box
  EXPECT_EQ(at(qx, qy), kBlue) << "the square over the lower layer at " << qx << "," << qy;
  // The square seen at a slant is a trapezoid, narrower at its far (+z) edge: its corners show
  // that the picture is neither turned over nor mirrored.
  for (const Point3& corner : {Point3{95, 0, 95}, Point3{-95, 0, 95}, Point3{95, 0, -95}, Point3{-95, 0, -95}}) {
    const auto [x, y] = on_screen(corner);
    EXPECT_EQ(at(x, y), kBlue) << "corner " << corner.x << "," << corner.z << " at " << x << "," << y;
    const auto [ox, oy] = on_screen(Point3{corner.x * 1.1f, 0, corner.z * 1.1f});
    EXPECT_EQ(at(ox, oy), kRed) << "outside corner " << corner.x << "," << corner.z;
  }
  EXPECT_LT(on_screen(Point3{0, 0, 100}).second, on_screen(Point3{0, 0, -100}).second) << "far edge higher up";
  EXPECT_EQ(at(5, 5), kRed) << "the lower layer where no 3D is drawn";
}

TEST_F(Frame, AnItemAtTheSplitPriorityIsDrawnUnderAndAgainOverTheWorld) {
  const auto [x, y] = on_screen(Point3{60, 0, 60});
  ovx::_lockDM();
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 640, 480, kRed, 0, 0, 10));
  ovx::_invalidateitemDM(ovx::dm_add_box(x - 5, y - 5, 10, 10, kGreen, 0, 0, 30000));
  ovx::_invalidateitemDM(ovx::dm_add_box(x + 20, y - 5, 10, 10, kGreen, 0, 0, 29999));
  ovx::_unlockDM();
  frame();
  frame();
  EXPECT_EQ(at(x, y), kGreen) << "priority 30000 also in the upper pass";
  EXPECT_EQ(at(x + 25, y), kBlue) << "priority 29999 only under the 3D";
}

TEST_F(Frame, AScreenMaskOfZeroLeavesTheFrameToTheDisplayManagerAndStopsTheWorld) {
  ovx::_lockDM();
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 640, 480, kRed, 0, 0, 10));
  ovx::_unlockDM();
  ASSERT_EQ(slot(5, {3, 0}).r0, 1u);
  ASSERT_EQ(slot(9, {scene_}).r0, 1u);
  const i32 before = world().time;
  frame();
  frame();
  EXPECT_EQ(at(320, 240), kRed) << "no 3D";
  EXPECT_EQ(world().time, before) << "the world does not advance";
}

std::atomic<u32> g_callbacks{0};
u32 count_engine_callback(emu::NativeCall& c) {
  ++g_callbacks;
  EXPECT_EQ(c.word[0], 0xABCDu);
  EXPECT_GE(c.f(1), 0.0f) << "the step in seconds";
  return 0;
}

TEST_F(Frame, TheEngineCallbackRunsOncePerFrameWithItsArgument) {
  const u32 fn = emu::native_entry_register(
      "engine callback", emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Int, emu::NativeArg::Float}),
      count_engine_callback);
  ASSERT_EQ(slot(2, {fn, 0xABCD}).r0, 1u);
  u32* arg = guest::heap_new_zeroed<u32>(1);
  EXPECT_EQ(slot(3, {guest::to_guest(arg)}).r0, fn);
  EXPECT_EQ(*arg, 0xABCDu);
  g_callbacks = 0;
  frame();
  frame();
  EXPECT_EQ(g_callbacks.load(), 2u);
}

// Two screens: the scene loaded for both is drawn on each between that screen's layers, with each
// screen's context handed to the frame in turn.
class TwoScreens : public Frame {
 protected:
  int screens() const override { return 2; }
};

TEST_F(TwoScreens, TheWorldIsDrawnOnBothScreens) {
  u32* mask = guest::heap_new_zeroed<u32>(1);
  ASSERT_EQ(slot(6, {3, guest::to_guest(mask)}).r0, 1u);
  EXPECT_EQ(*mask, 3u) << "a second screen: mask 3";
  const u32 both = slot(49, {text("scene.ase"), 3}).r0;
  ASSERT_NE(both, 0u);
  ASSERT_EQ(slot(50, {both, 3}).r0, 1u);
  Node* box = node_from_handle(slot(20, {both, text("Box")}).r0);
  ASSERT_NE(box, nullptr);
  box->AddRenderCallback(RenderCallback{draw_square, nullptr, nullptr});
  frame();
  frame();
  const auto [x, y] = on_screen(Point3{60, 0, 60});
  for (int n = 0; n < 2; ++n) {
    const std::vector<u32> picture = video::last_frame(n).pixels;
    ASSERT_EQ(picture.size(), 640u * 480u) << "screen " << n;
    EXPECT_EQ(picture[size_t(y) * 640 + size_t(x)] | 0xFF000000u, kBlue) << "screen " << n;
  }
}

// What OpenGL's lights held while the scene was drawn, read from inside the draw.
struct LightState {
  bool enabled[8];
  float cutoff[8], exponent[8], quadratic[8], position_w[8];
};
LightState g_lights;
void read_lights(Node*, void*) {
  for (int i = 0; i < 8; ++i) {
    const GLenum id = GLenum(GL_LIGHT0 + i);
    g_lights.enabled[i] = glIsEnabled(id);
    glGetLightfv(id, GL_SPOT_CUTOFF, &g_lights.cutoff[i]);
    glGetLightfv(id, GL_SPOT_EXPONENT, &g_lights.exponent[i]);
    glGetLightfv(id, GL_QUADRATIC_ATTENUATION, &g_lights.quadratic[i]);
    float p[4];
    glGetLightfv(id, GL_POSITION, p);
    g_lights.position_w[i] = p[3];
  }
}

TEST_F(Frame, LightingProgramsTheFirstLightsOfTheWorldAndSwitchesTheRestOff) {
  // The scene's omni light, then a spot and a directional light.
  auto* spot = new Light;
  spot->type = kSpot;
  spot->hotspot = 30;
  spot->falloff = 60;
  spot->attenuation_end = 4;
  auto* sun = new Light;
  sun->type = kDirectional;
  for (Light* l : {spot, sun}) {
    box_->AddChild(l);
    l->Release();
  }
  ASSERT_EQ(world().lights.Count(), 3);
  box_->AddRenderCallback(RenderCallback{read_lights, nullptr, nullptr});
  ASSERT_EQ(slot(5, {200, 1}).r0, 1u);
  frame();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_lights.enabled[i], i < 3) << "GL light " << i;
  EXPECT_EQ(g_lights.position_w[0], 1.0f) << "an omni light has a position";
  EXPECT_EQ(g_lights.position_w[2], 0.0f) << "a directional light a direction";
  EXPECT_EQ(g_lights.cutoff[1], 30.0f) << "half the falloff";
  EXPECT_EQ(g_lights.exponent[1], 64.0f) << "hotspot / falloff x 128";
  EXPECT_EQ(g_lights.quadratic[1], 0.015625f) << "0.0625 / attenuation end 4";
  EXPECT_EQ(g_lights.quadratic[0], 0.0f) << "no attenuation end, no quadratic term";

  spot->falloff = 200;
  frame();
  EXPECT_EQ(g_lights.cutoff[1], 180.0f) << "above 90: 180";
  g_lights.enabled[0] = false;
  ASSERT_EQ(slot(5, {200, 0}).r0, 1u);
  frame();
  EXPECT_TRUE(g_lights.enabled[0]) << "with lighting off the GL lights are not touched";
}

TEST_F(Frame, AnUnderlayCarriedByAnInvisibleLegacyScreenIsSkipped) {
  ovx::_lockDM();
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 640, 480, kRed, 0, 0, 10));
  ovx::_unlockDM();
  ASSERT_EQ(slot(13, {scene_}).r0, 1u);
  box_->SetName("LegacyScreen0");
  ASSERT_EQ(slot(12, {scene_}).r0, 1u);
  EXPECT_TRUE(box_->flags & node_flag::kNoRender) << "a bound plane is not drawn itself";
  EXPECT_EQ(runengine_IsLegacyScreenVisible(0), 1);
  ASSERT_EQ(slot(61, {box_->Handle()}, {0.0f}).r0, 1u);
  EXPECT_EQ(runengine_IsLegacyScreenVisible(0), 0);
  frame();
  frame();
  EXPECT_EQ(at(5, 5), 0xFF000000u) << "no lower layer";
  ASSERT_EQ(slot(13, {scene_}).r0, 1u);
  EXPECT_EQ(runengine_IsLegacyScreenVisible(0), 1) << "unbound by hiding";
  frame();
  EXPECT_EQ(at(5, 5), kRed);
}

// A legacy-screen plane with a mesh carries the lower layers fitted to the mesh's box: the screen's
// top left corner at the box's top left, its bottom right at the box's bottom right. The box lies
// off the plane's origin, so a screen centred on the origin, or one turned over about it, misses.
TEST_F(Frame, ALegacyScreenPlaneCarriesTheLowerLayersOverItsMeshsBox) {
  ovx::_lockDM();
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 640, 480, kRed, 0, 0, 10));
  ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, 64, 48, kGreen, 0, 0, 20));       // top left tenth
  ovx::_invalidateitemDM(ovx::dm_add_box(576, 432, 64, 48, kBlue, 0, 0, 20));    // bottom right tenth
  ovx::_unlockDM();
  ASSERT_EQ(slot(13, {scene_}).r0, 1u);
  // The plane faces the camera: its axes are the camera's, at the origin.
  Camera* camera = world().camera;
  ASSERT_NE(camera, nullptr);
  float m[16];
  camera->GetWorldMatrix(m);
  m[12] = m[13] = m[14] = 0.0f;
  std::memcpy(box_->local, m, sizeof m);
  auto* plane = new Mesh;
  plane->vertices = {{0, 50, 0}, {200, 50, 0}, {200, 150, 0}, {0, 150, 0}};
  plane->ComputeBounds();
  box_->mesh = plane;
  box_->SetName("LegacyScreen0");
  ASSERT_EQ(slot(12, {scene_}).r0, 1u);
  frame();
  frame();
  // Plane point (x, y) shows screen point (x * 640 / 200, (150 - y) * 480 / 100).
  auto at_plane = [&](float x, float y) {
    const auto [sx, sy] = on_screen(TransformPoint(m, Point3{x, y, 0}));
    return at(sx, sy);
  };
  EXPECT_EQ(at_plane(10, 145), kGreen) << "the screen's top left";
  EXPECT_EQ(at_plane(190, 55), kBlue) << "its bottom right";
  EXPECT_EQ(at_plane(100, 100), kRed) << "its middle";
  EXPECT_EQ(at_plane(100, 20), 0xFF000000u) << "below the box nothing is drawn";
  EXPECT_EQ(at_plane(-20, 100), 0xFF000000u) << "left of the box nothing is drawn";
}

// "Video.3D.AsyncRender" at engine start: the frames run in the task "anim3d" on their own, and
// engine stop waits for its last frame.
class AsyncFrame : public EngineVideo {};

TEST_F(AsyncFrame, TheRenderTaskDrawsUntilTheEngineStops) {
  ovx::setting_define("Video.3D.AsyncRender", 1);
  const u32 fn = emu::native_entry_register(
      "engine callback", emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Int, emu::NativeArg::Float}),
      count_engine_callback);
  ASSERT_EQ(slot(0).r0, 1u);
  EXPECT_TRUE(runengine_AsyncMode());
  g_callbacks = 0;
  ASSERT_EQ(slot(2, {fn, 0xABCD}).r0, 1u);
  const u32 scene = slot(7, {text("scene.ase")}).r0;
  ASSERT_NE(scene, 0u);
  slot(12, {scene});
  slot(9, {scene});
  const u32 box = slot(20, {scene, text("Box")}).r0;
  // The game's calls interleave with the task's frames.
  for (int i = 0; i < 5000 && g_callbacks < 10; ++i) {
    ASSERT_EQ(slot(61, {box}, {float(i % 2)}).r0, 1u);
    ASSERT_EQ(slot(i % 2 ? 9 : 10, {scene}).r0, 1u);  // stop, play
    gos::gos_sleepms(1);
  }
  EXPECT_GE(g_callbacks, 10u) << "frames without scene passes";
  ASSERT_EQ(slot(1).r0, 1u);
  const u32 after = g_callbacks;
  gos::gos_sleepms(30);
  EXPECT_EQ(g_callbacks, after) << "no frame after the stop";
  ovx::setting_define("Video.3D.AsyncRender", 0);
}

}  // namespace
