// The host application layer: the status bytes the packets carry, the host's credit transfers
// (validated against the credit limit and booked exactly once), host-supplied values for the game,
// the comms-port scan and the game's host calls (game_control, protocol_control and the flag rows).
#include <atomic>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/flt_private.h"
#include "control/money_private.h"
#include "control/screens_port.h"
#include "control/run_records.h"
#include "platform/gos.h"
#include "platform/env.h"

namespace control {

void lab_comms_start();
void com_clear_progressive_force();
void mmc_excessive_check();
void com_set_status_flag_unlocked(int n);

namespace {

constexpr const char* kModule = "Control/Comms/egmappl";
// Flag numbers run from 0 to 27; status_bit spreads them over the five bytes of Appl::status.
// Callers check the range first, since status_bit itself sends any number above 26 to byte 4, bit
// 0.
constexpr int kStatusFlags = 28, kBacFlags = 11, kPdbFlags = 4, kConfigBits = 3;
constexpr int kHostKinds = 8, kHostLevels = 8;
constexpr int kTransferTextPriority = 20;
constexpr i32 kTransferKindsMeter = 189, kTransferAmountMeter = 190, kHostFrameTypeMeter = 611;
constexpr int kPorts = 6;
constexpr int kTaskStack = 4096;

// State shared between the host's receive path, the EGM task and the game's calls. A mutex guards
// the bytes it is named after, and bac_mutex covers bac_changes too. change_pdb reads the status
// bytes while it holds pdb_mutex, so code that holds status_mutex must not take pdb_mutex, or the
// two could deadlock.
struct Appl {
  // The same values serve as fallbacks in egm_ask_game_options and are written again by
  // egm_shutdown; the three places must be changed together.
  GameHostOptions options{0, 0, 0, 0, 1, 5, 60, 0xFFFFFFFFu, 1, 30};
  std::mutex status_mutex, bac_mutex, game_mutex, pdb_mutex, ticket_mutex, values_mutex;
  u8 status[5] = {};
  u8 bac[4] = {}, bac_changes = 0;
  u8 game[4] = {};
  u8 pdb[3] = {};
  u8 ticket = 0;
  u8 config = 0;
  // The row is the number host_kind gives for a frame type and the column is the low three bits of
  // that type, so a frame cannot index outside the table.
  u32 values[kHostKinds][kHostLevels] = {};
  // The request of a transfer that was echoed and waits for its booking (receive task only).
  u8 echo[17] = {};
  // -1 means not scanned yet, 0 working and 1 failed. The first scan after -1 reports failures but
  // says nothing about a working port.
  i32 ports[kPorts] = {-1, -1, -1, -1, -1, -1};
  int transfer_entry = 0, pwp_entry = 0;
  gos::gos_pid pid = -1;
};
Appl g_app;

// Status flag n: byte and bit.
std::pair<int, int> status_bit(int n) {
  // Byte 0 holds six flags and bytes 1 to 3 hold seven each. Flag 9, for example, is byte 1, bit 3
  // (value 8), and flag 23 is byte 3, bit 3; status_allows compares whole bytes with such values.
  if (n <= 5) return {0, n};
  if (n <= 12) return {1, n - 6};
  if (n <= 19) return {2, n - 13};
  if (n <= 26) return {3, n - 20};
  return {4, 0};
}
// Flags 0 to 5 lie in byte 0 and flags 6 to 10 in byte 2, so flag 8 is byte 2, bit 2. Bytes 1 and
// 3 have no flag number here.
std::pair<int, int> bac_bit(int n) { return n <= 5 ? std::pair{0, n} : std::pair{2, n - 6}; }
std::pair<int, int> pdb_bit(int n) {
  static constexpr std::pair<int, int> kBits[kPdbFlags] = {{0, 0}, {0, 1}, {1, 3}, {2, 0}};
  return kBits[n];
}

bool get(const u8* bytes, std::pair<int, int> b) { return bytes[b.first] >> b.second & 1; }
void put(u8* bytes, std::pair<int, int> b, bool on) {
  if (on) bytes[b.first] = static_cast<u8>(bytes[b.first] | 1u << b.second);
  else bytes[b.first] = static_cast<u8>(bytes[b.first] & ~(1u << b.second));
}

// Changes status flag n with its rules; true when the flag changed.
bool change_status(int n, bool on) {
  std::lock_guard lock(g_app.status_mutex);
  auto b = status_bit(n);
  // A repeated set or reset ends here, so the linked rules below do not run again and the caller
  // queues no packet.
  if (get(g_app.status, b) == on) return false;
  put(g_app.status, b, on);
  // Flags 0 and 1 exclude each other: setting 1 clears 0 and also 2 to 5, and clearing 1 sets 0
  // again. idle_status and game_status rely on this when they test the low two bits for 1 or 2.
  if (n == 1 && on) {
    for (int f : {0, 2, 3, 4, 5}) put(g_app.status, status_bit(f), false);
  } else if (n == 1) {
    put(g_app.status, status_bit(0), true);
  }
  // Flag 17 is latched with flag 16 but not cleared with it; it needs its own reset.
  // egm_reset_after_clear carries it over as bit 0x10 of byte 2.
  if (n == 16 && on) put(g_app.status, status_bit(17), true);
  return true;
}

// Called once change_status has released status_mutex, so that the packet can be built from the
// bytes without waiting on its own caller. With no application slot the packet is dropped.
void queue_status_packet() {
  int slot = lab_application_slot();
  if (slot < 0) return;
  host_packet p;
  com_build_status(p.data());
  lab_send_exception(slot, p.data(), kPacketSize);
}

// Two decimal digits per byte, highest first: 0x12 0x34 0x56 gives 123456. A nibble above 9 clears
// *valid, but nothing here sets it, so the caller must start with true. Five bytes can hold more
// than 32 bits do, hence the wide sum and the cap at 0xFFFFFFFF.
u32 read_bcd(const u8* bytes, int count, bool* valid) {
  u64 v = 0;
  for (int i = 0; i < count; ++i) {
    u8 hi = bytes[i] >> 4, lo = bytes[i] & 0x0F;
    if (hi > 9 || lo > 9) *valid = false;
    v = v * 100 + hi * 10u + lo;
  }
  return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu));
}

