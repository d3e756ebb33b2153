// The standalone jackpot, the host packets and frames, a host conversation played through a test
// comms device, and the small machine services, each on a test clock where time matters.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "control/flt_private.h"
#include "host_fixture.h"
#include "platform/image_store.h"
#include "platform/meter_layout.h"

namespace {

using namespace control;
using controltest::TestClock;
using controltest::TestComms;

using controltest::HostLink;
using controltest::JackpotGame;

// ---- Jackpot arithmetic ----

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SapValue, TinySharesOverAMillionGamesSumExactly) {
  sap_value sum{0, 0};
  unsigned __int128 exact = 0;  // in units of 10^-8 cent
  u32 rate = 1537;              // 0.001537 %
  for (u32 game = 0; game < 1000000; ++game) {
    u32 bet = 1 + game % 7;
    sum = sap_add(sum, sap_share(bet, rate));
    exact += static_cast<unsigned __int128>(bet) * rate;
  }
  EXPECT_EQ(sum.cents, static_cast<u32>(exact / kSapFractionUnit));
  EXPECT_EQ(sum.fraction, static_cast<u32>(exact % kSapFractionUnit));
}

TEST(SapValue, EdgeCases) {
  EXPECT_EQ(sap_share(100, 1000000).cents, 1u);
  EXPECT_EQ(sap_share(100, 1000000).fraction, 0u);
  sap_value v{0, 0};
  for (int i = 0; i < 666; ++i) v = sap_add(v, sap_share(100, 1500));
  EXPECT_EQ(v.cents, 0u) << "666 bets of 150,000 fraction units stay below a cent";
  v = sap_add(v, sap_share(100, 1500));
  EXPECT_EQ(v.cents, 1u) << "the 667th carries";
  EXPECT_EQ(v.fraction, 667u * 150000 - kSapFractionUnit);
  EXPECT_EQ(sap_sub({5, 10}, {2, 20}).cents, 2u);
  EXPECT_EQ(sap_sub({5, 10}, {2, 20}).fraction, kSapFractionUnit - 10);
  EXPECT_EQ(sap_compare(sap_sub({1, 0}, {2, 0}), {0, 0}), 0) << "no negative amounts";
  EXPECT_EQ(sap_add({0xFFFFFFFFu, 0}, {1, 0}).cents, 0xFFFFFFFFu) << "saturates, never wraps";
}

TEST_F(HostLink, IncrementsThroughTheMetersMatchExactArithmetic) {
  sap_start();
  unsigned __int128 exact = u64(1000) * kSapFractionUnit;  // level 1 starts at 0 in the meters here
  exact = 0;
  for (u32 game = 0; game < 20000; ++game) {
    u32 bet = 1 + game % 3;
    sap_increment(bet);
    exact += static_cast<unsigned __int128>(bet) * 1500;
  }
  EXPECT_EQ(meter(sap_meter(1, kSapAmount)), static_cast<u32>(exact / kSapFractionUnit));
  EXPECT_EQ(meter(sap_meter(1, kSapAmountFraction)), static_cast<u32>(exact % kSapFractionUnit));
}

// A game with the jackpot tables of two variations that says how many combinations (variations)
// it has for the lines and bets played.
class CombinationsGame : public JackpotGame {
 public:
  u32* comb = guest::heap_new_zeroed<u32>(5);  // {number text, issue text, count, ...}
  u32* tables = guest::heap_new_zeroed<u32>(24);
  ~CombinationsGame() override {
    guest::heap_free(comb);
    guest::heap_free(tables);
  }
  bool has(GameFn fn) override { return fn == GameFn::get_comb_info || JackpotGame::has(fn); }
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    return fn == GameFn::get_comb_info ? guest::to_guest(comb) : JackpotGame::call(fn, a0, a1, a2, a3, a4);
  }
  u32 data_request(u32 request, u32* out, u32* in) override {
    return request == 5 ? guest::to_guest(tables) : JackpotGame::data_request(request, out, in);
  }
};

// The options' variation chooses the levels' settings only when the game has that variation; one
// it lacks (its tables would be read past their end) takes the first variation's.
TEST_F(HostLink, AVariationTheGameLacksTakesTheFirstVariationsLevels) {
  CombinationsGame game;
  for (u32 w = 0; w < 12; ++w) game.tables[w] = 100 + w;
  for (u32 w = 12; w < 24; ++w) game.tables[w] = 200 + w;
  control::test_seams().game = &game;
  struct Case {
    u8 variation_index;
    u32 combinations, reset;
  } cases[] = {{2, 2, 212}, {2, 1, 100}, {3, 2, 100}, {0, 2, 100}, {1, 0, 100}};
  for (const Case& c : cases) {
    game.comb[2] = c.combinations;
    acc_working_options()->variation_index = c.variation_index;
    sap_start();
    EXPECT_EQ(sap_record(0)->reset_value, c.reset) << "variation byte " << int(c.variation_index) << " of "
                                                   << c.combinations;
  }
  control::test_seams().game = &game_;
}

