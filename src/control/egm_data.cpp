// The host datalink: the 128-byte packets the machine sends over the comms board (device 31), their
// numbering and checksum, the datalink task EGM_DATALINK that decides every 21 ms what to send, and
// the receive task EGM_CCCE_EXT that reads and checks the host's frames. Host frames are outside
// input: each is checked for its length, type, checksum, address and timing before anything reads
// it, and a bad frame is counted and dropped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "control/test_seams.h"
#include "platform/gos.h"
#include "platform/sys_util.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Comms/egmdata";
constexpr int kPoolBuffers = 20, kExceptionBuffers = 100;
// Each period below is tested once a cycle, so a packet leaves at the first cycle on or after its
// due time. A 1350 ms period on a quiet line falls due at the 65th cycle, after about 1365 ms.
constexpr int kCycleMs = 21;
constexpr u32 kStatusPeriodMs = 1350, kTicketPeriodMs = 59850, kVariationPeriodMs = 28000,
              kProgressivePeriodMs = 13500, kMetersPeriodMs = 12000, kTransferWindowMs = 40;
constexpr int kReadLimit = 40;
constexpr int kSequenceLimit = 100;
constexpr u8 kBlank = ' ';
constexpr int kTaskStack = 4096, kTaskPriority = 4;

// The last enumerator is the array size, so new classes go before it. The two progressive packets
// share one counter.
enum SequenceClass { kSeqStatus, kSeqVariation, kSeqProgressive, kSeqTicket, kSeqClasses };
// The two progressive packet types need a slot each, because each is compared with its own
// predecessor.
enum LastPacket { kLastStatus, kLastVariation, kLastTicket, kLastProg10, kLastProg11, kLastPackets };

// The count is cut to 32 bits and wraps after about 49.7 days. Intervals are unsigned differences,
// so one that crosses the wrap still comes out right: 5 - 0xFFFFFFFB is 10.
u32 real_now() {
  return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}
void real_pause(int ms) { gos::gos_sleepms(ms); }
const DatalinkClock kRealClock{real_now, real_pause};

// The mutex covers short reads and writes of the fields, while the semaphores cover longer work
// such as building or writing a packet. Where both are needed, send_sem is taken first. The mutex
// is not recursive, so com_send_packet, which locks it, must be called with it released.
struct Datalink {
  int pool = -1, exception_pool = -1;
  int packet_sem = -1, com_sem = -1, send_sem = -1;
  std::mutex mutex;  // counters, last packets, requests, periods
  int sequence[kSeqClasses] = {};
  host_packet last[kLastPackets] = {};
  host_packet status = {};  // the shared status packet (under packet_sem)
  host_packet game_meters = {};
  // A request sets game_meters_after_status. The cycle turns that into game_meters_waiting once a
  // queued status packet has left, and only then is the stored packet sent.
  bool game_meters_waiting = false, game_meters_after_status = false;
  bool meters_now = false, variation_now = true, ticket_now = true, progressive_now = true, status_now = false;
  bool first_status_sent = false;
  bool started = false;
  u32 status_at = 0, ticket_at = 0, variation_at = 0, progressive_at = 0, meters_at = 0;
  u32 last_echo_at = 0, last_status_sent_at = 0;
  // These tell "never happened" apart from a time stamp of 0, so no transfer window is open before
  // the first echo or status.
  bool echo_seen = false, status_seen = false;
  u32 cycles = 0;
  bool sent_in_cycle = false;
  std::atomic<u32> illegal_state{0};
  FrameCounts counts{};
  gos::gos_pid datalink_pid = -1, receive_pid = -1;
};
Datalink g_dl;

// The clock is looked up at each call, so a test can put in its own clock while the datalink runs.
const DatalinkClock& clock() {
  const DatalinkClock* stand_in = test_seams().datalink_clock.load();
  return stand_in ? *stand_in : kRealClock;
}
u32 now() { return clock().now_ms(); }
void pause(int ms) { clock().pause_ms(ms); }

// ---- Field writers ----

void put_bcd(u8* p, int at, u32 value, int count) { platform::sys_bin2bcd(value, p + at, count, 1); }
void put_meter(u8* p, int at, i32 meter, int count) { put_bcd(p, at, acc_meter(meter), count); }
// Keeps only the two lowest decimal digits: 47 gives 0x47 and 123 gives 0x23.
u8 bcd_byte(u32 v) { return static_cast<u8>(((v / 10) % 10) << 4 | (v % 10)); }

// The three address bytes go out in the reverse of their order in the options. com_check_frame
// builds the expected address here too, so both directions share one order.
void put_address(u8* p, int at) {
  const machine_options* o = acc_working_options();
  p[at] = o->machine_id_bcd[2];
  p[at + 1] = o->machine_id_bcd[1];
  p[at + 2] = o->machine_id_bcd[0];
}

// Clears the whole packet, so it must run before any other writer. Builders rely on this and leave
// a field alone when it has no value. The 0xFF lead byte is also how the cycle tells a finished
// packet from a request in the bac queue.
void put_header(u8* p, u8 type, u8 subtype, u8 byte3) {
  std::memset(p, 0, kPacketSize);
  p[0] = 0xFF;
  p[1] = type;
  p[2] = subtype;
  p[3] = byte3;
}

