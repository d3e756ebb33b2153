// The operator test screens as the operator meets them: keys in, the audit grid and the devices'
// recorded outputs out; and the LZW archive of the data export, read back by gzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <filesystem>
#include <random>
#include <sstream>

#include "control/lamps.h"
#include "control/money_private.h"
#include "control/test_seams.h"
#include "platform/device_handlers.h"
#include "platform/mtouch.h"
#include "platform/printer_sim.h"
#include "platform/pcw_drv.h"
#include "platform/spi_link.h"
#include "control/screens_port.h"
#include "screens/lzw_writer.h"
#include "screens/tst_screens.h"
#include "screens_fixture.h"
#include "../small_disk.h"

namespace {

using control::GameFn;
using screens::pad;
using screenstest::ScreensTest;
namespace fs = std::filesystem;

// Order matters here, since colours_at gives the foreground first and the background second. A
// plain item's background is 0xFF000000, the same value as the highlight's foreground, so a
// swapped pair would not match either kind of item.
constexpr u32 kHighlightFg = 0xFF000000, kHighlightBg = 0xFFFFFF77;
constexpr int N = screenstest::kNext, S = screenstest::kSelect, X = screenstest::kExit, P = screenstest::kPrevious;
// Lamp states as gos_control takes them and ind_lamp_state returns them. The lamp test's select
// key does not step through them in number order: from slow (3) it goes to fast (2), then on (0),
// then off (1).
constexpr int kOn = 0, kOff = 1, kFast = 2, kSlow = 3;
constexpr int kAnimation = 2, kKeys = 3, kTower = 4;

// The stand-in game with lamps for its keys (the key's index is its lamp) and texts for six of
// its sixteen buttons.
class LampGame : public screenstest::MenuGame {
 public:
  // The token lookup has to be claimed here as well as answered in call, so that code asking has
  // first gets a yes. Every other function keeps the base game's answer.
  bool has(GameFn fn) override { return fn == GameFn::oTok || MenuGame::has(fn); }
  // Turns a key's token into its index in kTokens, which the screens then use as the lamp number.
  // With token 2004 at index 1, pressing that key lights lamp 1.
  u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
    if (fn == GameFn::oTok) {
      for (u32 i = 0; i < 4; ++i) {
        if (u32(kTokens[i]) == a0) return i;
      }
      // An unknown token gives 0xFFFFFFFF rather than 0, because 0 is a real lamp index and would
      // light the first key's lamp.
      return u32(-1);
    }
    return MenuGame::call(fn, a0, a1, a2, a3, a4);
  }
  // Keys 0 to 5 get "Button 0" to "Button 5", and higher keys fall through to the base game's
  // text. The button test reads these on rows 4 to 9, so the row is the key index plus 4.
  std::string key_text(u32 key) override {
    if (key < 6) return "Button " + std::to_string(key);
    return MenuGame::key_text(key);
  }
};

// Fixture for the screens that need key lamps. It puts LampGame in place of the game and adds
// short helpers to set a lamp through the device and read it back through the indicator code.
class TestScreens : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    // Done after the base SetUp so that this game replaces whatever the base put there. The seam
    // holds the address of a member, so it is valid only as long as this fixture object lives.
    control::test_seams().game = &lamp_game_;
  }
  // The device call takes the state before the group and lamp, while the reader below takes group
  // and lamp. Keep the two orders apart when adding steps.
  static void set_lamp(int state, int group, int lamp) { gos::gos_control(gos::DEV_LAMPS, state, group, lamp); }
  static int lamp(int group, int k) { return control::ind_lamp_state(group, k); }
  LampGame lamp_game_;
};

// Walks one running lamp test through its whole item list. After each move it checks both sides of
// the result: the lamp state the devices hold and the highlighted item on the grid.
TEST_F(TestScreens, LampTestStartsWithEveryLampFlashingSlowlyAndDrivesTheChosenLamp) {
  set_lamp(kOff, 6, 0);
  run(screens::omm_lamp_test_main);
  EXPECT_EQ(text_at(2, 25, 30), "TEST MODE - STANDARD LAMP TEST") << grid();
  EXPECT_EQ(colours_at(12, 40), std::make_pair(kHighlightFg, kHighlightBg)) << "All";
  EXPECT_EQ(colours_at(14, 41), std::make_pair(kHighlightFg, kHighlightBg)) << "FLASH SLOW";
  EXPECT_EQ(text_at(10, 63, 2), "15");
  // An assertion rather than an expectation, as the steps below make no sense if the test did not
  // start with All chosen and FLASH SLOW active.
  for (int k = 0; k < 16; ++k) ASSERT_EQ(lamp(kAnimation, k), kSlow) << k;
  EXPECT_EQ(lamp(kKeys, 15), kSlow);
  EXPECT_EQ(lamp(kTower, 3), kSlow);

  // The steps build on each other, each starting from the item and function the last one left. The
  // list is All, 4 tower lamps, 16 animation lamps and 16 key lamps. From All, one next gives item
  // 1, four more give item 5 (animation lamp 1) and ten more item 15 (animation lamp 11), so
  // fifteen previous lead back to All.
  struct Step {
    const char* what;
    std::vector<int> keys;
    int group, lamp, state;  // the lamp that now shows the function
    // Columns follow the width of the printed numbers: lamps 1 to 9 take two columns each from 30,
    // and 10 onwards take three from 48. So lamp 11 is at 51, lamp 15 at 63 and lamp 16 at 66.
    int row, column;         // its item, highlighted
  } steps[] = {
      {"next from All wraps to the first tower lamp", {N}, kTower, 0, kSlow, 6, 30},
      {"select chooses FLASH FAST: control 2", {S}, kTower, 0, kFast, 6, 30},
      {"select again wraps to ON", {S}, kTower, 0, kOn, 6, 30},
      {"fifth item: animation lamp 1", {N, N, N, N}, kAnimation, 0, kOn, 8, 30},
      {"lamp 11 of a row sits at column 51", {N, N, N, N, N, N, N, N, N, N}, kAnimation, 10, kOn, 8, 51},
      {"previous back to the first item then wraps to All", {P, P, P, P, P, P, P, P, P, P, P, P, P, P, P}, kKeys, 7, kOn, 12, 40},
      {"previous from All: player-key lamp 16", {P}, kKeys, 15, kOn, 10, 66},
      {"OFF", {S}, kKeys, 15, kOff, 10, 66},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (int k : s.keys) key(k);
    EXPECT_EQ(lamp(s.group, s.lamp), s.state);
    EXPECT_EQ(colours_at(s.row, s.column), std::make_pair(kHighlightFg, kHighlightBg)) << grid();
    // Animation lamp 4 is the sample for the lamps not chosen. It is skipped while the chosen item
    // is itself an animation lamp. In the other steps it is on only when All (row 12) is chosen
    // with ON, and off otherwise.
    if (s.group != kAnimation) {
      EXPECT_EQ(lamp(kAnimation, 3), s.state == kOn && s.row == 12 ? kOn : kOff) << "the others are off";
    }
  }
  // The flag tells other code that the test owns the lamps. It has to be up for the whole test and
  // down again once the audit key has ended it.
  EXPECT_EQ(control::omm_lamp_test_flag(), 1);
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  EXPECT_EQ(control::omm_lamp_test_flag(), 0);
}

