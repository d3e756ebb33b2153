// World and scene timelines on a test clock: each frame is a world update with a step chosen by the
// test (1/30 s = 160 ticks at 30 frames per second and 160 ticks per frame).
#include <gtest/gtest.h>

#include <limits>

#include "engine3d_test.h"

namespace {

using namespace e3d;
using namespace e3d_test;

constexpr int kEnd = 1;

class Timeline : public WorldTest {
 protected:
  Scene3D* load(i32 first = 0, i32 last = 10) {
    next_tree().first_frame = first;
    next_tree().last_frame = last;
    Scene3D* s = world().LoadScene("scene.ase", -1);
    EXPECT_NE(s, nullptr);
    s->Rewind();  // as the interface leaves a scene it loads
    s->shown = 0;
    return s;
  }
  // Frames (1-based) at which the end callback ran, over `frames` frames.
  std::vector<int> run_frames(int frames, float dt = 1.0f / 30.0f) {
    std::vector<int> ends;
    for (int f = 1; f <= frames; ++f) {
      const size_t before = calls().size();
      frame(dt);
      for (size_t i = before; i < calls().size(); ++i)
        if (calls()[i].tag == kEnd) ends.push_back(f);
    }
    return ends;
  }
};

TEST_F(Timeline, OneFrameAt30FramesASecondIs160TicksAndHalfAFrameIs80) {
  frame(1.0f / 30.0f);
  EXPECT_EQ(world().time, 160);
  frame(0.0166667f);
  EXPECT_EQ(world().time, 240);
  world().clock_runs = false;
  frame();
  EXPECT_EQ(world().time, 240) << "a stopped clock stands";
}

struct QueueCase {
  const char* name;
  i32 times;  // -1: loop
  std::vector<int> end_frames;
  bool shown_after;
};

TEST_F(Timeline, PlayNTimesEndsAfterTheLastPassOnceAndLoopingEndsEveryPass) {
  const QueueCase cases[] = {
      // 0..1600 ticks; a queued pass restarts at the range start, dropping the overshoot.
      {"three times", 3, {33}, false},
      {"once", 1, {11}, false},
      // Looping keeps the overshoot: 1760 - 1600 = 160 into the next pass.
      {"loop", -1, {11, 21, 31}, true},
      // Nothing queued: plays as a plain Play on a rewound scene, looping over its range.
      {"zero times", 0, {11, 21, 31}, true},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    world().SetTime(0);
    calls().clear();
    Scene3D* s = load();
    s->PlayQueued(s->first_frame, s->last_frame, c.times == -1, c.times == -1 ? 1 : c.times, callback_entry<kEnd>(1),
                  0x1234);
    s->shown = 1;
    EXPECT_EQ(run_frames(40), c.end_frames);
    for (const Call& call : calls()) EXPECT_EQ(call.words[0], 0x1234u) << "the end callback's argument";
    EXPECT_EQ(s->shown != 0, c.shown_after) << "a range end without queue or loop hides the scene";
    if (!c.shown_after) {
      EXPECT_TRUE(s->Paused());
      EXPECT_EQ(s->current_time, 0) << "rewound";
      EXPECT_EQ(s->end_callback, 0u);
    }
    world().UnloadScene(s->id);
  }
}

TEST_F(Timeline, PlayOnARewoundSceneLoopsOverItsRange) {
  Scene3D* s = load(2, 5);
  EXPECT_EQ(s->range_start, 320);
  EXPECT_EQ(s->range_end, 800);
  s->Play();
  EXPECT_EQ(s->current_segment, -1);
  EXPECT_EQ(s->range_start, 320) << "the range stays as loaded";
  EXPECT_FALSE(s->Paused());
  frame();
  EXPECT_EQ(s->current_time, 320 + 160);
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_EQ(s->current_time, 800) << "the range end itself still plays";
  frame();
  EXPECT_EQ(s->current_time, 320 + 160) << "looped with the 160-tick overshoot";
}

TEST_F(Timeline, StopWithADelayResumesByItselfAndStopTwiceChangesNothing) {
  Scene3D* s = load(0, 1000);
  s->Play();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(s->Stop(500), 480);
  EXPECT_EQ(s->stop_delay, 2400) << "500 ms at 30 frames per second";
  EXPECT_EQ(s->Stop(0), 480) << "already paused: the paused value, nothing changes";
  EXPECT_EQ(s->stop_delay, 2400);
  for (int i = 0; i < 15; ++i) frame();
  EXPECT_TRUE(s->Paused()) << "2400 ticks are not yet more than the delay";
  frame();
  EXPECT_FALSE(s->Paused());
  EXPECT_EQ(s->current_time, 480) << "resumes where it stopped";
  frame();
  EXPECT_EQ(s->current_time, 640);
}

TEST_F(Timeline, QueueInFrontPlaysFirstAndSegmentsKeepTheirBounds) {
  Scene3D* s = load(0, 100);
  s->DefineSegment(1, 0, 1, false);
  s->DefineSegment(2, 10, 11, false);
  s->DefineSegment(3, 20, 21, false);
  s->DefineSegment(4, -5, 1000, true);
  for (i32 id : {1, 2, 3}) s->Queue(id, true);
  s->Queue(4, false);
  EXPECT_EQ(s->PopQueue(), 4);
  EXPECT_EQ(s->PopQueue(), 1);
  EXPECT_EQ(s->queue_count, 2);
  ASSERT_TRUE(s->SelectSegment(4));
  EXPECT_EQ(s->range_start, 0) << "clamped to the first frame";
  EXPECT_EQ(s->range_end, 100 * 160) << "clamped to the last frame";
  EXPECT_FALSE(s->SelectSegment(99));
  EXPECT_EQ(s->current_segment, kNoSegment);
  s->queue_count = 0;
  for (int i = 0; i < kSceneQueueSize + 5; ++i) s->Queue(1, true);
  EXPECT_EQ(s->queue_count, kSceneQueueSize) << "ids past the 32nd are dropped";
  s->PopQueue();
  s->queue_count = 0;
  EXPECT_EQ(s->PopQueue(), kNoSegment);
}

TEST_F(Timeline, AHugeLastFrameIsCappedAndTheClockRebasesBeforeItOverflows) {
  Scene3D* s = load(0, 0x7FFFFFF);
  EXPECT_EQ(s->range_end, kMaxSceneTime);
  s->Play();
  world().SetTime(kMaxSceneTime - 100);
  s->SetTime(5000);
  frame();
  EXPECT_EQ(world().time, 0) << "re-based to 0 past 0x3FFFFFFF";
  EXPECT_FALSE(s->Paused()) << "a running scene runs on";
  EXPECT_EQ(s->current_time, 5000) << "from where it stood";
}

// Frame times and a scene file's frame speed and ticks per frame that would run the clock backwards
// or past its range: the step given to the tree is never negative, and the clock saturates and
// re-bases instead of wrapping.
TEST_F(Timeline, TimeNeverRunsBackwardsIntoTheTree) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    float dt;
    i32 fps, tpf;
    bool advances;
  } cases[] = {
      {"a negative frame time", -1.0f / 30.0f, 30, 160, false},
      {"a NaN frame time", nan, 30, 160, false},
      {"an infinite frame time", inf, 30, 160, false},
      {"a file's negative ticks per frame", 1.0f / 30.0f, 30, -160, false},
      {"a file's negative frame speed", 1.0f / 30.0f, -30, 160, false},
      {"a file's frame speed and ticks per frame of 2000000000", 1.0f / 30.0f, 2000000000, 2000000000, true},
  };
  next_tree().children = {"Box"};
  for (const auto& c : cases) {
    Scene3D* s = load();
    Node* box = s->root->FindByName("Box");
    s->Play();
    frame();
    const i32 time = world().time;
    const float running = box->running_time;
    world().fps = c.fps, world().tpf = c.tpf;
    frame(c.dt);
    world().fps = 30, world().tpf = 160;
    if (c.advances) {
      EXPECT_EQ(world().time, 0) << c.name << ": saturated, then re-based";
      EXPECT_GT(box->running_time, running) << c.name;
    } else {
      EXPECT_EQ(world().time, time) << c.name;
      EXPECT_EQ(box->running_time, running) << c.name;
    }
    world().UnloadScene(s->id);
  }
}

