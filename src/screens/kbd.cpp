// The on-screen keyboard: operator texts typed on keys drawn with the game's resources over the
// operator screen, driven by key codes (touches on its keys) and by the operator buttons through
// get_key while it is open. Without the game's keyboard resources the text is still edited; only
// the pictures are missing.
#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>

#include "control/game_api.h"
#include "ovx/res/audit.h"
#include "ovx/res/media.h"
#include "ovx/res/text.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

struct Key {
  i32 x, y, code;
};
// Four rows, left to right: codes are 1000 plus the unshifted character, or the special keys.
constexpr std::array<Key, kKeyboardKeys> kKeys = {{
    {15, 220, 1096}, {58, 220, 1049}, {100, 220, 1050}, {142, 220, 1051}, {183, 220, 1052}, {225, 220, 1053},
    {267, 220, 1054}, {309, 220, 1055}, {350, 220, 1056}, {393, 220, 1057}, {434, 220, 1048}, {475, 220, 1045},
    {518, 220, 1061}, {556, 220, 1127},
    {16, 263, 1031}, {70, 263, 1113}, {112, 263, 1119}, {154, 263, 1101}, {194, 263, 1114}, {237, 263, 1116},
    {279, 263, 1121}, {321, 263, 1117}, {362, 263, 1105}, {404, 263, 1111}, {446, 263, 1112}, {488, 263, 1091},
    {529, 263, 1093}, {573, 263, 1092},
    {16, 307, 1128}, {87, 307, 1097}, {128, 307, 1115}, {170, 307, 1100}, {211, 307, 1102}, {254, 307, 1103},
    {296, 307, 1104}, {337, 307, 1106}, {379, 307, 1107}, {421, 307, 1108}, {462, 307, 1059}, {504, 307, 1039},
    {551, 307, 1129},
    {19, 353, 1033}, {61, 353, 1034}, {104, 353, 1122}, {146, 353, 1120}, {188, 353, 1099}, {230, 353, 1118},
    {271, 353, 1098}, {313, 353, 1110}, {355, 353, 1109}, {397, 353, 1044}, {439, 353, 1046}, {480, 353, 1047},
    {522, 353, 1032},
}};
constexpr int kSecondRow = 14, kThirdRow = 28, kFourthRow = 41;

// The characters of the keys with caps lock (the shifted ones).
char shifted(i32 code) {
  switch (code) {
    case 1049: return '!'; case 1050: return '@'; case 1051: return '#'; case 1052: return '$'; case 1053: return '%';
    case 1054: return '^'; case 1055: return '&'; case 1056: return '*'; case 1057: return '('; case 1048: return ')';
    case 1039: return '"'; case 1044: return '<'; case 1045: return '_'; case 1046: return '>'; case 1047: return '?';
    case 1059: return ':'; case 1061: return '+'; case 1091: return '{'; case 1092: return '|'; case 1093: return '}';
    case 1096: return '~';
    default: return char(code - 1000);
  }
}

// The glow and pressed pictures of a key: the special keys have their own.
struct Pictures {
  const char* glow;
  const char* pressed;
};
Pictures pictures_of(i32 code) {
  switch (code) {
    case kKeyEsc: return {"keyboardcolor7 esc glow", "Keyboardcolor7 Esc"};
    case kKeySpace: return {"keyboardcolor7 spacebar glow", "Keyboardcolor7 Spacebar"};
    case kKeyLeft: case kKeyRight: return {"keyboardcolor7 arrow glow", "Keyboardcolor7 Arrow"};
    case 1092: return {"keyboardcolor7 backslash glow", "Keyboardcolor7 Backslash"};
    case kKeyBackspace: return {"keyboardcolor7 backspace glow", "Keyboardcolor7 Backspace"};
    case kKeyCapsLock: return {"keyboardcolor7 caps lock glow", "Keyboardcolor7 Caps Lock"};
    case kKeyEnter: return {"keyboardcolor7 enter glow", "Keyboardcolor7 Enter"};
    default: return {"Keyboardcolor7 Key Glow", "Keyboard Emboss"};
  }
}

constexpr i32 kImage = 1, kFont = 3, kScene = 4, kSound = 7;
constexpr i32 kKeyboardPriority = 100000000, kGlowPriority = 500000000, kClickPriority = 4000000;
constexpr i32 kPressedMs = 100;
constexpr u32 kTextColourA = 0xFFCC0000, kTextColourB = 0xFF00CC00;

