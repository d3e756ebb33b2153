// The audit text grid and the start-up console.
#include <array>

#include "ovx/res/audit.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::ResTest;

class AuditTest : public ResTest {
 protected:
  void SetUp() override {
    ResTest::SetUp();
    add_fixture("res.ovx", "zv5.ovx");
    ASSERT_EQ(_loadresourcedata(), 0);
  }
};

TEST_F(AuditTest, TextIsPlacedClippedAndExpandedInTheGrid) {
  EXPECT_TRUE(audit_runs().empty()) << "never written";
  // Column -1 asks for centring: 20 characters in 80 columns start at (80 - 20) / 2 = 30.
  ASSERT_EQ(audittext(-1, 5, 1, 2, "twenty characters!!!"), 0);
  ASSERT_EQ(audittext(0, 7, 1, 2, std::string(90, 'x').c_str()), 0);
  // From column 75 only five cells are left in the row, so 5 of the 90 characters stay.
  ASSERT_EQ(audittext(75, 8, 1, 2, std::string(90, 'y').c_str()), 0);
  ASSERT_EQ(audittext(0, 9, 3, 4, "Win %s5 and 50\x9b, 100%% sure, 5% off"), 0);
  // The grid ends at row 29 and column 79. The three refused calls leave no run behind, which is
  // why four are counted below.
  EXPECT_EQ(audittext(0, 30, 1, 2, "row 30"), -1);
  EXPECT_EQ(audittext(80, 0, 1, 2, "column 80"), -1);
  EXPECT_EQ(audittext(0, 0, 1, 2, ""), -1);
  auto runs = audit_runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].column, 30) << "centred: columns 30..49";
  EXPECT_EQ(runs[0].row, 5);
  EXPECT_EQ(runs[1].text.size(), 80u);
  EXPECT_EQ(runs[2].text, "yyyyy");
  EXPECT_EQ(runs[3].text, "Win E5 and 50c, 100% sure, 5% off") << "the French language of the fixture";
  audit_clear();
  EXPECT_TRUE(audit_runs().empty());
}

TEST_F(AuditTest, RunsSplitAtColourChangesAndEmptyCells) {
  ASSERT_EQ(audittext(0, 0, 1, 2, "aaaa"), 0);
  // Column 4 follows "aaaa" directly, so only the new foreground separates the runs. The next text
  // has the same colours, and there the empty cells 6 and 7 separate them.
  ASSERT_EQ(audittext(4, 0, 3, 2, "bb"), 0);
  ASSERT_EQ(audittext(8, 0, 3, 2, "cc"), 0);
  auto runs = audit_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "aaaa");
  EXPECT_EQ(runs[1].foreground, 3u);
  EXPECT_EQ(runs[2].column, 8);
}

TEST_F(AuditTest, WithoutTheSystemFontTheGridPanics) {
  // The base class's set-up is named explicitly because the fixture's own would load the resource
  // file, and the font with it, again.
  ResTest::TearDown();
  ResTest::SetUp();
  EXPECT_EQ(audittext(0, 0, 1, 2, "text"), -1);
  ASSERT_EQ(panics_.size(), 1u);
  EXPECT_NE(panics_[0].find("Audit font named SYSTEM missing."), std::string::npos);
}

// A 640 x 480 first screen for the console.
std::array<u32, 640 * 480>& screen() {
  static std::array<u32, 640 * 480> pixels;
  return pixels;
}

TEST(Console, CharactersAreDrawnFromTheGlyphSheetAndTheCursorWraps) {
  // A value that is neither the white nor the 0 of a drawn glyph, so untouched pixels can be told
  // apart.
  screen().fill(0x12345678);
  ConsoleScreen s;
  s.set_pixel = [](i32 x, i32 y, u32 c) {
    if (x < 0 || y < 0 || x >= 640 || y >= 480) std::abort();
    screen()[size_t(y) * 640 + size_t(x)] = c;
  };
  console_set_screen(s);
  // The form feed homes the cursor, so the A lands in the top-left cell. The pixel checked at
  // column 8 shows that it does not wipe the screen.
  EXPECT_EQ(_auxtext("\fA"), 0);
  const u8* a = console_glyph('A');
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(screen()[size_t(y) * 640 + size_t(x)], (a[y] & (0x80 >> x)) ? 0xffffffffu : 0u);
  EXPECT_EQ(screen()[8], 0x12345678u) << "nothing beyond the glyph";
  i32 col, row;
  // The A took column 0, so 79 more characters fill the row's 80 columns exactly.
  _auxtext(std::string(79, 'x').c_str());
  console_cursor(col, row);
  EXPECT_EQ(col, 0) << "column 79 wraps to the next row";
  EXPECT_EQ(row, 1);
  // From row 1, 29 line feeds pass row 29 and come back to row 0.
  _auxtext("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nz\tq\r");
  console_cursor(col, row);
  EXPECT_EQ(row, 0) << "row 29 wraps to row 0";
  EXPECT_EQ(col, 0) << "tab ignored, carriage return homes the column";
  _auxtext("\fFound 1 video chip.\n");
  console_cursor(col, row);
  EXPECT_EQ(row, 1);
  // Takes the pixel callback away; writing without a screen still answers 0.
  console_set_screen({});
  EXPECT_EQ(_auxtext("no screen"), 0);
}

}  // namespace
