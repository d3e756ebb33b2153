// The SoundFont synthesiser: reading banks, notes to voices, envelopes, and MIDI rendering
// against fluidsynth playing the same file with the same bank.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "ovx/audio/sequencer.h"
#include "ovx/test_seams.h"
#include "sound_fixture.h"

namespace {

using namespace ovx::audio;
using namespace soundtest;

// Plays short MIDI files through the sequencer back end and compares the result with stored
// fluidsynth renders of the same files. Both sides become a Signal, samples with their own rate,
// so that renders of different rates meet in seconds, hertz and decibels instead of sample by
// sample. The measuring functions reduce a Signal to onsets, pitch or level, and the tests compare
// those numbers. A sequencer context and then a bank must be in place before anything is played:
// the Synth fixture does this, while the tests on plain SoundTest do it themselves. Other tests
// play nothing and check bank reading, zone choice and envelope steps directly.
constexpr double kOurRate = kSynthRate;
constexpr double kFluidRate = 96000;  // the fixtures' fluidsynth renders

class Synth : public SoundTest {
 protected:
  // The base class goes first because it installs the host port, and the context comes before the
  // bank that is loaded into it. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    SoundTest::SetUp();
    sound_context_create(Backend::kSequencer);
    bank_ = read_fixture("tones.sf2");
    std::string error;
    ASSERT_TRUE(sequencer_load_soundfont(bytes_of(bank_), &error)) << error;
  }
  // Kept as a member because one test loads the same bytes a second time, into a fresh context.
  std::vector<u8> bank_;
};

// ---- Signal measures ----

struct Signal {
  // Raw amplitudes, not scaled to a common level, so the measures work relative to a peak or to a
  // reference window.
  std::vector<float> x;
  double rate;
  double seconds(size_t i) const { return i / rate; }
};

Signal ours(const std::string& midi_name, double seconds) {
  const auto file = read_fixture(midi_name);
  // EXPECT and not ASSERT, since gtest's ASSERT can only return from a void function. The MIDI
  // bytes stay in a local until render has finished.
  EXPECT_GE(sound_play(bytes_of(file), request()), 0);
  return {render(static_cast<int>(seconds * kOurRate)), kOurRate};
}

Signal fluidsynth(const std::string& name) {
  const auto stereo = read_values<i16>(name);
  Signal s{{}, kFluidRate};
  // The render is interleaved stereo. Taking every second value keeps one channel, so kFluidRate
  // counts the samples of x.
  for (size_t i = 0; i < stereo.size(); i += 2) s.x.push_back(stereo[i]);
  return s;
}

// A file that cannot be opened reads as an empty vector, so a missing render skips the test
// instead of failing it.
bool have_fluidsynth() { return !read_fixture("tones_fluidsynth.raw").empty(); }

// Times where the signal rises above `frac` of its peak after at least `quiet` seconds below it.
std::vector<double> onsets(const Signal& s, double frac = 0.05, double quiet = 0.02) {
  float peak = 0;
  for (float v : s.x) peak = std::max(peak, std::abs(v));
  std::vector<double> out;
  // Starts just past the limit so that a note at time 0 counts as an onset. At 96000 Hz and 0.02 s
  // the limit is 1920 samples and this is 1921.
  size_t below = static_cast<size_t>(quiet * s.rate) + 1;
  for (size_t i = 0; i < s.x.size(); ++i) {
    if (std::abs(s.x[i]) > frac * peak) {
      // The tone also dips below the threshold at each zero crossing, but only for a few samples.
      // The count is then reset long before it reaches the limit, so one note gives one onset.
      if (below > quiet * s.rate) out.push_back(s.seconds(i));
      below = 0;
    } else {
      ++below;
    }
  }
  return out;
}

// Fundamental by rising zero crossings (linearly interpolated) between two times.
double frequency(const Signal& s, double from, double to) {
  std::vector<double> crossings;
  // The crossing lies where the line between the two samples meets zero: for -1 and 3 it is -1 /
  // (-1 - 3) = 0.25 samples after i. The end is not clamped to the signal, so callers must pass
  // times inside it.
  for (size_t i = static_cast<size_t>(from * s.rate); i + 1 < static_cast<size_t>(to * s.rate); ++i)
    if (s.x[i] < 0 && s.x[i + 1] >= 0) crossings.push_back(i + s.x[i] / (s.x[i] - s.x[i + 1]));
  if (crossings.size() < 2) return 0;
  // n crossings enclose n - 1 periods: three crossings spread over 0.01 s make 200 Hz.
  return (crossings.size() - 1) / ((crossings.back() - crossings.front()) / s.rate);
}

