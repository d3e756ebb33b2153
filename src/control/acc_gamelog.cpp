// The game log of the older game interface: ten areas of static RAM, one game each, each a run of
// length-prefixed records ended by a completion marker.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/run_records.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/ACC/gamelog";
constexpr u32 kComplete = 1;

// The reading side's cursor, set by select_game. A `position` of -1 means there is nothing more to
// read, and a `last_record` of -1 that no usable last record is known; `last_length` is the length
// of the record read most recently, by whichever path.
struct Reader {
  i32 offset = 0;
  i32 area = 0;
  i32 position = -1;
  i32 last_record = -1;
  i32 last_length = 0;
};
Reader g_reader;

// Each area's meter snapshots live after the machine's logs: the meters as its game started and as
// it completed, each {taken mark, clock seconds, the 21 words of acc_snap_current_meters}.
constexpr i32 kSnapshotFirstWord = 129756;
constexpr i32 kSnapshotSlotWords = 2 + kSnapWords;
// Marks a slot as filled; with any other first word, 0 included, the slot reads as not taken.
constexpr u32 kSnapshotTaken = 0x534E4150;
enum Slot : i32 { kStartSlot = 0, kEndSlot = 1 };

struct Snapshots {
  bool pending = false;  // the start snapshot waiting for its game's first record
  u32 pending_time = 0;
  u32 pending_meters[kSnapWords] = {};
  i32 end_area = -1;  // the area whose end snapshot is renewed when its last transaction closes
};
Snapshots g_snapshots;

// Two slots per area, start before end, of 2 + 21 = 23 words each: the end slot of area 3 begins
// at 129756 + 7 * 23 = 129917.
i32 slot_word(i32 area, Slot slot) { return kSnapshotFirstWord + (2 * area + slot) * kSnapshotSlotWords; }

void write_snapshot(i32 area, Slot slot, u32 time, const u32* meters) {
  u32 words[kSnapshotSlotWords] = {kSnapshotTaken, time};
  std::copy_n(meters, kSnapWords, words + 2);
  sram_block(kSramBlockWrite, slot_word(area, slot), words, kSnapshotSlotWords);
}

void write_snapshot_now(i32 area, Slot slot) {
  u32 meters[kSnapWords] = {};
  acc_snap_current_meters(meters);
  write_snapshot(area, slot, rtc_seconds(), meters);
}

// Clearing the mark is enough, as read_snapshot looks at nothing else in a slot without it.
void forget_snapshot(i32 area, Slot slot) { sram_write_word(slot_word(area, slot), 0); }

GameLogSnapshot read_snapshot(i32 area, Slot slot) {
  GameLogSnapshot snap;
  u32 words[kSnapshotSlotWords] = {};
  if (sram_block(kSramBlockRead, slot_word(area, slot), words, kSnapshotSlotWords) != 1 || words[0] != kSnapshotTaken)
    return snap;
  snap.taken = true;
  snap.time = words[1];
  std::copy_n(words + 2, kSnapWords, snap.meters);
  return snap;
}

// The first word of an area is its next-free pointer; records follow from the second word on.
i32 area_start(i32 g) { return kGameLogFirstArea + kGameLogAreaWords * g; }
i32 area_end(i32 g) { return area_start(g) + kGameLogAreaWords; }

// `ok` is only ever cleared here, so one flag can serve several reads; the caller sets it to true
// first.
i32 read_i32(i32 word, bool* ok) {
  u32 v = 0;
  if (sram_read_word(word, &v) != 1) *ok = false;
  return static_cast<i32>(v);
}

u32 meter(i32 m) {
  u32 v = 0;
  acc_read_meter(m, &v);
  return v;
}

// The next-free pointer of area g when it points inside the area, else -1.
i32 next_free(i32 g) {
  bool ok = true;
  i32 p = read_i32(area_start(g), &ok);
  return ok && p > area_start(g) && p < area_end(g) ? p : -1;
}

bool valid_index(i32 g) { return g >= 0 && g < kGameLogAreas; }

