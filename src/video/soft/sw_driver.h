// The software driver: each screen is a 640 x 480 frame buffer of 32-bit pixels in guest memory,
// drawn by the CPU and handed to the screen's game window on every present.
#pragma once

#include "video/driver.h"

namespace video::sw {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr int kMaxSwScreens = 4;
constexpr u32 kSoftwareCaps = 0x09FF;

const VideoDriver* sw_get_driver();


// Stops screen n's frame timer and returns once its last tick has finished (tests drive the
// frames themselves from then on with sw_tick).
void sw_stop_timer(int screen);
// Runs one tick of screen n's frame timer at once (tests drive frames with it instead of the clock).
void sw_tick(int screen);
// The frame buffer of screen n (null when that screen is not open).
u32* sw_frame_buffer(int screen);
// Surface nodes alive (leak checks in tests).
int sw_node_count();

}  // namespace video::sw
