// The sample mixer: sample-list sounds on 16 voices, each voice running one channel of entries
// (a sample at a pitch and volume for a duration, or a rest).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "ovx/audio/sound_private.h"

namespace ovx::audio {
namespace {

constexpr int kVoices = 16;
constexpr int kDurationUnit = 32;   // output samples per duration unit
constexpr int kFadeSamples = 32;    // each entry's last samples fade out
constexpr int kPitchSteps = 25;
constexpr i32 kSilentCountMax = 2147483646;
constexpr u32 kField = 0x1FFFFFF;   // bits 0-24 of an entry word

// The request states are passed through: a caller sets one under the lock and apply_requests turns
// it into a settled state, or frees the voice on a stop.
enum VoiceState : u8 { kFree, kStartRequested, kPlaying, kPauseRequested, kPaused, kResumeRequested, kStopRequested };
enum VoiceFlags : u8 { kExclusive = 0x01, kFirstOfSeveral = 0x40, kOneOfSeveral = 0x80 };
// An entry goes from kFetch to kPlay, then kFade for its last samples and back to kFetch; kRest
// uses up a duration without sound, and kIdle marks the end of the list.
enum ChannelState : u8 { kIdle, kFetch, kRest, kPlay, kFade };

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

struct Channel {
  const u8* sample = nullptr;  // the sample's first 16-bit value
  u32 read = 0;                // index of the current sample
  u32 end = 0;                 // sample count
  u32 next_entry = 0;          // offset of the next entry in the file image
  i32 duration_left = 0;
  float phase = 0.0f;
  float step = 1.0f;
  float note_gain = 0.0f;
  float fade = 1.0f;
  float voice_gain = 1.0f;
  // Output samples the sample still covers at this pitch, counted apart from duration_left because
  // either can run out first.
  i32 source_left = 0;
  ChannelState state = kIdle;
  SoundBytes image;
  bool warned = false;  // a broken list is reported once per start, not at every entry
};

struct Voice {
  VoiceState state = kFree;
  i32 priority = 0;
  u8 flags = 0;
  SoundHandle handle = 0;
  u32 entries = 0;  // offset of the channel's entry list in the file image
  Channel saved;
  float gain = 1.0f;
  i32 repeats = 0;
  emu::GameCallbackThunk end = nullptr;
  u32 user = 0;
  SoundBytes image;
  bool busy() const { return state != kFree; }
};

struct Mixer {
  std::array<Voice, kVoices> voices;
  std::array<Channel, kVoices> channels;
  SoundHandle handles = 1;
  int free_voices = kVoices;
  i32 silent_calls = 0;
  std::array<float, kPitchSteps> pitch_step{};
};

// Null before mixer_reset and after mixer_clear; playing, stopping, pausing, resuming and filling
// check for that and return their failure value.
std::unique_ptr<Mixer> g_mixer;

i16 sample_at(const Channel& c, u32 i) {
  if (i >= c.end) return 0;  // the sample ends in silence
  return static_cast<i16>(c.sample[2 * i] | c.sample[2 * i + 1] << 8);
}

// The first channel that sounds overwrites the buffer and later ones add to it, so the buffer
// needs no clearing beforehand.
void put(i32* out, i32 v, bool write) { *out = write ? v : saturating_add(*out, v); }

void finish_voice(Mixer& m, int slot) {
  Voice& v = m.voices[slot];
  // The callback is handed over first, because the reset of the voice below clears it and its user
  // value.
  defer_end_callback(v.end, v.user);
  v = Voice{};
  m.channels[slot] = Channel{};
  ++m.free_voices;
}

void apply_requests(Mixer& m) {
  for (int i = 0; i < kVoices; ++i) {
    Voice& v = m.voices[i];
    Channel& c = m.channels[i];
    switch (v.state) {
      case kStartRequested:
        c = Channel{};
        c.next_entry = v.entries;
        c.image = v.image;
        c.voice_gain = v.gain;
        c.state = kFetch;
        v.state = kPlaying;
        break;
      case kPauseRequested:
        v.saved = c;
        c.state = kIdle;
        v.state = kPaused;
        break;
      case kResumeRequested:
        c = v.saved;
        v.state = kPlaying;
        break;
      case kStopRequested:
        finish_voice(m, i);
        break;
      default:
        break;
    }
  }
}

void warn(Channel& c, const char* text) {
  if (!c.warned) base::debug_printf("sound: %s\n", text);
  c.warned = true;
}

// Takes the next entry of the channel's list; a list or sample outside the file image ends the
// channel or silences the entry.
void fetch(Mixer& m, Channel& c) {
  const SoundBytes& img = c.image;
  // The first test keeps the unsigned subtraction from wrapping; an entry takes two 32-bit words.
  if (c.next_entry > img.size || img.size - c.next_entry < 8) {
    warn(c, "a sample list runs past its file image; the channel ends");
    c.state = kIdle;
    return;
  }
  const u32 w0 = le32(img.data + c.next_entry), w1 = le32(img.data + c.next_entry + 4);
  if (w0 == 0) {
    c.state = kIdle;
    return;
  }
  c.next_entry += 8;
  c.phase = 0.0f;
  // A duration of 100 gives 3200 output samples; 25 bits times 32 stays within 30 bits, so the
  // result fits an i32.
  c.duration_left = static_cast<i32>((w0 & kField) * kDurationUnit);
  // The top seven bits choose the pitch, and values above 24 are held at the last step of the
  // table.
  c.step = m.pitch_step[std::min<u32>(w0 >> 25, kPitchSteps - 1)];
  c.fade = 1.0f;
  const u32 offset = w1 & kField;
  // Rest is set ahead of the checks, so a zero offset or a bad sample still takes up the entry's
  // duration in silence and the channel keeps its timing.
  c.state = kRest;
  if (offset == 0) return;
  if (offset > img.size || img.size - offset < 4) {
    warn(c, "a sample lies outside its file image; the entry rests");
    return;
  }
  // The length word counts bytes and an odd last byte is dropped: 7 bytes give 3 values.
  const u32 count = (le32(img.data + offset) & ~1u) / 2;
  if (img.size - offset - 4 < static_cast<size_t>(count) * 2) {
    warn(c, "a sample runs past its file image; the entry rests");
    return;
  }
  c.sample = img.data + offset + 4;
  c.read = 0;
  c.end = count;
  // The top seven bits are the volume: 64 gives half the voice's gain, 127 just under all of it.
  c.note_gain = c.voice_gain * static_cast<float>(w1 >> 25) / 128.0f;
  // 1000 values at step 2 last for 500 output samples.
  c.source_left = static_cast<i32>(static_cast<float>(count) / c.step);
  c.state = kPlay;
}

// Linear interpolation with the phase starting at 0; `n` samples.
void resample(const Channel& c, i32* out, int n, bool write) {
  u32 i = c.read;
  float cur = sample_at(c, i), next = sample_at(c, i + 1);
  float phase = 0.0f;
  const float g = c.note_gain;
  if (c.step <= 1.0f) {
    for (int k = 0; k < n; ++k) {
      put(out + k, saturate_i32((cur + phase * (next - cur)) * g), write);
      phase += c.step;
      if (phase >= 1.0f) {
        phase -= 1.0f;
        ++i;
        cur = next;
        next = sample_at(c, i + 1);
      }
    }
  } else {
    // Above 1 the index moves by one each time and the phase collects the rest: step 1.5 reads at
    // 0, 1.5, 3 and 4.5.
    const float extra = c.step - 1.0f;
    for (int k = 0; k < n; ++k) {
      put(out + k, saturate_i32((cur + phase * (next - cur)) * g), write);
      ++i;
      phase += extra;
      if (phase >= 1.0f) {
        phase -= 1.0f;
        ++i;
      }
      cur = sample_at(c, i);
      next = sample_at(c, i + 1);
    }
  }
}

// Runs one channel over `count` samples; true when it produced samples.
bool run_channel(Mixer& m, Channel& c, i32* out, int count, bool write) {
  int done = 0;
  bool produced = false;
  while (done < count) {
    switch (c.state) {
      case kIdle:
        // Without any sound so far the buffer may stay as it is, because mixer_fill lets the next
        // channel overwrite it or deals with the silence itself.
        if (produced && write) std::fill(out + done, out + count, 0);
        return produced;
      case kFetch:
        fetch(m, c);
        break;
      case kRest: {
        const int n = std::min(c.duration_left, count - done);
        if (write) std::fill(out + done, out + done + n, 0);
        c.duration_left -= n;
        done += n;
        if (c.duration_left == 0) c.state = kFetch;
        break;
      }
      case kPlay: {
        // Durations are multiples of 32, so the fade starts with exactly 32 samples left, and the
        // shortest nonzero entry consists of fade alone.
        if (c.duration_left <= kFadeSamples) {
          c.state = kFade;
          break;
        }
        const int n = std::min({c.duration_left - kFadeSamples, count - done, c.source_left});
        if (n > 0) {
          resample(c, out + done, n, write);
          produced = true;
          c.read += static_cast<u32>(static_cast<float>(n) * c.step);
          c.source_left -= n;
          c.duration_left -= n;
          done += n;
        }
        // The sample ended before its entry, so the remaining duration passes as a rest.
        if (c.source_left == 0) c.state = kRest;
        break;
      }
      case kFade:
        while (done < count && c.duration_left > 0) {
          if (c.read >= c.end) {
            c.state = kRest;
            break;
          }
          const float cur = sample_at(c, c.read), next = sample_at(c, c.read + 1);
          put(out + done, saturate_i32(((1.0f - c.phase) * cur + c.phase * next) * c.note_gain * c.fade), write);
          produced = true;
          // The gain runs from 1 down to 1/32 on the last of the 32 samples.
          c.fade -= 1.0f / kFadeSamples;
          c.phase += c.step;
          // The phase was below 1 before the step and the step is at most 2, so the sum stays
          // below 3 and one subtraction is enough.
          if (c.phase >= 2.0f) {
            c.phase -= 2.0f;
            c.read += 2;
          } else if (c.phase >= 1.0f) {
            c.phase -= 1.0f;
            c.read += 1;
          }
          --c.duration_left;
          ++done;
        }
        // A fade cut short by the buffer's end keeps its state and goes on at the next fill; one
        // that ran out of sample has already turned to rest.
        if (c.state == kFade && c.duration_left == 0) c.state = kFetch;
        break;
    }
  }
  return produced;
}

int count_free(const Mixer& m) {
  return static_cast<int>(std::count_if(m.voices.begin(), m.voices.end(), [](const Voice& v) { return !v.busy(); }));
}

// The priority of the exclusive sound now playing, when one is.
bool exclusive_priority(const Mixer& m, i32* priority) {
  // A paused exclusive sound does not count, so others may start in the meantime.
  for (const Voice& v : m.voices)
    if (v.state == kPlaying && (v.flags & kExclusive)) {
      *priority = v.priority;
      return true;
    }
  return false;
}

// Slots for a non-exclusive sound of `n` channels, in slot order: the first free ones, else free
// ones and the slots of lower-priority sounds taken lowest priority first. Empty when refused.
std::vector<int> place_channels(Mixer& m, int n, i32 priority) {
  std::vector<int> slots;
  if (m.free_voices >= n) {
    for (int i = 0; i < kVoices && static_cast<int>(slots.size()) < n; ++i)
      if (!m.voices[i].busy()) slots.push_back(i);
    return slots;
  }
  const int shortfall = n - m.free_voices;
  const int lower = static_cast<int>(std::count_if(m.voices.begin(), m.voices.end(),
                                                   [&](const Voice& v) { return v.busy() && v.priority < priority; }));
  // Refused before any voice is touched, so a sound that cannot be placed costs nothing that is
  // playing.
  if (lower < shortfall) return slots;
  std::array<bool, kVoices> taken{};
  while (static_cast<int>(slots.size()) < n) {
    int victim = -1;
    for (int i = 0; i < kVoices; ++i) {
      const Voice& v = m.voices[i];
      if (!taken[i] && v.busy() && v.priority < priority && (victim < 0 || v.priority < m.voices[victim].priority))
        victim = i;
    }
    if (victim < 0) break;
    const SoundHandle handle = m.voices[victim].handle;
    for (int i = 0; i < kVoices && static_cast<int>(slots.size()) < n; ++i) {
      if (taken[i]) continue;
      if (m.voices[i].busy() && m.voices[i].handle != handle) continue;
      if (m.voices[i].busy()) finish_voice(m, i);
      taken[i] = true;
      slots.push_back(i);
    }
    // The victim's unneeded voices stop as well, so that it does not play on with some channels
    // missing; the caller's apply_requests finishes them.
    if (static_cast<int>(slots.size()) == n)
      for (int i = 0; i < kVoices; ++i)
        if (!taken[i] && m.voices[i].busy() && m.voices[i].handle == handle) m.voices[i].state = kStopRequested;
  }
  // A later victim's slots can lie below the first one's; the channels still go in slot order, so
  // that the first channel holds the lowest slot: the fill finishes and restarts a sound's voices
  // from the first channel's slot on.
  std::sort(slots.begin(), slots.end());
  return slots;
}

}  // namespace

void mixer_reset() {
  g_mixer = std::make_unique<Mixer>();
  // Step 12 is the sample's own pitch at 1.0, step 0 halves the speed and step 24 doubles it, in
  // twelfths of an octave.
  for (int p = 0; p < kPitchSteps; ++p) g_mixer->pitch_step[p] = static_cast<float>(std::pow(2.0, (p - 12) / 12.0));
}

void mixer_clear() { g_mixer.reset(); }

SoundHandle mixer_play(SoundBytes sound, const SoundRequest& request) {
  SoundLock lock;
  if (!g_mixer) return kSoundRefused;
  Mixer& m = *g_mixer;
  const SoundHandle handle = ++m.handles;
  const u32 n = sound.data && sound.size >= 4 ? le32(sound.data) : 0;
  // A channel count comes first, then one 4-byte list offset per channel: 2 channels need at least
  // 12 bytes.
  if (n == 0 || n > kVoices || sound.size < 4 + 4 * static_cast<size_t>(n)) {
    base::debug_printf("sound: a sample-list sound with %u channels in %zu bytes is refused\n", n, sound.size);
    return kSoundRefused;
  }
  const SoundBytes image = sound_image_of(sound);
  // List offsets in the sound count from its own start; adding this makes them offsets into the
  // image, which is what fetch works with.
  const u32 block = static_cast<u32>(sound.data - image.data);
  i32 exclusive = 0;
  const bool exclusive_playing = exclusive_priority(m, &exclusive);
  std::vector<int> slots;
  const bool is_exclusive = request.flags & kSoundExclusive;
  if (is_exclusive) {
    if (exclusive_playing && request.priority < exclusive) return kSoundRefused;
    for (Voice& v : m.voices)
      if (v.busy()) v.state = kStopRequested;
    // Applied at once, so the end callbacks are passed on before the slots are filled again below.
    apply_requests(m);
    for (u32 i = 0; i < n; ++i) slots.push_back(static_cast<int>(i));
  } else {
    if (exclusive_playing) return kSoundRefused;
    slots = place_channels(m, static_cast<int>(n), request.priority);
    if (slots.size() != n) return kSoundRefused;
  }
  for (u32 i = 0; i < n; ++i) {
    Voice& v = m.voices[slots[i]];
    v = Voice{};
    v.state = kStartRequested;
    v.priority = request.priority;
    v.gain = request.gain;
    v.handle = handle;
    v.entries = block + le32(sound.data + 4 + 4 * i);
    v.image = image;
    // Only the first channel carries the repeats and the end callback, so both happen once per
    // sound and not per channel.
    v.repeats = i == 0 ? request.repeat : 0;
    v.flags = static_cast<u8>((n > 1 ? kOneOfSeveral : 0) | (n > 1 && i == 0 ? kFirstOfSeveral : 0) |
                              (is_exclusive ? kExclusive : 0));
    if (i == 0) {
      v.end = request.end;
      v.user = request.user;
    }
  }
  apply_requests(m);
  // Starting a voice does not lower the count, so it is taken afresh.
  m.free_voices = count_free(m);
  return handle;
}

int mixer_stop(SoundHandle handle, int notify) {
  SoundLock lock;
  if (!g_mixer) return kNoSuchSound;
  Mixer& m = *g_mixer;
  bool found = false;
  for (Voice& v : m.voices) {
    if (!v.busy() || v.handle != handle) continue;
    if (!notify) v.end = nullptr;
    v.state = kStopRequested;
    found = true;
  }
  if (!found) return kNoSuchSound;
  apply_requests(m);
  return 0;
}

int mixer_pause(SoundHandle handle) {
  SoundLock lock;
  if (!g_mixer) return kNotPlaying;
  Mixer& m = *g_mixer;
  bool found = false;
  for (Voice& v : m.voices) {
    if (!v.busy() || v.handle != handle) continue;
    found = true;
    if (v.state == kPlaying) v.state = kPauseRequested;
  }
  if (!found) return kNotPlaying;
  apply_requests(m);
  return 0;
}

int mixer_resume(SoundHandle handle, u32 flag) {
  SoundLock lock;
  if (!g_mixer) return kNotPaused;
  Mixer& m = *g_mixer;
  bool found = false;
  for (Voice& v : m.voices) {
    if (v.handle != handle || (v.state != kPaused && v.state != kPauseRequested)) continue;
    // A nonzero flag plays from the first entry again, zero goes on from the saved channel.
    v.state = flag ? kStartRequested : kResumeRequested;
    found = true;
  }
  if (!found) return kNotPaused;
  apply_requests(m);
  return 0;
}

int mixer_fill(i32* buffer, int count, int silent_limit) {
  SoundLock lock;
  if (!g_mixer || count <= 0) return 0;
  Mixer& m = *g_mixer;
  for (int i = 0; i < kVoices; ++i) {
    Voice& v = m.voices[i];
    if (v.state != kPlaying || m.channels[i].state != kIdle) continue;
    // The first channel sets the sound's length: when it ends, the others restart with it even in
    // mid-entry. A count of 2 gives three passes.
    if (v.repeats != 0) {
      for (int j = i; j < kVoices; ++j)
        if (m.voices[j].busy() && m.voices[j].handle == v.handle) m.voices[j].state = kStartRequested;
      --v.repeats;
      apply_requests(m);
    } else if (!(v.flags & kOneOfSeveral)) {
      finish_voice(m, i);
    } else if (v.flags & kFirstOfSeveral) {
      // Copied because finish_voice clears v on the first pass of the loop.
      const SoundHandle handle = v.handle;
      for (int j = i; j < kVoices; ++j)
        if (m.voices[j].busy() && m.voices[j].handle == handle) finish_voice(m, j);
    }
  }
  bool produced = false;
  for (Channel& c : m.channels)
    if (c.state != kIdle && run_channel(m, c, buffer, count, !produced)) produced = true;
  if (produced) {
    m.silent_calls = 0;
    return 1;
  }
  // With a limit of 3, three silent calls return 1 with a zeroed buffer and the fourth returns 0;
  // a negative limit keeps returning 1.
  if (m.silent_calls >= silent_limit && silent_limit >= 0) return 0;
  std::fill(buffer, buffer + count, 0);
  // Held at a ceiling so that long silence cannot overflow the counter.
  if (m.silent_calls < kSilentCountMax) ++m.silent_calls;
  return 1;
}

}  // namespace ovx::audio
