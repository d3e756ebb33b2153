// Playback of 'Ani}' objects on the software driver, the players' registration at the video start and
// the resource loader reaching the players and the still-image decoders through its hooks.
#include <gtest/gtest.h>

#include <cstring>

#include "media_fixtures.h"
#include "ovx/media/flic.h"
#include "ovx/media/player.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/pixels.h"
#include "ovx/res/res_services.h"
#include "ovx/test_seams.h"
#include "ovx_builder.h"
#include "platform/board.h"
#include "video/qvb/qvb_driver.h"
#include "video/soft/sw_private.h"
#include "video/video_fixture.h"

using namespace ovx::media;
using ovx::AnimObj;

namespace {

std::vector<u8> fixture(const std::string& name) { return media_test::read_file("players/" + name); }

// Guest copies of files, freed at the end.
struct GuestFiles {
  std::vector<std::pair<std::string, std::pair<u8*, u64>>> files;
  u8* add(const std::string& name, const std::vector<u8>& bytes) {
    // One extra zeroed byte follows the data and keeps the request above zero for an empty file.
    // The recorded size leaves it out, so readers are told the true length.
    auto* p = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(p, bytes.data(), bytes.size());
    files.push_back({name, {p, bytes.size()}});
    return p;
  }
  // The fixture owns this object as a member, so the blocks are freed only after TearDown has shut
  // down the loader and the players that may still point into them.
  ~GuestFiles() {
    for (auto& f : files) guest::heap_free(f.second.first);
  }
};
// The file hook is a plain function pointer and cannot carry the fixture with it, so it reaches
// the current test's files through this pointer. SetUp sets it and TearDown clears it.
GuestFiles* g_files = nullptr;

// Names are compared without regard to case and the earliest added match wins. An unknown name
// returns null and leaves readable untouched.
const u8* serve(const char* name, u64* readable) {
  for (auto& [stored, file] : g_files->files) {
    if (strcasecmp(stored.c_str(), name) != 0) continue;
    *readable = file.second;
    return file.first;
  }
  return nullptr;
}

// The display manager's side, recorded.
struct Shown {
  int copies = 0, cancels = 0;
  ovx::DC *target = nullptr, *source = nullptr, *item_dc = nullptr;
  Rect clip{};
};
// Gives the display callbacks below access to the running test's record, in the same way as
// g_files.
Shown* g_shown = nullptr;

class PlaybackTest : public videotest::VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    g_files = &files_;
    g_shown = &shown_;
    ovx::res_init();
    // Starts from the platform's services and replaces only the file lookup, so all the others
    // keep working.
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    ovx::test_seams().res_services = s;
    // Drops players left registered earlier, so that a test can see them appear when the video
    // mode opens.
    players_shutdown();
    PlaybackDisplay d;
    d.queue_copy = [](u32, ovx::DC* target, ovx::DC* source) {
      ++g_shown->copies;
      g_shown->target = target;
      g_shown->source = source;
      return 0;
    };
    d.cancel_copies = [](u32) { ++g_shown->cancels; };
    d.replace_dc = [](i32, ovx::DC* dc) {
      g_shown->item_dc = dc;
      return 0;
    };
    d.set_item_clip = [](i32, const Rect* r) {
      // The rectangle is copied by value, because the caller's may be gone when the test looks at
      // it.
      g_shown->clip = *r;
      return 0;
    };
    ovx::test_seams().playback_display = d;
  }
  // The display callbacks go first, then the loader and the players. The two global pointers are
  // cleared last, because the hooks dereference them without a check.
  void TearDown() override {
    ovx::test_seams().playback_display.reset();
    ovx::res_shutdown();
    players_shutdown();
    VideoTest::TearDown();
    g_files = nullptr;
    g_shown = nullptr;
  }

  // An 'Ani}' object of a media file, as _loadobject makes it.
  AnimObj* movie(const std::string& file, const std::vector<u8>& bytes) {
    // The bytes must be stored before the load, because _loadobject asks for the file by name and
    // gets it from serve.
    files_.add(file, bytes);
    return ovx::_loadobject(file.c_str());
  }

  GuestFiles files_;
  Shown shown_;
};