struct Keyboard {
  bool open = false;
  char* buffer = nullptr;
  int max_length = 0;
  std::string text;
  int cursor = 0;  // 0 at the end, -n for n characters before it
  int highlight = 0;
  bool caps = false;
  i32 keyboard = 0, caps_scene = 0, cursor_item = 0, glow = 0, text_item = 0, prompt_item = 0;
  ovx::StringObj* text_string = nullptr;
  ovx::StringObj* prompt_string = nullptr;
  SoundPlayer* click = nullptr;
};
Keyboard g_kbd;

// What the keyboard shows, as other tasks may read it (the key task asks whether it is open; the
// screens' tests what it holds): a copy the screen's task publishes after every change.
struct Shown {
  std::mutex mutex;
  std::string text;
  std::atomic<bool> open{false};
  std::atomic<int> cursor{0}, highlight{0};
};
Shown g_shown;

void publish() {
  std::lock_guard lock(g_shown.mutex);
  g_shown.text = g_kbd.text;
  g_shown.cursor = g_kbd.cursor;
  g_shown.highlight = g_kbd.highlight;
  g_shown.open = g_kbd.open;
}

ovx::ResObj* object(const char* name, i32 type) { return ovx::_getobjecthandle(name, type); }

i32 show(ovx::ResObj* o, i32 x, i32 y, i32 priority) {
  if (!o) return 0;
  const i32 id = ovx::_addscene(o, x, y, nullptr, nullptr, priority);
  if (id <= 0) return 0;
  ovx::_controlscene(id, ovx::kSceneStart);
  return id;
}

void remove(i32& id) {
  if (id > 0) ovx::_controlscene(id, ovx::kSceneRemove);
  id = 0;
}

// The edited text as an OVX string in the system font, in place of the last one.
void draw_text() {
  Keyboard& k = g_kbd;
  remove(k.text_item);
  if (k.text_string) ovx::_destroystring(k.text_string);
  k.text_string = nullptr;
  auto* font = reinterpret_cast<ovx::FontObj*>(object("system", kFont));
  if (!font) return;
  k.text_string = ovx::_createstring(k.text.c_str(), 0, font, kTextColourA, kTextColourB, nullptr, nullptr, 0);
  k.text_item = show(reinterpret_cast<ovx::ResObj*>(k.text_string), 18, 197, kGlowPriority);
  remove(k.cursor_item);
  k.cursor_item = show(object("cursor", kImage), 8 * (int(k.text.size()) + k.cursor) + 18, 211, kGlowPriority);
}

void draw_glow(int direction_up) {
  Keyboard& k = g_kbd;
  remove(k.glow);
  const Key& key = kKeys[size_t(k.highlight)];
  k.glow = show(object(pictures_of(key.code).glow, kImage), key.x - (direction_up ? 3 : 4), key.y - 5, kGlowPriority);
}

}  // namespace

bool kbd_is_open() { return g_shown.open; }
std::string kbd_text() {
  std::lock_guard lock(g_shown.mutex);
  return g_shown.text;
}
int kbd_cursor() { return g_shown.cursor; }
int kbd_highlight() { return g_shown.highlight; }

int kbd_open(char* buffer, int max_length, const char* prompt) {
  Keyboard& k = g_kbd;
  if (k.open) return 1;
  k = Keyboard{};
  k.buffer = buffer;
  k.max_length = std::max(max_length, 0);
  k.text.assign(buffer ? buffer : "", buffer ? strnlen(buffer, size_t(k.max_length)) : 0);
  control::game_call_or(0, GameFn::remove_black_box);
  ovx::_hideaudittextDM();
  k.keyboard = show(object("SCN_AUD_keyboard", kScene), 0, 0, kKeyboardPriority);
  if (auto* font = reinterpret_cast<ovx::FontObj*>(object("system", kFont)); font && prompt) {
    k.prompt_string = ovx::_createstring(prompt, 0, font, kTextColourA, kTextColourB, nullptr, nullptr, 0);
    k.prompt_item = show(reinterpret_cast<ovx::ResObj*>(k.prompt_string), 8, 168, kGlowPriority);
  }
  k.click = new SoundPlayer;
  draw_text();
  draw_glow(0);
  k.open = true;
  publish();
  return 1;
}

