// The software driver's screens (a frame buffer and a game window each, paced by a frame timer),
// present, surfaces, fonts and uploads.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/log.h"
#include "video/dc_rules.h"
#include "video/kernel_port.h"
#include "platform/frontend_services.h"
#include "platform/gos_start.h"
#include "platform/mtouch.h"
#include "video/screen_common.h"
#include "video/screen_window.h"
#include "video/upload_convert.h"
#include "video/soft/sw_private.h"

namespace video::sw {
namespace {

constexpr int kWindowX = 550;
constexpr int kWindowYBase = 960;
constexpr const char* kWindowTitle = "ZV5 Software Window";
constexpr size_t kFrameBytes = size_t(kFrameWidth) * kFrameHeight * 4;
i32 sw_present(DC* screen);

// The result is null until window_task has stored its record in priv, so callers test it. The
// contexts array must already exist.
SwWindow* window_of(int n) { return static_cast<SwWindow*>(state().contexts[n].priv); }

// The kernel's screens and contexts must have 32-bit addresses: they live in guest memory.
bool ensure_records() { return ensure_screen_records(&state().screens, &state().contexts, kMaxSwScreens); }

int index_of_screen_dc(const DC* dc) { return screen_dc_slot(dc, state().screens, kMaxSwScreens); }

// Only screen 0 is opened with this sink. The ready flag holds touches back until its frame timer
// is armed.
void on_mouse(int kind, int x, int y, int client_w, int client_h) {
  if (window_of(0) && window_of(0)->ready) send_touch(kind, x, y, client_w, client_h);
}

// The window thread of screen n: makes the window, clears the frame buffer, then paces the frames.
void window_task(int n, int start_sem) {
  SwState& s = state();
  // A stored rate of 0 becomes 60, while a setting that is absent stays absent.
  if (std::optional<i32> fps = setting_int("Video.Fps"); fps && *fps == 0) setting_set_int("Video.Fps", 60);
  setting_set_int("Video.3D.Active", 1);
  if (s.windows[n]) {
    // A screen opened again (a new video start in the same process): the old frame timer ends
    // first; a record whose timer still runs is left to it rather than freed under it.
    sw_stop_timer(n);
    if (s.windows[n]->timer.running) (void)s.windows[n].release();
  }
  s.windows[n] = std::make_unique<SwWindow>();
  SwWindow* w = s.windows[n].get();
  // From here window_of finds the new record, so the table operations can reach this screen's
  // timer and flags.
  s.contexts[n].priv = w;
  w->task = gos::gos_getpid();
  w->start_sem = start_sem;
  ++s.window_count;
  // window_count is already raised, so windows stack upwards: the first opens at y = 960 - 480 =
  // 480, the second at 0.
  open_screen_window(n, kWindowTitle, kWindowX, kWindowYBase - kFrameHeight * s.window_count, kFrameWidth, kFrameHeight,
                     n == 0 ? MouseSink(on_mouse) : MouseSink());
  s.current = &s.screens[n];
  // sw_createscreen keeps the buffer of an earlier opening, so the zeroes from its allocation
  // cannot be relied on here.
  std::memset(s.frame[n], 0, kFrameBytes);
  w->dirty = true;
  frame_timer_arm(&w->timer, &s.contexts[n]);
  // Signal only now: the window, the cleared buffer and the armed timer must exist before whoever
  // waits on start_sem goes on.
  gos::gos_signal(start_sem);
  w->ready = true;
  frame_timer_run(&w->timer, [n] { sw_tick(n); }, [n] { sw_present(&state().screens[n]); });
}

// ---- Table operations --------------------------------------------------------------------------

u32 sw_getcaps() { return kSoftwareCaps; }

// Opens the next screen of a chain: a null `previous` starts again at slot 0, otherwise the new
// screen takes the slot after it. Every refusal returns null.
DC* sw_createscreen(DC* previous, i32 width, i32 height, i32 bpp, i32) {
  SwState& s = state();
  if (!ensure_records()) return nullptr;
  (void)setting_int("Video.3D.Textures16Bpp");  // 16-bit textures are off for this driver
  setting_set_int("Video.3D.Active", 1);
  int n = 0;
  if (previous) {
    int prev = index_of_screen_dc(previous);
    // With four slots the last usable predecessor is 2, which gives n = 3. A chip count of 1, set
    // through sw_initchips, allows a first screen but no second.
    if (prev < 0 || prev > 2 || s.chip_count == 1) return nullptr;
    n = prev + 1;
  } else {
    s.window_count = 0;
  }
  // The frame buffer has one size; a screen of another size would be drawn outside it.
  if (width != kFrameWidth || height != kFrameHeight) return nullptr;
  // The buffer is allocated once per slot and kept. A non-null entry also makes screen_index
  // accept the slot.
  if (!s.frame[n]) s.frame[n] = static_cast<u32*>(guest::heap_calloc(kFrameBytes));
  if (!s.frame[n]) return nullptr;
  DC* dc = &s.screens[n];
  ScreenCtx* ctx = &s.contexts[n];
  init_screen(dc, ctx, sw_get_driver(), width, height, bpp);
  dc->pixels = guest::GuestPtr<u8>(reinterpret_cast<u8*>(s.frame[n]));
  // The DC and both context buffers share one block, so drawing lands directly in the memory that
  // sw_present hands to the window.
  ctx->buffer_a.pixels = ctx->buffer_b.pixels = dc->pixels;
  // The task comes last because it uses the buffer and the context prepared above.
  if (!start_window_task([n](int sem) { window_task(n, sem); })) return nullptr;
  return dc;
}

i32 sw_setframerate(DC* screen, i32 fps) {
  int n = index_of_screen_dc(screen);
  if (n < 0 || screen->storage != STORAGE_SCREEN) return -1;
  // Without a window there is no timer to set, and the call still reports success.
  if (SwWindow* w = window_of(n)) w->timer.fps = fps;
  return 0;
}

i32 sw_setflybackhandler(DC* screen, FrameCallback callback) {
  int n = index_of_screen_dc(screen);
  if (n < 0) return -1;
  SwWindow* w = window_of(n);
  // The handler belongs to the context, where sw_tick reads it, so it is passed on even when there
  // is no window and the timer is null.
  frame_timer_set_handler(w ? &w->timer : nullptr, &state().contexts[n], callback);
  return 0;
}

i32 sw_chiprecordsize() { return 0; }

i32 sw_initchips(void*, i32 count, DelayFn) {
  state().chip_count = count;
  return 0;
}

i32 sw_chipcount() {
  return chipcount_rule();
}

// Marks the screen as being drawn and makes `dc` the target that current_frame resolves. The flag
// is set, not counted, so nested locks end at the first unlock.
i32 sw_lock(DC* dc) {
  int n = screen_index(dc);
  if (n >= 0 && window_of(n)) window_of(n)->drawing = 1;
  // This happens even for a DC on none of the screens; current_frame then returns null.
  state().current = dc;
  return 0;
}

i32 sw_unlock(DC* dc) {
  int n = screen_index(dc);
  if (n >= 0 && window_of(n)) window_of(n)->drawing = 0;
  return 0;
}

// Hands the whole frame buffer to the window, holding the screen's lock semaphore, if it has one,
// around the transfer.
i32 sw_present(DC* screen) {
  int n = screen_index(screen);
  if (n < 0) return -1;
  ScreenCtx& ctx = state().contexts[n];
  // `locked` records whether the wait really succeeded, so the semaphore is signalled below only
  // if it was taken here.
  bool locked = ctx.lock_sem >= 0 && gos::gos_wait(ctx.lock_sem) == 1;
  sw_lock(screen);
  SwWindow* w = window_of(n);
  put_frame(n, state().frame[n], kFrameWidth, kFrameHeight, kFrameWidth);
  if (w) {
    w->dirty = true;
    ++w->timer.presents;
  }
  sw_unlock(screen);
  if (locked) gos::gos_signal(ctx.lock_sem);
  return 0;
}

const u32* sw_videomemcounter(DC*, i32, OutOfMemoryFn, i32) { return &state().video_memory; }

// Gives a DC its pixel store in one of two ways. A workspace DC gets a plain block in its own
// depth and becomes a memory DC; any other gets a SwSurface record with a node of 32-bit words,
// whatever its depth.
i32 sw_allocsurface(DC* dc, DC*) {
  // The product is taken in 64 bits so that large sizes cannot wrap past the limit: 2048 x 2048 is
  // exactly 0x400000 and passes, 2049 x 2048 fails.
  if (dc->width < 1 || dc->height < 1 || i64(dc->width) * dc->height > kMaxSurfacePixels) return -1;
  if (dc->bpp != 16 && dc->bpp != 24 && dc->bpp != 32 && dc->format != FORMAT_YV12) return -1;
  if (dc->storage == STORAGE_WORKSPACE) {
    // A 100 x 50 DC at 24 bits takes 100 * 50 * 3 = 15000 bytes. The minimum of 1 covers YV12 DCs
    // whose depth is below 8.
    void* pixels = alloc_pixels(i32(i64(dc->height) * dc->width * std::max(dc->bpp / 8, 1)));
    if (!pixels) return -1;
    dc->storage = STORAGE_MEMORY;
    dc->pitch = dc->width;
    dc->pixels = guest::GuestPtr<u8>(static_cast<u8*>(pixels));
    // For a memory DC vmem holds the block's guest address; for a driver surface it is 0 until an
    // upload sets it to 1.
    dc->vmem = i32(guest::to_guest(pixels));
    dc->surface = 0;
    dc->screen = guest::GuestPtr<ScreenCtx>();
    return 0;
  }
  auto* surface = guest::heap_new_zeroed<SwSurface>();
  SwNode* node = surface ? node_new(dc->width, dc->height) : nullptr;
  if (!node) {
    guest::heap_free(surface);
    return -1;
  }
  surface->alive = 1;
  surface->magic = kSurfaceMagic;
  surface->height = dc->height;
  surface->node = guest::GuestPtr<SwNode>(node);
  dc->pitch = dc->width;
  dc->vmem = 0;
  // A driver surface has no directly addressable pixels: its contents are reached through the
  // record in dc->surface.
  dc->pixels = guest::GuestPtr<u8>();
  dc->surface = guest::to_guest(surface);
  return 0;
}

i32 sw_freesurface(DC* dc) {
  void* record = dc->surface ? guest::host_ptr(dc->surface) : nullptr;
  // Ownership is checked before the record is read, since dc->surface is just a 32-bit number
  // until then.
  if (!record || !guest::heap_owns(record)) return -1;
  auto* surface = static_cast<SwSurface*>(record);
  if (surface->magic != kSurfaceMagic) return -1;
  // With the magic cleared, surface_of rejects the record before its node goes away.
  surface->magic = 0;
  if (surface->alive) {
    node_free(surface->node.get());
    surface->alive = 0;
  }
  guest::heap_free(surface);
  dc->surface = 0;
  return 0;
}

// Rows of 24- or 32-bit pixels into a node: 24-bit pixels gain alpha 0xFF.
void convert_rows(SwNode* node, i32 width, i32 rows, const u8* src, i32 bits, i32 src_pitch) {
  // Other depths leave the node as it was.
  if (bits != 24 && bits != 32) return;
  i32 cols = std::min(width, node->width);
  rows = std::min(rows, node->height);
  u32* dst = node->pixels.get();
  for (i32 y = 0; y < rows; ++y) {
    // src_pitch counts pixels, not bytes: at 24 bits with a pitch of 100, row 2 starts at byte 2 *
    // 100 * 3 = 600.
    const u8* s = src + size_t(y) * src_pitch * (bits / 8);
    u32* d = dst + size_t(y) * node->width;
    if (bits == 32) {
      std::memcpy(d, s, size_t(cols) * 4);
    } else {
      // The first byte goes to the low end of the word: bytes 10 20 30 (hex) become 0xFF302010.
      for (i32 x = 0; x < cols; ++x) d[x] = 0xff000000u | u32(s[3 * x]) | u32(s[3 * x + 1]) << 8 | u32(s[3 * x + 2]) << 16;
    }
  }
}

// Fills a surface's node from a raw picture, cut to the node's size. row_length is the source
// pitch in pixels and may exceed width.
i32 sw_uploadimage(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                   const u8* alpha, i32 row_length) {
  SwSurface* surface = surface_of(dc);
  if (!surface || !pixels || width <= 0 || height <= 0 || row_length < width) return -1;
  SwNode* node = surface->node.get();
  i32 cols = std::min(width, node->width), rows = std::min(height, node->height);
  // Planar pictures (source depth 0) arrive in frame DCs that the 2D mode keeps as 'YUV'.
  if (dc->format == FORMAT_YV12 || (dc->format == FORMAT_YUV && bpp == 0)) {
    // The uncut width and height go along because they locate the chroma planes; cols and rows
    // only limit what is written.
    yv12_to_words(pixels, width, height, cols, rows, node->pixels.get(), node->width);
  } else if (bpp == 24) {
    convert_rows(node, cols, rows, pixels, 24, row_length);
  } else if (bpp == 8 || bpp == 32) {
    image_to_words(pixels, bpp, width, cols, rows, row_length, key, palette, alpha, node->pixels.get(), node->width);
  } else {
    return -1;
  }
  // Lets a later streaming sw_uploadDC skip its copy.
  surface->uploaded = 1;
  dc->vmem = 1;
  return 0;
}

// Copies a source DC into the surface's node. A streaming upload copies only while the surface has
// had no upload yet; a plain one copies each time.
i32 sw_uploadDC(DC* dc, DC* source, i32 streaming) {
  SwSurface* surface = surface_of(dc);
  if (!surface || !dc_valid(source, "uploadDC") || source->pitch != dc->pitch) return -1;
  if (!streaming || !surface->uploaded) {
    const u8* src = nullptr;
    if (source->pixels.address &&
        guest::is_mapped(source->pixels.address, u32(i64(source->pitch) * source->height * std::max(source->bpp / 8, 1))))
      src = static_cast<const u8*>(guest::host_ptr(source->pixels.address));
    if (src) convert_rows(surface->node.get(), source->pitch, std::min(source->height, surface->node->height), src,
                          source->bpp, source->pitch);
  }
  surface->uploaded = 1;
  dc->vmem = 1;
  return 0;
}

// Copies many DCs into their surfaces. An entry with a bad source or target is skipped and the
// rest still run, so the result is 0 in every case.
i32 sw_rectbatch(DC*, const RectBatchEntry* entries, i32 count) {
  for (i32 i = 0; entries && i < count; ++i) {
    DC* source = entries[i].source.get();
    DC* target = entries[i].target.get();
    SwSurface* surface = surface_of(target);
    if (!surface || !dc_valid(source, "rectbatch") || !source->pixels.address) continue;
    if (!guest::is_mapped(source->pixels.address, u32(i64(source->pitch) * source->height * std::max(source->bpp / 8, 1))))
      continue;
    convert_rows(surface->node.get(), source->pitch, source->height,
                 static_cast<const u8*>(guest::host_ptr(source->pixels.address)), source->bpp, source->pitch);
  }
  return 0;
}

// Glyph sheets: every non-zero sheet pixel becomes 0xFFFFFFFF, the rest 0.
DriverFont* sw_createfont(DC* screen, DC* sheet, i32 first_char, i32 count, const u16* table) {
  if (!dc_valid(sheet, "createfont") || !table || count <= 0 || count > 256) return nullptr;
  int n = screen_index(screen);
  auto* font = guest::heap_new_zeroed<DriverFont>();
  auto* glyphs = guest::heap_new_zeroed<SwGlyph>(size_t(count));
  if (!font || !glyphs) {
    guest::heap_free(font);
    guest::heap_free(glyphs);
    return nullptr;
  }
  for (i32 i = 0; i < count; ++i) {
    const u16* t = table + 4 * i;
    // The record stays zeroed, so a glyph of zero width has no extent.
    if (t[2] == 0) continue;
    // A table row is x, y, width, height, but the record starts with the size: 8, 0, 6, 12 becomes
    // {6, 12, 8, 0}.
    glyphs[i] = SwGlyph{t[2], t[3], t[0], t[1]};
  }
  ScreenCtx* ctx = n >= 0 ? &state().contexts[n] : nullptr;
  // The screen's lock is held while the sheet is read; a screen without a semaphore, or not of
  // this driver, goes without.
  bool locked = ctx && ctx->lock_sem >= 0 && gos::gos_wait(ctx->lock_sem) == 1;
  SwNode* node = node_new(sheet->width, sheet->height);
  if (node && !glyph_sheet_to_words(sheet, node->pixels.get(), node->width)) {
    node_free(node);
    node = nullptr;
  }
  if (locked) gos::gos_signal(ctx->lock_sem);
  if (!node) {
    guest::heap_free(font);
    guest::heap_free(glyphs);
    return nullptr;
  }
  font->screen = guest::GuestPtr<DC>(screen);
  font->first_char = first_char;
  font->count = count;
  font->glyphs = guest::to_guest(node);
  font->table = guest::to_guest(glyphs);
  font->magic = kDriverFontMagic;
  // Taken only now because node_new and node_free lock the same non-recursive mutex.
  std::lock_guard lock(node_mutex());
  // With all 32 slots in use the font is still returned, just not listed; sw_freefont does not
  // need the entry.
  for (DriverFont*& slot : state().fonts) {
    if (!slot) {
      slot = font;
      break;
    }
  }
  return font;
}

i32 sw_freefont(DriverFont* font) {
  if (!font || !guest::heap_owns(font) || font->magic != kDriverFontMagic) return -1;
  {
    // This scope must close before node_free below, which takes the mutex itself.
    std::lock_guard lock(node_mutex());
    for (DriverFont*& slot : state().fonts)
      if (slot == font) slot = nullptr;
  }
  font->magic = 0;
  node_free(static_cast<SwNode*>(guest::host_ptr(font->glyphs)));
  guest::heap_free(guest::host_ptr(font->table));
  guest::heap_free(font);
  return 0;
}

i32 sw_nothing_dc(DC*) { return 0; }
i32 sw_reserved() { return -1; }

// Designated initialisers must follow the order in which VideoDriver declares its fields, so a new
// entry goes where its field stands.
const VideoDriver kDriver = {
    .tag = kDriverTag,
    .getcaps = sw_getcaps,
    .createscreen = sw_createscreen,
    .allocsurface = sw_allocsurface,
    .freesurface = sw_freesurface,
    .reserved = sw_reserved,
    .setpixel = sw_setpixel,
    .blit = sw_blit,
    .createfont = sw_createfont,
    .freefont = sw_freefont,
    .drawglyphs = sw_drawglyphs,
    .line = sw_line,
    .fill = sw_fill,
    .setframerate = sw_setframerate,
    .setflybackhandler = sw_setflybackhandler,
    .chiprecordsize = sw_chiprecordsize,
    .initchips = sw_initchips,
    .present = sw_present,
    .videomemcounter = sw_videomemcounter,
    .flush = sw_nothing_dc,
    .lock = sw_lock,
    .unlock = sw_unlock,
    .postinit = sw_nothing_dc,
    .chipcount = sw_chipcount,
    .uploadimage = sw_uploadimage,
    .uploadDC = sw_uploadDC,
    .scaleblit = sw_scaleblit,
    .devicetext = sw_devicetext,
    .rectbatch = sw_rectbatch,
    .shapedblit = nullptr,  // the transitions erase pixels instead
};

}  // namespace

SwState& state() {
  static SwState s;
  return s;
}

// Guards the node list and the font slots. It is not recursive: never call node_new, node_free or
// surface_of while holding it.
std::mutex& node_mutex() {
  static std::mutex m;
  return m;
}

const VideoDriver* sw_get_driver() { return &kDriver; }

// A slot without a frame buffer counts as no screen, so a result of 0 or more can index both
// contexts and frames.
int screen_index(const DC* dc) {
  int n = screen_ctx_slot(dc, state().contexts, kMaxSwScreens);
  return n >= 0 && state().frame[n] ? n : -1;
}

u32* current_frame() {
  int n = screen_index(state().current);
  return n >= 0 ? state().frame[n] : nullptr;
}

// Returns a zeroed node already linked at the head of the list, or null with nothing left
// allocated. The caller releases it with node_free.
SwNode* node_new(i32 width, i32 height) {
  auto* node = guest::heap_new_zeroed<SwNode>();
  u32* pixels = node ? static_cast<u32*>(guest::heap_calloc(size_t(width) * height * 4)) : nullptr;
  if (!pixels) {
    guest::heap_free(node);
    return nullptr;
  }
  node->width = width;
  node->height = height;
  node->bpp = 32;
  node->alpha = 255;
  node->pixels = guest::GuestPtr<u32>(pixels);
  std::lock_guard lock(node_mutex());
  node->next = guest::GuestPtr<SwNode>(state().nodes);
  state().nodes = node;
  return node;
}

// Unlinks the node before freeing it, so a list walk under the mutex cannot meet freed memory.
void node_free(SwNode* node) {
  if (!node) return;
  {
    std::lock_guard lock(node_mutex());
    SwNode* prev = nullptr;
    for (SwNode* p = state().nodes; p; prev = p, p = p->next.get()) {
      if (p != node) continue;
      if (prev) prev->next = p->next;
      else state().nodes = p->next.get();
      break;
    }
  }
  guest::heap_free(node->pixels.get());
  guest::heap_free(node);
}

SwSurface* surface_of(const DC* dc) {
  if (!dc || !dc->surface) return nullptr;
  void* record = guest::host_ptr(dc->surface);
  // The block must be large enough for a record before any field of it is read.
  if (!record || guest::heap_block_size(record) < sizeof(SwSurface)) return nullptr;
  auto* surface = static_cast<SwSurface*>(record);
  if (surface->magic != kSurfaceMagic || !surface->alive) return nullptr;
  // The node must be one of ours: a forged record cannot lead the blitter elsewhere.
  std::lock_guard lock(node_mutex());
  // Only addresses are compared, so the record's node pointer is not followed. The mutex is
  // released on return: the caller must keep the surface from being freed while using it.
  for (SwNode* p = state().nodes; p; p = p->next.get())
    if (p == reinterpret_cast<SwNode*>(guest::host_ptr(surface->node.address))) return surface;
  return nullptr;
}

int sw_node_count() {
  std::lock_guard lock(node_mutex());
  int n = 0;
  for (SwNode* p = state().nodes; p; p = p->next.get()) ++n;
  return n;
}

void sw_tick(int n) {
  SwState& s = state();
  if (n < 0 || n >= kMaxSwScreens || !s.contexts) return;
  // The handler is loaded once, so the pointer tested is the pointer called even if another thread
  // replaces it meanwhile.
  if (FrameCallback callback = std::atomic_ref(s.contexts[n].frame_callback).load()) callback();
}

void sw_stop_timer(int n) {
  if (n < 0 || n >= kMaxSwScreens || !state().windows[n]) return;
  frame_timer_stop(&state().windows[n]->timer);
}

u32* sw_frame_buffer(int n) { return n >= 0 && n < kMaxSwScreens ? state().frame[n] : nullptr; }

}  // namespace video::sw
