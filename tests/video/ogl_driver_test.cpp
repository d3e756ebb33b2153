// The OpenGL driver on its own terms, headless: its table, present into the frame store, surfaces
// and their uploads (splitting, 16-bit texels, YV12, streaming, batches), the five shaped quads of
// the transitions, scaled and rotated blits, text, and arguments that do not check out.
#include <climits>
#include <cmath>

#include "ogl_fixture.h"
#include "text_cases.h"

namespace {

using namespace videotest;
namespace ogl = video::ogl;

// The default colour of solid(). Its red, green and blue all differ, so swapped channels would
// show, and its alpha is full, so it compares equal to what at() returns.
constexpr u32 kInk = 0xff20c040;

// The tests reach the driver by two routes: through the ovx:: calls, which take the DCs as a game
// would, and straight through the table from d(). Drawing entries called straight from the table
// are wrapped in locked(). A DC put in dcs_ is left to the fixture, so a test that deletes one
// itself must take it out of that list or not enter it.
class OpenGlDriver : public OpenGlTest {
 protected:
  const video::VideoDriver* d() { return ogl::ogl_get_driver(); }
  // The alpha byte is forced to full because the tests compare colours alone and the frame's own
  // alpha is not part of what they check. The row length is fixed at 640 and nothing checks the
  // range, so x must lie in 0-639 and y in 0-479 of a whole screen.
  static u32 at(const std::vector<u32>& frame, int x, int y) { return frame[size_t(y) * 640 + x] | 0xff000000u; }
  // A surface of one colour, w x h.
  DC* solid(int w, int h, u32 colour = kInk) { return surface(std::vector<u32>(size_t(w) * h, colour), w, h); }
  // Runs `draw` between the screen's lock and unlock, as the kernel calls the driver.
  template <typename F>
  void locked(F draw) {
    // A failed lock returns from this helper alone: `draw` is skipped, but the calling test goes
    // on with its next statement.
    ASSERT_EQ(ovx::_lockDC(screen()), 0);
    // A fatal assertion inside `draw` leaves just the lambda, so the unlock below still runs.
    draw();
    ovx::_unlockDC(screen());
  }
};

// No video mode is set here, so the table has to be readable and answer these calls before any
// screen exists.
TEST_F(OpenGlDriver, TableAndCapabilities) {
  EXPECT_EQ(d()->tag, video::kDriverTag);
  // 0x69FF holds the bit 0x2000 (0x4000 + 0x2000 + 0x0800 + 0x01FF), which the check of
  // `shapedblit` below relies on.
  EXPECT_EQ(d()->getcaps(), 0x69FFu);
  EXPECT_EQ(d()->reserved(), -1);
  EXPECT_EQ(d()->chiprecordsize(), 0);
  EXPECT_NE(d()->shapedblit, nullptr) << "the capability bit 0x2000 promises the shaped blits";
  // The lookup by name ends at this one driver whatever the spelling, the case or the word, so a
  // name it does not know still gives a driver and not null.
  for (const char* name : {"OPENGL", "OPENGLQVB", "opengl", "software", "anything"})
    EXPECT_EQ(video::driver_for_name(name), d()) << name;
  video::DriverFont fake{};
  EXPECT_EQ(d()->freefont(&fake), -1) << "no magic, nothing freed";
}

TEST_F(OpenGlDriver, PresentShowsTheFrameAndTheNextStartsBlack) {
  open_gl();
  Rect r{0, 0, 640, 480};
  ovx::_fillrectangleDC(screen(), &r, 0x204060);
  // Right and bottom edges are exclusive: this covers columns 600-639 and rows 440-479, so it
  // holds the very last pixel of the screen, which is probed below.
  Rect corner{600, 440, 640, 480};
  ovx::_fillrectangleDC(screen(), &corner, 0xff0000);
  // Read before the flip, so that the check below proves the flip made exactly one new frame.
  u64 before = video::last_frame(0).serial;
  EXPECT_EQ(ovx::_flipDC(screen()), 0);
  // The presented frame is looked at after ogl_finish(), once the driver's outstanding work is
  // done.
  ogl::ogl_finish();
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  EXPECT_EQ(f.serial, before + 1);
  EXPECT_EQ(f.pixels[0] | 0xff000000u, 0xff204060u) << "top-left";
  // Index 479 * 640 + 639 = 307199 is the last of the 307200 pixels. With the rows upside down the
  // red corner would be at the top and this pixel would be 0x204060.
  EXPECT_EQ(f.pixels[479 * 640 + 639] | 0xff000000u, 0xffff0000u) << "bottom-right: the rows are not turned over";
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 320, 240), 0xff000000u) << "every frame starts black";
  EXPECT_EQ(ovx::_getscreenDC(screen()), nullptr) << "one screen";
}

