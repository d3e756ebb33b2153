/*
 * Keeps two text surfaces in one shared record and brings them to the screen in different ways.
 * Grid text is stored as cells by audittext, gathered into runs of one colour pair by audit_runs
 * and painted by audit_draw when a DC is passed in. Console text is not stored: _auxtext turns
 * each character into pixels at once, through the callbacks that console_attach or
 * console_set_screen installed. Until a screen is set, console text is dropped and the cursor
 * stays put.
 */
#include "ovx/res/audit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "base/guest_memory.h"
#include "ovx/kernel/video.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "platform/gos.h"

namespace ovx {
namespace {

constexpr const char* kModuleText = "v_text";
// One more than the grid is wide; the centring in audittext depends on this limit.
constexpr size_t kAuditLine = 81;
constexpr u8 kMinorUnitByte = 0x9b;
constexpr u32 kConsoleForeground = 0xffffffff;
constexpr u32 kConsoleBackground = 0;

const u8 kConsoleFont[kConsoleGlyphs * kConsoleGlyphHeight] = {
#include "ovx/res/console_font.inc"
};

// A written space is not empty: it has a character code and is drawn in its background colour.
struct AuditCell {
  u32 c = 0;  // 0: empty
  u32 foreground = 0;
  u32 background = 0;
};

// Two locks: the render pass reads the grid inside the screen lock, while the console takes the
// screen lock inside its own; sharing one lock would order them both ways.
struct TextSurfaces {
  std::mutex lock;          // the grid
  std::mutex console_lock;  // the console's screen and cursor
  AuditCell cells[kAuditRows][kAuditColumns];
  // audit_runs gives nothing unless `written` is set and `cleared` is not. audittext sets the
  // first and drops the second.
  bool written = false;
  bool cleared = false;
  const FontObj* font = nullptr;
  ConsoleScreen screen;
  i32 column = 0, row = 0;
};

TextSurfaces& surfaces() {
  static TextSurfaces s;
  return s;
}

// Each step adds one character, so only the first character of a currency string is used. Other
// "%" pairs are copied as they stand: with no currency string, "%s5 %d" becomes "$5 %d".
std::string expand(const char* text) {
  std::string line;
  for (const char* p = text; *p && line.size() < kAuditLine; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const char* currency = _getcurrencystring(1);
      line += currency && *currency ? currency[0] : '$';
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      line += '%';
      ++p;
    } else if (u8(*p) == kMinorUnitByte) {
      const char* minor = _getcurrencystring(2);
      line += minor && *minor ? minor[0] : char(kMinorUnitByte);
    } else {
      line += *p;
    }
  }
  return line;
}

// The console does not scroll: after row 29 it goes on at row 0, over the old text.
void console_newline(TextSurfaces& s) {
  s.column = 0;
  s.row = (s.row + 1) % kAuditRows;
}

// Call with the console lock held. A form feed only moves the cursor home; the pixels stay.
void console_char(TextSurfaces& s, u8 c) {
  if (s.row < 0) s.row = 0;
  s.row %= kAuditRows;
  if (s.column < 0) s.column = 0;
  s.column %= kAuditColumns;
  switch (c) {
    case '\n': console_newline(s); return;
    case '\f': s.column = s.row = 0; return;
    case '\r': s.column = 0; return;
    default: break;
  }
  // Other codes outside 32..127 are dropped without moving the cursor, which also keeps
  // console_glyph from returning null below.
  if (c < kConsoleFirst || c >= kConsoleFirst + kConsoleGlyphs) return;
  const u8* glyph = console_glyph(c);
  // Background pixels are set too, so a character fully replaces the one before it. Column 2, row
  // 1 starts at pixel (16, 16).
  for (i32 y = 0; y < kConsoleGlyphHeight; ++y)
    for (i32 x = 0; x < kConsoleGlyphWidth; ++x)
      s.screen.set_pixel(s.column * kConsoleGlyphWidth + x, s.row * kConsoleGlyphHeight + y,
                         (glyph[y] & (0x80 >> x)) ? kConsoleForeground : kConsoleBackground);
  // The wrap comes right after column 79, so a newline following a full line of 80 leaves a row
  // untouched.
  if (++s.column == kAuditColumns) console_newline(s);
}

}  // namespace

i32 audittext(i32 column, i32 row, u32 foreground, u32 background, const char* text) {
  if (!text) return -1;
  const std::string line = expand(text);
  if (line.empty()) return -1;
  // A text cut at 81 characters gives (80 - 81) / 2, which C++ rounds to 0, so an overlong text
  // starts at the left edge; 82 would give -1 and be refused.
  if (column == -1) column = (kAuditColumns - i32(line.size())) / 2;
  if (row < 0 || row >= kAuditRows || column < 0 || column >= kAuditColumns) return -1;
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.lock);
  // Looked up at the first text and kept until audit_reset; without the font no text is stored.
  if (!s.font) {
    s.font = font_arg(_getobjecthandle("system", kLookupFont));
    if (!s.font) {
      gos::gos_module_panic(kModuleText, __LINE__, "Audit font named SYSTEM missing.");
      return -1;
    }
  }
  // Text past the right edge is cut, not wrapped: 10 characters at column 75 leave 5.
  const size_t n = std::min(line.size(), size_t(kAuditColumns - column));
  for (size_t i = 0; i < n; ++i) s.cells[row][size_t(column) + i] = {u8(line[i]), foreground, background};
  s.written = true;
  s.cleared = false;
  return 0;
}

