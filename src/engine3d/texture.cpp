#include "engine3d/texture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/log.h"
#include "engine3d/runengine.h"
#include "engine3d/world.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/ovx_file.h"
#include "ovx/res/pixels.h"

namespace e3d {

Texture::~Texture() {
  // Each name belongs to its screen's context: deleted while that context is current.
  const int current = runengine_GetCurrentScreen();
  for (int screen = 0; screen < 2; ++screen) {
    if (!gl_name[screen]) continue;
    if (screen == current) {
      glDeleteTextures(1, &gl_name[screen]);
    } else {
      runengine_MakeCurrent(screen);
      glDeleteTextures(1, &gl_name[screen]);
      runengine_ReleaseCurrent(screen);
      if (current >= 0) runengine_MakeCurrent(current);
    }
    gl_name[screen] = 0;
  }
}

u32 Texture::CurrentName() const {
  const int screen = runengine_GetCurrentScreen();
  return screen == 1 ? gl_name[1] : gl_name[0];
}

void release_texture(Texture* texture) {
  if (!texture) return;
  if (--texture->ref_count > 0) return;
  world().textures.Remove(texture);
  delete texture;
}

namespace {

constexpr int kPathBuffer = 128;

// The extension that decides a path's decoder: the first of the list found anywhere in the path.
const char* find_extension(const std::string& path, bool* jpeg) {
  static const char* const kExtensions[] = {".bmp", ".jpg", ".png", ".tga", ".gif", ".BMP", ".JPG", ".PNG", ".TGA", ".GIF"};
  for (const char* e : kExtensions) {
    const size_t at = path.find(e);
    if (at != std::string::npos) {
      *jpeg = e[1] == 'j' || e[1] == 'J';
      return path.c_str() + at;
    }
  }
  return nullptr;
}

bool is_power_of_two(i32 n) { return n >= 2 && n <= 2048 && (n & (n - 1)) == 0; }

i32 texture_dimension(i32 n) {
  if (is_power_of_two(n)) return n;
  i32 p = 8;
  while (p < n && p < 2048) p *= 2;
  return p;
}

void resample(const TexturePicture& from, TexturePicture* to) {
  const i32 w = from.width, h = from.height, W = to->width, H = to->height, bpp = from.bytes_per_pixel;
  to->pixels.assign(size_t(W) * size_t(H) * size_t(bpp), 0);
  auto at = [&](i32 x, i32 y, i32 c) { return float(from.pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(bpp) + size_t(c)]); };
  for (i32 j = 0; j < H; ++j) {
    const float y = float(j) * float(h) / float(H);
    const i32 y0 = i32(y), y1 = std::min(y0 + 1, h - 1);
    const float fy = y - float(y0);
    for (i32 i = 0; i < W; ++i) {
      const float x = float(i) * float(w) / float(W);
      const i32 x0 = i32(x), x1 = std::min(x0 + 1, w - 1);
      const float fx = x - float(x0);
      for (i32 c = 0; c < bpp; ++c) {
        const float v = fy * ((1 - fx) * at(x0, y1, c) + fx * at(x1, y1, c)) + (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x1, y0, c));
        to->pixels[(size_t(j) * size_t(W) + size_t(i)) * size_t(bpp) + size_t(c)] = u8(v);
      }
    }
  }
}

}  // namespace