TEST_F(HostLink, HitPaysWholeCreditsAndRestartsAtTheResetValue) {
  sap_start();
  set_meter(sap_meter(0, kSapAmount), 12345);
  set_meter(sap_meter(0, kSapAmountFraction), 7);
  EXPECT_EQ(sap_hit(0), 12300u);
  EXPECT_EQ(meter(sap_meter(0, kSapAmount)), 1045u) << "the 45 cents stay on top of the reset value";
  EXPECT_EQ(meter(sap_meter(0, kSapAmountFraction)), 7u);
  EXPECT_EQ(meter(sap_meter(0, kSapHits)), 1u);
  EXPECT_EQ(meter(sap_meter(0, kSapLastHit)), 12300u);
  EXPECT_EQ(meter(kSapLevelHitMeter), 1u);
  // At its limit a level sends every share to the overflow; a hit moves the overflow back.
  set_meter(sap_meter(0, kSapAmount), 50000);
  set_meter(sap_meter(0, kSapAmountFraction), 0);
  sap_increment(100);
  EXPECT_EQ(meter(sap_meter(0, kSapAmount)), 50000u);
  EXPECT_EQ(meter(sap_meter(0, kSapOverflow)), 1u);
  set_meter(sap_meter(0, kSapOverflow), 60000);
  EXPECT_EQ(sap_hit(0), 50000u);
  EXPECT_EQ(meter(sap_meter(0, kSapAmount)), 50000u) << "reset 1000 + overflow, up to the limit";
  EXPECT_EQ(meter(sap_meter(0, kSapOverflow)), 11000u);
}

TEST_F(HostLink, AHitInReplayOrTestModeChangesNoMeter) {
  sap_start();
  set_meter(sap_meter(0, kSapAmount), 5000);
  for (u32 mode : {u32(kReplay), u32(kCombinationTest)}) {
    game_.mode = mode;
    EXPECT_EQ(sap_hit(0), 0u) << "mode " << mode;
    EXPECT_EQ(meter(sap_meter(0, kSapAmount)), 5000u) << "mode " << mode;
    EXPECT_EQ(meter(sap_meter(0, kSapHits)), 0u) << "mode " << mode;
    EXPECT_EQ(meter(kSapLevelHitMeter), 0u) << "mode " << mode;
  }
  game_.mode = kRecovery;
  EXPECT_EQ(sap_hit(0), 0u);
  EXPECT_EQ(meter(kSapLevelHitMeter), 1u) << "a recovery only marks the level";
  EXPECT_EQ(meter(sap_meter(0, kSapAmount)), 5000u);
}

TEST_F(HostLink, GameCallsProcessAndPayHits) {
  sap_start();
  set_meter(sap_meter(1, kSapAmount), 900);
  game_.hit_mask = 2;
  EXPECT_EQ(Get_Data_From_System_game2sys(5, nullptr, nullptr), 1);
  EXPECT_EQ(meter(kSapHitsWaitingMeter), 1u);
  EXPECT_EQ(meter(kSapLastWinMeter), 900u);
  EXPECT_EQ(Get_Data_From_System_game2sys(4, nullptr, nullptr), 1);
  EXPECT_EQ(Get_Data_From_System_game2sys(7, nullptr, nullptr), 1);
  EXPECT_EQ(meter(kSapHitsWaitingMeter), 0u);
  EXPECT_EQ(meter(sap_meter(1, kSapPaidHits)), 1u);
  EXPECT_EQ(meter(sap_meter(1, kSapTotalPaid)), 900u);
  EXPECT_EQ(meter(sap_meter(1, kSapLastHit)), 0u);
  EXPECT_EQ(Get_Data_From_System_game2sys(4, nullptr, nullptr), 0);
  u32* p = guest::heap_new_zeroed<u32>(2);
  p[0] = 3;
  p[1] = kSapHits;
  EXPECT_EQ(Get_Data_From_System_game2sys(0, p, p + 1), 27);
  EXPECT_EQ(Get_Data_From_System_game2sys(99, p, p), -1);
  guest::heap_free(p);
  sap_hit(3);
  EXPECT_TRUE(panics_.saw("SAP - impossible jackpot level"));
}

// ---- Packets ----

