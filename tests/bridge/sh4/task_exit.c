/* A program whose entry creates a task and returns once the task has reported back: the task
   sends a port message, signals a semaphore and ends on its own. Word 0 of the image is the entry;
   nothing here uses floating point, so native code may call it without a wrapper. */
typedef unsigned int u32;

struct TaskParams {
  int stack_size, priority, nargs;
  u32 args[4];
};
#define GOS(row, ret, name, params) static ret(*const name) params = (ret(*) params)(0x10000 + 12 * (row));
GOS(42, int, uprintf, (const char*, ...))
GOS(50, int, gos_create, (int (*)(u32, u32), const char*, struct TaskParams*))
GOS(51, int, gos_resume, (int))
GOS(63, int, gos_pcreate, (int))
GOS(65, int, gos_psend, (int, u32))
GOS(67, u32, gos_preceive, (int))
GOS(71, int, gos_screate, (int))
GOS(73, int, gos_signal, (int))
GOS(76, int, gos_wait, (int))

static int reporter(u32 port, u32 sem) {
  gos_psend(port, 0x2A);
  gos_signal(sem);
  return 0;
}

int start(void) {
  int sem = gos_screate(0), port = gos_pcreate(4);
  struct TaskParams p = {4096, 100, 2, {port, sem, 0, 0}};
  int pid = gos_create(reporter, "reporter", &p);
  if (pid < 0) return -1;
  gos_resume(pid);
  gos_wait(sem);
  u32 message = gos_preceive(port);
  uprintf("task reported %x\n", message);
  return (int)message;
}

int (*const entry_table[])(void) __attribute__((section(".entries"), used)) = {start};
