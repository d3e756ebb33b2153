// The test game on the real interpreter: system calls, the math table, an interface table with
// wrapped callbacks, native entries, jumps that must fault, and native code calling the game's
// functions and callbacks. The pure part is compared byte for byte with the same code run under
// qemu-sh4 against plain C versions of the system calls.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "emu/bridge.h"
#include "emu/callbacks.h"
#include "emu/game_functions.h"
#include "emu/interfaces.h"
#include "emu/memory_map.h"
#include "emu/native_entry.h"
#include "emu/sh4.h"
#include "emu/warn_log.h"
#include "platform/gos.h"

namespace {

enum Entry {
  kPure, kFormat, kMath, kInterface, kCallbackTarget, kJumps, kZeroJumps, kGos, kGosNesting,
  kReentryTarget, kReentryCalls, kReentering
};

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string data_path(const char* name) {
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : ".") + "/" + name;
}

// A stand-in for the 3D table ("3d.api" version 1): plain entries, mixed float and integer
// arguments, stack arguments and two of the entries whose callbacks the bridge wraps.
u32 build_test_api() {
  using A = emu::NativeArg;
  using R = emu::NativeResult;
  u32* t = guest::heap_new_zeroed<u32>(16);
  t[0] = emu::native_entry_register("add3", emu::NativeSignature(R::Int, {A::Int, A::Int, A::Int}),
                                    [](emu::NativeCall& c) { return c.word[0] + c.word[1] + c.word[2]; });
  t[1] = emu::native_entry_register("scale", emu::NativeSignature(R::Float, {A::Float, A::Int, A::Float}),
                                    [](emu::NativeCall& c) {
                                      return std::bit_cast<u32>(c.f(0) * float(i32(c.word[1])) + c.f(2));
                                    });
  t[2] = emu::native_entry_register("set_engine_callback", emu::NativeSignature(R::Int, {A::Callback, A::Ptr}),
                                    [](emu::NativeCall& c) { return c.callback[0] ? c.callback[0](c.word[1], 5, 0, 0) : 0; });
  t[3] = emu::native_entry_register(
      "sum6", emu::NativeSignature(R::Int, {A::Int, A::Int, A::Int, A::Int, A::Int, A::Int}), [](emu::NativeCall& c) {
        u32 s = 0;
        for (int i = 0; i < 6; ++i) s += c.word[i] * u32(i + 1);
        return s;
      });
  t[15] = emu::native_entry_register(
      "play_n_times", emu::NativeSignature(R::Int, {A::Int, A::Int, A::Callback, A::Ptr}),
      [](emu::NativeCall& c) { return c.callback[2] ? c.callback[2](c.word[3], 0, 0, 0) + c.word[1] : 0; });
  return guest::to_guest(t);
}
emu::InterfaceRecord g_test_api(build_test_api, "3d.api", 1);

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<u8> image = read_file(data_path("bridge_game.bin"));
    ASSERT_GT(image.size(), 0x800u) << "the test game was not built";
    emu::reserve_emulated_memory();
    ASSERT_NE(emu::rom_image_pointer(), nullptr);
    std::memcpy(emu::rom_image_pointer(), image.data(), image.size());
    emu::set_rom_size(u32(image.size()));
    emu::bridge_install();
    emu::warn_log_set_path(::testing::TempDir() + "bridge_game_warn.txt");
    emu::warn_log_reset();
    base::set_log_sink([this](std::string_view t) { output_ += t; });
    out_ = static_cast<u8*>(guest::heap_calloc(1024));
  }
  void TearDown() override {
    base::set_log_sink({});
    guest::heap_free(out_);
  }

  u32 entry(Entry e) { return *reinterpret_cast<u32*>(emu::rom_image_pointer() + 4 * e); }
  u32 run(Entry e) {
    u32 arg = guest::to_guest(out_);
    return emu::call_game_function("test", entry(e), &arg, 1);
  }
  i32 result(int i) { return reinterpret_cast<i32*>(out_)[i]; }

  u8* out_ = nullptr;
  std::string output_;
};

