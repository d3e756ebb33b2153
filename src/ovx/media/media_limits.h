// Bounds on movies the host accepts. A movie is outside input: a header that asks for more than this
// is refused before any buffer is sized from it.
#pragma once

namespace ovx::media {

inline constexpr int kMaxMovieWidth = 4095;  // the widest an MPEG-1 sequence header can state
inline constexpr int kMaxMovieHeight = 4095;
inline constexpr long kMaxMoviePixels = 4096L * 2304L;

inline bool movie_size_ok(long width, long height) {
  return width > 0 && height > 0 && width <= kMaxMovieWidth && height <= kMaxMovieHeight &&
         width * height <= kMaxMoviePixels;
}

}  // namespace ovx::media
