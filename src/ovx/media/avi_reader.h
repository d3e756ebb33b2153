// Reader of motion-JPEG movies stored as RIFF 'AVI ' files, over the file image in memory. It takes
// the main header, the video stream's format, the 'movi' list and the 'idx1' index; every chunk and
// every index entry is checked against the RIFF size and the data actually present.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"

namespace ovx::media {

inline constexpr u32 kAviHasIndex = 0x10;
inline constexpr u32 kAviMustUseIndex = 0x20;
inline constexpr int kAviMaxStreams = 8;

struct AviFrame {
  const u8* data = nullptr;  // null when the index entry points outside the file
  u32 size = 0;
};

struct AviMovie {
  u32 microseconds_per_frame = 0;
  u32 flags = 0;
  u32 total_frames = 0;        // from the main header
  int video_stream = -1;       // number of the first 'vids' stream, -1 when there is none
  int width = 0, height = 0;   // height made positive (a top-down bitmap states it negative)
  int bits_per_pixel = 0;
  const u8* palette = nullptr; // 256 entries of 4 bytes, for an 8-bit stream that carries them
  bool has_index = false;
  std::vector<AviFrame> frames; // video entries of idx1 in order
};

// Walks the file once. False, with a reason, when it is not an AVI the player can use: no RIFF 'AVI '
// form, a chunk reaching past the RIFF size or the data, a main header that is not 56 bytes or says
// there is no index, no video stream, or a frame size outside the host's bound.
bool avi_read(std::span<const u8> file, AviMovie& movie, std::string* error = nullptr);

// The questions the player asks, each answered from a fresh walk of the file.
struct AviRect {
  int left, top, right, bottom;
};
int avi_frame_size(std::span<const u8> file, AviRect& rect);  // bits per pixel, or -1
const u8* avi_palette(std::span<const u8> file);              // or null
int avi_frame_rate(std::span<const u8> file);                 // rounded, a half rounding down; or -1
int avi_frame_count(std::span<const u8> file);                // total frames of the main header, or -1
const u8* avi_video_chunk(std::span<const u8> file, int n, u32& size);  // or null

// 1000000 / microseconds per frame, rounded to the nearest integer with an exact half rounding down.
int avi_rate_from_microseconds(u32 microseconds_per_frame);

}  // namespace ovx::media
