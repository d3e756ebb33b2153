// The log viewers of the diagnostic menu (error, panic, printer, alert and ticket logs and the five
// event logs) and the diagnostic meters.
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "emu/memory_map.h"
#include "platform/error_log.h"
#include "platform/gos.h"
#include "screens/screens.h"
#include "screens/screens_private.h"

namespace screens {
namespace {

// Rows of one page in scrolling_viewer, and also the distance a page step moves.
constexpr int kPageRows = 10;
// Both marks are three characters wide, so a marked line keeps its columns under the heading.
constexpr const char* kReadError = "!! ";
constexpr const char* kReadOk = "   ";

// The printer and ticket viewers ask this once on entry; when it is true all their lines carry the
// error mark, whatever the single reads returned.
bool sram_in_error() { return gos::gos_control(gos::DEV_SRAM, 8, 0, 0) == -1; }

// A slot the machine wrote holds its clock time; one never written holds 0 and is not a record. A
// slot that could not be read is shown, marked.
bool written(bool failed, u32 time) { return failed || time != 0; }

// The accepted tickets log's record: amount in cents, the ticket's 16 characters, a word kept 0, the
// clock time. The rejected log's: the time, then the ticket's characters.
constexpr size_t kTicketWords = 7, kAcceptedTimeWord = 6;

// Ten rows from row 7 that scroll by line or by page over `count` lines.
i32 scrolling_viewer(const char* title, i32 title_at, const char* heading, size_t count,
                     const std::function<std::string(size_t index)>& line) {
  // Index of the line shown in the first row. The moves below keep it at 0 when there are ten
  // lines or fewer, and otherwise no higher than count - 10, so the page stays full.
  size_t top = 0;
  bool page_mode = false;
  // Builds the whole screen from top and page_mode. It runs again after every token, kNothing
  // included, so anything that changes those two needs no drawing of its own.
  auto draw = [&] {
    std::vector<PromptLine> prompt = {{kPlainLine, title, title_at}, {kPlainLine, heading, at(5, 1)}};
    if (page_mode) {
      prompt.push_back({kNext, "- Press to scroll forward by one page", at(23, 20)});
      prompt.push_back({kPrevious, "- Press to scroll backward by one page", at(24, 20)});
      prompt.push_back({kSelect, "- Press to scroll by one line", at(25, 20)});
    } else {
      prompt.push_back({kNext, "- Press to scroll forward by one line", at(23, 20)});
      prompt.push_back({kPrevious, "- Press to scroll backward by one line", at(24, 20)});
      prompt.push_back({kSelect, "- Press to scroll by one page", at(25, 20)});
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(27, 20)});
    display_prompt_screen(prompt);
    // All ten rows are written, those past the end as blanks, and padded to the full width so that
    // a shorter line covers what stood there before.
    for (int r = 0; r < kPageRows; ++r) {
      const size_t index = top + size_t(r);
      grid_text(7 + r, 1, pad(index < count ? line(index) : std::string(), size_t(kMaxWidth)), kWhite);
    }
  };
  clear_screen();
  draw();
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    if (t == kNext) {
      if (!page_mode) {
        // Stops once the last line is in the bottom row: with 25 lines top goes no further than
        // 15.
        if (top + kPageRows < count) ++top;
      } else if (top + 19 < count) {
        // Taken when the next ten lines all exist (top + 19 is the last of them). With 25 lines,
        // top goes from 0 to 10; from there 29 is past the end, and the branch below sets 15.
        top += kPageRows;
      } else {
        // The test for fewer than ten comes first because count is unsigned and the subtraction
        // would wrap to a huge index.
        top = count < kPageRows ? 0 : count - kPageRows;
      }
    } else if (t == kPrevious) {
      if (!page_mode) {
        if (top > 0) --top;
      } else {
        // Compared before subtracting, again because top is unsigned: 15 goes to 5, and 5 goes to
        // 0.
        top = top > kPageRows ? top - kPageRows : 0;
      }
    } else if (t == kSelect) {
      // The mode changes what next and previous do but leaves top where it is. The help texts
      // differ in length between the modes, so their old text is cleared before the redraw.
      page_mode = !page_mode;
      for (int row = 24; row <= 26; ++row) display_clear_line(row);
    }
    draw();
  }
}

// The log is collected once on entry, so events logged while the viewer is open do not appear
// until it is opened again. Lines are formatted as they are drawn; the list and the heading
// outlive that use because scrolling_viewer returns before they go.
i32 event_viewer(const char* title, control::EventLog which, const char* last_column, i32 title_at = at(3, 32)) {
  const std::vector<control::LogEntry> list = control::acc_collect_log(which);
  const std::string heading = std::string("Event #  Timestamp                 ") + last_column;
  return scrolling_viewer(title, title_at, heading.c_str(), list.size(),
                          [&](size_t i) { return control::acc_format_log_line(list, u32(i), 0); });
}

