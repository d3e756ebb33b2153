// Reels on the software driver: the strip's pixels pass after pass against the motion the fixture
// defines, the symbol each stop brings to the window's first row, the stop reports, the reels the
// layout rules refuse, and the reel interface.
#include "ovx/scene/reel.h"

#include "base/log.h"
#include "emu/interfaces.h"
#include "emu/native_entry.h"

#include "ovx_scene/scene_fixture.h"

namespace scenetest {
namespace {

using namespace ovx;

// Plays reel scenes one pass at a time and compares the screen, the reel's own view and the stop
// reports with what the fixture's motions predict. A typical test adds a reel, attaches a motion,
// sets a stop, starts the scene and runs enough passes for the motion to end. Stop reports reach a
// plain callback, which stores them through a global pointer to the running fixture; the fixture
// notes the pass number there before each pass, so every report carries the pass it came on. The
// later tests build reels in memory, swap strips and call the interface table with raw words.
struct Stops {
  std::vector<std::pair<u32, int>> calls;  // (value, pass)
  int pass = 0;
};
Stops* g_stops = nullptr;
// The first argument is the value given to _setsceneevent, which tells the scenes apart. The
// callback has no fixture argument, so it needs g_stops to be set while passes run.
u32 record_stop(u32 value, u32, u32, u32) {
  g_stops->calls.push_back({value, g_stops->pass});
  return 0;
}

// Remainder that stays in 0..n-1 for negative v too. The language's own % keeps the sign: -3 % 8
// is -3, adding 8 gives 5, and the second % brings values that were not negative back into range.
i32 wrap(i32 v, i32 n) { return ((v % n) + n) % n; }
// Division rounding down, for positive b. With b = 20, -1 gives -((1 + 19) / 20) = -1 and -21
// gives -2, where plain division would give 0 and -1 and so put the pixels just before a boundary
// in the wrong symbol.
i32 floor_div(i32 a, i32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The number of symbols in the fixture's strip, and the width and height of one symbol in pixels.
// A column moves in units of kHeight, a row in units of kWidth.
constexpr i32 kSymbols = 8, kWidth = 24, kHeight = 20;

// Fixture that ties the stop recorder to the pass loop and knows the colour of each symbol, so a
// single pixel identifies a symbol.
class Reels : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_stops = &stops_;
    for (int i = 0; i < kSymbols; ++i) colour_.push_back(timelines_.symbols.at("SYM" + std::to_string(i)));
  }
  // The pointer is dropped last, so a report made while the scene system shuts down would still
  // find its recorder, and none is left pointing into a fixture that is about to go.
  void TearDown() override {
    SceneTest::TearDown();
    g_stops = nullptr;
  }
  // Runs every pass up to and including n; pass_ is the next one to run, so run_to(pass_) runs
  // exactly one and a smaller n runs none. The number is stored before the pass, because the
  // reports are made during it.
  void run_to(int n) {
    while (pass_ <= n) {
      stops_.pass = pass_;
      ovx::_scenepass(u32(pass_++));
    }
  }
  // A scene without a reel is recorded as a failure and gives a zeroed view. ASSERT_ cannot be
  // used here, as it returns without a value.
  ReelView view(i32 id) {
    ReelView v{};
    EXPECT_TRUE(reel_view(id, &v)) << "scene " << id << " has no reel";
    return v;
  }
  // The distance moved since the start, one entry per pass, along the axis the reel runs on: y for
  // a column, x for a row. A name the fixture does not have throws.
  std::vector<int> offsets(const char* motion, bool column = true) {
    const MotionLine& m = timelines_.motions.at(motion);
    return column ? m.y : m.x;
  }
  bool is_symbol_colour(u32 c) const { return std::find(colour_.begin(), colour_.end(), c) != colour_.end(); }

