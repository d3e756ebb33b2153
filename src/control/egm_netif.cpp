// The host link interface: one link slot with its three ports. The exception port carries status
// packets for the datalink, the bac port progressive pairs and note-acceptor/ticket status requests,
// the query port received host frames for the application task. Messages are 128-byte buffers of the
// datalink's pools, passed by their guest address.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "platform/gos.h"

namespace control {

namespace {

constexpr const char* kModule = "Control/Comms/egmnetif";

// The ports are made before the slot is marked in use (release), and read only after a task saw it
// in use (acquire), so any task may use an open slot.
struct LinkSlot {
  std::atomic<u32> in_use{0};
  u32 owner = 0, second = 0, third = 0, fourth = 0;
  int exception_port = -1, bac_port = -1, query_port = -1;
};

struct Link {
  int slot_sem = -1;
  LinkSlot slot;
  std::atomic<int> application_slot{-1};
  char versions[2][5] = {};
};
Link g_link;

void forget_slot(LinkSlot& s) {
  s.in_use = 0;
  s.owner = s.second = s.third = s.fourth = 0;
  s.exception_port = s.bac_port = s.query_port = -1;
}

u8* buffer_at(u32 message) { return message ? static_cast<u8*>(guest::host_ptr(message)) : nullptr; }

bool good_slot(int slot) { return slot == 0 && g_link.slot.in_use.load(std::memory_order_acquire) == 1; }

int send_copy(int port, u8* buffer, const u8* data, int length) {
  if (!buffer) return -1;
  std::memcpy(buffer, data, static_cast<size_t>(std::clamp(length, 0, kPacketSize)));
  if (gos::gos_psend(port, guest::to_guest(buffer)) != 1) com_freebuf(buffer);
  return 0;
}

}  // namespace

void lab_init() {
  g_link.slot_sem = gos::gos_screate(1);
  if (g_link.slot_sem == -1) control_panic(kModule, 1, "Could not create semaphore!");
  forget_slot(g_link.slot);
  com_datalink_init();
}

int lab_open(u32 owner, u32 second, u32 third, u32 fourth) {
  gos::gos_wait(g_link.slot_sem);
  LinkSlot& s = g_link.slot;
  int result = -1;
  if (!s.in_use) {
    s.owner = owner;
    s.second = second;
    s.third = third;
    s.fourth = fourth;
    s.exception_port = gos::gos_pcreate(kLinkPortCapacity);
    if (s.exception_port == -1) control_panic(kModule, 2, "Could not allocate LAB exception port!");
    s.query_port = gos::gos_pcreate(kLinkPortCapacity);
    if (s.query_port == -1) control_panic(kModule, 3, "Could not allocate LAB query port!");
    s.bac_port = gos::gos_pcreate(kLinkPortCapacity);
    if (s.bac_port == -1) control_panic(kModule, 4, "Could not allocate LAB bac port!");
    s.in_use.store(1, std::memory_order_release);
    result = 0;
  }
  gos::gos_signal(g_link.slot_sem);
  return result;
}

const char* lab_get_version() {
  std::memcpy(g_link.versions[0], "1201", 5);
  std::memcpy(g_link.versions[1], "1401", 5);
  return g_link.versions[0];
}

int lab_send_exception(int slot, const u8* data, int length) {
  if (!good_slot(slot)) return -1;
  return send_copy(g_link.slot.exception_port, com_getbuf_exception(), data, length);
}

int lab_send_bac(int slot, const u8* data, int length) {
  if (!good_slot(slot)) return -1;
  return send_copy(g_link.slot.bac_port, com_getbuf_exception(), data, length);
}

int lab_forward(int slot, u8* buffer) {
  if (!good_slot(slot)) {
    com_freebuf(buffer);
    return -1;
  }
  if (gos::gos_psend(g_link.slot.query_port, guest::to_guest(buffer)) != 1) com_freebuf(buffer);
  return 0;
}

u8* lab_peek_exception(int slot) { return good_slot(slot) ? buffer_at(gos::gos_ppeek(g_link.slot.exception_port)) : nullptr; }
u8* lab_peek_bac(int slot) { return good_slot(slot) ? buffer_at(gos::gos_ppeek(g_link.slot.bac_port)) : nullptr; }

void lab_free(int slot, u8* buffer) {
  if (!good_slot(slot) || !buffer) return;
  u32 at = guest::to_guest(buffer);
  if (gos::gos_ppeek(g_link.slot.exception_port) == at) gos::gos_preceive(g_link.slot.exception_port);
  else if (gos::gos_ppeek(g_link.slot.bac_port) == at) gos::gos_preceive(g_link.slot.bac_port);
  com_freebuf(buffer);
}

int lab_count(int slot) { return good_slot(slot) ? gos::gos_pcount(g_link.slot.exception_port) : 0; }

int lab_query_count(int slot) { return good_slot(slot) ? gos::gos_pcount(g_link.slot.query_port) : 0; }

int lab_receive(int slot, u8* destination) {
  if (!good_slot(slot)) return -1;
  u32 at = gos::gos_preceive(g_link.slot.query_port);
  if (at == 0xFFFFFFFFu) {
    control_panic(kModule, 5, "Bad receive on LAB query port!");
    return -1;
  }
  u8* buffer = buffer_at(at);
  int length = com_packet_length(buffer[1]);
  std::memcpy(destination, buffer, static_cast<size_t>(length));
  com_freebuf(buffer);
  return length;
}

int lab_application_slot() { return g_link.application_slot; }
void lab_set_application_slot(int slot) { g_link.application_slot = slot; }

// The comms start of the application task: the slot and the datalink's tasks. The link itself
// (its pools and semaphores) is made by the application layer's start, before this task runs, so
// that start-up's release of the datalink can never come before its semaphore exists.
void lab_comms_start() {
  int slot;
  while ((slot = lab_open(0, 0, 1, 0)) == -1) gos::gos_sleepms(1);
  g_link.application_slot = slot;
  com_datalink_start();
}

// Buffers still queued on the slot's ports go back to their pools: the ports' shut-down drops
// messages without freeing what they point at.
void lab_shutdown() {
  if (g_link.slot.in_use) {
    for (int port : {g_link.slot.exception_port, g_link.slot.bac_port, g_link.slot.query_port}) {
      while (gos::gos_pcount(port) > 0) com_freebuf(buffer_at(gos::gos_preceive(port)));
    }
  }
  forget_slot(g_link.slot);
  if (g_link.slot_sem != -1) gos::gos_sdelete(g_link.slot_sem);
  g_link.slot_sem = -1;
  g_link.application_slot = -1;
}

base::RunRecord link_run_record() { return base::run_record<g_link>("control: host link slot"); }

}  // namespace control
