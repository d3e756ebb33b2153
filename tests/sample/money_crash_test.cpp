// Money through a crash: the machine of a folder that zv5machine made runs in a child process as the
// front end runs it, pays a collect (a cashout ticket or hopper coins) and is killed (SIGKILL) at a
// chosen moment; the machine then starts again on the same folder. Whatever moment the kill came,
// what the folder says left the machine (the tickets in printer.txt, the coins gone from hopper.cfg)
// and the credit left on the machine add up to the credit before the collect, the meters agree, and
// nothing is paid twice.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "control/control.h"
#include "control/flt_private.h"
#include "control/money_private.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "machine/machine.h"
#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"
#include "platform/host_port.h"
#include "platform/meter_layout.h"
#include "platform/pcw_drv.h"
#include "screens/opt_values.h"
#include "platform_drivers/wait.h"
#include "sample/machine_process.h"
#include "sample/prepared_machine.h"
#include "small_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace sample_machine;

constexpr u8 kCollectKey = 0x40;
constexpr int kSwitchGroup = 6, kKeySwitchByte = 2;
constexpr u8 kAuditKey = 0x02, kJackpotKey = 0x01, kLogicDoor = 0x01;
constexpr int kAuditFault = 28, kTicketFault = 49, kMemoryFault = 9;
constexpr int kPrinterFaults[] = {45, 46, 47};
constexpr i32 kJackpotKeyNumber = 0;  // the operator-key message's key
constexpr u32 kToken = 100, kFullHopper = 1000;
constexpr i32 kTicketWaiting = 481;
// The credit each collect starts from: enough coins for a kill after the fifth to stop a pay-out
// still under way, and one ticket.
constexpr u32 kHopperCredit = 10 * kToken, kTicketCredit = 5 * kToken;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The coins hopper.cfg says the hopper holds (its last "Coins=" line).
std::optional<u32> hopper_coins(const fs::path& folder) {
  std::istringstream in(read_text(folder / "hopper.cfg"));
  std::optional<u32> coins;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Coins=", 0) == 0) coins = u32(std::stoul(line.substr(6)));
  }
  return coins;
}

// The cashout tickets in printer.txt: the sum of their amounts (cents) and how many.
struct Tickets {
  u32 cents = 0;
  int count = 0;
};
Tickets cashout_tickets(const fs::path& folder) {
  std::istringstream in(read_text(folder / "printer.txt"));
  Tickets t;
  bool cashout = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("CASHOUT TICKET") != std::string::npos) cashout = true;
    unsigned whole = 0, cents = 0;
    if (cashout && std::sscanf(line.c_str(), "Amount: %u.%02u", &whole, &cents) == 2) {
      t.cents += whole * 100 + cents;
      ++t.count;
      cashout = false;
    }
  }
  return t;
}

// How many records of the message (mtype, var1[, var2]) the general event log holds.
int logged(i32 mtype, i32 var1, std::optional<i32> var2 = std::nullopt) {
  int n = 0;
  for (const control::LogEntry& e : control::acc_collect_log(control::EventLog::General)) {
    if (e.kind == 3 && i32(e.record[3]) == mtype && i32(e.record[4]) == var1 && (!var2 || i32(e.record[5]) == *var2)) ++n;
  }
  return n;
}

template <typename Done>
bool wait_for(Done done) {
  return wait_until(done, std::chrono::milliseconds(kPatienceMs));
}

std::mutex g_said_mutex;
std::string g_said;
std::string said() {
  std::lock_guard lock(g_said_mutex);
  return g_said;
}

// The sample game on the machine of `folder`, as the front end starts it: "" or what failed.
std::string start_machine(const fs::path& folder) {
  {
    std::lock_guard lock(g_said_mutex);
    g_said.clear();
  }
  base::set_log_sink([](std::string_view text) {
    std::lock_guard lock(g_said_mutex);
    g_said += text;
  });
  platform::env_set_directory(folder.string());
  frontend::iom_reset();
  deck_at_rest();
  emu::reserve_emulated_memory();
  std::string error;
  if (!emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) return error;
  if (!machine::start({"game.ini", "SOFTWARE", 10}, &error)) return error;
  return "";
}
std::string start_at_rest(const fs::path& folder) {
  std::string error = start_machine(folder);
  if (error.empty() && !control::mmc_wait_idle(kPatienceMs)) error = "the machine did not come to rest";
  return error;
}

void key_switch(u8 key, bool on) { frontend::iom_set_input(kSwitchGroup, kKeySwitchByte, on ? u8(0xFF & ~key) : 0xFF); }

// The operator's change to ticket collects, saved as "SAVE MACHINE OPTIONS" saves it (which clears
// the memory): the printer as the only pay-out device.
std::string choose_tickets() {
  key_switch(kAuditKey, true);
  if (!wait_for([] { return control::flt_is_active(kAuditFault); })) return "the audit key did not open audit mode";
  frontend::iom_set_input(kSwitchGroup, 0, kDoorsAtRest | kLogicDoor);
  if (!wait_for([] { return (gos::gos_control(gos::DEV_DSD, 6, 0, 0) & kLogicDoor) != 0; })) return "the logic door did not open";
  namespace opt = screens::opt;
  if (opt::load_working() != 1) return "no stored options";
  opt::working().rec.printer_driver = 1;
  opt::working().rec.hopper_driver = 0;
  opt::working().rec.collect_type = 1;
  if (!opt::save_machine_options()) return "the options were not saved";
  frontend::iom_set_input(kSwitchGroup, 0, kDoorsAtRest);
  key_switch(kAuditKey, false);
  if (!wait_for([] { return !control::flt_is_active(kAuditFault); })) return "audit mode did not end";
  if (!control::mmc_wait_idle(kPatienceMs)) return "the machine did not come to rest";
  if (control::acc_get_collect_type() != 1) return "the collect type is not tickets";
  return "";
}

