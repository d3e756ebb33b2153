// The player information display: menus, the game's information pages and the player tracking
// session, drawn as OVX scenes from "pid.ovx" over the game. Machine control reaches it through
// the one entry of its screens port (control::PidCall).
#pragma once

#include <string>

#include "base/types.h"

namespace screens {

// The entry machine control calls (control::PidCall codes).
int pid_control(int call, i32 var1, i32 var2);

// The display's states; each change the game sees is passed to it as a request-5000 value.
enum PidState : i32 {
  kPidOpening = 5025,
  kPidMainMenu = 5026,
  kPidRequestService = 5027,
  kPidSessionStarted = 5028,
  kPidTracking = 5029,
  kPidGameInfo = 5030,
  kPidGameInfoNext = 5031,
  kPidExtraOne = 5032,
  kPidExtraOneNext = 5033,
  kPidExtraTwo = 5034,
  kPidExtraTwoNext = 5035,
  kPidAnyKeyCloses = 5036,
  kPidClosed = 5037,
};

i32 pid_state();
// Session meters in static RAM.
enum PidMeter : i32 {
  kPidMoneyInAtStart = 579,
  kPidTurnoverAtStart = 580,
  kPidWinsAtStart = 581,
  kPidMoneyOutAtStart = 582,
  kPidCreditAtStart = 583,
  kPidStartTime = 584,
  kPidSessions = 585,
  kPidStartedFrom = 586,
};

// The tracking page's four computed lines (cash, win, time played, current) for the running
// session, as the page shows them.
struct PidTrackingLines {
  std::string cash, win, time, current;
};
PidTrackingLines pid_tracking_lines();

// The machine has stopped: the next start creates the task and semaphore anew.
void pid_forget();

}  // namespace screens
