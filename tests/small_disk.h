// A small tmpfs of a test's own, for a disk that fills: mounted where the test runs as root (a
// test skips itself, saying why, where it cannot be), filled but for a little room, freed again.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace small_disk {

inline constexpr const char* kSkipReason = "a small full disk needs a tmpfs of the test's own, which only root may mount here";

// Mounts a 2 MiB tmpfs at `at` (an existing folder, whose files it hides); false when it may not.
inline bool mount(const std::filesystem::path& at) {
  return ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0;
}
inline void unmount(const std::filesystem::path& at) { ::umount2(at.c_str(), MNT_DETACH); }

// The names and inodes of a folder's entries: a file replaced by a rename has a new inode.
inline std::vector<std::pair<std::string, ino_t>> entries(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, ino_t>> found;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder, ec)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) found.emplace_back(e.path().filename().string(), st.st_ino);
  }
  std::sort(found.begin(), found.end());
  return found;
}
inline std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  return ::statvfs(folder.c_str(), &vfs) == 0 ? std::uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
}

// Fills the disk of `folder` with the file "filler" but for `room` bytes. `written`, when given, is
// a folder on that disk where a running machine writes its memory back, each time a new image
// beside the old one and then the old one's blocks freed by the rename: room measured while such a
// write was under way grows by a whole image when it ends. So the fill counts only when that folder
// is the same before and after it, with no new image in it. False when it never held still.
inline bool fill(const std::filesystem::path& folder, std::uint64_t room, const std::filesystem::path& written = {}) {
  constexpr std::uint64_t kPage = 4096;
  const std::filesystem::path filler = folder / "filler";
  const std::string chunk(kPage, 'x');
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto before = entries(written);  // none without `written`
    if (std::any_of(before.begin(), before.end(), [](const auto& e) { return e.first.ends_with(".new"); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    const std::uint64_t full = free_bytes(folder);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(filler, ec);
    if (full < room) std::filesystem::resize_file(filler, size > room - full ? size - (room - full) : 0, ec);
    if (written.empty()) return true;
    const std::uint64_t left = free_bytes(folder);
    if (entries(written) == before && left + kPage >= room && left <= room + kPage) return true;
  }
  return false;
}
inline void free(const std::filesystem::path& folder) { std::filesystem::remove(folder / "filler"); }

}  // namespace small_disk