enum class Pay { Ticket, Hopper };
// How the child's run ends: as it goes, the printer's report of its ticket never arriving (the power
// fails right after the ticket came out), or the ticket never coming out (the printer took the
// request and jammed without a word).
enum class Printer { Works, DiesAfterPrint, Jammed };

// The printer's control with every print request taken and nothing put out.
gos::gos_dev_fn g_printer_control = nullptr;
int printer_that_jams(gos::gos_device* row, intptr_t code, intptr_t a, intptr_t b) {
  constexpr intptr_t kPrint = 11;
  return code == kPrint ? 1 : g_printer_control(row, code, a, b);
}
bool jam_the_printer() {
  gos::gos_device row = gos::gos_device_row(gos::DEV_PRINTER);
  if (!row.control) return false;
  g_printer_control = row.control;
  row.control = printer_that_jams;
  return gos::gos_install_device(gos::DEV_PRINTER, &row) == 1;
}

// How the child's hopper reports its coins: as they come, or with the machine stopped inside the
// report of coin kFrozenCoin, before the machine books it or once its booking is on the disk.
// Or with the disk refusing the booking of coin `coins` of the row, the machine going on (its coin
// report made, the hopper's motor task ended) until the kill.
enum class Freeze { None, BeforeBooking, AfterBooking, BookingRefused };
constexpr int kFrozenCoin = 3;

constexpr char kCollecting = 'C', kTicketOut = 'P', kTicketShown = 'T', kCoinFrozen = 'H';

int g_report_fd = -1;
void report(char c) { [[maybe_unused]] ssize_t n = ::write(g_report_fd, &c, 1); }

// The printer's report never leaves: the machine is stopped by the kill with its ticket out.
platform::HostPort g_dying_port;
void printer_dies(i32, i32) {
  report(kTicketOut);
  for (;;) ::pause();
}

// The machine's hopper handlers with the coin report wrapped: the frozen coin's report never returns.
Freeze g_freeze = Freeze::None;
const platform::HandlerTable* g_machine_hopper = nullptr;
platform::DeviceHandler g_hopper_slots[16];
platform::HandlerTable g_hopper_table{g_hopper_slots, 0};
int g_coins_reported = 0;  // on the hopper's motor task only
int g_frozen_coin = kFrozenCoin;
fs::path g_child_folder;
std::atomic<gos::gos_pid> g_refused_on{-1};  // the motor task whose coin's booking was refused

// The static-RAM image cannot be replaced: a folder stands where its new file goes.
// A folder in the new image's place. The machine may be writing its memory back at this instant,
// its new image a file in that place until the write ends: the folder goes in once it has.
bool block_the_image(const fs::path& folder) {
  const fs::path blocked = folder / "Sramzv.bin.new" / "blocked";
  return wait_until([&] {
    std::error_code ec;
    fs::create_directories(blocked, ec);
    return fs::is_directory(blocked, ec);
  });
}
void unblock_the_image(const fs::path& folder) { fs::remove_all(folder / "Sramzv.bin.new"); }

i32 coin_out_that_freezes(i32 argument) {
  const bool frozen = ++g_coins_reported == g_frozen_coin;
  if (frozen && g_freeze == Freeze::BeforeBooking) {
    report(kCoinFrozen);
    for (;;) ::pause();
  }
  if (frozen && g_freeze == Freeze::BookingRefused) block_the_image(g_child_folder);
  const i32 more = platform::call_handler(g_machine_hopper, platform::kHopperCoinOutSlot, argument);
  if (frozen && g_freeze == Freeze::BookingRefused) {
    g_refused_on = gos::gos_getpid();
    return more;
  }
  if (frozen) {
    report(kCoinFrozen);
    for (;;) ::pause();
  }
  return more;
}
bool freeze_the_hopper() {
  g_machine_hopper = control::mmc_handler_table(control::HandlerTableId::Hopper);
  if (!g_machine_hopper || g_machine_hopper->count > int(std::size(g_hopper_slots)) ||
      g_machine_hopper->count <= platform::kHopperCoinOutSlot)
    return false;
  std::copy_n(g_machine_hopper->slots, g_machine_hopper->count, g_hopper_slots);
  g_hopper_slots[platform::kHopperCoinOutSlot] = coin_out_that_freezes;
  g_hopper_table.count = g_machine_hopper->count;
  return gos::gos_control(gos::DEV_HOPPER, 8, reinterpret_cast<intptr_t>(&g_hopper_table), 0) == 1;
}

// The child: the machine credits coins from the deck's coin button, and the deck's Collect pays them.
[[noreturn]] void child_run(const fs::path& folder, u32 credit, Printer printer, Freeze freeze) {
  g_child_folder = folder;
  std::string error = start_at_rest(folder);
  if (error.empty() && printer == Printer::DiesAfterPrint) {
    g_dying_port = platform::host_port();
    g_dying_port.printer_event = printer_dies;
    platform::set_host_port(&g_dying_port);
  }
  if (error.empty() && printer == Printer::Jammed && !jam_the_printer()) error = "the printer was not replaced";
  g_freeze = freeze;
  if (error.empty() && freeze != Freeze::None && !freeze_the_hopper()) error = "the hopper's handlers were not replaced";
  if (error.empty()) {
    frontend::iom_set_coin_key(true);
    if (!wait_for([credit] { return control::acc_meter(control::M_CREDIT) >= credit; })) error = "no coins credited";
    frontend::iom_set_coin_key(false);
  }
  if (error.empty() && !control::mmc_wait_idle(kPatienceMs)) error = "the coins did not end at rest";
  if (!error.empty()) {
    std::fprintf(stderr, "child: %s\n%s", error.c_str(), said().c_str());
    std::_Exit(1);
  }
  const u32 before = control::acc_meter(control::M_CREDIT);
  [[maybe_unused]] ssize_t n = ::write(g_report_fd, &before, sizeof before);
  press_keys(kCollectKey, [] { return true; });
  // The coin whose booking the disk refused has been reported, and the hopper's motor task has done
  // all it does after it: the kill finds the hopper file as the machine leaves it.
  if (freeze == Freeze::BookingRefused &&
      wait_for([] { return g_refused_on != -1 && gos::gos_getname(g_refused_on) == "NonGosThread"; }))
    report(kCoinFrozen);
  // The machine waits for a ticket that does not come.
  if (printer == Printer::Jammed &&
      wait_for([] { return control::col_collect_running() && control::acc_meter(kTicketWaiting) != 0; }))
    report(kTicketShown);
  for (;;) ::pause();
}

