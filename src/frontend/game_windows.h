// The game windows: one top-level window per screen, made when a video driver asks for it, showing
// the screen's last frame from the frame store and sending left clicks back to the driver. The
// windows cannot be closed by the user; they go with the run.
#pragma once

namespace frontend {

// Offers the windows to the video drivers (the screen-window service). Call on the user-interface
// thread before the platform starts.
void install_game_windows();
// Withdraws the service and destroys the windows (end of the run).
void close_game_windows();

}  // namespace frontend
