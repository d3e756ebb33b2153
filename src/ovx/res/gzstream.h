// A minimal reader of gzip data (one member; RFC 1952) from a file or from a block in memory. The
// member header is parsed here and the deflate data handed to zlib's raw inflate; the CRC and
// length trailer is not checked.
#pragma once

#include <cstddef>

#include "base/types.h"

namespace ovx {

struct GzStream;

constexpr size_t kGzInputBuffer = 4096;

// The stream of the file at `path` opened with the stdio `mode`, a reading one, or null (file
// missing or not a regular file, bad header, no memory). Memory is asked for only once the header has been read: a null result with errno
// ENOMEM is gzip data that could not be opened, which a caller must not then read as it is.
GzStream* gzstream_open(const char* path, const char* mode);
// The stream of `size` bytes at `data` (which must outlive the stream), or null; errno ENOMEM as
// for gzstream_open.
GzStream* gzstream_openmem(const void* data, size_t size);
// Bytes produced into `buffer` (up to n): 0 at the end of the data or on an error; -1 (errno
// EBADF) for a null stream.
long gzstream_read(GzStream* stream, void* buffer, size_t n);
int gzstream_close(GzStream* stream);

// Skips a gzip member header read byte by byte (`next` gives the next byte or -1 at the end);
// 1 when a valid header was skipped, 0 otherwise.
using GzByteReader = int (*)(void* context);
int gzstream_readheader(GzByteReader next, void* context);

}  // namespace ovx