// A file's first frame far below 0: the range starts at the lowest tick, and playing it from there
// a while into the run keeps the scene's time there instead of wrapping to the far end.
TEST_F(Timeline, AFirstFrameFarBelowZeroPlaysFromTheLowestTick) {
  for (int i = 0; i < 3; ++i) frame();
  Scene3D* s = load(INT32_MIN, 10);
  EXPECT_EQ(s->range_start, INT32_MIN);
  s->Play();
  frame();
  EXPECT_LT(s->current_time, 0) << "still at the start of the range";
  s->SetTime(INT32_MIN);
  EXPECT_EQ(s->time_base, INT32_MIN) << "saturated";
}

TEST_F(Timeline, APausedSceneDoesNotMoveItsTree) {
  next_tree().children = {"Box"};
  Scene3D* s = load();
  Node* box = s->root->FindByName("Box");
  box->running_time = 0;
  frame();
  EXPECT_EQ(box->running_time, 0.0f) << "paused (rewound) scenes are not updated";
  s->Play();
  frame();
  EXPECT_NEAR(box->running_time, 160 * 0.00020833334f, 1e-6f) << "the step in seconds at 4800 ticks a second";
}

// The game unloads the scene from its own end callback (a looping one and a last pass) and from
// an object callback in the middle of the tree's update.
u32 unload_scene(emu::NativeCall& c) {
  world().UnloadScene(i32(c.word[0]));
  return 0;
}
u32 unload_from_node(emu::NativeCall& c) {
  world().UnloadScene(i32(c.word[1]));
  return 0;
}

TEST_F(Timeline, ASceneUnloadedByTheGamesCallbackDuringTheUpdateIsLeftAlone) {
  static const u32 by_end = emu::native_entry_register(
      "unload scene", emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Int}), unload_scene);
  static const u32 by_node = emu::native_entry_register(
      "unload from node",
      emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Int, emu::NativeArg::Int, emu::NativeArg::Float}),
      unload_from_node);
  for (bool looping : {true, false}) {
    Scene3D* s = load(0, 1);
    Scene3D* other = load(0, 100);
    other->Play();
    s->PlayQueued(0, 1, looping, 1, by_end, u32(s->id));
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(world().scenes.Count(), 1) << (looping ? "looping" : "last pass");
    EXPECT_EQ(world().scenes.Get<Scene3D>(0), other);
    world().UnloadScene(other->id);
  }
  next_tree().children = {"A", "B"};
  Scene3D* s = load();
  s->root->FindByName("A")->AddUpdateCallback(by_node, u32(s->id));
  s->Play();
  frame();
  EXPECT_EQ(world().scenes.Count(), 0);
}

}  // namespace
