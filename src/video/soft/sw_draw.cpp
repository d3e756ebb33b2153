// The software driver's drawing: one rectangle routine (fills, copies and blends from a surface
// node) behind blit, scaleblit, fill and the two kinds of text, and the line. Everything goes into
// the frame buffer of the current screen, and every rectangle is cut to that frame buffer and to its
// source first, whatever the caller passed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "video/dc_rules.h"
#include "video/kernel_port.h"
#include "video/soft/sw_private.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace video::sw {
namespace {

// x * y / 255, rounded, exact for 255 * y = y.
inline u32 mul255(u32 x, u32 y) {
  u32 v = x * y + 128;
  return (v + (v >> 8)) >> 8;
}

const SwNode* node_of(const DC* dc) {
  SwSurface* surface = surface_of(dc);
  return surface ? surface->node.get() : nullptr;
}

// Blend state from the mode word: only the kind and the colour-key bit matter here.
void set_blend(u32 mode, u32 alpha) {
  SwState& s = state();
  switch (mode & kBlitKindMask) {
    case 0: case 5: case 6: case 7:
      s.alpha_mode = (mode & kBlitColourKey) ? 1 : 0;
      s.tint = kWhite;
      break;
    case BLIT_SCALED_SRC_ALPHA: case BLIT_SRC_ALPHA:
      s.alpha_mode = 1;
      s.tint = kWhite;
      break;
    case BLIT_SCALED_CONST_ALPHA: case BLIT_SCALED_CONST_ALPHA2: case BLIT_CONST_ALPHA: case BLIT_CONST_ALPHA2:
      s.alpha_mode = 1;
      s.tint = alpha << 24 | 0xFFFFFF;
      break;
    default: break;
  }
}

void reset_blend() {
  state().alpha_mode = 0;
  state().tint = kWhite;
}

i32 blit_from(DC* src, i32 x, i32 y, i32 w, i32 h, i32 sx, i32 sy, u32 mode, u32 alpha) {
  const SwNode* node = node_of(src);
  u32* frame = current_frame();
  if (!node || !frame) return -1;
  set_blend(mode, alpha);
  sw_blit_core(frame, BlitRequest{node, x, y, sx, sy, w, h, w, h, state().tint});
  reset_blend();
  return 0;
}

// A rectangle of any values filled with one colour: its edges are cut to the frame buffer first.
void fill_frame(u32* frame, const Rect& r, u32 colour) {
  i64 l = std::max<i64>(r.left, 0), t = std::max<i64>(r.top, 0);
  i64 rr = std::min<i64>(r.right, kFrameWidth), b = std::min<i64>(r.bottom, kFrameHeight);
  if (rr <= l || b <= t) return;
  i32 w = i32(rr - l), h = i32(b - t);
  sw_blit_core(frame, BlitRequest{nullptr, i32(l), i32(t), 0, 0, w, h, w, h, colour});
}

// One row blended by the source's own alpha: transparent pixels leave the destination, opaque ones
// replace it, and the rest become d + floor((s - d) * a / 256) per channel, which is the kernel's
// blend to the bit (its t = a * 256 / 255 equals a below 255).
void blend_row(u32* d, const u32* s, i64 n) {
  i64 i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(i32(0xff000000u));
  const __m128i c255 = _mm_set1_epi32(255);
  // (s - d) * 2 times a * 128 fits signed 16 bits; the high half of the product is (s - d) * a / 256.
  auto mix = [&](__m128i src8, __m128i dst8) {
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src8, 0xFF), 0xFF);
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(src8, dst8), 1);
    return _mm_add_epi16(dst8, _mm_mulhi_epi16(diff, _mm_slli_epi16(alpha, 7)));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i a = _mm_srli_epi32(src, 24);
    __m128i none = _mm_cmpeq_epi32(a, zero);
    __m128i full = _mm_cmpeq_epi32(a, c255);
    int none_mask = _mm_movemask_epi8(none), full_mask = _mm_movemask_epi8(full);
    if (none_mask == 0xffff) continue;
    if (full_mask == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), src);
      continue;
    }
    __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i lo = mix(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
    __m128i hi = mix(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
    __m128i mixed = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
    __m128i out = _mm_or_si128(_mm_and_si128(full, src), _mm_andnot_si128(full, mixed));
    out = _mm_or_si128(_mm_and_si128(none, dst), _mm_andnot_si128(none, out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
  }
#endif
  for (; i < n; ++i) {
    u32 p = s[i], a = p >> 24;
    if (a == 255) d[i] = p;
    else if (a) d[i] = blend_pixel(d[i], p, a) | 0xff000000u;
  }
}

}  // namespace

void sw_blit_core(u32* frame, const BlitRequest& r) { sw_blit_into(frame, kFrameWidth, kFrameHeight, r); }

void sw_blit_into(u32* pixels, i32 width, i32 height, const BlitRequest& r) {
  i64 x = r.x, y = r.y, sx = r.sx, sy = r.sy;
  i64 w = std::min(r.w, r.w_limit), h = std::min(r.h, r.h_limit);
  // Cut to the target, then to the source node.
  if (x < 0) { sx -= x; w += x; x = 0; }
  if (y < 0) { sy -= y; h += y; y = 0; }
  w = std::min<i64>(w, width - x);
  h = std::min<i64>(h, height - y);
  const SwNode* node = r.source;
  const u32* src = nullptr;
  if (node) {
    if (sx < 0) { x -= sx; w += sx; sx = 0; }
    if (sy < 0) { y -= sy; h += sy; sy = 0; }
    w = std::min<i64>(w, node->width - sx);
    h = std::min<i64>(h, node->height - sy);
    src = node->pixels.get();
  }
  if (w <= 0 || h <= 0) return;
  u32* d = pixels + y * width + x;
  if (!node) {
    for (i64 row = 0; row < h; ++row, d += width) std::fill_n(d, w, r.colour);
    return;
  }
  const u32* s = src + sy * node->width + sx;
  const SwState& st = state();
  if (!st.alpha_mode && r.colour == kWhite) {
    for (i64 row = 0; row < h; ++row, d += width, s += node->width) std::memcpy(d, s, size_t(w) * 4);
    return;
  }
  if (!st.alpha_mode) {
    // A tinted opaque copy: each channel scaled by the tint's.
    u32 tr = (r.colour >> 16) & 0xff, tg = (r.colour >> 8) & 0xff, tb = r.colour & 0xff;
    for (i64 row = 0; row < h; ++row, d += width, s += node->width) {
      for (i64 i = 0; i < w; ++i) {
        u32 p = s[i];
        d[i] = (p & 0xff000000u) | mul255((p >> 16) & 0xff, tr) << 16 | mul255((p >> 8) & 0xff, tg) << 8 | mul255(p & 0xff, tb);
      }
    }
    return;
  }
  u32 ta = r.colour >> 24;
  if (r.colour == kWhite) {
    for (i64 row = 0; row < h; ++row, d += width, s += node->width) blend_row(d, s, w);
    return;
  }
  u32 tr = (r.colour >> 16) & 0xff, tg = (r.colour >> 8) & 0xff, tb = r.colour & 0xff;
  // Glyph pixels are all set or all clear: a set one under an opaque tint is the tint itself.
  const u32 solid = ta == 255 ? r.colour | 0xff000000u : 0;
  for (i64 row = 0; row < h; ++row, d += width, s += node->width) {
    for (i64 i = 0; i < w; ++i) {
      u32 p = s[i];
      if (p == 0xFFFFFFFFu && solid) {
        d[i] = solid;
        continue;
      }
      u32 a = mul255(ta, p >> 24);
      if (!a) continue;
      u32 c = mul255((p >> 16) & 0xff, tr) << 16 | mul255((p >> 8) & 0xff, tg) << 8 | mul255(p & 0xff, tb);
      d[i] = blend_pixel(d[i], c, a) | 0xff000000u;
    }
  }
}

i32 sw_blit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32) {
  // A surface of this driver as the destination takes the pixels itself (a private copy of a
  // picture that is then changed pixel by pixel); any other destination names the screen.
  if (dst && dst->storage == STORAGE_SURFACE) {
    SwNode* target = surface_of(dst) ? surface_of(dst)->node.get() : nullptr;
    const SwNode* source = node_of(src);
    if (!target || !source || target == source) return -1;
    set_blend(mode, alpha);
    sw_blit_into(target->pixels.get(), target->width, target->height,
                 BlitRequest{source, x, y, sx, sy, w, h, w, h, state().tint});
    reset_blend();
    return 0;
  }
  return blit_from(src, x, y, w, h, sx, sy, mode, alpha);
}

