// AVI capture of the OpenGL driver's screens: what the game windows show (one screen, or the top
// screen above the bottom one) and what the mixer plays, written to a movie file while the user
// records from the popup menu of screen 1's window.
#pragma once

#include <string>

#include "base/types.h"

namespace video::ogl {

// Screen n's window exists: its popup menu is offered to the front end.
void capture_window_made(int screen);
// Render thread, inside present: the frame screen n just showed (w x h words, rows top down).
void capture_grab(int screen, const u32* frame, int w, int h);
// Frame timer of screen n, after the kernel's callback: writes a movie frame when one is due.
void capture_tick(int screen);

}  // namespace video::ogl
