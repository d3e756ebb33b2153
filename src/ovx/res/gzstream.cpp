#include "ovx/res/gzstream.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "base/input_file.h"

namespace ovx {

constexpr int kGzId1 = 31;
constexpr int kGzId2 = 139;
constexpr int kGzDeflate = 8;
constexpr int kFlagHcrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;
constexpr int kFlagReserved = 0xe0;
constexpr int kRawDeflateWindow = -15;

struct GzStream {
  z_stream z{};
  bool z_ready = false;
  FILE* file = nullptr;
  std::unique_ptr<u8[]> buffer;
  size_t buffer_size = 0;
  bool finished = false;

  ~GzStream() {
    if (z_ready) inflateEnd(&z);
    if (file) std::fclose(file);
  }
};

int gzstream_readheader(GzByteReader next, void* ctx) {
  if (next(ctx) != kGzId1 || next(ctx) != kGzId2 || next(ctx) != kGzDeflate) return 0;
  int flags = next(ctx);
  if (flags < 0 || (flags & kFlagReserved)) return 0;
  int last = 0;
  for (int i = 0; i < 6 && last >= 0; ++i) last = next(ctx);  // time, extra flags, system
  if (last >= 0 && (flags & kFlagExtra)) {
    int lo = next(ctx), hi = lo >= 0 ? next(ctx) : -1;
    last = hi;
    for (int n = hi >= 0 ? lo | hi << 8 : 0; n > 0 && last >= 0; --n) last = next(ctx);
  }
  for (int field : {kFlagName, kFlagComment}) {
    if (last < 0 || !(flags & field)) continue;
    do last = next(ctx);
    while (last > 0);
  }
  if (last >= 0 && (flags & kFlagHcrc)) {
    last = next(ctx);
    if (last >= 0) last = next(ctx);
  }
  return last >= 0 ? 1 : 0;
}

namespace {

struct MemReader {
  const u8* p;
  size_t left;
};
int mem_next(void* c) {
  auto* r = static_cast<MemReader*>(c);
  if (r->left == 0) return -1;
  --r->left;
  return *r->p++;
}

// The stream of data whose gzip header has been read, with a file's input buffer when `buffered`;
// null with errno ENOMEM when memory runs out (inflate set-up included).
std::unique_ptr<GzStream> make_stream(bool buffered) {
  std::unique_ptr<GzStream> s(new (std::nothrow) GzStream);
  if (s && buffered) s->buffer.reset(new (std::nothrow) u8[kGzInputBuffer]);
  if (!s || (buffered && !s->buffer) || inflateInit2(&s->z, kRawDeflateWindow) != Z_OK) {
    errno = ENOMEM;
    return nullptr;
  }
  s->z_ready = true;
  s->buffer_size = buffered ? kGzInputBuffer : 0;
  return s;
}

}  // namespace

// The header is read before anything is allocated, so that only gzip data can fail for memory.
GzStream* gzstream_open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  // Only a regular file is read: a named pipe under the name would hold up the open for good, and
  // /dev/zero would be read as a stream that never ends.
  FILE* file = mode[0] == 'r' ? base::open_input_stream(path) : nullptr;
  if (!file) return nullptr;
  auto next = [](void* c) -> int {
    int b = std::fgetc(static_cast<FILE*>(c));
    return b == EOF ? -1 : b;
  };
  std::unique_ptr<GzStream> s = gzstream_readheader(next, file) ? make_stream(true) : nullptr;
  if (!s) {
    const int error = errno;
    std::fclose(file);
    errno = error;
    return nullptr;
  }
  s->file = file;
  return s.release();
}

GzStream* gzstream_openmem(const void* data, size_t size) {
  if (!data) return nullptr;
  MemReader r{static_cast<const u8*>(data), size};
  if (!gzstream_readheader(mem_next, &r)) return nullptr;
  std::unique_ptr<GzStream> s = make_stream(false);
  if (!s) return nullptr;
  s->z.next_in = const_cast<Bytef*>(r.p);
  s->z.avail_in = uInt(std::min<size_t>(r.left, 0xffffffffu));
  return s.release();
}

long gzstream_read(GzStream* s, void* buffer, size_t n) {
  if (!s) {
    errno = EBADF;
    return -1;
  }
  if (n == 0 || !buffer || s->finished) return 0;
  n = std::min<size_t>(n, 0x7fffffff);
  s->z.next_out = static_cast<Bytef*>(buffer);
  s->z.avail_out = uInt(n);
  bool input_ended = false;
  while (s->z.avail_out > 0) {
    if (s->z.avail_in == 0 && !input_ended) {
      const size_t got = s->file ? std::fread(s->buffer.get(), 1, s->buffer_size, s->file) : 0;
      s->z.next_in = s->buffer ? s->buffer.get() : s->z.next_in;
      s->z.avail_in = uInt(got);
      input_ended = got == 0;
    }
    // With no input left inflate may still hold output of data it has read: it is asked for that
    // before the end of the input counts (a member without its trailer ends exactly there).
    const int r = inflate(&s->z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      s->finished = true;
      break;
    }
    if (r == Z_BUF_ERROR && !input_ended) continue;
    if (r != Z_OK) return 0;  // the input ended before the deflate data did, or the data is bad
  }
  return long(n - s->z.avail_out);
}

int gzstream_close(GzStream* s) {
  if (!s) {
    errno = EBADF;
    return -1;
  }
  delete s;
  return 0;
}

}  // namespace ovx
