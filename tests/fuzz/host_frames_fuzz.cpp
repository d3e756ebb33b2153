// Host frames as the comms board delivers them, through the whole receive path: the frame check,
// the receive task's dispatch (echoes, transfer validation and booking) and the application task's
// handling of forwarded frames. Input: a flags byte, then frames as [length][bytes].
#include <cstring>
#include <deque>
#include <vector>

#include "base/guest_memory.h"
#include "control/host_private.h"
#include "control/test_seams.h"
#include "machine_fuzz.h"

namespace {

// Points at a queue local to the running input; while it is null, comms_read answers 0 as for an
// empty queue.
std::deque<std::vector<u8>>* g_frames = nullptr;
u32 g_now = 1000;

// Each call takes one whole frame off the queue before copying, so whatever does not fit in b
// bytes is lost, not kept for the next read. A zero-length frame also answers 0.
int comms_read(gos::gos_device*, intptr_t a, intptr_t b, intptr_t) {
  if (!g_frames || g_frames->empty()) return 0;
  std::vector<u8> f = std::move(g_frames->front());
  g_frames->pop_front();
  size_t n = std::min<size_t>(f.size(), static_cast<size_t>(b));
  if (n > 0) std::memcpy(reinterpret_cast<u8*>(a), f.data(), n);
  return static_cast<int>(n);
}
int comms_write(gos::gos_device*, intptr_t, intptr_t, intptr_t) { return 1; }
int comms_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  if (code == 1) *reinterpret_cast<u8*>(a) = 0;
  return 1;
}
u32 now() { return g_now; }
// Moves the fake clock instead of sleeping, so waits cost no real time and an input replays with
// the same times.
void pause(int ms) { g_now += static_cast<u32>(ms); }
const control::DatalinkClock kClock{now, pause};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzMachine machine;
  machine.start();
  std::deque<std::vector<u8>> frames;
  g_frames = &frames;
  g_now = 1000;
  gos::gos_device row = gos::gos_default_row(gos::DEV_COMMS);
  row.read = comms_read;
  row.write = comms_write;
  row.control = comms_control;
  gos::gos_install_device(gos::DEV_COMMS, &row);
  control::test_seams().datalink_clock = &kClock;
  control::lab_init();
  control::lab_set_application_slot(control::lab_open(0, 0, 1, 0));
  u8 flags = data[0];
  if (flags & 1) control::com_set_status_flag(0);  // idle: transfers allowed
  if (flags & 2) control::com_set_status_flag(1);
  ++data, --size;
  while (size > 0) {
    // A length byte larger than what is left is cut to the rest: 05 AA BB gives n = min(5, 2) = 2,
    // the frame AA BB, and size falls from 3 to 0.
    size_t n = std::min<size_t>(data[0], size - 1);
    frames.emplace_back(data + 1, data + 1 + n);
    data += n + 1, size -= n + 1;
  }
  u8 packet[control::kPacketSize] = {};
  control::com_build_status(packet);
  control::com_send_packet(packet, 0, control::kClassStatus);
  while (!frames.empty()) {
    while (u8* q = control::lab_peek_exception(0)) control::lab_free(0, q);
    u8* buffer = control::com_getbuf();
    if (!buffer) break;
    // A rejected frame's buffer is given back here; a good one is handed to egm_dispatch and must
    // not be freed here as well.
    if (control::com_receive_packet(buffer) != control::kFrameGood) control::com_freebuf(buffer);
    else control::egm_dispatch(buffer);
    u8 frame[control::kPacketSize];
    while (control::lab_query_count(0) > 0) {
      if (control::lab_receive(0, frame) > 0) control::egm_handle(frame);
    }
    g_now += 7;
  }
  // One guest heap record serves for emptying each port; if it cannot be had, the port is left as
  // it is.
  for (int port : {control::msg_get_mmc_port(), control::msg_get_gam_port()}) {
    auto* m = static_cast<control::msg_record*>(guest::heap_calloc(sizeof(control::msg_record)));
    while (m && control::msg_count(port) > 0) control::msg_recv(port, m);
    guest::heap_free(m);
  }
  // Cleared before shutdown, so a late read finds no frames, and before the local queue goes out
  // of scope.
  g_frames = nullptr;
  control::host_shutdown();
  return 0;
}
