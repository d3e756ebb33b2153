// Machine options: the 220-byte block in the options EEPROM, its checks, the working settings
// loaded from it and their application to the devices.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/flt_private.h"
#include "control/money_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/sys_util.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Acc/options";
// The current-options request serves both directions, handing stored options to the game and
// fetching them back, while the default request is only read from.
constexpr u32 kGameOptionsLengthRequest = 23, kGameOptionsCurrentRequest = 39, kGameOptionsDefaultRequest = 28;
constexpr u32 kButtonLayoutRequest = 31, kHitRateRequest = 1, kBaseValueIndexRequest = 8;

// Working settings, read without locks by the tasks that use them while the start-up's default
// options or an operator's save set them: each word on its own is atomic.
using Word = std::atomic<u32>;
// The starting values repeat those of default_machine_options, so the getters give usable answers
// before a record is loaded. Change both together: base value 10 and 10 cents per token give 1
// credit per token here as well.
struct Working {
  Word hopper_limit{10000}, button_panel{0}, ticket_limit{100000}, refill_amount{5000};
  Word button_layout{0}, base_credit_value{10}, cents_per_token{10}, credits_per_token{1};
  u8 base_credit_bcd[2] = {0x00, 0x10};
  Word credit_multiplier{0}, variation{1}, lines{3}, bets{3}, hitrate{0}, ccce{0};
  Word machine_id{0}, machine_id_host{0};
  u8 machine_id_bcd[3] = {};
  Word max_doubleups{0}, belly{0}, collect_type{0};
  u8 drivers[5] = {};
  std::atomic<i32> language_code{-1};
  Word split_on{0}, split_amount{2000}, collect_option{0}, type5{0};
  u8 kept200[4] = {4, 0, 2, 0};
  // Read by every task; the options are read on the door driver's task too.
  Word option_error{0};
};
struct State {
  Working w;
  // Allocated on first use by acc_working_options and freed by release_guest_blocks.
  machine_options* working_record = nullptr;
  u32* button_layout_word = nullptr;  // guest word handed to the game with request 31
};
State g_state;

// The host link's task reads the collect type while an operator's options are being applied.
void set_collect_type(u32 type) { g_state.w.collect_type.store(type, std::memory_order_relaxed); }

// A result of 0 turns game_options_copy into a no-op, which is how the older interface and
// negative answers are handled. The upper limit keeps a copy within the record's game area.
u32 game_options_length() {
  if (!new_game_interface()) return 0;
  i32 n = static_cast<i32>(game_data(kGameOptionsLengthRequest));
  return n > 0 ? std::min<u32>(static_cast<u32>(n), kGameOptionsSize) : 0;
}

// Copies between the record's game area and the game's buffer for `request`; the game answers
// with the address of its buffer.
void game_options_copy(u32 request, u8* area, u32 length, bool to_game) {
  if (!length) return;
  u32 at = game_data(request);
  if (!at) return;
  // The address comes from the game, so the whole length is checked before copying. A bad address
  // is ignored and leaves both sides as they were.
  try {
    u8* buffer = static_cast<u8*>(guest::checked_host_ptr(at, length));
    if (to_game) std::memcpy(buffer, area, length);
    else std::memcpy(area, buffer, length);
  } catch (const guest::GuestFault&) {
  }
}

// Takes the block by value, so clearing the low half of crc does not alter the caller's copy. The
// checksum cannot include itself, hence the low 16 bits count as zero both when writing and when
// checking. The upper half is still covered.
u16 block_crc(options_block block) {
  block.crc &= 0xFFFF0000u;
  return platform::sys_crc16_block(reinterpret_cast<const u8*>(&block), sizeof block, 0);
}

int eeprom_read(options_block* block) {
  return gos::gos_read(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(block), sizeof *block);
}

// Ids are stored and compared as 16 bits, so a negative id such as -1 becomes 65535 on both sides
// and still matches.
u32 ids_low(int id) { return static_cast<u32>(id) & 0xFFFFu; }

