// The LZW archive writer: entries of {32-byte header, the input packed with the Unix compress
// program's LZW coding (13-bit codes, block mode, without compress's own 3-byte file header),
// 20-byte trailer}, one after the other. Input and output go through the caller's callbacks, so
// that large inputs never have to be in memory at once.
#pragma once

#include "base/types.h"

namespace screens {

constexpr u32 kLzwHeaderMagic1 = 0x0FF0AA55, kLzwHeaderMagic2 = 0x6BB6A55A;
constexpr u32 kLzwTrailerMagic1 = 0xF00F55AA, kLzwTrailerMagic2 = 0xB66B5AA5;
constexpr int kLzwHeaderBytes = 32, kLzwTrailerBytes = 20, kLzwNameLength = 15;
constexpr int kLzwMaxBits = 13;

// Results of lzw_writer_add.
constexpr int kLzwDone = 1, kLzwBadTag = -1, kLzwEmptyName = -2, kLzwEmptyInput = -3, kLzwWriteFailed = -6;

// Gives up to `length` bytes into `buffer`; 0 at the end of the input.
using LzwReader = int (*)(u8* buffer, int length, void* context);
// Takes `length` bytes; anything but `length` back is a failure and nothing more is written.
using LzwWriter = int (*)(const u8* bytes, int length, void* context);
// Called once after each entry's trailer.
using LzwFlusher = void (*)(void* context);

struct lzw_writer;

// A writer whose entries carry the two user words in their headers; null when memory is short.
lzw_writer* lzw_writer_create(u32 user1, u32 user2);
// 1, or -1 when `writer` is not a live writer.
int lzw_writer_free(lzw_writer* writer);
// Writes one entry named `name` (at most 15 characters are kept).
int lzw_writer_add(lzw_writer* writer, const char* name, void* input, LzwReader reader, void* output,
                   LzwWriter write, LzwFlusher flush);

}  // namespace screens
