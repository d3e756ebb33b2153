// Rows display_prompt_screen, display_data_screen and display_select_screen: the operator screens'
// records, converted in place before the screens' natives see them.
#include "screens/screen_rows.h"

#include <atomic>

#include "base/guest_memory.h"
#include "emu/callbacks.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace screens {
namespace {

using emu::Sh4Context;

constexpr int kMaxRecords = 1024;  // an array without its end marker stops here

// The release store in install pairs with the acquire loads in the handlers, so a handler on
// another task reads a fully published pointer.
struct Natives {
  std::atomic<ScreenNative> prompt{nullptr}, data{nullptr}, select{nullptr};
};
Natives g_natives;

// Steps through the array by record size until convert answers false, so each converter decides
// what its end marker is. A null first address runs no step. With 24-byte records, the third is
// read at first + 48.
template <class Record, class Convert>
void for_each_record(u32 first, Convert convert) {
  for (int i = 0; first && i < kMaxRecords; ++i) {
    auto* record = guest::host_as<Record>(first + u32(sizeof(Record)) * u32(i));
    if (!convert(*record)) return;
  }
}

// Records ended by a null text, whose text and one more word are game addresses.
template <class Record>
void convert_texts(Sh4Context* ctx, u32 first, u32 Record::*other) {
  for_each_record<Record>(first, [&](Record& r) {
    if (!r.text) return false;
    r.text = emu::host_word(ctx, r.text);
    r.*other = emu::host_word(ctx, r.*other);
    return true;
  });
}

u32 display_prompt_screen(Sh4Context* ctx) {
  u32 entries = emu::get_ptr_param(ctx, 4);
  convert_texts(ctx, entries, &DisplayPromptEntry::visibility);
  g_natives.prompt.load(std::memory_order_acquire)(entries);
  return 0;
}

u32 display_data_screen(Sh4Context* ctx) {
  u32 rows = emu::get_ptr_param(ctx, 4);
  // The guard lives until the function returns, so registering the callbacks and the native's run
  // over the converted rows fall under one hold of the lock.
  struct DisplayLock {
    DisplayLock() { emu::display_callback_lock(); }
    ~DisplayLock() { emu::display_callback_unlock(); }
  } lock;
  for_each_record<DisplayDataRow>(rows, [&](DisplayDataRow& row) {
    if (!row.label) return false;
    row.label = emu::host_word(ctx, row.label);
    int slot = emu::register_display_callback(ctx, row.value_callback);
    // A negative slot leaves the callback word as the game wrote it, while the row's label is
    // still converted and the walk goes on.
    if (slot >= 0) row.value_callback = emu::display_callback_entry(slot);
    return true;
  });
  g_natives.data.load(std::memory_order_acquire)(rows);
  return 0;
}

u32 display_select_screen(Sh4Context* ctx) {
  u32 items = emu::get_ptr_param(ctx, 4);
  emu::get_reg_param(ctx, 5);  // read and dropped
  convert_texts(ctx, items, &DisplaySelectItem::state);
  g_natives.select.load(std::memory_order_acquire)(items);
  return 0;
}

void install(int row, std::atomic<ScreenNative>& slot, ScreenNative native, emu::SyscallHandler handler) {
  // The native is stored before its row is installed, so a call arriving through the new row
  // already finds the pointer it will load. A null native also takes the handler out of the row.
  slot.store(native, std::memory_order_release);
  emu::syscall_install(row, native ? handler : nullptr);
}

}  // namespace

void install_screen_natives(const ScreenNatives& natives) {
  install(emu::row::display_prompt_screen, g_natives.prompt, natives.display_prompt_screen, display_prompt_screen);
  install(emu::row::display_data_screen, g_natives.data, natives.display_data_screen, display_data_screen);
  install(emu::row::display_select_screen, g_natives.select, natives.display_select_screen, display_select_screen);
}

base::RunRecord rows_run_record() { return base::run_record<g_natives>("screens: rows"); }

}  // namespace screens
