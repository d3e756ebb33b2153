// SoundFont banks: any bytes are refused or read into a bank whose every note stays inside the
// sample data, and a tune plays through it without harm.
#include "sound_fuzz.h"

namespace {

// Notes on several programs and the percussion channel.
const u8 kTune[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 38,
                    0x00, 0x90, 60, 100, 0x00, 0xC1, 1, 0x00, 0x91, 72, 127, 0x00, 0x99, 36, 90, 0x10, 0xC0, 0,
                    0x00, 0x90, 20, 1, 0x20, 0x80, 60, 0, 0x00, 0x91, 72, 0, 0x30, 0x90, 127, 127, 0x00, 0xFF, 0x2F, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovx::audio;
  SoundFontBank bank;
  std::string error;
  if (soundfont_read({data, size}, &bank, &error)) {
    VoiceTemplate t[kTemplatesPerNote];
    for (int program = 0; program < 3; ++program)
      for (int key = 0; key < 128; key += 11)
        for (int n = soundfont_note(bank, t, kTemplatesPerNote, {key, 100, 0, program}); n-- > 0;) {
          if (t[n].sample < bank.samples.data() || t[n].length <= 0 ||
              t[n].sample + t[n].length > bank.samples.data() + bank.sample_count)
            __builtin_trap();
        }
  }
  const std::vector<u8> image(data, data + size);
  sound_context_create(Backend::kSequencer);
  sequencer_load_soundfont({image.data(), image.size()}, nullptr);
  SoundRequest r;
  sound_play({kTune, sizeof kTune}, r);
  std::vector<i32> out(716);
  for (int i = 0; i < 20; ++i) sound_fill(out.data(), 716, 2);
  sound_shutdown();
  gos::semaphores_run_record().renew();
  return 0;
}
