// The game as machine control sees it: the game functions control calls, each by its row of the
// game-function table. The default routes to the bridge; tests and headless tools may install a
// stand-in written in C++.
#pragma once

#include <string>

#include "base/types.h"

namespace control {

enum class GameFn : int {
  write_message_handler_mes = 0,
  api_clear_line_image = 1,
  write_panel_meter_mes = 2,
  api_Winsymbol_indicators_off = 3,
  gTok = 4,
  prvrn_init = 11,
  combination_init = 12,
  rsa_playline_init = 13,
  playline_offsets_init = 14,
  set_default_line_bet = 15,
  clear_hopper_payout_mes = 16,
  api_Collect_indicator = 18,
  gam_key_indicator_and_message_update = 19,
  kTog = 21,
  Update_credit_panel_display = 22,
  get_key_text = 26,
  gam_process_player_command = 32,
  OVX_Demo = 34,
  write_hopper_payout_mes = 36,
  gam_init = 39,
  api_init_increment_rate = 40,
  video_game_setup = 41,
  get_token_credit = 42,
  Market_recov_to_norm = 76,
  get_game_mode = 77,
  set_game_mode = 78,
  update_crp_evp_credit = 79,
  is_mapped_to_gamekey = 81,
  set_game_key_butttons = 82,
  get_game_log_boundary = 83,
  display_coin_fountain = 87,
  kill_coin_fountain = 88,
  set_show_feature_flag = 92,
  pregam_msg_init = 94,
  Get_Data_From_Game_sys2game = 100,
  help_scr_is_allowed = 101,
  game_log_ctrl = 104,
  on_machine_event = 105,
  on_powerup_game_init = 106,
  on_powerup_game_log = 107,
  display_message_line = 119,
};

class GameApi {
 public:
  virtual ~GameApi() = default;
  // 1 when the game has the function.
  virtual bool has(GameFn fn);
  // Calls it with up to four words; the result as the function's row gives it (0 for void).
  virtual u32 call(GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0);
  // Get_Data_From_Game_sys2game: the answer, with the two out-words filled (either may be null).
  virtual u32 data_request(u32 request, u32* out1, u32* out2);
  // get_key_text: the text, empty when the game has none.
  virtual std::string key_text(u32 key);
};

// Installs the game (null: the bridge's game functions again). The object must outlive its use.
void set_game_api(GameApi* game);
GameApi& game();

// Shorthands: a call only when the game has the function, else `fallback`.
u32 game_call(GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0);
u32 game_call_or(u32 fallback, GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0);
// Get_Data_From_Game_sys2game when the game has it; `fallback` otherwise.
u32 game_data(u32 request, u32* out1 = nullptr, u32* out2 = nullptr, u32 fallback = 0);

}  // namespace control
