// "DEVICE DRIVER OPTIONS": the driver row of each peripheral, within the masks the device list
// allows, and the host protocol. It edits the working options; the save installs what it chose.
#include <array>
#include <string>
#include <vector>

#include "control/control_private.h"
#include "platform/env.h"
#include "platform/gos.h"
#include "screens/opt_values.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

namespace opt = screens::opt;

// Lets the operator choose a driver for each peripheral and switch the host protocol on or off,
// writing straight into the shared working options. The main loop reads a key, moves the highlight
// or steps the chosen row, then redraws the values. Drawing is part of the logic: producing a
// row's text also moves a selection the device list refuses to one it allows. Leaving is refused
// while the coin, hopper, protocol and printer choices form an unapproved combination.
constexpr const char* kModule = "Control/Omm/opt";
constexpr int kRows = 7, kRowsOfTable = 8, kValueColumn = 32, kValueWidth = 20, kMessageRow = 28;

enum Row : int { kCoin, kHopper, kComms, kPrinter, kNote, kTouch, kDisplay };

// One line of the screen. The selection is a pointer to member, so the same code can edit a
// different field for each device; the protocol row has none, and its names are null pointers, so
// it must be handled before either is used.
struct RowDef {
  const char* label;
  int device;  // -1: the host protocol
  u8 control::machine_options::*selection;
  const char* default_unavailable;
  // Texts of the driver ids 0-7 ("" where the id has none: "Unknown").
  std::array<const char*, kRowsOfTable> names;
};

const RowDef kDefs[kRows] = {
    {"COIN ENTRY", gos::DEV_COIN, &control::machine_options::coin_driver, "Coin entry default driver not available",
     {"None", "Norvect", "CC-62", "QL", "", "", "", "Autodetect"}},
    {"HOPPER", gos::DEV_HOPPER, &control::machine_options::hopper_driver, "Hopper default driver not available",
     {"None", "Norvect", "Himecs", "", "", "", "", "Autodetect"}},
    {"COMMUNICATIONS", -1, nullptr, nullptr, {}},
    {"PRINTER", gos::DEV_PRINTER, &control::machine_options::printer_driver, "Printer default driver not available",
     {"None", "Westrex", "Ithaca", "Seiko", "", "", "", "Autodetect"}},
    {"BANK NOTE ACCEPTOR", gos::DEV_NOTE, &control::machine_options::note_driver, "Note acceptor default driver not available",
     {"None", "V2.2", "VFM4", "ID003", "Cash Code", "Mars", "", "Autodetect"}},
    {"TOUCH SCREEN", gos::DEV_TOUCH, &control::machine_options::touch_driver, "Touch screen default driver not available",
     {"None", "Microtouch", "ELO", "", "", "", "", "Autodetect"}},
    {"ALPHANUMERIC DISPLAY", gos::DEV_DISPLAY, &control::machine_options::display_driver,
     "Alphanumeric display default driver not available", {"None", "Norvect", "", "", "", "", "", "Autodetect"}},
};

// Which combinations of coin entry, hopper, host protocol and printer make a machine that may run:
// nothing at all, and a hopper alone, do not.
bool approved_configuration(const control::machine_options& r) {
  // Each device that is present adds its own bit, giving 0 to 15. A hopper with a printer gives 4
  // + 1 = 5 and passes; a hopper alone gives 4 and is refused.
  const int index = (r.coin_driver ? 8 : 0) + (r.hopper_driver ? 4 : 0) + (r.ccce ? 2 : 0) + (r.printer_driver ? 1 : 0);
  return index != 0 && index != 4;
}

struct Screen {
  std::array<i32, kRows> states{};
  int highlight = 0;
  bool credit_free = true;
  bool approved = true;
};
Screen s;

void panic(const char* text) { control::control_panic(kModule, 0, text); }

u8& selection(int row) { return opt::working().rec.*kDefs[row].selection; }
u32 alternate_mask(int row) { return u32(platform::env_get_device_flags(kDefs[row].device)) & 0xFF; }

// A selection the device list does not allow moves on to the next row it does.
void follow_mask(int row) {
  const u32 mask = alternate_mask(row);
  if (!mask) {
    panic("The alternate device driver mask can't be zero!");
    return;
  }
  u8& sel = selection(row);
  // Keeps the index in 0-7 so that the shift stays within the mask. As the mask is known to hold a
  // bit by now, the search below ends: with mask 0x89 a selection of 1 moves to 3.
  sel &= kRowsOfTable - 1;
  while (!(mask >> sel & 1)) sel = u8((sel + 1) % kRowsOfTable);
}

// The coin row is not in this list, so the search in move() finds a row to stop on.
bool skipped(int row) { return !s.credit_free && (row == kHopper || row == kComms || row == kPrinter); }

std::string value(int row) {
  const opt::Working& w = opt::working();
  // Until its flag is set, a note, touch or protocol row shows question marks instead of the value
  // held in the record.
  const bool chosen_note = w.set.bna, chosen_touch = w.set.touch, chosen_comms = w.set.ccce;
  if (row == kComms) {
    if (!s.approved) return "--- ";
    if (!chosen_comms) return "??? ";
    return w.rec.ccce ? "CCCE" : "None";
  }
  // Returns before the mask is applied, so an unapproved selection is left as it was.
  if (!s.approved && (row == kCoin || row == kHopper || row == kPrinter)) return "---";
  if ((row == kNote && !chosen_note) || (row == kTouch && !chosen_touch)) return "???";
  follow_mask(row);
  u8& sel = selection(row);
  // The selection is a row of the driver table, not a driver id; the id comes from that row's kind
  // and picks the text.
  const gos::gos_device* table = gos::gos_driver_table(kDefs[row].device);
  const int id = table ? table[sel].kind : gos::kKindEmpty;
  if (id < 0) {
    sel = 0;
    return "None";
  }
  const char* name = id < kRowsOfTable ? kDefs[row].names[size_t(id)] : "";
  return *name ? name : "Unknown";
}

