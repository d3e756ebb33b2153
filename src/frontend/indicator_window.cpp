#include "frontend/indicator_window.h"

#include <QImage>
#include <QPainter>

#include "frontend/game_windows.h"
#include "frontend/window_placement.h"

namespace frontend {

IndicatorWindow::IndicatorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Indicator Panel");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  const std::array<int, 2> at = wndpos_get(kPointIndicators);
  move(at[0], at[1]);
}

void IndicatorWindow::moveEvent(QMoveEvent*) {
  if (isVisible()) wndpos_set(kPointIndicators, x(), y());
}

void IndicatorWindow::fit() {
  if (!panel_.has_grid()) return;
  setFixedSize(panel_.client_width(), panel_.client_height());
  show();
  // A point saved on another desktop (a screen since gone, a lower resolution) is brought back onto
  // this one, as the dialog's and the game windows' are.
  keep_on_screen(this, false);
  update();
}

void IndicatorWindow::repaint_if_dirty() {
  if (panel_.take_dirty()) update();
}

void IndicatorWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (panel_.bitmap_mode()) {
    const QImage picture(reinterpret_cast<const uchar*>(panel_.bitmap().data()), panel_.bitmap_width(),
                         panel_.bitmap_height(), panel_.bitmap_width() * 4, QImage::Format_RGB32);
    p.drawImage(0, 0, picture);
  }
  for (const PanelSquare& s : panel_.squares()) p.fillRect(s.x, s.y, s.size, s.size, QColor::fromRgb(s.rgb));
}

}  // namespace frontend