TEST_F(PlaybackTest, TheVideoStartRegistersThePlayers) {
  // Must run before open_video; it shows that the lookups after it succeed because of the video
  // start.
  EXPECT_EQ(_findplayer("FLIC"), nullptr);
  open_video();
  for (const char* name : {"FLIC", "MJPEG", "MPEG"}) EXPECT_NE(_findplayer(name), nullptr) << name;
  i32 info[7] = {};
  EXPECT_NE(anim_movie_info(kPlayerFlic, nullptr, 0, info), -1) << "the resource loader reaches the players";
  EXPECT_TRUE(ovx::res_services().find_media_file == serve) << "the other services are kept";
}

TEST_F(PlaybackTest, FlicPlaysIntoItsDecodeDcAndIsCopiedToTheShownOne) {
  open_video();
  // The .z5p file holds the colours that go with the .z5f movie of the same name, so it has to be
  // available before the movie is used.
  files_.add("delta.z5p", fixture("delta.z5p"));
  AnimObj* a = movie("delta.z5f", fixture("delta.z5f"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->info[0], 64);
  EXPECT_EQ(a->info[5], 12);
  AnimPlayback* p = anim_playback_create(a, 0);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->decode_dc, nullptr);
  ASSERT_NE(p->shown_dc, nullptr);
  EXPECT_EQ(p->decode_dc->bpp, 32);
  EXPECT_EQ(anim_playback_dc(p), p->shown_dc);
  const std::vector<u8> want = fixture("delta.want.bgra");
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(anim_playback_frame(p), 0);
    // The DC stores a guest address, which has to be turned into a host pointer before the test
    // can read the pixels.
    const u8* px = static_cast<const u8*>(guest::host_ptr(p->decode_dc->pixels.address));
    int bad = 0;
    // Rows are compared one by one because the DC's pitch, counted in pixels, may be wider than
    // 64. The expected file has no padding: frame f starts at f * 12288 and each row takes 256
    // bytes. The count is of differing rows, not pixels.
    for (int y = 0; y < 48; ++y)
      bad += std::memcmp(px + size_t(y) * p->decode_dc->pitch * 4, want.data() + size_t(f) * 64 * 48 * 4 + y * 64 * 4,
                         64 * 4) != 0;
    EXPECT_EQ(bad, 0) << "frame " << f;
  }
  // Showing a FLIC frame queues one copy from the decode DC to the shown DC, and the recorded
  // callback confirms both ends.
  ASSERT_EQ(anim_playback_show(p, 7), 0);
  EXPECT_EQ(shown_.copies, 1);
  EXPECT_EQ(shown_.target, p->shown_dc);
  EXPECT_EQ(shown_.source, p->decode_dc);
  EXPECT_EQ(anim_playback_rewind(p), 0);
  EXPECT_EQ(anim_playback_delete(p), 0);
  EXPECT_EQ(shown_.cancels, 1) << "copies still waiting are cancelled";
  EXPECT_EQ(ovx::_unloadobject(&a->head), 0);
}

TEST_F(PlaybackTest, AFlicWithoutColoursDrawsNothing) {
  open_video();
  AnimObj* a = movie("bare.z5f", fixture("delta.z5f"));  // no bare.z5p beside it
  ASSERT_NE(a, nullptr);
  AnimPlayback* p = anim_playback_create(a, 0);
  ASSERT_EQ(anim_playback_frame(p), 0);
  const u8* px = static_cast<const u8*>(guest::host_ptr(p->decode_dc->pixels.address));
  // Missing colours are not an error: the frame call returns 0. The check covers the first row, 64
  // pixels of four bytes, which must still be zero.
  EXPECT_EQ(std::count(px, px + 64 * 4, 0), 64 * 4) << "the decode DC is left as it was";
  EXPECT_EQ(anim_playback_delete(p), 0);
  ovx::_unloadobject(&a->head);
}

