// The interface registry: native modules publish named, versioned function tables; the game asks
// for one by name and version (FindInterface) and calls its entries.
#pragma once

#include <memory>
#include <span>

#include "base/types.h"
#include "emu/native_entry.h"

namespace emu {

// One entry of a table of native functions.
struct NativeRow {
  const char* name;
  NativeSignature signature;
  NativeFn fn;
};

// A published table. Records are static objects linked at the head of the list during static
// initialisation and never removed. The table is either a guest address given directly, or made
// on the first lookup of each run in guest memory, which the game can write: a table of native
// rows (their entries registered once per process) or one a builder makes. A table made for a run
// is the run's, freed when the machine stops (the registry's run record), so every run starts
// with the table as the first one had it.
class InterfaceRecord {
 public:
  using Builder = u32 (*)();  // a new block of the guest heap, or 0
  InterfaceRecord(u32 table, const char* name, i32 version);
  InterfaceRecord(Builder build, const char* name, i32 version);
  InterfaceRecord(std::span<const NativeRow> rows, const char* name, i32 version);

  InterfaceRecord* next = nullptr;
  u32 table = 0;
  Builder build = nullptr;
  std::span<const NativeRow> rows;
  std::unique_ptr<u32[]> entries;  // the rows' native entries, registered at the first build
  const char* name;
  i32 version;
  int slot = -1;  // where a run keeps the table it made; -1 for a table given directly
};

// The table for a name and version, or 0. A negative version must match exactly, with or without
// its sign (first in list order); otherwise the highest version at least the one asked for, the earliest registered on ties.
u32 LookupInterface(const char* name, i32 version);
u32 FindInterface(const char* name, i32 version);

}  // namespace emu
