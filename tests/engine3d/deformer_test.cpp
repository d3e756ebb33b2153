// Mesh deformers and shapes: a skinned bar, a morphed quad and a triangle animated by frame meshes
// played on the world's timeline in both file forms, against a plain Python model of the weighted
// bone matrices, the channel weights and the frame blend (make_deformer_scenes.py) at every tick
// they reach; the skin, bone, shape, property,
// user-data and morpher keys one by one, hostile values included; and the deformers' own rules
// (frames before the first, blending between mesh frames, morphs from the base pose each time).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "engine3d/ase_loader.h"
#include "engine3d/deformer.h"
#include "engine3d/mesh.h"
#include "engine3d/shape.h"
#include "engine3d_test.h"
#include "scene3d/controllers.h"
#include "scene3d/scene_files.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// ZV5_TEST_DATA has to be set before the tests run: the path of each scene and of each model's
// text file is built from it.
std::string data_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/deformer_scenes/"; }

// "t vertex x y z" lines: the model's positions by tick, then vertex.
std::map<i32, std::vector<Point3>> read_expected(const std::string& name) {
  // Reading stops at the first line that does not parse, and a missing file gives an empty map,
  // which the caller has to check. Each row grows to the highest vertex number seen, so the
  // vertices of a tick may come in any order; a number left out would stay a default point.
  std::map<i32, std::vector<Point3>> out;
  std::ifstream in(data_dir() + name + ".txt");
  i32 t, v;
  Point3 p;
  while (in >> t >> v >> p.x >> p.y >> p.z) {
    auto& row = out[t];
    if (row.size() <= size_t(v)) row.resize(size_t(v) + 1);
    row[size_t(v)] = p;
  }
  return out;
}

bool near(const Point3& a, const Point3& b) {
  // The tolerance is relative to the model's value but never tighter than 0.001: a model value of
  // 200 allows 0.2, one of 0.01 still allows 0.001. A NaN on either side fails, since its
  // comparison is false.
  auto close = [](float x, float y) { return std::fabs(x - y) <= 1e-3f * std::max(1.0f, std::fabs(y)); };
  return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

std::string str(const Point3& p) {
  std::ostringstream s;
  s << "(" << p.x << ", " << p.y << ", " << p.z << ")";
  return s.str();
}

class DeformerScenes : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // LoadScene needs the reader in place, and it is set after the base class's SetUp so that the
    // world exists by then.
    world().reader = ase_scene_reader;
  }
};

// Plays the scene forward a quarter frame at a time and compares the node's mesh at each tick the
// node reaches with the model's: every tick from 0 to the model's last is a fair sample.
TEST_F(DeformerScenes, SkinnedAndMorphedMeshesFollowThePythonModelOnTheTimeline) {
  // One scene for each kind of deformer, with the node whose mesh it moves. The scene's name also
  // picks the model's text file and, with the ending added, both file forms.
  const struct {
    const char* scene;
    const char* node;
  } cases[] = {{"skin", "Skin"}, {"morph", "Morph"}, {"frames", "Wave"}};
  for (const auto& c : cases) {
    const auto expected = read_expected(c.scene);
    ASSERT_FALSE(expected.empty()) << c.scene;
    for (const char* form : {".ase", ".bas"}) {
      SCOPED_TRACE(std::string(c.scene) + form);
      Scene3D* s = world().LoadScene((data_dir() + c.scene + form).c_str(), -1);
      ASSERT_NE(s, nullptr);
      s->Rewind();
      s->Play();
      Node* n = s->root->FindByName(c.node);
      ASSERT_NE(n, nullptr);
      ASSERT_NE(n->mesh, nullptr);
      int compared = 0;
      for (int f = 0; f < 20; ++f) {
        // A frame is 160 ticks and this step a quarter of one, so the node's time moves on by 40
        // ticks per call.
        frame(1.0f / 120.0f);
        const i32 t = n->NodeTime();
        const auto row = expected.find(t);
        // The first tick without a row in the model ends the comparison. A wrong node time would
        // end it early too and pass unnoticed, which is why the compared ticks are counted and
        // checked after the loop.
        if (row == expected.end()) break;
        ASSERT_EQ(n->mesh->VertexCount(), i32(row->second.size()));
        for (size_t v = 0; v < row->second.size(); ++v)
          EXPECT_TRUE(near(n->mesh->vertices[v], row->second[v]))
              << "tick " << t << " vertex " << v << ": " << str(n->mesh->vertices[v]) << ", model " << str(row->second[v]);
        ++compared;
      }
      // Twelve steps of 40 ticks span 480 ticks, or three frames.
      EXPECT_GE(compared, 12) << "ticks compared: the play reached past every frame of the model";
      // The scene goes before the other file form is loaded, so both forms are played from a fresh
      // load.
      EXPECT_GE(world().UnloadScene(s->id), 0);
    }
  }
}

