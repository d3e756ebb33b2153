// "1 Machine Identification": who and what the machine is, on two pages: its number, data-block
// versions, firmware and combination identity, money values and limits; then the driver of each
// peripheral.
#include <cstring>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "control/game_api.h"
#include "platform/gos.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

using control::GameFn;

// Builds the two identification pages as lists of prompts and data rows, and turns each row's id
// into text. A row carries its id and one of two text functions: one answers from stored options,
// the game and constants, the other asks the peripherals' drivers. The main loop switches between
// the pages and redraws on a change; a newer game is also called for each page drawn. The same
// rows can be fetched without drawing through mchid_rows().
constexpr i32 kNoteSerialMeter = 140;
constexpr const char* kModule = "Control/Omm/mchid";

bool newer() { return control::new_game_interface() != 0; }
bool options_invalid() { return control::acc_get_option_error() != 0; }

// The stored record as it stands (no checks: it is shown only while the options are valid).
control::machine_options stored_options() {
  // A read that brings nothing leaves a record of zeros, as the block starts out zeroed.
  control::options_block block{};
  gos::gos_read(gos::DEV_EEPROM, reinterpret_cast<intptr_t>(&block), sizeof block);
  return block.record;
}

std::string money(u32 cents) { return dollar_string(cents, 0); }

u32 comb_info() {
  const control::machine_options r = stored_options();
  return control::game_call(GameFn::get_comb_info, r.lines, r.bets);
}

i32 driver_id(int device) { return gos::gos_device_row(device).kind; }

}  // namespace

// Reads one word of the game's memory. The index counts words, so address 0x1000 with index 1
// reads 0x1004; a zero address and an address that faults both give 0 rather than an error.
u32 game_word(u32 address, u32 index) {
  if (!address) return 0;
  try {
    return *static_cast<const u32*>(guest::checked_host_ptr(address + 4 * index, 4));
  } catch (const guest::GuestFault&) {
    return 0;
  }
}

std::string mchid_value_text(i32 id) {
  // These ids, among them the machine number and base credit value, are hidden while the options
  // are in error; the remaining ids are still answered.
  const bool unknown = options_invalid() && (id == 0 || id == 15 || id == 24 || id == 26 || id == 27 || id == 28);
  if (unknown) return "???";
  const control::machine_options r = stored_options();
  switch (id) {
    case 0: return format("%u", control::acc_get_machine_id());
    case 1: return "0102";
    case 2: return "0100";
    case 3:
    case 4: return format("%4x", 0x5AA5u);
    case 5:
    case 6: return "0102";
    case 7: return "01";
    case 8: return game_text(control::game_call(GameFn::get_game_and_media_eprom_id), 40);
    case 12: return format("%d", 2);
    case 13: return format("ZV5/%u.%u", 0u, 0u);
    case 14: return "N/A";
    case 15: return money(control::acc_get_base_credit_value());
    case 16: return format("%u", control::game_call(GameFn::get_progressive_levels));
    case 20:
      // The clamp comes before the conversion to unsigned: a limit of -1 would otherwise turn into
      // 4294967295 cents.
      return r.ccce ? "ON " + money(u32(std::max(control::mmc_get_credit_limit(), 0))) : "OFF " + money(0);
    case 21:
      // The hopper limit applies to collect types other than 1 and 3, and the ticket limit below
      // to types other than 0 and 3, so type 2 without a split shows both.
      if (r.split_on || r.collect_type == 1 || r.collect_type == 3) return "N/A";
      return money(u32(std::max(gos::gos_control(gos::DEV_HOPPER, 6, 0, 0), 0)));
    case 22: return r.split_on ? money(u32(std::max(r.split_amount, 0))) : "N/A";
    case 23: return r.collect_type == 0 || r.collect_type == 3 ? "N/A" : money(u32(std::max(r.ticket_limit, 0)));
    case 24: return game_text(control::game_call(GameFn::get_percentage99), 20);
    case 25: return format("%d", i32(control::game_call(GameFn::get_max_win_value99)));
    case 26: return game_text(game_word(comb_info(), 0), 20);
    // Word 0 of the combination record is the address of the number text, and word 1 that of the
    // issue text.
    case 28: return game_text(game_word(comb_info(), 1), 20);
    case 27: {
      if (control::game().has(GameFn::get_comb_str)) return game_text(control::game_call(GameFn::get_comb_str), 40);
      // The values the stored bet and line options stand for in the game's tables.
      const i32 bet = i32(control::game_call_or(0, GameFn::get_valid_bets, r.bets));
      const i32 lines = i32(control::game_call_or(0, GameFn::get_valid_lines, r.lines));
      // A single line is left out of the text: bet 5 with 20 lines gives " 5 Credit Multiplier/20
      // Line Multiline", with 1 line " 5 Credit Multiplier".
      if (lines > 1) return format(" %d Credit Multiplier/%d Line Multiline", bet, lines);
      return format(" %d Credit Multiplier", bet);
    }
    default: return "";
  }
}

