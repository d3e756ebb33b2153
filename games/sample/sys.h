/* The platform as the sample game sees it: system calls by name, with the types the platform's
   handlers read from R4-R7 and the stack. A call is a jump to the row's stub address; the host's
   bridge recognises the address and runs the row, so nothing is linked in. */
#ifndef SAMPLE_SYS_H
#define SAMPLE_SYS_H

#include "syscall_rows.h"

typedef unsigned int u32;
typedef unsigned long size_t;

#define SYSCALL_AS(ret, name, row, params) \
  static ret(*const name) params = (ret(*) params)ZV5_SYSCALL_ADDRESS(row);
#define SYSCALL(ret, name, params) SYSCALL_AS(ret, name, name, params)

/* Standard library rows. */
SYSCALL_AS(void*, sys_memcpy, memcpy, (void*, const void*, size_t))
SYSCALL_AS(void*, sys_memset, memset, (void*, int, size_t))
SYSCALL_AS(size_t, sys_strlen, strlen, (const char*))
SYSCALL(int, uprintf, (const char*, ...))

/* GOS: the game's own task. */
struct gos_task_params {
  int stack_size, priority, nargs;
  u32 args[4];
};
SYSCALL(int, gos_create, (int (*entry)(u32, u32), const char* name, struct gos_task_params*))
SYSCALL(int, gos_resume, (int pid))
SYSCALL(int, gos_sleepms, (int ms))

/* Machine messages: the game reads gam_port and reports to the machine monitor on mmc_port. */
struct msg_record {
  int mtype, var1, var2;
};
SYSCALL(int, msg_get_mmc_port, (void))
SYSCALL(int, msg_get_gam_port, (void))
SYSCALL(int, msg_send, (int port, int mtype, int var1, int var2))
SYSCALL(int, msg_recv, (int port, struct msg_record*))

/* Meters outside a game (the credit check when a key is offered). */
SYSCALL(void, acc_enter_critical_region, (void))
SYSCALL(void, acc_exit_critical_region, (void))
SYSCALL(int, acc_read_meter, (int meter, u32* out))

/* Game-machine control: transactions, meters that act only in normal play, the game log. */
SYSCALL(void, gmc_initialise_game_meters, (void))
SYSCALL(int, gmc_initialise_game_log, (int* out, int* mode))
SYSCALL(void, gmc_enter_critical_region, (void))
SYSCALL(void, gmc_exit_critical_region, (void))
SYSCALL(u32, gmc_read_meter, (int meter, u32* out))
SYSCALL(void, gmc_increment_meter, (int meter, u32 amount))
SYSCALL(void, gmc_decrement_meter, (int meter, u32 amount))
SYSCALL(void*, gmc_read_write_log, (int code, void* data, int length))

/* Touch hotspots and key waits: one variadic entry, (op, ...). A variadic call puts op and every
   word after it on the stack, where the platform reads all six. */
struct gmc_hotspot {
  int hotspot, log_flag;
};
enum { GMC_ASSIGN_HOTSPOT = 0, GMC_RESET_HOTSPOTS = 1 };
SYSCALL(u32, gmc_key_hotspot_wrapper, (int op, ...))

/* The machine's random numbers: the game draws from its own copy of the stored generator. */
struct rng_record {
  u32 seed, p, q;
};
SYSCALL(void, acc_get_new_game_seeds, (struct rng_record*))
SYSCALL(u32, acc_rand_0, (struct rng_record*, u32 range))

/* Operator screens: the game draws its own screens of the operator menu in the audit text grid with
   the platform's records, and reads the menu's key tokens. A position is row | column << 8. */
struct display_prompt_entry {
  int key; /* -1 a plain line, 101 the audit key, else a key token whose key text is shown */
  const char* text;
  int position;
  const int* visible; /* shown while the word is 1 */
  int width;          /* blanked over this many characters otherwise */
};
struct display_data_row {
  const char* label;
  int label_position;
  void (*value)(int id, char* out); /* writes the value's text (80 characters at most) */
  int id;
  int value_position;
  int width;
};
SYSCALL(void, display_prompt_screen, (const struct display_prompt_entry*))
SYSCALL(void, display_data_screen, (const struct display_data_row*))
SYSCALL(int, get_key, (void))
SYSCALL(void, display_clear_line, (int row))
/* Also a value callback: the three stored copies of a meter as money texts. */
SYSCALL(void, omm_get_jmd_data, (int meter, char* out))

#endif