TEST_F(DeformerScenes, TheSkinKeysBuildTheBonesFramesAndBaseTransformOfTheFile) {
  Scene3D* s = world().LoadScene((data_dir() + "skin.ase").c_str(), -1);
  ASSERT_NE(s, nullptr);
  Mesh* m = s->root->FindByName("Skin")->mesh;
  auto* skin = dynamic_cast<SkinDeformer*>(m->deformer.get());
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->BoneNames(), (std::vector<std::string>{"Bone01", "Bone02"})) << "the skipped skin data adds no bone";
  EXPECT_EQ(skin->FrameCount(), 3u);
  // These times are in frames, not in ticks: tick 160 reads as 1 and tick 480 as 3.
  EXPECT_EQ(skin->GetFirstFrameTime(), 1);
  EXPECT_EQ(skin->GetLastFrameTime(), 3);
  EXPECT_EQ(m->skin_weights.size(), 12u);
  const Matrix4& base = skin->GetBaseMatrix();
  // Elements 0 to 3 are the image of the x axis and 4 to 7 that of the y axis. With 1 in element 1
  // and -1 in element 4, x goes to y and y to -x, a quarter turn about z.
  EXPECT_NEAR(base[1], 1.0f, 1e-6f);
  EXPECT_NEAR(base[4], -1.0f, 1e-6f);
  // The position sits in elements 12 to 14 and is compared exactly, as the file's whole numbers
  // reach it without arithmetic that rounds; the turn above gets a tolerance.
  EXPECT_EQ((std::array<float, 4>{base[12], base[13], base[14], base[15]}), (std::array<float, 4>{1, 2, 3, 1}));
}

// ---- Keys one by one ----------------------------------------------------------------------------------

struct Memory final : scene3d::SceneFileOpener {
  // Every open succeeds with this text, whatever name is asked for, so a test can write its scene
  // as a string and needs no file on disk.
  std::string text;
  bool open(std::string_view, std::vector<u8>* content, std::string*) override {
    content->assign(text.begin(), text.end());
    return true;
  }
};

class DeformerKeys : public WorldTest {
 protected:
  // The fixture owns the tree of the last load and gives it up before the base class takes the
  // world down.
  void TearDown() override {
    if (root_) root_->Release();
    WorldTest::TearDown();
  }
  // Each load releases the tree of the one before, so nodes and meshes taken from an earlier load
  // in the same test must not be used after it. The result may be null and is also kept in root_
  // for TearDown.
  Node* load(const std::string& text) {
    Memory files;
    files.text = text;
    if (root_) root_->Release();
    root_ = ase_load_scene(files, "keys.ase", nullptr, nullptr);
    return root_;
  }
  // Object "Obj" with a three-vertex mesh (vertex i at (i, 2i, 3i)) and `body` after it.
  Mesh* load_mesh(const std::string& body) {
    // The body is placed inside the still open "*MESH" block, whose brace and the object's are
    // closed after it. A body that belongs beside the mesh therefore starts with a closing brace
    // and ends with an opening one to keep the count even. The mesh has six vertices, and vertex 5
    // lies at (1, 2, 3) like vertex 1.
    Node* root = load("*GEOMOBJECT {\n*NODE_NAME \"Obj\"\n*MESH {\n*MESH_NUMVERTEX 6\n*MESH_VERTEX_LIST {\n"
                      "*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 2 3\n*MESH_VERTEX 2 2 4 6\n*MESH_VERTEX 3 3 6 9\n"
                      "*MESH_VERTEX 4 4 8 12\n*MESH_VERTEX 5 1 2 3\n}\n" + body + "\n}\n}\n");
    Node* obj = root ? root->FindByName("Obj") : nullptr;
    // A failed load, a missing object and an object without a mesh all come back as null, so
    // callers assert on the result before using it.
    return obj ? obj->mesh : nullptr;
  }
  Node* root_ = nullptr;
};

TEST_F(DeformerKeys, BonesAreNumberedByFirstAppearanceAndFramesStoreTheirMatrices) {
  // Four of the five weights name a vertex from 0 to 5 and are kept; the one for vertex 99 is not.
  // In the animation block the matrix of Bone01 comes before any time value, while that of Bone02
  // follows tick 320.
  Mesh* m = load_mesh("*MESH_WEIGHT_LIST {\n*MESH_WEIGHT 0 \"Bone01\" 1 0 0 0.5\n*MESH_WEIGHT 0 \"Bone02\" 2 0 0 0.5\n"
                      "*MESH_WEIGHT 1 \"Bone01\" 3 0 0 1\n*MESH_WEIGHT_NOOFFSET 5 \"Bone01\" 0.5\n"
                      "*MESH_WEIGHT_NOOFFSET 99 \"Bone03\" 1\n}\n"
                      "*MESH_BONE_ANIMATION {\n*MESH_BONE \"Bone01\" 1 0 0 0 1 0 0 0 1 7 7 7\n"
                      "*TIMEVALUE 320\n*MESH_BONE_LIST {\n*MESH_BONE \"Bone02\" 1 0 0 0 1 0 0 0 1 10 20 30\n}\n}\n");
  ASSERT_NE(m, nullptr);
  auto* skin = dynamic_cast<SkinDeformer*>(m->deformer.get());
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(m->skin_weights.size(), 4u) << "the weight of a vertex the mesh lacks is dropped";
  EXPECT_EQ(m->skin_weights[0].bone, 0);
  EXPECT_EQ(m->skin_weights[1].bone, 1);
  EXPECT_EQ(m->skin_weights[2].bone, 0);
  const SkinWeight& no_offset = m->skin_weights[3];
  // Without an offset in the file, the weight takes the vertex's own position as its offset:
  // vertex 5 gives (1, 2, 3).
  EXPECT_EQ((std::array<float, 6>{float(no_offset.vertex), float(no_offset.bone), no_offset.offset.x, no_offset.offset.y,
                                  no_offset.offset.z, no_offset.weight}),
            (std::array<float, 6>{5, 0, 1, 2, 3, 0.5f}));
  EXPECT_EQ(skin->BoneNames().size(), 2u) << "a dropped weight names no bone";
  ASSERT_EQ(skin->FrameCount(), 1u) << "a bone before any frame is dropped";
  const SkinFrame* f = skin->CurrentFrame();
  EXPECT_EQ(f->time, 320);
  ASSERT_EQ(f->bones.size(), 1u);
  // Frames refer to bones by number, and Bone02 got number 1 from the weight list. The matrix of
  // Bone01 came before the frame opened, so this is the frame's only entry.
  EXPECT_EQ(f->bones[0].first, 1);
  Matrix4 want;
  Mat4SetIdentity(want.data());
  // The key's twelve numbers are three rows for the axes and then the position, which lands in
  // elements 12 to 14.
  want[12] = 10, want[13] = 20, want[14] = 30;
  EXPECT_EQ(f->bones[0].second, want) << "a pure translation";
}

