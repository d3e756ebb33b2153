// The OVX test interface a test library drives, on the scene system over the scene fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/ovx_test_interface.h"
#include "scene_fixture.h"

namespace scenetest {
namespace {

using frontend::ovx_test_slots;
using frontend::ovxtest_command;

// Drives the test interface against a live scene system: load commands make scenes and enter them
// in a slot table, and later commands look a slot up by name and type and pass a state or property
// on to its scene. The tests read the table and the scene system side by side, so a slot's
// recorded state and what its scene really does are checked separately. The table is shared by the
// whole program, so the fixture empties it before each test and slot numbers can be counted from
// 0.
constexpr i32 kImage = 1, kFont = 3, kMotion = 9;
constexpr i32 kLoad = 1, kRemove = 2, kArea = 3, kState = 4, kProperty = 5;

class OvxTestInterface : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    frontend::ovx_test_clear();
  }
  // The parameters are taken by value, so what the command writes back, such as the default speed,
  // goes to a copy. A test that wants to see it calls ovxtest_command with its own struct.
  i32 load(const char* name, i32 type, OvxTestParameters p = {}) { return ovxtest_command(kLoad, name, type, 0, 0, &p); }
  // A slot is in use when its name is not empty. The scene id cannot tell, because a motion's slot
  // holds -1 there just as a freed one does.
  static int used_slots() {
    int n = 0;
    for (const auto& s : ovx_test_slots()) n += s.name[0] != '\0';
    return n;
  }
};

TEST_F(OvxTestInterface, TheTableListsTheLoadedResourcesByType) {
  std::vector<std::string> names;
  char name[32];
  // The walk starts with -1, feeds each handle back in to get the next, and ends when -1 comes
  // back.
  for (i32 h = frontend::ovx_test_interface().next_object(-1, kImage, name); h != -1;
       h = frontend::ovx_test_interface().next_object(h, kImage, name))
    names.emplace_back(name);
  EXPECT_NE(std::find(names.begin(), names.end(), "RED"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "BLUE"), names.end());
  EXPECT_EQ(frontend::ovxtest_next_object(-1, kImage, nullptr), -1) << "no buffer for the name";
}

TEST_F(OvxTestInterface, LoadsShowScenesAndCommandsFindTheFirstSlotOfANameAndType) {
  const i32 before = ovx::scenes_in_use();
  OvxTestParameters p{};
  p.x = 30;
  p.y = 40;
  ASSERT_EQ(ovxtest_command(kLoad, "RED", kImage, 0, 0, &p), 0);
  EXPECT_EQ(p.speed, frontend::kOvxTestDefaultSpeed) << "a speed of 0 is written back as the default";
  ASSERT_EQ(load("RED", kImage), 0) << "the same name and type take a second slot";
  // A reference to the table itself, so the checks below see what each later command changes.
  const auto& s = ovx_test_slots();
  EXPECT_STREQ(s[0].name.data(), "RED");
  EXPECT_GT(s[0].scene, 0);
  EXPECT_NE(s[0].scene, s[1].scene);
  EXPECT_EQ(ovx::scenes_in_use(), before + 2);
  ovx::SceneView view;
  ASSERT_TRUE(ovx::scene_view(s[0].scene, &view));
  EXPECT_EQ(view.x, 30);
  EXPECT_EQ(view.y, 40);

  ASSERT_EQ(ovxtest_command(kState, "RED", kImage, ovx::kSceneStop, 0, nullptr), 0);
  EXPECT_EQ(s[0].state, ovx::kSceneStop) << "the first slot of the name takes the state";
  EXPECT_EQ(s[1].state, 0);
  EXPECT_EQ(ovx::_getscenestate(s[0].scene), 2) << "stopped";
  // Sets the same value twice, once by the command and once directly, and compares the two
  // answers.
  EXPECT_EQ(ovxtest_command(kProperty, "RED", kImage, 11, 1, nullptr), ovx::_setsceneproperty(s[0].scene, 11, 1));
  EXPECT_EQ(ovxtest_command(kState, "red", kImage, 0, 0, nullptr), -1) << "names compare with case";
  EXPECT_EQ(ovxtest_command(kState, "RED", kMotion, 0, 0, nullptr), -1) << "and with type";
  EXPECT_EQ(ovxtest_command(kProperty, "NONE", kImage, 11, 1, nullptr), -1);
  EXPECT_EQ(load("NOSUCH", kImage), -1);
  EXPECT_EQ(load(nullptr, kImage), -1);

  // State 3 removes the first slot's scene and frees the slot.
  const i32 first = s[0].scene;
  ovxtest_command(kState, "RED", kImage, 3, 0, nullptr);
  EXPECT_EQ(s[0].name[0], '\0');
  EXPECT_EQ(s[0].scene, -1);
  run_to(2);
  EXPECT_FALSE(ovx::scene_view(first, &view)) << "its scene is gone";
  // The second RED still holds its slot, since only the first match was freed.
  EXPECT_EQ(used_slots(), 1);
}

