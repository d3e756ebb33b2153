/* The sample game's own statistics menu: "2.7 Game Statistics" of the operator menu, which the
   machine takes from get_gss_menu in place of its own. The record holds the menu's prompt lines,
   its items and their actions; the one item is the game's statistics screen (statistics.c).

   The platform reads the record in place: it zeroes the items' state words at each entry to the
   operator menu, writes the highlight into them, and puts its own entry point in place of each
   action's screen the first time it asks, so none of it is const. */
#include "sample.h"

enum {
  TOKEN_EXIT = 2001,
  TOKEN_NEXT = 2002,
  TOKEN_PREVIOUS = 2003,
  TOKEN_SELECT = 2004,
  TOKEN_AUDIT_OFF = 101,
  PLAIN_LINE = -1,
  ACCOUNTING_MENU = 1, /* where exit returns to */
  LEAF = -1,
  STATE_WORDS = 42,
};

#define AT(row, column) ((row) | (column) << 8)

struct display_select_item {
  const char* text;
  int position;
  int* state;
};
struct omm_menu_action {
  int parent, submenu;
  int (*screen)(void);
};
struct omm_menu {
  struct display_prompt_entry* prompt;
  struct display_select_item* items;
  struct omm_menu_action* actions;
};

static int g_visible = 1;
static int g_states[STATE_WORDS];

static struct display_prompt_entry g_prompt[] = {
    {PLAIN_LINE, "SAMPLE GAME STATISTICS MENU", AT(2, 26), &g_visible, 50},
    {TOKEN_NEXT, "- Press to select next item", AT(23, 20), &g_visible, 60},
    {TOKEN_PREVIOUS, "- Press to select previous item", AT(24, 20), &g_visible, 60},
    {TOKEN_SELECT, "- Press to choose selected item", AT(25, 20), &g_visible, 60},
    {TOKEN_EXIT, "- Press to return to previous menu", AT(26, 20), &g_visible, 60},
    {TOKEN_AUDIT_OFF, "- Turn off to exit", AT(27, 20), &g_visible, 60},
    {0, 0, 0, 0, 0}};

static struct display_select_item g_items[] = {{"2.7.1 Sample Game Statistics", AT(5, 24), &g_states[0]}, {0, 0, 0}};

/* The screen runs from native code: through its entry wrapper (game.c), which sets FPSCR. */
extern int fp_gam_display_special_statistics(void);
static struct omm_menu_action g_actions[] = {{ACCOUNTING_MENU, LEAF, fp_gam_display_special_statistics}};

static struct omm_menu g_menu = {g_prompt, g_items, g_actions};

struct omm_menu* get_gss_menu(void) { return &g_menu; }
