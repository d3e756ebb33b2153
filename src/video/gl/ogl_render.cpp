// The render thread: one thread owns every screen's GL context (the contexts share their textures)
// and runs the queued GL work in order, switching contexts only where the work changes screens.
#include <GL/gl.h>
#include <GL/glext.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "video/gl/gl_context.h"
#include "video/gl/ogl_private.h"

namespace video::ogl {
namespace {

// Enough for several frames of drawing; a caller that fills it waits.
constexpr size_t kMaxQueued = 16384;
constexpr int kMaxPresentsInFlight = 2;

struct Work {
  int screen;
  std::function<void()> fn;
};

struct Renderer {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable progress;
  std::deque<Work> queue;
  u64 queued = 0;
  u64 done = 0;
  int presents = 0;
  bool started = false;
  // Render thread only.
  std::unique_ptr<gl::GlContext> contexts[kMaxOglScreens];
  int current = -1;
  int max_texture = 0;
};

// Made once and never destroyed: the thread parks on it for the life of the process.
Renderer& renderer() {
  static Renderer* r = new Renderer;
  return *r;
}

std::atomic<u32> g_next_name{1};
std::atomic<int> g_live_textures{0};

void run_thread() {
  Renderer& r = renderer();
  for (;;) {
    Work work;
    {
      std::unique_lock lock(r.mutex);
      r.work_ready.wait(lock, [&] { return !r.queue.empty(); });
      work = std::move(r.queue.front());
      r.queue.pop_front();
    }
    if (work.screen >= 0 && work.screen != r.current && r.contexts[work.screen]) {
      if (r.contexts[work.screen]->make_current()) r.current = work.screen;
    }
    if (work.screen < 0 || work.screen == r.current) work.fn();
    {
      std::lock_guard lock(r.mutex);
      ++r.done;
    }
    r.progress.notify_all();
  }
}

void push(int screen, std::function<void()> fn) {
  Renderer& r = renderer();
  {
    std::unique_lock lock(r.mutex);
    if (!r.started) {
      std::thread(run_thread).detach();
      r.started = true;
    }
    r.progress.wait(lock, [&] { return r.queue.size() < kMaxQueued; });
    r.queue.push_back(Work{screen, std::move(fn)});
    ++r.queued;
  }
  r.work_ready.notify_one();
}

}  // namespace

void DrawList::add(u32 texture, u32 prim, std::initializer_list<Vertex> v) { add(texture, prim, v.begin(), v.size()); }

void DrawList::add(u32 texture, u32 prim, const Vertex* v, size_t n) {
  polys.push_back(Poly{texture, prim, u32(vertices.size()), u32(n)});
  vertices.insert(vertices.end(), v, v + n);
}

bool render_open_screen(int screen, std::string* error) {
  if (screen < 0 || screen >= kMaxOglScreens) return false;
  bool made = false;
  std::string reason;
  push(-1, [&, screen] {
    Renderer& r = renderer();
    if (r.contexts[screen]) {
      // A new machine on an old context: it starts from a black frame, as every frame does.
      made = r.contexts[screen]->make_current();
      if (made) {
        r.current = screen;
        render_reset_2d();
      }
      return;
    }
    const gl::GlContext* share = nullptr;
    for (auto& c : r.contexts)
      if (c) share = c.get();
    r.contexts[screen] = gl::GlContext::create(kFrameWidth, kFrameHeight, &reason, share);
    if (!r.contexts[screen]) {
      r.current = -1;
      return;
    }
    r.current = screen;
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    r.max_texture = int(max);
    render_reset_2d();
    made = true;
  });
  render_finish();
  if (!made && error) *error = reason.empty() ? "the OpenGL context cannot be made current" : reason;
  return made;
}

bool render_screen_open(int screen) {
  // Written on the render thread before render_open_screen returns; read after it.
  return screen >= 0 && screen < kMaxOglScreens && renderer().contexts[screen] != nullptr;
}

void render_submit(int screen, std::function<void()> work) { push(screen, std::move(work)); }

void render_draw(int screen, DrawList list) {
  if (list.polys.empty()) return;
  auto shared = std::make_shared<DrawList>(std::move(list));
  push(screen, [shared] {
    const DrawList& d = *shared;
    bool textured = false;
    for (const Poly& p : d.polys) textured |= p.texture != 0;
    if (textured) glEnable(GL_TEXTURE_2D);
    else glDisable(GL_TEXTURE_2D);
    if (d.blend.enabled) {
      glBlendFunc(d.blend.src, d.blend.dst);
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    glColor4ubv(d.blend.rgba);
    if (d.rotate) {
      glMatrixMode(GL_MODELVIEW);
      glPushMatrix();
      glTranslatef(d.cx, d.cy, 0);
      glRotatef(d.degrees, d.ax, d.ay, d.az);
      glTranslatef(-d.cx, -d.cy, 0);
    }
    u32 bound = ~0u;
    for (const Poly& p : d.polys) {
      if (p.texture && p.texture != bound) {
        glBindTexture(GL_TEXTURE_2D, p.texture);
        bound = p.texture;
      }
      glBegin(p.prim);
      for (u32 i = 0; i < p.count; ++i) {
        const Vertex& v = d.vertices[p.first + i];
        if (p.texture) glTexCoord2f(v.u, v.v);
        glVertex2f(v.x, v.y);
      }
      glEnd();
    }
    if (d.rotate) glPopMatrix();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
  });
}

void render_finish() {
  Renderer& r = renderer();
  std::unique_lock lock(r.mutex);
  if (!r.started) return;
  u64 target = r.queued;
  r.progress.wait(lock, [&] { return r.done >= target; });
}

void render_present_begin() {
  Renderer& r = renderer();
  std::unique_lock lock(r.mutex);
  r.progress.wait(lock, [&] { return r.presents < kMaxPresentsInFlight; });
  ++r.presents;
}

void render_present_end() {
  Renderer& r = renderer();
  {
    std::lock_guard lock(r.mutex);
    --r.presents;
  }
  r.progress.notify_all();
}

void render_read_words(int screen, u32* pixels) {
  Renderer& r = renderer();
  if (screen >= 0 && screen < kMaxOglScreens && r.contexts[screen] && screen == r.current)
    r.contexts[screen]->read_words(pixels);
}

int render_max_texture() { return renderer().max_texture; }

void render_reset_2d() {
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glShadeModel(GL_FLAT);
  glDisable(GL_CULL_FACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Pixel coordinates with y downwards; the top row is the first in memory, so a frame reads
  // back top row first without being turned over.
  glOrtho(0, kFrameWidth, 0, kFrameHeight, -1000, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

u32 texture_name_new() {
  g_live_textures.fetch_add(1);
  return g_next_name.fetch_add(1);
}

void texture_name_free(u32 name) {
  if (name) g_live_textures.fetch_sub(1);
}

void texture_delete(int screen, u32 name) {
  if (!name) return;
  texture_name_free(name);
  render_submit(screen, [name] { glDeleteTextures(1, &name); });
}

int ogl_texture_count() { return g_live_textures.load(); }

void ogl_finish() { render_finish(); }

}  // namespace video::ogl
