// Emboss bump mapping of a wall from our scene files, drawn headless through the "3d.api" table
// with lighting off: every probe shows the plain picture's grey times 1 + (b - b') / 255, where b is
// the bump picture's level under the probe and b' its level shifted toward the lamp, the shift
// computed here with GLM from the lamp, the wall's corners and the bump map's amount, corner by
// corner and blended across each triangle. The direction in which a face's u grows, which the shift
// follows, is checked against the textbook tangent of a triangle.
#include "mesh_frame.h"

#include <glm/gtc/type_ptr.hpp>

namespace {

using namespace mesh_frame;

// The level of the bump picture at texture coordinates st under linear filtering, away from its
// edges: it rises evenly from texel centre to texel centre.
float bump_level(const SceneNumbers& n, glm::vec2 st) {
  return float(n.bump.per_column) * (st.x * float(n.bump.size) - 0.5f) +
         float(n.bump.per_row) * (st.y * float(n.bump.size) - 0.5f);
}

TEST_F(MeshFrame, AnEmbossedWallIsBrighterWhereItsBumpsRiseTowardTheLamp) {
  const std::array<glm::vec3, 4> c = numbers_.quads.at("bump/BumpWall");
  const glm::vec3 lamp = numbers_.lamps.at("bump");
  const auto& bump = numbers_.bump;
  // u runs from corner 0 to corner 1, v from corner 0 to corner 3; the picture's rows run down.
  const glm::vec3 tangent = glm::normalize(c[1] - c[0]);
  const glm::vec3 normal = glm::normalize(glm::cross(c[1] - c[0], c[3] - c[0]));
  std::array<glm::vec2, 4> shift;
  for (size_t k = 0; k < 4; ++k) {
    const glm::vec3 l = glm::normalize(lamp - c[k]);
    shift[k] = glm::vec2(glm::dot(tangent, l), -glm::dot(l, glm::cross(normal, tangent))) * bump.amount / float(bump.size);
  }
  show("bump.ase", false);
  const u32 wall = slot(4, {text("BumpWall")}).r0;
  ASSERT_NE(wall, 0u);
  for (float alpha : {1.0f, 0.5f}) {
    SCOPED_TRACE(alpha);
    ASSERT_EQ(slot(61, {wall}, {alpha}).r0, 1u);
    frame();
    ProbeTally tally;
    float steepest = 0;
    for (float u = 0.15f; u < 0.86f; u += 0.07f) {
      for (float v = 0.15f; v < 0.86f; v += 0.07f) {
        const glm::vec2 st(u, 1 - v);
        // The corners' shifts blended over the triangle (0, 1, 2) below the diagonal or (0, 2, 3)
        // above it; the wall faces the camera squarely, so the blend is linear on the screen.
        const glm::vec2 s = v <= u ? (1 - u) * shift[0] + (u - v) * shift[1] + v * shift[2]
                                   : (1 - v) * shift[0] + u * shift[2] + (v - u) * shift[3];
        const float rise = bump_level(numbers_, st) - bump_level(numbers_, st + s);
        steepest = std::max(steepest, std::fabs(rise));
        // Half transparent, the wall goes to the polygon buffer once, plain, over the red layer.
        const glm::vec3 want = alpha == 1.0f ? glm::vec3(bump.grey * (1 + rise / 255))
                                             : 0.5f * glm::vec3(bump.grey) + 0.5f * glm::vec3(255, 0, 0);
        tally.Check(at(project(numbers_, c[0] + u * (c[1] - c[0]) + v * (c[3] - c[0]))), want, u, v);
      }
    }
    EXPECT_GT(tally.probes, 100);
    EXPECT_EQ(tally.wrong, 0) << tally.wrong << " probes off, first " << tally.first;
    EXPECT_GT(steepest, 12.0f) << "the lamp raises some bumps visibly";
  }
}

// The direction in which u grows along a face, against the tangent of the textbook: the edge
// combination along which v stays the same, turned so that u grows.
TEST_F(MeshFrame, AFacesTangentPointsWhereItsUGrowsAtConstantV) {
  struct Case {
    glm::vec3 p[3];
    glm::vec2 uv[3];
  };
  const Case cases[] = {
      {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 0}, {1, 0}, {0, 1}}},
      {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{1, 0}, {0, 0}, {1, 1}}},             // u falls along x
      {{{1, 2, 3}, {4, -1, 2}, {0, 5, -2}}, {{0.2f, 0.7f}, {0.9f, 0.1f}, {0.4f, 0.3f}}},
      {{{1, 2, 3}, {4, -1, 2}, {0, 5, -2}}, {{0.2f, 0.7f}, {0.9f, 0.3f}, {0.4f, 0.3f}}},  // B and C level in v
      {{{1, 2, 3}, {4, -1, 2}, {0, 5, -2}}, {{0.2f, 0.7f}, {0.1f, 0.3f}, {0.4f, 0.3f}}},  // and u falls from C to B
      {{{-3, 0, 1}, {2, 2, 2}, {0, -4, 5}}, {{0.5f, 0.5f}, {0.5f, 0.8f}, {0.9f, 0.2f}}},
  };
  Mesh mesh;
  mesh.AddVertices(3);
  mesh.AddFaces(1);
  Face& f = mesh.faces[0];
  for (const Case& k : cases) {
    for (int i = 0; i < 3; ++i) {
      mesh.vertices[size_t(i)] = Point3{k.p[i].x, k.p[i].y, k.p[i].z};
      f.vertex_index[i] = u16(i);
      f.uv0[i][0] = k.uv[i].x;
      f.uv0[i][1] = k.uv[i].y;
    }
    const glm::vec3 e1 = k.p[1] - k.p[0], e2 = k.p[2] - k.p[0];
    const glm::vec2 d1 = k.uv[1] - k.uv[0], d2 = k.uv[2] - k.uv[0];
    const glm::vec3 level = d2.y * e1 - d1.y * e2;  // v does not change along it
    const glm::vec3 want = glm::normalize(level) * (d2.y * d1.x - d1.y * d2.x < 0 ? -1.0f : 1.0f);
    const Point3 t = mesh.FaceTangent(f);
    EXPECT_NEAR(t.x, want.x, 1e-5f);
    EXPECT_NEAR(t.y, want.y, 1e-5f);
    EXPECT_NEAR(t.z, want.z, 1e-5f);
  }
  // A face level in v all over follows its edge from B to C toward the larger u.
  for (float uc : {0.9f, 0.1f}) {
    f.uv0[0][1] = f.uv0[1][1] = f.uv0[2][1] = 0.5f;
    f.uv0[1][0] = 0.5f;
    f.uv0[2][0] = uc;
    const glm::vec3 bc = glm::normalize(glm::vec3(-2, -6, 3)) * (uc > 0.5f ? 1.0f : -1.0f);
    const Point3 t = mesh.FaceTangent(f);
    EXPECT_NEAR(t.x, bc.x, 1e-5f);
    EXPECT_NEAR(t.y, bc.y, 1e-5f);
    EXPECT_NEAR(t.z, bc.z, 1e-5f);
  }
}

}  // namespace
