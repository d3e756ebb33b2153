// GOS message ports (bounded FIFO rings of 32-bit words) and buffer pools. Senders to a full
// port, receivers of an empty one and takers from an exhausted pool block on condition variables
// and are woken by room, a message, a returned buffer, or the deletion of what they wait on.
#include <vector>

#include "base/log.h"
#include "platform/gos_private.h"
#include "platform/gos_state.h"

namespace gos {
namespace {

constexpr u32 kReceiveFailed = 0xFFFFFFFFu;

constexpr PortState& g_state = g_gos.ports;

bool valid_port(int id) { return id >= 0 && id < kMaxPorts; }
bool valid_pool(int id) { return id >= 0 && id < kMaxPools; }

// A buffer is a tracked block of size + 4 bytes whose first word names its pool.
constexpr u32 kPoolWord = 4;

}  // namespace

// ---- Ports ------------------------------------------------------------------------------------

int gos_pcreate(int capacity) {
  check_task();
  if (capacity < 0 || capacity > kMaxPortCapacity) return -1;
  std::lock_guard table_lock(g_state.port_table_mutex);
  for (int id = 0; id < kMaxPorts; ++id) {
    Port& p = g_state.ports[id];
    std::lock_guard lock(p.m);
    if (p.in_use) continue;
    p.ring.assign(size_t(capacity), 0);
    p.capacity = capacity;
    p.write = p.read = p.count = 0;
    p.in_use = true;
    return id;
  }
  return -1;
}

int gos_psend(int port, u32 message) {
  check_task();
  if (!valid_port(port)) return -1;
  Port& p = g_state.ports[port];
  std::unique_lock lock(p.m);
  if (!p.in_use) return -1;
  u32 generation = p.generation;
  // A port of capacity 0 never has room: its senders wait until it is deleted.
  if (!block_until(lock, p.not_full, [&] { return p.generation != generation || p.count < p.capacity; })) return -1;
  if (p.generation != generation) return -1;
  p.ring[size_t(p.write)] = message;
  p.write = (p.write + 1) % p.capacity;
  ++p.count;
  lock.unlock();
  p.not_empty.notify_one();  // rows are static: the cv outlives the lock
  return 1;
}

u32 gos_preceive(int port) {
  check_task();
  if (!valid_port(port)) return kReceiveFailed;
  Port& p = g_state.ports[port];
  std::unique_lock lock(p.m);
  if (!p.in_use) return kReceiveFailed;
  u32 generation = p.generation;
  if (!block_until(lock, p.not_empty, [&] { return p.generation != generation || p.count > 0; })) return kReceiveFailed;
  if (p.generation != generation) return kReceiveFailed;
  u32 message = p.ring[size_t(p.read)];
  p.read = (p.read + 1) % p.capacity;
  --p.count;
  lock.unlock();
  p.not_full.notify_one();
  return message;
}

u32 gos_ppeek(int port) {
  if (!valid_port(port)) return 0;
  Port& p = g_state.ports[port];
  std::lock_guard lock(p.m);
  if (!p.in_use || p.count == 0) return 0;
  return p.ring[size_t(p.read)];
}

int gos_pcount(int port) {
  if (!valid_port(port)) return -1;
  Port& p = g_state.ports[port];
  std::lock_guard lock(p.m);
  return p.in_use ? p.count : -1;
}

int gos_pdelete(int port, gos_dispose_fn dispose) {
  if (!valid_port(port)) return -1;
  std::vector<u32> queued;
  {
    std::lock_guard table_lock(g_state.port_table_mutex);
    Port& p = g_state.ports[port];
    std::lock_guard lock(p.m);
    if (!p.in_use) return -1;
    p.in_use = false;
    ++p.generation;
    for (; p.count > 0; --p.count) {
      queued.push_back(p.ring[size_t(p.read)]);
      p.read = (p.read + 1) % p.capacity;
    }
    std::vector<u32>().swap(p.ring);
    p.capacity = p.write = p.read = 0;
    p.not_empty.notify_all();
    p.not_full.notify_all();
  }
  // Outside the locks: a dispose function may well call GOS again.
  if (dispose)
    for (u32 message : queued) dispose(message);
  return 1;
}

// ---- Pools ------------------------------------------------------------------------------------

int gos_mkpool(int buffer_size, int buffer_count) {
  check_task();
  if (buffer_size < 0 || buffer_size > kMaxPoolBufferSize) return -1;
  if (buffer_count <= 0 || buffer_count > kMaxPoolBuffers) return -1;
  std::lock_guard table_lock(g_state.pool_table_mutex);
  if (g_state.pool_counter == kMaxPools) return -1;
  int id = g_state.pool_counter++;
  Pool& p = g_state.pools[id];
  std::lock_guard lock(p.m);
  p.size = buffer_size;
  p.count = buffer_count;
  p.in_use = 0;
  return id;
}

void* gos_getbuf(int pool) {
  check_task();
  if (!valid_pool(pool)) return nullptr;
  Pool& p = g_state.pools[pool];
  std::unique_lock lock(p.m);
  if (p.count == 0) return nullptr;
  u32 generation = p.generation;
  if (!block_until(lock, p.cv, [&] { return p.generation != generation || p.in_use < p.count; })) return nullptr;
  if (p.generation != generation) return nullptr;
  ++p.in_use;  // taken before the memory so that no other taker can pass the bound meanwhile
  u32 size = u32(p.size) + kPoolWord;
  lock.unlock();

  auto give_back = [&] {
    {
      std::lock_guard relock(p.m);
      if (p.generation != generation) return;
      --p.in_use;
    }
    p.cv.notify_one();
  };
  void* block;
  try {
    block = gos_getmem(size);
  } catch (...) {
    give_back();
    throw;
  }
  if (!block) {
    give_back();
    return nullptr;
  }
  *static_cast<u32*>(block) = u32(pool);
  return static_cast<u8*>(block) + kPoolWord;
}

int gos_freebuf(void* buffer) {
  if (!buffer) return -1;
  // Integer arithmetic: the pointer may be anything, and nothing is read before it is known.
  void* block = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(buffer) - kPoolWord);
  u32 length = tracked_length(block);
  if (length == 0) {
    base::debug_printf("gos_freebuf: %p is not a live pool buffer; nothing freed\n", buffer);
    return -1;
  }
  u32 pool = *static_cast<const u32*>(block);
  if (pool >= u32(kMaxPools)) return -1;
  Pool& p = g_state.pools[pool];
  {
    std::lock_guard lock(p.m);
    if (p.count == 0 || p.in_use == 0 || length != u32(p.size) + kPoolWord) return -1;
  }
  if (gos_freemem(block, length) != 1) return -1;
  {
    std::lock_guard lock(p.m);
    if (p.in_use == 0) return -1;  // the pool was released meanwhile
    --p.in_use;
  }
  p.cv.notify_one();
  return 1;
}

void gos_release_ports_and_pools() {
  for (int id = 0; id < kMaxPorts; ++id) gos_pdelete(id, nullptr);
  std::lock_guard table_lock(g_state.pool_table_mutex);
  for (Pool& p : g_state.pools) {
    std::lock_guard lock(p.m);
    p.count = 0;
    p.in_use = 0;
    ++p.generation;
    p.cv.notify_all();
  }
  g_state.pool_counter = 0;
}

}  // namespace gos