TEST_F(HostLink, StatusPacketLayoutAndNumbering) {
  set_meter(M_TURNOVER, 1234567);
  set_meter(M_CREDIT, 4321);
  host_packet p;
  com_build_status(p.data());
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0x02);
  EXPECT_EQ(p[3], 0x01);
  EXPECT_EQ(p[5], 0x56) << "address least significant first";
  EXPECT_EQ(p[7], 0x12);
  const u8 turnover[5] = {0x00, 0x01, 0x23, 0x45, 0x67};
  EXPECT_EQ(std::memcmp(p.data() + 16, turnover, 5), 0);
  const u8 credit[5] = {0, 0, 0, 0x43, 0x21};
  EXPECT_EQ(std::memcmp(p.data() + 61, credit, 5), 0);
  EXPECT_EQ(p[84], 0x01);
  EXPECT_EQ(p[85], 0x00);
  EXPECT_EQ(p[83], 0x3F) << "every port works";
  com_send_packet(p.data(), 0, kClassStatus);
  ASSERT_EQ(TestComms::written.size(), 1u);
  const auto& sent = TestComms::written[0].second;
  EXPECT_EQ(sent[4], 0x00) << "first sequence carries 00";
  u8 x = 0;
  for (int i = 1; i <= 125; ++i) x ^= sent[static_cast<size_t>(i)];
  EXPECT_EQ(sent[126], x & 0x0F);
  EXPECT_EQ(sent[127], x & 0xF0);
  com_send_packet(p.data(), 0, kClassStatus);
  EXPECT_EQ(TestComms::written[1].second[4], 0x00) << "an identical packet keeps its number";
  for (int i = 0; i < 99; ++i) {
    p[9] = static_cast<u8>(i + 1);
    com_send_packet(p.data(), 0, kClassStatus);
  }
  EXPECT_EQ(TestComms::written.back().second[4], 0x99);
  p[9] = 0xEE;
  com_send_packet(p.data(), 0, kClassStatus);
  EXPECT_EQ(TestComms::written.back().second[4], 0x00) << "after 99 comes 00";
}

TEST_F(HostLink, ProgressivePairCarriesTheLevels) {
  sap_start();
  host_packet a, b;
  com_build_progressive(a.data(), b.data());
  EXPECT_EQ(a[1], 0x10);
  EXPECT_EQ(b[1], 0x11);
  EXPECT_EQ(a[14], 2);
  const u8 rate[4] = {0x00, 0x00, 0x00, 0x01};  // 1,000,000 pairs least significant first
  EXPECT_EQ(std::memcmp(a.data() + 15, rate, 4), 0);
  const u8 reset[5] = {0, 0, 0, 0x10, 0x00};
  EXPECT_EQ(std::memcmp(b.data() + 10, reset, 5), 0);
}

struct FrameCase {
  const char* name;
  u8 type;
  bool corrupt;
  int expected;
};

TEST_F(HostLink, FramesAreCheckedBeforeUse) {
  EXPECT_EQ(com_packet_length(0x35), 0);
  EXPECT_EQ(com_packet_length(0xE3), 15);
  const FrameCase cases[] = {
      {"good host value", 0xE1, false, kFrameGood},
      {"bad checksum", 0xE1, true, kFrameChecksum},
      {"type without a length", 0x35, false, kFrameLength},
      {"transfer without a request to answer", 0xA2, false, kFrameNothing},
  };
  for (const auto& c : cases) {
    auto f = frame(c.type, {});
    if (c.corrupt) f[6] ^= 1;
    int length = 0;
    EXPECT_EQ(com_check_frame(f.data(), static_cast<int>(f.size()), TestClock::t, &length), c.expected) << c.name;
  }
  auto f = frame(0xE1, {});
  f[3] = 0x99;
  u8 x = packet_xor(f.data(), 1, 12);
  f[13] = x & 0x0F;
  f[14] = x & 0xF0;
  EXPECT_EQ(com_check_frame(f.data(), static_cast<int>(f.size()), TestClock::t, nullptr), kFrameAddress);
  EXPECT_EQ(com_check_frame(f.data(), 3, TestClock::t, nullptr), kFrameLength) << "a short read";
}

struct FieldCase {
  const char* name;
  int offset;
  std::vector<u8> bytes;
};

void expect_fields(const host_packet& p, std::initializer_list<FieldCase> fields, const char* packet) {
  for (const FieldCase& f : fields) {
    std::vector<u8> got(p.begin() + f.offset, p.begin() + f.offset + static_cast<long>(f.bytes.size()));
    EXPECT_EQ(got, f.bytes) << packet << ": " << f.name;
  }
}

