// Drawing operations checked against ImageMagick composing the same operation on the same PNG
// input, on both paths: in memory (a system-memory DC) and through the software driver (its screen
// and its surfaces). Both paths must also agree with each other pixel for pixel.
#include <functional>

#include "ogl_fixture.h"
#include "ovx/test_seams.h"
#include "platform/board.h"
#include "video/qvb/qvb_driver.h"
#include "video/qvb/qvb_sim.h"

namespace {

using namespace videotest;

constexpr int kSrcW = 48, kSrcH = 40, kDstW = 64, kDstH = 64;
constexpr u32 kKey = 0xFFFF00FF;

struct Sources {
  DC* plain;   // the source image as it is
  DC* keyed;   // the same, prepared for a keyed blit with kKey
  DC* opaque;  // the same with every alpha 255
};

struct Case {
  const char* name;
  const char* expected;  // ImageMagick's result
  int tolerance;         // per channel; 0 where the maths is exact
  std::function<void(DC* dst, const Sources& s)> draw;
};

// ImageMagick blends in floating point and rounds; the blitters truncate in 8-bit steps.
constexpr int kBlendTolerance = 2;

const Case kCases[] = {
    {"copy", "copy.bgra", 0, [](DC* d, const Sources& s) { ovx::_bltDC(d, 8, 10, kSrcW, kSrcH, s.plain, 0, 0, 0, 0, video::kNoKey); }},
    {"colour key", "keyed.bgra", 0,
     [](DC* d, const Sources& s) { ovx::_bltDC(d, 8, 10, kSrcW, kSrcH, s.keyed, 0, 0, video::kBlitColourKey, 0, kKey); }},
    {"source alpha", "alpha.bgra", kBlendTolerance,
     [](DC* d, const Sources& s) { ovx::_bltDC(d, 8, 10, kSrcW, kSrcH, s.plain, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey); }},
    {"constant alpha 128", "const128.bgra", kBlendTolerance,
     [](DC* d, const Sources& s) {
       ovx::_bltDC(d, 8, 10, kSrcW, kSrcH, s.opaque, 0, 0, video::BLIT_CONST_ALPHA, 128, video::kNoKey);
     }},
    {"source cut on the left and top", "copy.bgra", 0,
     [](DC* d, const Sources& s) {
       // Drawn in two parts: the negative source origin moves the destination, as the kernel says.
       ovx::_bltDC(d, 8, 10, kSrcW, kSrcH, s.plain, 0, 0, 0, 0, video::kNoKey);
       ovx::_bltDC(d, 8 - 10, 10 - 7, kSrcW, kSrcH, s.plain, -10, -7, 0, 0, video::kNoKey);
     }},
    {"pixels", "points.bgra", 0,
     [](DC* d, const Sources&) {
       for (auto [x, y] : {std::pair{3, 4}, {63, 63}, {0, 0}}) ovx::_setpixelDC(d, x, y, 0x13579B);
       ovx::_setpixelDC(d, -1, 5, 0xffffff);  // outside: nothing
     }},
    {"fill", "fill.bgra", 0,
     [](DC* d, const Sources&) {
       Rect r{10, 12, 40, 30};
       ovx::_fillrectangleDC(d, &r, 0x123456);
     }},
    {"rectangle outline", "outline.bgra", 0,
     [](DC* d, const Sources&) {
       ovx::_setfgcolorDC(d, 0xABCDEF);
       Rect r{5, 6, 50, 40};
       ovx::_rectangleDC(d, &r);
     }},
    {"lines", "lines.bgra", 0,
     [](DC* d, const Sources&) {
       ovx::_setfgcolorDC(d, 0xFEDCBA);
       ovx::_movetoDC(d, 3, 50);
       ovx::_linetoDC(d, 60, 50);
       ovx::_movetoDC(d, 30, 2);
       ovx::_linetoDC(d, 30, 60);
       ovx::_movetoDC(d, 0, 0);
       ovx::_linetoDC(d, 40, 40);
     }},
};

std::vector<u32> opaque(std::vector<u32> px) {
  for (u32& p : px) p |= 0xff000000u;
  return px;
}

class DrawOracle : public VideoTest {
 protected:
  // The memory path: a 64 x 64 system-memory DC (any fixture's, for the DCs it keeps).
  std::vector<u32> draw_in_memory(const Case& c) { return memory_path(this, c); }

