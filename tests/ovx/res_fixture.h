// Shared set-up of the resource-library tests: fixture files from the build's data folder, copied
// into guest memory and served as the platform's media files.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/guest_memory.h"
#include "base/log.h"
#include "ovx/res/media.h"
#include "ovx/res/res_services.h"
#include "mem_driver.h"
#include "platform/gos.h"

namespace restest {

inline std::string data_path(const std::string& name) {
  const char* dir = std::getenv("ZV5_TEST_DATA");
  return std::string(dir ? dir : "data") + "/" + name;
}

inline std::vector<u8> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files the tests serve by name, each a guest-heap copy of exactly its bytes.
struct MediaFiles {
  std::map<std::string, std::pair<u8*, u64>> files;
  bool second_screen = false;
  bool no_screen = false;
  u32 caps = 0;
};
inline MediaFiles*& media() {
  static MediaFiles* m = nullptr;
  return m;
}

// Names compare without regard to case, as the platform's media files do.
inline const u8* serve(const char* name, u64* readable) {
  for (const auto& [stored, file] : media()->files) {
    if (strcasecmp(stored.c_str(), name) != 0) continue;
    *readable = file.second;
    return file.first;
  }
  return nullptr;
}

class ResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media() = &files_;
    base::set_log_sink([this](std::string_view t) { log_.append(t); });
    gos::gos_set_panic_hook([this](const std::string&, const std::string& text) { panics_.push_back(text); });
    ovx::res_init();
    ovx::ResServices s = ovx::platform_res_services();
    s.find_media_file = serve;
    s.primary_image = [](u64*) -> const u8* { return nullptr; };
    s.market_image = [](u64* r) { return serve("market.ovx", r); };
    ovx::res_set_services(s);
  }
  void TearDown() override {
    ovx::res_shutdown();
    close_memory_video();
    video_open_ = false;
    for (auto& [name, file] : files_.files) guest::heap_free(file.first);
    gos::gos_set_panic_hook(nullptr);
    base::set_log_sink(nullptr);
    media() = nullptr;
  }
  // Serves `bytes` under `name`.
  void add_file(const std::string& name, const std::vector<u8>& bytes) {
    auto* p = static_cast<u8*>(guest::heap_calloc(bytes.size() + 1));
    std::memcpy(p, bytes.data(), bytes.size());
    files_.files[name] = {p, bytes.size()};
  }
  void add_fixture(const std::string& name, const std::string& as) { add_file(as, read_file(data_path(name))); }

  // The video mode the loaders find: opened on first use as files_ asks (no screen, one or two
  // screens, the capability word).
  void ensure_video() {
    if (video_open_ || files_.no_screen) return;
    ASSERT_TRUE(open_memory_video(files_.second_screen ? 2 : 1, files_.caps));
    video_open_ = true;
  }
  // The library's loads, after the video mode is open.
  int load_file_into_slot(const char* name) {
    ensure_video();
    return ovx::load_file_into_slot(name);
  }
  int _loadresourcedata() {
    ensure_video();
    return ovx::_loadresourcedata();
  }
  bool video_open_ = false;

  MediaFiles files_;
  std::string log_;
  std::vector<std::string> panics_;
};

}  // namespace restest
