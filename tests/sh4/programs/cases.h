/* The test cases shared by the qemu-sh4 run and the interpreter run: each case fills `out` with
   32-bit words and returns the end of what it wrote. */
#ifndef CASES_H
#define CASES_H

typedef unsigned int u32;
typedef int i32;
typedef unsigned short u16;
typedef short i16;
typedef unsigned char u8;
typedef signed char i8;
typedef unsigned long long u64;
typedef long long i64;

typedef u32* (*case_fn)(u32 arg, u32* out);

struct test_case {
  const char* name;
  case_fn fn;
  u32 arg;
};

extern const struct test_case test_cases[];
extern const u32 test_case_count;

#define MAX_CASE_WORDS 4096

void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);

#endif
