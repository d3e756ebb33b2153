/*
 * Brings a QVB board up and talks to it. qvb_board_start resets the board, lays out its memory,
 * links the unit modules into the board heaps, boots the processor, starts the display and then
 * loads the drawing modules. After that, work reaches the firmware in two ways: com-IF calls,
 * which write a block and wait for its status word, and the command ring, filled by reserve and
 * commit. Nearly all state sits in the BoardContext, which is not locked here; the host pool has
 * its own mutex and must be set up by qvb_board_pool_init before a module can load.
 */
#include "video/qvb/qvb_board.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/guest_memory.h"
#include "platform/board.h"
#include "video/qvb/qvb_module.h"

namespace video::qvb {
namespace {

// Heaps 1 and 2 follow directly: heap 1 covers 0x1FF7000 to 0x1FFF000 and heap 2 the 0x400 bytes
// after it.
constexpr u32 kHeap0End = 0x1FF7000;
constexpr u32 kHeap1Size = 0x8000, kHeap2Size = 0x400;
constexpr u32 kHeap0Descriptors = 2048, kHeapSmallDescriptors = 128;
constexpr u32 kBlock = 4096;
constexpr u32 kComIfSize = 64, kComIfAlignment = 1024;
constexpr u32 kComIfWaitUs = 50000;
constexpr u32 kBootStubBlock = 512;
constexpr u32 kBootFlagWaitUs = 50000;
constexpr u32 kBootMark = 0x55AA;
constexpr u32 kDummyWrite = 17;
constexpr u32 kExtraBlockSize = 8704;
// Registers a unit has of each class. Modules on the same unit share them, and link_module refuses
// one that asks for more than is left.
constexpr std::array<u32, 4> kRegisterClassSize = {32, 32, 16, 16};
// Indexed by memory class minus 1, like the heaps themselves.
constexpr std::array<u32, 3> kClassAlignment = {64, 64, 8};
constexpr u32 kPoolOverhead = 4116, kPoolDescriptorBytes = 24;
constexpr u32 kReservedRegisterCount = 2;  // "ROPA0", "ROPA1"

// Words of a com-IF block.
enum ComIfWord : u32 { CIF_CODE, CIF_STATUS, CIF_DOORBELL, CIF_NEXT, CIF_CONTROL, CIF_RESERVED, CIF_ARGS };
// 64 bytes are 16 words, of which 6 come before the arguments, so a call carries at most 10.
constexpr u32 kComIfArgs = kComIfSize / 4 - CIF_ARGS;

// The host pool: the memory handed to initchips, one heap over it.
struct HostPool {
  // Covers both `heap` and `ready`; the functions that touch the pool lock it first.
  std::mutex mutex;
  BoardHeap heap;
  bool ready = false;
};
HostPool& pool() {
  static HostPool p;
  return p;
}

u32 pool_alloc(u32 size, u32* offset) {
  HostPool& p = pool();
  std::lock_guard lock(p.mutex);
  if (!p.ready) return QVB_POOL_EXHAUSTED;
  // Whatever the heap reports, callers see a single pool error. Small requests are raised to 4
  // bytes, as a descriptor of size 0 means an unused one.
  return p.heap.alloc(std::max<u32>(size, 4), 4, offset) == 0 ? 0u : u32(QVB_POOL_EXHAUSTED);
}
void pool_free(u32 offset) {
  HostPool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.ready) p.heap.free_at(offset);
}

// Rounds up to a multiple of any non-zero unit: 4097 with 4096 gives 8192. v + unit - 1 must fit
// 32 bits.
u32 round_up(u32 v, u32 unit) { return (v + unit - 1) / unit * unit; }

// ---- Display modes ----
struct DisplayMode {
  u32 width, height, refresh, pixel_hz;
  u32 h_front, h_sync, h_back, v_front, v_sync, v_back;
};
// Timings of rows this host never programs are not kept: only the three the driver asks for.
constexpr DisplayMode kModes[] = {
    {640, 350, 85, 31500000, 0, 0, 0, 0, 0, 0},      {640, 400, 60, 25175000, 32, 64, 96, 32, 3, 60},
    {640, 400, 85, 31500000, 0, 0, 0, 0, 0, 0},      {720, 400, 85, 35500000, 0, 0, 0, 0, 0, 0},
    {640, 480, 60, 25175000, 15, 95, 47, 10, 2, 33}, {640, 480, 72, 31500000, 16, 40, 120, 1, 3, 20},
    {640, 480, 75, 31500000, 0, 0, 0, 0, 0, 0},      {640, 480, 85, 36000000, 0, 0, 0, 0, 0, 0},
    {800, 600, 56, 36000000, 0, 0, 0, 0, 0, 0},      {800, 600, 60, 40000000, 0, 0, 0, 0, 0, 0},
    {800, 600, 72, 50000000, 0, 0, 0, 0, 0, 0},      {800, 600, 75, 49500000, 0, 0, 0, 0, 0, 0},
    {800, 600, 85, 56250000, 0, 0, 0, 0, 0, 0},      {1024, 768, 60, 65000000, 0, 0, 0, 0, 0, 0},
    {1024, 768, 70, 75000000, 0, 0, 0, 0, 0, 0},     {1024, 768, 75, 78750000, 0, 0, 0, 0, 0, 0},
    {1024, 768, 85, 94500000, 0, 0, 0, 0, 0, 0},     {1152, 864, 75, 108000000, 0, 0, 0, 0, 0, 0},
    {1280, 960, 60, 108000000, 0, 0, 0, 0, 0, 0},    {1280, 960, 85, 148500000, 0, 0, 0, 0, 0, 0},
    {1280, 1024, 60, 108000000, 0, 0, 0, 0, 0, 0},   {1280, 1024, 75, 135000000, 0, 0, 0, 0, 0, 0},
    {1280, 1024, 85, 157500000, 0, 0, 0, 0, 0, 0},   {1600, 1200, 60, 162000000, 0, 0, 0, 0, 0, 0},
};
static_assert(std::size(kModes) == 24);

// ---- Module images ----
class ImageReader {
 public:
  explicit ImageReader(std::span<const u8> image) : image_(image) {}
  bool word(u32* v) {
    // at_ does not pass the end of the image, so the subtraction cannot wrap.
    if (image_.size() - at_ < 4) return false;
    *v = get_word(image_.data() + at_);
    at_ += 4;
    return true;
  }
  bool bytes(u32 n, std::span<const u8>* out) {
    if (image_.size() - at_ < n) return false;
    *out = image_.subspan(at_, n);
    at_ += n;
    return true;
  }
  // A table: its count, then `count` rows of `row_words` words (a count that cannot fit fails).
  bool table(u32 row_words, std::vector<std::vector<u32>>* rows) {
    u32 count = 0;
    // Dividing the bytes left avoids the overflow that count * row_words * 4 could have. Once this
    // holds, the word reads below cannot fail, which is why their results are ignored.
    if (!word(&count) || count > (image_.size() - at_) / (4 * row_words)) return false;
    rows->assign(count, std::vector<u32>(row_words));
    for (auto& row : *rows) {
      for (u32& w : row) word(&w);
    }
    return true;
  }