// One row for each device: the byte offset of its driver choice within machine_options, the
// control code sent before removal and the panic text. The offsets are plain numbers, so moving a
// driver field in the record means changing them here.
struct PeripheralDriver {
  int device;
  size_t offset;
  int stop_code;
  const char* autodetect_text;
};
constexpr PeripheralDriver kPeripherals[6] = {
    {gos::DEV_COIN, 48, 2, "Coin entry not an autodetect device"},
    {gos::DEV_NOTE, 46, 2, "Note acceptor not an autodetect device"},
    {gos::DEV_PRINTER, 49, 18, "Printer not an autodetect device"},
    {gos::DEV_TOUCH, 47, 1, "Touchscreen not an autodetect device"},
    {gos::DEV_DISPLAY, 50, 2, "Alphanumeric display not an autodetect device"},
    {gos::DEV_HOPPER, 51, 12, "Hopper not an autodetect device"},
};

constexpr u8 kReportingNoteDriver = 1;  // the note driver row whose acceptor reports its notes
constexpr int kPrinterPortFault = 23, kPrinterPort = 2;
constexpr u32 kDisplayRowWords = 3;

// The alphanumeric display: its handlers, then the game's configuration rows {mode, a, b}.
void configure_display() {
  using namespace gos;
  // The row count is fetched first but acted on after the handlers are in place. A negative count
  // is reported to the game port and ends the configuration; 0 still sends the control 1017 below.
  i32 rows = static_cast<i32>(game_call(GameFn::get_and_configuration_size));
  mmc_install_display_handlers();
  if (rows < 0) {
    msg_send(msg_get_gam_port(), GAME_MTYPE, 17, 0);
    return;
  }
  const u32* table = nullptr;
  if (rows > 0) {
    // Worked out in 64 bits so that a huge row count cannot wrap to a small size and pass the
    // address check. Two rows take 24 bytes. A size beyond 32 bits leaves the table null and the
    // loop idle.
    u64 bytes = u64(rows) * kDisplayRowWords * sizeof(u32);
    u32 at = game_call(GameFn::get_and_configuration);
    // A table that does not lie in game memory configures nothing rather than reading elsewhere.
    try {
      if (bytes <= 0xFFFFFFFFu) table = static_cast<const u32*>(guest::checked_host_ptr(at, u32(bytes)));
    } catch (const guest::GuestFault&) {
      table = nullptr;
    }
  }
  gos_control(DEV_DISPLAY, 1017, 0, 0);
  for (i32 row = 0; table && row < rows; ++row) {
    // Rows lie back to back, so row 1 starts at word 3. Its mode is sent before its other two
    // words, and the control 1000 follows each row.
    const u32* w = table + size_t(row) * kDisplayRowWords;
    gos_control(DEV_DISPLAY, 1016, static_cast<intptr_t>(w[0]), 0);
    gos_control(DEV_DISPLAY, 1013, static_cast<intptr_t>(w[1]), static_cast<intptr_t>(w[2]));
    gos_control(DEV_DISPLAY, 1000, 0, 0);
  }
}

}  // namespace

machine_options default_machine_options() {
  // Fields not named below start at zero.
  machine_options o{};
  o.base_credit_bcd[0] = 0x00;
  // The base credit is held as decimal digits in two bytes: 0x00 0x10 reads as 10, not 16.
  o.base_credit_bcd[1] = 0x10;
  o.cents_per_token = 10;
  o.hopper_limit = 10000;
  o.ticket_limit = 100000;
  o.refill_amount = 5000;
  o.note_mask = 0xFFFFFFFFu;
  // Without the current version acc_read_machine_options would reject the record and return to
  // defaults.
  o.version = kOptionsVersion;
  o.language_code = -1;
  o.split_amount = 2000;
  o.lines = 3;
  o.bets = 3;
  o.variation_index = 1;
  o.kept200[0] = 4;
  o.kept200[2] = 2;
  return o;
}

