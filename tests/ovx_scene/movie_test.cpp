// Movies in scenes on the software driver: each shown frame is read back from the screen and
// compared with an outside decoder's picture of the same frame (ffmpeg for MPEG-1 and FLIC, djpeg
// for motion JPEG); frames step at the movie's own rate, loop, report their end once, and a movie
// can be removed while the tasks "anim" and "render" play it.
#include <atomic>
#include <cmath>
#include <thread>

#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

constexpr int kMovie = 2;  // lookup type of movies
// What the decoder tests ask of an MPEG-1 picture against ffmpeg's; motion JPEG and FLIC come out
// of the same decoders as their references.
constexpr double kMinPsnr = 45.0;

struct Movie {
  std::string name;
  int fps, frames, width, height;
};

std::vector<Movie> read_movies() {
  std::vector<Movie> movies;
  std::ifstream in(data_path("movies.txt"));
  Movie m;
  while (in >> m.name >> m.fps >> m.frames >> m.width >> m.height) movies.push_back(m);
  return movies;
}

Movie movie_named(const std::string& name) {
  for (const Movie& m : read_movies())
    if (m.name == name) return m;
  ADD_FAILURE() << "no movie " << name << " in movies.txt";
  return {};
}

class MovieScenes : public Scenes, public ::testing::WithParamInterface<const char*> {
 protected:
  // One pass, then the wait for the task "render" to decode what the pass asked for, as the
  // flyback period would give it on the machine.
  void run_to(int n) {
    while (pass_ <= n) {
      // The frames asked for (a new movie's first, and each pass's next), decoded between passes as
      // the task "render" would.
      while (scene_prerender_step()) {
      }
      Scenes::run_to(pass_);
      while (scene_prerender_step()) {
      }
    }
  }

  // PSNR of the movie's area on the screen, its top left at (x, y), against frame `k` of the
  // reference decode.
  double psnr(const Movie& m, const std::vector<u8>& reference, int k, int x, int y, int screen = 0) {
    const size_t frame = size_t(m.width) * m.height * 3;
    if (reference.size() < frame * size_t(k + 1)) return 0;
    const u8* want = reference.data() + frame * size_t(k);
    double sum = 0;
    for (int row = 0; row < m.height; ++row) {
      for (int col = 0; col < m.width; ++col) {
        const u32 got = pixel(x + col, y + row, screen);
        const u8* w = want + (size_t(row) * m.width + size_t(col)) * 3;
        const int d[3] = {int(got >> 16 & 0xff) - w[0], int(got >> 8 & 0xff) - w[1], int(got & 0xff) - w[2]};
        for (int c : d) sum += double(c) * c;
      }
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(frame) / sum);
  }

  // The pass on which each of `frames` frames is shown, one after the other at the movie's rate.
  static std::vector<int> frame_passes(const Movie& m, int frames) {
    return step_passes(std::vector<int>(size_t(frames), 1000 / m.fps));
  }
};

TEST_P(MovieScenes, FramesStepAtTheMoviesRateShowTheDecodersPicturesAndEndOnce) {
  const Movie m = movie_named(GetParam());
  const std::vector<u8> reference = read_bytes(data_path(m.name + ".rgb"));
  ResObj* movie = object(GetParam(), kMovie);
  ASSERT_NE(movie, nullptr);
  constexpr int kX = 40, kY = 30;
  const i32 id = _addscene(movie, kX, kY, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, record_event, 77), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // Frame k is shown on passes[k]; frame N would be due on passes[N], where the movie ends.
  const std::vector<int> passes = frame_passes(m, m.frames + 1);
  int worst_frame = -1;
  double worst = 99;
  for (int p = 1; p < passes.back(); ++p) {
    run_to(p);
    int k = 0;
    while (k + 1 < m.frames && passes[size_t(k + 1)] <= p) ++k;
    const double q = psnr(m, reference, k, kX, kY);
    EXPECT_GE(q, kMinPsnr) << "pass " << p << " shows frame " << k;
    if (k > 0) { EXPECT_LT(psnr(m, reference, k - 1, kX, kY), q) << "pass " << p << " still shows frame " << k - 1; }
    if (q < worst) worst = q, worst_frame = k;
  }
  std::printf("%s: worst frame %d at %.2f dB\n", GetParam(), worst_frame, worst);
  EXPECT_TRUE(events_.calls.empty()) << "no event before the end";
  EXPECT_EQ(_getscenestate(id), 1);
  run_to(passes.back() + 20);
  ASSERT_EQ(events_.calls.size(), 1u) << "one event at the end";
  EXPECT_EQ(events_.calls[0], (std::pair<u32, int>{77, passes.back()}));
  EXPECT_EQ(_getscenestate(id), 2) << "stopped";
  EXPECT_GE(psnr(m, reference, m.frames - 1, kX, kY), kMinPsnr) << "the last frame stays";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1) << "the movie's item is gone";
}

