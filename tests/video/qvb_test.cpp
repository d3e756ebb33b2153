// The board library and the board video driver on this host's simulated boards: heaps, the PLL,
// the display modes, module linking, the command ring, and the driver's table drawn through the
// video kernel against ImageMagick's fixtures, flips, flushes and a stalled board.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <thread>

#include "ovx/kernel/perf.h"
#include "ovx/kernel/video.h"
#include "ovx/test_seams.h"
#include "platform/board.h"
#include "video/qvb/qvb_board.h"
#include "video/qvb/qvb_driver.h"
#include "video/qvb/qvb_module.h"
#include "video/qvb/qvb_sim.h"
#include "platform_drivers/wait.h"
#include "video_fixture.h"

namespace {

using namespace video::qvb;
using video::DC;
using video::Rect;
using video::ScreenCtx;
using videotest::VideoTest;

// ---- Heaps ---------------------------------------------------------------------------------------

TEST(QvbHeap, FirstFitWithAlignmentSplitsAndMergesBack) {
  std::vector<u8> memory(0x10000);
  BoardHeap heap;
  // The base 0x1000 stays out of the results: alloc gives offsets into the heap, so the first
  // block comes back as 0. The last argument limits the descriptors, as the next test shows with
  // 8.
  heap.init(0x1000, memory.data(), 0x10000, 16);
  u32 a = 0, b = 0;
  ASSERT_EQ(heap.alloc(100, 64, &a), 0u);
  ASSERT_EQ(heap.alloc(100, 64, &b), 0u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 128u) << "the second block starts at the next multiple of 64 after the first";
  // Only the sizes asked for count as used. The 28 bytes between the end of the first block at 100
  // and the second at 128 stay free.
  EXPECT_EQ(heap.used(), 200u);
  EXPECT_EQ(*heap.free_counter(), 0x10000u - 200);
  // For one block to remain, the second free has to join the block before it, the 28-byte gap and
  // the tail behind it.
  heap.free_at(a);
  heap.free_at(b);
  EXPECT_EQ(heap.free_blocks(), (std::vector<std::pair<u32, u32>>{{0, 0x10000}})) << "one free block of the whole heap";
  EXPECT_EQ(heap.used(), 0u);
}

TEST(QvbHeap, PinnedBlocksStayAndAFullHeapCallsItsCallback) {
  std::vector<u8> memory(4096);
  BoardHeap heap;
  heap.init(0, memory.data(), 4096, 8);
  // Static, so the lambda can reach it without a capture. It is set to 0 again because a static
  // keeps its value when the test is repeated in one process.
  static std::atomic<int> calls{0};
  calls = 0;
  heap.on_out_of_memory = [] { ++calls; };
  u32 a = 0, b = 0;
  ASSERT_EQ(heap.alloc(4000, 8, &a), 0u);
  EXPECT_EQ(heap.alloc(200, 8, &b), u32(QVB_MEMORY_EXHAUSTED));
  EXPECT_EQ(calls, 1);
  heap.pin(a, true);
  heap.free_at(a);
  EXPECT_EQ(heap.used(), 4000u) << "a pinned block is not freed";
  heap.pin(a, false);
  heap.free_at(a);
  EXPECT_EQ(heap.used(), 0u);
  // Every descriptor in use: a further split is refused rather than corrupting the list.
  std::vector<u32> blocks;
  // Memory alone would allow 4096 / 8 = 512 blocks, so a count of at most 8 shows that the
  // descriptors ran out first. The loop ends at the first non-zero result.
  for (u32 off = 0; heap.alloc(8, 8, &off) == 0;) blocks.push_back(off);
  EXPECT_LE(blocks.size(), 8u);
}

TEST(QvbHeap, BoardAllocationArguments) {
  BoardContext b;
  std::vector<u8> memory(4096);
  b.heaps[0].init(0x100, memory.data(), 4096, 8);
  u8* host = nullptr;
  u32 board = 0;
  // Heaps 3 and -1 do not exist, and alignments 1 and 12 are refused. Only the last case
  // allocates, so the address checked after the loop is the base 0x100 plus offset 0.
  struct Case {
    int heap;
    u32 size, alignment, result;
  } cases[] = {{3, 16, 8, QVB_BAD_ARGUMENT}, {-1, 16, 8, QVB_BAD_ARGUMENT}, {0, 16, 1, QVB_BAD_ARGUMENT},
               {0, 16, 12, QVB_BAD_ARGUMENT}, {0, 16, 2, QVB_OK}};
  for (const Case& c : cases) EXPECT_EQ(qvb_board_alloc(&b, c.heap, c.size, c.alignment, &host, &board), c.result) << c.heap << " " << c.alignment;
  EXPECT_EQ(board, 0x100u);
  // A size of 0 counts as success, so a caller has to look at the pointer or the address, not only
  // at the result.
  ASSERT_EQ(qvb_board_alloc(&b, 0, 0, 8, &host, &board), 0u);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(board, 0xFFFFFFFFu) << "a size of 0 gives no block";
}

// ---- PLL and display modes -------------------------------------------------------------------------

// Every setting the search may choose from, tried in full: the smallest output not below the target.
u32 smallest_output(u32 reference_hz, u32 target_hz) {
  // All frequencies here are in units of 256 Hz, rounded down: 13500000 Hz becomes 52734 and
  // 100000000 Hz becomes 390625.
  u64 ref = reference_hz / 256, target = target_hz / 256, best = 0;
  for (u32 p = 0; p < 4; ++p) {
    for (u32 d = 2; d <= 32; ++d) {
      for (u32 m = 2; m <= 128; ++m) {
        u64 inter = ref * m / d;
        // The frequency before the post-divider must lie above 195311 units (about 50 MHz) and at
        // most at 1171875 (300 MHz). The division by d truncates before the shift by p, and that
        // order affects the last digit of the result.
        if (inter <= 195311 || inter > 1171875) continue;
        u64 out = inter >> p;
        // A best of 0 means nothing has been found yet, and 0 is also what comes back when no
        // setting reaches the target.
        if (out >= target && (!best || out < best)) best = out;
      }
    }
  }
  return static_cast<u32>(best);
}

TEST(QvbClocks, ThePllSearchFindsTheSmallestFrequencyNotBelowTheTarget) {
  for (u32 target : {100000000u, 25175000u, 31500000u, 36000000u, 65000000u, 162000000u}) {
    PllSetting pll;
    ASSERT_TRUE(qvb_pll_search(13500000, target, &pll)) << target;
    // The target is rounded down to a multiple of 256 first. For 25175000 that is 98339 * 256 =
    // 25174784, so an output up to 255 Hz short of the target still passes.
    EXPECT_GE(u64(pll.output) * 256, u64(target) / 256 * 256) << target;
    EXPECT_EQ(pll.output, smallest_output(13500000, target)) << target;
    // The word packs the setting as the clock chip reads it.
    EXPECT_EQ(pll.word & 0x1F, pll.d - 1);
    EXPECT_EQ((pll.word >> 5) & 0x7F, pll.m - 1);
    // The post-divider is stored as a run of ones, not as a number: p = 0, 1, 2, 3 gives 0, 1, 3,
    // 7.
    EXPECT_EQ((pll.word >> 12) & 0x7, (1u << pll.p) - 1);
  }
  PllSetting none;
  // The target is 7812500 units, while the highest frequency before the post-divider is 1171875,
  // so even p = 0 cannot reach it.
  EXPECT_FALSE(qvb_pll_search(13500000, 2000000000u, &none)) << "beyond the oscillator's range";
}

TEST(QvbClocks, DisplayModesAreLookedUpByWidthHeightAndRefresh) {
  struct Case {
    u32 w, h, refresh;
    bool found;
    u32 pixel_hz;
  } cases[] = {{640, 480, 60, true, 25175000}, {640, 480, 72, true, 31500000}, {640, 400, 60, true, 25175000},
               {640, 480, 75, true, 31500000}, {1600, 1200, 60, true, 162000000}, {640, 480, 61, false, 0},
               {800, 480, 60, false, 0}};
  for (const Case& c : cases) {
    DisplayRegisters regs;
    EXPECT_EQ(qvb_board_find_display_mode(&regs, 13500000, c.w, c.h, c.refresh, 32), c.found ? 1 : 0)
        << c.w << "x" << c.h << "@" << c.refresh;
    if (c.found) {
      EXPECT_EQ(regs.pixel_hz, c.pixel_hz);
    }
  }
  DisplayRegisters regs;
  ASSERT_EQ(qvb_board_find_display_mode(&regs, 13500000, 640, 480, 60, 32), 1);
  // The upper half holds the whole line, 640 + 15 + 95 + 47 = 797, and the lower half the visible
  // 640. The next register does the same for the lines, 525 over 480.
  EXPECT_EQ(regs.reg128, (640u + 15 + 95 + 47) << 16 | 640) << "the line length with its blanking";
  EXPECT_EQ(regs.reg132, (480u + 10 + 2 + 33) << 16 | 480);
}

// ---- Module linking ------------------------------------------------------------------------------

class QvbLink : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.assign(kBoardMemorySize, 0);
    pool_.assign(0x40000, 0);
    ASSERT_EQ(qvb_board_pool_init(pool_.data(), u32(pool_.size()), 2048), 0u);
    // The context keeps a bare pointer into memory_, so the vector must not be resized once this
    // is set.
    b_.memory = memory_.data();
    b_.memory_physical = 0xE0000000;
    b_.frame_buffers = 2;
    ASSERT_TRUE(qvb_board_layout(&b_));
  }
  u32 load(const ModuleSpec& module_image, int unit = 0, LoadedModule** module = nullptr) {
    // The image ends with this call while the tests go on reading the module, so the loader must
    // not keep pointers into it.
    std::vector<u8> image = write_module(module_image);
    LoadRequest r{&b_, unit, image};
    u32 e = qvb_board_load_module(&r);
    if (module) *module = r.module;
    return e;
  }
  // Tests refer to the sections by position: 0 is the code and 1 is 32 zero bytes in a block of
  // their own. Because section 1 starts as zeros, any other value read from it was put there by
  // the loader.
  static ModuleSpec two_sections(const char* name) {
    ModuleSpec m;
    m.name = name;
    m.sections.push_back({kSectionInRegion, 1, routine_code(R_NOP, {0, 0})});
    m.sections.push_back({kSectionOwnBlock, 2, std::vector<u8>(32, 0)});
    return m;
  }
  u32 read(u32 board_address) { return get_word(board_host(&b_, board_address, 4)); }

  // Declared before b_, so that the storage b_ points into is destroyed after it.
  std::vector<u8> memory_, pool_;
  BoardContext b_;
};

