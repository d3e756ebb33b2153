// The sample game's task playing against a small stand-in for machine control: the rows the game
// calls are installed with scripted draws, meters in an array and the game log as a list of
// records, so the game's own bookkeeping (bet, win by the pay table, records, replay from the log)
// is checked on the interpreter independently of the real machine control.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/log.h"
#include "emu/bridge.h"
#include "emu/game_functions.h"
#include "emu/memory_map.h"
#include "emu/rom_loader.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"
#include "emu/warn_log.h"
#include "platform/gos.h"

namespace {

using namespace std::chrono_literals;

// Drives the game's own task through a pair of message queues and checks what it books. A test
// sets credit and draws in the shared state g and sends a message with exchange; the task, running
// on the interpreter, takes it through msg_recv, changes meters and log through the natives, and
// answers on the other port. SetUp must install the natives before gam_init starts the task. The
// tests read meters and log once the answer is there, relying on the game to book before it
// answers.
constexpr int kMmcPort = 1, kGamPort = 2;
constexpr u32 kCredit = 0, kTotalWins = 19, kTurnover = 20, kGamesPlayed = 28, kGameNumber = 589;

struct Message {
  i32 mtype, var1, var2;
};

// The stand-in's state: one machine, shared by the natives below and the test.
struct StandIn {
  // Guards the port queues. It is not recursive, so code that holds it must not call msg_send or
  // msg_recv.
  std::mutex mutex;
  std::condition_variable arrived;
  // Indexed by the port number itself, so ports 1 and 2 need an array of three.
  std::deque<Message> ports[3];
  // Recursive because the acc and gmc rows share it: a task already inside one kind of region can
  // enter the other without blocking itself.
  std::recursive_mutex region;
  u32 meters[600] = {};
  std::vector<std::vector<u32>> log;  // the current game's records
  // Index of the record the next replay read returns; gmc_initialise_game_log sets it back to 0.
  size_t replay_next = 0;
  std::deque<u32> draws;
  // Raised after the lock is taken and lowered before it is released, so it is changed only by the
  // thread that holds region.
  int region_depth = 0;
} g;

// g is global and outlives the fixture, so without this a test would start with its predecessor's
// meters, messages and unused draws.
void reset_stand_in() {
  std::lock_guard lock(g.mutex);
  for (auto& port : g.ports) port.clear();
  std::fill(std::begin(g.meters), std::end(g.meters), 0u);
  g.log.clear();
  g.replay_next = 0;
  g.draws.clear();
}

// Asks the game itself, through the bridge, so the natives below follow a mode change as soon as
// the game makes it. Mode 0 books to meters and log; other modes leave the meters alone and read
// the log back.
bool normal_play() { return emu::gamefn::get_game_mode() == 0; }

// Rows without arguments are handlers of their own (the unpacking template wants parameters).
u32 msg_get_mmc_port(emu::Sh4Context*) { return kMmcPort; }
u32 msg_get_gam_port(emu::Sh4Context*) { return kGamPort; }
int msg_send(int port, int mtype, int var1, int var2) {
  std::lock_guard lock(g.mutex);
  g.ports[port].push_back({mtype, var1, var2});
  // Both ports share one condition variable, so every waiter is woken and its predicate sorts out
  // whether the message is on its own port.
  g.arrived.notify_all();
  return 1;
}
// Waits briefly only, so that a task ended by the test unwinds at its next GOS call.
int msg_recv(int port, Message* out) {
  std::unique_lock lock(g.mutex);
  if (!g.arrived.wait_for(lock, 50ms, [&] { return !g.ports[port].empty(); })) return -1;
  *out = g.ports[port].front();
  g.ports[port].pop_front();
  return 1;
}
u32 enter_region(emu::Sh4Context*) {
  g.region.lock();
  ++g.region_depth;
  return 0;
}
u32 exit_region(emu::Sh4Context*) {
  --g.region_depth;
  g.region.unlock();
  return 0;
}
int acc_read_meter(int meter, u32* out) {
  *out = g.meters[meter];
  return 0;
}
u32 gmc_initialise_game_meters(emu::Sh4Context*) { return 0; }
// Replays always select the last game, which is complete.
int gmc_initialise_game_log(int* out, int* mode) {
  g.replay_next = 0;
  // Mode 1 asks for recovery: with nothing logged it falls back to 0, a normal start, and with
  // records it becomes 4, which is not 0 and therefore makes the log natives play back.
  if (*mode == 1) *mode = g.log.empty() ? 0 : 4;
  if (g.log.empty()) *out = 0;
  return g.log.empty() ? 0 : 1;
}
u32 gmc_read_meter(int meter, u32* out) {
  EXPECT_GT(g.region_depth, 0) << "meter " << meter << " read outside a transaction";
  // Outside normal play the caller's value stays as it was and is returned unchanged.
  if (normal_play()) *out = g.meters[meter];
  return *out;
}
void gmc_increment_meter(int meter, u32 amount) {
  EXPECT_GT(g.region_depth, 0) << "meter " << meter << " changed outside a transaction";
  if (normal_play()) g.meters[meter] += amount;
}
void gmc_decrement_meter(int meter, u32 amount) {
  EXPECT_GT(g.region_depth, 0) << "meter " << meter << " changed outside a transaction";
  if (normal_play()) g.meters[meter] -= amount;
}
// In normal play code 0 begins a new game by dropping the old records, and each call appends
// length words. In other modes code and length are ignored: records come back in the order they
// were written, each with its logged size, and once they run out data is left untouched.
u32* gmc_read_write_log(int code, u32* data, int length) {
  EXPECT_GT(g.region_depth, 0) << "log record outside a transaction";
  if (normal_play()) {
    if (code == 0) g.log.clear();
    const u32* words = guest::host_as<u32>(guest::to_guest(data), u32(length));
    g.log.emplace_back(words, words + length);
  } else if (g.replay_next < g.log.size()) {
    const std::vector<u32>& record = g.log[g.replay_next++];
    u32* words = guest::host_as<u32>(guest::to_guest(data), u32(record.size()));
    std::copy(record.begin(), record.end(), words);
  }
  return data;
}
void acc_get_new_game_seeds(u32* record) {}
// Takes the next scripted draw, or 0 when the script is used up. The remainder keeps the result
// below range, which must not be 0; draw 15 comes out as 15 only for a range above 15.
u32 acc_rand_0(u32* record, u32 range) {
  u32 draw = g.draws.empty() ? 0 : g.draws.front();
  if (!g.draws.empty()) g.draws.pop_front();
  return draw % range;
}

void install_stand_in() {
  struct Row {
    const char* name;
    emu::SyscallHandler handler;
  } rows[] = {
      {"msg_get_mmc_port", msg_get_mmc_port},
      {"msg_get_gam_port", msg_get_gam_port},
      {"msg_send", emu::by_rule<&msg_send>},
      {"msg_recv", emu::by_rule<&msg_recv>},
      {"acc_enter_critical_region", enter_region},
      {"acc_exit_critical_region", exit_region},
      {"gmc_enter_critical_region", enter_region},
      {"gmc_exit_critical_region", exit_region},
      {"acc_read_meter", emu::by_rule<&acc_read_meter>},
      {"gmc_initialise_game_meters", gmc_initialise_game_meters},
      {"gmc_initialise_game_log", emu::by_rule<&gmc_initialise_game_log>},
      {"gmc_read_meter", emu::by_rule<&gmc_read_meter>},
      {"gmc_increment_meter", emu::by_rule<&gmc_increment_meter>},
      {"gmc_decrement_meter", emu::by_rule<&gmc_decrement_meter>},
      {"gmc_read_write_log", emu::by_rule<&gmc_read_write_log>},
      {"acc_get_new_game_seeds", emu::by_rule<&acc_get_new_game_seeds>},
      {"acc_rand_0", emu::by_rule<&acc_rand_0>},
  };
  // An unknown name or a refused row ends the installation with a failure that names the row.
  for (const Row& r : rows) ASSERT_TRUE(emu::syscall_install(emu::syscall_find(r.name), r.handler)) << r.name;
}

class SamplePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reserve_emulated_memory();
    emu::warn_log_set_path(::testing::TempDir() + "sample_play_warn_" + std::to_string(::getpid()) + ".txt");
    emu::warn_log_reset();
    // The sink is called from the game's task as well as from the test's thread, hence the lock
    // around the text.
    base::set_log_sink([this](std::string_view t) {
      std::lock_guard lock(output_mutex_);
      output_ += t;
    });
    std::string error;
    ASSERT_TRUE(emu::load_game_path(std::string(SAMPLE_DIR) + "/game.zip", &error)) << error;
    emu::bridge_install();
    // The state is cleared and the rows replaced before gam_init, because the task may call them
    // as soon as it exists.
    reset_stand_in();
    install_stand_in();
    emu::gamefn::gam_init();
  }
  void TearDown() override {
    // Tasks go first: they run in the emulated memory and write to a sink that points at this
    // fixture.
    gos::gos_kill_all();
    base::set_log_sink({});
    emu::free_emulated_memory();
  }
  // The machine monitor's side: a message to the game, then the game's answer.
  Message exchange(Message to_game) {
    // Sent before the lock below is taken, since msg_send locks the same mutex and would otherwise
    // block for good.
    msg_send(kGamPort, to_game.mtype, to_game.var1, to_game.var2);
    std::unique_lock lock(g.mutex);
    // After five seconds without an answer mtype is -1, which matches no type the tests expect, so
    // a stuck game fails instead of hanging the run.
    if (!g.arrived.wait_for(lock, 5s, [] { return !g.ports[kMmcPort].empty(); })) return {-1, -1, -1};
    Message m = g.ports[kMmcPort].front();
    g.ports[kMmcPort].pop_front();
    return m;
  }
  std::string output() {
    std::lock_guard lock(output_mutex_);
    return output_;
  }

  std::mutex output_mutex_;
  std::string output_;
};