// A game that presents may pause its presents for a moment (a busy machine): the window must not
// be handed the frame buffer as it stands then, since every present starts the next frame black.
TEST_F(OpenGlDriver, APauseInThePresentsShowsNoEmptyFrame) {
  // The mode is set by hand here instead of through open_gl(), because the test depends on timer
  // ticks arriving during the pause.
  frontend::set_command_line("game.ini OPENGL 1");
  ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);  // the frame timer keeps running
  Rect r{0, 0, 640, 480};
  ovx::_fillrectangleDC(screen(), &r, 0x204060);
  EXPECT_EQ(ovx::_flipDC(screen()), 0);
  ogl::ogl_finish();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // 15 frame periods without a present
  // A second finish after the sleep, so that whatever the ticks set going in the pause has been
  // done before the frame is read.
  ogl::ogl_finish();
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  EXPECT_EQ(f.pixels[240 * 640 + 320] | 0xff000000u, 0xff204060u) << "an empty frame was shown in the pause";
}

// A machine that ends while surfaces are still made (a task killed between making a surface and
// handing it on, a picture nobody deleted) frees their DCs with its memory; what the driver keeps
// of them in the guest heap, and their textures, go at the drivers' end too, so the next run finds
// the guest heap as the last one did. A DC deleted after that frees nothing twice.
TEST_F(OpenGlDriver, SurfacesLeftAtTheEndOfAMachineGoWithIt) {
  open_gl();
  // The baselines are taken once the screen is open, so that what the driver needs for itself does
  // not count as left over.
  const size_t blocks = guest::heap_blocks_in_use(), bytes = guest::heap_bytes_in_use();
  const int textures = ogl::ogl_texture_count();
  // These two are kept out of dcs_, as the test deletes them by hand after the drivers have shut
  // down.
  DC* whole = ovx::_createcompatibleDC(screen(), 64, 64, 0);
  DC* split = ovx::_createcompatibleDC(screen(), 640, 480, 0);
  DC* work = ovx::_createworkspaceDC(screen(), 640, 480, 32, 0);
  ASSERT_TRUE(whole && split && work);
  ASSERT_EQ(ovx::_uploadDC(split, work, 0), 0);  // two parts, each a surface of its own
  ASSERT_EQ(ovx::_deleteDC(work), 0);
  ogl::ogl_finish();
  // One texture for the 64 x 64 surface and two for the 640 x 480 one, whose upload split it at
  // 512. The workspace is already gone and adds none.
  ASSERT_EQ(ogl::ogl_texture_count(), textures + 3);

  // Both surfaces are still alive at this point: the shutdown itself has to find and release their
  // textures and guest heap records.
  video::shutdown_drivers();
  ogl::ogl_finish();
  EXPECT_EQ(ogl::ogl_texture_count(), textures);
  EXPECT_EQ(guest::heap_blocks_in_use(), blocks + 2) << "the two DCs alone, for the machine's memory release";
  // The order matters: the driver's share went at the shutdown, so these deletions may release the
  // DC blocks alone. A second release of the records would upset the counts compared below.
  for (DC* dc : {whole, split}) ovx::_deleteDC(dc);  // here, that release
  EXPECT_EQ(guest::heap_blocks_in_use(), blocks);
  EXPECT_EQ(guest::heap_bytes_in_use(), bytes);
}

