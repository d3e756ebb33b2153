/*
 * Fits MjpegMovie into the player table: each entry turns an opaque handle back into a MjpegHandle
 * and answers -1 when that fails. Showing a frame decodes it first, then either passes the
 * three-byte samples straight to a DC with a pixel format or widens them to 32 bits in the
 * handle's own buffer. The DC is written only after a successful decode.
 */
#include "ovx/media/mjpeg_player.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/guest_memory.h"
#include "ovx/kernel/video.h"
#include "ovx/media/image_glue.h"
#include "ovx/media/mjpeg_movie.h"

namespace ovx::media {

namespace {

constexpr u32 kMjpegTag = 0x47504A4D;  // "MJPG"

// One open movie. The tag lets handle_of refuse a handle of another kind, and bgra is sized once
// in mjpeg_open and reused for each frame.
struct MjpegHandle {
  u32 tag = kMjpegTag;
  std::unique_ptr<MjpegMovie> movie;
  std::vector<u8> bgra;
};

MjpegHandle* handle_of(PlayerHandle h) {
  auto* m = static_cast<MjpegHandle*>(h);
  return m && m->tag == kMjpegTag ? m : nullptr;
}

}  // namespace

i32 mjpeg_describe(PlayerDescription* d) {
  if (!d) return -1;
  d->name = "MJPEG";
  d->banner = "Independent JPEG Group's software, JPEG 6b";
  d->pixel_format = video::FORMAT_YUV;
  return 1;
}

i32 mjpeg_info(const u8* file, u32 size, PlayerInfo* info) {
  AviMovie m;
  if (!file || !info || !avi_read({file, size}, m)) return -1;
  const int rate = avi_rate_from_microseconds(m.microseconds_per_frame);
  // The count is clamped to the largest int, so a huge unsigned header value cannot turn negative.
  const int frames = int(std::min<u32>(m.total_frames, 0x7FFFFFFF));
  if (frames <= 0 || rate <= 0 || m.bits_per_pixel <= 0) return -1;
  info->width = m.width;
  info->height = m.height;
  info->bits_per_pixel = m.bits_per_pixel;
  // The palette is passed on only when it lies in guest memory, as the word holds a guest address;
  // otherwise it is 0.
  info->player_word = m.palette && guest::is_guest_pointer(m.palette) ? i32(guest::to_guest(m.palette)) : 0;
  info->frames_per_second = rate;
  info->frame_count = frames;
  return 1;
}

PlayerHandle mjpeg_open(const u8* file, u32 size, PlayerInfo*) {
  if (!file) return nullptr;
  auto movie = MjpegMovie::open({file, size});
  if (!movie) return nullptr;
  auto* h = new MjpegHandle;
  h->bgra.assign(size_t(movie->width()) * size_t(movie->height()) * 4, 0);
  h->movie = std::move(movie);
  return h;
}

i32 mjpeg_close(PlayerHandle handle) {
  MjpegHandle* h = handle_of(handle);
  if (!h) return -1;
  h->tag = 0;
  delete h;
  return 1;
}

i32 mjpeg_rewind(PlayerHandle handle) {
  MjpegHandle* h = handle_of(handle);
  if (!h) return -1;
  h->movie->rewind();
  return 1;
}

i32 mjpeg_nextframe(PlayerHandle handle, void* destination, const u32*) {
  MjpegHandle* h = handle_of(handle);
  auto* dc = static_cast<DC*>(destination);
  if (!h || !dc_valid(dc, "mjpeg_nextframe")) return -1;
  MjpegMovie& m = *h->movie;
  // Checked before decoding, because the DC decides the sample form: 'YUV' takes Y, Cb, Cr,
  // another nonzero format takes RGB triples, and 0 goes through bgra.
  const bool raw = dc->format != 0;
  if (!m.decode_next(raw && dc->format == video::FORMAT_YUV ? MjpegOutput::kYCbCr : MjpegOutput::kRgb)) return -1;
  if (raw) return dc_put_packed(dc, m.frame(), m.width(), m.height()) ? 1 : -1;
  m.write_bgra(h->bgra.data(), m.width());
  return dc_put_bgra(dc, h->bgra.data(), m.width(), m.height()) ? 1 : -1;
}

i32 mjpeg_curframe(PlayerHandle handle) {
  MjpegHandle* h = handle_of(handle);
  return h ? h->movie->next_frame() : -1;
}

i32 mjpeg_register() {
  static const PlayerInterface kTable = {mjpeg_describe, mjpeg_info,      mjpeg_open,      mjpeg_close,
                                         mjpeg_rewind,   mjpeg_nextframe, mjpeg_curframe, nullptr};
  return _registerplayer("MJPEG", &kTable);
}

}  // namespace ovx::media
