// The sample mixer against a plain model of its arithmetic, and its voice management.
#include <algorithm>
#include <cstring>
#include <list>
#include <sstream>
#include <thread>

#include "ovx/audio/sound_private.h"
#include "ovx/test_seams.h"
#include "platform/hostsnd.h"
#include "sound_fixture.h"

// The host output stays open for the process's life, and SDL keeps what it allocated for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

using namespace ovx::audio;
using namespace soundtest;

// Prefilled into each output buffer so that samples the mixer left alone can be told from silence,
// which it writes as 0.
constexpr i32 kSentinel = 0x5A5A5A5A;

// The file images the resource loader would name for a sound's block; kept for the whole test.
std::list<std::vector<u8>> g_images;
// A std::list keeps its elements in place as more are added. Playing sounds point into these
// bytes, and the tests hold references to several images at once, which a growing vector would
// invalidate.
const std::vector<u8>& keep(std::vector<u8> img) { return g_images.emplace_back(std::move(img)); }
// Finds the image that contains a block's address and returns it from its first byte, since sample
// offsets count from there and not from the block. An address in none of the images gives false.
bool image_of(const void* address, SoundBytes* image) {
  const u8* p = static_cast<const u8*>(address);
  for (const auto& img : g_images)
    if (p >= img.data() && p < img.data() + img.size()) {
      *image = {img.data(), img.size()};
      return true;
    }
  return false;
}

class Mixer : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    SoundResources r;
    r.media_image = &image_of;
    // The hook is in place before the context is created and the first sound is played.
    ovx::test_seams().sound_resources = r;
    sound_context_create(Backend::kMixer);
  }
  void TearDown() override {
    g_images.clear();
    SoundTest::TearDown();
  }
  // Pulls `count` samples into a fresh buffer. With the limit of 2, two silent calls in a row are
  // written as zeros and the third is left alone, which ThirdSilentCallLeavesTheBufferAlone
  // checks.
  std::vector<i32> fill(int count, int* result = nullptr, int limit = 2) {
    std::vector<i32> out(count, kSentinel);
    const int r = sound_fill(out.data(), count, limit);
    if (result) *result = r;
    return out;
  }
};

// ---- Sample-list images built here ----

struct Entry {
  // Both share one word, pitch in the top 7 bits and units in the low 25. Pitch 12 plays one
  // sample per output sample, 24 plays two.
  u32 units, pitch;
  int sample;  // -1 for a rest
  // 0 to 127, applied as volume / 128, so even the loudest entry scales by 127/128.
  u32 volume;
};

// An image with one block (at offset 16) of the given channels, and the samples after it.
std::vector<u8> image(const std::vector<std::vector<Entry>>& channels, const std::vector<std::vector<i16>>& samples) {
  // Sixteen filler bytes come before the block, so an offset from the block and an offset from the
  // image cannot be mixed up unnoticed.
  std::vector<u8> img(16, 0);
  auto put = [&](u32 v) {
    for (int i = 0; i < 4; ++i) img.push_back(static_cast<u8>(v >> (8 * i)));
  };
  const u32 block = 16;
  size_t lists_size = 0;
  // Eight bytes per entry, and one more entry for the terminator of each list.
  for (const auto& c : channels) lists_size += 8 * (c.size() + 1);
  // Order in the image: filler, channel count, one list offset per channel, the lists, the
  // samples. One channel with one entry puts the first sample at 16 + 4 + 4 + 16 = 40.
  const u32 samples_at = static_cast<u32>(block + 4 + 4 * channels.size() + lists_size);
  std::vector<u32> sample_at;
  u32 at = samples_at;
  for (const auto& s : samples) {
    sample_at.push_back(at);
    at += static_cast<u32>(4 + 2 * s.size());
  }
  put(static_cast<u32>(channels.size()));
  // List offsets count from the block: with one channel the first list is at 8. Sample offsets, by
  // contrast, count from the start of the image.
  u32 list = static_cast<u32>(4 + 4 * channels.size());
  for (const auto& c : channels) {
    put(list);
    list += static_cast<u32>(8 * (c.size() + 1));
  }
  for (const auto& c : channels) {
    for (const Entry& e : c) {
      // Pitch 12 for 4 units gives 0x18000004.
      put(e.pitch << 25 | e.units);
      // A rest is an entry whose sample offset is 0; no sample can lie there because the filler
      // does.
      put(e.volume << 25 | (e.sample < 0 ? 0 : sample_at[e.sample]));
    }
    // A pair of zero words ends the channel's list.
    put(0), put(0);
  }
  for (const auto& s : samples) {
    // The length is in bytes, not samples, and stands directly before the data.
    put(static_cast<u32>(2 * s.size()));
    for (i16 v : s) img.push_back(static_cast<u8>(v)), img.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
  }
  return img;
}

