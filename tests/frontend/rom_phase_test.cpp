// The ROM phase in its window on the offscreen platform: keys typed into the selection screen load
// the database record, Escape, the close box and the main dialog's shut-down end it without a game,
// B opens the file dialog, and the settings give the key and the folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "emu/fixtures.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "frontend/color_button.h"
#include "frontend/deck_widget.h"
#include "frontend/gui.h"
#include "frontend/main_dialog.h"
#include "frontend/rom_menu_window.h"
#include "frontend/rom_phase.h"
#include "platform_drivers/wait.h"
#include "rommenu/rom_menu.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libSDL2\nleak:libasound\n"; }

using namespace frontend;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = kPatienceMs;

class RomPhase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Settings and data folders of this test only.
    static std::string home = fs::temp_directory_path() / ("rom_phase_home_" + std::to_string(getpid()));
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "frontend_rom_phase_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    emu::reserve_emulated_memory();
    old_cwd_ = fs::current_path();
    romset_ = fs::absolute(fixture_path("romset/game.000"));
    database_ = fs::absolute(fixture_path("romdb/gamedb00.bin"));
    tmp_ = fs::temp_directory_path() / ("rom_phase_test_" + std::to_string(getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    fs::current_path(tmp_);
    QSettings("zv5host", "zv5host").clear();
    previous_sink_ = base::set_log_sink([](std::string_view) {});
    set_message_handler([this](const std::string& title, const std::string& text) { messages_.push_back(text); });
  }
  void TearDown() override {
    set_message_handler(nullptr);
    base::set_log_sink(previous_sink_);
    fs::current_path(old_cwd_);
    fs::remove_all(tmp_);
    emu::free_emulated_memory();
  }

  // Runs `steps` once the selection screen is up (a step may wait), then the phase to its end.
  RomPhaseResult run_phase(std::function<void(RomMenuWindow*)> steps) {
    QTimer::singleShot(0, [steps] {
      auto* w = qobject_cast<RomMenuWindow*>(QApplication::activeModalWidget());
      ASSERT_TRUE(w) << "the selection screen is the modal window";
      // Activation clears the screen's key tables: keys count once the window has the focus.
      EXPECT_TRUE(QTest::qWaitForWindowActive(w));
      steps(w);
      // A step that failed must not leave the phase running.
      if (QApplication::activeModalWidget() == w) w->close();
    });
    return select_and_load_game("", nullptr);
  }

  // A key held for a few frames, as a hand presses it.
  static void type(QWidget* w, Qt::Key key) {
    QTest::keyPress(w, key);
    QTest::qWait(60);
    QTest::keyRelease(w, key);
  }

  std::vector<u8> image_of_romset() {
    {
    std::string load_error;
    EXPECT_TRUE(emu::load_game_path(romset_.string(), &load_error)) << load_error;
  }
    std::vector<u8> image(emu::rom_image_pointer(), emu::rom_image_pointer() + emu::get_rom_size());
    std::memset(emu::rom_image_pointer(), 0, emu::ROM_IMAGE_RESERVE);
    emu::set_rom_size(0);
    return image;
  }

  fs::path old_cwd_, tmp_, romset_, database_;
  base::LogSink previous_sink_;
  std::vector<std::string> messages_;
};

