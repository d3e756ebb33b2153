/*
 * Drives the QVB board behind the VideoDriver table: blits, fills, lines and text become
 * little-endian command packets, while single pixels and uploaded YUV images are written straight
 * into the memory a DC points at. qvb_initchips has to come first, since qvb_createscreen refuses
 * without its records, and surfaces and fonts are then allocated from the board of an opened
 * screen. A DC leads to its board through its screen context, whose slot indexes the shared
 * QvbState. Blends with a constant alpha, and others that need an intermediate image, run as
 * several packets through one scratch block per board. qvb_present queues a flip and tick, called
 * once per frame, completes it by moving the screen's DC to the next frame buffer.
 */
#include "video/qvb/qvb_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/guest_memory.h"
#include "platform/board.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/mtouch.h"
#include "video/kernel_port.h"
#include "video/qvb/qvb_module.h"
#include "video/qvb/qvb_sim.h"
#include "video/screen_common.h"
#include "video/screen_window.h"

namespace video::qvb {
namespace {

constexpr u32 kCaps = 0x16FF;
constexpr i32 kChipRecordSize = 0x40000;
constexpr u32 kScratchMinimum = 0x40000;
// The 48 is the 40-byte head of a glyph packet plus the 8-byte sync pair behind the entries; each
// glyph takes 8 bytes between them.
constexpr u32 kMaxGlyphsInPacket = (kMaxPacket - 48) / 8;   // 506
constexpr u32 kMaxBatchEntries = (kMaxPacket - 12) / 12;    // 340
constexpr u32 kFrameUs = 17000;
constexpr int kMaxScreens = 2;
constexpr const char* kWindowTitle = "ZV5 QVB Window";
constexpr int kWindowX = 550, kWindowYBase = 960;

// Fixed words of the packets (the firmware's).
constexpr u32 kFullClip = 0x1FFF1FFF;
// The same layout gives 0x01E0 = 480 rows and 0x0280 = 640 columns. Passes that scale, or that
// read or write an intermediate image, use this word instead of kFullClip.
constexpr u32 kScreenClip = 0x01E00280;
constexpr u32 kBlendWord = 0x04001400;
constexpr u32 kYuvWord1 = 0x03000770, kYuvWord2 = 0x04101510, kYuvWord3 = 0x3BA40168, kYuvWord4 = 0x01003808;
constexpr u32 kDrawFlags = 240;
constexpr u32 kFlipWord = 768;

// Entry numbers in the drawing modules' entry tables.
constexpr int E_COPY = 1, E_SCALE = 4, E_CONVERT = 5, E_SCALE_YUV = 6, E_BLEND = 8, E_FLIP = 9;
constexpr int E_FILL = 11, E_GLYPHS = 27, E_LINE = 43, E_BATCH = 49;

// This driver's font record: the six words every driver's font starts with, then its table.
struct QvbFont {
  // Checked against kDriverFontMagic before a font is used, so a record of another kind is
  // refused.
  u32 magic;
  guest::GuestPtr<DC> screen;
  i32 first_char;
  i32 count;
  u32 glyphs;      // board address of the glyph store
  u32 store_host;  // its host (guest) address
  u32 table;       // guest address of `count` words: each glyph record's board address, 0 for none
};
// Seven 4-byte fields. The glyph table starts directly behind the record, so its position depends
// on this size.
static_assert(sizeof(QvbFont) == 28);

// One instance serves both screens. Slot n of screens, contexts and boards belongs to the same
// screen, and the lookups from a DC rely on that pairing.
struct QvbState {
  void* records = nullptr;
  int record_count = 0;
  int chip_count = 0;
  DC* screens = nullptr;
  ScreenCtx* contexts = nullptr;
  std::array<std::unique_ptr<BoardContext>, kMaxScreens> boards;
  // The DC of slot 0. Pixels and fills aimed at it are doubled into both of its buffer copies.
  DC* first_dc = nullptr;
  // Command word written to the first board, kept so the second board receives the same one.
  u32 pci_command = 0;
  int opened = 0;
  // True only when ensure_bus installed the simulated bus, so qvb_shutdown closes just what this
  // driver opened.
  bool own_bus = false;
  std::atomic<DelayFn> delay{nullptr};  // the game's, from initchips
};
QvbState& state() {
  static QvbState s;
  return s;
}

// Surfaces share the screen context of the screen they were allocated for, so they resolve to that
// screen's board too. Null means no DC, no context, or a context that is not one of this driver's.
BoardContext* board_of(const DC* dc) {
  if (!dc || !dc->screen) return nullptr;
  QvbState& s = state();
  int slot = screen_ctx_slot(dc, s.contexts, kMaxScreens);
  return slot >= 0 ? s.boards[slot].get() : nullptr;
}

// A number past the end of the table yields 0 instead of reading outside it.
u32 routine(const std::vector<u32>& entries, int n) { return n < int(entries.size()) ? entries[n] : 0; }

// Packets are built as little-endian words and half-words at their byte offsets.
class Packet {
 public:
  // Word 0 carries the packet's length in bytes. The rest starts as zero, so offsets a builder
  // skips travel as 0.
  explicit Packet(u32 size) : bytes_(size, 0) { w(0, size); }
  // Offsets are not checked: `at` + 4 must stay within the size given to the constructor.
  Packet& w(u32 at, u32 v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<u8>(v >> (8 * i));
    return *this;
  }
  // Keeps the low 16 bits only. A larger value would wrap silently, which is why the blits pass
  // their numbers through fits16 first.
  Packet& h(u32 at, u32 v) {
    bytes_[at] = static_cast<u8>(v);
    bytes_[at + 1] = static_cast<u8>(v >> 8);
    return *this;
  }
  const u8* data() const { return bytes_.data(); }

