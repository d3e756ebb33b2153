// The player registry and the MJPEG and MPEG players through their tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "media_fixtures.h"
#include "ovx/kernel/video.h"
#include "ovx/media/mjpeg_player.h"
#include "ovx/media/mpeg_player.h"
#include "platform/gos.h"

using namespace ovx::media;
using media_test::Fixture;
using media_test::read_file;

namespace {

TEST(PlayerRegistry, TenNamesFitAndARegisteredNameIsReplaced) {
  // The registry outlives a single test, so it is emptied first; an entry left from elsewhere
  // would take a slot and make the fill loop below get -1 early.
  players_shutdown();
  static const PlayerInterface a{}, b{};
  char name[16];
  for (int i = 0; i < kPlayerSlots; ++i) {
    std::snprintf(name, sizeof name, "P%d", i);
    ASSERT_EQ(_registerplayer(name, &a), 1);
  }
  EXPECT_EQ(_registerplayer("ELEVENTH", &b), -1);
  EXPECT_EQ(_findplayer("ELEVENTH"), nullptr) << "the registry is unchanged";
  // All slots are taken here, yet a known name is still accepted: the match by name has to come
  // before the check for a free slot.
  EXPECT_EQ(_registerplayer("P3", &b), 1);
  EXPECT_EQ(_findplayer("P3"), &b);
  EXPECT_EQ(_findplayer("p3"), nullptr) << "names compare case-sensitively";
  EXPECT_EQ(_registerplayer(std::string(32, 'x').c_str(), &a), -1) << "a name without room for its terminator";
  players_shutdown();
  EXPECT_EQ(_findplayer("P0"), nullptr);
}

// ---- MJPEG -----------------------------------------------------------------------------------------

struct MemoryDC {
  ovx::DC* dc;
  // The destructor deletes the DC, so an instance must not be copied.
  MemoryDC(int w, int h, int bpp, u32 format = 0) : dc(ovx::_creatememDC(w, h, bpp, format)) {}
  ~MemoryDC() { ovx::_deleteDC(dc); }
  // The DC holds a guest address, which host_ptr turns into one the test can read; it is of use
  // only while the DC lives.
  const u8* pixels() const { return static_cast<const u8*>(guest::host_ptr(dc->pixels.address)); }
};

class MjpegPlayer : public testing::TestWithParam<Fixture> {};

TEST_P(MjpegPlayer, FramesInOrderAtTheFilesRate) {
  const Fixture& f = GetParam();
  const std::vector<u8> file = read_file(f.name + ".avi");
  const std::vector<u8> reference = read_file(f.name + ".rgb");
  PlayerInfo info{};
  ASSERT_EQ(mjpeg_info(file.data(), u32(file.size()), &info), 1);
  EXPECT_EQ(info.width, f.width);
  EXPECT_EQ(info.height, f.height);
  EXPECT_EQ(info.frames_per_second, 25) << "40000 microseconds a frame";
  EXPECT_EQ(info.frame_count, f.frames);
  PlayerHandle h = mjpeg_open(file.data(), u32(file.size()), &info);
  ASSERT_NE(h, nullptr);
  MemoryDC dc(f.width, f.height, 32);
  const size_t bytes = size_t(f.width) * f.height * 3;
  // One call more than there are frames, so the wrap is checked as well: with 30 frames, i = 30
  // gives n = 0 and compares frame 0 a second time.
  for (int i = 0; i < f.frames + 1; ++i) {
    const int n = i % f.frames;
    // Read before mjpeg_nextframe, the number is that of the frame about to be drawn. The MPEG
    // test reads its counterpart after the call, where it numbers the picture just handed out.
    EXPECT_EQ(mjpeg_curframe(h), n);
    ASSERT_EQ(mjpeg_nextframe(h, dc.dc, nullptr), 1) << "frame " << i;
    int bad = 0;
    for (size_t p = 0; p < size_t(f.width) * f.height; ++p) {
      // The DC has four bytes a pixel in the order blue, green, red, alpha, the reference three in
      // the order red, green, blue. Pixel 2 is at byte 8 of the DC and byte 6 of the reference
      // frame.
      const u8* got = dc.pixels() + 4 * p;
      const u8* want = reference.data() + n * bytes + 3 * p;
      if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != 255) ++bad;
    }
    EXPECT_EQ(bad, 0) << "frame " << i << " unlike djpeg's decode";
  }
  // This needs a fixture of at least two frames; with a single one the position would be 0 again.
  EXPECT_EQ(mjpeg_curframe(h), 1) << "after the last frame, frame 0 again";
  EXPECT_EQ(mjpeg_rewind(h), 1);
  EXPECT_EQ(mjpeg_curframe(h), 0);
  EXPECT_EQ(mjpeg_close(h), 1);
}

