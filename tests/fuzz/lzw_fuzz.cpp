// LZW code streams of "PICT" images: any stream into rows of any width, never past the rows.
#include <vector>

#include "ovx/res/pict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const u32 row_bytes = 1 + data[0];
  const u32 rows = 1 + data[1];
  std::vector<u8> image(size_t(row_bytes) * rows);
  std::string error;
  u32 next_row = 0;
  ovx::lzw_decode(ovx::ByteSpan{data + 2, size - 2}, row_bytes, rows,
                  [&](u32 y, const u8* row) {
                    if (y != next_row++ || y >= rows) __builtin_trap();
                    std::copy(row, row + row_bytes, image.begin() + long(y) * row_bytes);
                  },
                  error);
  return 0;
}
