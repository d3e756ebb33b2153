// Any bytes as a PNG or JPEG still (the first byte picks which): the header is read or refused and
// the image decodes or fails cleanly through the libpng and libjpeg islands.
#include <cstdint>
#include <vector>

#include "ovx/media/image_glue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovx::media;
  if (size < 1) return 0;
  const int kind = data[0] & 1 ? kImageJpeg : kImagePng;
  const std::span<const u8> image(data + 1, size - 1);
  i32 rect[4];
  u32 length = 0;
  png_image_info(image.data(), u32(image.size()), rect);
  png_find_chunk(image.data(), u32(image.size()), 0x504c5445, &length);
  jpeg_image_info(image.data(), u32(image.size()), rect);
  ImageHeader h;
  if (!image_header(kind, image, h)) return 0;
  // Larger images only measure how long filling them takes.
  if (long(h.width) * h.height > 512L * 512L) return 0;
  std::vector<u8> out(size_t(h.width) * h.height * 4);
  image_decode_bgra(kind, image, out.data(), size_t(h.width) * 4, h.width, h.height);
  return 0;
}
