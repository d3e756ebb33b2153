// An X server for a test process: Xvfb on a display number it picks itself, of the screen size the
// test asks for, ended with the process (the application keeps its connection to the end, and ending
// the server under it would end it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace xtest {

inline bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct XServer {
  pid_t pid = -1;
  std::string display;

  // screen: "WIDTHxHEIGHTxDEPTH".
  bool start(const char* screen = "1600x1200x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
      close(fds[0]);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      std::string fd = std::to_string(fds[1]);
      // -noreset: by default the server starts over whenever its last client leaves and refuses a
      // client connecting meanwhile; a test's short clients (import, xwininfo) must not do that.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[32] = {};
    ssize_t n = 0, got = 0;
    while (got < ssize_t(sizeof number) - 1 && (n = read(fds[0], number + got, sizeof number - 1 - got)) > 0) {
      got += n;
      if (number[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got <= 0) return false;
    display = ":" + std::to_string(std::atoi(number));
    return true;
  }
};

}  // namespace xtest