// The bytes reach to the end of the image, not just of the block, because the samples follow the
// lists.
SoundBytes block_of(const std::vector<u8>& img) { return {img.data() + 16, img.size() - 16}; }

std::vector<i16> constant(size_t n, i16 v) { return std::vector<i16>(n, v); }

// Each case in the list is a line with its number and its count of plays, one line per play, a
// line of buffer sizes to pull, and a line of the user values expected from the end callbacks. The
// summed output must equal the stored samples exactly.
TEST_F(Mixer, SumsAndClampingMatchTheModelOverSeededRandomSounds) {
  std::ifstream list(fixture_path("mixer_cases.txt"));
  ASSERT_TRUE(list) << "fixtures missing";
  std::string line;
  int cases = 0;
  while (std::getline(list, line)) {
    std::istringstream head(line);
    std::string word;
    int id = 0, plays = 0;
    head >> word >> id >> plays;
    ASSERT_EQ(word, "case");
    // A fresh context per case makes handles start at 2 again, which the check on `h` relies on.
    sound_context_create(Backend::kMixer);
    const auto& g_image = keep(read_fixture("mixer_" + std::to_string(id) + ".img"));
    for (int i = 0; i < plays; ++i) {
      std::getline(list, line);
      std::istringstream p(line);
      u32 block, gain_bits;
      i32 repeat;
      p >> word >> block >> repeat >> gain_bits;
      float gain;
      // The gain is stored as the bits of the float, so no decimal rounding can creep into an
      // exact comparison.
      std::memcpy(&gain, &gain_bits, 4);
      const SoundHandle h = sound_play({g_image.data() + block, g_image.size() - block},
                                       request(0, static_cast<u32>(i + 2), repeat, gain));
      ASSERT_EQ(h, i + 2) << "case " << id;
    }
    std::getline(list, line);
    std::istringstream f(line);
    f >> word;
    std::vector<i32> got;
    // The pulls use the recorded sizes in the recorded order, so the boundaries between calls fall
    // where the expected data had them.
    for (int count; f >> count;) {
      auto out = fill(count);
      got.insert(got.end(), out.begin(), out.end());
    }
    const auto expected = read_values<i32>("mixer_" + std::to_string(id) + ".out");
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "case " << id << " sample " << i;
    std::getline(list, line);
    std::istringstream e(line);
    e >> word;
    std::vector<u32> ended;
    for (u32 h; e >> h;) ended.push_back(h);
    EXPECT_EQ(Ended::take(), ended) << "case " << id << ": end callbacks";
    ++cases;
  }
  // Keeps an empty or shortened list from passing.
  EXPECT_EQ(cases, 40);
}

TEST_F(Mixer, SumsSaturateInsteadOfWrapping) {
  // At full scale one channel gives about 32511, and a gain of 1e6 lifts it to some 3.25e10, far
  // above the 2147483647 an i32 holds.
  const auto& g_image = keep(image({{{4, 12, 0, 127}}, {{4, 12, 0, 127}}, {{4, 12, 0, 127}}}, {constant(200, 32767)}));
  ASSERT_GE(sound_play(block_of(g_image), request(0, 1, 0, 1e6f)), 2);
  auto out = fill(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], INT32_MAX) << i;
}

