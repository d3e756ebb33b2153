// The main dialog on the offscreen platform with a platform that starts nothing: start-up, the deck
// reaching the platform's input matrix through the 100 ms poll, platform events, panic and shut-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "emu/memory_map.h"
#include "emu/fixtures.h"
#include "emu/rom_loader.h"
#include "frontend/color_button.h"
#include "frontend/deck_widget.h"
#include "frontend/gui.h"
#include "frontend/indicator_window.h"
#include "frontend/main_dialog.h"
#include "frontend/rom_menu_window.h"
#include "frontend/rom_phase.h"
#include "frontend/touch_window.h"
#include "frontend/window_placement.h"
#include "ovx/kernel/perf.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/gos_start.h"
#include "platform_drivers/wait.h"
#include "video/screen_window.h"

using namespace frontend;
using State = MainDialog::State;
namespace fs = std::filesystem;

// fontconfig keeps a cache for the life of the process, which the leak checker of the sanitizer
// build would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libSDL2\nleak:libasound\n"; }

namespace {

// Only an upper bound: the waits return as soon as their condition holds, so a long patience costs
// time when a test fails, not when it passes.
constexpr int kWaitMs = kPatienceMs;

// A gate a test opens to let the platform start return.
struct Gate {
  // Guards the flag. The gate opens once and does not close again.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    { std::lock_guard l(m); open = true; }
    // The flag is set under the mutex before this call, so a waiter either sees it set or is
    // already waiting to be woken.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    // The predicate covers a release that came before the wait as well as a wake-up without one.
    cv.wait(l, [&] { return open; });
  }
};

// Builds the dialog on a seam of counters and hooks. The hooks capture the fixture, so a test
// shapes a run by setting on_start_, on_stop_ or start_error_ before it calls started_dialog(),
// and reads the counters afterwards. The platform start runs off the user-interface thread, which
// is this test's own thread, so a test has to keep events running while it waits.
class MainDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt reads the platform when the application is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The host's settings (window positions) of this test only.
    static std::string home = std::filesystem::temp_directory_path() / ("main_dialog_home_" + std::to_string(getpid()));
    // Set before the first QSettings of the process, which would otherwise settle on the real
    // user's folder. The process id in the name keeps test processes running side by side apart.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // QApplication keeps references to argc and argv for its whole life, so they must outlive this
    // function.
    static int argc = 1;
    static char arg0[] = "frontend_widget_tests";
    static char* argv[] = {arg0, nullptr};
    // One application serves all the suites of the process and is left alive at the end.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    // A panic calls this from a thread of its own, hence the lock. Taking the messages here also
    // keeps a modal box from blocking the run.
    set_message_handler([this](const std::string& title, const std::string& text) {
      std::lock_guard l(mutex_);
      messages_.emplace_back(title, text);
    });
    config_.ini_path = "./game.ini";
    config_.driver = "OPENGL";
    PlatformSeam stand_in = stand_in_platform();
    config_.seam.reserve_memory = stand_in.reserve_memory;
    config_.seam.release_memory = [this, stand_in] { ++releases_; stand_in.release_memory(); };
    config_.seam.start_platform = [this](const std::string& ini, const std::string& driver) {
      ++starts_;
      // A plain string written on the starting thread: read it only after the dialog has reached
      // Running.
      start_args_ = ini + " " + driver;
      // Runs before the start returns, so a hook that blocks keeps the dialog in Starting.
      if (on_start_) on_start_();
      // An empty string is success; a text is the reason for the failure.
      return start_error_;
    };
    config_.seam.stop_platform = [this, stand_in] {
      ++stops_;
      if (on_stop_) on_stop_();
      stand_in.stop_platform();
    };
    config_.seam.install_port = [this](FrontendPort port) {
      // Looked at before the port is moved on, since the moved-from port no longer has to hold its
      // functions.
      hook_installed_ = static_cast<bool>(port.show_panic);
      frontend::set_frontend_port(std::move(port));
    };
    config_.select_game = [](QWidget* parent) {
      // With a path given the game is loaded straight from it, with no selection screen to answer.
      return select_and_load_game(fixture_path("romset/game.000"), parent) == RomPhaseResult::Loaded;
    };
  }

  void TearDown() override {
    // The handler captures this fixture, so it must be gone before the fixture is destroyed.
    set_message_handler(nullptr);
    frontend::set_frontend_port({});
  }

  // A true result from start() means that the ROM phase ended with a game. The platform may still
  // be starting, so callers wait for Running before they use it.
  std::unique_ptr<MainDialog> started_dialog() {
    auto d = std::make_unique<MainDialog>(config_);
    EXPECT_TRUE(d->start());
    return d;
  }
  static bool wait_for_state(MainDialog& d, State s) {
    // qWaitFor runs the event loop between its looks, and the dialog's timers and posted events
    // need that to move the state on.
    return QTest::qWaitFor([&] { return d.state() == s; }, kWaitMs);
  }
  std::vector<std::pair<std::string, std::string>> messages() {
    // The copy is made under the lock, so the caller can go through it while another thread
    // reports.
    std::lock_guard l(mutex_);
    return messages_;
  }

  MainDialogConfig config_;
  // Atomic because the platform start counts from a thread other than the one that checks.
  std::atomic<int> starts_{0}, stops_{0}, releases_{0};
  std::string start_args_, start_error_;
  std::function<void()> on_start_, on_stop_;
  bool hook_installed_ = false;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

