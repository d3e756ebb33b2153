// JPEG and PNG decodes against djpeg's and ImageMagick's decodes of the same files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "child_cost.h"
#include "media_fixtures.h"
#include "ovx/kernel/video.h"
#include "ovx/media/image_glue.h"

using namespace ovx::media;
using media_test::read_file;

namespace {

struct Still {
  std::string name, kind;
  int width = 0, height = 0;
  bool interlaced = false;
  int tolerance = 0;
};
void PrintTo(const Still& s, std::ostream* os) { *os << s.name; }

std::vector<Still> stills() {
  std::ifstream in(media_test::data_path("players/stills.txt"));
  std::vector<Still> all;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Still st;
    int interlaced = 0;
    s >> st.name >> st.kind >> st.width >> st.height >> interlaced >> st.tolerance;
    st.interlaced = interlaced != 0;
    all.push_back(st);
  }
  return all;
}

std::vector<u8> fixture(const std::string& name) { return read_file("players/" + name); }

// The pixels of a binary PNM (P5 grey or P6 colour) as red, green, blue.
std::vector<u8> pnm_rgb(const std::vector<u8>& pnm) {
  std::istringstream s(std::string(pnm.begin(), pnm.end()));
  std::string magic;
  int w, h, max;
  s >> magic >> w >> h >> max;
  s.get();
  const size_t at = size_t(s.tellg());
  std::vector<u8> rgb;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    if (magic == "P5") rgb.insert(rgb.end(), 3, pnm[at + i]);
    else rgb.insert(rgb.end(), pnm.begin() + long(at + 3 * i), pnm.begin() + long(at + 3 * i + 3));
  }
  return rgb;
}

class StillImage : public testing::TestWithParam<Still> {};

