/*
 * Records pictures and mono 16-bit sound into an AVI file that may hold several RIFF lists.
 * submit() queues frames under a mutex; one writing thread takes them in order, encodes pictures
 * when motion JPEG is chosen and appends them as chunks. When a list would pass the size limit, it
 * is indexed and a new one begun. The header goes out first with its counters and super indexes
 * empty, and finish() patches them in place. After a write error the thread falls back to the last
 * complete frame. close() stops the thread and reports the first error; the destructor calls it if
 * needed.
 */
#include "video/avi/avi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <jpeglib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/thread_name.h"

namespace video::avi {
namespace {

// The first character lands in the lowest byte, so a little-endian write puts the letters in
// reading order: "RIFF" becomes 0x46464952.
constexpr u32 fourcc(const char (&s)[5]) { return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24; }

constexpr int kSuperEntries = 256;  // RIFF lists a file can have: 256 GiB at the default limit
constexpr u32 kMainHeaderBytes = 56;
constexpr u32 kStreamHeaderBytes = 56;
// The room is reserved in full, 24 + 16 * 256 = 4120 bytes a stream, because nothing behind it can
// move once frames follow.
constexpr u32 kSuperIndexBytes = 24 + 16 * kSuperEntries;
constexpr u32 kOdmlHeaderBytes = 248;
constexpr u32 kIndexFlagKey = 0x10;       // idx1: a key frame
// The two indexes mark frames the opposite way: idx1 flags the key frames, while the standard
// index sets the top bit of the size on the others.
constexpr u32 kStdIndexNotKey = 0x80000000u;
constexpr u32 kAvifHasIndex = 0x10;
constexpr u32 kAvifInterleaved = 0x100;

// Little-endian record building.
struct Bytes {
  std::vector<u8> b;
  // The place the next value will take; header() remembers it to fill in a size or counter later.
  size_t u32_at() const { return b.size(); }
  void u8_(u8 v) { b.push_back(v); }
  void u16_(u16 v) { u8_(u8(v)), u8_(u8(v >> 8)); }
  void u32_(u32 v) { u16_(u16(v)), u16_(u16(v >> 16)); }
  void u64_(u64 v) { u32_(u32(v)), u32_(u32(v >> 32)); }
  void fcc(const char (&s)[5]) { u32_(fourcc(s)); }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  // Overwrites four bytes already in the buffer, so a placeholder must have been written at that
  // place.
  void put32(size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
  }
};

// Owns the descriptor and keeps its own append position. Writes name their offset, so patching the
// header does not disturb where the next chunk goes.
class FileOutput : public AviOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  ~FileOutput() override { ::close(fd_); }
  bool append(const void* data, size_t size, std::string* error) override {
    // The end moves only after the whole block is written; after a failure the next append starts
    // at the same place again.
    return pwrite_all(end_, data, size, error) && ((end_ += size), true);
  }
  bool write_at(u64 offset, const void* data, size_t size, std::string* error) override {
    return pwrite_all(offset, data, size, error);
  }
  bool truncate(u64 size, std::string* error) override {
    if (::ftruncate(fd_, off_t(size)) != 0) return fail(error);
    // Appending has to continue at the cut, or the next chunk would leave a hole.
    end_ = size;
    return true;
  }

 private:
  bool fail(std::string* error) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  bool pwrite_all(u64 offset, const void* data, size_t size, std::string* error) {
    const u8* p = static_cast<const u8*>(data);
    while (size) {
      // pwrite may take only part of the block, so the loop advances by what was written and
      // repeats; an interrupted call is simply tried again.
      ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A zero return sets no errno, so one is supplied to keep the message from showing a stale
        // error.
        if (n == 0) errno = ENOSPC;
        return fail(error);
      }
      p += n;
      offset += u64(n);
      size -= size_t(n);
    }
    return true;
  }
  int fd_;
  u64 end_ = 0;
};

