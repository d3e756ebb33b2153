/*
 * Exercises the guest heap and the conversion between host and guest addresses through their
 * return values, their faults and the heap's own counts. The heap is state shared by the whole
 * process: two tests compare its counts with zero and so need earlier tests to have freed their
 * blocks, while others take the counts first and compare with those. The heap is driven by plain
 * requests, refused frees, several threads and stray game stores.
 */
#include "base/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(GuestHeap, BlocksAreGuestAddressableAlignedAndDistinct) {
  std::set<void*> seen;
  // 3u << 20 is 3,145,728 bytes. The blocks stay live through the loop, so an address already in
  // `seen` means a live block was handed out twice.
  for (size_t size : {1u, 15u, 16u, 17u, 500u, 513u, 4096u, 70000u, 3u << 20}) {
    void* p = guest::heap_alloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_GE(guest::heap_block_size(p), size);
    EXPECT_TRUE(guest::is_guest_pointer(p));
    u32 g = guest::to_guest(p);
    EXPECT_EQ(guest::host_ptr(g), p);
    EXPECT_TRUE(seen.insert(p).second);
    std::memset(p, 0xAB, size);
  }
  EXPECT_EQ(guest::heap_blocks_in_use(), seen.size());
  for (void* p : seen) EXPECT_TRUE(guest::heap_free(p));
  EXPECT_EQ(guest::heap_bytes_in_use(), 0u);
  EXPECT_EQ(guest::heap_blocks_in_use(), 0u);
}

TEST(GuestHeap, RefusesForeignStaleAndDoubleFrees) {
  int on_stack = 0;
  std::vector<int> normal_heap(4);
  const size_t blocks_before = guest::heap_blocks_in_use();
  void* p = guest::heap_alloc(64);
  EXPECT_FALSE(guest::heap_free(nullptr));
  EXPECT_FALSE(guest::heap_free(&on_stack));
  EXPECT_FALSE(guest::heap_free(normal_heap.data()));
  // p + 16 is aligned like the start of a block, so alignment alone cannot be the ground for
  // refusing it.
  EXPECT_FALSE(guest::heap_free(static_cast<char*>(p) + 16)) << "interior pointer";
  EXPECT_EQ(guest::heap_blocks_in_use(), blocks_before + 1) << "a refused free frees nothing";
  EXPECT_TRUE(guest::heap_free(p));
  EXPECT_FALSE(guest::heap_free(p)) << "second free of the same block";
  EXPECT_FALSE(guest::heap_owns(p));
  EXPECT_EQ(guest::heap_blocks_in_use(), blocks_before);
}

TEST(GuestHeap, CallocZeroesReusedBlocks) {
  for (size_t size : {100u, 300000u}) {
    auto* p = static_cast<u8*>(guest::heap_alloc(size));
    // Leaves non-zero bytes behind in case the next request gets the same memory; whether it does
    // is not checked.
    std::memset(p, 0xFF, size);
    guest::heap_free(p);
    auto* q = static_cast<u8*>(guest::heap_calloc(size));
    ASSERT_NE(q, nullptr);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << "size " << size << " byte " << i;
    guest::heap_free(q);
  }
}

TEST(GuestHeap, ConcurrentAllocFreeKeepsAccounts) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      std::vector<void*> mine;
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 16 to 2015: i = 60 in thread 3 gives 16 + 2223 % 2000 = 239. A thread
        // frees 667 of its 2000 blocks at once and the other 1333 at its end.
        mine.push_back(guest::heap_alloc(16 + (i * 37 + t) % 2000));
        if (i % 3 == 0) {
          guest::heap_free(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) guest::heap_free(p);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(guest::heap_bytes_in_use(), 0u);
  EXPECT_EQ(guest::heap_blocks_in_use(), 0u);
}

