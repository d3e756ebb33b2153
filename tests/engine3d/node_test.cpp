// Scene-graph nodes: tree operations and transforms, reference counts and handles, time, alpha,
// state and callbacks into game code (native entries stand for the game's functions here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "base/guest_memory.h"
#include "engine3d_test.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// Tags that tell the recorded calls apart: remove_self stores kUpdate in its Call, and
// callback_entry takes one of the three as its template argument.
constexpr int kUpdate = 1, kVisibility = 2, kState = 3;

class NodeTest : public WorldTest {};

// Overwrites the whole matrix, so a turn or scale set before is lost. The translation sits in
// elements 12 to 14, the axes in columns from 0, 4 and 8.
void translate(float* m, float x, float y, float z) {
  Mat4SetIdentity(m);
  m[12] = x, m[13] = y, m[14] = z;
}

TEST_F(NodeTest, AddChildKeepsTheWorldPlaceAndInsertKeepsTheLocalMatrix) {
  Node* parent = new Node;
  Mat4SetIdentity(parent->local);
  // The parent is turned, stretched along x and shifted, so the child can stay at (1, 2, 3) in the
  // world only if AddChild rewrites its local matrix to undo all three.
  Mat4RotateZ(parent->local, 1.0f);
  parent->local[0] *= 2, parent->local[1] *= 2;  // scaled x axis
  parent->local[12] = 5;
  Node* child = new Node;
  translate(child->local, 1, 2, 3);
  ASSERT_EQ(parent->AddChild(child), 0);
  float w[16];
  child->GetWorldMatrix(w);
  EXPECT_NEAR(w[12], 1, 1e-5f);
  EXPECT_NEAR(w[13], 2, 1e-5f);
  EXPECT_NEAR(w[14], 3, 1e-5f);
  EXPECT_EQ(parent->AddChild(parent), 1) << "a node is not its own child";

  Node* second = new Node;
  translate(second->local, 7, 0, 0);
  // Unlike AddChild, this takes the local matrix as it is, so the node's place in the world now
  // depends on the parent's turn, scale and shift.
  ASSERT_EQ(parent->InsertChildAfter(second, child), 0);
  EXPECT_EQ(second->local[12], 7) << "the local matrix stays";
  EXPECT_EQ(child->NextSibling(), second);
  // A node starts with one reference, the test's, and the parent holds another for each child. The
  // test gives up its own here, and the parent's release then lets the children go.
  child->Release();
  second->Release();
  parent->Release();
}

