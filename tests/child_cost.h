// What one call costs, measured in a child process of its own: the resident memory it added at its
// peak and the time it took. The child starts with the test's memory and peak, so nothing the test
// held before hides the call's peak, and what the call takes goes with the child.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>

namespace child_cost {

struct Cost {
  bool ran = false;      // the child ended normally, after the call
  bool result = false;   // what the call answered
  double seconds = 0;      // on the clock
  double cpu_seconds = 0;  // the child's own processor time, which other work on the machine barely changes
  std::int64_t peak_growth_bytes = 0;
};

// `check` runs after the measurement, in the child (what the call left there is gone with it): the
// result is true when the call and the check both answer true.
template <typename Call, typename Check>
Cost measure(Call call, Check check) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);  // what the test has printed is not printed again by the child
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    Cost c;
    c.result = call();
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
      return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    c.cpu_seconds = cpu(after) - cpu(before);
    c.peak_growth_bytes = (std::int64_t(after.ru_maxrss) - std::int64_t(before.ru_maxrss)) * 1024;
    c.result = c.result && check();
    c.ran = true;
    const bool written = ::write(fds[1], &c, sizeof c) == ssize_t(sizeof c);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  Cost c;
  if (pid < 0 || ::read(fds[0], &c, sizeof c) != ssize_t(sizeof c)) c = Cost{};
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.ran = false;
  return c;
}

template <typename Call>
Cost measure(Call call) {
  return measure(call, [] { return true; });
}

}  // namespace child_cost
