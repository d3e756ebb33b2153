// The note acceptor's side of machine control: the denomination table, the two event handler
// tables an acceptor driver calls, crediting with the last five notes, reject counting, the
// acceptor's status and software check in static RAM, and the note lamps.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "control/flt_private.h"
#include "control/money_private.h"
#include "control/run_records.h"
#include "base/guest_memory.h"
#include "platform/gos.h"

namespace control {
namespace {

using platform::DeviceHandler;
using platform::HandlerTable;

// Identity takes three meters from 140 and its predecessor three from 143, so neither block can
// grow without overlapping its neighbour.
constexpr i32 kSeedMeter = 135, kCheckMeter = 136, kIdentityChanged = 137, kPreviousCheck = 138,
              kIdentity = 140, kPreviousIdentity = 143;
constexpr i32 kConsecutiveRejects = 500, kKindRejects = 501, kAllRejects = 43, kAllNotes = 44;
// The last five notes fill meters 123 to 127 with codes and 128 to 132 with times, newest first.
// The blocks touch each other and kEscrowUnits at 133, so raising kLastNotes means moving them.
constexpr i32 kLastCodes = 123, kLastTimes = 128, kEscrowUnits = 133;
// Two blocks indexed by report position: fifteen packed words at 549 to 563, then fifteen values
// from 564.
constexpr i32 kReportedWords = 549, kReportedValues = 564;
constexpr int kLastNotes = 5, kRejectLimit = 10, kFixedRejectLimit = 9;
constexpr u32 kFirstFixedCode = 129, kLastFixedCode = 135;
// Indexed by code minus kFirstFixedCode: code 131 gives index 2, a note of 5 units. The length
// must match the range 129 to 135.
constexpr u32 kFixedUnits[] = {1, 2, 5, 10, 20, 50, 100};
constexpr u32 kCentsPerUnit = 100;
constexpr int kErrorFault = 29, kJamFault = 30, kFullFault = 31, kRemovedFault = 37, kYoyoFault = 51;
// Condition flags in the status meter, which also holds the note's step; set_bits, clear_bits and
// set_step each preserve the part they do not own.
constexpr u8 kFull = 0x01, kRemoved = 0x02, kJammed = 0x04, kCheckFailed = 0x08, kError = 0x80;
// The control through which an acceptor driver of this host takes its handler table.
constexpr int kNoteHandlerControl = 1009;
// Four leading bytes and fifteen entries of five bytes come to 79, which fits the 80-byte cap.
constexpr int kReportBytes = 80, kReportEntryBytes = 5, kReportFirst = 4;
constexpr u8 kReportingDriver = 1;  // the options' note driver row of an acceptor that reports its notes
constexpr int kAskDenominations = 37, kAskDenominationsMs = 120;

// The third and fourth values are the enable mask and the code, tied together as in enable_mask():
// code 5 goes with 1 << 4 = 16. A row with value 0 is unused, and record_of() skips it.
constexpr note_denomination kBuiltIn[kNoteRecords] = {
    {0, {}, 4, 3, "AUD", 500, 38, 11},    {1, {}, 8, 4, "AUD", 1000, 39, 12},   {2, {}, 16, 5, "AUD", 2000, 40, 13},
    {3, {}, 32, 6, "AUD", 5000, 41, 14},  {4, {}, 128, 8, "AUD", 10000, 42, 15}, {5, {}, 0, 0, "", 0, 0, 0},
    {6, {}, 0, 0, "", 0, 0, 0},           {7, {}, 0, 0, "", 0, 0, 0},          {8, {}, 0, 0, "", 0, 0, 0},
    {9, {}, 0, 0, "", 0, 0, 0},           {10, {}, 0, 0, "", 0, 0, 0},         {11, {}, 0, 0, "", 0, 0, 0},
    {12, {}, 0, 0, "", 0, 0, 0},          {13, {}, 0, 0, "", 0, 0, 0},         {14, {}, 0, 0, "", 0, 0, 0}};
// Count meters by position in the acceptor's report, not by note code; 0 means the row has no
// count meter and credit_note() skips that step.
constexpr i32 kTemplateMeters[kNoteRecords] = {36, 37, 38, 39, 40, 41, 0, 42, 0, 0, 0, 0, 0, 0, 0};
constexpr i32 kTemplateLamps[kNoteRecords] = {9, 10, 11, 12, 13, 14, 0, 15, 0, 0, 0, 0, 0, 0, 0};

struct NoteState {
  std::array<note_denomination, kNoteRecords> reported{};
  // Points either at kBuiltIn or at `reported` above; lookups go through this pointer, so
  // switching tables needs no copying.
  std::atomic<const note_denomination*> table{kBuiltIn};
  std::atomic<int> retries{0};
  std::atomic<bool> seed_issued{false};
  std::atomic<bool> validation_pending{false};
};
NoteState g;

i32 send(i32 var1, i32 var2 = 0) { return msg_send(msg_get_mmc_port(), BAC_MTYPE, var1, var2); }
u32 read(i32 m) {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(m, &v);
  return v;
}
void write(i32 m, u32 v) {
  CriticalRegion region;
  acc_write_meter(m, v);
}
u8 status() { return u8(read(kNoteStatusMeter)); }
// The read and the write share one critical region, so that another task's change to the same
// meter is not lost between them.
void set_bits(u8 bits) {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(kNoteStatusMeter, &v);
  acc_write_meter(kNoteStatusMeter, v | bits);
}
void clear_bits(u8 bits) {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(kNoteStatusMeter, &v);
  acc_write_meter(kNoteStatusMeter, v & ~u32(bits));
}
// Replaces the whole step field and leaves the condition flags alone. The step must lie within
// kNoteStepMask, or it would set flag bits.
void set_step(u8 step) {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(kNoteStatusMeter, &v);
  acc_write_meter(kNoteStatusMeter, (v & ~u32(kNoteStepMask)) | step);
}
int command(int c) { return gos::gos_putc(gos::DEV_NOTE, c); }
bool kind_one() { return gos::gos_control(gos::DEV_NOTE, 0, 0, 0) == 1; }

// Code 0 is refused first because unused rows carry it, and a matching row with no value does not
// count as a note.
const note_denomination* record_of(u32 code) {
  const note_denomination* t = g.table.load();
  if (!t || code == 0) return nullptr;
  for (int i = 0; i < kNoteRecords; ++i) {
    if (t[i].code == code && t[i].value != 0) return &t[i];
  }
  return nullptr;
}

// Codes 1 to 15 map to bits 0 to 14, so code 3 gives 4 and code 8 gives 128. Other codes give 0,
// which can never match an enabled note.
u32 enable_mask(u32 code) { return code >= 1 && code <= 15 ? 1u << (code - 1) : 0; }

// Credits a stacked note; false when the code names no note of value.
bool credit_note(u32 code, bool table_codes) {
  u32 value = 0;
  i32 count_meter = 0;
  if (table_codes) {
    const note_denomination* r = record_of(code);
    if (!r) return false;
    value = r->value;
    count_meter = r->count_meter;
  } else {
    if (code < kFirstFixedCode || code > kLastFixedCode) return false;
    // Code 132 is index 3: 10 units times 100 gives a value of 1000, counted on meter 39, the same
    // meter the built-in table uses for that value.
    value = kFixedUnits[code - kFirstFixedCode] * kCentsPerUnit;
    count_meter = i32(36 + (code - kFirstFixedCode));
  }
  u32 now = rtc_seconds();
  // The money meters, note history and counts change within one region, so a task that also takes
  // the region does not see a note half credited.
  CriticalRegion region;
  for (i32 m : {i32(M_CASH_IN), i32(M_NOTE_VALUE_IN), i32(M_CASH_BOX), i32(M_CREDIT)}) acc_increment_meter(m, value);
  // Works from the oldest place towards the newest. Going the other way would copy the newest note
  // into every place.
  for (int i = kLastNotes - 1; i > 0; --i) {
    u32 v = 0;
    acc_read_meter(kLastCodes + i - 1, &v);
    acc_write_meter(kLastCodes + i, v);
    acc_read_meter(kLastTimes + i - 1, &v);
    acc_write_meter(kLastTimes + i, v);
  }
  // The note is no longer in escrow; clearing this keeps a later fixed_returned() from reporting
  // it as given back.
  acc_write_meter(kEscrowUnits, 0);
  acc_write_meter(kLastCodes, code);
  acc_write_meter(kLastTimes, now);
  if (count_meter) acc_increment_meter(count_meter, 1);
  acc_increment_meter(kAllNotes, 1);
  return true;
}

// Counts a reject and sends 33 when the run reaches `limit`. The run then restarts at zero, so
// with a limit of 10 the next report needs ten more rejects. A stacked note also ends the run, in
// stacked() and fixed_stacked().
void count_reject(int limit) {
  bool report = false;
  {
    CriticalRegion region;
    acc_increment_meter(kAllRejects, 1);
    acc_increment_meter(kConsecutiveRejects, 1);
    u32 n = 0;
    acc_read_meter(kConsecutiveRejects, &n);
    if (n >= u32(limit)) {
      report = true;
      acc_write_meter(kConsecutiveRejects, 0);
    }
  }
  // Sent after the region has closed, so the message call is not made while holding it.
  if (report) send(33);
}

// ---- Table 1 ----

i32 stacked(i32 code) {
  // Done before the repeat test, so even a repeated stacked event ends the run of rejects.
  write(kConsecutiveRejects, 0);
  // The step stays at kNoteStacked until on_its_way() or escrow() changes it, so a driver that
  // repeats the event for the same note credits it once.
  if ((status() & kNoteStepMask) == kNoteStacked) return 0;  // one note, one credit
  if (const note_denomination* r = record_of(u32(code))) {
    if (credit_note(u32(code), true)) send(0, i32(r->value));
  }
  set_step(kNoteStacked);
  return 0;
}
i32 on_its_way(i32) { return set_step(kNoteOnItsWay), 0; }

// Decides the fate of a held note. It is taken only if the table knows its code, its mask bit is
// among those the driver reports enabled, and no fault is active. With an enabled mask of 28, code
// 5 (mask 16) is taken and code 8 (mask 128) is refused.
i32 escrow(i32 code) {
  set_step(kNoteInEscrow);
  constexpr i32 kTicketCode = 16;
  const machine_options* o = acc_working_options();
  bool ticket_in = o && reinterpret_cast<const u8*>(o)[197] != 0;
  if (code == kTicketCode && ticket_in) {
    // Returns without a take or refuse command, so this handler leaves the ticket where it is.
    g.validation_pending = true;  // held for the host's validation, which this system does not run
    return 0;
  }
  // Starts at zero, so if the driver fills nothing in, the note is refused.
  u32 enabled = 0;
  gos::gos_control(gos::DEV_NOTE, 21, reinterpret_cast<intptr_t>(&enabled), 0);
  const note_denomination* r = record_of(u32(code));
  bool take = code != kTicketCode && r && (r->enable_mask & enabled) && !flt_is_active(kAnyFault);
  command(take ? 29 : 30);
  return 0;
}

i32 return_attempt(i32) {
  if (!flt_is_active(kYoyoFault)) send(31);
  return 0;
}
i32 error_cleared(i32) {
  if ((status() & kError) && flt_is_active(kErrorFault)) clear_bits(kError);
  // The calling task waits here for a second and a half before the driver is told to go on.
  gos::gos_sleepms(1500);
  gos::gos_control(gos::DEV_NOTE, 20, 0, 0);
  return 0;
}
i32 rejected(i32) { return count_reject(kRejectLimit), 0; }
i32 rejected_kind(i32) {
  write(kKindRejects, read(kKindRejects) + 1);
  return rejected(0);
}
// Zero means jammed here, the opposite sense to stacker_full(). The status bit remembers the last
// state, so repeated events change nothing. The end of a jam sends no message; bac_fault_gone()
// finds it by reading the bit.
i32 jam(i32 a) {
  u8 s = status();
  if (a == 0 && !(s & kJammed)) {
    if (!flt_is_active(kJamFault)) send(2);
    set_bits(kJammed);
  } else if (a != 0 && (s & kJammed)) {
    clear_bits(kJammed);
  }
  return 0;
}
// Non-zero means full. Messages go out on a change of state only: 3 when it fills, unless that
// fault is already active, and 32 when it empties.
i32 stacker_full(i32 a) {
  u8 s = status();
  if (a != 0 && !(s & kFull)) {
    if (!flt_is_active(kFullFault)) send(3);
    set_bits(kFull);
  } else if (a == 0 && (s & kFull)) {
    send(32);
    clear_bits(kFull);
  }
  return 0;
}
// Zero means removed. As with the other conditions, the status bit filters repeats, and the return
// of the stacker is reported with 5.
i32 stacker(i32 a) {
  u8 s = status();
  if (a == 0 && !(s & kRemoved)) {
    if (!flt_is_active(kRemovedFault)) send(4);
    set_bits(kRemoved);
  } else if (a != 0 && (s & kRemoved)) {
    send(5);
    clear_bits(kRemoved);
  }
  return 0;
}
i32 acceptor_error(i32) {
  if (!(status() & kError) && !flt_is_active(kErrorFault)) {
    send(1);
    set_bits(kError);
  }
  return 0;
}
i32 error_gone(i32) {
  if ((status() & kError) && flt_is_active(kErrorFault)) clear_bits(kError);
  return 0;
}

// Records a failed software check: the old expected value moves to kPreviousCheck, and the
// reported one takes its place before the failure bit is set and 29 is sent.
void mismatch(u32 v) {
  {
    CriticalRegion region;
    u32 expected = 0;
    acc_read_meter(kCheckMeter, &expected);
    acc_write_meter(kPreviousCheck, expected);
    acc_write_meter(kCheckMeter, v);
  }
  set_bits(kCheckFailed);
  send(29);
  gos::gos_control(gos::DEV_NOTE, 5, 0, 0);
}

void check_value_body(u32 v) {
  // An explicit failure report gets no retry, and once the failure bit is set further ones are
  // ignored.
  if (v == kCheckFailedValue) {
    if (!(status() & kCheckFailed)) mismatch(v);
    return;
  }
  u32 expected = read(kCheckMeter);
  // All ones means no check value is held yet, so the first one reported is adopted as the
  // reference without comparison.
  if (expected == 0xFFFFFFFFu) {
    write(kCheckMeter, v);
    g.retries = 0;
    return;
  }
  if (v == expected) {
    g.retries = 0;
    clear_bits(kCheckFailed);
    send(30);
    return;
  }
  // The first differing value only triggers a second attempt, with the same two commands that end
  // connected(). A second differing value in a row goes to mismatch(), unless the failure bit is
  // already set.
  if (g.retries == 0) {
    g.retries = 1;
    command(24);
    command(25);
    return;
  }
  if (status() & kCheckFailed) return;
  g.retries = 0;
  mismatch(v);
}
i32 check_value(i32 v) {
  check_value_body(u32(v));
  g.seed_issued = false;
  return 0;
}

// Hands out the stored seed on each request and draws a new one only while the meter holds all
// ones. Drawing a seed also resets the expected check to all ones, so the next reported value is
// adopted rather than compared with one from before the seed.
i32 seed_request(i32) {
  CriticalRegion region;
  u32 seed = 0;
  acc_read_meter(kSeedMeter, &seed);
  if (seed != 0xFFFFFFFFu) return i32(seed);
  rng_record r{};
  acc_get_new_seed(&r);
  acc_read_meter(M_RNG_P, &r.p);
  acc_read_meter(M_RNG_Q, &r.q);
  seed = acc_rand_0(&r, 65535);
  acc_write_meter(kSeedMeter, seed);
  acc_write_meter(kCheckMeter, 0xFFFFFFFFu);
  g.seed_issued = true;
  return i32(seed);
}

i32 identity(i32 record) {
  const u8* b = reinterpret_cast<const u8*>(guest::arg_ptr(u32(record), 12));
  if (!b) return 0;
  // Bytes 3 to 6 and 7 to 10 form two words, high byte first, and byte 11 stands alone: 12 34 56
  // 78 in hex becomes 0x12345678.
  u32 id[3] = {u32(b[3]) << 24 | u32(b[4]) << 16 | u32(b[5]) << 8 | b[6],
               u32(b[7]) << 24 | u32(b[8]) << 16 | u32(b[9]) << 8 | b[10], b[11]};
  CriticalRegion region;
  u32 previous[3] = {};
  for (int i = 0; i < 3; ++i) {
    acc_read_meter(kIdentity + i, &previous[i]);
    acc_write_meter(kPreviousIdentity + i, previous[i]);
    acc_write_meter(kIdentity + i, id[i]);
  }
  // Three zero words mean no identity was stored, so the first acceptor seen does not count as a
  // change. The flag is rewritten on each report and describes the latest one only.
  bool stored = previous[0] || previous[1] || previous[2];
  bool differs = previous[0] != id[0] || previous[1] != id[1] || previous[2] != id[2];
  acc_write_meter(kIdentityChanged, stored && differs ? 1 : 0);
  return 0;
}

i32 connected(i32) {
  command(54);
  // Starts at zero, so a driver that reports no capabilities gets none of the three optional
  // commands.
  u32 caps = 0;
  gos::gos_control(gos::DEV_NOTE, 22, reinterpret_cast<intptr_t>(&caps), 0);
  if (caps & 2) command(33);
  if (caps & 1) command(52);
  if (caps & 4) command(34);
  for (int c : {44, 24, 25}) command(c);
  return 1;
}

// Unlike check_value(), a difference here is recorded at once, with no second attempt.
i32 check_announced(i32 v) {
  if (u32(v) != read(kCheckMeter)) mismatch(u32(v));
  return 0;
}

// Rebuilds the live table from the meters, so a report survives as long as they do. Each word
// holds three currency letters in its upper bytes and the note code in the lowest: 0x41554405
// gives AUD and code 5, whose enable mask is 16.
void build_reported_table() {
  auto& t = g.reported;
  for (int k = 0; k < kNoteRecords; ++k) {
    u32 word = read(kReportedWords + k);
    note_denomination r{};
    r.index = u8(k);
    r.count_meter = kTemplateMeters[k];
    r.lamp = kTemplateLamps[k];
    std::snprintf(r.currency, sizeof r.currency, "%c%c%c", char(word >> 24), char(word >> 16), char(word >> 8));
    r.code = word & 0xFF;
    r.enable_mask = enable_mask(r.code);
    r.value = read(kReportedValues + k);
    t[size_t(k)] = r;
  }
  // Switched after the loop, so a reader coming from the built-in table finds the rows filled.
  g.table = t.data();
}

i32 denominations(i32 block) {
  // Two bytes are mapped first to learn the length from the second; the block is then mapped again
  // for that length, capped at kReportBytes.
  const u8* b = reinterpret_cast<const u8*>(guest::arg_ptr(u32(block), 2));
  if (!b) return 0;
  int length = std::min<int>(b[1], kReportBytes);
  b = reinterpret_cast<const u8*>(guest::arg_ptr(u32(block), u32(length)));
  if (!b) return 0;
  // Entries beyond the reported length read as zero. Their value is then zero too, and they are
  // stored as unused rows.
  auto at = [&](int i) -> u8 { return i < length ? b[i] : 0; };
  {
    CriticalRegion region;
    for (int k = 0; k < kNoteRecords; ++k) {
      int o = kReportFirst + k * kReportEntryBytes;
      // An entry is the code, three currency letters, then a value code; the code moves to the low
      // byte of the stored word. A value code of 0x21 stands for 2000.
      u32 word = u32(at(o + 1)) << 24 | u32(at(o + 2)) << 16 | u32(at(o + 3)) << 8 | at(o);
      u32 value = bac_value_of_code(at(o + 4));
      acc_write_meter(kReportedWords + k, value ? word : 0);
      acc_write_meter(kReportedValues + k, value);
    }
  }
  build_reported_table();
  machine_options o{};
  if (acc_read_machine_options(&o) == 1 && o.note_driver == kReportingDriver) {
    u32 base = acc_get_base_credit_value();
    u32 mask = 0;
    for (const note_denomination& r : g.reported) {
      // Only notes worth a whole number of base credits stay allowed: with a base of 1000, a 500
      // note is left out and a 2000 note kept. A base of zero allows none, and the test also
      // prevents a division by zero.
      if (r.value && base && r.value % base == 0) mask |= r.enable_mask;
    }
    // Can only narrow the operator's choice; a note that was switched off stays off.
    o.note_mask &= mask;
    acc_write_machine_options(&o, 0);
    gos::gos_control(gos::DEV_NOTE, 9, intptr_t(o.note_mask), 0);
    bac_update_note_lamps();
  }
  return 0;
}

i32 shut_down(i32) { return g.validation_pending = false, 0; }

i32 stacked_short(i32 code) {
  if (const note_denomination* r = record_of(u32(code))) send(0, i32(r->value));
  command(30);
  return 0;
}

// The message number is a template argument, so each instance fits a table slot without needing
// the event's own argument.
template <i32 Code>
i32 report(i32) {
  return send(Code), 0;
}

// ---- Table 2 (fixed codes) ----

u32 units(i32 code) {
  // A negative code becomes a very large unsigned number and falls outside the range, giving 0
  // like any other unknown code.
  return u32(code) >= kFirstFixedCode && u32(code) <= kLastFixedCode ? kFixedUnits[u32(code) - kFirstFixedCode] : 0;
}
// Remembers the held note so that fixed_returned() can name it; rejection, crediting or the return
// itself clears it.
i32 fixed_escrow(i32 code) { return write(kEscrowUnits, units(code)), 0; }
i32 fixed_rejected(i32) {
  write(kEscrowUnits, 0);
  count_reject(kFixedRejectLimit + 1);
  return 0;
}
i32 fixed_stacked(i32 code) {
  // This table's messages carry whole units, while stacked() sends the record's value: a note of 5
  // is sent as 5 here and as 500 there. The meters are credited with 500 in both cases.
  if (credit_note(u32(code), false)) send(0, i32(units(code)));
  write(kConsecutiveRejects, 0);
  return 0;
}
i32 fixed_returned(i32) {
  u32 u = read(kEscrowUnits);
  // Cleared after the report, so a second return event with no new note in escrow sends nothing.
  if (u) send(9, i32(u)), write(kEscrowUnits, 0);
  return 0;
}
i32 fixed_accepted(i32 code) {
  if (units(code)) send(0, i32(units(code)));
  return 0;
}

// Lists the handlers by event number. Several events also appear 40 higher with the same handler,
// such as 19 and 59, but not all: in table one, 2 is escrow and 42 is stacked_short. Slots not
// named keep their empty initial value.
struct Tables {
  std::array<DeviceHandler, kNoteSlots> one{}, two{};
  Tables() {
    auto put = [](auto& t, std::initializer_list<int> slots, DeviceHandler h) {
      for (int s : slots) t[size_t(s)] = h;
    };
    put(one, {0}, stacked);
    put(one, {1}, on_its_way);
    put(one, {2}, escrow);
    put(one, {3}, return_attempt);
    put(one, {9, 49}, error_cleared);
    put(one, {10, 12, 13, 14, 15, 16, 17, 31}, rejected);
    put(one, {11}, rejected_kind);
    put(one, {19, 59}, jam);
    put(one, {20, 60}, stacker_full);
    put(one, {21, 61}, stacker);
    put(one, {24, 26, 64, 66}, acceptor_error);
    put(one, {25, 27, 65, 67}, error_gone);
    put(one, {28, 68}, check_value);
    put(one, {29, 69}, seed_request);
    put(one, {30}, identity);
    put(one, {32, 72}, connected);
    put(one, {33}, check_announced);
    put(one, {35}, denominations);
    put(one, {36}, shut_down);
    put(one, {42}, stacked_short);
    put(one, {52}, report<1>);
    put(two, {0}, fixed_escrow);
    put(two, {1, 8}, fixed_rejected);
    put(two, {2, 42}, report<4>);
    put(two, {3, 43}, report<5>);
    put(two, {4, 44}, report<2>);
    put(two, {5, 45}, report<3>);
    put(two, {6, 46}, report<6>);
    put(two, {7, 47}, report<7>);
    put(two, {9}, fixed_stacked);
    put(two, {10, 12, 50, 52}, report<1>);
    put(two, {11}, fixed_returned);
    put(two, {40}, fixed_accepted);
  }
};
const Tables kTables;
// Holds a pointer into kTables rather than a copy, and the driver is given this object's address,
// so both must last for the whole run.
const HandlerTable kTableOne{kTables.one.data(), kNoteSlots};
const HandlerTable kTableTwo{kTables.two.data(), kNoteSlots};

}  // namespace

const platform::HandlerTable* bac_handler_table(int which) { return which == 1 ? &kTableOne : &kTableTwo; }

// The high digit must be 1, 2 or 5 and the low digit is a power of ten up to 4: 0x21 gives 2 * 100
// * 10 = 2000. The largest result, 0x54, is 5,000,000 and fits easily; other codes give 0.
u32 bac_value_of_code(u8 c) {
  u32 digit = c >> 4, k = c & 0xF;
  if ((digit != 1 && digit != 2 && digit != 5) || k > 4) return 0;
  u32 v = digit * 100;
  for (u32 i = 0; i < k; ++i) v *= 10;
  return v;
}

void bac_init_note_table() {
  g.retries = 0;
  g.seed_issued = false;
  g.validation_pending = false;
  const machine_options* o = acc_working_options();
  if (!o || o->note_driver != kReportingDriver) {
    g.table = kBuiltIn;
    return;
  }
  // An acceptor that reports its notes: what it last reported, else it is asked again.
  build_reported_table();
  // The table just built decides whether to ask. The wait gives the driver time to answer through
  // denominations(), which stores the report and rebuilds the table.
  if (bac_note_table_empty()) {
    gos::gos_control(gos::DEV_NOTE, kAskDenominations, 0, 0);
    gos::gos_sleepms(kAskDenominationsMs);
  }
}

void bac_select_built_in_table() { g.table = kBuiltIn; }

// Clears the stored report only. The table in use keeps its rows until build_reported_table() next
// runs.
void bac_clear_note_table() {
  CriticalRegion region;
  for (int k = 0; k < kNoteRecords; ++k) {
    acc_write_meter(kReportedWords + k, 0);
    acc_write_meter(kReportedValues + k, 0);
  }
}

int bac_note_table_empty() {
  const note_denomination* t = g.table.load();
  if (!t) return 1;
  for (int i = 0; i < kNoteRecords; ++i) {
    if (t[i].value) return 0;
  }
  return 1;
}

const note_denomination* bac_note_table() { return g.table.load(); }

// Sets the note lamps from the driver's enabled flags, passing 0 for an enabled note and 1
// otherwise. Kind 1 follows the table's masks and lamp numbers; other kinds map bits 0 to 6
// straight to lamps 9 to 15. With no acceptor kind reported the flags are zero, so those seven are
// set as not enabled.
void bac_update_note_lamps() {
  int kind = gos::gos_control(gos::DEV_NOTE, 0, 0, 0);
  u32 flags = kind > 0 ? u32(gos::gos_control(gos::DEV_NOTE, 7, 0, 0)) : 0;
  if (kind == 1) {
    const note_denomination* t = g.table.load();
    for (int i = 0; t && i < kNoteRecords; ++i) {
      if (t[i].enable_mask && t[i].lamp) gos::gos_control(gos::DEV_LAMPS, (t[i].enable_mask & flags) ? 0 : 1, 2, t[i].lamp);
    }
    return;
  }
  for (int bit = 0; bit < 7; ++bit) gos::gos_control(gos::DEV_LAMPS, (flags >> bit) & 1 ? 0 : 1, 2, 9 + bit);
}

// Answers from the status bits the handlers keep, without asking the device. Faults with no bit
// here, such as kYoyoFault, give 0.
int bac_fault_gone(int fault) {
  u8 s = status();
  switch (fault) {
    case kErrorFault: return !(s & kError);
    case kJamFault: return !(s & kJammed);
    case kFullFault: return !(s & kFull);
    case kRemovedFault: return !(s & kRemoved);
    default: return 0;
  }
}

u32 bac_note_value(u32 code) {
  const note_denomination* r = record_of(code);
  return r ? r->value : 0;
}

void bac_install_handlers() {
  // Any answer other than 1 from the driver selects table two, the fixed codes.
  gos::gos_control(gos::DEV_NOTE, kNoteHandlerControl, reinterpret_cast<intptr_t>(bac_handler_table(kind_one() ? 1 : 2)), 0);
}

base::RunRecord note_acceptor_run_record() { return base::run_record<g>("control: note acceptor"); }

}  // namespace control
