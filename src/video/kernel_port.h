// What a driver asks of the video kernel above it: the named settings ("Video.Fps",
// "Video.3D.Active", "Game.TopScreenRequired", ...), memory for the pixels of a DC the kernel
// frees, the period of the first screen's flyback handlers and the fonts of device text. The kernel
// installs it once, at its video start; a driver used without the kernel (tools, benchmarks) finds
// no settings, no memory, a period of 0 and no fonts.
#pragma once

#include <optional>

#include "base/types.h"

namespace video {

struct FontAccess;

struct KernelPort {
  // The integer value of a setting, nullopt when there is none.
  std::optional<i32> (*setting_int)(const char* name);
  // Sets an existing setting; false when there is none.
  bool (*setting_set_int)(const char* name, i32 value);
  // Guest memory for the pixels of a memory DC (the kernel frees them with the DC); null when short.
  void* (*alloc_pixels)(i32 bytes);
  // Microseconds between two calls of the first screen's flyback handlers; 0 before the video start.
  u32 (*flyback_period)();
  // How device text reads an OVX font object (driver.h); null: device text draws nothing.
  const FontAccess* fonts;
};
void set_kernel_port(const KernelPort* port);
// The port in use (null before the kernel's video start): tests put a copy with one entry changed.
const KernelPort* kernel_port();

std::optional<i32> setting_int(const char* name);
bool setting_set_int(const char* name, i32 value);
void* alloc_pixels(i32 bytes);
u32 flyback_period();

}  // namespace video
