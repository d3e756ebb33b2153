// Font blocks made by hand: which glyph widths and kerning lists are accepted, and how a strip
// wider than 1024 pixels is repacked into rows without changing a glyph.
#include <functional>

#include "ovx/res/objects.h"
#include "ovx/res/text.h"
#include "ovx_builder.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::build_ovx;
using restest::ResTest;
using restest::TestEntry;

// Index into the palette section, where grey_palette() is the first entry of every file built
// here.
constexpr i32 kGreyPalette = 0;

TestEntry grey_palette() {
  TestEntry e{"GREY", 1, {i32(fourcc("PALT")), 256}};
  // Index i becomes opaque grey i, for example 5 becomes 0xff050505, so an expected colour follows
  // directly from a strip byte.
  for (u32 i = 0; i < 256; ++i) e.words.push_back(i32(0xff000000u | i * 0x010101u));
  return e;
}

// The value changes by 7 per column and by 3 per row, so a glyph copied one pixel off does not
// match. Pixel (2, 1) is 14 + 3 = 17.
u8 strip_pixel(u32 x, u32 y) { return u8((x * 7 + y * 3) & 0xff); }

// An uncompressed 8-bit strip of `width` x `height`.
TestEntry strip(u32 width, u32 height) {
  // The header is ten words, and its last word, 40, is the byte offset of the pixels right behind
  // it.
  TestEntry e{"STRIP", 1, {i32(fourcc("PICT")), 0, 0, i32(width), i32(height), 8, kGreyPalette, -1, -1, 40}};
  std::vector<u8> bytes;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) bytes.push_back(strip_pixel(x, y));
  // Rows are packed without padding; only the end of the data is filled up to a whole word, as the
  // loop below reads four bytes at a time. 1025 x 10 = 10250 bytes become 10252.
  bytes.resize((bytes.size() + 3) & ~size_t(3));
  for (size_t i = 0; i < bytes.size(); i += 4) {
    i32 w;
    std::memcpy(&w, &bytes[i], 4);
    e.words.push_back(w);
  }
  return e;
}

// A "FONT" block over strip entry 0: glyph positions, and kerning lists {count, pairs...} per glyph.
TestEntry font(u32 flags, const std::vector<i32>& xs, const std::vector<std::vector<i32>>& kern = {}) {
  const i32 n = i32(xs.size());
  // Offsets are in bytes from the start of the block: ten header words, n glyph positions at 40, n
  // kerning offsets at 40 + 4n, then the lists at 40 + 8n. For two glyphs that is 40, 48 and 56.
  // The first character is 65, 'A', and a kerning offset of -1 means there is no table.
  TestEntry e{"F", 1, {i32(fourcc("FONT")), i32(flags), 0, 0, 65, n, 0, 0, 40, kern.empty() ? -1 : 40 + 4 * n}};
  e.words.insert(e.words.end(), xs.begin(), xs.end());
  if (!kern.empty()) {
    i32 at = 40 + 8 * n;
    std::vector<i32> lists;
    for (i32 i = 0; i < n; ++i) {
      // `kern` may be shorter than `xs`; glyphs without a list get offset 0.
      if (size_t(i) < kern.size() && !kern[size_t(i)].empty()) {
        // `lists` holds what earlier glyphs have added, so its size gives this glyph's start. It
        // must be read before the insert.
        e.words.push_back(at + 4 * i32(lists.size()));
        lists.insert(lists.end(), kern[size_t(i)].begin(), kern[size_t(i)].end());
      } else {
        e.words.push_back(0);
      }
    }
    e.words.insert(e.words.end(), lists.begin(), lists.end());
  }
  return e;
}

// The next character goes in the low half and the adjustment in the high half: pair(66, -2) is
// 0xFFFE0042. The u16 casts keep a negative value's sign bits out of the other half.
i32 pair(i16 next, i16 adjust) { return i32(u32(u16(next)) | u32(u16(adjust)) << 16); }

