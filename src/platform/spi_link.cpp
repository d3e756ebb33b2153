#include "platform/spi_link.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/guest_memory.h"
#include "platform/env.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kStatus = 0, kSend = 1, kEnable = 2, kBusy = 3;
constexpr int kMaxFiles = 10000;

struct Link {
  std::mutex mutex;
  std::string folder;  // empty: the machine folder's "spi_export"
  bool enabled = false;
  std::ofstream file;
  std::string path;
};
Link& link() {
  static Link l;
  return l;
}

fs::path folder_of(const Link& l) { return l.folder.empty() ? fs::path(env_directory()) / "spi_export" : fs::path(l.folder); }

// The next file nobody wrote yet; "" when the folder cannot hold another.
std::string next_file(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return {};
  for (int n = 1; n < kMaxFiles; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "spi_link_%04d.bin", n);
    fs::path p = folder / name;
    if (!fs::exists(p, error)) return p.string();
  }
  return {};
}

int enable(Link& l, bool on) {
  if (!on) {
    l.enabled = false;
    if (l.file.is_open()) l.file.close();
    return 1;
  }
  if (l.enabled) return 1;
  const std::string path = next_file(folder_of(l));
  if (path.empty()) return -1;
  l.file.open(path, std::ios::binary | std::ios::trunc);
  if (!l.file) return -1;
  l.path = path;
  l.enabled = true;
  return 1;
}

int send(Link& l, intptr_t bytes, intptr_t length) {
  if (length == 0) return 1;
  if (!l.enabled || length < 0 || !bytes) return -1;
  const void* data = guest::arg_ptr(bytes, u32(length));
  l.file.write(static_cast<const char*>(data), std::streamsize(length));
  l.file.flush();
  return l.file ? 1 : -1;
}

}  // namespace

int spi_link_control(gos::gos_device*, intptr_t code, intptr_t a, intptr_t b) {
  Link& l = link();
  std::lock_guard lock(l.mutex);
  switch (code) {
    case kStatus: return 0;
    case kSend: return send(l, a, b);
    case kEnable: return enable(l, a != 0);
    case kBusy: return 0;
    default: return 0;
  }
}

void spi_link_set_folder(std::string folder) {
  Link& l = link();
  std::lock_guard lock(l.mutex);
  l.folder = std::move(folder);
}

std::string spi_link_last_file() {
  Link& l = link();
  std::lock_guard lock(l.mutex);
  return l.path;
}

}  // namespace platform
