#include "screens/lzw_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gos.h"

namespace screens {

namespace {

constexpr u32 kTag = 0xDEADBEEF;
constexpr int kInitBits = 9;
constexpr i32 kMaxMaxCode = 1 << kLzwMaxBits;  // 8192
constexpr int kHashSize = 9001;                // a prime about 110% of 8192
constexpr i32 kFirst = 257, kClear = 256;
constexpr u32 kBlockMode = 0x80;
constexpr i32 kCheckGap = 10000;

constexpr i32 max_code(int bits) { return (1 << bits) - 1; }

}  // namespace

struct lzw_writer {
  u32 tag;
  u32 user1, user2;
  void* input;
  LzwReader reader;
  void* output;
  LzwWriter write;
  LzwFlusher flush;
  u32 compressed_bytes, input_bytes, compressed_sum, input_sum;
  bool error;
  int n_bits, max_bits;
  i32 max_code, max_max_code;
  int hash_size;
  int offset;  // bits in the output buffer
  i32 in_count;
  i32 bytes_out;
  u8 buffer[kLzwMaxBits];
  i32 hash[kHashSize];
  u16 codes[kHashSize];
  i32 free_code;
  u32 block_mode;
  bool clear;
  i32 ratio;
  i32 checkpoint;
};

namespace {

// Every byte that leaves goes through here: counted and summed for the trailer unless a write
// failed before, after which nothing more is written.
void put(lzw_writer* w, const u8* bytes, int n) {
  if (w->error || n <= 0) return;
  if (w->write(bytes, n, w->output) != n) {
    w->error = true;
    return;
  }
  w->compressed_bytes += u32(n);
  for (int i = 0; i < n; ++i) w->compressed_sum += bytes[i];
}

void put_word(u8* at, u32 v) {
  at[0] = u8(v), at[1] = u8(v >> 8), at[2] = u8(v >> 16), at[3] = u8(v >> 24);
}

// Codes of n_bits bits, least significant bit first; eight codes fill n_bits bytes exactly. A code
// of -1 writes what the buffer holds.
void output(lzw_writer* w, i32 code) {
  if (code < 0) {
    if (w->offset > 0) {
      const int n = (w->offset + 7) / 8;
      put(w, w->buffer, n);
      w->bytes_out += n;
    }
    w->offset = 0;
    return;
  }
  int r_off = w->offset, bits = w->n_bits;
  u8* bp = w->buffer + (r_off >> 3);
  r_off &= 7;
  u32 c = u32(code);
  *bp = u8((*bp & ((1u << r_off) - 1)) | ((c << r_off) & (0xFFu << r_off)));
  ++bp;
  bits -= 8 - r_off;
  c >>= 8 - r_off;
  if (bits >= 8) {
    *bp++ = u8(c);
    c >>= 8;
    bits -= 8;
  }
  if (bits) *bp = u8(c);
  w->offset += w->n_bits;
  if (w->offset == w->n_bits * 8) {
    put(w, w->buffer, w->n_bits);
    w->bytes_out += w->n_bits;
    w->offset = 0;
  }
  // A code width change, or a clear: the decoder reads whole groups of eight codes, so what the
  // buffer holds goes out padded to the group.
  if (w->free_code > w->max_code || w->clear) {
    if (w->offset > 0) {
      put(w, w->buffer, w->n_bits);
      w->bytes_out += w->n_bits;
    }
    w->offset = 0;
    if (w->clear) {
      w->n_bits = kInitBits;
      w->max_code = max_code(kInitBits);
      w->clear = false;
    } else {
      ++w->n_bits;
      w->max_code = w->n_bits == w->max_bits ? w->max_max_code : max_code(w->n_bits);
    }
  }
}

void clear_hash(lzw_writer* w) { std::fill(w->hash, w->hash + w->hash_size, -1); }

// Past the table's end the coding keeps its codes while they compress at least as well as before;
// when the ratio falls the table starts afresh.
void check_ratio(lzw_writer* w) {
  w->checkpoint = w->in_count + kCheckGap;
  i32 ratio;
  if (w->in_count > 0x007FFFFF) {
    const i32 r = w->bytes_out >> 8;
    ratio = r == 0 ? 0x7FFFFFFF : w->in_count / r;
  } else {
    ratio = w->bytes_out > 0 ? (w->in_count << 8) / w->bytes_out : 0x7FFFFFFF;
  }
  if (ratio > w->ratio) {
    w->ratio = ratio;
    return;
  }
  w->ratio = 0;
  clear_hash(w);
  w->free_code = kFirst;
  w->clear = true;
  output(w, kClear);
}

// Reads the input through the caller's reader a block at a time.
struct Input {
  lzw_writer* w = nullptr;
  u8 block[256] = {};
  int have = 0, at = 0;
  bool ended = false;
  int next() {
    if (at == have) {
      if (ended) return -1;
      const int n = w->reader(block, int(sizeof block), w->input);
      if (n <= 0) {
        ended = true;
        return -1;
      }
      have = std::min(n, int(sizeof block));
      at = 0;
      w->input_bytes += u32(have);
    }
    const u8 c = block[at++];
    w->input_sum += c;
    return c;
  }
};

}  // namespace

lzw_writer* lzw_writer_create(u32 user1, u32 user2) {
  void* block = gos::gos_getmem(sizeof(lzw_writer));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(lzw_writer));
  auto* w = static_cast<lzw_writer*>(block);
  w->tag = kTag;
  w->user1 = user1;
  w->user2 = user2;
  return w;
}

