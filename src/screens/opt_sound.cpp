// "4.6 Sound Effects Test" and "5.4 Sound System Setup": the machine's volume, drawn as a bar over
// the first screen, and a browser that plays the game's own sounds one by one or all in a row.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "control/control.h"
#include "ovx/kernel/video.h"
#include "ovx/res/media.h"
#include "ovx/scene/dm.h"
#include "ovx/scene/scene.h"
#include "platform/gos.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

// The two may share a value because they are read on different screens: 2005 plays all sounds
// inside the browser, and opens the instruments from the first screen.
constexpr i32 kPlayAll = 2005, kInstrumentsKey = 2005;
constexpr i32 kLowestVolume = 4, kHighestVolume = 10;
constexpr i32 kSoundLookup = 7;
constexpr i32 kInstrument = 3, kNotOffered = 4;
constexpr u32 kBarColour = 0xFFCC0000;

// The drawing hook receives nothing but a DC, so the key loop leaves the volume here for it.
std::atomic<i32> g_bar_volume{kLowestVolume};

// The volume bar, drawn after every render of the first screen while the screen is open.
void volume_bar(video::DC* dc) {
  const i32 volume = g_bar_volume.load();
  // Each step of volume is 30 wide: volume 4 puts the right edge at 4 * 30 + 172 = 292, and volume
  // 10 at 472, the right edge of the inside.
  const video::Rect frame{165, 175, 475, 205}, inside{170, 180, 472, 201}, level{170, 180, volume * 30 + 172, 201};
  ovx::_setfgcolorDC(dc, kWhite);
  ovx::_rectangleDC(dc, &frame);
  // Black goes over the whole inside first, or a lowered volume would leave the longer old bar
  // showing.
  ovx::_fillrectangleDC(dc, &inside, kBlack);
  ovx::_fillrectangleDC(dc, &level, kBarColour);
}

struct Sound {
  std::string name;
  ovx::ResObj* object;
  i32 type;
};

// The game's sounds in the order of its resources.
std::vector<Sound> game_sounds() {
  std::vector<Sound> sounds;
  char name[32] = {};
  // -1 both starts the walk and ends it.
  for (i32 h = ovx::_getnextobject(-1, kSoundLookup, name); h != -1; h = ovx::_getnextobject(h, kSoundLookup, name)) {
    name[sizeof name - 1] = '\0';
    // A name that gives no handle is left out, so later code can use the object without a null
    // check.
    if (ovx::ResObj* object = ovx::_getobjecthandle(name, kSoundLookup)) sounds.push_back({name, object, ovx::_getsoundtype(object)});
  }
  return sounds;
}

// One sound of type kNotOffered hides the instruments entry altogether. An empty list counts as
// offered, and the browser then says that none are available.
bool instruments_offered(const std::vector<Sound>& sounds) {
  return std::none_of(sounds.begin(), sounds.end(), [](const Sound& s) { return s.type == kNotOffered; });
}

}  // namespace

// ---- One sound at a time ---------------------------------------------------------------------------

namespace {

// The sound scene playing (0: none) and the serial of the last one whose end event came.
std::atomic<u32> g_play_serial{0}, g_ended_serial{0};

// The serial registered with the scene comes back here, which lets playing() tell this sound's end
// from an earlier one's.
u32 sound_ended(u32 serial, u32, u32, u32) {
  g_ended_serial.store(serial);
  return 0;
}

}  // namespace

SoundPlayer::~SoundPlayer() { stop(); }

// Stops the present sound first, so a null sound or a scene that cannot be added returns false
// with nothing playing.
bool SoundPlayer::play(ovx::ResObj* sound) {
  stop();
  if (!sound) return false;
  const i32 id = ovx::_addscene(sound, 0, 0, nullptr, nullptr, 0);
  if (id <= 0) return false;
  // Serials start at 1, since 0 means none. The event is registered before the start so that the
  // end of a very short sound is not missed.
  serial_ = g_play_serial.fetch_add(1) + 1;
  ovx::_setsceneevent(id, sound_ended, serial_);
  ovx::_controlscene(id, ovx::kSceneStart);
  scene_ = id;
  return true;
}