// Two pages of ten rows, flipped with next and previous.
i32 two_page_viewer(const std::function<void(int page)>& draw) {
  // Next acts on page 0 and previous on page 1; any other token that does not leave just redraws
  // the page.
  int page = 0;
  clear_screen();
  draw(page);
  for (;;) {
    const i32 t = get_key();
    if (leaves(t)) return t;
    if ((t == kNext && page == 0) || (t == kPrevious && page == 1)) {
      page = 1 - page;
      // The two pages put different texts in the same places, so the old page is wiped before the
      // other is drawn.
      clear_screen();
    }
    draw(page);
  }
}

// Reads 16 bytes in memory order, so words must point at four or more words. The 17th byte stays 0
// and ends the text; a zero byte earlier on ends it there, which is why the loop leaves zeros
// alone.
std::string ticket_number(const u32* words) {
  char text[17] = {};
  std::memcpy(text, words, 16);
  for (char& c : text) {
    if (c && (c < 32 || c > 126)) c = '?';
  }
  return text;
}

// Cuts the text to at most `most` characters and puts a question mark for each one outside 32 to
// 126. Bytes of 128 and up are caught whether char is signed or not: they are either negative or
// above 126.
std::string printable(const std::string& text, size_t most) {
  std::string out;
  for (char c : text) {
    if (out.size() == most) break;
    out += c >= 32 && c <= 126 ? c : '?';
  }
  return out;
}

}  // namespace

i32 omm_error_log_main() {
  return event_viewer("ERROR LOG", control::EventLog::Error, "Error Type", at(3, 36));
}
i32 omm_note_log_main() { return event_viewer("Note Acceptor Log", control::EventLog::NoteAcceptor, "Event Type"); }
i32 omm_doors_log_main() { return event_viewer("Doors Log", control::EventLog::Doors, "Door Type"); }
i32 omm_power_log_main() { return event_viewer("Power State Log", control::EventLog::PowerState, "Event Type"); }
i32 omm_general_log_main() { return event_viewer("General Log", control::EventLog::General, "Event Type"); }
i32 omm_master_log_main() { return event_viewer("Master Log", control::EventLog::Master, "Event Type"); }

i32 omm_printer_log_main() {
  // One slot as read, with the result of its read, so that a slot that failed can still be listed
  // and marked.
  struct Record {
    std::array<u32, 4> words{};
    bool failed = false;
  };
  // Word 0 is the amount and word 1 the sequence number, as the line built below shows them.
  constexpr size_t kTimeWord = 2;
  std::vector<Record> records;
  const control::log_descriptor& log = control::kPrinterLogDescriptor;
  for (i32 n = 0; n < log.record_count; ++n) {
    Record r;
    {
      // The region covers one read and ends with the block, so it is not held across the whole log
      // or while the screen waits for keys.
      control::CriticalRegion region;
      r.failed = control::acc_read_log(r.words.data(), &log, n) != 1;
    }
    // Empty slots are dropped, so the number shown is the place in the list and not the slot: if
    // slots 0 and 2 are written, they appear as 0 and 1.
    if (written(r.failed, r.words[kTimeWord])) records.push_back(r);
  }
  const bool marked = sram_in_error();
  return scrolling_viewer("PRINTER LOG", at(3, 36), "Event #         Timestamp                  Amount  Sequence No",
                          records.size(), [&](size_t i) {
                            const Record& r = records[i];
                            std::string line = (marked || r.failed) ? kReadError : kReadOk;
                            line += format("%2lu", (unsigned long)i) + "   " + audit_time(r.words[kTimeWord]) + "  ";
                            // A record without an amount ends after its time; its sequence number
                            // is left out as well.
                            if (r.words[0] == 0) return line;
                            return line + "   " + dollar_string(r.words[0], 12) + format("       %u", r.words[1]);
                          });
}

