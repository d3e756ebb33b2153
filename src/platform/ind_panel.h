// The indicator panel's calls on the lamps device (13), as the display manager configures, fills
// and refreshes it; the device's driver belongs to machine control.
#pragma once

#include "base/types.h"
#include "platform/gos.h"

namespace platform {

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

constexpr int kIndPanelConfigure = 6, kIndPanelAddItem = 9, kIndPanelRefresh = 10;

inline int ind_panel_configure(i32 columns, i32 rows) {
  return gos::gos_control(gos::DEV_LAMPS, kIndPanelConfigure, columns, rows);
}
// `states` holds a word per cell, row by row.
inline int ind_panel_update(u32* states, i32 force) {
  return gos::gos_control(gos::DEV_LAMPS, kIndPanelRefresh, reinterpret_cast<intptr_t>(states), force);
}
// `packed`: the type in the top byte, the number in the next, the attribute in the one below.
inline int ind_panel_add_item(i32 column, i32 row, u32 packed) {
  ind_item_record r{i32(packed >> 24), i32((packed >> 16) & 0xFF), u8(packed >> 8), {}, column, row};
  return gos::gos_control(gos::DEV_LAMPS, kIndPanelAddItem, reinterpret_cast<intptr_t>(&r), 0);
}

}  // namespace platform
