// The game windows headless: a driver's request makes a window with the asked title, place and
// client size; frames put into the store appear in it; left clicks come back to the driver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QMenu>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "frontend/game_windows.h"
#include "frontend/gui.h"
#include "video/screen_window.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The question whether to replace a file, when it is up.
QMessageBox* question_up() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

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
// replacing a file. The question must be about the file the recording will go into; a name typed
// resolves against the folder shown, and one that leads into /dev or /proc is refused with a box,
// after which the dialog is back in its folder.
TEST_F(GameWindows, TheReplaceQuestionIsAboutTheFileThatWillBeWritten) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen Movie", 0, 0, 640, 480, {}));
  const QString dir = QDir::cleanPath(QDir::tempPath() + "/zv5movie-" + QString::number(QCoreApplication::applicationPid()));
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir + "/takes"));
  ASSERT_TRUE(QFile::link("/dev/null", dir + "/device.avi"));
  struct Case {
    const char* name;
    QString there;  // a file already in the folder
    QString typed;
    QString question;  // the file the dialog asks about, none when empty
    QString written;  // none when the dialog is left with Cancel after a No or a refusal
    bool yes = true;  // the answer to the question
    bool refused = false;  // a box says the name takes no recording
  } cases[] = {
      {"a name without its extension, the movie there", "old.AVI", "old", "old.AVI", dir + "/old.AVI"},
      {"a name with its extension, the movie there", "old.avi", "old.avi", "old.avi", dir + "/old.avi"},
      {"a new name", "", "new", "", dir + "/new.AVI"},
      {"a name in a folder of the folder shown", "", "takes/new", "", dir + "/takes/new.AVI"},
      {"the movie there, not to be replaced", "old.avi", "old.avi", "old.avi", "", false},
      {"a device's path", "", "/dev/null", "", "", true, true},
      {"a device's path with the extension", "", "/dev/null.avi", "", "", true, true},
      {"the system's state", "", "/proc/self/environ", "", "", true, true},
      {"a link to a device", "", "device.avi", "", "", true, true},
  };
  for (const Case& c : cases) {
    if (!c.there.isEmpty()) QFile(dir + "/" + c.there).open(QIODevice::WriteOnly);
    QString asked, refusal;
    int step = 0;
    QElapsedTimer watchdog;
    watchdog.start();
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (watchdog.elapsed() > 20000) {  // a dialog that never came, or a question that never went
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        if (QMessageBox* box = question_up()) box->close();
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QFileDialog*>(w)) d->reject();
        return;
      }
      if (QMessageBox* box = question_up()) {
        if (box->button(QMessageBox::Yes)) {
          asked = box->text();
          box->button(c.yes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
          refusal = box->text();
          ok->click();
        }
        return;
      }
      if (step > 1) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d || !d->isVisible() || d->windowTitle() != "Write AVI") continue;
        if (step == 1) {  // back after a No with the name as typed, after a refusal in its folder
          if (c.refused) {
            EXPECT_EQ(d->directory().absolutePath(), dir) << c.name;
          } else {
            EXPECT_TRUE(d->selectedFiles().value(0).endsWith("/" + c.typed)) << c.name << ": " << d->selectedFiles().value(0).toStdString();
          }
          step = 2;
          d->reject();
          return;
        }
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
    EXPECT_EQ(chosen, !c.written.isEmpty()) << c.name << ": " << path;
    if (chosen) EXPECT_EQ(QString::fromStdString(path), c.written) << c.name;
    else EXPECT_EQ(step, 2) << c.name << ": the dialog came back after the No or the refusal";
    if (c.question.isEmpty()) EXPECT_EQ(asked.toStdString(), "") << c.name << ": nothing there to replace";
    else EXPECT_TRUE(asked.startsWith(c.question + " already exists.")) << c.name << ": asked " << asked.toStdString();
    EXPECT_EQ(!refusal.isEmpty(), c.refused) << c.name << ": " << refusal.toStdString();
  }
  QDir(dir).removeRecursively();
}

