#include "frontend/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QMoveEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <mutex>

#include "base/thread_name.h"
#include "frontend/close_box.h"
#include "frontend/deck_widget.h"
#include "frontend/game_windows.h"
#include "frontend/gui.h"
#include "frontend/indicator_window.h"
#include "frontend/touch_window.h"
#include "frontend/window_placement.h"
#include "ovx/scene/dm.h"
#include "platform/frontend_services.h"

namespace frontend {
namespace {

const QEvent::Type kPlatformEventType = QEvent::Type(QEvent::registerEventType());

class PlatformEventQ : public QEvent {
 public:
  PlatformEventQ(int code, uintptr_t value) : QEvent(kPlatformEventType), code(code), value(value) {}
  int code;
  uintptr_t value;
};

// Window positions live in the host's settings, one record per screen count and desktop size.
WndPosHost placement_host() {
  WndPosHost host;
  host.desktop = [] {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? WndSize{screen->geometry().width(), screen->geometry().height()} : WndSize{};
  };
  host.load = [](const std::string& name) -> std::optional<WndPosBytes> {
    QByteArray value = QSettings("zv5host", "zv5host").value(kWindowPositionsGroup + QString::fromStdString(name)).toByteArray();
    if (value.size() != qsizetype(sizeof(WndPosBytes))) return std::nullopt;
    WndPosBytes bytes;
    std::memcpy(bytes.data(), value.constData(), bytes.size());
    return bytes;
  };
  host.save = [](const std::string& name, const WndPosBytes& bytes) {
    QSettings stored("zv5host", "zv5host");
    stored.setValue(kWindowPositionsGroup + QString::fromStdString(name),
                    QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    stored.sync();
    return stored.status() == QSettings::NoError;
  };
  return host;
}

}  // namespace

// Platform tasks post through this; the dialog detaches it before it goes, so a post can never reach
// a destroyed dialog.
struct EventRelay {
  std::mutex mutex;
  QObject* target = nullptr;
  bool post(int code, uintptr_t value) {
    std::lock_guard lock(mutex);
    if (!target) return false;
    QCoreApplication::postEvent(target, new PlatformEventQ(code, value));
    return true;
  }
  void detach() {
    std::lock_guard lock(mutex);
    target = nullptr;
  }
};

MainDialog::MainDialog(MainDialogConfig config, QWidget* parent)
    : QDialog(parent), config_(std::move(config)), relay_(std::make_shared<EventRelay>()) {
  setWindowTitle(kAppTitle);
  auto* layout = new QVBoxLayout(this);
  deck_ = new DeckWidget(this);
  layout->addWidget(deck_);
  auto* status_row = new QHBoxLayout;
  status_ = new QLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);  // busy: the platform start reports no steps
  progress_->setTextVisible(false);
  status_row->addWidget(status_, 1);
  status_row->addWidget(progress_, 1);
  layout->addLayout(status_row);
  status_->hide();
  progress_->hide();
  build_touch_window(layout);
  build_perf_monitor(layout);

  poll_timer_ = new QTimer(this);
  poll_timer_->setInterval(kPollMs);
  connect(poll_timer_, &QTimer::timeout, deck_, &DeckWidget::poll);
  connect(poll_timer_, &QTimer::timeout, this, [this] {
    if (indicator_) indicator_->repaint_if_dirty();
  });
  rom_end_timer_ = new QTimer(this);
  rom_end_timer_->setInterval(kRomEndRetryMs);
  connect(rom_end_timer_, &QTimer::timeout, this, [] { close_whatever_is_up(); });
  second_timer_ = new QTimer(this);
  second_timer_->setInterval(kSecondMs);
  connect(second_timer_, &QTimer::timeout, this, &MainDialog::secondTick);
  connect(second_timer_, &QTimer::timeout, this, &MainDialog::update_perf_values);

