// The neighbouring modules that this core starts or calls, built only as far as the core needs them:
// the lamp device, the key and coin handlers, and the machine screens' calls. Each is marked where it stops short of the full module.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "control/control_private.h"
#include "control/game_api.h"
#include "platform/gos.h"
#include "base/guest_memory.h"
#include "platform/board.h"
#include "platform/keys_dsd.h"
#include "platform/pcw_drv.h"

namespace control {

// ---- Lamps (device 13): accepts its controls and remembers each group's last state -------------

int omm_lamp_test_flag = 0;
int omm_button_test_flag = 0;
void omm_clear_button_test_flag() { omm_button_test_flag = 0; }
void omm_clear_lamp_test_flag() { omm_lamp_test_flag = 0; }

namespace {
constexpr int kLampGroups = 8;
std::atomic<int> g_lamp_group_state[kLampGroups];

int lamps_control(gos::gos_device*, intptr_t code, intptr_t group, intptr_t) {
  if (code >= 0 && code <= 3) {
    if (group >= 0 && group < kLampGroups) g_lamp_group_state[group] = static_cast<int>(code);
    return 1;
  }
  return 1;
}
}  // namespace

void lamps_register_driver() {
  for (auto& s : g_lamp_group_state) s = 1;
  gos::gos_device row = gos::gos_default_row(gos::DEV_LAMPS);
  row.control = lamps_control;
  gos::gos_register_device(row);
}

int lamps_group_state(int group) { return group >= 0 && group < kLampGroups ? g_lamp_group_state[group].load() : -1; }

int ind_output_lamp(const lamp_row* table, i32 row, i32 state) {
  if (!table || row < 0 || (state != 0 && state != 1)) return 1;
  const lamp_row& r = table[row];
  if (state == 0) platform::sys_clear_output(r.group, r.byte, static_cast<int>(r.mask));
  else platform::sys_set_output(r.group, r.byte, static_cast<int>(r.mask));
  return 1;
}

// ---- Key and coin handlers ---------------------------------------------------------------------

namespace {
constexpr int kSilentSwitch = 3;

void key_down(int key) { msg_send(msg_get_mmc_port(), PLAYER_KEY_MTYPE, key, 1); }
void key_up(int key) { msg_send(msg_get_mmc_port(), PLAYER_KEY_MTYPE, key, 0); }
void switch_on(int sw) {
  if (sw != kSilentSwitch) msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, sw, 1);
}
void switch_off(int sw) {
  if (sw != kSilentSwitch) msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, sw, 0);
}
const platform::keys_callbacks key_handler_table = {key_down, key_up, switch_on, switch_off};
}  // namespace

void mmc_install_key_handlers() { platform::keys_set_callbacks(&key_handler_table); }

void mmc_press_key(int key) { key_handler_table.key_down(key); }
void mmc_release_key(int key) { key_handler_table.key_up(key); }

void coin_in_handler() {
  u32 token = acc_get_cents_per_token();
  {
    CriticalRegion region;
    acc_increment_meter(M_CASH_IN, token);
    acc_increment_meter(M_CREDIT, token);
  }
  msg_send(msg_get_mmc_port(), COIN_MTYPE, 0, 0);
}

void mmc_install_coin_handlers() { platform::pcw_set_coin_in_handler(coin_in_handler); }
void mmc_install_hopper_handlers() {}

// ---- Machine screens' calls (menus, help, player information come with the screens) -----------

void omm_select_menu_tables() {}
void omm_init_option_lists() {}

void omm_init_cash_reset_time() {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(78, &v);
  if (v == 0) acc_write_meter(78, rtc_seconds());
}

void omm_init_periodic_reset_time() {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(77, &v);
  if (v == 0) acc_write_meter(77, rtc_seconds());
}

namespace {

constexpr i32 kButtonTableEnd = -100;
constexpr int kMaxButtonRows = 256;  // a table without its end marker stops here

// The first row of the game's physical button table that `match` accepts; null when none (or the
// table does not lie in game memory).
template <class Match>
const physical_button_row* find_button_row(Match match) {
  u32 table = acc_get_physical_button_ptr();
  if (!table) return nullptr;
  try {
    for (int i = 0; i < kMaxButtonRows; ++i) {
      const auto* row = guest::host_as<physical_button_row>(table + u32(sizeof(physical_button_row)) * u32(i));
      if (row->action_id == kButtonTableEnd) return nullptr;
      if (match(*row)) return row;
    }
  } catch (const guest::GuestFault&) {
  }
  return nullptr;
}

}  // namespace

i32 get_driver_id(i32 action_id) {
  const physical_button_row* row = find_button_row([&](const physical_button_row& r) { return r.action_id == action_id; });
  return row ? row->driver_id : -1;
}

i32 get_action_id(i32 driver_id) {
  const physical_button_row* row = find_button_row([&](const physical_button_row& r) { return r.driver_id == driver_id; });
  return row ? row->action_id : -1;
}

std::optional<std::string> deck_key_text(int button) {
  if (!game().has(GameFn::get_key_text)) return std::nullopt;
  i32 key = new_game_interface ? get_action_id(button) : button;
  std::string text = game().key_text(static_cast<u32>(key));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::pair<std::string, int>> deck_secondary_key(int key) {
  if (!game().has(GameFn::get_key_text) || !game().has(GameFn::kTog) || !game().has(GameFn::gTok)) return std::nullopt;
  std::string text = game().key_text(static_cast<u32>(key));
  u32 button = game().call(GameFn::gTok, game().call(GameFn::kTog, static_cast<u32>(key)));
  return std::make_pair(text, static_cast<int>(button));
}

// The note module keeps its built-in denomination table; nothing to choose until it exists.
void bac_init_note_table() {}

int help_scr_allowed() { return static_cast<int>(game_call_or(0, GameFn::help_scr_is_allowed)); }
// The help screens are not built: help stays closed.
int help_scr_control(int) { return -1; }
void pid_init() {}

int find_base_values(u32 token_value) {
  constexpr int kMaxTokenValues = 64;
  for (int i = 0; i < kMaxTokenValues; ++i) {
    u32 v = game_call_or(0xFFFFFFFFu, GameFn::get_token_credit, 0, 0, static_cast<u32>(i));
    if (v == 0xFFFFFFFFu) break;
    if (v == token_value) return i;
  }
  return 0;
}

}  // namespace control
