// The lamps device (13): one state word per lamp, steady lamps driven at once through the board's
// outputs, flashing ones by the flash task `ind_task`; and the indicator panel's cells.
#include <algorithm>
#include <mutex>
#include <array>
#include <atomic>
#include <vector>

#include "base/guest_memory.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/lamps.h"
#include "control/run_records.h"
#include "platform/board.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"

namespace control {

namespace {

constexpr const char* kModule = "Control/Inds/inds";
constexpr int kPanelLamps = 16, kKeyLamps = 16, kTowerLamps = 4, kGroup5Lamps = 24;
constexpr int kStepMs = 10, kPhaseMs = 250, kLampsPerStep = 4;
// The limits fix the image size: 2040 LEDs at eight to a byte take 255 bytes, 2040 EL items at two
// to a byte take 1020, and three header bytes make 1278, which fits in kImageBytes. Raising either
// limit means raising kImageBytes too.
constexpr int kLedLimit = 2040, kElLimit = 2040, kItemLimit = kLedLimit + kElLimit, kImageBytes = 1279;
// Item types below this value are refused by panel_add, this value is an LED with one bit in the
// image, and larger values are EL items with four bits.
constexpr i32 kLedType = 128;

constexpr lamp_row kPanelTable[kPanelLamps] = {
    {5, 0, 0x01}, {5, 0, 0x02}, {5, 0, 0x04}, {5, 0, 0x08}, {5, 0, 0x10}, {5, 0, 0x20}, {5, 0, 0x40}, {5, 0, 0x80},
    {5, 1, 0x01}, {5, 1, 0x02}, {5, 1, 0x04}, {5, 1, 0x08}, {5, 1, 0x10}, {5, 1, 0x20}, {5, 1, 0x40}, {5, 1, 0x80}};
// The keys run backwards through the outputs: key 0 is the top bit of byte 3 and key 15 the lowest
// bit of byte 2.
constexpr lamp_row kKeyTable[kKeyLamps] = {
    {5, 3, 0x80}, {5, 3, 0x40}, {5, 3, 0x20}, {5, 3, 0x10}, {5, 3, 0x08}, {5, 3, 0x04}, {5, 3, 0x02}, {5, 3, 0x01},
    {5, 2, 0x80}, {5, 2, 0x40}, {5, 2, 0x20}, {5, 2, 0x10}, {5, 2, 0x08}, {5, 2, 0x04}, {5, 2, 0x02}, {5, 2, 0x01}};
constexpr lamp_row kTowerTable[kTowerLamps] = {{2, 1, 0x10}, {2, 1, 0x08}, {2, 1, 0x04}, {2, 1, 0x02}};
// The first two rows share output byte 1 of group 2 with the tower lamps but use other bits, so
// driving one lamp by its mask leaves the others' bits alone.
constexpr lamp_row kGroup5Table[kGroup5Lamps] = {
    {2, 1, 0x40}, {2, 1, 0x80}, {1, 0, 0x04}, {1, 0, 0x08}, {1, 0, 0x10}, {1, 0, 0x20}, {1, 0, 0x40}, {1, 0, 0x80},
    {1, 1, 0x01}, {1, 1, 0x02}, {1, 1, 0x04}, {1, 1, 0x08}, {1, 1, 0x10}, {1, 1, 0x20}, {1, 1, 0x40}, {1, 1, 0x80},
    {1, 2, 0x01}, {1, 2, 0x02}, {1, 2, 0x04}, {1, 2, 0x08}, {1, 2, 0x10}, {1, 2, 0x20}, {1, 2, 0x40}, {1, 2, 0x80}};
// Lamp numbers of groups 0 and 1 go through this map to a panel lamp, for example number 2 to
// panel lamp 6. Numbers 5 to 8 all land on panel lamp 0.
constexpr int kLampNumberMap[9] = {5, 4, 6, 3, 7, 0, 0, 0, 0};

struct PanelItem {
  i32 type;
  // For an LED this is the absolute place in the image. For an EL item it counts from the start of
  // the EL data, which moves as LEDs are added, so update_image adds that base.
  i32 byte;
  // An LED keeps its bit mask here; an EL item keeps 0 for the low half of its byte or 1 for the
  // high half.
  u8 mask;
  i32 cell;
  i32 number;
  u8 attribute;
};

// The lamp state words are atomics because callers write them while the flash task reads them
// without a lock. States 0 and 1 are steady and driven by the caller, 2 and 3 flash, and 4 flashes
// on the tower only, opposite to 2. The panel layout and image belong under panel_mutex.
struct Lamps {
  std::array<std::atomic<i32>, kPanelLamps> panel;
  // What the key lamps show now, which is what the flash task reads. It differs from key_requested
  // while help mode is on.
  std::array<std::atomic<i32>, kKeyLamps> key_active;
  std::array<std::atomic<i32>, kKeyLamps> key_requested;
  std::array<std::atomic<i32>, kTowerLamps> tower;
  std::array<std::atomic<i32>, kGroup5Lamps> group5;
  std::atomic<bool> help_mode{false};
  std::atomic<bool> started{false};
  std::atomic<i32> last_all{1};
  std::atomic<int> phase{0};
  // The indicator panel (the display manager's task only).
  std::mutex panel_mutex;
  i32 columns = 0, rows = 0, highest_led = 0, highest_el = 0;
  bool held = false;
  std::vector<PanelItem> items;
  std::array<u8, kImageBytes> image{};
  // The operator's tests, written by the screens' task and read by the lamps' callers.
  std::atomic<int> lamp_test{0}, button_test{0};
};
Lamps g;

void all_states(i32 s) {
  for (auto* a : {&g.panel}) for (auto& w : *a) w = s;
  for (auto& w : g.key_active) w = s;
  for (auto& w : g.key_requested) w = s;
  for (auto& w : g.tower) w = s;
  for (auto& w : g.group5) w = s;
}

void output(const lamp_row* table, int row, i32 state) { ind_output_lamp(table, row, state); }

void set_steady(const lamp_row* table, int row, i32 state) {
  if (state == 0 || state == 1) output(table, row, state);
}

// The help key's lamp while the game has help pages and no operator test runs; -1 when none.
i32 help_key_lamp() {
  // During an operator's test no key is singled out, so set_key_lamp passes the test's states
  // through to every key.
  if (g.lamp_test || g.button_test) return -1;
  if (help_page_count() <= 0) return -1;
  i32 token = help_scr_control(5);
  return token < 0 ? -1 : static_cast<i32>(game_call_or(0xFFFFFFFFu, GameFn::gTok, static_cast<u32>(token)));
}

void set_key_lamp(int lamp, i32 state) {
  // The help key's lamp is held at 1 whatever the caller asks. With no help key the answer is -1,
  // which matches no lamp.
  if (lamp == help_key_lamp()) state = 1;
  // The request is kept even in help mode, where the lamp itself must not change; help_mode
  // restores the keys from these words when it ends.
  g.key_requested[lamp] = state;
  if (g.help_mode) return;
  g.key_active[lamp] = state;
  set_steady(kKeyTable, lamp, state);
}

void pause(int ms) { gos::gos_sleepms(ms); }

// Sets the panel, key and tower lamps; group 5 keeps its states. A non-zero state is applied
// without pauses, and a flashing one is only stored for the flash task. State 0 blocks the caller
// for about 110 ms: 50 for the panel, 50 for the keys and 10 for the tower.
int set_all(i32 s) {
  g.last_all = s;
  if (s != 0) {
    for (int i = 0; i < kPanelLamps; ++i) g.panel[i] = s, set_steady(kPanelTable, i, s);
    for (int i = 0; i < kKeyLamps; ++i) set_key_lamp(i, s);
    for (int i = 0; i < kTowerLamps; ++i) g.tower[i] = s, set_steady(kTowerTable, i, s);
    return 1;
  }
  // All on in small steps: the board's supply is not made for every lamp at once.
  for (int i = 0; i < kPanelLamps; ++i) {
    g.panel[i] = 0, output(kPanelTable, i, 0);
    if (i % kLampsPerStep == kLampsPerStep - 1) pause(kStepMs);
  }
  pause(kStepMs);
  for (int i = 0; i < kKeyLamps; ++i) {
    set_key_lamp(i, 0);
    if (i % kLampsPerStep == kLampsPerStep - 1) pause(kStepMs);
  }
  pause(kStepMs);
  for (int i = 0; i < kTowerLamps; ++i) g.tower[i] = 0, output(kTowerTable, i, 0);
  pause(kStepMs);
  return 1;
}

// Returns -1 for an unknown group or a lamp outside it and changes nothing. Otherwise the word is
// stored first and the output driven only for states 0 and 1; other states are left to the flash
// task.
int set_lamp(i32 state, intptr_t group, intptr_t lamp) {
  auto in = [&](int n) { return lamp >= 0 && lamp < n; };
  switch (group) {
    case 0:
    case 1:
      if (!in(9)) return -1;
      g.panel[kLampNumberMap[lamp]] = state;
      set_steady(kPanelTable, kLampNumberMap[lamp], state);
      return 1;
    case 2:
      if (!in(kPanelLamps)) return -1;
      g.panel[lamp] = state;
      set_steady(kPanelTable, int(lamp), state);
      return 1;
    case 3:
      if (!in(kKeyLamps)) return -1;
      set_key_lamp(int(lamp), state);
      return 1;
    case 4:
      if (!in(kTowerLamps)) return -1;
      g.tower[lamp] = state;
      set_steady(kTowerTable, int(lamp), state);
      return 1;
    case 5:
      if (!in(kGroup5Lamps)) return -1;
      g.group5[lamp] = state;
      set_steady(kGroup5Table, int(lamp), state);
      return 1;
    case 6: return set_all(state);
    default: return -1;
  }
}

int help_mode(intptr_t on) {
  if (on) {
    // Raised before the keys are overwritten, so that set_key_lamp from here on only records
    // requests and does not disturb the help display.
    g.help_mode = true;
    for (int i = 0; i < kKeyLamps; ++i) g.key_active[i] = 1, output(kKeyTable, i, 1);
    i32 help = help_key_lamp();
    // State 2 hands the help key to the flash task, so it flashes among keys that are all steady
    // at 1.
    if (help >= 0 && help < kKeyLamps) g.key_active[help] = 2;
    return 1;
  }
  for (int i = 0; i < kKeyLamps; ++i) {
    i32 s = g.key_requested[i];
    g.key_active[i] = s;
    // Flashing states need no output here, as the flash task drives them on its next pass from
    // key_active.
    if (s != 2 && s != 3) set_steady(kKeyTable, i, s);
  }
  g.help_mode = false;
  return 1;
}

// ---- Indicator panel ----

void rebuild_header() {
  // Clears the cells' data as well as the header, because a new LED byte shifts all the EL data;
  // the next update_image fills it again. With highest_led 10 and highest_el 3, byte 1 holds 2,
  // the LED data are bytes 2 and 3, byte 4 holds 2 and the EL data start at byte 5. The caller
  // must hold panel_mutex.
  g.image.fill(0);
  i32 led_bytes = (g.highest_led + 7) / 8;
  i32 el_bytes = (g.highest_el + 1) / 2;
  g.image[0] = 1;
  g.image[1] = u8(led_bytes);
  g.image[size_t(2 + led_bytes)] = u8(el_bytes);
}

int panel_configure(intptr_t columns, intptr_t rows) {
  if (!g.started) return 1;
  {
    std::lock_guard lock(g.panel_mutex);
    // The old layout goes before the new size is checked, so a refused size leaves an empty panel,
    // on which panel_add and update_image return -1.
    g.columns = g.rows = g.highest_led = g.highest_el = 0;
    g.items.clear();
    g.image.fill(0);
    if (columns <= 0 || rows <= 0 || columns > 0xFFFF || rows > 0xFFFF) return -1;
    g.columns = i32(columns);
    g.rows = i32(rows);
  }
  frontend::app_create_indicator_panel(int(columns), int(rows));
  return 1;
}

int panel_add(const ind_item_record* r) {
  if (!g.started) return 1;
  std::lock_guard lock(g.panel_mutex);
  if (!r || r->column < 0 || r->column >= g.columns || r->row < 0 || r->row >= g.rows || r->type < kLedType ||
      r->number < 0 || g.items.size() >= size_t(kItemLimit))
    return -1;
  // Cells are numbered row by row: row 2, column 3 of a panel with 10 columns is cell 23.
  PanelItem item{r->type, 0, 0, r->row * g.columns + r->column, r->number, r->attribute};
  if (r->type == kLedType) {
    if (r->number + 1 > kLedLimit) return -1;
    // The 2 skips the leading byte and the LED byte count. LED 10 gets byte 3 and mask 0x04, and
    // raises highest_led to at least 11.
    item.byte = r->number / 8 + 2;
    item.mask = u8(1u << (r->number % 8));
    g.highest_led = std::max(g.highest_led, r->number + 1);
  } else {
    if (r->number + 1 > kElLimit) return -1;
    // Two EL items share a byte: number 5 gets byte 2 and the high half, number 4 the low half of
    // the same byte.
    item.byte = r->number / 2;
    item.mask = u8(r->number % 2);
    g.highest_el = std::max(g.highest_el, r->number + 1);
  }
  g.items.push_back(item);
  rebuild_header();
  frontend::app_add_indicator_cell(r->column, r->row);
  return 1;
}

// `count` words were checked: a panel configured larger meanwhile is refused.
int update_image(const u32* words, u32 count, intptr_t force) {
  std::lock_guard lock(g.panel_mutex);
  // A held panel keeps its image unless the caller forces the update. The 0 means nothing was
  // done, which panel_refresh reports as success without touching the front end.
  if (g.held && !force) return 0;
  if (g.columns == 0 || !words || count < u32(g.columns) * u32(g.rows)) return -1;
  if (!g.started) return 0;
  i32 led_bytes = (g.highest_led + 7) / 8;
  // The EL data follow the leading byte, the LED count, the LED bytes and the EL count, hence 3
  // plus the LED bytes.
  size_t el_base = size_t(3 + led_bytes);
  for (const PanelItem& it : g.items) {
    u32 w = words[it.cell];
    if (it.type == kLedType) {
      u8& b = g.image[size_t(it.byte)];
      // An LED has no levels: any bit set among the low 24 of the cell's word lights it.
      b = (w & 0xFFFFFF) ? u8(b | it.mask) : u8(b & ~it.mask);
    } else {
      size_t at = el_base + size_t(it.byte);
      if (at >= g.image.size()) continue;
      // An EL item takes bits 20 to 23 of the word, so 0x00A00000 gives 0xA; the other half of the
      // byte is preserved for its neighbour.
      u8 nibble = u8((w >> 20) & 0xF);
      u8& b = g.image[at];
      b = it.mask ? u8((b & 0x0F) | (nibble << 4)) : u8((b & 0xF0) | nibble);
    }
  }
  return 1;
}

// The cells' words, one per cell of the panel as it is configured now.
int panel_refresh(intptr_t cells, intptr_t force) {
  u32 count = 0;
  const u32* words = nullptr;
  if (cells) {
    // The lock must be released before update_image, which takes the same non-recursive mutex. The
    // panel may change in between, which is why the word count is passed along and compared again
    // there.
    std::lock_guard lock(g.panel_mutex);
    count = u32(g.columns) * u32(g.rows);
    words = guest::arg_as<const u32>(cells, count);
  }
  const int result = update_image(words, count, force);
  // The front end's panel shows the cells' words as they are now.
  if (result == 1) frontend::app_set_indicator_colours(words);
  return result == 0 ? 1 : result;
}

int lamps_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t b) {
  switch (code) {
    // For these codes the code itself is the lamp state, while the arguments give the group and
    // the lamp.
    case 0: case 1: case 2: case 3: case 4: return set_lamp(i32(code), a, b);
    case 5: return 1;
    case platform::kIndPanelConfigure: return panel_configure(a, b);
    case 7:
      if (a) *guest::arg_as<i32>(a) = g.columns;
      if (b) *guest::arg_as<i32>(b) = g.rows;
      return 1;
    case platform::kIndPanelAddItem: return panel_add(a ? guest::arg_as<const ind_item_record>(a) : nullptr);
    case platform::kIndPanelRefresh: return panel_refresh(a, b);
    case 11: {
      std::lock_guard lock(g.panel_mutex);
      // While held, refreshes without force leave the image alone. The call answers with the
      // number of items on the panel.
      g.held = a != 0;
      return int(g.items.size());
    }
    case 12: return help_mode(a);
    default: return -1;
  }
}

template <size_t N>
void flash_table(const lamp_row* table, std::array<std::atomic<i32>, N>& states, bool phase_a, bool tower,
                 void (*sleep)(int)) {
  for (size_t i = 0; i < N; ++i) {
    i32 s = states[i];
    if (phase_a) {
      // State 3 is driven only in the first half, to the value of phase, which flips once per
      // cycle; it therefore flashes at half the rate of state 2.
      if (s == 2) output(table, int(i), 0);
      else if (s == 3) output(table, int(i), g.phase ? 1 : 0);
      else if (s == 4 && tower) output(table, int(i), 1);
    } else {
      if (s == 2) output(table, int(i), 1);
      else if (s == 4 && tower) output(table, int(i), 0);
    }
    // Only the first half is spread out, with a pause after every fourth lamp; the second half and
    // the tower go through in one run.
    if (phase_a && !tower && i % kLampsPerStep == kLampsPerStep - 1) sleep(kStepMs);
  }
  sleep(kStepMs);
}

void ind_task_body() {
  all_states(1);
  // Set only after the states are reset; until then panel_configure and panel_add return 1 without
  // doing anything.
  g.started = true;
  for (;;) ind_flash_cycle(pause);
}

}  // namespace

