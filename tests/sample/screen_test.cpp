// The sample game's screen, headless: the machine starts with the software or the OpenGL driver,
// the game's video set-up opens the video mode and builds its screen from scenes, and the frames of
// screen 1 that the scene pass presents show them; the walking sprite follows its motion, and a
// game's reels come to rest on the symbols of the outcome the game drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "base/log.h"
#include "control/control.h"
#include "emu/bridge.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/warn_log.h"
#include "machine/machine.h"
#include "ovx/kernel/video.h"
#include "platform/env.h"
#include "platform/gos_start.h"
#include "platform_drivers/machine_folder.h"
#include "platform_drivers/wait.h"
#include "sample/prepared_machine.h"
#include "video/gl/ogl_driver.h"
#include "video/screen_window.h"

namespace {

// Generous: under the sanitizers the interpreter runs the game many times slower.
constexpr std::chrono::seconds kPatience{30};

// The same screen through either driver: drawn by the CPU, or with OpenGL on Mesa's software
// rasteriser without a display.
class SampleScreen : public MachineFolder, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MachineFolder::SetUp();
    prepare();
    emu::warn_log_set_path((folder_ / "warn.txt").string());
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(mutex_);
      output_ += t;
    });
    video::reset_frames();
    frontend::set_command_line(std::string("zv5.ini ") + GetParam());
    emu::reserve_emulated_memory();
    std::string error;
    ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) << error;
    ASSERT_TRUE(machine::start({"zv5.ini", GetParam(), 10}, &error)) << error << output();
    started_ = true;
  }
  void TearDown() override {
    if (started_) machine::stop();
    ovx::video_shutdown();
    base::set_log_sink({});
    MachineFolder::TearDown();
  }
  // The machine folder before the machine starts.
  virtual void prepare() {}
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  static u32 rgb(const video::Frame& f, int x, int y) { return f.pixels[size_t(y) * f.width + x] & 0xffffff; }

  bool started_ = false;
  std::mutex mutex_;
  std::string output_;
};

// What the game's resources put where (games/sample/res: make_art.py and manifest.json).
constexpr int kWalkerRow = 392 + 36;      // the walking sprite's row, below the reels
constexpr u32 kSkyAtWalkerRow = 0x0A7FAF;  // the background's gradient on that row
constexpr u32 kPanel = 0x202028;
constexpr u32 kReelFrame = 0xC8A028;
using sample_machine::kReelX, sample_machine::kReelY, sample_machine::kSymbolH, sample_machine::kTile;
// The symbols, in the order of their tiles' colours.
enum Symbol { kSeven, kBell, kStar, kCherry, kCoin };
constexpr const char* kSymbolName[5] = {"seven", "bell", "star", "cherry", "coin"};
// Each reel's strip (manifest.json), and the game's pay lines: outcomes 0 to 4 show three of a kind,
// the others three different symbols (games/sample/scene.c).
constexpr Symbol kStrips[3][10] = {
    {kSeven, kCherry, kCoin, kBell, kStar, kCherry, kCoin, kBell, kStar, kCoin},
    {kCherry, kCoin, kSeven, kStar, kBell, kCoin, kCherry, kStar, kBell, kCoin},
    {kStar, kBell, kCoin, kCherry, kSeven, kCoin, kBell, kCherry, kCoin, kStar},
};
Symbol line_symbol(u32 outcome, int reel) {
  constexpr Symbol kWinLines[5] = {kSeven, kStar, kBell, kCherry, kCoin};
  constexpr u32 kOffsets[3] = {0, 1, 3};
  return outcome < 5 ? kWinLines[outcome] : Symbol((outcome + kOffsets[reel]) % 5);
}
// The symbols a reel shows in its three rows when `symbol` is on the pay line (the middle row)
// where the game puts it: at its first place on the strip.
std::vector<Symbol> column_for(int reel, Symbol symbol) {
  const Symbol* strip = kStrips[reel];
  const int at = int(std::find(strip, strip + 10, symbol) - strip);
  return {strip[(at + 9) % 10], strip[at], strip[(at + 1) % 10]};
}
// What the three rows of a reel show, by the tiles' colours at their corners.
std::string shown(const video::Frame& f, int reel, u32 (*rgb)(const video::Frame&, int, int)) {
  std::string out;
  for (int row = 0; row < 3; ++row) {
    const u32 c = rgb(f, kReelX[reel] + 6, kReelY + row * kSymbolH + 6);
    const u32* hit = std::find(kTile, kTile + 5, c);
    out += std::string(row ? " " : "") + (hit == kTile + 5 ? "?" : kSymbolName[hit - kTile]);
  }
  return out;
}
std::string names(const std::vector<Symbol>& symbols) {
  std::string out;
  for (size_t i = 0; i < symbols.size(); ++i) out += std::string(i ? " " : "") + kSymbolName[symbols[i]];
  return out;
}