TEST_F(QvbLink, RelocationsExportsPatchesBindingsAndEntries) {
  ModuleSpec base = two_sections("Base");
  base.exports.push_back({"Base.Data", 1, 8, kSymbolData});
  LoadedModule* first = nullptr;
  ASSERT_EQ(load(base, 0, &first), 0u);
  const u32 data = qvb_board_find_symbol("Base.Data", first, kSymbolData);
  ASSERT_NE(data, 0xFFFFFFFFu);
  EXPECT_EQ(data % 64, 8u) << "a section of its own starts 64-byte aligned";
  EXPECT_EQ(qvb_board_find_symbol("Base.Data", first, kSymbolCode), 0xFFFFFFFFu) << "the kind must match";

  ModuleSpec m = two_sections("User");
  // The word at offset 8 of section 0 receives the address of section 1 plus 4. The test reads it
  // back and takes off the 4 to learn where section 1 was placed.
  m.internal.push_back({0, 8, 1, 4, {}, {}, kRelocAbsolute});
  // The word at offset 12 points to the start of its own section, counted from the word after it:
  // 0 - (12 + 4) = -16.
  m.internal.push_back({0, 12, 0, 0, {}, {}, kRelocPcRelative});
  m.external.push_back({1, 4, 0, 0, "Base", "Base.Data", kRelocAbsolute, 12});
  m.external.push_back({1, 8, 0, 0, "", "ROPA1", kRelocAbsolute, 0});
  // The mask clears bits 8 to 15 and the unit is shifted into them, so unit 1 in a zero word gives
  // 0x100.
  m.patches.push_back({1, 12, 0xFFFF00FF, 8});
  m.bindings.push_back({1, 16, kBindBoardBase});
  m.bindings.push_back({1, 20, kBindBoardEnd});
  m.bindings.push_back({1, 24, kBindUnit});
  m.exports.push_back({"User.Start", 0, 0, kSymbolCode});
  m.entries = {{0, 0}, {0, 4}};
  LoadedModule* user = nullptr;
  // Loaded for unit 1 while Base was loaded for unit 0, so the external symbol is found across
  // units. Base has to be loaded first.
  ASSERT_EQ(load(m, 1, &user), 0u);
  const u32 code = qvb_board_find_symbol("User.Start", user, kSymbolCode);
  ASSERT_EQ(user->entries.size(), 2u);
  EXPECT_EQ(user->entries[0], code);
  EXPECT_EQ(user->entries[1], code + 4);
  const u32 own = read(code + 8) - 4;  // section 1's start, from the absolute relocation
  EXPECT_EQ(i32(read(code + 12)), -16) << "PC-relative from the word after";
  EXPECT_EQ(read(own + 4), data + 12) << "external symbol plus addend";
  EXPECT_EQ(read(own + 8), 1u) << "ROPA1";
  EXPECT_EQ(read(own + 12), 1u << 8) << "slot patch: the unit in its place";
  EXPECT_EQ(read(own + 16), 0xE0000000u);
  EXPECT_EQ(read(own + 20), 0xE2000000u);
  EXPECT_EQ(read(own + 24), 1u);
  EXPECT_EQ(qvb_board_find_module("User", &b_), user);
}