TEST_F(MainDialogTest, ClickReachesThePlatformAndCloseStopsIt) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(start_args_, "./game.ini OPENGL");
  // 8u << 20 is 8388608 bytes, the size of the loaded set.
  EXPECT_EQ(emu::get_rom_size(), 8u << 20) << "the ROM phase must have loaded the game";
  EXPECT_EQ(d->windowTitle(), "ZV5 Emulator");
  EXPECT_EQ(d->deck()->player_button(7)->text(), "Feature") << "default captions after the first poll";

  QTest::mouseClick(d->deck()->player_button(0), Qt::LeftButton);
  // Button 0 is bit 0x80 of this input. The tests below find button 6 at 0x02 and button 7 at
  // 0x01, which is 0x80 >> index.
  EXPECT_TRUE(QTest::qWaitFor([] { return (iom_get_input(4, 2) & 0x80) != 0; }, kWaitMs))
      << "a click must reach the key input at the next poll";
  // This platform has no key driver: the test reads the keys as its task would, and the deck keeps a
  // click until a read has seen it.
  EXPECT_TRUE(QTest::qWaitFor([] {
    iom_count_key_scan();
    return (iom_get_input(4, 2) & 0x80) == 0;
  }, kWaitMs)) << "and leave it once the press has been seen";

  // The spy must exist before close(), which emits the signal before it returns.
  QSignalSpy closed(d.get(), &MainDialog::closed);
  d->close();
  // From Running, close() comes back with the stop completed, so no wait is needed here.
  EXPECT_EQ(d->state(), State::Closed);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(releases_, 0) << "a started platform gives the memory back itself";
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(emu::get_rom_size(), 0u);
  d->close();
  EXPECT_EQ(stops_, 1) << "the platform is stopped once";
}

TEST_F(MainDialogTest, TheDialogIsNotAboveTheGameAndWindowsGoWhereTheyWereLeft) {
  // Earlier tests of this process may have saved positions, and the default layout checked below
  // applies only when there are none.
  QSettings("zv5host", "zv5host").clear();
  // Plays the part of a video driver that opens its window during the start, asking for (550,
  // 490).
  on_start_ = [] { video::open_screen_window(0, "Placed game", 550, 490, 640, 480, {}); };
  // Searched for anew at each use, because the second run opens a window of its own. The
  // visibility check passes over one that is hidden.
  auto game_window = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Placed game" && w->isVisible()) return w;
    // The cast gives both returns the type QWidget*, which a lambda without a declared return type
    // needs.
    return static_cast<QWidget*>(nullptr);
  };
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  EXPECT_FALSE(d->windowFlags() & Qt::WindowStaysOnTopHint) << "it would cover the game's window";
  QWidget* game = game_window();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->pos(), QPoint(0, 0)) << "the default layout, not where the driver asked";
  QRect area = d->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(d->frameGeometry())) << "on the screen";
  EXPECT_GT(d->pos().y(), 0) << "below the game window as far as the screen lets it";
  // Both windows are moved before the close, as the shut-down is what stores their positions.
  d->move(100, 50);
  game->move(20, 30);
  d->close();
  EXPECT_FALSE(QSettings("zv5host", "zv5host").childGroups().isEmpty()) << "the positions are kept";

  // The second dialog shares nothing with the first but the settings, so the positions it shows
  // come from there.
  auto again = started_dialog();
  ASSERT_TRUE(wait_for_state(*again, State::Running));
  EXPECT_EQ(again->pos(), QPoint(100, 50));
  ASSERT_NE(game_window(), nullptr);
  EXPECT_EQ(game_window()->pos(), QPoint(20, 30));
  again->close();
}

// The touch window: a press, a drag past its edge and a release reach the touch screen in its own
// coordinates; moving without a press only moves the pointer.
TEST_F(MainDialogTest, TheTouchWindowTurnsPressDragAndReleaseIntoTouches) {
  std::vector<std::tuple<int, int, int>> touches;
  std::vector<std::pair<int, int>> pointer;
  std::vector<bool> connected;
  {
    // The window lives in a block of its own, so that its destructor's report of false is in the
    // list when the check after the block reads it.
    TouchWindow w({.touch = [&](int type, int x, int y) { touches.emplace_back(type, x, y); },
                   .pointer = [&](int x, int y) { pointer.emplace_back(x, y); },
                   .connected = [&](bool on) { connected.push_back(on); }},
                  nullptr);
    // A quarter of the 640 x 480 touch screen in both directions. The expected values fit x * 639
    // / 159 and y * 479 / 119 in whole numbers: 80 gives 321 and 60 gives 241, and the last column
    // and row land on 639 and 479.
    w.resize(160, 120);
    w.show();
    QTest::mouseMove(&w, QPoint(80, 60));
    EXPECT_TRUE(touches.empty()) << "no touch without a press";
    ASSERT_FALSE(pointer.empty());
    EXPECT_EQ(pointer.back(), std::make_pair(321, 241));
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(0, 119));  // (0, 0) would be QTest's "the middle"
    // Outside the 160 x 120 window, so the point is held to its last column and row, (159, 119),
    // before it is scaled.
    QTest::mouseMove(&w, QPoint(400, 300));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(159, 119));
    // The first value is the type: 0 for the press and the drag, 1 for the release. The pointer
    // move before the press has added nothing.
    ASSERT_EQ(touches.size(), 3u);
    EXPECT_EQ(touches[0], std::make_tuple(0, 0, 479)) << "the press at the bottom left";
    EXPECT_EQ(touches[1], std::make_tuple(0, 639, 479)) << "the drag past the edge, clamped";
    EXPECT_EQ(touches[2], std::make_tuple(1, 639, 479)) << "the release at the bottom right";
  }
  EXPECT_EQ(connected, (std::vector<bool>{true, false})) << "connected while the window exists";
}

