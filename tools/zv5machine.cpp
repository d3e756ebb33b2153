// Writes a machine folder for zv5host: the INI file, the device list and the EEPROM and static-RAM
// images of a machine that an operator has set up (coin acceptor and hopper simulated, touch screen
// emulated with the mouse, memory initialised, sound on, optional credit) and switched off.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/control.h"
#include "platform/env.h"
#include "platform/meter_layout.h"

namespace {

bool write_file(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s DIR [--credit CENTS] [--seed N]\n"
               "  writes DIR/game.ini, DIR/zv5.cfg, DIR/hopper.cfg, DIR/EEprom.bin and DIR/Sramzv.bin\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") return usage(argv[0]);
  std::filesystem::path dir = argv[1];
  unsigned long credit = 0, seed = 20261217;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    char* end = nullptr;
    if ((arg == "--credit" || arg == "--seed") && i + 1 < argc) {
      unsigned long value = std::strtoul(argv[++i], &end, 0);
      if (!end || *end || value > 0xFFFFFFFFul) return usage(argv[0]);
      (arg == "--credit" ? credit : seed) = value;
    } else {
      return usage(argv[0]);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  // Coin acceptor and hopper: the simulated makes (row 1) are the default and the only choice. The
  // touch screen is the one the game windows emulate with the mouse (row 1).
  const std::string device_list =
      "; Device list of the host's machine: simulated coin acceptor and hopper, touch screen by mouse.\n"
      "COIN_ACCEPTOR[02,02\n"
      "HOPPER[02,02\n"
      "TOUCH_SCREEN[02,02\n";
  const std::string ini = "; zv5host settings\n[General]\nOvxTestLib=\n";
  // The simulated hopper starts full; the deck's "Empty hopper" button takes its coins out.
  constexpr unsigned kFullHopperCoins = 1000;
  const std::string hopper = "; Coins in the simulated hopper.\nCoins=" + std::to_string(kFullHopperCoins) + "\n";
  control::machine_options options = control::default_machine_options();
  options.coin_driver = 1;
  options.hopper_driver = 1;
  options.touch_driver = 1;
  // One coin pays for one game of the sample game (its bet is 100 cents).
  options.cents_per_token = 100;
  std::vector<u8> eeprom = control::prepared_eeprom(options);
  // The generator's pair must lie in 1 .. modulus - 1.
  u32 s = static_cast<u32>(seed);
  control::rng_record seeds{s, (s ^ 0x5DEECE6Du) % (control::kRngModulus - 1) + 1,
                            (s ^ 0x2545F491u) % (control::kRngModulus - 1) + 1};
  std::vector<u32> sram = control::prepared_static_ram(static_cast<u32>(credit), seeds);
  // The operator's attract setting as a memory reset leaves it: on, a minute of the game's attract
  // sequence, then five minutes' rest.
  sram[size_t(platform::meter_word(control::M_ATTRACT))] = 1;
  sram[size_t(platform::meter_word(482))] = 60;
  sram[size_t(platform::meter_word(483))] = 5 * 60;
  // The sound volume a memory reset leaves; 0 would mute the machine.
  sram[size_t(platform::meter_word(control::M_SOUND_VOLUME))] = 7;
  control::mark_switched_off(sram);

  bool ok = write_file(dir / "game.ini", ini.data(), ini.size()) &&
            write_file(dir / "zv5.cfg", device_list.data(), device_list.size()) &&
            write_file(dir / platform::kDefaultHopperFile, hopper.data(), hopper.size()) &&
            write_file(dir / platform::kDefaultEepromFile, eeprom.data(), eeprom.size()) &&
            write_file(dir / platform::kDefaultSramFile, sram.data(), sram.size() * sizeof(u32));
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the machine folder %s\n", argv[0], dir.c_str());
    return 1;
  }
  std::printf("machine folder %s: credit %lu cents\n", dir.c_str(), credit);
  return 0;
}
