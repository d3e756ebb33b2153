// The sample game as the host sees it: its ROM set loads, its file system holds the primary
// resource file, its trampolines lead into its code, and its game functions run on the interpreter
// through the bridge.
#include "../ovx/mem_driver.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/game_functions.h"
#include "emu/memory_map.h"
#include "emu/rom_fs.h"
#include "emu/rom_loader.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "ovx/res/media.h"
#include "ovx/res/objects.h"
#include "ovx/res/res_services.h"
#include "ovx/res/text.h"
#include "ovx/test_seams.h"
#include "platform/gos.h"

namespace {

// Checks the built sample game from the host's side: the loaded image against the linker's output,
// the resource file inside it, and its functions called through the bridge. The fixture reserves
// emulated memory and collects the log, but each test calls load itself before it touches the
// image or the game. The last two tests start no emulator and read build products instead: the
// generated header of system-call rows and the disassembly of the linked programs.
std::string sample_path(const char* name) { return std::string(SAMPLE_DIR) + "/" + name; }

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they rely on the bytes.
std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The game functions the sample game implements; every other row must stay unimplemented.
const std::set<std::string> kImplemented = {
    "video_game_setup", "display_black_box", "remove_black_box", "api_init_increment_rate", "gam_init", "gam_process_player_command",
    "get_key_text", "get_game_mode", "set_game_mode", "gTok", "is_mapped_to_gamekey", "OVX_Demo",
    "gam_key_indicator_and_message_update", "write_panel_meter_mes", "update_crp_evp_credit",
    "Market_recov_to_norm", "write_message_handler_mes", "api_clear_line_image", "Get_Data_From_Game_sys2game",
    "get_progressive_levels", "init_attract_animation", "kill_attract_animation", "kToo", "omm_to_index",
    "gam_display_special_statistics", "get_gss_menu", "help_func", "help_scr_is_allowed", "get_token_credit"};

class SampleGame : public ::testing::Test {
 protected:
  void SetUp() override {
    linked_ = read_file(sample_path("sample_game.bin"));
    // Demands more than 0x100 bytes plus 12 for each game function, so a missing file, read as
    // empty, stops the test here.
    ASSERT_GT(linked_.size(), 0x100u + 12u * emu::kGameFunctionCount) << "the sample game was not built";
    emu::reserve_emulated_memory();
    emu::warn_log_set_path(::testing::TempDir() + "sample_warn_" + std::to_string(::getpid()) + ".txt");
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) {
      // The game's task logs from its own thread while the test may be reading the text.
      std::lock_guard lock(output_mutex_);
      output_ += t;
    });
  }
  void TearDown() override {
    // Tasks are stopped before the sink and the memory they use go away.
    gos::gos_kill_all();
    base::set_log_sink({});
    emu::free_emulated_memory();
  }
  // Returns nothing because ASSERT needs a void function. The bridge is installed after every
  // load, so a test may load one set after another.
  void load(const char* name) {
    std::string error;
    ASSERT_TRUE(emu::load_game_path(sample_path(name), &error)) << name << ": " << error;
    emu::bridge_install();
  }

  // The game's task prints too.
  std::string output() {
    std::lock_guard lock(output_mutex_);
    return output_;
  }

  // The linker's raw output, the reference that loaded images are compared with.
  std::vector<u8> linked_;
  std::mutex output_mutex_;
  std::string output_;
};

TEST_F(SampleGame, NumberedSetAndZipLoadTheLinkedImage) {
  std::vector<u8> images[2];
  const char* sets[] = {"game.000", "game.zip"};
  for (int i = 0; i < 2; ++i) {
    load(sets[i]);
    ASSERT_EQ(emu::get_rom_size(), emu::kMergedImageSize) << sets[i];
    // Copied out, because the next load reuses the emulated ROM and the two images are compared at
    // the end.
    images[i].assign(emu::rom_image_pointer(), emu::rom_image_pointer() + emu::get_rom_size());
    EXPECT_EQ(0, std::memcmp(images[i].data(), linked_.data(), linked_.size())) << sets[i] << " differs from the link";
    // The merged image is larger than the link, and the rest must be zero. ASSERT stops at the
    // first wrong byte instead of reporting each one.
    for (size_t k = linked_.size(); k < images[i].size(); ++k)
      ASSERT_EQ(images[i][k], 0) << sets[i] << ": padding byte " << k;
  }
  EXPECT_TRUE(images[0] == images[1]) << "the numbered set and the ZIP load different images";
}

