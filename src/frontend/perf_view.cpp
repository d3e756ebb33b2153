/*
 * Turns the OVX performance variables and timers into rows of text, and saves a screen's last
 * frame as a numbered JPEG file. PerfView::show() fetches the pointers and fixes the row layout,
 * and update() then writes values into those rows by position, so both must agree on the order.
 * Formats supplied by the game are checked before they reach snprintf. CaptureNames picks a free
 * file name, and capture_screen creates the file in a mode that refuses an existing one.
 */
#include "frontend/perf_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ovx/kernel/perf.h"
#include "video/avi/avi_writer.h"
#include "video/screen_window.h"

namespace frontend {
namespace {

constexpr int kCaptureQuality = 75;
// The order must match the values array in update(), with the period last.
constexpr const char* kStatisticNames[] = {"     MaxEver", "     MinEver", "     Max", "     Min", "     Average",
                                           "     Total", "     Period"};
// One heading row and the seven statistics.
constexpr size_t kRowsPerTimer = 8;

// The formats come from the game: only one conversion of the value's own kind is let through to
// the formatter, so a format can never read an argument that is not there.
bool format_fits(const char* format, const char* conversions) {
  // With the conversions "diuxXo", "%5d%%" fits with one conversion, while "%d %d" has two and
  // plain text none. "%ld" and "%*d" are refused at the l and the star.
  int found = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ 0#", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The end of the text is tested first because strchr would find the terminator in any set, and
    // the loop would then step past the end.
    if (!*p || !std::strchr(conversions, *p)) return false;
    ++found;
  }
  return found == 1;
}

template <class T>
std::string formatted(const char* format, T value) {
  // Longer results are cut to 127 characters.
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string perf_value_text(const ovx::PerfVar& var) {
  const char* own = var.format[0] ? var.format : nullptr;
  i32 value = 0;
  switch (var.kind) {
    case ovx::PERF_INT32:
    case ovx::PERF_INT16: {
      if (!ovx::perf_read_var(var, &value)) return {};
      const char* f = own && format_fits(own, "diuxXo") ? own : "%d";
      return formatted(f, value);
    }
    case ovx::PERF_BYTE: {
      if (!ovx::perf_read_var(var, &value)) return {};
      const char* f = own && format_fits(own, "c") ? own : "%c";
      // Reduced to one char first, then widened to the int that "%c" expects.
      return formatted(f, int(char(value)));
    }
    case ovx::PERF_TEXT: {
      std::string text;
      if (!ovx::perf_read_text(var, &text)) return {};
      const char* f = own && format_fits(own, "s") ? own : "%s";
      return formatted(f, text.c_str());
    }
    default: return "Bad type";
  }
}

void PerfView::show() {
  vars_.clear();
  timers_.clear();
  rows_.clear();
  for (i32 i = 0, n = ovx::PerfGetVarCount(); i < n; ++i)
    if (ovx::PerfVar* v = ovx::PerfGetVar(i)) vars_.push_back(v);
  for (i32 i = 0, n = ovx::PerfGetTimerCount(); i < n; ++i)
    if (ovx::PerfTimer* t = ovx::PerfGetTimer(i)) timers_.push_back(t);
  // The name's length is bounded by its array, so a name that fills it without a terminator is
  // still read correctly.
  for (const ovx::PerfVar* v : vars_) rows_.push_back({std::string(v->name, strnlen(v->name, sizeof v->name)), {}});
  for (const ovx::PerfTimer* t : timers_) {
    rows_.push_back({t->type == ovx::PERF_TIME ? "Performance Monitor - Time in us" : "Performance Monitor - Counter",
                     std::string(t->name, strnlen(t->name, sizeof t->name))});
    for (const char* name : kStatisticNames) rows_.push_back({name, {}});
  }
}

void PerfView::hide() { rows_.clear(); }

void PerfView::update() {
  // After hide() there are no rows to write to, although the variables and timers are still held.
  if (rows_.empty()) return;
  for (size_t i = 0; i < vars_.size(); ++i) rows_[i].value = perf_value_text(*vars_[i]);
  for (size_t i = 0; i < timers_.size(); ++i) {
    const ovx::PerfTimer::Published& p = timers_[i]->published;
    const u32 values[] = {p.max_ever.load(std::memory_order_relaxed), p.min_ever.load(std::memory_order_relaxed),
                          p.max.load(std::memory_order_relaxed),      p.min.load(std::memory_order_relaxed),
                          p.average.load(std::memory_order_relaxed),  p.total.load(std::memory_order_relaxed)};
    // With 3 variables, timer 1 starts at row 3 + 8 * 1 = 11: the heading is row 11, the six
    // values are rows 12 to 17 and the period is row 18.
    const size_t first = vars_.size() + kRowsPerTimer * i;
    // Shown as signed numbers, so 0xffffffff appears as -1.
    for (size_t k = 0; k < 6; ++k) rows_[first + 1 + k].value = std::to_string(i32(values[k]));
    rows_[first + 7].value = std::to_string(timers_[i]->period.load(std::memory_order_relaxed)) + " ms";
  }
}

void PerfView::reset_timers() const {
  for (i32 i = 0; i < i32(timers_.size()); ++i) ovx::PerfResetTimer(i, 0);
}

std::string CaptureNames::next() {
  // A negative number means the folder has not been scanned yet.
  if (number_ < 0) {
    int highest = -1;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception, and numbering starts at 0.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      // "Capture", four digits or more (past 9999 the numbers grow), ".jpg".
      if (name.size() < 15 || name.size() > 20 || name.compare(0, 7, "Capture") != 0 ||
          name.compare(name.size() - 4, 4, ".jpg") != 0)
        continue;
      // The first character after the digits must be the dot of ".jpg".
      if (name.find_first_not_of("0123456789", 7) != name.size() - 4) continue;
      // The limit of 20 characters leaves at most nine digits, which fit an int. "Capture0012.jpg"
      // gives 12, so the next name tried is "Capture0013.jpg".
      highest = std::max(highest, std::stoi(name.substr(7, name.size() - 11)));
    }
    number_ = highest + 1;
  } else {
    ++number_;
  }
  // Never a name that is taken: a capture is never written over.
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "Capture%04d.jpg", number_);
    std::string path = (std::filesystem::path(folder_) / name).string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return path;
    ++number_;
  }
}

bool capture_screen(const std::string& path, int screen, std::string* error) {
  if (screen != 0 && screen != 1) {
    if (error) *error = "no such screen";
    return false;
  }
  const video::Frame frame = video::last_frame(screen);
  if (frame.serial == 0 || frame.width <= 0 || frame.height <= 0) {
    if (error) *error = "screen " + std::to_string(screen + 1) + " has shown nothing";
    return false;
  }
  std::vector<u8> jpeg;
  video::avi::encode_frame_jpeg(frame.pixels.data(), frame.width, frame.height, frame.width, kCaptureQuality, &jpeg);
  // A new file only: a file of that name already there is not written over.
  std::FILE* out = std::fopen(path.c_str(), "wbx");
  bool written = out && std::fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size();
  const int reason = errno;
  // Buffered data may be written out only at the close, so a failing close also counts as a failed
  // write.
  if (out && std::fclose(out) != 0) written = false;
  if (!written) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(out ? errno : reason);
    // Only a file this call opened is removed; when the open failed because the name was taken,
    // that file stays.
    if (out) std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace frontend
