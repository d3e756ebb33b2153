/*
 * Plays palette-based FLIC movies from a container in memory, one frame per call, into an 8-bit or
 * 32-bit target. flic_open checks the header, sets up either a palette list or a second container
 * of alpha values, and returns the handle the playback calls take. flic_nextframe checks the
 * target, finds the frame with read_frame and passes its sub-chunks to the decoders, which read
 * through a bounded Reader. Deltas write only what changed, so the caller must pass the same
 * destination from frame to frame. The handle points into the container's bytes, which must
 * outlive it.
 */
#include "ovx/media/flic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "ovx/media/image_glue.h"
#include "ovx/media/media_limits.h"

namespace ovx::media {

namespace {

u16 le16(const u8* p) { return u16(p[0] | p[1] << 8); }
// Assembling the value from single bytes works at any alignment, which is needed because
// sub-chunks may start at odd offsets.
u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A checked view of where a frame goes: a DC or a small bitmap of 8 or 32 bits per pixel.
struct Target {
  u8* pixels = nullptr;
  int bpp = 0;
  int width = 0, height = 0, pitch = 0;

  // The pitch counts pixels, not bytes: at 32 bits and a pitch of 320, row 2 starts 2 * 320 * 4 =
  // 2560 bytes in.
  u8* row(int y) const { return pixels + size_t(y) * size_t(pitch) * size_t(bpp / 8); }
};

bool target_of(void* destination, Target& t) {
  if (!destination || !guest::is_guest_pointer(destination)) return false;
  // A small bitmap's fields stand where a DC's do.
  const auto* dc = static_cast<const DC*>(destination);
  const u32 magic = dc->magic;
  if (magic != video::kDcMagic && magic != kSmallBitmapMagic) return false;
  if (magic == video::kDcMagic && !guest::is_mapped(guest::to_guest(dc), sizeof(DC))) return false;
  if (dc->bpp != 8 && dc->bpp != 32) return false;
  // Only pitch * height is checked for being mapped, so a width above the pitch would let the last
  // row run past that range.
  if (dc->width < 0 || dc->height < 0 || dc->pitch < dc->width) return false;
  // The largest product, (2^31 - 1)^2 * 4, still fits in 64 bits, so the comparison with
  // 0xFFFFFFFF sees the true size before it is narrowed to u32.
  const u64 bytes = u64(dc->pitch) * u64(dc->height) * u64(dc->bpp / 8);
  if (!dc->pixels.address || bytes > 0xFFFFFFFFull || !guest::is_mapped(dc->pixels.address, u32(bytes))) return false;
  t.pixels = static_cast<u8*>(guest::host_ptr(dc->pixels.address));
  t.bpp = dc->bpp;
  t.width = dc->width;
  t.height = dc->height;
  t.pitch = dc->pitch;
  return true;
}

// A bounded reader over one sub-chunk's data; reading past it sets `bad` and gives zeros.
struct Reader {
  const u8* p;
  const u8* end;
  bool bad = false;
  // Compares lengths instead of forming p + n, which could lie outside the buffer.
  bool has(size_t n) const { return size_t(end - p) >= n; }
  u8 byte() {
    if (p >= end) {
      bad = true;
      return 0;
    }
    return *p++;
  }
  // A short read moves p to the end, so a single leftover byte is not picked up by a later byte().
  u16 word() {
    if (!has(2)) {
      bad = true;
      p = end;
      return 0;
    }
    const u16 v = le16(p);
    p += 2;
    return v;
  }
  const u8* take(size_t n) {
    if (!has(n)) {
      bad = true;
      p = end;
      return nullptr;
    }
    const u8* at = p;
    p += n;
    return at;
  }
};

// Writes pixels of a line: 8-bit indices as they are, or for 32-bit output through the palette, or
// as (index, alpha) pairs with the alpha in the top byte.
struct Writer {
  const Target& t;
  const u32* palette;  // 256 colours