// The child of the coin rows: `credit` in coins from the deck's coin button; the credit the machine
// shows after the last of them is reported, and the kill follows.
[[noreturn]] void child_coins(const fs::path& folder, u32 credit) {
  std::string error = start_at_rest(folder);
  if (error.empty()) {
    frontend::iom_set_coin_key(true);
    if (!wait_for([credit] { return control::acc_meter(control::M_CREDIT) >= credit; })) error = "no coins credited";
    frontend::iom_set_coin_key(false);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "child: %s\n%s", error.c_str(), said().c_str());
    std::_Exit(1);
  }
  const u32 counted = control::acc_meter(control::M_CREDIT);
  [[maybe_unused]] ssize_t n = ::write(g_report_fd, &counted, sizeof counted);
  for (;;) ::pause();
}

// The machine's own process: this program again, running only MachineProcess.Runs with its part
// in the environment (a process of its own, as the front end's is, with no threads of the tests).
constexpr const char* kRoleVar = "ZV5_MONEY_ROLE";
// `zone`, when given, is the child's time zone (TZ).
pid_t start_machine_process(const std::string& role, const fs::path& folder, u32 credit, Printer printer, int report_fd,
                            Freeze freeze = Freeze::None, const char* zone = nullptr, int coin = kFrozenCoin) {
  std::vector<std::string> variables = {std::string(kRoleVar) + "=" + role, "ZV5_MONEY_FOLDER=" + folder.string(),
                                        "ZV5_MONEY_CREDIT=" + std::to_string(credit),
                                        "ZV5_MONEY_PRINTER=" + std::to_string(int(printer)),
                                        "ZV5_MONEY_FREEZE=" + std::to_string(int(freeze)),
                                        "ZV5_MONEY_REPORT=" + std::to_string(report_fd),
                                        "ZV5_MONEY_COIN=" + std::to_string(coin)};
  if (zone) variables.push_back(std::string("TZ=") + zone);
  return start_test_process("MachineProcess.Runs", variables);
}

TEST(MachineProcess, Runs) {
  const char* role = std::getenv(kRoleVar);
  if (!role) GTEST_SKIP() << "the machine's process of the crash tests";
  const fs::path folder = std::getenv("ZV5_MONEY_FOLDER");
  g_report_fd = std::atoi(std::getenv("ZV5_MONEY_REPORT"));
  g_frozen_coin = std::atoi(std::getenv("ZV5_MONEY_COIN"));
  if (std::string(role) == "collect")
    child_run(folder, u32(std::atol(std::getenv("ZV5_MONEY_CREDIT"))), Printer(std::atoi(std::getenv("ZV5_MONEY_PRINTER"))),
              Freeze(std::atoi(std::getenv("ZV5_MONEY_FREEZE"))));
  if (std::string(role) == "coins") child_coins(folder, u32(std::atol(std::getenv("ZV5_MONEY_CREDIT"))));
  std::string error = start_at_rest(folder);
  if (error.empty()) error = choose_tickets();
  machine::stop();
  if (!error.empty()) std::fprintf(stderr, "ticket machine: %s\n%s", error.c_str(), said().c_str());
  std::_Exit(error.empty() ? 0 : 1);
}

// The machines the tests copy, made once per process and removed at its end: a hopper machine as the
// tool leaves it ("hopper"), and the same machine switched to tickets by the operator ("ticket").
struct Folders {
  fs::path base;
  std::string error;  // "" or what failed
};
const Folders& machine_folders() {
  // Never destroyed: the removal at the process's end reads it after every static has gone.
  static const Folders* const folders = new Folders([] {
    Folders f;
    f.base = fs::path(::testing::TempDir()) / ("zv5-money-" + std::to_string(::getpid()));
    fs::remove_all(f.base);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(machine_folders().base, ec);
    });
    const std::string tool = std::string(ZV5MACHINE_PATH) + " " + (f.base / "hopper").string() + " > /dev/null";
    if (std::system(tool.c_str()) != 0) {
      f.error = "the machine tool failed";
      return f;
    }
    fs::copy(f.base / "hopper", f.base / "ticket", fs::copy_options::recursive);
    std::ofstream(f.base / "ticket" / "zv5.cfg")
        << "COIN_ACCEPTOR[02,02\nHOPPER[02,02\nPRINTER[01,03\nTOUCH_SCREEN[02,02\n";
    int status = 0;
    pid_t child = start_machine_process("setup", f.base / "ticket", 0, Printer::Works, -1);
    if (child == -1 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      f.error = "the ticket machine was not set up";
    return f;
  }());
  return *folders;
}

// The time zone a row's child prints its ticket in (with daylight saving, in force at the end of
// December), and the zones its restart may run in, in POSIX form so that no zone data is needed.
constexpr const char* kPrintZone = "AEST-10AEDT,M10.1.0,M4.1.0/3";

