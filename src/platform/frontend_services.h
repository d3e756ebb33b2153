// What the platform needs of the host front end: platform events posted to the main dialog, the
// button deck's input, output and lamp matrices, and the command line. The platform owns the
// matrices (drivers poll them from their tasks); the front end fills and reads them and installs
// the event sink. Without a sink (tests, headless runs) events are dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/types.h"

namespace frontend {

// Codes of the platform event (WM_USER+1 on the original host).
enum PlatformEvent : int {
  kEventClose = 1,
  kEventCreateIndicatorPanel = 2,
  kEventAddIndicatorCell = 3,
  kEventIndicatorColours = 4,
  kEventIndicatorBitmapSize = 5,
  kEventAddIndicatorBitmapCell = 6,
  kEventIndicatorBitmap = 7,
  kEventIndicatorCellMode = 8,
  kEventRelabelButtons = 9,
};

constexpr int kMatrixGroups = 8;
constexpr int kMatrixBytes = 8;
constexpr int kLampBytes = 8;
constexpr int kPlayerButtons = 16;
constexpr int kButtonLabelSize = 256;

// The front end's port: how the platform reaches the user interface, one record handed to the
// machine's start and installed there (tests install theirs with set_frontend_port). An empty entry:
// events are dropped, user-interface work runs at once on the caller, a panic is only logged.
struct FrontendPort {
  // Receives (code, value); runs on whatever thread posts and must only queue the event.
  std::function<bool(int code, uintptr_t value)> post_event{};
  // Runs fn on the user-interface thread and waits: windows a driver needs are made there. False
  // when the user interface no longer serves requests (fn has not run).
  std::function<bool(const std::function<void()>& fn)> run_on_ui_thread{};
  // Shows the platform's panic (title, text) and returns when the user has closed it; the platform
  // then asks the main dialog to close.
  std::function<void(const std::string& title, const std::string& text)> show_panic{};
};
void set_frontend_port(FrontendPort port);

bool post_event(int code, uintptr_t value);
// fn on the user-interface thread (see FrontendPort); with none installed (tests, headless tools)
// fn runs at once on the caller.
bool app_run_on_ui_thread(const std::function<void()>& fn);
// The panic's message box; false when no front end shows it.
bool app_show_panic(const std::string& title, const std::string& text);

int app_post_close();
int app_relabel_buttons();

// The indicator panel's posters (codes 2-8). Two numbers travel as the value's low and high 16 bits;
// the colours and the bitmap are copied here and read by the front end from the latest copy, so a
// poster never waits for the user interface and the front end never reads a buffer being rewritten.
int app_create_indicator_panel(int columns, int rows);  // keeps columns x rows for the colours
int app_add_indicator_cell(int column, int row);
int app_set_indicator_colours(const u32* words);        // columns x rows words
int app_set_indicator_bitmap_size(int width, int height);
int app_set_indicator_bitmap(const u32* pixels);        // width x height pixels of the size above
int app_add_indicator_bitmap_cell(int x, int y);
int app_set_indicator_cell_mode(int mode);
// The front end's reads: the last colours and bitmap posted.
std::vector<u32> indicator_colours();
std::vector<u32> indicator_bitmap();
// The largest panel grid and bitmap taken (cells, pixels); larger ones are refused.
constexpr int kMaxIndicatorCells = 0x10000;
constexpr int kMaxIndicatorPixels = 2048 * 2048;
constexpr uintptr_t pack_event_pair(int a, int b) { return uintptr_t(u32(a) & 0xffff) | uintptr_t(u32(b) & 0xffff) << 16; }
constexpr int event_low(uintptr_t v) { return int(v & 0xffff); }
constexpr int event_high(uintptr_t v) { return int((v >> 16) & 0xffff); }
void set_command_line(std::string text);
std::string app_get_command_line();

// The 16 player-button captions filled by platform start-up.
void set_button_label(int index, const std::string& text);
std::string button_label(int index);

// Deck matrices.
u8 iom_get_input(int group, int byte);
void iom_set_input_bits(int group, int byte, u8 mask);    // front end: a switch or button closed
void iom_clear_input_bits(int group, int byte, u8 mask);  // front end: opened
void iom_set_input(int group, int byte, u8 value);
void iom_set_output(int group, int byte, u8 mask);
void iom_clear_output(int group, int byte, u8 mask);
u8 iom_get_output(int group, int byte);
void iom_lamp_on(int lamp_byte, int bit);
void iom_lamp_off(int lamp_byte, int bit);
u8 iom_get_lamps(int lamp_byte);
// The deck's loop-break check box: inverts the security loop's loop-back while set.
void iom_set_loop_break(bool broken);
// The key driver's reads of the player keys, counted as its task makes them: the deck keeps a click
// down until a read has seen it.
void iom_count_key_scan();
u32 iom_key_scans();
// The coin key: down while the coin button is held (iom_set_coin_key), and for one read of the
// coin acceptor for each click (iom_add_coin_click), however short: a click is one coin, a hold
// coins for as long as it lasts. A read that finds the key down takes one click, if any, with it.
int iom_coin_key_down();  // the coin acceptor's read
u32 iom_coin_key_reads();  // the reads that found the key down (each a coin)
u32 iom_coin_clicks_owed();  // clicks no read has taken yet
void iom_set_coin_key(bool down);
void iom_add_coin_click();
// The machine's power save, as the driver board's power device switches it: the game windows show
// black and the deck says so until it is left.
void iom_set_power_save(bool on);
bool iom_power_save();
// Clears every matrix and the power save (start of a run).
void iom_reset();

}  // namespace frontend