// Baseline JPEG of `height` rows in the colour space given, row y read from row(y).
template <class RowOf>
void encode_rows(int width, int height, J_COLOR_SPACE space, int components, int quality, RowOf row,
                 std::vector<u8>* out) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  // libjpeg's default error handler ends the process; the sizes are ours and always valid, so an
  // error here cannot come from outside data.
  jpeg_create_compress(&c);
  // libjpeg allocates this buffer and enlarges it as needed; it belongs to this function, which
  // copies it out and frees it.
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg's row type is not const, but the compressor only reads the rows.
    JSAMPROW r = const_cast<u8*>(row(int(c.next_scanline)));
    jpeg_write_scanlines(&c, &r, 1);
  }
  // The buffer pointer and its size are final only after this call, so they are read below it.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out->assign(mem, mem + mem_size);
  std::free(mem);
}

// A picture as motion JPEG: 24-bit rows, blue first, bottom row first.
bool encode_jpeg(const std::vector<u8>& picture, int width, int height, int quality, std::vector<u8>* out) {
  const size_t row = size_t(dib_row_bytes(width));
  // The picture's rows lie bottom up and JPEG wants the top first: with 480 rows, y = 0 reads
  // stored row 479.
  encode_rows(width, height, JCS_EXT_BGR, 3, quality,
              [&](int y) { return picture.data() + size_t(height - 1 - y) * row; }, out);
  return true;
}

}  // namespace

// The pitch counts pixels, not bytes, because it is added to a u32 pointer. The fourth byte of
// each pixel is ignored by this colour space.
void encode_frame_jpeg(const u32* pixels, int width, int height, int pitch, int quality, std::vector<u8>* out) {
  // 0xAARRGGBB words lie in memory as blue, green, red, alpha.
  encode_rows(width, height, JCS_EXT_BGRX, 4, quality,
              [&](int y) { return reinterpret_cast<const u8*>(pixels + size_t(y) * size_t(pitch)); }, out);
}