// Both lamp-driving screens are left in both possible ways, because each way out has to restore
// the player key lamps that the operator had before the test.
TEST_F(TestScreens, LeavingALampOrButtonTestPutsThePlayerKeyLampsBack) {
  struct Case {
    const char* name;
    std::function<i32()> screen;
    // True leaves with the exit key and expects kExit; false turns the audit key off and expects
    // kAuditOff.
    bool by_exit;
  } cases[] = {
      {"lamp test, audit key", screens::omm_lamp_test_main, false},
      {"lamp test, exit", screens::omm_lamp_test_main, true},
      {"button test, audit key", screens::omm_button_test_main, false},
      {"button test, exit", screens::omm_button_test_main, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_lamp(kOff, 6, 0);
    // Two different states, on and fast flashing, so that a restore which merely switched lamps on
    // or off would be noticed. Key lamp 0 stays off as the third state to bring back.
    set_lamp(kOn, kKeys, 3);
    set_lamp(kFast, kKeys, 9);
    set_lamp(kOn, kAnimation, 2);  // 9-15 are the note lamps, which follow the acceptor
    run(c.screen);
    key(N);
    // Guards the checks further down: if the screen had never touched the lamp, finding it on
    // after leaving would prove nothing about the restore.
    EXPECT_NE(lamp(kKeys, 3), kOn) << "the test drives the lamps";
    if (c.by_exit) {
      send(control::PLAYER_KEY_MTYPE, X, 1);
      // The screen runs on its own thread, and result_ holds its return value once that thread has
      // finished, so the join has to come before the comparison.
      screen_.join();
      EXPECT_EQ(result_, screens::kExit);
    } else {
      EXPECT_EQ(audit_off(), screens::kAuditOff);
    }
    EXPECT_EQ(lamp(kKeys, 3), kOn);
    EXPECT_EQ(lamp(kKeys, 9), kFast);
    EXPECT_EQ(lamp(kKeys, 0), kOff);
    EXPECT_EQ(lamp(kAnimation, 2), kOn);
    EXPECT_EQ(control::omm_button_test_flag(), 0);
    EXPECT_EQ(control::omm_lamp_test_flag(), 0);
  }
}

// Each press moves both the highlight and the flashing lamp to the key pressed. The lamp number
// comes from LampGame's token lookup, and the highlighted row is that number plus 4.
TEST_F(TestScreens, ButtonTestListsSixteenButtonsAndFlashesThePressedOnesLamp) {
  set_lamp(kOff, 6, 0);
  run(screens::omm_button_test_main);
  EXPECT_EQ(text_at(1, 29, 23), "TEST MODE - BUTTON TEST") << grid();
  EXPECT_EQ(text_at(4, 30, 8), "Button 0");
  EXPECT_EQ(text_at(9, 30, 8), "Button 5");
  EXPECT_EQ(colours_at(4, 30), std::make_pair(kHighlightFg, kHighlightBg));
  EXPECT_EQ(lamp(kKeys, 2), kFast) << "the exit key's lamp shows the way out";
  EXPECT_EQ(control::omm_button_test_flag(), 1);
  key(S);  // key 1: token 2004
  EXPECT_EQ(colours_at(5, 30), std::make_pair(kHighlightFg, kHighlightBg)) << grid();
  // The highlight must leave the old row, not just appear on the new one; the black background
  // shows that Button 0 is drawn plainly again.
  EXPECT_EQ(colours_at(4, 30).second, 0xFF000000u);
  EXPECT_EQ(lamp(kKeys, 1), kFast);
  // Lamp 2 was flashing since the screen opened to point at the exit key. The first press takes
  // the flash away from it, so one lamp at a time is flashing.
  EXPECT_EQ(lamp(kKeys, 2), kOff);
  key(P);  // key 3
  EXPECT_EQ(colours_at(7, 30), std::make_pair(kHighlightFg, kHighlightBg));
  EXPECT_EQ(lamp(kKeys, 3), kFast);
  // The exit key leaves the screen instead of being shown as one more pressed button, although it
  // has a token and a lamp like the others.
  send(control::PLAYER_KEY_MTYPE, X, 1);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
}

// Both screens must still handle the exit key when there is nothing to test; otherwise the join
// would never return.
TEST_F(TestScreens, TopBoxTestsWithoutAPanelSayThereIsNoDataAndStillLeave) {
  for (auto screen : {screens::omm_top_box_lights_test_main, screens::omm_top_box_scenes_test_main}) {
    run(screen);
    EXPECT_EQ(text_at(6, 5, 16), "Test unavailable") << grid();
    key(X);
    screen_.join();
    EXPECT_EQ(result_, screens::kExit);
  }
}

// ---- Monitor patterns: the screen's key handling ---------------------------------------------------

TEST_F(TestScreens, AMonitorPatternEndsOnAnyKeyAndTheAuditKeyStillReachesTheMenu) {
  // The pattern screen polls the port: wait for the pattern to be taken away instead of a wait.
  auto start = [&](int pattern) {
    // Reset before each start, so that the 0 checked after the join comes from this run and not
    // from the one before.
    result_ = -1;
    // The pattern is captured by value because the thread goes on running after this lambda and
    // its parameter are gone.
    screen_ = std::thread([this, pattern] { result_ = screens::monitor_test_main(pattern); });
  };
  start(3);
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, 7, 0);  // a release: not the end
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, 7, 1);
  screen_.join();
  EXPECT_EQ(result_, 0);
  // An empty queue shows that the release was read and passed over. Had the release ended the
  // pattern, the press sent after it would still be waiting here.
  EXPECT_EQ(control::msg_count(control::msg_get_mmc_port()), 0);

  start(12);
  // Operator key 1 with 0 as its second value is the audit key turned off. Unlike a player key, it
  // ends the pattern without being used up.
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
  screen_.join();
  EXPECT_EQ(result_, 0);
  control::msg_record m{};
  ASSERT_EQ(control::msg_count(control::msg_get_mmc_port()), 1) << "the audit key turned off is left for the menu";
  control::msg_recv(control::msg_get_mmc_port(), &m);
  EXPECT_EQ(m.mtype, control::OPERATOR_KEY_MTYPE);
  EXPECT_EQ(m.var2, 0);
}

// ---- The LZW archive -----------------------------------------------------------------------------------

struct Sink {
  // What the writer has sent so far, over all its entries, so later checks can address bytes by
  // their offset in the stream.
  std::string bytes;
  // The limit is tested against each whole block. With a limit of 40 and 32 bytes held, a block of
  // 9 is refused while one of 8 would still fit. Negative means no limit.
  int fail_after = -1;  // bytes accepted before every write fails
  int flushes = 0;
};

// Takes a block whole or not at all: it returns the full length, or 0 for a refusal with nothing
// stored. The writer is expected to treat the 0 as a failed write.
int sink_write(const u8* bytes, int length, void* context) {
  auto* s = static_cast<Sink*>(context);
  if (s->fail_after >= 0 && int(s->bytes.size()) + length > s->fail_after) return 0;
  s->bytes.append(reinterpret_cast<const char*>(bytes), size_t(length));
  return length;
}
void sink_flush(void* context) { ++static_cast<Sink*>(context)->flushes; }

struct Source {
  // Not owned: the string must outlive the source, and its size is read afresh on every call.
  const std::string* data;
  size_t at = 0;
  int chunk = 1000;  // the reader gives at most this much at a time
};
// Serves the data in pieces and returns 0 once it is used up, which is how the writer learns of
// the end.
int source_read(u8* buffer, int length, void* context) {
  auto* s = static_cast<Source*>(context);
  // The smallest of what was asked for, the chunk limit and what is left. With a chunk of 3 the
  // 25-byte string comes as eight reads of 3 and one of 1, then 0, provided the writer asks for at
  // least 3 each time. Short reads must not be taken for the end of the input.
  const size_t n = std::min({size_t(length), size_t(s->chunk), s->data->size() - s->at});
  std::memcpy(buffer, s->data->data() + s->at, n);
  s->at += n;
  return int(n);
}

