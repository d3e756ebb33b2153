// The software driver on its own terms: its table, windows through a stand-in window service,
// present into the frame store, surfaces, uploads, fonts and text, the line, and rectangles that
// would reach outside the frame buffer.
#include <climits>

#include "platform/mtouch.h"
#include "video/screen_common.h"
#include "video/gl/ogl_driver.h"
#include "text_cases.h"

namespace {

using namespace videotest;
using video::sw::kFrameHeight;
using video::sw::kFrameWidth;

// Stands in for the window front end: each window the driver asks for is recorded in windows_
// instead of being opened. Tests call open_video first, because screen() and pixel() depend on a
// started video mode.
class SoftwareDriver : public VideoTest {
 protected:
  struct Window {
    int screen;
    std::string title;
    int x, y, w, h;
    video::MouseSink mouse;
  };
  void SetUp() override {
    VideoTest::SetUp();
    video::ScreenWindowService service;
    // The callback holds `this`, so it must not outlive the fixture; TearDown replaces the service
    // for that reason. Returning true tells the driver its window exists, and the lock guards the
    // list against a call from another thread.
    service.create = [this](int screen, const std::string& title, int x, int y, int w, int h, video::MouseSink mouse) {
      std::lock_guard lock(mutex_);
      windows_.push_back({screen, title, x, y, w, h, std::move(mouse)});
      return true;
    };
    video::set_screen_window_service(service);
  }
  void TearDown() override {
    // The recording callback goes first, so the video shutdown in the base TearDown can no longer
    // reach this fixture through it.
    video::set_screen_window_service({});
    VideoTest::TearDown();
  }
  const video::VideoDriver* d() { return video::sw::sw_get_driver(); }
  DC* screen() { return ovx::_getscreenDC(nullptr); }
  // Reads screen 0's frame buffer directly, without a bounds check, so coordinates must stay
  // within 640 x 480. The whole word comes back, alpha byte included; tests that care only about
  // colour mask it with 0xffffff.
  u32 pixel(int x, int y) { return video::sw::sw_frame_buffer(0)[y * kFrameWidth + x]; }

