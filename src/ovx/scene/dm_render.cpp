// The display manager's render: every shown item into each screen's drawing buffer in priority
// order, the queued surface copies in one batch per screen, the cursor and the screens' hooks.
#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/video.h"
#include "ovx/res/audit.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/pixels.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "ovx/scene/dm_private.h"
#include "ovx/scene/scene.h"
#include "emu/warn_log.h"
#include "platform/gos.h"
#include "platform/frontend_services.h"
#include "platform/ind_panel.h"

namespace ovx {
namespace {

constexpr const char* kModule = "ovx/scene/dm_render.cpp";
// Zoom counts in ten-thousandths: 10000 draws an item at its own size, 20000 at twice that. An
// item at exactly this value and at angle 0 takes the plain blit in draw_item.
constexpr i32 kNoZoom = 10000;
constexpr i32 kCursorSize = 32;
constexpr i32 kCursorTipX = 3, kCursorTipY = 1;
constexpr u32 kPanelPeriodMs = 30;          // the panel is refreshed at most this often
constexpr i32 kPanelPictureWaitMs = 100;  // the front end takes the picture before the cells
constexpr i32 kPanelPlacementMargin = 100;  // images this far right of and below it still count as its

// The right and bottom edges lie outside a rectangle, so two that merely touch do not meet:
// {0,0,10,10} and {10,0,20,10} fail on 10 < 10.
bool meets(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Swaps the kind bits for their scaled counterpart and keeps the other mode bits. A kind without a
// case here comes back unchanged, which matters because draw_item stores the result in the item
// and passes it in again on the next render.
u32 scaled_kind(u32 mode) {
  switch (mode & video::kBlitKindMask) {
    case video::BLIT_COPY: return (mode & ~video::kBlitKindMask) | video::BLIT_SCALED_COPY;
    case video::BLIT_SRC_ALPHA: return (mode & ~video::kBlitKindMask) | video::BLIT_SCALED_SRC_ALPHA;
    case video::BLIT_CONST_ALPHA: return (mode & ~video::kBlitKindMask) | video::BLIT_SCALED_CONST_ALPHA;
    case video::BLIT_CONST_ALPHA2: return (mode & ~video::kBlitKindMask) | video::BLIT_SCALED_CONST_ALPHA2;
    default: return mode;
  }
}

struct RenderCounts {
  i32 rectangles = 0;
  i64 pixels = 0;
};

// A text item through the text output, straight onto the screen's buffer and cut to what of the
// item is visible there: mask fonts in the item's colour, colour fonts in their own.
void draw_text(const DmItem& it, DC* target, const Rect& part, i32 dy) {
  // The target is the screen's own buffer, shared with the items drawn after this one, so the
  // clip, colour, background mode and font changed here are put back at the end.
  DC saved = *target;
  target->clip = {part.left, part.top + dy, part.right, part.bottom + dy};
  target->fg = it.colour;
  target->bg_mode = video::BKMODE_TRANSPARENT;
  // The layout rectangle is the whole unzoomed item, not its visible part. Text cut by a screen
  // edge therefore keeps its line breaks and position, and the clip above does the cutting.
  const Rect r{it.rect.left, it.rect.top + dy, it.rect.left + (it.base.right - it.base.left),
               it.rect.top + dy + (it.base.bottom - it.base.top)};
  _setfontDC(target, const_cast<FontObj*>(it.font));
  // Draws only if the selection took: when _setfontDC leaves another font in the DC, the text is
  // skipped rather than drawn in the wrong one.
  if (target->font == guest::to_guest(it.font)) _drawtextlayoutDC(target, it.text.c_str(), -1, &r, it.text_flags);
  target->clip = saved.clip;
  target->fg = saved.fg;
  target->bg_mode = saved.bg_mode;
  target->font = saved.font;
}

// One item onto one screen's buffer; `dy` moves screen space onto the buffer.
void draw_item(DmItem& it, DC* target, DC* source, const Rect& screen, i32 dy, RenderCounts& n) {
  Rect part;
  if (!_intersectrect(&it.rect, &screen, &part)) return;
  // The item's clip is kept relative to its corner and is moved to screen space here. An item at
  // {100,50,300,150} with clip {0,0,200,40} may draw in {100,50,300,90}. If nothing is left, the
  // item is neither drawn nor counted.
  const Rect clip{it.rect.left + it.clip.left, it.rect.top + it.clip.top, it.rect.left + it.clip.right,
                  it.rect.top + it.clip.bottom};
  if (!_intersectrect(&part, &clip, &part)) return;
  const i32 w = part.right - part.left, h = part.bottom - part.top;
  if (it.is_text) {
    draw_text(it, target, part, dy);
  } else if (!it.dc1 && !it.dc2) {
    // An item with no DC for either screen is a plain rectangle in its colour.
    Rect fill{part.left, part.top + dy, part.right, part.bottom + dy};
    _fillrectangleunclippedDC(target, &fill, it.colour);
  } else if (!source) {
    // The item has a DC, but not for this screen, so it does not appear here.
    return;
  } else if (it.zoom != kNoZoom || it.angle != 0) {
    it.mode = scaled_kind(it.mode);
    // Maps the first visible pixel back to the unzoomed source. At zoom 20000, a part starting 40
    // pixels into the drawn item starts at source pixel 40 * 10000 / 20000 = 20. The 64-bit
    // product cannot overflow, and max() keeps a zoom of 0 from dividing by zero.
    const i32 sx = i32(i64(part.left - it.rect.left) * kNoZoom / std::max(it.zoom, 1));
    const i32 sy = i32(i64(part.top - it.rect.top) * kNoZoom / std::max(it.zoom, 1));
    i32 dw = w, dh = h;
    if (!it.transform) dw = i32(i64(w) * it.zoom / kNoZoom), dh = i32(i64(h) * it.zoom / kNoZoom);
    _scaleblitDC(target, part.left, part.top + dy, dw, dh, source, sx, sy, it.base.right - it.base.left,
                 it.base.bottom - it.base.top, it.mode, it.colour, it.blend, it.angle, it.zoom);
  } else {
    // The screen is held for the whole render: the blit that takes no lock of its own.
    _blitsoftDC(target, part.left, part.top + dy, w, h, source, part.left - it.rect.left, part.top - it.rect.top,
                it.mode, it.blend, it.colour);
  }
  // Reached only by items that got as far as drawing. The pixel count is the visible area on the
  // screen, not the size of the source.
  ++n.rectangles;
  n.pixels += i64(w) * h;
}

// Holds a screen's lock for a scope: a task killed while drawing (it unwinds from its next GOS
// call) must not leave the screen locked for everyone after it.
class ScreenHold {
 public:
  // The lock counts as held only when _lockDC returns 0, so a failed lock is not followed by an
  // unlock.
  explicit ScreenHold(DC* screen) : screen_(screen), held_(_lockDC(screen) == 0) {}
  ~ScreenHold() { release(); }
  // A copy would unlock the same screen a second time.
  ScreenHold(const ScreenHold&) = delete;
  ScreenHold& operator=(const ScreenHold&) = delete;
  // May be called before the scope ends: held_ is cleared, so the destructor then does nothing.
  // render uses this to give up the screen before it calls a hook.
  void release() {
    if (held_) _unlockDC(screen_);
    held_ = false;
  }

 private:
  DC* screen_;
  bool held_;
};

// Gathers this screen's active copies and hands them to the driver in one call. Entries are left
// in the queue, as render runs this for both screens before it clears them.
void run_copies(DmState& d, int screen_index, DC* screen) {
  std::vector<video::RectBatchEntry> batch;
  for (const CopyEntry& c : d.copies) {
    if (!c.active || c.screen != screen_index) continue;
    // The first field is the target's size at four bytes per pixel: a 640 by 480 target gives
    // 1228800. The source comes before the target.
    batch.push_back({c.target->width * c.target->height * 4, guest::GuestPtr<DC>(c.source), guest::GuestPtr<DC>(c.target)});
  }
  // With nothing to copy, the screen is not even locked.
  if (batch.empty()) return;
  ScreenHold hold(screen);
  DC* buffer = _getscreenbufferDC(screen);
  const video::ScreenCtx* ctx = screen->screen.get();
  if (ctx && ctx->driver && ctx->driver->rectbatch) ctx->driver->rectbatch(buffer, batch.data(), i32(batch.size()));
}

// What of an item lies on the indicator panel goes into the panel's surface, one word per cell.
void draw_panel_item(DmState& d, const DmItem& it, RenderCounts& n) {
  Rect part;
  // Text items are never drawn on the panel.
  if (it.is_text || !_intersectrect(&it.rect, &d.panel_rect, &part)) return;
  const i32 w = part.right - part.left, h = part.bottom - part.top;
  // From screen space to panel cells: with the panel at (1100, 20), an item pixel at (1103, 22)
  // goes to cell (3, 2).
  const i32 x = part.left - d.panel_rect.left, y = part.top - d.panel_rect.top;
  // The panel is filled during the pass over screen 1, so it takes DC 1. An item with only DC 2 is
  // skipped below.
  if (it.dc1) {
    _blitsoftDC(d.panel, x, y, w, h, it.dc1, part.left - it.rect.left, part.top - it.rect.top, it.mode, it.blend,
                it.colour);
  } else if (!it.dc2) {
    const Rect fill{x, y, x + w, y + h};
    _fillrectangleunclippedDC(d.panel, &fill, it.colour);
  } else {
    return;
  }
  ++n.rectangles;
  n.pixels += i64(w) * h;
}

// Hands what the last due render drew to the panel's device and starts the surface afresh.
void refresh_panel(DmState& d) {
  // The hand-over comes before the fill, or the device would get an empty surface. It also means
  // the device shows what the previous due render drew, since this render's items are added after
  // this call.
  platform::ind_panel_update(reinterpret_cast<u32*>(d.panel->pixels.get()), 0);
  const Rect whole{0, 0, d.panel->width, d.panel->height};
  _fillrectangleunclippedDC(d.panel, &whole, 0);
}

void draw_cursor(DmState& d, DC* target) {
  // The cursor is left out while a start priority other than 0 is set, as well as when it is
  // hidden or its picture could not be made.
  if (!d.cursor || !d.cursor_shown || d.start_priority != 0) return;
  // Places the picture so that its tip, not its corner, lies on the cursor position. At (0, 0) the
  // picture spans {-3,-1,29,31}, and the blit below starts at source pixel (3, 1).
  const Rect r{d.cursor_x - kCursorTipX, d.cursor_y - kCursorTipY, d.cursor_x - kCursorTipX + kCursorSize,
               d.cursor_y - kCursorTipY + kCursorSize};
  const Rect screen{0, 0, d.width1, d.height1};
  Rect part;
  if (!_intersectrect(&r, &screen, &part)) return;
  _blitsoftDC(target, part.left, part.top, part.right - part.left, part.bottom - part.top, d.cursor,
              part.left - r.left, part.top - r.top, video::BLIT_SRC_ALPHA, 0, video::kNoKey);
}

void ensure_timers(DmState& d) {
  // The first timer's handle stands for all four: negative means they have not been made yet.
  // Slots 0 and 1 time the two screens, 2 counts pixels and 3 rectangles.
  if (d.timers[0] >= 0) return;
  d.timers[0] = PerfCreateTimer("DM Render Time Bottom", 1000, PERF_TIME);
  d.timers[1] = PerfCreateTimer("DM Render Time Top", 1000, PERF_TIME);
  d.timers[2] = PerfCreateTimer("Pixels Rendered", 1000, PERF_COUNTER);
  d.timers[3] = PerfCreateTimer("Rectangles Rendered", 1000, PERF_COUNTER);
}

// One pass: queued copies, then screen 1 with the cursor and audit text, then screen 2, then the
// counters. A range render goes through the same code and uses the range fields to leave parts
// out. Returns the number of rectangles drawn; items painted by a callback are not in it.
i32 render(DmState& d) {
  // The panel is left alone by a range render of screen 2 or one after the batch.
  const u32 now = perf_tick_ms();
  // The unsigned difference stays right when the tick counter wraps: from 0xfffffff0 to 0x20 it
  // gives 48 ms, which is over the period.
  const bool panel_due = d.panel && !(d.range && (d.range_screen == 1 || d.range_batch_done)) &&
                         now - d.panel_time > kPanelPeriodMs;
  if (panel_due) d.panel_time = now;
  ensure_timers(d);
  // Range renders count too. _waitDMrefresh waits for this number to change.
  ++d.render_count;
  RenderCounts n;
  // Copies are issued before the items are drawn. A range render told that the batch is done skips
  // them and leaves the queue as it is.
  if (!(d.range && d.range_batch_done)) {
    run_copies(d, 0, d.screen1);
    if (d.screen2) run_copies(d, 1, d.screen2);
    // A queued copy lasts for one render. This also drops cancelled entries, and those for screen
    // 2 when there is no second screen.
    d.copies.clear();
  }
  const bool overlays = !d.range || d.range_overlays;
  const i32 start_priority = d.start_priority;  // one value for the whole pass
  // Both ends belong to the range: 100 to 200 includes items at 100 and at 200.
  auto in_range = [&](const DmItem& it) { return !d.range || (it.priority >= d.range_low && it.priority <= d.range_high); };
  // In a range render, screen 1 means the second screen alone and 0 the first alone; another value
  // draws both.
  if (!(d.range && d.range_screen == 1)) {
    ScreenHold hold(d.screen1);
    PerfStartTimer(d.timers[0]);
    DC* target = _getscreenbufferDC(d.screen1);
    if (panel_due) refresh_panel(d);
    const Rect screen{0, 0, d.width1, d.height1};
    // Position 0 of the index is not drawn. The index ascends by priority, so an item with a
    // higher priority is painted over the lower ones.
    for (size_t pos = 1; pos < d.index.size(); ++pos) {
      DmItem& it = d.items[d.index[pos]];
      // The start priority applies to this screen only; the pass over screen 2 does not test it.
      if (it.priority < start_priority || !it.shown || it.hot_kind == kHotspotHidden) continue;
      // An item outside the screen may still lie on the panel, so it is tried there first. This
      // comes before the range test: a range render that refreshes the panel draws panel items
      // whatever their priority. Items with a paint callback skip the position test.
      if (!it.paint && !meets(it.rect, screen)) {
        if (panel_due && meets(it.rect, d.panel_rect)) draw_panel_item(d, it, n);
        continue;
      }
      if (!in_range(it)) continue;
      if (it.paint) {
        // Bit 0 of `screens` stands for screen 1 and bit 1 for screen 2. The bits decide for
        // callback and text items; other items go by their rectangle and by which DC they have.
        if (it.screens & 1) it.paint(target, it.rect.left, it.rect.top, i32(it.mode), it.blend);
        continue;
      }
      if (it.is_text && !(it.screens & 1)) continue;
      draw_item(it, target, it.dc1, screen, 0, n);
    }
    // After the items, so the cursor lies on top of them; the audit text goes over the cursor.
    draw_cursor(d, target);
    if (!d.audit_hidden && overlays) audit_draw(target);
    PerfStopTimer(d.timers[0]);
    // The hook runs without this hold on the screen. The pointer is loaded once, so a task that
    // clears it between the test and the call cannot make the call go through null.
    hold.release();
    if (const ScreenHook hook = d.hook1.load(); overlays && hook) hook(target);
  }
  if (d.screen2 && !(d.range && d.range_screen == 0)) {
    ScreenHold hold(d.screen2);
    PerfStartTimer(d.timers[1]);
    DC* target = _getscreenbufferDC(d.screen2);
    // Screen 2 lies below the top of the shared space, while its buffer starts at row 0. With
    // area2.top at 768, an item at y 800 is drawn at row 32. Only y is shifted; x is used as it
    // is.
    const i32 dy = -d.area2.top;
    for (size_t pos = 1; pos < d.index.size(); ++pos) {
      DmItem& it = d.items[d.index[pos]];
      // A touch area that is never drawn is for the touch screen alone, on this screen too.
      if (!it.shown || it.hot_kind == kHotspotHidden || !in_range(it)) continue;
      // A callback gets its position already in buffer coordinates, so it need not know where
      // screen 2 lies in the shared space.
      if (it.paint) {
        if (it.screens & 2) it.paint(target, it.rect.left, it.rect.top + dy, i32(it.mode), it.blend);
        continue;
      }
      if (!meets(it.rect, d.area2)) continue;
      if (it.is_text && !(it.screens & 2)) continue;
      draw_item(it, target, it.dc2, d.area2, dy, n);
    }
    PerfStopTimer(d.timers[1]);
    hold.release();
    if (const ScreenHook hook = d.hook2.load(); overlays && hook) hook(target);
  }
  // The sum is 64 bits wide and is capped to fit the 32-bit sample.
  PerfAddSample(d.timers[2], u32(std::min<i64>(n.pixels, 0xffffffff)));
  PerfAddSample(d.timers[3], u32(n.rectangles));
  return n.rectangles;
}

}  // namespace

// A pointing hand, its tip at (3, 1): '@' dark outline, '*' grey edge, '?' white inside.
void dm_build_cursor() {
  // Rows are read to the full cursor width, so each string needs 32 characters. The 17 rows fill
  // the top of the picture, and the rows below stay 0.
  static const char* const kSheet[] = {
      "...@@...........................", "..@??@..........................", "..@??@..........................",
      "..@??@..........................", "..@??@..........................", "..@??@@@@.......................",
      "..@??@??@@@.....................", "..@??@??@??@@...................", "@@@??@??@??@?@..................",
      "@??*?????????@..................", "@??*?????????@..................", ".@?*?????????@..................",
      "..@?????????@@..................", "..@?????????@...................", "...@???????@....................",
      "...@???????@....................", "....@@@@@@@.....................",
  };
  DmState* d = dm_state();
  if (!d) return;
  std::vector<u32> px(size_t(kCursorSize) * kCursorSize, 0);
  for (size_t y = 0; y < std::size(kSheet); ++y) {
    for (size_t x = 0; x < size_t(kCursorSize); ++x) {
      switch (kSheet[y][x]) {
        case '*': px[y * kCursorSize + x] = 0xc0c0c0c0u; break;
        case '@': px[y * kCursorSize + x] = 0x80000000u; break;
        case '?': px[y * kCursorSize + x] = 0xc0ffffffu; break;
        default: break;
      }
    }
  }
  d->cursor = _createcompatibleDC(d->screen1, kCursorSize, kCursorSize, 0);
  if (d->cursor && _uploadimageDC(d->cursor, reinterpret_cast<const u8*>(px.data()), 32, kCursorSize, kCursorSize,
                                  video::kNoKey, nullptr, nullptr) != 0) {
    // Without its pixels the surface is dropped, and draw_cursor then finds no cursor and draws
    // none.
    _deleteDC(d->cursor);
    d->cursor = nullptr;
  }
}

// The picture of the cabinet's panel, for the front end to lay the cells over.
void send_panel_picture() {
  const auto* image = reinterpret_cast<const ImageObj*>(_getobjecthandle("TheIndicatorPanel", 1));
  DC* dc = image ? image_memory_dc(image) : nullptr;
  // Without a picture the front end gets no cells either.
  if (!dc) return;
  std::vector<u32> pixels(size_t(dc->width) * size_t(dc->height));
  for (i32 y = 0; y < dc->height; ++y)
    std::memcpy(&pixels[size_t(y) * size_t(dc->width)], dc_row32(dc, y), size_t(dc->width) * 4);
  frontend::app_set_indicator_bitmap_size(dc->width, dc->height);
  frontend::app_set_indicator_bitmap(pixels.data());
  // The wait must stay between the picture and the cells. The pixel vector lives until the
  // function returns, so its address stays valid meanwhile.
  gos::gos_sleepms(kPanelPictureWaitMs);
  _deleteDC(dc);
  // Lamps are numbered from 1 without gaps: the first missing number ends the list, here and in
  // dm_build_panel.
  for (int n = 1;; ++n) {
    char name[24];
    std::snprintf(name, sizeof name, "POS_Lamp%d", n);
    i32 x = 0, y = 0, lamp = 0;
    if (_getposition(name, &x, &y, &lamp) != 0) break;
    // A lamp position packs two places. The high halves are its place in the picture and the low
    // halves its cell: x = 0x00280003 means picture x 40 and panel column 3.
    frontend::app_add_indicator_bitmap_cell(int(u32(x) >> 16), int(u32(y) >> 16));
  }
}

void dm_build_panel() {
  DmState* d = dm_state();
  i32 columns = 0, rows = 0, unused = 0;
  // Resources without a panel size describe no panel: d->panel stays null and render leaves the
  // panel out.
  if (!d || _getposition("POS_Indicator_size", &columns, &rows, &unused) != 0) return;
  platform::ind_panel_configure(columns, rows);
  for (int n = 1;; ++n) {
    char name[24];
    std::snprintf(name, sizeof name, "POS_Lamp%d", n);
    i32 x = 0, y = 0, lamp = 0;
    if (_getposition(name, &x, &y, &lamp) != 0) break;
    // The mode is set before the lamp is added and depends only on the top byte of its value.
    frontend::app_set_indicator_cell_mode((u32(lamp) >> 24) == 0x81 ? 1 : 0);
    if (platform::ind_panel_add_item(x & 0xffff, y & 0xffff, u32(lamp)) == -1) {
      _auxtext((std::string("Incorrect data in OVX resource ") + name + "\n").c_str());
      gos::gos_module_panic(kModule, __LINE__, "Error in setting indicator panel mapping.");
      return;
    }
  }
  i32 x = 0, y = 0;
  // Without an origin the cells are configured but no surface is made, so items are not drawn to
  // the panel.
  if (_getposition("POS_Indicator_Origin", &x, &y, &unused) != 0) return;
  d->panel = columns > 0 && rows > 0 ? _creatememDC(columns, rows, 32, 0) : nullptr;
  if (!d->panel) {
    gos::gos_module_panic(kModule, __LINE__, "Could not create hIndPanel DC");
    return;
  }
  const Rect whole{0, 0, columns, rows};
  _fillrectangleunclippedDC(d->panel, &whole, 0);
  // With origin (1100, 20), 16 columns and 8 rows, the panel is {1100,20,1116,28} and the area for
  // placed images {1100,20,1216,128}.
  d->panel_rect = {x, y, x + columns, y + rows};
  d->panel_area = {x, y, x + columns + kPanelPlacementMargin, y + rows + kPanelPlacementMargin};
  send_panel_picture();
}

i32 _renderDM() {
  DmState* d = dm_state();
  return d ? render(*d) : 0;
}

// Sets the range fields for one render and switches the range off afterwards. The other fields
// keep their old values, which does no harm because render reads them only while `range` is set.
i32 _renderrangeDM(i32 low, i32 high, i32 overlays, i32 screen, i32 batch_done) {
  DmState* d = dm_state();
  if (!d) return 0;
  d->range = true;
  d->range_low = low, d->range_high = high, d->range_overlays = overlays != 0;
  d->range_screen = screen, d->range_batch_done = batch_done != 0;
  const i32 n = render(*d);
  d->range = false;
  return n;
}

void _setbottomhookDM(ScreenHook hook) {
  if (DmState* d = dm_state()) d->hook1 = hook;
}

void _settophookDM(ScreenHook hook) {
  if (DmState* d = dm_state()) d->hook2 = hook;
}

i32 _showcursorDM(i32 flag) {
  DmState* d = dm_state();
  if (!d) return 0;
  const i32 old = d->cursor_shown;
  d->cursor_shown = flag != 0;
  return old;
}

// A position outside screen 1 is ignored, not moved to the edge, so the cursor stays where it was.
void _setcursorposDM(i32 x, i32 y) {
  DmState* d = dm_state();
  if (!d || x < 0 || x >= d->width1 || y < 0 || y >= d->height1) return;
  d->cursor_x = x, d->cursor_y = y;
}

void _hideaudittextDM() {
  if (DmState* d = dm_state()) d->audit_hidden = true;
}

void _showaudittextDM() {
  if (DmState* d = dm_state()) d->audit_hidden = false;
}

// Reads the count under the display manager's lock; 0 when there is no display manager.
u32 dm_render_count() {
  DmState* d = dm_state();
  if (!d) return 0;
  Hold hold(d->lock);
  return d->render_count;
}

int _waitDMrefresh() {
  if (!dm_state()) return 0;
  // A caller inside the pass (a scene event) or holding the display manager would wait for a
  // render that cannot come until it returns.
  if (dm_state()->lock.held() > 0 || scene_list_held()) {
    emu::warn_logf("_waitDMrefresh: called while holding the scene list or the display manager; not waiting");
    return 0;
  }
  // Waits for the count to change, not for a given value, so one render of either kind is enough.
  // The loop also ends when the display manager goes away.
  const u32 seen = dm_render_count();
  while (dm_state() && dm_render_count() == seen) gos::gos_sleepms(1);
  return 0;
}

i32 _queuecopyDM(u32 owner, DC* target, DC* source) {
  DmState* d = dm_state();
  // A full queue refuses the copy: 0 means not queued, 1 queued.
  if (!d || !target || !source || d->copies.size() >= size_t(kMaxQueuedCopies)) return 0;
  const video::ScreenCtx* ctx = target->screen.get();
  // A target that belongs to a screen other than the first goes with screen 2's batch; one without
  // a screen context goes with screen 1's.
  d->copies.push_back({owner, ctx && !ctx->is_first ? 1 : 0, target, source, true});
  return 1;
}

// Entries are switched off, not erased, so they still count towards the queue's limit until the
// next render clears it.
void _cancelcopiesDM(u32 owner) {
  if (DmState* d = dm_state())
    for (CopyEntry& c : d->copies)
      if (c.owner == owner) c.active = false;
}

}  // namespace ovx