TEST_F(DeformerKeys, ASecondMeshStartsWithoutTheFirstOnesSkin) {
  Node* root = load("*GEOMOBJECT {\n*NODE_NAME \"A\"\n*MESH {\n*MESH_NUMVERTEX 1\n}\n*MESH_WEIGHT_LIST {\n}\n}\n"
                    "*GEOMOBJECT {\n*NODE_NAME \"B\"\n*MESH {\n*MESH_NUMVERTEX 1\n}\n"
                    "*MESH_WEIGHT 0 \"Bone01\" 1 2 3 1\n*MESH_BONE_LIST {\n}\n}\n");
  ASSERT_NE(root, nullptr);
  // The weight list alone gives A a deformer, even though it is empty. B has a weight and a bone
  // list but no weight list to open a skin, so its keys must find no target; if the reader still
  // held A's skin, they would end up there.
  EXPECT_NE(root->FindByName("A")->mesh->deformer, nullptr);
  Mesh* b = root->FindByName("B")->mesh;
  EXPECT_EQ(b->deformer, nullptr);
  EXPECT_TRUE(b->skin_weights.empty());
}

TEST_F(DeformerKeys, MeshAnimationFramesStartAtEachTimeValue) {
  // Time values straight in the block: a frame each, the object keeps its mesh.
  Node* root = load("*GEOMOBJECT {\n*NODE_NAME \"Direct\"\n*MESH {\n*MESH_NUMVERTEX 1\n}\n*MESH_ANIMATION {\n"
                    "*TIMEVALUE 0\n*MESH_VERTEX 0 1 1 1\n*TIMEVALUE 160\n*MESH_TOPOLOGY 1\n*MESH_VERTEX 1 2 2 2\n}\n"
                    "*MESH_VERTEX 0 5 5 5\n}\n"
                    // A frame per inner "*MESH": the frames start at their time values, the object keeps its mesh.
                    "*GEOMOBJECT {\n*NODE_NAME \"Inner\"\n*MESH {\n*MESH_NUMVERTEX 1\n}\n*MESH_ANIMATION {\n"
                    "*MESH {\n*TIMEVALUE 0\n*MESH_VERTEX 0 1 1 1\n}\n*MESH {\n*TIMEVALUE 160\n*MESH_VERTEX 0 2 2 2\n}\n}\n}\n"
                    // No block after the key: no animation is open.
                    "*GEOMOBJECT {\n*NODE_NAME \"Bare\"\n*MESH {\n}\n*MESH_ANIMATION *TIMEVALUE 5\n}\n");
  ASSERT_NE(root, nullptr);
  Mesh* direct = root->FindByName("Direct")->mesh;
  auto* anim = dynamic_cast<MeshAnimDeformer*>(direct->deformer.get());
  ASSERT_NE(anim, nullptr);
  // The two time values open one frame each, and the vertex lines after a time value go to its
  // frame.
  ASSERT_EQ(anim->frames.size(), 2u);
  EXPECT_EQ(anim->times, (std::vector<i32>{0, 160}));
  EXPECT_EQ(anim->frames[0]->vertices, (std::vector<Point3>{{1, 1, 1}}));
  // A frame needs no vertex count of its own: a line for vertex 1 makes the list two long, though
  // vertex 0 was never given.
  EXPECT_EQ(anim->frames[1]->VertexCount(), 2);
  EXPECT_EQ(anim->frames[1]->topology, 1);
  EXPECT_EQ(direct->vertices[0], (Point3{5, 5, 5})) << "after the block the base mesh is current again";

  Mesh* inner = root->FindByName("Inner")->mesh;
  // The inner "*MESH" blocks belong to the animation. If one replaced the object's mesh, the
  // deformer looked up below would be lost with the old mesh.
  EXPECT_EQ(inner->VertexCount(), 1);
  auto* inner_anim = dynamic_cast<MeshAnimDeformer*>(inner->deformer.get());
  ASSERT_NE(inner_anim, nullptr);
  ASSERT_EQ(inner_anim->frames.size(), 2u);
  EXPECT_EQ(inner_anim->frames[1]->vertices, (std::vector<Point3>{{2, 2, 2}}));
  Mesh* bare = root->FindByName("Bare")->mesh;
  auto* bare_anim = dynamic_cast<MeshAnimDeformer*>(bare->deformer.get());
  ASSERT_NE(bare_anim, nullptr);
  // The key by itself already attaches a deformer, but with no block open the time value 5 adds no
  // frame to it.
  EXPECT_TRUE(bare_anim->frames.empty());
}

