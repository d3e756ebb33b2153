/*
 * Tests the bridge between native code and game code: the system call table, calls into game
 * functions, callbacks in both directions, interface tables and the conversion of pointers when
 * the image is rebased. A system call test puts arguments in the registers of ctx_, runs a row by
 * number and looks at r0, the warning text or what a native stored in a global. Game code is
 * played by lambdas tied to an address with fake::set_game_code, and fake::calls() keeps the
 * address, name, registers and stack words of the calls made into it. Handlers and screen natives
 * are installed for a row at run time, so a row's answer depends on what was installed before it.
 */
#include "bridge_fixture.h"
#include "emu/callbacks.h"
#include "emu/interfaces.h"
#include "emu/native_entry.h"
#include "emu/syscall_rules.h"
#include "screens/screen_rows.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace {

using emu::gamefn::Get_Data_From_Game_sys2game;

// Lies inside the image range, so the bridge takes it for game code. Tests that need several
// functions add offsets to it.
constexpr u32 kGameCode = 0x08002000;

// Programs reach a system call by its row number: the test game in sh4/sys.h calls 0x10000 + 12 *
// row, so strlen at row 9 is 0x1006C. Inserting or moving a row would send such calls to the wrong
// function.
TEST(SyscallTable, RowsKeepTheirNumbers) {
  struct Case {
    int row;
    const char* name;
  } cases[] = {{0, "protocol_control"}, {9, "strlen"},       {21, "pMath"},     {26, "FindInterface"},
               {31, "NULL2"},           {42, "uprintf"},     {47, "NULL17"},    {99, "NULL34"},
               {100, "gos"},            {126, "sprintf"},    {178, "_createstring"},
               {248, "env_get_rom_graph_start_add "},        {269, "acc_read_machine_options"},
               {288, "_removeitemDM"}};
  for (const Case& c : cases) EXPECT_STREQ(emu::syscall_row(c.row)->name, c.name) << c.row;
  // The last row is 288, so 289 is the first number past the end and must give null.
  EXPECT_EQ(emu::syscall_row(289), nullptr);
  EXPECT_EQ(emu::syscall_find("sscanf"), 30);
  for (int i = 0; i < emu::kSyscallCount; ++i) {
    const char* name = emu::syscall_row(i)->name;
    // If two rows shared a name, the search could return only one of their numbers and the other
    // row would fail here.
    EXPECT_EQ(emu::syscall_find(name), i) << "names are unique: " << name;
  }
}

TEST(SyscallTable, RowNamesAndFactsComeFromOneList) {
  EXPECT_EQ(emu::row::gmc_key_hotspot_wrapper, 7);
  // The row's name ends in a space, which a C++ identifier cannot hold. The constant therefore
  // drops it, while a search by name must include it.
  EXPECT_EQ(emu::row::env_get_rom_graph_start_add, emu::syscall_find("env_get_rom_graph_start_add "));
  EXPECT_EQ(emu::row::_removeitemDM, emu::kSyscallCount - 1);
  struct Case {
    int row;
    emu::SyscallResult result;
    emu::SyscallArgs args;
    bool served_by_the_core;
  } cases[] = {
      {emu::row::strlen, emu::SyscallResult::Value, emu::SyscallArgs::rule, true},
      {emu::row::sprintf, emu::SyscallResult::Value, emu::SyscallArgs::own, true},
      {emu::row::NULL6, emu::SyscallResult::Value, emu::SyscallArgs::none, true},
      {emu::row::gmc_key_hotspot_wrapper, emu::SyscallResult::Zero, emu::SyscallArgs::own, false},
      {emu::row::_createstring, emu::SyscallResult::Pointer, emu::SyscallArgs::own, false},
      {emu::row::acc_rand_0, emu::SyscallResult::Half, emu::SyscallArgs::rule, false},
      {emu::row::_initscenesystem, emu::SyscallResult::Value, emu::SyscallArgs::wrapped, false},
  };
  for (const Case& c : cases) {
    const emu::SyscallRow* r = emu::syscall_row(c.row);
    EXPECT_EQ(r->result, c.result) << r->name;
    EXPECT_EQ(r->args, c.args) << r->name;
    // Expects false for the rows that need a handler from a module, so none may have been
    // installed for them when this runs.
    EXPECT_EQ(emu::syscall_served(c.row), c.served_by_the_core) << r->name;
  }
}