TEST_F(RomPhase, EnterOnTheListedRecordLoadsItsGame) {
  std::vector<u8> expected = image_of_romset();
  fs::copy_file(database_, tmp_ / "gamedb00.bin");
  QString title;
  RomPhaseResult result = run_phase([&](RomMenuWindow* w) {
    EXPECT_TRUE(QTest::qWaitFor([] { return rommenu::rom_menu_texts().size() > 1; }, kWaitMs));
    title = w->windowTitle();
    EXPECT_EQ(rommenu::rom_menu_texts()[0].text, "1 ROMs available");
    type(w, Qt::Key_Down);  // nothing below the only record
    type(w, Qt::Key_Return);
  });
  EXPECT_EQ(result, RomPhaseResult::Loaded);
  EXPECT_EQ(title, "ROM Selection");
  EXPECT_EQ(emu::get_game_name(), "Front-end game") << "the game windows' titles name the record's game";
  ASSERT_EQ(emu::get_rom_size(), expected.size());
  EXPECT_EQ(std::memcmp(emu::rom_image_pointer(), expected.data(), expected.size()), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the window is gone";
  EXPECT_EQ(emu::rom_db_count(), 0) << "the list is freed";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RomPhase, EscapeAndTheCloseBoxQuitWithoutAGame) {
  fs::copy_file(database_, tmp_ / "gamedb00.bin");
  EXPECT_EQ(run_phase([](RomMenuWindow* w) { type(w, Qt::Key_Escape); }), RomPhaseResult::Quit);
  EXPECT_EQ(run_phase([](RomMenuWindow* w) { w->close(); }), RomPhaseResult::Quit);
  EXPECT_EQ(emu::get_rom_size(), 0u) << "nothing loaded";
}

TEST_F(RomPhase, BOpensTheFileDialogAndACancelKeepsTheScreen) {
  bool dialog_seen = false;
  // The dialog runs its own loop inside the screen's frame: a timer cancels it from there.
  QTimer canceller;
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialog_seen = true;
      dialog->reject();
    }
  });
  canceller.start(10);
  RomPhaseResult result = run_phase([&](RomMenuWindow* w) {
    EXPECT_EQ(w->windowTitle(), "ZV5 Emulator") << "no records";
    type(w, Qt::Key_B);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_seen && QApplication::activeModalWidget() == w; }, kWaitMs));
    EXPECT_EQ(rommenu::rom_menu_result(), rommenu::kChoosing);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    type(w, Qt::Key_Escape);
  });
  EXPECT_TRUE(dialog_seen);
  EXPECT_EQ(result, RomPhaseResult::Quit);
}

// The screen's close box while the file dialog, its list's menu or a box of its own is up: what is
// up closes (a box with its Escape key's answer) and the phase ends without a game at once.
TEST_F(RomPhase, TheCloseBoxQuitsWhateverIsUp) {
  const auto browser = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
  struct Case {
    const char* name;
    std::function<bool()> bring_up;  // true once the window is up
  } cases[] = {
      {"the file dialog", [] { return true; }},
      {"its list's menu",
       [&] {
         if (QApplication::activePopupWidget()) return true;
         auto* list = browser()->findChild<QAbstractItemView*>("listView");
         QMetaObject::invokeMethod(list, [list] { emit list->customContextMenuRequested(QPoint(2, 2)); }, Qt::QueuedConnection);
         return false;
       }},
      {"a box of its own",
       [&] {
         if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return true;
         if (!browser()) return false;
         auto* edit = browser()->findChild<QLineEdit*>("fileNameEdit");
         edit->setText("missing.000");
         QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
         return false;
       }},
  };
  for (const Case& c : cases) {
    // The dialog and what it opens run loops of their own inside the screen's frame: the steps run
    // from a timer, each once the one before has been done.
    QElapsedTimer closed;
    int step = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      RomMenuWindow* w = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<RomMenuWindow*>(top); menu && menu->isVisible()) w = menu;
      if (!w) return;
      if (step == 0 && !browser()) {
        QTest::keyPress(w, Qt::Key_B);
        QTest::keyRelease(w, Qt::Key_B);
      } else if (step == 0) {
        step = 1;
      } else if (step == 1 && c.bring_up()) {
        step = 2;
        closed.start();
        w->close();
      } else if (step == 2 && closed.elapsed() > 10000) {
        // A phase the close did not end is ended by the test, as a user would.
        if (QWidget* p = QApplication::activePopupWidget()) p->close();
        if (QWidget* m = QApplication::activeModalWidget(); m && m != w) m->close();
      }
    });
    user.start(50);
    RomPhaseResult result = select_and_load_game("", nullptr);
    user.stop();
    EXPECT_EQ(step, 2) << c.name;
    EXPECT_EQ(result, RomPhaseResult::Quit) << c.name;
    EXPECT_LT(closed.elapsed(), 5000) << c.name << ": the phase ended only when the test closed what was up";
  }
}

