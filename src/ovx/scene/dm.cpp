// The display manager's item table, its unique-priority index and the item operations.
#include "ovx/scene/dm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/guest_memory.h"
#include "emu/warn_log.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/video.h"
#include "ovx/res/audit.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/scene/dm_private.h"
#include "ovx/res/window.h"
#include "platform/gos.h"

namespace ovx {

namespace {
constexpr const char* kModule = "ovx/scene/dm.cpp";
// The bitmap keeps 32 items to a word, so the table is rounded up to whole words. Each bit that
// allocate can find free then has an item behind it, and it needs no check against the table's
// size.
constexpr i32 kItemRounding = 32;
// The index names items by 16-bit handles: a table of more would give two items one handle.
constexpr i32 kMaxItems = 1 << 16;
// As a multiple of 32 the limit cannot be passed by the rounding in _initDM, and its highest
// handle, 65535, still fits the index's 16 bits.
static_assert(kMaxItems % kItemRounding == 0 && kMaxItems - 1 == u16(~0u));
// The scale of a zoom: 10000 is full size, 5000 half and 20000 double.
constexpr i32 kNoZoom = 10000;

// Null while no display manager runs. The public entries test it, directly or through dm_item;
// helpers such as allocate, index_position and image_dcs use it untested, so their callers must
// have checked.
DmState* g_dm = nullptr;
// Set only while dm_shutdown runs with delete_surfaces false, where it turns dm_release_dc into a
// no-op.
bool g_keep_surfaces = false;

// Worked out in 64 bits and cut to the 32-bit range: a game may zoom an item at the edge of the
// range by any factor.
Rect zoomed(const Rect& b, i32 z, i32 kind) {
  const i64 w = i64(b.right) - b.left, h = i64(b.bottom) - b.top;
  // A 32-bit extent is below 2^32 and a zoom below 2^31, so the product fits 64 bits. The division
  // cuts towards zero: 101 pixels at 5000 become 50.
  const i64 zw = w * z / kNoZoom, zh = h * z / kNoZoom;
  auto rect = [](i64 l, i64 t, i64 r, i64 btm) {
    return Rect{saturate_i32(l), saturate_i32(t), saturate_i32(r), saturate_i32(btm)};
  };
  switch (kind) {
    case kAnchorCentre: {
      // Half the growth goes to each side: 0..100 at 20000 grows by 100 and becomes -50..150. An
      // odd growth loses a pixel to the halving: 0..5 doubled becomes -2..7, 9 wide and not 10.
      const i64 dx = (zw - w) / 2, dy = (zh - h) / 2;
      return rect(b.left - dx, b.top - dy, b.right + dx, b.bottom + dy);
    }
    case kAnchorTopRight: return rect(b.right - zw, b.top, b.right, b.top + zh);
    case kAnchorBottomLeft: return rect(b.left, b.bottom - zh, b.left + zw, b.bottom);
    case kAnchorBottomRight: return rect(b.right - zw, b.bottom - zh, b.right, b.bottom);
    case kAnchorTopLeft: return rect(b.left, b.top, b.left + zw, b.top + zh);
    default: return b;
  }
}

// Derives the place on screen from the base rectangle and resets the clip to the whole item,
// counted from the item's own top left corner. A caller that wants to keep a clip must save it
// first and put it back. With no transform kind the zoom factor has no effect.
void apply_zoom(DmItem& it) {
  it.rect = it.transform ? zoomed(it.base, it.zoom, it.transform) : it.base;
  it.clip = {0, 0, saturate_i32(i64(it.rect.right) - it.rect.left), saturate_i32(i64(it.rect.bottom) - it.rect.top)};
}

// Works from the base and not from the current rectangle, so zooms do not build up: 5000 followed
// by 10000 gives the original size again.
void set_zoom(DmItem& it, i32 zoom, i32 kind) {
  it.zoom = zoom;
  it.transform = kind;
  apply_zoom(it);
}

// ---- Image DCs -----------------------------------------------------------------------------------
// An image object carries its pixels as a DC per screen it is meant for, already in that screen's
// storage; items show those DCs and the image keeps them.

struct ImageDcs {
  // Borrowed pointers for screen 1 and screen 2; the image stays the owner.
  DC* dc1 = nullptr;
  DC* dc2 = nullptr;
};

ImageDcs image_dcs(const ImageObj* image) {
  ImageDcs dcs{image->dc1 ? image->dc1.get() : nullptr, image->dc2 ? image->dc2.get() : nullptr};
  // Without a second screen an image made only for it yields two nulls, which the callers treat as
  // failure.
  if (!g_dm->screen2) dcs.dc2 = nullptr;
  return dcs;
}

// The reference an item holds on its image ends: with the item, or when it shows something else.
void drop_image(DmItem& it) {
  // A panel lamp names its image without holding it, so only a counted hold is given back.
  // Clearing the flag makes a second call harmless.
  if (it.holds_image) dm_release_image(it.image);
  it.holds_image = false;
  it.image = nullptr;
}

// ---- The table and the index -------------------------------------------------------------------------

i32 index_position(i32 priority) {
  // Finds the first index position whose item has this priority or a higher one. The index stores
  // handles alone and reads priorities from the items, so an item's priority must not change while
  // its handle is in the index: the binary search relies on the order.
  DmState& d = *g_dm;
  auto it = std::lower_bound(d.index.begin(), d.index.end(), priority,
                             [&](u16 h, i32 p) { return d.items[h].priority < p; });
  return i32(it - d.index.begin());
}

// Puts the item into the index at its priority, or the first free one above it.
void index_insert(i32 handle, i32 priority) {
  // Keeps priorities unique by counting up past a run of taken ones. With 5, 6 and 8 in use, a
  // request for 5 ends at position 2 with priority 7, between 6 and 8. The item may so end up
  // above the priority asked for. Its handle must not be in the index already.
  DmState& d = *g_dm;
  i32 pos = index_position(priority);
  const i32 n = i32(d.index.size());
  if (pos < n && d.items[d.index[size_t(pos)]].priority == priority) {
    ++pos;
    ++priority;
    while (pos < n && d.items[d.index[size_t(pos)]].priority == priority) ++pos, ++priority;
  }
  d.items[size_t(handle)].priority = priority;
  // _initDM reserved room for the whole table, so this insertion shifts entries but does not
  // reallocate.
  d.index.insert(d.index.begin() + pos, u16(handle));
}

// Looks the item up by its stored priority, so it must run before that priority is changed or the
// item is cleared. As priorities are unique, one position is enough to check.
void index_remove(i32 handle) {
  DmState& d = *g_dm;
  const i32 pos = index_position(d.items[size_t(handle)].priority);
  if (pos < i32(d.index.size()) && d.index[size_t(pos)] == handle) d.index.erase(d.index.begin() + pos);
}

// Takes the lowest free handle, wipes its slot and enters it into the index; -1 when the table is
// full or the hotspot bits hold the refused pattern. The callers fill in what the item shows. It
// expects a valid priority and a running display manager.
i32 allocate(const Rect& rect, u32 mode, u32 blend, i32 priority) {
  DmState& d = *g_dm;
  if ((mode & kHotspotMask) == kHotspotRefused) return -1;
  for (size_t w = 0; w < d.bitmap.size(); ++w) {
    // A full word has no free bit: countr_one would give 32, and the shift below would be out of
    // range.
    if (d.bitmap[w] == 0xffffffffu) continue;
    const int bit = std::countr_one(d.bitmap[w]);
    // With word 1 holding 0x7, the first clear bit is 3 and the handle is 35.
    const i32 handle = i32(w * 32 + size_t(bit));
    d.bitmap[w] |= 1u << bit;
    DmItem& it = d.items[size_t(handle)];
    it = DmItem{};
    it.magic = kItemMagic;
    it.base = it.rect = rect;
    it.clip = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    it.mode = mode & kModeMask;
    it.hot_kind = mode & kHotspotMask;
    if (it.hot_kind) {
      // A hotspot packs two values into the blend word: 0x00050080 gives hotspot id 5 and blend
      // 0x80. Without hotspot bits the whole word is the blend.
      it.hot_id = i32(blend >> 16);
      it.blend = blend & 0xffff;
    } else {
      it.blend = blend;
    }
    index_insert(handle, priority);
    ++d.in_use;
    return handle;
  }
  return -1;
}

// Negative values are refused, which leaves -1 free as the query value of _setitempriorityDM.
bool valid_priority(i32 p) { return p >= 0 && p <= kMaxPriority; }

// An item's rectangle at (x, y): the far edges cut to the range, not wrapped round.
Rect placed(i32 x, i32 y, i64 width, i64 height) { return {x, y, saturate_i32(x + width), saturate_i32(y + height)}; }

// Deletes the DCs an item made for itself (a panel lamp's copy) before it shows something else.
void release_own_dcs(DmItem& it) {
  // DCs without this flag belong to an image or to whoever passed them in, and must outlive the
  // item's use of them.
  if (!it.owns_dcs) return;
  dm_release_dc(it.dc1);
  dm_release_dc(it.dc2);
  it.dc1 = it.dc2 = nullptr;
  it.owns_dcs = false;
}

// Windows are callback items of this display manager, drawn by the window module's paint.
constexpr WindowDisplay kWindowDisplay = {
    .lock = _lockDM,
    .unlock = _unlockDM,
    .add_callback_item = [](i32 x, i32 y, WinPaint paint, i32 mode, u32 blend, i32 priority, i32 screens) -> u32 {
      // The window side reads 0 as failure, so -1 is turned into 0. Handle 0 itself goes to the
      // first background in _initDM.
      const i32 handle = _addcallbackitemDM(x, y, paint, u32(mode), blend, priority, u32(screens));
      return handle > 0 ? u32(handle) : 0;
    },
    .remove_item = [](u32 item) { return int(_removeitemDM(i32(item))); },
    .invalidate_item = [](u32 item, const Rect*) { return int(_invalidateitemDM(i32(item))); },
    .set_item_mode = [](u32 item, i32 mode) { return int(_setitemmodeDM(i32(item), u32(mode))); },
    .item_priority = [](u32 item) { return _setitempriorityDM(i32(item), -1); },
};
// Animations show their frames through it.
constexpr media::PlaybackDisplay kPlaybackDisplay = {_queuecopyDM, _cancelcopiesDM, _replaceDCDM, _setitemclipDM};

}  // namespace

// Counts holds only on DCs that were made here: the first hold makes them and sets the count to 1,
// later ones add to it. An image that has DCs while its count is 0 did not get them from this
// call; it succeeds uncounted, and dm_release_image then leaves its DCs alone. Each successful
// hold needs one release.
bool dm_hold_image(ImageObj* image) {
  if (!image->dc1 && !image->dc2) {
    if (!image_make_dcs(image)) return false;
    if (image->use_count != 0) gos::gos_module_panic(kModule, __LINE__, "Bad image reference count");
    image->use_count = 1;
  } else if (image->use_count != 0) {
    ++image->use_count;
  }
  return true;
}

void dm_release_image(ImageObj* image) {
  if (!image || image->use_count == 0) return;
  if (--image->use_count == 0) image_delete_dcs(image);
}

DmState* dm_state() { return g_dm; }

const WindowDisplay* dm_window_display() { return g_dm ? &kWindowDisplay : nullptr; }
const media::PlaybackDisplay* dm_playback_display() { return g_dm ? &kPlaybackDisplay : nullptr; }

// Turns a handle into its item, or null when it is out of range or its slot is free. Handles are
// used again, lowest first, so success means that the slot is live, not that it is still the item
// the caller once added.
DmItem* dm_item(i32 handle) {
  if (!g_dm || handle < 0 || handle >= i32(g_dm->items.size())) return nullptr;
  DmItem& it = g_dm->items[size_t(handle)];
  return it.magic == kItemMagic ? &it : nullptr;
}

int _initDM(i32 items) {
  DC* screen1 = _getscreenDC(nullptr);
  // Checked before the shut-down below, so a bad item count or a missing screen leaves a running
  // display manager as it was.
  if (items < 1 || items > kMaxItems || !screen1) return -1;
  dm_shutdown();
  try {
    g_dm = new DmState;
    // A request for 33 items gives 64.
    const i32 n = (items + kItemRounding - 1) / kItemRounding * kItemRounding;
    g_dm->items.assign(size_t(n), DmItem{});
    g_dm->bitmap.assign(size_t(n / 32), 0);
    g_dm->index.reserve(size_t(n));
  } catch (const std::bad_alloc&) {
    // After dm_shutdown the pointer is null, so this is harmless even when the DmState itself
    // could not be allocated.
    delete g_dm;
    g_dm = nullptr;
    return -1;
  }
  DmState& d = *g_dm;
  d.screen1 = screen1;
  // Passing the first screen's DC asks for the next one; null means there is a single screen.
  d.screen2 = _getscreenDC(screen1);
  d.width1 = _getwidthDC(screen1);
  d.height1 = _getheightDC(screen1);
  if (d.screen2) {
    const i32 h2 = _getheightDC(d.screen2);
    // Screen 2 lies directly above screen 1: a height of 480 gives y -480 up to 0.
    d.area2 = {0, -h2, _getwidthDC(d.screen2), 0};
  }
  // The table is new and has at least 32 free items, so this cannot fail. It takes handle 0 and
  // the lowest place in the index, below everything added later.
  const i32 bg = allocate({0, 0, d.width1, d.height1}, 0, 0, 0);
  d.items[size_t(bg)].colour = 0xff000000;
  d.items[size_t(bg)].name = "Background";
  d.items[size_t(bg)].shown = true;
  if (d.screen2) {
    // Priority 0 is already taken by the first background, so index_insert moves this one up to 1.
    const i32 bg2 = allocate({0, d.area2.top, d.width1, d.area2.top + d.height1}, 0, 0, 0);
    d.items[size_t(bg2)].colour = 0xff000000;
    d.items[size_t(bg2)].name = "Background2";
    d.items[size_t(bg2)].shown = true;
  }
  PerfPublishVar(&d.in_use, "DM Items", PERF_INT32, "%d");
  dm_build_cursor();
  dm_build_panel();
  return 0;
}

void dm_release_dc(DC* dc) {
  if (dc && !g_keep_surfaces) _deleteDC(dc);
}

void dm_shutdown(bool delete_surfaces) {
  if (!g_dm) return;
  // Must be set before the windows and items are torn down, since their DCs go through
  // dm_release_dc.
  g_keep_surfaces = !delete_surfaces;
  // Windows live on the display manager's items: they end with it.
  windows_reset();
  // Only DCs that items made for themselves are deleted here; those of images and callers stay
  // with their owners.
  for (DmItem& it : g_dm->items)
    if (it.magic == kItemMagic) release_own_dcs(it);
  // The cursor and the panel are made for this display manager alone and go with it at every
  // shut-down: a texture driver keeps a surface's record in the guest heap, which the release of
  // the machine's memory leaves. The screens' locks are free again by the end of a machine.
  for (DC* own : {g_dm->cursor, g_dm->panel})
    if (own) _deleteDC(own);
  delete g_dm;
  g_dm = nullptr;
  g_keep_surfaces = false;
}

int _lockDM() {
  if (!g_dm) return -1;
  g_dm->lock.lock();
  return 0;
}

int _unlockDM() { return g_dm && g_dm->lock.unlock() ? 0 : -1; }

TaskLock* dm_lock() { return g_dm ? &g_dm->lock : nullptr; }

namespace {

// Left and top edges belong to the area, right and bottom do not. Without a panel no point is
// inside.
bool in_panel_area(i32 x, i32 y) {
  const Rect& a = g_dm->panel_area;
  return g_dm->panel && x >= a.left && x < a.right && y >= a.top && y < a.bottom;
}

// A lamp of the indicator panel: the render draws it into the panel's surface with the CPU, so it
// shows a system-memory DC, the image's own or, where its DCs are driver surfaces, a copy of the
// item's own.
i32 add_panel_image(ImageObj* image, i32 x, i32 y, u32 mode, u32 blend, i32 priority) {
  // The panel takes no image with a DC for the second screen. Such an image counts as a
  // programming error and not as an ordinary failure.
  if (image->dc2 && g_dm->screen2) {
    gos::gos_module_panic(kModule, __LINE__, "Panel image assigned to top screen");
    return -1;
  }
  DC* own = image->dc1 ? image->dc1.get() : nullptr;
  const bool memory = own && own->storage == video::STORAGE_MEMORY && own->pixels;
  // The image's own DC is borrowed if the CPU can reach its pixels. Otherwise this makes a copy,
  // which the item must delete.
  DC* dc = memory ? own : image_memory_dc(image);
  if (!dc) {
    gos::gos_module_panic(kModule, __LINE__, "Non-memory panel image");
    return -1;
  }
  const i32 handle = allocate(placed(x, y, dc->width, dc->height), mode, blend, priority);
  if (handle < 0) {
    // No item exists yet to own the copy, so it has to be deleted here.
    if (!memory) _deleteDC(dc);
    return -1;
  }
  DmItem& it = g_dm->items[size_t(handle)];
  it.dc1 = dc;
  it.owns_dcs = !memory;
  // The image is only named, not held: dm_hold_image is not called on this path, so drop_image
  // later just clears the pointer.
  it.image = image;
  it.colour = image->colour_key;
  it.name = image->head.name[0] ? image->head.name : "No name";
  return handle;
}

}  // namespace

// Sorts an image into one of three kinds of item: a box becomes a plain fill, a position inside
// the panel area becomes a lamp, and the rest show the image's DCs under a counted hold. The box
// test comes first, so a box placed on the panel is still a fill.
i32 _addasitemDM(ImageObj* image, i32 x, i32 y, u32 mode, u32 blend, i32 priority) {
  if (!g_dm || !image || image->head.tag != kTagImage || !valid_priority(priority)) return -1;
  if (image->decoder == kDecodeBox) return dm_add_box(x, y, image->width, image->height, image->colour_key, mode, blend, priority);
  if (in_panel_area(x, y)) return add_panel_image(image, x, y, mode, blend, priority);
  if (!dm_hold_image(image)) return -1;
  const ImageDcs dcs = image_dcs(image);
  // The size comes from the DC that is shown, screen 1's first, and not from the image's own width
  // and height.
  DC* source = dcs.dc1 ? dcs.dc1 : dcs.dc2;
  const i32 handle = source ? allocate(placed(x, y, source->width, source->height), mode, blend, priority) : -1;
  if (handle < 0) {
    // Gives back the hold taken above, as no item will do so.
    dm_release_image(image);
    return -1;
  }
  DmItem& it = g_dm->items[size_t(handle)];
  it.dc1 = dcs.dc1;
  it.dc2 = dcs.dc2;
  it.image = image;
  it.holds_image = true;
  it.colour = image->colour_key;
  it.name = image->head.name[0] ? image->head.name : "No name";
  return handle;
}

// Shows a DC that stays the caller's: owns_dcs is not set, so removing the item does not delete
// it.
i32 _addDCitemDM(DC* dc, i32 x, i32 y, u32 mode, u32 blend, u32 key, i32 priority) {
  if (!g_dm || !dc || dc->magic != video::kDcMagic || !valid_priority(priority)) return -1;
  const i32 handle = allocate(placed(x, y, dc->width, dc->height), mode, blend, priority);
  if (handle < 0) return -1;
  DmItem& it = g_dm->items[size_t(handle)];
  const video::ScreenCtx* ctx = dc->screen.get();
  // A DC tied to no screen is treated as one of screen 1.
  if (ctx && !ctx->is_first) {
    it.dc2 = dc;
    it.name = "hDC2";
  } else {
    it.dc1 = dc;
    it.name = "hDC";
  }
  it.colour = key;
  return handle;
}

// The item gets no DC and no image, only a colour. _duplicateitemDM therefore refuses it. A width
// or height of 0 is accepted.
i32 dm_add_box(i32 x, i32 y, i32 width, i32 height, u32 colour, u32 mode, u32 blend, i32 priority) {
  if (!g_dm || width < 0 || height < 0 || !valid_priority(priority)) return -1;
  const i32 handle = allocate(placed(x, y, width, height), mode, blend, priority);
  if (handle < 0) return -1;
  g_dm->items[size_t(handle)].colour = colour;
  g_dm->items[size_t(handle)].name = "No name";
  return handle;
}

i32 _addstringitemDM(i32 x, i32 y, const char* text, const FontObj* font, u32 mode, u32 flags, i32 priority,
                     u32 screens, u32 colour) {
  if (!g_dm || !font || !text || !*text || !valid_priority(priority)) return -1;
  // Left, top, right and bottom of the measured text; only the size is used, and the item is
  // placed at (x, y).
  i32 extent[4];
  if (_gettextextent(font, text, -1, extent) != 0) return -1;
  const i32 w = extent[2] - extent[0], h = extent[3] - extent[1];
  if (w <= 0 || h <= 0) return -1;
  // The blend passed is 0, so a string with hotspot bits gets hotspot id 0.
  const i32 handle = allocate(placed(x, y, w, h), mode, 0, priority);
  if (handle < 0) return -1;
  // The text is drawn onto the screens at every render through the text output.
  DmItem& it = g_dm->items[size_t(handle)];
  it.text = text;
  it.font = font;
  it.text_flags = flags;
  it.screens = screens;
  it.colour = colour;
  it.is_text = true;
  it.name = ">>String<<";
  return handle;
}

i32 _addcallbackitemDM(i32 x, i32 y, PaintCallback callback, u32 mode, u32 blend, i32 priority, u32 screens) {
  if (!g_dm || !callback || !valid_priority(priority)) return -1;
  // The callback decides how much it draws, so the rectangle is a single pixel. Hit tests see that
  // pixel and not the drawn extent.
  const i32 handle = allocate(placed(x, y, 1, 1), mode, blend, priority);
  if (handle < 0) return -1;
  DmItem& it = g_dm->items[size_t(handle)];
  it.paint = callback;
  it.screens = screens;
  it.name = ">>Window<<";
  return handle;
}

// Works only for items that name an image; boxes, bare DCs, strings and callback items give -1.
// The new item's base is the source's rectangle as it stands on screen, zoom included. Zoom,
// anchor, clip, angle and user value are not carried over.
i32 _duplicateitemDM(i32 handle, i32 priority) {
  DmItem* src = dm_item(handle);
  if (!src || !src->image || !valid_priority(priority)) return -1;
  DmItem copy = *src;
  // Packs id and blend back into one word, the reverse of what allocate does: id 5 and blend 0x80
  // become 0x00050080.
  const i32 dup = allocate(src->rect, src->mode | src->hot_kind, src->blend | u32(src->hot_id) << 16, priority);
  if (dup < 0) return -1;
  DmItem& it = g_dm->items[size_t(dup)];
  it.dc1 = copy.dc1;
  it.dc2 = copy.dc2;
  if (copy.owns_dcs) {
    // Each lamp keeps its own copy: removing one must not take the other's pixels.
    it.dc1 = image_memory_dc(copy.image);
    it.dc2 = nullptr;
    it.owns_dcs = true;
    if (!it.dc1) {
      // The duplicate has no image or DC yet, so the removal only takes it out of the index and
      // the table.
      _removeitemDM(dup);
      return -1;
    }
  }
  it.image = copy.image;
  // The duplicate takes its own hold, so either item can be removed first.
  if (copy.holds_image) it.holds_image = dm_hold_image(copy.image);
  it.colour = copy.colour;
  it.name = copy.name;
  return dup;
}

i32 _removeitemDM(i32 handle) {
  DmItem* it = dm_item(handle);
  // The last item in use cannot be removed.
  if (!it || g_dm->in_use <= 1) return -1;
  // Has to come first: the search needs the priority, which the reset below wipes.
  index_remove(handle);
  release_own_dcs(*it);
  drop_image(*it);
  *it = DmItem{};
  // Handle 35 clears bit 3 of word 1, and allocate can hand it out again.
  g_dm->bitmap[size_t(handle / 32)] &= ~(1u << (handle % 32));
  --g_dm->in_use;
  return 0;
}

// Moves the base and keeps its unzoomed size, then derives the zoomed rectangle anew. Placing an
// item also shows it, even after _hideitemDM.
i32 _setitempositionDM(i32 handle, i32 x, i32 y) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  const i64 w = i64(it->base.right) - it->base.left, h = i64(it->base.bottom) - it->base.top;
  it->base = {x, y, saturate_i32(x + w), saturate_i32(y + h)};
  const Rect clip = it->clip;
  apply_zoom(*it);
  // apply_zoom has reset the clip. An item without a transform gets its old one back; a
  // transformed one stays unclipped until _setitemclipDM is called again.
  if (!it->transform) it->clip = clip;
  it->shown = true;
  return 0;
}

