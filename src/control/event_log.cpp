// The event logs' line formatter: one line of text for an event, error-log or panic-log record, as
// the log viewers show it. Every text is data; the few numbers go through fixed formats.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "control/flt_private.h"
#include "control/screens_port.h"
#include "platform/error_log.h"
#include "platform/sys_util.h"

namespace control {
namespace {

// Gathers log records into a list and turns an entry of that list into display text.
// acc_collect_log reads the chosen log through its descriptor, marks the records that could not be
// read, and for the master log also adds the panic records and sorts the whole list.
// acc_format_log_line picks an entry by scroll position and hands it to acc_format_log_entry,
// which builds number, time and message by the entry's kind: 1 is a panic, 2 an error, 3 an event.
// Error entries reach kErrorTexts through flt_message_event_code; event entries go through
// port_prefix and message_text. No state is kept here between calls.
constexpr size_t kTimeChars = 24;
// Set in word 3 of a collected record, the message type, when its read failed. Code that wants the
// type must mask this bit off first.
constexpr u32 kReadFailed = 0x80000000u;

// Indexed by error number, so the order is fixed: a text added in the middle would shift the later
// ones. Number 0 has no text. Entries 36, 45 and 49 hold format directives and need their own
// handling in acc_format_log_entry; the rest are used as plain text.
const char* const kErrorTexts[] = {
    nullptr, "Soft meters bad", "Event logs bad", "Excess Payout", "Hopper empty", "Hopper jammed",
    "Hopper disconnected", "Mechanical meter disconnected", "Mechanical meter faulty", "Logic door open",
    "Top box door open", "Cash box door open", "Main door open", "Coin validator fault", "Yoyo attempt",
    "Coin in fault", "Coin diverter fault", "Machine power fail", "Reel mechanism fault",
    "Mechanical meters cage open", "Bill acceptor door open", "Reel moved in idle", "Bill acceptor comms error",
    "Bill acceptor failure, possible bill jam", "Bill stacker full", "Bill stacker removed",
    "Bill acceptor out of service", "Battery 1 low", "Battery 2 low", "Battery 3 low",
    "Communication port #1 failed.", "Communication port #2 failed.", "Communication port #3 failed.",
    "Communication port #4 failed.", "Communication port #5 failed.", "Communication port #6 failed.",
    "Note acceptance check - %s%d unaccounted.", "Touch screen communication error", "Printer Disconnected",
    "Printer Fault", "Paper Low", "Paper Depleted", "Bill acceptor signature error", "Bill acceptor Yoyo error",
    "Excessive bills rejected error", "Main board fan failed at %4d RPM", "Excessive Meter Increment",
    "Alpha-Numeric Display Disconnected", "Top Screen Disconnected", "Video board fan failed at %4d RPM"};
constexpr i32 kErrorTextCount = i32(std::size(kErrorTexts));

struct Text {
  i32 var1;
  const char* text;
};

// Linear search; the first row with the number wins. Passing nullptr as the unknown text lets a
// caller detect a miss and build its own message with the number in it.
template <size_t N>
const char* lookup(const Text (&table)[N], i32 var1, const char* unknown) {
  for (const Text& t : table) {
    if (t.var1 == var1) return t.text;
  }
  return unknown;
}

// The format must take exactly one int, since it goes to snprintf as it is. A result over 95
// characters is cut off, not overrun.
std::string format_int(const char* format, int value) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string currency() {
  const char* sign = get_language_specific(1);
  return sign ? sign : "";
}

std::string door_text(i32 var1, i32 var2) {
  // Two switches report on the main door: bit 0x1000 for the optic one, bit 0x10 for the
  // mechanical one. A mismatch is exactly one of the two bits being set.
  bool optic = var2 & 0x1000, mechanic = var2 & 0x10;
  if (var1 == 1) {
    if (optic && !mechanic) return "Main Door Mismatch - Optic (O)";
    if (mechanic && !optic) return "Main Door Mismatch - Mechanic (O)";
    // Both bits set, or neither, gives the plain text.
    return "Main Door Opened";
  }
  if (var1 == 2) {
    // On closing, the text names the switch whose bit is clear. With var2 = 0x1000 the optic bit
    // is still set, so the line reads "Main Door Mismatch - Mechanic (C)".
    if (optic && !mechanic) return "Main Door Mismatch - Mechanic (C)";
    if (mechanic && !optic) return "Main Door Mismatch - Optic (C)";
    return "Main Door Closed";
  }
  static const Text kDoors[] = {
      {3, "TopBox Door Opened"}, {4, "TopBox Door Closed"}, {5, "CashBox Door Opened"}, {6, "CashBox Door Closed"},
      {7, "Logic Door Opened"}, {8, "Logic Door Closed"}, {13, "Mech Meters Door Opened"},
      {14, "Mech Meters Door Closed"}, {15, "Note Acceptor Door Opened"}, {16, "Note Acceptor Door Closed"},
      {17, "Belly Panel Door Opened"}, {18, "Belly Panel Door Closed"}, {19, "Belly Panel Door Discrepancy"},
      {20, "Belly Panel Door Option Set"}, {34, "Spare Switch MS7 Opened"}, {35, "Spare Switch MS7 Closed"}};
  if (const char* t = lookup(kDoors, var1, nullptr)) return t;
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "Unknown Door Security message - %d %d", var1, var2);
  return buffer;
}

std::string message_text(i32 mtype, i32 var1, i32 var2) {
  switch (mtype) {
    case HOPPER_MTYPE: {
      static const Text t[] = {{0, "Hopper Coin Out"}, {2, "Hopper Empty"}, {3, "Hopper Jammed"},
                               {4, "Hopper Disconnected"}, {5, "Hopper Overrun"}};
      return lookup(t, var1, "Unknown Hopper message");
    }
    case COIN_MTYPE: {
      static const Text t[] = {{0, "Valid Coin In"}, {1, "Yoyo"}, {2, "Fault Coin In"}, {3, "Coin To Cashbox"},
                               {4, "Coin In Acceptor Optic Fault"}, {5, "Coin In Optic A Fault"},
                               {6, "Coin In Optic B Fault"}, {7, "Cash Box Optic A Fault"},
                               {8, "Cash Box Optic B Fault"}, {9, "Coin In Buffer Overrun"}, {10, "Cash In Divert Fault"}};
      return lookup(t, var1, "Unknown Cash Input Driver message");
    }
    case DOOR_MTYPE: return door_text(var1, var2);
    case STATIC_METER_MTYPE: {
      // Tested ahead of the table because this number needs var2 as well: non-zero means the error
      // began, zero that it ended.
      if (var1 == kDiskWriteError) return var2 ? "Disk Write Error" : "Disk Write Error Cleared";
      static const Text t[] = {{21, "Three Way Memory Error"}, {23, "Self Audit Error"},
                               {24, "Game Eproms Changed Error"}, {25, "Machine Options Error"}};
      return lookup(t, var1, "Unknown Static Meters Error");
    }
    case OPERATOR_KEY_MTYPE: {
      bool on = var2 == 1;
      if (var1 == 0) return on ? "Jackpot Key On" : "Jackpot Key Off";
      if (var1 == 1) return on ? "Operator Key On" : "Operator Key Off";
      if (var1 == 4) return on ? "Operator Key 3 On" : "Operator Key 3 Off";
      return on ? "Unknown Operator Key On" : "Unknown Operator Key Off";
    }
    case PLAYER_KEY_MTYPE:
      return screens_port().key_name(var1) + (var2 == 1 ? " On" : " Off");
    case GAME_START_MTYPE: {
      static const Text t[] = {{0, "Game Start in Normal Mode"}, {1, "Game Start in Recovery Mode"},
                               {2, "Game Start in Replay Mode"}, {3, "Game Start in Combination Test Mode"}};
      // The game mode comes in var2 here, not in var1 as with most of the tables in this switch.
      return lookup(t, var2, "Unknown Game Mode");
    }
    case GAME_STOPPED_MTYPE: return "Game Stopped";
    case GAME_END_MTYPE: return "Game End";
    case GAME_REVERT_MTYPE: return "Game Revert to Normal Mode";
    case CANCEL_CREDIT_REQ_MTYPE: return "Cancel Credit Requested";
    case CREDIT_CANCELLED_MTYPE: {
      const char* point = get_language_specific(3);
      char buffer[96];
      // The amount is in cents and treated as unsigned. With a decimal point in the language,
      // 12345 is split into 123 and 45, the cents padded to two digits; with a null or empty point
      // the undivided 12345 is printed.
      u32 amount = u32(var1);
      if (point && *point) {
        std::snprintf(buffer, sizeof buffer, "Credit Cancelled - %s%u%s%02u", currency().c_str(), amount / 100, point,
                      amount % 100);
      } else {
        std::snprintf(buffer, sizeof buffer, "Credit Cancelled - %s%u", currency().c_str(), amount);
      }
      return buffer;
    }
    case GAME_MTYPE: {
      static const Text t[] = {{1, "Reel Spin Complete"}, {2, "Win Increment Complete"}, {3, "Sound Complete"},
                               {100, "Sound Complete"}, {4, "Animation Complete"}, {37, "Tandrix Jackpot Reset"},
                               {38, "Tandrix Jackpot Hit"}};
      if (const char* text = lookup(t, var1, nullptr)) return text;
      return format_int("Unknown GAME_MTYPE message - %d", var1);
    }
    case COMMS_MTYPE:
      if (var1 == 0) {
        // Ports count from 0 in the message and from 1 in the text: var2 = 2 gives "COM Port 3
        // Fail". A value outside 0 to 5 is shown unchanged in the unknown text.
        return var2 >= 0 && var2 <= 5 ? format_int("COM Port %d Fail", var2 + 1)
                                      : format_int("Unknown COMMS_MTYPE, COM_PORT_FAIL - %d", var2);
      }
      if (var1 == 1) {
        return var2 >= 0 && var2 <= 5 ? format_int("COM Port %d OK", var2 + 1)
                                      : format_int("Unknown COMMS_MTYPE, COM_PORT_UNFAIL - %d", var2);
      }
      if (var1 == 3) return "LAB Board Disconnected";
      return format_int("Unknown COMMS_MTYPE message - %d", var1);
    case BAC_MTYPE: {
      if (var1 == 0) {
        static constexpr i32 kValues[] = {1, 2, 5, 10, 20, 50, 100};
        // Only the listed note values are shown as money; another value is reported as unknown,
        // with its number, rather than as a note that was taken in.
        if (std::find(std::begin(kValues), std::end(kValues), var2) == std::end(kValues)) {
          return format_int("Unknown BAC_MTYPE, BAC_NOTE_IN_MSG - %d", var2);
        }
        return "BNA - Note In " + currency() + std::to_string(var2);
      }
      static const Text t[] = {{3, "BNA - Stacker Full"}, {4, "BNA - Stacker Removed"}, {5, "BNA - Stacker Attached"},
                               {6, "BNA - Disconnected"}, {7, "BNA - Reconnected"}, {8, "BNA - Invalid Bill"},
                               {10, "BNA - Ticket In"}, {29, "BNA - CRC Error"}, {30, "BNA - CRC Passed"},
                               {31, "BNA - Yoyo Attempt"}, {32, "BNA - Stacker Emptied"},
                               {33, "BNA - Too Many Notes Rejected"}, {36, "BNA - Disabled in Options"}};
      return lookup(t, var1, "BNA - Unknown Event");
    }
    case POWER_SAVE_MTYPE:
      if (var1 == 27) return "Power Save On";
      if (var1 == 28) return "Power Save Off";
      return format_int("Unknown Power Save message - %d", var1);
    case API_MTYPE:
      if (var1 == 2) return "API - Spinning Fault";
      if (var1 == 3) return "API - Reel Moved In Idle";
      return format_int("Unknown API_MTYPE message - %d", var1);
    case BATTERY_MTYPE:
      return var1 >= 1 && var1 <= 3 ? format_int("Battery %d Low", var1) : "Unknown Battery";
    case TOUCH_MTYPE:
      return var1 == 32770 ? "Touch Screen Response Error" : format_int("Unknown Touch Screen message - %d", var1);
    case PRINTER_MTYPE:
      if (var1 == 0) return var2 == 0 ? "Printer Paper Low" : var2 == 1 ? "Printer Paper Not Low" : "Unknown Printer Paper Low";
      if (var1 == 1) {
        return var2 == 0 ? "Printer Paper Out" : var2 == 1 ? "Printer Paper Not Out" : "Unknown Printer Paper Out State";
      }
      if (var1 == 2) return "Printer Fault";
      if (var1 == 3) return "Printer Disconnected";
      if (var1 == 7) return "Printer Cancel credit";
      return "Unknown Printer Message";
    case POWER_FAIL_MTYPE: return "Power Fail";
    case SOFTWARE_RESTART_MTYPE: return "Software Restart";
    case CRC_DRAM_MTYPE:
      if (var1 == 39) return "CRC DRAM Error";
      if (var1 == 40) return "CRC DRAM Error Cleared";
      return format_int("Unknown CRC DRAM Message - %d", var1);
    case FAN_MTYPE:
      if (var1 == 1) return format_int("Main board fan recovered at %4d RPM", var2);
      if (var1 == 3) return format_int("Video board fan recovered at %4d RPM", var2);
      return "Unknown Fan Fault Message";
    case OPTIONS_MTYPE: return var1 == 1 ? "Language/Currency Changed" : "Unknown Options Message";
    case GAME_RULES_MTYPE:
      if (var1 == -1) return "Close Game Rules Screen";
      if (var1 == 1) return "Display Game Rules Screen";
      if (var1 == 2) return "Display Next Game Rules Screen";
      return "Unknown Game Rules Message";
    case SETUP_GAME_MTYPE: return format_int("SETUP_GAME_MTYPE var1=%d", var1);
    case ALPHA_DISPLAY_MTYPE:
      return var1 == 42 ? "Alpha-Numeric Display Disconnected" : format_int("Unknown Alpha-Numeric message - %d", var1);
    case TOP_SCREEN_MTYPE:
      return var1 == 43 ? "Top Screen Disconnected" : format_int("Unknown Top Screen message - %d", var1);
    // A failed read can carry an arbitrary type, so the fallback shows the number.
    default: return format_int("Unknown Message Type %d", mtype);
  }
}

// Ports are compared as signed values with the ids the three tasks have at this moment. A record
// whose port matches none of them shows the bare number.
std::string port_prefix(u32 port) {
  if (i32(port) == msg_get_mmc_port()) return "MMC - ";
  if (i32(port) == msg_get_gam_port()) return "GAM - ";
  if (i32(port) == msg_get_hlp_port()) return "HLP - ";
  return format_int("PrtId is %d - ", i32(port));
}

}  // namespace

