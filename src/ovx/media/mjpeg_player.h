// The "MJPEG" player: motion-JPEG AVI movies through the AVI reader and MjpegMovie. A frame that does
// not decode answers -1 and leaves the DC with the last good frame; the movie goes on with the next.
#pragma once

#include "ovx/media/player.h"

namespace ovx::media {

i32 mjpeg_describe(PlayerDescription* description);
i32 mjpeg_info(const u8* file, u32 size, PlayerInfo* info);
PlayerHandle mjpeg_open(const u8* file, u32 size, PlayerInfo* info);
i32 mjpeg_close(PlayerHandle handle);
i32 mjpeg_rewind(PlayerHandle handle);
i32 mjpeg_nextframe(PlayerHandle handle, void* dc, const u32* unused);
i32 mjpeg_curframe(PlayerHandle handle);
i32 mjpeg_register();

}  // namespace ovx::media
