#include "engine3d/runengine.h"

#include <GL/gl.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/input_file.h"
#include "base/log.h"
#include "base/run_record.h"
#include "engine3d/camera.h"
#include "engine3d/game_call.h"
#include "engine3d/mesh.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "ovx/kernel/prop.h"
#include "ovx/kernel/video.h"
#include "ovx/res/gzstream.h"
#include "ovx/res/media.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "scene3d/scene_files.h"
#include "video/driver.h"

namespace e3d {
namespace {

constexpr const char* kModule = "3D/runengine/runengine.cpp";
constexpr i32 kTopPriority = 0x7FFFFFFE;
constexpr int kFileHooks = 4;

struct Engine {
  // Bookkeeping of the 3D lock (the owner and the depth): held only for those few steps. The 3D
  // lock itself is a GOS semaphore, so a task waiting for it can be killed.
  std::mutex access;
  int lock_sem = -1;
  std::thread::id owner;
  bool owned = false;
  int depth = 0;
  int outer_screen = 0;
  std::atomic<int> current_screen{-1};

  std::atomic<int> async{0};
  std::atomic<bool> run{false};
  // The render task is running its loop; cleared however it ends (also killed with the machine's
  // tasks), so that a stop never waits for a task that is gone.
  std::atomic<bool> task_alive{false};
  std::atomic<int> stop_sem{-1};
  gos::gos_pid render_task = -1;
  // Frames running now, so that engine stop can wait for the one it overlaps. (A count, not a
  // mutex: the frame runs inside the scene pass, which holds locks of its own.)
  std::atomic<int> frames_running{0};
  std::atomic<bool> started{false};

  std::atomic<i32> screen_mask{1}, underlay{1}, overlay{1}, split{30000}, load_screens{1}, option0{0}, option1{0};
  std::atomic<u32> callback{0}, callback_arg{0};

  std::atomic<bool> first_frame_done{false};  // cleared by scene loads on the game's tasks
  i64 previous_count = 0;

  Node* plane[2] = {nullptr, nullptr};
  Scene3D* plane_scene[2] = {nullptr, nullptr};