TEST_P(SampleScreen, FramesShowTheScenesTheGameBuilt) {
  // A slow start (the sanitizers) may show the empty screen first: the frame to check is one that
  // came after the game had built its screen.
  ASSERT_TRUE(wait_until([this] { return output().find("sample game: screen drawn") != std::string::npos; }, kPatience))
      << output();
  // The OpenGL driver draws on its render thread, behind a queue that may still hold frames the
  // timer asked for before the game's last drawing: once that queue has run, later frames show it.
  if (std::string(GetParam()) == "OPENGL") video::ogl::ogl_finish();
  const u64 drawn = video::last_frame(0).serial;
  // The scene pass renders on flybacks: until its first render reaches the screen, frames are the
  // empty screen. The frame to check is the first one that shows the scene's background.
  video::Frame f;
  ASSERT_TRUE(wait_until([&] {
    f = video::last_frame(0);
    return f.serial >= drawn + 3 && f.width == 640 && f.height == 480 && rgb(f, 20, 80) != 0;
  }, kPatience)) << "no frame showed the scene\n" << output();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  struct Probe {
    const char* what;
    int x, y;
    u32 rgb;
  } probes[] = {
      {"background gradient", 20, 80, 0x0A286A},
      {"first reel's frame", kReelX[0] - 3, 200, kReelFrame},
      {"panel", 620, 475, kPanel},
  };
  for (const Probe& p : probes) EXPECT_EQ(rgb(f, p.x, p.y), p.rgb) << p.what;
  // Before the first game the reels show a line that pays nothing (outcome 10's).
  for (int reel = 0; reel < 3; ++reel)
    EXPECT_EQ(shown(f, reel, rgb), names(column_for(reel, line_symbol(10, reel)))) << "reel " << reel;
  int white = 0;  // the credit text, in white on the panel
  for (int y = 450; y < 472; ++y)
    for (int x = 12; x < 100; ++x) white += rgb(f, x, y) == 0xFFFFFF;
  EXPECT_GT(white, 10) << "the credit text";
  EXPECT_FALSE(video::last_frame(1).serial) << "one screen";

  // The walking sprite follows its motion: later frames show it further along its row.
  auto walker_at = [](const video::Frame& fr) {
    for (int x = 0; x < 640; ++x)
      if (rgb(fr, x, kWalkerRow) != kSkyAtWalkerRow) return x;
    return -1;
  };
  const int first = walker_at(f);
  EXPECT_GE(first, 0) << "the walker is on its row";
  ASSERT_TRUE(wait_until([&] {
    int now = walker_at(video::last_frame(0));
    return now >= 0 && now != first;
  }, kPatience)) << "the walker did not move";
}

// The die's corner of the screen: where its centre projects (x 572, y 89) and round it.
constexpr int kDieLeft = 520, kDieRight = 625, kDieTop = 40, kDieBottom = 140;