TEST_F(GameTest, PureTestsMatchQemu) {
  std::vector<u8> reference = read_file(data_path("bridge_game_ref.out"));
  if (reference.empty()) GTEST_SKIP() << "no qemu-sh4 reference output";
  u32 n = run(kPure);
  ASSERT_EQ(n, reference.size()) << output_;
  for (u32 i = 0; i < n; ++i) EXPECT_EQ(out_[i], reference[i]) << "byte " << i;
}

TEST_F(GameTest, FormatRowsMatchTheHostRuntime) {
  char expected[128];
  int n = std::snprintf(expected, sizeof expected, "%s|%5d|%-6x|%c|%08.3f|%u|%.2e|%%", "reel", -42, 0xbeef, 'Z',
                        -12.375, 3000000000u, 0.000123);
  EXPECT_EQ(i32(run(kFormat)), n);
  EXPECT_STREQ(reinterpret_cast<char*>(out_), expected);
  int i, x;
  float f;
  char word[16];
  short s;
  int got = std::sscanf("  -17 0x1f 2.5e1 word 65535", "%d %x %f %s %hd", &i, &x, &f, word, &s);
  const i32* r = reinterpret_cast<const i32*>(out_ + 128);
  EXPECT_EQ(r[1], got);
  EXPECT_EQ(r[2], i);
  EXPECT_EQ(r[3], x);
  EXPECT_EQ(std::bit_cast<float>(r[4]), f);
  EXPECT_EQ(r[5], s);
  EXPECT_STREQ(reinterpret_cast<char*>(out_ + 128 + 24), word);
  EXPECT_NE(output_.find("format_tests printed " + std::to_string(n) + " and scanned 5\n"), std::string::npos)
      << output_;
}