TEST_F(QvbLink, FaultyImagesAreRefusedWithTheirCodeAndLeaveNothingBehind) {
  // The baseline is taken after the layout, which may itself use the heaps and the pool; a refused
  // load must bring all three figures back to it.
  const u32 heap0 = b_.heaps[0].used(), heap1 = b_.heaps[1].used(), pool = qvb_pool_used();
  struct Case {
    const char* name;
    std::function<void(ModuleSpec&)> spoil;
    u32 error;
  } cases[] = {
      {"version 2", [](ModuleSpec& m) { m.version = 2; }, QVB_VERSION},
      {"flag 2", [](ModuleSpec& m) { m.flag = 2; }, QVB_FLAG},
      {"unsupported memory class", [](ModuleSpec& m) { m.sections[1].memory_class = 0x10002; }, QVB_BAD_CLASS},
      {"missing module", [](ModuleSpec& m) { m.external.push_back({1, 0, 0, 0, "Nobody", "Nobody.X", 0, 0}); }, QVB_NOT_FOUND},
      {"relocation out of range",
       [](ModuleSpec& m) {
         // The target 0x8ff0 lies inside this 0x9000-byte section, so the place named is valid and
         // only its distance from the word in section 0 is refused.
         m.sections.push_back({kSectionInRegion, 1, std::vector<u8>(0x9000, 0)});
         m.internal.push_back({0, 8, 2, 0x8ff0, {}, {}, kRelocPcRelative});
       },
       QVB_RELOC_RANGE},
      {"too many registers", [](ModuleSpec& m) { m.register_use.push_back({2, 17}); }, QVB_BAD_ARGUMENT},
      {"relocation outside its section", [](ModuleSpec& m) { m.internal.push_back({0, 64, 1, 0, {}, {}, 0}); }, QVB_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy of a module that loads, so the error code can only come from
    // the one fault added.
    ModuleSpec m = two_sections("Faulty");
    c.spoil(m);
    EXPECT_EQ(load(m), c.error) << c.name;
    EXPECT_EQ(qvb_board_find_module("Faulty", &b_), nullptr) << c.name;
    EXPECT_EQ(b_.heaps[0].used(), heap0) << c.name;
    EXPECT_EQ(b_.heaps[1].used(), heap1) << c.name;
    EXPECT_EQ(qvb_pool_used(), pool) << c.name;
  }
  // A cut image is refused as a whole, whatever its length.
  std::vector<u8> image = write_module(two_sections("Cut"));
  for (size_t n = 0; n < image.size(); n += 3) {
    // The bytes after n are still in the vector, so a loader that ignored the span's length would
    // load the module and fail this check. The lengths start at 0, an empty image.
    LoadRequest r{&b_, 0, std::span<const u8>(image.data(), n)};
    EXPECT_NE(qvb_board_load_module(&r), 0u) << n;
  }
  EXPECT_EQ(b_.heaps[0].used(), heap0);
}

TEST_F(QvbLink, UnloadingGivesEverythingBack) {
  const u32 heap0 = b_.heaps[0].used(), heap1 = b_.heaps[1].used(), pool = qvb_pool_used();
  LoadedModule* m = nullptr;
  ModuleSpec gone = two_sections("Gone");
  gone.register_use.push_back({0, 32});
  ASSERT_EQ(load(gone, 0, &m), 0u);
  EXPECT_GT(b_.heaps[0].used(), heap0);
  // No module pointer is passed here, so m still names the first load when it is unloaded below.
  // Had this refused load kept anything, the checks after the unload would fail.
  EXPECT_EQ(load(gone), u32(QVB_BAD_ARGUMENT)) << "the unit's first register class is taken";
  EXPECT_EQ(qvb_board_unload_module(&b_, m), 0u);
  EXPECT_EQ(b_.heaps[0].used(), heap0);
  EXPECT_EQ(b_.heaps[1].used(), heap1);
  EXPECT_EQ(qvb_pool_used(), pool);
  EXPECT_EQ(load(gone, 0, &m), 0u) << "its registers are free again";
}

// ---- The driver on the simulated boards ----------------------------------------------------------

class QvbDriver : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    ovx::test_seams().driver_lookup = [](std::string_view) { return qvb_get_driver(); };
    // The simulated bus must be in place before the port is opened, because opening goes through
    // it. It carries two boards, which the two-screen test needs.
    platform::pcw_set_port_driver(make_simulated_bus(2));
    ASSERT_EQ(platform::pcw_port_open(), 0);
  }
  void TearDown() override {
    // The periodic tasks go first, so that no flyback ticks while the screens and boards are taken
    // down. The bus is removed last, once the port has been closed.
    platform::pcw_kill_periodic();
    VideoTest::TearDown();
    qvb_shutdown();
    platform::pcw_port_close();
    platform::pcw_set_port_driver(nullptr);
  }
  const video::VideoDriver* d() { return qvb_get_driver(); }
  // The video mode closed and the boards gone, as at the end of a run: the flybacks and the
  // performance monitor (which watches a board's free memory) stop first.
  void stop_video() {
    platform::pcw_kill_periodic();
    gos::gos_kill_all();
    ovx::perf_shutdown();
    ovx::video_shutdown();
    // The port and the simulated bus stay as they are, so a test can start the video again right
    // after this.
    qvb_shutdown();
  }
  void open(int screens = 1) {
    // The number of screens is read from the command line, so it has to be set before the video
    // mode starts. A failed ASSERT in here leaves only this helper; the calling test runs on.
    frontend::set_command_line("game.ini QVB1LC " + std::to_string(screens));
    ASSERT_EQ(ovx::_setvideomode(2, 0, 0), 0);
    screen_ = ovx::_getscreenDC(nullptr);
    ASSERT_NE(screen_, nullptr);
  }
  DC* screen_ = nullptr;
};