i32 sw_scaleblit(DC*, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32, i32, u32 mode, i32, u32, u32 alpha,
                 u32) {
  // No scaling and no rotation: the source is drawn at its own size into the destination rectangle.
  return blit_from(src, x, y, w, h, sx, sy, mode, alpha);
}

i32 sw_fill(DC* dc, const Rect* rect, u32 colour) {
  if (!dc || dc->storage != STORAGE_SCREEN || !rect) return 0;
  u32* frame = current_frame();
  if (!frame) return 0;
  fill_frame(frame, *rect, colour | 0xff000000u);
  return 0;
}

i32 sw_line(DC* dc, i32 x, i32 y) {
  u32* frame = current_frame();
  if (!dc || !frame) return -1;
  i64 x0 = dc->pen_x, y0 = dc->pen_y, dx = i64(x) - x0, dy = i64(y) - y0;
  auto plot = [&](i64 px, i64 py) {
    if (px >= 0 && py >= 0 && px < kFrameWidth && py < kFrameHeight) frame[py * kFrameWidth + px] = dc->fg;
  };
  if (dx || dy) {
    bool y_major = std::llabs(dy) >= std::llabs(dx);
    i64 major = y_major ? dy : dx;
    // Walk from the end with the smaller major coordinate; both end points are drawn.
    i64 m0 = y_major ? y0 : x0, n0 = y_major ? x0 : y0;
    float slope = float(y_major ? dx : dy) / float(major);
    if (major < 0) {
      m0 = y_major ? y : x;
      n0 = y_major ? x : y;
    }
    i64 steps = std::llabs(major);
    // Only the part of the walk that can land in the frame buffer.
    i64 first = std::max<i64>(0, -m0), last = std::min<i64>(steps, (y_major ? kFrameHeight : kFrameWidth) - 1 - m0);
    for (i64 i = first; i <= last; ++i) {
      i64 minor = n0 + i64(std::trunc(float(i) * slope));
      if (y_major) plot(minor, m0 + i);
      else plot(m0 + i, minor);
    }
  } else {
    plot(x0, y0);
  }
  dc->pen_x = x;
  dc->pen_y = y;
  return 0;
}