TEST_F(HostLink, MetersVariationTicketAndGameMetersLayouts) {
  set_meter(38, 3);   // three 5-dollar notes
  set_meter(42, 2);   // two 100-dollar notes
  set_meter(24, 7);
  set_meter(M_MONEY_IN, 250);
  com_set_config_bit(0);
  host_packet p;
  com_build_meters(p.data());
  expect_fields(p, {{"type", 0, {0xFF, 0x22, 0x01, 0x00}},
                    {"address", 4, {0x56, 0x34, 0x12}},
                    {"markers", 7, {0xA5, 0x5A, 0x01, 0x01}},
                    {"5-dollar notes", 15, {0, 0, 0, 0, 0x03}},
                    {"100-dollar notes", 35, {0, 0, 0, 0, 0x02}},
                    {"value in cents", 55, {0, 0, 0x02, 0x15, 0x00}},
                    {"count", 60, {0, 0, 0, 0, 0x05}},
                    {"configuration", 93, {0x01}}},
                "meters");
  com_build_game_meters(p.data());
  expect_fields(p, {{"markers", 7, {0xA5, 0x5A, 0x00, 0x02}}}, "game meters");
  com_build_ticket(p.data());
  expect_fields(p, {{"markers", 7, {0xA5, 0x5A, 0x01, 0x03}}, {"money in", 32, {0, 0, 0, 0x02, 0x50}}}, "ticket");
  com_build_variation(p.data());
  expect_fields(p, {{"type", 0, {0xFF, 0x01, 0x00, 0x01}}, {"levels", 8, {2}}, {"meter 24", 12, {0, 0, 0x07}}},
                "variation");
}

// The packets of each class the datalink writes in `ms` of its cycles.
std::array<int, 8> packets_in(u32 ms) {
  std::array<int, 8> classes{};
  size_t seen = TestComms::written.size();
  for (u32 start = TestClock::t; TestClock::t - start < ms;) com_datalink_cycle(TestClock::t);
  for (; seen < TestComms::written.size(); ++seen) {
    int c = TestComms::written[seen].first;
    if (c >= 0 && c < 8) ++classes[size_t(c)];
  }
  return classes;
}

// What the fault module does with a message reaches the host at once: a note or ticket in asks for
// a meters packet; a fault that stops the standalone jackpot, and a level hit or reset, send or
// mark the progressive pair (a memory fault sends it too, but its host flag 17 then lets only status
// packets out); the logic door open holds the jackpot's status flag 3.
TEST_F(HostLink, FaultModuleSendsTheMetersAndProgressivePackets) {
  egm_ask_game_options();
  mlh_init();
  flt_create_access();
  com_datalink_prepare(TestClock::t);
  packets_in(3000);  // the first status packet and the forced progressive pair
  struct Case {
    const char* name;
    msg_record m;
    int meters, progressive;
  } cases[] = {
      {"nothing", {-1, -1, -1}, 0, 0},
      {"a note in", {BAC_MTYPE, 0, 0}, 1, 0},
      {"a ticket in", {BAC_MTYPE, 10, 0}, 1, 0},
      {"mechanical meters disconnected", {MECH_METER_MTYPE, 9, 0}, 0, 2},
      {"power save", {POWER_SAVE_MTYPE, 27, 0}, 0, 2},
      {"level 3 hit", {GAME_MTYPE, 38, 3}, 0, 2},
      {"level 3 reset", {GAME_MTYPE, 37, 3}, 0, 2},
  };
  for (const Case& c : cases) {
    if (c.m.mtype >= 0) flt_process_message(c.m);
    std::array<int, 8> sent = packets_in(600);
    EXPECT_EQ(sent[kClassMeters], c.meters) << c.name;
    EXPECT_EQ(sent[kClassProgressive], c.progressive) << c.name;
  }
  flt_process_message({DOOR_MTYPE, 7, 0});
  EXPECT_EQ(com_pdb_status_byte(2) & 1, 1) << "logic door open";
  flt_process_message({DOOR_MTYPE, 8, 0});
  EXPECT_EQ(com_pdb_status_byte(2) & 1, 0) << "logic door closed";
}

TEST_F(HostLink, WithStatusFlag17OnlyStatusPacketsAreWritten) {
  com_set_status_flag(17);
  host_packet p;
  com_build_meters(p.data());
  EXPECT_EQ(com_send_packet(p.data(), 0, kClassMeters), 1);
  EXPECT_TRUE(TestComms::written.empty());
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  EXPECT_EQ(TestComms::written.size(), 1u);
}

TEST_F(HostLink, AFailedWriteIsNotRetried) {
  static int calls = 0;
  calls = 0;
  gos::gos_device row = gos::gos_default_row(gos::DEV_COMMS);
  row.write = [](gos::gos_device*, intptr_t, intptr_t, intptr_t) { return ++calls, -1; };
  gos::gos_install_device(gos::DEV_COMMS, &row);
  host_packet p;
  com_build_status(p.data());
  EXPECT_EQ(com_send_packet(p.data(), 0, kClassStatus), -1);
  EXPECT_EQ(calls, 1);
}