namespace {

// Serves both ticket logs. They differ in the descriptor, in where the time lies and in the
// amount, which the accepted log alone has; the ticket's characters start at word 1 in both.
i32 tickets_viewer(bool accepted) {
  const control::log_descriptor& log = accepted ? control::kAcceptedTicketLogDescriptor : control::kRejectedTicketLogDescriptor;
  std::vector<std::string> lines;
  const bool marked = sram_in_error();
  for (i32 n = 0; n < log.record_count; ++n) {
    std::array<u32, kTicketWords> w{};
    bool failed;
    {
      control::CriticalRegion region;
      failed = control::acc_read_log(w.data(), &log, n) != 1;
    }
    const u32 time = accepted ? w[kAcceptedTimeWord] : w[0];
    if (!written(failed, time)) continue;
    std::string line = (marked || failed) ? kReadError : kReadOk;
    // The size before the push is the number of this line, so numbers run from 0 without gaps over
    // skipped slots.
    line += format("%2lu", (unsigned long)lines.size()) + "    " + audit_time(time) + "    " + ticket_number(&w[1]);
    if (accepted) line += dollar_string(w[0], 12);
    lines.push_back(line);
  }
  const PromptLine prompt[] = {
      {kPlainLine, accepted ? "ACCEPTED TICKETS LOG" : "REJECTED TICKETS LOG", at(3, 26)},
      {kPlainLine,
       accepted ? "Log #    Timestamp                   BarCode                Amount" : "Log #    Timestamp                   BarCode",
       at(5, 1)},
      {kExit, "- Press to return to previous menu", at(26, 20)},
      {kAuditOff, "- Turn off to exit", at(27, 20)}};
  clear_screen();
  for (;;) {
    display_prompt_screen(prompt);
    // There is no scrolling here: line i goes to row 7 + i. The list does not change while it is
    // shown, so one clear before the loop is enough.
    for (size_t i = 0; i < lines.size(); ++i) grid_text(7 + int(i), 1, lines[i], kWhite);
    const i32 t = get_key();
    if (leaves(t)) return t;
  }
}

}  // namespace

i32 omm_accepted_tickets_main() { return tickets_viewer(true); }

// Fills the record that tickets_viewer reads back. At most 16 characters are copied and no
// terminator is needed; a shorter number is followed by zeros, and a null one leaves the four
// words zero.
void tkt_log_accepted(u32 amount, const char* ticket_number) {
  std::array<u32, kTicketWords> w{};
  w[0] = amount;
  if (ticket_number) std::memcpy(&w[1], ticket_number, strnlen(ticket_number, 16));
  // The time is also what makes the slot count as written: the viewer skips a record that was read
  // well but has time 0.
  w[kAcceptedTimeWord] = clock_now();
  control::CriticalRegion region;
  control::acc_write_log(w.data(), &control::kAcceptedTicketLogDescriptor);
}
i32 omm_rejected_tickets_main() { return tickets_viewer(false); }

i32 omm_alert_log_main() {
  // Unlike the printer and ticket logs, every slot is kept, empty ones too, so the number on the
  // screen is the place in the order of reading.
  std::vector<platform::ErrorLogRecord> records;
  int slot = -1;
  for (int n = 0; n < platform::kErrorLog.records; ++n) {
    platform::ErrorLogRecord r{};
    {
      control::CriticalRegion region;
      // Each read is given the slot that the read before it returned, beginning with -1, so the
      // reads form a chain and must run in this order.
      slot = platform::sys_read_error_log(reinterpret_cast<u32*>(&r), slot);
    }
    records.push_back(r);
  }
  // Both pages are drawn from the records read above; flipping pages does not read the log again.
  return two_page_viewer([&](int page) {
    std::vector<PromptLine> prompt = {{kPlainLine, "ALERT LOG", at(2, 35)}, {kPlainLine, "#", at(4, 3)}};
    if (page == 0) {
      prompt.push_back({kPlainLine, "Description", at(4, 5)});
      prompt.push_back({kNext, "- Press to display alert time and process info", at(25, 20)});
    } else {
      prompt.push_back({kPlainLine, "Timestamp", at(4, 5)});
      prompt.push_back({kPlainLine, "Process Id", at(4, 36)});
      prompt.push_back({kPrevious, "- Press to display alert description", at(25, 20)});
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(27, 20)});
    display_prompt_screen(prompt);
    for (size_t i = 0; i < records.size(); ++i) {
      const platform::ErrorLogRecord& r = records[i];
      std::string line = format("%lu ", (unsigned long)i);
      // Needs both a zero time and an empty text, so a record with a text but no time still shows
      // its time column and task.
      const bool empty = r.time == 0 && r.text[0] == 0;
      // The text may fill its field without a terminator, so its length is bounded by the field
      // before it is cut to 70 characters.
      if (page == 0) line += printable(std::string(r.text, strnlen(r.text, sizeof r.text)), 70);
      else line += empty ? std::string(24, ' ') : audit_time(r.time) + format(" %8d ", r.task_id);
      // Padded to 76 so that a redraw covers the whole row, also for an empty record.
      grid_text(6 + int(i), 3, pad(line, 76), kWhite);
    }
  });
}

