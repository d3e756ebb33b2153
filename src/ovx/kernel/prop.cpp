// The property registry. Records live in GOS tracked memory (the game reads them); the registry's
// own view of each record (type, count, where its values are) stays on the host, so a game that
// writes over a record's head cannot make the host read or write outside the record.
#include "ovx/kernel/prop.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "ovx/kernel/prop_private.h"
#include "platform/gos.h"

namespace ovx {
namespace {

// Keeps a registry of named, typed value arrays, each in one block: head, values or text, then
// name. PropCreate fills a block, appends a host record for it under the lock and enters its guest
// address in a hash table. The calls that take a property go through find, which searches that
// table without the lock and hands back the host record to work from. Numbers move as single
// atomic words, while texts and name searches take the lock. prop_shutdown frees all blocks and
// clears the table.
struct Record {
  Prop* prop = nullptr;
  u32* values = nullptr;  // host view of the value words
  char* text = nullptr;   // string properties: the text buffer
  const char* name = nullptr;
  size_t name_length = 0;
  i32 type = 0;
  i32 count = 0;
  u32 size = 0;  // bytes of the allocation
};

// Guest address -> registry index, open addressing; filled under the lock, read without it.
constexpr u32 kLookupBits = 11;
constexpr u32 kLookupSlots = 1u << kLookupBits;
// At most half the slots are ever taken, so the unbounded probe loops in remember and find are
// sure to reach an empty one.
static_assert(kLookupSlots >= 2 * kMaxProps);

struct State {
  std::mutex lock;  // guards appending to the registry and the copying of texts
  Record records[kMaxProps];
  std::atomic<int> count{0};
  std::atomic<u32> keys[kLookupSlots] = {};
  std::atomic<u16> index[kLookupSlots] = {};
};

State g_state;

// Drops the low four bits, multiplies and keeps the top 11 bits, which spreads neighbours: 0x10
// lands in slot 1265 and 0x20 in slot 483.
u32 slot_of(u32 address) { return ((address >> 4) * 2654435761u) >> (32 - kLookupBits); }

void remember(u32 address, int i) {
  for (u32 s = slot_of(address);; s = (s + 1) & (kLookupSlots - 1)) {
    if (g_state.keys[s].load(std::memory_order_relaxed) == 0) {
      g_state.index[s].store(u16(i), std::memory_order_relaxed);
      // The key goes in last, with release: find, which takes no lock, sees the index and the
      // record behind it once it sees the key.
      g_state.keys[s].store(address, std::memory_order_release);
      return;
    }
  }
}

const Record* find(const Prop* p) {
  if (!p || !guest::is_guest_pointer(p)) return nullptr;
  u32 address = guest::to_guest(p);
  for (u32 s = slot_of(address);; s = (s + 1) & (kLookupSlots - 1)) {
    u32 key = g_state.keys[s].load(std::memory_order_acquire);
    // Keys are never removed singly, so an empty slot ends the search.
    if (key == 0) return nullptr;
    if (key == address) {
      const Record& r = g_state.records[g_state.index[s].load(std::memory_order_relaxed)];
      // A record whose magic the game has overwritten is treated as unknown, so each call that
      // goes through find refuses it.
      return r.prop->magic == kPropMagic ? &r : nullptr;
    }
  }
}

const Record* find_typed(const Prop* p, i32 type, i32 index) {
  const Record* r = find(p);
  return r && r->type == type && index >= 0 && index < r->count ? r : nullptr;
}

// Value words may be read by any task while another writes them: one aligned word each way.
u32 load_word(const u32* w) { return std::atomic_ref<u32>(*const_cast<u32*>(w)).load(std::memory_order_relaxed); }
void store_word(u32* w, u32 v) { std::atomic_ref<u32>(*w).store(v, std::memory_order_relaxed); }

bool valid_name(const char* name) { return name && name[0] && ::strnlen(name, kMaxPropName + 1) <= kMaxPropName; }

}  // namespace

Prop* PropCreate(const char* name, i32 type, i32 user, i32 count) {
  if (count < 1 || !valid_name(name) || type < PROP_INT || type > PROP_POINTER) return nullptr;
  // An early way out that saves the allocation; the check that decides is repeated under the lock.
  if (g_state.count.load(std::memory_order_acquire) >= kMaxProps) return nullptr;
  size_t name_size = std::strlen(name) + 1;
  // A string has one word for the text's guest address, then count bytes that include the
  // terminator: count 16 gives 20 bytes, while 16 integers give 64.
  u64 body = type == PROP_STRING ? 4 + u64(count) : 4 * u64(count);
  u64 size = sizeof(Prop) + body + name_size;
  // The sums are 64-bit, so an integer count of 0x7fffffff comes to over 8 GB here and is refused
  // instead of wrapping.
  if (size > 0x7fffffffu) return nullptr;
  auto* raw = static_cast<u8*>(gos::gos_getmem(u32(size)));
  if (!raw) return nullptr;
  std::memset(raw, 0, size);

  Record r;
  r.prop = reinterpret_cast<Prop*>(raw);
  r.values = reinterpret_cast<u32*>(raw + sizeof(Prop));
  r.type = type;
  r.count = count;
  r.size = u32(size);
  char* stored_name = reinterpret_cast<char*>(raw + sizeof(Prop) + body);
  std::memcpy(stored_name, name, name_size);
  r.name = stored_name;
  r.name_length = name_size - 1;
  r.prop->magic = kPropMagic;
  r.prop->name = stored_name;
  r.prop->type = type;
  r.prop->user = user;
  r.prop->count = count;
  if (type == PROP_STRING) {
    r.text = reinterpret_cast<char*>(r.values + 1);
    // For the game to read; the host goes by r.text and never by this word.
    r.values[0] = guest::to_guest(r.text);
  }

  std::lock_guard lock(g_state.lock);
  int i = g_state.count.load(std::memory_order_relaxed);
  if (i >= kMaxProps) {
    gos::gos_freemem(raw, r.size);
    return nullptr;
  }
  g_state.records[i] = r;
  remember(guest::to_guest(r.prop), i);
  g_state.count.store(i + 1, std::memory_order_release);
  return r.prop;
}

// Names are not checked for duplicates at creation; the scan runs in order of creation, so the
// oldest match wins.
Prop* PropFind(const char* name) {
  if (!valid_name(name) || g_state.count.load(std::memory_order_acquire) == 0) return nullptr;
  size_t length = std::strlen(name);
  std::lock_guard lock(g_state.lock);
  int n = g_state.count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    // Compared by the length the registry knows: the game may have overwritten a terminator.
    const Record& r = g_state.records[i];
    if (r.name_length == length && std::memcmp(r.name, name, length) == 0) return r.prop;
  }
  return nullptr;
}