// A game text (a guest address), at most `limit` characters; empty when there is none.
std::string game_text(u32 at, size_t limit) {
  if (at == 0 || at == 0xFFFFFFFFu) return {};
  try {
    // A bad address from the game yields an empty text, which the callers treat like a missing
    // one, so it cannot stop the datalink task.
    return guest::read_string(at, limit);
  } catch (const guest::GuestFault&) {
    return {};
  }
}

void put_eprom_id(u8* p, int at) {
  std::string id = game_text(game_call(GameFn::get_game_and_media_eprom_id), 8);
  for (size_t i = 0; i < 8; ++i) p[at + static_cast<int>(i)] = i < id.size() ? static_cast<u8>(id[i]) : 0;
}

bool newer_with_host_values() {
  if (!new_game_interface()) return false;
  u32 count = game_data(22, nullptr, nullptr, 0);
  return count != 0xFFFFFFFFu && count > 1;
}

// "dd.dd": byte `low` the digits after the point, byte `high` the two before it.
void put_percentage(u8* p, int low, int high, u32 request_argument) {
  std::string text;
  if (new_game_interface()) {
    // The argument goes to the game by pointer, hence the local copy. An argument of 0 is passed
    // as a null pointer.
    u32 arg = request_argument;
    text = game_text(game_data(24, request_argument ? &arg : nullptr, nullptr, 0), 16);
  } else {
    text = game_text(game_call(GameFn::get_percentage99), 16);
  }
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // "87.65" gives 0x65 in the low byte and 0x87 in the high one. Any other shape, such as "100.0"
  // with no point in third place, leaves both bytes as put_header cleared them.
  if (text.size() >= 5 && digit(0) && digit(1) && text[2] == '.' && digit(3) && digit(4)) {
    p[low] = static_cast<u8>((text[3] - '0') << 4 | (text[4] - '0'));
    p[high] = static_cast<u8>((text[0] - '0') << 4 | (text[1] - '0'));
  }
}

// ---- Sending ----

int sequence_class(int packet_class, const u8* packet) {
  // A class that yields -1 carries no sequence number: com_send_packet then stamps only the
  // checksum.
  switch (packet_class) {
    case kClassStatus: return kSeqStatus;
    case kClassVariation: return kSeqVariation;
    case kClassProgressive: return kSeqProgressive;
    case kClassTicket: return kSeqTicket;
    default: (void)packet; return -1;
  }
}
int last_slot(int packet_class, const u8* packet) {
  switch (packet_class) {
    case kClassStatus: return kLastStatus;
    case kClassVariation: return kLastVariation;
    case kClassTicket: return kLastTicket;
    case kClassProgressive: return packet[1] == 0x11 ? kLastProg11 : kLastProg10;
    default: return -1;
  }
}

// A counter of 0 means nothing has been numbered yet. From there it runs 1 to 100 and back to 1,
// and the packet carries the counter less one, so the host sees 00 to 99.
void advance(int& counter) { counter = counter >= kSequenceLimit || counter == 0 ? 1 : counter + 1; }

// The third argument carries the packet class, where the read in com_receive_packet passes a byte
// limit.
int write_device(const u8* packet, int packet_class) {
  return gos::gos_write(gos::DEV_COMMS, reinterpret_cast<intptr_t>(packet), packet_class);
}

// Sends within the cycle: a 21 ms pause first when something has already left in this cycle.
int cycle_send(u8* packet, int changed, int packet_class) {
  // The first packet needs no wait because the cycle itself opens with a pause. A cycle that sends
  // three packets therefore pauses three times in all.
  if (g_dl.sent_in_cycle) pause(kCycleMs);
  g_dl.sent_in_cycle = true;
  return com_send_packet(packet, changed, packet_class);
}

void send_status_packet(u8* packet, u32 t) {
  cycle_send(packet, 0, kClassStatus);
  std::lock_guard lock(g_dl.mutex);
  // The period restarts from the cycle's time, not from the moment of the write. first_status_sent
  // then lets the cycle go on to the other packets.
  g_dl.status_at = t;
  g_dl.first_status_sent = true;
}

void send_game_meters_if_waiting() {
  host_packet p;
  {
    std::lock_guard lock(g_dl.mutex);
    if (!g_dl.game_meters_waiting) return;
    g_dl.game_meters_waiting = false;
    // The packet is copied out so that the mutex is free during the send, which locks it again and
    // may pause first. A new request can replace the stored packet meanwhile.
    p = g_dl.game_meters;
  }
  cycle_send(p.data(), 0, kClassMeters);
}

// Reads the last packets without locking, so the caller must hold the mutex. Bytes 10 to 12 of the
// type 0x10 packet are the status bytes com_build_progressive put there, so this looks at what was
// last sent, not at the present state.
bool progressive_condition() {
  const u8* prog = g_dl.last[kLastProg10].data();
  return (com_status_byte(3) & 0x10) || (prog[12] & 0x01) || (com_status_byte(2) & 0x10) || (prog[10] & 0x02);
}

}  // namespace

// ---- Pools (also the link interface's) ----

