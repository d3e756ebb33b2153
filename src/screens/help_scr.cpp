// The game-rules help: the game draws its pages (help_func), the system decides when they open,
// turn, time out and close, and meanwhile owns the message line and the button lamps.
//
// The control entry runs on the machine monitor's task and only counts pages and posts requests on
// the help port; "help_main" does the drawing, "help_screen_timeout" closes help nobody touches.
// The three share single words (atomics) and talk through the port.
#include "screens/help_scr.h"

#include <atomic>
#include <string>

#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/screens_port.h"
#include "base/guest_memory.h"
#include "ovx/res/media.h"
#include "platform/gos.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

constexpr int kOpen = 1, kClosed = -1, kShown = 1, kNotShown = -1;
constexpr i32 kRequestOpen = 1, kRequestNext = 2, kRequestClose = -1, kRequestKeyAction = 11;
// help_func's codes.
constexpr u32 kShowHelp = 1, kShowNext = 2, kCloseHelp = 3, kKeyToken = 4, kTimeout = 6, kPageCount = 7, kVersion = 8,
              kTexts = 9, kGameAnswer = 12, kPagesAfterOpening = 13;
// Versions below this are the older style (the system's own message-line texts, OVX page count);
// below kRestoresLamps the system puts the button lamps right on closing.
constexpr u32 kNewerStyle = 100, kRestoresLamps = 200;
constexpr i32 kOlderTimeout = 60;
constexpr int kHelpLine = 2, kHelpPriority = 105, kMessageLines = 4;
constexpr int kMlhPost = 1, kMlhRemove = 3, kMlhRedraw = 8, kMlhHoldRotation = 14, kMlhSetEffective = 15, kMlhRestore = 16;
constexpr int kLampOn = 0, kLampOff = 1, kFlashFast = 2, kFlashSlow = 3, kHelpMode = 12;
constexpr int kKeyLamps = 3, kTowerLamps = 4, kPlayerKeyLampCount = 16;
constexpr u32 kReserveKey = 1008;
constexpr i32 kMonitorGameState = 1;
constexpr size_t kMaxText = 120;

constexpr const char* kOneMore = "Press ANY button to return to game";
constexpr const char* kMorePages = "Press GAME RULES button for more information";
constexpr const char* kOtherButton = "Press ANY other button to return to game";

// `state` is what the control entry has asked for, `display` what help_main has drawn;
// requested_page and shown_page are split the same way, so the two sides can differ while requests
// wait on the port.
struct State {
  std::atomic<int> state{kClosed};
  std::atomic<int> requested_page{0};
  std::atomic<int> shown_page{0};
  std::atomic<int> display{kNotShown};
  std::atomic<int> page_count{0};
  std::atomic<i32> timeout{0};
  std::atomic<i32> counter{0};
  std::atomic<u32> texts{0};  // guest address of 2 text pointers per page, or 0
  std::atomic<bool> older{false};
  std::atomic<bool> flush{false};
  std::atomic<bool> closing{false};
  // The message-line texts "help_main" has posted (touched on that task only).
  int line_one = 0, line_two = 0;
  std::string line_one_text, line_two_text;
  std::atomic<gos::gos_pid> main_task{-1};
  std::atomic<gos::gos_pid> timeout_task{-1};
};

State& g() {
  static State s;
  return s;
}

bool has_help() { return control::game().has(GameFn::help_func); }
u32 help_func(u32 code) { return control::game().call(GameFn::help_func, code); }

void panic(const char* text) { gos::gos_panic(0, text); }

int mlh(int op, const char* text, int priority, int* entry, int line) {
  return control::message_line_handler(op, text, 0, priority, entry, line);
}

// The text pointer of entry `index` of the game's table (0 when there is none or it is unreadable).
u32 text_entry(int index) {
  // Read once, so the test and the address use the same table even if another task changes it.
  const u32 table = g().texts;
  if (!table || index < 0) return 0;
  try {
    return guest::load<u32>(table + 4 * u32(index));
  } catch (const guest::GuestFault&) {
    return 0;
  }
}
// A page's line-one text names one of the game's strings; a name the resources lack is shown as it
// stands, so a game without string resources still gets its words on the line.
std::string line_one_text(int page) {
  // Each page owns two entries, counted from page 1: page 3 uses 4 and 5, at byte offsets 16 and
  // 20.
  const std::string name = game_text(text_entry(2 * page - 2), kMaxText);
  if (name.empty()) return {};
  const char* found = ovx::_getstring(name.c_str());
  return found && ovx::isMultiLangString(found) ? std::string(found) : name;
}
std::string line_two_text(int page) { return game_text(text_entry(2 * page - 1), kMaxText); }

