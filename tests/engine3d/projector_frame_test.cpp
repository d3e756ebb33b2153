// Lamps that project a picture, from our scene files drawn headless through the "3d.api" table with
// lighting off: on the grey wall that takes projections every probe is the wall's grey times twice
// the picture's texel that GLM's projection of the probe into the lamp's view picks (a directional
// lamp's picture spans twice its falloff in its x and y, a spot's spreads at its falloff angle),
// repeating beyond its edges.
#include "mesh_frame.h"

namespace {

using namespace mesh_frame;

// The projected picture's four quadrants, as make_mesh_scenes.py paints them.
const glm::vec3 kQuadrants[4] = {{255, 64, 0}, {0, 255, 128}, {128, 128, 255}, {64, 0, 200}};

TEST_F(MeshFrame, ALampsPictureFallsOnTheWallWhereItsProjectionSays) {
  for (const char* name : {"projector_directional", "projector_spot"}) {
    SCOPED_TRACE(name);
    const std::array<glm::vec3, 4> c = numbers_.quads.at(std::string(name) + "/SlideWall");
    const glm::vec3 lamp = numbers_.lamps.at(name);
    const float falloff = numbers_.projector_falloffs.at(name);
    const bool spot = std::string(name) == "projector_spot";
    // The lamp has the camera's axes: x along world x, y along world z, looking along world +y.
    const glm::mat4 lamp_world(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(lamp, 1));
    const glm::mat4 projection = spot ? glm::perspective(glm::radians(falloff), 1.0f, 0.1f, 1.9f)
                                      : glm::ortho(-falloff, falloff, -falloff, falloff, 0.1f, 1.9f);
    const glm::mat4 to_picture = glm::translate(glm::mat4(1), {0.5f, 0.5f, 0}) * glm::scale(glm::mat4(1), {0.5f, 0.5f, 1}) *
                                 projection * glm::inverse(lamp_world);
    show(std::string(name) + ".ase", false);
    const glm::vec3 grey(0.4f * 255);
    ProbeTally tally;
    int quadrants_seen = 0;
    for (float u = 0.05f; u < 0.96f; u += 0.03f) {
      for (float v = 0.05f; v < 0.96f; v += 0.03f) {
        const glm::vec3 p = c[0] + u * (c[1] - c[0]) + v * (c[3] - c[0]);
        const glm::vec4 q = to_picture * glm::vec4(p, 1);
        // Texel column and row (rows from the picture's top) with the picture repeating.
        const float s = (q.x / q.w - std::floor(q.x / q.w)) * 64, t = (q.y / q.w - std::floor(q.y / q.w)) * 64;
        // Nearest filtering: probes near a quadrant's edge may show either side.
        auto near_edge = [](float x) { return std::fabs(x - 32) < 2 || x < 2 || x > 62; };
        if (near_edge(s) || near_edge(t)) continue;
        const int quadrant = (t >= 32) * 2 + (s >= 32);
        quadrants_seen |= 1 << quadrant;
        const glm::vec3 want = glm::min(2.0f * kQuadrants[quadrant] / 255.0f * grey, glm::vec3(255));
        tally.Check(at(project(numbers_, p)), want, u, v);
      }
    }
    EXPECT_GT(tally.probes, 200);
    EXPECT_EQ(quadrants_seen, 15);
    EXPECT_EQ(tally.wrong, 0) << tally.wrong << " probes off, first " << tally.first;
  }
}

}  // namespace