u8* com_getbuf() {
  void* b = gos::gos_getbuf(g_dl.pool);
  // Should control_panic return, the caller gets null. The receive task tests for that and ends.
  if (!b) control_panic(kModule, 10, "Getbuf failed!");
  return static_cast<u8*>(b);
}
u8* com_getbuf_exception() {
  void* b = gos::gos_getbuf(g_dl.exception_pool);
  if (!b) control_panic(kModule, 11, "Getbuf from Exception pool has failed!");
  return static_cast<u8*>(b);
}
void com_freebuf(u8* buffer) {
  if (buffer && gos::gos_freebuf(buffer) != 1) control_panic(kModule, 12, "Freebuf failed!");
}

// ---- Packet format ----

u8 packet_xor(const u8* bytes, int first, int last) {
  // Both ends of the range are included.
  u8 x = 0;
  for (int i = first; i <= last; ++i) x ^= bytes[i];
  return x;
}

void packet_stamp_checksum(u8* packet) {
  // Byte 0 stays out of the sum, and the result is split over two bytes: 0xA7 is sent as 0x07 and
  // 0xA0. The sequence number lies inside the summed range, so it must be in place before this
  // runs.
  u8 x = packet_xor(packet, 1, 125);
  packet[126] = x & 0x0F;
  packet[127] = x & 0xF0;
}

int com_packet_length(u8 type) {
  // The high half of the type byte sets the full frame length, from the lead byte through the two
  // check bytes. 0 marks an unknown type, which com_check_frame rejects.
  switch (type >> 4) {
    case 0x5: case 0x6: case 0x7: return 15;
    case 0x8: case 0x9: return 17;
    case 0xA: case 0xB: return 10;
    case 0xC: case 0xD: return 13;
    case 0xE: return 15;
    default: return 0;
  }
}

// The length is settled before any byte beyond the head is read, and a transfer frame outside its
// time window is dropped before its checksum matters. frame_length is written only for a good
// frame and may be null.
int com_check_frame(const u8* frame, int length, u32 t, int* frame_length) {
  // The board's read answers with a count even when it delivered nothing; the cleared head tells.
  if (length <= 1 || (frame[0] == 0 && frame[1] == 0)) return kFrameNothing;
  u8 type = frame[1];
  int wanted = com_packet_length(type);
  if (wanted == 0 || length < wanted) return kFrameLength;
  if ((type >> 4) == 0xA || (type >> 4) == 0xB) {
    int sub = type & 0x0F;
    if (sub < 1 || sub > 4) return kFrameNothing;
    std::lock_guard lock(g_dl.mutex);
    // Subtypes 2 and 4 must follow an echo, 1 and 3 a status packet, within 40 ms inclusive. After
    // a status sent at 1000, a frame at 1040 goes on to the checksum and one at 1041 counts as
    // nothing.
    bool booking = sub == 2 || sub == 4;
    bool seen = booking ? g_dl.echo_seen : g_dl.status_seen;
    u32 reference = booking ? g_dl.last_echo_at : g_dl.last_status_sent_at;
    if (!seen || t - reference > kTransferWindowMs) return kFrameNothing;
  }
  // The check bytes are the last two of the frame. For a 10-byte frame the sum runs over bytes 1
  // to 7, with its low half in byte 8 and its high half in byte 9.
  u8 x = packet_xor(frame, 1, wanted - 3);
  if (frame[wanted - 2] != (x & 0x0F) || frame[wanted - 1] != (x & 0xF0)) return kFrameChecksum;
  u8 address[3];
  put_address(address, 0);
  if (frame[2] != address[0] || frame[3] != address[1] || frame[4] != address[2]) return kFrameAddress;
  if (frame_length) *frame_length = wanted;
  return kFrameGood;
}

FrameCounts com_frame_counts() {
  std::lock_guard lock(g_dl.mutex);
  return g_dl.counts;
}

int com_send_packet(u8* packet, int changed, int packet_class) {
  // While this flag is 1 only status packets go out. Other classes return 1 without being
  // numbered, stored or written.
  if (packet_class != kClassStatus && com_status_flag(17) == 1) return 1;
  // Held from numbering to the write, so packets reach the board in the order of their numbers and
  // an echo cannot fall between the two.
  gos::gos_wait(g_dl.send_sem);
  {
    std::lock_guard lock(g_dl.mutex);
    int seq = sequence_class(packet_class, packet);
    int slot = last_slot(packet_class, packet);
    if (seq >= 0) {
      // A packet with unchanged content repeats its number. The 121 bytes from byte 5 leave out
      // both possible places of the number and the checksum, which would otherwise differ by
      // themselves. Progressive packets rely on the caller's flag, since the pair must be judged
      // together.
      bool differs = packet_class == kClassProgressive
                         ? changed != 0
                         : slot < 0 || std::memcmp(packet + 5, g_dl.last[slot].data() + 5, 121) != 0;
      // A counter at 0 advances even when the content is unchanged, because the stamp below is the
      // counter less one and must not go below 0.
      if (differs || g_dl.sequence[seq] == 0) advance(g_dl.sequence[seq]);
      u8 stamp = bcd_byte(static_cast<u32>(g_dl.sequence[seq] - 1));
      packet[packet_class == kClassTicket ? 3 : 4] = stamp;
    }
    packet_stamp_checksum(packet);
    if (slot >= 0) std::memcpy(g_dl.last[slot].data(), packet, kPacketSize);
    if (packet_class == kClassStatus) {
      // The reference of the host's transfer requests.
      g_dl.last_status_sent_at = now();
      g_dl.status_seen = true;
    }
  }
  // The ticket class exists for numbering and comparison only; the board gets such a packet under
  // the meters class.
  int r = write_device(packet, packet_class == kClassTicket ? kClassMeters : packet_class);
  gos::gos_signal(g_dl.send_sem);
  return r;
}