// Fixture for the archive tests. The streams are unpacked by a separate Python script, so that the
// writer is measured against another reader and not against its own idea of the format.
class Archive : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    dir_ = folder_ / "archive";
    fs::create_directories(dir_);
  }
  // Unpacks `stream` with the outside reader; its listing, or "" when it failed.
  std::string unpack(const std::string& stream) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command below reads it.
    std::ofstream(dir_ / "stream.bin", std::ios::binary) << stream;
    const std::string command = "python3 " TESTS_DIR "/lzw_archive.py " + (dir_ / "stream.bin").string() + " " +
                                (dir_ / "out").string() + " > " + (dir_ / "list.txt").string();
    // A non-zero exit records a failure but does not stop the test, so callers assert that the
    // listing is not empty before they look at the unpacked files.
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the outside reader refused the stream";
      return "";
    }
    std::ifstream in(dir_ / "list.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A file that is not there reads as an empty string, the same as an empty entry, so compare the
  // result with known contents to prove that the entry exists.
  std::string unpacked(const std::string& name) {
    std::ifstream in(dir_ / "out" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(Archive, EveryEntryUnpacksWithGzipAndItsTrailerCountsAndSumsItsData) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string random(100000, '\0'), text, zeros(0x80000, '\0'), mixed;
  for (char& c : random) c = char(rng());
  for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i % 97) + " of the machine's options\n\t";
  // Compressible, then not, then compressible again: the table fills and the ratio falls, so the
  // coding starts afresh with a clear code.
  mixed = text.substr(0, 60000) + random.substr(0, 40000) + text;
  struct Case {
    const char* name;
    const std::string* data;
    // Different read sizes per entry, from 3 to 4096 bytes, show that the coding does not depend
    // on how the input is cut up.
    int chunk;
  } cases[] = {{"one", new std::string("a"), 1000},
               {"short.txt", new std::string("TOBEORNOTTOBEORTOBEORNOT#"), 3},
               {"text.txt", &text, 1000},
               {"random.bin", &random, 77},
               {"sramzv.bin", &zeros, 256},
               {"mixed.bin", &mixed, 4096}};
  // One writer makes all six entries, so anything left in its table from one entry would spoil the
  // next one.
  screens::lzw_writer* w = screens::lzw_writer_create(0, 0);
  ASSERT_NE(w, nullptr);
  Sink sink;
  std::string want_listing;
  for (const Case& c : cases) {
    // A fresh source for every entry, starting at offset 0, while the sink is shared so that all
    // entries land in one stream.
    Source src{c.data, 0, c.chunk};
    ASSERT_EQ(screens::lzw_writer_add(w, c.name, &src, source_read, &sink, sink_write, sink_flush), 1) << c.name;
  }
  // One flush for each completed entry, however many blocks were written for it.
  EXPECT_EQ(sink.flushes, int(std::size(cases)));
  const std::string listing = unpack(sink.bytes);
  ASSERT_FALSE(listing.empty()) << "the outside reader refused the stream";
  for (const Case& c : cases) {
    EXPECT_EQ(unpacked(c.name), *c.data) << c.name;
    // The space after the name keeps a name from matching as the beginning of a longer one.
    EXPECT_NE(listing.find(std::string(c.name) + " "), std::string::npos) << listing;
  }
  std::istringstream lines(listing);
  std::string name;
  size_t coded = 0, inputs = 0;
  // Each listing line is read as a name, the coded size and the input size, split at white space.
  while (lines >> name >> coded >> inputs) {
    // The zeros are 524288 bytes, so the coded size must stay under 10485.
    if (name == "sramzv.bin") { EXPECT_LT(coded, inputs / 50) << "a run of zeros packs tightly"; }
    // Random bytes cannot be compressed, and codes wider than a byte make them grow. For 100000
    // bytes the limit is 150000.
    if (name == "random.bin") { EXPECT_LT(coded, inputs * 3 / 2) << "random data grows by little"; }
  }
  EXPECT_EQ(screens::lzw_writer_free(w), 1);
  // The first two cases own strings made with new; the others point at locals and must not be
  // deleted.
  delete cases[0].data;
  delete cases[1].data;
}

// Covers the writer's refusals and what each one leaves in the sink, since a caller that goes on
// after an error continues the same stream.
TEST_F(Archive, NamesEmptyInputsFailedWritesAndStaleWriters) {
  screens::lzw_writer* w = screens::lzw_writer_create(0x11223344, 7);
  const std::string empty, data = "some data";
  Sink sink;
  Source none{&empty};
  // The name is checked before anything is written, so the sink stays empty and the stream can
  // still be used.
  EXPECT_EQ(screens::lzw_writer_add(w, "", &none, source_read, &sink, sink_write, sink_flush), screens::kLzwEmptyName);
  EXPECT_EQ(sink.bytes.size(), 0u);
  // That the input is empty shows up only after the header has gone out, so 32 bytes stay in the
  // stream with no flush after them. The later unpack must cope with that lone header.
  EXPECT_EQ(screens::lzw_writer_add(w, "empty", &none, source_read, &sink, sink_write, sink_flush), screens::kLzwEmptyInput);
  ASSERT_EQ(sink.bytes.size(), 32u) << "the header alone";
  EXPECT_EQ(sink.flushes, 0);
  Source some{&data};
  ASSERT_EQ(screens::lzw_writer_add(w, "a_name_of_twenty_chr", &some, source_read, &sink, sink_write, sink_flush), 1);
  // The new header begins at 32, after the lone one, and its name field is the 16 bytes at offset
  // 16. A 20-character name is cut to 15 so that the closing zero byte always fits.
  EXPECT_EQ(sink.bytes.substr(32 + 16, 16), std::string("a_name_of_twent") + '\0');
  u32 user1 = 0;
  // The first value given to lzw_writer_create sits at offset 8 of each header. Copying the bytes
  // avoids reading an integer through a pointer that may not be aligned.
  std::memcpy(&user1, sink.bytes.data() + 32 + 8, 4);
  EXPECT_EQ(user1, 0x11223344u);
  const std::string listing = unpack(sink.bytes);
  // The lone header is listed as an entry with no coded and no input bytes, and the entry after it
  // still unpacks.
  EXPECT_NE(listing.find("empty 0 0"), std::string::npos) << listing;
  EXPECT_EQ(unpacked("a_name_of_twent"), data);

  // A write that fails ends the entry: nothing more is written, not even the trailer.
  Sink failing;
  // Room for the 32-byte header and 8 bytes more, so the header gets through and the next block is
  // the one refused.
  failing.fail_after = 40;
  Source again{&data};
  EXPECT_EQ(screens::lzw_writer_add(w, "x", &again, source_read, &failing, sink_write, sink_flush), screens::kLzwWriteFailed);
  EXPECT_EQ(failing.bytes.size(), 32u);

  EXPECT_EQ(screens::lzw_writer_free(w), 1);
  // The writer must recognise a handle it has already freed and answer -1 instead of freeing it
  // again.
  EXPECT_EQ(screens::lzw_writer_free(w), -1) << "freed twice";
  // The address of a plain int stands for a pointer that never came from lzw_writer_create; it has
  // to be refused in the same way as a stale one.
  int not_a_writer = 0;
  EXPECT_EQ(screens::lzw_writer_free(reinterpret_cast<screens::lzw_writer*>(&not_a_writer)), -1);
  EXPECT_EQ(screens::lzw_writer_add(nullptr, "x", &again, source_read, &sink, sink_write, sink_flush), -1);
}

// ---- Data export ------------------------------------------------------------------------------------------

TEST_F(Archive, DataExportSendsTheIdentificationTheEepromAndTheStaticRamOverTheLink) {
  platform::spi_link_set_folder((folder_ / "collector").string());
  // Something to recognise in both memories.
  u8* eeprom = platform::env_get_eeprom_image();
  ASSERT_NE(eeprom, nullptr);
  // Multiplying by 7 gives a different value for each of the 220 bytes, as 7 and 256 share no
  // factor. A block shifted or repeated in the export would therefore show.
  for (int i = 0; i < 220; ++i) eeprom[i] = u8(i * 7 + 1);
  eeprom[300] = 0x5A;  // past the options block: not exported
  // Word 0x1FFFF is the last of the static RAM's 0x20000 words, so the export has to reach the
  // very end to carry it.
  platform::env_write_sram_word(0x1FFFF, 0xCAFEF00D);
  platform::env_write_sram_word(12345, 0x01020304);

  run(screens::dataxport_main);
  EXPECT_EQ(text_at(3, 28, 23), "TEST MODE - DATA EXPORT") << grid();
  EXPECT_EQ(text_at(6, 14, 27), "                       IDLE");
  send(control::PLAYER_KEY_MTYPE, N, 1);
  const std::string file = platform::spi_link_last_file();
  ASSERT_FALSE(file.empty());
  // Counts finished entries by looking for the four-byte mark of a trailer. The file is read anew
  // on each call because the export is still adding to it.
  auto trailers = [&] {
    std::ifstream in(file, std::ios::binary);
    const std::string s(std::istreambuf_iterator<char>(in), {});
    size_t n = 0;
    for (size_t at = s.find("\xA5\x5A\x6B\xB6"); at != std::string::npos; at = s.find("\xA5\x5A\x6B\xB6", at + 1)) ++n;
    return n;
  };
  // The three entries are the identification text, the EEPROM and the static RAM. The last trailer
  // also means that the static RAM has been read, so the copy made next can be compared with it.
  ASSERT_TRUE(wait_until([&] { return trailers() == 3; }, std::chrono::seconds(60))) << "three entries";
  // The static RAM as the export read it: the messages that follow are logged in it.
  std::string want_sram(0x80000, '\0');
  // 0x20000 words of 4 bytes make the 0x80000 bytes of the entry. This has to be done before the
  // next message is sent, since messages change the static RAM.
  for (i32 i = 0; i < 0x20000; ++i) {
    const u32 word = platform::env_read_sram_word(i);
    std::memcpy(want_sram.data() + size_t(i) * 4, &word, 4);
  }
  send(control::PLAYER_KEY_MTYPE, N, 0);  // the screen redraws its status after any message
  EXPECT_EQ(text_at(6, 14, 27), "                       IDLE");
  key(X);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);

  std::ifstream in(file, std::ios::binary);
  const std::string listing = unpack(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_FALSE(listing.empty());
  // The identification is the first entry in the stream; the trailing space shows that the name
  // ends there.
  EXPECT_EQ(listing.substr(0, 13), "mach_opt.txt ") << listing;
  const std::string text = unpacked("mach_opt.txt");
  EXPECT_EQ(text.substr(0, 19), "Monolithic System\n\t");
  // Every row of the machine identification with its screen's label and value, the drivers last.
  for (const char* line : {"\tMachine Number (GMID):\t", "\tSDB:\t0102\n", "\tMDB1:\t5aa5\n", "\tManufacturer Identification:\t01\n",
                           "\tBoard/FPGA Id:\tZV5/0.0\n", "\tNo. of Memory Boards:\tN/A\n", "\tMPWV:\t",
                           "\tBANK NOTE ACCEPTOR\tNone\n", "\tCOIN ENTRY\t", "\tHOPPER\t"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Checks the order as well as the presence: the machine's own rows come before the rows of its
  // drivers.
  EXPECT_LT(text.find("\tMPWV:\t"), text.find("\tBANK NOTE ACCEPTOR\t")) << text;
  // The entry is 1024 bytes long, but only the first 220 carry EEPROM data and the rest are zero.
  // The 0x5A placed at 300 must therefore read back as zero.
  std::string want_eeprom(1024, '\0');
  std::memcpy(want_eeprom.data(), eeprom, 220);
  EXPECT_EQ(unpacked("eeprom.bin"), want_eeprom);
  const std::string sram = unpacked("sramzv.bin");
  ASSERT_EQ(sram.size(), want_sram.size());
  // Finds the first byte that differs, so a failure names one offset instead of printing half a
  // megabyte. The equal sizes asserted above keep both indexes in range.
  size_t first = 0;
  while (first < sram.size() && sram[first] == want_sram[first]) ++first;
  EXPECT_EQ(first, sram.size()) << "the static RAM differs from byte " << first;
}

TEST_F(Archive, DataExportLeftDuringTheStaticRamEndsItsEntryWithATrailer) {
  platform::spi_link_set_folder((folder_ / "collector").string());
  run(screens::dataxport_main);
  // The audit key turned off straight after the start: wherever the export stands then, the entry
  // it is writing ends with its trailer and nothing follows.
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, N, 1);
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  std::ifstream in(platform::spi_link_last_file(), std::ios::binary);
  const std::string listing = unpack(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_FALSE(listing.empty()) << "every entry that began has its trailer";
  // How many entries got out depends on timing, so only the first one is checked by name; the
  // unpack above already proves that whatever was written is complete.
  EXPECT_EQ(listing.substr(0, 13), "mach_opt.txt ") << listing;
}

// A collecting device that refuses what it is sent: the export ends and the screen says it failed,
// whether it takes nothing or only refuses the short blocks that end each entry.
namespace collector {
constexpr int kSend = 1, kEnable = 2, kBusy = 3;
// Atomic because the test sets it while the device function may be called from another thread. At
// 0 no length is refused; INTPTR_MAX refuses every block.
std::atomic<intptr_t> g_refused_below{0};  // sends shorter than this are refused
// A send shorter than the limit gets -1 and other sends get 1. The device never reports itself
// busy, so the export is not held up waiting and meets the refusal itself.
int control(gos::gos_device*, intptr_t code, intptr_t, intptr_t length) {
  if (code == kSend) return length < g_refused_below ? -1 : 1;
  return code == kBusy ? 0 : 1;
}
}  // namespace collector

const std::string kExportFailed = "DATA EXPORT FAILED - the collector took no data";

TEST_F(Archive, DataExportTheCollectorRefusesEndsWithTheFailureShown) {
  struct Case {
    const char* name;
    // With 64, blocks of 64 bytes and more are taken and the failure comes with a shorter one.
    // This catches an export that checks its full blocks but not the last one of an entry.
    intptr_t refused_below;
  } cases[] = {{"every block refused", INTPTR_MAX}, {"the short block that ends an entry refused", 64}};
  // Starts from the default row and replaces its control function alone, so the other fields keep
  // usable values.
  gos::gos_device row = gos::gos_default_row(gos::DEV_SPI);
  row.control = collector::control;
  gos::gos_install_device(gos::DEV_SPI, &row);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector::g_refused_below = c.refused_below;
    run(screens::dataxport_main);
    send(control::PLAYER_KEY_MTYPE, N, 1);
    // The screen redraws its status after every message: the release, until the export has ended.
    EXPECT_TRUE(wait_until([&] {
      // The message has no effect of its own here; it makes the screen draw its status again,
      // which is when the failure text can appear.
      send(control::PLAYER_KEY_MTYPE, N, 0);
      return text_at(6, 14, kExportFailed.size()) == kExportFailed;
    })) << grid();
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
}

// The collector's disk fills during the export: the screen shows the failure and the cut-short
// archive is not left among the collector's exports. Once the disk has room, the next export is
// whole.
TEST_F(Archive, DataExportOntoADiskThatFillsFailsAndLeavesNoCutShortArchive) {
  const fs::path collector = folder_ / "collector";
  fs::create_directories(collector);
  // Mounting a small disk may not be possible where the tests run, so the test is skipped then
  // instead of failing.
  if (!small_disk::mount(collector)) GTEST_SKIP() << small_disk::kSkipReason;
  // Unmounts on every way out of the test, including a failed assertion, and before the fixture's
  // own clean-up starts.
  struct Unmount {
    fs::path at;
    ~Unmount() { small_disk::unmount(at); }
  } unmount{collector};
  platform::spi_link_set_folder(collector.string());
  // Static RAM that does not pack small: its archive is far more than the room left.
  std::mt19937 rng(7);
  // The upper half of the static RAM, 65536 words or 256 KiB, is filled with random values. That
  // cannot be packed into the 64 KiB left on the disk, so the write is certain to fail.
  for (i32 i = 0x10000; i < 0x20000; ++i) platform::env_write_sram_word(i, u32(rng()));
  small_disk::fill(collector, 64 * 1024);
  // Lists everything in the collector's folder except the file that takes up the space, so what
  // remains are archives.
  auto exports = [&] {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(collector)) {
      if (e.path().filename() != "filler") found.push_back(e.path());
    }
    return found;
  };
  auto trailers = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string s(std::istreambuf_iterator<char>(in), {});
    size_t n = 0;
    for (size_t at = s.find("\xA5\x5A\x6B\xB6"); at != std::string::npos; at = s.find("\xA5\x5A\x6B\xB6", at + 1)) ++n;
    return n;
  };

  run(screens::dataxport_main);
  send(control::PLAYER_KEY_MTYPE, N, 1);
  EXPECT_TRUE(wait_until([&] {
    send(control::PLAYER_KEY_MTYPE, N, 0);
    return text_at(6, 14, kExportFailed.size()) == kExportFailed;
  }, std::chrono::seconds(60))) << grid();
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // Any file left over is a failure of its own, and the number of trailers in it tells how far the
  // export had come.
  for (const fs::path& file : exports()) ADD_FAILURE() << file << " left with " << trailers(file) << " of the 3 entries";

  // Gives the space back so that the second export, with the same static RAM, can show that the
  // failure left nothing behind that blocks the next one.
  small_disk::free(collector);
  run(screens::dataxport_main);
  send(control::PLAYER_KEY_MTYPE, N, 1);
  const std::string file = platform::spi_link_last_file();
  ASSERT_TRUE(wait_until([&] { return trailers(file) == 3; }, std::chrono::seconds(60))) << "three entries in " << file;
  send(control::PLAYER_KEY_MTYPE, N, 0);
  EXPECT_EQ(text_at(6, 14, 27), "                       IDLE");
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // Exactly one file: the second export's archive is there and nothing of the first has turned up
  // since.
  EXPECT_EQ(exports(), std::vector<fs::path>{file});
}

TEST_F(Archive, DataExportWithoutACollectingDeviceSaysSoAndStartsNothing) {
  // A file where the collector's folder should be: nothing can collect there.
  write("collector", "not a folder");
  platform::spi_link_set_folder((folder_ / "collector").string());
  run(screens::dataxport_main);
  EXPECT_EQ(text_at(9, 14, 50), "No collecting device is connected to the SPI link:") << grid();
  // Pressing start must leave the status at IDLE, as there is nowhere to send the data.
  send(control::PLAYER_KEY_MTYPE, N, 1);
  EXPECT_EQ(text_at(6, 14, 27), "                       IDLE");
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // Looks for this folder's path and not for an empty name, so a file name kept from an earlier
  // export does not disturb the check.
  EXPECT_EQ(platform::spi_link_last_file().find((folder_ / "collector").string()), std::string::npos);
}

// ---- Printer, note acceptor and coin entry tests ----------------------------------------------------


TEST_F(TestScreens, PrinterTestWithoutADriverOnlyOffersTheWayBack) {
  // The cast gives the returned row a const reference, whose address can be taken for the call. A
  // temporary row lives until the end of this statement.
  gos::gos_install_device(gos::DEV_PRINTER, &(const gos::gos_device&)gos::gos_default_row(gos::DEV_PRINTER));
  run(screens::omm_printer_test_main);
  EXPECT_EQ(text_at(8, 15, 64), "This test may not be performed unless printer device is selected") << grid();
  key(X);
  screen_.join();
  EXPECT_EQ(result_, screens::kExit);
}

TEST_F(TestScreens, PrinterTestShowsPaperAndConnectionAndPutsThePrinterBackInNormalMode) {
  struct Case {
    const char* name;
    // The printer's answer to control code 16. 0x0C sets bits 2 and 3 together, so the case shows
    // OUT and LOW at once but not which bit causes which.
    int status;
    bool fault;
    const char* connected;
    const char* out;
    // In the fault case both paper fields are expected blank, since a printer that is not
    // connected cannot report its paper.
    const char* low;
  } cases[] = {{"paper fine", 0, false, "CONNECTED", "OK", "OK"},
               {"bits 2 and 3 set", 0x0C, false, "CONNECTED", "OUT", "LOW"},
               {"printer fault", 0, true, "NOT CONNECTED", "       ", "       "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screenstest::devices::install(gos::DEV_PRINTER, {{16, c.status}});
    // Fault 45 is set before the screen starts, as it is drawn from the state found then, and
    // cleared at the end so the next case begins without it.
    control::flt_set_active(45, c.fault);
    run(screens::omm_printer_test_main);
    EXPECT_TRUE(screenstest::devices::recorder().saw(4, 2)) << "test mode";
    // Padded to 13, the length of NOT CONNECTED, so remains of a longer text behind CONNECTED
    // would fail the check.
    EXPECT_EQ(text_at(5, 45, 13), pad(c.connected, 13)) << grid();
    EXPECT_EQ(text_at(6, 45, 7), pad(c.out, 7));
    EXPECT_EQ(text_at(7, 45, 7), pad(c.low, 7));
    EXPECT_EQ(text_at(12, 23, 33), c.fault ? "Connect Printer and set it online" : std::string(33, ' '));
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    EXPECT_TRUE(screenstest::devices::recorder().saw(8, 0));
    // Control code 4 selects the printer's mode: 2 on entry and 1 on leaving. A printer left at 2
    // would stay in test mode after the screen has gone.
    EXPECT_TRUE(screenstest::devices::recorder().saw(4, 1)) << "normal mode again";
    control::flt_set_active(45, false);
  }
}

TEST_F(TestScreens, ThePrintersTestTicketIsWrittenWhereTheUserCanReadIt) {
  platform::printer_register_driver();
  gos::gos_install_device(gos::DEV_PRINTER, &gos::gos_driver_table(gos::DEV_PRINTER)[2]);
  const std::string file = (folder_ / "tickets.txt").string();
  platform::printer_set_file(file);
  control::machine_options* o = control::acc_working_options();
  ASSERT_NE(o, nullptr);
  // The options are shared working data that outlives this test, so the value is kept here and
  // applied again at the end.
  const u8 collect = o->collect_type;
  auto printed = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    u8 collect_type;
    bool prints;
  } cases[] = {{0, false}, {1, true}, {2, true}};  // a hopper machine prints no tickets
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.collect_type));
    o->collect_type = c.collect_type;
    control::acc_apply_machine_options(o);  // the printer takes the collect type
    // Removing the file makes sure that what is read afterwards was printed in this case and not
    // in the one before.
    std::filesystem::remove(file);
    run(screens::omm_printer_test_main);
    EXPECT_EQ(text_at(5, 45, 9), "CONNECTED") << grid();
    key(N);
    // The ticket must begin at offset 0 of the fresh file. When nothing is printed the file is
    // missing, printed gives an empty string and the search finds nothing.
    EXPECT_EQ(printed().find("======== TEST TICKET ========\n"), c.prints ? 0u : std::string::npos) << printed();
    if (c.prints) {
      EXPECT_NE(printed().find("Request: flags 0x80, argument 0"), std::string::npos) << printed();
    }
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
  o->collect_type = collect;
  control::acc_apply_machine_options(o);
  platform::printer_set_file("");
}

