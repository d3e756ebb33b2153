// Textures from the game's pictures, on the OpenGL driver headless: paths naming OVX stills by
// their base name (the extension choosing the decoder), decoded pixels against ImageMagick's
// decoding of the same files, sizes brought to powers of two against a Python model of the
// resampling, 24-bit packing, sharing by name, mipmaps, the TGA reader against ImageMagick, and
// the TestUVTransform scene files drawn with a checker picture, probed square by square against
// GLM's product of the UV transform.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine3d/ase_loader.h"
#include "engine3d/material.h"
#include "engine3d/mesh.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine_video.h"
#include "scene_fixtures.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "ovx/scene/dm.h"
#include "ovx/test_seams.h"
#include "video/screen_window.h"

namespace {

using namespace e3d;
using namespace e3d_test;

// The newest material of that name (the last scene's, where several scenes name one).
Material* find_material_by_name(const char* name) {
  for (i32 i = world().materials.Count() - 1; i >= 0; --i)
    if (Material* m = world().materials.Get<Material>(i); std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

std::string data_dir() { return std::string(std::getenv("ZV5_TEST_DATA")) + "/textures/"; }

std::vector<u8> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The resource file in guest memory, served to the loader by its name.
u8* g_ovx = nullptr;
u64 g_ovx_size = 0;
const u8* serve(const char* name, u64* readable) {
  if (strcasecmp(name, "textures.ovx") != 0) return nullptr;
  *readable = g_ovx_size;
  return g_ovx;
}

class Textures : public EngineVideo {
 protected:
  void SetUp() override {
    EngineVideo::SetUp();
    world().reader = ase_scene_reader;
    const std::vector<u8> file = read_file(data_dir() + "textures.ovx");
    ASSERT_FALSE(file.empty());
    g_ovx = static_cast<u8*>(guest::heap_calloc(file.size()));
    std::memcpy(g_ovx, file.data(), file.size());
    g_ovx_size = file.size();
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    ovx::test_seams().res_services = s;
    ASSERT_GE(ovx::load_file_into_slot("textures.ovx"), 0);
    ASSERT_EQ(slot(0).r0, 1u);
  }
  void TearDown() override {
    engine3d_stop();
    ovx::res_shutdown();
    ovx::test_seams().res_services.reset();
    guest::heap_free(g_ovx);
    g_ovx = nullptr;
    EngineVideo::TearDown();
  }
};

// Pixels of an image against a fixture's bytes: the largest difference of any byte.
int largest_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

TEST_F(Textures, APathNamesTheStillOfItsBaseNameWithTheDecoderOfItsExtension) {
  const std::string long_path = std::string(120, 'x') + "/Solid.png";
  const struct {
    std::string path;
    bool loads;
    int width, height, bpp;
  } cases[] = {
      {"..\\..\\3DS\\UVTransformTest\\UVTransformTestImg.png", true, 128, 128, 3},
      {"maps/solid.TGA", true, 16, 16, 3},          // capitals: the PNG decoder, base name without the extension
      {"c:/art/Photo.jpg", true, 48, 32, 3},        // the JPEG decoder
      {"Photo.png", false, 0, 0, 0},                // a JPEG still is no PNG
      {"Solid.jpg", false, 0, 0, 0},                // and the other way round
      {"Photo.jpg.png", true, 48, 32, 3},           // .jpg is tried first, and cuts the path there
      {"Veiled.gif", true, 16, 16, 4},
      {"Veiled", false, 0, 0, 0},                   // no extension
      {"Missing.png", false, 0, 0, 0},
      {long_path, false, 0, 0, 0},                  // longer than the working copy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Image image;
    ASSERT_EQ(ImageLoad(c.path.c_str(), &image), c.loads);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.bytes_per_pixel, c.bpp);
  }
}

TEST_F(Textures, PixelsAreThoseImageMagickDecodesInBlueGreenRedOrder) {
  const struct {
    const char* path;
    const char* fixture;
    int tolerance;  // JPEG decoders may round differently
  } cases[] = {{"UVTransformTestImg.png", "UVTransformTestImg.bgr", 0},
               {"Photo.jpg", "Photo.bgr", 3},
               {"Wide.png", "Wide.bgr", 0},
               {"Veiled.png", "Veiled.bgra", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Image image;
    ASSERT_TRUE(ImageLoad(c.path, &image));
    EXPECT_LE(largest_difference(image.pixels, read_file(data_dir() + c.fixture)), c.tolerance);
  }
  // A 32-bit picture that is opaque everywhere is kept as 24 bits: the same colours, no alpha.
  Image solid;
  ASSERT_TRUE(ImageLoad("Solid.png", &solid));
  ASSERT_EQ(solid.bytes_per_pixel, 3);
  std::vector<u8> expected;
  const std::vector<u8> bgra = read_file(data_dir() + "Solid.bgra");
  for (size_t i = 0; i < bgra.size(); i += 4) expected.insert(expected.end(), &bgra[i], &bgra[i] + 3);
  EXPECT_EQ(solid.pixels, expected);
}

TEST_F(Textures, SizesBecomePowersOfTwoByBilinearResampling) {
  const struct {
    const char* path;
    int width, height;
    const char* fixture;
  } cases[] = {{"Wide.png", 512, 256, "Wide_512x256.bgr"}, {"Small.png", 8, 8, "Small_8x8.bgr"},
               {"Flat.png", 128, 64, "Flat.bgr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Image image;
    ASSERT_TRUE(TextureImageLoad(c.path, &image));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // The model computes in double precision: a value on a byte boundary may truncate one lower.
    EXPECT_LE(largest_difference(image.pixels, read_file(data_dir() + c.fixture)), 1);
  }
  EXPECT_EQ(PowerOfTwoSide(2048), 2048);
  EXPECT_EQ(PowerOfTwoSide(3000), 2048);
  EXPECT_EQ(PowerOfTwoSide(2), 2);
  EXPECT_EQ(PowerOfTwoSide(1), 8);
}

TEST_F(Textures, APathSharesItsTextureWhateverTheLetterCaseAndMipmapsNeedASquare) {
  Lock3DGuard lock(0);
  Texture* a = Texture::FindOrLoad("maps/Square.png", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Texture::FindOrLoad("MAPS/SQUARE.PNG", 1), a);
  EXPECT_EQ(a->ref_count, 2);
  EXPECT_EQ(world().textures.Count(), 1);
  EXPECT_TRUE(glIsTexture(a->CurrentName()));
  EXPECT_EQ(a->flags & 1, 1u) << "a square picture gets mipmaps";
  Texture* flat = Texture::FindOrLoad("Flat.png", 1);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->flags & 1, 0u) << "a picture that is not square gets level 0 only";
  EXPECT_EQ(Texture::FindOrLoad("Missing.png", 0), nullptr);
  EXPECT_EQ(world().textures.Count(), 2) << "a picture that does not load leaves no texture";
  release_texture(a);
  EXPECT_EQ(world().textures.Count(), 2);
  release_texture(a);
  release_texture(flat);
  EXPECT_EQ(world().textures.Count(), 0);
}

// The engine's own pictures come from the media folder the build draws them into (found from the
// current folder here; next to the program in an installed host), unless the game has a picture of
// that base name.
TEST_F(Textures, TheEnginesOwnPicturesComeFromItsMediaFolderUnlessTheGameHasThem) {
  ASSERT_EQ(slot(1).r0, 1u);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(ZV5_MEDIA_PARENT), 0);
  const u32 started = slot(0).r0;
  {
    Lock3DGuard lock(0);
    world().GetCloudTextures();
  }
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(started, 1u);
  const struct {
    Texture* texture;
    int side;
  } cases[] = {{world().lens_flare_texture, 128}, {world().specular_texture, 64}, {world().cloud_textures[0], 64},
               {world().cloud_textures[1], 16}};
  for (const auto& c : cases) {
    ASSERT_NE(c.texture, nullptr);
    EXPECT_EQ(c.texture->width, c.side);
    EXPECT_EQ(c.texture->height, c.side);
    EXPECT_NE(c.texture->gl_name[0], 0u);
  }
  EXPECT_EQ(world().textures.Count(), 0) << "the world's own pictures are not shared";
}

// An image list: a frame for each line longer than four characters, the pictures that load taking
// the frames in order (a line cut after its name's extension), the frame shown by the world time.
TEST_F(Textures, AnImageListTakesAFrameForEachPictureThatLoads) {
  ASSERT_NE(slot(7, {text((data_dir() + "frames.ase").c_str())}).r0, 0u);
  Lock3DGuard lock(0);
  Material* m = find_material_by_name("Flicker");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->maps[map_channel::kDiffuse], nullptr);
  ASSERT_EQ(m->maps[map_channel::kDiffuse]->GetType(), TextureMap::kImageList);
  auto* list = static_cast<IFLMap*>(m->maps[map_channel::kDiffuse]);
  ASSERT_EQ(list->frames.size(), 4u) << "four lines name a picture";
  EXPECT_EQ(list->total_time, 4 * 160);
  const char* names[] = {"Solid.png", "Veiled.png", "Square.png"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(list->frames[size_t(i)], nullptr) << i;
    EXPECT_NE(std::string(list->frames[size_t(i)]->name.Data()).find(names[i]), std::string::npos) << i;
  }
  EXPECT_EQ(list->frames[3], nullptr) << "the missing picture takes no frame";
  EXPECT_EQ(list->FrameAt(1000), 2);
}

// With two screens, each with its own OpenGL context: a scene shown on both gets its textures
// uploaded into each context, one name per screen; and engine start leaves each context's texture 0
// clamping.
class TwoScreenTextures : public Textures {
 protected:
  int screens() const override { return 2; }
};

TEST_F(TwoScreenTextures, ATextureShownOnBothScreensHasANameInEachContext) {
  {
    // The engine starts in screen 0's context.
    Lock3DGuard lock(0);
    GLint wrap_s = 0, wrap_t = 0;
    glBindTexture(GL_TEXTURE_2D, 0);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
    EXPECT_EQ(wrap_s, GL_CLAMP);
    EXPECT_EQ(wrap_t, GL_CLAMP);
  }
  const u32 scene = slot(49, {text("/usr/share/assimp/models/ASE/TestUVTransform/UVTransform_Normal.ASE"), 3}).r0;
  ASSERT_NE(scene, 0u);
  Lock3DGuard lock(0);
  Material* m = find_material_by_name("QuakQuak");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->maps[map_channel::kDiffuse], nullptr);
  Texture* t = m->maps[map_channel::kDiffuse]->texture;
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->gl_name[0], 0u);
  ASSERT_NE(t->gl_name[1], 0u);
  EXPECT_EQ(world().textures.Count(), 1) << "one texture, two names";
  for (int screen : {0, 1}) {
    SCOPED_TRACE(screen);
    // As the engine switches: screen 0's surface let go, screen 1's taken, and back.
    if (screen == 1) {
      runengine_ReleaseCurrent(0);
      runengine_MakeCurrent(1);
    }
    EXPECT_EQ(t->CurrentName(), t->gl_name[screen]);
    EXPECT_TRUE(glIsTexture(t->gl_name[screen]));
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, t->gl_name[screen]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 128) << "the picture is uploaded in this screen's context";
    if (screen == 1) {
      runengine_ReleaseCurrent(1);
      runengine_MakeCurrent(0);
    }
  }
}