class FontTest : public ResTest {
 protected:
  // Null when the loader refused the font. The file itself must load even then, so a bad font does
  // not fail its file.
  const FontObj* load(u32 strip_width, const TestEntry& f, u32 height = 12) {
    add_file("zv5.ovx", build_ovx({{kSecImages, {strip(strip_width, height)}}, {kSecFonts, {f}}, {kSecPalettes, {grey_palette()}}}));
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(load_file_into_slot("zv5.ovx"), 0);
    return reinterpret_cast<const FontObj*>(_getobjecthandle("F", kLookupFont));
  }
};

// Widths are not stored but follow from the positions: each glyph ends where the next begins, and
// the last ends at the strip's edge. Positions {0, 8} in a strip of 17 give widths 8 and 9.
struct ValidityCase {
  const char* what;
  u32 strip_width;
  u32 flags;
  std::vector<i32> xs;
  std::vector<std::vector<i32>> kern;
  bool valid;
};

TEST_F(FontTest, GlyphWidthsAndKerningListsThatAreAccepted) {
  // Positions {2, 6} in a strip of 10 give 4 + 4 = 8, so the first two columns belong to no glyph.
  // Positions {0, 8, 4} in 16 give 8, -4 and 12, which do add up to 16, so the sum alone would not
  // catch the negative width.
  const std::vector<ValidityCase> cases = {
      {"widths 8, 0, 8 in a fixed font", 16, 0, {0, 8, 8}, {}, true},
      {"widths 8, 9 in a fixed font", 17, 0, {0, 8}, {}, false},
      {"widths 8, 9 in a proportional font", 17, kFontProportional, {0, 8}, {}, true},
      {"a glyph 64 wide", 64, kFontProportional, {0}, {}, true},
      {"a glyph 65 wide", 65, kFontProportional, {0}, {}, false},
      {"widths that do not add up to the strip", 10, kFontProportional, {2, 6}, {}, false},
      {"a negative width", 16, kFontProportional, {0, 8, 4}, {}, false},
      {"a kerning list of one pair", 16, kFontKerning, {0, 8}, {{1, pair(66, -2)}}, true},
      {"a kerning list of count 0", 16, kFontKerning, {0, 8}, {{0}}, false},
      {"a kerning list longer than the glyph count", 16, kFontKerning, {0, 8}, {{3, pair(66, 1), pair(65, 1), pair(67, 1)}}, false},
  };
  for (const ValidityCase& c : cases) {
    // Every case names its font F, so the loader starts afresh; otherwise a refused font could be
    // hidden by the one an earlier case loaded.
    ResTest::TearDown();
    ResTest::SetUp();
    const FontObj* f = load(c.strip_width, font(c.flags, c.xs, c.kern));
    EXPECT_EQ(f != nullptr, c.valid) << c.what;
  }
}

TEST_F(FontTest, KerningAddsTheAdjustmentAndTheExtraSpacing) {
  // In the strip of 20 the glyphs A, B and C are 5, 7 and 8 wide. Only A has a list, with the
  // single pair A-B.
  TestEntry f = font(kFontKerning | kFontProportional, {0, 5, 12}, {{1, pair(66, -2)}});
  f.words[7] = 3;  // extra spacing
  const FontObj* font = load(20, f);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(_getkerning(font, 'A', 'B'), -2 + 3);
  EXPECT_EQ(_getkerning(font, 'A', 'C'), 3);
  // With no character before it, a glyph gets neither adjustment nor extra spacing.
  EXPECT_EQ(_getkerning(font, 0, 'B'), 0);
  EXPECT_EQ(_gettextlength(font, "AB"), 5 + 7 + 1);
  // Z breaks the A-B pair, so the -2 is gone, but the extra 3 is still added on both sides of Z:
  // 18 in all.
  EXPECT_EQ(_gettextlength(font, "AZB"), 5 + 0 + 3 + 7 + 3) << "a character outside the font has no width";
}

