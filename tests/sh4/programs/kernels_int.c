/* Integer workloads in C: what gcc makes of ordinary code (loops, tables, calls, libgcc division). */
#include "cases.h"

/* Drives integer kernels from a small generator whose state each kernel starts from its argument,
   so equal arguments give equal output. Every draw advances the state modulo 2^32 and returns it
   without its low 8 bits, a value of at most 24 bits. The kernels write their results through out
   and return the new end; none checks for room, so the caller must supply enough. */
static u32 lcg(u32* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

static u32 crc_table[256];

static void crc_init(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    /* Each entry is its index put through eight shift steps. For 128, seven plain shifts leave 1
       and the eighth gives 0xEDB88320. */
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
}

u32* k_crc32(u32 arg, u32* out) {
  static u8 data[1024];
  u32 s = arg;
  crc_init();
  for (u32 i = 0; i < sizeof data; ++i) data[i] = (u8)lcg(&s);
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < sizeof data; ++i) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  *out++ = crc ^ 0xFFFFFFFFu;
  /* bitwise form too: shifts and conditional xor */
  crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < 64; ++i) {
    crc ^= data[i];
    /* -(crc & 1) is all ones or zero, so it masks the polynomial in or out without a branch. */
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
  }
  *out++ = ~crc;
  return out;
}

/* Sorts a[lo..hi], both ends included. An empty or one-element range returns at once, so calls
   with j < lo or i > hi are harmless. */
static void quicksort(i32* a, int lo, int hi) {
  while (lo < hi) {
    i32 pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      /* The scans may already have crossed; swapping then would undo the partition. */
      if (i <= j) {
        i32 t = a[i];
        a[i++] = a[j];
        a[j--] = t;
      }
    }
    /* Recursing into the smaller part and looping on the larger keeps the stack depth logarithmic,
       even for badly split data. */
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
}

u32* k_sort(u32 arg, u32* out) {
  i32 a[200];
  u16 b[64];
  u32 s = arg;
  /* One draw has only 24 bits, so the second, shifted up by 16, is needed to fill the top byte. */
  for (int i = 0; i < 200; ++i) a[i] = (i32)(lcg(&s) ^ (lcg(&s) << 16));
  quicksort(a, 0, 199);
  for (int i = 0; i < 200; i += 7) *out++ = (u32)a[i];
  /* insertion sort of halfwords */
  for (int i = 0; i < 64; ++i) b[i] = (u16)lcg(&s);
  for (int i = 1; i < 64; ++i) {
    u16 v = b[i];
    /* j must be signed, as it reaches -1 when v belongs at the front. */
    int j = i - 1;
    while (j >= 0 && b[j] > v) {
      b[j + 1] = b[j];
      --j;
    }
    b[j + 1] = v;
  }
  for (int i = 0; i < 64; i += 4) *out++ = ((u32)b[i] << 16) | b[i + 1];
  return out;
}

u32* k_divide(u32 arg, u32* out) {
  static const u32 divisors[] = {1, 2, 3, 7, 10, 255, 256, 1000, 65535, 65536, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 12345};
  u32 s = arg;
  for (u32 i = 0; i < sizeof divisors / sizeof divisors[0]; ++i) {
    u32 x = lcg(&s) * 2654435761u;
    u32 d = divisors[i];
    *out++ = x / d;
    *out++ = x % d;
    i32 sx = (i32)x, sd = (i32)d;
    /* The quotient of 0x80000000 and -1 does not fit in an i32, so that pair is skipped and the
       output is then two words shorter. */
    if (!(sx == (i32)0x80000000 && sd == -1)) {
      *out++ = (u32)(sx / sd);
      *out++ = (u32)(sx % sd);
    }
  }
  return out;
}

u32* k_bits(u32 arg, u32* out) {
  u32 x = arg;
  for (int round = 0; round < 16; ++round) {
    u32 pop = 0, v = x;
    while (v) {
      /* Clears the lowest set bit, so the loop runs once per set bit: twice for 0x80000001. */
      v &= v - 1;
      ++pop;
    }
    u32 rev = 0;
    for (int k = 0; k < 32; ++k) rev |= ((x >> k) & 1) << (31 - k);
    /* Masking both counts keeps them below 32. In round 0 both become 0 and x | x is x again. */
    u32 rot = (x << (round & 31)) | (x >> ((32 - round) & 31));
    i32 sx = (i32)x;
    *out++ = pop;
    *out++ = rev;
    *out++ = rot;
    *out++ = (u32)(sx >> (round + 3));
    *out++ = x >> (round + 5);
    *out++ = x << (round * 2);
    *out++ = (u32)((i8)x) + (u32)((i16)x) + (u32)(u8)x + (u32)(u16)(x >> 3);
    x = x * 0x9E3779B9u + 0x7F4A7C15u;
  }
  return out;
}

