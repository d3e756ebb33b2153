// Lighting per vertex (options 200 and 201 on) of a box from our scene files under a directional
// lamp, drawn headless through the "3d.api" table: each face toward the camera has the colour GLM
// computes from the lamp's position seen from the box's origin in the box's own axes and the face's
// normal there, both through the drawing arrays (opaque) and face by face (half transparent, over
// the layer below).
#include "mesh_frame.h"

#include <glm/gtc/type_ptr.hpp>

namespace {

using namespace mesh_frame;

// B + d D per channel with B = 0 and D = the node colour (no material), d = L . n.
glm::vec3 lit_colour(const glm::vec3& to_lamp, const glm::vec3& normal, const glm::vec3& colour) {
  const float d = glm::dot(to_lamp, normal);
  return d > 0 ? glm::min(d * colour, glm::vec3(1)) : glm::vec3(0);
}

TEST_F(MeshFrame, PerVertexLightingColoursEachFaceByItsNormalTowardTheLamp) {
  const BoxNumbers b = read_numbers().boxes.at("sun_box/Box");
  const glm::vec3 lamp = read_numbers().lamps.at("sun_box");
  const glm::vec3 colour(0.2f, 0.4f, 1.0f);  // the box's node colour in the script
  const glm::mat4 box_world = glm::rotate(glm::translate(glm::mat4(1), b.centre), glm::radians(b.turn_degrees), glm::vec3(0, 0, 1));
  const glm::vec3 to_lamp = glm::normalize(glm::mat3(glm::inverse(box_world)) * lamp);
  const float t = glm::radians(b.turn_degrees);
  const glm::vec3 ax(std::cos(t), std::sin(t), 0), ay(-std::sin(t), std::cos(t), 0);
  struct Face {
    glm::vec3 centre, normal;  // world centre, normal in the box's axes
  };
  const Face faces[] = {{b.centre - b.half * ax, {-1, 0, 0}}, {b.centre - b.half * ay, {0, -1, 0}}};

  ASSERT_EQ(slot(5, {201, 1}).r0, 1u);
  show("sun_box.ase", true);
  const u32 box = slot(4, {text("Box")}).r0;
  ASSERT_NE(box, 0u);
  for (float alpha : {1.0f, 0.5f}) {
    SCOPED_TRACE(alpha);
    ASSERT_EQ(slot(61, {box}, {alpha}).r0, 1u);
    frame();
    for (const Face& f : faces) {
      const glm::vec3 lit = lit_colour(to_lamp, f.normal, colour);
      const glm::vec3 want = alpha * lit + (1 - alpha) * glm::vec3(1, 0, 0);  // over the red layer
      const u32 got = at(project(numbers_, f.centre));
      const int channels[3] = {int((got >> 16) & 255), int((got >> 8) & 255), int(got & 255)};
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(channels[k], want[k] * 255, 2.5) << "channel " << k << " of " << std::hex << got << " at normal ("
                                                      << f.normal.x << "," << f.normal.y << ")";
    }
  }
  // Both faces toward the camera lean toward the lamp, by different amounts.
  EXPECT_GT(glm::dot(to_lamp, faces[0].normal), 0.5f);
  EXPECT_GT(glm::dot(to_lamp, faces[1].normal), 0.1f);
}

// With no directional lamp in the scene, OpenGL lights the box as it does without the option.
TEST_F(MeshFrame, WithoutADirectionalLampPerVertexLightingLeavesOpenGLToLight) {
  show("box.ase", true);
  const std::vector<u32> gl_lit = picture_;
  ASSERT_EQ(slot(5, {201, 1}).r0, 1u);
  frame();
  size_t differing = 0;
  for (size_t i = 0; i < picture_.size(); ++i) differing += picture_[i] != gl_lit[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(at(kWidth / 2, kHeight / 2), kRed) << "the box was drawn";
}

}  // namespace