// Each side is cut into at most two powers of two. 640 gives 512 and a rest of 128; 480 fits in a
// single 512, so its second part is 0 and the surface becomes two parts side by side.
TEST_F(OpenGlDriver, AWideSurfaceSplitsAcrossItsWidthAndDrawsWhole) {
  ogl::SplitLayout l{};
  ASSERT_TRUE(ogl::ogl_split_surface(640, 480, false, 4096, &l));
  EXPECT_EQ(l.w1, 512);
  EXPECT_EQ(l.w2, 128);
  EXPECT_EQ(l.h1, 512);
  EXPECT_EQ(l.h2, 0);
  EXPECT_FALSE(ogl::ogl_split_surface(512, 256, false, 4096, &l)) << "powers of two stay whole";

  open_gl();
  DC* s = ovx::_createcompatibleDC(screen(), 640, 480, 0);
  ASSERT_NE(s, nullptr);
  dcs_.push_back(s);
  // The pitch counts pixels and is the width rounded up to a power of two: 640 becomes 1024. Rows
  // in the workspace are therefore 1024 apart, with 384 unused pixels after each.
  EXPECT_EQ(s->pitch, 1024);
  DC* work = ovx::_createworkspaceDC(screen(), 640, 480, 32, 0);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->storage, video::STORAGE_MEMORY);
  EXPECT_EQ(work->pitch, 1024) << "a workspace has the surface's pitch";
  dcs_.push_back(work);
  u32* px = pixels_of(work);
  // Red changes with each column and green with each row, so a part drawn one pixel off disagrees
  // with the source almost everywhere.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) px[y * 1024 + x] = 0xff000000u | u32(x * 7 % 256) << 16 | u32(y % 256) << 8 | u32((x ^ y) & 0xff);
  // Counted after the surface is made and before its upload: it has one texture now, and the split
  // happens as the picture arrives.
  int textures = ogl::ogl_texture_count();
  ASSERT_EQ(ovx::_uploadDC(s, work, 0), 0);
  EXPECT_EQ(ogl::ogl_texture_count(), textures + 1) << "two part textures in place of one";
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 640, 480, s, 0, 0, 0, 0, video::kNoKey), 0);
  std::vector<u32> frame = ogl::ogl_read_screen(0);
  // Mismatches are counted and checked once, so a bad cut gives one failure with a total and not
  // up to 307200 messages.
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) wrong += at(frame, x, y) != px[y * 1024 + x];
  EXPECT_EQ(wrong, 0) << "the parts meet without a seam";
  // A piece across the cut, offset.
  ASSERT_EQ(ovx::_bltDC(screen(), 10, 20, 100, 50, s, 480, 100, 0, 0, video::kNoKey), 0);
  frame = ogl::ogl_read_screen(0);
  // The source columns 480-579 straddle the cut at 512, so the second part begins 32 pixels in, at
  // screen column 42.
  EXPECT_EQ(at(frame, 10, 20), px[100 * 1024 + 480]);
  // The last pixel of the 100 x 50 piece: 480 + 99 = 579 across and 100 + 49 = 149 down.
  EXPECT_EQ(at(frame, 109, 69), px[149 * 1024 + 579]);
  EXPECT_EQ(ovx::_deleteDC(s), 0);
  // Taken out of the list because the surface has just been deleted, and the fixture must not
  // delete it again.
  dcs_.erase(std::find(dcs_.begin(), dcs_.end(), s));
  ogl::ogl_finish();
  // The baseline included the single texture the surface had before its upload. With both parts
  // gone the count ends one below it.
  EXPECT_EQ(ogl::ogl_texture_count(), textures - 1) << "the parts go with the surface";
}

TEST_F(OpenGlDriver, ASurfaceLargeBothWaysSplitsIntoFourPartsAndDrawsWhole) {
  ogl::SplitLayout l{};
  // 600 leaves 88 beyond the first 512, and the rest is rounded up to 128. This happens on both
  // sides, hence four parts.
  ASSERT_TRUE(ogl::ogl_split_surface(600, 600, false, 4096, &l));
  EXPECT_EQ(l.w1, 512);
  EXPECT_EQ(l.w2, 128);
  EXPECT_EQ(l.h1, 512);
  EXPECT_EQ(l.h2, 128);
  open_gl();
  DC* s = ovx::_createcompatibleDC(screen(), 600, 600, 0);
  // A 24-bit workspace this time, so the upload also has to widen three bytes a pixel to the
  // surface's texels.
  DC* work = ovx::_createworkspaceDC(screen(), 600, 600, 24, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(work, nullptr);
  dcs_.push_back(s);
  dcs_.push_back(work);
  u8* px = reinterpret_cast<u8*>(pixels_of(work));
  // The periods 251 and 241 do not divide 512, so the pattern does not start afresh at a cut, and
  // a part showing its neighbour's texels is caught.
  auto colour = [](int x, int y) { return 0xff000000u | u32(x % 251) << 16 | u32(y % 241) << 8 | u32((x * y) & 0xff); };
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 600; ++x) {
      // The pitch is still in pixels, so it is multiplied by three along with x: pixel (1, 2)
      // starts at byte (2 * 1024 + 1) * 3 = 6147. The bytes run blue, green, red.
      u8* p = px + (size_t(y) * 1024 + x) * 3;
      u32 c = colour(x, y);
      p[0] = u8(c), p[1] = u8(c >> 8), p[2] = u8(c >> 16);
    }
  int textures = ogl::ogl_texture_count();
  ASSERT_EQ(ovx::_uploadDC(s, work, 0), 0);
  EXPECT_EQ(ogl::ogl_texture_count(), textures + 3) << "four part textures in place of one";
  // The part below the screen's bottom edge is drawn from the source's lower rows.
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 600, 480, s, 0, 100, 0, 0, video::kNoKey), 0);
  // Source rows 100-579 are on the screen, so the cut at source row 512 falls on screen row 412
  // and all four parts are seen.
  std::vector<u32> frame = ogl::ogl_read_screen(0);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 600; ++x) wrong += at(frame, x, y) != colour(x, y + 100);
  EXPECT_EQ(wrong, 0) << "four parts meet without a seam";
}

