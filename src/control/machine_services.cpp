// Small machine services: the cooling-fan monitor with its shutdown countdown, the top-screen check,
// the machine reserve with its countdown on the message line, and the attract scheduler that runs
// the game's attract animation while the machine stands idle without credit. Also the language
// texts these and the host link show.
#include <array>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/guest_memory.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/host_private.h"
#include "control/run_records.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"
#include "ovx/scene/scene.h"
#include "platform/board.h"
#include "platform/gos.h"
#include "platform/sys_util.h"

namespace control {

// ---- Language texts ----

namespace {

// %s arguments of a host-side format: the word is the string's number, from 1 (a word of 0 is the
// null pointer, which the formatter prints as "(null)").
class TextArgs : public platform::WordSource {
 public:
  TextArgs(std::initializer_list<u32> numbers, std::initializer_list<std::string> strings)
      : numbers_(numbers), strings_(strings) {}
  u32 next_word() override {
    // Strings and numbers are taken in the format's order; a string's word is its tagged index.
    return next_ < numbers_.size() ? numbers_[next_++] : 0;
  }
  // Addresses here are not memory but 1-based indexes into strings_: with one string, 1 reads
  // strings_[0], while 0 or 2 returns false. The text is cut to max_len characters.
  bool read_text(u32 address, size_t max_len, std::string& out) override {
    if (address == 0 || address > strings_.size()) return false;
    out = strings_[address - 1].substr(0, max_len);
    return true;
  }

  std::vector<u32> numbers_;
  std::vector<std::string> strings_;
  size_t next_ = 0;
};

// The lookup reports a missing text by returning this sentence, so a null check alone does not
// detect it.
bool string_missing(const char* text) { return std::strcmp(text, "String Not Found") == 0; }

void append(void* context, int c) { static_cast<std::string*>(context)->push_back(static_cast<char>(c)); }

}  // namespace

// Looks the name up, scans the format once to build one argument word per conversion, then lets
// sys_vformat do the formatting. For "%s %d Minutes %d Seconds" with numbers {2, 5} and one
// string, the words become 1, 2, 5: the index of the string, then the two numbers. A null name
// gives an empty text.
std::string language_text(const char* name, std::initializer_list<u32> numbers,
                          std::initializer_list<std::string> strings) {
  if (!name) return {};
  // A game whose resources lack the system's texts (the sample game has none) shows their names,
  // which read as the texts do, rather than "String Not Found" on every line.
  const char* text = ovx::_getstring(name);
  std::string format = text && !string_missing(text) ? text : name;
  // Build the word list in the format's order: %s takes the next string's index, others a number.
  std::vector<u32> words;
  auto number = numbers.begin();
  u32 string_number = 0;
  // The bound i + 1 keeps format[j] inside the text, so a lone "%" at the very end is not taken as
  // a conversion.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    if (format[j] == '%') {
      // Steps over the second "%" of "%%". Otherwise it would be read as the start of a conversion
      // and shift every later argument by one.
      i = j;
      continue;
    }
    while (j < format.size() && std::strchr("-+ #0123456789.l", format[j])) ++j;
    if (j >= format.size()) break;
    if (format[j] == 's') words.push_back(++string_number);
    else words.push_back(number != numbers.end() ? *number++ : 0);
    i = j;
  }
  TextArgs args({}, strings);
  args.numbers_ = words;
  std::string out;
  platform::sys_vformat(format.c_str(), args, append, &out);
  return out;
}

// Callers use this to pick a fallback before calling language_text, which would otherwise show the
// bare name. A text that is present but empty counts as present.
bool language_has(const std::string& name) {
  const char* text = ovx::_getstring(name.c_str());
  return text && !string_missing(text);
}

// A nonzero *entry means a text is already up, and it is taken down before the new one is added.
// An empty text stops after the removal, which is how reserve_hide clears its line.
void message_line_replace(int* entry, const std::string& text, int priority, int line) {
  if (*entry) message_line_handler(3, nullptr, 0, priority, entry, line);
  if (!text.empty()) message_line_handler(1, text.c_str(), -1, priority, entry, line);
}

