// The video kernel's own rules: the OVX heap, DC creation limits, the video start's refusals, the
// flyback chain, rectangles, and what happens to handles and rectangles that do not check out.
#include <climits>

#include "ovx/test_seams.h"
#include "video_fixture.h"

namespace {

using namespace videotest;

// Adds nothing to VideoTest; it gives these tests their own suite name. Much of the kernel works
// on memory DCs with no video started, so a test calls open_video only when it needs a screen or a
// driver.
class Kernel : public VideoTest {};

// A block's header sits directly in front of the pointer handed out, so stepping back one
// OvxHeapHeader finds it. Its size field holds the 100 bytes asked for, while the bytes in use
// grow by 108. A zero-byte request yields null, and ovx_free returns 0 for null and 1 for a block
// it released.
TEST_F(Kernel, HeapBlocksCarryTheirHeaderAndAreStampedWhenFreed) {
  EXPECT_EQ(ovx::ovx_malloc(0), nullptr);
  EXPECT_EQ(ovx::ovx_free(nullptr), 0);
  u32 before = gos::gos_mem_bytes_in_use();
  auto* p = static_cast<u8*>(ovx::ovx_malloc(100));
  ASSERT_NE(p, nullptr);
  auto* header = reinterpret_cast<ovx::OvxHeapHeader*>(p) - 1;
  EXPECT_EQ(header->magic, ovx::kHeapMagic);
  EXPECT_EQ(header->size, 100);
  EXPECT_EQ(gos::gos_mem_bytes_in_use(), before + 108);
  EXPECT_EQ(ovx::ovx_free(p), 1);
  EXPECT_EQ(gos::gos_mem_bytes_in_use(), before);
  EXPECT_TRUE(panics().empty());
}

TEST_F(Kernel, MemoryDcLimitsAndFormats) {
  // The size limit counts pixels, not bytes or sides: 0x800 x 0x400 is 0x200000 pixels and passes,
  // while 0x200001 x 1 fails. Pitch is in pixels, as the 16-bit row shows with 10 for a width of
  // 10, except at 1 bpp, where 17 pixels round up to 3 bytes.
  struct Case {
    const char* name;
    i32 w, h, bpp;
    u32 format;
    bool made;
    i32 pitch;
  } cases[] = {
      {"largest accepted", 0x800, 0x400, 8, 0, true, 0x800},
      {"one pixel more", 0x200001, 1, 8, 0, false, 0},
      {"zero width", 0, 10, 32, 0, false, 0},
      {"negative height", 10, -1, 32, 0, false, 0},
      {"1 bpp pitch in bytes", 17, 3, 1, 0, true, 3},
      {"unknown depth", 10, 10, 12, 0, false, 0},
      {"unknown format", 10, 10, 32, 0x12345678, false, 0},
      {"YV12 outside 3D mode", 10, 10, 16, video::FORMAT_YV12, true, 10},
  };
  for (const Case& c : cases) {
    DC* dc = ovx::_creatememDC(c.w, c.h, c.bpp, c.format);
    EXPECT_EQ(dc != nullptr, c.made) << c.name;
    if (!dc) continue;
    EXPECT_EQ(dc->pitch, c.pitch) << c.name;
    EXPECT_EQ(dc->clip.right, c.w) << c.name;
    EXPECT_EQ(dc->fg, 0xffffffffu) << c.name;
    // YV12 is accepted, but the DC records it as YUV, so code that reads the format back must not
    // expect the value it passed in.
    if (c.format == video::FORMAT_YV12) { EXPECT_EQ(dc->format, video::FORMAT_YUV) << c.name; }
    EXPECT_EQ(ovx::_deleteDC(dc), 0) << c.name;
    EXPECT_EQ(ovx::_deleteDC(dc), -1) << c.name << ": a deleted DC is refused";
  }
  // 1 and 8 bpp are for system memory only.
  open_video();
  DC* screen = ovx::_getscreenDC(nullptr);
  // The screen DC is a real one, so the refusal comes from the depth of 8. The next call asks for
  // 32 bits but passes no DC to work from, and is refused for that.
  EXPECT_EQ(ovx::_createbitmapDC(screen, video::STORAGE_SURFACE, 10, 10, 8, 0), nullptr);
  EXPECT_EQ(ovx::_createworkspaceDC(nullptr, 10, 10, 32, 0), nullptr);
}

TEST_F(Kernel, RectanglesIntersectByTheirOwnRules) {
  // The output starts as all ones so that the first check can tell a cleared result from one left
  // alone. Rectangles a and b overlap in {5, 5, 10, 10}; b ends at 20 and the last rectangle
  // starts at 30, so they share nothing.
  Rect zero{0, 0, 0, 0}, a{-5, -5, 10, 10}, b{5, 5, 20, 20}, out{1, 1, 1, 1};
  EXPECT_EQ(ovx::_intersectrect(&zero, &a, &out), 0);
  EXPECT_EQ(out.right, 0) << "an all-zero rectangle is empty even over the origin";
  EXPECT_EQ(ovx::_intersectrect(&a, &b, &out), 1);
  EXPECT_EQ(out.left, 5);
  EXPECT_EQ(out.bottom, 10);
  Rect far{30, 30, 40, 40};
  EXPECT_EQ(ovx::_intersectrect(&b, &far, &out), 0);
}

TEST_F(Kernel, PixelsOutsideTheClipAreIgnoredAndReadBackByTheDcSize) {
  DC* dc = memory_dc(20, 20);
  dc->clip = {5, 5, 10, 10};
  // A clipped pixel still returns 0: being outside the clip is not an error for _setpixelDC.
  EXPECT_EQ(ovx::_setpixelDC(dc, 2, 2, 0x112233), 0);
  EXPECT_EQ(ovx::_getpixelDC(dc, 2, 2), 0u) << "outside the clip: nothing drawn";
  EXPECT_EQ(ovx::_setpixelDC(dc, 6, 6, 0x112233), 0);
  EXPECT_EQ(ovx::_getpixelDC(dc, 6, 6), 0x112233u);
  EXPECT_EQ(ovx::_getpixelDC(dc, 20, 0), 0xffffffffu) << "reads check the size, not the clip";
  // Moves and lines differ from pixels here: a position outside the clip returns -1. Here (0, 0)
  // lies before the clip's corner at 5, and x = 11 lies past its right edge at 10.
  EXPECT_EQ(ovx::_movetoDC(dc, 0, 0), -1);
  EXPECT_EQ(ovx::_linetoDC(dc, 11, 6), -1);
}

TEST_F(Kernel, ConstantAlphaEdgesAndSixteenBitSources) {
  DC* dst = memory_dc(4, 1, {0xff102030, 0xff102030, 0xff102030, 0xff102030});
  DC* src = memory_dc(4, 1, {0xffa0b0c0, 0xffa0b0c0, 0xffa0b0c0, 0xffa0b0c0});
  // The two blits share one row: pixels 0 and 1 take alpha 255, pixels 2 and 3 take alpha 0. At
  // 255 the source's 0xff alpha byte arrives too, whereas blend_pixel returns a zero top byte,
  // which is what the alpha 0 half shows.
  ovx::_bltDC(dst, 0, 0, 2, 1, src, 0, 0, video::BLIT_CONST_ALPHA, 255, video::kNoKey);
  ovx::_bltDC(dst, 2, 0, 2, 1, src, 0, 0, video::BLIT_CONST_ALPHA, 0, video::kNoKey);
  EXPECT_EQ(pixels_of(dst)[0], 0xffa0b0c0u) << "alpha 255 copies exactly";
  EXPECT_EQ(pixels_of(dst)[2], 0x00102030u) << "alpha 0 keeps the colour and clears the alpha byte";

  DC* d16 = ovx::_creatememDC(4, 1, 16, 0);
  DC* s16 = ovx::_creatememDC(4, 1, 16, 0);
  dcs_.push_back(d16);
  dcs_.push_back(s16);
  Rect all{0, 0, 4, 1};
  // The source is filled with white so that a single drawn pixel would show against the zero
  // destination. The blit below still returns 0, so its result does not tell a caller that nothing
  // was drawn.
  ovx::_fillrectangleDC(s16, &all, 0xffffff);
  EXPECT_EQ(ovx::_bltDC(d16, 0, 0, 4, 1, s16, 0, 0, video::BLIT_SRC_ALPHA | video::kBlitColourKey, 0, 0), 0);
  EXPECT_EQ(ovx::_getpixelDC(d16, 0, 0), 0u) << "per-pixel alpha from 16 bits draws nothing";
}

TEST_F(Kernel, BltWithNegativeSourceOriginMovesTheDestination) {
  DC* dst = memory_dc(30, 1);
  DC* src = memory_dc(5, 1, {1, 2, 3, 4, 5});
  // The source starts 10 pixels before its own left edge, so the destination start moves from 0 to
  // 10. Of the 20 columns asked for, 10 remain, and the source has only 5, so pixels 10 to 14
  // receive 1 to 5 and their neighbours stay 0.
  ovx::_bltDC(dst, 0, 0, 20, 1, src, -10, 0, 0, 0, video::kNoKey);
  EXPECT_EQ(pixels_of(dst)[9], 0u);
  EXPECT_EQ(pixels_of(dst)[10], 1u);
  EXPECT_EQ(pixels_of(dst)[14], 5u);
  EXPECT_EQ(pixels_of(dst)[15], 0u);
}

TEST_F(Kernel, OverlappingBltWithinOneDcCopiesTheOriginalRows) {
  std::vector<u32> px(4 * 4);
  for (int i = 0; i < 16; ++i) px[i] = u32(i);
  DC* dc = memory_dc(4, 4, px);
  // Rows 0 to 2 move down by one within the same memory. Copying from the top would overwrite row
  // 1 before it was read and repeat row 0 all the way down. With the order right, pixel 4 gets 0,
  // pixel 8 gets 4 and pixel 15 gets 11.
  ovx::_bltDC(dc, 0, 1, 4, 3, dc, 0, 0, 0, 0, video::kNoKey);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(pixels_of(dc)[i], u32(i - 4)) << i;
  // The same overlap with blending is refused with -1 rather than drawn.
  EXPECT_EQ(ovx::_bltDC(dc, 0, 1, 4, 3, dc, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey), -1);
}

// Rectangles and positions from the game: negative, huge and overflowing values are cut to the DC.
TEST_F(Kernel, RectanglesAreCutToTheDcWhateverTheirValues) {
  // The filled counts are for an 8 x 8 DC. The whole range covers 64 pixels, though its width does
  // not fit in 32 signed bits, and the corner from -1000 to 2 leaves 2 x 2. Inverted and distant
  // rectangles fill nothing, yet the call still returns 0.
  struct Case {
    const char* name;
    Rect r;
    int filled;
  } cases[] = {
      {"whole range", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 64},
      {"negative corner", {-1000, -1000, 2, 2}, 4},
      {"inverted", {8, 8, 2, 2}, 0},
      {"far outside", {1 << 30, 0, INT_MAX, 8}, 0},
  };
  for (const Case& c : cases) {
    DC* dc = memory_dc(8, 8);
    EXPECT_EQ(ovx::_fillrectangleDC(dc, &c.r, 0xffffff), 0) << c.name;
    int n = 0;
    for (int i = 0; i < 64; ++i) n += pixels_of(dc)[i] == 0xffffff;
    EXPECT_EQ(n, c.filled) << c.name;
  }
  DC* dst = memory_dc(8, 8);
  DC* src = memory_dc(8, 8, std::vector<u32>(64, 7));
  // Adding these origins and sizes in 32 bits would overflow. The blit must return 0 without
  // touching memory outside either DC.
  EXPECT_EQ(ovx::_bltDC(dst, INT_MAX - 2, INT_MIN + 1, INT_MAX, INT_MAX, src, INT_MIN, INT_MAX, 0, 0, video::kNoKey), 0);
  // The destination starts 4 pixels before the corner on both axes, so source pixel (4, 4) lands
  // on (0, 0). The huge size is cut to what both DCs hold.
  EXPECT_EQ(ovx::_bltDC(dst, -4, -4, INT_MAX, INT_MAX, src, 0, 0, 0, 0, video::kNoKey), 0);
  EXPECT_EQ(pixels_of(dst)[0], 7u);
  EXPECT_EQ(ovx::_blitsoftDC(dst, -4, 6, 100, 100, src, -2, 0, 0, 0, video::kNoKey), 0);
  dst->clip = {-50, -50, 1000, 1000};  // a clip written by the game is cut to the DC too
  EXPECT_EQ(ovx::_fillrectangleDC(dst, &cases[0].r, 1), 0);
  // The point (100, 100) is inside the clip as written but outside the 8 x 8 DC, so -1 shows that
  // the cut clip is the one used.
  EXPECT_EQ(ovx::_linetoDC(dst, 100, 100), -1);
}

TEST_F(Kernel, BadHandlesAreRefusedWithAWarning) {
  // The block is real guest memory but all zeroes, so it is the missing magic, not an unreadable
  // address, that gets the handle refused.
  DC* forged = static_cast<DC*>(guest::heap_calloc(sizeof(DC)));
  Rect r{0, 0, 4, 4};
  EXPECT_EQ(ovx::_fillrectangleDC(forged, &r, 1), -1);
  EXPECT_EQ(ovx::_getwidthDC(forged), -1);
  EXPECT_EQ(ovx::_deleteDC(nullptr), -1);
  // A live magic with pixels outside guest memory: refused before a pixel is written.
  *forged = DC{};
  forged->magic = video::kDcMagic;
  forged->bpp = 32;
  forged->width = forged->height = forged->pitch = 1000;
  forged->clip = {0, 0, 1000, 1000};
  forged->pixels = guest::GuestPtr<u8>(0x10);
  // The two calls report the bad pixel address differently: the fill returns 0 as if there were
  // nothing to draw, the single pixel returns -1.
  EXPECT_EQ(ovx::_fillrectangleDC(forged, &r, 1), 0);
  EXPECT_EQ(ovx::_setpixelDC(forged, 1, 1, 1), -1);
  // A screen-context word pointing at memory that is not a screen: no driver is called.
  forged->screen = guest::GuestPtr<video::ScreenCtx>(guest::to_guest(forged));
  forged->storage = video::STORAGE_SURFACE;
  EXPECT_EQ(ovx::_getcapsDC(forged), 0u);
  EXPECT_EQ(ovx::_flipDC(forged), 0);
  EXPECT_NE(warnings().find("_fillrectangleDC"), std::string::npos) << warnings();
  guest::heap_free(forged);
}

// ---- Video start -------------------------------------------------------------------------------

TEST_F(Kernel, VideoStartRefusesBadArgumentsBeforeAnyDriverCall) {
  // Each pair has one bad value. Refresh rates 59 and 86 fall outside the accepted range for mode
  // 2, while modes 0 and 4 come with rates that mode 2 accepts.
  for (auto [mode, refresh] : {std::pair{2, 59}, {2, 86}, {0, 60}, {4, 0}}) {
    EXPECT_EQ(ovx::_setvideomode(mode, refresh, 0), -1) << mode << " " << refresh;
    EXPECT_FALSE(ovx::video_is_open());
  }
  // Mode 2 with refresh 0 is valid, so the failure can come only from the lookup finding no
  // driver.
  ovx::test_seams().driver_lookup = [](std::string_view) -> const video::VideoDriver* { return nullptr; };
  EXPECT_EQ(ovx::_setvideomode(2, 0, 0), -1) << "no driver for the name";
}

TEST_F(Kernel, ScreenCountFollowsTheCommandLineAndTheTopScreenProperty) {
  frontend::set_command_line("game.ini SOFTWARE 3");
  EXPECT_EQ(ovx::_setvideomode(2, 0, 0), -1) << "three screens: no chips, no video";
  open_video(2);
  // Screens are walked as a chain: null asks for the first, a screen asks for the one after it,
  // and the last returns null.
  DC* s1 = ovx::_getscreenDC(nullptr);
  DC* s2 = ovx::_getscreenDC(s1);
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(ovx::_getscreenDC(s2), nullptr);
  EXPECT_EQ(s1->bpp, 32);
  EXPECT_EQ(s1->screen->is_first, 1u);
  EXPECT_EQ(s2->screen->is_first, 0u);
  EXPECT_EQ(s1->screen->lock_sem, s2->screen->lock_sem) << "both screens share one lock";
  EXPECT_EQ(ovx::published_counter("FreeVideoMem2"), 0x1000000u);
  EXPECT_EQ(ovx::setting_int("Video.TrueScreenBpp"), 32);
}

TEST_F(Kernel, FlybackHandlersRunOnEverySecondFrameAtThirtyFps) {
  ovx::setting_define("Video.Fps", 30);
  open_video();
  DC* screen = ovx::_getscreenDC(nullptr);
  // The test drives the frames (open_video stopped the timer).
  static std::atomic<int> calls{0};
  static std::atomic<u32> last{0};
  calls = 0;
  int slots[4];
  // There are four slots, handed out from 0 to 3, and the same handler may fill several of them.
  for (int& s : slots) s = ovx::_attachflybackhandler([](u32 count, u32, u32, u32) -> u32 {
      calls++;
      last = count;
      return 0;
    });
  EXPECT_EQ(slots[3], 3);
  EXPECT_EQ(ovx::_attachflybackhandler([](u32, u32, u32, u32) -> u32 { return 0; }), -1) << "a fifth handler";
  // Detaching slot 1 leaves three handlers. An empty slot and an index past the last one are both
  // refused with -1.
  EXPECT_EQ(ovx::_detachflybackhandler(1), 0);
  EXPECT_EQ(ovx::_detachflybackhandler(1), -1);
  EXPECT_EQ(ovx::_detachflybackhandler(4), -1);
  std::atomic_ref<u32> flybacks(screen->screen->flyback_count);
  u32 count = flybacks.load();
  for (int i = 0; i < 10; ++i) video::sw::sw_tick(0);
  EXPECT_EQ(calls.load(), 5 * 3) << "three handlers on five of ten frames";
  // The flyback count rises once per handler run, not once per frame: ten ticks add 5. The
  // reported period doubles to match, 2 x 16000 = 32000 microseconds.
  EXPECT_EQ(flybacks.load() - count, 5u);
  EXPECT_EQ(ovx::_getflybackperiod(), 2 * screen->screen->frame_us);
  EXPECT_EQ(screen->screen->frame_us, 16000u);
}

TEST_F(Kernel, TopScreenRequiredMakesTheDriverOfferTwoScreens) {
  ovx::setting_define("Game.TopScreenRequired", 1);
  // The driver's chip count follows the property: two screens, so no panic.
  open_video();
  // The inner call returns the first screen and the outer one asks for its successor, which exists
  // only when two screens were opened.
  EXPECT_NE(ovx::_getscreenDC(ovx::_getscreenDC(nullptr)), nullptr);
  EXPECT_TRUE(panics().empty());
}

}  // namespace