TEST_F(Mixer, HandlesStartAtTwoAndRefusalsUseThemUp) {
  const auto& g_image = keep(image({{{2, 12, 0, 64}}}, {constant(64, 1000)}));
  EXPECT_EQ(sound_play(block_of(g_image), request(5, 1, 0, 1, kSoundExclusive)), 2);
  EXPECT_EQ(sound_play(block_of(g_image), request(9)), -1) << "no other sound beside an exclusive one";
  EXPECT_EQ(sound_play(block_of(g_image), request(4, 3, 0, 1, kSoundExclusive)), -1) << "lower priority";
  EXPECT_EQ(sound_play(block_of(g_image), request(5, 4, 0, 1, kSoundExclusive)), 5) << "equal priority replaces";
  EXPECT_EQ(Ended::take(), (std::vector<u32>{1})) << "the replaced sound ends once";
  std::vector<u8> bad = {0, 0, 0, 0};
  EXPECT_EQ(sound_play({bad.data(), bad.size()}, request()), -1);
  // Handles 3 and 4 went to the two refusals, 5 to the replacement and 6 to the block without
  // channels, so this one is 7.
  EXPECT_EQ(sound_play(block_of(g_image), request(5, 5, 0, 1, kSoundExclusive)), 7);
}

TEST_F(Mixer, ThreeChannelsWithOneRepeatPlayTwiceTogether) {
  const auto& g_image = keep(image({{{2, 12, 0, 128 - 1}}, {{3, 12, 0, 127}}, {{1, 12, 0, 127}}}, {constant(300, 100)}));
  const SoundHandle h = sound_play(block_of(g_image), request(0, 7, 1));
  ASSERT_EQ(h, 2);
  int playing = 0;
  for (int i = 0; i < 20; ++i) {
    auto out = fill(32);
    // After the sound has ended the first silent calls give 0 and later ones leave the sentinel,
    // so both must count as not playing.
    if (out[0] != 0 && out[0] != kSentinel) ++playing;
  }
  // Each pass lasts the longest channel's 3 units: the first channel is found idle one call after
  // its 2 units, and then the repeat restarts all three together.
  EXPECT_EQ(playing, 6);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{7}));
}

TEST_F(Mixer, ASoundOnTheSixteenthVoiceIsHeard) {
  // One long rest holds a voice without adding to the sum.
  const auto& quiet = keep(image({{{100, 12, -1, 0}}}, {}));
  const auto& loud = keep(image({{{4, 12, 0, 127}}}, {constant(300, 5000)}));
  // Fifteen rests first, then one sound: only the last voice produces samples.
  for (int i = 0; i < 15; ++i) ASSERT_GE(sound_play(block_of(quiet), request()), 0);
  ASSERT_GE(sound_play(block_of(loud), request()), 0);
  auto out = fill(16);
  // 5000 * 127 / 128 is 4960 in whole numbers.
  EXPECT_EQ(out[5], 5000 * 127 / 128);
}

TEST_F(Mixer, ThirdSilentCallLeavesTheBufferAlone) {
  int r;
  auto a = fill(8, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(a[0], 0);
  fill(8, &r);
  EXPECT_EQ(r, 1);
  auto c = fill(8, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c[0], kSentinel) << "the third silent call does not touch the buffer";
  const auto& g_image = keep(image({{{2, 12, 0, 127}}}, {constant(64, 256)}));
  sound_play(block_of(g_image), request());
  auto d = fill(8, &r);
  EXPECT_EQ(r, 1);
  // 256 * 127 / 128 is exactly 254, with nothing to round.
  EXPECT_EQ(d[0], 254);
  fill(64);
  // 72 samples have been pulled from a sound of 64, so this call is silent. It still returns 1,
  // being the first silent one of a new count.
  fill(8, &r);
  EXPECT_EQ(r, 1) << "a call with sound resets the silent count";
}

TEST_F(Mixer, StopWithAndWithoutNotify) {
  const auto& g_image = keep(image({{{100, 12, 0, 127}}}, {constant(6000, 256)}));
  const SoundHandle a = sound_play(block_of(g_image), request(0, 1));
  const SoundHandle b = sound_play(block_of(g_image), request(0, 2));
  EXPECT_EQ(sound_stop(a, 0), 0);
  // The second argument asks for the end callback: `a` is stopped without it, `b` with it, so only
  // user value 2 is reported.
  EXPECT_EQ(sound_stop(b, 1), 0);
  EXPECT_EQ(sound_stop(b, 1), kNoSuchSound);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{2}));
}

TEST_F(Mixer, PitchIndex24PlaysTwiceAsFast) {
  std::vector<i16> ramp(400);
  for (int i = 0; i < 400; ++i) ramp[i] = static_cast<i16>(i * 10);
  const auto& g_image = keep(image({{{8, 24, 0, 127}}}, {ramp}));
  sound_play(block_of(g_image), request());
  auto out = fill(100);
  // Output i takes sample 2 * i of a ramp that climbs by 10, and the product is cut to a whole
  // number: i = 1 gives 20 * 127 / 128 = 19.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], static_cast<i32>(static_cast<float>(2 * i * 10) * (127.0f / 128.0f))) << i;
}

