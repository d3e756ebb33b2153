// "GAME REPLAY" for games of the older interface: the last ten games from the game logs, and the
// replay of a chosen one in replay mode (the game re-runs it from its log; its meter calls change
// nothing outside normal play). Also the older games' wait for the replay continue key.
//
// Runs on the machine monitor's task from the accounting menu and reads the monitor's port
// itself; every message it does not use goes to the fault processor, so the machine keeps working.
#include "screens/rpl_replay.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <mutex>
#include <string>

#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/money_private.h"
#include "emu/warn_log.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/res/text_draw.h"
#include "ovx/res/window.h"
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
constexpr int kLampOff = 1, kLampFlashFast = 2, kKeyLampGroup = 3;

// The lamp of the key that continues a paused replay (the game's index of the select key).
void continue_lamp(int control) {
  const u32 lamp = control::game_call_or(u32(-1), GameFn::oTok, u32(kSelect));
  if (lamp < 16) gos::gos_control(gos::DEV_LAMPS, control, kKeyLampGroup, intptr_t(lamp));
}
constexpr int kMlhPost = 1, kMlhRemove = 3, kMlhRedraw = 8, kReplayLine = 2, kReplayPriority = 105;

// The closing text of a finished replay, in a text window of its own at the game's audit base
// position, over whatever the replay left on the screen.
class ClosingWindow {
 public:
  ~ClosingWindow() { close(); }
  void open(const std::string& text, const char* font_name, const char* missing) {
    close();
    auto* font = reinterpret_cast<ovx::FontObj*>(ovx::_getobjecthandle(font_name, ovx::kLookupFont));
    if (!font) {
      gos::gos_panic(0, missing);
      return;
    }
    i32 x = 0, y = 0;
    ovx::_getposition("POS_AUDIT_BASE", &x, &y, nullptr);
    const i32 height = 2 * std::max(ovx::_getfontheight(font), 1);
    ovx::Win* win = ovx::_createwin(x, y, std::max(kScreenWidth - x, 1), height, kClosingPriority);
    if (!win) return;
    ovx::DC* dc = ovx::_getwinDC(win);
    ovx::_setfontDC(dc, font);
    ovx::_setfgcolorDC(dc, kClosingColour);
    ovx::_setbkmodeDC(dc, kTransparent);
    ovx::_outtextDC(dc, kCentred, 0, text.c_str());
    ovx::_invalidatewin(win, nullptr);
    std::lock_guard lock(mutex_);
    window_ = win;
  }
  void close() {
    std::lock_guard lock(mutex_);
    if (window_) ovx::_destroywin(window_);
    window_ = nullptr;
  }
  // The run that made the window has ended and its windows went with it.
  void forget() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }
  // What the window says; read by other tasks (the service screen's tests), so never while the
  // replay's task makes or destroys it.
  std::string text() {
    std::lock_guard lock(mutex_);
    return window_ ? std::string(window_->text) : std::string();
  }

 private:
  static constexpr i32 kScreenWidth = 640, kClosingPriority = 900000000, kTransparent = 2, kCentred = -1;
  static constexpr u32 kClosingColour = 0xFFFFFFFF;
  std::mutex mutex_;
  ovx::Win* window_ = nullptr;
};

struct Replay {
  std::array<int, kGames> state{};
  std::array<control::GameLogSnapshots, kGames> snaps{};
  u32 current[control::kSnapWords] = {};  // the meters as the screen opened
  u32 games_played = 0;
  int selected = 0;  // 0-9, the row highlighted
  int available = 0;
  std::atomic<bool> pausing{false};
  std::string closing;
  const char* closing_font = "system";
  const char* missing_font = "Audit font (message) is missing.";
  ClosingWindow window;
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
      r.snaps[size_t(n)] = control::acc_game_log_snapshots(n);
    }
    if (state == kUnreadable) {
      emu::warn_logf("GAME REPLAY: a record of the %s game's log does not parse; the game is not offered for replay",
                     kOrdinals[n]);
    }
    r.state[size_t(n)] = state;
    if (state == kComplete || state == kIncomplete) ++r.available;
  }
  control::CriticalRegion region;
  control::acc_snap_current_meters(r.current);
  control::acc_read_meter(control::M_GAMES_PLAYED, &r.games_played);
}

