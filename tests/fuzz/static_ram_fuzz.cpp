// Machine control's checks over any static-RAM image, with log descriptors and meter numbers as a
// game may pass them: the layout signature, the memory range checks, fault sets, meters, logs and
// the game log. Every access stays inside static RAM and the callers' buffers.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "machine_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // Word 0 bit 0: start from a machine as set up (else a blank one); then a game-supplied log
  // descriptor, a meter number, a log record number and a game-log request; then patches of
  // (word index, value) over the image.
  const u32 flags = in.word();
  control::log_descriptor game_log{};
  game_log.area_start = static_cast<i32>(in.word());
  game_log.index_word = static_cast<i32>(in.word());
  game_log.first_record = static_cast<i32>(in.word());
  game_log.record_words = static_cast<i32>(in.word() % 4096);  // the caller's buffer below holds that many
  game_log.record_count = static_cast<i32>(in.word());
  const i32 meter = static_cast<i32>(in.word());
  const i32 n = static_cast<i32>(in.word());
  const i32 request = static_cast<i32>(in.word());

  FuzzMachine machine;
  std::vector<u32> image = (flags & 1) ? control::prepared_static_ram(0, control::rng_record{0, 12345, 678})
                                       : std::vector<u32>(platform::kSramWords, 0);
  for (int patches = 0; patches < 64 && !in.empty(); ++patches) {
    u32 index = in.word() % platform::kSramWords;
    image[index] = in.word();
  }
  std::memcpy(platform::env_get_sram_image(), image.data(), platform::kSramSize);
  machine.start();

  control::acc_check_layout_signature();
  control::acc_check_game_memory();
  {
    control::CriticalRegion region;
    std::vector<u32> record(std::max<i32>(game_log.record_words, 1) + 1, 0xA5A5A5A5u);
    const u32 guard = record.back();
    control::acc_read_log(record.data(), &game_log, n);
    control::acc_write_log(record.data(), &game_log);
    control::acc_clear_log(&game_log);
    for (const control::log_descriptor* log : {&control::kErrorLogDescriptor, &control::kGeneralLogDescriptor,
                                               &control::kJackpotLogDescriptor, &control::kPrinterLogDescriptor}) {
      std::vector<u32> entry(log->record_words + 1, 0xA5A5A5A5u);
      control::acc_read_log(entry.data(), log, n);
      if (entry.back() != guard) __builtin_trap();
    }
    if (game_log.record_words > 0 && record[game_log.record_words] != guard) __builtin_trap();
    u32 pair[3] = {0, 0, guard};
    control::acc_read_fault_set(meter, pair);
    if (pair[2] != guard) __builtin_trap();
    u32 value = 0;
    control::acc_read_meter(meter, &value);
    control::acc_increment_meter(meter, 1);
    std::vector<u32> game_record(control::kGameLogAreaWords + 1, guard);
    control::acc_read_game_log_into(request & 7, n, game_record.data(), control::kGameLogAreaWords);
    if (game_record.back() != guard) __builtin_trap();
  }
  return 0;
}
