// The effect keys of scene files, on small hand-written files: the effect objects join the tree
// under their names with their parameters, colours take the alpha their key gives, ignored keys
// change nothing, effector names need their count first, the radius keys reach effects only, and
// a radius track animates the radius.
#include <gtest/gtest.h>

#include <string>

#include "ase_recorder.h"
#include "engine3d/ase_loader.h"
#include "engine3d/fx_fireworks.h"
#include "engine3d/fx_glow.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace {

using namespace e3d;

// Each test gets a fresh world and owns the root it loads. The root is released before the world
// shuts down, so the nodes go while the world they were made in still exists.
class EffectKeys : public ::testing::Test {
 protected:
  void SetUp() override { world().Init(); }
  void TearDown() override {
    if (root_) root_->Release();
    world().Shutdown();
  }
  // Parses the text from memory and leaves the tree in root_, because ASSERT macros need a
  // function returning void. Call it once per test: a second call would overwrite the first root
  // without releasing it.
  void load(const std::string& text) {
    asetest::MemoryFiles files(text);
    std::string error;
    root_ = ase_load_scene(files, "effects.ase", nullptr, &error);
    ASSERT_NE(root_, nullptr) << error;
  }
  // Gives null both when no node has the name and when the node is of another type, so one null
  // check covers the two. It needs a successful load first.
  template <class T>
  T* find(const char* name) {
    return dynamic_cast<T*>(root_->FindByName(name));
  }
  Node* root_ = nullptr;
};

TEST_F(EffectKeys, AFireworksBlockMakesAFireworkWithItsParameters) {
  load(R"(*FIREWORKS {
  *NODE_NAME "Burst01"
  *RADIUS 80.5
  *FIREWORKS_START_COLOUR 1 0 0
  *FIREWORKS_FINISH_COLOUR 0 0.5 1
  *FIREWORKS_FTYPE 3
  *FIREWORKS_SPREAD 12
  *FIREWORKS_PARTICLE_SIZE 4.5
  *FIREWORKS_GRAVITY 9.8
  *FIREWORKS_AGE 3
  *FIREWORKS_PARTICLES 200
  *FIREWORKS_NUM_EFFECTORS 2
  *FIREWORKS_EFFECTORS 2 Wind01 Wind02
}
)");
  auto* fw = find<fxFireworks>("Burst01");
  ASSERT_NE(fw, nullptr);
  EXPECT_EQ(fw->Parent(), root_);
  EXPECT_FLOAT_EQ(fw->radius, 80.5f);
  // The colour lines carry three numbers; the fourth, 0.99, is supplied while reading these two
  // keys. The glow's colour key supplies 1 instead.
  const float start[4] = {1, 0, 0, 0.99f}, finish[4] = {0, 0.5f, 1, 0.99f};
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(fw->start_colour[c], start[c]) << c;
    EXPECT_FLOAT_EQ(fw->finish_colour[c], finish[c]) << c;
  }
  EXPECT_EQ(fw->type, 3);
  EXPECT_FLOAT_EQ(fw->spread, 12);
  EXPECT_FLOAT_EQ(fw->spark_size, 4.5f);
  // 230 and 1 are the values of a firework these keys left alone, not the 9.8 and 3 in the text.
  // Ignored keys must still consume their number, or the keys after them would be read out of
  // place.
  EXPECT_FLOAT_EQ(fw->gravity, 230) << "the gravity key is read and ignored";
  EXPECT_FLOAT_EQ(fw->life, 1) << "so is the age key";
  // The count is asserted before the names are indexed.
  ASSERT_EQ(fw->effector_names.Count(), 2);
  EXPECT_EQ(fw->effector_names.names[0], "Wind01");
  EXPECT_EQ(fw->effector_names.names[1], "Wind02");
}

// The names go into slots that the count key creates. In the first block the names arrive when
// there are no slots, so both are read and discarded, and the count then makes one empty slot.
TEST_F(EffectKeys, EffectorNamesBeforeTheirCountAreDropped) {
  load(R"(*FIREWORKS {
  *NODE_NAME "Early"
  *FIREWORKS_EFFECTORS 2 Wind01 Wind02
  *FIREWORKS_NUM_EFFECTORS 1
  *FIREWORKS_SPREAD 7
}
*FIREWORKS {
  *NODE_NAME "Huge"
  *FIREWORKS_NUM_EFFECTORS 2000000000
  *FIREWORKS_EFFECTORS 1 Wind01
}
)");
  auto* fw = find<fxFireworks>("Early");
  ASSERT_NE(fw, nullptr);
  ASSERT_EQ(fw->effector_names.Count(), 1);
  EXPECT_EQ(fw->effector_names.names[0], "");
  EXPECT_FLOAT_EQ(fw->spread, 7) << "the keys after the names are read in their place";
  auto* huge = find<fxFireworks>("Huge");
  ASSERT_NE(huge, nullptr);
  // Two billion is asked for, and allocating that many names from one line of text must not
  // happen. The bounded list still has room for the name that follows.
  EXPECT_LE(huge->effector_names.Count(), EffectorNames::kMaxEffectors) << "a file's count is bounded";
  EXPECT_EQ(huge->effector_names.names[0], "Wind01");
}