TEST_F(RomPhase, TheFileDialogOpensInTheLastFolderUsedElseTheHome) {
  // First browse: the home folder; the set chosen there loads and its folder is remembered.
  QString opened_in;
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      opened_in = dialog->directory().absolutePath();
      dialog->selectFile(QString::fromStdString(romset_.string()));
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  chooser.start(10);
  RomPhaseResult result = run_phase([&](RomMenuWindow* w) {
    type(w, Qt::Key_B);
    EXPECT_TRUE(QTest::qWaitFor([] { return rommenu::rom_menu_result() != rommenu::kChoosing; }, kWaitMs));
  });
  chooser.stop();
  EXPECT_EQ(result, RomPhaseResult::Loaded);
  EXPECT_EQ(opened_in, QDir(QDir::homePath()).absolutePath());
  QString folder = QString::fromStdString(romset_.parent_path().string());
  EXPECT_EQ(QSettings("zv5host", "zv5host").value(kLastRomFolderKey).toString(), folder);

  // Next browse: that folder; a cancel keeps it.
  opened_in.clear();
  QTimer canceller;
  QObject::connect(&canceller, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      opened_in = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  canceller.start(10);
  run_phase([&](RomMenuWindow* w) {
    type(w, Qt::Key_B);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened_in.isEmpty() && QApplication::activeModalWidget() == w; }, kWaitMs));
    type(w, Qt::Key_Escape);
  });
  EXPECT_EQ(opened_in, folder);

  // A remembered folder that has gone: the home again.
  QSettings("zv5host", "zv5host").setValue(kLastRomFolderKey, QString::fromStdString((tmp_ / "gone").string()));
  EXPECT_EQ(browse_start_folder(), QDir::homePath());
}

TEST_F(RomPhase, TheMainDialogsShutDownEndsThePhaseWithNothingHalfLoaded) {
  fs::copy_file(database_, tmp_ / "gamedb00.bin");
  MainDialogConfig config;
  int starts = 0, releases = 0;
  PlatformSeam stand_in = stand_in_platform();
  config.seam.reserve_memory = [] {};
  config.seam.release_memory = [&] { ++releases; };
  config.seam.start_platform = [&](const std::string&, const std::string&) {
    ++starts;
    return std::string();
  };
  config.select_game = [](QWidget* parent) { return select_and_load_game("", parent) == RomPhaseResult::Loaded; };
  MainDialog dialog(config);
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<RomMenuWindow*>(QApplication::activeModalWidget()); },
                                kWaitMs));
    dialog.shutdown();  // as SIGTERM does
  });
  EXPECT_FALSE(dialog.start());
  EXPECT_EQ(dialog.state(), MainDialog::State::Closed);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(emu::get_rom_size(), 0u);
}

TEST_F(RomPhase, SettingsGiveTheKeyAndTheFolders) {
  emu::RomDbSettings defaults = rom_db_settings();
  EXPECT_EQ(defaults.folders.front(), std::string(getenv("XDG_DATA_HOME")) + "/zv5host/roms");
  // The file as a user writes it.
  std::string file = QSettings("zv5host", "zv5host").fileName().toStdString();
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "[RomDatabases]\nFolders=/srv/roms, /mnt/*\nKey=00112233445566778899AABBCCDDEEFF\n";
  emu::RomDbSettings s = rom_db_settings();
  EXPECT_EQ(s.key[0], 0x00);
  EXPECT_EQ(s.key[15], 0xFF);
  EXPECT_EQ(s.folders, (std::vector<std::string>{"/srv/roms", "/mnt/*"}));
  EXPECT_TRUE(messages_.empty());

  std::ofstream(file) << "[RomDatabases]\nFolders=/srv/roms\nKey=not a key\n";
  s = rom_db_settings();
  EXPECT_EQ(s.key, defaults.key);
  EXPECT_EQ(s.folders, (std::vector<std::string>{"/srv/roms"})) << "one folder";
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("32 hexadecimal digits"), std::string::npos);
}