TEST_F(OpenGlDriver, EightBitImagesWithATransparentIndexInSixteenBitTexels) {
  // Set before the screen opens, so that the setting is in place when the driver starts and makes
  // its textures.
  ovx::setting_define("Video.3D.Textures16Bpp", 1);
  open_gl();
  DC* s = ovx::_createcompatibleDC(screen(), 4, 1, 0);
  ASSERT_NE(s, nullptr);
  dcs_.push_back(s);
  u32 palette[256] = {};
  // A channel of two equal hex digits is a 4-bit value times 17, as 0x11 = 1 * 17, so it comes
  // back unchanged after being cut to four bits and widened again.
  palette[1] = 0x112233;  // 4-bit channels hold these colours exactly
  palette[5] = 0x445566;
  const u8 indices[4] = {1, 5, 1, 5};
  // Index 5 is passed as the transparent one although the palette gives it a colour: were the
  // index ignored, pixel 1 would show 0x445566.
  ASSERT_EQ(ovx::_uploadimageDC(s, indices, 8, 4, 1, 5, palette, nullptr), 0);
  // A grey that is in neither palette entry, so a pixel let through can be told from one that was
  // drawn.
  Rect bg{0, 0, 4, 1};
  ovx::_fillrectangleDC(screen(), &bg, 0x999999);
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 4, 1, s, 0, 0, video::BLIT_SRC_ALPHA, 0, video::kNoKey), 0);
  std::vector<u32> frame = ogl::ogl_read_screen(0);
  EXPECT_EQ(at(frame, 0, 0), 0xff112233u);
  EXPECT_EQ(at(frame, 1, 0), 0xff999999u) << "index 5 is fully transparent";
  EXPECT_EQ(s->vmem, 1);
}

TEST_F(OpenGlDriver, YV12FramesMatchFfmpegsDecoding) {
  ovx::setting_define("Video.3D.Active", 0);
  open_gl();
  DC* s = ovx::_createbitmapDC(screen(), video::STORAGE_SURFACE, 32, 16, 32, video::FORMAT_YV12);
  ASSERT_NE(s, nullptr);
  dcs_.push_back(s);
  // At 12 bits a pixel a 32 x 16 picture takes 768 bytes: 512 of luma, then two chroma planes of
  // 128 each at half the width and height.
  std::vector<u8> frame = read_file("frame.yv12");
  ASSERT_EQ(ovx::_uploadimageDC(s, frame.data(), 12, 32, 16, video::kNoKey, nullptr, nullptr), 0);
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 32, 16, s, 0, 0, 0, 0, video::kNoKey), 0);
  std::string first;
  std::vector<u32> got = crop(0, 32, 16);
  EXPECT_EQ(count_differences(got.data(), 32, read_pixels("frame_yv12.bgra"), 32, 16, 2, &first), 0) << first;
}

TEST_F(OpenGlDriver, StreamedUploadsReplaceThePictureAndBatchesFillTheirTargets) {
  open_gl();
  DC* s = ovx::_createcompatibleDC(screen(), 8, 8, 0);
  ASSERT_NE(s, nullptr);
  dcs_.push_back(s);
  DC* narrow = memory_dc(5, 8);
  // A memory DC five pixels wide does not have the surface's pitch of 8. The upload copies no part
  // of it and reports failure, which is why callers take a workspace made for the same size.
  EXPECT_EQ(ovx::_uploadDC(s, narrow, 0), -1) << "pitches differ";
  // Emptied here so that the check at the end of the test covers just the steps after the refused
  // upload.
  panics_.clear();
  DC* work = ovx::_createworkspaceDC(screen(), 8, 8, 32, 0);
  dcs_.push_back(work);
  std::fill_n(pixels_of(work), 64, 0xff0a0b0c);
  ASSERT_EQ(ovx::_uploadDC(s, work, 1), 0);
  // The same workspace is refilled and sent again with no drawing in between. The second picture
  // has to replace the first, even if the first was still on its way.
  std::fill_n(pixels_of(work), 64, 0xff000001);
  ASSERT_EQ(ovx::_uploadDC(s, work, 1), 0);
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 8, 8, s, 0, 0, 0, 0, video::kNoKey), 0);
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 7, 7), 0xff000001u) << "a streamed surface shows the latest frame";

  std::fill_n(pixels_of(work), 64, 0xff332211);
  // The entry names a size in bytes (64 pixels of 4 bytes, 256), the source and then the target.
  // After the batch the surface must show the workspace's new colour with no upload call.
  video::RectBatchEntry entry{64 * 4, guest::GuestPtr<DC>(work), guest::GuestPtr<DC>(s)};
  locked([&] { EXPECT_EQ(d()->rectbatch(screen(), &entry, 1), 0); });
  ASSERT_EQ(ovx::_bltDC(screen(), 0, 0, 8, 8, s, 0, 0, 0, 0, video::kNoKey), 0);
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 3, 3), 0xff332211u);
  EXPECT_TRUE(panics().empty());
}

