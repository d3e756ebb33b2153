// The hopper test: ten coins out through the hopper, then back in through the coin acceptor, so
// that the machine's coin accounting is unchanged. What the test has paid and taken back lives in
// static-RAM meters: an unfinished test survives a power cycle and runs first on the next entry to
// the operator menu.
#include <atomic>
#include <string>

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

using control::msg_record;

// The test meters form two pairs, kPaid with kReinserted and kExtraPaid with kExtraReinserted, and
// the machine's books balance once the two meters of each pair are equal. kDivertorValue stands
// apart: zero_meters() leaves it alone.
constexpr i32 kPaid = 117, kReinserted = 118, kExtraPaid = 507, kExtraReinserted = 508, kDivertorValue = 92;
constexpr u32 kTestCoins = 10;
constexpr int kHopperStart = 0, kHopperStop = 1, kHopperStatus = 4, kHopperLimit = 6, kHopperHandlers = 8;
constexpr int kCoinAccept = 1000, kCoinReject = 1001, kCoinPrepare = 1004, kCoinClearFault = 1007, kCoinHandlers = 1009;
constexpr i32 kHopperMtype = 1, kCoinMtype = 2, kDoorMtype = 4, kHopperStatusMtype = 12;
constexpr i32 kCoinOut = 0, kHopperFull = 1, kDivertorFault = 10;
constexpr int kMainDoorBits = 0x1000 | 0x10;
constexpr int kAuditKey = 1;
constexpr int kDivertorEventsForFault = 5;
constexpr int kRoundMs = 10;

// In the two last_ fields -1 means that no event has come yet, shown as "None". The three line
// fields are read through the pointers in kPrompt, and hide_keys() sets them to 0 to take the key
// prompts away.
struct HopperTest {
  std::atomic<i32> last_hopper{-1};
  std::atomic<i32> last_divertor{-1};
  std::atomic<int> divertor_events{0};
  i32 payout_line = 1, exit_line = 1, audit_line = 1;
};
HopperTest g_hop;

u32 read(i32 m) { return meter(m); }
// The read and the write of the meter share one critical region, so an update from elsewhere
// cannot fall between them and be lost.
void add(i32 m, u32 n) {
  control::CriticalRegion region;
  control::acc_write_meter(m, control::acc_meter(m) + n);
}
// All four meters are cleared inside one region. A half-cleared set, such as paid 0 with
// reinserted 10, would make complete() false.
void zero_meters() {
  control::CriticalRegion region;
  for (i32 m : {kPaid, kReinserted, kExtraPaid, kExtraReinserted}) control::acc_write_meter(m, 0);
}

// Also true when all four meters are zero, so a freshly cleared test counts as complete.
bool complete() { return read(kReinserted) == read(kPaid) && read(kExtraReinserted) == read(kExtraPaid); }
// As the operator menu reads the door: this host's door device reports a closed door with the
// switch's second bit set, so only both bits together mean open.
// A door device that cannot be read (-1) shows no door open.
bool main_door_open() {
  // The -1 check has to come before the mask, since -1 has all its bits set and would pass as an
  // open door. A reading of 0x0010 alone counts as closed; 0x1010 counts as open.
  const int doors = gos::gos_control(gos::DEV_DSD, 6, 0, 0);
  return doors != -1 && (doors & kMainDoorBits) == kMainDoorBits;
}
bool any_fault(std::initializer_list<int> faults) {
  for (int f : faults) {
    if (control::flt_is_active(f)) return true;
  }
  return false;
}
bool hopper_fault() { return any_fault({13, 14, 15, 16}); }

// The handlers below report to the screen loops through this message. They update the meters
// first, so a loop that acts on the message already reads the new count.
void monitor_message(i32 mtype, i32 var1) { control::msg_send(control::msg_get_mmc_port(), mtype, var1, 0); }
int hopper(int code) { return gos::gos_control(gos::DEV_HOPPER, code, 0, 0); }
int coin(int code) { return gos::gos_control(gos::DEV_COIN, code, 0, 0); }

// ---- The hopper's and the acceptor's handlers while the test runs --------------------------------

