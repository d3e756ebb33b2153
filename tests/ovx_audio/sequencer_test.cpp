// The sequencer back end: WAV files (PCM bit-exact, IMA ADPCM against ffmpeg), MIDI files and
// their checks, sequences and their priorities.
#include <algorithm>
#include <cmath>

#include "ovx/audio/sequencer.h"
#include "sound_fixture.h"

namespace {

using namespace ovx::audio;
using namespace soundtest;

class Sequencer : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    sound_context_create(Backend::kSequencer);
  }
};

TEST_F(Sequencer, PcmWavDecodesBitExact) {
  const auto file = read_fixture("pcm_21484.wav");
  WavInfo info;
  std::string error;
  ASSERT_TRUE(wav_parse(bytes_of(file), &info, &error)) << error;
  EXPECT_EQ(wav_decode(info), read_values<i16>("pcm_21484.raw"));
}

TEST_F(Sequencer, ImaAdpcmMatchesTheReferenceDecoderAndFfmpeg) {
  const auto file = read_fixture("adpcm.wav");
  WavInfo info;
  std::string error;
  ASSERT_TRUE(wav_parse(bytes_of(file), &info, &error)) << error;
  const auto ours = wav_decode(info);
  EXPECT_EQ(ours, read_values<i16>("adpcm_reference.raw")) << "the reference's shifted-step sums, sample for sample";
  // ffmpeg rounds each difference as one product ((2 code + 1) step / 8) where the reference sums
  // three truncated shifts: the two drift apart by a few steps and come back at each block.
  const auto theirs = read_values<i16>("adpcm_ffmpeg.raw");
  ASSERT_EQ(ours.size(), theirs.size());
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const int d = std::abs(ours[i] - theirs[i]);
    worst = std::max(worst, d);
    sum += static_cast<double>(d) * d;
  }
  EXPECT_LE(worst, 64);
  EXPECT_LE(std::sqrt(sum / ours.size()), 16.0);
}

TEST_F(Sequencer, BadWavFilesAreRefused) {
  auto pcm = read_fixture("pcm_21484.wav");
  auto long_data = pcm;
  long_data[40] = 0xFF, long_data[41] = 0xFF, long_data[42] = 0xFF;  // data longer than the file
  auto big_fmt = pcm;
  big_fmt[16] = 51;
  auto zero_rate = pcm;
  zero_rate[24] = zero_rate[25] = zero_rate[26] = zero_rate[27] = 0;
  auto adpcm = read_fixture("adpcm.wav");
  auto bad_blocks = adpcm;
  bad_blocks[38] = 0xFF, bad_blocks[39] = 0x7F;  // more samples per block than a block holds
  // A chunk between the format and the data that claims more than the file holds.
  auto listed = read_fixture("pcm_list_python.wav");
  auto long_list = listed;
  long_list[40] = 0x00, long_list[41] = 0xFF, long_list[42] = 0xFF, long_list[43] = 0xFF;
  auto long_other = listed;  // the chunk after the LIST, at 36 + 8 + 17 + 1
  long_other[66] = 0xFF, long_other[67] = 0xFF;
  const struct {
    const char* name;
    std::vector<u8> file;
  } cases[] = {
      {"two channels", read_fixture("stereo.wav")},
      {"8-bit samples", read_fixture("pcm8.wav")},
      {"data past the end", long_data},
      {"format chunk above 50 bytes", big_fmt},
      {"sample rate 0", zero_rate},
      {"ADPCM blocks too small", bad_blocks},
      {"truncated header", std::vector<u8>(pcm.begin(), pcm.begin() + 30)},
      {"a LIST chunk past the end", long_list},
      {"an unknown chunk past the end", long_other},
      {"the file ends inside the chunks", std::vector<u8>(listed.begin(), listed.begin() + 70)},
      {"not a sound", std::vector<u8>(64, 0x41)},
  };
  // A good sound keeps playing while the bad ones are refused.
  ASSERT_GE(sound_play(bytes_of(pcm), request(1, 1)), 0);
  for (const auto& c : cases) {
    WavInfo info;
    std::string error;
    EXPECT_FALSE(wav_parse(bytes_of(c.file), &info, &error) && c.file.size() > 64) << c.name;
    EXPECT_EQ(sound_play(bytes_of(c.file), request(1)), -1) << c.name;
  }
  const auto out = render(4000);
  EXPECT_NE(out[3000], 0.0f) << "the good sound still plays";
}