std::string mchid_device_text(i32 id) {
  // Serves the coin entry, printer and display, which share these ids and differ in the name of id
  // 1.
  auto common = [](i32 kind, const char* one) -> std::string {
    switch (kind) {
      case 0: return "None";
      case 1: return one;
      case 7: return "Autodetect";
      default: return "Unknown";
    }
  };
  switch (id) {
    case 0: {  // note acceptor
      const i32 kind = driver_id(gos::DEV_NOTE);
      char model[64] = {}, revision[64] = {};
      switch (kind) {
        case 0: return "None";
        case 1: {
          // The serial is nine characters: two meters of four bytes each, highest byte first, then
          // the low byte of a third. A meter of 0x41424344 adds "ABCD".
          std::string serial;
          for (i32 m = kNoteSerialMeter; m < kNoteSerialMeter + 2; ++m) {
            const u32 v = meter(m);
            for (int shift = 24; shift >= 0; shift -= 8) serial += char((v >> shift) & 0xFF);
          }
          serial += char(meter(kNoteSerialMeter + 2) & 0xFF);
          return "V2.2 - " + serial;
        }
        case 2: return "VFM4";
        case 3:
          gos::gos_control(gos::DEV_NOTE, 26, reinterpret_cast<intptr_t>(model), 0);
          model[sizeof model - 1] = '\0';
          return std::string("ID003 - ") + model;
        case 4: return "Cash Code";
        case 5:
          gos::gos_control(gos::DEV_NOTE, 26, reinterpret_cast<intptr_t>(model), 0);
          gos::gos_control(gos::DEV_NOTE, 27, reinterpret_cast<intptr_t>(revision), 0);
          model[sizeof model - 1] = revision[sizeof revision - 1] = '\0';
          return format("Mars - Device Model # 0x%s Code Revision 0x%s", model, revision);
        case 7: return "Autodetect";
        default: return "Unknown";
      }
    }
    case 1: {  // touch screen: {responding, name (4 words), firmware (4 words)}
      u32 words[9] = {};
      // Any result but 1 counts as no touch screen; a screen that is present but silent is told
      // apart by words[0] below.
      if (gos::gos_control(gos::DEV_TOUCH, 4, reinterpret_cast<intptr_t>(words), 0) != 1) return "None";
      // One byte longer than the 16 copied, and zeroed, so a name that fills all 16 still ends in
      // a terminator.
      char name[17] = {}, firmware[17] = {};
      std::memcpy(name, &words[1], 16);
      std::memcpy(firmware, &words[5], 16);
      return words[0] ? format("%s Firmware %s     ", name, firmware) : format("%s - not responding", name);
    }
    case 2: {  // coin entry
      const i32 kind = driver_id(gos::DEV_COIN);
      return kind == 2 ? "CC-62" : common(kind, "Norvect");
    }
    case 3: {  // printer
      const i32 kind = driver_id(gos::DEV_PRINTER);
      if (kind == 2 || kind == 3) {
        char version[64] = {};
        gos::gos_control(gos::DEV_PRINTER, 20, reinterpret_cast<intptr_t>(version), 0);
        version[sizeof version - 1] = '\0';
        return format(kind == 2 ? "Ithaca Ver %s" : "Seiko Ver %s", version);
      }
      if (kind == 4) return "JCM";
      return common(kind, "Westrex");
    }
    case 4: return common(driver_id(gos::DEV_DISPLAY), "Norvect");
    case 5: {
      const i32 kind = driver_id(gos::DEV_HOPPER);
      // Unlike in common(), id 7 gives "Unknown" here.
      return kind == 0 ? "None" : kind == 1 ? "Norvect" : "Unknown";
    }
    default:
      gos::gos_module_panic(kModule, 1, "Bad device");
      return "";
  }
}

