// An OpenGL context that draws into a frame buffer of its own: EGL with desktop OpenGL (compatibility
// profile), a colour and depth frame-buffer object as the drawing target, and the finished frame read
// back as pixels. A context made for X11 windows can also show its frames in a window's own surface:
// the frame is copied there on the GPU and nothing is read back unless someone asks for it. Headless
// runs (Mesa's surfaceless platform) only read back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gl {

// One frame read back: width x height pixels of 4 bytes, red, green, blue, alpha, rows from the top.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  uint32_t pixel(int x, int y) const;  // 0xAARRGGBB; 0 outside the frame
};

// What a context's frames can be shown in besides being read back.
enum class Windowing { None, X11 };

class GlContext {
 public:
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // A context with a width x height target (RGBA8 colour, 16-bit depth) bound as the frame buffer,
  // current on the calling thread. Null with the reason in `error`. With `share`, textures and other
  // objects are shared with that context (the screens of one driver draw from the same surfaces).
  // With Windowing::X11 the context lives on the X11 display named by $DISPLAY (a connection of its
  // own) and can show its frames in that display's windows; a context shared with another one takes
  // that one's windowing.
  static std::unique_ptr<GlContext> create(int width, int height, std::string* error, const GlContext* share = nullptr,
                                           Windowing windowing = Windowing::None);

  // Makes the context and its target current on the calling thread (a context is current on one
  // thread at a time). False when EGL refuses.
  bool make_current();
  // Releases the context from the calling thread.
  void release_current();

  // Waits for the drawing so far and reads the target back into `frame`.
  void read_frame(Frame* frame);
  // Reads the target as it lies in memory into width x height words 0xAARRGGBB: the bottom row of
  // OpenGL's window coordinates first. A caller that draws with y growing upwards from the top row
  // gets its rows top down without a copy.
  void read_words(uint32_t* pixels);

  // The frame drawn so far becomes the shown frame. With `next`, drawing goes on in the context's
  // other colour target (as that one was: the caller clears it), so the shown frame stays as it is
  // until the next call; without, drawing goes on in the shown frame.
  void mark_shown(bool next);
  // Reads the shown frame as read_words reads the drawing target.
  void read_shown_words(uint32_t* pixels);

  // A window surface for the X11 window `window` (an X11 context only), shown into by
  // show_in_window. The context must be current on the calling thread; it stays current without a
  // surface. False with the reason in `error`.
  bool attach_window(uint64_t window, std::string* error);
  // Destroys the window surface (before the window goes).
  void detach_window();
  bool has_window() const { return surface_ != nullptr; }
  // Current on the calling thread: copies the shown frame into the window, scaled to the window's
  // size, or makes the window black when `dark`, and puts it on the screen.
  void show_in_window(bool dark);

  Windowing windowing() const { return windowing_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The renderer's name (for messages and tests).
  std::string renderer() const;

 private:
  GlContext() = default;

  bool make_targets();

  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;  // the window surface, current only inside show_in_window
  Windowing windowing_ = Windowing::None;
  // Two colour targets on one depth and stencil buffer: [drawing_] is drawn into, [shown_] was shown
  // last (the same one until mark_shown moves on). The second is made on first use.
  unsigned framebuffer_[2] = {};
  unsigned colour_[2] = {};
  unsigned depth_ = 0;
  int drawing_ = 0;
  int shown_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gl