// The die of the game's 3D scene (res/make_die.py): on the OpenGL driver the engine draws it, red
// with white pips and lit from the upper left, in the corner around where its centre projects; its
// faces show the game's picture of a gold frame round red, and it turns. The other drivers run the
// engine without OpenGL: the game has its die, undrawn, and the screen shows the background there.
TEST_P(SampleScreen, TheDieIsDrawnInTheUpperRightCornerOnOpenGl) {
  const bool opengl = std::string(GetParam()) == "OPENGL";
  ASSERT_TRUE(wait_until([&] { return output().find("sample game: die shown") != std::string::npos; }, kPatience))
      << output();
  if (opengl) video::ogl::ogl_finish();
  const u64 shown_at = video::last_frame(0).serial;
  video::Frame f;
  int red = 0, white = 0, dark_red = 0, gold = 0;
  auto count = [&] {
    red = white = dark_red = gold = 0;
    for (int y = kDieTop; y < kDieBottom; ++y)
      for (int x = kDieLeft; x < kDieRight; ++x) {
        const u32 c = rgb(f, x, y);
        const int r = int(c >> 16), g = int((c >> 8) & 255), b = int(c & 255);
        red += r > 120 && g < 60 && b < 60;
        dark_red += r > 20 && r <= 120 && g < r / 3 && b < r / 3;
        white += r > 140 && std::abs(r - g) < 30 && std::abs(g - b) < 30;
        // The picture's frame (235, 190, 50) under the lamp: green well above blue, below red.
        gold += r > 60 && g > r / 2 && g < r && b < g / 2;
      }
  };
  // The engine's first frame of the scene may come some frames after the game has shown it (on a
  // loaded machine): on OpenGL the wait is for a frame with the die, on the others for a few frames.
  wait_until([&] {
    f = video::last_frame(0);
    if (f.serial < shown_at + 3 || f.width != 640 || f.height != 480 || rgb(f, 20, 80) == 0) return false;
    count();
    return !opengl || red > 400;
  }, kPatience);
  ASSERT_TRUE(f.serial >= shown_at + 3 && f.width == 640 && f.height == 480 && rgb(f, 20, 80) != 0) << output();
  if (opengl) {
    EXPECT_GT(red, 400) << "the die's lit faces";
    EXPECT_GT(white, 20) << "its pips";
    EXPECT_GT(gold, 60) << "the frames of the faces' picture";
  } else {
    EXPECT_EQ(red + dark_red + white + gold, 0);
    return;
  }
  // It turns: a later frame shows the corner otherwise (the scene's clock, not a count of frames).
  auto changed = [&](const video::Frame& later) {
    int differ = 0;
    for (int y = kDieTop; y < kDieBottom; ++y)
      for (int x = kDieLeft; x < kDieRight; ++x) differ += rgb(later, x, y) != rgb(f, x, y);
    return differ > 300;
  };
  EXPECT_TRUE(wait_until([&] { return changed(video::last_frame(0)); }, kPatience)) << "the die stands still";
}

// A machine with credit: the start key plays a game.
class SampleScreenGame : public SampleScreen {
 protected:
  void prepare() override {
    const std::vector<u32> sram = sample_machine::prepared_sram();
    write("Sramzv.bin", std::string_view(reinterpret_cast<const char*>(sram.data()), sram.size() * sizeof(u32)));
    const std::vector<u8> eeprom = sample_machine::prepared_eeprom();
    write("EEprom.bin", std::string_view(reinterpret_cast<const char*>(eeprom.data()), eeprom.size()));
    sample_machine::deck_at_rest();
  }
};

