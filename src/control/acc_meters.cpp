// Meters and circular logs in static RAM, the layout signature and the event-log writer.
#include <algorithm>
#include <thread>

#include "control/control_private.h"
#include "control/game_api.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/gos_start.h"

namespace control {

// In each descriptor the two equal numbers give the index word, followed by the first record, the
// words per record and the record count. The error log starts its records at 120396 and holds 100
// of 6 words, so it ends at 120995, directly before signature word 120996. Changing a size moves
// that end, so the neighbouring logs and kLayoutSignature must move with it.
const log_descriptor kErrorLogDescriptor = {120395, 120395, 120396, 6, 100, 0};
const log_descriptor kJackpotLogDescriptor = {121498, 121498, 121499, 3, 100, 0};
const log_descriptor kPrinterLogDescriptor = {121800, 121800, 121801, 4, 35, 0};
const log_descriptor kNoteAcceptorLogDescriptor = {121942, 121942, 121943, 6, 100, 0};
const log_descriptor kDoorsLogDescriptor = {122544, 122544, 122545, 6, 100, 0};
const log_descriptor kPowerStateLogDescriptor = {123146, 123146, 123147, 6, 50, 0};
const log_descriptor kGeneralLogDescriptor = {123448, 123448, 123449, 6, 1000, 0};
const log_descriptor kAcceptedTicketLogDescriptor = {129682, 129682, 129683, 7, 5, 0};
const log_descriptor kRejectedTicketLogDescriptor = {129719, 129719, 129720, 7, 5, 0};

// Each listed word holds its own position in this list, so 120394 holds 2 and 120996 holds 3.
// These two enclose the error log, and a write that runs past either end of it changes a value the
// check compares. The -1 ends the loops and must stay last.
const i32 kLayoutSignature[] = {391,    20392,  120394, 120996, 121497, 121799, 121941,
                                122543, 123145, 123447, 129449, 129681, 129718, 129755, -1};

namespace {

// Under the newer interface this word is left out by both the signature writer and the check. The
// two must skip it alike, or the check would compare a word that was not written.
constexpr i32 kGameLogSignatureWord = 20392;
constexpr int kRangeWordsPerCall = 32;
// Must equal the record_words of the four logs acc_log_message can choose, because acc_write_log
// takes as many words from the array as the descriptor says.
constexpr int kEventRecordWords = 6;

// A negative result means the meter has no word in static RAM, and the callers test for that
// before they touch memory.
i32 meter_word(i32 meter) { return platform::meter_word(static_cast<u32>(meter)); }

// Mechanical-meter source of the money meters 15 to 22.
i32 mechanical_source(i32 meter) {
  // The order follows the meter numbers: meter 17 is entry 2 and gives M_MECH_MONEY_IN. Inserting
  // an entry would shift the sources of those behind it.
  static constexpr i32 kSource[8] = {M_MECH_CASH_IN, M_MECH_CASH_OUT, M_MECH_MONEY_IN, M_MECH_MONEY_OUT,
                                     M_MECH_TOTAL_WINS, M_MECH_TURNOVER, M_MECH_CANCELLED, M_MECH_CASH_BOX};
  // The top byte is dropped before the range test, so 0x01000011 is treated as meter 17. Other
  // meters give -1, which means there is no mechanical source.
  i32 n = static_cast<i32>(static_cast<u32>(meter) & 0x00ffffffu);
  return n >= M_CASH_IN && n <= M_CASH_BOX ? kSource[n - M_CASH_IN] : -1;
}

// Read, add and write are separate steps, so the caller must hold the critical region or another
// task's update could be lost between them. A failed read writes nothing. The sum wraps at 32
// bits, which acc_decrement_meter relies on.
int add_to_meter(i32 meter, u32 amount) {
  i32 word = meter_word(meter);
  if (word < 0) return -1;
  u32 value = 0;
  if (sram_read_word(word, &value) != 1) return -1;
  return sram_write_word(word, value + amount);
}

// A descriptor (the game may pass its own) whose index word and records lie inside static RAM.
bool log_ok(const log_descriptor* log) {
  if (!log || log->record_words <= 0 || log->record_count <= 0 || log->first_record < 0 || log->index_word < 0) {
    return false;
  }
  // Computed in 64 bits because a descriptor with large sizes could overflow 32 bits and appear to
  // fit. The end is one past the last record word, so it may equal kSramWords, while the index
  // word must be below it.
  i64 end = static_cast<i64>(log->first_record) + static_cast<i64>(log->record_words) * log->record_count;
  return end <= static_cast<i64>(platform::kSramWords) && log->index_word < static_cast<i32>(platform::kSramWords);
}

// Both ends are inclusive, and a range with first above last passes without a check. The 10000
// words from 20394 to 30393 take 313 calls, the last covering 16 words. The first failure sends
// one message and ends the check.
int check_range(i32 first, i32 last) {
  for (i32 from = first; from <= last; from += kRangeWordsPerCall) {
    i32 to = std::min(last, from + kRangeWordsPerCall - 1);
    if (gos::gos_control(gos::DEV_SRAM, kSramCheckRange, from, to) == -1) {
      msg_send(msg_get_mmc_port(), STATIC_METER_MTYPE, kThreeWayMemoryError, 0);
      return -1;
    }
    // Long ranges give way to other tasks after each stretch, so callers should not hold a
    // critical region across this function.
    std::this_thread::yield();
  }
  return 1;
}

// The newer interface's game keeps its own log in static RAM: the words from the start it reports
// to the end it reports, wrapping at the end of its buffer. Positions the game
// reports outside its buffer are not checked (a range check of words the game does not own would
// report a memory error that is not there).
int check_game_owned_log() {
  GameApi& g = game();
  // A game without all three entry points has no log that can be located, and that counts as a
  // pass.
  if (!g.has(GameFn::get_game_log_buffer) || !g.has(GameFn::get_end_of_game_log_buffer) || !g.has(GameFn::game_log_ctrl)) {
    return 1;
  }
  i32 begin = static_cast<i32>(game_call(GameFn::get_game_log_buffer));
  i32 last = static_cast<i32>(game_call(GameFn::get_end_of_game_log_buffer));
  if (begin <= 0 || last < begin || last >= static_cast<i32>(platform::kSramWords)) return 1;
  auto inside = [&](i32 p) { return p >= begin && p <= last; };
  i32 from = static_cast<i32>(game_call(GameFn::game_log_ctrl, kGameLogPosition, kGameLogStart));
  // The second start position is asked for only when the first lies outside the buffer.
  if (!inside(from)) from = static_cast<i32>(game_call(GameFn::game_log_ctrl, kGameLogPosition, kGameLogStartOtherwise));
  i32 to = static_cast<i32>(game_call(GameFn::game_log_ctrl, kGameLogPosition, kGameLogEnd));
  if (!inside(from) || !inside(to)) return 1;
  // With a buffer from 1000 to 1999, a log from 1900 to 1100 has wrapped: 1900 to 1999 is checked
  // first, then 1000 to 1100.
  if (from <= to) return check_range(from, to);
  if (check_range(from, last) != 1) return -1;
  return check_range(begin, to);
}

}  // namespace

int acc_write_meter(i32 meter, u32 value) {
  acc_assert_critical_region();
  i32 word = meter_word(meter);
  return word < 0 ? -1 : sram_write_word(word, value);
}

int acc_read_meter(i32 meter, u32* out) {
  acc_assert_critical_region();
  i32 word = meter_word(meter);
  if (word < 0 || !out) return -1;
  return sram_read_word(word, out);
}

// Returns the three stored copies separately so the caller can compare them. The outputs are
// assigned even when the block call fails, so the result has to be examined before the values are
// used.
int acc_read_meter_3w(i32 meter, u32* out1, u32* out2, u32* out3) {
  acc_assert_critical_region();
  i32 word = meter_word(meter);
  if (word < 0 || !out1 || !out2 || !out3) return -1;
  u32 copies[3] = {};
  int result = sram_block(kSramThreeWay, word, copies, 1);
  *out1 = copies[0];
  *out2 = copies[1];
  *out3 = copies[2];
  return result;
}

// The meter itself is raised first, then its mechanical source if it has one. When the second step
// fails the result is -1 although the first meter has already changed, so repeating the call would
// count the amount twice.
int acc_increment_meter(i32 meter, u32 amount) {
  acc_assert_critical_region();
  int result = add_to_meter(meter, amount);
  if (result == -1) return -1;
  i32 source = mechanical_source(meter);
  return source >= 0 ? add_to_meter(source, amount) : 1;
}

// Adds the two's complement: 5 less 3 is 5 + 0xFFFFFFFD, which wraps to 2. The amount must not
// exceed the meter, since 2 less 3 gives 4294967295. Mechanical sources are left alone.
int acc_decrement_meter(i32 meter, u32 amount) {
  acc_assert_critical_region();
  return add_to_meter(meter, 0u - amount);
}

int acc_read_fault_set(i32 meter, u32* out) {
  acc_assert_critical_region();
  i32 word = meter_word(meter);
  // The block call moves two consecutive words starting at this meter's word, so the following
  // meter must exist as well.
  if (word < 0 || meter_word(meter + 1) < 0 || !out) return -1;
  return sram_block(kSramPairRead, word, out, 2);
}

int acc_write_fault_set(i32 meter, const u32* in) {
  acc_assert_critical_region();
  i32 word = meter_word(meter);
  if (word < 0 || meter_word(meter + 1) < 0 || !in) return -1;
  u32 copy[2] = {in[0], in[1]};
  return sram_block(kSramPairWrite, word, copy, 2);
}

// Needs room for 21 words and the critical region held throughout, so that the values belong to
// one moment. Words 1 to 3 are not touched and stay as the caller set them. A meter that cannot be
// read is recorded as 0.
int acc_snap_current_meters(u32* record) {
  acc_assert_critical_region();
  auto m = [](i32 meter) {
    u32 v = 0;
    acc_read_meter(meter, &v);
    return v;
  };
  record[0] = m(M_CREDIT);
  static constexpr i32 kFrom4[] = {20, 19, 22, 21, 17, 18, 15, 16, 29, 24, 25, 26, 27, 30};
  // The list gives the order of the record, not of the meters: word 4 takes meter 20 and word 17
  // takes meter 30.
  for (int i = 0; i < 14; ++i) record[4 + i] = m(kFrom4[i]);
  // Seven note counts times their values can pass 32 bits; the total saturates instead of wrapping.
  static constexpr u64 kNoteCents[7] = {100, 200, 500, 1000, 2000, 5000, 10000};
  u64 total = 0;
  // Meters 36 to 42 match the values in order. 429496 notes of 10000 still fit in the record,
  // while 429497 of them make 4294970000 and are stored as 4294967295.
  for (int i = 0; i < 7; ++i) total += kNoteCents[i] * m(36 + i);
  record[18] = static_cast<u32>(std::min<u64>(total, 0xFFFFFFFFu));
  record[19] = m(M_GAMES_SINCE_POWER_UP);
  record[20] = m(32);
  return 1;
}

void acc_count_payout(u32 amount) {
  static constexpr u32 kUpper[kPayoutBins - 1] = {10, 20, 30, 40, 50, 75, 100, 200, 300, 500};
  // Division drops the remainder and the upper limits are inclusive: 1099 is 10 units and goes to
  // bin 0, 1100 is 11 units and goes to bin 1. Amounts above 500 units keep the last bin.
  u32 units = amount / 100;
  i32 bin = kPayoutBins - 1;
  for (i32 i = 0; i < kPayoutBins - 1; ++i) {
    if (units <= kUpper[i]) {
      bin = i;
      break;
    }
  }
  CriticalRegion region;
  acc_increment_meter(M_PAYOUT_HISTOGRAM + bin, 1);
}

void acc_count_pending_payout() {
  u32 pending = 0;
  {
    // Reading and clearing share one region so that an amount stored by another task in between is
    // not wiped out. The region ends before acc_count_payout opens its own.
    CriticalRegion region;
    acc_read_meter(M_PENDING_PAYOUT, &pending);
    acc_write_meter(M_PENDING_PAYOUT, 0);
  }
  if (pending) acc_count_payout(pending);
}

// The index word names the newest record, so the index is advanced before the record is written
// behind it. With 100 records, 99 is followed by 0. After acc_clear_log the first record lands in
// slot 1.
int acc_write_log(const u32* record, const log_descriptor* log) {
  acc_assert_critical_region();
  if (!log_ok(log) || !record) return -1;
  u32 index = 0;
  if (sram_read_word(log->index_word, &index) != 1) return -1;
  i32 slot = static_cast<i32>(index);
  // A damaged index is refused rather than used, as it would place the record outside the log.
  if (slot < 0 || slot >= log->record_count) return -1;
  slot = slot + 1 == log->record_count ? 0 : slot + 1;
  if (sram_write_word(log->index_word, static_cast<u32>(slot)) != 1) return -1;
  return sram_block(kSramBlockWrite, log->first_record + slot * log->record_words, const_cast<u32*>(record),
                    log->record_words);
}

// Counts back from the newest record, which is n = 0. With 100 records and index 2, n = 5 gives -3
// and wraps to slot 97.
int acc_read_log(u32* record, const log_descriptor* log, i32 n) {
  acc_assert_critical_region();
  if (!log_ok(log) || !record || n < 0 || n >= log->record_count) return -1;
  u32 index = 0;
  if (sram_read_word(log->index_word, &index) != 1) return -1;
  i32 slot = static_cast<i32>(index);
  if (slot < 0 || slot >= log->record_count) return -1;
  slot -= n;
  if (slot < 0) slot += log->record_count;
  return sram_block(kSramBlockRead, log->first_record + slot * log->record_words, record, log->record_words);
}

int acc_clear_log(const log_descriptor* log) {
  acc_assert_critical_region();
  if (!log_ok(log)) return -1;
  // Only the index is reset; the old records remain in memory until new ones overwrite them.
  return sram_write_word(log->index_word, 0);
}

const log_descriptor* acc_Get_jlc() { return &kJackpotLogDescriptor; }

int acc_write_layout_signature() {
  acc_assert_critical_region();
  for (i32 k = 0; kLayoutSignature[k] != -1; ++k) {
    if (new_game_interface() && kLayoutSignature[k] == kGameLogSignatureWord) continue;
    if (sram_write_word(kLayoutSignature[k], static_cast<u32>(k)) != 1) return -1;
  }
  return 1;
}

int acc_check_layout_signature() {
  CriticalRegion region;
  for (i32 k = 0; kLayoutSignature[k] != -1; ++k) {
    if (new_game_interface() && kLayoutSignature[k] == kGameLogSignatureWord) continue;
    u32 v = 0;
    // A word that cannot be read counts as a mismatch, the same as a wrong value.
    if (sram_read_word(kLayoutSignature[k], &v) != 1 || v != static_cast<u32>(k)) return -1;
  }
  return 1;
}

int acc_check_game_memory() {
  if (flt_is_active(9)) return 1;
  if (check_range(platform::kMeterBaseWord, platform::kMeterBaseWord + 609) != 1) return -1;
  if (new_game_interface()) {
    if (check_game_owned_log() != 1) return -1;
  } else {
    u32 g = 0;
    {
      // The region covers just the index read and is left before the long range checks, which
      // yield to other tasks.
      CriticalRegion region;
      sram_read_word(kGameLogIndexWord, &g);
    }
    i32 index = static_cast<i32>(g);
    // An index out of range falls back to area 0, so a damaged index still leads to a check at
    // valid addresses.
    if (index < 0 || index >= kGameLogAreas) index = 0;
    if (index > 0) {
      // Covers the current area and the one before it: index 3 gives 40394 to 60393, areas 2 and
      // 3. Area 0 has its predecessor at the far end, which is why its two ranges are checked
      // separately.
      if (check_range(10394 + 10000 * index, 30393 + 10000 * index) != 1) return -1;
    } else {
      if (check_range(110394, 120393) != 1 || check_range(20394, 30393) != 1) return -1;
    }
  }
  u32 p = 0;
  {
    CriticalRegion region;
    sram_read_word(kPrinterLogDescriptor.index_word, &p);
  }
  i32 i = static_cast<i32>(p);
  // Checks the newest printer record and the one before it, 4 words each. Slot 0 follows slot 34,
  // whose words are 121937 to 121940. These numbers must change along with kPrinterLogDescriptor.
  if (i > 0 && i < kPrinterLogDescriptor.record_count) return check_range(121797 + 4 * i, 121804 + 4 * i);
  if (check_range(121937, 121940) != 1) return -1;
  return check_range(121801, 121804);
}

// Opens its own region, unlike acc_read_meter. A failed read gives 0, which the caller cannot tell
// from a meter that stands at 0.
u32 acc_meter(i32 meter) {
  CriticalRegion region;
  u32 v = 0;
  acc_read_meter(meter, &v);
  return v;
}

// ---- Event-log writer ---------------------------------------------------------------------------

namespace {

bool one_of(i32 v, std::initializer_list<i32> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// True drops the message. Types without a case are logged, so a new message type appears in the
// log unless it is added here.
bool not_logged(const msg_record& m) {
  switch (m.mtype) {
    case TICK_MTYPE: return true;
    // For var1 of 0 a nonzero var2 drops the message here, whereas the printer case drops it when
    // var2 is 0.
    case HOPPER_MTYPE: return (m.var1 == 0 && m.var2 != 0) || one_of(m.var1, {2, 3, 4});
    case COIN_MTYPE: return one_of(m.var1, {1, 2, 4, 10});
    case MECH_METER_MTYPE: return one_of(m.var1, {9, 10});
    case STATIC_METER_MTYPE: return m.var1 == kExcessiveMeterIncrement;
    case PLAYER_KEY_MTYPE: return flt_is_active(28);
    case COMMS_MTYPE: return m.var1 == 0;
    case BAC_MTYPE:
      // The note device is asked only for var1 of 0 or 10; the listed values are dropped without
      // asking it.
      return ((m.var1 == 0 || m.var1 == 10) && gos::gos_control(gos::DEV_NOTE, 35, 0, 0) == 1) ||
             one_of(m.var1, {1, 2, 4, 9, 11, 12, 13, 29, 31, 33});
    case API_MTYPE: return one_of(m.var1, {2, 3});
    case BATTERY_MTYPE: return one_of(m.var1, {1, 2, 3});
    case TOUCH_MTYPE:
    case ALPHA_DISPLAY_MTYPE:
    case TOP_SCREEN_MTYPE: return true;
    case PRINTER_MTYPE: return ((m.var1 == 0 || m.var1 == 1) && m.var2 == 0) || one_of(m.var1, {2, 3, 4, 5, 6, 8});
    case FAN_MTYPE: return one_of(m.var1, {0, 2});
    default: return false;
  }
}

}  // namespace

void acc_log_message(int port, const msg_record* message) {
  if (!message || not_logged(*message)) return;
  const log_descriptor* log = &kGeneralLogDescriptor;
  if (message->mtype == DOOR_MTYPE) log = &kDoorsLogDescriptor;
  else if (message->mtype == BAC_MTYPE) log = &kNoteAcceptorLogDescriptor;
  else if (message->mtype == POWER_FAIL_MTYPE || message->mtype == SOFTWARE_RESTART_MTYPE) log = &kPowerStateLogDescriptor;
  // The sequence number is drawn inside the same region as the write, so records enter a log in
  // the order of their numbers.
  CriticalRegion region;
  u32 record[kEventRecordWords] = {rtc_seconds(), platform::sys_next_sequence(), static_cast<u32>(port),
                                   static_cast<u32>(message->mtype), static_cast<u32>(message->var1),
                                   static_cast<u32>(message->var2)};
  acc_write_log(record, log);
}

}  // namespace control