// Reads the record at `position` of the selected area into `out`; its length, or -1 when the
// length word cannot be read or the record would run past the area.
i32 read_record(i32 position, std::vector<u32>& out) {
  bool ok = true;
  i32 n = read_i32(position, &ok);
  // Summed in 64 bits, so that a huge length word cannot wrap round and pass the check.
  if (!ok || n < 0 || static_cast<i64>(position) + 1 + n > area_end(g_reader.area)) return -1;
  out.assign(static_cast<size_t>(n), 0);
  if (n && sram_block(kSramBlockRead, position + 1, out.data(), n) != 1) return -1;
  g_reader.last_length = n;
  return n;
}

// Returns 1 and steps over the record, or 0 at the end. An unreadable record also gives 0 but
// leaves `position` where it is, which is how acc_check_game_log tells the two apart.
int read_next(std::vector<u32>& out) {
  if (g_reader.position == -1) return 0;
  i32 n = read_record(g_reader.position, out);
  if (n < 0) return 0;
  g_reader.position += n + 1;
  i32 end = next_free(g_reader.area);
  if (end == -1 || g_reader.position >= end) g_reader.position = -1;
  return 1;
}

// Selects the game `offset` games back from the current one. Returns 0 when there is nothing to
// read, 1 for a completed game and 2 for one still open.
int select_game(i32 offset) {
  if (offset < 0 || offset >= kGameLogAreas) return 0;
  g_reader.offset = offset;
  bool ok = true;
  i32 index = read_i32(kGameLogIndexWord, &ok);
  if (!ok || !valid_index(index)) return 0;
  // The areas form a ring: with index 2 and offset 5, -3 + 10 selects area 7.
  i32 area = index - offset;
  if (area < 0) area += kGameLogAreas;
  g_reader.area = area;
  g_reader.position = area_start(area) + 1;
  g_reader.last_record = -1;
  i32 end = next_free(area);
  if (end == -1 || end == area_start(area) + 1) {
    g_reader.position = -1;
    return 0;
  }
  i32 marker = read_i32(end, &ok);
  if (!ok) return 0;
  if (static_cast<u32>(marker) == kComplete) {
    // The word after the completion marker holds the position of the game's last record; it is
    // used only when it points inside the written part of the area.
    i32 last = read_i32(end + 1, &ok);
    g_reader.last_record = ok && last > area_start(area) && last < end ? last : -1;
    return 1;
  }
  return 2;
}

// An invalid index, an empty area or an unreadable marker counts as complete; only a readable log
// with an unfinished game gives 0.
int current_complete() {
  bool ok = true;
  i32 index = read_i32(kGameLogIndexWord, &ok);
  if (!ok || !valid_index(index)) return 1;
  i32 end = next_free(index);
  if (end == -1 || end == area_start(index) + 1) return 1;
  i32 marker = read_i32(end, &ok);
  return !ok || static_cast<u32>(marker) == kComplete ? 1 : 0;
}

}  // namespace

