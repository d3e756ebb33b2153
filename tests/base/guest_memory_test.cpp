#include "base/guest_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(GuestHeap, BlocksAreGuestAddressableAlignedAndDistinct) {
  std::set<void*> seen;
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
  for (void* p : seen) EXPECT_TRUE(guest::heap_free(p));
  EXPECT_EQ(guest::heap_bytes_in_use(), 0u);
}

TEST(GuestHeap, RefusesForeignStaleAndDoubleFrees) {
  int on_stack = 0;
  std::vector<int> normal_heap(4);
  void* p = guest::heap_alloc(64);
  EXPECT_FALSE(guest::heap_free(nullptr));
  EXPECT_FALSE(guest::heap_free(&on_stack));
  EXPECT_FALSE(guest::heap_free(normal_heap.data()));
  EXPECT_FALSE(guest::heap_free(static_cast<char*>(p) + 16)) << "interior pointer";
  EXPECT_TRUE(guest::heap_free(p));
  EXPECT_FALSE(guest::heap_free(p)) << "second free of the same block";
  EXPECT_FALSE(guest::heap_owns(p));
}

TEST(GuestHeap, CallocZeroesReusedBlocks) {
  for (size_t size : {100u, 300000u}) {
    auto* p = static_cast<u8*>(guest::heap_alloc(size));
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
}

TEST(GuestPointers, HostMemoryOutsideTheGuestSpaceIsRefused) {
  int local = 0;
  EXPECT_FALSE(guest::is_guest_pointer(&local));
  EXPECT_THROW(guest::to_guest(&local), guest::GuestFault);
  EXPECT_EQ(guest::to_guest(nullptr), 0u);
  EXPECT_THROW(guest::checked_host_ptr(0x1000, 4), guest::GuestFault);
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
