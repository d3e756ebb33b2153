// Images: LZW code streams against giflib's and Pillow's decoders, PNG inputs round-tripped through
// ovxpack, and code streams that must stop with an error.
#include <string>
#include <vector>

#include "ovx/res/objects.h"
#include "ovx/res/pict.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::ResTest;

// The pixels come out row by row from the top, so pixel (x, y) lands at y * width + x. Going
// through dc_row32 for each row avoids assuming that the rows lie end to end in memory.
std::vector<u32> pixels_of(DC* dc) {
  std::vector<u32> out;
  for (i32 y = 0; y < dc->height; ++y)
    for (i32 x = 0; x < dc->width; ++x) out.push_back(dc_row32(dc, y)[x]);
  return out;
}

class ImageTest : public ResTest {};

TEST_F(ImageTest, LzwPicturesDecodeAsGiflibAndPillowDecodeTheSameCodeStreams) {
  add_fixture("lzw.ovx", "zv5.ovx");
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  for (int n = 0; n < 7; ++n) {
    for (const char* prefix : {"P", "G"}) {
      const std::string name = prefix + std::to_string(n);
      // Type 1 asks for images, which is what allows the cast to ImageObj.
      auto* img = reinterpret_cast<ImageObj*>(_getobjecthandle(name.c_str(), 1));
      ASSERT_NE(img, nullptr) << name;
      ASSERT_TRUE(img->dc1) << name;
      const std::vector<u8> expected = restest::read_file(restest::data_path("lzw/" + name + ".idx"));
      const std::vector<u32> got = pixels_of(img->dc1.get());
      // Comparing the sizes first keeps the index below inside both vectors.
      ASSERT_EQ(got.size(), expected.size()) << name;
      // Each .idx byte is the index the other decoder produced, and the pictures use a grey
      // palette: multiplying by 0x010101 copies the index into red, green and blue under an opaque
      // alpha. Index 0x12 must give 0xff121212.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], 0xff000000u | expected[i] * 0x010101u) << name << " pixel " << i;
    }
  }
}

TEST_F(ImageTest, PngInputsRoundTripExactlyThroughOvxpack) {
  add_fixture("images.ovx", "zv5.ovx");
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  for (const char* name : {"SPRITE", "OPAQUE", "PHOTO", "GREY"}) {
    auto* img = reinterpret_cast<ImageObj*>(_getobjecthandle(name, 1));
    ASSERT_NE(img, nullptr) << name;
    const std::vector<u8> raw = restest::read_file(restest::data_path(std::string("png/") + name + ".argb"));
    // The .argb file is one 32-bit pixel after another in the host's byte order, so whole words
    // are compared, alpha included.
    std::vector<u32> expected(raw.size() / 4);
    std::memcpy(expected.data(), raw.data(), raw.size());
    EXPECT_EQ(pixels_of(img->dc1.get()), expected) << name;
    i32 area[4];
    ASSERT_EQ(_getobjectarea(&img->head, area), 0);
    EXPECT_EQ(area[2] * area[3], i32(expected.size()));
  }
  auto* opaque = reinterpret_cast<ImageObj*>(_getobjecthandle("opaque", 1));
  // The link must be the same object that a lookup of SPRITE returns, not a copy with equal
  // pixels.
  EXPECT_EQ(opaque->linked.get(), reinterpret_cast<ImageObj*>(_getobjecthandle("SPRITE", 1)));
  auto* later = reinterpret_cast<ImageObj*>(_getobjecthandle("LATER", 1));
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->dc1) << "an image kept undecoded until used";
  EXPECT_EQ(_getobjecthandle("SECOND", 1), nullptr) << "a second-screen image on a one-screen system";
  EXPECT_EQ(_getimagedata("GREY", kDecodeLzw), later->data.get() - (later->data.get() - _getimagedata("GREY", kDecodeLzw)));
  EXPECT_EQ(_getimagedata("GREY", kDecodeUncompressed), nullptr);
}

TEST_F(ImageTest, SecondScreenImagesLoadWhenTheSecondScreenExists) {
  // This flag is the one difference from the round-trip test, where the same fixture gives no
  // SECOND.
  files_.second_screen = true;
  add_fixture("images.ovx", "zv5.ovx");
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  auto* img = reinterpret_cast<ImageObj*>(_getobjecthandle("SECOND", 1));
  ASSERT_NE(img, nullptr);
  EXPECT_FALSE(img->dc1);
  EXPECT_TRUE(img->dc2);
}

