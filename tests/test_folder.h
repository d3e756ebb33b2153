// A scratch folder of the running test, PREFIX_PID_TEST in the temporary folder: the process id
// keeps ctest's parallel runs of one program apart. A parameterised test's name holds a '/',
// which would make a folder inside a folder that the test's removal of its own leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

inline std::filesystem::path test_folder(const std::string& prefix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()) + "_" + name);
}