TEST_F(HostLink, PacketSemaphoreHoldsTheStatusPacket) {
  EXPECT_EQ(com_wait_packet_sem(), 1);
  std::atomic<bool> changed{false};
  std::thread other([&] {
    com_set_status_flag(3);  // rebuilds the status packet under the semaphore
    changed = true;
  });
  gos::gos_sleepms(30);
  EXPECT_FALSE(changed) << "the flag waits for the semaphore";
  EXPECT_EQ(com_signal_packet_sem(), 1);
  other.join();
  EXPECT_TRUE(changed);
  EXPECT_EQ(com_status_flag(3), 1);
  EXPECT_NE(lab_peek_exception(0), nullptr) << "the changed status goes to the datalink at once";
}

TEST_F(HostLink, ASecondNoteAcceptorChangeBeforeTheMetersPacketIsLost) {
  u8 set_bit0[4] = {0x01, 3, 1, 0};
  u8 clear_bit0[4] = {0x01, 3, 0, 0};
  com_apply_bac_request(set_bit0);
  EXPECT_EQ(com_bac_status_byte(0), 0x01);
  com_apply_bac_request(clear_bit0);
  EXPECT_EQ(com_bac_status_byte(0), 0x01) << "lost until a meters packet took the change";
  host_packet p;
  com_build_meters(p.data());
  EXPECT_EQ(p[11], 0x01);
  com_apply_bac_request(clear_bit0);
  EXPECT_EQ(com_bac_status_byte(0), 0x00);
}

// ---- A host conversation ----

TEST_F(HostLink, ScriptedHostConversation) {
  egm_ask_game_options();
  com_set_status_flag(0);  // idle
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  set_meter(M_CREDIT, 1000);
  set_meter(M_CASH_IN, 1000);  // the self audit balances the credit
  // A status packet goes out: the transfer window opens.
  host_packet p;
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  TestComms::written.clear();

  // Transfer in of 2500 cents: request (subtype 3), echo, booking (subtype 4).
  EXPECT_EQ(receive(frame(0xA3, {0x00, 0x25, 0x00})), kFrameGood);
  ASSERT_EQ(TestComms::written.size(), 1u);
  EXPECT_EQ(TestComms::written[0].first, kClassEcho) << "the request is echoed";
  EXPECT_EQ(meter(M_CREDIT), 1000u) << "a request books nothing";
  TestClock::t += 10;
  EXPECT_EQ(receive(frame(0xA4, {0x00, 0x25, 0x00})), kFrameGood);
  EXPECT_EQ(meter(M_CREDIT), 3500u);
  EXPECT_EQ(meter(M_MONEY_IN), 2500u);
  EXPECT_EQ(com_status_flag(4), 1);
  EXPECT_EQ(meter(189) & 1, 1u);
  EXPECT_EQ(lab_query_count(0), 1) << "the booking is forwarded to the application";
  application();
  EXPECT_EQ(meter(190), 2500u);

  // The host repeats the booking: it is not booked a second time.
  TestClock::t += 10;
  receive(frame(0xA4, {0x00, 0x25, 0x00}));
  EXPECT_EQ(meter(M_CREDIT), 3500u) << "a repeated frame books nothing";

  // A frame with a bad checksum is counted and dropped.
  auto bad = frame(0xA3, {0x00, 0x10, 0x00});
  bad[9] ^= 0x10;
  u32 before = com_frame_counts().checksum;
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  EXPECT_EQ(receive(bad), kFrameChecksum);
  EXPECT_EQ(com_frame_counts().checksum, before + 1);

  // A transfer in above the credit limit is refused (no echo).
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  TestComms::written.clear();
  receive(frame(0xA3, {0x99, 0x99, 0x99}));
  EXPECT_TRUE(TestComms::written.empty()) << "989000 cents is the limit";

  // Transfer out of 1500 cents.
  com_reset_status_flag(4);
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  EXPECT_EQ(receive(frame(0xB3, {0x00, 0x15, 0x00})), kFrameGood);
  TestClock::t += 5;
  EXPECT_EQ(receive(frame(0xB4, {0x00, 0x15, 0x00})), kFrameGood);
  EXPECT_EQ(meter(M_CREDIT), 2000u);
  EXPECT_EQ(meter(M_MONEY_OUT), 1500u);

  // A booking 41 ms after the echo is late and ignored.
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  com_reset_status_flag(4);
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  receive(frame(0xB3, {0x00, 0x01, 0x00}));
  TestClock::t += 41;
  EXPECT_EQ(receive(frame(0xB4, {0x00, 0x01, 0x00})), kFrameNothing);
  EXPECT_EQ(meter(M_CREDIT), 2000u);

  // A comms port fails: the monitor hears of it at the next scan.
  drain(msg_get_mmc_port());
  egm_port_scan();
  TestComms::failed_ports = 0x10;
  egm_port_scan();
  auto messages = drain(msg_get_mmc_port());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].mtype, COMMS_MTYPE);
  EXPECT_EQ(messages[0].var1, 0);
  EXPECT_EQ(messages[0].var2, 4);
}

