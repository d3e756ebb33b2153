// Scenes on the software driver: timelines against what the fixture's objects define, drawing order
// by priority, events, the checks on what the game passes, and the locks around game callbacks.
#include <atomic>
#include <future>
#include <thread>

#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

constexpr u32 kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF, kGrey = 0x202020;

TEST_F(Scenes, PrioritiesGiveTheDrawingOrderWhereItemsOverlap) {
  const i32 id = _addscene(object("SCN_OVERLAP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  EXPECT_EQ(pixel(5, 5), kGrey) << "the background item";
  EXPECT_EQ(pixel(105, 105), kRed);
  EXPECT_EQ(pixel(115, 115), kRed) << "RED's item priority 20 lies above BLUE's 10";
  EXPECT_EQ(pixel(125, 125), kBlue);
  // Raising the scene's priority keeps the order inside it; lowering BLUE's item below the
  // background hides it.
  ASSERT_EQ(_setsceneproperty(id, kPropPriority, 5000), 0);
  run_to(2);
  EXPECT_EQ(pixel(115, 115), kRed);
  ASSERT_EQ(_lockDM(), 0);
  const i32 blue = scene_entry_item(id, 2);
  const i32 bg = scene_entry_item(id, 0);
  ASSERT_GE(_setitempriorityDM(blue, dm_item_priority(bg) - 1), 0);
  ASSERT_EQ(_unlockDM(), 0);
  run_to(3);
  EXPECT_EQ(pixel(125, 125), kGrey) << "BLUE is now under the background";
}

TEST_F(Scenes, EqualPrioritiesWalkUpToTheNextFreeOne) {
  auto* red = object<ImageObj>("RED", kImage);
  struct Case {
    i32 asked, got;
  } cases[] = {{500, 500}, {500, 501}, {500, 502}, {501, 503}, {499, 499}, {kMaxPriority, kMaxPriority}};
  ASSERT_EQ(_lockDM(), 0);
  for (const Case& c : cases) {
    const i32 item = _addasitemDM(red, 0, 0, 0, 0, c.asked);
    ASSERT_GE(item, 0);
    EXPECT_EQ(dm_item_priority(item), c.got) << "asked " << c.asked;
  }
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0, 0, kMaxPriority + 1), -1);
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0, 0, -5), -1);
  EXPECT_EQ(_setitempriorityDM(3, -1), dm_item_priority(3)) << "-1 reads the priority";
  EXPECT_EQ(_setitempriorityDM(9999, 10), -1) << "a handle beyond the table";
  EXPECT_EQ(_removeitemDM(200), -1) << "a free slot";
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0x40000000, 0, 10), -1) << "hotspot kind 0x40000000";
  ASSERT_EQ(_unlockDM(), 0);
}

TEST_F(Scenes, AMotionsItemStandsWhereTheMotionsPointsSay) {
  auto* walk = object<MotionObj>("WALK", kMotion);
  const MotionLine& m = timelines_.motions.at("WALK");
  const i32 id = _addscene(object("RED", kImage), 200, 100, walk, nullptr, 10);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> at = step_passes(m.ms);
  const int last = end_pass(m.ms) + 10;
  for (int p = 1; p <= last; ++p) {
    run_to(p);
    size_t k = 0;
    while (k + 1 < at.size() && at[k + 1] <= p) ++k;  // the latest step taken by pass p
    Rect r{};
    ASSERT_EQ(_getitemrectDM(scene_entry_item(id, 0), &r), 0);
    EXPECT_EQ(r.left, 200 + m.x[k]) << "pass " << p;
    EXPECT_EQ(r.top, 100 + m.y[k]) << "pass " << p;
  }
  EXPECT_EQ(pixel(200 + m.x.back() + 5, 100 + m.y.back() + 5), kRed) << "drawn where it stands";
}