TEST_F(DeformerKeys, ShapeKeysFillTheCurrentShapeOnly) {
  Node* root = load("*SHAPEOBJECT {\n*NODE_NAME \"Path\"\n*SHAPE_LINECOUNT 1\n*SHAPE_LINE 0 {\n*SHAPE_CLOSED\n"
                    "*SHAPE_VERTEXCOUNT 3\n*SHAPE_VERTEX_KNOT 0 9 9 9\n"
                    "*SHAPE_VERTEXCOUNT 4\n*SHAPE_VERTEX_KNOT 2 1.0 2.0 3.0\n*SHAPE_VERTEX_INTERP 3 4 5 6\n"
                    "*SHAPE_VERTEX_KNOT 4 7 7 7\n*SHAPE_VERTEX_KNOT -1 7 7 7\n}\n}\n"
                    "*GEOMOBJECT {\n*NODE_NAME \"NotAShape\"\n*SHAPE_VERTEXCOUNT 2\n*SHAPE_CLOSED\n}\n"
                    "*SHAPEOBJECT {\n*NODE_NAME \"Hostile\"\n*SHAPE_VERTEXCOUNT 2000000000\n}\n");
  ASSERT_NE(root, nullptr);
  auto* shape = dynamic_cast<Shape*>(root->FindByName("Path"));
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->IsA("Shape"));
  EXPECT_EQ(shape->line_count, 1);
  EXPECT_TRUE(shape->closed);
  // Indexes 4 and -1 lie outside the four vertices and are dropped without making the list longer.
  ASSERT_EQ(shape->VertexCount(), 4) << "the second count replaced the first";
  EXPECT_EQ(shape->vertices[0], (Point3{0, 0, 0})) << "earlier vertices are gone";
  EXPECT_EQ(shape->vertices[2], (Point3{1, 2, 3}));
  EXPECT_EQ(shape->kinds[2], Shape::kKnot);
  EXPECT_EQ(shape->vertices[3], (Point3{4, 5, 6}));
  EXPECT_EQ(shape->kinds[3], Shape::kInterpolated);
  // Shape keys under another kind of object neither turn it into a shape nor reach the shape read
  // before it, whose four vertices and closed flag are checked above.
  EXPECT_EQ(dynamic_cast<Shape*>(root->FindByName("NotAShape")), nullptr);
  auto* hostile = dynamic_cast<Shape*>(root->FindByName("Hostile"));
  ASSERT_NE(hostile, nullptr);
  EXPECT_EQ(hostile->VertexCount(), 0) << "a count the file cannot fill allocates nothing";
}

// A shape's vertices, given in world space as a mesh's are, go into the shape's own space when its
// block closes, whatever the scene's coordinate convention: a shape moved by (100, 0, 0) starts
// its path at its own origin, which its matrix takes back to (100, 0, 0).
TEST_F(DeformerKeys, ShapeVerticesGoIntoTheShapesOwnSpace) {
  const struct {
    const char* name;
    const char* scene;
  } cases[] = {{"world coordinates", ""}, {"local coordinates", "*SCENE {\n*SCENE_LOCAL_COORDS 1\n}\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The matrix puts the shape's x axis along the world's y, its y axis along the world's -x and
    // its origin at (100, 0, 0). A turn is included so that merely subtracting the position would
    // not pass.
    Node* root = load(std::string(c.scene) +
                      "*SHAPEOBJECT {\n*NODE_NAME \"Path\"\n*NODE_TM {\n*NODE_NAME \"Path\"\n"
                      "*TM_ROW0 0 1 0\n*TM_ROW1 -1 0 0\n*TM_ROW2 0 0 1\n*TM_ROW3 100 0 0\n}\n"
                      "*SHAPE_LINECOUNT 1\n*SHAPE_LINE 0 {\n*SHAPE_VERTEXCOUNT 2\n"
                      "*SHAPE_VERTEX_KNOT 0 100 0 0\n*SHAPE_VERTEX_INTERP 1 100 20 5\n}\n}\n");
    ASSERT_NE(root, nullptr);
    auto* shape = dynamic_cast<Shape*>(root->FindByName("Path"));
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->VertexCount(), 2);
    // The shape's x axis is the world's y: world (100, 20, 5) is (20, 0, 5) in its space.
    const Point3 want[] = {{0, 0, 0}, {20, 0, 5}};
    // For vertex 1, (100, 20, 5) less the origin is (0, 20, 5). Its products with the three axis
    // rows (0, 1, 0), (-1, 0, 0) and (0, 0, 1) are 20, 0 and 5.
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(shape->vertices[size_t(i)].x, want[i].x, 1e-4f) << "vertex " << i;
      EXPECT_NEAR(shape->vertices[size_t(i)].y, want[i].y, 1e-4f) << "vertex " << i;
      EXPECT_NEAR(shape->vertices[size_t(i)].z, want[i].z, 1e-4f) << "vertex " << i;
    }
    EXPECT_EQ(shape->kinds[1], Shape::kInterpolated) << "the kinds stay";
  }
}

