// The player information display. The game names the scenes, label positions, page counts and
// keys; the display draws menus and pages from "pid.ovx" over the game and tells the game every
// state change (request 5000 with the state), so the game can draw its own information pages.
//
// Key handling runs on the machine monitor's task, the display timeout on "flash labels"; both
// take pid_sem around every state change. The session's meters live in static RAM and change
// only inside the critical region.
#include "screens/pid_scr.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "control/control.h"
#include "control/control_private.h"
#include "control/game_api.h"
#include "control/screens_port.h"
#include "emu/warn_log.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

constexpr const char* kMediaFile = "pid.ovx";
constexpr const char* kFont = "FNT_PID";
constexpr const char* kSmallFont = "FNT_PID_Small";
// Request 5000 serves two ways: tell() passes a state with it, and item() passes an id the game
// has just handed out and gets the value kept under that id.
constexpr u32 kValueRequest = 5000, kSupportRequest = 5001, kEnabledRequest = 5002;
constexpr u32 kMainSceneItem = 5004, kBackgroundItem = 5005, kMainItemsItem = 5007, kTrackItemsItem = 5008,
              kMainPositionsItem = 5009, kTrackPositionsItem = 5010, kLabel3Item = 5011, kLabel4Item = 5012,
              kPageCountItems[3] = {5013, 5014, 5015}, kInfoKeyItem = 5016, kMainKeyItems = 5017,
              kNewSessionKeyItem = 5022, kStopKeyItem = 5023;
constexpr int kItems = 5;
constexpr i32 kLookupFont = 3, kLookupScene = 4;
// Added to the base priority of the game's main scene, so label and page scenes are drawn above
// it. flash_labels returns to the same sum after each flash.
constexpr i32 kLabelPriorityAbove = 3000;
constexpr i32 kScreenWidth = 640;
constexpr u32 kDisplayTimeout = 60, kSessionTimeout = 60;
// A game's page count beyond this is taken for a fault in its answer, not a real count.
constexpr i32 kMaxPages = 99;
constexpr size_t kMaxName = 63, kMaxLabel = 80;
constexpr int kKeyLampGroup = 3, kPlayerKeyLamps = 16;
constexpr int kLampOn = 0, kLampOff = 1, kFlashFast = 2;
constexpr int kMlhRedraw = 8, kMlhSetLevel = 15, kMlhRestore = 16, kMessageLines = 4, kOpenLevel = 20;
constexpr i32 kMonitorIdle = 1, kReplayMode = 2;
constexpr int kLoadPollMs = 100, kLoadPatienceMs = 10000;
// The wait before the labels and lamps go off, then the wait before they come back: one cycle
// keeps them on for 2000 ms and off for 400 ms. The cycle also sets how often the display timeout
// is looked at, about every 2.4 seconds.
constexpr int kFlashOffMs = 2000, kFlashOnMs = 400;
constexpr u32 kTextColour = 0xFFFFFFFFu;

constexpr const char* kMainLabels[kItems] = {"Request Service", "View Game Information", "Start Tracking Session", "", ""};
constexpr const char* kTrackLabels[kItems] = {"", "", "", "Start New Tracking Session", "Stop Tracking"};

// A page's text row: y in pixels, the font, the text (every row is centred).
struct TextRow {
  i32 y;
  const char* font;
  std::string text;
};

// One page set of the game's: game information, first and second extra set.
struct PageSet {
  i32 first, next;  // the states told on entering and on each further page
  int item;         // the main-menu item that opens it
};
// The index is the page set's number and must stay in step with kPageCountItems, page_count and
// page_counter. The last column indexes main_keys, so set 1 belongs to menu item 3 and set 2 to
// item 4.
constexpr PageSet kPageSets[3] = {{kPidGameInfo, kPidGameInfoNext, 1},
                                  {kPidExtraOne, kPidExtraOneNext, 3},
                                  {kPidExtraTwo, kPidExtraTwoNext, 4}};