struct Row {
  const char* name;
  Pay pay;
  int coins;  // hopper: killed after this many coins left the hopper
  int delay_ms;
  Printer printer = Printer::Works;
  Freeze freeze = Freeze::None;
  const char* restart_zone = nullptr;  // given: printed in kPrintZone, restarted in this zone
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class KilledDuringCollect : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_EQ(machine_folders().error, "");
    base_ = machine_folders().base;
    const Row& row = GetParam();
    folder_ = base_ / ("row-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::copy(base_ / (row.pay == Pay::Ticket ? "ticket" : "hopper"), folder_, fs::copy_options::recursive);
    // A printer that cannot put its ticket out: where its paper goes is blocked.
    if (row.printer == Printer::Jammed) fs::create_directories(folder_ / "printer.txt" / "blocked");
  }
  void TearDown() override {
    if (started_) machine::stop();
    base::set_log_sink({});
    platform::env_set_directory("");
    fs::remove_all(folder_);
    if (GetParam().restart_zone) in_zone(nullptr);
  }

  // The test process's time zone: `zone`, or the one it had before (nullptr).
  static void in_zone(const char* zone) {
    static const std::optional<std::string> original = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    if (zone) ::setenv("TZ", zone, 1);
    else if (original) ::setenv("TZ", original->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  // Runs the child until the row's moment, kills it, and gives the credit before the collect.
  u32 run_and_kill(const Row& row) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = start_machine_process("collect", folder_, row.pay == Pay::Ticket ? kTicketCredit : kHopperCredit, row.printer,
                                        pipe_fds[1], row.freeze, row.restart_zone ? kPrintZone : nullptr,
                                        row.coins);
    EXPECT_NE(child, -1);
    ::close(pipe_fds[1]);
    auto receive = [fd = pipe_fds[0]](void* out, size_t size) {
      pollfd wait{fd, POLLIN, 0};
      return ::poll(&wait, 1, kPatienceMs * 3) == 1 && ::read(fd, out, size) == ssize_t(size);
    };
    u32 before = 0;
    bool collecting = receive(&before, sizeof before);
    bool moment = false;
    if (collecting) {
      if (row.freeze != Freeze::None) {
        char c = 0;
        moment = receive(&c, 1) && c == kCoinFrozen;
      } else if (row.printer != Printer::Works) {
        char c = 0;
        moment = receive(&c, 1) && c == (row.printer == Printer::Jammed ? kTicketShown : kTicketOut);
      } else if (row.pay == Pay::Ticket) {
        moment = wait_for([this] {
          std::error_code ec;
          return fs::is_regular_file(folder_ / "printer.txt", ec) && fs::file_size(folder_ / "printer.txt", ec) > 0;
        });
      } else {
        moment = wait_for([&] { return hopper_coins(folder_).value_or(kFullHopper) <= kFullHopper - u32(row.coins); });
      }
      if (moment) std::this_thread::sleep_for(std::chrono::milliseconds(row.delay_ms));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fds[0]);
    EXPECT_TRUE(collecting) << "the child did not get to its collect";
    EXPECT_TRUE(moment) << "the row's moment did not come";
    return before;
  }

  void restart() {
    if (GetParam().restart_zone) in_zone(GetParam().restart_zone);
    std::string error = start_machine(folder_);
    started_ = true;
    ASSERT_EQ(error, "") << said();
  }

  static int next_;
  fs::path base_;
  fs::path folder_;
  bool started_ = false;
};
int KilledDuringCollect::next_ = 0;

TEST_P(KilledDuringCollect, NothingPaidComesBackAndNothingIsPaidTwice) {
  const Row& row = GetParam();
  const u32 before = run_and_kill(row);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(before, 0u);
  const u32 coins_left = hopper_coins(folder_).value_or(0);
  if (row.printer == Printer::Jammed) fs::remove_all(folder_ / "printer.txt");  // the jam cleared
  if (row.freeze == Freeze::BookingRefused) unblock_the_image(folder_);
  const Tickets printed = cashout_tickets(folder_);
  ASSERT_NO_FATAL_FAILURE(restart());

  if (row.pay == Pay::Hopper) {
    // What the start books, it books before the machine comes to rest.
    ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << "the machine did not come to rest\n" << said();
    const u32 paid = (kFullHopper - coins_left) * kToken;
    EXPECT_GE(kFullHopper - coins_left, u32(row.coins)) << "the coins the kill came after";
    EXPECT_EQ(control::acc_meter(control::M_CREDIT) + paid, before) << "credit after the restart and the coins paid";
    EXPECT_EQ(control::acc_meter(control::M_CASH_OUT), paid) << "Cash Out: the coins the hopper paid";
    EXPECT_EQ(control::acc_meter(506), paid) << "the hopper's amount of this collect";
    EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), 0u);
    EXPECT_FALSE(control::flt_is_active(control::kAnyFault)) << said();
  } else if (row.printer == Printer::Jammed) {
    // No ticket came out: the machine still owes the whole credit, locked up for the attendant, and
    // says so.
    EXPECT_EQ(printed.count, 0);
    EXPECT_TRUE(wait_for([] { return control::flt_is_active(kTicketFault); })) << said();
    EXPECT_TRUE(wait_for([] { return said().find("No Ticket Printed") != std::string::npos; })) << said();
    EXPECT_EQ(control::acc_meter(control::M_CREDIT), before);
    EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), 0u);
    // The attendant pays it by hand at the jackpot key: it leaves once, and no ticket follows.
    key_switch(kJackpotKey, true);
    EXPECT_TRUE(wait_for([] { return !control::flt_is_active(control::kAnyFault); })) << said();
    key_switch(kJackpotKey, false);
    EXPECT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
    EXPECT_EQ(control::acc_meter(control::M_CREDIT), 0u);
    EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), before) << "Cancelled Credits: the hand pay, once";
    EXPECT_EQ(cashout_tickets(folder_).count, 0) << "no ticket printed for what the attendant paid";
  } else {
    // The ticket came out: it is booked as printed, however far the booking had got.
    EXPECT_EQ(printed.count, 1);
    EXPECT_EQ(printed.cents, before);
    EXPECT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
    EXPECT_FALSE(control::flt_is_active(kTicketFault)) << "no cancel left for the attendant to pay\n" << said();
    EXPECT_EQ(control::acc_meter(control::M_CREDIT) + printed.cents, before) << "credit after the restart and the ticket";
    EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), printed.cents) << "Cancelled Credits: the ticket";
    EXPECT_EQ(control::acc_meter(116), printed.cents) << "the cancelled amount of this collect";
    EXPECT_EQ(control::acc_meter(kTicketWaiting), 0u) << "nothing left to pay by ticket";
    EXPECT_EQ(control::acc_meter(169), printed.cents) << "the ticket record's amount";
    if (row.restart_zone) {
      // The jackpot key, seen by the machine, finds nothing to pay by hand.
      const int presses = logged(control::OPERATOR_KEY_MTYPE, kJackpotKeyNumber, 1);
      key_switch(kJackpotKey, true);
      EXPECT_TRUE(wait_for([presses] { return logged(control::OPERATOR_KEY_MTYPE, kJackpotKeyNumber, 1) > presses; }));
      key_switch(kJackpotKey, false);
      EXPECT_TRUE(wait_for([] { return logged(control::OPERATOR_KEY_MTYPE, kJackpotKeyNumber, 0) > 0; }));
      EXPECT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
      EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), printed.cents) << "nothing paid a second time\n" << said();
      EXPECT_EQ(control::acc_meter(control::M_CREDIT) + printed.cents, before);
    }
  }
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), before) << "Cash In: the coins credited";
  EXPECT_EQ(control::acc_self_audit(), 1) << "the books balance";
}

