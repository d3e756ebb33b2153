#include "platform/image_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/input_file.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "platform/env.h"
#include "platform/host_port.h"

namespace platform {
namespace {

struct Stored {
  MemoryImage image;
  std::vector<u8> written;  // what the file holds now (as far as we know)
  bool failed = false;      // the last write failed (reported once until one succeeds)
};

struct Store {
  std::mutex mutex;  // the records below, and one write at a time
  std::vector<Stored> images;
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread periodic;
  std::atomic<bool> writing_back{false};
  std::atomic<bool> unwritten{false};  // an image's last write failed
};

Store& store() {
  static Store s;
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool write_all(int fd, const u8* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The folder's own entry for the new name must reach the disk too, or a crash right after the
// rename can bring the old file back.
bool sync_folder_of(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The file a write of `path` replaces. A symbolic link is followed to the file it names, as the read
// through it was: the link stays where the operator put it and the storage it points to gets the
// new contents. Anything that is no regular file (a folder, a named pipe, a device) is never
// replaced: nullopt, with the reason. A missing file is the one the write creates.
std::optional<std::string> write_target(const std::string& path, std::string* error) {
  constexpr int kMostLinks = 40;  // as the kernel follows them
  std::filesystem::path target = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return target.string();
    if (!S_ISLNK(st.st_mode)) {
      base::InputFileError why;
      base::input_file_size(target.string(), &why);
      const std::string reason = why.fault == base::InputFault::kNotRegular ? why.text : "not a regular file";
      *error = target == path ? reason : target.string() + ": " + reason;
      return std::nullopt;
    }
    std::error_code failed;
    const std::filesystem::path next = std::filesystem::read_symlink(target, failed);
    if (failed) {
      *error = failed.message();
      return std::nullopt;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  *error = std::strerror(ELOOP);
  return std::nullopt;
}

}  // namespace

// The new contents go to a file beside the old one, reach the disk, and only then take its name:
// whoever reads the file sees the old contents or the new ones, never a mixture.
bool replace_file_synced(const std::string& link_or_path, std::string_view bytes, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::optional<std::string> target = write_target(link_or_path, error);
  if (!target) return false;
  const std::string& path = *target;
  std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  errno = 0;
  bool ok = write_all(fd, reinterpret_cast<const u8*>(bytes.data()), bytes.size()) && ::fsync(fd) == 0;
  if (!ok) *error = std::strerror(errno ? errno : EIO);
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (!sync_folder_of(path)) {
    *error = std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

namespace {

// Copies every image (inside the critical region when asked) and writes those that changed, or every
// one when `all` is set: true when none failed, or with `only`, when that image did not. One
// write-back at a time. The region is taken before the store's mutex, so a caller that holds the
// region (a booking made to reach the disk before anyone sees it) never waits on a write-back that
// waits on the region.
bool write_changed(Store& s, bool guarded, bool all = false, const u8* only = nullptr) {
  // The machine's memory is consistent inside machine control's critical region (host port).
  const HostPort& host = host_port();
  bool held = guarded && host.enter_critical_region && host.enter_critical_region() == 1;
  std::lock_guard lock(s.mutex);
  std::vector<std::vector<u8>> copies;
  copies.reserve(s.images.size());
  for (const Stored& st : s.images) copies.emplace_back(st.image.buffer, st.image.buffer + st.image.size);
  if (held && host.leave_critical_region) host.leave_critical_region();
  bool ok = true;
  for (size_t i = 0; i < s.images.size(); ++i) {
    Stored& st = s.images[i];
    // An image whose last write failed is tried again even when it has not changed since: until
    // it is written, its file is not known to hold it.
    if (!all && !st.failed && copies[i] == st.written) continue;
    std::string error;
    const std::string_view bytes(reinterpret_cast<const char*>(copies[i].data()), copies[i].size());
    if (replace_file_synced(st.image.path, bytes, &error)) {
      st.written = std::move(copies[i]);
      if (st.failed) base::debug_printf("the machine memory is written to %s again\n", st.image.path.c_str());
      st.failed = false;
      continue;
    }
    if (!only || st.image.buffer == only) ok = false;
    // What the file holds after a failed replacement is not known (the rename may have been made):
    // the image is written again whatever memory holds by then.
    st.written.clear();
    if (!st.failed) base::debug_printf("cannot write the machine memory to %s: %s\n", st.image.path.c_str(), error.c_str());
    st.failed = true;
  }
  s.unwritten = std::any_of(s.images.begin(), s.images.end(), [](const Stored& st) { return st.failed; });
  return ok;
}

// What the image's file holds, as far as telling whether it holds exactly the image: one byte more
// than the image tells a longer file. Anything but a regular file holds nothing (env_init said why).
std::vector<u8> file_bytes(const std::string& path, size_t image_size) {
  return base::read_input_file_head(path, image_size + 1).value_or(std::vector<u8>());
}

}  // namespace

bool image_store_write_back_enabled(const std::string& ini_file) {
  const std::string value = lower(env_ini_general_value(ini_file, kWriteBackKey).value_or(""));
  return !(value == "0" || value == "no" || value == "false" || value == "off");
}

bool image_store_write_now() { return write_changed(store(), true); }
bool image_store_write_now_holds(const u8* image) { return write_changed(store(), true, false, image); }
bool image_store_write_all_now() { return write_changed(store(), true, true); }
bool image_store_unwritten() { return store().unwritten; }

void image_store_start(bool enabled, int period_ms) {
  // A file-size limit on the process (ulimit -f) would end it at the first file that does not fit;
  // with the signal ignored that write fails (EFBIG) and is handled as any failed write.
  static std::once_flag size_limit;
  std::call_once(size_limit, [] { std::signal(SIGXFSZ, SIG_IGN); });
  image_store_stop();
  if (!enabled) return;
  Store& s = store();
  s.writing_back = true;
  {
    std::lock_guard lock(s.mutex);
    for (MemoryImage& image : env_memory_images()) {
      Stored st;
      // A file that holds exactly the image needs no write; a missing or short one does.
      st.written = file_bytes(image.path, image.size);
      st.image = std::move(image);
      s.images.push_back(std::move(st));
    }
  }
  {
    std::lock_guard lock(s.wake_mutex);
    s.stopping = false;
  }
  s.periodic = std::thread([&s, period_ms] {
    base::set_thread_name("image store");
    std::unique_lock lock(s.wake_mutex);
    while (!s.wake.wait_for(lock, std::chrono::milliseconds(period_ms), [&s] { return s.stopping; })) {
      lock.unlock();
      write_changed(s, true);
      lock.lock();
    }
  });
}

void image_store_stop_periodic() {
  Store& s = store();
  {
    std::lock_guard lock(s.wake_mutex);
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.periodic.joinable()) s.periodic.join();
}

bool image_store_flush() { return write_changed(store(), false); }

void image_store_stop() {
  image_store_stop_periodic();
  Store& s = store();
  s.writing_back = false;
  std::lock_guard lock(s.mutex);
  s.images.clear();
  s.unwritten = false;
}

bool image_store_record_file(const std::string& path, std::string_view bytes) {
  if (!store().writing_back) return true;
  std::string error;
  if (replace_file_synced(path, bytes, &error)) return true;
  base::debug_printf("cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace platform
