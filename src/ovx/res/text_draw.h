// Text output on device contexts (the library's own calls; the game reaches them through the
// window rows and the display manager).
#pragma once

#include "ovx/kernel/video.h"
#include "ovx/res/objects.h"

namespace ovx {

// Longest line _textlineDC reads from a text.
constexpr size_t kMaxTextLine = 4096;

// Sets the DC's font: the previous font, null when the DC or the font is not valid.
FontObj* _setfontDC(DC* dc, FontObj* font);
// Draws one line (up to a newline or the end) at (x, y) with the DC's font and colours: 0, or -1.
int _textlineDC(DC* dc, i32 x, i32 y, const char* text);
// Draws text (`length` bytes, -1 for all) laid out in `rect` by the layout flags.
int _drawtextlayoutDC(DC* dc, const char* text, i32 length, const Rect* rect, u32 flags);

// The DC's clip rectangle cut to the DC.
Rect dc_clip_rect(const DC* dc);
// The table through which the drivers' device text reads fonts (the kernel's port hands it on).
const video::FontAccess& font_access_table();

}  // namespace ovx
