// The render thread and the screens' leases. One thread owns every screen's GL context (the
// contexts share their textures) and runs the queued GL work in order, switching contexts only
// where the work changes screens. A thread that must draw with GL itself (the 3D engine, inside
// the screen's lock) leases the screen: the work queued for that screen before it runs first, the
// context moves to the lease holder, and the holder's own GL work runs inline on its thread until
// it releases. Work that other threads queue for a leased screen meanwhile waits, in order, and
// runs on the render thread after the release; the render thread goes on serving the other screens.
//
// An EGL context is current on one thread at a time, so the render thread lets go of its context
// whenever its queue runs dry: a lease taken while the render thread is idle needs no round trip.
//
// Nothing here waits for the render thread without end: a GOS task that waits (for a lease, room in
// the queue, a present, its work) unwinds when it is killed, so a machine's stop ends whatever the
// GL does on the render thread; a thread that is no task waits for a lease at most kLeasePatience
// and then does without the context.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/attention.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "video/gl/gl_context.h"
#include "video/gl/ogl_lease.h"
#include "video/gl/ogl_private.h"

namespace video::ogl {
namespace {

// Enough for several frames of drawing; a caller that fills it waits.
constexpr size_t kMaxQueued = 16384;
constexpr int kMaxPresentsInFlight = 2;
// How long a thread that is no GOS task waits for a screen's context (the render thread stuck in
// the GL), and how often a waiting task looks whether it has been killed.
constexpr std::chrono::milliseconds kLeasePatience{5000};
constexpr std::chrono::milliseconds kWaitSlice{20};

struct Work {
  int screen;
  u64 seq;          // queue order; the oldest unfinished number tells render_finish where it is
  bool handover;    // no GL work: the render thread lets go of the screen's context for a lease
  std::function<void()> fn;
  std::thread::id requester = {};  // a handover's: it is served only while this thread holds the lease
};

struct ScreenLease {
  std::thread::id holder;  // no thread: free
  bool active = false;     // the holder has the context (or takes it now)
  std::deque<Work> parked;  // other threads' work for the screen, run after the release
};

struct Renderer {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable progress;
  std::deque<Work> queue;  // in seq order
  u64 queued = 0;          // seq of the last work queued
  u64 executing = 0;       // seq of the work the render thread runs; 0 none
  int pending[kMaxOglScreens] = {};  // queued work per screen (handovers included)
  // The screen whose context the render thread has or is taking; -1 only once it holds none.
  int bound = -1;
  int presents = 0;
  bool started = false;
  ScreenLease leases[kMaxOglScreens];
  // Made on the render thread while a screen opens, before anyone can lease it.
  std::unique_ptr<gl::GlContext> contexts[kMaxOglScreens];
  int max_texture = 0;
  // The work the render thread ran when a lease last went without its context for want of it
  // (0: none): while it still runs that, the next thread that is no task does without at once.
  u64 stuck_at = 0;
};

// Made once and never destroyed: the thread parks on it for the life of the process.
Renderer& renderer() {
  static Renderer* r = new Renderer;
  return *r;
}

// Per thread: the screen whose context is current here, the depth of this thread's lease on each
// screen, and whether this is the render thread.
thread_local int t_current = -1;
thread_local int t_depth[kMaxOglScreens] = {};
thread_local bool t_render_thread = false;

std::atomic<u32> g_next_name{1};
std::atomic<int> g_live_textures{0};

[[noreturn]] void fail(const char* what) {
  base::debug_printf("OpenGL driver: %s\n", what);
  std::abort();
}

// Waits on `cv` (its mutex held through `lock`) until `done`. A GOS task looks at its attention
// between slices, with the mutex free: killed, it unwinds from here with the mutex held again, so
// that its caller can take back what it asked for. A thread that is no task waits at most
// `patience` when one is given. False when the patience ran out first.
template <class Done>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done,
                std::optional<std::chrono::milliseconds> patience = std::nullopt) {
  if (!base::t_attention) {
    if (!patience) {
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_for(lock, *patience, done);
  }
  while (!cv.wait_for(lock, kWaitSlice, done)) {
    lock.unlock();
    try {
      base::poll_attention();
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
  }
  return true;
}

bool valid_screen(int screen) { return screen >= 0 && screen < kMaxOglScreens; }

// Work queued and not yet run, less what is parked under the calling thread's own leases (that
// runs only after this thread releases them).
size_t backlog(const Renderer& r) {
  size_t n = r.queue.size();
  for (int s = 0; s < kMaxOglScreens; ++s)
    if (t_depth[s] == 0) n += r.leases[s].parked.size();
  return n;
}

u64 oldest_unfinished(const Renderer& r) {
  u64 oldest = ~u64(0);
  if (r.executing) oldest = r.executing;
  if (!r.queue.empty()) oldest = std::min(oldest, r.queue.front().seq);
  for (int s = 0; s < kMaxOglScreens; ++s)
    if (t_depth[s] == 0 && !r.leases[s].parked.empty()) oldest = std::min(oldest, r.leases[s].parked.front().seq);
  return oldest;
}

// Render thread, mutex held through `lock`: lets go of its context.
void unbind(Renderer& r, std::unique_lock<std::mutex>& lock) {
  int screen = r.bound;
  lock.unlock();
  if (t_current >= 0 && r.contexts[t_current]) r.contexts[t_current]->release_current();
  t_current = -1;
  lock.lock();
  if (r.bound == screen) r.bound = -1;
  r.progress.notify_all();
}

// Render thread: the next work to run (mutex held through `lock`). Lets go of the context when the
// queue is empty, parks work for leased screens and serves handovers on the way.
Work next_work(Renderer& r, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (r.queue.empty()) {
      if (r.bound >= 0 || t_current >= 0) {
        unbind(r, lock);
        continue;
      }
      r.work_ready.wait(lock);
      continue;
    }
    Work work = std::move(r.queue.front());
    r.queue.pop_front();
    if (work.screen < 0) return work;
    --r.pending[work.screen];
    ScreenLease& lease = r.leases[work.screen];
    // A handover whose thread gave up waiting for it (killed, or out of patience) serves nobody.
    if (work.handover && lease.holder != work.requester) continue;
    if (lease.active) {
      lease.parked.push_back(std::move(work));
      r.progress.notify_all();  // the lease holder's render_finish no longer waits for it
      continue;
    }
    if (work.handover) {
      if (t_current == work.screen) unbind(r, lock);
      // (The requester may have given up while the context was let go of.)
      if (lease.holder == work.requester) lease.active = true;
      r.progress.notify_all();
      continue;
    }
    r.bound = work.screen;
    return work;
  }
}

void run_thread() {
  t_render_thread = true;
  base::set_thread_name("ogl render");
  Renderer& r = renderer();
  for (;;) {
    Work work;
    {
      std::unique_lock lock(r.mutex);
      work = next_work(r, lock);
      r.executing = work.seq;
    }
    if (work.screen >= 0 && work.screen != t_current && r.contexts[work.screen]) {
      if (r.contexts[work.screen]->make_current()) t_current = work.screen;
    }
    if (work.screen < 0 || work.screen == t_current) work.fn();
    {
      std::lock_guard lock(r.mutex);
      r.executing = 0;
    }
    r.progress.notify_all();
  }
}

// Lease holder: makes screen n's context current on this thread when another one is.
void use_context(Renderer& r, int screen) {
  if (t_current == screen) return;
  if (r.contexts[screen] && r.contexts[screen]->make_current()) t_current = screen;
}

// Lets go of every lease a thread still holds when it ends, so that the screens are not lost with
// it (a task that unwinds past its unlock).
struct LeaseGuard {
  ~LeaseGuard() {
    for (int s = 0; s < kMaxOglScreens; ++s)
      while (t_depth[s] > 0) lease_release(s);
  }
};
thread_local LeaseGuard t_guard;

void push(int screen, std::function<void()> fn) {
  if (t_render_thread) fail("the render thread queued GL work for itself, which it would wait for forever");
  Renderer& r = renderer();
  if (valid_screen(screen) && t_depth[screen] > 0) {
    use_context(r, screen);
    if (t_current == screen) fn();
    return;
  }
  {
    std::unique_lock lock(r.mutex);
    if (!r.started) {
      std::thread(run_thread).detach();
      r.started = true;
    }
    wait_until(r.progress, lock, [&] { return backlog(r) < kMaxQueued; });
    r.queue.push_back(Work{screen, ++r.queued, false, std::move(fn)});
    if (screen >= 0) ++r.pending[screen];
  }
  r.work_ready.notify_one();
}

// The mutex held: the screen is free again. What waited for it is older than anything still
// queued: it goes first.
void free_lease(Renderer& r, int screen) {
  ScreenLease& lease = r.leases[screen];
  lease.holder = std::thread::id{};
  lease.active = false;
  r.pending[screen] += int(lease.parked.size());
  while (!lease.parked.empty()) {
    r.queue.push_front(std::move(lease.parked.back()));
    lease.parked.pop_back();
  }
}

// The mutex held: a lease asked for and not had (its handover still queued, or being served)
// goes back, with whatever waited for the screen meanwhile.
void withdraw_lease(Renderer& r, int screen, u64 handover) {
  for (auto it = r.queue.begin(); it != r.queue.end(); ++it) {
    if (it->seq == handover) {
      r.queue.erase(it);
      --r.pending[screen];
      break;
    }
  }
  free_lease(r, screen);
  r.work_ready.notify_one();
  r.progress.notify_all();
}

bool lease_given_up(int screen, const char* why) {
  base::debug_printf("OpenGL driver: screen %d's context not had within %lld ms (%s); going on without it\n",
                     screen + 1, static_cast<long long>(kLeasePatience.count()), why);
  return false;
}

}  // namespace

bool on_render_thread() { return t_render_thread; }

bool lease_acquire(int screen) {
  if (t_render_thread) fail("the render thread asked for a lease on a screen, which it would wait for forever");
  Renderer& r = renderer();
  if (!valid_screen(screen)) return false;
  if (t_depth[screen] > 0) {
    ++t_depth[screen];
    return true;
  }
  {
    std::unique_lock lock(r.mutex);
    if (!r.contexts[screen]) return false;
    ScreenLease& lease = r.leases[screen];
    std::optional<std::chrono::milliseconds> patience;
    if (!base::t_attention) patience = r.stuck_at && r.stuck_at == r.executing ? kWaitSlice : kLeasePatience;
    if (!wait_until(r.progress, lock, [&] { return lease.holder == std::thread::id{}; }, patience))
      return lease_given_up(screen, "another thread holds it");
    const std::thread::id me = std::this_thread::get_id();
    lease.holder = me;
    if (r.pending[screen] == 0 && r.bound < 0) {
      // The render thread has nothing for this screen and holds no context.
      lease.active = true;
    } else {
      const u64 seq = ++r.queued;
      r.queue.push_back(Work{screen, seq, true, {}, me});
      ++r.pending[screen];
      r.work_ready.notify_one();
      bool active;
      try {
        active = wait_until(r.progress, lock, [&] { return lease.active; }, patience);
      } catch (...) {
        withdraw_lease(r, screen, seq);  // a killed task: the screen goes on without it
        throw;
      }
      if (!active) {
        withdraw_lease(r, screen, seq);
        const bool again = r.stuck_at && r.stuck_at == r.executing;
        r.stuck_at = r.executing;
        return again ? false : lease_given_up(screen, "the render thread has not let go of it");
      }
    }
  }
  (void)&t_guard;  // made on first use, so it runs at this thread's end
  t_depth[screen] = 1;
  use_context(r, screen);
  return true;
}

void lease_release(int screen) {
  if (!valid_screen(screen) || t_depth[screen] == 0) return;
  if (--t_depth[screen] > 0) return;
  Renderer& r = renderer();
  if (t_current == screen) {
    // A thread leasing a second screen goes on with that one's context.
    int other = -1;
    for (int s = 0; s < kMaxOglScreens; ++s)
      if (t_depth[s] > 0) other = s;
    if (other >= 0) {
      use_context(r, other);
    } else {
      r.contexts[screen]->release_current();
      t_current = -1;
    }
  }
  {
    std::lock_guard lock(r.mutex);
    free_lease(r, screen);
  }
  r.work_ready.notify_one();
  r.progress.notify_all();
}

bool lease_held(int screen) { return valid_screen(screen) && t_depth[screen] > 0; }

void DrawList::add(u32 texture, u32 prim, std::initializer_list<Vertex> v) { add(texture, prim, v.begin(), v.size()); }

void DrawList::add(u32 texture, u32 prim, const Vertex* v, size_t n) {
  polys.push_back(Poly{texture, prim, u32(vertices.size()), u32(n)});
  vertices.insert(vertices.end(), v, v + n);
}

bool render_open_screen(int screen, bool x11_windows, std::string* error) {
  if (screen < 0 || screen >= kMaxOglScreens) return false;
  bool made = false;
  std::string reason;
  push(-1, [&, screen] {
    Renderer& r = renderer();
    // The render thread's record of its context follows what this work makes current.
    auto now_bound = [&r](int s) {
      t_current = s;
      std::lock_guard lock(r.mutex);
      r.bound = s;
    };
    if (r.contexts[screen]) {
      // A new machine on an old context: it starts from a black frame, as every frame does.
      made = r.contexts[screen]->make_current();
      now_bound(made ? screen : -1);
      if (made) render_reset_2d();
      return;
    }
    const gl::GlContext* share = nullptr;
    for (auto& c : r.contexts)
      if (c) share = c.get();
    const gl::Windowing windowing = x11_windows ? gl::Windowing::X11 : gl::Windowing::None;
    std::unique_ptr<gl::GlContext> context = gl::GlContext::create(kFrameWidth, kFrameHeight, &reason, share, windowing);
    if (!context && !share && windowing == gl::Windowing::X11) {
      base::debug_printf("OpenGL driver: no window surfaces (%s): frames are read back for the windows\n",
                         reason.c_str());
      reason.clear();
      context = gl::GlContext::create(kFrameWidth, kFrameHeight, &reason, nullptr, gl::Windowing::None);
    }
    if (!context) {
      now_bound(-1);
      return;
    }
    {
      std::lock_guard lock(r.mutex);
      r.contexts[screen] = std::move(context);
    }
    now_bound(screen);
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

void render_run(int screen, std::function<void()> work) { render_run(screen, std::move(work), -1); }

bool render_run(int screen, std::function<void()> work, int patience_ms) {
  if (lease_held(screen)) {
    push(screen, std::move(work));
    return true;
  }
  // Signalled when the queue lets go of the work, run or not (a context that cannot be made
  // current skips it), so the caller never waits for nothing.
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  struct Signal {
    std::shared_ptr<Done> d;
    ~Signal() {
      if (!d) return;
      std::lock_guard lock(d->mutex);
      d->done = true;
      d->cv.notify_all();
    }
  };
  auto done = std::make_shared<Done>();
  auto signal = std::make_shared<Signal>();
  signal->d = done;
  push(screen, [signal, work = std::move(work)] { work(); });
  signal.reset();
  std::unique_lock lock(done->mutex);
  if (patience_ms < 0) {
    wait_until(done->cv, lock, [&] { return done->done; });
    return true;
  }
  return done->cv.wait_for(lock, std::chrono::milliseconds(patience_ms), [&] { return done->done; });
}

void render_finish() {
  if (t_render_thread) fail("the render thread waited for its own queue, which it would do forever");
  Renderer& r = renderer();
  std::unique_lock lock(r.mutex);
  if (!r.started) return;
  u64 target = r.queued;
  wait_until(r.progress, lock, [&] { return oldest_unfinished(r) > target; });
}

void render_present_begin() {
  Renderer& r = renderer();
  std::unique_lock lock(r.mutex);
  wait_until(r.progress, lock, [&] { return r.presents < kMaxPresentsInFlight; });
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
  if (gl::GlContext* c = render_context(screen)) c->read_words(pixels);
}

gl::GlContext* render_context(int screen) {
  Renderer& r = renderer();
  return valid_screen(screen) && screen == t_current ? r.contexts[screen].get() : nullptr;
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

u32 ogl_texture_name_new() { return texture_name_new(); }
void ogl_texture_name_free(u32 name) { texture_name_free(name); }

void texture_delete(int screen, u32 name) {
  if (!name) return;
  texture_name_free(name);
  render_submit(screen, [name] { glDeleteTextures(1, &name); });
}

int ogl_texture_count() { return g_live_textures.load(); }

void ogl_finish() { render_finish(); }

}  // namespace video::ogl