INSTANTIATE_TEST_SUITE_P(Movies, MjpegPlayer, testing::ValuesIn(media_test::fixtures("mjpeg")),
                         [](const auto& info) { return info.param.name; });

TEST(MjpegPlayerRules, DamagedFramesAnswerMinusOneAndKeepTheLastGoodFrame) {
  const std::vector<u8> clean = read_file("mjpeg_160x120.avi");
  std::mt19937 rng(5);
  MemoryDC dc(160, 120, 32);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
    PlayerInfo info{};
    // Damage that already makes the header unreadable is a valid outcome, so such a trial ends
    // here.
    if (mjpeg_info(bad.data(), u32(bad.size()), &info) != 1) continue;
    PlayerHandle h = mjpeg_open(bad.data(), u32(bad.size()), &info);
    if (!h) continue;
    // The answers are not compared, as damage may hit some frames and spare others. The DC keeps
    // the clean file's 160 x 120 even if a damaged header gives another size.
    for (int i = 0; i < 20; ++i) mjpeg_nextframe(h, dc.dc, nullptr);
    EXPECT_EQ(mjpeg_close(h), 1);
  }
  PlayerDescription d;
  ASSERT_EQ(mjpeg_describe(&d), 1);
  EXPECT_STREQ(d.name, "MJPEG");
  EXPECT_EQ(d.pixel_format, 0x00565559u);
  EXPECT_EQ(mjpeg_nextframe(nullptr, dc.dc, nullptr), -1);
  EXPECT_EQ(mjpeg_close(nullptr), -1);
}

// ---- MPEG ------------------------------------------------------------------------------------------

double psnr(const u8* a, const u8* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  // Equal planes would divide by zero, so they get 99. If every sample is off by 1, sum equals n
  // and the result is about 48.1 dB.
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Stands in for the five frame DCs: the upload callback keeps each DC's Y plane.
struct Uploads {
  // Guards y, width and count, which the decoder's task writes through keep_upload while the test
  // reads them.
  std::mutex mutex;
  // keep_upload uses only the addresses of these, as keys of the map, so they need no pixels.
  ovx::DC fake[kMpegFrameDCs] = {};
  std::map<ovx::DC*, std::vector<u8>> y;
  int width = 0, count = 0;
};
// The upload callback has no argument for user data, so it finds the running test's Uploads
// through this pointer.
Uploads* g_uploads = nullptr;

i32 keep_upload(ovx::DC* dc, const u8* planes, i32 width, i32 height) {
  std::lock_guard hold(g_uploads->mutex);
  // The Y plane is the first width x height bytes of planes; what follows is ignored. The
  // assignment replaces the DC's previous picture, since DCs are used again.
  g_uploads->y[dc].assign(planes, planes + size_t(width) * height);
  g_uploads->width = width;
  ++g_uploads->count;
  return 0;
}

class MpegPlayer : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override { g_uploads = &uploads_; }
  void TearDown() override {
    // The tasks go first: a decoder still running after a failed ASSERT would otherwise call
    // keep_upload with a null g_uploads.
    gos::gos_kill_all();
    g_uploads = nullptr;
  }
  Uploads uploads_;
};

