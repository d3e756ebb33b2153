#include "video/gl/ogl_capture.h"

namespace video::ogl {

void capture_window_made(int) {}
void capture_grab(int, const u32*, int, int) {}
void capture_tick(int) {}

}  // namespace video::ogl
