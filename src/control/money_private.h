// What the money modules (device handlers, note acceptor, collect) share with the monitor, the
// fault module and their tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/types.h"
#include "control/control_private.h"
#include "platform/device_handlers.h"

namespace control {

// ---- Device handler tables ------------------------------------------------------------------------

constexpr int kBatterySlots = 5, kMechSlots = 10, kPowerSlots = 5, kHopperSlots = 10, kDisplaySlots = 1,
              kTouchSlots = 2, kCoinSlots = 13;
constexpr int kMechMeterRows = 8;
constexpr u32 kMechCentsPerPulse = 100;
constexpr int kDivertFaultCount = 5;

enum class HandlerTableId { Battery, Mech, Power, Hopper, Display, Touch, CoinA, CoinB };
const platform::HandlerTable* mmc_handler_table(HandlerTableId id);

void mmc_install_battery_handlers();
void mmc_install_mech_meter_handlers();
void mmc_install_power_fail_handler();
void mmc_install_display_handlers();
void mmc_install_touch_handlers();
// At the monitor's start, in this order: note lamps, hopper, power fail, keys, mechanical meters,
// battery, doors; then the host volume and the coin routing.
void mmc_install_money_handlers();
// The coin acceptor's routing at coin in: the valid-coin handler (credit, cash in, coin message).
i32 mmc_coin_valid(i32);
// Writes the machine's memory to the disk now: for money booked in (inside the critical region that
// booked it, so nobody sees the credit before it is on the disk) and for money about to leave. A
// booking that cannot be written is the disk fault (a static-meter message to the monitor); false
// then.
bool mmc_booking_to_disk();
// Books money in or out with `book`, which changes only `meters`, inside the critical region the
// caller holds, and writes it to the disk. False, with the meters as they were, when the disk fault
// is active or the disk does not take the booking: money that is refused rather than acknowledged.
bool mmc_book_money(const std::vector<i32>& meters, const std::function<void()>& book);

// ---- Note acceptor ----------------------------------------------------------------------------------

constexpr int kNoteSlots = 80;
constexpr int kNoteRecords = 15;
constexpr i32 kNoteStatusMeter = 134;
constexpr u8 kNoteInEscrow = 0x10, kNoteOnItsWay = 0x20, kNoteStacked = 0x40, kNoteStepMask = 0xF0;
constexpr u32 kCheckFailedValue = 0xFFFFFFFEu;  // what our acceptors report for a failed computation

struct note_denomination {
  u8 index;
  u8 pad[3];
  u32 enable_mask;
  u32 code;
  char currency[12];
  u32 value;
  i32 count_meter;
  i32 lamp;
};
static_assert(sizeof(note_denomination) == 36);

// Table 1 for acceptors reporting denomination-table codes, table 2 for fixed codes 129-135.
const platform::HandlerTable* bac_handler_table(int which);
// The table by the options' note driver: the reported one for an acceptor that reports its notes
// (asked for when empty), else the built-in one.
void bac_init_note_table();
void bac_select_built_in_table();
void bac_clear_note_table();
int bac_note_table_empty();
void bac_update_note_lamps();
const note_denomination* bac_note_table();
// Values of a reported denomination's value code; 0 for a code that names none.
u32 bac_value_of_code(u8 value_code);
// The fault number's status bit clear (lockup reset): 1 when the fault may go, 0 otherwise.
int bac_fault_gone(int fault);
u32 bac_note_value(u32 code);
void bac_install_handlers();

// ---- Collect ----------------------------------------------------------------------------------------

// The credit to collect: the game's amount for `argument` (the collect key's number, -1 a cancel or
// the reading after a hopper collect, -2 a cancel in play, -3 after a comms-port failure) where it
// gives one, never more than the credit; else the credit.
u32 col_collect_amount(i32 argument);
// Collect messages under col_mess_access: codes 0-5.
u32 col_mess_access(int code, i32 a, i32 b);
// The collect key: pays the credit by the collect type and limits (hopper, ticket, hand pay); with
// `offer` the key goes on to the game afterwards (the monitor's idle state).
void col_collect_key(const msg_record& key, bool offer);
// The printer reported a print finished: when it is the cashout ticket's own print, the ticket's
// amount (meter 481) leaves the credit; any other print books nothing.
void col_ticket_printed();
// A cashout ticket has been sent and its print has not finished yet.
bool col_ticket_pending();
// The cashout ticket of the pending cancel never printed (found at a restart): the attendant pays it.
bool col_ticket_not_printed();
// At power-up, a cashout ticket that was at the printer when the machine stopped: booked as printed
// when the printer's last ticket is that one, otherwise left to the attendant as not printed.
void col_power_up_ticket();
// Books a hopper coin that left as the machine stopped, before its booking reached the disk.
void col_power_up_hopper();
// Books one hopper coin of `token` cents paid from the credit; the collect's credit left.
u32 mmc_book_hopper_coin(u32 token);
void col_ticket_done();
void col_collect();
void col_attendant_payout(u32 amount);
int col_ticket_collect(int flag);
void col_cashout_ticket();
u32 col_cashless_out();
int tkt_print(u32 flags, u32 argument);
int col_printer_status();
void col_remove_ticket_text();
// Formats an amount (cents) with the text name `name`.
std::string col_format_amount(const char* name, u32 cents);
// Start of a run: flags cleared, the semaphore made.
void col_init();
// The monitor's "GAM Invalid Note" text on the message line (shown once), and its removal.
void mmc_show_invalid_note_text();
void mmc_remove_invalid_note_text();
// A key press while the machine waits (a collect, a stopping or replayed game): the help key opens
// or turns the game rules (help allowed, the machine not reserved), any other press closes them.
void mmc_help_on_press(const msg_record& m);
// Whether `key` is the game's help key.
bool mmc_is_help_key(i32 key);

}  // namespace control
