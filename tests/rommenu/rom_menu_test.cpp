// The ROM selection screen headless: EGL surfaceless with Mesa's software rasteriser, keys given as
// the window would pass them, the texts and pixels of its frames, and the loads it ends with.
#include "rommenu/rom_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"

namespace {

using namespace rommenu;
namespace fs = std::filesystem;

constexpr uint32_t kArgbRed = 0xFFFF0000;

class RomMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reserve_emulated_memory();
    old_cwd_ = fs::current_path();
    tmp_ = fs::temp_directory_path() / ("rom_menu_test_" + std::to_string(getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    fs::current_path(tmp_);
    previous_sink_ = base::set_log_sink([](std::string_view) {});
    settings_ = emu::rom_db_default_settings();
    settings_.folders.clear();
    hooks_.browse = [this] {
      ++browses_;
      return browse_result_;
    };
    hooks_.message = [this](const std::string& text) { messages_.push_back(text); };
  }
  void TearDown() override {
    rom_phase_end();
    base::set_log_sink(previous_sink_);
    fs::current_path(old_cwd_);
    fs::remove_all(tmp_);
    emu::free_emulated_memory();
  }

  static fs::path fixture(const std::string& relative) { return fs::path(ROMDB_FIXTURES) / relative; }

  // The two-record database (four plain chips, an enciphered pair) in the current folder.
  void with_table_database() { fs::copy_file(fixture("table/gamedb00.bin"), tmp_ / "gamedb00.bin"); }

  void begin() {
    std::string error;
    ASSERT_TRUE(rom_phase_begin(settings_, hooks_, &error)) << error;
  }

  // A key as the window passes it: down before the frame, up after it.
  int press(int key) {
    rom_menu_key_down(key);
    int result = rom_phase_frame();
    rom_menu_key_up(key);
    return result;
  }

  static const MenuText* text_at(int x, int y) {
    for (const MenuText& t : rom_menu_texts()) {
      if (t.x == x && t.y == y) return &t;
    }
    return nullptr;
  }
  static std::string text_of(int x, int y) {
    const MenuText* t = text_at(x, y);
    return t ? t->text : "<none>";
  }

  // Pixels of the colour 0xAARRGGBB in the box (the glyphs of a text drawn there).
  static int count_pixels(int x0, int y0, int x1, int y1, uint32_t argb) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += rom_menu_frame().pixel(x, y) == argb;
    }
    return n;
  }

  // The widest run of empty columns between the first and the last column of a text's glyphs.
  static int widest_gap(int x0, int baseline, uint32_t argb) {
    int first = -1, last = -1, gap = 0, widest = 0;
    for (int x = x0; x < kMenuWidth; ++x) {
      bool ink = count_pixels(x, baseline - 13, x + 1, baseline + 4, argb) > 0;
      if (ink) {
        if (first >= 0) widest = std::max(widest, gap);
        first = first < 0 ? x : first;
        last = x;
        gap = 0;
      } else {
        ++gap;
      }
    }
    return last > first ? widest : 0;
  }

  std::vector<u8> image_of_set(const std::string& set) {
    {
    std::string load_error;
    EXPECT_TRUE(emu::load_game_path(fixture("sets/" + set).string(), &load_error)) << load_error;
  }
    std::vector<u8> image(emu::rom_image_pointer(), emu::rom_image_pointer() + emu::get_rom_size());
    std::memset(emu::rom_image_pointer(), 0, emu::ROM_IMAGE_RESERVE);
    return image;
  }

  fs::path old_cwd_, tmp_;
  base::LogSink previous_sink_;
  emu::RomDbSettings settings_;
  RomMenuHooks hooks_;
  int browses_ = 0;
  int browse_result_ = 0;
  std::vector<std::string> messages_;
};