std::vector<LogEntry> acc_collect_log(EventLog which) {
  std::vector<LogEntry> list;
  // Appends the records of one log in index order. The critical region is taken for one record at
  // a time, so it is released between reads even when the log is long.
  auto collect = [&](const log_descriptor& log, int kind, u32 last_type) {
    for (i32 n = 0; n < log.record_count; ++n) {
      LogEntry e;
      e.kind = kind;
      u32 words[6] = {};
      bool ok;
      {
        CriticalRegion region;
        ok = acc_read_log(words, &log, n) == 1;
      }
      std::copy(std::begin(words), std::end(words), e.record.begin());
      // A record that could not be read stays in the list with its mark, so the viewer shows a
      // damaged line instead of silently leaving it out.
      if (!ok) e.record[3] |= kReadFailed;
      u32 type = e.record[3] & ~kReadFailed;
      // The range check drops readable records with type 0 or a type above the log's last one. It
      // does not apply to failed reads, whose type can't be relied on.
      if (ok && (type < 1 || type > last_type)) continue;
      list.push_back(e);
    }
  };
  constexpr u32 kLastEventType = 32, kLastErrorType = 49;
  if (which == EventLog::Error) {
    collect(kErrorLogDescriptor, 2, kLastErrorType);
    return list;
  }
  if (which == EventLog::NoteAcceptor || which == EventLog::Master) collect(kNoteAcceptorLogDescriptor, 3, kLastEventType);
  if (which == EventLog::Doors || which == EventLog::Master) collect(kDoorsLogDescriptor, 3, kLastEventType);
  if (which == EventLog::PowerState || which == EventLog::Master) collect(kPowerStateLogDescriptor, 3, kLastEventType);
  if (which == EventLog::General || which == EventLog::Master) collect(kGeneralLogDescriptor, 3, kLastEventType);
  if (which != EventLog::Master) return list;
  collect(kErrorLogDescriptor, 2, kLastErrorType);
  // The panic log, from its newest record; only records with a time are listed.
  int slot = -1, position = 0;
  // The slot returned by one read is the argument of the next, starting from -1, so the calls form
  // a chain and a skipped record must still be read.
  for (int k = 0; k < platform::kPanicLog.records; ++k) {
    u32 words[platform::kPanicLog.record_words] = {};
    {
      CriticalRegion region;
      slot = platform::sys_read_panic_log(words, slot);
    }
    if (words[2] == 0) continue;
    LogEntry e;
    e.kind = 1;
    std::copy(words, words + 6, e.record.begin());
    // The position counts listed records only, so the numbers shown stay consecutive when records
    // without a time are passed over.
    e.panic_position = position++;
    list.push_back(e);
  }
  // Newest first: by time, then by sequence number.
  auto time = [](const LogEntry& e) { return e.kind == 1 ? e.record[2] : e.record[0]; };
  // A stable sort keeps entries with equal time and sequence in the order they were collected, so
  // the list does not reshuffle between two views of the same logs.
  std::stable_sort(list.begin(), list.end(), [&](const LogEntry& a, const LogEntry& b) {
    if (time(a) != time(b)) return time(a) > time(b);
    return a.record[1] > b.record[1];
  });
  return list;
}