// ---- Sound scenes ----

i32 start_sound_scene(const char* name, std::atomic<i32>& slot, u32 (*ended)(u32, u32, u32, u32),
                      std::initializer_list<std::pair<i32, i32>> properties) {
  // Failure at the lookup or at adding the scene returns -1 and leaves slot as it was.
  constexpr i32 kSoundObject = 7;
  ovx::ResObj* sound = ovx::_getobjecthandle(name, kSoundObject);
  if (!sound) return -1;
  i32 id = ovx::_addscene(sound, 0, 0, nullptr, nullptr, 0);
  if (id <= 0) return -1;
  // The scene's own id is handed over as the event's argument, so the ended handler can tell which
  // scene finished.
  ovx::_setsceneevent(id, ended, u32(id));
  for (auto [property, value] : properties) ovx::_setsceneproperty(id, property, value);
  // The slot is filled before the scene starts. A scene that ended at once would otherwise find
  // the old value in end_sound_scene, and the slot would then be set to a scene already removed.
  slot = id;
  ovx::_controlscene(id, ovx::kSceneStart);
  return id;
}

void end_sound_scene(std::atomic<i32>& slot, u32 id) {
  ovx::_controlscene(i32(id), ovx::kSceneRemove);
  // The slot is cleared only if it still holds this scene. If scene 12 has replaced scene 9 in the
  // slot, the late end of 9 removes 9 and leaves 12 recorded.
  i32 expected = i32(id);
  slot.compare_exchange_strong(expected, -1);
}

// ---- The services' state ----

namespace {

// The sums and the count cover the current block of samples, and the failed speeds keep the
// reading to report if the message has to wait. The mutex guards all of it, because the sampler
// and the fan_popup task both use it.
struct Fans {
  std::mutex mutex;
  u64 main_sum = 0, video_sum = 0;
  int samples = 0;
  FanState state{};
  u32 main_failed_speed = 0, video_failed_speed = 0;
};

struct Reserve {
  std::mutex mutex;
  i32 seconds = 0;
  bool shown = false;
  int entry = 0;
  std::array<i32, kMessageLines> thresholds{};  // the message lines' own, while shown
};

// One step of the attract cycle: when it is taken, function is called if call is true, countdown
// ticks are loaded, and next becomes the current step. A step with call false is a pure wait.
struct AttractStep {
  GameFn function;
  bool call;
  u8 next;
  u32 countdown;
};
struct Attract {
  std::mutex mutex;
  AttractStep steps[4] = {};
  u8 step = 0;
  u32 countdown = 0;
};

struct State {
  Fans fans;
  std::atomic<bool> lcd_started{false};
  std::atomic<i32> fan_warning_scene{-1};  // the cooling-fan warning's scene while it shows
  Reserve reserve;
  Attract attract;
};
State g_state;

}  // namespace

// ---- Fans ----

namespace {

constexpr const char* kModule = "Control/Mmc/fanhndl";
constexpr int kSamples = 5;
// The gap between the limits stops a fan near one speed from flipping state: it fails with an
// average below 2000 and recovers only at 3000 or more.
constexpr u32 kFailBelow = 2000, kRecoverAbove = 2999;
constexpr u32 kPowerUpCheck = 240, kFirstCheck = 5, kCheckEvery = 60;

// The game's video mode has a top screen.
bool second_screen() { return ovx::video_has_top_screen(); }

// One text of the warning shown as a scene of its own; a text the font cannot make shows nothing.
class WarningText {
 public:
  ~WarningText() { remove(); }
  void show(ovx::FontObj* font, const char* text, i32 x, i32 y, i32 priority) {
    // Clearing the previous scene first means that an object holds at most one string and one
    // scene, so show can be called again to move or change the text.
    remove();
    string_ = ovx::_createstring(text, kWarningFormat, font, kWarningColour, kWarningBackground, nullptr, nullptr, 0);
    if (!string_) return;
    scene_ = ovx::_addscene(reinterpret_cast<ovx::ResObj*>(string_), x, y, nullptr, nullptr, priority);
    if (scene_ > 0) ovx::_controlscene(scene_, ovx::kSceneStart);
  }
  void remove() {
    // The scene goes before the string it displays, since destroying the string first would leave
    // a running scene pointing at it. Resetting both members makes a second call harmless,
    // including the one from the destructor.
    if (scene_ > 0) ovx::_controlscene(scene_, ovx::kSceneRemove);
    if (string_) ovx::_destroystring(string_);
    scene_ = -1;
    string_ = nullptr;
  }
  i32 scene() const { return scene_; }