TEST_F(PlaybackTest, DeletedRecordsAndOtherObjectsAreRefused) {
  open_video();
  EXPECT_EQ(anim_playback_create(nullptr, 0), nullptr);
  AnimObj fake{};
  // Apart from its tag the object is zeroed; the image tag alone must be enough to have it
  // refused.
  fake.head.tag = ovx::kTagImage;
  EXPECT_EQ(anim_playback_create(&fake, 0), nullptr);
  // A zeroed record stands in for a deleted one. Each call must recognise it and return its
  // failure value, -1 or null, without touching a DC.
  AnimPlayback dead{};
  EXPECT_EQ(anim_playback_frame(&dead), -1);
  EXPECT_EQ(anim_playback_show(&dead, 1), -1);
  EXPECT_EQ(anim_playback_rewind(&dead), -1);
  EXPECT_EQ(anim_playback_delete(&dead), -1);
  EXPECT_EQ(anim_playback_dc(&dead), nullptr);
}

TEST_F(PlaybackTest, MpegFrameDcsAreRoundedToWholeMacroblocks) {
  open_video();
  AnimObj* a = movie("odd.mpg", media_test::read_file("odd_100x50.mpg"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->info[0], 100);
  AnimPlayback* p = anim_playback_create(a, 0);
  ASSERT_NE(p, nullptr);
  // 100 x 50 is rounded up to whole 16-pixel macroblocks, 7 x 4 of them, so every frame DC is 112
  // x 64.
  for (ovx::DC* dc : p->frame_dcs) {
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->width, 112);
    EXPECT_EQ(dc->height, 64);
  }
  EXPECT_EQ(anim_playback_dc(p), p->frame_dcs[0]);
  ASSERT_EQ(anim_playback_frame(p), 0);
  // current is used as an index into frame_dcs below, so it must not be negative after a decode.
  ASSERT_GE(p->current, 0);
  ASSERT_EQ(anim_playback_show(p, 3), 0);
  // Unlike a FLIC, an MPEG movie is shown by giving the item the DC of the decoded frame. The clip
  // then hides the 12 columns and 14 rows added by the rounding.
  EXPECT_EQ(shown_.item_dc, p->frame_dcs[p->current]);
  EXPECT_EQ(shown_.clip.right, 100);
  EXPECT_EQ(shown_.clip.bottom, 50);
  // The picture reaches the frame DC: its brightness follows ffmpeg's decode of the first picture.
  video::sw::SwSurface* surface = video::sw::surface_of(p->frame_dcs[p->current]);
  ASSERT_NE(surface, nullptr);
  const u32* shown = surface->node->pixels.get();
  const std::vector<u8> yuv = media_test::read_file("odd_100x50.yuv");
  double ours = 0, theirs = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      // The surface has rows of 112 pixels while the reference has rows of 100, so each needs its
      // own index. The reference starts with its brightness plane, so no further offset is needed
      // for the first picture.
      const u32 px = shown[y * 112 + x];
      ours += 0.299 * ((px >> 16) & 255) + 0.587 * ((px >> 8) & 255) + 0.114 * (px & 255);
      theirs += yuv[size_t(y) * 100 + x];
    }
  // Both sums cover 100 * 50 = 5000 pixels. Comparing only the means shows that a picture of the
  // right brightness arrived, not that each pixel is exact.
  EXPECT_NEAR(ours / 5000, theirs / 5000, 8.0) << "mean brightness of the shown picture; " << warnings();
  EXPECT_EQ(anim_playback_delete(p), 0);
  ovx::_unloadobject(&a->head);
}

TEST_F(PlaybackTest, ANegativeSelectorUsesTheSecondScreen) {
  open_video(2);
  // Passing null returns the first screen's DC, and passing that one returns the next.
  ovx::DC* screen2 = ovx::_getscreenDC(ovx::_getscreenDC(nullptr));
  ASSERT_NE(screen2, nullptr);
  files_.add("kinds.z5p", fixture("kinds.z5p"));
  AnimObj* a = movie("kinds.z5f", fixture("kinds.z5f"));
  ASSERT_NE(a, nullptr);
  AnimPlayback* top = anim_playback_create(a, -1);
  AnimPlayback* bottom = anim_playback_create(a, 0);
  ASSERT_TRUE(top && bottom);
  // Screens are told apart by the address their DCs refer to: selector -1 must match the second
  // screen and selector 0 must not.
  EXPECT_EQ(top->shown_dc->screen.address, screen2->screen.address);
  EXPECT_NE(bottom->shown_dc->screen.address, screen2->screen.address);
  anim_playback_delete(top);
  anim_playback_delete(bottom);
  ovx::_unloadobject(&a->head);
}

