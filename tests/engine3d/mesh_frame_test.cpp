// Scene files drawn headless on the OpenGL driver (EGL surfaceless) through the "3d.api" table:
// the meshes of our box scenes (written by make_mesh_scenes.py) seen through the file's camera and
// lit by its lamp, probed against where GLM projects the boxes' corners from the numbers the
// script wrote: the silhouette to within a pixel, the face toward the lamp brighter, the nearer
// box in front whatever the file's order, and the .bas form drawing the very pixels of the text.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/log.h"
#include "mesh_frame.h"

namespace {

using namespace mesh_frame;

TEST_F(MeshFrame, ABoxCoversExactlyTheOutlineOfItsProjectedCorners) {
  show("box.ase", true);
  const BoxNumbers& b = numbers_.boxes.at("box/Box");
  std::vector<glm::vec2> points;
  for (const glm::vec3& c : corners(b)) points.push_back(project(numbers_, c));
  const std::vector<glm::vec2> outline = hull(points);
  int inside = 0, wrong = 0;
  std::string first;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float d = hull_distance(outline, glm::vec2(x + 0.5f, y + 0.5f));
      if (std::fabs(d) <= 1.0f) continue;  // within a pixel of the outline: either
      const bool background = at(x, y) == kRed;
      inside += d < 0;
      if (background != (d > 0)) {
        if (!wrong++) first = std::to_string(x) + "," + std::to_string(y) + (d < 0 ? " inside" : " outside");
      }
    }
  }
  EXPECT_GT(inside, 1000) << "the box is on screen";
  EXPECT_EQ(wrong, 0) << "pixels on the wrong side of the outline, first at " << first;
}

TEST_F(MeshFrame, TheFaceTowardTheLampIsBrighter) {
  show("box.ase", true);
  const BoxNumbers& b = numbers_.boxes.at("box/Box");
  // The two faces toward the camera: their centres, half way to the box's middle height.
  const float t = glm::radians(b.turn_degrees);
  const glm::vec3 ax(std::cos(t), std::sin(t), 0), ay(-std::sin(t), std::cos(t), 0);
  const glm::vec3 left = b.centre - b.half * ax, right = b.centre - b.half * ay;  // normals -x', -y'
  const u32 lit = at(project(numbers_, left)), unlit = at(project(numbers_, right));
  EXPECT_NE(lit, kRed);
  EXPECT_NE(unlit, kRed);
  EXPECT_GT(brightness(lit), brightness(unlit) + 60) << std::hex << lit << " vs " << unlit;
  // The lit face is the node colour (0.2, 0.4, 1.0) under a white lamp: blue strongest.
  EXPECT_GT(lit & 255, (lit >> 16) & 255);
}

TEST_F(MeshFrame, TheNearerBoxHidesTheFartherWhicheverComesLast) {
  show("two_boxes.ase", false);
  const BoxNumbers& near_box = numbers_.boxes.at("two_boxes/Near");
  const BoxNumbers& far_box = numbers_.boxes.at("two_boxes/Far");
  const glm::vec2 n = project(numbers_, near_box.centre);
  const glm::vec2 f = project(numbers_, far_box.centre + glm::vec3(far_box.half * 0.8f, 0, 0));
  EXPECT_EQ(at(n), 0xFF00FF00u) << "the near box (green) in front where both are";
  EXPECT_EQ(at(f), 0xFFFFFF00u) << "the far box (yellow) where only it is";
}