 public:
  template <typename Fixture>
  static std::vector<u32> memory_path(Fixture* f, const Case& c) {
    std::vector<u32> src = read_pixels("src.bgra");
    DC* dst = f->memory_dc(kDstW, kDstH, read_pixels("dst.bgra"));
    DC* plain = f->memory_dc(kSrcW, kSrcH, src);
    DC* op = f->memory_dc(kSrcW, kSrcH, opaque(src));
    c.draw(dst, Sources{plain, plain, op});
    u32* p = pixels_of(dst);
    return std::vector<u32>(p, p + kDstW * kDstH);
  }

 protected:
  DC* surface(const std::vector<u32>& px, u32 key) {
    DC* screen = ovx::_getscreenDC(nullptr);
    DC* dc = ovx::_createcompatibleDC(screen, kSrcW, kSrcH, 0);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(dc->storage, video::STORAGE_SURFACE);
    EXPECT_EQ(ovx::_uploadimageDC(dc, reinterpret_cast<const u8*>(px.data()), 32, kSrcW, kSrcH, key, nullptr, nullptr), 0);
    dcs_.push_back(dc);
    return dc;
  }

  // The driver path: the software driver's screen, with surfaces as sources.
  std::vector<u32> draw_on_screen(const Case& c) {
    DC* screen = ovx::_getscreenDC(nullptr);
    u32* frame = video::sw::sw_frame_buffer(0);
    std::vector<u32> dst = read_pixels("dst.bgra");
    for (int y = 0; y < kDstH; ++y) std::memcpy(frame + y * video::sw::kFrameWidth, &dst[y * kDstW], kDstW * 4);
    std::vector<u32> src = read_pixels("src.bgra");
    Sources s{surface(src, video::kNoKey), surface(src, kKey), surface(opaque(src), video::kNoKey)};
    c.draw(screen, s);
    std::vector<u32> out(kDstW * kDstH);
    for (int y = 0; y < kDstH; ++y) std::memcpy(&out[y * kDstW], frame + y * video::sw::kFrameWidth, kDstW * 4);
    return out;
  }
};

TEST_F(DrawOracle, InMemoryMatchesImageMagick) {
  for (const Case& c : kCases) {
    std::vector<u32> got = draw_in_memory(c);
    std::string first;
    EXPECT_EQ(count_differences(got.data(), kDstW, read_pixels(c.expected), kDstW, kDstH, c.tolerance, &first), 0)
        << c.name << ": first difference at " << first;
  }
}

TEST_F(DrawOracle, SoftwareDriverMatchesImageMagickAndTheMemoryPath) {
  open_video();
  for (const Case& c : kCases) {
    std::vector<u32> screen = draw_on_screen(c);
    std::string first;
    EXPECT_EQ(count_differences(screen.data(), kDstW, read_pixels(c.expected), kDstW, kDstH, c.tolerance, &first), 0)
        << c.name << ": first difference from ImageMagick at " << first;
    std::vector<u32> memory = draw_in_memory(c);
    EXPECT_EQ(count_differences(screen.data(), kDstW, memory, kDstW, kDstH, 0, &first), 0)
        << c.name << ": driver and memory paths differ first at " << first;
  }
  EXPECT_TRUE(panics().empty());
}

TEST_F(DrawOracle, ScaleblitOnTheSoftwareDriverDrawsAtTheSourceSize) {
  open_video();
  Case copy = kCases[0];
  copy.draw = [](DC* d, const Sources& s) {
    ovx::_scaleblitDC(d, 8, 10, kSrcW, kSrcH, s.plain, 0, 0, kSrcW / 2, kSrcH / 2, 0, video::kNoKey, 0, 0, 20000);
  };
  std::vector<u32> screen = draw_on_screen(copy);
  std::string first;
  EXPECT_EQ(count_differences(screen.data(), kDstW, read_pixels("copy.bgra"), kDstW, kDstH, 0, &first), 0) << first;
}

// ---- Conversions between depths ------------------------------------------------------------------

TEST_F(DrawOracle, ConversionsBetweenDepthsMatchImageMagick) {
  const int n = kSrcW * kSrcH;
  std::vector<u8> src = read_file("src.bgra");
  std::vector<u8> bgr = read_file("src.bgr");
  std::vector<u8> out24(n * 3);
  ovx::_convertpixels(out24.data(), 24, src.data(), 32, n, video::kNoKey, nullptr);
  EXPECT_EQ(out24, bgr) << "32 to 24 bits";

  std::vector<u32> out32(n);
  ovx::_convertpixels(reinterpret_cast<u8*>(out32.data()), 32, bgr.data(), 24, n, video::kNoKey, nullptr);
  std::string first;
  EXPECT_EQ(count_differences(out32.data(), kSrcW, read_pixels("src.bgra"), kSrcW, kSrcH, 0, &first), 0) << "24 to 32: " << first;
  for (u32 p : out32) ASSERT_EQ(p >> 24, 0xffu) << "24 to 32 bits adds alpha 0xFF";

  // 32 to 16 packs 5-6-5 by truncation; ImageMagick rounds, so a field may be one step away.
  std::vector<u8> im565 = read_file("src565.raw");
  std::vector<u16> out16(n);
  ovx::_convertpixels(reinterpret_cast<u8*>(out16.data()), 16, src.data(), 32, n, video::kNoKey, nullptr);
  for (int i = 0; i < n; ++i) {
    u16 want = u16(im565[2 * i] | im565[2 * i + 1] << 8), got = out16[i];
    ASSERT_LE(std::abs((got >> 11) - (want >> 11)), 1) << "red of pixel " << i;
    ASSERT_LE(std::abs(((got >> 5) & 63) - ((want >> 5) & 63)), 1) << "green of pixel " << i;
    ASSERT_LE(std::abs((got & 31) - (want & 31)), 1) << "blue of pixel " << i;
  }

  // 8 bits through a palette: exact.
  std::vector<u8> idx = read_file("pal.idx");
  std::vector<u32> palette(256);
  std::vector<u8> pal = read_file("pal.pal");
  std::memcpy(palette.data(), pal.data(), std::min(pal.size(), palette.size() * 4));
  std::vector<u8> out8(n * 3);
  ovx::_convertpixels(out8.data(), 24, idx.data(), 8, n, video::kNoKey, palette.data());
  EXPECT_EQ(out8, read_file("pal.bgr")) << "8 to 24 bits through the palette";
}

TEST_F(DrawOracle, SixteenBitPixelsUnpackWithinOneStepOfImageMagick) {
  // ImageMagick widens 5 bits to 8 by rounding, the colour tables by truncation.
  std::vector<u8> im565 = read_file("src565.raw");
  std::vector<u8> im_bgr = read_file("src565.bgr");
  const int n = kSrcW * kSrcH;
  for (int i = 0; i < n; ++i) {
    u32 c = ovx::unpack565(u16(im565[2 * i] | im565[2 * i + 1] << 8));
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_LE(std::abs(int((c >> (8 * ch)) & 0xff) - int(im_bgr[3 * i + ch])), 1) << "pixel " << i << " channel " << ch;
    }
  }
}

