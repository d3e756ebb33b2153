#include "frontend/game_windows.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "frontend/close_box.h"
#include "frontend/gui.h"
#include "video/driver.h"
#include "video/screen_window.h"

namespace frontend {
namespace {

GameWindowHooks& hooks() {
  static GameWindowHooks h;
  return h;
}

// A game window's popup menu and the dialogs its entries open each run an event loop of their own,
// deep in the window's code: whatever ends the run meanwhile (a signal, a close box) must wait until
// that code has returned, or the window and the menu would be destroyed under it. The user-interface
// thread only.
struct Interactions {
  int depth = 0;                        // popups on the stack, with what they opened
  std::vector<QPointer<QWidget>> open;  // the menus and dialogs up now
  std::function<void()> then;           // asked for while they were up
  bool ending = false;                  // an end was asked for: nothing more opens
  unsigned requests = 0;                // ends asked for while popups were up, to tell them apart
  std::vector<QPointer<QWidget>> leaving;  // game windows to go once no popup code is on the stack
};
Interactions& interactions() {
  static Interactions i;
  return i;
}

// How long an end waits for the popups' code to return before it runs anyway. A modal loop that
// no close reaches (opened by code of the toolkit's, or refusing to close) must not keep the host
// from its orderly end until a service manager kills it.
constexpr int kEndPatienceMs = 3000;

// Held for the whole of a popup: the last one to return hands on what was asked for meanwhile, from
// the event loop, once the popup's code has left the stack.
struct InteractionScope {
  InteractionScope() { ++interactions().depth; }
  ~InteractionScope() {
    Interactions& in = interactions();
    if (--in.depth > 0) return;
    if (!in.leaving.empty())
      QMetaObject::invokeMethod(qApp, [leaving = std::exchange(in.leaving, {})] {
        for (const QPointer<QWidget>& w : leaving) delete w.data();
      }, Qt::QueuedConnection);
    if (in.then) QMetaObject::invokeMethod(qApp, std::exchange(in.then, {}), Qt::QueuedConnection);
  }
  InteractionScope(const InteractionScope&) = delete;
  InteractionScope& operator=(const InteractionScope&) = delete;
};

bool ending_asked() { return interactions().ending; }

// Runs a menu or a dialog while it is listed as up, so that an end of the run can close it.
template <class Run>
auto while_up(QWidget* widget, Run run) {
  Interactions& in = interactions();
  in.open.emplace_back(widget);
  auto result = run();
  std::erase_if(in.open, [widget](const QPointer<QWidget>& w) { return !w || w.data() == widget; });
  return result;
}

// A dialog of a game window's menu: it belongs to the window (shown over it) but blocks nothing, so
// the main dialog's and the game window's close boxes still end the run while it is up. None opens
// once the end has been asked for.
bool run_dialog(QDialog* dialog) {
  if (ending_asked()) return false;
  return while_up(dialog, [dialog] {
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    if (dialog->isVisible()) loop.exec();
    return dialog->result() == QDialog::Accepted;
  });
}

class GameWindow : public QWidget {
 public:
  GameWindow(int screen, video::MouseSink mouse, QSize client)
      : screen_(screen), mouse_(std::move(mouse)), client_(client) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  }
  // The driver must stop drawing into the native window before it goes.
  ~GameWindow() override {
    if (driver_draws_) video::release_window(screen_);
  }

  // From now on the driver draws into the native window itself and Qt paints nothing there (true),
  // or the window shows the frame store again (false). Returns the window's X11 id.
  WId set_drawn_by_driver(bool on) {
    if (on == driver_draws_) return on ? winId() : 0;
    driver_draws_ = on;
    setAttribute(Qt::WA_PaintOnScreen, on);
    setAttribute(Qt::WA_NoSystemBackground, on);
    WId id = on ? winId() : 0;
    // Whatever ends the native window (not only this window's end) ends the driver's drawing first.
    if (on && windowHandle()) windowHandle()->installEventFilter(this);
    else if (windowHandle()) windowHandle()->removeEventFilter(this);
    update();
    return id;
  }
  bool drawn_by_driver() const { return driver_draws_; }
  QPaintEngine* paintEngine() const override { return driver_draws_ ? nullptr : QWidget::paintEngine(); }