TEST_F(MainDialogTest, TheTouchWindowOpensAtStartAndItsBoxClosesIt) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  EXPECT_TRUE(d->touch_box()->isChecked());
  ASSERT_NE(d->touch_window(), nullptr);
  EXPECT_EQ(d->touch_window()->size(), QSize(kTouchAreaWidth, kTouchAreaHeight));
  // Column 159 is the last of the window, so it reads as 639.
  QTest::mouseMove(d->touch_window(), QPoint(159, 0));
  // The numbers are padded to three places, which puts two blanks before the 0.
  EXPECT_EQ(d->touch_caption()->text(), "Microtouch (639,  0)");
  d->touch_box()->setChecked(false);
  EXPECT_EQ(d->touch_window(), nullptr);
  EXPECT_FALSE(d->touch_caption()->isVisible());
  // Opened again so that the shut-down below has a window to close.
  d->touch_box()->setChecked(true);
  EXPECT_NE(d->touch_window(), nullptr);
  d->close();
  EXPECT_EQ(d->touch_window(), nullptr) << "the shut-down closes it";
}

TEST_F(MainDialogTest, CtrlClickLatchesAndDraggingOffReleases) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  ColorButton* spin = d->deck()->player_button(6);
  QTest::mouseClick(spin, Qt::LeftButton, Qt::ControlModifier);
  // Wait for the first poll (a loaded machine may run the timer late), then watch it stay set.
  ASSERT_TRUE(QTest::qWaitFor([] { return (iom_get_input(4, 2) & 0x02) != 0; }, kWaitMs));
  for (int poll = 0; poll < 3; ++poll) {
    // One poll period a round, with events served meanwhile. No key scan is counted here, and the
    // check is that the bit does not drop out between polls.
    QTest::qWait(kPollMs);
    EXPECT_EQ(iom_get_input(4, 2) & 0x02, 0x02) << "a latched button reads as pressed at every poll";
  }
  // The click that ends the latch is itself a press, so the bit stays until a scan has been
  // counted, as after a plain click.
  QTest::mouseClick(spin, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([] {
    iom_count_key_scan();  // the key driver's read (this platform has none)
    return (iom_get_input(4, 2) & 0x02) == 0;
  }, kWaitMs)) << "a plain click ends the latch";

  ColorButton* collect = d->deck()->player_button(0);
  QTest::mousePress(collect, Qt::LeftButton);
  EXPECT_TRUE(d->deck()->model().player(0).held());
  // 20 pixels past the right edge, at half height, with the button still down.
  QTest::mouseMove(collect, QPoint(collect->width() + 20, collect->height() / 2));
  EXPECT_FALSE(d->deck()->model().player(0).held()) << "dragging the pointer off a held button lets it go";
  // Ends the press outside the button, so that no mouse button stays down in Qt's state for the
  // tests that follow.
  QTest::mouseRelease(collect, Qt::LeftButton, {}, QPoint(collect->width() + 20, collect->height() / 2));
}

TEST_F(MainDialogTest, KeyboardDrivesTheDeck) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  QTest::keyPress(d.get(), Qt::Key_U);
  // Compared whole rather than by its bit: nothing else in this input may be pressed along with
  // button 7.
  EXPECT_TRUE(QTest::qWaitFor([] { return iom_get_input(4, 2) == 0x01; }, kWaitMs)) << "U presses button 7, 'Feature'";
  QTest::keyRelease(d.get(), Qt::Key_U);
  QTest::keyPress(d.get(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([] { return iom_coin_key_down() == 1; }, kWaitMs)) << "Enter is the coin key";
  EXPECT_EQ(d->state(), State::Running) << "Enter never closes the dialog";
  EXPECT_TRUE(d->isVisible());
  QTest::keyRelease(d.get(), Qt::Key_Return);
  // The box follows the key: checked while F is down and cleared by its release.
  QTest::keyPress(d.get(), Qt::Key_F);
  EXPECT_TRUE(d->deck()->check_box(1011)->isChecked()) << "F holds the jackpot key";
  QTest::keyRelease(d.get(), Qt::Key_F);
  EXPECT_FALSE(d->deck()->check_box(1011)->isChecked());
}

