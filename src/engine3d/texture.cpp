/*
 * Turns a picture path into OpenGL textures, one name per screen, shared through the world's
 * texture list. FindOrLoad looks the path up and counts holders; on a miss Load decodes the
 * picture, has its sides fitted and calls Upload for each screen in the load mask that has no name
 * yet. A name belongs to the context it was made in, so work for another screen goes through
 * ScreenSwitch. Without OpenGL only the size and depth are kept. release_texture drops one holder,
 * and the last one deletes the texture.
 */
#define GL_GLEXT_PROTOTYPES
#include "engine3d/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/input_file.h"
#include "base/log.h"
#include "engine3d/runengine.h"
#include "engine3d/world.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/ovx_file.h"
#include "ovx/res/pixels.h"
#include "video/gl/ogl_driver.h"

namespace e3d {
namespace {

constexpr size_t kPathBuffer = 128;
constexpr i32 kMaxSide = 2048;

// Pictures larger than this are refused before anything is allocated for them.
constexpr u64 kMaxPixels = u64{kMaxSide} * kMaxSide * 4;

// The decoded pixels of a 32-bit system-memory DC as blue, green, red, alpha rows.
Image image_of_dc(video::DC* dc) {
  Image out;
  out.width = dc->width;
  out.height = dc->height;
  out.bytes_per_pixel = 4;
  out.pixels.resize(size_t(dc->width) * size_t(dc->height) * 4);
  for (i32 y = 0; y < dc->height; ++y) {
    const u32* row = ovx::dc_row32(dc, y);
    if (!row) return Image{};
    std::memcpy(&out.pixels[size_t(y) * size_t(dc->width) * 4], row, size_t(dc->width) * 4);
  }
  return out;
}

// A 32-bit picture whose alpha is 255 everywhere becomes 24-bit: smaller to upload.
void drop_solid_alpha(const char* path, Image& image) {
  if (image.bytes_per_pixel != 4) return;
  const size_t n = size_t(image.width) * size_t(image.height);
  for (size_t i = n; i-- > 0;)
    if (image.pixels[i * 4 + 3] != 255) return;
  base::debug_printf("Performance warning, _loadimageDC('%s') returned 32bpp for a 24bpp image\n", path);
  // Packs in place from the front: pixel i moves from byte 4i down to 3i, so no unread pixel is
  // overwritten. Source and target can overlap (bytes 4 to 6 go to 3 to 5), hence memmove.
  for (size_t i = 0; i < n; ++i) std::memmove(&image.pixels[i * 3], &image.pixels[i * 4], 3);
  image.pixels.resize(n * 3);
  image.bytes_per_pixel = 3;
}

// The game's own image of that name and decoder kind, decoded.
bool load_resource_image(const char* name, int decoder, Image* out) {
  const u8* data = ovx::_getimagedata(name, decoder);
  const u8* file = nullptr;
  u64 file_size = 0;
  if (!data || !ovx::res_file_image(data, &file, &file_size)) return false;
  // The span runs from data to the end of the file found inside it, so anything ahead of the file
  // is passed along.
  video::DC* dc = ovx::_loadimageDC(decoder, ovx::ByteSpan{data, u64(file + file_size - data)}, ovx::kTargetSystem,
                                    nullptr);
  if (!dc) return false;
  *out = dc->bpp == 32 ? image_of_dc(dc) : Image{};
  ovx::_deleteDC(dc);
  return !out->pixels.empty();
}

bool read_whole(FILE* f, std::vector<u8>* data) {
  u8 buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Stops at 16 MiB, the pixels of 2048 x 2048 x 4, plus 64 KiB for what surrounds them, before
    // a huge file fills memory.
    if (data->size() + n > kMaxPixels + 0x10000) return false;
    data->insert(data->end(), buffer, buffer + n);
  }
  return true;
}

// The folder of the running program, with its slash; empty when unknown.
std::string program_folder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

// The host's own picture for an engine path "media/NAME.tga": the file as the path names it (from
// the current folder, or a blob of the game's files), else the host's media folder next to the
// program.
bool load_engine_media(const char* path, Image* out) {
  const char* base = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
  base = base ? base + 1 : path;
  // The five letters before the name's slash must read media, in upper or lower case. In
  // media/glow.tga the name starts at 6, the least that leaves room for them.
  if (base - path < 6 || strncasecmp(base - 6, "media", 5) != 0) return false;
  std::vector<u8> data;
  FILE* f = Open3DFile(path, "rb");
  if (!f) f = base::open_input_stream(program_folder() + "media/" + base);
  if (!f) return false;
  const bool read = read_whole(f, &data);
  std::fclose(f);
  const char* error = nullptr;
  if (read && TgaDecode(data.data(), data.size(), out, &error)) return true;
  base::debug_printf("3D engine: the picture %s does not read: %s\n", path, error ? error : "too large");
  return false;
}

}  // namespace

