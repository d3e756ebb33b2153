// The printer, note acceptor and coin entry tests: each drives its device while machine control
// keeps working underneath, and leaves the device as the machine runs it.
#include <algorithm>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/game_api.h"
#include "control/money_private.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"
#include "platform/pcw_drv.h"
#include "screens/screens_private.h"
#include "screens/tst_screens.h"

namespace screens {
namespace {

using control::GameFn;
using control::msg_record;

constexpr int kAuditKey = 1;
constexpr u32 kMessageColour = 0xFFFFFF33;

// Only the audit key's message with var2 at 0 counts; the same key with var2 at 1, or another
// operator key, leaves the test running.
bool audit_key_off(const msg_record& m) {
  return m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey && m.var2 == 0;
}
// The key number in var1 means nothing to the tests until the game's kToo turns it into a token;
// kNothing is the fallback handed to the call.
i32 token_of(const msg_record& m) { return i32(control::game_call_or(u32(kNothing), GameFn::kToo, u32(m.var1))); }
// Matches a player key going down (var2 of 1) only, so the release of the same key falls through
// to whatever the caller does with other messages.
bool pressed(const msg_record& m, i32 token) {
  return m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1 && token_of(m) == token;
}

void draw_status_row(i32 width) {
  const DataRow rows[] = {{"", at(24, 10), omm_status_text, 2, at(29, 10), width}};
  display_data_screen(rows);
}

// The result may be null, and the tests treat that like a driver set to 0: they show their
// disabled screen.
const control::machine_options* options() { return control::acc_working_options(); }

// ---- Printer ---------------------------------------------------------------------------------------

constexpr int kPrinterMode = 4, kPrinterReset = 8, kPrinterStatus = 16;
constexpr int kModeNormal = 1, kModeTest = 2;
constexpr int kPrinterFault = 45;
constexpr u32 kTestTicket = 128;

// Bits 4 and 8 of the status word are stored inverted, and printer_test_value words the rows from
// the stored flags: a status of 0 sets both flags and shows "OK" twice, while 12 clears both and
// shows "LOW" and "OUT". The connection does not come from the status word but from whether the
// printer fault is active.
struct Printer {
  i32 status = -1;
  bool paper_low = false, paper_out = false, connected = false;
  void read() {
    status = gos::gos_control(gos::DEV_PRINTER, kPrinterStatus, 0, 0);
    paper_low = !(status & 4);
    paper_out = !(status & 8);
    connected = !control::flt_is_active(kPrinterFault);
  }
};
Printer g_printer;

// The blank strings are there to wipe: when the printer connects or drops out, spaces replace the
// paper states or the 40-column hints that an earlier pass drew in the same place.
std::string printer_test_value(i32 id) {
  const Printer& p = g_printer;
  switch (id) {
    case 0: return p.connected ? "CONNECTED" : "NOT CONNECTED";
    case 1: return !p.connected ? "       " : p.paper_out ? "OK" : "OUT";
    case 2: return !p.connected ? "       " : p.paper_low ? "OK" : "LOW";
    case 3: return p.connected ? std::string(40, ' ') : "Connect Printer and set it online";
    case 4: return p.connected ? std::string(40, ' ') : "(Use Collect Options in Operator Setup)";
    default: return "";
  }
}

const PromptLine kPrinterPrompt[] = {{kPlainLine, "TEST MODE - PRINTER TEST", at(3, 28), nullptr, 40},
                                     {kNext, "- Press to print a test ticket", at(25, 20)},
                                     {kExit, "- Press to return to previous menu", at(26, 20)},
                                     {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kNoPrinter[] = {{kPlainLine, "TEST MODE - PRINTER TEST", at(3, 28), nullptr, 40},
                                 {kPlainLine, "This test may not be performed unless printer device is selected", at(8, 15)},
                                 {kPlainLine, "in Device Driver Options", at(9, 15)},
                                 {kExit, "- Press to return to previous menu", at(26, 20)},
                                 {kAuditOff, "- Turn off to exit", at(27, 20)}};

void draw_printer() {
  const DataRow rows[] = {{"Printer Status   :", at(5, 25), printer_test_value, 0, at(5, 45), 20},
                          {"Paper Out status :", at(6, 25), printer_test_value, 1, at(6, 45), 20},
                          {"Paper Low status :", at(7, 25), printer_test_value, 2, at(7, 45), 20},
                          {"", at(12, 0), printer_test_value, 3, at(12, 23), 40},
                          {"", at(13, 0), printer_test_value, 4, at(13, 20), 40}};
  display_prompt_screen(kPrinterPrompt);
  display_data_screen(rows);
  draw_status_row(79);
}

// ---- Note acceptor -------------------------------------------------------------------------------------

constexpr int kNoteValues = 0, kNoteEnable = 4, kNoteDisable = 5, kNoteSetFlags = 9, kNoteFlags = 7;
constexpr int kNoteRestore31 = 14, kNoteSaved31 = 31, kNoteSet28 = 28, kNoteStart29 = 29;
constexpr int kNoteLamp = 8, kAnimationGroup = 2;
constexpr i32 kNoteIn = 0, kBarcode = 10;
constexpr int kNoteIds = 8;

// Indexed by the row ids of kNoteLabels and remembered for the length of one test, so a full
// redraw by draw_notes keeps the notes already seen. The barcode row, id 7, shows the ticket's
// text directly and does not use its flag.
bool g_validated[kNoteIds];

// The blank text is as long as "Validated", and an id outside the array gets it too.
std::string note_test_value(i32 id) { return id >= 0 && id < kNoteIds && g_validated[id] ? "Validated" : "         "; }
std::string note_test_prompt_value(i32) { return "Insert a Note to test"; }

const PromptLine kNotePrompt[] = {{kPlainLine, "TEST MODE - BILL ACCEPTOR TEST", at(3, 28), nullptr, 40},
                                  {kExit, "- Press to return to previous menu", at(26, 20)},
                                  {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kNoteDisabled[] = {{kPlainLine, "TEST MODE - BILL ACCEPTOR TEST", at(3, 28), nullptr, 40},
                                    {kPlainLine, "Bill Acceptor is currently disabled.", at(10, 25)},
                                    {kExit, "- Press to return to previous menu", at(26, 20)},
                                    {kAuditOff, "- Turn off to exit", at(27, 20)}};
constexpr const char* kNoteLabels[kNoteIds] = {"%s1 Note:",  "%s2 Note:",  "%s5 Note:",   "%s10 Note:",
                                               "%s20 Note:", "%s50 Note:", "%s100 Note:", "Barcode:"};

void draw_notes() {
  std::vector<DataRow> rows;
  // The id fixes the screen row as 5 + id, which the test's loop relies on when it highlights a
  // result: id 4, the 20 note, is on row 9 and the barcode, id 7, on row 12.
  for (int id = 0; id < kNoteIds; ++id) rows.push_back({kNoteLabels[id], at(5 + id, 33), note_test_value, id, at(5 + id, 45), 20});
  rows.push_back({"", at(15, 0), note_test_prompt_value, 0, at(15, 28), 40});
  display_data_screen(rows);
}

// ---- Coin acceptor ---------------------------------------------------------------------------------------

constexpr int kCoinAccept = 1000, kCoinReject = 1001, kCoinDisable = 1002, kCoinDivertOn = 1004,
              kCoinDivertOff = 1005, kCoinClearFault = 1007, kCoinStatus = 1008, kCoinHandlers = 1009;
constexpr int kMainDoorFault = 2;
// The type coin_message sends and the coin test's loop looks for; the two must stay the same for
// coin events to reach the message line.
constexpr i32 kCoinMtype = 2;

// The coin handlers do nothing but post a code to the machine control port. The test's own loop
// picks it up there, so drawing and fault clearing stay in that loop.
void coin_message(i32 var1) { control::msg_send(control::msg_get_mmc_port(), kCoinMtype, var1, 0); }
i32 coin_valid(i32) { return coin_message(0), 0; }
i32 coin_to_cashbox(i32) { return coin_message(3), 0; }
i32 coin_optic_fault(i32) { return coin_message(4), 0; }
i32 coin_fault(i32) { return coin_message(2), 0; }
i32 coin_yoyo(i32) { return coin_message(1), 0; }
i32 coin_cashbox_b(i32) { return coin_message(8), 0; }
i32 coin_divertor(i32) { return coin_message(10), 0; }
// The slot's position is the driver's event number and differs from the code posted: slot 1 posts
// 3, slot 5 posts 1. Slots 2 and 7 have no handler. The driver is given this table's address, so
// it must outlive the test.
constexpr platform::DeviceHandler kCoinSlots[9] = {coin_valid,     coin_to_cashbox, nullptr,        coin_optic_fault, coin_fault,
                                                   coin_yoyo,      coin_cashbox_b,  nullptr,        coin_divertor};
constexpr platform::HandlerTable kCoinTable = {kCoinSlots, 9};

// kCoinPrompt holds the addresses of door_line and reject_line, so changing them shows or hides
// those lines at the next prompt draw. Resetting the object by assignment keeps the addresses
// valid.
struct CoinTest {
  i32 status = 0;
  bool accepting = false, divertor = false;
  i32 door_line = 1, reject_line = 0;
};
CoinTest g_coin;

// Each id tests its own bits of the last status stored in g_coin, so the status must be stored
// before drawing. A status of 0x0C, for instance, shows both coin entry optics "Unblocked", the
// validator "Inactive" and the divertor at "Cashbox". Id 6 is a fixed text.
std::string coin_test_value(i32 id) {
  const u32 s = u32(g_coin.status);
  switch (id) {
    case 0: return s & 0x80000000u ? "Internal " : "Chip Tray";
    case 1: return s & 0x10 ? "Active   " : "Inactive ";
    case 2: return s & 0x08 ? "Unblocked" : "Blocked  ";
    case 3: return s & 0x04 ? "Unblocked" : "Blocked  ";
    case 4: return s & 0x20000000u ? "On " : "Off";
    case 5: return s & 0x40000000u ? "Hopper " : "Cashbox";
    case 6: return "Not Used ";
    case 7: return s & 0x01 ? "Unblocked" : "Blocked  ";
    default: return "Unknown   ";
  }
}

// Takes the codes posted by the coin handlers, not the slot numbers of kCoinSlots. A code without
// a text, such as 9, gives "Unknown Message".
const char* coin_text(i32 var1) {
  switch (var1) {
    case 0: return "Valid Coin In";
    case 1: return "Yoyo Coin In";
    case 2: return "Fault Coin In";
    case 3: return "Valid Coin To Cash Box";
    case 4: return "Coin Acceptor Optic Fault";
    case 5: return "Coin In Optic A Fault";
    case 6: return "Coin In Optic B Fault";
    case 7: return "Cash Box Optic A Fault";
    case 8: return "Cash Box Optic B Fault";
    case 10: return "Divertor fault";
    default: return "Unknown Message";
  }
}

// The lines on rows 23 and 24 take turns: the first asks for the door to be opened, the second
// offers the reject key once it is open.
const PromptLine kCoinPrompt[] = {{kPlainLine, "TEST MODE - COIN ENTRY TEST SCREEN", at(2, 23), nullptr, 40},
                                  {kPlainLine, "COIN ENTRY", at(3, 5)},
                                  {kPlainLine, "CASHBOX", at(10, 5)},
                                  {kPlainLine, "MESSAGE", at(16, 5)},
                                  {kPlainLine, "Open main door to test reject state", at(23, 20), &g_coin.door_line},
                                  {kNext, "- Press to change reject state", at(24, 20), &g_coin.reject_line},
                                  {kPrevious, "- Press to change divertor state", at(25, 20)},
                                  {kExit, "- Press to return to previous menu", at(26, 20)},
                                  {kAuditOff, "- Turn off to exit", at(27, 20)}};
const PromptLine kCoinDisabled[] = {{kPlainLine, "TEST MODE - COIN ENTRY TEST SCREEN", at(2, 23), nullptr, 40},
                                    {kPlainLine, "Coin Acceptor is currently disabled.", at(10, 23)},
                                    {kExit, "- Press to return to previous menu", at(26, 20)},
                                    {kAuditOff, "- Turn off to exit", at(27, 20)}};

void draw_coins() {
  const DataRow rows[] = {{"Reject state:", at(4, 10), coin_test_value, 0, at(4, 30), 20},
                          {"Validator O/P:", at(5, 10), coin_test_value, 1, at(5, 30), 20},
                          {"Optic A:", at(6, 10), coin_test_value, 2, at(6, 30), 20},
                          {"Optic B:", at(7, 10), coin_test_value, 3, at(7, 30), 20},
                          {"Divertor state:", at(11, 10), coin_test_value, 5, at(11, 30), 20},
                          {"Optic A:", at(12, 10), coin_test_value, 6, at(12, 30), 20},
                          {"Optic B:", at(13, 10), coin_test_value, 7, at(13, 30), 20}};
  display_data_screen(rows);
}

int coin(int code) { return gos::gos_control(gos::DEV_COIN, code, 0, 0); }

// The door lines follow the main door; with it closed the acceptor goes back to rejecting.
void follow_door() {
  // Asks the fault state afresh, so it must run after machine control has handled the message that
  // may have changed it.
  const bool open = control::flt_is_active(kMainDoorFault);
  g_coin.reject_line = open ? 1 : 0;
  g_coin.door_line = open ? 0 : 1;
  // Wipes the row of the line just hidden, 23 with the door open and 24 with it closed; the prompt
  // draw that follows in the loop brings up the other.
  display_clear_line(open ? 23 : 24);
  // The accepting flag keeps the reject command from being sent again for each later message while
  // the door stays closed.
  if (!open && g_coin.accepting) {
    coin(kCoinReject);
    g_coin.accepting = false;
  }
}

}  // namespace

// A status of -1 leads to the notice screen before any mode is changed, so nothing needs undoing
// there. Otherwise the printer is put in test mode, and both ways out of the loop must set it back
// to normal mode before returning.
i32 omm_printer_test_main() {
  clear_screen();
  g_printer.read();
  if (g_printer.status == -1) return prompt_screen(kNoPrinter);
  gos::gos_control(gos::DEV_PRINTER, kPrinterMode, kModeTest, 0);
  for (;;) {
    draw_printer();
    const msg_record m = receive();
    // Read again after each receive, even a failed one, so the next pass draws the printer's
    // present state.
    g_printer.read();
    if (m.mtype == control::PLAYER_KEY_MTYPE) {
      if (pressed(m, kExit)) {
        gos::gos_control(gos::DEV_PRINTER, kPrinterMode, kModeNormal, 0);
        return kExit;
      }
      // Player keys other than exit and next, and key releases, still go to machine control, which
      // keeps working during the test.
      if (pressed(m, kNext)) control::tkt_print(kTestTicket, 0);
      else control::opm_message_default_handler(m);
      continue;
    }
    if (m.mtype == -1) continue;
    // Machine control gets the message before the test checks it for the audit key, so the key's
    // turn is handled there even though the screen is about to close.
    control::opm_message_default_handler(m);
    if (audit_key_off(m)) {
      // Leaving by the audit key also resets the printer, ahead of the return to normal mode;
      // leaving by the exit key only changes the mode.
      gos::gos_control(gos::DEV_PRINTER, kPrinterReset, 0, 0);
      gos::gos_control(gos::DEV_PRINTER, kPrinterMode, kModeNormal, 0);
      return kAuditOff;
    }
  }
}

// Runs in three stages: the acceptor's settings are saved and changed, the loop marks each
// recognised note as it arrives, and restore puts the settings back on either way out. A new
// return from the loop must call restore as well.
i32 omm_bill_acceptor_test_main() {
  std::fill(std::begin(g_validated), std::end(g_validated), false);
  const control::machine_options* o = options();
  clear_screen();
  if (!o || o->note_driver == 0) return prompt_screen(kNoteDisabled);
  auto note = [](int code, intptr_t a = 0) { return gos::gos_control(gos::DEV_NOTE, code, a, 0); };
  // Settings 31 and 7 are read before the acceptor is enabled and its flags are cleared, since
  // restore needs the values from before the test.
  const int saved31 = note(kNoteSaved31);
  const int saved7 = note(kNoteFlags);
  note(kNoteEnable);
  control::bac_update_note_lamps();
  gos::gos_control(gos::DEV_LAMPS, 0, kAnimationGroup, kNoteLamp);
  note(kNoteSetFlags, 0);
  note(kNoteStart29);
  // This call changes the setting and its result is kept; restore hands that result back through
  // the same code.
  const int saved28 = note(kNoteSet28);
  // Undoes the set-up on both exits: the saved values go back, the lamp call made with code 0 is
  // answered with code 1, and the acceptor is disabled last.
  auto restore = [&] {
    note(kNoteRestore31, saved31);
    note(kNoteSetFlags, saved7);
    note(kNoteSet28, saved28);
    gos::gos_control(gos::DEV_LAMPS, 1, kAnimationGroup, kNoteLamp);
    note(kNoteDisable);
  };
  display_prompt_screen(kNotePrompt);
  draw_notes();
  draw_status_row(50);
  for (;;) {
    const msg_record m = receive();
    if (m.mtype == control::OPERATOR_KEY_MTYPE) {
      control::opm_message_default_handler(m);
      if (audit_key_off(m)) {
        restore();
        return kAuditOff;
      }
    } else if (pressed(m, kExit)) {
      restore();
      return kExit;
    } else if (m.mtype == control::BAC_MTYPE) {
      if (m.var1 == kBarcode) {
        // The notes are drawn first because their barcode row is blank text; drawn afterwards, it
        // would cover the ticket's text. At most 20 characters are read from the game address in
        // var2.
        draw_notes();
        grid_text(12, 45, game_text(u32(m.var2), 20), kBlack, kPaleYellow);
      } else if (m.var1 == kNoteIn && m.var2 != 0) {
        i32 value = m.var2;
        // When the acceptor answers 1, the amount is in hundredths: 2000 becomes 20, which picks
        // id 4. Without the division no case would match it.
        if (note(kNoteValues) == 1) value /= 100;
        int id = -1;
        switch (value) {
          case 2: id = 1; break;
          case 5: id = 2; break;
          case 10: id = 3; break;
          case 20: id = 4; break;
          case 50: id = 5; break;
          case 100: id = 6; break;
          default: break;
        }
        // An amount without a case marks nothing on the screen, but its message still goes on to
        // machine control below.
        if (id >= 0) {
          // The flag is set before the redraw so the row keeps its text in later draws. The redraw
          // puts earlier results back in the plain style, and the highlight then marks only the
          // newest note.
          g_validated[id] = true;
          draw_notes();
          grid_text(5 + id, 45, "Validated", kBlack, kPaleYellow);
        }
      }
      // Notes and tickets put in during the test are still passed to machine control, after the
      // screen has shown them.
      control::opm_message_default_handler(m);
      display_prompt_screen(kNotePrompt);
    } else if (m.mtype != -1) {
      control::opm_message_default_handler(m);
      display_prompt_screen(kNotePrompt);
    }
    draw_status_row(50);
  }
}

// Polls instead of waiting for a message, because the optics and other states come from the status
// word and can change without one. Both ways out of the loop break to the shared clean-up at the
// end; a machine without a coin driver returns earlier, before the device is touched.
i32 omm_coin_entry_test_main() {
  const control::machine_options* o = options();
  clear_screen();
  if (!o || o->coin_driver == 0) return prompt_screen(kCoinDisabled);
  // Starts the test as rejecting with the divertor flag off; the door lines are then set from the
  // main door's present state.
  g_coin = {};
  const bool open = control::flt_is_active(kMainDoorFault);
  g_coin.reject_line = open ? 1 : 0;
  g_coin.door_line = open ? 0 : 1;
  g_coin.status = coin(kCoinStatus);
  // From here coin events come to the test's handlers, until mmc_install_coin_handlers replaces
  // them on leaving.
  gos::gos_control(gos::DEV_COIN, kCoinHandlers, reinterpret_cast<intptr_t>(&kCoinTable), 0);
  display_prompt_screen(kCoinPrompt);
  draw_coins();
  i32 t = kNothing;
  bool changed = false;
  for (;;) {
    // Receiving only when a message is waiting lets the loop get on to the status check below.
    if (control::msg_count(control::msg_get_mmc_port()) > 0) {
      const msg_record m = receive();
      if (m.mtype == kCoinMtype) {
        grid_text(16, 30, pad(coin_text(m.var1), 25), kMessageColour, kBlack);
        // Codes 1, 2 and 4 to 8 are followed by a fault clear; a valid coin (0), a coin to the
        // cash box (3) and the divertor's code (10) are only shown.
        if (m.var1 == 1 || m.var1 == 2 || (m.var1 >= 4 && m.var1 <= 8)) coin(kCoinClearFault);
      } else if (m.mtype == control::OPERATOR_KEY_MTYPE) {
        if (audit_key_off(m)) {
          control::opm_message_default_handler(m);
          t = kAuditOff;
          break;
        }
        control::opm_message_default_handler(m);
      } else if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
        const i32 token = token_of(m);
        if (token == kExit) {
          t = kExit;
          break;
        }
        if (token == kNext) {
          // The key toggles between accepting and rejecting only while the door is open. With the
          // door closed it can only take the acceptor back to rejecting and bring up the line
          // asking for the door.
          if (control::flt_is_active(kMainDoorFault)) {
            g_coin.reject_line = 1;
            display_clear_line(23);
            g_coin.accepting = !g_coin.accepting;
            coin(g_coin.accepting ? kCoinAccept : kCoinReject);
          } else {
            g_coin.door_line = 1;
            display_clear_line(24);
            if (g_coin.accepting) coin(kCoinReject);
            g_coin.accepting = false;
          }
        } else if (token == kPrevious) {
          // Follows the test's own flag and not the divertor bit in the status, so the first press
          // after entry sends the "on" command.
          g_coin.divertor = !g_coin.divertor;
          coin(g_coin.divertor ? kCoinDivertOn : kCoinDivertOff);
        } else {
          control::opm_message_default_handler(m);
        }
      } else if (m.mtype != -1) {
        // Machine control goes first so that a door message has updated the fault before
        // follow_door asks for it.
        control::opm_message_default_handler(m);
        follow_door();
      }
      display_prompt_screen(kCoinPrompt);
    }
    const i32 status = coin(kCoinStatus);
    // The rows are redrawn on a changed status word, not on each pass of about 10 ms.
    if (status != g_coin.status || changed) {
      g_coin.status = status;
      draw_coins();
      changed = false;
    }
    gos::gos_sleepms(10);
  }
  // Rejecting and disabling come before the handlers are swapped, so the acceptor is no longer
  // taking coins for the test when its table goes.
  coin(kCoinReject);
  coin(kCoinDisable);
  // The machine's own coin handling back in place, whatever table the driver had before.
  control::mmc_install_coin_handlers();
  coin(kCoinClearFault);
  return t;
}

// The first function renews what these tests keep between calls and the second checks that it is
// as new. A further global of the tests belongs in both, or one run's state would carry into the
// next unnoticed.
base::RunRecord device_tests_run_record() {
  return {"screens: device tests",
          [] {
            std::fill(std::begin(g_validated), std::end(g_validated), false);
            base::renew(g_coin);
            base::renew(g_printer);
          },
          [] {
            return std::none_of(std::begin(g_validated), std::end(g_validated), [](bool v) { return v; }) && base::is_new(g_coin) &&
                   base::is_new(g_printer);
          }};
}

}  // namespace screens