 private:
  std::span<const u8> image_;
  size_t at_ = 0;
};

// `data` is a view into the caller's image. `host` and `board` are two addresses of the same
// placed bytes: the loader writes through the first and puts the second into links.
struct Section {
  u32 type = 0, memory_class = 0, size = 0;
  std::span<const u8> data;
  u8* host = nullptr;
  u32 board = 0;
};

std::string_view string_at(const std::vector<u8>& strings, u32 offset) {
  // An offset past the table gives an empty string, and strnlen stops at the table's end when the
  // last string has no terminator. The view points into `strings`, which has to outlive it.
  if (offset >= strings.size()) return {};
  const char* s = reinterpret_cast<const char*>(strings.data() + offset);
  return std::string_view(s, strnlen(s, strings.size() - offset));
}

// The place of `offset` bytes into section `s` with room for a word, or null.
u8* section_word(std::vector<Section>& sections, u32 s, u32 offset) {
  // The offset is compared with the size first, so that size - offset cannot wrap in the last
  // test.
  if (s >= sections.size() || offset > sections[s].size || sections[s].size - offset < 4) return nullptr;
  return sections[s].host + offset;
}

u32 relocated(u32 kind, u32 target, u32 where, u32* value) {
  if (kind != kRelocPcRelative) {
    *value = target;
    return 0;
  }
  // Relative links count from the word after the patched one: a target of 0x1000 patched at 0xF00
  // stores 0xFC. Kinds other than kRelocPcRelative are stored as absolute addresses.
  i64 displacement = i64(target) - (i64(where) + 4);
  if (displacement > 0x8000 || displacement < -0x8000) return QVB_RELOC_RANGE;
  *value = static_cast<u32>(static_cast<i32>(displacement));
  return 0;
}

// Returns heap blocks, registers and the pool block, clearing each record as it goes, so a second
// call has nothing left to give back. It serves both unloading and a link that failed halfway.
void release_module(BoardContext* b, LoadedModule* m) {
  for (auto [heap, offset] : m->blocks) b->heaps[heap].free_at(offset);
  m->blocks.clear();
  UnitControl& u = b->units[m->unit];
  for (int c = 0; c < 4; ++c) u.registers_used[c] -= m->registers[c];
  m->registers = {};
  if (m->pooled) pool_free(m->pool_offset);
  m->pooled = false;
}

// Parses the whole image before it takes any resource, then reserves pool space and registers,
// places and copies the sections, and patches links in the host copy. Patching has to come last
// because links need the final board addresses. `out` is set only on success.
u32 link_module(BoardContext* b, int unit, std::span<const u8> image, std::unique_ptr<LoadedModule>* out) {
  ImageReader r(image);
  u32 version = 0, zero = 0, flag = 0, reserved = 0;
  if (!r.word(&version) || !r.word(&zero) || !r.word(&flag) || !r.word(&reserved)) return QVB_BAD_ARGUMENT;
  if (version > kLoaderVersion) return QVB_VERSION;
  if (flag > 1) return QVB_FLAG;
  u32 string_bytes = 0;
  std::span<const u8> string_span;
  if (!r.word(&string_bytes) || !r.bytes(string_bytes, &string_span)) return QVB_BAD_ARGUMENT;
  std::vector<u8> strings(string_span.begin(), string_span.end());
  std::vector<std::vector<u32>> register_use, named, section_rows;
  if (!r.table(2, &register_use) || !r.table(4, &named)) return QVB_BAD_ARGUMENT;
  u32 section_count = 0, section_word0 = 0;
  // A section header is five words, 20 bytes, so this bounds the count before a vector of that
  // size is made.
  if (!r.word(&section_count) || !r.word(&section_word0) || section_count > image.size() / 20) return QVB_BAD_ARGUMENT;
  std::vector<Section> sections(section_count);
  for (Section& s : sections) {
    u32 row[5];
    for (u32& w : row) {
      if (!r.word(&w)) return QVB_BAD_ARGUMENT;
    }
    s.type = row[1];
    s.memory_class = row[2];
    s.size = row[4];
    if (s.memory_class & kClassUnsupported || s.memory_class < 1 || s.memory_class > 3) return QVB_BAD_CLASS;
    if ((s.type != kSectionInRegion && s.type != kSectionOwnBlock) || s.size % 4) return QVB_BAD_ARGUMENT;
  }
  for (Section& s : sections) {
    // Section contents follow the complete set of headers, in the same order.
    if (!r.bytes(s.size, &s.data)) return QVB_BAD_ARGUMENT;
  }
  std::vector<std::vector<u32>> internal, external, exports, patches, bindings, entries;
  u32 name = 0;
  if (!r.table(7, &internal) || !r.table(7, &external) || !r.table(4, &exports) || !r.table(4, &patches) ||
      !r.table(9, &bindings) || !r.table(2, &entries) || !r.word(&name)) {
    return QVB_BAD_ARGUMENT;
  }

  auto module = std::make_unique<LoadedModule>();
  module->name = std::string(string_at(strings, name));
  module->unit = unit;
  // From here on a failure gives back what was taken.
  struct Undo {
    BoardContext* b;
    LoadedModule* m;
    bool armed = true;
    // Declared after `module`, so it is destroyed first and still finds the record alive on an
    // early return.
    ~Undo() {
      if (armed) release_module(b, m);
    }
  } undo{b, module.get()};

  // Room for the module's record: 4 exports, no entries and 100 string bytes ask for 64 + 64 + 0 +
  // 100 = 228. The block is reserved here but not written.
  u32 record_bytes = 64 + 16 * u32(exports.size()) + 4 * u32(entries.size()) + string_bytes;
  if (u32 e = pool_alloc(record_bytes, &module->pool_offset)) return e;
  module->pooled = true;

  UnitControl& u = b->units[unit];
  for (const auto& row : register_use) {
    u32 c = row[0], n = row[1];
    // registers_used stays at or below the class size, so the difference cannot wrap. The count is
    // added to the module at once, which lets a later failure return exactly what was taken.
    if (c >= 4 || n > kRegisterClassSize[c] - u.registers_used[c]) return QVB_BAD_ARGUMENT;
    u.registers_used[c] += n;
    module->registers[c] += n;
  }

  // Memory: the module's region of each class holds its sections of type 1; type 2 gets its own block.
  std::array<u32, 3> region_size{};
  for (const Section& s : sections) {
    // Sums the sections that share a region, so each class needs a single allocation; the next
    // loop over the sections then hands out consecutive places within it.
    if (s.type == kSectionInRegion) region_size[s.memory_class - 1] += round_up(s.size, 4);
  }
  std::array<u8*, 3> region_host{};
  std::array<u32, 3> region_board{}, region_fill{};
  for (int c = 0; c < 3; ++c) {
    if (!region_size[c]) continue;
    u32 offset = 0;
    if (u32 e = b->heaps[c].alloc(region_size[c], kClassAlignment[c], &offset)) return e;
    module->blocks.push_back({c, offset});
    region_host[c] = b->heaps[c].host() + offset;
    region_board[c] = b->heaps[c].board_address() + offset;
  }
  for (Section& s : sections) {
    int c = static_cast<int>(s.memory_class) - 1;
    if (s.type == kSectionInRegion) {
      s.host = region_host[c] + region_fill[c];
      s.board = region_board[c] + region_fill[c];
      region_fill[c] += round_up(s.size, 4);
    } else {
      u32 offset = 0;
      // A block of its own needs at least 4 bytes, since the heap reads size 0 as an unused
      // descriptor.
      if (u32 e = b->heaps[c].alloc(std::max<u32>(s.size, 4), 64, &offset)) return e;
      module->blocks.push_back({c, offset});
      s.host = b->heaps[c].host() + offset;
      s.board = b->heaps[c].board_address() + offset;
    }
    // An empty section may have a null host, when nothing else of its class needed a region.
    if (s.size) std::memcpy(s.host, s.data.data(), s.size);
  }

  for (const auto& row : internal) {
    u32 s = row[0], offset = row[1], ts = row[2], toffset = row[3], kind = row[4];
    u8* at = section_word(sections, s, offset);
    // A target offset equal to the section size is accepted, so a link may point just past the
    // end.
    if (!at || ts >= sections.size() || toffset > sections[ts].size) return QVB_BAD_ARGUMENT;
    u32 value = 0;
    if (u32 e = relocated(kind, sections[ts].board + toffset, sections[s].board + offset, &value)) return e;
    write_word(at, value);
  }
  for (const auto& row : external) {
    u32 s = row[0], offset = row[1], kind = row[4], addend = row[5];
    std::string_view module_name = string_at(strings, row[2]), symbol = string_at(strings, row[3]);
    u8* at = section_word(sections, s, offset);
    if (!at) return QVB_BAD_ARGUMENT;
    u32 target = 0;
    if (symbol == "ROPA0" || symbol == "ROPA1") {
      // These two names stand for register numbers 0 and 1, not addresses, so no module is
      // searched and the addend is not applied.
      target = static_cast<u32>(symbol.back() - '0');
    } else {
      // The other module must be loaded already. The one being linked is not in the board's list
      // yet, so it cannot be found here under its own name.
      const LoadedModule* other = qvb_board_find_module(module_name, b);
      u32 address = other ? qvb_board_find_symbol(symbol, other, 0, b) : 0xFFFFFFFFu;
      if (address == 0xFFFFFFFFu) return QVB_NOT_FOUND;
      target = address + addend;
    }
    u32 value = 0;
    if (u32 e = relocated(kind, target, sections[s].board + offset, &value)) return e;
    write_word(at, value);
  }
  for (const auto& row : exports) {
    u32 s = row[1], offset = row[2];
    if (s >= sections.size() || offset > sections[s].size) return QVB_BAD_ARGUMENT;
    module->exports.push_back({std::string(string_at(strings, row[0])), row[3], sections[s].host + offset,
                               sections[s].board + offset});
  }
  for (const auto& row : patches) {
    u8* at = section_word(sections, row[0], row[1]);
    if (!at || row[3] >= 32) return QVB_BAD_ARGUMENT;
    // Keeps the bits set in the mask and puts the unit number into the others: mask 0xFFFF00FF
    // with shift 8 writes unit 3 as 0x300.
    write_word(at, (get_word(at) & row[2]) | (u32(unit) << row[3]));
  }
  for (const auto& row : bindings) {
    u8* at = section_word(sections, row[0], row[1]);
    if (!at) return QVB_BAD_ARGUMENT;
    u32 value = row[2] == kBindBoardBase ? u32(b->memory_physical)
                : row[2] == kBindBoardEnd ? u32(b->memory_physical + kBoardMemorySize)
                : row[2] == kBindUnit    ? u32(unit)
                                         : 0;
    write_word(at, value);
  }
  for (const auto& row : entries) {
    if (row[0] >= sections.size() || row[1] > sections[row[0]].size) return QVB_BAD_ARGUMENT;
    // Table order is kept, because the board's entry lists are copied from here and used by
    // position.
    module->entries.push_back(sections[row[0]].board + row[1]);
  }
  // From here the caller owns the module and its resources.
  undo.armed = false;
  *out = std::move(module);
  return 0;
}

u32 invalidate_cache(BoardContext* b, int unit) {
  // Before the board runs, or before the module that does it is loaded, nothing is cached yet.
  if (!b->booted || qvb_board_find_symbol("InvalidateCache.InvalidateCacheStart", nullptr, kSymbolCode, b) == 0xFFFFFFFFu) {
    return 0;
  }
  // Unit 0 runs the routine whichever unit's memory changed; that unit is passed as the argument.
  u32 args[] = {u32(unit)};
  return qvb_board_comif_call(b, 0, "InvalidateCache.InvalidateCacheStart", args);
}

u32 alloc_block(BoardContext* b, int heap, u32 size, u32 alignment, u8** host, u32* board) {
  return qvb_board_alloc(b, heap, size, alignment, host, board);
}

// A unit's control record and its first com-IF block.
u32 setup_unit(BoardContext* b, int unit, std::string_view control_name, int extra_blocks) {
  // Finds the control record through its exported symbol, clears its three words and chains
  // extra_blocks + 1 com-IF blocks to it. The unit's module must be loaded first, and u.blocks
  // must be empty, since that is how the first block is told from the rest.
  UnitControl& u = b->units[unit];
  u32 address = qvb_board_find_symbol(control_name, nullptr, kSymbolData, b);
  u8* host = address == 0xFFFFFFFFu ? nullptr : board_host(b, address, 12);
  if (!host) return QVB_NOT_FOUND;
  u.host = reinterpret_cast<u32*>(host);
  u.board = address;
  std::memset(host, 0, 12);
  for (int i = 0; i <= extra_blocks; ++i) {
    u8* block = nullptr;
    u32 block_board = 0;
    if (u32 e = alloc_block(b, 0, kComIfSize, kComIfAlignment, &block, &block_board)) return e;
    std::memset(block, 0, kComIfSize);
    u32* words = reinterpret_cast<u32*>(block);
    words[CIF_DOORBELL] = guest::to_guest(b->registers + doorbell_register(unit));
    words[CIF_CONTROL] = u.board;
    if (u.blocks.empty()) {
      u.host[1] = guest::to_guest(block);
      // The block is filled before its address is published with release order, so a reader that
      // follows the link finds finished words.
      std::atomic_ref<u32>(u.host[2]).store(block_board, std::memory_order_release);
    } else {
      u32* last = reinterpret_cast<u32*>(board_host(b, u.blocks.back(), kComIfSize));
      std::atomic_ref<u32>(last[CIF_NEXT]).store(block_board, std::memory_order_release);
    }
    u.blocks.push_back(block_board);
  }
  return 0;
}

u32 load_base(BoardContext* b, int unit, std::span<const u8> image) {
  LoadRequest request{b, unit, image};
  return qvb_board_load_module(&request);
}

// Starts the processor from a temporary stub. The unit modules must be loaded and unit 0 set up,
// as the stub is given their init addresses and the start flag lives in unit 0's control record.
u32 boot(BoardContext* b) {
  const FirmwareImages& fw = firmware();
  u8* stub = nullptr;
  u32 stub_board = 0;
  u8* rom = nullptr;
  u32 rom_board = 0;
  if (u32 e = alloc_block(b, 0, kBootStubBlock, 64, &stub, &stub_board)) return e;
  // Releases the stub and the table on each way out, including success: by then the processor has
  // raised its flag.
  struct Free {
    BoardContext* b;
    u8* p;
    ~Free() {
      if (p) qvb_board_free(b, 0, p);
    }
  } free_stub{b, stub};
  std::memset(stub, 0, kBootStubBlock);
  std::memcpy(stub, fw.boot_stub.data(), std::min<size_t>(fw.boot_stub.size(), kBootStubBlock));
  u32* stub_words = reinterpret_cast<u32*>(stub);
  stub_words[1] = u32(b->memory_physical);
  stub_words[2] = u32(b->memory_physical + kBoardMemorySize);
  const char* inits[] = {"BG0.BG0Init", "VINCode.VINInit", "TVCode.TVInit", "DACCode.DACInit"};
  for (int i = 0; i < 4; ++i) {
    u32 a = qvb_board_find_symbol(inits[i], nullptr, kSymbolCode, b);
    // A name that no loaded module exports leaves 0 in the stub.
    stub_words[3 + i] = a == 0xFFFFFFFFu ? 0 : a;
  }
  if (u32 e = alloc_block(b, 0, static_cast<u32>(fw.rom_table.size()), 8, &rom, &rom_board)) return e;
  Free free_rom{b, rom};
  std::memcpy(rom, fw.rom_table.data(), fw.rom_table.size());
  u32 rom_address = qvb_board_find_symbol("BG0Data.dwROMAddr", nullptr, kSymbolData, b);
  u32 dummy = qvb_board_find_symbol("BG0Data.dwDummyWrite", nullptr, kSymbolData, b);
  u8* rom_word = rom_address == 0xFFFFFFFFu ? nullptr : board_host(b, rom_address, 8);
  u8* dummy_word = dummy == 0xFFFFFFFFu ? nullptr : board_host(b, dummy, 4);
  if (!rom_word || !dummy_word) return QVB_BOOT_FAILED;
  write_word(rom_word, rom_board);
  // The length is given in 8-byte entries, so a table of 616 bytes gives 77.
  write_word(rom_word + 4, static_cast<u32>(fw.rom_table.size() / 8));
  write_word(dummy_word, kDummyWrite);

  // The boot registers take the stub's address less 4, split into two 16-bit halves.
  u32 start = stub_board - 4;
  reg_write16(b, REG_BOOT_LOW, start & 0xFFFF);
  reg_write16(b, REG_BOOT_HIGH, start >> 16);
  reg_write16(b, REG_MEMORY_ENABLE, 0xFFFF);
  for (u32 r : {0u, 4u, 8u, 12u}) reg_write16(b, r, 0);
  reg_write16(b, REG_CONTROL, 0x7892);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7FFF);
  u32* flag = b->units[0].host;
  // The mark goes in before the run register is written. It differs from the awaited 1, so an old
  // value cannot pass for the processor's answer.
  std::atomic_ref<u32>(flag[0]).store(kBootMark, std::memory_order_release);
  reg_write16(b, REG_RUN, 1);
  if (qvb_board_wait_flag(&flag[0], 0xFFFFFFFFu, 1, kBootFlagWaitUs) != 0) return QVB_BOOT_FAILED;
  // From now on invalidate_cache makes real calls, so this must not be set before the processor
  // answers.
  b->booted = true;
  return 0;
}