// Appends after every way the end of a child list can change (the last child removed, moved to
// another parent or given a sibling after it, the list emptied, a child added again) go to the end:
// the order is checked against a list kept beside the tree.
TEST_F(NodeTest, AChildIsAppendedAfterTheLastChildHoweverTheListEndChanged) {
  struct Step {
    const char* name;
    char op;  // 'a' append, 'i' insert after the last, 'r' remove, 'm' move to the other parent
    // For 'a', 1 takes the child now first in the list and 0 makes a new node. 'i' ignores the
    // field, as it works on the last child.
    int which;  // index into the current children (-1: the last), or for 'a' a node made anew
  };
  // The steps depend on the list length left by those before: it grows to 4, goes 3, 4, 3, 4
  // through the removal and the move, and is 3 once the first child has been removed and added
  // again. That is why exactly three removals empty it.
  const Step steps[] = {
      {"append to an empty list", 'a', 0},   {"append", 'a', 0},
      {"insert after the last", 'i', 0},     {"append after the inserted one", 'a', 0},
      {"remove the last", 'r', -1},          {"append after a removed last", 'a', 0},
      {"move the last away", 'm', -1},       {"append after a moved last", 'a', 0},
      {"remove the first", 'r', 0},          {"append the first child again", 'a', 1},
      {"remove every child", 'r', 0},        {"remove every child", 'r', 0},
      {"remove every child", 'r', 0},
      {"append to the emptied list", 'a', 0}, {"append", 'a', 0},
  };
  Node* parent = new Node;
  Node* other = new Node;
  // The expected children in order. Each step changes this list by hand beside the call on the
  // tree, and the two are compared after every step.
  std::vector<Node*> model;
  auto children = [&] {
    std::vector<Node*> out;
    for (Node* c = parent->FirstChild(); c; c = c->NextSibling()) out.push_back(c);
    return out;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // -1 stands for the last index, so such a step needs a list that isn't empty: with size 0 the
    // subtraction would wrap round to a huge index.
    const size_t at = step.which < 0 ? model.size() - 1 : size_t(step.which);
    if (step.op == 'a') {
      // An append of a child already in the list moves it to the end.
      Node* n = step.which == 1 && !model.empty() ? model.front() : new Node;
      // True only for the child added again: it leaves its old place in the expected list before
      // being pushed at the end. A new node can't equal the front, nor null when the list is
      // empty.
      if (n == (model.empty() ? nullptr : model.front())) model.erase(model.begin());
      ASSERT_EQ(parent->AddChild(n), 0);
      // Only a new node still carries the test's reference. Releasing the child added again would
      // take away the reference the parent holds.
      if (step.which != 1) n->Release();
      model.push_back(n);
    } else if (step.op == 'i') {
      Node* n = new Node;
      ASSERT_EQ(parent->InsertChildAfter(n, model.back()), 0);
      n->Release();
      model.push_back(n);
    } else if (step.op == 'r') {
      ASSERT_LT(at, model.size());
      // The parent's reference is the last one, so the node is destroyed here. The pointer left in
      // the expected list is erased by position and not followed.
      ASSERT_EQ(parent->RemoveChild(model[at]), 0);
      model.erase(model.begin() + long(at));
    } else {
      // Adding the child to another parent takes it out of this one's list without a RemoveChild
      // call.
      ASSERT_EQ(other->AddChild(model[at]), 0);
      model.erase(model.begin() + long(at));
    }
    EXPECT_EQ(children(), model);
  }
  other->Release();
  parent->Release();
}

TEST_F(NodeTest, ReferencesKeepAChildAliveAfterItsParentGoesAndHandlesDieWithTheNode) {
  Node* a = new Node;
  Node* b = new Node;
  Node* shared = new Node;
  a->AddChild(shared);
  // One reference from new and one from the parent.
  EXPECT_EQ(shared->RefCount(), 2);
  b->AddChild(shared);  // moves: one parent at a time
  EXPECT_EQ(shared->Parent(), b);
  EXPECT_EQ(a->FirstChild(), nullptr);
  EXPECT_EQ(shared->RefCount(), 2) << "a's reference went when b took it";
  const u32 handle = shared->Handle();
  EXPECT_EQ(node_from_handle(handle), shared);
  b->Release();  // b's reference to the child goes with it
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(shared->Parent(), nullptr);
  shared->Release();
  EXPECT_EQ(node_from_handle(handle), nullptr) << "a stale handle names nothing";
  EXPECT_EQ(node_from_handle(0x12345), nullptr) << "a forged handle names nothing";
  // The pointer is reused for a fresh node inside the call, so that the next line can release it.
  EXPECT_EQ(a->RemoveChild(shared = new Node), 1) << "not a child";
  shared->Release();
  a->Release();
}

