// AVI capture of the OpenGL driver's screens: what the game windows show (one screen, or the top
// screen above the bottom one) and what the mixer plays, written to a movie file while the user
// records from the popup menu of screen 1's window.
#pragma once

#include <chrono>
#include <string>

#include "base/types.h"
#include "video/screen_window.h"

namespace video::ogl {

// Menu ids of the popup menu (the resize entries are in screen_window.h).
enum CaptureMenu : int {
  kMenuWriteAvi = 16000,
  kMenuVideoFormat = 16001,
  kMenuAudioFormat = 16002,
  kMenuVideoEnabled = 16003,
  kMenuAudioEnabled = 16004,
  kMenuBottomCapture = 16010,
  kMenuTopCapture = 16011,
};

// Screen n's window exists: screen 1's gets the popup menu.
void capture_window_made(int screen);
// The popup menu of screen 1's window.
WindowMenu capture_menu();
// Render thread, inside present: the frame screen n just showed (640 x 480 words, rows top down).
void capture_grab(int screen, const u32* frame, int w, int h);
// Frame timer of screen n, after the kernel's callback: writes the movie frames that are due by the
// clock (30 a second of recording), each with its share of the mixer's sound.
void capture_tick(int screen);
// True while a recording takes screen n's frames.
bool capture_wants_frames(int screen);
// True while a recording runs.
bool capture_running();
// A new machine: any recording ends and the set-up returns to its first state (bottom screen,
// video and sound, the format asked for at the first recording).
void capture_reset();
// Ends a recording (the machine stops): everything queued is written and the file closed.
void capture_stop();
// The clock the recording keeps time with: the steady clock, or (tests that drive the ticks
// themselves) one of the test's own; null gives the steady clock back.
using CaptureClock = std::chrono::steady_clock::time_point (*)();
void capture_set_clock(CaptureClock clock);

}  // namespace video::ogl