TEST_F(RomPhase, ChoosingTheSampleGamesRecordStartsTheGame) {
#if defined(MACHINE_DB) && defined(ZV5MACHINE_PATH)
  // The machine folder as scripts/run.sh prepares it, with the build's database of the sample game.
  {
    std::string load_error;
    ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.000", &load_error)) << load_error;
  }
  std::vector<u8> expected(emu::rom_image_pointer(), emu::rom_image_pointer() + emu::get_rom_size());
  emu::free_emulated_memory();
  std::string command = std::string(ZV5MACHINE_PATH) + " " + tmp_.string() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::copy_file(MACHINE_DB, tmp_ / "gamedb00.bin");

  MainDialogConfig config;
  config.ini_path = "./game.ini";
  config.seam = real_platform(10);
  std::vector<u8> loaded;  // the image as the ROM phase left it (the platform's start patches it)
  config.select_game = [&](QWidget* parent) {
    if (select_and_load_game("", parent) != RomPhaseResult::Loaded) return false;
    loaded.assign(emu::rom_image_pointer(), emu::rom_image_pointer() + emu::get_rom_size());
    return true;
  };
  MainDialog dialog(config);
  QSignalSpy started(&dialog, &MainDialog::platformStarted);
  std::string listed;
  QTimer::singleShot(0, [&] {
    auto* w = qobject_cast<RomMenuWindow*>(QApplication::activeModalWidget());
    ASSERT_TRUE(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    listed = emu::rom_db_record(0) ? emu::rom_db_record(0)->header.list_text : "";
    type(w, Qt::Key_Return);
  });
  ASSERT_TRUE(dialog.start());
  EXPECT_EQ(listed, "ZV5 sample game");
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() == 1; }, kWaitMs));
  EXPECT_EQ(started.at(0).at(0).toString(), "") << "the platform started the chosen game";
  EXPECT_EQ(dialog.state(), MainDialog::State::Running);
  EXPECT_TRUE(loaded == expected) << "the enciphered record deciphers to the game's image";
  // The game labels the buttons it uses through its key texts; the others stay blank. Each button
  // shows its key.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.deck()->player_button(0)->text() == "Start"; }, kWaitMs));
  EXPECT_EQ(dialog.deck()->player_button(1)->text(), "Collect");
  EXPECT_EQ(dialog.deck()->player_button(2)->text(), "Info");
  EXPECT_EQ(dialog.deck()->player_button(3)->text(), "Game\nRules");
  EXPECT_EQ(dialog.deck()->player_button(4)->text(), "") << "a button the game does not use";
  EXPECT_EQ(dialog.deck()->player_button(0)->keyHint(), "Q");
  bool titled = false;
  for (QWidget* w : QApplication::topLevelWidgets()) titled |= w->windowTitle().startsWith("ZV5 sample game");
  EXPECT_TRUE(titled) << "the game window is named for the record's game";
  dialog.shutdown();
  EXPECT_EQ(dialog.state(), MainDialog::State::Closed);
  emu::reserve_emulated_memory();  // what TearDown gives back
#else
  GTEST_SKIP() << "the sample game is not built (no SH-4 compiler)";
#endif
}

TEST(RomMenuKeys, ToolkitKeysMapToTheScreensCodes) {
  EXPECT_EQ(menu_key_of(Qt::Key_Return), rommenu::kKeyReturn);
  EXPECT_EQ(menu_key_of(Qt::Key_Enter), rommenu::kKeyReturn);
  EXPECT_EQ(menu_key_of(Qt::Key_PageUp), rommenu::kKeyPageUp);
  EXPECT_EQ(menu_key_of(Qt::Key_PageDown), rommenu::kKeyPageDown);
  EXPECT_EQ(menu_key_of(Qt::Key_B), rommenu::kKeyB);
  EXPECT_EQ(menu_key_of(Qt::Key_F1), -1);
}

}  // namespace