// Files as common tools write them: a LIST of metadata (or any other chunk) before the data, odd
// chunks padded to even length.
TEST_F(Sequencer, WavFilesWithOtherChunksBeforeTheDataPlay) {
  const struct {
    const char* name;
    const char* reference;
  } cases[] = {
      {"pcm_list_python.wav", "pcm_21484.raw"},
      {"pcm_list_ffmpeg.wav", "pcm_21484.raw"},
      {"adpcm_list_ffmpeg.wav", "adpcm_list_reference.raw"},
  };
  for (const auto& c : cases) {
    const auto file = read_fixture(c.name);
    ASSERT_FALSE(file.empty()) << c.name << ": fixture missing";
    WavInfo info;
    std::string error;
    ASSERT_TRUE(wav_parse(bytes_of(file), &info, &error)) << c.name << ": " << error;
    EXPECT_EQ(wav_decode(info), read_values<i16>(c.reference)) << c.name;
    const SoundHandle h = sound_play(bytes_of(file), request());
    ASSERT_GE(h, 0) << c.name;
    const auto out = render(4000);
    EXPECT_NE(out[3000], 0.0f) << c.name << " is heard";
    sound_stop(h, 0);
  }
}

TEST_F(Sequencer, PcmWavPlaysSampleForSampleAndRepeats) {
  const auto file = read_fixture("pcm_21484.wav");
  const auto pcm = read_values<i16>("pcm_21484.raw");
  ASSERT_EQ(sound_play(bytes_of(file), request(0, 5, 1)), 1);
  const int n = static_cast<int>(pcm.size());
  const auto out = render(2 * n + 4000);
  const float gain = 1.0f * 64.0f / 127.0f;  // the note's velocity
  // After the envelope's delay and attack (16 samples each) every sample is the file's.
  for (int i = 32; i < 2 * n; ++i)
    ASSERT_EQ(out[i], static_cast<float>(static_cast<i32>(static_cast<float>(pcm[i % n]) * gain))) << i;
  for (int i = 2 * n + 1; i < 2 * n + 4000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(Ended::take(), (std::vector<u32>{5})) << "ends once, after both passes";
  // Pulls larger than the mix buffer (the AVI capture's) give the same samples.
  ASSERT_GE(sound_play(bytes_of(file), request(0, 6, 1)), 0);
  EXPECT_EQ(render(2 * n + 4000, 10000), out);
}

TEST_F(Sequencer, AWavAtAnotherRateIsResampled) {
  const auto file = read_fixture("pcm_44100.wav");
  const auto pcm = read_values<i16>("pcm_21484.raw");
  ASSERT_GE(sound_play(bytes_of(file), request()), 0);
  // The 44100 Hz file holds the same samples, so it lasts 21484/44100 as long.
  const auto out = render(pcm.size());
  int last = 0;
  for (int i = 0; i < static_cast<int>(out.size()); ++i)
    if (out[i] != 0.0f) last = i;
  EXPECT_NEAR(last, pcm.size() * 21484.0 / 44100.0, 40);
}

std::vector<u8> midi(u16 format, u16 tracks, u16 division, const std::vector<std::vector<u8>>& bodies) {
  std::vector<u8> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, static_cast<u8>(format >> 8), static_cast<u8>(format),
                       static_cast<u8>(tracks >> 8), static_cast<u8>(tracks), static_cast<u8>(division >> 8),
                       static_cast<u8>(division)};
  for (const auto& b : bodies) {
    const u32 n = static_cast<u32>(b.size());
    f.insert(f.end(), {'M', 'T', 'r', 'k', static_cast<u8>(n >> 24), static_cast<u8>(n >> 16), static_cast<u8>(n >> 8),
                       static_cast<u8>(n)});
    f.insert(f.end(), b.begin(), b.end());
  }
  return f;
}

const std::vector<u8> kEnd = {0x00, 0xFF, 0x2F, 0x00};

// A chord of held notes on the bank's looped "pluck" (program 1), one key each from `first`.
std::vector<u8> chord(int notes, int first) {
  std::vector<u8> track = {0x00, 0xC0, 1};
  for (int i = 0; i < notes; ++i) track.insert(track.end(), {0x00, 0x90, static_cast<u8>(first + i), 100});
  track.insert(track.end(), kEnd.begin(), kEnd.end());
  return midi(0, 1, 96, {track});
}

