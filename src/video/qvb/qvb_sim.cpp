/*
 * Simulates up to two QVB boards on a PCI bus, so the driver can run without the hardware. Port
 * accesses reach a board's configuration space, and mapping its physical addresses hands the host
 * ordinary memory for board memory and registers. Each board has a thread, started when its
 * registers are first mapped, that boots from board memory and then answers doorbells by walking
 * command blocks and, for unit 0, draining the packet ring. Routines are recognised by the mark
 * and number at their address. A setup block must supply the ring addresses before packets run,
 * and a display start must precede visible flips.
 */
#include "video/qvb/qvb_sim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/guest_memory.h"
#include "base/thread_name.h"
#include "video/dc_rules.h"
#include "video/qvb/qvb_board.h"
#include "video/qvb/qvb_module.h"
#include "video/screen_window.h"
#include "video/upload_convert.h"

namespace video::qvb {
namespace {

constexpr u32 kBar0Base = 0xE0000000;
// Board n's windows start at kBar0Base + n * this, so board 1 is at 0xE4000000. Board memory and
// the register block that follows it must fit in the spacing, or the two boards' windows would
// overlap.
constexpr u32 kBoardSpacing = 0x4000000;
constexpr u32 kBarPrefetchable = 0x8;
constexpr u32 kFirstDevice = 3;  // boards sit in slots 3 and 4 of bus 0
constexpr u32 kBootStubMark = 0x53425651;  // "QVBS"
// Besides being woken by register writes, the processor looks at its registers this often.
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr u32 kClockProgramStart = 0x302;

// Acquire here pairs with release in store32: whoever sees a flag or offset also sees the memory
// written before it. Both need a 4-byte aligned address.
u32 load32(const u8* p) { return std::atomic_ref<const u32>(*reinterpret_cast<const u32*>(p)).load(std::memory_order_acquire); }
void store32(u8* p, u32 v) { std::atomic_ref<u32>(*reinterpret_cast<u32*>(p)).store(v, std::memory_order_release); }
u16 half(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 word(const u8* p) { return get_word(p); }

// Host threads map, configure and wake the board, while its own thread does all the packet work.
// The two meet in the mapped registers and board memory, where flags and offsets go through
// atomics.
class SimBoard {
 public:
  SimBoard(int index, u32 bar0) : index_(index), bar0_(bar0) {
    config_.fill(0);
    set_config(0, kVendorDevice);
    set_config(0x10, bar0 | kBarPrefetchable);
    set_config(0x14, bar0 + kBoardMemorySize);
  }
  ~SimBoard() { stop(); }

  u32 config(u32 reg) const { return word(config_.data() + (reg & 0xFC)); }
  void set_config(u32 reg, u32 v) {
    for (int i = 0; i < 4; ++i) config_[(reg & 0xFC) + i] = static_cast<u8>(v >> (8 * i));
  }
  void write_config(u32 reg, u32 value, int width) {
    reg &= 0xFF;
    if (reg < 0x10 && reg >= 4 && reg < 8) {  // the command register is the only writable header word
      for (int i = 0; i < width && reg + i < 8; ++i) config_[reg + i] = static_cast<u8>(value >> (8 * i));
    } else if (reg >= 0x40) {
      for (int i = 0; i < width && reg + i < 256; ++i) config_[reg + i] = static_cast<u8>(value >> (8 * i));
      // A value of kClockProgramStart halts before the host continues, so once this write returns
      // no packet is still touching board memory.
      if (reg == 0x70) {
        // Reprogramming the clocks stops the processor until the next boot: the host may then
        // rewrite every byte of board memory.
        if (value == kClockProgramStart) halt();
        clock_writes_.push_back(static_cast<u16>(value));
      }
    }
  }

  // Only the exact start of a window matches. Memory is allocated and zeroed on the first call,
  // and later calls return the same pointer. Any other address gives null, which lets the bus try
  // its next board.
  void* map(u64 address, u32 size) {
    std::lock_guard lock(mutex_);
    if (address == bar0_ && size <= kBoardMemorySize) {
      if (!memory_) {
        memory_ = static_cast<u8*>(guest::heap_alloc(kBoardMemorySize));
        if (memory_) std::memset(memory_, 0, kBoardMemorySize);
      }
      return memory_;
    }
    if (address == bar0_ + kBoardMemorySize && size <= kRegisterBlockSize) {
      if (!registers_) {
        registers_ = static_cast<u8*>(guest::heap_alloc(kRegisterBlockSize));
        if (!registers_) return nullptr;
        std::memset(registers_, 0, kRegisterBlockSize);
        thread_ = std::thread([this] { run(); });
        running_ = true;
      }
      return registers_;
    }
    return nullptr;
  }

  // The thread is joined before the memory is freed, because it uses both blocks without taking
  // mutex_. Pointers that map() returned are dead afterwards.
  void stop() {
    {
      std::lock_guard lock(wake_mutex_);
      stopping_ = true;
    }
    wake_cv_.notify_one();
    cycle_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (memory_) guest::heap_free(memory_);
    if (registers_) guest::heap_free(registers_);
    memory_ = registers_ = nullptr;
  }

  std::atomic<bool> paused{false};
  std::atomic<u64> packets{0};

  // The host wrote one of this board's registers: the processor looks at once.
  bool wake(const void* address) {
    const u8* p = static_cast<const u8*>(address);
    if (!registers_ || p < registers_ || p >= registers_ + kRegisterBlockSize) return false;
    wake_now();
    return true;
  }

  // The host is waiting on the board: the processor takes a whole look at its registers first
  // (the look under way may have begun before what the host waits for), however long the host's
  // own threads kept it from running. Bounded, so a board that never runs cannot hang the host.
  void catch_up() {
    if (!running_) return;
    const u64 seen = cycles_.load();
    wake_now();
    std::unique_lock lock(cycle_mutex_);
    // With 7 looks finished, this waits for 9: look 8 may already have been under way, but look 9
    // began after the call. The poll timeout supplies the second look without another wake, and
    // paused looks count too.
    cycle_cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return cycles_.load() >= seen + 2 || stopping_; });
  }

