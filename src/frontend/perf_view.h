// The performance monitor's list (the lower part of the main dialog) as rows of text, kept apart
// from the toolkit: the OVX library's published variables, then eight rows per timing variable.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

namespace ovx {
struct PerfVar;
struct PerfTimer;
}  // namespace ovx

namespace frontend {

struct PerfRow {
  std::string name;
  std::string value;
};

class PerfView {
 public:
  // Fetches the variables and timers published now and lays out their rows (values empty).
  void show();
  // Drops the rows; the timers fetched stay for reset().
  void hide();
  // Fills the value column (the one-second refresh).
  void update();
  // Restarts the statistics of the timers fetched at the last show(); nothing before the first.
  void reset_timers() const;
  const std::vector<PerfRow>& rows() const { return rows_; }

 private:
  std::vector<ovx::PerfVar*> vars_;
  std::vector<ovx::PerfTimer*> timers_;
  std::vector<PerfRow> rows_;
};

// A variable's value as the list shows it: its own format when that is one this type can be shown
// with (one conversion of the type's kind, flags, width and precision allowed), else "%d", "%c"
// or "%s"; "Bad type" for a type the list does not know.
std::string perf_value_text(const ovx::PerfVar& var);

// The next capture file of the folder: "CaptureNNNN.jpg" numbered one past the highest found there
// at the first call (0 when none), counting up from then on (past 9999 with five digits and more),
// and past any file of that name made meanwhile: a capture never takes the name of another.
class CaptureNames {
 public:
  explicit CaptureNames(std::string folder) : folder_(std::move(folder)) {}
  std::string next();

 private:
  std::string folder_;
  int number_ = -1;
};

// Writes the last frame screen `screen` (0 first, 1 second) presented as a new JPEG file of quality
// 75; false, with the reason, when that screen has shown nothing or the file cannot be made (a file
// of that name is never written over).
bool capture_screen(const std::string& path, int screen, std::string* error);

}  // namespace frontend
