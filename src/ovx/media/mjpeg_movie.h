// Motion-JPEG movie: the AVI's frame table and a libjpeg decompressor, decoding one frame after the
// other (wrapping after the last) into a buffer of three bytes a pixel. A frame that fails to decode
// leaves the last good frame in place, so the player keeps showing it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"
#include "ovx/media/avi_reader.h"

struct jpeg_island;

namespace ovx::media {

enum class MjpegOutput {
  kRgb,    // red, green, blue: what the conversion to a 32-bit DC reads
  kYCbCr,  // the stored samples as they stand, for a DC of pixel format 'YUV'
};

class MjpegMovie {
 public:
  // Null, with a reason, when the file is not a usable motion-JPEG AVI.
  static std::unique_ptr<MjpegMovie> open(std::span<const u8> file, std::string* error = nullptr);
  ~MjpegMovie();
  MjpegMovie(const MjpegMovie&) = delete;
  MjpegMovie& operator=(const MjpegMovie&) = delete;

  const AviMovie& avi() const { return avi_; }
  int width() const { return avi_.width; }
  int height() const { return avi_.height; }
  int frame_count() const { return int(avi_.frames.size()); }
  int next_frame() const { return next_; }  // index of the frame the next decode takes
  void rewind() { next_ = 0; }

  // Decodes the next frame and advances (after the last, to frame 0). False, with a reason, when the
  // frame is damaged or missing; frame() then still holds the last good frame.
  bool decode_next(MjpegOutput output, std::string* error = nullptr);

  // The last good frame: width x height pixels of three bytes, rows packed (black before the first).
  const u8* frame() const { return current_.data(); }
  // The last good frame, decoded as kRgb, as blue, green, red, 255 into rows pitch pixels apart.
  void write_bgra(u8* dst, int pitch_pixels) const;

 private:
  MjpegMovie() = default;
  AviMovie avi_;
  jpeg_island* jpeg_ = nullptr;
  int next_ = 0;
  std::vector<u8> current_, scratch_;
};

}  // namespace ovx::media
