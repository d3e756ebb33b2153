/* The bridge's test game: calls system calls, the math table, an interface table and native
   entries, and implements a few game functions and a callback for native code to call. Results go
   into blocks the host test reads; pure_tests is also run under qemu-sh4 against plain C stubs. */
#include "sys.h"

#ifndef REFERENCE_BUILD
void* memcpy(void* d, const void* s, size_t n) { return sys_memcpy(d, s, n); }
void* memset(void* d, int c, size_t n) { return sys_memset(d, c, n); }
#endif

static void put(unsigned char** out, u32 v) {
  (*out)[0] = v;
  (*out)[1] = v >> 8;
  (*out)[2] = v >> 16;
  (*out)[3] = v >> 24;
  *out += 4;
}
static void put_text(unsigned char** out, const char* s, int n) {
  for (int i = 0; i < n; ++i) *(*out)++ = s[i];
}

struct Pair {
  int a;
  short b;
  char text[10];
};

/* String and memory rows, mixed with plain integer and float work: the same bytes must come out
   of the interpreter with the bridge as out of qemu-sh4 with the C stubs. Returns the length. */
int pure_tests(unsigned char* out) {
  unsigned char* start = out;
  char a[64], b[64];
  sys_strcpy(a, "reels");
  sys_strcat(a, " and lines");
  put(&out, sys_strlen(a));
  put_text(&out, a, 16);
  put(&out, sys_strcmp(a, "reels") + 10);
  put(&out, sys_strcmp("abc", "abd") + 10);
  put(&out, sys_strncmp("abcX", "abcY", 3) + 10);
  put(&out, sys_memcmp("\x80", "\x01", 1) + 10);
  sys_memset(b, '.', sizeof b);
  sys_strncpy(b, "xy", 5);
  sys_memmove(b + 8, b, 12);
  sys_memcpy(b + 24, "copy", 4);
  sys_strnrev(b + 30, "12345", 5);
  put_text(&out, b, 40);
  sys_strcpy(a, "mirror");
  sys_strrev(a);
  put_text(&out, a, 7);
  struct Pair p = {123456, -2, "pair"};
  struct Pair q = p; /* may become a memcpy call */
  put(&out, q.a + q.b);
  put_text(&out, q.text, 5);
  u32 h = 2166136261u;
  for (int i = 0; i < 300; ++i) h = (h ^ (u32)(i * 7 / 3 % 11)) * 16777619u;
  put(&out, h);
  float f = 1.0f;
  for (int i = 1; i < 20; ++i) f = f * 1.5f / (float)i + 0.25f;
  union {
    float f;
    u32 u;
  } cv = {f};
  put(&out, cv.u);
  return (int)(out - start);
}

#ifndef REFERENCE_BUILD

typedef int (*sprintf_fn)(char*, const char*, ...);
typedef int (*sscanf_fn)(const char*, const char*, ...);
typedef int (*printf_fn)(const char*, ...);
static const sprintf_fn sys_sprintf = (sprintf_fn)(0x10000 + 12 * 126);
static const sscanf_fn sys_sscanf = (sscanf_fn)(0x10000 + 12 * 30);
static const printf_fn sys_printf = (printf_fn)(0x10000 + 12 * 120);

/* out: the sprintf text (128 bytes), then the sscanf results. */
int format_tests(char* out) {
  int n = sys_sprintf(out, "%s|%5d|%-6x|%c|%08.3f|%u|%.2e|%%", "reel", -42, 0xbeef, 'Z', -12.375, 3000000000u, 0.000123);
  int i = 0, x = 0;
  float f = 0;
  char word[16];
  short s = 0;
  int got = sys_sscanf("  -17 0x1f 2.5e1 word 65535", "%d %x %f %s %hd", &i, &x, &f, word, &s);
  int* r = (int*)(out + 128);
  r[0] = n;
  r[1] = got;
  r[2] = i;
  r[3] = x;
  union {
    float f;
    int i;
  } cv = {f};
  r[4] = cv.i;
  r[5] = s;
  sys_strcpy(out + 128 + 24, word);
  sys_printf("format_tests printed %d and scanned %d\n", n, got);
  return n;
}

/* The math table, in the order the host keeps it. */
struct MathTable {
  float (*frexp)(float, int*);
  float (*ldexp)(float, int);
  float (*modf)(float, float*);
  float (*ceil)(float);
  float (*floor)(float);
  float (*fmod)(float, float);
  float (*acos)(float);
  float (*asin)(float);
  float (*atan)(float);
  float (*atan2)(float, float);
  float (*cos)(float);
  float (*sin)(float);
  float (*tan)(float);
  float (*cosh)(float);
  float (*tanh)(float);
  float (*sinh)(float);
  float (*exp)(float);
  float (*log)(float);
  float (*log10)(float);
  float (*pow)(float, float);
};
typedef struct MathTable* (*pmath_fn)(void);
static const pmath_fn sys_pMath = (pmath_fn)(0x10000 + 12 * 21);
static struct MathTable* g_math;

