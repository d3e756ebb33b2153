// Seeded random sequences of coins, games and collects: after every event the accounting
// invariants must hold.
#include <gtest/gtest.h>

#include <random>

#include "host_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;

struct Model {
  u64 in = 0, out = 0, bets = 0, wins = 0;
  u64 credit() const { return in + wins - bets - out; }
};

// The machine with its host link open and the game's two-level jackpot (host_fixture.h).
class Accounting : public controltest::HostLink {
 protected:
  void SetUp() override {
    HostLink::SetUp();
    CriticalRegion region;
    acc_clear_game_logs();
    for (auto* d : {&kGeneralLogDescriptor, &kErrorLogDescriptor, &kDoorsLogDescriptor}) acc_clear_log(d);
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
      switch (rng() % 5) {
        case 0:
        case 1:
          coin_in_handler();
          model.in += acc_get_cents_per_token();
          break;
        case 2:
        case 3: play(rng, model); break;
        case 4: {
          u32 credit = meter(M_CREDIT);
          u32 amount = credit ? u32(rng() % (credit + credit / 4 + 2)) : u32(rng() % 50);
          int r = mmc_collect(amount);
          if (amount > credit) {
            ASSERT_EQ(r, -1) << where << ": collect beyond the credit is refused";
            ASSERT_TRUE(panics_.saw("Collecting credit amount is larger than total credit amount")) << where;
            panics_.take();
          } else {
            ASSERT_EQ(r, 1) << where;
            model.out += amount;
          }
          break;
        }
      }
      receive_all();
      check(model, where);
      if (HasFatalFailure()) return;
    }
    check_sequence_rises("seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(panics_.take().empty()) << "no other panic";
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
          if (credit == 0 || mmc_collect(credit) != 1) break;
          model.out += credit;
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
