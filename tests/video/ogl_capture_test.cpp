// AVI capture through screen 1's popup menu, headless: what the screens presented and what the
// mixer's callback delivered come back out of ffmpeg; the menu's rules; failures reported.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <mutex>

#include "avi_test_tools.h"
#include "ogl_fixture.h"
#include "platform/host_port.h"
#include "platform/hostsnd.h"
#include "video/gl/ogl_capture.h"

namespace {

using namespace videotest;
namespace ogl = video::ogl;

// The mixer stand-in: a ramp, with values beyond 16 bits now and then.
std::atomic<int> g_next_sample{0};
int fill(i32* buffer, int count, int) {
  for (int i = 0; i < count; ++i) {
    int n = g_next_sample++;
    buffer[i] = n % 500 == 7 ? 40000 : n % 500 == 9 ? -40000 : (n * 13) % 20000 - 10000;
  }
  return 0;
}
// The mixer stand-in whose pull waits, as the real one may for the sound lock, until the test
// opens the gate.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = true, g_in_pull = false;
int gated_fill(i32* buffer, int count, int silent_limit) {
  {
    std::unique_lock lock(g_gate_mutex);
    g_in_pull = true;
    g_gate_cv.notify_all();
    g_gate_cv.wait(lock, [] { return g_gate_open; });
  }
  return fill(buffer, count, silent_limit);
}
i16 expected_sample(int n) { return i16(n % 500 == 7 ? 32767 : n % 500 == 9 ? -32768 : (n * 13) % 20000 - 10000); }

// The clock the recording is paced by, when a test drives the frame timer's ticks by hand: each
// tick comes one movie frame (a thirtieth of a second) after the one before, and the recording
// stops at its last tick.
std::atomic<i64> g_clock_ns{0};
std::chrono::steady_clock::time_point test_clock() {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_clock_ns.load()));
}
constexpr i64 kMovieFrameNs = 1'000'000'000 / 30 + 1;

class Capture : public OpenGlTest {
 protected:
  void SetUp() override {
    OpenGlTest::SetUp();
    // The kernel's handlers on every tick; the test's clock makes each tick a movie frame.
    ovx::setting_define("Video.Fps", 60);
    video::ScreenWindowService service;
    service.set_menu = [this](int screen, video::WindowMenu menu) {
      std::lock_guard lock(mutex_);
      menus_[screen] = std::move(menu);
    };
    service.message = [this](const std::string& caption, const std::string& text) {
      std::lock_guard lock(mutex_);
      messages_.push_back(caption + ": " + text);
    };
    service.choose_movie_file = [this](std::string* path) {
      *path = movie_;
      return true;
    };
    service.choose_video_format = [this](video::VideoFormatChoice* choice) {
      *choice = format_;
      ++format_asked_;
      return true;
    };
    video::set_screen_window_service(service);
    movie_ = (dir_ / "movie.avi").string();
    g_next_sample = 0;
    g_clock_ns = 1'000'000'000;
    ogl::capture_set_clock(test_clock);
    static platform::HostPort port;
    port.sound_fill = fill;
    platform::set_host_port(&port);
  }
  void TearDown() override {
    ogl::capture_stop();
    ogl::capture_set_clock(nullptr);
    platform::set_host_port(nullptr);
    platform::hostsnd_pause(0);
    video::set_screen_window_service({});
    OpenGlTest::TearDown();
  }

  video::WindowMenu& menu() { return menus_[0]; }
  const video::MenuEntry* entry(int id) {
    entries_ = menu().entries();
    for (const video::MenuEntry& e : entries_)
      if (e.id == id) return &e;
    return nullptr;
  }

  // Frame f: each screen filled with its own colour, presented, one tick of the timer.
  static u32 colour(int screen, int f) { return screen == 0 ? 0x102030u + u32(f) * 0x050301u : 0xc0a080u - u32(f) * 0x010203u; }
  void frames(int count, int screens) {
    for (int f = 0; f < count; ++f) {
      for (int n = 0; n < screens; ++n) {
        Rect all{0, 0, 640, 480};
        ovx::_fillrectangleDC(screen(n), &all, colour(n, f));
        Rect mark{n * 100, 10, n * 100 + 20, 30};  // tells top from bottom and right way up
        ovx::_fillrectangleDC(screen(n), &mark, 0xffffff);
        ovx::_flipDC(screen(n));
      }
      ogl::ogl_finish();
      // The recording's first tick comes as it starts, each later one a movie frame after it.
      if (ticked_) g_clock_ns += kMovieFrameNs;
      ticked_ = true;
      ogl::ogl_tick(0);
    }
  }
  bool ticked_ = false;

