// The standalone progressive jackpot: up to four levels that grow by a share of every bet, pay on
// the game's hit and restart from their reset value. The amounts live in static-RAM meters as whole
// cents and a fraction of 10^-8 cent; all arithmetic on them is exact integer arithmetic, so no
// number of tiny shares loses or creates a cent.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Jackpot/jackpot";
constexpr u32 kNoLimit = 0x7FFFFFFF;
constexpr int kHitTextPriority = 10;
constexpr u32 kJackpotLogCode = 14;
constexpr int kDisplayAmount = 1006, kDisplayHit = 1004;
// Game-data requests of the jackpot.
constexpr u32 kRequestConfigured = 0, kRequestLogRecord = 2, kRequestHitsDone = 3, kRequestTable = 5,
              kRequestHitMask = 6, kRequestResetLevel = 7, kRequestOverflowRates = 21;
constexpr u32 kHitsDoneAnswer = 9;
constexpr int kTableWordsPerVariation = 12, kOverflowWordsPerVariation = 4, kLogRecordWords = 8;
constexpr u32 kCombCountWord = 2;

constexpr i32 kLevelMeters[kSapMaxLevels][kSapColumns] = {
    {149, 150, 157, 158, 165, 24, 515, 519},
    {151, 152, 159, 160, 166, 25, 516, 520},
    {153, 154, 161, 162, 167, 26, 517, 521},
    {155, 156, 163, 164, 168, 27, 518, 522},
};
constexpr const char* kLevelNames[kSapMaxLevels] = {"STR_SYS_JACKPOT_LEVEL_1", "STR_SYS_JACKPOT_LEVEL_2",
                                                    "STR_SYS_JACKPOT_LEVEL_3", "STR_SYS_JACKPOT_LEVEL_4"};

struct Jackpot {
  std::mutex mutex;  // the records and the hit state; meters are guarded by the critical region
  sap_level* records = nullptr;  // guest memory, kSapMaxLevels records
  char* names[kSapMaxLevels] = {};
  int state = 0;     // level just hit, 1..4
  u32 counter = 0;   // hits waiting to be paid
  int hit_entries[kSapMaxLevels] = {};
};
Jackpot g_jp;

sap_level* records() {
  if (!g_jp.records) {
    g_jp.records = guest::heap_new_zeroed<sap_level>(kSapMaxLevels);
    for (int i = 0; i < kSapMaxLevels; ++i) {
      size_t n = std::strlen(kLevelNames[i]) + 1;
      g_jp.names[i] = static_cast<char*>(guest::heap_alloc(n));
      if (g_jp.names[i]) std::memcpy(g_jp.names[i], kLevelNames[i], n);
    }
  }
  return g_jp.records;
}

sap_value read_pair(i32 cents_meter, i32 fraction_meter) {
  sap_value v{0, 0};
  acc_read_meter(cents_meter, &v.cents);
  acc_read_meter(fraction_meter, &v.fraction);
  // A fraction meter outside its range (a damaged image) carries into the cents like a sum would.
  if (v.fraction >= kSapFractionUnit) v = sap_add({v.cents, 0}, {0, v.fraction % kSapFractionUnit});
  return v;
}
void write_pair(i32 cents_meter, i32 fraction_meter, sap_value v) {
  acc_write_meter(cents_meter, v.cents);
  acc_write_meter(fraction_meter, v.fraction);
}
sap_value read_amount(int level) { return read_pair(kLevelMeters[level][kSapAmount], kLevelMeters[level][kSapAmountFraction]); }
sap_value read_overflow(int level) {
  return read_pair(kLevelMeters[level][kSapOverflow], kLevelMeters[level][kSapOverflowFraction]);
}
void write_amount(int level, sap_value v) { write_pair(kLevelMeters[level][kSapAmount], kLevelMeters[level][kSapAmountFraction], v); }
void write_overflow(int level, sap_value v) {
  write_pair(kLevelMeters[level][kSapOverflow], kLevelMeters[level][kSapOverflowFraction], v);
}

sap_value limit_of(const sap_level& r) { return {r.limit ? r.limit : kNoLimit, 0}; }

void show_amount(int level, sap_value amount) {
  u32 pair[2] = {amount.cents, amount.fraction};
  gos::gos_control(gos::DEV_DISPLAY, kDisplayAmount, level, reinterpret_cast<intptr_t>(pair));
}

