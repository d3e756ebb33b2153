// Scenes on the software driver: timelines against what the fixture's objects define, drawing order
// by priority, events, the checks on what the game passes, and the locks around game callbacks.
#include <atomic>
#include <set>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "ovx/kernel/perf_private.h"
#include "ovx/media/player.h"
#include "ovx/scene/scene_private.h"
#include "ovx/test_seams.h"
#include "ovx_scene/scene_fixture.h"
#include "platform/frontend_services.h"
#include "platform/ind_panel.h"
#include "platform_drivers/wait.h"

namespace scenetest {
namespace {

using namespace ovx;

// Colours as pixel() reports them, without an alpha byte: a box filled with 0xFF00FF00 is read
// back as kGreen. kGrey is what the tests expect where only a background picture shows.
constexpr u32 kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF, kGrey = 0x202020;

TEST_F(Scenes, PrioritiesGiveTheDrawingOrderWhereItemsOverlap) {
  // The last argument of _addscene is the priority the whole scene gets; -1 gives none and leaves
  // it to the object and the defaults.
  const i32 id = _addscene(object("SCN_OVERLAP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // run_to(n) runs the passes up to and including n and leaves pass_ at the next one to run.
  // Changes to scenes and items reach the frame in a pass, so the pixel checks come after one.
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
  // Entries are addressed by their index in the scene object: 0 is the background and 2 is BLUE.
  // The calls that change an item by its handle are made between _lockDM and _unlockDM.
  const i32 blue = scene_entry_item(id, 2);
  const i32 bg = scene_entry_item(id, 0);
  // On success the call answers with the item's priority and not with 0, hence the test for not
  // negative. One step below the background is enough to hide BLUE at (125, 125), where RED does
  // not reach.
  ASSERT_GE(_setitempriorityDM(blue, dm_item_priority(bg) - 1), 0);
  ASSERT_EQ(_unlockDM(), 0);
  run_to(3);
  EXPECT_EQ(pixel(125, 125), kGrey) << "BLUE is now under the background";
}

// RED's item priority near the top of the 32-bit range, BLUE's 10, where they overlap at (115, 115):
// RED's place is its scene's priority plus its own, kept at the top where the sum passes it, as
// built and after property 9 gives the scene a value that takes the sum past 2^31.
TEST_F(Scenes, AnItemPriorityNearTheTopOfTheRangeKeepsItsItemOnTop) {
  // A scene object built at run time starts with empty entries; each is filled with _setsceneentry
  // before _addscene builds items from it.
  ResObj* layers = _createscene(2, 0, nullptr, 0);
  ASSERT_NE(layers, nullptr);
  // RED covers 100 to 119 both ways and BLUE starts at 110, so (115, 115) lies in both and its
  // colour tells which item is on top.
  ASSERT_EQ(_setsceneentry(layers, 0, object("RED", kImage), nullptr, 100, 100, -1, 0, 0, 2'000'000'000), 0);
  ASSERT_EQ(_setsceneentry(layers, 1, object("BLUE", kImage), nullptr, 110, 110, -1, 0, 0, 10), 0);
  const i32 id = _addscene(layers, 0, 0, nullptr, nullptr, 50);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  // As built the sum is 2,000,000,000 + 50, which still fits 32 bits but is cut to kMaxPriority.
  // The later 2,000,000,000 + 500,000,000 would pass 2,147,483,647 and turn negative in plain
  // 32-bit arithmetic, which would put RED at the bottom.
  EXPECT_EQ(dm_item_priority(scene_entry_item(id, 0)), kMaxPriority) << "as built";
  EXPECT_EQ(pixel(115, 115), kRed) << "as built";
  ASSERT_EQ(_setsceneproperty(id, kPropPriority, 500'000'000), 0);
  run_to(2);
  EXPECT_EQ(dm_item_priority(scene_entry_item(id, 0)), kMaxPriority) << "after property 9";
  // BLUE's sum stays within the range, 500,000,000 + 10, so it is kept exactly and only RED is
  // held at the top.
  EXPECT_EQ(dm_item_priority(scene_entry_item(id, 1)), 500'000'010) << "after property 9";
  EXPECT_EQ(pixel(115, 115), kRed) << "after property 9";
  // The scene is removed before its object is destroyed, because _destroyobject leaves an object
  // alone while a scene still shows it.
  EXPECT_EQ(_controlscene(id, kSceneRemove), 0);
  run_to(3);
  _destroyobject(layers);
}

// Two items do not share a priority: a taken one is stepped up until a free one is found. The top
// of the range is given as asked when free, and values outside the range are refused.
TEST_F(Scenes, EqualPrioritiesWalkUpToTheNextFreeOne) {
  auto* red = object<ImageObj>("RED", kImage);
  struct Case {
    // The cases depend on their order, as each item stays in the table for the next. 500 is taken
    // by the first, so the next two get 501 and 502; asking for 501 then walks past 501 and 502 to
    // 503, while 499 is still free.
    i32 asked, got;
  } cases[] = {{500, 500}, {500, 501}, {500, 502}, {501, 503}, {499, 499}, {kMaxPriority, kMaxPriority}};
  ASSERT_EQ(_lockDM(), 0);
  for (const Case& c : cases) {
    const i32 item = _addasitemDM(red, 0, 0, 0, 0, c.asked);
    ASSERT_GE(item, 0);
    EXPECT_EQ(dm_item_priority(item), c.got) << "asked " << c.asked;
  }
  // The range ends at kMaxPriority itself: one more is refused with -1 and is not cut down to the
  // limit, unlike the sum of a scene's and an item's priority.
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0, 0, kMaxPriority + 1), -1);
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0, 0, -5), -1);
  // Reading with -1 leaves the item where it is, so the second call, dm_item_priority, must give
  // the same number.
  EXPECT_EQ(_setitempriorityDM(3, -1), dm_item_priority(3)) << "-1 reads the priority";
  EXPECT_EQ(_setitempriorityDM(9999, 10), -1) << "a handle beyond the table";
  EXPECT_EQ(_removeitemDM(200), -1) << "a free slot";
  EXPECT_EQ(_addasitemDM(red, 0, 0, 0x40000000, 0, 10), -1) << "hotspot kind 0x40000000";
  ASSERT_EQ(_unlockDM(), 0);
}

// A picture given the motion WALK, and the child of the sequence SEQ_WALK, whose one frame is the
// sprite STAY (RED for two seconds) at (30, 20) with WALK: each stands pass by pass at WALK's points
// from its place, and is drawn there.
// Fitting RED (20 x 20) to a number of pixels: zoom = pixels x 10000 / 20, kept at the top of the
// 32-bit range where the product would pass it, never turned negative.
TEST_F(Scenes, FittingAnItemToPixelsGivesItsZoom) {
  constexpr i32 kMax = std::numeric_limits<i32>::max();
  // A zoom of 10000 is the natural size. RED is square, so both axes divide by 20 and each pixel
  // is worth 500: 40 pixels give 20000. 4294967 x 500 = 2147483500 just fits 32 bits, while
  // 4294968 x 500 = 2147484000 does not and becomes kMax. A negative size is refused with -1.
  struct Case {
    i32 pixels, axis, zoom;
  } cases[] = {{40, 0, 20000}, {10, 1, 5000}, {0, 0, 0},        {4294967, 0, 2147483500},
               {4294968, 0, kMax}, {5000000, 1, kMax}, {kMax, 0, kMax}, {-1, 0, -1}};
  ASSERT_EQ(_lockDM(), 0);
  const i32 item = _addasitemDM(object<ImageObj>("RED", kImage), 100, 50, 0, 0, 10);
  ASSERT_GE(item, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(_fititemDM(item, c.pixels, c.axis), c.zoom) << c.pixels << " pixels, axis " << c.axis;
    // A refused fit returns -1, which is no zoom, so there is no rectangle to work out from it.
    if (c.zoom < 0) continue;
    Rect r{};
    ASSERT_EQ(_getitemrectDM(item, &r), 0);
    EXPECT_EQ(r.left, 100) << "kept at its top-left corner";
    EXPECT_EQ(r.top, 50);
    // The expected edge is the fixed corner plus the zoomed side: for zoom 20000, 100 + 20 x 20000
    // / 10000 = 140, and for zoom 0 the rectangle is empty at 100. The product is formed in 64
    // bits, since 20 times a zoom near kMax does not fit in 32.
    EXPECT_EQ(i64(r.right), std::min<i64>(100 + i64(20) * c.zoom / 10000, kMax)) << c.pixels << " pixels";
    EXPECT_EQ(i64(r.bottom), std::min<i64>(50 + i64(20) * c.zoom / 10000, kMax)) << c.pixels << " pixels";
  }
  ASSERT_EQ(_unlockDM(), 0);
}

// The expected places come from the fixture's own table of WALK's points and durations, not from
// the scene code, and are compared on each pass with the item's rectangle and with the pixels
// drawn.
TEST_F(Scenes, AMotionsItemStandsWhereTheMotionsPointsSay) {
  const MotionLine& m = timelines_.motions.at("WALK");
  const i32 bg = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, 1);  // what a place left shows
  ASSERT_EQ(_controlscene(bg, kSceneStart), 0);
  struct Case {
    const char* what;
    // The picture is handed WALK through _addscene. The sequence already names WALK for its frame,
    // so it is added without a motion, and its child starts 30 and 20 pixels inside the place
    // given.
    const char* object;
    int type;
    MotionObj* motion;
    i32 dx, dy;  // the walker's place inside what was added
  } cases[] = {{"a picture", "RED", kImage, object<MotionObj>("WALK", kMotion), 0, 0},
               {"a sequence's child", "SEQ_WALK", kSprite, nullptr, 30, 20}};
  const i32 x = 200, y = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const i32 id = _addscene(object(c.object, c.type), x, y, c.motion, nullptr, 10);
    ASSERT_GT(id, 0);
    // The item that walks: the picture's, or the child sprite's.
    const auto walker = [&] {
      // A picture has its item in the scene itself. For the sequence the child scene is looked up
      // first and its main item taken; -1 stands for a child that cannot be viewed. The lambda is
      // called again on each pass, so no handle is carried over from an earlier one.
      if (c.type == kImage) return scene_entry_item(id, 0);
      SceneView v{};
      return scene_view(scene_child(id, 0), &v) ? v.main_item : -1;
    };
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    // The pass counter goes on from one case to the next, so passes are counted from the start of
    // this scene: p = 1 is the first pass run after it.
    const int first = pass_;
    // step_passes turns the durations into the pass on which each step is first seen, so at[k]
    // belongs to point k of the motion.
    const std::vector<int> at = step_passes(m.ms);
    // Ten passes beyond the end check that the item stays at its last point; k then no longer
    // grows.
    const int last = end_pass(m.ms) + 10;
    for (int p = 1; p <= last; ++p) {
      run_to(first - 1 + p);
      size_t k = 0;
      while (k + 1 < at.size() && at[k + 1] <= p) ++k;  // the latest step taken by pass p
      // Three parts add up: where the scene was added, the child's offset inside it, and the
      // motion's point, which is relative to that place.
      const i32 left = x + c.dx + m.x[k], top = y + c.dy + m.y[k];
      Rect r{};
      ASSERT_EQ(_getitemrectDM(walker(), &r), 0);
      EXPECT_EQ(r.left, left) << "pass " << p;
      EXPECT_EQ(r.top, top) << "pass " << p;
      // Two points near opposite corners of the 20 x 20 picture show that it was drawn whole and
      // at this place.
      EXPECT_EQ(pixel(left + 1, top + 1), kRed) << "pass " << p << ": drawn where it stands";
      EXPECT_EQ(pixel(left + 18, top + 18), kRed) << "pass " << p << ": drawn where it stands";
      // Before the first move, or after a step that keeps the same point, there is no place left
      // behind to look at.
      if (k == 0 || (m.x[k] == m.x[k - 1] && m.y[k] == m.y[k - 1])) continue;
      const i32 was_x = x + c.dx + m.x[k - 1] + 1, was_y = y + c.dy + m.y[k - 1] + 1;
      // The old corner pixel tells something only if RED no longer covers it. After a move of 5 to
      // the right it lies at left - 4 and must show the background; after a move of 5 to the left
      // it lies at left + 6, still inside RED, and is skipped.
      if (was_x < left || was_x >= left + 20 || was_y < top || was_y >= top + 20) {
        EXPECT_EQ(pixel(was_x, was_y), kGrey) << "pass " << p << ": left behind at its last point";
      }
    }
    EXPECT_EQ(pixel(x + c.dx + m.x.back() + 5, y + c.dy + m.y.back() + 5), kRed) << "drawn where it stands";
    // Both cases use the same place, so the first walker has to go before the second is added.
    ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  }
}