TEST_F(SampleGame, RomFileSystemHoldsThePackedResourceFile) {
  load("game.zip");
  const u8* file = emu::rom_find_file("zv5.ovx");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file, emu::rom_find_file("ZV5.OVX")) << "names compare without regard to case";
  const std::vector<u8> packed = read_file(sample_path("res/zv5.ovx"));
  ASSERT_GT(packed.size(), 100u);
  // The file's own length is stored 8 bytes into it. It is copied out with memcpy, so the pointer
  // into the image need not be aligned.
  u32 length;
  std::memcpy(&length, file + 8, 4);
  EXPECT_EQ(length, packed.size());
  // Measured against the linked size, not the merged image, so a file reaching into the padding
  // fails.
  EXPECT_LE(file + length, emu::rom_image_pointer() + linked_.size()) << "the file lies inside the image";
  EXPECT_EQ(0, std::memcmp(file, packed.data(), packed.size())) << "the ROM file is the packer's output";
  EXPECT_EQ(emu::rom_find_file("market.ovx"), nullptr);
}

TEST_F(SampleGame, ResourceFileLoadsFromTheRomFileSystem) {
  load("game.zip");
  ovx::res_init();
  ovx::ResServices services = ovx::platform_res_services();
  services.find_media_file = [](const char* name, u64* readable) -> const u8* {
    const u8* p = emu::rom_find_file(name);
    // Reports the bytes from the file to the end of the ROM image, an upper bound for reading and
    // not the file's own length.
    if (p) *readable = u64(emu::rom_image_pointer() + emu::get_rom_size() - p);
    return p;
  };
  // With no primary or market image offered, the resources have to come through the file lookup
  // above.
  services.primary_image = [](u64*) -> const u8* { return nullptr; };
  services.market_image = [](u64*) -> const u8* { return nullptr; };
  // Set before the resources are loaded, so that the load already uses these services.
  ovx::test_seams().res_services = services;
  ASSERT_TRUE(restest::open_memory_video(1, 0));
  ASSERT_EQ(ovx::_loadresourcedata(), 0);
  EXPECT_EQ(ovx::res_fixed_slots(), 1);
  // The second argument selects the kind of object, and the cast has to agree with it: 1 goes with
  // ImageObj here and 3 with FontObj below.
  auto* bg = reinterpret_cast<ovx::ImageObj*>(ovx::_getobjecthandle("BACKGROUND", 1));
  ASSERT_NE(bg, nullptr);
  ASSERT_TRUE(bg->dc1);
  EXPECT_EQ(bg->dc1->width, 640);
  EXPECT_EQ(bg->dc1->height, 480);
  for (const char* sprite : {"COIN", "STAR", "CHERRY"}) EXPECT_NE(ovx::_getobjecthandle(sprite, 1), nullptr) << sprite;
  auto* title = reinterpret_cast<const ovx::FontObj*>(ovx::_getobjecthandle("TITLE", 3));
  ASSERT_NE(title, nullptr);
  EXPECT_GT(ovx::_gettextlength(title, ovx::_getstring("TITLE_TEXT")), 100);
  EXPECT_STREQ(ovx::_getstring("PRESS_START"), "Press START to play");
  i32 x, y;
  EXPECT_EQ(ovx::_getposition("REELS", &x, &y, nullptr), 0);
  EXPECT_EQ(y, 300);
  EXPECT_STREQ(ovx::_getcurrencystring(1), "$");
  i32 area[4];
  ASSERT_EQ(ovx::_getobjectarea(ovx::_getobjecthandle("SCN_MAIN", 4), area), 0);
  EXPECT_EQ(area[2], 640) << "the scene's box covers its background";
  EXPECT_EQ(area[3], 480);
  EXPECT_NE(ovx::_getobjecthandle("SYMBOLS", 8), nullptr);
  // Resources are released while the video they were loaded under is still open.
  ovx::res_shutdown();
  restest::close_memory_video();
}