 private:
  // Turns a board address into a host pointer, or null unless all `size` bytes lie in board
  // memory. The subtraction wraps for addresses below bar0_, hence the separate test, and
  // comparing the remaining room with size avoids an overflowing sum. Address 0 is always refused,
  // so zero serves as "not set" for the addresses kept below.
  u8* at(u32 board_address, u64 size) {
    u64 offset = u64(board_address) - bar0_;
    if (board_address < bar0_ || offset > kBoardMemorySize || kBoardMemorySize - offset < size) return nullptr;
    return memory_ + offset;
  }
  // A w x h block of 32-bit pixels at (x, y) of a surface `pitch` pixels wide, or null when any
  // of it lies outside board memory.
  u32* pixels(u32 base, u32 x, u32 y, u32 pitch, u32 w, u32 h, u32 bytes_per_pixel = 4) {
    if (w == 0 || h == 0) return nullptr;
    // The last row counts only w pixels, so a block may end exactly at the end of memory. With x
    // 10, y 2, pitch 100, w 5, h 3 and 4 bytes per pixel, first is 840 and span is 205 * 4 = 820.
    u64 first = (u64(y) * pitch + x) * bytes_per_pixel;
    u64 span = (u64(h - 1) * pitch + w) * bytes_per_pixel;
    // The sum is capped before narrowing so that it cannot wrap round to a valid low address; the
    // next line then rejects the capped case.
    u8* p = at(static_cast<u32>(std::min<u64>(u64(base) + first, 0xFFFFFFFFull)), span);
    if (u64(base) + first > 0xFFFFFFFFull) return nullptr;
    return reinterpret_cast<u32*>(p);
  }

  // Waits for the processor to finish its current look, since run() holds run_mutex_ for the whole
  // of one.
  void halt() {
    std::lock_guard lock(run_mutex_);
    reset();
  }