machine_options* acc_working_options() {
  if (!g_state.working_record) g_state.working_record = guest::heap_new_zeroed<machine_options>();
  return g_state.working_record;
}

// Fills the record in every case: with the stored options and a result of 1, or with defaults and
// -1. The EEPROM is not rewritten here, so a rejected block is rejected again at the next read. A
// device that cannot be read stops the program through control_panic.
int acc_read_machine_options(machine_options* record) {
  u32 game_length = game_options_length();
  options_block block{};
  if (eeprom_read(&block) != 1) control_panic(kModule, 1300, "Unable to read machine options EEPROM!");
  std::memcpy(record, &block.record, sizeof *record);
  bool ids_ok = block.id_a == ids_low(platform::pcw_options_id_a()) && block.id_b == ids_low(platform::pcw_options_id_b());
  bool crc_ok = block_crc(block) == (block.crc & 0xFFFFu);
  if (ids_ok && crc_ok && block.record.version == kOptionsVersion) {
    // The stored game area is passed on to the game only after ids, checksum and version have all
    // been accepted.
    game_options_copy(kGameOptionsCurrentRequest, record->game_options, game_length, true);
    return 1;
  }
  // A block that is intact but has another version also falls back to defaults, yet it does not
  // raise the option error. The message below is sent in both cases.
  if (!ids_ok || !crc_ok) g_state.w.option_error = 1;
  *record = default_machine_options();
  // The game supplies defaults for its own area, since default_machine_options leaves those bytes
  // zero.
  game_options_copy(kGameOptionsDefaultRequest, record->game_options, game_length, false);
  msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kMachineOptionsError, 0);
  return -1;
}

options_block make_options_block(const machine_options& record, bool with_market) {
  options_block block{};
  block.record = record;
  block.id_b = ids_low(platform::pcw_options_id_b());
  block.id_a = ids_low(platform::pcw_options_id_a());
  // This id is 0 without a market image. It is stored at full width and is not among the ids
  // acc_read_machine_options compares.
  block.id_c = with_market ? static_cast<u32>(platform::pcw_options_id_c()) : 0;
  // Has to come last, because the checksum covers the record and the ids set above.
  block.crc = block_crc(block);
  return block;
}

int acc_write_machine_options(const machine_options* record, int restamp) {
  options_block block{};
  // A null record stands for the defaults. Working on a copy leaves the caller's record unchanged
  // when the game's options are fetched into it.
  machine_options copy = record ? *record : default_machine_options();
  u32 game_length = game_options_length();
  game_options_copy(kGameOptionsCurrentRequest, copy.game_options, game_length, false);
  bool with_market = platform::env_get_market_image() != nullptr;
  if (restamp == 1) {
    if (eeprom_read(&block) != 1) control_panic(kModule, 1220, "Unable to read machine options EEPROM!");
    block.id_b = ids_low(platform::pcw_options_id_b());
    block.id_a = ids_low(platform::pcw_options_id_a());
    block.id_c = with_market ? static_cast<u32>(platform::pcw_options_id_c()) : 0;
  } else {
    block = make_options_block(copy, with_market);
  }
  int result = gos::gos_write(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(&block), sizeof block);
  if (result != 1) control_panic(kModule, 1263, "Unable to write machine options EEPROM!");
  // The result of this check is not passed on; range errors it finds are reported by message, and
  // the function returns the outcome of the EEPROM write.
  acc_check_game_memory();
  return result;
}

namespace {
// A value of the game's money tables (`get_token_credit`), as the options' index chooses it. An
// answer no credit could hold (-1 past the table's end, 0, above the credit limit) is refused: the
// value is 0, so nothing is booked by it, and the options are in error until the operator sets them.
constexpr u32 kBaseCreditTable = 0, kTokenTable = 1;
u32 game_money_value(u32 table, i32 index) {
  // The answer is unsigned, so -1 from the game arrives as 4294967295 and fails the upper limit.
  const u32 v = game_call(GameFn::get_token_credit, table, 0, static_cast<u32>(index));
  if (v >= 1 && v <= kCreditLimit) return v;
  g_state.w.option_error = 1;
  msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kMachineOptionsError, 0);
  return 0;
}
}  // namespace

