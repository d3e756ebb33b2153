// The QVB board library: finds and maps an accelerator board, divides its memory into heaps, loads
// and links firmware modules, resets and boots the board's processor, programs its clocks and the
// display, and hands work to the firmware through the command ring and com-IF call blocks. The
// QVB video driver is its only user, with one board context per screen.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace video::qvb {

constexpr u32 kBoardMemorySize = 0x2000000;
constexpr u32 kRegisterBlockSize = 256;
constexpr u32 kRingSize = 0x10000;
constexpr u32 kRingAllocation = 0x11000;  // the last 4 KB holds the tail of a packet near the end
constexpr u32 kMaxPacket = 4096;
constexpr u32 kPacketUnit = 64;
constexpr u32 kStatusBlockSize = 4096;
constexpr int kUnits = 4;
constexpr u32 kReferenceHz = 13500000;
constexpr u32 kBoardClockHz = 100000000;
constexpr u32 kScreenWidth = 640;
constexpr u32 kVendorDevice = 0x00671033;

// Registers (byte offsets in the register block).
constexpr u32 REG_RUN = 0;
constexpr u32 REG_BOOT_LOW = 64, REG_BOOT_HIGH = 68;
constexpr u32 REG_MEMORY_ENABLE = 116;
constexpr u32 REG_DISPLAY_128 = 128, REG_DISPLAY_132 = 132;
constexpr u32 REG_CONTROL = 164;
constexpr u32 REG_DOORBELL_UNIT0 = 176;  // also the command ring's doorbell
constexpr u32 REG_INDIRECT = 192;
constexpr u32 REG_INDIRECT_DATA = 200;
constexpr u32 doorbell_register(int unit) { return REG_DOORBELL_UNIT0 + 4 * u32(unit); }

// Status words kept in the status block: word 0 is the ring's read offset, 32-35 the sync words.
constexpr u32 STATUS_READ_OFFSET = 0;
constexpr u32 STATUS_SYNC_A = 32, STATUS_SYNC_B = 33, STATUS_FLIP = 34, STATUS_FLUSH = 35;

// Error codes.
enum BoardError : u32 {
  QVB_OK = 0,
  QVB_BOOT_FAILED = 1,
  QVB_TIMEOUT = 2,
  QVB_BAD_CLASS = 3,
  QVB_NO_MAPPING = 16,
  QVB_BAD_ARGUMENT = 32,
  QVB_BAD_UNIT = 48,
  QVB_VERSION = 80,
  QVB_FLAG = 96,
  QVB_POOL_EXHAUSTED = 512,
  QVB_MEMORY_EXHAUSTED = 768,
  QVB_NOT_FOUND = 4096,
  QVB_RELOC_RANGE = 4352,
  QVB_NO_MODE = 0xBBBBBBBB,
};

using OutOfMemoryCallback = void (*)();

// A first-fit allocator over descriptors {start, size, alignment, free, pins} kept in address
// order; offsets are from the heap's start.
class BoardHeap {
 public:
  void init(u32 board_address, u8* host, u32 size, u32 descriptors);
  // 0, or QVB_MEMORY_EXHAUSTED (after the out-of-memory callback).
  u32 alloc(u32 size, u32 alignment, u32* offset);
  // 0; nothing happens for an offset that starts no used block, or a pinned one.
  u32 free_at(u32 offset);
  void pin(u32 offset, bool on);
  u32 board_address() const { return board_; }
  u8* host() const { return host_; }
  u32 size() const { return size_; }
  u32 used() const { return used_; }
  const u32* free_counter() const { return &free_; }
  // Free blocks in address order as {offset, size} (tests, diagnostics).
  std::vector<std::pair<u32, u32>> free_blocks() const;
  OutOfMemoryCallback on_out_of_memory = nullptr;

 private:
  struct Desc {
    u32 next = 0;  // index + 1 of the next block in address order, 0 at the end
    u32 start = 0, size = 0, alignment = 0;
    bool free = false;
    u32 pins = 0;
  };
  u32 take_descriptor();
  // The free count is published to the performance monitor, which reads it from its own task.
  void set_free(u32 v) { std::atomic_ref<u32>(free_).store(v, std::memory_order_relaxed); }
  std::vector<Desc> descs_;
  u32 first_ = 0;  // index + 1
  u32 rotor_ = 0;
  u32 board_ = 0;
  u8* host_ = nullptr;
  u32 size_ = 0, used_ = 0, free_ = 0;
};

// A frame buffer: its pixels and its two display-record blocks, by host and board address.
struct FrameBuffer {
  u8* host = nullptr;
  u32 board = 0;
  u8* display_host = nullptr;
  u32 display_board = 0;
  u32 flip_record = 0;
  u8* display2_host = nullptr;
  u32 display2_board = 0;
};

struct LoadedModule;

// The firmware's control record of a unit, and the com-IF blocks linked to it.
struct UnitControl {
  u32* host = nullptr;  // {flag, host address of the first block, board address of the first block}
  u32 board = 0;
  std::vector<u32> blocks;  // board addresses of the unit's com-IF blocks, first to last
  std::vector<LoadedModule*> modules;
  std::array<u32, 4> registers_used{};
};

