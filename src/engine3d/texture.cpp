#include "engine3d/texture.h"

#include <GL/gl.h>

#include "engine3d/runengine.h"
#include "engine3d/world.h"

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

}  // namespace e3d
