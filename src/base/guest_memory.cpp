#include "base/guest_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZV5_GUEST_HEAP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV5_GUEST_HEAP_POISON 1
#endif
#endif
#ifdef ZV5_GUEST_HEAP_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace guest {

namespace {
// Under AddressSanitizer a freed guest block is poisoned, so a read or write of it after its free
// is reported where it happens (the records of an unloaded resource file, a deleted DC). A check
// of a handle from the game takes poisoned memory as memory it may not read.
void poison(void* p, size_t size) {
#ifdef ZV5_GUEST_HEAP_POISON
  ASAN_POISON_MEMORY_REGION(p, size);
#else
  (void)p, (void)size;
#endif
}
void unpoison(void* p, size_t size) {
#ifdef ZV5_GUEST_HEAP_POISON
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
  (void)p, (void)size;
#endif
}
// `host` is where the guest bytes live, which is not their guest address where a range is mapped
// elsewhere (the rebasing fallback, tests).
bool poisoned(const void* host, u32 size) {
#ifdef ZV5_GUEST_HEAP_POISON
  return __asan_region_is_poisoned(const_cast<void*>(host), size) != nullptr;
#else
  (void)host, (void)size;
  return false;
#endif
}
}  // namespace

uintptr_t g_granule_host[kGranuleCount];

bool is_mapped(u32 address, u32 size) {
  if (size == 0) return true;
  u64 last = u64(address) + size - 1;
  if (last > 0xFFFFFFFFull) return false;
  for (u32 g = address >> kGranuleShift; g <= u32(last >> kGranuleShift); ++g) {
    if (!g_granule_host[g]) return false;
  }
  // Granules of one mapped range are contiguous on the host, so the first granule's base serves.
  return !poisoned(host_ptr(address), size);
}

void* checked_host_ptr(u32 address, u32 size) {
  if (!is_mapped(address, size)) {
    char text[96];
    std::snprintf(text, sizeof text, "guest access of %u bytes at %08X outside guest memory", size, address);
    throw GuestFault(text, address);
  }
  // Granules of one mapped range are contiguous on the host, so the first granule's base serves.
  return host_ptr(address);
}

void throw_misaligned(u32 address, size_t alignment) {
  char text[96];
  std::snprintf(text, sizeof text, "guest access at %08X is not aligned to %zu bytes", address, alignment);
  throw GuestFault(text, address);
}

void throw_too_large(u32 address, u64 size) {
  char text[96];
  std::snprintf(text, sizeof text, "guest access of %llu bytes at %08X exceeds the address space",
                static_cast<unsigned long long>(size), address);
  throw GuestFault(text, address);
}

std::string read_string(u32 address, size_t max_len) {
  std::string out;
  u64 a = address;
  while (out.size() < max_len) {
    if (a > 0xFFFFFFFFull || !g_granule_host[a >> kGranuleShift]) {
      throw GuestFault("guest string runs outside guest memory", address);
    }
    const char* p = static_cast<const char*>(host_ptr(u32(a)));
    size_t room = std::min<size_t>(kGranuleSize - (a & kGranuleMask), max_len - out.size());
    const void* nul = std::memchr(p, 0, room);
    if (nul) {
      out.append(p, static_cast<const char*>(nul) - p);
      return out;
    }
    out.append(p, room);
    a += room;
  }
  return out;
}

void map_range(u32 guest_base, u32 size, void* host) {
  if (size == 0) return;
  uintptr_t h = reinterpret_cast<uintptr_t>(host) - (guest_base & kGranuleMask);
  u64 last = u64(guest_base) + size - 1;
  for (u64 g = guest_base >> kGranuleShift; g <= (last >> kGranuleShift); ++g, h += kGranuleSize) {
    g_granule_host[g] = h;
  }
}

void unmap_range(u32 guest_base, u32 size) {
  if (size == 0) return;
  u64 last = u64(guest_base) + size - 1;
  for (u64 g = guest_base >> kGranuleShift; g <= (last >> kGranuleShift); ++g) g_granule_host[g] = 0;
}

