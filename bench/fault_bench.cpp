// The fault module's hot paths on a machine without a game: the any-fault test every monitor state
// makes, a door opened and closed through the fault processor, and a message-line text posted and
// removed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/flt_private.h"
#include "platform/env.h"
#include "platform/gos.h"

namespace {

// A throw-away machine folder with a set-up static RAM, the devices started and control's records made.
class Machine {
 public:
  Machine() {
    char pattern[] = "/tmp/zv5-bench-XXXXXX";
    folder_ = mkdtemp(pattern);
    platform::env_set_directory(folder_.string());
    write("zv5.ovx", "OVX");
    write("zv5.cfg", "");
    std::vector<u32> sram = control::prepared_static_ram(0, control::rng_record{0, 12345, 678});
    write(platform::kDefaultSramFile, std::string(reinterpret_cast<const char*>(sram.data()), sram.size() * 4));
    platform::env_init("zv5.ini", "OPENGL");
    control::start_devices_and_records();
    control::mlh_init();
    control::flt_create_access();
  }
  ~Machine() {
    gos::gos_kill_all();
    gos::gos_release_ports_and_pools();
    platform::env_free_images();
    platform::env_set_directory("");
    std::filesystem::remove_all(folder_);
  }

 private:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::filesystem::path folder_;
};

void BM_AnyFaultActive(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) benchmark::DoNotOptimize(control::flt_is_active(control::kAnyFault));
}
BENCHMARK(BM_AnyFaultActive);

void BM_DoorOpenedAndClosed(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    control::flt_process_message({control::DOOR_MTYPE, 5, 0});
    control::flt_process_message({control::DOOR_MTYPE, 6, 0});
  }
}
BENCHMARK(BM_DoorOpenedAndClosed);

void BM_MessageLinePostAndRemove(benchmark::State& state) {
  Machine machine;
  int entry = 0;
  for (auto _ : state) {
    control::message_line_handler(control::kMlhPost, "FLT Cash Box Door Opened", 0, 20, &entry, 3);
    control::message_line_handler(control::kMlhRemove, nullptr, 0, 0, &entry, 3);
  }
}
BENCHMARK(BM_MessageLinePostAndRemove);

}  // namespace

BENCHMARK_MAIN();