  std::mutex mutex_;
  video::WindowMenu menus_[2];
  std::vector<video::MenuEntry> entries_;
  std::vector<std::string> messages_;
  std::string movie_;
  video::VideoFormatChoice format_;
  int format_asked_ = 0;
};

TEST_F(Capture, BothScreensAndTheSoundComeBackOutOfFfmpeg) {
  open_gl(2);
  ASSERT_TRUE(menu().command);
  menu().command(ogl::kMenuTopCapture);
  EXPECT_TRUE(entry(ogl::kMenuTopCapture)->checked);
  EXPECT_TRUE(entry(ogl::kMenuBottomCapture)->checked);
  menu().command(ogl::kMenuWriteAvi);
  ASSERT_TRUE(ogl::capture_running()) << (messages_.empty() ? "" : messages_[0]);
  EXPECT_EQ(format_asked_, 1) << "the first recording asks for the format";
  EXPECT_EQ(entry(ogl::kMenuWriteAvi)->text, "Stop writing AVI");
  EXPECT_FALSE(entry(video::kMenuResize200)->enabled) << "no resizing while recording";
  EXPECT_EQ(platform::hostsnd_paused(), 1) << "the sound goes into the file, not to the speakers";
  frames(8, 2);
  menu().command(ogl::kMenuWriteAvi);
  ASSERT_FALSE(ogl::capture_running());
  EXPECT_EQ(platform::hostsnd_paused(), 0);
  EXPECT_TRUE(messages_.empty()) << messages_[0];

  avitest::Probe p = avitest::probe(movie_);
  EXPECT_EQ(p.video_codec, "rawvideo");
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 960) << "top screen above bottom screen";
  EXPECT_EQ(p.frame_rate, "30/1");
  EXPECT_EQ(p.video_frames, 8);
  EXPECT_EQ(p.sample_rate, 21480);
  std::string log;
  auto pictures = avitest::decode_video(movie_, 640, 960, &log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(pictures.size(), 8u);
  for (int f = 0; f < 8; ++f) {
    auto px = [&](int x, int y) {
      const u8* p = &pictures[size_t(f)][(size_t(y) * 640 + x) * 3];
      return u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(px(300, 200), colour(1, f)) << "frame " << f << ": the top screen on top";
    EXPECT_EQ(px(300, 700), colour(0, f)) << "frame " << f << ": the bottom screen below";
    EXPECT_EQ(px(105, 15), 0xffffffu) << "frame " << f << ": the top screen's mark";
    EXPECT_EQ(px(5, 495), 0xffffffu) << "frame " << f << ": the bottom screen's mark";
    EXPECT_EQ(px(5, 15), colour(1, f));
  }
  std::vector<i16> sound = avitest::decode_audio(movie_);
  ASSERT_EQ(sound.size(), 8u * 716);
  int wrong = 0;
  for (size_t i = 0; i < sound.size(); ++i) wrong += sound[i] != expected_sample(int(i));
  EXPECT_EQ(wrong, 0) << "the samples the callback delivered, clamped to 16 bits";
}

TEST_F(Capture, MotionJpegOfOneScreenAtFortyDecibels) {
  open_gl(1);
  EXPECT_EQ(entry(ogl::kMenuTopCapture), nullptr) << "the capture selection needs two screens";
  format_ = {1, 95};
  menu().command(ogl::kMenuVideoFormat);
  menu().command(ogl::kMenuAudioEnabled);
  menu().command(ogl::kMenuWriteAvi);
  ASSERT_TRUE(ogl::capture_running());
  EXPECT_EQ(format_asked_, 1) << "chosen before: not asked again";
  EXPECT_EQ(platform::hostsnd_paused(), 0) << "without sound capture the speakers keep playing";
  frames(5, 1);
  ogl::capture_stop();
  avitest::Probe p = avitest::probe(movie_);
  EXPECT_EQ(p.video_codec, "mjpeg");
  EXPECT_EQ(p.audio_codec, "");
  EXPECT_EQ(p.height, 480);
  EXPECT_EQ(p.video_frames, 5);
  std::string log;
  auto pictures = avitest::decode_video(movie_, 640, 480, &log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(pictures.size(), 5u);
  for (int f = 0; f < 5; ++f) {
    std::vector<u8> want(640 * 480 * 3);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        u32 c = x < 20 && y >= 10 && y < 30 ? 0xffffff : colour(0, f);
        u8* w = &want[(size_t(y) * 640 + x) * 3];
        w[0] = u8(c), w[1] = u8(c >> 8), w[2] = u8(c >> 16);
      }
    EXPECT_GE(avitest::psnr(pictures[size_t(f)], want), 40.0) << "frame " << f;
  }
}

TEST_F(Capture, TheSelectionNeverLeavesBothScreensOff) {
  open_gl(2);
  EXPECT_FALSE(entry(ogl::kMenuTopCapture)->checked);
  menu().command(ogl::kMenuBottomCapture);
  EXPECT_TRUE(entry(ogl::kMenuBottomCapture)->checked) << "bottom stays on while top is off";
  menu().command(ogl::kMenuTopCapture);
  menu().command(ogl::kMenuBottomCapture);
  EXPECT_FALSE(entry(ogl::kMenuBottomCapture)->checked);
  menu().command(ogl::kMenuTopCapture);
  EXPECT_TRUE(entry(ogl::kMenuTopCapture)->checked) << "top stays on while bottom is off";
  EXPECT_FALSE(entry(ogl::kMenuAudioFormat)->enabled);
  menu().command(ogl::kMenuWriteAvi);
  frames(2, 2);
  ogl::capture_stop();
  avitest::Probe p = avitest::probe(movie_);
  EXPECT_EQ(p.height, 480) << "the top screen alone";
  std::string log;
  auto pictures = avitest::decode_video(movie_, 640, 480, &log);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1][(200 * 640 + 300) * 3 + 2], u8(colour(1, 1) >> 16));
}

