// The indicator panel's state as the platform's events build it (codes 2-8): a grid of lamp cells,
// or cells laid over a picture of the cabinet's panel; and what a paint draws. The window that
// shows it is indicator_window.h.
#pragma once

#include <vector>

#include "base/types.h"

namespace frontend {

constexpr int kPanelCellSize = 16;
constexpr int kPanelBorder = 3;

struct PanelCell {
  i32 column = 0, row = 0;     // grid placement
  i32 bitmap_x = 0, bitmap_y = 0;  // placement on the picture, pixels
  u32 colour = 0;              // the low 24 bits of the cell's word
  i32 mode = 0;                // 0 a plain lamp, else a shaded one
};

struct PanelSquare {
  int x, y, size;
  u32 rgb;  // 0x00RRGGBB
};

class IndicatorPanel {
 public:
  // Code 2: a grid of columns x rows cells; nothing (and no window) for an empty grid.
  void create_grid(int columns, int rows);
  void add_cell(int column, int row);            // code 3
  void set_colours(const std::vector<u32>& words);  // code 4: one word a grid place, row by row
  void set_bitmap_size(int width, int height);   // code 5
  void add_bitmap_cell(int x, int y);            // code 6
  void set_bitmap(std::vector<u32> pixels);      // code 7: width x height pixels of code 5's size
  void set_cell_mode(int mode);                  // code 8: for the cell code 3 adds next

  // True once when something changed since the last call (the 100 ms repaint).
  bool take_dirty();
  bool has_grid() const { return !cells_.empty(); }
  bool bitmap_mode() const { return !bitmap_.empty(); }
  // The client area the window takes: the grid's or the picture's, with the border.
  int client_width() const;
  int client_height() const;
  const std::vector<u32>& bitmap() const { return bitmap_; }
  int bitmap_width() const { return bitmap_width_; }
  int bitmap_height() const { return bitmap_height_; }
  // The lamps to draw, in cell order.
  std::vector<PanelSquare> squares() const;
  const std::vector<PanelCell>& cells() const { return cells_; }

 private:
  int columns_ = 0, rows_ = 0;
  std::vector<PanelCell> cells_;  // capacity columns x rows
  int grid_count_ = 0, bitmap_count_ = 0;
  int bitmap_width_ = 0, bitmap_height_ = 0;
  std::vector<u32> bitmap_;
  bool dirty_ = false;
};

}  // namespace frontend