TEST_F(OpenGlDriver, TheFiveShapedQuadsOfTheTransitions) {
  open_gl();
  DC* s = solid(128, 128);
  // Each shape drawn on a black frame at (100, 100), 120 x 80.
  struct Shape {
    const char* name;
    std::function<void()> draw;
    std::vector<std::pair<std::pair<int, int>, bool>> probes;  // (x, y) drawn?
  };
  // Four columns by two rows over 120 x 80 make cells of 30 x 40. The probe (145, 160) lies 45
  // across and 60 down, in column 1 of row 1, which is mask[4 + 1] = 1, so it is drawn.
  static const u32 mask[8] = {1, 0, 0, 1, 0, 1, 0, 0};
  DC* scr = screen();
  const video::VideoDriver* drv = d();
  // Returns a closure and draws nothing yet: the table below is built first, and the loop runs
  // each closure under the screen's lock. Everything is captured by value, so the closures do not
  // depend on this lambda's arguments staying alive.
  auto shaped = [=](i32 shape, i32 p1, i32 p2, const u32* cells = nullptr) {
    return [=] { drv->shapedblit(scr, 100, 100, 120, 80, s, 0, 0, 0, 0, video::kNoKey, shape, p1, p2, cells); };
  };
  auto m2 = [=](i32 p1, i32 p2) { return shaped(video::SHAPE_IRIS, p1, p2); };
  // The rectangle spans 100-219 by 100-179 with its centre at (160, 140), and most probes sit just
  // either side of an edge. For the disc of radius 30, 28 below the centre is drawn and 33 below
  // is not. A band of half-width 20 leaves out about 140-180, so 137 and 182 are drawn; at 61 it
  // exceeds half the width of 120 and nothing is left. The shifted wipe starts at 120 but still
  // ends at 220, so the shift does not push it out of the rectangle.
  const std::vector<Shape> shapes = {
      {"disc of radius 0", m2(0, 0), {{{160, 140}, false}}},
      {"disc of radius 30", m2(30, 0), {{{160, 140}, true}, {{160, 168}, true}, {{160, 173}, false}, {{101, 101}, false}}},
      {"ring outside radius 30", m2(30, 1), {{{160, 140}, false}, {{101, 101}, true}, {{219, 179}, true}, {{230, 140}, false}}},
      {"cells by mask",
       shaped(video::SHAPE_CELLS, 4, 2, mask),
       {{{115, 120}, true}, {{145, 120}, false}, {{205, 120}, true}, {{145, 160}, true}, {{115, 160}, false}}},
      {"wipe without shift", shaped(video::SHAPE_WIPE, 0, 0),
       {{{100, 100}, true}, {{219, 179}, true}, {{99, 100}, false}}},
      {"wipe shifted right by 20",
       shaped(video::SHAPE_WIPE, 0, 20),
       {{{110, 140}, false}, {{125, 140}, true}, {{219, 140}, true}, {{225, 140}, false}}},
      {"band of half-width 0", shaped(video::SHAPE_BAND, 0, 0),
       {{{160, 140}, true}, {{100, 100}, true}}},
      {"band of half-width 20", shaped(video::SHAPE_BAND, 0, 20),
       {{{160, 140}, false}, {{179, 140}, false}, {{182, 140}, true}, {{137, 140}, true}}},
      {"band wider than the rectangle",
       shaped(video::SHAPE_BAND, 0, 61), {{{101, 140}, false}}},
      {"triangle from the top centre",
       shaped(video::SHAPE_DOORS, 0, 30),
       {{{160, 178}, false}, {{101, 178}, true}, {{218, 178}, true}, {{150, 110}, true}}},
      {"corner triangles",
       shaped(video::SHAPE_DOORS, 1, 30),
       {{{101, 102}, true}, {{101, 160}, false}, {{218, 102}, true}, {{160, 178}, false}}},
  };
  for (const Shape& shape : shapes) {
    Rect all{0, 0, 640, 480};
    // Each shape starts from black, or pixels of the one before would pass for its own.
    ovx::_fillrectangleDC(scr, &all, 0);
    locked(shape.draw);
    std::vector<u32> frame = ogl::ogl_read_screen(0);
    for (auto [xy, drawn] : shape.probes) {
      EXPECT_EQ(at(frame, xy.first, xy.second), drawn ? kInk : 0xff000000u)
          << shape.name << " at (" << xy.first << ", " << xy.second << ")";
    }
  }
}

