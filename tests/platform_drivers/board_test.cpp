/*
 * Checks the PC board layer in four areas: PCI configuration access through a simulated port
 * driver, periodic timers, the cabinet's input and output matrix, and 64-bit arithmetic helpers.
 * The PCI test hands the simulated board over as the port driver and then reads back both the
 * returned values and the log of port accesses. The cabinet test sets raw matrix bytes on the
 * front-end side and reads them through the sys_ calls. Driver, timers and matrix are global, so
 * tests undo or reset what they use.
 */
#include "platform/board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "platform/frontend_services.h"
#include "wait.h"

namespace {

using namespace platform;

// A PCI bus with devices at a few places; records every port access.
class SimulatedBoard : public PortDriver {
 public:
  explicit SimulatedBoard(std::vector<std::string>* log) : log_(log) {}
  bool active() override { return true; }
  // Answers from the last address written to the address port. Bits 8-23 choose the device and the
  // low two register bits choose the byte lane: register 2 of 0x12345678 shifts by 16 and gives
  // 0x1234. Higher register bits are ignored, so each dword of a device reads the same.
  u32 in(u16 port, int width) override {
    log_->push_back("in " + std::to_string(port) + "/" + std::to_string(width));
    if (port < kPciDataPort) return 0;
    u32 reg = (address_ & 0xFC) + (port - kPciDataPort);
    u32 place = address_ & 0xFFFF00;
    auto it = config_.find(place);
    // An absent device reads as all ones in the width asked for, as on a real PCI bus.
    if (it == config_.end()) return width == 4 ? 0xFFFFFFFF : (width == 2 ? 0xFFFF : 0xFF);
    u32 v = it->second >> (8 * (reg & 3));
    return width == 4 ? it->second : (width == 2 ? v & 0xFFFF : v & 0xFF);
  }
  void out(u16 port, u32 value, int width) override {
    log_->push_back("out " + std::to_string(port) + "/" + std::to_string(width));
    if (port == kPciAddressPort) address_ = value;
  }
  void* map_physical(u64, u32) override { return nullptr; }

  std::map<u32, u32> config_;

