/* Game code using properties and performance variables as a game does: the PropInterface table
   from the row pProp, called through its function pointers with int, float, pointer and text
   arguments, and the rows PerfPublishVar and PerfWatchVar. Results go into a block the host test
   reads. */
typedef unsigned long size_t;

/* Declares a row as a constant function pointer to its stub. Stubs start at 0x10000 and lie 12
   bytes apart, so row 22 is called at 0x10000 + 264 = 0x10108. The row numbers must agree with the
   host's table. */
#define SYSCALL(row, ret, name, params) static ret(*const name) params = (ret(*) params)(0x10000 + 12 * (row));

typedef struct Prop Prop;
/* The order of the members is the contract: each call goes through the pointer at the member's
   offset, so moving or dropping one, even `nothing`, would shift those after it onto other
   functions. */
typedef struct PropInterface {
  Prop* (*create)(const char* name, int type, int user, int count);
  Prop* (*find)(const char* name);
  int (*nothing)(void);
  const char* (*get_name)(Prop* p);
  int (*get_type)(Prop* p);
  int (*get_count)(Prop* p);
  int (*get_size)(Prop* p);
  int (*set_user)(Prop* p, int value);
  int (*get_string)(Prop* p, char* buffer, int size);
  int (*get_int)(Prop* p, int index);
  float (*get_float)(Prop* p, int index);
  void* (*get_pointer)(Prop* p, int index);
  int (*set_string)(Prop* p, const char* text);
  int (*set_int)(Prop* p, int value, int index);
  int (*set_float)(Prop* p, float value, int index);
  int (*set_int_again)(Prop* p, int value, int index);
} PropInterface;

SYSCALL(22, PropInterface*, sys_pProp, (void))
SYSCALL(23, int, sys_PerfPublishVar, (void* variable, const char* name, int kind, const char* format))
SYSCALL(24, int, sys_PerfWatchVar,
        (void* variable, const char* name, int kind, const char* format, int total, int watch_kind, int percent))
SYSCALL(121, void*, sys_memcpy, (void*, const void*, size_t))
SYSCALL(122, void*, sys_memset, (void*, int, size_t))
SYSCALL(13, int, sys_strcmp, (const char*, const char*))

void* memcpy(void* d, const void* s, size_t n) { return sys_memcpy(d, s, n); }
/* A compiler may emit calls to memcpy and memset by itself, for instance for aggregates, so both
   names are defined here on top of the rows. */
void* memset(void* d, int c, size_t n) { return sys_memset(d, c, n); }

/* Hands a float over as its bit pattern, so it fits an int result and is compared exactly: 2.5f
   becomes 0x40200000. */
static int bits(float f) {
  union {
    float f;
    int i;
  } u = {f};
  return u.i;
}

/* r[i] as listed in the host test; returns the number of results. */
int prop_tests(int* r) {
  PropInterface* pi = sys_pProp();
  r[0] = pi != 0;
  /* Without the table only r[0] is filled, hence a count of 1. */
  if (!pi) return 1;
  Prop* f = pi->create("Game.Scale", 2, 7, 3);
  Prop* n = pi->create("Game.Lines", 1, 0, 2);
  Prop* t = pi->create("Game.Title", 3, 0, 8);
  Prop* p = pi->create("Game.Table", 4, 0, 1);
  r[1] = pi->set_float(f, 2.5f, 1);
  r[2] = bits(pi->get_float(f, 1));
  /* Index 3 is one past the three elements, 0 to 2. */
  r[3] = pi->set_float(f, 1.0f, 3);
  /* Reads an int property as a float; r[9] tries the reverse. */
  r[4] = bits(pi->get_float(n, 0));
  r[5] = pi->set_int(n, 25, 0);
  r[6] = pi->set_int_again(n, -42, 1);
  r[7] = pi->get_int(n, 0);
  r[8] = pi->get_int(n, 1);
  r[9] = pi->get_int(f, 0);
  r[10] = pi->set_int(p, 5, 0);
  r[11] = (int)pi->get_pointer(p, 0);
  r[12] = pi->set_string(t, "seven77");
  /* Eight characters and a terminator need 9 bytes against a count of 8; r[15] then shows which
     text is held. */
  r[13] = pi->set_string(t, "eight888");
  char text[8];
  r[14] = pi->get_string(t, text, 8);
  r[15] = sys_strcmp(text, "seven77");
  r[16] = pi->get_string(t, text, 7);
  r[17] = pi->find("Game.Lines") == n;
  r[18] = pi->find("game.lines") == 0;
  r[19] = sys_strcmp(pi->get_name(n), "Game.Lines");
  /* Packs two answers into one result: type 3 and count 8 give 308. */
  r[20] = pi->get_type(t) * 100 + pi->get_count(t);
  /* The result block stands in for a pointer that create did not return. */
  r[21] = pi->get_count((Prop*)r);
  r[22] = pi->get_size((Prop*)r);
  r[23] = pi->nothing();
  r[24] = pi->set_user(n, 99);
  r[25] = (int)n;
  r[26] = pi->create("Game.Empty", 1, 0, 0) == 0;
  r[27] = pi->set_float(n, 3.0f, 0);
  return 28;
}

/* Static storage keeps both variables at the addresses reported in r[4] and r[5] after perf_tests
   returns. */
int g_free_slots = 3;
short g_voices = 12;

int perf_tests(int* r) {
  r[0] = sys_PerfWatchVar(&g_free_slots, "Game.FreeSlots", 0, "%d slots", 1000, 2, 5);
  r[1] = sys_PerfPublishVar(&g_voices, "Game.Voices", 1, 0);
  r[2] = sys_PerfPublishVar(&g_voices, "Game.AVeryLongVariableName", 1, 0);
  r[3] = sys_PerfWatchVar(&g_free_slots, "Game.Bad", 0, 0, 0, 1, 5);
  r[4] = (int)&g_free_slots;
  r[5] = (int)&g_voices;
  return 6;
}
