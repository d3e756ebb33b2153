/*
 * Checks the host sound output by standing in for the mixer: a fill function is installed in the
 * host port, and the tests look at the samples hostsnd_pull delivers or at how the sound task
 * calls the fill. Volume, mute, pause and the host port are global state that carries over from
 * test to test, so each test that installs a fill takes it out again at its end.
 */
#include "platform/hostsnd.h"

#include <gtest/gtest.h>

#include "machine_folder.h"
#include "platform/host_port.h"
#include "wait.h"

namespace {

using namespace platform;

// The fill is a plain function pointer, so its lambda cannot capture; the level reaches it through
// this global.
i32 g_level = 0;

// The mixer's pull as the machine's host port hands it over; null: none.
void use_fill(int (*fill)(i32* buffer, int count, int silent_limit)) {
  // Static because the port is handed over by address and is used by pulls long after this
  // function has returned.
  static HostPort port;
  port.sound_fill = fill;
  set_host_port(fill ? &port : nullptr);
}

TEST(HostSound, SamplesAreClampedToSixteenBits) {
  hostsnd_set_volume(10);
  const struct {
    i32 in;
    i16 out;
  } cases[] = {{40000, 32767}, {32768, 32767}, {32767, 32767}, {-40000, -32768}, {-32769, -32768}, {1234, 1234}};
  // First and last sample are both checked, so the clamp must cover the whole chunk.
  for (const auto& c : cases) {
    g_level = c.in;
    use_fill([](i32* buffer, int count, int) {
      for (int i = 0; i < count; ++i) buffer[i] = g_level;
      return 0;
    });
    i16 out[kHostSoundChunk];
    hostsnd_pull(out, kHostSoundChunk);
    EXPECT_EQ(out[0], c.out) << c.in;
    EXPECT_EQ(out[kHostSoundChunk - 1], c.out) << c.in;
  }
  use_fill(nullptr);
  i16 out[4] = {1, 1, 1, 1};
  hostsnd_pull(out, 4);
  EXPECT_EQ(out[3], 0) << "without a mixer the output is silence";
}

TEST(HostSound, PauseAndVolume) {
  EXPECT_EQ(hostsnd_pause(1), 1);
  EXPECT_EQ(hostsnd_pause(1), 1);
  EXPECT_EQ(hostsnd_pause(0), 1);
  EXPECT_EQ(hostsnd_paused(), 0) << "pausing twice and resuming once plays";
  EXPECT_EQ(hostsnd_set_volume(5), 0);
  // Step 10 is 0 and step 5 is -5000.
  EXPECT_EQ(hostsnd_attenuation(), -5000);
  EXPECT_EQ(hostsnd_set_volume(11), 0);
  EXPECT_EQ(hostsnd_attenuation(), -5000) << "above 10 is ignored";
  // 0x10A has the low byte 0x0A, which is 10 and so in range, though the whole number is above 10.
  EXPECT_EQ(hostsnd_set_volume(0x10A), 0) << "only the low 8 bits count";
  EXPECT_EQ(hostsnd_attenuation(), 0);
  hostsnd_mute(1);
  EXPECT_EQ(hostsnd_attenuation(), -10000);
  g_level = 20000;
  use_fill([](i32* buffer, int count, int) {
    for (int i = 0; i < count; ++i) buffer[i] = g_level;
    return 0;
  });
  i16 out[8];
  hostsnd_pull(out, 8);
  EXPECT_EQ(out[0], 0) << "muted";
  hostsnd_set_volume(10);
  use_fill(nullptr);
}

TEST(HostSound, TheSoundTaskPullsTheMixer) {
  static std::atomic<int> pulls{0};
  use_fill([](i32*, int count, int silent_limit) {
    EXPECT_EQ(count, kHostSoundChunk);
    EXPECT_EQ(silent_limit, 2);
    ++pulls;
    return 0;
  });
  gos::gos_pid pid = gos::gos_create(sound, "sound");
  ASSERT_NE(pid, -1);
  gos::gos_resume(pid);
  EXPECT_TRUE(wait_until([] { return pulls >= 3; }));
  // A chunk counts as played once its pull has returned.
  EXPECT_TRUE(wait_until([] { return hostsnd_samples_played() >= 3u * kHostSoundChunk; }));
  // The task has to end before the fill is removed, since it may be in the middle of a pull.
  gos::gos_kill_all();
  use_fill(nullptr);
}

}  // namespace

// The audio libraries keep a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libasound\n"; }
