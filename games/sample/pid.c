/* The player information display's side of the game: the machine draws its menus from pid.ovx and
   asks the game, through Get_Data_From_Game_sys2game, which scenes, positions, keys and page
   counts to use (each first as an id, then request 5000 with the id for its value), and tells the
   game every state change as a request 5000 with the state. The game draws its two information
   pages in the audit text grid when told. The INFO button (player button 2) opens the display;
   START and COLLECT choose its items. */
#include "sample.h"

enum {
  PID_VALUE = 5000,
  PID_SUPPORTED = 5001,
  PID_ENABLED = 5002,
  PID_FIRST_ITEM = 5004,
  PID_LAST_ITEM = 5023,
  PID_OPENING = 5025,
  PID_GAME_INFO = 5030,
  PID_GAME_INFO_NEXT = 5031,
  PID_CLOSED = 5037,
  INFO_PAGES = 2,
  NOT_SUPPORTED = -1,
};

#define AT(row, column) ((row) | (column) << 8)

static const char* const kMainItems[5] = {"SCN_PID_ITEM0", "SCN_PID_ITEM1", "SCN_PID_ITEM2", 0, 0};
static const char* const kTrackItems[5] = {0, 0, 0, "SCN_PID_TRACK3", "SCN_PID_TRACK4"};
static const char* const kMainPositions[5] = {"POS_PID_MAIN0", "POS_PID_MAIN1", "POS_PID_MAIN2", 0, 0};
static const char* const kTrackPositions[5] = {0, 0, 0, "POS_PID_TRACK3L", "POS_PID_TRACK4L"};

static const struct display_prompt_entry kInfo1[] = {
    {-1, "GAME INFORMATION  (PAGE 1 OF 2)", AT(2, 24), 0, 0},
    {-1, "ZV5 sample game: one reel, one credit of $1.00 a game.", AT(6, 12), 0, 0},
    {-1, "Press START for the next page, INFO to return to the game.", AT(8, 12), 0, 0},
    {0, 0, 0, 0, 0}};
static const struct display_prompt_entry kInfo2[] = {
    {-1, "GAME INFORMATION  (PAGE 2 OF 2)", AT(2, 24), 0, 0},
    {-1, "The game returns 87.5 % of the amount played over time.", AT(6, 12), 0, 0},
    {-1, "Press START to return to the game.", AT(8, 12), 0, 0},
    {0, 0, 0, 0, 0}};

static int g_info_page;

/* The state the machine tells: logged (tests read the game's log) and the game's pages drawn. */
static void told(u32 state) {
  uprintf("sample game: information display state %u\n", state);
  if (state == PID_GAME_INFO) g_info_page = 0;
  if (state == PID_GAME_INFO || state == PID_GAME_INFO_NEXT) {
    sample_clear_pages();
    display_prompt_screen(g_info_page++ == 0 ? kInfo1 : kInfo2);
  } else if (state == PID_CLOSED && g_info_page != 0) {
    g_info_page = 0;
    sample_clear_pages();
  }
}

static u32 value(u32 id) {
  switch (id) {
    case 5004: return (u32) "SCN_PID_MAIN";
    case 5005: return (u32) "SCN_PID_MENU";
    case 5007: return (u32)kMainItems;
    case 5008: return (u32)kTrackItems;
    case 5009: return (u32)kMainPositions;
    case 5010: return (u32)kTrackPositions;
    case 5011:
    case 5012: return (u32) "";
    case 5013: return INFO_PAGES;
    case 5014:
    case 5015: return 0;
    case 5016: return SAMPLE_INFO_TOKEN;
    default:
      /* 5017-5021 the main items' keys, 5022 and 5023 the tracking page's. */
      if (id >= 5017 && id <= 5023) return SAMPLE_PID_ITEM_TOKEN + (id - 5017);
      return 0;
  }
}

u32 sample_pid_data(u32 request, u32* out1) {
  if (request == PID_SUPPORTED) return 1;
  if (request == PID_ENABLED) return get_game_mode() == 0;
  if (request >= PID_FIRST_ITEM && request <= PID_LAST_ITEM) return request;
  if (request != PID_VALUE || !out1) return (u32)NOT_SUPPORTED;
  if (*out1 >= PID_OPENING && *out1 <= PID_CLOSED) {
    told(*out1);
    return 0;
  }
  return value(*out1);
}

/* Item keys: main items 1 and 2 (game information, tracking) and the tracking page's two are START
   and COLLECT; item 0 (request service) has no button. */
int sample_pid_button(int token) {
  switch (token - SAMPLE_PID_ITEM_TOKEN) {
    case 1:
    case 5: return 0;
    case 2:
    case 6: return 1;
    default: return token == SAMPLE_INFO_TOKEN ? SAMPLE_INFO_KEY : -1;
  }
}
