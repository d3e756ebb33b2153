// Machine control's rows of the system-call table, reached as the game reaches them: a stub address
// with arguments in the registers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "control/flt_private.h"
#include "control_fixture.h"
#include "control/test_seams.h"
#include "emu/bridge.h"
#include "emu/row_call.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/syscall_table.h"
#include "machine/machine.h"
#include "screens/screens.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace control;
using controltest::ControlTest;

// Calls rows by name through one SH-4 context that lasts as long as the test, so a stack pointer
// set once in R15 serves the calls after it, as the message line test relies on. Records given to
// a row come from the guest heap, because a row receives a 32-bit game address and not a host
// pointer.
class Rows : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test calls into a table
    // that was left unfilled.
    ASSERT_GT(install_syscalls(), 50);
    ctx_.bases = emu::current_bases();
  }
  void TearDown() override {
    // The stack comes from its member initializer, which ran before SetUp, and it goes back to the
    // guest heap before the base fixture is torn down.
    guest::heap_free(stack_);
    ControlTest::TearDown();
  }
  // Answers come back as an unsigned word, so a row's -1 is compared as 0xFFFFFFFF throughout.
  u32 call(const char* name, std::initializer_list<u32> args) { return emutest::call_row(ctx_, name, args); }
  // A call whose arguments are all on the stack, as a variadic call passes them; the registers
  // hold words that must not be taken for arguments.
  u32 call_on_stack(const char* name, std::initializer_list<u32> words) {
    // Clearing all 16 words keeps the arguments of an earlier call from being read by a later one
    // that passes fewer. A caller may pass at most kStackWords words, since the copy below has no
    // bound of its own.
    std::fill(stack_, stack_ + kStackWords, 0u);
    std::copy(words.begin(), words.end(), stack_);
    ctx_.r[15] = guest::to_guest(stack_);
    // R4 to R7 get 0x7004 to 0x7007, so a row that took its op from R4 would see 0x7004 instead of
    // the word on the stack.
    for (int r = 4; r < 8; ++r) ctx_.r[r] = 0x7000 + u32(r);
    return call(name, {});
  }
  static constexpr size_t kStackWords = 16;
  u32* stack_ = guest::heap_new_zeroed<u32>(kStackWords);
  emu::Sh4Context ctx_;
};

// The rows work on the same meters and region depth that the native calls see. The 70 added to
// M_CASH_IN is read back from M_MECH_CASH_IN, so one increment reaches both meters.
TEST_F(Rows, MeterRowsActOnStaticRam) {
  u32* out = guest::heap_new_zeroed<u32>();
  call("acc_enter_critical_region", {});  // a void row: R0 is 0 whatever happens
  EXPECT_EQ(acc_critical_region_depth(), 1);
  EXPECT_EQ(call("acc_increment_meter", {M_CASH_IN, 70}), 1u);
  EXPECT_EQ(call("acc_read_meter", {M_MECH_CASH_IN, guest::to_guest(out)}), 1u);
  EXPECT_EQ(*out, 70u);
  EXPECT_EQ(call("acc_read_meter", {M_CASH_IN, 0x10}), 0xFFFFFFFFu) << "unmapped pointer: -1, no crash";
  // 0xFFFFFFFF is no meter number, so the write is refused with -1 even though the critical region
  // is held.
  EXPECT_EQ(call("acc_write_meter", {0xFFFFFFFFu, 5}), 0xFFFFFFFFu);
  call("acc_exit_critical_region", {});
  EXPECT_EQ(acc_critical_region_depth(), 0);
  call("acc_exit_critical_region", {});
  EXPECT_EQ(acc_critical_region_depth(), 0) << "an unmatched exit changes nothing";
  guest::heap_free(out);
}

// One message goes through the port and back: the count row sees it waiting, and the words given
// to msg_send return as fields of the record, the last one, 9, as var2.
TEST_F(Rows, MessagesTravelThroughTheRows) {
  auto* m = guest::heap_new_zeroed<msg_record>();
  u32 gam = call("msg_get_gam_port", {});
  EXPECT_EQ(gam, u32(msg_get_gam_port()));
  EXPECT_EQ(call("msg_send", {gam, GAME_MTYPE, 2, 9}), 1u);
  EXPECT_EQ(call("msg_count", {gam}), 1u);
  EXPECT_EQ(call("msg_recv", {gam, guest::to_guest(m)}), 1u);
  EXPECT_EQ(m->mtype, GAME_MTYPE);
  EXPECT_EQ(m->var2, 9);
  guest::heap_free(m);
}