TEST_F(Capture, ADiskThatFillsUpStopsTheRecordingWithAMessageAndKeepsTheFile) {
  open_gl(1);
  menu().command(ogl::kMenuAudioEnabled);
  menu().command(ogl::kMenuWriteAvi);
  ASSERT_TRUE(ogl::capture_running());
  // Files of this process may grow to 2.5 MB: the third picture of 900 KB no longer fits.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 2500 * 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  for (int f = 0; f < 40 && ogl::capture_running(); ++f) {
    frames(1, 1);
    gos::gos_sleepms(5);
  }
  bool stopped = !ogl::capture_running();
  ogl::capture_stop();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(stopped) << "the recording ends by itself";
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Error writing AVI file"), std::string::npos) << messages_[0];
  avitest::Probe p = avitest::probe(movie_);
  EXPECT_EQ(p.video_frames, 2) << "the frames that fitted";
  std::string log;
  auto pictures = avitest::decode_video(movie_, 640, 480, &log);
  EXPECT_EQ(log, "") << "the file reads to its last whole frame";
  EXPECT_EQ(pictures.size(), 2u);
}

// A tick of the frame timer pulls the mixer's sound into the movie, and the pull may wait for the
// sound lock: meanwhile the screens go on presenting (their pictures still taken for the movie).
TEST_F(Capture, PresentsGoOnWhileATickWaitsForTheSound) {
  open_gl(1);
  menu().command(ogl::kMenuWriteAvi);
  ASSERT_TRUE(ogl::capture_running());
  frames(1, 1);
  static platform::HostPort gated;
  gated.sound_fill = gated_fill;
  platform::set_host_port(&gated);
  {
    std::lock_guard lock(g_gate_mutex);
    g_gate_open = g_in_pull = false;
  }
  g_clock_ns += kMovieFrameNs;
  std::thread tick([] { ogl::ogl_tick(0); });
  {
    std::unique_lock lock(g_gate_mutex);
    g_gate_cv.wait(lock, [] { return g_in_pull; });
  }
  // A present stuck behind the pull would never end: after half a minute the gate opens anyway.
  bool presented = false, waited = false;
  std::thread patience([&] {
    std::unique_lock lock(g_gate_mutex);
    waited = !g_gate_cv.wait_for(lock, std::chrono::seconds(30), [&] { return presented; });
    g_gate_open = true;
    g_gate_cv.notify_all();
  });
  Rect all{0, 0, 640, 480};
  ovx::_fillrectangleDC(screen(0), &all, 0x405060);
  ovx::_flipDC(screen(0));
  ogl::ogl_finish();
  {
    std::lock_guard lock(g_gate_mutex);
    presented = true;
  }
  g_gate_cv.notify_all();
  patience.join();
  tick.join();
  EXPECT_FALSE(waited) << "the present waited for the tick's pull of the sound";
  menu().command(ogl::kMenuWriteAvi);
  EXPECT_FALSE(ogl::capture_running());
  EXPECT_TRUE(messages_.empty()) << messages_[0];
}

