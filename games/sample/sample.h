/* What the sample game's files call of one another. Each subsystem's part of the game lives in
   its own file: the screen (scene.c), sounds (sound.c), the attract movie (movie.c), the change
   between attract and play screens (transition.c), the message line (message_line.c). */
#ifndef SAMPLE_SAMPLE_H
#define SAMPLE_SAMPLE_H

#include "sys.h"

/* sound.c */
void sample_sound_coin(void);
void sample_sound_spin(void);
void sample_sound_reel_stop(int reel);
void sample_sound_win(u32 win);

/* movie.c: the attract movie while the machine is idle. */
void sample_attract_movie_start(void);
void sample_attract_movie_stop(void);

/* die3d.c: the die of the 3D engine (drawn on the OpenGL driver) and a win's firework: started
   with the win, then waited for until its firing has ended and cleared away. */
void sample_die_setup(void);
void sample_fireworks_start(void);
void sample_fireworks_end(void);
/* The indicator panel's lamps: 0-2 the reels, 3 a win. */
void sample_panel_setup(void);
void sample_panel_lamp(int lamp, int on);

/* transition.c: 1 changes to the play screen, 0 to the attract screen. */
void sample_transition(int to_play);

/* The GAME RULES button (help.c): player button 3, machine-control token SAMPLE_HELP_TOKEN, whose
   lamp is the button's own. */
enum { SAMPLE_HELP_KEY = 3, SAMPLE_HELP_TOKEN = 1010 };
int get_game_mode(void);

/* The player information display (pid.c): the INFO button is player button 2 (token
   SAMPLE_INFO_TOKEN); the display's item keys are tokens SAMPLE_PID_ITEM_TOKEN + 0..6 (main items
   0-4, then the tracking page's new-session and stop keys). */
enum { SAMPLE_INFO_KEY = 2, SAMPLE_INFO_TOKEN = 1011, SAMPLE_PID_ITEM_TOKEN = 1020 };
u32 sample_pid_data(u32 request, u32* out1);
/* The player button of a display token, -1 for none. */
int sample_pid_button(int token);

/* overlay.c: the game's help and information pages taken out of the audit text grid. */
void sample_clear_pages(void);

#endif