// One instance holds everything the key handler, the flash task and the session checks share. The
// atomic fields are also read without pid_sem; the scene ids, strings and lit_keys are not atomic,
// and the flash task touches them only while it holds the semaphore.
struct Pid {
  std::atomic<bool> supported{false};
  std::atomic<i32> state{kPidClosed};
  std::atomic<u32> last_activity{0};
  // Counts of inactivity after which a session without credit ends; 0 means that no session ends
  // this way.
  std::atomic<u32> session_timeout{0};
  // Counts the session_tick calls that found the machine unused, not clock seconds. It is compared
  // with session_timeout.
  std::atomic<u32> inactivity{0};
  std::atomic<bool> count_started{false};
  // Clock time at which the session began, 0 when none runs. It mirrors the kPidStartTime meter,
  // from which init and open_display read it again.
  std::atomic<u32> session_start{0};
  std::array<int, 3> page_counter{}, page_count{};
  // What the game named at set-up.
  std::string main_scene, background;
  std::array<std::string, kItems> main_items, track_items, main_positions, track_positions;
  std::string label3, label4;
  u32 info_key = 0, new_session_key = 0, stop_key = 0;
  std::array<u32, kItems> main_keys{};
  i32 base_priority = 0;
  std::string currency, separator;
  // What is on the screen.
  i32 background_scene = -1, labels_scene = -1, page_scene = -1;
  std::array<i32, kItems> item_scenes{-1, -1, -1, -1, -1};
  ovx::ResObj* labels_object = nullptr;
  ovx::ResObj* page_object = nullptr;
  std::vector<ovx::StringObj*> label_strings, page_strings;
  // remove_menu needs this list to know which lamps to put out, so the list is cleared only after
  // the lamps are off.
  std::vector<u32> lit_keys;  // keys whose lamps the shown menu lights
  std::atomic<bool> labels_exist{false};
  int sem = -1;
  std::atomic<gos::gos_pid> flash_task{-1};
  // -2 while the media file is still loading, another negative number when loading failed,
  // otherwise the slot reported by the loader's callback.
  std::atomic<int> loaded_slot{-2};
};

Pid& g() {
  static Pid s;
  return s;
}

void panic(const char* text) { gos::gos_panic(0, text); }

// ---- The game ----

void tell(i32 state) {
  g().state = state;
  u32 value = u32(state);
  control::game_data(kValueRequest, &value);
}
void set_state(i32 state) { g().state = state; }

// An item the game keeps under an id of its own: the id first, then the value under it.
u32 item(u32 n) {
  u32 id = control::game_data(n);
  return control::game_data(kValueRequest, &id);
}
std::string item_text(u32 n, size_t max = kMaxName) { return game_text(item(n), max); }
// Five names behind one pointer; an unreadable table names nothing.
std::array<std::string, kItems> item_names(u32 n) {
  std::array<std::string, kItems> names;
  const u32 table = item(n);
  if (!table) return names;
  for (int i = 0; i < kItems; ++i) {
    try {
      names[size_t(i)] = game_text(guest::load<u32>(table + 4 * u32(i)), kMaxName);
    } catch (const guest::GuestFault&) {
      emu::warn_logf("pid_scr: the game's name table %u lies outside its memory", n);
      return {};
    }
  }
  return names;
}
// A count below 0 or above 99 becomes 0. For the two extra sets this hides the menu item; game
// information stays on the menu, and the first key pressed on it closes the display.
i32 page_count(int set) {
  const i32 count = i32(item(kPageCountItems[set]));
  if (count < 0 || count > kMaxPages) {
    emu::warn_logf("pid_scr: the game gives %d pages for its page set %d; none are shown", count, set);
    return 0;
  }
  return count;
}

bool key_is(u32 key_id, i32 pressed) {
  return control::game_call_or(0, GameFn::is_mapped_to_gamekey, key_id, u32(pressed)) != 0;
}
i32 game_mode() { return i32(control::game_call(GameFn::get_game_mode)); }
bool monitor_idle() { return control::mmc_get_state() == kMonitorIdle; }
bool session_runs() { return g().session_start != 0; }

// ---- Lamps ----

void key_lamp(u32 key_id, int control) {
  const u32 lamp = control::game_call_or(0xFFFFFFFFu, GameFn::gTok, key_id);
  if (lamp < u32(kPlayerKeyLamps)) gos::gos_control(gos::DEV_LAMPS, control, kKeyLampGroup, intptr_t(lamp));
}
void set_item_lamps(int control) {
  for (u32 key : g().lit_keys) key_lamp(key, control);
}

// ---- Meters and clock ----

u32 read(i32 m) {
  u32 v = 0;
  control::acc_read_meter(m, &v);
  return v;
}
u32 now() { return clock_now(); }

// ---- Scenes ----

ovx::FontObj* font(const char* name) {
  return reinterpret_cast<ovx::FontObj*>(ovx::_getobjecthandle(name, kLookupFont));
}

// The id goes back to -1 whether or not a scene was shown, so a second call with the same variable
// does nothing.
void remove_scene(i32& id) {
  if (id > 0) ovx::_controlscene(id, ovx::kSceneRemove);
  id = -1;
}
void free_strings(std::vector<ovx::StringObj*>& strings) {
  for (ovx::StringObj* s : strings) ovx::_destroystring(s);
  strings.clear();
}
// The order matters: the scene leaves the screen before its object is destroyed, and the strings
// go last because the object's entries point into them.
void remove_built(i32& id, ovx::ResObj*& object, std::vector<ovx::StringObj*>& strings) {
  remove_scene(id);
  if (object) ovx::_destroyobject(object);
  object = nullptr;
  free_strings(strings);
}