  // Neither x nor y is checked here. The decoders keep both inside the movie's size, and the
  // target is at least that large.
  void put(int y, int x, u8 index) const {
    if (t.bpp == 8) t.row(y)[x] = index;
    else reinterpret_cast<u32*>(t.row(y))[x] = palette[index];
  }
  // An 8-bit target has no place for alpha, so nothing is written, though the decoder still
  // consumes the pairs.
  void put_alpha(int y, int x, u8 index, u8 alpha) const {
    if (t.bpp == 32) reinterpret_cast<u32*>(t.row(y))[x] = (palette[index] & 0x00FFFFFF) | u32(alpha) << 24;
  }
};

// Lines of the movie a sub-chunk covers (used where an alpha container is merged).
using LineMarks = std::vector<u8>;

void mark(LineMarks* lines, int y) {
  if (lines && y >= 0 && size_t(y) < lines->size()) (*lines)[size_t(y)] = 1;
}

// Each decoder stops at the first fault of its chunk; what it wrote before stays.

void decode_delta(Reader& r, const Writer& w, int width, int height, LineMarks* lines) {
  // Counts only the lines that carry packets; a skip word moves y and leaves the count alone.
  int count = r.word();
  int y = 0;
  while (count > 0 && !r.bad && y < height) {
    const u16 op = r.word();
    if (r.bad) return;
    if ((op & 0xC000) == 0xC000) {
      // For example, op 0xFFFD skips 0x10000 - 0xFFFD = 3 lines. The loop condition then tests y
      // again before anything is written.
      y += 0x10000 - op;  // a negative count of lines to skip
      continue;
    }
    int packets = op;
    // Top bits 10 carry the colour of the line's last pixel in the low byte, and the packet count
    // follows in the next word. Packets cover an even number of pixels, so this can set the last
    // column of an odd width by itself.
    if ((op & 0xC000) == 0x8000) {
      w.put(y, width - 1, u8(op & 0xFF));
      packets = r.word();
      if (r.bad) return;
    }
    int x = 0;
    for (int i = 0; i < packets; ++i) {
      x += r.byte();
      const int n = i8(r.byte());
      if (r.bad) return;
      // The count is in units of two pixels: n = 3 copies 6 bytes, while n = -3 reads one pair and
      // repeats it three times, also 6 pixels.
      const int pixels = 2 * std::abs(n);
      // Tested before the packet writes anything, so a run is either drawn whole or not at all.
      if (x + pixels > width) return;
      if (n > 0) {
        const u8* run = r.take(size_t(pixels));
        if (!run) return;
        for (int k = 0; k < pixels; ++k) w.put(y, x + k, run[k]);
      } else if (n < 0) {
        const u8* pair = r.take(2);
        if (!pair) return;
        for (int k = 0; k < pixels; ++k) w.put(y, x + k, pair[k & 1]);
      }
      x += pixels;
    }
    mark(lines, y);
    --count;
    ++y;
  }
}

// The signs are the reverse of decode_delta's: a positive count repeats one byte, a negative one
// copies that many bytes.
void decode_byte_run(Reader& r, const Writer& w, int width, int height, LineMarks* lines) {
  for (int y = 0; y < height; ++y) {
    r.byte();  // the old packet count
    int x = 0;
    // The width ends a line, not the packet count skipped above. A zero count leaves x where it is
    // but uses up a byte, so the loop still ends when the data does.
    while (x < width) {
      const int n = i8(r.byte());
      if (r.bad) return;
      const int pixels = std::abs(n);
      if (x + pixels > width) return;
      if (n > 0) {
        const u8 v = r.byte();
        if (r.bad) return;
        for (int k = 0; k < pixels; ++k) w.put(y, x + k, v);
      } else if (n < 0) {
        const u8* run = r.take(size_t(pixels));
        if (!run) return;
        for (int k = 0; k < pixels; ++k) w.put(y, x + k, run[k]);
      }
      x += pixels;
    }
    mark(lines, y);
  }
}

// Lines follow one another without padding. When the data runs short, the incomplete line is not
// drawn.
void decode_copy(Reader& r, const Writer& w, int width, int height, LineMarks* lines) {
  for (int y = 0; y < height; ++y) {
    const u8* line = r.take(size_t(width));
    if (!line) return;
    for (int x = 0; x < width; ++x) w.put(y, x, line[x]);
    mark(lines, y);
  }
}

// Stores zero bytes, not palette colour 0, so on a 32-bit target the alpha becomes 0 as well.
// Columns beyond the movie's width are left alone.
void decode_clear(const Target& t, int width, int height) {
  for (int y = 0; y < height; ++y) std::memset(t.row(y), 0, size_t(width) * size_t(t.bpp / 8));
}

// Signs work as in decode_byte_run, with an (index, alpha) pair in place of a byte: n = -4 takes 8
// bytes for four pixels, n = 4 takes 2 bytes and repeats them.
void decode_alpha_run(Reader& r, const Writer& w, int width, int height) {
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      const int n = i8(r.byte());
      if (r.bad) return;
      const int pixels = std::abs(n);
      if (x + pixels > width) return;
      if (n < 0) {
        const u8* pairs = r.take(size_t(pixels) * 2);
        if (!pairs) return;
        for (int k = 0; k < pixels; ++k) w.put_alpha(y, x + k, pairs[2 * k], pairs[2 * k + 1]);
      } else if (n > 0) {
        const u8* pair = r.take(2);
        if (!pair) return;
        for (int k = 0; k < pixels; ++k) w.put_alpha(y, x + k, pair[0], pair[1]);
      }
      x += pixels;
    }
  }
}