TEST_F(Mixer, PauseResumeRewindAndEndInOrder) {
  std::vector<i16> ramp(2000);
  // Starting at 1 keeps the ramp clear of 0, so a paused call cannot be mistaken for a playing
  // one.
  for (int i = 0; i < 2000; ++i) ramp[i] = static_cast<i16>(i + 1);
  const auto& g_image = keep(image({{{40, 12, 0, 127}}}, {ramp}));
  const SoundHandle h = sound_play(block_of(g_image), request(0, 9));
  auto first = fill(10);
  EXPECT_EQ(sound_pause(h), 0);
  EXPECT_EQ(sound_pause(99), kNotPlaying);
  auto paused = fill(10);
  EXPECT_EQ(paused[0], 0);
  EXPECT_EQ(sound_resume(h, 0), 0);
  auto resumed = fill(10);
  // Ten samples were used before the pause, so the eleventh, of value 11, comes next and gives 10
  // after scaling.
  EXPECT_EQ(resumed[0], static_cast<i32>(11.0f * 127.0f / 128.0f)) << "continues where it paused";
  EXPECT_EQ(sound_resume(h, 0), kNotPaused);
  sound_pause(h);
  EXPECT_EQ(sound_resume(h, kResumeRewind), 0);
  auto rewound = fill(10);
  EXPECT_EQ(rewound[0], first[0]) << "starts over";
  // Another 7160 samples run well past the 2000 of the ramp, so the sound ends, and its callback
  // must be recorded once.
  for (int i = 0; i < 10; ++i) fill(716);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{9}));
}

TEST_F(Mixer, StealsTheLowestPriorityAndCallsItsEnd) {
  const auto& g_image = keep(image({{{100, 12, 0, 127}}}, {constant(4000, 10)}));
  // Fills all sixteen voices: users 100 to 107 at priority 3, then 108 to 115 at priority 1.
  for (int i = 0; i < 16; ++i) ASSERT_GE(sound_play(block_of(g_image), request(i < 8 ? 3 : 1, 100 + i)), 0);
  // A voice is taken only from a strictly lower priority; the exclusive sounds above also replace
  // an equal one.
  EXPECT_EQ(sound_play(block_of(g_image), request(1, 200)), -1) << "nothing below priority 1";
  EXPECT_GE(sound_play(block_of(g_image), request(2, 201)), 0);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{108})) << "the first of the lowest";
}

// A ten-channel sound placed over two victims: the priority-0 sound on voices 8-15 goes first,
// then two voices of the priority-1 sound on voices 0-7 (the rest of it is stopped). Each channel
// holds its own level; the sound plays twice, whole, and then leaves every voice free.
TEST_F(Mixer, ASoundPlacedOverTwoVictimsRepeatsWholeAndFreesEveryVoice) {
  // Rests of 1000 units do not run out during the test, so the victims can end only by being
  // displaced.
  const std::vector<std::vector<Entry>> rests(8, std::vector<Entry>{{1000, 12, -1, 0}});
  const auto& low = keep(image(rests, {}));
  const auto& lower = keep(image(rests, {}));
  std::vector<std::vector<Entry>> channels;
  std::vector<std::vector<i16>> samples;
  i32 whole = 0;  // all ten channels at once: each plays 128 (i + 1) at volume 127
  for (int i = 0; i < 10; ++i) {
    channels.push_back({{4, 12, i, 127}});
    samples.push_back(constant(300, static_cast<i16>(128 * (i + 1))));
    // Levels that are multiples of 128 scale without a remainder: 128 * 127 / 128 = 127. The ten
    // channels add up to 127 * 55 = 6985, a sum reached only when all of them sound together.
    whole += 127 * (i + 1);
  }
  const auto& ten = keep(image(channels, samples));
  // This sound has priority 1 and the next one priority 0, so the second is displaced first
  // despite the names of the images.
  ASSERT_GE(sound_play(block_of(lower), request(1, 1)), 0);
  ASSERT_GE(sound_play(block_of(low), request(0, 2)), 0);
  const SoundHandle h = sound_play(block_of(ten), request(5, 3, 1));
  ASSERT_GE(h, 0);
  EXPECT_EQ(Ended::take(), (std::vector<u32>{2, 1})) << "each victim ends once";
  int first_pass = 0, both = 0;  // samples at the level of all ten channels together
  for (int i = 0; i < 40; ++i)
    for (i32 v : fill(32)) {
      both += v == whole;
      if (i < 4) first_pass += v == whole;  // the first pass's four units
    }
  // Of the 128 samples in the first four calls more than half must carry the full sum, so the
  // comparison below cannot pass with zero on both sides.
  EXPECT_GT(first_pass, 64);
  EXPECT_EQ(both, 2 * first_pass) << "the repeat sounds all ten channels again";
  EXPECT_EQ(Ended::take(), (std::vector<u32>{3}));
  std::vector<std::vector<Entry>> sixteen(16, std::vector<Entry>{{1, 12, -1, 0}});
  const auto& all = keep(image(sixteen, {}));
  // At priority -1 it ranks below every sound played here and cannot displace one, so being
  // accepted shows that sixteen voices were idle.
  EXPECT_GE(sound_play(block_of(all), request(-1, 4)), 0) << "all sixteen voices are free";
  EXPECT_EQ(sound_stop(h, 1), kNoSuchSound) << "nothing of the sound is left";
}

