// The door switch handlers: each change the door security device reports becomes a door message on
// the machine monitor's port, with the switch flags the driver handed over.
#include <atomic>

#include "control/flt_private.h"
#include "control/run_records.h"
#include "platform/board.h"
#include "platform/gos.h"
#include "platform/keys_dsd.h"

namespace control {
namespace {

constexpr int kBellyDoorFault = 55;
constexpr u32 kDoorCodeGroup = 7, kDoorCodeOutputs[2] = {3, 4};
constexpr i32 kRandomSeedMeter = 12;
std::atomic<int> g_belly_closed{0};

int send(i32 subtype, int flags) { return msg_send(msg_get_mmc_port(), DOOR_MTYPE, subtype, flags); }
bool belly_option(bool* read_ok) {
  machine_options record{};
  *read_ok = acc_read_machine_options(&record) == 1;
  return *read_ok && record.belly_door == 1;
}

template <i32 Subtype>
void door(int flags) {
  send(Subtype, flags);
}
void nothing(int) {}

void belly_opened(int) {
  g_belly_closed = 0;
  bool ok = false;
  bool option = belly_option(&ok);
  if (!ok) return;
  if (option) send(17, 0);
  // Without the option a closed belly switch is a discrepancy (fault 55). It ends when the switch
  // opens again, as the options screen ends it when the option is set: otherwise a machine without
  // a belly panel stays locked until its memory is reset.
  else if (flt_is_active(kBellyDoorFault)) send(20, 0);
}

void belly_closed(int flags) {
  g_belly_closed = 1;
  bool ok = false;
  bool option = belly_option(&ok);
  if (!ok) return;
  if (option) send(18, flags);
  else if (!flt_is_active(kBellyDoorFault)) send(19, 0);
}

platform::dsd_handlers make_table() {
  platform::dsd_handlers t{};
  for (auto& e : t.entry) e = nothing;
  // Opened: switch n in slot n, the main door's loop sensor in slot 12; closed: 16 + n and 28.
  t.entry[0] = door<7>;
  t.entry[1] = door<3>;
  t.entry[2] = door<13>;
  t.entry[3] = door<5>;
  t.entry[4] = t.entry[12] = door<1>;
  t.entry[5] = door<15>;
  t.entry[6] = belly_opened;
  t.entry[7] = door<34>;
  t.entry[16] = door<8>;
  t.entry[17] = door<4>;
  t.entry[18] = door<14>;
  t.entry[19] = door<6>;
  t.entry[20] = t.entry[28] = door<2>;
  t.entry[21] = door<16>;
  t.entry[22] = belly_closed;
  t.entry[23] = door<35>;
  return t;
}
const platform::dsd_handlers kDoorHandlers = make_table();

}  // namespace

void door_install_handlers() {
  g_belly_closed = 0;
  gos::gos_control(gos::DEV_DSD, 5, reinterpret_cast<intptr_t>(&kDoorHandlers), 0);
  int latched = gos::gos_control(gos::DEV_DSD, 7, 0, 0);
  gos::gos_control(gos::DEV_DSD, 8, 0, 0);
  gos::gos_control(gos::DEV_DSD, 4, latched == -1 ? 0 : latched, 0);
}

int door_belly_closed() { return g_belly_closed; }

void door_renew_security_code() {
  u32 code = 0;
  {
    CriticalRegion region;
    u32 seed = 0;
    acc_read_meter(kRandomSeedMeter, &seed);
    code = seed >> 25;
    acc_write_meter(M_DOOR_CODE, code);
  }
  platform::pcw_door_code_output(kDoorCodeGroup, kDoorCodeOutputs[0], kDoorCodeOutputs[1], code);
}

void door_restore_security_code() {
  u32 code = 0;
  {
    CriticalRegion region;
    acc_read_meter(M_DOOR_CODE, &code);
  }
  platform::pcw_door_code_output(kDoorCodeGroup, kDoorCodeOutputs[0], kDoorCodeOutputs[1], code);
}

base::RunRecord door_run_record() { return base::run_record<g_belly_closed>("control: belly door"); }

}  // namespace control