// Follows the line structure of decode_delta, but has no last-pixel word and counts single pixels:
// n = 3 takes three pairs, n = -3 repeats one pair three times.
void decode_alpha_delta(Reader& r, const Writer& w, int width, int height) {
  int count = r.word();
  int y = 0;
  while (count > 0 && !r.bad && y < height) {
    const u16 op = r.word();
    if (r.bad) return;
    // Bit 14 alone marks a skip here, so a packet count is read only from words without it; 0xFFFF
    // skips one line.
    if (op & 0x4000) {
      y += 0x10000 - op;
      continue;
    }
    int x = 0;
    for (int i = 0; i < op; ++i) {
      x += r.byte();
      const int n = i8(r.byte());
      if (r.bad) return;
      const int pixels = std::abs(n);
      if (x + pixels > width) return;
      if (n > 0) {
        const u8* pairs = r.take(size_t(pixels) * 2);
        if (!pairs) return;
        for (int k = 0; k < pixels; ++k) w.put_alpha(y, x + k, pairs[2 * k], pairs[2 * k + 1]);
      } else if (n < 0) {
        const u8* pair = r.take(2);
        if (!pair) return;
        for (int k = 0; k < pixels; ++k) w.put_alpha(y, x + k, pair[0], pair[1]);
      }
      x += pixels;
    }
    --count;
    ++y;
  }
}

// One frame of a container: its sub-chunks, each {type, data} inside the frame.
struct Chunk {
  u16 type;
  // Both pointers refer to the container's own bytes; nothing is copied.
  const u8* data;
  const u8* end;
};

struct Frame {
  u32 size = 0;
  std::vector<Chunk> chunks;
};

// The frame at `at`; false when its header is damaged, lies past the data or is not 0xF1FA. A
// sub-chunk that does not fit ends the list.
bool read_frame(const u8* data, u32 size, u32 at, Frame& f) {
  f = Frame{};
  // The first test must come first: with `at` beyond `size`, the unsigned subtraction would wrap
  // to a huge remainder.
  if (at > size || size - at < kFlicFrameHeaderSize) return false;
  const u8* h = data + at;
  f.size = le32(h);
  // The minimum of 16 keeps f.size - pos below from wrapping and makes flic_nextframe move forward
  // by at least a header each time.
  if (f.size < kFlicFrameHeaderSize || f.size > size - at || le16(h + 4) != kFlicFrameType) return false;
  const int count = le16(h + 6);
  u32 pos = kFlicFrameHeaderSize;
  for (int i = 0; i < count; ++i) {
    if (f.size - pos < kFlicChunkHeaderSize) break;
    const u32 n = le32(h + pos);
    // A length under 6 could not cover its own header, and 0 would read the same place again. With
    // both tests pos never exceeds f.size.
    if (n < kFlicChunkHeaderSize || n > f.size - pos) break;
    f.chunks.push_back(Chunk{le16(h + pos + 4), h + pos + kFlicChunkHeaderSize, h + pos + n});
    pos += n;
  }
  return true;
}

struct Palettes {
  int count = 0;
  const u8* entries[kFlicMaxPalettes] = {};
};

// The palette list of a type-64 sub-chunk: -1 when damaged, a count of 0 or less, or more palettes
// than the handle holds; palettes must lie inside the container.
int read_palette_list(const Chunk& c, const u8* container_end, Palettes& out) {
  Reader r{c.data, c.end};
  r.word();
  // Read as signed, so a stored 0xFFFF is -1 and is refused below.
  const int count = i16(r.word());
  if (r.bad || count <= 0 || count > kFlicMaxPalettes) return -1;
  for (int i = 0; i < count; ++i) {
    const u8* at = r.take(4);
    if (!at) return -1;
    const u32 offset = le32(at);
    // Offsets count from the start of this sub-chunk's data and may point beyond its end. With
    // 5000 bytes left in the container, 3976 is the last offset that still leaves the 1024 a
    // palette needs.
    if (offset > u32(container_end - c.data) || u32(container_end - c.data) - offset < kPaletteBytes) return -1;
    out.entries[i] = c.data + offset;
  }
  out.count = count;
  return count;
}