i32 hopper_disconnected(i32) { return monitor_message(kHopperMtype, 4), 0; }
i32 hopper_jammed(i32) { return monitor_message(kHopperMtype, 3), 0; }
// A return of 1 goes with more coins wanted. The ninth coin leaves the meter at 9 and returns 1;
// the tenth makes it 10, so the hopper is stopped right here, without waiting for the screen loop,
// and 0 is returned.
i32 hopper_coin_out(i32) {
  add(kPaid, 1);
  monitor_message(kHopperMtype, kCoinOut);
  if (read(kPaid) < kTestCoins) return 1;
  hopper(kHopperStop);
  return 0;
}
// A coin that drops after the stop goes to the extra pair, which keeps the ordinary count at the
// ten asked for. No message is posted; the screen shows the new meter at its next redraw.
i32 hopper_coin_after_stop(i32) {
  add(kExtraPaid, 1);
  hopper(kHopperStop);
  return 1;
}
i32 hopper_empty(i32) { return monitor_message(kHopperMtype, 2), 0; }
// A handler's place in the table matters, so the null entries must stay to keep the later handlers
// in their slots.
constexpr platform::DeviceHandler kHopperSlots[8] = {hopper_disconnected, hopper_jammed, hopper_coin_out, hopper_coin_after_stop,
                                                     nullptr,             hopper_empty,  nullptr,         nullptr};
constexpr platform::HandlerTable kHopperTable = {kHopperSlots, 8};

// Ordinary coins are paid back first, then the extra ones. With 10 paid and 1 extra, coins one to
// ten raise kReinserted and the eleventh raises kExtraReinserted, after which complete() holds and
// the acceptor is told to reject.
i32 coin_in(i32) {
  if (main_door_open()) return 0;  // coins taken with the door open are not counted
  // With nothing owed the coin is left uncounted and the acceptor is closed, so the reinserted
  // meters cannot run past the paid ones.
  if (read(kPaid) == 0 || complete()) {
    coin(kCoinReject);
    return 0;
  }
  if (read(kReinserted) < read(kPaid)) add(kReinserted, 1);
  else if (read(kExtraReinserted) < read(kExtraPaid)) add(kExtraReinserted, 1);
  if (complete()) coin(kCoinReject);
  monitor_message(kCoinMtype, kCoinOut);
  return 0;
}
// Starts the divertor count again, so a fault needs five divertor events with no reset among them.
i32 coin_reset_divertor(i32) { return g_hop.divertor_events = 0, 0; }
// Each event adds one token's value in cents to the divertor meter. Events one to four are silent;
// the fifth posts the fault and starts the count again at zero.
i32 coin_divertor(i32) {
  add(kDivertorValue, control::acc_get_cents_per_token());
  if (++g_hop.divertor_events >= kDivertorEventsForFault) {
    g_hop.divertor_events = 0;
    monitor_message(kCoinMtype, kDivertorFault);
  }
  return 0;
}
constexpr platform::DeviceHandler kCoinSlots[9] = {coin_in, nullptr, coin_reset_divertor, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr,             coin_divertor};
constexpr platform::HandlerTable kCoinTable = {kCoinSlots, 9};

// ---- Screens ---------------------------------------------------------------------------------------------

std::string plural(const char* open_door, const char* closed, u32 n) {
  // The "s" goes at the very end, so both formats must end in the noun: 1 gives "Reinsert 1 coin",
  // 3 gives "Reinsert 3 coins".
  std::string text = format(main_door_open() ? open_door : closed, int(n));
  if (n != 1) text += "s";
  return text;
}

