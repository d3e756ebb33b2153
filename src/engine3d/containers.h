// The engine's two small containers and the scene reader's key hash. PtrList is a growable array of
// pointers (registries, scene lists, callback lists) that always keeps one spare slot; DynArray a
// growable array of elements that grows in steps of 16. Lookups are linear: the lists are short.
#pragma once

#include <algorithm>
#include <cstring>

#include "base/types.h"

namespace e3d {

class PtrList {
 public:
  PtrList() = default;
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;
  virtual ~PtrList();

  // n = 0 grows by capacity + 256; otherwise, when n is at least the capacity, by n.
  void Grow(i32 n);
  void EnsureCapacity(i32 n);
  void SetAt(i32 index, void* pointer);
  i32 Push(void* pointer);
  i32 Find(const void* pointer) const;
  i32 Remove(const void* pointer);
  i32 RemoveAt(i32 index);
  void Clear();

  i32 Count() const { return count_; }
  i32 Capacity() const { return capacity_; }
  void* At(i32 i) const { return i >= 0 && i < count_ ? items_[i] : nullptr; }
  template <class T>
  T* Get(i32 i) const {
    return static_cast<T*>(At(i));
  }

 private:
  i32 count_ = 0;
  void** items_ = nullptr;
  i32 capacity_ = 0;
};

template <class T>
class DynArray {
 public:
  DynArray() = default;
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;
  virtual ~DynArray() { delete[] data_; }

  // Element i, growing the storage to (i + 16) rounded down to a multiple of 16 when needed.
  T* At(i32 i) {
    if (i < 0) return nullptr;
    if (i >= capacity_) Reallocate((i + 16) / 16 * 16);
    size_ = std::max(size_, i + 1);
    return &data_[i];
  }
  void Reserve(i32 n) {
    if (n >= capacity_) Reallocate(n);
  }
  void Clear() {
    delete[] data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Character arrays: a copy of the string with its NUL.
  void Assign(const char* s)
    requires(sizeof(T) == 1)
  {
    const i32 n = i32(std::strlen(s)) + 1;
    if (n > capacity_) Reallocate(n);
    std::memcpy(data_, s, size_t(n));
    size_ = n;
  }

  T* Data() const { return data_; }
  i32 Size() const { return size_; }
  i32 Capacity() const { return capacity_; }

 private:
  void Reallocate(i32 n) {
    T* fresh = new T[size_t(n)]();
    std::copy_n(data_, std::min(size_, n), fresh);
    delete[] data_;
    data_ = fresh;
    capacity_ = n;
    size_ = std::min(size_, n);
  }

  T* data_ = nullptr;
  i32 size_ = 0;
  i32 capacity_ = 0;
};

// The product of the key's bytes (from 1, wrapping at 2^32) modulo the table size.
u32 HashString(const char* key, u32 table_size);

}  // namespace e3d
