// TGA files of the engine's media folder: any bytes decode to a whole picture of the size the
// header gives, or to a refusal with a reason.
#include "engine3d/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  e3d::Image image;
  const char* error = nullptr;
  if (e3d::TgaDecode(data, size, &image, &error)) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height) * size_t(image.bytes_per_pixel))
      __builtin_trap();
  } else if (!error || !image.pixels.empty()) {
    __builtin_trap();
  }
  return 0;
}