// The id is the number given in each DataRow of draw_first() and draw_second(), so a new value
// needs a case here and a row there.
std::string hopper_test_value(i32 id) {
  switch (id) {
    case 0: return format("%10u", read(kPaid));
    case 1: return format("%10u", read(kReinserted));
    case 2:
      switch (g_hop.last_hopper.load()) {
        case -1: return "None";
        case 0: return "Coin out";
        case 1: return "Hopper full";
        case 2: return "Hopper empty";
        case 3: return "Hopper jammed";
        case 4: return "Hopper disconnected";
        default: return "Unknown";
      }
    case 3:
      if (read(kReinserted) < read(kPaid)) {
        return plural("Close door and reinsert %d coin", "Reinsert %d coin", read(kPaid) - read(kReinserted));
      }
      return " ";
    case 4: return any_fault({17, 18, 19, 20}) ? "Coin Entry Fault - Turn reset key to reactivate" : "";
    case 5: return hopper_fault() ? "Hopper Fault - Turn reset key to reactivate" : "";
    case 6:
      switch (g_hop.last_divertor.load()) {
        case -1: return "None";
        case kDivertorFault: return "Divertor fault";
        default: return "Unknown";
      }
    case 7: return control::flt_is_active(36) ? "Divertor Fault - Turn reset key to reactivate" : "";
    case 8: return format("%10u", read(kExtraPaid));
    case 9: return format("%10u", read(kExtraReinserted));
    case 10:
      // Asks for the extra coins only once the ordinary ones are back. Case 3 needs reinserted
      // below paid and this one needs them equal, so the two requests do not appear together.
      if (read(kReinserted) == read(kPaid) && read(kExtraReinserted) < read(kExtraPaid)) {
        return plural("Close door and reinsert extra %d coin", "Reinsert extra %d coin", read(kExtraPaid) - read(kExtraReinserted));
      }
      return "";
    default: return "";
  }
}

const PromptLine kPrompt[] = {{kPlainLine, "TEST MODE - HOPPER TEST", at(1, 31), nullptr, 20},
                              {kPlainLine, "                                         ", at(24, 20)},
                              {kNext, "- Press to activate payout ", at(25, 20), &g_hop.payout_line},
                              {kExit, "- Press to return to previous menu", at(26, 20), &g_hop.exit_line},
                              {kAuditOff, "- Turn off to exit", at(27, 20), &g_hop.audit_line}};

void draw_first() {
  const DataRow rows[] = {{"Hopper Test Payout:", at(5, 20), hopper_test_value, 0, at(5, 55), 20},
                          {"Coins Reinserted:", at(6, 20), hopper_test_value, 1, at(6, 55), 20},
                          {"Last Hopper Event:", at(7, 20), hopper_test_value, 2, at(7, 55), 20},
                          {"Last Divertor Event:", at(8, 20), hopper_test_value, 6, at(8, 55), 20},
                          {"Extra Payout During Test:", at(9, 20), hopper_test_value, 8, at(9, 55), 20},
                          {"Coins Reinserted for Extra Payout:", at(10, 20), hopper_test_value, 9, at(10, 55), 20},
                          {"", at(16, 0), hopper_test_value, 5, at(16, 20), 60}};
  display_data_screen(rows);
}
// These rows hold the requests for coins and the fault lines. payout() draws only the first set,
// so no coins are asked for while the hopper is still paying.
void draw_second() {
  const DataRow rows[] = {{"", at(12, 0), hopper_test_value, 3, at(12, 20), 60},
                          {"", at(13, 0), hopper_test_value, 4, at(13, 20), 60},
                          {"", at(14, 0), hopper_test_value, 7, at(14, 20), 60},
                          {"", at(15, 0), hopper_test_value, 10, at(15, 20), 60}};
  display_data_screen(rows);
}
void draw_all() {
  display_prompt_screen(kPrompt);
  draw_first();
  draw_second();
}

void hide_keys() { g_hop.payout_line = g_hop.exit_line = g_hop.audit_line = 0; }

// Only a set bit changes the last event; with the bit clear, whatever was shown before stays.
void read_hopper_status() {
  if (hopper(kHopperStatus) & 0x20) g_hop.last_hopper = kHopperFull;
}

bool audit_key_off(const msg_record& m) { return m.mtype == control::OPERATOR_KEY_MTYPE && m.var1 == kAuditKey && m.var2 == 0; }

