// The sequencer back end's parsers and bank, reachable on their own for the resource loader's
// checks, tools, tests and fuzzing.
#pragma once

#include <string>
#include <vector>

#include "ovx/audio/sound.h"
#include "ovx/audio/soundfont.h"

namespace ovx::audio {

constexpr u32 kWavPcm = 1;
constexpr u32 kWavImaAdpcm = 17;
constexpr u32 kMaxWavSamples = 0x8000000;

// A mono WAV file as the sequencer plays it: 16-bit PCM, or IMA ADPCM in blocks.
struct WavInfo {
  u32 format = 0;  // kWavPcm or kWavImaAdpcm
  u32 sample_count = 0;
  u32 sample_rate = 0;
  u32 block_size = 0;
  u32 samples_per_block = 0;
  const u8* data = nullptr;  // the "data" chunk's body
  u32 data_size = 0;
};
bool wav_parse(SoundBytes file, WavInfo* info, std::string* error);

// Pulls a parsed WAV's samples one pass at a time; a short last block ends the pass early.
class WavDecoder {
 public:
  explicit WavDecoder(const WavInfo& info) : info_(info) {}
  void rewind();
  // The next sample of the pass; false once the pass is over.
  bool next(i16* sample);

 private:
  bool decode_block();
  WavInfo info_;
  u32 produced_ = 0;       // samples of this pass so far
  u32 byte_ = 0;           // PCM: next byte; ADPCM: next block
  std::vector<i16> block_; // ADPCM: the decoded block
  u32 block_pos_ = 0;
};

// The whole of a WAV file's samples, decoded (one pass).
std::vector<i16> wav_decode(const WavInfo& info);

// Standard MIDI file header check: format, track count, division and every track's length.
struct MidiInfo {
  u16 format = 0, tracks = 0, division = 0;
};
bool midi_parse_header(SoundBytes file, MidiInfo* info, std::string* error);

// The system bank: read from the 'Snd}' resource of that name (the context's creation loads
// kSystemSoundFont), or from an image. Without a usable bank no MIDI note sounds.
bool soundfont_load(const char* resource_name);
bool sequencer_load_soundfont(SoundBytes image, std::string* error);
const SoundFontBank& sequencer_soundfont();

}  // namespace ovx::audio
