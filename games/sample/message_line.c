/* The sample game's message line: machine control hands the game each text a line shows, and the
   game draws it. Until the game draws on the screen it prints the line, so faults can be read in
   the host's output. */
#include "sys.h"

/* A message-line node as the platform hands it over. */
struct message_node {
  char text[64];
  int priority;
  u32 tag;
  u32 next, previous, continuation;
};

void write_message_handler_mes(const struct message_node* node, u32 tag, int line) {
  uprintf("message line %d: %s\n", line, node->text);
}

void api_clear_line_image(int line) { uprintf("message line %d: cleared\n", line); }

SYSCALL(void, flt_Fault_messages_off, (void))
SYSCALL(void, flt_set_game_played_since_door_closed, (int value))

/* A game played: the texts of faults that have cleared are no longer news, and the light tower's
   door lamp goes out. */
void message_line_game_started(void) {
  flt_Fault_messages_off();
  flt_set_game_played_since_door_closed(1);
}