bool SoundPlayer::playing() const { return scene_ > 0 && g_ended_serial.load() != serial_; }

// Drops the scene without removing it, so a later stop() does nothing.
void SoundPlayer::forget() {
  scene_ = 0;
  serial_ = 0;
}

void SoundPlayer::stop() {
  if (scene_ <= 0) return;
  // Asked before scene_ is cleared, since playing() is false without a scene.
  const bool ended = !playing();
  ovx::_controlscene(scene_, ovx::kSceneRemove);
  scene_ = 0;
  // Give the sound output a moment to let go of a sound cut short.
  if (!ended) gos::gos_sleepms(100);
}

namespace {

// Made once and kept: a player destroyed at the program's end would stop a scene of a library
// that is gone by then.
SoundPlayer& once_player() {
  static SoundPlayer* player = new SoundPlayer;
  return *player;
}

}  // namespace

// A second call cuts off the sound of the first.
void play_sound_once(const char* name) { once_player().play(ovx::_getobjecthandle(name, kSoundLookup)); }

namespace {

// "PLAY MACHINE SOUNDS": the game's tunes or its instruments.
i32 sound_browser(const std::vector<Sound>& all, bool instruments) {
  // These point into the caller's list, which must stay alive and unchanged while the browser
  // runs.
  std::vector<const Sound*> sounds;
  for (const Sound& s : all) {
    const bool instrument = s.type == kInstrument;
    if (instruments ? instrument : (!instrument && s.type != kNotOffered)) sounds.push_back(&s);
  }
  const int count = int(sounds.size());
  int current = 0;
  bool play_all = false;
  SoundPlayer player;
  const std::vector<PromptLine> prompt = {
      {kPlainLine, "PLAY MACHINE SOUNDS", at(2, 30)},
      {kPlainLine, "Current Sound:", at(16, 20)},
      {kNext, "- Press to select next sound", at(22, 20)},
      {kPrevious, "- Press to select previous sound", at(23, 20)},
      {kSelect, "- Press to play sound", at(24, 20)},
      {kPlayAll, "- Press to play all sounds", at(25, 20)},
      {kExit, "- Press to return to previous menu", at(26, 20)},
      {kAuditOff, "- Turn off to exit", at(27, 20)},
  };
  auto draw_current = [&] {
    display_clear_line(16);
    // Clearing the row also wipes its label, so that one prompt line is drawn again.
    display_prompt_screen(std::span(prompt).subspan(1, 1));
    std::string line;
    if (count == 0) {
      line = format("No %s Available", instruments ? "Instruments" : "Tunes");
    } else {
      // A negative length is shown as 0. 12345 ms gives 12 and 345 / 10 = 34, shown as 12.34s.
      const i32 ms = std::max(ovx::_getsoundtimelength(sounds[size_t(current)]->object), 0);
      line = format("%3d of %d.  %s (%d.%02ds)", current + 1, count, sounds[size_t(current)]->name.c_str(), ms / 1000,
                    ms % 1000 / 10);
    }
    grid_text(16, 36, line, kWhite);
  };
  clear_screen();
  display_prompt_screen(prompt);
  grid_text(3, 34, instruments ? "Instruments" : "   Tunes   ", kWhite);
  draw_current();
  for (;;) {
    const i32 t = get_key();
    // With no key pressed, a run waits for the sound to end and then moves on. It starts at the
    // chosen sound and ends when the index wraps: with 5 sounds, index 4 leads to (4 + 1) % 5 = 0,
    // which is shown but not played.
    if (play_all) {
      if (player.playing()) {
        if (t == kNothing) continue;
      } else if (t == kNothing && count > 0) {
        current = (current + 1) % count;
        if (current == 0) {
          play_all = false;
        } else {
          player.play(sounds[size_t(current)]->object);
        }
        draw_current();
        continue;
      }
    }
    if (t == kNothing) continue;
    // Any key silences the sound and ends the run, even one with no other use here.
    player.stop();
    play_all = false;
    if (leaves(t)) return t;
    if (count == 0) continue;
    if (t == kNext) current = (current + 1) % count;
    else if (t == kPrevious) current = (current + count - 1) % count;
    else if (t == kSelect) player.play(sounds[size_t(current)]->object);
    else if (t == kPlayAll) {
      play_all = true;
      player.play(sounds[size_t(current)]->object);
    }
    draw_current();
  }
}

i32 sound_screen(bool setup) {
  const std::vector<Sound> sounds = game_sounds();
  const bool instruments = instruments_offered(sounds);
  // A stored volume outside 4 to 10 is brought into range before the bar and the steps use it.
  const i32 entry_volume = std::clamp(i32(meter(control::M_SOUND_VOLUME)), kLowestVolume, kHighestVolume);
  i32 volume = entry_volume;
  ovx::_setsoundvolume(volume);
  g_bar_volume = volume;
  auto draw = [&] {
    std::vector<PromptLine> prompt = {
        setup ? PromptLine{kPlainLine, "SOUND SYSTEM SETUP", at(2, 31)} : PromptLine{kPlainLine, "TEST MODE - SOUND SYSTEM TESTS", at(2, 25)}};
    // With three or four lines, the list ends at row 25, directly above the exit line.
    const int first = instruments ? 22 : 23;
    const char* lines[] = {"- Press to increase volume", "- Press to decrease volume", "- Press to play machine tunes"};
    const i32 keys[] = {kNext, kPrevious, kSelect};
    for (int k = 0; k < 3; ++k) prompt.push_back({keys[k], lines[k], at(first + k, 20)});
    if (instruments) prompt.push_back({kInstrumentsKey, "- Press to play machine instruments", at(25, 20)});
    prompt.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(27, 20)});
    display_prompt_screen(prompt);
  };
  clear_screen();
  draw();
  ovx::_setbottomhookDM(volume_bar);
  i32 t = kNothing;
  for (;;) {
    t = get_key();
    if (leaves(t)) break;
    if (t == kNext) volume = std::min(volume + 1, kHighestVolume);
    else if (t == kPrevious) volume = std::max(volume - 1, kLowestVolume);
    else if (t == kSelect || (t == kInstrumentsKey && instruments)) {
      // The hook comes off first, or the bar would be drawn over the browser too.
      ovx::_setbottomhookDM(nullptr);
      t = sound_browser(sounds, t == kInstrumentsKey);
      if (t == kAuditOff) break;
      clear_screen();
      ovx::_setbottomhookDM(volume_bar);
    } else if (t == kNothing) {
      continue;
    }
    draw();
    ovx::_setsoundvolume(volume);
    g_bar_volume = volume;
    if (setup) {
      // The region ends with this block, so it is not held during the sleep.
      control::CriticalRegion region;
      control::acc_write_meter(control::M_SOUND_VOLUME, u32(volume));
    }
    gos::gos_sleepms(10);
  }
  ovx::_setbottomhookDM(nullptr);
  // The test puts the entry volume back; setup keeps the last one chosen.
  if (!setup) ovx::_setsoundvolume(entry_volume);
  return t;
}

}  // namespace

i32 opt_sound_test_main() { return sound_screen(false); }
i32 opt_sound_setup_main() { return sound_screen(true); }

base::RunRecord sound_run_record() {
  return {"screens: sound",
          [] {
            g_bar_volume = kLowestVolume;
            g_play_serial = 0;
            g_ended_serial = 0;
            once_player().forget();
          },
          [] { return g_bar_volume == kLowestVolume && g_play_serial == 0 && g_ended_serial == 0 && once_player().forgotten(); }};
}

}  // namespace screens