u32 credit() { return acc_meter(M_CREDIT); }
u32 base_credit() { return acc_get_base_credit_value(); }

// The mask 0xC3 leaves bits 2 to 5 out, so flags 2 to 5 do not matter to either test. Flag 0
// without flag 1 passes as idle, and flag 1 without flag 0 as a game.
bool idle_status(const u8* s) { return (s[0] & 0xC3) == 1; }
bool game_status(const u8* s) { return (s[0] & 0xC3) == 2; }

// The linked-jackpot level the last variation packet carried.
u8 linked_level() { return com_last_variation_level(); }
bool linked_level_allows(u8 level) {
  return level == 3 || level == 4 || ((level == 1 || level == 2) && g_app.options.linked_rule == 0);
}

// A transfer is refused only when the game answers the request with 1 and writes 0. A game that
// does not know the request leaves the default of 1 in force.
bool game_allows_transfer() {
  u32 allowed = 1;
  u32 r = game_data(200, &allowed, nullptr, 1);
  return r != 1 || allowed != 0;
}

enum TransferKind { kIn, kOut, kPwpFirst, kPwpSecond };

// Works on a copy taken under the lock, so that the game is asked with the mutex released; the
// game may call back into functions that take it.
bool status_allows(TransferKind kind) {
  u8 s[5];
  {
    std::lock_guard lock(g_app.status_mutex);
    std::memcpy(s, g_app.status, 5);
  }
  switch (kind) {
    case kIn: {
      // Either idle with bytes 1 and 3 empty, or in a game with flag 9 alone in byte 1 and flag 23
      // alone in byte 3. One more flag in those bytes, or any in bytes 2 and 4, refuses the
      // transfer.
      bool ok = (idle_status(s) && s[1] == 0 && s[3] == 0 && game_allows_transfer()) ||
                (game_status(s) && s[1] == 8 && s[3] == 8 && linked_level_allows(linked_level()));
      return ok && s[2] == 0 && s[4] == 0;
    }
    case kOut:
      return idle_status(s) && s[1] == 0 && s[2] == 0 && s[4] == 0 &&
             ((s[3] == 0 && game_allows_transfer()) || s[3] == 8);
    case kPwpFirst:
      return game_status(s) && s[1] == 8 && linked_level_allows(linked_level()) && s[2] == 0 && s[3] == 0 && s[4] == 0;
    // The value 16 in byte 1 is flag 10 on its own, which egm_dispatch sets when a frame of type
    // 0x88 to 0x8F arrives.
    case kPwpSecond: return idle_status(s) && s[1] == 16 && s[2] == 0 && s[3] == 0 && s[4] == 0;
  }
  return false;
}

// Credit after the transfer, or false when it would pass the limit or 64 bits of cents.
bool credit_in_room(u64 amount) { return u64(credit()) + amount <= kCreditLimit; }

// Books a transfer in; false when it would take the credit past the limit, or when the disk does not
// take its booking (the host hears a refusal, not a transfer a restart would lose). The credit is
// checked where it is booked: a coin or a win booked in between would otherwise pass unchecked.
bool book_in(u32 amount, bool linked_meters) {
  {
    CriticalRegion region;
    u32 c = 0;
    acc_read_meter(M_CREDIT, &c);
    if (u64(c) + amount > kCreditLimit) return false;
    // On the disk before the host hears that the transfer was taken.
    const bool booked = mmc_book_money({M_MONEY_IN, M_CREDIT, 489, 490, 491, 492, 493, 484}, [&] {
      acc_increment_meter(M_MONEY_IN, amount);
      acc_increment_meter(M_CREDIT, amount);
      // Only with flag 9 alone in byte 1. Level 3 adds the amount to meter 491 (488 + 3); meter
      // 493 sums the amounts of all levels, while 484 is overwritten and keeps just the last one.
      // A meter added here belongs in the list given to mmc_book_money as well.
      if (linked_meters && com_status_byte(1) == 8) {
        u32 level = acc_meter(487);
        if (level >= 1 && level <= 4) acc_increment_meter(488 + static_cast<i32>(level), amount);
        acc_increment_meter(493, amount);
        acc_write_meter(484, amount);
      }
    });
    if (!booked) return false;
  }
  mmc_check_credit_increment_limit();
  // The check above lets the credit reach the limit exactly, and in that case this passes 0.
  mmc_set_reject(u64(credit()) < kCreditLimit ? 1 : 0);
  pid_note_activity();
  return true;
}