// Names are looked up again and again while the tree changes in every way that can change the
// answer; each lookup (made three times over, as a scene's many comets make them) must give the first
// node of the name in a walk of the tree as it stands, parent before children, children in order.
TEST_F(NodeTest, ANameFindsTheFirstNodeOfItInTheTreeAsItStandsAfterEveryChange) {
  std::vector<Node*> nodes;  // by number; a released node is null
  auto make = [&](const char* name) {
    nodes.push_back(new Node);
    // SetName takes a format string, so the name goes through "%s" and a percent sign in it would
    // stay plain text.
    nodes.back()->SetName("%s", name);
    return nodes.back();
  };
  Node* root = make("R");
  for (const char* name : {"A", "B", "D"}) root->AddChild(make(name));  // 1 2 3
  nodes[2]->AddChild(make("A"));                                        // 4: under B
  nodes[2]->AddChild(make("C"));                                        // 5: under B
  nodes[3]->AddChild(make("B"));                                        // 6: under D
  // From here a numbered node lives only as long as the tree holds it; the root, number 0, keeps
  // the test's reference until the end.
  for (size_t i = 1; i < nodes.size(); ++i) nodes[i]->Release();      // the tree holds them
  struct Step {
    const char* change;
    std::function<void()> apply;
  };
  // Carries a removed subtree from the step that takes it out to the one that puts it back. The
  // first adds a reference so the subtree outlives its removal, the second releases it, so the two
  // must stay paired and in order.
  Node* loose = nullptr;
  // The steps build on each other. For "A" the answer starts at node 1, goes to 4 after the first
  // renaming, to 6 while B's subtree is out, and stays 6 when that subtree returns at the end,
  // behind D. Moving 4 forward makes it 4 again, and D's move under C brings 6 back in front.
  const Step steps[] = {
      {"as built", [] {}},
      {"the first A renamed", [&] { nodes[1]->SetName("Z"); }},
      {"the second B renamed to A, before the other A", [&] { nodes[6]->SetName("A"); }},
      {"the first B's subtree removed", [&] {
         loose = nodes[2];
         loose->AddRef();
         root->RemoveChild(loose);
       }},
      {"it comes back at the end", [&] {
         root->AddChild(loose);
         loose->Release();
       }},
      {"the last A moved first", [&] { root->InsertChildAfter(nodes[4], nodes[1]); }},
      {"the B's subtree removed again", [&] {
         loose = nodes[2];
         loose->AddRef();
         root->RemoveChild(loose);
       }},
      {"it comes back after the first child", [&] {
         root->InsertChildAfter(loose, nodes[1]);
         loose->Release();
       }},
      {"a C put first", [&] {
         Node* c = make("C");
         root->InsertChildAfter(c, nodes[1]);
         c->Release();
       }},
      {"the root renamed C", [&] { root->SetName("C"); }},
      {"the root renamed back", [&] { root->SetName("R"); }},
      {"D's subtree moved under C", [&] { nodes[5]->AddChild(nodes[3]); }},
      {"the node a name found destroyed", [&] {
         Node* b = nodes[2];
         root->RemoveChild(b);  // its last reference: it and the nodes under it go
         // Nodes 3 and 6 are in this list because the step before moved D, with its child, under
         // node 5, which is itself under B.
         nodes[2] = nodes[5] = nodes[3] = nodes[6] = nullptr;
       }},
      {"a node of a name taken apart with Detach", [&] { nodes[7]->Detach(); }},
  };
  // The answer by a walk of the tree, written here.
  std::function<Node*(Node*, const char*)> walk = [&](Node* n, const char* name) -> Node* {
    // The starting node is tested too, so looking up a subtree root's own name gives that root.
    // This order, the node and then each child's subtree, defines which of several equal names
    // wins.
    if (std::strcmp(n->Name(), name) == 0) return n;
    for (Node* c = n->FirstChild(); c; c = c->NextSibling())
      if (Node* hit = walk(c, name)) return hit;
    return nullptr;
  };
  const char* const names[] = {"R", "A", "B", "C", "D", "Z", "none", ""};
  auto look_up = [&](Node* from, const std::string& when) {
    for (const char* name : names) {
      Node* want = walk(from, name);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(from->FindByName(name), want) << when << ": " << name << " lookup " << i;
    }
  };
  for (const Step& step : steps) {
    step.apply();
    look_up(root, step.change);
    // From a subtree's root, then from the whole tree's again: what the next change finds was
    // looked up in the tree before it.
    if (Node* sub = root->FirstChild()) look_up(sub, std::string(step.change) + ", under the first child");
    look_up(root, std::string(step.change) + ", from the root again");
  }
  root->Release();
}

// A native update callback that removes its node from the parent while the parent's update walks
// the children.
u32 remove_self(emu::NativeCall& c) {
  // The callback gets its node as a handle in the first word and has to turn it into a pointer; a
  // handle whose node is gone gives null.
  Node* n = node_from_handle(c.word[0]);
  calls().push_back(Call{kUpdate, {c.word[0]}});
  if (n && n->Parent()) n->Parent()->RemoveChild(n);
  return 0;
}

