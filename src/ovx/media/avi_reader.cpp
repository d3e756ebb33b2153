/*
 * Parses an AVI held in memory into an AviMovie: the picture format, the palette and a frame for
 * each index entry of the first video stream. avi_read walks the chunks with nested Walkers,
 * checks what it gathered and only then builds the frames, so the index may come before or after
 * the movie data. The queries at the end each parse the file afresh. Frame and palette pointers
 * lead into the caller's bytes, which must outlive them.
 */
#include "ovx/media/avi_reader.h"

#include <algorithm>
#include <cstring>

#include "ovx/media/media_limits.h"

namespace ovx::media {

namespace {

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 le16(const u8* p) { return u16(p[0] | p[1] << 8); }
bool is(const u8* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

bool fail(std::string* error, const char* what) {
  if (error) *error = what;
  return false;
}

// One level of chunks between begin and end (offsets into the file).
struct Walker {
  const u8* file;
  size_t end;
  size_t pos;
  // The next chunk: its offset, identifier at file + at, data at at + 8, size. False at the end or
  // when the chunk would reach past the end (bad is then set).
  bool next(size_t& at, u32& size, bool& bad) {
    if (pos + 8 > end) {
      bad = pos < end && end - pos > 1;  // a pad byte may close the list, or lie just past it
      return false;
    }
    at = pos;
    size = le32(file + pos + 4);
    // Compared by subtraction, which cannot wrap because the test above left at least 8 bytes.
    if (size > end - pos - 8) {
      bad = true;
      return false;
    }
    // Chunks start on even offsets: a size of 5 moves on by 8 + 5 + 1 = 14. The pad can put pos
    // one past end, which the next call takes as a normal end.
    pos += 8 + size + (size & 1);
    return true;
  }
};

struct Streams {
  int count = 0;
  bool video_format_read = false;
};

bool read_stream_list(const u8* f, size_t begin, size_t end, AviMovie& m, Streams& s, std::string* error) {
  Walker w{f, end, begin};
  size_t at;
  u32 size;
  bool bad = false;
  int number = -1;
  while (w.next(at, size, bad)) {
    const u8* data = f + at + 8;
    if (is(f + at, "strh")) {
      if (s.count >= kAviMaxStreams) return fail(error, "more streams than the reader takes");
      number = s.count++;
      if (size >= 4 && is(data, "vids") && m.video_stream < 0) m.video_stream = number;
    } else if (is(f + at, "strf") && number >= 0 && number == m.video_stream && !s.video_format_read) {
      if (size < 40) return fail(error, "a video format shorter than a bitmap header");
      const i32 width = i32(le32(data + 4)), height = i32(le32(data + 8));
      m.width = width;
      // The height may be negative and its magnitude is kept. Negating in 64 bits matters for
      // -2147483648, whose magnitude does not fit an i32; the cap then brings it back into int
      // range.
      m.height = int(std::min<i64>(height < 0 ? -i64(height) : height, kMaxMovieHeight + 1));
      m.bits_per_pixel = le16(data + 14);
      if (m.bits_per_pixel == 8 && size >= 40 + 256 * 4) m.palette = data + 40;
      s.video_format_read = true;
    }
  }
  if (bad) return fail(error, "a chunk reaches past its list");
  return true;
}

}  // namespace

bool avi_read(std::span<const u8> file, AviMovie& m, std::string* error) {
  m = AviMovie{};
  const u8* f = file.data();
  if (file.size() < 12 || !is(f, "RIFF") || !is(f + 8, "AVI ")) return fail(error, "not a RIFF 'AVI ' file");
  // Widened before adding, so a size field near the 32-bit limit cannot wrap to a small end.
  const u64 riff_end = u64(le32(f + 4)) + 8;
  if (riff_end > file.size()) return fail(error, "the RIFF size reaches past the file");
  Walker top{f, size_t(riff_end), 12};
  size_t at;
  u32 size;
  bool bad = false, have_main = false;
  size_t movi = 0, index = 0;
  u32 index_size = 0;
  Streams streams;
  while (top.next(at, size, bad)) {
    const u8* data = f + at + 8;
    if (is(f + at, "LIST") && size >= 4 && is(data, "hdrl")) {
      Walker header{f, at + 8 + size, at + 12};
      size_t h;
      u32 hs;
      bool hbad = false;
      while (header.next(h, hs, hbad)) {
        if (is(f + h, "avih")) {
          if (hs != 56) return fail(error, "a main header that is not 56 bytes");
          m.microseconds_per_frame = le32(f + h + 8);
          m.flags = le32(f + h + 8 + 12);
          m.total_frames = le32(f + h + 8 + 16);
          have_main = true;
        } else if (is(f + h, "LIST") && hs >= 4 && is(f + h + 8, "strl")) {
          if (!read_stream_list(f, h + 12, h + 8 + hs, m, streams, error)) return false;
        }
      }
      if (hbad) return fail(error, "a chunk reaches past the header list");
    } else if (is(f + at, "LIST") && size >= 4 && is(data, "movi")) {
      // This is the offset of the list's type word, not of its first chunk, because index offsets
      // are counted from there.
      if (!movi) movi = at + 8;
    } else if (is(f + at, "idx1")) {
      if (!index) index = at + 8, index_size = size;
    }
  }
  if (bad) return fail(error, "a chunk reaches past the RIFF size");
  if (!have_main) return fail(error, "no main header");
  if (!(m.flags & (kAviHasIndex | kAviMustUseIndex))) return fail(error, "the main header says there is no index");
  if (m.video_stream < 0 || !streams.video_format_read) return fail(error, "no video stream");
  if (!movie_size_ok(m.width, m.height)) return fail(error, "a frame size outside the host's bound");
  if (movi && index) {
    m.has_index = true;
    for (u32 e = 0; e + 16 <= index_size; e += 16) {
      const u8* entry = f + index + e;
      // The second character of the identifier carries the stream digit: '1' is 0x31, and 0x31 &
      // 15 gives 1.
      if ((entry[1] & 15) != m.video_stream) continue;
      const u64 offset = le32(entry + 8), length = le32(entry + 12);
      // With movi at 2056 and an entry offset of 4, the chunk header is at 2060 and its data at
      // 2068.
      const u64 start = u64(movi) + offset + 8;
      AviFrame frame;
      if (start + length <= riff_end) frame = AviFrame{f + start, u32(length)};
      // An entry reaching past the RIFF end still adds a frame without data, so later frames keep
      // their numbers.
      m.frames.push_back(frame);
    }
  }
  return true;
}

int avi_rate_from_microseconds(u32 us) {
  if (us == 0) return -1;
  const u32 q = 1000000 / us, r = 1000000 % us;
  // Rounds to the nearest whole rate: 33367 gives q = 29 and r = 32357, and 64714 > 33367 makes it
  // 30. Periods of 2000000 or more give 0.
  return int(2 * u64(r) > us ? q + 1 : q);
}

int avi_frame_size(std::span<const u8> file, AviRect& rect) {
  AviMovie m;
  rect = AviRect{0, 0, 0, 0};
  if (!avi_read(file, m)) return -1;
  rect = AviRect{0, 0, m.width, m.height};
  return m.bits_per_pixel;
}

const u8* avi_palette(std::span<const u8> file) {
  AviMovie m;
  return avi_read(file, m) ? m.palette : nullptr;
}

int avi_frame_rate(std::span<const u8> file) {
  AviMovie m;
  return avi_read(file, m) ? avi_rate_from_microseconds(m.microseconds_per_frame) : -1;
}

int avi_frame_count(std::span<const u8> file) {
  AviMovie m;
  // The count is the main header's claim, which may differ from the number of indexed frames; the
  // cap keeps it from turning negative.
  return avi_read(file, m) ? int(std::min<u32>(m.total_frames, 0x7FFFFFFF)) : -1;
}

const u8* avi_video_chunk(std::span<const u8> file, int n, u32& size) {
  AviMovie m;
  size = 0;
  if (!avi_read(file, m) || n < 0 || size_t(n) >= m.frames.size()) return nullptr;
  size = m.frames[size_t(n)].size;
  return m.frames[size_t(n)].data;
}

}  // namespace ovx::media