// A row without a handler must still return 0 each time, so that the game goes on, but it may name
// itself in the log only once.
TEST_F(BridgeTest, UnbuiltRowsSayWhoTheyAreOnceAndReturnZero) {
  for (int n = 0; n < 3; ++n) {
    ctx_->r[4] = 5;
    EXPECT_EQ(syscall(1), 0u);
  }
  std::string w = warn_text();
  const std::string line = "system call acc_increment_meter is not available yet";
  size_t first = w.find(line);
  ASSERT_NE(first, std::string::npos) << w;
  // The search restarts one character after the first hit, so a second copy of the line anywhere
  // later in the log is found.
  EXPECT_EQ(w.find(line, first + 1), std::string::npos) << "once per row";
}

TEST_F(BridgeTest, WarnLogStartsEachRunWithAHeaderAndLimitsRepeats) {
  for (int i = 0; i < 100; ++i) emu::warn_log("same line");
  emu::warn_log("other line");
  std::string w = warn_text();
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // log begins with the header.
  EXPECT_EQ(w.rfind("\n\nprogram started ", 0), 0u) << w;
  // The header's own words start at index 2, after the two line breaks, so a search from 20 can
  // find only a second header.
  EXPECT_EQ(w.find("program started", 20), std::string::npos) << "one header per run";
  size_t count = 0;
  for (size_t at = w.find("same line"); at != std::string::npos; at = w.find("same line", at + 1)) ++count;
  // The count includes the summary line checked next, because that line also contains the repeated
  // text.
  EXPECT_LT(count, 10u) << "a repeated line must not flood the log";
  EXPECT_NE(w.find("same line (repeated 64 times)"), std::string::npos);
  EXPECT_NE(w.find("other line"), std::string::npos);
}

// Unlike the notice for a row that is not available, which comes once, this warning must appear
// again on the second call.
TEST_F(BridgeTest, ReadMachineOptionsWarnsOnEveryCall) {
  syscall(269);
  syscall(269);
  std::string w = warn_text();
  size_t first = w.find("acc_read_machine_options() is not forwards compatible!");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(w.find("acc_read_machine_options() is not forwards compatible!", first + 1), std::string::npos);
}

TEST_F(BridgeTest, GameFunctionsUseTheirTrampolinesAndResultForms) {
  set_trampoline(77, kGameCode);       // get_game_mode: low 16 bits
  set_trampoline(35, kGameCode + 16);  // get_secondary_functions: low 8 bits
  set_trampoline(4, kGameCode + 32);   // gTok: all 32
  // Each value has bits above the width its stub keeps. 0x12345678 must come back as 0x5678 and
  // 0x1FF as 0xFF, while gTok returns 7 + 0x10000000 whole, so a stub with the wrong result form
  // shows at once.
  fake::set_game_code(kGameCode, [](emu::Sh4Context* c) { c->r[0] = 0x12345678; });
  fake::set_game_code(kGameCode + 16, [](emu::Sh4Context* c) { c->r[0] = 0x1FF; });
  fake::set_game_code(kGameCode + 32, [](emu::Sh4Context* c) { c->r[0] = c->r[4] + 0x10000000; });
  EXPECT_EQ(emu::gamefn::get_game_mode(), 0x5678);
  EXPECT_EQ(emu::gamefn::get_secondary_functions(), 0xFF);
  EXPECT_EQ(emu::gamefn::gTok(7), 0x10000007u);
  EXPECT_STREQ(fake::calls().back().name.c_str(), "gTok");
}

TEST_F(BridgeTest, ImplementedMeansPatternAndTarget) {
  set_trampoline(41, kGameCode);
  set_trampoline(39, 0);
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::video_game_setup), 1);
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::gam_init), 0) << "pattern with a 0 target";
  EXPECT_EQ(emu::is_game_function_implemented(&emu::warn_log_reset), 0) << "not a stub";
  // The pattern matters, not only the target word.
  emu::rom_image_pointer()[emu::kTrampolineOffset + 12 * 41] = 0;
  // Trampolines are 12 apart, so the write above hits the start of number 41, at 12 * 41 = 492
  // past kTrampolineOffset. Its target is still kGameCode, yet the function no longer counts as
  // implemented.
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::video_game_setup), 0);
}

// No trampoline is set here, so the stub must warn and return without entering game code, which
// the empty call list shows.
TEST_F(BridgeTest, UnimplementedGameFunctionWarnsAndReturnsAtOnce) {
  emu::gamefn::video_game_setup();
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_NE(warn_text().find("unimplemented game function video_game_setup"), std::string::npos);
}