  Stops stops_;
  std::vector<u32> colour_;  // strip index -> colour: the fixture lays symbol i out as strip index i
};

TEST_F(Reels, TheStripsPixelsFollowTheMotionPassByPass) {
  struct Case {
    const char* reel;
    const char* motion;
    bool column;
    i32 visible;
  } cases[] = {{"REEL_COL", "SPIN", true, 3}, {"REEL_COL", "BACK", true, 3}, {"REEL_ROW", "SPIN_ROW", false, 2}};
  const i32 x = 100, y = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reel) + " " + c.motion);
    const i32 id = _addscene(object(c.reel, kReel), x, y, nullptr, nullptr, 10);
    ASSERT_GT(id, 0);
    ASSERT_NE(_attachreelmotion(id, object<MotionObj>(c.motion, kMotion)), nullptr);
    const std::vector<int> m = offsets(c.motion, c.column);
    const i32 size = c.column ? kHeight : kWidth, window = c.visible * size;
    // Whole symbols moved by the end of the motion, negative for one that ends before its start.
    const i32 travel = m.back() / size;
    // Moving forward brings in symbols of lower index, so the spin has to begin `travel` symbols
    // after the stop. With a travel of 10, stop 3 begins at 13 wrapped to 5, and 5 - 10 = -5 wraps
    // to 3 again.
    const i32 stop = 3, top = wrap(stop + travel, kSymbols);
    ASSERT_EQ(_setreelstop(id, stop), 0);
    // Laid out where the spin begins, the strip is one continuous picture from the first pass on.
    ASSERT_EQ(_showreel(id, top), 0);
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    // A point `along` the axis into the window, in the middle across it.
    auto at = [&](i32 along) { return c.column ? pixel(x + kWidth / 2, y + along) : pixel(x + along, y + kHeight / 2); };
    // The next pass shows step 0, so step k is on the screen after pass first + k.
    const int first = pass_;
    for (size_t k = 0; k < m.size(); ++k) {
      run_to(first + int(k));
      for (i32 p = 0; p < window; ++p) {
        // Undoes the movement to find which symbol covers pixel p. With size 20, top 5 and 6
        // pixels moved, pixel 0 gives floor_div(-6, 20) = -1, so symbol 4 is coming in, and pixel
        // 6 gives 0, the old top symbol 5.
        const i32 symbol = wrap(top + floor_div(p - m[k], size), kSymbols);
        ASSERT_EQ(at(p), colour_[size_t(symbol)]) << "step " << k << " (moved " << m[k] << "), " << p << " into the window";
      }
      // One pixel either side of the window must show no symbol colour, which proves that the
      // symbols partly in the window are clipped.
      EXPECT_FALSE(is_symbol_colour(at(-1))) << "step " << k << ": drawn before the window";
      EXPECT_FALSE(is_symbol_colour(at(window))) << "step " << k << ": drawn after the window";
    }
    EXPECT_EQ(at(2), colour_[stop]) << "the stop symbol at the start of the window";
    // The next case is drawn at the same place, so this reel has to go first.
    ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  }
}