 private:
  static constexpr u32 kWarningFormat = 0x8C, kWarningColour = 0xFFFFFF77, kWarningBackground = 0x8000054F;
  ovx::StringObj* string_ = nullptr;
  i32 scene_ = -1;
};

bool fans_recovered() {
  std::lock_guard lock(g_state.fans.mutex);
  // Both fans must be good: one recovering while the other is still failed does not stop the
  // countdown.
  return !g_state.fans.state.main_failed && !g_state.fans.state.video_failed;
}

// The warning on the screen while a fan stays failed, moving every five seconds so that it cannot
// burn in, with the seconds left before the machine switches itself off. A game without the
// "message" font gets no warning, but the countdown still lets a fan that recovers stop the
// shutdown.
void fan_popup() {
  constexpr int kCountdown = 240, kMoveEvery = 5;
  constexpr i32 kLeft = 144, kTop = 110, kLowTop = 255, kWarningPriority = 3500000;
  constexpr i32 kLineLeft = 152, kLinePriority = 3500001;
  constexpr const char* kWarning = "WARNING: Cooling Fan Failed\n  CALL ATTENDANT IMMEDIATELY  \n";
  constexpr const char* kWidest = "  CALL ATTENDANT IMMEDIATELY  ";
  auto* font = reinterpret_cast<ovx::FontObj*>(ovx::_getobjecthandle("message", ovx::kLookupFont));
  // Multiplying before dividing keeps the fraction as long as possible: a font height of 20 gives
  // 140 / 3 = 46. This offset puts the countdown line below the two lines of the warning.
  const i32 line_height = font ? ovx::_getfontheight(font) * 7 / 3 : 0;
  WarningText warning, line;
  i32 top = kTop;
  auto show_line = [&](int left) {
    if (!font) return;
    char text[48];
    std::snprintf(text, sizeof text, "Machine shutdown in %3d Seconds", left);
    // Centres the line under the widest warning line: if that is 300 wide and this text 260, it
    // starts 20 right of kLineLeft. The newline is added afterwards so that it is not measured.
    const i32 x = kLineLeft + (ovx::_gettextlength(font, kWidest) - ovx::_gettextlength(font, text)) / 2;
    std::strcat(text, "\n");
    line.show(font, text, x, top + line_height, kLinePriority);
  };
  if (font) {
    warning.show(font, kWarning, kLeft, top, kWarningPriority);
    g_state.fan_warning_scene = warning.scene();
  }
  // Each pass shows the line for one second and takes it down again. Recovery is tested at the top
  // of the pass, so it can stop the shutdown only until the count runs out.
  for (int left = kCountdown; left > 0; --left) {
    if (fans_recovered()) {
      g_state.fan_warning_scene = -1;
      warning.remove();
      std::lock_guard lock(g_state.fans.mutex);
      // Clearing the flag lets fan_sample start a new popup with a full countdown if a fan fails
      // again.
      g_state.fans.state.popup_running = false;
      return;
    }
    if (font && left != kCountdown && (kCountdown - left) % kMoveEvery == 0) {
      // show_line reads top by reference, so the countdown line follows the warning between its
      // two positions. The first moves come at 235 and 230 seconds left.
      top = top == kTop ? kLowTop : kTop;
      warning.show(font, kWarning, kLeft, top, kWarningPriority);
      g_state.fan_warning_scene = warning.scene();
    }
    show_line(left);
    gos::gos_sleep(1);
    line.remove();
  }
  show_line(0);
  // Failure messages held back during a game are sent now, since after the power call below there
  // may be no later chance.
  fan_send_waiting();
  gos::gos_sleep(3);
  gos::gos_control(gos::DEV_POWER, 4, 0, 0);
  // The task must not return from here: popup_running stays set, so no second countdown starts
  // while the power goes off.
  for (;;) gos::gos_sleep(60);
}

}  // namespace

