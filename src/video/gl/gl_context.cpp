#include "video/gl/gl_context.h"

#define EGL_EGLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <mutex>

namespace gl {
namespace {

std::string egl_failure(const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(what) + " (EGL error " + code + ")";
}

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
  }
  return false;
}

// A display is shared by every context of the process that uses its platform and stays initialised
// to the end: eglTerminate counts no users, so one owner ending it would pull the display from under
// the others (the ROM selection screen and the game's driver each make a context). An X11 display
// that failed once is not tried again.
EGLDisplay platform_display(Windowing windowing, std::string* error) {
  static std::mutex mutex;
  static EGLDisplay displays[2] = {EGL_NO_DISPLAY, EGL_NO_DISPLAY};
  static std::string failures[2];
  const int slot = windowing == Windowing::X11 ? 1 : 0;
  std::lock_guard lock(mutex);
  if (displays[slot] != EGL_NO_DISPLAY) return displays[slot];
  if (!failures[slot].empty()) {
    *error = failures[slot];
    return EGL_NO_DISPLAY;
  }
  auto fail = [&](std::string text) {
    failures[slot] = text;
    *error = std::move(text);
    return EGL_NO_DISPLAY;
  };
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLenum platform = EGL_PLATFORM_SURFACELESS_MESA;
  if (windowing == Windowing::X11) {
    if (!has_extension(client, "EGL_KHR_platform_x11") && !has_extension(client, "EGL_EXT_platform_x11"))
      return fail("EGL has no X11 platform (EGL_KHR_platform_x11)");
    platform = EGL_PLATFORM_X11_KHR;
  } else if (!has_extension(client, "EGL_MESA_platform_surfaceless")) {
    return fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
  }
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) return fail("EGL has no eglGetPlatformDisplayEXT");
  // X11: EGL opens its own connection to $DISPLAY; window ids are the server's, valid on any.
  EGLDisplay d = get_display(platform, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor))
    return fail(egl_failure(windowing == Windowing::X11 ? "Can't open the EGL X11 display" : "Can't open the EGL surfaceless display"));
  const char* extensions = eglQueryString(d, EGL_EXTENSIONS);
  if (!has_extension(extensions, "EGL_KHR_surfaceless_context"))
    return fail("EGL cannot make a context current without a surface (EGL_KHR_surfaceless_context)");
  if (!has_extension(extensions, "EGL_KHR_no_config_context"))
    return fail("EGL cannot make a context without a configuration (EGL_KHR_no_config_context)");
  displays[slot] = d;
  return d;
}

}  // namespace

uint32_t Frame::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

std::unique_ptr<GlContext> GlContext::create(int width, int height, std::string* error, const GlContext* share,
                                             Windowing windowing) {
  if (width <= 0 || height <= 0) {
    *error = "a frame buffer needs a positive size";
    return nullptr;
  }
  if (share) windowing = share->windowing_;
  EGLDisplay display = platform_display(windowing, error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = egl_failure("EGL offers no desktop OpenGL");
    return nullptr;
  }
  // No configuration: the context draws only into frame-buffer objects.
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share ? share->context_ : EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    *error = egl_failure("Can't create an OpenGL context");
    return nullptr;
  }
  std::unique_ptr<GlContext> gl(new GlContext);
  gl->display_ = display;
  gl->context_ = context;
  gl->windowing_ = windowing;
  gl->width_ = width;
  gl->height_ = height;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    *error = egl_failure("Can't set the OpenGL context");
    return nullptr;
  }
  glGenRenderbuffers(1, &gl->depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, gl->depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);  // planar mirrors and shadows mark their pixels in the stencil
  if (!gl->make_targets()) {
    *error = "Can't make the OpenGL frame buffer";
    return nullptr;
  }
  glViewport(0, 0, width, height);
  return gl;
}

// Makes the colour target [drawing_] with its frame buffer, bound.
bool GlContext::make_targets() {
  const int i = drawing_;
  glGenFramebuffers(1, &framebuffer_[i]);
  glGenRenderbuffers(1, &colour_[i]);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_[i]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_[i]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_[i]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_[i]);
  glDeleteRenderbuffers(1, &colour_[i]);
  framebuffer_[i] = colour_[i] = 0;
  return false;
}