TEST_F(DeformerKeys, BoneObjectsPropertiesAndUserData) {
  Node* root = load("*GROUP \"G\" {\n*HELPEROBJECT {\n*NODE_NAME \"G\"\n}\n"
                    "*BONEOBJECT {\n*NODE_NAME \"Bone01\"\n*PROP_CASTSHADOW 1\n*PROP_CASTSHADOW 0\n*PROP_RECVSHADOW 0\n"
                    "*USERDATA norender\n*USERDATA \"shiny\" thing\n}\n}\n");
  ASSERT_NE(root, nullptr);
  Node* bone = root->FindByName("Bone01");
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->Parent(), root->FindByName("G")) << "a bone in a group hangs under the group";
  // The flag was set by the 1 just before, so this shows that a later 0 does not take it back.
  EXPECT_TRUE(bone->flags & node_flag::kCastsShadows) << "0 leaves the flag as it was";
  EXPECT_FALSE(bone->flags & node_flag::kReceivesShadows);
  EXPECT_TRUE(bone->flags & node_flag::kNoRender);
  // There are two user-data lines but one property: norender shows up as a node flag instead.
  ASSERT_EQ(bone->UserPropertyCount(), 1);
}

TEST_F(DeformerKeys, MorpherChannelsTakeTheirWeightsPointsAndTracks) {
  // The leading brace closes the mesh block, so that the morpher keys stand beside the mesh, and
  // the last one opens an empty block for the brace load_mesh adds. Channel 1 has room for three
  // points, so the line for point 3 is one too far, and channel 2 does not exist.
  Mesh* m = load_mesh("}\n*MORPHER_INFO {\n*MORPHER_CHANNEL_COUNT 2\n*MORPHER_CHANNEL 1\n*MORPHER_CHANNEL_NAME \"Smile\"\n"
                      "*MORPHER_CHANNEL_WEIGHT 0.5\n*MORPHER_CHANNEL_POINT_COUNT 3\n*MORPHER_CHANNEL_POINT 2 17 1.0 2.0 3.0\n"
                      "*MORPHER_CHANNEL_POINT 3 1 9 9 9\n*MORPHER_CHANNEL 0\n*MORPHER_CHANNEL_WEIGHT_TRACK {\n"
                      "*CONTROL_FLOAT_LINEAR {\n*CONTROL_FLOAT_KEY 0 0.25\n*CONTROL_FLOAT_KEY 160 0.75\n}\n}\n"
                      "*MORPHER_CHANNEL 2\n*MORPHER_CHANNEL_WEIGHT 9\n}\n{");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->morphs.size(), 1u);
  auto* morpher = dynamic_cast<MorphDeformer*>(m->morphs[0].get());
  ASSERT_NE(morpher, nullptr);
  ASSERT_EQ(morpher->channels.size(), 2u);
  const MorphChannel& c0 = morpher->channels[0];
  const MorphChannel& c1 = morpher->channels[1];
  // Channel 0 was the last valid choice when the weight 9 for channel 2 was read. Its weight of 0
  // shows that a bad channel number does not leave the earlier channel open to the keys that
  // follow.
  EXPECT_EQ(c0.weight, 0.0f) << "channel 0 keeps weight 0";
  EXPECT_EQ(c1.weight, 0.5f);
  EXPECT_EQ(c1.name, "Smile");
  // The count alone sizes the lists: only point 2 was given, and points 0 and 1 are there as well.
  ASSERT_EQ(c1.offsets.size(), 3u);
  EXPECT_EQ(c1.vertex_indices[2], 17);
  EXPECT_EQ(c1.offsets[2], (Point3{1, 2, 3}));
  ASSERT_NE(c0.weight_track, nullptr);
  float w = 0;
  c0.weight_track->Evaluate(&w, 80);
  // Tick 80 lies midway between the keys at 0 and 160, and midway from 0.25 to 0.75 is 0.5.
  EXPECT_FLOAT_EQ(w, 0.5f) << "a two-key track half way";
}

// A new channel count while a channel's track is the place the next track goes: that track and its
// key lines find no freed channel.
TEST_F(DeformerKeys, MorpherKeysWithoutTheirTargetChangeNothing) {
  Node* root = load("*GEOMOBJECT {\n*NODE_NAME \"NoMesh\"\n*MORPHER_INFO {\n*MORPHER_CHANNEL_COUNT 2\n}\n}\n"
                    "*GEOMOBJECT {\n*NODE_NAME \"Obj\"\n*MESH {\n*MESH_NUMVERTEX 1\n}\n*MORPHER_CHANNEL_COUNT 4\n"
                    "*MORPHER_INFO {\n*MORPHER_CHANNEL_COUNT 1\n*MORPHER_CHANNEL_WEIGHT_TRACK {\n"
                    "*MORPHER_CHANNEL_COUNT 3\n*CONTROL_FLOAT_LINEAR {\n*CONTROL_FLOAT_KEY 0 1\n}\n}\n"
                    "*MORPHER_CHANNEL_COUNT -5\n*MORPHER_CHANNEL_COUNT 999999999\n*MORPHER_CHANNEL 0\n"
                    "*MORPHER_CHANNEL_POINT_COUNT 999999999\n*MORPHER_CHANNEL_POINT 0 0 1 1 1\n}\n}\n");
  ASSERT_NE(root, nullptr);
  // Morpher keys do not create a mesh for an object that has none.
  EXPECT_EQ(root->FindByName("NoMesh")->mesh, nullptr);
  Mesh* m = root->FindByName("Obj")->mesh;
  ASSERT_EQ(m->morphs.size(), 1u);
  auto* morpher = dynamic_cast<MorphDeformer*>(m->morphs[0].get());
  // The 3 is the count given while the track's block was open. The 4 came before "*MORPHER_INFO"
  // had made a morpher, and -5 and 999999999 leave the channels as they are.
  ASSERT_EQ(morpher->channels.size(), 3u) << "hostile counts are dropped";
  for (const MorphChannel& c : morpher->channels) {
    // The track was to go to the single channel of the first count. Once the count of 3 has
    // replaced the channels that place is gone, and the track must not land on one of the new ones
    // either.
    EXPECT_EQ(c.weight_track, nullptr);
    // The huge point count is refused, so point 0 of channel 0 has no slot to go into.
    EXPECT_TRUE(c.offsets.empty());
  }
}

