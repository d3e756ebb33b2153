// What the seeded accounting tests share: the model of money in and out, the fault messages a
// machine may send at any time, games through the game-machine-control calls, and the invariants
// checked after every event. `Base` is the fixture the machine is made in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "control/flt_private.h"
#include "control/money_private.h"
#include "platform/env.h"

namespace controltest {

struct MoneyModel {
  u64 in = 0, out = 0, bets = 0, wins = 0, cancelled = 0;
  u64 credit() const { return in + wins - bets - out - cancelled; }
};

// Fault messages a machine may send at any time, and the keys and doors that end them.
inline constexpr control::msg_record kRandomFaultMessages[] = {
    {control::DOOR_MTYPE, 1, 0x1010},     {control::DOOR_MTYPE, 2, 0},        {control::DOOR_MTYPE, 5, 0},
    {control::DOOR_MTYPE, 6, 0},          {control::DOOR_MTYPE, 7, 0},        {control::DOOR_MTYPE, 8, 0},
    {control::COIN_MTYPE, 1, 0},          {control::HOPPER_MTYPE, 2, 0},      {control::BATTERY_MTYPE, 1, 0},
    {control::FAN_MTYPE, 0, 900},         {control::FAN_MTYPE, 1, 3000},      {control::PRINTER_MTYPE, 1, 0},
    {control::COMMS_MTYPE, 0, 3},         {control::COMMS_MTYPE, 1, 3},       {control::CANCEL_CREDIT_REQ_MTYPE, 0, 0},
    {control::GAME_MTYPE, 38, 3},         {control::OPERATOR_KEY_MTYPE, 0, 1}, {control::OPERATOR_KEY_MTYPE, 0, 1},
    {control::OPERATOR_KEY_MTYPE, 0, 1},
};

template <class Base>
class AccountingChecks : public Base {
 protected:
  using Model = MoneyModel;

  // A fault message, a key or a memory reset; the attendant pays a cancelled credit at the key.
  void fault_step(std::mt19937& rng, Model& model) {
    using namespace control;
    if (rng() % 40 == 0) {
      flt_memory_reset();
      ++memory_resets;
      model = Model{};
      std::fill(std::begin(pulses), std::end(pulses), 0);
      flt_process_message({OPERATOR_KEY_MTYPE, 1, 0});  // the audit key off ends audit mode
      return;
    }
    const msg_record& m = kRandomFaultMessages[rng() % std::size(kRandomFaultMessages)];
    bool paying = m.mtype == OPERATOR_KEY_MTYPE && flt_is_active(1) && !flt_is_active(9) && !flt_is_active(10) &&
                  !flt_is_active(11);
    u32 amount = std::min(this->meter(481), this->meter(M_CREDIT));
    flt_process_message(m);
    if (paying) model.cancelled += amount, paid_cancels += amount > 0;
    locked_up_steps += flt_is_active(kAnyFault);
  }
  int memory_resets = 0, paid_cancels = 0, locked_up_steps = 0;

  // One game of a random bet (at most the credit) with a win every third game or so.
  void play(std::mt19937& rng, Model& model) {
    u32 credit = this->meter(control::M_CREDIT);
    if (credit == 0) return;
    u32 bet = 1 + rng() % credit;
    u32 win = rng() % 3 == 0 ? bet * (rng() % 5) : 0;
    play_bet(bet, win, model);
  }

  // One game of `bet` and `win` through the game-machine-control calls.
  void play_bet(u32 bet, u32 win, Model& model) {
    using namespace control;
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

  // The mechanical meters' pulses counted so far (a driver that counts them, where a test has one).
  u64 pulses[control::kMechMeterRows] = {};

  void check(const Model& model, const std::string& where) {
    using namespace control;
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

  void check_faults(const std::string& where) {
    using namespace control;
    FaultSets s = flt_sets();
    ASSERT_EQ(s.active[2] & ~0xFu, 0u) << where << ": only faults of the table";
    ASSERT_EQ(s.active[3], 0u) << where;
    int active = 0;
    bool other = false;
    for (int n = 0; n < kFaults; ++n) {
      if (!((s.active[n / 32] >> (n % 32)) & 1u)) continue;
      ++active;
      if (flt_row(n).lockup_text && n != 28) {
        ASSERT_NE(flt_entry_text(n), "") << where << ": fault " << n << " shows a text";
      }
      other |= !(n <= 6 || n == 35 || n == 54 || n == 61 || n == 49 || (n >= 56 && n <= 59) || n == 48 || n == 53);
    }
    ASSERT_EQ(flt_count_active(), active) << where;
    ASSERT_EQ(flt_is_active(kAnyFault), active > 0) << where;
    if (flt_tower_state(3) != -1) {
      ASSERT_EQ(flt_tower_state(3), other ? 3 : 1) << where << ": the tower's fault lamp";
    }
    ASSERT_LE(message_line_handler(kMlhCount, nullptr, 0, 0, nullptr, 0), kMessageNodes) << where;
  }

  // The general log's sequence numbers rise from the oldest record to the newest.
  void check_sequence_rises(const std::string& where) {
    using namespace control;
    CriticalRegion region;
    u32 previous = 0;
    int seen = 0;
    for (i32 n = kGeneralLogDescriptor.record_count - 1; n >= 0; --n) {
      u32 r[6] = {};
      ASSERT_EQ(acc_read_log(r, &kGeneralLogDescriptor, n), 1);
      if (r[3] == 0) continue;
      if (seen++) { ASSERT_GT(r[1], previous) << where << ": record " << n; }
      previous = r[1];
    }
  }

  // What each test's machine does with the messages an event left on the ports.
  virtual void settle() {}

  // Seeds 1..seeds, each a sequence of `steps` events from `step`(rng, model, where), after a
  // `start`(seed); the invariants are checked after every event and the log's order after every
  // seed. Faults, memory resets and paid cancels must all have happened in the run.
  template <class Start, class Step>
  void run_seeds(u32 seeds, int steps, Start start, Step step) {
    Model model;
    for (u32 seed = 1; seed <= seeds; ++seed) {
      std::mt19937 rng(seed);
      start(seed);
      for (int n = 0; n < steps; ++n) {
        std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(n);
        step(rng, model, where);
        if (::testing::Test::HasFatalFailure()) return;
        settle();
        check(model, where);
        if (::testing::Test::HasFatalFailure()) return;
        check_faults(where);
        if (::testing::Test::HasFatalFailure()) return;
      }
      check_sequence_rises("seed " + std::to_string(seed));
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(this->panics_.take().empty()) << "no other panic";
    EXPECT_GT(memory_resets, 0);
    EXPECT_GT(paid_cancels, 0);
    EXPECT_GT(locked_up_steps, 50);
  }

  // The logs emptied, so each run's sequence starts afresh.
  static void clear_logs() {
    using namespace control;
    CriticalRegion region;
    acc_clear_game_logs();
    for (auto* d : {&kGeneralLogDescriptor, &kErrorLogDescriptor, &kDoorsLogDescriptor}) acc_clear_log(d);
  }
};

}  // namespace controltest