// Returns the old priority. With -1, or the priority it already has, nothing changes and the item
// is not shown. The priority it really gets may be higher than asked if that one is taken; a query
// tells.
i32 _setitempriorityDM(i32 handle, i32 priority) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  const i32 old = it->priority;
  if (priority == -1 || priority == old) return old;
  if (!valid_priority(priority)) return -1;
  // Removal searches by the old priority and insertion overwrites it, so the two cannot be
  // swapped.
  index_remove(handle);
  index_insert(handle, priority);
  it->shown = true;
  return old;
}

i32 _replaceimageDM(i32 handle, ImageObj* image) {
  DmItem* it = dm_item(handle);
  if (!it || !image || image->head.tag != kTagImage) return -1;
  // The same image again is a success without effect: a hidden item stays hidden.
  if (image == it->image) return 0;
  i32 w = image->width, h = image->height;
  if (image->decoder == kDecodeBox) {
    // A box draws as a fill; the image shown before is let go.
    release_own_dcs(*it);
    drop_image(*it);
    it->dc1 = it->dc2 = nullptr;
    it->colour = image->colour_key;
    it->name = "No name";
  } else {
    // The new picture is held before the old one is let go: both may be the DCs of one decode.
    if (!dm_hold_image(image)) return -1;
    const ImageDcs dcs = image_dcs(image);
    DC* source = dcs.dc1 ? dcs.dc1 : dcs.dc2;
    // The hold succeeded but no usable screen has a DC. It is given back and the item keeps its
    // old picture.
    if (!source) {
      dm_release_image(image);
      return -1;
    }
    release_own_dcs(*it);
    drop_image(*it);
    it->dc1 = dcs.dc1;
    it->dc2 = dcs.dc2;
    w = source->width, h = source->height;
    it->image = image;
    it->holds_image = true;
    it->colour = image->colour_key;
    it->name = image->head.name[0] ? image->head.name : "No name";
  }
  // The top left corner of the base stays and the size follows the new picture. The clip is reset
  // to the whole item, unlike in _replaceDCDM.
  it->base = placed(it->base.left, it->base.top, w, h);
  apply_zoom(*it);
  it->shown = true;
  return 0;
}

