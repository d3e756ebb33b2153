// A machine for tests of the running engine: emulated memory and the bridge, the video mode open on
// the OpenGL driver (headless, EGL surfaceless) or the software driver, the scene system started
// without its tasks (the test runs the passes), and the test scene reader.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "emu/bridge.h"
#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/sh4.h"
#include "engine3d/api3d.h"
#include "engine3d/node.h"
#include "engine3d_test.h"
#include "ovx/kernel/video.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "video/gl/ogl_driver.h"
#include "video/soft/sw_driver.h"

namespace e3d_test {

class EngineVideo : public ::testing::Test {
 protected:
  virtual bool opengl() const { return true; }
  virtual int screens() const { return 1; }

  void SetUp() override {
    emu::reserve_emulated_memory();
    emu::bridge_install();
    ovx::video_shutdown();
    frontend::set_frontend_port({.show_panic = [this](const std::string&, const std::string& text) { panics_.push_back(text); }});
    if (opengl()) {
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
      ovx::setting_define("Video.3D.Textures16Bpp", 0);
    } else {
      ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
    }
    frontend::set_command_line(std::string("game.ini ") + (opengl() ? "OPENGL " : "SOFTWARE ") +
                               std::to_string(screens()));
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    for (int n = 0; n < screens(); ++n) opengl() ? video::ogl::ogl_stop_timer(n) : video::sw::sw_stop_timer(n);
    if (opengl()) video::ogl::ogl_finish();
    ASSERT_EQ(ovx::scene_init_manual(256), 0);
    e3d::world().reader = test_reader;
    next_tree() = TreeSpec{};
    next_tree().children = {"Box"};
    calls().clear();
  }

  void TearDown() override {
    e3d::engine3d_stop();
    e3d::world().reader = nullptr;
    ovx::scene_shutdown();
    gos::gos_kill_all();
    ovx::video_shutdown();
    if (opengl()) video::ogl::ogl_finish();
    frontend::set_frontend_port({});
    EXPECT_TRUE(panics_.empty()) << panics_.front();
  }

  // Enters slot `slot` of the table as the game's jsr does: integers in R4-R7 then on the stack,
  // floats in FR4 on; R0 and FR0 come back.
  struct Result {
    u32 r0;
    float fr0;
  };
  Result slot(int slot, std::initializer_list<u32> ints = {}, std::initializer_list<float> floats = {}) {
    emu::Sh4Context* ctx = emu::sh4_create_context_at(0x08000000, "engine test");
    emu::Sh4ContextFree free{ctx};
    int i = 0;
    for (u32 w : ints) emu::sh4_set_arg(i++, ctx, w);
    int f = 0;
    for (float v : floats) ctx->fr[4 + f++] = std::bit_cast<u32>(v);
    ctx->pc = guest::load<u32>(e3d::api3d_table() + 4 * u32(slot));
    ctx->pr = 0x08000000;
    emu::jsr_guard(ctx);
    return Result{ctx->r[0], emu::fr_float(ctx, 0)};
  }
  // A NUL-terminated copy of `s` in guest memory.
  static u32 text(const char* s) {
    char* p = static_cast<char*>(guest::heap_calloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    return guest::to_guest(p);
  }

  // The engine started and the test reader's scene loaded and shown through the table: its node
  // "Box", or null (with a failure reported) when a step fails.
  e3d::Node* load_box_scene() {
    EXPECT_EQ(slot(0).r0, 1u);
    const u32 scene = slot(7, {text("scene.ase")}).r0;
    EXPECT_NE(scene, 0u);
    EXPECT_EQ(slot(12, {scene}).r0, 1u);
    e3d::Node* box = e3d::node_from_handle(slot(20, {scene, text("Box")}).r0);
    EXPECT_NE(box, nullptr);
    return box;
  }

  std::vector<std::string> panics_;
};

// A node's render callback: a blue square of 200 units in the node's x-z plane, facing -y (the
// default camera's side).
inline void draw_square(e3d::Node*, void*) {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glColor4f(0, 0, 1, 1);
  glBegin(GL_QUADS);
  glVertex3f(-100, 0, -100);
  glVertex3f(100, 0, -100);
  glVertex3f(100, 0, 100);
  glVertex3f(-100, 0, 100);
  glEnd();
  glColor4f(1, 1, 1, 1);
}

}  // namespace e3d_test