// All 24 voices held: a priority-0 chord (silent, at gain 0) and a priority-5 chord. A
// priority-10 sound started later takes one of the priority-0 voices at once: the output is what
// it is when a voice was free for it.
TEST_F(Sequencer, AHigherPrioritySoundTakesTheLowestPriorityVoiceAtOnce) {
  const auto bank = read_fixture("tones.sf2");
  std::string error;
  ASSERT_TRUE(sequencer_load_soundfont(bytes_of(bank), &error)) << error;
  const auto background = chord(12, 40), background_short = chord(11, 40), held = chord(12, 60);
  const auto wav = read_fixture("pcm_21484.wav"), note = chord(1, 84);
  auto play = [&](const std::vector<u8>& low, const std::vector<u8>* jingle) {
    sound_context_create(Backend::kSequencer);
    sequencer_load_soundfont(bytes_of(bank), &error);
    EXPECT_GE(sound_play(bytes_of(low), request(0, 1, 0, 0.0f)), 0);
    EXPECT_GE(sound_play(bytes_of(held), request(5, 2)), 0);
    render(2000);
    if (jingle) {
      EXPECT_GE(sound_play(bytes_of(*jingle), request(10, 3)), 0);
    }
    return render(4000);
  };
  const struct {
    const char* name;
    const std::vector<u8>* jingle;
  } cases[] = {{"a MIDI note", &note}, {"a WAV", &wav}};
  const auto without = play(background_short, nullptr);
  for (const auto& c : cases) {
    const auto reference = play(background_short, c.jingle);  // one voice left free
    ASSERT_NE(reference, without) << c.name << " is heard when a voice is free";
    const auto stolen = play(background, c.jingle);
    int first_difference = -1;
    for (size_t i = 0; i < stolen.size() && first_difference < 0; ++i)
      if (stolen[i] != reference[i]) first_difference = static_cast<int>(i);
    EXPECT_EQ(first_difference, -1) << c.name << ": heard at once, the priority-5 chord whole";
  }
}

// How a sound ends, and whether its end callback runs then.
enum class Ending { kItself, kStopNotify, kStopQuiet, kExclusive, kRecordTaken };

TEST_F(Sequencer, EverySoundThatEndsCallsItsEndOnce) {
  const auto wav = read_fixture("pcm_21484.wav");
  // One note of a quarter second, then the track's end.
  const auto mid = midi(0, 1, 96, {{0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}});
  const std::vector<u8>* sounds[] = {&wav, &mid};
  const Ending endings[] = {Ending::kItself, Ending::kStopNotify, Ending::kStopQuiet, Ending::kExclusive,
                            Ending::kRecordTaken};
  for (const auto* sound : sounds)
    for (i32 repeat : {0, 2, -1})
      for (Ending ending : endings)
        for (int before : {0, 1000}) {  // ended before the first pull, or while it plays
          if (ending == Ending::kItself && (repeat == -1 || before == 0)) continue;
          const std::string name = std::string(sound == &wav ? "WAV" : "MIDI") + " repeat " + std::to_string(repeat) +
                                   " ending " + std::to_string(static_cast<int>(ending)) + " after " +
                                   std::to_string(before);
          sound_context_create(Backend::kSequencer);
          Ended::take();
          const SoundHandle h = sound_play(bytes_of(*sound), request(0, 1, repeat));
          ASSERT_GE(h, 0) << name;
          if (ending == Ending::kRecordTaken) {
            for (int i = 0; i < 7; ++i) ASSERT_GE(sound_play(bytes_of(wav), request(5, 100, -1)), 0) << name;
          }
          if (before) render(before);
          switch (ending) {
            case Ending::kItself:
              break;
            case Ending::kStopNotify:
              EXPECT_EQ(sound_stop(h, 1), 0) << name;
              break;
            case Ending::kStopQuiet:
              EXPECT_EQ(sound_stop(h, 0), 0) << name;
              break;
            case Ending::kExclusive:
              EXPECT_GE(sound_play(bytes_of(wav), request(5, 100, 0, 1, kSoundExclusive)), 0) << name;
              break;
            case Ending::kRecordTaken:
              EXPECT_GE(sound_play(bytes_of(wav), request(6, 100)), 0) << name;
              break;
          }
          render(40000);  // every pass of the sound and its repeats is over
          const auto ended = Ended::take();
          EXPECT_EQ(std::count(ended.begin(), ended.end(), 1u), ending == Ending::kStopQuiet ? 0 : 1) << name;
          EXPECT_EQ(sound_stop(h, 1), kNoSuchSound) << name;
        }
}