int com_receive_packet(u8* buffer) {
  // Clears the head so that an earlier frame left in the buffer is not taken for a new one. The
  // buffer must hold at least kReadLimit bytes.
  std::memset(buffer, 0, 10);
  int got = gos::gos_read(gos::DEV_COMMS, reinterpret_cast<intptr_t>(buffer), kReadLimit);
  int length = 0;
  // A negative answer from the read becomes length 0 and is reported as nothing received.
  int r = com_check_frame(buffer, std::clamp(got, 0, kReadLimit), now(), &length);
  std::lock_guard lock(g_dl.mutex);
  switch (r) {
    case kFrameGood: ++g_dl.counts.good; break;
    case kFrameNothing:
      if (got > 1) ++g_dl.counts.late;
      break;
    case kFrameChecksum: ++g_dl.counts.checksum; break;
    case kFrameAddress: ++g_dl.counts.address; break;
    default: ++g_dl.counts.length; break;
  }
  return r;
}

void com_echo(const u8* frame) {
  if (com_status_flag(17) == 1) return;
  gos::gos_wait(g_dl.send_sem);
  write_device(frame, kClassEcho);
  {
    std::lock_guard lock(g_dl.mutex);
    // The time is taken after the write and opens the window for transfer subtypes 2 and 4. When
    // the flag above suppresses the echo, the window is not renewed.
    g_dl.last_echo_at = now();
    g_dl.echo_seen = true;
  }
  gos::gos_signal(g_dl.send_sem);
}

// ---- Builders ----

void com_build_status(u8* p) {
  put_header(p, 0x00, 0x02, 0x01);
  put_address(p, 5);
  for (int i = 0; i < 5; ++i) p[8 + i] = com_status_byte(i);
  if (newer_with_host_values()) {
    u32 d36 = game_data(36, nullptr, nullptr, 0);
    u32 d22 = game_data(22, nullptr, nullptr, 0);
    // With the top bit of item 36 set, the byte is item 22 plus 20; otherwise it is item 36 plus
    // 1. So an item 22 of 6 gives 0x26 in the first case, and an item 36 of 4 gives 0x05 in the
    // second.
    p[14] = bcd_byte(d36 & 0x80000000u ? d22 + 20 : d36 + 1);
    p[15] = bcd_byte(game_data(37, nullptr, nullptr, 0));
  }
  put_meter(p, 16, 20, 5);
  put_meter(p, 21, 19, 5);
  put_meter(p, 26, 22, 5);
  put_meter(p, 31, 21, 5);
  put_meter(p, 36, 28, 4);
  const i32 five[] = {17, 18, 15, 16, 0};
  for (int i = 0; i < 5; ++i) put_meter(p, 41 + 5 * i, five[i], 5);
  put_meter(p, 66, 29, 5);
  put_meter(p, 71, 30, 4);
  put_meter(p, 75, 31, 4);
  put_meter(p, 79, 32, 4);
  u8 ports = 0;
  for (int n = 0; n < 6; ++n) {
    // A bit is set when its fault is not active, so with none of faults 21 to 26 active the byte
    // is 0x3F.
    if (!flt_is_active(21 + n)) ports |= static_cast<u8>(1u << n);
  }
  p[83] = ports;
  put_bcd(p, 84, acc_get_base_credit_value(), 2);
  put_eprom_id(p, 87);
  std::memset(p + 95, kBlank, 24);
  put_percentage(p, 119, 120, 0);
  p[121] = game_call(GameFn::get_secondary_functions) ? 1 : 0;
}

void com_build_variation(u8* p) {
  put_header(p, 0x01, 0x00, 0x01);
  put_address(p, 5);
  p[8] = static_cast<u8>(game_call(GameFn::get_progressive_levels));
  // Byte 10 stays 0 when neither source applies. com_last_variation_level reads this byte back
  // from the last packet sent.
  if (sap_configured()) p[10] = static_cast<u8>(sap_level_hit());
  else if (egm_options().linked_jackpot) p[10] = static_cast<u8>(acc_meter(487));
  for (int i = 0; i < 4; ++i) put_meter(p, 12 + 3 * i, 24 + i, 3);
  // The option counts variations from 1 and the game from 0, hence the subtraction.
  u32 v = new_game_interface() ? game_data(38, nullptr, nullptr, 0) : acc_working_options()->variation_index - 1u;
  for (u32 level = 0; level < 4; ++level) {
    u32 a = v, b = level + 1;
    std::string text = game_text(game_data(4, &a, &b, 0), 32);
    if (text.empty()) continue;
    // The text must be one digit, a point and 14 digits. Anything else leaves the level's seven
    // bytes at zero, and the other levels are still filled.
    bool good = text.size() == 16 && text[1] == '.';
    for (size_t i = 0; good && i < 16; ++i) good = i == 1 || (text[i] >= '0' && text[i] <= '9');
    if (!good) {
      control_panic(kModule, 20, "Invalid variation probability format in game");
      continue;
    }
    std::string digits = text.substr(0, 1) + text.substr(2);
    // Seven bytes hold 14 of the 15 digits, so the last one is dropped: "0.12345678901234" is sent
    // as 01 23 45 67 89 01 23.
    for (int k = 0; k < 7; ++k)
      p[26 + 7 * static_cast<int>(level) + k] = static_cast<u8>((digits[2 * k] - '0') << 4 | (digits[2 * k + 1] - '0'));
  }
}