// The number of combinations (variations) the game has for the working lines and bets: word 2 of
// its combination record; 0 when it gives none.
u32 combination_count() {
  if (!game().has(GameFn::get_comb_info)) return 0;
  const u32 at = game_call(GameFn::get_comb_info, acc_get_num_lines(), acc_get_num_bets());
  if (at == 0 || at == 0xFFFFFFFFu) return 0;
  try {
    return guest::host_as<u32>(at + 4u * kCombCountWord, 1)[0];
  } catch (const guest::GuestFault&) {
    return 0;
  }
}

// The options' variation, counted from 0. One the game lacks would read its tables past their end:
// the first variation stands in.
int variation() {
  const machine_options* o = acc_working_options();
  if (!o) return 0;
  const int v = static_cast<int>(o->variation_index) - 1;
  return v < 0 || static_cast<u32>(v) >= combination_count() ? 0 : v;
}

// A table the game hands over (a guest address): `count` words from word `first`, zeros when the
// game gives none or it does not lie in guest memory.
void read_game_table(u32 request, int first, int count, u32* out) {
  std::fill(out, out + count, 0u);
  u32 at = game_data(request, nullptr, nullptr, 0);
  if (at == 0 || at == 0xFFFFFFFFu) return;
  try {
    const u32* words = guest::host_as<u32>(at + 4u * static_cast<u32>(first), static_cast<u32>(count));
    std::copy(words, words + count, out);
  } catch (const guest::GuestFault&) {
    std::fill(out, out + count, 0u);
  }
}

// The levels' settings from the game's tables for the current variation (asked without any lock
// held: the game may call back).
struct LevelSettings {
  u32 reset, rate, limit, overflow_rate;
};
std::array<LevelSettings, kSapMaxLevels> game_settings() {
  std::array<LevelSettings, kSapMaxLevels> s{};
  int v = variation();
  u32 table[kTableWordsPerVariation];
  u32 overflow[kOverflowWordsPerVariation];
  read_game_table(kRequestTable, kTableWordsPerVariation * v, kTableWordsPerVariation, table);
  read_game_table(kRequestOverflowRates, kOverflowWordsPerVariation * v, kOverflowWordsPerVariation, overflow);
  for (int i = 0; i < kSapMaxLevels; ++i) s[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2], overflow[i]};
  return s;
}

void fill_records(sap_level* recs, const std::array<LevelSettings, kSapMaxLevels>& s) {
  for (int i = 0; i < kSapMaxLevels; ++i) {
    recs[i].reset_value = s[i].reset;
    recs[i].increment_rate = s[i].rate;
    recs[i].limit = s[i].limit;
    recs[i].overflow_rate = s[i].overflow_rate;
    recs[i].name = g_jp.names[i] ? guest::to_guest(g_jp.names[i]) : 0;
  }
}

void remove_hit_texts() {
  for (int& entry : g_jp.hit_entries) message_line_replace(&entry, {}, kHitTextPriority);
}

// Pays the waiting hit of the level in meter 513 into its meters (normal play only) and clears it.
void acknowledge_level() {
  u32 level = 0;
  acc_read_meter(kSapLevelHitMeter, &level);
  if (level >= 1 && level <= kSapMaxLevels && gmc_game_mode() == kNormalPlay) {
    const i32* m = kLevelMeters[level - 1];
    u32 last = 0;
    acc_read_meter(m[kSapLastHit], &last);
    acc_increment_meter(m[kSapPaidHits], 1);
    acc_increment_meter(m[kSapTotalPaid], last);
    acc_write_meter(m[kSapLastHit], 0);
  }
  acc_write_meter(kSapLevelHitMeter, 0);
}

// The game-log transaction of the jackpot: written in normal play, read back in a replay.
void log_transaction(u32* record, int words) {
  gmc_enter_critical_region();
  gmc_read_write_log(2, record, words);
  gmc_exit_critical_region();
}

