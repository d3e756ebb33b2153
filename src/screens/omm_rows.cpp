// The operator screens' system calls for games: the game's prompt, select and data records read
// into the screens' own records (every field checked), and the rows served by rule.
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "control/screens_port.h"
#include "emu/bridge.h"
#include "emu/callbacks.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "ovx/res/audit.h"
#include "screens/screen_rows.h"
#include "screens/help_scr.h"
#include "screens/pid_scr.h"
#include "screens/rpl_replay.h"
#include "screens/screens.h"
#include "screens/opt_values.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

constexpr int kMaxRecords = 256;  // a table without its end marker stops here
constexpr u32 kValueBuffer = 256;  // the game's callback gets room for more than it may show


// Reads records in turn from the game address `first` until `each` returns false. A null `first`
// gives none, and a fault ends the walk quietly: if the fourth record cannot be read, the first
// three are still used.
template <class Record, class Each>
void each_record(u32 first, Each each) {
  try {
    for (int i = 0; first && i < kMaxRecords; ++i) {
      const Record r = guest::load<Record>(first + u32(sizeof(Record)) * u32(i));
      if (!each(r)) return;
    }
  } catch (const guest::GuestFault&) {
  }
}

// A game's state or visibility word: its value, or `unreadable` when the address does not hold one.
i32 game_word(u32 address, i32 if_null, i32 unreadable) {
  if (!address) return if_null;
  try {
    return guest::load<i32>(address);
  } catch (const guest::GuestFault&) {
    return unreadable;
  }
}

// Guest address of a system call's stub, for comparing with callback addresses found in game
// tables.
u32 stub_of(int row) { return emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row); }

// The value of a game data row: its callback run with a buffer of ours. The omm_get_jm_data and
// omm_get_jmd_data rows given as callbacks run natively.
std::string game_value(u32 callback, i32 id) {
  // Compared first, so a game that names the system call itself as its callback gets the text with
  // no guest buffer and no guest call.
  if (callback == stub_of(emu::row::omm_get_jm_data)) return omm_get_jm_data(id);
  if (callback == stub_of(emu::row::omm_get_jmd_data)) return omm_get_jmd_data(id);
  if (!callback) return {};
  // The callback writes through a guest address, so the buffer comes from the guest heap. It
  // starts as zeros, so a callback that writes nothing gives an empty value.
  char* buffer = static_cast<char*>(guest::heap_calloc(kValueBuffer));
  if (!buffer) return {};
  std::string value;
  try {
    const u32 args[2] = {u32(id), guest::to_guest(buffer)};
    emu::call_function_word("display_data_row", callback, args, 2);
    // The forced terminator and the kMaxWidth limit keep the copy inside the buffer even when the
    // callback leaves its text unterminated.
    buffer[kValueBuffer - 1] = 0;
    value.assign(buffer, strnlen(buffer, size_t(kMaxWidth)));
  } catch (const guest::GuestFault&) {
    emu::warn_logf("display_data_screen: the value callback %08X faulted", callback);
  }
  // Reached after a fault as well, since the handler above does not return; the value is then
  // still empty.
  guest::heap_free(buffer);
  return value;
}

// Works in two passes: the vectors may move their contents while they grow, so pointers to the
// texts and visibility words are set only after the last push_back. The words are copies taken
// now, and the pointers end with this function.
void prompt_native(u32 records) {
  std::vector<std::string> texts;
  std::vector<i32> visible;
  std::vector<PromptLine> lines;
  each_record<DisplayPromptEntry>(records, [&](const DisplayPromptEntry& e) {
    if (!e.text) return false;
    texts.push_back(game_text(e.text));
    visible.push_back(game_word(e.visibility, 1, 0));
    lines.push_back({e.key_token, nullptr, e.position, nullptr, e.width});
    return true;
  });
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].text = texts[i].c_str();
    lines[i].visible = &visible[i];
  }
  display_prompt_screen(lines);
}

void select_native(u32 records) {
  std::vector<std::string> texts;
  std::vector<i32> states;
  std::vector<SelectItem> items;
  each_record<DisplaySelectItem>(records, [&](const DisplaySelectItem& e) {
    if (!e.text) return false;
    texts.push_back(game_text(e.text));
    // Unlike a prompt's visibility, a missing state and an unreadable one both become -1.
    states.push_back(game_word(e.state, -1, -1));
    items.push_back({nullptr, e.position, nullptr});
    return true;
  });
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].text = texts[i].c_str();
    items[i].state = &states[i];
  }
  display_select_screen(items);
}