TEST_F(MainDialogTest, PerformanceMonitorListsThePublishedValuesAndF2CapturesTheScreen) {
  // The list of published values belongs to the process, not to the dialog. It is emptied first so
  // that the row count below is exact, and again at the end for the next test.
  ovx::perf_shutdown();
  // Published by address and read at the refreshes, so it must outlive this function's frame. The
  // later change to 8 reaches the list without another publish.
  static i32 frames = 0;
  frames = 7;
  ASSERT_EQ(ovx::PerfPublishVar(&frames, "Frames", ovx::PERF_INT32, "%d frames"), 0);
  ASSERT_EQ(ovx::PerfCreateTimer("Pass", 1000, ovx::PERF_TIME), 0);
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  EXPECT_FALSE(d->perf_list()->isVisible());
  const bool narrow = d->narrow();
  QTest::keyClick(d.get(), Qt::Key_F4);
  EXPECT_NE(d->narrow(), narrow) << "F4 switches the width while the monitor is hidden";

  d->toggle_perf_monitor();
  ASSERT_TRUE(d->perf_list()->isVisible());
  // One row for the variable and eight for the timer. Row 0 is the variable, so the timer fills
  // rows 1 to 8 and its Period is the last.
  ASSERT_EQ(d->perf_list()->rowCount(), 1 + 8);
  EXPECT_EQ(d->perf_list()->item(0, 0)->text(), "Frames");
  EXPECT_EQ(d->perf_list()->item(0, 1)->text(), "7 frames");
  EXPECT_EQ(d->perf_list()->item(8, 0)->text(), "     Period");
  frames = 8;
  // The 3000 ms leave room for a late timer on top of the one-second refresh.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->perf_list()->item(0, 1)->text() == "8 frames"; }, 3000))
      << "refreshed every second";
  const bool before = d->narrow();
  QTest::keyClick(d.get(), Qt::Key_F4);
  EXPECT_EQ(d->narrow(), before) << "F4 does nothing while the monitor is shown";
  d->toggle_perf_monitor();
  EXPECT_EQ(d->perf_list()->rowCount(), 0);

  // F2 writes the first screen's last frame into the next capture file of the current folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("capture_keys_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The capture goes into the current folder, a setting of the whole process, so the old one is
  // kept and put back before the temporary folder is removed.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::vector<u32> frame(32 * 16, 0xff336699u);
  // Stands in for a driver's present: 32 by 16 pixels with 32 pixels to a row, on screen 0, the
  // one F2 captures.
  video::put_frame(0, frame.data(), 32, 16, 32);
  QTest::keyClick(d.get(), Qt::Key_F2);
  EXPECT_EQ(d->status_label()->text(), "Screen 1 captured as ./Capture0000.jpg") << "the dialog says where it went";
  EXPECT_TRUE(d->status_label()->isVisible());
  // Only screen 0 has been given a frame, so this capture fails, yet it uses up number 1 and the
  // next F2 writes Capture0002.jpg.
  QTest::keyClick(d.get(), Qt::Key_F3);
  EXPECT_EQ(d->status_label()->text(), "Screen 2 not captured: screen 2 has shown nothing") << "or why there is none";
  QTest::keyClick(d.get(), Qt::Key_F2);
  std::filesystem::current_path(was);
  EXPECT_TRUE(std::filesystem::exists(dir / "Capture0000.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Capture0001.jpg")) << "no second screen: no file, but its number is used";
  EXPECT_TRUE(std::filesystem::exists(dir / "Capture0002.jpg"));
  std::filesystem::remove_all(dir);
  // Frames are kept for the whole process; another test must not find this one.
  video::reset_frames();
  ovx::perf_shutdown();
}

// The performance list makes the dialog taller: it grows within the desktop, from wherever it stood.
TEST_F(MainDialogTest, TheDialogGrownByThePerformanceListStaysOnTheDesktop) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  const QRect area = d->screen()->availableGeometry();
  // The two extremes: at the top the dialog can grow downwards, at the bottom it has no room below
  // and must move up to stay inside.
  for (int y : {area.top(), area.bottom() - d->frameGeometry().height()}) {
    d->move(area.left() + 10, y);
    d->toggle_perf_monitor();
    ASSERT_TRUE(d->perf_list()->isVisible());
    EXPECT_TRUE(area.contains(d->frameGeometry())) << "from y " << y << ": " << d->frameGeometry().y() << " + "
                                                   << d->frameGeometry().height() << " in " << area.height();
    EXPECT_GT(d->perf_list()->height(), 0);
    d->toggle_perf_monitor();
    // Showing and hiding are both checked, since either changes the height and may move the
    // dialog.
    EXPECT_TRUE(area.contains(d->frameGeometry())) << "shrunk again, from y " << y;
  }
  d->close();
}

