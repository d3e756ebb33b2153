// Test drivers behind the same device tables as the cabinet's: a hopper that pays what it is told,
// a note acceptor and a printer that report through their tables, and a fixture with the fault
// module, message line and collect module ready, options chosen per test.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "control/flt_private.h"
#include "control/lamps.h"
#include "control/money_private.h"
#include "control_fixture.h"
#include "platform/host_port.h"
#include "platform/printer_sim.h"

namespace controltest {

// The attendant's jackpot key: on and off, `turns` times.
inline void jackpot_turns(int turns) {
  for (int i = 0; i < turns; ++i) {
    control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 0, 1);
    control::msg_send(control::msg_get_mmc_port(), control::OPERATOR_KEY_MTYPE, 0, 0);
  }
}

// The hopper test driver: on start it pays up to `coins` coins through the coin-out slot
// (stopping when the slot says the payment is done, unless `runaway`), then reports `then` (a slot:
// 5 empty, 1 jammed, -1 nothing), then the attendant turns the jackpot key `attendant` times.
struct TestHopper {
  static inline std::atomic<const platform::HandlerTable*> table{nullptr};
  static inline int coins = 0, then = -1, limit = 100000, attendant = 0;
  static inline std::atomic<int> paid{0};
  static inline std::atomic<bool> done{true}, stopped{false};
  static inline bool runaway = false;
  // The coins the hopper holds: a pay-out that needs more ends with the hopper empty.
  static constexpr int kCoinsHeld = 40;
  static void pay() {
    bool more = true;
    int i = 0;
    for (; i < coins && i < kCoinsHeld && !stopped; ++i) {
      ++paid;
      more = platform::call_handler(table, 2, 0) != 0;
      if (!more && !runaway) break;
    }
    if (then >= 0) platform::call_handler(table, then, 0);
    else if (more && i == kCoinsHeld) platform::call_handler(table, 5, 0);
    jackpot_turns(attendant);
    done = true;
  }
  static int control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
    switch (code) {
      case 0:
        // Reported at once on the caller's task, so a run is the same every time; the monitor's
        // port holds them (keep a pay-out under its capacity).
        done = false;
        stopped = false;
        pay();
        return 1;
      case 1: stopped = !runaway; return 1;  // a runaway hopper does not stop when told
      case 6: return limit;
      case 7: limit = int(a); return 1;
      case 8: table = reinterpret_cast<const platform::HandlerTable*>(a); return 1;
      case 10: table = nullptr; return 1;
      default: return 1;
    }
  }
  static void install(int coins_, int then_ = -1, bool runaway_ = false, int attendant_ = 0) {
    wait_until([] { return done.load(); });
    coins = coins_, then = then_, runaway = runaway_, paid = 0, attendant = attendant_;
    gos::gos_device row = gos::gos_default_row(gos::DEV_HOPPER);
    row.control = control;
    gos::gos_install_device(gos::DEV_HOPPER, &row);
  }
  // The last pay-out's task has sent everything.
  static bool finished() { return wait_until([] { return done.load(); }); }
};

// A printer that is present, takes every ticket and reports it printed (or fails) at once.
struct TestPrinter {
  static inline bool fails = false;
  static inline int tickets = 0;
  static inline int attendant = 0;  // jackpot-key turns after each failed print
  static int control(gos::gos_device*, intptr_t code, intptr_t, intptr_t) {
    switch (code) {
      case 10: return 0;  // not busy
      case 11:
        ++tickets;
        control::msg_send(control::msg_get_mmc_port(), control::PRINTER_MTYPE, fails ? 1 : 4, fails ? 2 : 0);
        if (fails) jackpot_turns(attendant);
        return 1;
      case 15:
      case 16: return 0;  // connected, no jam, paper in
      case 17: return 1;
      case 19: return 0;
      default: return 1;
    }
  }
  static void install() {
    fails = false, tickets = 0, attendant = 0;
    gos::gos_device row = gos::gos_default_row(gos::DEV_PRINTER);
    row.control = control;
    gos::gos_install_device(gos::DEV_PRINTER, &row);
  }
};