// Validation (book = false) or booking of a transfer; false when refused.
bool transfer(TransferKind kind, u8 type, const u8* frame, bool book) {
  bool valid = true;
  int sub = type & 0x0F;
  // The amount is three BCD bytes, at offset 5 in the 0xA and 0xB frames and at offset 8 in the
  // 0xC and 0xD frames.
  u64 amount = kind == kIn || kind == kOut ? read_bcd(frame + 5, 3, &valid) : read_bcd(frame + 8, 3, &valid);
  if (!valid) return false;
  // Sub types 1 and 2 count in base credits, 3 and 4 are taken as they stand. The digits 000150
  // with a base credit of 5 become 750. The product is formed in 64 bits, so it cannot wrap before
  // the limit check.
  if ((kind == kIn || kind == kOut) && (sub == 1 || sub == 2)) amount *= base_credit();
  switch (kind) {
    case kIn:
      // During a disk fault nothing could be booked: the request is refused before the host is
      // answered.
      if (!credit_in_room(amount) || flt_is_active(kDiskFault)) return false;
      // A zero amount is accepted without touching a meter.
      return book && amount != 0 ? book_in(static_cast<u32>(amount), true) : true;
    case kOut: {
      // The game's collect amount is asked outside the region (the game may call back); the credit
      // is read where the transfer is booked, so a bet booked in between cannot take it below 0.
      u32 collect = 0;
      const bool game_amount = game_data(201, &collect, nullptr, 0) == 1;
      auto covers = [&](u32 c) {
        // The game's answer replaces the credit only when it is not larger. With a credit of 5000
        // and a collect amount of 3000, a transfer of 4000 is refused; with a collect amount of
        // 6000 the credit itself decides.
        if (game_amount && collect <= c) c = collect;
        return u64(c) >= amount && c <= kCreditLimit;
      };
      // As a transfer in, one the disk cannot keep is refused: a restart would give the credit back
      // to a player the host has already paid.
      if (!covers(credit()) || flt_is_active(kDiskFault)) return false;
      if (book && amount != 0) {
        {
          CriticalRegion region;
          u32 c = 0;
          acc_read_meter(M_CREDIT, &c);
          // The same test as above, repeated on the credit read inside the region, because the
          // first one ran unprotected and serves only to refuse early.
          if (!covers(c)) return false;
          // The histogram bins are listed beside the two money meters because acc_count_payout
          // runs in the same booking.
          std::vector<i32> meters{M_MONEY_OUT, M_CREDIT};
          for (i32 bin = 0; bin < kPayoutBins; ++bin) meters.push_back(M_PAYOUT_HISTOGRAM + bin);
          const bool booked = mmc_book_money(meters, [&] {
            acc_increment_meter(M_MONEY_OUT, static_cast<u32>(amount));
            acc_decrement_meter(M_CREDIT, static_cast<u32>(amount));
            acc_count_payout(static_cast<u32>(amount));
          });
          if (!booked) return false;
        }
        mmc_check_credit_increment_limit();
        mmc_set_reject(1);
        pid_note_activity();
      }
      return true;
    }
    case kPwpFirst:
    case kPwpSecond: {
      // Without bit 3 the frame is only the announcement, and valid digits are enough. The option
      // and the credit limit are tested when the frame with bit 3 comes to book.
      if (!(type & 0x08)) return true;
      bool allowed = kind == kPwpFirst ? g_app.options.pwp_first : g_app.options.pwp_second;
      if (!allowed || !credit_in_room(amount)) return false;
      // kPwpFirst goes through book_in even for a zero amount, so meter 484 can be set to 0 and
      // the follow-up calls run; a zero kPwpSecond is accepted without a booking.
      if (book && (amount != 0 || kind == kPwpFirst)) return book_in(static_cast<u32>(amount), kind == kPwpFirst);
      return true;
    }
  }
  return false;
}

// A cleared echo has type 0, which matches no booking frame, so zeroing is enough to mark that no
// request is waiting.
void clear_echo() { std::memset(g_app.echo, 0, sizeof g_app.echo); }
// The length follows from the type in frame[1] and must not exceed the 17 bytes of echo.
void keep_echo(const u8* frame) {
  std::memcpy(g_app.echo, frame, static_cast<size_t>(com_packet_length(frame[1])));
}

// The bits are 1 for a transfer in, 2 for out, 4 and 8 for the two PWP kinds. They are collected
// in a meter, so that initial_status can rebuild flags 4 and 5 and egm_show_transfer_texts_again
// the texts.
void set_transfer_kind(u32 bit) {
  CriticalRegion region;
  u32 kinds = 0;
  acc_read_meter(kTransferKindsMeter, &kinds);
  acc_write_meter(kTransferKindsMeter, kinds | bit);
}

void accept_booking(u8* buffer, int flag, u32 kind_bit) {
  // A booking is taken once: the request it answered is gone, so the host's repeat finds nothing.
  clear_echo();
  set_transfer_kind(kind_bit);
  com_set_status_flag(flag);
  // Hands the buffer on, so the callers return without com_freebuf. The frame then reaches
  // egm_handle on the EGM task, which shows the text.
  lab_forward(lab_application_slot(), buffer);
  com_request_status_now();
}

// A transfer takes two frames: sub type 1 or 3 asks and is echoed, then 2 or 4 books. The booking
// must be the kept type plus one with the same three amount bytes, so 0xA1 is completed by 0xA2
// but not by 0xA4 or 0xB2.
void dispatch_transfer(u8* buffer) {
  u8 type = buffer[1];
  int sub = type & 0x0F;
  TransferKind kind = (type >> 4) == 0xA ? kIn : kOut;
  int slot = lab_application_slot();
  if (sub == 2 || sub == 4) {
    bool matches = g_app.echo[1] == type - 1 && std::memcmp(g_app.echo + 5, buffer + 5, 3) == 0;
    // A booking that does not match voids the kept request and the host has to ask again. One that
    // matches but is refused below leaves it in place, so the host can repeat the booking.
    if (!matches) clear_echo();
    if (matches && lab_count(slot) == 0 && status_allows(kind) && transfer(kind, type, buffer, true)) {
      accept_booking(buffer, 4, kind == kIn ? 1 : 2);
      return;
    }
  } else if (lab_count(slot) == 0 && status_allows(kind) && transfer(kind, type, buffer, false) && acc_self_audit() == 1) {
    // Kept before the echo goes out, because the host's booking may follow as soon as it sees the
    // echo.
    keep_echo(buffer);
    com_echo(buffer);
  }
  com_freebuf(buffer);
}