/* A tail call through the table: -Os turns it into a jmp. */
__attribute__((noinline)) float tail_exp(float x) { return g_math->exp(x); }

int math_tests(float* out) {
  g_math = sys_pMath();
  int e = 0;
  float whole = 0;
  out[0] = g_math->exp(1.0f);
  out[1] = g_math->modf(-2.5f, &whole);
  out[2] = whole;
  out[3] = g_math->frexp(8.0f, &e);
  out[4] = (float)e;
  out[5] = g_math->ldexp(3.0f, -1);
  out[6] = g_math->atan2(1.0f, -1.0f);
  out[7] = g_math->pow(2.0f, 10.0f);
  out[8] = g_math->fmod(7.5f, 2.0f);
  out[9] = g_math->sin(0.5f) + g_math->cos(0.5f);
  out[10] = tail_exp(2.0f);
  return 11;
}


/* A table the host publishes as "3d.api" version 1: the 3D table is the one whose callbacks the
   bridge wraps. */
struct TestApi {
  int (*add3)(int, int, int);
  float (*scale)(float, int, float);
  int (*set_engine_callback)(int (*)(int, int), int);
  int (*sum6)(int, int, int, int, int, int);
  void* unused[11];
  int (*play_n_times)(int, int, int (*)(int), int);
};
typedef void* (*find_fn)(const char*, int);
static const find_fn sys_FindInterface = (find_fn)(0x10000 + 12 * 26);

static int engine_cb(int arg, int dt) { return arg * 10 + dt; }
static int end_cb(int arg) { return arg + 7; }

/* A wrapped entry reached by a tail call. */
__attribute__((noinline)) int tail_play(struct TestApi* api, int n) { return api->play_n_times(1, n, end_cb, 30); }

int interface_tests(int* r) {
  struct TestApi* api = (struct TestApi*)sys_FindInterface("3d.api", 1);
  r[0] = api != 0;
  if (!api) return 0;
  r[1] = api->add3(1, 20, 300);
  union {
    float f;
    int i;
  } cv = {api->scale(1.5f, 4, 0.25f)};
  r[2] = cv.i;
  r[3] = api->set_engine_callback(engine_cb, 4);
  r[4] = api->sum6(1, 2, 3, 4, 5, 6);
  r[5] = api->play_n_times(1, 2, end_cb, 10);
  r[6] = tail_play(api, 3);
  r[7] = sys_FindInterface("bridge.none", 1) == 0;
  return 8;
}

int callback_target(int a, int b, int c, int d) { return a * 1000 + b * 100 + c * 10 + d; }

typedef int (*plain_fn)(void);
__attribute__((noinline)) int tail_to_zero(void) { return ((plain_fn)0)(); }

int jump_tests(int* r) {
  r[0] = ((plain_fn)0x12000)();
  r[1] = ((plain_fn)0x12004)();
  r[2] = ((plain_fn)(0x10000 + 12 * 289))();
  r[3] = sys_strncmp("a", "b", 0xCDCDCDCDu);
  r[4] = sys_strlen((const char*)0x4);
  return 5;
}

int zero_jump_tests(int* r) {
  r[0] = ((plain_fn)0)();
  r[1] = tail_to_zero();
  return 2;
}

struct TaskParams {
  int stack_size, priority, nargs;
  u32 args[4];
};
#define GOS(row, ret, name, params) static ret(*const name) params = (ret(*) params)(0x10000 + 12 * (row));
GOS(50, int, gos_create, (int (*)(u32, u32), const char*, struct TaskParams*))
GOS(51, int, gos_resume, (int))
GOS(53, int, gos_getprio, (int))
GOS(54, int, gos_chprio, (int, int))
GOS(56, const char*, gos_getname, (int))
GOS(63, int, gos_pcreate, (int))
GOS(65, int, gos_psend, (int, u32))
GOS(67, u32, gos_preceive, (int))
GOS(69, int, gos_pdelete, (int, void (*)(u32)))
GOS(71, int, gos_screate, (int))
GOS(73, int, gos_signal, (int))
GOS(76, int, gos_wait, (int))
GOS(77, int, gos_sdelete, (int))
GOS(79, void*, gos_getmem, (u32))
GOS(80, int, gos_freemem, (void*, u32))
GOS(82, int, gos_mkpool, (int, int))
GOS(83, void*, gos_getbuf, (int))
GOS(84, int, gos_freebuf, (void*))

static int worker(u32 port, u32 sem) {
  for (u32 i = 0; i < 3; ++i) {
    gos_psend(port, 100 + i);
    gos_signal(sem);
  }
  return 0;
}
static int sleeper(u32 sem, u32 unused) {
  gos_wait(sem);
  return 0;
}
static u32 g_disposed;
static void dispose(u32 message) { g_disposed += message; }

