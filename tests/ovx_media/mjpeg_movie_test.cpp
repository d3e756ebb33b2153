/*
 * Checks Motion JPEG playback and the AVI reader beneath it against prepared files and
 * deliberately damaged copies. Each test loads a file into a byte vector, sometimes edits it in
 * place with find and put32, then opens it and decodes frame by frame. After a decode, frame()
 * holds the picture as three bytes per pixel, and next_frame() gives the index the next
 * decode_next will take. Damage shows at two levels: a bad header makes open fail, while a bad
 * frame fails a single decode_next and the movie can go on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "child_cost.h"
#include "media_fixtures.h"
#include "ovx/media/avi_reader.h"
#include "ovx/media/mjpeg_movie.h"

using namespace ovx::media;
using media_test::Fixture;
using media_test::read_file;

namespace {

// The bound i + 4 <= size keeps memcmp inside the data, even when there are fewer than four bytes.
// Callers here use the offset without testing for npos, so the tag has to be present in the
// fixture.
size_t find(const std::vector<u8>& data, const char* fourcc, size_t from = 0) {
  for (size_t i = from; i + 4 <= data.size(); ++i)
    if (std::memcmp(data.data() + i, fourcc, 4) == 0) return i;
  return std::string::npos;
}

// Stores v low byte first, as RIFF files do: 5000 is 0x1388 and becomes 88 13 00 00. The vector is
// not grown, so at + 4 must not exceed its size.
void put32(std::vector<u8>& data, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) data[at + i] = u8(v >> (8 * i));
}

class MjpegFixture : public testing::TestWithParam<Fixture> {};

TEST_P(MjpegFixture, EveryFrameEqualsDjpegsDecode) {
  const Fixture& f = GetParam();
  const std::vector<u8> file = read_file(f.name + ".avi");
  const std::vector<u8> reference = read_file(f.name + ".rgb");
  std::string error;
  auto movie = MjpegMovie::open(file, &error);
  ASSERT_TRUE(movie) << error;
  EXPECT_EQ(movie->width(), f.width);
  EXPECT_EQ(movie->height(), f.height);
  ASSERT_EQ(movie->frame_count(), f.frames);
  // Frames are tightly packed RGB, so a 98 x 62 picture takes 98 * 62 * 3 = 18228 bytes and frame
  // i of the reference starts at i * bytes. The size check that follows keeps the comparisons
  // inside the reference.
  const size_t bytes = size_t(f.width) * f.height * 3;
  ASSERT_EQ(reference.size(), bytes * f.frames);
  for (int i = 0; i < f.frames; ++i) {
    EXPECT_EQ(movie->next_frame(), i);
    ASSERT_TRUE(movie->decode_next(MjpegOutput::kRgb, &error)) << "frame " << i << ": " << error;
    EXPECT_TRUE(std::equal(movie->frame(), movie->frame() + bytes, reference.begin() + i * bytes)) << "frame " << i;
  }
  // After the last frame the movie starts again.
  EXPECT_EQ(movie->next_frame(), 0);
  ASSERT_TRUE(movie->decode_next(MjpegOutput::kRgb));
  EXPECT_EQ(movie->next_frame(), 1);
  EXPECT_TRUE(std::equal(movie->frame(), movie->frame() + bytes, reference.begin()));
}

INSTANTIATE_TEST_SUITE_P(Movies, MjpegFixture, testing::ValuesIn(media_test::fixtures("mjpeg")),
                         [](const auto& info) { return info.param.name; });

// Recomputes brightness from the RGB decode and compares it with the first byte of each YCbCr
// pixel. Two movies are opened on the same bytes so that both decode frame 0 in different output
// forms.
TEST(MjpegMovie, YCbCrOutputIsTheStoredSamples) {
  const std::vector<u8> file = read_file("mjpeg_160x120.avi");
  auto rgb = MjpegMovie::open(file), ycc = MjpegMovie::open(file);
  ASSERT_TRUE(rgb && ycc);
  ASSERT_TRUE(rgb->decode_next(MjpegOutput::kRgb));
  ASSERT_TRUE(ycc->decode_next(MjpegOutput::kYCbCr));
  int worst = 0;
  for (int i = 0; i < 160 * 120; ++i) {
    const u8* p = rgb->frame() + 3 * i;
    // A channel at 0 or 255 may have been cut off in the conversion to RGB, so the original
    // brightness can no longer be worked out from it.
    if (std::max({p[0], p[1], p[2]}) == 255 || std::min({p[0], p[1], p[2]}) == 0) continue;  // clamped
    const double y = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    // The cast drops the fraction, so a difference of 2.9 counts as 2 and the limit below admits
    // anything under 3.
    worst = std::max(worst, int(std::abs(y - ycc->frame()[3 * i])));
  }
  EXPECT_LE(worst, 2);
}

TEST(MjpegMovie, BgraConversionAddsOpaqueAlphaAndKeepsThePitch) {
  const std::vector<u8> file = read_file("mjpeg_98x62.avi");
  auto movie = MjpegMovie::open(file);
  ASSERT_TRUE(movie && movie->decode_next(MjpegOutput::kRgb));
  // The pitch counts pixels, not bytes, and is two wider than the picture. Row 1 therefore starts
  // at byte 400, while the last pixel of row 0 ends at byte 392; the 0x5A fill makes a write into
  // that gap visible.
  const int pitch = 100;
  std::vector<u8> dc(size_t(pitch) * 62 * 4, 0x5A);
  movie->write_bgra(dc.data(), pitch);
  for (int y = 0; y < 62; ++y) {
    for (int x = 0; x < 98; ++x) {
      const u8* px = &dc[(size_t(y) * pitch + x) * 4];
      const u8* src = movie->frame() + (size_t(y) * 98 + x) * 3;
      ASSERT_EQ(px[0], src[2]);
      ASSERT_EQ(px[1], src[1]);
      ASSERT_EQ(px[2], src[0]);
      ASSERT_EQ(px[3], 255);
    }
    EXPECT_EQ(dc[(size_t(y) * pitch + 98) * 4], 0x5A) << "wrote past the row";
  }
}

TEST(MjpegMovie, DamagedFrameKeepsTheLastGoodOne) {
  std::vector<u8> file = read_file("mjpeg_160x120.avi");
  AviMovie avi;
  ASSERT_TRUE(avi_read(file, avi));
  // Frame 1 loses its start-of-image marker.
  const size_t at = size_t(avi.frames[1].data - file.data());
  file[at] = 0;
  auto movie = MjpegMovie::open(file);
  ASSERT_TRUE(movie);
  ASSERT_TRUE(movie->decode_next(MjpegOutput::kRgb));
  // A copy is needed because the movie's own frame is what the failed decode might have altered.
  const std::vector<u8> first(movie->frame(), movie->frame() + 160 * 120 * 3);
  std::string error;
  EXPECT_FALSE(movie->decode_next(MjpegOutput::kRgb, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), movie->frame()));
  // A failed decode still uses up its frame: the index moves from 1 to 2, and the next call
  // decodes a good picture.
  EXPECT_EQ(movie->next_frame(), 2);
  EXPECT_TRUE(movie->decode_next(MjpegOutput::kRgb));
}

TEST(MjpegMovie, FourComponentFramesAreRefused) {
  const std::vector<u8> file = read_file("mjpeg_cmyk.avi");
  auto movie = MjpegMovie::open(file);
  // The file opens normally; the number of components matters only once a frame is decoded.
  ASSERT_TRUE(movie);
  std::string error;
  EXPECT_FALSE(movie->decode_next(MjpegOutput::kRgb, &error));
  EXPECT_NE(error.find("neither colour nor greyscale"), std::string::npos) << error;
}

TEST(MjpegMovie, GreyscaleFramesWidenToNeutralYCbCr) {
  const std::vector<u8> file = read_file("mjpeg_grey.avi");
  auto rgb = MjpegMovie::open(file), ycc = MjpegMovie::open(file);
  ASSERT_TRUE(rgb && ycc);
  ASSERT_TRUE(rgb->decode_next(MjpegOutput::kRgb));
  ASSERT_TRUE(ycc->decode_next(MjpegOutput::kYCbCr));
  for (int i = 0; i < 64 * 48; ++i) {
    // With both colour samples at the neutral 128, red, green and blue all equal the brightness,
    // so comparing red alone is enough.
    ASSERT_EQ(ycc->frame()[3 * i], rgb->frame()[3 * i]);
    ASSERT_EQ(ycc->frame()[3 * i + 1], 128);
    ASSERT_EQ(ycc->frame()[3 * i + 2], 128);
  }
}

TEST(AviReader, AnswersThePlayersQuestions) {
  const std::vector<u8> file = read_file("mjpeg_98x62.avi");
  AviRect rect;
  EXPECT_EQ(avi_frame_size(file, rect), 24);
  EXPECT_EQ(rect.right, 98);
  EXPECT_EQ(rect.bottom, 62);
  EXPECT_EQ(avi_frame_rate(file), 25);
  EXPECT_EQ(avi_frame_count(file), 6);
  EXPECT_EQ(avi_palette(file), nullptr);
  u32 size = 0;
  // Index 5 is the last of the six frames. Its data must begin with FF D8, the JPEG start-of-image
  // marker, and index 6 must give null.
  const u8* chunk = avi_video_chunk(file, 5, size);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk[0], 0xFF);
  EXPECT_EQ(chunk[1], 0xD8);
  EXPECT_GT(size, 100u);
  EXPECT_EQ(avi_video_chunk(file, 6, size), nullptr);
}

TEST(AviReader, FrameRateRounding) {
  // The rate is a million divided by the frame time, to the nearest whole number: 41667 gives
  // 23.9995 and becomes 24, while the tie 2.5 from 400000 becomes 2. A time of zero gives -1
  // instead of a division.
  const std::pair<u32, int> table[] = {{40000, 25}, {33333, 30}, {20000, 50}, {41667, 24}, {400000, 2}, {0, -1}};
  for (auto [us, fps] : table) EXPECT_EQ(avi_rate_from_microseconds(us), fps) << us << " microseconds";
}

// Each row damages the clean file one way; the reader refuses it with the reason given.
TEST(AviReader, RefusesFilesItCannotTrust) {
  const std::vector<u8> clean = read_file("mjpeg_98x62.avi");
  const size_t avih = find(clean, "avih"), strf = find(clean, "strf");
  struct Case {
    const char* name;
    void (*damage)(std::vector<u8>&, size_t avih, size_t strf);
    const char* reason;
  };
  // A chunk is a four-byte tag, a four-byte size and then its data, so a + 4 is a size field and a
  // + 8 + 12 is the field 12 bytes into the main header. The RIFF size leaves out the first 8
  // bytes of the file, so storing the full file size there already claims 8 bytes too many.
  const Case cases[] = {
      {"no index flags", [](std::vector<u8>& d, size_t a, size_t) { put32(d, a + 8 + 12, 0); }, "no index"},
      {"main header of 60 bytes", [](std::vector<u8>& d, size_t a, size_t) { put32(d, a + 4, 60); }, ""},
      {"RIFF size past the file", [](std::vector<u8>& d, size_t, size_t) { put32(d, 4, u32(d.size())); }, "past the file"},
      {"chunk past the RIFF size", [](std::vector<u8>& d, size_t, size_t s) { put32(d, s + 4, 0x7FFFFFF0); }, "past"},
      {"frame too wide", [](std::vector<u8>& d, size_t, size_t s) { put32(d, s + 8 + 4, 5000); }, "bound"},
      {"not RIFF", [](std::vector<u8>& d, size_t, size_t) { d[0] = 'X'; }, "RIFF"},
      {"no video stream", [](std::vector<u8>& d, size_t, size_t) { std::memcpy(&d[find(d, "vids")], "txts", 4); }, "no video"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so that a refusal can come only from its own damage.
    std::vector<u8> bad = clean;
    c.damage(bad, avih, strf);
    AviMovie m;
    std::string error;
    EXPECT_FALSE(avi_read(bad, m, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(MjpegMovie::open(bad)) << c.name;
  }
}

TEST(AviReader, IndexEntryOutsideTheFileIsAMissingFrame) {
  std::vector<u8> file = read_file("mjpeg_98x62.avi");
  // Index entries are 16 bytes long and follow the 8-byte chunk header, with the offset at byte 8
  // and the size at byte 12 of each entry. Frame 2's offset is thus at idx1 + 48 and frame 3's
  // size at idx1 + 68.
  const size_t idx1 = find(file, "idx1");
  put32(file, idx1 + 8 + 16 * 2 + 8, 0xFFFFFF00);  // frame 2's offset
  put32(file, idx1 + 8 + 16 * 3 + 12, 0x7FFFFFFF); // frame 3's size
  AviMovie m;
  ASSERT_TRUE(avi_read(file, m));
  // Bad entries keep their place with null data, so the later frames keep their numbers.
  ASSERT_EQ(m.frames.size(), 6u);
  EXPECT_EQ(m.frames[2].data, nullptr);
  EXPECT_EQ(m.frames[3].data, nullptr);
  auto movie = MjpegMovie::open(file);
  ASSERT_TRUE(movie);
  std::string error;
  EXPECT_TRUE(movie->decode_next(MjpegOutput::kRgb));
  EXPECT_TRUE(movie->decode_next(MjpegOutput::kRgb));
  EXPECT_FALSE(movie->decode_next(MjpegOutput::kRgb, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// Every frame a progressive JPEG of 1024 x 1024 pixels with 10,000 scans that carry no data: each
// frame is refused soon and in little memory, and the movie plays on. The refusal is what the old
// decode failed (it decoded every scan); the bound on processor time only proves the decodes end.
TEST(MjpegMovie, FramesOfThousandsOfEmptyScansAreRefusedSoon) {
  const std::vector<u8> file = read_file("hostile/empty_scans.avi");
  auto movie = MjpegMovie::open(file);
  ASSERT_TRUE(movie);
  ASSERT_EQ(movie->frame_count(), 3);
  const child_cost::Cost cost = child_cost::measure([&] {
    int refused = 0;
    // Each refusal adds one, so the measured function returns true only if all three frames are
    // refused.
    for (int i = 0; i < movie->frame_count(); ++i) refused += !movie->decode_next(MjpegOutput::kRgb);
    return refused == movie->frame_count();
  });
  ASSERT_TRUE(cost.ran) << "the decodes end normally";
  EXPECT_TRUE(cost.result) << "every frame refused";
  EXPECT_LT(cost.cpu_seconds, 5.0);
  EXPECT_LT(cost.peak_growth_bytes, 64ll << 20);
  std::printf("3 frames: %.3f s (%.3f s of processor time), %lld KB at the peak\n", cost.seconds, cost.cpu_seconds,
              (long long)(cost.peak_growth_bytes >> 10));
}

TEST(MjpegMovie, CorruptedMoviesPlayWithoutFault) {
  std::mt19937 rng(99);
  const auto all = media_test::fixtures("mjpeg");
  ASSERT_FALSE(all.empty()) << "no fixtures";
  for (const Fixture& f : all) {
    const std::vector<u8> clean = read_file(f.name + ".avi");
    for (int trial = 0; trial < 30; ++trial) {
      const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
      auto movie = MjpegMovie::open(bad);
      if (!movie) continue;
      // One decode more than there are frames also takes playback across the return to the start.
      // Results are ignored because a damaged frame may fail or succeed; the test only asks that
      // every call returns.
      for (int i = 0; i < movie->frame_count() + 1; ++i) movie->decode_next(trial & 1 ? MjpegOutput::kYCbCr : MjpegOutput::kRgb);
    }
  }
}

}  // namespace
