// Planar mirrors and shadow surfaces of our scene files drawn headless through the "3d.api" table,
// against GLM: the box's image in the mirror covers exactly the projection of its corners mirrored
// about the mirror's plane, seen through the half-transparent mirror; the shadow on the floor covers
// exactly the projection of the box's corners flattened onto the floor from the lamp; a billboard
// square turned to face the viewer covers the projection of a square parallel to the screen.
#include "engine3d/light.h"
#include "engine3d/material.h"
#include "mesh_frame.h"

namespace {

using namespace mesh_frame;

bool near_colour(u32 got, u32 want) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 3) return false;
  return true;
}

std::vector<glm::vec2> outline_of(const SceneNumbers& n, const std::vector<glm::vec3>& points) {
  std::vector<glm::vec2> p;
  for (const glm::vec3& c : points) p.push_back(project(n, c));
  return hull(p);
}

class PlanarFrame : public MeshFrame {
 protected:
  // Every pixel farther than a pixel and a half from each outline has the colour `expect` gives
  // for the outlines it lies inside; returns the number of wrong pixels and names the first.
  template <class Expect>
  int check_pixels(const std::vector<std::vector<glm::vec2>>& outlines, Expect&& expect, std::string* first) {
    int wrong = 0;
    std::vector<bool> inside(outlines.size());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        bool edge = false;
        for (size_t k = 0; k < outlines.size(); ++k) {
          const float d = hull_distance(outlines[k], glm::vec2(x + 0.5f, y + 0.5f));
          edge |= std::fabs(d) <= 1.5f;
          inside[k] = d < 0;
        }
        if (edge) continue;
        const u32 want = expect(inside);
        if (!near_colour(at(x, y), want) && !wrong++) {
          std::ostringstream s;
          s << x << "," << y << ": " << std::hex << at(x, y) << " instead of " << want;
          *first = s.str();
        }
      }
    }
    return wrong;
  }
};

// The mirror plane holds the world origin whatever the mirror's position: moved back along its
// normal, the wall shows the same image. The wall is seen through either by its node's alpha or by
// its material's transparency; a material keeps its transparency, though the mirror's outline is
// marked in the stencil with the surface made opaque for the moment.
TEST_F(PlanarFrame, AMirrorShowsTheBoxMirroredAboutItsPlane) {
  const struct {
    const char* name;
    float node_alpha, transparency;  // transparency < 0: no material
    u32 image, wall;                 // the wall over the green image, and over the red layer
  } cases[] = {
      {"half see-through node", 0.5f, -1, 0xFF40C040u, 0xFFC04040u},
      {"material 30 % transparent", 1.0f, 0.3f, 0xFF5AA65Au, 0xFFA65A5Au},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show("mirror.ase", false);
    const u32 handle = slot(4, {text("ReflectionWall")}).r0;
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(slot(61, {handle}, {c.node_alpha}).r0, 1u);
    Node* mirror = node_from_handle(handle);
    ASSERT_TRUE(mirror && mirror->IsA("PlanarReflection") && mirror->mesh);
    Material* glass = nullptr;
    if (c.transparency >= 0) {
      glass = new Material;
      glass->id = 900;
      std::fill_n(glass->diffuse, 3, 0.5f);
      glass->transparency = c.transparency;
      world().materials.Push(glass);
      mirror->mesh->SetMaterial(glass->id);
    }
    const float placed_y = mirror->local[13];

    const std::array<glm::vec3, 8> box = corners(numbers_.boxes.at("mirror/Box"));
    std::vector<glm::vec3> image;
    for (const glm::vec3& corner : box) image.push_back(glm::vec3(corner.x, -corner.y, corner.z));  // about y = 0
    for (float moved : {0.0f, 30.0f}) {
      SCOPED_TRACE(moved);
      mirror->local[13] = placed_y + moved;
      frame();
      if (glass) {
        EXPECT_FLOAT_EQ(glass->transparency, c.transparency);
      }
      std::vector<glm::vec3> wall;
      for (const glm::vec3& corner : numbers_.quads.at("mirror/ReflectionWall")) wall.push_back(corner + glm::vec3(0, moved, 0));
      const std::vector<std::vector<glm::vec2>> outlines = {outline_of(numbers_, {box.begin(), box.end()}),
                                                            outline_of(numbers_, wall), outline_of(numbers_, image)};
      int box_pixels = 0, image_pixels = 0;
      std::string first;
      const int wrong = check_pixels(outlines, [&](const std::vector<bool>& in) -> u32 {
        if (in[0]) return ++box_pixels, 0xFF00FF00u;  // the green box, in front of the wall
        if (!in[1]) return kRed;                     // beside the wall: the layer below
        if (in[2]) return ++image_pixels, c.image;
        return c.wall;
      }, &first);
      EXPECT_GT(box_pixels, 300);
      EXPECT_GT(image_pixels, 300);
      EXPECT_EQ(wrong, 0) << "first at " << first;
    }
    slot(1);  // engine shut-down: a fresh world for the next case
    ASSERT_EQ(slot(0).r0, 1u);
  }
}

