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

/* die3d.c: the die the 3D engine draws, on drivers that have it. */
void sample_die_setup(void);

/* transition.c: 1 changes to the play screen, 0 to the attract screen. */
void sample_transition(int to_play);

/* The GAME RULES button (help.c): player button 3, machine-control token SAMPLE_HELP_TOKEN, whose
   lamp is the button's own. */
enum { SAMPLE_HELP_KEY = 3, SAMPLE_HELP_TOKEN = 1010 };
int get_game_mode(void);

#endif
