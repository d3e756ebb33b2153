/*
 * Counts how often each text has been logged and writes it, ever more rarely, to the debug output
 * and to a file opened and closed again for each line. The formatted and once-per-key forms both
 * end in warn_log, which holds the one mutex while it counts and writes. The run's state sits
 * apart from the path, so a reset renews the counts, keys and header flag and leaves the path
 * alone.
 */
#include "emu/warn_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/gos.h"

namespace emu {
namespace {

constexpr unsigned kRepeatsWrittenInFull = 3;

// What one run has written: the first-line flag and the repeat counts. The file's place is the
// embedder's choice and outlives the runs.
struct Run {
  bool first_line = true;
  std::unordered_map<std::string, unsigned> repeats;
  std::set<std::string> once_keys;
};

struct State {
  std::mutex mutex;
  std::string path = "warn.txt";
  Run run;
};
State g_state;

// Zero is ruled out first, since n & (n - 1) is 0 for it as well; 8 & 7 is 0, while 6 & 5 is 4.
bool is_power_of_two(unsigned n) { return n && !(n & (n - 1)); }

// Called with g_state.mutex held.
void write_line(const std::string& line) {
  gos::uprint_text(line + "\n");
  FILE* f = std::fopen(g_state.path.c_str(), "a+");
  if (!f) return;  // the first-line flag stays set: the header goes with the first line written
  if (g_state.run.first_line) {
    std::time_t now = std::time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    std::fprintf(f, "\n\nprogram started %s\n", when);
    g_state.run.first_line = false;
  }
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

void warn_log(const std::string& text) {
  std::lock_guard lock(g_state.mutex);
  unsigned n = ++g_state.run.repeats[text];
  if (n <= kRepeatsWrittenInFull) {
    write_line(text);
  } else if (is_power_of_two(n)) {
    // After the third occurrence come the 4th, 8th, 16th and so on; the 5th to 7th write nothing.
    write_line(text + " (repeated " + std::to_string(n) + " times)");
  }
}

void warn_logf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Text past 1023 characters is cut, so lines that differ only beyond that count as repeats.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  warn_log(buffer);
}

void warn_log_once(const char* key, const std::string& text) {
  {
    // This scope releases the mutex before warn_log takes it again; std::mutex is not recursive.
    std::lock_guard lock(g_state.mutex);
    if (!g_state.run.once_keys.insert(key).second) return;
  }
  warn_log(text);
}

void warn_log_set_path(const std::string& path) {
  std::lock_guard lock(g_state.mutex);
  g_state.path = path;
}

void warn_log_reset() {
  std::lock_guard lock(g_state.mutex);
  base::renew(g_state.run);
}

base::RunRecord warn_log_run_record() {
  return {"emu: warning log", warn_log_reset, [] {
            std::lock_guard lock(g_state.mutex);
            return base::is_new(g_state.run);
          }};
}

}  // namespace emu
