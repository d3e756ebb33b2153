// A throw-away game folder for the configuration tests: files written by hand, the platform pointed at
// it, everything removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/host_port.h"

// "prefix" followed by the number (spelt out this way because GCC 12 warns falsely on
// "literal" + std::to_string).
inline std::string numbered(const char* prefix, int number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv5-env-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "game";
    std::filesystem::create_directory(folder_);
    platform::env_set_directory(folder_.string());
    platform::set_host_port(nullptr);
  }
  void TearDown() override {
    platform::env_free_images();
    platform::env_set_directory("");
    std::filesystem::remove_all(root_);
  }

  void write(const std::string& name, std::string_view bytes) {
    std::filesystem::path path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void write_pattern(const std::string& name, size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(1 + i % 251);
    write(name, bytes);
  }
  // The least a start-up needs: a primary OVX file and a device list.
  void write_minimal_game(std::string_view device_list = "") {
    write("zv5.ovx", "OVX primary");
    write("zv5.cfg", device_list);
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
};
