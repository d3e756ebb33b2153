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