// A split surface scaled by a ratio its parts' sizes do not divide evenly still covers its
// destination rectangle, edge to edge and across the cuts, and nothing beyond it.
TEST_F(OpenGlDriver, AScaledSplitSurfaceCoversItsDestinationWhole) {
  // The destination sizes are odd so that the cuts miss whole pixels: in the first case the cut at
  // 512 lands at 512 * 401 / 640 = 320.8. Rounding the two parts separately there could leave a
  // gap.
  struct Case {
    const char* layout;
    i32 sw, sh;  // the surface, drawn whole
    i32 x, y, w, h;
  } cases[] = {{"two parts side by side", 640, 480, 7, 5, 401, 299},
               {"two parts one above the other", 480, 640, 11, 3, 299, 401},
               {"four parts", 600, 600, 20, 9, 449, 449}};
  open_gl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    DC* s = ovx::_createcompatibleDC(screen(), c.sw, c.sh, 0);
    DC* work = ovx::_createworkspaceDC(screen(), c.sw, c.sh, 32, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(work, nullptr);
    dcs_.push_back(s);
    dcs_.push_back(work);
    u32* px = pixels_of(work);
    // The workspace's own pitch is used for the rows, since it differs from the width: for 640
    // columns it is 1024.
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) px[size_t(y) * size_t(work->pitch) + size_t(x)] = kInk;
    const int textures = ogl::ogl_texture_count();
    ASSERT_EQ(ovx::_uploadDC(s, work, 0), 0);
    // Guards the premise: a surface left whole would pass the checks below without any cut being
    // drawn.
    ASSERT_GT(ogl::ogl_texture_count(), textures) << "the surface is split";
    Rect all{0, 0, 640, 480};
    ovx::_fillrectangleDC(screen(), &all, 0);
    // A zoom just below the smaller ratio, so that the whole surface is the source.
    const i32 zoom = i32(std::min(i64(c.w) * 10000 / c.sw, i64(c.h) * 10000 / c.sh)) - 1;
    // The zoom is in ten-thousandths. In the first case the ratios are 6265 across and 6229 down,
    // so it is 6228; a larger one would take less than the whole source.
    ASSERT_EQ(ovx::_scaleblitDC(screen(), c.x, c.y, c.w, c.h, s, 0, 0, c.sw, c.sh, 7, video::kNoKey, 0, 0, zoom), 0);
    const std::vector<u32> frame = ogl::ogl_read_screen(0);
    int missing = 0, beyond = 0;
    // The walk goes one pixel past the rectangle on each side to catch drawing outside it. The
    // cases are placed so that this border is still on the screen, as at() needs.
    for (int y = c.y - 1; y <= c.y + c.h; ++y)
      for (int x = c.x - 1; x <= c.x + c.w; ++x) {
        const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        if (inside) missing += at(frame, x, y) != kInk;
        else beyond += at(frame, x, y) != 0xff000000u;
      }
    EXPECT_EQ(missing, 0) << "pixels of the destination left undrawn";
    EXPECT_EQ(beyond, 0) << "pixels drawn beyond the destination";
    EXPECT_EQ(at(frame, c.x + c.w - 1, c.y + c.h - 1), kInk) << "the last column and row";
  }
}