TEST(Tga, FilesOfEveryKindReadAsImageMagickReadsThem) {
  const std::string dir = std::string(std::getenv("ZV5_TEST_DATA")) + "/textures/tga/";
  for (const char* name : {"rgb_bottom", "rgb_top_rle", "rgba_top", "rgba_bottom_rle", "grey", "grey_rle"}) {
    SCOPED_TRACE(name);
    const std::vector<u8> file = read_file(dir + name + ".tga");
    Image image;
    const char* error = nullptr;
    ASSERT_TRUE(TgaDecode(file.data(), file.size(), &image, &error)) << error;
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(image.height, 23);
    std::vector<u8> expected = read_file(dir + name + ".bgra");
    if (expected.empty()) expected = read_file(dir + name + ".bgr");
    EXPECT_EQ(image.pixels, expected);
  }
}

TEST(Tga, DamagedFilesAreRefused) {
  std::vector<u8> good = read_file(std::string(std::getenv("ZV5_TEST_DATA")) + "/textures/tga/rgb_top_rle.tga");
  ASSERT_GT(good.size(), 40u);
  auto with = [&](size_t at, u8 value) {
    std::vector<u8> f = good;
    f[at] = value;
    return f;
  };
  const struct {
    const char* what;
    std::vector<u8> file;
  } cases[] = {
      {"cut inside the header", std::vector<u8>(good.begin(), good.begin() + 10)},
      {"cut inside the pixels", std::vector<u8>(good.begin(), good.begin() + ptrdiff_t(good.size() / 2))},
      {"colour-mapped", with(2, 1)},
      {"16 bits a pixel", with(16, 16)},
      {"no width", [&] { auto f = with(12, 0); f[13] = 0; return f; }()},
      {"wider than 2048", with(13, 0x10)},
      {"an identification field past the end", with(0, 255)},
      {"a run past the last pixel", [&] { auto f = good; f.resize(18); f.push_back(0xFF); f.insert(f.end(), {1, 2, 3}); f[12] = 2; f[13] = 0; f[14] = 2; f[15] = 0; return f; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image image;
    const char* error = nullptr;
    EXPECT_FALSE(TgaDecode(c.file.data(), c.file.size(), &image, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_TRUE(image.pixels.empty());
  }
}

// ---- The TestUVTransform scene files --------------------------------------------------------------------------

constexpr int kWidth = 640, kHeight = 480;
constexpr u32 kBackground = 0xFF000000;

class UVTransform : public Textures {
 protected:
  void SetUp() override {
    Textures::SetUp();
    ovx::_lockDM();
    ovx::_invalidateitemDM(ovx::dm_add_box(0, 0, kWidth, kHeight, kBackground, 0, 0, 10));
    ovx::_unlockDM();
  }
  void show(const std::string& file) {
    ASSERT_EQ(slot(5, {200, 0}).r0, 1u);  // unlit: the picture's own colours
    const std::string path = file[0] == '/' ? file : "/usr/share/assimp/models/ASE/TestUVTransform/" + file;
    const u32 scene = slot(7, {text(path.c_str())}).r0;
    ASSERT_NE(scene, 0u) << file;
    ASSERT_EQ(slot(12, {scene}).r0, 1u);
    scene_ = scene;
    show_again();
    show_again();
  }
  // Shows the plane of one of our scene files with node alpha `alpha`, face by face when asked
  // (its drawing arrays set aside): the plane's node, or null.
  Node* show_plane(const std::string& file, float alpha, bool face_by_face) {
    show(data_dir() + file);
    Node* plane = node_from_handle(slot(20, {scene_, text("Plane01")}).r0);
    if (!plane || !plane->mesh) return nullptr;
    {
      Lock3DGuard lock(0);
      if (face_by_face) plane->mesh->flags |= mesh_flag::kNoArrays;
    }
    EXPECT_EQ(slot(61, {plane->Handle()}, {alpha}).r0, 1u);
    show_again();
    return plane;
  }
  // Draws the shown scene again.
  void show_again() {
    ovx::_scenepass(++passes_);
    video::ogl::ogl_finish();
    picture_ = video::last_frame(0).pixels;
  }

  u32 passes_ = 0, scene_ = 0;
  std::vector<u32> picture_;
};

// The checker square's colour, column i and row j from the picture's top.
u32 square_colour(int i, int j) { return 0xFF000000u | u32(40 + 60 * i) << 16 | u32(40 + 60 * j) << 8 | 200u; }

bool near_colour(u32 a, u32 b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
  return true;
}

// A map's UV transform by GLM: v runs down the picture, which tiles and turns about its centre.
glm::mat4 uv_transform(float offset_u, float offset_v, float tiling_u, float tiling_v, float angle) {
  return glm::translate(glm::mat4(1), {0, 1, 0}) * glm::scale(glm::mat4(1), {1, -1, 1}) *
         glm::translate(glm::mat4(1), {0.5f, 0.5f, 0}) * glm::scale(glm::mat4(1), {tiling_u, tiling_v, 1}) *
         glm::rotate(glm::mat4(1), angle, {0, 0, 1}) *
         glm::translate(glm::mat4(1), {-0.5f - offset_u, -0.5f - offset_v, 0});
}

// Where (u, v) of a repeating picture of n x n squares falls: square column and row, and whether
// it lies far enough inside that square for filtering not to reach the next one.
struct Square {
  int i, j;
  bool inside;
};
Square square_at(const glm::mat4& uv, float u, float v, int n) {
  const glm::vec4 st = uv * glm::vec4(u, v, 0, 1);
  const float s = (st.x - std::floor(st.x)) * float(n), t = (st.y - std::floor(st.y)) * float(n);
  const bool inside = std::fabs(s - std::round(s)) >= 0.3f && std::fabs(t - std::round(t)) >= 0.3f;
  return {int(s), int(t), inside};
}

// The TestUVTransform plane probed over its texture coordinates (u along x, v along y, corners as
// the files list them in world space): `want`(u, v, colour) gives the colour expected there, or
// false for a probe too near an edge of the pictures.
template <class Want>
void probe_plane(const std::vector<u32>& picture, Want&& want, int tolerance) {
  const glm::vec3 low(-38.4615f, -43.0199f, 0), high(38.4615f, 30.4843f, 0);
  const glm::mat4 view = glm::make_mat4(world().modelview), projection = glm::make_mat4(world().projection);
  const glm::vec4 viewport(0, 0, kWidth, kHeight);
  int probes = 0, wrong = 0;
  std::string first;
  for (float u = 0.02f; u < 0.98f; u += 0.015f) {
    for (float v = 0.02f; v < 0.98f; v += 0.015f) {
      u32 expected = 0;
      if (!want(u, v, &expected)) continue;
      const glm::vec3 w = glm::project(glm::mix(low, high, glm::vec3(u, v, 0)), view, projection, viewport);
      const int x = int(w.x), y = kHeight - 1 - int(w.y);
      ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight);
      const u32 got = picture.at(size_t(y) * kWidth + size_t(x)) | 0xFF000000u;
      ++probes;
      if (!near_colour(got, expected, tolerance) && !wrong++) {
        char text[160];
        std::snprintf(text, sizeof text, "uv (%.2f, %.2f) at %d,%d: %08x, expected %08x", u, v, x, y, got, expected);
        first = text;
      }
    }
  }
  EXPECT_GT(probes, 100);
  EXPECT_EQ(wrong, 0) << "probes of the wrong colour, first " << first;
}

TEST_F(UVTransform, EveryProbeShowsTheCheckerSquareTheTransformNames) {
  const std::string animated = data_dir() + "uv_animated.ase";
  const struct {
    std::string file;
    float offset_u, offset_v, tiling_u, tiling_v, angle;
  } cases[] = {
      {animated, 0.375f, 0, 1, 1, 0},  // the map's track, not its own offset, while drawing
      {"UVTransform_Normal.ASE", 0, 0, 1, 1, 0},
      {"UVTransform_ScaleUV2x.ASE", 0, 0, 2, 2, 0},
      {"UVTransform_ScaleUV2x_Rotate45.ASE", 0, 0, 2, 2, 0.7854f},
      // The mirror flag is read but not drawn.
      {"UVTransform_ScaleUV1-2_OffsetUV0-0.9_Rotate-72_mirrorU.ase", 0, 0.9f, 1, 2, -1.2566f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    show(c.file);
    const glm::mat4 uv = uv_transform(c.offset_u, c.offset_v, c.tiling_u, c.tiling_v, c.angle);
    probe_plane(
        picture_,
        [&](float u, float v, u32* want) {
          const Square q = square_at(uv, u, v, 4);
          *want = square_colour(q.i, q.j);
          return q.inside;
        },
        16);
    EXPECT_EQ(slot(8, {scene_}).r0, 1u);
  }
}

// An "RGB Multiply" map: the checker on texture unit 0 and the bars, tiled twice along u, on unit 1,
// their colours multiplied channel by channel, whichever way the plane is drawn.
TEST_F(UVTransform, AnRGBMultiplyMapMultipliesItsSecondPictureIn) {
  const u32 bars[4] = {0xFFFFFF, 0xFF8040, 0x40FF80, 0x8040FF};
  const struct {
    const char* what;
    const char* file;
    float alpha;
    bool face_by_face;  // the mesh's arrays set aside
    float bars_offset;
  } cases[] = {
      {"drawing arrays", "multiply.ase", 1, false, 0},
      {"face by face", "multiply.ase", 1, true, 0},
      {"translucent, through the polygon buffer", "multiply.ase", 0.5f, false, 0},
      {"the bars' offset moving, face by face", "multiply_animated.ase", 1, false, 0.125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node* plane = show_plane(c.file, c.alpha, c.face_by_face);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->mesh->arrays != nullptr, c.bars_offset == 0) << "a moving picture is drawn face by face";
    const glm::mat4 checker = uv_transform(0, 0, 1, 1, 0), tiled = uv_transform(c.bars_offset, 0, 2, 1, 0);
    probe_plane(
        picture_,
        [&](float u, float v, u32* want) {
          const Square a = square_at(checker, u, v, 4), b = square_at(tiled, u, v, 4);
          const u32 x = square_colour(a.i, a.j), y = bars[b.i];
          *want = 0xFF000000u;
          for (int shift : {0, 8, 16}) {
            const float product = float((x >> shift) & 255) * float((y >> shift) & 255) / 255.0f;
            *want |= u32(product * c.alpha) << shift;  // over black
          }
          return a.inside && b.inside;
        },
        10);
    EXPECT_EQ(slot(8, {scene_}).r0, 1u);
  }
}

// A material with only a reflection map shows it as a mirror ball: each corner's coordinates are
// its view ray reflected about its normal in eye space (by GLM here; the file's normals lean out as
// on a dome, so they sweep the picture), and the checker square at a probe is the one those
// coordinates name, interpolated across the probe's triangle.
TEST_F(UVTransform, AReflectionMapIsSphereMappedFromTheView) {
  const struct {
    const char* what;
    float alpha;
    bool face_by_face;
  } cases[] = {
      {"drawing arrays", 1, false},
      {"face by face", 1, true},
      {"translucent, through the polygon buffer", 0.5f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node* plane = show_plane("reflect.ase", c.alpha, c.face_by_face);
    ASSERT_NE(plane, nullptr);
    std::vector<std::array<glm::vec3, 3>> corners;  // object space
    std::vector<std::array<glm::vec3, 3>> normals;
    float world_matrix[16];
    {
      Lock3DGuard lock(0);
      EXPECT_NE(plane->mesh->arrays, nullptr);
      for (const Face& f : plane->mesh->faces) {
        std::array<glm::vec3, 3> p, n;
        for (int k = 0; k < 3; ++k) {
          const Point3& v = plane->mesh->vertices.at(f.vertex_index[k]);
          p[size_t(k)] = {v.x, v.y, v.z};
          n[size_t(k)] = {f.corner_normal[k].x, f.corner_normal[k].y, f.corner_normal[k].z};
        }
        corners.push_back(p);
        normals.push_back(n);
      }
      plane->GetWorldMatrix(world_matrix);
    }
    const glm::mat4 node = glm::make_mat4(world_matrix);
    const glm::mat4 modelview = glm::make_mat4(world().modelview) * node;
    auto sphere = [&](const glm::vec3& p, const glm::vec3& n) {
      const glm::vec4 e4 = modelview * glm::vec4(p, 1);
      const glm::vec3 e = glm::normalize(glm::vec3(e4) / e4.w);
      const glm::vec3 r = glm::reflect(e, glm::mat3(modelview) * n);
      const float m = 2 * std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1) * (r.z + 1));
      return glm::vec2(r.x / m + 0.5f, 0.5f - r.y / m);
    };
    const glm::vec3 low(-38.4615f, -43.0199f, 0), high(38.4615f, 30.4843f, 0);
    probe_plane(
        picture_,
        [&](float u, float v, u32* want) {
          const glm::vec3 p = glm::vec3(glm::inverse(node) * glm::vec4(glm::mix(low, high, glm::vec3(u, v, 0)), 1));
          for (size_t t = 0; t < corners.size(); ++t) {
            const auto& q = corners[t];
            // Barycentric weights in the plane's x-y.
            const float d = (q[1].y - q[2].y) * (q[0].x - q[2].x) + (q[2].x - q[1].x) * (q[0].y - q[2].y);
            const float w0 = ((q[1].y - q[2].y) * (p.x - q[2].x) + (q[2].x - q[1].x) * (p.y - q[2].y)) / d;
            const float w1 = ((q[2].y - q[0].y) * (p.x - q[2].x) + (q[0].x - q[2].x) * (p.y - q[2].y)) / d;
            const float w2 = 1 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            const glm::vec2 st = w0 * sphere(q[0], normals[t][0]) + w1 * sphere(q[1], normals[t][1]) +
                                 w2 * sphere(q[2], normals[t][2]);
            // Two texels clear of the squares' edges, where filtering mixes them.
            const float s4 = st.x * 4, t4 = st.y * 4;
            if (std::fabs(s4 - std::round(s4)) < 8.0f / 128 || std::fabs(t4 - std::round(t4)) < 8.0f / 128) return false;
            if (s4 < 0 || s4 >= 4 || t4 < 0 || t4 >= 4) return false;
            const u32 colour = square_colour(int(s4), int(t4));
            *want = 0xFF000000u;
            // Without a diffuse map the picture is modulated by the material's diffuse colour.
            for (int shift : {0, 8, 16}) *want |= u32(float((colour >> shift) & 255) * 0.5882f * c.alpha) << shift;
            return true;
          }
          return false;
        },
        10);
    EXPECT_EQ(slot(8, {scene_}).r0, 1u);
  }
}

// The table's material entries on a plane whose faces take a multi-material's two sub-materials
// (left half red, right half green) and a second material, blue, that no mesh uses.
TEST_F(UVTransform, TheTablesMaterialEntriesFindReplaceAndGiveMaterials) {
  show(data_dir() + "multi.ase");
  Node* plane = node_from_handle(slot(20, {scene_, text("Plane01")}).r0);
  ASSERT_NE(plane, nullptr);
  auto pixel = [&](float u, float v) {
    const glm::vec3 low(-38.4615f, -43.0199f, 0), high(38.4615f, 30.4843f, 0);
    const glm::vec3 w = glm::project(glm::mix(low, high, glm::vec3(u, v, 0)), glm::make_mat4(world().modelview),
                                     glm::make_mat4(world().projection), glm::vec4(0, 0, kWidth, kHeight));
    return picture_.at(size_t(kHeight - 1 - int(w.y)) * kWidth + size_t(w.x)) | 0xFF000000u;
  };
  const u32 multi = slot(34, {text("MULTI")}).r0, blue = slot(34, {text("blue")}).r0;
  ASSERT_NE(multi, 0u) << "found whatever the letter case";
  ASSERT_NE(blue, 0u);
  EXPECT_EQ(slot(34, {text("Red")}).r0, 0u) << "sub-materials are not in the world's list";
  EXPECT_EQ(slot(34, {text("None")}).r0, 0u);
  EXPECT_EQ(slot(36, {plane->Handle()}).r0, multi);
  EXPECT_EQ(slot(37, {multi}).r0, 2u);
  EXPECT_EQ(slot(37, {blue}).r0, 0u);
  EXPECT_EQ(slot(37, {0}).r0, 0u);
  const u32 red = slot(38, {multi, 0}).r0, green = slot(38, {multi, 1}).r0;
  EXPECT_NE(red, 0u);
  EXPECT_NE(green, 0u);
  EXPECT_NE(red, green);
  EXPECT_EQ(slot(38, {multi, 2}).r0, 0u);
  EXPECT_EQ(slot(38, {multi, u32(-1)}).r0, 0u);
  EXPECT_EQ(pixel(0.25f, 0.5f), 0xFFFF0000u);
  EXPECT_EQ(pixel(0.75f, 0.5f), 0xFF00FF00u);

  // Replacing a sub-material: within the list, never the material itself (nor one holding it).
  const struct {
    u32 material, index, sub, result;
  } replacements[] = {{multi, 2, green, 0}, {multi, u32(-1), green, 0}, {multi, 0, multi, 0},
                      {blue, 0, green, 0},  {multi, 0, 0, 0},          {0, 0, green, 0},
                      {multi, 0, green, 1}};
  for (const auto& r : replacements) EXPECT_EQ(slot(39, {r.material, r.index, r.sub}).r0, r.result) << r.index;
  EXPECT_EQ(slot(38, {multi, 0}).r0, green);
  EXPECT_EQ(slot(38, {multi, 1}).r0, green);

  // Another material for the node's mesh: the whole plane in it.
  EXPECT_EQ(slot(35, {plane->Handle(), 0}).r0, 0u);
  EXPECT_EQ(slot(35, {0, blue}).r0, 0u);
  EXPECT_EQ(slot(35, {plane->Handle(), blue}).r0, 1u);
  EXPECT_EQ(slot(36, {plane->Handle()}).r0, blue);
  show_again();
  EXPECT_EQ(pixel(0.25f, 0.5f), 0xFF0000FFu);
  EXPECT_EQ(pixel(0.75f, 0.5f), 0xFF0000FFu);
  EXPECT_EQ(slot(8, {scene_}).r0, 1u);
}

// ---- Image lists out of bounds -------------------------------------------------------------------------

struct HostileList {
  const char* name;
  // Writes the list (and its pictures) into the folder; its path.
  std::string (*make)(const std::string& dir);
  bool frames;  // the list keeps its frame slots
};

// As many lines as a list may hold, each naming a picture that is not there.
std::string missing_pictures(const std::string& dir) {
  std::string list;
  for (int i = 0; i < 10000; ++i) list += "m" + std::to_string(i) + ".png\n";
  write_file(dir + "/frames.ifl", list);
  return dir + "/frames.ifl";
}

// A list that claims 8 GiB and holds no byte.
std::string sparse_list(const std::string& dir) {
  write_file(dir + "/frames.ifl", "");
  std::filesystem::resize_file(dir + "/frames.ifl", std::uintmax_t(8) << 30);
  return dir + "/frames.ifl";
}

// 2 MB of names of pictures that are not there.
std::string long_list(const std::string& dir) {
  std::string list;
  for (int i = 0; list.size() < (size_t(2) << 20); ++i) list += "frame" + std::to_string(i) + ".tga\n";
  write_file(dir + "/frames.ifl", list);
  return dir + "/frames.ifl";
}

std::string linked_pictures(const std::string& dir) {
  many_pictures_scene(dir, 4000);
  return dir + "/frames.ifl";
}

// A scene with a hostile image list loads in moments, its pictures within a bound of memory, and
// what the list names that is missing or left out is told in one line.
TEST_F(Textures, AHostileImageListLoadsInBoundedTimeAndMemoryWithOneLine) {
  const HostileList lists[] = {{"pictures", linked_pictures, true},
                               {"missing", missing_pictures, true},
                               {"sparse", sparse_list, false},
                               {"long", long_list, false}};
  for (const HostileList& hostile : lists) {
    SCOPED_TRACE(hostile.name);
    Folder dir(std::string("image_list_") + hostile.name);
    const std::string list_path = hostile.make(dir.path);
    write_file(dir.path + "/list.ase", image_list_scene(list_path));
    std::string log;
    const base::LogSink old = base::set_log_sink([&](std::string_view s) { log += s; });
    const auto before = std::chrono::steady_clock::now();
    const u32 scene = slot(7, {text((dir.path + "/list.ase").c_str())}).r0;
    const auto took = std::chrono::steady_clock::now() - before;
    base::set_log_sink(old);
    ASSERT_NE(scene, 0u);
    EXPECT_LT(took, std::chrono::seconds(10));
    {
      Lock3DGuard lock(0);
      size_t texture_bytes = 0;
      for (i32 i = 0; i < world().textures.Count(); ++i) {
        const Texture* t = world().textures.Get<Texture>(i);
        texture_bytes += size_t(t->width) * size_t(t->height) * size_t(t->bytes_per_pixel);
      }
      EXPECT_LE(texture_bytes, size_t(64) << 20);
      Material* m = find_material_by_name("Flicker");
      ASSERT_NE(m, nullptr);
      ASSERT_NE(m->maps[map_channel::kDiffuse], nullptr);
      ASSERT_EQ(m->maps[map_channel::kDiffuse]->GetType(), TextureMap::kImageList);
      EXPECT_EQ(static_cast<IFLMap*>(m->maps[map_channel::kDiffuse])->frames.empty(), !hostile.frames);
    }
    // The engine's lines about the list or its pictures.
    int lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("3D engine:") && line.find(dir.path) != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1) << log.substr(0, 2000);
    EXPECT_EQ(slot(8, {scene}).r0, 1u);
  }
}

// A small scene file may show large pictures: what its pictures take is bounded apart from what
// the file's size allows its objects, so three 1024 x 1024 frames (12 MiB) named by a file of a few
// hundred bytes all load.
TEST_F(Textures, ASmallSceneShowsLargePicturesWhole) {
  Folder dir("large_pictures");
  std::string list;
  for (int i = 0; i < 3; ++i) {
    write_file(dir.path + "/media/big" + std::to_string(i) + ".tga", tga(1024));
    list += "media/big" + std::to_string(i) + ".tga\n";
  }
  write_file(dir.path + "/frames.ifl", list);
  write_file(dir.path + "/list.ase", image_list_scene(dir.path + "/frames.ifl"));
  ASSERT_LT(std::filesystem::file_size(dir.path + "/list.ase"), 1024u);
  ASSERT_NE(slot(7, {text((dir.path + "/list.ase").c_str())}).r0, 0u);
  Lock3DGuard lock(0);
  Material* m = find_material_by_name("Flicker");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->maps[map_channel::kDiffuse], nullptr);
  ASSERT_EQ(m->maps[map_channel::kDiffuse]->GetType(), TextureMap::kImageList);
  const auto& frames = static_cast<IFLMap*>(m->maps[map_channel::kDiffuse])->frames;
  ASSERT_EQ(frames.size(), 3u);
  for (const Texture* t : frames) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 1024);
  }
}


}  // namespace