// State of one open movie. The two bitmaps belong to the handle and are freed by flic_close;
// `data`, `alpha` and the palette entries point into the caller's container. The `next_` offsets
// move with playback, and flic_rewind resets them from the `first_` ones.
struct FlicHandle {
  u32 tag = kFlicHandleTag;
  const u8* data = nullptr;
  u32 size = 0;
  int frames = 0, width = 0, height = 0;
  int next_index = 0;
  u32 next_frame = 0, first_frame = 0;
  int current_palette = -1;  // index into `palettes`, -1 without a list
  Palettes palettes;
  const u8* alpha = nullptr;
  u32 alpha_size = 0;
  u32 alpha_next = 0, alpha_first = 0;
  SmallBitmap* alpha_values = nullptr;
  SmallBitmap* colour_indices = nullptr;
  int info_palettes = 0;
};

// Gives null for a null handle or a wrong tag, which the callers turn into -1.
FlicHandle* handle_of(PlayerHandle h) {
  auto* f = static_cast<FlicHandle*>(h);
  return f && f->tag == kFlicHandleTag ? f : nullptr;
}

struct ContainerHeader {
  int fps, width, height, palette_entry, frames;
  i32 alpha_offset;
  u32 first_frame;
};

bool read_header(const u8* c, u32 size, ContainerHeader& h) {
  if (!c || size < kFlicHeaderSize || le32(c) != kFlicMagic) return false;
  h.fps = i32(le32(c + kFlicFps));
  h.width = i32(le32(c + kFlicWidth));
  h.height = i32(le32(c + kFlicHeight));
  h.palette_entry = i32(le32(c + kFlicPaletteEntry));
  h.alpha_offset = i32(le32(c + kFlicAlphaOffset));
  h.frames = i32(le32(c + kFlicFrames));
  h.first_frame = le32(c + kFlicFirstFrame);
  // The alpha offset is not judged here; flic_open checks it when it is used.
  return movie_size_ok(h.width, h.height) && h.frames > 0 && h.first_frame >= kFlicHeaderSize && h.first_frame < size;
}

// The first sub-chunk of the first frame when it is a palette list.
const Chunk* first_palette_list(const u8* c, u32 size, const ContainerHeader& h, Frame& first) {
  // The returned pointer refers into `first`, so the caller has to keep that Frame alive while
  // using it.
  if (!read_frame(c, size, h.first_frame, first) || first.chunks.empty()) return nullptr;
  return first.chunks[0].type == kFlicPaletteList ? &first.chunks[0] : nullptr;
}

void load_palette(const u8* entries, u32 out[256]) { std::memcpy(out, entries, kPaletteBytes); }

// Decodes the sub-chunks of a frame into `t` (no alpha container).
void decode_chunks(FlicHandle& f, const Frame& frame, const Target& t, u32 palette[256]) {
  // The Writer holds a pointer to `palette`, so a palette switch below affects the sub-chunks
  // after it in the same frame.
  const Writer w{t, palette};
  for (const Chunk& c : frame.chunks) {
    Reader r{c.data, c.end};
    switch (c.type) {
      case kFlicDelta: decode_delta(r, w, f.width, f.height, nullptr); break;
      case kFlicClear: decode_clear(t, f.width, f.height); break;
      case kFlicByteRun: decode_byte_run(r, w, f.width, f.height, nullptr); break;
      case kFlicCopy: decode_copy(r, w, f.width, f.height, nullptr); break;
      case kFlicSelectPalette:
        // An 8-bit target stores indices and needs no colours. On 32 bits the choice is kept in
        // the handle for later frames, while pixels already drawn keep their old colours.
        if (t.bpp == 32 && f.palettes.count > 0) {
          const int index = r.word();
          if (!r.bad && index < f.palettes.count) {
            f.current_palette = index;
            load_palette(f.palettes.entries[index], palette);
          }
        }
        break;
      case kFlicAlphaRun: decode_alpha_run(r, w, f.width, f.height); break;
      case kFlicAlphaDelta: decode_alpha_delta(r, w, f.width, f.height); break;
      default: break;  // palette chunks and the palette list are not decoded here
    }
  }
}