void process_hits() {
  u32 mask = game_data(kRequestHitMask, nullptr, nullptr, 0);
  u32 mode = gmc_game_mode();
  {
    CriticalRegion region;
    std::lock_guard lock(g_jp.mutex);
    g_jp.counter = 0;
    g_jp.state = 0;
    acc_write_meter(kSapLevelHitMeter, 0);
    acc_write_meter(kSapHitsWaitingMeter, 0);
  }
  int levels = sap_levels();
  for (int level = 0; level < kSapMaxLevels; ++level) {
    if (!(mask & (1u << level))) continue;
    u32 win = sap_hit(level);
    if (level >= levels) continue;  // the panic has been raised
    {
      CriticalRegion region;
      std::lock_guard lock(g_jp.mutex);
      ++g_jp.counter;
      if (mode == kNormalPlay) {
        acc_write_meter(kSapLastWinMeter, win);
        acc_write_meter(kSapHitsWaitingMeter, g_jp.counter);
      } else if (mode != kRecovery) {
        g_jp.counter = 0;
      }
    }
    game_control(8, 0, 0);
    // The record the game log keeps (and gives back in a replay): code, level, the four wins.
    u32* record = guest::heap_new_zeroed<u32>(6);
    if (!record) continue;
    record[0] = kJackpotLogCode;
    record[1] = static_cast<u32>(level);
    record[2 + level] = win;
    log_transaction(record, 6);
    int logged_level = static_cast<int>(std::min<u32>(record[1], kSapMaxLevels - 1));
    u32 logged_win = record[2 + logged_level];
    guest::heap_free(record);
    if (mode != kCombinationTest) {
      u32 pair[2] = {logged_win, 0};
      gos::gos_control(gos::DEV_DISPLAY, kDisplayHit, logged_level, reinterpret_cast<intptr_t>(pair));
    }
    std::string name = language_text(kLevelNames[logged_level]);
    u32 base = acc_get_base_credit_value();
    std::string text = logged_win != 0 ? language_text("% Jackpot Credits", {base ? logged_win / base : logged_win}, {name})
                                       : language_text("% Jackpot Hit", {}, {name});
    message_line_replace(&g_jp.hit_entries[logged_level], text, kHitTextPriority);
    // The game's own jackpot record accumulates the wins.
    u32 at = game_data(kRequestLogRecord, nullptr, nullptr, 0);
    if (at != 0 && at != 0xFFFFFFFFu) {
      try {
        u32* game_record = guest::host_as<u32>(at, kLogRecordWords);
        game_record[3] += win;
        game_record[0] = kJackpotLogCode;
        log_transaction(game_record, kLogRecordWords);
      } catch (const guest::GuestFault&) {
      }
    }
  }
  u32 done = kHitsDoneAnswer;
  game_data(kRequestHitsDone, &done, nullptr, 0);
}

void one_hit_paid(bool all) {
  {
    CriticalRegion region;
    std::lock_guard lock(g_jp.mutex);
    if (all) {
      g_jp.counter = 0;
      acc_write_meter(kSapHitsWaitingMeter, 0);
    } else if (g_jp.counter > 0) {
      --g_jp.counter;
      acc_write_meter(kSapHitsWaitingMeter, g_jp.counter);
    }
    acknowledge_level();
  }
  bool none_left;
  {
    std::lock_guard lock(g_jp.mutex);
    none_left = g_jp.counter == 0;
  }
  if (all || none_left) com_pdb_reset_status_flag(1);
  CriticalRegion region;
  std::lock_guard lock(g_jp.mutex);
  g_jp.state = 0;
  acc_write_meter(kSapLevelHitMeter, 0);
}

}  // namespace

// ---- Amounts ----

sap_value sap_add(sap_value a, sap_value b) {
  u64 fraction = u64(a.fraction) + b.fraction;
  u64 cents = u64(a.cents) + b.cents + fraction / kSapFractionUnit;
  if (cents > 0xFFFFFFFFu) return {0xFFFFFFFFu, kSapFractionUnit - 1};
  return {static_cast<u32>(cents), static_cast<u32>(fraction % kSapFractionUnit)};
}

sap_value sap_sub(sap_value a, sap_value b) {
  if (sap_compare(a, b) <= 0) return {0, 0};
  if (a.fraction >= b.fraction) return {a.cents - b.cents, a.fraction - b.fraction};
  return {a.cents - b.cents - 1, a.fraction + kSapFractionUnit - b.fraction};
}

int sap_compare(sap_value a, sap_value b) {
  if (a.cents != b.cents) return a.cents < b.cents ? -1 : 1;
  if (a.fraction != b.fraction) return a.fraction < b.fraction ? -1 : 1;
  return 0;
}

