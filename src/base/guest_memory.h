// The guest address space: everything game code can address lives in the host's low 4 GiB, and in
// the normal case at the same numeric address. A table of 1 MiB granules says which guest addresses
// are backed and where; the guest heap holds every buffer the host hands to the game.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/types.h"

namespace guest {

constexpr u32 kGranuleShift = 20;  // 1 MiB
constexpr u32 kGranuleSize = 1u << kGranuleShift;
constexpr u32 kGranuleMask = kGranuleSize - 1;
constexpr u32 kGranuleCount = 1u << (32 - kGranuleShift);

// Raised by our own checks (bad guest pointer, out-of-range access) so the bridge's guards can catch
// it; never a signal.
class GuestFault : public std::runtime_error {
 public:
  GuestFault(const std::string& what, u32 address) : std::runtime_error(what), address_(address) {}
  u32 address() const { return address_; }

 private:
  u32 address_;
};

// Host address of the start of each granule the game may touch, 0 where nothing is mapped. Read
// without a lock on every guest access: entries change only while no game code runs.
extern uintptr_t g_granule_host[kGranuleCount];

// Host address for a guest address, or nullptr when it is not backed. `size` bytes from `address`
// must lie inside one granule (true for every aligned access of 8 bytes or less).
inline void* host_ptr(u32 address) {
  uintptr_t base = g_granule_host[address >> kGranuleShift];
  return base ? reinterpret_cast<void*>(base + (address & kGranuleMask)) : nullptr;
}

// True when every byte of [address, address + size) is backed (size 0 counts as backed).
bool is_mapped(u32 address, u32 size);

// Host pointer to `size` backed bytes at `address`; throws GuestFault otherwise.
void* checked_host_ptr(u32 address, u32 size);

// Raises the fault of a typed access at a misaligned game address.
[[noreturn]] void throw_misaligned(u32 address, size_t alignment);
// Raises the fault of an object array too large for the address space.
[[noreturn]] void throw_too_large(u32 address, u64 size);

// Host pointer to `count` objects of T at `address`, for typed access. The game's processor
// faults on a misaligned access, and a typed access through a misaligned host pointer is
// undefined here, so a misaligned address is a GuestFault as much as an unbacked one.
// Values at addresses of any alignment go through load and store instead.
template <class T>
T* host_as(u32 address, u32 count = 1) {
  if constexpr (alignof(T) > 1) {
    if (address % alignof(T) != 0) throw_misaligned(address, alignof(T));
  }
  const u64 size = u64(sizeof(T)) * count;
  if (size > 0xFFFFFFFFull) throw_too_large(address, size);
  return static_cast<T*>(checked_host_ptr(address, static_cast<u32>(size)));
}

// A copy of the value at `address`, any alignment; throws GuestFault when it is not all backed.
template <class T>
T load(u32 address) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, checked_host_ptr(address, sizeof(T)), sizeof(T));
  return value;
}

// Stores `value` at `address`, any alignment; throws GuestFault when it is not all backed.
template <class T>
void store(u32 address, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(checked_host_ptr(address, sizeof(T)), &value, sizeof(T));
}

// A pointer argument of a device or service call: a 32-bit value came from the game and must lie in
// guest memory (throws GuestFault otherwise); a wider value can only come from native code, whose
// pointers are trusted.
inline void* arg_ptr(intptr_t value, u32 size) {
  uintptr_t v = static_cast<uintptr_t>(value);
  if (v > 0xFFFFFFFFull) return reinterpret_cast<void*>(v);
  return checked_host_ptr(static_cast<u32>(v), size);
}

// The same for `count` objects of T accessed through a typed pointer (aligned as host_as demands).
template <class T>
T* arg_as(intptr_t value, u32 count = 1) {
  uintptr_t v = static_cast<uintptr_t>(value);
  if (v > 0xFFFFFFFFull) return reinterpret_cast<T*>(v);
  return host_as<T>(static_cast<u32>(v), count);
}

// A table of host function pointers passed as a call argument: only native code can pass one (its
// addresses lie above 4 GiB); a 32-bit value came from the game and is refused (null).
template <class T>
const T* native_table_arg(intptr_t value) {
  uintptr_t v = static_cast<uintptr_t>(value);
  return v > 0xFFFFFFFFull ? reinterpret_cast<const T*>(v) : nullptr;
}

// Reads a NUL-terminated guest string of at most `max_len` characters; throws GuestFault when it
// runs into unbacked memory.
std::string read_string(u32 address, size_t max_len = 65536);

// Makes [guest_base, guest_base + size) reach host memory starting at `host`. Both bounds are
// rounded out to granules; `host` must correspond to the granule start of guest_base.
void map_range(u32 guest_base, u32 size, void* host);
void unmap_range(u32 guest_base, u32 size);

// Converts a host pointer that the game may hold into its 32-bit guest address. Throws GuestFault
// when the pointer is not inside identity-mapped guest memory (the normal heap, the host stack).
u32 to_guest(const void* pointer);
// Same test without throwing.
bool is_guest_pointer(const void* pointer);

// ---- The guest heap ----------------------------------------------------------------------------
// One thread-safe allocator over a low region reserved at first use. Blocks are 16-byte aligned.

// Allocates `size` bytes (contents undefined); nullptr when the heap is exhausted.
void* heap_alloc(size_t size);
// Allocates `size` zero-filled bytes.
void* heap_calloc(size_t size);
// Frees a block from heap_alloc. Returns false (and frees nothing) for a pointer that is not the
// start of a live heap block: foreign, stale, already freed or null. Allocates nothing, so the
// destructors that free game memory never fail, even while memory runs out.
bool heap_free(void* pointer) noexcept;
// True when `pointer` is the start of a live heap block.
bool heap_owns(const void* pointer);
// Usable size of a live block, 0 for anything else.
size_t heap_block_size(const void* pointer);
// Bytes currently handed out (usable sizes), for leak checks in tests.
size_t heap_bytes_in_use();
// Bytes the heap can still hand out: its untouched room and its freed blocks.
size_t heap_bytes_free();
// Blocks currently handed out, for the same checks.
size_t heap_blocks_in_use();

// Typed helpers for game-visible records.
template <class T>
T* heap_new_zeroed(size_t count = 1) {
  return static_cast<T*>(heap_calloc(sizeof(T) * count));
}

// A 32-bit pointer member of a game-visible record.
template <class T>
struct GuestPtr {
  u32 address = 0;

  GuestPtr() = default;
  explicit GuestPtr(u32 a) : address(a) {}
  GuestPtr(T* p) : address(p ? to_guest(p) : 0) {}  // NOLINT: records assign host pointers
  T* get() const {
    if (!address) return nullptr;
    if constexpr (std::is_void_v<T>) return checked_host_ptr(address, 1);
    else return host_as<T>(address);
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return address != 0; }
};

}  // namespace guest
