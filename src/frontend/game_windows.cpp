#include "frontend/game_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

#include "frontend/gui.h"
#include "video/screen_window.h"

namespace frontend {
namespace {

class GameWindow : public QWidget {
 public:
  GameWindow(int screen, video::MouseSink mouse) : screen_(screen), mouse_(std::move(mouse)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    video::Frame f = video::last_frame(screen_);
    QPainter painter(this);
    if (!f.serial) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    QImage image(reinterpret_cast<const uchar*>(f.pixels.data()), f.width, f.height, f.width * 4, QImage::Format_RGB32);
    painter.drawImage(rect(), image);
  }
  void mousePressEvent(QMouseEvent* e) override { send(0, e); }
  void mouseReleaseEvent(QMouseEvent* e) override { send(1, e); }
  // The window stays: a screen of the machine cannot be closed.
  void closeEvent(QCloseEvent* e) override { e->ignore(); }

 private:
  void send(int kind, QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !mouse_) return;
    QPoint p = e->position().toPoint();
    mouse_(kind, p.x(), p.y(), width(), height());
  }

  int screen_;
  video::MouseSink mouse_;
};

struct Windows {
  QPointer<GameWindow> windows[video::kMaxScreens];
  std::atomic<bool> repaint_queued[video::kMaxScreens] = {};
};
Windows& windows() {
  static Windows w;
  return w;
}

}  // namespace

void install_game_windows() {
  video::ScreenWindowService service;
  service.create = [](int screen, const std::string& title, int x, int y, int w, int h, video::MouseSink mouse) {
    bool made = false;
    run_on_gui_thread([&] {
      QPointer<GameWindow>& slot = windows().windows[screen];
      delete slot.data();
      auto* window = new GameWindow(screen, std::move(mouse));
      window->setWindowTitle(QString::fromStdString(title));
      window->setFixedSize(w, h);
      window->move(x, y);
      window->show();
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
      if (GameWindow* w = windows().windows[screen]) w->update();
    }, Qt::QueuedConnection);
  };
  video::set_screen_window_service(std::move(service));
}

bool is_game_window(const QWidget* window) {
  for (const QPointer<GameWindow>& w : windows().windows)
    if (window && w.data() == window) return true;
  return false;
}

void close_game_windows() {
  video::set_screen_window_service({});
  for (QPointer<GameWindow>& w : windows().windows) {
    delete w.data();
    w = nullptr;
  }
}

}  // namespace frontend