// The helper carries a radius and a firework key but must stay a plain node. The group checks two
// things: its effect is attached to the group's head instead of the root, and the 3 given to the
// helper earlier does not leak into it.
TEST_F(EffectKeys, RadiusKeysReachEffectsOnlyAndEffectKeysTheirOwnKindOnly) {
  load(R"(*HELPEROBJECT {
  *NODE_NAME "Plain"
  *RADIUS 5
  *FIREWORKS_SPREAD 3
}
*GROUP "G" {
  *HELPEROBJECT {
    *NODE_NAME "GroupHead"
  }
  *FIREWORKS {
    *NODE_NAME "Grouped"
  }
}
)");
  Node* plain = root_->FindByName("Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->IsA("CSphereGizmo"));
  auto* grouped = find<fxFireworks>("Grouped");
  ASSERT_NE(grouped, nullptr);
  EXPECT_STREQ(grouped->Parent()->Name(), "GroupHead") << "an effect in a group hangs under the group's node";
  // 20 is the spread of a firework whose block sets none.
  EXPECT_FLOAT_EQ(grouped->spread, 20);
}

TEST_F(EffectKeys, ARadiusTrackAnimatesTheRadius) {
  load(R"(*FIREWORKS {
  *NODE_NAME "Grows"
  *RADIUS 10
  *RADIUS_TRACK {
    *CONTROL_FLOAT_LINEAR {
      *CONTROL_FLOAT_KEY 0 10
      *CONTROL_FLOAT_KEY 4800 60
    }
  }
}
)");
  auto* fw = find<fxFireworks>("Grows");
  ASSERT_NE(fw, nullptr);
  // The track is held inside a second object, so both pointers are checked before use.
  ASSERT_TRUE(fw->radius_track && fw->radius_track->track);
  float r = 0;
  // Key times in the text and the time passed here are in the same unit. 2400 is halfway to 4800,
  // so the value is 10 + (60 - 10) * 0.5 = 35. The track is evaluated directly; the node's own
  // radius is not examined.
  fw->radius_track->track->Evaluate(&r, 2400);
  EXPECT_FLOAT_EQ(r, 35);
}

// The opacity sets the colour's alpha, and a colour key after it gives alpha 1 again.
TEST_F(EffectKeys, ABallGlowTakesItsColourOpacityAndFlicker) {
  load(R"(*BALLGLOW {
  *NODE_NAME "Glow01"
  *RADIUS 12
  *BALLGLOW_COLOUR 0.2 0.4 0.6
  *BALLGLOW_OPACITY 0.5
  *BALLGLOW_FLICKER 0.25
}
*BALLGLOW {
  *NODE_NAME "Glow02"
  *BALLGLOW_OPACITY 0.5
  *BALLGLOW_COLOUR 1 1 0
}
*HELPEROBJECT {
  *NODE_NAME "NoGlow"
  *BALLGLOW_COLOUR 1 0 0
  *BALLGLOW_FLICKER 1
}
)");
  auto* first = find<fxBallGlow>("Glow01");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Parent(), root_);
  EXPECT_FLOAT_EQ(first->radius, 12);
  const float colour[4] = {0.2f, 0.4f, 0.6f, 0.5f};
  // The fourth component is 0.5 because the opacity key came after the colour key. In the second
  // glow the order is reversed and the colour key's 1 wins.
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(first->glow_colour[c], colour[c]) << c;
  EXPECT_FLOAT_EQ(first->flicker, 0.25f);
  EXPECT_TRUE(first->flags & node_flag::kNoRender) << "the glow's own mesh is not drawn";
  auto* second = find<fxBallGlow>("Glow02");
  ASSERT_NE(second, nullptr);
  EXPECT_FLOAT_EQ(second->glow_colour[3], 1) << "the colour key after the opacity";
  EXPECT_FLOAT_EQ(second->flicker, 0);
  Node* plain = root_->FindByName("NoGlow");
  ASSERT_NE(plain, nullptr);
  // Glow keys inside a helper's block must neither turn it into a glow nor stop the block from
  // loading.
  EXPECT_FALSE(plain->IsA("fxBallGlow"));
}

}  // namespace
