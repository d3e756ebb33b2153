// A machine of its own: this test program started again in a new process, running only one test
// with its part given in the environment. The new process has none of the tests' threads, which a
// forked copy of a test process would carry (ThreadSanitizer refuses a fork's copy that starts
// threads, and a copy can inherit locks held by threads that are not there).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Starts `test` (a full name, "Suite.Test") with `variables` ("NAME=value") added to the
// environment, less gtest's sharding; the new process inherits every descriptor that is not close-on-exec. -1 when it
// could not start.
inline pid_t start_test_process(const std::string& test, const std::vector<std::string>& variables) {
  // The run's own gtest sharding would give the one test to some shard other than the new
  // process's, which would then run nothing.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("GTEST_TOTAL_SHARDS=") || v.starts_with("GTEST_SHARD_INDEX=") ||
        v.starts_with("GTEST_SHARD_STATUS_FILE=")) {
      continue;
    }
    env.emplace_back(*e);
  }
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {program.data(), filter.data(), nullptr};
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::execve(program.c_str(), argv, envp.data());
    std::_Exit(127);
  }
  return child;
}