// Copies a record into the working settings and tells the game about them. The order matters:
// credits per token needs both money values, and the play-line calls need the panel word, lines
// and bets. Device handlers are left to acc_apply_machine_options.
void acc_load_machine_options(const machine_options* r, int with_combination) {
  gos::gos_control(gos::DEV_HOPPER, 7, r->hopper_limit, 0);
  g_state.w.hopper_limit = static_cast<u32>(r->hopper_limit);
  u32 panel_word = 0;
  // The four panel bytes are taken as one word in memory order, the form in which the game
  // receives them below.
  std::memcpy(&panel_word, r->button_panel, 4);
  g_state.w.button_panel = panel_word;
  g_state.w.ticket_limit = static_cast<u32>(r->ticket_limit);
  g_state.w.refill_amount = static_cast<u32>(r->refill_amount);
  // The newer interface stores positions in the game's money tables, the older one stores the
  // values themselves. A refused table answer gives 0, and the option error stays raised after the
  // load.
  if (new_game_interface()) {
    g_state.w.button_layout = r->button_layout;
    g_state.w.base_credit_value = game_money_value(kBaseCreditTable, r->base_credit_index);
    g_state.w.cents_per_token = game_money_value(kTokenTable, r->token_index);
  } else {
    g_state.w.base_credit_bcd[0] = r->base_credit_bcd[0];
    g_state.w.base_credit_bcd[1] = r->base_credit_bcd[1];
    // Bytes 0x00 0x10 give 10. The division below drops fractions, so 25 cents per token at a base
    // value of 10 would make 2 credits.
    g_state.w.base_credit_value = platform::sys_bcd2bin(r->base_credit_bcd, 2);
    g_state.w.cents_per_token = static_cast<u32>(r->cents_per_token);
  }
  // A zero base value (a corrupt or odd record) must not divide by zero.
  g_state.w.credits_per_token = g_state.w.base_credit_value ? g_state.w.cents_per_token / g_state.w.base_credit_value : 0;
  g_state.w.credit_multiplier = r->credit_multiplier;
  g_state.w.variation = r->variation_index;
  // The record's lines and bets are used only when this call yields 0, which is also the fallback
  // for a game without the function. Otherwise the present working values stay and are passed to
  // prvrn_init.
  if (game_call_or(0, GameFn::set_default_line_bet) == 0) {
    g_state.w.lines = r->lines;
    g_state.w.bets = r->bets;
  }
  game_call(GameFn::set_game_key_butttons, panel_word);
  game_call(GameFn::rsa_playline_init);
  game_call(GameFn::playline_offsets_init);
  game_call(GameFn::prvrn_init, g_state.w.lines, g_state.w.bets);
  if (with_combination) game_call(GameFn::combination_init, r->variation_index);
  // The hit rate and base value index are handled only for a game that answers this request with
  // something other than 0. The index is looked up from the base value set above.
  if (game_data(kHitRateRequest) != 0) {
    g_state.w.hitrate = r->tandrix_hitrate_index;
    u32 index = static_cast<u32>(find_base_values(g_state.w.base_credit_value));
    game_data(kBaseValueIndexRequest, &index, nullptr);
  }
  g_state.w.ccce = r->ccce;
  std::memcpy(g_state.w.machine_id_bcd, r->machine_id_bcd, 3);
  // Three bytes hold six decimal digits: 0x01 0x23 0x45 becomes 12345.
  g_state.w.machine_id = platform::sys_bcd2bin(r->machine_id_bcd, 3);
  g_state.w.machine_id_host = g_state.w.machine_id.load();
  // The record holds a switch, the working setting a count: 1 allows 5, and other values give 0.
  g_state.w.max_doubleups = r->double_up == 1 ? 5 : 0;
  g_state.w.belly = r->belly_door;
  set_collect_type(r->collect_type);
  // This order is independent of kPeripherals and leaves out the touchscreen.
  const u8 drivers[5] = {r->coin_driver, r->note_driver, r->printer_driver, r->display_driver, r->hopper_driver};
  std::memcpy(g_state.w.drivers, drivers, 5);
  g_state.w.language_code = r->language_code;
  g_state.w.split_on = r->split_on;
  g_state.w.split_amount = static_cast<u32>(r->split_amount);
  g_state.w.collect_option = r->collect_option;
  g_state.w.type5 = r->type5_packet;
  std::memcpy(g_state.w.kept200, r->kept200, 4);
}

