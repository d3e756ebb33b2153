// The operator-screen rows as a game calls them: its records read field by field, and what a
// careless game passes (unreadable texts, places off the grid, widths past the grid) drawn safely.
#include <gtest/gtest.h>

#include "../emu/row_call.h"
#include "screens/screen_rows.h"
#include "screens_fixture.h"

namespace {

using screenstest::ScreensTest;

// Each test calls a screen routine by its syscall name through `call`, as a game would, with its
// records and texts laid out in guest memory, then reads the drawn grid or the message port. The
// fixture owns every block listed in `blocks_`, so a test never frees one itself.
class ScreenRows : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    screens::screens_start();
    ctx_.bases = emu::current_bases();
  }
  // Blocks are freed only after the screens have stopped, and before the base fixture tears down.
  void TearDown() override {
    screens::screens_stop();
    for (void* p : blocks_) guest::heap_free(p);
    ScreensTest::TearDown();
  }
  // A guest copy of `bytes`.
  u32 guest_copy(const void* bytes, size_t n) {
    // The extra zeroed byte leaves the copy followed by a zero even when the source bytes have no
    // terminator.
    void* p = guest::heap_calloc(n + 1);
    std::memcpy(p, bytes, n);
    blocks_.push_back(p);
    return guest::to_guest(p);
  }
  u32 text(const char* s) { return guest_copy(s, strlen(s) + 1); }
  u32 call(const char* name, std::initializer_list<u32> args) { return emutest::call_row(ctx_, name, args); }

  emu::Sh4Context ctx_;
  std::vector<void*> blocks_;
};

// Row in the low byte, column in the next: at(3, 75) is 3 | 75 << 8 = 0x4B03.
constexpr i32 at(int row, int column) { return row | column << 8; }
constexpr u32 kUnmapped = 0x20;  // not guest memory

TEST_F(ScreenRows, PromptRecordsAreCheckedFieldByField) {
  const i32 hidden = 0;
  const u32 hidden_word = guest_copy(&hidden, sizeof hidden);
  // Only the table's address is passed, never a count, so the all-zero record at the end has to
  // stay last.
  const screens::DisplayPromptEntry entries[] = {
      {-1, text("GAME SCREEN"), at(1, 5), 0, 0},                // no visibility word: shown
      {-1, kUnmapped, at(2, 5), 0, 0},                          // an unreadable text: nothing
      {-1, text("OFF THE GRID"), at(40, 5), 0, 0},              // a row past the grid: nothing
      {-1, text("FAR RIGHT"), at(3, 75), 0, 0},                 // cut at the grid's edge
      {2001, text("- Press to return"), at(4, 0), hidden_word, 200},  // blanked, at most the grid
      {-1, text("STATE UNREADABLE"), at(5, 0), kUnmapped, 20},  // an unreadable word hides the line
      {0, 0, 0, 0, 0}};
  const u32 records = guest_copy(entries, sizeof entries);
  EXPECT_EQ(call("display_prompt_screen", {records}), 0u);
  EXPECT_EQ(text_at(1, 5, 11), "GAME SCREEN");
  EXPECT_EQ(row(2), std::string(80, ' '));
  EXPECT_EQ(text_at(3, 75, 5), "FAR R");
  EXPECT_EQ(text_at(4, 0, 79), std::string(79, ' ')) << "blanked over the grid, not past it";
  // An undrawn row reads as spaces too, like row 2 above, so the text alone could not show that
  // the hidden line was handled; its colour is checked as well.
  EXPECT_EQ(colours_at(4, 0).first, 0xFF00CC00u);
  EXPECT_EQ(text_at(5, 0, 20), std::string(20, ' '));
}

TEST_F(ScreenRows, DataRowsRunTheirValuesAndCutThemAtTheGrid) {
  {
    control::CriticalRegion region;
    control::acc_write_meter(control::M_TURNOVER, 250);
    control::acc_write_meter(control::M_GAMES_PLAYED, 7);
  }
  // A data row names its value routine by guest address, so the syscall's stub address is worked
  // out from its index in the table.
  const u32 jm = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(emu::syscall_find("omm_get_jm_data"));
  const u32 jmd = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(emu::syscall_find("omm_get_jmd_data"));
  // The fourth field is the argument handed to the value routine: 20 brings back the turnover of
  // 250 and 28 the games played, 7.
  const screens::DisplayDataRow rows[] = {
      {text("Turnover:"), at(5, 0), jmd, 20, at(5, 20), 50},
      {text("Games:"), at(6, 0), jm, 28, at(6, 70), 200},     // a value past the grid is cut
      {text("Nothing:"), at(7, 0), kUnmapped, 0, at(7, 20), 5},  // not code: an empty value
      {0, 0, 0, 0, 0, 0}};
  const u32 records = guest_copy(rows, sizeof rows);
  EXPECT_EQ(call("display_data_screen", {records}), 0u);
  // The value repeats across its width: three copies of 12 characters with two gaps of 2 make the
  // 40 compared.
  EXPECT_EQ(text_at(5, 20, 40), screens::dollar_string(250, 12) + "  " + screens::dollar_string(250, 12) + "  " +
                                    screens::dollar_string(250, 12));
  EXPECT_EQ(colours_at(5, 20).first, 0xFFFFFFFFu);
  // Columns 70 to 79 leave room for ten characters, which is exactly one right-aligned copy.
  EXPECT_EQ(text_at(6, 70, 10), "         7") << "the first copy, cut at column 79";
  EXPECT_EQ(text_at(7, 20, 5), "     ");
}

