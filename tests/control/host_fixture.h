// A machine with the host link open and a test comms device behind device 31, so that a test
// plays the host: it reads the packets the machine writes and answers with frames. The game runs a
// two-level standalone jackpot; the datalink's clock is the test's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "control/host_private.h"
#include "control/test_seams.h"
#include "control_fixture.h"

namespace controltest {

using namespace control;

// A game with a two-level standalone jackpot: levels {reset, rate, limit}.
class JackpotGame : public GameApi {
 public:
  u32* table = guest::heap_new_zeroed<u32>(12);
  u32 hit_mask = 0;
  int attract_inits = 0, attract_kills = 0;
  ~JackpotGame() override { guest::heap_free(table); }
  std::atomic<u32> mode{kNormalPlay};
  bool has(GameFn fn) override {
    return fn == GameFn::Get_Data_From_Game_sys2game || fn == GameFn::get_progressive_levels ||
           fn == GameFn::get_game_mode ||
           fn == GameFn::init_attract_animation || fn == GameFn::kill_attract_animation;
  }
  u32 call(GameFn fn, u32, u32, u32, u32, u32) override {
    if (fn == GameFn::get_progressive_levels) return 2;
    if (fn == GameFn::get_game_mode) return mode;
    if (fn == GameFn::init_attract_animation) ++attract_inits;
    if (fn == GameFn::kill_attract_animation) ++attract_kills;
    return 0;
  }
  u32 data_request(u32 request, u32*, u32*) override {
    switch (request) {
      case 0: return 1;
      case 5: return guest::to_guest(table);
      case 6: return hit_mask;
      case 25: return 0xFFFFFFFFu;
      default: return 0xFFFFFFFFu;
    }
  }
};

// The comms board as the host sees it: every packet the machine writes, and frames to deliver.
struct TestComms {
  static inline std::vector<std::pair<int, std::vector<u8>>> written;
  static inline std::deque<std::vector<u8>> frames;
  static inline u8 failed_ports = 0;
  static int write(gos::gos_device*, intptr_t a, intptr_t b, intptr_t) {
    const u8* p = reinterpret_cast<const u8*>(a);
    int length = b == kClassEcho ? com_packet_length(p[1]) : kPacketSize;
    written.emplace_back(static_cast<int>(b), std::vector<u8>(p, p + length));
    return 1;
  }
  static int read(gos::gos_device*, intptr_t a, intptr_t b, intptr_t) {
    if (frames.empty()) return 0;
    std::vector<u8> f = frames.front();
    frames.pop_front();
    size_t n = std::min<size_t>(f.size(), static_cast<size_t>(b));
    std::memcpy(reinterpret_cast<u8*>(a), f.data(), n);
    return static_cast<int>(n);
  }
  static int control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
    if (code == 1) *reinterpret_cast<u8*>(a) = failed_ports;
    return 1;
  }
  static void install() {
    written.clear();
    frames.clear();
    failed_ports = 0;
    gos::gos_device row = gos::gos_default_row(gos::DEV_COMMS);
    row.write = write;
    row.read = read;
    row.control = control;
    gos::gos_install_device(gos::DEV_COMMS, &row);
  }
};

// The datalink's clock: pauses advance it.
struct TestClock {
  static inline u32 t = 1000;
  static u32 now() { return t; }
  static void pause(int ms) { t += static_cast<u32>(ms); }
};
inline const DatalinkClock kTestClock{TestClock::now, TestClock::pause};

class HostLink : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    host_shutdown();
    control::test_seams().game = &game_;
    machine_options o = default_machine_options();
    o.machine_id_bcd[0] = 0x12;
    o.machine_id_bcd[1] = 0x34;
    o.machine_id_bcd[2] = 0x56;
    o.base_credit_bcd[0] = 0x01;
    o.base_credit_bcd[1] = 0x00;
    o.variation_index = 1;
    *acc_working_options() = o;
    acc_load_machine_options(&o, 0);
    // Level 1: reset 1000, 1%, limit 50000; level 2: reset 500, 0.0015%, no limit.
    u32 t[12] = {1000, 1000000, 50000, 500, 1500, 0};
    std::memcpy(game_.table, t, sizeof t);
    TestComms::install();
    TestClock::t = 1000;
    control::test_seams().datalink_clock = &kTestClock;
    lab_init();
    ASSERT_EQ(lab_open(0, 0, 1, 0), 0);
    lab_set_application_slot(0);
  }
  void TearDown() override {
    host_shutdown();
    ControlTest::TearDown();
  }
  // A host frame with its address and checksum.
  std::vector<u8> frame(u8 type, std::vector<u8> body) {
    int length = com_packet_length(type);
    if (length == 0) length = 15;  // a type without a length still arrives as bytes
    std::vector<u8> f(static_cast<size_t>(length), 0);
    f[0] = 0x02;
    f[1] = type;
    f[2] = 0x56;
    f[3] = 0x34;
    f[4] = 0x12;
    for (size_t i = 0; i < body.size() && 5 + i < f.size() - 2; ++i) f[5 + i] = body[i];
    u8 x = packet_xor(f.data(), 1, length - 3);
    f[length - 2] = x & 0x0F;
    f[length - 1] = x & 0xF0;
    return f;
  }
  // What the receive task does with one frame from the board.
  int receive(const std::vector<u8>& f) {
    TestComms::frames.push_back(f);
    u8* buffer = com_getbuf();
    int r = com_receive_packet(buffer);
    if (r != kFrameGood) com_freebuf(buffer);
    else egm_dispatch(buffer);
    return r;
  }
  // What the application task does with every forwarded frame.
  void application() {
    u8 f[kPacketSize];
    while (lab_query_count(0) > 0) {
      if (lab_receive(0, f) > 0) egm_handle(f);
    }
  }
  JackpotGame game_;
};

}  // namespace controltest