// An end callback that starts the next sound: it runs after the mixer has let go of its mutex.
const std::vector<u8>* g_next = nullptr;
// Written on the thread that pulls samples and read by the test. The starting 0 fails the final
// check if the callback has not run or its sound was refused.
std::atomic<int> g_chained{0};
// Starts one more sound under the next user value. That request does not carry this callback, so
// the chain stops after a single step.
u32 start_next(u32 user, u32, u32, u32) {
  g_chained = sound_play(block_of(*g_next), request(0, user + 1));
  return 0;
}

TEST_F(Mixer, AnEndCallbackMayStartTheNextSound) {
  const auto& g_image = keep(image({{{1, 12, 0, 127}}}, {constant(64, 10)}));
  g_next = &g_image;
  SoundRequest r = request(0, 1);
  r.end = &start_next;
  sound_play(block_of(g_image), r);
  // The pulls run on a thread of their own, as with a real host output. If the callback ran with
  // the mutex held, sound_play would block on it and the join would hang.
  std::thread host([&] {
    for (int i = 0; i < 4; ++i) fill(64);
  });
  host.join();
  EXPECT_GE(g_chained.load(), 3) << "the callback started a sound without deadlocking";
}

TEST_F(Mixer, AListOrSampleOutsideTheImageIsRefusedOrSilent) {
  // A sample whose length runs past the image plays as a rest; the other sound keeps playing.
  auto broken = image({{{4, 12, 0, 127}}}, {constant(64, 300)});
  // This is the top byte of the length word in front of the sample's 128 bytes, so the length
  // becomes 0x7F000080.
  broken[broken.size() - 2 * 64 - 1] = 0x7F;
  const auto& bad = keep(broken);
  const auto& good = keep(image({{{4, 12, 0, 127}}}, {constant(64, 300)}));
  ASSERT_GE(sound_play(block_of(bad), request()), 0);
  ASSERT_GE(sound_play(block_of(good), request()), 0);
  auto out = fill(16);
  EXPECT_EQ(out[3], 300 * 127 / 128) << "only the good sound is heard";
  // A channel's list far outside the image ends that channel.
  auto far = image({{{4, 12, 0, 127}}}, {constant(64, 300)});
  // Bytes 20 to 23 hold the first list offset, right after the channel count at 16; it becomes
  // 0x7FFFFFFF.
  far[20] = 0xFF, far[21] = 0xFF, far[22] = 0xFF, far[23] = 0x7F;
  const auto& lost = keep(far);
  // The sound is still accepted here, because the bad offset concerns a channel and not the block.
  // The pull that follows has to return normally.
  ASSERT_GE(sound_play(block_of(lost), request()), 0);
  fill(16);
  std::vector<u8> many = {17, 0, 0, 0};
  EXPECT_EQ(sound_play({many.data(), many.size()}, request()), -1) << "more channels than voices";
}