TEST_P(MovieScenes, ARepeatCountPlaysItThatOftenWithAnEventAfterEachRun) {
  const Movie m = movie_named(GetParam());
  const std::vector<u8> reference = read_bytes(data_path(m.name + ".rgb"));
  constexpr int kX = 300, kY = 200;
  const i32 id = _addscene(object(GetParam(), kMovie), kX, kY, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneproperty(id, kPropRepeat, 2), 0);
  ASSERT_EQ(_setsceneevent(id, record_event, 5), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> passes = frame_passes(m, 2 * m.frames + 1);
  for (int p = 1; p < passes.back(); ++p) {
    run_to(p);
    int k = 0;
    while (k + 1 < 2 * m.frames && passes[size_t(k + 1)] <= p) ++k;
    EXPECT_GE(psnr(m, reference, k % m.frames, kX, kY), kMinPsnr) << "pass " << p << ", frame " << k;
  }
  run_to(passes.back() + 20);
  const std::vector<std::pair<u32, int>> want = {{5, passes[size_t(m.frames)]}, {5, passes.back()}};
  EXPECT_EQ(events_.calls, want);
  EXPECT_EQ(_getscenestate(id), 2);
}

INSTANTIATE_TEST_SUITE_P(Players, MovieScenes, ::testing::Values("MOV_MPEG", "MOV_MJPEG", "MOV_FLIC"),
                         [](const auto& info) { return std::string(info.param).substr(4); });

// A movie item of a scene object: placed at its item's offset, stopped with its parent (losing its
// picture), and freed with it.
TEST_F(MovieScenes, AMovieInsideASceneObjectStopsAndGoesWithIt) {
  const Movie m = movie_named("MOV_MPEG");
  const std::vector<u8> reference = read_bytes(data_path(m.name + ".rgb"));
  const i32 id = _addscene(object("SCN_MPEG", kScene), 10, 20, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  const i32 child = scene_child(id, 1);
  ASSERT_GT(child, id);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> passes = frame_passes(m, 4);
  run_to(passes[0]);
  EXPECT_GE(psnr(m, reference, 0, 210, 120), kMinPsnr) << "the movie at its item's offset from the scene";
  run_to(passes[3]);
  EXPECT_GE(psnr(m, reference, 3, 210, 120), kMinPsnr);
  ASSERT_EQ(_controlscene(id, kSceneStop), 0);
  EXPECT_EQ(_getscenestate(child), 2);
  run_to(pass_);
  EXPECT_EQ(pixel(250, 140), 0x202020u) << "a stopped movie loses its picture; the background shows";
  ASSERT_EQ(_controlscene(child, kSceneRemove), 0);
  EXPECT_EQ(_getscenestate(child), 2) << "a child removed under its live parent stays, ended";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1);
}

// A sequence sprite of two movies: the second starts on the pass the first ends, the first's picture
// goes, and the sprite's event comes when the second has ended.
TEST_F(MovieScenes, ASequencePlaysItsMoviesOneAfterTheOther) {
  const Movie first = movie_named("MOV_FLIC"), second = movie_named("MOV_MJPEG");
  const std::vector<u8> first_rgb = read_bytes(data_path(first.name + ".rgb"));
  const std::vector<u8> second_rgb = read_bytes(data_path(second.name + ".rgb"));
  constexpr int kX = 50, kY = 300;
  constexpr u32 kGrey = 0x202020;  // the background under the movies
  const i32 bg = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, 1);
  ASSERT_EQ(_controlscene(bg, kSceneStart), 0);
  const i32 id = _addscene(object("MOVIE_PAIR", kSprite), kX, kY, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, record_event, 9), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> a = frame_passes(first, first.frames + 1);
  const int switch_pass = a.back();
  run_to(switch_pass - 1);
  EXPECT_GE(psnr(first, first_rgb, first.frames - 1, kX, kY), kMinPsnr) << "the first movie's last frame";
  EXPECT_EQ(pixel(kX + 100 + 5, kY + 5), kGrey) << "the second movie is not shown yet";
  // Frame k of the second movie comes k frames of its own after the switch.
  const std::vector<int> b = frame_passes(second, second.frames + 1);
  for (int k = 0; k < second.frames; ++k) {
    run_to(switch_pass - 1 + b[size_t(k)]);
    EXPECT_GE(psnr(second, second_rgb, k, kX + 100, kY), kMinPsnr) << "frame " << k << " of the second movie";
    if (k == 0) { EXPECT_EQ(pixel(kX + 5, kY + 5), kGrey) << "the first movie's picture went when it ended"; }
  }
  EXPECT_TRUE(events_.calls.empty());
  run_to(switch_pass - 1 + b.back() + 10);
  EXPECT_EQ(events_.calls, (std::vector<std::pair<u32, int>>{{9, switch_pass - 1 + b.back()}}));
  EXPECT_EQ(_getscenestate(id), 2);
}

