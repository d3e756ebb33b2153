// The system-call rows of the standalone jackpot, the host link and the machine services.
#include <iterator>

#include "control/host_private.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace control {
namespace {

void wait_packet_sem() { com_wait_packet_sem(); }
void signal_packet_sem() { com_signal_packet_sem(); }
void set_status_flag(i32 n) { com_set_status_flag(n); }
void reset_status_flag(i32 n) { com_reset_status_flag(n); }
void pdb_set_status_flag(i32 n) { com_pdb_set_status_flag(n); }
void pdb_reset_status_flag(i32 n) { com_pdb_reset_status_flag(n); }
// The attract setting of the machine: meter 191.
u32 get_attract_from_sram() { return acc_meter(M_ATTRACT); }

struct Row {
  int number;
  emu::SyscallHandler handler;
};
constexpr Row kRows[] = {
    {emu::row::protocol_control, emu::by_rule<&protocol_control>},
    {emu::row::game_control, emu::by_rule<&game_control>},
    {emu::row::com_idle_to_game_cycle, emu::by_rule<&com_idle_to_game_cycle>},
    {emu::row::com_wait_packet_sem, emu::by_rule<&wait_packet_sem>},
    {emu::row::com_signal_packet_sem, emu::by_rule<&signal_packet_sem>},
    {emu::row::clear_ccce_transfer_message, emu::by_rule<&clear_ccce_transfer_message>},
    {emu::row::com_set_status_flag, emu::by_rule<&set_status_flag>},
    {emu::row::com_reset_status_flag, emu::by_rule<&reset_status_flag>},
    {emu::row::com_pdb_set_status_flag, emu::by_rule<&pdb_set_status_flag>},
    {emu::row::com_pdb_reset_status_flag, emu::by_rule<&pdb_reset_status_flag>},
    {emu::row::com_send_pdb1_packet, emu::by_rule<&com_send_pdb1_packet>},
    {emu::row::com_send_pdb2_packet, emu::by_rule<&com_send_pdb2_packet>},
    {emu::row::Get_Data_From_System_game2sys, emu::by_rule<&Get_Data_From_System_game2sys>},
    {emu::row::get_attract_from_sram, emu::by_rule<&get_attract_from_sram>},
};

}  // namespace

int install_host_syscalls() {
  for (const Row& row : kRows) emu::syscall_install(row.number, row.handler);
  return static_cast<int>(std::size(kRows));
}

void host_shutdown() {
  sap_shutdown();
  lab_shutdown();  // before the datalink forgets its pools
  com_datalink_shutdown();
  egm_shutdown();
  machine_services_shutdown();
}

}  // namespace control