// The near box at half alpha: its faces go through the polygon buffer after the opaque far box and
// blend over it and over the layer below.
TEST_F(MeshFrame, AHalfTransparentBoxBlendsOverWhatIsBehindIt) {
  ASSERT_EQ(slot(5, {200, 0}).r0, 1u);
  const u32 scene = slot(7, {text((data_dir() + "two_boxes.ase").c_str())}).r0;
  ASSERT_NE(scene, 0u);
  ASSERT_EQ(slot(12, {scene}).r0, 1u);
  const u32 near_node = slot(20, {scene, text("Near")}).r0;
  ASSERT_NE(near_node, 0u);
  ASSERT_EQ(slot(61, {near_node}, {0.5f}).r0, 1u);
  frame();
  frame();
  const BoxNumbers& near_box = numbers_.boxes.at("two_boxes/Near");
  const BoxNumbers& far_box = numbers_.boxes.at("two_boxes/Far");
  auto near_enough = [](u32 got, u32 want) {
    for (int shift : {16, 8, 0})
      if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 3) return false;
    return true;
  };
  const u32 over_far = at(project(numbers_, near_box.centre));
  EXPECT_TRUE(near_enough(over_far, 0xFF80FF00u)) << std::hex << over_far << ": half green over yellow";
  const glm::vec3 left_edge = near_box.centre - glm::vec3(near_box.half * 0.8f, 0, 0);
  const u32 over_layer = at(project(numbers_, left_edge));
  EXPECT_TRUE(near_enough(over_layer, 0xFF808000u)) << std::hex << over_layer << ": half green over red";
  EXPECT_EQ(at(project(numbers_, far_box.centre + glm::vec3(far_box.half * 0.8f, 0, 0))), 0xFFFFFF00u);
}

TEST_F(MeshFrame, TheBasFormDrawsTheSamePixelsAsTheText) {
  show("box.ase", true);
  const std::vector<u32> text_picture = picture_;
  slot(1);  // engine shut-down: a fresh world for the other form
  ASSERT_EQ(slot(0).r0, 1u);
  show("box.bas", true);
  ASSERT_EQ(picture_.size(), text_picture.size());
  size_t differing = 0;
  for (size_t i = 0; i < picture_.size(); ++i) differing += picture_[i] != text_picture[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(at(kWidth / 2, kHeight / 2), kRed) << "something was drawn";
}

// Every ASE file the installed assimp-testmodels package holds, found by listing it (so that no
// model is left out): through the table each one is either drawn through its own camera (or the
// default one) and lights, its meshes covering part of the picture, or, outside the format (the
// UTF-16 copies), refused with a message that names the file and the reason, leaving no scene
// behind. The empty file is a scene with nothing in it to draw.
TEST_F(MeshFrame, EveryModelOfTheTestModelsDrawsOrIsRefusedClearly) {
  namespace fs = std::filesystem;
  const fs::path models = "/usr/share/assimp/models";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(models)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (entry.is_regular_file() && ext == ".ase") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 15u) << "assimp-testmodels is installed";
  std::string said;
  const base::LogSink before = base::set_log_sink([&](std::string_view t) { said += t; });
  std::vector<std::string> refused;
  size_t drawn_models = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    said.clear();
    ASSERT_EQ(slot(5, {200, 1}).r0, 1u);
    const i32 scenes = world().scenes.Count();
    const u32 scene = slot(7, {text(file.c_str())}).r0;
    if (scene == 0) {
      refused.push_back(fs::path(file).filename().string());
      EXPECT_NE(said.find(file), std::string::npos) << "the message names the file: " << said;
      EXPECT_NE(said.find("UTF-16"), std::string::npos) << "the message says why: " << said;
      EXPECT_EQ(world().scenes.Count(), scenes) << "no scene is left behind";
      continue;
    }
    ASSERT_EQ(slot(12, {scene}).r0, 1u);
    frame();
    frame();
    size_t drawn = 0;
    for (u32 c : picture_) drawn += (c | 0xFF000000u) != kRed;
    if (fs::file_size(file) == 0) {
      EXPECT_EQ(drawn, 0u);
    } else {
      EXPECT_GT(drawn, 100u);
    }
    EXPECT_EQ(slot(8, {scene}).r0, 1u);
    ++drawn_models;
  }
  base::set_log_sink(before);
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"ThreeCubesGreen_UTF16BE.ASE", "ThreeCubesGreen_UTF16LE.ASE"}));
  EXPECT_EQ(drawn_models, files.size() - refused.size());
}

}  // namespace