  std::atomic<FileOpenHook> hooks[kFileHooks] = {};
};

Engine& engine() {
  static Engine e;
  return e;
}

// Outside the engine's record, which its renewal must not reach while a holder still uses it.
std::atomic<bool> g_left_to_holder{false};

// Set on the thread that runs a frame: engine stop called from inside it (a game callback) must
// not wait for the frame it is part of.
thread_local bool t_in_frame = false;

void panic(int line, const char* message) { gos::gos_module_panic(kModule, line, message); }

// Whether the screens have OpenGL contexts to draw the world into.
bool driver_draws_3d() {
  ovx::DC* s0 = ovx::_getscreenDC(nullptr);
  return s0 && (ovx::_getcapsDC(s0) & video::CAP_OGL_2000);
}

ovx::DC* screen_dc(int screen) {
  ovx::DC* s0 = ovx::_getscreenDC(nullptr);
  if (screen == 0 || !s0) return s0;
  return ovx::_getscreenDC(s0);
}

void render_dm_range(ovx::DC* dc, i32 low, i32 high, i32 overlays, i32 screen, i32 pass) {
  // The display manager locks the surface itself while the 3D lock stays held.
  if (dc) ovx::_unlockDC(dc);
  ovx::_lockDM();
  ovx::_renderrangeDM(low, high, overlays, screen, pass);
  ovx::_unlockDM();
  if (dc) ovx::_lockDC(dc);
}

// Steps 1-3 of one screen's frame; returns the next pass number.
int draw_screen(int screen, ovx::DC* dc, int pass) {
  Engine& e = engine();
  const i32 bit = 1 << screen;
  const i32 split = e.split.load(std::memory_order_relaxed);
  if ((e.underlay.load(std::memory_order_relaxed) & bit) && runengine_IsLegacyScreenVisible(screen)) {
    Lock3DGuard lock(screen);
    runengine_Begin2DOnScreen(screen);
    render_dm_range(dc, 0, split, 0, screen, pass++);
  }
  if (driver_draws_3d()) {
    Lock3DGuard lock(screen);
    runengine_Begin3D();
    // Layers drawn flat lie at the middle of the depth range and would hide the world behind
    // them; layers carried by a legacy-screen plane keep the plane's depth.
    if (!e.plane[screen]) glClear(GL_DEPTH_BUFFER_BIT);
    world().Render();
  }
  if (e.overlay.load(std::memory_order_relaxed) & bit) {
    Lock3DGuard lock(screen);
    runengine_Begin2D();
    render_dm_range(dc, split, kTopPriority, 1, screen, pass++);
  }
  return pass;
}

void render_task_body() {
  Engine& e = engine();
  struct Finish {
    Engine& e;
    ~Finish() {
      e.task_alive = false;
      // A stop that found the task gone already may have deleted its semaphore meanwhile.
      if (const int sem = e.stop_sem.load(); sem >= 0 && gos::gos_signal(sem) != 1 && e.stop_sem.load() == sem)
        panic(216, "scene3d_update_task: gos_signal() failed");
    }
  } finish{e};
  while (e.run.load()) {
    runengine_RenderFrame();
    gos::gos_sleepms(0);
  }
  ovx::_setrenderhook(nullptr);
}

void no_render() {}

void ortho_screen();

// The temporary file, rewound, when every byte of it was written; else it goes and the result is
// null (a full disk must not give a cut-off scene).
FILE* written_temp(FILE* f, bool written) {
  if (written && std::fflush(f) == 0 && !std::ferror(f)) {
    std::rewind(f);
    return f;
  }
  base::debug_printf("3D engine: a scene file's temporary copy could not be written\n");
  std::fclose(f);
  return nullptr;
}

// Null also when the stream unpacks to more than a scene file may hold.
FILE* temp_from_stream(ovx::GzStream* stream) {
  FILE* f = std::tmpfile();
  if (f) {
    char block[1024];
    long n;
    size_t total = 0;
    bool written = true;
    do {
      n = ovx::gzstream_read(stream, block, sizeof block);
      if (n <= 0) break;
      total += size_t(n);
      if (total > scene3d::kMaxSceneFileBytes) {
        base::debug_printf("3D engine: a packed scene file unpacks to more than %zu bytes\n", scene3d::kMaxSceneFileBytes);
        std::fclose(f);
        f = nullptr;
        break;
      }
      written = std::fwrite(block, 1, size_t(n), f) == size_t(n);
    } while (written && n == long(sizeof block));
    if (f) f = written_temp(f, written);
  }
  ovx::gzstream_close(stream);
  return f;
}

// Gzip data that could not be opened (memory ran out): never to be read as it is.
bool gzip_unopened() { return errno == ENOMEM; }

// A file held in memory (an OVX blob), decompressed when it is a gzip image.
FILE* temp_from_data(const u8* data, i32 length, bool plain_allowed) {
  errno = 0;
  if (ovx::GzStream* gz = ovx::gzstream_openmem(data, size_t(length))) return temp_from_stream(gz);
  if (!plain_allowed || gzip_unopened()) return nullptr;
  FILE* f = std::tmpfile();
  if (!f) return nullptr;
  return written_temp(f, std::fwrite(data, 1, size_t(length), f) == size_t(length));
}

}  // namespace

// ---- Lock ------------------------------------------------------------------------------------------------

void runengine_LockInit() {
  Engine& e = engine();
  e.lock_sem = gos::gos_screate(1);
  if (e.lock_sem < 0) panic(262, "runengine_LockInit: AccessLock3D = gos_screate() failed");
  std::lock_guard lock(e.access);
  e.owned = false;
  e.depth = 0;
}

void runengine_LockFree() {
  Engine& e = engine();
  if (e.lock_sem >= 0 && gos::gos_sdelete(e.lock_sem) != 1)
    panic(279, "runengine_LockFree: gos_sdelete(Access3DLock) failed");
  e.lock_sem = -1;
}

namespace {

// The 3D lock, the semaphore taken by `take` when the caller does not hold it yet; false when
// `take` gave up.
template <class Take>
bool lock_3d(int screen, Take take) {
  Engine& e = engine();
  const std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard lock(e.access);
    if (e.owned && e.owner == me) {
      ++e.depth;
      return true;
    }
  }
  if (!take(e.lock_sem)) return false;
  try {
    runengine_MakeCurrent(screen);
  } catch (...) {
    gos::gos_signal(e.lock_sem);  // a task killed on its way in leaves the lock free
    throw;
  }
  std::lock_guard lock(e.access);
  e.owner = me;
  e.owned = true;
  e.depth = 1;
  e.outer_screen = screen;
  return true;
}

}  // namespace

