// The working option values back into the stored record: the save behind "SAVE MACHINE OPTIONS"
// and the default options a blank EEPROM gets at start.
#include <algorithm>
#include <cstring>
#include <vector>

#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/money_private.h"
#include "ovx/res/media.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "platform/image_store.h"
#include "platform/sys_util.h"
#include "screens/opt_values.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens::opt {
namespace {

using control::GameFn;

constexpr int kMessageRow = 28, kMessageColumn = 20;
constexpr int kLogicDoor = 0x1;
constexpr u32 kGameOptionsLengthRequest = 23, kGameOptionsRequest = 39, kGameDefaultsRequest = 28;
constexpr u32 kLinkedJackpotRequest = 1;
constexpr i32 kHopperLevelMeter = 120;
constexpr i32 kDefaultHopperLimit = 10000, kDefaultTicketLimit = 100000, kDefaultRefill = 5000;
constexpr i32 kDefaultThreshold = 2000;
constexpr u32 kDefaultCredit = 100000;
constexpr u8 kReportingNoteDriver = 1;
constexpr i32 kLanguageChangedMtype = 27;
constexpr int kCommsOptionsSaved = 6, kCommsOn = 2, kCommsOff = 3;
// The door messages of the belly panel (DOOR_MTYPE).
constexpr i32 kBellyFault = 55, kBellyClearedFault = 54;

bool newer() { return control::new_game_interface() != 0; }

void message(const char* text) {
  display_clear_line(kMessageRow);
  grid_text(kMessageRow, kMessageColumn, text, kWhite, kBlack);
}

// A sound scene is silent until started; one refused save after another replaces the alarm rather
// than filling the scene table.
void alarm() { play_sound_once("Alarm"); }

u32 game_options_length() {
  if (!newer()) return 0;
  const i32 n = i32(control::game_data(kGameOptionsLengthRequest));
  return u32(std::clamp<i32>(n, 0, i32(control::kGameOptionsSize)));
}

// The game's own option buffer (newer interface), `length` bytes of game memory; null when it does
// not lie in game memory.
u8* game_options_buffer(u32 length) {
  if (!length) return nullptr;
  const u32 at = control::game_data(kGameOptionsRequest);
  try {
    return at ? static_cast<u8*>(guest::checked_host_ptr(at, length)) : nullptr;
  } catch (const guest::GuestFault&) {
    return nullptr;
  }
}

// The options that a game interface does not have count as set.
void mark_absent_options() {
  Working& w = working();
  if (newer()) {
    w.set.variation = w.set.lines = w.set.bets = w.set.game_specific = true;
  } else {
    w.set.game_specific = true;
    w.layout_changed = w.game_specific_changed = false;
  }
}

// The first option not yet set, named as the save refuses it; null when the checks pass. The
// linked jackpot's hit rate, when the game gives none, ends the checks as passed.
const char* first_unset() {
  const Working& w = working();
  const SetFlags& s = w.set;
  if (!s.machine_id) return "MACHINE ID OPTION MUST BE SET ";
  if (!s.panel) return "BUTTON PANEL MUST BE SET ";
  if (!s.token) return "TOKEN VALUE OPTION MUST BE SET ";
  if (!s.base) return "BASE VALUE OPTION MUST BE SET ";
  if (control::game_data(kLinkedJackpotRequest) != 0) {
    if (hit_rate_value() == 0) {
      working().set.hit_rate = true;
      return nullptr;
    }
    if (!s.hit_rate) return "TANDRIX HIT RATE VALUE OPTION MUST BE SET ";
  }
  if (!s.game_specific) return "GAME SPECIFIC OPTIONS MUST BE SET ";
  if (!s.lines || !s.bets) {
    static std::string text;
    // The labels of the game-specific screen: the game's own when it names them.
    const u32 which = s.lines ? 2 : 1;
    std::string label = game_text(control::game_call_or(0, GameFn::get_gam_specific_str, which), 40);
    if (label.empty()) label = which == 1 ? "NUMBER OF LINES" : "BETS PER LINE";
    text = label + " OPTION MUST BE SET ";
    return text.c_str();
  }
  if (!s.variation) return "PERCENTAGE RETURN OPTION MUST BE SET ";
  if (!s.language) return "LANGUAGE OPTION MUST BE SET ";
  if (!s.ccce) return "CCCE COMMS DEVICE DRIVER OPTION MUST BE SET ";
  if (!s.drivers) return "DEVICE DRIVER OPTIONS MUST BE SET ";
  if (!s.bna) return "BNA DEVICE DRIVER OPTION MUST BE SET ";
  if (!s.touch) return "TOUCH SCREEN DEVICE DRIVER OPTION MUST BE SET ";
  return nullptr;
}

u8 collect_type_of(const control::machine_options& r) {
  if (r.printer_driver && r.hopper_driver) return 2;
  if (r.printer_driver) return 1;
  if (r.hopper_driver) return 0;
  return 3;
}

// The derived fields of the record the working values make.
void complete_record(control::machine_options& r, const control::machine_options& loaded) {
  const i32 base = std::max(table_value(kBaseTable, r.base_credit_index), 0);
  platform::sys_bin2bcd(u32(base), r.base_credit_bcd, 2, 1);
  // The older interface's money tables are one list: its cents per token are read at the token index.
  r.cents_per_token = std::max(table_value(kBaseTable, r.token_index), 0);
  r.collect_type = collect_type_of(r);
  if (r.collect_type != 2) r.split_on = 0;
  r.version = control::kOptionsVersion;
  for (int length : {kTextHouse, kTextSerial, kTextVenue}) text_field(r, length)[length] = '\0';
  if (r.note_driver != loaded.note_driver) {
    r.note_mask = 0xFFFFFFFFu;
    if (base > 0) r.note_mask = restrict_note_mask(r.note_mask, u32(base));
  }
  const bool printer_changed = r.printer_driver != loaded.printer_driver && (r.printer_driver == 0 || loaded.printer_driver == 1);
  const bool hopper_gone = r.hopper_driver == 0 && loaded.hopper_driver != 0;
  if (printer_changed || hopper_gone) {
    r.hopper_limit = kDefaultHopperLimit;
    r.ticket_limit = kDefaultTicketLimit;
  }
}

// What a stored record ends in static RAM: the notes the old acceptor reported, the level of a
// hopper that is gone. Made once the record is on the disk: a save that does not get there changes
// nothing.
void reset_what_the_record_ends(const control::machine_options& r, const control::machine_options& loaded) {
  if (r.note_driver != loaded.note_driver) control::bac_clear_note_table();
  if (!r.hopper_driver) {
    control::CriticalRegion region;
    control::acc_write_meter(kHopperLevelMeter, 0);
  }
}

// The options the accounting rests on: a change of any of them starts the meters afresh.
bool accounting_changed(const Working& w) {
  if (w.options_invalid) return true;
  const auto& a = w.rec;
  const auto& b = w.loaded;
  const bool game_area = newer() ? std::memcmp(a.game_options, b.game_options, sizeof a.game_options) != 0
                                 : w.game_specific_changed;
  return std::memcmp(a.machine_id_bcd, b.machine_id_bcd, 3) != 0 || a.button_panel[0] != b.button_panel[0] ||
         a.button_layout != b.button_layout || a.token_index != b.token_index ||
         a.base_credit_index != b.base_credit_index || a.credit_multiplier != b.credit_multiplier ||
         a.tandrix_hitrate_index != b.tandrix_hitrate_index || a.lines != b.lines || a.bets != b.bets ||
         a.variation_index != b.variation_index || a.double_up != b.double_up ||
         a.language_code != b.language_code || a.language_index != b.language_index || a.ccce != b.ccce || game_area;
}

// The static RAM as it stood before a save cleared it (when `taken`), put back when the cleared
// image does not reach its file: the file still holds the old meters, under the old options.
class StaticRamBefore {
 public:
  explicit StaticRamBefore(bool taken) {
    control::CriticalRegion region;
    const u8* image = platform::env_get_sram_image();
    if (taken && image) bytes_.assign(image, image + platform::kSramSize);
  }
  void put_back() const {
    control::CriticalRegion region;
    if (u8* image = platform::env_get_sram_image(); image && !bytes_.empty()) std::memcpy(image, bytes_.data(), bytes_.size());
  }

