// The OVX heap: GOS tracked memory with a header of its own, stamped when freed so that a block
// freed twice or a pointer that never came from here is caught.
#include <cstring>

#include "ovx/kernel/video_private.h"
#include "base/guest_memory.h"
#include "platform/gos.h"

namespace ovx {

void* ovx_malloc(i32 size) {
  if (size <= 0 || u64(size) + sizeof(OvxHeapHeader) > 0xFFFFFFFFull) return nullptr;
  auto* header = static_cast<OvxHeapHeader*>(gos::gos_getmem(u32(size) + sizeof(OvxHeapHeader)));
  if (!header) return nullptr;
  header->magic = kHeapMagic;
  header->size = size;
  return header + 1;
}

int ovx_free(void* block) {
  if (!block) return 0;
  OvxHeapHeader* header = static_cast<OvxHeapHeader*>(block) - 1;
  u32 length = u32(header->size) + sizeof(OvxHeapHeader);
  if (header->magic != kHeapMagic) {
    // Freed all the same: GOS checks the block and its length against its own records, so a block
    // freed twice or one that never came from here is refused there and nothing is written.
    video_panic(__LINE__, "Heap corrupted");
  } else {
    header->magic = kHeapFreedMagic;
  }
  return gos::gos_freemem(header, length);
}

i32 ovx_block_size(const void* block) {
  if (!block || !guest::is_guest_pointer(block)) return -1;
  const auto* header = static_cast<const OvxHeapHeader*>(block) - 1;
  // The header must be a live GOS block of exactly the size it claims: only then is it read.
  const u32 length = gos::tracked_length(header);
  if (length < sizeof(OvxHeapHeader) || header->magic != kHeapMagic || u32(header->size) + sizeof(OvxHeapHeader) != length)
    return -1;
  return header->size;
}

}  // namespace ovx
