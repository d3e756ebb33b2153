// Control start-up: brings machine control up once per run on its own task, then hands over to the
// machine monitor. Also the two small system calls of the start-up module, the out-of-memory
// handler, and what the machine's start and stop ask of control.
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/guest_copy.h"
#include "base/guest_memory.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "ovx/kernel/prop.h"
#include "ovx/res/version.h"
#include "platform/gos.h"
#include "platform/gos_start.h"

namespace control {

namespace {

// What start-up learns of the game, before any of control's tasks runs (the screens' tests switch
// the interface while the message line's task reads it).
struct Startup {
  std::atomic<int> new_game_interface{0};
  // The language's symbols handed to the game when the library has none.
  guest::RunCopy texts[3];
};
Startup g_startup;

void release_texts() {
  for (guest::RunCopy& text : g_startup.texts) text.release();
}

constexpr u32 kInterfaceRequest = 25;
constexpr int kStartupLampGroup = 6;
constexpr int kLampOn = 0, kLampOff = 1;

void set_clock() {
  std::tm calendar{};
  gos::gos_read(gos::DEV_RTC, reinterpret_cast<intptr_t>(&calendar), 0);
  std::time_t seconds = std::mktime(&calendar);
  gos::gos_control(gos::DEV_RTC, 1, static_cast<intptr_t>(seconds), 0);
}

}  // namespace

int new_game_interface() { return g_startup.new_game_interface; }
void set_new_game_interface(int newer) { g_startup.new_game_interface = newer; }

void control_out_of_memory(int kind) {
  const char* text = "Control: Unknown out of memory condition.";
  if (kind == gos::kNoMemSystem) text = "Control: Out of system memory";
  else if (kind == gos::kNoMemVideoBottom) text = "Control: Out of video memory for bottom screen.";
  else if (kind == gos::kNoMemVideoTop) text = "Control: Out of video memory for top screen.";
  gos::gos_panic(0, text);
}

u32 get_sys_time_glb() {
  return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

const char* get_language_specific(int code) {
  // The selected language's symbols; the default language's when the library has none loaded.
  if (code >= 1 && code <= 3) {
    const char* text = ovx::_getcurrencystring(code);
    if (text && guest::is_guest_pointer(text)) return text;
  }
  static constexpr char kTexts[3][2] = {"$", ",", "."};
  if (code < 1 || code > 3) return nullptr;
  return static_cast<const char*>(g_startup.texts[code - 1].get(kTexts[code - 1], sizeof kTexts[0]));
}

void control_startup() {
  set_new_game_interface(game().has(GameFn::Get_Data_From_Game_sys2game) &&
                         game().data_request(kInterfaceRequest, nullptr, nullptr) != 0xFFFFFFFFu);
  msg_create_pool();
  msg_create_ports();
  set_clock();
  acc_create_critical_region();
  door_restore_security_code();
  machine_options* options = acc_start_self_audit();
  omm_set_lamp_test_flag(1);
  gos::gos_control(gos::DEV_LAMPS, kLampOn, kStartupLampGroup, 0);
  message_line_start();
  if (gos::gos_control(gos::DEV_SRAM, kSramStatus, 0, 0) == -1) ovx::_setlanguage(0xFFFFFFFFu, 0);
  else ovx::_setlanguage(static_cast<u32>(options->language_code), options->language_index);
  ovx::_initvideoproperties();
  game_call(GameFn::video_game_setup);
  if (new_game_interface()) game_call(GameFn::on_powerup_game_log);
  flt_create_access();
  top_screen_start();
  com_start();
  omm_init_option_lists();
  omm_select_menu_tables();
  omm_init_periodic_reset_time();
  omm_init_cash_reset_time();
  if (new_game_interface()) {
    game_call(GameFn::on_powerup_game_init);
  } else {
    game_call(GameFn::api_init_increment_rate);
    game_call(GameFn::gam_init);
  }
  acc_apply_machine_options(options);
  if (gos::gos_control(gos::DEV_NOTE, 0, 0, 0) == 1) bac_init_note_table();
  gos::gos_control(gos::DEV_LAMPS, kLampOff, kStartupLampGroup, 0);
  omm_set_lamp_test_flag(0);
  sap_start();
  mmc_start_monitor();
  com_signal_start();
}

void control_install() {
  install_syscalls();
  flt_install_syscalls();
  lamps_register_driver();
}

void control_shutdown() {
  // The tasks are gone; the host link's buffers go back while its ports still exist.
  host_shutdown();
  enable_button_map(0);  // the game's list lived in the game's memory
}

platform::DeckKeyTexts deck_key_texts() {
  platform::DeckKeyTexts keys;
  for (int n = 0; n < frontend::kPlayerButtons; ++n) keys.button[n] = deck_key_text(n);
  for (int i = 0; i < platform::kSecondaryKeys; ++i) keys.secondary[i] = deck_secondary_key(platform::kFirstSecondaryKey + i);
  return keys;
}

base::RunRecord startup_run_record() { return base::run_record<g_startup, release_texts>("control: start-up"); }

base::RunRecords control_run_records() {
  return {msg_run_record(), acc_tasks_run_record(), acc_options_run_record(), gamelog_reader_run_record(), gamelog_snapshots_run_record(), gmc_run_record(), monitor_run_record(), startup_run_record(), button_map_run_record(), autoplay_run_record(), mlh_run_record(), flt_run_record(), accept_run_record(), door_run_record(), jackpot_run_record(), link_run_record(), datalink_run_record(), host_application_run_record(), services_run_record(), lamps_run_record(), divert_run_record(), note_acceptor_run_record(), collect_run_record(), screens_port_run_record(), jlc_copy_run_record()};
}

}  // namespace control