TEST_F(Reels, EveryStopComesToRestAtTheTopOfTheWindowOnceForwardAndBack) {
  const i32 x = 300, y = 200;
  const i32 id = _addscene(object("REEL_COL", kReel), x, y, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, record_stop, 77), 0);
  for (const char* motion : {"SPIN", "BACK"}) {
    auto* mo = object<MotionObj>(motion, kMotion);
    ASSERT_NE(_attachreelmotion(id, mo), nullptr) << motion;
    // A motion takes one pass for each of its steps.
    const i32 steps = i32(offsets(motion).size());
    for (i32 stop = 0; stop < kSymbols; ++stop) {
      SCOPED_TRACE(std::string(motion) + " stop " + std::to_string(stop));
      stops_.calls.clear();
      // The same reel is used for every stop, so each spin starts from where the last one came to
      // rest. The stop can be changed because the reel has ended by then.
      ASSERT_EQ(_setreelstop(id, stop), 0);
      ASSERT_EQ(_controlscene(id, kSceneStart), 0);
      const int first = pass_;
      // The passes beyond the last step would catch a second report.
      run_to(first + steps + 5);
      ASSERT_EQ(stops_.calls.size(), 1u) << "one stop report";
      EXPECT_EQ(stops_.calls[0].first, 77u);
      // Step 0 falls on pass `first`, so a motion of 12 steps started before pass 20 reports on
      // pass 31.
      EXPECT_EQ(stops_.calls[0].second, first + steps - 1) << "reported on the pass of the last step";
      EXPECT_EQ(_getscenestate(id), 2) << "ended";
      const ReelView v = view(id);
      EXPECT_EQ(v.top, stop);
      // At rest every item stands on a symbol boundary, the stop symbol's at the window's start.
      for (size_t i = 0; i < v.item_offsets.size(); ++i) {
        EXPECT_EQ(v.item_offsets[i] % kHeight, 0) << "item " << i;
        // Only the item at offset 0 is checked for its symbol; the others just have to stand on a
        // boundary.
        if (v.item_offsets[i] == 0) { EXPECT_EQ(v.item_symbols[i], stop); }
      }
      // Samples the middle of each row. The rows run on round the strip: stop 7 shows symbols 7, 0
      // and 1.
      for (i32 row = 0; row < 3; ++row)
        EXPECT_EQ(pixel(x + 12, y + row * kHeight + 10), colour_[size_t(wrap(stop + row, kSymbols))]) << "row " << row;
    }
  }
}