namespace {

// Red and blue are blended in one multiply: no borrow from one may reach the other.
TEST(Blend, PackedChannelsEqualTheBlendOfEachChannel) {
  for (u32 a = 0; a < 256; ++a) {
    // Alpha is stretched from 0..255 to 0..256 so that 255 gives a weight of exactly 256 and the
    // shift by 8 returns the source unchanged.
    u32 t = a * 256 / 255;
    // Steps of 5 and 3 keep the run short and still reach both ends, since 255 is a multiple of
    // each.
    for (u32 s = 0; s < 256; s += 5) {
      for (u32 d = 0; d < 256; d += 3) {
        // The shift rounds downwards for negative differences too. With s 0, d 3 and a 128, t is
        // 128 and -384 >> 8 is -2, giving 1, where a division would truncate to -1 and give 2.
        u32 want = u32(int(d) + ((int(s) - int(d)) * int(t) >> 8));
        // Red goes towards s while blue goes towards 255 - s, so the two often move in opposite
        // directions. A falling blue beside a rising red is where a borrow would show as a red
        // value one too low.
        u32 got = ovx::blend_pixel(d << 16 | (255 - d) << 8 | d, s << 16 | (255 - s) << 8 | (255 - s), a);
        ASSERT_EQ(got >> 16 & 0xff, want) << "red s " << s << " d " << d << " a " << a;
        u32 want_b = u32(int(d) + ((int(255 - s) - int(d)) * int(t) >> 8));
        ASSERT_EQ(got & 0xff, want_b) << "blue s " << s << " d " << d << " a " << a;
        ASSERT_EQ(got >> 24, 0u);
      }
    }
  }
}

}  // namespace

