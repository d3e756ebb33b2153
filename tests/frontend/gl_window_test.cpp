// The OpenGL driver drawing into the game windows themselves. Under an X server of the test's own
// (Xvfb) the windows are X11 windows: every present copies the frame into the window's surface and
// nothing is read back until something asks for a frame; the X server's copy of the window (what
// ImageMagick's import grabs) holds the picture, scaled when the window is. On the offscreen
// platform the driver falls back to reading every frame back into the store the window shows.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "frontend/game_windows.h"
#include "frontend/gui.h"
#include "platform_drivers/wait.h"
#include "video/driver.h"
#include "video/gl/ogl_driver.h"
#include "video/ogl_fixture.h"
#include "video/screen_window.h"
#include "frontend/x_server.h"

// Qt and libxcb are not built for ThreadSanitizer, and on the xcb platform their threads (the
// D-Bus connection of Qt's accessibility bridge, EGL's X connection) hand over through futexes it
// does not see: only the host's own code is checked here.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

namespace ogl = video::ogl;

constexpr u32 kBack = 0x204060;
constexpr u32 kCorner = 0xff0000;

using xtest::have;

xtest::XServer g_x;

// What the X server holds for a window: its pixels as 0xRRGGBB, grabbed by ImageMagick.
QImage grab_x_window(const QWidget* w) {
  char path[] = "/tmp/gl_window_XXXXXX.png";
  int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  std::string command = "import -window " + std::to_string(w->winId()) + " " + path + " 2>/dev/null";
  QImage image;
  if (std::system(command.c_str()) == 0) image.load(path);
  std::remove(path);
  return image;
}

u32 rgb(const QImage& image, int x, int y) { return image.isNull() ? 0xdeadbeef : image.pixel(x, y) & 0xffffff; }

class GlWindowTest : public videotest::OpenGlTest {
 protected:
  static void start_application(const char* platform) {
    qputenv("QT_QPA_PLATFORM", platform);
    static int argc = 1;
    static char arg0[] = "gl_window_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    if (QGuiApplication::platformName() != wanted_platform())
      GTEST_SKIP() << "the process runs on " << QGuiApplication::platformName().toStdString();
    OpenGlTest::SetUp();
    frontend::set_gui_serving(true);
    frontend::install_game_windows();
  }
  void TearDown() override {
    if (QGuiApplication::platformName() != wanted_platform()) return;
    OpenGlTest::TearDown();
    frontend::close_game_windows();
    frontend::set_gui_serving(false);
  }
  virtual QString wanted_platform() const = 0;

  // The video start waits for the window, which this thread (the user interface's) makes: the
  // start runs on a worker meanwhile.
  QWidget* open_windowed() {
    frontend::set_command_line("game.ini OPENGL 1");
    auto started = std::async(std::launch::async, [] { return ovx::_setvideomode(2, 0, 0); });
    if (!serve_until([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }) ||
        started.get() != 0)
      return nullptr;
    ogl::ogl_stop_timer(0);
    ogl::ogl_finish();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (frontend::is_game_window(w)) return w;
    return nullptr;
  }

  template <class Pred>
  static bool serve_until(Pred pred) {
    return wait_until([&] {
      QApplication::processEvents();
      return pred();
    });
  }

  // One frame: the background and a red bottom-right corner, presented.
  void present_frame() {
    video::Rect all{0, 0, 640, 480};
    ovx::_fillrectangleDC(screen(), &all, kBack);
    video::Rect corner{600, 440, 640, 480};
    ovx::_fillrectangleDC(screen(), &corner, kCorner);
    ASSERT_EQ(ovx::_flipDC(screen()), 0);
    ogl::ogl_finish();
  }
};

class GlWindowOnX11 : public GlWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!have("Xvfb") || !have("import")) return;
    // Mesa's EGL stays loaded to the end of the process: ThreadSanitizer, told to skip its calls,
    // ends the process when a library on its list is unloaded at exit.
    dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    if (!QApplication::instance()) {
      if (!g_x.start()) return;
      setenv("DISPLAY", g_x.display.c_str(), 1);
    }
    start_application("xcb");
  }
  QString wanted_platform() const override { return "xcb"; }
  void SetUp() override {
    if (!QApplication::instance()) GTEST_SKIP() << "no Xvfb or no ImageMagick import";
    GlWindowTest::SetUp();
  }
};

