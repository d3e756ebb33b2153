// Seeded random sequences along the whole money path (coins, notes, games, hopper coin-out reports,
// cashless out, mechanical-meter pulses, faults), through the test devices: after every event the
// accounting invariants must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "control/flt_private.h"
#include "money_fixture.h"

namespace {

using namespace control;
using controltest::MoneyTest;

struct Model {
  u64 in = 0, out = 0, bets = 0, wins = 0, cancelled = 0;
  u64 credit() const { return in + wins - bets - out - cancelled; }
};

// Fault messages a machine may send at any time, and the keys and doors that end them.
constexpr msg_record kFaultMessages[] = {
    {DOOR_MTYPE, 1, 0x1010}, {DOOR_MTYPE, 2, 0},  {DOOR_MTYPE, 5, 0},        {DOOR_MTYPE, 6, 0},
    {DOOR_MTYPE, 7, 0},      {DOOR_MTYPE, 8, 0},  {COIN_MTYPE, 1, 0},        {HOPPER_MTYPE, 2, 0},
    {BATTERY_MTYPE, 1, 0},   {FAN_MTYPE, 0, 900}, {FAN_MTYPE, 1, 3000},      {PRINTER_MTYPE, 1, 0},
    {COMMS_MTYPE, 0, 3},     {COMMS_MTYPE, 1, 3}, {CANCEL_CREDIT_REQ_MTYPE, 0, 0}, {GAME_MTYPE, 38, 3},
    {OPERATOR_KEY_MTYPE, 0, 1}, {OPERATOR_KEY_MTYPE, 0, 1}, {OPERATOR_KEY_MTYPE, 0, 1},
};

class MoneyAccounting : public MoneyTest {
 protected:
  void SetUp() override {
    MoneyTest::SetUp();
    set_options(0, 10000, 10);
    CriticalRegion region;
    acc_clear_game_logs();
    for (auto* d : {&kGeneralLogDescriptor, &kErrorLogDescriptor, &kDoorsLogDescriptor}) acc_clear_log(d);
  }

  // A fault message, a key or a memory reset; the attendant pays a cancelled credit at the key.
  void fault_step(std::mt19937& rng, Model& model) {
    if (rng() % 40 == 0) {
      flt_memory_reset();
      ++memory_resets;
      model = Model{};
      for (auto& p : pulses) p = 0;
      flt_process_message({OPERATOR_KEY_MTYPE, 1, 0});  // the audit key off ends audit mode
      return;
    }
    const msg_record& m = kFaultMessages[rng() % std::size(kFaultMessages)];
    bool paying = m.mtype == OPERATOR_KEY_MTYPE && flt_is_active(1) && !flt_is_active(9) && !flt_is_active(10) &&
                  !flt_is_active(11);
    u32 amount = std::min(meter(481), meter(M_CREDIT));
    flt_process_message(m);
    if (paying) model.cancelled += amount, paid_cancels += amount > 0;
    locked_up_steps += flt_is_active(kAnyFault);
  }
  int memory_resets = 0, paid_cancels = 0, locked_up_steps = 0;
  void run(u32 seeds, int steps);

