// Scene sounds on the sound back ends: sound entries packed by ovxpack come back out of the
// loaders, a sound item of a scene object plays through the mixer exactly as the mixer model says
// at the sound level set, and MIDI and WAV sounds play through the sequencer and report their end
// as the sound scene's event.
#include <algorithm>
#include <cmath>

#include "ovx/audio/sequencer.h"
#include "ovx/audio/sound.h"
#include "ovx/test_seams.h"
#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

// Plays the sounds of packed fixture files and compares what comes out with known bytes, samples,
// peaks and events. Each test calls load first, which serves the file from memory and creates the
// sound context for it. After that a test moves two clocks by hand: fill pulls output values from
// the sound back end, and pass runs the scene system. The file being served and the events seen
// are kept in globals, which TearDown empties for the next test.
constexpr int kSound = 7;
constexpr int kChunk = 716;  // one pull of the host output

struct Extra {
  std::string name;
  u8* image = nullptr;
  u64 size = 0;
};
// The lookup lambda in load captures nothing, so it reaches the file through this global. The
// image is a guest heap block owned here until TearDown frees it.
Extra g_extra;

std::vector<std::pair<u32, int>> g_events;
int g_pass = 0;
u32 record_event(u32 value, u32, u32, u32) {
  g_events.push_back({value, g_pass});
  return 0;
}

class SceneSounds : public SceneTest {
 protected:
  // Loads a sound fixture file beside the scene fixture and makes the sound context its sounds ask
  // for, as the scene system's start does.
  void load(const char* name, audio::Backend expected) {
    std::vector<u8> bytes = read_bytes(data_path(name));
    ASSERT_FALSE(bytes.empty());
    g_extra.name = name;
    g_extra.image = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(g_extra.image, bytes.data(), bytes.size());
    g_extra.size = bytes.size();
    // Starts from the fixture's own services and replaces the file lookup alone. It goes in before
    // load_file_into_slot, which asks for the file by name.
    ResServices s = res_services();
    s.find_media_file = [](const char* file, u64* readable) -> const u8* {
      if (strcasecmp(file, "scene.ovx") == 0) {
        *readable = files().size;
        return files().scene;
      }
      if (strcasecmp(file, g_extra.name.c_str()) != 0) return nullptr;
      *readable = g_extra.size;
      return g_extra.image;
    };
    test_seams().res_services = s;
    ASSERT_GE(load_file_into_slot(name), 0);
    // The back end is chosen from the sounds just loaded, so this has to follow the load. The
    // check after it fails a fixture whose sounds ask for the other back end.
    audio::sound_context_create(res_sequencer_sounds() ? audio::Backend::kSequencer : audio::Backend::kMixer);
    ASSERT_EQ(audio::sound_backend(), expected);
  }
  void TearDown() override {
    SceneTest::TearDown();
    audio::sound_shutdown();
    _setsoundvolume(0);
    // Freed only after the scene teardown and the sound shutdown, so that neither still has the
    // image in use.
    guest::heap_free(g_extra.image);
    g_extra = {};
    g_events.clear();
  }
  void pass() {
    g_pass = pass_;
    run_to(pass_);
  }
  std::vector<i32> fill(int chunks) {
    std::vector<i32> out(size_t(chunks) * kChunk, 0);
    // Each call writes the next 716 values: the third starts at index 1432.
    for (int c = 0; c < chunks; ++c) audio::sound_fill(out.data() + size_t(c) * kChunk, kChunk, 2);
    return out;
  }
  i32 start(const char* name, int type) {
    const i32 id = _addscene(object(name, type), 0, 0, nullptr, nullptr, -1);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. The caller
    // removes the scene.
    EXPECT_GT(id, 0) << name;
    EXPECT_EQ(_controlscene(id, kSceneStart), 0);
    return id;
  }
};

std::vector<i32> read_samples(const std::string& path) {
  std::vector<u8> bytes = read_bytes(path);
  std::vector<i32> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

TEST_F(SceneSounds, SoundEntriesComeBackOutOfTheLoaders) {
  load("sound_seq.ovx", audio::Backend::kSequencer);
  for (const char* name : {"SND_PHRASE", "SND_PCM", "SND_ADPCM", "SND_SYS_ZV5SOUNDFONT2"}) {
    SCOPED_TRACE(name);
    auto* snd = object<SoundObj>(name, kSound);
    ASSERT_NE(snd, nullptr);
    const char* file = std::string(name) == "SND_PHRASE" ? "phrase.mid"
                       : std::string(name) == "SND_PCM"  ? "pcm.wav"
                       : std::string(name) == "SND_ADPCM" ? "adpcm.wav"
                                                          : "bank.sf2";
    std::vector<u8> expected = read_bytes(data_path(file));
    EXPECT_EQ(_getsoundtype(&snd->head), kSoundSequence);
    // ASSERT, because the comparison below reads this many bytes from the sound's data.
    ASSERT_EQ(_getsoundtimelength(&snd->head), i32(expected.size())) << "a sequencer sound's length is its size";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), snd->data.get())) << "the file's bytes as they stand";
  }
  audio::WavInfo info;
  std::string error;
  auto* adpcm = object<SoundObj>("SND_ADPCM", kSound);
  ASSERT_TRUE(audio::wav_parse({adpcm->data.get(), size_t(_getsoundtimelength(&adpcm->head))}, &info, &error)) << error;
  EXPECT_EQ(info.format, audio::kWavImaAdpcm);
  EXPECT_EQ(info.sample_count, 4000u);
  const audio::SoundFontBank& bank = audio::sequencer_soundfont();
  EXPECT_TRUE(bank.loaded()) << "the context loads the system bank by its name";
  EXPECT_EQ(bank.name, "ZV5 test bank");
}