// Goes through every row of the function table. A target of 0 means the game does not implement
// the row, and the stub check must agree; any other target must be an even address behind the
// trampoline table and inside the linked code.
TEST_F(SampleGame, TrampolinesOfImplementedFunctionsLeadIntoTheImage) {
  load("game.zip");
  std::set<std::string> found;
  for (int row = 0; row < emu::kGameFunctionCount; ++row) {
    const char* name = emu::game_function_row(row)->name;
    u32 target = emu::game_function_target(row);
    SCOPED_TRACE(name);
    EXPECT_EQ(emu::is_game_function_implemented(emu::game_function_row(row)->stub), target != 0)
        << "a trampoline without the instruction pattern";
    if (!target) continue;
    found.insert(name);
    // The lower bound is the end of the table, so a trampoline that leads to another trampoline
    // fails.
    EXPECT_GE(target, emu::ROM_IMAGE_BASE + emu::kTrampolineOffset + emu::kTrampolineSize * emu::kGameFunctionCount);
    EXPECT_LT(target, emu::ROM_IMAGE_BASE + linked_.size());
    EXPECT_EQ(target % 2, 0u) << "SH-4 code is 16-bit aligned";
  }
  // Comparing whole sets catches both a function that went missing and one that is implemented but
  // not listed.
  EXPECT_EQ(found, kImplemented);
}

TEST_F(SampleGame, KeyTextsAndKeyOffersRunOnTheInterpreter) {
  load("game.zip");
  // Taken from the guest heap because the interpreted code can write only to memory that has a
  // guest address.
  char* buffer = static_cast<char*>(guest::heap_calloc(30));
  struct Case {
    u32 key;
    const char* text;
  } cases[] = {{0, "Start"}, {1, "Collect"}, {2, "INFO"}, {15, "Not Used"}, {0xFFFFFFFF, "Not Used"}};
  // Key 15 and 0xFFFFFFFF, which is -1 as a signed number, check that keys without a text get the
  // filler and not a read past the table.
  for (const Case& c : cases) {
    u32 text = emu::gamefn::get_key_text(c.key, guest::to_guest(buffer));
    EXPECT_EQ(text, guest::to_guest(buffer)) << "key " << c.key << ": the text comes back in the caller's buffer";
    EXPECT_STREQ(buffer, c.text) << "key " << c.key;
  }
  EXPECT_NE(emu::gamefn::get_key_text(0, 0), 0u) << "without a buffer the game's own text";
  guest::heap_free(buffer);
  // The bridge returns an unsigned word, so 0xFFFFFFFF is converted before it is compared with -1.
  EXPECT_EQ(i32(emu::gamefn::gTok(0x3f8)), -1) << "no autoplay key, so key 0 is never taken for one";
  struct Mapping {
    u32 machine_key, button, mapped;
  } mappings[] = {{1009, 1, 1}, {1009, 0, 0}, {1008, 1, 0}, {1009, 2, 0}};
  for (const Mapping& m : mappings)
    EXPECT_EQ(emu::gamefn::is_mapped_to_gamekey(m.machine_key, m.button), m.mapped)
        << "machine key " << m.machine_key << ", button " << m.button << ": only the collect button is the collect key";
  emu::gamefn::set_game_mode(2);
  EXPECT_EQ(emu::gamefn::get_game_mode(), 2);
}

TEST_F(SampleGame, StartUpCallsRunAndGamInitCreatesTheGameTask) {
  load("game.zip");
  emu::gamefn::video_game_setup();
  emu::gamefn::api_init_increment_rate();
  emu::gamefn::gam_init();
  // Taken as soon as gam_init returns, without waiting, so the line about the task must have been
  // printed by then.
  std::string out = output();
  EXPECT_NE(out.find("sample game: video set up\n"), std::string::npos) << out;
  std::smatch m;
  // The pattern admits a minus sign, so a refused task is still matched here and then reported by
  // the check on pid with its own message.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("sample game: task (-?\\d+) waits on port")))
      << out;
  int pid = std::stoi(m[1]);
  ASSERT_GE(pid, 0) << "gos_create refused the game's task";
  EXPECT_EQ(gos::gos_getname(pid), "sample_game");
  EXPECT_EQ(out.find("unimplemented game function"), std::string::npos) << out;
}

// The game's header of system-call rows is generated from the row list; the host's table, built
// from the same list, is the judge of the numbers.
TEST(SampleSyscallRows, GeneratedHeaderAgreesWithTheTable) {
  // If the header is missing the text is empty, no row matches, and the count at the end fails.
  std::ifstream f(sample_path("include/syscall_rows.h"));
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::regex row("#define ZV5_ROW_(\\w+) (\\d+)");
  int rows = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it, ++rows) {
    std::string name = (*it)[1];
    int number = std::stoi((*it)[2]);
    int found = emu::syscall_find(name.c_str());
    // A macro name cannot contain a blank, so a name that is not found is tried once more with one
    // added.
    if (found < 0) found = emu::syscall_find((name + " ").c_str());  // a stored name ending in a blank
    EXPECT_EQ(found, number) << name;
  }
  // The loop proves only the rows it finds; the count shows that none is missing.
  EXPECT_EQ(rows, emu::kSyscallCount);
}

}  // namespace

