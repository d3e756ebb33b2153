// Any bytes as a motion-JPEG AVI: the reader's answers stay inside the file and every frame decodes
// or fails cleanly through libjpeg.
#include <cstdint>
#include <string>
#include <vector>

#include "ovx/media/avi_reader.h"
#include "ovx/media/mjpeg_movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovx::media;
  const std::span<const u8> file(data, size);
  AviRect rect;
  avi_frame_size(file, rect);
  avi_frame_rate(file);
  avi_frame_count(file);
  if (const u8* palette = avi_palette(file)) {
    if (palette < data || palette + 1024 > data + size) __builtin_trap();
  }
  u32 chunk_size = 0;
  if (const u8* chunk = avi_video_chunk(file, 0, chunk_size)) {
    if (chunk < data || chunk + chunk_size > data + size) __builtin_trap();
  }
  auto movie = MjpegMovie::open(file);
  if (!movie) return 0;
  for (int i = 0; i < movie->frame_count() && i < 8; ++i) movie->decode_next(i & 1 ? MjpegOutput::kYCbCr : MjpegOutput::kRgb);
  std::vector<u8> dc(size_t(movie->width()) * movie->height() * 4);
  movie->write_bgra(dc.data(), movie->width());
  return 0;
}
