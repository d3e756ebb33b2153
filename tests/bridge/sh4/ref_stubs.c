/* Reference versions of the system calls for the qemu-sh4 build (compiled with REFERENCE_BUILD),
   and its start-up: run the pure tests and write their result block to stdout. */
#include "sys.h"

size_t sys_strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
/* Writes no terminator, so the caller adds one if d is to be a string. The two ranges must not
   overlap, since d is filled while s is still being read; an n of 0 or less writes nothing. */
char* sys_strnrev(char* d, const char* s, int n) {
  for (int i = 0; i < n; ++i) d[i] = s[n - 1 - i];
  return d;
}
char* sys_strrev(char* s) {
  size_t n = sys_strlen(s);
  for (size_t i = 0; i < n / 2; ++i) {
    char t = s[i];
    s[i] = s[n - 1 - i];
    s[n - 1 - i] = t;
  }
  return s;
}
static int sign(int v) { return (v > 0) - (v < 0); }
int sys_strncmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    /* Bytes are compared as unsigned, so 0x80 sorts after 0x7F even where plain char is signed. */
    unsigned char x = a[i], y = b[i];
    if (x != y) return sign(x - y);
    if (!x) break;
  }
  return 0;
}
/* The limit is the largest size_t, so in practice the terminator or the first difference ends the
   comparison. */
int sys_strcmp(const char* a, const char* b) { return sys_strncmp(a, b, (size_t)-1); }
int sys_memcmp(const void* a, const void* b, size_t n) {
  const unsigned char *x = a, *y = b;
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return sign(x[i] - y[i]);
  return 0;
}
void* sys_memmove(void* d, const void* s, size_t n) {
  unsigned char* dd = d;
  const unsigned char* ss = s;
  /* When d lies below s, copying upwards reads each overlapping byte before it is overwritten; the
     other case copies from the end down for the same reason. */
  if (dd < ss)
    for (size_t i = 0; i < n; ++i) dd[i] = ss[i];
  else
    for (size_t i = n; i-- > 0;) dd[i] = ss[i];
  return d;
}
void* sys_memcpy(void* d, const void* s, size_t n) { return sys_memmove(d, s, n); }
void* sys_memset(void* d, int c, size_t n) {
  unsigned char* dd = d;
  for (size_t i = 0; i < n; ++i) dd[i] = (unsigned char)c;
  return d;
}
char* sys_strcpy(char* d, const char* s) { return sys_memmove(d, s, sys_strlen(s) + 1); }
char* sys_strncpy(char* d, const char* s, size_t n) {
  size_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  /* Fills the rest of d with zeros. If s has n or more characters nothing is left to fill, and d
     ends without a terminator. */
  for (; i < n; ++i) d[i] = 0;
  return d;
}
char* sys_strcat(char* d, const char* s) {
  sys_strcpy(d + sys_strlen(d), s);
  return d;
}
/* gcc may call these for struct copies. */
void* memcpy(void* d, const void* s, size_t n) { return sys_memmove(d, s, n); }
void* memset(void* d, int c, size_t n) { return sys_memset(d, c, n); }

int pure_tests(unsigned char* out);

static long linux_call(long nr, long a, long b, long c) {
  register long r3 __asm__("r3") = nr;
  register long r4 __asm__("r4") = a;
  register long r5 __asm__("r5") = b;
  register long r6 __asm__("r6") = c;
  __asm__ volatile("trapa #0x17" : "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6) : : "memory", "r0", "r1", "r2", "r7", "t");
  return r3;
}

/* pure_tests gets no size, so its result block must fit these 512 bytes. */
static unsigned char g_out[512];

void start_c(void) {
  int n = pure_tests(g_out);
  linux_call(4, 1, (long)g_out, n); /* write */
  linux_call(1, 0, 0, 0);           /* exit */
}