TEST_F(MainDialogTest, TheIndicatorPanelShowsTheLampsThePlatformPosts) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  // There is no panel window until the platform asks for one.
  EXPECT_EQ(d->indicator_panel(), nullptr);
  ASSERT_EQ(app_create_indicator_panel(4, 1), 1);
  for (int c = 0; c < 4; ++c) {
    // The mode holds for the cells added after it, so it is set before each add; only cell 3
    // becomes a shaded one.
    app_set_indicator_cell_mode(c == 3 ? 1 : 0);
    app_add_indicator_cell(c, 0);
  }
  // Word 1 lights its lamp. In word 3 bits 20-23 are 0xf, which gives the shaded cell the red
  // 0xf00000.
  const u32 words[4] = {0, 0xff00ff00u, 0, 0x00f00000u};
  app_set_indicator_colours(words);
  // The window is built by the dialog from what was posted, so it is waited for with the event
  // loop running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->indicator_panel() && d->indicator_panel()->isVisible(); }, kWaitMs));
  IndicatorWindow* panel = d->indicator_panel();
  EXPECT_EQ(panel->windowTitle(), "Indicator Panel");
  // Four cells in one row: 64 + 6 = 70 wide and 16 + 6 = 22 high.
  EXPECT_EQ(panel->size(), QSize(16 * 4 + 6, 16 + 6));
  // Samples the middle of a cell: past the 3-pixel border, 16 pixels a cell, 8 into it. Cell 1 is
  // read at (27, 11). The grab is made anew at each call, so a wait on it sees repaints.
  auto cell = [&](int c) { return panel->grab().toImage().pixel(3 + 16 * c + 8, 3 + 8) & 0xffffff; };
  EXPECT_TRUE(QTest::qWaitFor([&] { return cell(1) == 0xffff00u; }, kWaitMs)) << "the lit lamp";
  EXPECT_EQ(cell(0), 0x808080u);
  EXPECT_EQ(cell(3), 0xf00000u) << "a shaded lamp at its red level";
  EXPECT_EQ(panel->grab().toImage().pixel(1, 1) & 0xffffff, 0u) << "the border is black";
  const u32 later[4] = {0xff00ff00u, 0, 0, 0};
  app_set_indicator_colours(later);
  EXPECT_TRUE(QTest::qWaitFor([&] { return cell(0) == 0xffff00u && cell(1) == 0x808080u; }, kWaitMs))
      << "the 100 ms repaint shows the change";
  // Ended through shutdown() rather than by closing the window; the panel has to go on this way
  // too.
  d->shutdown();
  ASSERT_TRUE(wait_for_state(*d, State::Closed));
  EXPECT_EQ(d->indicator_panel(), nullptr) << "the panel ends with the run";
}

// A panel position saved on another desktop layout (a screen since removed, a resolution since
// lowered) must not keep the panel where nobody can see it: it opens on the desktop, as near the
// saved point as the desktop allows.
TEST_F(MainDialogTest, AnIndicatorPanelSavedOffTheDesktopOpensOnIt) {
  // The available area leaves out what the desktop keeps for itself, and the panel must fit in it.
  // The full geometry is what the saved record is filed under.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  // The two rows "just over" an edge have their saved point on the desktop, so looking at the
  // point alone would pass them. The panel is 70 pixels wide without its frame, and from right() -
  // 20 only 21 columns would show.
  const struct {
    const char* name;
    QPoint saved;
  } rows[] = {
      {"beyond the left edge", {area.left() - 3000, area.top() + 10}},
      {"beyond the right edge", {area.right() + 3000, area.top() + 10}},
      {"beyond the top edge", {area.left() + 10, area.top() - 3000}},
      {"beyond the bottom edge", {area.left() + 10, area.bottom() + 3000}},
      {"just over the right edge", {area.right() - 20, area.top() + 10}},
      {"just over the bottom edge", {area.left() + 10, area.bottom() - 5}},
      {"beyond the top-left corner", {area.left() - 500, area.top() - 500}},
      {"beyond the bottom-right corner", {area.right() + 500, area.bottom() + 500}},
  };
  on_start_ = [] { video::open_screen_window(0, "Game", 0, 0, 640, 480, {}); };
  for (const auto& row : rows) {
    QSettings stored("zv5host", "zv5host");
    // Every row starts from empty settings, as the run before it saved its own positions at its
    // end.
    stored.clear();
    // The record the host saved at the end of an earlier run on this desktop, with the panel's point.
    WndPosRecord record = wndpos_default_layout({desktop.width(), desktop.height()}, {640, 480}, 0, false, {400, 300});
    record.points[kPointIndicators][0] = row.saved.x();
    record.points[kPointIndicators][1] = row.saved.y();
    // Set after the point has been changed, so that the sum matches the record as it is stored.
    wndpos_set_sum(&record);
    stored.setValue(kWindowPositionsGroup + QString::fromStdString(wndpos_value_name(1, desktop.width(), desktop.height())),
                    QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    stored.sync();

    auto d = started_dialog();
    ASSERT_TRUE(wait_for_state(*d, State::Running)) << row.name;
    ASSERT_EQ(app_create_indicator_panel(4, 1), 1);
    app_add_indicator_cell(0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->indicator_panel() && d->indicator_panel()->isVisible(); }, kWaitMs))
        << row.name;
    // The frame is taken, not the client area: the title and borders have to be on the desktop
    // too.
    const QRect frame = d->indicator_panel()->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << row.name << ": the panel is at " << frame.x() << "," << frame.y() << " "
                                      << frame.width() << "x" << frame.height() << ", the desktop "
                                      << area.width() << "x" << area.height();
    // The run is ended within the row, because the next row starts a dialog of its own and writes
    // the settings again.
    d->shutdown();
    ASSERT_TRUE(wait_for_state(*d, State::Closed)) << row.name;
  }
}

TEST_F(MainDialogTest, FailedStartReportsAndCloses) {
  // A text from the start counts as a failure and ends up as the second part of the message.
  start_error_ = "GOS port pool creation failed";
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Closed));
  auto m = messages();
  // One message and no more: stopping the partial start must not add a report.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].second, "The game initialization failed:\nGOS port pool creation failed");
  EXPECT_EQ(stops_, 1) << "a partial start is stopped";
}