TEST_F(TestScreens, NoteAcceptorTestMarksTheNotesItValidates) {
  control::machine_options* o = control::acc_working_options();
  ASSERT_NE(o, nullptr);
  const u8 driver = o->note_driver;
  // Driver 0 means that no acceptor is selected, so the screen shows its notice and offers only
  // the way out.
  o->note_driver = 0;
  run(screens::omm_bill_acceptor_test_main);
  EXPECT_EQ(text_at(10, 25, 36), "Bill Acceptor is currently disabled.") << grid();
  key(X);
  screen_.join();

  o->note_driver = 1;
  for (bool in_cents : {false, true}) {
    SCOPED_TRACE(in_cents ? "values in cents" : "values in dollars");
    // Each setting answers with a number of its own so its return can be traced: 77 read by code
    // 31 goes back by 14, 5 read by 7 goes back by 9, and 9 is read and written by 28. Code 0
    // tells whether values are in cents.
    screenstest::devices::install(gos::DEV_NOTE, {{0, in_cents ? 1 : 0}, {31, 77}, {7, 5}, {28, 9}});
    run(screens::omm_bill_acceptor_test_main);
    EXPECT_EQ(text_at(15, 28, 21), "Insert a Note to test") << grid();
    EXPECT_EQ(control::ind_lamp_state(kAnimation, 8), kOn);
    // The same note arrives as 20 or as 2000 depending on the acceptor's unit, and both must mark
    // the row for 20.
    const i32 scale = in_cents ? 100 : 1;
    send(control::BAC_MTYPE, 0, 20 * scale);
    EXPECT_EQ(text_at(9, 45, 9), "Validated") << grid();
    EXPECT_EQ(colours_at(9, 45), std::make_pair(kHighlightFg, kHighlightBg));
    send(control::BAC_MTYPE, 0, 1 * scale);
    EXPECT_EQ(text_at(5, 45, 9), "         ") << "a note of 1 marks nothing";
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    EXPECT_TRUE(screenstest::devices::recorder().saw(14, 77)) << "the saved settings back";
    EXPECT_TRUE(screenstest::devices::recorder().saw(9, 5));
    EXPECT_TRUE(screenstest::devices::recorder().saw(28, 9));
    EXPECT_TRUE(screenstest::devices::recorder().saw(5, 0));
    // Animation lamp 8 is on while notes can be inserted and has to go out with the test.
    EXPECT_EQ(control::ind_lamp_state(kAnimation, 8), kOff);
  }
  o->note_driver = driver;
}

