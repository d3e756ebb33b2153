#include "bridge_fixture.h"
#include "emu/callbacks.h"
#include "emu/interfaces.h"
#include "emu/native_entry.h"
#include "emu/syscall_table.h"

namespace {

using emu::gamefn::Get_Data_From_Game_sys2game;

constexpr u32 kGameCode = 0x08002000;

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
  EXPECT_EQ(emu::syscall_row(289), nullptr);
  EXPECT_EQ(emu::syscall_find("sscanf"), 30);
  for (int i = 0; i < emu::kSyscallCount; ++i) {
    const char* name = emu::syscall_row(i)->name;
    EXPECT_EQ(emu::syscall_find(name), i) << "names are unique: " << name;
  }
}

TEST_F(BridgeTest, UnbuiltRowsSayWhoTheyAreOnceAndReturnZero) {
  for (int n = 0; n < 3; ++n) {
    ctx_->r[4] = 5;
    EXPECT_EQ(syscall(1), 0u);
  }
  std::string w = warn_text();
  const std::string line = "system call acc_increment_meter is not available yet";
  size_t first = w.find(line);
  ASSERT_NE(first, std::string::npos) << w;
  EXPECT_EQ(w.find(line, first + 1), std::string::npos) << "once per row";
}

TEST_F(BridgeTest, WarnLogStartsEachRunWithAHeaderAndLimitsRepeats) {
  for (int i = 0; i < 100; ++i) emu::warn_log("same line");
  emu::warn_log("other line");
  std::string w = warn_text();
  EXPECT_EQ(w.rfind("\n\nprogram started ", 0), 0u) << w;
  EXPECT_EQ(w.find("program started", 20), std::string::npos) << "one header per run";
  size_t count = 0;
  for (size_t at = w.find("same line"); at != std::string::npos; at = w.find("same line", at + 1)) ++count;
  EXPECT_LT(count, 10u) << "a repeated line must not flood the log";
  EXPECT_NE(w.find("same line (repeated 64 times)"), std::string::npos);
  EXPECT_NE(w.find("other line"), std::string::npos);
}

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
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::video_game_setup), 0);
}

TEST_F(BridgeTest, UnimplementedGameFunctionWarnsAndReturnsAtOnce) {
  emu::gamefn::video_game_setup();
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_NE(warn_text().find("unimplemented game function video_game_setup"), std::string::npos);
}

TEST_F(BridgeTest, ArgumentsBeyondFourGoOnTheStack) {
  set_trampoline(62, kGameCode);  // sfw_Search_for_wins(8): fifth at @(12,R15), eighth at @R15
  set_trampoline(34, kGameCode);  // OVX_Demo(3): all three on the stack, first at @R15
  emu::gamefn::sfw_Search_for_wins(1, 2, 3, 4, 5, 6, 7, 8);
  const fake::Call& c = fake::calls().back();
  EXPECT_EQ(c.r[4], 1u);
  EXPECT_EQ(c.r[7], 4u);
  EXPECT_EQ(c.stack[0], 8u);
  EXPECT_EQ(c.stack[3], 5u);
  emu::gamefn::OVX_Demo(10, 20, 30);
  const fake::Call& d = fake::calls().back();
  EXPECT_EQ(d.r[4], 0u);
  EXPECT_EQ(d.stack[0], 10u);
  EXPECT_EQ(d.stack[1], 20u);
  EXPECT_EQ(d.stack[2], 30u);
}

TEST_F(BridgeTest, DataRequestGivesTheGameWordsItCanWriteTo) {
  set_trampoline(100, kGameCode);
  u32 record = guest_bytes(16);
  fake::set_game_code(kGameCode, [record](emu::Sh4Context* c) {
    *guest::host_as<u32>(c->r[5]) = 0x1234;
    if (c->r[6]) *guest::host_as<u32>(c->r[6]) = 0x5678;
    c->r[0] = record;
  });
  u32 a = 0, b = 0;  // host stack: the game never sees these addresses
  EXPECT_EQ(Get_Data_From_Game_sys2game(25, &a, &b), record);
  EXPECT_EQ(a, 0x1234u);
  EXPECT_EQ(b, 0x5678u);
  EXPECT_TRUE(guest::is_mapped(fake::calls().back().r[5], 4));
  EXPECT_EQ(Get_Data_From_Game_sys2game(25, &a, nullptr), record);
}

