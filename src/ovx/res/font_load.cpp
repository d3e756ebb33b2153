// Fonts of an OVX file: a "FONT" block describing glyphs cut from a glyph strip (an image entry),
// checked, decoded, repacked into rows when the strip is very wide, and turned into glyph
// surfaces (colour glyphs) or a one-bit mask (plain glyphs).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

#include "base/log.h"
#include "ovx/res/pict.h"
#include "ovx/res/res_private.h"

namespace ovx {
namespace {

constexpr u32 kFontTag = fourcc("FONT");
constexpr u32 kFontFlags = 4;
constexpr u32 kFontImage = 12;
constexpr u32 kFontFirst = 16;
constexpr u32 kFontCount = 20;
constexpr u32 kFontKey = 24;
constexpr u32 kFontSpacing = 28;
constexpr u32 kFontPositions = 32;
constexpr u32 kFontKerning = 36;
constexpr u32 kFontBlockSize = 40;
constexpr int kMaxFontEntries = 50;
constexpr i64 kMaxGlyphWidth = 64;
constexpr u32 kMaxStripRow = 1024;

std::optional<ByteSpan> font_block(const ChosenEntry& e) {
  if (e.entry.i32_at(kEntryFormat) != 1) return std::nullopt;
  ByteSpan block = e.entry.from(kEntryData);
  if (!block.has(0, kFontBlockSize) || *block.u32_at(0) != kFontTag) return std::nullopt;
  return block;
}

void warn_font(const ChosenEntry& e, const char* what) {
  base::debug_printf("OVX: font %s (entry %u): %s; skipped\n", e.name.c_str(), e.index, what);
}

// Glyph widths from the strip positions; empty when they are not a valid font.
std::vector<i32> glyph_widths(const ChosenEntry& e, ByteSpan block, u32 count, u32 strip_width, bool proportional) {
  const u64 at = *block.u32_at(kFontPositions);
  if (!block.has(at, u64(count) * 4)) {
    warn_font(e, "glyph positions run past the end of the file");
    return {};
  }
  std::vector<i32> widths(count);
  i64 sum = 0, fixed = 0;
  for (u32 i = 0; i < count; ++i) {
    i64 x = *block.i32_at(at + u64(i) * 4);
    i64 next = i + 1 < count ? *block.i32_at(at + u64(i + 1) * 4) : i64(strip_width);
    i64 w = next - x;
    if (w < 0 || w > kMaxGlyphWidth) return {};
    if (w != 0 && !proportional) {
      if (fixed == 0) fixed = w;
      else if (w != fixed) return {};
    }
    widths[i] = i32(w);
    sum += w;
  }
  if (sum != i64(strip_width)) return {};
  return widths;
}

// The kerning lists of the glyphs (offsets from the block start), checked; false when invalid.
bool kerning_lists(ByteSpan block, u32 count, std::vector<u64>& lists, u64& bytes) {
  lists.assign(count, 0);
  bytes = 0;
  const i32 table = *block.i32_at(kFontKerning);
  if (table == -1) return true;
  if (table < 0 || !block.has(u64(table), u64(count) * 4)) return false;
  for (u32 i = 0; i < count; ++i) {
    const i32 at = *block.i32_at(u64(table) + u64(i) * 4);
    if (at <= 0) continue;
    auto k = block.i32_at(u64(at));
    if (!k || *k < 1 || u32(*k) > count || !block.has(u64(at) + 4, u64(*k) * 4)) return false;
    lists[i] = u64(at);
    bytes += 4 + u64(*k) * 4;
  }
  return true;
}

u32 rows_for(const std::vector<i32>& widths, u32 row_width) {
  u32 rows = 1, x = 0;
  for (i32 w : widths) {
    if (x + u32(w) > row_width && x > 0) {
      ++rows;
      x = 0;
    }
    x += u32(w);
  }
  return rows;
}

constexpr u32 kMaxTextureSide = 1024;
constexpr u32 kMinTextureSide = 8;

// Places the glyphs in `rows` rows of `width` by first fit (each glyph into the first row with
// room): each glyph's row and x, or nothing when they do not fit.
std::optional<std::vector<std::pair<u32, u32>>> first_fit(const std::vector<i32>& widths, u32 width, u32 rows) {
  std::vector<u32> used(rows, 0);
  std::vector<std::pair<u32, u32>> places;
  places.reserve(widths.size());
  for (i32 w : widths) {
    if (u32(w) > width) return std::nullopt;
    auto row = std::find_if(used.begin(), used.end(), [&](u32 u) { return u + u32(w) <= width; });
    if (row == used.end()) return std::nullopt;
    places.emplace_back(u32(row - used.begin()), *row);
    *row += u32(w);
  }
  return places;
}

// For a driver that takes textures: the smallest pair of powers of two below 1024 x 1024 in area
// (ties to the squarer pair) whose rows of the font's height hold the glyphs; {0, 0} when none does.
std::pair<u32, u32> texture_size(const std::vector<i32>& widths, u32 height) {
  std::pair<u32, u32> best{0, 0};
  u64 best_area = 0;
  u32 best_skew = 0;
  const u32 min_height = std::max(height, kMinTextureSide);
  for (u32 w = kMaxTextureSide; w >= kMinTextureSide; w /= 2) {
    for (u32 h = kMaxTextureSide; h >= min_height; h /= 2) {
      const u64 area = u64(w) * h;
      if (area >= u64(kMaxTextureSide) * kMaxTextureSide || !first_fit(widths, w, h / height)) continue;
      const u32 skew = std::max(w, h) / std::min(w, h);
      if (best_area == 0 || area < best_area || (area == best_area && skew < best_skew)) {
        best = {w, h};
        best_area = area;
        best_skew = skew;
      }
    }
  }
  return best;
}

// Lays a wide strip out in rows of about square shape and copies each glyph there, recording its
// place. For drivers that take textures the rows have the texture size the search chose, and the
// glyphs go where its first-fit test put them: wrapped in order they could need more rows than the
// texture holds, and a glyph DC taller than its texture would be split by the upload.
DC* repack(DC* strip, const std::vector<i32>& widths, const std::vector<i32>& xs, GlyphRect* glyphs, bool textures) {
  const u32 height = u32(strip->height);
  const u64 area = u64(strip->width) * height;
  const u32 side = u32(std::sqrt(double(area)));
  u32 rows = std::max<u32>(1, side / height);
  size_t i = 0;
  u32 k = 0;
  while (k < side && i < widths.size()) k += u32(widths[i++]);
  while (u64(height) * rows * k < area && i < widths.size()) k += u32(widths[i++]);
  while (rows_for(widths, k) > rows && i < widths.size()) k += u32(widths[i++]);
  k = std::max<u32>(k, u32(*std::max_element(widths.begin(), widths.end())));
  k = std::max<u32>(k, 1);
  std::vector<std::pair<u32, u32>> places;  // row and x of each glyph
  u32 packed_height = 0;
  if (textures) {
    const auto [tw, th] = texture_size(widths, height);
    if (tw) {
      base::debug_detail_printf("2D size %dx%d, old 3d size %dx%d, new size %dx%d\n", strip->width, height, k,
                                rows_for(widths, k) * height, tw, th);
      k = tw;
      packed_height = th;
      places = *first_fit(widths, tw, th / height);
    }
  }
  if (places.empty()) {
    u32 x = 0, row = 0;
    for (i32 w : widths) {
      if (x + u32(w) > k && x > 0) {
        x = 0;
        ++row;
      }
      places.emplace_back(row, x);
      x += u32(w);
    }
    packed_height = (row + 1) * height;
  }
  if (u64(k) * packed_height > u64(kMaxDcPixels)) return nullptr;
  DC* packed = _creatememDC(i32(k), i32(packed_height), 32, 0);
  if (!packed) return nullptr;
  for (size_t g = 0; g < widths.size(); ++g) {
    const u32 w = u32(widths[g]), x = places[g].second, y = places[g].first * height;
    for (u32 r = 0; r < height && w > 0; ++r)
      std::memcpy(dc_row32(packed, i32(y + r)) + x, dc_row32(strip, i32(r)) + xs[g], w * 4);
    glyphs[g] = {i16(x), i16(y), i16(w), i16(height)};
  }
  return packed;
}

// The glyph DC as a driver that takes textures needs it: both sides of texture size, so that the
// upload keeps it one texture (device text draws only from one) and texture coordinates taken
// against its sides meet the glyphs. A DC of other sizes is copied into the top left of one and
// deleted; null (the DC deleted) when a side is beyond the largest texture.
DC* texture_sized(DC* from) {
  const i32 w = _gettexturesize(from->width), h = _gettexturesize(from->height);
  if (w == from->width && h == from->height) return from;
  DC* to = w >= from->width && h >= from->height ? _creatememDC(w, h, 32, 0) : nullptr;
  if (to)
    for (i32 y = 0; y < from->height; ++y) std::memcpy(dc_row32(to, y), dc_row32(from, y), size_t(from->width) * 4);
  _deleteDC(from);
  return to;
}

// A 1-bit DC with a bit set for every nonzero pixel.
DC* mask_of(DC* from) {
  DC* mask = _creatememDC(from->width, from->height, 1, 0);
  if (!mask) return nullptr;
  for (i32 y = 0; y < from->height; ++y) {
    const u32* src = dc_row32(from, y);
    u8* dst = mask->pixels.get() + size_t(y) * size_t(mask->pitch);
    for (i32 x = 0; x < from->width; ++x)
      if (src[x]) dst[x / 8] |= u8(0x80 >> (x % 8));
  }
  return mask;
}

// The glyph DC on a screen: a compatible DC holding a copy of the glyphs.
DC* screen_glyphs(DC* glyphs, int screen, bool upload) {
  DC* dc = _createcompatibleDC(screen_dc(screen), glyphs->width, glyphs->height, 0);
  if (!dc) return nullptr;
  const bool copied = upload && dc->storage != video::STORAGE_MEMORY
                          ? _uploadDC(dc, glyphs, 0) == 0
                          : _bltDC(dc, 0, 0, glyphs->width, glyphs->height, glyphs, 0, 0, 0, 0, 0) == 0;
  if (!copied) {
    _deleteDC(dc);
    return nullptr;
  }
  return dc;
}

video::DriverFont* device_font(int screen, DC* glyphs, const FontObj* f) {
  DC* dc = screen_dc(screen);
  const video::ScreenCtx* ctx = dc && dc->screen ? dc->screen.get() : nullptr;
  if (!ctx || !ctx->driver) return nullptr;
  return ctx->driver->createfont(dc, glyphs, f->first, f->count, reinterpret_cast<const u16*>(f->glyph.get()));
}

}  // namespace

void collect_font_strips(LoadContext& ctx) {
  ctx.font_strips.clear();
  if (!ctx.file.has_section(kSecFonts)) return;
  if (ctx.file.entry_count(kSecFonts) > u32(kMaxFontEntries)) res_panic(__LINE__, "Too many fonts in OVX file");
  for (const ChosenEntry& e : ctx.section(kSecFonts).chosen) {
    if (ctx.font_strips.size() >= size_t(kMaxFontEntries)) break;
    if (auto block = font_block(e)) ctx.font_strips.push_back(*block->u32_at(kFontImage));
  }
}

ResObj* build_font(LoadContext& ctx, const ChosenEntry& e) {
  auto block = font_block(e);
  if (!block) return nullptr;
  const u32 caps = screen_caps();
  if (caps & video::CAP_DEVICE_FONTS)
    for (const char* name : kDeviceFontNames)
      if (e.name == name) return nullptr;
  auto* strip_image = reinterpret_cast<ImageObj*>(ctx.object_of(kSecImages, *block->i32_at(kFontImage)));
  if (!strip_image || strip_image->decoder == kDecodeBox || strip_image->width <= 0) {
    warn_font(e, "no glyph strip");
    return nullptr;
  }
  const u32 flags = *block->u32_at(kFontFlags);
  const i32 count = *block->i32_at(kFontCount);
  if (count < 1 || count > 0x10000) {
    warn_font(e, "bad glyph count");
    return nullptr;
  }
  const u32 n = u32(count);
  const std::vector<i32> widths = glyph_widths(e, *block, n, u32(strip_image->width), flags & kFontProportional);
  if (widths.empty()) {
    warn_font(e, "glyph widths do not fit the strip");
    return nullptr;
  }
  std::vector<u64> kern;
  u64 kern_bytes;
  if (!kerning_lists(*block, n, kern, kern_bytes)) {
    warn_font(e, "bad kerning list");
    return nullptr;
  }
  const u64 at = u64(strip_image->data.get() - ctx.file.image.data);
  DC* strip = _loadimageDC(strip_image->decoder, ctx.file.image.from(at), kTargetSystem, nullptr);
  if (!strip) {
    warn_font(e, "glyph strip cannot be decoded");
    return nullptr;
  }
  const u64 glyph_bytes = u64(n) * sizeof(GlyphRect);
  const u64 table_bytes = u64(n) * 4;
  auto* f = static_cast<FontObj*>(res_alloc(size_t(sizeof(FontObj) + glyph_bytes + table_bytes + kern_bytes)));
  if (!f) {
    _deleteDC(strip);
    return nullptr;
  }
  copy_name(&f->head, kTagFont, e.name);
  auto* glyphs = reinterpret_cast<GlyphRect*>(f + 1);
  auto* table = reinterpret_cast<guest::GuestPtr<KernList>*>(reinterpret_cast<u8*>(glyphs) + glyph_bytes);
  u8* lists = reinterpret_cast<u8*>(table) + table_bytes;
  std::vector<i32> xs(n);
  for (u32 i = 1; i < n; ++i) xs[i] = xs[i - 1] + widths[i - 1];
  const bool upload = (caps & video::CAP_UPLOAD) != 0;
  DC* glyph_dc = strip;
  if (strip->width > i32(kMaxStripRow)) {
    glyph_dc = repack(strip, widths, xs, glyphs, upload);
    _deleteDC(strip);
  } else {
    for (u32 i = 0; i < n; ++i) glyphs[i] = {i16(xs[i]), 0, i16(widths[i]), i16(strip->height)};
  }
  if (glyph_dc && upload) glyph_dc = texture_sized(glyph_dc);
  if (!glyph_dc) {
    res_free(f);
    return nullptr;
  }
  for (u32 i = 0; i < n; ++i) {
    if (!kern[i]) continue;
    const u64 size = 4 + u64(*block->i32_at(kern[i])) * 4;
    std::memcpy(lists, block->data + kern[i], size_t(size));
    table[i] = reinterpret_cast<KernList*>(lists);
    lists += size;
  }
  f->flags = flags;
  f->colour_key = *block->u32_at(kFontKey);
  f->spacing = *block->i32_at(kFontSpacing);
  f->first = *block->i32_at(kFontFirst);
  f->count = count;
  f->fixed_width = 0;
  if (!(flags & kFontProportional))
    for (i32 w : widths)
      if (w) {
        f->fixed_width = w;
        break;
      }
  f->glyph = glyphs;
  f->kerning = table;
  f->height = strip_image->height;
  f->slot = ctx.slot;
  const bool second = screen_dc(2) != nullptr;
  const i32 selection = strip_image->screen_selection;
  const bool on1 = selection == 0 || selection == 3, on2 = second && (selection == 2 || selection == 3);
  bool ok = true;
  const u32 before = free_video_memory();
  if (flags & kFontColour) {
    ok = on1 || on2;
    if (on1) ok = ok && (f->glyphs1 = screen_glyphs(glyph_dc, 1, upload)).address != 0;
    if (on2) ok = ok && (f->glyphs2 = screen_glyphs(glyph_dc, 2, upload)).address != 0;
  } else {
    ok = (f->glyphs1 = mask_of(glyph_dc)).address != 0;
    if (ok && (caps & video::CAP_DEVICE_FONTS)) {
      if (on1) ok = (f->device_font1 = device_font(1, glyph_dc, f)).address != 0;
      if (ok && on2) ok = (f->device_font2 = device_font(2, glyph_dc, f)).address != 0;
    }
  }
  _deleteDC(glyph_dc);
  if (!ok) {
    free_font(f);
    return nullptr;
  }
  if (DC* g = f->glyphs1.get()) {
    base::debug_detail_printf("%s%s %dx%d, %d bpp\n", e.name.c_str(), ".FNT", g->width, g->height, g->bpp);
    // What the screen-1 glyphs took: a glyph surface at 32 bits a pixel, a device font at 1.
    account_video_memory(before, g->width, g->height, 32);
    if (f->device_font1) account_video_memory(free_video_memory(), g->width, g->height, 1);
  }
  return &f->head;
}

void free_font(FontObj* f) {
  if (!f) return;
  if (f->glyphs1) _deleteDC(f->glyphs1.get());
  if (f->glyphs2) _deleteDC(f->glyphs2.get());
  for (video::DriverFont* device : {f->device_font1.get(), f->device_font2.get()}) {
    const video::ScreenCtx* ctx = device && device->screen ? device->screen->screen.get() : nullptr;
    if (ctx && ctx->driver) ctx->driver->freefont(device);
  }
  f->head.tag = 0;
  res_free(f);
}

}  // namespace ovx
