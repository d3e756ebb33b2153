/* What a test library sees of the host: the OVX test interface, a table of three functions that
 * drive the OVX library without the game. The host puts the table's address into the process
 * environment as "OvxTestInterface=<address in lower-case hex, no prefix>" before it loads the
 * library named by [General] OvxTestLib in the INI file (".so" appended), then calls the library's
 * `ovx_test_main` on a task of its own once the game has started. C and C++ include this file.
 *
 * The functions keep one table of the scenes they made and no lock: call them from one thread at a
 * time. A library built from C should be built with -fexceptions, since the host ends its task by
 * unwinding it when the machine stops. */
#ifndef ZV5_OVX_TEST_ABI_H
#define ZV5_OVX_TEST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Commands 1 (load) and 3 (transition area) read this record; unused fields may hold anything. */
typedef struct OvxTestParameters {
  const char* name1;   /* a motion (type 9) to attach; for a font (type 3) the text to show */
  const char* name2;   /* a second motion */
  int32_t x, y;        /* where the scene goes; for command 3 the first transition arguments */
  int32_t speed;       /* 0 or less: 3500000, written back */
  int32_t transition;  /* command 3: transition kind 1-8 */
  int32_t argument;    /* command 3: the transition's variant */
  int32_t last;        /* command 3: the transition's last argument (its duration) */
} OvxTestParameters;

typedef struct OvxTestInterface {
  /* The next resource of `type` (the OVX lookup types 1-13) after `previous` (-1 to start), its
   * name copied into `name` (32 bytes); -1 at the end. */
  int32_t (*next_object)(int32_t previous, int32_t type, char* name);
  /* Every slot's scene set to its last state again, 300 ms apart, up to the first slot without a
   * scene. */
  void (*replay)(void);
  /* 0 empty the table, 1 load, 2 remove, 3 transition area, 4 set state, 5 set property. */
  int32_t (*command)(int32_t command, const char* name, int32_t type, int32_t a, int32_t b,
                     OvxTestParameters* parameters);
} OvxTestInterface;

/* The library's entry, called once on the task "ovx_test". */
typedef void (*OvxTestMain)(void);
#define OVX_TEST_MAIN_SYMBOL "ovx_test_main"
#define OVX_TEST_ENVIRONMENT "OvxTestInterface"

#ifdef __cplusplus
}
#endif

#endif