bool selectable(int n) { return g().state[size_t(n)] == kComplete || g().state[size_t(n)] == kIncomplete; }

// Snapshot words of acc_snap_current_meters.
enum SnapWord : int {
  kSnapCredit = 0, kSnapTurnover = 4, kSnapTotalWin = 5, kSnapCashBox = 6, kSnapCancelled = 7, kSnapMoneyIn = 8,
  kSnapMoneyOut = 9, kSnapCashIn = 10, kSnapCashOut = 11, kSnapAccrual = 12, kSnapOccurrence = 13, kSnapPowerUp = 17,
  kSnapNoteValue = 18, kSnapSincePowerUp = 19, kSnapSinceDoor = 20,
};

std::string summary(int n) {
  const Replay& r = g();
  const control::GameLogSnapshots& s = r.snaps[size_t(n)];
  if (r.state[size_t(n)] == kComplete && s.start.taken && s.end.taken) {
    // Credit before the game, its bet and its win, in credits.
    const u32 value = std::max<u32>(control::acc_get_base_credit_value(), 1);
    const u32 bet = s.end.meters[kSnapTurnover] - s.start.meters[kSnapTurnover];
    const u32 win = s.end.meters[kSnapTotalWin] - s.start.meters[kSnapTotalWin];
    return format("%9u %9u %9u", s.start.meters[kSnapCredit] / value, bet / value, win / value);
  }
  switch (r.state[size_t(n)]) {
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
  grid_text(5, 26, "Credit");
  grid_text(5, 39, "Bet");
  grid_text(5, 49, "Win");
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
constexpr int kHelpClose = -1;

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

// The replay's message text for game `n` (0 the newest, which has no ordinal), in the game's
// language; a game whose resources lack the text gets it in English (the text's name is no format).
std::string ordinal_text(int n) {
  static constexpr const char* kName = "% Last Game Played";
  static constexpr const char* kSuffix[4] = {"st", "nd", "rd", "th"};
  const int number = n + 1;
  const std::string ordinal = n == 0 ? "" : format("%2d%s", number, kSuffix[number <= 3 ? number - 1 : 3]);
  if (control::language_has(kName)) return control::language_text(kName, {}, {ordinal});
  return n == 0 ? "Last Game Played" : ordinal + " Last Game Played";
}

// ---- The game meter pages ----

// One column of a meter page: the meters of a snapshot, or none ("N/A").
struct Column {
  const u32* meters = nullptr;
};
Column column_of(const control::GameLogSnapshot& s) { return {s.taken ? s.meters : nullptr}; }

constexpr int kValueColumns[3] = {34, 49, 64};
constexpr int kValueWidth = 12;
std::string not_available() { return format("%*s", kValueWidth, "N/A"); }

// A heading ending where its column's values end.
void heading(int row, int column, const char* text) {
  const int end = column + kValueWidth;
  grid_text(row, std::max(0, end - int(std::strlen(text))), text);
}

struct MeterRow {
  const char* label;
  int word;    // snapshot word, -1 for a meter the log does not keep
  i32 meter;   // the machine meter it copies (for the N/A rules), -1 none
  bool money;
};

std::string value_text(const MeterRow& row, const Column& c) {
  if (!c.meters || row.word < 0 || (row.meter >= 0 && (money_na(row.meter) || occurrence_na(row.meter))))
    return not_available();
  const u32 v = c.meters[row.word];
  return row.money ? dollar_string(v, kValueWidth) : format("   %9u", v);
}

void draw_meter_rows(std::span<const MeterRow> rows, const Column (&columns)[3], bool difference) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const MeterRow& row = rows[i];
    const int at_row = 3 + int(i);
    grid_text(at_row, 2, row.label);
    grid_text(at_row, kValueColumns[0], value_text(row, columns[0]));
    grid_text(at_row, kValueColumns[1], value_text(row, columns[1]));
    if (!difference) {
      grid_text(at_row, kValueColumns[2], value_text(row, columns[2]));
      continue;
    }
    const bool na = !columns[0].meters || !columns[1].meters || row.word < 0 ||
                    (row.meter >= 0 && (money_na(row.meter) || occurrence_na(row.meter)));
    const u32 v = na ? 0 : columns[1].meters[row.word] - columns[0].meters[row.word];
    grid_text(at_row, kValueColumns[2], na ? not_available() : row.money ? dollar_string(v, kValueWidth) : format("   %9u", v));
  }
}

