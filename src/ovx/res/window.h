// Windows: up to 200 text boxes on the screens, each a display-manager item drawn by a paint
// callback and owning a window DC through which its font, colours, text and layout are set.
// Windows hold no pixels: whoever draws the item draws the window's stored text.
//
// The display manager is reached through one narrow seam (WindowDisplay); until it is connected,
// windows are created without an item, and invalidating one draws its text straight onto its
// screen at its place.
#pragma once

#include "base/types.h"
#include "ovx/kernel/video.h"

namespace ovx {

constexpr int kMaxWindows = 200;
constexpr u32 kWinMagic = 0x11223344;
constexpr size_t kWinTextSize = 100;
constexpr u32 kWinNoSemaphore = 0x80000000u;

struct Win {
  u32 magic;
  i32 semaphore;
  i32 mode;
  i32 priority;
  i32 x, y;
  u32 item;
  char text[kWinTextSize];
  i32 no_semaphore;
  DC dc;  // storage kind 3, no pixels; its surface word names this window
  u32 format;
  Rect text_rect;
};
static_assert(sizeof(Win) == 28 + kWinTextSize + 4 + sizeof(DC) + 4 + 16);

// The paint callback the display manager calls for a window's item: (target DC, the item's place
// on it, the item's mode, the blend word = the window's slot).
using WinPaint = void (*)(DC* target, i32 dx, i32 dy, i32 mode, u32 blend);

// What windows need of the display manager (its own entries, or a test's stand-in).
struct WindowDisplay {
  int (*lock)() = nullptr;
  int (*unlock)() = nullptr;
  // A callback item at (x, y) on screens 1 (first) or 2 (second): its handle, 0 on failure.
  u32 (*add_callback_item)(i32 x, i32 y, WinPaint paint, i32 mode, u32 blend, i32 priority, i32 screens) = nullptr;
  int (*remove_item)(u32 item) = nullptr;
  int (*invalidate_item)(u32 item, const Rect* rect) = nullptr;
  int (*set_item_mode)(u32 item, i32 mode) = nullptr;
  // _setitempriorityDM(item, -1): the item's priority.
  i32 (*item_priority)(u32 item) = nullptr;
};

Win* _createwin(i32 x, i32 y, i32 width, i32 height, u32 flags);
DC* _getwinDC(Win* window);
int _lockwin(Win* window);
int _unlockwin(Win* window);
int _invalidatewin(Win* window, const Rect* rect);
int _setwinmode(Win* window, i32 mode);
int _destroywin(Win* window);
int _drawtextDC(DC* dc, const char* text, i32 length, const Rect* rect, u32 flags);
int _outtextDC(DC* dc, i32 x, i32 y, const char* text);

// The paint callback of every window item.
void win_paint(DC* target, i32 dx, i32 dy, i32 mode, u32 blend);
// A fill on a window DC: the window's text is emptied.
void window_fill(DC* dc);
// Windows in use.
int window_count();
// Frees every window (the run ends).
void windows_reset();

}  // namespace ovx