TEST_F(TestScreens, CoinEntryTestShowsTheAcceptorsMessagesAndSwitchesRejectOnlyWithTheDoorOpen) {
  control::machine_options* o = control::acc_working_options();
  ASSERT_NE(o, nullptr);
  const u8 driver = o->coin_driver;
  o->coin_driver = 1;
  screenstest::devices::install(gos::DEV_COIN, {{1008, 0x80000008}});
  // The coin test polls the port: it is followed by what it draws.
  result_ = -1;
  // Started directly rather than through run, because this screen polls its port and the usual
  // wait for an idle screen does not fit it.
  screen_ = std::thread([this] { result_ = screens::omm_coin_entry_test_main(); });
  ASSERT_TRUE(wait_until([] { return text_at(2, 23, 34) == "TEST MODE - COIN ENTRY TEST SCREEN"; }));
  // The screen's task draws its rows one after another: the last of them is there once all are.
  ASSERT_TRUE(wait_until([] {
    return text_at(4, 30, 9) == "Internal " && text_at(6, 30, 9) == "Unblocked" && text_at(7, 30, 9) == "Blocked  " &&
           text_at(23, 20, 35) == "Open main door to test reject state";
  })) << grid();
  EXPECT_EQ(text_at(6, 30, 9), "Unblocked");
  EXPECT_EQ(text_at(7, 30, 9), "Blocked  ");
  EXPECT_EQ(text_at(23, 20, 35), "Open main door to test reject state") << "door closed";
  // Message type 2 comes from the coin acceptor, and its first value selects the text shown: 4 is
  // the optic fault and 0 a valid coin.
  control::msg_send(control::msg_get_mmc_port(), 2, 4, 0);
  ASSERT_TRUE(wait_until([] { return text_at(16, 30, 25) == "Coin Acceptor Optic Fault"; })) << grid();
  EXPECT_TRUE(screenstest::devices::recorder().saw(1007, 0)) << "a fault message clears the acceptor's fault";
  control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, N, 1);  // reject state, door closed
  // The coin is sent after the key to mark the place in the queue. Once its text is on the screen
  // the key has been dealt with, so the missing 1000 below means a refusal and not a delay.
  control::msg_send(control::msg_get_mmc_port(), 2, 0, 0);
  ASSERT_TRUE(wait_until([] { return text_at(16, 30, 25) == pad("Valid Coin In", 25); }));
  EXPECT_FALSE(screenstest::devices::recorder().saw(1000, 0)) << "no accepting with the door closed";
  control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 1, 0);
  screen_.join();
  EXPECT_EQ(result_, screens::kAuditOff);
  EXPECT_TRUE(screenstest::devices::recorder().saw(1001, 0));
  EXPECT_TRUE(screenstest::devices::recorder().saw(1002, 0));
  o->coin_driver = driver;
}