void dispatch_pwp(u8* buffer) {
  u8 type = buffer[1];
  TransferKind kind = (type >> 4) == 0xC ? kPwpFirst : kPwpSecond;
  int slot = lab_application_slot();
  if (type & 0x08) {
    // Only the upper half of the type and the amount are compared, not the low three bits.
    bool matches = (g_app.echo[1] >> 4) == (type >> 4) && std::memcmp(g_app.echo + 8, buffer + 8, 3) == 0;
    if (!matches) clear_echo();
    if (matches && lab_count(slot) == 0 && status_allows(kind) && transfer(kind, type, buffer, true) &&
        acc_self_audit() == 1) {
      accept_booking(buffer, 5, kind == kPwpFirst ? 4 : 8);
      return;
    }
  } else {
    u32 last = acc_meter(kHostFrameTypeMeter);
    // The request must follow a 0x8 frame whose bit 3 fits: 0x83 opens the way for 0xC, 0x8B for
    // 0xD. A 0x9 frame in between overwrites the meter and closes it again.
    bool wanted = (last >> 4) == 8 && ((last & 0x08) != 0) == (kind == kPwpSecond);
    if (wanted && status_allows(kind) && transfer(kind, type, buffer, false) && acc_self_audit() == 1) {
      keep_echo(buffer);
      com_echo(buffer);
    }
    CriticalRegion region;
    // Cleared whether the request was taken or not, so one 0x8 frame admits at most one request.
    acc_write_meter(kHostFrameTypeMeter, 0);
  }
  com_freebuf(buffer);
}

bool host_value_allowed(u8 type) { return type & 0x08 ? g_app.options.pwp_second : g_app.options.pwp_first; }

void store_host_value(int kind, int level, u32 value) {
  std::lock_guard lock(g_app.values_mutex);
  g_app.values[kind][level] = value;
}

// The shift drops the three level bits, so 0xE0 to 0xE7 all give 0. The callers pass only types
// 0x8, 0x9, 0xC, 0xD and 0xE, which leaves 0xD for the last value, 7.
int host_kind(u8 type) {
  switch (type >> 3) {
    case 0xE0 >> 3: return 0;
    case 0xE8 >> 3: return 1;
    case 0x80 >> 3: return 2;
    case 0x88 >> 3: return 3;
    case 0x90 >> 3: return 4;
    case 0x98 >> 3: return 5;
    default: return (type >> 4) == 0xC ? 6 : 7;
  }
}

void tell_game_credit() {
  u32 c = credit(), base = base_credit();
  // The panel meter gets whole base credits: 1050 with a base of 5 gives 210. A base of 0 passes
  // the credit undivided instead of dividing by zero.
  game_call(GameFn::write_panel_meter_mes, 0, base ? c / base : c);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 8, c);
  else if (flt_count_active() == 0) game_call(GameFn::gam_key_indicator_and_message_update, 0);
}

void show_transfer_text(u32 kind_bit) {
  u32 amount = acc_meter(kTransferAmountMeter);
  const char* name = kind_bit == 1 ? "% CCCE Transfer In" : kind_bit == 2 ? "% CCCE Transfer Out" : "% CCCE PWP With Pay";
  // The zero is put in by hand for cents below 10: 12305 becomes 123.05, not 123.5.
  std::string dollars = std::to_string(amount / 100) + "." + (amount % 100 < 10 ? "0" : "") + std::to_string(amount % 100);
  // In and out share one entry, and both PWP kinds share the other, so a newer text takes the
  // place of the older one in its pair.
  int* entry = kind_bit <= 2 ? &g_app.transfer_entry : &g_app.pwp_entry;
  u32 c = credit(), base = base_credit();
  game_call(GameFn::write_panel_meter_mes, 0, base ? c / base : c);
  message_line_replace(entry, language_text(name, {}, {dollars}), kTransferTextPriority);
  if (reserve_control(4) != 1) reserve_control(1);
  tell_game_credit();
}

u32 status_port_byte() {
  // The driver writes into guest memory that starts as zero. When none can be had the result is 0,
  // which egm_port_scan reads as no port failed.
  u8* byte = static_cast<u8*>(guest::heap_calloc(4));
  if (!byte) return 0;
  gos::gos_control(gos::DEV_COMMS, 1, reinterpret_cast<intptr_t>(byte), 0);
  u32 v = *byte;
  guest::heap_free(byte);
  return v;
}

bool game_in_progress() { return acc_meter(M_GAME_OPENED) != acc_meter(M_GAME_COMPLETED); }

// Rebuilds the status after a start from the meters and the active faults. The bytes are written
// directly, not through change_status, because egm_start has not yet called lab_init and no status
// packet should be queued.
void initial_status() {
  u32 kinds = acc_meter(kTransferKindsMeter), linked = acc_meter(487), powerup_state = acc_meter(512);
  bool in_progress = game_in_progress();
  {
    std::lock_guard lock(g_app.status_mutex);
    std::memset(g_app.status, 0, sizeof g_app.status);
    if (kinds & 3) g_app.status[0] |= 0x10;
    if (kinds & 12) g_app.status[0] |= 0x20;
    if (linked) g_app.status[1] |= 0x08;
    g_app.status[0] |= in_progress ? 0x02 : 0x01;
    // With fault 32 active flag 2 is set, and flag 3 only if meter 512 is 1, or if no game is open
    // and faults 9 to 11 are absent. Without the fault flag 3 is set, and flag 2 joins it when the
    // meter is 2.
    if (flt_is_active(32)) {
      g_app.status[0] |= 0x04;
      bool memory_fault = flt_is_active(9) || flt_is_active(10) || flt_is_active(11);
      if ((!memory_fault && !in_progress) || powerup_state == 1) g_app.status[0] |= 0x08;
    } else {
      g_app.status[0] |= 0x08;
      if (powerup_state == 2) g_app.status[0] |= 0x0C;
    }
  }
  com_request_variation_packet();
  {
    std::lock_guard lock(g_app.bac_mutex);
    std::memset(g_app.bac, 0, sizeof g_app.bac);
    g_app.bac_changes = 0;
  }
  {
    std::lock_guard lock(g_app.game_mutex);
    std::memset(g_app.game, 0, sizeof g_app.game);
  }
  if (g_app.options.standalone_jackpot) {
    bool waiting = acc_meter(kSapLevelHitMeter) != 0 || acc_meter(kSapHitsWaitingMeter) != 0;
    std::lock_guard lock(g_app.pdb_mutex);
    std::memset(g_app.pdb, 0, sizeof g_app.pdb);
    g_app.pdb[0] = static_cast<u8>((flt_is_active(32) ? 1 : 0) | (waiting ? 2 : 0));
  }
  com_request_ticket_packet();
  g_app.transfer_entry = g_app.pwp_entry = 0;
}

}  // namespace