// A second after a coin is eight coins later (one every 125 ms): the kill often falls inside that
// coin's report. The last rows stop the machine there on purpose, before the coin's booking and
// after it is on the disk.
const Row kRows[] = {
    {"TicketAtOnce", Pay::Ticket, 0, 0},
    {"Ticket100ms", Pay::Ticket, 0, 100},
    {"Ticket1000ms", Pay::Ticket, 0, 1000},
    {"FirstCoinAtOnce", Pay::Hopper, 1, 0},
    {"FirstCoin100ms", Pay::Hopper, 1, 100},
    {"FirstCoin1000ms", Pay::Hopper, 1, 1000},
    {"FifthCoinAtOnce", Pay::Hopper, 5, 0},
    {"FifthCoin100ms", Pay::Hopper, 5, 100},
    {"FifthCoin1000ms", Pay::Hopper, 5, 1000},
    // Fault 49 pending at the restart: the ticket out but never reported, and the ticket never out.
    {"TicketOutNotReported", Pay::Ticket, 0, 0, Printer::DiesAfterPrint},
    {"TicketNeverOut", Pay::Ticket, 0, 0, Printer::Jammed},
    // The third coin out of the hopper and the machine stopped in its report.
    {"CoinOutBeforeItsBooking", Pay::Hopper, kFrozenCoin, 0, Printer::Works, Freeze::BeforeBooking},
    {"CoinBookedInItsReport", Pay::Hopper, kFrozenCoin, 0, Printer::Works, Freeze::AfterBooking},
    // The disk refuses the booking of the first or the third coin: that coin is out, and the hopper
    // file still counts it as the collect's.
    {"FirstCoinsBookingRefused", Pay::Hopper, 1, 0, Printer::Works, Freeze::BookingRefused},
    {"ThirdCoinsBookingRefused", Pay::Hopper, 3, 0, Printer::Works, Freeze::BookingRefused},
    // The ticket out but never reported, printed in a zone with daylight saving and restarted in the
    // same zone, in UTC, ten hours east of it, and in another zone with daylight saving.
    {"TicketOutRestartedInTheSameZone", Pay::Ticket, 0, 0, Printer::DiesAfterPrint, Freeze::None, kPrintZone},
    {"TicketOutRestartedInUtc", Pay::Ticket, 0, 0, Printer::DiesAfterPrint, Freeze::None, "UTC0"},
    {"TicketOutRestartedTenHoursEast", Pay::Ticket, 0, 0, Printer::DiesAfterPrint, Freeze::None, "<+10>-10"},
    {"TicketOutRestartedWithDaylightSaving", Pay::Ticket, 0, 0, Printer::DiesAfterPrint, Freeze::None,
     "EST5EDT,M3.2.0,M11.1.0"},
};
INSTANTIATE_TEST_SUITE_P(Rows, KilledDuringCollect, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- Coins in, then a kill ----

struct CoinRow {
  const char* name;
  int coins;
  int delay_ms;  // from the credit of the last coin to the kill
};
void PrintTo(const CoinRow& row, std::ostream* os) { *os << row.name; }

class KilledAfterCoins : public ::testing::TestWithParam<CoinRow> {
 protected:
  void SetUp() override {
    ASSERT_EQ(machine_folders().error, "");
    folder_ = machine_folders().base / ("coins-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::copy(machine_folders().base / "hopper", folder_, fs::copy_options::recursive);
  }
  void TearDown() override {
    if (started_) machine::stop();
    base::set_log_sink({});
    platform::env_set_directory("");
    fs::remove_all(folder_);
  }
  static int next_;
  fs::path folder_;
  bool started_ = false;
};
int KilledAfterCoins::next_ = 0;

TEST_P(KilledAfterCoins, EveryCoinTheMachineCountedIsThereAfterTheRestart) {
  const CoinRow& row = GetParam();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = start_machine_process("coins", folder_, u32(row.coins) * kToken, Printer::Works, pipe_fds[1]);
  ASSERT_NE(child, -1);
  ::close(pipe_fds[1]);
  pollfd wait{pipe_fds[0], POLLIN, 0};
  u32 counted = 0;
  const bool reported = ::poll(&wait, 1, kPatienceMs * 3) == 1 && ::read(pipe_fds[0], &counted, sizeof counted) == sizeof counted;
  if (reported) std::this_thread::sleep_for(std::chrono::milliseconds(row.delay_ms));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(reported) << "the child did not credit its coins";
  ASSERT_GE(counted, u32(row.coins) * kToken);

  const std::string error = start_machine(folder_);
  started_ = true;
  ASSERT_EQ(error, "") << said();
  ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
  // A coin the deck may still have been crediting as its button came up is there too.
  EXPECT_GE(control::acc_meter(control::M_CREDIT), counted) << "the credit the machine showed before the kill";
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), control::acc_meter(control::M_CREDIT)) << "Cash In: every coin";
  EXPECT_EQ(control::acc_self_audit(), 1) << "the books balance";
}

