// The FLIC player: palette-based movies in the OVX FLIC container (a 40-byte header, then frames in
// the FLC frame layout), with an optional palette list and palette switches, alpha pairs, or a second
// container whose frames carry the alpha values. Registered as "FLIC".
//
// The container is outside input: frames and sub-chunks are checked against the container and the
// frame, runs and line counts against the frame's size and the chunk's data. A damaged sub-chunk
// stops at its fault (what it wrote before stays); a frame whose header is damaged or lies past the
// data is not decoded, so a truncated movie stays at its last good frame.
#pragma once

#include "base/types.h"
#include "ovx/media/player.h"
#include "ovx/res/ovx_file.h"

namespace ovx::media {

inline constexpr u32 kFlicMagic = fourcc("FLIC");
inline constexpr u32 kFlicHandleTag = fourcc("IFLC");
inline constexpr u16 kFlicFrameType = 0xF1FA;
inline constexpr u32 kFlicHeaderSize = 40;
inline constexpr u32 kFlicFrameHeaderSize = 16;
inline constexpr u32 kFlicChunkHeaderSize = 6;
inline constexpr int kFlicMaxPalettes = 3;
inline constexpr u32 kPaletteBytes = 256 * 4;

// Sub-chunk types.
enum FlicChunk : u16 {
  kFlicDelta = 7,
  kFlicClear = 13,
  kFlicByteRun = 15,
  kFlicCopy = 16,
  kFlicPaletteList = 64,
  kFlicSelectPalette = 72,
  kFlicAlphaRun = 73,
  kFlicAlphaDelta = 74,
};

// Header word offsets.
enum FlicHeader : u32 {
  kFlicFps = 8, kFlicWidth = 12, kFlicHeight = 16, kFlicPaletteEntry = 24, kFlicAlphaOffset = 28,
  kFlicFrames = 32, kFlicFirstFrame = 36,
};

i32 flic_describe(PlayerDescription* description);
i32 flic_info(const u8* container, u32 size, PlayerInfo* info);
PlayerHandle flic_open(const u8* container, u32 size, PlayerInfo* info);
i32 flic_close(PlayerHandle handle);
i32 flic_rewind(PlayerHandle handle);
// `destination` is a DC or a SmallBitmap of 8 or 32 bits per pixel, at least the movie's size.
i32 flic_nextframe(PlayerHandle handle, void* destination, const u32* palette);
i32 flic_curframe(PlayerHandle handle);
i32 flic_register();

}  // namespace ovx::media