int omm_lamp_test_flag() { return g.lamp_test; }
int omm_button_test_flag() { return g.button_test; }
void omm_set_lamp_test_flag(int value) { g.lamp_test = value; }
void omm_set_button_test_flag(int value) { g.button_test = value; }
void omm_clear_button_test_flag() { g.button_test = 0; }
void omm_clear_lamp_test_flag() { g.lamp_test = 0; }

// One full flash of state 2. The first half sleeps 50 + 50 + 10 + 70 ms for the tables and then
// 250, the second 40 and then 250, so a cycle takes about 720 ms and state 3 needs about 1440. The
// sleep function is a parameter, so a caller can run a cycle with its own timing.
void ind_flash_cycle(void (*sleep)(int)) {
  for (bool phase_a : {true, false}) {
    flash_table(kPanelTable, g.panel, phase_a, false, sleep);
    flash_table(kKeyTable, g.key_active, phase_a, false, sleep);
    flash_table(kTowerTable, g.tower, phase_a, true, sleep);
    flash_table(kGroup5Table, g.group5, phase_a, false, sleep);
    sleep(kPhaseMs);
  }
  g.phase = g.phase ? 0 : 1;
}

// Brings all state back to its start values before the device is registered; the flash task is
// created only when the device's init runs.
void lamps_register_driver() {
  all_states(1);
  g.last_all = 1;
  g.help_mode = false;
  g.started = false;
  g.phase = 0;
  {
    std::lock_guard lock(g.panel_mutex);
    g.columns = g.rows = g.highest_led = g.highest_el = 0;
    g.held = false;
    g.items.clear();
    // Room for the full limit is taken at once, so adding items up to kItemLimit does not
    // reallocate.
    g.items.reserve(kItemLimit);
    g.image.fill(0);
  }
  gos::gos_device row = gos::gos_default_row(gos::DEV_LAMPS);
  row.control = lamps_control;
  row.init = [](gos::gos_device*, intptr_t, intptr_t, intptr_t) -> int {
    gos::gos_task_params params;
    params.stack_size = 4096;
    gos::gos_pid pid = gos::gos_create(ind_task_body, "ind_task", params);
    if (pid == -1) {
      control_panic(kModule, 60, "Could not create ind_task.");
      return -1;
    }
    if (gos::gos_resume(pid) == -1) control_panic(kModule, 64, "Could not resume ind_task.");
    return 1;
  };
  gos::gos_register_device(row);
}

