// The video rows as the game reaches them: a stub address with the arguments in the registers. A
// pointer outside guest memory takes the bridge's fault path (R0 = -1) before the native runs; a DC
// that is not live is refused by the native with a warning; nothing crashes.
#include "emu/bridge.h"
#include "emu/row_call.h"
#include "emu/callbacks.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "emu/sh4.h"
#include "emu/syscall_table.h"
#include "video_fixture.h"

namespace {

using namespace videotest;

class Rows : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    emu::reserve_emulated_memory();
    ovx::install_video_syscalls();
    ctx_.bases = emu::current_bases();
  }
  void TearDown() override {
    VideoTest::TearDown();
    emu::free_emulated_memory();
  }
  u32 call(const char* name, std::initializer_list<u32> args) { return emutest::call_row(ctx_, name, args); }
  static u32 g(const void* p) { return guest::to_guest(p); }
  emu::Sh4Context ctx_;
};

TEST_F(Rows, TheGameOpensTheVideoModeAndDrawsOnItsScreen) {
  EXPECT_EQ(call("_setvideomode", {2, 0, 0}), 0u);
  u32 screen = call("_getscreenDC", {0});
  ASSERT_NE(screen, 0u);
  EXPECT_EQ(call("_getscreenDC", {screen}), 0u) << "one screen";
  EXPECT_EQ(call("_getwidthDC", {screen}), 640u);
  EXPECT_EQ(call("_getheightDC", {screen}), 480u);
  EXPECT_EQ(call("_clearDC", {screen, 0xff000000}), 0u);
  auto* r = guest::heap_new_zeroed<Rect>();
  *r = Rect{10, 20, 30, 40};
  EXPECT_EQ(call("_fillrectangleDC", {screen, g(r), 0x00ff00}), 0u);
  EXPECT_EQ(call("_setfgcolorDC", {screen, 0x0000ff}), 0xffffffffu) << "the previous colour";
  *r = Rect{100, 100, 110, 105};
  EXPECT_EQ(call("_rectangleDC", {screen, g(r)}), 0u);
  EXPECT_EQ(call("_setbkmodeDC", {screen, 2}), 3u);
  u32* frame = video::sw::sw_frame_buffer(0);
  EXPECT_EQ(frame[25 * 640 + 15] & 0xffffff, 0x00ff00u);
  EXPECT_EQ(frame[100 * 640 + 105] & 0xffffff, 0x0000ffu);
  EXPECT_EQ(frame[104 * 640 + 109] & 0xffffff, 0x0000ffu) << "the outline's far corner";
  EXPECT_EQ(frame[102 * 640 + 105] & 0xffffff, 0u) << "the outline only";
  EXPECT_EQ(call("_getflybackperiod", {}), 32000u);
  guest::heap_free(r);
}

TEST_F(Rows, BadHandlesAndRectanglesFailWithoutHarm) {
  EXPECT_EQ(call("_setvideomode", {2, 0, 0}), 0u);
  u32 screen = call("_getscreenDC", {0});
  auto* junk = static_cast<u32*>(guest::heap_calloc(256));
  auto* r = guest::heap_new_zeroed<Rect>();
  *r = Rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  struct Case {
    const char* name;
    const char* row;
    std::vector<u32> args;
    u32 r0;
  } cases[] = {
      {"unmapped DC", "_fillrectangleDC", {0x10, g(r), 1}, 0xffffffffu},
      {"DC at the top of memory", "_clearDC", {0xfffffff0u, 0}, 0xffffffffu},
      {"zeroed memory as a DC", "_fillrectangleDC", {g(junk), g(r), 1}, 0xffffffffu},
      {"unmapped rectangle", "_fillrectangleDC", {screen, 0x20, 1}, 0xffffffffu},
      {"rectangle over all of the range", "_fillrectangleDC", {screen, g(r), 0x123456}, 0},
      {"outline over all of the range", "_rectangleDC", {screen, g(r)}, 0},
      {"bad background mode", "_setbkmodeDC", {screen, 7}, 0xffffffffu},
      {"zeroed memory as a DC for its width", "_getwidthDC", {g(junk)}, 0xffffffffu},
      {"a handler slot out of range", "_detachflybackhandler", {9}, 0xffffffffu},
  };
  for (const Case& c : cases) {
    std::vector<u32> a = c.args;
    int row = emu::syscall_find(c.row);
    for (size_t i = 0; i < a.size(); ++i) ctx_.r[4 + i] = a[i];
    ctx_.pc = emu::SYSCALL_STUB_BASE + emu::kSyscallRowSize * u32(row);
    emu::syscall_by_address(&ctx_);
    EXPECT_EQ(ctx_.r[0], c.r0) << c.name;
  }
  EXPECT_EQ(video::sw::sw_frame_buffer(0)[478 * 640 + 638] & 0xffffff, 0x123456u) << "the fill reached the far corner";
  EXPECT_EQ(video::sw::sw_frame_buffer(0)[479 * 640 + 639] & 0xffffff, 0xffffffu) << "the outline is the last pixel";
  EXPECT_NE(warnings().find("not a live device context"), std::string::npos) << warnings();
  guest::heap_free(junk);
  guest::heap_free(r);
}