const GameHostOptions& egm_options() { return g_app.options; }

void egm_ask_game_options() {
  // The game answers in the return value, and 0xFFFFFFFF stands for no answer.
  auto ask = [](u32 request, u32 fallback) {
    u32 v = game_data(request, nullptr, nullptr, 0xFFFFFFFFu);
    return v == 0xFFFFFFFFu ? fallback : v;
  };
  GameHostOptions& o = g_app.options;
  o.standalone_jackpot = ask(0, 0);
  o.linked_jackpot = ask(1, 0);
  o.linked_rule = ask(11, 0);
  // Falls back to the linked_jackpot answer, so it has to be asked after it.
  o.pwp_first = ask(26, o.linked_jackpot);
  o.pwp_second = ask(27, 1);
  o.setting14 = ask(14, 5);
  o.setting13 = ask(13, 60);
  u32 s12 = game_data(12, nullptr, nullptr, 0xFFFFFFFFu);
  o.setting12 = s12;
  o.setting12_unsupported = s12 == 0xFFFFFFFFu ? 1 : 0;
  o.attract_interval = ask(15, 30);
}

// The order matters: initial_status reads standalone_jackpot from the options, and the status
// bytes and lab_init must be ready before the task is resumed and starts to receive.
void egm_start() {
  egm_ask_game_options();
  initial_status();
  lab_init();
  gos::gos_task_params params;
  params.stack_size = kTaskStack;
  g_app.pid = gos::gos_create(
      [] {
        lab_comms_start();
        u8 frame[kPacketSize];
        for (;;) {
          if (lab_receive(lab_application_slot(), frame) > 0) egm_handle(frame);
        }
      },
      "EGM", params);
  if (g_app.pid == -1) control_panic(kModule, 1, "Could not create EGM process.");
  else if (gos::gos_resume(g_app.pid) == -1) control_panic(kModule, 2, "Could not resume egm application task!");
  const machine_options* o = acc_working_options();
  gos::gos_control(gos::DEV_COMMS, acc_get_option_error() ? 5 : 6, 0, 0);
  gos::gos_control(gos::DEV_COMMS, o->ccce == 0 ? 3 : 2, 0, 0);
  if (o->note_driver != 0) com_set_config_bit(1);
  else {
    com_reset_config_bit(1);
    std::lock_guard lock(g_app.bac_mutex);
    // Set directly rather than by com_set_bac_status_flag, so it does not go through the request
    // queue and leaves no mark in bac_changes.
    put(g_app.bac, bac_bit(5), true);
  }
  switch (o->collect_type) {
    case 0: com_set_config_bit(0), com_reset_config_bit(2); break;
    case 1: com_set_config_bit(2), com_reset_config_bit(0); break;
    case 2: com_set_config_bit(0), com_set_config_bit(2); break;
    default: com_reset_config_bit(0), com_reset_config_bit(2); break;
  }
}

void egm_reset_after_clear() {
  {
    std::lock_guard lock(g_app.status_mutex);
    bool flag2 = get(g_app.status, status_bit(2)), flag17 = get(g_app.status, status_bit(17));
    std::memset(g_app.status, 0, sizeof g_app.status);
    g_app.status[3] = 1;
    // 9 is flags 0 and 3, and 13 adds flag 2 if it was set before. The two kept flags are read
    // before the memset and under the same lock, so no change can slip in between.
    g_app.status[0] = flag2 ? 13 : 9;
    if (flag17) g_app.status[2] |= 0x10;
  }
  {
    std::lock_guard lock(g_app.bac_mutex);
    std::memset(g_app.bac, 0, sizeof g_app.bac);
  }
  {
    std::lock_guard lock(g_app.game_mutex);
    std::memset(g_app.game, 0, sizeof g_app.game);
  }
  {
    std::lock_guard lock(g_app.pdb_mutex);
    std::memset(g_app.pdb, 0, sizeof g_app.pdb);
    if (flt_is_active(32)) g_app.pdb[0] = 1;
  }
  com_reset_sequences();
}

// ---- Flags ----

int com_set_status_flag(int n) {
  if (n < 0 || n >= kStatusFlags) return -1;
  // The semaphore is held over the change and the queueing, so packets leave in the order of the
  // changes. An unchanged flag still returns 0; -1 means only a number out of range.
  com_wait_packet_sem();
  if (change_status(n, true)) queue_status_packet();
  com_signal_packet_sem();
  return 0;
}

int com_reset_status_flag(int n) {
  if (n < 0 || n >= kStatusFlags) return -1;
  com_wait_packet_sem();
  if (change_status(n, false)) {
    queue_status_packet();
    // Clearing flag 1 brings the status back to idle, and the game meters are requested along with
    // it, though only if the flag really changed.
    if (n == 1) com_request_game_meters_packet();
  }
  com_signal_packet_sem();
  return 0;
}

