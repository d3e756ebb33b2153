// A machine as the operator leaves it after setting it up and putting credit in: the static RAM
// and EEPROM images the sample-game tests write into their machine folder, and the deck's inputs.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "control/control.h"
#include "platform/frontend_services.h"
#include "platform/keys_dsd.h"
#include "platform/sys_util.h"
#include "platform_drivers/wait.h"

namespace sample_machine {

constexpr u32 kStartCredit = 1000;
constexpr int kKeysGroup = 4, kKeysByte = 2;
constexpr int kDoorGroup = 6, kSwitchByte = 2, kDoorByte = 0;
constexpr u8 kDoorsAtRest = 0xC0;
constexpr u8 kKey0 = 0x80;

// Where the game's reels are on its screen (games/sample/res: make_art.py and manifest.json), and
// the colours of its five symbols' tiles, whose corners nothing else covers.
constexpr int kReelX[3] = {140, 270, 400}, kReelY = 120, kSymbolH = 80;
constexpr u32 kTile[5] = {0xFAEBC8, 0xD7EBFA, 0xEBDEFA, 0xDEF8DE, 0xFADEDE};

// The layout signature, the memory marked initialised, a balanced credit and a seeded generator.
inline std::vector<u32> prepared_sram() {
  return control::prepared_static_ram(kStartCredit, control::rng_record{12345, 10, 7});
}

// Options as the operator menus store them: the default record, stamped and with its CRC.
inline std::vector<u8> prepared_eeprom() {
  control::options_block block{};
  block.id_b = u32(platform::pcw_options_id_b()) & 0xFFFF;
  block.id_a = u32(platform::pcw_options_id_a()) & 0xFFFF;
  block.record = control::default_machine_options();
  block.crc = platform::sys_crc16_block(reinterpret_cast<const u8*>(&block), sizeof block, 0);
  std::vector<u8> bytes(platform::kEepromSize, 0);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// The operator's key switches off (active low) and the doors closed, as the deck leaves them.
inline void deck_at_rest() {
  frontend::iom_set_input(kDoorGroup, kSwitchByte, 0xFF);
  frontend::iom_set_input(kDoorGroup, kDoorByte, kDoorsAtRest);
}

// The key word as the key task last reported it, in the deck's byte (its upper half).
inline u8 keys_reported_on_deck() { return u8(platform::keys_reported() >> 8); }

// The deck's player buttons let go, and held up until the key task has seen them up. The task polls
// every 50 ms, but on a loaded machine its next poll can come long after: a button let go and
// pressed again before it is no new press.
inline bool release_keys() {
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  return wait_until([] { return keys_reported_on_deck() == 0; });
}

// A press of deck buttons `keys`: held until the key task has reported them down and the machine
// has `answered`, then let go as release_keys does. A press and release between two of the task's
// polls would be no press at all, and an answer can be a change that was coming anyway. False when
// the task did not see the press or no answer came.
inline bool press_keys(u8 keys, const std::function<bool()>& answered) {
  frontend::iom_set_input(kKeysGroup, kKeysByte, keys);
  const bool ok = wait_until([keys] { return (keys_reported_on_deck() & keys) == keys; }) && wait_until(answered);
  return release_keys() && ok;
}

}  // namespace sample_machine
