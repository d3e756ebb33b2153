// The game windows headless: a driver's request makes a window with the asked title, place and
// client size; frames put into the store appear in it; left clicks come back to the driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "frontend/game_windows.h"
#include "frontend/gui.h"
#include "video/screen_window.h"

namespace {

class GameWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "frontend_widget_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    video::reset_frames();
    frontend::install_game_windows();
  }
  void TearDown() override { frontend::close_game_windows(); }

  static QWidget* window_titled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == title && w->isVisible()) return w;
    return nullptr;
  }
};

TEST_F(GameWindows, ADriverGetsAWindowThatShowsItsFrames) {
  std::vector<std::tuple<int, int, int, int, int>> clicks;
  ASSERT_TRUE(video::open_screen_window(0, "Screen One", 550, 480, 640, 480,
                                        [&](int kind, int x, int y, int w, int h) { clicks.emplace_back(kind, x, y, w, h); }));
  QWidget* w = window_titled("Screen One");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(640, 480)) << "the client area";
  EXPECT_EQ(w->pos(), QPoint(550, 480));

  std::vector<u32> frame(640 * 480, 0xff336699);
  frame[479 * 640 + 639] = 0xffff0000;
  video::put_frame(0, frame.data(), 640, 480, 640);
  QApplication::processEvents();
  QImage shown = w->grab().toImage();
  EXPECT_EQ(shown.pixel(10, 10) & 0xffffff, 0x336699u);
  EXPECT_EQ(shown.pixel(639, 479) & 0xffffff, 0xff0000u);

  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(639, 479));
  QTest::mouseClick(w, Qt::RightButton, {}, QPoint(5, 5));
  ASSERT_EQ(clicks.size(), 2u) << "press and release of the left button only";
  EXPECT_EQ(clicks[0], std::make_tuple(0, 639, 479, 640, 480));
  EXPECT_EQ(std::get<0>(clicks[1]), 1);

  w->close();
  EXPECT_TRUE(w->isVisible()) << "a screen of the machine cannot be closed";
}

TEST_F(GameWindows, ThePopupMenuResizesTheWindowAndHandsTheRestToTheDriver) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen Menu", 0, 0, 640, 480, {}));
  std::vector<int> chosen;
  video::WindowMenu menu;
  menu.entries = [] { return std::vector<video::MenuEntry>{{16000, "Write AVI"}, {}, {video::kMenuResize200, "Resize 200%"}}; };
  menu.command = [&](int id) { chosen.push_back(id); };
  video::attach_window_menu(0, menu);
  QWidget* w = window_titled("Screen Menu");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize200));
  EXPECT_EQ(w->size(), QSize(1280, 960));
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize50));
  EXPECT_EQ(w->size(), QSize(320, 240));
  ASSERT_TRUE(frontend::open_game_window_menu(0, 16000));
  EXPECT_EQ(chosen, std::vector<int>{16000}) << "the driver's entries go to the driver";
  EXPECT_FALSE(frontend::open_game_window_menu(1, 16000)) << "no second window";
}

}  // namespace
