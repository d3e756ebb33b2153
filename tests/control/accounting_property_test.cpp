// Seeded random sequences of coins, games and collects: after every event the accounting
// invariants must hold.
#include <gtest/gtest.h>

#include <algorithm>

#include <random>

#include "control/flt_private.h"
#include "control/money_private.h"
#include "host_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;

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

// The machine with its host link open and the game's two-level jackpot (host_fixture.h).
class Accounting : public controltest::HostLink {
 protected:
  void SetUp() override {
    HostLink::SetUp();
    mlh_init();
    flt_create_access();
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

  void check_faults(const std::string& where) {
    FaultSets s = flt_sets();
    ASSERT_EQ(s.active[2] & ~0xFu, 0u) << where << ": only faults of the table";
    ASSERT_EQ(s.active[3], 0u) << where;
    int active = 0;
    bool other = false;
    for (int n = 0; n < kFaults; ++n) {
      if (!((s.active[n / 32] >> (n % 32)) & 1u)) continue;
      ++active;
      if (flt_row(n).lockup_text && n != 28) ASSERT_NE(flt_entry_text(n), "") << where << ": fault " << n << " shows a text";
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
    take_status_requests();
  }

  // The exceptions and note/ticket status requests the machine queues for the host link, taken
  // as the application task takes them (none runs here), so their buffer pool never runs dry.
  static void take_status_requests() {
    while (u8* q = lab_peek_bac(0)) {
      com_apply_bac_request(q);
      lab_free(0, q);
    }
    while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  }

  // Books a cashless collect of `amount` (at most the credit); what it took from the credit.
  static u32 cashless_collect(u32 amount) {
    {
      CriticalRegion region;
      acc_write_meter(481, amount);
    }
    return col_cashless_out();
  }

  void play(std::mt19937& rng, Model& model) {
    u32 credit = meter(M_CREDIT);
    if (credit == 0) return;
    u32 bet = 1 + rng() % credit;
    u32 win = rng() % 3 == 0 ? bet * (rng() % 5) : 0;
    play_bet(bet, win, model);
  }

  // One game of `bet` and `win` through the game-machine-control calls.
  void play_bet(u32 bet, u32 win, Model& model) {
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

  void check(const Model& model, const std::string& where) {
    u32 m[23] = {};
    {
      CriticalRegion region;
      for (i32 i = 0; i < 23; ++i) acc_read_meter(i, &m[i]);
    }
    ASSERT_EQ(m[0], u32(model.credit())) << where;
    ASSERT_EQ(m[0], m[15] + m[17] + m[19] - m[16] - m[18] - m[20] - m[21]) << where << ": credit conservation";
    ASSERT_EQ(m[10], m[15]) << where << ": Cash In mirror";
    ASSERT_EQ(m[11], m[16]) << where << ": Cash Out mirror";
    ASSERT_EQ(m[5], m[19]) << where << ": Total Wins mirror";
    ASSERT_EQ(m[4], m[20]) << where << ": Turnover mirror";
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

TEST_F(Accounting, InvariantsHoldOverRandomSequences) {
  Model model;
  for (u32 seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    for (int step = 0; step < 120; ++step) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      switch (rng() % 7) {
        case 0:
        case 1:
          coin_in_handler();
          model.in += acc_get_cents_per_token();
          break;
        case 2:
        case 3: play(rng, model); break;
        case 4: {
          // A cashless collect: it never takes more than the credit holds.
          u32 credit = meter(M_CREDIT);
          u32 amount = credit ? u32(rng() % (credit + credit / 4 + 2)) : u32(rng() % 50);
          u32 taken = cashless_collect(amount);
          ASSERT_EQ(taken, std::min(amount, credit)) << where;
          model.cancelled += taken;
          break;
        }
        case 5:
        case 6: fault_step(rng, model); break;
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
}

// Host transfers in and out (with repeated bookings and amounts past the credit limit) and jackpot
// hits between coins and games: the books balance after every event, each transfer is booked once,
// and the grand level's amount equals exact 128-bit arithmetic on its shares and hits.
TEST_F(Accounting, HostTransfersAndJackpotHitsKeepTheBooks) {
  constexpr u32 kGrandRate = 1500, kGrandReset = 500;
  const unsigned __int128 unit = kSapFractionUnit;
  Model model;
  egm_ask_game_options();
  com_set_status_flag(0);
  sap_start();
  unsigned __int128 grand = 0;
  int transfers = 0, refused = 0, hits = 0;
  auto bcd = [](u32 v) {
    return std::vector<u8>{u8((v / 100000 % 10) << 4 | (v / 10000 % 10)), u8((v / 1000 % 10) << 4 | (v / 100 % 10)),
                           u8((v / 10 % 10) << 4 | (v % 10))};
  };
  for (u32 seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    for (int step = 0; step < 100; ++step) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      take_status_requests();
      switch (rng() % 5) {
        case 0:
          coin_in_handler();
          model.in += acc_get_cents_per_token();
          break;
        case 1: {
          u32 credit = meter(M_CREDIT);
          if (credit == 0) break;
          u32 bet = 1 + rng() % std::min<u32>(credit, 500);
          play_bet(bet, 0, model);
          sap_increment(bet);
          grand += static_cast<unsigned __int128>(bet) * kGrandRate;
          if (rng() % 4 == 0) {
            u32 win = sap_hit(1);
            ++hits;
            u32 cents = static_cast<u32>(grand / unit);
            ASSERT_EQ(win, cents - cents % acc_get_base_credit_value()) << where;
            grand = grand - static_cast<unsigned __int128>(win) * unit + kGrandReset * unit;
            gmc_enter_critical_region();
            gmc_increment_meter(M_CREDIT, win);
            gmc_increment_meter(M_TOTAL_WINS, win);
            gmc_exit_critical_region();
            model.wins += win;
          }
          break;
        }
        case 2:
        case 3: {
          bool in = rng() % 3 != 0;
          u32 credit = meter(M_CREDIT);
          u32 amount = rng() % 8 == 0 ? 999999 - rng() % 20000 : rng() % (in ? 5000 : credit + 500);
          while (u8* q = lab_peek_exception(0)) lab_free(0, q);
          host_packet p;
          com_build_status(p.data());
          com_send_packet(p.data(), 0, kClassStatus);
          u8 type = in ? 0xA3 : 0xB3;
          receive(frame(type, bcd(amount)));
          controltest::TestClock::t += 5;
          receive(frame(type + 1, bcd(amount)));
          if (rng() % 2) receive(frame(type + 1, bcd(amount)));  // the host repeats itself
          application();
          bool booked = in ? u64(credit) + amount <= kCreditLimit : credit >= amount;
          if (booked && in) model.in += amount;
          if (booked && !in) model.out += amount;
          (booked ? transfers : refused) += 1;
          break;
        }
        case 4: {
          u32 credit = meter(M_CREDIT);
          if (credit == 0) break;
          model.cancelled += cashless_collect(credit);
          break;
        }
      }
      receive_all();
      check(model, where);
      ASSERT_EQ(meter(sap_meter(1, kSapAmount)), static_cast<u32>(grand / unit)) << where;
      ASSERT_EQ(meter(sap_meter(1, kSapAmountFraction)), static_cast<u32>(grand % unit)) << where;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(transfers, 50);
  EXPECT_GT(refused, 5) << "amounts past the limit or the credit";
  EXPECT_GT(hits, 10);
}

TEST_F(Accounting, TwoTasksChangingMetersStayBalanced) {
  constexpr int kRounds = 300;
  std::atomic<int> done{0};
  auto coins = [&] {
    for (int i = 0; i < kRounds; ++i) coin_in_handler();
    ++done;
  };
  auto games = [&] {
    for (int i = 0; i < kRounds; ++i) {
      gmc_enter_critical_region();
      u32 credit = 0;
      acc_read_meter(M_CREDIT, &credit);
      if (credit >= 5) {
        gmc_decrement_meter(M_CREDIT, 5);
        gmc_increment_meter(M_TURNOVER, 5);
        gmc_increment_meter(M_CREDIT, 2);
        gmc_increment_meter(M_TOTAL_WINS, 2);
      }
      gmc_exit_critical_region();
    }
    ++done;
  };
  gos::gos_resume(gos::gos_create(coins, "coins"));
  gos::gos_resume(gos::gos_create(games, "game"));
  std::thread auditor([&] {
    while (done < 2) EXPECT_EQ(acc_self_audit(), 1);
  });
  std::thread drainer([&] {
    while (done < 2) {
      if (msg_count(msg_get_mmc_port()) > 0) {
        msg_record m{};
        msg_recv(msg_get_mmc_port(), &m);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  auditor.join();
  drainer.join();
  EXPECT_EQ(meter(M_CASH_IN), u32(kRounds) * acc_get_cents_per_token());
  EXPECT_EQ(acc_self_audit(), 1);
}

}  // namespace
