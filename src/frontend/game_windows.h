// The game windows: one top-level window per screen, made when a video driver asks for it, showing
// the screen's last frame from the frame store and sending left clicks back to the driver. A screen
// of the machine goes with the run: its close box asks for the end of the run (as the main dialog's
// does), and the window stays until the run has ended.
#pragma once

#include <functional>

class QKeyEvent;
class QPoint;
class QSize;
class QWidget;

namespace frontend {

struct GameWindowHooks {
  // The close box of a game window was used.
  std::function<void()> close_requested;
  // Where screen n's window goes (the top-left corner of its frame) given its outer size and the
  // caption's height, and where it was moved to by the user; without these the window goes where the
  // driver asks and moves are not reported.
  std::function<QPoint(int screen, const QSize& outer, int caption, const QPoint& asked)> place;
  std::function<void(int screen, const QPoint& frame_corner)> moved;
};

// Offers the windows to the video drivers (the screen-window service). Call on the user-interface
// thread before the platform starts.
void install_game_windows(GameWindowHooks hooks = {});
// Keeps a top-level window inside the available area of its screen: a window larger than the area
// is shrunk to fit, keeping its aspect when `keep_aspect`, then moved in.
void keep_on_screen(QWidget* window, bool keep_aspect);
// True for a game window: keys typed there drive the button deck as they do on the main dialog.
bool is_game_window(const QWidget* window);
// Alt+Enter on a game window switches it between full screen and its window; true when the key
// was that (and is used up).
bool toggle_full_screen_key(QWidget* window, QKeyEvent* key);
// Carries out entry `entry_id` of screen n's popup menu as if the user had chosen it (tests);
// false when the window does not exist.
bool open_game_window_menu(int screen, int entry_id);
// Closes every popup and modal widget the application has up, however it was opened (a menu of a
// file dialog's list, a box of the file dialog's own, the selection screen), topmost first, then the
// menus and dialogs of the game windows: each returns to the code that opened it, with the answer
// of its Escape key or its Cancel. True when anything was up.
bool close_whatever_is_up();
// For the end of the run: closes every popup and modal widget that is up, however it was opened,
// and runs `then` at once when no game window's popup menu, nor anything opened from it, was up;
// otherwise from the event loop once their code has returned. An end that still waits after a few
// seconds, or is asked for again meanwhile, runs without waiting (the windows then go once that
// code has returned).
void after_game_window_menus(std::function<void()> then);
// Withdraws the service and destroys the windows (end of the run).
void close_game_windows();

}  // namespace frontend
