// Special drawing and deformers through the "3d.api" table, headless on the OpenGL driver: cartoon
// shading's three grey steps on the faces of white boxes, each step the one the ramp gives for the
// face's normal against the direction to the lamp (computed here with GLM from the scene's numbers),
// with a black outline just outside the silhouette and nothing at all without a light; a mesh under
// a shape is updated but not drawn; and the table's deformer entries on a skinned scene and on a
// skin read on its own.
#include <unistd.h>

#include "engine3d/deformer.h"
#include "engine3d/shape.h"
#include "mesh_frame.h"

namespace {

using namespace mesh_frame;

// The grey the ramp gives at s = light direction . normal: dark below a quarter, light below
// seven eighths, white above; 0 for faces turned away.
int ramp_grey(float s) {
  const int texel = std::clamp(int(std::max(s, 0.0f) * 32), 0, 31);
  return texel < 8 ? 102 : texel < 28 ? 230 : 255;
}

bool grey_near(u32 c, int grey) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((c >> shift) & 255) - grey) > 3) return false;
  return true;
}

class CartoonFrame : public MeshFrame {
 protected:
  // The centre of a box face (outward normal `n` in the box's own axes), in world space.
  static glm::vec3 face_centre(const BoxNumbers& b, const glm::vec3& n) { return b.centre + b.half * turn(b, n); }
  static glm::vec3 turn(const BoxNumbers& b, const glm::vec3& n) {
    const float t = glm::radians(b.turn_degrees);
    return glm::vec3(std::cos(t) * n.x - std::sin(t) * n.y, std::sin(t) * n.x + std::cos(t) * n.y, n.z);
  }
  // What the ramp gives the face: the direction from the box's origin to the lamp against the
  // face's normal.
  int expected_grey(const BoxNumbers& b, const glm::vec3& n) const {
    const glm::vec3 l = glm::normalize(numbers_.lamps.at("cartoon") - b.centre);
    return ramp_grey(glm::dot(l, turn(b, n)));
  }
};

TEST_F(CartoonFrame, EachFaceTakesTheStepOfItsAngleToTheLampInsideABlackOutline) {
  show("cartoon.ase", true);
  const BoxNumbers& low = numbers_.boxes.at("cartoon/CartoonBox");
  const BoxNumbers& high = numbers_.boxes.at("cartoon/CartoonHigh");
  const struct {
    const char* name;
    const BoxNumbers& box;
    glm::vec3 normal;
    int grey;  // the step the face should be in: all three are shown
  } faces[] = {
      {"low box, left face", low, {-1, 0, 0}, 255},
      {"low box, right face", low, {0, -1, 0}, 230},
      {"high box, bottom face", high, {0, 0, -1}, 102},
  };
  for (const auto& f : faces) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(expected_grey(f.box, f.normal), f.grey) << "the scene's lamp gives this face its step";
    const u32 c = at(project(numbers_, face_centre(f.box, f.normal)));
    EXPECT_TRUE(grey_near(c, f.grey)) << std::hex << c << " for grey " << std::dec << f.grey;
  }
  // The low box's leftmost corner edge: black just outside, the red layer further out.
  const glm::vec2 left = project(numbers_, low.centre + low.half * turn(low, {-1, 1, 0}));
  EXPECT_EQ(at(glm::vec2(left.x - 1.5f, left.y)), 0xFF000000u) << "the outline";
  EXPECT_EQ(at(glm::vec2(left.x - 8, left.y)), kRed);
}

TEST_F(CartoonFrame, WithoutALightNothingIsDrawn) {
  show("cartoon.ase", true);
  const BoxNumbers& low = numbers_.boxes.at("cartoon/CartoonBox");
  ASSERT_NE(at(project(numbers_, low.centre)), kRed);
  Node* lamp = world().FindNode("Lamp");
  ASSERT_NE(lamp, nullptr);
  lamp->Detach();
  ASSERT_EQ(world().lights.Count(), 0);
  frame();
  EXPECT_EQ(at(project(numbers_, low.centre)), kRed);
  const glm::vec2 left = project(numbers_, low.centre + low.half * turn(low, {-1, 1, 0}));
  EXPECT_EQ(at(glm::vec2(left.x - 1.5f, left.y)), kRed) << "no outline either";
}

class DeformerFrame : public MeshFrame {};

// A mesh under a shape: the shape draws nothing and neither do its children, which still run.
TEST_F(DeformerFrame, AMeshUnderAShapeIsUpdatedButNotDrawn) {
  show("box.ase", true);
  const BoxNumbers& b = numbers_.boxes.at("box/Box");
  ASSERT_NE(at(project(numbers_, b.centre)), kRed);
  Node* box = world().FindNode("Box");
  ASSERT_NE(box, nullptr);
  Node* root = box->Parent();
  world().FindCurrentScene()->Play();
  auto* path = new Shape;
  root->AddChild(path);
  path->Release();
  path->AddChild(box);
  const float before = box->running_time;
  frame();
  EXPECT_EQ(at(project(numbers_, b.centre)), kRed);
  EXPECT_GT(box->running_time, before) << "the child is updated with the shape";
}

