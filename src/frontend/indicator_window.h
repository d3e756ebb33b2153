// The "Indicator Panel" window: the panel's lamp cells as squares, over the panel's picture when
// the game has one.
#pragma once

#include <QWidget>

#include "frontend/indicator_panel.h"

namespace frontend {

class IndicatorWindow : public QWidget {
  Q_OBJECT
 public:
  explicit IndicatorWindow(QWidget* parent = nullptr);
  IndicatorPanel& panel() { return panel_; }
  // Takes the panel's client size and shows itself (once the grid or the picture is known).
  void fit();
  // The 100 ms repaint: only when something changed.
  void repaint_if_dirty();

 protected:
  void paintEvent(QPaintEvent* e) override;
  // Where the user puts the panel is where it opens next time.
  void moveEvent(QMoveEvent* e) override;

 private:
  IndicatorPanel panel_;
};

}  // namespace frontend