TEST_F(NodeTest, AChildThatRemovesItselfDuringUpdateLetsTheWalkGoOn) {
  // Static, so the entry is registered once even if the test runs several times in one process.
  static const u32 remover =
      emu::native_entry_register("remove self", emu::NativeSignature(emu::NativeResult::Int, {emu::NativeArg::Int}),
                                 remove_self);
  Node* root = new Node;
  Node* kids[3];
  for (Node*& k : kids) {
    k = new Node;
    root->AddChild(k);
    // Leaves the root's reference as the only one, so that removing itself really destroys the
    // node instead of just unlinking it.
    k->Release();
  }
  // Taken before the update, since kids[1] points to a destroyed node afterwards.
  const u32 h1 = kids[1]->Handle(), h2 = kids[2]->Handle();
  kids[1]->AddUpdateCallback(remover, 0);
  kids[2]->AddUpdateCallback(callback_entry<kUpdate>(3), 77);
  root->Update(0.5f);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].words[0], h1);
  EXPECT_EQ(calls()[1].words[0], h2) << "the sibling after the removed node is still updated";
  EXPECT_EQ(calls()[1].words[1], 77u);
  EXPECT_EQ(std::bit_cast<float>(calls()[1].words[2]), 0.5f) << "the step as a float";
  EXPECT_EQ(node_from_handle(h1), nullptr) << "destroyed once its callback returned";
  EXPECT_EQ(root->FirstChild()->NextSibling(), node_from_handle(h2));
  root->Release();
}

TEST_F(NodeTest, PauseResumeAndRewindKeepNodeTime) {
  // Describes the tree that the next LoadScene builds: here a root with one child called "Box".
  next_tree().children = {"Box"};
  Scene3D* s = world().LoadScene("scene.ase", -1);
  ASSERT_NE(s, nullptr);
  s->Play();
  Node* box = s->root->FindByNameNoCase("box");
  ASSERT_NE(box, nullptr);
  s->SetTime(500);
  box->Pause(false);
  EXPECT_EQ(box->paused_time, 500);
  s->SetTime(800);
  // The 300 units between pause and resume are left out of the node's time from now on: at scene
  // time 900 it reads 900 - 300 = 600.
  box->Resume(false);
  EXPECT_EQ(box->NodeTime(), 500) << "continues from where it stopped";
  s->SetTime(900);
  EXPECT_EQ(box->NodeTime(), 600);
  box->Rewind(true);
  EXPECT_EQ(box->NodeTime(), 0);
  EXPECT_TRUE(box->flags & node_flag::kPaused);
}

TEST_F(NodeTest, AlphaCrossingZeroCallsTheVisibilityCallbacksOnce) {
  Node* parent = new Node;
  Node* n = new Node;
  parent->AddChild(n);
  n->AddVisibilityCallback(callback_entry<kVisibility>(3), 9);
  // Written straight to the field, so the setup itself reports nothing. Then 0.5 to 0 makes one
  // call, 0 to 0 none, and 0 to 0.2 the second; the third word is the new visibility, 0 or 1.
  n->alpha = 0.5f;
  n->SetAlpha(0);
  n->SetAlpha(0);
  n->SetAlpha(0.2f);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].words, (std::vector<u32>{n->Handle(), 9, 0}));
  EXPECT_EQ(calls()[1].words[2], 1u);
  // The node's own alpha is still 0.2, so the 0 read back can only come from its parent.
  parent->alpha = 0;
  EXPECT_EQ(n->GetAlpha(), 0.0f) << "a child of a node with alpha 0";
  n->Release();
  parent->Release();
}

TEST_F(NodeTest, StateChangesAreReportedOnceWithTheLastValue) {
  Node* n = new Node;
  n->AddStateCallback(callback_entry<kState>(3), 5);
  // SetState only notes the change and Update reports it: 3 is overwritten by 4 before any update,
  // and the second Update has nothing left to tell.
  n->SetState(3);
  n->SetState(4);
  n->Update(0.1f);
  n->Update(0.1f);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].words, (std::vector<u32>{n->Handle(), 5, 4}));
  n->Release();
}

