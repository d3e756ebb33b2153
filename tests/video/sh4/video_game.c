/* SH-4 code that calls the video rows with handles and rectangles no game should pass: the bridge
   and the video kernel must answer each with a failure value and carry on. The results go into the
   caller's block, one word per call. */
#include "syscall_rows.h"

typedef unsigned int u32;

struct rect {
  int left, top, right, bottom;
};

#define ROW(ret, name, params) static ret(*const name) params = (ret(*) params)ZV5_SYSCALL_ADDRESS(name);
ROW(void*, _getscreenDC, (void* dc))
ROW(int, _fillrectangleDC, (void* dc, const struct rect* r, u32 colour))
ROW(int, _rectangleDC, (void* dc, const struct rect* r))
ROW(int, _clearDC, (void* dc, u32 colour))
ROW(int, _getwidthDC, (void* dc))
ROW(u32, _setfgcolorDC, (void* dc, u32 colour))

int bad_calls(u32* out) {
  struct rect everything = {(int)0x80000000, (int)0x80000000, 0x7fffffff, 0x7fffffff};
  struct rect inverted = {600, 400, 10, 10};
  void* screen = _getscreenDC(0);
  u32* not_a_dc = out + 32; /* zeroed by the caller */
  int n = 0;
  out[n++] = _fillrectangleDC((void*)0x10, &everything, 1);
  out[n++] = _fillrectangleDC(screen, (const struct rect*)0x20, 1);
  out[n++] = _fillrectangleDC(not_a_dc, &everything, 1);
  out[n++] = _clearDC((void*)0xfffffff0, 0);
  out[n++] = _fillrectangleDC(screen, &everything, 0x00abcdef);
  out[n++] = _fillrectangleDC(screen, &inverted, 0x00ffffff);
  out[n++] = _setfgcolorDC(screen, 0x00123456);
  out[n++] = _rectangleDC(screen, &everything);
  out[n++] = _getwidthDC(screen);
  return n;
}

/* The image's entry table: native code finds bad_calls here. */
__attribute__((section(".entries"), used)) static int (*const entries[])(u32*) = {bad_calls};