i32 omm_panic_log_main() {
  // A record: the program address, the time, the address of the description, the process text.
  constexpr int kWords = platform::kPanicLog.record_words;
  constexpr size_t kPanicTime = 1, kPanicText = 2;
  // Copied out in full before the viewer starts, so the draw function below works on these copies
  // and needs no critical region.
  std::vector<std::array<u32, kWords>> records;
  int slot = -1;
  for (int n = 0; n < platform::kPanicLog.records; ++n) {
    std::array<u32, kWords> r{};
    {
      control::CriticalRegion region;
      // Chained like the alert log: the returned slot is the starting point of the next read.
      slot = platform::sys_read_panic_log(r.data(), slot);
    }
    records.push_back(r);
  }
  return two_page_viewer([&](int page) {
    std::vector<PromptLine> prompt = {{kPlainLine, "PANIC LOG", at(2, 35)}, {kPlainLine, "#", at(4, 3)}};
    if (page == 0) {
      prompt.push_back({kPlainLine, "PC", at(4, 5)});
      prompt.push_back({kPlainLine, "Description", at(4, 14)});
      prompt.push_back({kNext, "- Press to display panic time and process info", at(25, 20)});
    } else {
      prompt.push_back({kPlainLine, "Timestamp", at(4, 5)});
      prompt.push_back({kPlainLine, "Process info", at(4, 30)});
      prompt.push_back({kPrevious, "- Press to display panic description", at(25, 20)});
    }
    prompt.push_back({kExit, "- Press to return to previous menu", at(26, 20)});
    prompt.push_back({kAuditOff, "- Turn off to exit", at(27, 20)});
    display_prompt_screen(prompt);
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      std::string line = format("%lu ", (unsigned long)i);
      // The program address decides here: a record whose first word is 0 shows just its number on
      // both pages.
      const bool empty = r[0] == 0;
      if (page == 0) {
        if (!empty) {
          line += format("%08X ", r[0]);
          std::string text;
          // The record holds the address of its description, not the text. It is followed only if
          // it lies in ROM; otherwise the fixed notice below takes its place.
          if (emu::is_rom_address(nullptr, r[kPanicText])) {
            try {
              // A fault while reading leaves text empty, which leads to the same notice as an
              // address outside ROM. An empty description does so too.
              text = printable(guest::read_string(r[kPanicText], 50), 50);
            } catch (const guest::GuestFault&) {
            }
          }
          line += text.empty() ? "Panic string not in EPROM" : text;
        }
      } else if (empty) {
        line += std::string(24, ' ');
      } else {
        // Room for the words after the first three, four characters each, and a closing zero that
        // the copy below does not touch. The text therefore ends at its first zero or at the end
        // of the record.
        char info[(kWords - 3) * 4 + 1] = {};
        std::memcpy(info, &r[3], sizeof info - 1);
        line += audit_time(r[kPanicTime]) + " " + printable(info, sizeof info - 1);
      }
      grid_text(6 + int(i), 3, pad(line, 76), kWhite);
    }
  });
}

