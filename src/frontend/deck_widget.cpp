/*
 * Builds one Qt widget for each row of kDeckControls and keeps it in widgets_ under the same row
 * number, so table, model and widgets share one index. Clicks and keys change only the Deck model;
 * the input matrix follows at the next poll(), which also brings lamps, hopper text and power save
 * back to the screen. The rows split into ColorButtons, which work directly on the model's button
 * state, and QCheckBoxes, which report through their toggled signal.
 */
#include "frontend/deck_widget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include "frontend/color_button.h"
#include "platform/frontend_services.h"
#include "video/screen_window.h"

namespace frontend {
namespace {

bool is_button(DeckKind kind) {
  return kind == DeckKind::PlayerButton || kind == DeckKind::Indicator || kind == DeckKind::CoinButton ||
         kind == DeckKind::HopperButton;
}

// Our key code for a key event: upper-case ASCII for letters, main-keyboard digits and space.
int deck_key_code(const QKeyEvent* e) {
  int k = e->key();
  // Tested before the keypad modifier, so the keypad's Enter works too, while a keypad digit ends
  // as -1, a code no binding has.
  if (k == Qt::Key_Return || k == Qt::Key_Enter) return kKeyEnter;
  if (e->modifiers() & Qt::KeypadModifier) return -1;
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Space) return k;
  return -1;
}

}  // namespace

DeckWidget::DeckWidget(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setSpacing(4);
  for (int r = 0; r < kDeckControlCount; ++r) {
    const DeckControl& c = kDeckControls[r];
    QWidget* w;
    if (is_button(c.kind)) {
      auto* b = new ColorButton(&deck_.button(r), this);
      if (c.kind == DeckKind::Indicator) {
        b->setFixedHeight(24);
        b->setToolTip(QString("Light tower lamp %1").arg(c.index + 1));
      }
      // Player buttons start without text: their default captions come with the first poll.
      if (c.kind != DeckKind::PlayerButton) b->setText(QString::fromUtf8(c.caption));
      b->setKeyHint(QString::fromStdString(deck_key_names(c.id)));
      w = b;
    } else {
      QString label = QString::fromUtf8(c.caption);
      if (std::string keys = deck_key_names(c.id); !keys.empty()) label += QString(" [%1]").arg(QString::fromStdString(keys));
      auto* box = new QCheckBox(label, this);
      box->setFocusPolicy(Qt::NoFocus);
      // Set before the connect, as the state comes from the model and need not be sent back to it.
      box->setChecked(deck_.checked(r));
      connect(box, &QCheckBox::toggled, this, [this, r](bool on) { deck_.set_checked(r, on); });
      w = box;
    }
    w->setObjectName(QString("control%1").arg(c.id));
    widgets_[r] = w;
    grid->addWidget(w, c.row, c.column, c.row_span, c.column_span);
  }
  hopper_ = new QLabel(QString::fromStdString(Deck::hopper_text()), this);
  hopper_->setObjectName("hopper");
  grid->addWidget(hopper_, kHopperTextRow, 0, 1, kHopperTextColumns);
  power_ = new QLabel(this);
  power_->setObjectName("power");
  grid->addWidget(power_, kPowerTextRow, 0, 1, kPowerTextColumns);
}

ColorButton* DeckWidget::button_of(int control_id) const {
  int r = deck_row(control_id);
  // The cast holds because the constructor chose the widget's class with the same is_button test.
  return r >= 0 && is_button(kDeckControls[r].kind) ? static_cast<ColorButton*>(widgets_[r]) : nullptr;
}

ColorButton* DeckWidget::player_button(int i) const { return button_of(1100 + i); }

QCheckBox* DeckWidget::check_box(int control_id) const {
  int r = deck_row(control_id);
  return r >= 0 && !is_button(kDeckControls[r].kind) ? static_cast<QCheckBox*>(widgets_[r]) : nullptr;
}

void DeckWidget::poll() {
  std::array<bool, kDeckControlCount> lamps;
  // Lamps as they were before the poll, so that only buttons whose lamp changed are repainted.
  for (int r = 0; r < kDeckControlCount; ++r) lamps[r] = deck_.button(r).lamp();
  deck_.poll();
  if (deck_.take_default_captions()) {
    // Goes by button number, not by row: button 0, for instance, sits in row 8 of the table.
    for (int i = 0; i < kPlayerButtons; ++i)
      player_button(i)->setText(QString::fromUtf8(kDeckControls[player_button_row(i)].caption));
  }
  for (int r = 0; r < kDeckControlCount; ++r)
    if (is_button(kDeckControls[r].kind) && lamps[r] != deck_.button(r).lamp()) widgets_[r]->update();
  QString hopper = QString::fromStdString(Deck::hopper_text());
  if (hopper_->text() != hopper) hopper_->setText(hopper);
  // The game windows go dark, or show the game again, as the machine enters or leaves power save.
  if (iom_power_save() != power_save_) {
    power_save_ = !power_save_;
    power_->setText(QString::fromStdString(Deck::power_text()));
    video::refresh_windows();
  }
}

void DeckWidget::set_game_labels() {
  for (int i = 0; i < kPlayerButtons; ++i) player_button(i)->setText(QString::fromStdString(button_label(i)));
}

bool DeckWidget::key_event(QKeyEvent* e, bool down) {
  const KeyBinding* k = find_key_binding(deck_key_code(e));
  if (!k) return false;
  // Releases of an auto-repeating key are dropped so a held key stays down, as presses repeat.
  if (!down && e->isAutoRepeat()) return k->handled;
  switch (k->action) {
    case KeyAction::CoinKey:
      widgets_[size_t(deck_.press_coin_key(down, e->modifiers() & Qt::ControlModifier))]->repaint();
      break;
    case KeyAction::PlayerButton:
      // The model exchanges 6 and 7 and returns the button it acted on, so U (argument 6) repaints
      // button 7. The table's arguments stay within 0-15, so -1 does not come back here.
      player_button(deck_.press_player_key(k->argument, down, e->modifiers() & Qt::ControlModifier))->repaint();
      break;
    case KeyAction::CheckBox:
      // The box is on only while the key is held: F down checks 1011, its release unchecks it, and
      // toggled passes both to the model.
      if (QCheckBox* box = check_box(k->argument)) box->setChecked(down);
      break;
  }
  return k->handled;
}

}  // namespace frontend
