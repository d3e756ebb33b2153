// Machine memory that outlives the process. A cabinet's EEPROM and static RAM are non-volatile, and
// the credit in them is a player's money: the images env_init loaded are written back to their files
// every few seconds while they change and once more at an orderly stop, each time as a new file
// renamed over the old one, so a crash or a full disk never leaves half an image behind.
// The machine's INI file can keep the images read-only ("[General] WriteBackImages=0"), for
// reproducible starts.
#pragma once

#include <string>
#include <string_view>

#include "base/types.h"

namespace platform {

constexpr int kImageWriteBackPeriodMs = 2000;
constexpr const char* kWriteBackKey = "WriteBackImages";

// Whether the INI file lets the images be written back (yes unless the key says 0, no or false).
bool image_store_write_back_enabled(const std::string& ini_file);

// Starts the periodic write-back of the images env_init loaded (nothing when disabled). From the
// first call on, the process ignores SIGXFSZ: a write past a file-size limit fails instead.
void image_store_start(bool enabled, int period_ms = kImageWriteBackPeriodMs);
// Ends the periodic write-back (a write in progress finishes first).
void image_store_stop_periodic();
// Writes every image that changed since it was last written, outside the critical region: for the
// orderly stop, once nothing runs any more. True when nothing failed.
bool image_store_flush();
// Writes every image that changed, now, copied inside machine control's critical region (host
// port): for a change that must reach the disk before the next one is made (the static RAM cleared
// before the options that needed it are stored). True when nothing failed; also true when the
// images are not written back.
bool image_store_write_now();
// As image_store_write_now, but true when the image at `image` (one env_init loaded) is on its file
// now, whatever became of the others: a save is saved when the image it changed is on the disk.
bool image_store_write_now_holds(const u8* image);
// As image_store_write_now, but every image is written, changed or not: before something leaves the
// machine, proof that the disk takes the booking that follows.
bool image_store_write_all_now();
// Whether the last write of an image failed (until one succeeds): memory that cannot be written.
bool image_store_unwritten();
// Stops everything and forgets the images (before env_free_images).
void image_store_stop();

// Replaces the file at `path` with `bytes` as the images are written: a new file beside it, on the
// disk before it takes the name, and the name itself on the disk before this returns. A symbolic
// link at `path` stays: the file it leads to is the one replaced, its new file beside it. False
// (with the reason in `error` when given) when it could not, or when what stands there is no
// regular file (a folder, a named pipe, a device), which is never replaced; the old file then
// stands as it was.
bool replace_file_synced(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// A small file of the machine folder that records what a simulated device did (the hopper's
// coins), written as replace_file_synced does while the images are written back; nothing (true)
// while they are not, so a read-only machine starts the same each time.
bool image_store_record_file(const std::string& path, std::string_view bytes);

}  // namespace platform