// An omni lamp's shadow spreads from its position; a directional lamp's falls along its z axis.
TEST_F(PlanarFrame, TheFloorShowsTheBoxFlattenedFromTheLamp) {
  show("shadow.ase", false);
  const std::array<glm::vec3, 8> box = corners(numbers_.boxes.at("shadow/Caster"));
  const std::array<glm::vec3, 4>& floor = numbers_.quads.at("shadow/ShadowFloor");
  const glm::vec3 lamp_at = numbers_.lamps.at("shadow");
  const float floor_z = floor[0].z;
  auto* lamp = static_cast<Light*>(node_from_handle(slot(4, {text("Lamp")}).r0));
  ASSERT_TRUE(lamp && lamp->IsA("Light"));
  for (i32 type : {kOmni, kDirectional}) {
    SCOPED_TRACE(type);
    lamp->type = type;
    frame();
    std::vector<glm::vec3> shadow;
    for (const glm::vec3& c : box) {
      // The lamp's z axis is the world's in the file.
      shadow.push_back(type == kOmni ? lamp_at + (c - lamp_at) * ((lamp_at.z - floor_z) / (lamp_at.z - c.z))
                                     : glm::vec3(c.x, c.y, floor_z));
    }
    const std::vector<std::vector<glm::vec2>> outlines = {outline_of(numbers_, {box.begin(), box.end()}),
                                                          outline_of(numbers_, {floor.begin(), floor.end()}),
                                                          outline_of(numbers_, shadow)};
    int shadow_pixels = 0;
    std::string first;
    const int wrong = check_pixels(outlines, [&](const std::vector<bool>& in) -> u32 {
      if (in[0]) return 0xFFFFFF00u;  // the yellow box
      if (!in[1]) return kRed;
      if (in[2]) return ++shadow_pixels, 0xFF808080u;  // half black over the white floor
      return 0xFFFFFFFFu;
    }, &first);
    EXPECT_GT(shadow_pixels, 300);
    EXPECT_EQ(wrong, 0) << "first at " << first;
  }
}

// A billboard keeps its place and size but turns its face to the viewer: the square, nearly edge-on
// in the file, covers the projection of a square of its size parallel to the screen.
TEST_F(PlanarFrame, ABillboardFacesTheViewer) {
  show("board.ase", false);
  const std::array<glm::vec3, 4>& quad = numbers_.quads.at("board/Board");
  const glm::vec3 centre = (quad[0] + quad[2]) / 2.0f;
  const float half = glm::length(quad[1] - quad[0]) / 2;
  // The camera's screen axes are world x and z.
  std::vector<glm::vec3> facing;
  for (const glm::vec2 s : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
    facing.push_back(centre + half * glm::vec3(s.x, 0, s.y));
  for (bool billboard : {false, true}) {
    SCOPED_TRACE(billboard);
    Node* board = node_from_handle(slot(4, {text("Board")}).r0);
    ASSERT_NE(board, nullptr);
    board->billboard = billboard;
    frame();
    const std::vector<std::vector<glm::vec2>> outlines = {
        outline_of(numbers_, billboard ? facing : std::vector<glm::vec3>(quad.begin(), quad.end()))};
    int covered = 0;
    std::string first;
    const int wrong = check_pixels(outlines, [&](const std::vector<bool>& in) -> u32 {
      return in[0] ? (++covered, 0xFF00FF00u) : kRed;
    }, &first);
    EXPECT_GT(covered, 300);
    EXPECT_EQ(wrong, 0) << "first at " << first;
  }
}

}  // namespace