const CoinRow kCoinRows[] = {
    {"OneCoinAtOnce", 1, 0},    {"OneCoin100ms", 1, 100},    {"OneCoin1000ms", 1, 1000},
    {"ThreeCoinsAtOnce", 3, 0}, {"ThreeCoins100ms", 3, 100}, {"ThreeCoins1000ms", 3, 1000},
    {"TenCoinsAtOnce", 10, 0},  {"TenCoins100ms", 10, 100},  {"TenCoins1000ms", 10, 1000},
};
INSTANTIATE_TEST_SUITE_P(Rows, KilledAfterCoins, ::testing::ValuesIn(kCoinRows),
                         [](const ::testing::TestParamInfo<CoinRow>& info) { return std::string(info.param.name); });

// ---- The machine in this process: disk faults, the hopper file at a start, an unwritable printer ----

// The credit the static-RAM image on the disk holds.
u32 credit_on_disk(const fs::path& folder) {
  const std::string image = read_text(folder / "Sramzv.bin");
  const size_t at = size_t(platform::meter_word(control::M_CREDIT)) * sizeof(u32);
  u32 credit = 0;
  if (image.size() >= at + sizeof credit) std::memcpy(&credit, image.data() + at, sizeof credit);
  return credit;
}

class MachineHere : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(machine_folders().error, ""); }
  void TearDown() override {
    if (started_) machine::stop();
    base::set_log_sink({});
    platform::env_set_directory("");
    if (!folder_.empty()) fs::remove_all(folder_);
    if (mounted_) small_disk::unmount(mount_);
    if (!mount_.empty()) fs::remove_all(mount_);
  }

  // A copy of machine `which` ("hopper" or "ticket") in `parent` (a folder of the test's own when empty).
  void copy_machine(const std::string& which, fs::path parent = {}) {
    if (parent.empty()) parent = machine_folders().base;
    folder_ = parent / ("here-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::copy(machine_folders().base / which, folder_, fs::copy_options::recursive);
  }
  // A small tmpfs of the test's own; false (skip) when this process may not mount one.
  bool mount_small_disk() {
    mount_ = fs::path(::testing::TempDir()) / ("zv5-small-disk-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::create_directories(mount_);
    mounted_ = small_disk::mount(mount_);
    return mounted_;
  }
  // Fills the small disk but for a little room, with the machine running on it: the hopper and
  // printer files still fit, a static-RAM image does not.
  void fill_small_disk() {
    ASSERT_TRUE(small_disk::fill(mount_, 64 * 1024, folder_)) << "the machine's folder never held still while the disk filled";
  }

  void start(u32 credit = 0) {
    const std::string error = start_at_rest(folder_);
    started_ = true;
    ASSERT_EQ(error, "") << said();
    if (credit == 0) return;
    frontend::iom_set_coin_key(true);
    const bool credited = wait_for([credit] { return control::acc_meter(control::M_CREDIT) >= credit; });
    frontend::iom_set_coin_key(false);
    ASSERT_TRUE(credited) << "no coins credited";
    ASSERT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
    const u32 now = control::acc_meter(control::M_CREDIT);
    ASSERT_TRUE(wait_for([&] { return credit_on_disk(folder_) == now; })) << "the coins' credit reached the disk";
  }
  void stop() {
    machine::stop();
    started_ = false;
  }

  static int next_;
  fs::path folder_, mount_;
  bool mounted_ = false, started_ = false;
};
int MachineHere::next_ = 0;

enum class DiskFault { NewImageIsAFolder, SmallDiskFull };
struct DiskRow {
  const char* name;
  Pay pay;
  bool collect;  // the fault found by a collect, or by the idle machine's own writes
  DiskFault fault;
};
void PrintTo(const DiskRow& row, std::ostream* os) { *os << row.name; }

constexpr int kDiskFault = control::kDiskFault;
constexpr const char* kDiskFaultText = "Disk Write Error - Payouts Held";  // the sample game's text

class BookingOffTheDisk : public MachineHere, public ::testing::WithParamInterface<DiskRow> {
 protected:
  void cause() {
    if (GetParam().fault == DiskFault::NewImageIsAFolder) ASSERT_TRUE(block_the_image(folder_)) << "a folder in the new image's place";
    else ASSERT_NO_FATAL_FAILURE(fill_small_disk());
  }
  void remove_cause() {
    if (GetParam().fault == DiskFault::NewImageIsAFolder) unblock_the_image(folder_);
    else small_disk::free(mount_);
  }
  // What the attendant sees while the disk refuses the machine's memory, and that nothing left.
  void expect_disk_fault(u32 before, u32 coins) {
    EXPECT_TRUE(wait_for([] { return control::flt_is_active(kDiskFault); })) << "the disk fault\n" << said();
    EXPECT_FALSE(control::flt_is_active(kMemoryFault)) << "no memory fault";
    EXPECT_TRUE(wait_for([] { return control::mlh_shown_text(control::kFaultLine).find(kDiskFaultText) != std::string::npos; }))
        << "the message line: " << control::mlh_shown_text(control::kFaultLine);
    EXPECT_TRUE(wait_for([] { return logged(control::STATIC_METER_MTYPE, control::kDiskWriteError, 1) > 0; }))
        << "the event log's record";
    EXPECT_NE(said().find("cannot write the machine memory to"), std::string::npos) << said();
    EXPECT_EQ(cashout_tickets(folder_).count, 0) << "no ticket";
    EXPECT_EQ(hopper_coins(folder_).value_or(0), coins) << "no coin left the hopper";
    EXPECT_EQ(credit_on_disk(folder_), before) << "the credit on the disk";
    EXPECT_EQ(control::acc_meter(control::M_CREDIT), before) << "the credit on the machine";
  }
};

TEST_P(BookingOffTheDisk, NothingLeavesWhileItLastsAndTheFaultEndsWithTheDisksRefusal) {
  const DiskRow& row = GetParam();
  if (row.fault == DiskFault::SmallDiskFull && !mount_small_disk()) GTEST_SKIP() << small_disk::kSkipReason;
  copy_machine(row.pay == Pay::Ticket ? "ticket" : "hopper", mount_);
  ASSERT_NO_FATAL_FAILURE(start(row.pay == Pay::Ticket ? kTicketCredit : kHopperCredit));
  const u32 before = control::acc_meter(control::M_CREDIT);
  const u32 coins = hopper_coins(folder_).value_or(0);
  ASSERT_NO_FATAL_FAILURE(cause());
  if (row.collect) press_keys(kCollectKey, [] { return control::flt_is_active(kDiskFault); });
  expect_disk_fault(before, coins);

  // Started again while the disk still refuses: the same fault, no memory reset asked for.
  stop();
  const std::string error = start_machine(folder_);
  started_ = true;
  ASSERT_EQ(error, "") << said();
  expect_disk_fault(before, coins);

  // The cause gone: the fault ends by itself within a few seconds, with the credit as it was.
  remove_cause();
  EXPECT_TRUE(wait_until([] { return !control::flt_is_active(control::kAnyFault); }, std::chrono::seconds(10)))
      << "the fault ended\n" << said();
  EXPECT_TRUE(wait_for([] { return logged(control::STATIC_METER_MTYPE, control::kDiskWriteError, 0) > 0; }))
      << "the event log's record of the end";
  EXPECT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), before);
  EXPECT_EQ(credit_on_disk(folder_), before);
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_FALSE(control::flt_is_active(control::kAnyFault)) << "no fault after a restart\n" << said();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), before);

  // A collect now pays the credit, once.
  press_keys(kCollectKey, [] { return control::col_collect_running() || control::acc_meter(control::M_CREDIT) == 0; });
  EXPECT_TRUE(wait_for([] { return control::acc_meter(control::M_CREDIT) == 0 && !control::col_collect_running(); }))
      << said();
  EXPECT_TRUE(control::mmc_wait_idle(kPatienceMs)) << said();
  if (row.pay == Pay::Ticket) {
    EXPECT_EQ(cashout_tickets(folder_).count, 1);
    EXPECT_EQ(cashout_tickets(folder_).cents, before);
  } else {
    EXPECT_EQ(coins - hopper_coins(folder_).value_or(0), before / kToken) << "the coins paid";
  }
  EXPECT_EQ(control::acc_self_audit(), 1) << "the books balance";
}

