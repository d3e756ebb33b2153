/*
 * Counts presses until a poll takes them, and swaps the face colour while the lamp is lit.
 */
#include "frontend/color_button_state.h"

namespace frontend {

void ColorButtonState::configure(u32 face, u32 caption, int bevel_depth) {
  face_ = saved_face_ = face;
  caption_ = caption;
  bevel_ = bevel_depth;
}

void ColorButtonState::press(bool ctrl) {
  // A key's auto-repeat presses a button that is already down: no new press.
  if (!held_) ++pending_;
  held_ = true;
  latched_ = ctrl;
}

void ColorButtonState::release() { held_ = false; }

int ColorButtonState::take_presses() {
  const int presses = pending_;
  pending_ = 0;
  return presses;
}

bool ColorButtonState::is_pressed() {
  // Taken before the test, so a latched or held button still has its count cleared.
  const bool pressed = take_presses() > 0;
  return pressed || latched_ || held_;
}

bool ColorButtonState::set_lamp(bool on) {
  bool was = lamp_;
  // The face is saved only when the lamp goes from off to on; a repeated "on" would otherwise save
  // the yellow.
  if (on && !was) {
    saved_face_ = face_;
    face_ = kLampFaceColour;
  } else if (!on && was) {
    face_ = saved_face_;
  }
  lamp_ = on;
  return was;
}

BevelRing bevel_ring(int rings, int ring) {
  if (rings == 1) return {0xFFFFFF, 0x808080};
  auto grey = [](u32 level) { return level << 16 | level << 8 | level; };
  // With two rings the highlights are 255 and 223, the shadows 127 and 85.
  return {grey(192 + 63 / u32(ring + 1)), grey(255 / u32(ring + 2))};
}

}  // namespace frontend