int gos_tests(int* r) {
  int sem = gos_screate(0), sem2 = gos_screate(0), port = gos_pcreate(10);
  struct TaskParams p = {0, 200, 2, {port, sem, 0, 0}};
  int pid = gos_create(worker, "worker", &p);
  r[0] = pid >= 0;
  r[2] = sys_strcmp(gos_getname(pid), "worker") == 0; /* before it runs and ends */
  r[12] = gos_getprio(pid);
  gos_resume(pid);
  u32 sum = 0;
  for (int i = 0; i < 3; ++i) {
    gos_wait(sem);
    sum += gos_preceive(port);
  }
  r[1] = sum;

  struct TaskParams q = {0, 320, 1, {sem2, 0, 0, 0}};
  int pid2 = gos_create(sleeper, "sleeper", &q);
  gos_resume(pid2);
  r[3] = gos_getprio(pid2);
  gos_chprio(pid2, 200);
  r[4] = gos_getprio(pid2);
  gos_signal(sem2);

  unsigned char* m = gos_getmem(64);
  r[5] = m != 0 && ((u32)m & 3) == 0;
  sys_memset(m, 0x5a, 64);
  r[6] = m[63];
  r[7] = gos_freemem(m, 64);
  int pool = gos_mkpool(32, 2);
  void* b1 = gos_getbuf(pool);
  void* b2 = gos_getbuf(pool);
  r[8] = b1 && b2 && b1 != b2;
  r[9] = gos_freebuf(b1) + gos_freebuf(b2);

  gos_psend(port, 5);
  gos_psend(port, 6);
  r[10] = gos_pdelete(port, dispose);
  r[11] = g_disposed;
  gos_sdelete(sem);
  return 13;
}

/* gos(target, a, b, c) takes all its arguments on the stack: four register words first. */
typedef int (*gos_fn)(u32, u32, u32, u32, u32, u32, u32, u32);
#define GOS_STUB (0x10000 + 12 * 100)
static u32 g_outer_disposed, g_inner_disposed;
static int g_inner_port = -1;
static void dispose_inner(u32 message) { g_inner_disposed += message; }
/* The first message disposed deletes another port, with a dispose function of its own. */
static void dispose_outer(u32 message) {
  g_outer_disposed += message;
  if (g_inner_port >= 0) {
    int port = g_inner_port;
    g_inner_port = -1;
    gos_pdelete(port, dispose_inner);
  }
}

/* GOS calls inside GOS calls. */
int gos_nesting_tests(int* r) {
  gos_fn gos = (gos_fn)GOS_STUB;
  r[0] = gos(0, 0, 0, 0, GOS_STUB, 0, 0, 0);         /* aimed at itself */
  r[1] = gos(0, 0, 0, 0, GOS_STUB + 8, 0, 0, 0);     /* inside its row */
  r[2] = gos((u32) "abcd", 0, 0, 0, 0x10000 + 12 * 9, 0, 0, 0); /* strlen through gos */
  r[3] = 77;                                         /* the game goes on */
  int outer = gos_pcreate(4), inner = gos_pcreate(4);
  gos_psend(outer, 1);
  gos_psend(outer, 2);
  gos_psend(inner, 30);
  g_inner_port = inner;
  r[4] = gos_pdelete(outer, dispose_outer);
  r[5] = g_outer_disposed;
  r[6] = g_inner_disposed;
  return 7;
}

/* A function that reaches its own native entry again, without end: the test writes the entry into
   word 9 of the entry table and, in word 10, whether it is reached through gos (0) or called
   directly (1). Each level answers what the level inside answered plus one. */
#define REENTRY_WORDS ((volatile u32*)0x08000000)
int reentering(int a, int b) {
  u32 target = REENTRY_WORDS[9];
  int inner = REENTRY_WORDS[10] ? ((int (*)(int, int))target)(a, b) : ((gos_fn)GOS_STUB)(0, 0, 0, 0, target, a, b, 0);
  return inner + 1;
}

/* The statistics menu: one line in each list; the third list's callback is the function above. */
u32 gss_list1[10];
u32 gss_list2[6];
u32 gss_list3[6];
u32 gss_menu[3];
u32* get_gss_menu(void) {
  gss_list1[1] = (u32) "Statistics";
  gss_list1[3] = (u32) "Game";
  gss_list2[0] = (u32) "Re-entering";
  gss_list2[2] = (u32) "";
  gss_list3[2] = (u32)reentering;
  gss_menu[0] = (u32)gss_list1;
  gss_menu[1] = (u32)gss_list2;
  gss_menu[2] = (u32)gss_list3;
  return gss_menu;
}

int gTok(int x) { return x * 3; }
int get_game_mode(void) { return 0x12345; }
int Get_Data_From_Game_sys2game(int request, int* out1, int* out2) {
  /* Request 8 reads the value the caller passes in (as the base-value index does). */
  if (request == 8 && out1) return *out1 * 2;
  if (out1) *out1 = request + 1;
  if (out2) *out2 = request + 2;
  return request * 16;
}
int sfw_Search_for_wins(int a, int b, int c, int d, int e, int f, int g, int h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

#endif
