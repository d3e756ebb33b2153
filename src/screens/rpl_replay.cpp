// "GAME REPLAY" for games of the older interface: the last ten games from the game logs, and the
// replay of a chosen one in replay mode (the game re-runs it from its log; its meter calls change
// nothing outside normal play). Also the older games' wait for the replay continue key.
//
// Runs on the machine monitor's task from the accounting menu and reads the monitor's port
// itself; every message it does not use goes to the fault processor, so the machine keeps working.
#include "screens/rpl_replay.h"

#include <array>
#include <atomic>
#include <string>

#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "emu/warn_log.h"
#include "platform/gos.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

constexpr int kGames = 10;
constexpr int kFirstGameRow = 7, kGameColumn = 7, kSummaryColumn = 23, kOptionColumn = 59, kPausingColumn = 71;
enum LogState : int { kNone = 0, kComplete = 1, kIncomplete = 2, kUnreadable = -1 };
enum Option : int { kReplayGame, kViewMeters, kSetPausing, kCancel, kOptions };
constexpr const char* kOptionTexts[kOptions] = {"REPLAY GAME", "VIEW GAME METERS", "SET PAUSING", "CANCEL"};
constexpr const char* kOrdinals[kGames] = {"Last", " 2nd", " 3rd", " 4th", " 5th", " 6th", " 7th", " 8th", " 9th", "10th"};
constexpr u32 kPausingRequest = 19;
constexpr i32 kReplayStart = 2;
constexpr int kDisplayRestore = 1003;
constexpr int kMlhPost = 1, kMlhRemove = 3, kMlhRedraw = 8, kReplayLine = 2, kReplayPriority = 105;

struct Replay {
  std::array<int, kGames> state{};
  int selected = 0;  // 0-9, the row highlighted
  int available = 0;
  std::atomic<bool> pausing{false};
  std::atomic<bool> replaying{false};
  std::string closing;
};
Replay& g() {
  static Replay r;
  return r;
}

void read_logs() {
  Replay& r = g();
  r.available = 0;
  for (int n = 0; n < kGames; ++n) {
    int state;
    {
      control::CriticalRegion region;
      state = control::acc_check_game_log(n);
    }
    if (state == kUnreadable) {
      emu::warn_logf("GAME REPLAY: a record of the %s game's log does not parse; the game is not offered for replay",
                     kOrdinals[n]);
    }
    r.state[size_t(n)] = state;
    if (state == kComplete || state == kIncomplete) ++r.available;
  }
}

bool selectable(int n) { return g().state[size_t(n)] == kComplete || g().state[size_t(n)] == kIncomplete; }

const char* summary(int n) {
  switch (g().state[size_t(n)]) {
    case kComplete: return "Complete game";
    case kIncomplete: return "Incomplete game";
    case kUnreadable: return "Game log unreadable";
    default: return "Game not available";
  }
}

void draw_keys(bool options) {
  Replay& r = g();
  std::vector<PromptLine> lines = {{kPlainLine, "GAME REPLAY", at(2, 32)}};
  if (r.available > 0) {
    lines.push_back({kNext, options ? "- Press to select next Option" : "- Press to select next game", at(23, 20)});
    lines.push_back({kPrevious, options ? "- Press to select previous Option" : "- Press to select previous game", at(24, 20)});
    lines.push_back({kSelect, options ? "- Press to activate selected Option" : "- Press to activate Option Menu", at(25, 20)});
  }
  lines.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
  lines.push_back({kAuditOff, "- Turn off to exit", at(27, 20)});
  for (int row = 23; row <= 27; ++row) display_clear_line(row);
  display_prompt_screen(lines);
}

void draw_options(int highlighted) {
  for (int o = 0; o < kOptions; ++o) {
    const bool lit = o == highlighted;
    grid_text(kFirstGameRow + o, kOptionColumn, kOptionTexts[o], lit ? kBlack : kGreen, lit ? kPaleYellow : kBlack);
  }
  grid_text(kFirstGameRow + kSetPausing, kPausingColumn, g().pausing ? "YES" : " NO");
}

void draw_game(int n) {
  const bool lit = g().available > 0 && n == g().selected;
  const u32 fg = lit ? kBlack : kGreen, bg = lit ? kPaleYellow : kBlack;
  grid_text(kFirstGameRow + n, kGameColumn, kOrdinals[n], fg, bg);
  grid_text(kFirstGameRow + n, kSummaryColumn, pad(summary(n), 30), fg, bg);
}

void draw_menu(bool options, int option) {
  clear_screen();
  control::game_call(GameFn::api_indicators_off);
  grid_text(4, 5, "Previous");
  grid_text(5, 7, "Game");
  grid_text(4, 32, "Game Summary");
  grid_text(5, kOptionColumn, "Options");
  for (int n = 0; n < kGames; ++n) draw_game(n);
  draw_options(options ? option : -1);
  draw_keys(options);
}

int step_game(int from, int by) {
  for (int i = 1; i <= kGames; ++i) {
    const int n = ((from + by * i) % kGames + kGames) % kGames;
    if (selectable(n)) return n;
  }
  return from;
}

int step_option(int from, int by) {
  int o = from;
  do {
    o = ((o + by) % kOptions + kOptions) % kOptions;
  } while (o == kReplayGame && g().state[size_t(g().selected)] != kComplete);
  return o;
}

bool audit_off(const control::msg_record& m) {
  return m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == 1 && m.var2 == 0;
}
i32 token_of(const control::msg_record& m) {
  return i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1)));
}