// ---- The deformers' own rules --------------------------------------------------------------------------

class Deformers : public WorldTest {};

// The layout is the one the file's matrices are read into, with the position in elements 12 to 14
// and the axes left as they are.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  Mat4SetIdentity(m.data());
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

TEST_F(Deformers, AVertexHalfOnBonesAtPlusAndMinusTenEndsBetweenThem) {
  Mesh* m = new Mesh;
  m->vertices = {{5, 5, 5}, {1, 1, 1}, {0, 0, 0}};
  auto skin = std::make_shared<SkinDeformer>();
  EXPECT_EQ(skin->GetFirstFrameTime(), 0) << "no frames";
  skin->Apply(*m, 0);
  EXPECT_EQ(m->vertices[0], (Point3{5, 5, 5})) << "a skin without frames moves nothing";
  // FindBone gives a name its number on first use, so "Right" becomes 0 and "Left" 1. The
  // SetBoneMatrix calls below rely on that order.
  m->AddSkinWeight(0, skin->FindBone("Right"), {0, 0, 0}, 0.5f);
  m->AddSkinWeight(0, skin->FindBone("Left"), {0, 0, 0}, 0.5f);
  m->AddSkinWeight(2, skin->FindBone("Left"), {3, 0, 0}, 1.0f);
  m->AddSkinWeight(5, skin->FindBone("Right"), {0, 0, 0}, 1.0f);  // a vertex the mesh lacks
  // SetBoneMatrix writes to the frame added last, so each frame's matrices have to be set before
  // the next AddFrame.
  skin->AddFrame(0);
  skin->SetBoneMatrix(0, translation(10, 0, 0));
  skin->SetBoneMatrix(1, translation(-10, 0, 0));
  skin->AddFrame(320);
  skin->SetBoneMatrix(0, translation(10, 4, 0));
  skin->Apply(*m, 100);
  // Half of (10, 0, 0) plus half of (-10, 0, 0). The old position (5, 5, 5) has no part in it: a
  // weighted vertex is built anew from its offsets. Tick 100 uses the frame at 0 as it stands,
  // without blending toward the one at 320.
  EXPECT_EQ(m->vertices[0], (Point3{0, 0, 0}));
  EXPECT_EQ(m->vertices[1], (Point3{1, 1, 1})) << "a vertex without weights stays";
  // The offset (3, 0, 0) moved by the left bone's -10 in x gives -7.
  EXPECT_EQ(m->vertices[2], (Point3{-7, 0, 0}));
  EXPECT_TRUE(m->flags & mesh_flag::kPositionsChanged);
  skin->Apply(*m, 400);
  EXPECT_EQ(m->vertices[2], (Point3{3, 0, 0})) << "the second frame gives the left bone no matrix: it stays at rest";
  // Half of (10, 4, 0) from the right bone plus half of (0, 0, 0) from the left one, which rests
  // at the origin.
  EXPECT_EQ(m->vertices[0], (Point3{5, 2, 0}));
  skin->Apply(*m, -50);
  EXPECT_EQ(m->vertices[0], (Point3{5, 2, 0})) << "before the first frame the frame chosen before stays";
}

TEST_F(Deformers, MeshFramesBlendPositionsAndTakeTheLaterFramesNormals) {
  Mesh* m = new Mesh;
  m->vertices = {{0, 0, 0}, {0, 0, 0}};
  // Normals are taken over face by face, so the mesh needs a face to match the one in each frame.
  m->faces.resize(1);
  Mesh* a = new Mesh;
  a->vertices = {{0, 0, 0}, {10, 0, 0}};
  a->faces.resize(1);
  a->faces[0].normal.Set(1, 0, 0);
  Mesh* b = new Mesh;
  b->vertices = {{0, 20, 0}, {10, 0, 40}};
  b->faces.resize(1);
  b->faces[0].normal.Set(0, 0, 1);
  b->faces[0].corner_normal[1].Set(0, 1, 0);
  Mesh* empty = new Mesh;  // a frame with no positions of its own
  auto anim = std::make_shared<MeshAnimDeformer>();
  // AddFrame returns the number of frames so far.
  EXPECT_EQ(anim->AddFrame(0, a), 1);
  EXPECT_EQ(anim->AddFrame(160, b), 2);
  EXPECT_EQ(anim->AddFrame(320, empty), 3);
  m->deformer = anim;
  anim->Apply(*m, 80);
  // Tick 80 is half way from 0 to 160, so y is half of 20; vertex 1 likewise gets half of 40 in z.
  EXPECT_EQ(m->vertices[0], (Point3{0, 10, 0}));
  EXPECT_EQ(m->vertices[1], (Point3{10, 0, 20}));
  // The earlier frame's normal (1, 0, 0) leaves no trace: normals switch to the later frame at
  // once and are not blended.
  EXPECT_EQ(m->faces[0].normal, (Point3{0, 0, 1}));
  EXPECT_EQ(m->faces[0].corner_normal[1], (Point3{0, 1, 0}));
  // Comparing the whole mask also shows that no other change is reported.
  EXPECT_EQ(m->flags & mesh_flag::kChangedMask, mesh_flag::kPositionsChanged | mesh_flag::kNormalsChanged);
  // Tick 160 is exactly on the second frame, 240 lies between it and the empty one, and 1000 is
  // past the end. Blending toward the empty frame would read positions it does not have.
  for (i32 t : {160, 240, 1000}) {
    anim->Apply(*m, t);
    EXPECT_EQ(m->vertices[1], (Point3{10, 0, 40})) << "from tick " << t << " the last frame with positions";
  }
}

