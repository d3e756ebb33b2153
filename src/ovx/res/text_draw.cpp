// Text output on device contexts: the DC's font, one line of glyphs (from the font's glyph DCs in
// software, through the driver's device fonts, or as the driver's device text), text laid out in a
// rectangle, and the table through which a driver's device text reads the font.
#include <algorithm>
#include <cstring>

#include "base/guest_memory.h"
#include "ovx/res/audit.h"
#include "ovx/res/res_private.h"
#include "ovx/res/window.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"

namespace ovx {
namespace {

using video::CAP_DEVICE_FONTS;
using video::CAP_DEVICE_TEXT;
using video::CAP_UPLOAD;

// The font a DC carries: a live font object of this library, else null (the word is the game's).
const FontObj* dc_font(const DC* dc) {
  const u32 a = dc->font;
  if (!a || !guest::is_mapped(a, sizeof(FontObj))) return nullptr;
  auto* o = static_cast<const ResObj*>(guest::host_ptr(a));
  return o->tag == kTagFont && res_object_live(o) ? reinterpret_cast<const FontObj*>(o) : nullptr;
}

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r.right > r.left && r.bottom > r.top ? r : Rect{0, 0, 0, 0};
}

bool empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A 1-bit glyph: set bits in the foreground colour, clear ones in the background when opaque.
void draw_mask_glyph(DC* dc, DC* mask, const GlyphRect& g, i32 x, i32 y, const Rect& visible) {
  const bool opaque = dc->bg_mode == video::BKMODE_OPAQUE;
  const u8* bits = mask->pixels.get();
  // 32-bit pixels in memory are written directly; anything else goes pixel by pixel through the
  // kernel (which takes the driver's set-pixel where the driver has one).
  const bool driver_pixels = (dc->storage == video::STORAGE_SCREEN || dc->storage == video::STORAGE_SURFACE) &&
                             (_getcapsDC(dc) & video::CAP_SETPIXEL);
  const u64 bytes = u64(dc->pitch) * u64(dc->height) * 4;
  u32* rows = dc->bpp == 32 && !driver_pixels && dc->pixels && dc->pitch >= dc->width && bytes <= 0xFFFFFFFFu &&
                      guest::is_mapped(dc->pixels.address, u32(bytes))
                  ? reinterpret_cast<u32*>(dc->pixels.get())
                  : nullptr;
  for (i32 py = visible.top; py < visible.bottom; ++py) {
    const i32 sy = g.y + (py - y);
    if (sy < 0 || sy >= mask->height) continue;
    for (i32 px = visible.left; px < visible.right; ++px) {
      const i32 sx = g.x + (px - x);
      if (sx < 0 || sx >= mask->width) continue;
      const bool set = (bits[size_t(sy) * size_t(mask->pitch) + size_t(sx / 8)] >> (7 - (sx & 7))) & 1;
      if (!set && !opaque) continue;
      const u32 colour = set ? dc->fg : dc->bg;
      if (rows) rows[size_t(py) * size_t(dc->pitch) + size_t(px)] = colour;
      else _setpixelDC(dc, px, py, colour);
    }
  }
}

int software_line(DC* dc, const FontObj* font, i32 x, i32 y, std::string_view text) {
  const video::ScreenCtx* ctx = dc->screen ? dc->screen.get() : nullptr;
  // A DC without a screen (system memory) takes the first screen's glyphs, else the second's.
  DC* glyphs = ctx && !ctx->is_first ? font->glyphs2.get() : font->glyphs1.get();
  if (!glyphs && !ctx) glyphs = font->glyphs2.get();
  if (!glyphs || !dc_valid(glyphs, "_textlineDC")) return -1;
  const Rect clip = dc_clip_rect(dc);
  const std::vector<PlacedGlyph> line = layout_line(font, text, x, y);
  if (line.empty()) return 0;
  const i64 right = i64(line.back().x) + line.back().source.width;
  if (empty(intersect(clip, Rect{x, y, i32(std::min<i64>(right, INT32_MAX)), saturate_i32(i64(y) + font->height)}))) return 0;
  const bool colour = font->flags & kFontColour;
  const u32 mode = font->flags & kFontAlpha ? video::BLIT_SRC_ALPHA : video::kBlitColourKey;
  for (const PlacedGlyph& g : line) {
    const Rect box{g.x, g.y, saturate_i32(i64(g.x) + g.source.width), saturate_i32(i64(g.y) + g.source.height)};
    const Rect visible = intersect(box, clip);
    if (empty(visible)) continue;
    if (colour) {
      _blitsoftDC(dc, visible.left, visible.top, visible.right - visible.left, visible.bottom - visible.top, glyphs,
                  g.source.x + (visible.left - g.x), g.source.y + (visible.top - g.y), mode, 255, font->colour_key);
    } else if (glyphs->bpp == 1) {
      draw_mask_glyph(dc, glyphs, g.source, g.x, g.y, visible);
    }
  }
  return 0;
}

int device_font_line(DC* dc, const FontObj* font, i32 x, i32 y, std::string_view text) {
  const DeviceLine line = device_line(font, text);
  if (line.chars.empty()) return 0;
  const video::ScreenCtx* ctx = dc->screen ? dc->screen.get() : nullptr;
  video::DriverFont* device = ctx && !ctx->is_first ? font->device_font2.get() : font->device_font1.get();
  if (!device || !ctx || !ctx->driver) return -1;
  // The driver advances after every character: the last one's advance is its own width.
  std::vector<u8> advances = line.advances;
  advances.push_back(u8(std::clamp(_getcharwidth(font, u8(line.chars.back())), 0, 255)));
  const Rect r{x, y, saturate_i32(i64(x) + line.width), saturate_i32(i64(y) + font->height)};
  return ctx->driver->drawglyphs(dc, &r, reinterpret_cast<const u8*>(line.chars.data()), i32(line.chars.size()), device,
                                 advances.data());
}

// ---- What a driver's device text reads of a font ----

const FontObj* font_word(u32 font) {
  if (!font || !guest::is_mapped(font, sizeof(FontObj))) return nullptr;
  return font_arg(guest::host_ptr(font));
}
DC* fa_glyph_surface(u32 font, bool first) {
  const FontObj* f = font_word(font);
  return f ? (first ? f->glyphs1.get() : f->glyphs2.get()) : nullptr;
}
bool fa_glyph_origin(u32 font, u8 c, i32* x, i32* y) {
  const FontObj* f = font_word(font);
  if (!f || _getcharwidth(f, c) <= 0) return false;
  const GlyphRect& g = f->glyph.get()[c - u32(f->first)];
  *x = g.x;
  *y = g.y;
  return true;
}
i32 fa_char_width(u32 font, u8 c) { return _getcharwidth(font_word(font), c); }
i32 fa_kerning(u32 font, u8 p, u8 c) { return _getkerning(font_word(font), p, c); }
i32 fa_height(u32 font) { return _getfontheight(font_word(font)); }

constexpr video::FontAccess kFontAccess = {fa_glyph_surface, fa_glyph_origin, fa_char_width, fa_kerning, fa_height};

}  // namespace