// The host link of an idle machine with 1000 in credit, whose images are written to the test's
// folder when asked (and at the stop).
class HostLinkOnDisk : public HostLink {
 protected:
  void SetUp() override {
    HostLink::SetUp();
    platform::image_store_start(true, 3600 * 1000);
    egm_ask_game_options();
    com_set_status_flag(0);  // idle
    while (u8* q = lab_peek_exception(0)) lab_free(0, q);
    set_meter(M_CREDIT, 1000);
    set_meter(M_CASH_IN, 1000);
    ASSERT_TRUE(platform::image_store_write_now());
  }
  void TearDown() override {
    platform::image_store_stop();
    HostLink::TearDown();
  }
  // Meter `m` as the static RAM's file holds it: what a restart would begin with.
  u32 meter_on_disk(i32 m) {
    const std::string image = read_text(folder_ / platform::kDefaultSramFile);
    const size_t at = size_t(platform::meter_word(m)) * sizeof(u32);
    u32 value = ~0u;
    if (image.size() >= at + sizeof value) std::memcpy(&value, image.data() + at, sizeof value);
    return value;
  }
};

// A transfer either way, as the host asks for it (request frame, then booking frame) on the idle
// machine with 1000 in credit, and what its booking leaves in the credit.
struct DiskTransfer {
  const char* name;
  u8 request, booking;
  u32 credit_after;   // of a transfer of 250 cents
  i32 money_meter;    // the meter the transfer counts
};
constexpr DiskTransfer kDiskTransfers[] = {
    {"in", 0xA3, 0xA4, 1250, M_MONEY_IN},
    {"out", 0xB3, 0xB4, 750, M_MONEY_OUT},
};

// A transfer is on the disk when the host hears that it was taken: a crash a moment later keeps it.
TEST_F(HostLinkOnDisk, ATransferIsOnTheDiskBeforeItsBookingIsForwarded) {
  for (const DiskTransfer& t : kDiskTransfers) {
    SCOPED_TRACE(t.name);
    set_meter(M_CREDIT, 1000);
    set_meter(M_MONEY_IN, 0);
    set_meter(M_MONEY_OUT, 0);
    com_reset_status_flag(4);
    while (u8* q = lab_peek_exception(0)) lab_free(0, q);
    ASSERT_TRUE(platform::image_store_write_now());
    host_packet p;
    com_build_status(p.data());
    com_send_packet(p.data(), 0, kClassStatus);
    EXPECT_EQ(receive(frame(t.request, {0x00, 0x02, 0x50})), kFrameGood);
    TestClock::t += 10;
    EXPECT_EQ(receive(frame(t.booking, {0x00, 0x02, 0x50})), kFrameGood);
    ASSERT_EQ(lab_query_count(0), 1) << "the booking is forwarded";
    EXPECT_EQ(meter(M_CREDIT), t.credit_after);
    EXPECT_EQ(meter_on_disk(M_CREDIT), t.credit_after);
    EXPECT_EQ(meter_on_disk(t.money_meter), 250u);
    application();
    TestClock::t += 100;
  }
}