namespace {

const PromptLine kReturn = {kExit, "- Press to return to previous menu", at(26, 20)};
const PromptLine kLeave = {kAuditOff, "- Turn off to exit", at(27, 20)};

struct Page {
  std::vector<PromptLine> prompt;
  std::vector<DataRow> rows;
};

Page page_one() {
  // A row is given this function and an id, not finished text, so building a page reads no device.
  const ValueFn value = [](i32 id) { return mchid_value_text(id); };
  Page p;
  std::vector<PromptLine>& prompt = p.prompt;
  std::vector<DataRow>& rows = p.rows;
  prompt = {{kPlainLine, "MACHINE IDENTIFICATION", at(1, 30)},
            {kPlainLine, "Data Block Version Numbers", at(4, 0)},
            {kPlainLine, "Firmware Identification", at(12, 0)}};
  rows = {{"Machine Number (GMID):", at(3, 0), value, 0, at(3, 30), 10}};
  const char* const blocks[] = {"SDB:", "FDB:", "MDB1:", "MDB2:", "PDB1:", "PDB2:"};
  for (int k = 0; k < 6; ++k) rows.push_back({blocks[k], at(5 + k, 5), value, 1 + k, at(5 + k, 30), 10});
  rows.push_back({"Manufacturer Identification:", at(11, 0), value, 7, at(11, 30), 30});
  rows.push_back({"System EPROM Id:", at(13, 5), value, 8, at(13, 30), 10});
  // The older interface's layout adds ids 24 to 28, the combination identity among them; the newer
  // one leaves them out and puts its key prompts lower, on rows 27 to 29.
  if (!newer()) {
    prompt.push_back({kPlainLine, "Combination Identification", at(16, 0)});
    prompt.push_back({kNext, "- Press to display driver id screen", at(25, 20)});
    prompt.push_back(kReturn);
    prompt.push_back(kLeave);
    const char* const firmware[] = {"No. of System EPROMs:", "Board/FPGA Id:", "No. of Memory Boards:"};
    for (int k = 0; k < 3; ++k) rows.push_back({firmware[k], at(13 + k, 40), value, 12 + k, at(13 + k, 65), 12});
    rows.push_back({"Number:", at(17, 5), value, 26, at(17, 18), 20});
    rows.push_back({"Issue:", at(18, 5), value, 28, at(18, 18), 20});
    rows.push_back({"Description:", at(19, 5), value, 27, at(19, 18), 40});
    const char* const right[] = {"Base Credit Value:",   "Progressive Levels:",   "CCCE Functionality:", "Hopper Collect Limit:",
                                 "Hopper/Ticket Threshold:", "Ticket Collect Limit:", "Theoretical PRTP:",   "MPWV:"};
    // Paired by position with the labels above, so the two lists must be changed together.
    const i32 ids[] = {15, 16, 20, 21, 22, 23, 24, 25};
    for (int k = 0; k < 8; ++k) rows.push_back({right[k], at(3 + k, 40), value, ids[k], at(3 + k, 65), 14});
  } else {
    prompt.push_back({kNext, "- Press to display driver id screen", at(27, 20)});
    prompt.push_back({kExit, "- Press to return to previous menu", at(28, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(29, 20)});
    const char* const left[] = {"No. of System EPROMs:", "Board/FPGA Id:",         "No. of Memory Boards:", "CCCE Functionality:",
                                "Hopper Collect Limit:",  "Hopper/Ticket Threshold:", "Ticket Collect Limit:"};
    const i32 ids[] = {12, 13, 14, 20, 21, 22, 23};
    for (int k = 0; k < 7; ++k) rows.push_back({left[k], at(16 + k, 0), value, ids[k], at(16 + k, 30), 14});
    rows.push_back({"Base Credit Value:", at(3, 40), value, 15, at(3, 62), 14});
    rows.push_back({"Progressive Levels:", at(4, 40), value, 16, at(4, 62), 14});
  }
  return p;
}

Page page_two() {
  Page p;
  p.prompt = {{kPlainLine, "Device Driver ID", at(1, 33)},
              {kPrevious, "- Press to display machine id screen", at(25, 20)},
              kReturn,
              kLeave};
  const ValueFn value = [](i32 id) { return mchid_device_text(id); };
  const char* const labels[] = {"BANK NOTE ACCEPTOR", "TOUCH SCREEN", "COIN ENTRY", "PRINTER", "ALPHANUMERIC DISPLAY", "HOPPER"};
  // The position of a label is also its id in mchid_device_text(), so reordering the labels would
  // show one device's driver under another's name.
  for (int k = 0; k < 6; ++k) p.rows.push_back({labels[k], at(3 + k, 5), value, k, at(3 + k, 28), 50});
  return p;
}

void draw_page(int page) {
  clear_screen();
  const Page p = page == 1 ? page_one() : page_two();
  display_prompt_screen(p.prompt);
  display_data_screen(p.rows);
  if (newer()) control::game_call(GameFn::game_specific_options_display_main, u32(page), options_invalid() ? 1 : 0);
}

}  // namespace

std::vector<DataRow> mchid_rows() {
  std::vector<DataRow> rows = page_one().rows;
  // Page-two ids repeat those of page one, starting again at 0; a row is told apart by the
  // function it carries. The loop keeps the temporary page alive, so its rows can be moved out.
  for (DataRow& row : page_two().rows) rows.push_back(std::move(row));
  return rows;
}

i32 mchid_main() {
  int page = 1;
  draw_page(page);
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    // Next on page two and previous on page one are ignored, so the pages do not wrap round. 3 -
    // page turns 1 into 2 and 2 into 1.
    if ((t == kNext && page == 1) || (t == kPrevious && page == 2)) {
      page = 3 - page;
      draw_page(page);
    }
  }
}

}  // namespace screens
