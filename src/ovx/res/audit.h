// Two fixed-cell text surfaces on the first screen: the audit text grid (80 x 30 cells with
// colours, drawn over everything by the display manager in the "SYSTEM" font) and the start-up
// console (80 x 30 characters of 8 x 16 pixels set straight onto the screen before the display
// manager runs). Here they keep their text and cursor; the screen is reached through a small seam.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "video/driver.h"

namespace ovx {

constexpr int kAuditColumns = 80;
constexpr int kAuditRows = 30;
constexpr int kConsoleGlyphWidth = 8;
constexpr int kConsoleGlyphHeight = 16;
constexpr int kConsoleFirst = 32;
constexpr int kConsoleGlyphs = 96;

// Writes `text` at (column, row) in the two colours; column -1 centres it. "%s" stands for the
// currency symbol, "%%" for "%", the byte 0x9b for the minor-unit symbol. 0, or -1 for an empty
// text or a place outside the grid.
i32 audittext(i32 column, i32 row, u32 foreground, u32 background, const char* text);
// Empties every cell (what clearing the first screen does to the grid).
void audit_clear();

// A run of consecutive written cells of one colour pair, as the grid is drawn; none while the grid
// was never written or is cleared. Cells are `cell_width` x `cell_height` (the font's) pixels.
struct AuditRun {
  i32 column, row;
  u32 foreground, background;
  std::string text;
};
std::vector<AuditRun> audit_runs();

// The first screen as the console reaches it: a lock around a text, and single pixels.
struct ConsoleScreen {
  void (*lock)() = nullptr;
  void (*unlock)() = nullptr;
  void (*set_pixel)(i32 x, i32 y, u32 colour) = nullptr;
};
// Set by the video kernel when screen 1 has a mode; an empty record takes it away.
void console_set_screen(const ConsoleScreen& screen);
// The console on a screen DC: its lock, and its pixels set through the DC (the driver's set-pixel
// where it has one). Null takes the screen away.
void console_attach(video::DC* screen1);
// Draws the grid's runs into `dc` with the audit font, each run in its own colours on an opaque
// background (the display manager's last step on screen 1). Nothing while the grid is empty.
void audit_draw(video::DC* dc);
// Writes text on the console; always 0.
i32 _auxtext(const char* text);
// Cursor column and row, for tests.
void console_cursor(i32& column, i32& row);
// Pixel rows of the console's glyph for `c` (32..127): 16 bytes, leftmost pixel in bit 7.
const u8* console_glyph(u32 c);

}  // namespace ovx
