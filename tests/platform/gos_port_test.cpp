/*
 * Drives message ports and buffer pools through their calls and checks results, waiting and
 * wake-up. A port acts as a bounded queue of u32 messages: a sender waits while it is full, a
 * receiver while it is empty, and deleting it ends both waits with a failure value. A pool limits
 * how many buffers may be out at once, so a taker waits until one is freed. To show a wait, a test
 * runs the call on a task, sleeps briefly, checks that the result variable is untouched, then
 * makes the call that should release it.
 */
#include <set>
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "gos_test_util.h"

namespace {

using namespace gostest;
using namespace gos;

class GosPortTest : public GosTest {};

// Receive returns its message as a u32, so its failure value is the bit pattern of -1.
constexpr u32 kFailed = 0xFFFFFFFFu;

TEST_F(GosPortTest, BadIdsAndLimits) {
  EXPECT_EQ(gos_pcreate(-1), -1);
  EXPECT_EQ(gos_pcreate(1001), -1);
  // -1 and 20 lie just outside the rows 0 to 19, while 3 is a valid row with no port in it. A
  // receive on any of them must fail at once, since no sender could ever wake it.
  for (int id : {-1, 20, 3}) {  // 3 was never created
    EXPECT_EQ(gos_psend(id, 1), -1) << id;
    EXPECT_EQ(gos_preceive(id), kFailed) << id;
    EXPECT_EQ(gos_ppeek(id), 0u) << id;
    EXPECT_EQ(gos_pcount(id), -1) << id;
    EXPECT_EQ(gos_pdelete(id, nullptr), -1) << id;
  }
  // The first port gets the largest capacity accepted, 1000. Ids counting up from 0 also show that
  // the two refused creates above used no row.
  for (int i = 0; i < kMaxPorts; ++i) EXPECT_EQ(gos_pcreate(i == 0 ? 1000 : 1), i);
  EXPECT_EQ(gos_pcreate(1), -1) << "the 21st port";
  EXPECT_EQ(gos_pdelete(7, nullptr), 1);
  EXPECT_EQ(gos_pcreate(2), 7) << "a deleted row is free again";
}

TEST_F(GosPortTest, FullPortMakesTheSenderWaitAndKeepsOrder) {
  int port = gos_pcreate(3);
  for (u32 m : {10u, 11u, 12u}) ASSERT_EQ(gos_psend(port, m), 1);
  std::atomic<int> fourth{0};
  start([&] { fourth = gos_psend(port, 13); });
  // Time for the sender to reach its wait. If the task starts late, fourth is still 0, so slowness
  // alone cannot fail the next check.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fourth.load(), 0) << "a send to a full port did not wait";
  EXPECT_EQ(gos_pcount(port), 3);
  EXPECT_EQ(gos_preceive(port), 10u);
  EXPECT_TRUE(eventually([&] { return fourth.load() == 1; }));
  // 13 could enter only after 10 had left, so it has to come out behind 11 and 12.
  for (u32 m : {11u, 12u, 13u}) EXPECT_EQ(gos_preceive(port), m);
  EXPECT_EQ(gos_pcount(port), 0);
}

TEST_F(GosPortTest, ReceiveBlocksUntilASend) {
  int port = gos_pcreate(5);
  std::atomic<u32> got{0};
  start([&] { got = gos_preceive(port); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(got.load(), 0u);
  gos_psend(port, 0x1234);
  EXPECT_TRUE(eventually([&] { return got.load() == 0x1234; }));
}

TEST_F(GosPortTest, PeekLeavesTheMessageAndTheLock) {
  int port = gos_pcreate(4);
  EXPECT_EQ(gos_ppeek(port), 0u);
  gos_psend(port, 77);
  gos_psend(port, 78);
  EXPECT_EQ(gos_ppeek(port), 77u);
  EXPECT_EQ(gos_ppeek(port), 77u);
  EXPECT_EQ(gos_pcount(port), 2);
  // Another thread must still get through the port after a peek.
  std::atomic<int> sent{0};
  // Two messages in a port of four leave room, so a full port cannot be what holds this send up.
  std::thread other([&] { sent = gos_psend(port, 79); });
  other.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(gos_preceive(port), 77u);
}

// The dispose callback is a plain function that receives just the message, so it has to record
// into a global.
std::vector<u32> g_disposed;
void record_dispose(u32 message) { g_disposed.push_back(message); }

TEST_F(GosPortTest, DeleteDisposesQueuedMessagesOldestFirst) {
  g_disposed.clear();
  int port = gos_pcreate(8);
  for (u32 m = 1; m <= 5; ++m) gos_psend(port, m);
  gos_preceive(port);  // the ring has wrapped past its start: order must still hold
  // Messages 2 to 5 are still queued, so these four fill the capacity of 8 exactly. One more send
  // would block the test's own thread.
  for (u32 m = 6; m <= 9; ++m) gos_psend(port, m);
  EXPECT_EQ(gos_pdelete(port, &record_dispose), 1);
  EXPECT_EQ(g_disposed, (std::vector<u32>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(gos_pcount(port), -1);
  EXPECT_EQ(gos_pdelete(port, &record_dispose), -1);
}

TEST_F(GosPortTest, DeleteWakesBlockedReceiversAndSenders) {
  int empty = gos_pcreate(2);
  int full = gos_pcreate(1);
  int zero = gos_pcreate(0);  // never has room
  gos_psend(full, 5);
  std::atomic<u32> received[2] = {0, 0};
  std::atomic<int> sent_full{0}, sent_zero{0};
  // Two receivers wait on the same port, so the delete must wake every waiter and not just the
  // first.
  start([&] { received[0] = gos_preceive(empty); });
  start([&] { received[1] = gos_preceive(empty); });
  start([&] { sent_full = gos_psend(full, 6); });
  start([&] { sent_zero = gos_psend(zero, 7); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent_zero.load(), 0) << "a send to a capacity-0 port must wait, not succeed";
  EXPECT_EQ(gos_pdelete(empty, nullptr), 1);
  EXPECT_EQ(gos_pdelete(full, nullptr), 1);
  EXPECT_EQ(gos_pdelete(zero, nullptr), 1);
  for (auto& r : received) EXPECT_TRUE(eventually([&] { return r.load() == kFailed; }));
  EXPECT_TRUE(eventually([&] { return sent_full.load() == -1; }));
  EXPECT_TRUE(eventually([&] { return sent_zero.load() == -1; }));
}

TEST_F(GosPortTest, EveryMessageReachesExactlyOneReceiver) {
  int port = gos_pcreate(3);
  constexpr int kSenders = 3, kPer = 400, kReceivers = 3;
  std::mutex m;
  // A multiset keeps repeated values, which a set would hide; comparing the two sizes at the end
  // exposes them.
  std::multiset<u32> got;
  std::atomic<int> count{0};
  for (int r = 0; r < kReceivers; ++r)
    start([&] {
      for (;;) {
        u32 msg = gos_preceive(port);
        if (msg == kFailed) return;
        std::lock_guard lock(m);
        got.insert(msg);
        ++count;
      }
    });
  for (int s = 0; s < kSenders; ++s)
    start([&, s] {
      // With i below 400 the senders use 0 to 399, 10000 to 10399 and 20000 to 20399. The ranges
      // do not overlap, so an equal pair can only be one message delivered twice.
      for (int i = 0; i < kPer; ++i) gos_psend(port, u32(s * 10000 + i));
    });
  // All 1200 messages must be counted first. Together with the check for repeats this also proves
  // that none was lost.
  ASSERT_TRUE(eventually([&] { return count.load() == kSenders * kPer; }));
  std::lock_guard lock(m);
  stop_tasks();
  std::set<u32> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size()) << "a message was delivered twice";
}

// ---- Pools ----

TEST_F(GosPortTest, PoolLimits) {
  struct Case {
    const char* name;
    int size, count;
  };
  const Case bad[] = {{"size 1025", 1025, 1}, {"count 501", 16, 501}, {"count 0", 16, 0}, {"negative size", -1, 1}};
  for (const Case& c : bad) EXPECT_EQ(gos_mkpool(c.size, c.count), -1) << c.name;
  // Size 1024 and count 500 are the largest values accepted, one below the refused cases above.
  for (int i = 0; i < kMaxPools; ++i) EXPECT_EQ(gos_mkpool(1024, 500), i);
  EXPECT_EQ(gos_mkpool(8, 1), -1) << "the 21st pool";
  EXPECT_EQ(gos_getbuf(-1), nullptr);
  EXPECT_EQ(gos_getbuf(20), nullptr);
}

TEST_F(GosPortTest, ExhaustedPoolMakesTheTakerWait) {
  int pool = gos_mkpool(100, 2);
  void* a = gos_getbuf(pool);
  void* b = gos_getbuf(pool);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(guest::is_guest_pointer(a)) << "pool buffers are handed to the game";
  EXPECT_EQ(*(static_cast<u32*>(a) - 1), u32(pool)) << "the pool id sits in the word before the buffer";
  // Writes all 100 requested bytes. The free further down must still succeed, so the whole size is
  // usable without harming the id word.
  std::memset(a, 0xEE, 100);
  std::atomic<void*> third{nullptr};
  start([&] { third = gos_getbuf(pool); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(third.load(), nullptr) << "a third buffer from a pool of two";
  EXPECT_EQ(gos_freebuf(a), 1);
  EXPECT_TRUE(eventually([&] { return third.load() != nullptr; }));
  EXPECT_EQ(gos_freebuf(b), 1);
  EXPECT_EQ(gos_freebuf(third.load()), 1);
  // All three buffers are back, and no block may remain counted as in use.
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
}

// A pool whose memory runs out gives null, and its count comes back: after the memory is there
// again every buffer of the pool can still be had.
TEST_F(GosPortTest, FailedGetbufKeepsThePoolCount) {
  int pool = gos_mkpool(512, 3);
  // A buffer costs 512 bytes plus the 4-byte id word, 516 in all. The 10 spare bytes are far too
  // few for a second one.
  gos_set_memory_budget(516 + 10);
  void* first = gos_getbuf(pool);
  ASSERT_NE(first, nullptr);
  // Two of the pool's three counts are left here. If a failed take kept its count, the third round
  // would find none and wait instead of returning null.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gos_getbuf(pool), nullptr) << "no memory left for a second buffer";
  gos_set_memory_budget(kBudgetSmall);
  std::atomic<int> got{0};
  start([&] {
    for (int i = 0; i < 2; ++i)
      if (gos_getbuf(pool)) ++got;
  });
  EXPECT_TRUE(eventually([&] { return got.load() == 2; })) << "failed takes used up the pool's count";
}

TEST_F(GosPortTest, FreebufRefusesWhatIsNotALiveBuffer) {
  int pool = gos_mkpool(32, 2);
  void* buf = gos_getbuf(pool);
  int on_stack[4] = {0, 0, 0, 0};
  void* tracked = gos_getmem(64);
  auto normal_heap = std::make_unique<int[]>(8);
  struct Case {
    const char* name;
    void* pointer;
  };
  // Each pointer has to be refused without being trusted: 0x1000 cannot be read at all, and the
  // word before on_stack[1] is 0, which looks like a valid pool id.
  const Case cases[] = {
      {"null", nullptr},
      {"stack", &on_stack[1]},
      {"normal heap", normal_heap.get()},
      {"tracked block that is no buffer", tracked},
      {"interior of a buffer", static_cast<u8*>(buf) + 8},
      {"unmapped low address", reinterpret_cast<void*>(0x1000)},
  };
  for (const Case& c : cases) EXPECT_EQ(gos_freebuf(c.pointer), -1) << c.name;
  EXPECT_EQ(gos_freebuf(buf), 1);
  EXPECT_EQ(gos_freebuf(buf), -1) << "freed twice";
  EXPECT_EQ(gos_freemem(tracked, 64), 1);
}

}  // namespace