TEST_F(MainDialogTest, PanicFromAPlatformTaskClosesTheDialog) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  ASSERT_TRUE(hook_installed_) << "the dialog must hand its message box to the platform's panic";
  // Raised on a thread of its own, as a platform task would raise it. The line number passed first
  // comes out at the end of the text.
  std::thread task([] { gos::gos_panic(42, "Control/Flt/flt\nmeter out of range"); });
  // The join blocks the user-interface thread, so the report has to get through without that
  // thread's help. The dialog closes later, once the wait below runs events again.
  task.join();
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "GOS Panic");
  EXPECT_EQ(m[0].second, "Control/Flt/flt\nmeter out of range\nAt line 42");
  EXPECT_TRUE(wait_for_state(*d, State::Closed));
  EXPECT_EQ(stops_, 1);
}

TEST_F(MainDialogTest, DialogKeepsWorkingWhileThePlatformStarts) {
  // Declared before the dialog, as the hook that runs in the start refers to these three.
  Gate gate;
  std::atomic<bool> window_on_gui_thread{false};
  std::atomic<bool> ran{false};
  on_start_ = [&] {
    // A driver asks for a window while the start blocks.
    ran = app_run_on_ui_thread([&] {
      QWidget w;
      // Two checks: that the widget belongs to the application's thread, and that the code making
      // it runs there.
      window_on_gui_thread = w.thread() == QCoreApplication::instance()->thread() &&
                             QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    gate.wait();
  };
  auto d = started_dialog();
  EXPECT_EQ(d->state(), State::Starting);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, kWaitMs));
  EXPECT_TRUE(window_on_gui_thread);

  // Button 15 is found in input (4, 1) at bit 0x01, the last bit of its group, as button 7 is in
  // (4, 2).
  QTest::mouseClick(d->deck()->player_button(15), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([] { return (iom_get_input(4, 1) & 0x01) != 0; }, kWaitMs))
      << "the deck must be polled during the start";

  // Comes while the start is held at the gate. The request is remembered and carried out when the
  // start returns, so the platform is not stopped halfway.
  d->close();
  EXPECT_EQ(d->state(), State::Starting) << "a close during the start waits for it";
  EXPECT_EQ(stops_, 0);
  gate.release();
  EXPECT_TRUE(wait_for_state(*d, State::Closed));
  EXPECT_EQ(stops_, 1);
}

TEST_F(MainDialogTest, StopMayAskTheUserInterfaceForWork) {
  std::atomic<bool> served{false};
  // Called while close() occupies the user-interface thread. It can succeed only if close() goes
  // on serving such requests during the stop; otherwise the two would wait for each other.
  on_stop_ = [&] { served = app_run_on_ui_thread([] { QWidget w; }); };
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  d->close();
  EXPECT_EQ(d->state(), State::Closed);
  EXPECT_TRUE(served) << "a task ending during the stop must still get the user-interface thread";
  // Starts as true, so that the false checked below can only have come from the call.
  std::atomic<bool> after{true};
  std::thread late([&] { after = app_run_on_ui_thread([] {}); });
  // The user-interface thread is blocked in this join, so the call has to be turned down rather
  // than queued, or the test would not end.
  late.join();
  EXPECT_FALSE(after) << "after the shut-down nobody may wait for the user interface";
}

TEST_F(MainDialogTest, GameLabelsReplaceTheDefaults) {
  auto d = started_dialog();
  ASSERT_TRUE(wait_for_state(*d, State::Running));
  // Setting the texts alone is not what the test waits on: the task's relabel call tells the
  // dialog to take them over.
  for (int i = 0; i < kPlayerButtons; ++i) set_button_label(i, "Key " + std::to_string(i));
  // Overwrites the loop's text for button 6; the line break must reach the button unchanged.
  set_button_label(6, "Spin\nNow");
  std::thread task([] { app_relabel_buttons(); });
  task.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->deck()->player_button(6)->text() == "Spin\nNow"; }, kWaitMs));
  EXPECT_EQ(d->deck()->player_button(15)->text(), "Key 15");
  d->close();
}

TEST_F(MainDialogTest, QuitInTheRomPhaseEndsWithoutThePlatform) {
  config_.select_game = [](QWidget*) { return false; };
  MainDialog d(config_);
  // False, and Closed straight away: with no game there is no start to wait for.
  EXPECT_FALSE(d.start());
  EXPECT_EQ(d.state(), State::Closed);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(stops_, 0);
  // Here the dialog itself returns the memory. After a start that is left to the platform's stop,
  // and the count stays 0.
  EXPECT_EQ(releases_, 1) << "the reserved memory must be given back";
}