TEST_F(BridgeTest, ArgumentsBeyondFourGoOnTheStack) {
  set_trampoline(62, kGameCode);  // sfw_Search_for_wins(8): fifth at @R15, eighth at @(12,R15)
  set_trampoline(34, kGameCode);  // OVX_Demo(3): all three on the stack, first at @R15
  emu::gamefn::sfw_Search_for_wins(1, 2, 3, 4, 5, 6, 7, 8);
  const fake::Call& c = fake::calls().back();
  EXPECT_EQ(c.r[4], 1u);
  EXPECT_EQ(c.r[7], 4u);
  EXPECT_EQ(c.stack[0], 5u);
  EXPECT_EQ(c.stack[3], 8u);
  emu::gamefn::OVX_Demo(10, 20, 30);
  const fake::Call& d = fake::calls().back();
  // r4 is 0 rather than 10, so the first argument went to the stack and was not passed in a
  // register as well.
  EXPECT_EQ(d.r[4], 0u);
  EXPECT_EQ(d.stack[0], 10u);
  EXPECT_EQ(d.stack[1], 20u);
  EXPECT_EQ(d.stack[2], 30u);
}

TEST_F(BridgeTest, DataRequestGivesTheGameWordsItCanWriteTo) {
  set_trampoline(100, kGameCode);
  u32 record = guest_bytes(16);
  // The words the game writes are guest memory while it runs (they go back to the heap after).
  static bool words_mapped;
  // The flag is static so that the lambda can set it without a capture. It keeps its value between
  // runs in one process, hence the reset.
  words_mapped = false;
  fake::set_game_code(kGameCode, [record](emu::Sh4Context* c) {
    words_mapped = guest::is_mapped(c->r[5], 4);
    *guest::host_as<u32>(c->r[5]) = 0x1234;
    // r6 is 0 when the caller passed null for the second word, as the last call of this test does.
    if (c->r[6]) *guest::host_as<u32>(c->r[6]) = 0x5678;
    c->r[0] = record;
  });
  u32 a = 0, b = 0;  // host stack: the game never sees these addresses
  // The stub gives the game two guest words in place of &a and &b and copies their contents back
  // afterwards, so a becomes 0x1234 and b 0x5678.
  EXPECT_EQ(Get_Data_From_Game_sys2game(25, &a, &b), record);
  EXPECT_EQ(a, 0x1234u);
  EXPECT_EQ(b, 0x5678u);
  EXPECT_TRUE(words_mapped);
  EXPECT_EQ(Get_Data_From_Game_sys2game(25, &a, nullptr), record);
}

TEST_F(BridgeTest, StatisticsMenuCallbacksBecomeNativeEntries) {
  set_trampoline(98, kGameCode);
  u32 menu = guest_bytes(12), list1 = guest_bytes(40), list2 = guest_bytes(36), list3 = guest_bytes(36);
  u32* m = guest::host_as<u32>(menu, 3);
  m[0] = list1;
  m[1] = list2;
  m[2] = list3;
  // The lists go in groups of three words. Names sit at words 0 and 3 of the second list, and the
  // matching callbacks at words 2 and 5 of the third.
  guest::host_as<u32>(list2, 9)[0] = guest_string("first");
  guest::host_as<u32>(list2, 9)[3] = guest_string("second");
  guest::host_as<u32>(list3, 9)[2] = kGameCode + 0x100;
  guest::host_as<u32>(list3, 9)[5] = kGameCode + 0x200;
  fake::set_game_code(kGameCode, [menu](emu::Sh4Context* c) { c->r[0] = menu; });
  fake::set_game_code(kGameCode + 0x200, [](emu::Sh4Context* c) { c->r[0] = 222; });
  EXPECT_EQ(emu::gamefn::get_gss_menu(), menu);
  // This word held kGameCode + 0x200 before the call. It must now be the address of a native
  // entry, the one for the second callback, which runs that same game code and returns its 222.
  u32 native = guest::host_as<u32>(list3, 9)[5];
  const emu::NativeEntry* e = emu::native_entry_at(native);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "omm_gss_fn1");
  EXPECT_EQ(emu::omm_gss_fn1(), 222u);
  EXPECT_EQ(fake::calls().back().name, "omm_gss_fn1");
  // Only the first call of the run replaces callbacks.
  guest::host_as<u32>(list3, 9)[5] = kGameCode + 0x300;
  emu::gamefn::get_gss_menu();
  EXPECT_EQ(guest::host_as<u32>(list3, 9)[5], kGameCode + 0x300);
}