void runengine_Lock3D(int screen) {
  lock_3d(screen, [](int sem) {
    gos::gos_wait(sem);
    return true;
  });
}

bool runengine_Lock3DForStop(int screen) {
  return lock_3d(screen, [](int sem) {
    if (gos::gos_wait_for(sem, std::chrono::milliseconds(kStopPatienceMs)) == 1) return true;
    base::debug_printf("3D engine: the 3D lock was not given back within %d ms of the engine's stop\n", kStopPatienceMs);
    return false;
  });
}

void runengine_Unlock3D(int) {
  Engine& e = engine();
  int screen;
  {
    std::lock_guard lock(e.access);
    if (!e.owned || e.owner != std::this_thread::get_id()) {
      panic(352, "Thread which does not have 3D locked, is trying to unlock it!\n");
      return;
    }
    if (--e.depth > 0) return;
    e.owned = false;
    if (g_left_to_holder.load()) return;
    screen = e.outer_screen;
  }
  // The context goes back for the screen of the outermost acquisition, whatever the caller says.
  if (driver_draws_3d()) glGetError();
  runengine_ReleaseCurrent(screen);
  gos::gos_signal(e.lock_sem);
}

void runengine_LeaveToHolder() {
  base::debug_printf("3D engine: the world is left to the thread that holds the 3D lock, to the process end\n");
  g_left_to_holder.store(true);
}

bool runengine_LeftToHolder() { return g_left_to_holder.load(); }

bool runengine_TakeBackFromHolder() {
  if (!g_left_to_holder.load()) return true;
  {
    std::lock_guard lock(engine().access);
    if (engine().owned) {
      base::debug_printf("3D engine: not started: a thread of an earlier run still holds the 3D world\n");
      return false;
    }
  }
  // What the holder had stays whole to the process end, named from a copy of the world's record:
  // freeing it would delete texture names in contexts that have gone, or in their successors.
  static auto* kept = new std::vector<void*>;
  void* copy = ::operator new(sizeof(World3D));
  std::memcpy(copy, static_cast<void*>(&world()), sizeof(World3D));
  kept->push_back(copy);
  std::memset(static_cast<void*>(&world()), 0, sizeof(World3D));
  std::construct_at(&world());
  g_left_to_holder.store(false);
  base::renew(engine());
  return true;
}

int runengine_LockDepth() {
  Engine& e = engine();
  std::lock_guard lock(e.access);
  return e.owned && e.owner == std::this_thread::get_id() ? e.depth : 0;
}

void runengine_MakeCurrent(int screen) {
  if (screen != 0 && screen != 1) return;
  if (ovx::DC* dc = screen_dc(screen)) ovx::_lockDC(dc);
  engine().current_screen = screen;
}

void runengine_ReleaseCurrent(int screen) {
  if (screen != 0 && screen != 1) return;
  if (ovx::DC* dc = screen_dc(screen)) ovx::_unlockDC(dc);
  engine().current_screen = -1;
}

int runengine_GetCurrentScreen() { return engine().current_screen.load(); }

base::RunRecord runengine_run_record() {
  return {"engine3d: run engine", [] { if (!g_left_to_holder.load()) base::renew(engine()); },
          [] { return base::is_new(engine()); }};
}

// ---- Settings ------------------------------------------------------------------------------------------------

#define E3D_SETTING(Name, field)                                                                          \
  void runengine_Set##Name(i32 v) { engine().field.store(v, std::memory_order_relaxed); }                 \
  i32 runengine_Get##Name() { return engine().field.load(std::memory_order_relaxed); }
E3D_SETTING(ScreenMask, screen_mask)
E3D_SETTING(UnderlayScreens, underlay)
E3D_SETTING(OverlayScreens, overlay)
E3D_SETTING(LayerSplit, split)
E3D_SETTING(LoadScreens, load_screens)
E3D_SETTING(Option0Value, option0)
E3D_SETTING(Option1Value, option1)
#undef E3D_SETTING

void runengine_StoreEngineCallback(u32 fn, u32 arg) {
  engine().callback_arg = arg;
  engine().callback = fn;
}