// The message line keeps the pointer, so each text lives in the state until it is removed.
void post(int& handle, std::string& keep, std::string text) {
  // An empty text posts nothing and leaves the handle as it was. Callers remove the old entry
  // first, because assigning `keep` can free characters the line still points to.
  if (text.empty()) return;
  keep = std::move(text);
  mlh(kMlhPost, keep.c_str(), kHelpPriority, &handle, kHelpLine);
}
void remove_texts() {
  State& s = g();
  if (s.line_one) mlh(kMlhRemove, nullptr, 0, &s.line_one, kHelpLine);
  if (s.line_two) mlh(kMlhRemove, nullptr, 0, &s.line_two, kHelpLine);
  // A zero handle marks nothing posted; next_page tests line_one to tell whether the older
  // two-line text is up.
  s.line_one = s.line_two = 0;
}

int lamps(int code, intptr_t a, intptr_t b = 0) { return gos::gos_control(gos::DEV_LAMPS, code, a, b); }

void show() {
  State& s = g();
  if (s.display == kShown) return;
  s.display = kShown;
  for (int line = 0; line < kMessageLines; ++line) mlh(kMlhSetEffective, nullptr, kHelpPriority, nullptr, line);
  mlh(kMlhSetEffective, nullptr, 20, nullptr, 3);
  if (!s.older) {
    if (!s.texts) {
      panic("No help message line strings array set in game code");
      return;
    }
    // Line one is posted only while more pages follow, so a single page gets line two alone.
    if (s.page_count > 1) post(s.line_one, s.line_one_text, line_one_text(1));
    post(s.line_two, s.line_two_text, line_two_text(1));
  } else if (s.page_count <= 1) {
    post(s.line_two, s.line_two_text, kOneMore);
  } else {
    post(s.line_one, s.line_one_text, kMorePages);
    post(s.line_two, s.line_two_text, kOtherButton);
  }
  mlh(kMlhRedraw, nullptr, 0, nullptr, 0);
  mlh(kMlhHoldRotation, nullptr, 0, nullptr, 0);
  lamps(kHelpMode, 1);
  help_func(kShowHelp);
  // The game is asked for this count only after kShowHelp; the texts above still went by the
  // earlier one.
  if (control::new_game_interface()) s.page_count = i32(help_func(kPagesAfterOpening));
  s.shown_page = 1;
}

void restore_lamps() {
  const bool reserved = control::reserve_control(4) == 0;
  const bool keep_off = control::flt_is_active(128) || control::screens_port().hopper_test_pending() ||
                        control::col_collect_running() || reserved;
  // Any one of the conditions puts the player key lamps out, except in the monitor's game state. A
  // held reservation then gets its flashing lamps, which must come after this loop or the reserve
  // key could be put out again.
  if (keep_off && control::mmc_get_state() != kMonitorGameState) {
    for (int lamp = 0; lamp < kPlayerKeyLampCount; ++lamp) lamps(kLampOff, kKeyLamps, lamp);
  }
  if (keep_off && reserved) {
    lamps(kFlashFast, kKeyLamps, control::game_call(GameFn::gTok, kReserveKey));
    lamps(kFlashSlow, kTowerLamps, 2);
  }
  // -1 means the game names no key; otherwise that key's lamp is put out last, after the steps
  // above.
  const i32 token = help_scr_control(5);
  if (token != -1) lamps(kLampOff, kKeyLamps, control::game_call(GameFn::gTok, u32(token)));
}

void hide() {
  State& s = g();
  // A close can arrive when help is already down; this keeps kCloseHelp from being sent twice for
  // one showing.
  if (s.display != kShown) return;
  s.display = kNotShown;
  remove_texts();
  mlh(kMlhRestore, nullptr, 0, nullptr, 0);
  lamps(kHelpMode, 0);
  help_func(kCloseHelp);
  if (help_func(kVersion) < kRestoresLamps) restore_lamps();
}

void next_page() {
  State& s = g();
  // A page turn with nothing on show opens help at page 1 instead.
  if (s.display != kShown) {
    show();
    return;
  }
  // With 3 pages, two turns show pages 2 and 3, and a third takes `page` to 4, which closes.
  const int page = ++s.shown_page;
  if (page > s.page_count) {
    hide();
    return;
  }
  if (s.older) {
    // The older texts are the same on every page before the last, so they change once: on page 3
    // of 3 line one goes and line two becomes kOneMore.
    if (page == s.page_count && s.line_one) {
      remove_texts();
      post(s.line_two, s.line_two_text, kOneMore);
    }
  } else {
    remove_texts();
    if (page != s.page_count) post(s.line_one, s.line_one_text, line_one_text(page));
    post(s.line_two, s.line_two_text, line_two_text(page));
  }
  mlh(kMlhRedraw, nullptr, 0, nullptr, 0);
  help_func(kShowNext);
}

void help_main() {
  State& s = g();
  const int port = control::msg_get_hlp_port();
  for (;;) {
    // exchange reads and clears in one step, so a close asked for while hide runs raises the flag
    // again and is handled on the next pass.
    if (s.flush.exchange(false)) {
      // The queue is emptied as well as the screen: a page turn left waiting would reach next_page
      // with nothing shown and open help again.
      hide();
      control::msg_record dropped{};
      while (control::msg_count(port) > 0) control::msg_recv(port, &dropped);
    }
    control::msg_record m{};
    if (control::msg_recv(port, &m) != 1) {
      gos::gos_sleepms(10);
      continue;
    }
    if (m.mtype != control::GAME_RULES_MTYPE) {
      panic("Non hlp message received at hlp_port.");
      continue;
    }
    switch (m.var1) {
      case kRequestOpen: show(); break;
      case kRequestNext: next_page(); break;
      // The key action runs on this task, so it takes its turn with the page drawing.
      case kRequestKeyAction: control::game_call(GameFn::help_key_action, u32(m.var2)); break;
      default: break;  // a close: the flush above does it
    }
  }
}

