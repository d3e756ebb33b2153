/*
 * Paints a deck button from a state object it does not own and turns mouse and keyboard input into
 * that object's presses and releases. Both kinds of input go through press and release, which
 * change the state first and then ask for a redraw. Colours, depth and the down look are read at
 * paint time, so a change made directly on the state shows at the next paint.
 */
#include "frontend/color_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace frontend {
namespace {

QColor rgb(u32 c) { return QColor::fromRgb(c); }

constexpr u32 kKeyHintColour = 0x505050;  // quieter than the caption

// Draws the rings of a bevel from the outside in; a negative depth is sunken.
void draw_bevel(QPainter& p, QRect r, int depth) {
  int rings = depth < 0 ? -depth : depth;
  for (int k = 0; k < rings; ++k) {
    BevelRing ring = bevel_ring(rings, k);
    QColor light = rgb(ring.highlight), dark = rgb(ring.shadow);
    if (depth < 0) {
      std::swap(light, dark);
      // After the swap `dark` holds the highlight, so this makes the innermost bottom and right
      // edges nearly black; a single sunken ring keeps its white ones.
      if (rings > 1 && k == rings - 1) dark = rgb(0x010101);
    }
    int l = r.left(), t = r.top(), rr = r.right() + 1, b = r.bottom() + 1;  // exclusive right/bottom
    p.fillRect(l, t, rr - l, 1, light);
    p.fillRect(l, t, 1, b - t, light);
    // The dark strips start one pixel in, which leaves the bottom-left and top-right corners to
    // the light ones.
    p.fillRect(l + 1, b - 1, rr - l - 1, 1, dark);
    p.fillRect(rr - 1, t + 1, 1, b - t - 1, dark);
    r.adjust(1, 1, -1, -1);
  }
}

void draw_focus(QPainter& p, const QRect& r) {
  p.save();
  p.setPen(QPen(Qt::black, 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider and higher than its QRect, hence the trim.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.restore();
}

}  // namespace

ColorButton::ColorButton(ColorButtonState* state, QWidget* parent) : QWidget(parent), state_(state) {
  setFocusPolicy(Qt::NoFocus);
  setMinimumSize(64, 44);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ColorButton::setText(const QString& text) {
  text_ = text;
  update();
}

void ColorButton::setKeyHint(const QString& keys) {
  key_hint_ = keys;
  setToolTip(keys.isEmpty() ? QString() : "Key: " + keys);
  update();
}

void ColorButton::press(bool ctrl) {
  state_->press(ctrl);
  // Paints at once instead of queueing like update(), so even a very short click shows the button
  // down.
  repaint();
}

void ColorButton::release() {
  state_->release();
  update();
}

void ColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  p.fillRect(r, rgb(state_->face()));
  // A latched button keeps the sunken look after its release.
  bool down = state_->held() || state_->latched();
  draw_bevel(p, r, down ? -1 : state_->bevel_depth());
  QRect text_rect = down ? r.translated(1, 1) : r;
  p.setPen(rgb(state_->caption_colour()));
  p.drawText(text_rect, Qt::AlignCenter, text_);
  if (!key_hint_.isEmpty()) {
    p.save();
    QFont small = p.font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    p.setFont(small);
    p.setPen(rgb(kKeyHintColour));
    p.drawText(text_rect.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, key_hint_);
    p.restore();
  }
  if (down) {
    QRect focus = r.adjusted(4, 4, -4, -4);
    draw_focus(p, focus);
    // Latched but no longer held: a second dotted frame, 3 pixels in from the edge, surrounds the
    // one at 4.
    if (!state_->held()) draw_focus(p, focus.adjusted(-1, -1, 1, 1));  // latched
  }
}

void ColorButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  press(e->modifiers() & Qt::ControlModifier);
}

// Qt sends a double click in place of the second press, so without this the second of two quick
// clicks would be lost.
void ColorButton::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void ColorButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) release();
}

void ColorButton::mouseMoveEvent(QMouseEvent* e) {
  // Dragging the pointer off a held button lets it go.
  if (state_->held() && !rect().contains(e->position().toPoint())) release();
}

}  // namespace frontend
