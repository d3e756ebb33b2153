// A recording of full 640 x 480 frames that grows past the classic index's 1 GiB, read back whole
// by ffmpeg. Slow (it writes and decodes more than a gigabyte): ctest label "slow".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "avi_test_tools.h"
#include "video/avi/avi_writer.h"

namespace {

using namespace avitest;

TEST(AviSlow, AGigabyteRecordingReadsBackWhole) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("avi_slow_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "long.avi").string(), error;
  video::avi::AviSettings s;  // 640 x 480, uncompressed, the real 1 GiB limit
  auto writer = video::avi::AviWriter::create(video::avi::open_file_output(path, &error), s, &error);
  ASSERT_TRUE(writer) << error;
  constexpr int kFrames = 1300;  // 1300 x 0.92 MB: past 1 GiB
  std::vector<u8> dib = to_dib(test_picture(640, 480, 0), 640, 480);
  for (int f = 0; f < kFrames; ++f) {
    // Each frame carries its number in its first pixel, so a lost or repeated frame shows.
    std::vector<u8> picture = dib;
    picture[size_t(479) * 1920] = u8(f), picture[size_t(479) * 1920 + 1] = u8(f >> 8);
    writer->submit(std::move(picture), std::vector<i16>(716, i16(f)));
    while (writer->frames_written() + 64 < u64(f)) ::usleep(1000);
  }
  ASSERT_TRUE(writer->close(&error)) << error;
  EXPECT_GT(std::filesystem::file_size(path), u64(1) << 30);
  std::string data = read_all(path);
  EXPECT_GE(count_of(data, "AVIX"), 1);
  data.clear();
  Probe p = probe(path);
  EXPECT_EQ(p.video_frames, kFrames);
  // Every frame's number, in order.
  std::string log = run("ffmpeg -v error -i '" + path + "' -map 0:v -vf crop=2:1:0:0 -f rawvideo -pix_fmt bgr24 - 2>/dev/null | "
                        "od -An -tu1 -w6 -v | awk '{ print $1 + 256 * $2 }' | awk 'NR - 1 != $1 { bad++ } END { print NR, bad + 0 }'");
  EXPECT_EQ(log, std::to_string(kFrames) + " 0\n");
  std::vector<i16> sound = decode_audio(path);
  ASSERT_EQ(sound.size(), size_t(kFrames) * 716);
  EXPECT_EQ(sound.back(), i16(kFrames - 1));
  std::filesystem::remove_all(dir);
}

}  // namespace
