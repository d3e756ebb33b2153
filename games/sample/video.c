/* The sample game's screen: it opens the video mode, draws its screen with the platform's drawing
   calls, writes its title and message from its resource file (zv5.ovx in its ROM file system: the
   texts, their fonts and their places) into text windows, and keeps a small marker moving along
   the bottom from a flyback handler, so the screen shows that the frame timer runs. */
#include "sys.h"

struct rect {
  int left, top, right, bottom;
};

SYSCALL(int, _setvideomode, (int mode, int refresh, int unused))
SYSCALL(void*, _getscreenDC, (void* dc))
SYSCALL(int, _clearDC, (void* dc, u32 colour))
SYSCALL(u32, _setfgcolorDC, (void* dc, u32 colour))
SYSCALL(int, _fillrectangleDC, (void* dc, const struct rect* r, u32 colour))
SYSCALL(int, _rectangleDC, (void* dc, const struct rect* r))
SYSCALL(int, _attachflybackhandler, (u32 (*handler)(u32 count)))
SYSCALL(int, _setbkmodeDC, (void* dc, int mode))
SYSCALL(int, _loadresourcedata, (void))
SYSCALL(void*, _getobjecthandle, (const char* name, int type))
SYSCALL(const char*, _getstring, (const char* name))
SYSCALL(int, _getfontheight, (void* font))
SYSCALL(void*, _createwin, (int x, int y, int width, int height, u32 flags))
SYSCALL(void*, _getwinDC, (void* window))
SYSCALL(void*, _setfontDC, (void* dc, void* font))
SYSCALL(int, _drawtextDC, (void* dc, const char* text, int length, const struct rect* r, u32 flags))
SYSCALL(int, _invalidatewin, (void* window, const struct rect* r))

enum {
  MODE_32_BPP = 2,
  WIDTH = 640,
  HEIGHT = 480,
  REELS = 3,
  ROWS = 3,
  REEL_W = 160,
  REEL_H = 240,
  REEL_TOP = 110,
  SYMBOL = 64,
  BAR_TOP = 420,
  MARKER_W = 40,
  MARKER_H = 12,
  MARKER_STEP = 8,
};

enum {
  BACKGROUND = 0x101830,
  TITLE = 0x203870,
  FRAME = 0xFFD700,
  REEL = 0xE8E8E8,
  BAR = 0x302010,
  MARKER = 0x40C040,
};

/* Symbol colours of the three reels, top row first. */
static const u32 kSymbols[REELS][ROWS] = {
    {0xC03030, 0x3060C0, 0x30A050},
    {0xE0A020, 0xC03030, 0x8040B0},
    {0x3060C0, 0x30A050, 0xE0A020},
};

enum {
  TYPE_FONT = 3,
  TRANSPARENT = 2,
  CENTRED = 0xF, /* both ways in the window's text rectangle */
  NO_SEMAPHORE = 0x80000000u,
  TEXT_PRIORITY = 100,
  MESSAGE_Y = REEL_TOP + REEL_H + 14,
};

static void* g_screen;
static int g_marker_x = -1;

static void fill(int l, int t, int r, int b, u32 colour) {
  struct rect rc = {l, t, r, b};
  _fillrectangleDC(g_screen, &rc, colour);
}

static void outline(int l, int t, int r, int b, u32 colour) {
  struct rect rc = {l, t, r, b};
  _setfgcolorDC(g_screen, colour);
  _rectangleDC(g_screen, &rc);
}

static void draw_screen(void) {
  int reel, row;
  _clearDC(g_screen, BACKGROUND);
  fill(0, 0, WIDTH, 60, TITLE);
  outline(0, 0, WIDTH, 60, FRAME);
  for (reel = 0; reel < REELS; ++reel) {
    int left = 80 + reel * (REEL_W + 5);
    fill(left, REEL_TOP, left + REEL_W, REEL_TOP + REEL_H, REEL);
    outline(left - 2, REEL_TOP - 2, left + REEL_W + 2, REEL_TOP + REEL_H + 2, FRAME);
    for (row = 0; row < ROWS; ++row) {
      int x = left + (REEL_W - SYMBOL) / 2;
      int y = REEL_TOP + 12 + row * (SYMBOL + 12);
      fill(x, y, x + SYMBOL, y + SYMBOL, kSymbols[reel][row]);
    }
  }
  fill(0, BAR_TOP, WIDTH, HEIGHT, BAR);
}

/* A line of text in a font of the resource file, centred in a window of the screen's width. */
static void text_window(int top, int height, const char* font_name, const char* string_name, u32 colour) {
  void* font = _getobjecthandle(font_name, TYPE_FONT);
  void* win;
  void* dc;
  if (!font) {
    uprintf("sample game: no font %s\n", font_name);
    return;
  }
  if (height <= 0) height = _getfontheight(font);
  win = _createwin(0, top, WIDTH, height, NO_SEMAPHORE | TEXT_PRIORITY);
  if (!win) return;
  dc = _getwinDC(win);
  _setfontDC(dc, font);
  _setfgcolorDC(dc, colour);
  _setbkmodeDC(dc, TRANSPARENT);
  _drawtextDC(dc, _getstring(string_name), -1, 0, CENTRED);
  _invalidatewin(win, 0);
}

static void draw_texts(void) {
  if (_loadresourcedata() != 0) return;
  text_window(0, 60, "TITLE", "TITLE_TEXT", 0xFFFFFF);
  text_window(MESSAGE_Y, 0, "SYSTEM", "PRESS_START", 0xFFFF00);
}

/* Runs on the platform's frame timer: the marker steps along the bottom bar. */
u32 move_marker(u32 count) {
  int x = (int)((count * MARKER_STEP) % (WIDTH - MARKER_W));
  int y = BAR_TOP + (HEIGHT - BAR_TOP - MARKER_H) / 2;
  if (g_marker_x >= 0) fill(g_marker_x, y, g_marker_x + MARKER_W, y + MARKER_H, BAR);
  fill(x, y, x + MARKER_W, y + MARKER_H, MARKER);
  g_marker_x = x;
  return 0;
}

/* Called from the game's video set-up: 0 when the screen is up, -1 when there is no video. */
int sample_video_setup(void) {
  if (_setvideomode(MODE_32_BPP, 0, 0) != 0) {
    uprintf("sample game: no video mode\n");
    return -1;
  }
  g_screen = _getscreenDC(0);
  if (!g_screen) return -1;
  draw_screen();
  draw_texts();
  _attachflybackhandler(move_marker);
  uprintf("sample game: screen drawn\n");
  return 0;
}
