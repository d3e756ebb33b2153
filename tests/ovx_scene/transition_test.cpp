// Transitions on both drivers: the grey full-screen picture BG over the black background leaves
// the screen, and probes of the presented frames tell what of it is erased and what is kept on the
// first frame, half-way and at the end; the event arrives once when the picture is gone, and
// command 7 brings it back ready to run again.
#include <cmath>
#include <tuple>

#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

constexpr i32 kDuration = 500;
constexpr u32 kEventValue = 77;

std::vector<int>* g_event_passes = nullptr;
int g_pass_now = 0;
u32 on_event(u32 value, u32, u32, u32) {
  if (value == kEventValue) g_event_passes->push_back(g_pass_now);
  return 0;
}

struct Pt {
  int x, y;
};

struct Case {
  const char* name;
  i32 kind, variant;
  bool opengl_only;
  std::vector<Pt> first_kept, first_erased;
  std::vector<Pt> mid_kept, mid_erased;
  double mid_erased_min = 0, mid_erased_max = 1;  // share of a coarse grid erased half-way
};

const Case kCases[] = {
    {"SlideRight", kTransitionSlide, 2, false, {{100, 240}}, {{3, 240}}, {{400, 240}}, {{200, 240}}},
    {"SlideUp", kTransitionSlide, 0, false, {{320, 400}}, {{320, 477}}, {{320, 100}}, {{320, 400}}},
    {"SlideDownLeft", kTransitionSlide, 5, false, {{320, 240}}, {}, {{100, 400}}, {{600, 100}, {100, 100}}},
    {"WipeFromBottom", kTransitionWipe, 0, false, {{320, 400}}, {{320, 477}}, {{320, 100}}, {{320, 400}}},
    {"WipeFromLeft", kTransitionWipe, 2, false, {{100, 240}}, {{3, 240}}, {{500, 240}}, {{100, 240}}},
    {"WipeFromTop", kTransitionWipe, 4, false, {{320, 100}}, {{320, 3}}, {{320, 400}}, {{320, 100}}},
    {"WipeFromRight", kTransitionWipe, 6, false, {{500, 240}}, {{636, 240}}, {{100, 240}}, {{500, 240}}},
    {"WipeFromTopLeft", kTransitionWipe, 3, false, {{320, 240}}, {{4, 4}}, {{620, 460}, {500, 300}},
     {{10, 10}, {200, 150}}},
    {"WipeFromBottomRight", kTransitionWipe, 7, false, {{320, 240}}, {{635, 475}}, {{10, 10}, {140, 180}},
     {{630, 470}, {440, 330}}},
    {"Fade", kTransitionFade, 0, false, {{320, 240}}, {}, {}, {}},
    {"IrisOpening", kTransitionIris, 0, false, {{450, 240}, {10, 10}}, {{320, 240}}, {{12, 12}, {628, 468}},
     {{320, 240}, {400, 260}}},
    {"IrisClosing", kTransitionIris, 1, false, {{320, 240}}, {}, {{320, 240}, {350, 250}}, {{12, 12}, {628, 468}}},
    {"ShrinkAboutTheCentre", kTransitionShrink, 0, false, {{320, 240}}, {}, {{320, 240}}, {{10, 240}, {320, 10}}},
    {"ShrinkToTopLeft", kTransitionShrink, 1, false, {{100, 100}}, {}, {{100, 100}}, {{600, 400}, {400, 300}}},
    {"DoorsFromTheCentreLine", kTransitionDoors, 0, true, {{10, 240}, {630, 240}}, {}, {{10, 240}, {630, 240}},
     {{320, 240}, {220, 240}, {420, 100}}},
    {"FanFromTheTopCentre", kTransitionDoors, 1, true, {{10, 240}, {630, 240}}, {}, {{12, 12}, {628, 12}},
     {{320, 400}, {12, 430}, {628, 430}}},
    {"Cells", kTransitionCells, 100, false, {}, {}, {}, {}, 0.3, 0.7},
};