void draw_values() {
  // Padding lets a short name wipe out a longer one left from the previous draw.
  for (int row = 0; row < kRows; ++row) grid_text(4 + row, kValueColumn, pad(value(row), kValueWidth), kWhite);
}

void draw() {
  clear_screen();
  std::vector<PromptLine> prompt = {
      {kPlainLine, "DEVICE DRIVER OPTIONS", at(1, 32)},
      {kPlainLine, "DEVICE TYPE                PROTOCOL", at(3, 5)},
      {kNext, "- Press to select next option", at(23, 20)},
      {kPrevious, "- Press to select previous option", at(24, 20)},
      {kSelect, "- Press to change driver", at(25, 20)},
      {kExit, "- Press to return to previous menu", at(26, 20)},
      {kAuditOff, "- Turn off to exit", at(27, 20)},
  };
  if (!s.credit_free)
    prompt.push_back({kPlainLine, "(IMPORTANT: Credit must be zero to change PRINTER, HOPPER or COMMUNICATION type)", at(2, 0), nullptr, 79});
  display_prompt_screen(prompt);
}

void draw_items() {
  std::vector<SelectItem> items;
  for (int row = 0; row < kRows; ++row) items.push_back({kDefs[row].label, at(4 + row, 5), &s.states[size_t(row)]});
  display_select_screen(items);
}

void move(int direction) {
  s.states[size_t(s.highlight)] = kNormal;
  // Adding kRows keeps the remainder from going negative: up from row 0 gives (0 - 1 + 7) % 7 = 6.
  do s.highlight = (s.highlight + direction + kRows) % kRows;
  while (skipped(s.highlight));
  s.states[size_t(s.highlight)] = kHighlighted;
}

void select() {
  opt::Working& w = opt::working();
  const int row = s.highlight;
  if (row != kNote && row != kTouch && row != kDisplay) {
    const bool was_approved = s.approved;
    s.approved = true;
    grid_text(kMessageRow, 20, std::string(51, ' '));
    // While dashes are showing, the first press on these rows just brings the values back and
    // changes nothing.
    if (!was_approved) return;
  }
  // The step may land on a row the mask refuses; the redraw after the key corrects it through
  // follow_mask().
  auto step = [&] { selection(row) = u8((selection(row) + 1) % kRowsOfTable); };
  switch (row) {
    case kNote:
      // The first press uncovers the stored choice; later ones step it.
      if (w.set.bna) step();
      w.set.bna = true;
      break;
    case kTouch:
      if (w.set.touch) step();
      w.set.touch = true;
      break;
    case kComms:
      w.set.ccce = true;
      w.rec.ccce = !w.rec.ccce;
      break;
    default: step(); break;
  }
}

// What tickets need is gone: the ticket options go with it.
void drop_ticket_options() {
  auto& r = opt::working().rec;
  if (opt::tickets_possible()) return;
  r.type5_packet = 0;
  r.collect_option = 0;
  r.note_setting_a = 0;
}

}  // namespace

i32 opt_device_drivers_main() {
  s = Screen{};
  opt::Working& w = opt::working();
  s.credit_free = meter(control::M_CREDIT) == 0 && last_game_complete();
  for (int row = 0; row < kRows; ++row) {
    if (kDefs[row].device < 0) continue;
    const u32 defaults = u32(platform::env_get_device_types(kDefs[row].device)) & 0xFF;
    if (w.options_invalid) {
      if (!defaults) {
        panic("The default device driver mask can't be zero!");
      } else {
        // Invalid options give no usable starting choice, so the lowest allowed default is taken:
        // a mask of 0x06 gives row 1.
        u8 lowest = 0;
        while (!(defaults >> lowest & 1)) ++lowest;
        selection(row) = lowest;
      }
    }
    if (!(defaults & alternate_mask(row))) panic(kDefs[row].default_unavailable);
  }
  s.states[0] = kHighlighted;
  draw();
  draw_items();
  draw_values();
  for (;;) {
    const i32 t = get_key();
    if (t == kNext || t == kPrevious) {
      move(t == kNext ? 1 : -1);
      draw_items();
    } else if (t == kSelect) {
      select();
    } else if (t == kExit || t == kAuditOff) {
      // The audit key is held to the same check as exit, so neither leaves with an unapproved
      // combination.
      s.approved = approved_configuration(w.rec);
      if (s.approved) {
        s.states.fill(kNormal);
        draw_items();
        drop_ticket_options();
        return t;
      }
      draw_values();
      grid_text(kMessageRow, 20, "\"---\" INDICATES UNAPPROVED MACHINE CONFIGURATION", kWhite);
      continue;
    } else {
      continue;
    }
    draw_values();
  }
}

base::RunRecord device_drivers_run_record() { return base::run_record<s>("screens: device driver screen"); }

}  // namespace screens