// A user's steps through the game window's menu and what it opens, taken from the event loop while
// the popups run their own loops: each step runs once its widget is up, the first step that finds
// its widget goes, and after `give_up_ms` whatever is still up is answered No, rejected or closed.
class User : public QObject {
 public:
  using Step = std::function<bool()>;  // true when done
  User(std::vector<Step> steps, int give_up_ms = 20000) : steps_(std::move(steps)), give_up_ms_(give_up_ms) {
    watchdog_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(20);
  }
  bool gave_up() const { return gave_up_; }
  size_t done() const { return next_; }

  static QFileDialog* file_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible() && d->windowTitle() == "Write AVI") return d;
    return nullptr;
  }
  // The step that picks the first entry of the menu up.
  static bool choose_the_first_entry() {
    auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!m || m->actions().isEmpty()) return false;
    m->setActiveAction(m->actions().first());
    press_later(m, Qt::Key_Return);
    return true;
  }
  // A key pressed after this tick has returned: the key may open a loop of its own.
  static void press_later(QWidget* w, Qt::Key key) {
    QMetaObject::invokeMethod(w, [w, key] { QTest::keyClick(w, key); }, Qt::QueuedConnection);
  }

 private:
  void tick() {
    if (watchdog_.elapsed() > give_up_ms_) {
      gave_up_ = true;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QMessageBox* box = question_up()) box->button(QMessageBox::No)->click();
      if (QFileDialog* d = file_dialog()) d->reject();
      return;
    }
    if (next_ < steps_.size() && steps_[next_]()) ++next_;
  }
  std::vector<Step> steps_;
  int give_up_ms_;
  QTimer timer_;
  QElapsedTimer watchdog_;
  bool gave_up_ = false;
  size_t next_ = 0;
};

// The end of the run asked for while the "Write AVI" dialog has a loop of its own up (its question
// whether to replace a file, its file list's menu): that loop is closed with the rest, and the end
// runs as soon as the menu's code has returned, without waiting for the user.
TEST_F(GameWindows, AnEndClosesWhatTheFileDialogOpenedAndRunsOnceTheirCodeHasReturned) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen End", 0, 0, 640, 480, {}));
  QWidget* w = window_titled("Screen End");
  ASSERT_NE(w, nullptr);
  char tmpl[] = "/tmp/zv5movie-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const QString dir = QString::fromLocal8Bit(tmpl);
  QFile(dir + "/old.avi").open(QIODevice::WriteOnly);
  bool asked = false;
  video::WindowMenu menu;
  menu.entries = [] { return std::vector<video::MenuEntry>{{16000, "Write AVI"}}; };
  menu.command = [&](int) {
    std::string path;
    asked = video::ask_movie_file(&path);
  };
  video::attach_window_menu(0, menu);

  struct Case {
    const char* name;
    std::function<bool(QFileDialog*)> bring_up;  // true once asked for
    std::function<bool()> is_up;
  } cases[] = {
      {"the replace question",
       [](QFileDialog* d) {
         d->findChild<QLineEdit*>("fileNameEdit")->setText("old.avi");
         User::press_later(d->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
         return true;
       },
       [] { return question_up() != nullptr; }},
      {"the file list's menu",
       [](QFileDialog* d) {
         auto* list = d->findChild<QAbstractItemView*>("listView");
         if (!list) return false;
         QMetaObject::invokeMethod(list, [list] { emit list->customContextMenuRequested(QPoint(2, 2)); },
                                   Qt::QueuedConnection);
         return true;
       },
       [] { return QApplication::activePopupWidget() != nullptr; }},
  };
  for (const Case& c : cases) {
    bool ended = false;
    std::string left_up;
    User user({
        User::choose_the_first_entry,  // of the game window's menu
        [&] {
          QFileDialog* d = User::file_dialog();
          if (!d) return false;
          d->setDirectory(dir);
          return c.bring_up(d);
        },
        [&] {
          if (!c.is_up()) return false;
          frontend::after_game_window_menus([&] { ended = true; });
          if (QWidget* p = QApplication::activePopupWidget()) left_up = std::string("a popup: ") + p->metaObject()->className();
          if (QWidget* m = QApplication::activeModalWidget()) left_up = "a modal widget: " + m->windowTitle().toStdString();
          if (User::file_dialog()) left_up = "the file dialog";
          if (question_up()) left_up = "the question";
          return true;
        },
    });
    asked = true;
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(5, 5));  // returns when the menu's code has
    EXPECT_EQ(user.done(), 3u) << c.name << ": the steps up to the end";
    EXPECT_FALSE(user.gave_up()) << c.name << ": the end closed not everything: " << left_up;
    EXPECT_EQ(left_up, "") << c.name << ": left up by the end";
    EXPECT_FALSE(asked) << c.name << ": no file is chosen by an end";
    QApplication::processEvents();
    EXPECT_TRUE(ended) << c.name << ": the end runs from the event loop at once";
    frontend::install_game_windows();  // a new run
    video::attach_window_menu(0, menu);
  }
  QDir(dir).removeRecursively();
}