void audit_clear() {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.lock);
  for (auto& row : s.cells)
    for (AuditCell& c : row) c = AuditCell{};
  s.cleared = true;
}

// Returns copies, so audit_draw can paint without holding the grid lock.
std::vector<AuditRun> audit_runs() {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.lock);
  std::vector<AuditRun> runs;
  if (!s.written || s.cleared) return runs;
  for (i32 r = 0; r < kAuditRows; ++r) {
    for (i32 c = 0; c < kAuditColumns;) {
      const AuditCell& first = s.cells[r][c];
      if (!first.c) {
        ++c;
        continue;
      }
      AuditRun run{c, r, first.foreground, first.background, {}};
      // The first cell matches itself, so each run takes at least one cell and the outer loop
      // moves on. An empty cell, another colour pair or the row's end stops it.
      while (c < kAuditColumns && s.cells[r][c].c && s.cells[r][c].foreground == first.foreground &&
             s.cells[r][c].background == first.background)
        run.text += char(s.cells[r][c++].c);
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

namespace {

// The console callbacks are plain function pointers without a context argument, so they find their
// DC here.
std::atomic<video::DC*> g_console_dc{nullptr};

void console_lock() { _lockDC(g_console_dc.load()); }
void console_unlock() { _unlockDC(g_console_dc.load()); }
void console_pixel(i32 x, i32 y, u32 colour) { _setpixelDC(g_console_dc.load(), x, y, colour); }

}  // namespace

void console_attach(video::DC* screen1) {
  g_console_dc.store(screen1);
  console_set_screen(screen1 ? ConsoleScreen{console_lock, console_unlock, console_pixel} : ConsoleScreen{});
}

void audit_draw(video::DC* dc) {
  const std::vector<AuditRun> runs = audit_runs();
  if (runs.empty() || !dc_valid(dc, "audit_draw")) return;
  const FontObj* font = surfaces().font;
  if (!font) return;
  // A width of 0 would put every run at the left edge, hence at least 1.
  const i32 cell_w = std::max(font_fixed_width(font), 1), cell_h = _getfontheight(font);
  // Font and colours are put back afterwards; the background mode is not saved and ends as
  // transparent.
  const u32 saved_font = dc->font, fg = dc->fg, bg = dc->bg;
  dc->font = guest::to_guest(font);
  for (const AuditRun& run : runs) {
    dc->bg_mode = video::BKMODE_OPAQUE;
    dc->fg = run.foreground;
    dc->bg = run.background;
    _textlineDC(dc, run.column * cell_w, run.row * cell_h, run.text.c_str());
    dc->fg = fg;
    dc->bg = bg;
    dc->bg_mode = video::BKMODE_TRANSPARENT;
  }
  dc->font = saved_font;
}

void console_set_screen(const ConsoleScreen& screen) {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.console_lock);
  s.screen = screen;
}

// The console lock is held for the whole text, so the screen's callbacks must not call back into
// the console functions.
i32 _auxtext(const char* text) {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.console_lock);
  if (!text || !s.screen.set_pixel) return 0;
  if (s.screen.lock) s.screen.lock();
  for (const char* p = text; *p; ++p) console_char(s, u8(*p));
  if (s.screen.unlock) s.screen.unlock();
  return 0;
}

void console_cursor(i32& column, i32& row) {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.console_lock);
  column = s.column;
  row = s.row;
}

// Glyphs lie in code order, 16 bytes each: 'A' (65) starts at byte (65 - 32) * 16 = 528.
const u8* console_glyph(u32 c) {
  if (c < u32(kConsoleFirst) || c >= u32(kConsoleFirst + kConsoleGlyphs)) return nullptr;
  return kConsoleFont + (c - kConsoleFirst) * kConsoleGlyphHeight;
}

// The grid and the console belong to the run of a machine: reset with the library's state.
void audit_reset() {
  TextSurfaces& s = surfaces();
  std::lock_guard hold(s.lock);
  for (auto& row : s.cells)
    for (AuditCell& c : row) c = AuditCell{};
  s.written = s.cleared = false;
  s.font = nullptr;
  // Taken while the grid lock is still held; no function here takes the two in the opposite order.
  std::lock_guard hold_console(s.console_lock);
  s.column = s.row = 0;
  // The screen goes with the run.
  g_console_dc.store(nullptr);
  s.screen = ConsoleScreen{};
}

}  // namespace ovx
