#include "frontend/rom_menu_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "frontend/close_box.h"
#include "frontend/game_windows.h"
#include "rommenu/rom_menu.h"

namespace frontend {

int menu_key_of(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return rommenu::kKeyReturn;
    case Qt::Key_Escape: return rommenu::kKeyEscape;
    case Qt::Key_Space: return rommenu::kKeySpace;
    case Qt::Key_PageUp: return rommenu::kKeyPageUp;
    case Qt::Key_PageDown: return rommenu::kKeyPageDown;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return rommenu::kKeyUp;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return rommenu::kKeyDown;
    default: break;
  }
  // Letters and digits have the same numbers in both.
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)) return qt_key;
  return -1;
}

RomMenuWindow::RomMenuWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(rommenu::kMenuTitle);
  setFixedSize(rommenu::kMenuWidth, rommenu::kMenuHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Modal, so that the main dialog's shut-down finds and closes it.
  setWindowModality(Qt::ApplicationModal);
  pass_close_box_through_boxes(this);
}

void RomMenuWindow::show_frame(const gl::Frame& frame, const QString& title) {
  if (frame.width > 0 && frame.height > 0) {
    image_ = QImage(frame.rgba.data(), frame.width, frame.height, frame.width * 4, QImage::Format_RGBA8888).copy();
  }
  if (windowTitle() != title) setWindowTitle(title);
  update();
}

void RomMenuWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (image_.isNull()) p.fillRect(rect(), Qt::black);
  else p.drawImage(0, 0, image_);
}

void RomMenuWindow::keyPressEvent(QKeyEvent* e) {
  // Repeats of a held key count as presses, as the keyboard sends them.
  int key = menu_key_of(e->key());
  if (key < 0) return QWidget::keyPressEvent(e);
  rommenu::rom_menu_key_down(key);
}

void RomMenuWindow::keyReleaseEvent(QKeyEvent* e) {
  int key = menu_key_of(e->key());
  if (key < 0) return QWidget::keyReleaseEvent(e);
  if (!e->isAutoRepeat()) rommenu::rom_menu_key_up(key);
}

bool RomMenuWindow::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) rommenu::rom_menu_activate();
  return QWidget::event(e);
}

void RomMenuWindow::closeEvent(QCloseEvent* e) {
  // The phase ends on its next frame and destroys the window itself; what is up over the screen
  // (the file dialog, its menus and boxes) goes first, or the frame would never come.
  rommenu::rom_menu_close();
  close_whatever_is_up();
  e->ignore();
}

}  // namespace frontend