// A transfer whose booking the disk does not take is refused and never forwarded, so the host is never
// told of money a restart would lose or give back; while the disk fault lasts no transfer is even
// echoed. Once the disk takes the memory again, the same transfer goes through.
TEST_F(HostLinkOnDisk, ATransferTheDiskDoesNotTakeIsRefused) {
  const auto blocked = folder_ / (std::string(platform::kDefaultSramFile) + ".new");
  for (const DiskTransfer& t : kDiskTransfers) {
    SCOPED_TRACE(t.name);
    std::filesystem::create_directories(blocked / "blocked");
    drain(msg_get_mmc_port());
    host_packet p;
    com_build_status(p.data());
    com_send_packet(p.data(), 0, kClassStatus);
    EXPECT_EQ(receive(frame(t.request, {0x00, 0x02, 0x50})), kFrameGood);
    TestClock::t += 10;
    receive(frame(t.booking, {0x00, 0x02, 0x50}));
    EXPECT_EQ(lab_query_count(0), 0) << "nothing forwarded";
    EXPECT_EQ(meter(M_CREDIT), 1000u) << "nothing booked";
    EXPECT_EQ(meter(t.money_meter), 0u);
    for (i32 bin = 0; bin < kPayoutBins; ++bin) EXPECT_EQ(meter(M_PAYOUT_HISTOGRAM + bin), 0u) << "pay-out bin " << bin;
    EXPECT_EQ(com_status_flag(4), 0) << "no transfer done";
    EXPECT_EQ(meter_on_disk(M_CREDIT), 1000u) << "a restart begins with the credit as it was";
    EXPECT_EQ(meter_on_disk(t.money_meter), 0u);
    bool reported = false;
    for (const msg_record& m : drain(msg_get_mmc_port()))
      reported |= m.mtype == STATIC_METER_MTYPE && m.var1 == kDiskWriteError && m.var2 == 1;
    EXPECT_TRUE(reported) << "the monitor hears that the disk refuses";

    flt_set_active(kDiskFault, true);
    com_build_status(p.data());
    com_send_packet(p.data(), 0, kClassStatus);
    TestComms::written.clear();
    TestClock::t += 10;
    receive(frame(t.request, {0x00, 0x02, 0x50}));
    EXPECT_TRUE(TestComms::written.empty()) << "no echo during the disk fault";

    // The cause removed and the fault ended: the machine takes transfers again.
    std::filesystem::remove_all(blocked);
    ASSERT_TRUE(platform::image_store_write_now());
    flt_set_active(kDiskFault, false);
    TestClock::t += 100;
    com_build_status(p.data());
    com_send_packet(p.data(), 0, kClassStatus);
    EXPECT_EQ(receive(frame(t.request, {0x00, 0x02, 0x50})), kFrameGood);
    TestClock::t += 10;
    EXPECT_EQ(receive(frame(t.booking, {0x00, 0x02, 0x50})), kFrameGood);
    EXPECT_EQ(meter(M_CREDIT), t.credit_after) << "booked once the disk takes it";
    EXPECT_EQ(meter_on_disk(M_CREDIT), t.credit_after);
    EXPECT_EQ(lab_query_count(0), 1);

    // Back to where the row began for the next one.
    application();
    set_meter(M_CREDIT, 1000);
    set_meter(t.money_meter, 0);
    for (i32 bin = 0; bin < kPayoutBins; ++bin) set_meter(M_PAYOUT_HISTOGRAM + bin, 0);
    com_reset_status_flag(4);
    while (u8* q = lab_peek_exception(0)) lab_free(0, q);
    ASSERT_TRUE(platform::image_store_write_now());
    TestClock::t += 100;
  }
}

// A game that books a bet while the machine asks for its collect amount, as its own task may do at
// any moment between the host's transfer request and the booking.
class BettingGame : public JackpotGame {
 public:
  u32 bet = 0;
  u32 data_request(u32 request, u32* out, u32* in) override {
    if (request == 201 && bet) {
      CriticalRegion region;
      acc_decrement_meter(M_CREDIT, std::exchange(bet, 0u));
    }
    return JackpotGame::data_request(request, out, in);
  }
};

// The credit a transfer out is checked against is the credit it is booked from: a bet booked after
// the request was echoed makes the booking too large, and it is refused, never wrapping the credit.
TEST_F(HostLink, ATransferOutLargerThanTheCreditLeftByABetIsRefused) {
  BettingGame game;
  std::memcpy(game.table, game_.table, 12 * sizeof(u32));
  control::test_seams().game = &game;
  egm_ask_game_options();
  com_set_status_flag(0);  // idle
  while (u8* q = lab_peek_exception(0)) lab_free(0, q);
  set_meter(M_CREDIT, 1000);
  set_meter(M_CASH_IN, 1000);
  host_packet p;
  com_build_status(p.data());
  com_send_packet(p.data(), 0, kClassStatus);
  TestComms::written.clear();
  EXPECT_EQ(receive(frame(0xB3, {0x00, 0x10, 0x00})), kFrameGood);
  ASSERT_EQ(TestComms::written.size(), 1u) << "the request for 1000 cents is echoed";
  game.bet = 500;
  TestClock::t += 5;
  receive(frame(0xB4, {0x00, 0x10, 0x00}));
  EXPECT_EQ(meter(M_CREDIT), 500u) << "the bet taken, the transfer refused";
  EXPECT_EQ(meter(M_MONEY_OUT), 0u);
  EXPECT_EQ(com_status_flag(4), 0) << "no transfer done";
  control::test_seams().game = &game_;
}

