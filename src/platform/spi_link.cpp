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

// What a run of the machine did with the link: whether it is enabled, and the file it writes.
struct Period {
  bool enabled = false;
  std::ofstream file;
  std::string path;
};

struct Link {
  std::mutex mutex;
  std::string folder;  // empty: the machine folder's "spi_export"
  Period run;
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
  Period& r = l.run;
  if (!on) {
    r.enabled = false;
    if (r.file.is_open()) r.file.close();
    return 1;
  }
  if (r.enabled) return 1;
  const std::string path = next_file(folder_of(l));
  if (path.empty()) return -1;
  r.file.open(path, std::ios::binary | std::ios::trunc);
  if (!r.file) return -1;
  r.path = path;
  r.enabled = true;
  return 1;
}

int send(Link& l, intptr_t bytes, intptr_t length) {
  Period& r = l.run;
  if (length == 0) return 1;
  if (!r.enabled || length < 0 || !bytes) return -1;
  const void* data = guest::arg_ptr(bytes, u32(length));
  r.file.write(static_cast<const char*>(data), std::streamsize(length));
  r.file.flush();
  if (r.file) return 1;
  // A collector that could not keep what it was sent (its disk full) holds no cut-short archive
  // that could pass for an export: the file goes, and the period ends with it.
  r.file.close();
  std::error_code ignored;
  fs::remove(r.path, ignored);
  r.enabled = false;
  return -1;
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
  return l.run.path;
}

// A stop that came while the data export ran leaves the link enabled with its file open: the next
// run starts with the link disabled and writes a file of its own. The folder is the embedder's.
base::RunRecord spi_link_run_record() {
  return {"platform: SPI link", [] { base::renew(link().run); }, [] { return base::is_new(link().run); }};
}

}  // namespace platform