GlContext::~GlContext() {
  if (!context_) return;
  detach_window();
  if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < 2; ++i) {
      if (framebuffer_[i]) glDeleteFramebuffers(1, &framebuffer_[i]);
      if (colour_[i]) glDeleteRenderbuffers(1, &colour_[i]);
    }
    if (depth_) glDeleteRenderbuffers(1, &depth_);
  }
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
  eglReleaseThread();
}

bool GlContext::make_current() {
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_[drawing_]);
  return true;
}

void GlContext::mark_shown(bool next) {
  shown_ = drawing_;
  if (!next) return;
  drawing_ ^= 1;
  if (!framebuffer_[drawing_] && !make_targets()) {
    // No memory for a second target: drawing goes on in the one frame buffer, as before.
    drawing_ = shown_;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_[drawing_]);
}

void GlContext::read_shown_words(uint32_t* pixels) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_[shown_]);
  read_words(pixels);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_[drawing_]);
}

bool GlContext::attach_window(uint64_t window, std::string* error) {
  if (windowing_ != Windowing::X11) {
    *error = "the OpenGL context was made without windows";
    return false;
  }
  detach_window();
  // An opaque window of the screen's usual 24-bit visual.
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                           EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display_, wanted, &config, 1, &count) || count < 1) {
    *error = egl_failure("EGL has no configuration for a window");
    return false;
  }
  unsigned long native = static_cast<unsigned long>(window);  // an X11 Window
  EGLSurface surface = eglCreatePlatformWindowSurface(display_, config, &native, nullptr);
  if (surface == EGL_NO_SURFACE) {
    *error = egl_failure("Can't make a window surface");
    return false;
  }
  if (!eglMakeCurrent(display_, surface, surface, context_)) {
    *error = egl_failure("Can't draw into the window surface");
    eglDestroySurface(display_, surface);
    make_current();
    return false;
  }
  // The frame timers pace the frames; a swap waiting for the monitor would hold up every screen.
  eglSwapInterval(display_, 0);
  surface_ = surface;
  make_current();
  return true;
}

void GlContext::detach_window() {
  if (!surface_) return;
  eglDestroySurface(display_, surface_);
  surface_ = nullptr;
}

void GlContext::show_in_window(bool dark) {
  if (!surface_ || !eglMakeCurrent(display_, surface_, surface_, context_)) return;
  EGLint w = 0, h = 0;
  eglQuerySurface(display_, surface_, EGL_WIDTH, &w);
  eglQuerySurface(display_, surface_, EGL_HEIGHT, &h);
  // A blit and a clear are clipped by the scissor box; the drawing may have left one on.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A context first made current without a surface draws into no buffer of the window's.
  glDrawBuffer(GL_BACK);
  if (dark) {
    GLfloat clear[4];
    GLboolean mask[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
  } else {
    // The shown frame has its top row first; the window's rows run from the bottom.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_[shown_]);
    glBlitFramebuffer(0, 0, width_, height_, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  eglSwapBuffers(display_, surface_);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  make_current();
}

void GlContext::release_current() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

void GlContext::read_frame(Frame* frame) {
  frame->width = width_;
  frame->height = height_;
  frame->rgba.resize(static_cast<size_t>(width_) * height_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, frame->rgba.data());
  // OpenGL's rows run from the bottom.
  size_t row = static_cast<size_t>(width_) * 4;
  std::vector<uint8_t> swap(row);
  for (int y = 0; y < height_ / 2; ++y) {
    uint8_t* a = &frame->rgba[y * row];
    uint8_t* b = &frame->rgba[(height_ - 1 - y) * row];
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
}

void GlContext::read_words(uint32_t* pixels) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
}

std::string GlContext::renderer() const {
  const GLubyte* name = glGetString(GL_RENDERER);
  return name ? reinterpret_cast<const char*>(name) : "";
}

}  // namespace gl