// Looks up the mode before loading anything, so an unsupported one fails without side effects on
// the board. The display and control records are complete before Dac.DACStart is called, which is
// what makes use of them.
u32 start_display(BoardContext* b) {
  DisplayRegisters regs;
  if (!qvb_board_find_display_mode(&regs, kReferenceHz, kScreenWidth, b->height, b->refresh, b->bpp)) return QVB_NO_MODE;
  // The buffer index sits from bit 8 upwards: buffer 2 gets 0x200.
  for (u32 i = 0; i < b->frame_buffers; ++i) b->fb[i].flip_record = i << 8;
  if (u32 e = load_base(b, 3, firmware().dacout)) return e;
  u32 control = qvb_board_find_symbol("DACData.sDisplayCtl", nullptr, kSymbolData, b);
  u8* control_host = control == 0xFFFFFFFFu ? nullptr : board_host(b, control, 64);
  if (!control_host) return QVB_NOT_FOUND;
  // One display record per frame buffer: where its pixels are and how they are laid out.
  for (u32 i = 0; i < b->frame_buffers; ++i) {
    u8* rec = b->fb[i].display_host;
    std::memset(rec, 0, kBlock);
    write_word(rec, b->fb[i].board);
    write_word(rec + 4, b->width);
    write_word(rec + 8, b->height);
    write_word(rec + 12, b->bpp);
    // Bytes per row: 640 pixels of 32 bits make 2560.
    write_word(rec + 16, b->width * b->bpp / 8);
  }
  // The order matters, as some registers are written more than once: 160 gets 16320 here, 10965 at
  // the end of the table below and 43733 after the delay.
  indirect_write(b, 160, 16320);
  indirect_write(b, 161, 0);
  qvb_board_delay(10);
  indirect_write(b, 361, 0);
  indirect_write(b, 361, 1);
  reg_write32(b, REG_DISPLAY_128, regs.reg128);
  reg_write32(b, REG_DISPLAY_132, regs.reg132);
  indirect_write(b, 163, regs.h_front);
  indirect_write(b, 164, regs.h_sync);
  indirect_write(b, 165, regs.h_back);
  indirect_write(b, 166, b->second_board ? 58 : 48);
  for (auto [n, v] : {std::pair{167u, 0u}, {168u, 0u}, {169u, 321u}, {170u, 0u}, {177u, 1024u}, {178u, 248u}, {179u, 248u},
                      {162u, 43u}, {161u, 49680u}, {160u, 10965u}}) {
    indirect_write(b, n, v);
  }
  qvb_board_delay(20);
  indirect_write(b, 160, 43733);
  qvb_board_delay(20);
  for (auto [n, v] : {std::pair{169u, 321u}, {177u, 1024u}, {178u, 248u}, {179u, 248u}, {180u, 0u}}) indirect_write(b, n, v);
  // Writes an identity ramp, each value from 0 to 255 three times in a row to the same register.
  for (u32 i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) indirect_write(b, 181, i);
  }
  write_word(control_host, b->frame_buffers);
  // Three address slots exist whatever the number of buffers; unused ones are set to 0.
  for (u32 i = 0; i < 3; ++i) write_word(control_host + 4 + 4 * i, i < b->frame_buffers ? b->fb[i].display_board : 0);
  write_word(control_host + 16, regs.pll_word);
  write_word(control_host + 20, regs.pixel_hz);
  if (u32 e = qvb_board_comif_call(b, 3, "Dac.DACStart")) return e;
  b->display_doorbell = doorbell_register(3);
  return 0;
}

}  // namespace

