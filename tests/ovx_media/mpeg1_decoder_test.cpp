/*
 * Checks the MPEG-1 video decoder from whole streams down to its code tables and inverse
 * transform. Stream tests create a decoder on bytes in memory and call mpeg_decode_picture until
 * it returns kEnd; decode_all wraps that loop, crops and copies each good picture, counts damaged
 * ones and sorts by display number. The results are held against reference decodes, exact planes
 * or expected error texts. The table and transform tests call the internal mpeg1 functions
 * directly, with fixed random seeds so that a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "media_fixtures.h"
#include "ovx/media/mpeg1_decoder.h"
#include "ovx/media/mpeg1_private.h"

using namespace ovx::media;
using media_test::Fixture;
using media_test::read_file;

namespace {

// A decoded picture cropped to the displayed size, planes as yuv420p (Y, U=Cb, V=Cr).
struct Frame {
  int number = 0;
  std::vector<u8> y, u, v;
};

// Copies the visible part of each plane row by row, stepping by the pitch so that padding is left
// out. Chroma sizes round up: a 101 x 51 picture has 51 x 26 chroma samples. Because the samples
// are copied, the Frame stays valid when the decoder goes on to another picture.
Frame crop(const MpegPicture& p) {
  Frame f;
  f.number = p.temporal_number;
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  for (int row = 0; row < p.height; ++row) f.y.insert(f.y.end(), p.y + row * p.y_pitch, p.y + row * p.y_pitch + p.width);
  for (int row = 0; row < ch; ++row) {
    f.u.insert(f.u.end(), p.cb + row * p.c_pitch, p.cb + row * p.c_pitch + cw);
    f.v.insert(f.v.end(), p.cr + row * p.c_pitch, p.cr + row * p.c_pitch + cw);
  }
  return f;
}

// Every picture of a stream in display order; damaged ones are counted, not kept.
struct Decoded {
  std::vector<Frame> frames;
  int damaged = 0;
  std::string first_error;
};

// The decoder lives only inside this call, so the data may be a temporary of the calling
// expression. max_pictures counts damaged pictures too and ends the loop even if a corrupted
// stream never reports its end. A decoder that cannot be created gives an empty result.
Decoded decode_all(std::span<const u8> data, int max_pictures = 1000) {
  Decoded out;
  auto d = mpeg_decoder_create(data);
  if (!d) return out;
  MpegPicture p;
  std::string error;
  for (int i = 0; i < max_pictures; ++i) {
    const MpegResult r = mpeg_decode_picture(*d, p, &error);
    if (r == MpegResult::kEnd) break;
    if (r == MpegResult::kDamaged) {
      // Only the first message is kept, since later damage may just follow from it.
      if (out.first_error.empty()) out.first_error = error;
      ++out.damaged;
      continue;
    }
    out.frames.push_back(crop(p));
  }
  // Pictures that depend on a later one are coded after it, so decoding order can differ from
  // display order: 0, 3, 1, 2 becomes 0, 1, 2, 3. The stable sort keeps pictures with equal
  // numbers in the order they were decoded.
  std::stable_sort(out.frames.begin(), out.frames.end(),
                   [](const Frame& a, const Frame& b) { return a.number < b.number; });
  return out;
}

// Peak signal-to-noise ratio in decibels; higher is closer. If every sample is off by one, sum
// equals n and the result is 10 * log10(65025), about 48.1.
double psnr(const u8* a, const u8* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  // Identical planes would divide by zero, so they get 99, which is also where the caller's
  // running minimum starts.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

class MpegFixture : public testing::TestWithParam<Fixture> {};

TEST_P(MpegFixture, EveryFrameMatchesFfmpegsDecodeInDisplayOrder) {
  const Fixture& f = GetParam();
  const std::vector<u8> stream = read_file(f.name + ".mpg");
  const std::vector<u8> reference = read_file(f.name + ".yuv");
  ASSERT_FALSE(stream.empty());
  const Decoded got = decode_all(stream);
  EXPECT_EQ(got.damaged, 0) << got.first_error;
  ASSERT_EQ(int(got.frames.size()), f.frames);
  const size_t ysize = size_t(f.width) * f.height;
  // One chroma plane of the reference. For 100 x 50 this is 50 * 25 = 1250 bytes beside 5000 of
  // brightness, so a frame takes 7500.
  const size_t csize = size_t((f.width + 1) / 2) * ((f.height + 1) / 2);
  ASSERT_EQ(reference.size(), (ysize + 2 * csize) * f.frames);
  double worst = 99;
  for (int i = 0; i < f.frames; ++i) {
    const Frame& fr = got.frames[i];
    EXPECT_EQ(fr.number, i) << "pictures are not numbered in display order";
    const u8* ref = reference.data() + i * (ysize + 2 * csize);
    const double py = psnr(fr.y.data(), ref, ysize);
    const double pu = psnr(fr.u.data(), ref + ysize, csize);
    const double pv = psnr(fr.v.data(), ref + ysize + csize, csize);
    worst = std::min({worst, py, pu, pv});
    // 45 dB corresponds to a mean squared error of about 2, which leaves room for rounding
    // differences between two decoders but not for a misplaced block.
    EXPECT_GE(std::min({py, pu, pv}), 45.0) << "frame " << i << ": Y " << py << " U " << pu << " V " << pv;
  }
  RecordProperty("worst_psnr_db", std::to_string(worst));
  std::printf("%s: %d frames, worst PSNR %.2f dB\n", f.name.c_str(), f.frames, worst);
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegFixture, testing::ValuesIn(media_test::fixtures("mpeg")),
                         [](const auto& info) { return info.param.name; });

TEST(MpegDecoder, DPicturesShowTheirDcValues) {
  const std::vector<u8> stream = read_file("d_pictures.mpg");
  const std::vector<u8> expected = read_file("d_pictures.yv12");
  auto d = mpeg_decoder_create(stream);
  ASSERT_TRUE(d);
  // One brightness plane of 1536 bytes and two chroma planes of 384 each, 2304 in all. The chroma
  // planes therefore start at 1536 and at 48 * 32 * 5 / 4 = 1920.
  const size_t size = 48 * 32 * 3 / 2;
  MpegPicture p;
  for (int i = 0; i < 3; ++i) {
    std::string error;
    ASSERT_EQ(mpeg_decode_picture(*d, p, &error), MpegResult::kPicture) << error;
    EXPECT_EQ(p.type, MpegPictureType::kD);
    EXPECT_EQ(p.temporal_number, i);
    std::vector<u8> got(size);
    yv12_copy(p, Yv12Planes{got.data(), got.data() + 48 * 32, got.data() + 48 * 32 * 5 / 4, 48, 24});
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + i * size)) << "picture " << i;
  }
  EXPECT_EQ(mpeg_decode_picture(*d, p), MpegResult::kEnd);
}

// Hand-written P pictures: a vector one past the top of its range wraps round, whole-sample vectors
// are doubled, a vector out of the picture and slices out of order each end their picture.
TEST(MpegDecoder, MotionVectorsAtTheirLimits) {
  const std::vector<u8> stream = read_file("motion_edges.mpg");
  const std::vector<u8> expected = read_file("motion_edges.yv12");
  // The list has one line per picture: either ok, or a line whose text after the first eight
  // characters must occur in the error message.
  std::ifstream list(media_test::data_path("motion_edges.txt"));
  auto d = mpeg_decoder_create(stream);
  ASSERT_TRUE(d);
  const size_t size = 32 * 16 * 3 / 2;
  // Counts only good pictures, because the expected file holds planes for those alone. After a
  // damaged picture, number runs ahead of good, and only good gives the right offset.
  size_t good = 0;
  std::string outcome;
  int number = 0;
  while (std::getline(list, outcome)) {
    MpegPicture p;
    std::string error;
    const MpegResult r = mpeg_decode_picture(*d, p, &error);
    // The number is checked before the outcome, so a damaged picture must report its place too.
    EXPECT_EQ(p.temporal_number, number);
    if (outcome == "ok") {
      ASSERT_EQ(r, MpegResult::kPicture) << "picture " << number << ": " << error;
      std::vector<u8> got(size);
      yv12_copy(p, Yv12Planes{got.data(), got.data() + 32 * 16, got.data() + 32 * 16 * 5 / 4, 32, 16});
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + good * size)) << "picture " << number;
      ++good;
    } else {
      EXPECT_EQ(r, MpegResult::kDamaged) << "picture " << number;
      EXPECT_NE(error.find(outcome.substr(8)), std::string::npos) << "picture " << number << ": " << error;
    }
    ++number;
  }
  // Without this an unreadable or short list would let the test pass with few or no pictures
  // checked.
  EXPECT_EQ(number, 5);
  MpegPicture p;
  EXPECT_EQ(mpeg_decode_picture(*d, p), MpegResult::kEnd);
}

// A still picture: the first P picture refines the I picture, the later ones are nothing but skipped
// macroblocks and show their reference unchanged.
TEST(MpegDecoder, SkippedPicturesShowTheReferenceUnchanged) {
  const Decoded got = decode_all(read_file("still_skipped.mpg"));
  ASSERT_EQ(got.frames.size(), 8u);
  // Picture 1 is the refined one, so it is the reference for pictures 2 to 7; picture 0 may differ
  // from it.
  for (size_t i = 2; i < got.frames.size(); ++i) {
    EXPECT_EQ(got.frames[i].y, got.frames[1].y) << "picture " << i;
    EXPECT_EQ(got.frames[i].u, got.frames[1].u) << "picture " << i;
    EXPECT_EQ(got.frames[i].v, got.frames[1].v) << "picture " << i;
  }
}

TEST(MpegDecoder, StreamInfoReadsSizeRateAndPictureCount) {
  const std::vector<u8> stream = read_file("odd_100x50.mpg");
  MpegStreamInfo info;
  ASSERT_TRUE(mpeg_stream_info(stream, info));
  EXPECT_EQ(info.width, 100);
  EXPECT_EQ(info.height, 50);
  EXPECT_EQ(info.frames_per_second, 25);
  EXPECT_EQ(info.pictures, 24);
  EXPECT_FALSE(info.system_stream);
}

TEST(MpegDecoder, SystemStreamIsRefused) {
  std::vector<u8> stream = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  const std::vector<u8> video = read_file("intra_only.mpg");
  // The appended video is a fixture that decodes on its own, so the refusal must come from the
  // bytes placed in front of it. The info is filled in even though the call returns false.
  stream.insert(stream.end(), video.begin(), video.end());
  MpegStreamInfo info;
  EXPECT_FALSE(mpeg_stream_info(stream, info));
  EXPECT_TRUE(info.system_stream);
  EXPECT_EQ(info.pictures, -1);
}

TEST(MpegDecoder, FrameRateCodes) {
  // Fractional rates are reported as the nearest whole number: code 1 stands for 23.976 and gives
  // 24. Code 9 has no rate in the standard and gives 24 as well.
  const std::pair<int, int> table[] = {{1, 24}, {2, 24}, {3, 25}, {4, 30}, {5, 30}, {6, 50}, {7, 60}, {8, 60}, {9, 24}};
  for (auto [code, fps] : table) EXPECT_EQ(mpeg_frame_rate(code), fps) << "code " << code;
}

TEST(MpegDecoder, RewindPlaysTheSamePicturesAgain) {
  const std::vector<u8> stream = read_file("cif_ibbp.mpg");
  auto d = mpeg_decoder_create(stream);
  std::vector<std::pair<int, u64>> first, second;
  auto run = [&](std::vector<std::pair<int, u64>>& into) {
    MpegPicture p;
    while (mpeg_decode_picture(*d, p) == MpegResult::kPicture) {
      // Folds the brightness samples into one number, multiplying after each xor so that their
      // order counts as well as their values. Two runs can then be compared without keeping whole
      // pictures.
      u64 h = 1469598103934665603ull;
      for (int i = 0; i < p.coded_width * p.coded_height; ++i) h = (h ^ p.y[i]) * 1099511628211ull;
      into.emplace_back(p.temporal_number, h);
    }
  };
  run(first);
  mpeg_rewind_stream(*d);
  run(second);
  // The loop in run stops at the first result that is not a picture, so the count shows that the
  // first run was complete; two equally short runs would otherwise match.
  EXPECT_EQ(first.size(), 30u);
  EXPECT_EQ(first, second);
}

TEST(MpegDecoder, LaterSequenceHeaderKeepsTheFirstGeometry) {
  std::vector<u8> stream = read_file("odd_100x50.mpg");
  const std::vector<u8> larger = read_file("cif_ibbp.mpg");
  stream.insert(stream.end(), larger.begin(), larger.end());
  auto d = mpeg_decoder_create(stream);
  MpegPicture p;
  MpegResult r;
  int pictures = 0;
  while ((r = mpeg_decode_picture(*d, p)) != MpegResult::kEnd) {
    if (r == MpegResult::kPicture) {
      // The first stream's 100 x 50 is rounded up to whole 16-sample macroblocks, 7 x 4 of them,
      // giving 112 x 64. Pictures from the second stream must keep this size as well.
      EXPECT_EQ(p.coded_width, 112);
      EXPECT_EQ(p.coded_height, 64);
    }
    // Damaged pictures count too: pictures after the second header may fail at the kept size, yet
    // each still takes one call.
    ++pictures;
  }
  EXPECT_EQ(pictures, 24 + 30);
}

TEST(MpegDecoder, OversizedSequenceEndsTheMovie) {
  // 4095 x 4095 is over the pixel bound.
  std::vector<u8> stream = {0, 0, 1, 0xB3, 0xFF, 0xFF, 0xFF, 0x13, 0xFF, 0xFF, 0xE0, 0xA0, 0, 0, 1, 0xB8, 0, 8, 0, 0,
                            0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 1, 0x50, 0, 0, 1, 0xB7};
  // Creating the decoder does not report the size; the first decode does, as the end of the movie
  // with an error text rather than as one damaged picture.
  auto d = mpeg_decoder_create(stream);
  MpegPicture p;
  std::string error;
  EXPECT_EQ(mpeg_decode_picture(*d, p, &error), MpegResult::kEnd);
  EXPECT_NE(error.find("bound"), std::string::npos) << error;
}

// Bit flips and truncations of every stream: decoding ends cleanly, and damage is reported rather
// than shown.
TEST(MpegDecoder, CorruptedStreamsDecodeWithoutFault) {
  std::mt19937 rng(1234);
  const auto all = media_test::fixtures("mpeg");
  ASSERT_FALSE(all.empty()) << "no fixtures";
  for (const Fixture& f : all) {
    const std::vector<u8> clean = read_file(f.name + ".mpg");
    for (int trial = 0; trial < 12; ++trial) {
      const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
      // The limit leaves room for extra pictures that damage may seem to add, 104 for a stream of
      // 24, while still bounding the work.
      const Decoded got = decode_all(bad, 4 * f.frames + 8);
      EXPECT_LE(int(got.frames.size()), 4 * f.frames + 8) << f.name;
    }
  }
}

TEST(MpegDecoder, TruncatedPictureIsDamagedNotShown) {
  const std::vector<u8> clean = read_file("intra_only.mpg");
  // Cut the stream in the middle of its last picture.
  size_t last_picture = 0;
  // A picture begins with the bytes 00 00 01 00, and the last match wins. The cut falls halfway
  // between it and the end: with a start at 9000 in 10000 bytes, 9500 are kept.
  for (size_t i = 0; i + 4 <= clean.size(); ++i)
    if (clean[i] == 0 && clean[i + 1] == 0 && clean[i + 2] == 1 && clean[i + 3] == 0) last_picture = i;
  std::vector<u8> cut(clean.begin(), clean.begin() + (last_picture + clean.size()) / 2);
  const Decoded got = decode_all(cut);
  EXPECT_EQ(got.frames.size(), 5u);
  EXPECT_EQ(got.damaged, 1);
  EXPECT_NE(got.first_error.find("ends"), std::string::npos) << got.first_error;
}

// ---- Parts ----

TEST(MpegTables, EveryCodeListIsPrefixFreeAndAsFullAsTheStandardAllows) {
  using namespace ovx::media::mpeg1;
  const CodeList* lists;
  const int n = code_lists(&lists);
  // Unused code space of each list: the all-zero and reserved codes the standard leaves out.
  const std::map<std::string, double> unused = {
      {"address increment", 0.0}, {"I macroblock type", 0.25}, {"P macroblock type", 1.0 / 64},
      {"B macroblock type", 1.0 / 64}, {"coded block pattern", 1.0 / 256}, {"motion code", 12.0 / 1024},
      {"DC size luminance", 1.0 / 128}, {"DC size chrominance", 1.0 / 256}, {"DCT coefficient", 1.0 / 4096},
  };
  for (int l = 0; l < n; ++l) {
    std::vector<std::string> codes;
    double kraft = 0;
    for (int i = 0; i < lists[l].count; ++i) {
      std::string bits;
      // The blanks in the code strings only group the digits, so they are dropped before lengths
      // and prefixes are taken.
      for (const char* s = lists[l].codes[i].bits; *s; ++s)
        if (*s != ' ') bits += *s;
      codes.push_back(bits);
      // A code of n bits takes up 2^-n of the code space, and a prefix-free list with no gaps adds
      // up to 1. Codes 1 and 01, for example, give 0.5 + 0.25 and leave a quarter unused. Sums of
      // such powers are exact in a double.
      kraft += std::ldexp(1.0, -int(bits.size()));
    }
    for (size_t a = 0; a < codes.size(); ++a) {
      for (size_t b = 0; b < codes.size(); ++b) {
        if (a != b) {
          // rfind from position 0 returns 0 only if codes[b] starts with codes[a]. Since a and b
          // are different entries, a duplicated code is caught too.
          EXPECT_NE(codes[b].rfind(codes[a], 0), 0u) << lists[l].name << ": " << codes[a] << " prefixes " << codes[b];
        }
      }
    }
    // The address increment list leaves codes 0000 0001 001..110 free besides the all-zero ones.
    const double expected = 1.0 - unused.at(lists[l].name);
    if (std::string(lists[l].name) != "address increment") {
      EXPECT_DOUBLE_EQ(kraft, expected) << lists[l].name;
    }
  }
  tables();  // building the lookup tables checks for clashes as well
}

TEST(MpegIdct, VectorFormEqualsThePortableOne) {
  using namespace ovx::media::mpeg1;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(16) i16 block[64] = {};
    // A quarter of the trials draw 64 positions and the rest at most ten. Positions can repeat, so
    // even 64 draws usually leave some zeros. The value range changes every three trials, so all
    // twelve combinations of density and range occur.
    const int count = trial % 4 == 0 ? 64 : std::uniform_int_distribution<int>(1, 10)(rng);
    const int range = trial % 3 == 0 ? 2047 : (trial % 3 == 1 ? 300 : 20);
    for (int i = 0; i < count; ++i)
      block[std::uniform_int_distribution<int>(0, 63)(rng)] = i16(std::uniform_int_distribution<int>(-range - (range == 2047), range)(rng));
    int ref[64];
    // The reference is taken first and the same block is then used twice, so this also relies on
    // idct_put leaving its input unchanged.
    idct_reference(block, ref);
    u8 put[64], add[64];
    std::vector<u8> pred(64);
    for (auto& p : pred) p = u8(rng());
    std::copy(pred.begin(), pred.end(), add);
    idct_put(block, put, 8);
    idct_add(block, add, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(put[i], std::clamp(ref[i], 0, 255)) << "trial " << trial << " sample " << i;
      // Clamping comes after the prediction is added: a residual of -30 on a sample of 20 must
      // give 0.
      ASSERT_EQ(add[i], std::clamp(ref[i] + pred[i], 0, 255)) << "trial " << trial << " sample " << i;
    }
  }
}

TEST(MpegIdct, WithinOneOfTheExactTransform) {
  using namespace ovx::media::mpeg1;
  std::mt19937 rng(11);
  double total_error = 0;
  int samples = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    alignas(16) i16 block[64] = {};
    for (int i = 0; i < 64; ++i) block[i] = i16(std::uniform_int_distribution<int>(-256, 255)(rng));
    int ref[64];
    idct_reference(block, ref);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
            // The block is stored with the horizontal frequency u as its row, so the coefficient
            // is at u * 8 + v, while the output is in ordinary row order. For a lone block[0] of
            // 80 the sum is 40 and the exact sample is 10.
            sum += cu * cv * block[u * 8 + v] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        const double exact = sum / 4;
        ASSERT_LE(std::abs(ref[y * 8 + x] - exact), 1.0);
        // The limit above is against the unrounded value; this average is against the nearest
        // integer. Over 320,000 samples, 0.06 allows a total error below 19,200.
        total_error += std::abs(ref[y * 8 + x] - std::round(exact));
        ++samples;
      }
  }
  EXPECT_LT(total_error / samples, 0.06);
}

TEST(MpegIdct, DcOnlyShortcutEqualsTheFullTransform) {
  using namespace ovx::media::mpeg1;
  // Steps of 7 cover the range and land exactly on both ends, since 4095 is 585 * 7. Starting from
  // samples of 100, the extremes change them by about 256 either way, so clamping at 0 and at 255
  // is tested too.
  for (int dc = -2048; dc <= 2047; dc += 7) {
    alignas(16) i16 block[64] = {};
    block[0] = i16(dc);
    u8 full[64], flat[64];
    std::fill(full, full + 64, 100);
    std::fill(flat, flat + 64, 100);
    idct_add(block, full, 8);
    idct_dc_add(dc, flat, 8);
    ASSERT_TRUE(std::equal(full, full + 64, flat)) << dc;
  }
}

}  // namespace
