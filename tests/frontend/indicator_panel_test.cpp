// The indicator panel as the platform's events build it, without a toolkit.
#include <gtest/gtest.h>

#include "frontend/indicator_panel.h"

namespace {

using frontend::IndicatorPanel;
using frontend::PanelSquare;

TEST(IndicatorPanel, AGridOfCellsShowsGreyYellowOrARedLevel) {
  IndicatorPanel p;
  p.create_grid(3, 2);
  // A cell takes 16 pixels and the border 3 on either side, so three columns give 48 + 6 = 54 and
  // two rows 32 + 6 = 38.
  EXPECT_EQ(p.client_width(), 16 * 3 + 6);
  EXPECT_EQ(p.client_height(), 16 * 2 + 6);
  p.add_cell(0, 0);
  p.add_cell(2, 1);
  p.set_cell_mode(1);  // for the next cell
  p.add_cell(1, 0);
  // Asking clears the mark, so the second call finds nothing new until something changes.
  EXPECT_TRUE(p.take_dirty());
  EXPECT_FALSE(p.take_dirty());
  // Words are indexed row * columns + column: cell (2, 1) reads word 5 and cell (1, 0) word 1.
  std::vector<u32> words(6, 0);
  words[1 * 3 + 2] = 0xff000001u;  // lit
  words[0 * 3 + 1] = 0x00a51234u;  // shaded: bits 20-23 give the red level
  p.set_colours(words);
  EXPECT_TRUE(p.take_dirty());
  const std::vector<PanelSquare> s = p.squares();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].rgb, 0x808080u) << "a dark lamp is grey";
  EXPECT_EQ(s[1].rgb, 0xffff00u) << "a lit one yellow";
  EXPECT_EQ(s[2].rgb, 0xa00000u);
  // Squares keep the order in which the cells were added. For cell (2, 1) that is x = 32 + 3 + 1 =
  // 36, the last 1 being the gap round a 14-pixel square.
  EXPECT_EQ(s[1].x, 16 * 2 + 3 + 1);
  EXPECT_EQ(s[1].y, 16 * 1 + 3 + 1);
  EXPECT_EQ(s[1].size, 14);
  p.set_colours(words);
  EXPECT_FALSE(p.take_dirty()) << "unchanged colours do not repaint";
}

TEST(IndicatorPanel, AnEmptyGridTakesNoCellsAndThePictureNeedsItsSizeFirst) {
  IndicatorPanel p;
  p.create_grid(0, 4);
  EXPECT_FALSE(p.has_grid());
  p.add_cell(0, 0);
  p.add_bitmap_cell(1, 1);
  EXPECT_TRUE(p.squares().empty());

  p.create_grid(2, 1);
  p.add_cell(0, 0);
  p.add_cell(1, 0);
  // The capacity is columns times rows, here 2.
  p.add_cell(1, 0);  // past the capacity
  EXPECT_EQ(p.squares().size(), 2u);
  p.set_bitmap(std::vector<u32>(12, 0xff0000ffu));
  EXPECT_FALSE(p.bitmap_mode()) << "a picture before its size is ignored";
  p.set_bitmap_size(4, 3);
  p.set_bitmap(std::vector<u32>(5, 0));
  EXPECT_FALSE(p.bitmap_mode()) << "nor one of another size";
  p.set_bitmap(std::vector<u32>(12, 0xff0000ffu));
  ASSERT_TRUE(p.bitmap_mode());
  p.add_bitmap_cell(10, 20);
  EXPECT_EQ(p.client_width(), 4 + 6);
  // The two grid cells added before the picture drop out of the list.
  const std::vector<PanelSquare> s = p.squares();
  ASSERT_EQ(s.size(), 1u) << "on a picture only the cells placed on it show";
  EXPECT_EQ(s[0].x, 10 + 3);
  EXPECT_EQ(s[0].y, 20 + 3);
}

}  // namespace
