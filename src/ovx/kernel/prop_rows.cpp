// The game's side of properties: the PropInterface table of native entries and the row `pProp`.
// Names and texts from the game are read with a bound from checked guest memory; a record pointer
// from the game is looked up in the registry before use.
#include <bit>
#include <mutex>
#include <optional>
#include <string>

#include "emu/native_entry.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "ovx/kernel/prop_private.h"

namespace ovx {
namespace {

using emu::NativeCall;
using A = emu::NativeArg;
using R = emu::NativeResult;

Prop* prop_arg(const NativeCall& c, int i) { return static_cast<Prop*>(guest::host_ptr(c.word[i])); }
i32 int_arg(const NativeCall& c, int i) { return static_cast<i32>(c.word[i]); }
u32 guest_of(const void* p) { return p ? guest::to_guest(p) : 0; }

// A name from the game: nullopt when null or longer than any property's name may be. Text that
// runs into unmapped memory faults the call (the bridge answers -1).
std::optional<std::string> game_name(u32 address) {
  if (!address) return std::nullopt;
  std::string name = guest::read_string(address, kMaxPropName + 1);
  if (name.size() > kMaxPropName) return std::nullopt;
  return name;
}

u32 e_create(NativeCall& c) {
  auto name = game_name(c.word[0]);
  return name ? guest_of(PropCreate(name->c_str(), int_arg(c, 1), int_arg(c, 2), int_arg(c, 3))) : 0;
}
u32 e_find(NativeCall& c) {
  auto name = game_name(c.word[0]);
  return name ? guest_of(PropFind(name->c_str())) : 0;
}
u32 e_nothing(NativeCall&) { return 0; }
u32 e_get_name(NativeCall& c) { return guest_of(PropGetName(prop_arg(c, 0))); }
u32 e_get_type(NativeCall& c) { return u32(PropGetType(prop_arg(c, 0))); }
u32 e_get_count(NativeCall& c) { return u32(PropGetCount(prop_arg(c, 0))); }
u32 e_get_size(NativeCall& c) { return u32(PropGetSize(prop_arg(c, 0))); }
u32 e_set_user(NativeCall& c) { return u32(PropSetUser(prop_arg(c, 0), int_arg(c, 1))); }

u32 e_get_string(NativeCall& c) {
  Prop* p = prop_arg(c, 0);
  i32 size = int_arg(c, 2);
  if (PropGetType(p) != PROP_STRING || size < PropGetCount(p) || !c.word[1]) return u32(-1);
  // At most count bytes are written, whatever size the game claims.
  auto* buffer = static_cast<char*>(guest::checked_host_ptr(c.word[1], u32(PropGetCount(p))));
  return u32(PropGetString(p, buffer, size));
}

u32 e_get_int(NativeCall& c) { return u32(PropGetInt(prop_arg(c, 0), int_arg(c, 1))); }
u32 e_get_float(NativeCall& c) { return std::bit_cast<u32>(PropGetFloat(prop_arg(c, 0), int_arg(c, 1))); }
u32 e_get_pointer(NativeCall& c) { return PropGetPointer(prop_arg(c, 0), int_arg(c, 1)); }

u32 e_set_string(NativeCall& c) {
  Prop* p = prop_arg(c, 0);
  i32 count = PropGetCount(p);
  if (PropGetType(p) != PROP_STRING || !c.word[1]) return u32(-1);
  // Reading count characters is enough to know the text does not fit.
  std::string text = guest::read_string(c.word[1], size_t(count));
  return u32(PropSetString(p, text.c_str()));
}

u32 e_set_int(NativeCall& c) { return u32(PropSetInt(prop_arg(c, 0), int_arg(c, 1), int_arg(c, 2))); }
u32 e_set_float(NativeCall& c) { return u32(PropSetFloat(prop_arg(c, 0), c.f(1), int_arg(c, 2))); }

struct Slot {
  const char* name;
  emu::NativeSignature signature;
  emu::NativeFn fn;
};

constexpr int kSetIntSlot = 13;
constexpr int kSetIntAgainSlot = 15;  // there is no pointer setter: the last slot sets integers too

const Slot kSlots[kSetIntAgainSlot] = {
    {"PropCreate", emu::NativeSignature(R::Ptr, {A::Ptr, A::Int, A::Int, A::Int}), e_create},
    {"PropFind", emu::NativeSignature(R::Ptr, {A::Ptr}), e_find},
    {"PropNothing", emu::NativeSignature(R::Int, {}), e_nothing},
    {"PropGetName", emu::NativeSignature(R::Ptr, {A::Ptr}), e_get_name},
    {"PropGetType", emu::NativeSignature(R::Int, {A::Ptr}), e_get_type},
    {"PropGetCount", emu::NativeSignature(R::Int, {A::Ptr}), e_get_count},
    {"PropGetSize", emu::NativeSignature(R::Int, {A::Ptr}), e_get_size},
    {"PropSetUser", emu::NativeSignature(R::Int, {A::Ptr, A::Int}), e_set_user},
    {"PropGetString", emu::NativeSignature(R::Int, {A::Ptr, A::Ptr, A::Int}), e_get_string},
    {"PropGetInt", emu::NativeSignature(R::Int, {A::Ptr, A::Int}), e_get_int},
    {"PropGetFloat", emu::NativeSignature(R::Float, {A::Ptr, A::Int}), e_get_float},
    {"PropGetPointer", emu::NativeSignature(R::Ptr, {A::Ptr, A::Int}), e_get_pointer},
    {"PropSetString", emu::NativeSignature(R::Int, {A::Ptr, A::Ptr}), e_set_string},
    {"PropSetInt", emu::NativeSignature(R::Int, {A::Ptr, A::Int, A::Int}), e_set_int},
    {"PropSetFloat", emu::NativeSignature(R::Int, {A::Ptr, A::Float, A::Int}), e_set_float},
};

// Entry addresses live as long as the process; each run gets a fresh table in guest memory (the
// game can write over its own view).
std::once_flag g_entries_once;
u32 g_entries[kPropInterfaceSlots];
std::mutex g_table_mutex;
PropInterface* g_table = nullptr;

}  // namespace

PropInterface* pProp() {
  std::call_once(g_entries_once, [] {
    for (int i = 0; i < kSetIntAgainSlot; ++i)
      g_entries[i] = emu::native_entry_register(kSlots[i].name, kSlots[i].signature, kSlots[i].fn);
    g_entries[kSetIntAgainSlot] = g_entries[kSetIntSlot];
  });
  std::lock_guard lock(g_table_mutex);
  if (!g_table && (g_table = guest::heap_new_zeroed<PropInterface>())) {
    for (int i = 0; i < kPropInterfaceSlots; ++i) g_table->slot[i] = g_entries[i];
  }
  return g_table;
}

void prop_release_table() {
  std::lock_guard lock(g_table_mutex);
  if (g_table) guest::heap_free(g_table);
  g_table = nullptr;
}

int prop_install_syscalls() { return emu::syscall_install(emu::row::pProp, emu::by_rule<&pProp>) ? 1 : 0; }

}  // namespace ovx