i32 _replaceDCDM(i32 handle, DC* dc) {
  DmItem* it = dm_item(handle);
  if (!it || !dc || dc->magic != video::kDcMagic) return -1;
  const video::ScreenCtx* ctx = dc->screen.get();
  const bool second = ctx && !ctx->is_first;
  release_own_dcs(*it);
  // The item names no image from here on, so it can no longer be duplicated or found by its media
  // slot.
  drop_image(*it);
  it->dc1 = second ? nullptr : dc;
  it->dc2 = second ? dc : nullptr;
  it->base = placed(it->base.left, it->base.top, dc->width, dc->height);
  const Rect clip = it->clip;
  apply_zoom(*it);
  // An untransformed item keeps its clip, so a clip set once holds while frame after frame is
  // swapped in.
  if (!it->transform) it->clip = clip;
  it->shown = true;
  return 0;
}

i32 _invalidateitemDM(i32 handle) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  // No dirty region is recorded: marking the item as shown is all that invalidating does.
  it->shown = true;
  return 0;
}

i32 _hideitemDM(i32 handle) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  // The item keeps its handle and its place in the index; hit tests skip it. Moving it, replacing
  // its picture or changing its priority or blend shows it again.
  it->shown = false;
  return 0;
}

i32 _setitemmodeDM(i32 handle, u32 mode) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  const u32 old = it->mode;
  // The hotspot kind is kept apart from the mode and stays as it was at creation. Visibility does
  // not change either.
  it->mode = mode;
  return i32(old);
}