TEST_P(SampleScreenGame, TheReelsComeToRestOnTheOutcomesSymbols) {
  using namespace sample_machine;
  ASSERT_TRUE(control::mmc_wait_idle(int(std::chrono::milliseconds(kPatience).count()))) << output();
  // While the game plays, frames show the reels moving: more than where they started and stopped.
  std::set<std::string> seen;
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  ASSERT_TRUE(wait_until([&] {
    const video::Frame now = video::last_frame(0);
    if (now.width == 640 && now.height == 480 && rgb(now, 20, 80) != 0) seen.insert(shown(now, 0, rgb));
    return output().find("sample game: reels") != std::string::npos;
  }, kPatience)) << "the reels did not spin\n" << output();
  EXPECT_GT(seen.size(), 2u) << "no frame showed the first reel moving";
  ASSERT_TRUE(release_keys());
  EXPECT_NE(output().find("sample game: reels stopped"), std::string::npos) << output();
  if (std::string(GetParam()) == "OPENGL") video::ogl::ogl_finish();
  const u64 stopped = video::last_frame(0).serial;
  // The outcome the game drew, as it reports it once the reels have stopped.
  const std::string marker = "sample game: game 1, outcome ";
  ASSERT_TRUE(wait_until([&] { return output().find(marker) != std::string::npos; }, kPatience)) << output();
  const u32 outcome = u32(std::stoul(output().substr(output().find(marker) + marker.size())));
  ASSERT_LT(outcome, 16u);
  // The OpenGL driver now and then hands over an empty frame (see the test above): the frame to
  // check is one that shows the screen.
  video::Frame f;
  ASSERT_TRUE(wait_until([&] {
    f = video::last_frame(0);
    return f.serial >= stopped + 2 && f.width == 640 && f.height == 480 && rgb(f, 20, 80) != 0;
  }, kPatience));
  for (int reel = 0; reel < 3; ++reel)
    EXPECT_EQ(shown(f, reel, rgb), names(column_for(reel, line_symbol(outcome, reel))))
        << "reel " << reel << ", outcome " << outcome << "\n" << output();
}

// A win's firework: drawn on the OpenGL driver, run undrawn on the software driver. The machine
// has credit for as many games as it takes to win.
class SampleScreenWin : public SampleScreenGame {
 protected:
  static constexpr int kMostGames = 40;  // none of them a win: (11/16)^40, about 3 in 10 million
  void prepare() override {
    SampleScreenGame::prepare();
    const std::vector<u32> sram = control::prepared_static_ram(kMostGames * 100, control::rng_record{12345, 10, 7});
    write("Sramzv.bin", std::string_view(reinterpret_cast<const char*>(sram.data()), sram.size() * sizeof(u32)));
  }
};

