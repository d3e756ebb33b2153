/*
 * Drives the message layer over live ports: messages go in with msg_send, or as raw words with
 * gos_psend, and come out with msg_recv, which logs some types on the way. Clearing and reading a
 * log happens inside a CriticalRegion. Tests about waiting start a second task with gos_create and
 * gos_resume and watch it through atomics.
 */
#include <gtest/gtest.h>

#include "control_fixture.h"

namespace {

using namespace control;
using controltest::ControlTest;
using Messages = ControlTest;

// Returns records oldest first. Index 0 of the log is the newest, so the loop counts down: after
// an end and then a start message, indices 1 and 0 become out[0] and out[1]. Slots with a zero
// type in word 3 are skipped.
std::vector<std::array<u32, 6>> general_log() {
  std::vector<std::array<u32, 6>> out;
  CriticalRegion region;
  for (i32 n = kGeneralLogDescriptor.record_count - 1; n >= 0; --n) {
    std::array<u32, 6> r{};
    acc_read_log(r.data(), &kGeneralLogDescriptor, n);
    if (r[3] != 0) out.push_back(r);
  }
  return out;
}

TEST_F(Messages, ReceivedMessagesAreCopiedAndLogged) {
  {
    CriticalRegion region;
    acc_clear_log(&kGeneralLogDescriptor);
  }
  int mmc = msg_get_mmc_port(), gam = msg_get_gam_port();
  ASSERT_EQ(msg_send(mmc, GAME_END_MTYPE, 1, 2), 1);
  ASSERT_EQ(msg_send(mmc, TICK_MTYPE, 3, 0), 1);
  ASSERT_EQ(msg_send(gam, GAME_START_MTYPE, 1, 0), 1);
  EXPECT_EQ(msg_count(mmc), 2);
  msg_record m{};
  ASSERT_EQ(msg_recv(mmc, &m), 1);
  EXPECT_EQ(m.mtype, GAME_END_MTYPE);
  EXPECT_EQ(m.var1, 1);
  EXPECT_EQ(m.var2, 2);
  ASSERT_EQ(msg_recv(mmc, &m), 1);
  EXPECT_EQ(m.mtype, TICK_MTYPE);
  ASSERT_EQ(msg_recv(gam, &m), 1);
  auto log = general_log();
  ASSERT_EQ(log.size(), 2u) << "the tick is not logged";
  EXPECT_EQ(log[0][2], u32(mmc));
  EXPECT_EQ(log[0][3], u32(GAME_END_MTYPE));
  EXPECT_EQ(log[1][2], u32(gam)) << "logged with the port it came from";
  EXPECT_GT(log[1][1], log[0][1]) << "sequence numbers rise";
}

TEST_F(Messages, WordsThatAreNoRecordAreDroppedAndTheNextMessageArrives) {
  // The game can send any word to the machine's ports with gos_psend.
  int mmc = msg_get_mmc_port();
  // One granule mapped alone: a record at its last word runs into unmapped memory.
  constexpr u32 kSize = 1u << guest::kGranuleShift;
  u32 kBase = 0;
  for (u32 base = 0x80000000u; base < 0xC0000000u && !kBase; base += kSize)
    if (!guest::is_mapped(base, 1) && !guest::is_mapped(base + kSize, 1)) kBase = base;
  ASSERT_NE(kBase, 0u);
  std::vector<u8> granule(kSize);
  guest::map_range(kBase, kSize, granule.data());
  // Four bytes are mapped here; the other eight of a 12-byte record fall in the next granule,
  // which the search also required to be unmapped.
  const u32 last_word = kBase + kSize - 4;
  ASSERT_TRUE(guest::is_mapped(last_word, 4));
  ASSERT_FALSE(guest::is_mapped(last_word, 12));
  ASSERT_EQ(gos::gos_psend(mmc, 0x00000010u), 1);  // unmapped
  ASSERT_EQ(gos::gos_psend(mmc, last_word), 1);
  // Queued behind the two bad words, so it arrives third only if each failed receive uses up
  // exactly one word.
  ASSERT_EQ(msg_send(mmc, GAME_END_MTYPE, 7, 8), 1);
  msg_record m{};
  EXPECT_EQ(msg_recv(mmc, &m), -1);
  EXPECT_EQ(msg_recv(mmc, &m), -1);
  // Unmapped once both bad words are taken, since the second points into it, and before the vector
  // behind it is destroyed.
  guest::unmap_range(kBase, kSize);
  ASSERT_EQ(msg_recv(mmc, &m), 1);
  EXPECT_EQ(m.mtype, GAME_END_MTYPE);
  EXPECT_EQ(m.var1, 7);
}

TEST_F(Messages, DoorAndNoteMessagesGoToTheirLogs) {
  {
    CriticalRegion region;
    for (auto* d : {&kDoorsLogDescriptor, &kNoteAcceptorLogDescriptor, &kPowerStateLogDescriptor}) acc_clear_log(d);
  }
  msg_record door{DOOR_MTYPE, 1, 0}, note{BAC_MTYPE, 3, 0}, restart{SOFTWARE_RESTART_MTYPE, 0, 0},
      quiet{COIN_MTYPE, 1, 0};
  // The coin message goes last, so if it entered one of the three logs it would be record 0 there
  // and fail the type check.
  for (auto* m : {&door, &note, &restart, &quiet}) acc_log_message(msg_get_mmc_port(), m);
  CriticalRegion region;
  for (auto [d, type] : {std::pair{&kDoorsLogDescriptor, DOOR_MTYPE}, {&kNoteAcceptorLogDescriptor, BAC_MTYPE},
                         {&kPowerStateLogDescriptor, SOFTWARE_RESTART_MTYPE}}) {
    u32 r[6] = {};
    ASSERT_EQ(acc_read_log(r, d, 0), 1);
    EXPECT_EQ(r[3], u32(type));
  }
}

TEST_F(Messages, ReaderSendingToItsOwnFullPortDoesNotWaitForItself) {
  std::atomic<int> last{0}, done{0};
  int port = msg_get_hlp_port();
  msg_send(port, GAME_RULES_MTYPE, 1, 0);
  gos::gos_pid pid = gos::gos_create(
      [&] {
        msg_record m{};
        // Takes the one queued message, so the port is empty again and the loop fills it exactly;
        // the send after the loop meets a full port.
        msg_recv(port, &m);
        for (int i = 0; i < kPortCapacity; ++i) msg_send(port, GAME_RULES_MTYPE, 2, i);
        last = msg_send(port, GAME_RULES_MTYPE, 2, 100);
        done = 1;
      },
      "help");
  gos::gos_resume(pid);
  ASSERT_TRUE(controltest::wait_until([&] { return done == 1; })) << "the reader hung on its own port";
  EXPECT_EQ(last, -1);
  EXPECT_EQ(msg_count(port), kPortCapacity);
}

TEST_F(Messages, AnotherTaskWaitsForRoom) {
  int port = msg_get_hlp_port();
  for (int i = 0; i < kPortCapacity; ++i) ASSERT_EQ(msg_send(port, GAME_RULES_MTYPE, 2, i), 1);
  std::atomic<int> sent{0};
  gos::gos_pid pid = gos::gos_create([&] { sent = msg_send(port, GAME_RULES_MTYPE, 3, 0); }, "sender");
  gos::gos_resume(pid);
  // Gives the sender time to reach the full port; without the pause, sent could be 0 just because
  // the task had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent, 0) << "waits while the port is full";
  msg_record m{};
  msg_recv(port, &m);
  ASSERT_TRUE(controltest::wait_until([&] { return sent == 1; }));
}

TEST_F(Messages, SuspendedCallersStopBeforeCounting) {
  // Called before the task exists, so its msg_count cannot get through first.
  msg_suspend_callers();
  std::atomic<int> counted{0};
  gos::gos_pid pid = gos::gos_create(
      [&] {
        msg_count(msg_get_mmc_port());
        counted = 1;
      },
      "counter");
  gos::gos_resume(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(counted, 0);
}

}  // namespace
