/*
 * Opens files and reads them by offset, refusing anything but a regular file and turning each
 * failure into a fault and a text. InputFile::open does all the opening, and its object owns the
 * descriptor from then on; input_file_size alone asks by name. The whole-file readers hand the
 * open file to read_up_to, which fetches chunks through read_some until the data ends or the bound
 * is met. open_input_stream instead takes the descriptor out of the object and gives it to a C
 * stream.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace base {
namespace {

void set(InputFileError* error, InputFault fault, std::string text) {
  if (!error) return;
  error->fault = fault;
  error->text = std::move(text);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// Reads from the file into `bytes` until it ends or `limit` bytes are there, growing the vector in
// steps so that what is allocated follows what was read, not what the file claims, and never
// passes the limit.
bool read_up_to(const InputFile& file, size_t limit, std::vector<u8>* bytes, InputFileError* error) {
  // With 2.5 MiB of data and a limit of 16 MiB, the capacity goes 1, 2, 4 MiB while the size goes
  // 1, 2, 2.5 MiB. The third read comes back short, and a fourth that gets 0 bytes ends the loop.
  constexpr size_t kStep = size_t(1) << 20;
  try {
    // The claimed size only lowers the first allocation; a sparse file that claims terabytes still
    // starts at 1 MiB.
    bytes->reserve(static_cast<size_t>(std::min<u64>({file.size(), limit, kStep})));
    while (bytes->size() < limit) {
      const size_t at = bytes->size();
      const size_t want = at + std::min(kStep, limit - at);
      // Grown by hand: the vector's own doubling could take twice the limit.
      if (want > bytes->capacity()) bytes->reserve(std::min(limit, std::max(want, 2 * bytes->capacity())));
      bytes->resize(want);
      auto got = file.read_some(at, bytes->data() + at, bytes->size() - at, error);
      if (!got) return false;
      // Cuts off the part of the chunk that was not filled, so that size() counts only bytes read
      // and serves as the next offset.
      bytes->resize(at + *got);
      if (*got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    set(error, InputFault::kUnreadable, "no memory to read it");
    return false;
  }
  return true;
}

// True for a regular file; otherwise false, with what it is.
bool regular(const struct stat& st, InputFileError* error) {
  if (S_ISREG(st.st_mode)) return true;
  set(error, InputFault::kNotRegular, std::string(kind_of(st.st_mode)) + ", not a regular file");
  return false;
}

// ENOTDIR counts as missing too: a part of the path that should be a folder is something else, so
// no such file can exist.
void set_from_errno(InputFileError* error, int why) {
  set(error, why == ENOENT || why == ENOTDIR ? InputFault::kMissing : InputFault::kUnreadable, std::strerror(why));
}

}  // namespace

std::optional<u64> input_file_size(const std::string& path, InputFileError* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    set_from_errno(error, errno);
    return std::nullopt;
  }
  if (!regular(st, error)) return std::nullopt;
  return static_cast<u64>(st.st_size);
}

std::optional<InputFile> InputFile::open(const std::string& path, InputFileError* error) {
  // Non-blocking, so that opening a named pipe returns at once; the descriptor's own kind decides.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_from_errno(error, errno);
    return std::nullopt;
  }
  struct stat st;
  // Here and below the descriptor is still a bare number, so each early return must close it; the
  // reason is taken first, since close may change errno.
  if (::fstat(fd, &st) != 0) {
    set(error, InputFault::kUnreadable, std::strerror(errno));
    ::close(fd);
    return std::nullopt;
  }
  if (!regular(st, error)) {
    ::close(fd);
    return std::nullopt;
  }
  return InputFile(fd, static_cast<u64>(st.st_size));
}

std::FILE* open_input_stream(const std::string& path, InputFileError* error) {
  // Kept locally because errno is chosen from the fault even when the caller passes no error.
  InputFileError why;
  auto input = InputFile::open(path, &why);
  if (!input) {
    errno = why.fault == InputFault::kMissing ? ENOENT : why.fault == InputFault::kNotRegular ? EINVAL : EIO;
    if (error) *error = std::move(why);
    return nullptr;
  }
  // Without the release, the destructor of `input` would close the descriptor under the stream on
  // return.
  const int fd = input->release_descriptor();
  std::FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    // Saved because close and the making of the text may change errno, which the caller is
    // promised.
    const int cause = errno;
    ::close(fd);
    set_from_errno(error, cause);
    errno = cause;
  }
  return stream;
}

InputFile::InputFile(InputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Assigning an object to itself would otherwise close the descriptor it is to keep.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// pread may return fewer bytes than asked before the end, so the loop goes on until `length` is
// reached or it returns 0. It leaves the descriptor's file position alone, so reads at different
// offsets do not disturb each other.
std::optional<size_t> InputFile::read_some(u64 offset, void* out, size_t length, InputFileError* error) const {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(descriptor_, static_cast<u8*>(out) + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set(error, InputFault::kUnreadable, std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool InputFile::read_exact(u64 offset, void* out, size_t length, InputFileError* error) const {
  auto got = read_some(offset, out, length, error);
  if (!got) return false;
  if (*got != length) {
    set(error, InputFault::kUnreadable, "it ends before its claimed length");
    return false;
  }
  return true;
}

std::optional<std::vector<u8>> read_input_file(const std::string& path, size_t limit, InputFileError* error) {
  auto file = InputFile::open(path, error);
  if (!file) return std::nullopt;
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (file->size() > limit) {
    set(error, InputFault::kTooLarge, too_large);
    return std::nullopt;
  }
  // One byte past the limit tells a file that grew since the open.
  const size_t bound = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<u8> bytes;
  if (!read_up_to(*file, bound, &bytes, error)) return std::nullopt;
  if (bytes.size() > limit) {
    set(error, InputFault::kTooLarge, too_large);
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<u8>> read_input_file_head(const std::string& path, size_t limit, u64* length,
                                                    InputFileError* error) {
  auto file = InputFile::open(path, error);
  if (!file) return std::nullopt;
  std::vector<u8> bytes;
  if (!read_up_to(*file, limit, &bytes, error)) return std::nullopt;
  if (length) *length = file->size();
  return bytes;
}

}  // namespace base
