// Rows 206, 260 and 261: the operator screens' records, converted in place before the screens
// module's natives see them.
#include <atomic>

#include "emu/bridge_private.h"
#include "emu/callbacks.h"
#include "emu/screen_rows.h"
#include "emu/syscall_private.h"
#include "emu/warn_log.h"

namespace emu {
namespace {

constexpr int kMaxRecords = 1024;  // an array without its end marker stops here

// Swapped one by one; the release stores pair with the acquire load in call_screen, so a caller
// that sees a native also sees what was set up before its install.
std::atomic<ScreenNative> g_prompt{nullptr}, g_data{nullptr}, g_select{nullptr};

void call_screen(std::atomic<ScreenNative>& native, const char* name, u32 records) {
  // One load serves both the test and the call, so a native removed in between cannot turn into a
  // call through null.
  if (ScreenNative fn = native.load(std::memory_order_acquire)) fn(records);
  else warn_log_once(name, std::string("system call ") + name + " is not available yet");
}

// Hands convert a reference into guest memory, so its changes stay in the game's array. The walk
// ends at a null first address, when convert answers false, or after kMaxRecords.
template <class Record, class Convert>
void for_each_record(u32 first, Convert convert) {
  for (int i = 0; first && i < kMaxRecords; ++i) {
    auto* record = guest::host_as<Record>(first + u32(sizeof(Record)) * u32(i));
    if (!convert(*record)) return;
  }
}

}  // namespace

void install_screen_natives(const ScreenNatives& natives) {
  g_prompt.store(natives.display_prompt_screen, std::memory_order_release);
  g_data.store(natives.display_data_screen, std::memory_order_release);
  g_select.store(natives.display_select_screen, std::memory_order_release);
}

u32 sc_display_prompt_screen(Sh4Context* ctx) {
  u32 entries = get_ptr_param(ctx, 4);
  for_each_record<DisplayPromptEntry>(entries, [&](DisplayPromptEntry& e) {
    // A null text is the end marker, tested before any field changes, so that record stays as the
    // game wrote it.
    if (!e.text) return false;
    e.text = host_of(ctx, e.text);
    e.visibility = host_of(ctx, e.visibility);
    return true;
  });
  call_screen(g_prompt, "display_prompt_screen", entries);
  return 0;
}

u32 sc_display_data_screen(Sh4Context* ctx) {
  u32 rows = get_ptr_param(ctx, 4);
  // Declared before the walk, the guard covers both the registrations and the screen's own run,
  // and unlocks on return or on an exception.
  struct DisplayLock {
    DisplayLock() { display_callback_lock(); }
    ~DisplayLock() { display_callback_unlock(); }
  } lock;
  for_each_record<DisplayDataRow>(rows, [&](DisplayDataRow& row) {
    if (!row.label) return false;
    row.label = host_of(ctx, row.label);
    int slot = register_display_callback(ctx, row.value_callback);
    // Without a slot (a negative answer) the field keeps the game's own value.
    if (slot >= 0) row.value_callback = display_callback_entry(slot);
    return true;
  });
  call_screen(g_data, "display_data_screen", rows);
  return 0;
}

u32 sc_display_select_screen(Sh4Context* ctx) {
  u32 items = get_ptr_param(ctx, 4);
  get_reg_param(ctx, 5);  // read and dropped
  for_each_record<DisplaySelectItem>(items, [&](DisplaySelectItem& item) {
    if (!item.text) return false;
    item.text = host_of(ctx, item.text);
    item.state = host_of(ctx, item.state);
    return true;
  });
  call_screen(g_select, "display_select_screen", items);
  return 0;
}

}  // namespace emu