u32 runengine_LoadEngineCallback(u32* arg) {
  const u32 fn = engine().callback.load();
  if (fn && arg) *arg = engine().callback_arg.load();
  return fn;
}

// ---- Engine --------------------------------------------------------------------------------------------------

bool runengine_Draws3D() { return driver_draws_3d(); }

void runengine_Start() {
  Engine& e = engine();
  // Scenes run all the same, so that a game's animations, effects and callbacks go on as they
  // would on a screen that shows them.
  if (!driver_draws_3d())
    base::debug_printf("3D engine: the video driver does not draw with OpenGL; scenes run without being drawn\n");
  World3D& w = world();
  w.SetViewport(0, 0, 640, 480);
  w.ResetSettings();
  w.ResetForStart();
  Set3DFileHook(0, runengine_OpenFile);
  const i32 mask = screen_dc(1) ? 3 : 1;
  runengine_SetScreenMask(mask);
  runengine_SetLoadScreens(1);
  runengine_SetUnderlayScreens(mask);
  runengine_SetOverlayScreens(mask);
  runengine_SetLayerSplit(30000);
  if (ovx::Prop* p = ovx::PropFind("Video.3D.AsyncRender")) e.async = ovx::PropGetInt(p, 0);
  e.first_frame_done = false;
  e.started = true;
  if (!e.async) {
    ovx::_setrenderhook(runengine_RenderFrame);
    return;
  }
  ovx::_setrenderhook(no_render);
  gos::gos_task_params params;
  params.stack_size = 0x6000;
  e.run = true;
  e.task_alive = true;
  e.render_task = gos::gos_create(render_task_body, "anim3d", params);
  if (e.render_task < 0) {
    e.task_alive = false;
    panic(639, "Could not create anim3d process!\n");
  } else if (gos::gos_resume(e.render_task) < 0) {
    e.task_alive = false;
    panic(644, "Could not anim3d process!\n");
  }
}

bool runengine_AsyncMode() { return engine().async.load() != 0; }

void runengine_StopSceneUpdateTask() {
  Engine& e = engine();
  if (!e.async || e.render_task < 0) return;
  const int sem = gos::gos_screate(0);
  if (sem < 0) {
    panic(229, "runengine_StopSceneUpdateTask: gos_screate() failed");
    return;
  }
  e.stop_sem = sem;
  e.run = false;
  if (e.task_alive && gos::gos_wait(sem) != 1) panic(233, "runengine_StopSceneUpdateTask: gos_wait() failed");
  e.stop_sem = -1;
  if (gos::gos_sdelete(sem) != 1) panic(236, "runengine_StopSceneUpdateTask: gos_sdelete() failed");
  e.render_task = -1;
  ovx::_setrenderhook(nullptr);
}

void runengine_Stop() {
  Engine& e = engine();
  e.started = false;
  if (e.async) {
    runengine_StopSceneUpdateTask();
  } else {
    ovx::_setrenderhook(nullptr);
    // A frame that had begun before the hook went finishes before the world goes. A frame whose
    // task was killed (the machine's stop) unwinds at once; one that is still running after the
    // patience is left to itself, so that a stop always ends.
    for (int waited = 0; !t_in_frame && e.frames_running.load() > 0; ++waited) {
      if (waited == kStopPatienceMs) {
        base::debug_printf("3D engine: a frame did not end within %d ms of the engine's stop\n", kStopPatienceMs);
        break;
      }
      gos::gos_sleepms(1);
    }
  }
}

void runengine_ResetFrameTimer() { engine().first_frame_done = false; }

void runengine_UpdateWorld(float dt) {
  Lock3DGuard lock(0);
  world().Update(dt);
}

void runengine_RenderWorld() {
  Lock3DGuard lock(0);
  world().Render();
}

namespace {
// The frame's drawing where the world is drawn: each screen's lower layers, the world and the
// upper layers, in passes.
void draw_screens(i32 mask, ovx::DC* s0, ovx::DC* s1) {
  int pass = 0;
  if (mask & 1) {
    pass = draw_screen(0, s0, pass);
  } else {
    ovx::_lockDM();
    ovx::_renderrangeDM(0, kTopPriority, 1, 0, 0);
    ovx::_unlockDM();
    pass = 1;
  }
  if (s0) ovx::_flipDC(s0);
  if (s1) {
    if (mask & 2) {
      draw_screen(1, s1, pass);
    } else {
      Lock3DGuard lock(1);
      runengine_Begin2DOnScreen(1);
      render_dm_range(s1, 0, kTopPriority, 1, 1, pass);
    }
    ovx::_flipDC(s1);
  }
}
}  // namespace

