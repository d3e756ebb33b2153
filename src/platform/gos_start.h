// Platform start-up and shut-down, the shut-down flag, the sequence counter and the deck labels.
// What lies above the platform (the game image, machine control, the game's key texts) is reached
// through hooks that the layer above installs, so the platform stays at the bottom of the build.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/types.h"

namespace platform {

struct PlatformHooks {
  // Makes sure the game's RAM window exists (get_game_image).
  std::function<void()> game_image;
  // The control start-up body, run on the task "ge_start".
  std::function<void()> control_startup;
  // Writes default machine options into a blank EEPROM.
  std::function<void()> create_default_options;
  // The game's key text for player button n (0-15); nullopt when the game has none.
  std::function<std::optional<std::string>(int button)> key_text;
  // The text of secondary key k (17-32) and the button (0-15, else none) it belongs to.
  std::function<std::optional<std::pair<std::string, int>>(int key)> secondary_key;
  // Releases the emulated memory (the last step of shut-down).
  std::function<void()> release_emulated_memory;
  // Publishes the tracked-memory counters as performance variables (after the device inits).
  std::function<void()> publish_memory_counters;
  // Resets the library layers' records once every task has ended, before tracked memory is freed.
  std::function<void()> library_shutdown;
};
void gos_set_platform_hooks(PlatformHooks hooks);

constexpr int kGeStartStack = 24576;
constexpr int kStartPollMs = 100;
constexpr int kStartSettleMs = 2000;

// Brings the platform up; "" on success, else the error text. `settle_ms` is the wait after
// control start-up (two seconds on a machine; tests pass less).
std::string GosInit(const char* ini_file, const char* driver_name, int settle_ms = kStartSettleMs);
void GosTerimate();
int GosIsTerminating();
bool GosIsStarted();
u32 sys_next_sequence();

// Fills the 16 deck labels from the game's key texts and asks the front end to show them.
void pcw_make_deck_labels();
// One key text cleaned for a caption (exposed for tests).
std::string deck_label_text(std::string text, bool space_after_dot);

}  // namespace platform