void fan_start() {
  std::lock_guard lock(g_state.fans.mutex);
  g_state.fans.main_sum = g_state.fans.video_sum = 0;
  g_state.fans.samples = 0;
  g_state.fans.state = {};
  // The countdown is in samples, not seconds. Fault 32 gives the long first delay, and
  // flt_power_up clears that fault, so the choice depends on this running while the fault is still
  // active.
  g_state.fans.state.check_countdown = flt_is_active(32) ? kPowerUpCheck : kFirstCheck;
  gos::gos_control(gos::DEV_FANS, 0, 0, 0);
}

void fan_sample(u32 main_rpm, u32 video_rpm) {
  std::lock_guard lock(g_state.fans.mutex);
  FanState& s = g_state.fans.state;
  g_state.fans.main_sum += main_rpm;
  g_state.fans.video_sum += video_rpm;
  // Averages change only on every fifth sample. The check delays 5, 60 and 240 are multiples of 5,
  // so each check below falls on a sample whose average has just been refreshed, and the averaging
  // must stay ahead of it.
  if (++g_state.fans.samples == kSamples) {
    s.main_average = static_cast<u32>(g_state.fans.main_sum / kSamples);
    s.video_average = static_cast<u32>(g_state.fans.video_sum / kSamples);
    g_state.fans.main_sum = g_state.fans.video_sum = 0;
    g_state.fans.samples = 0;
  }
  auto recover = [&](bool& failed, bool& waiting, u32 speed, i32 var1) {
    // Recovery looks at the single latest reading, while failure looks at the average.
    if (!failed || speed <= kRecoverAbove) return;
    CriticalRegion region;
    // A failure still waiting was never reported, so dropping it is enough. Sending a recovery as
    // well would announce the end of something the receiver never heard of.
    if (waiting) waiting = false;
    else msg_send(msg_get_mmc_port(), FAN_MTYPE, var1, static_cast<i32>(speed));
    failed = false;
  };
  recover(s.main_failed, s.main_waiting, main_rpm, 1);
  recover(s.video_failed, s.video_waiting, video_rpm, 3);
  if (s.check_countdown > 0 && --s.check_countdown == 0) {
    s.check_countdown = kCheckEvery;
    auto check = [&](bool& failed, bool& waiting, u32 average, u32 speed, u32& remembered, i32 var1) {
      // A fan already failed is not reported again. Readings of 1900 four times and 2300 once
      // average 1980, which fails, and the speed kept and reported is the latest one, 2300.
      if (failed || average >= kFailBelow) return;
      remembered = speed;
      failed = true;
      // During a game the message is only marked as waiting, and fan_send_waiting delivers it
      // later with the remembered speed. The popup below does not wait for that.
      if (mmc_get_state() == kGame) waiting = true;
      else msg_send(msg_get_mmc_port(), FAN_MTYPE, var1, static_cast<i32>(speed));
    };
    check(s.main_failed, s.main_waiting, s.main_average, main_rpm, g_state.fans.main_failed_speed, 0);
    if (second_screen()) check(s.video_failed, s.video_waiting, s.video_average, video_rpm, g_state.fans.video_failed_speed, 2);
  }
  if ((s.main_failed || s.video_failed) && !s.popup_running) {
    // Set before the task is created, so the next sample does not start another one.
    s.popup_running = true;
    gos::gos_pid pid = gos::gos_create(fan_popup, "fan_popup");
    if (pid == -1) control_panic(kModule, 1, "Could not create fan_popup task!");
    else if (gos::gos_resume(pid) == -1) control_panic(kModule, 2, "Could not resume fan_popup task!");
  }
}