TEST_F(Mixer, TheMachinePlaysItThroughTheHostOutput) {
  const auto& g_image = keep(image({{{8, 12, 0, 127}}}, {constant(400, 8000)}));
  sound_play(block_of(g_image), request());
  i16 out[platform::kHostSoundChunk];
  platform::hostsnd_pull(out, platform::kHostSoundChunk);
  // The scaled value is 7937, well within the 16 bits of a host sample.
  EXPECT_EQ(out[10], 8000 * 127 / 128) << "the mixer is the host output's pull callback";
}

}  // namespace

namespace {

using namespace ovx::audio;
using namespace soundtest;

// The whole path: _initsound picks the mixer, starts the task "sound", and the host output (SDL's
// dummy driver) pulls until the sound has ended.
TEST_F(SoundTest, InitSoundStartsTheTaskThatPlaysTheSounds) {
  // Set before _initsound opens the output, so no real sound device is needed.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Static, because a lambda without captures can reach only such variables, and because the sound
  // task reads the bytes from another thread.
  static std::vector<u8> img;
  img = image({{{4, 12, 0, 127}}}, {constant(100, 0x1010)});
  SoundResources r;
  r.media_image = [](const void*, SoundBytes* image) {
    *image = {img.data(), img.size()};
    return true;
  };
  ovx::test_seams().sound_resources = r;
  _initsound();
  EXPECT_EQ(sound_backend(), Backend::kMixer);
  const u64 before = platform::hostsnd_samples_played();
  ASSERT_EQ(sound_play(block_of(img), request(0, 42)), 2);
  // The sound ends on another thread at its own pace, so the test polls, and the limit turns a
  // stalled task into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<u32> ended;
  while (ended.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ended = Ended::take();
  }
  EXPECT_EQ(ended, (std::vector<u32>{42})) << "the task played the sound to its end";
  EXPECT_GT(platform::hostsnd_samples_played(), before);
  _initsound();  // a second start keeps the one task
  EXPECT_EQ(sound_play(block_of(img), request()), 2) << "a fresh context numbers from 2 again";
}

}  // namespace

namespace {

using namespace ovx::audio;
using namespace soundtest;

// The scene side starts, stops, pauses and resumes sounds while the host output pulls: both back
// ends take the sound mutex on every path, and no sound calls back twice.
TEST_F(SoundTest, PlayStopAndFillFromTwoThreads) {
  static std::vector<u8> img;
  img = image({{{3, 12, 0, 127}}}, {constant(200, 0x2020)});
  SoundResources r;
  r.media_image = [](const void*, SoundBytes* image) {
    *image = {img.data(), img.size()};
    return true;
  };
  ovx::test_seams().sound_resources = r;
  const auto wav = read_fixture("pcm_21484.wav");
  const struct {
    Backend backend;
    SoundBytes sound;
  } cases[] = {{Backend::kMixer, block_of(img)}, {Backend::kSequencer, bytes_of(wav)}};
  for (const auto& c : cases) {
    sound_context_create(c.backend);
    std::atomic<bool> done{false};
    std::thread host([&] {
      std::vector<i32> buf(716);
      while (!done) sound_fill(buf.data(), 716, 2);
    });
    int started = 0;
    for (int i = 0; i < 300; ++i) {
      // Priorities cycle through 0, 1 and 2, so some plays displace others and some are refused.
      // Each play has its own user value, which makes a repeated callback visible as a duplicate.
      const SoundHandle h = sound_play(c.sound, request(i % 3, static_cast<u32>(i + 1)));
      if (h >= 0) ++started;
      if (i % 4 == 0 && h >= 0) sound_stop(h, 1);
      // For i = 0, 28, 56 and so on the sound has just been stopped, so pause and resume also meet
      // a handle that is gone; their results are ignored on purpose.
      if (i % 7 == 0 && h >= 0) sound_pause(h), sound_resume(h, 0);
    }
    // The pulling thread must be joined before the context is replaced and the callbacks are
    // counted, so that nothing is added afterwards.
    done = true;
    host.join();
    sound_context_create(c.backend);  // ends whatever still plays, without notice
    auto ended = Ended::take();
    // Sounds cut off by the new context give no notice, so there may be fewer callbacks than
    // started sounds but not more.
    EXPECT_LE(ended.size(), static_cast<size_t>(started));
    // adjacent_find sees only neighbouring duplicates, hence the sort.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(std::adjacent_find(ended.begin(), ended.end()), ended.end()) << "a sound called back twice";
  }
}

}  // namespace