namespace {

using namespace videotest;

// A driver that counts its calls and cannot open a screen.
std::atomic<int> g_driver_calls{0};
// One template supplies nearly every entry of the table below: R is the entry's return type and A
// its parameters, which are ignored. Pointer results are null, so createscreen yields no screen,
// and other results are 1.
template <class R, class... A>
R counted(A...) {
  ++g_driver_calls;
  if constexpr (std::is_pointer_v<R>) return nullptr;
  else return R(1);
}
// Entries must stay in the order VideoDriver declares them, as designated initialisers require.
// The chip record size has its own lambda because it must return 0, where the template would
// return 1.
const video::VideoDriver kNoScreenDriver = {
    .tag = video::kDriverTag,
    .getcaps = counted<u32>,
    .createscreen = counted<DC*, DC*, i32, i32, i32, i32>,
    .allocsurface = counted<i32, DC*, DC*>,
    .freesurface = counted<i32, DC*>,
    .reserved = counted<i32>,
    .setpixel = counted<i32, DC*, i32, i32, u32>,
    .blit = counted<i32, DC*, i32, i32, i32, i32, DC*, i32, i32, u32, u32, u32>,
    .createfont = counted<video::DriverFont*, DC*, DC*, i32, i32, const u16*>,
    .freefont = counted<i32, video::DriverFont*>,
    .drawglyphs = counted<i32, DC*, const Rect*, const u8*, i32, video::DriverFont*, const u8*>,
    .line = counted<i32, DC*, i32, i32>,
    .fill = counted<i32, DC*, const Rect*, u32>,
    .setframerate = counted<i32, DC*, i32>,
    .setflybackhandler = counted<i32, DC*, video::FrameCallback>,
    .chiprecordsize = [] { ++g_driver_calls; return 0; },
    .initchips = counted<i32, void*, i32, video::DelayFn>,
    .present = counted<i32, DC*>,
    .videomemcounter = counted<const u32*, DC*, i32, video::OutOfMemoryFn, i32>,
    .flush = counted<i32, DC*>,
    .lock = counted<i32, DC*>,
    .unlock = counted<i32, DC*>,
    .postinit = counted<i32, DC*>,
    .chipcount = counted<i32>,
    .uploadimage = counted<i32, DC*, const u8*, i32, i32, i32, u32, const u32*, const u8*, i32>,
    .uploadDC = counted<i32, DC*, DC*, i32>,
    .scaleblit = counted<i32, DC*, i32, i32, i32, i32, DC*, i32, i32, i32, i32, u32, i32, u32, u32, u32>,
    .devicetext = counted<i32, DC*, i32, i32, const char*>,
    .rectbatch = counted<i32, DC*, const video::RectBatchEntry*, i32>,
    .shapedblit = nullptr,
};

TEST_F(Kernel, AScreenTheDriverCannotOpenFailsTheVideoStartCleanly) {
  ovx::test_seams().driver_lookup = [](std::string_view) { return &kNoScreenDriver; };
  g_driver_calls = 0;
  // The working lookup is already in place, so a count of zero proves the refresh rate is checked
  // before the driver is used. The next call differs only in passing 60, and gets as far as the
  // driver.
  EXPECT_EQ(ovx::_setvideomode(2, 59, 0), -1);
  EXPECT_EQ(g_driver_calls.load(), 0) << "a refused refresh rate calls no driver operation";
  EXPECT_EQ(ovx::_setvideomode(2, 60, 0), -1) << "no screen 1";
  EXPECT_GT(g_driver_calls.load(), 0);
  EXPECT_FALSE(ovx::video_is_open());
  // After the failed start the kernel must behave as if video had never been opened: no screen, no
  // handler slots, a period of 0 and no compatible DCs.
  EXPECT_EQ(ovx::_getscreenDC(nullptr), nullptr);
  EXPECT_EQ(ovx::_attachflybackhandler([](u32, u32, u32, u32) -> u32 { return 0; }), -1);
  EXPECT_EQ(ovx::_getflybackperiod(), 0u);
  EXPECT_EQ(ovx::_createcompatibleDC(nullptr, 8, 8, 0), nullptr);
}

}  // namespace