i32 _setitemalphaDM(i32 handle, u32 blend) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  const u32 old = it->blend;
  // Only a real change of the blend shows the item.
  if (old != blend) it->shown = true;
  it->blend = blend;
  return i32(old);
}

i32 _getitemrectDM(i32 handle, Rect* rect) {
  DmItem* it = dm_item(handle);
  if (!it || !rect) return -1;
  *rect = it->rect;
  return 0;
}

// The clip is given in unzoomed pixels from the item's corner. Its width and height are scaled
// while its left and top are taken as they are, then it is cut to the item. At zoom 5000, a clip
// of 10..50 across becomes 10..30.
i32 _setitemclipDM(i32 handle, const Rect* rect) {
  DmItem* it = dm_item(handle);
  if (!it || !rect) return -1;
  Rect c = *rect;
  if (it->zoom != kNoZoom) {
    c.right = c.left + i32(i64(c.right - c.left) * it->zoom / kNoZoom);
    c.bottom = c.top + i32(i64(c.bottom - c.top) * it->zoom / kNoZoom);
  }
  const Rect whole{0, 0, it->rect.right - it->rect.left, it->rect.bottom - it->rect.top};
  // No overlap with the item leaves an empty clip rather than the old one.
  if (!_intersectrect(&c, &whole, &it->clip)) it->clip = {0, 0, 0, 0};
  return 0;
}