TEST_F(OvxTestInterface, AFontShowsTheFirstNameAsTextAndMotionsAreKeptWithoutAScene) {
  OvxTestParameters p{};
  // For a font, name1 carries the text to show and the resource name picks the font.
  p.name1 = "HELLO THERE";
  ASSERT_EQ(load("SYSTEM", kFont, p), 0);
  const auto& s = ovx_test_slots();
  EXPECT_GT(s[0].scene, 0);
  ASSERT_EQ(load("WALK", kMotion), 0);
  EXPECT_EQ(s[1].scene, -1);
  EXPECT_EQ(load("SYSTEM", kFont), -1) << "a font without a text shows nothing";
}

TEST_F(OvxTestInterface, TheFiftyFirstLoadFailsThoughItsSceneWasMade) {
  // Fills the table. The scene count is taken only after that, so the one scene more comes from
  // the load that found no slot.
  for (int i = 0; i < frontend::kOvxTestSlots; ++i) ASSERT_EQ(load("BLUE", kImage), 0) << i;
  const i32 scenes = ovx::scenes_in_use();
  EXPECT_EQ(load("BLUE", kImage), -1);
  EXPECT_EQ(ovx::scenes_in_use(), scenes + 1);
}

TEST_F(OvxTestInterface, RemovingWithoutANameEndsEveryScene) {
  const i32 before = ovx::scenes_in_use();
  ASSERT_EQ(load("RED", kImage), 0);
  ASSERT_EQ(load("BLUE", kImage), 0);
  // A slot without a scene is among those to clear, so the removal has to get past its -1.
  ASSERT_EQ(load("WALK", kMotion), 0);
  EXPECT_EQ(ovxtest_command(kRemove, nullptr, 0, 0, 0, nullptr), 0);
  run_to(2);
  EXPECT_EQ(ovx::scenes_in_use(), before);
  EXPECT_EQ(used_slots(), 0);
  EXPECT_EQ(ovxtest_command(kRemove, "RED", kImage, 0, 0, nullptr), -1) << "nothing left to find";
  EXPECT_EQ(ovxtest_command(0, nullptr, 0, 0, 0, nullptr), -1) << "emptying the table answers -1";
}

TEST_F(OvxTestInterface, ATransitionAreaTakesAnImageSlotAndStartsInState6) {
  ASSERT_EQ(load("RED", kImage), 0);
  OvxTestParameters p{};
  p.transition = ovx::kTransitionFade;
  // The duration is valid here, so the missing name alone causes the first refusal; the negative
  // duration is then tried with a name that exists.
  p.last = 200;
  EXPECT_EQ(ovxtest_command(kArea, "BLUE", kImage, 0, 0, &p), -1) << "no slot of that name";
  p.last = -1;
  EXPECT_EQ(ovxtest_command(kArea, "RED", kImage, 0, 0, &p), -1) << "a negative duration";
  p.last = 200;
  ASSERT_EQ(ovxtest_command(kArea, "RED", kImage, 0, 0, &p), 0);
  // RED keeps slot 0, and the area is entered as a slot of its own after it.
  const auto& s = ovx_test_slots();
  EXPECT_EQ(s[1].state, 6);
  EXPECT_GT(s[1].scene, 0);
  EXPECT_NE(ovx::transition_state(s[1].scene), -1);
}

TEST_F(OvxTestInterface, ReplayStopsAtTheFirstSlotWithoutAScene) {
  ASSERT_EQ(load("RED", kImage), 0);
  ASSERT_EQ(load("WALK", kMotion), 0);
  // The slots are now an image, a motion with scene -1 and an image, which puts the gap between
  // two scenes that could be replayed.
  ASSERT_EQ(load("BLUE", kImage), 0);
  const auto& s = ovx_test_slots();
  ASSERT_EQ(ovxtest_command(kState, "RED", kImage, ovx::kSceneStart, 0, nullptr), 0);
  ASSERT_EQ(ovxtest_command(kState, "BLUE", kImage, ovx::kSceneStart, 0, nullptr), 0);
  // Stopped by hand, each scene runs again only where the replay reaches it.
  ovx::_controlscene(s[0].scene, ovx::kSceneStop);
  // Both stops go straight to the scenes and not through the state command, which is what writes a
  // slot's state.
  ovx::_controlscene(s[2].scene, ovx::kSceneStop);
  frontend::ovx_test_interface().replay();
  EXPECT_EQ(ovx::_getscenestate(s[0].scene), 1) << "the first slot's scene runs again";
  EXPECT_EQ(ovx::_getscenestate(s[2].scene), 2) << "the slot after the motion's is not replayed";
}

}  // namespace
}  // namespace scenetest