TEST_F(OpenGlDriver, ScaledAndRotatedBlits) {
  open_gl();
  // Four 16 x 16 blocks of colour: scaled by two, every block's inside keeps its colour exactly.
  std::vector<u32> px(32 * 32);
  const u32 colours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  // The block index is column plus twice the row: (20, 5) gives 1, green, and (5, 20) gives 2,
  // blue.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) px[size_t(y) * 32 + x] = colours[(x / 16) + 2 * (y / 16)];
  DC* s = surface(px, 32, 32);
  // A zoom of 20000 is twice the size, so each 16-pixel block covers 32 pixels, and the probes at
  // 5 and 58 are well away from the borders between blocks.
  ASSERT_EQ(ovx::_scaleblitDC(screen(), 0, 0, 64, 64, s, 0, 0, 32, 32, 7, video::kNoKey, 0, 0, 20000), 0);
  std::vector<u32> frame = ogl::ogl_read_screen(0);
  EXPECT_EQ(at(frame, 5, 5), colours[0]);
  EXPECT_EQ(at(frame, 58, 5), colours[1]);
  EXPECT_EQ(at(frame, 5, 58), colours[2]);
  EXPECT_EQ(at(frame, 58, 58), colours[3]);
  // Half a turn about z: the picture upside down, to the pixel.
  Rect all{0, 0, 640, 480};
  ovx::_fillrectangleDC(screen(), &all, 0);
  // The angle word joins an axis bit, here the one for z, with an angle of which 50000 is half a
  // turn. The zoom of 10000 keeps the size, so the result can be compared pixel by pixel.
  ASSERT_EQ(ovx::_scaleblitDC(screen(), 100, 100, 32, 32, s, 0, 0, 32, 32, 7, video::kNoKey, 0, 0x40000000u | 50000, 10000), 0);
  frame = ogl::ogl_read_screen(0);
  int wrong = 0;
  // Half a turn mirrors both ways: the pixel at (0, 0) must show source pixel (31, 31), which is
  // white.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) wrong += at(frame, 100 + x, 100 + y) != px[size_t(31 - y) * 32 + (31 - x)];
  EXPECT_EQ(wrong, 0);
  // A quarter turn about x leaves the picture edge-on: nothing to see.
  ovx::_fillrectangleDC(screen(), &all, 0);
  // 25000 is a quarter turn, and this axis bit stands for x. The area was cleared just before, so
  // black here means that nothing was drawn.
  ASSERT_EQ(ovx::_scaleblitDC(screen(), 100, 100, 32, 32, s, 0, 0, 32, 32, 7, video::kNoKey, 0, 0x10000000u | 25000, 10000), 0);
  frame = ogl::ogl_read_screen(0);
  EXPECT_EQ(at(frame, 110, 110), 0xff000000u);
  // An angle word without an axis bit does not rotate.
  ASSERT_EQ(ovx::_scaleblitDC(screen(), 100, 100, 32, 32, s, 0, 0, 32, 32, 7, video::kNoKey, 0, 50000, 10000), 0);
  // Red is the unturned picture's corner. Had the 50000 been taken as half a turn, this pixel
  // would be white.
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 100, 100), colours[0]);
}

TEST_F(OpenGlDriver, GlyphsAndDeviceTextDrawAsTheSoftwareDriverDoes) {
  open_gl();
  // Reads the whole screen back on each call, so a probe sees what was drawn up to that moment.
  // That is slow, but a scenario can mix drawing and probing freely.
  auto pixel = [](int x, int y) { return at(ogl::ogl_read_screen(0), x, y); };
  int textures = ogl::ogl_texture_count();
  glyph_scenario(d(), screen(), pixel);
  ogl::ogl_finish();
  // Equal to the count from before the scenario, so textures made for its glyphs must have been
  // released by its end.
  EXPECT_EQ(ogl::ogl_texture_count(), textures) << "the font's texture goes with it";
  Rect all{0, 0, 640, 480};
  // Wiped so that glyphs left by the first scenario are not taken for device text.
  ovx::_fillrectangleDC(screen(), &all, 0);
  device_text_scenario(d(), screen(), &dcs_, pixel);
}

TEST_F(OpenGlDriver, SinglePixelsOnTheScreenAndInASurface) {
  open_gl();
  DC* s = solid(4, 4, 0xff000000);
  locked([&] {
    EXPECT_EQ(d()->setpixel(screen(), 7, 9, 0xabcdef), 0);
    EXPECT_EQ(d()->setpixel(s, 2, 1, 0xff123456), 0);
    // Column 4 is one past the last of a surface four wide. The call still returns 0: a pixel
    // outside is skipped and is not an error.
    EXPECT_EQ(d()->setpixel(s, 4, 0, 0xffffffff), 0) << "outside: nothing";
  });
  ASSERT_EQ(ovx::_bltDC(screen(), 20, 20, 4, 4, s, 0, 0, 0, 0, video::kNoKey), 0);
  std::vector<u32> frame = ogl::ogl_read_screen(0);
  EXPECT_EQ(at(frame, 7, 9), 0xffabcdefu);
  // The surface was drawn at (20, 20), so its pixel (2, 1) is at (22, 21).
  EXPECT_EQ(at(frame, 22, 21), 0xff123456u);
  EXPECT_EQ(at(frame, 23, 20), 0xff000000u);
}

