/*
 * Exercises the tracked memory allocator, the choice of memory budget by driver name, and the
 * panic and debug text output. The memory fixture sends out-of-memory reports into a static list,
 * so a test can check both that an allocation failed and how often it was reported. Allocation and
 * release have to agree on the length, and the byte and block counters should return to zero once
 * everything is freed. The panic tests catch the text through frontend hooks or, with no hook set,
 * read it from the log.
 */
#include <cstring>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "gos_test_util.h"
#include "platform/frontend_services.h"
#include "platform/host_port.h"

namespace {

using namespace gostest;
using namespace gos;

class GosMemTest : public GosTest {
 protected:
  void SetUp() override {
    GosTest::SetUp();
    // The list is static and outlives each test, so reports from an earlier test are dropped here.
    g_nomem_kinds.clear();
    // The port is passed by address and stays in use after SetUp returns, so it needs static
    // storage.
    static const platform::HostPort kPort{.out_of_memory = &record_nomem};
    platform::set_host_port(&kPort);
  }
  // A static member has no fixture object to write to, which is why the list is static as well.
  static void record_nomem(int kind) { g_nomem_kinds.push_back(kind); }
  static inline std::vector<int> g_nomem_kinds;
};

TEST_F(GosMemTest, BlocksCarryTheHeaderAndLiveInGuestMemory) {
  void* p = gos_getmem(100);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(guest::is_guest_pointer(p));
  // The header lies directly in front of the returned pointer, so stepping back one gos_mem_header
  // reaches it.
  auto* h = static_cast<gos_mem_header*>(p) - 1;
  EXPECT_EQ(h->magic, 0xcafe0123u);
  EXPECT_EQ(h->length, 100u);
  std::memset(p, 0x5A, 100);
  // The counter holds the requested length only; the header is not counted.
  EXPECT_EQ(gos_mem_bytes_in_use(), 100u);
  EXPECT_EQ(gos_mem_blocks_in_use(), 1u);
  EXPECT_EQ(gos_freemem(p, 100), 1);
  EXPECT_EQ(gos_mem_bytes_in_use(), 0u);
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
}

TEST_F(GosMemTest, BudgetIsHitExactlyAndMissedByOneByte) {
  // A first request above the budget must fail by itself, and second is then unused.
  struct Case {
    const char* name;
    u32 budget, first, second;
    bool second_ok;
  };
  // 4000 + 96 = 4096 just fits, while 4000 + 97 = 4097 is refused. The last case asks for 4097 at
  // once, with nothing else in use.
  const Case cases[] = {
      {"lands exactly on the budget", 4096, 4000, 96, true},
      {"one byte over", 4096, 4000, 97, false},
      {"alone over the budget", 4096, 4097, 0, false},
  };
  for (const Case& c : cases) {
    g_nomem_kinds.clear();
    // Set while no block is live, since each case frees what it took, so the whole budget is
    // available to the first request.
    gos_set_memory_budget(c.budget);
    void* a = gos_getmem(c.first);
    if (c.first > c.budget) {
      EXPECT_EQ(a, nullptr) << c.name;
      EXPECT_EQ(g_nomem_kinds, std::vector<int>{1}) << c.name;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.name;
    void* b = gos_getmem(c.second);
    EXPECT_EQ(b != nullptr, c.second_ok) << c.name;
    // A refused request is reported exactly once, and a granted one not at all.
    EXPECT_EQ(g_nomem_kinds.size(), c.second_ok ? 0u : 1u) << c.name;
    if (b) gos_freemem(b, c.second);
    gos_freemem(a, c.first);
    EXPECT_EQ(gos_mem_bytes_in_use(), 0u) << c.name;
  }
}

TEST_F(GosMemTest, BadLengthsTakeTheOutOfMemoryReport) {
  // Zero, the first length with the top bit set, and the largest u32, where adding a header size
  // would wrap round to a small number.
  for (u32 length : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    g_nomem_kinds.clear();
    EXPECT_EQ(gos_getmem(length), nullptr) << length;
    EXPECT_EQ(g_nomem_kinds, std::vector<int>{1}) << length;
  }
  EXPECT_NE(log().find("SYSTEM/WIN32LIB/pcw_gos\nsys:Out of system memory\nAt line 2265"), std::string::npos)
      << log();
}

TEST_F(GosMemTest, TheBlockLimitHoldsWhateverTheBudget) {
  std::vector<void*> blocks;
  blocks.reserve(kMaxTrackedBlocks);
  for (u32 i = 0; i < kMaxTrackedBlocks; ++i) {
    // One-byte blocks keep the byte total small, so it is the number of blocks that stops the next
    // request, not the budget.
    void* p = gos_getmem(1);
    ASSERT_NE(p, nullptr) << "block " << i;
    blocks.push_back(p);
  }
  EXPECT_EQ(gos_getmem(1), nullptr) << "the 50,001st block";
  EXPECT_EQ(g_nomem_kinds, std::vector<int>{1});
  // Freeing a single block from the middle must make room for exactly one more.
  EXPECT_EQ(gos_freemem(blocks[123], 1), 1);
  void* again = gos_getmem(1);
  EXPECT_NE(again, nullptr);
  // The new block takes the freed one's place in the list, so the loop below frees each live block
  // once and no stale pointer.
  blocks[123] = again;
  for (void* p : blocks) ASSERT_EQ(gos_freemem(p, 1), 1);
  EXPECT_EQ(gos_mem_bytes_in_use(), 0u);
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
}

TEST_F(GosMemTest, FreememRefusesWrongLengthsStaleAndForeignPointers) {
  void* p = gos_getmem(64);
  void* q = gos_getmem(64);
  int on_stack = 0;
  auto normal_heap = std::make_unique<char[]>(64);
  // Comes from the guest heap directly, so the address range looks right but the allocator has no
  // record of it.
  void* raw_guest = guest::heap_alloc(64);
  struct Case {
    const char* name;
    void* pointer;
    u32 length;
  };
  // The interior pointer is paired with 56, the bytes left after skipping 8 of 64, so a length
  // that looks plausible must not help it.
  const Case cases[] = {
      {"wrong length", p, 63},
      {"null", nullptr, 64},
      {"stack", &on_stack, 4},
      {"normal heap", normal_heap.get(), 64},
      {"guest heap but never tracked", raw_guest, 64},
      {"interior pointer", static_cast<char*>(p) + 8, 56},
      {"unmapped", reinterpret_cast<void*>(0x2000), 4},
  };
  // Each pointer has to be looked up among the tracked blocks before its header is read; reading
  // in front of an address such as 0x2000 could fault.
  for (const Case& c : cases) EXPECT_EQ(gos_freemem(c.pointer, c.length), -1) << c.name;
  EXPECT_EQ(gos_mem_blocks_in_use(), 2u) << "a refused free changed the counters";
  EXPECT_EQ(gos_freemem(p, 64), 1) << "the wrong-length attempt must leave the block live";

  // The header of a freed block may still read {magic, length}; a second free must not pass.
  EXPECT_EQ(gos_freemem(p, 64), -1) << "double free";
  EXPECT_NE(log().find("is not a live GOS memory block"), std::string::npos);
  void* r = gos_getmem(64);  // may well reuse p's place
  // If r did take p's place, both frees must still succeed, since r is a new live block with its
  // own record.
  EXPECT_EQ(gos_freemem(q, 64), 1);
  EXPECT_EQ(gos_freemem(r, 64), 1);
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
  // This block was never tracked, so it goes back through the guest heap's own call.
  guest::heap_free(raw_guest);
}

TEST_F(GosMemTest, ShutDownFreesLeakedBlocks) {
  // Taken before the leak, to show that the memory itself is returned and not just the counters
  // reset.
  size_t heap_before = guest::heap_bytes_in_use();
  for (int i = 0; i < 10; ++i) gos_getmem(1000);
  EXPECT_EQ(gos_mem_bytes_in_use(), 10000u);
  gos_free_all_memory();
  EXPECT_EQ(gos_mem_bytes_in_use(), 0u);
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
  // The ten blocks hold 10,000 bytes, so staying within 1000 of the old figure proves that nearly
  // all went back, with some slack for bookkeeping.
  EXPECT_LT(guest::heap_bytes_in_use(), heap_before + 1000) << "leaked blocks went back to the heap";
  EXPECT_EQ(log().find("memory blocks were still in use"), std::string::npos)
      << "a game's memory left at power-off is no news on the console: " << log();

  // With the debug detail on, the count is told.
  base::set_debug_detail(true);
  for (int i = 0; i < 10; ++i) gos_getmem(1000);
  gos_free_all_memory();
  // The setting is global, so it is switched off again before other tests run.
  base::set_debug_detail(false);
  EXPECT_NE(log().find("10 memory blocks were still in use"), std::string::npos) << log();
}

TEST_F(GosMemTest, ConcurrentAllocationKeepsTheCounters) {
  std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t)
    start([&] {
      // Each task frees only its own blocks, with sizes from 16 to 515, so the shared state under
      // test is the allocator's bookkeeping.
      std::vector<void*> mine;
      for (int i = 0; i < 500; ++i) mine.push_back(gos_getmem(u32(16 + i)));
      for (int i = 0; i < 500; ++i) gos_freemem(mine[size_t(i)], u32(16 + i));
      ++done;
    });
  // The tasks hold a reference to the local counter, so the test has to wait for all four before
  // it returns.
  ASSERT_TRUE(eventually([&] { return done.load() == 4; }));
  EXPECT_EQ(gos_mem_bytes_in_use(), 0u);
  EXPECT_EQ(gos_mem_blocks_in_use(), 0u);
}

TEST(GosBudget, ByDriverName) {
  struct Case {
    const char* driver;
    u32 budget;
    bool port_driver;
  };
  // The match is on a part of the name and is case-sensitive: "MYOPENGL2" gets the large budget
  // and "opengl" the small one. QVB takes precedence, so "OPENGLQVB" is small although it contains
  // OPENGL. The port-driver flag is true exactly where the budget is small.
  const Case cases[] = {
      {"OPENGLQVB", kBudgetSmall, true}, {"OPENGL", kBudgetLarge, false},   {"MYOPENGL2", kBudgetLarge, false},
      {"XSOFTWAREX", kBudgetLarge, false}, {"QVB1LC", kBudgetSmall, true}, {"opengl", kBudgetSmall, true},
      {"", kBudgetSmall, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool port = !c.port_driver;
    EXPECT_EQ(gos_budget_for_driver(c.driver, &port), c.budget) << c.driver;
    EXPECT_EQ(port, c.port_driver) << c.driver;
  }
}

// ---- Panic and debug output ----

class GosPanicTest : public GosTest {};

TEST_F(GosPanicTest, HookGetsTitleAndTextAndTheMainWindowIsAskedToClose) {
  std::vector<int> events;
  std::string title, text;
  frontend::set_frontend_port({.post_event =
                                   [&](int code, uintptr_t) {
                                     events.push_back(code);
                                     return true;
                                   },
                               .show_panic =
                                   [&](const std::string& t, const std::string& x) {
                                     title = t;
                                     text = x;
                                   }});
  gos_panic(10, "Control/Flt/flt\nSomething failed");
  EXPECT_EQ(title, "GOS Panic");
  // The line number is added to the caller's text as a last line of its own.
  EXPECT_EQ(text, "Control/Flt/flt\nSomething failed\nAt line 10");
  EXPECT_EQ(events, std::vector<int>{frontend::kEventClose});

  std::string long_text(1000, 'y');
  gos_panic(7, long_text.c_str());
  // The 255 characters leave one byte for the terminator. The message alone fills the buffer, so
  // the "At line" ending is lost.
  EXPECT_EQ(text.size(), 255u) << "the text is cut to the 256-byte buffer";
  // The hooks refer to this test's local variables, so they are taken out before those go.
  frontend::set_frontend_port({});
}

TEST_F(GosPanicTest, WithoutAHookThePanicIsLoggedAndReturns) {
  gos_panic(3, "mod\nmessage");
  EXPECT_NE(log().find("GOS Panic: mod\nmessage\nAt line 3"), std::string::npos) << log();
}

TEST_F(GosPanicTest, OutOfMemoryTexts) {
  std::vector<std::string> texts;
  frontend::set_frontend_port({.show_panic = [&](const std::string&, const std::string& x) { texts.push_back(x); }});
  // 1 to 3 each have their own text; 9 stands for any unknown kind and must get the fallback
  // message.
  for (int kind : {1, 2, 3, 9}) gos_nomem(kind);
  const std::string m = "SYSTEM/WIN32LIB/pcw_gos\n";
  EXPECT_EQ(texts, (std::vector<std::string>{m + "sys:Out of system memory\nAt line 2265",
                                             m + "sys:Out of video memory for bottom screen.\nAt line 2269",
                                             m + "sys:Out of video memory for top screen.\nAt line 2273",
                                             m + "sys:Unknown out of memory condition.\nAt line 2277"}));
}

TEST_F(GosPanicTest, DebugLinesCarryTheTaskName) {
  // The test's own thread is not a GOS task, so the line gets the "Non-GOS" prefix in place of a
  // task name.
  uprintf("value %d", 42);
  EXPECT_EQ(log(), "Non-GOS:value 42");
  // The checks compare the whole log, so it is emptied before each new line.
  clear_log();
  std::atomic<bool> done{false};
  start(
      [&] {
        uprintf("from %s", "task");
        // Set after the print, so once the wait ends the line is already in the log.
        done = true;
      },
      "printer");
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(log(), "printer:from task");
  clear_log();
  uprint_text(std::string(600, 'z'));
  EXPECT_EQ(log().size(), 511u) << "the line is cut to the 512-byte buffer";
}

}  // namespace
