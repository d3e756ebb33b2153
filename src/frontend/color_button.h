// The deck's push button: flat face with a graded bevel, centred multi-line caption, a lamp that
// turns the face yellow, and a press that the deck's poll cannot miss. The state lives in the deck
// model; this widget forwards the mouse and paints.
#pragma once

#include <QWidget>

#include "frontend/color_button_state.h"

namespace frontend {

class ColorButton : public QWidget {
  Q_OBJECT
 public:
  ColorButton(ColorButtonState* state, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  // The keyboard key that works the button, written small in its top-left corner.
  void setKeyHint(const QString& keys);
  QString keyHint() const { return key_hint_; }
  // Keyboard press and release (the dialog's key map).
  void press(bool ctrl);
  void release();

  QSize sizeHint() const override { return {84, 52}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  ColorButtonState* state_;
  QString text_;
  QString key_hint_;
};

}  // namespace frontend
