#include "frontend/touch_window.h"

#include <QMouseEvent>
#include <QPainter>

namespace frontend {

TouchWindow::TouchWindow(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName("Microtouch");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  setMouseTracking(true);  // the cursor and the caption follow the pointer without a press
  if (hooks_.connected) hooks_.connected(true);
}

TouchWindow::~TouchWindow() {
  if (hooks_.connected) hooks_.connected(false);
}

TouchPoint TouchWindow::point_of(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  TouchPoint t = to_touch_point(p.x(), p.y(), width(), height());
  if (hooks_.pointer) hooks_.pointer(t.x, t.y);
  return t;
}

void TouchWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  TouchPoint t = point_of(e);
  if (hooks_.touch) hooks_.touch(0, t.x, t.y);
  down_ = true;
}

void TouchWindow::mouseMoveEvent(QMouseEvent* e) {
  // While the button is down the window keeps the mouse, so a drag past its edge goes on, clamped.
  TouchPoint t = point_of(e);
  if (down_ && hooks_.touch) hooks_.touch(0, t.x, t.y);
}

void TouchWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !down_) return;
  TouchPoint t = point_of(e);
  if (hooks_.touch) hooks_.touch(1, t.x, t.y);
  down_ = false;
}

void TouchWindow::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

}  // namespace frontend
