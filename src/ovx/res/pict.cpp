/*
 * Checks PICT headers and unpacks LZW code streams into rows of bytes. A caller parses the header
 * first, then passes the stream at the pixel or alpha offset to the decoder, which pulls codes
 * through the bit reader, rebuilds each code's string from its tables and cuts the strings into
 * rows for the caller's sink. Tables and bit state are made anew for each stream, so pixels and
 * alpha decode independently.
 */
#include "ovx/res/pict.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ovx {

bool pict_parse(ByteSpan block, PictHeader& h, std::string& error) {
  // The size test must come first: it guarantees that the fixed-offset reads below hold a value
  // and may be dereferenced.
  if (!block.has(0, kPictHeaderSize) || *block.u32_at(0) != kPictTag) {
    error = "no PICT block";
    return false;
  }
  h.compression = *block.u32_at(kPictCompression);
  h.width = *block.u32_at(kPictWidth);
  h.height = *block.u32_at(kPictHeight);
  h.bpp = *block.u32_at(kPictBpp);
  h.palette_index = *block.i32_at(kPictPalette);
  h.alpha_offset = *block.i32_at(kPictAlpha);
  h.transparent = *block.i32_at(kPictTransparent);
  h.pixel_offset = *block.u32_at(kPictPixels);
  if (h.width == 0 || h.height == 0 || h.width > kMaxPictSide || h.height > kMaxPictSide) {
    error = "PICT size " + std::to_string(h.width) + "x" + std::to_string(h.height) + " refused";
    return false;
  }
  if (h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    error = "PICT depth " + std::to_string(h.bpp) + " refused";
    return false;
  }
  // Only the first byte at each offset is tested; the code that reads the pixels or alpha checks
  // the length. -1 means no alpha plane, and other negatives are refused before the cast to u64
  // could turn them into huge offsets.
  if (!block.has(h.pixel_offset, 1) || (h.alpha_offset != -1 && (h.alpha_offset < 0 || !block.has(u64(h.alpha_offset), 1)))) {
    error = "PICT data offset outside the file";
    return false;
  }
  return true;
}

namespace {

// Codes, least significant bit first, from a chain of length-prefixed sub-blocks.
class CodeReader {
 public:
  explicit CodeReader(ByteSpan s) : s_(s) {}

  bool read(int width, u32& code) {
    while (bits_ < width) {
      if (left_ == 0) {
        if (at_ >= s_.size) return false;  // the data ends before the end code
        left_ = s_.data[at_++];
        if (left_ == 0) return false;      // an empty sub-block ends the data before the end code
        if (!s_.has(at_, left_)) return false;
      }
      // At most 11 bits are pending here, so adding 8 gives at most 19 and fits the 32-bit
      // accumulator.
      acc_ |= u32(s_.data[at_++]) << bits_;
      bits_ += 8;
      --left_;
    }
    code = acc_ & ((1u << width) - 1);
    acc_ >>= width;
    bits_ -= width;
    return true;
  }

 private:
  ByteSpan s_;
  u64 at_ = 0;
  u32 left_ = 0;
  u32 acc_ = 0;
  int bits_ = 0;
};

}  // namespace

bool lzw_decode(ByteSpan stream, u32 row_bytes, u32 rows, const LzwRowSink& row, std::string& error) {
  if (stream.size < 1) {
    error = "LZW stream empty";
    return false;
  }
  const int root = stream.data[0];
  if (root < 1 || root > 8) {
    error = "LZW root size " + std::to_string(root) + " refused";
    return false;
  }
  if (row_bytes == 0) {
    error = "LZW rows empty";
    return false;
  }
  // Root size 8 gives clear 256, end 257, first free code 258 and 9-bit codes at the start.
  const u32 clear = 1u << root;
  const u32 end = clear + 1;
  std::vector<u16> prefix(kLzwTableSize);
  std::vector<u8> suffix(kLzwTableSize);
  std::vector<u8> stack(kLzwTableSize);
  std::vector<u8> line(row_bytes);
  for (u32 i = 0; i < clear; ++i) suffix[i] = u8(i);

  CodeReader reader(stream.from(1));
  u32 next = clear + 2;
  int width = root + 1;
  i32 prev = -1;
  u32 filled = 0, y = 0;
  // Strings may straddle rows, so bytes gather in `line`, which the next row overwrites: the sink
  // must use it during the call. Bytes past the last row are dropped.
  auto put = [&](const u8* bytes, u32 n) {
    while (n > 0 && y < rows) {
      u32 take = std::min(n, row_bytes - filled);
      std::memcpy(line.data() + filled, bytes, take);
      filled += take, bytes += take, n -= take;
      if (filled == row_bytes) {
        row(y++, line.data());
        filled = 0;
      }
    }
  };

  for (;;) {
    u32 code;
    if (!reader.read(width, code)) {
      error = "LZW stream runs past its data";
      return false;
    }
    if (code == end) break;
    if (code == clear) {
      next = clear + 2;
      width = root + 1;
      prev = -1;
      continue;
    }
    if (code > next || (code == next && prev < 0)) {
      error = "LZW code " + std::to_string(code) + " not defined yet";
      return false;
    }
    // Unwind the code's string onto the stack, last byte first.
    u32 depth = 0;
    u32 c = code;
    // The code being defined right now is the previous string plus its own first byte. With root
    // 8, codes 65 then 258 give 65, followed by 65 65.
    if (code == next) {
      stack[depth++] = 0;  // the first byte of the previous string, filled in below
      c = u32(prev);
    }
    while (c >= clear) {
      if (depth >= kLzwTableSize) {
        error = "LZW string too long";
        return false;
      }
      stack[depth++] = suffix[c];
      c = prefix[c];
    }
    if (depth >= kLzwTableSize) {
      error = "LZW string too long";
      return false;
    }
    stack[depth++] = u8(c);
    const u8 first = u8(c);
    if (code == next) stack[0] = first;
    // The stack holds the string last byte first.
    std::reverse(stack.begin(), stack.begin() + depth);
    put(stack.data(), depth);
    // The first code after a clear has no predecessor and adds nothing. A full table stays in use
    // at 12 bits until a clear; before that, reaching entry 512 widens 9-bit codes to 10.
    if (next < kLzwTableSize && prev >= 0) {
      prefix[next] = u16(prev);
      suffix[next] = first;
      ++next;
      if (next == (1u << width) && width < kLzwMaxBits) ++width;
    }
    prev = i32(code);
  }
  // Success means the end code was reached, not that `rows` rows were delivered; an unfinished
  // last row is not handed over.
  return true;
}

}  // namespace ovx