void runengine_RenderFrame() {
  Engine& e = engine();
  ++e.frames_running;
  t_in_frame = true;
  struct Leave {
    Engine& e;
    ~Leave() {
      t_in_frame = false;
      --e.frames_running;
    }
  } leave{e};
  // Counted first, then checked: a stop either sees this frame running or the frame sees the stop.
  if (!e.started.load()) return;
  const i64 now = gos::env_get_perf_count();
  if (!e.first_frame_done) {
    e.first_frame_done = true;
    e.previous_count = now;
  }
  const float dt = float(gos::env_get_elapsed_time(u32(now - e.previous_count))) * 0.000001f;
  e.previous_count = now;

  ovx::DC* s0 = screen_dc(0);
  ovx::DC* s1 = screen_dc(1);
  const i32 mask = runengine_GetScreenMask();
  if (ovx::_getstartprioDM() != 0 || (mask & 3) == 0) {
    ovx::_lockDM();
    ovx::_renderDM();
    ovx::_unlockDM();
    if (s0) ovx::_flipDC(s0);
    if (s1) ovx::_flipDC(s1);
    e.first_frame_done = false;
    return;
  }
  if (!driver_draws_3d()) {
    // Nothing comes between the layers where the world is not drawn: one pass draws them all,
    // as the scene pass does without the engine, and the world still moves on below.
    ovx::_lockDM();
    ovx::_renderDM();
    ovx::_unlockDM();
    if (s0) ovx::_flipDC(s0);
    if (s1) ovx::_flipDC(s1);
  } else {
    draw_screens(mask, s0, s1);
  }
  runengine_UpdateWorld(dt);
  ortho_screen();
  {
    Lock3DGuard lock(0);
    u32 arg = 0;
    if (const u32 fn = runengine_LoadEngineCallback(&arg))
      call_guest_function("engine callback", fn, {{arg}, GuestArg::F(dt)});
  }
  if (e.async) ovx::_signalprerender(1);
}

// ---- State presets -------------------------------------------------------------------------------------------

void runengine_LoadProjection(const float* m) {
  if (!driver_draws_3d()) return;
  float turned[16];
  for (int i = 0; i < 16; ++i) turned[i] = (i % 4 == 1) ? -m[i] : m[i];
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(turned);
  glMatrixMode(GL_MODELVIEW);
}

namespace {
void preset_2d_states() {
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glShadeModel(GL_FLAT);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_ALWAYS);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glFrontFace(GL_CCW);
}
// Orthographic 0..640 x 0..480 with y down, near -1000, far 1000.
void ortho_screen() {
  if (!driver_draws_3d()) return;
  static const float kOrtho[16] = {2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, -1.0f / 1000, 0, -1, 1, 0, 1};
  runengine_LoadProjection(kOrtho);
  glLoadIdentity();
}
}  // namespace

void runengine_Begin2D() {
  if (!driver_draws_3d()) return;
  preset_2d_states();
  ortho_screen();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glGetError();
}

void runengine_Begin2DOnScreen(int screen) {
  if (!driver_draws_3d()) return;
  preset_2d_states();
  if (runengine_SetupLegacyScreen(screen) == 0) ortho_screen();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glGetError();
}

void runengine_Begin3D() {
  if (!driver_draws_3d()) return;
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);  // the projection is turned over in y
  glClearColor(0, 0, 0, 0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glDisable(GL_FOG);
  glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DITHER);
  glDisable(GL_BLEND);
  glColorPointer(4, GL_FLOAT, 0, nullptr);
  glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  glNormalPointer(GL_FLOAT, 0, nullptr);
  glGetError();
}

// ---- Legacy screens ------------------------------------------------------------------------------------------