// ---- Heaps ----

void BoardHeap::init(u32 board_address, u8* host, u32 size, u32 descriptors) {
  board_ = board_address;
  host_ = host;
  size_ = size;
  // Descriptors are linked by index plus one, so 0 can mark the end of the list. The list starts
  // as one free block over the whole heap and stays in address order, which the merging in free_at
  // depends on.
  descs_.assign(std::max<u32>(descriptors, 1), Desc{});
  descs_[0] = Desc{0, 0, size, 0, true, 0};
  first_ = 1;
  rotor_ = 0;
  used_ = 0;
  set_free(size);
}

// Returns the index plus one, or 0 when none is left. The slot is not marked as taken; that
// happens when the caller gives it a size.
u32 BoardHeap::take_descriptor() {
  // Rotating search for an unused descriptor (size 0, not in the list).
  for (u32 n = 0; n < descs_.size(); ++n) {
    u32 i = (rotor_ + n) % descs_.size();
    if (descs_[i].size == 0) {
      rotor_ = (i + 1) % descs_.size();
      return i + 1;
    }
  }
  return 0;
}

// First fit in address order. The chosen block is cut into a free front, the allocation and a free
// rest, so it can need two more descriptors; running out of those counts as running out of memory.
// `size` must not be 0.
u32 BoardHeap::alloc(u32 size, u32 alignment, u32* offset) {
  for (u32 i = first_; i; i = descs_[i - 1].next) {
    Desc& d = descs_[i - 1];
    if (!d.free) continue;
    // Alignment applies to the offset in the heap. A free block at 100 of 900 bytes, asked for 100
    // aligned to 64, gives offset 128 with 28 bytes free in front and 772 behind.
    u64 aligned = (u64(d.start) + alignment - 1) / alignment * alignment;
    if (aligned + size > u64(d.start) + d.size) continue;
    u32 front = static_cast<u32>(aligned - d.start);
    u32 behind = d.size - front - size;
    u32 front_desc = 0, behind_desc = 0;
    if (front && !(front_desc = take_descriptor())) break;
    if (front_desc) descs_[front_desc - 1].size = 1;  // keep it from being taken twice
    if (behind && !(behind_desc = take_descriptor())) {
      if (front_desc) descs_[front_desc - 1].size = 0;
      break;
    }
    Desc& block = descs_[i - 1];
    if (front_desc) {
      // The free part in front takes this descriptor's place; the block follows it.
      Desc& f = descs_[front_desc - 1];
      f = Desc{i, block.start, front, 0, true, 0};
      if (first_ == i) first_ = front_desc;
      else {
        // The list is singly linked, so the predecessor has to be found by walking from the start.
        for (u32 p = first_; p; p = descs_[p - 1].next) {
          if (descs_[p - 1].next == i) {
            descs_[p - 1].next = front_desc;
            break;
          }
        }
      }
    }
    if (behind_desc) {
      // Takes over the block's old successor, so it must be built before block.next is changed.
      descs_[behind_desc - 1] = Desc{block.next, static_cast<u32>(aligned) + size, behind, 0, true, 0};
      block.next = behind_desc;
    }
    block.start = static_cast<u32>(aligned);
    block.size = size;
    block.alignment = alignment;
    block.free = false;
    block.pins = 0;
    used_ += size;
    set_free(free_ - size);
    *offset = block.start;
    return 0;
  }
  if (on_out_of_memory) on_out_of_memory();
  return QVB_MEMORY_EXHAUSTED;
}

