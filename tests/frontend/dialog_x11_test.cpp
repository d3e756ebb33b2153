// The main dialog on an X server of the test's own (Xvfb), running the sample game on a machine
// folder as scripts/run.sh makes it: clicks of the deck's coin button and taps on Enter reach the
// machine's simulated coin acceptor, and a restart with the deck's audit key off (as every start has
// it) ends the audit mode that the machine's static RAM kept from a run ended with the key on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/log.h"
#include "control/control.h"
#include "emu/rom_loader.h"
#include "frontend/color_button.h"
#include "frontend/deck_widget.h"
#include "frontend/gui.h"
#include "frontend/main_dialog.h"
#include "frontend/rom_phase.h"
#include "frontend/x_server.h"
#include "platform/frontend_services.h"
#include "platform_drivers/wait.h"

// Qt and libxcb are not built for ThreadSanitizer: only the host's own code is checked here.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libSDL2\nleak:libasound\n"; }

namespace {

namespace fs = std::filesystem;
using namespace frontend;
using State = MainDialog::State;

constexpr int kAuditKeyBox = 1010, kCoinButton = 1015;
constexpr int kAuditModeFault = 28;

xtest::XServer g_x;

class DialogOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(SAMPLE_ZIP) && defined(ZV5MACHINE_PATH)
    if (!xtest::have("Xvfb") || QApplication::instance()) return;
    if (!g_x.start()) return;
    setenv("DISPLAY", g_x.display.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("XDG_CONFIG_HOME", (home() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    static int argc = 1;
    static char arg0[] = "frontend_x11_tests";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
#endif
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(home(), ec);
  }
  // The settings and data folders of this test only.
  static fs::path home() { return fs::temp_directory_path() / ("dialog_x11_home_" + std::to_string(getpid())); }

  void SetUp() override {
#if defined(SAMPLE_ZIP) && defined(ZV5MACHINE_PATH)
    if (!QApplication::instance() || QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no Xvfb";
    old_cwd_ = fs::current_path();
    folder_ = fs::temp_directory_path() / ("dialog_x11_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The machine folder as scripts/run.sh prepares it: a simulated coin acceptor, one coin a game.
    const std::string command = std::string(ZV5MACHINE_PATH) + " " + folder_.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::current_path(folder_);
    QSettings("zv5host", "zv5host").clear();
    set_message_handler([this](const std::string&, const std::string& text) { messages_.push_back(text); });
    previous_sink_ = base::set_log_sink([](std::string_view) {});
#else
    GTEST_SKIP() << "the sample game is not built (no SH-4 compiler)";
#endif
  }

  void TearDown() override {
    if (folder_.empty()) return;
    dialog_.reset();
    set_message_handler(nullptr);
    base::set_log_sink(previous_sink_);
    fs::current_path(old_cwd_);
    fs::remove_all(folder_);
  }

  // The dialog on the sample game, started and the machine idle. False when it did not come up.
  bool start_dialog() {
#if defined(SAMPLE_ZIP)
    MainDialogConfig config;
    config.ini_path = "./game.ini";
    config.driver = "SOFTWARE";
    config.seam = real_platform(10);
    config.select_game = [](QWidget* parent) {
      return select_and_load_game(SAMPLE_ZIP, parent) == RomPhaseResult::Loaded;
    };
    dialog_ = std::make_unique<MainDialog>(std::move(config));
    if (!dialog_->start()) return false;
    if (!QTest::qWaitFor([&] { return dialog_->state() == State::Running; }, kPatienceMs)) return false;
    return serve_until([] { return control::mmc_wait_parked(50); });
#else
    return false;
#endif
  }

  // Ends the run as the close box does.
  void close_dialog() {
    dialog_->close();
    EXPECT_EQ(dialog_->state(), State::Closed);
    dialog_.reset();
  }

  // Waits for pred, serving the user interface meanwhile (its timers poll the deck).
  template <class Pred>
  static bool serve_until(Pred pred) {
    return QTest::qWaitFor(pred, kPatienceMs);
  }

  // Every coin the deck handed to the coin acceptor has been read and the machine has handled it.
  static bool coins_settled() {
    return serve_until([] { return iom_coin_clicks_owed() == 0 && control::mmc_wait_parked(50); });
  }

  fs::path old_cwd_, folder_;
  std::unique_ptr<MainDialog> dialog_;
  std::vector<std::string> messages_;
  base::LogSink previous_sink_;
};

// A click is one coin however long the button is held (held over a 100 ms poll or not), and so is a
// tap on Enter; the coin acceptor reads its key every 200 ms and credits a coin at each read that
// finds it down.
TEST_F(DialogOnX11, EveryClickOfTheCoinButtonAndEveryTapOnEnterIsOneCoin) {
  ASSERT_TRUE(start_dialog()) << (messages_.empty() ? "" : messages_.back());
  ColorButton* coin = dialog_->deck()->button_of(kCoinButton);
  ASSERT_NE(coin, nullptr);
  const u32 per_coin = control::acc_get_cents_per_token();
  ASSERT_GT(per_coin, 0u);
  const struct {
    const char* name;
    bool enter;
    int hold_ms;
  } cases[] = {
      {"clicks of 20 ms", false, 20},  {"clicks of 80 ms", false, 80},  {"clicks of 150 ms", false, 150},
      {"taps on Enter of 20 ms", true, 20}, {"taps on Enter of 80 ms", true, 80}, {"taps on Enter of 150 ms", true, 150},
  };
  constexpr int kTimes = 5;
  for (const auto& c : cases) {
    const u32 credit = control::acc_meter(control::M_CREDIT);
    for (int n = 0; n < kTimes; ++n) {
      if (c.enter) QTest::keyPress(dialog_.get(), Qt::Key_Return);
      else QTest::mousePress(coin, Qt::LeftButton);
      QTest::qWait(c.hold_ms);
      if (c.enter) QTest::keyRelease(dialog_.get(), Qt::Key_Return);
      else QTest::mouseRelease(coin, Qt::LeftButton);
      // The next click once this one's coin is in.
      ASSERT_TRUE(serve_until([&] { return control::acc_meter(control::M_CREDIT) >= credit + (n + 1) * per_coin; }))
          << c.name << ": click " << n + 1 << " gave no coin";
    }
    ASSERT_TRUE(coins_settled()) << c.name;
    EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit + kTimes * per_coin)
        << c.name << ": " << kTimes << " clicks, " << (control::acc_meter(control::M_CREDIT) - credit) / per_coin
        << " coins";
  }
  close_dialog();
}

// The audit key ticked, the machine enters audit mode and keeps it in its static RAM; the host is
// closed and started again, and the deck starts with the key unticked, as always. The machine
// follows its key switches: audit mode ends, and the machine plays.
TEST_F(DialogOnX11, ARestartWithTheAuditKeyOffEndsTheAuditModeTheLastRunKept) {
  ASSERT_TRUE(start_dialog()) << (messages_.empty() ? "" : messages_.back());
  QCheckBox* audit = dialog_->deck()->check_box(kAuditKeyBox);
  ASSERT_NE(audit, nullptr);
  audit->setChecked(true);
  ASSERT_TRUE(serve_until([] { return control::flt_is_active(kAuditModeFault); })) << "audit mode";
  close_dialog();

  ASSERT_TRUE(start_dialog()) << (messages_.empty() ? "" : messages_.back());
  EXPECT_FALSE(dialog_->deck()->check_box(kAuditKeyBox)->isChecked());
  EXPECT_TRUE(serve_until([] { return !control::flt_is_active(kAuditModeFault) && control::mmc_wait_idle(50); }))
      << "the machine is still in audit mode";
  // And it plays: a coin, then Start (the sample game's Q).
  const u32 games = control::acc_meter(control::M_GAMES_PLAYED);
  QTest::mouseClick(dialog_->deck()->button_of(kCoinButton), Qt::LeftButton);
  ASSERT_TRUE(serve_until([] { return control::acc_meter(control::M_CREDIT) > 0; })) << "no coin was taken";
  QTest::keyClick(dialog_.get(), Qt::Key_Q);
  EXPECT_TRUE(serve_until([&] { return control::acc_meter(control::M_GAMES_PLAYED) > games; })) << "Start plays a game";
  close_dialog();
}

}  // namespace
