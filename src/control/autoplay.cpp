// The autoplay record of older games: whether autoplay runs, its tune and the key it saved. This
// system never allows autoplay, so every key offered to check_autoplay_key switches it off; the
// record still answers the game's calls and is switched off where a game or a recovery starts over.
#include <mutex>

#include "control/control_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr u32 kAutoplayKeyToken = 1022;
constexpr int kLampOff = 1, kPlayerKeyLamps = 3;

struct Autoplay {
  std::mutex mutex;
  i32 active = 0;
  i32 tune = 0;
  i32 old_key = -1;
};
Autoplay g_autoplay;

i32 read(i32 Autoplay::*field) {
  std::lock_guard lock(g_autoplay.mutex);
  return g_autoplay.*field;
}
void write(i32 Autoplay::*field, i32 value) {
  std::lock_guard lock(g_autoplay.mutex);
  g_autoplay.*field = value;
}

}  // namespace

void initialize_autoplay_record() {
  std::lock_guard lock(g_autoplay.mutex);
  g_autoplay.active = 0;
  g_autoplay.tune = 0;
  g_autoplay.old_key = -1;
}

i32 get_autoplay_tune() { return read(&Autoplay::tune); }
void set_autoplay_tune(i32 tune) { write(&Autoplay::tune, tune); }
i32 get_autoplay_active() { return read(&Autoplay::active); }

void set_autoplay_active(i32 active) {
  i32 was;
  {
    std::lock_guard lock(g_autoplay.mutex);
    was = g_autoplay.active;
    g_autoplay.active = active;
  }
  if (active == 0 && was != 0) {
    game_call(GameFn::remove_autoplay_message);
    u32 lamp = game_call(GameFn::gTok, kAutoplayKeyToken);
    gos::gos_control(gos::DEV_LAMPS, kLampOff, kPlayerKeyLamps, static_cast<intptr_t>(static_cast<i32>(lamp)));
  }
}

i32 get_autoplay_old_key() { return read(&Autoplay::old_key); }
void set_autoplay_old_key(i32 key) { write(&Autoplay::old_key, key); }

void check_autoplay_key(int) { set_autoplay_active(0); }

base::RunRecord autoplay_run_record() { return base::run_record<g_autoplay>("control: autoplay"); }

}  // namespace control