// The loader reaches the decoders and the players through its hooks once the video mode is open.
TEST_F(PlaybackTest, ResourceFilesLoadJpegPngAndFlicEntries) {
  open_video();
  // Packs bytes into 32-bit words, rounding up and leaving the spare bytes zero: 5 bytes become 2
  // words. Each entry therefore also carries its exact byte count.
  auto words = [](const std::vector<u8>& bytes) {
    std::vector<i32> w((bytes.size() + 3) / 4);
    std::memcpy(w.data(), bytes.data(), bytes.size());
    return w;
  };
  const std::vector<u8> jpeg = fixture("baseline.jpg"), png = fixture("png_c6_d8.png"), flic = fixture("switch.z5f");
  restest::TestEntry j{"PHOTO", 3, words(jpeg), 0, 0, u32(jpeg.size())};
  restest::TestEntry p{"ICON", 4, words(png), 0, 0, u32(png.size())};
  restest::TestEntry bad{"BROKEN", 4, words({1, 2, 3, 4}), 0, 0, 4};
  restest::TestEntry m{"SPIN", 1, words(flic), 0, 0, u32(flic.size())};
  files_.add("game.ovx", restest::build_ovx({{ovx::kSecImages, {j, p, bad}}, {ovx::kSecMovies, {m}}}));
  // The load succeeds although one entry cannot be decoded; the lookup of BROKEN further down
  // shows that only that entry is lost.
  ASSERT_GE(ovx::load_file_into_slot("game.ovx"), 0);
  auto* photo = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("PHOTO", 1));
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->width, 45);
  EXPECT_EQ(photo->height, 31);
  EXPECT_EQ(photo->decoder, ovx::kDecodeJpeg);
  ASSERT_TRUE(photo->dc1);
  auto* icon = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("ICON", 1));
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(icon->dc1);
  // The screen's surface lives in the driver; the same entry decoded into system memory holds
  // ImageMagick's decode of the PNG, as 0xAARRGGBB words.
  DC* system = ovx::_loadimageDC(ovx::kDecodePng, ovx::ByteSpan{png.data(), png.size()}, ovx::kTargetSystem, nullptr);
  ASSERT_NE(system, nullptr);
  const std::vector<u8> ref = fixture("png_c6_d8.ref.rgba");
  int bad_pixels = 0;
  for (int i = 0; i < 29 * 19; ++i) {
    // The reference stores bytes in the order red, green, blue, alpha. For example 10 20 30 FF
    // must become the word FF102030.
    const u32 want = u32(ref[4 * i + 3]) << 24 | u32(ref[4 * i]) << 16 | u32(ref[4 * i + 1]) << 8 | ref[4 * i + 2];
    // i / 29 is the row and i % 29 the column of the 29 x 19 picture. The comparison adds 1 for
    // each wrong pixel, so one failure reports the total.
    bad_pixels += ovx::dc_row32(system, i / 29)[i % 29] != want;
  }
  EXPECT_EQ(bad_pixels, 0);
  ovx::_deleteDC(system);
  EXPECT_EQ(ovx::_getobjecthandle("BROKEN", 1), nullptr) << "data the decoders refuse makes no image";
  auto* spin = reinterpret_cast<AnimObj*>(ovx::_getobjecthandle("SPIN", 2));
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->info[0], 48);
  EXPECT_EQ(spin->info[6], 3) << "the palette count of the list";
}