TEST_F(GameTest, MathTableIncludingATailCall) {
  ASSERT_EQ(run(kMath), 11u);
  const float* f = reinterpret_cast<const float*>(out_);
  struct Case {
    const char* name;
    float got, expected;
  } cases[] = {
      {"exp(1)", f[0], 2.7182817f},
      {"modf(-2.5)", f[1], -0.5f},
      {"modf integral part", f[2], -2.0f},
      {"frexp(8)", f[3], 0.5f},
      {"frexp exponent", f[4], 4.0f},
      {"ldexp(3, -1)", f[5], 1.5f},
      {"atan2(1, -1)", f[6], float(std::atan2(1.0, -1.0))},
      {"pow(2, 10)", f[7], 1024.0f},
      {"fmod(7.5, 2)", f[8], 1.5f},
      {"sin + cos", f[9], float(std::sin(0.5)) + float(std::cos(0.5))},
      {"exp(2) by tail call", f[10], float(std::exp(2.0))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST_F(GameTest, InterfaceTableWithWrappedCallbacks) {
  ASSERT_EQ(run(kInterface), 8u) << output_;
  EXPECT_EQ(result(0), 1);
  EXPECT_EQ(result(1), 321);
  EXPECT_EQ(std::bit_cast<float>(result(2)), 6.25f);
  EXPECT_EQ(result(3), 45) << "engine callback(4, 5)";
  EXPECT_EQ(result(4), 1 + 4 + 9 + 16 + 25 + 36) << "stack arguments";
  EXPECT_EQ(result(5), 10 + 7 + 2) << "play_n_times: callback(10) + n";
  EXPECT_EQ(result(6), 30 + 7 + 3) << "the same entry through a tail call";
  EXPECT_EQ(result(7), 1);
  int slot = emu::game_callback_slot(emu::register_game_callback("again", 0));
  EXPECT_EQ(slot, -1);
  bool named = false;
  for (int i = 0; i < emu::kCallbackSlots; ++i) named |= std::string(emu::game_callback_name(i)) == "playntimes callback";
  EXPECT_TRUE(named) << "the wrapped entry names its callback";
}

TEST_F(GameTest, JumpsOutsideGameCodeFaultAndContinue) {
  ASSERT_EQ(run(kJumps), 5u) << output_;
  struct Case {
    const char* name;
    i32 expected;
  } cases[] = {{"jsr to 0x12000", 0},
               {"jsr to 0x12004", -1},
               {"jsr to row 289", 0},
               {"fill-pattern count", 0},
               {"strlen of a bad pointer", -1}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(result(i), cases[i].expected) << cases[i].name;
  EXPECT_NE(output_.find("test called SYSTEM via a jump table and caused an exception"), std::string::npos);
  EXPECT_NE(output_.find("test called strlen and caused an exception"), std::string::npos);
}

// Disabled: the interpreter ends the run on a jsr or jmp to address 0 without asking the guards,
// so the game's call returns to its native caller instead of taking the fault path. The guard's
// own handling of address 0 is covered by BridgeTest.StubRangeEnds.
TEST_F(GameTest, JumpToAddressZeroTakesTheFaultPath) {
  ASSERT_EQ(run(kZeroJumps), 2u) << output_;
  EXPECT_EQ(result(0), -1) << "jsr to 0";
  EXPECT_EQ(result(1), -1) << "jmp to 0 (tail call)";
}

TEST_F(GameTest, NativeCodeCallsGameFunctionsAndCallbacks) {
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::gTok), 1);
  EXPECT_EQ(emu::is_game_function_implemented(&emu::gamefn::gam_init), 0);
  EXPECT_EQ(emu::gamefn::gTok(14), 42u);
  EXPECT_EQ(emu::gamefn::get_game_mode(), 0x2345);
  EXPECT_EQ(emu::gamefn::sfw_Search_for_wins(1, 1, 1, 1, 1, 1, 1, 2), 36u + 8u);
  u32 a = 0, b = 0;
  EXPECT_EQ(emu::gamefn::Get_Data_From_Game_sys2game(25, &a, &b), 25u * 16);
  EXPECT_EQ(a, 26u);
  EXPECT_EQ(b, 27u);
  u32 index = 21;
  EXPECT_EQ(emu::gamefn::Get_Data_From_Game_sys2game(8, &index, nullptr), 42u) << "the game sees the value passed in";
  emu::GameCallbackThunk thunk = emu::register_game_callback("callback_target", entry(kCallbackTarget));
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(1, 2, 3, 4), 1234u);
  emu::gamefn::gam_init();
  EXPECT_NE(output_.find("unimplemented game function gam_init"), std::string::npos);
}

TEST_F(GameTest, GosRowsTasksSemaphoresPortsMemory) {
  ASSERT_EQ(run(kGos), 13u) << output_;
  struct Case {
    const char* name;
    i32 expected;
  } cases[] = {{"task created", 1},
               {"three messages from the task", 100 + 101 + 102},
               {"task name", 1},
               {"priority 320 reads back as 300", 300},
               {"chprio 200 sets normal", 100},
               {"getmem aligned", 1},
               {"getmem writable", 0x5a},
               {"freemem", 1},
               {"two pool buffers", 1},
               {"freebuf twice", 2},
               {"pdelete answers 0 to the game", 0},
               {"dispose called through the game", 5 + 6},
               {"priority 200 creates at the highest priority", 200}};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(result(i), cases[i].expected) << cases[i].name << "\n" << output_;
  gos::gos_kill_all();
}

// GOS calls inside GOS calls. gos reaches a system call through the call's own stack; a target
// that is the gos stub itself would call gos again with the same stack for ever: it is refused and
// the game goes on. A dispose function that deletes a port of its own leaves the outer deletion's
// function in place for the messages after it.
TEST_F(GameTest, GosCallsInsideGosCalls) {
  ASSERT_EQ(run(kGosNesting), 7u) << output_;
  struct Case {
    const char* name;
    i32 expected;
  } cases[] = {{"gos aimed at the gos stub", -1},
               {"gos aimed inside the gos stub's row", -1},
               {"strlen through gos", 4},
               {"the game went on", 77},
               {"pdelete answers 0 to the game", 0},
               {"both messages of the outer port disposed", 1 + 2},
               {"the inner port's message disposed", 30}};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(result(i), cases[i].expected) << cases[i].name << "\n" << output_;
}

// Game code that reaches its own native entry again, through gos or by calling it, from a display
// callback slot and from a statistics entry: the nesting stops at the bound with a warning line,
// the innermost call answers 0 and each level above it goes on (the function answers one more than
// the level inside), so the outermost answer counts the levels that ran. The game goes on after.
TEST_F(GameTest, GameCodeReachingItsOwnEntryAgainNestsOnlySoDeep) {
  emu::Sh4Context* probe = emu::sh4_create_context_at(entry(kReentering), "probe");
  ASSERT_NE(probe, nullptr);
  emu::display_callback_lock();
  const int slot = emu::register_display_callback(probe, entry(kReentering));
  emu::display_callback_unlock();
  emu::sh4_free_context(probe);
  ASSERT_GE(slot, 0);
  const u32 menu = emu::gamefn::get_gss_menu();
  ASSERT_NE(menu, 0u);
  const u32 statistics_entry = guest::load<u32>(guest::load<u32>(menu + 8) + 8);
  ASSERT_NE(emu::native_entry_at(statistics_entry), nullptr) << "the menu's callback is a native entry";
  struct Case {
    const char* name;
    u32 target;
    u32 called;  // 0: through gos, 1: called directly
    u32 (*from_native)(int slot);
  } cases[] = {
      {"a display callback slot through gos", emu::display_callback_entry(slot), 0,
       [](int s) { return emu::display_callback_thunk(s)(0, 0); }},
      {"a display callback slot called", emu::display_callback_entry(slot), 1,
       [](int s) { return emu::display_callback_thunk(s)(0, 0); }},
      {"a statistics entry through gos", statistics_entry, 0, [](int) { return emu::omm_gss_fn0(); }},
      {"a statistics entry called", statistics_entry, 1, [](int) { return emu::omm_gss_fn0(); }},
  };
  u32* words = reinterpret_cast<u32*>(emu::rom_image_pointer());
  for (const Case& c : cases) {
    words[kReentryTarget] = c.target;
    words[kReentryCalls] = c.called;
    output_.clear();
    EXPECT_EQ(c.from_native(slot), u32(emu::kMaxGameCallNesting)) << c.name << "\n" << output_;
    EXPECT_NE(output_.find("nested 32 deep"), std::string::npos) << c.name << "\n" << output_;
    EXPECT_EQ(emu::gamefn::gTok(14), 42u) << c.name << ": the game goes on";
  }
}

// Native code calling the game when the guest heap cannot give the game function a stack (and the
// interpreter has none to spare): the call answers 0 and nothing is run.
TEST_F(GameTest, GameFunctionsWithoutAStackAnswerZero) {
  EXPECT_EQ(emu::gamefn::gTok(14), 42u) << "the game has run before";
  std::vector<void*> hog;
  for (size_t size = size_t(1) << 30; size >= 16; size /= 2) {
    while (void* p = guest::heap_alloc(size)) hog.push_back(p);
  }
  std::vector<emu::Sh4Context*> held;  // the interpreter's spare stacks
  while (emu::Sh4Context* c = emu::sh4_create_context_at(entry(kCallbackTarget), "spare")) held.push_back(c);
  EXPECT_EQ(emu::gamefn::gTok(14), 0u);
  EXPECT_EQ(emu::gamefn::OVX_Demo(1, 2, 3), 0u);
  for (emu::Sh4Context* c : held) emu::sh4_free_context(c);
  for (void* p : hog) guest::heap_free(p);
  EXPECT_EQ(emu::gamefn::gTok(14), 42u) << "with its stacks back" << output_;
  EXPECT_NE(output_.find("no memory for its stack"), std::string::npos) << output_;
}

#ifdef SH4RUN_PATH
TEST_F(GameTest, Sh4runSendsTheGamesPrintfToStdout) {
  char command[1024];
  std::snprintf(command, sizeof command, "%s --arg 0x0CF00000 %s 0x%08X", SH4RUN_PATH,
                data_path("bridge_game.bin").c_str(), entry(kFormat));
  FILE* p = popen(command, "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("format_tests printed 50 and scanned 5\n"), std::string::npos) << out;
}

// A task that ran and ended must not take the process down at exit, nor the result line with it.
TEST(Sh4run, ExitsCleanlyAfterAGameTaskHasRun) {
  std::vector<u8> image = read_file(data_path("task_exit.bin"));
  ASSERT_GE(image.size(), 4u) << "the task program was not built";
  u32 entry;
  std::memcpy(&entry, image.data(), 4);
  char command[1024];
  std::snprintf(command, sizeof command, "%s %s 0x%08X 2>&1", SH4RUN_PATH, data_path("task_exit.bin").c_str(), entry);
  FILE* p = popen(command, "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
  EXPECT_NE(out.find("task reported 2a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("R0=0000002A\n"), std::string::npos) << out;
}
#endif

}  // namespace