  relay_->target = this;
  GameWindowHooks hooks;
  hooks.close_requested = [self = QPointer<MainDialog>(this)] {
    if (self) self->shutdown();
  };
  hooks.place = [two = config_.screens == 2](int screen, const QSize& outer, int caption, const QPoint&) {
    if (screen == 0) wndpos_init(outer.width(), outer.height(), caption, two);
    std::array<int, 2> p = wndpos_get(screen == 0 ? kPointScreen1 : kPointScreen2);
    return QPoint(p[0], p[1]);
  };
  hooks.moved = [](int screen, const QPoint& p) { wndpos_set(screen == 0 ? kPointScreen1 : kPointScreen2, p.x(), p.y()); };
  install_game_windows(std::move(hooks));
  qApp->installEventFilter(this);
  pass_close_box_through_boxes(this);
}

MainDialog::~MainDialog() {
  // The touch window tells this dialog when it goes: before the dialog is only a widget.
  delete touch_window_;
  touch_window_ = nullptr;
  qApp->removeEventFilter(this);
  relay_->detach();
  if (start_thread_.joinable()) start_thread_.join();
  // Nobody may wait for this thread from now on: it is busy here.
  set_gui_serving(false);
  close_game_windows();
  // A dialog torn down without its shut-down still ends the platform it started.
  if (platform_called_ && !platform_stopped_) {
    platform_stopped_ = true;
    if (config_.seam.stop_platform) config_.seam.stop_platform();
  } else if (memory_reserved_ && !platform_called_ && config_.seam.release_memory) {
    config_.seam.release_memory();
  }
}

bool MainDialog::start() {
  if (state_ != State::NotStarted) return false;
  state_ = State::RomPhase;
  if (config_.seam.reserve_memory) config_.seam.reserve_memory();
  memory_reserved_ = true;
  narrow_ = true;
  bool loaded = config_.select_game && config_.select_game(this);
  rom_end_timer_->stop();
  if (!loaded || close_pending_) {
    end_run();
    return false;
  }

  wndpos_start(placement_host());
  const QSize hint = sizeHint();
  set_gui_serving(true);
  // The desktop's check; the size the layout uses is set again below, once the dialog is laid out.
  if (wndpos_set_dialog_size(hint.width(), hint.height() + style()->pixelMetric(QStyle::PM_TitleBarHeight)) == 1) {
    // Still the ROM phase's state: a shut-down asked for meanwhile closes the box.
    show_message(kAppTitle, "This application requires at least 800x600 screen resolution\n"
                            "Please change the resolution and start again.");
    exit_code_ = 1;
    end_run();
    return false;
  }
  move(0, 480);
  show();
  touch_box_->setChecked(true);  // the touch screen is there from the start
  apply_width();
  // The default layout places the dialog by the size it runs at: narrow, with the touch window open,
  // and with its caption (which a window manager may not have added yet).
  const QSize decoration = frameGeometry().size() - size();
  const int caption = decoration.height() > 0 ? decoration.height() : style()->pixelMetric(QStyle::PM_TitleBarHeight);
  wndpos_set_dialog_size(width() + decoration.width(), height() + caption);
  keep_on_screen(this, false);

  deck_->poll();
  poll_timer_->start();
  second_timer_->start();
  // The optional test library is not loaded by this host.

  state_ = State::Starting;
  status_->setText("Starting the game…");
  status_->show();
  progress_->show();
  if (config_.seam.install_port) {
    config_.seam.install_port({.post_event = [relay = relay_](int code, uintptr_t value) { return relay->post(code, value); },
                               .run_on_ui_thread = run_on_gui_thread,
                               .show_panic = show_message});
  }
  platform_called_ = true;
  start_thread_ = std::thread([this] {
    base::set_thread_name("machine start");
    std::string error = config_.seam.start_platform ? config_.seam.start_platform(config_.ini_path, config_.driver)
                                                    : std::string();
    QMetaObject::invokeMethod(this, [this, error] { on_platform_started(error); }, Qt::QueuedConnection);
  });
  return true;
}

void MainDialog::on_platform_started(const std::string& error) {
  if (start_thread_.joinable()) start_thread_.join();
  status_->hide();
  progress_->hide();
  state_ = State::Running;
  emit platformStarted(QString::fromStdString(error));
  if (close_pending_) {
    shutdown();
    return;
  }
  // Where the user left it, else below the game window; not above the game's windows, which it
  // would cover.
  std::array<int, 2> corner = wndpos_get(kPointDialog);
  move(corner[0], corner[1]);
  show();
  keep_on_screen(this, false);
  if (!error.empty()) {
    show_message(kAppTitle, "The game initialization failed:\n" + error);
    QMetaObject::invokeMethod(this, &MainDialog::shutdown, Qt::QueuedConnection);
  }
}

void MainDialog::stop_platform() {
  if (platform_stopped_) return;
  platform_stopped_ = true;
  if (!config_.seam.stop_platform) return;
  // The stop runs on a worker so that tasks it waits for can still have the user-interface thread
  // run something for them (run_on_gui_thread) while they end.
  QEventLoop loop;
  std::thread stopper([this, &loop] {
    base::set_thread_name("machine stop");
    config_.seam.stop_platform();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  stopper.join();
}

void MainDialog::shutdown() {
  switch (state_) {
    case State::RomPhase:
      // The ROM phase is a loop inside start(); it ends there, not under its feet. Whatever is up
      // is closed (the selection screen's close ends the phase), and so is what comes up until the
      // phase has ended: the screen not shown yet, a box a frame was about to open.
      close_pending_ = true;
      close_whatever_is_up();
      rom_end_timer_->start();
      return;
    case State::Starting:
      close_pending_ = true;
      status_->setText("Closing when the start has finished…");
      return;
    case State::ShuttingDown:
    case State::Closed:
      return;
    default:
      // A game window's menu (or a dialog of it) that is up is closed first: the end runs once its
      // code has returned, the same end whoever asked for it.
      after_game_window_menus([self = QPointer<MainDialog>(this)] {
        if (self && self->state_ != State::ShuttingDown && self->state_ != State::Closed) self->end_run();
      });
  }
}

void MainDialog::end_run() {
  state_ = State::ShuttingDown;
  poll_timer_->stop();
  second_timer_->stop();
  if (platform_called_) stop_platform();
  else if (memory_reserved_ && config_.seam.release_memory) config_.seam.release_memory();
  memory_reserved_ = false;
  set_gui_serving(false);
  touch_box_->setChecked(false);
  close_game_windows();
  wndpos_save_current();
  delete indicator_;
  indicator_ = nullptr;
  hide();
  state_ = State::Closed;
  emit closed();
}

void MainDialog::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  if (isVisible()) wndpos_set(kPointDialog, pos().x(), pos().y());
}

void MainDialog::closeEvent(QCloseEvent* e) {
  e->ignore();  // the shut-down hides the dialog itself
  shutdown();
}

bool MainDialog::event(QEvent* e) {
  if (e->type() == kPlatformEventType) {
    auto* pe = static_cast<PlatformEventQ*>(e);
    on_platform_event(pe->code, pe->value);
    return true;
  }
  return QDialog::event(e);
}

void MainDialog::on_platform_event(int code, uintptr_t value) {
  switch (code) {
    case kEventClose:
      shutdown();
      break;
    case kEventRelabelButtons:
      deck_->set_game_labels();
      break;
    case kEventCreateIndicatorPanel:
      if (indicator_) break;  // one panel a run
      indicator_ = new IndicatorWindow(this);
      indicator_->panel().create_grid(event_low(value), event_high(value));
      indicator_->fit();
      break;
    default:
      if (indicator_) indicator_event(code, value);
      break;
  }
}

void MainDialog::indicator_event(int code, uintptr_t value) {
  IndicatorPanel& panel = indicator_->panel();
  switch (code) {
    case kEventAddIndicatorCell: panel.add_cell(event_low(value), event_high(value)); break;
    case kEventIndicatorColours: panel.set_colours(indicator_colours()); break;
    case kEventIndicatorBitmapSize: panel.set_bitmap_size(event_low(value), event_high(value)); break;
    case kEventAddIndicatorBitmapCell: panel.add_bitmap_cell(event_low(value), event_high(value)); break;
    case kEventIndicatorBitmap:
      panel.set_bitmap(indicator_bitmap());
      indicator_->fit();
      break;
    case kEventIndicatorCellMode: panel.set_cell_mode(int(u32(value))); break;
    default: break;
  }
}

void MainDialog::build_touch_window(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  touch_box_ = new QCheckBox("Touch screen", this);
  touch_box_->setFocusPolicy(Qt::NoFocus);
  touch_label_ = new QLabel(this);
  touch_label_->hide();
  row->addWidget(touch_box_);
  row->addWidget(touch_label_);
  row->addStretch(1);
  layout->addLayout(row);
  touch_area_ = new QWidget(this);
  touch_area_->setFixedSize(kTouchAreaWidth, kTouchAreaHeight);
  auto* area_layout = new QVBoxLayout(touch_area_);
  area_layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(touch_area_);
  touch_area_->hide();
  connect(touch_box_, &QCheckBox::toggled, this, &MainDialog::show_touch_window);
}

void MainDialog::show_touch_window(bool on) {
  if (on == (touch_window_ != nullptr)) return;
  if (!on) {
    delete touch_window_;
    touch_window_ = nullptr;
    touch_area_->hide();
    touch_label_->hide();
    return;
  }
  TouchWindow::Hooks hooks;
  hooks.touch = touch_screen_event;
  hooks.pointer = [this](int x, int y) {
    if (state_ == State::Running) ovx::_setcursorposDM(x, y);
    touch_label_->setText(QString::asprintf("Microtouch (%3u,%3u)", unsigned(x), unsigned(y)));
  };
  hooks.connected = [this](bool connected) {
    touch_screen_connected(connected);
    if (!connected && state_ == State::Running) ovx::_showcursorDM(0);
  };
  touch_window_ = new TouchWindow(std::move(hooks), touch_area_);
  touch_area_->layout()->addWidget(touch_window_);
  touch_label_->setText("Microtouch");
  touch_label_->show();
  touch_area_->show();
}

void MainDialog::build_perf_monitor(QVBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  perf_button_ = new QPushButton("Performance monitor", this);
  perf_reset_ = new QPushButton("Reset", this);
  buttons->addWidget(perf_button_);
  buttons->addWidget(perf_reset_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  perf_list_ = new QTableWidget(0, 2, this);
  perf_list_->setHorizontalHeaderLabels({"Var name", "Value"});
  perf_list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
  perf_list_->setColumnWidth(0, 200);
  perf_list_->setColumnWidth(1, 200);
  perf_list_->verticalHeader()->hide();
  perf_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  perf_list_->setFocusPolicy(Qt::NoFocus);
  perf_list_->hide();
  perf_reset_->hide();
  layout->addWidget(perf_list_, 1);
  // Buttons that take the focus would eat the deck's keys (Enter, Space).
  perf_button_->setFocusPolicy(Qt::NoFocus);
  perf_reset_->setFocusPolicy(Qt::NoFocus);
  connect(perf_button_, &QPushButton::clicked, this, &MainDialog::toggle_perf_monitor);
  connect(perf_reset_, &QPushButton::clicked, this, &MainDialog::reset_perf_timers);
}

void MainDialog::toggle_perf_monitor() {
  perf_shown_ = !perf_shown_;
  // The game screen's mouse cursor shows while the monitor does.
  if (state_ == State::Running) ovx::_showcursorDM(perf_shown_ ? 1 : 0);
  if (perf_shown_) {
    perf_.show();
    const auto& rows = perf_.rows();
    perf_list_->setRowCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
      perf_list_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(rows[size_t(i)].name)));
      perf_list_->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(rows[size_t(i)].value)));
    }
    update_perf_values();
  } else {
    perf_.hide();
    perf_list_->setRowCount(0);
  }
  perf_list_->setVisible(perf_shown_);
  perf_reset_->setVisible(perf_shown_);
  apply_width();
}