enum class Look { kErased, kKept, kMixed };

class Transitions : public SceneTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  bool opengl() const override { return std::get<0>(GetParam()); }
  const Case& effect() const { return kCases[std::get<1>(GetParam())]; }

  void SetUp() override {
    SceneTest::SetUp();
    g_event_passes = &events_;
  }
  void TearDown() override {
    SceneTest::TearDown();
    g_event_passes = nullptr;
  }

  void pass() {
    g_pass_now = pass_;
    run_to(pass_);
  }

  std::vector<u32> frame() {
    if (opengl()) video::ogl::ogl_finish();
    return video::last_frame(0).pixels;
  }

  // The grey picture over black, judged on a 9 x 9 block: kept when nearly all of it is grey,
  // erased when nearly all of it is black. Blocks are used so that a step's rounding or the
  // rasteriser's edge rule does not move a probe.
  static Look look(const std::vector<u32>& f, Pt p) {
    int grey = 0, black = 0, n = 0;
    for (int y = p.y - 4; y <= p.y + 4; ++y) {
      for (int x = p.x - 4; x <= p.x + 4; ++x) {
        if (x < 0 || y < 0 || x >= 640 || y >= 480) continue;
        const u32 red = (f[size_t(y) * 640 + size_t(x)] >> 16) & 0xff;
        ++n;
        grey += red >= 0x1c && red <= 0x24;
        black += red <= 0x03;
      }
    }
    return black * 10 >= n * 9 ? Look::kErased : grey * 10 >= n * 9 ? Look::kKept : Look::kMixed;
  }

  static double erased_share(const std::vector<u32>& f) {
    int erased = 0, n = 0;
    for (int y = 20; y < 480; y += 40)
      for (int x = 20; x < 640; x += 40) ++n, erased += ((f[size_t(y) * 640 + size_t(x)] >> 16) & 0xff) <= 0x03;
    return double(erased) / n;
  }

  void expect(const std::vector<Pt>& points, Look want, const char* when) {
    const std::vector<u32> f = frame();
    ASSERT_EQ(f.size(), size_t(640 * 480));
    for (Pt p : points)
      EXPECT_EQ(int(look(f, p)), int(want)) << when << ": (" << p.x << ", " << p.y << ") should be "
                                            << (want == Look::kErased ? "erased" : "kept");
  }

  // The whole picture, on a coarse grid.
  void expect_whole(Look want, const char* when) {
    std::vector<Pt> grid;
    for (int y = 20; y < 480; y += 110)
      for (int x = 20; x < 640; x += 150) grid.push_back({x, y});
    expect(grid, want, when);
  }

  // BG shown by a scene of its own over a black box (the display manager draws nothing where no
  // item is, and the software driver's frame keeps what was drawn last), started and drawn once.
  i32 show_picture() {
    black_ = _addscene(_createbox(640, 480, 0), 0, 0, nullptr, nullptr, 1);
    EXPECT_GT(black_, 0);
    EXPECT_EQ(_controlscene(black_, kSceneStart), 0);
    const i32 owner = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, 100);
    EXPECT_GT(owner, 0);
    EXPECT_EQ(_controlscene(owner, kSceneStart), 0);
    pass();
    return owner;
  }

  // Runs passes until the event has come (at most `limit`); the passes taken.
  int run_to_event(int limit) {
    const size_t before = events_.size();
    int n = 0;
    while (events_.size() == before && n < limit) pass(), ++n;
    return n;
  }

  int expected_ticks() const {
    const u32 period = _getflybackperiod();
    return int(std::lround(kDuration * 1000.0 / double(period ? period : 16666)));
  }

  std::vector<int> events_;
  i32 black_ = -1;
};

