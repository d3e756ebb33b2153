// The lamps device (13) as the rest of machine control and its tests see it.
#pragma once

#include "base/types.h"

namespace control {

// The item record of the panel's add-item control.
struct ind_item_record {
  i32 type;    // 128 a LED, above 128 an EL cell
  i32 number;
  u8 attribute;
  u8 pad[3];
  i32 column;
  i32 row;
};
static_assert(sizeof(ind_item_record) == 20);

// One flash cycle (both phases) with the sleeps handed to `sleep`; the flash task runs it for ever.
void ind_flash_cycle(void (*sleep)(int ms));
// The state word of lamp `lamp` in group 0-5 (active state for player keys); -1 when out of range.
i32 ind_lamp_state(int group, int lamp);
bool ind_task_started();
int ind_panel_image_length();
int ind_panel_configure(i32 columns, i32 rows);
int ind_panel_update(u32* states, i32 force);
int ind_panel_add_item(i32 column, i32 row, u32 packed);

}  // namespace control
