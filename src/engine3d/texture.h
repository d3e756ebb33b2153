// A texture: an OpenGL texture name per screen for one picture, shared by name with a reference
// count. (Pictures come from the game's OVX images; their loading joins here.)
#pragma once

#include "base/types.h"
#include "engine3d/containers.h"

namespace e3d {

class Texture {
 public:
  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  virtual ~Texture();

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
