// Properties: named, typed settings shared by the library, the video drivers, the 3D engine and
// the game. Up to 1000 records, each one block of guest memory that the game may read; the game
// calls the same operations through the table `PropInterface` that `pProp` hands out.
//
// Host callers pass record pointers as the library hands them out; every operation checks that a
// record is one of the registry's before touching it, so a stale or forged pointer gives the
// failure value, never a fault.
#pragma once

#include <cstddef>

#include "base/guest_memory.h"
#include "base/types.h"

namespace ovx {

constexpr int kMaxProps = 1000;
constexpr u32 kPropMagic = 0x24072abc;
// Names longer than this are refused: the record keeps the name, and a game's text is read with a
// bound.
constexpr size_t kMaxPropName = 255;

enum PropType : i32 { PROP_INT = 1, PROP_FLOAT = 2, PROP_STRING = 3, PROP_POINTER = 4 };

// The head of a property record in guest memory; `count` value words follow it (a string property
// has one word, the guest address of its text buffer, then the buffer of `count` bytes), then the
// name and its terminator.
struct Prop {
  u32 magic;
  guest::GuestPtr<char> name;
  i32 type;
  i32 user;
  i32 count;
};
static_assert(sizeof(Prop) == 20);
static_assert(offsetof(Prop, name) == 4 && offsetof(Prop, type) == 8 && offsetof(Prop, user) == 12 &&
              offsetof(Prop, count) == 16);

// The table handed to the game: 16 native entry addresses.
constexpr int kPropInterfaceSlots = 16;
struct PropInterface {
  u32 slot[kPropInterfaceSlots];
};
static_assert(sizeof(PropInterface) == 64);

// Null for count < 1, a null, empty or too long name, a type outside 1..4, a full registry or no
// memory. A name may be given twice; PropFind finds the first.
Prop* PropCreate(const char* name, i32 type, i32 user, i32 count);
// The first-created property of exactly that name (case matters), or null.
Prop* PropFind(const char* name);
const char* PropGetName(const Prop* p);  // null for an invalid property
i32 PropGetType(const Prop* p);          // 0 for an invalid property
i32 PropGetCount(const Prop* p);         // 0 for an invalid property
i32 PropGetSize(const Prop* p);          // -1 for an invalid property
i32 PropSetUser(Prop* p, i32 value);     // 0, or -1
// Value `index` of an int property; -1 on any error.
i32 PropGetInt(const Prop* p, i32 index);
// Value `index` of a float property; -1.0 on any error.
float PropGetFloat(const Prop* p, i32 index);
// Value `index` of a pointer property (a guest address); 0 on any error.
u32 PropGetPointer(const Prop* p, i32 index);
i32 PropSetInt(Prop* p, i32 value, i32 index);      // 0, or -1 on a wrong type or index
i32 PropSetFloat(Prop* p, float value, i32 index);  // 0, or -1 on a wrong type or index
// Copies the text into `buffer`: 0, or -1 when p is no string property or size is below its count.
i32 PropGetString(const Prop* p, char* buffer, i32 size);
// 0, or -1 when p is no string property, the text is null or does not fit with its terminator.
i32 PropSetString(Prop* p, const char* text);

// The game's table, built on first use (guest memory; entries registered once per process).
PropInterface* pProp();

// Creates the video properties with their defaults (control start-up, before the game's video
// set-up). A second call creates a second set that PropFind never returns.
void _initvideoproperties();

// Installs the system-call row of this module (`pProp`); the number of rows installed.
int prop_install_syscalls();
// Frees every record and the game's table and forgets the registry, so a machine can start again.
// No other task may use properties while it runs.
void prop_shutdown();
// Number of records in the registry (tests, diagnostics).
int prop_count();

}  // namespace ovx