// Frees the block that starts exactly at `offset`. An unknown offset and a pinned block are both
// left as they are, and the result is still 0.
u32 BoardHeap::free_at(u32 offset) {
  u32 prev = 0;
  for (u32 i = first_; i; prev = i, i = descs_[i - 1].next) {
    Desc& d = descs_[i - 1];
    if (d.start != offset || d.free) continue;
    if (d.pins) return 0;
    d.free = true;
    used_ -= d.size;
    set_free(free_ + d.size);
    // Merging with the following block and then the preceding one keeps free neighbours from
    // piling up. Descriptors that drop out are reset to size 0, which makes them available to
    // take_descriptor.
    if (d.next && descs_[d.next - 1].free) {
      Desc& n = descs_[d.next - 1];
      d.size += n.size;
      u32 gone = d.next;
      d.next = n.next;
      descs_[gone - 1] = Desc{};
    }
    if (prev && descs_[prev - 1].free) {
      Desc& p = descs_[prev - 1];
      p.size += d.size;
      p.next = d.next;
      descs_[i - 1] = Desc{};
    }
    return 0;
  }
  return 0;
}

// Pins are counted, so each pin needs its own unpin before free_at will release the block;
// unpinning at zero does nothing.
void BoardHeap::pin(u32 offset, bool on) {
  for (u32 i = first_; i; i = descs_[i - 1].next) {
    Desc& d = descs_[i - 1];
    if (d.start == offset && !d.free) {
      if (on) ++d.pins;
      else if (d.pins) --d.pins;
      return;
    }
  }
}

std::vector<std::pair<u32, u32>> BoardHeap::free_blocks() const {
  std::vector<std::pair<u32, u32>> out;
  for (u32 i = first_; i; i = descs_[i - 1].next) {
    if (descs_[i - 1].free) out.push_back({descs_[i - 1].start, descs_[i - 1].size});
  }
  return out;
}

// ---- Memory and registers ----

std::atomic_ref<u32> status_word(BoardContext* b, u32 n) { return std::atomic_ref<u32>(reinterpret_cast<u32*>(b->status)[n]); }
u32 status_word_board(const BoardContext* b, u32 n) { return b->status_board + 4 * n; }

// Translates a board address to a host pointer, or null unless the whole range lies in board
// memory. The length is compared with the space left, so no sum can overflow.
u8* board_host(const BoardContext* b, u32 board_address, u32 size) {
  u64 offset = u64(board_address) - b->memory_physical;
  if (!b->memory || board_address < b->memory_physical || offset > kBoardMemorySize || kBoardMemorySize - offset < size) {
    return nullptr;
  }
  return b->memory + offset;
}

// The value is stored before the platform is told, so whatever reacts to the write reads the new
// content.
void reg_write16(BoardContext* b, u32 reg, u32 value) {
  std::atomic_ref<u16>(*reinterpret_cast<u16*>(b->registers + reg)).store(static_cast<u16>(value), std::memory_order_release);
  platform::pcw_register_written(b->registers + reg);
}
void reg_write32(BoardContext* b, u32 reg, u32 value) {
  std::atomic_ref<u32>(*reinterpret_cast<u32*>(b->registers + reg)).store(value, std::memory_order_release);
  platform::pcw_register_written(b->registers + reg);
}
u32 reg_read32(BoardContext* b, u32 reg) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(b->registers + reg)).load(std::memory_order_acquire);
}

void indirect_write(BoardContext* b, u32 n, u32 value) {
  // Packs number and value into one word: the value in the low 16 bits, the number's low byte
  // above it, its high bits joined with 0x44 on top. Register 361 with value 1 becomes 0x45690001.
  reg_write32(b, REG_INDIRECT, ((n & 0xFF) << 16) | (value & 0xFFFF) | (((n >> 8) | 0x44) << 24));
}