// A held note whose sustain is 960 centibels or more decays to nothing and frees its voice, so
// that its sequence, whose track has ended, ends too; at 600 centibels it sustains.
TEST_F(SoundTest, ASustainOf960CentibelsOrMoreFinishesTheVoice) {
  sound_context_create(Backend::kSequencer);
  const auto bank = read_fixture("fade.sf2");
  std::string error;
  ASSERT_TRUE(sequencer_load_soundfont(bytes_of(bank), &error)) << error;
  const struct {
    u8 program;
    int centibels;
    bool finishes;
  } cases[] = {{0, 960, true}, {1, 1440, true}, {2, 600, false}};
  for (const auto& c : cases) {
    const auto file = midi(0, 1, 96, {{0x00, 0xC0, c.program, 0x00, 0x90, 69, 127, 0x00, 0xFF, 0x2F, 0x00}});
    const SoundHandle h = sound_play(bytes_of(file), request(0, 7));
    ASSERT_GE(h, 0);
    const auto out = render(2 * 21484);  // a quarter-second decay, then more than a second
    float early = 0, late = 0;
    for (int i = 0; i < 2000; ++i) early = std::max(early, std::abs(out[i]));
    for (size_t i = out.size() - 10000; i < out.size(); ++i) late = std::max(late, std::abs(out[i]));
    EXPECT_GT(early, 1000) << c.centibels << " cB: the note starts loud";
    EXPECT_EQ(late > 0, !c.finishes) << c.centibels << " cB";
    EXPECT_EQ(Ended::take().size(), c.finishes ? 1u : 0u) << c.centibels << " cB: the sequence ends with its voice";
    sound_stop(h, 0);
  }
}

TEST_F(Sequencer, MidiFilesAreCheckedBeforeTheyPlay) {
  std::vector<std::vector<u8>> many(49, kEnd);
  auto past_end = midi(0, 1, 480, {kEnd});
  past_end[21] = 40;  // the track claims more than the file holds
  auto missing = midi(1, 2, 480, {kEnd});
  const struct {
    const char* name;
    std::vector<u8> file;
    bool ok;
  } cases[] = {
      {"format 0, one track", midi(0, 1, 480, {kEnd}), true},
      {"48 tracks", midi(1, 48, 480, std::vector<std::vector<u8>>(48, kEnd)), true},
      {"49 tracks", midi(1, 49, 480, many), false},
      {"format 3", midi(3, 1, 480, {kEnd}), false},
      {"division 0", midi(0, 1, 0, {kEnd}), false},
      {"SMPTE division", midi(0, 1, 0xE728, {kEnd}), false},
      {"track past the end", past_end, false},
      {"a declared track missing", missing, false},
  };
  for (const auto& c : cases) {
    MidiInfo info;
    std::string error;
    EXPECT_EQ(midi_parse_header(bytes_of(c.file), &info, &error), c.ok) << c.name << ": " << error;
    const SoundHandle h = sound_play(bytes_of(c.file), request());
    EXPECT_EQ(h >= 0, c.ok) << c.name;
    if (h >= 0) sound_stop(h, 0);
  }
}

TEST_F(Sequencer, BrokenTracksEndWithoutHarm) {
  const struct {
    const char* name;
    std::vector<u8> track;
  } cases[] = {
      {"data without a status", {0x00, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00}},
      {"a meta event longer than its track", {0x00, 0xFF, 0x01, 0x7F, 'a'}},
      {"a five-byte delta", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100}},
      {"a note cut short", {0x00, 0x90, 60}},
      {"a sysex longer than its track", {0x00, 0xF0, 0x10, 0x01}},
      {"no end of track", {0x00, 0x90, 60, 100, 0x10, 60, 0}},
      {"a tempo of 0", {0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0xFF, 0x2F, 0x00}},
  };
  for (const auto& c : cases) {
    const auto file = midi(0, 1, 96, {c.track});
    const SoundHandle h = sound_play(bytes_of(file), request(0, 3));
    ASSERT_GE(h, 0) << c.name;
    render(8000);
    EXPECT_EQ(Ended::take(), (std::vector<u32>{3})) << c.name << ": the sequence ends";
  }
}

