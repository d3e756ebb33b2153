// The I/O manager on screen: builds the deck's controls from kDeckControls, polls them into the
// platform's matrices and maps the dialog's keyboard onto them.
#pragma once

#include <QWidget>

#include <array>

#include "frontend/deck.h"

class QCheckBox;
class QLabel;
class QKeyEvent;

namespace frontend {

class ColorButton;

class DeckWidget : public QWidget {
  Q_OBJECT
 public:
  explicit DeckWidget(QWidget* parent = nullptr);

  // The 100 ms poll.
  void poll();
  // The game's captions (platform event 9).
  void set_game_labels();
  // The keyboard map; true when the key was handled and must not go on.
  bool key_event(QKeyEvent* e, bool down);

  Deck& model() { return deck_; }
  ColorButton* player_button(int i) const;
  ColorButton* button_of(int control_id) const;
  QCheckBox* check_box(int control_id) const;
  QLabel* hopper_label() const { return hopper_; }
  QLabel* power_label() const { return power_; }

 private:
  Deck deck_;
  std::array<QWidget*, kDeckControlCount> widgets_{};
  QLabel* hopper_ = nullptr;
  QLabel* power_ = nullptr;
  bool power_save_ = false;
};

}  // namespace frontend