// ---- The OpenGL driver: the same table, drawn headless on Mesa's software rasteriser ---------------

// GL blends in its own rounding (s * a + d * (1 - a), rounded) where the blitters truncate.
constexpr int kGlBlendTolerance = 2;

int gl_tolerance(const Case& c) { return c.tolerance ? kGlBlendTolerance : 0; }

class OpenGlDraw : public OpenGlTest {
 protected:
  // The destination picture in the screen's top-left corner, then the case drawn over it.
  std::vector<u32> draw_on_gl(const std::function<void(DC*, const Sources&)>& draw) {
    std::vector<u32> src = read_pixels("src.bgra");
    DC* dst = surface(read_pixels("dst.bgra"), kDstW, kDstH);
    EXPECT_EQ(ovx::_bltDC(screen(), 0, 0, kDstW, kDstH, dst, 0, 0, 0, 0, video::kNoKey), 0);
    Sources s{surface(src, kSrcW, kSrcH), surface(src, kSrcW, kSrcH, kKey), surface(opaque(src), kSrcW, kSrcH)};
    draw(screen(), s);
    return crop(0, kDstW, kDstH);
  }
};

TEST_F(OpenGlDraw, MatchesImageMagickAndTheSoftwarePath) {
  open_gl();
  for (const Case& c : kCases) {
    std::vector<u32> gl = draw_on_gl(c.draw);
    std::string first;
    EXPECT_EQ(count_differences(gl.data(), kDstW, read_pixels(c.expected), kDstW, kDstH, c.tolerance + gl_tolerance(c), &first), 0)
        << c.name << ": first difference from ImageMagick at " << first;
    // The memory path draws what the software driver draws, pixel for pixel (tested above).
    std::vector<u32> memory = DrawOracle::memory_path(this, c);
    EXPECT_EQ(count_differences(gl.data(), kDstW, memory, kDstW, kDstH, gl_tolerance(c), &first), 0)
        << c.name << ": OpenGL and software drivers differ first at " << first;
  }
  EXPECT_TRUE(panics().empty());
}