const char* PropGetName(const Prop* p) {
  const Record* r = find(p);
  return r ? r->name : nullptr;
}

i32 PropGetType(const Prop* p) {
  const Record* r = find(p);
  return r ? r->type : 0;
}

i32 PropGetCount(const Prop* p) {
  const Record* r = find(p);
  return r ? r->count : 0;
}

// Counts elements, not bytes, and differs from PropGetCount only in the -1 for an unknown
// property.
i32 PropGetSize(const Prop* p) {
  const Record* r = find(p);
  return r ? r->count : -1;
}

i32 PropSetUser(Prop* p, i32 value) {
  const Record* r = find(p);
  if (!r) return -1;
  store_word(reinterpret_cast<u32*>(&r->prop->user), u32(value));
  return 0;
}

i32 PropGetInt(const Prop* p, i32 index) {
  const Record* r = find_typed(p, PROP_INT, index);
  return r ? i32(load_word(r->values + index)) : -1;
}

float PropGetFloat(const Prop* p, i32 index) {
  const Record* r = find_typed(p, PROP_FLOAT, index);
  return r ? std::bit_cast<float>(load_word(r->values + index)) : -1.0f;
}

u32 PropGetPointer(const Prop* p, i32 index) {
  const Record* r = find_typed(p, PROP_POINTER, index);
  return r ? load_word(r->values + index) : 0;
}