// A system-memory DC of a pixel format keeps the depth of that format: the drawing rows write as
// many bytes a pixel as its block has.
TEST_F(Rows, DrawingIntoAMemoryDcOfAFormatStaysInsideItsPixels) {
  EXPECT_EQ(call("_setvideomode", {2, 0, 0}), 0u);
  auto* r = guest::heap_new_zeroed<Rect>();
  *r = Rect{0, 0, 64, 64};
  for (u32 format : {video::FORMAT_YUV, video::FORMAT_YV12, video::FORMAT_RGBA}) {
    DC* dc = ovx::_creatememDC(64, 64, 32, format);
    ASSERT_NE(dc, nullptr) << std::hex << format;
    const u64 drawn = u64(dc->pitch) * dc->height * u64(dc->bpp / 8);
    EXPECT_LE(drawn, u64(ovx::ovx_block_size(guest::host_ptr(dc->pixels.address)))) << std::hex << format;
    EXPECT_EQ(call("_fillrectangleDC", {g(dc), g(r), 0x123456}), 0u);
    ovx::_deleteDC(dc);
  }
  guest::heap_free(r);
}

TEST_F(Rows, AFlybackHandlerFromTheGameIsAttachedThroughItsThunk) {
  EXPECT_EQ(call("_attachflybackhandler", {0x08001000}), 0xffffffffu) << "no screen yet";
  EXPECT_EQ(call("_setvideomode", {2, 0, 0}), 0u);
  EXPECT_EQ(call("_attachflybackhandler", {0x08001000}), 0u);
  EXPECT_EQ(call("_detachflybackhandler", {0}), 0u);
}

#ifdef VIDEO_GAME_BIN
// The same from compiled SH-4 code on the interpreter: every bad call fails, the good ones after
// them still work.
TEST_F(Rows, SH4CodeWithBadHandlesAndRectanglesCarriesOn) {
  std::vector<u8> image;
  {
    std::ifstream in(VIDEO_GAME_BIN, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(image.size(), 16u) << "the SH-4 program was not built";
  std::memcpy(emu::rom_image_pointer(), image.data(), image.size());
  emu::set_rom_size(u32(image.size()));
  emu::bridge_install();
  open_video();
  u32 entry;
  std::memcpy(&entry, image.data(), 4);
  auto* out = static_cast<u32*>(guest::heap_calloc(256));
  u32 arg = g(out);
  u32 n = emu::call_game_function("bad_calls", entry, &arg, 1);
  ASSERT_EQ(n, 9u) << warnings();
  const u32 expected[] = {
      0xffffffffu,  // DC at an unmapped address: the bridge's fault path
      0xffffffffu,  // rectangle at an unmapped address
      0xffffffffu,  // zeroed memory as a DC: refused by the kernel
      0xffffffffu,  // DC at the top of the address space
      0,            // a rectangle over the whole range: cut to the screen
      0,            // an inverted rectangle: nothing to draw
      0xffffffffu,  // the previous foreground colour
      0,            // an outline over the whole range
      640,          // the screen still answers
  };
  for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i], expected[i]) << "call " << i;
  u32* frame = video::sw::sw_frame_buffer(0);
  EXPECT_EQ(frame[240 * 640 + 320], 0xffabcdefu);
  EXPECT_EQ(frame[0] & 0xffffff, 0x123456u) << "the outline along the screen's edge";
  EXPECT_EQ(frame[479 * 640 + 639] & 0xffffff, 0x123456u);
  guest::heap_free(out);
}
#endif

}  // namespace
