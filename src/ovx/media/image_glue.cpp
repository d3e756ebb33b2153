/*
 * Connects JPEG and PNG decoding to DCs and provides the small bitmaps that other media code draws
 * into. An image's size is read and bounded first, then a temporary buffer is allocated and
 * decoded into, and only a complete decode is copied to the DC. The JPEG and PNG entry points
 * share image_decode_bgra but report results differently: JPEG decoding gives 0 or 1, PNG decoding
 * 0 or -1.
 */
#include "ovx/media/image_glue.h"

#include <cstring>
#include <memory>
#include <vector>

#include "ovx/kernel/video.h"
#include "ovx/media/jpeg_island.h"
#include "ovx/media/png_island.h"

namespace ovx::media {

namespace {

constexpr u8 kPngSignature[4] = {0x89, 'P', 'N', 'G'};
constexpr u32 kIhdr = 0x49484452, kPlte = 0x504c5445, kIend = 0x49454e44;

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// Returns false so that a caller can set the reason and leave in one statement; a null `error`
// drops the text.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Lets JpegPtr destroy the decompressor on whichever return path is taken.
struct IslandDeleter {
  void operator()(jpeg_island* island) const { jpeg_island_destroy(island); }
};
using JpegPtr = std::unique_ptr<jpeg_island, IslandDeleter>;

// The side limits are tested before the product, which is then at most 16384 * 16384 = 268435456
// and fits even a 32-bit long.
bool size_ok(long width, long height) {
  return width > 0 && height > 0 && width <= 16384 && height <= 16384 && width * height <= kMaxImagePixels;
}

// Goes by colour type alone and ignores the bit depth, so a 1-bit palette image also counts as 8.
int png_bits_per_pixel(int colour_type) {
  switch (colour_type) {
    case 0:
    case 3: return 8;
    case 2: return 24;
    case 4: return 16;
    case 6: return 32;
    default: return -1;
  }
}

// A DC the decoders may write: live, with room for the image.
bool fits(const DC* dc, int width, int height) {
  // dc_valid has to come first, since the size tests read through the pointer.
  return dc_valid(dc, "image decode") && width <= dc->width && height <= dc->height;
}

}  // namespace

// The DC calls return 0 for success, which is turned into true here. Rows put before a failure
// stay in the DC.
bool dc_put_bgra(DC* dc, const u8* bgra, int width, int height) {
  for (int y = 0; y < height; ++y)
    if (_putrowDC(dc, 0, y, bgra + size_t(y) * width * 4, 32, width, video::kNoKey, nullptr) != 0) return false;
  return true;
}

bool dc_put_packed(DC* dc, const u8* packed, int width, int height) {
  return _uploadimageDC(dc, packed, 24, width, height, video::kNoKey, nullptr, nullptr) == 0;
}

bool image_header(int kind, std::span<const u8> data, ImageHeader& header, std::string* error) {
  header = ImageHeader{};
  char message[200] = "";
  if (kind == kImageJpeg) {
    JpegPtr island(jpeg_island_create());
    if (!island) return fail(error, "libjpeg could not make a decompressor");
    int w = 0, h = 0, components = 0;
    if (!jpeg_island_header(island.get(), data.data(), data.size(), &w, &h, &components, message, sizeof message))
      return fail(error, message);
    if (!size_ok(w, h)) return fail(error, "an image size outside the host's bound");
    // The depth is given as 24 whatever number of components the file has.
    header = ImageHeader{w, h, 24};
    return true;
  }
  if (kind == kImagePng) {
    struct png_island_header ph {};
    if (!png_island_read_header(data.data(), data.size(), &ph, message, sizeof message)) return fail(error, message);
    if (!size_ok(long(ph.width), long(ph.height))) return fail(error, "an image size outside the host's bound");
    header = ImageHeader{int(ph.width), int(ph.height), png_bits_per_pixel(ph.colour_type)};
    // The header is filled in before this refusal, so a caller gets the size of an interlaced
    // image along with false.
    if (ph.interlace) return fail(error, "an interlaced image");
    return true;
  }
  return fail(error, "not a still-image kind");
}

// `width` and `height` come from an earlier header read. `out` must hold `height` rows of `pitch`
// bytes, where the pitch is in bytes and may exceed width * 4.
bool image_decode_bgra(int kind, std::span<const u8> data, u8* out, size_t pitch, int width, int height,
                       std::string* error) {
  if (!size_ok(width, height) || pitch < size_t(width) * 4) return fail(error, "an image size outside the host's bound");
  char message[200] = "";
  if (kind == kImagePng) {
    if (!png_island_decode_bgra(data.data(), data.size(), unsigned(width), unsigned(height), out, pitch, message,
                                sizeof message))
      return fail(error, message);
    return true;
  }
  if (kind != kImageJpeg) return fail(error, "not a still-image kind");
  JpegPtr island(jpeg_island_create());
  if (!island) return fail(error, "libjpeg could not make a decompressor");
  std::vector<u8> rgb(size_t(width) * size_t(height) * 3);
  if (!jpeg_island_decode(island.get(), data.data(), data.size(), JPEG_ISLAND_RGB, width, height, rgb.data(), message,
                          sizeof message))
    return fail(error, message);
  const u8* src = rgb.data();
  for (int y = 0; y < height; ++y) {
    u8* row = out + size_t(y) * pitch;
    for (int x = 0; x < width; ++x, src += 3) {
      // Turns RGB into BGRA with full alpha: a red pixel 255, 0, 0 is stored as 0, 0, 255, 255.
      row[4 * x] = src[2];
      row[4 * x + 1] = src[1];
      row[4 * x + 2] = src[0];
      row[4 * x + 3] = 255;
    }
  }
  return true;
}

// ---- JPEG ----------------------------------------------------------------------------------------

i32 jpeg_image_info(const u8* data, u32 size, i32 rect[4]) {
  ImageHeader h;
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  if (data && image_header(kImageJpeg, {data, size}, h)) rect[2] = h.width, rect[3] = h.height;
  return 24;
}

i32 jpeg_image_decode(DC* dc, const u8* data, u32 size) {
  ImageHeader h;
  if (!data || !image_header(kImageJpeg, {data, size}, h) || !fits(dc, h.width, h.height)) return 1;
  char message[200];
  if (dc->format != 0) {
    // A DC with a pixel format takes the three bytes a pixel as the decoder gives them.
    JpegPtr island(jpeg_island_create());
    std::vector<u8> packed(size_t(h.width) * size_t(h.height) * 3);
    // A YUV DC asks the decoder for YCbCr directly, which avoids a conversion to RGB and back.
    const int output = dc->format == video::FORMAT_YUV ? JPEG_ISLAND_YCBCR : JPEG_ISLAND_RGB;
    if (!island || !jpeg_island_decode(island.get(), data, size, output, h.width, h.height, packed.data(), message,
                                       sizeof message))
      return 1;
    return dc_put_packed(dc, packed.data(), h.width, h.height) ? 0 : 1;
  }
  std::vector<u8> bgra(size_t(h.width) * size_t(h.height) * 4);
  if (!image_decode_bgra(kImageJpeg, {data, size}, bgra.data(), size_t(h.width) * 4, h.width, h.height)) return 1;
  return dc_put_bgra(dc, bgra.data(), h.width, h.height) ? 0 : 1;
}

// ---- PNG -----------------------------------------------------------------------------------------

i32 png_find_chunk(const u8* data, u32 size, u32 wanted, u32* length) {
  // The signature is not checked here; png_image_info does that before it calls.
  if (!data || (wanted != kIhdr && wanted != kPlte)) return -1;
  u64 at = 8;
  while (at + 8 <= size) {
    const u32 n = be32(data + at), type = be32(data + at + 4);
    if (type == kIend) return -1;
    // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap.
    if (u64(n) > size - at - 8) return -1;
    if (type == wanted) {
      if (length) *length = n;
      return i32(at + 8);
    }
    // Steps over length and type, the data and the 4-byte CRC: an IHDR of 13 bytes at 8 has its
    // data at 16, and the next chunk starts at 8 + 8 + 13 + 4 = 33. The 64-bit position keeps a
    // huge length from wrapping.
    at += 8 + u64(n) + 4;
  }
  return -1;
}

i32 png_image_info(const u8* data, u32 size, i32 rect[4]) {
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  if (!data || size < 8 || std::memcmp(data, kPngSignature, 4) != 0) return -1;
  u32 length = 0;
  const i32 at = png_find_chunk(data, size, kIhdr, &length);
  if (at < 0 || length < 13) return -1;
  rect[2] = i32(be32(data + at));
  rect[3] = i32(be32(data + at + 4));
  // IHDR holds width at 0, height at 4, bit depth at 8 and colour type at 9, all inside the 13
  // bytes required above. An unknown colour type gives -1 with the rectangle already filled.
  return png_bits_per_pixel(data[at + 9]);
}

i32 png_image_decode(DC* dc, const u8* data, u32 size) {
  // The size is IHDR's as the chunk walk reads it: libpng reads the file once, in the decode, which
  // refuses an image whose header says otherwise or that is interlaced.
  i32 rect[4];
  // A stored side of 2^31 or more turns negative in rect and is refused by size_ok before any
  // buffer is allocated.
  if (png_image_info(data, size, rect) < 0 || !size_ok(rect[2], rect[3]) || !fits(dc, rect[2], rect[3])) return -1;
  const int width = rect[2], height = rect[3];
  std::vector<u8> bgra(size_t(width) * size_t(height) * 4);
  if (!image_decode_bgra(kImagePng, {data, size}, bgra.data(), size_t(width) * 4, width, height)) return -1;
  return dc_put_bgra(dc, bgra.data(), width, height) ? 0 : -1;
}

// ---- Small bitmaps -------------------------------------------------------------------------------

SmallBitmap* smallbmp_create(i32 width, i32 height, i32 bpp, u32 format) {
  if (width < 1 || height < 1 || (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) return nullptr;
  const i64 bytes = i64(width) * height * (bpp / 8);
  // The pixel count is bounded in 64 bits before the byte size is narrowed to i32 for the
  // allocation.
  if (i64(width) * height > kMaxDcPixels) return nullptr;
  auto* b = static_cast<SmallBitmap*>(ovx_malloc(i32(sizeof(SmallBitmap) + bytes)));
  if (!b) return nullptr;
  b->magic = kSmallBitmapMagic;
  // The pixels follow the header in the same allocation, so one ovx_free releases both. Nothing
  // here clears them.
  b->pixels = reinterpret_cast<u8*>(b + 1);
  b->bpp = bpp;
  b->format = format;
  b->width = width;
  b->height = height;
  // In pixels, as Target::row in the FLIC player expects, with no padding between rows.
  b->pitch = width;
  return b;
}

i32 smallbmp_delete(SmallBitmap* b) {
  if (!b || b->magic != kSmallBitmapMagic) return -1;
  // Cleared before the release so that the block no longer carries the mark of a live bitmap.
  b->magic = 0;
  ovx_free(b);
  return 1;
}

}  // namespace ovx::media