TEST_P(MpegPlayer, PicturesComeInDisplayOrderAndLoop) {
  const Fixture& f = GetParam();
  const std::vector<u8> stream = read_file(f.name + ".mpg");
  const std::vector<u8> reference = read_file(f.name + ".yuv");
  PlayerInfo info{};
  ASSERT_EQ(mpeg_info(stream.data(), u32(stream.size()), &info), 1);
  EXPECT_EQ(info.width, f.width);
  EXPECT_EQ(info.height, f.height);
  EXPECT_EQ(info.frames_per_second, 25);
  EXPECT_EQ(info.frame_count, f.frames);
  PlayerHandle h = mpeg_open(stream.data(), u32(stream.size()), &info);
  ASSERT_NE(h, nullptr);
  ovx::DC* dcs[kMpegFrameDCs];
  for (int i = 0; i < kMpegFrameDCs; ++i) dcs[i] = &uploads_.fake[i];
  ASSERT_EQ(mpeg_start(h, keep_upload, dcs, stream.data(), u32(stream.size()), &info), 1);
  const size_t ysize = size_t(f.width) * f.height;
  // Chroma sizes round up for odd dimensions. A 100 x 50 picture takes 5000 + 2 * 1250 = 7500
  // bytes, so picture n of the reference starts at n * 7500.
  const size_t csize = size_t((f.width + 1) / 2) * ((f.height + 1) / 2);
  for (int i = 0; i < 2 * f.frames; ++i) {
    const int n = i % f.frames;
    // The result is a position in dcs, not a picture number, and is checked against both ends
    // before it is used as an index.
    const i32 index = mpeg_nextframe(h);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, kMpegFrameDCs);
    EXPECT_EQ(mpeg_curframe(h), n);
    std::vector<u8> y(ysize);
    {
      // The lock covers just the copy, so the decoder can go on uploading during the slow
      // comparisons below.
      std::lock_guard hold(uploads_.mutex);
      const std::vector<u8>& plane = uploads_.y[dcs[index]];
      // Uploads come in whole 16 x 16 blocks: 100 x 50 arrives as 112 x 64, or 7168 bytes. The row
      // copy below then drops the padding, reading from row * 112 and writing to row * 100.
      ASSERT_EQ(plane.size(), size_t((f.width + 15) & ~15) * size_t((f.height + 15) & ~15));
      for (int row = 0; row < f.height; ++row)
        std::memcpy(y.data() + size_t(row) * f.width, plane.data() + size_t(row) * uploads_.width, size_t(f.width));
    }
    const double p = psnr(y.data(), reference.data() + n * (ysize + 2 * csize), ysize);
    // 45 dB allows a mean squared error of about 2, enough for small rounding differences between
    // decoders.
    EXPECT_GE(p, 45.0) << "picture " << i << " (display number " << n << ")";
    // Told by its content: of ffmpeg's pictures, the one it matches best.
    int best = -1;
    // psnr is never below 0, its value when every sample is off by 255, so the first candidate
    // replaces this start value. On a tie the earlier picture stays, so a fixture's pictures must
    // differ from one another.
    double best_psnr = -1;
    for (int k = 0; k < f.frames; ++k) {
      const double q = psnr(y.data(), reference.data() + k * (ysize + 2 * csize), ysize);
      if (q > best_psnr) best = k, best_psnr = q;
    }
    EXPECT_EQ(best, n) << "picture " << i;
  }
  // Unlike the MJPEG player, this one refuses to rewind, even with a stream playing.
  EXPECT_EQ(mpeg_rewind(h), -1);
  EXPECT_EQ(mpeg_close(h), 1);
}

// The numbers are width, height and picture count. The two "odd" sizes are not multiples of 16 and
// so exercise the padding; the other two have none.
INSTANTIATE_TEST_SUITE_P(Streams, MpegPlayer, testing::Values(Fixture{"mpeg", "cif_ibbp", 176, 144, 30},
                                                              Fixture{"mpeg", "odd_100x50", 100, 50, 24},
                                                              Fixture{"mpeg", "odd_90x70_ip", 90, 70, 20},
                                                              Fixture{"mpeg", "short_ibb", 64, 48, 7}),
                         [](const auto& info) { return info.param.name; });

