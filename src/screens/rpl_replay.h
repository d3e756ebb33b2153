// Game recall and replay for games of the older interface.
#pragma once

#include <string>

#include "base/types.h"

namespace screens {

// The accounting menu's "GAME REPLAY" screen; the token that ended it.
i32 rpl_game_replay_main();
// game_control 28 for older games: in a paused replay, waits on the game's port for the continue
// key with its text on the message line.
void rpl_wait_for_continue_key();
// The text of the closing window a finished replay shows, "" while none shows.
std::string rpl_closing_window_text();

}  // namespace screens