bool is_guest_pointer(const void* pointer) {
  uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  if (p == 0 || p > 0xFFFFFFFFull) return false;
  return g_granule_host[p >> kGranuleShift] == (p & ~uintptr_t(kGranuleMask));
}

u32 to_guest(const void* pointer) {
  if (!pointer) return 0;
  if (!is_guest_pointer(pointer)) {
    char text[96];
    std::snprintf(text, sizeof text, "host pointer %p is not in guest memory", pointer);
    throw GuestFault(text, 0);
  }
  return static_cast<u32>(reinterpret_cast<uintptr_t>(pointer));
}

// ---- Guest heap --------------------------------------------------------------------------------
namespace {

// Each block keeps 16 bytes before it unused: a gap between blocks. What the heap knows of its
// blocks (which are live, of what size, which are free) lives outside guest memory, so no store of
// the game, anywhere, can mislead it.
constexpr u32 kHeaderSize = 16;
constexpr u32 kSlotShift = 4;  // blocks start on 16-byte boundaries
// Freed blocks at least this large give their pages back to the system.
constexpr size_t kReleaseThreshold = 256 * 1024;

// Candidate places for the heap: large, low (pointers stay below 0x80000000 so games that treat
// them as signed keep working) and clear of the ROM and RAM windows.
struct Candidate {
  uintptr_t base;
  size_t size;
};
constexpr Candidate kCandidates[] = {
    {0x40000000, 0x40000000}, {0x20000000, 0x20000000}, {0x10000000, 0x10000000}, {0x60000000, 0x10000000}};

// Block sizes (header included): 16-byte steps to 512, then four classes per doubling.
constexpr size_t kSmallLimit = 512;
constexpr int kClassCount = 32 + 4 * 22;
static_assert(kClassCount < 255);

constexpr std::array<size_t, kClassCount> make_classes() {
  std::array<size_t, kClassCount> c{};
  int i = 0;
  for (size_t s = 16; s <= kSmallLimit; s += 16) c[i++] = s;
  for (size_t p = kSmallLimit; i < kClassCount; p *= 2) {
    for (size_t j = 5; j <= 8 && i < kClassCount; ++j) c[i++] = p * j / 4;
  }
  return c;
}
constexpr auto kClassSizes = make_classes();

class Heap {
 public:
  Heap() {
    for (const Candidate& c : kCandidates) {
      void* p = mmap(reinterpret_cast<void*>(c.base), c.size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (reinterpret_cast<uintptr_t>(p) != c.base) {
        munmap(p, c.size);  // old kernels treat the flag as a hint
        continue;
      }
      // One byte per 16-byte slot, in host memory the game cannot address; pages are taken as
      // the heap grows into them.
      void* slots = mmap(nullptr, c.size >> kSlotShift, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (slots == MAP_FAILED) {
        munmap(p, c.size);
        break;
      }
      slot_class_ = static_cast<u8*>(slots);
      base_ = c.base;
      end_ = c.base + c.size;
      top_ = base_;
      map_range(static_cast<u32>(base_), static_cast<u32>(c.size), p);
      return;
    }
    std::fprintf(stderr, "guest heap: no low address range could be reserved\n");
  }

  void* alloc(size_t size, bool* fresh) {
    if (size > kClassSizes.back() - kHeaderSize) return nullptr;
    int cls = class_of(size + kHeaderSize);
    size_t block = kClassSizes[cls];
    std::lock_guard lock(mutex_);
    uintptr_t h;
    std::vector<u32>& free_list = free_[cls];
    if (!free_list.empty()) {
      h = free_list.back();
      free_list.pop_back();
      freed_bytes_ -= block;
      *fresh = block >= kReleaseThreshold;  // its pages were given back and read as zero
    } else {
      if (!base_ || end_ - top_ < block) return nullptr;
      // The free list has room for every block of its class before one is made, so a free never
      // allocates.
      if (free_list.capacity() <= made_[cls]) {
        try {
          free_list.reserve(std::max<size_t>(16, 2 * (made_[cls] + 1)));
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
      }
      ++made_[cls];
      h = top_;
      top_ += block;
      *fresh = true;
    }
    slot_class_[slot_of(h + kHeaderSize)] = static_cast<u8>(cls + 1);
    in_use_ += block - kHeaderSize;
    ++blocks_;
    void* p = reinterpret_cast<void*>(h + kHeaderSize);
    unpoison(p, block - kHeaderSize);
    return p;
  }

  bool free(void* pointer) noexcept {
    std::lock_guard lock(mutex_);
    int cls = live_class(pointer);
    if (cls < 0) return false;
    size_t block = kClassSizes[cls];
    auto* p = static_cast<u8*>(pointer);
    uintptr_t h = reinterpret_cast<uintptr_t>(p) - kHeaderSize;
    slot_class_[slot_of(reinterpret_cast<uintptr_t>(p))] = 0;
    if (block >= kReleaseThreshold) {
      uintptr_t from = (reinterpret_cast<uintptr_t>(p) + 4095) & ~uintptr_t(4095);
      uintptr_t to = (h + block) & ~uintptr_t(4095);
      // Only whole pages; the partial pages around them are cleared by hand so the block reads
      // as zero when it is handed out again.
      std::memset(p, 0, from - reinterpret_cast<uintptr_t>(p));
      std::memset(reinterpret_cast<void*>(to), 0, h + block - to);
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    poison(p, block - kHeaderSize);
    free_[cls].push_back(static_cast<u32>(h));  // within the room alloc made
    freed_bytes_ += block;
    in_use_ -= block - kHeaderSize;
    --blocks_;
    return true;
  }

  size_t live_size(const void* pointer) {
    std::lock_guard lock(mutex_);
    int cls = live_class(pointer);
    return cls < 0 ? 0 : kClassSizes[cls] - kHeaderSize;
  }

  size_t in_use() {
    std::lock_guard lock(mutex_);
    return in_use_;
  }

  size_t available() {
    std::lock_guard lock(mutex_);
    return end_ - top_ + freed_bytes_;
  }

  size_t blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  static int class_of(size_t total) {
    return static_cast<int>(std::lower_bound(kClassSizes.begin(), kClassSizes.end(), total) - kClassSizes.begin());
  }

  size_t slot_of(uintptr_t p) const { return (p - base_) >> kSlotShift; }

  // The class of the live block that starts at `pointer`, -1 for anything else. Caller holds mutex_.
  int live_class(const void* pointer) const {
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    if (p < base_ + kHeaderSize || p >= top_ || (p & 15) != 0) return -1;
    return int(slot_class_[slot_of(p)]) - 1;
  }

  std::mutex mutex_;
  uintptr_t base_ = 0, end_ = 0;
  uintptr_t top_ = 0;
  u8* slot_class_ = nullptr;  // class + 1 of the live block whose data starts in the slot, else 0
  std::vector<u32> free_[kClassCount];  // headers of the free blocks of each class
  size_t made_[kClassCount] = {};       // blocks of each class made from the untouched room
  size_t freed_bytes_ = 0;              // of the blocks in the free lists, headers included
  size_t in_use_ = 0;
  size_t blocks_ = 0;
};

Heap& heap() {
  // Never destroyed: blocks are freed by other objects' destructors at exit, in any order.
  static Heap* instance = new Heap;
  return *instance;
}

}  // namespace

void* heap_alloc(size_t size) {
  bool fresh;
  return heap().alloc(size, &fresh);
}

void* heap_calloc(size_t size) {
  bool fresh;
  void* p = heap().alloc(size, &fresh);
  if (p && !fresh) std::memset(p, 0, size);
  return p;
}

bool heap_free(void* pointer) noexcept { return heap().free(pointer); }
bool heap_owns(const void* pointer) { return heap().live_size(pointer) != 0; }
size_t heap_block_size(const void* pointer) { return heap().live_size(pointer); }
size_t heap_bytes_in_use() { return heap().in_use(); }
size_t heap_bytes_free() { return heap().available(); }
size_t heap_blocks_in_use() { return heap().blocks(); }

}  // namespace guest