// The window is cut at the end of the signal, and a window without samples gives 0.
double rms(const Signal& s, double from, double to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(from * s.rate); i < static_cast<size_t>(to * s.rate) && i < s.x.size(); ++i, ++n)
    sum += static_cast<double>(s.x[i]) * s.x[i];
  return n ? std::sqrt(sum / n) : 0;
}

// An octave is 1200 cents, and 442 Hz against 441 Hz is about 3.9. If frequency found no tone and
// gave 0, the result is not finite and the EXPECT_NEAR on it fails.
double cents(double a, double b) { return 1200 * std::log2(a / b); }
// The floor keeps a silent window finite: 0 against 1000 gives -240 dB, which still passes a
// "below -40" check.
double db(double a, double b) { return 20 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

// The notes of tones.mid: (start, length) in seconds and key.
struct Note {
  double start, length;
  int key;
};
const Note kTones[] = {{0.0, 0.6, 69}, {0.9, 0.5, 60}, {1.6, 0.4, 76}};

// The tone's loop is 441 Hz at its root key 69, with a correction of -4 cents.
double key_hz(int key) { return 441.0 * std::exp2((key - 69) / 12.0) * std::exp2(-4 / 1200.0); }

TEST_F(Synth, NoteOnsetsMatchFluidsynthWithinTwoMilliseconds) {
  if (!have_fluidsynth()) GTEST_SKIP() << "fluidsynth is not installed";
  const auto a = onsets(ours("tones.mid", 2.2)), b = onsets(fluidsynth("tones_fluidsynth.raw"));
  // The counts are asserted first because the loop below indexes three entries of both lists.
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 0.002) << "note " << i;
}

TEST_F(Synth, FundamentalsMatchFluidsynthWithinFiveCents) {
  if (!have_fluidsynth()) GTEST_SKIP() << "fluidsynth is not installed";
  const Signal a = ours("tones.mid", 2.2), b = fluidsynth("tones_fluidsynth.raw");
  for (const Note& n : kTones) {
    // Starts after the 100 ms attack and stops before the release, so only the steady tone is
    // measured. For key 60 the window is 1.02 s to 1.38 s.
    const double fa = frequency(a, n.start + 0.12, n.start + n.length - 0.02);
    const double fb = frequency(b, n.start + 0.12, n.start + n.length - 0.02);
    EXPECT_NEAR(cents(fa, fb), 0, 5) << "key " << n.key << ": " << fa << " Hz against " << fb;
    // Checks the pitch against the formula as well, with a tighter limit than against fluidsynth.
    // Key 69 should come out at about 439.98 Hz.
    EXPECT_NEAR(cents(fa, key_hz(n.key)), 0, 1) << "key " << n.key;
  }
}

TEST_F(Synth, EnvelopesMatchFluidsynthWithinThreeDecibels) {
  if (!have_fluidsynth()) GTEST_SKIP() << "fluidsynth is not installed";
  const Signal a = ours("tones.mid", 2.2), b = fluidsynth("tones_fluidsynth.raw");
  // fluidsynth's output level differs by its own gain and channel-volume curve: both are taken
  // relative to their sustain level.
  const Note& first = kTones[0];
  const double ra = rms(a, 0.3, 0.55), rb = rms(b, 0.3, 0.55);
  // Attack (100 ms, linear in both), sustain, from the second 10 ms window on.
  for (double t = first.start + 0.01; t < first.start + first.length - 0.01; t += 0.01) {
    const double da = db(rms(a, t, t + 0.01), ra), dbf = db(rms(b, t, t + 0.01), rb);
    EXPECT_NEAR(da, dbf, 3.0) << "window at " << t << " s";
  }
  // Release: both are down by 40 dB within 10 ms of the note's end and stay silent.
  for (const Note& n : kTones) {
    const double end = n.start + n.length;
    EXPECT_LT(db(rms(a, end + 0.01, end + 0.05), ra), -40) << "key " << n.key;
    EXPECT_LT(db(rms(b, end + 0.01, end + 0.05), rb), -40) << "key " << n.key;
    // The last windows before the release are still measured against the first note's sustain, so
    // this also compares how loud the three keys are relative to each other.
    EXPECT_NEAR(db(rms(a, end - 0.03, end - 0.005), ra), db(rms(b, end - 0.03, end - 0.005), rb), 3.0);
  }
}