// Does not wait for the packet semaphore. The game reaches it through codes 2 and 3 of
// game_control, and codes 0 and 1 give the game that same semaphore, so it may be held already.
void com_set_status_flag_unlocked(int n) {
  if (n >= 0 && n < kStatusFlags && change_status(n, true)) queue_status_packet();
}

int com_status_flag(int n) {
  if (n < 0 || n >= kStatusFlags) return -1;
  std::lock_guard lock(g_app.status_mutex);
  return get(g_app.status, status_bit(n)) ? 1 : 0;
}

u8 com_status_byte(int n) {
  std::lock_guard lock(g_app.status_mutex);
  return n >= 0 && n < 5 ? g_app.status[n] : 0;
}

namespace {
void queue_bac_request(int n, bool on) {
  if (n < 0 || n >= kBacFlags) return;
  auto b = bac_bit(n);
  // Nothing changes yet: com_apply_bac_request does the work when the request comes back. Setting
  // flag 8 sends {4, 3, 1, 2}, of which it reads the mask 4, the on value 1 and the byte index 2.
  u8 request[4] = {static_cast<u8>(1u << b.second), 3, static_cast<u8>(on ? 1 : 0), static_cast<u8>(b.first)};
  lab_send_bac(lab_application_slot(), request, 4);
}
}  // namespace

void com_set_bac_status_flag(int n) { queue_bac_request(n, true); }
void com_reset_bac_status_flag(int n) { queue_bac_request(n, false); }

void com_apply_bac_request(const u8* request) {
  u8 mask = request[0];
  int index = request[3];
  if (index < 0 || index >= 4) return;
  bool on = request[2] == 1;
  std::lock_guard lock(g_app.bac_mutex);
  if (g_app.bac_changes & mask) return;  // a change since the last meters packet: this one is lost
  if (((g_app.bac[index] & mask) != 0) == on) return;
  g_app.bac_changes |= mask;
  g_app.bac[index] = static_cast<u8>(on ? g_app.bac[index] | mask : g_app.bac[index] & ~mask);
  com_request_meters_packet();
}

u8 com_bac_status_byte(int n) {
  std::lock_guard lock(g_app.bac_mutex);
  return n >= 0 && n < 4 ? g_app.bac[n] : 0;
}
u8 com_take_bac_changes() {
  std::lock_guard lock(g_app.bac_mutex);
  // Read and cleared under one lock, so a change made right afterwards is kept for the next call.
  return std::exchange(g_app.bac_changes, 0);
}

namespace {
int change_pdb(int n, bool on) {
  if (n < 0 || n >= kPdbFlags) return -1;
  bool changed;
  {
    std::lock_guard lock(g_app.pdb_mutex);
    auto b = pdb_bit(n);
    changed = get(g_app.pdb, b) != on;
    put(g_app.pdb, b, on);
    // Flag 3 displaces flag 0. In the other direction, a reset that leaves pdb bytes 1 and 2 and
    // status bytes 1 to 4 all at zero turns flag 0 on again.
    if (on && n == 3) put(g_app.pdb, pdb_bit(0), false);
    if (!on && g_app.pdb[1] == 0 && g_app.pdb[2] == 0 && com_status_byte(1) == 0 && com_status_byte(2) == 0 &&
        com_status_byte(3) == 0 && com_status_byte(4) == 0)
      put(g_app.pdb, pdb_bit(0), true);
  }
  // Only the flag asked for counts as a change, and the packets are sent after pdb_mutex is
  // released, since com_pdb_status_byte takes it too.
  if (changed) {
    com_clear_progressive_force();
    com_send_pdb_packets();
  }
  return 0;
}
}  // namespace

int com_pdb_set_status_flag(int n) { return change_pdb(n, true); }
int com_pdb_reset_status_flag(int n) { return change_pdb(n, false); }
u8 com_pdb_status_byte(int n) {
  std::lock_guard lock(g_app.pdb_mutex);
  return n >= 0 && n < 3 ? g_app.pdb[n] : 0;
}
u8 com_game_status_byte(int n) {
  std::lock_guard lock(g_app.game_mutex);
  return n >= 0 && n < 4 ? g_app.game[n] : 0;
}
u8 com_ticket_status_byte() {
  std::lock_guard lock(g_app.ticket_mutex);
  return g_app.ticket;
}
void com_set_config_bit(int n) {
  if (n >= 0 && n < kConfigBits) g_app.config = static_cast<u8>(g_app.config | 1u << n);
}
void com_reset_config_bit(int n) {
  if (n >= 0 && n < kConfigBits) g_app.config = static_cast<u8>(g_app.config & ~(1u << n));
}
u8 com_config_bits() { return g_app.config; }

void com_send_pdb1_packet() {
  if (g_app.options.standalone_jackpot) com_send_pdb_packets();
}
void com_send_pdb2_packet() { com_send_pdb1_packet(); }

void com_idle_to_game_cycle() {
  com_set_status_flag_unlocked(1);
  if (mmc_get_state() == kGame) {
    CriticalRegion region;
    // initial_status gives the values 1 and 2 of this meter a meaning of their own; 0 puts a later
    // start back on the ordinary path.
    acc_write_meter(512, 0);
  }
}

void clear_ccce_transfer_message() {
  message_line_replace(&g_app.transfer_entry, {}, kTransferTextPriority);
  message_line_replace(&g_app.pwp_entry, {}, kTransferTextPriority);
}

u32 egm_host_value(int kind, int level) {
  if (kind < 0 || kind >= kHostKinds || level < 0 || level >= kHostLevels) return 0;
  std::lock_guard lock(g_app.values_mutex);
  return g_app.values[kind][level];
}

// ---- Frames ----