 private:
  std::vector<u8> bytes_;
};

// Takes 16 bytes from `at`: the current counter with the board address of status word A, then the
// same counter with that of B. Copy and blend passes advance the counter before calling this;
// convert and scale passes repeat the current value.
void sync_pairs(Packet& p, u32 at, BoardContext* b) {
  p.w(at, b->sync_counter).w(at + 4, status_word_board(b, STATUS_SYNC_A));
  p.w(at + 8, b->sync_counter).w(at + 12, status_word_board(b, STATUS_SYNC_B));
}

bool send(BoardContext* b, const Packet& p) { return qvb_board_send_command(b, p.data()) == 1; }

// A rectangle of a surface as the packets name it: board address, position, row length.
struct Area {
  u32 address;
  u32 x, y;
  u32 row_length;
};

// Plain copy, optionally keyed. Callers pass 8 in `key_flag` to send a colour key, 0 for none, and
// 4 with a zero key when saving the background of a scaled blend.
bool copy_pass(BoardContext* b, const Area& src, const Area& dst, u32 w, u32 h, u32 key_flag, u32 key, u32 clip = kFullClip) {
  ++b->sync_counter;
  Packet p(68);
  p.w(4, routine(b->dpc12_entries, E_COPY)).w(8, src.address).w(12, dst.address);
  // The order of x, y, width and height differs from one packet type to the next; here the
  // destination's y comes before its x. Do not carry offsets over from another pass.
  p.h(16, h).h(18, src.x).h(20, src.y).h(22, dst.y).h(24, dst.x).h(26, w).h(28, dst.row_length).h(30, src.row_length);
  p.w(32, key_flag).w(36, key_flag ? key : 0).w(40, 0).w(44, clip);
  sync_pairs(p, 48, b);
  p.w(64, kBlendWord);
  return send(b, p);
}

// Bit 0 of `mode` switches the colour key on, and without it the key word is sent as 0. Callers
// set `intermediate` together with the value 4 in `mode`, for a source that a scale or convert
// pass left in the scratch.
bool blend_pass(BoardContext* b, const Area& src, const Area& dst, u32 w, u32 h, u32 mode, u32 key, bool intermediate) {
  ++b->sync_counter;
  Packet p(72);
  p.w(4, routine(b->dpc12_entries, E_BLEND)).w(8, mode).w(12, (mode & 1) ? key : 0).w(16, kBlendWord).w(20, kBlendWord);
  p.w(24, 0).w(28, intermediate ? kScreenClip : kFullClip).w(32, src.address).w(36, dst.address);
  p.h(40, dst.x).h(42, w).h(44, dst.row_length).h(46, src.row_length).h(48, h).h(50, src.x).h(52, src.y).h(54, dst.y);
  sync_pairs(p, 56, b);
  return send(b, p);
}

// Converts a YUV source at its own size. Words 8, 12 and 24 are not written and stay zero.
bool convert_pass(BoardContext* b, const Area& src, const Area& dst, u32 w, u32 h, bool into_scratch) {
  Packet p(80);
  p.w(4, routine(b->dpc12_entries, E_CONVERT)).w(16, kYuvWord1).w(20, kYuvWord2).w(28, into_scratch ? kScreenClip : 0);
  p.h(32, dst.x).h(34, w).h(36, src.row_length).h(38, dst.row_length).w(40, src.address).w(44, dst.address);
  p.h(48, h).h(50, src.x).h(52, dst.y).h(54, src.y).w(56, kYuvWord3).w(60, kYuvWord4);
  sync_pairs(p, 64, b);
  return send(b, p);
}

// The steps through the source, fixed by the whole scaled image however much of it is drawn.
struct Steps {
  u32 vertical, horizontal;
};

// Draws w x h pixels of the scaled image, from its top-left corner.
bool scale_pass(BoardContext* b, bool yuv, const Area& src, const Area& dst, u32 w, u32 h, Steps steps, u32 key_word,
                u32 key) {
  // Both variants share the layout up to byte 40. The YUV one then needs two more words, so its
  // sync pairs start at 72 instead of 64, and the plain one leaves its last 8 bytes zero.
  Packet p(88);
  p.w(4, routine(b->dpc12_entries, yuv ? E_SCALE_YUV : E_SCALE)).w(8, src.address).w(12, dst.address);
  p.h(16, dst.x).h(18, w).h(20, src.row_length).h(22, dst.row_length).h(24, h).h(26, src.x).h(28, src.y).h(30, dst.y);
  p.w(32, steps.vertical).w(36, steps.horizontal);
  if (yuv) {
    p.w(40, kYuvWord1).w(44, kYuvWord2).w(48, 0).w(52, kScreenClip).w(56, 4).w(60, 0).w(64, kYuvWord3).w(68, kYuvWord4);
    sync_pairs(p, 72, b);
  } else {
    // The value 8 in `key_word` announces a key: 12 (8 + 4) sends it, 4 sends 0 in its place.
    p.w(40, kBlendWord).w(44, kBlendWord).w(48, 0).w(52, kScreenClip).w(56, key_word).w(60, (key_word & 8) ? key : 0);
    sync_pairs(p, 64, b);
  }
  return send(b, p);
}

// The scratch block for multi-pass blends: at least 256 KB, grown when a larger one is needed.
bool ensure_scratch(BoardContext* b, u64 bytes) {
  bytes = std::max<u64>(bytes, kScratchMinimum);
  // Refusing sizes beyond the board's memory here also comes before the size is narrowed to 32
  // bits.
  if (bytes > kBoardMemorySize) return false;
  if (b->scratch && b->scratch_size >= bytes) return true;
  // The old block is freed before the larger one is requested, so its contents are lost and its
  // board address may change. Callers must read scratch_board after this call, not before.
  if (b->scratch) qvb_board_free(b, 0, b->scratch);
  // Cleared before the attempt, so that after a failed allocation the next call tries again
  // instead of using a freed block.
  b->scratch = nullptr;
  b->scratch_size = 0;
  if (qvb_board_alloc(b, 0, static_cast<u32>(bytes), 8, &b->scratch, &b->scratch_board) != 0) return false;
  b->scratch_size = static_cast<u32>(bytes);
  return true;
}

// Negative positions turn into large unsigned values here, so callers must have range-checked them
// already.
Area area_of(const DC* dc, i32 x, i32 y) { return Area{static_cast<u32>(dc->vmem), u32(x), u32(y), u32(dc->pitch)}; }

bool is_yuv(const DC* dc) { return dc->format == FORMAT_YUV; }

// Positions and sizes travel as 16-bit fields: what does not fit is refused.
bool fits16(std::initializer_list<i64> values) {
  for (i64 v : values) {
    if (v < 0 || v > 0xFFFF) return false;
  }
  return true;
}

// Points outside the DC count as success and change nothing. Only missing memory or an unsupported
// depth gives -1.
i32 set_pixel_at(DC* dc, i32 x, i32 y, u32 colour) {
  if (x < 0 || y < 0 || x >= dc->width || y >= dc->height) return 0;
  u8* base = static_cast<u8*>(guest::host_ptr(dc->pixels.address));
  if (!base) return -1;
  // Pitch counts pixels, not bytes. With a pitch of 640, x = 3 and y = 2 give 1283, which at 24
  // bits becomes byte 3849.
  size_t at = size_t(x) + size_t(y) * size_t(dc->pitch);
  switch (dc->bpp) {
    case 16: reinterpret_cast<u16*>(base)[at] = static_cast<u16>(colour); return 0;
    case 24:
      base[at * 3] = static_cast<u8>(colour);
      base[at * 3 + 1] = static_cast<u8>(colour >> 8);
      base[at * 3 + 2] = static_cast<u8>(colour >> 16);
      return 0;
    case 32: reinterpret_cast<u32*>(base)[at] = colour; return 0;
    default: return -1;
  }
}

// ---- Operations ----

u32 qvb_getcaps() { return kCaps; }

// This host has no board of its own: the driver stands the simulated bus in for one, before its
// first look at the bus.
void ensure_bus() {
  QvbState& s = state();
  if (platform::pcw_port_open() == 0) return;
  platform::pcw_set_port_driver(make_simulated_bus(kMaxScreens));
  platform::pcw_port_open();
  // pcw_port_open returns 0 on success, so this is reached only when no bus could be opened at
  // first. Later calls find the port open and return early.
  s.own_bus = true;
}

// With two boards on the bus, the third word of the command line decides: 1 or no readable number
// gives one screen, any other number gives two. The result is also stored, because opening a
// second screen checks it.
i32 qvb_chipcount() {
  ensure_bus();
  i32 first = platform::pcw_pci_find_device(-1, kVendorDevice);
  if (first == -1) return state().chip_count = 0;
  if (platform::pcw_pci_find_device(first, kVendorDevice) == -1) return state().chip_count = 1;
  std::string line = frontend::app_get_command_line();
  char ini[100], driver[100];
  int screens = 1;
  // The widths of 99 leave room for the terminator in the 100-byte buffers. If the number is
  // missing, `screens` keeps its 1.
  std::sscanf(line.c_str(), "%99s %99s %d", ini, driver, &screens);
  return state().chip_count = screens == 1 ? 1 : 2;
}

void on_mouse(int kind, int x, int y, int client_w, int client_h) { send_touch(kind, x, y, client_w, client_h); }

DC* qvb_createscreen(DC* previous, i32, i32 height, i32 bpp, i32 refresh) {
  QvbState& s = state();
  // Null until qvb_initchips has run, and null again after qvb_shutdown.
  if (!s.records) return nullptr;
  qvb_chipcount();
  if (refresh == 0) refresh = 60;
  if (height == 0) height = 480;
  if (bpp == 0) bpp = 32;
  int slot = 0;
  if (previous) {
    // Screens open in order: a null `previous` asks for slot 0, and the first screen's DC asks for
    // slot 1. A DC that is no screen of this driver is refused.
    int prev = screen_dc_slot(previous, s.screens, kMaxScreens);
    if (prev < 0) return nullptr;
    slot = prev + 1;
  }
  if (slot >= kMaxScreens) return nullptr;
  // Accepted modes are 400 lines at 60 Hz and 480 lines at 60 or 72 Hz. The zero defaults filled
  // in above lead to 480 at 60.
  if (!((height == 400 && refresh == 60) || (height == 480 && (refresh == 60 || refresh == 72)))) return nullptr;
  if (bpp != 16 && bpp != 32) return nullptr;
  if (!ensure_screen_records(&s.screens, &s.contexts, kMaxScreens)) return nullptr;

  DC* dc = &s.screens[slot];
  ScreenCtx* ctx = &s.contexts[slot];
  // Owned locally until the end of the function, so each early return below destroys the
  // half-opened board and leaves the slot in `boards` as it was.
  auto board = std::make_unique<BoardContext>();
  init_screen(dc, ctx, qvb_get_driver(), kScreenWidth, height, bpp);
  ctx->priv = board.get();
  ctx->frame_us = kFrameUs;

  if (slot == 0) {
    i32 device = platform::pcw_pci_find_device(-1, kVendorDevice);
    if (device == -1) return nullptr;
    board->pci_device = static_cast<u32>(device);
    // Offset 4 is the PCI command register, and bit 1 makes the device answer to memory accesses.
    // Without it the mappings below would not reach the board.
    s.pci_command = static_cast<u32>(platform::pcw_pci_read_config(board->pci_device, 4, 4)) | 2;
    platform::pcw_pci_write_config(board->pci_device, 4, 4, s.pci_command);
  } else {
    if (s.chip_count < 2 || !s.boards[slot - 1]) return nullptr;
    board->second_board = true;
    // The search continues after the first board's device, so the first screen must be open before
    // the second can find its own.
    i32 device = platform::pcw_pci_find_device(static_cast<i32>(s.boards[slot - 1]->pci_device), kVendorDevice);
    if (device == -1) return nullptr;
    board->pci_device = static_cast<u32>(device);
    platform::pcw_pci_write_config(board->pci_device, 4, 4, s.pci_command);
  }
  // Offsets 0x10 and 0x14 are PCI base address registers. Their low four bits are flags, not
  // address, and are masked off.
  u64 memory = static_cast<u32>(platform::pcw_pci_read_config(board->pci_device, 0x10, 4)) & ~0xFu;
  u64 registers = static_cast<u32>(platform::pcw_pci_read_config(board->pci_device, 0x14, 4)) & ~0xFu;
  board->memory = static_cast<u8*>(platform::pcw_map_physical(memory, kBoardMemorySize));
  board->registers = static_cast<u8*>(platform::pcw_map_physical(registers, kRegisterBlockSize));
  if (!board->memory || !board->registers) return nullptr;
  board->memory_physical = memory;
  board->width = kScreenWidth;
  board->height = static_cast<u32>(height);
  board->bpp = static_cast<u32>(bpp);
  board->refresh = static_cast<u32>(refresh);
  std::optional<i32> buffers = setting_int("Video.nFrameBuffers");
  // No setting gives 2 buffers; otherwise the number is held between 1 and 3, so 0 gives 1 and 5
  // gives 3.
  board->frame_buffers = !buffers ? 2 : *buffers > 2 ? 3 : *buffers < 1 ? 1 : static_cast<u32>(*buffers);
  if (u32 e = qvb_board_start(board.get())) {
    std::fprintf(stderr, "QVB: board %d did not start (error %u)\n", slot + 1, e);
    return nullptr;
  }

  dc->pixels = guest::GuestPtr<u8>(board->fb[0].host);
  dc->vmem = static_cast<i32>(board->fb[0].board);
  // Set before buffer_a and buffer_b are copied from this DC, so both copies carry the context
  // that board_of needs.
  dc->screen = guest::GuestPtr<ScreenCtx>(ctx);
  u32 frame_bytes = kScreenWidth * board->height * board->bpp / 8;
  // With one frame buffer there is no second to clear or to stand behind buffer_b.
  const FrameBuffer& second = board->fb[board->frame_buffers > 1 ? 1 : 0];
  std::memset(board->fb[0].host, 0, frame_bytes);
  std::memset(second.host, 0, frame_bytes);
  // The counter and both status words start at the same value, so no pass appears outstanding on a
  // fresh screen.
  board->sync_counter = 2;
  status_word(board.get(), STATUS_SYNC_A).store(2);
  status_word(board.get(), STATUS_SYNC_B).store(2);
  // buffer_a and buffer_b are DCs fixed on the first two frame buffers, while tick moves `dc`
  // itself from buffer to buffer. With a single buffer both name the same memory.
  ctx->buffer_a = *dc;
  ctx->buffer_a.parent = guest::GuestPtr<DC>(dc);
  ctx->buffer_b = ctx->buffer_a;
  ctx->buffer_b.pixels = guest::GuestPtr<u8>(second.host);
  ctx->buffer_b.vmem = static_cast<i32>(second.board);
  ctx->free_vmem = board->heaps[0].free_counter();
  if (slot == 0) s.first_dc = dc;
  s.boards[slot] = std::move(board);
  s.opened = std::max(s.opened, slot + 1);
  // Windows stack upwards: at 480 lines the first sits at y = 960 - 480 = 480 and the second at 0.
  // Only the first forwards the mouse as touches.
  open_screen_window(slot, kWindowTitle, kWindowX, kWindowYBase - height * (slot + 1), kScreenWidth, height,
                     slot == 0 ? MouseSink(on_mouse) : MouseSink());
  return dc;
}

i32 qvb_allocsurface(DC* dc, DC* screen) {
  BoardContext* b = board_of(screen);
  if (!dc || !b) return -1;
  if (dc->storage == STORAGE_WORKSPACE) dc->storage = STORAGE_SURFACE;
  dc->pitch = dc->width;
  // YUV takes 3 bytes per pixel, so 640 x 480 needs 921,600. Negative sizes count as 0, and a
  // depth under 8 bits also gives 0 bytes; both are refused below.
  u64 bytes = u64(std::max(dc->width, 0)) * u64(std::max(dc->height, 0)) * (is_yuv(dc) ? 3 : u32(dc->bpp) / 8);
  if (bytes == 0 || bytes > kBoardMemorySize) return -1;
  u8* host = nullptr;
  u32 board = 0;
  if (qvb_board_alloc(b, 0, static_cast<u32>(bytes), 8, &host, &board) != 0) return -1;
  dc->pixels = guest::GuestPtr<u8>(host);
  dc->vmem = static_cast<i32>(board);
  if (!dc->screen) dc->screen = screen->screen;
  return 0;
}

i32 qvb_freesurface(DC* dc) {
  BoardContext* b = board_of(dc);
  if (!b) return -1;
  u8* host = static_cast<u8*>(guest::host_ptr(dc->pixels.address));
  // The pixel pointer is cleared only once the block is really freed, so after a failure the DC
  // still names its memory. After success a second call finds no host pointer and returns -1.
  if (!host || qvb_board_free(b, 0, host) != 0) return -1;
  dc->pixels = guest::GuestPtr<u8>();
  return 0;
}

i32 qvb_setpixel(DC* dc, i32 x, i32 y, u32 colour) {
  if (!dc || dc->magic != kDcMagic) return -1;
  if (x < 0 || y < 0 || x >= dc->width || y >= dc->height) return 0;
  // The first screen's pixel goes to both buffers, so it stays visible whichever of them is shown.
  // The result returned is buffer_a's.
  if (dc == state().first_dc) {
    ScreenCtx* ctx = dc->screen.get();
    set_pixel_at(&ctx->buffer_b, x, y, colour);
    return set_pixel_at(&ctx->buffer_a, x, y, colour);
  }
  return set_pixel_at(dc, x, y, colour);
}

// Picks one to three passes by blend kind. Source and destination must share a screen, since a
// packet can only name addresses on one board. Nothing is clipped: a negative position is refused
// with -1.
i32 qvb_blit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, u32 mode, u32 alpha, u32 key) {
  BoardContext* b = board_of(dst);
  if (!b || !src || src->screen.address != dst->screen.address) return -1;
  if (!fits16({x, y, w, h, sx, sy, dst->pitch, src->pitch})) return -1;
  u32 kind = blit_kind(mode);
  // `requested` remembers the caller's kind, because a YUV source replaces `kind` with 5 and the
  // choice between blending and plain conversion still depends on it.
  u32 requested = kind;
  if (is_yuv(src)) kind = 5;
  bool key_on = mode & kBlitColourKey;
  key &= 0xFFFFFF;
  // The upper four bits of an 8-bit alpha move to the top of the word: 0x80 gives 0x80000002, as
  // does 0x8F. Adding 1 switches the key on, and adding 4 marks an intermediate source.
  u32 u = ((alpha >> 4) & 0xF) << 28 | 2;
  Area s = area_of(src, sx, sy), d = area_of(dst, x, y);
  u32 uw = u32(w), uh = u32(h);
  // Reads the block's address when called, so it must be used only after ensure_scratch, which may
  // have moved the block.
  auto scratch = [&](u32 row_length) { return Area{b->scratch_board, 0, 0, row_length}; };
  switch (kind) {
    case BLIT_COPY: return copy_pass(b, s, d, uw, uh, key_on ? 8 : 0, key) ? 0 : -1;
    case BLIT_SRC_ALPHA: return blend_pass(b, s, d, uw, uh, key_on ? 1 : 0, key, false) ? 0 : -1;
    case BLIT_CONST_ALPHA:
    case BLIT_CONST_ALPHA2: {
      if (!ensure_scratch(b, u64(uw) * uh * 4)) return -1;
      // The background goes into the scratch first and the source is laid over it, so pixels the
      // key leaves out still hold the background when the result is blended back.
      if (!copy_pass(b, d, scratch(uw), uw, uh, 0, 0)) return -1;
      bool ok = kind == BLIT_CONST_ALPHA ? copy_pass(b, s, scratch(uw), uw, uh, key_on ? 8 : 0, key)
                                         : blend_pass(b, s, scratch(uw), uw, uh, key_on ? 1 : 0, key, false);
      if (!ok) return -1;
      return blend_pass(b, scratch(uw), d, uw, uh, key_on ? u + 1 : u, key, false) ? 0 : -1;
    }
    case 5:
      if (requested == BLIT_CONST_ALPHA) {
        if (!ensure_scratch(b, u64(uw) * uh * 4)) return -1;
        if (!convert_pass(b, s, scratch(uw), uw, uh, true)) return -1;
        return blend_pass(b, scratch(uw), d, uw, uh, key_on ? u + 5 : u + 4, key, true) ? 0 : -1;
      }
      return convert_pass(b, s, d, uw, uh, false) ? 0 : -1;
    default: return -1;
  }
}

// A scaled image cut at the destination's left or top edge. A scale packet always starts at the
// top-left corner of the scaled image, and the source position it names is whole pixels only, so
// starting it at the first visible column would shift the image by the fraction of a source pixel
// that column lies into. The image is scaled into the scratch instead, from its corner down to its
// visible part, and that part (`w` x `h` from `cut`) goes to the destination: copied (keyed) for
// the plain kinds, blended as the kind blends.
i32 scale_cut(BoardContext* b, const Area& s, const Area& d, u32 kind, u32 requested, Steps steps, i64 cut_x, i64 cut_y,
              u32 w, u32 h, bool key_on, u32 key, u32 u) {
  // Unknown kinds return success before the scratch is touched, matching the default case of
  // qvb_scaleblit.
  if (kind != 6 && kind != BLIT_SCALED_COPY && kind != BLIT_SCALED_SRC_ALPHA && kind != BLIT_SCALED_CONST_ALPHA) return 0;
  // With 10 columns cut and 190 visible, the scratch image is 200 wide and `part` begins at its
  // column 10. Anything beyond the right or bottom edge is never built.
  const u32 built_w = u32(cut_x) + w, built_h = u32(cut_y) + h;
  if (!ensure_scratch(b, u64(built_w) * built_h * 4)) return -1;
  const Area built{b->scratch_board, 0, 0, built_w};
  const Area part{b->scratch_board, u32(cut_x), u32(cut_y), built_w};
  const bool yuv = kind == 6;
  if (kind == BLIT_SCALED_CONST_ALPHA) {
    // The destination under the visible part, then the keyed image over it, then the blend back.
    if (!copy_pass(b, d, part, w, h, 4, 0, kScreenClip)) return -1;
    if (!scale_pass(b, false, s, built, built_w, built_h, steps, key_on ? 12 : 4, key)) return -1;
    return blend_pass(b, part, d, w, h, key_on ? u + 5 : u + 4, key, true) ? 0 : -1;
  }
  // Scaled without a key; where one applies, the pass that moves the part to the destination
  // carries it.
  if (!scale_pass(b, yuv, s, built, built_w, built_h, steps, 4, 0)) return -1;
  if (yuv && requested == BLIT_SCALED_CONST_ALPHA) return blend_pass(b, part, d, w, h, key_on ? u + 5 : u + 4, key, true) ? 0 : -1;
  if (kind == BLIT_SCALED_SRC_ALPHA) return blend_pass(b, part, d, w, h, key_on ? 5 : 4, key, true) ? 0 : -1;
  return copy_pass(b, part, d, w, h, !yuv && key_on ? 8 : 0, key) ? 0 : -1;
}

i32 qvb_scaleblit(DC* dst, i32 x, i32 y, i32 w, i32 h, DC* src, i32 sx, i32 sy, i32 sw, i32 sh, u32 mode, i32 zoom,
                  u32, u32 alpha, u32 key) {
  BoardContext* b = board_of(dst);
  if (!b || !src || src->screen.address != dst->screen.address) return -1;
  // `zoom` is in ten-thousandths: 10000 keeps the size and 20000 doubles it. A result of 0 becomes
  // 1, which also keeps the step divisions below from dividing by zero.
  i64 scaled_w = std::max<i64>(i64(sw) * zoom / 10000, 1), scaled_h = std::max<i64>(i64(sh) * zoom / 10000, 1);
  w = std::max(w, 1);
  h = std::max(h, 1);
  // The board writes wherever the rows take it: past the right edge onto the next row, past the
  // bottom into the next frame buffer, before the left edge onto the row above. Only the part of the
  // scaled image inside the destination is drawn; `cut` is how much of it lies left of and above it.
  const i64 cut_x = std::max<i64>(-i64(x), 0), cut_y = std::max<i64>(-i64(y), 0);
  // With a 640-wide destination and a 200-wide scaled image, x = -10 gives min(200, 650) - 10 =
  // 190 visible columns, and x = 600 gives min(200, 40) = 40.
  const i64 visible_w = std::min<i64>(scaled_w, i64(dst->width) - x) - cut_x;
  const i64 visible_h = std::min<i64>(scaled_h, i64(dst->height) - y) - cut_y;
  // An image wholly outside counts as drawn. This comes before the 16-bit check, so a far-off
  // position is no error.
  if (visible_w <= 0 || visible_h <= 0) return 0;
  if (!fits16({x + cut_x, y + cut_y, sx, sy, sw, sh, scaled_w, scaled_h, dst->pitch, src->pitch})) return -1;
  u32 kind = blit_kind(mode), requested = kind;
  if (is_yuv(src)) kind = 6;
  bool key_on = mode & kBlitColourKey;
  key &= 0xFFFFFF;
  u32 u = ((alpha >> 4) & 0xF) << 28 | 2;
  // 16.16 fixed-point source pixels per drawn pixel: 100 rows scaled to 200 give 0x8000, half a
  // row each. Dividing by the full scaled size, not the visible one, keeps the zoom unchanged when
  // the right or bottom is cut off.
  const Steps steps{static_cast<u32>((u64(sh) << 16) / u64(scaled_h)), static_cast<u32>((u64(sw) << 16) / u64(scaled_w))};
  const u32 w2 = static_cast<u32>(visible_w), h2 = static_cast<u32>(visible_h);
  Area s = area_of(src, sx, sy), d = area_of(dst, i32(x + cut_x), i32(y + cut_y));
  if (cut_x > 0 || cut_y > 0) return scale_cut(b, s, d, kind, requested, steps, cut_x, cut_y, w2, h2, key_on, key, u);
  Area scratch{0, 0, 0, w2};
  // Must run before a pass reads `scratch`, whose address is 0 until then. The `||` chains below
  // guarantee that order.
  auto need_scratch = [&] {
    if (!ensure_scratch(b, u64(w2) * h2 * 4)) return false;
    scratch.address = b->scratch_board;
    return true;
  };
  switch (kind) {
    case 6:
      if (requested == BLIT_SCALED_CONST_ALPHA) {
        if (!need_scratch() || !scale_pass(b, true, s, scratch, w2, h2, steps, 4, 0)) return -1;
        return blend_pass(b, scratch, d, w2, h2, key_on ? u + 5 : u + 4, key, true) ? 0 : -1;
      }
      return scale_pass(b, true, s, d, w2, h2, steps, 4, 0) ? 0 : -1;
    case BLIT_SCALED_COPY: return scale_pass(b, false, s, d, w2, h2, steps, key_on ? 12 : 4, key) ? 0 : -1;
    case BLIT_SCALED_SRC_ALPHA:
      // The image is scaled unkeyed into the scratch, and the key is applied by the blend that
      // follows.
      if (!need_scratch() || !scale_pass(b, false, s, scratch, w2, h2, steps, 4, 0)) return -1;
      return blend_pass(b, scratch, d, w2, h2, key_on ? 5 : 4, key, true) ? 0 : -1;
    case BLIT_SCALED_CONST_ALPHA:
      // Background first, keyed image over it, then the blend back with the constant alpha, as in
      // the unscaled case.
      if (!need_scratch() || !copy_pass(b, d, scratch, w2, h2, 4, 0, kScreenClip)) return -1;
      if (!scale_pass(b, false, s, scratch, w2, h2, steps, key_on ? 12 : 4, key)) return -1;
      return blend_pass(b, scratch, d, w2, h2, key_on ? u + 5 : u + 4, key, true) ? 0 : -1;
    default: return 0;
  }
}

i32 fill_one(DC* dc, const Rect& r, u32 colour) {
  BoardContext* b = board_of(dc);
  if (!b) return -1;
  // The board draws wherever it is told: keep the rectangle inside the DC.
  i64 l = std::max<i64>(r.left, 0), t = std::max<i64>(r.top, 0);
  i64 rr = std::min<i64>(r.right, dc->width), bb = std::min<i64>(r.bottom, dc->height);
  if (rr <= l || bb <= t) return 0;
  Packet p(32);
  // Shifting by 18 puts the pitch times 4 into the upper half: 640 becomes 0x0A000000.
  p.w(4, routine(b->disp32_entries, E_FILL)).w(8, static_cast<u32>(dc->vmem)).w(12, u32(dc->pitch) << 18);
  p.h(16, u32(t)).h(18, u32(l)).h(20, u32(bb - t)).h(22, u32(rr - l)).w(24, kDrawFlags).w(28, colour);
  return send(b, p) ? 0 : -1;
}

i32 qvb_fill(DC* dc, const Rect* rect, u32 colour) {
  if (!dc || !rect) return -1;
  // Both buffers are filled so the result survives a flip; only buffer_a's result is returned.
  if (dc == state().first_dc) {
    ScreenCtx* ctx = dc->screen.get();
    fill_one(&ctx->buffer_b, *rect, colour);
    return fill_one(&ctx->buffer_a, *rect, colour);
  }
  return fill_one(dc, *rect, colour);
}

// Packs x into the low half and y into the high half, 13 bits each. A corner at 640, 480 gives
// 0x01E00280.
u32 clip_word(i32 a, i32 b) { return (u32(b) & 0x1FFF) << 16 | (u32(a) & 0x1FFF); }

// Draws from the DC's pen position to x, y and leaves the clipping to the two clip words.
// Coordinates travel as their low 16 bits, so -1 is sent as 0xFFFF.
i32 qvb_line(DC* dc, i32 x, i32 y) {
  BoardContext* b = board_of(dc);
  if (!b) return -1;
  Packet p(48);
  p.w(4, routine(b->disp32_entries, E_LINE)).w(8, static_cast<u32>(dc->vmem));
  p.h(12, u32(dc->pen_x)).h(14, u32(dc->pen_y)).h(16, u32(x)).h(18, u32(y));
  p.w(20, clip_word(dc->clip.left, dc->clip.top)).w(24, clip_word(dc->clip.right, dc->clip.bottom));
  p.w(28, kDrawFlags).w(32, u32(dc->pitch) * 4).w(36, dc->fg).w(40, dc->bg).w(44, 0);
  if (!send(b, p)) return -1;
  // The pen moves only after the packet was sent, so a failed line leaves the start point
  // unchanged.
  dc->pen_x = x;
  dc->pen_y = y;
  return 0;
}

bool sheet_pixel(const DC* sheet, const u8* pixels, i64 x, i64 y) {
  if (x < 0 || y < 0 || x >= sheet->width || y >= sheet->height) return false;
  switch (sheet->bpp) {
    // At 1 bit the pitch counts bytes, at the other depths it counts pixels. The leftmost pixel is
    // the top bit: x = 10 tests mask 0x20 of byte 1.
    case 1: return pixels[y * sheet->pitch + x / 8] & (0x80 >> (x % 8));
    case 8: return pixels[y * sheet->pitch + x];
    case 16: return reinterpret_cast<const u16*>(pixels)[y * sheet->pitch + x];
    case 32: return reinterpret_cast<const u32*>(pixels)[y * sheet->pitch + x] & 0xFFFFFF;
    default: return false;
  }
}

// Cuts each glyph out of the sheet into a 1-bit record, places all records in one board block and
// builds a table of their addresses. `table` holds four half-words per glyph: x, y, width and
// height, the last two limited to 8 bits.
DriverFont* qvb_createfont(DC* screen, DC* sheet, i32 first_char, i32 count, const u16* table) {
  BoardContext* b = board_of(screen);
  if (!b || !sheet || !table || count <= 0 || count > 256 || sheet->width < 0 || sheet->height < 0) return nullptr;
  u64 row_bytes = sheet->bpp == 1 ? u64(sheet->pitch) : u64(sheet->pitch) * u32(sheet->bpp / 8);
  u64 sheet_bytes = row_bytes * u64(sheet->height);
  // The whole sheet must be mapped before its pixels are read; sheet_pixel checks only against the
  // sheet's width and height.
  if (sheet_bytes > 0xFFFFFFFFull || !guest::is_mapped(sheet->pixels.address, static_cast<u32>(sheet_bytes))) return nullptr;
  const u8* pixels = static_cast<const u8*>(guest::host_ptr(sheet->pixels.address));
  // Six header bytes plus the bitmap, rounded up to a multiple of 8. A 12 x 16 glyph has 2 bytes
  // per row: 32 + 13 = 45, rounded down to 40, which holds the 38 needed.
  auto record_size = [](u32 w, u32 h) { return (h * ((w + 7) / 8) + 13) & ~7u; };
  u32 total = 0;
  for (i32 i = 0; i < count; ++i) total += record_size(table[4 * i + 2] & 0xFF, table[4 * i + 3] & 0xFF);
  std::vector<u8> store(std::max<u32>(total, 8), 0);
  u8* host = nullptr;
  u32 board = 0;
  if (qvb_board_alloc(b, 0, static_cast<u32>(store.size()), 8, &host, &board) != 0) return nullptr;
  auto* font = static_cast<QvbFont*>(guest::heap_alloc(sizeof(QvbFont) + 4 * size_t(count)));
  if (!font) {
    // The board block has no owner yet, so it must be returned here.
    qvb_board_free(b, 0, host);
    return nullptr;
  }
  u32* words = reinterpret_cast<u32*>(font + 1);
  u32 at = 0;
  for (i32 i = 0; i < count; ++i) {
    u32 gx = table[4 * i], gy = table[4 * i + 1], w = table[4 * i + 2] & 0xFF, h = table[4 * i + 3] & 0xFF;
    u8* rec = store.data() + at;
    rec[2] = static_cast<u8>(w);
    rec[3] = static_cast<u8>(h);
    // Width times height, low byte first. At most 255 x 255 = 65,025, so two bytes are enough.
    rec[4] = static_cast<u8>(w * h);
    rec[5] = static_cast<u8>((w * h) >> 8);
    u32 stride = (w + 7) / 8;
    for (u32 k = 0; k < h; ++k) {
      for (u32 j = 0; j < w; ++j) {
        if (sheet_pixel(sheet, pixels, i64(gx) + j, i64(gy) + k)) rec[6 + k * stride + j / 8] |= static_cast<u8>(0x80 >> (j % 8));
      }
    }
    // Glyphs without width get 0, which the drawing loop takes as nothing to draw.
    words[i] = w == 0 ? 0 : board + at;
    // Must use the same size function as the sum above, or the records would run past the store.
    at += record_size(w, h);
  }
  // The first entry names its record even when that glyph has no width, so it is not skipped like
  // other empty ones.
  words[0] = board;
  std::memcpy(host, store.data(), store.size());
  font->magic = kDriverFontMagic;
  font->screen = guest::GuestPtr<DC>(screen);
  font->first_char = first_char;
  font->count = count;
  font->glyphs = board;
  font->store_host = guest::to_guest(host);
  font->table = guest::to_guest(words);
  return reinterpret_cast<DriverFont*>(font);
}

i32 qvb_freefont(DriverFont* driver_font) {
  auto* font = reinterpret_cast<QvbFont*>(driver_font);
  if (!font || font->magic != kDriverFontMagic) return -1;
  // If the screen no longer has a board, only the font record itself is released.
  if (BoardContext* b = board_of(font->screen.get())) qvb_board_free(b, 0, static_cast<u8*>(guest::host_ptr(font->store_host)));
  font->magic = 0;
  guest::heap_free(font);
  return 0;
}

i32 qvb_drawglyphs(DC* dc, const Rect* rect, const u8* chars, i32 n, DriverFont* driver_font, const u8* advances) {
  auto* font = reinterpret_cast<QvbFont*>(driver_font);
  BoardContext* b = board_of(dc);
  if (!b || !font || font->magic != kDriverFontMagic || n <= 0 || !rect || !chars || !advances) return -1;
  // The background goes out as its own packet, ahead of the glyphs that must lie on top of it.
  if (dc->bg_mode == BKMODE_OPAQUE) qvb_fill(dc, rect, dc->bg);
  // Characters past the packet's limit are dropped, not sent in a second packet.
  u32 count = std::min<u32>(u32(n), kMaxGlyphsInPacket);
  u8* p = qvb_board_reserve(b, 48 + 8 * count);
  const u32* table = static_cast<const u32*>(guest::host_ptr(font->table));
  u32 written = 0;
  for (u32 j = 0; j < count; ++j) {
    i32 index = i32(chars[j]) - (font->first_char & 0xFF);
    // Characters outside the font or without a glyph take no entry, and their advance is dropped
    // with them. `written` can therefore stay below `count`.
    if (index < 0 || index >= font->count || table[index] == 0) continue;
    write_word(p + 40 + 8 * written, table[index]);
    // The last character of the run gets an advance of 0, as nothing follows it.
    write_word(p + 44 + 8 * written, j + 1 == count ? 0 : advances[j]);
    ++written;
  }
  // Nothing to draw: the reserved packet is left uncommitted and the sync counter stays unchanged.
  if (written == 0) return -1;
  ++b->sync_counter;
  write_word(p + 4, routine(b->disp32_entries, E_GLYPHS));
  write_word(p + 8, static_cast<u32>(dc->vmem));
  write_word(p + 12, u32(dc->pitch) * u32(dc->bpp / 8) * 2 + 1);
  write_word(p + 16, (u32(rect->left) & 0xFFFF) | (u32(rect->top) & 0xFFFF) << 16);
  write_word(p + 20, written);
  write_word(p + 24, clip_word(dc->clip.left, dc->clip.top));
  write_word(p + 28, clip_word(dc->clip.right, dc->clip.bottom));
  write_word(p + 32, dc->fg);
  write_word(p + 36, dc->bg);
  // The pair follows the last entry written, so its offset depends on `written`. The address comes
  // before the value here, the reverse of sync_pairs, and only status word B is named.
  write_word(p + 40 + 8 * written, status_word_board(b, STATUS_SYNC_B));
  write_word(p + 44 + 8 * written, b->sync_counter);
  qvb_board_commit(b, 48 + 8 * written);
  return 0;
}

// Sends source address, target address and byte count per entry. Only a DC with screen storage is
// accepted; a null source or target is sent as address 0 and a negative count as 0.
i32 qvb_rectbatch(DC* dc, const RectBatchEntry* entries, i32 count) {
  BoardContext* b = board_of(dc);
  if (!b || dc->storage != STORAGE_SCREEN || count <= 0 || !entries) return -1;
  // A packet holds 340 entries: a longer batch goes in several.
  for (i32 first = 0; first < count; first += kMaxBatchEntries) {
    u32 n = std::min<u32>(u32(count - first), kMaxBatchEntries);
    u8* p = qvb_board_reserve(b, 12 + 12 * n);
    write_word(p + 4, routine(b->disp32_entries, E_BATCH));
    write_word(p + 8, n);
    for (u32 i = 0; i < n; ++i) {
      const RectBatchEntry& e = entries[first + i];
      const DC* source = e.source.address ? static_cast<const DC*>(guest::host_ptr(e.source.address)) : nullptr;
      const DC* target = e.target.address ? static_cast<const DC*>(guest::host_ptr(e.target.address)) : nullptr;
      write_word(p + 12 + 12 * i, source ? u32(source->vmem) : 0);
      write_word(p + 16 + 12 * i, target ? u32(target->vmem) : 0);
      write_word(p + 20 + 12 * i, u32(std::max(e.bytes, 0)));
    }
    qvb_board_commit(b, 12 + 12 * n);
  }
  return 0;
}

// Interleaves three planes into 3 bytes per pixel: luma, then the sample from the last plane, then
// the one from the middle plane. Each pair of colour samples serves a 2 x 2 block of pixels.
i32 qvb_uploadimage(DC* dc, const u8* pixels, i32, i32 width, i32 height, u32, const u32*, const u8*, i32) {
  if (!dc || !pixels || width <= 0 || height <= 0) return -1;
  u64 room = u64(std::max(dc->width, 0)) * u64(std::max(dc->height, 0)) * 3;
  // Only whole groups of 8 columns are stored: a width of 100 gives 12 groups, so 96 columns and
  // 288 bytes per row, written back to back.
  u64 groups = u64(width) / 8;
  if (u64(height) * groups * 24 > room || (u64(dc->width) < groups * 8 && dc->pitch < width)) return -1;
  u8* out = static_cast<u8*>(guest::host_ptr(dc->pixels.address));
  if (!out || !guest::is_mapped(dc->pixels.address, static_cast<u32>(room))) return -1;
  const u8* luma = pixels;
  // The luma plane takes width x height bytes, and the two colour planes behind it have half the
  // width and half the height each.
  const u8* plane_a = luma + size_t(width) * height;
  const u8* plane_b = plane_a + size_t(width / 2) * (height / 2);
  for (i32 y = 0; y < height; ++y) {
    const u8* a = plane_a + size_t(y / 2) * (width / 2);
    const u8* bb = plane_b + size_t(y / 2) * (width / 2);
    for (u64 x = 0; x < groups * 8; ++x) {
      *out++ = luma[size_t(y) * width + x];
      *out++ = bb[x / 2];
      *out++ = a[x / 2];
    }
  }
  return 0;
}

void tick(int n);
// The periodic call passes no argument, so each screen needs its own function to tell tick which
// slot it serves.
void tick0() { tick(0); }
void tick1() { tick(1); }

i32 qvb_setflybackhandler(DC* dc, FrameCallback callback) {
  if (!dc) return -1;
  int slot = screen_dc_slot(dc, state().screens, kMaxScreens);
  BoardContext* b = slot >= 0 ? state().boards[slot].get() : nullptr;
  if (!b) return -1;
  if (callback) {
    // Stored before the periodic call is set up, so the first tick already finds the callback. A
    // null callback stops the periodic call instead.
    std::atomic_ref(dc->screen->frame_callback).store(callback);
    platform::pcw_set_periodic(static_cast<int>(b->pci_device), slot == 0 ? tick0 : tick1);
  } else {
    platform::pcw_set_periodic(0, nullptr);
  }
  return 0;
}

i32 qvb_chiprecordsize() { return kChipRecordSize; }

i32 qvb_initchips(void* records, i32 count, DelayFn delay) {
  QvbState& s = state();
  s.records = records;
  s.record_count = count;
  s.delay = delay;
  ensure_bus();
  if (!records || count <= 0) return 0;
  // Per record this passes 0x40000 bytes, equal to kChipRecordSize, and 0x800 as the second
  // figure: 8 records give 2 MB and 16,384.
  return static_cast<i32>(qvb_board_pool_init(records, u32(count) << 18, u32(count) << 11));
}

// Queues a flip to the buffer just drawn and returns without waiting for it. It first waits for a
// tick newer than the last completed flip, so it depends on ticks arriving while it waits.
i32 qvb_present(DC* dc) {
  if (!dc) return -1;
  int slot = screen_dc_slot(dc, state().screens, kMaxScreens);
  BoardContext* b = slot >= 0 ? state().boards[slot].get() : nullptr;
  ScreenCtx* ctx = b ? dc->screen.get() : nullptr;
  if (!ctx) return -1;
  while (b->frame_counter.load() == std::atomic_ref(b->last_flip_frame).load()) qvb_board_delay(1);
  // Held from here until tick sees the flip complete, not until this function returns. The failure
  // path below must release it itself.
  if (ctx->lock_sem >= 0 && gos::gos_wait(ctx->lock_sem) != 1) return -1;
  Packet p(36);
  u32 flip_sync = std::atomic_ref(b->flip_sync).load() + 1;
  p.w(4, routine(b->dpc12_entries, E_FLIP)).w(8, b->fb[b->current_fb].flip_record).w(12, kFlipWord);
  p.w(24, flip_sync).w(28, status_word_board(b, STATUS_FLIP)).w(32, 1);
  // Stored before the packet is sent, so a flip that completes at once is compared with the new
  // value. tick ignores it until flip_pending is set.
  std::atomic_ref(b->flip_sync).store(flip_sync);
  if (!send(b, p)) {
    if (ctx->lock_sem >= 0) gos::gos_signal(ctx->lock_sem);
    return -1;
  }
  b->flip_pending = true;
  return 0;
}

// Per-frame work: counts the frame, completes a pending flip once the status word matches
// flip_sync, then runs the game's callback. The callback comes last, so it already sees the DC on
// its new buffer.
void tick(int n) {
  QvbState& s = state();
  BoardContext* b = n < kMaxScreens ? s.boards[n].get() : nullptr;
  if (!b || !s.contexts) return;
  ScreenCtx* ctx = &s.contexts[n];
  u32 frame = b->frame_counter.fetch_add(1) + 1;
  if (b->flip_pending && status_word(b, STATUS_FLIP).load() == std::atomic_ref(b->flip_sync).load()) {
    std::atomic_ref(b->last_flip_frame).store(frame);
    b->flip_pending = false;
    // Buffers are used in rotation: with two, 0, 1, 0; with one, the index stays 0.
    b->current_fb = (b->current_fb + 1) % b->frame_buffers;
    DC* dc = &s.screens[n];
    dc->pixels = guest::GuestPtr<u8>(b->fb[b->current_fb].host);
    dc->vmem = static_cast<i32>(b->fb[b->current_fb].board);
    // Pairs with the wait in qvb_present and lets the next holder of the semaphore continue.
    if (ctx->lock_sem >= 0) gos::nrsignal(ctx->lock_sem);
  }
  if (FrameCallback callback = std::atomic_ref(ctx->frame_callback).load()) callback();
  gos::nryield();
}

// Serves only the first heap, so any nonzero `flag` gives null. The callback replaces the previous
// one, and a null one removes it.
const u32* qvb_videomemcounter(DC* dc, i32 flag, OutOfMemoryFn callback, i32) {
  BoardContext* b = board_of(dc);
  if (flag || !b) return nullptr;
  b->heaps[0].on_out_of_memory = callback;
  return b->heaps[0].free_counter();
}

i32 qvb_flush(DC* dc) {
  BoardContext* b = board_of(dc);
  if (!b) return -1;
  // Cleared before the packet goes out. Otherwise the 1 left by an earlier flush would end the
  // wait below at once.
  status_word(b, STATUS_FLUSH).store(0);
  Packet p(20);
  p.w(4, b->status_routine).w(8, status_word_board(b, STATUS_FLUSH)).w(12, 1).w(16, 1);
  if (!send(b, p)) return -1;
  while (status_word(b, STATUS_FLUSH).load() == 0) qvb_board_delay(1);
  return 0;
}

i32 qvb_postinit(DC* dc) {
  BoardContext* b = board_of(dc);
  if (b && b->display_doorbell) reg_write16(b, b->display_doorbell, 1);
  return 0;
}

i32 qvb_lock(DC*) { return op_nothing(); }
i32 qvb_uploaddc(DC*, DC*, i32) { return op_unsupported(); }
i32 qvb_setframerate(DC*, i32) { return op_unsupported(); }
i32 qvb_devicetext(DC*, i32, i32, const char*) { return op_unsupported(); }

// Designated initialisers must follow the order in which VideoDriver declares its members, so new
// entries go in at their declared place. The shapedblit entry is a null pointer, not a function
// that reports failure, so it cannot be called.
const VideoDriver kDriver = {
    .tag = kDriverTag,
    .getcaps = qvb_getcaps,
    .createscreen = qvb_createscreen,
    .allocsurface = qvb_allocsurface,
    .freesurface = qvb_freesurface,
    .reserved = op_unsupported,
    .setpixel = qvb_setpixel,
    .blit = qvb_blit,
    .createfont = qvb_createfont,
    .freefont = qvb_freefont,
    .drawglyphs = qvb_drawglyphs,
    .line = qvb_line,
    .fill = qvb_fill,
    .setframerate = qvb_setframerate,
    .setflybackhandler = qvb_setflybackhandler,
    .chiprecordsize = qvb_chiprecordsize,
    .initchips = qvb_initchips,
    .present = qvb_present,
    .videomemcounter = qvb_videomemcounter,
    .flush = qvb_flush,
    .lock = qvb_lock,
    .unlock = qvb_lock,
    .postinit = qvb_postinit,
    .chipcount = qvb_chipcount,
    .uploadimage = qvb_uploadimage,
    .uploadDC = qvb_uploaddc,
    .scaleblit = qvb_scaleblit,
    .devicetext = qvb_devicetext,
    .rectbatch = qvb_rectbatch,
    .shapedblit = nullptr,
};

}  // namespace

const VideoDriver* qvb_get_driver() { return &kDriver; }

// Used by the polling loops. It waits with the game's delay function when qvb_initchips supplied
// one and otherwise sleeps the thread; pcw_host_waited is told after either.
void qvb_board_delay(int ms) {
  if (DelayFn delay = state().delay.load()) delay(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  platform::pcw_host_waited();
}

BoardContext* qvb_board(int screen) { return screen >= 0 && screen < kMaxScreens ? state().boards[screen].get() : nullptr; }

void qvb_frame_tick(int screen) { tick(screen); }

void qvb_shutdown() {
  QvbState& s = state();
  // The periodic calls stop before the boards are destroyed, because tick works on a plain pointer
  // to its board.
  for (int i = 0; i < kMaxScreens; ++i) {
    if (s.boards[i]) platform::pcw_set_periodic(0, nullptr);
  }
  for (auto& b : s.boards) b.reset();
  s.first_dc = nullptr;
  s.opened = 0;
  // Makes qvb_createscreen refuse until qvb_initchips supplies records again.
  s.records = nullptr;
  if (s.own_bus) {
    platform::pcw_port_close();
    platform::pcw_set_port_driver(nullptr);
    s.own_bus = false;
  }
}

}  // namespace video::qvb