bool available() {
  const control::machine_options* o = control::acc_working_options();
  if (hopper(kHopperLimit) == 0 || !o) return false;
  if (o->collect_type == 1 || o->collect_type == 3) return false;
  const gos::gos_device* rows = gos::gos_driver_table(gos::DEV_HOPPER);
  // The driver number indexes the table below, so it is checked against the row count first.
  if (!rows || o->hopper_driver >= gos::kDriverRows) return false;
  const int kind = rows[o->hopper_driver].kind;
  return kind != gos::kKindNone && kind != gos::kKindEmpty;
}

// The coins the test owes back, put in through the coin acceptor with the main door closed.
void reinsert() {
  // Nothing to give back, as when the hopper stops with a fault before its first coin.
  if (read(kPaid) == 0) return;
  display_prompt_screen(kPrompt);
  // The key prompts are blanked because no key ends the loop below; only the meters do.
  for (int row : {25, 26, 27}) display_clear_line(row);
  draw_first();
  draw_second();
  // The door may already be open on entry, before any door message arrives, so the acceptor's
  // first state is taken from a direct reading.
  coin(main_door_open() ? kCoinReject : kCoinAccept);
  coin(kCoinPrepare);
  // Runs until both pairs are paid back. With 10 paid and 1 extra, 10 and 0 reinserted keeps
  // looping, and 10 and 1 ends it.
  while (!(read(kReinserted) >= read(kPaid) && (read(kExtraReinserted) >= read(kExtraPaid) || read(kReinserted) > read(kPaid)))) {
    draw_first();
    draw_second();
    const msg_record m = receive();
    switch (m.mtype) {
      case -1: break;
      case kHopperMtype:
        g_hop.last_hopper = m.var1;
        // No payout is wanted during reinsertion, so any hopper message stops the hopper again.
        hopper(kHopperStop);
        control::opm_message_default_handler(m);
        break;
      case kCoinMtype:
        if (m.var1 == kCoinOut) {
          if (complete()) coin(kCoinReject);
          break;
        }
        if (m.var1 == kDivertorFault) g_hop.last_divertor = kDivertorFault;
        control::opm_message_default_handler(m);
        break;
      case kDoorMtype:
        // Door state 1 closes the acceptor. State 2 opens it again only if var2 no longer has both
        // main door bits set.
        if (m.var1 == 1) coin(kCoinReject);
        else if (m.var1 == 2 && (m.var2 & kMainDoorBits) != kMainDoorBits) coin(kCoinAccept);
        control::opm_message_default_handler(m);
        break;
      case kHopperStatusMtype: read_hopper_status(); break;
      default: control::opm_message_default_handler(m); break;
    }
    gos::nryield();
  }
  display_clear_line(12);
}

void payout() {
  // Checked before the meters are cleared, so a faulty hopper leaves them as they were.
  if (hopper_fault()) return;
  zero_meters();
  hide_keys();
  // The meters are zeroed and the test's table installed before the hopper starts; otherwise the
  // first coin could be wiped out or go uncounted here. The table has static storage, so its
  // address stays valid.
  gos::gos_control(gos::DEV_HOPPER, kHopperHandlers, reinterpret_cast<intptr_t>(&kHopperTable), 0);
  hopper(kHopperStart);
  for (bool paying = true; paying;) {
    display_prompt_screen(kPrompt);
    draw_first();
    const msg_record m = receive();
    switch (m.mtype) {
      case -1: break;
      case kHopperMtype:
        g_hop.last_hopper = m.var1;
        if (m.var1 == kCoinOut) {
          // The loop follows the meter and not the number of messages: at 9 it goes on, at 10 it
          // ends.
          paying = read(kPaid) <= kTestCoins - 1;
        } else if (m.var1 >= 1 && m.var1 <= 4) {
          hopper(kHopperStop);
          control::opm_message_default_handler(m);
          paying = false;
        }
        break;
      // Operator key messages are dropped while coins are being paid, so turning the key does not
      // end the payout.
      case control::OPERATOR_KEY_MTYPE: break;
      case kHopperStatusMtype: read_hopper_status(); break;
      default: control::opm_message_default_handler(m); break;
    }
  }
  hopper(kHopperStop);
  // Runs while the test's hopper table is still installed, so a late coin is counted as extra and
  // asked for too. After a fault partway, the coins already out are still collected.
  reinsert();
  // The machine's own hopper handling back in place, whatever table the driver had before.
  control::mmc_install_hopper_handlers();
  hopper(kHopperStop);
}

