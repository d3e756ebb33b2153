// What the AVI tests ask of ffprobe and ffmpeg, and the pictures and sound they record.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"

namespace avitest {

// Holds what was submitted in the layout decode_video and decode_audio return, so the two sides
// compare directly.
struct Recording {
  std::vector<std::vector<u8>> pictures;  // top row first, 3 bytes a pixel (blue, green, red)
  std::vector<i16> samples;
};

// Returns the command's standard output. The status is the raw value from pclose, not an exit
// code, and is left untouched when the pipe cannot be opened.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// A file that cannot be opened reads as no bytes.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes one byte after each match, so overlapping matches count too: "AA" is found
// three times in "AAAA".
inline int count_of(const std::string& data, const std::string& what) {
  int n = 0;
  for (size_t at = data.find(what); at != std::string::npos; at = data.find(what, at + 1)) ++n;
  return n;
}

// A field keeps its default when ffprobe prints no line for it, which is how a stream that is
// absent shows.
struct Probe {
  std::string video_codec, audio_codec, frame_rate;
  int width = 0, height = 0, video_frames = 0, sample_rate = 0, channels = 0;
};

inline Probe probe(const std::string& path) {
  Probe p;
  std::string out = run("ffprobe -v error -count_frames -show_entries "
                        "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels "
                        "-of default=nw=1 '" + path + "' 2>&1");
  std::istringstream lines(out);
  std::string line, type;
  // ffprobe prints codec_name before codec_type, so the name waits here until the type says whose
  // it is.
  std::string codec;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto num = [&] { return std::atoi(value.c_str()); };
    if (key == "codec_name") codec = value;
    else if (key == "codec_type") {
      // The type also guards the keys below that both streams print: without it the sound's frame
      // rate and frame count could replace the picture's.
      type = value;
      (type == "video" ? p.video_codec : p.audio_codec) = codec;
    } else if (key == "width") p.width = num();
    else if (key == "height") p.height = num();
    else if (key == "r_frame_rate" && type == "video") p.frame_rate = value;
    else if (key == "nb_read_frames" && type == "video") p.video_frames = num();
    else if (key == "sample_rate") p.sample_rate = num();
    else if (key == "channels") p.channels = num();
  }
  return p;
}

// Every video frame as 3-byte pixels, top row first; ffmpeg's error output in `log`.
inline std::vector<std::vector<u8>> decode_video(const std::string& path, int w, int h, std::string* log) {
  // The pixels go through a file beside the recording, which leaves the pipe to carry ffmpeg's
  // messages alone.
  std::string raw = path + ".frames";
  *log = run("ffmpeg -v error -y -i '" + path + "' -map 0:v -f rawvideo -pix_fmt bgr24 '" + raw + "' 2>&1");
  std::string data = read_all(raw);
  std::remove(raw.c_str());
  std::vector<std::vector<u8>> frames;
  size_t size = size_t(w) * h * 3;
  // Takes whole frames only: at 64 x 48 each is 9216 bytes, and a shorter remainder is dropped.
  for (size_t at = 0; at + size <= data.size(); at += size) frames.emplace_back(data.begin() + long(at), data.begin() + long(at + size));
  return frames;
}

inline std::vector<i16> decode_audio(const std::string& path) {
  std::string raw = path + ".pcm";
  run("ffmpeg -v error -y -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le '" + raw + "' 2>&1");
  std::string data = read_all(raw);
  std::remove(raw.c_str());
  // Two bytes a sample, copied as they lie, so the host must be little-endian like the s16le data;
  // an odd last byte is dropped.
  std::vector<i16> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  return samples;
}

// Pictures of unequal size, or empty ones, score 0 and so fail a minimum. Equal pictures score 99,
// since their error of zero cannot be divided by. 40 dB means a mean squared error of about 6.5.
inline double psnr(const std::vector<u8>& a, const std::vector<u8>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Smooth gradients that move with the frame number (what a game screen mostly is).
inline std::vector<u8> test_picture(int w, int h, int frame) {
  std::vector<u8> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8* p = &px[(size_t(y) * w + x) * 3];
      // The gradient reaches 255 at the last column; the max keeps a picture one pixel wide from
      // dividing by zero.
      p[0] = u8(x * 255 / std::max(w - 1, 1));
      p[1] = u8(y * 255 / std::max(h - 1, 1));
      // Red moves on by 9 a frame and wraps at 256, so neighbouring frames differ and a swapped or
      // repeated one shows.
      p[2] = u8((x + y + frame * 9) & 0xff);
    }
  return px;
}

// Top-down 3-byte rows as a DIB: rows padded to 4 bytes, bottom row first.
inline std::vector<u8> to_dib(const std::vector<u8>& top_down, int w, int h) {
  // Rounds up to a multiple of 4: 2 pixels are 6 bytes and take 8, while 64 pixels are 192 and
  // need no padding.
  int row = (3 * w + 3) & ~3;
  std::vector<u8> dib(size_t(row) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&dib[size_t(h - 1 - y) * row], &top_down[size_t(y) * w * 3], size_t(w) * 3);
  return dib;
}

}  // namespace avitest
