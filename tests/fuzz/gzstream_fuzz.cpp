// Gzip members from memory: any header, any deflate data, read in chunks of any size.
#include <vector>

#include "ovx/res/gzstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + size_t(data[0]) * 97;
  ovx::GzStream* s = ovx::gzstream_openmem(data + 1, size - 1);
  if (!s) return 0;
  std::vector<u8> buffer(chunk);
  size_t total = 0;
  for (;;) {
    long n = ovx::gzstream_read(s, buffer.data(), buffer.size());
    if (n < 0 || size_t(n) > chunk) __builtin_trap();
    if (n == 0) break;
    total += size_t(n);
    if (total > (64u << 20)) break;  // a bomb: enough
  }
  ovx::gzstream_close(s);
  return 0;
}
