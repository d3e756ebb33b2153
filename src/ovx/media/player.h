// Animation players and playback. A player is a table of operations registered under a name; the
// FLIC, MJPEG and MPEG players register at the end of the video-mode set-up. A playback plays one
// 'Ani}' object frame by frame into DCs that the display manager shows: the scene system decodes a
// frame on its pre-render task (anim_playback_frame) and shows it in a later pass
// (anim_playback_show).
#pragma once

#include <cstddef>

#include "base/types.h"
#include "video/driver.h"

namespace ovx {
struct AnimObj;
}

namespace ovx::media {

using video::DC;
using video::Rect;

inline constexpr int kPlayerSlots = 10;
inline constexpr int kPlayerNameSize = 32;
inline constexpr int kMpegFrameDCs = 5;
inline constexpr u32 kPlaybackMagic = 0x11223344;

// Player kinds of an 'Ani}' object.
enum PlayerKind : i32 { kPlayerFlic = 1, kPlayerMjpeg = 2, kPlayerMpeg = 3 };

struct PlayerDescription {
  const char* name = nullptr;
  const char* banner = nullptr;
  u32 pixel_format = 0;
};

// Seven words; an 'Ani}' object keeps them directly after its data pointer and size, so an info
// operation writes into the object itself.
struct PlayerInfo {
  i32 width;
  i32 height;
  i32 bits_per_pixel;
  i32 player_word;  // FLIC: palette entry index (-1 none); MJPEG: palette of an 8-bit AVI; MPEG: 0
  i32 frames_per_second;
  i32 frame_count;
  i32 palette_count;  // FLIC only
};
static_assert(sizeof(PlayerInfo) == 7 * 4);

using PlayerHandle = void*;
// The MPEG player's callback for each decoded picture: (frame DC, 'YV12' planes, width, height).
using FrameUpload = i32 (*)(DC* dc, const u8* planes, i32 width, i32 height);

// The operations of one player in slot order; the FLIC and MJPEG tables leave `start` null.
struct PlayerInterface {
  i32 (*describe)(PlayerDescription* description) = nullptr;
  i32 (*info)(const u8* data, u32 size, PlayerInfo* info) = nullptr;
  PlayerHandle (*open)(const u8* data, u32 size, PlayerInfo* info) = nullptr;
  i32 (*close)(PlayerHandle handle) = nullptr;
  i32 (*rewind)(PlayerHandle handle) = nullptr;
  // FLIC and MJPEG: 1; MPEG: the frame-DC index; -1 on error. The palette is read by FLIC only.
  i32 (*nextframe)(PlayerHandle handle, void* destination, const u32* palette) = nullptr;
  i32 (*curframe)(PlayerHandle handle) = nullptr;
  i32 (*start)(PlayerHandle handle, FrameUpload upload, DC** frame_dcs, const u8* data, u32 size, PlayerInfo* info) = nullptr;
};

// ---- Registry -------------------------------------------------------------------------------------

// 1, or -1 for a bad name or a full registry; an existing name gets the new table.
i32 _registerplayer(const char* name, const PlayerInterface* table);
const PlayerInterface* _findplayer(const char* name);
// The end of the video-mode set-up: keeps the screens and the upload capability and registers the
// three players.
void _registerplayers();
// The movie information the resource loader asks of the player of a kind (1 FLIC, 2 motion JPEG,
// 3 MPEG): 1 with the seven information words filled, 0 when the data is not a movie it plays, -1
// when no such player is registered (and then `info` is not touched).
int anim_movie_info(int kind, const u8* data, u32 size, i32* info);
// Forgets the registry and the screens (shut-down, or a new machine in the same process).
void players_shutdown();

// ---- Playback -------------------------------------------------------------------------------------

// What a playback asks of the display manager (its own entries, or a test's stand-in); without a
// display manager anim_playback_show has nothing to show on and answers -1.
struct PlaybackDisplay {
  i32 (*queue_copy)(u32 owner, DC* target, DC* source) = nullptr;
  void (*cancel_copies)(u32 owner) = nullptr;
  i32 (*replace_dc)(i32 item, DC* dc) = nullptr;
  i32 (*set_item_clip)(i32 item, const Rect* rect) = nullptr;
};

struct AnimPlayback {
  u32 magic;
  AnimObj* object;
  PlayerHandle handle;
  DC* decode_dc;
  DC* shown_dc;
  DC* frame_dcs[kMpegFrameDCs];
  i32 current;  // MPEG: index of the frame DC returned last
  u32 palette[256];  // the object's palette, missing entries 0
};

// Null for a null object or one that is not 'Ani}'. A negative selector puts the DCs on the second
// screen when there is one.
AnimPlayback* anim_playback_create(AnimObj* object, i32 screen);
i32 anim_playback_frame(AnimPlayback* playback);
i32 anim_playback_show(AnimPlayback* playback, i32 item);
i32 anim_playback_rewind(AnimPlayback* playback);
DC* anim_playback_dc(AnimPlayback* playback);
i32 anim_playback_delete(AnimPlayback* playback);
// At the end of a machine, whose tasks are gone: closes the player and leaves the record and its
// DCs to the release of the machine's memory.
void anim_playback_abandon(AnimPlayback* playback);
// The MPEG task's upload of a decoded picture into its frame DC.
i32 mpeg_frame_upload(DC* dc, const u8* planes, i32 width, i32 height);

}  // namespace ovx::media