// A pass with help open sleeps 52 + 10 = 62 ms, so 16 passes take 992 ms and a timeout unit is
// about a second; the older timeout of 60 comes to 960 passes, close to a minute.
constexpr int kTickMs = 52, kRestMs = 10, kClosingRestMs = 500, kTicksPerUnit = 16;

void help_screen_timeout() {
  State& s = g();
  for (;;) {
    if (s.state == kOpen) {
      s.closing = false;
      // Help is also closed once it stops being allowed, without waiting for the timeout.
      if (control::help_scr_allowed() == 0) help_scr_control(kRequestClose);
      // The counter goes back to 0 on opening and on each page request, so this measures the time
      // since the last one.
      if (s.counter < kTicksPerUnit * s.timeout) {
        ++s.counter;
        gos::gos_sleepms(kTickMs);
      } else {
        help_scr_control(kRequestClose);
      }
    } else if (s.closing) {
      gos::gos_sleepms(kClosingRestMs);
      s.closing = false;
    }
    gos::gos_sleepms(kRestMs);
  }
}

void start_task(std::atomic<gos::gos_pid>& pid, void (*body)(), const char* name, const char* create_failed,
                const char* resume_failed) {
  // initialise can run again: a task already started is left alone. A failed create leaves pid at
  // -1, so the next initialise tries again.
  if (pid != -1) return;
  gos::gos_task_params params;
  params.stack_size = 4096;
  pid = gos::gos_create([body] { body(); }, name, params);
  if (pid == -1) {
    panic(create_failed);
    return;
  }
  if (gos::gos_resume(pid) == -1) panic(resume_failed);
}

void initialise() {
  State& s = g();
  // An older game is not asked for a timeout, page count or texts; a constant and the OVX
  // resources stand in for the first two.
  s.older = help_func(kVersion) < kNewerStyle;
  if (s.older) {
    s.timeout = kOlderTimeout;
    s.page_count = ovx::res_help_scene_count();
    s.texts = 0;
  } else {
    s.timeout = i32(help_func(kTimeout));
    s.page_count = i32(help_func(kPageCount));
    s.texts = help_func(kTexts);
  }
  s.state = kClosed;
  s.display = kNotShown;
  s.line_one = s.line_two = 0;
  s.flush = s.closing = false;
  start_task(s.main_task, help_main, "help_main", "Could not create help_main task!", "Could not resume help_main task!");
  start_task(s.timeout_task, help_screen_timeout, "help_screen_timeout", "Could not create help_screen_timeout task!",
             "Could not resume help_screen_timeout task!");
}

void request(i32 what) { control::msg_send(control::msg_get_hlp_port(), control::GAME_RULES_MTYPE, what, 0); }

}  // namespace

int help_scr_control(int code) {
  if (!has_help()) return -1;
  State& s = g();
  switch (code) {
    case 1:
      if (s.state == kClosed) {
        s.requested_page = 1;
        s.state = kOpen;
        s.counter = 0;
        request(kRequestOpen);
      }
      break;
    case 2:
      s.counter = 0;
      // With 3 pages, opening asks for page 1, two presses reach 3, and the next one closes
      // instead of posting a turn.
      if (++s.requested_page > s.page_count) return help_scr_control(-1);
      request(kRequestNext);
      break;
    case 3: initialise(); break;
    // Codes 5 and 10 return the game's own answer, not the help state.
    case 5: return i32(help_func(kKeyToken));
    case 10: return i32(help_func(kGameAnswer));
    case -1:
      // Repeated closes post nothing. The flag is what hides help; help_main's switch ignores the
      // message itself.
      if (s.state == kOpen) {
        s.state = kClosed;
        s.closing = true;
        s.flush = true;
        request(kRequestClose);
      }
      break;
    default: break;
  }
  return s.state;
}

int help_page_count() { return has_help() ? g().page_count.load() : 0; }

// Forgets the task ids without stopping the tasks, so they must have ended already: otherwise the
// next initialise starts a second pair on the same state. Message-line handles are zeroed, not
// removed from the line.
void help_scr_forget_tasks() {
  State& s = g();
  s.main_task = -1;
  s.timeout_task = -1;
  s.state = kClosed;
  s.display = kNotShown;
  s.page_count = 0;
  s.texts = 0;
  s.line_one = s.line_two = 0;
  s.flush = s.closing = false;
}

base::RunRecord help_run_record() {
  return {"screens: help", [] { base::renew(g()); }, [] { return base::is_new(g()); }};
}

}  // namespace screens
