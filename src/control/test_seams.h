// Where a test puts its own stand-in for what machine control otherwise reaches directly: the game,
// the clocks, and the points a test watches the monitor and the message ports at. The machine leaves
// every member empty. One record for the whole module, so every seam has the same shape.
#pragma once

#include <atomic>

#include "base/types.h"

namespace control {

class GameApi;
struct DatalinkClock;
struct MlhClock;

struct TestSeams {
  // The game control calls (else the game's own functions, through the bridge).
  std::atomic<GameApi*> game{nullptr};
  // The datalink's clock and pause (else the monotonic millisecond clock and gos_sleepms).
  std::atomic<const DatalinkClock*> datalink_clock{nullptr};
  // The message line's rotation clock (else the monotonic clock). Set before mlh_init.
  std::atomic<MlhClock*> message_line_clock{nullptr};
  // Called on every state change (old, new) on the monitor's task.
  std::atomic<void (*)(i32 from, i32 to)> monitor_state_observer{nullptr};
  // Called on the reader's task when a receive finds its port empty and is about to wait, so a
  // test playing the cabinet's people (the attendant) can answer what the machine waits for.
  std::atomic<void (*)(int port)> empty_port_observer{nullptr};

  // Every member empty again (tests, when they end).
  void clear();
};

// Written by tests before the parts they stand in for run.
TestSeams& test_seams();

}  // namespace control
