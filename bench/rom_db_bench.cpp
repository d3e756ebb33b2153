// ROM databases and the selection screen: deciphering a chip, reading the headers of a full table
// (600 records), and one frame of the screen drawn and read back on Mesa's software rasteriser.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "emu/rom_db.h"
#include "rommenu/rom_menu.h"

namespace {

namespace fs = std::filesystem;

void BM_Rc4Chip(benchmark::State& state) {
  std::vector<u8> chip(emu::kChipSize, 0x5A);
  std::array<u8, emu::kRc4KeySize> key{};
  emu::parse_rc4_key(emu::kRomDbDefaultKey, &key);
  for (auto _ : state) {
    emu::Rc4State rc4;
    emu::rc4_init(key.data(), emu::kRc4KeySize, &rc4);
    emu::rc4_crypt(chip.data(), chip.size(), &rc4);
    benchmark::DoNotOptimize(chip.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(chip.size()));
}
BENCHMARK(BM_Rc4Chip)->Unit(benchmark::kMillisecond);

// A folder with one database of 600 records without chips (a sparse file with its table).
struct Folder {
  fs::path path = fs::temp_directory_path() / ("rom_db_bench_" + std::to_string(getpid()));
  Folder() {
    fs::create_directories(path);
    fs::path db = path / "gamedb00.bin";
    std::ofstream(db).close();
    fs::resize_file(db, 600ull * emu::kRomDbHeaderSize);
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<u32> table;
    for (u32 k = 0; k < 600; ++k) {
      table.push_back(k * emu::kRomDbHeaderSize);
      f.seekp(table.back() + offsetof(emu::RomDbRecordHeader, list_text));
      std::string text = "Game number " + std::to_string(k);
      f.write(text.c_str(), static_cast<std::streamsize>(text.size() + 1));
    }
    table.push_back(600);
    f.seekp(600ll * emu::kRomDbHeaderSize);
    f.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size() * 4));
  }
  ~Folder() { fs::remove_all(path); }
};

void BM_ReadDatabase600(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    emu::scan_rom_databases(folder.path.string());
    if (emu::rom_db_count() != 600) state.SkipWithError("the database did not read");
    emu::free_database_list();
  }
}
BENCHMARK(BM_ReadDatabase600)->Unit(benchmark::kMillisecond);

void BM_MenuFrame(benchmark::State& state) {
  Folder folder;
  emu::RomDbSettings settings = emu::rom_db_default_settings();
  settings.folders = {folder.path.string()};
  std::string error;
  if (!rommenu::rom_phase_begin(settings, {}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    rommenu::rom_menu_key_down(rommenu::kKeyPageDown);  // a new thumbnail every frame
    rommenu::rom_phase_frame();
  }
  rommenu::rom_phase_end();
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
