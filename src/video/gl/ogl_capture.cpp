#include "video/gl/ogl_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "video/dc_rules.h"
#include "platform/hostsnd.h"
#include "video/avi/avi_writer.h"
#include "video/gl/ogl_private.h"

namespace video::ogl {
namespace {

constexpr int kCaptureFps = 30;
constexpr int kSamplesPerFrame = platform::kHostSoundRate / kCaptureFps;  // 716
constexpr std::chrono::nanoseconds kFramePeriod(1'000'000'000 / kCaptureFps);

std::atomic<CaptureClock> g_clock{nullptr};
std::chrono::steady_clock::time_point clock_now() {
  CaptureClock clock = g_clock.load();
  return clock ? clock() : std::chrono::steady_clock::now();
}

struct Capture {
  // Taken before `mutex` by whoever writes the frames due (the tick, the stop from the menu): one
  // of them at a time, and the mixer's sound pulled under this one only, so a present never waits
  // for the sound lock behind a tick.
  std::mutex pulling;
  std::mutex mutex;  // the picture, the selection and the writer
  bool video_on = true, audio_on = true;
  bool bottom = true, top = false;  // never both off
  bool ask_options = true;
  VideoFormatChoice format;
  std::unique_ptr<avi::AviWriter> writer;
  int screens_in_frame = 1;
  bool with_bottom = true, with_top = false;  // what this recording shows
  std::vector<u8> picture;                    // the frame as written: a 24-bit DIB
  std::chrono::steady_clock::time_point started;
  u64 written = 0;  // frames given to the writer
  u64 recording = 0;  // counts the recordings started: sound pulled for one never goes into the next
  bool paused_sound = false;
};

// Made once and never destroyed: the render thread grabs pictures for the life of the process.
Capture& cap() {
  static Capture* c = new Capture;
  return *c;
}

bool two_screens() { return state().open[1]; }

// A recording taken out of the capture state under its mutex, finished outside it: closing writes
// what is still queued, and the presents and ticks need not wait for the disk meanwhile.
struct Ended {
  std::unique_ptr<avi::AviWriter> writer;
  bool resume_sound = false;
};

Ended end_locked(Capture& c) {
  Ended e{std::move(c.writer), c.paused_sound};
  c.picture.clear();
  c.paused_sound = false;
  return e;
}

// A failed recording is reported with its reason; the file stays, readable up to its last whole
// frame.
void finish(Ended e) {
  if (!e.writer) return;
  std::string error;
  bool ok = e.writer->close(&error);
  e.writer.reset();
  if (e.resume_sound) platform::hostsnd_pause(0);
  if (!ok) tell_user("Error", "Error writing AVI file\n" + error);
}

bool start_locked(Capture& c, const std::string& path) {
  // Neither picture nor sound: nothing to record, and nothing wrong.
  if (!c.video_on && !c.audio_on) return false;
  bool both = c.bottom && c.top && two_screens();
  c.with_top = c.top && two_screens();
  c.with_bottom = c.bottom || !c.with_top;
  c.screens_in_frame = both ? 2 : 1;
  avi::AviSettings s;
  s.width = kFrameWidth;
  s.height = kFrameHeight * c.screens_in_frame;
  s.fps = kCaptureFps;
  s.video = c.video_on;
  s.audio = c.audio_on;
  s.sample_rate = platform::kHostSoundRate;
  s.codec = c.format.codec == 1 ? avi::Codec::kMotionJpeg : avi::Codec::kUncompressed;
  s.jpeg_quality = std::clamp(c.format.quality, 1, 100);
  std::string error;
  auto out = avi::open_file_output(path, &error);
  if (out) c.writer = avi::AviWriter::create(std::move(out), s, &error);
  if (!c.writer) {
    tell_user("Error", "Can't write the AVI file\n" + error);
    return false;
  }
  if (c.video_on) c.picture.assign(size_t(avi::dib_row_bytes(s.width)) * s.height, 0);
  if (c.audio_on) {
    // The mixer's sound goes into the file instead of to the speakers.
    platform::hostsnd_pause(1);
    c.paused_sound = true;
  }
  c.started = clock_now();
  c.written = 0;
  ++c.recording;
  return true;
}

// The movie keeps time with the clock, not with the ticks (16 ms whatever the game's frame rate):
// a frame for every movie frame period begun since the start, the same picture again when the ticks
// fell behind. Its sound is what the mixer makes meanwhile, so the game's sounds keep their speed
// while they go into the file. Called holding `pulling` and, in `lock`, `mutex`, which is let go
// while the mixer is pulled (the pull waits for the sound lock). False when the writer has failed;
// true too when the recording ended meanwhile.
bool write_due(Capture& c, std::unique_lock<std::mutex>& lock) {
  if (!c.writer) return true;
  const u64 recording = c.recording;
  const u64 due = u64((clock_now() - c.started) / kFramePeriod) + 1;
  for (; c.written < due; ++c.written) {
    std::vector<i16> samples;
    if (c.audio_on) {
      lock.unlock();
      i32 raw[kSamplesPerFrame];
      platform::hostsnd_fill_raw(raw, kSamplesPerFrame);
      samples.resize(kSamplesPerFrame);
      for (int i = 0; i < kSamplesPerFrame; ++i) samples[size_t(i)] = i16(std::clamp<i32>(raw[i], -0x8000, 0x7FFF));
      lock.lock();
      if (!c.writer || c.recording != recording) return true;
    }
    if (!c.writer->submit(c.video_on ? c.picture : std::vector<u8>{}, std::move(samples))) return false;
  }
  return true;
}

void toggle() {
  Capture& c = cap();
  {
    std::lock_guard pulling(c.pulling);
    std::unique_lock lock(c.mutex);
    if (c.writer) {
      const u64 recording = c.recording;
      write_due(c, lock);  // up to the moment the user stops it; a failure is told as the file closes
      if (c.recording != recording || !c.writer) return;  // the machine's stop ended it meanwhile
      Ended e = end_locked(c);
      lock.unlock();
      return finish(std::move(e));
    }
  }
  std::string path;
  if (!ask_movie_file(&path)) return;
  if (c.ask_options) {
    VideoFormatChoice choice = c.format;
    if (!ask_video_format(&choice)) return;
    c.format = choice;
  }
  std::lock_guard lock(c.mutex);
  start_locked(c, path);
}

std::vector<MenuEntry> entries() {
  Capture& c = cap();
  std::lock_guard lock(c.mutex);
  bool idle = !c.writer;
  std::vector<MenuEntry> e;
  e.push_back({kMenuWriteAvi, idle ? "Write AVI" : "Stop writing AVI"});
  e.push_back({});
  if (two_screens()) {
    e.push_back({kMenuTopCapture, "Enable Top Screen Capture", true, c.top, idle});
    e.push_back({kMenuBottomCapture, "Enable Bottom Screen Capture", true, c.bottom, idle});
  }
  e.push_back({kMenuVideoEnabled, "Video Enabled", true, c.video_on, idle});
  e.push_back({kMenuAudioEnabled, "Audio Enabled", true, c.audio_on, idle});
  e.push_back({kMenuVideoFormat, "AVI Video Format", false, false, idle});
  e.push_back({kMenuAudioFormat, "AVI Audio Format", false, false, false});
  e.push_back({});
  e.push_back({kMenuResize50, "Resize 50%", false, false, idle});
  e.push_back({kMenuResize100, "Resize 100%", false, false, idle});
  e.push_back({kMenuResize200, "Resize 200%", false, false, idle});
  return e;
}

void command(int id) {
  Capture& c = cap();
  if (id == kMenuWriteAvi) return toggle();
  if (id == kMenuVideoFormat) {
    VideoFormatChoice choice;
    {
      std::lock_guard lock(c.mutex);
      if (c.writer) return;
      choice = c.format;
    }
    if (!ask_video_format(&choice)) return;
    std::lock_guard lock(c.mutex);
    c.format = choice;
    c.ask_options = false;
    return;
  }
  std::lock_guard lock(c.mutex);
  if (c.writer) return;  // the set-up of a running recording stays
  switch (id) {
    case kMenuVideoEnabled: c.video_on = !c.video_on; break;
    case kMenuAudioEnabled: c.audio_on = !c.audio_on; break;
    // Either capture goes on; it goes off only while the other one is on.
    case kMenuTopCapture: c.top = !c.top || !c.bottom; break;
    case kMenuBottomCapture: c.bottom = !c.bottom || !c.top; break;
    default: break;
  }
}

}  // namespace

WindowMenu capture_menu() { return WindowMenu{entries, command}; }

void capture_window_made(int screen) {
  if (screen == 0) attach_window_menu(0, capture_menu());
}

void capture_grab(int screen, const u32* frame, int w, int h) {
  Capture& c = cap();
  std::lock_guard lock(c.mutex);
  if (!c.writer || !c.video_on || c.picture.empty() || w != kFrameWidth || h != kFrameHeight) return;
  int base;  // the first DIB row (rows bottom up) of this screen's picture
  if (screen == 0 && c.with_bottom) base = 0;
  else if (screen == 1 && c.with_top) base = c.screens_in_frame == 2 ? kFrameHeight : 0;
  else return;
  int row = avi::dib_row_bytes(w);
  for (int y = 0; y < h; ++y) {
    const u32* s = frame + size_t(y) * w;
    u8* d = &c.picture[size_t(base + h - 1 - y) * row];
    for (int x = 0; x < w; ++x, d += 3) {
      d[0] = u8(s[x]);
      d[1] = u8(s[x] >> 8);
      d[2] = u8(s[x] >> 16);
    }
  }
}

void capture_tick(int screen) {
  if (screen != 0) return;
  Capture& c = cap();
  std::lock_guard pulling(c.pulling);
  std::unique_lock lock(c.mutex);
  if (write_due(c, lock)) return;
  Ended e = end_locked(c);
  lock.unlock();
  finish(std::move(e));
}

bool capture_wants_frames(int screen) {
  Capture& c = cap();
  std::lock_guard lock(c.mutex);
  if (!c.writer || !c.video_on || c.picture.empty()) return false;
  return screen == 0 ? c.with_bottom : screen == 1 && c.with_top;
}

bool capture_running() {
  std::lock_guard lock(cap().mutex);
  return cap().writer != nullptr;
}

void capture_reset() {
  Capture& c = cap();
  std::unique_lock lock(c.mutex);
  Ended e = end_locked(c);
  c.video_on = c.audio_on = true;
  c.bottom = true;
  c.top = false;
  c.ask_options = true;
  c.format = VideoFormatChoice{};
  lock.unlock();
  finish(std::move(e));
}

void capture_set_clock(CaptureClock clock) { g_clock = clock; }

void capture_stop() {
  std::unique_lock lock(cap().mutex);
  Ended e = end_locked(cap());
  lock.unlock();
  finish(std::move(e));
}

}  // namespace video::ogl