// Each device is first queried, and its set-up runs only when the answer is 1. Drivers therefore
// have to be installed beforehand by opt_install_device_drivers. Handlers go in before the further
// controls of the coin, touch and hopper devices.
void acc_apply_machine_options(const machine_options* r) {
  using namespace gos;
  if (gos_control(DEV_COIN, 1, 0, 0) == 1) {
    mmc_install_coin_handlers();
    gos_control(DEV_COIN, 1007, 0, 0);
  }
  if (gos_control(DEV_NOTE, 1, 0, 0) == 1) {
    gos_control(DEV_NOTE, 10, 0, 0);
    // Drivers other than the reporting one use the built-in note table. It is selected before the
    // mask of accepted notes is sent.
    if (r->note_driver != kReportingNoteDriver) bac_select_built_in_table();
    gos_control(DEV_NOTE, 9, static_cast<intptr_t>(r->note_mask), 0);
    if (r->note_setting_a) gos_control(DEV_NOTE, 29, 0, 0);
    else gos_control(DEV_NOTE, 28, 1, 0);
    gos_control(DEV_NOTE, 32, r->note_setting_b ? 1 : 0, 0);
    // The printer's port suspended: it counts as working for the fault module, and the collect
    // knows the printer cannot be reached.
    if (flt_is_active(kPrinterPortFault)) {
      flt_process_message({COMMS_MTYPE, 1, kPrinterPort});
      mmc_set_p3_failed();
    }
  }
  if (gos_control(DEV_TOUCH, 0, 0, 0) == 1) {
    mmc_install_touch_handlers();
    gos_control(DEV_TOUCH, 10, 0, 0);
  }
  if (gos_control(DEV_PRINTER, 17, 0, 0) == 1) {
    // The collect type is set again only when the printer answers, and types other than 1 and 2
    // send it no further controls.
    set_collect_type(r->collect_type);
    if (r->collect_type == 1 || r->collect_type == 2) {
      gos_control(DEV_PRINTER, 4, 1, 0);
      gos_control(DEV_PRINTER, 8, 0, 0);
    }
  }
  if (gos_control(DEV_DISPLAY, 1, 0, 0) == 1) configure_display();
  if (gos_control(DEV_HOPPER, 11, 0, 0) == 1) {
    mmc_install_hopper_handlers();
    gos_control(DEV_HOPPER, 5, 0, 0);
  }
  // Sent whatever the hopper query answered, unlike the controls in the block above.
  gos_control(DEV_HOPPER, 7, r->hopper_limit, 0);
}

void opt_install_device_drivers(const machine_options* record) {
  const u8* bytes = reinterpret_cast<const u8*>(record);
  for (const PeripheralDriver& p : kPeripherals) {
    // The driver number is read straight from the record's bytes at the row's offset, which lets
    // one loop serve all six devices.
    int kind = bytes[p.offset];
    // A failed installation stops the program only when autodetection was asked for. With a fixed
    // driver number the loop carries on to the next device.
    if (gos::gos_install_driver(p.device, kind, static_cast<u32>(platform::env_get_device_flags(p.device))) == -1 &&
        kind == gos::kKindAutodetect) {
      control_panic(kModule, 0, p.autodetect_text);
    }
  }
}