// ---- Library calls ----

u32 qvb_board_pool_init(void* memory, u32 size, u32 descriptors) {
  HostPool& p = pool();
  std::lock_guard lock(p.mutex);
  // With 128 descriptors the records take 128 * 24 + 4116 = 7188 bytes, and the heap gets what
  // remains. A second call starts the pool afresh and forgets earlier allocations.
  u64 overhead = u64(kPoolDescriptorBytes) * descriptors + kPoolOverhead;
  if (!memory || descriptors == 0 || size < overhead) return QVB_BAD_ARGUMENT;
  // The pool's own records (its header and descriptors) take the front of the memory.
  u8* host = static_cast<u8*>(memory) + overhead;
  p.heap.init(0, host, static_cast<u32>(size - overhead), descriptors);
  p.ready = true;
  return 0;
}

u32 qvb_pool_used() {
  HostPool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.ready ? p.heap.used() : 0;
}

u32 qvb_board_alloc(BoardContext* b, int heap, u32 size, u32 alignment, u8** host, u32* board) {
  // Alignment must be a power of two of at least 2. A size of 0 then succeeds with a null host and
  // the board address 0xFFFFFFFF.
  if (heap < 0 || heap > 2 || alignment < 2 || (alignment & (alignment - 1))) return QVB_BAD_ARGUMENT;
  if (size == 0) {
    *host = nullptr;
    *board = 0xFFFFFFFFu;
    return 0;
  }
  BoardHeap& h = b->heaps[heap];
  u32 offset = 0;
  if (u32 e = h.alloc(size, alignment, &offset)) return e;
  *host = h.host() + offset;
  *board = h.board_address() + offset;
  return 0;
}

u32 qvb_board_free(BoardContext* b, int heap, const u8* host) {
  if (heap < 0 || heap > 2) return QVB_BAD_ARGUMENT;
  BoardHeap& h = b->heaps[heap];
  // Pointers outside the heap are ignored with a result of 0; that includes the null that an empty
  // allocation returned.
  if (host < h.host() || host >= h.host() + h.size()) return 0;
  return h.free_at(static_cast<u32>(host - h.host()));
}

u32 qvb_board_wait_flag(const u32* word, u32 mask, u32 expected, u32 timeout_us) {
  // One poll per 1000 of the timeout, at least 2: 50000 gives 50 delays and 51 looks at the word,
  // the last one after the final delay.
  u32 polls = std::max<u32>(timeout_us / 1000, 2);
  for (u32 n = 0;; ++n) {
    if ((std::atomic_ref<const u32>(*word).load(std::memory_order_acquire) & mask) == expected) return 0;
    if (n >= polls) return QVB_TIMEOUT;
    qvb_board_delay(1);
  }
}

// Waits until the ring has room and returns the place to write. It does not move write_offset, so
// a second reserve before the commit returns the same place.
u8* qvb_board_reserve(BoardContext* b, u32 size) {
  u32 rounded = round_up(size, kPacketUnit);
  for (;;) {
    u32 read = status_word(b, STATUS_READ_OFFSET).load(std::memory_order_acquire);
    // One byte is kept back, because equal offsets have to mean an empty ring. The mask handles a
    // reader that is behind the wrap and needs kRingSize to be a power of two.
    u32 room = (read - b->write_offset - 1) & (kRingSize - 1);
    if (room >= rounded) return b->ring + b->write_offset;
    qvb_board_delay(1);
  }
}

void qvb_board_commit(BoardContext* b, u32 size) {
  u32 rounded = round_up(size, kPacketUnit);
  // Replaces the packet's first word with the rounded size, the same distance by which
  // write_offset advances. `size` must match the one reserved.
  write_word(b->ring + b->write_offset, rounded);
  b->write_offset = (b->write_offset + rounded) & (kRingSize - 1);
  // Release order makes the packet visible before the new offset; the doorbell comes after both.
  std::atomic_ref<u32>(*b->async_write).store(b->write_offset, std::memory_order_release);
  reg_write16(b, REG_DOORBELL_UNIT0, 1);
}

u32 qvb_board_send_command(BoardContext* b, const void* packet) {
  u32 size = get_word(static_cast<const u8*>(packet));
  // The packet's first word is its size in bytes. Unlike most calls here, 0 means that nothing was
  // sent and 1 that it was.
  if (size > kMaxPacket || size < 8) return 0;
  u8* at = qvb_board_reserve(b, size);
  std::memcpy(at, packet, size);
  qvb_board_commit(b, size);
  return 1;
}

LoadedModule* qvb_board_find_module(std::string_view name, BoardContext* b) {
  for (auto& m : b->modules) {
    if (m->name == name) return m.get();
  }
  return nullptr;
}

// Searches one module, or, when `module` is null, the board's modules with the latest loaded
// first. Kind 0 matches any kind, and 0xFFFFFFFF means not found.
u32 qvb_board_find_symbol(std::string_view name, const LoadedModule* module, u32 kind, BoardContext* b) {
  auto search = [&](const LoadedModule& m) -> u32 {
    for (const auto& e : m.exports) {
      if (e.name == name && (kind == 0 || e.kind == kind)) return e.board;
    }
    return 0xFFFFFFFFu;
  };
  if (module) return search(*module);
  if (b) {
    for (auto& m : b->modules) {
      if (u32 a = search(*m); a != 0xFFFFFFFFu) return a;
    }
  }
  return 0xFFFFFFFFu;
}

u32 qvb_board_load_module(LoadRequest* request) {
  BoardContext* b = request->board;
  if (!b || request->unit < 0 || request->unit >= kUnits) return QVB_BAD_UNIT;
  // The cache is invalidated before the new code is placed and again afterwards; if the second
  // call fails, the module is unloaded again.
  if (u32 e = invalidate_cache(b, request->unit)) return e;
  std::unique_ptr<LoadedModule> module;
  if (u32 e = link_module(b, request->unit, request->image, &module)) return e;
  LoadedModule* m = module.get();
  // Moving the pointer does not move the module, so m stays valid. Inserting at the front is what
  // makes name searches find the latest first.
  b->modules.insert(b->modules.begin(), std::move(module));
  b->units[request->unit].modules.push_back(m);
  if (u32 e = invalidate_cache(b, request->unit)) {
    qvb_board_unload_module(b, m);
    return e;
  }
  request->module = m;
  return 0;
}

u32 qvb_board_unload_module(BoardContext* b, LoadedModule* module) {
  auto it = std::find_if(b->modules.begin(), b->modules.end(), [&](auto& m) { return m.get() == module; });
  if (it == b->modules.end()) return 0;
  auto& unit_modules = b->units[module->unit].modules;
  // The unit's list holds plain pointers, and release_module still reads the module, so both steps
  // come before the erase that destroys it.
  unit_modules.erase(std::remove(unit_modules.begin(), unit_modules.end(), module), unit_modules.end());
  release_module(b, module);
  b->modules.erase(it);
  return 0;
}

