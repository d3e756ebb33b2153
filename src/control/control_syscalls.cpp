// The system-call rows of machine control: each unpacks the game's registers and stack by the
// bridge's rules, checks every pointer against guest memory and calls the native.
#include <cstring>
#include <iterator>

#include "base/guest_copy.h"
#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace control {
namespace {

using emu::Sh4Context;

// The number `n` is that of the SH-4 argument register, so 4 is the call's first argument, 5 the
// second and 6 the third.
i32 arg(Sh4Context* ctx, int n) { return static_cast<i32>(emu::get_reg_param(ctx, n)); }
u32 uarg(Sh4Context* ctx, int n) { return emu::get_reg_param(ctx, n); }
// A pointer argument of `count` records of T, checked; throws (the bridge's guard answers -1).
template <class T>
T* ptr(Sh4Context* ctx, int n, u32 count = 1) {
  // `count` is in records of T, not bytes: `ptr<u32>(c, 4, 2)` asks for two words. The address is
  // translated first and the translated one is checked for that many records.
  return guest::host_as<T>(emu::get_ptr_param(ctx, n), count);
}
// Null stays 0, the game's own null, and is not put through the address conversion.
u32 guest_of(const void* p) { return p ? guest::to_guest(p) : 0; }
// The cast keeps the bits, so a native's -1 reaches the game as 0xFFFFFFFF, which it reads as -1
// again.
u32 result(int r) { return static_cast<u32>(r); }

// The jackpot log's descriptor as the game may read it: a copy in guest memory.
guest::RunCopy g_jlc;
void release_jlc() { g_jlc.release(); }
// The native's descriptor is passed through `g_jlc` on each call, and what comes back is the
// address of the copy, not of the native's own record.
const log_descriptor* guest_jlc() {
  return static_cast<const log_descriptor*>(g_jlc.get(acc_Get_jlc(), sizeof(log_descriptor)));
}

// A game-supplied descriptor, with its record checked for the whole record length.
const log_descriptor* descriptor(Sh4Context* ctx, int n) { return ptr<log_descriptor>(ctx, n); }
// `d` must already have passed `descriptor()`, because its `record_words` is read here to size the
// check of the record. A descriptor of 12 words has 12 words (48 bytes) checked.
u32* log_record(Sh4Context* ctx, int n, const log_descriptor* d) {
  // A length of zero or less counts as one word. Without the test a negative length would turn
  // into a huge unsigned count: -1 would become 0xFFFFFFFF words.
  u32 words = d->record_words > 0 ? static_cast<u32>(d->record_words) : 1;
  return ptr<u32>(ctx, n, words);
}

// ---- Rows the unpacking rule cannot express ----
// Records of a length the call gives, records the native writes through (the rule passes address 0
// as null; these fault it, and the bridge answers -1), results that are an argument, variadic words.

u32 sc_acc_snap_current_meters(Sh4Context* c) { return result(acc_snap_current_meters(ptr<u32>(c, 4, kSnapWords))); }
u32 sc_acc_Get_jlc(Sh4Context*) { return guest_of(guest_jlc()); }
u32 sc_acc_read_log(Sh4Context* c) {
  // The second argument is fetched before the first, since the descriptor tells how long the
  // record behind the first one is.
  const log_descriptor* d = descriptor(c, 5);
  return result(acc_read_log(log_record(c, 4, d), d, arg(c, 6)));
}
u32 sc_acc_write_log(Sh4Context* c) {
  const log_descriptor* d = descriptor(c, 5);
  return result(acc_write_log(log_record(c, 4, d), d));
}
// What the second argument means depends on the code in the first. For codes 0, 1 and 3 it is an
// address and is translated for the host; for other codes it is handed on as the plain number the
// game gave.
u32 sc_acc_read_game_log(Sh4Context* c) {
  i32 code = arg(c, 4);
  bool pointer = code == 0 || code == 1 || code == 3;
  return result(acc_read_game_log(code, pointer ? emu::get_ptr_param(c, 5) : uarg(c, 5)));
}

u32 sc_acc_read_machine_options(Sh4Context* c) { return result(acc_read_machine_options(ptr<machine_options>(c, 4))); }

u32 sc_acc_get_new_seed(Sh4Context* c) { return result(acc_get_new_seed(ptr<rng_record>(c, 4))); }
u32 sc_acc_get_new_game_seeds(Sh4Context* c) { return result(acc_get_new_game_seeds(ptr<rng_record>(c, 4))); }
// The native's value is already an unsigned word, so it is returned as it stands, without
// `result()`.
u32 sc_acc_rand_0(Sh4Context* c) { return acc_rand_0(ptr<rng_record>(c, 4), uarg(c, 5)); }
u32 sc_acc_rand32_0(Sh4Context* c) { return acc_rand32_0(ptr<rng_record>(c, 4), uarg(c, 5)); }

u32 sc_msg_recv(Sh4Context* c) { return result(msg_recv(arg(c, 4), ptr<msg_record>(c, 5))); }

u32 sc_gmc_initialise_game_log(Sh4Context* c) { return result(gmc_initialise_game_log(ptr<u32>(c, 4), ptr<u32>(c, 5))); }
// The answer is the game's own data address from argument 5, not the host pointer used for the
// native call, which would mean nothing to the game.
u32 sc_gmc_read_write_log(Sh4Context* c) {
  i32 length = arg(c, 6);
  // With a length of zero or less the address is not looked at and the native gets null, but it is
  // still called with that length. A length of 8 has 8 words checked.
  u32* data = length > 0 ? ptr<u32>(c, 5, static_cast<u32>(length)) : nullptr;
  gmc_read_write_log(arg(c, 4), data, length);
  return uarg(c, 5);
}
u32 sc_gmc_read_meter(Sh4Context* c) { return gmc_read_meter(arg(c, 4), ptr<u32>(c, 5)); }
// The call carries no table length, so the full `kGameKeys` entries are checked, as they are for
// `gmc_assign_key`.
u32 sc_gmc_reset_player_keys(Sh4Context* c) {
  gmc_reset_player_keys(ptr<gmc_key_entry>(c, 4, kGameKeys));
  return 0;
}
u32 sc_gmc_assign_key(Sh4Context* c) {
  gmc_assign_key(ptr<gmc_key_entry>(c, 4, kGameKeys), arg(c, 5), arg(c, 6));
  return 0;
}
// The native's answer is only tested for being there. The game gets back the record address it
// passed in, or 0 when there is no key.
u32 sc_gmc_get_next_key(Sh4Context* c) { return gmc_get_next_key(ptr<msg_record>(c, 4)) ? uarg(c, 4) : 0; }
// The first argument is a pair of words, both checked, and the second is the record to fill. The
// answer follows the same pattern as `gmc_get_next_key`, with the record's address taken from
// argument 5.
u32 sc_gmc_get_next_specific_key(Sh4Context* c) {
  return gmc_get_next_specific_key(ptr<u32>(c, 4, 2), ptr<msg_record>(c, 5)) ? uarg(c, 5) : 0;
}
// The record's address is returned whatever happened during the delay, so it does not tell the
// game whether a message came.
u32 sc_gmc_1ms_delay(Sh4Context* c) {
  gmc_1ms_delay(ptr<msg_record>(c, 4), arg(c, 5));
  return uarg(c, 4);
}
// Variadic (op, ...): the game's compiler puts the last named argument, op, and everything after it
// on the stack, so all six words are there.
u32 sc_gmc_key_hotspot_wrapper(Sh4Context* c) {
  // Which argument words are pointers, by operation.
  static constexpr u8 kPointerMask[10] = {0x1, 0x1, 0x1, 0x3, 0x3, 0x7, 0x3, 0x3, 0x7, 0x3};
  i32 op = static_cast<i32>(emu::get_stack_param(c, 0));
  u32 words[5] = {};
  for (int k = 0; k < 5; ++k) {
    // Bit k of the mask stands for the k-th word after `op`. For op 3 the mask is 0x3, so words 0
    // and 1 are addresses and words 2 to 4 plain numbers. The range test must come first, as it
    // keeps an unknown op from indexing outside the table; all its words then pass as plain
    // numbers.
    bool pointer = op >= 0 && op < 10 && (kPointerMask[op] >> k) & 1;
    // The stack index is k + 1 because stack word 0 holds `op`.
    words[k] = pointer ? emu::get_stack_ptr_param(c, k + 1) : emu::get_stack_param(c, k + 1);
  }
  return gmc_key_hotspot_wrapper(op, words);
}

u32 sc_opm_message_default_handler(Sh4Context* c) {
  opm_message_default_handler(*ptr<msg_record>(c, 4));
  return 0;
}

// Row of the gos call's lamp target: the table is the game's, checked for the row it names.
u32 ind_output_lamp_entry(emu::NativeCall& call) {
  i32 row = static_cast<i32>(call.word[1]);
  // A negative row answers 1 before the table is touched; cast to unsigned below, it would give an
  // offset far outside the table.
  if (row < 0) return 1;
  // A call may come without a context, and the table's address is then translated without its
  // bases.
  u32 at = static_cast<u32>(emu::game_to_host(call.ctx ? &call.ctx->bases : nullptr, call.word[0]));
  // The address is moved to the wanted row and the native is told row 0, so exactly one record has
  // to be checked and the table's length need not be known. Row 3 becomes the table's address plus
  // three record sizes.
  return result(ind_output_lamp(guest::host_as<lamp_row>(at + u32(sizeof(lamp_row)) * u32(row)), 0,
                                static_cast<i32>(call.word[2])));
}

// Each entry pairs a system call's row with its handler: `by_rule` wraps the native directly where
// the common unpacking fits, and an `sc_` function stands where it does not. A handler takes
// effect only through its entry here.
constexpr emu::RowHandler kRows[] = {
    {emu::row::acc_increment_meter, emu::by_rule<&acc_increment_meter>},
    {emu::row::gmc_key_hotspot_wrapper, sc_gmc_key_hotspot_wrapper},
    {emu::row::acc_rand32_0, sc_acc_rand32_0},
    {emu::row::get_language_specific, emu::by_rule<&get_language_specific>},
    {emu::row::acc_get_cents_per_token, emu::by_rule<&acc_get_cents_per_token>},
    {emu::row::acc_get_base_credit_value, emu::by_rule<&acc_get_base_credit_value>},
    {emu::row::acc_enter_critical_region, emu::by_rule<&acc_enter_critical_region>},
    {emu::row::acc_exit_critical_region, emu::by_rule<&acc_exit_critical_region>},
    {emu::row::acc_read_meter, emu::by_rule<&acc_read_meter>},
    {emu::row::gmc_read_write_log, sc_gmc_read_write_log},
    {emu::row::gmc_exit_critical_region, emu::by_rule<&gmc_exit_critical_region>},
    {emu::row::gmc_enter_critical_region, emu::by_rule<&gmc_enter_critical_region>},
    {emu::row::acc_get_max_doubleups, emu::by_rule<&acc_get_max_doubleups>},
    {emu::row::acc_get_num_lines, emu::by_rule<&acc_get_num_lines>},
    {emu::row::acc_get_num_bets, emu::by_rule<&acc_get_num_bets>},
    {emu::row::acc_set_lines_bets, emu::by_rule<&acc_set_lines_bets>},
    {emu::row::gmc_increment_meter, emu::by_rule<&gmc_increment_meter>},
    {emu::row::msg_send, emu::by_rule<&msg_send>},
    {emu::row::msg_recv, sc_msg_recv},
    {emu::row::msg_get_mmc_port, emu::by_rule<&msg_get_mmc_port>},
    {emu::row::msg_get_gam_port, emu::by_rule<&msg_get_gam_port>},
    {emu::row::gmc_initialise_game_log, sc_gmc_initialise_game_log},
    {emu::row::acc_read_game_log, sc_acc_read_game_log},
    {emu::row::gmc_read_meter, sc_gmc_read_meter},
    {emu::row::gmc_write_meter, emu::by_rule<&gmc_write_meter>},
    {emu::row::gmc_at_end_of_game, emu::by_rule<&gmc_at_end_of_game>},
    {emu::row::acc_rand_0, sc_acc_rand_0},
    {emu::row::gmc_get_recovery_to_normal, emu::by_rule<&gmc_get_recovery_to_normal>},
    {emu::row::acc_self_audit, emu::by_rule<&acc_self_audit>},
    {emu::row::acc_get_new_seed, sc_acc_get_new_seed},
    {emu::row::gmc_initialise_game_meters, emu::by_rule<&gmc_initialise_game_meters>},
    {emu::row::gmc_decrement_meter, emu::by_rule<&gmc_decrement_meter>},
    {emu::row::acc_get_new_game_seeds, sc_acc_get_new_game_seeds},
    {emu::row::gmc_reset_player_keys, sc_gmc_reset_player_keys},
    {emu::row::gmc_assign_key, sc_gmc_assign_key},
    {emu::row::gmc_get_next_key, sc_gmc_get_next_key},
    {emu::row::gmc_get_next_specific_key, sc_gmc_get_next_specific_key},
    {emu::row::gmc_1ms_delay, sc_gmc_1ms_delay},
    {emu::row::msg_count, emu::by_rule<&msg_count>},
    {emu::row::acc_get_option_error, emu::by_rule<&acc_get_option_error>},
    {emu::row::acc_snap_current_meters, sc_acc_snap_current_meters},
    {emu::row::get_pressed_key, emu::by_rule<&get_pressed_key>},
    {emu::row::acc_get_percentage_variation_index, emu::by_rule<&acc_get_percentage_variation_index>},
    {emu::row::acc_write_meter, emu::by_rule<&acc_write_meter>},
    {emu::row::acc_read_meter_3w, emu::by_rule<&acc_read_meter_3w>},
    {emu::row::acc_Get_jlc, sc_acc_Get_jlc},
    {emu::row::acc_read_log, sc_acc_read_log},
    {emu::row::acc_read_machine_options, sc_acc_read_machine_options},
    {emu::row::acc_write_log, sc_acc_write_log},
    {emu::row::acc_get_cr_multiplier, emu::by_rule<&acc_get_cr_multiplier>},
    {emu::row::acc_get_tandrix_hitrate_index, emu::by_rule<&acc_get_tandrix_hitrate_index>},
    {emu::row::acc_decrement_meter, emu::by_rule<&acc_decrement_meter>},
    {emu::row::get_sys_time_glb, emu::by_rule<&get_sys_time_glb>},
    {emu::row::acc_get_physical_button_ptr, emu::by_rule<&acc_get_physical_button_ptr>},
    {emu::row::find_base_values, emu::by_rule<&find_base_values>},
    {emu::row::opm_message_default_handler, sc_opm_message_default_handler},
    {emu::row::initialize_autoplay_record, emu::by_rule<&initialize_autoplay_record>},
    {emu::row::get_autoplay_tune, emu::by_rule<&get_autoplay_tune>},
    {emu::row::set_autoplay_tune, emu::by_rule<&set_autoplay_tune>},
    {emu::row::get_autoplay_active, emu::by_rule<&get_autoplay_active>},
    {emu::row::set_autoplay_active, emu::by_rule<&set_autoplay_active>},
    {emu::row::get_autoplay_old_key, emu::by_rule<&get_autoplay_old_key>},
    {emu::row::set_autoplay_old_key, emu::by_rule<&set_autoplay_old_key>},
    {emu::row::get_driver_id, emu::by_rule<&get_driver_id>},
    {emu::row::get_action_id, emu::by_rule<&get_action_id>},
    {emu::row::enable_button_map, emu::by_rule<&enable_button_map>},
};

}  // namespace

int install_syscalls() {
  // Being static, the lamp entry is registered once, even if the installer runs again. The
  // signature's pointer and two integers are the three words that `ind_output_lamp_entry` unpacks,
  // so the two must change together.
  static const u32 lamp_entry = emu::native_entry_register(
      "ind_output_lamp", emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Ptr, emu::NativeArg::Int, emu::NativeArg::Int}),
      ind_output_lamp_entry);
  (void)lamp_entry;
  int installed = emu::syscall_install(kRows);
  // The answer is the sum of what both installers report, this table's and the host calls'.
  return installed + install_host_syscalls();
}

// Pairs the descriptor's guest copy with the function that releases it, under a label for the run
// records.
base::RunRecord jlc_copy_run_record() {
  return base::run_record<g_jlc, release_jlc>("control: jackpot log descriptor for the game");
}

}  // namespace control
