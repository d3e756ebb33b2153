// The scene callback node: its named callback is called once for each crossing of its effective
// alpha over one half (in either direction, seen from one update to the next), found by name in
// the world's list, and made by the scene-file keys that name it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/fx_callback.h"
#include "engine3d_test.h"
#include "scene3d/ase_recorder.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// Shared by the whole program because the callback is a plain function with no fixture to write
// to; SetUp empties it so one test's reports don't count in the next.
std::vector<std::string>& reports() {
  static std::vector<std::string> r;
  return r;
}
// The user pointer given at registration is a C string, so each entry in the list tells which
// registration was called.
void report(void* user) { reports().push_back(static_cast<const char*>(user)); }

class SceneCallbackTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    reports().clear();
    parent_ = new Node;
    node_ = new SceneCallback;
    parent_->AddChild(node_);
    // The parent keeps the node alive from here on, so node_ is valid only until TearDown releases
    // parent_.
    node_->Release();
  }
  void TearDown() override {
    parent_->Release();
    WorldTest::TearDown();
  }
  // Sets the parent's alpha to each value in turn, with one update of the node after each.
  void run(float first, const std::vector<float>& alphas) {
    // Only the parent's alpha changes, so a report shows that the node reacts to the alpha it
    // inherits. After a fresh start the first update just records the side, and crossings count
    // from the first entry of the list.
    parent_->SetAlpha(first);
    node_->Update(1.0f / 30.0f);
    for (float a : alphas) {
      parent_->SetAlpha(a);
      node_->Update(1.0f / 30.0f);
    }
  }
  Node* parent_ = nullptr;
  SceneCallback* node_ = nullptr;
};

TEST_F(SceneCallbackTest, ReportsOncePerCrossingOfOneHalf) {
  struct Case {
    const char* what;
    float first;
    std::vector<float> alphas;
    size_t reports;
  } cases[] = {
      {"the first update only notes the visibility", 1, {}, 0},
      {"hidden, then shown, then hidden", 0, {1, 1, 0, 0}, 2},
      {"exactly one half is hidden", 1, {0.5f}, 1},
      {"just above one half is shown again", 1, {0.5f, 0.50001f}, 2},
      {"changes that stay on one side", 1, {0.9f, 0.6f, 0.51f, 1}, 0},
      {"fading out step by step", 1, {0.8f, 0.6f, 0.4f, 0.2f, 0}, 1},
  };
  for (const Case& c : cases) {
    world().Shutdown();
    world().Init();
    world().AddNamedCallback("Halfway", report, const_cast<char*>("halfway"));
    // The node is reused for every case. Without this, the second case, starting at 0 after the
    // first ended at 1, would report an extra crossing.
    node_->init_pending = true;
    node_->callback = nullptr;
    node_->SetCallbackName("Halfway");
    reports().clear();
    run(c.first, c.alphas);
    // For the second case, 0 to 1 reports, 1 to 1 doesn't, 1 to 0 reports and 0 to 0 doesn't,
    // which gives 2.
    EXPECT_EQ(reports().size(), c.reports) << c.what;
  }
}

TEST_F(SceneCallbackTest, AJumpThereAndBackBetweenTwoUpdatesReportsNothing) {
  world().AddNamedCallback("Halfway", report, const_cast<char*>("halfway"));
  node_->SetCallbackName("Halfway");
  run(0, {});
  parent_->SetAlpha(1);
  parent_->SetAlpha(0);
  node_->Update(1.0f / 30.0f);
  EXPECT_TRUE(reports().empty());
}

TEST_F(SceneCallbackTest, AnUnknownNameIsLookedUpAgainAtEachCrossingAndTheFirstOfANameWins) {
  node_->SetCallbackName("Later");
  run(1, {0});
  EXPECT_TRUE(reports().empty()) << "no such callback yet";
  world().AddNamedCallback("Other", report, const_cast<char*>("other"));
  world().AddNamedCallback("Later", report, const_cast<char*>("first"));
  world().AddNamedCallback("Later", report, const_cast<char*>("second"));
  // The node last saw 0, so starting at 0 adds no crossing; 1 and then 0 make the two reports.
  run(0, {1, 0});
  EXPECT_EQ(reports(), (std::vector<std::string>{"first", "first"}));
}

TEST_F(SceneCallbackTest, ANodeWithoutANameCallsNothing) {
  // With a callback registered, the silence below can't come from an empty list.
  world().AddNamedCallback("", report, const_cast<char*>("empty"));
  run(1, {0, 1});
  EXPECT_TRUE(reports().empty());
  EXPECT_FALSE(node_->IsA("Node"));
  EXPECT_TRUE(node_->IsA("CSphereGizmo"));
  EXPECT_FALSE(node_->IsA("Effector"));
}

TEST_F(SceneCallbackTest, ACallbackBlockMakesANamedNode) {
  asetest::MemoryFiles files(R"(*HELPEROBJECT {
  *NODE_NAME "Plain"
  *CUSTOMCB_NAME "Nowhere"
}
*CUSTOMCB {
  *NODE_NAME "Signal01"
  *CUSTOMCB_NAME "ReelsStop"
  *RADIUS 4
}
)");
  std::string error;
  // No scene is passed to own the tree, so the test releases the root itself.
  Node* root = ase_load_scene(files, "cb.ase", nullptr, &error);
  ASSERT_NE(root, nullptr) << error;
  // The cast gives null both for a missing node and for one of another class, so one check covers
  // both.
  auto* cb = dynamic_cast<SceneCallback*>(root->FindByName("Signal01"));
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->Parent(), root);
  ASSERT_TRUE(cb->callback_name);
  EXPECT_EQ(*cb->callback_name, "ReelsStop");
  EXPECT_EQ(cb->radius, 4.0f);
  EXPECT_NE(root->FindByName("Plain"), nullptr);
  root->Release();
}

}  // namespace