// A slot belongs to an address, not a name: registering kGameCode again as "second" returns the
// same thunk and keeps the name "first". Address 0 gets no thunk.
TEST_F(BridgeTest, CallbackSlotsAreKeptPerAddress) {
  emu::GameCallbackThunk a = emu::register_game_callback("first", kGameCode);
  emu::GameCallbackThunk b = emu::register_game_callback("second", kGameCode);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(emu::game_callback_name(emu::game_callback_slot(a)), "first");
  EXPECT_EQ(emu::register_game_callback("zero", 0), nullptr);

  a(1, 2, 3, 4);
  const fake::Call& c = fake::calls().back();
  EXPECT_EQ(c.address, kGameCode);
  EXPECT_EQ(c.name, "first");
  EXPECT_EQ(c.r[4], 1u);
  EXPECT_EQ(c.r[5], 2u);
  EXPECT_EQ(c.r[6], 3u);
  EXPECT_EQ(c.r[7], 4u);

  // Slot 0 already holds kGameCode, so starting at 1 fills exactly the remaining slots, each with
  // an address of its own.
  for (int i = 1; i < emu::kCallbackSlots; ++i) {
    EXPECT_NE(emu::register_game_callback("fill", kGameCode + 4 * u32(i)), nullptr) << i;
  }
  // The address must be one the loop did not use, or its old slot would be found. With 100 slots
  // the loop ends at offset 396, and this one is 400.
  EXPECT_EQ(emu::register_game_callback("101st", kGameCode + 4 * 100), nullptr);
  EXPECT_EQ(emu::register_game_callback("again", kGameCode), a) << "a known address still finds its slot";
}

TEST_F(BridgeTest, DisplayCallbacksOnlyForGameCode) {
  emu::display_callback_lock();
  // One address just below the image and one just past its end: both must be refused with -1.
  EXPECT_EQ(emu::register_display_callback(ctx_, emu::ROM_IMAGE_BASE - 4), -1);
  EXPECT_EQ(emu::register_display_callback(ctx_, emu::ROM_IMAGE_BASE + kRomSize + 2), -1);
  int slot = emu::register_display_callback(ctx_, kGameCode);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(emu::register_display_callback(ctx_, kGameCode), slot);
  emu::display_callback_unlock();
  emu::display_callback_thunk(slot)(7, 8);
  EXPECT_EQ(fake::calls().back().name, "display_data_screen_callback0");
  EXPECT_EQ(fake::calls().back().r[5], 8u);
}

// A fake interface table: 30 native entries, entry 15 takes a callback.
u32 g_last_callback_result;
// Builds a table of guest addresses of native entries and returns its own guest address, which is
// what a lookup of "3d.api" hands to the game.
u32 build_test_table() {
  u32* table = guest::heap_new_zeroed<u32>(30);  // the run's: freed when the records are renewed
  using A = emu::NativeArg;
  for (int i = 0; i < 30; ++i) {
    table[i] = emu::native_entry_register(
        "test.api entry", emu::NativeSignature(emu::NativeResult::Int, {A::Int, A::Int, A::Int, A::Int}),
        [](emu::NativeCall& c) -> u32 { return c.word[0] + 1; });
  }
  // Replaces the plain entry the loop put at 15. Its third argument is declared as a callback, so
  // the native receives something it can call instead of a raw game address.
  table[15] = emu::native_entry_register(
      "test.api PlayNTimes", emu::NativeSignature(emu::NativeResult::Int, {A::Int, A::Int, A::Callback, A::Ptr}),
      [](emu::NativeCall& c) -> u32 {
        // The callback's result goes to a global while the entry returns 1, so a test can tell the
        // two apart. 0xDEAD marks a call that came without a callback.
        g_last_callback_result = c.callback[2] ? c.callback[2](c.word[3], 0, 0, 0) : 0xDEAD;
        return 1;
      });
  return guest::to_guest(table);
}
emu::InterfaceRecord g_wrap(build_test_table, "3d.api", 1);
// A table of ten entries, as the reel table is, each taking three numbers.
u32 build_short_table() {
  // Each argument becomes one decimal digit of the result, so a lost, changed or swapped argument
  // is visible in the number.
  u32* table = guest::heap_new_zeroed<u32>(10);
  using A = emu::NativeArg;
  for (int i = 0; i < 10; ++i)
    table[i] = emu::native_entry_register(
        "short.api entry", emu::NativeSignature(emu::NativeResult::Int, {A::Int, A::Int, A::Int}),
        [](emu::NativeCall& c) -> u32 { return c.word[0] * 100 + c.word[1] * 10 + c.word[2]; });
  return guest::to_guest(table);
}
emu::InterfaceRecord g_short(build_short_table, "short.api", 1);
// These records hold fixed addresses and are only looked up, never called through. Globals in one
// source file are constructed in the order they are defined, and the tie between the two version 3
// records depends on it: keep this one first.
emu::InterfaceRecord g_test_v3(0x40000000u, "test.api", 3);
emu::InterfaceRecord g_test_v3_later(0x40000100u, "test.api", 3);
emu::InterfaceRecord g_test_neg(0x40000200u, "test.api", -2);