// ---- Pictures -------------------------------------------------------------------------------------------------

bool ImageLoad(const char* path, Image* out) {
  *out = Image{};
  if (!path) return false;
  // The picture's name is taken from a working copy of 127 characters; a longer path is refused
  // rather than cut (cutting could name another picture).
  if (std::strlen(path) >= kPathBuffer) {
    base::debug_printf("3D engine: the picture path %.40s... is too long\n", path);
    return false;
  }
  char work[kPathBuffer];
  std::strcpy(work, path);
  static const char* const kExtensions[] = {".bmp", ".jpg", ".png", ".tga", ".gif",
                                            ".BMP", ".JPG", ".PNG", ".TGA", ".GIF"};
  char* at = nullptr;
  const char* extension = nullptr;
  // The first extension in table order that occurs anywhere in the path wins, and the name is cut
  // there. Case must match the table, so .Tga is refused.
  for (const char* e : kExtensions)
    if ((at = std::strstr(work, e))) {
      extension = e;
      break;
    }
  if (!at) return false;
  *at = 0;
  char* base = std::max(std::strrchr(work, '/'), std::strrchr(work, '\\'));
  base = base ? base + 1 : work;
  const int decoder = strcasecmp(extension, ".jpg") == 0 ? ovx::kDecodeJpeg : ovx::kDecodePng;
  bool loaded = load_resource_image(base, decoder, out);
  if (!loaded && strcasecmp(extension, ".tga") == 0) loaded = load_engine_media(path, out);
  if (!loaded) return false;
  drop_solid_alpha(path, *out);
  return true;
}

// Powers of two from 2 to 2048 stay; other sides go up, to at least 8 and at most 2048: 300 gives
// 512, 5 gives 8, 3000 gives 2048.
i32 PowerOfTwoSide(i32 n) {
  if (n >= 2 && n <= kMaxSide && (n & (n - 1)) == 0) return n;
  i32 p = 1;
  while (p < n && p < kMaxSide) p <<= 1;
  return std::max(p, 8);
}

