// Messages: fixed 12-byte records from one pool, carried by the machine's three ports.
#include <atomic>
#include <cstring>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/run_records.h"
#include "control/test_seams.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/MSG/msg";

struct State {
  std::atomic<int> pool{-1};
  std::atomic<int> mmc_port{-1};
  std::atomic<int> gam_port{-1};
  std::atomic<int> hlp_port{-1};
  std::atomic<bool> suspend_callers{false};
  // The task that last received from each port: its reader. A reader that sends to its own full
  // port would wait for itself for ever.
  std::atomic<gos::gos_pid> reader[gos::kMaxPorts];
};
State g_state;

void suspend_if_asked() {
  if (!g_state.suspend_callers.load()) return;
  gos::gos_pid self = gos::gos_getpid();
  if (self != -1) gos::gos_suspend(self);
}

bool valid_port(int port) { return port >= 0 && port < gos::kMaxPorts; }
// The three ports whose capacity is ours to know.
bool machine_port(int port) { return port == g_state.mmc_port || port == g_state.gam_port || port == g_state.hlp_port; }

}  // namespace

void msg_create_pool() {
  g_state.suspend_callers = false;
  for (auto& r : g_state.reader) r = -1;
  int pool = gos::gos_mkpool(sizeof(msg_record), kMessagePoolBuffers);
  if (pool == -1) control_panic(kModule, 200, "Could not create message pool!");
  g_state.pool = pool;
}

void msg_create_ports() {
  static constexpr const char* kTexts[3] = {"Could not create mmc_port!", "Could not create gam_port!",
                                            "Could not create hlp_port!"};
  std::atomic<int>* ports[3] = {&g_state.mmc_port, &g_state.gam_port, &g_state.hlp_port};
  for (int i = 0; i < 3; ++i) {
    int port = gos::gos_pcreate(kPortCapacity);
    if (port == -1) control_panic("Control/Main/startup", 600 + 2 * i, kTexts[i]);
    *ports[i] = port;
  }
}

int msg_send(int port, i32 mtype, i32 var1, i32 var2) {
  suspend_if_asked();
  if (!valid_port(port)) return -1;
  gos::gos_pid self = gos::gos_getpid();
  if (self != -1 && g_state.reader[port].load() == self && machine_port(port) && gos::gos_pcount(port) >= kPortCapacity) {
    return -1;
  }
  auto* buffer = static_cast<msg_record*>(gos::gos_getbuf(g_state.pool.load()));
  if (!buffer) return -1;
  *buffer = {mtype, var1, var2};
  if (gos::gos_psend(port, guest::to_guest(buffer)) != 1) {
    gos::gos_freebuf(buffer);
    return -1;
  }
  return 1;
}

void msg_printer_event(i32 var1, i32 var2) { msg_send(g_state.mmc_port, PRINTER_MTYPE, var1, var2); }

int msg_recv(int port, msg_record* record) {
  suspend_if_asked();
  if (!valid_port(port)) return -1;
  g_state.reader[port] = gos::gos_getpid();
  if (auto observer = test_seams().empty_port_observer.load(); observer && gos::gos_pcount(port) == 0) observer(port);
  u32 message = gos::gos_preceive(port);
  if (message == 0xFFFFFFFFu || message == 0) return -1;
  // Anything may arrive on a port the game can send to: a word that is not a whole record in
  // guest memory is dropped.
  if (!guest::is_mapped(message, sizeof(msg_record))) return -1;
  void* buffer = guest::host_ptr(message);
  std::memcpy(record, buffer, sizeof(msg_record));
  if (gos::gos_freebuf(buffer) != 1) return -1;
  acc_log_message(port, record);
  return 1;
}


int msg_count(int port) {
  suspend_if_asked();
  return gos::gos_pcount(port);
}

void msg_suspend_callers() { g_state.suspend_callers = true; }
int msg_get_mmc_port() { return g_state.mmc_port; }
int msg_get_gam_port() { return g_state.gam_port; }
int msg_get_hlp_port() { return g_state.hlp_port; }

base::RunRecord msg_run_record() { return base::run_record<g_state>("control: messages"); }

}  // namespace control