i32 show_named(const std::string& name, i32 x, i32 y) {
  ovx::ResObj* object = ovx::_getobjecthandle(name.c_str(), kLookupScene);
  if (!object) return -1;
  const i32 id = ovx::_addscene(object, x, y, nullptr, nullptr, -1);
  if (id > 0) ovx::_controlscene(id, ovx::kSceneStart);
  return id;
}

// The text as a string object; `%` stands as itself.
ovx::StringObj* make_string(const std::string& text, ovx::FontObj* f, i32* width) {
  std::string escaped;
  for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  i32 extent[4] = {0, 0, 0, 0};
  ovx::StringObj* s = ovx::_createstring(escaped.c_str(), 0, f, kTextColour, 0, extent, nullptr, 0);
  if (width) *width = extent[2];
  return s;
}

struct Placed {
  std::string text;
  const char* font;
  i32 x, y;
  // centred takes precedence and ignores x. With ends_at, x is the right edge of the text; with
  // neither, it is the left edge.
  bool centred, ends_at;
};

// One started scene of strings, one entry per text, above the game's main scene.
i32 build_scene(const std::vector<Placed>& texts, ovx::ResObj*& object, std::vector<ovx::StringObj*>& strings) {
  object = ovx::_createscene(i32(texts.size()), 0, nullptr, 0);
  if (!object) return -1;
  int n = 0;
  for (const Placed& p : texts) {
    i32 width = 0;
    ovx::StringObj* s = p.text.empty() ? nullptr : make_string(p.text, font(p.font), &width);
    // An empty text or a string that could not be made takes no entry, and n moves on only for
    // placed ones, so the used entries stay consecutive.
    if (!s) continue;
    strings.push_back(s);
    // A centred text 200 pixels wide starts at (640 - 200) / 2 = 220. A text 150 wide that ends at
    // 600 starts at 450.
    i32 x = p.centred ? (kScreenWidth - width) / 2 : p.ends_at ? p.x - width : p.x;
    ovx::_setsceneentry(object, n++, &s->head, nullptr, x, p.y, -1, 0, 0, 0);
  }
  const i32 id = n ? ovx::_addscene(object, 0, 0, nullptr, nullptr, g().base_priority + kLabelPriorityAbove) : -1;
  if (id > 0) ovx::_controlscene(id, ovx::kSceneStart);
  return id;
}

void remove_page() {
  Pid& s = g();
  remove_built(s.page_scene, s.page_object, s.page_strings);
}
// The old page is removed first because build_scene overwrites the object and appends to the
// strings; without that the earlier ones would be lost or mixed with the new.
void show_page(const std::vector<TextRow>& rows) {
  Pid& s = g();
  remove_page();
  std::vector<Placed> texts;
  for (const TextRow& r : rows) texts.push_back({r.text, r.font, 0, r.y, true, false});
  s.page_scene = build_scene(texts, s.page_object, s.page_strings);
}

// Takes away labels, item pictures and lamps but leaves the background, which stays up from one
// menu to the next until close_display removes it.
void remove_menu() {
  Pid& s = g();
  set_item_lamps(kLampOff);
  s.lit_keys.clear();
  s.labels_exist = false;
  remove_built(s.labels_scene, s.labels_object, s.label_strings);
  for (i32& id : s.item_scenes) remove_scene(id);
}

// Items 0 and 2 of the main menu change their wording with the reserve and the session; items 3
// and 4 carry the texts the game gave at set-up. An empty result means that no label is drawn.
std::string label(bool main, int i) {
  Pid& s = g();
  if (main) {
    if (i == 0 && control::reserve_control(4) != 1) return "Cancel Service";
    if (i == 2 && session_runs()) return "View Tracking information";
    if (i == 3) return s.label3;
    if (i == 4) return s.label4;
    return kMainLabels[i];
  }
  return kTrackLabels[i];
}

bool item_shown(bool main, int i) {
  Pid& s = g();
  // Tracking can be viewed while a session runs outside replay mode, or whenever the monitor is
  // idle. An idle monitor is also what starting a session requires.
  const bool tracking_allowed = (session_runs() && game_mode() != kReplayMode) || monitor_idle();
  if (main) {
    switch (i) {
      case 0: return false;  // request service is not offered here
      case 1: return true;
      case 2: return tracking_allowed;
      case 3: return s.page_count[1] > 0;
      default: return s.page_count[2] > 0;
    }
  }
  // Starting a new session needs a running one to replace and an idle monitor. The other tracking
  // items are shown whenever the game names a scene for them.
  return i != 3 || (monitor_idle() && session_runs());
}

