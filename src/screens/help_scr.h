// The game-rules help (machine control reaches it through its screens port).
#pragma once

namespace screens {

// Codes 1 open, 2 next page, 3 initialise (creates the two help tasks the first time), 5 the help
// key's token, 10 the game's answer to a key during help, -1 close; then the help state (1 open,
// -1 closed). -1 for everything when the game has no help_func.
int help_scr_control(int code);
// The pages of the game's help as the last initialise counted them; 0 without help.
int help_page_count();
// The machine has stopped and its tasks are gone: the next initialise creates them anew.
void help_scr_forget_tasks();

}  // namespace screens
