// The "MPEG" player: MPEG-1 video elementary streams decoded ahead on a task "MPEG" of their own into
// a queue of at most five pictures, each uploaded into one of five 'YV12' frame DCs. nextframe takes
// the pictures out in display order, one per animation frame; the decoder loops over the data.
//
// A damaged stream never stalls playback: pictures whose number lies outside the stream's count are
// dropped, and when the wanted picture cannot arrive (the queue is full without it, or the decoder
// went twice round the data) nextframe moves on to the nearest picture it has.
#pragma once

#include "ovx/media/player.h"

namespace ovx::media {

inline constexpr int kMpegQueueLength = 5;
inline constexpr int kMpegTaskStack = 24576;

i32 mpeg_describe(PlayerDescription* description);
// 1, or -1 for a system stream or data without a sequence header.
i32 mpeg_info(const u8* data, u32 size, PlayerInfo* info);
PlayerHandle mpeg_open(const u8* data, u32 size, PlayerInfo* info);
i32 mpeg_start(PlayerHandle handle, FrameUpload upload, DC** frame_dcs, const u8* data, u32 size, PlayerInfo* info);
// The index of the frame DC holding the next picture in display order, or -1 (bad handle, not
// started, nothing decodable).
i32 mpeg_nextframe(PlayerHandle handle, void* unused_dc = nullptr, const u32* unused_palette = nullptr);
i32 mpeg_curframe(PlayerHandle handle);
i32 mpeg_close(PlayerHandle handle);
i32 mpeg_rewind(PlayerHandle handle);
i32 mpeg_register();

}  // namespace ovx::media
