/* The game rules: three pages the game draws in the audit text grid while the player presses the
   GAME RULES button. The machine decides when help opens, turns a page, times out and closes; it
   asks the game to draw through help_func and shows the game's two message-line texts per page. */
#include "sample.h"

enum {
  HELP_SHOW = 1,
  HELP_NEXT = 2,
  HELP_CLOSE = 3,
  HELP_KEY_TOKEN = 4,
  HELP_TIMEOUT = 6,
  HELP_PAGE_COUNT = 7,
  HELP_VERSION = 8,
  HELP_TEXTS = 9,
  HELP_GAME_ANSWER = 12,
  HELP_PAGES_AFTER_OPENING = 13,
  HELP_PAGES = 3,
  HELP_SECONDS = 20, /* closes by itself after about this long without a press */
  HELP_STYLE = 150,  /* the machine's texts table style, and it puts the button lamps right */
};

#define AT(row, column) ((row) | (column) << 8)

static const struct display_prompt_entry kPage1[] = {
    {-1, "GAME RULES  (PAGE 1 OF 3)", AT(2, 27), 0, 0},
    {-1, "Press START to spin the reel for one credit of $1.00.", AT(6, 10), 0, 0},
    {-1, "One of sixteen outcomes is drawn, each equally likely.", AT(8, 10), 0, 0},
    {-1, "Press COLLECT to take the credit.", AT(10, 10), 0, 0},
    {0, 0, 0, 0, 0}};
static const struct display_prompt_entry kPage2[] = {
    {-1, "GAME RULES  (PAGE 2 OF 3)", AT(2, 27), 0, 0},
    {-1, "PAYS", AT(5, 38), 0, 0},
    {-1, "Outcome 1 ........ 8 credits", AT(7, 25), 0, 0},
    {-1, "Outcomes 2 and 3 . 2 credits", AT(8, 25), 0, 0},
    {-1, "Outcomes 4 and 5 . 1 credit", AT(9, 25), 0, 0},
    {-1, "All other outcomes pay nothing.", AT(11, 25), 0, 0},
    {0, 0, 0, 0, 0}};
static const struct display_prompt_entry kPage3[] = {
    {-1, "GAME RULES  (PAGE 3 OF 3)", AT(2, 27), 0, 0},
    {-1, "Malfunction voids all pays and plays.", AT(6, 20), 0, 0},
    {-1, "The game returns 87.5 % of the amount played over time.", AT(8, 12), 0, 0},
    {0, 0, 0, 0, 0}};
static const struct display_prompt_entry* const kPages[HELP_PAGES] = {kPage1, kPage2, kPage3};

/* Line one and line two of the message line for each page (the machine leaves line one out on the
   last page). Not const: the machine reads the table in place. */
static const char* g_texts[2 * HELP_PAGES] = {
    "Press GAME RULES for the next page", "Press ANY other button to return to game",
    "Press GAME RULES for the next page", "Press ANY other button to return to game",
    0,                                    "Press ANY button to return to game"};

static int g_page;

static void draw_page(int page) {
  if (page < 1 || page > HELP_PAGES) return;
  g_page = page;
  sample_clear_pages();
  display_prompt_screen(kPages[page - 1]);
}

u32 help_func(u32 code) {
  switch (code) {
    case HELP_SHOW: draw_page(1); return 0;
    case HELP_NEXT: draw_page(g_page + 1); return 0;
    case HELP_CLOSE:
      g_page = 0;
      sample_clear_pages();
      return 0;
    case HELP_KEY_TOKEN: return SAMPLE_HELP_TOKEN;
    case HELP_TIMEOUT: return HELP_SECONDS;
    case HELP_PAGE_COUNT:
    case HELP_PAGES_AFTER_OPENING: return HELP_PAGES;
    case HELP_VERSION: return HELP_STYLE;
    case HELP_TEXTS: return (u32)g_texts;
    case HELP_GAME_ANSWER: return 0;
    default: return 0;
  }
}

/* Help only over the game in normal play, never over a recovery or a replay. */
u32 help_scr_is_allowed(void) { return get_game_mode() == 0; }