// The sprite is checked on each pass, so a frame that changes one pass early or late fails just as
// a wrong frame does.
TEST_F(Scenes, SpriteFramesStepAtTheirRate) {
  const SpriteLine& s = timelines_.sprites.at("BLINK");
  // The loop below reads past the first cycle, which holds only for a sprite that repeats without
  // end.
  ASSERT_EQ(s.repeat, -1);
  const i32 id = _addscene(object("BLINK", kSprite), 400, 300, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // Four cycles of the endless sprite.
  std::vector<int> durations;
  // step_passes takes one flat list, so the cycles are laid end to end. Rounding to passes then
  // runs on over the cycle boundaries and does not start anew at each.
  for (int i = 0; i < 4; ++i) durations.insert(durations.end(), s.ms.begin(), s.ms.end());
  const std::vector<int> at = step_passes(durations);
  const u32 colour_of[] = {kRed, kBlue, kGreen};
  for (int p = 1; p <= at.back(); ++p) {
    run_to(p);
    size_t k = 0;
    while (k + 1 < at.size() && at[k + 1] <= p) ++k;
    // BLINK has three frames, so the step index wraps by 3: step 4 is frame 1 of the second cycle
    // and shows blue.
    EXPECT_EQ(pixel(405, 305), colour_of[k % 3]) << "pass " << p << " should show frame " << k % 3;
  }
}

// SCN_FLIP has a main set of items, red at (15, 15), and a second set, blue there. A flip swaps
// which of the two is shown.
TEST_F(Scenes, FlipsAlternateTheTwoItemSets) {
  const i32 id = _addscene(object("SCN_FLIP", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneproperty(id, kPropFrameRate, 10), 0);
  // A count of -1 flips without end. Rate and count are both set while the scene is stopped, so
  // the first flip is timed from the start.
  ASSERT_EQ(_setsceneproperty(id, kPropFlips, -1), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> at = step_passes(std::vector<int>(8, 100));  // 10 frames a second
  for (int p = 1; p < at.back(); ++p) {
    run_to(p);
    // Unlike the frame loops, at[0] counts as a flip of its own: the sum is the number of flips
    // done by pass p, and an odd number leaves the second set showing.
    size_t flips = 0;
    while (flips < at.size() && at[flips] <= p) ++flips;
    EXPECT_EQ(pixel(15, 15), flips % 2 ? kBlue : kRed) << "pass " << p << " after " << flips << " flips";
  }
  // Showing the main set stops the flipping.
  ASSERT_EQ(_controlscene(id, kSceneShowMain), 0);
  // pass_ is the next pass to run, so this runs thirteen more passes with the main set shown.
  run_to(pass_ + 12);
  EXPECT_EQ(pixel(15, 15), kRed);
}

// LONGER is added and started first but ends last. The expected order therefore follows the ends
// of the sprites and not their ids or the order of starting.
TEST_F(Scenes, EventsArriveOnceInOrderOnTheirPass) {
  const i32 a = _addscene(object("LONGER", kSprite), 0, 0, nullptr, nullptr, -1);
  const i32 b = _addscene(object("SHORT", kSprite), 50, 0, nullptr, nullptr, -1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // record_event notes the value registered here together with the pass it was called on; the
  // value is how the two scenes are told apart.
  ASSERT_EQ(_setsceneevent(a, record_event, 0xA), 0);
  ASSERT_EQ(_setsceneevent(b, record_event, 0xB), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  ASSERT_EQ(_controlscene(b, kSceneStart), 0);
  const int end_short = end_pass(timelines_.sprites.at("SHORT").ms);
  const int end_longer = end_pass(timelines_.sprites.at("LONGER").ms);
  // The order checked below means something only if the two sprites end on different passes, so
  // the fixture's durations are checked first.
  ASSERT_LT(end_short, end_longer);
  // Twenty passes more than needed would let a repeated event show up as a third call.
  run_to(end_longer + 20);
  ASSERT_EQ(events_.calls.size(), 2u);
  EXPECT_EQ(events_.calls[0], std::make_pair(0xBu, end_short));
  EXPECT_EQ(events_.calls[1], std::make_pair(0xAu, end_longer));
  EXPECT_EQ(_getscenestate(a), 2) << "a sprite that has played its frames is stopped";
}

// An event handler that removes another scene whose event is queued in the same pass.
i32 g_victim = -1;
// Handlers are plain functions, so the scene to remove is passed through g_victim. The call is
// recorded before the removal, and the removal runs inside the pass that delivers the events.
u32 remove_victim(u32 value, u32, u32, u32) {
  g_events->calls.push_back({value, g_events->pass});
  _controlscene(g_victim, kSceneRemove);
  return 0;
}

// Both scenes play SHORT from the same pass, so both events fall due together. The handler for the
// first removes the second scene, and its event must not be delivered afterwards.
TEST_F(Scenes, RemovingASceneWhileItsEventIsQueuedDropsTheEvent) {
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  const i32 b = _addscene(object("SHORT", kSprite), 50, 0, nullptr, nullptr, -1);
  g_victim = b;
  ASSERT_EQ(_setsceneevent(a, remove_victim, 1), 0);
  ASSERT_EQ(_setsceneevent(b, record_event, 2), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  ASSERT_EQ(_controlscene(b, kSceneStart), 0);
  run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 5);
  // One call with value 1 means that record_event, registered with value 2 for the removed scene,
  // was not reached.
  ASSERT_EQ(events_.calls.size(), 1u);
  EXPECT_EQ(events_.calls[0].first, 1u);
  EXPECT_EQ(_getscenestate(b), -1) << "removed";
}

// The missing _unlockDM is the point of this handler: it returns to the pass with the display lock
// taken.
u32 take_dm_and_keep_it(u32, u32, u32, u32) {
  _lockDM();
  return 0;
}

TEST_F(Scenes, AnEventHandlerThatKeepsTheDisplayLockDoesNotLeaveItHeld) {
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_setsceneevent(a, take_dm_and_keep_it, 0), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 1);
  // The lock is tried from another thread, because the thread that ran the pass might be its
  // holder and be let in again. _unlockDM answers 0 only after a proper lock, so its result shows
  // that this thread really got it.
  auto other = std::async(std::launch::async, [] {
    _lockDM();
    return _unlockDM();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the lock was left held";
  EXPECT_EQ(other.get(), 0);
}

// The handler is set on the scene, while the end that raises the event is that of its sprite
// QUIET. The expected pass is worked out from QUIET's durations, and the event arrives once.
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
  // A scene added and removed at once leaves an id that was valid but whose slot is free again, a
  // different case from an id that lies outside the table.
  const i32 gone = _addscene(object("BLUE", kImage), 0, 0, nullptr, nullptr, 10);
  ASSERT_EQ(_controlscene(gone, kSceneRemove), 0);
  // The calls are made while the table is filled, in the order written, as a braced list is
  // evaluated from left to right. The scene is never started by them, so its state reads 2,
  // stopped. A new row must keep that true or stand after the state rows.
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
  // A search begins after the id given, so -1 starts at the first scene. The last argument
  // receives the id of the scene's root, which is -1 for a scene added directly.
  EXPECT_EQ(_findscene(-1, "RED", kImage, &root), id);
  EXPECT_EQ(root, -1);
}

// A loop of one object is refused when the entry is set. A loop through a second object passes
// there, since each entry on its own is fine, and is found only when _addscene builds the tree.
TEST_F(Scenes, ASceneTreeCannotContainItself) {
  ResObj* a = _createscene(1, 0, nullptr, 0);
  ResObj* b = _createscene(1, 0, nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(_setsceneentry(a, 0, a, nullptr, 0, 0, -1, 0, 0, 1), -1) << "directly";
  ASSERT_EQ(_setsceneentry(a, 0, b, nullptr, 0, 0, -1, 0, 0, 1), 0);
  ASSERT_EQ(_setsceneentry(b, 0, a, nullptr, 0, 0, -1, 0, 0, 1), 0);
  const int before = scenes_in_use();
  EXPECT_EQ(_addscene(a, 0, 0, nullptr, nullptr, -1), -1) << "through another";
  // At most one scene for a and one for b may have been made before the build meets a again;
  // without that stop it would go on until the table is full.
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
  // The period comes in microseconds and the steps are in milliseconds. With 16666 the period is
  // 16 and the steps stay 16, 17, 16, in all 49; with 20000 each would be raised to 20, in all 60.
  const i32 period = i32(_getflybackperiod() / 1000);
  EXPECT_EQ(std::vector<i32>({s[0].c, s[1].c, s[2].c}), std::vector<i32>({0, 5, 10}));
  const std::vector<i32> want{std::max(16, period), std::max(17, period), std::max(16, period)};
  EXPECT_EQ(std::vector<i32>({s[0].a, s[1].a, s[2].a}), want);
  EXPECT_EQ(total, want[0] + want[1] + want[2]);
  // A motion needs more than one step, so a count of 1 is refused with a null pointer.
  EXPECT_EQ(_createmotion(0, 0, 1, 1, 10, 1, 0, nullptr), nullptr);

  ResObj* box = _createbox(30, 20, 0xFF00FF00);
  ResObj* sc = _createscene(2, 0, nullptr, 0);
  // The box covers 40 to 69 by 50 to 69 and RED starts at (45, 55). (41, 51) is therefore box
  // only, while (50, 60) lies in both and must show RED, which has the higher priority.
  ASSERT_EQ(_setsceneentry(sc, 0, box, nullptr, 40, 50, -1, 0, 0, 1), 0);
  ASSERT_EQ(_setsceneentry(sc, 1, object("RED", kImage), nullptr, 45, 55, -1, 0, 0, 2), 0);
  const i32 id = _addscene(sc, 0, 0, nullptr, nullptr, 100);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  EXPECT_EQ(pixel(41, 51), kGreen) << "the box";
  EXPECT_EQ(pixel(50, 60), kRed) << "the image above it";
  // _destroyobject returns 0 and keeps the object while a scene is built from it, and 1 once it is
  // gone. The order below follows from this: first the scene, then its object, then the box that
  // the object names.
  EXPECT_EQ(_destroyobject(sc), 0) << "kept while a scene shows it";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(_destroyobject(sc), 1);
  EXPECT_EQ(_destroyobject(box), 1);
  EXPECT_EQ(_destroyobject(&m->head), 1);
}

// A touch area is an item that is never drawn but is still found by position. The lookup reports
// the hotspot number of the topmost shown item at the point, or -1.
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
  // An item just added is hidden; invalidating it makes it shown. Without this the cover would not
  // count in the lookup below.
  _invalidateitemDM(cover);
  ASSERT_EQ(_unlockDM(), 0);
  // The cover carries no hotspot itself, so -1 shows that the search stops at the topmost item and
  // does not look through it. No pass is needed in between, as the lookup reads the item table and
  // not the frame.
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
  // The area to search is read back from the item, since the string's size follows from its font
  // and is not given anywhere in the test.
  ASSERT_EQ(_getitemrectDM(v.main_item, &r), 0);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 400);
  EXPECT_EQ(dm_item_priority(v.main_item), 999999990);
  int yellow = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) yellow += pixel(x, y) == 0xFFFF00;
  // Only a lower bound is set, so the exact shapes of the letters may change without breaking the
  // check.
  EXPECT_GT(yellow, 20) << "glyph pixels in the string's colour";
}

TEST_F(Scenes, WaitForRefreshReturnsAfterTheNextRender) {
  run_to(1);
  // The count is read before the waiting thread starts, so a render that lets it go is certain to
  // be counted after this value.
  const u32 before = dm_render_count();
  std::atomic<bool> back{false};
  std::thread waiter([&] {
    _waitDMrefresh();
    back = true;
  });
  // It cannot return while no render happens; one pass renders once.
  while (!back) {
    // One pass at a time, repeated: the thread may begin to wait only after a render has already
    // gone by, and it then needs another.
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
  // Entry 3 of the scene is a sprite, and a sprite in a scene is a scene of its own with its own
  // id.
  const i32 sprite = scene_child(id, 3);
  ASSERT_GT(sprite, 0);
  ASSERT_EQ(_controlscene(sprite, kSceneRemove), 0);
  // The parent still refers to the child's slot, so removing the child only ends it, with state 2.
  // The slot is freed together with the parent, and the state is then -1.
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
  // From here the passes come from the task and not from run_to. Flybacks supplies the interrupts
  // that wake it, for as long as the object lives.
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
    // Every third round waits for a render, so some scenes live through at least one pass. The
    // other rounds may add, change and remove their scenes between two passes or in the middle of
    // one.
    if (round % 3 == 0) _waitDMrefresh();
    _controlscene(scene_child(b, 3), kSceneStop);
    _controlscene(a, kSceneRemove);
    _controlscene(b, kSceneRemove);
  }
  while (scene_pass_count() < passes_before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Five more passes have run by now, so work left over from the last round has had its chance.
  // Nothing but the display manager's own background item may remain.
  EXPECT_EQ(scenes_in_use(), 0);
  EXPECT_EQ(dm_items_in_use(), 1);
}

// The machine's stop ends every task before the libraries go; the tasks "anim" and "render", ended
// that way, count as ended, so the scene system's shut-down has nothing left to wait for.
TEST_F(SceneTest, TasksEndedByTheMachinesStopCountAsEnded) {
  ASSERT_EQ(scene_start_anim(), 0);
  ASSERT_EQ(scene_start_render(), 0);
  Flybacks flybacks;
  // A pass has to be seen first, so that the stop meets a task that is really running its body and
  // not one that has yet to begin.
  ASSERT_TRUE(wait_until([] { return scene_pass_count() > 0; })) << "anim runs";
  EXPECT_TRUE(scene_tasks_running());
  gos::gos_kill_all();
  EXPECT_FALSE(scene_tasks_running()) << "a killed task's body has unwound";
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

class Windows : public SceneTest {};

TEST_F(Windows, AWindowDrawsItsStoredTextThroughItsItem) {
  using namespace ovx;
  // The top bit of the last argument asks for a window without a semaphore, so _lockwin has
  // nothing to wait on and returns 0.
  Win* w = _createwin(200, 100, 120, 40, 500 | 0x80000000u);
  ASSERT_NE(w, nullptr);
  DC* dc = _getwinDC(w);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(_lockwin(w), 0) << "a window without a semaphore never waits";
  // The device context holds its font as a guest address, so the host pointer from object() is
  // converted first. Type 3 is the lookup type of fonts.
  dc->font = guest::to_guest(object("SYSTEM", 3));
  dc->fg = 0xFF00FF;
  ASSERT_EQ(_drawtextDC(dc, "WINDOW", -1, nullptr, 0), 0);
  // _drawtextDC only stores the text in the window. The pixels appear on the next pass after the
  // window has been invalidated.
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
  // Row 1 starts one font height down, so the rectangle's top equals the height of the font.
  EXPECT_EQ(w->text_rect.top, ovx::_getfontheight(object<ovx::FontObj>("SYSTEM", 3)));
  const std::string too_long(150, 'a');
  EXPECT_EQ(_drawtextDC(dc, too_long.c_str(), -1, nullptr, 0), 0);
  // With -1 as length the whole string is taken, here 150 characters, and kWinTextSize - 1 of them
  // are kept, as the last place is for the terminator. The call still returns 0, but the overlong
  // text is reported as a panic.
  EXPECT_EQ(std::strlen(w->text), kWinTextSize - 1) << "the field is never overrun: the text is cut to what fits";
  EXPECT_EQ(panics_.size(), 1u);
  EXPECT_EQ(_destroywin(w), 0);
  // The table is asked whether the pointer is a window in use. After the removal it is not, so the
  // device context is null and a second removal is refused.
  EXPECT_EQ(_getwinDC(w), nullptr);
  EXPECT_EQ(_destroywin(w), -1);
}

TEST_F(Windows, TheTwoHundredAndFirstWindowIsRefused) {
  using namespace ovx;
  std::vector<Win*> made;
  for (int i = 0; i < kMaxWindows; ++i) {
    // Every second window lies at y = -50, above screen 1, so the limit counts windows on both
    // sides of the screen's edge together. The top bit keeps them from using up the semaphores
    // before the window limit is reached.
    made.push_back(_createwin(0, i % 2 ? -50 : 50, 10, 10, u32(1000 + i) | 0x80000000u));  // GOS has 100 semaphores
    ASSERT_NE(made.back(), nullptr) << i;
  }
  // The refusal gives a null pointer and a single panic that names the limit; the windows already
  // made stay valid and are destroyed below.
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
  // Position and text are in character cells: column 1, row 2, then the two colours for characters
  // and background.
  ASSERT_EQ(audittext(1, 2, 0xFFFFFF, 0x0000FF, "AUDIT"), 0);
  run_to(1);
  auto* font = object<FontObj>("SYSTEM", 3);
  const int cw = font_fixed_width(font), ch = _getfontheight(font);
  ASSERT_GT(cw, 0);
  int blue = 0, white = 0;
  // Five characters from column 1 fill columns 1 to 5 of row 2. With cells of 8 x 16 that would be
  // x from 8 to 47 and y from 32 to 47.
  for (int y = 2 * ch; y < 3 * ch; ++y)
    for (int x = cw; x < 6 * cw; ++x) blue += pixel(x, y) == 0x0000FF, white += pixel(x, y) == 0xFFFFFF;
  EXPECT_GT(blue, 0) << "the cells' background";
  EXPECT_GT(white, 10) << "the characters";
  EXPECT_EQ(pixel(cw - 1, 2 * ch), 0x202020u) << "the background picture beside it";
  _hideaudittextDM();
  run_to(2);
  EXPECT_EQ(pixel(cw + 1, 2 * ch + 1), 0x202020u) << "hidden";
  // The text is made visible again before the grid is cleared. The picture showing through
  // afterwards is then due to the clearing and not to the text still being hidden.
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
  // Negative y values lie on screen 2, which sits above screen 1. Row y is drawn at 480 + y of its
  // frame, so -100 becomes row 380 and the point checked is in row 385.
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

// SCN_TOUCH_OVER: on each screen a touch area (never drawn) over a white picture. The picture
// shows through it, and the touch screen still finds it.
TEST_F(TwoScreens, ATouchAreaIsDrawnOnNeitherScreen) {
  using namespace ovx;
  // The two touch areas are the same test at two places: hotspot 41 on screen 1, and 42 on screen
  // 2 at y = -95.
  const i32 id = _addscene(object("SCN_TOUCH_OVER", kScene), 0, 0, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(1);
  struct Case {
    int screen;
    i32 y;  // the touch area's top in screen space
    i32 hotspot;
  } cases[] = {{0, 405, 41}, {1, -95, 42}};
  for (const Case& c : cases) {
    // pixel() wants a row in the screen's own frame, so -95 becomes 385. The hotspot lookup below
    // keeps the shared coordinates, where screen 2 is negative.
    const i32 row = c.screen == 0 ? c.y : c.y + 480;  // on the screen's own frame
    // Nine points spread over ten pixels each way must show the white picture, so neither an edge
    // nor the inside of the touch area is painted.
    for (i32 dx : {0, 5, 9})
      for (i32 dy : {0, 5, 9})
        EXPECT_EQ(pixel(505 + dx, row + dy, c.screen), 0xFFFFFFu) << "screen " << c.screen + 1 << " at +" << dx << ",+" << dy;
    EXPECT_EQ(_findhotspotDM(510, c.y + 5), c.hotspot) << "screen " << c.screen + 1;
  }
}

TEST_F(TwoScreens, AWindowAboveScreenOneDrawsItsTextOnScreenTwo) {
  using namespace ovx;
  Win* w = _createwin(100, -120, 120, 40, 500 | 0x80000000u);
  ASSERT_NE(w, nullptr);
  DC* dc = _getwinDC(w);
  // A font has separate glyph surfaces for each screen. Text on screen 2 needs one that has both.
  dc->font = guest::to_guest(object("BOTH", 3));  // a font made for both screens
  dc->fg = 0x00FFFF;
  ASSERT_EQ(_drawtextDC(dc, "TOP", -1, nullptr, 0), 0);
  ASSERT_EQ(_invalidatewin(w, nullptr), 0);
  run_to(1);
  int on_top = 0, on_bottom = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 100; x < 220; ++x) {
      // The same 120 x 40 area is counted on each screen, at its place on screen 2 and at the top
      // of screen 1, so text drawn on the wrong screen would be noticed.
      on_top += pixel(x, 480 - 120 + y, 1) == 0x00FFFF;
      on_bottom += pixel(x, y, 0) == 0x00FFFF;
    }
  EXPECT_GT(on_top, 10) << "the text at y H - 120 of screen 2";
  EXPECT_EQ(on_bottom, 0) << "nothing of it on screen 1";
  EXPECT_EQ(_destroywin(w), 0);
}

}  // namespace
}  // namespace scenetest

namespace scenetest {
namespace {

// A boxed string is two items, the frame and the text above it. The scene's priority goes to the
// frame, and the text has to stay 10 above it whenever the priority changes.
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
  // The item's priority is already changed when the property call returns; no pass runs before
  // this check.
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

// The handler waits for a render that can come only after the pass it is called from. Its wait
// must therefore be refused and not carried out.
u32 wait_for_refresh_inside_the_pass(u32, u32, u32, u32) { return u32(ovx::_waitDMrefresh()); }

TEST_F(SceneTest, AnEventHandlerWaitingForTheRefreshDoesNotHangThePass) {
  using namespace ovx;
  const i32 a = _addscene(object("SHORT", kSprite), 0, 0, nullptr, nullptr, -1);
  ASSERT_EQ(_setsceneevent(a, wait_for_refresh_inside_the_pass, 0), 0);
  ASSERT_EQ(_controlscene(a, kSceneStart), 0);
  // The passes run on a thread of their own, so the test can notice if they do not come to an end.
  auto passes = std::async(std::launch::async, [this] { run_to(end_pass(timelines_.sprites.at("SHORT").ms) + 1); });
  ASSERT_EQ(passes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the pass waited for itself";
  // The refused wait leaves a warning that names the call, which shows that it was noticed and did
  // not simply return early.
  EXPECT_NE(warnings().find("_waitDMrefresh"), std::string::npos);
}

// ---- Indicator panel ----

// The lamps device as the panel's calls reach it: what was configured and added, and a copy of
// the cell words of every refresh.
struct PanelDevice {
  i32 columns = 0, rows = 0;
  std::vector<platform::ind_item_record> items;
  std::vector<std::vector<u32>> refreshes;
};
// The device's control entry is a plain function pointer and can carry no state, so the recorder
// is reached through this pointer. It must be set before the device is installed.
PanelDevice* g_panel = nullptr;
// The meaning of a and b depends on the code: two sizes, a pointer to one lamp record, or a
// pointer to the cell words. 1 means done, -1 an unknown code.
int panel_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t b) {
  switch (code) {
    case platform::kIndPanelConfigure: g_panel->columns = i32(a), g_panel->rows = i32(b); return 1;
    case platform::kIndPanelAddItem: g_panel->items.push_back(*reinterpret_cast<const platform::ind_item_record*>(a)); return 1;
    case platform::kIndPanelRefresh: {
      // The words are copied because the surface behind the pointer is used again for the next
      // drawing. Their number comes from the configured size, so the configure call has to precede
      // a refresh.
      const u32* words = reinterpret_cast<const u32*>(a);
      g_panel->refreshes.emplace_back(words, words + g_panel->columns * g_panel->rows);
      return 1;
    }
    default: return -1;
  }
}

// The milliseconds the display manager sees. It is global because the clock below takes functions
// without captures, and atomic because other threads may read it.
std::atomic<u32> g_ticks{0};

// The display manager started again with the panel's positions loaded, the lamps device replaced
// by the recorder and the tick count driven by the test.
class Panel : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // What the display manager tells the front end's panel.
    frontend::set_frontend_port({.post_event = [this](int code, uintptr_t value) {
                                   // Events can be posted from other threads than the test's, so
                                   // the list is guarded here and copied under the same lock in
                                   // events().
                                   std::lock_guard lock(events_mutex_);
                                   events_.emplace_back(code, value);
                                   return true;
                                 },
                                 .show_panic = [this](const std::string&, const std::string& text) { panics_.push_back(text); }});
    g_panel = &device_;
    // Only the control entry of the default lamps device is replaced; the other entries stay as
    // they are.
    gos::gos_device row = gos::gos_default_row(gos::DEV_LAMPS);
    row.control = panel_control;
    gos::gos_install_device(gos::DEV_LAMPS, &row);
    ovx::test_seams().perf_clock = ovx::PerfClock{[] { return g_ticks.load(); }, [] { return i64(0); }};
    g_ticks = 1000;
    std::vector<u8> bytes = read_bytes(data_path("panel.ovx"));
    // The file's bytes are put on the guest heap, since the resource lookups hand out pointers
    // into them. They must stay there until the fixture has shut down.
    panel_file_ = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(panel_file_, bytes.data(), bytes.size());
    g_panel_file = {panel_file_, bytes.size()};
    // The platform's services are the base and only the three lookups are replaced. Names other
    // than the two fixture files are not found, and no primary or market image is offered.
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = [](const char* name, u64* readable) -> const u8* {
      const bool panel = strcasecmp(name, "panel.ovx") == 0;
      if (!panel && strcasecmp(name, "scene.ovx") != 0) return nullptr;
      *readable = panel ? g_panel_file.size : files().size;
      return panel ? g_panel_file.scene : files().scene;
    };
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64*) -> const u8* { return nullptr; };
    ovx::test_seams().res_services = s;
    // The panel's file has to be loaded before the start below, which reads the lamp positions and
    // configures the device. The recorder, clock and services must be in place by then as well.
    ASSERT_GE(ovx::load_file_into_slot("panel.ovx"), 0);
    ASSERT_EQ(ovx::scene_init_manual(256), 0);
  }
  void TearDown() override {
    // The base class shuts the scenes down first, while the panel's file is still there. Then the
    // file is freed, the real lamps device is put back, and only at the end is the recorder's
    // pointer cleared.
    SceneTest::TearDown();
    guest::heap_free(panel_file_);
    gos::gos_device row = gos::gos_default_row(gos::DEV_LAMPS);
    gos::gos_install_device(gos::DEV_LAMPS, &row);
    ovx::perf_shutdown();
    g_panel = nullptr;
  }
  // Renders directly, without a scene pass, at a chosen time. Panel refreshes are paced by this
  // tick alone.
  void render_at(u32 tick) {
    g_ticks = tick;
    ASSERT_EQ(_lockDM(), 0);
    _renderDM();
    ASSERT_EQ(_unlockDM(), 0);
  }
  u32 cell(size_t refresh, int column, int row) const {
    // Cells lie row by row: with 8 columns, column 6 of row 2 is word 2 x 8 + 6 = 22. The top byte
    // is masked off, and at() throws if there was no such refresh.
    return device_.refreshes.at(refresh).at(size_t(row * device_.columns + column)) & 0xFFFFFF;
  }

  std::vector<std::pair<int, uintptr_t>> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  inline static Files g_panel_file;
  std::mutex events_mutex_;
  std::vector<std::pair<int, uintptr_t>> events_;
  PanelDevice device_;
  u8* panel_file_ = nullptr;
};

TEST_F(Panel, TheResourcesLayOutThePanelsCells) {
  EXPECT_EQ(device_.columns, 8);
  EXPECT_EQ(device_.rows, 4);
  // The fixture's lamps, in the order of their position names: (column, row, type, number).
  const i32 expected[][4] = {{1, 0, 0x80, 0}, {6, 3, 0x80, 1}, {2, 1, 0x81, 0}};
  // The numbers count up separately for each type: the two lamps of type 0x80 are 0 and 1, and the
  // one of type 0x81 starts again at 0.
  ASSERT_EQ(device_.items.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(device_.items[i].column, expected[i][0]) << "lamp " << i + 1;
    EXPECT_EQ(device_.items[i].row, expected[i][1]) << "lamp " << i + 1;
    EXPECT_EQ(device_.items[i].type, expected[i][2]) << "lamp " << i + 1;
    EXPECT_EQ(device_.items[i].number, expected[i][3]) << "lamp " << i + 1;
  }
}

TEST_F(Panel, TheFrontEndGetsEachCellsModeAndThePanelsPicture) {
  std::vector<int> modes, codes;
  std::vector<std::pair<int, int>> cells;
  for (const auto& [code, value] : events()) {
    codes.push_back(code);
    if (code == frontend::kEventIndicatorCellMode) modes.push_back(int(value));
    // An event carries a single value, so a pair such as column and row, or width and height, is
    // packed into its low and high half.
    if (code == frontend::kEventAddIndicatorBitmapCell) cells.emplace_back(frontend::event_low(value), frontend::event_high(value));
    if (code == frontend::kEventIndicatorBitmapSize) {
      EXPECT_EQ(frontend::event_low(value), 20);
      EXPECT_EQ(frontend::event_high(value), 20);
    }
  }
  EXPECT_EQ(modes, (std::vector<int>{0, 0, 1})) << "the lamp word 0x81... is a shaded lamp";
  // The picture's size and pixels come before its cells.
  const auto size_at = std::find(codes.begin(), codes.end(), frontend::kEventIndicatorBitmapSize);
  const auto bitmap_at = std::find(codes.begin(), codes.end(), frontend::kEventIndicatorBitmap);
  const auto cell_at = std::find(codes.begin(), codes.end(), frontend::kEventAddIndicatorBitmapCell);
  // Each search finds the first event of its kind. The two comparisons already fail if the size or
  // the bitmap is missing; a missing cell would pass them, hence the last condition.
  ASSERT_TRUE(size_at < bitmap_at && bitmap_at < cell_at && cell_at != codes.end());
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{2, 0}, {12, 9}, {4, 3}})) << "the positions' high halves";
  const std::vector<u32> picture = frontend::indicator_bitmap();
  ASSERT_EQ(picture.size(), 20u * 20u);
  EXPECT_EQ(picture[0] & 0xffffff, 0x0000ffu);
  EXPECT_EQ(device_.columns, 8) << "the grid stays the positions' low halves";
}