TEST_F(PlaybackTest, OvxpackStoresStillsAndMoviesTheLoaderReads) {
  open_video();
  files_.add("media.ovx", fixture("media.ovx"));
  // Unlike the test before, the container here is a ready-made fixture rather than one assembled
  // by build_ovx, so the loader meets a stored file.
  ASSERT_GE(ovx::load_file_into_slot("media.ovx"), 0);
  auto* photo = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("PHOTO", 1));
  auto* icon = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("ICON", 1));
  ASSERT_TRUE(photo && icon);
  EXPECT_EQ(photo->decoder, ovx::kDecodeJpeg);
  EXPECT_EQ(icon->decoder, ovx::kDecodePng);
  EXPECT_EQ(icon->width, 29);
  EXPECT_TRUE(photo->dc1 && icon->dc1);
  auto* spin = reinterpret_cast<AnimObj*>(ovx::_getobjecthandle("SPIN", 2));
  auto* clip = reinterpret_cast<AnimObj*>(ovx::_getobjecthandle("CLIP", 2));
  ASSERT_TRUE(spin && clip);
  // The loader must pick the player for each entry: SPIN goes to the FLIC player and CLIP to the
  // MPEG one.
  EXPECT_EQ(spin->player, kPlayerFlic);
  EXPECT_EQ(spin->info[5], 10);
  EXPECT_EQ(clip->player, kPlayerMpeg);
  EXPECT_EQ(clip->info[0], 100);
  EXPECT_EQ(clip->info[1], 50);
  EXPECT_EQ(clip->info[4], 25);
  EXPECT_EQ(clip->info[5], 6);
  // A movie of a slot plays like one loaded by its file name.
  AnimPlayback* p = anim_playback_create(spin, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(anim_playback_frame(p), 0);
  EXPECT_EQ(anim_playback_delete(p), 0);
}

// A JPEG entry flagged for 'YUV' surfaces keeps its Y, Cb, Cr samples where the driver shows such
// surfaces (the accelerator board's converts them as it draws) and is decoded to colours elsewhere.
class YuvStillTest : public PlaybackTest {
 protected:
  void TearDown() override {
    // The boards' flyback timers stop before the video mode they call into goes.
    platform::pcw_kill_periodic();
    gos::gos_kill_all();
    PlaybackTest::TearDown();
    // Comes after the base teardown, so the driver is shut down only when the fixture has finished
    // with the video mode.
    video::qvb::qvb_shutdown();
  }
  // The formats of the screen-1 DCs of two entries of one picture, with and without the flag.
  std::pair<u32, u32> formats_on(const char* driver, ovx::DriverLookup lookup) {
    frontend::set_command_line(std::string("game.ini ") + driver + " 1");
    ovx::test_seams().driver_lookup = lookup;
    EXPECT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    const std::vector<u8> jpeg = fixture("baseline.jpg");
    std::vector<i32> words((jpeg.size() + 3) / 4);
    std::memcpy(words.data(), jpeg.data(), jpeg.size());
    // The two entries differ only in name and in the 0x80 flag, so any difference in the resulting
    // formats comes from the flag.
    restest::TestEntry yuv{"SAMPLES", 3, words, 0x80, 0, u32(jpeg.size())};
    restest::TestEntry rgb{"COLOURS", 3, words, 0, 0, u32(jpeg.size())};
    files_.add("stills.ovx", restest::build_ovx({{ovx::kSecImages, {yuv, rgb}}}));
    EXPECT_GE(ovx::load_file_into_slot("stills.ovx"), 0);
    auto* a = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("SAMPLES", 1));
    auto* b = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("COLOURS", 1));
    if (!a || !b || !a->dc1 || !b->dc1) {
      ADD_FAILURE() << "the stills were not loaded on " << driver;
      // A pair of all-ones values cannot equal the expected pairs, whose second value is 0, so the
      // caller's comparison fails too.
      return {~0u, ~0u};
    }
    return {a->dc1->format, b->dc1->format};
  }
};

TEST_F(YuvStillTest, FlaggedJpegsBecomeYuvSurfacesWhereTheDriverShowsThem) {
  // The flagged entry must come out as a YUV surface and the plain one with format 0, although
  // both hold the same JPEG bytes.
  EXPECT_EQ(formats_on("QVB1LC", [](std::string_view) { return video::qvb::qvb_get_driver(); }), std::make_pair(video::FORMAT_YUV, 0u));
}

TEST_F(YuvStillTest, WithoutTheDriversYuvCapabilityEveryJpegIsDecodedToColours) {
  // The same two entries on the software driver must both get format 0, so here the flag changes
  // nothing.
  EXPECT_EQ(formats_on("SOFTWARE", [](std::string_view) { return video::sw::sw_get_driver(); }), std::make_pair(0u, 0u));
}

}  // namespace
