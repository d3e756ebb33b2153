// OVX rows with a game callback or format arguments: unpacked here, served by the OVX library.
#include <cstdio>
#include <mutex>

#include "emu/bridge_private.h"
#include "emu/callbacks.h"
#include "emu/ovx_rows.h"
#include "emu/syscall_private.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

constexpr int kCreateStringFormatWords = 4;

std::mutex g_mutex;
OvxRowNatives g_natives;

// Returns a copy, so a handler calls its native with the mutex already released; a native that
// installs natives in turn does not deadlock.
OvxRowNatives natives() {
  std::lock_guard lock(g_mutex);
  return g_natives;
}

u32 not_available(const char* name) {
  warn_log_once(name, std::string("system call ") + name + " is not available yet");
  return 0;
}

}  // namespace

// Replaces the whole set at once: a member left null puts its row back to the warning and the
// answer 0.
void install_ovx_row_natives(const OvxRowNatives& n) {
  std::lock_guard lock(g_mutex);
  g_natives = n;
}

u32 sc_loadmediafile(Sh4Context* ctx) {
  auto native = natives().load_media_file;
  // Checked first, so that no callback is registered for a row that nothing serves.
  if (!native) return not_available("_loadmediafile");
  std::string name = guest::read_string(get_ptr_param(ctx, 4), 4096);
  GameCallbackThunk done = register_game_callback("loadmediafile", get_reg_param(ctx, 5));
  return u32(native(name.c_str(), done, get_reg_param(ctx, 6)));
}

u32 sc_setsceneevent(Sh4Context* ctx) {
  auto native = natives().set_scene_event;
  if (!native) return not_available("_setsceneevent");
  i32 scene = static_cast<i32>(get_reg_param(ctx, 4));
  char name[32];
  // The scene number goes into the name, so scene 3 registers as "sceneevent 3". The longest text,
  // for -2147483648, takes 22 characters and a terminator, within the 32 bytes.
  std::snprintf(name, sizeof name, "sceneevent %d", scene);
  GameCallbackThunk event = register_game_callback(name, get_reg_param(ctx, 5));
  return u32(native(scene, event, get_reg_param(ctx, 6)));
}

u32 sc_attachflybackhandler(Sh4Context* ctx) {
  auto native = natives().attach_flyback_handler;
  if (!native) return not_available("_attachflybackhandler");
  return u32(native(register_game_callback("flyback", get_reg_param(ctx, 4))));
}

u32 sc_createstring(Sh4Context* ctx) {
  auto native = natives().create_string;
  if (!native) return not_available("_createstring");
  u32 words[kCreateStringFormatWords];
  // Stack words 0 and 1 are the fifth and sixth fixed parameters, after R4 to R7, so the format's
  // values begin at word 2.
  read_variadic_words(ctx, 2, words, kCreateStringFormatWords);
  return native(get_ptr_param(ctx, 4), get_reg_param(ctx, 5), get_reg_param(ctx, 6), get_reg_param(ctx, 7),
                get_stack_param(ctx, 0), get_stack_ptr_param(ctx, 1), words, kCreateStringFormatWords);
}

}  // namespace emu