// One board, one per screen.
struct BoardContext {
  u32 pci_device = 0;
  u8* memory = nullptr;      // host mapping of board memory
  u64 memory_physical = 0;
  u8* registers = nullptr;   // host mapping of the register block
  u32 width = kScreenWidth, height = 480, bpp = 32, refresh = 60;
  u32 frame_buffers = 2;
  bool second_board = false;
  bool booted = false;
  std::array<FrameBuffer, 3> fb{};
  std::array<BoardHeap, 3> heaps{};
  std::vector<std::unique_ptr<LoadedModule>> modules;  // the board's module list, newest first
  std::array<UnitControl, kUnits> units{};
  u8* status = nullptr;  // the status block
  u32 status_board = 0;
  u8* ring = nullptr;
  u32 ring_board = 0;
  u32 write_offset = 0;
  u32* async_write = nullptr;  // where the firmware reads the write offset
  u32 async_write_board = 0;
  u32 pll_mhz = 0, previous_pll_mhz = 0;
  u32 status_routine = 0;    // board address of "BG0.Status"
  u32 display_doorbell = 0;  // register of the display unit's first com-IF block
  std::vector<u32> disp32_entries, dpc12_entries, dpc3_entries;
  // Driver state kept with the board.
  u32 current_fb = 0;
  std::atomic<bool> flip_pending{false};
  u32 flip_sync = 0;
  std::atomic<u32> frame_counter{0};
  u32 last_flip_frame = 0;
  u32 sync_counter = 0;
  u8* scratch = nullptr;
  u32 scratch_board = 0, scratch_size = 0;
};

// A loaded module's record.
struct LoadedModule {
  std::string name;
  int unit = 0;
  struct Export {
    std::string name;
    u32 kind = 0;
    u8* host = nullptr;
    u32 board = 0;
  };
  std::vector<Export> exports;
  std::vector<u32> entries;                // board addresses
  std::vector<std::pair<int, u32>> blocks;  // {heap, offset} of every allocation
  std::array<u32, 4> registers{};           // registers taken from each class
  u32 pool_offset = 0;                      // the record's share of the host pool
  bool pooled = false;
};

// Status word `n` of the board's status block.
std::atomic_ref<u32> status_word(BoardContext* b, u32 n);
// Board address of status word n.
u32 status_word_board(const BoardContext* b, u32 n);
// Host address of a board address (null outside board memory).
u8* board_host(const BoardContext* b, u32 board_address, u32 size = 1);

// ---- Board registers ----
void reg_write16(BoardContext* b, u32 reg, u32 value);
void reg_write32(BoardContext* b, u32 reg, u32 value);
u32 reg_read32(BoardContext* b, u32 reg);
void indirect_write(BoardContext* b, u32 n, u32 value);

// ---- The library's calls ----
u32 qvb_board_pool_init(void* memory, u32 size, u32 descriptors);
u32 qvb_board_alloc(BoardContext* b, int heap, u32 size, u32 alignment, u8** host, u32* board);
u32 qvb_board_free(BoardContext* b, int heap, const u8* host);
u32 qvb_board_wait_flag(const u32* word, u32 mask, u32 expected, u32 timeout_us);
// Waits ms milliseconds with the game's delay routine (the one it gave initchips), else sleeps.
// Defined by the driver, which keeps that routine.
void qvb_board_delay(int ms);
u32 qvb_board_send_command(BoardContext* b, const void* packet);
// In-place packets: room for `size` bytes in the ring (waiting for it), then committed.
u8* qvb_board_reserve(BoardContext* b, u32 size);
void qvb_board_commit(BoardContext* b, u32 size);
u32 qvb_board_start(BoardContext* b);
LoadedModule* qvb_board_find_module(std::string_view name, BoardContext* b);
u32 qvb_board_find_symbol(std::string_view name, const LoadedModule* module, u32 kind, BoardContext* b = nullptr);
struct LoadRequest {
  BoardContext* board = nullptr;
  int unit = 0;
  std::span<const u8> image;
  LoadedModule* module = nullptr;  // out
};
u32 qvb_board_load_module(LoadRequest* request);
u32 qvb_board_unload_module(BoardContext* b, LoadedModule* module);

// The display register set of a mode.
struct DisplayRegisters {
  u32 reg128 = 0, reg132 = 0;
  u32 h_front = 0, h_sync = 0, h_back = 0;
  u32 v_front = 0, v_sync = 0, v_back = 0;
  u32 pll_word = 0;
  u32 pixel_hz = 0;
};
int qvb_board_find_display_mode(DisplayRegisters* out, u32 reference_hz, u32 width, u32 height, u32 refresh, u32 bpp);

// The PLL setting for `target_hz` from `reference_hz`: false when none fits.
struct PllSetting {
  u32 word = 0;
  u32 output = 0;  // in units of 256 Hz
  u32 m = 0, d = 0, p = 0;
};
bool qvb_pll_search(u32 reference_hz, u32 target_hz, PllSetting* out);

// The board memory layout for `frame_buffers` buffers of 640 x height x bpp; false when it does not fit.
bool qvb_board_layout(BoardContext* b);
void qvb_board_reset(BoardContext* b);
u32 qvb_board_program_clocks(BoardContext* b, u32 target_hz);
// Runs routine `name` on `unit` through a com-IF block with up to ten argument words.
u32 qvb_board_comif_call(BoardContext* b, int unit, std::string_view name, std::span<const u32> args = {},
                         bool own_block = false);

// The firmware images this host's boards run (written by the build).
struct FirmwareImages {
  std::span<const u8> t3boot, t1boot, t0boot, t0invalid, boot_stub, rom_table, disp32, qvb12dpc, qvb3dpc, dacout;
};
const FirmwareImages& firmware();

// Host-pool usage (tests).
u32 qvb_pool_used();

}  // namespace video::qvb
