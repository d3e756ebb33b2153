// The display manager: everything on the screens as items sorted by unique priorities in one
// screen space (screen 1 at y 0..479, screen 2 above it at negative y), drawn in that order on
// every render into each screen's drawing buffer. Scenes, windows and the game (through the rows)
// add and change items; the item calls expect the caller to hold `_lockDM`.
//
// Results follow the library: a handle or 0 for success, -1 for failure (an invalid handle, a
// priority out of range, no free item).
#pragma once

#include "base/types.h"
#include "ovx/media/player.h"
#include "ovx/res/window.h"
#include "video/driver.h"

namespace ovx {

struct ImageObj;
struct FontObj;

using video::DC;
using video::Rect;

constexpr i32 kMaxPriority = 1000000000;
constexpr u32 kItemMagic = 0xdaba1234;
constexpr u32 kHotspotMask = 0xc0000000;
constexpr u32 kHotspotDrawn = 0x80000000;
constexpr u32 kHotspotHidden = 0xc0000000;
constexpr u32 kHotspotRefused = 0x40000000;
constexpr u32 kModeMask = 0x3fffffff;
constexpr int kMaxQueuedCopies = 100;

// Transform kinds: how a zoom is anchored.
enum ZoomAnchor : i32 {
  kAnchorNone = 0, kAnchorCentre = 1, kAnchorTopLeft = 2, kAnchorTopRight = 4, kAnchorBottomLeft = 8,
  kAnchorBottomRight = 0x10,
};

// Draws a callback item: (target DC, x, y, mode, blend).
using PaintCallback = void (*)(DC* target, i32 x, i32 y, i32 mode, u32 blend);
// A screen's overlay hook, called with the screen's drawing buffer after its items.
using ScreenHook = void (*)(DC* target);

// ---- Start and end -------------------------------------------------------------------------------
// Starts the display manager; the windows and the animation playbacks show through it from then on.
int _initDM(i32 items);
// What windows and playbacks show through: the display manager's entries while it runs, else null.
const WindowDisplay* dm_window_display();
const media::PlaybackDisplay* dm_playback_display();
// Forgets every item and frees what the display manager made (shut-down, or before a new start).
// At the end of a machine, whose tasks were killed wherever they stood, `delete_surfaces` false
// leaves the items' surfaces to the release of the machine's memory; the cursor and the panel go
// in any case.
void dm_shutdown(bool delete_surfaces = true);

// ---- Lock ------------------------------------------------------------------------------------------
int _lockDM();
// -1 when the calling task does not hold the lock.
int _unlockDM();

// ---- Items -------------------------------------------------------------------------------------------
i32 _addasitemDM(ImageObj* image, i32 x, i32 y, u32 mode, u32 blend, i32 priority);
i32 _addDCitemDM(DC* dc, i32 x, i32 y, u32 mode, u32 blend, u32 key, i32 priority);
// A text item in `colour` (mask fonts; colour fonts keep their own), drawn on `screens` (bit 0
// screen 1, bit 1 screen 2).
i32 _addstringitemDM(i32 x, i32 y, const char* text, const FontObj* font, u32 mode, u32 flags, i32 priority,
                     u32 screens, u32 colour = 0xffffffff);
i32 _addcallbackitemDM(i32 x, i32 y, PaintCallback callback, u32 mode, u32 blend, i32 priority, u32 screens);
// A filled rectangle of `colour` (what a box image shows).
i32 dm_add_box(i32 x, i32 y, i32 width, i32 height, u32 colour, u32 mode, u32 blend, i32 priority);
i32 _duplicateitemDM(i32 handle, i32 priority);
i32 _removeitemDM(i32 handle);
i32 _setitempositionDM(i32 handle, i32 x, i32 y);
i32 _setitempriorityDM(i32 handle, i32 priority);
i32 _replaceimageDM(i32 handle, ImageObj* image);
// Shows `dc` (on the screen it belongs to) in place of what the item showed: a player's new frame.
i32 _replaceDCDM(i32 handle, DC* dc);
i32 _invalidateitemDM(i32 handle);
i32 _hideitemDM(i32 handle);
i32 _setitemmodeDM(i32 handle, u32 mode);
i32 _setitemalphaDM(i32 handle, u32 blend);
i32 _getitemrectDM(i32 handle, Rect* rect);
i32 _setitemclipDM(i32 handle, const Rect* rect);
i32 _getitemclipDM(i32 handle, Rect* rect);
i32 _setitemzoomDM(i32 handle, i32 zoom);
i32 _centreitemzoomDM(i32 handle);
i32 _fititemDM(i32 handle, i32 pixels, i32 axis);
i32 _anchortoprightDM(i32 handle);
i32 _anchorbottomleftDM(i32 handle);
i32 _anchorbottomrightDM(i32 handle);
i32 _setitemangleDM(i32 handle, u32 angle);
i32 _setitemuserDM(i32 handle, i32 value);
i32 _getitemuserDM(i32 handle, i32* value);
i32 _finditembyimageDM(DC* dc, i32 handle);
// Takes the lock itself.
i32 _findhotspotDM(i32 x, i32 y);
i32 _setstartprioDM(i32 priority);
i32 _getstartprioDM();
// The item's priority, or -1 for an invalid handle (host-side reads: tests, scenes).
i32 dm_item_priority(i32 handle);
i32 dm_items_in_use();
// The first item that shows an image of media slot `slot` (the game's own items too); -1 when none.
// Takes the lock itself.
i32 dm_item_showing_slot(i32 slot);

// ---- Rendering ------------------------------------------------------------------------------------------
i32 _renderDM();
i32 _renderrangeDM(i32 low, i32 high, i32 overlays, i32 screen, i32 batch_done);
void _setbottomhookDM(ScreenHook hook);
void _settophookDM(ScreenHook hook);
i32 _showcursorDM(i32 flag);
void _setcursorposDM(i32 x, i32 y);
void _hideaudittextDM();
void _showaudittextDM();
// Returns once a render has begun after the call.
int _waitDMrefresh();
i32 _queuecopyDM(u32 owner, DC* target, DC* source);
void _cancelcopiesDM(u32 owner);
// Renders counted so far.
u32 dm_render_count();

}  // namespace ovx