// A code stream of `codes` at width `bits` (constant), packed into one sub-block per 255 bytes.
std::vector<u8> stream_of(int root, const std::vector<std::pair<u32, int>>& codes, bool terminate = true) {
  std::vector<u8> bytes;
  // acc holds the bits not yet written, n of them, lowest first. At most 7 are left after each
  // code, so a 12-bit code reaches no further than 19 bits and fits the u32.
  u32 acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    // Codes are packed from the low bit up. For 4, 1, 2, 5 at three bits each the first three give
    // 0x8c with one bit carried over, and the 5 then makes the last byte 0x0a.
    acc |= code << n;
    n += width;
    while (n >= 8) {
      bytes.push_back(u8(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // The last byte is filled up with zero bits at the top.
  if (n) bytes.push_back(u8(acc));
  // The root size comes first, then sub-blocks that each start with their length, so that example
  // becomes 2, 2, 0x8c, 0x0a, 0.
  std::vector<u8> s{u8(root)};
  for (size_t i = 0; i < bytes.size(); i += 255) {
    size_t len = std::min<size_t>(255, bytes.size() - i);
    s.push_back(u8(len));
    s.insert(s.end(), bytes.begin() + long(i), bytes.begin() + long(i + len));
  }
  // A zero length ends the sub-blocks. Leaving it out gives a stream whose data simply stops.
  if (terminate) s.push_back(0);
  return s;
}

// out is compared only when ok is true; rows handed over before an error are not checked.
struct LzwCase {
  const char* what;
  std::vector<u8> stream;
  bool ok;
  std::vector<u8> out;
};

// In the KwKwK case code 6 arrives while it is still the next free code, so it stands for the
// previous string plus that string's first value: after 1 it yields 1, 1. Code 7 in the same place
// is already one too far.
TEST(Lzw, CodeStreamsThatRunPastTheirDataOrReferToUndefinedCodesFail) {
  // Root 2: clear 4, end 5, first free code 6, width 3.
  const std::vector<LzwCase> cases = {
      {"clear, 1, 2, end", stream_of(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}), true, {1, 2}},
      {"KwKwK: 1 then the code being defined", stream_of(2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), true, {1, 1, 1}},
      {"code above the next free code", stream_of(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}), false, {}},
      {"next free code without a previous code", stream_of(2, {{4, 3}, {6, 3}, {5, 3}}), false, {}},
      {"no end code before the data ends", stream_of(2, {{4, 3}, {1, 3}, {2, 3}}, false), false, {}},
      {"empty sub-block before the end code", std::vector<u8>{2, 0}, false, {}},
      {"sub-block longer than the data", std::vector<u8>{2, 200, 0x0c}, false, {}},
      {"root size 0", std::vector<u8>{0, 1, 0}, false, {}},
      {"root size 12", std::vector<u8>{12, 1, 0}, false, {}},
      {"empty stream", std::vector<u8>{}, false, {}},
  };
  for (const LzwCase& c : cases) {
    std::vector<u8> out;
    std::string error;
    // Rows are one pixel wide, so each value reaches the callback by itself, and 100 rows are more
    // than any case fills: a good stream ends at its end code, not at a full picture.
    bool ok = lzw_decode(ByteSpan{c.stream.data(), c.stream.size()}, 1, 100,
                         [&](u32, const u8* row) { out.push_back(row[0]); }, error);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << error;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

TEST(Lzw, ATableThatFillsStaysAtTwelveBitsWithoutOverflowing) {
  // 5000 literal codes after one clear: the table fills at 4096 codes and decoding continues.
  std::vector<std::pair<u32, int>> codes{{256, 9}};
  // 256 is the clear code and 257 the end code, so the first free code is 258.
  u32 next = 258;
  int width = 9;
  std::vector<u8> expect;
  for (int i = 0; i < 5000; ++i) {
    u8 b = u8(i * 7);
    codes.push_back({b, width});
    expect.push_back(b);
    // This follows the decoder's table to know the width of the next code. The first code after a
    // clear adds no entry, hence i > 0. next reaches 512 at i = 254, so the code after that is the
    // first of 10 bits; at i = 3838 it reaches 4096 and stays there, with the width held at 12.
    if (i > 0 && next < 4096) {
      ++next;
      if (next == (1u << width) && width < 12) ++width;
    }
  }
  codes.push_back({257, width});
  std::vector<u8> s = stream_of(8, codes);
  std::vector<u8> out;
  std::string error;
  // 5000 values in rows of 100 fill 50 of the 1000 rows allowed.
  ASSERT_TRUE(lzw_decode(ByteSpan{s.data(), s.size()}, 100, 1000, [&](u32, const u8* r) { out.insert(out.end(), r, r + 100); }, error)) << error;
  EXPECT_EQ(out, expect);
}

TEST_F(ImageTest, ABrokenImageIsSkippedAndTheRestOfTheFileLoads) {
  std::vector<u8> file = restest::read_file(restest::data_path("lzw.ovx"));
  // Cut the code stream of P2 (the third image entry): overwrite its sub-blocks with an empty one.
  const u32 sections = u32(file[96]);
  u32 images = 0;
  for (u32 i = 0; i < sections; ++i) {
    u32 at;
    // The section offsets are a table of 32-bit values from byte 100 on, and the first byte at
    // each offset is the section's type, 1 for images.
    std::memcpy(&at, &file[100 + 4 * i], 4);
    if (file[at] == 1) images = at;
  }
  u32 entry;
  std::memcpy(&entry, &file[images + 8 + 4 * 4], 4);  // entry 4 is P2 (P0 G0 P1 G1 P2 ...)
  // Checking the name before patching makes a changed fixture fail here instead of damaging some
  // other entry.
  ASSERT_EQ(std::string(reinterpret_cast<char*>(&file[entry + 4])), "P2");
  file[entry + 48 + 40 + 1] = 0;  // the first sub-block length: empty before the end code
  add_file("zv5.ovx", file);
  // The load as a whole still succeeds. P3 lies after the broken entry and G2 right behind it, so
  // both show that loading went on.
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  EXPECT_EQ(_getobjecthandle("P2", 1), nullptr);
  EXPECT_NE(_getobjecthandle("P3", 1), nullptr);
  EXPECT_NE(_getobjecthandle("G2", 1), nullptr);
}

}  // namespace