Target bitmap_target(SmallBitmap* b) {
  return Target{b->pixels.get(), 8, b->width, b->height, b->pitch};
}

// One side of an alpha-container frame into its 8-bit bitmap; the last sub-chunk's lines are marked.
void decode_side(const Frame& frame, SmallBitmap* bitmap, LineMarks& lines, int width, int height) {
  const Target t = bitmap_target(bitmap);
  // The null palette is never read, because the bitmap is 8-bit and put() then stores the index
  // itself.
  const Writer w{t, nullptr};
  if (frame.chunks.empty()) {
    // A side without sub-chunks passes every line unchanged.
    std::fill(lines.begin(), lines.end(), u8(1));
    return;
  }
  for (size_t i = 0; i < frame.chunks.size(); ++i) {
    const Chunk& c = frame.chunks[i];
    // Earlier sub-chunks still draw into the bitmap but mark no lines.
    LineMarks* marks = i + 1 == frame.chunks.size() ? &lines : nullptr;
    Reader r{c.data, c.end};
    switch (c.type) {
      case kFlicDelta: decode_delta(r, w, width, height, marks); break;
      case kFlicByteRun: decode_byte_run(r, w, width, height, marks); break;
      case kFlicCopy: decode_copy(r, w, width, height, marks); break;
      default:
        if (marks) std::fill(marks->begin(), marks->end(), u8(1));
        break;
    }
  }
}

// A frame with an alpha container: both sides into their bitmaps, then every line either side's last
// sub-chunk covered is merged into the 32-bit target.
bool decode_with_alpha(FlicHandle& f, const Frame& main, const Frame& alpha, const Target& t, const u32* palette) {
  if (t.bpp != 32) return false;
  // With nothing on either side the target stays as it is. If just one side is empty, decode_side
  // marks all its lines and the whole picture is merged.
  if (main.chunks.empty() && alpha.chunks.empty()) return true;
  LineMarks main_lines(size_t(f.height), 0), alpha_lines(size_t(f.height), 0);
  decode_side(alpha, f.alpha_values, alpha_lines, f.width, f.height);
  decode_side(main, f.colour_indices, main_lines, f.width, f.height);
  for (int y = 0; y < f.height; ++y) {
    if (!main_lines[size_t(y)] && !alpha_lines[size_t(y)]) continue;
    const u8* index = bitmap_target(f.colour_indices).row(y);
    const u8* value = bitmap_target(f.alpha_values).row(y);
    u32* out = reinterpret_cast<u32*>(t.row(y));
    // The palette's top byte gives way to the alpha value: colour 0x00112233 with value 0x80
    // becomes 0x80112233.
    for (int x = 0; x < f.width; ++x) out[x] = (palette[index[x]] & 0x00FFFFFF) | u32(value[x]) << 24;
  }
  return true;
}

}  // namespace

i32 flic_describe(PlayerDescription* d) {
  if (!d) return -1;
  d->name = "FLIC";
  d->banner = "KTR flic player";
  d->pixel_format = video::FORMAT_BGRA;
  return 1;
}

i32 flic_info(const u8* c, u32 size, PlayerInfo* info) {
  ContainerHeader h;
  if (!info || !read_header(c, size, h)) return -1;
  info->width = h.width;
  info->height = h.height;
  info->bits_per_pixel = 8;
  info->player_word = h.palette_entry;
  info->frames_per_second = h.fps;
  info->frame_count = h.frames;
  Frame first;
  // With neither an alpha offset nor a palette list, palette_count keeps the value the caller left
  // in it.
  if (h.alpha_offset != -1) {
    info->palette_count = 1;
  } else if (const Chunk* list = first_palette_list(c, size, h, first)) {
    Reader r{list->data, list->end};
    r.word();
    const int count = i16(r.word());
    if (!r.bad) info->palette_count = count;
  }
  return 1;
}

