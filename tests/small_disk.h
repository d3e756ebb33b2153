// A small tmpfs of a test's own, for a disk that fills: mounted where the test runs as root (a
// test skips itself, saying why, where it cannot be), filled but for a little room, freed again.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace small_disk {

inline constexpr const char* kSkipReason = "a small full disk needs a tmpfs of the test's own, which only root may mount here";

// Mounts a 2 MiB tmpfs at `at` (an existing folder, whose files it hides); false when it may not.
inline bool mount(const std::filesystem::path& at) {
  return ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0;
}
inline void unmount(const std::filesystem::path& at) { ::umount2(at.c_str(), MNT_DETACH); }

// Fills the disk of `folder` with the file "filler" but for `room` bytes.
inline void fill(const std::filesystem::path& folder, size_t room) {
  const std::filesystem::path filler = folder / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(4096, 'x');
    while (out.write(chunk.data(), std::streamsize(chunk.size())) && out.flush()) {
    }
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(filler, ec);
  std::filesystem::resize_file(filler, size > room ? size - room : 0, ec);
}
inline void free(const std::filesystem::path& folder) { std::filesystem::remove(folder / "filler"); }

}  // namespace small_disk