// The product of two 32-bit words fits 64 bits exactly: no digit-by-digit steps are needed.
sap_value sap_share(u32 bet_cents, u32 rate) {
  u64 product = u64(bet_cents) * rate;
  u64 cents = product / kSapFractionUnit;
  if (cents > 0xFFFFFFFFu) return {0xFFFFFFFFu, kSapFractionUnit - 1};
  return {static_cast<u32>(cents), static_cast<u32>(product % kSapFractionUnit)};
}

i32 sap_meter(int level, int column) {
  if (level < 0 || level >= kSapMaxLevels || column < 0 || column >= kSapColumns) return -1;
  return kLevelMeters[level][column];
}

bool sap_configured() {
  u32 v = game_data(kRequestConfigured, nullptr, nullptr, 0);
  return v != 0 && v != 0xFFFFFFFFu;
}

int sap_levels() {
  if (!sap_configured()) return 0;
  u32 n = game_call(GameFn::get_progressive_levels);
  return static_cast<int>(std::min<u32>(n, kSapMaxLevels));
}

const sap_level* sap_record(int level) {
  if (level < 0 || level >= kSapMaxLevels) return nullptr;
  std::lock_guard lock(g_jp.mutex);
  sap_level* r = records();
  return r ? &r[level] : nullptr;
}

int sap_level_hit() {
  std::lock_guard lock(g_jp.mutex);
  return g_jp.state;
}

u32 sap_hits_waiting() {
  std::lock_guard lock(g_jp.mutex);
  return g_jp.counter;
}

void sap_display_levels() {
  int levels = sap_levels();
  for (int i = 0; i < levels; ++i) {
    sap_value amount;
    {
      CriticalRegion region;
      amount = read_amount(i);
    }
    show_amount(i, amount);
  }
}

namespace {
// The hit texts go, and the records are filled from the game's tables; then `more` runs on them
// inside the critical region.
template <class More>
void rebuild_records(More more) {
  remove_hit_texts();
  auto settings = game_settings();
  CriticalRegion region;
  std::lock_guard lock(g_jp.mutex);
  sap_level* recs = records();
  if (!recs) return;
  fill_records(recs, settings);
  more(recs);
}
}  // namespace

void sap_start() {
  if (!sap_configured()) return;
  rebuild_records([](sap_level* recs) {
    u32 level = 0, waiting = 0;
    acc_read_meter(kSapLevelHitMeter, &level);
    acc_read_meter(kSapHitsWaitingMeter, &waiting);
    g_jp.state = level <= kSapMaxLevels ? static_cast<int>(level) : 0;
    g_jp.counter = waiting;
    for (int i = 0; i < kSapMaxLevels; ++i) {
      u32 cents = 0, over = 0;
      acc_read_meter(kLevelMeters[i][kSapAmount], &cents);
      acc_read_meter(kLevelMeters[i][kSapOverflow], &over);
      recs[i].amount = {cents, 0};
      recs[i].overflow = {over, 0};
      show_amount(i, recs[i].amount);
    }
  });
}

void sap_reset() {
  if (!sap_configured()) return;
  bool made = false;
  rebuild_records([&](sap_level* recs) {
    g_jp.state = 0;
    g_jp.counter = 0;
    for (int i = 0; i < kSapMaxLevels; ++i) {
      recs[i].amount = {recs[i].reset_value, 0};
      recs[i].overflow = {0, 0};
    }
    acc_write_meter(kSapLevelHitMeter, 0);
    acc_write_meter(kSapHitsWaitingMeter, 0);
    made = true;
  });
  if (!made) return;
  game_control(6, 0, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kSapMaxLevels; ++i) {
      int level = i;
      if (pass == 1) {
        // The game may name another level to reset in its place.
        u32 asked = static_cast<u32>(i);
        game_data(kRequestResetLevel, &asked, nullptr, 0);
        if (asked < kSapMaxLevels) level = static_cast<int>(asked);
      }
      sap_value amount, overflow;
      {
        CriticalRegion region;
        {
          std::lock_guard lock(g_jp.mutex);
          amount = g_jp.records[level].amount;
          overflow = g_jp.records[level].overflow;
        }
        write_amount(level, amount);
        write_overflow(level, overflow);
        if (pass == 0) {
          acc_write_meter(kLevelMeters[level][kSapHits], 0);
          acc_write_meter(kLevelMeters[level][kSapTotalPaid], 0);
        }
      }
      show_amount(level, amount);
    }
  }
}

