// A throw-away game folder holding what platform start-up reads, and the device drivers registered.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/frontend_services.h"
#include "platform/gos.h"

// The threads of this process (tasks end with their threads).
inline int thread_count() {
  int n = 0;
  // Linux lists one numbered directory per thread here; the test on the first character skips "."
  // and "..". If the directory cannot be opened the count is 0.
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class MachineFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/zv5-drv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    platform::env_set_directory(folder_.string());
    write("zv5.ovx", "OVX");
    write("zv5.cfg", "");
    frontend::iom_reset();
  }
  void TearDown() override {
    // Tasks go first, because they may still use the images and the folder removed below.
    gos::gos_kill_all();
    platform::env_free_images();
    platform::env_set_directory("");
    std::filesystem::remove_all(folder_);
  }
  void write(const std::string& name, std::string_view bytes) {
    std::ofstream(folder_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A failed assertion here ends just this helper; the calling test runs on, marked as failed.
  void load() { ASSERT_EQ(platform::env_init("zv5.ini", "OPENGL"), ""); }

  std::filesystem::path folder_;
};