namespace {
void put_date_time(u8* p, int date_at, int time_at, u32 seconds) {
  // A time of 0 means no event, and both fields keep their zeros instead of showing the start of
  // the epoch.
  if (seconds == 0) return;
  std::time_t t = seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  p[date_at] = bcd_byte(static_cast<u32>(tm.tm_mday));
  p[date_at + 1] = bcd_byte(static_cast<u32>(tm.tm_mon + 1));
  put_bcd(p, date_at + 2, static_cast<u32>(tm.tm_year + 1900), 2);
  p[time_at] = bcd_byte(static_cast<u32>(tm.tm_hour));
  p[time_at + 1] = bcd_byte(static_cast<u32>(tm.tm_min));
  p[time_at + 2] = bcd_byte(static_cast<u32>(tm.tm_sec));
}
void put_meters_header(u8* p, u8 b9, u8 b10) {
  put_header(p, 0x22, 0x01, 0x00);
  // The address starts one byte earlier than in the other packets, because the ticket packet,
  // which shares this header, takes its sequence number in byte 3.
  put_address(p, 4);
  p[7] = 0xA5;
  p[8] = 0x5A;
  p[9] = b9;
  p[10] = b10;
}
}  // namespace

void com_build_meters(u8* p) {
  put_meters_header(p, 0x01, 0x01);
  for (int i = 0; i < 4; ++i) p[11 + i] = com_bac_status_byte(i);
  com_take_bac_changes();
  static constexpr u32 kNoteDollars[5] = {5, 10, 20, 50, 100};
  u64 value = 0, count = 0;
  for (int i = 0; i < 5; ++i) {
    u32 n = acc_meter(38 + i);
    put_bcd(p, 15 + 5 * i, n, 5);
    // The value is in cents: three 20-dollar notes add 6000. The sums are 64 bits wide because
    // five 32-bit counts can exceed 32 bits; they are capped at 0xFFFFFFFF when written.
    value += u64(n) * kNoteDollars[i] * 100;
    count += n;
  }
  put_bcd(p, 55, static_cast<u32>(std::min<u64>(value, 0xFFFFFFFFu)), 5);
  put_bcd(p, 60, static_cast<u32>(std::min<u64>(count, 0xFFFFFFFFu)), 5);
  put_date_time(p, 66, 70, acc_meter(177));
  put_meter(p, 73, 181, 5);
  put_meter(p, 78, 180, 3);
  put_meter(p, 83, 178, 5);
  put_meter(p, 88, 179, 5);
  p[93] = com_config_bits();
}

void com_build_game_meters(u8* p) {
  put_meters_header(p, 0x00, 0x02);
  for (int i = 0; i < 4; ++i) p[11 + i] = com_game_status_byte(i);
  bool newer = newer_with_host_values();
  if (newer) p[15] = bcd_byte(game_data(36, nullptr, nullptr, 0) + 1);
  put_percentage(p, 17, 18, 1);
  const i32 meters[4] = {20, 19, 28, 28};
  for (int i = 0; i < 4; ++i) {
    u32 v = acc_meter(meters[i]);
    // With a newer game the first three values come from the game, which is handed the accounting
    // value as well. The fourth always stays the accounting meter, which is why meter 28 is listed
    // twice.
    if (newer && i < 3) {
      u32 m = static_cast<u32>(meters[i]);
      v = game_data(35, &m, nullptr, v);
    }
    put_bcd(p, 23 + 5 * i, v, 5);
  }
}

void com_build_ticket(u8* p) {
  put_meters_header(p, 0x01, 0x03);
  u8 status = com_ticket_status_byte();
  p[11] = status;
  if (status == 1) {
    // The record is static so that it persists between tickets. The new number must be in meter
    // 587 before the packet reads that meter below.
    static rng_record seeds{};
    CriticalRegion region;
    acc_write_meter(587, acc_rand32_0(&seeds, 2000));
  }
  // The ticket number buffer belongs to the ticket printer module; without it the digits are 0.
  put_meter(p, 22, 587, 5);
  put_meter(p, 27, 0, 5);
  put_meter(p, 32, 17, 5);
}