void fan_send_waiting() {
  CriticalRegion region;
  std::lock_guard lock(g_state.fans.mutex);
  FanState& st = g_state.fans.state;
  if (st.main_waiting) msg_send(msg_get_mmc_port(), FAN_MTYPE, 0, static_cast<i32>(g_state.fans.main_failed_speed));
  if (st.video_waiting) msg_send(msg_get_mmc_port(), FAN_MTYPE, 2, static_cast<i32>(g_state.fans.video_failed_speed));
  st.main_waiting = st.video_waiting = false;
}

i32 fan_warning_scene() { return g_state.fan_warning_scene; }

FanState fan_state() {
  std::lock_guard lock(g_state.fans.mutex);
  return g_state.fans.state;
}

// ---- Top screen ----

int top_screen_present() { return platform::sys_top_screen_present() ? 1 : 0; }

int lcd_check_once() {
  // Until fault 66 becomes active each check with the screen absent sends the message again, and
  // once it is active the checks stay silent.
  if (top_screen_present() || flt_is_active(66)) return 0;
  msg_send(msg_get_mmc_port(), TOP_SCREEN_MTYPE, 43, 0);
  return 1;
}

void top_screen_start() {
  // The exchange lets only the first caller create the task. The screen test comes first, so a
  // call made without a top screen does not use up the flag.
  if (!second_screen() || g_state.lcd_started.exchange(true)) return;
  gos::gos_pid pid = gos::gos_create(
      [] {
        for (;;) {
          gos::gos_sleepms(2000);
          lcd_check_once();
        }
      },
      "lcd_chk");
  if (pid == -1) control_panic("Control/Mmc/lcdhndl", 1, "Could not create lcd_chk task!");
  else if (gos::gos_resume(pid) == -1) control_panic("Control/Mmc/lcdhndl", 2, "Could not resume lcd_chk task!");
}

// ---- Reserve ----