TEST_F(Rows, GeneratorAndDescriptorRows) {
  auto* r = guest::heap_new_zeroed<rng_record>();
  call("acc_enter_critical_region", {});
  // The bound counts only in its low 16 bits: 0x10003 acts as 3, so the draws are 0, 1 or 2. Taken
  // as a whole word it would allow values up to 65538, and 50 draws would hardly all stay below 3.
  for (int i = 0; i < 50; ++i) EXPECT_LT(call("acc_rand_0", {guest::to_guest(r), 0x10003}), 3u);
  call("acc_exit_critical_region", {});
  u32 jlc = call("acc_Get_jlc", {});
  ASSERT_NE(jlc, 0u);
  // The row returns a game address, which has to be turned into a host pointer before the fields
  // can be read.
  const auto* d = guest::host_as<log_descriptor>(jlc);
  EXPECT_EQ(d->index_word, kJackpotLogDescriptor.index_word);
  EXPECT_EQ(d->record_count, 100);
  guest::heap_free(r);
}

TEST_F(Rows, GameDescriptorsOutsideStaticRamAreRefused) {
  auto* d = guest::heap_new_zeroed<log_descriptor>();
  auto* rec = guest::heap_new_zeroed<u32>(8);
  *d = {0x1FFF0, 0x1FFF0, 0x1FFF1, 8, 1000, 0};
  // With the region held and both records in mapped guest memory, a -1 cannot be put down to a
  // missing region or an unmapped pointer; what remains is the descriptor's contents.
  call("acc_enter_critical_region", {});
  EXPECT_EQ(call("acc_write_log", {guest::to_guest(rec), guest::to_guest(d)}), 0xFFFFFFFFu);
  EXPECT_EQ(call("acc_read_log", {guest::to_guest(rec), guest::to_guest(d), 0}), 0xFFFFFFFFu);
  call("acc_exit_critical_region", {});
  guest::heap_free(d);
  guest::heap_free(rec);
}

TEST_F(Rows, PanicTextsAreNeverFormats) {
  // No arguments stand behind these conversions, so formatting the text would read words that were
  // never passed, and %n would write through one. Finding it unchanged in the recorded panic shows
  // that it was copied as data.
  control_panic("Control/Test", 1, "%s%s%n%x");
  auto texts = panics_.take();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("%s%s%n%x"), std::string::npos) << texts[0];
  mlh_init();
  // The handle starts at 0, so a nonzero value afterwards shows that the line was entered with its
  // conversions left alone.
  int handle = 0;
  message_line_handler(1, "%n%n%s", -1, 10, &handle, 3);
  EXPECT_NE(handle, 0);
}

