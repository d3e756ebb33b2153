// An OpenGL context that draws into a frame buffer of its own: EGL on Mesa's surfaceless platform with
// desktop OpenGL (compatibility profile), a colour and depth frame-buffer object as the drawing target,
// and the finished frame read back as pixels. Windows and headless runs take the same path: the front
// end shows the read-back frame, tests check it.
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

class GlContext {
 public:
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // A context with a width x height target (RGBA8 colour, 16-bit depth) bound as the frame buffer,
  // current on the calling thread. Null with the reason in `error`. With `share`, textures and other
  // objects are shared with that context (the screens of one driver draw from the same surfaces).
  static std::unique_ptr<GlContext> create(int width, int height, std::string* error, const GlContext* share = nullptr);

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

  int width() const { return width_; }
  int height() const { return height_; }
  // The renderer's name (for messages and tests).
  std::string renderer() const;

 private:
  GlContext() = default;

  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned framebuffer_ = 0;
  unsigned colour_ = 0;
  unsigned depth_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace gl