TEST_F(RomMenu, ListsTheRecordsWithTheSelectedOnesDetailsAndThumbnail) {
  with_table_database();
  begin();
  ASSERT_EQ(rom_phase_frame(), kChoosing);
  EXPECT_EQ(rom_menu_title(), kMenuTitle);

  EXPECT_EQ(text_of(10, 20), "2 ROMs available");
  // The selected record on the arc's middle, yellow over a grey copy; the next one grey below it.
  ASSERT_TRUE(text_at(130, 140));
  EXPECT_EQ(text_at(130, 140)->text, "Four chips");
  EXPECT_EQ(text_at(130, 140)->rgba, 0xFFFF00FFu);
  EXPECT_EQ(text_at(129, 141)->rgba, 0x7F7F7FFFu);
  ASSERT_TRUE(text_at(128, 160)) << "20 + sqrt(12100 - 400), whole part";
  EXPECT_EQ(text_at(128, 160)->text, "Pair enciphered");
  EXPECT_EQ(text_at(128, 160)->rgba, 0x7F7F7FFFu);
  EXPECT_FALSE(text_at(128, 120)) << "nothing above the first record";

  const struct {
    int y;
    const char* label;
    const char* value;
  } details[] = {{355, "ROM Title", "Four"},    {375, "Jurisdiction", "Somewhere"}, {395, "Engineer", "E. Ngineer"},
                 {415, "Approved", "yes"},     {435, "Base", "00000017 05001234"}};
  for (const auto& d : details) {
    EXPECT_EQ(text_of(285, d.y), d.label);
    EXPECT_EQ(text_of(380, d.y), ":");
    EXPECT_EQ(text_of(400, d.y), d.value);
    EXPECT_EQ(text_at(285, d.y)->rgba, 0x00FFFFFFu);
  }
  EXPECT_EQ(text_of(400, 455), base_label(5));
  EXPECT_EQ(text_of(400, 475), "Control 1234");

  // Pixels: the thumbnail's red corner and gradient at (10, 320), the glyphs of the texts in their
  // colours near their baselines, black elsewhere.
  const gl::Frame& f = rom_menu_frame();
  EXPECT_EQ(f.pixel(10, 320), kArgbRed);
  EXPECT_EQ(f.pixel(17, 327), kArgbRed);
  EXPECT_EQ(f.pixel(10 + 100, 320 + 10), 0xFF641480u) << "gradient (x, 2y, 128)";
  EXPECT_EQ(f.pixel(10 + 255, 320 + 127), 0xFFFFFE80u);
  EXPECT_EQ(f.pixel(9, 320), 0u) << "left of the thumbnail: the clear colour";
  EXPECT_GT(count_pixels(10, 20 - 13, 200, 20 + 4, 0xFFFFFFFF), 40) << "white \"2 ROMs available\"";
  EXPECT_GE(widest_gap(10, 20, 0xFFFFFFFF), 4) << "spaces move the text on";
  EXPECT_GT(count_pixels(130, 140 - 13, 250, 140 + 4, 0xFFFFFF00), 30) << "yellow selected line";
  EXPECT_GT(count_pixels(128, 141 - 13, 250, 141 + 5, 0xFF7F7F7F), 5) << "its grey shadow";
  EXPECT_GT(count_pixels(285, 355 - 13, 380, 355 + 4, 0xFF00FFFF), 30) << "cyan label";
  EXPECT_EQ(count_pixels(300, 0, 640, 100, 0xFFFFFFFF), 0) << "nothing drawn in the empty corner";

  EXPECT_NE(emu::rom_db_record(0)->texture, -1) << "the shown thumbnail's texture is made";
  EXPECT_EQ(emu::rom_db_record(1)->texture, -1) << "the other one is not made before it is shown";
}

