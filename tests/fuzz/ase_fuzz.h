// One scene file of any content, in the given form, through the reader twice: with the recording
// handler set (names, transform blocks and their skipping, verbose and compact lists, faces with
// smoothing lists) and with the engine's handlers, which build a node tree, play the animation its
// file gives nodes, cameras and lights at times across the whole tick range, and free it with
// what it entered in the world. Meshes run their deformers at those times; the effects the file
// declares start and run.
//
// Then the loaded scene is used as a game uses it: the engine runs on the OpenGL driver (headless),
// the file is loaded through the "3d.api" table, and the input's last bytes are a script of table
// calls with live, null, stale and made-up handles and numbers at the ends of the range, whose
// callbacks (object, visibility, state, scene end, engine) run more of the script from inside the
// frame; the world is stepped by extreme frame times (negative, NaN, infinite, huge) with its clock
// otherwise stopped, so every run of an input takes the same course, and frames are drawn.
#pragma once

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "engine3d/anim_tracks.h"
#include "engine3d/api3d.h"
#include "engine3d/ase_loader.h"
#include "engine3d/camera.h"
#include "engine3d/handles.h"
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/runengine.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"
#include "fuzz_input.h"
#include "ovx/kernel/video.h"
#include "ovx/kernel/video_settings.h"
#include "ovx/scene/scene.h"
#include "ovx/test_seams.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "scene3d/ase_recorder.h"
#include "scene3d/scene_files.h"
#include "video/gl/ogl_driver.h"

namespace ase_fuzz {

// The animation the file gives each node, camera and light, evaluated across the tick range.
inline void evaluate_tracks(e3d::Node* root) {
  root->Walk(
      [](e3d::Node* n, void*) -> i32 {
        for (i32 t : {INT32_MIN, -160, 0, 1, 80, 4800, INT32_MAX}) {
          if (auto* tracks = dynamic_cast<e3d::NodeTracks*>(n->anim)) {
            if (tracks->transform) tracks->transform->Evaluate(n->local, t);
            float alpha = 1;
            if (tracks->visibility) tracks->visibility->Evaluate(&alpha, t);
          }
          if (auto* cam = dynamic_cast<e3d::Camera*>(n); cam && cam->settings_anim) cam->settings_anim->Apply(*cam, t);
          if (auto* light = dynamic_cast<e3d::Light*>(n); light && light->light_anim) light->light_anim->Apply(*light, t);
          if (e3d::Mesh* m = n->mesh) {
            if (m->deformer) m->deformer->Apply(*m, t);
            m->ApplyTime(t);
            if ((m->flags & e3d::mesh_flag::kChangedMask) && !(m->flags & e3d::mesh_flag::kNoArrays)) m->RefreshArrays();
          }
        }
        return 1;
      },
      nullptr);
}

// The engine's video mode, opened once for the process: the OpenGL driver with its frame timer
// stopped (the script draws the frames), and the scene system without its tasks.
inline bool engine_video() {
  static const bool open = [] {
    emu::reserve_emulated_memory();
    frontend::set_frontend_port({.show_panic = [](const std::string&, const std::string&) {}});
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::ogl::ogl_get_driver(); };
    ovx::setting_define("Video.3D.Textures16Bpp", 0);
    frontend::set_command_line("game.ini OPENGL 1");
    if (ovx::_setvideomode(2, 0, 0) != 0) return false;
    video::ogl::ogl_stop_timer(0);
    video::ogl::ogl_finish();
    // Closed again before the process's own records go: the driver's tasks must have ended by then.
    std::atexit([] {
      ovx::scene_shutdown();
      gos::gos_kill_all();
      ovx::video_shutdown();
      video::ogl::ogl_finish();
    });
    return ovx::scene_init_manual(256) == 0;
  }();
  return open;
}

// The script: its bytes, where it stands, and the handles it has met (0, made-up and stale ones
// among them).
struct Script {
  FuzzInput in{nullptr, 0};
  std::vector<u32> handles;
  u32 scratch = 0;  // 64 bytes of guest memory the script's pointers name
  std::vector<void*> texts;
  int depth = 0;
  int ops = 0;
};
inline Script& script() {
  static Script s;
  return s;
}

inline u32 call_slot(int slot, std::initializer_list<u32> words) {
  const emu::NativeEntry* e = emu::native_entry_at(guest::load<u32>(e3d::api3d_table() + 4 * u32(slot)));
  emu::NativeCall c;
  for (u32 w : words) c.word[c.count++] = w;
  return e->fn(c);
}