i32 _getitemclipDM(i32 handle, Rect* rect) {
  DmItem* it = dm_item(handle);
  if (!it || !rect) return -1;
  *rect = it->clip;
  return 0;
}

i32 _setitemzoomDM(i32 handle, i32 zoom) {
  DmItem* it = dm_item(handle);
  if (!it || zoom < 0) return -1;
  const i32 old = it->zoom;
  // This also sets the anchor to the top left, so a call for another anchor has to follow the
  // zoom, not precede it.
  set_zoom(*it, zoom, kAnchorTopLeft);
  return old;
}

namespace {
i32 reanchor(i32 handle, i32 kind) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  // Keeps the zoom factor and changes only the point that stays fixed, working again from the
  // base.
  set_zoom(*it, it->zoom, kind);
  return 0;
}
}  // namespace

i32 _centreitemzoomDM(i32 handle) { return reanchor(handle, kAnchorCentre); }
i32 _anchortoprightDM(i32 handle) { return reanchor(handle, kAnchorTopRight); }
i32 _anchorbottomleftDM(i32 handle) { return reanchor(handle, kAnchorBottomLeft); }
i32 _anchorbottomrightDM(i32 handle) { return reanchor(handle, kAnchorBottomRight); }

// Sets the zoom that brings the width (axis 0) or the height (any other axis) to the given pixels,
// and returns it; the other side scales along. 320 wide fitted to 160 gives 5000. Both divisions
// round down, so the result can fall a pixel short: 300 fitted to 100 gives 3333, which draws 99.
i32 _fititemDM(i32 handle, i32 pixels, i32 axis) {
  DmItem* it = dm_item(handle);
  if (!it || pixels < 0) return -1;
  const i32 extent = axis == 0 ? it->base.right - it->base.left : it->base.bottom - it->base.top;
  // An empty base has no factor that fits and would divide by zero.
  if (extent <= 0) return -1;
  // A zoom beyond the 32-bit range stays at its top: cut to 32 bits it would turn negative.
  const i32 zoom = saturate_i32(i64(pixels) * kNoZoom / extent);
  set_zoom(*it, zoom, kAnchorTopLeft);
  return zoom;
}

