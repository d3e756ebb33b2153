// Gzip members from memory: any header, any deflate data, read in chunks of any size to the end.
// Where zlib's own inflate finds the whole deflate data, the reader gives every byte of it, with or
// without the trailer.
#include <zlib.h>

#include <vector>

#include "ovx/res/gzstream.h"

namespace {

constexpr size_t kEnough = 64u << 20;  // a bomb: enough

// zlib's inflate of the member's deflate data in one go: true when it reaches the end.
bool inflate_whole(const uint8_t* data, size_t size, std::vector<u8>& out) {
  struct Reader {
    const uint8_t* p;
    size_t left;
  } r{data, size};
  auto next = [](void* c) -> int {
    auto* rd = static_cast<Reader*>(c);
    if (rd->left == 0) return -1;
    --rd->left;
    return *rd->p++;
  };
  if (!ovx::gzstream_readheader(next, &r)) return false;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(r.p);
  z.avail_in = uInt(r.left);
  int result = Z_OK;
  while (result == Z_OK && out.size() < kEnough) {
    const size_t at = out.size();
    out.resize(at + 65536);
    z.next_out = out.data() + at;
    z.avail_out = 65536;
    result = inflate(&z, Z_NO_FLUSH);
    out.resize(at + 65536 - z.avail_out);
  }
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + size_t(data[0]) * 97;
  ovx::GzStream* s = ovx::gzstream_openmem(data + 1, size - 1);
  if (!s) return 0;
  std::vector<u8> buffer(chunk);
  std::vector<u8> got;
  for (;;) {
    long n = ovx::gzstream_read(s, buffer.data(), buffer.size());
    if (n < 0 || size_t(n) > chunk) __builtin_trap();
    if (n == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    if (got.size() > kEnough) break;
  }
  ovx::gzstream_close(s);
  std::vector<u8> whole;
  if (got.size() <= kEnough && inflate_whole(data + 1, size - 1, whole) && whole.size() < kEnough && got != whole)
    __builtin_trap();
  return 0;
}
