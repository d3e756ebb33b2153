// What the engine tests share: a world with a scene reader that builds small trees in place of a
// scene file, native entries that stand for the game's callbacks and record their calls, and the
// bookkeeping to leave the world empty between tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "emu/native_entry.h"
#include "engine3d/camera.h"
#include "engine3d/handles.h"
#include "engine3d/light.h"
#include "engine3d/node.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace e3d_test {

// One callback call as the engine made it: the entry's tag and its argument words.
struct Call {
  int tag;
  std::vector<u32> words;
};
inline std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

template <int Tag>
u32 record(emu::NativeCall& c) {
  calls().push_back(Call{Tag, std::vector<u32>(c.word, c.word + c.count)});
  return 0;
}

// A function word for a native callback with `Tag`, taking `n` words.
template <int Tag>
u32 callback_entry(int n) {
  static u32 address = 0;
  if (!address) {
    emu::NativeSignature s;
    s.result = emu::NativeResult::Int;
    s.count = n;
    address = emu::native_entry_register("test callback", s, record<Tag>);
  }
  return address;
}

// The trees the test reader builds: a root with the named children, frames first..last.
struct TreeSpec {
  std::vector<std::string> children;
  i32 first_frame = 0;
  i32 last_frame = 10;
  bool with_camera = false;
  int more_cameras = 0;  // further cameras "Camera02" ...
  bool with_light = false;
};
inline TreeSpec& next_tree() {
  static TreeSpec t;
  return t;
}

inline e3d::Node* test_reader(const char* path, e3d::Scene3D* scene) {
  if (std::strcmp(path, "missing.ase") == 0) return nullptr;
  const TreeSpec& t = next_tree();
  auto* root = new e3d::Node;
  for (const std::string& name : t.children) {
    auto* n = new e3d::Node;
    n->SetName("%s", name.c_str());
    root->AddChild(n);
    n->Release();
  }
  if (t.with_camera) {
    auto* c = new e3d::Camera;
    c->SetName("Camera01");
    root->AddChild(c);
    c->Release();
  }
  for (int i = 0; i < t.more_cameras; ++i) {
    auto* c = new e3d::Camera;
    c->SetName("Camera%02d", i + 2);
    root->AddChild(c);
    c->Release();
  }
  if (t.with_light) {
    auto* l = new e3d::Light;
    l->SetName("Omni01");
    l->type = e3d::kOmni;
    root->AddChild(l);
    l->Release();
  }
  scene->first_frame = t.first_frame;
  scene->last_frame = t.last_frame;
  scene->UpdateRange();
  return root;
}

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e3d::World3D& w = e3d::world();
    w.Init();
    w.reader = test_reader;
    next_tree() = TreeSpec{};
    calls().clear();
    handles_before_ = e3d::handle_count();
  }
  void TearDown() override {
    e3d::world().Shutdown();
    EXPECT_EQ(e3d::handle_count(), handles_before_) << "nodes or scenes left behind";
  }

  // One frame of the world at `dt` seconds.
  static void frame(float dt = 1.0f / 30.0f) { e3d::world().Update(dt); }

  int handles_before_ = 0;
};

}  // namespace e3d_test