TEST_P(StillImage, DecodeEqualsTheReference) {
  const Still& st = GetParam();
  const int kind = st.kind == "jpeg" ? kImageJpeg : kImagePng;
  const std::vector<u8> data = fixture(st.name + (kind == kImageJpeg ? ".jpg" : ".png"));
  ImageHeader header;
  std::string error;
  const bool read = image_header(kind, data, header, &error);
  if (st.interlaced) {
    // Interlaced PNG images are refused by the decoder although their size can be read.
    EXPECT_FALSE(read);
    i32 rect[4];
    EXPECT_GT(png_image_info(data.data(), u32(data.size()), rect), 0);
    EXPECT_EQ(rect[2], st.width);
    return;
  }
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(header.width, st.width);
  EXPECT_EQ(header.height, st.height);
  std::vector<u8> bgra(size_t(st.width) * st.height * 4 + 64, 0xEE);
  ASSERT_TRUE(image_decode_bgra(kind, data, bgra.data(), size_t(st.width) * 4, st.width, st.height, &error)) << error;
  EXPECT_EQ(bgra[size_t(st.width) * st.height * 4], 0xEE) << "nothing written past the image";
  int bad = 0;
  std::string first;
  if (kind == kImageJpeg) {
    const std::vector<u8> ref = pnm_rgb(fixture(st.name + ".ref.pnm"));
    ASSERT_EQ(ref.size(), size_t(st.width) * st.height * 3);
    for (size_t i = 0; i < size_t(st.width) * st.height; ++i)
      if (bgra[4 * i] != ref[3 * i + 2] || bgra[4 * i + 1] != ref[3 * i + 1] || bgra[4 * i + 2] != ref[3 * i] ||
          bgra[4 * i + 3] != 255)
        ++bad;
  } else {
    const std::vector<u8> ref = fixture(st.name + ".ref.rgba");
    ASSERT_EQ(ref.size(), size_t(st.width) * st.height * 4);
    for (size_t i = 0; i < size_t(st.width) * st.height; ++i) {
      const int want[4] = {ref[4 * i + 2], ref[4 * i + 1], ref[4 * i], ref[4 * i + 3]};
      for (int c = 0; c < 4; ++c) {
        if (std::abs(int(bgra[4 * i + c]) - want[c]) > st.tolerance) {
          if (bad++ == 0) first = "pixel " + std::to_string(i) + " channel " + std::to_string(c);
          break;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0) << "pixels unlike the reference decode; first at " << first;
}

TEST_P(StillImage, CorruptedCopiesFailCleanly) {
  const Still& st = GetParam();
  const int kind = st.kind == "jpeg" ? kImageJpeg : kImagePng;
  const std::vector<u8> clean = fixture(st.name + (kind == kImageJpeg ? ".jpg" : ".png"));
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<u8> bad = media_test::corrupt(clean, trial, rng);
    ImageHeader h;
    if (!image_header(kind, bad, h)) continue;
    std::vector<u8> out(size_t(h.width) * h.height * 4);
    image_decode_bgra(kind, bad, out.data(), size_t(h.width) * 4, h.width, h.height);
  }
}

INSTANTIATE_TEST_SUITE_P(Stills, StillImage, testing::ValuesIn(stills()),
                         [](const auto& info) { return info.param.name; });

// ---- The decoder pairs into DCs ------------------------------------------------------------------

struct MemoryDC {
  ovx::DC* dc;
  MemoryDC(int w, int h, int bpp) : dc(ovx::_creatememDC(w, h, bpp, 0)) {}
  ~MemoryDC() { ovx::_deleteDC(dc); }
  const u8* pixels() const { return static_cast<const u8*>(guest::host_ptr(dc->pixels.address)); }
};

TEST(StillPairs, GreyJpegGivesEqualChannelsAndOpaqueAlpha) {
  const std::vector<u8> grey = fixture("grey.jpg");
  i32 rect[4];
  EXPECT_EQ(jpeg_image_info(grey.data(), u32(grey.size()), rect), 24) << "24 for a greyscale image as well";
  EXPECT_EQ(rect[2], 45);
  EXPECT_EQ(rect[3], 31);
  MemoryDC dc32(45, 31, 32), dc24(45, 31, 24);
  ASSERT_EQ(jpeg_image_decode(dc32.dc, grey.data(), u32(grey.size())), 0);
  ASSERT_EQ(jpeg_image_decode(dc24.dc, grey.data(), u32(grey.size())), 0);
  const std::vector<u8> ref = pnm_rgb(fixture("grey.ref.pnm"));
  for (int i = 0; i < 45 * 31; ++i) {
    const u8* p = dc32.pixels() + 4 * i;
    ASSERT_TRUE(p[0] == ref[3 * i] && p[1] == p[0] && p[2] == p[0] && p[3] == 255) << "pixel " << i;
    const u8* q = dc24.pixels() + 3 * i;
    ASSERT_TRUE(q[0] == ref[3 * i] && q[1] == q[0] && q[2] == q[0]) << "pixel " << i;
  }
}

TEST(StillPairs, ImagesLargerThanTheDcOrDamagedLeaveItAlone) {
  const std::vector<u8> jpeg = fixture("baseline.jpg");
  const std::vector<u8> png = fixture("png_c2_d8.png");
  MemoryDC small(20, 20, 32);
  EXPECT_EQ(jpeg_image_decode(small.dc, jpeg.data(), u32(jpeg.size())), 1);
  EXPECT_EQ(png_image_decode(small.dc, png.data(), u32(png.size())), -1);
  EXPECT_EQ(std::count(small.pixels(), small.pixels() + 20 * 20 * 4, 0), 20 * 20 * 4);
  const u8 junk[16] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  i32 rect[4] = {1, 1, 1, 1};
  EXPECT_EQ(jpeg_image_info(junk, sizeof junk, rect), 24);
  EXPECT_EQ(rect[2] | rect[3], 0) << "an empty rectangle for data libjpeg refuses";
  EXPECT_EQ(png_image_decode(small.dc, junk, sizeof junk), -1) << "not a PNG signature";
}

TEST(StillPairs, PngInfoFollowsTheColourType) {
  const struct {
    const char* file;
    int bpp;
  } cases[] = {{"png_c0_d8.png", 8}, {"png_c2_d16.png", 24}, {"png_c3_d4.png", 8}, {"png_c4_d8.png", 16},
               {"png_c6_d8.png", 32}, {"png_c0_d1_i.png", 8}};
  for (const auto& c : cases) {
    const std::vector<u8> data = fixture(c.file);
    i32 rect[4];
    EXPECT_EQ(png_image_info(data.data(), u32(data.size()), rect), c.bpp) << c.file;
    EXPECT_EQ(rect[2], 29) << c.file;
    EXPECT_EQ(rect[3], 19) << c.file;
    u32 length = 0;
    EXPECT_EQ(png_find_chunk(data.data(), u32(data.size()), 0x49484452, &length), 16) << c.file;
    EXPECT_EQ(length, 13u);
  }
  // IEND before IHDR, and a chunk length past the data.
  std::vector<u8> iend = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
  i32 rect[4];
  EXPECT_EQ(png_image_info(iend.data(), u32(iend.size()), rect), -1);
  std::vector<u8> long_chunk = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0x7F, 0, 0, 0, 'I', 'H', 'D', 'R'};
  EXPECT_EQ(png_image_info(long_chunk.data(), u32(long_chunk.size()), rect), -1);
}

TEST(StillPairs, PaletteEntriesBeyondThePlteAreZero) {
  // A 2 x 1 palette image of 8 bits with a 16-entry PLTE, indices 3 and 20.
  auto be = [](std::vector<u8>& v, u32 x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(u8(x >> s));
  };
  auto add_chunk = [&](std::vector<u8>& v, const char* type, const std::vector<u8>& data) {
    be(v, u32(data.size()));
    std::vector<u8> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    v.insert(v.end(), body.begin(), body.end());
    u32 crc = 0xFFFFFFFF;
    for (u8 b : body) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    be(v, ~crc);
  };
  std::vector<u8> img = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  std::vector<u8> ihdr;
  be(ihdr, 2);
  be(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  add_chunk(img, "IHDR", ihdr);
  std::vector<u8> plte;
  for (int i = 0; i < 16; ++i) plte.insert(plte.end(), {u8(i * 10), u8(i * 5), u8(i)});
  add_chunk(img, "PLTE", plte);
  // zlib stored block of the filtered row {0, 3, 20}.
  const std::vector<u8> raw = {0, 3, 20};
  u32 a = 1, b = 0;
  for (u8 c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  std::vector<u8> idat = {0x78, 0x01, 1, 3, 0, 0xFC, 0xFF, 0, 3, 20};
  be(idat, b << 16 | a);
  add_chunk(img, "IDAT", idat);
  add_chunk(img, "IEND", {});
  MemoryDC dc(2, 1, 32);
  ASSERT_EQ(png_image_decode(dc.dc, img.data(), u32(img.size())), 0);
  u32 px[2];
  std::memcpy(px, dc.pixels(), 8);
  EXPECT_EQ(px[0], 0xFF1E0F03u) << "entry 3: red 30, green 15, blue 3";
  EXPECT_EQ(px[1], 0u) << "an entry beyond the PLTE";
}

// A chunk whose length field claims about 1.1 GB of a file of a few dozen bytes: refused before
// libpng allocates (and clears) what the field declares, by the walk that measures every chunk
// against the data, also one whose header is there and nothing (or two bytes) of what it declares.
TEST(StillPairs, AChunkClaimingMoreThanTheFileIsRefusedWithoutItsMemory) {
  std::vector<u8> ztxt_inside = fixture("png_c2_d8.png");
  // After the signature and IHDR (8 + 25 bytes): a zTXt chunk that declares 0x44000000 bytes.
  const std::vector<u8> ztxt = {0x44, 0, 0, 0, 'z', 'T', 'X', 't', 'k', 0, 0, 'x', 'x', 'x', 'x', 'x'};
  ztxt_inside.insert(ztxt_inside.begin() + 33, ztxt.begin(), ztxt.end());
  // The signature, IHDR of 7 x 3 palette pixels, and a tEXt header declaring 0x46080025 bytes
  // with "xx" behind it: 43 bytes (a fuzzer's find).
  const std::vector<u8> text_header = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D',
                                       'R', 0, 0, 0, 7, 0, 0, 0, 3, 8, 3, 0, 0, 0, 0x68, 0x1d,
                                       0xe5, 0xf7, 0x46, 0x08, 0, 0x25, 't', 'E', 'X', 't', 'x', 'x'};
  std::vector<u8> bare_header(text_header.begin(), text_header.end() - 2);
  const struct {
    const char* name;
    const std::vector<u8>& bytes;
  } rows[] = {{"zTXt inside an image", ztxt_inside},
              {"a tEXt header with two bytes behind it", text_header},
              {"a tEXt header that ends the file", bare_header}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    MemoryDC dc(29, 19, 32);
    EXPECT_EQ(png_image_decode(dc.dc, row.bytes.data(), u32(row.bytes.size())), -1);
    ImageHeader header;
    std::string error;
    EXPECT_FALSE(image_header(kImagePng, row.bytes, header, &error));
    EXPECT_EQ(error, "a chunk longer than the image data or the chunk limit") << "refused before libpng read it";
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes taken at the peak";
  }
}

// Pictures that cost far more than their size, each through the loader's decoder pair into a DC
// of its size: 250 text chunks that inflate to 8 MB each, before or after the image data (the
// picture is drawn, the text never read), and a progressive JPEG with 10,000 scans that carry no
// data (refused; with 40 of them it is drawn). The peak memory and the refusal are what the costly
// decodes failed (the text chunks took 2 GB, the scans were all decoded); the bound on processor
// time only proves that each decode ends.
TEST(StillPairs, PicturesThatCostFarMoreThanTheirSizeEndSoonInLittleMemory) {
  const struct {
    const char* name;
    int kind, side;
    const char* drawn;  // the reference decode (red, green, blue, alpha), or null: refused
  } rows[] = {{"text_before_idat.png", kImagePng, 32, "png_pixels.rgba"},
              {"text_after_idat.png", kImagePng, 32, "png_pixels.rgba"},
              {"empty_scans.jpg", kImageJpeg, 1024, nullptr},
              {"few_empty_scans.jpg", kImageJpeg, 1024, "few_empty_scans.rgba"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<u8> data = read_file(std::string("hostile/") + row.name);
    ASSERT_FALSE(data.empty());
    i32 rect[4];
    row.kind == kImagePng ? png_image_info(data.data(), u32(data.size()), rect)
                          : jpeg_image_info(data.data(), u32(data.size()), rect);
    ASSERT_EQ(rect[2], row.side);
    ASSERT_EQ(rect[3], row.side);
    MemoryDC dc(row.side, row.side, 32);
    const std::vector<u8> ref = row.drawn ? read_file(std::string("hostile/") + row.drawn) : std::vector<u8>{};
    if (row.drawn) {
      ASSERT_EQ(ref.size(), size_t(row.side) * row.side * 4);
    }
    const auto decode = [&] {
      return (row.kind == kImagePng ? png_image_decode(dc.dc, data.data(), u32(data.size()))
                                    : jpeg_image_decode(dc.dc, data.data(), u32(data.size()))) == 0;
    };
    // Drawn: every pixel as ImageMagick or djpeg decodes the file.
    const auto as_drawn = [&] {
      for (size_t i = 0; row.drawn && i < size_t(row.side) * row.side; ++i) {
        const u8* p = dc.pixels() + 4 * i;
        if (p[0] != ref[4 * i + 2] || p[1] != ref[4 * i + 1] || p[2] != ref[4 * i] || p[3] != ref[4 * i + 3]) return false;
      }
      return true;
    };
    const child_cost::Cost cost = child_cost::measure(decode, as_drawn);
    ASSERT_TRUE(cost.ran) << "the decode ends normally";
    EXPECT_EQ(cost.result, row.drawn != nullptr) << (row.drawn ? "the picture as the reference draws it" : "refused");
    EXPECT_LT(cost.cpu_seconds, 5.0);
    EXPECT_LT(cost.peak_growth_bytes, 64ll << 20);
    std::printf("%s: %.3f s (%.3f s of processor time), %lld KB at the peak\n", row.name, cost.seconds, cost.cpu_seconds,
                (long long)(cost.peak_growth_bytes >> 10));
  }
}

TEST(SmallBitmaps, HeaderReadsLikeADc) {
  SmallBitmap* b = smallbmp_create(7, 3, 8, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->magic, 0xdc123457u);
  EXPECT_EQ(b->pitch, 7);
  EXPECT_EQ(reinterpret_cast<u8*>(b->pixels.get()), reinterpret_cast<u8*>(b + 1));
  EXPECT_EQ(smallbmp_delete(b), 1);
  EXPECT_EQ(smallbmp_delete(nullptr), -1);
  EXPECT_EQ(smallbmp_create(0, 3, 8, 0), nullptr);
  EXPECT_EQ(smallbmp_create(100000, 100000, 8, 0), nullptr);
}

}  // namespace
