#include "emu/interfaces.h"

#include <cstring>
#include <mutex>

#include "emu/bridge.h"
#include "emu/emu_state.h"

namespace emu {
namespace {

InterfaceRecord*& registry_head() {
  static InterfaceRecord* head = nullptr;  // function-local: safe from any static initialiser
  return head;
}

constexpr InterfaceState& g_state = g_emu.interfaces;

u32 table_of(InterfaceRecord* r) {
  if (!r->build) return r->table;
  std::lock_guard lock(g_state.build_mutex);
  if (!r->table) r->table = r->build();
  return r->table;
}

}  // namespace

InterfaceRecord::InterfaceRecord(u32 t, const char* n, i32 v) : table(t), name(n), version(v) {
  next = registry_head();
  registry_head() = this;
}

InterfaceRecord::InterfaceRecord(Builder b, const char* n, i32 v) : build(b), name(n), version(v) {
  next = registry_head();
  registry_head() = this;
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
