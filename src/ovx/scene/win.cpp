// Windows on the display manager: a callback item per window that draws the window's stored text.
// The picture of a text is made once and kept until the text, font, colour or layout changes.
#include "ovx/scene/win.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/guest_memory.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"
#include "ovx/scene/dm_private.h"
#include "platform/gos.h"

namespace ovx {
namespace {

constexpr const char* kModule = "ovx/scene/win.cpp";

// What a window's picture was made from, and the picture.
struct Picture {
  // The text, then font address, colour, format and the four rectangle edges, each after a colon.
  // Text "HI" with font 4096, colour 255, format 4 and rectangle 0,0,64,16 gives
  // "HI:4096:255:4:0:0:64:16".
  std::string key;
  DC* dc = nullptr;
};

struct WinState {
  Win* table = nullptr;  // kMaxWindows records in guest memory
  int count = 0;
  // Indexed by the same slot number as the table, so a slot's picture must be dropped before the
  // slot is given to another window.
  std::array<Picture, kMaxWindows> pictures;
};
WinState g_win;

// The font a window DC names, when it is a live font object; a stale or wild word gives none.
const FontObj* live_font(u32 address) {
  if (!address) return nullptr;
  try {
    auto* o = static_cast<const ResObj*>(guest::checked_host_ptr(address, sizeof(FontObj)));
    // Liveness is tested before the tag is read, so the tag of a dead object never counts.
    return res_object_live(o) && o->tag == kTagFont ? reinterpret_cast<const FontObj*>(o) : nullptr;
  } catch (const guest::GuestFault&) {
    return nullptr;
  }
}

Win* checked(Win* w) {
  // The range test comes first because the magic may only be read once the pointer is known to lie
  // inside the table.
  if (!w || !g_win.table || w < g_win.table || w >= g_win.table + kMaxWindows) return nullptr;
  // A pointer into the middle of a record is refused: with 244-byte records, offset 488 is slot 2
  // but offset 500 is nothing.
  if ((reinterpret_cast<const u8*>(w) - reinterpret_cast<const u8*>(g_win.table)) % sizeof(Win)) return nullptr;
  return w->magic == kWinMagic ? w : nullptr;
}

void drop_picture(int slot) {
  Picture& p = g_win.pictures[size_t(slot)];
  dm_release_dc(p.dc);
  // The key goes with the picture, so no later comparison can match a released one.
  p = Picture{};
}

// Makes the window's picture again when what it shows has changed. Never under a screen's lock:
// making a surface takes that lock.
void refresh(int slot) {
  Win& w = g_win.table[slot];
  Picture& p = g_win.pictures[size_t(slot)];
  const FontObj* font = live_font(w.dc.font);
  DmState* d = dm_state();
  // With nothing to draw, the old picture is dropped as well, and paint then skips the window.
  if (w.magic != kWinMagic || !w.text[0] || !font || !d) {
    drop_picture(slot);
    return;
  }
  const i32 rect[4] = {w.text_rect.left, w.text_rect.top, w.text_rect.right, w.text_rect.bottom};
  std::string key(w.text);
  for (i64 v : {i64(w.dc.font), i64(w.dc.fg), i64(w.format), i64(rect[0]), i64(rect[1]), i64(rect[2]), i64(rect[3])})
    key += ':' + std::to_string(v);
  // The picture is tested along with the key, so a render that gave null is tried again on the
  // next call.
  if (p.dc && p.key == key) return;
  drop_picture(slot);
  const bool second = w.y < 0 && d->screen2;
  p.dc = dm_render_text(second ? d->screen2 : d->screen1, w.text, font, w.format, w.dc.width, w.dc.height, w.dc.fg,
                        rect);
  p.key = key;
}

// The last argument carries the slot number that _createwin registered with the item, not a blend
// value. Painting only copies a picture that refresh has already made.
void paint(DC* target, i32 dx, i32 dy, u32, u32 blend) {
  if (!g_win.table || blend >= u32(kMaxWindows) || g_win.table[blend].magic != kWinMagic) return;
  const Picture& p = g_win.pictures[blend];
  if (p.dc) _blitsoftDC(target, dx, dy, p.dc->width, p.dc->height, p.dc, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey);
}

}  // namespace

Win* win_of_dc(const DC* dc) {
  if (!dc || dc->storage != video::STORAGE_WINDOW) return nullptr;
  Win* w = checked(reinterpret_cast<Win*>(uintptr_t(dc->surface)));
  // A copy of a window's DC carries the same surface word but sits at another address, so it is
  // refused here.
  return w && &w->dc == dc ? w : nullptr;
}

Win* _createwin(i32 x, i32 y, i32 width, i32 height, u32 flags) {
  if (!dm_started() || width <= 0 || height <= 0) return nullptr;
  Hold hold(*dm_lock());
  if (!g_win.table) {
    // The zeroed memory matters: a magic of 0 is what marks a slot as free.
    g_win.table = static_cast<Win*>(guest::heap_calloc(sizeof(Win) * kMaxWindows));
    if (!g_win.table) return nullptr;
  }
  int slot = 0;
  while (slot < kMaxWindows && g_win.table[slot].magic) ++slot;
  if (slot == kMaxWindows) {
    gos::gos_module_panic(kModule, __LINE__, "Max. number of windows exceeded");
    return nullptr;
  }
  Win& w = g_win.table[slot];
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  w.magic = kWinMagic;
  w.semaphore = -1;
  // The top flag bit turns the semaphore off and the other 31 go to the item: 0x80000005 means no
  // semaphore and item flags 5.
  w.no_semaphore = (flags & 0x80000000u) ? 1 : 0;
  if (!w.no_semaphore) {
    // A starting count of 1 lets the first _lockwin through without waiting.
    w.semaphore = gos::gos_screate(1);
    if (w.semaphore < 0) {
      gos::gos_module_panic(kModule, __LINE__, "Could not create window semaphore");
      w.magic = 0;
      return nullptr;
    }
  }
  video::init_dc(&w.dc, video::STORAGE_WINDOW, width, height, 32, 0);
  w.dc.fg = 0xffffffff;
  w.dc.bg = 0;
  w.dc.bg_mode = video::BKMODE_OPAQUE;
  w.dc.surface = guest::to_guest(&w);
  w.text_rect = {0, 0, width, height};
  w.x = x, w.y = y;
  w.item = _addcallbackitemDM(x, y, paint, 0, u32(slot), i32(flags & 0x7fffffff), y < 0 ? 2 : 1);
  // Clearing the magic gives the slot back; the window count has not been raised yet, so it needs
  // no correction.
  if (w.item < 0) {
    if (w.semaphore >= 0) gos::gos_sdelete(w.semaphore);
    w.magic = 0;
    return nullptr;
  }
  ++g_win.count;
  w.priority = _setitempriorityDM(w.item, -1);
  return &w;
}

DC* _getwinDC(Win* win) {
  Win* w = checked(win);
  return w ? &w->dc : nullptr;
}

i32 _lockwin(Win* win) {
  Win* w = checked(win);
  if (!w) return -1;
  if (w->no_semaphore) return 0;
  return gos::gos_wait(w->semaphore) == 1 ? 0 : -1;
}

i32 _unlockwin(Win* win) {
  Win* w = checked(win);
  if (!w) return -1;
  if (w->no_semaphore) return 0;
  return gos::gos_signal(w->semaphore) == 1 ? 0 : -1;
}

// The rectangle is ignored and the whole item is invalidated, after its picture has been brought
// up to date.
i32 _invalidatewin(Win* win, const video::Rect*) {
  if (!dm_started()) return -1;
  Hold hold(*dm_lock());
  Win* w = checked(win);
  if (!w) return -1;
  refresh(int(w - g_win.table));
  return _invalidateitemDM(w->item);
}

void win_refresh_all() {
  if (!g_win.table || g_win.count == 0) return;
  // Destroyed windows leave gaps, so the scan covers the whole table rather than stopping at the
  // count.
  for (int i = 0; i < kMaxWindows; ++i)
    if (g_win.table[i].magic == kWinMagic) refresh(i);
}

i32 _setwinmode(Win* win, u32 mode) {
  if (!dm_started()) return -1;
  Hold hold(*dm_lock());
  Win* w = checked(win);
  if (!w) return -1;
  w->mode = i32(mode);
  return _setitemmodeDM(w->item, mode);
}

i32 _destroywin(Win* win) {
  if (!dm_started()) return -1;
  Hold hold(*dm_lock());
  Win* w = checked(win);
  if (!w) return -1;
  // The item goes first, while its picture still exists. The window is torn down whatever this
  // returns, and the caller gets that result.
  const i32 result = _removeitemDM(w->item);
  drop_picture(int(w - g_win.table));
  w->magic = 0;
  w->dc.magic = 0;
  --g_win.count;
  if (w->semaphore >= 0) gos::gos_sdelete(w->semaphore);
  return result;
}

i32 win_drawtext(DC* dc, const char* text, i32 length, const video::Rect* rect, u32 format) {
  Win* w = win_of_dc(dc);
  if (!w || !text) return -1;
  // Any negative length measures the text; otherwise exactly that many bytes are copied, so length
  // 5 of "HELLO WORLD" stores "HELLO".
  const size_t n = length < 0 ? std::strlen(text) : size_t(length);
  if (n >= size_t(kWinTextSize)) {
    // The field holds 99 characters and its end; a longer text is refused, never written past it.
    gos::gos_module_panic(kModule, __LINE__, "Window text too long");
    return -1;
  }
  std::memcpy(w->text, text, n);
  w->text[n] = 0;
  w->format = format;
  w->text_rect = rect ? *rect : dc->clip;
  return 0;
}

i32 win_outtext(DC* dc, i32 x, i32 y, const char* text) {
  Win* w = win_of_dc(dc);
  if (!w || !text || !*text || x < -1 || y < 0) return -1;
  const FontObj* font = live_font(dc->font);
  // For a fixed-width font the position counts character cells: column 3, row 2 in an 8 by 16 font
  // becomes 24, 32. Otherwise it stays in pixels.
  if (font && !(font->flags & kFontProportional) && font->fixed_width > 0 && font->height > 0) {
    if (x > 0) x *= font->fixed_width;
    y *= font->height;
  }
  u32 format = 4;
  // An x of -1 is a marker, not a position, which is why the scaling above leaves it alone.
  if (x == -1) x = 0, format = 12;
  const video::Rect r{x, y, dc->width, dc->height};
  return win_drawtext(dc, text, -1, &r, format);
}

void win_shutdown() {
  for (int i = 0; i < kMaxWindows; ++i) {
    if (g_win.table && g_win.table[i].magic && g_win.table[i].semaphore >= 0) gos::gos_sdelete(g_win.table[i].semaphore);
    drop_picture(i);
  }
  guest::heap_free(g_win.table);
  // The null table makes the next _createwin allocate a fresh one.
  g_win = WinState{};
}

}  // namespace ovx
