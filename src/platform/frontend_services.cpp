/*
 * Holds one global state shared by the platform and the host front end. Platform calls become
 * event codes handed to the installed port, while panel colours and bitmaps are copied here first
 * and fetched by the front end afterwards. The input, output and lamp matrices are atomic bytes
 * that either side changes without a lock, and one lamp bit feeds back into one input bit. The
 * panel's size calls must come before the data calls, because the stored sizes decide how much is
 * copied.
 */
#include "platform/frontend_services.h"

#include <array>
#include <atomic>
#include <mutex>

namespace frontend {
namespace {

// Two mutexes split the non-atomic fields, so copying a large bitmap does not hold up event
// posting or label reads. The atomics need neither.
struct State {
  std::mutex mutex;  // guards the port, the command line and the labels
  FrontendPort port;
  std::string command_line;
  std::array<std::string, kPlayerButtons> labels;
  // The indicator panel's latest colours and bitmap, and the sizes they are copied by.
  std::mutex panel_mutex;
  int panel_cells = 0;
  int bitmap_width = 0, bitmap_height = 0;
  std::vector<u32> panel_colours;
  std::vector<u32> panel_bitmap;
  std::atomic<u8> input[kMatrixGroups][kMatrixBytes];
  std::atomic<u8> output[kMatrixGroups][kMatrixBytes];
  std::atomic<u8> lamps[kLampBytes];
  std::atomic<bool> loop_break{false};
  std::atomic<bool> coin_key{false};
  std::atomic<bool> power_save{false};
  std::atomic<u32> key_scans{0};
  std::atomic<u32> coin_key_reads{0};
  std::atomic<u32> coin_clicks{0};
};
State g_state;

// The security loop: lamp byte 0 bit 7 is looped back to input group 6 byte 1 bit 0.
constexpr int kLoopLampByte = 0, kLoopLampBit = 7, kLoopGroup = 6, kLoopByte = 1;
constexpr u8 kLoopInputMask = 0x01;

bool in_matrix(int group, int byte) { return group >= 0 && group < kMatrixGroups && byte >= 0 && byte < kMatrixBytes; }

// The input level is the lamp state, inverted while the loop is broken: lamp on and break set
// gives 0, lamp off and break set gives 1. Only the masked bit changes; the other inputs in that
// byte stay.
void drive_loop(bool lamp_on) {
  bool level = lamp_on != g_state.loop_break.load();
  if (level) g_state.input[kLoopGroup][kLoopByte].fetch_or(kLoopInputMask);
  else g_state.input[kLoopGroup][kLoopByte].fetch_and(u8(~kLoopInputMask));
}

}  // namespace

void set_frontend_port(FrontendPort port) {
  std::lock_guard lock(g_state.mutex);
  g_state.port = std::move(port);
}

// The sink is copied under the lock and called after it is released. A sink that calls back into a
// function taking the same non-recursive mutex would otherwise deadlock.
bool post_event(int code, uintptr_t value) {
  decltype(FrontendPort::post_event) sink;
  {
    std::lock_guard lock(g_state.mutex);
    sink = g_state.port.post_event;
  }
  return sink ? sink(code, value) : false;
}

bool app_run_on_ui_thread(const std::function<void()>& fn) {
  decltype(FrontendPort::run_on_ui_thread) runner;
  {
    std::lock_guard lock(g_state.mutex);
    runner = g_state.port.run_on_ui_thread;
  }
  if (!runner) {
    fn();
    return true;
  }
  // The runner's false is passed on and means that fn has not run, so a caller must not count on
  // its effects.
  return runner(fn);
}

bool app_show_panic(const std::string& title, const std::string& text) {
  decltype(FrontendPort::show_panic) show;
  {
    std::lock_guard lock(g_state.mutex);
    show = g_state.port.show_panic;
  }
  if (!show) return false;
  // Called without the mutex because the port returns only when the user has closed the panic;
  // until then other threads can still post events and read labels.
  show(title, text);
  return true;
}

int app_post_close() { return post_event(kEventClose, 0) ? 1 : 0; }
int app_relabel_buttons() { return post_event(kEventRelabelButtons, 0) ? 1 : 0; }

int app_create_indicator_panel(int columns, int rows) {
  {
    std::lock_guard lock(g_state.panel_mutex);
    // The product is taken in 64 bits so that large arguments cannot overflow before the limit is
    // checked. 256 x 256 gives 65536 cells and is just accepted; 257 x 256 is refused and leaves 0
    // cells.
    const i64 cells = i64(columns) * rows;
    g_state.panel_cells = columns > 0 && rows > 0 && cells <= kMaxIndicatorCells ? int(cells) : 0;
    // A new grid starts with every colour 0, so nothing of the previous panel shows through.
    g_state.panel_colours.assign(size_t(g_state.panel_cells), 0);
  }
  return post_event(kEventCreateIndicatorPanel, pack_event_pair(columns, rows)) ? 1 : 0;
}

int app_add_indicator_cell(int column, int row) {
  return post_event(kEventAddIndicatorCell, pack_event_pair(column, row)) ? 1 : 0;
}

// The caller's buffer must hold as many words as the last accepted grid has cells, since no length
// is passed. The copy is finished before the event goes out, so a front end reacting to it finds
// these colours or newer ones. With no grid the copy is empty.
int app_set_indicator_colours(const u32* words) {
  if (!words) return 0;
  {
    std::lock_guard lock(g_state.panel_mutex);
    g_state.panel_colours.assign(words, words + g_state.panel_cells);
  }
  return post_event(kEventIndicatorColours, 0) ? 1 : 0;
}

int app_set_indicator_bitmap_size(int width, int height) {
  {
    std::lock_guard lock(g_state.panel_mutex);
    // The limit is on the area, not on each side: 4096 x 1024 equals 2048 x 2048 and fits. A
    // refused size becomes 0 x 0, so the next bitmap call copies no pixels.
    const bool fits = width > 0 && height > 0 && i64(width) * height <= kMaxIndicatorPixels;
    g_state.bitmap_width = fits ? width : 0;
    g_state.bitmap_height = fits ? height : 0;
  }
  return post_event(kEventIndicatorBitmapSize, pack_event_pair(width, height)) ? 1 : 0;
}

int app_set_indicator_bitmap(const u32* pixels) {
  if (!pixels) return 0;
  {
    std::lock_guard lock(g_state.panel_mutex);
    // The sizes are widened before multiplying, and both are zero or positive here. The pixel
    // buffer must cover the whole stored size.
    g_state.panel_bitmap.assign(pixels, pixels + size_t(g_state.bitmap_width) * size_t(g_state.bitmap_height));
  }
  return post_event(kEventIndicatorBitmap, 0) ? 1 : 0;
}

int app_add_indicator_bitmap_cell(int x, int y) {
  return post_event(kEventAddIndicatorBitmapCell, pack_event_pair(x, y)) ? 1 : 0;
}

// Going through u32 keeps a negative mode from being sign-extended in a 64-bit value: -1 travels
// as 0xFFFFFFFF.
int app_set_indicator_cell_mode(int mode) { return post_event(kEventIndicatorCellMode, uintptr_t(u32(mode))) ? 1 : 0; }

std::vector<u32> indicator_colours() {
  std::lock_guard lock(g_state.panel_mutex);
  return g_state.panel_colours;
}

std::vector<u32> indicator_bitmap() {
  std::lock_guard lock(g_state.panel_mutex);
  return g_state.panel_bitmap;
}

void set_command_line(std::string text) {
  std::lock_guard lock(g_state.mutex);
  g_state.command_line = std::move(text);
}

std::string app_get_command_line() {
  std::lock_guard lock(g_state.mutex);
  return g_state.command_line;
}

void set_button_label(int index, const std::string& text) {
  if (index < 0 || index >= kPlayerButtons) return;
  std::lock_guard lock(g_state.mutex);
  // Keeps at most 255 characters, leaving room for a NUL in a buffer of kButtonLabelSize.
  g_state.labels[index] = text.substr(0, kButtonLabelSize - 1);
}

std::string button_label(int index) {
  if (index < 0 || index >= kPlayerButtons) return {};
  std::lock_guard lock(g_state.mutex);
  return g_state.labels[index];
}

u8 iom_get_input(int group, int byte) { return in_matrix(group, byte) ? g_state.input[group][byte].load() : 0; }
void iom_set_input_bits(int group, int byte, u8 mask) {
  // The atomic OR changes just the masked bits, so two threads setting different bits of one byte
  // do not lose each other's change. Positions outside the matrix are ignored.
  if (in_matrix(group, byte)) g_state.input[group][byte].fetch_or(mask);
}
void iom_clear_input_bits(int group, int byte, u8 mask) {
  if (in_matrix(group, byte)) g_state.input[group][byte].fetch_and(u8(~mask));
}
void iom_set_input(int group, int byte, u8 value) {
  if (in_matrix(group, byte)) g_state.input[group][byte].store(value);
}
void iom_set_output(int group, int byte, u8 mask) {
  if (in_matrix(group, byte)) g_state.output[group][byte].fetch_or(mask);
}
void iom_clear_output(int group, int byte, u8 mask) {
  if (in_matrix(group, byte)) g_state.output[group][byte].fetch_and(u8(~mask));
}
u8 iom_get_output(int group, int byte) { return in_matrix(group, byte) ? g_state.output[group][byte].load() : 0; }

void iom_lamp_on(int lamp_byte, int bit) {
  if (lamp_byte < 0 || lamp_byte >= kLampBytes || bit < 0 || bit > 7) return;
  // The lamp byte is updated before the loop is driven.
  g_state.lamps[lamp_byte].fetch_or(u8(1u << bit));
  if (lamp_byte == kLoopLampByte && bit == kLoopLampBit) drive_loop(true);
}

void iom_lamp_off(int lamp_byte, int bit) {
  if (lamp_byte < 0 || lamp_byte >= kLampBytes || bit < 0 || bit > 7) return;
  g_state.lamps[lamp_byte].fetch_and(u8(~(1u << bit)));
  if (lamp_byte == kLoopLampByte && bit == kLoopLampBit) drive_loop(false);
}

u8 iom_get_lamps(int lamp_byte) { return lamp_byte >= 0 && lamp_byte < kLampBytes ? g_state.lamps[lamp_byte].load() : 0; }

// The flag must be stored first because drive_loop reads it. The current lamp bit is then applied
// again, so the input follows the check box at once, without waiting for the lamp to switch.
void iom_set_loop_break(bool broken) {
  g_state.loop_break.store(broken);
  drive_loop((g_state.lamps[kLoopLampByte].load() >> kLoopLampBit) & 1);
}

void iom_count_key_scan() { g_state.key_scans.fetch_add(1); }
u32 iom_key_scans() { return g_state.key_scans.load(); }

int iom_coin_key_down() {
  u32 clicks = g_state.coin_clicks.load();
  // A failed exchange reloads clicks, so the loop ends either with one click taken or with 0 left.
  // Two clicks owed and no key held therefore give two successful reads, and the third returns 0.
  while (clicks > 0 && !g_state.coin_clicks.compare_exchange_weak(clicks, clicks - 1)) {
  }
  const bool down = clicks > 0 || g_state.coin_key.load();
  if (down) g_state.coin_key_reads.fetch_add(1);
  return down ? 1 : 0;
}
u32 iom_coin_key_reads() { return g_state.coin_key_reads.load(); }
u32 iom_coin_clicks_owed() { return g_state.coin_clicks.load(); }
void iom_set_coin_key(bool down) { g_state.coin_key.store(down); }
void iom_add_coin_click() { g_state.coin_clicks.fetch_add(1); }

// Lamp, loop break and loop input all end at 0, which agrees with drive_loop. The key-scan and
// coin-read counters keep their totals, so readers should compare differences; the port, labels,
// command line and panel data also stay.
void iom_reset() {
  for (auto& g : g_state.input)
    for (auto& b : g) b.store(0);
  for (auto& g : g_state.output)
    for (auto& b : g) b.store(0);
  for (auto& l : g_state.lamps) l.store(0);
  g_state.loop_break.store(false);
  g_state.coin_key.store(false);
  g_state.coin_clicks.store(0);
  g_state.power_save.store(false);
}

void iom_set_power_save(bool on) { g_state.power_save.store(on); }
bool iom_power_save() { return g_state.power_save.load(); }

}  // namespace frontend
