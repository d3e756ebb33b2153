// The system-call rows of the fault, message-line and acceptance modules, installed in one place.
#include <string>

#include "base/guest_memory.h"
#include "control/flt_private.h"
#include "emu/bridge.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace control {
namespace {

// message_line_handler(op, text, tag, priority, entry, line): the entry and the line are stack words.
// The text is read as data, bounded by what the pool can hold, and only for the posting operations.
u32 sc_message_line_handler(emu::Sh4Context* ctx) {
  i32 op = static_cast<i32>(emu::get_arg(ctx, 0));
  u32 text_address = emu::get_ptr_arg(ctx, 1);
  i32 tag = static_cast<i32>(emu::get_arg(ctx, 2));
  i32 priority = static_cast<i32>(emu::get_arg(ctx, 3));
  u32 entry_address = emu::get_ptr_arg(ctx, 4);
  i32 line = static_cast<i32>(emu::get_arg(ctx, 5));
  int* entry = entry_address ? guest::host_as<int>(entry_address) : nullptr;
  std::string text;
  bool posting = op == kMlhPost || op == kMlhPostShow;
  if (posting && text_address) text = guest::read_string(text_address, kMessageTextLimit);
  return static_cast<u32>(
      message_line_handler(op, posting && text_address ? text.c_str() : nullptr, tag, priority, entry, line));
}

const emu::RowHandler kRows[] = {
    {emu::row::message_line_handler, sc_message_line_handler},
    {emu::row::flt_Recover_lockup_reset_messages, emu::by_rule<&flt_Recover_lockup_reset_messages>},
    {emu::row::flt_any_active_lockups, emu::by_rule<&flt_any_active_lockups>},
    {emu::row::flt_set_game_played_since_door_closed, emu::by_rule<&flt_set_game_played_since_door_closed>},
    {emu::row::mmc_set_reject, emu::by_rule<&mmc_set_reject>},
    {emu::row::mmc_check_credit_increment_limit, emu::by_rule<&mmc_check_credit_increment_limit>},
    {emu::row::flt_Fault_messages_off, emu::by_rule<&flt_Fault_messages_off>},
    {emu::row::mmc_port_status, emu::by_rule<&mmc_port_status>},
    {emu::row::mmc_p3_failed, emu::by_rule<&mmc_p3_failed>},
};

}  // namespace

int flt_install_syscalls() {
  int installed = emu::syscall_install(kRows);
  return installed;
}

}  // namespace control
