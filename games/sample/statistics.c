/* The game's own operator screen: "2.7.2 Game Feature Statistics" of the operator menu, drawn by the
   game in the audit text grid with the platform's operator-screen calls.

   The machine's operator menu runs on the machine monitor's task and calls this game function when
   the operator selects the item; the screen reads the menu's key tokens with get_key until the
   operator returns to the menu (2001) or turns the audit key off (101), and answers that token.
   It also gives the menu its keys: the player buttons as key tokens (kToo), and back from a token
   to the button whose caption the menu shows beside its key lines (omm_to_index, get_key_text). */
#include "sample.h"

enum {
  TOKEN_EXIT = 2001,
  TOKEN_NEXT = 2002,
  TOKEN_PREVIOUS = 2003,
  TOKEN_SELECT = 2004,
  TOKEN_RIGHT = 2014, /* the on-screen keyboard's highlight */
  TOKEN_LEFT = 2015,
  TOKEN_AUDIT_OFF = 101,
  TOKEN_NONE = 111,
  MENU_KEY_TEXTS = 100, /* get_key_text(100 + button): the button's name in the menu */
};

/* Start steps through a menu, Collect chooses; the third and fourth buttons go back. The fifth and
   sixth move the on-screen keyboard's highlight right and left. */
static const int kMenuTokens[] = {TOKEN_NEXT, TOKEN_SELECT, TOKEN_EXIT, TOKEN_PREVIOUS, TOKEN_RIGHT, TOKEN_LEFT};
#define MENU_KEYS ((int)(sizeof kMenuTokens / sizeof kMenuTokens[0]))

int kToo(int key) { return key >= 0 && key < MENU_KEYS ? kMenuTokens[key] : TOKEN_NONE; }

int omm_to_index(int token) {
  for (int i = 0; i < MENU_KEYS; ++i)
    if (kMenuTokens[i] == token) return MENU_KEY_TEXTS + i;
  return -1;
}

const char* sample_menu_key_text(int key) {
  static const char* const kNames[] = {"Start", "Collect", "Button 3", "Button 4", "Button 5", "Button 6"};
  return key >= MENU_KEY_TEXTS && key < MENU_KEY_TEXTS + MENU_KEYS ? kNames[key - MENU_KEY_TEXTS] : 0;
}

#define AT(row, column) ((row) | (column) << 8)

/* Division by shifts: the game links no runtime library, and SH-4 has no divide instruction. */
static u32 divide(u32 n, u32 d, u32* remainder) {
  u32 q = 0, r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = r << 1 | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= 1u << bit;
    }
  }
  if (remainder) *remainder = r;
  return q;
}

static void put_decimal(char* out, u32 value) {
  char digits[12];
  int n = 0;
  do {
    u32 digit;
    value = divide(value, 10, &digit);
    digits[n++] = (char)('0' + digit);
  } while (value);
  while (n) *out++ = digits[--n];
  *out = 0;
}

static u32 meter(int m) {
  u32 v = 0;
  acc_enter_critical_region();
  acc_read_meter(m, &v);
  acc_exit_critical_region();
  return v;
}

/* The return to the player in tenths of a percent, of wins over turnover. */
static void return_value(int id, char* out) {
  u32 turnover = meter(20), wins = meter(19);
  if (turnover == 0) {
    sys_memcpy(out, "-", 2);
    return;
  }
  /* Wins of up to 4294 units fit the product; beyond, the turnover is scaled down instead. */
  u32 tenths = wins <= 4294967u ? divide(wins * 1000u, turnover, 0) : divide(wins, divide(turnover, 1000u, 0) + 1, 0);
  u32 fraction;
  put_decimal(out, divide(tenths, 10, &fraction));
  size_t n = sys_strlen(out);
  out[n] = '.';
  put_decimal(out + n + 1, fraction);
  n = sys_strlen(out);
  sys_memcpy(out + n, " %%", 4);
}

static void count_value(int id, char* out) { put_decimal(out, meter(id)); }

int gam_display_special_statistics(void) {
  static const struct display_prompt_entry prompt[] = {
      {-1, "SAMPLE GAME STATISTICS", AT(2, 29), 0, 0},
      {TOKEN_EXIT, "- Press to return to previous menu", AT(26, 20), 0, 0},
      {TOKEN_AUDIT_OFF, "- Turn off to exit", AT(27, 20), 0, 0},
      {0, 0, 0, 0, 0}};
  static const struct display_data_row rows[] = {
      {"Games Played:", AT(5, 5), count_value, 28, AT(5, 35), 10},
      {"Turnover:", AT(6, 5), omm_get_jmd_data, 20, AT(6, 35), 40},
      {"Total Wins:", AT(7, 5), omm_get_jmd_data, 19, AT(7, 35), 40},
      {"Return to Player:", AT(8, 5), return_value, 0, AT(8, 35), 10},
      {0, 0, 0, 0, 0, 0}};
  /* The menu's items leave the screen first. */
  for (int row = 0; row < 30; ++row) display_clear_line(row);
  for (;;) {
    display_prompt_screen(prompt);
    display_data_screen(rows);
    int token = get_key();
    if (token == TOKEN_EXIT || token == TOKEN_AUDIT_OFF) return token;
  }
}
