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
#include <vector>

// Starts `test` (a full name, "Suite.Test") with `variables` ("NAME=value") added to the
// environment; the new process inherits every descriptor that is not close-on-exec. -1 when it
// could not start.
inline pid_t start_test_process(const std::string& test, const std::vector<std::string>& variables) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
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
