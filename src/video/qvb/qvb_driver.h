// The board video driver ("QVB1LC"): the 28-operation table on one QVB board per screen. Drawing
// is asynchronous: each operation queues command packets for the board's firmware and returns.
#pragma once

#include "video/driver.h"
#include "video/qvb/qvb_board.h"

namespace video::qvb {

const VideoDriver* qvb_get_driver();
// The board context behind screen n (tests), null when that screen is not open.
BoardContext* qvb_board(int screen);
// One frame tick of screen n, as its 17 ms timer runs it (tests drive it directly).
void qvb_frame_tick(int screen);
// Ends the run's boards: their ticks stop, their records go, and a simulated bus the driver
// installed is taken down before the memory it lives in is released.
void qvb_shutdown();

}  // namespace video::qvb