std::unique_ptr<AviOutput> open_file_output(const std::string& path, std::string* error) {
  auto refuse = [&](const char* why) {
    if (error) *error = "Can't create " + path + ": " + why;
    return nullptr;
  };
  // A movie goes into a regular file only: a device or a pipe given as its name is never opened
  // for writing when it can be seen first (opening one can wait or act), nor emptied or written
  // when it takes the name meanwhile.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse("not a regular file");
  // O_TRUNC is left out so that an existing target is not emptied before fstat has confirmed a
  // regular file. O_NONBLOCK keeps the open from waiting on a pipe without a reader.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return refuse(std::strerror(errno));
  // The object takes the descriptor before the remaining checks, so each refusal below closes it.
  auto output = std::make_unique<FileOutput>(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (::ftruncate(fd, 0) != 0) return refuse(std::strerror(errno));
  return output;
}

struct AviWriter::Impl {
  struct Entry {
    int stream;
    u64 offset;  // of the chunk's header
    u32 size;
    bool key;
  };
  struct SuperEntry {
    u64 offset;
    u32 size;
    u32 duration;
  };
  struct Frame {
    std::vector<u8> picture;
    std::vector<i16> samples;
    bool dropped = false;
  };

  AviSettings s;
  std::unique_ptr<AviOutput> out;
  int streams = 0;
  int video_stream = -1, audio_stream = -1;
  u32 chunk_id[2] = {};
  u32 index_id[2] = {};
  // Where the header's counters lie.
  size_t at_total_frames = 0, at_odml_frames = 0;
  size_t at_length[2] = {}, at_super[2] = {};

  // Writing thread only.
  u64 pos = 0;
  // File size after the last frame whose chunks all went in; recover() cuts back to it.
  u64 good_end = 0;
  u64 riff_start = 0, movi_start = 0;
  bool first_riff = true;
  std::vector<Entry> entries;  // of the current RIFF list, in file order
  std::vector<SuperEntry> supers[2];
  u64 frames = 0, first_riff_frames = 0, samples = 0;
  // Frames and samples in the current list only; end_riff stores them as the durations in the
  // super index and resets them.
  u32 segment_frames = 0, segment_samples = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Frame> queue;
  // Picture bytes waiting in the queue, held against queue_limit. Sound is not counted.
  size_t queued_bytes = 0;
  bool stopping = false;
  bool failed_ = false;
  std::string error_;
  std::atomic<u64> written{0};
  std::thread thread;

  void fail(const std::string& why) {
    std::lock_guard lock(mutex);
    // The first error is kept, since later ones usually follow from it.
    if (!failed_) error_ = why;
    failed_ = true;
  }
  bool is_failed() {
    std::lock_guard lock(mutex);
    return failed_;
  }

  bool append(const void* data, size_t size) {
    std::string why;
    if (!out->append(data, size, &why)) {
      fail("Error writing AVI file: " + why);
      return false;
    }
    // pos is the file offset of the next chunk and stays put when the write failed.
    pos += size;
    return true;
  }
  // Patches made after a failure still go in: they only touch bytes the file already has.
  bool patch32(u64 at, u32 v) {
    u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    std::string why;
    return out->write_at(at, b, 4, &why);
  }

  // Builds the whole header in memory and fills in the inner list sizes as each list closes. It is
  // written at offset 0, so the places remembered here are also file offsets; at_total_frames, for
  // example, is 48. The outer RIFF size stays 0 until the list is patched.
  Bytes header() {
    Bytes h;
    h.fcc("RIFF");
    h.u32_(0);
    h.fcc("AVI ");
    h.fcc("LIST");
    size_t hdrl_size = h.u32_at();
    h.u32_(0);
    h.fcc("hdrl");
    int row = dib_row_bytes(s.width);
    u32 image_bytes = u32(row) * u32(s.height);
    // Bytes of sound for one frame at two bytes a sample: 44100 Hz at 30 frames a second gives
    // 1470 samples, or 2940 bytes.
    u32 audio_bytes = u32(s.sample_rate / std::max(s.fps, 1) * 2);
    h.fcc("avih");
    h.u32_(kMainHeaderBytes);
    h.u32_(u32(1000000 / std::max(s.fps, 1)));
    h.u32_((image_bytes + audio_bytes) * u32(s.fps));
    h.u32_(0);
    h.u32_(kAvifHasIndex | kAvifInterleaved);
    at_total_frames = h.u32_at();
    h.u32_(0);
    h.u32_(0);
    h.u32_(u32(streams));
    h.u32_(image_bytes + audio_bytes + 64);
    h.u32_(u32(s.width));
    h.u32_(u32(s.height));
    h.zeros(16);
    for (int st = 0; st < streams; ++st) {
      bool video = st == video_stream;
      h.fcc("LIST");
      size_t strl_size = h.u32_at();
      h.u32_(0);
      h.fcc("strl");
      h.fcc("strh");
      h.u32_(kStreamHeaderBytes);
      if (video) {
        h.fcc("vids");
        h.u32_(s.codec == Codec::kMotionJpeg ? fourcc("MJPG") : 0);
      } else {
        h.fcc("auds");
        h.u32_(0);
      }
      h.u32_(0);   // flags
      h.u32_(0);   // priority, language
      h.u32_(0);   // initial frames
      h.u32_(1);   // scale
      // With a scale of 1 this is the stream's units per second, so the length patched in later
      // counts frames for video and samples for sound.
      h.u32_(video ? u32(s.fps) : u32(s.sample_rate));
      h.u32_(0);   // start
      at_length[st] = h.u32_at();
      h.u32_(0);
      h.u32_(video ? image_bytes : audio_bytes);
      h.u32_(0xFFFFFFFFu);  // quality: default
      // Zero says that video chunks vary in size; a sound sample is always two bytes.
      h.u32_(video ? 0 : 2);
      h.u16_(0), h.u16_(0), h.u16_(video ? u16(s.width) : 0), h.u16_(video ? u16(s.height) : 0);
      h.fcc("strf");
      if (video) {
        h.u32_(40);
        h.u32_(40);
        h.u32_(u32(s.width));
        h.u32_(u32(s.height));  // positive: rows bottom up
        h.u16_(1);
        h.u16_(24);
        h.u32_(s.codec == Codec::kMotionJpeg ? fourcc("MJPG") : 0);
        h.u32_(s.codec == Codec::kMotionJpeg ? u32(s.width * s.height * 3) : image_bytes);
        h.zeros(16);
      } else {
        h.u32_(18);
        h.u16_(1);  // PCM
        h.u16_(1);
        h.u32_(u32(s.sample_rate));
        h.u32_(u32(s.sample_rate) * 2);
        h.u16_(2);
        h.u16_(16);
        h.u16_(0);  // no extra format bytes
      }
      h.fcc("indx");
      h.u32_(kSuperIndexBytes);
      at_super[st] = h.u32_at();
      // Zeroed room for the super index, which finish() overwrites once the lists are known.
      h.zeros(kSuperIndexBytes);
      h.put32(strl_size, u32(h.b.size() - strl_size - 4));
    }
    h.fcc("LIST");
    size_t odml_size = h.u32_at();
    h.u32_(0);
    h.fcc("odml");
    h.fcc("dmlh");
    h.u32_(kOdmlHeaderBytes);
    // The total over all lists is the first field of this block; the rest stays zero.
    at_odml_frames = h.u32_at();
    h.zeros(kOdmlHeaderBytes);
    h.put32(odml_size, u32(h.b.size() - odml_size - 4));
    h.put32(hdrl_size, u32(h.b.size() - hdrl_size - 4));
    return h;
  }

  bool begin_movi() {
    Bytes b;
    movi_start = pos;
    b.fcc("LIST");
    b.u32_(0);
    b.fcc("movi");
    return append(b.b.data(), b.b.size());
  }

  // Opens a further list; offsets in its indexes count from the new movi_start.
  bool begin_riff() {
    Bytes b;
    riff_start = pos;
    b.fcc("RIFF");
    b.u32_(0);
    b.fcc("AVIX");
    return append(b.b.data(), b.b.size()) && begin_movi();
  }

  // Sizes of the current RIFF list and its movi list as they stand.
  void patch_sizes() {
    // A stored size leaves out the eight bytes of its own id and size field, hence the 8.
    patch32(movi_start + 4, u32(pos - movi_start - 8));
    patch32(riff_start + 4, u32(pos - riff_start - 8));
  }

  // The standard index of each stream, the classic index in the first list, the sizes.
  bool end_riff() {
    // Index chunks are appended inside the movi list, one for each stream, and each one's place is
    // noted for the super index.
    for (int st = 0; st < streams; ++st) {
      Bytes ix;
      u32 n = 0;
      for (const Entry& e : entries) n += e.stream == st;
      u64 at = pos;
      ix.u32_(index_id[st]);
      // Payload only: three chunks give 24 + 24 = 48 bytes, and the super index records the whole
      // 56.
      ix.u32_(24 + 8 * n);
      ix.u16_(2);
      ix.u8_(0);
      ix.u8_(1);  // an index of chunks
      ix.u32_(n);
      ix.u32_(chunk_id[st]);
      ix.u64_(movi_start);
      ix.u32_(0);
      for (const Entry& e : entries) {
        if (e.stream != st) continue;
        // Points at the chunk's data, past its eight-byte header, counted from movi_start. The
        // first chunk of a list lies 12 bytes in, so its entry is 20.
        ix.u32_(u32(e.offset + 8 - movi_start));
        ix.u32_(e.size | (e.key ? 0 : kStdIndexNotKey));
      }
      if (!append(ix.b.data(), ix.b.size())) return false;
      // The header has room for this many entries and finish() writes out the entire vector, so a
      // longer one would overwrite what follows.
      if (supers[st].size() < kSuperEntries)
        supers[st].push_back(SuperEntry{at, u32(ix.b.size()), st == video_stream ? segment_frames : segment_samples});
    }
    // The movi size is set before idx1 is appended, because idx1 lies behind the movi list yet
    // inside the RIFF list.
    patch32(movi_start + 4, u32(pos - movi_start - 8));
    if (first_riff) {
      Bytes idx;
      idx.fcc("idx1");
      idx.u32_(u32(16 * entries.size()));
      for (const Entry& e : entries) {
        idx.u32_(chunk_id[e.stream]);
        idx.u32_(e.key ? kIndexFlagKey : 0);
        // Here the offset points at the chunk's header and counts from the word "movi", so the
        // same first chunk gets 4.
        idx.u32_(u32(e.offset - (movi_start + 8)));
        idx.u32_(e.size);
      }
      if (!append(idx.b.data(), idx.b.size())) return false;
      first_riff_frames = frames;
    }
    patch32(riff_start + 4, u32(pos - riff_start - 8));
    first_riff = false;
    entries.clear();
    segment_frames = segment_samples = 0;
    return true;
  }

  bool chunk(int stream, const void* data, u32 size, bool key) {
    Bytes b;
    b.u32_(chunk_id[stream]);
    b.u32_(size);
    u64 at = pos;
    static const u8 pad = 0;
    // Chunks must start at even offsets, so an odd one gets a zero byte that its size does not
    // count: 5 bytes of data are stored as size 5 and take 14 bytes in the file.
    if (!append(b.b.data(), 8) || (size && !append(data, size)) || ((size & 1) && !append(&pad, 1))) return false;
    // Listed only once the whole chunk is written, so a chunk that failed halfway never gets an
    // index entry.
    entries.push_back(Entry{stream, at, size, key});
    return true;
  }

  void write_frame(Frame& f) {
    std::vector<u8> jpeg;
    const std::vector<u8>* picture = &f.picture;
    if (video_stream >= 0 && !f.dropped && s.codec == Codec::kMotionJpeg) {
      encode_jpeg(f.picture, s.width, s.height, s.jpeg_quality, &jpeg);
      picture = &jpeg;
    }
    // Two chunk headers of 8 bytes, the data, and up to one padding byte for each chunk.
    u64 need = 16 + picture->size() + f.samples.size() * 2 + 2;
    // Room for this frame's index entries too, in both indexes.
    u64 index_room = u64(entries.size() + 2) * 24 + 64 * u64(streams);
    // An empty list is never closed, so a frame larger than the limit still goes into a list of
    // its own instead of opening lists without end.
    if (pos + need + index_room - riff_start > s.riff_limit && !entries.empty()) {
      if (!end_riff() || !begin_riff()) return recover();
    }
    if (video_stream >= 0) {
      // A dropped picture becomes a chunk of size 0 that is not a key frame, which keeps the frame
      // count in step with time.
      if (!chunk(video_stream, picture->data(), f.dropped ? 0 : u32(picture->size()), !f.dropped)) return recover();
    }
    if (audio_stream >= 0) {
      if (!chunk(audio_stream, f.samples.data(), u32(f.samples.size() * 2), true)) return recover();
    }
    // Moved only when both streams' chunks are in, so a cut never leaves a picture without its
    // sound.
    good_end = pos;
    ++frames;
    ++segment_frames;
    samples += f.samples.size();
    segment_samples += u32(f.samples.size());
    written = frames;
  }

  // After a failed write: the file goes back to its last complete frame and is closed around it as
  // well as the disk allows.
  void recover() {
    std::string why;
    out->truncate(good_end, &why);
    pos = good_end;
    while (!entries.empty() && entries.back().offset >= good_end) entries.pop_back();
    patch_sizes();
  }

  void finish() {
    if (!is_failed()) {
      end_riff();
    } else {
      // Indexes only where the disk still takes them; the sizes always fit the bytes there are.
      u64 keep = pos;
      if (!end_riff()) {
        std::string why;
        out->truncate(keep, &why);
        pos = keep;
        for (auto& s2 : supers)
          while (!s2.empty() && s2.back().offset >= keep) s2.pop_back();
        patch_sizes();
        // A failed end_riff did not reach the place where it sets this count for the first list.
        if (first_riff) first_riff_frames = frames;
      }
    }
    // The main header counts the frames of the first list only, the extended one those of all
    // lists.
    patch32(at_total_frames, u32(first_riff_frames));
    patch32(at_odml_frames, u32(frames));
    for (int st = 0; st < streams; ++st) {
      patch32(at_length[st], st == video_stream ? u32(frames) : u32(samples));
      Bytes sx;
      // The entry size in 32-bit words: an 8-byte offset, a size and a duration make four.
      sx.u16_(4);
      sx.u8_(0);
      sx.u8_(0);  // an index of indexes
      sx.u32_(u32(supers[st].size()));
      sx.u32_(chunk_id[st]);
      sx.zeros(12);
      for (const SuperEntry& e : supers[st]) {
        sx.u64_(e.offset);
        sx.u32_(e.size);
        sx.u32_(e.duration);
      }
      std::string why;
      out->write_at(at_super[st], sx.b.data(), sx.b.size(), &why);
    }
  }

  void run() {
    for (;;) {
      Frame f;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        // The wait ends with an empty queue only when stopping is set, so frames queued before
        // close() are still handled.
        if (queue.empty()) break;
        f = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= f.picture.size();
        // After a failure the rest of the queue is taken out and discarded, which also brings
        // queued_bytes back down.
        if (failed_) continue;
      }
      // Encoding and disk writes run without the mutex, so submit() is not held up by them.
      write_frame(f);
    }
    finish();
  }
};