i32 _setitemangleDM(i32 handle, u32 angle) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  const u32 old = it->angle;
  it->angle = angle;
  return i32(old);
}

i32 _setitemuserDM(i32 handle, i32 value) {
  DmItem* it = dm_item(handle);
  if (!it) return -1;
  it->user = value;
  return 0;
}

i32 _getitemuserDM(i32 handle, i32* value) {
  DmItem* it = dm_item(handle);
  if (!it || !value) return -1;
  *value = it->user;
  return 0;
}

// Searches from the top of the drawing order downwards. With -1 it starts at the highest item,
// otherwise just below the given one, so passing each result back in walks through all matches.
i32 _finditembyimageDM(DC* dc, i32 handle) {
  if (!g_dm || !dc) return -1;
  DmState& d = *g_dm;
  i32 pos = i32(d.index.size()) - 1;
  if (handle != -1) {
    DmItem* from = dm_item(handle);
    if (!from) return -1;
    pos = index_position(from->priority) - 1;
  }
  // Position 0, where _initDM puts the first background, is not looked at.
  for (; pos >= 1; --pos) {
    const DmItem& it = d.items[d.index[size_t(pos)]];
    if (it.dc1 == dc || it.dc2 == dc) return d.index[size_t(pos)];
  }
  return -1;
}

