// Our own writer of AVI movies: a RIFF file with a video stream (24-bit pictures stored
// uncompressed or as motion JPEG through libjpeg) and a 16-bit PCM sound stream, interleaved a
// frame at a time. Files grow past the classic index's 1 GiB through the OpenDML extension
// (further 'AVIX' RIFF lists, a standard index per list and a super index per stream), so nothing
// recorded is lost. Frames are queued and written by a thread of the writer's own: the caller never
// waits for the disk. A write error stops the writing and leaves a file that reads up to its last
// complete frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/types.h"

namespace video::avi {

enum class Codec : int { kUncompressed = 0, kMotionJpeg = 1 };

struct AviSettings {
  int width = 640;
  int height = 480;
  int fps = 30;
  bool video = true;
  bool audio = true;
  int sample_rate = 21480;  // mono, 16 bits
  Codec codec = Codec::kUncompressed;
  int jpeg_quality = 95;
  // A RIFF list ends (and the next 'AVIX' list begins) before it would grow past this many bytes.
  u64 riff_limit = u64(1) << 30;
  // Bytes of frames waiting for the disk beyond which a frame's picture is dropped (written as an
  // empty chunk, so the timing stays) rather than waiting.
  size_t queue_limit = size_t(256) << 20;
};

// Where the file's bytes go: a file on disk, or anything a test puts in its place.
class AviOutput {
 public:
  virtual ~AviOutput() = default;
  // Appends; false (with the reason in `error`) when not all bytes were written.
  virtual bool append(const void* data, size_t size, std::string* error) = 0;
  // Overwrites bytes already in the file.
  virtual bool write_at(u64 offset, const void* data, size_t size, std::string* error) = 0;
  // Cuts the file to `size` bytes; the next append goes there.
  virtual bool truncate(u64 size, std::string* error) = 0;
};
// A new file, or a regular file emptied; null with the reason when it cannot be created or the
// name is something else's (a device, a pipe, a folder), which is left as it was.
std::unique_ptr<AviOutput> open_file_output(const std::string& path, std::string* error);

// A frame of 0xAARRGGBB pixels (rows top down, `pitch` pixels apart) as a baseline JPEG file.
void encode_frame_jpeg(const u32* pixels, int width, int height, int pitch, int quality, std::vector<u8>* out);

// The byte size of one row of a 24-bit picture of `width` pixels (rows are kept to 4 bytes).
constexpr int dib_row_bytes(int width) { return (3 * width + 3) & ~3; }

class AviWriter {
 public:
  // Writes the headers and starts the writing thread; null with the reason on failure.
  static std::unique_ptr<AviWriter> create(std::unique_ptr<AviOutput> output, const AviSettings& settings,
                                           std::string* error);
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Queues one frame: its picture (height rows of dib_row_bytes(width) bytes, blue, green, red,
  // bottom row first; empty when the file has no video) and its samples. Never waits for the disk;
  // false once writing has failed (the reason in error()).
  bool submit(std::vector<u8> picture, std::vector<i16> samples);
  // Writes what is queued, the indexes and the final headers, and closes the file. False with the
  // reason when anything failed; the file then still reads up to its last complete frame.
  bool close(std::string* error);
  bool failed() const;
  std::string error() const;
  // Frames written so far (tests).
  u64 frames_written() const;

 private:
  struct Impl;
  explicit AviWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace video::avi
