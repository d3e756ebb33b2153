// Handler tables that machine control hands to a peripheral driver with a control call: the driver
// reports each event by calling one slot with one word. A slot the table does not have, or an
// empty one, answers 0, so a driver's event number is never an index past the table.
#pragma once

#include "base/types.h"

namespace platform {

using DeviceHandler = i32 (*)(i32 argument);

struct HandlerTable {
  const DeviceHandler* slots;
  int count;
};

inline i32 call_handler(const HandlerTable* table, int slot, i32 argument) {
  if (!table || !table->slots || slot < 0 || slot >= table->count) return 0;
  DeviceHandler h = table->slots[slot];
  return h ? h(argument) : 0;
}

// The host's hopper pays the coins it holds through the coin-out slot (2) at a real hopper's pace;
// when no coin comes out for this time-out while its motor runs it reports the hopper-empty event
// (slot 5), as a real hopper does.
constexpr int kHopperTimeoutMs = 1500;
constexpr int kHopperCoinMs = 125;  // about eight coins a second
constexpr int kHopperCoinOutSlot = 2;
constexpr int kHopperEmptySlot = 5;
// The hopper's start (control 0) with this argument runs the motor for a collect: its coins count as
// unsettled until every one's report has returned, so that after a crash the machine can ask how
// many coins left in the collect (control kHopperUnsettledControl, answered with the count) and,
// once it has booked any its memory lost, settle them (kHopperSettleControl).
constexpr int kHopperRunsForCollect = 1;
constexpr int kHopperUnsettledControl = 20;
constexpr int kHopperSettleControl = 21;

}  // namespace platform