TEST_F(HostLink, DatalinkScheduleOnATestClock) {
  egm_ask_game_options();
  com_datalink_prepare(TestClock::t);
  std::vector<std::pair<u32, int>> sends;
  size_t seen = 0;
  u32 start = TestClock::t;
  while (TestClock::t - start < 14000) {
    com_datalink_cycle(TestClock::t);
    for (; seen < TestComms::written.size(); ++seen) sends.emplace_back(TestClock::t, TestComms::written[seen].first);
  }
  int status = 0, meters = 0, progressive = 0;
  u32 first_status = 0;
  for (auto& [t, c] : sends) {
    if (c == kClassStatus && !status++) first_status = t;
    meters += c == kClassMeters;
    progressive += c == kClassProgressive;
  }
  EXPECT_GE(first_status - start, 1350u) << "nothing before the first status period";
  EXPECT_EQ(sends.front().second, kClassStatus) << "the first packet is a status packet";
  EXPECT_GE(status, 9);
  EXPECT_LE(status, 11);
  EXPECT_GE(meters, 1) << "a meters packet every 12 s";
  EXPECT_GE(progressive, 2) << "the forced progressive pair";
  EXPECT_EQ(progressive % 2, 0) << "progressive packets go in pairs";
}

TEST_F(HostLink, StatusFlagRules) {
  com_set_status_flag(0);
  com_set_status_flag(4);
  com_set_status_flag(1);
  EXPECT_EQ(com_status_byte(0) & 0x3F, 0x02);
  com_reset_status_flag(1);
  EXPECT_EQ(com_status_byte(0) & 0x3F, 0x01);
  EXPECT_EQ(com_status_flag(28), -1);
  EXPECT_EQ(game_control(26, 40, 0), 457);
  EXPECT_EQ(game_control(26, 62, 0), 0);
  EXPECT_EQ(game_control(29, 0, 0), 4096);
  EXPECT_EQ(lab_open(0, 0, 0, 0), -1) << "the slot is taken";
  EXPECT_EQ(lab_send_exception(1, nullptr, 0), -1);
  EXPECT_STREQ(lab_get_version(), "1201");
}

// ---- Machine services ----

TEST_F(HostLink, ReserveCountsDownOnTheMessageLine) {
  EXPECT_EQ(reserve_control(4), 1);
  reserve_control(0);
  EXPECT_EQ(reserve_control(4), 0);
  for (int i = 0; i < 55; ++i) reserve_control(2);
  EXPECT_EQ(reserve_seconds(), 125);
  for (int i = 0; i < 125; ++i) reserve_control(2);
  EXPECT_EQ(reserve_control(4), 1) << "the reserve ends after 180 ticks";
  reserve_control(0);
  reserve_control(1);
  EXPECT_EQ(reserve_seconds(), 0);
}

TEST_F(HostLink, AttractStartsWhenIdleWithoutCreditAndStopsOnCredit) {
  egm_ask_game_options();  // the game answers request 15 with -1: 30 ticks
  set_meter(M_ATTRACT, 1);
  set_meter(548, 0);
  set_meter(482, 20);
  set_meter(483, 60);
  set_meter(M_CREDIT, 0);
  attract_control(0);
  for (int tick = 0; tick < 30; ++tick) attract_control(1);
  EXPECT_EQ(game_.attract_inits, 0);
  attract_control(1);
  EXPECT_EQ(game_.attract_inits, 1) << "the animation starts after the interval";
  set_meter(M_CREDIT, 100);
  attract_control(1);
  EXPECT_EQ(game_.attract_kills, 1) << "credit stops it at the next tick";
  EXPECT_EQ(attract_step(), 0);
}

TEST_F(HostLink, TopScreenCheckIsQuietWhileTheScreenIsThere) {
  drain(msg_get_mmc_port());
  EXPECT_EQ(top_screen_present(), 1) << "the board reports the top screen";
  EXPECT_EQ(lcd_check_once(), 0);
  EXPECT_TRUE(drain(msg_get_mmc_port()).empty());
}

TEST_F(HostLink, FanFailsBelow2000AndRecoversAbove2999) {
  fan_start();
  for (int i = 0; i < 5; ++i) fan_sample(1999, 4000);
  EXPECT_TRUE(fan_state().main_failed);
  auto messages = drain(msg_get_mmc_port());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mtype, FAN_MTYPE);
  EXPECT_EQ(messages[0].var1, 0);
  fan_sample(2999, 4000);
  EXPECT_TRUE(fan_state().main_failed);
  fan_sample(3000, 4000);
  EXPECT_FALSE(fan_state().main_failed);
  messages = drain(msg_get_mmc_port());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].var1, 1);
  fan_start();
  for (int i = 0; i < 5; ++i) fan_sample(2000, 4000);
  EXPECT_FALSE(fan_state().main_failed) << "2000 RPM is enough";
}

}  // namespace