TEST_F(QvbDriver, TableCapabilitiesAndTheScreen) {
  // These entries are asked before a video mode exists, most of them without a DC, so they must
  // answer without touching a screen.
  EXPECT_EQ(d()->tag, video::kDriverTag);
  EXPECT_EQ(d()->getcaps(), 0x16FFu);
  EXPECT_EQ(d()->chiprecordsize(), 0x40000);
  EXPECT_EQ(d()->reserved(), -1);
  EXPECT_EQ(d()->setframerate(nullptr, 60), -1);
  EXPECT_EQ(d()->uploadDC(nullptr, nullptr, 0), -1);
  EXPECT_EQ(d()->devicetext(nullptr, 0, 0, ""), -1);
  EXPECT_EQ(d()->lock(nullptr), 0);
  EXPECT_EQ(d()->unlock(nullptr), 0);
  open();
  EXPECT_EQ(screen_->width, 640);
  EXPECT_EQ(screen_->height, 480);
  // The pitch counts pixels, not bytes: a row of 640 32-bit pixels has pitch 640. The tests index
  // u32 pointers with it.
  EXPECT_EQ(screen_->pitch, 640);
  BoardContext* b = qvb_board(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(u32(screen_->vmem), b->fb[0].board);
  EXPECT_EQ(b->frame_buffers, 2u);
  EXPECT_EQ(b->pll_mhz, 100u) << "the board's clock from the 13.5 MHz reference";
  EXPECT_EQ(d()->videomemcounter(screen_, 1, nullptr, 0), nullptr);
  EXPECT_NE(d()->videomemcounter(screen_, 0, nullptr, 0), nullptr);
  EXPECT_EQ(d()->chipcount(), 1) << "two boards, but the command line asks for one screen";
}

TEST_F(QvbDriver, FrameBufferCountFromTheSetting) {
  // With no setting there are two buffers; otherwise the value is held within 1 to 3, so 5 gives 3
  // and 0 gives 1.
  struct Case {
    std::optional<i32> setting;
    u32 buffers;
  } cases[] = {{std::nullopt, 2}, {5, 3}, {0, 1}, {1, 1}, {2, 2}};
  for (const Case& c : cases) {
    stop_video();
    // Dropping the settings keeps one case's value from carrying over into the next, above all
    // when a case defines none.
    ovx::prop_shutdown();
    if (c.setting) ovx::setting_define("Video.nFrameBuffers", *c.setting);
    open();
    ASSERT_NE(qvb_board(0), nullptr);
    EXPECT_EQ(qvb_board(0)->frame_buffers, c.buffers) << (c.setting ? *c.setting : -1);
  }
}

TEST_F(QvbDriver, ScreenModesAndSlots) {
  open();
  platform::pcw_kill_periodic();
  DC* first = screen_;
  // The driver accepts fewer modes than the board library's table: 640 x 480 at 75 is found there
  // but refused here.
  struct Case {
    i32 height, refresh;
    bool made;
  } cases[] = {{480, 72, true}, {400, 60, true}, {400, 72, false}, {600, 60, false}, {480, 75, false}};
  for (const Case& c : cases) {
    stop_video();
    ASSERT_EQ(d()->chipcount(), 1);
    // One record of the 0x40000 bytes that chiprecordsize() reports. Being static, it stays off
    // the stack and outlives the loop's block, as a screen made from it may still refer to it.
    static u8 records[0x40000];
    d()->initchips(records, 1, nullptr);
    DC* dc = d()->createscreen(nullptr, 800, c.height, 32, c.refresh);
    EXPECT_EQ(dc != nullptr, c.made) << c.height << "@" << c.refresh;
    if (dc) {
      EXPECT_EQ(dc->width, 640) << "the width asked for is not used";
      EXPECT_EQ(dc->height, c.height);
    }
  }
  EXPECT_EQ(d()->createscreen(first + 5, 0, 0, 0, 0), nullptr) << "a previous DC that is none of the driver's";
}

TEST_F(QvbDriver, PixelsGoIntoBothBuffersOfTheFirstScreenAndStayInside) {
  open();
  platform::pcw_kill_periodic();
  ScreenCtx* ctx = screen_->screen.get();
  // A single pixel can be read back at once, while the fill further down goes through the command
  // ring and needs a flush before its pixels may be checked.
  EXPECT_EQ(d()->setpixel(screen_, 5, 6, 0x123456), 0);
  auto at = [](const DC& dc, int x, int y) { return static_cast<const u32*>(guest::host_ptr(dc.pixels.address))[y * dc.pitch + x]; };
  EXPECT_EQ(at(ctx->buffer_a, 5, 6), 0x123456u);
  EXPECT_EQ(at(ctx->buffer_b, 5, 6), 0x123456u);
  EXPECT_NE(ctx->buffer_a.pixels.address, ctx->buffer_b.pixels.address);
  EXPECT_EQ(d()->setpixel(screen_, 640, 0, 0xFFFFFF), 0);
  // Without the check on x, column 640 of row 0 would be the address of column 0 in row 1, which
  // is why that pixel is looked at.
  EXPECT_EQ(at(ctx->buffer_a, 0, 1), 0u) << "x = width writes nothing";
  DC* eight = ovx::_creatememDC(8, 8, 8, 0);
  EXPECT_EQ(d()->setpixel(eight, 1, 1, 1), -1);
  ovx::_deleteDC(eight);
  // A fill of the first screen goes to both buffers too, cut to the screen.
  Rect r{630, 470, 700, 500};
  // The part on the screen is x 630 to 639 and y 470 to 479. The checks take its last corner pixel
  // and the one just left of it, at 629.
  EXPECT_EQ(d()->fill(screen_, &r, 0xABCDEF), 0);
  ASSERT_EQ(d()->flush(screen_), 0);
  EXPECT_EQ(at(ctx->buffer_a, 639, 479), 0xABCDEFu);
  EXPECT_EQ(at(ctx->buffer_b, 639, 479), 0xABCDEFu);
  EXPECT_EQ(at(ctx->buffer_a, 629, 479), 0u);
}

TEST_F(QvbDriver, RefusedBlitsAndBatches) {
  ovx::setting_define("Game.TopScreenRequired", 1);
  open(2);
  platform::pcw_kill_periodic();
  DC* top = ovx::_getscreenDC(screen_);
  ASSERT_NE(top, nullptr) << "two boards, two screens";
  DC* surface = ovx::_createcompatibleDC(screen_, 16, 16, 0);
  DC* other = ovx::_createcompatibleDC(top, 16, 16, 0);
  ASSERT_NE(surface, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(d()->blit(screen_, 0, 0, 16, 16, surface, 0, 0, video::BLIT_SCALED_COPY, 0, 0), -1) << "a scaled kind";
  // The source belongs to the second screen's board, and the same call with a source of the first
  // screen succeeds below.
  EXPECT_EQ(d()->blit(screen_, 0, 0, 16, 16, other, 0, 0, 0, 0, 0), -1) << "a source on the other screen";
  EXPECT_EQ(d()->blit(screen_, 0, 0, 16, 16, surface, 0, 0, 0, 0, 0), 0);
  video::RectBatchEntry entry{16, guest::GuestPtr<DC>(surface), guest::GuestPtr<DC>(surface)};
  EXPECT_EQ(d()->rectbatch(surface, &entry, 1), -1) << "a batch names the screen";
  // An empty batch counts as an error, not as success with nothing to do.
  EXPECT_EQ(d()->rectbatch(screen_, &entry, 0), -1);
  EXPECT_EQ(d()->rectbatch(screen_, &entry, 1), 0);
  ovx::_deleteDC(surface);
  ovx::_deleteDC(other);
}

TEST_F(QvbDriver, AScaledBlitStepsThroughTheSourceByTheZoom) {
  open();
  platform::pcw_kill_periodic();
  DC* src = ovx::_createcompatibleDC(screen_, 100, 50, 0);
  ASSERT_NE(src, nullptr);
  BoardContext* b = qvb_board(0);
  // The ring is emptied and the board then paused, so that the packet queued next starts at the
  // noted write offset and stays there unread while its words are checked.
  ASSERT_EQ(d()->flush(screen_), 0);
  sim_pause(0, true);
  const u32 at = b->write_offset;
  // The zoom is in ten-thousandths: 5000 halves the 100 x 50 source to 50 x 25.
  ASSERT_EQ(d()->scaleblit(screen_, 10, 20, 0, 0, src, 0, 0, 100, 50, video::BLIT_SCALED_COPY, 5000, 0, 0, 0), 0);
  const u8* p = b->ring + at;
  EXPECT_EQ(get_word(p), 128u) << "88 bytes round up to 128";
  EXPECT_EQ(get_word(p + 4), b->dpc12_entries[4]);
  EXPECT_EQ(get_word(p + 16) >> 16, 50u) << "scaled width";
  EXPECT_EQ(get_word(p + 24) & 0xFFFF, 25u) << "scaled height";
  // The step through the source is 16.16 fixed point: 100 source pixels over 50 drawn is 2.0, or
  // 0x20000.
  EXPECT_EQ(get_word(p + 32), 0x20000u);
  EXPECT_EQ(get_word(p + 36), 0x20000u);
  // The board must run again before the flush, which waits for the queued work. The source is
  // deleted only after that, when the board has finished reading it.
  sim_pause(0, false);
  ASSERT_EQ(d()->flush(screen_), 0);
  ovx::_deleteDC(src);
}

// A scaled image that reaches past the screen's right and bottom edges: only the part on the screen
// is drawn, nothing wraps onto the start of the next rows and the other frame buffer stays as it was,
// for the kind drawn straight and for the kinds built in the scratch first.
TEST_F(QvbDriver, AScaledBlitAcrossTheCornerDrawsOnlyWhatIsOnTheScreen) {
  open();
  platform::pcw_kill_periodic();
  BoardContext* b = qvb_board(0);
  ASSERT_EQ(u32(screen_->vmem), b->fb[0].board);
  constexpr int kW = 40, kH = 30;  // doubled: 80 x 60 from (600, 450), 40 x 30 of it on the screen
  constexpr u32 kColour = 0xFF123456;
  DC* src = ovx::_createcompatibleDC(screen_, kW, kH, 0);
  ASSERT_NE(src, nullptr);
  u32* sp = static_cast<u32*>(guest::host_ptr(src->pixels.address));
  std::fill(sp, sp + kW * kH, kColour);
  const size_t frame = size_t(640) * 480;
  u32* front = reinterpret_cast<u32*>(b->fb[0].host);
  u32* other = reinterpret_cast<u32*>(b->fb[1].host);
  struct Case {
    u32 kind;
  } cases[] = {{video::BLIT_SCALED_COPY}, {video::BLIT_SCALED_SRC_ALPHA}, {video::BLIT_SCALED_CONST_ALPHA}};
  for (const Case& c : cases) {
    std::fill(front, front + frame, 0u);
    std::fill(other, other + frame, 0xFFABCDEFu);
    // Full alpha in the source pixels and a constant alpha of 0xFF make the blending kinds paint
    // the plain colour, so one expected result serves all three.
    ASSERT_EQ(d()->scaleblit(screen_, 600, 450, 0, 0, src, 0, 0, kW, kH, c.kind, 20000, 0, 0xFF, 0), 0) << c.kind;
    ASSERT_EQ(d()->flush(screen_), 0);
    EXPECT_EQ(std::count(other, other + frame, 0xFFABCDEFu), ptrdiff_t(frame)) << "the other frame buffer, kind " << c.kind;
    int drawn = 0, stray = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool inside = x >= 600 && y >= 450;
        const u32 p = front[size_t(y) * 640 + x] & 0xFFFFFF;
        drawn += inside && p == (kColour & 0xFFFFFF);
        // The doubled image spans x 600 to 679. A row not cut at 640 would put its last 40 pixels
        // at x 0 to 39 of the next row, where they count as stray.
        stray += !inside && p != 0;
      }
    EXPECT_EQ(drawn, 40 * 30) << "the part on the screen, kind " << c.kind;
    EXPECT_EQ(stray, 0) << "pixels outside the scaled image's place, kind " << c.kind;
  }
  ovx::_deleteDC(src);
}

// A scaled image that starts left of or above the screen shows the part of it that lies on the
// screen, pixel for pixel as that part looks when the whole image is drawn further in: the same
// source pixels over the same places of the image, for the kind drawn straight and for the kinds
// built in the scratch first; nothing lands outside it, and the other frame buffer stays as it was.
TEST_F(QvbDriver, AScaledBlitLeftOfOrAboveTheScreenDrawsItsVisiblePart) {
  open();
  platform::pcw_kill_periodic();
  BoardContext* b = qvb_board(0);
  constexpr int kW = 16, kH = 12, kZoom = 30000, kSW = kW * 3, kSH = kH * 3;  // scaled: 48 x 36
  DC* src = ovx::_createcompatibleDC(screen_, kW, kH, 0);
  ASSERT_NE(src, nullptr);
  u32* sp = static_cast<u32*>(guest::host_ptr(src->pixels.address));
  // The low byte changes with x and the second with y, so no two source pixels are alike and a
  // shift of even one shows. Every third column has alpha 0x80, the others 0xFF.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) sp[y * kW + x] = (x % 3 ? 0xFF000000u : 0x80000000u) | u32(x * 16) | u32(y * 20) << 8 | 0x400000u;
  // A picture of the board's YUV layout (luma and two chroma bytes a pixel), drawn as kind 6.
  DC* yuv = ovx::_createcompatibleDC(screen_, kW, kH, 0);
  ASSERT_NE(yuv, nullptr);
  // The surface was made for 32-bit pixels, 768 bytes in all, so the 16 * 12 * 3 = 576 bytes of
  // YUV data fit into it.
  yuv->format = video::FORMAT_YUV;
  u8* yp = static_cast<u8*>(guest::host_ptr(yuv->pixels.address));
  for (int i = 0; i < kW * kH; ++i) yp[3 * i] = u8(40 + i), yp[3 * i + 1] = u8(100 + i % 7 * 9), yp[3 * i + 2] = u8(90 + i % 5 * 11);
  const size_t frame = size_t(640) * 480;
  u32* front = reinterpret_cast<u32*>(b->fb[0].host);
  u32* other = reinterpret_cast<u32*>(b->fb[1].host);
  constexpr u32 kBackground = 0xFF203040u;
  // This is the pixel at x 3, y 1, with the value 0x401430. No other source pixel has it, so the
  // key leaves out exactly one source pixel, 3 x 3 on the screen.
  const u32 kKey = sp[kW + 3] & 0xFFFFFF;  // one source pixel is the colour key in the keyed kinds
  DC* from = src;
  // Both buffers are repainted before each blit, so nothing of an earlier draw can pass for this
  // one. The blit's result is returned for the caller to assert, since ASSERT cannot be used in a
  // function that returns a value.
  auto draw = [&](u32 kind, int x, int y) {
    std::fill(front, front + frame, kBackground);
    std::fill(other, other + frame, 0xFFABCDEFu);
    const i32 r = d()->scaleblit(screen_, x, y, 0, 0, from, 0, 0, kW, kH, kind, kZoom, 0, 0x80, kKey);
    EXPECT_EQ(d()->flush(screen_), 0);
    EXPECT_EQ(std::count(other, other + frame, 0xFFABCDEFu), ptrdiff_t(frame)) << "the other frame buffer";
    return r;
  };
  constexpr int kRefX = 100, kRefY = 100;
  // No negative offset is a multiple of the zoom of 3, so each cut falls inside a source pixel: -7
  // skips two whole pixels and a third of the next. At (-47, -35) only the image's last pixel is
  // on the screen.
  const struct {
    int x, y;
  } places[] = {{-7, 5}, {5, -7}, {-7, -7}, {-kSW + 1, -kSH + 1}, {-40, 300}, {300, -20}};
  const struct {
    DC* source;
    u32 kind;
  } rows[] = {{src, video::BLIT_SCALED_COPY},
              {src, video::BLIT_SCALED_SRC_ALPHA},
              {src, video::BLIT_SCALED_CONST_ALPHA},
              {src, video::BLIT_SCALED_COPY | video::kBlitColourKey},
              {src, video::BLIT_SCALED_SRC_ALPHA | video::kBlitColourKey},
              {src, video::BLIT_SCALED_CONST_ALPHA | video::kBlitColourKey},
              {yuv, video::BLIT_SCALED_COPY},
              {yuv, video::BLIT_SCALED_CONST_ALPHA}};
  for (const auto& row : rows) {
    from = row.source;
    const std::string kind = std::to_string(row.kind) + (row.source == yuv ? " (YUV)" : "");
    ASSERT_EQ(draw(row.kind, kRefX, kRefY), 0) << kind;
    // A copy, because the next draw paints over the frame buffer.
    const std::vector<u32> whole(front, front + frame);
    // Without this, a reference that drew nothing would match later draws that drew nothing
    // either. At least half of the 48 x 36 = 1728 pixels must differ from the background.
    ASSERT_GT(std::count_if(whole.begin(), whole.end(), [](u32 p) { return p != kBackground; }), kSW * kSH / 2)
        << "the whole image is drawn, kind " << kind;
    for (const auto& at : places) {
      ASSERT_EQ(draw(row.kind, at.x, at.y), 0) << "kind " << kind << " at " << at.x << "," << at.y;
      int wrong = 0, stray = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          // With the image at x = -7, screen column 0 shows image column 7, which the reference
          // has at column 107.
          const int ix = x - at.x, iy = y - at.y;  // the place in the scaled image
          const u32 p = front[size_t(y) * 640 + x];
          if (ix >= 0 && iy >= 0 && ix < kSW && iy < kSH) wrong += p != whole[size_t(kRefY + iy) * 640 + kRefX + ix];
          else stray += p != kBackground;
        }
      EXPECT_EQ(wrong, 0) << "pixels of the image unlike the whole image's, kind " << kind << " at " << at.x << "," << at.y;
      EXPECT_EQ(stray, 0) << "pixels outside the image's place, kind " << kind << " at " << at.x << "," << at.y;
    }
    // At x = -48 the image's last column is at -1. Such a blit still reports success.
    EXPECT_EQ(draw(row.kind, -kSW, 10), 0) << "wholly left of the screen: nothing to draw, kind " << kind;
    EXPECT_EQ(std::count(front, front + frame, kBackground), ptrdiff_t(frame)) << kind;
  }
  ovx::_deleteDC(yuv);
  ovx::_deleteDC(src);
}