namespace {

constexpr i32 kReserveSeconds = 180;
constexpr int kReservePriority = 15;

// A game whose language lacks the countdown texts still shows the reserve and its countdown: the
// text's name alone would read " Seconds".
std::string reserve_text(i32 seconds) {
  const char* base = "Press RESERVE to cancel\nMACHINE RESERVED";
  std::string head = language_text(base);
  // 59 seconds uses the short form, 60 gives 1 minute 0 seconds, and 125 gives 2 and 5.
  const bool short_form = seconds < 60;
  const char* name = short_form ? "% Seconds" : "% Minutes & Seconds";
  if (!language_has(name)) name = short_form ? "%s %d Seconds" : "%s %d Minutes %d Seconds";
  if (short_form) return language_text(name, {static_cast<u32>(seconds)}, {head});
  return language_text(name, {static_cast<u32>(seconds / 60), static_cast<u32>(seconds % 60)}, {head});
}

constexpr int kLampOff = 1, kLampFastFlash = 2, kLampSlowFlash = 3;
constexpr int kPlayerKeyLamps = 3, kTowerLamps = 4, kPlayerKeyLampCount = 16, kReserveTowerLamp = 2;

void lamp(int state, int group, u32 number) {
  // Going through i32 keeps the sign: a lamp number of 0xFFFFFFFF arrives as -1 rather than as a
  // large positive value on a 64-bit build.
  gos::gos_control(gos::DEV_LAMPS, state, group, static_cast<intptr_t>(static_cast<i32>(number)));
}
u32 reserve_key_lamp() { return game_call(GameFn::gTok, static_cast<u32>(kReserveKey)); }

void reserve_show() {
  // Without this return a second show would save the reserve's own threshold over the lines'
  // original ones, and reserve_hide could not restore them. The caller holds the reserve mutex,
  // here and in reserve_hide.
  if (g_state.reserve.shown) return;
  g_state.reserve.shown = true;
  message_line_replace(&g_state.reserve.entry, reserve_text(g_state.reserve.seconds), kReservePriority);
  for (int line = 0; line < kMessageLines; ++line) {
    g_state.reserve.thresholds[line] = message_line_handler(kMlhSetThreshold, nullptr, 0, kReservePriority, nullptr, line);
  }
  // All the key lamps go off first; doing this after the next line would put out the flashing
  // reserve key.
  for (u32 n = 0; n < kPlayerKeyLampCount; ++n) lamp(kLampOff, kPlayerKeyLamps, n);
  lamp(kLampFastFlash, kPlayerKeyLamps, reserve_key_lamp());
  lamp(kLampSlowFlash, kTowerLamps, kReserveTowerLamp);
  game_call(GameFn::reserve_animation_init);
}

void reserve_hide() {
  if (!g_state.reserve.shown) return;
  g_state.reserve.shown = false;
  message_line_replace(&g_state.reserve.entry, {}, kReservePriority);
  game_call(GameFn::kill_reserve_animation);
  for (int line = 0; line < kMessageLines; ++line) {
    message_line_handler(kMlhSetThreshold, nullptr, 0, g_state.reserve.thresholds[line], nullptr, line);
  }
  game_call(GameFn::gam_restore_game_screen);
  lamp(kLampOff, kPlayerKeyLamps, reserve_key_lamp());
  lamp(kLampOff, kTowerLamps, kReserveTowerLamp);
  if (new_game_interface()) game_call(GameFn::on_machine_event, 32, 0);
}

}  // namespace

// Code 0 starts or restarts the reserve, 1 cancels it, 2 is the one-second tick, and codes without
// a case only ask. The result is 1 when no time is left and 0 while a reserve runs.
int reserve_control(int code) {
  std::lock_guard lock(g_state.reserve.mutex);
  switch (code) {
    case 0:
      g_state.reserve.seconds = kReserveSeconds;
      reserve_show();
      break;
    case 1:
      g_state.reserve.seconds = 0;
      reserve_hide();
      break;
    case 2:
      if (g_state.reserve.seconds > 0) {
        --g_state.reserve.seconds;
        // From 180 the text is renewed at 170, 160 and so on down to 10, then every second, and at
        // 0 the reserve is taken down.
        if (g_state.reserve.seconds == 0) reserve_hide();
        else if (g_state.reserve.seconds % 10 == 0 || g_state.reserve.seconds <= 10)
          message_line_replace(&g_state.reserve.entry, reserve_text(g_state.reserve.seconds), kReservePriority);
      }
      break;
    case 5: g_state.reserve.seconds = 0; break;
    default: break;
  }
  return g_state.reserve.seconds <= 0 ? 1 : 0;
}

i32 reserve_seconds() {
  std::lock_guard lock(g_state.reserve.mutex);
  return g_state.reserve.seconds;
}

void reserve_shutdown() {
  std::lock_guard lock(g_state.reserve.mutex);
  // Only the state is reset: no text, threshold, lamp or game call is touched, unlike a cancel
  // through reserve_hide.
  g_state.reserve.seconds = 0;
  g_state.reserve.shown = false;
  g_state.reserve.entry = 0;
}

// ---- Attract ----

namespace {

}  // namespace