void egm_dispatch(u8* buffer) {
  // Each path gives the buffer away exactly once, to lab_forward or com_freebuf, and it must not
  // be used after that. That is why com_echo comes before lab_forward.
  u8 type = buffer[1];
  switch (type >> 4) {
    case 0x8:
    case 0x9: {
      {
        CriticalRegion region;
        acc_write_meter(kHostFrameTypeMeter, type);
      }
      if ((type & 0xF8) == 0x88) com_set_status_flag(10);
      com_echo(buffer);
      lab_forward(lab_application_slot(), buffer);
      return;
    }
    case 0xA:
    case 0xB: {
      int sub = type & 0x0F;
      if (sub >= 1 && sub <= 4) {
        dispatch_transfer(buffer);
        return;
      }
      break;
    }
    case 0xC:
    case 0xD: dispatch_pwp(buffer); return;
    case 0xE: lab_forward(lab_application_slot(), buffer); return;
    default: break;
  }
  com_freebuf(buffer);
}

void egm_handle(const u8* frame) {
  u8 type = frame[1];
  bool valid = true;
  switch (type >> 4) {
    case 0x8:
    case 0x9:
    case 0xE: {
      // Five BCD bytes, from offset 8 in the 0xE frames and from offset 10 in the 0x8 and 0x9
      // frames. Bad digits, or an option that is off, leave the old value standing.
      u32 value = read_bcd(frame + ((type >> 4) == 0xE ? 8 : 10), 5, &valid);
      if (valid && host_value_allowed(type)) store_host_value(host_kind(type), type & 7, value);
      return;
    }
    case 0xC:
    case 0xD: {
      u32 value = read_bcd(frame + 8, 3, &valid);
      if (!valid) return;
      bool first = (type >> 4) == 0xC;
      if (first ? g_app.options.pwp_first : g_app.options.pwp_second) store_host_value(host_kind(type), type & 7, value);
      if (first) {
        CriticalRegion region;
        acc_write_meter(kTransferAmountMeter, value);
      }
      tell_game_credit();
      return;
    }
    case 0xA:
    case 0xB: {
      int sub = type & 0x0F;
      // Only bookings are of interest here; they were already booked by dispatch_transfer before
      // they were forwarded, so this part moves no credit.
      if (sub != 2 && sub != 4) return;
      u64 amount = read_bcd(frame + 5, 3, &valid);
      if (!valid) return;
      if (sub == 2) amount *= base_credit();
      {
        CriticalRegion region;
        // Written before show_transfer_text, which reads the amount from this meter. Scaled by the
        // base credit it can pass 32 bits, so it is capped rather than wrapped.
        acc_write_meter(kTransferAmountMeter, static_cast<u32>(std::min<u64>(amount, 0xFFFFFFFFu)));
      }
      show_transfer_text((type >> 4) == 0xA ? 1 : 2);
      return;
    }
    default: return;
  }
}

// Shown again after a recovery for every transfer kind of the current game.
void egm_show_transfer_texts_again() {
  u32 kinds = acc_meter(kTransferKindsMeter);
  for (u32 bit : {1u, 2u, 4u, 8u}) {
    if (kinds & bit) show_transfer_text(bit);
  }
}

// The datalink task scans the ports while a memory reset on the machine monitor's task sets them.
i32 port_state(int n) { return std::atomic_ref<i32>(g_app.ports[n]).load(std::memory_order_relaxed); }
void set_port_state(int n, i32 v) { std::atomic_ref<i32>(g_app.ports[n]).store(v, std::memory_order_relaxed); }

void egm_port_scan() {
  u32 failed = status_port_byte();
  u32 collect_type = acc_get_collect_type();
  for (int n = 0; n < kPorts; ++n) {
    i32 now_failed = (failed >> n) & 1;
    i32 before;
    const i32 was = port_state(n);
    // For port 2 with collect type 1 or 2 the last scan is the reference. Elsewhere it is fault 21
    // + n, so a message is sent again on later scans until the fault agrees with the port. With
    // fault 24 active and bit 3 clear, port 3 reports subtype 1.
    if (n == 2 && (collect_type == 1 || collect_type == 2)) before = was;
    else before = flt_is_active(21 + n) ? 1 : (was == -1 ? -1 : 0);
    if (before == -1) {
      if (now_failed) msg_send(msg_get_mmc_port(), COMMS_MTYPE, 0, n);
    } else if (before != now_failed) {
      msg_send(msg_get_mmc_port(), COMMS_MTYPE, now_failed ? 0 : 1, n);
    }
    set_port_state(n, now_failed);
  }
  if (gos::gos_control(gos::DEV_COMMS, 4, 0, 0) == 0 && !flt_is_active(53))
    msg_send(msg_get_mmc_port(), COMMS_MTYPE, 3, 0);
}

void egm_set_port_states(i32 value) {
  for (int n = 0; n < kPorts; ++n) set_port_state(n, value);
}

void egm_linked_jackpot_check() {
  if (com_status_byte(1) != 8) return;
  u8 level = linked_level();
  if (!linked_level_allows(level)) return;
  {
    CriticalRegion region;
    // Written before the message is sent, so that the receiver finds it already set.
    acc_write_meter(486, 1);
  }
  msg_send(msg_get_gam_port(), GAME_MTYPE, 37, level);
}

// ---- The game's calls ----

namespace {
constexpr i32 kHostMeters[] = {399, 1, 189, 400, 401, 402, 0, 193, 198, 28, 32, 31, 3, 2, 33, 24, 25,
                               26, 27, 149, 151, 153, 155, 147, 157, 159, 161, 163, 165, 166, 167, 168, 20, 403};
constexpr int kHostMeterIndices = 62;
// The first 34 indices go through the table, whose order is therefore fixed; 34 to 61 map to
// meters 451 to 478, so index 40 gives 457. Anything higher gives 0.
i32 host_meter(u32 index) {
  if (index < std::size(kHostMeters)) return kHostMeters[index];
  if (index < kHostMeterIndices) return 451 + static_cast<i32>(index - std::size(kHostMeters));
  return 0;
}
u32 word_of(u32 record, u32 word) { return guest::host_as<u32>(record + 4 * word)[0]; }
}  // namespace