TEST(InterfaceRegistry, VersionRules) {
  struct Case {
    const char* name;
    i32 version;
    u32 expected;
  } cases[] = {
      {"test.api", 0, 0x40000000u},   // highest version; the one registered first on a tie
      {"test.api", 3, 0x40000000u},   {"test.api", 4, 0},
      {"test.api", -2, 0x40000200u},  {"test.api", -1, 0},
      {"TEST.API", 0, 0},             {"unknown", 0, 0},
  };
  // Version 0 asks for the highest version, and any other number must match exactly: 4 and -1 give
  // 0 although 3 and -2 exist. Names are case sensitive.
  for (const Case& c : cases) EXPECT_EQ(emu::LookupInterface(c.name, c.version), c.expected) << c.name << " " << c.version;
}

TEST_F(BridgeTest, FindInterfaceRecordsTablesAndWrapsTheirCallbacks) {
  for (int n = 0; n < 2; ++n) {
    ctx_->r[4] = guest_string("3d.api");
    ctx_->r[5] = 1;
    syscall(26);
  }
  u32 table = ctx_->r[0];
  ASSERT_NE(table, 0u);
  EXPECT_EQ(emu::interface_slot_table(0), table);
  EXPECT_EQ(emu::interface_slot_table(1), 0u) << "recorded once";

  set_trampoline(0, 0);
  fake::set_game_code(kGameCode, [](emu::Sh4Context* c) { c->r[0] = c->r[4] * 2; });
  // Acts as the game jumping to entry 15: pc holds the entry's address and r4 to r7 its arguments.
  // The callback in r6 is run with the 21 from r7 and doubles it, which gives the 42 checked
  // below, while r0 gets the entry's own 1.
  ctx_->pc = word(table + 4 * 15);
  ctx_->r[4] = 1;
  ctx_->r[5] = 2;
  ctx_->r[6] = kGameCode;
  ctx_->r[7] = 21;
  emu::jsr_guard(ctx_);
  EXPECT_EQ(ctx_->r[0], 1u);
  EXPECT_EQ(g_last_callback_result, 42u);
  EXPECT_EQ(fake::calls().back().name, "playntimes callback");

  // Only the 3D table's entries take a callback: entry 2 of another recorded table is called with
  // all its arguments, as any entry is.
  ctx_->r[4] = guest_string("short.api");
  ctx_->r[5] = 1;
  const u32 short_table = syscall(26);
  ASSERT_NE(short_table, 0u);
  ASSERT_EQ(emu::interface_slot_table(1), short_table);
  // r6 holds the plain number 3 in the place where the 3D table's entry takes its callback. It
  // must arrive unchanged, giving 1 * 100 + 2 * 10 + 3 = 123.
  ctx_->pc = word(short_table + 4 * 2);
  ctx_->r[4] = 1;
  ctx_->r[5] = 2;
  ctx_->r[6] = 3;
  emu::jsr_guard(ctx_);
  EXPECT_EQ(ctx_->r[0], 123u);

  // Ten slots: the eleventh distinct table is not recorded, and its entries take the plain path.
  for (u32 i = 1; i < 11; ++i) emu::register_interface("more", 1, 0x40000000u + 0x100 * i);
  // The two tables found above hold slots 0 and 1, so i = 1 to 8 fill slots 2 to 9 and the last
  // slot gets i = 8. The tables for i = 9 and 10 find no room.
  EXPECT_EQ(emu::interface_slot_table(9), 0x40000000u + 0x100 * 8);
  for (int i = 0; i < emu::kInterfaceSlots; ++i) EXPECT_NE(emu::interface_slot_table(i), 0x40000000u + 0x100 * 10);

  ctx_->r[4] = guest_string("unknown.api");
  ctx_->r[5] = 0;
  EXPECT_EQ(syscall(26), 0u);
}

}  // namespace

