// This host's stand-in for QVB boards: a PCI bus (the port-I/O driver the platform talks to) that
// holds simulated boards, each with its 32 MiB of board memory, its register block and a thread
// that plays the board's processor. The processor boots from the stub the board library writes,
// answers com-IF calls and consumes the command ring, carrying out each routine of the firmware
// images this host's build writes, and shows flipped frame buffers in the screen's game window.
#pragma once

#include <memory>

#include "platform/board.h"

namespace video::qvb {

// A bus with `boards` boards (0 to 2); board n shows its frames as screen n.
std::unique_ptr<platform::PortDriver> make_simulated_bus(int boards);

// Test controls of the installed bus's board n (nothing happens without one): a paused board
// consumes nothing until it is resumed; the count is of packets carried out so far.
void sim_pause(int board, bool paused);
u64 sim_packets(int board);

}  // namespace video::qvb