// Examines the driver tables without installing anything. A device marked for autodetection by bit
// 0x80, in either its types or its flags, needs at least one row with a probe function; a missing
// table counts as having none.
void opt_check_driver_masks() {
  for (const PeripheralDriver& p : kPeripherals) {
    bool autodetect = (platform::env_get_device_types(p.device) | platform::env_get_device_flags(p.device)) & 0x80;
    if (!autodetect) continue;
    const gos::gos_device* rows = gos::gos_driver_table(p.device);
    bool probing = false;
    for (int k = 0; rows && k < gos::kDriverRows; ++k) probing |= rows[k].probe != nullptr;
    if (!probing) control_panic(kModule, 0, p.autodetect_text);
  }
}

void opt_remove_device_drivers() {
  for (const PeripheralDriver& p : kPeripherals) {
    // The stop code goes out while the driver is still installed; after the removal there would be
    // no driver to receive it.
    gos::gos_control(p.device, p.stop_code, 0, 0);
    gos::gos_remove_device(p.device);
  }
}

void opt_write_default_options() {
  machine_options record = default_machine_options();
  game_options_copy(kGameOptionsDefaultRequest, record.game_options, game_options_length(), false);
  acc_write_machine_options(&record, 0);
  // The old drivers are removed before those named by the default record take their place. The
  // working settings are not reloaded here.
  opt_remove_device_drivers();
  opt_install_device_drivers(&record);
}

u32 acc_get_cents_per_token() { return g_state.w.cents_per_token; }
u32 acc_get_base_credit_value() { return g_state.w.base_credit_value; }
u32 acc_get_max_doubleups() { return g_state.w.max_doubleups; }
// Only the low byte is returned, so a stored 0x103 reads as 3; the calls to prvrn_init pass the
// setting unmasked.
u32 acc_get_num_lines() { return g_state.w.lines & 0xFF; }
u32 acc_get_num_bets() { return g_state.w.bets & 0xFF; }
void acc_set_lines_bets(u32 lines, u32 bets) {
  g_state.w.lines = lines;
  g_state.w.bets = bets;
}
// The flag is raised by a bad stored block or a refused money value. A later good load does not
// lower it; that takes acc_clear_option_error.
u32 acc_get_option_error() { return g_state.w.option_error; }
void acc_clear_option_error() { g_state.w.option_error = 0; }
u32 acc_get_percentage_variation_index() { return g_state.w.variation; }
u32 acc_get_cr_multiplier() { return g_state.w.credit_multiplier; }
u32 acc_get_tandrix_hitrate_index() { return g_state.w.hitrate; }
u32 acc_get_machine_id() { return g_state.w.machine_id; }
u32 acc_get_hopper_limit() { return g_state.w.hopper_limit; }
u32 acc_get_collect_type() { return g_state.w.collect_type.load(std::memory_order_relaxed); }

// The game receives the address of the word rather than its value, so the word lives on the guest
// heap and is reused by later calls. It is refreshed from the working setting each time. The
// result is the game's answer, or 0 if the allocation fails.
u32 acc_get_physical_button_ptr() {
  if (!g_state.button_layout_word) g_state.button_layout_word = guest::heap_new_zeroed<u32>();
  if (!g_state.button_layout_word) return 0;
  *g_state.button_layout_word = g_state.w.button_layout;
  u32 at = guest::to_guest(g_state.button_layout_word);
  return game_data(kButtonLayoutRequest, &at, nullptr);
}

namespace {
// The working record and the button-layout word are the run's: the game and the screens were
// handed their addresses, and the next run makes its own.
void release_guest_blocks() {
  guest::heap_free(g_state.working_record);
  guest::heap_free(g_state.button_layout_word);
}
}  // namespace

base::RunRecord acc_options_run_record() {
  // The release function is registered along with the state because g_state holds the two guest
  // blocks as plain pointers, which no destructor frees.
  return base::run_record<g_state, release_guest_blocks>("control: working options");
}

}  // namespace control