// Code 0 starts a new game's area, 1 writes the record that completes the game, 2 appends, and 3
// appends while there is room and afterwards overwrites. Returns 1 for a record added, 2 for one
// overwritten and -1 for a refusal.
int acc_write_game_log(i32 code, const u32* data, i32 length) {
  acc_assert_critical_region();
  if (code < 0 || code > 3 || length < 0 || (length > 0 && !data)) return -1;
  bool ok = true;
  i32 g = read_i32(kGameLogIndexWord, &ok);
  if (!ok) return -1;
  i32 position = 0;
  if (code == 0) {
    // The next area in the ring, 9 being followed by 0, so the oldest game is overwritten; an
    // invalid index starts again at 0.
    g = valid_index(g) ? (g + 1) % kGameLogAreas : 0;
    if (sram_write_word(kGameLogIndexWord, static_cast<u32>(g)) != 1) return -1;
    acc_write_meter(M_GAME_LOG_INDEX_COPY, static_cast<u32>(g));
    acc_write_meter(M_GAME_OPENED + g, meter(M_GAME_NUMBER));
    position = area_start(g) + 1;
    acc_write_meter(M_LOG_OVERWRITE, 0);
    // The area's meters as its game started (taken before the bet when the game said it was
    // starting), and none yet for its end.
    if (g_snapshots.pending) write_snapshot(g, kStartSlot, g_snapshots.pending_time, g_snapshots.pending_meters);
    else write_snapshot_now(g, kStartSlot);
    g_snapshots.pending = false;
    forget_snapshot(g, kEndSlot);
    g_snapshots.end_area = -1;
  } else {
    if (!valid_index(g)) return -1;
    position = next_free(g);
    if (position == -1) return -1;
    i32 marker = read_i32(position, &ok);
    if (!ok) return -1;
    // The word at the next-free position is 0 while the game is open and the completion marker
    // once it is done.
    if (marker != 0) {
      control_panic(kModule, 372, "Game already complete");
      return -1;
    }
  }
  const i32 start = area_start(g);
  int result = 1;
  if (code == 3) {
    i32 boundary = static_cast<i32>(game_call(GameFn::get_game_log_boundary));
    // Each code 3 record appended here leaves its position in the meter. Once the boundary is
    // reached, later ones go to that position and leave the meter as it is, so they keep replacing
    // the same record.
    if (static_cast<i64>(position) + length + 2 < static_cast<i64>(start) + kGameLogOverwriteRoom - boundary) {
      acc_write_meter(M_LOG_OVERWRITE, static_cast<u32>(position));
    } else {
      i32 previous = static_cast<i32>(meter(M_LOG_OVERWRITE));
      if (previous == 0) {
        control_panic(kModule, 394, "First overwrite log is passed the overwrite boundary.");
        return -1;
      }
      if (previous <= start || previous >= area_end(g)) {
        control_panic(kModule, 398, "Cannot overwrite log at illegal address");
        return -1;
      }
      position = previous;
      result = 2;
    }
  }
  // Room for the length word, the data, the marker and, on completion, the last record's position.
  // At position 100 with 5 words of data these are 100, 101 to 105, 106 and 107, which makes
  // `needed` 108.
  i64 needed = static_cast<i64>(position) + length + 2 + (code == 1 ? 1 : 0);
  if (needed >= area_end(g)) {
    control_panic(kModule, 414, "Not enough room in game log");
    return -1;
  }
  if (sram_write_word(position, static_cast<u32>(length)) != 1) return -1;
  if (length && sram_block(kSramBlockWrite, position + 1, const_cast<u32*>(data), length) != 1) return -1;
  i32 end = position + length + 1;
  // After an overwrite this can move the pointer back, which drops any records that followed the
  // replaced one.
  sram_write_word(start, static_cast<u32>(end));
  if (code == 1) {
    sram_write_word(end, kComplete);
    sram_write_word(end + 1, static_cast<u32>(position));
    acc_write_meter(M_GAME_COMPLETED + g, meter(M_GAME_NUMBER));
    write_snapshot_now(g, kEndSlot);
    g_snapshots.end_area = g;
  } else {
    // Clears whatever an earlier game left in this word, so that the game reads as open.
    sram_write_word(end, 0);
  }
  return result;
}

int acc_read_game_log_into(i32 code, i32 argument, u32* buffer, i32 capacity) {
  acc_assert_critical_region();
  if (new_game_interface()) return 0;
  std::vector<u32> record;
  int result = 0;
  switch (code) {
    case 0: result = read_next(record); break;
    case 2: return select_game(argument);
    case 3:
      // Leaves `position` alone, so a walk with code 0 can go on afterwards.
      if (g_reader.last_record != -1 && read_record(g_reader.last_record, record) >= 0) result = 1;
      break;
    case 4: return current_complete();
    default: return 0;
  }
  if (result == 1 && buffer) {
    // A small buffer gets the start of the record; last_length still tells its full length.
    size_t n = std::min(record.size(), static_cast<size_t>(std::max(capacity, 0)));
    std::copy_n(record.begin(), n, buffer);
  }
  return result;
}