// The whole chain with the real platform: the deck's buttons reach the platform's key driver, and
// closing the dialog ends the platform and gives the emulated memory back.
TEST_F(MainDialogTest, RealPlatformReadsTheDeckAndEndsWithTheDialog) {
  char pattern[] = "/tmp/zv5-frontend-XXXXXX";
  // mkdtemp writes the name it chose into the pattern, which is why that is an array and not a
  // literal.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path folder = pattern;
  std::ofstream(folder / "zv5.ovx") << "OVX";
  std::ofstream(folder / "zv5.cfg") << "";
  platform::env_set_directory(folder.string());

  // Shut-down names every task thread that does not end; none may be named.
  std::string log;
  std::mutex log_mutex;
  // Task threads log too, so the text is gathered under a lock.
  base::set_log_sink([&](std::string_view text) {
    std::lock_guard lock(log_mutex);
    log += text;
  });
  PlatformSeam real = real_platform(10);
  // Start, stop and port are replaced by the real ones; the memory functions stay those of SetUp.
  // The stop keeps its wrapper so that it is still counted.
  config_.seam.start_platform = real.start_platform;
  config_.seam.stop_platform = [this, real] { ++stops_; real.stop_platform(); };
  config_.seam.install_port = real.install_port;
  {
    // The block destroys the dialog before the log is looked at, so that whatever its end writes
    // is in there.
    auto d = started_dialog();
    ASSERT_TRUE(wait_for_state(*d, State::Running));
    // The streamed part is evaluated only when the check fails, and then there is a first message
    // to show.
    EXPECT_TRUE(messages().empty()) << messages().front().second;
    EXPECT_TRUE(platform::GosIsStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->deck()->player_button(7)->text().isEmpty(); }, kWaitMs))
        << "the platform's labels (none without a game's key texts) replace the defaults";

    // Ctrl latches the button, so the key is still down whenever the driver's own scan comes
    // round.
    QTest::mouseClick(d->deck()->player_button(0), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return (gos::gos_control(gos::DEV_KEYS, 5, 0, 0) & 0x8000) != 0; }, kWaitMs))
        << "the key driver must see player key 0";
    d->close();
    EXPECT_EQ(d->state(), State::Closed);
  }
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(platform::GosIsTerminating(), 1);
  EXPECT_EQ(gos::gos_mem_blocks_in_use(), 0u);
  EXPECT_EQ(emu::get_rom_size(), 0u) << "the platform's stop must give the emulated memory back";
  // The sink refers to the local log and its mutex, so it is taken out before they go, and before
  // the log is read without the lock.
  base::set_log_sink({});
  EXPECT_EQ(log.find("did not stop"), std::string::npos) << "a task was left running:\n" << log;
  // The folder is a setting of the whole process and is about to be deleted.
  platform::env_set_directory("");
  std::filesystem::remove_all(folder);
}