// On a win the game fires a firework through the 3D interface's effect entries: its green sparks
// burst in the sky above the reels, with the 2D screen drawn round them in the same frames; when
// the firing has ended the game clears the effect away, and play goes on. Without OpenGL the
// firing runs its course all the same (the game waits for it to end) and no spark is drawn.
TEST_P(SampleScreenWin, AWinFiresAFireworkOverTheReelsAndPlayGoesOn) {
  using namespace sample_machine;
  const bool opengl = std::string(GetParam()) == "OPENGL";
  ASSERT_TRUE(wait_until([&] { return output().find("sample game: die shown") != std::string::npos; }, kPatience))
      << output();
  auto screen = [](const video::Frame& f) { return f.width == 640 && f.height == 480 && rgb(f, 620, 475) == kPanel; };
  // The sky above the reels and left of the die, where nothing but the sparks moves: they add their
  // light (green, turning gold) to what the screen shows there without them.
  if (opengl) video::ogl::ogl_finish();
  const u64 built = video::last_frame(0).serial;
  video::Frame sky;
  ASSERT_TRUE(wait_until([&] {
    sky = video::last_frame(0);
    return sky.serial >= built + 3 && screen(sky);
  }, kPatience)) << output();
  auto sparks = [&sky](const video::Frame& f) {
    int n = 0;
    for (int y = 0; y < kReelY - 2; ++y)
      for (int x = 0; x < kDieLeft - 30; ++x) n += int((rgb(f, x, y) >> 8) & 255) >= int((rgb(sky, x, y) >> 8) & 255) + 40;
    return n;
  };
  // Games until the first win: the machine's seeded generator decides which one it is.
  const std::string started = "sample game: fireworks started";
  u32 win = 0;
  int game = 0;
  for (int tries = 0; tries < kMostGames && !win; ++tries) {
    ASSERT_TRUE(control::mmc_wait_idle(int(std::chrono::milliseconds(kPatience).count()))) << output();
    const video::Frame before = video::last_frame(0);
    if (screen(before)) {
      EXPECT_EQ(sparks(before), 0) << "sparks before a win";
    }
    const std::string marker = "sample game: game " + std::to_string(++game) + ", outcome ";
    // Released as soon as the game has begun, and seen up by the key task: the next press is a press again.
    ASSERT_TRUE(press_keys(kKey0, [&] { return control::acc_meter(control::M_GAMES_PLAYED) == u32(game); })) << output();
    ASSERT_TRUE(wait_until([&] { return output().find(marker) != std::string::npos; }, kPatience)) << output();
    const std::string line = output().substr(output().find(marker));
    win = u32(std::stoul(line.substr(line.find(", win ") + 6)));
    if (!win) {
      EXPECT_EQ(output().find(started), std::string::npos) << "fireworks without a win";
    }
  }
  ASSERT_GT(win, 0u) << "no win in " << game << " games\n" << output();
  ASSERT_TRUE(wait_until([&] { return output().find(started) != std::string::npos; }, kPatience)) << output();
  // The firing's frames: the most sparks any of them shows, in a frame that shows the 2D screen too.
  int most = 0;
  video::Frame brightest;
  ASSERT_TRUE(wait_until([&] {
    const video::Frame f = video::last_frame(0);
    if (screen(f) && sparks(f) > most) most = sparks(f), brightest = f;
    return output().find("sample game: fireworks cleared") != std::string::npos ||
           output().find("sample game: fireworks cut short") != std::string::npos;
  }, kPatience)) << output();
  EXPECT_NE(output().find("sample game: fireworks cleared"), std::string::npos) << output();
  if (opengl) {
    EXPECT_GT(most, 40) << "no frame showed the sparks";
  } else {
    EXPECT_EQ(most, 0) << "sparks drawn without OpenGL";
  }
  if (most) {
    EXPECT_EQ(rgb(brightest, kReelX[0] - 3, 200), kReelFrame) << "the reels below the sparks";
    EXPECT_EQ(rgb(brightest, 20, 80), 0x0A286Au) << "the sky behind them";
  }
  // Cleared: later frames show the sky without sparks.
  if (opengl) video::ogl::ogl_finish();
  const u64 cleared = video::last_frame(0).serial;
  video::Frame after;
  ASSERT_TRUE(wait_until([&] {
    after = video::last_frame(0);
    return after.serial >= cleared + 2 && screen(after);
  }, kPatience));
  EXPECT_EQ(sparks(after), 0) << "sparks after the firework was cleared";
  // Play goes on: the next game is played to its end.
  ASSERT_TRUE(control::mmc_wait_idle(int(std::chrono::milliseconds(kPatience).count()))) << output();
  const std::string next = "sample game: game " + std::to_string(game + 1) + ", outcome ";
  frontend::iom_set_input(kKeysGroup, kKeysByte, kKey0);
  EXPECT_TRUE(wait_until([&] { return output().find(next) != std::string::npos; }, kPatience)) << output();
  frontend::iom_set_input(kKeysGroup, kKeysByte, 0);
  EXPECT_EQ(control::acc_meter(control::M_GAMES_PLAYED), u32(game + 1));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SampleScreenWin, ::testing::Values("SOFTWARE", "OPENGL"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Drivers, SampleScreenGame, ::testing::Values("SOFTWARE", "OPENGL", "QVB1LC"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Drivers, SampleScreen, ::testing::Values("SOFTWARE", "OPENGL", "QVB1LC"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// The game's scene system starts the sound task, and SDL's audio keeps a few allocations for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libasound\n"; }