const DiskRow kDiskRows[] = {
    {"IdleNewImageIsAFolder", Pay::Hopper, false, DiskFault::NewImageIsAFolder},
    {"IdleSmallDiskFull", Pay::Hopper, false, DiskFault::SmallDiskFull},
    {"TicketNewImageIsAFolder", Pay::Ticket, true, DiskFault::NewImageIsAFolder},
    {"TicketSmallDiskFull", Pay::Ticket, true, DiskFault::SmallDiskFull},
    {"HopperNewImageIsAFolder", Pay::Hopper, true, DiskFault::NewImageIsAFolder},
    {"HopperSmallDiskFull", Pay::Hopper, true, DiskFault::SmallDiskFull},
};
INSTANTIATE_TEST_SUITE_P(Rows, BookingOffTheDisk, ::testing::ValuesIn(kDiskRows),
                         [](const ::testing::TestParamInfo<DiskRow>& info) { return std::string(info.param.name); });

// The third coin of a hopper collect out with its booking refused: the hopper file keeps the coins
// unsettled while the disk refuses, and settles them once the disk has taken their bookings.
TEST_F(MachineHere, CoinsWhoseBookingTheDiskRefusedAreSettledOnceItTakesThem) {
  copy_machine("hopper");
  ASSERT_NO_FATAL_FAILURE(start(kHopperCredit));
  const u32 before = control::acc_meter(control::M_CREDIT);
  const u32 coins = hopper_coins(folder_).value_or(0);
  g_child_folder = folder_;
  g_freeze = Freeze::BookingRefused;
  g_frozen_coin = kFrozenCoin;
  g_coins_reported = 0;
  struct Thaw {
    ~Thaw() { g_freeze = Freeze::None; }
  } thaw;
  ASSERT_TRUE(freeze_the_hopper());
  press_keys(kCollectKey, [] { return control::flt_is_active(kDiskFault); });
  auto unsettled = [this] { return read_text(folder_ / "hopper.cfg").find("Unsettled=") != std::string::npos; };
  EXPECT_TRUE(wait_for([] { return control::flt_is_active(kDiskFault) && !control::col_collect_running(); })) << said();
  EXPECT_TRUE(wait_for([] { return !platform::pcw_hopper_state().motor; }));
  EXPECT_EQ(coins - hopper_coins(folder_).value_or(0), u32(kFrozenCoin)) << "the coins out";
  EXPECT_TRUE(unsettled()) << read_text(folder_ / "hopper.cfg");
  unblock_the_image(folder_);
  EXPECT_TRUE(wait_until([] { return !control::flt_is_active(control::kAnyFault); }, std::chrono::seconds(10))) << said();
  EXPECT_TRUE(wait_for([&] { return !unsettled(); })) << read_text(folder_ / "hopper.cfg");
  const u32 paid = kFrozenCoin * kToken;
  EXPECT_EQ(control::acc_meter(control::M_CREDIT) + paid, before);
  EXPECT_EQ(credit_on_disk(folder_) + paid, before);
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(control::acc_meter(control::M_CREDIT) + paid, before) << "nothing booked again at the start";
  EXPECT_EQ(said().find("not settled"), std::string::npos) << said();
  EXPECT_EQ(control::acc_self_audit(), 1) << "the books balance";
}

