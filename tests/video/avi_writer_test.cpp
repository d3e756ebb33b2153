// The AVI writer checked by ffprobe and ffmpeg: streams, sizes, rates and frame counts as written,
// every frame decoded without an error and equal to what was submitted (exact uncompressed, at
// least 40 dB motion JPEG), the sound sample for sample; files past a RIFF list's limit through
// the OpenDML index; a disk that fails mid-way leaves a file that reads to its last whole frame.
#include "video/avi/avi_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "avi_test_tools.h"
#include "test_folder.h"

namespace {

using namespace avitest;
using video::avi::AviSettings;
using video::avi::AviWriter;
using video::avi::Codec;

// Gives each test a folder of its own. record() makes a file there and returns what went in, which
// the tests hold against what ffprobe and ffmpeg read out of the same file.
class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_folder("avi_test");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `frames` frames of test pictures and samples; returns what was submitted.
  Recording record(const std::string& name, AviSettings s, int frames, std::unique_ptr<video::avi::AviOutput> out = nullptr,
                   bool* closed_ok = nullptr) {
    std::string error;
    // A test may pass an output of its own, such as a disk that fills; otherwise the named file is
    // opened.
    if (!out) out = video::avi::open_file_output(path(name), &error);
    EXPECT_TRUE(out) << error;
    auto writer = AviWriter::create(std::move(out), s, &error);
    EXPECT_TRUE(writer) << error;
    Recording r;
    // The function returns a value, so gtest's ASSERT macros cannot be used in it; this return
    // keeps a failed create from being used.
    if (!writer) return r;
    // Whole samples a frame: 21480 / 30 = 716.
    int per_frame = s.sample_rate / s.fps;
    for (int f = 0; f < frames; ++f) {
      std::vector<u8> top_down = test_picture(s.width, s.height, f);
      std::vector<i16> samples(static_cast<size_t>(per_frame));
      // A ramp in steps of 37 that runs on across frames, -32768, -32731 and so on, wrapping at
      // 65536. Lost, repeated or shifted sound therefore changes the comparison.
      for (int i = 0; i < per_frame; ++i) samples[size_t(i)] = i16((f * per_frame + i) * 37 % 65536 - 32768);
      // Kept top row first, as the decoder returns it, while the writer is handed the bottom-up
      // DIB of the same picture.
      if (s.video) r.pictures.push_back(top_down);
      r.samples.insert(r.samples.end(), samples.begin(), samples.end());
      writer->submit(s.video ? to_dib(top_down, s.width, s.height) : std::vector<u8>{}, samples);
    }
    bool ok = writer->close(&error);
    // A caller that passes closed_ok expects a failure and judges it itself; for the others a
    // failed close fails the test.
    if (closed_ok) *closed_ok = ok;
    else EXPECT_TRUE(ok) << error;
    return r;
  }

  std::string path(const std::string& name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// At 64 pixels a row is 192 bytes, already a multiple of 4, and a picture is 9216 bytes.
// Everything not set here keeps the default of AviSettings.
AviSettings small(Codec codec) {
  AviSettings s;
  s.width = 64;
  s.height = 48;
  s.codec = codec;
  return s;
}

TEST_F(AviWriterTest, UncompressedFramesAndSoundComeBackExactly) {
  Recording r = record("raw.avi", small(Codec::kUncompressed), 12);
  Probe p = probe(path("raw.avi"));
  EXPECT_EQ(p.video_codec, "rawvideo");
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 48);
  // The rates and the channel count are not set by small(), so these checks pin the defaults.
  EXPECT_EQ(p.frame_rate, "30/1");
  EXPECT_EQ(p.video_frames, 12);
  EXPECT_EQ(p.audio_codec, "pcm_s16le");
  EXPECT_EQ(p.sample_rate, 21480);
  EXPECT_EQ(p.channels, 1);
  std::string log;
  std::vector<std::vector<u8>> frames = decode_video(path("raw.avi"), 64, 48, &log);
  // ffmpeg runs with its log level at error, so whatever it prints is a decoding problem.
  EXPECT_EQ(log, "") << "ffmpeg reported errors";
  ASSERT_EQ(frames.size(), r.pictures.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], r.pictures[i]) << "frame " << i;
  EXPECT_EQ(decode_audio(path("raw.avi")), r.samples);
}

