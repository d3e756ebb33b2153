// The OpenGL driver's surfaces: a power-of-two texture each (or up to four where that saves
// texture memory), filled by uploads of images, of system-memory DCs and of the display manager's
// batches. Pixels are converted and padded on the caller's thread; the render thread only hands
// the finished texels to GL.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "emu/warn_log.h"
#include "video/dc_rules.h"
#include "video/kernel_port.h"
#include "video/gl/ogl_private.h"
#include "video/upload_convert.h"

namespace video::ogl {
namespace {

// Keeps the workspace byte count within an i32: at most 2048 * 2048 texels of 4 bytes, 16777216
// bytes.
constexpr i32 kMaxWorkspaceSide = 2048;

// Rounds up to a power of two with a floor of 8: 5 gives 8 and 100 gives 128. Growth stops at 1 <<
// 30 so the shift cannot overflow, which means a larger n comes back smaller than it went in.
i32 pow2(i32 n) {
  i32 p = 8;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// A texture side the GL takes: the kernel's power-of-two sizes stop at 2048, and the GL has its
// own limit; a surface beyond either would be drawn from texels that do not exist.
bool side_fits(i32 side) {
  // A max_texture of zero or less sets no limit, leaving just the 2048 bound.
  i32 max = state().max_texture;
  return side >= 1 && side <= 2048 && (max <= 0 || side <= max);
}

// One upload as the render thread will run it. The shared pointer keeps the texels alive until the
// job is done, so the caller may drop its own reference. With `sub` set, `internal` goes unused; a
// row_length of 0 means rows are exactly `width` texels apart.
struct TexImage {
  u32 name;
  i32 internal;
  i32 width, height;
  u32 format;
  bool sub;
  i32 row_length;
  std::shared_ptr<std::vector<u8>> data;
};

void queue_tex_image(int screen, TexImage t) {
  render_submit(screen, [t = std::move(t)] {
    glBindTexture(GL_TEXTURE_2D, t.name);
    // Rows of three-byte texels need not end on the four-byte boundary GL assumes by default.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, t.row_length);
    if (t.sub) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.width, t.height, t.format, GL_UNSIGNED_BYTE, t.data->data());
    else glTexImage2D(GL_TEXTURE_2D, 0, t.internal, t.width, t.height, 0, t.format, GL_UNSIGNED_BYTE, t.data->data());
    // GL keeps unpack state between calls, so a row length left behind would skew a later upload
    // that expects tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  });
}

// Four- and five-bit formats are used only when tex16 is on and the caller does not insist on
// eight bits, as ogl_uploadDC does for streaming surfaces.
i32 internal_format(bool alpha, bool eight_bit) {
  if (state().tex16 && !eight_bit) return alpha ? GL_RGBA4 : GL_RGB5;
  return alpha ? GL_RGBA8 : GL_RGB8;
}

// Up to two columns right of and two rows below a w x h image repeat its edge, so that linear
// filtering at the image's right and bottom edges samples the edge colours.
template <typename Texel>
void pad_edges(Texel* buf, i32 pitch, i32 tex_h, i32 w, i32 h) {
  if (w <= 0 || h <= 0) return;
  // With a pitch of 128, a width of 100 gets two extra columns, 127 gets one and 128 none.
  i32 cols = std::min(2, pitch - w), rows = std::min(2, tex_h - h);
  for (i32 y = 0; y < h; ++y)
    for (i32 c = 0; c < cols; ++c) buf[size_t(y) * pitch + w + c] = buf[size_t(y) * pitch + w - 1];
  // Copies the full pitch, so the columns padded above fill the corner too; the column loop must
  // therefore run first. The second pass copies the row that the first one just wrote.
  for (i32 r = 0; r < rows; ++r)
    std::memcpy(buf + size_t(h + r) * pitch, buf + size_t(h + r - 1) * pitch, size_t(pitch) * sizeof(Texel));
}

struct Bgr {
  u8 b, g, r;
};
// Byte buffers are reinterpreted as arrays of Bgr, so padding inside the struct would shift each
// texel after the first.
static_assert(sizeof(Bgr) == 3);

// The name and the alive mark are set on the calling thread and just the GL setup is queued. The
// job captures the name, not the record, because the record may be freed before the job runs.
void new_texture(int screen, OglTexture* t) {
  t->texture = texture_name_new();
  t->alive = 1;
  render_submit(screen, [name = t->texture] {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  });
}

// The surface records handed out for the kernel's DCs and not freed yet, with their screens: the
// end of a machine frees the DCs with its memory, and these with them (a part's record goes with
// its surface's).
struct LiveSurfaces {
  // Guards screen_of. It is not recursive, so it must not be held across free_record, which takes
  // it again through forget.
  std::mutex mutex;
  std::unordered_map<OglTexture*, int> screen_of;
};
LiveSurfaces g_live;

// Erasing a record that is not in the table does nothing, which lets free_record serve parts that
// make_part has already taken out.
void forget(OglTexture* t) {
  std::lock_guard lock(g_live.mutex);
  g_live.screen_of.erase(t);
}

void free_record(OglTexture* t, int screen);

// Walks the four slots instead of trusting t->parts, since a failed make_part leaves a null among
// filled slots. A part's texture record goes before the part itself, because it is reached through
// the part's surface field.
void free_parts(OglTexture* t, int screen) {
  for (i32 i = 0; i < 4; ++i) {
    DC* part = t->part[i].get();
    if (!part) continue;
    if (OglTexture* pt = texture_of(part)) free_record(pt, screen);
    part->magic = 0;
    guest::heap_free(part);
    t->part[i] = guest::GuestPtr<DC>();
  }
  t->parts = 0;
}

// The record leaves the live table before its memory is released, so ogl_free_surfaces cannot pick
// up a dangling pointer. It recurses through free_parts for a split surface.
void free_record(OglTexture* t, int screen) {
  forget(t);
  if (t->alive) texture_delete(screen, t->texture);
  t->alive = 0;
  t->texture = 0;
  free_parts(t, screen);
  t->magic = 0;
  guest::heap_free(t);
}

// The pixels of a system-memory DC as a pitch x tex_h buffer of `bytes`-byte texels: the rows the
// DC has, zeros below; null when its pixels are not in guest memory.
std::shared_ptr<std::vector<u8>> source_rows(const DC* src, i32 tex_h, int bytes) {
  if (!src->pixels.address || src->pitch < 1 || src->height < 0) return nullptr;
  i32 rows = std::min(src->height, tex_h);
  u64 row_bytes = u64(src->pitch) * bytes;
  // The byte count is worked out in 64 bits and must fit 32 before the narrowing cast, or a huge
  // DC could pass the mapping test with a wrapped size.
  if (row_bytes * rows > 0xFFFFFFFFull || !guest::is_mapped(src->pixels.address, u32(row_bytes * rows))) return nullptr;
  // The vector starts zeroed, which supplies the empty rows below the source's height.
  auto buf = std::make_shared<std::vector<u8>>(size_t(row_bytes) * tex_h);
  std::memcpy(buf->data(), guest::host_ptr(src->pixels.address), size_t(row_bytes) * rows);
  return buf;
}

// Builds a full pitch x tex_h texel buffer from the image and queues it as a new texture image.
// Bad sizes are refused before anything changes. `row_length` is the source stride in texels and
// may exceed w, which is how make_part cuts a piece out of a wider buffer.
i32 upload_image(DC* dc, OglTexture* t, const u8* pixels, i32 bpp, i32 w, i32 h, u32 key, const u32* palette,
                 const u8* alpha, i32 row_length, bool eight_bit) {
  int n = screen_index(dc);
  i32 pitch = dc->pitch, tex_h = t->tex_h;
  if (!pixels || w <= 0 || h <= 0 || row_length < w || !side_fits(pitch) || !side_fits(tex_h)) return -1;
  // An image larger than the texture is cropped: 300 columns into a pitch of 256 copies 256.
  i32 cols = std::min(pitch, w), rows = std::min(tex_h, h);
  if (!t->alive) new_texture(n, t);
  TexImage image{t->texture, 0, pitch, tex_h, GL_BGRA, false, 0, nullptr};
  if (dc->format == FORMAT_YV12) {
    image.data = std::make_shared<std::vector<u8>>(size_t(pitch) * tex_h * 4);
    // The uncropped w and h go along with the cropped size because YV12 stores its chroma planes
    // behind the whole luma plane.
    yv12_to_words(pixels, w, h, cols, rows, reinterpret_cast<u32*>(image.data->data()), pitch);
    image.internal = state().tex16 ? GL_RGB5 : GL_RGBA8;
  } else if (bpp == 24) {
    image.data = std::make_shared<std::vector<u8>>(size_t(pitch) * tex_h * 3);
    // Source and destination strides differ, so rows are copied one by one.
    for (i32 y = 0; y < rows; ++y) std::memcpy(image.data->data() + size_t(y) * pitch * 3, pixels + size_t(y) * row_length * 3, size_t(cols) * 3);
    pad_edges(reinterpret_cast<Bgr*>(image.data->data()), pitch, tex_h, cols, rows);
    image.internal = internal_format(false, eight_bit);
    image.format = GL_BGR;
  } else if (bpp == 8 || bpp == 32) {
    image.data = std::make_shared<std::vector<u8>>(size_t(pitch) * tex_h * 4);
    u32* buf = reinterpret_cast<u32*>(image.data->data());
    image_to_words(pixels, bpp, w, cols, rows, row_length, key, palette, alpha, buf, pitch);
    pad_edges(buf, pitch, tex_h, cols, rows);
    image.internal = internal_format(true, eight_bit);
  } else {
    return -1;
  }
  queue_tex_image(n, std::move(image));
  // ogl_uploadDC looks at this mark to decide whether a streaming update may overwrite the texture
  // in place.
  t->uploaded = 1;
  dc->vmem = 1;
  return 0;
}

// A part of a split surface: a driver surface DC of its own, filled from the source's rows.
DC* make_part(DC* dc, i32 w, i32 h, const u8* rows, i32 bpp, i32 row_length) {
  // A part is filled through upload_image, which does not split, so parts do not nest. Null is
  // returned when either the DC or its texture cannot be made.
  auto* part = guest::heap_new_zeroed<DC>();
  if (!part) return nullptr;
  init_dc(part, STORAGE_SURFACE, w, h, dc->bpp, dc->format);
  part->screen = dc->screen;
  if (ogl_allocsurface(part, nullptr) != 0) {
    guest::heap_free(part);
    return nullptr;
  }
  // ogl_allocsurface entered the part in the live table. It has to come out, since the owner's
  // free_parts releases it and ogl_free_surfaces would otherwise see it as a surface of its own.
  forget(texture_of(part));
  upload_image(part, texture_of(part), rows, bpp, w, h, kNoKey, nullptr, nullptr, row_length, false);
  return part;
}

}  // namespace

OglTexture* texture_of(const DC* dc) {
  if (!dc || !dc->surface) return nullptr;
  void* record = guest::host_ptr(dc->surface);
  // Heap ownership and block size are tested before the magic is read, so a stale or foreign
  // address in dc->surface is not dereferenced as a record.
  if (!record || !guest::heap_owns(record) || guest::heap_block_size(record) < sizeof(OglTexture)) return nullptr;
  auto* t = static_cast<OglTexture*>(record);
  return t->magic == kTextureMagic ? t : nullptr;
}

// Serves two kinds of request: a workspace is given zeroed guest memory and turned into a memory
// DC, anything else gets a texture record and no pixels. Sides are rounded up either way, and the
// rounded width becomes the pitch.
i32 ogl_allocsurface(DC* dc, DC*) {
  if (!dc || dc->width < 1 || dc->height < 1 || i64(dc->width) * dc->height > kMaxSurfacePixels) return -1;
  bool yv12 = dc->format == FORMAT_YV12;
  if (!yv12 && dc->bpp != 16 && dc->bpp != 24 && dc->bpp != 32) return -1;
  if (dc->storage == STORAGE_WORKSPACE) {
    if (dc->width > kMaxWorkspaceSide || dc->height > kMaxWorkspaceSide) return -1;
    i32 pitch = pow2(dc->width), rows = pow2(dc->height), bytes = yv12 ? 2 : dc->bpp / 8;
    void* pixels = alloc_pixels(pitch * rows * bytes);
    if (!pixels) return -1;
    std::memset(pixels, 0, size_t(pitch) * rows * bytes);
    dc->storage = STORAGE_MEMORY;
    dc->pitch = pitch;
    dc->pixels = guest::GuestPtr<u8>(static_cast<u8*>(pixels));
    // For a memory DC vmem holds the guest address of the pixels; for a surface it is 0 until an
    // upload sets it to 1.
    dc->vmem = i32(guest::to_guest(pixels));
    dc->surface = 0;
    dc->screen = guest::GuestPtr<ScreenCtx>();
    return 0;
  }
  int n = screen_index(dc);
  i32 pitch = texture_size(dc->width, kOpenGlCaps), tex_h = texture_size(dc->height, kOpenGlCaps);
  // A texture side smaller than the surface's counts as failure, just like one beyond the GL's
  // limit.
  if (n < 0 || pitch < dc->width || tex_h < dc->height || !side_fits(pitch) || !side_fits(tex_h)) {
    emu::warn_logf("OpenGL driver: no texture for a surface of %d x %d", dc->width, dc->height);
    return -1;
  }
  auto* t = guest::heap_new_zeroed<OglTexture>();
  if (!t) return -1;
  t->magic = kTextureMagic;
  t->tex_h = tex_h;
  new_texture(n, t);
  {
    std::lock_guard lock(g_live.mutex);
    g_live.screen_of.emplace(t, n);
  }
  dc->pitch = pitch;
  dc->vmem = 0;
  dc->pixels = guest::GuestPtr<u8>();
  dc->surface = guest::to_guest(t);
  return 0;
}

void ogl_free_surfaces() {
  for (;;) {
    std::pair<OglTexture*, int> left;
    {
      std::lock_guard lock(g_live.mutex);
      if (g_live.screen_of.empty()) return;
      // Takes one entry per pass and lets go of the lock before freeing it, as free_record locks
      // the same mutex. free_record erases the entry, so the loop ends.
      left = *g_live.screen_of.begin();
    }
    free_record(left.first, left.second);
  }
}

i32 ogl_freesurface(DC* dc) {
  OglTexture* t = texture_of(dc);
  if (!t) return -1;
  free_record(t, screen_index(dc));
  // With the field cleared, a second call finds no record and returns -1 instead of freeing twice.
  dc->surface = 0;
  return 0;
}

i32 ogl_uploadimage(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                    const u8* alpha, i32 row_length) {
  OglTexture* t = texture_of(dc);
  if (!t || screen_index(dc) < 0) return -1;
  return upload_image(dc, t, pixels, bpp, width, height, key, palette, alpha, row_length, false);
}

// Compares the bytes of one power-of-two texture with those of two or four smaller ones and
// returns true when splitting is cheaper. For 640 x 480 at 32 bits and align 1, the whole is 1024
// x 512, 2097152 bytes; 512 x 512 plus 128 x 512 takes 1310720, so the layout is {512, 128, 512,
// 0}.
bool ogl_split_surface(i32 width, i32 height, bool tex16, i32 align, SplitLayout* layout) {
  auto split_size = [](i32 n, i32* first, i32* second) {
    // For 640, b is 512 and the remaining 128 needs 128. For 1000 the remaining 488 needs 512 as
    // well, so the halves merge into a single 1024.
    i32 b = std::max(pow2(n) / 2, 8);
    i32 c = n > b ? pow2(n - b) : 0;
    if (c == b) {
      *first = 2 * b;
      *second = 0;
    } else {
      *first = b;
      *second = c;
    }
  };
  align = std::max(align, 1);
  auto weight = [&](i64 p, i64 q) {
    // Bytes of a p x q texture, rounded up to `align`. An empty piece weighs 0 at align 1 and one
    // alignment unit above that, so a split with no gain does not win.
    i64 n = (p * q * (tex16 ? 16 : 32) + 7) / 8;
    return i64(align) * ((n - 1) / align + 1);
  };
  i32 w1, w2, h1, h2;
  split_size(width, &w1, &w2);
  split_size(height, &h1, &h2);
  i64 whole = weight(pow2(width), pow2(height));
  i64 best = weight(w1, h1) + weight(w1, h2) + weight(w2, h1) + weight(w2, h2);
  SplitLayout l{w1, w2, h1, h2};
  // The comparison is strict, so on a tie the layout found first stays.
  if (i64 across_h = weight(pow2(width), h1) + weight(pow2(width), h2); across_h < best) {
    best = across_h;
    l = {pow2(width), 0, h1, h2};
  }
  if (i64 across_w = weight(pow2(height), w1) + weight(pow2(height), w2); across_w < best) {
    best = across_w;
    l = {w1, w2, pow2(height), 0};
  }
  *layout = l;
  return whole - best > 0;
}

// Copies the source's rows once, then uploads them whole or cuts them into parts. A surface can
// change between the two forms from one call to the next, so each path first releases what the
// other left.
i32 ogl_uploadDC(DC* dc, DC* source, i32 streaming) {
  OglTexture* t = texture_of(dc);
  int n = screen_index(dc);
  if (!t || n < 0 || !dc_valid(source, "uploadDC") || source->pitch != dc->pitch) return -1;
  OglState& s = state();
  int bytes = source->bpp == 24 ? 3 : source->bpp == 32 ? 4 : 0;
  SplitLayout l{};
  // Streaming surfaces stay whole so that later frames can update the same texture.
  bool split = !streaming && ogl_split_surface(dc->width, dc->height, s.tex16, s.tex_align, &l);
  if (bytes) {
    auto buf = source_rows(source, t->tex_h, bytes);
    if (!buf) return -1;
    i32 w = std::min(source->width, dc->pitch), h = std::min(source->height, t->tex_h);
    if (bytes == 3) pad_edges(reinterpret_cast<Bgr*>(buf->data()), dc->pitch, t->tex_h, w, h);
    else pad_edges(reinterpret_cast<u32*>(buf->data()), dc->pitch, t->tex_h, w, h);
    u32 format = bytes == 3 ? GL_BGR : GL_BGRA;
    if (!split) {
      free_parts(t, n);
      // In-place update needs a texture with earlier contents. It sends just w x h texels, with
      // the pitch as row length because the buffer's rows are still that far apart.
      bool sub = streaming && t->uploaded && t->alive;
      if (!t->alive) new_texture(n, t);
      TexImage image{t->texture, internal_format(bytes == 4, streaming != 0), sub ? w : dc->pitch,
                     sub ? h : t->tex_h, format, sub, sub ? dc->pitch : 0, buf};
      queue_tex_image(n, std::move(image));
    } else {
      // Parts cover the real surface, not the padded texture: 640 x 480 split as 512 + 128 gives
      // parts of 512 x 480 and 128 x 480.
      i32 w1 = std::min(l.w1, dc->width), h1 = std::min(l.h1, dc->height);
      free_parts(t, n);
      if (t->alive) texture_delete(n, t->texture);
      t->alive = 0;
      t->texture = 0;
      const u8* base = buf->data();
      i32 pitch = dc->pitch;
      auto at = [&](i32 x, i32 y) { return base + (size_t(y) * pitch + x) * bytes; };
      t->part[0] = guest::GuestPtr<DC>(make_part(dc, w1, h1, at(0, 0), source->bpp, pitch));
      if (l.w2) {
        t->part[1] = guest::GuestPtr<DC>(make_part(dc, dc->width - w1, h1, at(w1, 0), source->bpp, pitch));
        if (l.h2) {
          t->part[2] = guest::GuestPtr<DC>(make_part(dc, w1, dc->height - h1, at(0, h1), source->bpp, pitch));
          t->part[3] = guest::GuestPtr<DC>(make_part(dc, dc->width - w1, dc->height - h1, at(w1, h1), source->bpp, pitch));
          t->parts = 4;
        } else {
          t->parts = 2;
        }
      } else if (l.h2) {
        // When just the height is split, slot 1 holds the lower piece; in the other layouts it
        // holds the right-hand one.
        t->part[1] = guest::GuestPtr<DC>(make_part(dc, w1, dc->height - h1, at(0, h1), source->bpp, pitch));
        t->parts = 2;
      }
      for (i32 i = 0; i < t->parts; ++i) {
        if (!t->part[i].address) {
          free_parts(t, n);
          return -1;
        }
      }
    }
  }
  t->uploaded = 1;
  dc->vmem = 1;
  return 0;
}

// Replaces each target's texture with its source at the source's own pitch and height. An entry
// that cannot be used is skipped without stopping the batch, and the result is 0 regardless.
i32 ogl_rectbatch(DC*, const RectBatchEntry* entries, i32 count) {
  for (i32 i = 0; entries && i < count; ++i) {
    DC* source = entries[i].source.get();
    DC* target = entries[i].target.get();
    OglTexture* t = texture_of(target);
    int n = screen_index(target);
    if (!t || n < 0 || !t->alive || !dc_valid(source, "rectbatch")) continue;
    int bytes = source->bpp == 24 ? 3 : source->bpp == 32 ? 4 : 0;
    i32 rows = pow2(source->height);
    if (!bytes || !side_fits(source->pitch) || !side_fits(rows)) continue;
    auto buf = source_rows(source, rows, bytes);
    if (!buf) continue;
    queue_tex_image(n, TexImage{t->texture, bytes == 3 ? GL_RGB8 : GL_RGBA8, source->pitch, rows,
                                u32(bytes == 3 ? GL_BGR : GL_BGRA), false, 0, buf});
    t->uploaded = 1;
    target->vmem = 1;
  }
  return 0;
}

}  // namespace video::ogl