// ---- Hopper test ------------------------------------------------------------------------------------------

class HopperTest : public TestScreens {
 protected:
  // Sets up a hopper that pays fast, an acceptor that coins can be pushed into, and meters at zero
  // so that no test counts as unfinished. The options are copied whole for TearDown.
  void SetUp() override {
    TestScreens::SetUp();
    options_ = control::acc_working_options();
    ASSERT_NE(options_, nullptr);
    saved_ = *options_;
    options_->collect_type = 0;
    options_->hopper_driver = 1;
    gos::gos_install_device(gos::DEV_HOPPER, &gos::gos_driver_table(gos::DEV_HOPPER)[1]);
    // Control code 7 sets the payout limit. It has to be above zero, or the hopper test declares
    // itself unavailable.
    gos::gos_control(gos::DEV_HOPPER, 7, 100000, 0);
    // A coin every 2 ms and a 300 ms timeout keep the payouts short; TearDown puts the usual pace
    // back.
    platform::pcw_hopper_set_pace(2, 300);
    // The acceptor's handler table as the test installs it, to put coins in through it.
    coin_table_ = nullptr;
    gos::gos_device coin = gos::gos_default_row(gos::DEV_COIN);
    // The device row takes a plain function, so this lambda cannot capture anything. That is why
    // coin_table_ is static, and why it is cleared for each test.
    coin.control = [](gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
      // Code 1009 is how the screen hands its coin handlers to the acceptor. Keeping the table
      // lets coin_in call them as a real coin would.
      if (code == 1009) coin_table_ = reinterpret_cast<const platform::HandlerTable*>(a);
      return 1;
    };
    gos::gos_install_device(gos::DEV_COIN, &coin);
    // Meter 117 counts the coins paid out in the test and 118 those put back; their difference is
    // what the operator still owes.
    set_meter(117, 0), set_meter(118, 0), set_meter(507, 0), set_meter(508, 0);
    screens::screens_start();  // machine control's way to the screens
  }
  void TearDown() override {
    // The screens stop first, so that nothing is still using the options when they are put back.
    screens::screens_stop();
    *options_ = saved_;
    TestScreens::TearDown();
    platform::pcw_hopper_set_pace(platform::kHopperCoinMs, platform::kHopperTimeoutMs);
  }
  // One coin through the acceptor, and the screen back at its wait.
  void coin_in() {
    // Read before the coin goes in; read afterwards, it might already include the wait that this
    // coin leads to, and the check would then run out of time.
    const int before = waits_;
    platform::call_handler(coin_table_, 0, 0);
    ASSERT_TRUE(wait_until([&] { return waits_ > before; }));
  }
  control::machine_options* options_ = nullptr;
  control::machine_options saved_{};
  static inline std::atomic<const platform::HandlerTable*> coin_table_{nullptr};
};

