// The OpenGL driver: each screen is drawn with OpenGL 1.1 calls into a frame buffer of its own
// (an EGL context on Mesa, the same with or without a display), read back on every present and
// handed to the screen's game window. The operations of the table check their arguments and do the
// CPU work (pixel conversion, geometry, clipping) on the caller's thread. Their GL work runs on the
// caller's thread while it holds the screen's lock, which leases it the screen's context
// (ogl_lease.h); outside a lock it is queued for the driver's render thread, so a task never
// waits for the rasteriser except at a present that is two frames ahead of it.
#pragma once

#include <vector>

#include "video/driver.h"

namespace video::ogl {

constexpr u32 kOpenGlCaps = 0x69FF;
constexpr int kMaxOglScreens = 4;

const VideoDriver* ogl_get_driver();

// How a surface of w x h pixels would be cut into textures to save texture memory: part widths
// w1, w2 and heights h1, h2 (second values 0 when that dimension stays whole); false when one
// texture is best. `tex16`: 16-bit texels; `align`: the granule texture sizes are weighed in.
struct SplitLayout {
  i32 w1, w2, h1, h2;
};
bool ogl_split_surface(i32 width, i32 height, bool tex16, i32 align, SplitLayout* layout);

// Stops screen n's frame timer and returns once its last tick has finished (tests drive the
// frames from then on with ogl_tick).
void ogl_stop_timer(int screen);
// Runs one tick of screen n's frame timer at once.
void ogl_tick(int screen);
// Waits until the GL work queued so far has run.
void ogl_finish();
// The current picture of screen n's frame buffer (640 x 480 words 0xAARRGGBB, rows top down),
// read back after the queued work has run; empty when the screen is not open.
std::vector<u32> ogl_read_screen(int screen);
// Screens whose window the driver draws into itself (X11 windows; screen_window.h): the last frame
// drawn into it again, the window given up before its native window goes, the last frame brought
// into the frame store, and (the machine stops) every window given back to the frame store.
bool ogl_redraw_window(int screen);
void ogl_release_window(int screen);
void ogl_fetch_window_frame(int screen);
void ogl_release_windows();
// Frees the surfaces' records and textures that the end of a machine leaves (their DCs go with its
// memory).
void ogl_free_surfaces();
// Frames read back from the GL so far for the frame store (a window the driver draws into itself
// needs none while nothing asks for them).
u64 ogl_frames_read_back();
// Live textures (leak checks in tests).
int ogl_texture_count();
// A texture name for GL work a lease holder does itself (the 3D engine's textures): from the
// driver's own numbering, which binds its names without generating them, so the two never meet.
// Freed with ogl_texture_name_free once the texture is deleted.
u32 ogl_texture_name_new();
void ogl_texture_name_free(u32 name);

}  // namespace video::ogl
