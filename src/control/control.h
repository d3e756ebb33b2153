// Machine control: messages and ports, the critical region and self audit, meters and logs in
// static RAM, machine options in EEPROM, the game log, the random-number generator, the
// game-machine-control calls, the machine monitor and control start-up.
//
// Results follow the machine's convention: 1 (or a value) for success, -1 for failure. Every meter
// and log routine must be called inside the critical region.
//
// The machine (machine/machine.h) starts control: control_install before the platform, then
// control_startup on the task "ge_start". The game's own functions are reached through the bridge;
// a test's game written in C++ stands in through test_seams().game (control/test_seams.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"
#include "platform/gos_start.h"
#include "platform/meter_layout.h"

namespace control {

// ---- Messages and ports ------------------------------------------------------------------------

enum MessageType : i32 {
  HOPPER_MTYPE = 1,
  COIN_MTYPE = 2,
  MECH_METER_MTYPE = 3,
  DOOR_MTYPE = 4,
  STATIC_METER_MTYPE = 5,
  OPERATOR_KEY_MTYPE = 6,
  PLAYER_KEY_MTYPE = 7,
  GAME_START_MTYPE = 8,
  GAME_STOPPED_MTYPE = 9,
  GAME_END_MTYPE = 10,
  GAME_REVERT_MTYPE = 11,
  TICK_MTYPE = 12,
  CANCEL_CREDIT_REQ_MTYPE = 13,
  CREDIT_CANCELLED_MTYPE = 14,
  GAME_MTYPE = 15,
  COMMS_MTYPE = 16,
  BAC_MTYPE = 17,
  POWER_SAVE_MTYPE = 18,
  API_MTYPE = 19,
  BATTERY_MTYPE = 20,
  TOUCH_MTYPE = 21,
  PRINTER_MTYPE = 22,
  POWER_FAIL_MTYPE = 23,
  SOFTWARE_RESTART_MTYPE = 24,
  CRC_DRAM_MTYPE = 25,
  FAN_MTYPE = 26,
  OPTIONS_MTYPE = 27,
  GAME_RULES_MTYPE = 28,
  SETUP_GAME_MTYPE = 29,
  ALPHA_DISPLAY_MTYPE = 30,
  TOP_SCREEN_MTYPE = 31,
  ACCEPTOR_MTYPE = 32,
};

// Static-meter sub-codes.
constexpr i32 kThreeWayMemoryError = 21, kSelfAuditError = 23, kMachineOptionsError = 25,
              kExcessiveMeterIncrement = 41;
// The disk refuses the machine's memory (var2 1), or takes every image again (var2 0): the memory in
// RAM is intact, only its file lags behind.
constexpr i32 kDiskWriteError = 26;

// The machine message as it travels in the pool (game-visible: the game receives copies).
struct msg_record {
  i32 mtype;
  i32 var1;
  i32 var2;
};
static_assert(sizeof(msg_record) == 12);

constexpr int kMessagePoolBuffers = 250;
constexpr int kPortCapacity = 100;

void msg_create_pool();
int msg_send(int port, i32 mtype, i32 var1, i32 var2);
int msg_recv(int port, msg_record* record);
int msg_count(int port);
void msg_suspend_callers();
int msg_get_mmc_port();
int msg_get_gam_port();
int msg_get_hlp_port();
// A printer's report ({var1, var2} of PRINTER_MTYPE) to the machine monitor's port.
void msg_printer_event(i32 var1, i32 var2);
// Creates the three ports in their order (start-up step 4).
void msg_create_ports();

// ---- Critical region, self audit, memory clear --------------------------------------------------

void acc_create_critical_region();
int acc_enter_critical_region();
int acc_exit_critical_region();
// Nesting depth of the region (0 when free).
int acc_critical_region_depth();
// Enter/exit as a scope.
struct CriticalRegion {
  CriticalRegion() { acc_enter_critical_region(); }
  ~CriticalRegion() { acc_exit_critical_region(); }
  CriticalRegion(const CriticalRegion&) = delete;
  CriticalRegion& operator=(const CriticalRegion&) = delete;
};

int acc_self_audit();
struct machine_options;
machine_options* acc_start_self_audit();
void acc_resume_self_audit();
void acc_clear_memory();

// ---- Meters and logs ----------------------------------------------------------------------------

enum Meter : i32 {
  M_CREDIT = 0,
  M_MECH_TURNOVER = 4, M_MECH_TOTAL_WINS = 5, M_MECH_CASH_BOX = 6, M_MECH_CANCELLED = 7,
  M_MECH_MONEY_IN = 8, M_MECH_MONEY_OUT = 9, M_MECH_CASH_IN = 10, M_MECH_CASH_OUT = 11,
  M_RNG_SEED = 12, M_RNG_P = 13, M_RNG_Q = 14,
  M_CASH_IN = 15, M_CASH_OUT = 16, M_MONEY_IN = 17, M_MONEY_OUT = 18, M_TOTAL_WINS = 19,
  M_TURNOVER = 20, M_CANCELLED_CREDITS = 21, M_CASH_BOX = 22,
  M_GAMES_PLAYED = 28, M_POWER_UP = 30, M_GAMES_SINCE_POWER_UP = 31,
  M_PAYOUT_HISTOGRAM = 104, M_PENDING_PAYOUT = 115,
  M_DOOR_CODE = 186, M_SOUND_VOLUME = 188, M_ATTRACT = 191, M_MEMORY_INITIALISED = 192,
  M_TRANSACTIONS = 479, M_TRANSACTIONS_SINCE_OVERWRITE = 480,
  M_LOG_OVERWRITE = 498, M_NOTE_VALUE_IN = 510, M_NOTE_VALUE_CHECKED = 511, M_COIN_CHECKED = 509,
  M_GAME_LOG_INDEX_COPY = 588, M_GAME_NUMBER = 589, M_GAME_OPENED = 590, M_GAME_COMPLETED = 600,
};
// The pay-out histogram's meters, from M_PAYOUT_HISTOGRAM: ten bins of sizes and one for the rest.
constexpr i32 kPayoutBins = 11;

struct log_descriptor {
  i32 area_start;
  i32 index_word;
  i32 first_record;
  i32 record_words;
  i32 record_count;
  i32 zero;
};
static_assert(sizeof(log_descriptor) == 24);

extern const log_descriptor kErrorLogDescriptor;
extern const log_descriptor kJackpotLogDescriptor;
extern const log_descriptor kPrinterLogDescriptor;
extern const log_descriptor kNoteAcceptorLogDescriptor;
extern const log_descriptor kDoorsLogDescriptor;
extern const log_descriptor kPowerStateLogDescriptor;
extern const log_descriptor kGeneralLogDescriptor;
extern const log_descriptor kAcceptedTicketLogDescriptor;
extern const log_descriptor kRejectedTicketLogDescriptor;

// The layout signature's words, ended by -1.
extern const i32 kLayoutSignature[];

int acc_write_meter(i32 meter, u32 value);
int acc_read_meter(i32 meter, u32* out);
int acc_read_meter_3w(i32 meter, u32* out1, u32* out2, u32* out3);
int acc_increment_meter(i32 meter, u32 amount);
int acc_decrement_meter(i32 meter, u32 amount);
int acc_read_fault_set(i32 meter, u32* out);
int acc_write_fault_set(i32 meter, const u32* in);
constexpr int kSnapWords = 21;
int acc_snap_current_meters(u32* record);
void acc_count_payout(u32 amount);
void acc_count_pending_payout();
int acc_write_log(const u32* record, const log_descriptor* log);
int acc_read_log(u32* record, const log_descriptor* log, i32 n);
int acc_clear_log(const log_descriptor* log);
const log_descriptor* acc_Get_jlc();
int acc_write_layout_signature();
int acc_check_layout_signature();
int acc_check_game_memory();
// The event-log writer: chooses the log of a received message and appends its record.
void acc_log_message(int port, const msg_record* message);
// Reads meter `meter` in the critical region; 0 when it can't be read.
u32 acc_meter(i32 meter);

// The event logs as their viewers list them.
// One viewer entry: kind 1 panic record, 2 error-log record, 3 event record.
struct LogEntry {
  int kind = 0;
  std::array<u32, 6> record{};
  int panic_position = 0;
};
// The entries a viewer lists, newest first (the Master Log merges every log by time and sequence).
enum class EventLog { NoteAcceptor, Doors, PowerState, General, Master, Error };
std::vector<LogEntry> acc_collect_log(EventLog which);
// The line of the viewer's row `row` at scroll position `scroll`; "" past the list's end.
std::string acc_format_log_line(const std::vector<LogEntry>& list, u32 scroll, int row);
// The line of an entry at list position `number` (the viewer's scroll position + row).
std::string acc_format_log_entry(const LogEntry& entry, u32 number);
const char* acc_error_log_text(i32 number);

// ---- Machine options ----------------------------------------------------------------------------

constexpr size_t kOptionsRecordSize = 204;
constexpr size_t kOptionsBlockSize = 220;
constexpr int kOptionsVersion = 2;
constexpr size_t kGameOptionsOffset = 149;
constexpr size_t kGameOptionsSize = 48;

// The operator's settings, at their fixed offsets (bytes are flags or small indices, words amounts
// in cents unless said).
struct machine_options {
  u8 unused0;
  u8 machine_id_bcd[3];  // six BCD digits, most significant first
  u8 button_panel[4];    // the word handed to set_game_key_butttons
  u8 base_credit_bcd[2]; // older game interface: four BCD digits
  u8 button_layout;      // newer interface: index for the physical button table
  u8 tandrix_hitrate_index;
  i32 base_credit_index;  // newer interface: index into the game's base values
  i32 token_index;        // newer interface: index into the game's token values
  i32 cents_per_token;    // older interface
  i32 hopper_limit;
  i32 ticket_limit;
  i32 refill_amount;
  u8 belly_door;
  u8 pad37[3];
  u32 note_mask;  // enabled note denominations
  u8 note_setting_a;
  u8 note_setting_b;
  u8 note_driver;  // driver rows of the peripherals
  u8 touch_driver;
  u8 coin_driver;
  u8 printer_driver;
  u8 display_driver;
  u8 hopper_driver;
  u8 ccce;          // host protocol on
  u8 collect_type;  // 0 hopper, 1 ticket, 2 hopper and ticket, 3 hand pay
  char venue_name[31];  // the operator's texts, NUL-terminated
  char serial_number[21];
  char house_number[11];
  u8 unused117[3];
  i32 version;  // must be kOptionsVersion
  u8 credit_multiplier;
  u8 pad125[3];
  i32 language_code;  // -1 the default language
  i32 language_index;
  u8 split_on;  // hopper/ticket split
  u8 pad137[3];
  i32 split_amount;
  u8 collect_option;
  u8 lines;
  u8 bets;
  u8 variation_index;
  u8 double_up;  // only 1 allows double-ups (five)
  u8 game_options[kGameOptionsSize];
  u8 type5_packet;
  u8 unused198[2];
  u8 kept200[4];
};
static_assert(sizeof(machine_options) == kOptionsRecordSize);
static_assert(offsetof(machine_options, hopper_limit) == 24);
static_assert(offsetof(machine_options, note_mask) == 40);
static_assert(offsetof(machine_options, collect_type) == 53);
static_assert(offsetof(machine_options, serial_number) == 85 && offsetof(machine_options, house_number) == 106);
static_assert(offsetof(machine_options, version) == 120);
static_assert(offsetof(machine_options, language_code) == 128);
static_assert(offsetof(machine_options, split_amount) == 140);
static_assert(offsetof(machine_options, game_options) == kGameOptionsOffset);
static_assert(offsetof(machine_options, type5_packet) == 197);
static_assert(offsetof(machine_options, kept200) == 200);

struct options_block {
  u32 id_b;
  u32 id_a;
  u32 crc;
  machine_options record;
  u32 id_c;
};
static_assert(sizeof(options_block) == kOptionsBlockSize);
static_assert(offsetof(options_block, record) == 12);

machine_options default_machine_options();
// The stored form of a record: identity words and CRC-16 (the market word when a market image is used).
options_block make_options_block(const machine_options& record, bool with_market);

struct rng_record;
// A machine as the operator leaves it after setting it up, for the machine-folder tool and tests:
// the static RAM with its layout signature, memory marked initialised, every game-log area open, the
// given credit (as cash in) and a seeded generator; the EEPROM holding the given options.
std::vector<u32> prepared_static_ram(u32 credit_cents, const rng_record& seeds);
std::vector<u8> prepared_eeprom(const machine_options& options);
// Marks a prepared static RAM as a machine switched off in order: its next start is a power-up
// ("FLT Power Up"), not a watchdog reset.
void mark_switched_off(std::vector<u32>& static_ram);
int acc_read_machine_options(machine_options* record);
int acc_write_machine_options(const machine_options* record, int restamp);
void acc_load_machine_options(const machine_options* record, int with_combination);
void acc_apply_machine_options(const machine_options* record);
// The working copy that start-up loads (guest memory).
machine_options* acc_working_options();

u32 acc_get_cents_per_token();
u32 acc_get_base_credit_value();
u32 acc_get_max_doubleups();
u32 acc_get_num_lines();
u32 acc_get_num_bets();
void acc_set_lines_bets(u32 lines, u32 bets);
u32 acc_get_option_error();
u32 acc_get_percentage_variation_index();
u32 acc_get_cr_multiplier();
u32 acc_get_tandrix_hitrate_index();
u32 acc_get_physical_button_ptr();
u32 acc_get_machine_id();
u32 acc_get_hopper_limit();
u32 acc_get_collect_type();

// ---- Game log -------------------------------------------------------------------------------------

constexpr i32 kGameLogIndexWord = 20393;
constexpr i32 kGameLogFirstArea = 20394;
constexpr i32 kGameLogAreas = 10;
constexpr i32 kGameLogAreaWords = 10000;
constexpr i32 kGameLogOverwriteRoom = 9760;

// The newer interface's questions to the game about its own log (game function game_log_ctrl):
// request 4 answers 0 when the game's current game is complete; request 7 gives static-RAM words
// of the game's log buffer for the memory check: the start of what it keeps (asked with 2, else
// with 1) and the end (asked with 0).
constexpr u32 kGameLogComplete = 4, kGameLogPosition = 7;
constexpr u32 kGameLogEnd = 0, kGameLogStartOtherwise = 1, kGameLogStart = 2;

int acc_write_game_log(i32 code, const u32* data, i32 length);
int acc_read_game_log(i32 code, u32 argument);
// The reader with a host buffer: code 0/3 read into `buffer` (at most `capacity` words).
int acc_read_game_log_into(i32 code, i32 argument, u32* buffer, i32 capacity);
void acc_clear_game_logs();
i32 acc_game_log_last_length();
// The meters of a logged game (the words of acc_snap_current_meters) with the clock seconds they
// were taken at; `taken` false when the log has none.
struct GameLogSnapshot {
  bool taken = false;
  u32 time = 0;
  u32 meters[kSnapWords] = {};
};
struct GameLogSnapshots {
  GameLogSnapshot start, end;
};
// Game `offset`'s (0 newest) meters as it started and as it completed (older interface).
GameLogSnapshots acc_game_log_snapshots(i32 offset);
// Normal play: the game is starting (the meters before its bet become its start snapshot), and
// one of its transactions is closing (renews the end snapshot of a game completed in it).
void acc_game_log_game_starting();
void acc_game_log_transaction_closing();
// The state of game `offset` (0 newest) as request 2 gives it, after reading all its records
// through: -1 when one of them does not parse. Leaves the game selected for reading.
int acc_check_game_log(i32 offset);

// ---- Random-number generator ----------------------------------------------------------------------

struct rng_record {
  u32 seed;
  u32 p;
  u32 q;
};
static_assert(sizeof(rng_record) == 12);
constexpr u32 kRngModulus = 2147483647u;

u32 rng_seed_step(u32 seed);
void rng_pair_step(rng_record* r);
u32 rng_draw(rng_record* r);
u32 rng_scale(u32 draw, u32 range);
void rng_seed(rng_record* r);
void rng_start();
int acc_get_new_seed(rng_record* r);
int acc_get_new_game_seeds(rng_record* r);
u32 acc_rand_0(rng_record* r, u32 range);
u32 acc_rand32_0(rng_record* r, u32 range);

// ---- Game-machine-control calls -------------------------------------------------------------------

enum GameMode : u32 { kNormalPlay = 0, kRecovery = 1, kReplay = 2, kCombinationTest = 3, kRecoveryComplete = 4 };
constexpr int kGameKeys = 33;

struct gmc_key_entry {
  i32 enabled;
  i32 log_flag;
};
static_assert(sizeof(gmc_key_entry) == 8);
struct gmc_hotspot_entry {
  i32 hotspot;
  i32 log_flag;
};
struct gmc_message_entry {
  i32 mtype;
  i32 var1;
  i32 var2;
  i32 log_flag;
};
static_assert(sizeof(gmc_message_entry) == 16);

int gmc_initialise_game_meters();
int gmc_initialise_game_log(u32* out, u32* mode);
u32* gmc_read_write_log(i32 code, u32* data, i32 length);
int gmc_enter_critical_region();
int gmc_exit_critical_region();
int gmc_at_end_of_game();
u32 gmc_read_meter(i32 meter, u32* out);
int gmc_write_meter(i32 meter, u32 value);
int gmc_increment_meter(i32 meter, u32 amount);
int gmc_decrement_meter(i32 meter, u32 amount);
int gmc_get_recovery_to_normal();
void gmc_reset_player_keys(gmc_key_entry* table);
void gmc_assign_key(gmc_key_entry* table, i32 key, i32 log_flag);
msg_record* gmc_get_next_key(msg_record* message);
msg_record* gmc_get_next_specific_key(const u32* keys, msg_record* message);
msg_record* gmc_1ms_delay(msg_record* message, i32 ms);
int gmc_assign_hotspot_to_array(gmc_hotspot_entry* array, i32 count, i32 hotspot, i32 log_flag);
int gmc_assign_any_message_to_array(gmc_message_entry* array, const msg_record* message, i32 count,
                                    i32 log_flag);
// op 0..9 with its words (pointers as host pointers to guest memory).
u32 gmc_key_hotspot_wrapper(i32 op, const u32* args);

// ---- Machine monitor ------------------------------------------------------------------------------

enum MonitorState : i32 { kPowerUp = 0, kIdle = 1, kGame = 3, kLockup = 5, kFaultInGame = 7, kRecoveryState = 8 };
constexpr i32 kCollectKey = 1009, kReserveKey = 1008;
constexpr u32 kCreditLimit = 989000;

void mmc_start_monitor();
void mmc_main();
i32 mmc_get_state();
i32 get_pressed_key();
int mmc_get_credit_limit();
// 1 when the credit with the game's pending amount has reached the credit limit, else 0.
int mmc_check_credit_increment_limit();
void mmc_set_reject(int accept);
void mmc_install_key_handlers();
void mmc_install_coin_handlers();
void mmc_install_hopper_handlers();

// For tests and the headless front end: a key press (and release) through the key callbacks, and
// waits for the monitor.
void mmc_press_key(int key);
void mmc_release_key(int key);
// True once the monitor is in `state`, parked in its receive with nothing queued.
bool mmc_wait_idle(int timeout_ms);
// True once the monitor is parked in a receive, idle or in a lockup's loop, with nothing queued: every
// message sent before has been handled to its end.
bool mmc_wait_parked(int timeout_ms);

// ---- Services the machine screens use (faults, message line, reserve, autoplay) -----------------
// The fault module and the message line are built (control/flt_private.h has the rest of them);
// reserve and autoplay only as far as this core needs them.

bool flt_is_active(int fault);  // fault 0..127, or 128 for any
int flt_count_active();
bool flt_none_active_except(int fault);
bool flt_any_active_lockups(int any);
int flt_active_changed();
void opm_message_default_handler(const msg_record& message);
// The message line's operations 1 to 16 (MlhOp): 1 posts a text (data, never a format) on `line`
// at `priority` and stores its node's guest address in *entry; 3 removes it and empties the entry.
int message_line_handler(int op, const char* text, int tag, int priority, int* entry, int line);
// Codes: 0 start, 1 cancel, 2 a second's tick, 4 query, 5 clear without hiding; the answer is 1
// when the machine is not reserved.
enum ReserveCode : int { kReserveStart = 0, kReserveCancel = 1, kReserveTick = 2, kReserveQuery = 4, kReserveClear = 5 };
int reserve_control(int code);
// The memory reset after a static-RAM clear (the operator menu's clear, default options).
void flt_memory_reset();
// Host status flags (21: operator in test mode) and the progressive packets to the host.
int com_set_status_flag(int n);
int com_reset_status_flag(int n);
void com_send_pdb_packets();

// The autoplay record (also the game's system calls of these names).
void initialize_autoplay_record();
i32 get_autoplay_tune();
void set_autoplay_tune(i32 tune);
i32 get_autoplay_active();
// Switching an active autoplay off also takes the game's autoplay message and lamp away.
void set_autoplay_active(i32 active);
i32 get_autoplay_old_key();
void set_autoplay_old_key(i32 key);
// Offered every key of an older game; autoplay is never allowed here, so it switches it off.
void check_autoplay_key(int key);

// A row of a lamp table: the board output that drives one lamp.
struct lamp_row {
  i32 group;
  i32 byte;
  u32 mask;
};
static_assert(sizeof(lamp_row) == 12);
// Drives row `row` of a lamp table: state 0 (on) clears the output, 1 (off) sets it, any other
// state is left to the flash task. Always 1.
int ind_output_lamp(const lamp_row* table, i32 row, i32 state);

// The game's physical button table (newer interface): {action id, two words, driver id}, ended by
// action id -100.
struct physical_button_row {
  i32 action_id;
  i32 word1;
  i32 word2;
  i32 driver_id;
};
static_assert(sizeof(physical_button_row) == 16);
// What the game answers for its buttons (`acc_get_physical_button_ptr`): word 1 its physical button
// table, word 2 the button map it wants in force while the operator menu is shown.
struct physical_button_record {
  u32 word0;
  u32 table;
  u32 audit_map;
};
static_assert(sizeof(physical_button_record) == 12);
static_assert(offsetof(physical_button_record, table) == 4 && offsetof(physical_button_record, audit_map) == 8);
// The first row's driver id for an action id, and the first row's action id for a driver id; -1
// when no row has it (or the game has no table).
i32 get_driver_id(i32 action_id);
i32 get_action_id(i32 driver_id);
// The audit-mode button map of the game's record; nullopt when the game gives no record.
std::optional<u32> audit_button_map();

// One entry of the game's enabled-key list: an action id and its edges (bit 0 presses, bit 1
// releases); the list ends with action id -1.
struct button_map_entry {
  i32 action_id;
  i32 flags;
};
static_assert(sizeof(button_map_entry) == 8);
// Installs the game's enabled-key list (a game address, 0 none) and returns the previous one.
u32 enable_button_map(u32 list);
// The enabled-key list's flags for `action_id`: -1 when the game has no list, 0 when the key is not
// in it.
i32 button_map_flags(i32 action_id);

// The deck's captions as the platform asks for them: the game's key text for player button n
// (through its action id on the newer interface) and for secondary key k (17-32) with the button
// it belongs to. An empty secondary text is kept: it still adds its line to the caption.
std::optional<std::string> deck_key_text(int button);
std::optional<std::pair<std::string, int>> deck_secondary_key(int key);

// ---- Start-up -----------------------------------------------------------------------------------

extern // Whether the game speaks the newer interface (1) or the older one (0): learnt by start-up before
// any of control's tasks runs, and fixed for the run. Tests set it before they start a task.
int new_game_interface();
void set_new_game_interface(int newer);
void control_startup();
u32 get_sys_time_glb();
const char* get_language_specific(int code);
// The language's text for `name` (the name itself when the language has none), formatted by the
// system's formatter with number words and, for %s, the strings given (a %s takes the next string).
std::string language_text(const char* name, std::initializer_list<u32> numbers = {},
                          std::initializer_list<std::string> strings = {});
// Whether the game's resources have a language string of that name.
bool language_has(const std::string& name);
void control_out_of_memory(int kind);
// Installs machine control's system-call rows and its lamp driver; before the platform starts its
// devices.
void control_install();
// Releases what control keeps beyond its tasks once they have ended (host link buffers, the game's
// button list), while its ports and tracked memory still exist.
void control_shutdown();
// The game's key texts the deck is captioned from, asked in the deck's order.
platform::DeckKeyTexts deck_key_texts();
// Installs the natives of machine control's system-call rows; the number installed.
int install_syscalls();
// A blank options EEPROM at start: the default-options sequence of the operator screens (without
// them, the default record written and its drivers installed).
void opt_create_default_options();

}  // namespace control
