// Windows: text boxes on a screen, each a display-manager callback item that draws the window's
// stored text, and a window DC through which the game sets the font, colour, text and layout.
// Up to 200 at once. A window holds no pixels: the display manager redraws it from its text.
#pragma once

#include "base/types.h"
#include "video/driver.h"

namespace ovx {

constexpr int kMaxWindows = 200;
constexpr u32 kWinMagic = 0x11223344;
constexpr int kWinTextSize = 100;

struct Win {
  u32 magic;
  i32 semaphore;
  i32 mode;
  i32 priority;
  i32 x, y;
  i32 item;
  char text[kWinTextSize];
  i32 no_semaphore;
  video::DC dc;  // storage kind 3; its `surface` word holds the window's address
  u32 format;
  video::Rect text_rect;
};
static_assert(sizeof(video::DC) == 92);
static_assert(sizeof(Win) == 28 + kWinTextSize + 4 + 92 + 4 + 16);

Win* _createwin(i32 x, i32 y, i32 width, i32 height, u32 flags);
video::DC* _getwinDC(Win* win);
i32 _lockwin(Win* win);
i32 _unlockwin(Win* win);
i32 _invalidatewin(Win* win, const video::Rect* rect);
i32 _setwinmode(Win* win, u32 mode);
i32 _destroywin(Win* win);
// Text output on a window DC: stores what the display manager draws. -1 for a DC that is not a
// live window's. `length` -1 takes the whole text; `rect` null the DC's clip.
i32 win_drawtext(video::DC* dc, const char* text, i32 length, const video::Rect* rect, u32 format);
i32 win_outtext(video::DC* dc, i32 x, i32 y, const char* text);
// The window whose DC this is, or null.
Win* win_of_dc(const video::DC* dc);
// Makes the pictures of windows whose text, font, colour or layout changed (before a render; the
// caller holds `_lockDM`).
void win_refresh_all();
// Forgets every window (the display manager's shut-down).
void win_shutdown();

}  // namespace ovx
