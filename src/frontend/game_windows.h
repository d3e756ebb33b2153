// The game windows: one top-level window per screen, made when a video driver asks for it, showing
// the screen's last frame from the frame store and sending left clicks back to the driver. The
// windows cannot be closed by the user; they go with the run.
#pragma once

class QKeyEvent;
class QWidget;

namespace frontend {

// Offers the windows to the video drivers (the screen-window service). Call on the user-interface
// thread before the platform starts.
void install_game_windows();
// True for a game window: keys typed there drive the button deck as they do on the main dialog.
bool is_game_window(const QWidget* window);
// Alt+Enter on a game window switches it between full screen and its window; true when the key
// was that (and is used up).
bool toggle_full_screen_key(QWidget* window, QKeyEvent* key);
// Carries out entry `entry_id` of screen n's popup menu as if the user had chosen it (tests);
// false when the window does not exist.
bool open_game_window_menu(int screen, int entry_id);
// Withdraws the service and destroys the windows (end of the run).
void close_game_windows();

}  // namespace frontend