void show_menu(bool main) {
  Pid& s = g();
  remove_menu();
  // Built only when it is not already up, so changing from the main menu to the tracking menu does
  // not stack a second background.
  if (s.background_scene <= 0) s.background_scene = show_named(s.background, 0, 0);
  const auto& names = main ? s.main_items : s.track_items;
  const auto& positions = main ? s.main_positions : s.track_positions;
  std::vector<Placed> labels;
  for (int i = 0; i < kItems; ++i) {
    if (names[size_t(i)].empty() || !item_shown(main, i)) continue;
    s.item_scenes[size_t(i)] = show_named(names[size_t(i)], 0, 0);
    const std::string text = label(main, i);
    const std::string& position = positions[size_t(i)];
    i32 x = 0, y = 0, third = 0;
    // An item without a text or a known position keeps its picture and merely goes without a
    // label.
    if (text.empty() || position.empty() || ovx::_getposition(position.c_str(), &x, &y, &third) < 0) continue;
    // A position name ending in "L" marks the right edge of its label: the text is laid out to end
    // there instead of starting there.
    labels.push_back({text, kFont, x, y, false, position.back() == 'L'});
  }
  s.labels_scene = build_scene(labels, s.labels_object, s.label_strings);
  s.labels_exist = s.labels_scene > 0;
  // The lamps of the items the player can press.
  for (int i = 0; i < kItems; ++i) {
    // This must stay the same test as in the loop above, so that a lamp lights only for an item
    // that is shown. Items 0 to 2 of the tracking menu have no key here.
    if (names[size_t(i)].empty() || !item_shown(main, i)) continue;
    if (main) s.lit_keys.push_back(s.main_keys[size_t(i)]);
    else if (i == 3) s.lit_keys.push_back(s.new_session_key);
    else if (i == 4) s.lit_keys.push_back(s.stop_key);
  }
  set_item_lamps(kLampOn);
}

// ---- Texts ----

std::string format_time(u32 t) {
  std::time_t when = std::time_t(t);
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return format("%d:%02d%s %d/%d/%02d", hour, local.tm_min, local.tm_hour < 12 ? " am" : " pm", local.tm_mday,
                     local.tm_mon + 1, local.tm_year + 1900);
}

// With a separator the amount is split into hundredths: 12345 with "$" and "." gives "$123.45",
// and 1205 gives "$12.05". Without one the whole number follows the currency text, "$12345".
std::string money(u32 amount) {
  const Pid& s = g();
  if (s.separator.empty()) return format("%s%u", s.currency.c_str(), amount);
  return format("%s%u%s%02u", s.currency.c_str(), amount / 100, s.separator.c_str(), amount % 100);
}

void show_started_page(u32 start) {
  const u32 timeout = g().session_timeout;
  const std::string glyph(1, char(0xAA));
  show_page({{100, kFont, "TRACKING SESSION STARTED"},
             {160, kFont, "At " + format_time(start)},
             {190, kSmallFont, "Press " + glyph + " at any time to return to the game"},
             {250, kSmallFont, "This machine will now track your activity"},
             {270, kSmallFont, "Press " + glyph + " at any time between games to enter"},
             {290, kSmallFont, "menu to view or stop tracking"},
             {360, kSmallFont,
              timeout ? format("Sessions will automatically end after %-u seconds of inactivity", timeout) : " "},
             {380, kSmallFont, timeout ? "on this machine whilst the CREDIT meter is any value" : " "}});
}

// Records where the meters stand now, so that pid_tracking_lines can show the session as
// differences from these values. Starting over a running session simply replaces them.
// started_from is 1 from the main menu and 2 from the tracking menu.
void start_session(u32 started_from) {
  Pid& s = g();
  const u32 t = now();
  {
    // All starting values are taken in one critical region, so that no meter moves between two of
    // them and the later differences fit together.
    control::CriticalRegion region;
    control::acc_write_meter(kPidStartTime, t);
    control::acc_increment_meter(kPidSessions, 1);
    // The meters summed here and for money out must be the same ones pid_tracking_lines sums;
    // changing one side alone would falsify the session's totals.
    control::acc_write_meter(kPidMoneyInAtStart, read(17) + read(15));
    control::acc_write_meter(kPidTurnoverAtStart, read(20));
    control::acc_write_meter(kPidWinsAtStart, read(19));
    control::acc_write_meter(kPidMoneyOutAtStart, read(18) + read(16) + read(21));
    control::acc_write_meter(kPidCreditAtStart, read(0));
    control::acc_write_meter(kPidStartedFrom, started_from);
  }
  s.session_start = t;
  s.inactivity = 0;
  show_started_page(t);
}

// Only the start time and the origin are cleared. The other starting values stay in their meters
// until the next start_session writes over them.
void end_session() {
  {
    control::CriticalRegion region;
    control::acc_write_meter(kPidStartTime, 0);
    control::acc_write_meter(kPidStartedFrom, 0);
  }
  g().session_start = 0;
}

}  // namespace