// ---- The board driver: the same table as command packets, drawn by the simulated board ------------

// The board blends at a constant alpha of four bits (128 becomes 136).
constexpr int kBoardConstantAlphaTolerance = 10;

class QvbDraw : public DrawOracle {
 protected:
  void SetUp() override {
    DrawOracle::SetUp();
    ovx::test_seams().driver_lookup = [](std::string_view) { return video::qvb::qvb_get_driver(); };
    platform::pcw_set_port_driver(video::qvb::make_simulated_bus(2));
    ASSERT_EQ(platform::pcw_port_open(), 0);
    frontend::set_command_line("game.ini QVB1LC 1");
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    platform::pcw_kill_periodic();  // the tests flush instead of waiting for frames
  }
  void TearDown() override {
    DrawOracle::TearDown();
    video::qvb::qvb_shutdown();
    platform::pcw_port_close();
    platform::pcw_set_port_driver(nullptr);
  }
  DC* board_surface(const std::vector<u32>& px) {
    DC* dc = ovx::_createcompatibleDC(ovx::_getscreenDC(nullptr), kSrcW, kSrcH, 0);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(dc->storage, video::STORAGE_SURFACE);
    std::memcpy(pixels_of(dc), px.data(), px.size() * 4);
    dcs_.push_back(dc);
    return dc;
  }
  // The screen's frame buffer as the board drew it, once it has carried out every packet.
  std::vector<u32> draw_on_board(const Case& c) {
    DC* screen = ovx::_getscreenDC(nullptr);
    u32* frame = pixels_of(screen);
    std::vector<u32> dst = read_pixels("dst.bgra");
    for (int y = 0; y < kDstH; ++y) std::memcpy(frame + y * 640, &dst[y * kDstW], kDstW * 4);
    // The sources are board surfaces holding the pictures as the memory path's DCs do: what a
    // keyed upload leaves in a surface is the kernel's business, not the board's.
    std::vector<u32> src = read_pixels("src.bgra");
    DC* plain = board_surface(src);
    Sources s{plain, plain, board_surface(opaque(src))};
    c.draw(screen, s);
    EXPECT_EQ(video::qvb::qvb_get_driver()->flush(screen), 0);
    std::vector<u32> out(kDstW * kDstH);
    for (int y = 0; y < kDstH; ++y) std::memcpy(&out[y * kDstW], frame + y * 640, kDstW * 4);
    return out;
  }
};

TEST_F(QvbDraw, MatchesImageMagickAndTheMemoryPath) {
  for (const Case& c : kCases) {
    std::vector<u32> board = draw_on_board(c);
    const int tolerance = std::string(c.name).find("constant") != std::string::npos ? kBoardConstantAlphaTolerance : c.tolerance;
    std::string first;
    EXPECT_EQ(count_differences(board.data(), kDstW, read_pixels(c.expected), kDstW, kDstH, tolerance, &first), 0)
        << c.name << ": first difference from ImageMagick at " << first;
    std::vector<u32> memory = draw_in_memory(c);
    EXPECT_EQ(count_differences(board.data(), kDstW, memory, kDstW, kDstH, tolerance == c.tolerance ? 0 : tolerance, &first), 0)
        << c.name << ": board and memory paths differ first at " << first;
  }
  EXPECT_TRUE(panics().empty());
}

}  // namespace
