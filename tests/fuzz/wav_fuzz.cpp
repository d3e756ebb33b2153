// WAV files as the sequencer reads them: any bytes are refused or played without harm.
#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovx::audio::WavInfo info;
  std::string error;
  if (ovx::audio::wav_parse({data, size}, &info, &error)) {
    if (info.data < data || info.data + info.data_size > data + size) __builtin_trap();
    if (info.sample_count < 200000) ovx::audio::wav_decode(info);
  }
  soundfuzz::play(data, size, nullptr, 8);
  return 0;
}
