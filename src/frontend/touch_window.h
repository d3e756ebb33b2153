// The touch screen stands in as a small black window inside the main dialog: presses, drags and
// releases of the mouse there become touches of the touch-screen driver in its 640 x 480 space, and
// the game screen's mouse cursor follows the pointer. While the window is open the touch screen is
// connected; the dialog's check box opens and closes it.
#pragma once

#include <QWidget>

#include <functional>

#include "frontend/touch_point.h"

namespace frontend {

class TouchWindow : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void(int type, int x, int y)> touch;  // type 0 touch or drag, 1 release
    std::function<void(int x, int y)> pointer;          // every point, pressed or not
    std::function<void(bool connected)> connected;      // the window opened (true) or closes
  };
  TouchWindow(Hooks hooks, QWidget* parent);
  ~TouchWindow() override;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  TouchPoint point_of(QMouseEvent* e);

  Hooks hooks_;
  bool down_ = false;
};

}  // namespace frontend