// One message line text while the replay runs.
struct LineText {
  std::string text;
  int handle = 0;
  void post(std::string t) {
    remove();
    text = std::move(t);
    control::message_line_handler(kMlhPost, text.c_str(), -1, kReplayPriority, &handle, kReplayLine);
    control::message_line_handler(kMlhRedraw, nullptr, 0, 0, nullptr, 0);
  }
  void remove() {
    if (handle) control::message_line_handler(kMlhRemove, nullptr, 0, 0, &handle, kReplayLine);
    handle = 0;
  }
};

std::string ordinal_text(int n) {
  if (n == 0) return "Last Game Played";
  static constexpr const char* kSuffix[4] = {"st", "nd", "rd", "th"};
  const int number = n + 1;
  return format("%2d%s Last Game Played", number, kSuffix[number <= 3 ? number - 1 : 3]);
}

// The replay of game `n`: the game runs it; keys go to the game until it reports the end. 101
// when the audit key was turned off, else 0 (back to the menu).
i32 replay(int n) {
  Replay& r = g();
  {
    control::CriticalRegion region;
    if (control::acc_check_game_log(n) != kComplete) return 0;  // the log changed under us
  }
  clear_screen();
  LineText line;
  line.post(ordinal_text(n));
  r.replaying = true;
  control::msg_send(control::msg_get_gam_port(), control::GAME_START_MTYPE, 1, kReplayStart);
  bool finished = false;
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == -1) continue;
    if (!finished) {
      if (m.mtype == control::GAME_END_MTYPE) {
        finished = true;
        r.replaying = false;
        grid_text(28, 5, r.closing);
        control::msg_send(control::msg_get_gam_port(), control::GAME_STOPPED_MTYPE, 0, 0);
      } else if (m.mtype == control::PLAYER_KEY_MTYPE) {
        if (token_of(m) != kNothing) control::msg_send(control::msg_get_gam_port(), m.mtype, m.var1, m.var2);
      } else {
        control::opm_message_default_handler(m);
      }
      continue;
    }
    if (audit_off(m)) {
      control::opm_message_default_handler(m);
      line.remove();
      gos::gos_control(gos::DEV_DISPLAY, kDisplayRestore, 0, 0);
      control::sap_display_levels();
      return kAuditOff;
    }
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      line.remove();
      return 0;
    }
    if (m.mtype != control::PLAYER_KEY_MTYPE) control::opm_message_default_handler(m);
  }
}

}  // namespace

i32 rpl_game_replay_main() {
  Replay& r = g();
  if (control::pid_enabled()) r.closing = "Press \xAA key for information or any other key to return to menu";
  else if (control::help_page_count() > 0) r.closing = "Press GAME RULES for help or any other key to return to menu";
  else r.closing = "Press any key to return to Game Replay menu";
  read_logs();
  r.selected = 0;
  if (!selectable(0)) r.selected = step_game(0, 1);
  bool options = false;
  int option = kReplayGame;
  draw_menu(false, 0);
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == -1) continue;
    if (audit_off(m)) {
      control::opm_message_default_handler(m);
      return kAuditOff;
    }
    if (m.mtype != control::PLAYER_KEY_MTYPE) {
      control::opm_message_default_handler(m);
      continue;
    }
    if (m.var2 != 1) continue;
    const i32 token = token_of(m);
    if (token == kExit) return kExit;
    if (r.available == 0) continue;
    if (!options) {
      if (token == kNext || token == kPrevious) {
        const int before = r.selected;
        r.selected = step_game(r.selected, token == kNext ? 1 : -1);
        draw_game(before);
        draw_game(r.selected);
      } else if (token == kSelect) {
        options = true;
        option = r.state[size_t(r.selected)] == kComplete ? kReplayGame : kViewMeters;
        draw_options(option);
        draw_keys(true);
      }
      continue;
    }
    if (token == kNext || token == kPrevious) {
      option = step_option(option, token == kNext ? 1 : -1);
      draw_options(option);
      continue;
    }
    if (token != kSelect) continue;
    switch (option) {
      case kReplayGame: {
        const i32 result = replay(r.selected);
        if (result == kAuditOff) return kAuditOff;
        options = false;
        draw_menu(false, 0);
        break;
      }
      case kViewMeters: {
        // The game logs keep no meter snapshots of their games yet: nothing to show.
        const i32 result = not_available_screen("LAST GAME METERS", "The game log keeps no meters for this game");
        if (result == kAuditOff) return kAuditOff;
        draw_menu(true, option);
        break;
      }
      case kSetPausing:
        if (control::game_data(kPausingRequest, nullptr, nullptr, u32(-1)) != u32(-1)) r.pausing = !r.pausing;
        draw_options(option);
        break;
      default:
        options = false;
        draw_options(-1);
        draw_keys(false);
        break;
    }
  }
}

void rpl_wait_for_continue_key() {
  Replay& r = g();
  if (!r.pausing) return;
  const std::string key = key_text(kSelect);
  LineText line;
  line.post(format("Press %s Key To Continue Replay", key.empty() ? "SELECT" : key.substr(0, key.find_last_not_of(' ') + 1).c_str()));
  const int port = control::msg_get_gam_port();
  for (;;) {
    control::msg_record m{};
    if (control::msg_recv(port, &m) != 1) break;
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1 && token_of(m) == kSelect) break;
  }
  line.remove();
}

bool rpl_replaying() { return g().replaying; }

}  // namespace screens