 private:
  std::vector<u8> bytes_;
};

// Static RAM cleared, and the cleared image on its file before the options that need it are
// stored: a machine stopped between the two starts with old options over cleared meters, never
// with new options over old meters. (The memory reset after the write clears it again, with the
// new options in force.) False when the cleared image did not reach its file.
bool clear_static_ram() {
  control::acc_clear_memory();
  return platform::image_store_write_now_holds(platform::env_get_sram_image());
}

void send_belly_door_messages(const control::machine_options& r) {
  const bool closed = control::door_belly_closed() != 0;
  if (r.belly_door) {
    if (control::flt_is_active(kBellyFault)) control::flt_process_message({control::DOOR_MTYPE, 20, 0});
    if (!closed) control::flt_process_message({control::DOOR_MTYPE, 17, 0});
  } else {
    if (closed) control::flt_process_message({control::DOOR_MTYPE, 19, 0});
    if (control::flt_is_active(kBellyClearedFault)) control::flt_process_message({control::DOOR_MTYPE, 18, 0});
  }
}

// Steps shared by the save and the default options once the record is stored: drivers re-installed,
// the record loaded into machine control and applied. The fault handling hears of a changed note
// acceptor and display driver; `fresh` (the default options) tells it the note acceptor's option
// whatever it was before.
void apply(control::machine_options& r, const control::machine_options& loaded, bool fresh = false) {
  control::opt_remove_device_drivers();
  control::opt_install_device_drivers(&r);
  control::acc_load_machine_options(&r, 1);
  if (fresh || r.note_driver != loaded.note_driver) control::flt_apply_bna_option(r.note_driver != 0);
  if (r.display_driver != loaded.display_driver) control::flt_clear_display_fault();
  control::acc_apply_machine_options(&r);
  omm_select_menu_tables();
}

constexpr const char* kNotSaved = "Unable to write machine options - MACHINE OPTIONS NOT SAVED";

}  // namespace

