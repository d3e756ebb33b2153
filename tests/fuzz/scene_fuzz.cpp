// Scene trees from any resource file: the bytes loaded as a media file on the software driver,
// every image, movie, scene object, string, sound, sprite and reel added as a scene and started (a
// reel laid out and given a stop first, a picture given a transition of every kind in turn), zoomed
// and moved by the file's motions and by motions made from the input's own words, a few passes run
// (motions, frames, flips, reel steps, transitions, the render), the file unloaded while the scenes
// show it (refused: the passes after it read live records), then everything removed and the file
// unloaded. A file's references may make a scene object contain itself, sprites of any kind, frames
// of any object kind and reels of any strip and motion. Every scene is held for a while by a number
// of the input's.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/media/player.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/res_services.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/reel.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "ovx_file_input.h"
#include "video/soft/sw_driver.h"

namespace {

constexpr int kPasses = 6;

// The input's last words, read as the numbers a game could pass (for the motions it makes).
i32 word_at(const uint8_t* data, size_t size, size_t k) {
  if (size < 4 * (k + 1)) return i32(k * 977 + 1);
  i32 w;
  std::memcpy(&w, data + size - 4 * (k + 1), 4);
  return w;
}

// An unload waits for flybacks; the frame timer is stopped here, so a thread stands in for it.
i32 unload_with_flybacks(int slot) {
  std::atomic<bool> stop{false};
  std::thread ticks([&stop] {
    while (!stop) {
      video::sw::sw_tick(0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const i32 r = ovx::_unloadmediafile(slot);
  stop = true;
  ticks.join();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OvxFileInput input(data, size);
  if (!input.ok()) return 0;
  base::set_log_sink([](std::string_view) {});
  emu::warn_log_set_path("/dev/null");
  frontend::set_frontend_port({.show_panic = [](const std::string&, const std::string&) {}});
  ovx::test_seams().driver_lookup = [](std::string_view) { return video::sw::sw_get_driver(); };
  frontend::set_command_line("game.ini SOFTWARE 1");
  if (ovx::_setvideomode(2, 0, 0) == 0) {
    video::sw::sw_stop_timer(0);
    ovx::res_init();
    ovx::test_seams().res_services = OvxFileInput::services();
    ovx::media::_registerplayers();
    // Loaded as a file the game loaded itself, so that it may be unloaded.
    const int slot = ovx::load_file_into_slot("zv5.ovx");
    ovx::scene_init_manual(128);
    char name[32];
    i32 transitions = 0;
    std::vector<i32> ids;
    ovx::MotionObj* file_motion = nullptr;
    for (i32 h = ovx::_getnextobject(-1, 9, name); h != -1 && !file_motion; h = ovx::_getnextobject(h, 9, name))
      file_motion = reinterpret_cast<ovx::MotionObj*>(ovx::_getobjecthandle(name, 9));
    i32 total = 0;
    ovx::MotionObj* made = ovx::_createmotion(word_at(data, size, 0), word_at(data, size, 1), word_at(data, size, 2),
                                              word_at(data, size, 3), 1 + (word_at(data, size, 4) & 0x3ff),
                                              1 + (word_at(data, size, 5) & 0x3f), 1, &total);
    for (int type : {1, 2, 4, 6, 7, 8, 13}) {
      for (i32 h = ovx::_getnextobject(-1, type, name); h != -1; h = ovx::_getnextobject(h, type, name)) {
        ovx::ResObj* o = ovx::_getobjecthandle(name, type);
        const i32 id = o ? ovx::_addscene(o, 5, 5, nullptr, nullptr, -1) : -1;
        if (id > 0 && type == 13) {
          ovx::_showreel(id, 3);
          ovx::_setreelstop(id, 1);
        }
        if (id > 0) ovx::_controlscene(id, ovx::kSceneStart);
        if (id > 0) ovx::_setsceneproperty(id, ovx::kPropFlips, -1);
        if (id > 0) {
          ids.push_back(id);
          ovx::_setscenemotion(id, file_motion, made);
          ovx::_setsceneproperty(id, ovx::kPropZoom, i32(ids.size() % 2 ? 20000 : 5000));
        }
        // Pictures also leave by a transition of every kind in turn, short enough to end here.
        if (id > 0 && type == 1) {
          const i32 t = ovx::_addtransition(reinterpret_cast<ovx::ImageObj*>(o), 5, 5, 1 + transitions % 8,
                                            transitions % 11 - 1, 1 + transitions % 60);
          if (t > 0) ovx::_controlscene(t, ovx::kSceneStartTransition);
          ++transitions;
        }
      }
    }
    u32 pass = 0;
    for (; pass < kPasses; ++pass) ovx::_scenepass(pass);
    // Held by a number of the input's (negative ones wait until changed) for two passes, then let go.
    for (i32 id : ids) ovx::_setsceneproperty(id, ovx::kPropHold, word_at(data, size, 6));
    for (int i = 0; i < 2; ++i, ++pass) ovx::_scenepass(pass);
    for (i32 id : ids) ovx::_setsceneproperty(id, ovx::kPropHold, 0);
    // Every scene here shows the file: its unload is refused, and the passes go on over live records.
    if (slot >= 0 && ovx::scenes_in_use() > 0 && unload_with_flybacks(slot) == 0) __builtin_trap();
    for (; pass < 2 * kPasses; ++pass) ovx::_scenepass(pass);
    for (i32 id = 1; id < ovx::kSceneSlots; ++id) ovx::_controlscene(id, ovx::kSceneRemove);
    if (ovx::scenes_in_use() != 0 || ovx::dm_items_in_use() != 1) __builtin_trap();
    if (made) ovx::_destroyobject(&made->head);
    if (slot >= 0 && unload_with_flybacks(slot) != 0) __builtin_trap();
    ovx::_scenepass(pass);
    ovx::scene_shutdown();
    ovx::res_shutdown();
    ovx::media::players_shutdown();
  }
  gos::gos_kill_all();
  ovx::video_shutdown();
  frontend::set_frontend_port({});
  base::set_log_sink(nullptr);
  return 0;
}
