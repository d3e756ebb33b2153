// The records machine control keeps for one run: the machine renews them when it stops.
#pragma once

#include "base/run_record.h"

namespace control {

base::RunRecord msg_run_record();
base::RunRecord acc_tasks_run_record();
base::RunRecord acc_options_run_record();
base::RunRecord gamelog_reader_run_record();
base::RunRecord gamelog_snapshots_run_record();
base::RunRecord gmc_run_record();
base::RunRecord monitor_run_record();
base::RunRecord startup_run_record();
base::RunRecord button_map_run_record();
base::RunRecord autoplay_run_record();
base::RunRecord mlh_run_record();
base::RunRecord flt_run_record();
base::RunRecord accept_run_record();
base::RunRecord door_run_record();
base::RunRecord jackpot_run_record();
base::RunRecord link_run_record();
base::RunRecord datalink_run_record();
base::RunRecord host_application_run_record();
base::RunRecord services_run_record();
base::RunRecord lamps_run_record();
base::RunRecord divert_run_record();
base::RunRecord note_acceptor_run_record();
base::RunRecord collect_run_record();
base::RunRecord screens_port_run_record();
// The jackpot log's descriptor as the game was handed it, in guest memory.
base::RunRecord jlc_copy_run_record();

// Every record above. Not the test seams (control/test_seams.h): tests set them and clear them.
base::RunRecords control_run_records();

}  // namespace control