TEST_F(SceneSounds, ASampleListPlaysThroughTheMixerAsTheModelSaysAtTheSoundLevel) {
  load("sound_mixer.ovx", audio::Backend::kMixer);
  auto* snd = object<SoundObj>("SND_TONES", kSound);
  ASSERT_NE(snd, nullptr);
  EXPECT_EQ(_getsoundtype(&snd->head), kSoundSample);
  EXPECT_EQ(_getsoundtimelength(&snd->head), 230);
  for (int level : {10, 4}) {
    SCOPED_TRACE("sound level " + std::to_string(level));
    _setsoundvolume(level);
    const i32 id = start("SCN_TONES", kScene);
    pass();
    std::vector<i32> expected = read_samples(data_path("sound_mixer_level" + std::to_string(level) + ".out"));
    // Only whole chunks are pulled, so the model's file must hold a multiple of 716 values: 1500
    // would give 1432 and fail the size check.
    std::vector<i32> got = fill(int(expected.size() / kChunk));
    ASSERT_EQ(got.size(), expected.size());
    size_t first_wrong = got.size();
    for (size_t i = 0; i < got.size() && first_wrong == got.size(); ++i)
      if (got[i] != expected[i]) first_wrong = i;
    // The message is evaluated only on failure. On success first_wrong is one past the end and
    // must not be used as an index.
    EXPECT_EQ(first_wrong, got.size()) << "sample " << first_wrong << ": " << got[first_wrong] << " against the model's "
                                       << expected[first_wrong];
    // Removed and passed once more, so that the next level starts without this scene.
    EXPECT_EQ(_controlscene(id, kSceneRemove), 0);
    pass();
  }
}

TEST_F(SceneSounds, AMidiSoundStartsOnTheSequencerAndItsEndIsTheSoundScenesEvent) {
  load("sound_seq.ovx", audio::Backend::kSequencer);
  _setsoundvolume(10);
  const i32 id = _addscene(object("SCN_PHRASE", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  i32 root = 0;
  const i32 sound = _findscene(0, "SND_PHRASE", kSound, &root);
  ASSERT_GT(sound, 0);
  EXPECT_EQ(root, id);
  // Set on the sound's own scene, not the root, and before the start, so the end cannot come
  // unrecorded.
  ASSERT_EQ(_setsceneevent(sound, record_event, 0x5D), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  pass();
  // Two notes of a quarter each at 120 a minute and the release: well within 3 s.
  int loud_chunks = 0, event_chunk = -1;
  // Each round pulls one chunk and then runs a pass, so event_chunk is the last chunk pulled
  // before the event showed. It stays -1 if 90 chunks bring none.
  for (int chunk = 0; chunk < 90 && event_chunk < 0; ++chunk) {
    std::vector<i32> out = fill(1);
    loud_chunks += std::any_of(out.begin(), out.end(), [](i32 v) { return std::abs(v) > 100; });
    pass();
    if (!g_events.empty()) event_chunk = chunk;
  }
  EXPECT_GT(loud_chunks, 10) << "the phrase sounded";
  ASSERT_EQ(g_events.size(), 1u) << "the sound's end reached the scene";
  EXPECT_EQ(g_events[0].first, 0x5Du);
  EXPECT_GE(event_chunk, 14) << "not before half a second of notes";
  std::vector<i32> after = fill(3);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](i32 v) { return v == 0; })) << "silence once ended";
  pass();
  EXPECT_EQ(g_events.size(), 1u) << "one event per end";
}

TEST_F(SceneSounds, PcmAndAdpcmWavSoundsPlayAtTheirGain) {
  load("sound_seq.ovx", audio::Backend::kSequencer);
  _setsoundvolume(5);  // a top-level sound has volume percent 0: the gain is the level x 0.1
  for (const char* name : {"SND_PCM", "SND_ADPCM"}) {
    SCOPED_TRACE(name);
    const i32 id = start(name, kSound);
    pass();
    std::vector<i32> out = fill(6);
    i32 peak = 0;
    for (i32 v : out) peak = std::max(peak, std::abs(v));
    // A WAV plays as one note of velocity 64: its gain is the request's times 64 / 127.
    const double expected = 12000 * 0.5 * 64 / 127;
    // 12000 x 0.5 x 64 / 127 is about 3024, so a peak from about 2873 to 3174 passes.
    EXPECT_NEAR(peak, expected, expected * 0.05) << "the file's peak at half gain";
    // Removed before the next sound starts, so that its peak is measured alone.
    EXPECT_EQ(_controlscene(id, kSceneRemove), 0);
    pass();
  }
}

}  // namespace
}  // namespace scenetest