// Two morphers of one channel each act on vertex 1. The first adds 0.5 x (4, 2, 0) = (2, 1, 0) and
// the second 1 x (0, 2, 0), so the base (2, 2, 2) becomes (4, 5, 2).
TEST_F(Deformers, MorphsAddUpFromTheBasePoseEveryTime) {
  Mesh* m = new Mesh;
  m->vertices = {{1, 1, 1}, {2, 2, 2}};
  for (float w : {0.5f, 1.0f}) {
    auto morph = std::make_unique<MorphDeformer>();
    morph->SetChannelCount(1);
    MorphChannel& c = morph->channels[0];
    c.weight = w;
    c.SetPointCount(2);
    c.vertex_indices = {1, 7};  // 7: no such vertex
    c.offsets = {{w == 1.0f ? 0.0f : 4.0f, 2, 0}, {9, 9, 9}};
    m->morphs.push_back(std::move(morph));
  }
  for (int pass = 0; pass < 3; ++pass) {
    // The call goes through the mesh, which starts again from the base pose. If the offsets were
    // added to the last result instead, the second pass would give (6, 8, 2).
    m->ApplyTime(pass * 160);
    EXPECT_EQ(m->vertices[1], (Point3{4, 5, 2})) << "pass " << pass;
    EXPECT_EQ(m->vertices[0], (Point3{1, 1, 1}));
  }
}

// The neighbour rule searched face by face as it reads: each edge takes the first edge, in face
// order and of another face, that runs from its end to its start (positions compared exactly).
std::vector<std::array<i32, 6>> neighbours_by_search(const Mesh& m) {
  // Entries 0 to 2 of a row are the faces found across the three edges and entries 3 to 5 the
  // matching edge numbers in those faces; -1 means none.
  std::vector<std::array<i32, 6>> out(m.faces.size(), {-1, -1, -1, -1, -1, -1});
  // The corner number wraps, so edge 2 runs from corner 2 back to corner 0. A corner past the
  // vertex list yields null, and an edge with such an end joins nothing.
  auto at = [&](const Face& f, int c) { return m.Vertex(f.vertex_index[c % 3]); };
  for (size_t i = 0; i < m.faces.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      // The names are those of the edge looked for: it starts where edge j ends and ends where
      // edge j starts, as two faces wound the same way run along a shared edge in opposite
      // directions.
      const Point3 *start = at(m.faces[i], j + 1), *end = at(m.faces[i], j);
      for (size_t k = 0; start && end && k < m.faces.size() && out[i][size_t(j)] == -1; ++k)
        for (int e = 0; k != i && e < 3; ++e) {
          const Point3 *a = at(m.faces[k], e), *b = at(m.faces[k], e + 1);
          if (a && b && *a == *start && *b == *end) {
            out[i][size_t(j)] = i32(k), out[i][size_t(j) + 3] = e;
            // This leaves only the loop over the edges of face k; the loop over the faces then
            // stops because the entry is no longer -1.
            break;
          }
        }
    }
  return out;
}

// Meshes where the order of the search decides: edges shared by three or more faces, faces that
// repeat a corner, -0 beside +0, NaN corners, corners past the vertex list, copies of vertices.
TEST_F(Deformers, AdjacencyTakesTheFirstMatchingEdgeInFaceOrder) {
  auto soup = [](int positions, int count, bool odd_values) {
    return [=](Mesh& m) {
      // The seed depends only on the sizes, so a case has the same faces on every run and a
      // failure can be repeated.
      std::mt19937 random(u32(positions * 7919 + count));
      for (int v = 0; v < positions; ++v)
        m.vertices.push_back({float(v % 3), float(v / 3 % 3), float(v / 9)});
      if (odd_values) {
        m.vertices.push_back({-0.0f, 0.0f, -0.0f});  // the same point as vertex 0
        m.vertices.push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0});
      }
      // With 27 positions and the two odd ones there are 29 vertices, so the random indexes run to
      // 30, and 29 and 30 name none.
      const int indices = int(m.vertices.size()) + (odd_values ? 2 : 0);  // the last two: no vertex
      for (int f = 0; f < count; ++f) {
        Face face;
        // Corners are drawn independently, so a face may repeat one. With 6 points there are 36
        // ordered pairs, and 400 faces put about 33 edges on each, which leaves the choice to the
        // search order.
        for (int c = 0; c < 3; ++c) face.vertex_index[c] = u16(random() % u32(indices));
        m.faces.push_back(face);
      }
    };
  };
  auto unwelded_sphere = [](Mesh& m) {
    Mesh sphere;
    sphere.MakeSphere(20, 40);
    for (const Face& f : sphere.faces) {
      Face copy = f;
      for (int c = 0; c < 3; ++c) {
        // The index is taken before the push, so it is that of the copy about to be added. It is
        // 16 bits wide, which limits the sphere's size: three new vertices per face have to stay
        // within 65,536.
        copy.vertex_index[c] = u16(m.vertices.size());
        m.vertices.push_back(sphere.vertices[f.vertex_index[c]]);
      }
      m.faces.push_back(copy);
    }
  };
  const struct {
    const char* name;
    std::function<void(Mesh&)> make;
  } cases[] = {
      {"closed sphere, every corner its own copy", unwelded_sphere},
      {"few points, many faces on each edge", soup(6, 400, false)},
      {"many points, odd values", soup(27, 2000, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    c.make(m);
    // The slow search gives the answer from positions and face corners alone, before
    // BuildAdjacency fills in the neighbour fields.
    const auto want = neighbours_by_search(m);
    m.BuildAdjacency();
    int found = 0;
    for (size_t i = 0; i < m.faces.size(); ++i)
      for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(m.faces[i].neighbour_face[j], want[i][size_t(j)]) << "face " << i << " edge " << j;
        // An edge without a partner must read -1 here too, not just in its face.
        ASSERT_EQ(m.faces[i].neighbour_edge[j], want[i][size_t(j) + 3]) << "face " << i << " edge " << j;
        found += want[i][size_t(j)] >= 0;
      }
    // More than one join per face on average is asked for, so that a case where both methods find
    // nothing cannot pass.
    EXPECT_GT(found, int(m.faces.size())) << "the case joins faces";
  }
}

