/*
 * Plays a motion-JPEG AVI by decoding each frame into a scratch buffer and swapping it with the
 * shown one only when the whole frame succeeded. Opening reads the frame table, refuses an empty
 * one, and sizes both buffers once from the AVI's dimensions, which every frame must then match.
 * The frame data is read in place, so the file's bytes must outlive the movie.
 */
#include "ovx/media/mjpeg_movie.h"

#include <utility>

#include "ovx/media/jpeg_island.h"

namespace ovx::media {

std::unique_ptr<MjpegMovie> MjpegMovie::open(std::span<const u8> file, std::string* error) {
  std::unique_ptr<MjpegMovie> movie(new MjpegMovie);
  if (!avi_read(file, movie->avi_, error)) return nullptr;
  if (movie->avi_.frames.empty()) {
    if (error) *error = "the movie has no indexed video frames";
    return nullptr;
  }
  movie->jpeg_ = jpeg_island_create();
  if (!movie->jpeg_) {
    if (error) *error = "libjpeg could not make a decompressor";
    return nullptr;
  }
  const size_t bytes = size_t(movie->avi_.width) * size_t(movie->avi_.height) * 3;
  movie->current_.assign(bytes, 0);
  movie->scratch_.assign(bytes, 0);
  return movie;
}

MjpegMovie::~MjpegMovie() { jpeg_island_destroy(jpeg_); }

bool MjpegMovie::decode_next(MjpegOutput output, std::string* error) {
  const AviFrame& f = avi_.frames[size_t(next_)];
  // Advances before the frame is looked at, so a missing or damaged frame is passed over and not
  // tried again. The modulo relies on open having refused a movie without frames.
  next_ = (next_ + 1) % frame_count();
  if (!f.data || f.size == 0) {
    if (error) *error = "a frame missing from the file";
    return false;
  }
  char message[200];
  if (!jpeg_island_decode(jpeg_, f.data, f.size, output == MjpegOutput::kYCbCr ? JPEG_ISLAND_YCBCR : JPEG_ISLAND_RGB,
                          avi_.width, avi_.height, scratch_.data(), message, sizeof message)) {
    if (error) *error = message;
    return false;
  }
  std::swap(current_, scratch_);
  return true;
}

void MjpegMovie::write_bgra(u8* dst, int pitch_pixels) const {
  const u8* src = current_.data();
  for (int y = 0; y < avi_.height; ++y) {
    u8* row = dst + size_t(y) * size_t(pitch_pixels) * 4;
    for (int x = 0; x < avi_.width; ++x, src += 3) {
      row[4 * x] = src[2];
      row[4 * x + 1] = src[1];
      row[4 * x + 2] = src[0];
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace ovx::media