inline u32 guest_text(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(guest::heap_calloc(n));
  std::memcpy(p, s, n);
  script().texts.push_back(p);
  return guest::to_guest(p);
}

inline void run_ops(int count);

// A callback of the game that runs two more steps of the script, from inside the engine.
inline u32 callback_entry() {
  static const u32 address = [] {
    emu::NativeSignature s;
    s.result = emu::NativeResult::Int;
    s.count = 3;
    return emu::native_entry_register("fuzz script callback", s, [](emu::NativeCall&) -> u32 {
      Script& sc = script();
      if (sc.depth < 3) {
        ++sc.depth;
        run_ops(2);
        --sc.depth;
      }
      return 0;
    });
  }();
  return address;
}

// A number a game might pass: the ends of the range and their neighbours, or any word.
inline u32 number(FuzzInput& in) {
  static constexpr u32 kNumbers[] = {0, 1, u32(-1), 2, 10, 32, 33, 0x80000000u, 0x7FFFFFFFu, 0x40000000u,
                                     13421772, u32(-2), 100, 4800, 0x80000001u};
  const u8 b = in.byte();
  return b < 0xF0 ? kNumbers[b % std::size(kNumbers)] : in.word();
}

inline u32 handle(FuzzInput& in) {
  const std::vector<u32>& h = script().handles;
  return h[in.byte() % h.size()];
}

inline void keep(u32 h) {
  if (h && script().handles.size() < 64) script().handles.push_back(h);
}

inline u32 name(FuzzInput& in) {
  static constexpr const char* kNames[] = {"FX_Flame", "FX_Fireworks", "Box", "Camera01", "Command", "FlameSize",
                                           "Translation", "Status", "BlastRadius", "MoveToObjectPivot", "Type",
                                           "BlastZoneObject", "", "Omni01"};
  return guest_text(kNames[in.byte() % std::size(kNames)]);
}

// A frame time: the ordinary ones, and the ones time must not run backwards or past its range by.
inline float frame_time(FuzzInput& in) {
  static constexpr float kTimes[] = {1.0f / 30.0f, 0.0f, -1.0f / 30.0f, std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                     1e30f, 1e6f, 0.5f};
  return kTimes[in.byte() % std::size(kTimes)];
}

inline void step_world(float dt) {
  e3d::Lock3DGuard lock(0);
  e3d::World3D& w = e3d::world();
  w.clock_runs = true;
  w.Update(dt);
  w.clock_runs = false;
}

inline void run_ops(int count) {
  Script& sc = script();
  FuzzInput& in = sc.in;
  for (int k = 0; k < count && !in.empty() && sc.ops < 200; ++k, ++sc.ops) {
    const u32 p = sc.scratch;
    switch (in.byte() % 40) {
      case 0: call_slot(9, {handle(in)}); break;
      case 1: call_slot(10, {handle(in)}); break;
      case 2: call_slot(11, {handle(in)}); break;
      case 3: call_slot(12 + in.byte() % 2, {handle(in)}); break;
      case 4: call_slot(15, {handle(in), number(in), callback_entry(), number(in)}); break;
      case 5: call_slot(16, {handle(in), number(in), number(in), callback_entry(), number(in)}); break;
      case 6: keep(call_slot(19, {handle(in)})); break;
      case 7: keep(call_slot(20, {handle(in), name(in)})); break;
      case 8: call_slot(21 + in.byte() % 3, {handle(in)}); break;
      case 9: call_slot(24, {handle(in), number(in)}); break;
      case 10: call_slot(26 + in.byte() % 2, {handle(in), number(in), number(in)}); break;
      case 11: call_slot(28, {handle(in), callback_entry(), number(in)}); break;
      case 12: call_slot(29, {handle(in), callback_entry(), number(in)}); break;
      case 13: call_slot(30 + in.byte() % 2, {handle(in), p}); break;
      case 14: call_slot(33, {handle(in), number(in)}); break;
      case 15: keep(call_slot(43, {handle(in), name(in)})); break;
      case 16: call_slot(44, {handle(in)}); break;
      case 17: call_slot(45, {handle(in), name(in)}); break;
      case 18: call_slot(47, {handle(in), name(in), p, in.byte() % 32u}); break;
      case 19: call_slot(48, {handle(in), name(in), p, 4}); break;
      case 20: call_slot(55 + 2 * (in.byte() % 2), {handle(in), number(in)}); break;
      case 21: call_slot(59, {handle(in), number(in)}); break;
      case 22: call_slot(60, {handle(in)}); break;
      case 23: call_slot(61, {handle(in), std::bit_cast<u32>(frame_time(in))}); break;
      case 24: call_slot(64, {handle(in), callback_entry(), number(in)}); break;
      case 25: call_slot(66, {handle(in), number(in)}); break;
      case 26: call_slot(68, {handle(in), callback_entry(), number(in)}); break;
      case 27: call_slot(2, {callback_entry(), number(in)}); break;
      case 28: {
        static constexpr u32 kOptions[] = {101, 200, 201, 300};  // the clock (100) stays stopped
        call_slot(5, {kOptions[in.byte() % std::size(kOptions)], number(in)});
        break;
      }
      case 29: call_slot(8, {handle(in)}); break;
      case 30: keep(call_slot(18, {handle(in)})); break;
      case 31: call_slot(25, {handle(in)}); break;
      case 32: call_slot(41, {handle(in)}); break;
      case 33: call_slot(36, {handle(in)}); break;
      case 34: keep(call_slot(4, {name(in)})); break;
      case 35:  // numbers into the scratch the pointers name (matrices, parameter values)
        for (u32 i = 0; i < 16; ++i) guest::store<u32>(p + 4 * i, number(in));
        break;
      case 36: case 37: step_world(frame_time(in)); break;
      default:  // a frame drawn; the clock is stopped, so only the script's steps move time
        if (sc.depth == 0) ovx::_scenepass(u32(sc.ops));
        break;
    }
  }
}