TEST_F(GlWindowOnX11, PresentsDrawIntoTheWindowAndReadNothingBackUntilAFrameIsAskedFor) {
  QWidget* window = open_windowed();
  ASSERT_NE(window, nullptr);
  const u64 read_before = ogl::ogl_frames_read_back();
  for (int i = 0; i < 5; ++i) present_frame();
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before) << "a frame was read back with nobody asking for it";

  QImage shown;
  EXPECT_TRUE(serve_until([&] {
    shown = grab_x_window(window);
    return rgb(shown, 10, 10) == kBack && rgb(shown, 639, 479) == kCorner;
  })) << "the window shows " << std::hex << rgb(shown, 10, 10) << " and " << rgb(shown, 639, 479);
  EXPECT_EQ(rgb(shown, 599, 439), kBack) << "the corner's edge: rows and columns not turned over";
  EXPECT_EQ(rgb(shown, 600, 440), kCorner);

  // A screenshot asks for the frame: read back once, then taken from the store.
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  EXPECT_EQ(f.pixels[0] & 0xffffff, kBack);
  EXPECT_EQ(f.pixels[479 * 640 + 639] & 0xffffff, kCorner);
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 1);
  EXPECT_EQ(video::last_frame(0).serial, f.serial) << "nothing new was presented";
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 1);

  // The window at twice the size: the frame is scaled into it.
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize200));
  ASSERT_TRUE(serve_until([&] { return window->size() == QSize(1280, 960); }));
  EXPECT_TRUE(serve_until([&] {
    shown = grab_x_window(window);
    return shown.size() == QSize(1280, 960) && rgb(shown, 1279, 959) == kCorner && rgb(shown, 1199, 879) == kBack &&
           rgb(shown, 1200, 880) == kCorner && rgb(shown, 20, 20) == kBack;
  })) << "the window shows " << std::hex << rgb(shown, 1199, 879) << " and " << rgb(shown, 1200, 880);
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 1) << "drawing the frame again reads nothing back";
}

// The machine's stop ends the drawing into the windows before the front end closes them: the
// windows show the last frame from the store, and presents after that are read back.
TEST_F(GlWindowOnX11, TheStopHandsTheWindowBackWithTheLastFrame) {
  QWidget* window = open_windowed();
  ASSERT_NE(window, nullptr);
  present_frame();
  const u64 read_before = ogl::ogl_frames_read_back();
  auto stopped = std::async(std::launch::async, [] { video::shutdown_drivers(); });
  ASSERT_TRUE(serve_until([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 1) << "the last frame went into the store";
  EXPECT_EQ(video::last_frame(0).pixels[479 * 640 + 639] & 0xffffff, kCorner);
  QImage painted = window->grab().toImage();
  EXPECT_EQ(painted.pixel(639, 479) & 0xffffff, kCorner) << "Qt paints the stored frame again";
  EXPECT_EQ(painted.pixel(10, 10) & 0xffffff, kBack);
}

// The front end closing the windows first (a dialog torn down mid-run) takes the surfaces out of
// use before the native windows go; presents go on, read back.
TEST_F(GlWindowOnX11, ClosingTheWindowsFirstLeavesTheDriverReadingBack) {
  ASSERT_NE(open_windowed(), nullptr);
  present_frame();
  frontend::close_game_windows();
  const u64 read_before = ogl::ogl_frames_read_back();
  present_frame();
  present_frame();
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 2);
  EXPECT_EQ(video::last_frame(0).pixels[479 * 640 + 639] & 0xffffff, kCorner);
}

class GlWindowOffscreen : public GlWindowTest {
 protected:
  static void SetUpTestSuite() { start_application("offscreen"); }
  QString wanted_platform() const override { return "offscreen"; }
};

TEST_F(GlWindowOffscreen, WithoutNativeWindowsEveryFrameIsReadBackForTheWindow) {
  QWidget* window = open_windowed();
  ASSERT_NE(window, nullptr);
  const u64 read_before = ogl::ogl_frames_read_back();
  for (int i = 0; i < 3; ++i) present_frame();
  EXPECT_EQ(ogl::ogl_frames_read_back(), read_before + 3);
  ASSERT_TRUE(serve_until([&] { return video::last_frame(0).serial >= 3; }));
  QImage painted = window->grab().toImage();
  EXPECT_EQ(painted.pixel(639, 479) & 0xffffff, kCorner);
  EXPECT_EQ(painted.pixel(10, 10) & 0xffffff, kBack);
}

}  // namespace