// Glyph i of the font must show the strip's pixels from its own position.
void expect_glyphs_kept(const FontObj* f, const std::vector<i32>& widths, u32 height) {
  DC* g = f->glyphs1.get();
  ASSERT_NE(g, nullptr);
  // Sum of the widths so far: where glyph i began in the strip, wherever the repacking has put it
  // since.
  u32 strip_x = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const GlyphRect& r = f->glyph.get()[i];
    ASSERT_EQ(r.width, widths[i]);
    ASSERT_EQ(r.height, i32(height));
    // The rectangle must lie inside the glyph DC before its pixels are read below.
    ASSERT_LE(r.x + r.width, g->width);
    ASSERT_LE(r.y + r.height, g->height);
    for (u32 y = 0; y < height; ++y)
      for (i32 x = 0; x < r.width; ++x)
        ASSERT_EQ(dc_row32(g, r.y + i32(y))[r.x + x], 0xff000000u | strip_pixel(strip_x + u32(x), y) * 0x010101u)
            << "glyph " << i << " at " << x << "," << y;
    strip_x += u32(widths[i]);
  }
}

TEST_F(FontTest, AStripOf1024PixelsKeepsOneRowAndWiderStripsAreRepacked) {
  for (u32 extra : {0u, 1u}) {
    ResTest::TearDown();
    ResTest::SetUp();
    // 16 glyphs of 64 fill 1024 pixels exactly; the second round adds a glyph one pixel wide, the
    // least that goes over the limit.
    std::vector<i32> widths(16, 64), xs;
    if (extra) widths.push_back(i32(extra));
    // Each position is the sum of the widths before it: 0, 64, up to 960, and 1024 for the extra
    // glyph.
    for (i32 x = 0, i = 0; i < i32(widths.size()); x += widths[size_t(i++)]) xs.push_back(x);
    const FontObj* f = load(1024 + extra, font(kFontColour | kFontProportional, xs), 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->glyphs1->height == 10, extra == 0) << "one row only up to 1024 pixels";
    EXPECT_LE(f->glyphs1->width, 1024);
    expect_glyphs_kept(f, widths, 10);
  }
}

TEST_F(FontTest, ForADriverThatTakesTexturesAWideStripIsRepackedIntoTheSquarestSmallestTexture) {
  files_.caps = 0x100;
  std::vector<i32> widths(16, 64), xs;
  widths.push_back(1);
  for (i32 x = 0, i = 0; i < i32(widths.size()); x += widths[size_t(i++)]) xs.push_back(x);
  base::set_debug_detail(true);  // the repacking is told at the debug detail level
  const FontObj* f = load(1025, font(kFontColour | kFontProportional, xs), 10);
  // Switched off before the first ASSERT, which would leave the test and keep the detail level on
  // for later ones.
  base::set_debug_detail(false);
  ASSERT_NE(f, nullptr);
  // The strip's 1025 x 10 = 10250 pixels are more than the 8192 of 128 x 64. At 16384 pixels, 256
  // x 64 would hold the glyphs too but is less square. In 128 x 128 two glyphs of 64 share a row,
  // so nine rows of 10 take 90 of the 128 lines.
  EXPECT_EQ(f->glyphs1->width, 128) << "17 glyphs of 64 need 17 row places: 128 x 128 is the squarest of the smallest";
  EXPECT_EQ(f->glyphs1->height, 128);
  expect_glyphs_kept(f, widths, 10);
  EXPECT_NE(log_.find("new size 128x128"), std::string::npos);
}

