/* The qemu-sh4 side: runs every case and prints "name arg word word ...", one line per case. */
#include "cases.h"

/* Calls each table entry through run_case into one shared word buffer and writes the result as a
   line of hex text. It has its own memcpy and memset because gcc may emit calls to them even in
   freestanding code. */
long sys_write(int fd, const void* buf, u32 len);
u32* run_case(case_fn fn, u32 arg, u32* out);

void* memcpy(void* dst, const void* src, unsigned n) {
  u8* d = dst;
  const u8* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, unsigned n) {
  u8* d = dst;
  while (n--) *d++ = (u8)c;
  return dst;
}

/* Each word takes nine characters, a space and eight digits. */
static char line[16 + 9 * (MAX_CASE_WORDS + 2) + 2];
static u32 words[MAX_CASE_WORDS];

static char* put_hex(char* p, u32 v) {
  for (int i = 7; i >= 0; --i) p[7 - i] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
  return p + 8;
}

int qemu_main(void) {
  for (u32 i = 0; i < test_case_count; ++i) {
    const struct test_case* c = &test_cases[i];
    u32* end = run_case(c->fn, c->arg, words);
    char* p = line;
    for (const char* s = c->name; *s; ++s) *p++ = *s;
    *p++ = ' ';
    p = put_hex(p, c->arg);
    /* The second bound limits what is printed, not what a case may write. */
    for (u32* w = words; w < end && w < words + MAX_CASE_WORDS; ++w) {
      *p++ = ' ';
      p = put_hex(p, *w);
    }
    *p++ = '\n';
    sys_write(1, line, (u32)(p - line));
  }
  return 0;
}
