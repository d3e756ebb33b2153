// Things a name in a folder can stand for besides a small regular file, for tests of the readers
// of outside files: a sparse file far larger than its content, a named pipe nobody writes, a
// symbolic link to /dev/zero, a folder. And the process's peak resident memory, to see that a
// read did not grow with what a file claims.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "base/types.h"

namespace odd_files {

enum class Kind { kSparse, kPipe, kZeroDevice, kFolder };

struct Row {
  const char* name;
  Kind kind;
  const char* reason;  // a word the reader's refusal must say ("" for a file it may read a part of)
};

// The four of the table every reader of outside files is tried with. The sparse file is
// 2 GiB + 4096 bytes of hole: past what a 32-bit length holds, and no disk used.
inline constexpr Row kRows[] = {
    {"sparse 2 GiB + 4096", Kind::kSparse, ""},
    {"named pipe", Kind::kPipe, "pipe"},
    {"link to /dev/zero", Kind::kZeroDevice, "device"},
    {"folder", Kind::kFolder, "folder"},
};

inline constexpr u64 kSparseLength = (u64(1) << 31) + 4096;

// Puts `kind` at `path` (nothing may stand there). A sparse file starts with `head` bytes.
inline void make(const std::filesystem::path& path, Kind kind, const std::string& head = "") {
  switch (kind) {
    case Kind::kSparse: {
      std::ofstream(path, std::ios::binary) << head;
      std::filesystem::resize_file(path, kSparseLength);
      break;
    }
    case Kind::kPipe:
      ::mkfifo(path.c_str(), 0644);
      break;
    case Kind::kZeroDevice:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case Kind::kFolder:
      std::filesystem::create_directory(path);
      break;
  }
}

// A regular file that is there but cannot be read, as a machine meets one: permissions that keep the
// host's user out (a file left behind by a run as another user), and an I/O error under a file that
// opens (given through the platform's test seam: no disk here fails on request).
enum class Unreadable { kNoPermission, kReadError };

struct UnreadableRow {
  const char* name;
  Unreadable how;
  const char* reason;  // what the refusal must say
};

inline void PrintTo(const UnreadableRow& row, std::ostream* out) { *out << row.name; }

inline constexpr UnreadableRow kUnreadableRows[] = {
    {"mode 000 as another user", Unreadable::kNoPermission, "Permission denied"},
    {"read error", Unreadable::kReadError, "Input/output error"},
};

// The user a test that runs as root becomes to meet a file it may not read; nullopt when the
// system has none.
struct User {
  uid_t uid;
  gid_t gid;
};
inline std::optional<User> unprivileged_user() {
  const passwd* entry = ::getpwnam("nobody");
  if (!entry || entry->pw_uid == 0) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid};
}

// Makes the process that user for good (a process of the test's own): false when it could not.
inline bool become(const User& user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 && ::geteuid() == user.uid;
}

// Whether what make() put at `path` stands there still.
inline bool stands(const std::filesystem::path& path, Kind kind) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  switch (kind) {
    case Kind::kSparse:
      return std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == kSparseLength;
    case Kind::kPipe:
      return std::filesystem::is_fifo(status);
    case Kind::kZeroDevice:
      return std::filesystem::is_symlink(status) && std::filesystem::read_symlink(path, error) == "/dev/zero";
    case Kind::kFolder:
      return std::filesystem::is_directory(status);
  }
  return false;
}

// A reader stuck in the open of a named pipe (a fault under test) is let go: a writer opens and
// closes it, and the reader sees the end of the stream.
inline void release_pipe(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Runs `call` on a thread of its own and gives it `seconds` (a watchdog, not a speed bound): true
// when it returned. A call that hangs in a named pipe's open is released and joined.
template <typename Call>
bool returns_within(double seconds, const std::filesystem::path& pipe, Call call) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    call();
    done = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool in_time = done;
  while (!done) {
    release_pipe(pipe);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  return in_time;
}

// The most bytes the process has had resident so far: a read that took memory and gave it back
// before returning still shows, as long as it took more than the process ever held before.
inline u64 peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return u64(usage.ru_maxrss) * 1024;
}

}  // namespace odd_files