void com_build_progressive(u8* a, u8* b) {
  put_header(a, 0x10, 0x02, 0x01);
  put_header(b, 0x11, 0x02, 0x01);
  put_address(a, 5);
  put_address(b, 5);
  for (int i = 0; i < 3; ++i) a[10 + i] = com_pdb_status_byte(i);
  // The cap keeps the per-level fields within their columns. In the second packet each column is
  // 20 bytes wide, room for four levels of five bytes.
  int levels = std::min<int>(static_cast<int>(game_call(GameFn::get_progressive_levels)), kSapMaxLevels);
  a[14] = static_cast<u8>(levels);
  for (int j = 0; j < levels; ++j) {
    const sap_level* r = sap_record(j);
    u32 rate = r ? r->increment_rate : 0;
    // The rate goes out as four BCD bytes, lowest pair first: 1234567 becomes 67 45 23 01. A level
    // without a record sends zeros.
    a[15 + 4 * j] = bcd_byte(rate % 100);
    a[16 + 4 * j] = bcd_byte(rate / 100 % 100);
    a[17 + 4 * j] = bcd_byte(rate / 10000 % 100);
    a[18 + 4 * j] = bcd_byte(rate / 1000000);
    put_bcd(b, 10 + 5 * j, r ? r->reset_value : 0, 5);
    put_bcd(b, 30 + 5 * j, r ? r->limit : 0, 5);
    put_meter(b, 50 + 5 * j, 157 + 2 * j, 5);
    put_meter(b, 70 + 5 * j, 515 + j, 5);
  }
  std::string id = game_text(game_data(20, nullptr, nullptr, 0), 8);
  // Eight characters fill exactly bytes 31 to 34. An id of any other length leaves them zero.
  if (id.size() == 8) platform::sys_ascii2bcd(id.c_str(), a + 31, 4);
  a[35] = 0x01;
  for (int i = 0; i < 4; ++i) put_meter(a, 41 + 5 * i, 149 + 2 * i, 3);
  // The hit details are filled in only while this status bit is set. The same bit makes
  // progressive_condition ask for the shorter repeat period.
  if (a[10] & 0x02) {
    a[61] = static_cast<u8>(sap_level_hit());
    put_address(a, 62);
    put_meter(a, 65, 147, 5);
    a[70] = static_cast<u8>(sap_hits_waiting());
  }
  put_eprom_id(a, 71);
  std::memset(a + 79, kBlank, 24);
  for (int i = 0; i < 4; ++i) put_meter(b, 90 + 5 * i, 165 + i, 5);
  put_meter(b, 110, 20, 5);
  put_meter(b, 115, 20, 5);
}

void com_send_pdb_packets() {
  // The pair goes into the datalink's own queue instead of to the board. The cycle takes it out,
  // compares it and numbers it, and it expects the type 0x10 packet first.
  if (!sap_configured() || lab_application_slot() < 0) return;
  host_packet a, b;
  com_build_progressive(a.data(), b.data());
  lab_send_bac(lab_application_slot(), a.data(), kPacketSize);
  lab_send_bac(lab_application_slot(), b.data(), kPacketSize);
}

// ---- Requests ----

void com_request_meters_packet() {
  // This and the similar request calls only raise a flag. The datalink task does the building and
  // sending, so the caller never waits for the line.
  std::lock_guard lock(g_dl.mutex);
  g_dl.meters_now = true;
}
void com_request_progressive_packets() {
  std::lock_guard lock(g_dl.mutex);
  g_dl.progressive_now = true;
}
void com_request_variation_packet() {
  std::lock_guard lock(g_dl.mutex);
  g_dl.variation_now = true;
}
void com_request_ticket_packet() {
  std::lock_guard lock(g_dl.mutex);
  g_dl.ticket_now = true;
}
void com_request_status_now() {
  std::lock_guard lock(g_dl.mutex);
  g_dl.status_now = true;
}
void com_request_game_meters_packet() {
  host_packet p;
  // The packet is built now, so it carries the meters as they stand at the request. A second
  // request before the send replaces the first.
  com_build_game_meters(p.data());
  std::lock_guard lock(g_dl.mutex);
  g_dl.game_meters = p;
  g_dl.game_meters_after_status = true;
}
void com_clear_progressive_force() {
  std::lock_guard lock(g_dl.mutex);
  g_dl.progressive_now = false;
}

u8 com_last_variation_level() {
  std::lock_guard lock(g_dl.mutex);
  return g_dl.last[kLastVariation][10];
}

int com_wait_packet_sem() { return gos::gos_wait(g_dl.packet_sem); }
int com_signal_packet_sem() { return gos::gos_signal(g_dl.packet_sem); }

void com_reset_sequences() {
  std::lock_guard lock(g_dl.mutex);
  // The next packet of each class then starts again at number 00, even if its content has not
  // changed.
  for (int& s : g_dl.sequence) s = 0;
}

// ---- The cycle ----