int kbd_close() {
  Keyboard& k = g_kbd;
  if (!k.open) return 1;
  for (i32* id : {&k.keyboard, &k.caps_scene, &k.cursor_item, &k.glow, &k.text_item, &k.prompt_item}) remove(*id);
  for (ovx::StringObj** s : {&k.text_string, &k.prompt_string}) {
    if (*s) ovx::_destroystring(*s);
    *s = nullptr;
  }
  delete k.click;
  k.click = nullptr;
  k.open = false;
  if (k.buffer) {
    std::memcpy(k.buffer, k.text.data(), k.text.size());
    k.buffer[k.text.size()] = '\0';
  }
  k.cursor = 0;
  k.text.clear();
  publish();
  ovx::_showaudittextDM();
  control::game_call_or(0, GameFn::display_black_box);
  return 1;
}

void kbd_press(i32 code) {
  Keyboard& k = g_kbd;
  if (k.click) k.click->play(object("click", kSound));
  // The key's pressed picture for a moment.
  for (const Key& key : kKeys) {
    if (key.code != code) continue;
    i32 pressed = show(object(pictures_of(code).pressed, kImage), key.x - 6, key.y - 4, kGlowPriority);
    if (pressed) {
      gos::gos_sleepms(kPressedMs);
      remove(pressed);
    }
    break;
  }
  const int length = int(k.text.size());
  switch (code) {
    case kKeyLeft:
      if (k.cursor > -length) --k.cursor;
      break;
    case kKeyRight:
      if (k.cursor < 0) ++k.cursor;
      break;
    case kKeyEsc:
      k.text.clear();
      k.cursor = 0;
      break;
    case kKeyBackspace:
      if (!k.text.empty()) k.text.pop_back();
      k.cursor = std::max(k.cursor, -int(k.text.size()));
      break;
    case kKeyEnter: kbd_close(); return;
    case kKeyCapsLock:
      k.caps = !k.caps;
      if (k.caps) k.caps_scene = show(object("SCN_caps", kScene), 0, 0, kGlowPriority);
      else remove(k.caps_scene);
      break;
    default: {
      if (code < 1032 || code > 1126) break;
      char c = code == kKeySpace ? ' ' : char(code - 1000);
      if (code >= 1097 && code <= 1122) c = k.caps ? char(c - 'a' + 'A') : c;
      else if (k.caps && code != kKeySpace) c = shifted(code);
      // The audit grid shows a doubled percent sign as one: typed at the end it goes in twice.
      const bool percent = c == '%';
      if (k.cursor == 0) {
        if (length + (percent ? 2 : 1) > k.max_length) break;
        k.text.append(percent ? 2 : 1, c);
      } else if (!percent) {
        k.text[size_t(length + k.cursor)] = c;
        ++k.cursor;
      }
      break;
    }
  }
  if (k.open) draw_text();
  publish();
}

i32 kbd_press_highlighted() {
  const i32 code = kKeys[size_t(g_kbd.highlight)].code;
  kbd_press(code);
  return g_kbd.highlight == 0 ? 0 : code;
}

void kbd_move(KbdMove move) {
  Keyboard& k = g_kbd;
  int& h = k.highlight;
  switch (move) {
    case KbdMove::kRight: h = std::min(h + 1, kKeyboardKeys - 1); break;
    case KbdMove::kLeft: h = std::max(h - 1, 0); break;
    case KbdMove::kDown:
      if (h < kSecondRow || (h >= kSecondRow && h < kThirdRow - 1)) h += 14;
      else if (h < kFourthRow) h += 13;
      break;
    case KbdMove::kUp:
      if (h >= kFourthRow) h -= 13;
      else if (h >= kSecondRow) h -= 14;
      break;
  }
  if (k.open) draw_glow(move == KbdMove::kUp);
  publish();
}

base::RunRecord keyboard_run_record() {
  return {"screens: on-screen keyboard",
          [] {
            // Its pictures and strings went with the run's resources; the click's player is its own.
            if (g_kbd.click) g_kbd.click->forget();
            delete g_kbd.click;
            base::renew(g_kbd);
            base::renew(g_shown);
          },
          [] { return base::is_new(g_kbd) && base::is_new(g_shown); }};
}

}  // namespace screens
