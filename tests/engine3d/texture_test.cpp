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

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <iterator>
#include <string>
#include <vector>

#include "engine3d/ase_loader.h"
#include "engine3d/material.h"
#include "engine3d/runengine.h"
#include "engine3d/texture.h"
#include "engine_video.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "ovx/scene/dm.h"
#include "ovx/test_seams.h"
#include "video/screen_window.h"

namespace {

using namespace e3d;
using namespace e3d_test;

Material* find_material_by_name(const char* name) {
  for (i32 i = 0; i < world().materials.Count(); ++i)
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
    for (int i = 0; i < 2; ++i) {
      ovx::_scenepass(++passes_);
      video::ogl::ogl_finish();
    }
    picture_ = video::last_frame(0).pixels;
  }
  u32 at(int x, int y) const { return picture_.at(size_t(y) * kWidth + size_t(x)) | 0xFF000000u; }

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
    // The plane's corners in world space as the file lists them, with u along x and v along y.
    const glm::vec3 low(-38.4615f, -43.0199f, 0), high(38.4615f, 30.4843f, 0);
    const glm::mat4 view = glm::make_mat4(world().modelview), projection = glm::make_mat4(world().projection);
    const glm::vec4 viewport(0, 0, kWidth, kHeight);
    const glm::mat4 uv = glm::translate(glm::mat4(1), {0, 1, 0}) * glm::scale(glm::mat4(1), {1, -1, 1}) *
                         glm::translate(glm::mat4(1), {0.5f, 0.5f, 0}) *
                         glm::scale(glm::mat4(1), {c.tiling_u, c.tiling_v, 1}) *
                         glm::rotate(glm::mat4(1), c.angle, {0, 0, 1}) *
                         glm::translate(glm::mat4(1), {-0.5f - c.offset_u, -0.5f - c.offset_v, 0});
    int probes = 0, wrong = 0;
    std::string first;
    for (float u = 0.02f; u < 0.98f; u += 0.03f) {
      for (float v = 0.02f; v < 0.98f; v += 0.03f) {
        const glm::vec4 st = uv * glm::vec4(u, v, 0, 1);
        // Repeat wrapping; a probe near a square's edge may show either side.
        const float s = (st.x - std::floor(st.x)) * 4, t = (st.y - std::floor(st.y)) * 4;
        if (std::fabs(s - std::round(s)) < 0.3f || std::fabs(t - std::round(t)) < 0.3f) continue;
        const glm::vec3 w = glm::project(glm::mix(low, high, glm::vec3(u, v, 0)), view, projection, viewport);
        const int x = int(w.x), y = kHeight - 1 - int(w.y);
        ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight);
        const u32 want = square_colour(int(s), int(t)), got = at(x, y);
        ++probes;
        if (!near_colour(got, want, 16) && !wrong++) {
          char text[160];
          std::snprintf(text, sizeof text, "uv (%.2f, %.2f) at %d,%d: %08x, square %d,%d is %08x", u, v, x, y, got,
                        int(s), int(t), want);
          first = text;
        }
      }
    }
    EXPECT_GT(probes, 100);
    EXPECT_EQ(wrong, 0) << "probes on the wrong square, first " << first;
    EXPECT_EQ(slot(8, {scene_}).r0, 1u);
  }
}

}  // namespace