PidTrackingLines pid_tracking_lines() {
  u32 credit, cash_in, cash_out, played, won;
  {
    // Current and starting meters are read in one region so that all five figures belong to the
    // same moment.
    control::CriticalRegion region;
    credit = read(0);
    cash_in = read(17) + read(15) - read(kPidMoneyInAtStart);
    cash_out = read(18) + read(16) + read(21) - read(kPidMoneyOutAtStart);
    played = read(20) - read(kPidTurnoverAtStart);
    won = read(19) - read(kPidWinsAtStart);
  }
  const u32 t = now(), start = g().session_start;
  // A clock set back to before the session's start gives 0 instead of a huge unsigned difference.
  const u32 elapsed = t >= start ? t - start : 0;
  // 7500 seconds give 2 hours and (7500 / 60) % 60 = 5 minutes.
  const u32 hours = elapsed / 3600, minutes = (elapsed / 60) % 60;
  const std::string started = format_time(start), current = format_time(t);
  PidTrackingLines lines;
  lines.cash = "Cash In = " + money(cash_in) + "   Credits Played = " + money(played) + "   Credits Won = " + money(won) + "*";
  // The comparison picks the order of subtraction, since the amounts are unsigned. With 5000
  // played and 3000 won, the loss of 2000 is shown in brackets; equal amounts show as a win of 0.
  if (won < played) lines.win = "Session Win or (Loss) = (" + money(played - won) + ")*   Cash Out = " + money(cash_out);
  else lines.win = "Session Win or (Loss) = " + money(won - played) + "*   Cash Out = " + money(cash_out);
  if (hours > 1) {
    lines.time = format("Session Started: %s   Total Time Played: %u hrs %u %s", started.c_str(), hours, minutes,
                             minutes < 2 ? "min" : "mins");
  } else {
    lines.time = format("Session Started: %s   Total Time Played: %u hr %u %s", started.c_str(), hours, minutes,
                             minutes > 1 ? "mins" : "min");
  }
  lines.current = "Current Time: " + current + "   Credits Avail = " + money(credit);
  return lines;
}