// Labels are linked in a second pass, as in prompt_native. Values are not fetched here: each row
// carries a function that runs game_value when called, with its own copy of the callback address
// because `e` lasts for one step of the walk.
void data_native(u32 records) {
  std::vector<std::string> labels;
  std::vector<DataRow> rows;
  each_record<DisplayDataRow>(records, [&](const DisplayDataRow& e) {
    if (!e.label) return false;
    labels.push_back(game_text(e.label));
    const u32 callback = e.value_callback;
    rows.push_back({nullptr, e.label_position, [callback](i32 id) { return game_value(callback, id); }, e.id, e.value_position,
                    e.value_width});
    return true;
  });
  for (size_t i = 0; i < rows.size(); ++i) rows[i].label = labels[i].c_str();
  display_data_screen(rows);
}

// Writes `text` into the game's buffer at `out` (checked for the text's length).
void write_text(u32 out, const std::string& text) {
  // The check covers one byte more than the text, for the terminator: a five-character text needs
  // six.
  char* to = static_cast<char*>(guest::checked_host_ptr(out, u32(text.size() + 1)));
  std::memcpy(to, text.c_str(), text.size() + 1);
}

u32 sc_create_dollar_string(emu::Sh4Context* ctx) {
  const u32 out = emu::get_ptr_arg(ctx, 0);
  const u32 cents = emu::get_arg(ctx, 1);
  const i32 width = i32(emu::get_arg(ctx, 2));
  if (out) write_text(out, dollar_string(cents, std::min(width, kMaxWidth)));
  return 0;
}

// Serves both meter rows. It reads the id and then the buffer, the same order in which game_value
// passes them to a callback.
template <std::string (*F)(i32)>
u32 sc_meter_text(emu::Sh4Context* ctx) {
  const i32 id = i32(emu::get_arg(ctx, 0));
  const u32 out = emu::get_ptr_arg(ctx, 1);
  if (out) write_text(out, F(id));
  return 0;
}

void clear_line_row(i32 row) {
  if (row >= 0 && row < kGridRows) display_clear_line(row);
}

const control::ScreensPort kPort = {
    omm_main, omm_hopper_test_pending, omm_select_menu_tables, nullptr, key_name, help_scr_control, help_page_count, pid_control,
    opt::opt_create_default_options, rpl_wait_for_continue_key,
};

}  // namespace

// An empty result can also mean a null or unreadable address. Since the fault stops here, a bad
// text inside a record gives a blank line and does not end each_record's walk.
std::string game_text(u32 address, size_t max_length) {
  if (!address) return {};
  try {
    return guest::read_string(address, max_length);
  } catch (const guest::GuestFault&) {
    return {};
  }
}

// Old help and pid state is dropped first and the port is set last, so control gets the screens
// only once the rows are in place.
void screens_start() {
  help_scr_forget_tasks();
  pid_forget();
  install_screen_natives({prompt_native, data_native, select_native});
  emu::syscall_install(emu::row::get_key, emu::by_rule<&get_key>);
  emu::syscall_install(emu::row::omm_test_lockup, emu::by_rule<&omm_test_lockup>);
  emu::syscall_install(emu::row::display_clear_line, emu::by_rule<&clear_line_row>);
  emu::syscall_install(emu::row::create_dollar_string, sc_create_dollar_string);
  emu::syscall_install(emu::row::omm_get_jm_data, sc_meter_text<omm_get_jm_data>);
  emu::syscall_install(emu::row::omm_get_jmd_data, sc_meter_text<omm_get_jmd_data>);
  emu::syscall_install(emu::row::flush_button_input, emu::by_rule<&flush_button_input>);
  emu::syscall_install(emu::row::handle_button_repeat, emu::by_rule<&handle_button_repeat>);
  control::set_screens_port(&kPort);
}

base::RunRecords screens_run_records() {
  return {keys_run_record(),           menu_run_record(),          working_options_run_record(), machine_options_run_record(),
          device_drivers_run_record(), sound_run_record(),         keyboard_run_record(),        help_run_record(),
          pid_run_record(),            replay_run_record(),        monitor_patterns_run_record(), export_run_record(),
          device_tests_run_record(),   hopper_test_run_record(),   touch_test_run_record(),      display_unit_run_record(),
          factory_test_run_record(),   rows_run_record()};
}

// The port goes first, so control loses its way in before the natives and rows are withdrawn.
void screens_stop() {
  control::set_screens_port(nullptr);
  help_scr_forget_tasks();
  install_screen_natives({});
  // Must name the same eight rows that screens_start installs; a row added there and not here
  // would keep its handler after the stop.
  for (int row : {emu::row::get_key, emu::row::omm_test_lockup, emu::row::display_clear_line, emu::row::create_dollar_string,
                  emu::row::omm_get_jm_data, emu::row::omm_get_jmd_data, emu::row::flush_button_input,
                  emu::row::handle_button_repeat}) {
    emu::syscall_install(row, nullptr);
  }
}

}  // namespace screens