int acc_read_game_log(i32 code, u32 argument) {
  if (new_game_interface()) return 0;
  if (code == 1) {
    *guest::host_as<i32>(argument) = g_reader.offset;
    return 1;
  }
  if (code == 0 || code == 3) {
    // The game's buffer is checked for the record's full length before anything is copied.
    std::vector<u32> words(kGameLogAreaWords);
    // A whole area's words always suffice, since read_record refuses a record that runs past its
    // area.
    int result = acc_read_game_log_into(code, 0, words.data(), kGameLogAreaWords);
    if (result == 1 && g_reader.last_length > 0) {
      u32* out = guest::host_as<u32>(argument, static_cast<u32>(g_reader.last_length));
      std::copy_n(words.begin(), g_reader.last_length, out);
    }
    return result;
  }
  return acc_read_game_log_into(code, static_cast<i32>(argument), nullptr, 0);
}

void acc_clear_game_logs() {
  acc_assert_critical_region();
  for (i32 g = 0; g < kGameLogAreas; ++g) {
    // A pointer to the area's own second word means an empty log, which select_game reports as 0.
    sram_write_word(area_start(g), static_cast<u32>(area_start(g) + 1));
    sram_write_word(area_start(g) + 1, 0);
  }
  sram_write_word(kGameLogIndexWord, 0);
  g_reader.last_length = 0;
  for (i32 g = 0; g < kGameLogAreas; ++g) {
    forget_snapshot(g, kStartSlot);
    forget_snapshot(g, kEndSlot);
  }
  g_snapshots = {};
}

// The area is not known yet, so the meters wait in g_snapshots until the code 0 record picks one.
void acc_game_log_game_starting() {
  acc_assert_critical_region();
  acc_snap_current_meters(g_snapshots.pending_meters);
  g_snapshots.pending_time = rtc_seconds();
  g_snapshots.pending = true;
}

void acc_game_log_transaction_closing() {
  acc_assert_critical_region();
  if (g_snapshots.end_area < 0) return;
  // Meters the game changed after its last record, in the same transaction, belong to the game.
  write_snapshot_now(g_snapshots.end_area, kEndSlot);
  g_snapshots.end_area = -1;
}

GameLogSnapshots acc_game_log_snapshots(i32 offset) {
  acc_assert_critical_region();
  GameLogSnapshots snaps;
  bool ok = true;
  const i32 index = read_i32(kGameLogIndexWord, &ok);
  if (!ok || !valid_index(index) || offset < 0 || offset >= kGameLogAreas) return snaps;
  const i32 area = (index - offset + kGameLogAreas) % kGameLogAreas;
  snaps.start = read_snapshot(area, kStartSlot);
  snaps.end = read_snapshot(area, kEndSlot);
  return snaps;
}

i32 acc_game_log_last_length() { return g_reader.last_length; }

// Returns 0 when there is no log, -1 when a record cannot be read, and otherwise the state from
// select_game, 1 or 2.
int acc_check_game_log(i32 offset) {
  acc_assert_critical_region();
  if (new_game_interface()) return 0;
  const int state = select_game(offset);
  if (state == 0) return 0;
  std::vector<u32> record;
  while (read_next(record) == 1) {
  }
  // A walk that stopped short of the area's end met a record it could not read.
  const int result = g_reader.position == -1 ? state : -1;
  // The walk used up the cursor; selecting again leaves it at the first record of this game, not
  // at what was selected before the check.
  select_game(offset);
  return result;
}

// Renewing these two resets only host memory; the logs and the stored snapshots stay in static
// RAM.
base::RunRecord gamelog_reader_run_record() { return base::run_record<g_reader>("control: game log reader"); }
base::RunRecord gamelog_snapshots_run_record() { return base::run_record<g_snapshots>("control: game log snapshots"); }

}  // namespace control
