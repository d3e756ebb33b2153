#include "ovx/media/mpeg_player.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ovx/media/mpeg1_decoder.h"
#include "platform/gos.h"

namespace ovx::media {

namespace {

constexpr u32 kMpegTag = 0x4745504D;  // "MPEG"
constexpr int kPollMs = 1;
constexpr int kFullWaitMs = 5;
constexpr u32 kLapsBeforeGivingUp = 2;

std::atomic<int> g_instances{0};

struct Queued {
  int number;
  DC* dc;
  int index;
  i64 order;  // the picture's place in the movie played over and over: lap x pictures + number
};

struct MpegStream {
  u32 tag = kMpegTag;
  MpegDecoderPtr decoder;
  int instance = 0;
  gos::gos_pid task = -1;
  std::atomic<bool> started{false}, stop{false}, stopped{false};
  int pictures = 0;
  FrameUpload upload = nullptr;
  DC* dcs[kMpegFrameDCs] = {};
  bool in_use[kMpegFrameDCs] = {};
  std::mutex mutex;  // the queue, the in-use flags and the upload into a frame DC
  std::vector<Queued> queue;
  int last = -1;
  i64 shown = -1;  // the order of the picture last returned
  int current_index = -1;
  std::atomic<u32> laps{0};
};

MpegStream* stream_of(PlayerHandle h) {
  auto* s = static_cast<MpegStream*>(h);
  return s && s->tag == kMpegTag ? s : nullptr;
}

// Waits for room in the queue and a free frame DC, then queues and uploads the picture. False when
// stopped meanwhile.
bool hand_over(MpegStream& s, const MpegPicture& p) {
  if (p.temporal_number < 0 || p.temporal_number >= s.pictures) return true;  // a number no one will want
  for (;;) {
    {
      std::lock_guard hold(s.mutex);
      if (s.stop) return false;
      if (s.queue.size() < kMpegQueueLength) {
        for (int i = 0; i < kMpegFrameDCs; ++i) {
          if (s.in_use[i]) continue;
          s.in_use[i] = true;
          const i64 order = i64(s.laps.load()) * s.pictures + p.temporal_number;
          s.queue.push_back(Queued{p.temporal_number, s.dcs[i], i, order});
          if (s.upload) s.upload(s.dcs[i], p.y, p.coded_width, p.coded_height);
          return true;
        }
      }
    }
    gos::gos_sleepms(kFullWaitMs);
  }
}

void decode_task(MpegStream& s) {
  struct Acknowledge {
    MpegStream& s;
    ~Acknowledge() {
      g_instances.fetch_sub(1);
      s.stopped = true;
    }
  } acknowledge{s};
  bool any_in_lap = false;
  while (!s.stop) {
    MpegPicture picture;
    const MpegResult r = mpeg_decode_picture(*s.decoder, picture);
    if (s.stop) break;
    if (r == MpegResult::kPicture) {
      any_in_lap = true;
      if (!hand_over(s, picture)) break;
    } else if (r == MpegResult::kEnd) {
      mpeg_rewind_stream(*s.decoder);
      s.laps.fetch_add(1);
      // Data with nothing decodable must not keep a core busy.
      if (!any_in_lap) gos::gos_sleepms(kFullWaitMs);
      any_in_lap = false;
    }
  }
  std::lock_guard hold(s.mutex);
  s.queue.clear();
}

}  // namespace

i32 mpeg_describe(PlayerDescription* d) {
  if (!d) return -1;
  d->pixel_format = video::FORMAT_YV12;
  return 1;
}

i32 mpeg_info(const u8* data, u32 size, PlayerInfo* info) {
  MpegStreamInfo s;
  if (!data || !info) return -1;
  const bool ok = mpeg_stream_info({data, size}, s);
  if (s.system_stream) {
    *info = PlayerInfo{s.width, s.height, 24, 0, s.frames_per_second, -1, info->palette_count};
    return -1;
  }
  if (!ok) return -1;
  *info = PlayerInfo{s.width, s.height, 24, 0, s.frames_per_second, s.pictures, info->palette_count};
  return 1;
}

PlayerHandle mpeg_open(const u8* data, u32 size, PlayerInfo* info) {
  if (!data || !info || info->frame_count <= 0) return nullptr;
  auto* s = new MpegStream;
  s->decoder = mpeg_decoder_create({data, size});
  if (!s->decoder) {
    gos::gos_module_panic("mpegutil", __LINE__, "Cannot open MPEG stream");
    delete s;
    return nullptr;
  }
  s->instance = g_instances.fetch_add(1) + 1;
  s->pictures = info->frame_count;
  gos::gos_task_params params;
  params.stack_size = kMpegTaskStack;
  params.priority = 0;
  s->task = gos::gos_create([s] { decode_task(*s); }, "MPEG", params);
  if (s->task < 0) {
    g_instances.fetch_sub(1);  // no task will end and count it down
    gos::gos_module_panic("mpegutil", __LINE__, "Could not create MPEG process!");
    delete s;
    return nullptr;
  }
  return s;
}

i32 mpeg_start(PlayerHandle handle, FrameUpload upload, DC** frame_dcs, const u8*, u32, PlayerInfo*) {
  MpegStream* s = stream_of(handle);
  if (!s || s->started) return -1;
  s->upload = upload;
  for (int i = 0; i < kMpegFrameDCs; ++i) {
    s->dcs[i] = frame_dcs ? frame_dcs[i] : nullptr;
    s->in_use[i] = false;
  }
  s->last = -1;
  s->shown = -1;
  s->started = true;
  if (gos::gos_resume(s->task) < 0) gos::gos_module_panic("mpegutil", __LINE__, "Could not resume MPEG update process!");
  return 1;
}

i32 mpeg_nextframe(PlayerHandle handle, void*, const u32*) {
  MpegStream* s = stream_of(handle);
  if (!s || !s->started) return -1;
  const int count = s->pictures;
  const i64 wanted = s->shown + 1;
  const u32 laps_at_start = s->laps.load();
  {
    // Pictures shown before the current one give their frame DCs back. Their place in the movie,
    // not their number, tells them from those still to come: on a loop of a few pictures the
    // numbers behind the current one are the numbers ahead of it too.
    std::lock_guard hold(s->mutex);
    std::erase_if(s->queue, [&](const Queued& q) {
      if (q.order >= s->shown) return false;
      s->in_use[q.index] = false;
      return true;
    });
  }
  for (;;) {
    {
      std::lock_guard hold(s->mutex);
      const Queued* found = nullptr;
      for (const Queued& q : s->queue)
        if (q.order == wanted) found = &q;
      const bool hopeless = s->queue.size() >= size_t(kMpegQueueLength) || s->stopped ||
                            s->laps.load() - laps_at_start >= kLapsBeforeGivingUp;
      if (!found && hopeless) {
        // The nearest picture after the current one stands in for the one that cannot come.
        for (const Queued& q : s->queue)
          if (q.order > s->shown && (!found || q.order < found->order)) found = &q;
        if (!found) {
          s->last = int(wanted % count);
          s->shown = wanted;
          return s->current_index;
        }
      }
      if (found) {
        s->last = found->number;
        s->shown = found->order;
        s->current_index = found->index;
        return found->index;
      }
    }
    gos::gos_sleepms(kPollMs);
  }
}

i32 mpeg_curframe(PlayerHandle handle) {
  MpegStream* s = stream_of(handle);
  return s ? s->last : -1;
}

i32 mpeg_close(PlayerHandle handle) {
  MpegStream* s = stream_of(handle);
  if (!s) return -1;
  s->stop = true;
  // A task never started runs just far enough to see the request.
  if (!s->started && gos::gos_resume(s->task) < 0) s->stopped = true;
  while (!s->stopped) gos::gos_sleepms(kPollMs);
  s->tag = 0;
  delete s;
  return 1;
}

i32 mpeg_rewind(PlayerHandle) { return -1; }

i32 mpeg_register() {
  static const PlayerInterface kTable = {mpeg_describe, mpeg_info,      mpeg_open,     mpeg_close,
                                         mpeg_rewind,   mpeg_nextframe, mpeg_curframe, mpeg_start};
  return _registerplayer("MPEG", &kTable);
}

}  // namespace ovx::media
