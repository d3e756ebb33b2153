// The sound context: which back end plays, the sound mutex, deferred end callbacks and the task
// "sound" that feeds the host output.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "ovx/audio/sound_private.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"
#include "platform/hostsnd.h"

namespace ovx::audio {
namespace {

constexpr int kSoundTaskStack = 24576;
constexpr int kSoundTaskPriority = 3;
constexpr int kPendingReserve = 64;

struct EndCall {
  emu::GameCallbackThunk callback;
  u32 user;
};

// The entry points of the back end in use.
struct SoundContext {
  Backend backend = Backend::kMixer;
  SoundHandle (*play)(SoundBytes, const SoundRequest&) = nullptr;
  int (*stop)(SoundHandle, int) = nullptr;
  int (*pause)(SoundHandle) = nullptr;
  int (*resume)(SoundHandle, u32) = nullptr;
  int (*fill)(i32*, int, int) = nullptr;
};

struct SoundModule {
  SoundContext context;
  std::atomic<int> mutex{-1};  // GOS semaphore admitting one holder; read by the task "sound"
  gos::gos_pid task = -1;
  std::vector<EndCall> pending;
};

SoundModule& module() {
  static SoundModule m;
  return m;
}

// Which thread holds the sound mutex: a nested SoundLock (a back end's entry called from inside
// another) must not wait for itself.
thread_local int t_depth = 0;

}  // namespace

SoundLock::SoundLock() {
  if (t_depth++ > 0) return;
  const int id = module().mutex;
  if (id >= 0 && gos::gos_wait(id) == 1) held_ = id;
}

SoundLock::~SoundLock() noexcept(false) {
  if (--t_depth > 0) return;
  SoundModule& m = module();
  std::vector<EndCall> calls;  // allocated only when a sound has ended
  if (!m.pending.empty()) {
    calls.swap(m.pending);
    m.pending.reserve(kPendingReserve);
  }
  if (held_ >= 0) gos::gos_signal(held_);
  for (const EndCall& c : calls) c.callback(c.user, 0, 0, 0);
}

void defer_end_callback(emu::GameCallbackThunk callback, u32 user) {
  if (callback) module().pending.push_back({callback, user});
}

SoundResources sound_resources() {
  if (const std::optional<SoundResources>& seam = test_seams().sound_resources) return *seam;
  const SoundResources* scene = scene_sound_resources();
  return scene ? *scene : SoundResources{};
}

SoundBytes sound_image_of(SoundBytes block) {
  SoundBytes image;
  const SoundResources r = sound_resources();
  if (r.media_image && r.media_image(block.data, &image) && image.data <= block.data &&
      block.data < image.data + image.size) {
    return image;
  }
  return block;
}

void sound_context_create(Backend backend) {
  SoundModule& m = module();
  if (m.mutex < 0) {
    const int id = gos::gos_screate(0);
    if (id >= 0) gos::gos_signal(id);
    m.mutex = id;
  }
  {
    SoundLock lock;
    mixer_clear();
    a_sd_clear();
    m.pending.reserve(kPendingReserve);
    SoundContext& c = m.context;
    c.backend = backend;
    if (backend == Backend::kMixer) {
      mixer_reset();
      c.play = mixer_play, c.stop = mixer_stop, c.pause = mixer_pause, c.resume = mixer_resume, c.fill = mixer_fill;
    } else {
      a_sd_reset();
      c.play = a_sd_play, c.stop = a_sd_stop, c.pause = a_sd_pause, c.resume = a_sd_resume, c.fill = a_sd_fill;
    }
  }
}

void _initsound() {
  SoundModule& m = module();
  const SoundResources r = sound_resources();
  const bool sequencer = r.has_sequencer_sounds && r.has_sequencer_sounds();
  sound_context_create(sequencer ? Backend::kSequencer : Backend::kMixer);
  // One task feeds the output for the whole run: a second would pull twice as fast.
  if (m.task >= 0 && gos::gos_getname(m.task) == "sound") return;
  gos::gos_task_params params;
  params.stack_size = kSoundTaskStack;
  params.priority = kSoundTaskPriority;
  m.task = gos::gos_create([] { platform::sound(); }, "sound", params);
  if (m.task < 0) gos::gos_module_panic("a_mixer", __LINE__, "Can't create sound task");
  if (gos::gos_resume(m.task) < 0) gos::gos_module_panic("a_mixer", __LINE__, "Can't resume sound task");
}

void sound_shutdown() {
  SoundModule& m = module();
  {
    SoundLock lock;
    mixer_clear();
    a_sd_clear();
    m.pending.clear();
    m.context = SoundContext{};
  }
  const int mutex = m.mutex.exchange(-1);
  if (mutex >= 0) gos::gos_sdelete(mutex);
  m.task = -1;
}

base::RunRecord sound_run_record() {
  return {"ovx: sound",
          [] {
            // The semaphore went with the run's kernel: it is forgotten, not deleted.
            mixer_clear();
            a_sd_clear();
            base::renew(module());
          },
          [] { return base::is_new(module()); }};
}

Backend sound_backend() { return module().context.backend; }

SoundHandle sound_play(SoundBytes sound, const SoundRequest& request) {
  SoundLock lock;
  auto entry = module().context.play;
  return entry ? entry(sound, request) : kSoundRefused;
}
int sound_stop(SoundHandle handle, int notify) {
  SoundLock lock;
  auto entry = module().context.stop;
  return entry ? entry(handle, notify) : kNoSuchSound;
}
int sound_pause(SoundHandle handle) {
  SoundLock lock;
  auto entry = module().context.pause;
  return entry ? entry(handle) : kNotPlaying;
}
int sound_resume(SoundHandle handle, u32 flag) {
  SoundLock lock;
  auto entry = module().context.resume;
  return entry ? entry(handle, flag) : kNotPaused;
}
int sound_fill(i32* buffer, int count, int silent_limit) {
  SoundLock lock;
  auto entry = module().context.fill;
  return entry ? entry(buffer, count, silent_limit) : 0;
}

}  // namespace ovx::audio
