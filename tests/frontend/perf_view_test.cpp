// The performance monitor's rows and the screen capture, without a toolkit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/perf_view.h"
#include "ovx/kernel/perf.h"
#include "video/screen_window.h"

namespace {

namespace fs = std::filesystem;
using frontend::perf_value_text;

// Checks how performance variables and timers become rows of text, and how the screen is captured
// to numbered JPEG files. The row tests publish values through the ovx calls, show a view and
// compare its rows by index. The capture tests put a frame on a screen, write it to a temporary
// folder and look at the file or the error. Timers and frames are state shared by the whole
// process, so the tests that use them clear them before and after.
struct VarCase {
  i32 kind;
  const char* format;
  const char* want;
};

// The format is used only when it holds exactly one conversion that suits the type; otherwise the
// value shows in its default form. So 1234 with "%6d us" is padded to six places, while "%d %d"
// gives plain "1234". An unknown kind such as 7 gives "Bad type" whatever the format.
TEST(PerfValues, EachTypeShowsWithItsOwnFormatOrTheDefault) {
  i32 word = 1234;
  i16 half = -2;
  char letter = 'A';
  char text[ovx::kPerfTextSize] = "12.5 ms";
  const struct {
    i32 kind;
    const void* variable;
    const char* format;
    const char* want;
  } cases[] = {
      {ovx::PERF_INT32, &word, "", "1234"},
      {ovx::PERF_INT32, &word, "%6d us", "  1234 us"},
      {ovx::PERF_INT32, &word, "0x%04X", "0x04D2"},
      {ovx::PERF_INT32, &word, "100%% %d", "100% 1234"},
      {ovx::PERF_INT16, &half, "", "-2"},
      {ovx::PERF_BYTE, &letter, "[%c]", "[A]"},
      {ovx::PERF_TEXT, text, "%s", "12.5 ms"},
      {ovx::PERF_TEXT, text, "", "12.5 ms"},
      // A format that does not fit its value is not handed to the formatter.
      {ovx::PERF_INT32, &word, "%s", "1234"},
      {ovx::PERF_INT32, &word, "%d %d", "1234"},
      {ovx::PERF_INT32, &word, "%n", "1234"},
      {ovx::PERF_TEXT, text, "%d", "12.5 ms"},
      {ovx::PERF_INT32, &word, "no value", "1234"},
      {7, &word, "", "Bad type"},
  };
  for (const auto& c : cases) {
    ovx::PerfVar var;
    var.kind = c.kind;
    var.variable = c.variable;
    // Copied through "%s" so that the percent signs of the format under test stay as they are.
    std::snprintf(var.format, sizeof var.format, "%s", c.format);
    EXPECT_EQ(perf_value_text(var), c.want) << c.format;
  }
}

class PerfList : public ::testing::Test {
 protected:
  // Timer numbers start again from 0 after a shutdown, which the tests rely on when they expect
  // the first timer to be 0.
  void SetUp() override { ovx::perf_shutdown(); }
  void TearDown() override { ovx::perf_shutdown(); }
};

// One variable takes row 0. The first timer then has rows 1 to 8 and the second rows 9 to 16, each
// a title row followed by seven statistics, so the period of the second is row 16.
TEST_F(PerfList, VariablesThenEightRowsATimerWithTheirValues) {
  // Published by address, so it is static to outlive the test body until TearDown shuts the
  // monitor down. It is set apart from its definition so that a repeated run starts from 42 too.
  static i32 frames = 0;
  frames = 42;
  ASSERT_EQ(ovx::PerfPublishVar(&frames, "Frames", ovx::PERF_INT32, "%d"), 0);
  ASSERT_EQ(ovx::PerfCreateTimer("Pass", 1000, ovx::PERF_TIME), 0);
  ASSERT_EQ(ovx::PerfCreateTimer("Loads", 500, ovx::PERF_COUNTER), 1);
  frontend::PerfView view;
  view.show();
  // A reference, so the checks after update() and hide() see the new rows without asking again.
  const auto& rows = view.rows();
  ASSERT_EQ(rows.size(), 1u + 8 * 2);
  EXPECT_EQ(rows[0].name, "Frames");
  EXPECT_EQ(rows[1].name, "Performance Monitor - Time in us");
  EXPECT_EQ(rows[1].value, "Pass");
  EXPECT_EQ(rows[9].name, "Performance Monitor - Counter");
  EXPECT_EQ(rows[9].value, "Loads");
  const char* names[] = {"     MaxEver", "     MinEver", "     Max", "     Min", "     Average", "     Total", "     Period"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(rows[size_t(2 + k)].name, names[k]);

  ovx::PerfTimer* pass = ovx::PerfGetTimer(0);
  // The view reads the published figures, not the running ones, and shows them only after
  // update().
  pass->published.max_ever = 900;
  pass->published.min_ever = 3;
  pass->published.average = 120;
  pass->published.total = 0xffffffffu;
  view.update();
  EXPECT_EQ(rows[0].value, "42");
  EXPECT_EQ(rows[2].value, "900");
  EXPECT_EQ(rows[3].value, "3");
  EXPECT_EQ(rows[6].value, "120");
  EXPECT_EQ(rows[7].value, "-1") << "the statistics are shown as ints";
  EXPECT_EQ(rows[8].value, "1000 ms");
  EXPECT_EQ(rows[16].value, "500 ms");
  view.hide();
  EXPECT_TRUE(view.rows().empty());
}

TEST_F(PerfList, TheResetReachesOnlyTheTimersOfTheLastShowing) {
  ASSERT_EQ(ovx::PerfCreateTimer("Pass", 1000, ovx::PERF_TIME), 0);
  ovx::PerfTimer* pass = ovx::PerfGetTimer(0);
  // This is the running figure, which the reset changes, not the published copy the rows are made
  // from.
  pass->max_ever = 77;
  frontend::PerfView view;
  view.reset_timers();
  EXPECT_EQ(pass->max_ever.load(), 77u) << "never shown: nothing to reset";
  view.show();
  view.reset_timers();
  EXPECT_NE(pass->max_ever.load(), 77u);
}

// Only 7 and 12 count here, so the next is 13. Were case ignored, capture0099.jpg would make it
// 100.
TEST(Capture, FileNamesCountOnFromTheHighestInTheFolder) {
  const fs::path dir = fs::temp_directory_path() / ("capture_names_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"Capture0007.jpg", "Capture0012.jpg", "Capture12.jpg", "CaptureABCD.jpg", "capture0099.jpg"})
    std::ofstream(dir / name) << "x";
  frontend::CaptureNames names(dir.string());
  EXPECT_EQ(names.next(), (dir / "Capture0013.jpg").string());
  // A search at this point would find 100 and go on with 101; the expected 14 shows that the
  // folder is read for the first name only.
  std::ofstream(dir / "Capture0100.jpg") << "x";
  EXPECT_EQ(names.next(), (dir / "Capture0014.jpg").string()) << "later captures count on without a search";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(frontend::CaptureNames(dir.string()).next(), (dir / "Capture0000.jpg").string());
  fs::remove_all(dir);
}

// A capture never takes the name of another: past 9999 the numbers go on with more digits, and a
// file of the next name made meanwhile is passed over.
TEST(Capture, NoCaptureTakesTheNameOfAnother) {
  // The second case needs the numbers compared by value: as text, Capture0005 and Capture10002
  // would sort by their digits, not by size. The third starts from an empty folder, and the file
  // made in between makes the count skip from 0 to 2.
  const fs::path dir = fs::temp_directory_path() / ("capture_taken_" + std::to_string(::getpid()));
  const struct {
    std::vector<const char*> there;
    std::vector<const char*> next;  // a name with a '+' is made between two calls
  } cases[] = {
      {{"Capture9998.jpg", "Capture9999.jpg"}, {"Capture10000.jpg", "Capture10001.jpg"}},
      {{"Capture0005.jpg", "Capture10002.jpg"}, {"Capture10003.jpg"}},
      {{}, {"Capture0000.jpg", "+Capture0001.jpg", "Capture0002.jpg"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : c.there) std::ofstream(dir / name) << "x";
    frontend::CaptureNames names(dir.string());
    for (const char* next : c.next) {
      if (next[0] == '+') {
        // Skips the '+' mark, which is not part of the file name.
        std::ofstream(dir / (next + 1)) << "x";
        continue;
      }
      EXPECT_EQ(names.next(), (dir / next).string()) << c.there.size();
    }
  }
  // And the capture itself does not write over a file that is there.
  video::reset_frames();
  std::vector<u32> frame(16 * 8, 0xff112233u);
  // Without a frame the capture would fail for having nothing to show, and the check for the
  // existing file would prove nothing.
  video::put_frame(0, frame.data(), 16, 8, 16);
  std::ofstream(dir / "Capture0007.jpg") << "keep";
  std::string error;
  EXPECT_FALSE(frontend::capture_screen((dir / "Capture0007.jpg").string(), 0, &error));
  EXPECT_NE(error.find("Capture0007.jpg"), std::string::npos) << error;
  std::ifstream kept(dir / "Capture0007.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  video::reset_frames();
  fs::remove_all(dir);
}

// The capture decoded by djpeg against the frame it was taken from.
TEST(Capture, TheJpegHoldsTheScreensLastFrame) {
  video::reset_frames();
  const int w = 96, h = 64;
  std::vector<u32> frame(size_t(w) * h);
  // Red grows with x, green with y, and blue stays at 0x40, so swapped channels or a turned
  // picture would show up. At x = 95 red is 95 * 255 / 96 = 252. The smooth ramps also lose little
  // in JPEG compression.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[size_t(y) * w + x] = 0xff000000u | u32(x * 255 / w) << 16 | u32(y * 255 / h) << 8 | 0x40;
  video::put_frame(0, frame.data(), w, h, w);
  const fs::path dir = fs::temp_directory_path() / ("capture_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string jpg = (dir / "shot.jpg").string(), ppm = (dir / "shot.ppm").string();
  std::string error;
  ASSERT_TRUE(frontend::capture_screen(jpg, 0, &error)) << error;
  // Needs djpeg on the path; without it the command returns non-zero and the test stops here.
  ASSERT_EQ(std::system(("djpeg -pnm -outfile " + ppm + " " + jpg).c_str()), 0);
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int pw = 0, ph = 0, max = 0;
  in >> magic >> pw >> ph >> max;
  // Takes the single whitespace byte after the maximum value. Left in place, it would shift all
  // the pixel bytes by one.
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  double squared = 0;
  for (size_t i = 0; i < frame.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // The shift is 16, 8 and 0 for c = 0, 1 and 2, matching the red, green, blue order of the
      // PPM bytes.
      const double d = double(rgb[3 * i + size_t(c)]) - double((frame[i] >> (16 - 8 * c)) & 0xff);
      squared += d * d;
    }
  // Peak signal-to-noise ratio in decibels. The limit of 40 allows a mean squared error of about
  // 65025 / 10000 = 6.5, some 2.5 levels a channel. An exact match divides by zero and gives
  // infinity, which passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / double(rgb.size())));
  EXPECT_GE(psnr, 40.0);

  // Screens are numbered from 0 in the call, so 1 is the second, which was given no frame.
  EXPECT_FALSE(frontend::capture_screen((dir / "two.jpg").string(), 1, &error)) << "screen 2 has shown nothing";
  EXPECT_NE(error.find("has shown nothing"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "two.jpg"));
  // Screen 0 still has its frame, so the folder "no", which does not exist, is what makes this
  // fail.
  EXPECT_FALSE(frontend::capture_screen((dir / "no" / "dir.jpg").string(), 0, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  fs::remove_all(dir);
  video::reset_frames();
}

}  // namespace