  void check_faults(const std::string& where) {
    FaultSets s = flt_sets();
    ASSERT_EQ(s.active[2] & ~0xFu, 0u) << where << ": only faults of the table";
    ASSERT_EQ(s.active[3], 0u) << where;
    int active = 0;
    bool other = false;
    for (int n = 0; n < kFaults; ++n) {
      if (!((s.active[n / 32] >> (n % 32)) & 1u)) continue;
      ++active;
      if (flt_row(n).lockup_text && n != 28) ASSERT_NE(flt_entry_text(n), "") << where << ": fault " << n << " shows a text (" << message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0) << " texts on the line)";
      other |= !(n <= 6 || n == 35 || n == 54 || n == 61 || n == 49 || (n >= 56 && n <= 59) || n == 48 || n == 53);
    }
    ASSERT_EQ(flt_count_active(), active) << where;
    ASSERT_EQ(flt_is_active(kAnyFault), active > 0) << where;
    if (flt_tower_state(3) != -1) ASSERT_EQ(flt_tower_state(3), other ? 3 : 1) << where << ": the tower's fault lamp";
    ASSERT_LE(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), kMessageNodes) << where;
  }

  void receive_all() {
    msg_record m{};
    while (msg_count(msg_get_mmc_port()) > 0) msg_recv(msg_get_mmc_port(), &m);
  }

  void play(std::mt19937& rng, Model& model) {
    u32 credit = meter(M_CREDIT);
    if (credit == 0) return;
    u32 bet = 1 + rng() % credit;
    u32 win = rng() % 3 == 0 ? bet * (rng() % 5) : 0;
    gmc_initialise_game_meters();
    gmc_enter_critical_region();
    u32 first[2] = {bet, 0};
    gmc_read_write_log(0, first, 2);
    gmc_decrement_meter(M_CREDIT, bet);
    gmc_increment_meter(M_TURNOVER, bet);
    gmc_exit_critical_region();
    gmc_enter_critical_region();
    gmc_increment_meter(M_CREDIT, win);
    gmc_increment_meter(M_TOTAL_WINS, win);
    u32 last[1] = {win};
    gmc_read_write_log(1, last, 1);
    gmc_exit_critical_region();
    msg_send(msg_get_mmc_port(), GAME_END_MTYPE, 0, 0);
    model.bets += bet;
    model.wins += win;
  }

  // The mechanical meters' driver: counts a pulse for every pending meter.
  u64 pulses[kMechMeterRows] = {};
  void mech_step() {
    const platform::HandlerTable* t = mmc_handler_table(HandlerTableId::Mech);
    u32 pending = u32(platform::call_handler(t, 0, 0));
    platform::call_handler(t, 1, i32(pending));
    for (int row = 0; row < kMechMeterRows; ++row) pulses[row] += (pending >> row) & 1;
  }

  // Money out by the hopper's coin-out reports (as many as the hopper sends, a runaway's extra
  // coins included) or by a cashless transfer of meter 481; returns what left the credit.
  void collect_step(std::mt19937& rng, Model& model, const std::string& where) {
    u32 credit = meter(M_CREDIT), out = meter(M_CASH_OUT), cancelled = meter(M_CANCELLED_CREDITS);
    const u32 token = acc_get_cents_per_token();
    if (rng() % 3 != 0) {
      const platform::HandlerTable* hopper = mmc_handler_table(HandlerTableId::Hopper);
      set_meter(506, 0);
      u32 coins = token ? std::min(60u, u32(rng() % (credit / token + 4))) : 0;  // the port holds 100
      for (u32 i = 0; i < coins; ++i) platform::call_handler(hopper, 2, 0);
      ++ways[0];
    } else {
      set_meter(481, u32(rng() % (credit + credit / 2 + 1)));
      col_cashless_out();
      ++ways[1];
    }
    u32 now = meter(M_CREDIT);
    ASSERT_LE(now, credit) << where << ": money out never adds credit";
    u64 paid = u64(meter(M_CASH_OUT) - out) + u64(meter(M_CANCELLED_CREDITS) - cancelled);
    ASSERT_EQ(paid, u64(credit - now)) << where << ": what left the credit was paid";
    model.out += meter(M_CASH_OUT) - out;
    model.cancelled += meter(M_CANCELLED_CREDITS) - cancelled;
  }
  int ways[2] = {};

  void check(const Model& model, const std::string& where) {
    u32 m[23] = {};
    {
      CriticalRegion region;
      for (i32 i = 0; i < 23; ++i) acc_read_meter(i, &m[i]);
    }
    ASSERT_EQ(m[0], u32(model.credit())) << where;
    ASSERT_EQ(m[0], m[15] + m[17] + m[19] - m[16] - m[18] - m[20] - m[21]) << where << ": credit conservation";
    // Each mechanical meter's pulses plus what its source meter still holds mirror the soft meter.
    ASSERT_EQ(u64(m[10]) + pulses[6] * kMechCentsPerPulse, u64(m[15])) << where << ": Cash In mirror";
    ASSERT_EQ(u64(m[11]) + pulses[7] * kMechCentsPerPulse, u64(m[16])) << where << ": Cash Out mirror";
    ASSERT_EQ(u64(m[5]) + pulses[1] * kMechCentsPerPulse, u64(m[19])) << where << ": Total Wins mirror";
    ASSERT_EQ(u64(m[4]) + pulses[0] * kMechCentsPerPulse, u64(m[20])) << where << ": Turnover mirror";
    ASSERT_LT(m[0], 0x80000000u) << where << ": credit never below zero";
    ASSERT_EQ(acc_self_audit(), 1) << where;
    ASSERT_EQ(acc_critical_region_depth(), 0) << where;
    for (const log_descriptor* d : {&kGeneralLogDescriptor, &kErrorLogDescriptor, &kDoorsLogDescriptor}) {
      u32 index = platform::env_read_sram_word(d->index_word);
      ASSERT_LT(index, u32(d->record_count)) << where;
    }
    ASSERT_LT(platform::env_read_sram_word(kGameLogIndexWord), u32(kGameLogAreas)) << where;
    for (i32 g = 0; g < kGameLogAreas; ++g) {
      i32 start = kGameLogFirstArea + g * kGameLogAreaWords;
      u32 next = platform::env_read_sram_word(start);
      ASSERT_GT(next, u32(start)) << where;
      ASSERT_LT(next, u32(start + kGameLogAreaWords)) << where;
    }
  }

  void check_sequence_rises(const std::string& where) {
    CriticalRegion region;
    u32 previous = 0;
    int seen = 0;
    for (i32 n = kGeneralLogDescriptor.record_count - 1; n >= 0; --n) {
      u32 r[6] = {};
      ASSERT_EQ(acc_read_log(r, &kGeneralLogDescriptor, n), 1);
      if (r[3] == 0) continue;
      if (seen++) ASSERT_GT(r[1], previous) << where << ": record " << n;
      previous = r[1];
    }
  }
};

