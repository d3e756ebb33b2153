// The interface registry: native modules publish named, versioned function tables; the game asks
// for one by name and version (FindInterface) and calls its entries.
#pragma once

#include "base/types.h"

namespace emu {

// A published table. Records are static objects linked at the head of the list during static
// initialisation and never removed. The table is either a guest address given directly or built
// on first lookup (tables of native entries cannot be built during static initialisation).
class InterfaceRecord {
 public:
  using Builder = u32 (*)();
  InterfaceRecord(u32 table, const char* name, i32 version);
  InterfaceRecord(Builder build, const char* name, i32 version);

  InterfaceRecord* next = nullptr;
  u32 table = 0;
  Builder build = nullptr;
  const char* name;
  i32 version;
};

// The table for a name and version, or 0. A negative version must match exactly, with or without
// its sign (first in list order); otherwise the highest version at least the one asked for, the earliest registered on ties.
u32 LookupInterface(const char* name, i32 version);
u32 FindInterface(const char* name, i32 version);

}  // namespace emu
