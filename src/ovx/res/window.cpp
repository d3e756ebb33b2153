// The window records (200 slots in guest memory, handed to the game), their text and layout, and
// the paint callback that draws a window's text where the display manager puts its item.
#include "ovx/res/window.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "ovx/scene/dm.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"

namespace ovx {
namespace {

constexpr const char* kModuleWin = "v_win";
constexpr u32 kCentreLine = 12;
constexpr u32 kLeftLine = 4;

struct WinState {
  std::mutex lock;  // the slots, when no display manager lock is connected
  Win* slots = nullptr;
  int count = 0;
};
WinState& wstate() {
  static WinState s;
  return s;
}

void panic(int line, const char* message) { gos::gos_module_panic(kModuleWin, line, message); }

// The window a game handle names: one of the slots, in use.
Win* window_arg(Win* w) {
  WinState& s = wstate();
  if (!w || !s.slots) return nullptr;
  // Only the start of a slot: an address inside one could meet the magic word in its text.
  const uintptr_t at = reinterpret_cast<uintptr_t>(w), base = reinterpret_cast<uintptr_t>(s.slots);
  if (at < base || at >= base + sizeof(Win) * kMaxWindows || (at - base) % sizeof(Win) != 0) return nullptr;
  return w->magic == kWinMagic ? w : nullptr;
}

// The window that owns a window DC.
Win* owner_of(DC* dc) {
  if (!dc || !guest::is_mapped(guest::to_guest(dc), sizeof(DC)) || dc->magic != video::kDcMagic ||
      dc->storage != video::STORAGE_WINDOW || !dc->surface || !guest::is_mapped(dc->surface, sizeof(Win)))
    return nullptr;
  Win* w = window_arg(static_cast<Win*>(guest::host_ptr(dc->surface)));
  return w && &w->dc == dc ? w : nullptr;
}

// What windows show through: a test's stand-in, else the display manager while it runs; empty
// without one.
WindowDisplay window_display() {
  if (const std::optional<WindowDisplay>& seam = test_seams().window_display) return *seam;
  const WindowDisplay* dm = dm_window_display();
  return dm ? *dm : WindowDisplay{};
}

// Held around creation, removal and item changes: the display manager's lock when it is there.
// The display is read once, so the lock taken is the lock given back.
struct DisplayLock {
  DisplayLock() : display(window_display()) {
    if (display.lock) display.lock();
    else wstate().lock.lock();
  }
  ~DisplayLock() {
    if (display.unlock) display.unlock();
    else wstate().lock.unlock();
  }
  const WindowDisplay display;
};

}  // namespace

int window_count() { return wstate().count; }

void windows_reset() {
  WinState& s = wstate();
  std::lock_guard hold(s.lock);
  if (s.slots) {
    for (int i = 0; i < kMaxWindows; ++i)
      if (s.slots[i].magic == kWinMagic && !s.slots[i].no_semaphore) gos::gos_sdelete(s.slots[i].semaphore);
    guest::heap_free(s.slots);
  }
  s.slots = nullptr;
  s.count = 0;
}

Win* _createwin(i32 x, i32 y, i32 width, i32 height, u32 flags) {
  WinState& s = wstate();
  DisplayLock hold;
  if (!s.slots) s.slots = guest::heap_new_zeroed<Win>(kMaxWindows);
  if (!s.slots) return nullptr;
  int n = 0;
  while (n < kMaxWindows && s.slots[n].magic) ++n;
  if (n == kMaxWindows) {
    panic(__LINE__, "Max. number of windows exceeded");
    return nullptr;
  }
  Win* w = &s.slots[n];
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->magic = kWinMagic;
  w->no_semaphore = (flags & kWinNoSemaphore) ? 1 : 0;
  w->semaphore = -1;
  if (!w->no_semaphore) {
    w->semaphore = gos::gos_screate(1);
    if (w->semaphore < 0) panic(__LINE__, "Could not create window semaphore");
  }
  video::init_dc(&w->dc, video::STORAGE_WINDOW, width, height, 32, 0);
  w->dc.surface = guest::to_guest(w);
  w->text_rect = {0, 0, width, height};
  w->x = x;
  w->y = y;
  const i32 priority = i32(flags & ~kWinNoSemaphore);
  const WindowDisplay& d = hold.display;
  if (d.add_callback_item) {
    w->item = d.add_callback_item(x, y, win_paint, 0, u32(n), priority, y < 0 ? 2 : 1);
    if (!w->item) {
      if (w->semaphore >= 0) gos::gos_sdelete(w->semaphore);
      w->magic = 0;
      w->dc.magic = 0;
      return nullptr;
    }
    w->priority = d.item_priority ? d.item_priority(w->item) : priority;
  } else {
    w->priority = priority;
  }
  ++s.count;
  return w;
}

DC* _getwinDC(Win* window) {
  Win* w = window_arg(window);
  return w ? &w->dc : nullptr;
}

int _lockwin(Win* window) {
  Win* w = window_arg(window);
  if (!w) return -1;
  if (w->no_semaphore) return 0;
  return gos::gos_wait(w->semaphore) == 1 ? 0 : -1;
}

int _unlockwin(Win* window) {
  Win* w = window_arg(window);
  if (!w) return -1;
  if (w->no_semaphore) return 0;
  return gos::gos_signal(w->semaphore) == 1 ? 0 : -1;
}

namespace {

// Without a display manager a window is drawn where its item would be, straight onto its screen,
// when it is invalidated: what the game drew before the display manager runs stays visible.
int paint_on_screen(Win* w) {
  DC* first = _getscreenDC(nullptr);
  DC* screen = w->y < 0 ? (first ? _getscreenDC(first) : nullptr) : first;
  if (!screen || _lockDC(screen) != 0) return 0;
  win_paint(screen, w->x, w->y < 0 ? w->y + kScreenHeight : w->y, w->mode, u32(w - wstate().slots));
  _unlockDC(screen);
  return 0;
}

}  // namespace

int _invalidatewin(Win* window, const Rect* rect) {
  DisplayLock hold;
  Win* w = window_arg(window);
  if (!w) return -1;
  const WindowDisplay& d = hold.display;
  if (!d.add_callback_item) return paint_on_screen(w);
  return d.invalidate_item && w->item ? d.invalidate_item(w->item, rect) : 0;
}

int _setwinmode(Win* window, i32 mode) {
  DisplayLock hold;
  Win* w = window_arg(window);
  if (!w) return -1;
  w->mode = mode;
  const WindowDisplay& d = hold.display;
  return d.set_item_mode && w->item ? d.set_item_mode(w->item, mode) : 0;
}

int _destroywin(Win* window) {
  WinState& s = wstate();
  DisplayLock hold;
  Win* w = window_arg(window);
  if (!w) return -1;
  const int result = hold.display.remove_item && w->item ? hold.display.remove_item(w->item) : 0;
  w->magic = 0;
  w->dc.magic = 0;
  --s.count;
  if (!w->no_semaphore && w->semaphore >= 0) gos::gos_sdelete(w->semaphore);
  return result;
}

int _drawtextDC(DC* dc, const char* text, i32 length, const Rect* rect, u32 flags) {
  Win* w = owner_of(dc);
  if (!w || !text) return -1;
  size_t n = length < 0 ? strnlen(text, kWinTextSize + 1) : strnlen(text, size_t(length));
  if (n > kWinTextSize) panic(__LINE__, "Window text too long");
  // The field holds its terminator too: a longer text is cut to what fits.
  n = std::min(n, kWinTextSize - 1);
  std::memcpy(w->text, text, n);
  w->text[n] = 0;
  w->format = flags;
  w->text_rect = rect ? *rect : dc->clip;
  return 0;
}

int _outtextDC(DC* dc, i32 x, i32 y, const char* text) {
  if (!text || !*text || x < -1 || y < 0 || !owner_of(dc)) return -1;
  const FontObj* font = dc->font && guest::is_mapped(dc->font, sizeof(FontObj)) ? font_arg(guest::host_ptr(dc->font)) : nullptr;
  const i32 cell_w = font_fixed_width(font), cell_h = _getfontheight(font);
  const bool cells = font && !(font->flags & kFontProportional) && cell_w > 0 && cell_h > 0;
  u32 format = kLeftLine;
  if (x == -1) {
    x = 0;
    format = kCentreLine;
  }
  if (cells) {
    x = saturate_i32(i64(x) * cell_w);
    y = saturate_i32(i64(y) * cell_h);
  }
  const Rect r{x, y, dc->width, dc->height};
  return _drawtextDC(dc, text, -1, &r, format);
}

void window_fill(DC* dc) {
  if (Win* w = owner_of(dc)) w->text[0] = 0;
}

void win_paint(DC* target, i32 dx, i32 dy, i32, u32 blend) {
  WinState& s = wstate();
  if (blend >= u32(kMaxWindows) || !s.slots) return;
  Win* w = &s.slots[blend];
  if (w->magic != kWinMagic || !w->text[0] || !dc_valid(target, "win_paint")) return;
  target->font = w->dc.font;
  target->fg = w->dc.fg;
  target->bg = w->dc.bg;
  target->bg_mode = w->dc.bg_mode;
  Rect r = w->text_rect;
  _offsetrect(&r, dx, dy);
  _drawtextlayoutDC(target, w->text, -1, &r, w->format);
}

}  // namespace ovx
