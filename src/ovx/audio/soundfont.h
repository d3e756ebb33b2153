// The SoundFont 2 bank the sequencer plays MIDI notes with: reading a bank image, turning a note
// into up to four voice templates, and the envelope the voice renderer steps.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "ovx/audio/sound.h"

namespace ovx::audio {

constexpr int kTemplatesPerNote = 4;
constexpr int kPercussionBank = 128;

struct Sf2Generator {
  u16 op = 0;
  i16 amount = 0;
  u8 lo() const { return static_cast<u8>(static_cast<u16>(amount) & 0xFF); }
  u8 hi() const { return static_cast<u8>(static_cast<u16>(amount) >> 8); }
};

struct Sf2Zone {
  std::vector<Sf2Generator> gens;
};

struct Sf2Preset {
  char name[21] = {};
  u16 preset = 0;
  u16 bank = 0;
  u16 first_bag = 0;
  std::vector<Sf2Zone> zones;
};

struct Sf2Instrument {
  char name[21] = {};
  u16 first_bag = 0;
  std::vector<Sf2Zone> zones;
};

struct Sf2Sample {
  char name[21] = {};
  u32 start = 0, end = 0, loop_start = 0, loop_end = 0;  // in samples from the start of the data
  u32 rate = 0;
  u8 original_pitch = 0;
  i8 correction = 0;
  u16 link = 0, type = 0;
};

struct SoundFontBank {
  u16 version_major = 0, version_minor = 0;
  std::string name;
  // The sample data, copied, with zeros past the end so that interpolation may read one ahead.
  std::vector<i16> samples;
  u32 sample_count = 0;
  std::vector<Sf2Preset> presets;        // the terminal record included
  std::vector<Sf2Instrument> instruments;  // the terminal record included
  std::vector<Sf2Sample> sample_headers;   // the terminal record included
  bool loaded() const { return !presets.empty(); }
};

// Reads a SoundFont 2 image. False with a reason for an image that is not a usable bank; chunk
// sizes, record counts and bag and generator indexes are all checked against the image.
bool soundfont_read(SoundBytes image, SoundFontBank* bank, std::string* error);

// Index of the first preset with that bank and program number, or -1.
int soundfont_find_preset(const SoundFontBank& bank, int bank_number, int program);

// What a voice is made from. Times in timecents, levels in centibels, sustain of the modulation
// envelope in 0.1 % units, as the bank stores them.
struct VoiceTemplate {
  const i16* sample = nullptr;  // the sample's first frame
  i32 start_offset = 0;         // where playing starts, relative to `sample`
  i32 length = 0;               // where it ends, relative to `sample`
  i32 loop_start = 0, loop_end = 0;
  int sample_mode = 0;
  i32 sample_rate = 44100;
  int root_key = -1;
  int correction = 0;
  int coarse_tune = 0, fine_tune = 0;
  int mod_env_to_pitch = 0;
  int mod_env[6] = {-12000, -12000, -12000, -12000, 0, -12000};  // delay attack hold decay sustain release
  int attenuation = 0;
  int vol_env[6] = {-12000, -12000, -12000, -12000, 0, -12000};
};

struct NoteRequest {
  int key = 60, velocity = 64, bank = 0, program = 0;
};

// Fills templates[0..] for the note; the number filled (0 when no preset or zone sounds).
int soundfont_note(const SoundFontBank& bank, VoiceTemplate* templates, int capacity, const NoteRequest& note);

// ---- Envelopes ----

enum EnvelopeState : int {
  kEnvDelay = 3, kEnvAttack = 4, kEnvHold = 5, kEnvDecay = 6, kEnvSustain = 7, kEnvRelease = 8, kEnvFinished = 9,
};

struct Envelope {
  int state = kEnvDelay;
  i32 delay = 0, attack = 0, hold = 0, decay = 0, release = 0;  // output samples
  float sustain = 0.0f;
  float level = 0.0f;
  float counter = 0.0f;  // samples left in delay and hold, the slope elsewhere
};

// The number of samples, at most `wanted`, for which the envelope keeps its current segment; the
// envelope moves on by that many.
int envelope_step(Envelope& env, int wanted);
void envelope_release(Envelope& env);

// The synthesiser's arithmetic at its output rate.
constexpr int kSynthRate = 21484;
i32 timecents_to_samples(int timecents);
float centibels_to_level(int centibels);
double absolute_cents_to_hz(double cents);

}  // namespace ovx::audio