namespace {

u32 g_seen[4];
// Five parameters of mixed types: the first four come from r4 to r7 and the fifth from the stack.
// The strange name of the fourth only says which word it is.
int probe_native(int a, const char* text, u32* out, u32 fifth_word_three, int fifth) {
  g_seen[0] = u32(a);
  g_seen[1] = u32(std::strlen(text));
  g_seen[2] = fifth_word_three;
  *out = 0xABCD;
  return fifth * 2;
}
// Every byte differs, so the part of the value left in r0 shows which result form a row has.
u32 wide_result(emu::Sh4Context*) { return 0x12345678; }

TEST_F(BridgeTest, InstalledRowsFollowTheUnpackingRule) {
  u32 out = guest_bytes(4);
  // by_rule takes the native's own parameter types to decide how each word is unpacked, so the
  // text and the out pointer reach it as host pointers.
  ASSERT_TRUE(emu::syscall_install(146, emu::by_rule<&probe_native>));
  ctx_->r[4] = emu::kFillPattern;
  ctx_->r[5] = guest_string("hello");
  ctx_->r[6] = out;
  ctx_->r[7] = 3;
  set_stack({21});
  EXPECT_EQ(syscall(146), 42u);
  EXPECT_EQ(g_seen[0], 0u) << "the fill pattern reads as 0";
  EXPECT_EQ(g_seen[1], 5u);
  EXPECT_EQ(g_seen[2], 3u);
  EXPECT_EQ(word(out), 0xABCDu);
  ctx_->r[6] = 0x10;  // unmapped: the call faults before the native runs
  EXPECT_EQ(syscall(146), 0xFFFFFFFFu);
  // Row 289 does not exist, so the installation must report failure.
  EXPECT_FALSE(emu::syscall_install(289, emu::by_rule<&probe_native>));
}

TEST_F(BridgeTest, ResultFormsByRow) {
  struct Case {
    int row;
    u32 r0;
  } cases[] = {{143, 0x78}, {274, 0x78}, {162, 0x5678}, {161, 0}, {4, 0}, {105, 0x12345678}, {138, 0x12345678}};
  // Of 0x12345678, rows 143 and 274 keep the low byte, 162 keeps the low half, 161 and 4 give 0
  // whatever the handler returns, and 105 and 138 pass all 32 bits.
  for (const Case& c : cases) {
    emu::syscall_install(c.row, wide_result);
    EXPECT_EQ(syscall(c.row), c.r0) << emu::syscall_row(c.row)->name;
    // Installing null takes the handler out again. For row 143 this brings back the built-in one,
    // which the last check relies on.
    emu::syscall_install(c.row, nullptr);
  }
  EXPECT_EQ(syscall(143), 0u) << "the built-in handler is back";
}

}  // namespace

namespace {

u32 g_screen_rows;
void data_screen_native(u32 rows) { g_screen_rows = rows; }

TEST_F(BridgeTest, DataScreenCallbacksBecomeEntriesTheScreensCanCall) {
  // Only the second of the three natives is given, the one for the data screen. The prompt screen
  // stays without one, which the end of this test needs.
  screens::install_screen_natives({nullptr, data_screen_native, nullptr});
  u32 rows = guest_bytes(3 * sizeof(screens::DisplayDataRow));
  auto* r = guest::host_as<screens::DisplayDataRow>(rows, 3);
  r[0] = {guest_string("Credits"), 0x0102, kGameCode, 7, 0x0203, 10};
  r[1] = {guest_string("Bets"), 0x0302, 0x40000000, 8, 0x0403, 10};  // not game code: stays
  // Combines both arguments in the result: id 7 and a buffer that is not null give 7 * 100 + 1 =
  // 701.
  fake::set_game_code(kGameCode, [](emu::Sh4Context* c) { c->r[0] = c->r[4] * 100 + (c->r[5] != 0); });
  ctx_->r[4] = rows;
  EXPECT_EQ(syscall(260), 0u);
  EXPECT_EQ(g_screen_rows, rows);
  EXPECT_NE(emu::native_entry_at(r[0].value_callback), nullptr);
  EXPECT_EQ(r[1].value_callback, 0x40000000u);
  u32 args[2] = {u32(r[0].id), guest_bytes(16)};
  EXPECT_EQ(emu::call_function_word("value", r[0].value_callback, args, 2), 701u);
  EXPECT_EQ(fake::calls().back().name, "display_data_screen_callback0");
  // The address was left in the row as it was, so calling it must fail softly, with 0 and a
  // warning that shows the address.
  EXPECT_EQ(emu::call_function_word("value", r[1].value_callback, args, 2), 0u);
  EXPECT_NE(warn_text().find("value: 40000000 is neither a native entry nor game code"), std::string::npos);

  // Without the screens module the row says so once.
  ctx_->r[4] = 0;
  EXPECT_EQ(syscall(206), 0u);
  EXPECT_NE(warn_text().find("system call display_prompt_screen is not available yet"), std::string::npos);
}

}  // namespace