TEST_F(AviWriterTest, MotionJpegFramesDecodeAtFortyDecibelsOrBetter) {
  Recording r = record("mjpeg.avi", small(Codec::kMotionJpeg), 10);
  Probe p = probe(path("mjpeg.avi"));
  EXPECT_EQ(p.video_codec, "mjpeg");
  EXPECT_EQ(p.video_frames, 10);
  std::string log;
  std::vector<std::vector<u8>> frames = decode_video(path("mjpeg.avi"), 64, 48, &log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(frames.size(), r.pictures.size());
  // The codec is lossy, so the pictures are held to a minimum likeness; the sound below must still
  // match exactly.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_GE(psnr(frames[i], r.pictures[i]), 40.0) << "frame " << i;
  EXPECT_EQ(decode_audio(path("mjpeg.avi")), r.samples);
}

TEST_F(AviWriterTest, SoundAloneMakesAFileOfOneStream) {
  AviSettings s = small(Codec::kUncompressed);
  s.video = false;
  Recording r = record("sound.avi", s, 7);
  Probe p = probe(path("sound.avi"));
  EXPECT_EQ(p.video_codec, "");
  EXPECT_EQ(p.audio_codec, "pcm_s16le");
  EXPECT_EQ(decode_audio(path("sound.avi")), r.samples);
}

TEST_F(AviWriterTest, RecordingsPastTheRiffLimitReadBackWhole) {
  // The same path a recording takes past 1 GiB, at a limit small enough for a unit test.
  AviSettings s = small(Codec::kUncompressed);
  // A picture and its sound take about 10.6 KB, so some six frames fit in 64 KiB and 60 frames
  // need about ten lists. The check for five leaves room for what else a list holds.
  s.riff_limit = 64 * 1024;
  Recording r = record("long.avi", s, 60);
  // AVIX is the form type of each RIFF list after the first, so counting it shows that the file
  // was really split.
  std::string data = read_all(path("long.avi"));
  EXPECT_GE(count_of(data, "AVIX"), 5) << "further RIFF lists";
  Probe p = probe(path("long.avi"));
  EXPECT_EQ(p.video_frames, 60);
  std::string log;
  std::vector<std::vector<u8>> frames = decode_video(path("long.avi"), 64, 48, &log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(frames.size(), r.pictures.size());
  // Stops at the first difference rather than printing one for each of 60 frames.
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], r.pictures[i]) << "frame " << i;
  EXPECT_EQ(decode_audio(path("long.avi")), r.samples);
}

// A disk that takes `limit` bytes and then reports itself full.
class FullDisk : public video::avi::AviOutput {
 public:
  FullDisk(std::unique_ptr<video::avi::AviOutput> file, u64 limit) : file_(std::move(file)), limit_(limit) {}
  bool append(const void* data, size_t size, std::string* error) override {
    // end_ is where the next append lands. With a limit of 100 and end_ at 90, a write of 30 puts
    // 10 bytes in the file, moves end_ to 100 and fails.
    if (end_ + size > limit_) {
      // What a full disk leaves: part of the write.
      size_t part = size_t(limit_ - end_);
      file_->append(data, part, error);
      end_ += part;
      *error = "No space left on device";
      return false;
    }
    end_ += size;
    return file_->append(data, size, error);
  }
  // Rewriting bytes already stored needs no new room, so this still works after append has failed;
  // a range that reaches past end_ is refused.
  bool write_at(u64 offset, const void* data, size_t size, std::string* error) override {
    return offset + size <= end_ && file_->write_at(offset, data, size, error);
  }
  bool truncate(u64 size, std::string* error) override {
    // Cutting the file gives its room back, so later appends may fill it up to the limit again.
    end_ = size;
    return file_->truncate(size, error);
  }

 private:
  std::unique_ptr<video::avi::AviOutput> file_;
  u64 limit_;
  u64 end_ = 0;
};

TEST_F(AviWriterTest, AFullDiskLeavesAFileReadableToItsLastWholeFrame) {
  AviSettings s = small(Codec::kUncompressed);
  std::string error;
  // Two chunks, each with an 8-byte header: the picture's 9216 bytes and 716 samples of two bytes,
  // 10664 in all.
  u64 frame_bytes = 8 + 64 * 48 * 3 + 8 + 716 * 2;
  // The limit comes to 69804 bytes, while the 20 frames recorded below would need 213280, so the
  // disk is bound to fill on the way.
  auto disk = std::make_unique<FullDisk>(video::avi::open_file_output(path("full.avi"), &error), 16384 + 5 * frame_bytes + 100);
  bool ok = true;
  Recording r = record("full.avi", s, 20, std::move(disk), &ok);
  EXPECT_FALSE(ok) << "the failure is reported";
  Probe p = probe(path("full.avi"));
  // A range rather than one number, because the file spends room on more than frames.
  EXPECT_GE(p.video_frames, 3);
  EXPECT_LE(p.video_frames, 5);
  std::string log;
  std::vector<std::vector<u8>> frames = decode_video(path("full.avi"), 64, 48, &log);
  EXPECT_EQ(log, "") << "the file ends on a whole frame";
  ASSERT_EQ(int(frames.size()), p.video_frames);
  // The file holds the beginning of the recording, so frame i is still picture i of the 20
  // submitted.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], r.pictures[i]) << "frame " << i;
}