i32 PropSetInt(Prop* p, i32 value, i32 index) {
  const Record* r = find_typed(p, PROP_INT, index);
  if (!r) return -1;
  store_word(r->values + index, u32(value));
  return 0;
}

i32 PropSetFloat(Prop* p, float value, i32 index) {
  const Record* r = find_typed(p, PROP_FLOAT, index);
  if (!r) return -1;
  store_word(r->values + index, std::bit_cast<u32>(value));
  return 0;
}

i32 PropGetString(const Prop* p, char* buffer, i32 size) {
  const Record* r = find(p);
  // The buffer must hold the full count, however short the text: with count 16 a buffer of 10 is
  // refused even for "abc".
  if (!r || r->type != PROP_STRING || !buffer || size < r->count) return -1;
  std::lock_guard lock(g_state.lock);
  // The game can overwrite the terminator: never copy more than the buffer holds.
  size_t n = ::strnlen(r->text, size_t(r->count) - 1);
  std::memcpy(buffer, r->text, n);
  buffer[n] = 0;
  return 0;
}

i32 PropSetString(Prop* p, const char* text) {
  const Record* r = find(p);
  if (!r || r->type != PROP_STRING || !text) return -1;
  size_t n = ::strnlen(text, size_t(r->count));
  // The terminator must fit too: count 8 takes 7 characters; with 8, n + 1 is 9 and the whole text
  // is refused.
  if (n + 1 > size_t(r->count)) return -1;
  std::lock_guard lock(g_state.lock);
  std::memcpy(r->text, text, n + 1);
  return 0;
}

void _initvideoproperties() {
  struct Default {
    const char* name;
    i32 value;
  };
  static constexpr Default kVideo[] = {
      {"Video.TrueScreenBpp", 32},
      {"Video.3D.AsyncRender", 0},
      {"Video.Fps", 30},
      {"Video.3D.Active", 0},
      {"Video.nFrameBuffers", 2},
      {"Video.3D.Textures16Bpp", 0},
      {"Video.3D.DisableObjPtrBufAlignment", 0},
      {"Video.3D.dwObjBufSize", 0x180000},
      {"Video.3D.dwPtrBufSize", 0x80000},
      {"Video.3D.ObjDataSize", 0x100000},
      {"Video.3D.CtrlListSize", 0x20000},
      {"Video.3D.PageTabSize", 0x80000},
      {"Video.3D.MacTileSize", 0x20000},
      {"Video.3D.TextureDeleteQueueDepth", 2},
      {"Video.3D.TextureAlignment", 4096},
  };
  // If creation fails, PropSetInt gets null and returns -1, so that default is simply missing. A
  // second run would add duplicates behind the first set.
  for (const Default& d : kVideo) PropSetInt(PropCreate(d.name, PROP_INT, 0, 1), d.value, 0);
}

int prop_count() { return g_state.count.load(std::memory_order_acquire); }

void prop_shutdown() {
  std::lock_guard lock(g_state.lock);
  int n = g_state.count.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    Record& r = g_state.records[i];
    r.prop->magic = 0;
    gos::gos_freemem(r.prop, r.size);
    r = Record{};
  }
  // The keys go all together, since find takes an empty slot as the end of its search. Other
  // property calls must have ended by now, because find takes no lock.
  for (u32 s = 0; s < kLookupSlots; ++s) {
    g_state.keys[s].store(0, std::memory_order_relaxed);
    g_state.index[s].store(0, std::memory_order_relaxed);
  }
  g_state.count.store(0, std::memory_order_release);
  prop_release_table();
}

}  // namespace ovx
