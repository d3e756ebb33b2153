// Standard MIDI files as the sequencer plays them, through a small bank: any bytes are refused or
// played without harm.
#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<u8> bank = soundfuzz::tiny_bank();  // constant, built once
  ovx::audio::MidiInfo info;
  std::string error;
  ovx::audio::midi_parse_header({data, size}, &info, &error);
  soundfuzz::play(data, size, &bank, 30);
  return 0;
}