  void set_menu(video::WindowMenu menu) { menu_ = std::move(menu); }
  // The popup menu, as the driver describes it when it opens; the window resizes itself.
  QAction* popup(const QPoint& global) {
    // One menu at a time, and none once the run is ending.
    if (!menu_.entries || interactions().depth > 0 || ending_asked()) return nullptr;
    InteractionScope scope;
    QMenu menu(this);
    for (const video::MenuEntry& e : menu_.entries()) {
      if (e.id == 0) {
        menu.addSeparator();
        continue;
      }
      QAction* a = menu.addAction(QString::fromStdString(e.text));
      a->setData(e.id);
      a->setCheckable(e.checkable);
      a->setChecked(e.checked);
      a->setEnabled(e.enabled);
    }
    QAction* chosen = while_up(&menu, [&] { return menu.exec(global); });
    if (chosen && !ending_asked()) run(chosen->data().toInt());
    return chosen;
  }
  void toggle_full_screen() {
    if (isFullScreen()) {
      showNormal();
      setFixedSize(shown_);
    } else {
      shown_ = size();
      setMinimumSize(0, 0);
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      showFullScreen();
    }
  }
  void run(int id) {
    switch (id) {
      case video::kMenuResize50: resize_to(client_ / 2); break;
      case video::kMenuResize100: resize_to(client_); break;
      case video::kMenuResize200: resize_to(client_ * 2); break;
      default:
        if (menu_.command) menu_.command(id);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Uncovered, resized or shown: the driver draws its last frame again.
    if (driver_draws_) {
      video::redraw_window(screen_);
      return;
    }
    video::Frame f = video::last_frame(screen_);
    QPainter painter(this);
    if (!f.serial) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    QImage image(reinterpret_cast<const uchar*>(f.pixels.data()), f.width, f.height, f.width * 4, QImage::Format_RGB32);
    painter.drawImage(rect(), image);
  }
 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // While a dialog of its menu is up the window takes no clicks, as the owner of a dialog does not.
    if (interactions().depth > 0) return;
    if (e->button() == Qt::RightButton && menu_.entries) {
      popup(e->globalPosition().toPoint());
      return;
    }
    send(0, e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (interactions().depth == 0) send(1, e);
  }
  // The window stays until the run ends; its close box asks for that end. Asked later, from the
  // event loop: the end of the run destroys this window.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (hooks().close_requested) QMetaObject::invokeMethod(qApp, hooks().close_requested, Qt::QueuedConnection);
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (hooks().moved && isVisible() && !isFullScreen()) hooks().moved(screen_, pos());
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == windowHandle() && e->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
      stop_driver_drawing();
    return QWidget::eventFilter(watched, e);
  }

 private:
  // A size asked for from the menu, made smaller when the screen has no room for it.
  void resize_to(QSize size) {
    setFixedSize(size);
    keep_on_screen(this, true);
  }

  void send(int kind, QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !mouse_) return;
    QPoint p = e->position().toPoint();
    mouse_(kind, p.x(), p.y(), width(), height());
  }

  void stop_driver_drawing() {
    if (!driver_draws_) return;
    video::release_window(screen_);
    set_drawn_by_driver(false);
  }

  int screen_;
  video::MouseSink mouse_;
  QSize client_;
  QSize shown_;  // the size before full screen
  video::WindowMenu menu_;
  bool driver_draws_ = false;
};

bool headless() { return QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal"; }

// The picture format of recordings: uncompressed or motion JPEG at a quality.
bool choose_format(QWidget* owner, video::VideoFormatChoice* choice) {
  QDialog dialog(owner, Qt::Dialog);
  dialog.setWindowTitle("Select Format");
  auto* layout = new QVBoxLayout(&dialog);
  auto* raw = new QRadioButton("Uncompressed (24-bit RGB)", &dialog);
  auto* mjpeg = new QRadioButton("Motion JPEG", &dialog);
  auto* quality = new QSpinBox(&dialog);
  quality->setRange(1, 100);
  quality->setValue(choice->quality);
  quality->setPrefix("Quality ");
  (choice->codec == 1 ? mjpeg : raw)->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  for (QWidget* w : std::initializer_list<QWidget*>{raw, mjpeg, quality, buttons}) layout->addWidget(w);
  if (!run_dialog(&dialog)) return false;
  choice->codec = mjpeg->isChecked() ? 1 : 0;
  choice->quality = quality->value();
  return true;
}

// A box of the Write AVI dialog's, the game window's own like the dialog: the button the user
// clicked, none after an end.
QMessageBox::StandardButton answer(QWidget* owner, const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::Warning, "Write AVI", text, buttons, owner);
  if (buttons & QMessageBox::No) box.setDefaultButton(QMessageBox::No);
  run_dialog(&box);
  return ending_asked() ? QMessageBox::NoButton : box.standardButton(box.clickedButton());
}