TEST_F(Rows, KeyHotspotWrapperTakesAllSixWordsFromTheStack) {
  auto* spots = guest::heap_new_zeroed<gmc_hotspot_entry>(3);
  u32 at = guest::to_guest(spots);
  // The words are op, table address and entry count. The table starts zeroed, so the -1 in its
  // entries can come only from this call.
  call_on_stack("gmc_key_hotspot_wrapper", {1, at, 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(spots[i].hotspot, -1) << "op 1 resets every entry";
  // Op 0 adds the hotspot and log flag given in the fourth and fifth words. The two calls fill
  // entry 0 with 40 and 1, then entry 1 with 41 and 0; the third entry lies past the count of 2
  // and keeps its -1.
  call_on_stack("gmc_key_hotspot_wrapper", {0, at, 2, 40, 1});
  call_on_stack("gmc_key_hotspot_wrapper", {0, at, 2, 41, 0});
  EXPECT_EQ(spots[0].hotspot, 40);
  EXPECT_EQ(spots[0].log_flag, 1);
  EXPECT_EQ(spots[1].hotspot, 41);
  EXPECT_EQ(spots[1].log_flag, 0);
  EXPECT_EQ(spots[2].hotspot, -1);
  EXPECT_TRUE(panics_.take().empty()) << "every op was read from the stack";
  guest::heap_free(spots);
}

// The first stack word of gos is the address of a native entry; the words after it are that
// target's arguments, and the target's result comes back as the answer of gos.
TEST_F(Rows, GosReachesThePlatformsOwnTargets) {
  emu::bridge_install();
  u32 sequence = emu::native_entry_find("sys_next_sequence");
  u32 lamp_on = emu::native_entry_find("pcw_lamp_on"), lamp_off = emu::native_entry_find("pcw_lamp_off");
  u32 output_lamp = emu::native_entry_find("ind_output_lamp");
  // A lookup answers 0 for a name it does not find; stopping here keeps gos from being called with
  // 0 as its target.
  ASSERT_NE(sequence, 0u);
  ASSERT_NE(lamp_on, 0u);
  ASSERT_NE(lamp_off, 0u);
  ASSERT_NE(output_lamp, 0u);

  // The starting number is not assumed, only that two calls in a row give consecutive numbers.
  u32 first = call_on_stack("gos", {sequence});
  EXPECT_EQ(call_on_stack("gos", {sequence}), first + 1);

  // The lamps are compared as whole values below, so any left lit by earlier code have to be
  // cleared first.
  frontend::iom_reset();
  // Lamp 5 of group 2 is bit 5 of that group's value: 1 << 5 = 0x20.
  EXPECT_EQ(call_on_stack("gos", {lamp_on, 2, 5}), 1u);
  EXPECT_EQ(frontend::iom_get_lamps(2), 0x20);
  EXPECT_EQ(call_on_stack("gos", {lamp_off, 2, 5}), 1u);
  EXPECT_EQ(frontend::iom_get_lamps(2), 0);

  auto* table = guest::heap_new_zeroed<lamp_row>(2);
  // The two rows differ in their second field and mask, so a call with index 1 that used row 0
  // would leave output (5, 2) unchanged and fail the check.
  table[0] = {5, 3, 0x80};
  table[1] = {5, 2, 0x01};
  u32 at = guest::to_guest(table);
  EXPECT_EQ(call_on_stack("gos", {output_lamp, at, 1, 1}), 1u);
  EXPECT_EQ(frontend::iom_get_output(5, 2), 0x01) << "state 1 (off) sets the row's output";
  EXPECT_EQ(call_on_stack("gos", {output_lamp, at, 1, 0}), 1u);
  EXPECT_EQ(frontend::iom_get_output(5, 2), 0x00) << "state 0 (on) clears it";
  EXPECT_EQ(call_on_stack("gos", {output_lamp, 0x10, 1, 1}), 0xFFFFFFFFu) << "a table outside game memory faults";
  guest::heap_free(table);
}

TEST_F(Rows, RowsServedSinceTheirNativesExist) {
  auto* m = guest::heap_new_zeroed<msg_record>();
  *m = {DOOR_MTYPE, 1, 0};
  EXPECT_EQ(call("opm_message_default_handler", {guest::to_guest(m)}), 0u);
  EXPECT_EQ(call("opm_message_default_handler", {0x10}), 0xFFFFFFFFu) << "a record outside game memory faults";

  call("initialize_autoplay_record", {});
  EXPECT_EQ(call("get_autoplay_old_key", {}), 0xFFFFFFFFu);
  // The setters store different values, 4, 7 and 1, so a getter that read a neighbour's field
  // would show.
  call("set_autoplay_tune", {4});
  EXPECT_EQ(call("get_autoplay_tune", {}), 4u);
  call("set_autoplay_old_key", {7});
  EXPECT_EQ(call("get_autoplay_old_key", {}), 7u);
  call("set_autoplay_active", {1});
  EXPECT_EQ(call("get_autoplay_active", {}), 1u);
  // Initializing again has to undo the setters: the active flag goes from 1 back to 0.
  call("initialize_autoplay_record", {});
  EXPECT_EQ(call("get_autoplay_active", {}), 0u);
  EXPECT_EQ(call("get_action_id", {3}), 0xFFFFFFFFu) << "no game, no button table";
  guest::heap_free(m);
}

TEST_F(Rows, JackpotAndHostRowsAnswerThroughTheBridge) {
  auto* words = guest::heap_new_zeroed<u32>(2);
  words[0] = 1;  // level 2
  words[1] = 4;  // its total-paid meter
  // Each word travels by its own pointer, so both addresses are translated separately.
  EXPECT_EQ(call("Get_Data_From_System_game2sys", {0, guest::to_guest(words), guest::to_guest(words + 1)}), 166u);
  EXPECT_EQ(call("Get_Data_From_System_game2sys", {0, 0x10, 0x10}), 0xFFFFFFFFu) << "pointers outside game memory fault";
  EXPECT_EQ(call("Get_Data_From_System_game2sys", {42, 0, 0}), 0xFFFFFFFFu);
  EXPECT_EQ(call("game_control", {26, 40, 0}), 457u);
  EXPECT_EQ(call("protocol_control", {33, 0, 0}), 84u);
  EXPECT_EQ(call("game_control", {11, 0x10, 0}), 0xFFFFFFFFu) << "a record outside game memory faults";
  guest::heap_free(words);
}

// game_control 11 takes the game's amount off the credit, never more than the credit holds.
TEST_F(Rows, GameControlElevenTakesNoMoreThanTheCredit) {
  auto* record = guest::heap_new_zeroed<u32>(1);
  set_meter(M_CREDIT, 500);
  // The cases share one credit and must run in this order: 501 exceeds 500 and is refused with
  // nothing taken, 200 leaves 300, 300 takes exactly the rest and is allowed, and then even 1 is
  // refused at 0.
  struct Case {
    u32 amount, result, credit;
  } cases[] = {{501, 0xFFFFFFFFu, 500}, {200, 0, 300}, {300, 0, 0}, {1, 0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    record[0] = c.amount;
    EXPECT_EQ(call("game_control", {11, guest::to_guest(record), 0}), c.result) << c.amount;
    EXPECT_EQ(meter(M_CREDIT), c.credit) << c.amount;
  }
  guest::heap_free(record);
}

// game_control 16 hands the win count-up to the game's task with all five words, the fifth on the
// game's stack: the amount from the game's record, no second, the game's pointer, 1 and 3; in
// every game mode alike.
TEST_F(Rows, WinIncrementStartsTheGamesTaskWithFiveWords) {
  // Stands in for the game and records the words of each task start.
  struct WinGame : GameApi {
    std::vector<std::array<u32, 5>> calls;
    u32 mode = kNormalPlay;
    bool has(GameFn fn) override { return fn == GameFn::start_win_increment_task || fn == GameFn::get_game_mode; }
    u32 call(GameFn fn, u32 a0, u32 a1, u32 a2, u32 a3, u32 a4) override {
      // Mode queries are answered before the recording, so they do not add to the count of task
      // starts checked below.
      if (fn == GameFn::get_game_mode) return mode;
      calls.push_back({a0, a1, a2, a3, a4});
      return 0;
    }
  } game;
  control::test_seams().game = &game;
  auto* record = guest::heap_new_zeroed<u32>(4);
  record[0] = 2500;
  // An address other than the record's own, so that passing the record in its place would be
  // noticed.
  const u32 pointer = guest::to_guest(record + 3);
  for (u32 mode : {u32(kNormalPlay), u32(kReplay)}) {
    game.mode = mode;
    game.calls.clear();
    EXPECT_EQ(call("game_control", {16, guest::to_guest(record), pointer}), 11u) << "mode " << mode;
    ASSERT_EQ(game.calls.size(), 1u) << "mode " << mode;
    EXPECT_EQ(game.calls[0], (std::array<u32, 5>{2500, 0, pointer, 1, 3})) << "mode " << mode;
  }
  EXPECT_EQ(call("game_control", {16, 0x10, pointer}), 0xFFFFFFFFu) << "a record outside game memory faults";
  control::test_seams().game = nullptr;
  guest::heap_free(record);
}

// A row that warns "not available yet" while a module of the tree declares its native is a row
// somebody forgot to install; and every row now has its module. Every
// module's installer runs in the fixture (machine control's and the machine screens').
TEST_F(Rows, EveryRowWhoseNativeExistsIsInstalled) {
  machine::install();  // installs the rows of every module the machine is made of
  // Its destructor stops the screens however the test body is left.
  struct ScreensStop {
    ~ScreensStop() { screens::screens_stop(); }
  } stop;
  std::string declarations;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZV5_SOURCE_DIR)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream f(entry.path());
    std::stringstream text;
    text << f.rdbuf();
    declarations += text.str();
  }
  // unbuilt takes each row that is not served; forgotten is the part of it whose native some
  // header declares. A failure thus tells a missing installation from a row without a native.
  std::vector<std::string> unbuilt, forgotten;
  for (int row = 0; row < emu::kSyscallCount; ++row) {
    if (emu::syscall_served(row)) continue;
    std::string name = emu::syscall_row(row)->name;
    unbuilt.push_back(std::to_string(row) + " " + name);
    // A declaration: a type, then the name and its parameter list, at the start of a line.
    std::regex declared("(^|\\n)[ \\t]*[A-Za-z_][\\w:<>]*[\\s*&]+" + name + "\\s*\\(");
    // A line such as "u32 name(" matches; one that begins with comment slashes does not, because
    // the first character after the indent must be a letter or underscore.
    if (std::regex_search(declarations, declared)) forgotten.push_back(name);
  }
  std::string list;
  for (const std::string& r : unbuilt) list += r + "\n";
  std::printf("%zu rows wait for their modules:\n%s", unbuilt.size(), list.c_str());
  EXPECT_TRUE(forgotten.empty()) << "natives in the tree whose rows are not installed: " << ::testing::PrintToString(forgotten);
  EXPECT_TRUE(unbuilt.empty()) << "with the machine screens' rows every row is served";
  EXPECT_EQ(emu::syscall_install_clashes(), std::vector<int>{}) << "rows two modules install";
}

// Row 146 as the game calls it: op, text, tag and priority in R4-R7, the entry and the line on the
// stack; the text is data, the line and the entry are checked.
TEST_F(Rows, MessageLineRowTakesItsTextAsData) {
  mlh_init();
  ASSERT_GE(flt_install_syscalls(), 9);
  // Conversions at the start of the text would be lost or misread if it were used as a format; the
  // comparison with the stored node shows they survive.
  const char kText[] = "%n%s GAM text";
  char* text = static_cast<char*>(guest::heap_calloc(sizeof kText));
  std::memcpy(text, kText, sizeof kText);
  int* entry = guest::heap_new_zeroed<int>();
  u32* stack = guest::heap_new_zeroed<u32>(4);
  // Replaces the fixture's stack for the rest of this test: word 0 is the address of the entry,
  // word 1 the line number.
  ctx_.r[15] = guest::to_guest(stack);
  stack[0] = guest::to_guest(entry);
  stack[1] = 3;
  EXPECT_EQ(call("message_line_handler", {1, guest::to_guest(text), 5, 20}), 1u);
  ASSERT_NE(*entry, 0);
  // The entry holds the node's game address, not a host pointer.
  const auto* node = guest::host_as<mlh_node>(u32(*entry));
  EXPECT_STREQ(node->text, kText);
  EXPECT_EQ(node->priority, 20);
  EXPECT_EQ(node->tag, 5u);
  EXPECT_EQ(call("message_line_handler", {5, 0, 0, 0}), 1u) << "count";
  stack[1] = 4;
  EXPECT_EQ(call("message_line_handler", {3, 0, 0, 0}), 0u) << "line 4 does not exist";
  stack[1] = 3;
  EXPECT_EQ(call("message_line_handler", {3, 0, 0, 0}), 1u);
  EXPECT_EQ(*entry, 0);
  EXPECT_EQ(call("message_line_handler", {1, 0x10, 0, 20}), 0xFFFFFFFFu) << "an unmapped text: -1, no crash";
  EXPECT_EQ(*entry, 0);
  guest::heap_free(text);
  guest::heap_free(entry);
  guest::heap_free(stack);
}

// The fault, acceptance and credit-limit rows by rule.
TEST_F(Rows, FaultAndAcceptanceRowsAnswerAsTheirNatives) {
  mlh_init();
  flt_create_access();
  ASSERT_GE(flt_install_syscalls(), 9);
  EXPECT_EQ(call("flt_any_active_lockups", {128}), 0u);
  // Door message 5 opens the cash box door and 6, further down, closes it; its text is kept at
  // entry 3.
  flt_process_message({DOOR_MTYPE, 5, 0});
  EXPECT_EQ(call("flt_any_active_lockups", {3}), 1u);
  EXPECT_EQ(call("flt_any_active_lockups", {54}), 1u) << "any fault, for a game without pregam_msg_init";
  call("mmc_set_reject", {1});
  EXPECT_FALSE(mmc_accepting()) << "not while a door is open";
  {
    // The region covers the two direct meter writes and ends with this block, before the next row
    // is called.
    CriticalRegion region;
    acc_write_meter(M_CREDIT, kCreditLimit);
    acc_write_meter(M_CASH_IN, kCreditLimit);
  }
  // A credit standing exactly at kCreditLimit already counts as having reached it.
  EXPECT_EQ(call("mmc_check_credit_increment_limit", {}), 1u);
  EXPECT_EQ(call("mmc_port_status", {}), 0u);
  EXPECT_EQ(call("mmc_p3_failed", {}), 0u);
  call("flt_set_game_played_since_door_closed", {1});
  EXPECT_EQ(flt_door_lamp_state(), 1);
  flt_process_message({DOOR_MTYPE, 6, 0});
  EXPECT_EQ(flt_entry_text(3), "FLT Cash Box Door Closed");
  call("flt_Fault_messages_off", {});
  EXPECT_EQ(flt_entry_text(3), "");
  call("flt_Recover_lockup_reset_messages", {});
  EXPECT_EQ(flt_entry_text(3), "") << "nothing to restore once the texts are off";
}

}  // namespace