TEST_F(Synth, ASustainedLoopHasNoClick) {
  const Signal a = ours("tones.mid", 0.6);
  // The tone's largest second difference, where nothing but the tone itself changes it.
  float worst = 0, peak = 0;
  // From after the attack to before the release at 0.6 s, so the envelope adds no bend of its own.
  for (size_t i = static_cast<size_t>(0.15 * a.rate); i + 1 < static_cast<size_t>(0.55 * a.rate); ++i) {
    // The second difference is 0 on a straight line and large at a jump: 0, 1, 2 gives 0, while 0,
    // 1, 5 gives 3. A bad join at the loop point would show up here.
    worst = std::max(worst, std::abs(a.x[i + 1] - 2 * a.x[i] + a.x[i - 1]));
    peak = std::max(peak, std::abs(a.x[i]));
  }
  // A 441 Hz tone with one harmonic at this rate bends by at most ~0.03 of its peak per sample.
  EXPECT_LT(worst, 0.05f * peak);
}

TEST_F(Synth, TempoChangesAndRunningStatusPlayOnTime) {
  std::ifstream in(fixture_path("tempo_onsets.txt"));
  std::vector<double> expected;
  for (double t; in >> t;) expected.push_back(t);
  ASSERT_EQ(expected.size(), 12u);
  const auto a = onsets(ours("tempo.mid", expected.back() + 0.5), 0.05, 0.01);
  ASSERT_EQ(a.size(), expected.size());
  // A note sounds a little after its event (the step that reads it, the envelope's delay); the
  // time between notes is exact.
  EXPECT_LT(a[0], 0.003);
  // The expected times count from the first note, so the start delay common to all notes drops
  // out.
  for (size_t i = 1; i < a.size(); ++i) EXPECT_NEAR(a[i] - a[0], expected[i], 0.001) << "note " << i;
  if (have_fluidsynth()) {
    const auto b = onsets(fluidsynth("tempo_fluidsynth.raw"), 0.05, 0.01);
    ASSERT_EQ(b.size(), expected.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 0.002) << "note " << i;
  }
}

TEST_F(Synth, RunningStatusReadsAsTheFullEvents) {
  const Signal a = ours("tones.mid", 2.0);
  // A new context makes the second render start from the same state as the first. Without that the
  // exact comparison below would mean nothing.
  sound_context_create(Backend::kSequencer);
  std::string error;
  ASSERT_TRUE(sequencer_load_soundfont(bytes_of(bank_), &error));
  const Signal b = ours("tones_no_running_status.mid", 2.0);
  // Both files hold the same events, one leaving out repeated status bytes, so the samples must be
  // equal and not just close.
  EXPECT_EQ(a.x, b.x);
}

TEST_F(Synth, KeyAndVelocityRangesChooseZones) {
  const SoundFontBank& bank = sequencer_soundfont();
  VoiceTemplate t[kTemplatesPerNote];
  // The result is the number of templates filled in. In the braces the first value is the key, the
  // second the velocity and the last the preset.
  EXPECT_EQ(soundfont_note(bank, t, kTemplatesPerNote, {59, 100, 0, 2}), 0) << "keyRange 60-72 excludes 59";
  EXPECT_EQ(soundfont_note(bank, t, kTemplatesPerNote, {60, 100, 0, 2}), 1);
  EXPECT_EQ(soundfont_note(bank, t, kTemplatesPerNote, {20, 1, 0, 1}), 1) << "no keyRange: every key";
  EXPECT_EQ(soundfont_note(bank, t, kTemplatesPerNote, {60, 100, 0, 9}), 0) << "no such preset";
  EXPECT_EQ(soundfont_note(bank, t, kTemplatesPerNote, {60, 100, 0, 3}), 1) << "a zone led by velRange matches every velocity";
  EXPECT_EQ(soundfont_find_preset(bank, kPercussionBank, 0), 3);
  // t still holds the template of the last successful call, the one for preset 3.
  EXPECT_EQ(t[0].root_key, 69);
  EXPECT_EQ(t[0].sample_mode, 1);
  EXPECT_EQ(t[0].loop_end - t[0].loop_start, 1000);
}