namespace {

// A module's own row with a game callback: the helper turns the game address into a thunk that
// runs it under the name the row gives.
emu::GameCallbackThunk g_event;
u32 set_scene_event_row(emu::Sh4Context* ctx) {
  i32 scene = static_cast<i32>(emu::get_reg_param(ctx, 4));
  char name[32];
  std::snprintf(name, sizeof name, "sceneevent %d", scene);
  g_event = emu::get_callback_param(ctx, 5, name);
  // Gives 0 only if scene 12 and the 99 in r6 both arrived, so a wrong register turns the row's
  // result into -1.
  return scene == 12 && emu::get_reg_param(ctx, 6) == 99 ? 0 : u32(-1);
}

TEST_F(BridgeTest, CallbackParameterBecomesAThunkUnderTheRowsName) {
  ctx_->r[4] = 12;
  ctx_->r[5] = kGameCode;
  ctx_->r[6] = 99;
  EXPECT_EQ(syscall(emu::row::_setsceneevent), 0u) << "not installed: 0";
  EXPECT_NE(warn_text().find("system call _setsceneevent is not available yet"), std::string::npos);
  emu::syscall_install(emu::row::_setsceneevent, set_scene_event_row);
  EXPECT_EQ(syscall(emu::row::_setsceneevent), 0u);
  // The row also returned 0 before the handler was installed, so the stored thunk is what proves
  // that the handler ran.
  ASSERT_NE(g_event, nullptr);
  g_event(99, 0, 0, 0);
  EXPECT_EQ(fake::calls().back().name, "sceneevent 12");
  EXPECT_EQ(fake::calls().back().r[4], 99u);
  emu::syscall_install(emu::row::_setsceneevent, nullptr);
}

}  // namespace

namespace {

int g_control_calls;
// Returns the running count, so r0 tells both that the handler ran and how many times it has run
// so far.
u32 control_scene_handler(emu::Sh4Context* ctx) { return ++g_control_calls; }

TEST_F(BridgeTest, InstalledHandlersRunInsideRowsWithWorkOfTheirOwn) {
  emu::syscall_install(115, control_scene_handler);
  ctx_->r[4] = 0;
  // The row checks the scene id before it passes the call on, so the installed handler must not
  // have been counted yet.
  EXPECT_EQ(syscall(115), 0u) << "scene id 0 never reaches the native";
  EXPECT_EQ(g_control_calls, 0);
  ctx_->r[4] = 3;
  EXPECT_EQ(syscall(115), 1u);
  emu::syscall_install(269, control_scene_handler);
  // The same handler now serves row 269, and the count goes on to 2. The row's own warning must
  // still be written, since an installed handler does not replace that work.
  EXPECT_EQ(syscall(269), 2u);
  EXPECT_NE(warn_text().find("acc_read_machine_options() is not forwards compatible!"), std::string::npos);
}

}  // namespace

namespace {

// With the ROM image rebased into the heap, game pointers into the image are not host addresses:
// the stubs convert the words of the records the game returns.
TEST_F(BridgeTest, RecordsFromARebasedImageAreConverted) {
  u8* block = emu::alloc_rom_fallback(kRomSize);
  ASSERT_NE(block, nullptr);
  emu::set_rom_size(kRomSize);
  emu::set_rom_rebased(true);
  u32 host_base = guest::to_guest(block);
  // If the block happened to lie at the image's usual address, converted and unconverted pointers
  // would be equal and the checks below would prove nothing.
  ASSERT_NE(host_base, emu::ROM_IMAGE_BASE);
  set_trampoline(70, kGameCode);  // get_game_lines
  set_trampoline(95, kGameCode + 0x10);  // help_func
  constexpr u32 kRecord = 0x3000, kTable = 0x3100;
  u32* record = reinterpret_cast<u32*>(block + kRecord);
  // The six addresses are 16 apart, so every word has its own expected value and a swapped or
  // skipped word is noticed.
  for (u32 i = 0; i < 6; ++i) record[i] = emu::ROM_IMAGE_BASE + 0x4000 + 16 * i;
  u32* table = reinterpret_cast<u32*>(block + kTable);
  for (u32 i = 0; i < 4; ++i) table[i] = emu::ROM_IMAGE_BASE + 0x5000 + 16 * i;
  fake::set_game_code(kGameCode, [](emu::Sh4Context* c) { c->r[0] = emu::ROM_IMAGE_BASE + kRecord; });
  fake::set_game_code(kGameCode + 0x10, [](emu::Sh4Context* c) {
    // The stub has to ask with code 7 for the number of rows before it can convert the table. Two
    // rows of 8 bytes are the four words filled above.
    c->r[0] = c->r[4] == 7 ? 2 : emu::ROM_IMAGE_BASE + kTable;  // code 7: two rows
  });

  EXPECT_EQ(emu::gamefn::get_game_lines(1, 2), host_base + kRecord);
  EXPECT_EQ(record[0], emu::ROM_IMAGE_BASE + 0x4000) << "word 0 is not a pointer";
  for (u32 i = 1; i < 6; ++i) EXPECT_EQ(record[i], host_base + 0x4000 + 16 * i) << "word " << i;

  EXPECT_EQ(emu::gamefn::help_func(3), emu::ROM_IMAGE_BASE + kTable) << "codes other than 9 pass R0 as it is";
  EXPECT_EQ(emu::gamefn::help_func(9), host_base + kTable);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(table[i], host_base + 0x5000 + 16 * i) << "help table word " << i;
  // The setting is not part of the fixture's context, so it is cleared here to keep later tests on
  // the normal image address.
  emu::set_rom_rebased(false);
}

}  // namespace