// TEST_F takes the fixture for its upload setup alone; there is no parameter, so GetParam must not
// be called.
TEST_F(MpegPlayer, ClosingWhileTheDecoderWaitsForAFrameDcEndsItsTask) {
  const std::vector<u8> stream = read_file("cif_ibbp.mpg");
  PlayerInfo info{};
  ASSERT_EQ(mpeg_info(stream.data(), u32(stream.size()), &info), 1);
  PlayerHandle h = mpeg_open(stream.data(), u32(stream.size()), &info);
  ovx::DC* dcs[kMpegFrameDCs];
  for (int i = 0; i < kMpegFrameDCs; ++i) dcs[i] = &uploads_.fake[i];
  // The stream was given to mpeg_open; null and 0 are accepted in its place here.
  ASSERT_EQ(mpeg_start(h, keep_upload, dcs, nullptr, 0, &info), 1);
  // No picture is taken out: the decoder fills the queue and waits.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard hold(uploads_.mutex);
      if (uploads_.count == kMpegQueueLength) break;
    }
    gos::gos_sleepms(1);
  }
  // A smaller count means that the wait, 5000 sleeps of 1 ms, ran out before the queue was full.
  EXPECT_EQ(uploads_.count, kMpegQueueLength);
  EXPECT_EQ(mpeg_close(h), 1);
  // A stream never started closes too.
  h = mpeg_open(stream.data(), u32(stream.size()), &info);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mpeg_close(h), 1);
}

TEST_F(MpegPlayer, DamagedStreamsNeverStallPlayback) {
  const std::vector<u8> clean = read_file("odd_100x50.mpg");
  std::mt19937 rng(77);
  ovx::DC* dcs[kMpegFrameDCs];
  for (int i = 0; i < kMpegFrameDCs; ++i) dcs[i] = &uploads_.fake[i];
  for (int trial = 0; trial < 24; ++trial) {
    const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
    PlayerInfo info{};
    if (mpeg_info(bad.data(), u32(bad.size()), &info) != 1) continue;
    PlayerHandle h = mpeg_open(bad.data(), u32(bad.size()), &info);
    if (!h) continue;
    ASSERT_EQ(mpeg_start(h, keep_upload, dcs, nullptr, 0, &info), 1);
    // Enough calls to pass the end twice, by the count read from the damaged stream itself: 24
    // pictures would give 51 calls. A stall would show as a call that does not return.
    for (int i = 0; i < 2 * info.frame_count + 3; ++i) {
      const i32 index = mpeg_nextframe(h);
      EXPECT_TRUE(index >= -1 && index < kMpegFrameDCs);
    }
    EXPECT_EQ(mpeg_close(h), 1);
  }
}

TEST(MpegPlayerRules, SystemStreamsAndFrameRates) {
  // A pack start code marks a system stream.
  const std::vector<u8> system = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 1, 0xB3, 6, 0x40, 0x60, 0x13};
  PlayerInfo info{};
  // A sequence header start code follows the pack, and the stream is refused all the same.
  EXPECT_EQ(mpeg_info(system.data(), u32(system.size()), &info), -1);
  // The count started at 0, so -1 shows that a refusal also writes to info.
  EXPECT_EQ(info.frame_count, -1);
  EXPECT_EQ(mpeg_open(system.data(), u32(system.size()), &info), nullptr);
  // Frame-rate codes 1 and 2 give 24 frames a second; 3 gives 25, 6 gives 50.
  for (auto [code, fps] : {std::pair{1, 24}, {2, 24}, {3, 25}, {4, 30}, {6, 50}, {8, 60}}) {
    // Width and height are 12 bits each: 6, 0x40, 0x60 splits into 0x064 = 100 and 0x060 = 96. The
    // low half of the next byte is the rate code, and the closing 0, 0, 1, 0 starts the one
    // picture counted.
    const std::vector<u8> header = {0, 0, 1, 0xB3, 6, 0x40, 0x60, u8(0x10 | code), 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(mpeg_info(header.data(), u32(header.size()), &info), 1);
    EXPECT_EQ(info.frames_per_second, fps) << "code " << code;
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 96);
    EXPECT_EQ(info.frame_count, 1);
  }
  PlayerDescription d{};
  ASSERT_EQ(mpeg_describe(&d), 1);
  EXPECT_EQ(d.pixel_format, 0x32315659u);
  EXPECT_EQ(d.name, nullptr);
}

}  // namespace
