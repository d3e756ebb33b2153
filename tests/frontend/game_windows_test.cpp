// The game windows headless: a driver's request makes a window with the asked title, place and
// client size; frames put into the store appear in it; left clicks come back to the driver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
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
  EXPECT_TRUE(w->isVisible()) << "a screen of the machine goes with the run";
}

TEST_F(GameWindows, TheCloseBoxAsksForTheEndOfTheRunAndThePlaceComesFromThePlacement) {
  frontend::close_game_windows();
  int close_requests = 0;
  std::vector<std::pair<int, QPoint>> moves;
  frontend::GameWindowHooks hooks;
  hooks.close_requested = [&] { ++close_requests; };
  hooks.place = [](int screen, const QSize& outer, int caption, const QPoint& asked) {
    EXPECT_EQ(asked, QPoint(550, 490)) << "the driver's wish is passed on";
    EXPECT_EQ(outer, QSize(640, 480 + caption));
    return QPoint(10, 20 + screen);
  };
  hooks.moved = [&](int screen, const QPoint& p) { moves.emplace_back(screen, p); };
  frontend::install_game_windows(hooks);
  ASSERT_TRUE(video::open_screen_window(0, "Placed", 550, 490, 640, 480, {}));
  QWidget* w = window_titled("Placed");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->pos(), QPoint(10, 20));
  w->move(30, 40);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), std::make_pair(0, QPoint(30, 40))) << "a move is reported for the next run";

  w->close();
  EXPECT_EQ(close_requests, 0) << "asked for from the event loop, not inside the window's own event";
  QApplication::processEvents();
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(w->isVisible()) << "the window stays until the run has ended";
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
  // Twice 640 x 480 is more than this desktop has: the window takes what room there is, in the
  // screen's shape, and stays on it.
  QRect area = w->screen()->availableGeometry();
  ASSERT_LT(area.height(), 960) << "the test's screen is smaller than the window asked for";
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize200));
  EXPECT_LE(w->width(), area.width());
  EXPECT_LE(w->height(), area.height());
  EXPECT_GT(w->height(), 480) << "larger than 100 %";
  EXPECT_NEAR(w->width() * 3, w->height() * 4, 4) << "the screen's shape";
  EXPECT_TRUE(area.contains(w->frameGeometry())) << "on the screen";
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize100));
  EXPECT_EQ(w->size(), QSize(640, 480));
  ASSERT_TRUE(frontend::open_game_window_menu(0, video::kMenuResize50));
  EXPECT_EQ(w->size(), QSize(320, 240));
  ASSERT_TRUE(frontend::open_game_window_menu(0, 16000));
  EXPECT_EQ(chosen, std::vector<int>{16000}) << "the driver's entries go to the driver";
  EXPECT_FALSE(frontend::open_game_window_menu(1, 16000)) << "no second window";
}

// The "Write AVI" dialog as a user answers it: a name typed, Return, and Yes to a question about
// replacing a file. The question must be about the file the recording will go into.
TEST_F(GameWindows, TheReplaceQuestionIsAboutTheFileThatWillBeWritten) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen Movie", 0, 0, 640, 480, {}));
  char tmpl[] = "/tmp/zv5movie-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const QString dir = QString::fromLocal8Bit(tmpl);
  struct Case {
    const char* name;
    QString there;  // a file already in the folder
    QString typed;
    QString question;  // the file the dialog asks about, none when empty
    QString written;
  } cases[] = {
      {"a name without its extension, the movie there", "old.AVI", "old", "old.AVI", dir + "/old.AVI"},
      {"a name with its extension, the movie there", "old.avi", "old.avi", "old.avi", dir + "/old.avi"},
      {"a new name", "", "new", "", dir + "/new.AVI"},
      {"a device's path", "", "/dev/null", "", "/dev/null.AVI"},
  };
  for (const Case& c : cases) {
    if (!c.there.isEmpty()) QFile(dir + "/" + c.there).open(QIODevice::WriteOnly);
    QString asked;
    int step = 0;
    QElapsedTimer watchdog;
    watchdog.start();
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (watchdog.elapsed() > 20000) {  // a dialog that never came, or a question that never went
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QFileDialog*>(w)) d->reject();
        return;
      }
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        asked = box->text();
        box->button(QMessageBox::Yes)->click();
        return;
      }
      if (step > 0) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d || !d->isVisible() || d->windowTitle() != "Write AVI") continue;
        d->setDirectory(dir);
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(c.typed);
        step = 1;
        // Return asks the question from a loop of its own: pressed after this tick has returned.
        QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
      }
    });
    user.start(20);
    std::string path;
    const bool chosen = video::ask_movie_file(&path);
    user.stop();
    EXPECT_TRUE(chosen) << c.name;
    EXPECT_EQ(QString::fromStdString(path), c.written) << c.name;
    if (c.question.isEmpty()) EXPECT_EQ(asked.toStdString(), "") << c.name << ": nothing there to replace";
    else EXPECT_TRUE(asked.startsWith(c.question + " already exists.")) << c.name << ": asked " << asked.toStdString();
  }
  QDir(dir).removeRecursively();
}

}  // namespace