TEST_F(Sequencer, PrioritiesDecideWhoPlaysWhenAllEightSequencesAreBusy) {
  const auto file = read_fixture("pcm_21484.wav");
  for (int i = 0; i < 8; ++i) ASSERT_GE(sound_play(bytes_of(file), request(i == 3 ? 1 : 2, 10 + i)), 0);
  render(100);  // each WAV's first pass has begun: none has a repeat left
  EXPECT_EQ(sound_play(bytes_of(file), request(1, 20)), -1) << "equal to the lowest is refused";
  EXPECT_GE(sound_play(bytes_of(file), request(2, 21)), 0) << "above the lowest replaces it";
  EXPECT_EQ(Ended::take(), (std::vector<u32>{13}));
}

TEST_F(Sequencer, ExclusiveSequencesAndARefusedOneThatDoesNotBlock) {
  const auto file = read_fixture("pcm_21484.wav");
  const std::vector<u8> junk(32, 0);
  EXPECT_EQ(sound_play(bytes_of(junk), request(5, 1, 0, 1, kSoundExclusive)), -1);
  EXPECT_GE(sound_play(bytes_of(file), request(0, 2)), 0) << "a refused exclusive sound leaves no exclusivity";
  render(100);
  const SoundHandle x = sound_play(bytes_of(file), request(0, 3, 0, 1, kSoundExclusive));
  ASSERT_GE(x, 0);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{2}));
  EXPECT_EQ(sound_play(bytes_of(file), request(9, 4)), -1);
  EXPECT_EQ(sound_play(bytes_of(file), request(1, 5, 0, 1, kSoundExclusive)), -1) << "max(1, 0) is not above 1";
  EXPECT_EQ(sound_stop(x, 1), 0);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{3}));
  EXPECT_GE(sound_play(bytes_of(file), request(0, 6)), 0) << "exclusivity ends with the sound";
}

TEST_F(Sequencer, StopAPausedSoundAndResumeAnother) {
  const auto file = read_fixture("pcm_21484.wav");
  const SoundHandle a = sound_play(bytes_of(file), request(0, 1, 3));
  EXPECT_EQ(sound_pause(a), 0);
  auto out = render(2000);
  EXPECT_EQ(out[1500], 0.0f) << "paused";
  EXPECT_EQ(sound_resume(a, 0), 0);
  out = render(2000);
  EXPECT_NE(out[1500], 0.0f);
  EXPECT_EQ(sound_stop(a, 0), 0) << "a stopped sound does not come back for its repeats";
  EXPECT_EQ(sound_pause(a), kNotPlaying);
  EXPECT_EQ(sound_resume(a, 0), kNotPaused);
  EXPECT_EQ(sound_stop(a, 0), kNoSuchSound);
  EXPECT_TRUE(Ended::take().empty());
}

TEST_F(Sequencer, SilentCallsCountDownTheBudget) {
  std::vector<i32> buf(100, 7);
  EXPECT_EQ(sound_fill(buf.data(), 100, 2), 0);
  EXPECT_EQ(buf[50], 0);
  const auto file = read_fixture("pcm_21484.wav");
  sound_play(bytes_of(file), request());
  EXPECT_GE(sound_fill(buf.data(), 100, 2), 1);
  sound_stop(2, 0);
  sound_stop(1, 0);
  EXPECT_EQ(sound_fill(buf.data(), 100, 2), 1);
  EXPECT_EQ(sound_fill(buf.data(), 100, 2), 1);
  EXPECT_EQ(sound_fill(buf.data(), 100, 2), 0);
}

}  // namespace

namespace {

using namespace ovx::audio;
using namespace soundtest;

// A program change to a program the bank lacks: on the percussion channel program 0 of bank 128
// plays instead; elsewhere the note finds no preset and stays silent.
TEST_F(SoundTest, PercussionFallsBackToProgramZeroOfItsBank) {
  sound_context_create(Backend::kSequencer);
  const auto bank = read_fixture("tones.sf2");
  std::string error;
  ASSERT_TRUE(sequencer_load_soundfont(bytes_of(bank), &error)) << error;
  const struct {
    u8 channel;
    bool heard;
  } cases[] = {{9, true}, {0, false}};
  for (const auto& c : cases) {
    const std::vector<u8> track = {0x00, static_cast<u8>(0xC0 | c.channel), 5, 0x00, static_cast<u8>(0x90 | c.channel),
                                   60, 100, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    const auto file = midi(0, 1, 96, {track});
    const SoundHandle h = sound_play(bytes_of(file), request());
    ASSERT_GE(h, 0);
    const auto out = render(8000);
    sound_stop(h, 0);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_EQ(peak > 100, c.heard) << "channel " << int(c.channel);
  }
}

}  // namespace
