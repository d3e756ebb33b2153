// The printer's file as a restarted machine reads it to learn whether its last cashout ticket came
// out: any text answers yes or no without reading past it, and a cashout ticket with its record
// appended is found again, whatever came before it.
#include <string>
#include <string_view>

#include "platform/printer_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The text's first bytes choose the record asked about, so both answers are reached.
  u32 cents = 0, issued = 0;
  for (size_t i = 0; i < size && i < 8; ++i) (i < 4 ? cents : issued) = (i < 4 ? cents : issued) << 8 | data[i];
  platform::printer_last_cashout_is(text, cents, issued);

  const std::string ticket = "\n======== CASHOUT TICKET ========\nAmount: 5.00\nIssued: Mon 01 Jan 2024 00:00:00\nRecord: " +
                             std::to_string(cents) + " " + std::to_string(issued) + "\nPrinted: x\n\n";
  const std::string with_ticket = std::string(text) + ticket;
  if (!platform::printer_last_cashout_is(with_ticket, cents, issued)) __builtin_trap();
  if (platform::printer_last_cashout_is(with_ticket, cents + 1, issued)) __builtin_trap();
  return 0;
}
