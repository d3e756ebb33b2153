// Writes a machine folder for zv5host: the INI file, the device list and the EEPROM and static-RAM
// images of a machine that an operator has set up and switched off. The images are the machine's
// own: the tool starts the game on a blank EEPROM, so that the machine gives itself its default
// options, then, as an operator would in "5.1 Machine Options" with the security cage open, chooses
// the simulated hopper and a token worth one game of the sample game and saves, which clears the
// memory (no credit). The coin acceptor and hopper are simulated and the touch screen is emulated
// with the mouse.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.h"
#include "control/control.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "machine/machine.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "screens/opt_values.h"

namespace {

// The deck's switches as the machine reads them: the key switches are active low (the audit key is
// bit 0x02 of its byte), the logic door is bit 0x01 of the doors' byte, and the closed doors at rest
// read 0xC0.
constexpr int kSwitchGroup = 6, kKeySwitchByte = 2, kDoorByte = 0;
constexpr u8 kAuditKey = 0x02, kLogicDoor = 0x01, kDoorsAtRest = 0xC0;
constexpr int kAuditFault = 28;
constexpr int kPatienceMs = 60000;
// The sample game's bet, which one coin pays for.
constexpr i32 kTokenCents = 100;

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s DIR [--rom ROMFILE]\n"
               "  writes DIR/game.ini, DIR/zv5.cfg, DIR/hopper.cfg, and DIR/EEprom.bin and DIR/Sramzv.bin as\n"
               "  the game of ROMFILE (default: the sample game) leaves them once set up\n",
               program);
  return 2;
}

template <typename Done>
bool wait_for(Done done) {
  for (int waited = 0; waited < kPatienceMs; waited += 20) {
    if (done()) return true;
    gos::gos_sleepms(20);
  }
  return done();
}

// The operator's choices, saved the way "SAVE MACHINE OPTIONS" saves them: the audit key on, the
// security cage open, the working values changed and saved, the cage closed and the key off.
std::string set_up_as_operator() {
  frontend::iom_set_input(kSwitchGroup, kKeySwitchByte, u8(0xFF & ~kAuditKey));
  if (!wait_for([] { return control::flt_is_active(kAuditFault); })) return "the audit key did not open audit mode";
  frontend::iom_set_input(kSwitchGroup, kDoorByte, kDoorsAtRest | kLogicDoor);
  if (!wait_for([] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & kLogicDoor) != 0; }))
    return "the logic door did not open";

  namespace opt = screens::opt;
  if (opt::load_working() != 1) return "the default options were not stored";
  control::machine_options& rec = opt::working().rec;
  rec.hopper_driver = 1;
  const int tokens = opt::table_count(opt::kTokenTable);
  int token = 0;
  while (token < tokens && opt::table_value(opt::kTokenTable, token) != kTokenCents) ++token;
  // A game without such a token keeps its default one.
  if (token < tokens) rec.token_index = token;
  if (!opt::save_machine_options()) return "the options were not saved";

  frontend::iom_set_input(kSwitchGroup, kDoorByte, kDoorsAtRest);
  frontend::iom_set_input(kSwitchGroup, kKeySwitchByte, 0xFF);
  if (!wait_for([] { return !control::flt_is_active(kAuditFault); })) return "audit mode did not end";
  if (!control::mmc_wait_idle(kPatienceMs)) return "the machine did not come to rest";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") return usage(argv[0]);
  const std::filesystem::path dir = argv[1];
  std::string rom = SAMPLE_GAME_ROM;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--rom" && i + 1 < argc) rom = argv[++i];
    else return usage(argv[0]);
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
  if (!write_file(dir / "game.ini", ini) || !write_file(dir / "zv5.cfg", device_list) ||
      !write_file(dir / platform::kDefaultHopperFile, hopper)) {
    std::fprintf(stderr, "%s: cannot write the machine folder %s\n", argv[0], dir.c_str());
    return 1;
  }
  // Blank memory: the machine sets itself up from nothing.
  std::filesystem::remove(dir / platform::kDefaultEepromFile, ec);
  std::filesystem::remove(dir / platform::kDefaultSramFile, ec);

  // What the machine says while it sets itself up is shown only when it fails; it needs no sound.
  std::string said;
  base::set_log_sink([&said](std::string_view text) { said += text; });
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  platform::env_set_directory(dir.string());
  frontend::iom_reset();
  frontend::iom_set_input(kSwitchGroup, kKeySwitchByte, 0xFF);
  frontend::iom_set_input(kSwitchGroup, kDoorByte, kDoorsAtRest);
  emu::reserve_emulated_memory();
  std::string error;
  if (!emu::load_game_path(rom, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], rom.c_str(), error.c_str());
    emu::free_emulated_memory();
    return 1;
  }
  // The software video driver: no window and no OpenGL needed.
  if (machine::start({"game.ini", "SOFTWARE", 10}, &error)) {
    if (!control::mmc_wait_idle(kPatienceMs)) error = "the machine did not come up playable";
    else error = set_up_as_operator();
  }
  machine::stop();
  base::set_log_sink({});
  if (!error.empty()) {
    std::fprintf(stderr, "%s%s: %s\n", said.c_str(), argv[0], error.c_str());
    return 1;
  }
  std::printf("machine folder %s: set up for %s\n", dir.c_str(), rom.c_str());
  return 0;
}
