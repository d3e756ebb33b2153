// A harness's input as the resource module's only media file "zv5.ovx": copied into guest memory
// (the loaders keep pointers into the file image) and served with no primary or market image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/guest_memory.h"
#include "ovx/res/res_services.h"

class OvxFileInput {
 public:
  OvxFileInput(const uint8_t* data, size_t size) : size_(size) {
    copy_ = static_cast<u8*>(guest::heap_alloc(size ? size : 1));
    if (copy_ && size) std::memcpy(copy_, data, size);
    current_ = this;
  }
  ~OvxFileInput() {
    current_ = nullptr;
    guest::heap_free(copy_);
  }
  OvxFileInput(const OvxFileInput&) = delete;
  OvxFileInput& operator=(const OvxFileInput&) = delete;

  bool ok() const { return copy_ != nullptr; }
  // The platform's services with the input as the media file; for res_set_services after res_init.
  static ovx::ResServices services() {
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64*) -> const u8* { return nullptr; };
    return s;
  }

 private:
  static const u8* serve(const char* name, u64* readable) {
    if (!current_ || std::strcmp(name, "zv5.ovx") != 0) return nullptr;
    *readable = current_->size_;
    return current_->copy_;
  }

  static inline OvxFileInput* current_ = nullptr;
  u8* copy_ = nullptr;
  u64 size_ = 0;
};