TEST_F(ScreenRows, MoneyAndMeterTextsAreWrittenIntoTheGamesBuffer) {
  // 96 bytes hold the longest text written here, 79 characters and a terminator.
  char* out = static_cast<char*>(guest::heap_calloc(96));
  blocks_.push_back(out);
  EXPECT_EQ(call("create_dollar_string", {guest::to_guest(out), 123456, 12}), 0u);
  EXPECT_EQ(std::string(out), screens::dollar_string(123456, 12));
  EXPECT_EQ(call("create_dollar_string", {guest::to_guest(out), 5, 500}), 0u);
  EXPECT_EQ(strlen(out), 79u) << "a width past the grid is the grid's";
  EXPECT_EQ(call("create_dollar_string", {kUnmapped, 5, 12}), 0xFFFFFFFFu) << "a buffer outside game memory faults the call";
  // No meter is written in this test, so the games played read 0; the call reuses the buffer and
  // overwrites the money text.
  EXPECT_EQ(call("omm_get_jm_data", {28, guest::to_guest(out)}), 0u);
  EXPECT_EQ(std::string(out).substr(0, 10), "         0");
}

}  // namespace

namespace {

TEST_F(ScreenRows, FlushDropsQueuedKeysAndTouchesAndKeepsTheRestInOrder) {
  const int port = control::msg_get_mmc_port();
  // Messages left from the set-up would upset the count below.
  drain(port);
  // Dropped and kept kinds alternate, so a flush that stopped at the first message it keeps would
  // leave the touch behind and three messages instead of two.
  control::msg_send(port, control::PLAYER_KEY_MTYPE, 0, 1);
  control::msg_send(port, control::DOOR_MTYPE, 1, 0x1010);
  control::msg_send(port, control::TOUCH_MTYPE, 10, 20);
  control::msg_send(port, control::COIN_MTYPE, 0, 0);
  EXPECT_EQ(call("flush_button_input", {u32(port)}), 0u);
  const auto left = drain(port);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].mtype, control::DOOR_MTYPE);
  EXPECT_EQ(left[1].mtype, control::COIN_MTYPE);
}

// The key device's state word: key n is down while bit 0x8000 >> n is set; -1 a device that
// cannot be read.
std::atomic<int> g_keys_word{0};
// Code 5 reads the state word; every other code just answers 1.
int keys_control(gos::gos_device*, intptr_t code, intptr_t, intptr_t) { return code == 5 ? g_keys_word.load() : 1; }

TEST_F(ScreenRows, AHeldKeyRepeatsOnlyAfterHalfASecond) {
  gos::gos_device row = gos::gos_default_row(gos::DEV_KEYS);
  // The rest of the row keeps its defaults; only the control call is replaced.
  row.control = keys_control;
  gos::gos_install_device(gos::DEV_KEYS, &row);
  const int port = control::msg_get_mmc_port();
  drain(port);
  // The caller keeps this flag between calls: it tells the next call that a repeat is already
  // running.
  i32 repeating = 0;
  // -1 has bit 0x8000 set, so without a check of its own it would pass for key 0 held down.
  g_keys_word = -1;
  screens::handle_button_repeat(&repeating, 0, 0);
  EXPECT_EQ(repeating, 0) << "an unreadable key device holds no key";
  g_keys_word = 0;
  screens::handle_button_repeat(&repeating, 0, 0);  // released at once
  EXPECT_EQ(repeating, 0);
  EXPECT_TRUE(drain(port).empty()) << "a short press does not repeat";
  g_keys_word = 0x8000;  // key 0 held
  screens::handle_button_repeat(&repeating, 0, 0);
  EXPECT_EQ(repeating, 1);
  // With the flag already set this call adds the second press; the first came from the call that
  // started the repeat.
  screens::handle_button_repeat(&repeating, 0, 10);
  auto sent = drain(port);
  ASSERT_EQ(sent.size(), 2u) << "one press per call while held";
  EXPECT_EQ(sent[0].mtype, control::PLAYER_KEY_MTYPE);
  EXPECT_EQ(sent[0].var1, 0);
  EXPECT_EQ(sent[0].var2, 1);
  g_keys_word = 0;
  screens::handle_button_repeat(&repeating, 0, 0);
  EXPECT_EQ(repeating, 0) << "released: the repeat ends";
  EXPECT_TRUE(drain(port).empty());
}

TEST_F(ScreenRows, TheEventLogNamesKeysAsTheGameDoes) {
  control::LogEntry entry;
  entry.kind = 3;
  // The last three words are the message type, the key and its state, 1 for On and 0 for Off.
  entry.record = {100, 1, u32(control::msg_get_mmc_port()), control::PLAYER_KEY_MTYPE, 101, 1};
  EXPECT_NE(control::acc_format_log_entry(entry, 0).find("MMC - Select  On"), std::string::npos)
      << control::acc_format_log_entry(entry, 0);
  entry.record[4] = 7;
  entry.record[5] = 0;
  EXPECT_NE(control::acc_format_log_entry(entry, 0).find("MMC - Key 7 Off"), std::string::npos) << "a key the game does not name";
  // The key names are there only while the screens run, so key 101, "Select" above, falls back to
  // its number.
  screens::screens_stop();
  entry.record[4] = 101;
  EXPECT_NE(control::acc_format_log_entry(entry, 0).find("MMC - Key 101 Off"), std::string::npos) << "without the screens";
  // Started again so that TearDown's stop has a matching start.
  screens::screens_start();
}

}  // namespace