// The movie lasts as long as the recording did, and holds the mixer's sound at its own rate: the
// frame timer ticks every 16 ms whatever "Video.Fps" is, and the movie is written at 30 frames a
// second with 716 samples each, so that the game's sounds (pulled from the mixer as the movie is
// written) keep their speed.
class CaptureByTheClock : public Capture, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureByTheClock, ARecordingIsAsLongAsTheTimeItTookAndItsSoundKeepsItsSpeed) {
  const int fps = GetParam();
  constexpr int kSeconds = 4;
  ogl::capture_set_clock(nullptr);  // the real clock, and the frame timer running
  ovx::setting_define("Video.Fps", fps);
  frontend::set_command_line("game.ini OPENGL 1");
  ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
  ASSERT_NE(screen(), nullptr);
  ASSERT_TRUE(menu().command);
  const int pulled_before = g_next_sample.load();
  using Clock = std::chrono::steady_clock;
  const auto asked = Clock::now();
  menu().command(ogl::kMenuWriteAvi);
  const auto began = Clock::now();
  ASSERT_TRUE(ogl::capture_running()) << (messages_.empty() ? "" : messages_[0]);
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto ending = Clock::now();
  menu().command(ogl::kMenuWriteAvi);
  const auto ended = Clock::now();
  const int pulled = g_next_sample.load() - pulled_before;
  ASSERT_FALSE(ogl::capture_running());

  // The recording runs from some instant within the start command to some instant within the stop
  // command, which on a loaded machine take a while of their own: what it holds lies between the
  // time between the two commands and the time from the first one's call to the second one's end.
  const double shortest = std::chrono::duration<double>(ending - began).count();
  const double longest = std::chrono::duration<double>(ended - asked).count();
  auto lasts_as_recorded = [&](double seconds, double tolerance, const char* what) {
    EXPECT_GE(seconds, shortest - tolerance) << what << ": " << seconds << " s, recorded " << shortest << "-" << longest;
    EXPECT_LE(seconds, longest + tolerance) << what << ": " << seconds << " s, recorded " << shortest << "-" << longest;
  };
  avitest::Probe p = avitest::probe(movie_);
  EXPECT_EQ(p.frame_rate, "30/1");
  lasts_as_recorded(p.video_frames / 30.0, 0.075, "the movie's length");
  const std::vector<i16> sound = avitest::decode_audio(movie_);
  lasts_as_recorded(double(sound.size()) / 21480, 0.02 * longest, "the samples in the movie");
  lasts_as_recorded(double(pulled) / 21480, 0.02 * longest, "the mixer's sound, taken at its own rate");
  EXPECT_TRUE(messages_.empty()) << messages_[0];
}

INSTANTIATE_TEST_SUITE_P(VideoFps, CaptureByTheClock, ::testing::Values(30, 60),
                         [](const ::testing::TestParamInfo<int>& info) { return "Fps" + std::to_string(info.param); });

// With neither the picture nor the sound to record there is nothing to write: no recording starts
// and nothing is said.
TEST_F(Capture, WithVideoAndSoundOffNothingRecordsAndNothingIsShown) {
  open_gl(1);
  menu().command(ogl::kMenuVideoEnabled);
  menu().command(ogl::kMenuAudioEnabled);
  menu().command(ogl::kMenuWriteAvi);
  frames(3, 1);
  menu().command(ogl::kMenuWriteAvi);
  EXPECT_TRUE(messages_.empty()) << messages_[0];
  EXPECT_EQ(platform::hostsnd_paused(), 0);
  EXPECT_EQ(entry(ogl::kMenuWriteAvi)->text, "Write AVI");
}

TEST_F(Capture, AnUnwritableFolderIsToldAndNothingRecords) {
  open_gl(1);
  movie_ = (dir_ / "missing" / "movie.avi").string();
  menu().command(ogl::kMenuWriteAvi);
  EXPECT_FALSE(ogl::capture_running());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("missing/movie.avi"), std::string::npos) << messages_[0];
  EXPECT_EQ(entry(ogl::kMenuWriteAvi)->text, "Write AVI");
  EXPECT_EQ(platform::hostsnd_paused(), 0);
}

}  // namespace
