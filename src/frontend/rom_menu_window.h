// The ROM selection screen's window: shows the frames the screen draws and passes its keys,
// activation and close box on to it.
#pragma once

#include <QImage>
#include <QWidget>

namespace gl {
struct Frame;
}

namespace frontend {

// The screen's key code of a toolkit key, or -1 for a key the screen has no code for.
int menu_key_of(int qt_key);

class RomMenuWindow : public QWidget {
  Q_OBJECT

 public:
  explicit RomMenuWindow(QWidget* parent = nullptr);
  void show_frame(const gl::Frame& frame, const QString& title);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QImage image_;
};

}  // namespace frontend