// A disk that takes nothing until it is let go.
class StuckDisk : public video::avi::AviOutput {
 public:
  explicit StuckDisk(std::unique_ptr<video::avi::AviOutput> file) : file_(std::move(file)) {}
  // The flag changes under the mutex that append waits with, so a waiting append cannot miss the
  // wake-up. The call itself may wait for an append that is writing at that moment.
  void hold(bool stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
    cv_.notify_all();
  }
  bool append(const void* data, size_t size, std::string* error) override {
    std::unique_lock lock(mutex_);
    // Passes at once while stuck_ is false, and checks it again on each wake-up.
    cv_.wait(lock, [&] { return !stuck_; });
    return file_->append(data, size, error);
  }
  // Only append is held back; this and truncate go straight to the file.
  bool write_at(u64 offset, const void* data, size_t size, std::string* error) override {
    return file_->write_at(offset, data, size, error);
  }
  bool truncate(u64 size, std::string* error) override { return file_->truncate(size, error); }

 private:
  bool stuck_ = false;
  std::unique_ptr<video::avi::AviOutput> file_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

TEST_F(AviWriterTest, ASlowDiskNeverHoldsUpTheFramesItDropsPicturesInstead) {
  AviSettings s = small(Codec::kUncompressed);
  // Room for three uncompressed pictures, 3 x 9216 = 27648 bytes, far fewer than the 20 submitted.
  s.queue_limit = 3 * size_t(video::avi::dib_row_bytes(64)) * 48;
  std::string error;
  auto disk = std::make_unique<StuckDisk>(video::avi::open_file_output(path("slow.avi"), &error));
  // The writer takes ownership of the disk, so this pointer is good only as long as the writer
  // lives.
  StuckDisk* stuck = disk.get();
  auto writer = AviWriter::create(std::move(disk), s, &error);
  ASSERT_TRUE(writer) << error;
  // Held only after create has returned: an append waiting inside create on this thread could
  // never be released, as the release comes from this thread too.
  stuck->hold(true);  // from now on the disk holds every write
  for (int f = 0; f < 20; ++f)
    EXPECT_TRUE(writer->submit(to_dib(test_picture(64, 48, f), 64, 48), std::vector<i16>(716, i16(f))))
        << "frame " << f << " queued while the disk is stuck";
  // Let go before close, which could otherwise wait for ever on the held append.
  stuck->hold(false);
  ASSERT_TRUE(writer->close(&error)) << error;
  std::string log;
  std::vector<std::vector<u8>> frames = decode_video(path("slow.avi"), 64, 48, &log);
  EXPECT_EQ(log, "");
  EXPECT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], test_picture(64, 48, 0));
  // Pictures may be dropped but sound may not: all 20 x 716 = 14320 samples must be there.
  EXPECT_EQ(decode_audio(path("slow.avi")).size(), 20u * 716) << "every frame keeps its place in time";
}

TEST_F(AviWriterTest, AnUnwritableFolderIsReportedWithItsReason) {
  std::string error;
  EXPECT_FALSE(video::avi::open_file_output(path("no/such/folder/x.avi"), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(AviWriterTest, OnlyARegularFileIsEverEmptied) {
  // What a name typed in the file dialog may stand for. A pipe keeps a reader open, so that opening
  // it would not wait; a device, a pipe or a folder is never written into, and stays as it was.
  const std::string old_file = path("old.avi"), link = path("link.avi"), pipe = path("pipe.avi");
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the cases run.
  std::ofstream(old_file) << "an old recording";
  ASSERT_EQ(symlink(old_file.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // Without O_NONBLOCK this open would itself wait for a writer.
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::filesystem::create_directories(path("folder.avi"));
  struct Case {
    const char* name;
    std::string path;
    bool written;
  } cases[] = {
      {"a new file", path("new.avi"), true},
      {"an old file, whose replacing was confirmed", old_file, true},
      {"a link to an old file", link, true},
      {"a pipe", pipe, false},
      {"a character device", "/dev/null", false},
      {"a folder", path("folder.avi"), false},
  };
  // The order matters: the old file has four new bytes in it when the link to it is opened, so
  // that case must empty it once more.
  for (const Case& c : cases) {
    std::string error;
    auto out = video::avi::open_file_output(c.path, &error);
    EXPECT_EQ(bool(out), c.written) << c.name << ": " << error;
    if (!out) {
      EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": the name is told: " << error;
      continue;
    }
    std::error_code ec;
    // Checked before the append, and through the link to its target. If the size cannot be read,
    // file_size returns the largest value and the check fails.
    EXPECT_EQ(std::filesystem::file_size(c.path, ec), 0u) << c.name << ": a recording starts on an empty file";
    EXPECT_TRUE(out->append("RIFF", 4, &error)) << c.name << ": " << error;
  }
  // The pipe must still be a pipe, not a regular file put in its place.
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
  char got[8];
  // An empty pipe gives 0 when no writer has it open and -1 when one does; both are below 1.
  EXPECT_LT(::read(reader, got, sizeof got), 1) << "nothing went into the pipe";
  ::close(reader);
}

}  // namespace