bool save_machine_options() {
  Working& w = working();
  const u32 game_length = game_options_length();
  mark_absent_options();
  display_clear_line(kMessageRow);
  const i32 doors = gos::gos_control(gos::DEV_DSD, 6, 0, 0);
  if (const char* unset = first_unset()) {
    message(unset);
    alarm();
    return false;
  }
  if (!w.set.all()) return false;
  // A door device that does not answer shows no open cage.
  if (doors == -1 || !(doors & kLogicDoor)) {
    message("MUST OPEN SECURITY CAGE TO CHANGE MACHINE OPTIONS");
    return false;
  }
  message("SAVING MACHINE OPTIONS ...");
  EepromSave eeprom;
  if (!eeprom.begin()) {
    message(kNotSaved);
    return false;
  }
  u8* game_area = game_options_buffer(game_length);
  const std::vector<u8> game_area_before(game_area, game_area ? game_area + game_length : game_area);
  if (game_area) std::memcpy(game_area, w.rec.game_options, game_length);

  control::machine_options& r = w.rec;
  const control::machine_options loaded = w.loaded;
  complete_record(r, loaded);
  const bool accounting = accounting_changed(w);
  const StaticRamBefore meters(accounting);
  const bool cleared = accounting && clear_static_ram();
  // Not saved: the old options stay in force. Meters cleared on the disk stay cleared (with the
  // memory reset that goes with them), any others are as they were.
  auto refused = [&] {
    if (game_area) std::memcpy(game_area, game_area_before.data(), game_length);
    if (cleared) {
      control::flt_memory_reset();
      omm_mark_static_ram_cleared();
    } else {
      meters.put_back();
    }
    message(kNotSaved);
    return false;
  };
  if (accounting && !cleared) return refused();
  if (control::acc_write_machine_options(&r, 0) != 1) {
    eeprom.put_back();
    return refused();
  }
  if (!eeprom.reached_disk()) return refused();
  reset_what_the_record_ends(r, loaded);
  apply(r, loaded);
  if (r.language_code != loaded.language_code && ovx::_getlanguagecount() > 1)
    control::msg_send(control::msg_get_mmc_port(), kLanguageChangedMtype, 1, 0);
  if (accounting) {
    control::flt_memory_reset();
    omm_mark_static_ram_cleared();
  } else {
    control::sap_display_levels();
    if (r.note_driver == kReportingNoteDriver) control::bac_init_note_table();
  }
  gos::gos_control(gos::DEV_COMMS, kCommsOptionsSaved, 0, 0);
  control::bac_update_note_lamps();
  send_belly_door_messages(r);
  if (r.ccce != loaded.ccce) gos::gos_control(gos::DEV_COMMS, r.ccce ? kCommsOn : kCommsOff, 0, 0);
  w.loaded = r;
  w.options_invalid = false;
  w.game_specific_changed = w.layout_changed = false;
  if (newer()) control::game_call(GameFn::on_machine_event, 2);
  return true;
}