// Whether the user lets the movie replace the file `name`.
bool replace_confirmed(QWidget* owner, const QString& name) {
  return answer(owner, QFileInfo(name).fileName() + " already exists.\nDo you want to replace it?",
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// A name in /dev or /proc, or one that leads there through links, names a device or the system's
// state: writing a movie there would feed it the movie or make a file among the devices.
bool is_system_place(const QString& name) {
  const QFileInfo file(name);
  QString place = file.exists() ? file.canonicalFilePath() : QFileInfo(file.absolutePath()).canonicalFilePath();
  if (place.isEmpty()) place = QDir::cleanPath(file.absoluteFilePath());
  for (const char* root : {"/dev", "/proc"})
    if (place == QLatin1String(root) || place.startsWith(QLatin1String(root) + '/')) return true;
  return false;
}

// The file a recording goes into, empty when none was chosen. The dialog puts the extension to a
// bare name itself and resolves a name against the folder it shows, so the question whether to
// replace a file is about the file the movie goes into. That question is asked here, not by the
// dialog: the dialog's own would hold every window (the close boxes that end the run among them)
// until answered. A No goes back to the dialog. The dialog neither deletes nor renames files: a
// recording has no business removing any, and its question whether to delete one was answered by
// whatever closed it.
QString choose_movie_file(QWidget* owner) {
  QString start;
  for (;;) {
    QFileDialog dialog(owner, "Write AVI", start, "Movie file (*.avi)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("AVI");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly);
    if (!run_dialog(&dialog) || dialog.selectedFiles().isEmpty() || ending_asked()) return {};
    const QString chosen = dialog.selectedFiles().first();
    if (is_system_place(chosen)) {
      answer(owner, chosen + "\nis a device or a file of the system, not a place for a recording.\n"
                             "Please choose a name in another folder.", QMessageBox::Ok);
      if (ending_asked()) return {};
      start = dialog.directory().absolutePath();
      continue;
    }
    if (!QFileInfo::exists(chosen) || replace_confirmed(owner, chosen)) return chosen;
    if (ending_asked()) return {};
    start = chosen;
  }
}

struct Windows {
  QPointer<GameWindow> windows[video::kMaxScreens];
  std::atomic<bool> repaint_queued[video::kMaxScreens] = {};
};
Windows& windows() {
  static Windows w;
  return w;
}

}  // namespace

void keep_on_screen(QWidget* window, bool keep_aspect) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize decoration = window->frameGeometry().size() - window->size();
  const QSize room = (area.size() - decoration).expandedTo(QSize(1, 1));
  QSize client = window->size();
  if (client.width() > room.width() || client.height() > room.height()) {
    client = keep_aspect ? client.scaled(room, Qt::KeepAspectRatio) : client.boundedTo(room);
    if (window->minimumSize() == window->maximumSize()) window->setFixedSize(client);
    else window->resize(client);
  }
  const QSize outer = client + decoration;
  QPoint corner = window->pos();
  corner.setX(std::max(area.left(), std::min(corner.x(), area.left() + area.width() - outer.width())));
  corner.setY(std::max(area.top(), std::min(corner.y(), area.top() + area.height() - outer.height())));
  if (corner != window->pos()) window->move(corner);
}

void install_game_windows(GameWindowHooks given) {
  hooks() = std::move(given);
  interactions().ending = false;
  video::ScreenWindowService service;
  service.create = [](int screen, const std::string& title, int x, int y, int w, int h, video::MouseSink mouse) {
    bool made = false;
    run_on_gui_thread([&] {
      QPointer<GameWindow>& slot = windows().windows[screen];
      delete slot.data();
      auto* window = new GameWindow(screen, std::move(mouse), QSize(w, h));
      window->setWindowTitle(QString::fromStdString(title));
      window->setFixedSize(w, h);
      if (hooks().place) {
        int caption = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        window->move(hooks().place(screen, QSize(w, h + caption), caption, QPoint(x, y)));
        keep_on_screen(window, true);
      } else {
        window->move(x, y);
      }
      window->show();
      pass_close_box_through_boxes(window);
      slot = window;
      made = true;
    });
    return made;
  };
  service.frame_ready = [](int screen) {
    // Called on the driver's thread: one repaint is queued however many frames arrive before it
    // runs, and the window is only looked at on the user-interface thread.
    if (!qApp || windows().repaint_queued[screen].exchange(true)) return;
    QMetaObject::invokeMethod(qApp, [screen] {
      windows().repaint_queued[screen] = false;
      // A window its driver draws into shows that, not the store (which a screenshot filled).
      if (GameWindow* w = windows().windows[screen]; w && !w->drawn_by_driver()) w->update();
    }, Qt::QueuedConnection);
  };
  service.x11_windows = QGuiApplication::platformName() == "xcb";
  service.take_native_window = [](int screen) {
    u64 id = 0;
    run_on_gui_thread([&] {
      if (GameWindow* w = windows().windows[screen]) id = u64(w->set_drawn_by_driver(true));
    });
    return id;
  };
  service.return_native_window = [](int screen) {
    run_on_gui_thread([&] {
      if (GameWindow* w = windows().windows[screen]) w->set_drawn_by_driver(false);
    });
  };
  service.set_menu = [](int screen, video::WindowMenu menu) {
    run_on_gui_thread([&] {
      if (GameWindow* w = windows().windows[screen]) w->set_menu(std::move(menu));
    });
  };
  service.message = [](const std::string& caption, const std::string& text) {
    if (!qApp || headless()) {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
      return;
    }
    // The driver's thread goes on; the box waits for the user on its own.
    QMetaObject::invokeMethod(qApp, [caption, text] {
      auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                                  QMessageBox::Ok);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }, Qt::QueuedConnection);
  };
  service.choose_movie_file = [](std::string* path) {
    QString name;
    run_on_gui_thread([&] { name = choose_movie_file(windows().windows[0]); });
    if (name.isEmpty()) return false;
    *path = name.toStdString();
    return true;
  };
  service.choose_video_format = [](video::VideoFormatChoice* choice) {
    bool chosen = false;
    run_on_gui_thread([&] { chosen = choose_format(windows().windows[0], choice); });
    return chosen;
  };
  video::set_screen_window_service(std::move(service));
}

