// The host's drivers for the cabinet's memories and small boards: static RAM (28), options EEPROM
// (23), real-time clock (29), comms ports (31), power-fail monitor (14), hopper (27) and the coin
// acceptor's simulation (40, first make). They answer through rows of the device table.
#pragma once

#include "base/types.h"
#include "platform/device_handlers.h"
#include "platform/gos.h"

namespace platform {

constexpr int kRtcFields = 9;
constexpr int kRtcKeptFields = 6;
// The years a date record holds, counted from 1900: 1994 to 2094.
constexpr int kRtcFirstYear = 94, kRtcLastYear = 194;
constexpr int kCommsReadDelayMs = 40;
constexpr int kCommsReadResult = 100000;
constexpr int kCoinPollMs = 200;

// {first word index; address of 32-bit words; word count}, as machine control passes it.
struct SramBlock {
  i32 first;
  u32 words;  // guest address of the words
  i32 count;
};

// Static-RAM control: -1 while the last write of a machine-memory image to its file failed (see
// image_store.h), else 1. The memory itself is intact then; only the disk lags behind.
constexpr int kSramImagesOnDisk = 13;

int pcw_sram_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
int pcw_sram_read(gos::gos_device* row, intptr_t index, intptr_t word_address, intptr_t);
int pcw_sram_write(gos::gos_device* row, intptr_t index, intptr_t value, intptr_t);
int pcw_sram_control(gos::gos_device* row, intptr_t code, intptr_t block, intptr_t);

int pcw_eeprom_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
int pcw_eeprom_read(gos::gos_device* row, intptr_t destination, intptr_t length, intptr_t);
int pcw_eeprom_write(gos::gos_device* row, intptr_t source, intptr_t length, intptr_t);

int pcw_rtc_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
int pcw_rtc_read(gos::gos_device* row, intptr_t record, intptr_t, intptr_t);
int pcw_rtc_write(gos::gos_device* row, intptr_t record, intptr_t, intptr_t);
// Clock controls: 0 the machine's time (seconds since 1970, as an unsigned 32-bit word), 1 sets it
// (the full value; a time outside the date record's years is refused with -1); the machine's time
// is the computer's plus a correction kept in the EEPROM image past the options block.
int pcw_rtc_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t);
i64 pcw_machine_time();
int pcw_rtc_validate(const i32* record);

int pcw_comms_read(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
int pcw_comms_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t);
int pcw_pfail_control(gos::gos_device* row, intptr_t code, intptr_t, intptr_t);
// The orderly stop of the host is the machine's power going off: runs the power-fail handler that
// machine control installed (device 14 control 0) on a task of its own, with control 5 answering
// that the power is really gone, and waits up to `timeout_ms` for it. False when no handler is
// installed or it did not finish.
bool pcw_power_down(int timeout_ms);
constexpr int kPowerFailSlot = 0;
constexpr int kPowerFailStack = 16384;
constexpr int kPowerDownTimeoutMs = 2000;
int pcw_hopper_control(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t);

// The simulated hopper: the coins it holds (from the machine folder at start, see env.h), the coins
// it has paid this run, and whether its motor runs (between a start and a stop or its empty report).
struct HopperState {
  u32 coins = 0;
  u32 paid = 0;
  bool motor = false;
};
HopperState pcw_hopper_state();
void pcw_hopper_fill(u32 coins);  // the coins held; the paid count starts again
void pcw_hopper_empty();          // the deck's switch: every coin taken out
// Tests pace the hopper faster than a real one: the time between coins and the time without a
// coin after which it reports itself empty.
void pcw_hopper_set_pace(int coin_ms, int empty_ms);

int pcw_cid_init(gos::gos_device* row, intptr_t, intptr_t, intptr_t);
// 1 starts the simulation task, 2 stops it, kCoinHandlers (1009) takes the acceptor's handler table
// (a HandlerTable*): a coin from the deck's coin button is reported through its valid-coin slot (0),
// to machine control or to the operator's coin test, whichever installed it last. Without a table
// a coin is ignored.
constexpr intptr_t kCoinHandlers = 1009;
constexpr int kCoinValidSlot = 0;
int pcw_cid_control(gos::gos_device* row, intptr_t code, intptr_t argument, intptr_t);

// The handler table in place on the power-fail monitor, the hopper or the coin acceptor; null when
// none is, and for any other device.
const HandlerTable* pcw_handler_table(int device);

// Puts the rows of these drivers into the static device table and the driver tables.
void pcw_register_drivers();

}  // namespace platform
