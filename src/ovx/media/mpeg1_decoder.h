// MPEG-1 video (ISO/IEC 11172-2) elementary-stream decoder: I, P, B and D pictures into three
// rotating frame stores, each laid out as 'YV12' (Y, then Cr, then Cb, planes directly after each
// other at the coded size rounded up to whole macroblocks).
//
// Pictures come out in coded order, each with its temporal number (temporal reference plus the
// pictures of the groups before it), which orders them for display. A picture view points into the
// decoder's frame store and stays valid until the next decode call; the caller copies what it keeps.
//
// The player's decoding task calls mpeg_decode_picture in a loop, hands each kPicture over (the
// picture's y pointer is the whole 'YV12' block of coded_width x coded_height, ready for an upload),
// and at kEnd calls mpeg_rewind_stream and goes on, so the movie loops.
//
// A damaged stream never makes the decoder read or write outside its stores: a fault inside a picture
// (a code that matches no table entry, a vector outside the reference, a macroblock address past the
// picture, slices out of order, the data ending) ends that picture, which is reported as damaged and
// not kept as a reference, so the last good picture stays what the caller shows. A sequence header
// whose size is outside the host's bound ends the movie.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/types.h"

namespace ovx::media {

// What the player reads from a stream before playing it (its info operation).
struct MpegStreamInfo {
  int width = 0;
  int height = 0;
  int frames_per_second = 0;
  int pictures = 0;             // picture start codes up to the first sequence end code
  bool system_stream = false;   // a pack start code was met: not an elementary stream
};

// Scans the start codes of a stream. False when the data holds no sequence header or is a system
// stream (info.system_stream tells which; its picture count is then -1).
bool mpeg_stream_info(std::span<const u8> data, MpegStreamInfo& info);

// Frames per second of a sequence header's frame-rate code, as the player rounds them.
int mpeg_frame_rate(int frame_rate_code);

enum class MpegPictureType : int { kI = 1, kP = 2, kB = 3, kD = 4 };

// One decoded picture in the decoder's frame store.
struct MpegPicture {
  const u8* y = nullptr;  // also the start of the whole 'YV12' block (Y, Cr, Cb)
  const u8* cr = nullptr;
  const u8* cb = nullptr;
  int y_pitch = 0;        // bytes per row: the coded width
  int c_pitch = 0;        // coded width / 2
  int width = 0;          // displayed size from the sequence header
  int height = 0;
  int coded_width = 0;    // rounded up to 16
  int coded_height = 0;
  int temporal_number = 0;
  MpegPictureType type = MpegPictureType::kI;
};

enum class MpegResult {
  kPicture,  // a complete picture; `out` describes it
  kDamaged,  // a picture ended at a fault; `out` gives its number and type, its pixels are not valid
  kEnd,      // no further picture in the data (or the movie cannot be played)
};

// Planes of a caller's 'YV12' destination.
struct Yv12Planes {
  u8* y;
  u8* cr;
  u8* cb;
  int y_pitch;
  int c_pitch;
};

struct MpegDecoder;
struct MpegDecoderDeleter {
  void operator()(MpegDecoder* decoder) const;
};
using MpegDecoderPtr = std::unique_ptr<MpegDecoder, MpegDecoderDeleter>;

// A decoder over data that must outlive it. Null only when the data is empty.
MpegDecoderPtr mpeg_decoder_create(std::span<const u8> data);

// Decodes up to and including the next picture. `error` (optional) receives why a picture was damaged
// or why the movie ended early; it is left empty at a clean end.
MpegResult mpeg_decode_picture(MpegDecoder& decoder, MpegPicture& out, std::string* error = nullptr);

// Back to the start of the data: picture counters restart at 0, the frame stores are kept.
void mpeg_rewind_stream(MpegDecoder& decoder);

// Copies the coded area (coded_width x coded_height, chroma half of each) of a picture.
void yv12_copy(const MpegPicture& picture, const Yv12Planes& dst);

}  // namespace ovx::media
