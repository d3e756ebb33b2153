#include "platform/printer_sim.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <mutex>

#include "base/guest_memory.h"
#include "platform/env.h"
#include "platform/host_port.h"
#include "platform/image_store.h"
#include "platform/meter_layout.h"
#include "platform/pcw_drv.h"
#include "platform/sys_util.h"

namespace platform {
namespace {

constexpr int kBusy = 10, kPrint = 11, kLastCashout = 20;
// What machine control asks of a present printer: its connection (0 connected), its status flags
// (0: no jam, paper in) and its status (0: ready).
constexpr int kConnection = 15, kStatusFlags = 16, kStatus = 19;
constexpr i32 kPrintFinished = 4;
constexpr int kMakes = 3;  // Westrex, Ithaca, Seiko
constexpr u32 kCashout = 0x1, kTestTicket = 0x80;
// The ticket record machine control keeps for a cashout ticket: its amount and time.
constexpr u32 kTicketAmountMeter = 169, kTicketTimeMeter = 170;

struct Printer {
  std::mutex mutex;
  std::string path;  // empty: "printer.txt" in the machine folder
};
Printer& printer() {
  static Printer p;
  return p;
}

std::string path_of(const Printer& p) {
  return p.path.empty() ? (std::filesystem::path(env_directory()) / "printer.txt").string() : p.path;
}

u32 meter(u32 m) { return env_read_sram_word(meter_word(m)); }

constexpr const char* kCashoutTitle = "======== CASHOUT TICKET ========\n";
// The ticket record in numbers, for the machine to find its ticket again: the printed time is local
// time, which a restart under another time zone would print differently.
constexpr std::string_view kRecordLabel = "Record: ";

// What a cashout ticket says of its ticket record.
std::string cashout_lines(u32 cents, u32 issued) {
  char amount[48];
  std::snprintf(amount, sizeof amount, "Amount: %u.%02u\n", cents / 100, cents % 100);
  return amount + ("Issued: " + audit_time_text(issued) + "\n");
}

std::string ticket_text(u32 flags, u32 argument, u32 options) {
  std::string title = flags & kTestTicket ? "TEST TICKET" : flags & kCashout ? "CASHOUT TICKET" : "TICKET";
  std::string text = "======== " + title + " ========\n";
  if (flags & kCashout) {
    const u32 cents = meter(kTicketAmountMeter), issued = meter(kTicketTimeMeter);
    text += cashout_lines(cents, issued) + std::string(kRecordLabel) + std::to_string(cents) + " " +
            std::to_string(issued) + "\n";
  }
  text += "Printed: " + audit_time_text(u32(pcw_machine_time())) + "\n";
  char request[96];
  std::snprintf(request, sizeof request, "Request: flags 0x%X, argument %u, options 0x%X\n", flags, argument, options);
  return text + request + "\n";
}

// What the printer has put out so far; nullopt when its file is there but cannot be read (not a
// file), so a print goes nowhere rather than over it.
std::optional<std::string> printed(const Printer& p) {
  std::error_code ec;
  const std::string path = path_of(p);
  if (!std::filesystem::exists(path, ec)) return std::string();
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

// Adds the ticket; false when the file cannot take it. The file is replaced whole, on the disk
// before the print counts as done: a ticket that came out is one the machine can find again after
// any crash, and a crash never leaves half a ticket.
bool print(const u32* request) {
  const std::string text = ticket_text(request[0], request[1], request[2]);
  Printer& p = printer();
  std::lock_guard lock(p.mutex);
  const std::optional<std::string> before = printed(p);
  return before && replace_file_synced(path_of(p), *before + text);
}

// Whether the last cashout ticket that came out carries the ticket record {amount, issue time}.
bool last_cashout_is(const u32* record) {
  Printer& p = printer();
  std::lock_guard lock(p.mutex);
  return printer_last_cashout_is(printed(p).value_or(""), record[0], record[1]);
}

}  // namespace

bool printer_last_cashout_is(std::string_view all, u32 cents, u32 issued) {
  const size_t at = all.rfind(kCashoutTitle);
  if (at == std::string_view::npos) return false;
  const size_t body = at + std::strlen(kCashoutTitle);
  const std::string_view ticket = all.substr(body, all.find("\n\n", body) - body);
  const size_t label = ticket.find(std::string("\n") + std::string(kRecordLabel));
  if (label == std::string_view::npos) {
    // A ticket printed before its record was: its text, as this machine's time zone prints it.
    const std::string lines = cashout_lines(cents, issued);
    return all.substr(body, lines.size()) == lines;
  }
  const std::string_view numbers = ticket.substr(label + 1 + kRecordLabel.size());
  const char* const end = numbers.data() + numbers.size();
  u32 printed_cents = 0, printed_issued = 0;
  const auto [after_cents, cents_error] = std::from_chars(numbers.data(), end, printed_cents);
  if (cents_error != std::errc() || after_cents == end || *after_cents != ' ') return false;
  const auto [after_issued, issued_error] = std::from_chars(after_cents + 1, end, printed_issued);
  if (issued_error != std::errc() || (after_issued != end && *after_issued != '\n')) return false;
  return printed_cents == cents && printed_issued == issued;
}

int printer_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
  switch (code) {
    case kBusy: return 0;
    case kPrint: {
      const u32* request = guest::arg_as<const u32>(a, 3);
      if (!request) return -1;
      if (!print(request)) return -1;
      // A real printer reports each ticket once it is out; machine control waits for that.
      if (auto report = host_port().printer_event) report(kPrintFinished, 0);
      return 1;
    }
    case kLastCashout: {
      const u32* record = guest::arg_as<const u32>(a, 2);
      if (!record) return -1;
      return last_cashout_is(record) ? 1 : 0;
    }
    case kConnection:
    case kStatusFlags:
    case kStatus: return 0;
    default: return 1;
  }
}

void printer_set_file(std::string path) {
  std::lock_guard lock(printer().mutex);
  printer().path = std::move(path);
}

void printer_register_driver() {
  if (gos::gos_device* table = gos::gos_driver_table(gos::DEV_PRINTER)) {
    for (int k = 1; k <= kMakes; ++k) table[k].control = printer_control;
  }
}

}  // namespace platform
