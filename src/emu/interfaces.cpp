#include "emu/interfaces.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/emu_state.h"
#include "emu/run_records.h"

namespace emu {
namespace {

InterfaceRecord*& registry_head() {
  static InterfaceRecord* head = nullptr;  // function-local: safe from any static initialiser
  return head;
}

constexpr InterfaceState& g_state = g_emu.interfaces;

int next_slot() {
  static int count = 0;  // function-local: safe from any static initialiser
  if (count >= kInterfaceRecordCapacity) {
    std::fprintf(stderr, "interface registry: more than %d built tables\n", kInterfaceRecordCapacity);
    return -1;
  }
  return count++;
}

void link(InterfaceRecord* r) {
  r->next = registry_head();
  registry_head() = r;
}

// The build mutex is held.
u32 build_from_rows(InterfaceRecord* r) {
  const size_t n = r->rows.size();
  if (!r->entries) {
    r->entries = std::make_unique<u32[]>(n);
    for (size_t i = 0; i < n; ++i)
      r->entries[i] = native_entry_register(r->rows[i].name, r->rows[i].signature, r->rows[i].fn);
  }
  u32* table = guest::heap_new_zeroed<u32>(n);
  if (!table) return 0;
  std::memcpy(table, r->entries.get(), n * sizeof(u32));
  return guest::to_guest(table);
}

u32 table_of(InterfaceRecord* r) {
  if (r->slot < 0) return r->table;
  std::lock_guard lock(g_state.build_mutex);
  u32& table = g_state.tables[r->slot];
  if (!table) table = r->build ? r->build() : build_from_rows(r);
  return table;
}

}  // namespace

InterfaceRecord::InterfaceRecord(u32 t, const char* n, i32 v) : table(t), name(n), version(v) { link(this); }

InterfaceRecord::InterfaceRecord(Builder b, const char* n, i32 v) : build(b), name(n), version(v), slot(next_slot()) {
  link(this);
}

InterfaceRecord::InterfaceRecord(std::span<const NativeRow> r, const char* n, i32 v)
    : rows(r), name(n), version(v), slot(next_slot()) {
  link(this);
}

base::RunRecord interface_registry_run_record() {
  return {"emu: interface registry",
          [] {
            for (u32 table : g_state.tables)
              if (table) guest::heap_free(guest::host_ptr(table));
            base::renew(g_state);
          },
          [] { return base::is_new(g_state); }};
}

u32 LookupInterface(const char* name, i32 version) {
  if (!name) return 0;
  InterfaceRecord* best = nullptr;
  for (InterfaceRecord* r = registry_head(); r; r = r->next) {
    if (std::strcmp(r->name, name) != 0) continue;
    if (version < 0) {
      // A negative request names its version exactly, with or without the sign: "3d.api" -2 is
      // version 2's table as games ask for it.
      if (r->version == version || i64(r->version) == -i64(version)) return table_of(r);
      continue;
    }
    // ">=" lets the record met later in list order (registered earlier) win a tie.
    if (r->version >= version && (!best || r->version >= best->version)) best = r;
  }
  return best ? table_of(best) : 0;
}

u32 FindInterface(const char* name, i32 version) { return LookupInterface(name, version); }

}  // namespace emu