TEST_F(Reels, AQuarterStepMotionMovesDownOneSymbol) {
  const i32 id = _addscene(object("REEL_COL", kReel), 50, 50, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  EXPECT_EQ(view(id).stop, 0) << "a reel never given a stop has stop 0";
  ASSERT_NE(_attachreelmotion(id, object<MotionObj>("QUARTER", kMotion)), nullptr);
  ASSERT_EQ(_setreelstop(id, 5), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // Starting the scene already moves the strip to stop + travel = 5 + 1 = 6, before any pass has
  // run.
  EXPECT_EQ(view(id).top, 6);
  EXPECT_EQ(view(id).travel, 1);
  run_to(4);
  const ReelView v = view(id);
  EXPECT_EQ(v.top, 5);
  EXPECT_EQ(v.item_symbols[0], 5);
  EXPECT_EQ(_getscenestate(id), 2);
}

TEST_F(Reels, AColumnOfThreeWithOneSymbolAboveHasFourItemsTheLastUnseen) {
  const i32 id = _addscene(object("REEL_EDGE", kReel), 10, 10, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  const ReelView v = view(id);
  EXPECT_EQ(v.visible, 3);
  // Three items for the window and one for the symbol above it.
  EXPECT_EQ(v.count, 4);
  ASSERT_EQ(v.item_handles.size(), 4u);
  Rect clip{};
  ASSERT_EQ(_getitemclipDM(v.item_handles[3], &clip), 0);
  // An empty clip is what hides the item outside the window while it still exists.
  EXPECT_EQ(clip.right - clip.left, 0);
  ASSERT_EQ(_getitemclipDM(v.item_handles[0], &clip), 0);
  EXPECT_EQ(clip.right, kWidth);
  EXPECT_EQ(clip.bottom, kHeight);
  // The unique-priority rule gives the items consecutive priorities, after a change too.
  ASSERT_EQ(_setsceneproperty(id, kPropPriority, 4000), 0);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(dm_item_priority(v.item_handles[i]), 4000 + i32(i)) << "item " << i;
}

TEST_F(Reels, AReelWithoutAStopEndsAtItsFirstPass) {
  const i32 id = _addscene(object("REEL_COL", kReel), 50, 50, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  ASSERT_EQ(_setsceneevent(id, record_stop, 5), 0);
  // -1 means no stop. Such a reel still starts and still reports, on the first pass, but its strip
  // stays where it was.
  ASSERT_EQ(_setreelstop(id, -1), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  run_to(3);
  ASSERT_EQ(stops_.calls.size(), 1u);
  EXPECT_EQ(stops_.calls[0].second, 1);
  EXPECT_EQ(view(id).top, 0) << "it did not move";
}

TEST_F(Reels, ReelsThatBreakTheLayoutRulesAreRefused) {
  const char* bad[] = {"BAD_ORIGIN", "BAD_GAP", "BAD_SIZE", "BAD_EMPTY", "BAD_ALL_BEFORE",
                       "BAD_PART", "BAD_ROW_JUMP", "BAD_NO_MOTION", "BAD_NOT_IMAGE"};
  // Counted before the first attempt, so anything a refused reel leaves behind shows up in the
  // comparison.
  const i32 scenes = scenes_in_use(), items = dm_items_in_use();
  for (const char* name : bad) {
    // Cleared for each name, so exactly one message has to come from each refusal.
    panics_.clear();
    EXPECT_EQ(_addscene(object(name, kReel), 0, 0, nullptr, nullptr, 10), -1) << name;
    ASSERT_EQ(panics_.size(), 1u) << name;
    EXPECT_NE(panics_[0].find("Invalid reel configuration"), std::string::npos) << name << ": " << panics_[0];
    EXPECT_EQ(scenes_in_use(), scenes) << name << " kept a scene";
    EXPECT_EQ(dm_items_in_use(), items) << name << " kept items";
  }
  // A column may step a whole symbol at a time.
  EXPECT_GT(_addscene(object("REEL_JUMP", kReel), 0, 0, nullptr, nullptr, 10), 0);
}

// A stop below -1 is refused; -1 (no stop) is kept; any other stop becomes stop modulo the number
// of symbols the reel shows.
TEST_F(Reels, StopsBelowMinusOneAreRefusedAndOthersWrapRoundTheStrip) {
  const i32 id = _addscene(object("REEL_COL", kReel), 0, 0, nullptr, nullptr, 10);
  const i32 image = _addscene(object("RED", kImage), 0, 0, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  // The rows depend on their order: `kept` is the stop the reel holds after the call, so a refused
  // call repeats the value of the row before. For example 12 becomes 12 % 8 = 4, and INT32_MIN
  // after it leaves 4. Id 0 answers -1 and a scene that is not a reel answers 0, but neither
  // changes the reel.
  struct Case {
    i32 id, stop, result, kept;
  } cases[] = {
      {id, 7, 0, 7},   {id, -2, -1, 7}, {id, 8, 0, 0},        {id, 12, 0, 4},  {id, INT32_MIN, -1, 4},
      {id, -1, 0, -1}, {0, 3, -1, -1},  {image, 3, 0, -1},    {id, 0, 0, 0},   {id, INT32_MAX, 0, INT32_MAX % 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_setreelstop(c.id, c.stop), c.result) << "id " << c.id << " stop " << c.stop;
    EXPECT_EQ(view(id).stop, c.kept) << "id " << c.id << " stop " << c.stop;
  }
  ASSERT_EQ(_setreelstop(id, 2), 0);
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  // An answer of 0 does not mean that the stop was taken: while the reel runs, the call succeeds
  // and the stop stays at 2.
  EXPECT_EQ(_setreelstop(id, 4), 0) << "a running reel";
  EXPECT_EQ(view(id).stop, 2) << "a running reel keeps its stop";
  EXPECT_EQ(_showreel(id, 1), -1) << "a running reel";
  Rect r{};
  // The answer is the number of symbols in the window, 3 for this reel at rest, and 0 while it
  // runs.
  EXPECT_EQ(_getreelpos(id, &r), 0) << "a running reel";
}

// Stops at and beyond the strip's end, on REEL_COL's own strip of 8 symbols and on attached strips
// of 4 and 10: after the spin the symbol of stop modulo the count stands at the window's top, and
// the rows below it follow the strip.
TEST_F(Reels, AStopBeyondTheStripComesToRestOnItsSymbolModuloTheCount) {
  // Strip `ten` holds symbols 1 and 5 twice, so a colour alone does not give the strip index; the
  // test checks the view's top as well.
  const std::vector<i32> base = {0, 1, 2, 3, 4, 5, 6, 7}, four = {5, 2, 7, 0}, ten = {3, 1, 4, 1, 5, 0, 2, 6, 5, 7};
  struct Case {
    const std::vector<i32>* strip;  // the fixture symbol at each strip index
    i32 stop, at_top;
  } cases[] = {
      {&four, 4, 0},  {&four, 6, 2},  {&four, 11, 3},        {&base, 8, 0},  {&base, 13, 5},
      {&base, 23, 7}, {&base, INT32_MAX, 7}, {&ten, 10, 0},  {&ten, 12, 2},  {&ten, 19, 9},
      {&ten, INT32_MAX, 7},
  };
  const i32 x = 300, y = 200;
  for (const Case& c : cases) {
    const i32 count = i32(c.strip->size());
    SCOPED_TRACE("strip of " + std::to_string(count) + ", stop " + std::to_string(c.stop));
    const i32 id = _addscene(object("REEL_COL", kReel), x, y, nullptr, nullptr, 10);
    ASSERT_GT(id, 0);
    // One element more than the strip has symbols; left at zero, it marks the end of the list.
    auto* list = guest::heap_new_zeroed<guest::GuestPtr<ImageObj>>(size_t(count) + 1);
    for (i32 i = 0; i < count; ++i)
      list[i] = object<ImageObj>(("SYM" + std::to_string((*c.strip)[size_t(i)])).c_str(), kImage);
    // The reel already has the base strip, so nothing is attached for it. A strip must be longer
    // than the window of 3, which makes 4 the shortest that can be tried.
    if (c.strip != &base) {
      ASSERT_NE(_attachreelstrip(id, list), nullptr);
    }
    ASSERT_EQ(view(id).count, count);
    ASSERT_EQ(_setreelstop(id, c.stop), 0);
    // The stop is reduced when it is set, not when the reel comes to rest: 11 on the strip of 4 is
    // kept as 3, and INT32_MAX on the strip of 10 as 7.
    EXPECT_EQ(view(id).stop, c.at_top) << "the stop kept";
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    run_to(pass_ + i32(offsets("SPIN").size()) + 5);
    ASSERT_EQ(_getscenestate(id), 2) << "the spin has ended";
    EXPECT_EQ(view(id).top, c.at_top);
    // The rows step through strip indices, which are then turned into symbols. Strip `four` with
    // index 3 on top shows indices 3, 0 and 1, that is SYM0, SYM5 and SYM2.
    for (i32 row = 0; row < 3; ++row)
      EXPECT_EQ(pixel(x + 12, y + row * kHeight + 10), colour_[size_t((*c.strip)[size_t((c.at_top + row) % count)])])
          << "row " << row;
    // The scene works on the list it was handed, not on a copy, so it has to be removed before the
    // list is freed.
    ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
    guest::heap_free(list);
  }
}

TEST_F(Reels, TemporaryReelsAndTheInterface) {
  // A row of five symbols, three in the window and two before it.
  EXPECT_EQ(_createreel(nullptr, 5, 0, 0), nullptr);
  // Twelve steps of 12 pixels make 144, or six symbols of 24. That is one more than the strip of
  // five has, so each spin passes the whole strip and ends one symbol further on.
  const i32 sizes[] = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};  // six symbols of 24
  MotionObj* motion = _createreelmotion(sizes, 12, 0);
  ASSERT_NE(motion, nullptr);
  // One symbol is too few for a reel.
  EXPECT_EQ(_createreel(motion, 1, 0, 0), nullptr);
  ReelObj* reel = _createreel(motion, 5, 0, 0);
  ASSERT_NE(reel, nullptr);
  for (i32 i = 0; i < 5; ++i) {
    const std::string name = "SYM" + std::to_string(i);
    // The offsets are -48, -24, 0, 24 and 48, so entries 0 and 1 lie before the window and entry 2
    // is the first one in it.
    ASSERT_EQ(_setreelentry(reel, object<ImageObj>(name.c_str(), kImage), i, (i - 2) * kWidth, 0), 0);
  }
  EXPECT_EQ(_setreelentry(reel, object<ImageObj>("SYM0", kImage), 5, 0, 0), -1) << "index beyond the reel";
  EXPECT_EQ(_setreelentry(reel, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(_setreelentry(object<ReelObj>("REEL_COL", kReel), object<ImageObj>("SYM0", kImage), 0, 0, 0), -1)
      << "a reel of a file";

  const i32 x = 400, y = 300;
  const i32 id = _addscene(&reel->head, x, y, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  Rect r{};
  // At rest the call answers the number of visible symbols and fills in the window's rectangle,
  // without the two symbols before it.
  EXPECT_EQ(_getreelpos(id, &r), 3);
  EXPECT_EQ(r.left, x);
  EXPECT_EQ(r.top, y);
  EXPECT_EQ(r.right, x + 3 * kWidth);
  EXPECT_EQ(r.bottom, y + kHeight);
  // The strip: the window's symbols first (SYM2, SYM3, SYM4), then those before it (SYM0, SYM1).
  const i32 order[] = {2, 3, 4, 0, 1};
  for (i32 stop = 0; stop < 5; ++stop) {
    ASSERT_EQ(_setreelstop(id, stop), 0);
    ASSERT_EQ(_controlscene(id, kSceneStart), 0);
    // Thirteen passes, one more than the motion has steps, so the reel is at rest before the
    // pixels are read.
    run_to(pass_ + 12);
    EXPECT_EQ(pixel(x + 5, y + 10), colour_[size_t(order[stop])]) << "stop " << stop;
    EXPECT_EQ(pixel(x + kWidth + 5, y + 10), colour_[size_t(order[(stop + 1) % 5])]) << "stop " << stop;
  }

  // Strips: n or fewer symbols are refused; a longer list replaces the strip until the base list
  // comes back.
  auto* list = guest::heap_new_zeroed<guest::GuestPtr<ImageObj>>(6);
  // Three symbols for a window of three are refused; the fourth, added below, makes the list long
  // enough.
  for (i32 i = 0; i < 3; ++i) list[i] = object<ImageObj>(("SYM" + std::to_string(5 + i)).c_str(), kImage);
  EXPECT_EQ(_attachreelstrip(id, list), nullptr);
  EXPECT_EQ(view(id).count, 5);
  list[3] = object<ImageObj>("SYM0", kImage);
  // The answer is the list that was in use before. The caller has to keep it to be able to put the
  // reel's own strip back.
  guest::GuestPtr<ImageObj>* base = _attachreelstrip(id, list);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(view(id).count, 4);
  for (i32 i = 0; i < 5; ++i) EXPECT_EQ(base[i].get(), object<ImageObj>(("SYM" + std::to_string(order[i])).c_str(), kImage));
  EXPECT_EQ(base[5].get(), nullptr);
  // Getting `list` back shows that the reel held that very pointer. With the base strip in place
  // again nothing uses the list, so it can be freed below.
  EXPECT_EQ(_attachreelstrip(id, base), list);
  EXPECT_EQ(view(id).count, 5);
  // Null also comes back when the strip given is already the current one, so it does not always
  // mean a bad list.
  EXPECT_EQ(_attachreelstrip(id, base), nullptr) << "nothing changed";
  guest::heap_free(list);

  // The motion has steps 0 to 11.
  EXPECT_EQ(_attachreelsound(id, nullptr, 12), nullptr) << "no step 12";
  EXPECT_EQ(_attachreelmotion(id, object<MotionObj>("JUMP_ROW", kMotion)), nullptr) << "a row's step of a whole symbol";
  // The answer is the motion being replaced, here the one the reel was created with.
  EXPECT_EQ(_attachreelmotion(id, object<MotionObj>("SPIN_ROW", kMotion)), motion);

  // Taken down in the reverse order of making: the scene shows the reel, and the reel was made
  // with the motion.
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  EXPECT_EQ(_destroyobject(&reel->head), 1);
  EXPECT_EQ(_destroyobject(&motion->head), 1);
}

TEST_F(Reels, AParentHearsOnceWhenAllItsReelsHaveStopped) {
  const i32 id = _addscene(object("SCN_REELS", kScene), 0, 0, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  i32 ids[4] = {};
  ASSERT_EQ(_getreelsinfo(id, ids), 2);
  // Without a scene there are no reels to report, so the null list is not written to.
  EXPECT_EQ(_getreelsinfo(0, nullptr), 0);
  ASSERT_EQ(_setsceneevent(id, record_stop, 100), 0);
  ASSERT_EQ(_setsceneevent(ids[0], record_stop, 0), 0);
  ASSERT_EQ(_setsceneevent(ids[1], record_stop, 1), 0);
  ASSERT_EQ(_setreelstop(ids[0], 6), 0);
  ASSERT_EQ(_setreelstop(ids[1], 2), 0);
  Rect r{};
  ASSERT_EQ(_getreelpos(ids[0], &r), 3);
  EXPECT_EQ(r.left, 100) << "placed at the scene item's position";
  ASSERT_EQ(_controlscene(id, kSceneStart), 0);
  const int spin = int(offsets("SPIN").size()), quarter = int(offsets("QUARTER").size());
  run_to(spin + 10);
  // Events of one pass arrive in id order: the parent's first.
  const std::vector<std::pair<u32, int>> want = {{1, quarter}, {100, spin}, {0, spin}};
  EXPECT_EQ(stops_.calls, want);

  i32 x = 0, y = 0, w = 0, h = 0;
  i32 area[4];
  ASSERT_EQ(_getobjectarea(object("SCN_OVERLAP", kScene), area), 0);
  EXPECT_EQ(_getlayoutarea("SCN_OVERLAP", &x, &y, &w, &h), 0);
  EXPECT_EQ(x, area[0]);
  EXPECT_EQ(y, area[1]);
  // _getobjectarea gives left, top, right and bottom, while _getlayoutarea gives a position and a
  // size.
  EXPECT_EQ(w, area[2] - area[0]);
  EXPECT_EQ(h, area[3] - area[1]);
  EXPECT_EQ(_getlayoutarea("NO_SUCH_SCENE", &x, &y, &w, &h), -1);
}

TEST_F(Reels, UnloadingTheFileOfAReelThatIsShownIsRefused) {
  std::string printed;
  base::set_log_sink([&](std::string_view t) { printed += t; });
  auto* reel = object<ReelObj>("REEL_COL", kReel);
  const i32 id = _addscene(&reel->head, 0, 0, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);
  // The check names the scene that still shows the reel in the log, raises the panic and answers
  // -1.
  EXPECT_EQ(_checkmediainuse(reel->slot), -1);
  base::set_log_sink({});
  EXPECT_NE(printed.find("Offender is reel scene " + std::to_string(id)), std::string::npos) << printed;
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("About to remove OVX file for resource in use"), std::string::npos);
  ASSERT_EQ(_controlscene(id, kSceneRemove), 0);
  // Emptied so that the second check has to pass without a new message.
  panics_.clear();
  EXPECT_EQ(_checkmediainuse(reel->slot), 0) << "nothing shows it any more";
  EXPECT_TRUE(panics_.empty());
}

// What a game reaches: the interface table by name, its entries reading the game's words. Objects
// that are not live objects of the right kind are refused, lists and out-parameters are read only
// where guest memory is.
TEST_F(Reels, TheInterfaceTableTakesOnlyWhatIsLiveAndMapped) {
  install_scene_syscalls();  // what a machine's start-up does: the interface comes with the rows
  const u32 table = emu::FindInterface("ReelInterface", 1);
  ASSERT_NE(table, 0u);
  // Calls an entry as a game would: reads the 4-byte address in the given slot of the table, finds
  // the native function behind it and passes the words as its arguments. A slot without a function
  // is recorded as a failure and gives -99, which no check here expects.
  auto call = [&](int slot, std::initializer_list<u32> words) {
    const emu::NativeEntry* e = emu::native_entry_at(guest::load<u32>(table + 4 * u32(slot)));
    EXPECT_NE(e, nullptr) << "slot " << slot;
    emu::NativeCall c;
    for (u32 w : words) c.word[c.count++] = w;
    return e ? i32(e->fn(c)) : -99;
  };
  // Positions in the interface table; slot 2 is not called here.
  enum { kCreate = 0, kSetEntry = 1, kInfo = 3, kPos = 4, kStop = 5, kShow = 6, kStrip = 7, kSound = 8, kMotion = 9 };
  const u32 reel = guest::to_guest(object("REEL_COL", kReel));
  const u32 image = guest::to_guest(object("SYM0", kImage));
  const u32 motion = guest::to_guest(object("SPIN", kMotion));
  // Serves three purposes below: an address that is mapped but holds no object, a strip list, and
  // the place the reel ids are written to.
  auto* junk = guest::heap_new_zeroed<u32>(64);  // guest memory that holds no object
  const u32 j = guest::to_guest(junk);
  const i32 id = _addscene(object("REEL_COL", kReel), 0, 0, nullptr, nullptr, 10);
  ASSERT_GT(id, 0);

  EXPECT_EQ(call(kCreate, {j, 4, 0, 0}), 0) << "a motion that is not one";
  EXPECT_EQ(call(kCreate, {image, 4, 0, 0}), 0) << "an image for the motion";
  EXPECT_EQ(call(kSetEntry, {reel, image, 0, 0, 0}), -1) << "a reel of a file";
  EXPECT_EQ(call(kSetEntry, {j, image, 0, 0, 0}), -1) << "no reel";
  EXPECT_EQ(call(kSound, {u32(id), image, 0}), 0) << "an image for a sound";
  EXPECT_EQ(call(kMotion, {u32(id), j}), 0) << "no motion";
  // Attaching returns the motion in use before. That is still the reel's own SPIN, since the
  // refused attach above changed nothing.
  EXPECT_EQ(call(kMotion, {u32(id), motion}), i32(guest::to_guest(object("SPIN", kMotion))));
  EXPECT_EQ(call(kStop, {u32(id), 4}), 0);
  EXPECT_EQ(call(kShow, {u32(id), 2}), 0);
  // A strip list holding something other than an image is refused whole.
  junk[0] = image, junk[1] = image, junk[2] = image, junk[3] = j, junk[4] = image, junk[5] = 0;
  // Entry 3 is the block's own address, with valid images before and after it. The three good
  // images ahead of it must not be taken as a shorter strip, so the count stays at 8.
  EXPECT_EQ(call(kStrip, {u32(id), j}), 0);
  EXPECT_EQ(view(id).count, kSymbols);
  // Out-parameters and lists outside guest memory fault, as the game's own access would.
  constexpr u32 kUnmapped = 0x10;
  EXPECT_THROW(call(kPos, {u32(id), kUnmapped}), guest::GuestFault);
  EXPECT_THROW(call(kStrip, {u32(id), kUnmapped}), guest::GuestFault);
  const i32 parent = _addscene(object("SCN_REELS", kScene), 0, 0, nullptr, nullptr, 10);
  EXPECT_THROW(call(kInfo, {u32(parent), kUnmapped}), guest::GuestFault);
  // The two ids overwrite the first words of the block, where the strip list was.
  EXPECT_EQ(call(kInfo, {u32(parent), j}), 2);
  EXPECT_EQ(view(i32(junk[0])).visible, 3) << "the ids written are reels";
  guest::heap_free(junk);
}

}  // namespace
}  // namespace scenetest
