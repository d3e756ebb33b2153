// The main dialog: runs the host's start-up (emulated memory, ROM phase, deck, timers, platform
// start) and its shut-down, and turns platform events into work on the user-interface thread.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frontend/perf_view.h"
#include "frontend/platform_seam.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace frontend {

class DeckWidget;
class IndicatorWindow;
class TouchWindow;
struct EventRelay;

struct MainDialogConfig {
  std::string ini_path;
  std::string driver = "OPENGL";
  int screens = 0;
  PlatformSeam seam = stand_in_platform();
  // The ROM phase: chooses a game and loads it into the emulated memory; false when the user quits.
  std::function<bool(QWidget* parent)> select_game;
};

constexpr int kPollMs = 100;
// The touch window's size in the dialog: the touch screen's shape, a quarter of its size.
constexpr int kTouchAreaWidth = 160, kTouchAreaHeight = 120;
// The settings group of the window positions (one value per screen count and desktop size).
inline constexpr char kWindowPositionsGroup[] = "WindowPositions/";
constexpr int kSecondMs = 1000;
constexpr int kRomEndRetryMs = 50;

class MainDialog : public QDialog {
  Q_OBJECT
 public:
  enum class State { NotStarted, RomPhase, Starting, Running, ShuttingDown, Closed };

  explicit MainDialog(MainDialogConfig config, QWidget* parent = nullptr);
  ~MainDialog() override;

  // Runs the start-up; the platform start goes on on a worker thread and platformStarted reports its
  // end. False when the ROM phase ended without a game or the desktop is too small (the dialog is
  // then closed).
  bool start();
  // What the program ends with once the dialog has closed: 1 when it refused to start on a desktop
  // too small for it, else 0.
  int exit_code() const { return exit_code_; }
  State state() const { return state_; }
  DeckWidget* deck() const { return deck_; }
  // The status line under the deck: the start, and what became of the last screen capture.
  QLabel* status_label() const { return status_; }
  // The "Indicator Panel" window, null until the platform creates the panel.
  IndicatorWindow* indicator_panel() const { return indicator_; }
  // The performance monitor (the dialog's lower part) and its list as shown.
  bool perf_monitor_shown() const { return perf_shown_; }
  QTableWidget* perf_list() const { return perf_list_; }
  void toggle_perf_monitor();
  void reset_perf_timers() { perf_.reset_timers(); }
  bool narrow() const { return narrow_; }
  // The touch window (null while its check box is off) and its caption.
  TouchWindow* touch_window() const { return touch_window_; }
  QLabel* touch_caption() const { return touch_label_; }
  QCheckBox* touch_box() const { return touch_box_; }
  void show_touch_window(bool on);

 signals:
  void platformStarted(const QString& error);
  void secondTick();  // the one-second timer
  void closed();      // shut-down has finished

 public slots:
  // The one shut-down, reached by the close box, Escape, a close request of the platform and a
  // failed start. Asked for during the platform start it waits for the start to end.
  void shutdown();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void reject() override { shutdown(); }
  void accept() override {}  // Enter never closes the dialog

 private:
  void on_platform_started(const std::string& error);
  void on_platform_event(int code, uintptr_t value);
  void indicator_event(int code, uintptr_t value);
  void stop_platform();
  void end_run();
  void build_perf_monitor(QVBoxLayout* layout);
  void build_touch_window(QVBoxLayout* layout);
  void update_perf_values();
  void apply_width();
  // F2, F3 (capture a screen) and F4 (narrow or wide dialog); the keys go on to the deck as well.
  void tool_key(const QKeyEvent* key);

  MainDialogConfig config_;
  State state_ = State::NotStarted;
  DeckWidget* deck_;
  QLabel* status_;
  QProgressBar* progress_;
  QTimer* poll_timer_;
  QTimer* second_timer_;
  QTimer* rom_end_timer_;  // an end asked for in the ROM phase, closing what comes up
  std::shared_ptr<EventRelay> relay_;
  std::thread start_thread_;
  bool memory_reserved_ = false;
  bool platform_called_ = false;
  bool platform_stopped_ = false;
  bool close_pending_ = false;
  int exit_code_ = 0;
  bool narrow_ = true;
  QCheckBox* touch_box_ = nullptr;
  QLabel* touch_label_ = nullptr;
  QWidget* touch_area_ = nullptr;
  TouchWindow* touch_window_ = nullptr;
  bool perf_shown_ = false;
  PerfView perf_;
  CaptureNames captures_{"."};
  QPushButton* perf_button_ = nullptr;
  QPushButton* perf_reset_ = nullptr;
  QTableWidget* perf_list_ = nullptr;
  IndicatorWindow* indicator_ = nullptr;
};

}  // namespace frontend