// Calls the key handler directly, without a message to the task. The bet is 100, so a credit of 99
// is refused and 100 is just enough.
TEST_F(SamplePlay, StartKeyIsAcceptedOnlyWithCreditForTheBet) {
  struct Case {
    const char* name;
    u32 credit, key, down, accepted;
  } cases[] = {
      {"no credit", 0, 0, 1, 0},        {"credit below the bet", 99, 0, 1, 0}, {"credit for one bet", 100, 0, 1, 1},
      {"the release", 500, 0, 0, 0},    {"another key", 500, 1, 1, 0},
  };
  for (const Case& c : cases) {
    g.meters[kCredit] = c.credit;
    EXPECT_EQ(emu::gamefn::gam_process_player_command(c.key, c.down, 0), c.accepted) << c.name;
  }
}

TEST_F(SamplePlay, GamesPayByThePayTableAndLogWhatAReplayNeeds) {
  struct Case {
    u32 draw, win;
  } cases[] = {{0, 800}, {1, 200}, {2, 200}, {3, 100}, {4, 100}, {5, 0}, {15, 0}};
  u32 credit = 1000, turnover = 0, wins = 0, games = 0;
  g.meters[kCredit] = credit;
  for (const Case& c : cases) {
    SCOPED_TRACE("draw " + std::to_string(c.draw));
    g.draws = {c.draw};
    Message answer = exchange({8, 1, 0});
    EXPECT_EQ(answer.mtype, 10) << "the game reports its end\n" << output();
    // With a win of 0 the unsigned subtraction wraps, and the addition wraps back to credit less
    // 100. Over the whole table the credit runs 1700, 1800, 1900, 1900, 1900, 1800, 1700.
    credit += c.win - 100;
    turnover += 100;
    wins += c.win;
    ++games;
    EXPECT_EQ(g.meters[kCredit], credit);
    EXPECT_EQ(g.meters[kTurnover], turnover);
    EXPECT_EQ(g.meters[kTotalWins], wins);
    EXPECT_EQ(g.meters[kGamesPlayed], games);
    EXPECT_EQ(g.meters[kGameNumber], games);
    // Still two after several games, because each game's first record clears the list. Asserted,
    // since the next lines index both records.
    ASSERT_EQ(g.log.size(), 2u);
    EXPECT_EQ(g.log[0], (std::vector<u32>{games, 100, c.draw})) << "first record: game number, bet, outcome";
    EXPECT_EQ(g.log[1], (std::vector<u32>{c.win})) << "last record: the win";
  }
}