// The blend packet's clip word: the board's whole range unless the blend's source is an image the
// board converted or scaled into the scratch.
TEST_F(QvbDriver, BlendPacketsCarryTheClipWordOfTheirSource) {
  open();
  platform::pcw_kill_periodic();
  BoardContext* b = qvb_board(0);
  DC* src = ovx::_createcompatibleDC(screen_, 16, 16, 0);
  ASSERT_NE(src, nullptr);
  struct Case {
    bool scaled;
    u32 kind;
    // 0x01E00280 is the screen's size, 480 in the upper half and 640 in the lower. A kind that
    // blends twice has two entries.
    std::vector<u32> clips;  // of the blend packets, in order
  } cases[] = {
      {false, video::BLIT_SRC_ALPHA, {0x1FFF1FFF}},
      {false, video::BLIT_CONST_ALPHA, {0x1FFF1FFF}},
      {false, video::BLIT_CONST_ALPHA2, {0x1FFF1FFF, 0x1FFF1FFF}},
      {true, video::BLIT_SCALED_SRC_ALPHA, {0x01E00280}},
      {true, video::BLIT_SCALED_CONST_ALPHA, {0x01E00280}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(d()->flush(screen_), 0);
    sim_pause(0, true);
    const u32 start = b->write_offset;
    const i32 r = c.scaled ? d()->scaleblit(screen_, 10, 10, 0, 0, src, 0, 0, 16, 16, c.kind, 10000, 0, 0x80, 0)
                           : d()->blit(screen_, 10, 10, 16, 16, src, 0, 0, c.kind, 0x80, 0);
    ASSERT_EQ(r, 0) << c.kind;
    std::vector<u32> clips;
    // Each packet starts with its length in bytes, which leads to the next one; the mask wraps the
    // offset at the end of the 64 KB ring. The second word is the routine's entry, and number 8
    // marks a blend, whose clip word is at byte 28.
    for (u32 at = start; at != b->write_offset; at = (at + get_word(b->ring + at)) & 0xFFFF) {
      if (get_word(b->ring + at + 4) == b->dpc12_entries[8]) clips.push_back(get_word(b->ring + at + 28));
    }
    EXPECT_EQ(clips, c.clips) << "kind " << c.kind;
    sim_pause(0, false);
  }
  ASSERT_EQ(d()->flush(screen_), 0);
  ovx::_deleteDC(src);
}

TEST_F(QvbDriver, GlyphRecordsAndStringsWithoutGlyphs) {
  open();
  platform::pcw_kill_periodic();
  DC* sheet = ovx::_creatememDC(32, 16, 8, 0);
  ASSERT_NE(sheet, nullptr);
  std::memset(guest::host_ptr(sheet->pixels.address), 1, 32 * 16);
  // Glyph 0 has no width; glyph 1 is 10 x 12; glyph 2 is 3 x 3.
  const u16 table[] = {0, 0, 0, 0, 0, 0, 10, 12, 12, 0, 3, 3};
  auto* font = d()->createfont(screen_, sheet, 'A', 3, table);
  ASSERT_NE(font, nullptr);
  // The record addresses follow the font's 28-byte header, one word a glyph. Glyph 0 has no width,
  // yet its record still takes 8 bytes.
  const u32* words = reinterpret_cast<const u32*>(reinterpret_cast<const u8*>(font) + 28);
  BoardContext* b = qvb_board(0);
  EXPECT_EQ(words[0], font->glyphs) << "word 0 always holds the store";
  EXPECT_EQ(words[1], font->glyphs + 8) << "glyph 0's record takes 8 bytes";
  EXPECT_EQ(words[2], words[1] + 32) << "a 10 x 12 glyph's record: 6 + 2 x 12 bytes, rounded up to 32";
  const u8* record = board_host(b, words[1], 32);
  EXPECT_EQ(record[2], 10);
  EXPECT_EQ(record[3], 12);
  EXPECT_EQ(record[4] | record[5] << 8, 120);
  // Each texel becomes one bit, the leftmost in the top bit, and rows start on a byte: 10 set
  // texels give 0xFF and 0xC0.
  EXPECT_EQ(record[6], 0xFF);
  EXPECT_EQ(record[7], 0xC0) << "the row's last two pixels in the second byte's top bits";
  // A string of absent glyphs fills the background (opaque mode) and draws nothing else.
  screen_->bg_mode = video::BKMODE_OPAQUE;
  screen_->bg = 0x445566;
  Rect r{0, 0, 8, 8};
  const u8 absent[] = {'Z', '@'};
  const u8 advances[] = {4, 4};
  // The font covers 'A' to 'C'. '@' comes just before the first glyph and 'Z' lies past the last,
  // so both ends of the range are tried. The result is -1 although the background is filled.
  EXPECT_EQ(d()->drawglyphs(screen_, &r, absent, 2, font, advances), -1);
  ASSERT_EQ(d()->flush(screen_), 0);
  EXPECT_EQ(static_cast<const u32*>(guest::host_ptr(screen_->pixels.address))[7 * 640 + 7], 0x445566u);
  EXPECT_EQ(d()->freefont(font), 0);
  // Just the 28 bytes of the header, so the magic has to be checked before anything behind it is
  // read.
  u32 no_magic[7] = {};
  EXPECT_EQ(d()->freefont(reinterpret_cast<video::DriverFont*>(no_magic)), -1) << "a record without the magic";
  ovx::_deleteDC(sheet);
}

TEST_F(QvbDriver, AYuvUploadInterleavesLumaWithTheSharedChroma) {
  open();
  DC* dc = ovx::_createcompatibleDC(screen_, 8, 2, 0);
  ASSERT_NE(dc, nullptr);
  dc->format = video::FORMAT_YUV;
  std::vector<u8> planes(16 + 4 + 4);
  for (int i = 0; i < 16; ++i) planes[i] = u8(i);
  for (int i = 0; i < 4; ++i) planes[16 + i] = u8(0xA0 + i), planes[20 + i] = u8(0xB0 + i);
  std::vector<u8> before(64, 0xEE);
  u8* out = static_cast<u8*>(guest::host_ptr(dc->pixels.address));
  // The 8 x 2 x 3 = 48 bytes start as 0xEE, a value the planes do not hold, so a byte the upload
  // skipped would fail the comparison.
  std::memcpy(out, before.data(), 48);
  ASSERT_EQ(d()->uploadimage(dc, planes.data(), 0, 8, 2, 0, nullptr, nullptr, 8), 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      const u8* px = out + (y * 8 + x) * 3;
      EXPECT_EQ(px[0], y * 8 + x) << "luma";
      // The chroma planes go in swapped, the second before the first, and one sample serves two
      // columns and both rows. Pixel x 5, y 1 reads 13, 0xB2, 0xA2.
      EXPECT_EQ(px[1], 0xB0 + x / 2) << "the second plane's sample";
      EXPECT_EQ(px[2], 0xA0 + x / 2) << "the first plane's sample";
    }
  }
  ovx::_deleteDC(dc);
}