// The end of the run asked for while a box is up that asks something: the end answers nothing, so
// each box gets the answer of its Escape key, and the Write AVI dialog deletes no file or folder,
// asked or not (its list's Delete, a box of its own about a folder that has gone).
TEST_F(GameWindows, AnEndAnswersNoBoxYesAndDeletesNothing) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen Boxes", 0, 0, 640, 480, {}));
  QWidget* w = window_titled("Screen Boxes");
  ASSERT_NE(w, nullptr);
  const QString dir = QDir::cleanPath(QDir::tempPath() + "/zv5boxes-" + QString::number(QCoreApplication::applicationPid()));
  QDir(dir).removeRecursively();
  const auto make_files = [&] {
    QDir().mkpath(dir + "/takes");
    for (const char* name : {"old.avi", "takes/one.avi", "takes/two.avi"}) {
      QFile f(dir + "/" + name);
      f.open(QIODevice::WriteOnly);
      f.write("a recording");
    }
  };
  const auto untouched = [&] {
    return QFileInfo(dir + "/old.avi").size() == 11 && QFileInfo(dir + "/takes/one.avi").size() == 11 &&
           QFileInfo(dir + "/takes/two.avi").size() == 11;
  };
  QMessageBox::StandardButton answered = QMessageBox::NoButton;
  bool movie_chosen = false;
  struct Case {
    const char* name;
    bool question;  // a question of the game window's own, else the Write AVI dialog
    QString selected;  // in the dialog's list, before `slot` runs
    const char* slot;  // of the file dialog's: what its list's Delete runs, or its look-in list
    QString argument;
  } cases[] = {
      {"Delete on a file", false, "old.avi", "_q_deleteCurrent", {}},
      {"Delete on a folder with files", false, "takes", "_q_deleteCurrent", {}},
      {"a folder that has gone", false, {}, "_q_goToDirectory", dir + "/gone"},
      {"a question Yes or No", true, {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    make_files();
    video::WindowMenu menu;
    menu.entries = [] { return std::vector<video::MenuEntry>{{16000, "Write AVI"}}; };
    menu.command = [&](int) {
      if (c.question) {
        answered = QMessageBox::question(w, "Question", "Shall it go?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        return;
      }
      std::string path;
      movie_chosen = video::ask_movie_file(&path);
    };
    video::attach_window_menu(0, menu);
    bool ended = false;
    std::string left_up;
    QElapsedTimer asked;
    bool chose = false;
    User user({
        User::choose_the_first_entry,
        [&] {
          if (c.question) return true;
          QFileDialog* d = User::file_dialog();
          if (!d) return false;
          if (!chose) d->setDirectory(dir);
          chose = true;
          if (!c.selected.isEmpty()) {
            // The folder's list is read in the background: the name is chosen once it is there.
            auto* list = d->findChild<QAbstractItemView*>("listView");
            if (!list) return false;
            QModelIndex found;
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
              if (QModelIndex i = list->model()->index(row, 0, list->rootIndex()); i.data().toString() == c.selected) found = i;
            if (!found.isValid()) return false;
            list->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
          }
          if (c.argument.isEmpty()) QMetaObject::invokeMethod(d, c.slot, Qt::QueuedConnection);
          else QMetaObject::invokeMethod(d, c.slot, Qt::QueuedConnection, Q_ARG(QString, c.argument));
          asked.start();
          return true;
        },
        [&] {
          // The box that comes, or a second without one (a dialog that asks nothing).
          if (!question_up() && (c.question || asked.elapsed() < 1000)) return false;
          frontend::after_game_window_menus([&] { ended = true; });
          if (QWidget* p = QApplication::activePopupWidget()) left_up = std::string("a popup: ") + p->metaObject()->className();
          if (QWidget* m = QApplication::activeModalWidget()) left_up = "a modal widget: " + m->windowTitle().toStdString();
          if (User::file_dialog()) left_up = "the file dialog";
          if (question_up()) left_up = "a box: " + question_up()->text().toStdString();
          return true;
        },
    });
    answered = QMessageBox::NoButton;
    movie_chosen = false;
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(user.done(), 3u) << c.name << ": the steps up to the end";
    EXPECT_FALSE(user.gave_up()) << c.name;
    EXPECT_EQ(left_up, "") << c.name << ": left up by the end";
    if (c.question) {
      EXPECT_EQ(answered, QMessageBox::No) << c.name << ": the answer of its Escape key";
    }
    EXPECT_FALSE(movie_chosen) << c.name;
    EXPECT_TRUE(untouched()) << c.name << ": a file or folder went";
    QApplication::processEvents();
    EXPECT_TRUE(ended) << c.name;
    frontend::install_game_windows();  // a new run
  }
  QDir(dir).removeRecursively();
}

// A loop nobody can close (a dialog that refuses every close): the end does not wait for it when
// it is asked for a second time, nor for longer than a few seconds.
TEST_F(GameWindows, AnEndAskedTwiceOrWaitingLongRunsWithoutTheDialogs) {
  ASSERT_TRUE(video::open_screen_window(0, "Screen Stuck", 0, 0, 640, 480, {}));
  QWidget* w = window_titled("Screen Stuck");
  ASSERT_NE(w, nullptr);
  class Stubborn : public QDialog {
   public:
    void reject() override {}
    bool may_go = false;
   protected:
    void closeEvent(QCloseEvent* e) override { e->setAccepted(may_go); }
  };
  Stubborn* stuck = nullptr;
  video::WindowMenu menu;
  menu.entries = [] { return std::vector<video::MenuEntry>{{16001, "Stuck"}}; };
  menu.command = [&](int) {
    Stubborn dialog;
    dialog.setWindowTitle("Stuck");
    stuck = &dialog;
    dialog.exec();
    stuck = nullptr;
  };
  video::attach_window_menu(0, menu);
  for (const bool twice : {true, false}) {
    const char* name = twice ? "asked twice" : "asked once";
    int ends = 0;
    bool ended_while_up = false;
    QElapsedTimer waited;
    User user({
        User::choose_the_first_entry,
        [&] {
          if (!stuck || !stuck->isVisible()) return false;
          frontend::after_game_window_menus([&] { ++ends; });
          if (twice) frontend::after_game_window_menus([&] { ++ends; });
          waited.start();
          return true;
        },
        [&] {  // once ended (or given up on), the stubborn dialog goes
          if (!ends && waited.elapsed() < 15000) return false;
          ended_while_up = ends > 0;
          stuck->may_go = true;
          stuck->done(0);
          return true;
        },
    });
    QTest::mouseClick(w, Qt::RightButton, {}, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(ended_while_up) << name << ": the end ran while the dialog was still up";
    EXPECT_EQ(ends, 1) << name << ": one end";
    frontend::install_game_windows();
    video::attach_window_menu(0, menu);
  }
}

}  // namespace