#ifdef SH4_OBJDUMP_PATH
// Declared ahead because its definition follows the test that uses it.
void check_conditional_branches(const std::string& elf);

// gcc 12's SH back end can drop the test that feeds a conditional branch (a value loaded from
// memory compared with zero), leaving the branch on whatever T a callee left behind. In the linked
// game every bt/bf must have its T bit set after the last call on the way to it. Both sample games,
// the older interface's and the newer's.
TEST(SampleCode, EveryConditionalBranchTestsAfterTheLastCall) {
  for (const std::string& elf : {sample_path("sample_game.elf"), std::string(NEWER_DIR) + "/newer_game.elf"}) {
    SCOPED_TRACE(elf);
    check_conditional_branches(elf);
  }
}

// Walks the disassembly from top to bottom and remembers whether T has been set since the last
// call or function start. For jsr, nop, bt the branch is reported; for jsr, nop, tst, bt it
// passes. The walk follows the order of the listing and does not trace jumps.
void check_conditional_branches(const std::string& elf) {
  std::string command = std::string(SH4_OBJDUMP_PATH) + " -d --no-show-raw-insn " + elf;
  FILE* p = popen(command.c_str(), "r");
  // popen starts a shell, so it succeeds even if the disassembler cannot run; that case shows in
  // the exit status and branch count checked at the end.
  ASSERT_NE(p, nullptr);
  // Matches the address, a colon and then the mnemonic, which is the second group. Lines of any
  // other shape are skipped.
  static const std::regex insn(R"(^\s*([0-9a-f]+):\s+(\S+))");
  // Anchored at both ends, so the whole mnemonic must match: tst counts, but an instruction that
  // merely begins like one of these does not.
  static const std::regex sets_t(
      R"(^(tst|tst\.b|cmp/\w+|dt|sett|clrt|shll|shlr|shal|shar|rotl|rotr|rotcl|rotcr|addc|addv|subc|subv|negc|div0s|div0u|div1|tas\.b|fcmp/\w+)$)");
  static const std::regex calls(R"(^(jsr|bsr|bsrf)$)");
  static const std::regex branches(R"(^(bt|bf|bt\.s|bf\.s)$)");
  bool t_known = false, in_delay_slot = false, in_data = false;
  int branches_seen = 0;
  // The ROM file system and the resource file inside it are data, not code.
  static const std::regex data_symbol(R"(<(romfs_area|romfs_directory|zv5_ovx|pid_ovx)>:)");
  std::string function, bad;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string text(line);
    if (text.find(">:") != std::string::npos) {
      function = text;
      // On entry T holds whatever the caller left, so a function must set it before its first
      // conditional branch.
      t_known = false;
      // Stays in force until the next label, so words inside a data block that happen to decode as
      // branches are not counted.
      in_data = std::regex_search(text, data_symbol);
      continue;
    }
    std::smatch m;
    if (in_data || !std::regex_search(text, m, insn)) continue;
    std::string op = m[2];
    if (in_delay_slot) {  // runs before the callee, which may change T
      // The slot covers exactly one instruction. A test placed in it does not count, so t_known
      // stays false.
      in_delay_slot = false;
      continue;
    }
    if (std::regex_match(op, calls)) {
      t_known = false;
      in_delay_slot = true;
    } else if (std::regex_match(op, sets_t)) {
      t_known = true;
    } else if (std::regex_match(op, branches)) {
      ++branches_seen;
      // A branch leaves T as it was, so several branches may share one test. Offenders are
      // collected with their function's label, and one run lists them all.
      if (!t_known) bad += function + "  " + text;
    }
  }
  EXPECT_EQ(pclose(p), 0);
  // An empty listing would have no bad branches either, so a minimum number must have been seen.
  EXPECT_GT(branches_seen, 10) << "the disassembly was not read";
  EXPECT_EQ(bad, "") << "branches on a T bit that no test set since the last call";
}
#endif