namespace {

// A writer the caller may hand back: a live tracked block of the writer's size with the tag.
bool live(const lzw_writer* w) { return w && gos::tracked_length(w) >= sizeof(lzw_writer) && w->tag == kTag; }

}  // namespace

int lzw_writer_free(lzw_writer* w) {
  if (!live(w)) return kLzwBadTag;
  w->tag = 0;
  gos::gos_freemem(w, sizeof(lzw_writer));
  return 1;
}

int lzw_writer_add(lzw_writer* w, const char* name, void* input, LzwReader reader, void* output_context,
                   LzwWriter write, LzwFlusher flush) {
  if (!live(w)) return kLzwBadTag;
  if (!reader || !write) return kLzwWriteFailed;
  w->input = input;
  w->reader = reader;
  w->output = output_context;
  w->write = write;
  w->flush = flush;
  w->compressed_bytes = w->input_bytes = w->compressed_sum = w->input_sum = 0;
  w->error = false;
  w->max_bits = kLzwMaxBits;
  w->max_max_code = kMaxMaxCode;
  w->hash_size = kHashSize;
  w->block_mode = kBlockMode;
  w->clear = false;
  w->ratio = 0;
  w->checkpoint = kCheckGap;
  w->in_count = 1;
  w->bytes_out = 0;

  const size_t length = name ? strnlen(name, kLzwNameLength + 1) : 0;
  if (length == 0) return kLzwEmptyName;
  u8 header[kLzwHeaderBytes] = {};
  put_word(header, kLzwHeaderMagic1);
  put_word(header + 4, kLzwHeaderMagic2);
  put_word(header + 8, w->user1);
  put_word(header + 12, w->user2);
  std::memcpy(header + 16, name, std::min<size_t>(length, kLzwNameLength));
  put(w, header, kLzwHeaderBytes);
  if (w->error) return kLzwWriteFailed;
  // The trailer counts the coded data alone.
  w->compressed_bytes = w->compressed_sum = 0;

  w->n_bits = kInitBits;
  w->max_code = max_code(kInitBits);
  w->free_code = kFirst;
  w->offset = 0;
  std::memset(w->buffer, 0, sizeof w->buffer);

  Input in;
  in.w = w;
  const int first = in.next();
  if (first < 0) return kLzwEmptyInput;
  i32 ent = first;
  int hshift = 0;
  for (long fcode = w->hash_size; fcode < 65536L; fcode *= 2L) ++hshift;
  hshift = 8 - hshift;
  clear_hash(w);

  for (int c; (c = in.next()) >= 0 && !w->error;) {
    ++w->in_count;
    const i32 key = (i32(c) << w->max_bits) + ent;
    int i = (c << hshift) ^ ent;
    if (w->hash[i] == key) {
      ent = w->codes[i];
      continue;
    }
    if (w->hash[i] >= 0) {
      const int step = i == 0 ? 1 : w->hash_size - i;
      bool found = false;
      for (;;) {
        i -= step;
        if (i < 0) i += w->hash_size;
        if (w->hash[i] == key) {
          found = true;
          break;
        }
        if (w->hash[i] <= 0) break;
      }
      if (found) {
        ent = w->codes[i];
        continue;
      }
    }
    output(w, ent);
    ent = c;
    if (w->free_code < w->max_max_code) {
      w->codes[i] = u16(w->free_code++);
      w->hash[i] = key;
    } else if (w->in_count >= w->checkpoint && w->block_mode) {
      check_ratio(w);
    }
  }
  output(w, ent);
  output(w, -1);
  if (w->error) return kLzwWriteFailed;

  u8 trailer[kLzwTrailerBytes];
  put_word(trailer, w->compressed_bytes);
  put_word(trailer + 4, w->input_bytes);
  put_word(trailer + 8, w->compressed_sum);
  put_word(trailer + 12, kLzwTrailerMagic1);
  put_word(trailer + 16, kLzwTrailerMagic2);
  // The trailer itself is not part of the counts it carries.
  if (!w->error && w->write(trailer, kLzwTrailerBytes, w->output) != kLzwTrailerBytes) w->error = true;
  if (w->flush) w->flush(w->output);
  return w->error ? kLzwWriteFailed : kLzwDone;
}

}  // namespace screens
