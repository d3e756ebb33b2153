// Machine options from any EEPROM image: the block is taken when its identity, CRC and version
// hold and replaced by the defaults otherwise; loading and applying any record is safe.
#include <cstring>

#include "machine_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte bit 0: stamp the record with valid identity words and CRC, so that its contents
  // get past the checks; the rest is the EEPROM image (zeros beyond it).
  const bool stamp = data[0] & 1;
  ++data, --size;
  FuzzMachine machine;
  u8* eeprom = platform::env_get_eeprom_image();
  std::memcpy(eeprom, data, std::min(size, platform::kEepromSize));
  if (stamp) {
    control::machine_options record;
    std::memcpy(&record, eeprom + offsetof(control::options_block, record), sizeof record);
    control::options_block block = control::make_options_block(record, false);
    std::memcpy(eeprom, &block, sizeof block);
  }
  machine.start();

  control::machine_options record{};
  const int read = control::acc_read_machine_options(&record);
  if (read == -1) {
    // Refused: the defaults, exactly.
    control::machine_options defaults = control::default_machine_options();
    if (std::memcmp(&record, &defaults, sizeof record) != 0) __builtin_trap();
  } else if (read != 1) {
    __builtin_trap();
  }
  control::acc_load_machine_options(&record, 1);
  control::acc_apply_machine_options(&record);
  control::opt_install_device_drivers(&record);
  if (control::acc_get_num_lines() > 0xFF || control::acc_get_num_bets() > 0xFF) __builtin_trap();
  return 0;
}
