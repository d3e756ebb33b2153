// The system-call rows of the standalone jackpot, the host link and the machine services.
#include <iterator>

#include "control/host_private.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace control {
namespace {

// The attract setting of the machine: meter 191.
u32 get_attract_from_sram() { return acc_meter(M_ATTRACT); }

// Each row ties a system-call id to the function that serves it. All but the last handler come
// from the headers above; get_attract_from_sram is defined here because it only reads a meter. A
// handler added without a row in this table is not installed by install_host_syscalls.
constexpr emu::RowHandler kRows[] = {
    {emu::row::protocol_control, emu::by_rule<&protocol_control>},
    {emu::row::game_control, emu::by_rule<&game_control>},
    {emu::row::com_idle_to_game_cycle, emu::by_rule<&com_idle_to_game_cycle>},
    {emu::row::com_wait_packet_sem, emu::by_rule<&com_wait_packet_sem>},
    {emu::row::com_signal_packet_sem, emu::by_rule<&com_signal_packet_sem>},
    {emu::row::clear_ccce_transfer_message, emu::by_rule<&clear_ccce_transfer_message>},
    {emu::row::com_set_status_flag, emu::by_rule<&com_set_status_flag>},
    {emu::row::com_reset_status_flag, emu::by_rule<&com_reset_status_flag>},
    {emu::row::com_pdb_set_status_flag, emu::by_rule<&com_pdb_set_status_flag>},
    {emu::row::com_pdb_reset_status_flag, emu::by_rule<&com_pdb_reset_status_flag>},
    {emu::row::com_send_pdb1_packet, emu::by_rule<&com_send_pdb1_packet>},
    {emu::row::com_send_pdb2_packet, emu::by_rule<&com_send_pdb2_packet>},
    {emu::row::Get_Data_From_System_game2sys, emu::by_rule<&Get_Data_From_System_game2sys>},
    {emu::row::get_attract_from_sram, emu::by_rule<&get_attract_from_sram>},
};

}  // namespace

// Passes on the result of emu::syscall_install unchanged, so the caller has to judge it; nothing
// is checked here.
int install_host_syscalls() {
  int installed = emu::syscall_install(kRows);
  return installed;
}

// The order of the four calls is part of the contract: the lab part needs the datalink's pools, so
// it has to end while they still exist. Keep any new step that uses those pools ahead of
// com_datalink_shutdown.
void host_shutdown() {
  lab_shutdown();  // before the datalink forgets its pools
  com_datalink_shutdown();
  egm_shutdown();
  machine_services_shutdown();
}

}  // namespace control
