// What a payout's synced writes cost on the disk of the machine folder: the static RAM (and EEPROM)
// written back and synced, the ticket added to printer.txt, the hopper's coin count recorded. A
// ticket collect makes one write of the memory before the print, the print and one after the
// booking; a hopper collect one before the hopper starts (every image, changed or not) and, for each
// coin, one after its booking and the hopper's record. Money in is synced too: each coin in (and each
// host transfer in) is one write of the memory, made inside the critical region that booked it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/env.h"
#include "platform/image_store.h"

namespace {

constexpr u32 kCreditWord = 0;

// A throw-away machine folder (TMPDIR or /tmp, as the machine folder's disk) with both images loaded
// and written back only when asked.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv5-payout-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    platform::env_set_directory(folder_.string());
    write("zv5.ovx", "OVX");
    write("zv5.cfg", "");
    std::vector<u32> sram = control::prepared_static_ram(1000, control::rng_record{0, 12345, 678});
    write(platform::kDefaultSramFile, std::string(reinterpret_cast<const char*>(sram.data()), sram.size() * 4));
    write(platform::kDefaultEepromFile, std::string(platform::kEepromSize, '\0'));
    platform::env_init("zv5.ini", "OPENGL");
    platform::image_store_start(true, 1000 * 1000);
  }
  ~Folder() {
    platform::image_store_stop();
    platform::env_free_images();
    platform::env_set_directory("");
    std::filesystem::remove_all(folder_);
  }
  // A meter changes, as a booking changes one, so the next write has something to write.
  void book() { platform::env_write_sram_word(kCreditWord, ++serial_); }
  std::string path(const char* name) const { return (folder_ / name).string(); }

 private:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::filesystem::path folder_;
  u32 serial_ = 0;
};

// One synced write of the memory that changed.
void BM_MemoryWrittenAndSynced(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    folder.book();
    benchmark::DoNotOptimize(platform::image_store_write_now());
  }
}
BENCHMARK(BM_MemoryWrittenAndSynced)->Unit(benchmark::kMillisecond);

// A ticket collect: the ticket record written before the print, the ticket added to printer.txt
// (which already holds `range` tickets), the booking written after it.
void BM_TicketCollect(benchmark::State& state) {
  Folder folder;
  const std::string ticket(220, 'T');
  std::string printed;
  for (int i = 0; i < state.range(0); ++i) printed += ticket;
  for (auto _ : state) {
    folder.book();
    platform::image_store_write_now();
    printed += ticket;
    platform::replace_file_synced(folder.path("printer.txt"), printed);
    folder.book();
    platform::image_store_write_now();
    state.PauseTiming();
    printed.resize(printed.size() - ticket.size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TicketCollect)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// One hopper coin: its booking written, then the hopper's coin count.
void BM_HopperCoin(benchmark::State& state) {
  Folder folder;
  u32 coins = 1000;
  for (auto _ : state) {
    folder.book();
    platform::image_store_write_now();
    platform::image_store_record_file(folder.path("hopper.cfg"), "Coins=" + std::to_string(--coins) + "\n");
  }
}
BENCHMARK(BM_HopperCoin)->Unit(benchmark::kMillisecond);

// A hopper collect's start: every image written, changed or not, before the first coin leaves.
void BM_HopperCollectStart(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(platform::image_store_write_all_now());
}
BENCHMARK(BM_HopperCollectStart)->Unit(benchmark::kMillisecond);

// One coin in: its booking written and synced before the coin is acknowledged, the critical region
// held meanwhile (a coin arrives at most every 200 ms).
void BM_CoinIn(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    folder.book();
    benchmark::DoNotOptimize(platform::image_store_write_now());
  }
}
BENCHMARK(BM_CoinIn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