namespace {

void show_tracking_info() {
  const PidTrackingLines l = pid_tracking_lines();
  show_page({{100, kFont, "ELECTRONIC PLAYER INFORMATION"},
             {120, kFont, "FOR CURRENT SESSION"},
             {160, kSmallFont, l.cash},
             {180, kSmallFont, l.win},
             {200, kSmallFont, "*(These totals exclude jackpots amounts not included on the credit meter.)"},
             {220, kSmallFont, " "},
             {250, kSmallFont, l.time},
             {270, kSmallFont, l.current}});
}

void show_main_page() {
  show_page({{100, kFont, "SERVICE/INFORMATION OPTIONS"},
             {160, kSmallFont, "Press flashing button on button panel below"},
             {180, kSmallFont, "corresponding to your request"}});
}

// ---- Opening and closing ----

void open_display() {
  Pid& s = g();
  // Renewed before the state leaves kPidClosed: flash_labels reads both without the semaphore, and
  // an old time would look like a display left alone for more than a minute.
  s.last_activity = now();
  tell(kPidOpening);
  {
    control::CriticalRegion region;
    s.session_start = read(kPidStartTime);
  }
  remove_page();
  remove_menu();
  for (int line = 0; line < kMessageLines; ++line) {
    control::message_line_handler(kMlhSetLevel, nullptr, 0, kOpenLevel, nullptr, line);
  }
  control::message_line_handler(kMlhRedraw, nullptr, 0, 0, nullptr, 0);
  // The counts are asked for on every opening, so the game may change them between openings; the
  // menu's items and the page turning then use the new ones.
  for (int set = 0; set < 3; ++set) {
    s.page_counter[size_t(set)] = 0;
    s.page_count[size_t(set)] = page_count(set);
  }
  // From the first opening on, a session without credit can time out; until then init leaves this
  // at 0.
  s.session_timeout = kSessionTimeout;
}

// The caller must hold pid_sem, because scenes, strings and the lamp list are released here. The
// scenes go before the game hears of the closed state. The session itself goes on.
void close_display(bool re_enable) {
  Pid& s = g();
  key_lamp(s.info_key, kLampOff);
  remove_menu();
  remove_page();
  remove_scene(s.background_scene);
  tell(kPidClosed);
  control::message_line_handler(kMlhRestore, nullptr, 0, 0, nullptr, 0);
  const i32 mode = game_mode();
  if (mode == kReplayMode) gos::gos_control(gos::DEV_LAMPS, kFlashFast, kKeyLampGroup, 1);
  // Undoes the mmc_set_reject(0) made at opening, but only in game mode 0, without an active
  // lockup and when the caller asks for it.
  if (mode == 0 && !control::flt_any_active_lockups(128) && re_enable) control::mmc_set_reject(1);
}

// Entering page set `set` from the main menu: the first page is told, later ones count on.
void enter_pages(int set) {
  Pid& s = g();
  const PageSet& p = kPageSets[set];
  s.page_counter[size_t(set)] = 0;
  tell(p.first);
  if (s.page_count[size_t(set)] > 1) key_lamp(s.main_keys[size_t(p.item)], kFlashFast);
  set_state(p.next);
}

// With 3 pages, the first press makes the counter 1, tells the game and keeps the lamp flashing (3
// - 1 = 2); the second shows the last page and puts the lamp out (3 - 2 = 1); the third reaches 3
// and closes. The information key closes at once.
void turn_page(int set, i32 key) {
  Pid& s = g();
  const PageSet& p = kPageSets[set];
  if (key_is(s.info_key, key)) {
    close_display(true);
    return;
  }
  const int counter = ++s.page_counter[size_t(set)];
  const int count = s.page_count[size_t(set)];
  if (counter >= count) {
    close_display(true);
    return;
  }
  tell(p.next);
  const u32 item_key = s.main_keys[size_t(p.item)];
  key_lamp(item_key, count - counter >= 2 ? kFlashFast : kLampOff);
}

// A press or release under pid_sem; false when the last-activity time stays as it was.
bool handle_key(i32 key, bool press) {
  Pid& s = g();
  const i32 state = s.state;
  // Tested before the press check, so in this state a release closes the display too.
  if (state == kPidAnyKeyCloses) {
    close_display(true);
    return false;
  }
  if (!press) return false;
  switch (state) {
    case kPidClosed:
      if (!s.supported || control::game_data(kEnabledRequest) == 0 || !key_is(s.info_key, key)) return false;
      // Done before the display opens; close_display sets it back to 1 when its conditions allow.
      control::mmc_set_reject(0);
      open_display();
      tell(kPidMainMenu);
      // All sixteen lamps go out first, so that afterwards only the information key and the shown
      // items are lit.
      for (int lamp = 0; lamp < kPlayerKeyLamps; ++lamp) gos::gos_control(gos::DEV_LAMPS, kLampOff, kKeyLampGroup, lamp);
      key_lamp(s.info_key, kFlashFast);
      show_main_page();
      show_menu(true);
      return true;
    case kPidMainMenu: {
      // Menu and page are cleared before the key is looked at, since every branch below either
      // puts up something else or closes the display.
      remove_menu();
      remove_page();
      if (key_is(s.main_keys[0], key)) {
        close_display(true);  // request service is not offered here
      } else if (key_is(s.main_keys[1], key)) {
        enter_pages(0);
      } else if (key_is(s.main_keys[2], key)) {
        const bool running = session_runs();
        // The same rule as in item_shown, evaluated again because the game mode or the monitor may
        // have changed since the menu was drawn.
        if (running && (game_mode() != kReplayMode || monitor_idle())) {
          tell(kPidTracking);
          show_tracking_info();
          show_menu(false);
        } else if (!running && monitor_idle()) {
          tell(kPidSessionStarted);
          start_session(1);
        } else {
          close_display(true);
        }
      } else if (key_is(s.main_keys[3], key) && s.page_count[1] > 0) {
        enter_pages(1);
      } else if (key_is(s.main_keys[4], key) && s.page_count[2] > 0) {
        enter_pages(2);
      } else {
        close_display(true);
      }
      return true;
    }
    case kPidSessionStarted: close_display(true); return false;
    case kPidTracking:
      remove_menu();
      if ((session_runs() && game_mode() != kReplayMode) || monitor_idle()) {
        // Tested again at the press for the same reason: the monitor may have left idle while the
        // menu was up. Otherwise any key closes, and the stop key ends the session first.
        if (key_is(s.new_session_key, key) && monitor_idle() && session_runs()) {
          tell(kPidSessionStarted);
          start_session(2);
        } else {
          if (key_is(s.stop_key, key)) end_session();
          close_display(true);
        }
        return true;
      }
      close_display(true);
      return false;
    case kPidGameInfoNext: turn_page(0, key); return true;
    case kPidExtraOneNext: turn_page(1, key); return true;
    case kPidExtraTwoNext: turn_page(2, key); return true;
    default: return false;
  }
}

// Holds pid_sem for a block and signals it on every way out. handle_key and close_display run
// inside such a block and do not take it themselves.
struct SemHold {
  SemHold() { gos::gos_wait(g().sem); }
  ~SemHold() { gos::gos_signal(g().sem); }
};

// A negative sem means init has not created the semaphore, so there is no display to serve yet.
// Only a press value of 1 counts as a press.
void key_handler(i32 key, i32 press) {
  if (g().sem < 0) return;
  SemHold hold;
  if (handle_key(key, press == 1)) g().last_activity = now();
}

// Seconds without a key after which the display closes; 0 for the remaining states, which
// flash_labels takes as no timeout.
u32 display_timeout(i32 state) {
  switch (state) {
    case kPidMainMenu:
    case kPidSessionStarted:
    case kPidTracking:
    case kPidGameInfo:
    case kPidGameInfoNext:
    case kPidExtraOne:
    case kPidExtraOneNext:
    case kPidExtraTwo:
    case kPidExtraTwoNext: return kDisplayTimeout;
    default: return 0;
  }
}

void flash_labels() {
  Pid& s = g();
  for (;;) {
    gos::gos_sleepms(kFlashOffMs);
    {
      // The keys renew the labels and their lamps' list under the semaphore; the flash walks them so.
      SemHold hold;
      // Checked under the semaphore each time, since a key may have removed the labels during the
      // sleep.
      if (s.labels_exist) {
        ovx::_setsceneproperty(s.labels_scene, ovx::kPropPriority, 1);
        set_item_lamps(kLampOff);
      }
    }
    gos::gos_sleepms(kFlashOnMs);
    {
      SemHold hold;
      if (s.labels_exist) {
        // Back where the labels were shown (above the game's scenes).
        ovx::_setsceneproperty(s.labels_scene, ovx::kPropPriority, s.base_priority + kLabelPriorityAbove);
        set_item_lamps(kLampOn);
      }
    }
    if (s.state == kPidClosed) continue;
    const u32 t = display_timeout(s.state);
    if (t != 0 && now() - s.last_activity > t) {
      SemHold hold;
      // The state is checked again under the semaphore because a key may have closed the display
      // while this task waited for it; closing twice would repeat the report to the game and the
      // message line restore.
      if (s.state != kPidClosed) close_display(true);
    }
  }
}

u32 loaded(u32 slot, u32, u32, u32) {
  g().loaded_slot = i32(slot);
  return 0;
}

// Every scene and font the display draws with must be in the loaded files; a game naming one that
// is not there gets a message, and the display stays closed rather than opening half drawn.
bool resources_present() {
  Pid& s = g();
  std::vector<std::string> scenes = {s.main_scene, s.background};
  for (const auto& list : {s.main_items, s.track_items})
    for (const std::string& name : list)
      if (!name.empty()) scenes.push_back(name);
  bool ok = true;
  for (const std::string& name : scenes) {
    if (!name.empty() && ovx::_getobjecthandle(name.c_str(), kLookupScene)) continue;
    emu::warn_logf("pid_scr: %s has no scene \"%s\"; the player information display stays closed", kMediaFile,
                   name.c_str());
    ok = false;
  }
  for (const char* f : {kFont, kSmallFont}) {
    if (font(f)) continue;
    emu::warn_logf("pid_scr: %s has no font \"%s\"; the player information display stays closed", kMediaFile, f);
    ok = false;
  }
  return ok;
}

// Any early return leaves supported false, so the display cannot be opened. A repeated call reads
// the game's names again but keeps the semaphore and flash task that already exist.
void init() {
  Pid& s = g();
  s.state = kPidClosed;
  s.supported = false;
  if (!control::game().has(GameFn::Get_Data_From_Game_sys2game) || control::game_data(kSupportRequest) != 1) return;
  // Reset before the load is requested, since the callback may report the slot at any time from
  // then on.
  s.loaded_slot = -2;
  if (ovx::_loadmediafile(kMediaFile, loaded, 0) != 0) {
    emu::warn_logf("pid_scr: %s could not be loaded; the player information display stays closed", kMediaFile);
    return;
  }
  // Polls every 100 ms and gives up after 10000 ms, that is after 100 sleeps without a report.
  for (int waited = 0; s.loaded_slot == -2; waited += kLoadPollMs) {
    if (waited >= kLoadPatienceMs) {
      emu::warn_logf("pid_scr: %s took too long to load; the player information display stays closed", kMediaFile);
      return;
    }
    gos::gos_sleepms(kLoadPollMs);
  }
  if (s.loaded_slot < 0) {
    emu::warn_logf("pid_scr: %s is missing or unreadable; the player information display stays closed", kMediaFile);
    return;
  }
  s.main_scene = item_text(kMainSceneItem);
  s.background = item_text(kBackgroundItem);
  s.main_items = item_names(kMainItemsItem);
  s.track_items = item_names(kTrackItemsItem);
  s.main_positions = item_names(kMainPositionsItem);
  s.track_positions = item_names(kTrackPositionsItem);
  s.label3 = item_text(kLabel3Item, kMaxLabel);
  s.label4 = item_text(kLabel4Item, kMaxLabel);
  for (int set = 0; set < 3; ++set) s.page_count[size_t(set)] = page_count(set);
  s.info_key = item(kInfoKeyItem);
  for (int i = 0; i < kItems; ++i) s.main_keys[size_t(i)] = item(kMainKeyItems + u32(i));
  s.new_session_key = item(kNewSessionKeyItem);
  s.stop_key = item(kStopKeyItem);
  const char* currency = control::get_language_specific(1);
  const char* separator = control::get_language_specific(3);
  s.currency = currency ? currency : "";
  s.separator = separator ? separator : "";
  if (!resources_present()) return;
  s.base_priority = 0;
  ovx::_getbasepriority(ovx::_getobjecthandle(s.main_scene.c_str(), kLookupScene), &s.base_priority);
  s.background_scene = s.labels_scene = s.page_scene = -1;
  s.item_scenes.fill(-1);
  // The semaphore comes before the task, because flash_labels waits on it in every cycle.
  if (s.sem < 0 && (s.sem = gos::gos_screate(1)) < 0) {
    panic("Could not create pid_sem.");
    return;
  }
  if (s.flash_task == -1) {
    gos::gos_task_params params;
    params.stack_size = 4096;
    s.flash_task = gos::gos_create(flash_labels, "flash labels", params);
    if (s.flash_task == -1) {
      panic("Could not create flash labels task.");
      return;
    }
    if (gos::gos_resume(s.flash_task) == -1) {
      panic("Could not resume flash labels.");
      return;
    }
  }
  {
    control::CriticalRegion region;
    s.session_start = read(kPidStartTime);
  }
  s.session_timeout = 0;  // a session survives a power cycle until the display is opened again
  // Set last, because it is what lets a key open the display: by now the names, scenes, semaphore
  // and task are all in place.
  s.supported = true;
}

bool enabled() { return g().supported && control::game_data(kEnabledRequest) != 0; }

// Tells whether the display claims the key. While open it claims every press and release; while
// closed, only a press of the information key, and only if reserve_control(4) answers 1.
bool check_key(i32 key, i32 press) {
  Pid& s = g();
  if (s.state != kPidClosed) return true;
  return press == 1 && enabled() && key_is(s.info_key, key) && control::reserve_control(4) == 1;
}

// The first call that finds a session without credit only restarts the count; later calls end the
// session once inactivity reaches session_timeout, 60 after an opening. Credit on the meter or the
// lack of a session clears count_started, so the next stretch without credit begins at 0.
void check_session_timeout() {
  Pid& s = g();
  if (s.supported && session_runs() && control::acc_meter(0) == 0) {
    if (!s.count_started.exchange(true)) {
      s.inactivity = 0;
      return;
    }
    if (s.session_timeout == 0 || s.inactivity < s.session_timeout) return;
    end_session();
  }
  s.count_started = false;
}

// Returns 0 without a session, the credit if there is any, and 1 while the display is open or a
// lockup is active. Otherwise it passes on the answer of help_scr_control(4), and only the answer
// -1 adds to the inactivity.
u32 session_tick() {
  Pid& s = g();
  if (!session_runs()) return 0;
  if (u32 credit = control::acc_meter(0)) return credit;
  if (s.state != kPidClosed) return 1;
  if (control::flt_any_active_lockups(128)) return 1;
  const int help = control::help_scr_control(4);
  if (help == -1) ++s.inactivity;
  return u32(help);
}

}  // namespace