TEST_F(Panel, ItemsInThePanelAreaReachItsCellsAtMostEveryThirtyMilliseconds) {
  constexpr i32 kX = 1000, kY = 100;  // the panel's origin, off the screen
  ASSERT_EQ(_lockDM(), 0);
  const i32 lamp = dm_add_box(kX + 1, kY, 1, 1, 0xFF00FF00, 0, 0, 10);
  // RED's 20 x 20 pixels start at column 6, row 2 of the 8 x 4 panel, so only columns 6 and 7 of
  // rows 2 and 3 can light up.
  const i32 red = _addasitemDM(object<ImageObj>("RED", kImage), kX + 6, kY + 2, 0, 0, 20);  // its corner only
  const i32 off = dm_add_box(kX + 2, kY + 1, 1, 1, 0xFF0000FF, 0, 0, 30);
  for (i32 item : {lamp, red, off}) ASSERT_GE(item, 0);
  // The third box is left out on purpose: never invalidated, it stays hidden and must not light
  // its cell.
  _invalidateitemDM(lamp);
  _invalidateitemDM(red);
  ASSERT_EQ(_unlockDM(), 0);

  render_at(1100);  // due: hands over what the surface held (nothing yet), then draws the lamps
  ASSERT_EQ(device_.refreshes.size(), 1u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(cell(0, c, r), 0u) << "cell " << c << "," << r;
  render_at(1130);
  EXPECT_EQ(device_.refreshes.size(), 1u) << "30 ms after the last refresh is not yet due";
  // Due means more than 30 ms since the last refresh at 1100, so 1130 is one too early and 1131 is
  // the first that counts. It hands over what the render at 1100 drew.
  render_at(1131);
  ASSERT_EQ(device_.refreshes.size(), 2u);
  struct Probe {
    const char* what;
    int column, row;
    u32 rgb;
  } probes[] = {
      {"the lamp box", 1, 0, kGreen},        {"the picture's corner", 6, 2, kRed},
      {"the picture to the edge", 7, 3, kRed}, {"left of the picture", 5, 2, 0},
      {"a hidden item is not drawn", 2, 1, 0},  {"nothing there", 0, 0, 0},
  };
  for (const Probe& p : probes) EXPECT_EQ(cell(1, p.column, p.row), p.rgb) << p.what << "\n" << warnings();
  // Nothing of the panel shows on the screen.
  for (int x = 0; x < 640; x += 7) EXPECT_NE(pixel(x, 100), kGreen);

  // A range render of screen 2, and one after the batch, leave the panel alone.
  ASSERT_EQ(_lockDM(), 0);
  _renderrangeDM(0, kMaxPriority, 1, 1, 0);
  ASSERT_EQ(_unlockDM(), 0);
  // By the clock the panel is long due, 869 ms after the last refresh. That the count stays at 2
  // is therefore owed to the kind of render and not to the time.
  g_ticks = 2000;
  ASSERT_EQ(_lockDM(), 0);
  _renderrangeDM(0, kMaxPriority, 1, 0, 1);
  ASSERT_EQ(_unlockDM(), 0);
  EXPECT_EQ(device_.refreshes.size(), 2u);
  // Each refresh hands over the drawing of the due render before it: a lamp hidden since shows
  // one refresh later.
  ASSERT_EQ(_lockDM(), 0);
  _hideitemDM(lamp);
  ASSERT_EQ(_unlockDM(), 0);
  // This refresh hands over the drawing made at 1131, with the lamp still in it. The render at
  // 2100 hands over the one made at 2001, after the lamp was hidden.
  render_at(2001);
  render_at(2100);
  ASSERT_EQ(device_.refreshes.size(), 4u);
  EXPECT_EQ(cell(2, 1, 0), kGreen);
  EXPECT_EQ(cell(3, 1, 0), 0u) << "the surface starts afresh after each refresh";
  EXPECT_EQ(cell(3, 6, 2), kRed);
}

class PanelTwoScreens : public Panel {
  int screens() const override { return 2; }
};

TEST_F(PanelTwoScreens, APictureForTheTopScreenIsNoLamp) {
  ASSERT_EQ(_lockDM(), 0);
  // The panel ends at x = 1007, but pictures to the right of it still count as lamps for a while:
  // 1057 is taken as one and refused with a panic, 1108 is an ordinary item.
  EXPECT_EQ(_addasitemDM(object<ImageObj>("RED", kImage), 1000 + 7 + 50, 100, 0, 0, 20), -1)
      << "a picture with a screen-2 surface, within the lamps' placement area right of the panel";
  EXPECT_GE(_addasitemDM(object<ImageObj>("RED", kImage), 1000 + 8 + 100, 100, 0, 0, 20), 0)
      << "past the placement area it is an ordinary item";
  ASSERT_EQ(_unlockDM(), 0);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Panel image assigned to top screen"), std::string::npos);
}

// Two items show the same picture. Taking the first away must leave the second drawing it, at its
// new place in column 4, row 1.
TEST_F(Panel, ALampsPictureLivesAsLongAsItsItem) {
  constexpr i32 kX = 1000, kY = 100;
  ASSERT_EQ(_lockDM(), 0);
  const i32 red = _addasitemDM(object<ImageObj>("RED", kImage), kX, kY, 0, 0, 20);
  const i32 copy = _duplicateitemDM(red, 40);
  ASSERT_GE(copy, 0);
  _setitempositionDM(copy, kX + 4, kY + 1);
  ASSERT_EQ(_removeitemDM(red), 0);
  ASSERT_EQ(_unlockDM(), 0);
  render_at(1100);
  // Two renders are needed: the first draws the lamps, and the second hands that drawing to the
  // device.
  render_at(1200);
  ASSERT_EQ(device_.refreshes.size(), 2u);
  EXPECT_EQ(cell(1, 4, 1), kRed) << "the copy still draws after the first lamp went";
  EXPECT_EQ(cell(1, 0, 0), 0u);
  EXPECT_EQ(cell(1, 3, 1), 0u);
}

// ---- Statistics ----

// A second of passes is counted from the flyback period: the values of the second that ended are
// published on the first pass after it, with the flybacks that passed without a pass.
TEST_F(SceneTest, PassStatisticsArePublishedOncePerSecondOfFlybacks) {
  using namespace ovx;
  const scene::SceneStatistics& stats = scene::scene_statistics();
  // The period is in microseconds; where it reads 0, 16666 is used, which makes 60 flybacks a
  // second.
  const u32 period = _getflybackperiod() ? _getflybackperiod() : 16666;
  const u32 flybacks_per_second = 1000000 / period;
  u32 count = 1;
  ovx::_scenepass(count);
  // The first second is ended by the second pass, so the counting below starts from a known point
  // with no lost flybacks.
  ovx::_scenepass(++count);  // the first second (of one pass) ends here
  EXPECT_EQ(stats.lost_flybacks, 0);
  const u32 second_started = count;
  u32 missed = 0;
  // The limit of two seconds ends the loop even if nothing is ever published.
  for (int pass = 1; count - second_started < 2 * flybacks_per_second; ++pass) {
    const u32 skip = pass % 10 == 0 ? 2 : 0;  // two flybacks pass without a pass now and then
    // Every tenth pass moves the count on by 3, so ten passes take 12 flybacks. At 60 a second,
    // pass 50 brings the elapsed count to 60 with 10 missed.
    count += 1 + skip;
    missed += skip;  // the pass that ends the second counts its own missed flybacks in it
    ovx::_scenepass(count);
    if (stats.lost_flybacks != 0) break;
  }
  ASSERT_NE(stats.lost_flybacks, 0) << "no second ended";
  EXPECT_EQ(stats.lost_flybacks, i32(missed));
  EXPECT_GE(count - second_started, flybacks_per_second) << "a second is a second's flybacks";
  // The count moves in steps of up to 3, so the second may end slightly after the exact number of
  // flybacks.
  EXPECT_LE(count - second_started, flybacks_per_second + 4);
  EXPECT_STREQ(stats.missed_frames, "0 (0%)") << "no animation frames were due";
  EXPECT_EQ(stats.max_scenes, 0);
}

// The pass times: the longest of the current second at once, the average of the last at its end,
// both in milliseconds and tenths.
TEST_F(SceneTest, PassTimesAreShownInMillisecondsAndTenths) {
  using namespace ovx::scene;
  // The counting functions are called directly with made-up times, so the results are exact and do
  // not depend on how long a real pass takes.
  SceneModule& st = *state();
  const SceneStatistics& stats = scene_statistics();
  start_pass_statistics(st, 0);
  start_pass_statistics(st, 0);  // a fresh second
  // The arguments after the time are the animation frames shown and those missed. The time is in
  // microseconds and the text has a fixed width, so 2500 becomes " 2.5" with a leading blank.
  count_pass(st, 2500, 0, 0);
  EXPECT_STREQ(stats.max_pass, " 2.5");
  count_pass(st, 1549, 0, 0);
  EXPECT_STREQ(stats.max_pass, " 2.5") << "the longest stays";
  count_pass(st, 12345, 3, 1);
  EXPECT_STREQ(stats.max_pass, "12.3");
  start_pass_statistics(st, 1000);  // enough missed flybacks to end the second
  // 16394 / 3 is 5464 us, shown as 5.4: the digits after the tenths are cut off, as rounding would
  // give 5.5.
  EXPECT_STREQ(stats.average_pass, " 5.4") << "(2500 + 1549 + 12345) / 3 us";
  EXPECT_STREQ(stats.max_pass, " 0.0") << "a new second";
  // The share is taken of shown and missed frames together: 1 of 3 + 1 is 25 percent.
  EXPECT_STREQ(stats.missed_frames, "1 (25%)");
  EXPECT_EQ(stats.lost_flybacks, 1000);
}

// ---- Animations ----

constexpr int kMovie = 2;  // lookup type of movies
// The fixture's movie COUNT: three solid 8 x 8 frames, red, green, blue, at 20 a second.
constexpr u32 kCountFrames[] = {kRed, kGreen, kBlue};
// 1000 ms divided by the movie's 20 frames a second.
constexpr int kCountFrameMs = 50;

// The players registered before the fixture loads (the loader asks them what a movie holds) and
// the playbacks showing their frames through the display manager.
class Animations : public Scenes {
 protected:
  void SetUp() override {
    media::players_shutdown();
    Scenes::SetUp();
    // The fixture's services went in after the video mode: the players' go on top of them, and the
    // file is loaded again so that its movie has what the player says of it.
    media::_registerplayers();
    ASSERT_EQ(_unloadmediafile(object<AnimObj>("COUNT", kMovie)->slot), 0);
    ASSERT_GE(load_file_into_slot("scene.ovx"), 0);
    // The loader asks the registered players for the frame count, so a count above 0 shows that
    // the second load went through them.
    ASSERT_GT(object<AnimObj>("COUNT", kMovie)->info[5], 0) << "the player counted the frames";
    test_seams().playback_display = media::PlaybackDisplay{_queuecopyDM, _cancelcopiesDM, _replaceDCDM, _setitemclipDM};
  }
  void TearDown() override {
    // The scenes go first, while their playbacks can still reach the display functions; only then
    // are these and the players taken away.
    Scenes::TearDown();
    test_seams().playback_display.reset();
    media::players_shutdown();
  }
  // A pass, then the pre-render task's work for it.
  void pass_and_decode(int n) {
    // Passes are run one at a time and all decoding asked for by a pass is finished before the
    // next. A frame is then always ready when it falls due, and the tests see only the movie's own
    // timing.
    while (pass_ <= n) {
      run_to(pass_);
      while (scene_prerender_step()) {
      }
    }
  }
  static constexpr int kX = 200, kY = 150;
};

TEST_F(Animations, FramesStepAtTheMoviesRateAndTheEventComesAfterTheLast) {
  const i32 id = _addscene(object("COUNT", kMovie), kX, kY, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, record_event, 7), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> durations(3, kCountFrameMs);
  const std::vector<int> due = step_passes(durations);
  for (size_t frame = 0; frame < due.size(); ++frame) {
    if (due[frame] > 1) {
      pass_and_decode(due[frame] - 1);
      // On the pass before a frame is due the previous one must still be there. For the first
      // frame this is skipped if it is due on pass 1, as there is no earlier pass.
      EXPECT_EQ(pixel(kX + 4, kY + 4), frame ? kCountFrames[frame - 1] : 0u) << "before frame " << frame;
    }
    pass_and_decode(due[frame]);
    EXPECT_EQ(pixel(kX + 4, kY + 4), kCountFrames[frame]) << "frame " << frame << " on pass " << due[frame];
  }
  // The frame is 8 pixels wide, so kX + 8 is the first column outside it.
  EXPECT_EQ(pixel(kX + 8, kY + 4), 0u) << "the item is the movie's size";
  pass_and_decode(end_pass(durations) + 2);
  ASSERT_EQ(events_.calls.size(), 1u) << "one event, after the last frame";
  EXPECT_EQ(events_.calls[0].first, 7u);
  EXPECT_EQ(events_.calls[0].second, end_pass(durations));
  EXPECT_EQ(_getscenestate(id), 2) << "played once";
  EXPECT_EQ(pixel(kX + 4, kY + 4), kBlue) << "the last frame stays";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 0);
}

