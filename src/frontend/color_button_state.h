// The state behind one deck button: held, latched, the pending press that the 100 ms poll must not
// miss, and the lamp that turns the face yellow. Kept apart from the widget so the rules can be
// tested without a toolkit.
#pragma once

#include "base/types.h"

namespace frontend {

// Colours are 0x00RRGGBB here (the widget converts).
constexpr u32 kDeckFaceColour = 0xC0C0C0;
constexpr u32 kDeckCaptionColour = 0x010101;
constexpr u32 kLampFaceColour = 0xFFFF00;  // yellow
constexpr int kDeckBevelDepth = 2;

class ColorButtonState {
 public:
  void configure(u32 face, u32 caption, int bevel_depth);

  // A press by mouse or keyboard; `ctrl` latches the button until a press without Ctrl.
  void press(bool ctrl);
  void release();
  // True while latched or held, and once for a press since the last poll: a click that starts and
  // ends between two polls is still seen, and a press the poll sees held is not seen again after it.
  bool is_pressed();
  // The presses since the last call (a click is one press however long it is held).
  int take_presses();
  // A press since the last poll or take, still to be seen.
  bool press_pending() const { return pending_ > 0; }
  // Returns the previous lamp state.
  bool set_lamp(bool on);

  bool held() const { return held_; }
  bool latched() const { return latched_; }
  bool lamp() const { return lamp_; }
  u32 face() const { return face_; }
  u32 caption_colour() const { return caption_; }
  int bevel_depth() const { return bevel_; }

 private:
  u32 caption_ = kDeckCaptionColour;
  u32 face_ = kDeckFaceColour;
  u32 saved_face_ = kDeckFaceColour;
  int bevel_ = kDeckBevelDepth;
  bool lamp_ = false;
  bool held_ = false;
  bool latched_ = false;
  int pending_ = 0;
};

// Highlight and shadow grey levels of bevel ring `ring` (0 = outermost) for a bevel of `rings` rings.
struct BevelRing {
  u32 highlight;  // 0x00RRGGBB
  u32 shadow;
};
BevelRing bevel_ring(int rings, int ring);

}  // namespace frontend
