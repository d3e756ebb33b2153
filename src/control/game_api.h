// The game as machine control sees it: the game functions control calls, each by its row of the
// game-function table. They route to the bridge; a test may stand in with its own, written in C++.
#pragma once

#include <string>

#include "base/types.h"

namespace control {

// Every game function, numbered by its row of the game-function table.
enum class GameFn : int {
#define X(row, name, n, form, kind) name = row,
#include "emu/game_function_list.inc"
#undef X
};

class GameApi {
 public:
  virtual ~GameApi() = default;
  // 1 when the game has the function.
  virtual bool has(GameFn fn);
  // Calls it with up to five words (the fifth goes on the game's stack); the result as the
  // function's row gives it (0 for void).
  virtual u32 call(GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0);
  // Get_Data_From_Game_sys2game: the answer, with the two out-words filled (either may be null).
  virtual u32 data_request(u32 request, u32* out1, u32* out2);
  // get_key_text: the text, empty when the game has none.
  virtual std::string key_text(u32 key);
};

// The game's own functions, or a test's stand-in (test_seams().game).
GameApi& game();

// Shorthands: a call only when the game has the function, else `fallback`.
u32 game_call(GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0);
u32 game_call_or(u32 fallback, GameFn fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0);
// Get_Data_From_Game_sys2game when the game has it; `fallback` otherwise.
u32 game_data(u32 request, u32* out1 = nullptr, u32* out2 = nullptr, u32 fallback = 0);

}  // namespace control