i32 sw_setpixel(DC* dc, i32 x, i32 y, u32 colour) {
  if (!dc || x < 0 || y < 0 || x >= dc->width || y >= dc->height) return 0;
  if (dc->storage == STORAGE_SCREEN) {
    int n = screen_index(dc);
    if (n >= 0 && x < kFrameWidth && y < kFrameHeight) state().frame[n][size_t(y) * kFrameWidth + x] = colour;
  } else if (const SwNode* node = node_of(dc); node && x < node->width && y < node->height) {
    node->pixels.get()[size_t(y) * node->width + x] = colour;
  }
  return 0;
}

i32 sw_drawglyphs(DC* dc, const Rect* rect, const u8* chars, i32 count, DriverFont* font, const u8* advances) {
  u32* frame = current_frame();
  if (!dc || !rect || !frame || !font || font->magic != kDriverFontMagic || !chars || !advances) return -1;
  const SwNode* node = static_cast<const SwNode*>(guest::host_ptr(font->glyphs));
  const SwGlyph* table = static_cast<const SwGlyph*>(guest::host_ptr(font->table));
  if (!node || !table) return -1;
  if (dc->bg_mode != BKMODE_TRANSPARENT) {
    fill_frame(frame, *rect, dc->bg | 0xff000000u);
  }
  state().alpha_mode = 1;
  i64 x = rect->left;
  for (i32 i = 0; i < count && x < kFrameWidth; ++i) {
    i32 g = (chars[i] - font->first_char) & 0xff;
    if (g < font->count && table[g].width > 0) {
      const SwGlyph& glyph = table[g];
      sw_blit_core(frame, BlitRequest{node, i32(x), rect->top, glyph.x, glyph.y, glyph.width, glyph.height, glyph.width,
                                      glyph.height, dc->fg | 0xff000000u});
    }
    x += advances[i];
  }
  reset_blend();
  return 0;
}

i32 sw_devicetext(DC* dc, i32 x, i32 y, const char* text) {
  const FontAccess* fa = font_access();
  u32* frame = current_frame();
  if (!dc || !text || !fa || !dc->font || !frame) return -1;
  ScreenCtx* ctx = dc->screen.address ? dc->screen.get() : nullptr;
  DC* surface = fa->glyph_surface(dc->font, ctx ? ctx->is_first != 0 : true);
  const SwNode* node = node_of(surface);
  if (!node) return -1;
  size_t n = 0;
  while (text[n] && text[n] != '\n') ++n;
  i32 height = fa->height(dc->font);
  i64 total = 0;
  for (size_t i = 0; i < n; ++i) total += fa->char_width(dc->font, u8(text[i]));
  Rect clip = dc->clip;
  if (x >= clip.right || y >= clip.bottom || x + total <= clip.left || y + height <= clip.top) return 0;
  state().alpha_mode = 1;
  i64 cx = x;
  u8 previous = 0;
  for (size_t i = 0; i < n; ++i) {
    u8 c = u8(text[i]);
    if (i) cx += fa->kerning(dc->font, previous, c);
    i32 w = fa->char_width(dc->font, c);
    i32 gx = 0, gy = 0;
    if (w > 0 && fa->glyph_origin(dc->font, c, &gx, &gy)) {
      i64 l = std::max<i64>(cx, clip.left), t = std::max<i64>(y, clip.top);
      i64 r = std::min<i64>(cx + w, clip.right), b = std::min<i64>(i64(y) + height, clip.bottom);
      if (r > l && b > t) {
        sw_blit_core(frame, BlitRequest{node, i32(l), i32(t), i32(gx + (l - cx)), i32(gy + (t - y)), i32(r - l), i32(b - t),
                                        i32(r - l), i32(b - t), kWhite});
      }
    }
    cx += w;
    previous = c;
  }
  reset_blend();
  return 0;
}

}  // namespace video::sw