void runengine_BindLegacyScreens(Scene3D* scene, i32 mask) {
  if (!scene || !scene->root) return;
  Engine& e = engine();
  for (int screen = 0; screen < 2; ++screen) {
    if (!(mask & (1 << screen))) continue;
    Node* plane = scene->root->FindByNameNoCase(screen == 0 ? "LegacyScreen0" : "LegacyScreen1");
    if (!plane) plane = scene->root->FindByNameNoCase("LegacyScreenAny");
    if (!plane) continue;
    e.plane[screen] = plane;
    e.plane_scene[screen] = scene;
    plane->flags |= node_flag::kNoRender;
  }
}

void runengine_UnbindLegacyScreens(Scene3D* scene, i32 mask) {
  Engine& e = engine();
  for (int screen = 0; screen < 2; ++screen) {
    if ((mask & (1 << screen)) && e.plane_scene[screen] == scene) {
      e.plane[screen] = nullptr;
      e.plane_scene[screen] = nullptr;
    }
  }
}

void runengine_ForgetScene(Scene3D* scene) { runengine_UnbindLegacyScreens(scene, 3); }

int runengine_IsLegacyScreenVisible(int screen) {
  if (screen < 0 || screen > 1 || !(runengine_GetScreenMask() & (1 << screen))) return 1;
  Lock3DGuard lock(0);
  const Node* plane = engine().plane[screen];
  return !plane || plane->GetAlpha() > 0.0f ? 1 : 0;
}

int runengine_SetupLegacyScreen(int screen) {
  if (screen < 0 || screen > 1 || !(runengine_GetScreenMask() & (1 << screen))) return 0;
  Engine& e = engine();
  Lock3DGuard lock(screen);
  if (!e.plane[screen]) return 0;
  World3D& w = world();
  Scene3D* s = e.plane_scene[screen];
  w.current_scene_id = s->id;
  w.SetCamera(s->camera[runengine_GetCurrentScreen() == 1 ? 1 : 0]);
  w.SetView();
  float m[16];
  e.plane[screen]->GetWorldMatrix(m);
  glMatrixMode(GL_MODELVIEW);
  glMultMatrixf(m);
  // The 640 x 480 screen, y down, over the plane's mesh: its top edge along the box's top (max y),
  // so that the screen fills the box wherever the box lies. A plane without a mesh takes the
  // screen centred, unscaled.
  if (const Mesh* mesh = e.plane[screen]->mesh) {
    const float* box = mesh->box;
    glTranslatef(box[0], box[4], 0.0f);
    glScalef((box[3] - box[0]) * 0.0015625f, (box[4] - box[1]) * -0.0020833334f, 1.0f);
  } else {
    glTranslatef(-320.0f, 240.0f, 0.0f);
    glScalef(1.0f, -1.0f, 1.0f);
  }
  return 1;
}

// ---- Files -----------------------------------------------------------------------------------------------------

void Set3DFileHook(int index, FileOpenHook fn) {
  if (index >= 0 && index < kFileHooks) engine().hooks[index] = fn;
}

FILE* Open3DFile(const char* path, const char* mode) {
  if (FileOpenHook hook = engine().hooks[0].load()) return hook(path, mode);
  return std::strcmp(mode, "rb") == 0 ? base::open_input_stream(path) : std::fopen(path, mode);
}

const u8* runengine_FindFileData(const char* path, i32* length) {
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* base = std::max(slash, back);
  return ovx::_getblob(base ? base + 1 : path, length);
}

FILE* runengine_OpenFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (std::strcmp(mode, "rb") != 0) return std::fopen(path, mode);
  errno = 0;
  if (ovx::GzStream* gz = ovx::gzstream_open(path, "rb")) return temp_from_stream(gz);
  if (gzip_unopened()) return nullptr;
  if (FILE* f = base::open_input_stream(path)) return f;
  const bool gz_fits = std::strlen(path) + 3 < 256;
  const std::string gz_name = std::string(path) + ".gz";
  if (gz_fits) {
    errno = 0;
    if (ovx::GzStream* gz = ovx::gzstream_open(gz_name.c_str(), "rb")) return temp_from_stream(gz);
    if (gzip_unopened()) return nullptr;
  }
  i32 length = 0;
  if (const u8* data = runengine_FindFileData(path, &length); data && length >= 0)
    return temp_from_data(data, length, true);
  if (gz_fits) {
    if (const u8* data = runengine_FindFileData(gz_name.c_str(), &length); data && length >= 0)
      return temp_from_data(data, length, false);
  }
  return nullptr;
}

}  // namespace e3d