int attract_control(int code) {
  std::unique_lock lock(g_state.attract.mutex);
  switch (code) {
    case 0: {
      // The options and meters are read with the mutex released, so it is not held across calls
      // into other modules.
      lock.unlock();
      u32 interval = egm_options().attract_interval;
      u32 on = acc_meter(482), off = acc_meter(483);
      lock.lock();
      // Step 0 only waits out the interval; steps 1, 2 and 3 then start, stop and restart the
      // animation, and 3 leads back to 2. With interval 60, on 60 and off 300, tick 1 loads the
      // wait, tick 61 starts it, tick 121 stops it and tick 421 starts it again.
      g_state.attract.steps[0] = {GameFn::init_attract_animation, false, 1, interval};
      g_state.attract.steps[1] = {GameFn::init_attract_animation, true, 2, on};
      g_state.attract.steps[2] = {GameFn::kill_attract_animation, true, 3, off};
      g_state.attract.steps[3] = {GameFn::init_attract_animation, true, 2, on};
      g_state.attract.step = 0;
      g_state.attract.countdown = 0;
      break;
    }
    case 1: {
      lock.unlock();
      u32 enabled = acc_meter(M_ATTRACT), blocked = acc_meter(548), on = acc_meter(482), off = acc_meter(483);
      u32 c = acc_meter(M_CREDIT);
      bool always = false;
      if (new_game_interface()) {
        u32 n = game_data(22, nullptr, nullptr, 0);
        // 0xFFFFFFFF is the answer for no data and must not pass as a large number. A true result
        // overrides the enabled and blocked meters, but not the credit test below.
        always = n != 0xFFFFFFFFu && n > 1;
      }
      // Credit ends the attract cycle. The mutex is free at this point, which the nested call
      // needs because it locks it again.
      if (c != 0 && (always || (enabled != 0 && blocked == 0))) return attract_control(2);
      lock.lock();
      if (!always && (enabled == 0 || blocked != 0)) break;
      // Renewed on every tick, so changed meters apply from the next step taken; a countdown
      // already running keeps its old length.
      g_state.attract.steps[1].countdown = g_state.attract.steps[3].countdown = on;
      g_state.attract.steps[2].countdown = off;
      if (g_state.attract.countdown > 0) --g_state.attract.countdown;
      if (g_state.attract.countdown == 0) {
        if (g_state.attract.step > 3) g_state.attract.step = 0;
        // The step is copied, and the position advanced, before the mutex is released for the game
        // call. A stop arriving during that call therefore sees a nonzero step and kills the
        // animation.
        AttractStep s = g_state.attract.steps[g_state.attract.step];
        g_state.attract.countdown = s.countdown;
        g_state.attract.step = s.next;
        lock.unlock();
        if (s.call) game_call(s.function);
        lock.lock();
      }
      break;
    }
    case 2: {
      // Any step but 0 counts as running, so the kill call is also made during the first wait,
      // before an animation has started.
      bool running = g_state.attract.step != 0;
      g_state.attract.step = 0;
      g_state.attract.countdown = 0;
      lock.unlock();
      if (running) game_call(GameFn::kill_attract_animation);
      return 0;
    }
    default: break;
  }
  return g_state.attract.step;
}

int attract_step() {
  std::lock_guard lock(g_state.attract.mutex);
  return g_state.attract.step;
}

void attract_shutdown() {
  std::lock_guard lock(g_state.attract.mutex);
  g_state.attract.step = 0;
  g_state.attract.countdown = 0;
}

// ---- Start-up hooks ----

void com_start() { egm_start(); }
void com_signal_start() { com_release(); }

void machine_services_shutdown() {
  reserve_shutdown();
  attract_shutdown();
  // Lets a later top_screen_start create its task again.
  g_state.lcd_started = false;
  g_state.fan_warning_scene = -1;
  mmc_accept_shutdown();
  std::lock_guard lock(g_state.fans.mutex);
  // The sums and sample count are left alone here; fan_start clears them.
  g_state.fans.state = {};
}

base::RunRecord services_run_record() { return base::run_record<g_state>("control: fans and reserve"); }

}  // namespace control