control::machine_options default_record() {
  control::machine_options r = control::default_machine_options();
  // Token: the newer interface's first entry, the older one's last; base: the first choosable one
  // that divides the token value.
  r.token_index = newer() ? 0 : std::max(table_count(kTokenTable) - 1, 0);
  r.base_credit_index = 0;
  if (!newer()) {
    const i32 token = table_value(kTokenTable, r.token_index);
    for (int i = 0; i < table_count(kBaseTable); ++i) {
      const i32 base = table_value(kBaseTable, i);
      if (base > 0 && token > 0 && token % base == 0 && table_choosable(kBaseTable, i)) {
        r.base_credit_index = i;
        break;
      }
    }
  }
  const i32 base = std::max(table_value(kBaseTable, r.base_credit_index), 0);
  platform::sys_bin2bcd(u32(base), r.base_credit_bcd, 2, 1);
  r.cents_per_token = std::max(table_value(kBaseTable, r.token_index), 0);
  r.button_panel[0] = 1;
  r.hopper_limit = kDefaultHopperLimit;
  r.ticket_limit = kDefaultTicketLimit;
  r.refill_amount = kDefaultRefill;
  r.note_mask = 0;
  r.touch_driver = 1;
  r.coin_driver = 1;
  r.ccce = 1;
  r.collect_type = 3;
  r.split_amount = kDefaultThreshold;
  take_first_valid_lines_and_bets(r);
  r.variation_index = 1;
  r.double_up = 1;
  std::memset(r.kept200, 0, sizeof r.kept200);
  if (const u32 length = game_options_length()) {
    const u32 at = control::game_data(kGameDefaultsRequest);
    try {
      if (at) std::memcpy(r.game_options, guest::checked_host_ptr(at, length), length);
    } catch (const guest::GuestFault&) {
    }
  }
  return r;
}

namespace {

// Start-up's own messages (the options and memory faults it found) handled by the monitor first, so
// that they do not come back after the memory reset below, and the monitor parked in the lockup they
// put it in, so that the audit key's release at the end reaches the fault processor. An empty port
// alone is not enough: on a loaded machine the monitor can still be handling the last message, or
// not yet have taken the first. The limit bounds a start whose monitor never parks (a game that does
// not answer).
void wait_for_start_up_messages() {
  constexpr int kLimitMs = 5000;
  control::mmc_wait_parked(kLimitMs);
}

}  // namespace

void opt_create_default_options() {
  wait_for_start_up_messages();
  Working& w = working();
  w = Working{};
  mark_absent_options();
  w.rec = default_record();
  w.loaded = w.rec;
  control::acc_write_machine_options(&w.rec, 0);
  apply(w.rec, w.rec, true);
  // Screens the memory reset reaches give way at once.
  omm_set_force_exit(true);
  control::flt_memory_reset();
  omm_set_force_exit(false);
  omm_mark_static_ram_cleared();
  if (w.rec.note_driver == kReportingNoteDriver) control::bac_init_note_table();
  control::bac_update_note_lamps();
  send_belly_door_messages(w.rec);
  gos::gos_control(gos::DEV_COMMS, w.rec.ccce ? kCommsOn : kCommsOff, 0, 0);
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_MONEY_IN, kDefaultCredit);
    control::acc_write_meter(control::M_CREDIT, kDefaultCredit);
  }
  // The audit key off reaches the fault processor on the monitor's own task; its lockup, left with
  // no fault, starts the game in recovery as any lockup's end does.
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
  clear_screen();
}

}  // namespace screens::opt