const PromptLine kNotAvailable[] = {{kPlainLine, "TEST MODE - HOPPER TEST", at(1, 31), nullptr, 20},
                                    {kPlainLine, "Hopper test is not available", at(10, 25)},
                                    {kPlainLine, "as payout limit = %s0.00 or", at(11, 25)},
                                    {kPlainLine, "hopper AND coin entry are not selected", at(12, 25)},
                                    {kExit, "- Press to return to previous menu", at(26, 20)},
                                    {kAuditOff, "- Turn off to exit", at(27, 20)}};

// The acceptor's handling as machine control runs it.
void put_coins_back() {
  control::mmc_install_coin_handlers();
  coin(kCoinClearFault);
}

}  // namespace

// Either pair being short is enough. The meters outlast a power cycle, so this also finds a test
// cut off by one.
bool omm_hopper_test_pending() {
  return read(kReinserted) < read(kPaid) || read(kExtraReinserted) < read(kExtraPaid);
}

i32 omm_hopper_test_main() {
  if (!available()) {
    // Clearing the meters also makes omm_hopper_test_pending() false, so a test that cannot run is
    // not reported as unfinished.
    zero_meters();
    clear_screen();
    return prompt_screen(kNotAvailable);
  }
  if (read(kReinserted) >= read(kPaid) && read(kExtraReinserted) >= read(kExtraPaid)) zero_meters();
  g_hop.last_hopper = -1;
  g_hop.last_divertor = -1;
  const bool owed = !complete();
  g_hop.payout_line = g_hop.exit_line = owed ? 0 : 1;
  omm_test_lockup(&g_hop.audit_line);
  // Must follow omm_test_lockup(), which is handed the same flag; while coins are owed the line
  // stays hidden whatever that call stored.
  if (owed) g_hop.audit_line = 0;
  clear_screen();
  display_prompt_screen(kPrompt);
  draw_first();
  // Installed before any reinsertion, since coin_in() is what raises the reinserted meters.
  gos::gos_control(gos::DEV_COIN, kCoinHandlers, reinterpret_cast<intptr_t>(&kCoinTable), 0);
  if (owed) {
    hide_keys();
    reinsert();
  }
  for (;;) {
    // Worked out afresh each round, because a late coin can raise kExtraPaid or a hopper fault can
    // appear while the menu waits.
    if (read(kExtraReinserted) == read(kExtraPaid)) {
      g_hop.payout_line = hopper_fault() ? 0 : 1;
      g_hop.exit_line = 1;
      omm_test_lockup(&g_hop.audit_line);
    } else {
      hide_keys();
    }
    draw_all();
    const msg_record m = receive();
    if (m.mtype == control::PLAYER_KEY_MTYPE && m.var2 == 1) {
      const i32 token = i32(control::game_call_or(u32(kNothing), control::GameFn::kToo, u32(m.var1)));
      if (token == kExit) {
        // Clearing the meters closes the test, so the next entry starts afresh. The acceptor then
        // gets its usual handlers back; the audit key's way out does the same.
        zero_meters();
        put_coins_back();
        return kExit;
      }
      if (token == kNext) {
        payout();  // the acceptor's table stays the test's until it ends
      } else {
        control::opm_message_default_handler(m);
      }
    } else if (m.mtype == control::OPERATOR_KEY_MTYPE) {
      if (audit_key_off(m)) {
        zero_meters();
        control::opm_message_default_handler(m);
        put_coins_back();
        return kAuditOff;
      }
      control::opm_message_default_handler(m);
    } else if (m.mtype == kCoinMtype && m.var1 == kCoinOut) {
      // This test's own coin message.
    } else if (m.mtype == kHopperStatusMtype) {
      read_hopper_status();
    } else if (m.mtype != -1) {
      control::opm_message_default_handler(m);
    }
    gos::gos_sleepms(kRoundMs);
  }
}

base::RunRecord hopper_test_run_record() { return base::run_record<g_hop>("screens: hopper test"); }

}  // namespace screens