// The page is rebuilt on each pass of the viewer, and the note acceptor is asked again each time
// page 1 is drawn.
i32 omm_diagnostic_meters_main() {
  return two_page_viewer([](int page) {
    std::vector<PromptLine> prompt = {{kPlainLine, "DIAGNOSTIC METERS", at(2, 32)},
                                      page == 0 ? PromptLine{kNext, "- Press to display next meter screen", at(25, 20)}
                                                : PromptLine{kPrevious, "- Press to display previous meter screen", at(25, 20)},
                                      {kExit, "- Press to return to previous menu", at(26, 20)},
                                      {kAuditOff, "- Turn off to exit", at(27, 20)}};
    display_prompt_screen(prompt);
    // These turn the number in a row into its text. For count and money it is a meter number; for
    // bank it is a position on the static-RAM device.
    auto count = [](i32 m) { return format("%10u", meter(m)); };
    auto money = [](i32 m) { return dollar_string(meter(m), 10); };
    auto bank = [](i32 word) {
      // Starts at 0, so a read that stores nothing shows as 0 and not as a stray value.
      u32 value = 0;
      gos::gos_read(gos::DEV_SRAM, word, reinterpret_cast<intptr_t>(&value));
      return format("%10u", value);
    };
    std::vector<DataRow> rows;
    // Adds one row per pair, downwards from first_row, all with the same value function. The calls
    // below are fitted together by row, so a longer list moves into the block under it.
    auto column = [&](const std::vector<std::pair<const char*, i32>>& list, int label_col, int value_col, int first_row,
                      const ValueFn& fn) {
      for (size_t i = 0; i < list.size(); ++i) {
        rows.push_back({list[i].first, at(first_row + int(i), label_col), fn, list[i].second, at(first_row + int(i), value_col), 10});
      }
    };
    if (page == 0) {
      column({{"Coin Optic Faults:", 79}, {"Coin Acceptor Faults:", 80}, {"Coin Diverter Faults:", 81}, {"Yoyo Attempts:", 82},
              {"Main Door Accesses:", 83}, {"Cash Box Accesses:", 84}, {"Logic Accesses:", 85}, {"Top Box Accesses:", 86},
              {"Bill Acceptor Accesses:", 87}, {"Excess Payout:", 88}, {"Hopper Empty:", 89}, {"Hopper Jammed:", 90},
              {"Hopper Disconnected:", 91}},
             2, 26, 4, count);
      // Row 17 follows the 13 counts above, which fill rows 4 to 16. These two meters are amounts
      // and so use money.
      column({{"Cash Box Instead Hopper:", 92}, {"Hopper Instead Cash Box:", 93}}, 2, 26, 17, money);
      column({{"Mech Meters Disc:", 94}, {"Mech Meters Faults:", 95}, {"Mech Meter Accesses:", 97}, {"Printer Jam/Failure:", 96},
              {"Printer Disconnected:", 175}, {"Printer Paper Depleted:", 185}, {"Port P1 Failures:", 98},
              {"Port P2 Failures:", 99}, {"Port P3 Failures:", 100}, {"Port P4 Failures:", 101}, {"Port P5 Failures:", 102},
              {"Port P6 Failures:", 103}},
             41, 65, 4, count);
      // Row 16 follows the 12 counts of this column in rows 4 to 15.
      column({{"SRAM Bank 1 Errors:", 3}, {"SRAM Bank 2 Errors:", 4}, {"SRAM Bank 3 Errors:", 5}}, 41, 65, 16, bank);
    } else {
      column({{"Excess Meter Increments:", 523}}, 2, 28, 4, count);
      // The sum of four meters. The value function ignores its argument, so the 0 in the pair is
      // not a meter number.
      column({{"Jackpot Wins:", 0}}, 2, 28, 5, [](i32) { return format("%10u", meter(24) + meter(25) + meter(26) + meter(27)); });
      column({{"Cancel Credits:", 525}, {"Main Door Mismatches:", 526}, {"Belly Door Accesses:", 527}, {"Belly Door Detects:", 528},
              {"Cashbox Optic Faults:", 529}, {"Language Currency Changes:", 530}, {"Printer Cancel Credits:", 531},
              {"Battery #1 Low:", 532}, {"Battery #2 Low:", 533}, {"CRC DRAM Errors:", 534}, {"LAB Board Disconnects:", 535},
              {"Power Saves:", 536}, {"Touch Screen Errors:", 537}},
             2, 28, 6, count);
      // Picks the meters listed for the acceptor. Any answer other than 1, 3 or 5, a failed call's
      // -1 included, gets the last list.
      const int acceptor = gos::gos_control(gos::DEV_NOTE, 0, 0, 0);
      std::vector<std::pair<const char*, i32>> right;
      if (acceptor == 1) {
        right = {{"Note Acc. Errors:", 538}, {"Note Acc. Jams:", 539}, {"Note Acc. Full:", 540}, {"Note Acc. Stacker:", 541},
                 {"Note Acc. Yoyo Errors:", 542}, {"Note Acc. Sign Errors:", 543}};
      } else if (acceptor == 3 || acceptor == 5) {
        right = {{"Note Acc. Jams:", 539}, {"Note Acc. Full:", 540}, {"Note Acc. Stacker:", 541}, {"Note Acc. Yoyo Errors:", 542},
                 {"Note Acc. OOSes:", 544}, {"Uncredited Notes In:", 546}};
      } else {
        right = {{"Note Acc. Errors:", 538}, {"Note Acc. Jams:", 539}, {"Note Acc. Full:", 540}, {"Note Acc. Stacker:", 541},
                 {"Note Acc. OOSes:", 544}, {"Uncredited Notes In:", 546}};
      }
      // The three lists above have six entries each, rows 4 to 9, so these two stand in rows 10
      // and 11 for every acceptor.
      right.push_back({"Max Notes Rejected:", 547});
      right.push_back({"Cooling Fan Fails:", 545});
      column(right, 41, 65, 4, count);
    }
    display_data_screen(rows);
  });
}

}  // namespace screens