TEST_P(Transitions, FirstMiddleAndLastFrameThenTheEventAndAReset) {
  const Case& c = effect();
  show_picture();
  const i32 id = _addtransition(object<ImageObj>("BG", kImage), 0, 0, c.kind, c.variant, kDuration);
  if (c.opengl_only && !opengl()) {
    EXPECT_EQ(id, -1) << "the software driver draws no shaped quads: doors are refused";
    return;
  }
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, on_event, kEventValue), 0);
  EXPECT_EQ(transition_state(id), 4) << "ready";
  pass();
  expect_whole(Look::kKept, "ready, before the start");

  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  EXPECT_EQ(_controlscene(id, kSceneStartTransition), -1) << "already running";
  pass();
  expect(c.first_kept, Look::kKept, "first frame");
  expect(c.first_erased, Look::kErased, "first frame");
  const int total = expected_ticks();
  for (int i = 1; i < total / 2; ++i) pass();
  expect(c.mid_kept, Look::kKept, "half-way");
  expect(c.mid_erased, Look::kErased, "half-way");
  {
    const std::vector<u32> f = frame();
    const double share = erased_share(f);
    EXPECT_GE(share, c.mid_erased_min) << "half-way";
    EXPECT_LE(share, c.mid_erased_max) << "half-way";
    if (c.kind == kTransitionFade) {
      const u32 red = (f[240 * 640 + 320] >> 16) & 0xff;
      EXPECT_GE(red, 0x0cu) << "half-way through a fade the picture is half as bright";
      EXPECT_LE(red, 0x14u);
    }
  }
  EXPECT_TRUE(events_.empty()) << "no event before the end";
  const int rest = run_to_event(4 * total);
  ASSERT_EQ(events_.size(), 1u) << "the event comes when the picture has gone";
  const int ticks = total / 2 + rest;
  EXPECT_GE(ticks, total - 2) << "the effect lasts its duration";
  EXPECT_LE(ticks, total + 4);
  expect_whole(Look::kErased, "last frame");
  EXPECT_EQ(transition_state(id), 5) << "finished";
  EXPECT_EQ(scene_entry_item(id, 0), -1);
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(events_.size(), 1u) << "the event comes once";

  // Command 7: the picture comes back whole and the transition can run again.
  ASSERT_EQ(_controlscene(id, kSceneResetTransition), 0);
  EXPECT_EQ(transition_state(id), 4);
  EXPECT_EQ(_controlscene(id, kSceneResetTransition), 0) << "a ready transition is left as it is";
  pass();
  expect_whole(Look::kKept, "after the reset");
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  pass();
  expect(c.first_kept, Look::kKept, "first frame again");
  expect(c.first_erased, Look::kErased, "first frame again");
  // A reset while running starts from the whole picture again.
  ASSERT_EQ(_controlscene(id, kSceneResetTransition), 0);
  pass();
  expect_whole(Look::kKept, "reset while running");
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  const int again = run_to_event(4 * total);
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_GE(again, total - 2);
  EXPECT_LE(again, total + 4);
  expect_whole(Look::kErased, "last frame again");
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
  return std::string(std::get<0>(info.param) ? "OpenGl_" : "Software_") + kCases[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Effects, Transitions,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, int(std::size(kCases)))), case_name);

// ---- Spin, which only the OpenGL driver draws turned -------------------------------------------------

class Spin : public Transitions {};

TEST_P(Spin, TurnsOnceAndEndsTwoFramesAfterTheTurn) {
  show_picture();
  const i32 id = _addtransition(object<ImageObj>("BG", kImage), 0, 0, kTransitionSpin, 4, kDuration);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, on_event, kEventValue), 0);
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  const int total = expected_ticks();
  for (int i = 0; i < total / 4; ++i) pass();
  if (opengl()) {
    // A quarter turn about the screen's normal: the picture stands 480 wide and 640 high.
    expect({{320, 240}, {320, 10}}, Look::kKept, "a quarter turn");
    expect({{20, 240}, {620, 240}}, Look::kErased, "a quarter turn");
  } else {
    expect_whole(Look::kKept, "the software driver draws it upright");
  }
  for (int i = total / 4; i < total / 2; ++i) pass();
  expect({{320, 240}, {20, 240}}, Look::kKept, "half a turn covers the screen again");
  const int rest = run_to_event(4 * total);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_GE(total / 2 + rest, total) << "a whole turn, then the turn is marked done, then the end";
  EXPECT_LE(total / 2 + rest, total + 4);
  expect_whole(Look::kErased, "last frame");
}