class MovieTwoScreens : public MovieScenes {
  int screens() const override { return 2; }
};

TEST_F(MovieTwoScreens, AMovieAboveScreenOneIsDecodedForAndShownOnScreenTwo) {
  for (const char* name : {"MOV_MPEG", "MOV_MJPEG", "MOV_FLIC"}) {
    const Movie m = movie_named(name);
    const std::vector<u8> reference = read_bytes(data_path(m.name + ".rgb"));
    const i32 id = _addscene(object(name, kMovie), 50, -200, nullptr, nullptr, 10);
    ASSERT_GT(id, 0);
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    run_to(pass_);
    EXPECT_GE(psnr(m, reference, 0, 50, 480 - 200, 1), kMinPsnr) << name << " on screen 2";
    EXPECT_EQ(pixel(60, 10, 0), 0u) << name << " not on screen 1";
    ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  }
  EXPECT_EQ(scenes_in_use(), 0);
}

// The game's task adds, rewinds, stops and removes movies while "anim" plays them on the flybacks
// and "render" decodes their frames.
TEST_F(SceneTest, MoviesAreRemovedWhilePlaying) {
  ASSERT_EQ(scene_start_anim(), 0);
  ASSERT_EQ(scene_start_render(), 0);
  Flybacks flybacks;
  ResObj* movies[] = {object("MOV_MPEG", kMovie), object("MOV_MJPEG", kMovie), object("MOV_FLIC", kMovie),
                      object("SCN_MPEG", kScene)};
  const u32 passes_before = scene_pass_count();
  for (int round = 0; round < 12; ++round) {
    i32 ids[4];
    for (int i = 0; i < 4; ++i) {
      ids[i] = _addscene(movies[i], 20 * i, 10 * round, nullptr, nullptr, 100 + i);
      ASSERT_GT(ids[i], 0);
      _setsceneproperty(ids[i], kPropRepeat, -1);
      _setsceneproperty(ids[i], kPropFrameRate, 60);
      _controlscene(ids[i], kSceneStart);
    }
    const u32 seen = scene_pass_count();
    while (scene_pass_count() < seen + 2 + u32(round % 4)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _controlscene(ids[round % 4], kSceneRewind);
    _controlscene(ids[(round + 1) % 4], kSceneStop);
    for (i32 id : ids) _controlscene(id, kSceneRemove);
  }
  while (scene_pass_count() < passes_before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1);
}

}  // namespace
}  // namespace scenetest
