// Reads a harness's input as bytes and little-endian words; past its end everything reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/types.h"

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  u8 byte() { return at_ < size_ ? data_[at_++] : 0; }
  u32 word() {
    u32 w = 0;
    for (int i = 0; i < 4; ++i) w |= u32(byte()) << (8 * i);
    return w;
  }
  bool empty() const { return at_ >= size_; }
  // What has not been read yet.
  std::basic_string_view<uint8_t> rest() const { return {data_ + at_, size_ - at_}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A word the game might pass, drawn by a mode byte: a pointer into the harness's region of
// `region_size` bytes at `region` (anywhere, or near its end), a small number, or any word outside
// the guest heap (there a count would only measure how long the host takes to fill a gigabyte, and
// a pointer would reach other inputs' memory; region pointers stand for the heap).
inline u32 guest_word(FuzzInput& in, u32 region, u32 region_size) {
  switch (in.byte() % 4) {
    case 0: return region + (u32(in.byte()) | u32(in.byte()) << 8) % region_size;
    case 1: return u32(in.byte());
    case 2: return region + region_size - 1 - in.byte() % 16;
    default: {
      u32 w = in.word();
      return w >= 0x00100000 && w < 0x80000000 ? w % region_size : w;
    }
  }
}
