// Seeded random sequences of coins, games and collects: after every event the accounting
// invariants must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "accounting_fixture.h"
#include "host_fixture.h"

namespace {

using namespace control;
using Model = controltest::MoneyModel;

// The machine with its host link open and the game's two-level jackpot (host_fixture.h).
class Accounting : public controltest::AccountingChecks<controltest::HostLink> {
 protected:
  void SetUp() override {
    AccountingChecks::SetUp();
    mlh_init();
    flt_create_access();
    clear_logs();
  }

  void settle() override { receive_all(); }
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
};

TEST_F(Accounting, InvariantsHoldOverRandomSequences) {
  run_seeds(12, 120, [](u32) {}, [&](std::mt19937& rng, Model& model, const std::string& where) {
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
  });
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