std::string ordinal_heading(int n) {
  static constexpr const char* kSuffix[4] = {"st", "nd", "rd", "th"};
  const int number = n + 1;
  return n == 0 ? "LAST GAME METERS" : format("%d%s LAST GAME METERS", number, kSuffix[number <= 3 ? number - 1 : 3]);
}

void draw_meter_page(int n, int page) {
  const Replay& r = g();
  const control::GameLogSnapshots& s = r.snaps[size_t(n)];
  clear_screen();
  grid_text(1, 17, ordinal_heading(n));
  if (s.start.taken) grid_text(1, 39, audit_time(s.start.time));
  if (page == 0) {
    static constexpr MeterRow kRows[] = {
        {"Banknotes In:", kSnapNoteValue, -1, true}, {"Money In:", kSnapMoneyIn, 17, true},
        {"Money Out:", kSnapMoneyOut, 18, true},     {"Coin In:", kSnapCashIn, -1, true},
        {"Coin Out:", kSnapCashOut, -1, true},       {"Ticket Out:", -1, -1, true},
        {"Cancelled Credits:", kSnapCancelled, -1, true}};
    heading(2, kValueColumns[0], "End of Previous Game");
    heading(2, kValueColumns[1], "End of Game");
    heading(2, kValueColumns[2], "Difference");
    // The oldest game of the log has no game before it.
    const Column previous = n + 1 < kGames && selectable(n + 1) ? column_of(r.snaps[size_t(n + 1)].end) : Column{};
    const Column columns[3] = {previous, column_of(s.end), {}};
    draw_meter_rows(kRows, columns, true);
  } else {
    static constexpr MeterRow kRows[] = {
        {"Turnover:", kSnapTurnover, -1, true},
        {"Total Win:", kSnapTotalWin, -1, true},
        {"Cashbox:", kSnapCashBox, -1, true},
        {"Cancelled Credits:", kSnapCancelled, -1, true},
        {"Money In:", kSnapMoneyIn, 17, true},
        {"Money Out:", kSnapMoneyOut, 18, true},
        {"Cash In:", kSnapCashIn, -1, true},
        {"Cash Out:", kSnapCashOut, -1, true},
        {"Ticket Out:", -1, -1, true},
        {"Miscellaneous Accrual:", kSnapAccrual, 29, true},
        {"Credit:", kSnapCredit, -1, true},
        {"Occurrence Meter 1:", kSnapOccurrence, 24, false},
        {"Occurrence Meter 2:", kSnapOccurrence + 1, 25, false},
        {"Occurrence Meter 3:", kSnapOccurrence + 2, 26, false},
        {"Occurrence Meter 4:", kSnapOccurrence + 3, 27, false},
        {"Power Up:", kSnapPowerUp, -1, false},
        {"Games Played Since Power Up:", kSnapSincePowerUp, -1, false},
        {"Games Played Since Door Open:", kSnapSinceDoor, -1, false}};
    heading(2, kValueColumns[0], "Prior to Game Start");
    heading(2, kValueColumns[1], "End of Game");
    Column third;
    if (n == 0) {
      heading(2, kValueColumns[2], "Current");
      third.meters = r.current;
    } else {
      heading(1, kValueColumns[2] + 1, "Prior to Start");
      heading(2, kValueColumns[2], "of Next Game");
      third = column_of(r.snaps[size_t(n - 1)].start);
    }
    const Column columns[3] = {column_of(s.start), column_of(s.end), third};
    draw_meter_rows(kRows, columns, false);
    // Games played: what the games-played meter says now, counted back to this game.
    const int row = 3 + int(std::size(kRows));
    const u32 before = r.games_played - u32(n + 1);
    grid_text(row, 2, "Games Played:");
    for (int c = 0; c < 3; ++c) {
      const u32 v = c == 0 ? before : before + 1;
      grid_text(row, kValueColumns[c], columns[c].meters ? format("   %9u", v) : not_available());
    }
    static constexpr MeterRow kNotes{"Total Note Value:", kSnapNoteValue, -1, true};
    grid_text(row + 1, 2, kNotes.label);
    for (int c = 0; c < 3; ++c) grid_text(row + 1, kValueColumns[c], value_text(kNotes, columns[c]));
  }
  const PromptLine keys[] = {
      page == 0 ? PromptLine{kNext, "- Press to show more metering information", at(25, 20)}
                : PromptLine{kPrevious, "- Press to show previous metering information", at(25, 20)},
      {kExit, "- Press to return to previous menu", at(26, 20)},
      {kAuditOff, "- Turn off to exit", at(27, 20)}};
  display_prompt_screen(keys);
}