 private:
  std::vector<std::string>* log_;
  u32 address_ = 0;
};

TEST(BoardPci, WithoutADriverEverythingFails) {
  EXPECT_EQ(pcw_port_open(), -1);
  EXPECT_EQ(pcw_pci_read_config(0, 0, 4), -1);
  EXPECT_EQ(pcw_pci_find_device(-1, 0), -1);
  EXPECT_EQ(pcw_map_physical(0xA0000, 4096), nullptr);
}

TEST(BoardPci, ConfigAccessChecksWidthAndAlignmentBeforeTouchingPorts) {
  std::vector<std::string> log;
  auto board = std::make_unique<SimulatedBoard>(&log);
  board->config_[(1 << 16) | (3 << 11)] = 0x12345678;
  pcw_set_port_driver(std::move(board));
  ASSERT_EQ(pcw_port_open(), 0);
  // Bus 1, device 3, function 0 gives 0x11800, the same bits that the simulated board cuts out of
  // the address as its key.
  const u32 place = (1 << 16) | (3 << 11);
  EXPECT_EQ(pcw_pci_read_config(place, 0x41, 2), -1);
  EXPECT_EQ(pcw_pci_read_config(place, 0x42, 4), -1);
  EXPECT_EQ(pcw_pci_read_config(place, 0x40, 3), -1);
  EXPECT_TRUE(log.empty()) << "a refused access must not touch a port";
  EXPECT_EQ(pcw_pci_read_config(place, 0x02, 2), 0x1234);
  EXPECT_EQ(log, (std::vector<std::string>{"out 3320/4", "in 3326/2", "out 3320/4"})) << "word at port 0xCFE";
  EXPECT_EQ(pcw_pci_find_device(-1, 0), static_cast<i32>(place));
  EXPECT_EQ(pcw_pci_find_device(static_cast<i32>(place), 0), -1) << "search continues after the found place";
  EXPECT_EQ(pcw_pci_find_device(-1, 0x12345678), static_cast<i32>(place));
  EXPECT_EQ(pcw_pci_find_device(-1, 0x11112222), -1);
  // The board holds a pointer to the local log, so it must be gone before the log is; the test
  // without a driver also needs none installed.
  pcw_set_port_driver(nullptr);
}

std::atomic<int> g_ticks_a{0}, g_ticks_b{0};

TEST(BoardTimers, TwoEntriesTickAndAThirdIsRefused) {
  ASSERT_EQ(pcw_set_periodic(1, [] { ++g_ticks_a; }), 0);
  ASSERT_EQ(pcw_set_periodic(2, [] { ++g_ticks_b; }), 0);
  EXPECT_EQ(pcw_set_periodic(3, [] {}), -1);
  EXPECT_TRUE(wait_until([] { return g_ticks_a >= 3 && g_ticks_b >= 3; }));
  EXPECT_GE(pcw_periodic_count(0), 3);
  EXPECT_EQ(pcw_set_periodic(0, nullptr), 0) << "stops the first active entry";
  EXPECT_EQ(pcw_set_periodic(3, [] {}), 0) << "room again after a removal";
  int a = g_ticks_a;
  // The pause gives a timer that was still running time to tick and change the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(g_ticks_a, a) << "a stopped timer must not call again";
  pcw_kill_periodic();
  EXPECT_EQ(pcw_set_periodic(0, nullptr), -1) << "nothing left to stop";
}

TEST(BoardCabinet, DeckBytesMapToTheCabinetInputs) {
  frontend::iom_reset();
  frontend::iom_set_input(6, 2, 0xFE);
  EXPECT_EQ(sys_read_key_switches(), 0x01u);
  frontend::iom_set_input(4, 2, 0x80);  // key 0
  frontend::iom_set_input(4, 1, 0x01);  // key 15
  // The byte at (4, 2) is the high half: 0x80 << 8 | 0x01 is 0x8001, so key 0 is bit 15 and key 15
  // is bit 0.
  EXPECT_EQ(sys_read_player_keys(), 0x8001u);
  frontend::iom_set_input(6, 0, 0x05);
  EXPECT_EQ(sys_read_door_inputs(), 0x05u);
  // The security loop: driving the output closes the loop (input bit 0 clear), releasing opens it.
  sys_set_security_output(1);
  EXPECT_EQ(sys_read_security_input(), 0x10u);
  sys_set_security_output(0);
  EXPECT_EQ(sys_read_security_input(), 0u);
  frontend::iom_set_loop_break(true);
  sys_set_security_output(1);
  EXPECT_EQ(sys_read_security_input(), 0u) << "a broken loop does not follow the output";
  EXPECT_EQ(sys_set_output(9, 0, 0xFF), 0) << "outside the matrix: ignored";
  sys_set_output(3, 4, 0x0F);
  sys_clear_output(3, 4, 0x03);
  // Clearing removes just the masked bits: 0x0F without 0x03 leaves 0x0C.
  EXPECT_EQ(frontend::iom_get_output(3, 4), 0x0C);
  EXPECT_EQ(sys_get_board_type(), 3);
}

TEST(BoardArithmetic, SixtyFourBitHelpers) {
  // The divisor is 0x7FFFFFFF; the quotient 3 comes back in the high 32 bits and the remainder 5
  // in the low 32.
  u64 r = pcw_divmod_m31(0x7FFFFFFFLL * 3 + 5);
  EXPECT_EQ(r & 0xFFFFFFFF, 5u);
  EXPECT_EQ(r >> 32, 3u);
  EXPECT_EQ(pcw_mul32(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFE00000001ull);
  EXPECT_EQ(pcw_neg64(5), -5);
  EXPECT_EQ(pcw_neg64(INT64_MIN), INT64_MIN);
  EXPECT_EQ(pcw_sub64(INT64_MIN, 1), INT64_MAX);
}

}  // namespace
