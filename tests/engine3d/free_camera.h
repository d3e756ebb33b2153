// The camera of the drawing tests' scene files (make_mesh_scenes.py, make_fx_scenes.py): free, on
// the -y side looking along +y with +z up. Where it shows a world point, by GLM alone.
#pragma once

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace e3d_test {

struct FreeCamera {
  glm::vec3 position{};
  float fov = 0, near_distance = 0, far_distance = 0;  // horizontal field of view in radians

  // Pixels, rows from the top, in a picture of width x height; the vertical field of view follows
  // from the horizontal one.
  glm::vec2 Project(const glm::vec3& p, int width = 640, int height = 480) const {
    const float fov_v = 2.0f * std::atan(std::tan(fov / 2) * float(height) / float(width));
    const glm::mat4 proj = glm::perspective(fov_v, float(width) / float(height), near_distance, far_distance);
    const glm::mat4 view = glm::lookAt(position, position + glm::vec3(0, 1, 0), glm::vec3(0, 0, 1));
    const glm::vec4 clip = proj * view * glm::vec4(p, 1);
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    return {(ndc.x + 1) / 2 * float(width), (1 - ndc.y) / 2 * float(height)};
  }
};

}  // namespace e3d_test