TEST_F(BridgeTest, StatisticsMenuCallbacksBecomeNativeEntries) {
  set_trampoline(98, kGameCode);
  u32 menu = guest_bytes(12), list1 = guest_bytes(40), list2 = guest_bytes(36), list3 = guest_bytes(36);
  u32* m = guest::host_as<u32>(menu, 3);
  m[0] = list1;
  m[1] = list2;
  m[2] = list3;
  guest::host_as<u32>(list2, 9)[0] = guest_string("first");
  guest::host_as<u32>(list2, 9)[3] = guest_string("second");
  guest::host_as<u32>(list3, 9)[2] = kGameCode + 0x100;
  guest::host_as<u32>(list3, 9)[5] = kGameCode + 0x200;
  fake::set_game_code(kGameCode, [menu](emu::Sh4Context* c) { c->r[0] = menu; });
  fake::set_game_code(kGameCode + 0x200, [](emu::Sh4Context* c) { c->r[0] = 222; });
  EXPECT_EQ(emu::gamefn::get_gss_menu(), menu);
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

  for (int i = 1; i < emu::kCallbackSlots; ++i) {
    EXPECT_NE(emu::register_game_callback("fill", kGameCode + 4 * u32(i)), nullptr) << i;
  }
  EXPECT_EQ(emu::register_game_callback("101st", kGameCode + 4 * 100), nullptr);
  EXPECT_EQ(emu::register_game_callback("again", kGameCode), a) << "a known address still finds its slot";
}

TEST_F(BridgeTest, DisplayCallbacksOnlyForGameCode) {
  emu::display_callback_lock();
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
u32 build_test_table() {
  static u32* table = guest::heap_new_zeroed<u32>(30);
  using A = emu::NativeArg;
  for (int i = 0; i < 30; ++i) {
    table[i] = emu::native_entry_register(
        "test.api entry", emu::NativeSignature(emu::NativeResult::Int, {A::Int, A::Int, A::Int, A::Int}),
        [](emu::NativeCall& c) -> u32 { return c.word[0] + 1; });
  }
  table[15] = emu::native_entry_register(
      "test.api PlayNTimes", emu::NativeSignature(emu::NativeResult::Int, {A::Int, A::Int, A::Callback, A::Ptr}),
      [](emu::NativeCall& c) -> u32 {
        g_last_callback_result = c.callback[2] ? c.callback[2](c.word[3], 0, 0, 0) : 0xDEAD;
        return 1;
      });
  return guest::to_guest(table);
}
emu::InterfaceRecord g_wrap(build_test_table, "wrap.api", 1);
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
  for (const Case& c : cases) EXPECT_EQ(emu::LookupInterface(c.name, c.version), c.expected) << c.name << " " << c.version;
}

TEST_F(BridgeTest, FindInterfaceRecordsTablesAndWrapsTheirCallbacks) {
  for (int n = 0; n < 2; ++n) {
    ctx_->r[4] = guest_string("wrap.api");
    ctx_->r[5] = 1;
    syscall(26);
  }
  u32 table = ctx_->r[0];
  ASSERT_NE(table, 0u);
  EXPECT_EQ(emu::interface_slot_table(0), table);
  EXPECT_EQ(emu::interface_slot_table(1), 0u) << "recorded once";

  set_trampoline(0, 0);
  fake::set_game_code(kGameCode, [](emu::Sh4Context* c) { c->r[0] = c->r[4] * 2; });
  ctx_->pc = word(table + 4 * 15);
  ctx_->r[4] = 1;
  ctx_->r[5] = 2;
  ctx_->r[6] = kGameCode;
  ctx_->r[7] = 21;
  emu::jsr_guard(ctx_);
  EXPECT_EQ(ctx_->r[0], 1u);
  EXPECT_EQ(g_last_callback_result, 42u);
  EXPECT_EQ(fake::calls().back().name, "playntimes callback");

  // Ten slots: the eleventh distinct table is not recorded, and its entries take the plain path.
  for (u32 i = 1; i < 11; ++i) emu::register_interface("more", 1, 0x40000000u + 0x100 * i);
  EXPECT_EQ(emu::interface_slot_table(9), 0x40000000u + 0x100 * 9);
  for (int i = 0; i < emu::kInterfaceSlots; ++i) EXPECT_NE(emu::interface_slot_table(i), 0x40000000u + 0x100 * 10);

  ctx_->r[4] = guest_string("unknown.api");
  ctx_->r[5] = 0;
  EXPECT_EQ(syscall(26), 0u);
}

}  // namespace
