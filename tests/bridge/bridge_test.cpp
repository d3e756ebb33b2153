/*
 * Runs system calls and native entries the way game code reaches them: arguments go into registers
 * and stack words, the program counter is set to a stub or entry address, and a guard is called.
 * The guard serves the call, leaves the result in R0 or FR0 and sets the program counter to the
 * return address in PR; game code it leaves untouched. A fault inside a handler turns into
 * 0xFFFFFFFF in R0 and a line of debug output. The fixture installs the bridge for each test and
 * undoes it afterwards, and registers keep their values from one call to the next within a test.
 */
#include <cmath>
#include <cstdio>

#include "bridge_fixture.h"
#include "emu/math_table.h"
#include "emu/native_entry.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace {

// Row numbers of the system-call table. A row's stub lies at 0x10000 + 12 * row, so strlen, row 9,
// is called at 0x1006C.
constexpr int kStrlen = 9, kStrncmp = 12, kStrcmp = 13, kMemcmp = 14, kMemset = 122, kSscanf = 30,
              kSprintf = 126, kPrintf = 120, kStrcpy = 214, kStrncpy = 215, kStrcat = 257, kStrnrev = 10,
              kGos = 100, kNull6 = 35, kFindInterface = 26, kPMath = 21;

// The fixture's SetUp has already run bridge_install; the fake interpreter tells which guards it
// was given.
TEST_F(BridgeTest, InstallHandsBothGuardsToTheInterpreter) {
  EXPECT_EQ(fake::jsr_guard(), &emu::jsr_guard);
  EXPECT_EQ(fake::jmp_guard(), &emu::jmp_guard);
}

TEST_F(BridgeTest, StrlenThroughItsStubSetsR0AndTheSystemCallName) {
  ctx_->r[4] = guest_string("abc");
  EXPECT_EQ(syscall(kStrlen), 3u);
  EXPECT_STREQ(ctx_->system_call_name, "strlen");
}