// Finds the lowest output not below the target, as ref * m / d >> p in units of 256 Hz. With a
// 25.6 MHz reference and a 51.2 MHz target, ref is 100000 and target 200000; p 0, d 2, m 4 hits it
// exactly and the word is 3 << 5 | 1 = 97.
bool qvb_pll_search(u32 reference_hz, u32 target_hz, PllSetting* out) {
  constexpr u32 kLowest = 195311, kHighest = 1171875;
  constexpr u32 kPostCode[4] = {0, 1, 3, 7};
  u64 ref = reference_hz / 256, target = target_hz / 256;
  if (ref == 0 || target == 0) return false;
  bool found = false;
  for (u32 p = 0; p < 4; ++p) {
    for (u32 d = 2; d <= 32; ++d) {
      // The division rounds down, so the first m may fall just short of the target; the loop then
      // tries the next ones.
      u64 m0 = std::clamp<u64>((target << p) * d / ref, 2, 128);
      for (u64 m = m0; m <= 128; ++m) {
        u64 inter = ref * m / d;
        // The value before the final shift must lie between about 50 and 300 MHz. Raising m raises
        // it, so too low goes on and too high ends the search for this divider.
        if (inter <= kLowest) continue;
        if (inter > kHighest) break;
        u64 output = inter >> p;
        if (output < target) continue;
        if (!found || output < out->output) {
          u32 range = inter <= 429686 ? 0 : inter <= 664061 ? 1 : inter <= 937499 ? 2 : 3;
          // From bit 0 upwards: d - 1 in 5 bits, m - 1 in 7, the post code in 3 and the range in
          // 2.
          out->word = ((((kPostCode[p] | range << 3) << 7) | u32(m - 1)) << 5) | (d - 1);
          out->output = static_cast<u32>(output);
          out->m = static_cast<u32>(m);
          out->d = d;
          out->p = p;
          found = true;
        }
        break;
      }
    }
  }
  return found;
}

int qvb_board_find_display_mode(DisplayRegisters* out, u32 reference_hz, u32 width, u32 height, u32 refresh, u32 bpp) {
  for (const DisplayMode& m : kModes) {
    // Size and refresh have to match a row exactly. The result is 1 or 0, not one of the error
    // codes.
    if (m.width != width || m.height != height || m.refresh != refresh) continue;
    PllSetting pll;
    if (!qvb_pll_search(reference_hz, m.pixel_hz, &pll)) return 0;
    *out = DisplayRegisters{};
    // Total in the upper half, visible size in the lower: 640 x 480 at 60 gives 640 + 15 + 95 + 47
    // = 797 across and 480 + 10 + 2 + 33 = 525 down.
    out->reg128 = (m.width + m.h_front + m.h_sync + m.h_back) << 16 | m.width;
    out->reg132 = (m.height + m.v_front + m.v_sync + m.v_back) << 16 | m.height;
    out->h_front = m.h_front;
    out->h_sync = m.h_sync;
    out->h_back = m.h_back;
    out->v_front = m.v_front;
    out->v_sync = m.v_sync;
    out->v_back = m.v_back;
    out->pll_word = pll.word;
    out->pixel_hz = m.pixel_hz;
    (void)bpp;
    return 1;
  }
  return 0;
}

// Places pixels, one display page per buffer, a spare page and a second display page per buffer
// from the start of memory; heap 0 takes the rest up to kHeap0End. Initialising the heaps drops
// whatever was allocated in them.
bool qvb_board_layout(BoardContext* b) {
  if (!b->memory || b->frame_buffers < 1 || b->frame_buffers > 3) return false;
  u32 fb_bytes = round_up(kScreenWidth * b->height * (b->bpp / 8), kBlock);
  u32 at = 0;
  for (u32 i = 0; i < b->frame_buffers; ++i, at += fb_bytes) b->fb[i].board = at;
  for (u32 i = 0; i < b->frame_buffers; ++i, at += kBlock) b->fb[i].display_board = at;
  at += kBlock;
  for (u32 i = 0; i < b->frame_buffers; ++i, at += kBlock) b->fb[i].display2_board = at;
  if (at >= kHeap0End) return false;
  for (u32 i = 0; i < b->frame_buffers; ++i) {
    FrameBuffer& f = b->fb[i];
    // The board fields still hold plain offsets here, so the host pointers must be worked out
    // before the physical base is added.
    f.host = b->memory + f.board;
    f.display_host = b->memory + f.display_board;
    f.display2_host = b->memory + f.display2_board;
    f.board += u32(b->memory_physical);
    f.display_board += u32(b->memory_physical);
    f.display2_board += u32(b->memory_physical);
  }
  u32 base = u32(b->memory_physical);
  b->heaps[0].init(base + at, b->memory + at, kHeap0End - at, kHeap0Descriptors);
  b->heaps[1].init(base + kHeap0End, b->memory + kHeap0End, kHeap1Size, kHeapSmallDescriptors);
  b->heaps[2].init(base + kHeap0End + kHeap1Size, b->memory + kHeap0End + kHeap1Size, kHeap2Size, kHeapSmallDescriptors);
  return true;
}

// A fixed sequence of register writes and delays; the clocks are programmed while the control
// register holds 0x7892. `booted` ends up false, so modules can be loaded without calling a
// processor that is not running.
void qvb_board_reset(BoardContext* b) {
  u32 base = u32(b->memory_physical);
  for (u32 r : {0u, 4u, 8u, 12u}) reg_write16(b, r, 0);
  reg_write16(b, REG_BOOT_LOW, (base - 4) & 0xFFFF);
  reg_write16(b, REG_BOOT_HIGH, (base - 4) >> 16);
  reg_write16(b, REG_CONTROL, 0x4000);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7FFF);
  reg_write16(b, REG_RUN, 0);
  indirect_write(b, 640, 2401);
  indirect_write(b, 641, 34610);
  indirect_write(b, 642, 49);
  indirect_write(b, 645, 192);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7F7F);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7FFF);
  reg_write16(b, REG_CONTROL, 0x7892);
  qvb_board_program_clocks(b, kBoardClockHz);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7FFF);
  indirect_write(b, 648, 0x3FFF);
  // Passes the top six bits of the memory's physical base.
  indirect_write(b, 647, base >> 26);
  reg_write16(b, REG_MEMORY_ENABLE, 0xFFFF);
  reg_write16(b, REG_CONTROL, 0x4000);
  qvb_board_delay(1);
  reg_write16(b, REG_CONTROL, 0x7FFF);
  for (u32 r : {0u, 4u, 8u, 12u}) reg_write16(b, r, 0);
  b->booted = false;
}