i32 game_control(i32 code, u32 a, u32 b) {
  // Outside normal play most codes that would change flags or meters do nothing and return 0, so
  // the game can make the same calls in every mode.
  bool normal = gmc_game_mode() == kNormalPlay;
  switch (code) {
    case 0: return normal ? com_wait_packet_sem(), 0 : 0;
    case 1: return normal ? com_signal_packet_sem(), 0 : 0;
    case 2:
      if (!normal) return 0;
      clear_ccce_transfer_message();
      [[fallthrough]];
    case 3:
      if (normal) com_idle_to_game_cycle();
      return 0;
    case 4:
      if (normal && g_app.options.standalone_jackpot) com_pdb_reset_status_flag(1);
      return 0;
    case 5:
      if (normal) {
        com_set_status_flag(6);
        mmc_excessive_check();
      }
      return 0;
    case 6:
      if (normal && g_app.options.standalone_jackpot) com_send_pdb_packets();
      return 0;
    case 7: {
      if (!normal) return 0;
      // Keeps the six bits that egm_port_scan uses, one per port.
      return static_cast<i32>(status_port_byte() & 0x3F);
    }
    case 8:
      if (normal && g_app.options.standalone_jackpot) {
        com_pdb_set_status_flag(1);
        mmc_excessive_check();
      }
      return 0;
    case 11:
      if (normal) {
        u32 amount = word_of(a, 0);
        CriticalRegion region;
        u32 c = 0;
        // The read and the decrement share one region, so a host transfer out cannot take the same
        // credit in between.
        acc_read_meter(M_CREDIT, &c);
        // More than the credit holds would wrap it: refused, and the game hears so.
        if (amount > c) return -1;
        acc_decrement_meter(M_CREDIT, amount);
      }
      return 0;
    case 13: {
      u32 fourth = word_of(a, 3);
      u32 taken = guest::host_as<u32>(b)[0];
      // More taken than the record holds would wrap into a huge win: there is none.
      u32 win = taken <= fourth ? fourth - taken : 0;
      // The win is written back into the record's second word in every mode; only normal play
      // books it. A fourth word of 500 with 200 taken gives 300.
      guest::host_as<u32>(a + 4)[0] = win;
      gmc_enter_critical_region();
      if (normal) {
        acc_increment_meter(M_CREDIT, win);
        acc_increment_meter(M_TOTAL_WINS, win);
      }
      gmc_exit_critical_region();
      return 0;
    }
    case 16:
      // The win counts up on the game's own task; the game hands over the record whose first word
      // is the amount.
      game_call(GameFn::start_win_increment_task, word_of(a, 0), 0, b, 1, 3);
      return 11;
    case 18: return normal ? static_cast<i32>(game_call(GameFn::get_show_feature_flag)) : 0;
    case 23:
    case 27: return 1;
    case 25: return static_cast<i32>(platform::env_get_market_id());
    case 28:
      if (gmc_game_mode() == kReplay) {
        if (new_game_interface()) game_call(GameFn::replay_wait_for_continue_key);
        else screens_port().rpl_wait_for_continue_key();
      }
      return 0;
    case 29: return 4096;
    case 26: return host_meter(a);
    // b from 9 to 16 stands for levels 0 to 7. Codes 30, 31 and 32 open kinds 0 to 1, 2 to 5 and 6
    // to 7 in turn, and a kind asked under the wrong code gives 0.
    case 30: return a <= 1 && b >= 9 && b <= 16 ? static_cast<i32>(egm_host_value(static_cast<int>(a), static_cast<int>(b - 9))) : 0;
    case 31: return a >= 2 && a <= 5 && b >= 9 && b <= 16 ? static_cast<i32>(egm_host_value(static_cast<int>(a), static_cast<int>(b - 9))) : 0;
    case 32: return a >= 6 && a <= 7 && b >= 9 && b <= 16 ? static_cast<i32>(egm_host_value(static_cast<int>(a), static_cast<int>(b - 9))) : 0;
    case 33: return 84;
    case 34: {
      // The snapshot lies on the guest heap so that the game can read it by its guest address. It
      // is freed as soon as game_data returns, so the address is good only during that call.
      u32* snap = guest::heap_new_zeroed<u32>(kSnapWords);
      if (!snap) return 0;
      {
        CriticalRegion region;
        acc_snap_current_meters(snap);
      }
      u32 at = guest::to_guest(snap), length = kSnapWords * 4;
      game_data(41, &at, &length, 0);
      guest::heap_free(snap);
      return 0;
    }
    default: return 0;
  }
}

i32 protocol_control(i32 code, u32 a, u32 b) { return game_control(code, a, b); }

// Puts the fields back to their starting values without taking the mutexes, so nothing else may be
// using them at this point. The port states go to -1, which makes the next scan a first scan.
void egm_shutdown() {
  g_app.options = GameHostOptions{0, 0, 0, 0, 1, 5, 60, 0xFFFFFFFFu, 1, 30};
  std::memset(g_app.status, 0, sizeof g_app.status);
  std::memset(g_app.bac, 0, sizeof g_app.bac);
  std::memset(g_app.game, 0, sizeof g_app.game);
  std::memset(g_app.pdb, 0, sizeof g_app.pdb);
  std::memset(g_app.values, 0, sizeof g_app.values);
  g_app.bac_changes = g_app.ticket = g_app.config = 0;
  clear_echo();
  egm_set_port_states(-1);
  g_app.transfer_entry = g_app.pwp_entry = 0;
  g_app.pid = -1;
}

base::RunRecord host_application_run_record() { return base::run_record<g_app>("control: host application"); }

}  // namespace control
