// The library's rows of the system-call table, reached as the game reaches them: a stub address
// with arguments in the registers, pointers in guest memory.
#include "emu/bridge.h"
#include "emu/row_call.h"
#include "emu/memory_map.h"
#include "emu/syscall_table.h"
#include "ovx/res/objects.h"
#include "res_fixture.h"

namespace {

using namespace ovx;
using restest::ResTest;

// Calls the rows by name with 32-bit arguments, as game code would, and checks what they return.
// Pointers travel as guest addresses of blocks from the guest heap, so a result of -1 arrives as
// 0xffffffff. SetUp installs the rows before anything is called, and the texts made for arguments
// live until TearDown.
class Rows : public ResTest {
 protected:
  void SetUp() override {
    ResTest::SetUp();
    // The count is pinned, so a change to the installed rows has to be matched here.
    ASSERT_EQ(install_res_syscalls(), 27);
    ensure_video();
    ctx_.bases = emu::current_bases();
    add_fixture("res.ovx", "zv5.ovx");
  }
  void TearDown() override {
    for (void* p : texts_) guest::heap_free(p);
    ResTest::TearDown();
  }
  u32 text(const std::string& s) {
    // The zeroed extra byte is the terminator, which the copy below does not write.
    auto* p = static_cast<char*>(guest::heap_calloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    texts_.push_back(p);
    return guest::to_guest(p);
  }
  u32 call(const char* name, std::initializer_list<u32> args) { return emutest::call_row(ctx_, name, args); }
  emu::Sh4Context ctx_;
  std::vector<void*> texts_;
};

TEST_F(Rows, TheGameReadsObjectsThroughItsRows) {
  EXPECT_EQ(call("_loadresourcedata", {}), 0u);
  u32 pos = call("_getobjecthandle", {text("reels"), 5});
  ASSERT_NE(pos, 0u);
  auto* xyz = guest::heap_new_zeroed<i32>(4);
  // The lookup ignores case, and the 0 passes no address for the second coordinate, so xyz[1]
  // stays unused.
  EXPECT_EQ(call("_getposition", {text("REELS"), guest::to_guest(xyz), 0, guest::to_guest(xyz + 2)}), 0u);
  EXPECT_EQ(xyz[0], 120);
  EXPECT_EQ(xyz[2], 7);
  EXPECT_EQ(call("_getbasepriority", {pos, guest::to_guest(xyz)}), 0u);
  EXPECT_EQ(xyz[0], 120);
  u32 s = call("_getstring", {text("WIN")});
  EXPECT_EQ(guest::read_string(s), "You win %d credits");
  EXPECT_EQ(guest::read_string(call("_getstring", {text("NOPE")})), "String Not Found");
  EXPECT_EQ(call("isMultiLangString", {text("cost $5")}), 0u);
  EXPECT_EQ(call("isMultiLangString", {text("plain")}), 1u);
  u32 font = call("_getobjecthandle", {text("SYSTEM"), 3});
  EXPECT_EQ(call("_getfontheight", {font}), u32(reinterpret_cast<FontObj*>(guest::host_ptr(font))->height));
  // Four characters at 8 each make 32.
  EXPECT_EQ(call("_gettextlength", {font, text("abcd")}), 32u);
  // Handles that are not objects of the library give the failure value, not a fault.
  EXPECT_EQ(call("_getobjectarea", {guest::to_guest(xyz), guest::to_guest(xyz)}), 0xffffffffu);
  // Four bytes into a real object is mapped memory, but not a handle.
  EXPECT_EQ(call("_getbasepriority", {pos + 4, guest::to_guest(xyz)}), 0xffffffffu);
  // A live object of the wrong kind; the failure value of this row is 0, not -1.
  EXPECT_EQ(call("_getfontheight", {pos}), 0u);
  EXPECT_EQ(call("_getsoundtimelength", {0x10}), 0xffffffffu) << "an unmapped address: -1 from the bridge's guard";
  EXPECT_EQ(call("_unloadmediafile", {0}), 0xffffffffu);
  guest::heap_free(xyz);
}

}  // namespace