const video::FontAccess& font_access_table() { return kFontAccess; }

Rect dc_clip_rect(const DC* dc) {
  const Rect whole{0, 0, dc->width, dc->height};
  return intersect(dc->clip, whole);
}

FontObj* _setfontDC(DC* dc, FontObj* font) {
  if (!dc_valid(dc, "_setfontDC") || !font_arg(font) || !res_object_live(&font->head)) return nullptr;
  const u32 previous = dc->font;
  dc->font = guest::to_guest(font);
  return previous && guest::is_mapped(previous, sizeof(ResObj)) ? static_cast<FontObj*>(guest::host_ptr(previous)) : nullptr;
}

int _textlineDC(DC* dc, i32 x, i32 y, const char* text) {
  if (!dc_valid(dc, "_textlineDC") || !text) return -1;
  const FontObj* font = dc_font(dc);
  if (!font) return -1;
  const u32 caps = screen_caps();
  const bool memory = dc->storage == video::STORAGE_MEMORY;
  if (memory && (caps & CAP_UPLOAD)) return -1;
  const bool colour = font->flags & kFontColour;
  const std::string_view line(text, strnlen(text, kMaxTextLine));
  const video::ScreenCtx* ctx = dc->screen ? dc->screen.get() : nullptr;
  if (!memory && (caps & CAP_DEVICE_TEXT) && colour && ctx && ctx->driver) {
    const std::string copy(line);
    return ctx->driver->devicetext(dc, x, y, copy.c_str());
  }
  if (colour || !(caps & CAP_DEVICE_FONTS) || memory) return software_line(dc, font, x, y, line);
  return device_font_line(dc, font, x, y, line);
}

int _drawtextlayoutDC(DC* dc, const char* text, i32 length, const Rect* rect, u32 flags) {
  if (!dc_valid(dc, "_drawtextlayoutDC") || !text || !rect) return -1;
  const FontObj* base = dc_font(dc);
  if (!base) return -1;
  const i32 r[4] = {rect->left, rect->top, rect->right, rect->bottom};
  const u32 saved = dc->font;
  int result = 0;
  for (const PlacedRun& run : layout_text(base, text, length, r, flags)) {
    // A run in another font draws with that font for the run only.
    dc->font = guest::to_guest(run.font);
    if (_textlineDC(dc, run.x, run.y, run.text.c_str()) != 0) result = -1;
  }
  dc->font = saved;
  return result;
}

}  // namespace ovx