TEST_F(QvbDriver, PresentFlipsOnATickOnceTheBoardHasShownTheFrame) {
  open();
  platform::pcw_kill_periodic();
  BoardContext* b = qvb_board(0);
  const u32 first = screen_->vmem;
  Rect r{0, 0, 640, 480};
  ASSERT_EQ(ovx::_fillrectangleDC(screen_, &r, 0x336699), 0);
  qvb_frame_tick(0);
  // Present only asks for the flip and returns; the ticks made by hand below complete it once the
  // board has caught up.
  ASSERT_EQ(d()->present(screen_), 0);
  EXPECT_TRUE(b->flip_pending);
  ASSERT_TRUE(wait_until([&] {
    qvb_frame_tick(0);
    return !b->flip_pending;
  }, std::chrono::seconds(10)));
  EXPECT_NE(u32(screen_->vmem), first) << "the screen draws into the next buffer";
  EXPECT_EQ(u32(screen_->vmem), b->fb[1].board);
  video::Frame f = video::last_frame(0);
  ASSERT_EQ(f.width, 640);
  EXPECT_EQ(f.pixels[240 * 640 + 320] & 0xFFFFFF, 0x336699u) << "the window shows the flipped buffer";
}

TEST_F(QvbDriver, AStalledBoardHoldsUpThePresentAndLosesNothingWhenItResumes) {
  open();
  platform::pcw_kill_periodic();
  ASSERT_EQ(d()->flush(screen_), 0);
  const u64 before = sim_packets(0);
  sim_pause(0, true);
  // More fills than the ring holds: the sender waits for room.
  constexpr int kFills = 2100;  // 64 bytes each in a 64 KB ring
  DC* surface = ovx::_createcompatibleDC(screen_, 64, 64, 0);
  ASSERT_NE(surface, nullptr);
  std::atomic<int> sent{0};
  // The fills need a thread of their own: the one that finds the ring full waits inside fill, and
  // this thread has to resume the board.
  std::thread sender([&] {
    Rect r{0, 0, 8, 8};
    for (int i = 0; i < kFills; ++i, ++sent) d()->fill(surface, &r, u32(i));
  });
  // The ring has room for at most 65536 / 64 = 1024 fills, so more than 1000 can be sent while the
  // board is paused, but never all 2100.
  ASSERT_TRUE(wait_until([&] { return sent.load() > 1000; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(sent.load(), kFills) << "the full ring holds the sender";
  EXPECT_EQ(sim_packets(0), before);
  // Resumed before the join, which would otherwise wait for a sender that is itself waiting for
  // room in the ring.
  sim_pause(0, false);
  sender.join();
  ASSERT_EQ(d()->flush(screen_), 0);
  EXPECT_EQ(sim_packets(0), before + kFills + 1) << "every fill and the flush's status packet";
  EXPECT_EQ(static_cast<const u32*>(guest::host_ptr(surface->pixels.address))[0], u32(kFills - 1)) << "the last fill is the one seen";
  // A present waits for its flip while the board stands still, and completes once it runs again.
  sim_pause(0, true);
  qvb_frame_tick(0);
  ASSERT_EQ(d()->present(screen_), 0);
  // Ticks alone must not complete the flip; the paused board has not yet reached the present's
  // place in the ring.
  for (int i = 0; i < 5; ++i) qvb_frame_tick(0);
  EXPECT_TRUE(qvb_board(0)->flip_pending);
  sim_pause(0, false);
  ASSERT_TRUE(wait_until([&] {
    qvb_frame_tick(0);
    return !qvb_board(0)->flip_pending;
  }, std::chrono::seconds(10)));
  ovx::_deleteDC(surface);
}

}  // namespace
