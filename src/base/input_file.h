// The one way the host reads a file that comes from outside the process: the machine folder (memory
// images, INI file, device list, hopper file), a ROM set or ROM database, the game's media and scene
// files.
// Such a file may be anything a name can stand for: a regular file of any length (a sparse one may
// claim terabytes and use no disk), a named pipe that blocks whoever opens it, a symbolic link to
// /dev/zero that never ends, a folder. Whatever it is, a read here
//   - takes only a regular file (symbolic links followed); anything else is refused with a clear
//     reason, and the open never waits (a named pipe with no writer does not hold up the caller);
//   - reads at most the number of bytes the caller gives (the whole reads below take one more, to
//     tell a file that grew), and allocates as it reads: never more than the limit, nor more than
//     twice what was read and 1 MiB, whatever length the file claims;
//   - reports every failure as a value (an InputFileError), never by an exception: an allocation
//     that cannot be had is a failure like a read error.
// The reason texts say what is wrong with the file, without its name ("a named pipe, not a regular
// file", "larger than 65536 bytes"); the caller puts the name and what it does instead in front.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace base {

enum class InputFault {
  kNone,
  kMissing,     // no such file (or a symbolic link that leads nowhere)
  kNotRegular,  // a folder, named pipe, device or socket
  kTooLarge,    // a whole read of more bytes than the caller's limit
  kUnreadable,  // the open or a read failed otherwise (permissions, I/O error, no memory)
};

struct InputFileError {
  InputFault fault = InputFault::kNone;
  std::string text;  // the reason, as above; empty for kNone
};

// An open regular file, for readers that take parts of a large file at offsets (ROM databases).
// Movable, not copyable; closes its descriptor when destroyed.
class InputFile {
 public:
  // `path` opened for reading when it names a regular file; nullopt with the reason otherwise. The
  // check is made on the open descriptor, so the file cannot be swapped between check and use.
  static std::optional<InputFile> open(const std::string& path, InputFileError* error = nullptr);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The file's length as the file system gave it at the open (a sparse file's claimed length).
  u64 size() const { return size_; }

  // Reads up to `length` bytes at `offset` into `out`; fewer only at the end of the file. The count
  // read, or nullopt (with the reason) when a read failed.
  std::optional<size_t> read_some(u64 offset, void* out, size_t length, InputFileError* error = nullptr) const;
  // Exactly `length` bytes at `offset`; false when the file ends first or a read failed.
  bool read_exact(u64 offset, void* out, size_t length, InputFileError* error = nullptr) const;
  // Hands the open descriptor to the caller, who closes it (a reader built on a C stream takes it
  // with fdopen); this object is then empty.
  int release_descriptor() { return std::exchange(descriptor_, -1); }

 private:
  explicit InputFile(int descriptor, u64 size) : descriptor_(descriptor), size_(size) {}
  int descriptor_ = -1;
  u64 size_ = 0;
};

// The file at `path` as a C stream for reading, for readers built on stdio (scene files, the
// engine's pictures, packed streams): a regular file only, opened as InputFile::open opens it; null
// with the reason otherwise (errno set too, for callers that tell causes by it). What such a reader
// reads is its own to bound.
std::FILE* open_input_stream(const std::string& path, InputFileError* error = nullptr);

// The length of the regular file at `path`, told without opening it (a check before the files of a
// set are read); nullopt with the reason, as InputFile::open gives it, otherwise.
std::optional<u64> input_file_size(const std::string& path, InputFileError* error = nullptr);

// The whole file, when it is a regular file of at most `limit` bytes; a longer one is refused
// (kTooLarge) after reading no more than `limit` + 1 bytes of it.
std::optional<std::vector<u8>> read_input_file(const std::string& path, size_t limit, InputFileError* error = nullptr);

// The file's first `limit` bytes (all of it when shorter): for a file that stands for a memory of a
// fixed size, where extra bytes are only ignored. `length` (when given) receives the length the
// file claims, so the caller can say that it was cut.
std::optional<std::vector<u8>> read_input_file_head(const std::string& path, size_t limit, u64* length = nullptr,
                                                    InputFileError* error = nullptr);

}  // namespace base