TEST(Envelope, TimesLevelsAndSegments) {
  // Timecents are powers of two of a second, rounded down to a multiple of 16 samples: -12000 is
  // 1/1024 s, about 21 samples, which becomes 16. One second, 21484 samples, becomes 21472.
  EXPECT_EQ(timecents_to_samples(-12000), 16);
  EXPECT_EQ(timecents_to_samples(0), 21484 & ~15);
  EXPECT_EQ(centibels_to_level(-5), 1.0f);
  EXPECT_EQ(centibels_to_level(961), 0.0f);
  EXPECT_EQ(centibels_to_level(960), 0.0f);
  EXPECT_NEAR(centibels_to_level(200), 0.1f, 1e-6);
  EXPECT_DOUBLE_EQ(absolute_cents_to_hz(6900), 440.0);
  // Far outside the usual range the formula no longer applies: 100 cents would be about 8.7 Hz but
  // gives 1, and 20000 gives the value of 14100 cents.
  EXPECT_EQ(absolute_cents_to_hz(100), 1.0);
  EXPECT_EQ(absolute_cents_to_hz(20000), 28160.0);

  Envelope e;
  e.delay = 0, e.attack = 16, e.hold = 0, e.decay = 32, e.sustain = 0.0f, e.release = 16;
  e.counter = 0;
  // A step stops at the end of its segment even when more samples are asked for, and returns how
  // many it covered. The caller has to call again for the rest.
  EXPECT_EQ(envelope_step(e, 100), 16) << "an attack of 16 samples";
  EXPECT_EQ(e.level, 1.0f);
  EXPECT_EQ(envelope_step(e, 100), 32) << "decay to a sustain of 0";
  EXPECT_EQ(e.state, kEnvFinished) << "a sustain of 0 finishes the voice";
  Envelope r;
  r.state = kEnvSustain, r.level = 1.0f, r.release = 64;
  envelope_release(r);
  EXPECT_EQ(envelope_step(r, 20), 20);
  // 20 samples of the 64 are already used, so 44 remain although 100 are asked for.
  EXPECT_EQ(envelope_step(r, 100), 44);
  EXPECT_EQ(r.state, kEnvFinished);
  Envelope z;
  z.state = kEnvSustain, z.level = 0.5f, z.release = 0;
  envelope_release(z);
  // A release of 0 finishes the voice at once, without waiting for a step.
  EXPECT_EQ(z.state, kEnvFinished);
  EXPECT_EQ(envelope_step(z, 0), 0);
}

