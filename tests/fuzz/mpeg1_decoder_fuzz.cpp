// Any bytes as an MPEG-1 video stream: decoding ends (picture, damage or end) without touching memory
// outside the frame stores, and pictures keep the first sequence's geometry.
#include <cstdint>
#include <string>

#include "ovx/media/mpeg1_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovx::media;
  MpegStreamInfo info;
  mpeg_stream_info({data, size}, info);
  auto decoder = mpeg_decoder_create({data, size});
  if (!decoder) return 0;
  MpegPicture picture;
  std::string error;
  int coded_width = 0;
  for (int i = 0; i < 64; ++i) {
    const MpegResult r = mpeg_decode_picture(*decoder, picture, &error);
    if (r == MpegResult::kEnd) break;
    if (r != MpegResult::kPicture) continue;
    if (coded_width == 0) coded_width = picture.coded_width;
    if (picture.coded_width != coded_width || picture.coded_width % 16 || picture.coded_height % 16) __builtin_trap();
    // Touch the whole picture so the sanitizers see every byte handed out.
    unsigned sum = 0;
    for (int p = 0; p < picture.coded_width * picture.coded_height * 3 / 2; ++p) sum += picture.y[p];
    if (sum == 0xFFFFFFFFu) __builtin_trap();
  }
  return 0;
}