std::string acc_format_log_line(const std::vector<LogEntry>& list, u32 scroll, int row) {
  // The sum is made in 64 bits: in 32 bits a scroll of 0xFFFFFFFF plus row 1 would wrap to 0 and
  // show the first entry. A negative row or a position past the end gives an empty line.
  u64 at = u64(scroll) + u64(row < 0 ? 0 : row);
  if (row < 0 || at >= list.size()) return {};
  return acc_format_log_entry(list[at], u32(at));
}

const char* acc_error_log_text(i32 number) {
  // Number 0 is refused too, so "no error number" and "number past the table" both come back as
  // nullptr.
  return number > 0 && number < kErrorTextCount ? kErrorTexts[number] : nullptr;
}

std::string acc_format_log_entry(const LogEntry& entry, u32 number) {
  const auto& r = entry.record;
  // Only records of the other kinds carry the failure mark, so word 3 of a panic record is not
  // tested. The mark and the three blanks have equal width and keep the columns aligned.
  bool failed = entry.kind != 1 && (r[3] & kReadFailed);
  std::string line = failed ? "!! " : "   ";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%2lu", static_cast<unsigned long>(number));
  line += buffer;
  line += "    ";
  // Kind 0 yields a line with nothing but its number.
  if (entry.kind == 0) return line;
  u32 time = entry.kind == 1 ? r[2] : r[0];
  line += platform::audit_time_text(time).substr(0, kTimeChars);
  line += "  ";
  // With the top bit masked off, the type can't be negative, which the comparison with 33 below
  // depends on.
  i32 mtype = i32(r[3] & ~kReadFailed), var1 = i32(r[4]), var2 = i32(r[5]);
  if (entry.kind == 1) return line + format_int("PANIC - Entry No. %d", entry.panic_position);
  if (entry.kind == 2) {
    i32 code = flt_message_event_code({mtype, var1, var2});
    const char* text = acc_error_log_text(code);
    // A code without a text, such as 0 or the 51 that a full stacker gives, leaves the line with
    // number and time only.
    if (!text) return line;
    // Text 36 takes a string and a number, which format_int can't supply, so the sentence is put
    // together here from its parts.
    if (code == 36) {
      std::snprintf(buffer, sizeof buffer, "%d", var2);
      return line + "Note acceptance check - " + currency() + buffer + " unaccounted.";
    }
    if (code == 45 || code == 49) return line + format_int(text, var2);
    return line + text;
  }
  line += port_prefix(r[2]);
  // Types from 33 up can only come from failed reads, as collection stops at 32; they get the port
  // prefix and no message.
  if (mtype < 33) line += message_text(mtype, var1, var2);
  return line;
}

}  // namespace control