// The host's own printer (the makes of device 43) as the machine runs it: tickets go to `file`, and
// its print-finished reports reach the monitor's port through the host port, as machine start wires
// them. The test printer comes back when it goes.
class HostPrinter {
 public:
  explicit HostPrinter(std::filesystem::path file) : file_(std::move(file)) {
    platform::printer_register_driver();
    gos::gos_install_device(gos::DEV_PRINTER, &gos::gos_driver_table(gos::DEV_PRINTER)[kIthaca]);
    platform::printer_set_file(file_.string());
    platform::set_host_port(&port_);
  }
  ~HostPrinter() {
    platform::set_host_port(nullptr);
    platform::printer_set_file("");
    TestPrinter::install();
  }
  std::string printed() const {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static constexpr int kIthaca = 2;
  std::filesystem::path file_;
  platform::HostPort port_{.printer_event = &control::msg_printer_event};
};

// Runs `collect` (a collect, which waits on the monitor's port) and says whether it came back. A
// collect that would wait for ever is freed, so the test can fail rather than hang: the faults go
// and print-finished reports come until it returns.
inline bool collect_returns(const std::function<void()>& collect) {
  std::packaged_task<void()> task(collect);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool returned = done.wait_for(std::chrono::milliseconds(kPatienceMs)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    control::flt_clear_all();
    control::msg_send(control::msg_get_mmc_port(), control::PRINTER_MTYPE, 4, 0);
  }
  runner.join();
  return returned;
}

// A note acceptor of kind 1 (reports denomination-table codes) with every note enabled; commands
// handed to it are recorded.
struct TestNoteAcceptor {
  static inline std::atomic<const platform::HandlerTable*> table{nullptr};
  static inline std::deque<int> commands;
  static inline int kind = 1;
  static int control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t) {
    switch (code) {
      case 0: return kind;
      case 7: return 0x7FFF;
      case 21:
      case 22:
        if (a) *reinterpret_cast<u32*>(a) = code == 21 ? 0xFFFFu : 7u;
        return 1;
      case 1009: table = reinterpret_cast<const platform::HandlerTable*>(a); return 1;
      default: return 1;
    }
  }
  static int putc(gos::gos_device*, intptr_t c, intptr_t, intptr_t) {
    commands.push_back(int(c));
    return 1;
  }
  static void install(int kind_ = 1) {
    kind = kind_;
    commands.clear();
    gos::gos_device row = gos::gos_default_row(gos::DEV_NOTE);
    row.control = control;
    row.putc = putc;
    gos::gos_install_device(gos::DEV_NOTE, &row);
  }
};

class MoneyTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    TestHopper::install(0);
    TestPrinter::install();
    TestNoteAcceptor::install();
    set_options(0, 10000, 10);
    control::mlh_init();
    control::flt_create_access();
    control::col_init();
    control::bac_init_note_table();
    control::mmc_install_hopper_handlers();
    control::bac_install_handlers();
    wait_until([] { return control::ind_task_started(); });
  }

  // Collect type, hopper limit (cents) and token (cents); the rest as the defaults.
  void set_options(u32 collect_type, i32 hopper_limit, i32 token, i32 ticket_limit = 100000, bool split = false,
                   i32 split_amount = 2000) {
    control::machine_options o = control::default_machine_options();
    o.collect_type = u8(collect_type);
    o.hopper_limit = hopper_limit;
    o.cents_per_token = token;
    o.ticket_limit = ticket_limit;
    o.split_on = split ? 1 : 0;
    o.split_amount = split_amount;
    control::acc_write_machine_options(&o, 0);
    control::acc_load_machine_options(&o, 0);
    control::acc_apply_machine_options(&o);
    if (control::machine_options* w = control::acc_working_options()) *w = o;
    TestHopper::limit = hopper_limit;
  }

  // Credit as cash in, so the self audit's balance holds.
  void give_credit(u32 cents) {
    control::CriticalRegion region;
    control::acc_increment_meter(control::M_CASH_IN, cents);
    control::acc_increment_meter(control::M_CREDIT, cents);
  }
  void send(int type, i32 v1, i32 v2) { control::msg_send(control::msg_get_mmc_port(), type, v1, v2); }
  // The attendant's jackpot key: on and off.
  void jackpot_key(int turns = 1) { jackpot_turns(turns); }
  i32 balance() {
    using namespace control;
    return i32(meter(15) + meter(17) + meter(19) - meter(16) - meter(18) - meter(20) - meter(21));
  }
};

}  // namespace controltest