void sap_increment(u32 bet) {
  int levels = sap_levels();
  for (int i = 0; i < levels; ++i) {
    sap_value a, o;
    {
      CriticalRegion region;
      std::lock_guard lock(g_jp.mutex);
      sap_level* recs = records();
      if (!recs) return;
      const sap_level r = recs[i];
      a = read_amount(i);
      o = read_overflow(i);
      sap_value share = sap_share(bet, r.increment_rate);
      sap_value over_share = sap_share(bet, r.overflow_rate);
      sap_value limit = limit_of(r);
      if (sap_compare(a, limit) >= 0) {
        o = sap_add(sap_add(o, share), over_share);
      } else {
        a = sap_add(a, share);
        o = sap_add(o, over_share);
        if (sap_compare(a, limit) > 0) {
          o = sap_add(o, sap_sub(a, limit));
          a = limit;
        }
      }
      write_amount(i, a);
      write_overflow(i, o);
      recs[i].amount = a;
      recs[i].overflow = o;
    }
    show_amount(i, a);
  }
}

u32 sap_hit(int level) {
  if (level < 0 || level >= sap_levels()) {
    control_panic(kModule, 1, "SAP - impossible jackpot level");
    return 0;
  }
  u32 mode = gmc_game_mode();
  if (mode == kRecovery) {
    CriticalRegion region;
    std::lock_guard lock(g_jp.mutex);
    g_jp.state = level + 1;
    acc_write_meter(kSapLevelHitMeter, static_cast<u32>(level + 1));
    return 0;
  }
  if (mode != kNormalPlay) return 0;
  u32 win;
  {
    CriticalRegion region;
    std::lock_guard lock(g_jp.mutex);
    sap_level* recs = records();
    if (!recs) return 0;
    sap_level& r = recs[level];
    g_jp.state = level + 1;
    acc_write_meter(kSapLevelHitMeter, static_cast<u32>(level + 1));
    sap_value a = read_amount(level);
    sap_value o = read_overflow(level);
    u32 base = acc_get_base_credit_value();
    win = base ? a.cents - a.cents % base : a.cents;
    sap_value limit = limit_of(r);
    // What is left over the whole credits stays in the level, on top of the reset value.
    sap_value n = sap_add(sap_sub(a, {win, 0}), {r.reset_value, 0});
    if (sap_compare(o, {0, 0}) > 0) {
      n = sap_add(n, o);
      o = {0, 0};
      if (sap_compare(n, limit) > 0) {
        o = sap_sub(n, limit);
        n = limit;
      }
    }
    write_amount(level, n);
    write_overflow(level, o);
    r.amount = n;
    r.overflow = o;
    acc_increment_meter(kLevelMeters[level][kSapHits], 1);
    acc_write_meter(kLevelMeters[level][kSapLastHit], win);
    u32 log[3] = {rtc_seconds(), win, static_cast<u32>(level + 1)};
    acc_write_log(log, &kJackpotLogDescriptor);
  }
  return win;
}

i32 Get_Data_From_System_game2sys(i32 code, u32* p, u32* q) {
  switch (code) {
    case 0: return p && q ? sap_meter(static_cast<int>(*p), static_cast<int>(*q)) : -1;
    case 1: {
      if (!p || *p >= kSapMaxLevels) return -1;
      std::lock_guard lock(g_jp.mutex);
      sap_level* recs = records();
      return recs ? static_cast<i32>(guest::to_guest(&recs[*p])) : -1;
    }
    case 2: remove_hit_texts(); return 1;
    case 3: sap_display_levels(); return 1;
    case 4: return sap_configured() && sap_hits_waiting() > 0 ? 1 : 0;
    case 5: process_hits(); return 1;
    case 6:
      if (!p) return -1;
      sap_increment(*p);
      return 1;
    case 7: one_hit_paid(false); return 1;
    case 8: {
      if (!p) return -1;
      int levels = sap_levels();
      if (levels > 0) p = guest::host_as<u32>(guest::to_guest(p), static_cast<u32>(levels));
      for (int i = 0; i < levels; ++i) show_amount(i, {p[i], 0});
      return 1;
    }
    case 9: one_hit_paid(true); return 1;
    default: return -1;
  }
}

namespace {
// The level records and their names are rebuilt at every start: the ones the game was handed go
// with the run.
void release_records() {
  guest::heap_free(g_jp.records);
  for (char* n : g_jp.names) guest::heap_free(n);
}
}  // namespace

base::RunRecord jackpot_run_record() { return base::run_record<g_jp, release_records>("control: jackpot"); }

}  // namespace control