// One end asked for (as SIGTERM asks) while the ROM phase has any of its windows up, or before its
// screen is up: the phase ends without a game and the dialog closes, nothing started, the memory
// given back once, no file of the browser's folder gone.
TEST_F(MainDialogTest, CloseDuringTheRomPhaseEndsAfterIt) {
  const fs::path folder = fs::temp_directory_path() / ("rom_phase_end_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The browser opens in the folder stored here, so it shows the test's copy of the game and the
  // delete case cannot reach the fixtures.
  QSettings("zv5host", "zv5host").setValue(kLastRomFolderKey, QString::fromStdString(folder.string()));
  // These three look at whichever modal window is active and give null when it is of another kind,
  // so a step can ask again and again until its window is there.
  const auto browser = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
  const auto screen = [] { return qobject_cast<RomMenuWindow*>(QApplication::activeModalWidget()); };
  const auto box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
  // Returns false on the ticks before the browser is up, and sends B while the selection screen is
  // still the active window.
  const auto open_browser = [&] {
    if (RomMenuWindow* w = screen()) {
      QTest::keyPress(w, Qt::Key_B);
      QTest::keyRelease(w, Qt::Key_B);
    }
    return browser() != nullptr;
  };
  using Step = std::function<bool()>;  // true when done
  struct Case {
    const char* name;
    // Worked through one at a time by the timer below; a step that returns false is tried again at
    // the next tick.
    std::vector<Step> steps;  // what brings the window up, once the screen is up
    bool before_the_screen = false;
  } cases[] = {
      {"before the selection screen is up", {}, true},
      {"the selection screen", {[&] { return screen() != nullptr; }}},
      {"the file browser", {open_browser}},
      {"the browser's list menu",
       {open_browser,
        [&] {
          auto* list = browser()->findChild<QAbstractItemView*>("listView");
          // Queued, so that the step returns before the menu opens. A window running an event loop
          // of its own would otherwise hold this call, and with it the timer that has to take the
          // next step.
          QMetaObject::invokeMethod(list, [list] { emit list->customContextMenuRequested(QPoint(2, 2)); },
                                    Qt::QueuedConnection);
          return true;
        },
        [] { return QApplication::activePopupWidget() != nullptr; }}},
      {"a box of the browser's own",
       {open_browser,
        [&] {
          auto* edit = browser()->findChild<QLineEdit*>("fileNameEdit");
          // No such file is in the folder, so Return makes the browser answer with a box of its
          // own.
          edit->setText("missing.000");
          QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
          return true;
        },
        [&] { return box() != nullptr; }}},
      {"Delete on a file in the browser",
       {open_browser,
        [&] {
          QFileDialog* d = browser();
          auto* list = d->findChild<QAbstractItemView*>("listView");
          for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            QModelIndex i = list->model()->index(row, 0, list->rootIndex());
            // Rows other than the game are passed over. If the game is not listed yet, the loop
            // falls through and the step is tried again.
            if (i.data().toString() != "game.000") continue;
            list->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The browser's own delete action, called by name and queued because it may put up a
            // question and wait for the answer.
            QMetaObject::invokeMethod(d, "_q_deleteCurrent", Qt::QueuedConnection);
            return true;
          }
          return false;  // the folder is read in the background
        },
        [&, since = std::make_shared<QElapsedTimer>()] {  // its question, if it has one
          if (!since->isValid()) since->start();
          // Goes on after a second even without a question. Whether the file has survived is
          // checked at the end of the case.
          return box() != nullptr || since->elapsed() > 1000;
        }}},
  };
  for (Case& c : cases) {
    // Copied afresh for each case, so that a file lost in one does not spoil the next.
    fs::copy_file(fixture_path("romset/game.000"), folder / "game.000", fs::copy_options::overwrite_existing);
    // The cases share one fixture, so its counters are set back for each.
    starts_ = 0;
    releases_ = 0;
    // Filled in once the dialog exists. The lambdas below hold a reference to the pointer and
    // first use it during start(), after that.
    MainDialog* dialog = nullptr;
    size_t done = 0;
    QElapsedTimer ended;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (ended.isValid()) return;
      // All steps done means that the window of this case is up: now the end is asked for, and the
      // stopwatch that starts here keeps later ticks from asking again.
      if (done == c.steps.size()) {
        dialog->shutdown();  // once
        ended.start();
        return;
      }
      if (c.steps[done]()) ++done;
    });
    // Runs inside d.start(), which does not return until the phase is over. The timers therefore
    // do their work from the phase's own event loops.
    config_.select_game = [&](QWidget* parent) {
      if (c.before_the_screen) {
        // Asked for before the selection screen exists, so there is no window to close and the
        // request has to be remembered.
        dialog->shutdown();
        ended.start();
      } else {
        user.start(20);
      }
      EXPECT_EQ(releases_, 0) << "the memory must not go while the ROM phase may still load into it";
      // An empty path brings up the selection screen instead of loading a file.
      return select_and_load_game("", parent) == RomPhaseResult::Loaded;
    };
    // A phase the end does not reach is ended by the test, a while later, as a user would.
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      // Ten seconds is past the five allowed below, so a phase that needed this rescue still fails
      // its case, but does not hang the run.
      if (!ended.isValid() || ended.elapsed() < 10000) return;
      // The popup goes first, as it lies over the modal window. The timer repeats, so windows
      // stacked on one another are closed in turn.
      if (QWidget* p = QApplication::activePopupWidget()) p->close();
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    });
    rescue.start(100);
    MainDialog d(config_);
    dialog = &d;
    EXPECT_FALSE(d.start()) << c.name;
    user.stop();
    rescue.stop();
    // Without this a case whose window did not come up could pass without having tested it. The
    // first case has no steps, so 0 equals 0.
    EXPECT_EQ(done, c.steps.size()) << c.name << ": the steps that bring the window up";
    // Measured from the request to just after start() has returned.
    EXPECT_TRUE(ended.isValid() && ended.elapsed() < 5000) << c.name << ": the end took " << ended.elapsed() << " ms";
    EXPECT_EQ(d.state(), State::Closed) << c.name;
    EXPECT_EQ(starts_, 0) << c.name;
    EXPECT_EQ(releases_, 1) << c.name;
    EXPECT_TRUE(fs::exists(folder / "game.000")) << c.name << ": the file went";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
  }
  fs::remove_all(folder);
}

// Any chip of a set can be chosen with the dialog's first filter, whatever its number or position.
TEST(RomDialog, FirstFilterTakesEveryChipFileAndArchive) {
  const QString filters = kRomDialogFilter;
  const QString first = filters.section(";;", 0, 0);
  // Takes what stands between the brackets of the first filter and splits it at the blanks: "Name
  // (*.a *.b)" gives "*.a" and "*.b".
  const QStringList patterns = first.section('(', 1).section(')', 0, 0).split(' ', Qt::SkipEmptyParts);
  const struct {
    const char* name;
    bool shown;
  } cases[] = {{"game.000", true},  {"game.001", true},  {"GAME.013", true},    {"game.u86", true},
               {"game.u73", true},  {"GAME.U71", true},  {"game.zip", true},    {"GAME.ZIP", true},
               {"game.bi1", false}, {"notes.txt", false}, {"game.0001", false}};
  // QDir::match ignores case, which the names in capitals depend on. "game.0001" has one digit too
  // many and must not match.
  for (const auto& c : cases) EXPECT_EQ(QDir::match(patterns, c.name), c.shown) << c.name << " in " << first.toStdString();
  EXPECT_TRUE(filters.contains("(*)")) << "merged images need the filter of every file";
}

TEST_F(MainDialogTest, RomGivenOnTheCommandLineThatDoesNotLoadIsReported) {
  // Failed, as distinct from Loaded: the caller can tell that a path was given and did not load.
  EXPECT_EQ(select_and_load_game(fixture_path("romset/missing.000"), nullptr), RomPhaseResult::Failed);
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  std::string error;
  // Loads the same path directly to get the loader's own words; the message shown must be exactly
  // that text, and must name the file.
  EXPECT_FALSE(emu::load_game_path(fixture_path("romset/missing.000"), &error));
  EXPECT_EQ(m[0].second, error);
  EXPECT_NE(m[0].second.find("missing.000"), std::string::npos) << m[0].second;
}

}  // namespace
