// The OpenGL driver's records and the entry points its parts share: the render thread and its
// queue (ogl_render.cpp), the screens (ogl_screen.cpp), the surfaces (ogl_surface.cpp) and the
// drawing (ogl_draw.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "video/gl/ogl_driver.h"
#include "video/screen_common.h"

namespace gl {
class GlContext;
}

namespace video::ogl {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr u32 kTextureMagic = 0x4F474C54;
constexpr i32 kMaxSurfacePixels = 0x200000;

// The surface record of a driver surface (DC.surface), twelve words in guest memory.
struct OglTexture {
  u32 alive;
  u32 texture;  // GL name, shared by the screens' contexts
  i32 tex_h;
  u32 magic;    // kTextureMagic: a spare word tells a live record from any other block
  u32 stats;
  u32 unused;
  i32 parts;    // 0, 2 or 4
  guest::GuestPtr<DC> part[4];
  u32 uploaded;
};
static_assert(sizeof(OglTexture) == 48);

// Per glyph of a driver font.
struct OglGlyph {
  i32 width, height;
  float u0, v0, u1, v1;
};
static_assert(sizeof(OglGlyph) == 24);

// ---- The render thread ---------------------------------------------------------------------------

// GL enums the queue carries without the callers including GL.
enum : u32 {
  PRIM_POINTS = 0x0000,
  PRIM_LINES = 0x0001,
  PRIM_TRIANGLE_FAN = 0x0006,
  PRIM_QUADS = 0x0007,
};

struct Vertex {
  float x, y, u, v;
};
struct Poly {
  u32 texture;  // 0: untextured
  u32 prim;
  u32 first, count;
};
struct Blend {
  bool enabled = false;
  u32 src = 0, dst = 0;  // GL blend factors
  u8 rgba[4] = {255, 255, 255, 255};
};
// The GL work of one drawing operation.
struct DrawList {
  Blend blend;
  bool rotate = false;
  float cx = 0, cy = 0, degrees = 0, ax = 0, ay = 0, az = 0;
  std::vector<Vertex> vertices;
  std::vector<Poly> polys;
  void add(u32 texture, u32 prim, std::initializer_list<Vertex> v);
  void add(u32 texture, u32 prim, const Vertex* v, size_t n);
};

// Starts the render thread (once) and makes screen n's context there; false with the reason. With
// `x11_windows` the context can show its frames in X11 windows (the first context decides for all:
// they share their textures), or, when EGL offers no X11 display, only reads them back.
bool render_open_screen(int screen, bool x11_windows, std::string* error);
// Queues GL work for screen n's context (-1: whichever is current), or runs it at once when the
// caller holds screen n's lease. Never blocks for long: the queue is bounded, and a caller that
// fills it waits for the render thread to catch up. The render thread never queues work (it stops
// the process: it would wait for itself).
void render_submit(int screen, std::function<void()> work);
void render_draw(int screen, DrawList list);
// Runs GL work on screen n's context and waits for it alone (not for other work queued before).
void render_run(int screen, std::function<void()> work);
// The same, waiting at most `patience_ms` (negative: for ever); false when the work has not run by
// then (a task that died holding the screen's lease), in which case it may still run later.
bool render_run(int screen, std::function<void()> work, int patience_ms);
// Waits until everything queued so far has run, except the work of other threads waiting for a
// screen the caller leases (that runs after the release).
void render_finish();
// A present is queued: waits while two are still in flight, so a game runs at most two frames
// ahead of what its windows show.
void render_present_begin();
void render_present_end();
// Render thread or lease holder: the frame buffer of the context current here, read as words.
void render_read_words(int screen, u32* pixels);
// Render thread or lease holder: screen n's context when it is current here, else null.
gl::GlContext* render_context(int screen);
// Render thread only: the largest texture side the GL takes (0 before any context).
int render_max_texture();
// Render thread or lease holder: the 2D state every frame starts from, and a cleared frame.
void render_reset_2d();

// A new texture name (the contexts share their textures), and the count of live ones.
u32 texture_name_new();
void texture_name_free(u32 name);
// Queues the deletion of a texture.
void texture_delete(int screen, u32 name);

// ---- Screens -------------------------------------------------------------------------------------

// A screen's window record. The window task holds it as well as the screen's slot, so a task whose
// frame timer outlives the screen (it closes the screen itself, from a flyback handler) still has it.
struct OglWindow {
  FrameTimer timer;
  std::atomic<bool> ready{false};
};

// A screen whose window's own surface shows its frames (X11 windows).
struct WindowSurface {
  std::atomic<bool> on{false};
  std::atomic<u64> shown{0};   // frames shown in the window
  std::atomic<u64> stored{0};  // `shown` when the frame store last got the shown frame
};

struct OglState {
  DC* screens = nullptr;          // kMaxOglScreens DCs in guest memory
  ScreenCtx* contexts = nullptr;  // kMaxOglScreens contexts in guest memory
  bool open[kMaxOglScreens] = {};
  // The user-interface thread reads screen 1's window (mouse events) while a reopen replaces it:
  // the slots change and are read only under `windows_lock`, and a reader keeps its copy.
  std::mutex windows_lock;
  std::shared_ptr<OglWindow> windows[kMaxOglScreens];
  WindowSurface surfaces[kMaxOglScreens];
  int chip_count = 0;
  int window_count = 0;
  bool tex16 = true;
  i32 tex_align = 4096;
  float sines[36][2] = {};  // {sin, cos} of 10, 20, ..., 360 degrees
  u32 video_memory = 0x1000000;
  int max_texture = 0;  // the GL's largest texture side
};
OglState& state();

// Index of the screen a DC draws on, -1 when none of this driver's open screens.
int screen_index(const DC* dc);
// The live surface record of a driver surface DC, or null.
OglTexture* texture_of(const DC* dc);

// Drawing operations (ogl_draw.cpp).
i32 ogl_blit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key);
i32 ogl_scaleblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, i32 zoom,
                  u32 angle, u32 alpha, u32 key);
i32 ogl_shapedblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key, i32 shape,
                   i32 p1, i32 p2, const u32* mask);
i32 ogl_fill(DC* dc, const Rect* rect, u32 colour);
i32 ogl_line(DC* dc, i32 x, i32 y);
i32 ogl_setpixel(DC* dc, i32 x, i32 y, u32 colour);
DriverFont* ogl_createfont(DC* screen, DC* sheet, i32 first_char, i32 count, const u16* table);
i32 ogl_freefont(DriverFont* font);
i32 ogl_drawglyphs(DC* dc, const Rect* rect, const u8* chars, i32 count, DriverFont* font, const u8* advances);
i32 ogl_devicetext(DC* dc, i32 x, i32 y, const char* text);

// Surfaces (ogl_surface.cpp).
i32 ogl_allocsurface(DC* dc, DC* screen);
i32 ogl_freesurface(DC* dc);
i32 ogl_uploadimage(DC* dc, const u8* pixels, i32 bpp, i32 width, i32 height, u32 key, const u32* palette,
                    const u8* alpha, i32 row_length);
i32 ogl_uploadDC(DC* dc, DC* source, i32 streaming);
i32 ogl_rectbatch(DC* screen, const RectBatchEntry* entries, i32 count);

}  // namespace video::ogl