const auto kDriverNames = [](const auto& info) { return std::string(std::get<0>(info.param) ? "OpenGl" : "Software"); };
INSTANTIATE_TEST_SUITE_P(Drivers, Spin, ::testing::Combine(::testing::Bool(), ::testing::Values(0)), kDriverNames);

// ---- Owners, refusals, stop and start ---------------------------------------------------------------------

class TransitionCalls : public Transitions {};

TEST_P(TransitionCalls, RefusesWhatItCannotTakeOver) {
  const i32 owner = show_picture();
  auto* bg = object<ImageObj>("BG", kImage);
  struct Refusal {
    const char* why;
    ImageObj* image;
    i32 x, y, kind, duration;
  } refusals[] = {
      {"no image", nullptr, 0, 0, kTransitionFade, 100},
      {"kind 0", bg, 0, 0, 0, 100},
      {"kind 9", bg, 0, 0, 9, 100},
      {"no duration", bg, 0, 0, kTransitionFade, 0},
      {"a negative duration", bg, 0, 0, kTransitionFade, -5},
      {"no item with its corner there", bg, 1, 0, kTransitionFade, 100},
      {"a picture nobody shows", object<ImageObj>("GREEN", kImage), 0, 0, kTransitionFade, 100},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(_addtransition(r.image, r.x, r.y, r.kind, 0, r.duration), -1) << r.why;
  EXPECT_EQ(_controlscene(owner, kSceneStartTransition), -1) << "a scene without a transition";
  EXPECT_EQ(_controlscene(owner, kSceneResetTransition), -1) << "a scene without a transition";
  const i32 id = _addtransition(bg, 0, 0, kTransitionFade, 0, 100);
  ASSERT_GT(id, 0);
  EXPECT_EQ(scene_child(owner, 0), id) << "the owner's entry leads to the new scene";
  EXPECT_EQ(scene_entry_item(owner, 0), -1);
  EXPECT_EQ(_addtransition(bg, 0, 0, kTransitionWipe, 0, 100), -1) << "its owner already has a transition";
}

TEST_P(TransitionCalls, StoppingTakesThePictureAndStartingBringsItBack) {
  const i32 owner = show_picture();
  const i32 id = _addtransition(object<ImageObj>("BG", kImage), 0, 0, kTransitionWipe, 2, kDuration);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  for (int i = 0; i < 5; ++i) pass();
  ASSERT_EQ(_controlscene(owner, kSceneStop), 0);
  EXPECT_EQ(transition_state(id), 5) << "stopped with its scene";
  pass();
  expect_whole(Look::kErased, "stopped");
  ASSERT_EQ(_controlscene(owner, kSceneStart), 0);
  EXPECT_EQ(transition_state(id), 4) << "ready again";
  pass();
  expect_whole(Look::kKept, "started again");
  ASSERT_EQ(_controlscene(owner, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 1) << "the transition scene goes with its owner; the black box stays";
  pass();
  expect_whole(Look::kErased, "removed");
}

TEST_P(TransitionCalls, APictureOfASceneObjectSlidesFromItsEntry) {
  const i32 owner = _addscene(object("SCN_OVERLAP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(owner, 0);
  ASSERT_EQ(_controlscene(owner, kSceneStart), 0);
  pass();
  const auto red_at = [&](int x, int y) { return (frame()[size_t(y) * 640 + size_t(x)] & 0xffffff) == 0xff0000; };
  ASSERT_TRUE(red_at(105, 105));
  const i32 id = _addtransition(object<ImageObj>("RED", kImage), 100, 100, kTransitionSlide, 6, kDuration);
  ASSERT_GT(id, 0);
  EXPECT_EQ(scene_entry_item(owner, 1), -1);
  EXPECT_EQ(scene_child(owner, 1), id);
  SceneView v{};
  ASSERT_TRUE(scene_view(id, &v));
  EXPECT_EQ(v.x, 100) << "placed at its entry's position in the scene object";
  EXPECT_EQ(v.y, 100);
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  for (int i = 0; i < 8; ++i) pass();
  EXPECT_TRUE(red_at(101, 105)) << "moving left, the part inside its old place stays";
  EXPECT_FALSE(red_at(99, 105)) << "nothing is drawn outside its old place";
  run_to_event(4 * expected_ticks());
  EXPECT_FALSE(red_at(105, 105));
  EXPECT_EQ(transition_state(id), 5);
}

// In SCN_OVERLAP RED (item priority 20) lies over BLUE (10) where they overlap, at (115, 115). A
// transition on RED keeps it there, ready, running and reset, whichever way the driver draws the
// effect.
TEST_P(TransitionCalls, APictureKeepsItsPlaceAmongItsNeighbours) {
  struct Effect {
    const char* name;
    i32 kind, variant;
  } effects[] = {{"slide down", kTransitionSlide, 4}, {"fade", kTransitionFade, 0}, {"wipe from the top left", kTransitionWipe, 3}};
  const auto mostly_red = [&] {
    const u32 c = frame()[115 * 640 + 115];
    return ((c >> 16) & 0xff) >= 0x80 && (c & 0xff) < 0x80;
  };
  for (const Effect& e : effects) {
    SCOPED_TRACE(e.name);
    const i32 owner = _addscene(object("SCN_OVERLAP", kScene), 0, 0, nullptr, nullptr, -1);
    ASSERT_GT(owner, 0);
    ASSERT_EQ(_controlscene(owner, kSceneStart), 0);
    pass();
    ASSERT_TRUE(mostly_red()) << "RED over BLUE before the transition";
    const i32 id = _addtransition(object<ImageObj>("RED", kImage), 100, 100, e.kind, e.variant, 1000);
    ASSERT_GT(id, 0);
    pass();
    EXPECT_TRUE(mostly_red()) << "ready";
    ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_TRUE(mostly_red()) << "running";
    ASSERT_EQ(_controlscene(id, kSceneResetTransition), 0);
    pass();
    EXPECT_TRUE(mostly_red()) << "reset";
    ASSERT_EQ(_controlscene(owner, kSceneRemove), 0);
  }
}

// A scene object of four pictures: BG at the bottom, BLUE (item priority 10) under RED (20) where
// they overlap at (115, 115), GREEN (30) over RED at (105, 105). The owner's priority moves its
// items and the picture in transition together, so a change of it while the effect runs changes no
// pixel: every frame is the frame the effect shows without the change.
TEST_P(TransitionCalls, APictureInTransitionKeepsItsPlaceWhenItsOwnersPriorityChanges) {
  struct Effect {
    const char* name;
    i32 kind, variant;
  } effects[] = {{"fade", kTransitionFade, 0}, {"slide down", kTransitionSlide, 4}, {"wipe from the left", kTransitionWipe, 2}};
  ResObj* layers = _createscene(4, 0, nullptr, 0);
  ASSERT_NE(layers, nullptr);
  const struct {
    const char* name;
    i32 x, y, priority;
  } entries[] = {{"BG", 0, 0, 0}, {"BLUE", 110, 110, 10}, {"RED", 100, 100, 20}, {"GREEN", 90, 90, 30}};
  for (i32 i = 0; i < 4; ++i)
    ASSERT_EQ(_setsceneentry(layers, i, object(entries[i].name, kImage), nullptr, entries[i].x, entries[i].y, -1, 0, 0,
                             entries[i].priority), 0);
  constexpr int kLeft = 80, kTop = 80, kSide = 60;  // the four pictures' corner of the screen
  using Window = std::vector<u32>;
  const auto window = [&] {
    const std::vector<u32> f = frame();
    Window w;
    for (int y = kTop; y < kTop + kSide; ++y)
      for (int x = kLeft; x < kLeft + kSide; ++x) w.push_back(f[size_t(y) * 640 + size_t(x)] & 0xffffff);
    return w;
  };
  const auto at = [&](const Window& w, int x, int y) { return w[size_t(y - kTop) * kSide + size_t(x - kLeft)]; };
  // The effect from ready to its event, the owner given `priority` on the third running pass (none
  // for -1): the corner as each pass left it.
  const auto run = [&](const Effect& e, i32 priority) {
    std::vector<Window> seen;
    const i32 owner = _addscene(layers, 0, 0, nullptr, nullptr, 50);
    EXPECT_GT(owner, 0);
    EXPECT_EQ(_controlscene(owner, kSceneStart), 0);
    pass();
    const i32 id = _addtransition(object<ImageObj>("RED", kImage), 100, 100, e.kind, e.variant, kDuration);
    EXPECT_GT(id, 0);
    if (id <= 0) return seen;
    EXPECT_EQ(_setsceneevent(id, on_event, kEventValue), 0);
    pass();
    seen.push_back(window());
    EXPECT_EQ(_controlscene(id, kSceneStartTransition), 0);
    const size_t before = events_.size();
    for (int i = 0; events_.size() == before && i < 4 * expected_ticks(); ++i) {
      if (i == 2 && priority >= 0) {
        EXPECT_EQ(_setsceneproperty(owner, kPropPriority, priority), 0);
      }
      pass();
      seen.push_back(window());
    }
    EXPECT_EQ(events_.size(), before + 1) << "the effect ends";
    EXPECT_EQ(_controlscene(owner, kSceneRemove), 0);
    pass();
    return seen;
  };
  for (const Effect& e : effects) {
    SCOPED_TRACE(e.name);
    const std::vector<Window> plain = run(e, -1);
    ASSERT_GT(plain.size(), 2u);
    ASSERT_EQ(at(plain[0], 115, 115), 0xff0000u) << "RED over BLUE, ready";
    ASSERT_EQ(at(plain[0], 105, 105), 0x00ff00u) << "GREEN over RED, ready";
    for (i32 priority : {5, 100}) {
      SCOPED_TRACE("priority " + std::to_string(priority));
      const std::vector<Window> moved = run(e, priority);
      ASSERT_EQ(moved.size(), plain.size()) << "the effect lasts as long";
      for (size_t n = 0; n < plain.size(); ++n) {
        if (moved[n] == plain[n]) continue;
        ADD_FAILURE() << "pass " << n << " after ready: the overlap with BLUE shows " << std::hex
                      << at(moved[n], 115, 115) << " for " << at(plain[n], 115, 115) << ", the overlap with GREEN "
                      << at(moved[n], 105, 105) << " for " << at(plain[n], 105, 105);
        break;
      }
    }
  }
  _destroyobject(layers);
}

// Two top-level pictures: RED at (100, 100) under BLUE at (110, 110) where they overlap at
// (115, 115). RED's scene, given a priority above BLUE's while its picture is in a fade or in an
// iris (drawn by a callback item of its own on the OpenGL driver), takes the picture with it: the
// overlap shows RED, as much of it as the effect has left, and what the effect has erased (the
// iris closes from RED's corners) stays erased.
TEST_P(TransitionCalls, ATopLevelPictureInTransitionMovesWithItsScenesPriority) {
  const struct {
    const char* name;
    i32 kind, variant;
    bool corner_erased;
  } effects[] = {{"fade", kTransitionFade, 0, false}, {"closing iris", kTransitionIris, 1, true}};
  for (const auto& e : effects) {
    SCOPED_TRACE(e.name);
    // Black under both: the software driver's frame keeps what no item draws over.
    const i32 black = _addscene(_createbox(640, 480, 0), 0, 0, nullptr, nullptr, 1);
    const i32 red = _addscene(object("RED", kImage), 100, 100, nullptr, nullptr, 50);
    const i32 blue = _addscene(object("BLUE", kImage), 110, 110, nullptr, nullptr, 200);
    ASSERT_GT(black, 0);
    ASSERT_GT(red, 0);
    ASSERT_GT(blue, 0);
    ASSERT_EQ(_controlscene(black, kSceneStart), 0);
    ASSERT_EQ(_controlscene(red, kSceneStart), 0);
    ASSERT_EQ(_controlscene(blue, kSceneStart), 0);
    pass();
    const i32 id = _addtransition(object<ImageObj>("RED", kImage), 100, 100, e.kind, e.variant, kDuration);
    ASSERT_GT(id, 0);
    ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
    for (int i = 0; i < expected_ticks() / 4; ++i) pass();
    EXPECT_EQ(frame()[115 * 640 + 115] & 0xffffff, 0x0000ffu) << "BLUE over RED";
    ASSERT_EQ(_setsceneproperty(red, kPropPriority, 300), 0);
    pass();
    const u32 overlap = frame()[115 * 640 + 115], corner = frame()[100 * 640 + 100];
    EXPECT_GT((overlap >> 16) & 0xff, 0x80u) << "RED over BLUE: " << std::hex << overlap;
    EXPECT_LT(overlap & 0xff, 0x80u) << "RED over BLUE: " << std::hex << overlap;
    EXPECT_EQ(((corner >> 16) & 0xff) < 0x80, e.corner_erased) << "RED's corner: " << std::hex << corner;
    EXPECT_EQ(_controlscene(red, kSceneRemove), 0);
    EXPECT_EQ(_controlscene(blue, kSceneRemove), 0);
    EXPECT_EQ(_controlscene(black, kSceneRemove), 0);
    pass();
  }
}

// ---- The top screen -------------------------------------------------------------------------------------

class TopScreen : public Transitions {
 protected:
  int screens() const override { return 2; }
};

TEST_P(TopScreen, APictureOnTheTopScreenLeavesThere) {
  const i32 black = _addscene(_createbox(640, 480, 0), 0, -480, nullptr, nullptr, 1);
  ASSERT_GT(black, 0);
  ASSERT_EQ(_controlscene(black, kSceneStart), 0);
  const i32 owner = _addscene(object("BG", kImage), 0, -480, nullptr, nullptr, 100);
  ASSERT_GT(owner, 0);
  ASSERT_EQ(_controlscene(owner, kSceneStart), 0);
  const i32 id = _addtransition(object<ImageObj>("BG", kImage), 0, -480, kTransitionIris, 1, kDuration);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, on_event, kEventValue), 0);
  ASSERT_EQ(_controlscene(id, kSceneStartTransition), 0);
  const int total = expected_ticks();
  for (int i = 0; i < total / 2; ++i) pass();
  if (opengl()) video::ogl::ogl_finish();
  const std::vector<u32> top = video::last_frame(1).pixels;
  ASSERT_EQ(top.size(), size_t(640 * 480));
  EXPECT_EQ(int(look(top, {320, 240})), int(Look::kKept)) << "the closing iris keeps the centre half-way";
  EXPECT_EQ(int(look(top, {12, 12})), int(Look::kErased)) << "and has taken the corners";
  EXPECT_EQ(int(look(frame(), {320, 240})), int(Look::kErased)) << "the bottom screen never showed it";
  run_to_event(4 * total);
  EXPECT_EQ(events_.size(), 1u);
  if (opengl()) video::ogl::ogl_finish();
  EXPECT_EQ(int(look(video::last_frame(1).pixels, {320, 240})), int(Look::kErased)) << "gone at the end";
}

INSTANTIATE_TEST_SUITE_P(Drivers, TransitionCalls, ::testing::Combine(::testing::Bool(), ::testing::Values(0)),
                         kDriverNames);
INSTANTIATE_TEST_SUITE_P(Drivers, TopScreen, ::testing::Combine(::testing::Bool(), ::testing::Values(0)), kDriverNames);

}  // namespace
}  // namespace scenetest
