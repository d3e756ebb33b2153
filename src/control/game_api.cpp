#include "control/game_api.h"

#include <atomic>

#include "base/guest_memory.h"
#include "control/test_seams.h"
#include "emu/game_functions.h"

namespace control {
namespace {

struct State {
  GameApi bridge_game;  // the game's own functions, through the bridge
};
State g_state;

}  // namespace

bool GameApi::has(GameFn fn) {
  const emu::GameFunctionEntry* row = emu::game_function_row(static_cast<int>(fn));
  return row && row->stub && emu::is_game_function_implemented(row->stub) == 1;
}

// Rows with more than five arguments get zeros for the rest; a void function answers 0.
#define GA_PASS_0
#define GA_PASS_1 a0
#define GA_PASS_2 a0, a1
#define GA_PASS_3 a0, a1, a2
#define GA_PASS_4 a0, a1, a2, a3
#define GA_PASS_5 a0, a1, a2, a3, a4
#define GA_PASS_8 a0, a1, a2, a3, a4, 0, 0, 0
// Two statements, which is enough because the macro is expanded inside the braces of a case.
#define GA_RESULT_void(call) \
  call;                      \
  return 0
#define GA_RESULT_u32(call) return call
#define GA_RESULT_ptr(call) return call
#define GA_RESULT_u8(call) return call
#define GA_RESULT_u16(call) return call
#define GA_CALL_plain(name, n, form) GA_RESULT_##form(emu::gamefn::name(GA_PASS_##n))
#define GA_CALL_custom(name, n, form) GA_RESULT_##form(emu::gamefn::name(GA_PASS_##n))
// A call by number has no room for the two out-words, so they go as null; data_request is the way
// to get them.
#define GA_CALL_outptr(name, n, form) return data_request(a0, nullptr, nullptr)

u32 GameApi::call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) {
  // The function list generates one case per row and each case returns, so the 0 below is for a
  // number without a row.
  switch (fn) {
#define X(row, name, n, form, kind) \
  case GameFn::name: {              \
    GA_CALL_##kind(name, n, form);  \
  }
#include "emu/game_function_list.inc"
#undef X
  }
  return 0;
}

u32 GameApi::data_request(u32 request, u32* out1, u32* out2) {
  return emu::gamefn::Get_Data_From_Game_sys2game(request, out1, out2);
}

std::string GameApi::key_text(u32 key) {
  // The game writes the text into a buffer of ours (30 characters) and returns a pointer to it.
  constexpr u32 kKeyTextSize = 32;
  // The buffer comes from the guest heap because the game needs a guest address to write to.
  char* buffer = static_cast<char*>(guest::heap_calloc(kKeyTextSize));
  if (!buffer) return {};
  std::string text;
  try {
    u32 at = call(GameFn::get_key_text, key, guest::to_guest(buffer));
    // The text is copied before the buffer is freed, since the returned pointer may point into it.
    if (at) text = guest::read_string(at, 256);
  } catch (const guest::GuestFault&) {
    // A bad pointer from the game gives an empty text, and the buffer is still freed below.
    text.clear();
  }
  guest::heap_free(buffer);
  return text;
}

GameApi& game() {
  GameApi* stand_in = test_seams().game.load();
  return stand_in ? *stand_in : g_state.bridge_game;
}

u32 game_call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) { return game_call_or(0, fn, a0, a1, a2, a3, a4); }

u32 game_call_or(u32 fallback, GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) {
  GameApi& g = game();
  return g.has(fn) ? g.call(fn, a0, a1, a2, a3, a4) : fallback;
}

u32 game_data(u32 request, u32* out1, u32* out2, u32 fallback) {
  GameApi& g = game();
  return g.has(GameFn::Get_Data_From_Game_sys2game) ? g.data_request(request, out1, out2) : fallback;
}

}  // namespace control