// The game may store anything anywhere in guest memory, the bytes around and between the heap's
// blocks too (a stale pointer, an off-by-one, a stack run below its block): the host's later
// allocations and frees must neither crash nor hand out a block twice.
TEST(GuestHeap, GameStoresAroundAndBetweenBlocksNeverCrashIt) {
  const size_t sizes[] = {1, 40, 200, 1000, 5000, 70000, 300000};
  struct Garbage {
    const char* name;
    u32 word;  // stored over the 16 bytes before each block and, where the game may, over freed ones
  } rows[] = {{"ones", 0xFFFFFFFFu}, {"zeros", 0}, {"an unmapped address", 0x00001000u},
              {"a misaligned address", 0x40000004u}, {"a heap-looking address", 0x40000010u}};
  const size_t in_use_before = guest::heap_bytes_in_use();
  for (const Garbage& g : rows) {
    SCOPED_TRACE(g.name);
    std::vector<u8*> live, freed;
    for (int round = 0; round < 4; ++round) {
      for (size_t size : sizes) live.push_back(static_cast<u8*>(guest::heap_alloc(size)));
    }
    // The number of sizes is odd, so even indexes meet other sizes in the next round: of the four
    // blocks of a size, two are freed and two stay live. The null keeps the slot, as the size is
    // later found from the index.
    for (size_t i = 0; i < live.size(); i += 2) {
      ASSERT_TRUE(guest::heap_free(live[i]));
      freed.push_back(live[i]);
      live[i] = nullptr;
    }
    // The game's stores: the words before every block, and every word of the freed ones it can reach.
    auto game_store = [](u32 address, u32 value) {
      // A fault here is an accepted outcome: the address may be one the game cannot write.
      try {
        guest::store<u32>(address, value);
      } catch (const guest::GuestFault&) {
      }
    };
    for (u8* p : live) {
      if (!p) continue;
      for (u32 w = 1; w <= 4; ++w) game_store(guest::to_guest(p) - 4 * w, g.word);
    }
    for (u8* p : freed) {
      for (u32 w = 1; w <= 4; ++w) game_store(guest::to_guest(p) - 4 * w, g.word);
      for (u32 w = 0; w < 16; ++w) game_store(guest::to_guest(p) + 4 * w, g.word);
    }
    // Every block handed out from now on is distinct from every live one and can be written whole.
    std::set<std::pair<uintptr_t, uintptr_t>> ranges;
    // `ranges` holds half-open spans sorted by start. The first span starting at or after `a` must
    // start no earlier than a + size, and the one before it must end by `a`. With [0x100, 0x200)
    // live, a block at 0x180 has no next span, but the previous one ends at 0x200 and fails it.
    auto take = [&](u8* p, size_t size) {
      ASSERT_NE(p, nullptr);
      uintptr_t a = reinterpret_cast<uintptr_t>(p);
      auto next = ranges.lower_bound({a, 0});
      ASSERT_TRUE(next == ranges.end() || next->first >= a + size) << "overlaps a live block";
      ASSERT_TRUE(next == ranges.begin() || std::prev(next)->second <= a) << "overlaps a live block";
      ranges.insert({a, a + size});
    };
    for (size_t i = 0; i < live.size(); ++i) {
      if (live[i]) take(live[i], sizes[i % std::size(sizes)]);
    }
    std::vector<u8*> fresh;
    // Two blocks of a size were freed and three are asked for, so reusing those two cannot serve
    // the requests.
    for (int round = 0; round < 3; ++round) {
      for (size_t size : sizes) {
        auto* p = static_cast<u8*>(guest::heap_alloc(size));
        take(p, size);
        std::memset(p, 0x5A, size);
        fresh.push_back(p);
      }
    }
    for (u8* p : live) {
      if (p) EXPECT_TRUE(guest::heap_free(p));
    }
    for (u8* p : fresh) EXPECT_TRUE(guest::heap_free(p));
    // Must follow the frees of `fresh`: a fresh block may have reused one of these addresses,
    // which would then be live again.
    for (u8* p : freed) EXPECT_FALSE(guest::heap_free(p)) << "a block freed before the stores is not live";
    EXPECT_EQ(guest::heap_bytes_in_use(), in_use_before);
  }
}

TEST(GuestPointers, HostMemoryOutsideTheGuestSpaceIsRefused) {
  int local = 0;
  EXPECT_FALSE(guest::is_guest_pointer(&local));
  EXPECT_THROW(guest::to_guest(&local), guest::GuestFault);
  EXPECT_EQ(guest::to_guest(nullptr), 0u);
  EXPECT_THROW(guest::checked_host_ptr(0x1000, 4), guest::GuestFault);
  // 0xFFFFFFFC + 8 is 0x100000004, which is 4 in 32 bits; an end computed that way would look
  // lower than the start.
  EXPECT_FALSE(guest::is_mapped(0xFFFFFFFC, 8)) << "range wrapping past 4 GiB";
}

TEST(GuestPointers, ReadStringStopsAtUnmappedMemory) {
  auto* p = static_cast<char*>(guest::heap_alloc(32));
  std::strcpy(p, "hello");
  EXPECT_EQ(guest::read_string(guest::to_guest(p)), "hello");
  EXPECT_EQ(guest::read_string(guest::to_guest(p), 3), "hel");
  EXPECT_THROW(guest::read_string(0x1000), guest::GuestFault);
  guest::heap_free(p);
}

}  // namespace