u32 qvb_board_program_clocks(BoardContext* b, u32 target_hz) {
  PllSetting pll;
  if (!qvb_pll_search(kReferenceHz, target_hz, &pll)) return QVB_BAD_ARGUMENT;
  auto strobe = [&](u32 v) {
    // Writes the value three times with bit 0x4000 off, on and off again, so that the bit makes
    // one pulse.
    for (u32 w : {v, v | 0x4000, v}) platform::pcw_pci_write_config(b->pci_device, 0x70, 2, w);
  };
  strobe(0x302);
  // The 17-bit word goes out in three bytes, numbered 1 to 3 in the bits above each.
  strobe(0x100 | (pll.word & 0xFF));
  strobe(0x200 | ((pll.word >> 8) & 0xFF));
  strobe(0x300 | ((pll.word >> 16) & 0xFF));
  b->previous_pll_mhz = b->pll_mhz;
  // Whole megahertz, rounded down: an output of 200000 is 51.2 MHz and is kept as 51.
  b->pll_mhz = static_cast<u32>(u64(pll.output) * 256 / 1000000);
  return 0;
}

// Writes routine and arguments into a com-IF block, rings the unit's doorbell and waits for status
// 1. Without own_block it uses the unit's first block, so such calls to one unit must not overlap.
u32 qvb_board_comif_call(BoardContext* b, int unit, std::string_view name, std::span<const u32> args, bool own_block) {
  if (unit < 0 || unit >= kUnits) return QVB_BAD_UNIT;
  UnitControl& u = b->units[unit];
  if (!u.host || u.blocks.empty() || args.size() > kComIfArgs) return QVB_BAD_UNIT;
  u32 routine = qvb_board_find_symbol(name, nullptr, kSymbolCode, b);
  if (routine == 0xFFFFFFFFu) return QVB_NOT_FOUND;
  u32 block_board = u.blocks.front();
  if (own_block) {
    u8* host = nullptr;
    if (u32 e = qvb_board_alloc(b, 0, kComIfSize, kComIfAlignment, &host, &block_board)) return e;
    std::memset(host, 0, kComIfSize);
    u32* words = reinterpret_cast<u32*>(host);
    words[CIF_DOORBELL] = guest::to_guest(b->registers + doorbell_register(unit));
    words[CIF_CONTROL] = u.board;
    words[CIF_STATUS] = 1;  // idle until the call below is written into it
    u32* last = reinterpret_cast<u32*>(board_host(b, u.blocks.back(), kComIfSize));
    std::atomic_ref<u32>(last[CIF_NEXT]).store(block_board, std::memory_order_release);
    u.blocks.push_back(block_board);
  }
  u32* words = reinterpret_cast<u32*>(board_host(b, block_board, kComIfSize));
  // Unused argument words are cleared so that values from an earlier call do not reach the
  // routine.
  for (size_t i = 0; i < kComIfArgs; ++i) words[CIF_ARGS + i] = i < args.size() ? args[i] : 0;
  words[CIF_CODE] = routine;
  // Status goes to 0 last, with release order, so the code and arguments are in place when the
  // block reads as pending.
  std::atomic_ref<u32>(words[CIF_STATUS]).store(0, std::memory_order_release);
  reg_write16(b, doorbell_register(unit), 0x8001);
  u32 result = qvb_board_wait_flag(&words[CIF_STATUS], 0xFFFFFFFFu, 1, kComIfWaitUs);
  if (own_block) {
    // The firmware unlinks the block (its predecessor is passed along) before it is freed.
    size_t at = u.blocks.size() - 1;
    // The new block was added behind at least one other, so a predecessor exists. The nested call
    // goes through unit 0's first block, and an error from the main call takes precedence over one
    // from the unlinking.
    u32 unlink[] = {block_board, u.blocks[at - 1]};
    u.blocks.pop_back();
    u32 e = qvb_board_comif_call(b, 0, "BG0.DeleteComIF", unlink);
    if (!result) result = e;
    qvb_board_free(b, 0, reinterpret_cast<u8*>(words));
  }
  return result;
}

// The order is fixed by what each step needs: heaps before allocations, unit modules before boot,
// a running processor before com-IF calls. The first error is returned at once.
u32 qvb_board_start(BoardContext* b) {
  const FirmwareImages& fw = firmware();
  qvb_board_reset(b);
  if (!qvb_board_layout(b)) return QVB_MEMORY_EXHAUSTED;
  u8* host = nullptr;
  u32 board = 0;
  if (u32 e = qvb_board_alloc(b, 0, kStatusBlockSize, kBlock, &b->status, &b->status_board)) return e;
  std::memset(b->status, 0, kStatusBlockSize);
  if (u32 e = qvb_board_alloc(b, 0, kRingAllocation, kBlock, &b->ring, &b->ring_board)) return e;
  b->write_offset = 0;
  if (u32 e = qvb_board_alloc(b, 0, kExtraBlockSize, 64, &host, &board)) return e;
  // Clears register counts and block lists, which setup_unit and link_module take as their
  // starting point.
  for (auto& u : b->units) u = UnitControl{};

  struct Base {
    int unit;
    std::span<const u8> image;
    const char* control;
    int extra_blocks;
  } bases[] = {{3, fw.t3boot, "DACData.CIFCtl", 0}, {1, fw.t1boot, "VINData.CIFCtl", 0}, {0, fw.t0boot, "BG0Data.CIFCtl", 2}};
  for (const Base& base : bases) {
    if (u32 e = load_base(b, base.unit, base.image)) return e;
    if (u32 e = setup_unit(b, base.unit, base.control, base.extra_blocks)) return e;
  }
  // Has to follow unit 0's own module, because it links to BG0Data.CIFCtl there. Loading it before
  // boot means that later loads can invalidate the cache.
  if (u32 e = load_base(b, 0, fw.t0invalid)) return e;
  if (u32 e = boot(b)) return e;
  if (u32 e = start_display(b)) return e;
  struct Drawing {
    std::span<const u8> image;
    std::vector<u32>* entries;
  } drawing[] = {{fw.disp32, &b->disp32_entries}, {fw.qvb12dpc, &b->dpc12_entries}, {fw.qvb3dpc, &b->dpc3_entries}};
  for (const Drawing& d : drawing) {
    LoadRequest request{b, 0, d.image};
    if (u32 e = qvb_board_load_module(&request)) return e;
    *d.entries = request.module->entries;
  }
  u32 ccb[] = {b->status_board, b->ring_board};
  if (u32 e = qvb_board_comif_call(b, 0, "BG0.SetupCCBRegs", ccb)) return e;
  b->status_routine = qvb_board_find_symbol("BG0.Status", nullptr, kSymbolCode, b);
  u32 write_var = qvb_board_find_symbol("AsyncData.dwWriteOff", nullptr, kSymbolData, b);
  u8* write_var_host = write_var == 0xFFFFFFFFu ? nullptr : board_host(b, write_var, 4);
  if (!write_var_host) return QVB_NOT_FOUND;
  u8* async = nullptr;
  if (u32 e = qvb_board_alloc(b, 0, 4, 4, &async, &b->async_write_board)) return e;
  b->async_write = reinterpret_cast<u32*>(async);
  std::atomic_ref<u32>(*b->async_write).store(0, std::memory_order_release);
  // The offset word is zeroed before its board address is handed to the firmware. qvb_board_commit
  // stores through async_write, so the ring is ready for use once this function has returned 0.
  std::atomic_ref<u32>(*reinterpret_cast<u32*>(write_var_host)).store(b->async_write_board, std::memory_order_release);
  return 0;
}

}  // namespace video::qvb