// Which addresses count as stubs: 0x12000 still does, being 8192 / 12 = row 682 with 8 bytes over,
// and so do rows past the table's end, which answer 0. From 0x12004 on, and for other addresses
// that are neither stub, registered entry nor game code, the call ends as a fault.
TEST_F(BridgeTest, StubRangeEnds) {
  struct Case {
    const char* name;
    u32 pc;
    u32 r0;
    bool native_fault;
  } cases[] = {
      {"empty row NULL2", 0x10000 + 12 * 31, 0, false},
      {"0x12000 is row 682, no handler", 0x12000, 0, false},
      {"row 289, first past the table", 0x10000 + 12 * 289, 0, false},
      {"the word after 0x12000 is not a stub", 0x12004, 0xFFFFFFFF, true},
      {"address 0", 0, 0xFFFFFFFF, true},
      {"an unregistered native entry", emu::kNativeEntryBase + 4 * 4000, 0xFFFFFFFF, true},
      {"a heap address", 0x40000000, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    output_.clear();
    // A value that neither outcome gives, so that both 0 and 0xFFFFFFFF are seen to have been
    // written.
    ctx_->r[0] = 1234;
    ctx_->pc = c.pc;
    emu::jsr_guard(ctx_);
    EXPECT_EQ(ctx_->r[0], c.r0) << c.name;
    EXPECT_EQ(ctx_->pc, kReturnAddress) << c.name;
    EXPECT_EQ(output_.find("test_game_fn called SYSTEM via a jump table and caused an exception") != std::string::npos,
              c.native_fault)
        << c.name << ": " << output_;
  }
}

// An address in the ROM image is game code, which the guards must pass on with the program counter
// and R0 as they were. The address just past the image, base + kRomSize, is still treated so.
TEST_F(BridgeTest, GameCodeIsLeftToTheInterpreterUpToRomEndInclusive) {
  for (u32 pc : {emu::ROM_IMAGE_BASE, emu::ROM_IMAGE_BASE + kRomSize}) {
    ctx_->pc = pc;
    ctx_->r[0] = 77;
    emu::jsr_guard(ctx_);
    EXPECT_EQ(ctx_->pc, pc);
    EXPECT_EQ(ctx_->r[0], 77u);
    emu::jmp_guard(ctx_);
    EXPECT_EQ(ctx_->pc, pc);
  }
}

// A jmp is a tail call and sets no return address of its own, so the stub returns to the PR left
// by the earlier call.
TEST_F(BridgeTest, JmpToAStubReturnsToTheCallersReturnAddress) {
  ctx_->r[4] = guest_string("hello");
  ctx_->pc = 0x10000 + 12 * kStrlen;
  emu::jmp_guard(ctx_);
  EXPECT_EQ(ctx_->r[0], 5u);
  EXPECT_EQ(ctx_->pc, kReturnAddress);
}

TEST_F(BridgeTest, FaultInAHandlerNamesGameFunctionAndRow) {
  ctx_->r[4] = 0x00000004;  // unmapped
  EXPECT_EQ(syscall(kStrlen), 0xFFFFFFFFu);
  EXPECT_NE(output_.find("test_game_fn called strlen and caused an exception\n"), std::string::npos) << output_;
}

TEST_F(BridgeTest, FillPatternReadsAsZeroWithAWarning) {
  ctx_->r[4] = guest_string("abc");
  ctx_->r[5] = guest_string("abd");
  // The strings differ in their third letter, so the 0 expected below can only come from the count
  // being read as 0.
  ctx_->r[6] = emu::kFillPattern;
  EXPECT_EQ(syscall(kStrncmp), 0u) << "a count of 0 compares nothing";
  EXPECT_NE(warn_text().find("system fn strncmp has bad reg parameter 6 = CDCDCDCD"), std::string::npos);
  // Pointers are not tested for the pattern.
  ctx_->r[4] = emu::kFillPattern;
  EXPECT_EQ(emu::get_ptr_param(ctx_, 4), emu::kFillPattern);
}

TEST_F(BridgeTest, ComparisonsGiveMinusOneZeroOrOne) {
  struct Case {
    int row;
    std::string a, b;
    u32 n;
    i32 expected;
  } cases[] = {
      {kStrcmp, "abc", "abd", 0, -1}, {kStrcmp, "b", "a", 0, 1},         {kStrcmp, "same", "same", 0, 0},
      {kStrcmp, "\x80", "\x01", 0, 1},  // unsigned bytes
      {kStrncmp, "abcX", "abcY", 3, 0}, {kStrncmp, "abcX", "abcY", 4, -1}, {kMemcmp, "\x80\x00", "\x7f\x00", 2, 1},
      {kMemcmp, std::string("a\0b", 3), std::string("a\0c", 3), 3, -1},
  };
  for (const Case& c : cases) {
    // guest_bytes gives zeroed memory, and the byte beyond the text ends the string for strcmp.
    // The row "\x80\x00" needs it too: its std::string stops at the NUL and holds one byte, so the
    // second byte compared is this zero.
    u32 a = guest_bytes(c.a.size() + 1), b = guest_bytes(c.b.size() + 1);
    std::memcpy(guest::host_ptr(a), c.a.data(), c.a.size());
    std::memcpy(guest::host_ptr(b), c.b.data(), c.b.size());
    ctx_->r[4] = a;
    ctx_->r[5] = b;
    ctx_->r[6] = c.n;
    EXPECT_EQ(static_cast<i32>(syscall(c.row)), c.expected) << "row " << c.row << " " << c.a << " vs " << c.b;
  }
}

TEST_F(BridgeTest, StringRowsWriteOnlyInsideGuestMemory) {
  u32 buf = guest_bytes(32);
  ctx_->r[4] = buf;
  ctx_->r[5] = guest_string("abc");
  EXPECT_EQ(syscall(kStrcpy), buf);
  ctx_->r[5] = guest_string("def");
  EXPECT_EQ(syscall(kStrcat), buf);
  EXPECT_EQ(read_guest_string(buf), "abcdef");
  ctx_->r[5] = guest_string("xy");
  // The source is shorter than the count, so the rest is filled with zeros: x, y and three zeros
  // replace "abcde", and the old "f" at index 5 stays.
  ctx_->r[6] = 5;
  EXPECT_EQ(syscall(kStrncpy), buf);
  EXPECT_EQ(std::memcmp(guest::host_ptr(buf), "xy\0\0\0f", 7), 0);
  ctx_->r[5] = guest_string("12345");
  // Only the first 3 characters of "12345" are taken, in reverse order; R4 still points at the
  // buffer.
  ctx_->r[6] = 3;
  syscall(kStrnrev);
  EXPECT_EQ(std::memcmp(guest::host_ptr(buf), "321\0\0f", 6), 0);

  // A fill that would run past the end of guest memory writes nothing.
  u32 last_granule = emu::RAM_WINDOW_BASE + emu::RAM_WINDOW_SIZE - 16;
  std::memset(guest::host_ptr(last_granule), 0x11, 16);
  ctx_->r[4] = last_granule;
  ctx_->r[5] = 0x55;
  // The range starts 16 bytes before the end of guest memory, so half of the 32 bytes would lie
  // outside. The first byte is checked afterwards to show that the part inside was not written
  // either.
  ctx_->r[6] = 32;
  EXPECT_EQ(syscall(kMemset), 0xFFFFFFFFu);
  EXPECT_EQ(*static_cast<u8*>(guest::host_ptr(last_granule)), 0x11);
}

TEST_F(BridgeTest, SprintfMatchesTheHostFormatter) {
  u32 buf = guest_bytes(256);
  u32 name = guest_string("reel");
  double d = -12.375;
  u64 bits;
  // A double takes two stack words, the low one first: -12.375 is 0xC028C00000000000, passed as 0
  // and then 0xC028C000. It follows the previous argument directly, with no padding word to align
  // it.
  std::memcpy(&bits, &d, 8);
  ctx_->r[4] = buf;
  set_stack({guest_string("%s=%5d|%-4x|%c|%08.3f|%u%%"), name, u32(-42), 0xAB, 'Z', u32(bits), u32(bits >> 32),
             3000000000u});
  char expected[256];
  int n = std::snprintf(expected, sizeof expected, "%s=%5d|%-4x|%c|%08.3f|%u%%", "reel", -42, 0xAB, 'Z', d,
                        3000000000u);
  EXPECT_EQ(syscall(kSprintf), u32(n));
  EXPECT_EQ(read_guest_string(buf), expected);
}

TEST_F(BridgeTest, SscanfMatchesTheHostScanner) {
  u32 i = guest_bytes(4), x = guest_bytes(4), f = guest_bytes(4), s = guest_bytes(16), c = guest_bytes(4),
      h = guest_bytes(4), set = guest_bytes(16);
  const char* input = "  -17 0x1f 2.5e1 word Q 65535 abcz";
  const char* format = "%d %x %f %s %c %hd %[a-c]";
  ctx_->r[4] = guest_string(input);
  set_stack({guest_string(format), i, x, f, s, c, h, set});
  int hi, hx;
  float hf;
  char hs[16], hc;
  short hh;
  char hset[16];
  // The host's scanner gives the reference, also for 65535 read by %hd, which does not fit a
  // signed 16-bit value. %[a-c] stops before the z.
  int expected = std::sscanf(input, format, &hi, &hx, &hf, hs, &hc, &hh, hset);
  EXPECT_EQ(syscall(kSscanf), u32(expected));
  EXPECT_EQ(i32(word(i)), hi);
  EXPECT_EQ(i32(word(x)), hx);
  EXPECT_EQ(*guest::host_as<float>(f), hf);
  EXPECT_EQ(read_guest_string(s), hs);
  EXPECT_EQ(*guest::host_as<char>(c), hc);
  EXPECT_EQ(*guest::host_as<i16>(h), hh);
  EXPECT_EQ(read_guest_string(set), hset);

  ctx_->r[4] = guest_string("   ");
  set_stack({guest_string("%d"), i});
  EXPECT_EQ(syscall(kSscanf), 0xFFFFFFFFu) << "input ends before the first conversion";
  // The stack words of the call before are still in place, so only the input changes. No number
  // can be read from it, which gives 0 conversions and not the end-of-input value.
  ctx_->r[4] = guest_string("abc");
  EXPECT_EQ(syscall(kSscanf), 0u) << "matching failure";
}

TEST_F(BridgeTest, SscanfThroughABadPointerFaultsWithoutWriting) {
  ctx_->r[4] = guest_string("12");
  // The input does match %d, so 0xFFFFFFFF cannot mean that the input ended early; it comes from
  // the unmapped target.
  set_stack({guest_string("%d"), 0x00000010});
  EXPECT_EQ(syscall(kSscanf), 0xFFFFFFFFu);
}

// Neither R15 nor the game's pointers need be word-aligned: the rows read and store copies.
TEST_F(BridgeTest, FormatRowsTakeMisalignedStacksAndPointers) {
  for (u32 misalign : {1u, 2u, 3u}) {
    SCOPED_TRACE(misalign);
    u32 buf = guest_bytes(64);
    ctx_->r[4] = buf;
    // set_stack rounds R15 down to a multiple of 8 and then adds `misalign`, so every stack word
    // is off its boundary.
    set_stack({guest_string("%d/%s/%x"), u32(-7), guest_string("ab"), 0xC0DE}, misalign);
    EXPECT_EQ(syscall(kSprintf), 10u);
    EXPECT_EQ(read_guest_string(buf), "-7/ab/c0de");

    u32 out = guest_bytes(64) + misalign;  // every target off its natural boundary
    ctx_->r[4] = guest_string("-5 77 2.5 -3.25 123456789012 -2");
    // The offsets leave gaps between the targets: 4 bytes at 0, 2 at 5, 4 at 9, 8 at 17, 8 at 29
    // and 1 at 40. No store can cover up the result of another.
    set_stack({guest_string("%d %hd %f %lf %lld %hhd"), out, out + 5, out + 9, out + 17, out + 29, out + 40}, misalign);
    EXPECT_EQ(syscall(kSscanf), 6u);
    EXPECT_EQ(guest::load<i32>(out), -5);
    EXPECT_EQ(guest::load<i16>(out + 5), 77);
    EXPECT_EQ(guest::load<float>(out + 9), 2.5f);
    EXPECT_EQ(guest::load<double>(out + 17), -3.25);
    EXPECT_EQ(guest::load<i64>(out + 29), 123456789012);
    EXPECT_EQ(guest::load<i8>(out + 40), -2);
  }
}

// A native served by the unpacking rule reaches its arguments through typed pointers: a pointer
// that is not aligned for its type takes the fault path instead.
u32 g_rule_seen;
// The copy in g_rule_seen shows whether the native ran at all, even when nothing reached `out`.
void rule_native(u32* out, u32 value) { *out = g_rule_seen = value; }

TEST_F(BridgeTest, RuleRowRefusesAMisalignedTypedPointer) {
  ASSERT_TRUE(emu::syscall_install(kNull6, emu::by_rule<&rule_native>));
  u32 out = guest_bytes(16);
  // guest_bytes returns a 16-byte aligned address, so out + 4 is aligned for a u32 and out + 2,
  // used further down, is not.
  ctx_->r[4] = out + 4;
  ctx_->r[5] = 0x1234;
  EXPECT_EQ(syscall(kNull6), 0u);
  EXPECT_EQ(word(out + 4), 0x1234u);
  g_rule_seen = 0;
  ctx_->r[4] = out + 2;
  ctx_->r[5] = 0x5678;
  EXPECT_EQ(syscall(kNull6), 0xFFFFFFFFu) << "a misaligned u32* faults the call";
  EXPECT_EQ(g_rule_seen, 0u) << "the native never ran";
  emu::syscall_install(kNull6, nullptr);
}

u32 other_native(emu::Sh4Context*) { return 7; }

// Two modules serving one row is a fault of the build: the second is refused and kept for the
// whole-machine check; a row the core serves is not a module's to take.
TEST_F(BridgeTest, InstallingARowTwiceIsRefused) {
  // Starts from empty rows and an empty clash list, as the checks below compare the whole list.
  emu::syscall_uninstall_all();
  ASSERT_TRUE(emu::syscall_install(kNull6, emu::by_rule<&rule_native>));
  EXPECT_TRUE(emu::syscall_install(kNull6, emu::by_rule<&rule_native>)) << "the same handler again changes nothing";
  EXPECT_TRUE(emu::syscall_install_clashes().empty());
  EXPECT_FALSE(emu::syscall_install(kNull6, other_native));
  EXPECT_EQ(emu::syscall_installed(kNull6), emu::by_rule<&rule_native>) << "the first stays";
  EXPECT_FALSE(emu::syscall_install(kStrlen, other_native));
  // The list keeps the refused rows in the order of the attempts; installing the same handler
  // again added none.
  EXPECT_EQ(emu::syscall_install_clashes(), (std::vector<int>{kNull6, kStrlen}));
  ctx_->r[4] = guest_string("four");
  EXPECT_EQ(syscall(kStrlen), 4u) << "the core's strlen still answers";
  // Installing null empties the row, and another handler is then no clash.
  EXPECT_TRUE(emu::syscall_install(kNull6, nullptr));
  EXPECT_TRUE(emu::syscall_install(kNull6, other_native)) << "after removal a module may install it";
  emu::syscall_uninstall_all();
  EXPECT_EQ(emu::syscall_installed(kNull6), nullptr);
  EXPECT_TRUE(emu::syscall_install_clashes().empty());
}

TEST_F(BridgeTest, PrintfReachesTheDebugOutput) {
  set_stack({guest_string("credits %d of %s\n"), 25, guest_string("100")});
  // The row answers 0, not the 18 characters printed as C's printf would.
  EXPECT_EQ(syscall(kPrintf), 0u);
  EXPECT_NE(output_.find("credits 25 of 100\n"), std::string::npos) << output_;
}

TEST_F(BridgeTest, EmptyRowChangesNothing) {
  emu::Sh4Context before = *ctx_;
  EXPECT_EQ(syscall(kNull6), 0u);
  // R1 to R15 are compared. R0 is left out because it carries the result.
  EXPECT_EQ(std::memcmp(before.r + 1, ctx_->r + 1, sizeof(u32) * 15), 0);
}

TEST_F(BridgeTest, GosReachesAStubWithTheSameArguments) {
  ctx_->r[4] = guest_string("four");
  // The target is the first stack word, while R4 goes through unchanged and becomes the argument
  // of strlen.
  set_stack({0x10000 + 12 * kStrlen, 0, 0, 0});
  EXPECT_EQ(syscall(kGos), 4u);
  // A heap address is no stub, and here that gives a plain 0 where a direct call to it would give
  // the fault value.
  set_stack({0x40000000, 0, 0, 0});
  EXPECT_EQ(syscall(kGos), 0u) << "not a stub";
}

TEST_F(BridgeTest, NativeEntryArgumentsFollowTheRenesasConvention) {
  // f(int, float, ptr, float, int, int, int, float x7, int): ints in R4-R7 then the stack, floats in
  // FR4-FR11 then the stack, stack words in argument order.
  using A = emu::NativeArg;
  // Static, so that the lambda can fill it without a capture.
  static emu::NativeCall seen;
  u32 entry = emu::native_entry_register(
      "probe",
      emu::NativeSignature(emu::NativeResult::Float, {A::Int, A::Float, A::Ptr, A::Float, A::Int, A::Int, A::Int, A::Int}),
      [](emu::NativeCall& c) -> u32 {
        seen = c;
        return std::bit_cast<u32>(c.f(1) + c.f(3));
      });
  ASSERT_NE(entry, 0u);
  ctx_->r[4] = 1;
  ctx_->r[5] = 0x40000010;
  ctx_->r[6] = 3;
  ctx_->r[7] = 4;
  emu::set_fr_float(ctx_, 4, 1.5f);
  emu::set_fr_float(ctx_, 5, 2.25f);
  // R4 to R7 go to the integer and pointer arguments 0, 2, 4 and 5; the floats between them use
  // FR4 and FR5 and take up no integer register. Argument 6 is the first without a register and so
  // comes from this stack word.
  set_stack({5});
  ctx_->pc = entry;
  emu::jsr_guard(ctx_);
  EXPECT_EQ(ctx_->pc, kReturnAddress);
  EXPECT_EQ(seen.word[0], 1u);
  EXPECT_EQ(seen.f(1), 1.5f);
  EXPECT_EQ(seen.word[2], 0x40000010u);
  EXPECT_EQ(seen.f(3), 2.25f);
  EXPECT_EQ(seen.word[4], 3u);
  EXPECT_EQ(seen.word[5], 4u);
  EXPECT_EQ(seen.word[6], 5u);
  // The native returns the bits of 1.5 + 2.25 as a u32; with the result declared as Float they
  // arrive in FR0 as 3.75.
  EXPECT_EQ(emu::fr_float(ctx_, 0), 3.75f);
}

TEST_F(BridgeTest, MathTableEdgeCases) {
  ctx_->pc = emu::SYSCALL_STUB_BASE + 12 * kPMath;
  emu::jsr_guard(ctx_);
  u32 table = ctx_->r[0];
  ASSERT_NE(table, 0u);
  u32 out = guest_bytes(8);
  // Calls entry i of the table, whose words are addresses the guards accept. Floats go in FR4 and
  // FR5, a pointer or integer in R4, and the result comes from FR0.
  auto call = [&](int i, float x, float y = 0, u32 r4 = 0, bool by_jmp = false) {
    ctx_->pc = word(table + 4 * i);
    emu::set_fr_float(ctx_, 4, x);
    emu::set_fr_float(ctx_, 5, y);
    ctx_->r[4] = r4;
    if (by_jmp) emu::jmp_guard(ctx_);
    else emu::jsr_guard(ctx_);
    EXPECT_EQ(ctx_->pc, kReturnAddress);
    return emu::fr_float(ctx_, 0);
  };
  EXPECT_EQ(call(16, 1.0f), 2.7182817f);
  EXPECT_EQ(call(16, 1.0f, 0, 0, true), 2.7182817f) << "a tail call through the table";
  // Splits -2.5 into -0.5, returned, and -2.0, stored through the pointer; both parts keep the
  // sign.
  EXPECT_EQ(call(2, -2.5f, 0, out), -0.5f);
  EXPECT_EQ(*guest::host_as<float>(out), -2.0f);
  // 8 = 0.5 * 2^4: the fraction is returned and the exponent is stored as an integer.
  EXPECT_EQ(call(0, 8.0f, 0, out), 0.5f);
  EXPECT_EQ(*guest::host_as<i32>(out), 4);
  // The exponent comes in R4 as a signed number: 3 * 2^-1 = 1.5.
  EXPECT_EQ(call(1, 3.0f, 0, u32(-1)), 1.5f);
  // Tells the argument order: (1, -1) gives about 2.356, while swapped arguments would give about
  // -0.785.
  EXPECT_EQ(call(9, 1.0f, -1.0f), float(std::atan2(1.0, -1.0)));
  EXPECT_EQ(call(8, 1.0f), float(std::atan2(1.0, 1.0)));
  EXPECT_EQ(call(19, 2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(call(5, 7.5f, 2.0f), 1.5f);
  // frexp through a bad pointer: the fault path, not a host crash.
  output_.clear();
  // Address 0x20 is unmapped, so storing the exponent faults. The outcome is read from R0, and the
  // float that `call` returns is ignored.
  call(0, 8.0f, 0, 0x20);
  EXPECT_EQ(ctx_->r[0], 0xFFFFFFFFu);
  EXPECT_NE(output_.find("called SYSTEM via a jump table"), std::string::npos);
}

}  // namespace