void com_datalink_cycle(u32 t0) {
  if (g_dl.illegal_state) {
    control_panic(kModule, 30, "egm_datalink is in an illegal state.");
    return;
  }
  g_dl.sent_in_cycle = false;
  pause(kCycleMs);
  u32 t = t0 + kCycleMs;
  // The cycle's time is at least one pause after its start, and later if the pause overran. All
  // due times in this cycle use the one value.
  t = std::max(t, now());
  if (++g_dl.cycles % 4 == 0) egm_port_scan();
  int slot = lab_application_slot();

  bool status_now;
  {
    std::lock_guard lock(g_dl.mutex);
    // The request is read and cleared in one locked step, so one that arrives later in the cycle
    // is kept for the next.
    status_now = std::exchange(g_dl.status_now, false);
  }
  bool status_sent = false;
  if (status_now) {
    host_packet p;
    com_wait_packet_sem();
    com_build_status(p.data());
    com_signal_packet_sem();
    // Only a status sent on request carries this bit in its first status byte. It must be set
    // before the send, which computes the checksum.
    p[8] |= 0x10;
    send_status_packet(p.data(), t);
    status_sent = true;
    egm_linked_jackpot_check();
  }
  u32 status_at;
  {
    std::lock_guard lock(g_dl.mutex);
    status_at = g_dl.status_at;
  }
  // The periodic status joins the exception queue instead of going out directly, so it leaves
  // after the status packets already waiting there.
  if (!status_sent && t - status_at >= kStatusPeriodMs) {
    host_packet p;
    com_wait_packet_sem();
    com_build_status(p.data());
    com_signal_packet_sem();
    lab_send_exception(slot, p.data(), kPacketSize);
    std::lock_guard lock(g_dl.mutex);
    g_dl.status_at = t;  // the queued packet restarts the period when it leaves
  }
  // One queued packet leaves per cycle. It is copied and its buffer freed before the send, which
  // may pause.
  if (u8* queued = lab_peek_exception(slot)) {
    host_packet p;
    std::memcpy(p.data(), queued, kPacketSize);
    lab_free(slot, queued);
    send_status_packet(p.data(), t);
    status_sent = true;
    {
      std::lock_guard lock(g_dl.mutex);
      if (g_dl.game_meters_after_status) {
        g_dl.game_meters_after_status = false;
        g_dl.game_meters_waiting = true;
      }
    }
    send_game_meters_if_waiting();
  }
  {
    std::lock_guard lock(g_dl.mutex);
    // No other packet may precede the first status, so until then the cycle ends here and raised
    // requests stay raised.
    if (!g_dl.first_status_sent) return;
  }
  send_game_meters_if_waiting();

  const machine_options* options = acc_working_options();
  bool ticket_due, variation_due, meters_due, progressive_due;
  {
    std::lock_guard lock(g_dl.mutex);
    ticket_due = options->type5_packet != 0 && (g_dl.ticket_now || t - g_dl.ticket_at >= kTicketPeriodMs);
    bool status_active = com_status_byte(1) || com_status_byte(2) || com_status_byte(3) || com_status_byte(4);
    // Besides its period and requests, the variation packet follows each status sent while one of
    // status bytes 1 to 4 is not zero.
    variation_due = egm_options().linked_jackpot &&
                    (g_dl.variation_now || t - g_dl.variation_at >= kVariationPeriodMs || (status_sent && status_active));
  }
  if (ticket_due) {
    host_packet p;
    com_build_ticket(p.data());
    cycle_send(p.data(), 0, kClassTicket);
    std::lock_guard lock(g_dl.mutex);
    g_dl.ticket_now = false;
    g_dl.ticket_at = t;
  }
  if (variation_due) {
    host_packet p;
    com_build_variation(p.data());
    cycle_send(p.data(), 0, kClassVariation);
    std::lock_guard lock(g_dl.mutex);
    g_dl.variation_now = false;
    g_dl.variation_at = t;
  }
  bool configured = sap_configured();
  if (u8* item = lab_peek_bac(slot)) {
    // A lead byte of 0xFF marks a finished progressive packet; anything else is a request, of
    // which only kind 3 is applied.
    if (item[0] == 0xFF) {
      host_packet first;
      std::memcpy(first.data(), item, kPacketSize);
      lab_free(slot, item);
      u8* second_item = lab_peek_bac(slot);
      host_packet second = {};
      if (second_item && second_item[0] == 0xFF) {
        std::memcpy(second.data(), second_item, kPacketSize);
        lab_free(slot, second_item);
      }
      // The two packets go out as a pair or not at all. Without a second one the zeroed copy fails
      // this test, and the first is dropped.
      if (configured && second[0] == 0xFF) {
        bool changed;
        {
          // Both packets are compared before either is sent, because sending overwrites the stored
          // copies.
          std::lock_guard lock(g_dl.mutex);
          changed = std::memcmp(first.data() + 5, g_dl.last[kLastProg10].data() + 5, 121) != 0 ||
                    std::memcmp(second.data() + 5, g_dl.last[kLastProg11].data() + 5, 121) != 0;
        }
        cycle_send(first.data(), changed ? 1 : 0, kClassProgressive);
        // Passing 0 keeps the counter still, so both halves carry one number. If the first moves
        // the counter from 7 to 8, both are stamped 07.
        cycle_send(second.data(), 0, kClassProgressive);
        std::lock_guard lock(g_dl.mutex);
        g_dl.progressive_at = t;
      }
    } else {
      if (item[1] == 3) com_apply_bac_request(item);
      // The item is freed only after the request has been applied, since it is read in place.
      lab_free(slot, item);
    }
  }
  if (configured) {
    std::lock_guard lock(g_dl.mutex);
    u32 since = t - g_dl.progressive_at;
    // The pair is due on request, after 13.5 s, or after 1.35 s while the progressive condition
    // holds.
    progressive_due = g_dl.progressive_now || since >= kProgressivePeriodMs ||
                      (since >= kStatusPeriodMs && progressive_condition());
    if (progressive_due) {
      g_dl.progressive_now = false;
      g_dl.progressive_at = t;
    }
  } else {
    progressive_due = false;
  }
  // The queue was already looked at in this cycle, so the new pair leaves in the next one at the
  // earliest. The period starts again when it does.
  if (progressive_due) com_send_pdb_packets();
  {
    std::lock_guard lock(g_dl.mutex);
    meters_due = g_dl.meters_now || t - g_dl.meters_at >= kMetersPeriodMs;
    if (meters_due) {
      // Cleared before the packet is built, so a request made during the build or the send brings
      // another packet.
      g_dl.meters_now = false;
      g_dl.meters_at = t;
    }
  }
  if (meters_due) {
    host_packet p;
    com_build_meters(p.data());
    cycle_send(p.data(), 0, kClassMeters);
  }
}