AviWriter::AviWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AviWriter::~AviWriter() {
  if (impl_->thread.joinable()) close(nullptr);
}

std::unique_ptr<AviWriter> AviWriter::create(std::unique_ptr<AviOutput> output, const AviSettings& settings,
                                             std::string* error) {
  // Width and height must fit the 16-bit fields of the stream header, and a frame rate of zero or
  // less is refused here.
  if (!output || (!settings.video && !settings.audio) || settings.fps <= 0 || settings.width <= 0 ||
      settings.height <= 0 || settings.width > 0xFFFF || settings.height > 0xFFFF || settings.riff_limit < 4096) {
    if (error) *error = "Nothing to record";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.s = settings;
  m.out = std::move(output);
  // Streams are numbered in this order: with both present, video is 0 and sound 1; with sound
  // alone, sound is 0.
  if (settings.video) m.video_stream = m.streams++;
  if (settings.audio) m.audio_stream = m.streams++;
  for (int st = 0; st < m.streams; ++st) {
    char id[5];
    unsigned n = unsigned(st) % 100u;  // at most two streams
    // Gives "00dc" for video and "01wb" for sound when both are recorded, with "ix00" and "ix01"
    // as their index chunks.
    std::snprintf(id, sizeof id, "%02u%s", n, st == m.video_stream ? "dc" : "wb");
    m.chunk_id[st] = fourcc(reinterpret_cast<const char(&)[5]>(id));
    std::snprintf(id, sizeof id, "ix%02u", n);
    m.index_id[st] = fourcc(reinterpret_cast<const char(&)[5]>(id));
  }
  Bytes h = m.header();
  if (!m.append(h.b.data(), h.b.size()) || !m.begin_movi()) {
    if (error) *error = m.error_;
    return nullptr;
  }
  m.riff_start = 0;
  m.good_end = m.pos;
  // The thread holds a plain reference to the Impl, whose address stays the same when its owning
  // pointer moves. It must be joined before the Impl is destroyed.
  m.thread = std::thread([&m] {
    base::set_thread_name("avi writer");
    m.run();
  });
  return std::unique_ptr<AviWriter>(new AviWriter(std::move(impl)));
}

// Returns false only after a write error or once closing has begun; a dropped picture still counts
// as accepted, and its sound is kept.
bool AviWriter::submit(std::vector<u8> picture, std::vector<i16> samples) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    if (m.failed_ || m.stopping) return false;
    Impl::Frame f;
    if (m.video_stream >= 0) {
      size_t expect = size_t(dib_row_bytes(m.s.width)) * m.s.height;
      // A picture the disk cannot keep up with, or one of the wrong size, is dropped: the frame
      // keeps its place in time as an empty chunk.
      if (picture.size() != expect || m.queued_bytes + picture.size() > m.s.queue_limit) {
        f.dropped = true;
      } else {
        m.queued_bytes += picture.size();
        f.picture = std::move(picture);
      }
    }
    if (m.audio_stream >= 0) f.samples = std::move(samples);
    m.queue.push_back(std::move(f));
  }
  m.wake.notify_one();
  return true;
}

bool AviWriter::close(std::string* error) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
  }
  m.wake.notify_one();
  // Joined before the error state is read, so a failure while finish() writes the indexes is
  // reported too. A second call finds nothing to join and gives the same answer.
  if (m.thread.joinable()) m.thread.join();
  std::lock_guard lock(m.mutex);
  if (m.failed_ && error) *error = m.error_;
  return !m.failed_;
}

bool AviWriter::failed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failed_;
}

std::string AviWriter::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error_;
}

// An atomic counter, so progress can be read without taking the mutex; frames still in the queue
// are not included.
u64 AviWriter::frames_written() const { return impl_->written.load(); }

}  // namespace video::avi