// A coin put in while the disk refuses the machine's memory is refused with it: it is not credited,
// so no restart can lose it, and once the disk takes the memory again coins are credited as before.
TEST_F(MachineHere, ACoinWhoseBookingTheDiskRefusesIsRejected) {
  copy_machine("hopper");
  ASSERT_NO_FATAL_FAILURE(start(kTicketCredit));
  const u32 before = control::acc_meter(control::M_CREDIT);
  ASSERT_TRUE(block_the_image(folder_)) << "a folder in the new image's place";
  auto refused = [] {
    const std::string text = said();
    int n = 0;
    for (size_t at = text.find("coin refused"); at != std::string::npos; at = text.find("coin refused", at + 1)) ++n;
    return n;
  };
  // The first coin finds the disk refusing, the next ones find the fault.
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_for([&] { return refused() >= 3; })) << said();
  frontend::iom_set_coin_key(false);
  EXPECT_TRUE(control::flt_is_active(kDiskFault)) << said();
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), before) << "no coin credited";
  EXPECT_EQ(control::acc_meter(control::M_CASH_IN), before) << "no coin counted";
  unblock_the_image(folder_);
  EXPECT_TRUE(wait_until([] { return !control::flt_is_active(control::kAnyFault); }, std::chrono::seconds(10))) << said();
  EXPECT_EQ(credit_on_disk(folder_), before);
  frontend::iom_set_coin_key(true);
  EXPECT_TRUE(wait_for([&] { return control::acc_meter(control::M_CREDIT) > before; })) << "coins credited again";
  frontend::iom_set_coin_key(false);
  EXPECT_EQ(control::acc_self_audit(), 1) << "the books balance";
}

class UnsettledAtAStart : public MachineHere, public ::testing::WithParamInterface<int> {};

// The collect the machine stopped in had booked two coins (meter 506); the hopper file says how many
// left the hopper.
TEST_P(UnsettledAtAStart, OnlyTheOneCoinInFlightIsBookedAndAnyOtherCountIsRecorded) {
  constexpr u32 kBooked = 2;
  const int more = GetParam();
  copy_machine("hopper");
  ASSERT_NO_FATAL_FAILURE(start(5 * kToken));
  {
    control::CriticalRegion region;
    control::acc_write_meter(506, kBooked * kToken);
  }
  stop();
  const u32 coins = hopper_coins(folder_).value_or(0);
  std::ofstream(folder_ / "hopper.cfg") << "Coins=" << coins << "\nUnsettled=" << kBooked + u32(more) << "\n";

  ASSERT_NO_FATAL_FAILURE(start());
  const u32 credit = control::acc_meter(control::M_CASH_IN);
  if (more == 1) {
    EXPECT_EQ(control::acc_meter(control::M_CREDIT) + kToken, credit) << "the coin in flight is booked";
    EXPECT_EQ(control::acc_meter(control::M_CASH_OUT), kToken);
  } else {
    EXPECT_EQ(control::acc_meter(control::M_CREDIT), credit) << "nothing booked on a guess";
    EXPECT_EQ(control::acc_meter(control::M_CASH_OUT), 0u);
    EXPECT_NE(said().find("not settled"), std::string::npos) << "a warning line\n" << said();
    EXPECT_EQ(logged(control::HOPPER_MTYPE, 5, i32(kBooked) + more), 1) << "the event log's record";
  }
  EXPECT_EQ(control::acc_self_audit(), 1);
}

INSTANTIATE_TEST_SUITE_P(CoinsPastTheMeters, UnsettledAtAStart, ::testing::Values(1, 2, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return "Plus" + std::to_string(info.param); });

TEST_F(MachineHere, ATicketThePrinterCannotPutOutIsItsFaultAndTheCreditStays) {
  copy_machine("ticket");
  fs::create_directories(folder_ / "printer.txt" / "blocked");
  ASSERT_NO_FATAL_FAILURE(start(kTicketCredit));
  const u32 before = control::acc_meter(control::M_CREDIT);
  auto printer_fault = [] {
    return std::any_of(std::begin(kPrinterFaults), std::end(kPrinterFaults), [](int f) { return control::flt_is_active(f); });
  };
  press_keys(kCollectKey, printer_fault);
  // Within a few seconds, however loaded the machine.
  EXPECT_TRUE(wait_until(printer_fault, std::chrono::seconds(10))) << "a printer fault\n" << said();
  // The ticket's record is cleared after the wait ends: what is looked at is the cleared record.
  EXPECT_TRUE(wait_until([] { return !control::col_collect_running() && control::acc_meter(kTicketWaiting) == 0; },
                         std::chrono::seconds(10)))
      << "the ticket wait ended and its amount went back";
  EXPECT_EQ(control::acc_meter(control::M_CREDIT), before) << "the credit stays";
  EXPECT_EQ(control::acc_meter(control::M_CANCELLED_CREDITS), 0u);
  EXPECT_EQ(control::acc_meter(kTicketWaiting), 0u) << "nothing booked for a ticket";
}

}  // namespace