TEST_F(HopperTest, TenCoinsOutAndBackInLeaveNothingOwed) {
  platform::pcw_hopper_fill(50);
  run(screens::omm_hopper_test_main);
  EXPECT_EQ(text_at(1, 31, 23), "TEST MODE - HOPPER TEST") << grid();
  EXPECT_EQ(text_at(25, 34, 27), "- Press to activate payout ");
  EXPECT_FALSE(screens::omm_hopper_test_pending());
  send(control::PLAYER_KEY_MTYPE, N, 1);
  ASSERT_TRUE(wait_until([&] { return text_at(12, 20, 17) == "Reinsert 10 coins"; })) << grid();
  EXPECT_EQ(meter(117), 10u);
  EXPECT_EQ(text_at(7, 55, 8), "Coin out");
  // The hopper holds 50 coins, so it stops because ten were counted and not because it ran empty.
  EXPECT_FALSE(platform::pcw_hopper_state().motor) << "the hopper stopped at ten";
  EXPECT_TRUE(screens::omm_hopper_test_pending());
  EXPECT_TRUE(control::screens_port().hopper_test_pending()) << "machine control asks the screens";
  EXPECT_EQ(text_at(26, 20, 60), std::string(60, ' ')) << "no way out while coins are owed";
  for (int i = 0; i < 9; ++i) coin_in();
  // 10 out less 9 back leaves 1. The blank after "coin" covers the s of the plural text that stood
  // there before.
  EXPECT_EQ(text_at(12, 20, 16), "Reinsert 1 coin ") << grid();
  coin_in();
  EXPECT_EQ(meter(118), 10u);
  EXPECT_FALSE(screens::omm_hopper_test_pending());
  ASSERT_TRUE(wait_until([&] { return text_at(26, 34, 34) == "- Press to return to previous menu"; })) << grid();
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // With the meters at zero a finished test is not taken for an unfinished one at the next entry
  // to the menu.
  EXPECT_EQ(meter(117), 0u) << "leaving zeroes the test's meters";
}

TEST_F(HopperTest, AHopperThatRunsEmptyEndsThePayoutAndOnlyThoseCoinsAreOwed) {
  // Fewer than the ten coins of a full payout, so the hopper times out after four and the debt
  // must follow the meter, not the ten that were asked for.
  platform::pcw_hopper_fill(4);
  run(screens::omm_hopper_test_main);
  send(control::PLAYER_KEY_MTYPE, N, 1);
  ASSERT_TRUE(wait_until([&] { return text_at(12, 20, 16) == "Reinsert 4 coins"; })) << grid();
  EXPECT_EQ(text_at(7, 55, 12), "Hopper empty");
  EXPECT_FALSE(platform::pcw_hopper_state().motor);
  for (int i = 0; i < 4; ++i) coin_in();
  EXPECT_FALSE(screens::omm_hopper_test_pending());
  EXPECT_EQ(audit_off(), screens::kAuditOff);
}

TEST_F(HopperTest, AnUnfinishedTestRunsFirstOnTheNextEntryToTheMenu) {
  // What a power cycle in the middle of reinserting leaves in static RAM.
  set_meter(117, 6);
  // 6 coins out less 2 back leaves 4 to reinsert, which is the number the screen has to start
  // with.
  set_meter(118, 2);
  ASSERT_TRUE(control::screens_port().hopper_test_pending());
  // Wrapped in a lambda because omm_main takes an argument, while run needs a function without one
  // that returns a result.
  run([] {
    screens::omm_main(0);
    return 0;
  });
  EXPECT_EQ(text_at(12, 20, 16), "Reinsert 4 coins") << grid();
  for (int i = 0; i < 4; ++i) coin_in();
  EXPECT_FALSE(control::screens_port().hopper_test_pending());
  ASSERT_TRUE(wait_until([&] { return text_at(27, 34, 18) == "- Turn off to exit"; })) << grid();
  key(X);
  EXPECT_EQ(text_at(2, 30, 18), "OPERATOR MODE MENU") << "exit goes on to the menu";
  audit_off();
}

TEST_F(HopperTest, WithoutAPayoutLimitTheTestIsNotAvailable) {
  gos::gos_control(gos::DEV_HOPPER, 7, 0, 0);
  // Three coins left over from an earlier test. Without a hopper they could never be put back, so
  // the screen clears them instead of leaving the test pending for good.
  set_meter(117, 3);
  run(screens::omm_hopper_test_main);
  EXPECT_EQ(text_at(10, 25, 28), "Hopper test is not available") << grid();
  EXPECT_EQ(meter(117), 0u);
  EXPECT_EQ(audit_off(), screens::kAuditOff);
}

// ---- Touch screen ------------------------------------------------------------------------------------------

