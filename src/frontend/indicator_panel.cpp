/*
 * Builds a panel of lamps from a sequence of calls and works out the squares to paint. create_grid
 * comes first: it resets everything and fixes the size of cells_, which grid and picture
 * placements then fill in order through separate counters, so one entry holds both places of the
 * same lamp. Once a picture is stored, sizes and positions come from it instead of the grid. Added
 * cells, changed colours and a new picture raise dirty_, which take_dirty reads and clears.
 */
#include "frontend/indicator_panel.h"

#include "platform/frontend_services.h"

namespace frontend {

void IndicatorPanel::create_grid(int columns, int rows) {
  *this = IndicatorPanel{};
  // The product is taken in 64 bits so it cannot overflow. A refused size leaves cells_ empty, and
  // later cells are then ignored.
  if (columns <= 0 || rows <= 0 || i64(columns) * rows > kMaxIndicatorCells) return;
  columns_ = columns;
  rows_ = rows;
  cells_.assign(size_t(columns) * size_t(rows), PanelCell{});
}

void IndicatorPanel::add_cell(int column, int row) {
  if (grid_count_ >= int(cells_.size())) return;
  PanelCell& c = cells_[size_t(grid_count_++)];
  c.column = column;
  c.row = row;
  dirty_ = true;
}

void IndicatorPanel::set_colours(const std::vector<u32>& words) {
  for (int i = 0; i < grid_count_; ++i) {
    PanelCell& c = cells_[size_t(i)];
    // A cell placed outside the grid has no word.
    if (c.column < 0 || c.column >= columns_ || c.row < 0 || c.row >= rows_) continue;
    // Words go by grid place, not by order of adding: with 4 columns, column 1 of row 2 reads word
    // 9.
    const size_t at = size_t(c.row) * size_t(columns_) + size_t(c.column);
    if (at >= words.size()) continue;
    const u32 colour = words[at] & 0xffffff;
    if (colour != c.colour) {
      c.colour = colour;
      dirty_ = true;
    }
  }
}

void IndicatorPanel::set_bitmap_size(int width, int height) {
  // A refused size is stored as 0, which makes set_bitmap ignore its pixels.
  const bool fits = width > 0 && height > 0 && i64(width) * height <= kMaxIndicatorPixels;
  bitmap_width_ = fits ? width : 0;
  bitmap_height_ = fits ? height : 0;
  bitmap_count_ = 0;
}

void IndicatorPanel::add_bitmap_cell(int x, int y) {
  if (bitmap_count_ >= int(cells_.size())) return;
  PanelCell& c = cells_[size_t(bitmap_count_++)];
  c.bitmap_x = x;
  c.bitmap_y = y;
  dirty_ = true;
}

void IndicatorPanel::set_bitmap(std::vector<u32> pixels) {
  if (bitmap_width_ == 0 || pixels.size() != size_t(bitmap_width_) * size_t(bitmap_height_)) return;
  bitmap_ = std::move(pixels);
  dirty_ = true;
}

void IndicatorPanel::set_cell_mode(int mode) {
  // grid_count_ is the entry add_cell fills next; add_cell leaves the mode set here untouched.
  if (grid_count_ < int(cells_.size())) cells_[size_t(grid_count_)].mode = mode;
}

bool IndicatorPanel::take_dirty() {
  const bool was = dirty_;
  dirty_ = false;
  return was;
}

int IndicatorPanel::client_width() const {
  return bitmap_mode() ? bitmap_width_ + 2 * kPanelBorder : kPanelCellSize * columns_ + 2 * kPanelBorder;
}

int IndicatorPanel::client_height() const {
  return bitmap_mode() ? bitmap_height_ + 2 * kPanelBorder : kPanelCellSize * rows_ + 2 * kPanelBorder;
}

std::vector<PanelSquare> IndicatorPanel::squares() const {
  std::vector<PanelSquare> out;
  const int n = bitmap_mode() ? bitmap_count_ : grid_count_;
  for (int i = 0; i < n; ++i) {
    const PanelCell& c = cells_[size_t(i)];
    // On the grid, column 2 gives 32 + 3 + 1 = 36; a picture x of 32 gives 35.
    int x = bitmap_mode() ? c.bitmap_x : kPanelCellSize * c.column;
    int y = bitmap_mode() ? c.bitmap_y : kPanelCellSize * c.row;
    // Inside the border, a pixel in from each side; on a picture a pixel up and left.
    x += kPanelBorder + 1 - (bitmap_mode() ? 1 : 0);
    y += kPanelBorder + 1 - (bitmap_mode() ? 1 : 0);
    // A shaded lamp shows bits 20-23 of its word as a red level; a plain one is yellow when lit.
    const u32 rgb = c.mode ? ((c.colour >> 16) & 0xf0) << 16 : c.colour ? 0xffff00u : 0x808080u;
    // A shaded lamp with colour 0xA51234 comes out as 0xA00000.
    out.push_back({x, y, kPanelCellSize - 2, rgb});
  }
  return out;
}

}  // namespace frontend
