/*
 * Builds the static RAM and EEPROM images a machine starts from, as plain vectors handed back to
 * the caller, and brings up the drivers, message pool, ports and accounting region in one
 * sequence.
 */
#include <cstring>

#include "control/control_private.h"
#include "control/flt_private.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "platform/pcw_drv.h"

namespace control {

std::vector<u32> prepared_static_ram(u32 credit_cents, const rng_record& seeds) {
  std::vector<u32> words(platform::kSramWords, 0);
  // The table ends at -1; each word it lists receives its own position there, so the first listed
  // word holds 0.
  for (int k = 0; kLayoutSignature[k] != -1; ++k) words[kLayoutSignature[k]] = static_cast<u32>(k);
  auto meter = [&](i32 id) -> u32& { return words[platform::kMeterBaseWord + id]; };
  meter(M_MEMORY_INITIALISED) = 1;
  // Every game-log area empty and open: its next-free pointer at its first record.
  for (i32 g = 0; g < kGameLogAreas; ++g) {
    i32 area = kGameLogFirstArea + g * kGameLogAreaWords;
    words[area] = static_cast<u32>(area + 1);
  }
  // Credit that came in as cash, so the self audit's balance holds.
  meter(M_CREDIT) = credit_cents;
  meter(M_CASH_IN) = credit_cents;
  meter(M_RNG_SEED) = seeds.seed;
  meter(M_RNG_P) = seeds.p;
  meter(M_RNG_Q) = seeds.q;
  return words;
}

void mark_switched_off(std::vector<u32>& static_ram) {
  // The sets already in the image are read first, so faults recorded there stay active beside the
  // one added.
  FaultSets sets = flt_read_sets([&](i32 meter) { return static_ram[size_t(platform::meter_word(meter))]; });
  sets.active[kPowerUpFault / 32] |= 1u << (kPowerUpFault % 32);
  // The four words lie flat in active: half 1, word 0 is active[2].
  for (int half = 0; half < 2; ++half)
    for (int w = 0; w < 2; ++w) static_ram[size_t(platform::meter_word(kActiveSetMeters[half] + w))] = sets.active[2 * half + w];
}

std::vector<u8> prepared_eeprom(const machine_options& options) {
  std::vector<u8> image(platform::kEepromSize, 0);
  options_block block = make_options_block(options, false);
  std::memcpy(image.data(), &block, sizeof block);
  return image;
}

void start_devices_and_records() {
  platform::pcw_register_drivers();
  lamps_register_driver();
  gos::gos_start_devices();
  msg_create_pool();
  msg_create_ports();
  acc_create_critical_region();
}

}  // namespace control
