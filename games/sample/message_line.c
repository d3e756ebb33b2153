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