TEST_F(Animations, AFrameNotDecodedInTimeIsShownOnALaterPassAndCounted) {
  const i32 id = _addscene(object("COUNT", kMovie), kX, kY, nullptr, nullptr, -1);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> due = step_passes(std::vector<int>(3, kCountFrameMs));
  // run_to is used here without the decoding that pass_and_decode adds, so the second frame falls
  // due and is not ready.
  run_to(due[1] + 4);  // the pre-render task does nothing meanwhile
  EXPECT_EQ(pixel(kX + 4, kY + 4), kRed) << "the second frame was never decoded";
  EXPECT_GT(scene::state()->second_missed_frames, 0u);
  ASSERT_TRUE(scene_prerender_step());
  // However many passes went by without the frame, there is one request for it and not one for
  // each pass.
  EXPECT_FALSE(scene_prerender_step()) << "one frame was asked for";
  run_to(pass_);
  // The late frame is not skipped: green comes next although its time has passed.
  EXPECT_EQ(pixel(kX + 4, kY + 4), kGreen) << "shown on the next pass";
}

TEST_F(Animations, StopTakesThePictureAwayAndRewinds) {
  const i32 background = _addscene(object("BG", kImage), 0, 0, nullptr, nullptr, 1);
  ASSERT_EQ(_controlscene(background, kSceneStart), 0);
  const i32 id = _addscene(object("COUNT", kMovie), kX, kY, nullptr, nullptr, -1);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> due = step_passes(std::vector<int>(3, kCountFrameMs));
  pass_and_decode(due[1]);
  ASSERT_EQ(pixel(kX + 4, kY + 4), kGreen);
  ASSERT_EQ(_controlscene(id, kSceneStop), 0);
  // pass_and_decode left no work open, so the step found here can only come from the stop.
  EXPECT_TRUE(scene_prerender_step()) << "the stop asks for the first frame again";
  pass_and_decode(pass_);
  EXPECT_EQ(pixel(kX + 4, kY + 4), kGrey) << "no picture after a stop";
  EXPECT_EQ(_getscenestate(id), 2);
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  ASSERT_EQ(_controlscene(background, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 0);
}

TEST_F(Animations, AMovieInASceneObjectPlaysAtItsItemsPlace) {
  constexpr int kSx = 100, kSy = 50, kItemX = 40, kItemY = 30;  // SCN_MOVIE's item
  const i32 id = _addscene(object("SCN_MOVIE", kScene), kSx, kSy, nullptr, nullptr, -1);
  ASSERT_GT(id, 0);
  // A movie inside a scene object becomes a child scene, here from entry 1; entry 0 is the
  // background.
  const i32 movie = scene_child(id, 1);
  ASSERT_GT(movie, 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const std::vector<int> due = step_passes(std::vector<int>(3, kCountFrameMs));
  pass_and_decode(due[1]);
  // The places add up as for other items: 100 + 40 across and 50 + 30 down, so the movie's corner
  // is at (140, 80).
  EXPECT_EQ(pixel(kSx + kItemX + 1, kSy + kItemY + 1), kGreen);
  EXPECT_EQ(pixel(kSx + kItemX - 1, kSy + kItemY + 1), kGrey) << "the scene's background left of it";
  SceneView v{};
  ASSERT_TRUE(scene_view(movie, &v));
  EXPECT_EQ(dm_item_priority(v.main_item), 500 + 5) << "the scene's priority plus the item's";
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(scenes_in_use(), 0) << "the movie goes with its scene";
}

TEST_F(Animations, AMovieNoPlayerShowsAddsNoItem) {
  // A plain copy of the movie object, so that its player number can be changed without touching
  // the loaded one. It still shares what the original points to and is therefore only given back
  // to the heap, not destroyed as an object.
  auto* copy = static_cast<AnimObj*>(guest::heap_calloc(sizeof(AnimObj)));
  *copy = *object<AnimObj>("COUNT", kMovie);
  copy->player = 9;  // no such player
  const i32 items = dm_items_in_use();
  EXPECT_EQ(_addscene(&copy->head, kX, kY, nullptr, nullptr, -1), -1);
  EXPECT_EQ(dm_items_in_use(), items);
  // The refused build may leave scenes that refer to the copy, so they are removed before its
  // memory is freed.
  for (i32 id = 1; id < kSceneSlots; ++id) _controlscene(id, kSceneRemove);
  guest::heap_free(copy);
}

// The task "render" decodes while the test's task runs passes and changes the scene.
TEST_F(Animations, ThePreRenderTaskDecodesWhileThePassRuns) {
  ASSERT_EQ(scene_start_render(), 0);
  for (int round = 0; round < 3; ++round) {
    const i32 id = _addscene(object("COUNT", kMovie), kX, kY, nullptr, nullptr, -1);
    ASSERT_GT(id, 0);
    // Without end, so that the three colours come round again if a frame is passed over while the
    // task is late.
    ASSERT_EQ(_setsceneproperty(id, kPropRepeat, -1), 0);  // endless
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    std::set<u32> seen;
    // The loop stops at three different values and gives up after 2000 passes. The check below
    // then demands that they are exactly the movie's colours, so a blank or torn pixel among them
    // would fail it.
    for (int n = 0; n < 2000 && seen.size() < 3; ++n) {
      run_to(pass_);
      seen.insert(pixel(kX + 4, kY + 4));
      // The short sleep gives the decoding task time to run between passes.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(seen.count(kRed) + seen.count(kGreen) + seen.count(kBlue), 3u) << "round " << round;
    // Removed whenever it stands, decoding or not.
    ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  }
  EXPECT_EQ(scenes_in_use(), 0);
}

// ---- Video memory ----

// The software driver's video memory does not shrink as pictures load, so all that the loads
// guessed they need (4 bytes a pixel of every picture and glyph surface for screen 1, a bit a
// pixel of a device font) shows as negative waste.
TEST_F(SceneTest, LoadsPublishTheVideoMemoryTheirPicturesWaste) {
  const PerfVar* wasted = nullptr;
  // The variable is looked up by name in the list of published ones, since its index depends on
  // what else has been registered.
  for (i32 n = 0; n < PerfGetVarCount(); ++n)
    if (std::string_view(PerfGetVar(n)->name) == "WastedVideoMem1") wasted = PerfGetVar(n);
  ASSERT_NE(wasted, nullptr);
  // Every picture and font of the loaded file.
  i64 bytes = 0;
  char name[kObjectNameSize];
  // The walk starts with -1 and ends when -1 comes back; each step also fills in the object's
  // name, by which it is then fetched.
  for (i32 h = _getnextobject(-1, kImage, name); h != -1; h = _getnextobject(h, kImage, name)) {
    const auto* image = object<ImageObj>(name, kImage);
    // Only pictures with a surface for screen 1 count: RED with 20 x 20 pixels adds 1600 bytes.
    if (image->dc1) bytes += i64(image->width) * image->height * 4;
  }
  for (i32 h = _getnextobject(-1, 3, name); h != -1; h = _getnextobject(h, 3, name)) {
    const auto* font = object<FontObj>(name, 3);
    const video::DC* glyphs = font->glyphs1.get();
    bytes += i64(glyphs->width) * glyphs->height * 4;
    // A device font is counted on top of the glyph surface, with one bit a pixel, hence the
    // division by 8.
    if (font->device_font1) bytes += i64(glyphs->width) * glyphs->height / 8;
  }
  i32 value = 0;
  ASSERT_TRUE(perf_read_var(*wasted, &value));
  // Waste is the memory really used less the guess. Nothing was used up, so it is the whole guess
  // with a minus sign.
  EXPECT_EQ(value, -bytes);
}

}  // namespace
}  // namespace scenetest