namespace {

using namespace videotest;

TEST_F(Kernel, TextureSizesArePowersOfTwoOnlyForDriversThatNeedThem) {
  EXPECT_EQ(ovx::_gettexturesize(3), 3) << "no video: sizes unchanged";
  // A copy of the software driver's table is changed, so the shared original keeps its
  // capabilities. It is static because the lookup lambda returns its address without capturing it.
  static video::VideoDriver pow2 = *video::sw::sw_get_driver();
  pow2.getcaps = [] { return video::sw::kSoftwareCaps | video::CAP_POW2_TEXTURES; };
  ovx::test_seams().driver_lookup = [](std::string_view) -> const video::VideoDriver* { return &pow2; };
  open_video();
  // Sizes round up to the next power of two and are held between 8 and 2048: 9 becomes 16, 1024
  // stays, 3000 is cut to 2048, and zero or negative sizes become 8.
  struct Case {
    i32 n, size;
  } cases[] = {{3, 8}, {9, 16}, {1024, 1024}, {3000, 2048}, {1, 8}, {0, 8}, {2047, 2048}, {-5, 8}};
  for (const Case& c : cases) EXPECT_EQ(ovx::_gettexturesize(c.n), c.size) << c.n;
}

TEST_F(Kernel, SixteenBitDcsPackFillsAndUnpackReads) {
  DC* dc = ovx::_creatememDC(8, 2, 16, 0);
  ASSERT_NE(dc, nullptr);
  dcs_.push_back(dc);
  Rect r{1, 0, 7, 1};
  EXPECT_EQ(ovx::_fillrectangleDC(dc, &r, 0x00FF8040), 0);
  const u16* px = static_cast<const u16*>(guest::host_ptr(dc->pixels.address));
  EXPECT_EQ(px[0], 0u);
  // Colour 0xFF8040 packs to 5-6-5 by dropping low bits: red gives 0xF800, green 32 << 5 = 0x400
  // and blue 8, together 0xFC08. The right edge is exclusive, so pixel 7 stays 0.
  EXPECT_EQ(px[1], u16(0xF800 | (0x80 >> 2) << 5 | 0x40 >> 3));
  EXPECT_EQ(px[7], 0u);
  EXPECT_EQ(px[8 + 1], 0u) << "second row untouched";
  // Reading returns the stored value widened again, so the dropped low bits do not come back and
  // the result need not equal the colour that was filled.
  EXPECT_EQ(ovx::_getpixelDC(dc, 1, 0), ovx::unpack565(px[1]));
  EXPECT_EQ(ovx::_fillrectmemDC(dc, &r, 0), 0);
  EXPECT_EQ(px[1], 0u);
  DC* dc8 = ovx::_creatememDC(8, 2, 8, 0);
  dcs_.push_back(dc8);
  EXPECT_EQ(ovx::_fillrectmemDC(dc8, &r, 1), -1) << "only 16 and 32 bits";
}

}  // namespace