TEST_F(SamplePlay, ReplayShowsTheLoggedGameWithoutTouchingMeters) {
  g.meters[kCredit] = 1000;
  g.draws = {0};
  ASSERT_EQ(exchange({8, 1, 0}).mtype, 10);
  u32 credit = g.meters[kCredit];
  // 1000 less the bet of 100 plus the win of 800.
  ASSERT_EQ(credit, 1700u);
  g.draws = {5};  // a replay must not draw again: this would be a losing game
  EXPECT_EQ(exchange({8, 1, 2}).mtype, 10);
  EXPECT_EQ(g.meters[kCredit], credit);
  EXPECT_EQ(g.meters[kGamesPlayed], 1u);
  std::string out = output();
  size_t first = out.find("game 1, outcome 0, win 800");
  ASSERT_NE(first, std::string::npos) << out;
  // The search starts one past the first hit, so only a second printing, the replay's, satisfies
  // it.
  EXPECT_NE(out.find("game 1, outcome 0, win 800", first + 1), std::string::npos) << "the replay shows the same game\n"
                                                                                     << out;
  emu::gamefn::set_game_mode(0);
}

TEST_F(SamplePlay, RecoveryWithNothingLoggedEndsAtOnceAndStopIsAnswered) {
  g.meters[kCredit] = 1000;
  // The last value, 1, asks for recovery; the empty log turns it into mode 0, and the game must
  // answer without taking a bet.
  EXPECT_EQ(exchange({8, 1, 1}).mtype, 10) << "power-up recovery with an empty log";
  EXPECT_EQ(g.meters[kCredit], 1000u) << "no game was played";
  EXPECT_EQ(emu::gamefn::get_game_mode(), 0u);
  Message stopped = exchange({9, 0, 0});
  EXPECT_EQ(stopped.mtype, 9) << "the monitor hears that the game has stopped";
}

TEST_F(SamplePlay, CreditGoneBeforeTheStartPlaysNoGame) {
  g.meters[kCredit] = 50;
  // The start message does not pass through the key handler's credit check, so the game has to
  // check again here and still report its end.
  EXPECT_EQ(exchange({8, 1, 0}).mtype, 10);
  EXPECT_EQ(g.meters[kCredit], 50u);
  EXPECT_EQ(g.meters[kGamesPlayed], 0u);
  EXPECT_TRUE(g.log.empty());
}

}  // namespace
