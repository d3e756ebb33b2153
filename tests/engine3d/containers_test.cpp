// The pointer list's and the dynamic array's growth rules and the scene reader's key hash.
#include <gtest/gtest.h>

#include "engine3d/containers.h"

namespace {

using e3d::DynArray;
using e3d::PtrList;

// The lists only store and compare these values, so numbers made into pointers do, as long as
// nothing follows them.
void* p(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(PtrList, GrowsTo256ThenDoublesPlus256AndKeepsASpareSlot) {
  PtrList list;
  EXPECT_EQ(list.Capacity(), 0);
  list.Push(p(1));
  EXPECT_EQ(list.Capacity(), 256);
  for (uintptr_t i = 2; i <= 255; ++i) list.Push(p(i));
  EXPECT_EQ(list.Count(), 255);
  EXPECT_EQ(list.Capacity(), 256);
  list.Push(p(256));  // count 255 = capacity - 1: grows first
  // The old capacity doubled plus 256: 2 x 256 + 256 = 768.
  EXPECT_EQ(list.Capacity(), 768);
  EXPECT_EQ(list.At(255), p(256));
  // Index 256 is one past the last element but inside the capacity, and reads as null.
  EXPECT_EQ(list.At(256), nullptr);
}

TEST(PtrList, SetAtFarOutGrowsInStepsAndLeavesTheGapNull) {
  PtrList list;
  list.SetAt(1000, p(7));
  EXPECT_EQ(list.Capacity(), 1792) << "256, 768, 1792";
  EXPECT_EQ(list.Count(), 1001);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(list.At(i), nullptr) << i;
  EXPECT_EQ(list.At(1000), p(7));
}

TEST(PtrList, RemoveShiftsDownAndRefusesBadIndexes) {
  PtrList list;
  for (uintptr_t i = 1; i <= 4; ++i) list.Push(p(i));
  EXPECT_EQ(list.RemoveAt(-1), -1);
  EXPECT_EQ(list.RemoveAt(4), -1);
  EXPECT_EQ(list.Count(), 4);
  // The result is the index the pointer had, 1 here; a second try finds nothing and gives -1.
  EXPECT_EQ(list.Remove(p(2)), 1);
  EXPECT_EQ(list.Remove(p(2)), -1);
  EXPECT_EQ(list.At(1), p(3));
  EXPECT_EQ(list.Find(p(4)), 2);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(DynArray, GrowsInMultiplesOf16AndKeepsItsElements) {
  DynArray<int> a;
  *a.At(0) = 5;
  EXPECT_EQ(a.Capacity(), 16);
  EXPECT_EQ(a.Size(), 1);
  *a.At(20) = 9;
  // Touching index 20 makes the size 21, and the capacity goes up to the next multiple of 16,
  // which is 32.
  EXPECT_EQ(a.Capacity(), 32);
  EXPECT_EQ(a.Size(), 21);
  EXPECT_EQ(*a.At(0), 5);
  a.Reserve(100);
  // Reserve takes the number as given: 100 is not rounded up to 112.
  EXPECT_EQ(a.Capacity(), 100);
  EXPECT_EQ(*a.At(20), 9);
  DynArray<char> s;
  s.Assign("Camera Target");
  EXPECT_STREQ(s.Data(), "Camera Target");
  // 13 characters and the closing zero, which counts as an element.
  EXPECT_EQ(s.Size(), 14);
}

TEST(HashString, MultipliesTheBytes) {
  EXPECT_EQ(e3d::HashString("A", 502), 65u);
  EXPECT_EQ(e3d::HashString("AB", 502), 274u) << "65 x 66 = 4290 mod 502";
  EXPECT_EQ(e3d::HashString("\xff\xff\xff\xff\xff", 502), u32(0xffu * 0xff * 0xff * 0xff * 0xffu) % 502u)
      << "bytes are unsigned and the product wraps at 2^32";
}

}  // namespace