// The topmost shown item under the point decides alone: if it is no hotspot the result is -1, even
// with a hotspot beneath it.
i32 _findhotspotDM(i32 x, i32 y) {
  if (!g_dm) return -1;
  Hold hold(g_dm->lock);
  DmState& d = *g_dm;
  for (i32 pos = i32(d.index.size()) - 1; pos >= 0; --pos) {
    const DmItem& it = d.items[d.index[size_t(pos)]];
    if (!it.shown || x < it.rect.left || x >= it.rect.right || y < it.rect.top || y >= it.rect.bottom) continue;
    return it.hot_kind ? it.hot_id : -1;
  }
  return -1;
}

i32 _setstartprioDM(i32 priority) {
  if (!g_dm) return 0;
  // The value is swapped in one atomic step, without the display manager's lock. A start priority
  // of 0 also clears the audit.
  const i32 old = g_dm->start_priority.exchange(priority);
  if (priority == 0) audit_clear();
  return old;
}

i32 _getstartprioDM() { return g_dm ? g_dm->start_priority.load() : 0; }

i32 dm_item_priority(i32 handle) {
  DmItem* it = dm_item(handle);
  return it ? it->priority : -1;
}

i32 dm_items_in_use() { return g_dm ? g_dm->in_use : 0; }

i32 dm_item_showing_slot(i32 slot) {
  if (!g_dm) return -1;
  Hold hold(g_dm->lock);
  // Walks the table by handle, not by priority, and hidden items count too. Items without an
  // image, such as boxes and strings, never match.
  for (i32 h = 0; h < i32(g_dm->items.size()); ++h) {
    const DmItem& it = g_dm->items[size_t(h)];
    if (it.magic == kItemMagic && it.image && it.image->slot == slot) return h;
  }
  return -1;
}

}  // namespace ovx