TEST_F(RomMenu, ArrowsMovePerPressAndPageKeysPerFrameWhileHeld) {
  with_table_database();
  settings_.folders = {fixture("order/a").string()};  // three more records: five in all
  begin();
  ASSERT_EQ(emu::rom_db_count(), 5);
  EXPECT_EQ(press(kKeyDown), kChoosing);
  EXPECT_EQ(rom_menu_selected(), 1);
  rom_menu_key_down(kKeyDown);  // held: moves once, on the frame it was pressed
  rom_phase_frame();
  rom_phase_frame();
  rom_menu_key_up(kKeyDown);
  EXPECT_EQ(rom_menu_selected(), 2);
  press(kKeyUp);
  press(kKeyUp);
  press(kKeyUp);
  EXPECT_EQ(rom_menu_selected(), 0) << "stops at the first record";

  rom_menu_key_down(kKeyPageDown);
  std::vector<int> seen;
  for (int frame = 0; frame < 7; ++frame) {
    rom_phase_frame();
    seen.push_back(rom_menu_selected());
  }
  rom_menu_key_up(kKeyPageDown);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 4, 4, 4})) << "one record per frame, stopping at the last";
  rom_menu_key_down(kKeyPageUp);
  rom_phase_frame();
  rom_phase_frame();
  rom_menu_key_up(kKeyPageUp);
  EXPECT_EQ(rom_menu_selected(), 2);

  // Page Up wins over Page Down; losing the focus forgets held keys.
  rom_menu_key_down(kKeyPageUp);
  rom_menu_key_down(kKeyPageDown);
  rom_phase_frame();
  EXPECT_EQ(rom_menu_selected(), 1);
  rom_menu_activate();
  rom_phase_frame();
  EXPECT_EQ(rom_menu_selected(), 1);

  // Records on the arc around the selection.
  for (int i = 0; i < 3; ++i) press(kKeyDown);
  EXPECT_EQ(rom_menu_selected(), 4);
  EXPECT_TRUE(text_at(95, 140 - 80)) << "four above: x = 20 + sqrt(12100 - 6400), whole part";
  EXPECT_FALSE(text_at(128, 140 + 20)) << "nothing below the last";
}

