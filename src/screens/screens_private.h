// What the operator screens of this folder share.
#pragma once

#include <string>

#include "base/run_record.h"
#include "base/types.h"
#include "control/control.h"
#include "screens/omm_grid.h"

namespace ovx {
struct ResObj;
}

namespace screens {

// The visibility words of the menus' prompt lines and of their "- Turn off to exit" lines.
extern i32 g_prompt_visible;
extern i32 g_exit_line_visible;

// The next key token (the system call get_key): keys through the game's kToo, every other
// message to machine control.
i32 get_key();
// Set while the default-options sequence runs: get_key answers exit at once.
void omm_set_force_exit(bool on);

constexpr bool leaves(i32 token) { return token == kExit || token == kAuditOff; }

// The screen of a menu item that this machine does not offer: the item's name, a notice and the
// return and exit lines, until exit or the audit key off.
i32 not_available_screen(const char* title, const char* notice = "This screen is not available", i32 title_at = at(2, 30));
// A screen of prompt lines alone, drawn until exit or the audit key off.
i32 prompt_screen(std::span<const PromptLine> prompt);

// Reads meter m inside the critical region (0 when it cannot be read).
u32 meter(i32 m);

// Meters shown as "N/A": occurrence meters 24-27 beyond the game's jackpot levels; money in and
// out (17, 18) while the CCCE option is off, and miscellaneous accrual (29) always.
bool occurrence_na(i32 m);
bool money_na(i32 m);

// The last game is complete (the game's log says so on the newer interface).
bool last_game_complete();

// Clock seconds now, as the screens stamp resets.
u32 clock_now();
// A clock time as the audit screens show it (24 characters at most).
std::string audit_time(u32 seconds);

// A text of the game's at `address` (at most `max_length` characters), "" when it cannot be read.
std::string game_text(u32 address, size_t max_length = 256);

// Word `index` of a game record at `address` (0 when it cannot be read).
u32 game_word(u32 address, u32 index);

// A machine message straight from the monitor's port (-1 mtype on failure).
control::msg_record receive();

// The meter screens and log viewers (omm_meters.cpp, omm_logs.cpp).
i32 omm_jurisdictional_meters_main();
i32 omm_periodic_meters_main();
i32 omm_cash_information_main();
i32 omm_collect_statistics_main();
i32 omm_gamble_statistics_main();
i32 omm_game_type_statistics_main();
i32 omm_game_rules_statistics_main();
i32 omm_current_lockup_main();
i32 omm_diagnostic_meters_main();
i32 omm_error_log_main();
i32 omm_panic_log_main();
i32 omm_printer_log_main();
i32 omm_alert_log_main();
i32 omm_accepted_tickets_main();
i32 omm_rejected_tickets_main();
i32 omm_note_log_main();
i32 omm_doors_log_main();
i32 omm_power_log_main();
i32 omm_general_log_main();
i32 omm_master_log_main();
std::string omm_get_jm_data(i32 meter);

// The setup screens (opt_*.cpp).
i32 opt_machine_options_main();
i32 opt_collect_options_main();
i32 opt_real_time_clock_main();
i32 opt_attract_mode_main();
i32 opt_hopper_refill_main();
i32 opt_power_save_main();
// "4.6 Sound Effects Test" (the volume goes back on leaving) and "5.4 Sound System Setup" (it is kept).
i32 opt_sound_test_main();
i32 opt_sound_setup_main();
// One sound of the game played at a time: a new one, or the player's end, stops the last.
class SoundPlayer {
 public:
  SoundPlayer() = default;
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;
  ~SoundPlayer();
  bool play(ovx::ResObj* sound);  // false when it cannot be started
  bool playing() const;           // started and its end not yet reported
  void stop();
  // The run that played it has ended and its scenes went with it: nothing is left to stop.
  void forget();
  bool forgotten() const { return scene_ == 0 && serial_ == 0; }
 private:
  i32 scene_ = 0;
  u32 serial_ = 0;
};
// The game's sound `name` played once, cutting short the last one played this way.
void play_sound_once(const char* name);
// The machine options' language and note acceptance sub-screens.
i32 opt_language_main();
i32 opt_note_acceptance_main();
// "GAME SPECIFIC OPTIONS" of a game of the older interface: lines, bets, variation and gamble.
i32 opt_game_specific_main();
// The on-screen keyboard (over the operator screen while an operator text is typed).
constexpr int kKeyboardKeys = 54;
constexpr i32 kKeyEsc = 1031, kKeySpace = 1032, kKeyLeft = 1033, kKeyRight = 1034, kKeyBackspace = 1127,
              kKeyCapsLock = 1128, kKeyEnter = 1129;
// Opens it over `buffer` (a text of at most `max_length` characters, NUL-terminated room for one
// more) with its prompt; does nothing when it is open already. 1.
int kbd_open(char* buffer, int max_length, const char* prompt);
// Closes it and copies the edited text back into the buffer. 1.
int kbd_close();
bool kbd_is_open();
// One key code (1031-1129) applied; Enter closes the keyboard.
void kbd_press(i32 code);
// The highlighted key pressed: its code (0 while the highlight is on the first key).
i32 kbd_press_highlighted();
enum class KbdMove { kRight, kLeft, kDown, kUp };
void kbd_move(KbdMove move);
// What the keyboard holds now (tests and the options screen).
std::string kbd_text();
int kbd_cursor();
int kbd_highlight();
// "DEVICE DRIVER OPTIONS", the machine options' driver sub-screen.
i32 opt_device_drivers_main();
// "1 Machine Identification" and its row texts (also the data export's).
i32 mchid_main();
std::string mchid_value_text(i32 id);
std::string mchid_device_text(i32 id);
// Every row of the machine identification's two pages for the game's interface, in order: the
// machine's rows, then the device drivers'.
std::vector<DataRow> mchid_rows();
// Static RAM was cleared by a save: the menu no longer offers its clear.
void omm_mark_static_ram_cleared();
std::string omm_get_jmd_data(i32 meter);

// The records of one run that the screens' files keep (screens_run_records lists them).
base::RunRecord keys_run_record();
base::RunRecord menu_run_record();
base::RunRecord working_options_run_record();
base::RunRecord machine_options_run_record();
base::RunRecord device_drivers_run_record();
base::RunRecord sound_run_record();
base::RunRecord keyboard_run_record();
base::RunRecord help_run_record();
base::RunRecord pid_run_record();
base::RunRecord replay_run_record();
base::RunRecord monitor_patterns_run_record();
base::RunRecord export_run_record();
base::RunRecord device_tests_run_record();
base::RunRecord hopper_test_run_record();
base::RunRecord touch_test_run_record();
base::RunRecord display_unit_run_record();
base::RunRecord factory_test_run_record();

}  // namespace screens