TEST_F(NodeTest, CallbacksAreRemovedByFunctionAndUserZeroMatchesAny) {
  Node* n = new Node;
  const u32 fn = callback_entry<kUpdate>(3);
  n->AddUpdateCallback(fn, 1);
  n->AddUpdateCallback(fn, 2);
  // The removal returns 1 when nothing matched and 0 when an entry went. User 0 removes just the
  // first match, the entry with user 1, so the one with user 2 is still called.
  EXPECT_EQ(n->RemoveUpdateCallback(fn, 3), 1) << "no entry with user 3";
  EXPECT_EQ(n->RemoveUpdateCallback(fn, 0), 0) << "user 0 takes the first";
  n->Update(0.1f);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].words[1], 2u);
  n->Release();
}

TEST_F(NodeTest, UserPropertiesNameFlagsIgnoringCaseAndKeepTheRestForTheGame) {
  Node* n = new Node;
  n->AddUserProperty("NORENDER");
  n->AddUserProperty("NoRayCast");
  n->AddUserProperty("billboard");
  n->AddUserProperty("speed=3");
  EXPECT_TRUE(n->flags & node_flag::kNoRender);
  EXPECT_TRUE(n->flags & node_flag::kNoRayCast);
  EXPECT_TRUE(n->billboard);
  // The three names that set a flag or field aren't stored; only "speed=3" stays in the list, at
  // index 0, and an index past the end gives 0.
  ASSERT_EQ(n->UserPropertyCount(), 1);
  EXPECT_EQ(guest::read_string(n->UserProperty(0)), "speed=3") << "a copy in guest memory";
  EXPECT_EQ(n->UserProperty(1), 0u);
  EXPECT_EQ(n->Update(0), kHidden) << "no render: visibility 0";
  n->Release();
}

TEST_F(NodeTest, CullingSkipsSubtreesOutsideTheViewOnlyWhenSwitchedOn) {
  next_tree().children = {"Near", "Far"};
  Scene3D* s = world().LoadScene("scene.ase", -1);
  ASSERT_NE(s, nullptr);
  Node* near_node = s->root->FindByName("Near");
  Node* far_node = s->root->FindByName("Far");
  // The default camera looks from (0, -600, 400) at the origin.
  near_node->sphere_radius = 10;
  far_node->sphere_radius = 10;
  // The camera is only about 721 units from the origin, so a shift of 100000 along x puts the node
  // far outside the view, sphere included.
  far_node->local[12] = 100000;
  world().SetView();
  EXPECT_EQ(far_node->Update(0), e3d::kVisible) << "culling off";
  world().culling_off = false;
  EXPECT_EQ(near_node->Update(0), e3d::kVisible);
  EXPECT_EQ(far_node->Update(0), kHidden) << "sphere outside a side plane";
  far_node->local[1] = 0, far_node->local[5] = 3;  // scaled along y only: radius 30
  far_node->local[12] = 0;
  EXPECT_EQ(far_node->Update(0), e3d::kVisible);
}

