// The lamps device (13) as the rest of machine control and its tests see it.
#pragma once

#include <vector>

#include "base/types.h"
#include "platform/ind_panel.h"

namespace control {

using platform::ind_item_record;
using platform::ind_panel_add_item;
using platform::ind_panel_configure;
using platform::ind_panel_update;

// One flash cycle (both phases) with the sleeps handed to `sleep`; the flash task runs it for ever.
void ind_flash_cycle(void (*sleep)(int ms));
// The state word of lamp `lamp` in group 0-5 (active state for player keys); -1 when out of range.
i32 ind_lamp_state(int group, int lamp);
bool ind_task_started();
// The indicator panel's items as they were added: type (128 a LED, 129 an EL cell), channel
// (the item's number), attribute byte and cell (row x columns + column).
struct PanelItemInfo {
  i32 type;
  i32 channel;
  u8 attribute;
  i32 cell;
};
std::vector<PanelItemInfo> ind_panel_items();
int ind_panel_image_length();

}  // namespace control
