// The operator screens' system calls as the game makes them: the game's records, converted in
// place (pointers through game_to_host, value callbacks to display-callback entries) before the
// screens' natives see them. The rows are installed when the natives are.
#pragma once

#include "base/run_record.h"
#include "base/types.h"

namespace screens {

// 24 bytes; the array ends with a null label. After conversion `value_callback` is a function word
// for emu::call_function_word: (id, output buffer) -> result.
struct DisplayDataRow {
  u32 label;
  i32 label_position;
  u32 value_callback;
  i32 id;
  i32 value_position;
  i32 value_width;
};
static_assert(sizeof(DisplayDataRow) == 24);

// 20 bytes; ends with a null text.
struct DisplayPromptEntry {
  i32 key_token;
  u32 text;
  i32 position;
  u32 visibility;
  i32 width;
};
static_assert(sizeof(DisplayPromptEntry) == 20);

// 12 bytes; ends with a null text.
struct DisplaySelectItem {
  u32 text;
  i32 position;
  u32 state;
};
static_assert(sizeof(DisplaySelectItem) == 12);

// Each native takes the guest address of the converted array.
using ScreenNative = void (*)(u32 records);
struct ScreenNatives {
  ScreenNative display_prompt_screen = nullptr;
  ScreenNative display_data_screen = nullptr;
  ScreenNative display_select_screen = nullptr;
};
// Installs the rows display_prompt_screen, display_data_screen and display_select_screen for the
// natives given; a null native leaves its row unserved.
void install_screen_natives(const ScreenNatives& natives);

// The natives installed for this run.
base::RunRecord rows_run_record();

}  // namespace screens