// A glowing box: soft fins in the box's colour, additive over the red layer, reach out from its
// silhouette by about a tenth of its diagonal; far beyond them the layer is untouched. The clouds
// come from the build's media folder.
TEST_F(DeformerFrame, AGlowingMeshGrowsFinsAlongItsSilhouette) {
  show("box.ase", true);
  const BoxNumbers& b = numbers_.boxes.at("box/Box");
  const float t = glm::radians(b.turn_degrees);
  const glm::vec3 ax(std::cos(t), std::sin(t), 0), ay(-std::sin(t), std::cos(t), 0);
  const glm::vec2 left = project(numbers_, b.centre + b.half * (ay - ax));  // the leftmost edge, mid height
  auto bluest_left_of = [&](float from, float to) {
    int most = 0;
    for (float dx = from; dx <= to; dx += 1) most = std::max(most, int(at(glm::vec2(left.x - dx, left.y)) & 255));
    return most;
  };
  ASSERT_EQ(bluest_left_of(3, 60), 0) << "nothing beside the box before it glows";
  world().FindNode("Box")->flags |= node_flag::kGlow;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(ZV5_MEDIA_PARENT), 0);
  frame();
  frame();
  ASSERT_EQ(chdir(here), 0);
  ASSERT_NE(world().cloud_textures[0], nullptr);
  EXPECT_GT(bluest_left_of(3, 25), 8) << "the fins beside the silhouette";
  EXPECT_EQ(bluest_left_of(50, 60), 0) << "nothing past the fins";
  EXPECT_EQ(at(left.x - 20, left.y) >> 16 & 255, 255u) << "added to the layer, not over it";
}

// ---- The table's deformer entries ----

std::string deformer_scene(const char* name) { return std::string(std::getenv("ZV5_TEST_DATA")) + "/deformer_scenes/" + name; }

TEST_F(DeformerFrame, TheTableReadsSwapsAndQueriesMeshDeformers) {
  ASSERT_EQ(slot(5, {200, 1}).r0, 1u);
  const u32 scene = slot(7, {text(deformer_scene("skin.ase").c_str())}).r0;
  ASSERT_NE(scene, 0u);
  const u32 skin_node = slot(20, {scene, text("Skin")}).r0;
  ASSERT_NE(skin_node, 0u);
  const u32 skin = slot(41, {skin_node}).r0;
  ASSERT_NE(skin, 0u);
  EXPECT_EQ(slot(70, {skin}).r0, 1u) << "first frame at tick 160";
  EXPECT_EQ(slot(71, {skin}).r0, 3u) << "last frame at tick 480";
  float* matrix = static_cast<float*>(guest::heap_calloc(64));
  EXPECT_EQ(slot(72, {skin, guest::to_guest(matrix)}).r0, 1u);
  EXPECT_NEAR(matrix[1], 1.0f, 1e-6f);
  EXPECT_EQ(matrix[12], 1.0f);
  EXPECT_EQ(matrix[14], 3.0f);

  // A skin read on its own, without a mesh, given to the scene's mesh in place of its own.
  const u32 loose = slot(40, {text(deformer_scene("bones.ase").c_str())}).r0;
  ASSERT_NE(loose, 0u);
  EXPECT_EQ(slot(71, {loose}).r0, 2u);
  EXPECT_EQ(slot(42, {skin_node, loose}).r0, 1u);
  EXPECT_EQ(slot(41, {skin_node}).r0, loose);
  EXPECT_EQ(slot(70, {skin}).r0, 1u) << "the game's handle of the replaced skin stays good";
  EXPECT_EQ(slot(42, {skin_node, 0}).r0, 1u) << "null removes the deformer";
  EXPECT_EQ(slot(41, {skin_node}).r0, 0u);

  // Failure values: null and stale handles, a node without a mesh, a file without skin keys.
  EXPECT_EQ(slot(40, {text(deformer_scene("morph.ase").c_str())}).r0, 0u);
  EXPECT_EQ(slot(40, {text("no such file.ase")}).r0, 0u);
  const u32 root = slot(19, {scene}).r0;
  EXPECT_EQ(slot(42, {root, loose}).r0, 0u);
  EXPECT_EQ(slot(41, {0}).r0, 0u);
  EXPECT_EQ(slot(70, {0}).r0, 0u);
  EXPECT_EQ(slot(71, {skin_node}).r0, 0u) << "a node handle is no skin";
  EXPECT_EQ(slot(72, {0, guest::to_guest(matrix)}).r0, 0u);
  EXPECT_EQ(slot(72, {loose, 0}).r0, 0u);
}

}  // namespace