namespace {

// A help table of more rows than the address space holds (8 bytes a row) is left as the game
// returned it, with a warning: its size must not wrap round to a small one that passes the check.
TEST_F(BridgeTest, AHelpTableLargerThanTheAddressSpaceIsLeftAlone) {
  u8* block = emu::alloc_rom_fallback(kRomSize);
  ASSERT_NE(block, nullptr);
  emu::set_rom_size(kRomSize);
  emu::set_rom_rebased(true);
  set_trampoline(95, kGameCode + 0x10);  // help_func
  constexpr u32 kTable = 0x3100;
  u32* table = reinterpret_cast<u32*>(block + kTable);
  for (u32 i = 0; i < 4; ++i) table[i] = emu::ROM_IMAGE_BASE + 0x5000 + 16 * i;
  fake::set_game_code(kGameCode + 0x10, [](emu::Sh4Context* c) {
    c->r[0] = c->r[4] == 7 ? 0x20000001u : emu::ROM_IMAGE_BASE + kTable;  // 8 x rows wraps to 8 in 32 bits
  });
  emu::gamefn::help_func(9);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(table[i], emu::ROM_IMAGE_BASE + 0x5000 + 16 * i) << "help table word " << i;
  // 536870913 is 0x20000001 in decimal, the full row count and not a wrapped one.
  EXPECT_NE(warn_text().find("help_func returned a table of 536870913 rows"), std::string::npos) << warn_text();
  emu::set_rom_rebased(false);
}

u32 g_prompt_records, g_select_records;

// The screens' rows convert the game addresses in the prompt entries and select items in place.
TEST_F(BridgeTest, ScreenRecordsFromARebasedImageAreConverted) {
  u8* block = emu::alloc_rom_fallback(kRomSize);
  ASSERT_NE(block, nullptr);
  emu::set_rom_size(kRomSize);
  emu::set_rom_rebased(true);
  // The context carries its own copy of the bases, so it is renewed after the image has moved; the
  // rows would otherwise convert with the old ones.
  ctx_->bases = emu::current_bases();
  u32 host_base = guest::to_guest(block);
  screens::install_screen_natives({[](u32 r) { g_prompt_records = r; }, nullptr, [](u32 r) { g_select_records = r; }});
  // The data screen's place in the list is null, so its row counts as not served although the
  // other two natives are installed.
  EXPECT_FALSE(emu::syscall_served(emu::row::display_data_screen)) << "no native, no row";

  auto* prompts = guest::host_as<screens::DisplayPromptEntry>(guest_bytes(3 * 20), 3);
  prompts[0] = {5, emu::ROM_IMAGE_BASE + 0x100, 1, emu::ROM_IMAGE_BASE + 0x200, 9};
  prompts[1] = {6, emu::ROM_IMAGE_BASE + 0x110, 2, 0, 9};
  prompts[2] = {0, 0, 0, emu::ROM_IMAGE_BASE + 0x300, 0};  // the end: left alone
  ctx_->r[4] = guest::to_guest(prompts);
  EXPECT_EQ(syscall(emu::row::display_prompt_screen), 0u);
  EXPECT_EQ(g_prompt_records, guest::to_guest(prompts));
  EXPECT_EQ(prompts[0].text, host_base + 0x100);
  EXPECT_EQ(prompts[0].visibility, host_base + 0x200);
  EXPECT_EQ(prompts[1].text, host_base + 0x110);
  // A visibility of 0 means there is no address. It must stay 0 and not become the base of the
  // image.
  EXPECT_EQ(prompts[1].visibility, 0u);
  // The closing entry carries an address on purpose: a conversion that ran one entry too far would
  // change it.
  EXPECT_EQ(prompts[2].visibility, emu::ROM_IMAGE_BASE + 0x300);

  auto* items = guest::host_as<screens::DisplaySelectItem>(guest_bytes(2 * 12), 2);
  items[0] = {emu::ROM_IMAGE_BASE + 0x400, 3, emu::ROM_IMAGE_BASE + 0x500};
  items[1] = {0, 0, 0};
  ctx_->r[4] = guest::to_guest(items);
  EXPECT_EQ(syscall(emu::row::display_select_screen), 0u);
  EXPECT_EQ(g_select_records, guest::to_guest(items));
  EXPECT_EQ(items[0].text, host_base + 0x400);
  EXPECT_EQ(items[0].state, host_base + 0x500);
  // An empty set takes all three natives out again, and with them the rows.
  screens::install_screen_natives({});
  EXPECT_FALSE(emu::syscall_served(emu::row::display_prompt_screen));
  emu::set_rom_rebased(false);
}

}  // namespace
