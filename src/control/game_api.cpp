#include "control/game_api.h"

#include <atomic>

#include "base/guest_memory.h"
#include "emu/game_functions.h"

namespace control {
namespace {

GameApi g_bridge_game;
std::atomic<GameApi*> g_game{&g_bridge_game};

}  // namespace

bool GameApi::has(GameFn fn) {
  const emu::GameFunctionEntry* row = emu::game_function_row(static_cast<int>(fn));
  return row && row->stub && emu::is_game_function_implemented(row->stub) == 1;
}

u32 GameApi::call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3) {
  namespace g = emu::gamefn;
  switch (fn) {
    case GameFn::write_message_handler_mes: g::write_message_handler_mes(a0, a1, a2); return 0;
    case GameFn::api_clear_line_image: g::api_clear_line_image(a0); return 0;
    case GameFn::api_Winsymbol_indicators_off: g::api_Winsymbol_indicators_off(); return 0;
    case GameFn::clear_hopper_payout_mes: g::clear_hopper_payout_mes(); return 0;
    case GameFn::api_Collect_indicator: g::api_Collect_indicator(a0); return 0;
    case GameFn::Update_credit_panel_display: g::Update_credit_panel_display(a0, a1, a2, a3); return 0;
    case GameFn::write_hopper_payout_mes: g::write_hopper_payout_mes(); return 0;
    case GameFn::pregam_msg_init: g::pregam_msg_init(); return 0;
    case GameFn::display_message_line: g::display_message_line(a0, a1, a2); return 0;
    case GameFn::write_panel_meter_mes: g::write_panel_meter_mes(a0, a1); return 0;
    case GameFn::gTok: return g::gTok(a0);
    case GameFn::prvrn_init: g::prvrn_init(a0, a1); return 0;
    case GameFn::combination_init: g::combination_init(a0); return 0;
    case GameFn::rsa_playline_init: g::rsa_playline_init(); return 0;
    case GameFn::playline_offsets_init: g::playline_offsets_init(); return 0;
    case GameFn::set_default_line_bet: return g::set_default_line_bet();
    case GameFn::gam_key_indicator_and_message_update: g::gam_key_indicator_and_message_update(a0); return 0;
    case GameFn::kTog: return g::kTog(a0);
    case GameFn::get_key_text: return g::get_key_text(a0, a1);
    case GameFn::gam_process_player_command: return g::gam_process_player_command(a0, a1, a2);
    case GameFn::OVX_Demo: return g::OVX_Demo(a0, a1, a2);
    case GameFn::gam_init: g::gam_init(); return 0;
    case GameFn::api_init_increment_rate: g::api_init_increment_rate(); return 0;
    case GameFn::video_game_setup: g::video_game_setup(); return 0;
    case GameFn::get_token_credit: return g::get_token_credit(a0, a1, a2);
    case GameFn::Market_recov_to_norm: g::Market_recov_to_norm(); return 0;
    case GameFn::get_game_mode: return g::get_game_mode();
    case GameFn::set_game_mode: g::set_game_mode(a0); return 0;
    case GameFn::update_crp_evp_credit: g::update_crp_evp_credit(a0); return 0;
    case GameFn::is_mapped_to_gamekey: return g::is_mapped_to_gamekey(a0, a1);
    case GameFn::set_game_key_butttons: g::set_game_key_butttons(a0); return 0;
    case GameFn::get_game_log_boundary: return g::get_game_log_boundary();
    case GameFn::display_coin_fountain: g::display_coin_fountain(a0, a1); return 0;
    case GameFn::kill_coin_fountain: g::kill_coin_fountain(); return 0;
    case GameFn::set_show_feature_flag: g::set_show_feature_flag(a0); return 0;
    case GameFn::Get_Data_From_Game_sys2game: return data_request(a0, nullptr, nullptr);
    case GameFn::help_scr_is_allowed: return g::help_scr_is_allowed();
    case GameFn::game_log_ctrl: return g::game_log_ctrl(a0, a1, a2, a3);
    case GameFn::on_machine_event: g::on_machine_event(a0, a1); return 0;
    case GameFn::on_powerup_game_init: g::on_powerup_game_init(); return 0;
    case GameFn::on_powerup_game_log: g::on_powerup_game_log(); return 0;
  }
  return 0;
}

u32 GameApi::data_request(u32 request, u32* out1, u32* out2) {
  return emu::gamefn::Get_Data_From_Game_sys2game(request, out1, out2);
}

std::string GameApi::key_text(u32 key) {
  // The game writes the text into a buffer of ours (30 characters) and returns a pointer to it.
  constexpr u32 kKeyTextSize = 32;
  char* buffer = static_cast<char*>(guest::heap_calloc(kKeyTextSize));
  if (!buffer) return {};
  std::string text;
  try {
    u32 at = call(GameFn::get_key_text, key, guest::to_guest(buffer));
    if (at) text = guest::read_string(at, 256);
  } catch (const guest::GuestFault&) {
    text.clear();
  }
  guest::heap_free(buffer);
  return text;
}

void set_game_api(GameApi* game) { g_game = game ? game : &g_bridge_game; }
GameApi& game() { return *g_game.load(); }

u32 game_call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3) { return game_call_or(0, fn, a0, a1, a2, a3); }

u32 game_call_or(u32 fallback, GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3) {
  GameApi& g = game();
  return g.has(fn) ? g.call(fn, a0, a1, a2, a3) : fallback;
}

u32 game_data(u32 request, u32* out1, u32* out2, u32 fallback) {
  GameApi& g = game();
  return g.has(GameFn::Get_Data_From_Game_sys2game) ? g.data_request(request, out1, out2) : fallback;
}

}  // namespace control