TEST_F(RomMenu, EnterOrSpaceLoadsTheSelectedRecordAndEndsThePhase) {
  with_table_database();
  std::vector<u8> four = image_of_set("four/game.000");
  std::vector<u8> pair = image_of_set("pair/game.u86");
  for (int key : {kKeyReturn, kKeySpace}) {
    SCOPED_TRACE(key);
    begin();
    press(kKeyDown);
    EXPECT_EQ(press(key), kLoadSelected);
    ASSERT_EQ(emu::get_rom_size(), pair.size());
    EXPECT_EQ(std::memcmp(emu::rom_image_pointer(), pair.data(), pair.size()), 0) << "the enciphered pair, deciphered";
    rom_phase_end();
    EXPECT_EQ(emu::rom_db_count(), 0) << "the list is freed";
  }
  begin();
  EXPECT_EQ(press(kKeySpace), kLoadSelected);
  EXPECT_EQ(std::memcmp(emu::rom_image_pointer(), four.data(), four.size()), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RomMenu, EscapeCloseAndBrowseEndThePhase) {
  with_table_database();
  begin();
  browse_result_ = 0;
  EXPECT_EQ(press(kKeyB), kChoosing) << "a cancelled file dialog keeps the screen";
  EXPECT_EQ(browses_, 1);
  browse_result_ = 1;
  EXPECT_EQ(press(kKeyB), kLoadedFromFiles);
  EXPECT_EQ(browses_, 2);

  begin();
  EXPECT_EQ(press(kKeyEscape), kQuit);
  begin();
  rom_menu_close();
  EXPECT_EQ(rom_phase_frame(), kQuit);
}

TEST_F(RomMenu, WithoutRecordsOnlyBrowseAndQuitAct) {
  begin();
  ASSERT_EQ(rom_phase_frame(), kChoosing);
  EXPECT_EQ(rom_menu_title(), kMenuTitleEmpty);
  EXPECT_EQ(text_of(10, 270), "Press B to browse for game ROM images");
  EXPECT_EQ(text_of(10, 285), "Press Escape to quit");
  // The folders searched: the current one (the fixture's settings list no others).
  EXPECT_EQ(text_of(10, 170), "No ROM databases (gamedb00.bin to gamedb99.bin) were found in:");
  EXPECT_EQ(text_of(20, 185), fs::current_path().string());
  EXPECT_EQ(rom_menu_texts().size(), 4u);
  EXPECT_GT(count_pixels(10, 270 - 13, 300, 270 + 4, 0xFFFFFF00), 50) << "yellow text";
  for (int key : {kKeyReturn, kKeySpace, kKeyDown, kKeyPageDown, kKeyUp}) EXPECT_EQ(press(key), kChoosing);
  EXPECT_EQ(rom_menu_selected(), 0);
  EXPECT_EQ(press(kKeyEscape), kQuit);
}

TEST_F(RomMenu, TheSearchedFoldersAreListedAndLongOnesKeepTheirEnd) {
  const std::string deep = "/" + std::string(100, 'd') + "/roms";
  settings_.folders = {"/srv/roms", "/media/someone/*", deep, "/a", "/b", "/c"};
  begin();
  ASSERT_EQ(rom_phase_frame(), kChoosing);
  EXPECT_EQ(text_of(20, 200), "/srv/roms");
  EXPECT_EQ(text_of(20, 215), "/media/someone/*") << "a pattern is shown as written";
  std::string shown = text_of(20, 230);
  EXPECT_EQ(shown.size(), 76u) << shown;
  EXPECT_TRUE(shown.starts_with("...") && shown.ends_with("/roms")) << shown;
  EXPECT_EQ(text_of(20, 245), "... and 3 more folders") << "five lines at most";
  EXPECT_EQ(text_of(20, 260), "<none>");
  EXPECT_EQ(press(kKeyEscape), kQuit);
}

// The window passes a key's press and release as they come; a tap quicker than a frame falls between
// two frames and must still act once.
TEST_F(RomMenu, AKeyPressedAndReleasedBetweenTwoFramesActsOnce) {
  with_table_database();
  begin();
  rom_phase_frame();
  rom_menu_key_down(kKeyDown);
  rom_menu_key_up(kKeyDown);
  EXPECT_EQ(rom_phase_frame(), kChoosing);
  EXPECT_EQ(rom_menu_selected(), 1) << "the tap moved the selection";
  rom_phase_frame();
  EXPECT_EQ(rom_menu_selected(), 1) << "once";

  rom_menu_key_down(kKeyPageUp);  // a page key tapped moves one record, as held for one frame
  rom_menu_key_up(kKeyPageUp);
  rom_phase_frame();
  rom_phase_frame();
  EXPECT_EQ(rom_menu_selected(), 0);

  rom_menu_key_down(kKeyEscape);
  rom_menu_key_up(kKeyEscape);
  EXPECT_EQ(rom_phase_frame(), kQuit);
}

TEST_F(RomMenu, ARecordThatDoesNotLoadIsReportedAndTheScreenStays) {
  with_table_database();
  begin();
  fs::remove(tmp_ / "gamedb00.bin");  // gone after the listing
  EXPECT_EQ(press(kKeyReturn), kChoosing);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("gamedb00.bin"), std::string::npos) << messages_[0];
  EXPECT_EQ(text_of(10, 20), "2 ROMs available") << "still drawn";
  EXPECT_EQ(press(kKeyEscape), kQuit);
}

TEST_F(RomMenu, BaseLabelsAndTheControlVersion) {
  with_table_database();
  begin();
  press(kKeyDown);  // the pair: base value 6000042
  EXPECT_EQ(text_of(400, 435), "00000018 06000042");
  EXPECT_EQ(text_of(400, 455), "Unknown base 0006") << "index 6 has no label";
  EXPECT_EQ(text_of(400, 475), "Control 0042");
  for (int index : {1, 2, 3, 4, 5, 7, 8}) EXPECT_FALSE(base_label(index).empty()) << index;
  for (int index : {0, 6, 9, -1}) EXPECT_TRUE(base_label(index).empty()) << index;
}

}  // namespace
