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
#include "control/run_records.h"
#include "platform/gos.h"
#include "base/guest_memory.h"
#include "platform/board.h"
#include "platform/keys_dsd.h"
#include "platform/pcw_drv.h"

namespace control {

// ---- Key and coin handlers ---------------------------------------------------------------------

namespace {
std::atomic<u32> g_button_map{0};
constexpr int kMaxButtonMapEntries = 256;  // a list without its end marker stops here
constexpr i32 kButtonMapEnd = -1;
constexpr i32 kButtonTableEnd = -100;
constexpr int kMaxButtonRows = 256;  // a table without its end marker stops here

// The game's answer to the button request, or 0 when it gives none.
u32 button_record() {
  const u32 record = acc_get_physical_button_ptr();
  return record == 0xFFFFFFFFu ? 0 : record;
}

// The game's physical button table (word 1 of its record); 0 when it has none or the record does
// not lie in game memory.
u32 button_table() {
  const u32 record = button_record();
  if (!record) return 0;
  try {
    return guest::load<u32>(record + u32(offsetof(physical_button_record, table)));
  } catch (const guest::GuestFault&) {
    return 0;
  }
}

// The first row of `table` that `match` accepts; null when none (or the table does not lie in game
// memory).
template <class Match>
const physical_button_row* find_button_row(u32 table, Match match) {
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

// Each entry of the installed map in order, until `each` answers true or the list ends.
template <class Each>
void each_map_entry(u32 list, Each each) {
  if (!list) return;
  try {
    for (int i = 0; i < kMaxButtonMapEntries; ++i) {
      const auto* e = guest::host_as<button_map_entry>(list + u32(sizeof(button_map_entry)) * u32(i));
      if (e->action_id == kButtonMapEnd || each(*e)) return;
    }
  } catch (const guest::GuestFault&) {
  }
}
}  // namespace

u32 enable_button_map(u32 list) { return g_button_map.exchange(list); }

i32 button_map_flags(i32 action_id) {
  u32 list = g_button_map.load();
  if (!list) return -1;
  i32 flags = 0;
  each_map_entry(list, [&](const button_map_entry& e) {
    if (e.action_id != action_id) return false;
    flags = e.flags;
    return true;
  });
  return flags;
}

namespace {
constexpr int kSilentSwitch = 3;

constexpr i32 kPressEdge = 1, kReleaseEdge = 2;

// The action a newer game hears for driver key `key` on `edge`: the map's entries in order, and for
// each the physical rows in order; the first entry that enables the edge and whose action a row of
// that key carries. A key that carries several actions is heard as the one the map enables first.
// -1 when no map is installed or none matches.
i32 mapped_action(int key, i32 edge) {
  const u32 list = g_button_map.load();
  if (!list) return -1;
  const u32 table = button_table();
  i32 action = -1;
  each_map_entry(list, [&](const button_map_entry& e) {
    if (!(e.flags & edge)) return false;
    const auto on_key = [&](const physical_button_row& r) { return r.action_id == e.action_id && r.driver_id == key; };
    if (!find_button_row(table, on_key)) return false;
    action = e.action_id;
    return true;
  });
  return action;
}

// A newer game hears only the edges its button map enables, under its own action ids; every other
// game hears every key under the driver's number.
void key_edge(int key, i32 edge) {
  pid_note_activity();
  if (new_game_interface()) {
    key = mapped_action(key, edge);
    if (key == -1) return;
  }
  msg_send(msg_get_mmc_port(), PLAYER_KEY_MTYPE, key, edge == kPressEdge ? 1 : 0);
}
void key_down(int key) {
  // An older game's autoplay ends at any key or switch (this machine never allows it to start).
  if (!new_game_interface()) check_autoplay_key(key);
  key_edge(key, kPressEdge);
}
void key_up(int key) { key_edge(key, kReleaseEdge); }
void switch_on(int sw) {
  if (!new_game_interface()) check_autoplay_key(sw);
  pid_note_activity();
  if (sw != kSilentSwitch) msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, sw, 1);
}
void switch_off(int sw) {
  pid_note_activity();
  if (sw != kSilentSwitch) msg_send(msg_get_mmc_port(), OPERATOR_KEY_MTYPE, sw, 0);
}
const platform::keys_callbacks key_handler_table = {key_down, key_up, switch_on, switch_off};
}  // namespace

void mmc_install_key_handlers() {
  gos::gos_control(gos::DEV_KEYS, 0, reinterpret_cast<intptr_t>(&key_handler_table), 0);
}

void mmc_press_key(int key) { key_handler_table.key_down(key); }
void mmc_release_key(int key) { key_handler_table.key_up(key); }

// ---- Machine screens' calls (menus, help, player information come with the screens) -----------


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

i32 get_driver_id(i32 action_id) {
  const physical_button_row* row =
      find_button_row(button_table(), [&](const physical_button_row& r) { return r.action_id == action_id; });
  return row ? row->driver_id : -1;
}

i32 get_action_id(i32 driver_id) {
  const physical_button_row* row =
      find_button_row(button_table(), [&](const physical_button_row& r) { return r.driver_id == driver_id; });
  return row ? row->action_id : -1;
}

std::optional<u32> audit_button_map() {
  const u32 record = button_record();
  if (!record) return std::nullopt;
  try {
    return guest::load<u32>(record + u32(offsetof(physical_button_record, audit_map)));
  } catch (const guest::GuestFault&) {
    return std::nullopt;
  }
}

std::optional<std::string> deck_key_text(int button) {
  if (!game().has(GameFn::get_key_text)) return std::nullopt;
  i32 key = new_game_interface() ? get_action_id(button) : button;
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

int help_scr_allowed() { return static_cast<int>(game_call_or(0, GameFn::help_scr_is_allowed)); }

int find_base_values(u32 token_value) {
  constexpr int kMaxTokenValues = 64;
  for (int i = 0; i < kMaxTokenValues; ++i) {
    u32 v = game_call_or(0xFFFFFFFFu, GameFn::get_token_credit, 0, 0, static_cast<u32>(i));
    if (v == 0xFFFFFFFFu) break;
    if (v == token_value) return i;
  }
  return 0;
}

base::RunRecord button_map_run_record() { return base::run_record<g_button_map>("control: button map"); }

}  // namespace control