u32* k_wide(u32 arg, u32* out) {
  u64 a = ((u64)arg << 32) | (arg ^ 0xDEADBEEFu);
  /* The sum wraps in 32 bits before it is widened and negated: arg 5 gives b = -32. */
  i64 b = -(i64)(arg * 3u + 17u);
  for (int i = 0; i < 12; ++i) {
    /* p and q must be taken before a and b are updated, as both use this round's old values. */
    u64 p = (u64)(u32)a * (u64)(u32)(a >> 32);
    i64 q = (i64)(i32)a * (i64)(i32)b;
    a = a * 6364136223846793005ull + 1442695040888963407ull;
    b = (b << 3) - (b >> 5) + q;
    *out++ = (u32)p;
    *out++ = (u32)(p >> 32);
    *out++ = (u32)q;
    *out++ = (u32)(q >> 32);
    *out++ = (u32)(a >> (i + 20));
    *out++ = (u32)((u64)b >> 40);
    *out++ = (a > (u64)b) + 2 * (b < 0) + 4 * ((i64)a < b);
  }
  return out;
}

/* Run-length and LZ77-style compression of generated data. */
u32* k_compress(u32 arg, u32* out) {
  static u8 src[2048];
  static u8 dst[4096];
  u32 s = arg;
  for (u32 i = 0; i < sizeof src; ++i) {
    u32 r = lcg(&s);
    /* About three bytes in four are i >> 4, constant over 16 positions, which gives the matcher
       runs to find. */
    src[i] = (r & 3) ? (u8)(i >> 4) : (u8)(r >> 8);
  }
  u32 n = 0;
  for (u32 i = 0; i < sizeof src;) {
    u32 best_len = 0, best_off = 0;
    /* Looking back at most 255 bytes lets the offset fit in one byte. */
    u32 start = i > 255 ? i - 255 : 0;
    for (u32 j = start; j < i; ++j) {
      u32 len = 0;
      while (len < 18 && i + len < sizeof src && src[j + len] == src[i + len]) ++len;
      /* The strict comparison keeps the earliest start, and so the largest offset, among equally
         long matches. */
      if (len > best_len) {
        best_len = len;
        best_off = i - j;
      }
    }
    if (best_len >= 3) {
      /* Lengths 3 to 18 are stored as 0 to 15, so 18 becomes 0x8F. Literals are masked to seven
         bits, which leaves the top bit to mark a match. */
      dst[n++] = (u8)(0x80 | (best_len - 3));
      dst[n++] = (u8)best_off;
      i += best_len;
    } else {
      dst[n++] = src[i++] & 0x7F;
    }
  }
  u32 h = 2166136261u;
  for (u32 i = 0; i < n; ++i) h = (h ^ dst[i]) * 16777619u;
  *out++ = n;
  *out++ = h;
  return out;
}

typedef u32 (*op_fn)(u32, u32);
static u32 op_add(u32 a, u32 b) { return a + b; }
static u32 op_sub(u32 a, u32 b) { return a - b; }
static u32 op_mul(u32 a, u32 b) { return a * b; }
static u32 op_xor(u32 a, u32 b) { return a ^ b; }
static const op_fn ops[] = {op_add, op_sub, op_mul, op_xor};

/* The addition after the call keeps work pending in every frame. recurse(2, 1) passes 5, then 16,
   and returns 16 + 1 + 0 = 17. */
static u32 recurse(u32 n, u32 acc) { return n == 0 ? acc : recurse(n - 1, acc * 3 + n) + (n & 1); }

u32* k_control(u32 arg, u32* out) {
  u32 x = arg;
  for (u32 i = 0; i < 40; ++i) {
    /* x selects the branch that changes it, so one wrong result alters the path of later rounds
       too. */
    switch ((x >> 3) % 9) {
      case 0: x += 0x1111; break;
      case 1: x ^= 0xF0F0F0F0u; break;
      case 2: x = x * 5 + 1; break;
      case 3: x = ~x; break;
      case 4: x -= i; break;
      case 5: x = (x << 7) | (x >> 25); break;
      case 6: x += x >> 3; break;
      case 7: x ^= x << 13; break;
      default: x = x / 3 + 7; break;
    }
    x = ops[i & 3](x, i * 0x01000193u);
    *out++ = x;
  }
  *out++ = recurse(arg & 31, arg);
  return out;
}