int pid_control(int call, i32 var1, i32 var2) {
  Pid& s = g();
  switch (call) {
    case control::kPidInit: init(); return 0;
    case control::kPidEnabled: return enabled() ? 1 : 0;
    case control::kPidIsOpen: return s.state != kPidClosed ? 1 : 0;
    case control::kPidCheckKey: return check_key(var1, var2) ? 1 : 0;
    case control::kPidKey: key_handler(var1, var2); return 0;
    case control::kPidClose:
      // Before init has made the semaphore nothing can be open, so the request is dropped.
      if (s.sem >= 0) {
        SemHold hold;
        if (s.state != kPidClosed) close_display(var1 == 1);
      }
      return 0;
    case control::kPidNoteActivity:
      // Restarts the inactivity count and returns the session's start time, which is 0 when none
      // runs.
      if (session_runs()) s.inactivity = 0;
      return i32(s.session_start.load());
    case control::kPidCheckSessionTimeout: check_session_timeout(); return 0;
    case control::kPidSessionTick: return i32(session_tick());
    case control::kPidEndSession: end_session(); return 0;
    default: return 0;
  }
}

i32 pid_state() { return g().state; }

// Drops handles and pointers without releasing what they stood for; it makes no system or drawing
// calls. With sem and flash_task back at -1, the next init creates both anew. The names stay, as
// init reads them again.
void pid_forget() {
  Pid& s = g();
  s.flash_task = -1;
  s.sem = -1;
  s.supported = false;
  s.state = kPidClosed;
  s.session_start = 0;
  s.session_timeout = 0;
  s.inactivity = 0;
  s.count_started = false;
  s.labels_exist = false;
  s.background_scene = s.labels_scene = s.page_scene = -1;
  s.item_scenes.fill(-1);
  s.labels_object = s.page_object = nullptr;
  s.label_strings.clear();
  s.page_strings.clear();
  s.lit_keys.clear();
}

base::RunRecord pid_run_record() {
  return {"screens: player information display", [] { base::renew(g()); }, [] { return base::is_new(g()); }};
}

}  // namespace screens