bool ImageLoad(const char* path, TexturePicture* out) {
  if (!path) return false;
  // Pictures are named by at most 127 characters; a longer path is cut there.
  std::string work(path, strnlen(path, kPathBuffer - 1));
  bool jpeg = false;
  const char* extension = find_extension(work, &jpeg);
  if (!extension) return false;
  work.resize(size_t(extension - work.c_str()));
  const size_t slash = work.find_last_of("\\/");
  const std::string resource = slash == std::string::npos ? work : work.substr(slash + 1);
  const i32 decoder = jpeg ? ovx::kDecodeJpeg : ovx::kDecodePng;
  const u8* data = ovx::_getimagedata(resource.c_str(), decoder);
  const u8* file = nullptr;
  u64 file_size = 0;
  if (!data || !ovx::res_file_image(data, &file, &file_size)) return false;
  video::DC* dc = ovx::_loadimageDC(decoder, ovx::ByteSpan{data, file_size - u64(data - file)}, ovx::kTargetSystem, nullptr);
  if (!dc) return false;
  const i32 bpp = dc->bpp / 8;
  bool ok = dc->pixels && bpp >= 1 && bpp <= 4 && dc->width > 0 && dc->height > 0;
  if (ok) {
    out->width = dc->width;
    out->height = dc->height;
    out->bytes_per_pixel = bpp;
    const size_t row = size_t(dc->width) * size_t(bpp);
    const size_t pitch = size_t(dc->pitch) * size_t(bpp);
    out->pixels.resize(row * size_t(dc->height));
    const u8* src = dc->pixels.get();
    for (i32 y = 0; y < dc->height; ++y) std::memcpy(&out->pixels[size_t(y) * row], src + size_t(y) * pitch, row);
  }
  ovx::_deleteDC(dc);
  if (!ok) return false;
  if (out->bytes_per_pixel == 4) {
    const size_t n = size_t(out->width) * size_t(out->height);
    bool opaque = true;
    for (size_t i = n; i-- > 0 && opaque;) opaque = out->pixels[4 * i + 3] == 255;
    if (opaque) {
      base::debug_printf("Performance warning, _loadimageDC('%s') returned 32bpp for a 24bpp image\n", path);
      for (size_t i = 0; i < n; ++i) std::memmove(&out->pixels[3 * i], &out->pixels[4 * i], 3);
      out->pixels.resize(3 * n);
      out->bytes_per_pixel = 3;
    }
  }
  return true;
}

bool TextureImageLoad(const char* path, TexturePicture* out) {
  if (!ImageLoad(path, out)) return false;
  if (ovx::_gettexturesize(out->width) == out->width && ovx::_gettexturesize(out->height) == out->height) return true;
  TexturePicture sized;
  sized.width = texture_dimension(out->width);
  sized.height = texture_dimension(out->height);
  sized.bytes_per_pixel = out->bytes_per_pixel;
  if (sized.width == out->width && sized.height == out->height) return true;
  resample(*out, &sized);
  *out = std::move(sized);
  return true;
}

u32 Texture::Upload(const char* path, const TexturePicture& p, u32 load_flags, u32* out_name) {
  name.Assign(path);
  width = p.width;
  height = p.height;
  bytes_per_pixel = p.bytes_per_pixel;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  *out_name = id;
  static const GLenum kInternal[] = {GL_ALPHA, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
  static const GLenum kFormat[] = {GL_ALPHA, GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA};
  GLenum internal = kInternal[p.bytes_per_pixel - 1];
  if (world().reduced_depth_textures) internal = internal == GL_RGBA ? GL_RGBA4 : internal == GL_RGB ? GL_RGB5 : internal;
  const bool odd_rows = (p.bytes_per_pixel * p.width) % 4 != 0;
  if (odd_rows) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const bool mipmaps = (load_flags & 1) && p.width == p.height;
  if (mipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), p.width, p.height, 0, kFormat[p.bytes_per_pixel - 1], GL_UNSIGNED_BYTE,
               p.pixels.data());
  if (odd_rows) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) {
    if (mipmaps) flags |= 1;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  return u32(error);
}

i32 Texture::Load(const char* path, u32 load_flags) {
  TexturePicture picture;
  if (!TextureImageLoad(path, &picture)) return 1;
  const i32 screens = runengine_GetLoadScreens();
  const int current = runengine_GetCurrentScreen();
  for (int screen = 0; screen < 2; ++screen) {
    if (gl_name[screen] || !(screens & (1 << screen))) continue;
    const bool switch_context = current != screen;
    if (switch_context) runengine_MakeCurrent(screen);
    glGetError();
    const u32 error = Upload(path, picture, load_flags, &gl_name[screen]);
    if (switch_context) {
      runengine_ReleaseCurrent(screen);
      if (current >= 0) runengine_MakeCurrent(current);
    }
    if (error) return 1;
  }
  return 0;
}

Texture* Texture::FindOrLoad(const char* path, u32 load_flags) {
  if (!path) return nullptr;
  World3D& w = world();
  for (i32 i = 0; i < w.textures.Count(); ++i) {
    Texture* t = w.textures.Get<Texture>(i);
    if (t->name.Data() && strcasecmp(t->name.Data(), path) == 0) {
      ++t->ref_count;
      const i32 screens = runengine_GetLoadScreens();
      if (((screens & 1) && !t->gl_name[0]) || ((screens & 2) && !t->gl_name[1])) t->Load(path, load_flags);
      return t;
    }
  }
  auto* t = new Texture;
  if (t->Load(path, load_flags) != 0) {
    delete t;
    return nullptr;
  }
  w.textures.Push(t);
  return t;
}

}  // namespace e3d
