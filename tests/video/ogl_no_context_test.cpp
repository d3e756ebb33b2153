// A machine without OpenGL (no EGL vendor library: ctest runs this program with none): the video
// start with the OpenGL driver fails with a clear message instead of crashing, and the same host
// runs on with the software driver.
#include "ogl_fixture.h"
#include "ovx/test_seams.h"

namespace {

using namespace videotest;

class NoOpenGl : public OpenGlTest {};

TEST_F(NoOpenGl, TheVideoStartFailsWithAMessageAndTheSoftwareDriverStillRuns) {
  frontend::set_command_line("game.ini OPENGL 1");
  EXPECT_EQ(ovx::_setvideomode(2, 0, 0), -1);
  EXPECT_EQ(ovx::_getscreenDC(nullptr), nullptr);
  std::string log = warnings();
  EXPECT_NE(log.find("Failed to Create OpenGL Rendering Context"), std::string::npos) << log;
  EXPECT_NE(log.find("SOFTWARE"), std::string::npos) << "the way out is named: " << log;

  ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
  frontend::set_command_line("game.ini SOFTWARE 1");
  ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
  video::sw::sw_stop_timer(0);
  Rect r{0, 0, 4, 4};
  EXPECT_EQ(ovx::_fillrectangleDC(ovx::_getscreenDC(nullptr), &r, 0x123456), 0);
  EXPECT_EQ(video::sw::sw_frame_buffer(0)[0], 0xff123456u);
}

}  // namespace