// A welded sphere of 40,000 faces: every edge finds the face across it, and the join is the same
// from both sides.
TEST_F(Deformers, AdjacencyOfALargeMeshJoinsEveryEdgeBothWays) {
  auto mesh = std::make_unique<Mesh>();
  Mesh* m = mesh.get();
  m->MakeSphere(100, 200);
  // Guards the point of the test: a sphere with far fewer faces would not count as a large mesh.
  ASSERT_GE(m->faces.size(), 39000u);
  m->ComputeBounds();
  m->BuildAdjacency();
  for (size_t i = 0; i < m->faces.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      const i32 k = m->faces[i].neighbour_face[j], e = m->faces[i].neighbour_edge[j];
      if (k < 0) {
        // Only the poles' degenerate faces, whose edge has length 0, may stand alone.
        const Face& f = m->faces[i];
        ASSERT_EQ(m->vertices[f.vertex_index[j]], m->vertices[f.vertex_index[(j + 1) % 3]]) << i << " " << j;
        continue;
      }
      // The first match need not point back where three faces share an edge. On a closed sphere an
      // edge of some length has just two faces, so each must name the other.
      ASSERT_EQ(m->faces[size_t(k)].neighbour_face[e], i32(i));
      ASSERT_EQ(m->faces[size_t(k)].neighbour_edge[e], j);
    }
}

// Adjacency of a closed mesh with unwelded corners (every face has its own copies): each edge finds
// the face across it, both ways; seen from far off, the faces toward the eye meet the others along
// one closed loop of silhouette edges.
TEST_F(Deformers, AdjacencyJoinsCopiesOfAVertexAndTheSilhouetteIsOneLoop) {
  Mesh* sphere = new Mesh;
  sphere->MakeSphere(6, 8);
  Mesh* m = new Mesh;
  for (const Face& f : sphere->faces) {
    Face copy = f;
    for (int c = 0; c < 3; ++c) {
      copy.vertex_index[c] = u16(m->vertices.size());
      m->vertices.push_back(sphere->vertices[f.vertex_index[c]]);
    }
    m->faces.push_back(copy);
  }
  m->ComputeBounds();
  m->BuildAdjacency();
  EXPECT_TRUE(m->flags & mesh_flag::kEdgesBuilt);
  for (size_t i = 0; i < m->faces.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      const i32 k = m->faces[i].neighbour_face[j], e = m->faces[i].neighbour_edge[j];
      // Corners are joined by position, not by index: no two faces here share a vertex number, so
      // a comparison of indexes would find no neighbour at all.
      ASSERT_GE(k, 0) << "face " << i << " edge " << j;
      EXPECT_EQ(m->faces[size_t(k)].neighbour_face[e], i32(i));
      EXPECT_EQ(m->faces[size_t(k)].neighbour_edge[e], j);
    }

  auto* camera = new Camera;
  // Element 13 is the y of the position, so the eye sits at (0, -1000, 0), far outside the sphere.
  camera->local[13] = -1000;
  // BuildEyeSilhouette is given only the node and takes the eye from the world's camera, which has
  // to be set before the call.
  world().camera = camera;
  Node* node = new Node;
  node->mesh = m;
  m->BuildEyeSilhouette(*node);
  ASSERT_FALSE(m->silhouette.empty());
  std::map<std::array<float, 3>, int> ends;
  for (const auto& [face, edge] : m->silhouette) {
    const Face& f = m->faces[size_t(face)];
    // Each entry is a face turned toward the eye and the number of its edge whose neighbour is
    // turned away. The same edge seen from the other face does not qualify, so it is listed once.
    EXPECT_TRUE(f.facing);
    EXPECT_FALSE(m->faces[size_t(f.neighbour_face[edge])].facing);
    for (int c : {edge, (edge + 1) % 3}) {
      const Point3& p = m->vertices[f.vertex_index[c]];
      // The ends are counted by position, since two faces that meet at a corner hold separate
      // copies of it under different indexes.
      ++ends[{p.x, p.y, p.z}];
    }
  }
  // A count of 1 would be a loose end and 3 or more a branch.
  for (const auto& [p, n] : ends) EXPECT_EQ(n, 2) << "each corner of the loop joins two of its edges";
  // The world lets go of the camera before it is released, so its pointer does not outlive the
  // object.
  world().camera = nullptr;
  node->Release();
  camera->Release();
}

}  // namespace
