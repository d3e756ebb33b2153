// Loading the OVX test library the INI file names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frontend/ovx_test_interface.h"
#include "platform/gos.h"

namespace {

namespace fs = std::filesystem;

// Checks how the test library is picked from an INI file, loaded and started. Each test writes its
// INI text into a folder named by process id and hands the path to the frontend, which answers
// with a name or with an error text that is empty on success. The last test loads a real probe
// library and reads back, through its exported variables, what its entry saw.
class TestLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ovx_test_loader_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    gos::gos_kill_all();
    fs::remove_all(dir_);
  }
  // Each call overwrites the same game.ini. The stream is a temporary, so it is flushed and closed
  // before the path is handed back.
  std::string ini(const std::string& text) {
    const fs::path path = dir_ / "game.ini";
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path dir_;
};

// A missing file, section or key gives the default name, while a key with an empty value gives no
// name at all. Section and key match in any case, and 300 characters are cut to 260.
TEST_F(TestLibrary, TheNameComesFromTheGeneralSection) {
  const struct {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"[General]\nVgrFile=zv5.ovx\n", "OvxTestLib"},
      {"", "OvxTestLib"},
      {"[General]\nOvxTestLib=\n", std::nullopt},
      {"; a comment\n[general]\n  ovxtestlib = /opt/tests/probe \r\n", "/opt/tests/probe"},
      {"[Other]\nOvxTestLib=elsewhere\n[General]\n", "OvxTestLib"},
      {"[General]\nOvxTestLib=" + std::string(300, 'x') + "\n", std::string(260, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(frontend::test_library_name(ini(c.text)), c.name) << c.text;
  EXPECT_EQ(frontend::test_library_name((dir_ / "missing.ini").string()), "OvxTestLib");
}

TEST_F(TestLibrary, AMissingLibraryOrOneWithoutTheEntrySaysWhy) {
  EXPECT_EQ(frontend::start_test_library(ini("[General]\nOvxTestLib=\n")), "") << "none named";
  const std::string missing = frontend::start_test_library(ini("[General]\nOvxTestLib=" + (dir_ / "nothere").string() + "\n"));
  EXPECT_NE(missing.find("nothere.so is not loaded"), std::string::npos) << missing;
  EXPECT_NE(missing.find("No such file"), std::string::npos) << "the loader's reason: " << missing;
  // libm is normally found along the library path, so a loader that searched there would succeed
  // here.
  const std::string bare = frontend::start_test_library(ini("[General]\nOvxTestLib=libm\n"));
  EXPECT_NE(bare.find("./libm.so is not loaded"), std::string::npos)
      << "a bare name is looked for in the current folder only, not along the library path: " << bare;
  const std::string no_entry =
      frontend::start_test_library(ini(std::string("[General]\nOvxTestLib=") + PROBE_DIR + "/ovx_test_no_entry\n"));
  EXPECT_NE(no_entry.find("has no entry ovx_test_main()"), std::string::npos) << no_entry;
}

TEST_F(TestLibrary, TheEntryRunsOnATaskWithTheTablesAddressInTheEnvironment) {
  const std::string path = std::string(PROBE_DIR) + "/ovx_test_probe";
  ASSERT_EQ(frontend::start_test_library(ini("[General]\nOvxTestLib=" + path + "\n")), "");
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so this cannot load it by
  // itself. The handle counts as a reference, which the dlclose at the end gives back.
  void* probe = dlopen((path + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(probe, nullptr) << "the library stays loaded";
  auto* calls = static_cast<int*>(dlsym(probe, "ovx_test_probe_calls"));
  auto* seen = static_cast<char*>(dlsym(probe, "ovx_test_probe_environment"));
  ASSERT_TRUE(calls && seen);
  // The entry runs on another task, so wait up to 200 times 10 ms, two seconds. The probe copies
  // the text before it counts the call.
  for (int i = 0; i < 200 && *calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*calls, 1);
  char want[32];
  std::snprintf(want, sizeof want, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&frontend::ovx_test_interface()));
  EXPECT_STREQ(seen, want) << "lower-case hexadecimal without a prefix";
  dlclose(probe);
}

}  // namespace
