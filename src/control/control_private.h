// What the machine-control modules share among themselves.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include "base/types.h"
#include "control/control.h"

namespace control {

// The GOS panic with a module path and a fixed text (never a format).
void control_panic(const char* module, int line, const char* text);

// Static-RAM device access. Word reads and writes go through the device's read and write entries,
// blocks through its block controls; buffers that are not guest memory are staged through the
// guest heap, as the device only takes guest addresses inside a block record.
int sram_read_word(i32 word, u32* out);
int sram_write_word(i32 word, u32 value);
int sram_block(int code, i32 first, u32* words, i32 count);
constexpr int kSramBlockRead = 0, kSramBlockWrite = 1, kSramPairRead = 2, kSramPairWrite = 3,
              kSramClear = 5, kSramThreeWay = 6, kSramStatus = 8, kSramCheckRange = 12;
bool sram_failed();

// The critical-region assertion of every meter and log routine.
void acc_assert_critical_region();

// Clock seconds from the real-time-clock device.
u32 rtc_seconds();

// Game mode from the game (normal play when it has no such function).
u32 gmc_game_mode();

// A sound of the game's resources played once as a scene of its own (the alarm, the coin-in
// chime). `ended` becomes its end event, called with the scene's id; `properties` are {property,
// value} pairs set before it starts; `slot` names the scene from before it starts. The scene's id,
// or -1 when the game has no such sound or the scene system has no room.
i32 start_sound_scene(const char* name, std::atomic<i32>& slot, u32 (*ended)(u32, u32, u32, u32),
                      std::initializer_list<std::pair<i32, i32>> properties = {});
// For a sound scene's end event: removes scene `id`, and clears `slot` when it still names it
// (a newer scene of the same kind keeps its own).
void end_sound_scene(std::atomic<i32>& slot, u32 id);

// ---- Neighbouring modules built only as far as this core needs them (neighbours.cpp) ------------

// Faults: the set of active faults and the hand-over of fault messages.
void flt_process_message(const msg_record& message);
void flt_create_access();
void flt_power_up();
// The lockup loop: hands the message to the fault module and returns when the lockup has cleared.
void flt_lockup_loop(const msg_record& message);
void flt_clear_all();  // tests and memory reset
void flt_set_active(int fault, bool active);
void mmc_clear_excessive_pending();

void message_line_start();

// Lamps (device 13): group states for the start-up and monitor.
void lamps_register_driver();
int lamps_group_state(int group);
// Set while the operator's lamp or button test runs (the lamps then ignore the machine).
int omm_lamp_test_flag();
int omm_button_test_flag();
void omm_set_lamp_test_flag(int value);
void omm_set_button_test_flag(int value);
void omm_clear_button_test_flag();
void omm_clear_lamp_test_flag();

// The screens' entries (control/screens_port.h) under the names control calls them by.
void omm_select_menu_tables();
void omm_init_option_lists();
void omm_init_cash_reset_time();
void omm_init_periodic_reset_time();
int help_scr_allowed();
int help_scr_control(int code);
// The game's help pages as help last counted them (0 without help): the help key's lamp is lit
// while there are some.
int help_page_count();
// True while a collect is being paid out.
bool col_collect_running();
// The player information display (no-ops without the machine screens).
void pid_init();
bool pid_enabled();
bool pid_is_open();
bool pid_check_key(const msg_record& m);
void pid_key_handler(const msg_record& m);
void pid_close(int re_enable);
u32 pid_note_activity();
void pid_check_session_timeout();
u32 pid_session_tick();
void opt_install_device_drivers(const machine_options* record);
void opt_check_driver_masks();
// Shuts down and removes the six peripheral drivers (before the options' drivers are installed).
void opt_remove_device_drivers();
// The default record written and its drivers installed: a machine without operator screens.
void opt_write_default_options();
int find_base_values(u32 token_value);

// Reserve, attract, autoplay, host comms, top screen: start-up and idle hooks.
int attract_control(int code);
void com_start();
void com_signal_start();
void top_screen_start();

// The devices started and control's pool, ports and critical region made, without start-up or the
// monitor (tests and benchmarks on a machine folder).
void start_devices_and_records();
// The note acceptor's denomination table at start-up (the built-in one until the note module exists).
void bac_init_note_table();

// Coin-in from the deck's coin button.
void coin_in_handler();

}  // namespace control