int lamps_group_state(int group) { return group == 6 ? g.last_all.load() : -1; }

// Returns the stored state, not the momentary output, so a flashing lamp reads 2, 3 or 4. For keys
// it is the state shown, which in help mode is not the one requested. An unknown group or lamp
// gives -1.
i32 ind_lamp_state(int group, int lamp) {
  auto get = [&](auto& a) { return lamp >= 0 && size_t(lamp) < a.size() ? a[size_t(lamp)].load() : -1; };
  switch (group) {
    case 0: case 1: return lamp >= 0 && lamp < 9 ? g.panel[kLampNumberMap[lamp]].load() : -1;
    case 2: return get(g.panel);
    case 3: return get(g.key_active);
    case 4: return get(g.tower);
    case 5: return get(g.group5);
    default: return -1;
  }
}

bool ind_task_started() { return g.started; }

std::vector<PanelItemInfo> ind_panel_items() {
  std::lock_guard lock(g.panel_mutex);
  std::vector<PanelItemInfo> out;
  out.reserve(g.items.size());
  for (const PanelItem& it : g.items) out.push_back({it.type, it.number, it.attribute, it.cell});
  return out;
}

int ind_panel_image_length() {
  std::lock_guard lock(g.panel_mutex);
  return (g.highest_led + 7) / 8 + (g.highest_el + 1) / 2 + 3;
}

// Returns 1 even when it drives nothing, as for a flashing state or a missing table. The row has
// no upper check, because the table's length is unknown here: callers must keep it in range.
int ind_output_lamp(const lamp_row* table, i32 row, i32 state) {
  if (!table || row < 0 || (state != 0 && state != 1)) return 1;
  const lamp_row& r = table[row];
  if (state == 0) platform::sys_clear_output(r.group, r.byte, static_cast<int>(r.mask));
  else platform::sys_set_output(r.group, r.byte, static_cast<int>(r.mask));
  return 1;
}

base::RunRecord lamps_run_record() { return base::run_record<g>("control: lamps"); }

}  // namespace control
