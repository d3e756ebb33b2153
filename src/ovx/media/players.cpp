// The player registry, the start-up registration of the three players, and playback of 'Ani}'
// objects into DCs for the display manager.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/guest_memory.h"
#include "ovx/kernel/perf.h"
#include "ovx/kernel/video.h"
#include "ovx/media/flic.h"
#include "ovx/media/image_glue.h"
#include "ovx/media/mjpeg_player.h"
#include "ovx/media/mpeg_player.h"
#include "ovx/media/player.h"
#include "ovx/res/objects.h"
#include "ovx/scene/dm.h"
#include "ovx/test_seams.h"

namespace ovx::media {

namespace {

// A slot is free while `table` is null. The stored name includes its terminator, so it has at most
// kPlayerNameSize - 1 characters.
struct RegistryEntry {
  char name[kPlayerNameSize];
  const PlayerInterface* table;
};

struct PlayersState {
  std::mutex mutex;  // the registry and the timer's creation
  RegistryEntry registry[kPlayerSlots] = {};
  // The fields from here to `mpeg` are filled by _registerplayers and read by the playback code
  // without the mutex, so registration must finish before playbacks run on other tasks.
  DC* screen1 = nullptr;
  DC* screen2 = nullptr;
  bool texture_upload = false;
  const PlayerInterface* flic = nullptr;
  const PlayerInterface* mjpeg = nullptr;
  const PlayerInterface* mpeg = nullptr;
  // Negative until the first anim_playback_frame creates it.
  i32 timer = -1;
};

PlayersState& state() {
  static PlayersState s;
  return s;
}

// Uses the pointers _registerplayers looked up, not the registry: a table registered later under
// the same name reaches anim_movie_info at once, but playbacks not until _registerplayers runs
// again.
const PlayerInterface* table_of_kind(i32 kind) {
  PlayersState& s = state();
  switch (kind) {
    case kPlayerFlic: return s.flic;
    case kPlayerMjpeg: return s.mjpeg;
    case kPlayerMpeg: return s.mpeg;
    default: return nullptr;
  }
}

// anim_playback_create sets the magic and close_player clears it, so an abandoned playback is
// refused here.
bool live(const AnimPlayback* p) { return p && p->magic == kPlaybackMagic; }

// The playback's own address marks its queued copies; anim_playback_delete cancels them by the
// same value.
u32 owner_of(const AnimPlayback* p) { return guest::to_guest(p); }

}  // namespace

int anim_movie_info(int kind, const u8* data, u32 size, i32* info) {
  // By name, as registered now: a player may be registered after the video start.
  static constexpr const char* kNames[] = {"FLIC", "MJPEG", "MPEG"};
  // The index needs the three kinds to be consecutive, in the order of kNames. No player gives -1,
  // while a player whose info does not return 1 gives 0.
  const PlayerInterface* table = kind >= kPlayerFlic && kind <= kPlayerMpeg ? _findplayer(kNames[kind - kPlayerFlic]) : nullptr;
  if (!table || !table->info) return -1;
  return table->info(data, size, reinterpret_cast<PlayerInfo*>(info)) == 1 ? 1 : 0;
}

// A name already registered gets its table replaced in place, even when all slots are taken; a new
// name needs a free slot.
i32 _registerplayer(const char* name, const PlayerInterface* table) {
  // A name that fills the whole field is refused, because the strcpy below also needs room for the
  // terminator.
  if (!name || !table || strnlen(name, kPlayerNameSize) >= size_t(kPlayerNameSize)) return -1;
  PlayersState& s = state();
  std::lock_guard hold(s.mutex);
  for (RegistryEntry& e : s.registry) {
    if (e.table && std::strcmp(e.name, name) == 0) {
      e.table = table;
      return 1;
    }
  }
  for (RegistryEntry& e : s.registry) {
    if (!e.table) {
      std::strcpy(e.name, name);
      e.table = table;
      return 1;
    }
  }
  return -1;
}

// Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the mutex
// held.
const PlayerInterface* _findplayer(const char* name) {
  if (!name) return nullptr;
  PlayersState& s = state();
  std::lock_guard hold(s.mutex);
  for (const RegistryEntry& e : s.registry)
    if (e.table && std::strncmp(e.name, name, kPlayerNameSize) == 0) return e.table;
  return nullptr;
}

// The lookups come after the registrations because they read the registry those fill. A name that
// is not found leaves its pointer null, and playbacks of that kind then have no player.
void _registerplayers() {
  PlayersState& s = state();
  s.screen1 = _getscreenDC(nullptr);
  s.texture_upload = (_getcapsDC(s.screen1) & video::CAP_UPLOAD) != 0;
  // Null is the argument that asks for the first screen, so the second is asked for only when
  // there is a first.
  s.screen2 = s.screen1 ? _getscreenDC(s.screen1) : nullptr;
  flic_register();
  mjpeg_register();
  mpeg_register();
  s.flic = _findplayer("FLIC");
  s.mjpeg = _findplayer("MJPEG");
  s.mpeg = _findplayer("MPEG");
}

// Close playbacks before this: afterwards table_of_kind gives null, and close_player drops a
// handle without calling the player's close.
void players_shutdown() {
  PlayersState& s = state();
  std::lock_guard hold(s.mutex);
  for (RegistryEntry& e : s.registry) e = RegistryEntry{};
  s.screen1 = s.screen2 = nullptr;
  s.texture_upload = false;
  s.flic = s.mjpeg = s.mpeg = nullptr;
  s.timer = -1;
}

namespace {

// What a playback shows on: a test's stand-in, else the display manager while it runs; empty
// without one.
PlaybackDisplay playback_display() {
  if (const std::optional<PlaybackDisplay>& seam = test_seams().playback_display) return *seam;
  const PlaybackDisplay* dm = dm_playback_display();
  return dm ? *dm : PlaybackDisplay{};
}

}  // namespace

AnimPlayback* anim_playback_create(AnimObj* object, i32 screen) {
  if (!object || object->head.tag != kTagMovie) return nullptr;
  PlayersState& s = state();
  // A negative `screen` means the second screen, falling back to the first when there is no
  // second.
  DC* target = screen < 0 && s.screen2 ? s.screen2 : s.screen1;
  void* block = ovx_malloc(i32(sizeof(AnimPlayback)));
  if (!block) return nullptr;
  // Built by placement new in an ovx_malloc block, so anim_playback_delete runs the destructor by
  // hand and then ovx_free.
  auto* p = new (block) AnimPlayback{};
  p->magic = kPlaybackMagic;
  p->object = object;
  p->current = -1;
  // The palette a FLIC frame maps through, with the entries the object does not give as 0.
  const PaletteObj* palette = object->palette.get();
  // A palette object wins over the plain colour array. With 16 entries it fills 64 bytes and the
  // rest stays 0; the array must hold as many entries as p->palette.
  if (palette && palette->head.tag == kTagPalette && palette->count > 0)
    std::memcpy(p->palette, palette->colours.get(), size_t(std::min(palette->count, 256)) * 4);
  else if (const u32* colours = object->colours.get())
    std::memcpy(p->palette, colours, sizeof p->palette);
  const i32 w = object->info[0], h = object->info[1];
  // The player gets the object's own info array, not a copy; width and height are read from it
  // before open is called.
  auto* info = reinterpret_cast<PlayerInfo*>(object->info);
  const u8* data = object->data.get();
  const u32 size = u32(object->size);
  const PlayerInterface* table = table_of_kind(object->player);
  switch (object->player) {
    case kPlayerFlic:
      // The two DCs keep their roles here: frames are decoded into one, and anim_playback_show
      // queues a copy to the other.
      p->decode_dc = _createworkspaceDC(target, w, h, 32, 0);
      p->shown_dc = _createcompatibleDC(target, w, h, 0);
      if (table) p->handle = table->open(data, size, info);
      break;
    case kPlayerMjpeg:
      if (s.texture_upload) {
        p->decode_dc = _createworkspaceDC(target, w, h, 32, 0);
        p->shown_dc = _createcompatibleDC(target, w, h, 0);
      } else {
        // Without texture upload the two DCs are swapped at each show, so both are created alike,
        // with the same format.
        const u32 format = object->raw_yuv ? video::FORMAT_YUV : 0;
        p->decode_dc = _createcompatibleDC(target, w, h, format);
        p->shown_dc = _createcompatibleDC(target, w, h, format);
      }
      if (table) p->handle = table->open(data, size, info);
      break;
    case kPlayerMpeg: {
      // MPEG codes pictures in blocks of 16 x 16 pixels, so the sides are rounded up: 350 becomes
      // 352, and 240 stays 240.
      const i32 w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
      for (DC*& dc : p->frame_dcs) dc = _createcompatibleDC(target, w16, h16, video::FORMAT_YV12);
      if (table) p->handle = table->open(data, size, info);
      // The player receives the frame DCs and the upload callback here, so the DCs must be created
      // before this call.
      if (p->handle) table->start(p->handle, mpeg_frame_upload, p->frame_dcs, data, size, info);
      break;
    }
    default: break;
  }
  return p;
}

// Decodes one frame without showing it; anim_playback_show does that. Also returns 0 when the kind
// has no player.
i32 anim_playback_frame(AnimPlayback* p) {
  if (!live(p)) return -1;
  PlayersState& s = state();
  i32 timer;
  {
    std::lock_guard hold(s.mutex);
    if (s.timer < 0) s.timer = PerfCreateTimer("PlayOneFrame", 1000, PERF_TIME);
    timer = s.timer;  // read here: a decode on another task may be creating it
  }
  const PlayerInterface* table = table_of_kind(p->object->player);
  if (!table) return 0;
  PerfStartTimer(timer);
  switch (p->object->player) {
    case kPlayerFlic: {
      // An object without colours has none to give: only a palette list of the movie can stand in.
      const bool coloured = p->object->palette || p->object->colours;
      table->nextframe(p->handle, p->decode_dc, coloured ? p->palette : nullptr);
      break;
    }
    case kPlayerMjpeg: table->nextframe(p->handle, p->decode_dc, nullptr); break;
    // The result is the index of the frame DC to show; anim_playback_show checks its range.
    case kPlayerMpeg: p->current = table->nextframe(p->handle, nullptr, nullptr); break;
    default: break;
  }
  PerfStopTimer(timer);
  return 0;
}

i32 anim_playback_show(AnimPlayback* p, i32 item) {
  if (!live(p)) return -1;
  const PlaybackDisplay d = playback_display();
  switch (p->object->player) {
    case kPlayerFlic:
      if (!d.queue_copy) return -1;
      d.queue_copy(owner_of(p), p->shown_dc, p->decode_dc);
      break;
    case kPlayerMjpeg:
      if (state().texture_upload) {
        if (!d.queue_copy) return -1;
        d.queue_copy(owner_of(p), p->shown_dc, p->decode_dc);
      } else {
        if (!d.replace_dc) return -1;
        // The frame just decoded becomes the shown one, and the DC shown until now takes the next
        // decode. The check above comes first so that a failed show leaves the pair as it was.
        std::swap(p->decode_dc, p->shown_dc);
        d.replace_dc(item, p->shown_dc);
      }
      break;
    case kPlayerMpeg: {
      // Both functions are needed, so both are checked before the item is changed.
      if (!d.replace_dc || !d.set_item_clip) return -1;
      if (p->current < 0 || p->current >= kMpegFrameDCs) break;  // no picture yet
      d.replace_dc(item, p->frame_dcs[p->current]);
      const Rect area{p->object->area[0], p->object->area[1], p->object->area[2], p->object->area[3]};
      // The frame DCs may be larger than the movie because of the rounding to 16, so the item is
      // clipped to the object's area.
      d.set_item_clip(item, &area);
      break;
    }
    default: break;
  }
  return 0;
}

// Leaves p->current alone, so an MPEG playback shows its last picture again until the next frame
// is decoded.
i32 anim_playback_rewind(AnimPlayback* p) {
  if (!live(p)) return -1;
  if (const PlayerInterface* table = table_of_kind(p->object->player)) table->rewind(p->handle);
  return 0;
}

// For MJPEG without texture upload the result holds until the next show, which swaps the DCs. For
// MPEG it is the first frame DC, whichever picture is current.
DC* anim_playback_dc(AnimPlayback* p) {
  if (!live(p)) return nullptr;
  switch (p->object->player) {
    case kPlayerFlic:
    case kPlayerMjpeg: return p->shown_dc;
    case kPlayerMpeg: return p->frame_dcs[0];
    default: return nullptr;
  }
}

namespace {

void close_player(AnimPlayback* p) {
  // Cleared first, so that the entry points testing live() refuse the playback from here on. The
  // object must still exist, as its kind selects the table.
  p->magic = 0;
  const PlayerInterface* table = table_of_kind(p->object->player);
  if (table && p->handle) table->close(p->handle);
  p->handle = nullptr;
}

}  // namespace

// Closes the player but keeps the DCs and the block. With the magic gone, a later
// anim_playback_delete returns -1 and releases nothing.
void anim_playback_abandon(AnimPlayback* p) {
  if (live(p)) close_player(p);
}

i32 anim_playback_delete(AnimPlayback* p) {
  if (!live(p)) return -1;
  close_player(p);
  for (DC* dc : {p->decode_dc, p->shown_dc})
    if (dc) _deleteDC(dc);
  for (DC* dc : p->frame_dcs)
    if (dc) _deleteDC(dc);
  // Done before the block is freed, because the owner value is its address, which a later
  // allocation may get again.
  if (const PlaybackDisplay d = playback_display(); d.cancel_copies) d.cancel_copies(owner_of(p));
  p->~AnimPlayback();
  ovx_free(p);
  return 0;
}

i32 mpeg_frame_upload(DC* dc, const u8* planes, i32 width, i32 height) {
  _uploadimageDC(dc, planes, 0, width, height, video::kNoKey, nullptr, nullptr);
  return 0;
}


}  // namespace ovx::media