  void wake_now() {
    {
      std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_cv_.notify_one();
  }

  // One pass is one look: sleep until woken or polled, answer the indirect registers, boot if
  // asked, then serve the doorbells. A bell rung before boot stays set and is served once the
  // board is up.
  void run() {
    base::set_thread_name(index_ == 0 ? "qvb board 0" : "qvb board 1");
    // Counts the look on every way out of the loop body, including each continue. It is declared
    // before the run_mutex_ guard, so it is destroyed after it and a waiting host wakes with the
    // processor's lock already free.
    struct CycleEnd {
      SimBoard* board;
      ~CycleEnd() {
        {
          std::lock_guard lock(board->cycle_mutex_);
          ++board->cycles_;
        }
        board->cycle_cv_.notify_all();
      }
    };
    while (!stopping_) {
      {
        std::unique_lock lock(wake_mutex_);
        wake_cv_.wait_for(lock, kPoll, [this] { return woken_ || stopping_; });
        woken_ = false;
      }
      const CycleEnd cycle_end{this};
      if (paused) continue;
      std::lock_guard lock(run_mutex_);
      answer_indirect();
      const u16 run = std::atomic_ref<u16>(*reinterpret_cast<u16*>(registers_ + REG_RUN)).load();
      if (!booted_ && run == 1) boot();
      if (!booted_) continue;
      for (int unit = 0; unit < kUnits; ++unit) {
        auto bell = std::atomic_ref<u16>(*reinterpret_cast<u16*>(registers_ + doorbell_register(unit)));
        // The bell is cleared before the work, so a ring that arrives during the work is kept for
        // the next look.
        if (bell.exchange(0, std::memory_order_acq_rel) == 0) continue;
        run_comif(unit);
        // Blocks go first because a setup block among them may supply the ring addresses that
        // run_ring needs in this same look.
        if (unit == 0) run_ring();
      }
    }
  }

  // The indirect-register read handshake; indirect writes are latched as they are seen.
  void answer_indirect() {
    u32 v = load32(registers_ + REG_INDIRECT);
    // An unchanged word is taken as already handled, so a request is answered once and a write is
    // latched once.
    if (v == last_indirect_) return;
    last_indirect_ = v;
    if ((v >> 24) & 0x40) {
      // The register number is ten bits, split across the top two bytes. 0x41051234 has the write
      // bit 0x40, low part 0x05 and high part 1, so register 0x105 receives 0x1234.
      u32 n = ((v >> 16) & 0xFF) | (((v >> 24) & 0x3) << 8);
      indirect_[n & 0x3FF] = static_cast<u16>(v);
    } else if ((v >> 16) & 0x400) {
      // A read request (0x04000000, the handshake's first step, reads register 0).
      u32 n = (v >> 16) & 0x3FF;
      // The answer repeats the register number above the 16-bit value: request 0x04050000 returns
      // 5 in the upper half and register 5 below.
      store32(registers_ + REG_INDIRECT_DATA, n << 16 | indirect_[n]);
    }
  }
  // The routine at a board address, or -1 when no routine of the firmware starts there.
  i64 routine_at(u32 address, const u8** data = nullptr) {
    const u8* p = at(address, 8);
    if (!p || word(p) != kRoutineMark) return -1;
    if (data) *data = p + 8;
    return word(p + 4);
  }

  void reset() {
    booted_ = false;
    control_ = {};
    status_ = ring_ = write_var_ = display_control_ = 0;
  }

  // Expects the mark 4 bytes past the start address and four routine addresses from 16 bytes past
  // it. Each init routine's first data word is the address of its unit's control block, and the
  // routine's number, not its position in the list, picks the unit.
  void boot() {
    u32 start = half(registers_ + REG_BOOT_LOW) | u32(half(registers_ + REG_BOOT_HIGH)) << 16;
    const u8* stub = at(start + 4, 28);
    if (!stub || word(stub) != kBootStubMark) return;
    for (int i = 0; i < 4; ++i) {
      const u8* data = nullptr;
      u32 routine = word(stub + 12 + 4 * i);
      i64 r = routine ? routine_at(routine, &data) : -1;
      if (r < R_BG0_INIT || r > R_DAC_INIT || !at(routine + 8, 4)) continue;
      int unit = r == R_BG0_INIT ? 0 : r == R_VIN_INIT ? 1 : r == R_TV_INIT ? 2 : 3;
      control_[unit] = word(data);
    }
    u8* flag = at(control_[0], 12);
    // The host leaves 0x55AA and the board answers 1. After a halt the run register may still read
    // 1, but the board stays down until the host puts 0x55AA back.
    if (!flag || load32(flag) != 0x55AA) return;
    store32(flag, 1);
    booted_ = true;
  }

  // Walks a unit's linked list of 64-byte blocks: routine address at 0, done flag at 4, next block
  // at 12, ten arguments from 24. Finished blocks stay linked and are skipped.
  void run_comif(int unit) {
    const u8* control = at(control_[unit], 12);
    if (!control) return;
    u32 block = load32(control + 8);
    // The limit of 64 blocks keeps a list that loops back on itself from holding the thread.
    for (int n = 0; block && n < 64; ++n) {
      u8* b = at(block, 64);
      if (!b) return;
      u32 code = load32(b);
      if (code && load32(b + 4) == 0) {
        const u8* data = nullptr;
        i64 r = routine_at(code, &data);
        u32 args[10];
        for (int i = 0; i < 10; ++i) args[i] = load32(b + 24 + 4 * i);
        if (r >= 0 && at(code + 8, 4)) call(static_cast<u32>(r), data, args);
        // The done flag is set after the routine has run, so a host that sees 1 also sees its
        // effects. A block whose routine is not recognised is completed too.
        store32(b + 4, 1);
      }
      block = load32(b + 12);
    }
  }

  void call(u32 routine, const u8* data, const u32* args) {
    switch (routine) {
      case R_DELETE_COMIF: {
        u8* block = at(args[0], 64);
        u8* previous = at(args[1], 64);
        // Unlinks the block by pointing its predecessor at its successor; the block's own link is
        // left intact.
        if (block && previous) store32(previous + 12, load32(block + 12));
        break;
      }
      case R_SETUP_CCB_REGS:
        status_ = args[0];
        ring_ = args[1];
        write_var_ = word(data);
        break;
      case R_DAC_START:
        display_control_ = word(data);
        break;
      default:
        break;  // cache invalidation and the routines this host's board has nothing to do for
    }
  }

  // Runs packets from the board's read offset up to the host's write offset; equal offsets mean an
  // empty ring. The write offset is sampled once, so packets queued later need another doorbell.
  void run_ring() {
    u8* status = at(status_, kStatusBlockSize);
    u8* ring = at(ring_, kRingAllocation);
    u8* var = at(write_var_, 4);
    if (!status || !ring || !var) return;
    // The write offset is two steps away: write_var_ is the address of a word that holds the
    // address of the offset.
    u8* async = at(load32(var), 4);
    if (!async) return;
    u32 write = load32(async) & (kRingSize - 1);
    u32 read = load32(status) & (kRingSize - 1);
    while (read != write && !stopping_) {
      if (paused) return;
      // A packet is read in one piece without wrapping, so one that starts near the end of the
      // ring runs on into the rest of kRingAllocation.
      const u8* packet = ring + read;
      u32 size = word(packet);
      // A packet that is not what the library writes ends the ring's work rather than run wild.
      if (size < 8 || size > kMaxPacket + kPacketUnit || size % kPacketUnit) {
        read = write;
        break;
      }
      const u8* data = nullptr;
      i64 r = routine_at(word(packet + 4), &data);
      if (r >= 0) run_packet(static_cast<u32>(r), packet, size);
      ++packets;
      read = (read + size) & (kRingSize - 1);
      // Publishing the read offset after each packet lets the host reuse that space while later
      // packets are still running.
      store32(status, read);
    }
    store32(status, read);
  }

  // Stores two {value, address} pairs once the drawing is done; a pair whose address is outside
  // board memory is skipped.
  void sync(const u8* pair) {
    for (int i = 0; i < 2; ++i) {
      if (u8* p = at(word(pair + 8 * i + 4), 4)) store32(p, word(pair + 8 * i));
    }
  }

  // Only the low 24 bits are compared, so the key must come in already masked or nothing will
  // match.
  static bool keyed(u32 pixel, bool key_on, u32 key) { return key_on && (pixel & 0xFFFFFF) == key; }
  static void put_keyed(u32* d, u32 p, u32 key) {
    if ((p & 0xFFFFFF) != key) *d = p;
  }
  static u32 limit_of(u32 clip, u32 fallback) { return clip == 0x1FFF1FFF ? fallback : clip; }

  void copy(u32 src, u32 dst, u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h, u32 src_len, u32 dst_len, bool key_on,
            u32 key) {
    u32* s = pixels(src, sx, sy, src_len, w, h);
    u32* d = pixels(dst, dx, dy, dst_len, w, h);
    if (!s || !d) return;
    for (u32 row = 0; row < h; ++row, s += src_len, d += dst_len) {
      if (!key_on) {
        std::memmove(d, s, size_t(w) * 4);
        continue;
      }
      for (u32 i = 0; i < w; ++i) put_keyed(&d[i], s[i], key);
    }
  }

  void blend(u32 mode, u32 key, u32 src, u32 dst, u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h, u32 src_len,
             u32 dst_len) {
    u32* s = pixels(src, sx, sy, src_len, w, h);
    u32* d = pixels(dst, dx, dy, dst_len, w, h);
    if (!s || !d) return;
    bool key_on = mode & 1, constant = mode & 2;
    // The top four bits of mode scale to 0-255: 15 gives 255 and 8 gives 136. Alpha 0 leaves the
    // destination alone, and written pixels are made opaque.
    u32 constant_alpha = (mode >> 28) * 17;
    for (u32 row = 0; row < h; ++row, s += src_len, d += dst_len) {
      for (u32 i = 0; i < w; ++i) {
        u32 p = s[i];
        if (keyed(p, key_on, key)) continue;
        u32 a = constant ? constant_alpha : p >> 24;
        if (a == 0) continue;
        d[i] = a == 255 ? p | 0xff000000u : video::blend_pixel(d[i], p, a) | 0xff000000u;
      }
    }
  }

  void run_packet(u32 routine, const u8* p, u32 size) {
    switch (routine) {
      case R_COPY: {
        u32 h = half(p + 16), sx = half(p + 18), sy = half(p + 20), dy = half(p + 22), dx = half(p + 24), w = half(p + 26);
        // The packet holds the destination pitch (28) before the source pitch (30), the reverse of
        // copy()'s parameters.
        copy(word(p + 8), word(p + 12), sx, sy, dx, dy, w, h, half(p + 30), half(p + 28), word(p + 32) & 8,
             word(p + 36) & 0xFFFFFF);
        sync(p + 48);
        break;
      }
      case R_BLEND: {
        u32 dx = half(p + 40), w = half(p + 42), dst_len = half(p + 44), src_len = half(p + 46), h = half(p + 48);
        u32 sx = half(p + 50), sy = half(p + 52), dy = half(p + 54);
        blend(word(p + 8), word(p + 12) & 0xFFFFFF, word(p + 32), word(p + 36), sx, sy, dx, dy, w, h, src_len, dst_len);
        sync(p + 56);
        break;
      }
      case R_CONVERT: {
        u32 dx = half(p + 32), w = half(p + 34), src_len = half(p + 36), dst_len = half(p + 38);
        u32 h = half(p + 48), sx = half(p + 50), dy = half(p + 52), sy = half(p + 54);
        const u8* s = reinterpret_cast<const u8*>(pixels(word(p + 40), sx, sy, src_len, w, h, 3));
        u32* d = pixels(word(p + 44), dx, dy, dst_len, w, h);
        if (s && d) {
          for (u32 row = 0; row < h; ++row, s += size_t(src_len) * 3, d += dst_len) {
            for (u32 i = 0; i < w; ++i) d[i] = yuv_to_word(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
          }
        }
        sync(p + 64);
        break;
      }
      case R_SCALE:
      case R_SCALE_YUV: {
        bool yuv = routine == R_SCALE_YUV;
        u32 dx = half(p + 16), w = half(p + 18), src_len = half(p + 20), dst_len = half(p + 22), h = half(p + 24);
        u32 sx = half(p + 26), sy = half(p + 28), dy = half(p + 30), vstep = word(p + 32), hstep = word(p + 36);
        bool key_on = !yuv && (word(p + 56) & 8);
        u32 key = word(p + 60) & 0xFFFFFF;
        // Steps are 16.16 fixed point, and the source extent is rounded up so the bounds check
        // covers each pixel sampled. With w 5 and hstep 0x8000 the extent is 3 columns, and the
        // last sample, i = 4, reads column 2. A zero step still reads one pixel, hence the max
        // with 1.
        u32 src_w = static_cast<u32>((u64(w) * hstep + 0xFFFF) >> 16), src_h = static_cast<u32>((u64(h) * vstep + 0xFFFF) >> 16);
        const u8* s = reinterpret_cast<const u8*>(pixels(word(p + 8), sx, sy, src_len, std::max(src_w, 1u),
                                                         std::max(src_h, 1u), yuv ? 3 : 4));
        u32* d = pixels(word(p + 12), dx, dy, dst_len, w, h);
        if (s && d) {
          for (u32 row = 0; row < h; ++row, d += dst_len) {
            u64 r = (u64(row) * vstep) >> 16;
            for (u32 i = 0; i < w; ++i) {
              u64 c = (u64(i) * hstep) >> 16;
              if (yuv) {
                const u8* q = s + (r * src_len + c) * 3;
                d[i] = yuv_to_word(q[0], q[1], q[2]);
              } else {
                u32 v = reinterpret_cast<const u32*>(s)[r * src_len + c];
                if (key_on) put_keyed(&d[i], v, key);
                else d[i] = v;
              }
            }
          }
        }
        sync(p + (yuv ? 72 : 64));
        break;
      }
      case R_FILL: {
        // The pitch in pixels sits in the top 14 bits: 0x10000000 gives 1024.
        u32 pitch = word(p + 12) >> 18, top = half(p + 16), left = half(p + 18), h = half(p + 20), w = half(p + 22);
        u32 colour = word(p + 28);
        if (u32* d = pixels(word(p + 8), left, top, pitch, w, h)) {
          for (u32 row = 0; row < h; ++row, d += pitch) std::fill_n(d, w, colour);
        }
        break;
      }
      case R_LINE: line(p); break;
      case R_GLYPHS: glyphs(p, size); break;
      case R_BATCH: {
        u32 count = std::min<u32>(word(p + 8), (size - 12) / 12);
        for (u32 i = 0; i < count; ++i) {
          // An entry is {source, destination, bytes}. Entries run in order, and one with either
          // end outside board memory is skipped without stopping the rest.
          const u8* e = p + 12 + 12 * i;
          u32 bytes = word(e + 8);
          u8* s = at(word(e), bytes);
          u8* d = at(word(e + 4), bytes);
          if (s && d) std::memmove(d, s, bytes);
        }
        break;
      }
      case R_FLIP: flip(p); break;
      case R_STATUS:
        if (u8* s = at(word(p + 8), 4)) store32(s, 1);
        break;
      default: break;
    }
  }

  // Integer Bresenham that draws both end points: (0,0) to (3,1) gives (0,0), (1,0), (2,1), (3,1).
  // Ends are signed and may lie outside the surface, so clipping is done per pixel.
  void line(const u8* p) {
    i32 x0 = static_cast<i16>(half(p + 12)), y0 = static_cast<i16>(half(p + 14));
    i32 x1 = static_cast<i16>(half(p + 16)), y1 = static_cast<i16>(half(p + 18));
    u32 tl = word(p + 20), br = word(p + 24);
    // Clip corners pack x in the low 13 bits and y from bit 16, so 0x00200010 is x 16, y 32. Right
    // and bottom are exclusive.
    i32 left = tl & 0x1FFF, top = (tl >> 16) & 0x1FFF, right = br & 0x1FFF, bottom = (br >> 16) & 0x1FFF;
    u32 pitch = word(p + 32) / 4, colour = word(p + 36), base = word(p + 8);
    i32 dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (int n = 0; n < 8192; ++n) {
      if (x0 >= left && x0 < right && y0 >= top && y0 < bottom) {
        if (u32* d = pixels(base, u32(x0), u32(y0), pitch, 1, 1)) *d = colour;
      }
      if (x0 == x1 && y0 == y1) break;
      i32 e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  void glyphs(const u8* p, u32 size) {
    // The packet carries twice the row bytes plus one: 8193 means 4096 bytes, a pitch of 1024
    // pixels.
    u32 base = word(p + 8), row_bytes = (word(p + 12) - 1) / 2;
    i32 x = half(p + 16), top = half(p + 18);
    u32 n = std::min<u32>(word(p + 20), (size - 48) / 8);
    u32 tl = word(p + 24), br = word(p + 28);
    i32 left = tl & 0x1FFF, ctop = (tl >> 16) & 0x1FFF, right = br & 0x1FFF, bottom = (br >> 16) & 0x1FFF;
    u32 fg = word(p + 32), pitch = row_bytes / 4;
    for (u32 i = 0; i < n; ++i) {
      const u8* g = at(word(p + 40 + 8 * i), 6);
      if (g) {
        // Glyph rows are padded to whole bytes, leftmost pixel in the top bit. A glyph 10 wide has
        // a stride of 2, and column 9 is bit 0x40 of the second byte.
        u32 w = g[2], h = g[3], stride = (w + 7) / 8;
        const u8* bits = at(word(p + 40 + 8 * i) + 6, stride * h);
        for (u32 r = 0; bits && r < h; ++r) {
          for (u32 c = 0; c < w; ++c) {
            if (!(bits[r * stride + c / 8] & (0x80 >> (c % 8)))) continue;
            i32 px = x + i32(c), py = top + i32(r);
            if (px < left || px >= right || py < ctop || py >= bottom) continue;
            if (u32* d = pixels(base, u32(px), u32(py), pitch, 1, 1)) *d = fg;
          }
        }
      }
      // The advance applies even when the glyph could not be read, so the rest of the text keeps
      // its place.
      x += static_cast<i32>(word(p + 44 + 8 * i));
    }
    const u8* tail = p + 40 + 8 * n;
    // The completion pair follows the last glyph entry and is {address, value}, the opposite order
    // to sync().
    if (u8* s = at(word(tail), 4)) store32(s, word(tail + 4));
  }

  void flip(const u8* p) {
    u32 buffer = word(p + 8) >> 8;
    const u8* control = at(display_control_, 16);
    // The control block is a count followed by room for three record addresses, so the count is
    // capped at 3 whatever it says.
    if (control && buffer < std::min<u32>(word(control), 3)) {
      const u8* record = at(word(control + 4 + 4 * buffer), 20);
      if (record) {
        u32 width = word(record + 4), height = word(record + 8), bpp = word(record + 12);
        u32* frame = bpp == 32 && width <= 2048 && height <= 2048 ? pixels(word(record), 0, 0, width, width, height) : nullptr;
        if (frame) put_frame(index_, frame, static_cast<int>(width), static_cast<int>(height), static_cast<int>(width));
      }
    }
    // Completion is written even when no frame was shown, so a host waiting on this word is not
    // left hanging.
    if (u8* s = at(word(p + 28), 4)) store32(s, word(p + 24));
  }

  int index_;
  u32 bar0_;
  std::array<u8, 256> config_{};
  std::vector<u16> clock_writes_;
  // Serialises map(), so two first calls cannot both allocate or start two threads.
  std::mutex mutex_;
  std::mutex run_mutex_;  // held by the processor while it runs; a halt waits for it
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  u8* memory_ = nullptr;
  u8* registers_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false}, running_{false};
  // Looks the processor has finished at its registers.
  std::mutex cycle_mutex_;
  std::condition_variable cycle_cv_;
  std::atomic<u64> cycles_{0};
  bool booted_ = false;
  u32 last_indirect_ = 0;
  std::array<u16, 1024> indirect_{};
  std::array<u32, kUnits> control_{};
  u32 status_ = 0, ring_ = 0, write_var_ = 0, display_control_ = 0;
};

class SimBus;
std::mutex g_bus_mutex;
SimBus* g_bus = nullptr;

// Routes port and mapping calls to the boards, and registers itself in g_bus so the sim_ functions
// can find it.
class SimBus : public platform::PortDriver {
 public:
  explicit SimBus(int boards) {
    for (int i = 0; i < std::clamp(boards, 0, 2); ++i) boards_.push_back(std::make_unique<SimBoard>(i, kBar0Base + kBoardSpacing * i));
    std::lock_guard lock(g_bus_mutex);
    g_bus = this;
  }
  ~SimBus() override {
    // The body runs before boards_ is destroyed, so a sim_ call holding the mutex has a live
    // board, and later calls find none. The comparison leaves a newer bus registered.
    std::lock_guard lock(g_bus_mutex);
    if (g_bus == this) g_bus = nullptr;
  }
  bool active() override { return true; }
  u32 in(u16 port, int width) override {
    if (port == platform::kPciAddressPort) return address_;
    SimBoard* b = selected();
    if (port < platform::kPciDataPort || port > platform::kPciDataPort + 3) return 0xFFFFFFFFu;
    // An empty slot reads as all ones at the width asked for, 0xFF for one byte.
    if (!b) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    u32 reg = (address_ & 0xFC) + (port - platform::kPciDataPort);
    // Configuration is fetched as a whole word and shifted to the byte lane: a 2-byte read at data
    // port + 2 returns the upper half.
    u32 v = b->config(reg & 0xFC) >> (8 * (reg & 3));
    return width == 4 ? v : v & ((1u << (8 * width)) - 1);
  }
  void out(u16 port, u32 value, int width) override {
    if (port == platform::kPciAddressPort) {
      address_ = value;
      return;
    }
    if (SimBoard* b = selected(); b && port >= platform::kPciDataPort && port <= platform::kPciDataPort + 3) {
      b->write_config((address_ & 0xFC) + (port - platform::kPciDataPort), value, width);
    }
  }
  void* map_physical(u64 address, u32 size) override {
    for (auto& b : boards_) {
      if (void* p = b->map(address, size)) return p;
    }
    return nullptr;
  }
  void register_written(const void* address) override {
    for (auto& b : boards_) {
      if (b->wake(address)) return;
    }
  }
  void host_waited() override {
    for (auto& b : boards_) b->catch_up();
  }
  SimBoard* board(int n) { return n >= 0 && n < int(boards_.size()) ? boards_[n].get() : nullptr; }

 private:
  SimBoard* selected() {
    // Needs the enable bit, bus 0 and function 0. Address 0x80001810 selects device 3, which is
    // board 0, at register 0x10.
    if (!(address_ & 0x80000000u) || ((address_ >> 16) & 0xFF) != 0 || ((address_ >> 8) & 7) != 0) return nullptr;
    u32 device = (address_ >> 11) & 0x1F;
    return device >= kFirstDevice ? board(static_cast<int>(device - kFirstDevice)) : nullptr;
  }
  u32 address_ = 0;
  std::vector<std::unique_ptr<SimBoard>> boards_;
};

}  // namespace

std::unique_ptr<platform::PortDriver> make_simulated_bus(int boards) { return std::make_unique<SimBus>(boards); }

// Holds g_bus_mutex throughout so the bus cannot go away in mid-call. A pause takes effect between
// packets, and the packet under way finishes.
void sim_pause(int board, bool paused) {
  std::lock_guard lock(g_bus_mutex);
  if (SimBoard* b = g_bus ? g_bus->board(board) : nullptr) b->paused = paused;
}

u64 sim_packets(int board) {
  std::lock_guard lock(g_bus_mutex);
  SimBoard* b = g_bus ? g_bus->board(board) : nullptr;
  return b ? b->packets.load() : 0;
}

}  // namespace video::qvb
