// Textures: an OpenGL texture name per screen for one picture, shared by name with a reference
// count. Pictures come from the game's OVX images by the base name of their path (the extension
// only chooses the decoder); the engine's own pictures ("media/NAME.tga") are TGA files of the
// host when the game carries no image of that name.
#pragma once

#include <vector>

#include "base/types.h"
#include "engine3d/containers.h"

namespace e3d {

// Decoded pixels, rows from the top with no padding. Layouts by bytes per pixel: 1 alpha;
// 2 luminance, alpha; 3 blue, green, red; 4 blue, green, red, alpha.
struct Image {
  std::vector<u8> pixels;
  i32 width = 0, height = 0, bytes_per_pixel = 0;
};

// The picture a texture path names, as decoded; false when the path names none (no known
// extension, longer than 127 characters, no image of that name and decoder, a failed decode).
bool ImageLoad(const char* path, Image* out);
// ImageLoad, then brought to the sizes the video driver takes (powers of two from 8 to 2048 when it
// needs them, resampled bilinearly).
bool TextureImageLoad(const char* path, Image* out);
// `in` resampled to w x h by bilinear filtering, per channel.
Image ResampleBilinear(const Image& in, i32 w, i32 h);
// The side a driver that needs powers of two gets for a side of n pixels.
i32 PowerOfTwoSide(i32 n);
// A TGA file (uncompressed or run-length; true colour of 24 or 32 bits, or 8-bit grey) decoded to
// 3 or 4 bytes per pixel; false with `error` set for anything else or a damaged file.
bool TgaDecode(const u8* data, size_t size, Image* out, const char** error);

class Texture {
 public:
  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  virtual ~Texture();

  // The world's texture of that path (letter case aside) with one more reference, loaded for the
  // texture screens that lack it; a new one loaded and listed when there is none; null when the
  // picture does not load (said in the log unless `report_missing` is false: the caller tells it).
  // Bit 0 of `flags` asks for mipmaps.
  static Texture* FindOrLoad(const char* path, u32 flags, bool report_missing = true);
  // Loads the picture into every screen of the texture screens mask that has no name yet: 0, or 1
  // when it does not load.
  int Load(const char* path, u32 flags);
  // Makes and binds a texture name in the current context holding the pixels: the OpenGL error
  // (0 when none); the name goes to `name_out`.
  int Upload(const char* path, const u8* pixels, i32 w, i32 h, i32 bpp, u32 flags, u32* name_out);
  // Deletes the names of both screens, each in its own screen's context.
  void ReleaseNames();

  // The texture name for the screen whose context is current.
  u32 CurrentName() const;

  DynArray<char> name;
  u32 flags = 0;  // bit 0: mipmaps built
  i32 width = 0, height = 0, bytes_per_pixel = 0;
  u32 gl_name[2] = {};  // per screen
  i32 ref_count = 1;
};

// Drops one reference; at 0 the texture leaves the world's list and is deleted. Null is ignored.
void release_texture(Texture* texture);

}  // namespace e3d