// The loaded file through the table, used by the script; false when the engine cannot start here.
inline bool use_through_table(const uint8_t* data, size_t size, const char* path) {
  if (!engine_video()) return false;
  const int handles = e3d::handle_count();
  if (call_slot(0, {}) != 1) return false;
  call_slot(5, {100, 0});  // the clock stands still but for the script's steps
  Script& sc = script();
  sc.in = FuzzInput(size > 96 ? data + size - 96 : data, std::min<size_t>(size, 96));
  sc.scratch = guest::to_guest(guest::heap_calloc(64));
  sc.handles = {0, 0x7777, 0xFFFFFFFF};
  const u32 scene = call_slot(7, {guest_text(path)});
  keep(scene);
  if (e3d::Scene3D* s = e3d::scene_from_handle(scene)) {
    if (s->root) evaluate_tracks(s->root);
    call_slot(12, {scene});
    call_slot(9, {scene});
    for (int i = 0; i < 30; ++i) step_world(1.0f / 30.0f);  // the effects run for a second
    keep(call_slot(19, {scene}));
  }
  run_ops(200);
  call_slot(1, {});  // the scene, and the meshes, materials and textures the load entered in the world
  if (e3d::handle_count() != handles) __builtin_trap();  // a node, scene or deformer left behind
  guest::heap_free(guest::host_ptr(sc.scratch));
  for (void* t : sc.texts) guest::heap_free(t);
  sc = Script{};
  return true;
}

}  // namespace ase_fuzz

// The video mode opens before the first input: its threads have started by the first leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ase_fuzz::engine_video();
  return 0;
}

inline void fuzz_scene_file(const uint8_t* data, size_t size, scene3d::SceneFileForm form) {
  base::set_log_sink([](std::string_view) {});
  asetest::Recorder r;
  if (r.open_memory({data, data + size}, form, nullptr)) r.read_all();

  struct Memory final : scene3d::SceneFileOpener {
    const uint8_t* data;
    size_t size;
    bool open(std::string_view, std::vector<u8>* content, std::string*) override {
      content->assign(data, data + size);
      return true;
    }
  } files;
  files.data = data;
  files.size = size;
  const char* path = form == scene3d::SceneFileForm::Text ? "fuzz.ase" : "fuzz.bas";
  // Loaded as the world loads a scene: the effect walk makes and starts the effects it names.
  static scene3d::SceneFileOpener* g_files;
  g_files = &files;
  e3d::World3D& w = e3d::world();
  w.reader = [](const char* p, e3d::Scene3D* s) { return e3d::ase_load_scene(*g_files, p, s, nullptr); };
  if (!ase_fuzz::use_through_table(data, size, path)) {
    // No OpenGL here: the world alone, as the engine's start would leave it.
    w.Init();
    if (e3d::Scene3D* scene = w.LoadScene(path, -1)) {
      ase_fuzz::evaluate_tracks(scene->root);
      for (int i = 0; i < 30; ++i) scene->root->Update(1.0f / 30.0f);
    }
    w.Shutdown();
  }
  w.reader = nullptr;
  base::set_log_sink(nullptr);
}
