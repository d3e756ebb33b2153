// GOS tracked memory, the panic call and debug output. Tracked blocks come from the guest heap
// (the game dereferences them) and are found by address in a hash map, never by a scan.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/guest_memory.h"
#include "base/log.h"
#include "platform/frontend_services.h"
#include "platform/host_port.h"
#include "platform/gos_private.h"
#include "base/run_record.h"

namespace gos {
namespace {

constexpr const char kModule[] = "SYSTEM/WIN32LIB/pcw_gos";
constexpr size_t kPanicBufferSize = 256;
constexpr size_t kDebugLineSize = 512;
constexpr u32 kLengthLimit = 0x80000000u;  // lengths with the top bit set are refused

// The bytes count the callers' lengths without headers. Both counters rise before a block enters
// the map, so for a moment they can run ahead of it.
struct State {
  std::mutex mem_mutex;  // guards the map and the budget; the counters change only under it
  std::unordered_map<uintptr_t, u32> blocks;  // caller's address -> length
  u32 budget = kBudgetSmall;
  std::atomic<u32> bytes{0};
  std::atomic<u32> count{0};
};
State g_state;

// The header lies directly before the caller's address. This is arithmetic only; reading the
// result needs a block known to be live.
gos_mem_header* header_of(void* address) { return static_cast<gos_mem_header*>(address) - 1; }

// Takes room for one block of `length` bytes against the budget and the block limit.
bool reserve(u32 length) {
  std::lock_guard lock(g_state.mem_mutex);
  // The sum is made in 64 bits because it could wrap in 32: 0xF0000000 in use plus 0x20000000
  // would look like 0x10000000. Filling the budget exactly is allowed.
  if (u64(g_state.bytes.load()) + length > g_state.budget || g_state.count.load() >= kMaxTrackedBlocks) return false;
  // Making room for the largest permitted number of blocks up front spares later inserts a rehash.
  if (g_state.blocks.empty()) g_state.blocks.reserve(kMaxTrackedBlocks);
  g_state.bytes += length;
  ++g_state.count;
  return true;
}

// Undoes reserve when the heap gives nothing; the block must not have entered the map.
void unreserve(u32 length) {
  std::lock_guard lock(g_state.mem_mutex);
  g_state.bytes -= length;
  --g_state.count;
}

}  // namespace

void* gos_getmem(u32 length) {
  check_task();
  // The length tests come first, so a refused length never touches the counters. The room is taken
  // before the heap is asked, so concurrent callers cannot together pass the budget.
  if (length == 0 || length >= kLengthLimit || !reserve(length)) {
    gos_nomem(kNoMemSystem);
    return nullptr;
  }
  void* raw = guest::heap_alloc(size_t(length) + sizeof(gos_mem_header));
  if (!raw) {
    unreserve(length);
    gos_nomem(kNoMemSystem);
    return nullptr;
  }
  auto* header = static_cast<gos_mem_header*>(raw);
  header->magic = kMemMagic;
  header->length = length;
  void* block = header + 1;
  // Entering the map comes last; from here gos_freemem and tracked_length recognise the address.
  std::lock_guard lock(g_state.mem_mutex);
  g_state.blocks.emplace(reinterpret_cast<uintptr_t>(block), length);
  return block;
}

// The caller must give the exact length it asked for. On a mismatch the result is -1 and the block
// stays tracked and counted.
int gos_freemem(void* address, u32 length) {
  if (!address) return -1;
  gos_mem_header* header;
  {
    std::lock_guard lock(g_state.mem_mutex);
    auto it = g_state.blocks.find(reinterpret_cast<uintptr_t>(address));
    if (it == g_state.blocks.end()) {
      // Stale, freed twice or never ours: its header is not read, whatever the pointer is.
      base::debug_printf("gos_freemem: %p is not a live GOS memory block; nothing freed\n", address);
      return -1;
    }
    header = header_of(address);
    // The map keeps its own copy of the length, so a header overwritten by its user is noticed
    // instead of upsetting the byte count.
    if (header->magic != kMemMagic || header->length != length || it->second != length) return -1;
    g_state.blocks.erase(it);
    g_state.bytes -= length;
    --g_state.count;
    header->magic = 0;
  }
  // The block has already left the map, so a second free of the same address fails the lookup and
  // the heap call needs no lock.
  guest::heap_free(header);
  return 1;
}

// Zero clearly means unknown, since gos_getmem refuses zero lengths. gos_freebuf relies on this
// before it reads a buffer's pool word.
u32 tracked_length(const void* block) {
  std::lock_guard lock(g_state.mem_mutex);
  auto it = g_state.blocks.find(reinterpret_cast<uintptr_t>(block));
  return it == g_state.blocks.end() ? 0 : it->second;
}

// The host's hook runs first, and if it returns, the panic follows.
void gos_nomem(int kind) {
  if (auto hook = platform::host_port().out_of_memory) hook(kind);
  struct Report {
    int line;
    const char* message;
  };
  static constexpr Report kReports[] = {
      {2277, "sys:Unknown out of memory condition."},
      {2265, "sys:Out of system memory"},
      {2269, "sys:Out of video memory for bottom screen."},
      {2273, "sys:Out of video memory for top screen."},
  };
  // A kind outside the known range takes the first, general report.
  const Report& r = kind >= kNoMemSystem && kind <= kNoMemVideoTop ? kReports[kind] : kReports[0];
  std::string text = std::string(kModule) + "\n" + r.message;
  gos_panic(r.line, text.c_str());
}

u32 gos_budget_for_driver(std::string_view driver_name, bool* opens_port_driver) {
  bool port = false;
  u32 budget = kBudgetSmall;
  // This name also contains "OPENGL", so it must be tested first or it would get the large budget
  // and no port driver.
  if (driver_name.find("OPENGLQVB") != std::string_view::npos) port = true;
  else if (driver_name.find("OPENGL") != std::string_view::npos) budget = kBudgetLarge;
  else if (driver_name.find("SOFTWARE") != std::string_view::npos) budget = kBudgetLarge;
  else port = true;
  if (opens_port_driver) *opens_port_driver = port;
  return budget;
}

// Lowering the budget below what is in use frees nothing; new requests fail until enough has been
// returned.
void gos_set_memory_budget(u32 bytes) {
  std::lock_guard lock(g_state.mem_mutex);
  g_state.budget = bytes;
}

u32 gos_memory_budget() {
  std::lock_guard lock(g_state.mem_mutex);
  return g_state.budget;
}

u32 gos_mem_bytes_in_use() { return g_state.bytes.load(); }
u32 gos_mem_blocks_in_use() { return g_state.count.load(); }

// A lock-free std::atomic<u32> is the word itself, so readers may load it through its address.
static_assert(sizeof(std::atomic<u32>) == sizeof(u32) && std::atomic<u32>::is_always_lock_free);
// The counter is static, so the pointer holds for the whole run, and the const keeps readers from
// writing through it.
const u32* gos_mem_bytes_counter() { return reinterpret_cast<const u32*>(&g_state.bytes); }
const u32* gos_mem_blocks_counter() { return reinterpret_cast<const u32*>(&g_state.count); }

void gos_free_all_memory() {
  std::lock_guard lock(g_state.mem_mutex);
  size_t live = g_state.blocks.size();
  for (auto& [address, length] : g_state.blocks) {
    gos_mem_header* header = header_of(reinterpret_cast<void*>(address));
    if (header->magic != kMemMagic) continue;  // overwritten by its user: left alone
    // Skipped blocks keep their share of the count: one overwritten block of 100 bytes leaves 100
    // here, which the test after the loop reports.
    g_state.bytes -= header->length;
    header->magic = 0;
    guest::heap_free(header);
  }
  g_state.blocks.clear();
  g_state.count = 0;
  if (live) base::debug_detail_printf("GOS shut-down: %zu memory blocks were still in use\n", live);
  if (g_state.bytes.load() != 0) {
    base::debug_output("\nGosTerimate:Error in memory dealocation");
    g_state.bytes = 0;
  }
}

// ---- Panic and debug output -------------------------------------------------------------------

void gos_module_panic(const char* module, int line, const char* message) {
  std::string text = std::string(module) + "\n" + message;
  gos_panic(line, text.c_str());
}

// Shows the text, or logs it if the front end cannot, then posts a close request. Nothing here
// halts the caller, so callers need a way out of their own, such as the null from gos_getmem.
void gos_panic(int line, const char* text) {
  check_task();
  char buffer[kPanicBufferSize];
  std::snprintf(buffer, sizeof buffer, "%s\nAt line %d", text ? text : "", line);
  if (!frontend::app_show_panic("GOS Panic", buffer)) base::debug_output(std::string("GOS Panic: ") + buffer + "\n");
  frontend::app_post_close();
}

namespace {

void debug_line(std::string_view text) {
  gos_pid pid = gos_getpid();
  std::string line = pid == -1 ? std::string("Non-GOS") : gos_getname(pid);
  line += ':';
  line.append(text);
  // The limit of 511 characters includes the task name and the colon.
  if (line.size() > kDebugLineSize - 1) line.resize(kDebugLineSize - 1);
  base::debug_output(line);
}

}  // namespace

void uprintf(const char* format, ...) {
  char buffer[kDebugLineSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would need, so 600 must be cut to the 511
  // characters actually stored.
  debug_line(std::string_view(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1)));
}

// The text is not treated as a format, so a percent sign prints as itself.
void uprint_text(std::string_view text) { debug_line(text); }

base::RunRecord memory_run_record() { return base::run_record<g_state>("platform: tracked memory"); }

}  // namespace gos