// The collect way of each seed's collect type (2: cashless out).

void MoneyAccounting::run(u32 seeds, int steps) {
  Model model;
  for (u32 seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    // Each seed runs with one collect type: hopper, ticket, hopper and ticket, hand pay.
    const u32 type = seed % 4;
    // A hopper limit and split of a few dozen coins: a pay-out's reports fit the monitor's port.
    set_options(type, 500, 10, 5000, type == 2 && seed % 8 == 2, 300);
    for (int step = 0; step < steps; ++step) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      switch (rng() % 9) {
        case 0:
        case 1:
          coin_in_handler();
          model.in += acc_get_cents_per_token();
          break;
        case 2: {
          // A note through the acceptor's table: stacked (sometimes reported twice), or rejected.
          static constexpr u32 kCodes[] = {3, 4, 5, 6, 8, 7};
          u32 code = kCodes[rng() % std::size(kCodes)];
          const platform::HandlerTable* t = bac_handler_table(1);
          platform::call_handler(t, 2, i32(code));
          if (rng() % 5 == 0) platform::call_handler(t, 10, 0);
          else {
            platform::call_handler(t, 0, i32(code));
            if (rng() % 3 == 0) platform::call_handler(t, 0, i32(code));
            model.in += bac_note_value(code);
          }
          break;
        }
        case 3:
        case 4: play(rng, model); break;
        case 5:
          collect_step(rng, model, where);
          if (HasFatalFailure()) return;
          break;
        case 6: mech_step(); break;
        case 7:
        case 8: fault_step(rng, model); break;
      }
      receive_all();
      check(model, where);
      if (HasFatalFailure()) return;
      check_faults(where);
      if (HasFatalFailure()) return;
    }
    check_sequence_rises("seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(panics_.take().empty()) << "no other panic";
  EXPECT_GT(memory_resets, 0);
  EXPECT_GT(paid_cancels, 0);
  EXPECT_GT(locked_up_steps, 50);
  for (int w = 0; w < 2; ++w) EXPECT_GT(ways[w], 0) << "money-out way " << w;
}

// 10^5 events in every run.
TEST_F(MoneyAccounting, InvariantsHoldOverRandomSequences) { run(40, 2500); }

// 10^6 events: the long run (label slow).
TEST_F(MoneyAccounting, SlowInvariantsHoldOverAMillionEvents) {
  if (!std::getenv("ZV5_SLOW_TESTS")) GTEST_SKIP() << "the long run: ZV5_SLOW_TESTS=1 (ctest -L slow)";
  run(400, 2500);
}

}  // namespace