TEST_F(Scenes, SpriteFramesStepAtTheirRate) {
  const SpriteLine& s = timelines_.sprites.at("BLINK");
  ASSERT_EQ(s.repeat, -1);
  const i32 id = _addscene(object("BLINK", kSprite), 400, 300, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // Four cycles of the endless sprite.
  std::vector<int> durations;
  for (int i = 0; i < 4; ++i) durations.insert(durations.end(), s.ms.begin(), s.ms.end());
  const std::vector<int> at = step_passes(durations);
  const u32 colour_of[] = {kRed, kBlue, kGreen};
  for (int p = 1; p <= at.back(); ++p) {
    run_to(p);
    size_t k = 0;
    while (k + 1 < at.size() && at[k + 1] <= p) ++k;
    EXPECT_EQ(pixel(405, 305), colour_of[k % 3]) << "pass " << p << " should show frame " << k % 3;
  }
}

TEST_F(Scenes, FlipsAlternateTheTwoItemSets) {
  const i32 id = _addscene(object("SCN_FLIP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneproperty(id, kPropFrameRate, 10), 0);
  ASSERT_EQ(_setsceneproperty(id, kPropFlips, -1), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> at = step_passes(std::vector<int>(8, 100));  // 10 frames a second
  for (int p = 1; p < at.back(); ++p) {
    run_to(p);
    size_t flips = 0;
    while (flips < at.size() && at[flips] <= p) ++flips;
    EXPECT_EQ(pixel(15, 15), flips % 2 ? kBlue : kRed) << "pass " << p << " after " << flips << " flips";
  }
  // Showing the main set stops the flipping.
  ASSERT_EQ(_controlscene(id, kSceneShowMain), 0);
  run_to(pass_ + 12);
  EXPECT_EQ(pixel(15, 15), kRed);
}

TEST_F(Scenes, EventsArriveOnceInOrderOnTheirPass) {
  const i32 a = _addscene(object("LONGER", kSprite), 0, 0, nullptr, nullptr, -1);
  const i32 b = _addscene(object("SHORT", kSprite), 50, 0, nullptr, nullptr, -1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(_setsceneevent(a, record_event, 0xA), 0);
  ASSERT_EQ(_setsceneevent(b, record_event, 0xB), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  ASSERT_EQ(_controlscene(b, kSceneStart), 0);
  const int end_short = end_pass(timelines_.sprites.at("SHORT").ms);
  const int end_longer = end_pass(timelines_.sprites.at("LONGER").ms);
  ASSERT_LT(end_short, end_longer);
  run_to(end_longer + 20);
  ASSERT_EQ(events_.calls.size(), 2u);
  EXPECT_EQ(events_.calls[0], std::make_pair(0xBu, end_short));
  EXPECT_EQ(events_.calls[1], std::make_pair(0xAu, end_longer));
  EXPECT_EQ(_getscenestate(a), 2) << "a sprite that has played its frames is stopped";
}

// An event handler that removes another scene whose event is queued in the same pass.
i32 g_victim = -1;
u32 remove_victim(u32 value, u32, u32, u32) {
  g_events->calls.push_back({value, g_events->pass});
  _controlscene(g_victim, kSceneRemove);
  return 0;
}

TEST_F(Scenes, RemovingASceneWhileItsEventIsQueuedDropsTheEvent) {
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  const i32 b = _addscene(object("SHORT", kSprite), 50, 0, nullptr, nullptr, -1);
  g_victim = b;
  ASSERT_EQ(_setsceneevent(a, remove_victim, 1), 0);
  ASSERT_EQ(_setsceneevent(b, record_event, 2), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  ASSERT_EQ(_controlscene(b, kSceneStart), 0);
  run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 5);
  ASSERT_EQ(events_.calls.size(), 1u);
  EXPECT_EQ(events_.calls[0].first, 1u);
  EXPECT_EQ(_getscenestate(b), -1) << "removed";
}

u32 take_dm_and_keep_it(u32, u32, u32, u32) {
  _lockDM();
  return 0;
}

TEST_F(Scenes, AnEventHandlerThatKeepsTheDisplayLockDoesNotLeaveItHeld) {
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_setsceneevent(a, take_dm_and_keep_it, 0), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 1);
  auto other = std::async(std::launch::async, [] {
    _lockDM();
    return _unlockDM();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the lock was left held";
  EXPECT_EQ(other.get(), 0);
}

TEST_F(Scenes, TheEventOfAOneFrameNothingSpriteGoesToThatSprite) {
  const i32 id = _addscene(object("SCN_QUIET", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_setsceneevent(id, record_event, 7), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(end_pass(timelines_.sprites.at("QUIET").ms) + 3);
  ASSERT_EQ(events_.calls.size(), 1u);
  EXPECT_EQ(events_.calls[0], std::make_pair(7u, end_pass(timelines_.sprites.at("QUIET").ms)));
}

TEST_F(Scenes, IdsAndValuesFromTheGameAreChecked) {
  const i32 id = _addscene(object("RED", kImage), 0, 0, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  const i32 gone = _addscene(object("BLUE", kImage), 0, 0, nullptr, nullptr, 10);
  ASSERT_EQ(_controlscene(gone, kSceneRemove), 0);
  struct Case {
    const char* what;
    i32 result, want;
  } cases[] = {
      {"control id 0", _controlscene(0, kSceneStart), -1},
      {"control negative id", _controlscene(-3, kSceneStart), -1},
      {"control id above the highest", _controlscene(400, kSceneStart), -1},
      {"control id beyond the table", _controlscene(100000, kSceneStart), -1},
      {"control a freed slot", _controlscene(gone, kSceneStart), -1},
      {"control command 8", _controlscene(id, 8), -1},
      {"control transition without one", _controlscene(id, kSceneStartTransition), -1},
      {"property id 0", _setsceneproperty(0, kPropHold, 1), -1},
      {"property 5", _setsceneproperty(id, 5, 1), -1},
      {"property 21", _setsceneproperty(id, 21, 1), -1},
      {"frame rate 0", _setsceneproperty(id, kPropFrameRate, 0), -1},
      {"repeat -2", _setsceneproperty(id, kPropRepeat, -2), -1},
      {"repeat -1", _setsceneproperty(id, kPropRepeat, -1), 0},
      {"priority -1", _setsceneproperty(id, kPropPriority, -1), -1},
      {"event id 0", _setsceneevent(0, record_event, 0), -1},
      {"state id 0", _getscenestate(0), -1},
      {"state of a freed slot", _getscenestate(gone), -1},
      {"state stopped", _getscenestate(id), 2},
      {"motion id 0", _setscenemotion(0, nullptr, nullptr), -1},
      {"find after -2", _findscene(-2, "RED", kImage, nullptr), -1},
      {"find unknown name", _findscene(-1, "NO_SUCH", kImage, nullptr), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.want) << c.what;
  i32 root = 0;
  EXPECT_EQ(_findscene(-1, "RED", kImage, &root), id);
  EXPECT_EQ(root, -1);
}

TEST_F(Scenes, ASceneTreeCannotContainItself) {
  ResObj* a = _createscene(1, 0, nullptr, 0);
  ResObj* b = _createscene(1, 0, nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(_setsceneentry(a, 0, a, nullptr, 0, 0, -1, 0, 0, 1), -1) << "directly";
  ASSERT_EQ(_setsceneentry(a, 0, b, nullptr, 0, 0, -1, 0, 0, 1), 0);
  ASSERT_EQ(_setsceneentry(b, 0, a, nullptr, 0, 0, -1, 0, 0, 1), 0);
  const int before = scenes_in_use();
  EXPECT_EQ(_addscene(a, 0, 0, nullptr, nullptr, -1), -1) << "through another";
  EXPECT_LE(scenes_in_use(), before + 2) << "the loop stops at once";
  EXPECT_EQ(_setsceneentry(a, 1, b, nullptr, 0, 0, -1, 0, 0, 1), -1) << "index equal to the count";
  // Scenes the refused build made are left; removing them frees them.
  for (i32 id = 1; id < kSceneSlots; ++id) _controlscene(id, kSceneRemove);
  EXPECT_EQ(_destroyobject(a), 1);
  EXPECT_EQ(_destroyobject(b), 1);
}

TEST_F(Scenes, TemporaryScenesAndMotionsBuiltAtRunTime) {
  // Three steps from (0, 0) to (10, 0) over 50 ms: offsets 0, 5, 10, durations 16, 17, 16, each
  // at least one flyback period.
  i32 total = 0;
  MotionObj* m = _createmotion(0, 0, 10, 0, 50, 3, 0, &total);
  ASSERT_NE(m, nullptr);
  const MotionStep* s = m->steps.get();
  const i32 period = i32(_getflybackperiod() / 1000);
  EXPECT_EQ(std::vector<i32>({s[0].c, s[1].c, s[2].c}), std::vector<i32>({0, 5, 10}));
  const std::vector<i32> want{std::max(16, period), std::max(17, period), std::max(16, period)};
  EXPECT_EQ(std::vector<i32>({s[0].a, s[1].a, s[2].a}), want);
  EXPECT_EQ(total, want[0] + want[1] + want[2]);
  EXPECT_EQ(_createmotion(0, 0, 1, 1, 10, 1, 0, nullptr), nullptr);

  ResObj* box = _createbox(30, 20, 0xFF00FF00);
  ResObj* sc = _createscene(2, 0, nullptr, 0);
  ASSERT_EQ(_setsceneentry(sc, 0, box, nullptr, 40, 50, -1, 0, 0, 1), 0);
  ASSERT_EQ(_setsceneentry(sc, 1, object("RED", kImage), nullptr, 45, 55, -1, 0, 0, 2), 0);
  const i32 id = _addscene(sc, 0, 0, nullptr, nullptr, 100);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  EXPECT_EQ(pixel(41, 51), kGreen) << "the box";
  EXPECT_EQ(pixel(50, 60), kRed) << "the image above it";
  EXPECT_EQ(_destroyobject(sc), 0) << "kept while a scene shows it";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(_destroyobject(sc), 1);
  EXPECT_EQ(_destroyobject(box), 1);
  EXPECT_EQ(_destroyobject(&m->head), 1);
}

TEST_F(Scenes, HotspotsAreFoundButNotDrawn) {
  const i32 id = _addscene(object("SCN_TOUCH", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  EXPECT_EQ(_findhotspotDM(525, 405), 77);
  EXPECT_EQ(pixel(525, 405), 0u) << "a hotspot that is never drawn";
  EXPECT_EQ(_findhotspotDM(505, 405), -1) << "a shown item without hotspot";
  // A shown item above it hides it from the touch screen.
  ASSERT_EQ(_lockDM(), 0);
  const i32 cover = _addasitemDM(object<ImageObj>("WHITE", kImage), 515, 400, 0, 0, kMaxPriority);
  _invalidateitemDM(cover);
  ASSERT_EQ(_unlockDM(), 0);
  EXPECT_EQ(_findhotspotDM(525, 405), -1);
}

TEST_F(Scenes, StringsAreDrawnInTheirColour) {
  const i32 id = _addscene(object("HELLO", kString), 100, 400, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  SceneView v{};
  ASSERT_TRUE(scene_view(id, &v));
  Rect r{};
  ASSERT_EQ(_getitemrectDM(v.main_item, &r), 0);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 400);
  EXPECT_EQ(dm_item_priority(v.main_item), 999999990);
  int yellow = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) yellow += pixel(x, y) == 0xFFFF00;
  EXPECT_GT(yellow, 20) << "glyph pixels in the string's colour";
}

TEST_F(Scenes, WaitForRefreshReturnsAfterTheNextRender) {
  run_to(1);
  const u32 before = dm_render_count();
  std::atomic<bool> back{false};
  std::thread waiter([&] {
    _waitDMrefresh();
    back = true;
  });
  // It cannot return while no render happens; one pass renders once.
  while (!back) {
    run_to(pass_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  waiter.join();
  EXPECT_GT(dm_render_count(), before);
}

TEST_F(Scenes, StoppingAndRemovingChildren) {
  const i32 id = _addscene(object("SCN_OVERLAP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(2);
  const i32 sprite = scene_child(id, 3);
  ASSERT_GT(sprite, 0);
  ASSERT_EQ(_controlscene(sprite, kSceneRemove), 0);
  EXPECT_EQ(_getscenestate(sprite), 2) << "a child removed under a live parent stays, ended";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(_getscenestate(sprite), -1);
  EXPECT_EQ(_getscenestate(id), -1);
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1) << "only the background";
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

// The game's task changes scenes while "anim" runs its passes, woken by the flybacks of screen 1.
TEST_F(SceneTest, TheGamesTaskChangesScenesWhileAnimRuns) {
  using namespace ovx;
  ASSERT_EQ(scene_start_anim(), 0);
  Flybacks flybacks;
  ResObj* sprite = object("BLINK", kSprite);
  ResObj* overlap = object("SCN_OVERLAP", kScene);
  auto* walk = object<MotionObj>("WALK", kMotion);
  const u32 passes_before = scene_pass_count();
  for (int round = 0; round < 25; ++round) {
    const i32 a = _addscene(sprite, round, 10, walk, nullptr, -1);
    const i32 b = _addscene(overlap, 0, 0, nullptr, nullptr, -1);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    _controlscene(a, kSceneStart);
    _controlscene(b, kSceneStart);
    _setsceneproperty(b, kPropPriority, 10 + round);
    _setsceneproperty(b, kPropFlips, -1);
    if (round % 3 == 0) _waitDMrefresh();
    _controlscene(scene_child(b, 3), kSceneStop);
    _controlscene(a, kSceneRemove);
    _controlscene(b, kSceneRemove);
  }
  while (scene_pass_count() < passes_before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1);
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

class Windows : public SceneTest {};

TEST_F(Windows, AWindowDrawsItsStoredTextThroughItsItem) {
  using namespace ovx;
  Win* w = _createwin(200, 100, 120, 40, 500 | 0x80000000u);
  ASSERT_NE(w, nullptr);
  DC* dc = _getwinDC(w);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(_lockwin(w), 0) << "a window without a semaphore never waits";
  dc->font = guest::to_guest(object("SYSTEM", 3));
  dc->fg = 0xFF00FF;
  ASSERT_EQ(_drawtextDC(dc, "WINDOW", -1, nullptr, 0), 0);
  ASSERT_EQ(_invalidatewin(w, nullptr), 0);
  run_to(1);
  int magenta = 0;
  for (int y = 100; y < 140; ++y)
    for (int x = 200; x < 320; ++x) magenta += pixel(x, y) == 0xFF00FF;
  EXPECT_GT(magenta, 20) << "the text in the window's colour";
  EXPECT_EQ(pixel(330, 110), 0u) << "nothing outside the window";
  // Cell positions with a fixed font: -1 centres the line across the window.
  ASSERT_EQ(_outtextDC(dc, -1, 1, "X"), 0);
  EXPECT_EQ(w->format, 12u);
  EXPECT_EQ(w->text_rect.top, ovx::_getfontheight(object<ovx::FontObj>("SYSTEM", 3)));
  const std::string too_long(150, 'a');
  EXPECT_EQ(_drawtextDC(dc, too_long.c_str(), -1, nullptr, 0), 0);
  EXPECT_EQ(std::strlen(w->text), kWinTextSize - 1) << "the field is never overrun: the text is cut to what fits";
  EXPECT_EQ(panics_.size(), 1u);
  EXPECT_EQ(_destroywin(w), 0);
  EXPECT_EQ(_getwinDC(w), nullptr);
  EXPECT_EQ(_destroywin(w), -1);
}

TEST_F(Windows, TheTwoHundredAndFirstWindowIsRefused) {
  using namespace ovx;
  std::vector<Win*> made;
  for (int i = 0; i < kMaxWindows; ++i) {
    made.push_back(_createwin(0, i % 2 ? -50 : 50, 10, 10, u32(1000 + i) | 0x80000000u));  // GOS has 100 semaphores
    ASSERT_NE(made.back(), nullptr) << i;
  }
  EXPECT_EQ(_createwin(0, 0, 10, 10, 5), nullptr);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Max. number of windows exceeded"), std::string::npos);
  for (Win* w : made) EXPECT_EQ(_destroywin(w), 0);
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

TEST_F(SceneTest, TheAuditTextIsDrawnOverEverythingUnlessHidden) {
  using namespace ovx;
  const i32 id = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  ASSERT_EQ(audittext(1, 2, 0xFFFFFF, 0x0000FF, "AUDIT"), 0);
  run_to(1);
  auto* font = object<FontObj>("SYSTEM", 3);
  const int cw = font_fixed_width(font), ch = _getfontheight(font);
  ASSERT_GT(cw, 0);
  int blue = 0, white = 0;
  for (int y = 2 * ch; y < 3 * ch; ++y)
    for (int x = cw; x < 6 * cw; ++x) blue += pixel(x, y) == 0x0000FF, white += pixel(x, y) == 0xFFFFFF;
  EXPECT_GT(blue, 0) << "the cells' background";
  EXPECT_GT(white, 10) << "the characters";
  EXPECT_EQ(pixel(cw - 1, 2 * ch), 0x202020u) << "the background picture beside it";
  _hideaudittextDM();
  run_to(2);
  EXPECT_EQ(pixel(cw + 1, 2 * ch + 1), 0x202020u) << "hidden";
  _showaudittextDM();
  _setstartprioDM(0);  // clears the grid
  run_to(3);
  EXPECT_EQ(pixel(cw + 1, 2 * ch + 1), 0x202020u) << "cleared";
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

class TwoScreens : public SceneTest {
  int screens() const override { return 2; }
};

TEST_F(TwoScreens, AnItemAboveScreenOneIsDrawnOnScreenTwo) {
  using namespace ovx;
  const i32 id = _addscene(object("BLUE", kImage), 30, -100, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  EXPECT_EQ(pixel(35, 480 - 100 + 5, 1), 0x0000FFu) << "on screen 2 at y H - 100";
  EXPECT_EQ(pixel(35, 5, 0), 0u) << "not on screen 1";
  // With the start priority above the item, screen 1 leaves it out; screen 2 still shows it.
  _setstartprioDM(20000);
  const i32 low = _addscene(object("RED", kImage), 30, 0, nullptr, nullptr, 10);
  const i32 high = _addscene(object("RED", kImage), 60, -100, nullptr, nullptr, 10);
  _controlscene(low, kSceneStart);
  _controlscene(high, kSceneStart);
  run_to(2);
  EXPECT_EQ(pixel(35, 5, 0), 0u) << "below the start priority on screen 1";
  EXPECT_EQ(pixel(65, 385, 1), 0xFF0000u) << "screen 2 ignores the start priority";
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

TEST_F(SceneTest, ABoxedStringHasARoundedFrameAndItsTextTenStepsAbove) {
  using namespace ovx;
  const i32 bg = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, 5);
  const i32 id = _addscene(object("BOXED", kString), 100, 200, nullptr, nullptr, 500);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(bg, kSceneStart), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  SceneView v{};
  ASSERT_TRUE(scene_view(id, &v));
  const i32 text_priority = dm_item_priority(v.main_item);
  EXPECT_EQ(text_priority, 510) << "the text 10 steps above its box";
  ASSERT_EQ(_setsceneproperty(id, kPropPriority, 700), 0);
  EXPECT_EQ(dm_item_priority(v.main_item), 710);
  // The frame: white edges from 5 in from each corner, the corner pixel itself transparent.
  EXPECT_EQ(pixel(100 + 5, 200), 0xFFFFFFu) << "top edge";
  EXPECT_EQ(pixel(100, 200 + 5), 0xFFFFFFu) << "left edge";
  EXPECT_EQ(pixel(100 + 1, 200 + 4), 0xFFFFFFu) << "rounding";
  EXPECT_EQ(pixel(100, 200), 0x202020u) << "outside the rounding: the picture below";
  EXPECT_EQ(pixel(100 + 3, 200 + 3), 0x0000FFu) << "the box colour inside";
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

u32 wait_for_refresh_inside_the_pass(u32, u32, u32, u32) { return u32(ovx::_waitDMrefresh()); }

TEST_F(SceneTest, AnEventHandlerWaitingForTheRefreshDoesNotHangThePass) {
  using namespace ovx;
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_setsceneevent(a, wait_for_refresh_inside_the_pass, 0), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  auto passes = std::async(std::launch::async, [this] { run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 1); });
  ASSERT_EQ(passes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the pass waited for itself";
  EXPECT_NE(warnings().find("_waitDMrefresh"), std::string::npos);
}

}  // namespace
}  // namespace scenetest