TEST_F(NodeTest, LoadingWithoutCamerasOrLightsMakesTheDefaultOnesOnce) {
  Scene3D* first = world().LoadScene("scene.ase", -1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(world().camera, nullptr);
  EXPECT_STREQ(world().camera->Name(), "AutoDefaultCamera01");
  float m[16];
  world().camera->GetWorldMatrix(m);
  EXPECT_NEAR(m[12], 0, 1e-3f);
  EXPECT_NEAR(m[13], -600, 1e-3f);
  EXPECT_NEAR(m[14], 400, 1e-3f);
  const float len = std::sqrt(600.0f * 600 + 400 * 400);
  // Elements 8 to 10 are the camera's z axis, and it looks along the opposite way. From (0, -600,
  // 400) to the origin the direction's y part is 600 / 721.1, about 0.832.
  EXPECT_NEAR(-m[9], 600 / len, 1e-4f) << "-z looks at the origin";
  EXPECT_NEAR(world().camera->fov_v, 34.5159f, 1e-3f) << "2 atan(tan(22.5°) x 0.75)";
  EXPECT_EQ(world().lights.Count(), 2);
  EXPECT_STREQ(world().lights.Get<Node>(0)->Name(), "AutoDefaultLight01");
  EXPECT_EQ(first->camera[0], world().camera);

  // This tree brings its own light, which joins the two default ones: 2 + 1 = 3. No second default
  // camera is made, as the world already has one.
  next_tree().with_light = true;
  Scene3D* second = world().LoadScene("scene.ase", -1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->camera[0], nullptr) << "a second scene without cameras has none of its own";
  EXPECT_EQ(world().lights.Count(), 3) << "the default lights stay";
  EXPECT_EQ(world().LoadScene("missing.ase", -1), nullptr);
  EXPECT_EQ(world().scenes.Count(), 2) << "a failed load leaves no scene";
  EXPECT_EQ(second->id, 1);
  // The two loaded scenes took ids 0 and 1, so the next is still 2 after the load that failed.
  EXPECT_EQ(world().next_scene_id, 2) << "a failed load takes no id";
  world().UnloadScene(second->id);
  world().UnloadScene(first->id);
  EXPECT_EQ(world().camera, nullptr) << "no scene, no camera";
  EXPECT_EQ(world().cameras.Count(), 0);
  EXPECT_EQ(world().lights.Count(), 0);
}

TEST_F(NodeTest, DestroyingTheCurrentCameraSwitchesToTheNextCameraOfItsScene) {
  next_tree().with_camera = true;
  next_tree().more_cameras = 1;
  Scene3D* s = world().LoadScene("scene.ase", -1);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(world().cameras.Count(), 2);
  Camera* first = world().camera;
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Name(), "Camera01");
  EXPECT_EQ(s->camera[0], first) << "the first camera the load made";
  // The scene tree held the last reference, so this destroys the camera, and the pointer "first"
  // must not be followed from here on.
  s->root->RemoveChild(first);
  ASSERT_NE(world().camera, nullptr);
  EXPECT_STREQ(world().camera->Name(), "Camera02");
  EXPECT_EQ(s->camera[0], world().camera);
  EXPECT_EQ(world().cameras.Count(), 1);
}

TEST_F(NodeTest, ACameraKeepsItsFieldOfViewWithoutAViewportAndPlacesItsTargetAhead) {
  world().viewport = Viewport{0, 0, 0, 480};
  Camera* c = new Camera;  // built while the viewport has no width
  EXPECT_EQ(c->fov_h, 45.0f);
  c->SetFov(90);
  EXPECT_EQ(c->fov_h, 45.0f) << "no viewport: nothing changes";
  world().viewport = Viewport{0, 0, 640, 480};
  c->SetFov(90);
  // The 0.75 is the viewport's height over its width, 480 / 640. With tan(45°) = 1 the half angle
  // is atan(0.75), about 36.87°.
  EXPECT_NEAR(c->fov_v, 73.7398f, 1e-3f) << "2 atan(tan(45°) x 0.75)";
  c->local[12] = 5;
  // With no scene loaded there is no surface to meet, so the target goes a fixed 10 units ahead:
  // from (5, 0, 0) to (5, 0, -10).
  c->PlaceTarget();
  EXPECT_TRUE(c->target_placed);
  float t[16];
  c->target->GetWorldMatrix(t);
  EXPECT_NEAR(t[14], -10, 1e-5f) << "10 units along -z";
  EXPECT_NEAR(t[12], 5, 1e-5f);
  // Works out distance and pitch from where the target stands, so it has to come after
  // PlaceTarget.
  c->UpdateAngles();
  EXPECT_NEAR(c->target_distance, 10, 1e-4f);
  EXPECT_NEAR(c->pitch, 90, 1e-3f) << "the camera straight above its target";
  c->Release();
}

}  // namespace