  std::mutex mutex_;
  std::vector<Window> windows_;
};

TEST_F(SoftwareDriver, TableAndCapabilities) {
  EXPECT_EQ(d()->tag, video::kDriverTag);
  EXPECT_EQ(d()->getcaps(), 0x09FFu);
  EXPECT_EQ(d()->reserved(), -1);
  EXPECT_EQ(d()->chiprecordsize(), 0);
  EXPECT_EQ(d()->shapedblit, nullptr) << "no shaped blits without the capability bit 0x2000";
  EXPECT_EQ(video::driver_for_name("SOFTWARE"), d());
  EXPECT_EQ(video::driver_for_name("software"), video::ogl::ogl_get_driver()) << "lower case names the OpenGL driver";
  // The font is a zeroed local, so its magic is wrong and its storage is not the driver's to free;
  // -1 shows that the magic is checked first.
  video::DriverFont fake{};
  EXPECT_EQ(d()->freefont(&fake), -1) << "no magic, nothing freed";
}

TEST_F(SoftwareDriver, TwoScreensGetTheirWindowsStackedAtTheFixedPlaces) {
  open_video(2);
  ASSERT_EQ(windows_.size(), 2u);
  EXPECT_EQ(windows_[0].title, "ZV5 Software Window");
  EXPECT_EQ(windows_[0].x, 550);
  EXPECT_EQ(windows_[0].y, 480);
  // The second window covers y 0 to 480 and so ends exactly where the first one begins.
  EXPECT_EQ(windows_[1].y, 0);
  EXPECT_EQ(windows_[1].w, 640);
  EXPECT_EQ(windows_[1].h, 480);
  EXPECT_TRUE(windows_[0].mouse);
  EXPECT_FALSE(windows_[1].mouse) << "clicks on screen 2's window send nothing";
}

TEST_F(SoftwareDriver, ASecondScreenIsRefusedWithOneChipOrAForeignScreen) {
  open_video(1);
  // Passing the first screen's DC asks for the next screen, which a start with one chip does not
  // have.
  EXPECT_EQ(ovx::_getscreenDC(screen()), nullptr);
  EXPECT_EQ(d()->createscreen(screen(), 640, 480, 32, 0), nullptr);
  DC* other = memory_dc(640, 480);
  // With the chip count raised to 2, a shortage of chips no longer explains a refusal; what
  // remains is that `other` is a memory DC and not a screen.
  d()->initchips(nullptr, 2, nullptr);
  EXPECT_EQ(d()->createscreen(other, 640, 480, 32, 0), nullptr);
  EXPECT_EQ(d()->createscreen(nullptr, 800, 600, 32, 0), nullptr) << "the frame buffer has one size";
}

TEST_F(SoftwareDriver, PresentPutsTheFrameIntoTheStore) {
  open_video();
  Rect r{0, 0, 640, 480};
  ovx::_fillrectangleDC(screen(), &r, 0x204060);
  EXPECT_EQ(ovx::_flipDC(screen()), 0);
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  EXPECT_GE(f.serial, 1u);
  // This is the last pixel, index 307199, so the copy must reach the end of the frame. The fill
  // colour 0x204060 arrives with its alpha byte set to ff.
  EXPECT_EQ(f.pixels[479 * 640 + 639], 0xff204060u);
}

TEST_F(SoftwareDriver, MousePositionsScaleToTheTouchScreen) {
  using video::client_to_touch;
  // The third argument is the highest touch coordinate, not a size. The last client pixel must
  // land on it at every scale: 319 * 640 / 320 would give only 638, whereas 319 * 639 / 319 gives
  // 639.
  EXPECT_EQ(client_to_touch(1279, 1280, 639), 639) << "bottom-right pixel at 200 %";
  EXPECT_EQ(client_to_touch(319, 320, 639), 639) << "at 50 %";
  EXPECT_EQ(client_to_touch(0, 640, 639), 0);
  EXPECT_EQ(client_to_touch(-5, 640, 639), 0);
  EXPECT_EQ(client_to_touch(5000, 640, 639), 639);
  // One pixel leaves no span to scale over: client size minus one is zero and cannot be a divisor.
  // The answer is 0 even for a position beyond the area.
  EXPECT_EQ(client_to_touch(3, 1, 479), 0) << "a client area of one pixel";
}

// The frame timer's period is 1000 / rate whole milliseconds, and the kernel is told it; a rate
// above 1000 a second still leaves the timer a period to wait, rather than none at all.
TEST_F(SoftwareDriver, TheFrameTimersPeriodFollowsTheRateAndNeverReachesZero) {
  // Rates of zero or below get 16 ms, the same as 60 a second. 1000 / 30 is cut to 33, and 1000 /
  // 1001 would be cut to 0 but is held at 1.
  const struct {
    int fps;
    int period_ms;
  } rows[] = {{0, 16}, {-5, 16}, {30, 33}, {60, 16}, {1000, 1}, {1001, 1}, {5000, 1}, {2147483647, 1}};
  for (const auto& row : rows) {
    video::FrameTimer timer;
    video::ScreenCtx ctx{};
    timer.fps = row.fps;
    video::frame_timer_arm(&timer, &ctx);
    EXPECT_EQ(timer.period_ms, row.period_ms) << row.fps << " frames a second";
    // The kernel's figure comes from the whole-millisecond period, not from the rate: 30 frames a
    // second gives 33000 microseconds, not 33333.
    EXPECT_EQ(ctx.frame_us, u32(row.period_ms) * 1000) << row.fps << " frames a second";
  }
}

TEST_F(SoftwareDriver, FillOnASurfaceDrawsNothingAndRectanglesStayInsideTheFrame) {
  open_video();
  DC* s = screen();
  DC* surface = ovx::_createcompatibleDC(s, 16, 16, 0);
  ASSERT_NE(surface, nullptr);
  // Surfaces put in dcs_ are deleted by the base TearDown, which does so before it shuts the video
  // down.
  dcs_.push_back(surface);
  Rect r{0, 0, 16, 16};
  EXPECT_EQ(d()->fill(surface, &r, 0xffffff), 0);
  // Straight at the driver, as if the kernel had passed anything at all.
  ovx::_lockDC(s);
  // The width of this rectangle does not fit in an int, so it has to be cut to the frame before
  // any size is worked out from it.
  Rect huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  EXPECT_EQ(d()->fill(s, &huge, 0x010203), 0);
  // Cut to the frame, this leaves the 10 x 10 pixels from (630, 470) to (639, 479), and the pixel
  // checked at (631, 471) is one of them.
  Rect corner{630, 470, 700, 900};
  EXPECT_EQ(d()->fill(s, &corner, 0x445566), 0);
  // Source column 0 falls on screen column -95 and column 15 on -80, and rows do the same, so the
  // whole surface lands off screen and pixel (0, 0) keeps its fill.
  EXPECT_EQ(d()->blit(s, -100, -100, 1000, 1000, surface, -5, -5, 0, 0, video::kNoKey), 0);
  // Here x + width and y + height would overflow an int. Only columns from 635 and rows from 475
  // can be touched, which leaves (631, 471) alone.
  EXPECT_EQ(d()->blit(s, 635, 475, INT_MAX, INT_MAX, surface, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey), 0);
  // The line starts at the DC's pen, set directly here to a point far to the left. It stays in
  // rows 5 and 6, so neither pixel checked below is crossed.
  s->pen_x = -1000000;
  s->pen_y = 5;
  EXPECT_EQ(d()->line(s, 1000000, 6), 0);
  ovx::_unlockDC(s);
  EXPECT_EQ(pixel(631, 471), 0xff445566u);
  EXPECT_EQ(pixel(0, 0), 0xff010203u);
}

TEST_F(SoftwareDriver, ABlitIntoASurfaceCopiesIntoItAndLeavesTheScreen) {
  open_video();
  DC* s = screen();
  DC* from = ovx::_createcompatibleDC(s, 4, 2, 0);
  DC* into = ovx::_createcompatibleDC(s, 3, 3, 0);
  ASSERT_NE(from, nullptr);
  ASSERT_NE(into, nullptr);
  dcs_.push_back(from);
  dcs_.push_back(into);
  // Row 0 holds values 1 to 4 and row 1 holds 5 to 8. The third pixel has alpha 0, so that a copy
  // which forces or drops alpha shows up.
  const u32 px[8] = {0xff000001, 0xff000002, 0x00000003, 0xff000004, 0xff000005, 0xff000006, 0xff000007, 0xff000008};
  ASSERT_EQ(ovx::_uploadimageDC(from, reinterpret_cast<const u8*>(px), 32, 4, 2, video::kNoKey, nullptr, nullptr), 0);
  Rect all{0, 0, 640, 480};
  ovx::_fillrectangleDC(s, &all, 0x123456);
  // Cut to the destination surface: (1, 1) to (2, 2) takes source columns 1 and 2 of row 0.
  EXPECT_EQ(ovx::_bltDC(into, 1, 1, 4, 2, from, 1, 0, 0, 0, video::kNoKey), 0);
  // The blit above put source pixel (2, 1), 0xff000007, here, so reading 0 later proves the erase.
  EXPECT_EQ(ovx::_setpixelDC(into, 2, 2, 0), 0) << "a surface's pixels can be erased one by one";
  // pixel() sees only the screen, so the surface is copied to the origin, where its coordinates
  // and the screen's agree.
  EXPECT_EQ(ovx::_bltDC(s, 0, 0, 3, 3, into, 0, 0, 0, 0, video::kNoKey), 0);
  EXPECT_EQ(pixel(1, 1), 0xff000002u);
  EXPECT_EQ(pixel(2, 1), 0x00000003u) << "a plain copy keeps the alpha byte";
  EXPECT_EQ(pixel(1, 2), 0xff000006u);
  EXPECT_EQ(pixel(2, 2), 0u);
  EXPECT_EQ(pixel(5, 5), 0xff123456u) << "the screen outside stays";
  EXPECT_EQ(d()->blit(into, 0, 0, 3, 3, into, 0, 0, 0, 0, video::kNoKey), -1) << "not into itself";
}

TEST_F(SoftwareDriver, LinesWalkTheMajorAxisAndKeepBothEnds) {
  open_video();
  DC* s = screen();
  ovx::_setfgcolorDC(s, 0xff00ff00);
  ovx::_movetoDC(s, 10, 0);
  EXPECT_EQ(ovx::_linetoDC(s, 0, 10), 0);
  // All eleven pixels have x + y = 10, so the loop covers both end points as well as the steps
  // between them.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(pixel(10 - i, i), 0xff00ff00u) << i;
  EXPECT_EQ(pixel(9, 0), 0u) << "not the mirrored diagonal";
  // Drawing moves the pen to the end point, from which a following line would continue.
  EXPECT_EQ(s->pen_x, 0);
  EXPECT_EQ(s->pen_y, 10);
}

TEST_F(SoftwareDriver, UploadsFromEightAndTwentyFourBitImages) {
  open_video();
  DC* s = screen();
  DC* surface = ovx::_createcompatibleDC(s, 4, 1, 0);
  ASSERT_NE(surface, nullptr);
  dcs_.push_back(surface);
  u32 palette[256] = {};
  palette[1] = 0x112233;
  palette[5] = 0x445566;
  const u8 indices[4] = {1, 5, 1, 5};
  // Transparent index 5: fully transparent texels, the rest opaque.
  ASSERT_EQ(ovx::_uploadimageDC(surface, indices, 8, 4, 1, 5, palette, nullptr), 0);
  Rect bg{0, 0, 4, 1};
  ovx::_fillrectangleDC(s, &bg, 0x999999);
  // The blend flag is what makes the transparent texels count: they let the 0x999999 background
  // through at columns 1 and 3.
  EXPECT_EQ(ovx::_bltDC(s, 0, 0, 4, 1, surface, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey), 0);
  EXPECT_EQ(pixel(0, 0) & 0xffffff, 0x112233u);
  EXPECT_EQ(pixel(1, 0) & 0xffffff, 0x999999u);
  const u8 bgr[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(ovx::_uploadimageDC(surface, bgr, 24, 4, 1, video::kNoKey, nullptr, nullptr), 0);
  EXPECT_EQ(ovx::_bltDC(s, 0, 0, 4, 1, surface, 0, 0, 0, 0, video::kNoKey), 0);
  // Bytes are stored blue, green, red: the second pixel is 4, 5, 6 and reads as 0x060504, with
  // alpha filled in as ff.
  EXPECT_EQ(pixel(1, 0), 0xff060504u);
  EXPECT_EQ(surface->vmem, 1);
}

TEST_F(SoftwareDriver, YV12FramesMatchFfmpegsDecoding) {
  ovx::setting_define("Video.3D.Active", 0);  // as control start-up creates it; the driver sets it
  open_video();
  DC* s = screen();
  // The software driver runs the kernel in 3D mode, where YV12 surfaces keep their format.
  DC* surface = ovx::_createbitmapDC(s, video::STORAGE_SURFACE, 32, 16, 32, video::FORMAT_YV12);
  ASSERT_NE(surface, nullptr);
  dcs_.push_back(surface);
  EXPECT_EQ(surface->format, video::FORMAT_YV12);
  std::vector<u8> frame = read_file("frame.yv12");
  // At 12 bits a pixel, 32 x 16 takes 768 bytes: 512 of luma, then two quarter-size chroma planes
  // of 128 each.
  ASSERT_EQ(ovx::_uploadimageDC(surface, frame.data(), 12, 32, 16, video::kNoKey, nullptr, nullptr), 0);
  ASSERT_EQ(ovx::_bltDC(s, 0, 0, 32, 16, surface, 0, 0, 0, 0, video::kNoKey), 0);
  std::string first;
  // Each colour channel may differ by up to 2, which leaves room for rounding in the colour
  // conversion; alpha is not compared.
  EXPECT_EQ(count_differences(video::sw::sw_frame_buffer(0), kFrameWidth, read_pixels("frame_yv12.bgra"), 32, 16, 2, &first), 0)
      << "first difference at " << first;
}

TEST_F(SoftwareDriver, UploadDcNeedsEqualPitchesAndStreamsOnlyTheFirstFrame) {
  open_video();
  DC* s = screen();
  DC* surface = ovx::_createcompatibleDC(s, 4, 2, 0);
  DC* mem = memory_dc(4, 2, std::vector<u32>(8, 0xff0a0b0c));
  // Three pixels a row make a pitch of 12 bytes against the surface's 16. memory_dc registers its
  // own DCs for deletion, so only the surface is added by hand.
  DC* narrow = memory_dc(3, 2);
  dcs_.push_back(surface);
  EXPECT_EQ(ovx::_uploadDC(surface, narrow, 0), -1);
  EXPECT_FALSE(panics().empty()) << "a failed accelerated load panics";
  EXPECT_EQ(ovx::_uploadDC(surface, mem, 1), 0);
  // Changing the source between two streamed uploads tells them apart: the second still returns 0,
  // but the surface must go on showing 0xff0a0b0c.
  std::fill_n(pixels_of(mem), 8, 0xff000001);
  EXPECT_EQ(ovx::_uploadDC(surface, mem, 1), 0);
  EXPECT_EQ(ovx::_bltDC(s, 0, 0, 4, 2, surface, 0, 0, 0, 0, video::kNoKey), 0);
  EXPECT_EQ(pixel(3, 1), 0xff0a0b0cu) << "a streamed surface keeps its first frame";
  DC* ws = ovx::_createworkspaceDC(s, 8, 8, 32, 0);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->storage, video::STORAGE_MEMORY) << "a workspace becomes system memory";
  // Deleted here and therefore kept out of dcs_, which would delete it a second time.
  EXPECT_EQ(ovx::_deleteDC(ws), 0);
}

TEST_F(SoftwareDriver, GlyphsTakeTheForegroundOverTheBackground) {
  open_video();
  // The scenario creates and frees a font, so an equal count afterwards shows that its node was
  // given back.
  int nodes = video::sw::sw_node_count();
  glyph_scenario(d(), screen(), [this](int x, int y) { return pixel(x, y); });
  EXPECT_EQ(video::sw::sw_node_count(), nodes);
}

TEST_F(SoftwareDriver, DeviceTextNeedsAFontWithAGlyphSurface) {
  open_video();
  // The scenario adds its glyph surface to dcs_ and leaves the deletion to TearDown.
  device_text_scenario(d(), screen(), &dcs_, [this](int x, int y) { return pixel(x, y); });
}

}  // namespace
