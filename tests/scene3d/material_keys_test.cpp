// Materials and texture maps: the UV transform against the same product built with GLM, the crop
// rectangle, the colours a material gives OpenGL, image-list frames; and the material keys of
// small hand-written scene files: numbering across loads, the environment map, "RGB Multiply"
// pairs, image lists, filters, wrap flags, sub-materials and animated UV offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/transform.hpp>

#include "engine3d/ase_loader.h"
#include "engine3d/material.h"
#include "engine3d/node.h"
#include "engine3d/world.h"
#include "scene3d/ase_recorder.h"

namespace {

using namespace e3d;

TEST(TextureMapUV, TheTransformIsTheProductOfItsSteps) {
  // The angles are radians, as the scene files give them: 0.7853982 is 45 degrees. The first case
  // is the untouched map, so its matrix holds the turn-over of v alone.
  const struct {
    float ou, ov, tu, tv, angle;
  } cases[] = {{0, 0, 1, 1, 0}, {0, 0.9f, 1, 2, -1.2566f}, {0.25f, -0.5f, 2, 2, 0.7853982f}, {1.5f, 0, 0.5f, 3, 3}};
  for (const auto& c : cases) {
    BitmapMap map;
    map.u_offset = c.ou, map.v_offset = c.ov, map.u_tiling = c.tu, map.v_tiling = c.tv, map.angle = c.angle;
    // Read from right to left: take off the offset and bring the picture's centre to the origin,
    // rotate, tile, move the centre back, then turn v into 1 - v. With offset 0.5 and nothing else
    // set, u = 0 gives 0 - 1.0 + 0.5 = -0.5.
    const glm::mat4 expect = glm::translate(glm::vec3(0, 1, 0)) * glm::scale(glm::vec3(1, -1, 1)) *
                             glm::translate(glm::vec3(0.5f, 0.5f, 0)) * glm::scale(glm::vec3(c.tu, c.tv, 1)) *
                             glm::rotate(c.angle, glm::vec3(0, 0, 1)) *
                             glm::translate(glm::vec3(-0.5f - c.ou, -0.5f - c.ov, 0));
    const float* m = map.GetUVMatrix(0);
    // glm stores its matrices column by column, so this comparison also fixes the element order of
    // GetUVMatrix.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], glm::value_ptr(expect)[i], 1e-5f) << "element " << i;
  }
}

TEST(TextureMapUV, PlainMapsTurnVOverAndCropsWrapIntoTheirRectangle) {
  BitmapMap map;
  float u, v;
  map.TransformUV(0.25f, 0.125f, 0, &u, &v);
  EXPECT_FLOAT_EQ(u, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.875f);
  BitmapMap cropped;
  cropped.crop = true;
  cropped.crop_u = 0.5f, cropped.crop_v = 0, cropped.crop_w = 0.5f, cropped.crop_h = 1;
  // u is wrapped before it is fitted into the rectangle: -0.25 becomes 0.75, then 0.5 + 0.75 x 0.5
  // = 0.875. Unwrapped it would land at 0.375, outside the crop.
  cropped.TransformUV(-0.25f, 0.5f, 0, &u, &v);
  EXPECT_FLOAT_EQ(u, 0.875f);
  EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(Materials, ColoursGivenToOpenGL) {
  Material m;
  m.diffuse[0] = 0.5f, m.diffuse[3] = 0.5f;
  m.ambient[1] = 0.25f;
  m.specular[2] = 0.5f;
  m.shine_strength = 0.5f;
  m.self_illumination = 0.5f;
  float d[4], a[4], s[4], e[4];
  m.Colours(d, a, s, e);
  EXPECT_FLOAT_EQ(d[3], 1.0f) << "no transparency: opaque whatever the diffuse alpha";
  EXPECT_FLOAT_EQ(d[0], 0.5f);
  EXPECT_FLOAT_EQ(s[2], 0.25f) << "specular x shine strength";
  EXPECT_FLOAT_EQ(e[0], 0.25f) << "diffuse x self-illumination";
  // The alpha comes from the transparency, 1 - 0.25 = 0.75, and not from diffuse[3], which is
  // still 0.5.
  m.transparency = 0.25f;
  m.Colours(d, a, s, e);
  EXPECT_FLOAT_EQ(d[3], 0.75f);
  EXPECT_FALSE(m.IsOpaque());
  m.maps[map_channel::kDiffuse] = new BitmapMap;
  m.Colours(d, a, s, e);
  EXPECT_FLOAT_EQ(d[0], 1.0f) << "a mapped material is white under its picture";
  EXPECT_FLOAT_EQ(a[1], 1.0f);
  EXPECT_EQ(m.FindSubMaterial(-1), nullptr);
}

TEST(Materials, ImageListsShowTheFrameOfTheTime) {
  IFLMap list;
  EXPECT_EQ(list.FrameAt(1000), -1) << "no frames";
  list.SetFrameCount(4, 160);
  // 1000 / 160 is 6 whole frames, and 6 modulo 4 frames is 2, so the list starts over after its
  // last picture.
  EXPECT_EQ(list.FrameAt(1000), 2);
  EXPECT_EQ(list.FrameAt(-50), 0);
  list.SetFrameCount(4, 0);
  EXPECT_EQ(list.FrameAt(1000), -1) << "frames of no length";
  RGBMultiplyMap rgb;
  auto* extra = new BitmapMap;
  rgb.AddSubMap(new BitmapMap);
  rgb.AddSubMap(new BitmapMap);
  rgb.AddSubMap(extra);
  EXPECT_EQ(rgb.sub_count, 2) << "a third map is refused";
  // The pair did not take the third map, so it still belongs to the test.
  delete extra;
}

// ---- Keys ----

class MaterialKeys : public ::testing::Test {
 protected:
  void SetUp() override { world().Init(); }
  void TearDown() override {
    // A test may load several files, so each root is kept until here and released before the world
    // shuts down.
    for (Node* n : roots_) n->Release();
    world().Shutdown();
  }
  // Loads the text as a scene file; the materials it makes stay in the world's list.
  void load(const std::string& text) {
    asetest::MemoryFiles files(text);
    std::string error;
    Node* root = ase_load_scene(files, "keys.ase", nullptr, &error);
    // ASSERT macros need a function returning void, hence the mesh-less load() hands nothing back.
    // A null root leaves before the push, so TearDown can release each entry unchecked.
    ASSERT_NE(root, nullptr) << error;
    roots_.push_back(root);
  }
  // Returns the first match in list order, or null. The list gathers the materials of successive
  // loads, so a test should give each material it looks up a name of its own.
  Material* named(const char* name) {
    for (i32 i = 0; i < world().materials.Count(); ++i)
      if (auto* m = world().materials.Get<Material>(i); std::string(m->name) == name) return m;
    return nullptr;
  }
  std::vector<Node*> roots_;
};

TEST_F(MaterialKeys, NumbersOfSuccessiveFilesDoNotCollide) {
  // The two unnamed materials matter: three numbers are used up, so the next file's material 0
  // becomes base + 3.
  load("*MATERIAL 0 {\n*MATERIAL_NAME \"a\"\n}\n*MATERIAL 1 {\n}\n*MATERIAL 2 {\n}\n");
  const i32 base = named("a")->id;
  load("*MATERIAL 0 {\n*MATERIAL_NAME \"b\"\n*MATERIAL_SHINE 0.25\n}\n*MATERIAL 1 {\n*MATERIAL_NAME \"c\"\n}\n"
       "*SCENE_ENVMAP {\n*MATERIAL_NAME \"env\"\n*MAP_CLASS \"Bitmap\"\n}\n");
  EXPECT_EQ(named("b")->id, base + 3);
  EXPECT_EQ(named("c")->id, base + 4);
  // The shine is stored as OpenGL's shininess: 0.25 x 128 = 32.
  EXPECT_FLOAT_EQ(named("b")->shine, 32.0f);
  Material* env = named("env");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->id, base + 3 + 100000) << "an environment map's material has no number of its own";
  EXPECT_NE(env->maps[map_channel::kEnvironment], nullptr);
}

TEST_F(MaterialKeys, MapsFindTheirPlaces) {
  // The raw string keeps the backslashes of the paths. In an ordinary literal the \f of
  // "pics\frames.IFL" would be a form feed and the \t of "pics\two.ifl.bmp" a tab.
  load(R"(*MATERIAL 0 {
*MATERIAL_NAME "m"
*MATERIAL_TRANSPARENCY 0.25
*MAP_DIFFUSE {
*MAP_NAME "pair"
*MAP_CLASS "RGB Multiply"
*MAP_GENERIC {
*MAP_NAME "one"
*MAP_CLASS "Bitmap"
*BITMAP "pics\frames.IFL"
*BITMAP_FILTER pyramidal
}
*MAP_GENERIC {
*MAP_NAME "two"
*MAP_CLASS "Bitmap"
*BITMAP "pics\two.ifl.bmp"
*BITMAP_FILTER SAT
*UVW_U_WRAP 0
*UVW_V_WRAP 7
}
}
*MAP_BUMP {
*MAP_CLASS "Bitmap"
*UVW_U_OFFSET 0.5
*MAP_ANIMATION {
*UVW_U_OFFSET_TRACK {
*CONTROL_FLOAT_LINEAR {
*CONTROL_FLOAT_KEY 0 0.0
*CONTROL_FLOAT_KEY 160 1.0
}
}
}
}
*NUMSUBMTLS 1
*SUBMATERIAL 0 {
*MATERIAL_NAME "sub"
}
}
)");
  Material* m = named("m");
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->transparency, 0.25f);
  TextureMap* pair = m->maps[map_channel::kDiffuse];
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->GetType(), TextureMap::kRGBMultiply);
  // The cast relies on the type check just above, which ends the test for another kind of map.
  auto* rgb = static_cast<RGBMultiplyMap*>(pair);
  ASSERT_EQ(rgb->sub_count, 2);
  EXPECT_EQ(rgb->sub[0]->GetType(), TextureMap::kImageList) << ".IFL in capitals";
  EXPECT_EQ(std::string(rgb->sub[0]->name.Data()), "one");
  EXPECT_EQ(rgb->sub[0]->filter, 0) << "\"pyramidal\" is not \"Pyramidal\"";
  EXPECT_EQ(rgb->sub[1]->GetType(), TextureMap::kBitmap) << "a path ending in .ifl.bmp";
  EXPECT_EQ(rgb->sub[1]->filter, 1);
  EXPECT_FALSE(rgb->sub[1]->wrap_u);
  // The file says 7 here: a wrap value other than 0 and 1 still counts as on.
  EXPECT_TRUE(rgb->sub[1]->wrap_v);
  EXPECT_EQ(m->maps[map_channel::kGeneric], nullptr) << "sub-maps of a pair never take a material slot";

  TextureMap* bump = m->maps[map_channel::kBump];
  ASSERT_NE(bump, nullptr);
  ASSERT_TRUE(bump->IsAnimated());
  EXPECT_TRUE(m->animated_maps);
  float u, v;
  // The keys run from 0 at tick 0 to 1 at tick 160, so tick 80 gives 0.5 and u = 0 - 0.5. Adding
  // the static 0.5 would give -1. Using the static offset alone would pass here too, which is why
  // tick 160 is checked as well.
  bump->TransformUV(0, 0, 80, &u, &v);
  EXPECT_FLOAT_EQ(u, -0.5f) << "the animated offset (0.5 at tick 80) replaces the static one";
  bump->TransformUV(0, 0, 160, &u, &v);
  EXPECT_FLOAT_EQ(u, -1.0f);

  ASSERT_EQ(m->sub_materials.size(), 1u);
  EXPECT_EQ(m->FindSubMaterial(0), m->sub_materials[0]);
  EXPECT_EQ(named("sub"), nullptr) << "sub-materials are not in the world's list";
  EXPECT_EQ(m->sub_materials[0]->parent, m);
}

}  // namespace
