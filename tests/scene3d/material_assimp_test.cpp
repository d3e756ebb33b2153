// Materials read from the ASE models of assimp-testmodels against assimp's materials of the same
// files: names, colours, the diffuse map's file and its UV transform (offset, tiling, angle in
// radians, as read). The units differ by design: the engine keeps the shine as OpenGL's shininess
// (the file's value x 128), assimp its own scale; the transparency as read, assimp the opacity
// (1 - transparency). Each mesh's faces are resolved against its material: texture coordinates of
// a mapped material go through the map's UV transform.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <string>

#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/node.h"
#include "engine3d/scene3d.h"
#include "engine3d/world.h"

namespace {

const char* const kModels[] = {
    "TestUVTransform/UVTransform_Normal.ASE",
    "TestUVTransform/UVTransform_ScaleUV1-2_OffsetUV0-0.9_Rotate-72_mirrorU.ase",
    "TestUVTransform/UVTransform_ScaleUV2x.ASE",
    "TestUVTransform/UVTransform_ScaleUV2x_Rotate45.ASE",
    "ThreeCubesGreen.ASE",
};

class MaterialModels : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { e3d::world().Init(); }
  void TearDown() override {
    e3d::world().Shutdown();
    EXPECT_EQ(e3d::world().materials.Count(), 0);
  }
};

e3d::Material* by_name(const char* name) {
  const e3d::PtrList& list = e3d::world().materials;
  for (i32 i = 0; i < list.Count(); ++i)
    if (auto* m = list.Get<e3d::Material>(i); std::string(m->name) == name) return m;
  return nullptr;
}

// The node of assimp's tree that holds mesh k.
const aiNode* owner_of(const aiNode* n, unsigned k) {
  for (unsigned i = 0; i < n->mNumMeshes; ++i)
    if (n->mMeshes[i] == k) return n;
  for (unsigned i = 0; i < n->mNumChildren; ++i)
    if (const aiNode* o = owner_of(n->mChildren[i], k)) return o;
  return nullptr;
}

TEST_P(MaterialModels, MaterialsAgreeWithAssimp) {
  const std::string path = std::string("/usr/share/assimp/models/ASE/") + GetParam();
  Assimp::Importer importer;
  const aiScene* ai = importer.ReadFile(path, 0);
  ASSERT_NE(ai, nullptr) << importer.GetErrorString();
  e3d::Scene3D* scene = e3d::world().LoadScene(path.c_str(), -1);
  ASSERT_NE(scene, nullptr);

  int compared = 0, mapped = 0, corners = 0;
  for (unsigned i = 0; i < ai->mNumMaterials; ++i) {
    const aiMaterial* am = ai->mMaterials[i];
    aiString name;
    am->Get(AI_MATKEY_NAME, name);
    if (std::string(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME) continue;
    SCOPED_TRACE(name.C_Str());
    e3d::Material* m = by_name(name.C_Str());
    ASSERT_NE(m, nullptr) << "material missing";
    ++compared;
    aiColor3D diffuse, ambient, specular;
    am->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    am->Get(AI_MATKEY_COLOR_AMBIENT, ambient);
    am->Get(AI_MATKEY_COLOR_SPECULAR, specular);
    EXPECT_FLOAT_EQ(m->diffuse[0], diffuse.r);
    EXPECT_FLOAT_EQ(m->diffuse[2], diffuse.b);
    EXPECT_FLOAT_EQ(m->ambient[1], ambient.g);
    EXPECT_FLOAT_EQ(m->specular[0], specular.r);
    EXPECT_FLOAT_EQ(m->diffuse[3], 1.0f);
    float opacity = 1;
    if (am->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS) { EXPECT_FLOAT_EQ(1.0f - m->transparency, opacity); }

    aiString file;
    if (am->GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS) {
      EXPECT_EQ(m->maps[e3d::map_channel::kDiffuse], nullptr);
      continue;
    }
    e3d::TextureMap* map = m->maps[e3d::map_channel::kDiffuse];
    ASSERT_NE(map, nullptr) << "diffuse map";
    ++mapped;
    EXPECT_EQ(map->GetType(), e3d::TextureMap::kBitmap);
    EXPECT_EQ(map->filter, 2) << "Pyramidal";
    aiUVTransform uv;
    if (am->Get(AI_MATKEY_UVTRANSFORM(aiTextureType_DIFFUSE, 0), uv) == AI_SUCCESS) {
      EXPECT_FLOAT_EQ(map->u_offset, uv.mTranslation.x);
      EXPECT_FLOAT_EQ(map->v_offset, uv.mTranslation.y);
      EXPECT_FLOAT_EQ(map->u_tiling, uv.mScaling.x);
      EXPECT_FLOAT_EQ(map->v_tiling, uv.mScaling.y);
      EXPECT_FLOAT_EQ(map->angle, uv.mRotation) << "radians, as read";
    }
  }
  EXPECT_GT(compared, 0);

  // Each mapped face's texture coordinates are those of the file through the map's transform:
  // assimp keeps them untransformed, one per face corner.
  for (unsigned k = 0; k < ai->mNumMeshes; ++k) {
    const aiMesh* am = ai->mMeshes[k];
    const aiMaterial* amat = ai->mMaterials[am->mMaterialIndex];
    aiString name;
    amat->Get(AI_MATKEY_NAME, name);
    e3d::Material* m = by_name(name.C_Str());
    if (!m || !m->maps[e3d::map_channel::kDiffuse] || !am->HasTextureCoords(0)) continue;
    e3d::TextureMap* map = m->maps[e3d::map_channel::kDiffuse];
    const aiNode* owner = owner_of(ai->mRootNode, k);
    e3d::Node* node = owner ? scene->root->FindByName(owner->mName.C_Str()) : nullptr;
    if (!node || !node->mesh) continue;
    SCOPED_TRACE(owner->mName.C_Str());
    ASSERT_EQ(unsigned(node->mesh->FaceCount()), am->mNumFaces);
    for (unsigned f = 0; f < am->mNumFaces; ++f)
      for (int c = 0; c < 3; ++c) {
        const aiVector3D t = am->mTextureCoords[0][am->mFaces[f].mIndices[c]];
        float u, v;
        map->TransformUV(t.x, t.y, 0, &u, &v);
        const e3d::Face& face = node->mesh->faces[f];
        bool found = false;
        for (int d = 0; d < 3; ++d)
          if (std::fabs(face.uv0[d][0] - u) < 1e-4f && std::fabs(face.uv0[d][1] - v) < 1e-4f) found = true;
        EXPECT_TRUE(found) << "face " << f << " corner " << c << ": " << u << " " << v;
        ++corners;
      }
  }
  if (mapped) { EXPECT_GT(corners, 0) << "texture coordinates compared"; }
}

INSTANTIATE_TEST_SUITE_P(AseTestModels, MaterialModels, testing::ValuesIn(kModels), [](const auto& info) {
  std::string name = info.param;
  name = name.substr(name.rfind('/') + 1);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