PlayerHandle flic_open(const u8* c, u32 size, PlayerInfo* info) {
  ContainerHeader h;
  if (!read_header(c, size, h)) return nullptr;
  auto* f = new FlicHandle;
  f->data = c;
  f->size = size;
  f->frames = h.frames;
  f->info_palettes = info ? info->palette_count : 0;
  f->width = h.width;
  f->height = h.height;
  f->first_frame = h.first_frame;
  Frame first;
  bool ok = true;
  // A palette list takes precedence: when the first frame has one, the alpha offset is not looked
  // at.
  if (const Chunk* list = first_palette_list(c, size, h, first)) {
    ok = read_palette_list(*list, c + size, f->palettes) > 0;
    f->current_palette = 0;
  } else if (h.alpha_offset != -1) {
    ContainerHeader a;
    const u32 at = u32(h.alpha_offset);
    // The second container has a full header of its own, and its frame count and size must match,
    // since both are stepped in parallel and decoded into bitmaps of one size.
    ok = h.alpha_offset > 0 && at < size && read_header(c + at, size - at, a) && a.frames == h.frames &&
         a.width == h.width && a.height == h.height;
    if (ok) {
      f->alpha = c + at;
      f->alpha_size = size - at;
      f->alpha_first = a.first_frame;
      f->alpha_values = smallbmp_create(h.width, h.height, 8, 0);
      f->colour_indices = smallbmp_create(h.width, h.height, 8, 0);
      ok = f->alpha_values && f->colour_indices;
      if (ok) {
        // Deltas leave skipped pixels untouched, so both bitmaps need a defined start. Width times
        // height covers them because smallbmp_create sets the pitch to the width.
        std::memset(f->alpha_values->pixels.get(), 0, size_t(h.width) * size_t(h.height));
        std::memset(f->colour_indices->pixels.get(), 0, size_t(h.width) * size_t(h.height));
      }
    }
  }
  if (!ok) {
    // Works on a half-built handle too: bitmaps not yet created are null and are skipped.
    flic_close(f);
    return nullptr;
  }
  // Sets the first read position; until then next_frame is 0, which is the container header and
  // not a frame.
  flic_rewind(f);
  return f;
}

i32 flic_close(PlayerHandle handle) {
  FlicHandle* f = handle_of(handle);
  if (!f) return -1;
  f->tag = 0;
  if (f->alpha_values) smallbmp_delete(f->alpha_values);
  if (f->colour_indices) smallbmp_delete(f->colour_indices);
  delete f;
  return 1;
}

// Only the positions go back. The selected palette and the contents of the alpha bitmaps stay as
// playback left them.
i32 flic_rewind(PlayerHandle handle) {
  FlicHandle* f = handle_of(handle);
  if (!f) return -1;
  f->next_index = 0;
  f->next_frame = f->first_frame;
  f->alpha_next = f->alpha_first;
  return 1;
}

i32 flic_nextframe(PlayerHandle handle, void* destination, const u32* palette_arg) {
  FlicHandle* f = handle_of(handle);
  Target t;
  if (!f || !target_of(destination, t) || t.width < f->width || t.height < f->height) return -1;
  u32 palette[256];
  // The movie's own list wins over the caller's palette. The colours are copied to a local array
  // because a palette switch overwrites them while decoding.
  if (f->current_palette >= 0) load_palette(f->palettes.entries[f->current_palette], palette);
  else if (palette_arg) std::memcpy(palette, palette_arg, sizeof palette);
  else return -1;
  Frame frame, alpha;
  if (!read_frame(f->data, f->size, f->next_frame, frame)) return -1;
  if (f->alpha) {
    if (!read_frame(f->alpha, f->alpha_size, f->alpha_next, alpha)) return -1;
    if (!decode_with_alpha(*f, frame, alpha, t, palette)) return -1;
  } else {
    decode_chunks(*f, frame, t, palette);
  }
  // Reached only after a successful frame, so a failed call leaves the position for the next one.
  // In a 10-frame movie the tenth call rewinds, and flic_curframe then gives 0.
  if (++f->next_index >= f->frames) {
    flic_rewind(f);
  } else {
    // read_frame has bounded the size by the data left, so the sum cannot pass the end. Without an
    // alpha container alpha.size is 0.
    f->next_frame += frame.size;
    f->alpha_next += alpha.size;
  }
  return 1;
}

i32 flic_curframe(PlayerHandle handle) {
  FlicHandle* f = handle_of(handle);
  return f ? f->next_index : -1;
}

i32 flic_register() {
  static const PlayerInterface kTable = {flic_describe, flic_info,     flic_open,      flic_close,
                                         flic_rewind,   flic_nextframe, flic_curframe, nullptr};
  return _registerplayer("FLIC", &kTable);
}

}  // namespace ovx::media