// Each output pixel blends the four source pixels around i * in.width / w and j * in.height / h.
// Widening 3 to 4, column 3 falls at 2.25: x0 is 2 and x1, held to the last column, is 2 as well,
// so no read passes the edge. The source needs sides above 0.
Image ResampleBilinear(const Image& in, i32 w, i32 h) {
  Image out;
  out.width = w;
  out.height = h;
  out.bytes_per_pixel = in.bytes_per_pixel;
  const size_t bpp = size_t(in.bytes_per_pixel);
  out.pixels.resize(size_t(w) * size_t(h) * bpp);
  auto p = [&](i32 x, i32 y, size_t c) { return float(in.pixels[(size_t(y) * size_t(in.width) + size_t(x)) * bpp + c]); };
  for (i32 j = 0; j < h; ++j) {
    const float y = float(j) * float(in.height) / float(h);
    const i32 y0 = i32(y), y1 = std::min(y0 + 1, in.height - 1);
    const float fy = y - float(y0);
    for (i32 i = 0; i < w; ++i) {
      const float x = float(i) * float(in.width) / float(w);
      const i32 x0 = i32(x), x1 = std::min(x0 + 1, in.width - 1);
      const float fx = x - float(x0);
      u8* d = &out.pixels[(size_t(j) * size_t(w) + size_t(i)) * bpp];
      for (size_t c = 0; c < bpp; ++c) {
        const float v = fy * ((1 - fx) * p(x0, y1, c) + fx * p(x1, y1, c)) + (1 - fy) * ((1 - fx) * p(x0, y0, c) + fx * p(x1, y0, c));
        d[c] = u8(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

bool TextureImageLoad(const char* path, Image* out) {
  if (!ImageLoad(path, out)) return false;
  // A picture whose sides _gettexturesize returns unchanged goes through as it is. Otherwise each
  // side is fitted on its own: 100 x 64 becomes 128 x 64.
  if (ovx::_gettexturesize(out->width) == out->width && ovx::_gettexturesize(out->height) == out->height) return true;
  const i32 w = PowerOfTwoSide(out->width), h = PowerOfTwoSide(out->height);
  if (w != out->width || h != out->height) *out = ResampleBilinear(*out, w, h);
  return true;
}

// On failure error names the reason and out is empty, even when decoding had begun; on success
// error is left untouched. Rows come out from the top and pixels from the left, whatever the
// file's order.
bool TgaDecode(const u8* data, size_t size, Image* out, const char** error) {
  *out = Image{};
  auto fail = [&](const char* why) {
    *error = why;
    *out = Image{};
    return false;
  };
  if (!data || size < 18) return fail("shorter than its header");
  const u32 id_length = data[0], colour_map_type = data[1], type = data[2];
  const u32 map_length = u32(data[5]) | u32(data[6]) << 8, map_entry_bits = data[7];
  const i32 width = i32(data[12] | data[13] << 8), height = i32(data[14] | data[15] << 8);
  const u32 bits = data[16], descriptor = data[17];
  const bool rle = type == 10 || type == 11;
  const bool grey = type == 3 || type == 11;
  if (type != 2 && type != 3 && type != 10 && type != 11) return fail("not a true-colour or grey picture");
  if (grey ? bits != 8 : bits != 24 && bits != 32) return fail("a pixel size it does not take");
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return fail("a size outside 1 to 2048");
  // A colour map present in a true-colour file is skipped.
  const size_t map_bytes = colour_map_type ? size_t(map_length) * ((map_entry_bits + 7) / 8) : 0;
  size_t at = 18 + id_length + map_bytes;
  // From here on at never passes size, so the unsigned size - at in the checks below cannot wrap.
  // A map of 256 entries of 15 bits skips 512 bytes.
  if (at > size) return fail("cut short");
  const size_t in_bpp = bits / 8;
  out->width = width;
  out->height = height;
  out->bytes_per_pixel = grey ? 3 : i32(in_bpp);
  const size_t count = size_t(width) * size_t(height), out_bpp = size_t(out->bytes_per_pixel);
  out->pixels.resize(count * out_bpp);
  // Grey becomes three equal bytes, so Upload gets a 24-bit picture; it would take one byte per
  // pixel as alpha.
  auto put = [&](size_t i, const u8* px) {
    u8* d = &out->pixels[i * out_bpp];
    if (grey) d[0] = d[1] = d[2] = px[0];
    else std::memcpy(d, px, in_bpp);
  };
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    bool repeat = false;
    if (rle) {
      if (at >= size) return fail("cut short");
      const u8 head = data[at++];
      // The low seven bits hold the length less one and the top bit marks a repeat: 0x83 is one
      // pixel written four times, 0x02 is three pixels as they follow.
      run = size_t(head & 0x7f) + 1;
      repeat = head & 0x80;
      if (run > count - i) return fail("a run past the last pixel");
    }
    if (repeat) {
      if (in_bpp > size - at) return fail("cut short");
      for (size_t k = 0; k < run; ++k) put(i++, data + at);
      at += in_bpp;
    } else {
      if (run * in_bpp > size - at) return fail("cut short");
      for (size_t k = 0; k < run; ++k, at += in_bpp) put(i++, data + at);
    }
  }
  // Rows are stored from the bottom unless bit 5 says from the top; pixels right to left with bit 4.
  const size_t row = size_t(width) * out_bpp;
  if (!(descriptor & 0x20))
    for (i32 y = 0; y < height / 2; ++y)
      std::swap_ranges(out->pixels.begin() + ptrdiff_t(size_t(y) * row), out->pixels.begin() + ptrdiff_t(size_t(y + 1) * row),
                       out->pixels.begin() + ptrdiff_t(size_t(height - 1 - y) * row));
  if (descriptor & 0x10)
    for (i32 y = 0; y < height; ++y)
      for (i32 x = 0; x < width / 2; ++x)
        std::swap_ranges(out->pixels.begin() + ptrdiff_t(size_t(y) * row + size_t(x) * out_bpp),
                         out->pixels.begin() + ptrdiff_t(size_t(y) * row + size_t(x + 1) * out_bpp),
                         out->pixels.begin() + ptrdiff_t(size_t(y) * row + size_t(width - 1 - x) * out_bpp));
  return true;
}

// ---- Textures -------------------------------------------------------------------------------------------------

namespace {

// `screen`'s context current for the scope, then the one current before (if any) again. A thread
// holds one screen's drawing surface at a time: the current one is let go first, as taking it
// again while holding it would wait for ever.
class ScreenSwitch {
 public:
  // before_ is read ahead of the release, which would lose it; a negative value means no context
  // was current.
  explicit ScreenSwitch(int screen) : screen_(screen), before_(runengine_GetCurrentScreen()) {
    if (before_ >= 0) runengine_ReleaseCurrent(before_);
    runengine_MakeCurrent(screen_);
  }
  ~ScreenSwitch() {
    runengine_ReleaseCurrent(screen_);
    if (before_ >= 0) runengine_MakeCurrent(before_);
  }
  ScreenSwitch(const ScreenSwitch&) = delete;
  ScreenSwitch& operator=(const ScreenSwitch&) = delete;

 private:
  int screen_, before_;
};

}  // namespace

Texture::~Texture() { ReleaseNames(); }

void Texture::ReleaseNames() {
  // Each name belongs to its screen's context: deleted while that context is current.
  const int current = runengine_GetCurrentScreen();
  for (int screen = 0; screen < 2; ++screen) {
    if (!gl_name[screen]) continue;
    if (screen == current) {
      glDeleteTextures(1, &gl_name[screen]);
    } else {
      ScreenSwitch in(screen);
      glDeleteTextures(1, &gl_name[screen]);
    }
    // The number goes back to the driver's numbering only after the texture is deleted, so it
    // cannot be handed out while still in use.
    video::ogl::ogl_texture_name_free(gl_name[screen]);
    gl_name[screen] = 0;
  }
}

u32 Texture::CurrentName() const {
  const int screen = runengine_GetCurrentScreen();
  return screen == 1 ? gl_name[1] : gl_name[0];
}

// Names compare without regard to case. A hit adds a holder, to be given back through
// release_texture.
Texture* Texture::FindOrLoad(const char* path, u32 load_flags, bool report_missing) {
  if (!path) return nullptr;
  PtrList& list = world().textures;
  for (i32 i = 0; i < list.Count(); ++i) {
    Texture* t = list.Get<Texture>(i);
    if (!t->name.Data() || strcasecmp(t->name.Data(), path) != 0) continue;
    ++t->ref_count;
    const i32 screens = runengine_GetLoadScreens();
    // A texture loaded for screen 0 alone and now wanted on screen 1 is decoded again, and Load
    // uploads just the missing one. If that fails, the texture is still returned with what it has.
    // Without OpenGL the names stay 0, so the Draws3D test avoids a reload at each hit.
    if (runengine_Draws3D() && (((screens & 1) && !t->gl_name[0]) || ((screens & 2) && !t->gl_name[1])))
      t->Load(path, load_flags);
    return t;
  }
  auto* t = new Texture;
  t->name.Assign(path);
  // Deleting also frees a name that Upload made before the failure. The texture joins the list
  // only once loaded, so a failed one is never found there.
  if (t->Load(path, load_flags) != 0) {
    if (report_missing) base::debug_printf("3D engine: no picture for the texture %s\n", path);
    delete t;
    return nullptr;
  }
  list.Push(t);
  return t;
}

// Returns 0 when the picture decoded and no upload reported an error, else 1. Screens outside the
// mask or already holding a name are passed over, so a mask of 0 succeeds without making a name.
int Texture::Load(const char* path, u32 load_flags) {
  Image image;
  if (!TextureImageLoad(path, &image)) return 1;
  if (!runengine_Draws3D()) {
    // No context to upload into: the picture is known by its size alone.
    name.Assign(path);
    width = image.width;
    height = image.height;
    bytes_per_pixel = image.bytes_per_pixel;
    return 0;
  }
  const i32 screens = runengine_GetLoadScreens();
  const int current = runengine_GetCurrentScreen();
  for (int screen = 0; screen < 2; ++screen) {
    if (gl_name[screen] || !(screens & (1 << screen))) continue;
    std::optional<ScreenSwitch> in;
    if (screen != current) in.emplace(screen);
    const int error = Upload(path, image.pixels.data(), image.width, image.height, image.bytes_per_pixel, load_flags,
                             &gl_name[screen]);
    in.reset();
    if (error) return 1;
  }
  return 0;
}

// name_out is set before the picture is sent, so ReleaseNames can free the name even after an
// error. Rows come without padding, blue first when a pixel has three or four bytes.
int Texture::Upload(const char* path, const u8* pixels, i32 w, i32 h, i32 bpp, u32 load_flags, u32* name_out) {
  name.Assign(path);
  width = w;
  height = h;
  bytes_per_pixel = bpp;
  // The name comes from the driver's numbering: the driver binds its surfaces' names without
  // generating them, so a generated name could later be taken for a surface as well.
  const GLuint id = video::ogl::ogl_texture_name_new();
  glBindTexture(GL_TEXTURE_2D, id);
  *name_out = id;
  GLint internal = GL_RGBA;
  GLenum format = GL_BGRA;
  switch (bpp) {
    case 1: internal = GL_ALPHA, format = GL_ALPHA; break;
    case 2: internal = GL_LUMINANCE_ALPHA, format = GL_LUMINANCE_ALPHA; break;
    case 3: internal = GL_RGB, format = GL_BGR; break;
    default: break;
  }
  if (world().reduced_depth_textures) {
    if (internal == GL_RGBA) internal = GL_RGBA4;
    else if (internal == GL_RGB) internal = GL_RGB5;
  }
  // OpenGL by default takes rows to start at multiples of 4 bytes. A 24-bit row 5 wide has 15
  // bytes, so without alignment 1 the second row would be read one byte late. The default is put
  // back afterwards for other uploads.
  const bool unaligned = (bpp * w) % 4 != 0;
  if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Errors left by earlier calls are drained, so the checks below see just this upload's.
  while (glGetError() != GL_NO_ERROR) {
  }
  if ((load_flags & 1) && w == h) {
    // The driver builds the smaller levels from level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    if (glGetError() == GL_NO_ERROR) {
      flags |= 1;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
  }
  const GLenum error = glGetError();
  if (unaligned) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // OpenGL's default minifying filter expects mipmaps; a texture with a single level would count
  // as incomplete until GL_LINEAR is set.
  if (error == GL_NO_ERROR && !(flags & 1)) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  return int(error);
}

void release_texture(Texture* texture) {
  if (!texture) return;
  if (--texture->ref_count > 0) return;
  // Taken off the list before the delete, or FindOrLoad would compare names in freed memory.
  world().textures.Remove(texture);
  delete texture;
}

}  // namespace e3d