// Colour glyphs of a driver with power-of-two textures are one texture each, drawn with texture
// coordinates taken against the glyph DC's sides: the glyph DC itself has texture size, whether
// the strip keeps its one row or is repacked.
TEST_F(FontTest, ForADriverWithPowerOfTwoTexturesTheGlyphDcHasTextureSize) {
  struct Case {
    const char* what;
    std::vector<i32> widths;
    i32 width, height;  // of the glyph DC
  } cases[] = {
      {"one row of 1010 pixels", std::vector<i32>(101, 10), 1024, 16},
      // 19 glyphs of 50 and 18 of 20 fill 12 rows of 128 by first fit; wrapped in order they
      // would take 13, more than the texture holds.
      {"repacked where wrapping in order needs more rows than first fit", {}, 128, 128},
  };
  // The widths add up to 19 x 50 + 18 x 20 = 1310, past 1024, so the strip must be repacked.
  // Wrapped in order each row takes three glyphs (50 + 20 + 50 or 20 + 50 + 20), so 37 glyphs need
  // 13 rows, or 130 lines. First fit's 12 rows need 120 of the 128.
  for (i32 i = 0; i < 37; ++i) cases[1].widths.push_back(i % 2 ? 20 : 50);
  for (const Case& c : cases) {
    ResTest::TearDown();
    ResTest::SetUp();
    files_.caps = video::CAP_UPLOAD | video::CAP_POW2_TEXTURES;
    std::vector<i32> xs;
    u32 strip_width = 0;
    for (i32 w : c.widths) {
      xs.push_back(i32(strip_width));
      strip_width += u32(w);
    }
    const FontObj* f = load(strip_width, font(kFontColour | kFontProportional, xs), 10);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(f->glyphs1->width, c.width) << c.what;
    EXPECT_EQ(f->glyphs1->height, c.height) << c.what;
    expect_glyphs_kept(f, c.widths, 10);
  }
}

TEST_F(FontTest, ForADriverWithPowerOfTwoTexturesAStripTallerThanTheLargestTextureIsSkipped) {
  files_.caps = video::CAP_UPLOAD | video::CAP_POW2_TEXTURES;
  EXPECT_EQ(load(16, font(kFontColour, {0, 8}), 2100), nullptr) << "glyphs of 2100 rows in a texture of 2048";
}

TEST_F(FontTest, DeviceFontNamesAreNotLoadedWhenTheDriverDrawsThem) {
  // This capability makes the driver draw text with its own fonts.
  files_.caps = 0x10;
  TestEntry f = font(0, {0, 8});
  f.name = "A_BG_BK";
  TestEntry system = font(0, {0, 8});
  system.name = "SYSTEM";
  add_file("zv5.ovx", build_ovx({{kSecImages, {strip(16, 8)}}, {kSecFonts, {f, system}}, {kSecPalettes, {grey_palette()}}}));
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  // The device font's name, matched without regard to case, leads to SYSTEM. Two null results
  // would be equal as well, so the check that SYSTEM exists has to follow.
  EXPECT_EQ(_getobjecthandle("a_bg_bk", kLookupFont), _getobjecthandle("SYSTEM", kLookupFont));
  auto* sys = reinterpret_cast<const FontObj*>(_getobjecthandle("SYSTEM", kLookupFont));
  ASSERT_NE(sys, nullptr);
  ASSERT_TRUE(sys->device_font1) << "plain glyphs on a driver with device fonts";
  EXPECT_EQ(sys->device_font1->count, 2);
  EXPECT_EQ(sys->glyphs1->bpp, 1) << "and the one-bit mask";
  // Only SYSTEM made a device font; the skipped entry made none.
  EXPECT_EQ(restest::mem_driver().fonts_alive, 1);
  ovx::res_shutdown();
  EXPECT_EQ(restest::mem_driver().fonts_alive, 0) << "unloading releases the device fonts";
}

TEST_F(FontTest, MoreThanFiftyFontEntriesPanicAndTheStripListIsNotOverrun) {
  std::vector<TestEntry> fonts;
  // Ten entries more than the limit of fifty, all sharing strip 0.
  for (int i = 0; i < 60; ++i) {
    TestEntry f = font(0, {0, 8});
    f.name = std::to_string(i).insert(0, 1, 'F');
    fonts.push_back(f);
  }
  add_file("zv5.ovx", build_ovx({{kSecImages, {strip(16, 8)}}, {kSecFonts, fonts}, {kSecPalettes, {grey_palette()}}}));
  ASSERT_EQ(load_file_into_slot("zv5.ovx"), 0);
  // One panic for the whole file, not one for each entry over the limit, and the load still
  // answers 0.
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Too many fonts in OVX file"), std::string::npos);
  // F59 is the last entry, so the fonts past the fiftieth are loaded all the same.
  EXPECT_NE(_getobjecthandle("F59", kLookupFont), nullptr);
}

}  // namespace
