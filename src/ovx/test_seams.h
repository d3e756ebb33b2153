// Where a test puts its own stand-in for a part of the library around the one it exercises. The
// machine leaves every member empty: each part then calls the other parts, and the platform's media
// files, directly. One record for the whole library, so every seam has the same shape.
#pragma once

#include <optional>

#include "ovx/audio/sound.h"
#include "ovx/kernel/perf_private.h"
#include "ovx/kernel/video.h"
#include "ovx/media/player.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "ovx/res/window.h"

namespace ovx {

struct TestSeams {
  // The video driver chosen by name (else the driver table's).
  DriverLookup driver_lookup = nullptr;
  // Media files (else the game's ROM file system and folder).
  std::optional<ResServices> res_services;
  // What windows, playbacks and unloads ask of the display manager (else the display manager,
  // while there is one).
  std::optional<WindowDisplay> window_display;
  std::optional<media::PlaybackDisplay> playback_display;
  SlotUseReport slot_use_report = nullptr;
  // What sounds ask of the loaded resources (else the resource loader's).
  std::optional<audio::SoundResources> sound_resources;
  // Where performance timers read the time (else the platform's clocks).
  std::optional<PerfClock> perf_clock;
};

// Written by tests before the parts they stand in for run, cleared (= {}) when they end.
TestSeams& test_seams();

}  // namespace ovx