void MainDialog::update_perf_values() {
  if (!perf_shown_) return;
  perf_.update();
  const auto& rows = perf_.rows();
  for (int i = 0; i < int(rows.size()) && i < perf_list_->rowCount(); ++i)
    if (QTableWidgetItem* item = perf_list_->item(i, 1)) item->setText(QString::fromStdString(rows[size_t(i)].value));
}

void MainDialog::apply_width() {
  // The monitor needs the whole width; without it the dialog is as narrow or as wide as F4 left it.
  const int full = sizeHint().width();
  const int width = perf_shown_ || !narrow_ ? full : minimumSizeHint().width();
  adjustSize();
  resize(width, perf_shown_ ? std::max(height(), sizeHint().height() + 200) : sizeHint().height());
  // Grown, it stays on the desktop: moved up (and made no taller than the desktop) where its bottom
  // would leave it.
  if (isVisible()) keep_on_screen(this, false);
}

void MainDialog::tool_key(const QKeyEvent* key) {
  if (key->type() != QEvent::KeyPress || key->isAutoRepeat()) return;
  switch (key->key()) {
    case Qt::Key_F2:
    case Qt::Key_F3: {
      // The number is used up even when the capture then fails. The dialog says where the picture
      // went, or why there is none.
      const std::string path = captures_.next();
      const int screen = key->key() == Qt::Key_F2 ? 0 : 1;
      std::string error;
      const QString text = capture_screen(path, screen, &error)
                               ? QString("Screen %1 captured as %2").arg(screen + 1).arg(QString::fromStdString(path))
                               : QString("Screen %1 not captured: %2").arg(screen + 1).arg(QString::fromStdString(error));
      status_->setText(text);
      status_->show();
      break;
    }
    case Qt::Key_F4:
      if (perf_shown_) break;
      narrow_ = !narrow_;
      apply_width();
      break;
    default: break;
  }
}

bool MainDialog::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (w->window() != this && !is_game_window(w->window())) || state_ == State::ShuttingDown || state_ == State::Closed) return false;
  if (toggle_full_screen_key(w->window(), static_cast<QKeyEvent*>(e))) return true;
  tool_key(static_cast<QKeyEvent*>(e));
  return deck_->key_event(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
}

}  // namespace frontend