TEST_F(OpenGlDriver, ArgumentsThatDoNotCheckOutFailWithoutHarm) {
  open_gl();
  DC* s = solid(16, 16);
  // Its width, INT_MAX - INT_MIN, does not fit in 32 bits, so clipping has to come before any
  // subtraction done in int.
  Rect huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  // The results follow a pattern: 0 where the call is accepted but may have nothing to draw, -1
  // where the target, shape, surface or font is refused.
  locked([&] {
    EXPECT_EQ(d()->fill(s, &huge, 0xffffff), 0) << "a fill on a surface draws nothing";
    EXPECT_EQ(d()->line(s, 3, 3), -1) << "lines only on screens";
    EXPECT_EQ(d()->fill(screen(), &huge, 0x010203), 0);
    EXPECT_EQ(d()->blit(screen(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, s, -5, -5, 0, 0, video::kNoKey), 0);
    EXPECT_EQ(d()->scaleblit(screen(), 0, 0, 10, 10, s, 0, 0, 0, 0, 7, 0, 0, 0, video::kNoKey), 0) << "empty source";
    // The driver's own entry takes the zoom right after the 7 and the key last, whereas
    // _scaleblitDC() takes the key there and the zoom last. Take care when copying arguments from
    // one to the other.
    EXPECT_EQ(d()->scaleblit(screen(), 0, 0, 10, 10, s, 0, 0, 16, 16, 7, -5, 0, 0, video::kNoKey), 0) << "bad zoom";
    // 100000 x 100000 cells is more than 32 bits can count, and there is no mask to read, so this
    // must end before the cells are walked.
    EXPECT_EQ(d()->shapedblit(screen(), 0, 0, 10, 10, s, 0, 0, 0, 0, video::kNoKey, video::SHAPE_CELLS, 100000, 100000, nullptr), 0);
    EXPECT_EQ(d()->shapedblit(screen(), 0, 0, 10, 10, s, 0, 0, 0, 0, video::kNoKey, 7, 0, 0, nullptr), -1) << "no shape 7";
    // A copy is altered and the real DC keeps its surface field, so it can still be drawn and
    // deleted.
    DC fake = *s;
    fake.surface = 0x1234;
    EXPECT_EQ(d()->blit(screen(), 0, 0, 4, 4, &fake, 0, 0, 0, 0, video::kNoKey), -1) << "no surface record";
    EXPECT_EQ(d()->drawglyphs(screen(), &huge, reinterpret_cast<const u8*>("a"), 1, nullptr, reinterpret_cast<const u8*>("\1")), -1);
  });
  DC* too_big = ovx::_createcompatibleDC(screen(), 4000, 8, 0);
  EXPECT_EQ(too_big, nullptr) << "wider than any texture";
  ogl::ogl_finish();
}

TEST_F(OpenGlDriver, TwoScreensGetTitledWindowsAndOnlyScreenOneTakesClicks) {
  struct Window {
    std::string title;
    int x, y, w, h;
    bool mouse;
  };
  // Static because the service's callback captures nothing. It then outlives a single run of the
  // test, so it is emptied first in case the test is repeated in the same process.
  static std::vector<Window> windows;
  windows.clear();
  video::ScreenWindowService service;
  service.create = [](int, const std::string& title, int x, int y, int w, int h, video::MouseSink mouse) {
    windows.push_back({title, x, y, w, h, bool(mouse)});
    return true;
  };
  // Has to be in place before open_gl(), as the windows are created while the mode is being set.
  video::set_screen_window_service(service);
  open_gl(2);
  // Taken away at once, so the windows' later life in this test does not go through a service that
  // can do no more than record their creation.
  video::set_screen_window_service({});
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_NE(windows[0].title.find("       Screen 1"), std::string::npos) << windows[0].title;
  EXPECT_NE(windows[1].title.find("       Screen 2"), std::string::npos) << windows[1].title;
  EXPECT_EQ(windows[0].w, 640);
  EXPECT_EQ(windows[1].h, 480);
  // y grows downwards, so the greater value is the lower window.
  EXPECT_GT(windows[0].y, windows[1].y) << "screen 2's window above screen 1's";
  EXPECT_TRUE(windows[0].mouse);
  EXPECT_FALSE(windows[1].mouse) << "clicks on screen 2's window send nothing";
}

TEST_F(OpenGlDriver, TwoScreensShareTheSurfacesAndShowTheirOwnFrames) {
  open_gl(2);
  ASSERT_NE(screen(1), nullptr);
  // Made through solid(), so not for screen 1 by index. The messages count screens from one and
  // the calls from zero: "screen 2" is screen(1).
  DC* s = solid(8, 8, 0xff808000);
  ASSERT_EQ(ovx::_bltDC(screen(1), 5, 5, 8, 8, s, 0, 0, 0, 0, video::kNoKey), 0);
  Rect r{0, 0, 4, 4};
  ovx::_fillrectangleDC(screen(0), &r, 0x0000ff);
  EXPECT_EQ(at(ogl::ogl_read_screen(1), 6, 6), 0xff808000u) << "a surface made on screen 1 drawn on screen 2";
  // The same pixel is blue on the other screen, so this shows that the fill did not spill over.
  EXPECT_EQ(at(ogl::ogl_read_screen(1), 1, 1), 0xff000000u);
  EXPECT_EQ(at(ogl::ogl_read_screen(0), 1, 1), 0xff0000ffu);
}

}  // namespace