TEST(SoundFontRead, DamagedBanksAreRefusedOrPartlyRead) {
  const auto good = read_fixture("tones.sf2");
  SoundFontBank bank;
  std::string error;
  ASSERT_TRUE(soundfont_read(bytes_of(good), &bank, &error)) << error;
  EXPECT_EQ(bank.presets.size(), 6u);
  EXPECT_EQ(bank.name, "ZV5 test bank");
  // Every prefix of the bank, and the bank with each size word made huge, reads without harm.
  for (size_t cut = 0; cut < good.size(); cut += 97) {
    std::vector<u8> part(good.begin(), good.begin() + cut);
    soundfont_read(bytes_of(part), &bank, &error);
  }
  int refused = 0;
  for (size_t at = 4; at + 4 <= good.size() && at < 400; at += 2) {
    auto bad = good;
    // Writes 0x7FFFFFFF in little-endian order, the largest positive signed 32-bit value. Moving
    // by 2 bytes also hits words that are not aligned to 4.
    bad[at] = 0xFF, bad[at + 1] = 0xFF, bad[at + 2] = 0xFF, bad[at + 3] = 0x7F;
    if (!soundfont_read(bytes_of(bad), &bank, &error)) ++refused;
    VoiceTemplate t[kTemplatesPerNote];
    // Notes are looked up even after a refusal, so whatever bank a failed read leaves must still
    // give samples inside its own buffer.
    for (int key = 0; key < 128; key += 7)
      for (int n = soundfont_note(bank, t, kTemplatesPerNote, {key, 100, 0, 0}); n-- > 0;) {
        ASSERT_GE(t[n].sample, bank.samples.data());
        ASSERT_LE(t[n].sample + t[n].length, bank.samples.data() + bank.sample_count);
      }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

using namespace ovx::audio;
using namespace soundtest;

// Mean period by autocorrelation near the expected one, refined by a parabola through the peak.
double autocorrelation_hz(const Signal& s, double from, double to, double expected_hz) {
  const size_t a = static_cast<size_t>(from * s.rate), b = std::min(s.x.size(), static_cast<size_t>(to * s.rate));
  // Searches 6 % to each side of the expected pitch, about a semitone. For key 60 at 96000 Hz the
  // lags run from 346 to 389.
  const int lo = static_cast<int>(s.rate / (expected_hz * 1.06)), hi = static_cast<int>(s.rate / (expected_hz / 1.06)) + 1;
  std::vector<double> r(hi + 2, 0.0);
  // One lag more on each side, so the parabola has both neighbours even when the best lag is at
  // the edge. This is why r has hi + 2 entries.
  for (int lag = lo - 1; lag <= hi + 1; ++lag) {
    double sum = 0;
    for (size_t i = a; i + lag < b; ++i) sum += static_cast<double>(s.x[i]) * s.x[i + lag];
    // Longer lags have fewer pairs to sum, so the mean is compared and not the sum. The window
    // must be longer than the largest lag.
    r[lag] = sum / static_cast<double>(b - a - lag);
  }
  int best = lo;
  for (int lag = lo; lag <= hi; ++lag)
    if (r[lag] > r[best]) best = lag;
  const double y0 = r[best - 1], y1 = r[best], y2 = r[best + 1];
  // Moves the peak towards the higher neighbour: for 1, 3, 2 the shift is -1 / -6, about 0.17
  // samples.
  const double shift = (y0 - y2) / (2 * (y0 - 2 * y1 + y2));
  return s.rate / (best + shift);
}

TEST_F(SoundTest, GeneralMidiFundamentalsMatchFluidsynthWithTheSameBank) {
  std::ifstream gm("/usr/share/sounds/sf2/TimGM6mb.sf2", std::ios::binary);
  const std::vector<u8> image(std::istreambuf_iterator<char>(gm), {});
  const auto theirs_raw = read_values<i16>("gm_fluidsynth.raw");
  if (image.empty() || theirs_raw.empty()) GTEST_SKIP() << "no General MIDI bank or fluidsynth";
  sound_context_create(Backend::kSequencer);
  std::string error;
  ASSERT_TRUE(sequencer_load_soundfont({image.data(), image.size()}, &error)) << error;
  const auto file = read_fixture("gm.mid");
  ASSERT_GE(sound_play(bytes_of(file), request()), 0);
  const Signal a{render(static_cast<int>(5.2 * kOurRate)), kOurRate};
  Signal b{{}, kFluidRate};
  for (size_t i = 0; i < theirs_raw.size(); i += 2) b.x.push_back(theirs_raw[i]);
  // Each note's sustained middle: attacks differ (fluidsynth's modulators and filter are not part
  // of this synthesiser), pitch does not.
  const int keys[] = {60, 67, 72, 55, 48};
  for (int i = 0; i < 5; ++i) {
    // The tempered pitch only centres the search; the check compares the two renders with each
    // other.
    const double hz = 440.0 * std::exp2((keys[i] - 69) / 12.0);
    const double fa = autocorrelation_hz(a, i + 0.25, i + 0.7, hz);
    const double fb = autocorrelation_hz(b, i + 0.25, i + 0.7, hz);
    EXPECT_NEAR(cents(fa, fb), 0, 5) << "note " << i << ": " << fa << " Hz against " << fb;
  }
}

}  // namespace

namespace {

using namespace ovx::audio;
using namespace soundtest;

// At namespace scope because find_sound hands out a view of these bytes and TearDown shuts the
// sound down after the test's locals are gone.
std::vector<u8> g_system_bank;

TEST_F(SoundTest, SequencerSoundsChooseTheSequencerWithTheSystemBank) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  g_system_bank = read_fixture("tones.sf2");
  SoundResources r;
  r.has_sequencer_sounds = [] { return true; };
  r.find_sound = [](const char* name, SoundBytes* out) {
    if (std::string(name) != kSystemSoundFont) return false;
    *out = bytes_of(g_system_bank);
    return true;
  };
  // Must be set before _initsound, which picks the back end and loads the bank from these answers.
  // TearDown resets it.
  ovx::test_seams().sound_resources = r;
  _initsound();
  EXPECT_EQ(sound_backend(), Backend::kSequencer);
  EXPECT_EQ(sequencer_soundfont().presets.size(), 6u) << "the system bank came from its resource";
  EXPECT_FALSE(soundfont_load("SND_NO_SUCH_BANK"));
  EXPECT_FALSE(sequencer_soundfont().loaded()) << "a missing bank leaves none";
}

}  // namespace
