// A texture: an OpenGL texture name per screen for one picture of the game's OVX images, shared by
// name with a reference count.
#pragma once

#include <vector>

#include "base/types.h"
#include "engine3d/containers.h"

namespace e3d {

// Decoded pixels of a picture: bytes per pixel 1 (alpha), 2 (luminance, alpha), 3 (blue, green,
// red) or 4 (blue, green, red, alpha), rows without padding.
struct TexturePicture {
  std::vector<u8> pixels;
  i32 width = 0, height = 0, bytes_per_pixel = 0;
};

class Texture {
 public:
  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  virtual ~Texture();

  // The shared texture of that path (compared ignoring case) with one more reference, loaded into
  // the contexts of the texture screens it lacks; else a new one, loaded and listed. Bit 0 of
  // `flags` asks for mipmaps. Null when the picture does not load.
  static Texture* FindOrLoad(const char* path, u32 flags);
  // Loads the picture into each context of the texture screens that has no name yet: 0, or 1
  // when the picture does not load or an upload fails.
  i32 Load(const char* path, u32 flags);
  // Uploads into the current context and returns the new name in *gl_name; 0 or the OpenGL error.
  u32 Upload(const char* path, const TexturePicture& picture, u32 flags, u32* gl_name);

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

// The picture a path names: its base name without the extension is an image resource, decoded as
// JPEG for ".jpg" and as PNG for the other known extensions; false when the path has no known
// extension or the resource is missing or does not decode. A picture of opaque 32-bit pixels comes
// back with 3 bytes per pixel.
bool ImageLoad(const char* path, TexturePicture* out);
// ImageLoad, then brought to power-of-two sizes (8 to 2048, resampled bilinearly) when the video
// driver needs them.
bool TextureImageLoad(const char* path, TexturePicture* out);

}  // namespace e3d
