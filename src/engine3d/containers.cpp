/*
 * Storage handling for the pointer list, and the key hash. Pushing and setting both go through
 * Grow, which nulls the new slots, so a gap left by SetAt reads as null.
 */
#include "engine3d/containers.h"

#include <cstdlib>
#include <new>

namespace e3d {

PtrList::~PtrList() { std::free(items_); }

void PtrList::Grow(i32 n) {
  if (n == 0) n = capacity_ + 256;
  if (n < capacity_) return;
  // With n = 0 the capacity doubles and gains 256: 0, 256, 768, 1792. A failed realloc leaves the
  // old array in place, so the list is still whole when this throws.
  const i32 fresh = capacity_ + n;
  void** items = static_cast<void**>(std::realloc(items_, sizeof(void*) * size_t(fresh)));
  if (!items) throw std::bad_alloc();
  items_ = items;
  std::fill(items_ + count_, items_ + fresh, nullptr);
  capacity_ = fresh;
}

void PtrList::EnsureCapacity(i32 n) {
  while (capacity_ < n) Grow(0);
}

void PtrList::SetAt(i32 index, void* pointer) {
  if (index < 0) return;
  EnsureCapacity(index + 1);
  items_[index] = pointer;
  count_ = std::max(count_, index + 1);
}

i32 PtrList::Push(void* pointer) {
  if (count_ >= capacity_ - 1) Grow(0);
  items_[count_] = pointer;
  return count_++;
}

i32 PtrList::Find(const void* pointer) const {
  for (i32 i = 0; i < count_; ++i)
    if (items_[i] == pointer) return i;
  return -1;
}

i32 PtrList::Remove(const void* pointer) {
  const i32 i = Find(pointer);
  return i < 0 ? -1 : RemoveAt(i);
}

i32 PtrList::RemoveAt(i32 index) {
  if (index < 0 || index >= count_) return -1;
  // Closes the gap and keeps the order; later entries move down by one index.
  std::copy(items_ + index + 1, items_ + count_, items_ + index);
  items_[--count_] = nullptr;
  return index;
}

void PtrList::Clear() {
  std::free(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

u32 HashString(const char* key, u32 table_size) {
  // "ab" gives 97 * 98 = 9506, which in a table of 256 is 34. The order of the bytes does not
  // matter, so "ba" lands there too.
  u32 h = 1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h *= *p;
  return table_size ? h % table_size : 0;
}

}  // namespace e3d