TEST_F(TestScreens, TouchScreenTestSaysWhenThereIsNoTouchScreenAndCalibratesWithTwoTouches) {
  gos::gos_install_device(gos::DEV_TOUCH, &(const gos::gos_device&)gos::gos_default_row(gos::DEV_TOUCH));
  run(screens::omm_touch_screen_main);
  EXPECT_EQ(text_at(8, 15, 65), "This test may not be performed unless touch screen is operational") << grid();
  key(X);
  screen_.join();

  struct Case {
    const char* name;
    // Control code to result: 7 enters calibration mode and 8 saves, and -1 makes either one fail.
    std::map<int, int> answers;
    // Touch codes in order: 32771 takes the first point, 32772 the second and 32770 reports an
    // error. The 32769 and 100 mixed into the good case must be passed over.
    std::vector<i32> touches;
    u32 calibrations;  // added to meter 610
  } cases[] = {{"calibration mode refused", {{7, -1}}, {}, 0},
               {"both points taken and saved", {}, {32769, 32771, 100, 32772}, 1},
               {"an error at the first target", {}, {32770}, 0},
               {"saving refused", {{8, -1}}, {32771, 32772}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screenstest::devices::install(gos::DEV_TOUCH, c.answers);
    // Takes the recording row just installed and wraps its control function, so calls are still
    // recorded and code 4 can also fill in the caller's buffer, which a plain answer cannot do.
    gos::gos_device row = gos::gos_device_row(gos::DEV_TOUCH);
    row.control = [](gos::gos_device* r, intptr_t code, intptr_t a, intptr_t b) {
      if (code == 4) reinterpret_cast<i32*>(a)[0] = 1;  // connected
      return screenstest::devices::recording_control(r, code, a, b);
    };
    gos::gos_install_device(gos::DEV_TOUCH, &row);
    const u32 before = meter(610);
    run(screens::omm_touch_screen_main);
    EXPECT_EQ(text_at(5, 30, 9), "Calibrate") << grid();
    if (c.touches.empty()) {
      key(S);  // the refusal is said and the menu comes back: nothing waits for a touch
      EXPECT_EQ(text_at(2, 30, 22), "CALIBRATE TOUCH SCREEN") << grid();
      EXPECT_FALSE(screenstest::devices::recorder().saw(8, 0));
    } else {
      control::msg_send(control::msg_get_mmc_port(), control::PLAYER_KEY_MTYPE, S, 1);
      // All touches but the last are queued without waiting, since the screen reads them while it
      // is inside the calibration. The last goes through send, and the wait below then looks for
      // the menu.
      for (size_t i = 0; i + 1 < c.touches.size(); ++i) control::msg_send(control::msg_get_mmc_port(), control::TOUCH_MTYPE, c.touches[i], 0);
      send(control::TOUCH_MTYPE, c.touches.back(), 0);
      ASSERT_TRUE(wait_until([&] { return text_at(2, 30, 22) == "CALIBRATE TOUCH SCREEN"; })) << grid();
    }
    // Meter 610 counts completed calibrations, so a refusal, an error or a failed save must leave
    // it as it was.
    EXPECT_EQ(meter(610), before + c.calibrations);
    EXPECT_EQ(audit_off(), screens::kAuditOff);
  }
}

// The audit key turned off while a target waits for its touch or while the operator draws ends the
// test and the operator menu with it; turned on again (a bounce) it changes nothing.
TEST_F(TestScreens, TheAuditKeyOffEndsACalibrationWaitingForATouchAndTheDrawingTest) {
  struct Case {
    const char* name;
    std::vector<int> keys;       // from the list's first item
    std::vector<i32> touches;    // before the audit key
    const char* shown;           // the text that says where the test waits
  } cases[] = {{"at the first target", {S}, {}, "Please touch the middle of the red square"},
               {"at the second target", {S}, {32771}, "Good! Now touch the middle of the red square"},
               {"while drawing", {N, S}, {100}, "Draw something on the screen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screenstest::devices::install(gos::DEV_TOUCH, {});
    gos::gos_device row = gos::gos_device_row(gos::DEV_TOUCH);
    row.control = [](gos::gos_device* r, intptr_t code, intptr_t a, intptr_t b) {
      if (code == 4) reinterpret_cast<i32*>(a)[0] = 1;  // connected
      return screenstest::devices::recording_control(r, code, a, b);
    };
    gos::gos_install_device(gos::DEV_TOUCH, &row);
    const u32 before = meter(610);
    const int port = control::msg_get_mmc_port();
    run(screens::omm_touch_screen_main);
    for (int k : c.keys) control::msg_send(port, control::PLAYER_KEY_MTYPE, k, 1);
    for (i32 t : c.touches) control::msg_send(port, control::TOUCH_MTYPE, t, 0);
    // The audit key reported as on comes first and must be passed over; the text waited for next
    // shows that the test is still at the same place.
    control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 1);
    ASSERT_TRUE(wait_until([&] { return grid().find(c.shown) != std::string::npos; })) << grid();
    control::msg_send(port, control::OPERATOR_KEY_MTYPE, 1, 0);
    EXPECT_TRUE(wait_until([&] { return result_ != -1; })) << "the test went on:\n" << grid();
    // Reached only if the screen ignored the audit key. Without another way out the join below
    // would hang and hide the failure already recorded.
    if (result_ == -1) {
      // Out the old way: an error at the target or a key ends the test, then exit the list.
      control::msg_send(port, control::TOUCH_MTYPE, 32770, 0);
      control::msg_send(port, control::PLAYER_KEY_MTYPE, 0, 1);
      control::msg_send(port, control::PLAYER_KEY_MTYPE, X, 1);
    }
    screen_.join();
    EXPECT_EQ(result_, screens::kAuditOff);
    EXPECT_EQ(meter(610), before);
    EXPECT_EQ(control::msg_count(port), 0) << "the audit key is the screen's answer, not left behind";
    // Of the three cases only the drawing test takes two keys to reach, and it alone switches
    // streaming on.
    if (c.keys.size() == 2) {
      EXPECT_TRUE(screenstest::devices::recorder().saw(6, 0)) << "streaming off again";
    }
    drain(port);
  }
}

// A click on the emulated touch screen: down and up.
void tap(int x, int y) {
  // The place counts when the finger goes down; the release that ends the click is sent with 0, 0.
  platform::mtouch_put_event(platform::kTouchDown, x, y);
  platform::mtouch_put_event(platform::kTouchRelease, 0, 0);
}

// The touch screen's own driver, started, its touches machine messages in a 640 x 480 picture.
void start_touch_driver() {
  platform::mtouch_register_driver();
  gos::gos_install_device(gos::DEV_TOUCH, &gos::gos_driver_table(gos::DEV_TOUCH)[1]);
  ASSERT_EQ(gos::gos_control(gos::DEV_TOUCH, 0, 0, 0), 1);
  control::mmc_install_touch_handlers();
}

// The next touch's place as the machine monitor gets it.
std::pair<i32, i32> next_touch_place() {
  control::msg_record m{};
  // Gives -1, -1 if no touch arrives in time, which matches no place in the picture and so fails
  // the caller's comparison.
  if (!wait_until([] { return control::msg_count(control::msg_get_mmc_port()) > 0; })) return {-1, -1};
  control::msg_recv(control::msg_get_mmc_port(), &m);
  EXPECT_EQ(m.mtype, control::TOUCH_MTYPE);
  return {m.var1, m.var2};
}

TEST_F(TestScreens, TwoClicksOnTheTouchScreenCalibrateItAndLaterTouchesArriveMapped) {
  ASSERT_NO_FATAL_FAILURE(start_touch_driver());
  const u32 before = meter(610);
  run(screens::omm_touch_screen_main);
  key(S);
  EXPECT_EQ(text_at(10, 21, 41), "Please touch the middle of the red square") << grid();
  // Clicks a little off the targets' middles, (80, 420) and (560, 60).
  tap(90, 410);
  ASSERT_TRUE(wait_until([] { return text_at(10, 21, 10) == "Good! Now "; })) << grid();
  // Both clicks miss their target by the same amount, 10 to the right and 10 less in y, so the
  // calibration amounts to a plain shift without any scaling.
  tap(570, 50);
  ASSERT_TRUE(wait_until([] { return text_at(10, 21, 46) == "Calibration successfully completed...Thank You"; })) << grid();
  ASSERT_TRUE(wait_until([] { return text_at(2, 30, 22) == "CALIBRATE TOUCH SCREEN"; })) << grid();
  EXPECT_EQ(meter(610), before + 1);
  EXPECT_EQ(audit_off(), screens::kAuditOff);
  // Clears messages left from the calibration, so that the next one read belongs to the click that
  // follows.
  drain(control::msg_get_mmc_port());
  // The shift takes 10 from x and adds 10 to y, so 330, 230 arrives as 320, 240.
  tap(330, 230);
  EXPECT_EQ(next_touch_place(), std::make_pair(320, 240)) << "the middle of the picture";

  // A calibration begun again and left with the audit key at either target ends calibration: the
  // next click is a place again, mapped as before.
  for (int points : {0, 1}) {
    SCOPED_TRACE(points);
    run(screens::omm_touch_screen_main);
    key(S);
    ASSERT_TRUE(wait_until([] { return text_at(10, 21, 41) == "Please touch the middle of the red square"; })) << grid();
    // With 0 the calibration is left at the first target and with 1 at the second, after one point
    // has been taken. That single point must not alter the saved mapping.
    if (points) {
      tap(90, 410);
      ASSERT_TRUE(wait_until([] { return text_at(10, 21, 10) == "Good! Now "; })) << grid();
    }
    EXPECT_EQ(audit_off(), screens::kAuditOff);
    drain(control::msg_get_mmc_port());
    tap(330, 230);
    EXPECT_EQ(next_touch_place(), std::make_pair(320, 240)) << "the calibration saved before";
  }
  EXPECT_EQ(meter(610), before + 1) << "no calibration was completed since";
  gos::gos_control(gos::DEV_TOUCH, 1, 0, 0);
  // The driver is shared by the whole program, so the shift is removed here; otherwise it would
  // move the touches of later tests.
  platform::mtouch_get_driver()->ClearCalibration();
}

}  // namespace