bool open_game_window_menu(int screen, int entry_id) {
  GameWindow* w = windows().windows[screen];
  if (!w) return false;
  w->run(entry_id);
  return true;
}

bool toggle_full_screen_key(QWidget* window, QKeyEvent* key) {
  if (!is_game_window(window) || !(key->modifiers() & Qt::AltModifier) ||
      (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter))
    return false;
  if (key->type() == QEvent::KeyPress && !key->isAutoRepeat()) static_cast<GameWindow*>(window)->toggle_full_screen();
  return true;
}

bool is_game_window(const QWidget* window) {
  for (const QPointer<GameWindow>& w : windows().windows)
    if (window && w.data() == window) return true;
  return false;
}

namespace {

// An end is nobody's answer: a message box gets the answer of its Escape key (No, Cancel or its only
// button; one without stays up), a dialog its Cancel. A box's code takes an answer it was not given
// for "not No": the file dialog's question whether to delete a file did delete it.
void dismiss(QWidget* w) {
  if (qobject_cast<QMessageBox*>(w)) w->close();
  else if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
  else w->close();
}

}  // namespace

bool close_whatever_is_up() {
  // A widget's close may ask for the end itself (the selection screen's does): once is enough.
  static bool closing = false;
  if (closing) return false;
  closing = true;
  bool any = false;
  // A widget that stays up when closed is left to the end's patience, not tried for ever.
  for (QWidget *w = QApplication::activePopupWidget(), *last = nullptr; w && w != last;
       last = w, w = QApplication::activePopupWidget()) {
    w->close();
    any = true;
  }
  for (QWidget *w = QApplication::activeModalWidget(), *last = nullptr; w && w != last;
       last = w, w = QApplication::activeModalWidget()) {
    dismiss(w);
    any = true;
  }
  for (const QPointer<QWidget>& w : std::vector<QPointer<QWidget>>(interactions().open)) {
    if (!w || !w->isVisible()) continue;
    dismiss(w.data());
    any = true;
  }
  closing = false;
  return any;
}

void after_game_window_menus(std::function<void()> then) {
  Interactions& in = interactions();
  const bool was_up = close_whatever_is_up();
  if (in.depth == 0) {
    // A modal box of no game window's (one run from another thread's request) has been told to
    // close: the end runs once its loop has returned.
    if (was_up) QMetaObject::invokeMethod(qApp, std::move(then), Qt::QueuedConnection);
    else then();
    return;
  }
  in.ending = true;
  if (in.then) {
    // Asked again while the first still waits: the user will not wait; neither does the end.
    in.then = {};
    return then();
  }
  in.then = std::move(then);
  QTimer::singleShot(kEndPatienceMs, qApp, [request = ++in.requests] {
    Interactions& in = interactions();
    if (in.then && in.requests == request) std::exchange(in.then, {})();
  });
}

void close_game_windows() {
  video::end_recordings();
  video::set_screen_window_service({});
  hooks() = {};
  Interactions& in = interactions();
  for (QPointer<GameWindow>& w : windows().windows) {
    // A window whose menu code is still on the stack (an end that did not wait for it) goes once
    // that code has returned; the dialogs it owns are on that stack too.
    if (in.depth > 0 && w) {
      w->hide();
      in.leaving.emplace_back(w.data());
    } else {
      delete w.data();
    }
    w = nullptr;
  }
}

}  // namespace frontend