// The meters of game `n` on two pages, until exit or the audit key off.
i32 game_meters(int n) {
  int page = 0;
  draw_meter_page(n, page);
  for (;;) {
    const i32 token = get_key();
    if (leaves(token)) return token;
    if ((token == kNext && page == 0) || (token == kPrevious && page == 1)) {
      page = 1 - page;
      draw_meter_page(n, page);
    }
  }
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
  // The replay plays on the game's screen: the box behind the menu goes for it, and comes back
  // with the menu.
  control::game_call_or(0, GameFn::remove_black_box);
  LineText line;
  line.post(ordinal_text(n));
  control::msg_send(control::msg_get_gam_port(), control::GAME_START_MTYPE, 1, kReplayStart);
  // While a paused replay waits, the continue key's lamp shows which key goes on.
  if (r.pausing) continue_lamp(kLampFlashFast);
  bool finished = false;
  for (;;) {
    const control::msg_record m = receive();
    if (m.mtype == -1) continue;
    if (!finished) {
      if (m.mtype == control::GAME_END_MTYPE) {
        finished = true;
        if (r.pausing) continue_lamp(kLampOff);
        r.window.open(r.closing, r.closing_font, r.missing_font);
        control::msg_send(control::msg_get_gam_port(), control::GAME_STOPPED_MTYPE, 0, 0);
      } else if (control::pid_check_key(m)) {
        control::pid_key_handler(m);  // the information key: the player information over the replay
      } else if (m.mtype == control::PLAYER_KEY_MTYPE) {
        if (token_of(m) != kNothing) control::msg_send(control::msg_get_gam_port(), m.mtype, m.var1, m.var2);
      } else {
        control::opm_message_default_handler(m);
      }
      continue;
    }
    if (audit_off(m)) {
      control::opm_message_default_handler(m);
      r.window.close();
      line.remove();
      gos::gos_control(gos::DEV_DISPLAY, kDisplayRestore, 0, 0);
      control::sap_display_levels();
      return kAuditOff;
    }
    // The closing text's offers: the information key shows the player information, the help key the
    // game's rules; any other key goes back to the menu.
    if (control::pid_check_key(m)) {
      control::pid_key_handler(m);
      continue;
    }
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      if (control::mmc_is_help_key(m.var1)) {
        control::mmc_help_on_press(m);
        continue;
      }
      control::help_scr_control(kHelpClose);
      r.window.close();
      line.remove();
      control::game_call_or(0, GameFn::display_black_box);
      return 0;
    }
    if (m.mtype != control::PLAYER_KEY_MTYPE) control::opm_message_default_handler(m);
  }
}

}  // namespace

i32 rpl_game_replay_main() {
  Replay& r = g();
  r.closing_font = "system";
  r.missing_font = "Audit font (message) is missing.";
  if (control::pid_enabled()) {
    // The information key's symbol is a character of the display's own small font.
    r.closing = "Press \xAA key for information or any other key to return to menu";
    r.closing_font = "FNT_PID_Small";
    r.missing_font = "FNT_PID_Small font is missing.";
    if (!ovx::_getobjecthandle(r.closing_font, ovx::kLookupFont)) gos::gos_panic(0, r.missing_font);
  } else if (control::help_page_count() > 0) {
    r.closing = "Press GAME RULES for help or any other key to return to menu";
  } else {
    r.closing = "Press any key to return to Game Replay menu";
  }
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
        const i32 result = game_meters(r.selected);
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

std::string rpl_closing_window_text() { return g().window.text(); }

base::RunRecord replay_run_record() {
  return {"screens: replay",
          [] {
            g().window.forget();
            base::renew(g());
          },
          [] { return base::is_new(g()); }};
}

}  // namespace screens