// Must run before com_datalink_start, whose tasks use these pools and semaphores. packet_sem and
// send_sem start at 1 and act as locks; com_sem starts at 0 and holds the datalink task back until
// com_release.
void com_datalink_init() {
  g_dl.pool = gos::gos_mkpool(kPacketSize, kPoolBuffers);
  if (g_dl.pool == -1) control_panic(kModule, 1, "Could not create buffer pool!");
  g_dl.exception_pool = gos::gos_mkpool(kPacketSize, kExceptionBuffers);
  if (g_dl.exception_pool == -1) control_panic(kModule, 2, "Could not create Exceptions buffer pool!");
  g_dl.packet_sem = gos::gos_screate(1);
  if (g_dl.packet_sem == -1) control_panic(kModule, 3, "Could not create packet_sem semaphore!");
  g_dl.com_sem = gos::gos_screate(0);
  if (g_dl.com_sem == -1) control_panic(kModule, 4, "Could not create com_sem semaphore!");
  g_dl.send_sem = gos::gos_screate(1);
  if (g_dl.send_sem == -1) control_panic(kModule, 5, "Could not create send_sem semaphore!");
}

// The state the datalink starts its task with: forced packets, periods from now.
void com_datalink_prepare(u32 t) {
  std::lock_guard lock(g_dl.mutex);
  for (auto& l : g_dl.last) l.fill(0);
  g_dl.ticket_now = g_dl.progressive_now = true;
  // With every period counted from now, the first periodic status falls due 1350 ms later. The
  // forced packets wait for a first status before they leave.
  g_dl.status_at = g_dl.ticket_at = g_dl.variation_at = g_dl.progressive_at = g_dl.meters_at = t;
  g_dl.first_status_sent = false;
  g_dl.cycles = 0;
}

void com_datalink_start() {
  gos::gos_task_params params;
  params.stack_size = kTaskStack;
  params.priority = kTaskPriority;
  g_dl.datalink_pid = gos::gos_create(
      [] {
        // The times are set only after the release, so a long wait here does not make every period
        // due at once.
        gos::gos_wait(g_dl.com_sem);
        com_datalink_prepare(now());
        for (;;) com_datalink_cycle(now());
      },
      "EGM_DATALINK", params);
  if (g_dl.datalink_pid == -1) control_panic(kModule, 6, "Could not create datalink process");
  else if (gos::gos_resume(g_dl.datalink_pid) == -1) control_panic(kModule, 7, "Could not resume datalink process");
  g_dl.receive_pid = gos::gos_create(
      [] {
        // Frames are read into the task's own buffer; only a good one takes a buffer of the pool,
        // so the pool does not turn over every 40 ms and no buffer is out while the task waits.
        u8 frame[kPacketSize] = {};
        for (;;) {
          if (com_receive_packet(frame) != kFrameGood) continue;
          u8* buffer = com_getbuf();
          if (!buffer) return;
          std::memcpy(buffer, frame, kPacketSize);
          // The buffer passes to egm_dispatch; this task does not free it or use it again.
          egm_dispatch(buffer);
        }
      },
      "EGM_CCCE_EXT", params);
  if (g_dl.receive_pid == -1) control_panic(kModule, 8, "Could not create CCCE process");
  else if (gos::gos_resume(g_dl.receive_pid) == -1) control_panic(kModule, 9, "Could not resume CCCE process");
}

void com_release() {
  // Does nothing before the semaphore exists or after a shutdown has reset it to -1.
  if (g_dl.com_sem != -1) gos::gos_signal(g_dl.com_sem);
}

void com_datalink_shutdown() {
  for (int sem : {g_dl.packet_sem, g_dl.com_sem, g_dl.send_sem}) {
    if (sem != -1) gos::gos_sdelete(sem);
  }
  g_dl.pool = g_dl.exception_pool = -1;
  // The handles go back to -1 so that a later shutdown does not delete them twice. The fields
  // below return to their starting values, which lets the next start number and force its packets
  // afresh.
  g_dl.packet_sem = g_dl.com_sem = g_dl.send_sem = -1;
  std::lock_guard lock(g_dl.mutex);
  for (int& s : g_dl.sequence) s = 0;
  for (auto& l : g_dl.last) l.fill(0);
  g_dl.status.fill(0);
  g_dl.game_meters_waiting = g_dl.game_meters_after_status = g_dl.meters_now = g_dl.status_now = false;
  g_dl.variation_now = g_dl.ticket_now = g_dl.progressive_now = true;
  g_dl.first_status_sent = false;
  g_dl.echo_seen = g_dl.status_seen = false;
  g_dl.counts = {};
  g_dl.cycles = 0;
  g_dl.illegal_state = 0;
  g_dl.datalink_pid = g_dl.receive_pid = -1;
}

base::RunRecord datalink_run_record() { return base::run_record<g_dl>("control: datalink"); }

}  // namespace control
