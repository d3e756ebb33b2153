// The stack of every thread of this process, as gdb prints it: what a wait that ran out was
// waiting on, when the failure came on a machine nobody can look at any more.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline std::string thread_stacks() {
  // gdb runs as this process's child, which may not trace its parent unless the parent allows it.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // Into a file: this process is stopped while gdb prints, and could not read a pipe that fills.
  char path[] = "/tmp/zv5-stacks-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "the threads' stacks: no file for them\n";
  ::close(fd);
  const std::string command = "gdb -p " + std::to_string(::getpid()) +
                              " -batch -nx -q -ex 'set print thread-events off' -ex 'thread apply all bt 24' > " +
                              path + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(path);
  std::string text = "the threads' stacks (gdb status " + std::to_string(status) + "):\n";
  text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ::unlink(path);
  return text;
}
